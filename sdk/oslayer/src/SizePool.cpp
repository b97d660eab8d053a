// Size-class pool: a short list per size range, walked on every lookup; the
// entries themselves come from a batch allocator kept inside the pool.
#include "oslayer/SizePool.h"

#include <cstddef>
#include <cstdlib>

#include "oslayer/OSFault.h"

// Hands out batch allocators shared by all requests that round to the same node size. A request is
// rounded up, looked up in the list for small or large sizes, and answered with an existing entry
// or a new one. Each entry embeds its allocator and a reference count, and its own memory comes
// from the pool's entry allocator. Putting an allocator back only lowers the count; memory goes
// back when the whole pool is released. There is no locking here, so callers must serialize their
// use of a pool.
static const uint32_t s_dwSmallLimit = 128;
static const uint32_t s_dwEntriesPerBlock = 32;
// The entry size less the link bytes. Set-up and allocation must both pass this same figure to the
// entry allocator.
static const uint32_t s_dwEntryPayload = (uint32_t)(sizeof(TSizePoolEntry) - BATCHALLOC_LINK_BYTES);
// About one page of nodes per block, never fewer than this many.
static const uint32_t s_dwBlockBytes = 4096;
static const uint32_t s_dwMinUnits = 20;
static const uint32_t s_dwLinkBytesOfFormula = 8;

static_assert(offsetof(TSizePoolEntry, tLinks) == 0, "an entry is listed by its first bytes");

// The cast holds only while tLinks is the first member, as asserted above.
static TSizePoolEntry *EntryOf(TListNode *ptNode)
{
    return reinterpret_cast<TSizePoolEntry *>(ptNode);
}

// Matches the rounded size exactly. The list is circular, so arriving back at the head means no
// entry, and an empty list gives null.
static TSizePoolEntry *FindEntry(TListHolder *ptList, uint32_t dwNodeSize)
{
    TSizePoolEntry *ptFound = nullptr;
    for (TListNode *ptNode = ptList->tHead.ptNext; ptNode != &ptList->tHead && ptFound == nullptr;
         ptNode = ptNode->ptNext) {
        if (EntryOf(ptNode)->tAllocator.dwNodeSize == dwNodeSize)
            ptFound = EntryOf(ptNode);
    }
    return ptFound;
}

// Compares addresses only and never reads through ptAllocator, so a pointer from elsewhere simply
// gives null.
static TSizePoolEntry *FindByAllocator(TListHolder *ptList, const TBatchAllocator *ptAllocator)
{
    TSizePoolEntry *ptFound = nullptr;
    for (TListNode *ptNode = ptList->tHead.ptNext; ptNode != &ptList->tHead && ptFound == nullptr;
         ptNode = ptNode->ptNext) {
        if (&EntryOf(ptNode)->tAllocator == ptAllocator)
            ptFound = EntryOf(ptNode);
    }
    return ptFound;
}

// Leaves the entries themselves in place, since the walk still has to read their links.
static void FreeEntryBlocks(TListHolder *ptList)
{
    for (TListNode *ptNode = ptList->tHead.ptNext; ptNode != &ptList->tHead; ptNode = ptNode->ptNext)
        BatchAllocator_FreeBlocks(&EntryOf(ptNode)->tAllocator);
}

// *pptSizePool is written only on success.
SCODE SizePool_Initial(TSizePool **pptSizePool)
{
    SCODE scResult = S_OK;
    TSizePool *ptPool = nullptr;
    if (pptSizePool == nullptr) {
        scResult = ERR_INVALID_ARG;
    } else {
        ptPool = static_cast<TSizePool *>(OSMem_AllocZeroed(sizeof(TSizePool)));
        if (ptPool == nullptr)
            scResult = ERR_OUT_OF_MEMORY;
    }
    if (scResult == S_OK) {
        BatchAllocator_Initial(&ptPool->tEntryAllocator, s_dwEntriesPerBlock, s_dwEntryPayload);
        LinkList_Initial(&ptPool->tSmallList);
        LinkList_Initial(&ptPool->tLargeList);
        *pptSizePool = ptPool;
    }
    return scResult;
}

