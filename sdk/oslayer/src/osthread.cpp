// Thread records over detached pthreads. Stops and suspensions are requests the thread honours
// at OSThread_IsStopRequested(); nothing is ever cancelled, so a thread never dies holding a lock.
// Join, Terminate and Release block on the record's condition variable (monotonic clock).
#include "oslayer/OSThread.h"

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oscond.h"
#include "osthread_priv.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSFault.h"
#include "sdkcommon/SCode.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTHREAD_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTHREAD_SANITIZED 1
#endif

#ifdef OSTHREAD_SANITIZED
static const size_t s_sizMinStack = 256 * 1024;  // sanitizers keep large frames on the stack
#else
static const size_t s_sizMinStack = 64 * 1024;
#endif

static const uint32_t s_dwJoinStepMs = 500;
static const uint32_t s_dwStopWaitMs = 1000;

struct TOSThreadRec {
    pthread_t tThread;  // valid while bHasHandle
    // Set once pthread_create has succeeded and kept after the thread ends. While it is 0,
    // OSThread_Terminate refuses and OSThread_Release frees the record without waiting.
    std::atomic<int> bHasHandle;
    std::atomic<int> iPid;
    std::atomic<uint32_t> dwPriority;
    int iPolicy;  // main-thread record only
    uint32_t dwStackSize;
    void *pvArg;
    std::atomic<int> bRunning;
    std::atomic<int32_t> iExitValue;
    PFOSThreadEntry pfEntry;
    // Everything below is guarded by tLock; tEnd is broadcast when the thread ends and on resume.
    pthread_mutex_t tLock;
    pthread_cond_t tEnd;
    std::atomic<int> bStopRequested;
    std::atomic<int> bSuspended;
    bool bEnded;     // the entry function returned at least once
    bool bOrphaned;  // released while running: the thread frees the record
};

static pthread_once_t s_tKeyOnce = PTHREAD_ONCE_INIT;
static pthread_key_t s_tKey;
static int s_iKeyErr = -1;
static pthread_mutex_t s_tMainLock = PTHREAD_MUTEX_INITIALIZER;
static struct {
    pthread_t tThread;
    uint32_t dwPriority;
    int iPolicy;
    int bRunning;
} s_tMain;

static void OSThread_MakeKey(void)
{
    s_iKeyErr = pthread_key_create(&s_tKey, nullptr);
}

static bool OSThread_HaveKey(void)
{
    pthread_once(&s_tKeyOnce, OSThread_MakeKey);
    return s_iKeyErr == 0;
}

static void OSThread_Free(TOSThreadRec *ptRec)
{
    pthread_cond_destroy(&ptRec->tEnd);
    pthread_mutex_destroy(&ptRec->tLock);
    std::free(ptRec);
}

void OSThread_InitModule(void)
{
    struct sched_param tParam;
    int iPolicy = 0;

    OSThread_HaveKey();
    std::memset(&tParam, 0, sizeof(tParam));
    pthread_getschedparam(pthread_self(), &iPolicy, &tParam);
    pthread_mutex_lock(&s_tMainLock);
    std::memset(&s_tMain, 0, sizeof(s_tMain));
    s_tMain.tThread = pthread_self();
    s_tMain.dwPriority = 2u * (uint32_t)tParam.sched_priority;
    s_tMain.iPolicy = iPolicy;
    s_tMain.bRunning = 1;
    pthread_mutex_unlock(&s_tMainLock);
}

int OSThread_ExitModule(void)
{
    return 0;
}

// Only builds the record; OSThread_Start creates the thread. On failure *phThread is left as it
// was.
int OSThread_Initial(TOSThread *phThread, const TOSThreadInfo *ptInfo)
{
    SDK_ASSERT(phThread != nullptr);
    SDK_ASSERT(ptInfo != nullptr);
    int iResult = 0;
    bool bLock = false;
    TOSThreadRec *ptRec = (TOSThreadRec *)OSMem_AllocZeroed(sizeof(TOSThreadRec));

    if (ptRec == nullptr) {
        iResult = 2;
        goto exit;
    }
    // Constructs the atomics in the raw block. It must come before the field writes, since
    // value-initialisation zeroes the record.
    new (ptRec) TOSThreadRec();
    ptRec->dwStackSize = ptInfo->dwStackSize;
    ptRec->pvArg = ptInfo->pvArg;
    ptRec->dwPriority = ptInfo->dwPriority > 255u ? 255u : ptInfo->dwPriority;
    ptRec->pfEntry = ptInfo->pfEntry;
    if (pthread_mutex_init(&ptRec->tLock, nullptr) != 0) {
        iResult = 2;
        goto exit;
    }
    bLock = true;
    if (OSCond_InitMonotonic(&ptRec->tEnd) != 0) {
        iResult = 2;
        goto exit;
    }
    *phThread = ptRec;
    ptRec = nullptr;
exit:
    if (ptRec != nullptr && bLock)
        pthread_mutex_destroy(&ptRec->tLock);
    std::free(ptRec);
    return iResult;
}

