// Socket-operation part maker: reads, writes and connect waits on
// non-blocking sockets, served when a zero-time-out poll() reports them
// ready. poll() has no descriptor limit; each direction still polls at most
// SOCKETPM_BATCH targets per pass, so a crowd of targets is served in turns.
#include <cstdlib>
#include <cstring>

#include "PartMakerPriv.h"
#include "oslayer/OSFault.h"
#include "oslayer/SocketOper.h"

// Carries reads, writes and connect waits from queueing to completion by moving targets through
// three lists per direction: pending, in-pass while a pass serves them, and deferred when they are
// still unfinished. A pass collects a batch per direction under the scheduler lock, polls both
// batches in one call, then serves reads before writes with the lock released around socket calls
// and completions. Deferred targets return to pending once a pass has emptied pending. Between
// passes the waiting descriptors are registered with the scheduler, and the sleep is bounded by
// the nearest idle time-out. Removal has to search the lists of all three stages.
static SCODE SocketOperPartMaker_Run(TPartMaker *ptPM, uint32_t dwFlags);

// Adds the list's descriptors and lowers *pdwNearestMs to the time left
// before the first of its tokens could be idle.
static void SocketOperPartMaker_AddWaitList(TListHolder *ptList, short sEvents, TSchedulerWait *ptWait, uint32_t dwNow,
                                            uint32_t *pdwNearestMs)
{
    for (TListNode *ptNode = ptList->tHead.ptNext; ptNode != &ptList->tHead; ptNode = ptNode->ptNext) {
        TSocketTarget *ptSock = (TSocketTarget *)PartMaker_FromNode(ptNode);
        SchedulerWait_Add(ptWait, ptSock->sock, sEvents);
        const TStateToken *ptToken = ptSock->tHead.ptToken;
        // Unsigned subtraction keeps the age right when the tick wraps: a stamp of 0xFFFFFFF0 and
        // a tick of 0x10 give 0x20, or 32 ms.
        uint32_t dwAge = dwNow - ptToken->dwTimeStamp;
        // With a time-out of 5000 and a stamp of 1000, tick 4000 leaves 2000 and tick 6000 leaves
        // 0. A stamp of 1005 against tick 1000 gives an age above 0x80000000, which counts as
        // fresh and leaves the full 5000.
        uint32_t dwLeft = dwAge >= 0x80000000u              ? ptToken->dwIdleTimeout  // stamped after the tick was read
                          : dwAge >= ptToken->dwIdleTimeout ? 0
                                                            : ptToken->dwIdleTimeout - dwAge;
        if (dwLeft < *pdwNearestMs)
            *pdwNearestMs = dwLeft;
    }
}

static void SocketOperPartMaker_PrepareWait(TPartMaker *ptPM, TSchedulerWait *ptWait)
{
    TSocketOperPartMaker *ptSRPM = (TSocketOperPartMaker *)ptPM;
    uint32_t dwNow = Scheduler_GetTickMs();
    // This start value means "no limit". It survives when the lists are empty, or when the tokens'
    // own time-outs are 0xFFFFFFFF, and the sleep is then left unbounded here.
    uint32_t dwNearest = 0xFFFFFFFFu;
    SocketOperPartMaker_AddWaitList(&ptPM->tPending, POLLIN, ptWait, dwNow, &dwNearest);
    // Deferred targets are still waiting after a pass that did not empty pending, so they must be
    // able to wake the scheduler too.
    SocketOperPartMaker_AddWaitList(&ptPM->tDeferred, POLLIN, ptWait, dwNow, &dwNearest);
    SocketOperPartMaker_AddWaitList(&ptSRPM->tWritePending, POLLOUT, ptWait, dwNow, &dwNearest);
    SocketOperPartMaker_AddWaitList(&ptSRPM->tWriteDeferred, POLLOUT, ptWait, dwNow, &dwNearest);
    // Waiting steps need an idle check only once the first of them can be
    // idle: sleep until then (a flagged pass follows any sleep that long),
    // not on the idle-check cadence.
    if (dwNearest != 0xFFFFFFFFu) {
        uint32_t dwMin = SCHEDULER_FLAGGED_PASS_US / 1000u + 1;
        // The extra millisecond matters because StateToken_IsIdle needs an age strictly above the
        // time-out; waking exactly on it would find nothing idle. The upper cap keeps the value
        // positive after the cast to int.
        uint32_t dwMs = dwNearest < dwMin ? dwMin : (dwNearest > 0x7FFFFFFEu ? 0x7FFFFFFEu : dwNearest + 1);
        SchedulerWait_Limit(ptWait, (int)dwMs);
    }
}

