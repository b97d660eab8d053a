// Worker pool: idle workers wait on their own event and announce themselves in the idle queue
// as {slot, job id}. AssignJob blocks on that queue; Release blocks joining the workers.
#include "oslayer/ThreadPool.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "oslayer/OSFault.h"
#include "oslayer/OSMsgQueue.h"
#include "oslayer/OSThread.h"
#include "osthread_priv.h"
#include "threadpool_priv.h"
#include "sdkcommon/SCode.h"

// Runs jobs on a fixed array of worker threads, where each slot has its own event, job fields and
// current job id. AssignJob takes an announced slot and fills it in, RunJob wakes its worker, and
// the worker runs the job, moves its id on and announces the slot again. The calls that name a job
// find its slot as id % count and compare ids, so a finished job's id no longer matches.
static const uint32_t s_dwDefaultPriority = 128;
static const uint32_t s_dwDefaultStack = 8192;
static const uint32_t s_dwReleaseJoinMs = 2000;

struct TThreadPoolRec;

struct TThreadPoolWorker {
    std::atomic<uint32_t> dwJobId;  // read by any caller for the stale-id check
    TThreadPoolRec *ptPool;
    TOSThread hThread;
    TOSEvent hWake;
    void *pvJobArg;  // written by the assigner while the worker waits on hWake
    PFThreadPoolJob pfJob;
    std::atomic<int> bPending;  // assigned and not yet woken: one RunJob per job
};

struct TThreadPoolRec {
    int32_t iCount;
    uint32_t dwPriority;
    TThreadPoolWorker *ptWorkers;
    TOSMsgQueue hIdle;
    std::atomic<int> bStop;
};

static void ThreadPool_SendIdle(TThreadPoolWorker *ptWorker, uint32_t dwSlot)
{
    TOSMessage tMsg = {{dwSlot, ptWorker->dwJobId.load(), 0, 0}};
    OSMsgQueue_Send(ptWorker->ptPool->hIdle, &tMsg);
}

static int32_t ThreadPool_Worker(void *pvSlot)
{
    TThreadPoolWorker *ptWorker = (TThreadPoolWorker *)pvSlot;
    TThreadPoolRec *ptPool = ptWorker->ptPool;
    uint32_t dwSlot = (uint32_t)(ptWorker - ptPool->ptWorkers);
    uint32_t dwCount = (uint32_t)ptPool->iCount;

    while (!ptPool->bStop) {
        OSEvent_Wait(ptWorker->hWake, OSWAIT_FOREVER);
        OSThread_IsStopRequested();  // a suspended worker pauses here before its job
        if (ptWorker->pfJob != nullptr) {
            ptWorker->pfJob(ptWorker->pvJobArg);
            // Cleared before the slot is announced, since the next assigner may write these fields
            // right after; a wake-up from Release then finds no job to run.
            ptWorker->pfJob = nullptr;
            ptWorker->pvJobArg = nullptr;
        }
        uint32_t dwId = ptWorker->dwJobId.load();
        // With 4 workers slot 1 uses ids 1, 5, 9 and so on. The result stays below 0xFFFFFFFF, so
        // the value AssignJob stores on failure never names a job.
        dwId = ThreadPool_NextJobId(dwId, dwCount);
        ptWorker->dwJobId.store(dwId);
        // Announced last: the message carries the id just stored, and an assigner may take the
        // slot at once.
        ThreadPool_SendIdle(ptWorker, dwSlot);
    }
    return 0;
}

// The slot holding dwJobId, or null for a stale or unknown id.
static TThreadPoolWorker *ThreadPool_FindJob(TThreadPool hPool, uint32_t dwJobId)
{
    SDK_ASSERT(hPool != nullptr);
    // The modulo cannot divide by zero because Initial refuses a count below 1. With 4 workers id
    // 9 selects slot 1, and matches only until that slot moves on to 13.
    TThreadPoolWorker *ptWorker = &hPool->ptWorkers[dwJobId % (uint32_t)hPool->iCount];
    return ptWorker->dwJobId.load() == dwJobId ? ptWorker : nullptr;
}

