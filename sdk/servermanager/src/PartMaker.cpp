// Common life of a part maker and its targets: registration, completion,
// putting back, removal and shut-down. Each target ends with one callback.
#include <unistd.h>

#include <cstring>

#include "PartMakerPriv.h"
#include "oslayer/OSClock.h"

// Carries targets from registration to their end under the scheduler's lock. PartMaker_AddToken
// allocates a target and lets the kind's hook list it; the thread that takes it off marks it with
// PartMaker_BeginCurrent and then either completes it or puts it back. A removal takes listed
// targets at once, but can only flag the current one in dwCurrentRemoved, which PartMaker_PutBack
// reads. dwCurrentSeq counts the current targets let go, and a remover on another thread waits for
// it to change. Freeing needs the lock, since the allocator is used under it.
void PartMaker_FreeTarget(TPartMaker *ptPM, TPMTarget *ptTarget)
{
    void *pvNode = ptTarget;
    ptPM->ptTargetAlloc->pfFreeNode(ptPM->ptTargetAlloc, &pvNode);
}

SCODE PartMaker_Initial(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler, PFPartMakerAllocHook pfAllocFun,
                        PFPartMakerFreeHook pfFreeFun)
{
    SDK_ASSERT(pfAllocFun);
    SDK_ASSERT(pfFreeFun);
    if (pptPM == nullptr)
        return ERR_INVALID_ARG;
    if (ptPool == nullptr || ptScheduler == nullptr)
        return ERR_INVALID_HANDLE;

    // The hook supplies both the maker and the size of its kind's target record. ptCurrent,
    // bShutDown and dwCurrentSeq are not set here, so the hook must hand them over in their
    // starting state.
    uint32_t dwSize = 0;
    SCODE sc = pfAllocFun(pptPM, &dwSize);
    if (SCODE_FAILED(sc))
        return sc;
    TPartMaker *ptPM = *pptPM;
    ptPM->ptScheduler = ptScheduler;
    ptPM->ptPool = ptPool;
    ptPM->pfFreeHook = pfFreeFun;
    ptPM->dwTargetSize = dwSize;
    LinkList_Initial(&ptPM->tPending);
    LinkList_Initial(&ptPM->tDeferred);
    Scheduler_Lock(ptScheduler);
    sc = SizePool_GetAllocator(ptPool, dwSize, &ptPM->ptTargetAlloc);
    Scheduler_Unlock(ptScheduler);
    // Without an allocator the maker is unusable: it goes back through the kind's own free hook,
    // and the caller's pointer is cleared.
    if (SCODE_FAILED(sc)) {
        void *pvPM = ptPM;
        pfFreeFun(&pvPM);
        *pptPM = nullptr;
    }
    return sc;
}

// Gives back the allocator but keeps the maker; a second call finds ptTargetAlloc null and does
// nothing. Adding and freeing use the allocator unchecked, so no target may be left and none may
// be added afterwards.
SCODE PartMaker_Release(TPartMaker *ptPM)
{
    if (ptPM == nullptr)
        return ERR_INVALID_ARG;
    if (ptPM->ptTargetAlloc != nullptr) {
        Scheduler_Lock(ptPM->ptScheduler);
        SizePool_PutAllocator(ptPM->ptPool, ptPM->ptTargetAlloc);
        Scheduler_Unlock(ptPM->ptScheduler);
        ptPM->ptTargetAlloc = nullptr;
    }
    return S_OK;
}

SCODE PartMaker_Destroy(TPartMaker **pptPM)
{
    if (pptPM == nullptr || *pptPM == nullptr)
        return ERR_INVALID_ARG;
    TPartMaker *ptPM = *pptPM;
    PartMaker_Release(ptPM);
    void *pvPM = ptPM;
    if (ptPM->pfFreeHook != nullptr)
        ptPM->pfFreeHook(&pvPM);
    *pptPM = nullptr;
    return S_OK;
}

