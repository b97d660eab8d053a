// Job-id arithmetic of the worker pool, shared with its tests.
#ifndef OSLAYER_THREADPOOL_PRIV_H
#define OSLAYER_THREADPOOL_PRIV_H

#include <cstdint>

// The id of a worker's next job: one worker count further, so that the slot
// stays id % count, wrapping before the sum would pass 2^32 - 1.
static inline uint32_t ThreadPool_NextJobId(uint32_t dwId, uint32_t dwCount)
{
    return dwId < ~dwCount ? dwId + dwCount : dwId % dwCount;
}

#endif
