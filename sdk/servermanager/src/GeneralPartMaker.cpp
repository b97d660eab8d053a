// General part maker: procedures polled once per pass until they are done,
// fail, or stay idle past their token's time-out at a flagged pass.
#include <cstring>

#include "PartMakerPriv.h"
#include "oslayer/OSFault.h"

// Polls procedures without blocking on their results: a target holds a function with three
// parameters, and a pass calls it until it answers something other than SCHED_S_PENDING. Targets
// wait in tPending; those still pending after their call go to tDeferred and return to tPending
// when the pass ends. GeneralPartMaker_Fill installs the handlers for both ways of allocating.
// Adding and removing go through the common PartMaker functions, which are given hooks that work
// on these two lists.
static SCODE GeneralPartMaker_Run(TPartMaker *ptPM, uint32_t dwFlags);

// Shortens the wait to 1 ms while a target is listed: -1 and 500 both become 1, but 0 stays 0, so
// a request not to wait at all is kept. With both lists empty the wait is left as it was.
static void GeneralPartMaker_PrepareWait(TPartMaker *ptPM, TSchedulerWait *ptWait)
{
    // Procedures are polled: they need the next pass soon.
    if (ptPM->tPending.iCount > 0 || ptPM->tDeferred.iCount > 0)
        ptWait->iTimeoutMs = ptWait->iTimeoutMs < 0 || ptWait->iTimeoutMs > 1 ? 1 : ptWait->iTimeoutMs;
}

static void GeneralPartMaker_Fill(TPartMaker *ptPM)
{
    // Must come before the handlers are set, as it clears the whole record, lists included.
    std::memset((void *)ptPM, 0, sizeof(*ptPM));
    ptPM->pfDestroy = PartMaker_Destroy;
    ptPM->pfRun = GeneralPartMaker_Run;
    ptPM->pfPrepareWait = GeneralPartMaker_PrepareWait;
}

// The caller provides the storage in *pptPM. The size given back is that of one target, not of the
// part maker: the add hook writes to targets as TGeneralTarget, so they need that much room.
SCODE GeneralPartMaker_AllocInPlace(TPartMaker **pptPM, uint32_t *pdwSize)
{
    SDK_ASSERT(pptPM);
    SDK_ASSERT(*pptPM);
    SDK_ASSERT(pdwSize);
    GeneralPartMaker_Fill(*pptPM);
    *pdwSize = sizeof(TGeneralTarget);
    return S_OK;
}

static SCODE GeneralPartMaker_AllocHeap(TPartMaker **pptPM, uint32_t *pdwSize)
{
    SDK_ASSERT(pptPM);
    SDK_ASSERT(pdwSize);
    TPartMaker *ptPM = (TPartMaker *)OSMem_AllocZeroed(sizeof(TPartMaker));
    if (ptPM == nullptr)
        return ERR_OUT_OF_MEMORY;
    GeneralPartMaker_Fill(ptPM);
    *pptPM = ptPM;
    *pdwSize = sizeof(TGeneralTarget);
    return S_OK;
}

static SCODE GeneralPartMaker_FreeHeap(void **ppvPM)
{
    SDK_ASSERT(ppvPM);
    SDK_ASSERT(*ppvPM);
    std::free(*ppvPM);
    *ppvPM = nullptr;
    return S_OK;
}

SCODE GeneralPartMaker_Create(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler)
{
    if (pptPM == nullptr)
        return ERR_INVALID_ARG;
    *pptPM = nullptr;
    return PartMaker_Initial(pptPM, ptPool, ptScheduler, GeneralPartMaker_AllocHeap, GeneralPartMaker_FreeHeap);
}

// Carries the arguments of GeneralPartMaker_AddToken through the hook's single pointer. It lives
// on that function's stack, so the hook copies the fields and keeps no pointer to it.
typedef struct {
    PFHandleState pfHandleState;
    void *pvParam1;
    void *pvParam2;
    void *pvParam3;
} TGeneralAdd;

static SCODE GeneralPartMaker_AddHook(TPartMaker *ptPM, TPMTarget *ptTarget, void *pvUserData)
{
    TGeneralAdd *ptAdd = (TGeneralAdd *)pvUserData;
    TGeneralTarget *ptGen = (TGeneralTarget *)ptTarget;
    ptGen->pfHandleState = ptAdd->pfHandleState;
    ptGen->pvParam1 = ptAdd->pvParam1;
    ptGen->pvParam2 = ptAdd->pvParam2;
    ptGen->pvParam3 = ptAdd->pvParam3;
    // Linked last, so that a target found in tPending already has its procedure and parameters.
    LinkList_AddTail(&ptPM->tPending, &ptTarget->tNode);
    return S_OK;
}