static void *OSThread_Entry(void *pvRec)
{
    TOSThreadRec *ptRec = (TOSThreadRec *)pvRec;
    bool bOrphaned;

    ptRec->iPid = (int)getpid();
    ptRec->bRunning = 1;
    if (OSThread_HaveKey())
        pthread_setspecific(s_tKey, ptRec);
    int32_t iExit = ptRec->pfEntry != nullptr ? ptRec->pfEntry(ptRec->pvArg) : 0;
    if (OSThread_HaveKey())
        pthread_setspecific(s_tKey, nullptr);

    // The exit value, bEnded and bRunning change under one lock, so a joiner that sees bRunning at
    // 0 also sees the exit value.
    pthread_mutex_lock(&ptRec->tLock);
    ptRec->iExitValue = iExit;
    ptRec->bEnded = true;
    ptRec->bRunning = 0;
    bOrphaned = ptRec->bOrphaned;
    pthread_cond_broadcast(&ptRec->tEnd);
    pthread_mutex_unlock(&ptRec->tLock);
    // After the unlock the record may already be freed by its owner: touch it no more.
    if (bOrphaned)
        OSThread_Free(ptRec);
    return nullptr;
}

int OSThread_Start(TOSThread hThread)
{
    int iResult = 0;
    int iExpected = 0;
    bool bAttr = false;
    pthread_attr_t tAttr;
    size_t sizStack;

    // The exchange from 0 to 1 claims the run, so of two callers starting at once one gets -1. A
    // lost exchange writes the 1 it found into iExpected, which the exit path relies on.
    if (hThread == nullptr || !hThread->bRunning.compare_exchange_strong(iExpected, 1)) {
        iResult = -1;
        goto exit;
    }
    OSThread_HaveKey();
    // A record can be started again after its thread ended; requests left from the former run must
    // not stop or pause the new one.
    hThread->bStopRequested = 0;
    hThread->bSuspended = 0;
    if (pthread_attr_init(&tAttr) != 0) {
        iResult = -1;
        goto exit;
    }
    bAttr = true;
    // Nothing here calls pthread_join: the end is reported through tEnd, and the system reclaims a
    // detached thread by itself.
    pthread_attr_setdetachstate(&tAttr, PTHREAD_CREATE_DETACHED);
    if (hThread->dwStackSize != 0) {
        sizStack = hThread->dwStackSize;
        if (sizStack < s_sizMinStack)
            sizStack = s_sizMinStack;
        if (sizStack < (size_t)PTHREAD_STACK_MIN)
            sizStack = (size_t)PTHREAD_STACK_MIN;
        // Rounds up to a multiple of 4096: 70000, if above both minimums, becomes 73728, which is
        // 18 times 4096.
        sizStack = (sizStack + 4095u) & ~(size_t)4095u;
        if (pthread_attr_setstacksize(&tAttr, sizStack) != 0) {
            iResult = -1;
            goto exit;
        }
    }
    if (OSFault_Hit(OSFAULT_THREAD) || pthread_create(&hThread->tThread, &tAttr, OSThread_Entry, hThread) != 0) {
        iResult = -1;
        goto exit;
    }
    hThread->bHasHandle = 1;
exit:
    // For a valid handle, iExpected is still 0 only if this call claimed the run. Without the
    // test, a refused second start would clear the flags of a running thread.
    if (iResult != 0 && hThread != nullptr && iExpected == 0) {
        hThread->bHasHandle = 0;
        hThread->bRunning = 0;
    }
    if (bAttr)
        pthread_attr_destroy(&tAttr);
    return iResult;
}

int OSThread_Suspend(TOSThread hThread)
{
    SDK_ASSERT(hThread != nullptr);
    if (!hThread->bRunning)
        return -1;
    // Only a request: the thread runs on until its next OSThread_IsStopRequested, which then
    // blocks.
    hThread->bSuspended = 1;
    return 0;
}

int OSThread_Resume(TOSThread hThread)
{
    SDK_ASSERT(hThread != nullptr);
    if (!hThread->bRunning)
        return -1;
    // The flag changes under the lock so that the wake-up cannot fall between the sleeper's test
    // and its wait and get lost.
    pthread_mutex_lock(&hThread->tLock);
    hThread->bSuspended = 0;
    pthread_cond_broadcast(&hThread->tEnd);
    pthread_mutex_unlock(&hThread->tLock);
    return 0;
}

int OSThread_IsRunning(TOSThread hThread)
{
    SDK_ASSERT(hThread != nullptr);
    return hThread->bRunning;
}

int OSThread_SetPriority(TOSThread hThread, uint32_t dwPriority)
{
    SDK_ASSERT(hThread != nullptr);
    hThread->dwPriority = dwPriority;
    return 0;
}

uint32_t OSThread_GetPriority(TOSThread hThread)
{
    SDK_ASSERT(hThread != nullptr);
    return hThread->dwPriority;
}