SCODE PartMaker_AddToken(TPartMaker *ptPM, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                         PFPartMakerAddHook pfAddToken, void *pvUserData)
{
    SDK_ASSERT(pfAddToken);
    if (ptPM == nullptr || pfNotify == nullptr || ptToken == nullptr)
        return ERR_INVALID_ARG;

    SCODE sc = S_OK;
    void *pvNode = nullptr;
    Scheduler_Lock(ptPM->ptScheduler);
    // Tested under the same lock that PartMaker_ShutDownList sets it under, so no target is added
    // once the flag is up.
    if (ptPM->bShutDown)
        sc = SCHED_E_SHUTDOWN;
    if (sc == S_OK)
        sc = ptPM->ptTargetAlloc->pfAlloc(ptPM->ptTargetAlloc, ptPM->dwTargetSize, &pvNode);
    if (sc == S_OK) {
        TPMTarget *ptTarget = (TPMTarget *)pvNode;
        // Clears the kind's whole record, not just the common TPMTarget part, before the hook
        // fills in the rest.
        std::memset(ptTarget, 0, ptPM->dwTargetSize);
        ptTarget->ptToken = ptToken;
        ptTarget->pfNotify = pfNotify;
        ptTarget->pvContext = pvContext;
        // The hook lists the target. When it fails it must leave the target unlinked, because the
        // memory is freed right after.
        sc = pfAddToken(ptPM, ptTarget, pvUserData);
        if (SCODE_FAILED(sc))
            PartMaker_FreeTarget(ptPM, ptTarget);
    }
    // Rung before the unlock: once unlocked, the target may be done and its
    // owner may have released the scheduler, so the adder touches it no more.
    if (sc == S_OK)
        Scheduler_Wake(ptPM->ptScheduler);
    Scheduler_Unlock(ptPM->ptScheduler);
    return sc;
}

void PartMaker_BeginCurrent(TPartMaker *ptPM, TPMTarget *ptTarget)
{
    // The flag is cleared together with the change of target, so a removal that matched an earlier
    // target cannot end this one.
    ptPM->ptCurrent = ptTarget;
    ptPM->dwCurrentRemoved = 0;
}

// Under the lock: the scheduler thread lets go of the current target, which
// wakes a remover waiting on another thread.
static void PartMaker_EndCurrent(TPartMaker *ptPM, TPMTarget *ptTarget)
{
    if (ptPM->ptCurrent == ptTarget) {
        ptPM->ptCurrent = nullptr;
        ptPM->dwCurrentRemoved = 0;
        ptPM->dwCurrentSeq.fetch_add(1);
    }
}

// Reports the result it is given even if a removal matched the target meanwhile; only
// PartMaker_PutBack turns that flag into SCHED_E_REMOVED. The lock must not be held on entry, as
// it is taken here after the callback.
void PartMaker_Complete(TPartMaker *ptPM, TPMTarget *ptTarget, uint32_t dwData1, uint32_t dwData2, SCODE scResult)
{
    TSMONotifyInfo tInfo;
    tInfo.ptToken = ptTarget->ptToken;
    tInfo.pvContext = ptTarget->pvContext;
    tInfo.dwData1 = dwData1;
    tInfo.dwData2 = dwData2;
    tInfo.scResult = scResult;
    // The target stays current during its callback, so that a remover on
    // another thread returns only after the callback has run.
    ptTarget->pfNotify(&tInfo);
    Scheduler_Lock(ptPM->ptScheduler);
    PartMaker_EndCurrent(ptPM, ptTarget);
    PartMaker_FreeTarget(ptPM, ptTarget);
    Scheduler_Unlock(ptPM->ptScheduler);
}

void PartMaker_PutBack(TPartMaker *ptPM, TPMTarget *ptTarget, TListHolder *ptList, int bAtHead)
{
    Scheduler_Lock(ptPM->ptScheduler);
    // The flag is read and the target relisted under one hold of the lock, so a removal finds the
    // target either as current or in the list, never in between.
    uint32_t dwRemoved = ptPM->ptCurrent == ptTarget ? ptPM->dwCurrentRemoved : 0;
    if (dwRemoved == 0) {
        if (bAtHead)
            LinkList_AddHead(ptList, &ptTarget->tNode);
        else
            LinkList_AddTail(ptList, &ptTarget->tNode);
        PartMaker_EndCurrent(ptPM, ptTarget);
        Scheduler_Unlock(ptPM->ptScheduler);
        return;
    }
    Scheduler_Unlock(ptPM->ptScheduler);
    if ((dwRemoved & SCHED_REMOVE_SILENT) == 0) {
        PartMaker_Complete(ptPM, ptTarget, 0, 0, SCHED_E_REMOVED);
        return;
    }
    // A silent removal skips the callback, but current must still be let go, or a remover waiting
    // on another thread would never return.
    Scheduler_Lock(ptPM->ptScheduler);
    PartMaker_EndCurrent(ptPM, ptTarget);
    PartMaker_FreeTarget(ptPM, ptTarget);
    Scheduler_Unlock(ptPM->ptScheduler);
}

