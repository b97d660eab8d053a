// Timer part maker: callbacks after a delay, kept in deadline order (equal
// deadlines in the order they were added). Timers have no idle time-out.
#include <cstdlib>
#include <cstring>

#include "PartMakerPriv.h"
#include "oslayer/OSFault.h"

// Completes tokens once their delay has passed, using one pending list sorted by deadline. Adding
// a token computes its absolute deadline and inserts it in order, so both the sleep calculation
// and the pass need to look only at the head. A pass completes timers from the head until it meets
// one that is not yet due. The order of that list is the invariant the rest depends on, and passes
// change it under the scheduler lock.
static SCODE TimerPartMaker_Run(TPartMaker *ptPM, uint32_t dwFlags);

static void TimerPartMaker_PrepareWait(TPartMaker *ptPM, TSchedulerWait *ptWait)
{
    TListNode *ptNode = nullptr;
    if (LinkList_PeekHead(&ptPM->tPending, &ptNode) != S_OK)
        return;
    uint64_t qwNow = 0;
    Scheduler_GetTimeUs(&qwNow);
    const TTimerTarget *ptTimer = (const TTimerTarget *)PartMaker_FromNode(ptNode);
    // An overdue timer gives 0; a plain unsigned subtraction would wrap into a huge wait.
    uint64_t qwLeftUs = ptTimer->qwDeadlineUs > qwNow ? ptTimer->qwDeadlineUs - qwNow : 0;
    // Rounds up, so 1500 us becomes 2 ms. Rounding down would wake the scheduler early, and with
    // less than 1 ms left it would spin on zero waits.
    uint64_t qwMs = (qwLeftUs + 999u) / 1000u;
    int iMs = qwMs > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)qwMs;
    // A negative time-out means no limit so far. Otherwise the value is only lowered, which
    // preserves a shorter wait set elsewhere.
    if (ptWait->iTimeoutMs < 0 || iMs < ptWait->iTimeoutMs)
        ptWait->iTimeoutMs = iMs;
}

static void TimerPartMaker_Fill(TPartMaker *ptPM)
{
    std::memset((void *)ptPM, 0, sizeof(*ptPM));
    ptPM->pfDestroy = PartMaker_Destroy;
    ptPM->pfRun = TimerPartMaker_Run;
    ptPM->pfPrepareWait = TimerPartMaker_PrepareWait;
}

// Expects *pptPM to point to the caller's storage already. A plain TPartMaker is enough, as timers
// add no state of their own to it; the size returned is that of one timer target.
SCODE TimerPartMaker_AllocInPlace(TPartMaker **pptPM, uint32_t *pdwSize)
{
    SDK_ASSERT(pptPM);
    SDK_ASSERT(*pptPM);
    SDK_ASSERT(pdwSize);
    TimerPartMaker_Fill(*pptPM);
    *pdwSize = sizeof(TTimerTarget);
    return S_OK;
}

// Leaves both outputs untouched when memory runs out. The block is released by
// TimerPartMaker_FreeHeap, which also clears the caller's pointer.
static SCODE TimerPartMaker_AllocHeap(TPartMaker **pptPM, uint32_t *pdwSize)
{
    SDK_ASSERT(pptPM);
    SDK_ASSERT(pdwSize);
    TPartMaker *ptPM = (TPartMaker *)OSMem_AllocZeroed(sizeof(TPartMaker));
    if (ptPM == nullptr)
        return ERR_OUT_OF_MEMORY;
    TimerPartMaker_Fill(ptPM);
    *pptPM = ptPM;
    *pdwSize = sizeof(TTimerTarget);
    return S_OK;
}

static SCODE TimerPartMaker_FreeHeap(void **ppvPM)
{
    SDK_ASSERT(ppvPM);
    SDK_ASSERT(*ppvPM);
    std::free(*ppvPM);
    *ppvPM = nullptr;
    return S_OK;
}

SCODE TimerPartMaker_Create(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler)
{
    if (pptPM == nullptr)
        return ERR_INVALID_ARG;
    *pptPM = nullptr;
    return PartMaker_Initial(pptPM, ptPool, ptScheduler, TimerPartMaker_AllocHeap, TimerPartMaker_FreeHeap);
}

