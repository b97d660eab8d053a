// The scheduler agent: one scheduler with its own thread and three embedded
// part makers, run in the order socket, timer, general. Removals from other
// threads are handed to the scheduler thread through a zero-delay timer, so
// that no removed step is ever called back after the remove call returned.
#include <cstdlib>
#include <cstring>

#include "PartMakerPriv.h"
#include "SchedulerAgentPriv.h"
#include "oslayer/OSFault.h"
#include "oslayer/OSThread.h"

// Steps of SchedulerAgent_Initial, undone in reverse.
enum {
    // The values must rise in the order of the steps, because SchedulerAgent_Undo compares with >=
    // to tell what has been reached.
    AGENT_MADE_SCHEDULER = 1,
    AGENT_MADE_SOCKET,
    AGENT_ADDED_SOCKET,
    AGENT_MADE_TIMER,
    AGENT_ADDED_TIMER,
    AGENT_MADE_GENERAL,
    AGENT_ADDED_GENERAL,
};

#define AGENT_CLEAN_TIMER 1u
#define AGENT_CLEAN_GENERAL 2u
#define AGENT_CLEAN_SOCKET 4u
#define AGENT_CLEAN_ALL 15u
// Lies outside AGENT_CLEAN_ALL, so a removal by key across all part makers can never be taken for
// one by descriptor.
#define AGENT_CLEAN_BY_SOCKET 0x100u

// The part makers are embedded in the agent record, so there is nothing to free one by one; their
// memory goes with the agent's block.
static SCODE SchedulerAgent_FreeInPlace(void **ppvMem)
{
    SDK_ASSERT(ppvMem);
    return S_OK;
}

// Takes back exactly what dwMadeSteps records. If adding the timer part maker fails, the value is
// 4: the socket part maker is removed from the list, then the timer and socket part makers are
// released, then the scheduler. The timer's own removal needs 5 and is skipped.
static void SchedulerAgent_Undo(TSchedulerAgent *ptAgent)
{
    TScheduler *ptSche = &ptAgent->tScheduler;
    uint32_t dwMade = ptAgent->dwMadeSteps;
    if (dwMade >= AGENT_ADDED_SOCKET)
        Scheduler_RemovePartMaker(ptSche, &ptAgent->tSocketPM.tHead);
    if (dwMade >= AGENT_ADDED_GENERAL)
        Scheduler_RemovePartMaker(ptSche, &ptAgent->tGeneralPM);
    // The timer part maker leaves the list last, so timers can still run while the socket and
    // general ones shut down.
    if (dwMade >= AGENT_ADDED_TIMER)
        Scheduler_RemovePartMaker(ptSche, &ptAgent->tTimerPM);
    if (dwMade >= AGENT_MADE_GENERAL)
        PartMaker_Release(&ptAgent->tGeneralPM);
    if (dwMade >= AGENT_MADE_TIMER)
        PartMaker_Release(&ptAgent->tTimerPM);
    if (dwMade >= AGENT_MADE_SOCKET)
        PartMaker_Release(&ptAgent->tSocketPM.tHead);
    // Last, because the part makers were built on this scheduler and its pool.
    if (dwMade >= AGENT_MADE_SCHEDULER)
        Scheduler_Release(ptSche);
    ptAgent->dwMadeSteps = 0;
}

