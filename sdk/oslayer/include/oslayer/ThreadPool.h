// Pool of worker threads that run jobs on idle workers named by job ids.
// A job is ThreadPool_AssignJob (takes an idle worker, gives it the job, returns its id) then
// ThreadPool_RunJob with that id (wakes the worker). An id names one job on one worker: once the
// job has run, the id is stale and every call with it returns -1.
// Ownership: ThreadPool_Initial stores a heap handle in the caller's variable; ThreadPool_Release
// stops the workers, frees the pool and clears the variable. Threads: any; jobs run on the
// workers. Time-outs: the job's dwTimeoutMs for an idle worker (OSWAIT_FOREVER for ever);
// ThreadPool_Release waits up to 2 s per busy worker. Results are plain ints: 0 or -1.
#ifndef OSLAYER_THREADPOOL_H
#define OSLAYER_THREADPOOL_H

#include <cstdint>

#include "oslayer/OSSemaphore.h"

typedef void (*PFThreadPoolJob)(void *pvArg);

// The pool's creation record.
typedef struct {
    int32_t iWorkerCount;  // at least 1
    uint32_t dwPriority;   // stored in the workers' records; 0 selects 128
    uint32_t dwStackSize;  // bytes per worker; 0 selects 8192 (raised to a safe minimum)
} TThreadPoolInfo;

// One job request.
typedef struct {
    void *pvArg;            // passed to pfJob
    uint32_t dwPriority;    // stored in the worker's record; 0 leaves it alone
    uint32_t dwTimeoutMs;   // how long ThreadPool_AssignJob waits for an idle worker
    PFThreadPoolJob pfJob;  // the work, run on a worker thread; must not be null
} TThreadPoolJob;

typedef struct TThreadPoolRec *TThreadPool;

// Out phPool: a pool with all workers started and idle. 0; -1 for a bad record or when any part
// (memory, a worker) cannot be had, after releasing whatever was built (handle untouched).
int ThreadPool_Initial(TThreadPool *phPool, const TThreadPoolInfo *ptInfo);

// Takes an idle worker, waiting up to ptJob->dwTimeoutMs, and stores the job without waking it.
// Out pdwJobId: the job id, or all bits set first. 0; -1 when no worker became idle in time.
int ThreadPool_AssignJob(TThreadPool hPool, const TThreadPoolJob *ptJob, uint32_t *pdwJobId);

// Wakes the worker holding dwJobId. 0; -1 for a stale or unknown id or a job already run.
int ThreadPool_RunJob(TThreadPool hPool, uint32_t dwJobId);

// Stores dwPriority in the worker's record. 0; -1 for a stale or unknown id.
int ThreadPool_SetPriority(TThreadPool hPool, uint32_t dwJobId, uint32_t dwPriority);

// OSThread_Suspend / OSThread_Resume on the worker holding dwJobId (cooperative: the job
// pauses at its OSThread_IsStopRequested() check points); their result, or -1 for a stale id.
int ThreadPool_SuspendWorker(TThreadPool hPool, uint32_t dwJobId);
int ThreadPool_ResumeWorker(TThreadPool hPool, uint32_t dwJobId);

// In/out phPool: stops and frees the pool and clears the handle. -1 for a null address; 0 for
// a null handle and otherwise. Waits up to 2 s for each busy worker, then asks it to stop
// (OSThread_IsStopRequested); a worker that still runs keeps the pool's memory (left allocated).
int ThreadPool_Release(TThreadPool *phPool);

#endif