int ThreadPool_Initial(TThreadPool *phPool, const TThreadPoolInfo *ptInfo)
{
    SDK_ASSERT(phPool != nullptr);
    SDK_ASSERT(ptInfo != nullptr);
    int iResult = 0;
    TThreadPoolRec *ptPool = nullptr;
    TOSThreadInfo tThreadInfo = {};

    if (ptInfo->iWorkerCount < 1) {
        iResult = -1;
        goto exit;
    }
    ptPool = (TThreadPoolRec *)OSMem_AllocZeroed(sizeof(TThreadPoolRec));
    if (ptPool == nullptr) {
        iResult = -1;
        goto exit;
    }
    new (ptPool) TThreadPoolRec();
    ptPool->iCount = ptInfo->iWorkerCount;
    ptPool->dwPriority = ptInfo->dwPriority;
    ptPool->ptWorkers = (TThreadPoolWorker *)OSMem_AllocZeroed(sizeof(TThreadPoolWorker) * (size_t)ptPool->iCount);
    if (ptPool->ptWorkers == nullptr || OSMsgQueue_Initial(&ptPool->hIdle, ptPool->iCount) != 0) {
        iResult = -1;
        goto exit;
    }
    for (int32_t i = 0; i < ptPool->iCount; i++)
        new (&ptPool->ptWorkers[i]) TThreadPoolWorker();

    tThreadInfo.dwStackSize = ptInfo->dwStackSize != 0 ? ptInfo->dwStackSize : s_dwDefaultStack;
    tThreadInfo.dwPriority = ptInfo->dwPriority != 0 ? ptInfo->dwPriority : s_dwDefaultPriority;
    tThreadInfo.pfEntry = ThreadPool_Worker;
    for (int32_t i = 0; i < ptPool->iCount; i++) {
        TThreadPoolWorker *ptWorker = &ptPool->ptWorkers[i];
        // Set before the thread starts, as the worker reads its pool at once. The first id equals
        // the slot number, which makes id % count hold from the beginning.
        ptWorker->ptPool = ptPool;
        ptWorker->dwJobId = (uint32_t)i;
        tThreadInfo.pvArg = ptWorker;
        // A worker that did not start would be announced idle and take jobs that never run.
        if (OSThread_Initial(&ptWorker->hThread, &tThreadInfo) != 0 || OSEvent_Initial(&ptWorker->hWake, 0) != 0 ||
            OSThread_Start(ptWorker->hThread) != 0) {
            iResult = -1;
            goto exit;
        }
        ThreadPool_SendIdle(ptWorker, (uint32_t)i);
    }
    *phPool = ptPool;
    // Only a pool that started whole is handed out; on failure the local pointer stays set and the
    // exit path releases what exists.
    ptPool = nullptr;
exit:
    if (ptPool != nullptr)
        ThreadPool_Release(&ptPool);
    return iResult;
}

int ThreadPool_AssignJob(TThreadPool hPool, const TThreadPoolJob *ptJob, uint32_t *pdwJobId)
{
    SDK_ASSERT(hPool != nullptr);
    SDK_ASSERT(ptJob != nullptr);
    SDK_ASSERT(pdwJobId != nullptr);
    int iResult = 0;
    TOSMessage tMsg;
    TThreadPoolWorker *ptWorker;

    *pdwJobId = 0xFFFFFFFFu;
    if (OSMsgQueue_Receive(hPool->hIdle, &tMsg, ptJob->dwTimeoutMs) != 0) {
        iResult = -1;
        goto exit;
    }
    ptWorker = &hPool->ptWorkers[tMsg.adwWord[0]];
    // Receiving the message gives this caller the slot alone, as its worker announces it again
    // only after a wake-up.
    ptWorker->pfJob = ptJob->pfJob;
    ptWorker->pvJobArg = ptJob->pvArg;
    // Priority 0 leaves the thread as it is, including a priority that an earlier job in this slot
    // set.
    if (ptJob->dwPriority != 0)
        OSThread_SetPriority(ptWorker->hThread, ptJob->dwPriority);
    // Raised after the job fields, so that a RunJob which sees 1 wakes the worker to a complete
    // job.
    ptWorker->bPending = 1;
    *pdwJobId = tMsg.adwWord[1];
exit:
    return iResult;
}