// Each success raises the reference count by one, to be matched by one SizePool_PutAllocator.
// *pptAllocator is untouched on failure.
SCODE SizePool_GetAllocator(TSizePool *ptSizePool, uint32_t dwSize, TBatchAllocator **pptAllocator)
{
    SCODE scResult = S_OK;
    TListHolder *ptList = nullptr;
    TSizePoolEntry *ptEntry = nullptr;
    uint32_t dwRounded = 0;
    if (ptSizePool == nullptr)
        scResult = ERR_INVALID_HANDLE;
    else if (pptAllocator == nullptr || dwSize > UINT32_MAX - 31)
        scResult = ERR_INVALID_ARG;
    if (scResult == S_OK) {
        // Small sizes round to 8 and larger ones to 32: 100 becomes 104, 128 stays, 129 becomes
        // 160. The two lists therefore never share a size, and searching one is enough.
        if (dwSize <= s_dwSmallLimit) {
            dwRounded = (dwSize + 7) / 8 * 8;
            ptList = &ptSizePool->tSmallList;
        } else {
            dwRounded = (dwSize + 31) / 32 * 32;
            ptList = &ptSizePool->tLargeList;
        }
        ptEntry = FindEntry(ptList, dwRounded);
        if (ptEntry == nullptr) {
            void *pvNode = nullptr;
            scResult = BatchAllocator_Alloc(&ptSizePool->tEntryAllocator, s_dwEntryPayload, &pvNode);
            if (scResult == S_OK) {
                ptEntry = static_cast<TSizePoolEntry *>(pvNode);
                // A node size of 64 gives 4096 / 72 = 56 units; 256 would give 15 and is raised to
                // 20.
                uint32_t dwUnits = s_dwBlockBytes / (dwRounded + s_dwLinkBytesOfFormula);
                if (dwUnits < s_dwMinUnits)
                    dwUnits = s_dwMinUnits;
                BatchAllocator_Initial(&ptEntry->tAllocator, dwUnits, dwRounded);
                ptEntry->iRefCount = 0;
                // Listed only once it is set up, so a failed allocation leaves the list unchanged.
                LinkList_AddTail(ptList, &ptEntry->tLinks);
            }
        }
    }
    if (scResult == S_OK) {
        ptEntry->iRefCount++;
        *pptAllocator = &ptEntry->tAllocator;
    }
    return scResult;
}

// An entry whose count falls to zero stays listed with its blocks, ready for the next request of
// that size.
SCODE SizePool_PutAllocator(TSizePool *ptSizePool, TBatchAllocator *ptAllocator)
{
    SCODE scResult = S_OK;
    TSizePoolEntry *ptEntry = nullptr;
    if (ptSizePool == nullptr) {
        scResult = ERR_INVALID_HANDLE;
    } else if (ptAllocator == nullptr) {
        scResult = ERR_INVALID_ARG;
    } else {
        // Only allocators of this pool have a count to lower.
        ptEntry = FindByAllocator(&ptSizePool->tSmallList, ptAllocator);
        if (ptEntry == nullptr)
            ptEntry = FindByAllocator(&ptSizePool->tLargeList, ptAllocator);
        if (ptEntry == nullptr)
            scResult = ERR_INVALID_ARG;
        else
            ptEntry->iRefCount--;
    }
    return scResult;
}

// Reference counts are not consulted: every allocator handed out becomes invalid, along with the
// nodes taken from it.
SCODE SizePool_Release(TSizePool **pptSizePool)
{
    SCODE scResult = S_OK;
    if (pptSizePool == nullptr || *pptSizePool == nullptr) {
        scResult = ERR_INVALID_HANDLE;
    } else {
        TSizePool *ptPool = *pptSizePool;
        // The entries live in the blocks of tEntryAllocator, so their own blocks must go first;
        // the other order would walk freed memory.
        FreeEntryBlocks(&ptPool->tSmallList);
        FreeEntryBlocks(&ptPool->tLargeList);
        BatchAllocator_FreeBlocks(&ptPool->tEntryAllocator);
        std::free(ptPool);
        *pptSizePool = nullptr;
    }
    return scResult;
}
