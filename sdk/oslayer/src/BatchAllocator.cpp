// Batch allocator: blocks of nodes on a ring, free nodes on a singly linked
// list whose first node also knows the last one.
#include "oslayer/BatchAllocator.h"

#include <cstdlib>
#include <cstring>

#include "oslayer/OSFault.h"

// Head of every block; padded so the nodes after it are aligned for any type.
struct alignas(std::max_align_t) TBatchBlock {
    uint32_t dwNodeNum;
    TBatchBlock *ptNext;
    TBatchBlock *ptPrev;
};

// A free node's two link words: the next free node, and in the first free
// node only, the last free node.
struct TBatchNode {
    TBatchNode *ptNextFree;
    TBatchNode *ptLastFree;
};

static_assert(sizeof(TBatchNode) == BATCHALLOC_LINK_BYTES, "link words are two pointers");

static const size_t s_sizAlign = alignof(std::max_align_t);

// Bytes from one node to the next; 0 when the sizes overflow.
static size_t NodeStride(uint32_t dwNodeSize)
{
    size_t sizRaw = BATCHALLOC_LINK_BYTES + (size_t)dwNodeSize;
    return (sizRaw + s_sizAlign - 1) / s_sizAlign * s_sizAlign;
}

// Bytes of one block; 0 when they do not fit in a size_t.
static size_t BlockBytes(uint32_t dwUnitNum, uint32_t dwNodeSize)
{
    size_t sizStride = NodeStride(dwNodeSize);
    size_t sizResult = 0;
    if (sizStride != 0 && (SIZE_MAX - sizeof(TBatchBlock)) / sizStride >= dwUnitNum)
        sizResult = sizeof(TBatchBlock) + sizStride * dwUnitNum;
    return sizResult;
}

static TBatchNode *NodeAt(TBatchBlock *ptBlock, size_t sizStride, uint32_t dwIndex)
{
    return reinterpret_cast<TBatchNode *>(reinterpret_cast<unsigned char *>(ptBlock + 1) + sizStride * dwIndex);
}

TBatchBlock *BatchAllocator_NewBlock(uint32_t dwUnitNum, uint32_t dwNodeSize)
{
    TBatchBlock *ptBlock = nullptr;
    size_t sizBytes = BlockBytes(dwUnitNum, dwNodeSize);
    if (sizBytes != 0)
        ptBlock = static_cast<TBatchBlock *>(OSMem_AllocZeroed(sizBytes));
    if (ptBlock != nullptr)
        ptBlock->dwNodeNum = dwUnitNum;
    return ptBlock;
}

SCODE BatchAllocator_Initial(TBatchAllocator *ptBatAlloc, uint32_t dwUnitNum, uint32_t dwNodeSize)
{
    SDK_ASSERT(ptBatAlloc != nullptr);
    SDK_ASSERT(dwUnitNum > 0);
    std::memset(ptBatAlloc, 0, sizeof(*ptBatAlloc));
    ptBatAlloc->pfAlloc = BatchAllocator_Alloc;
    ptBatAlloc->pfFreeNode = BatchAllocator_FreeNode;
    ptBatAlloc->pfDestroy = BatchAllocator_Destroy;
    ptBatAlloc->dwUnitNum = dwUnitNum;
    ptBatAlloc->dwNodeSize = dwNodeSize;
    return S_OK;
}

SCODE BatchAllocator_Create(TBatchAllocator **pptBatAlloc, uint32_t dwUnitNum, uint32_t dwSizePerUnit)
{
    SCODE scResult = S_OK;
    TBatchAllocator *ptBatAlloc = nullptr;
    SDK_ASSERT(pptBatAlloc != nullptr);
    SDK_ASSERT(dwUnitNum > 0);
    SDK_ASSERT(dwSizePerUnit > 0);
    ptBatAlloc = static_cast<TBatchAllocator *>(OSMem_Alloc(sizeof(TBatchAllocator)));
    if (ptBatAlloc == nullptr) {
        scResult = ERR_OUT_OF_MEMORY;
    } else {
        BatchAllocator_Initial(ptBatAlloc, dwUnitNum, dwSizePerUnit);
        *pptBatAlloc = ptBatAlloc;
    }
    return scResult;
}

