// Size-class pool: one shared batch allocator per rounded node size (sizes up
// to 128 bytes in steps of 8, larger ones in steps of 32), reference counted.
// Ownership: the pool owns every allocator it hands out; they live until
// SizePool_Release, whatever their counts. Threads: none locks; callers
// serialise. Time-outs: none.
#ifndef OSLAYER_SIZEPOOL_H
#define OSLAYER_SIZEPOOL_H

#include <cstdint>

#include "oslayer/BatchAllocator.h"
#include "oslayer/LinkList.h"
#include "sdkcommon/SCode.h"

// One size class: listed in the pool, its allocator kept in place.
typedef struct TSizePoolEntry {
    TListNode tLinks;
    TBatchAllocator tAllocator;
    int32_t iRefCount;
} TSizePoolEntry;

typedef struct TSizePool {
    TListHolder tSmallList;           // entries for rounded sizes up to 128
    TListHolder tLargeList;           // entries for rounded sizes above 128
    TBatchAllocator tEntryAllocator;  // where the entries come from
} TSizePool;

// Out *pptSizePool: a new empty pool. ERR_INVALID_ARG for a null out pointer,
// ERR_OUT_OF_MEMORY, or S_OK.
SCODE SizePool_Initial(TSizePool **pptSizePool);

// Out *pptAllocator: the pool's allocator for dwSize rounded up (0 stays 0),
// its count raised by 1. Its nodes hold at least dwSize bytes after the link
// words. ERR_INVALID_HANDLE for a null pool, ERR_INVALID_ARG for a null out
// pointer or a size that cannot be rounded, ERR_OUT_OF_MEMORY (pool as it
// was), or S_OK.
SCODE SizePool_GetAllocator(TSizePool *ptSizePool, uint32_t dwSize, TBatchAllocator **pptAllocator);

// Lowers the count of an allocator from SizePool_GetAllocator; nothing is
// freed, also at 0. ERR_INVALID_HANDLE for a null pool, ERR_INVALID_ARG for a
// null allocator or one this pool did not hand out, or S_OK.
SCODE SizePool_PutAllocator(TSizePool *ptSizePool, TBatchAllocator *ptAllocator);

// Frees every allocator's blocks and the pool, and clears *pptSizePool.
// ERR_INVALID_HANDLE for a null address or a cleared handle, or S_OK.
SCODE SizePool_Release(TSizePool **pptSizePool);

#endif