int ThreadPool_RunJob(TThreadPool hPool, uint32_t dwJobId)
{
    TThreadPoolWorker *ptWorker = ThreadPool_FindJob(hPool, dwJobId);
    // A second wake-up for one job would run the worker's loop twice and announce it idle twice.
    if (ptWorker == nullptr || ptWorker->bPending.exchange(0) == 0)
        return -1;
    return OSEvent_Set(ptWorker->hWake);
}

int ThreadPool_SetPriority(TThreadPool hPool, uint32_t dwJobId, uint32_t dwPriority)
{
    TThreadPoolWorker *ptWorker = ThreadPool_FindJob(hPool, dwJobId);
    if (ptWorker == nullptr)
        return -1;
    return OSThread_SetPriority(ptWorker->hThread, dwPriority);
}

int ThreadPool_SuspendWorker(TThreadPool hPool, uint32_t dwJobId)
{
    TThreadPoolWorker *ptWorker = ThreadPool_FindJob(hPool, dwJobId);
    if (ptWorker == nullptr)
        return -1;
    return OSThread_Suspend(ptWorker->hThread);
}

int ThreadPool_ResumeWorker(TThreadPool hPool, uint32_t dwJobId)
{
    TThreadPoolWorker *ptWorker = ThreadPool_FindJob(hPool, dwJobId);
    if (ptWorker == nullptr)
        return -1;
    return OSThread_Resume(ptWorker->hThread);
}

int ThreadPool_Release(TThreadPool *phPool)
{
    TThreadPoolRec *ptPool;
    bool bLeak = false;

    if (phPool == nullptr)
        return -1;
    if (*phPool == nullptr)
        return 0;
    ptPool = *phPool;
    *phPool = nullptr;
    if (ptPool->ptWorkers != nullptr) {
        // Set before the wake-ups: a worker woken first could test the old flag and wait again
        // with nobody left to wake it. A job assigned but not yet run is still executed by this
        // wake-up.
        ptPool->bStop = 1;
        for (int32_t i = 0; i < ptPool->iCount; i++) {
            if (ptPool->ptWorkers[i].hThread != nullptr && ptPool->ptWorkers[i].hWake != nullptr)
                OSEvent_Set(ptPool->ptWorkers[i].hWake);
        }
        for (int32_t i = 0; i < ptPool->iCount; i++) {
            TThreadPoolWorker *ptWorker = &ptPool->ptWorkers[i];
            if (ptWorker->hThread == nullptr)
                continue;
            // Each join has its own limit, so 4 stuck workers can take about 8 seconds; all were
            // woken beforehand and wind down side by side.
            if (OSThread_Join(ptWorker->hThread, s_dwReleaseJoinMs, nullptr) != 0) {
                OSThread_Terminate(ptWorker->hThread);
                // Still running: it will touch its slot, its event and the idle queue again.
                if (OSThread_IsRunning(ptWorker->hThread))
                    bLeak = true;
            }
            OSThread_Release(&ptWorker->hThread);
        }
        // One worker still running keeps all slots and events, because the slots share one
        // allocation.
        if (!bLeak) {
            for (int32_t i = 0; i < ptPool->iCount; i++)
                OSEvent_Release(&ptPool->ptWorkers[i].hWake);
            std::free(ptPool->ptWorkers);
        }
    }
    if (bLeak) {
        SDK_TRACE("a worker did not stop; the pool's memory stays allocated for it");
        return 0;
    }
    // Released after the joins, since a stopping worker still sends a last idle message.
    OSMsgQueue_Release(&ptPool->hIdle);
    std::free(ptPool);
    return 0;
}