static void SocketOperPartMaker_Fill(TPartMaker *ptPM)
{
    TSocketOperPartMaker *ptSRPM = (TSocketOperPartMaker *)ptPM;
    // Clears the whole derived structure, so ptPM must point to storage for a TSocketOperPartMaker
    // and not just its head. It also wipes the list holders, which is why they are initialised
    // only afterwards.
    std::memset((void *)ptSRPM, 0, sizeof(*ptSRPM));
    ptPM->pfDestroy = PartMaker_Destroy;
    ptPM->pfRun = SocketOperPartMaker_Run;
    ptPM->pfPrepareWait = SocketOperPartMaker_PrepareWait;
}

// Here *pptPM is an input: it already points to the caller's storage, which is filled in and not
// allocated. The size handed back is that of one target, not of the part maker.
SCODE SocketOperPartMaker_AllocInPlace(TPartMaker **pptPM, uint32_t *pdwSize)
{
    SDK_ASSERT(pptPM);
    SDK_ASSERT(*pptPM);
    SDK_ASSERT(pdwSize);
    SocketOperPartMaker_Fill(*pptPM);
    *pdwSize = sizeof(TSocketTarget);
    return S_OK;
}

// On allocation failure both outputs stay untouched. The address of tHead is later cast back to
// the full structure, so tHead has to stay its first member.
static SCODE SocketOperPartMaker_AllocHeap(TPartMaker **pptPM, uint32_t *pdwSize)
{
    SDK_ASSERT(pptPM);
    SDK_ASSERT(pdwSize);
    TSocketOperPartMaker *ptSRPM = (TSocketOperPartMaker *)OSMem_AllocZeroed(sizeof(TSocketOperPartMaker));
    if (ptSRPM == nullptr)
        return ERR_OUT_OF_MEMORY;
    SocketOperPartMaker_Fill(&ptSRPM->tHead);
    *pptPM = &ptSRPM->tHead;
    *pdwSize = sizeof(TSocketTarget);
    return S_OK;
}

static SCODE SocketOperPartMaker_FreeHeap(void **ppvPM)
{
    SDK_ASSERT(ppvPM);
    SDK_ASSERT(*ppvPM);
    std::free(*ppvPM);
    *ppvPM = nullptr;
    return S_OK;
}

SCODE SocketOperPartMaker_Initial(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler,
                                  PFPartMakerAllocHook pfAllocFun, PFPartMakerFreeHook pfFreeFun)
{
    SCODE sc = PartMaker_Initial(pptPM, ptPool, ptScheduler, pfAllocFun, pfFreeFun);
    if (sc == S_OK) {
        // The extra lists can be set up only now, because the alloc hook that provides and clears
        // the memory runs inside PartMaker_Initial. After a failure *pptPM is not touched.
        TSocketOperPartMaker *ptSRPM = (TSocketOperPartMaker *)*pptPM;
        LinkList_Initial(&ptSRPM->tReadInPass);
        LinkList_Initial(&ptSRPM->tWritePending);
        LinkList_Initial(&ptSRPM->tWriteDeferred);
        LinkList_Initial(&ptSRPM->tWriteInPass);
    }
    return sc;
}

