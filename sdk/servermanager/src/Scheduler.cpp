// The scheduler: an ordered list of part makers run once per pass, on its own
// thread or whenever its owner calls Scheduler_RunOnce. The thread sleeps in
// poll() on the descriptors its socket steps wait for, an eventfd that every
// new target rings, and the nearest timer deadline, so an idle engine costs
// nothing; idle time-outs are checked on flagged passes, at most every 16 ms.
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "PartMakerPriv.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSFault.h"

// Keeps a linked list of part maker pointers and calls their pfRun in list order until bStop is
// set. Two locks guard this: hRunMutex is held for a whole pass and around list changes,
// hTargetLock around the node pool and the pfPrepareWait calls; where both are needed, hRunMutex
// is taken first. Scheduler_Initial starts the thread as its last step, Scheduler_ThreadLoop then
// alternates Scheduler_RunOnce, Scheduler_PrepareWait and poll, and Scheduler_Release ends it
// through bStop and a ring before anything is freed. Without an own thread iWakeFd stays -1 and
// ringing does nothing.
#define SCHEDULER_STACK_SIZE 0x10000u
#define SCHEDULER_PRIORITY 120u
#define SCHEDULER_JOIN_WARN_MS 5000u

// tNode must stay first, because list pointers are cast straight to TPartMakerNode. The node only
// points at the part maker; freeing the node leaves the part maker itself alone.
typedef struct TPartMakerNode {
    TListNode tNode;
    TPartMaker *ptPM;
} TPartMakerNode;

static void Scheduler_LockFn(TScheduler *ptSche)
{
    Scheduler_Lock(ptSche);
}

static void Scheduler_UnlockFn(TScheduler *ptSche)
{
    Scheduler_Unlock(ptSche);
}

static const TSchedulerOps s_tSchedulerOps = {
    Scheduler_Destroy, Scheduler_AddPartMaker, Scheduler_RemovePartMaker,
    Scheduler_RunOnce, Scheduler_LockFn,       Scheduler_UnlockFn,
};