void PartMaker_ShutDownList(TPartMaker *ptPM, TListHolder *ptList)
{
    // Takes one target per pass so that each callback runs outside the lock. The flag goes up
    // before the first target is taken, which keeps PartMaker_AddToken from refilling the list.
    for (;;) {
        TListNode *ptNode = nullptr;
        Scheduler_Lock(ptPM->ptScheduler);
        ptPM->bShutDown = 1;
        LinkList_RemoveHead(ptList, &ptNode);
        Scheduler_Unlock(ptPM->ptScheduler);
        if (ptNode == nullptr)
            break;
        PartMaker_Complete(ptPM, PartMaker_FromNode(ptNode), 0, 0, SCHED_E_SHUTDOWN);
    }
}

int PartMaker_MatchKey(const TPMTarget *ptTarget, uint32_t dwFlags, const void *pvKey)
{
    const TStateToken *ptToken = ptTarget->ptToken;
    // Keys are compared as pointers; what they point to is not looked at.
    return ((dwFlags & SCHED_REMOVE_BY_KEY2) ? ptToken->pvKey2 : ptToken->pvKey) == pvKey;
}

void PartMaker_TakeMatches(TListHolder *ptList, uint32_t dwFlags, const void *pvKey, PFPartMakerMatch pfMatch,
                           TListHolder *ptRemoved)
{
    TListNode *ptNode = ptList->tHead.ptNext;
    while (ptNode != &ptList->tHead) {
        // The next node is read first, because moving the node to ptRemoved rewrites its links.
        // The walk ends on coming back to the list's own head, and matches keep their order.
        TListNode *ptNext = ptNode->ptNext;
        if (pfMatch(PartMaker_FromNode(ptNode), dwFlags, pvKey)) {
            LinkList_Remove(ptList, ptNode);
            LinkList_AddTail(ptRemoved, ptNode);
        }
        ptNode = ptNext;
    }
}

SCODE PartMaker_RemoveMatching(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey, PFPartMakerRemoveHook pfRmToken,
                               PFPartMakerMatch pfMatch)
{
    SDK_ASSERT(pfRmToken);
    if (ptPM == nullptr)
        return ERR_INVALID_ARG;

    TListHolder tRemoved;
    LinkList_Initial(&tRemoved);
    int bWait = 0;
    uint32_t dwSeq = 0;
    Scheduler_Lock(ptPM->ptScheduler);
    SCODE sc = pfRmToken(ptPM, dwFlags, pvKey, pfMatch, &tRemoved);
    if (ptPM->ptCurrent != nullptr && pfMatch(ptPM->ptCurrent, dwFlags, pvKey)) {
        // PARTMAKER_CURRENT_REMOVED keeps the value non-zero for a removal that is not silent, so
        // PartMaker_PutBack can tell it from no removal.
        ptPM->dwCurrentRemoved = PARTMAKER_CURRENT_REMOVED | (dwFlags & SCHED_REMOVE_SILENT);
        // Noted under the lock, while the target is still current. With 7 noted here, letting go
        // of it makes the counter 8 and ends the wait below, even if another target has become
        // current by then.
        dwSeq = ptPM->dwCurrentSeq.load();
        // The scheduler thread must not wait: it would be waiting for itself to let go of the
        // target.
        bWait = !Scheduler_IsSchedulerThread(ptPM->ptScheduler);
    }
    for (;;) {
        TListNode *ptNode = nullptr;
        LinkList_RemoveHead(&tRemoved, &ptNode);
        if (ptNode == nullptr)
            break;
        TPMTarget *ptTarget = PartMaker_FromNode(ptNode);
        if ((dwFlags & SCHED_REMOVE_SILENT) == 0) {
            TSMONotifyInfo tInfo = {ptTarget->ptToken, ptTarget->pvContext, 0, 0, SCHED_E_REMOVED};
            ptTarget->pfNotify(&tInfo);
        }
        PartMaker_FreeTarget(ptPM, ptTarget);
    }
    Scheduler_Unlock(ptPM->ptScheduler);
    // The scheduler thread ends that target itself; we only wait for it.
    while (bWait && ptPM->dwCurrentSeq.load() == dwSeq)
        OSClock_SleepMs(1);
    return sc;
}

SCODE PartMaker_RemoveToken(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey, PFPartMakerRemoveHook pfRmToken)
{
    return PartMaker_RemoveMatching(ptPM, dwFlags, pvKey, pfRmToken, PartMaker_MatchKey);
}