SCODE SocketOperPartMaker_Create(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler)
{
    if (pptPM == nullptr)
        return ERR_INVALID_ARG;
    *pptPM = nullptr;
    return SocketOperPartMaker_Initial(pptPM, ptPool, ptScheduler, SocketOperPartMaker_AllocHeap,
                                       SocketOperPartMaker_FreeHeap);
}

// Carries the arguments of SocketOperPartMaker_AddToken through the hook's untyped pointer. It
// lives on that caller's stack, so the hook copies the fields and must not keep the pointer.
typedef struct {
    int sock;
    uint32_t dwLength;
    uint8_t *pbyBuffer;
    uint32_t dwMode;
    uint32_t dwDirection;
} TSocketAdd;

static SCODE SocketOperPartMaker_AddHook(TPartMaker *ptPM, TPMTarget *ptTarget, void *pvUserData)
{
    const TSocketAdd *ptAdd = (const TSocketAdd *)pvUserData;
    TSocketTarget *ptSock = (TSocketTarget *)ptTarget;
    ptSock->sock = ptAdd->sock;
    ptSock->dwLength = ptAdd->dwLength;
    ptSock->pbyBuffer = ptAdd->pbyBuffer;
    ptSock->dwMode = ptAdd->dwMode;
    TSocketOperPartMaker *ptSRPM = (TSocketOperPartMaker *)ptPM;
    // The direction is not stored in the target; the list it joins decides the poll event and
    // whether it sends or receives. A direction other than SOCKETPM_DIR_READ is treated as a
    // write.
    if (ptAdd->dwDirection == SOCKETPM_DIR_READ)
        return LinkList_AddTail(&ptPM->tPending, &ptTarget->tNode);
    return LinkList_AddTail(&ptSRPM->tWritePending, &ptTarget->tNode);
}

SCODE SocketOperPartMaker_AddToken(TPartMaker *ptSRPM, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                                   int sock, uint32_t dwLength, uint8_t *pbyBuffer, uint32_t dwMode,
                                   uint32_t dwDirection)
{
    SDK_ASSERT(ptSRPM);
    // poll() ignores entries with a negative descriptor, so such a target could never become
    // ready.
    if (sock < 0)
        return ERR_INVALID_ARG;
    TSocketAdd tAdd = {sock, dwLength, pbyBuffer, dwMode, dwDirection};
    // A connect wait moves no bytes and may pass a null buffer. So may a zero-length request,
    // which completes with 0 bytes as soon as poll() reports the socket, without reading from it.
    int bNeedsData = !(dwDirection != SOCKETPM_DIR_READ && dwMode == SOCKETPM_MODE_WAIT_WRITABLE);
    SDK_ASSERT(!bNeedsData || dwLength == 0 || pbyBuffer != nullptr);
    return PartMaker_AddToken(ptSRPM, ptToken, pfNotify, pvContext, SocketOperPartMaker_AddHook, &tAdd);
}

// Searches both directions at each stage, including the in-pass lists, so a target collected by a
// running pass can still be removed before its turn. The one being served is in none of these
// lists; it was handed to PartMaker_BeginCurrent.
static SCODE SocketOperPartMaker_RemoveHook(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey,
                                            PFPartMakerMatch pfMatch, TListHolder *ptRemoved)
{
    TSocketOperPartMaker *ptSRPM = (TSocketOperPartMaker *)ptPM;
    PartMaker_TakeMatches(&ptPM->tPending, dwFlags, pvKey, pfMatch, ptRemoved);
    PartMaker_TakeMatches(&ptSRPM->tWritePending, dwFlags, pvKey, pfMatch, ptRemoved);
    PartMaker_TakeMatches(&ptPM->tDeferred, dwFlags, pvKey, pfMatch, ptRemoved);
    PartMaker_TakeMatches(&ptSRPM->tWriteDeferred, dwFlags, pvKey, pfMatch, ptRemoved);
    PartMaker_TakeMatches(&ptSRPM->tReadInPass, dwFlags, pvKey, pfMatch, ptRemoved);
    PartMaker_TakeMatches(&ptSRPM->tWriteInPass, dwFlags, pvKey, pfMatch, ptRemoved);
    return S_OK;
}