// Joins seconds and nanoseconds into microseconds: 2 s and 500000 ns give 2000500. The monotonic
// clock keeps the interval test in Scheduler_RunOnce from jumping when the date is set.
void Scheduler_GetTimeUs(uint64_t *pqwUs)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *pqwUs = (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

void Scheduler_Lock(TScheduler *hScheduler)
{
    SDK_ASSERT(hScheduler);
    OSMutex_Lock(hScheduler->hTargetLock);
}

void Scheduler_Unlock(TScheduler *hScheduler)
{
    SDK_ASSERT(hScheduler);
    OSMutex_Unlock(hScheduler->hTargetLock);
}

// Callable from any thread without a lock. Only the caller that turns bWakePending from 0 to 1
// writes to the eventfd, so a burst of rings costs one system call until the scheduler thread has
// drained it and cleared the flag.
void Scheduler_Wake(TScheduler *ptSche)
{
    if (ptSche == nullptr || ptSche->iWakeFd < 0)
        return;
    if (ptSche->bWakePending.exchange(1) == 0) {
        uint64_t qwOne = 1;
        ssize_t iWritten = write(ptSche->iWakeFd, &qwOne, sizeof(qwOne));
        (void)iWritten;  // a full counter still wakes the thread
    }
}

// Compares with the thread that last entered Scheduler_RunOnce or Scheduler_ThreadLoop. For a
// scheduler without its own thread the answer therefore follows whichever thread ran the latest
// pass.
int Scheduler_IsSchedulerThread(TScheduler *ptSche)
{
    if (ptSche == nullptr)
        return 0;
    return ptSche->qwThreadId.load() == (uint64_t)pthread_self();
}

// Shortens the sleep, never lengthens it. A stored -1 means no limit: from -1, a limit of 50 gives
// 50, then 20 gives 20, and 100 leaves 20. A deadline already passed (negative iMs) counts as 0,
// so poll returns at once.
void SchedulerWait_Limit(TSchedulerWait *ptWait, int iMs)
{
    if (iMs < 0)
        iMs = 0;
    if (ptWait->iTimeoutMs < 0 || iMs < ptWait->iTimeoutMs)
        ptWait->iTimeoutMs = iMs;
}

void SchedulerWait_Add(TSchedulerWait *ptWait, int sock, short sEvents)
{
    // The array grows 64, 128, 256 and so on, and is kept between passes, so a settled load
    // allocates nothing here.
    if (ptWait->dwCount == ptWait->dwCapacity) {
        uint32_t dwNew = ptWait->dwCapacity == 0 ? 64u : ptWait->dwCapacity * 2u;
        struct pollfd *ptNew = (struct pollfd *)OSMem_Alloc(dwNew * sizeof(struct pollfd));
        if (ptNew == nullptr) {
            // Without room the descriptor is left out of the set, so poll cannot report it; a 1 ms
            // limit makes the next pass come soon enough to try it anyway.
            SchedulerWait_Limit(ptWait, 1);
            return;
        }
        if (ptWait->dwCount > 0)
            std::memcpy(ptNew, ptWait->ptFds, ptWait->dwCount * sizeof(struct pollfd));
        // The old array goes only after its entries were copied, and stays in use when the
        // allocation fails.
        std::free(ptWait->ptFds);
        ptWait->ptFds = ptNew;
        ptWait->dwCapacity = dwNew;
    }
    ptWait->ptFds[ptWait->dwCount].fd = sock;
    ptWait->ptFds[ptWait->dwCount].events = sEvents;
    ptWait->ptFds[ptWait->dwCount].revents = 0;
    ptWait->dwCount++;
}

// Releases what Scheduler_Initial made, in reverse order; safe on a partly
// made record.
static void Scheduler_Teardown(TScheduler *ptSche)
{
    // The node allocator goes back while the pool it came from still exists.
    if (ptSche->ptNodeAlloc != nullptr)
        SizePool_PutAllocator(ptSche->ptPool, ptSche->ptNodeAlloc);
    ptSche->ptNodeAlloc = nullptr;
    if (ptSche->ptPool != nullptr)
        SizePool_Release(&ptSche->ptPool);
    OSEvent_Release(&ptSche->hThreadEnded);
    if (ptSche->iWakeFd >= 0)
        close(ptSche->iWakeFd);
    ptSche->iWakeFd = -1;
    std::free(ptSche->tWait.ptFds);
    ptSche->tWait.ptFds = nullptr;
    OSMutex_Release(&ptSche->hRunMutex);
    OSMutex_Release(&ptSche->hTargetLock);
}

static SCODE Scheduler_StartThread(TScheduler *ptSche)
{
    // Non-blocking, so the drain in Scheduler_ThreadLoop cannot hang on an empty counter.
    ptSche->iWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ptSche->iWakeFd < 0)
        return SCHED_E_WAKEUP;
    if (OSEvent_Initial(&ptSche->hThreadEnded, 0) != 0)
        return ERR_OUT_OF_MEMORY;
    TOSThreadInfo tInfo;
    std::memset(&tInfo, 0, sizeof(tInfo));
    tInfo.dwStackSize = SCHEDULER_STACK_SIZE;
    tInfo.pvArg = ptSche;
    tInfo.dwPriority = SCHEDULER_PRIORITY;
    tInfo.pfEntry = Scheduler_ThreadLoop;
    if (OSThread_Initial(&ptSche->hThread, &tInfo) != 0)
        return ERR_OUT_OF_MEMORY;
    // A thread that never starts would leave every later blocking call
    // waiting for ever: report it.
    if (OSThread_Start(ptSche->hThread) != 0) {
        // Clears the thread handle as part of the failure path; Scheduler_Teardown, which the
        // caller runs next, does not deal with hThread.
        OSThread_Release(&ptSche->hThread);
        return SCHED_E_THREAD;
    }
    return S_OK;
}

SCODE Scheduler_Initial(TScheduler *ptSche, int bOwnThread)
{
    SDK_ASSERT(ptSche);
    std::memset((void *)ptSche, 0, sizeof(*ptSche));
    // Zero is a valid descriptor number, so the cleared record needs -1 here, or
    // Scheduler_Teardown would close descriptor 0 after an early failure.
    ptSche->iWakeFd = -1;

    SCODE sc = S_OK;
    if (OSMutex_Initial(&ptSche->hTargetLock) != 0 || OSMutex_Initial(&ptSche->hRunMutex) != 0)
        sc = SCHED_E_MUTEX;
    if (sc == S_OK)
        sc = SizePool_Initial(&ptSche->ptPool);
    if (sc == S_OK)
        sc = SizePool_GetAllocator(ptSche->ptPool, sizeof(TPartMakerNode), &ptSche->ptNodeAlloc);
    if (sc == S_OK) {
        LinkList_Initial(&ptSche->tPartMakers);
        ptSche->ptOps = &s_tSchedulerOps;
        ptSche->ptSelf = ptSche;
        ptSche->bOwnThread = bOwnThread ? 1 : 0;
        ptSche->tWait.iTimeoutMs = -1;
    }
    // The thread may begin a pass immediately, so the list, pool and locks must be ready before
    // this step.
    if (sc == S_OK && bOwnThread)
        sc = Scheduler_StartThread(ptSche);
    if (sc != S_OK)
        Scheduler_Teardown(ptSche);
    return sc;
}