SCODE GeneralPartMaker_AddToken(TPartMaker *ptPM, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                                PFHandleState pfHandleState, void *pvParam1, void *pvParam2, void *pvParam3)
{
    SDK_ASSERT(pfHandleState);
    TGeneralAdd tAdd = {pfHandleState, pvParam1, pvParam2, pvParam3};
    return PartMaker_AddToken(ptPM, ptToken, pfNotify, pvContext, GeneralPartMaker_AddHook, &tAdd);
}

static SCODE GeneralPartMaker_RemoveHook(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey,
                                         PFPartMakerMatch pfMatch, TListHolder *ptRemoved)
{
    // Both lists are searched, because a target that has answered "pending" sits in tDeferred
    // until the pass ends. One whose procedure is being called is in neither list.
    PartMaker_TakeMatches(&ptPM->tPending, dwFlags, pvKey, pfMatch, ptRemoved);
    PartMaker_TakeMatches(&ptPM->tDeferred, dwFlags, pvKey, pfMatch, ptRemoved);
    return S_OK;
}

SCODE GeneralPartMaker_RemoveToken(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey)
{
    return PartMaker_RemoveToken(ptPM, dwFlags, pvKey, GeneralPartMaker_RemoveHook);
}

int GeneralPartMaker_IsBusy(TPartMaker *ptPM)
{
    if (ptPM == nullptr)
        return 0;
    // Targets move between the two lists under a pass, so both counts are read under one lock.
    Scheduler_Lock(ptPM->ptScheduler);
    int bBusy = ptPM->tPending.iCount > 0 || ptPM->tDeferred.iCount > 0;
    Scheduler_Unlock(ptPM->ptScheduler);
    return bBusy;
}

static SCODE GeneralPartMaker_Run(TPartMaker *ptPM, uint32_t dwFlags)
{
    // Shutdown calls no procedure; it only hands both lists to PartMaker_ShutDownList.
    if (dwFlags & PARTMAKER_RUN_SHUTDOWN) {
        PartMaker_ShutDownList(ptPM, &ptPM->tPending);
        PartMaker_ShutDownList(ptPM, &ptPM->tDeferred);
        return S_OK;
    }
    // Read once, so that all targets of this pass are measured against the same time.
    uint32_t dwNow = Scheduler_GetTickMs();
    for (;;) {
        TListNode *ptNode = nullptr;
        Scheduler_Lock(ptPM->ptScheduler);
        // The lock is taken anew for each target, which lets other threads add or remove between
        // two calls. A target added to tPending during the pass is still polled in it.
        LinkList_RemoveHead(&ptPM->tPending, &ptNode);
        if (ptNode == nullptr) {
            // Deferred targets come back only once tPending is empty. Put back there directly, a
            // pending target would be polled again at once and the loop would not end.
            LinkList_MoveAll(&ptPM->tPending, &ptPM->tDeferred);
            Scheduler_Unlock(ptPM->ptScheduler);
            break;
        }
        TGeneralTarget *ptGen = (TGeneralTarget *)PartMaker_FromNode(ptNode);
        PartMaker_BeginCurrent(ptPM, &ptGen->tHead);
        // Released before the call, so that a slow procedure does not hold up other users of the
        // scheduler.
        Scheduler_Unlock(ptPM->ptScheduler);

        uint32_t dwLastError = 0;
        SCODE sc = ptGen->pfHandleState(ptGen->pvParam1, ptGen->pvParam2, ptGen->pvParam3, &dwLastError);
        if (sc == S_OK) {
            PartMaker_Complete(ptPM, &ptGen->tHead, 0, 0, S_OK);
        } else if (sc == SCHED_S_PENDING) {
            TStateToken *ptToken = ptGen->tHead.ptToken;
            // Idleness is judged after the call, so a procedure that finishes in this pass
            // succeeds even if its token had been idle too long. Without the flag a pending target
            // is put back whatever its age.
            if ((dwFlags & PARTMAKER_RUN_CHECK_IDLE) && StateToken_IsIdle(ptToken, dwNow))
                PartMaker_Complete(ptPM, &ptGen->tHead, dwNow, ptToken->dwTimeStamp, SCHED_E_IDLE_TIMEOUT);
            else
                PartMaker_PutBack(ptPM, &ptGen->tHead, &ptPM->tDeferred, 1);
        } else {
            // Any other answer ends the target as a failure, with the error the procedure left in
            // dwLastError, or 0 if it set none.
            PartMaker_Complete(ptPM, &ptGen->tHead, dwLastError, 0, sc);
        }
    }
    return S_OK;
}