static SCODE TimerPartMaker_AddHook(TPartMaker *ptPM, TPMTarget *ptTarget, void *pvUserData)
{
    uint32_t dwDelayMs = *(const uint32_t *)pvUserData;
    TTimerTarget *ptTimer = (TTimerTarget *)ptTarget;
    Scheduler_GetTimeUs(&ptTimer->qwRegisteredUs);
    // The cast comes before the multiplication because 32 bits would overflow: 5,000,000 ms is
    // 5,000,000,000 us, above the limit of 4,294,967,295.
    ptTimer->qwDeadlineUs = ptTimer->qwRegisteredUs + (uint64_t)dwDelayMs * 1000u;

    // Before the first later deadline, so that equal deadlines keep their order.
    TListNode *ptNode = ptPM->tPending.tHead.ptNext;
    // The list is circular, so reaching its head node means no later deadline exists and the timer
    // goes last. The scan is linear in the number of pending timers.
    while (ptNode != &ptPM->tPending.tHead) {
        if (((TTimerTarget *)PartMaker_FromNode(ptNode))->qwDeadlineUs > ptTimer->qwDeadlineUs)
            return LinkList_InsertBefore(&ptPM->tPending, ptNode, &ptTarget->tNode);
        ptNode = ptNode->ptNext;
    }
    return LinkList_AddTail(&ptPM->tPending, &ptTarget->tNode);
}

SCODE TimerPartMaker_AddToken(TPartMaker *ptTimerPM, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                              uint32_t dwDelayMs)
{
    SDK_ASSERT(ptTimerPM);
    return PartMaker_AddToken(ptTimerPM, ptToken, pfNotify, pvContext, TimerPartMaker_AddHook, &dwDelayMs);
}

// One list is enough here: a pass unlinks timers one at a time, so those not yet started remain in
// pending, where a removal can find them.
static SCODE TimerPartMaker_RemoveHook(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey, PFPartMakerMatch pfMatch,
                                       TListHolder *ptRemoved)
{
    PartMaker_TakeMatches(&ptPM->tPending, dwFlags, pvKey, pfMatch, ptRemoved);
    return S_OK;
}

SCODE TimerPartMaker_RemoveToken(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey)
{
    return PartMaker_RemoveToken(ptPM, dwFlags, pvKey, TimerPartMaker_RemoveHook);
}

int TimerPartMaker_IsBusy(TPartMaker *ptPM)
{
    if (ptPM == nullptr)
        return 0;
    Scheduler_Lock(ptPM->ptScheduler);
    int bBusy = ptPM->tPending.iCount > 0;
    Scheduler_Unlock(ptPM->ptScheduler);
    return bBusy;
}

static SCODE TimerPartMaker_Run(TPartMaker *ptPM, uint32_t dwFlags)
{
    if (dwFlags & PARTMAKER_RUN_SHUTDOWN) {
        PartMaker_ShutDownList(ptPM, &ptPM->tPending);
        return S_OK;
    }
    uint64_t qwNow = 0;
    Scheduler_GetTimeUs(&qwNow);
    for (;;) {
        TListNode *ptNode = nullptr;
        Scheduler_Lock(ptPM->ptScheduler);
        // Only peeks, because a timer that is not due has to stay at the head.
        if (LinkList_PeekHead(&ptPM->tPending, &ptNode) != S_OK) {
            Scheduler_Unlock(ptPM->ptScheduler);
            break;
        }
        TTimerTarget *ptTimer = (TTimerTarget *)PartMaker_FromNode(ptNode);
        // The clock is monotonic, so a deadline is the only test; a timer added
        // during this pass (registered after qwNow) waits for a later pass.
        if (qwNow < ptTimer->qwDeadlineUs) {
            Scheduler_Unlock(ptPM->ptScheduler);
            break;
        }
        // Both steps happen under one lock hold, so a concurrent removal finds the timer either in
        // the list or as the current one. The lock is released before completion.
        LinkList_Remove(&ptPM->tPending, ptNode);
        PartMaker_BeginCurrent(ptPM, &ptTimer->tHead);
        Scheduler_Unlock(ptPM->ptScheduler);
        PartMaker_Complete(ptPM, &ptTimer->tHead, 0, 0, S_OK);
    }
    return S_OK;
}