SCODE Scheduler_Create(TScheduler **pptSche, int bOwnThread)
{
    if (pptSche == nullptr)
        return ERR_INVALID_ARG;
    *pptSche = nullptr;
    TScheduler *ptSche = (TScheduler *)OSMem_AllocZeroed(sizeof(TScheduler));
    if (ptSche == nullptr)
        return ERR_OUT_OF_MEMORY;
    SCODE sc = Scheduler_Initial(ptSche, bOwnThread);
    if (sc != S_OK)
        std::free(ptSche);
    else
        *pptSche = ptSche;
    return sc;
}

// Stops and empties the record but does not free it, which suits a scheduler embedded in a larger
// block; Scheduler_Destroy is the counterpart of Scheduler_Create and frees it too.
SCODE Scheduler_Release(TScheduler *ptSche)
{
    SDK_ASSERT(ptSche);
    // The scheduler thread cannot wait for its own end.
    if (ptSche->bOwnThread && Scheduler_IsSchedulerThread(ptSche))
        return SCHED_E_ON_SCHEDULER;
    if (ptSche->hThread != nullptr) {
        // Cooperative stop: a thread killed inside a pass could hold the
        // target lock or a callback's own locks.
        ptSche->bStop.store(1);
        // A flag still set from an earlier ring would make Scheduler_Wake skip the write. bStop is
        // stored first, so a thread woken by this ring already sees it.
        ptSche->bWakePending.store(0);
        Scheduler_Wake(ptSche);
        // The first wait only decides whether to log; after 5000 ms the second waits without
        // limit, since the record cannot be torn down under a running pass.
        if (OSEvent_Wait(ptSche->hThreadEnded, SCHEDULER_JOIN_WARN_MS) != 0) {
            SDK_TRACE("scheduler thread still in a pass after %u ms; waiting", SCHEDULER_JOIN_WARN_MS);
            OSEvent_Wait(ptSche->hThreadEnded, OSWAIT_FOREVER);
        }
        OSThread_Join(ptSche->hThread, OSWAIT_FOREVER, nullptr);
        OSThread_Release(&ptSche->hThread);
    }
    Scheduler_Teardown(ptSche);
    return S_OK;
}

