// Fixed-size node allocator: nodes are carved from zeroed blocks of
// dwUnitNum nodes; freed nodes are reused last-in, first-out, and blocks go
// back to the system only when the allocator is destroyed or its blocks freed.
// Ownership: the allocator owns its blocks; a node handed out belongs to the
// caller until freed. Threads: none locks; callers serialise.
// Time-outs: none; only a block allocation reaches the system heap.
// Null pointers and oversized requests are caller errors (SDK_ASSERT).
#ifndef OSLAYER_BATCHALLOCATOR_H
#define OSLAYER_BATCHALLOCATOR_H

#include <cstddef>
#include <cstdint>

#include "sdkcommon/SCode.h"

// A node is the two link words followed by dwNodeSize payload bytes; the
// caller owns the whole node, link words included (a record starting with a
// TListNode fits in BATCHALLOC_LINK_BYTES + dwNodeSize bytes). Nodes are
// aligned for any type.
#define BATCHALLOC_LINK_BYTES (2 * sizeof(void *))

typedef struct TBatchAllocator TBatchAllocator;
typedef struct TBatchBlock TBatchBlock;
typedef struct TBatchNode TBatchNode;

typedef SCODE (*PFBatchAllocatorAlloc)(TBatchAllocator *ptBatAlloc, size_t sizToBeAllocated, void **ppvNode);
typedef SCODE (*PFBatchAllocatorFreeNode)(TBatchAllocator *ptBatAlloc, void **pptMem);
typedef SCODE (*PFBatchAllocatorDestroy)(TBatchAllocator *ptAllocator);

struct TBatchAllocator {
    PFBatchAllocatorAlloc pfAlloc;        // BatchAllocator_Alloc
    PFBatchAllocatorFreeNode pfFreeNode;  // BatchAllocator_FreeNode
    PFBatchAllocatorDestroy pfDestroy;    // BatchAllocator_Destroy
    TBatchBlock *ptBlockRing;             // one block of the ring; null before the first
    TBatchNode *ptFreeList;               // first free node; null when none is free
    uint32_t dwBlockCount;
    uint32_t dwUnitNum;   // nodes per block
    uint32_t dwNodeSize;  // payload bytes per node
};

// Sets up a record in the caller's memory (zeroed, sizes and table stored).
// dwUnitNum must be above 0. Returns S_OK.
SCODE BatchAllocator_Initial(TBatchAllocator *ptBatAlloc, uint32_t dwUnitNum, uint32_t dwNodeSize);

// Out *pptBatAlloc: a heap record set up as by BatchAllocator_Initial; free it
// with BatchAllocator_Destroy. ERR_OUT_OF_MEMORY, or S_OK.
SCODE BatchAllocator_Create(TBatchAllocator **pptBatAlloc, uint32_t dwUnitNum, uint32_t dwSizePerUnit);

// Out *ppvNode: a node whose link words and first sizToBeAllocated payload
// bytes are zero (sizToBeAllocated <= dwNodeSize). Adds a block when no node
// is free: ERR_OUT_OF_MEMORY then leaves the allocator as it was. S_OK.
SCODE BatchAllocator_Alloc(TBatchAllocator *ptBatAlloc, size_t sizToBeAllocated, void **ppvNode);

// In/out *pptMem: a node of this allocator; it goes back to the free list
// and *pptMem is cleared. S_OK.
SCODE BatchAllocator_FreeNode(TBatchAllocator *ptBatAlloc, void **pptMem);

// Frees every block and the record itself; only for BatchAllocator_Create
// records. Every node handed out becomes invalid. S_OK.
SCODE BatchAllocator_Destroy(TBatchAllocator *ptAllocator);

// Frees every block of a record kept in place; the record is left empty
// (no blocks, no free nodes) and may allocate again.
void BatchAllocator_FreeBlocks(TBatchAllocator *ptBatAlloc);

// One zeroed block of dwUnitNum nodes of dwNodeSize payload bytes, its node
// count written in its head; free it with free(). Null without memory.
TBatchBlock *BatchAllocator_NewBlock(uint32_t dwUnitNum, uint32_t dwNodeSize);

#endif