// A record that was never started returns 0 at once and leaves *piExit alone. A thread must not
// join itself with OSWAIT_FOREVER, since bRunning cannot drop while it waits.
int OSThread_Join(TOSThread hThread, uint32_t dwTimeoutMs, int32_t *piExit)
{
    SDK_ASSERT(hThread != nullptr);
    int iResult = 0;
    struct timespec tDeadline;

    pthread_mutex_lock(&hThread->tLock);
    if (hThread->bRunning && dwTimeoutMs == OSWAIT_FOREVER) {
        while (hThread->bRunning)
            pthread_cond_wait(&hThread->tEnd, &hThread->tLock);
    } else if (hThread->bRunning) {
        // Time-outs end on the 500 ms sampling grid callers know: at least one step.
        uint64_t qwSteps = dwTimeoutMs == 0 ? 1 : ((uint64_t)dwTimeoutMs + s_dwJoinStepMs - 1) / s_dwJoinStepMs;
        // 700 ms gives (700 + 499) / 500 = 2 steps, so a 1000 ms wait; 0 gives one step of 500 ms.
        tDeadline = OSCond_DeadlineIn(qwSteps * s_dwJoinStepMs);
        while (hThread->bRunning) {
            if (pthread_cond_timedwait(&hThread->tEnd, &hThread->tLock, &tDeadline) == ETIMEDOUT)
                break;
        }
    }
    // bRunning decides, not the time-out: a thread that ended right at the deadline still counts
    // as joined.
    if (hThread->bRunning)
        iResult = -1;
    else if (piExit != nullptr && hThread->bEnded)
        *piExit = hThread->iExitValue;
    pthread_mutex_unlock(&hThread->tLock);
    return iResult;
}

// Null on the main thread and on others not started by OSThread_Start, because the key is set in
// OSThread_Entry.
TOSThread OSThread_GetCurrent(void)
{
    if (!OSThread_HaveKey())
        return nullptr;
    return (TOSThread)pthread_getspecific(s_tKey);
}

int OSThread_Yield(void)
{
    sched_yield();
    return 0;
}

// Both the stop poll and the place where a suspended thread sleeps, so a thread that does not call
// it is neither paused nor stopped. On a thread without a record it returns 0.
int OSThread_IsStopRequested(void)
{
    TOSThreadRec *ptRec = OSThread_GetCurrent();
    if (ptRec == nullptr)
        return 0;
    if (ptRec->bSuspended && !ptRec->bStopRequested) {
        pthread_mutex_lock(&ptRec->tLock);
        // Tested again under the lock because the flags may have changed since the first look, and
        // in a loop because a wait can wake without cause. A stop request ends the suspension.
        while (ptRec->bSuspended && !ptRec->bStopRequested)
            pthread_cond_wait(&ptRec->tEnd, &ptRec->tLock);
        pthread_mutex_unlock(&ptRec->tLock);
    }
    return ptRec->bStopRequested;
}

// Requests the stop, resumes, and waits up to a second. Returns with tLock held.
static void OSThread_StopLocked(TOSThreadRec *ptRec)
{
    struct timespec tDeadline = OSCond_DeadlineIn(s_dwStopWaitMs);
    // Stays locked on both ways out, so callers can act on bRunning before the thread changes it;
    // they must unlock.
    pthread_mutex_lock(&ptRec->tLock);
    if (!ptRec->bRunning)
        return;
    ptRec->bStopRequested = 1;
    ptRec->bSuspended = 0;
    pthread_cond_broadcast(&ptRec->tEnd);
    // A thread stopping itself cannot wait for its own end.
    while (ptRec->bRunning && ptRec != OSThread_GetCurrent()) {
        // The wait gives up tLock, which OSThread_Entry needs to clear bRunning. The fixed
        // deadline keeps stray wake-ups from stretching the second.
        if (pthread_cond_timedwait(&ptRec->tEnd, &ptRec->tLock, &tDeadline) == ETIMEDOUT)
            break;
    }
}

// 0 means the stop was requested, not that the thread is gone; OSThread_IsRunning tells that. -1
// means no started thread stands behind the record.
int OSThread_Terminate(TOSThread hThread)
{
    SDK_ASSERT(hThread != nullptr);
    if (!hThread->bHasHandle)
        return -1;
    OSThread_StopLocked(hThread);
    if (hThread->bRunning)
        SDK_TRACE("thread %p did not stop within %u ms; still running", (void *)hThread, s_dwStopWaitMs);
    pthread_mutex_unlock(&hThread->tLock);
    return 0;
}

int OSThread_Release(TOSThread *phThread)
{
    TOSThreadRec *ptRec;
    bool bFree = true;

    if (phThread == nullptr || *phThread == nullptr)
        return 0;
    ptRec = *phThread;
    *phThread = nullptr;
    if (ptRec->bHasHandle) {
        OSThread_StopLocked(ptRec);
        // Read under the lock that OSThread_StopLocked left held: either the thread has already
        // cleared bRunning and this call frees the record, or it will later see bOrphaned and free
        // it itself. A thread releasing its own handle takes the second way.
        if (ptRec->bRunning) {
            // Freeing now would pull the record from under a live thread; it frees it itself.
            ptRec->bOrphaned = true;
            bFree = false;
            SDK_TRACE("thread %p still running; its record is freed when it ends", (void *)ptRec);
        }
        pthread_mutex_unlock(&ptRec->tLock);
    }
    if (bFree)
        OSThread_Free(ptRec);
    return 0;
}