SCODE SocketOperPartMaker_RemoveToken(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey)
{
    return PartMaker_RemoveToken(ptPM, dwFlags, pvKey, SocketOperPartMaker_RemoveHook);
}

static int SocketOperPartMaker_MatchSocket(const TPMTarget *ptTarget, uint32_t dwFlags, const void *pvKey)
{
    (void)dwFlags;
    return ((const TSocketTarget *)ptTarget)->sock == *(const int *)pvKey;
}

// Matches on the descriptor alone, so reads and writes on that socket go together; flags other
// than SCHED_REMOVE_SILENT are masked out. Targets left waiting after the descriptor is closed
// would poll whatever next receives the same number.
SCODE SocketOperPartMaker_RemoveSocket(TPartMaker *ptPM, uint32_t dwFlags, int sock)
{
    return PartMaker_RemoveMatching(ptPM, dwFlags & SCHED_REMOVE_SILENT, &sock, SocketOperPartMaker_RemoveHook,
                                    SocketOperPartMaker_MatchSocket);
}

int SocketOperPartMaker_IsBusy(TPartMaker *ptPM)
{
    if (ptPM == nullptr)
        return 0;
    TSocketOperPartMaker *ptSRPM = (TSocketOperPartMaker *)ptPM;
    Scheduler_Lock(ptPM->ptScheduler);
    int bBusy = ptSRPM->tReadInPass.iCount > 0 || ptSRPM->tWriteInPass.iCount > 0;
    Scheduler_Unlock(ptPM->ptScheduler);
    return bBusy;
}

// Moves up to one batch from the pending list into the in-pass list and the
// poll set. Returns 1 when the pending list was emptied.
static int SocketOperPartMaker_Collect(TSocketOperPartMaker *ptSRPM, TListHolder *ptPending, TListHolder *ptInPass,
                                       short sEvents, uint32_t *pdwFds)
{
    // The caller holds the scheduler lock. *pdwFds runs on from the read call to the write call,
    // so atPoll needs room for two batches.
    for (uint32_t dwTaken = 0; dwTaken < SOCKETPM_BATCH; dwTaken++) {
        TListNode *ptNode = nullptr;
        if (LinkList_RemoveHead(ptPending, &ptNode) != S_OK)
            return 1;
        TSocketTarget *ptSock = (TSocketTarget *)PartMaker_FromNode(ptNode);
        LinkList_AddTail(ptInPass, ptNode);
        // The index ties the target to its poll entry. Position in the in-pass list would not do,
        // since a removal during the pass shortens that list but not atPoll.
        ptSock->dwPollIndex = *pdwFds;
        ptSRPM->atPoll[*pdwFds].fd = ptSock->sock;
        ptSRPM->atPoll[*pdwFds].events = sEvents;
        ptSRPM->atPoll[*pdwFds].revents = 0;
        (*pdwFds)++;
    }
    // The loop can stop at the batch limit and still have emptied the list, when exactly
    // SOCKETPM_BATCH targets were pending.
    return ptPending->iCount == 0;
}