SCODE Scheduler_Destroy(TScheduler **pptSche)
{
    if (pptSche == nullptr || *pptSche == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Scheduler_Release(*pptSche);
    // On refusal the record stays intact and the caller's pointer stays valid.
    if (sc != S_OK)
        return sc;
    std::free(*pptSche);
    *pptSche = nullptr;
    return S_OK;
}

static TPartMakerNode *Scheduler_FindPartMaker(TScheduler *ptSche, TPartMaker *ptPM)
{
    TListNode *ptNode = ptSche->tPartMakers.tHead.ptNext;
    for (; ptNode != &ptSche->tPartMakers.tHead; ptNode = ptNode->ptNext) {
        if (((TPartMakerNode *)ptNode)->ptPM == ptPM)
            return (TPartMakerNode *)ptNode;
    }
    return nullptr;
}

SCODE Scheduler_AddPartMaker(TScheduler *ptSche, TPartMaker *ptPM)
{
    if (ptSche == nullptr || ptPM == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = S_OK;
    // Waits for a running pass to finish, so the list never changes under the walk in
    // Scheduler_RunOnce by this route.
    OSMutex_Lock(ptSche->hRunMutex);
    if (Scheduler_FindPartMaker(ptSche, ptPM) != nullptr) {
        sc = SCHED_S_ALREADY_ADDED;
    } else {
        void *pvNode = nullptr;
        // The pool also serves socket objects, which take only the target lock, so hRunMutex alone
        // would not protect the allocation.
        Scheduler_Lock(ptSche);
        sc = ptSche->ptNodeAlloc->pfAlloc(ptSche->ptNodeAlloc, sizeof(TPartMakerNode), &pvNode);
        if (sc == S_OK) {
            TPartMakerNode *ptNode = (TPartMakerNode *)pvNode;
            ptNode->ptPM = ptPM;
            LinkList_AddTail(&ptSche->tPartMakers, &ptNode->tNode);
            ptPM->bShutDown = 0;
        }
        Scheduler_Unlock(ptSche);
    }
    OSMutex_Unlock(ptSche->hRunMutex);
    return sc;
}

SCODE Scheduler_RemovePartMaker(TScheduler *ptSche, TPartMaker *ptPM)
{
    if (ptSche == nullptr || ptPM == nullptr)
        return ERR_INVALID_ARG;
    OSMutex_Lock(ptSche->hRunMutex);
    TPartMakerNode *ptNode = Scheduler_FindPartMaker(ptSche, ptPM);
    if (ptNode != nullptr) {
        Scheduler_Lock(ptSche);
        LinkList_Remove(&ptSche->tPartMakers, &ptNode->tNode);
        void *pvNode = ptNode;
        ptSche->ptNodeAlloc->pfFreeNode(ptSche->ptNodeAlloc, &pvNode);
        Scheduler_Unlock(ptSche);
    }
    OSMutex_Unlock(ptSche->hRunMutex);
    if (ptNode == nullptr)
        return SCHED_E_NOT_ADDED;
    // Runs after the node is off the list and both locks are released, so no pass of this
    // scheduler overlaps the shutdown run.
    ptPM->pfRun(ptPM, PARTMAKER_RUN_SHUTDOWN);
    return S_OK;
}

SCODE Scheduler_RunOnce(TScheduler *ptSche)
{
    if (ptSche == nullptr)
        return ERR_INVALID_ARG;
    OSMutex_Lock(ptSche->hRunMutex);
    uint64_t qwNow = 0;
    Scheduler_GetTimeUs(&qwNow);
    ptSche->qwThreadId.store((uint64_t)pthread_self());
    uint32_t dwFlags = 0;
    // The last flagged time starts at 0, so the first pass is normally flagged. Later ones are
    // flagged only once more than SCHEDULER_FLAGGED_PASS_US has gone by, however often new targets
    // wake the thread.
    if (qwNow - ptSche->qwLastFlaggedUs > SCHEDULER_FLAGGED_PASS_US) {
        dwFlags = PARTMAKER_RUN_CHECK_IDLE;
        ptSche->qwLastFlaggedUs = qwNow;
    }
    TListNode *ptNode = ptSche->tPartMakers.tHead.ptNext;
    // bStop is tested between part makers, so a stop waits for the current one at most, not for
    // the rest of the list.
    while (ptNode != &ptSche->tPartMakers.tHead && !ptSche->bStop.load()) {
        TListNode *ptNext = ptNode->ptNext;
        TPartMaker *ptPM = ((TPartMakerNode *)ptNode)->ptPM;
        ptPM->pfRun(ptPM, dwFlags);
        ptNode = ptNext;
    }
    OSMutex_Unlock(ptSche->hRunMutex);
    return S_OK;
}

// How long the thread may sleep, and on which descriptors.
static void Scheduler_PrepareWait(TScheduler *ptSche)
{
    TSchedulerWait *ptWait = &ptSche->tWait;
    ptWait->dwCount = 0;
    ptWait->iTimeoutMs = -1;
    // Added first so that it lands in slot 0, where the check below and Scheduler_ThreadLoop look
    // for it.
    SchedulerWait_Add(ptWait, ptSche->iWakeFd, POLLIN);
    OSMutex_Lock(ptSche->hRunMutex);
    Scheduler_Lock(ptSche);
    TListNode *ptNode = ptSche->tPartMakers.tHead.ptNext;
    for (; ptNode != &ptSche->tPartMakers.tHead; ptNode = ptNode->ptNext) {
        TPartMaker *ptPM = ((TPartMakerNode *)ptNode)->ptPM;
        if (ptPM->pfPrepareWait != nullptr)
            ptPM->pfPrepareWait(ptPM, ptWait);
        else
            SchedulerWait_Limit(ptWait, 1);  // a kind that cannot tell is polled
    }
    Scheduler_Unlock(ptSche);
    OSMutex_Unlock(ptSche->hRunMutex);
    // The wake-up descriptor must be in the set: without it, sleep briefly.
    if (ptWait->dwCount == 0 || ptWait->ptFds[0].fd != ptSche->iWakeFd)
        SchedulerWait_Limit(ptWait, 1);
}

int32_t Scheduler_ThreadLoop(void *pvScheduler)
{
    TScheduler *ptSche = (TScheduler *)pvScheduler;
    ptSche->qwThreadId.store((uint64_t)pthread_self());
    while (!ptSche->bStop.load()) {
        Scheduler_RunOnce(ptSche);
        if (ptSche->bStop.load())
            break;
        Scheduler_PrepareWait(ptSche);
        TSchedulerWait *ptWait = &ptSche->tWait;
        // A ring that came after the pass leaves the eventfd readable, so poll returns at once and
        // the new target is not slept over. A time-out or an interrupted call simply leads to
        // another pass.
        int iReady = poll(ptWait->ptFds, ptWait->dwCount, ptWait->iTimeoutMs);
        if (iReady > 0 && ptWait->dwCount > 0 && ptWait->ptFds[0].fd == ptSche->iWakeFd &&
            (ptWait->ptFds[0].revents & POLLIN)) {
            // Drain, then clear: a ring that the drain swallowed belongs to a
            // target the next pass sees; clearing first could leave the flag
            // set over an empty descriptor, and every later ring would be lost.
            uint64_t qwCount = 0;
            ssize_t iRead = read(ptSche->iWakeFd, &qwCount, sizeof(qwCount));
            (void)iRead;
            ptSche->bWakePending.store(0);
        }
    }
    // Set after the last use of the pass state; Scheduler_Release waits for this and then joins
    // before freeing anything.
    OSEvent_Set(ptSche->hThreadEnded);
    return 0;
}