// Builds the agent in one heap block, the record followed by the name servers, and writes the
// handle only when every step has succeeded. On failure the finished steps are undone, the block
// is freed and the handle stays null.
SCODE SchedulerAgent_Initial(TSchedulerAgent **phScheAgent, int bOwnThread)
{
    if (phScheAgent == nullptr)
        return ERR_INVALID_ARG;
    *phScheAgent = nullptr;
    OSThread_InitModule();

    TNameServerInfo *ptLoaded = nullptr;
    uint32_t dwCount = 0;
    // A failed load is not an error for the agent: it is made with a name server count of 0.
    if (ResolvConf_Load(&ptLoaded, &dwCount) != S_OK) {
        ptLoaded = nullptr;
        dwCount = 0;
    }
    size_t sizBlock = sizeof(TSchedulerAgent) + (size_t)dwCount * sizeof(TNameServerInfo);
    TSchedulerAgent *ptAgent = (TSchedulerAgent *)OSMem_AllocZeroed(sizBlock);
    if (ptAgent == nullptr) {
        ResolvConf_Free(ptLoaded);
        return ERR_OUT_OF_MEMORY;
    }
    // One record past ptAgent is the first byte after it, where the extra space of sizBlock
    // begins. With a count of 0 there is nothing to read there.
    ptAgent->ptNameServers = (TNameServerInfo *)(ptAgent + 1);
    ptAgent->dwNameServerCount = dwCount;
    if (dwCount > 0)
        std::memcpy(ptAgent->ptNameServers, ptLoaded, dwCount * sizeof(TNameServerInfo));
    ResolvConf_Free(ptLoaded);

    TScheduler *ptSche = &ptAgent->tScheduler;
    // With bOwnThread set, the thread is already making passes over an empty list while the part
    // makers below are set up; each one joins between passes through Scheduler_AddPartMaker.
    SCODE sc = Scheduler_Initial(ptSche, bOwnThread);
    if (sc == S_OK) {
        ptAgent->dwMadeSteps = AGENT_MADE_SCHEDULER;
        // Points at the embedded part maker, so that the in-place allocator has its storage and no
        // second block is needed.
        TPartMaker *ptPM = &ptAgent->tSocketPM.tHead;
        sc = SocketOperPartMaker_Initial(&ptPM, ptSche->ptPool, ptSche, SocketOperPartMaker_AllocInPlace,
                                         SchedulerAgent_FreeInPlace);
    }
    if (sc == S_OK) {
        ptAgent->dwMadeSteps = AGENT_MADE_SOCKET;
        sc = Scheduler_AddPartMaker(ptSche, &ptAgent->tSocketPM.tHead);
    }
    if (sc == S_OK) {
        ptAgent->dwMadeSteps = AGENT_ADDED_SOCKET;
        TPartMaker *ptPM = &ptAgent->tTimerPM;
        sc = PartMaker_Initial(&ptPM, ptSche->ptPool, ptSche, TimerPartMaker_AllocInPlace, SchedulerAgent_FreeInPlace);
    }
    if (sc == S_OK) {
        ptAgent->dwMadeSteps = AGENT_MADE_TIMER;
        sc = Scheduler_AddPartMaker(ptSche, &ptAgent->tTimerPM);
    }
    if (sc == S_OK) {
        ptAgent->dwMadeSteps = AGENT_ADDED_TIMER;
        TPartMaker *ptPM = &ptAgent->tGeneralPM;
        sc =
            PartMaker_Initial(&ptPM, ptSche->ptPool, ptSche, GeneralPartMaker_AllocInPlace, SchedulerAgent_FreeInPlace);
    }
    if (sc == S_OK) {
        ptAgent->dwMadeSteps = AGENT_MADE_GENERAL;
        sc = Scheduler_AddPartMaker(ptSche, &ptAgent->tGeneralPM);
    }
    if (sc == S_OK) {
        ptAgent->dwMadeSteps = AGENT_ADDED_GENERAL;
        *phScheAgent = ptAgent;
        return S_OK;
    }
    SchedulerAgent_Undo(ptAgent);
    std::free(ptAgent);
    return sc;
}

SCODE SchedulerAgent_Release(TSchedulerAgent **phScheAgent)
{
    if (phScheAgent == nullptr || *phScheAgent == nullptr)
        return ERR_INVALID_ARG;
    TSchedulerAgent *ptAgent = *phScheAgent;
    // Must be refused before SchedulerAgent_Undo: that ignores the result of Scheduler_Release, so
    // the block would be freed under the thread still running in it.
    if (ptAgent->tScheduler.bOwnThread && Scheduler_IsSchedulerThread(&ptAgent->tScheduler))
        return SCHED_E_ON_SCHEDULER;  // a callback cannot wait for its own thread to end
    SchedulerAgent_Undo(ptAgent);
    std::free(ptAgent);
    *phScheAgent = nullptr;
    return S_OK;
}

SCODE SchedulerAgent_AddSocketToken(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                    void *pvContext, int sock, uint32_t dwLength, uint8_t *pbyBuffer, uint32_t dwMode,
                                    uint32_t dwDirection)
{
    if (hScheAgent == nullptr)
        return ERR_INVALID_ARG;
    return SocketOperPartMaker_AddToken(&hScheAgent->tSocketPM.tHead, ptToken, pfNotify, pvContext, sock, dwLength,
                                        pbyBuffer, dwMode, dwDirection);
}

SCODE SchedulerAgent_AddTimerToken(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                   void *pvContext, uint32_t dwDelayMs)
{
    if (hScheAgent == nullptr)
        return ERR_INVALID_ARG;
    return TimerPartMaker_AddToken(&hScheAgent->tTimerPM, ptToken, pfNotify, pvContext, dwDelayMs);
}