// One transfer attempt on a ready target. 1 with *psc and the data words when
// the target is finished, 0 when it stays pending.
static int SocketOperPartMaker_Step(TSocketTarget *ptSock, int bWrite, uint32_t *pdwData1, uint32_t *pdwData2,
                                    SCODE *psc)
{
    uint32_t dwLastError = 0;
    // Writability says only that the connect attempt has ended, not that it succeeded. The result
    // is therefore asked for, and the target finishes either way, with the system error as first
    // data word on failure.
    if (bWrite && ptSock->dwMode == SOCKETPM_MODE_WAIT_WRITABLE) {
        SCODE sc = SocketOper_GetConnectResult(ptSock->sock, &dwLastError);
        if (sc == S_OK)
            StateToken_UpdateTime(ptSock->tHead.ptToken);
        *pdwData1 = sc == S_OK ? 0 : dwLastError;
        *pdwData2 = 0;
        *psc = sc;
        return 1;
    }
    // Resumes where the last attempt stopped: with a length of 1000 and 400 already moved, it asks
    // for 600 at offset 400.
    uint32_t dwWanted = ptSock->dwLength - ptSock->dwMoved;
    uint32_t dwDone = 0;
    SCODE sc = S_OK;
    if (dwWanted > 0) {
        if (bWrite)
            sc = SocketOper_Send(ptSock->sock, ptSock->pbyBuffer + ptSock->dwMoved, dwWanted, &dwDone, &dwLastError);
        else
            sc = SocketOper_Recv(ptSock->sock, ptSock->pbyBuffer + ptSock->dwMoved, dwWanted, &dwDone, &dwLastError);
    }
    // A code other than S_OK ends the target, so an attempt that moved nothing but may be repeated
    // has to arrive as S_OK with dwDone 0. The second data word tells the owner how much was moved
    // before the failure.
    if (sc != S_OK) {
        *pdwData1 = dwLastError;
        *pdwData2 = ptSock->dwMoved;
        *psc = sc;
        return 1;
    }
    // The stamp is renewed only on progress, so the idle time-out measures time without bytes and
    // not the length of the whole transfer.
    if (dwDone > 0) {
        StateToken_UpdateTime(ptSock->tHead.ptToken);
        ptSock->dwMoved += dwDone;
    }
    // If 300 of 1000 bytes arrive, a SOCKETPM_MODE_PARTIAL read finishes with 300, while other
    // reads stay pending for the remaining 700. Writes ignore that mode and continue to the full
    // length.
    if (ptSock->dwMoved >= ptSock->dwLength || (!bWrite && ptSock->dwMode == SOCKETPM_MODE_PARTIAL && dwDone > 0)) {
        *pdwData1 = ptSock->dwMoved;
        *pdwData2 = 0;
        *psc = S_OK;
        return 1;
    }
    return 0;
}

static void SocketOperPartMaker_Serve(TSocketOperPartMaker *ptSRPM, TListHolder *ptInPass, TListHolder *ptDeferred,
                                      int bWrite, int bReadyAny, uint32_t dwFlags, uint32_t dwNow)
{
    TPartMaker *ptPM = &ptSRPM->tHead;
    for (;;) {
        TListNode *ptNode = nullptr;
        Scheduler_Lock(ptPM->ptScheduler);
        // Takes the head afresh each round instead of keeping a next pointer, because a removal
        // may unlink other nodes while the lock is released. Unlinking and PartMaker_BeginCurrent
        // share one lock hold, so no other thread sees the target as belonging nowhere.
        LinkList_RemoveHead(ptInPass, &ptNode);
        if (ptNode == nullptr) {
            Scheduler_Unlock(ptPM->ptScheduler);
            return;
        }
        TSocketTarget *ptSock = (TSocketTarget *)PartMaker_FromNode(ptNode);
        PartMaker_BeginCurrent(ptPM, &ptSock->tHead);
        Scheduler_Unlock(ptPM->ptScheduler);

        // Any returned event counts, including POLLERR and POLLHUP, which poll() reports unasked;
        // the socket call then brings out the actual error. When poll() failed or found nothing,
        // the entries are not consulted.
        int bReady = bReadyAny && ptSRPM->atPoll[ptSock->dwPollIndex].revents != 0;
        uint32_t dwData1 = 0, dwData2 = 0;
        SCODE sc = S_OK;
        if (bReady && SocketOperPartMaker_Step(ptSock, bWrite, &dwData1, &dwData2, &sc)) {
            PartMaker_Complete(ptPM, &ptSock->tHead, dwData1, dwData2, sc);
            continue;
        }
        TStateToken *ptToken = ptSock->tHead.ptToken;
        // A ready target is not tested for idleness, even if its attempt moved nothing. On a
        // time-out the data words are the last time stamp and the bytes moved so far.
        if (!bReady && (dwFlags & PARTMAKER_RUN_CHECK_IDLE) && StateToken_IsIdle(ptToken, dwNow))
            PartMaker_Complete(ptPM, &ptSock->tHead, ptToken->dwTimeStamp, ptSock->dwMoved, SCHED_E_IDLE_TIMEOUT);
        else
            PartMaker_PutBack(ptPM, &ptSock->tHead, ptDeferred, 0);
    }
}