// Adds one block to the ring (before its first block) and makes its nodes,
// in address order, the whole free list.
// Out of line: the common path of BatchAllocator_Alloc stays a few moves.
__attribute__((noinline)) static SCODE AddBlock(TBatchAllocator *ptBatAlloc)
{
    SCODE scResult = S_OK;
    size_t sizStride = NodeStride(ptBatAlloc->dwNodeSize);
    TBatchBlock *ptBlock = BatchAllocator_NewBlock(ptBatAlloc->dwUnitNum, ptBatAlloc->dwNodeSize);
    if (ptBlock == nullptr) {
        scResult = ERR_OUT_OF_MEMORY;
    } else {
        TBatchBlock *ptFirst = ptBatAlloc->ptBlockRing;
        if (ptFirst == nullptr) {
            ptBlock->ptNext = ptBlock;
            ptBlock->ptPrev = ptBlock;
            ptBatAlloc->ptBlockRing = ptBlock;
        } else {
            ptBlock->ptNext = ptFirst;
            ptBlock->ptPrev = ptFirst->ptPrev;
            ptFirst->ptPrev->ptNext = ptBlock;
            ptFirst->ptPrev = ptBlock;
        }
        ptBatAlloc->dwBlockCount++;
        uint32_t dwLast = ptBatAlloc->dwUnitNum - 1;
        for (uint32_t i = 0; i < dwLast; i++)
            NodeAt(ptBlock, sizStride, i)->ptNextFree = NodeAt(ptBlock, sizStride, i + 1);
        TBatchNode *ptHead = NodeAt(ptBlock, sizStride, 0);
        ptHead->ptLastFree = NodeAt(ptBlock, sizStride, dwLast);
        ptBatAlloc->ptFreeList = ptHead;
    }
    return scResult;
}

SCODE BatchAllocator_Alloc(TBatchAllocator *ptBatAlloc, size_t sizToBeAllocated, void **ppvNode)
{
    SCODE scResult = S_OK;
    SDK_ASSERT(ptBatAlloc != nullptr);
    SDK_ASSERT(ppvNode != nullptr);
    SDK_ASSERT(sizToBeAllocated <= ptBatAlloc->dwNodeSize);
    if (ptBatAlloc->ptFreeList == nullptr)
        scResult = AddBlock(ptBatAlloc);
    if (scResult == S_OK) {
        TBatchNode *ptNode = ptBatAlloc->ptFreeList;
        TBatchNode *ptNext = ptNode->ptNextFree;
        if (ptNext != nullptr)
            ptNext->ptLastFree = ptNode->ptLastFree;
        ptBatAlloc->ptFreeList = ptNext;
        std::memset(ptNode, 0, BATCHALLOC_LINK_BYTES + sizToBeAllocated);
        *ppvNode = ptNode;
    }
    return scResult;
}

SCODE BatchAllocator_FreeNode(TBatchAllocator *ptBatAlloc, void **pptMem)
{
    SDK_ASSERT(ptBatAlloc != nullptr);
    SDK_ASSERT(pptMem != nullptr);
    SDK_ASSERT(*pptMem != nullptr);
    TBatchNode *ptNode = static_cast<TBatchNode *>(*pptMem);
    TBatchNode *ptFirst = ptBatAlloc->ptFreeList;
    ptNode->ptNextFree = ptFirst;
    if (ptFirst != nullptr) {
        ptNode->ptLastFree = ptFirst->ptLastFree;
        ptFirst->ptLastFree = nullptr;
    } else {
        ptNode->ptLastFree = ptNode;
    }
    ptBatAlloc->ptFreeList = ptNode;
    *pptMem = nullptr;
    return S_OK;
}

void BatchAllocator_FreeBlocks(TBatchAllocator *ptBatAlloc)
{
    SDK_ASSERT(ptBatAlloc != nullptr);
    TBatchBlock *ptBlock = ptBatAlloc->ptBlockRing;
    if (ptBlock != nullptr) {
        ptBlock->ptPrev->ptNext = nullptr;  // open the ring after its last block
        while (ptBlock != nullptr) {
            TBatchBlock *ptNext = ptBlock->ptNext;
            std::free(ptBlock);
            ptBlock = ptNext;
        }
    }
    // Leave nothing that points into the freed blocks.
    ptBatAlloc->ptBlockRing = nullptr;
    ptBatAlloc->ptFreeList = nullptr;
    ptBatAlloc->dwBlockCount = 0;
}

SCODE BatchAllocator_Destroy(TBatchAllocator *ptAllocator)
{
    SDK_ASSERT(ptAllocator != nullptr);
    BatchAllocator_FreeBlocks(ptAllocator);
    std::free(ptAllocator);
    return S_OK;
}