SCODE SchedulerAgent_AddGeneralToken(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                     void *pvContext, PFHandleState pfHandleState, void *pvParam1, void *pvParam2)
{
    if (hScheAgent == nullptr)
        return ERR_INVALID_ARG;
    return GeneralPartMaker_AddToken(&hScheAgent->tGeneralPM, ptToken, pfNotify, pvContext, pfHandleState, pvParam1,
                                     pvParam2, hScheAgent);
}

// Runs a removal on the part makers named by dwMask, in the order timer,
// socket, general.
static SCODE SchedulerAgent_RemoveNow(TSchedulerAgent *ptAgent, uint32_t dwFlags, void *pvKey, int sock,
                                      uint32_t dwMask)
{
    // Removal by descriptor stands alone: pvKey and the other mask bits are ignored.
    if (dwMask & AGENT_CLEAN_BY_SOCKET)
        return SocketOperPartMaker_RemoveSocket(&ptAgent->tSocketPM.tHead, dwFlags, sock);
    SCODE sc = S_OK;
    if (dwMask & AGENT_CLEAN_TIMER)
        sc = TimerPartMaker_RemoveToken(&ptAgent->tTimerPM, dwFlags, pvKey);
    // The first result other than S_OK ends the chain, so later part makers may keep their steps
    // for this key.
    if (sc == S_OK && (dwMask & AGENT_CLEAN_SOCKET))
        sc = SocketOperPartMaker_RemoveToken(&ptAgent->tSocketPM.tHead, dwFlags, pvKey);
    if (sc == S_OK && (dwMask & AGENT_CLEAN_GENERAL))
        sc = GeneralPartMaker_RemoveToken(&ptAgent->tGeneralPM, dwFlags, pvKey);
    return sc;
}

// Lives on the stack of the thread that asks for the removal, which stays in SchedulerAgent_Remove
// until hDone is set.
typedef struct {
    TStateToken tToken;  // first: the request is its own token
    TSchedulerAgent *ptAgent;
    TOSEvent hDone;
    uint32_t dwFlags;
    void *pvKey;
    int sock;
    uint32_t dwMask;
    SCODE scResult;
} TAgentRemoveRequest;

static int SchedulerAgent_RemoveOnSchedulerThread(TSMONotifyInfo *ptInfo)
{
    TAgentRemoveRequest *ptReq = (TAgentRemoveRequest *)ptInfo->pvContext;
    // Also when the timer part maker is being shut down: the removal still
    // runs, and the waiter is freed either way.
    ptReq->scResult =
        SchedulerAgent_RemoveNow(ptReq->ptAgent, ptReq->dwFlags, ptReq->pvKey, ptReq->sock, ptReq->dwMask);
    // Wakes the waiter, whose stack holds the request, so scResult must be stored before this and
    // ptReq must not be touched after it.
    OSEvent_Set(ptReq->hDone);
    return 0;
}

// Does the removal directly when there is no separate thread or the caller is on it, since waiting
// there would block the very thread that must do the work. Other threads queue a request and wait
// for its result.
static SCODE SchedulerAgent_Remove(TSchedulerAgent *ptAgent, uint32_t dwFlags, void *pvKey, int sock, uint32_t dwMask)
{
    if (ptAgent == nullptr)
        return ERR_INVALID_ARG;
    TScheduler *ptSche = &ptAgent->tScheduler;
    if (!ptSche->bOwnThread || Scheduler_IsSchedulerThread(ptSche))
        return SchedulerAgent_RemoveNow(ptAgent, dwFlags, pvKey, sock, dwMask);

    TAgentRemoveRequest tReq;
    std::memset(&tReq, 0, sizeof(tReq));
    StateToken_UpdateTime(&tReq.tToken);
    tReq.ptAgent = ptAgent;
    tReq.dwFlags = dwFlags;
    tReq.pvKey = pvKey;
    tReq.sock = sock;
    tReq.dwMask = dwMask;
    SCODE sc = OSEvent_Initial(&tReq.hDone, 0) == 0 ? S_OK : ERR_OUT_OF_MEMORY;
    if (sc == S_OK)
        sc =
            TimerPartMaker_AddToken(&ptAgent->tTimerPM, &tReq.tToken, SchedulerAgent_RemoveOnSchedulerThread, &tReq, 0);
    if (sc == S_OK) {
        // Waits without limit for a pass, so the caller must not hold hRunMutex, the target lock
        // or anything else that a callback in that pass needs.
        OSEvent_Wait(tReq.hDone, OSWAIT_FOREVER);
        sc = tReq.scResult;
    } else {
        // No hand-over (no memory, or the timers are shut down): the part
        // makers' own removal is safe on any thread, so do it here rather
        // than wait for a timer that will never fire.
        sc = SchedulerAgent_RemoveNow(ptAgent, dwFlags, pvKey, sock, dwMask);
    }
    OSEvent_Release(&tReq.hDone);
    return sc;
}