static SCODE SocketOperPartMaker_Run(TPartMaker *ptPM, uint32_t dwFlags)
{
    TSocketOperPartMaker *ptSRPM = (TSocketOperPartMaker *)ptPM;
    // The in-pass lists need no shutdown, since serving drains them before a pass returns.
    if (dwFlags & PARTMAKER_RUN_SHUTDOWN) {
        PartMaker_ShutDownList(ptPM, &ptPM->tPending);
        PartMaker_ShutDownList(ptPM, &ptSRPM->tWritePending);
        PartMaker_ShutDownList(ptPM, &ptPM->tDeferred);
        PartMaker_ShutDownList(ptPM, &ptSRPM->tWriteDeferred);
        return S_OK;
    }
    uint32_t dwFds = 0;
    Scheduler_Lock(ptPM->ptScheduler);
    int bReadsAll = SocketOperPartMaker_Collect(ptSRPM, &ptPM->tPending, &ptSRPM->tReadInPass, POLLIN, &dwFds);
    int bWritesAll =
        SocketOperPartMaker_Collect(ptSRPM, &ptSRPM->tWritePending, &ptSRPM->tWriteInPass, POLLOUT, &dwFds);
    Scheduler_Unlock(ptPM->ptScheduler);
    // Pending may be empty while deferred is not, for instance when the targets left over from the
    // last batch were removed in between. Moving the deferred ones back lets the next pass poll
    // them; otherwise they would be stranded.
    if (dwFds == 0) {
        Scheduler_Lock(ptPM->ptScheduler);
        LinkList_MoveAll(&ptPM->tPending, &ptPM->tDeferred);
        LinkList_MoveAll(&ptSRPM->tWritePending, &ptSRPM->tWriteDeferred);
        Scheduler_Unlock(ptPM->ptScheduler);
        return S_OK;
    }

    int iReady = poll(ptSRPM->atPoll, dwFds, 0);
    uint32_t dwNow = Scheduler_GetTickMs();
    SocketOperPartMaker_Serve(ptSRPM, &ptSRPM->tReadInPass, &ptPM->tDeferred, 0, iReady > 0, dwFlags, dwNow);
    SocketOperPartMaker_Serve(ptSRPM, &ptSRPM->tWriteInPass, &ptSRPM->tWriteDeferred, 1, iReady > 0, dwFlags, dwNow);

    Scheduler_Lock(ptPM->ptScheduler);
    // Suppose the batch were 2 and A to E were waiting: passes take A B, then C D, then E. Only
    // the third empties pending and brings the unfinished ones back, so A is not polled again
    // before E has had its turn.
    if (bReadsAll)
        LinkList_MoveAll(&ptPM->tPending, &ptPM->tDeferred);
    if (bWritesAll)
        LinkList_MoveAll(&ptSRPM->tWritePending, &ptSRPM->tWriteDeferred);
    Scheduler_Unlock(ptPM->ptScheduler);
    return S_OK;
}