// The -1 passed as socket here and in the next calls is a filler; only AGENT_CLEAN_BY_SOCKET reads
// it.
SCODE SchedulerAgent_RemoveTimerToken(TSchedulerAgent *hScheAgent, uint32_t dwFlags, void *pvKey)
{
    return SchedulerAgent_Remove(hScheAgent, dwFlags, pvKey, -1, AGENT_CLEAN_TIMER);
}

SCODE SchedulerAgent_RemoveSocketToken(TSchedulerAgent *hScheAgent, uint32_t dwFlags, void *pvKey)
{
    return SchedulerAgent_Remove(hScheAgent, dwFlags, pvKey, -1, AGENT_CLEAN_SOCKET);
}

SCODE SchedulerAgent_RemoveGeneralToken(TSchedulerAgent *hScheAgent, uint32_t dwFlags, void *pvKey)
{
    return SchedulerAgent_Remove(hScheAgent, dwFlags, pvKey, -1, AGENT_CLEAN_GENERAL);
}

SCODE SchedulerAgent_RemoveToken(TSchedulerAgent *hScheAgent, uint32_t dwFlags, void *pvKey)
{
    return SchedulerAgent_Remove(hScheAgent, dwFlags, pvKey, -1, AGENT_CLEAN_ALL);
}

// A negative descriptor has no steps, so it succeeds at once, even before the agent is checked for
// null.
SCODE SchedulerAgent_RemoveSocketSteps(TSchedulerAgent *hScheAgent, uint32_t dwFlags, int sock)
{
    if (sock < 0)
        return S_OK;
    return SchedulerAgent_Remove(hScheAgent, dwFlags, nullptr, sock, AGENT_CLEAN_BY_SOCKET);
}

// Runs on the calling thread with no hand-over, and reports S_OK whatever the removal returned.
// The agent arrives in pvExtraParam2 and the flags as an integer packed into a pointer.
SCODE SchedulerAgent_RemoveTokenAll(void *pvFlags, void *pvKey, void *pvExtraParam2, uint32_t *pdwLastError)
{
    SDK_ASSERT(pvExtraParam2);
    (void)pdwLastError;
    SchedulerAgent_RemoveNow((TSchedulerAgent *)pvExtraParam2, (uint32_t)(uintptr_t)pvFlags, pvKey, -1,
                             AGENT_CLEAN_ALL);
    return S_OK;
}

SCODE SchedulerAgent_RunOnce(TSchedulerAgent *hScheAgent)
{
    if (hScheAgent == nullptr)
        return ERR_INVALID_ARG;
    return Scheduler_RunOnce(&hScheAgent->tScheduler);
}

int SchedulerAgent_IsSchedulerThread(TSchedulerAgent *hScheAgent)
{
    if (hScheAgent == nullptr)
        return 0;
    return Scheduler_IsSchedulerThread(&hScheAgent->tScheduler);
}

// Guard for calls that block until a pass has done something; on the scheduler thread that pass
// could never come. A null agent passes, since no thread belongs to it.
SCODE SchedulerAgent_RefuseOnScheduler(TSchedulerAgent *hScheAgent)
{
    return SchedulerAgent_IsSchedulerThread(hScheAgent) ? SCHED_E_ON_SCHEDULER : S_OK;
}

// Asks the three part makers one after another with no common lock here, so the mask is a
// momentary picture; 0 also stands for a null agent.
uint32_t SchedulerAgent_GetPendingMask(TSchedulerAgent *hScheAgent)
{
    if (hScheAgent == nullptr)
        return 0;
    uint32_t dwMask = 0;
    if (TimerPartMaker_IsBusy(&hScheAgent->tTimerPM))
        dwMask |= SCHEAGENT_BUSY_TIMER;
    if (SocketOperPartMaker_IsBusy(&hScheAgent->tSocketPM.tHead))
        dwMask |= SCHEAGENT_BUSY_SOCKET;
    if (GeneralPartMaker_IsBusy(&hScheAgent->tGeneralPM))
        dwMask |= SCHEAGENT_BUSY_GENERAL;
    return dwMask;
}

TScheduler *SchedulerAgent_GetScheduler(TSchedulerAgent *hScheAgent)
{
    return hScheAgent == nullptr ? nullptr : &hScheAgent->tScheduler;
}

uint32_t SchedulerAgent_GetNameServerCount(TSchedulerAgent *hScheAgent)
{
    return hScheAgent == nullptr ? 0 : hScheAgent->dwNameServerCount;
}
