// The overall deadline of a request (HTTP, and each FTP exchange). The idle
// time-out alone cannot end a peer that trickles one byte at a time (every
// byte refreshes the token), so a timer of its own removes the request's
// steps once the deadline passes.
#include "SMOHttpPriv.h"
#include "oslayer/OSClock.h"

uint64_t HttpDeadline_From(uint32_t dwDeadlineMs)
{
    if (dwDeadlineMs == HTTPREQ_NO_DEADLINE)
        return 0;
    if (dwDeadlineMs == 0)
        dwDeadlineMs = HTTPREQ_DEFAULT_DEADLINE_MS;
    return OSClock_GetMs() + dwDeadlineMs;
}

static int HttpDeadline_Fired(TSMONotifyInfo *ptInfo)
{
    THttpDeadline *ptDeadline = (THttpDeadline *)ptInfo->pvContext;
    ptDeadline->bArmed = 0;
    if (ptInfo->scResult == S_OK) {
        ptDeadline->bExpired = 1;
        // The removed step's callback may end the request and free the
        // record holding ptDeadline: nothing may touch it afterwards.
        if (ptDeadline->ptRequestToken != nullptr)
            SchedulerAgent_RemoveToken(ptDeadline->ptAgent, 0, ptDeadline->ptRequestToken->pvKey);
        else
            SchedulerAgent_RemoveSocketSteps(ptDeadline->ptAgent, 0, ptDeadline->sock);
    }
    return 0;
}

static SCODE HttpDeadline_Start(THttpDeadline *ptDeadline, uint32_t dwDelayMs)
{
    ptDeadline->tToken.pvKey = &ptDeadline->tToken;
    ptDeadline->tToken.dwIdleTimeout = 0xFFFFFFFFu;
    StateToken_UpdateTime(&ptDeadline->tToken);
    ptDeadline->bArmed = 1;
    SCODE sc = SchedulerAgent_AddTimerToken(ptDeadline->ptAgent, &ptDeadline->tToken, HttpDeadline_Fired, ptDeadline,
                                            dwDelayMs);
    if (sc != S_OK)
        ptDeadline->bArmed = 0;
    return sc;
}

SCODE HttpDeadline_Arm(THttpDeadline *ptDeadline, TSchedulerAgent *ptAgent, TStateToken *ptRequestToken,
                       uint64_t qwDeadlineMs)
{
    ptDeadline->ptAgent = ptAgent;
    ptDeadline->ptRequestToken = ptRequestToken;
    ptDeadline->bExpired = 0;
    if (qwDeadlineMs == 0 || ptDeadline->bArmed)
        return S_OK;
    uint64_t qwLeft = OSClock_MsUntil(qwDeadlineMs);
    return HttpDeadline_Start(ptDeadline, qwLeft > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)qwLeft);
}

SCODE HttpDeadline_ArmOnSocket(THttpDeadline *ptDeadline, TSchedulerAgent *ptAgent, int sock, uint32_t dwMs)
{
    ptDeadline->bExpired = 0;
    if (ptDeadline->bArmed)
        return S_OK;
    ptDeadline->ptAgent = ptAgent;
    ptDeadline->ptRequestToken = nullptr;
    ptDeadline->sock = sock;
    return HttpDeadline_Start(ptDeadline, dwMs);
}

void HttpDeadline_Disarm(THttpDeadline *ptDeadline)
{
    if (ptDeadline->bArmed) {
        ptDeadline->bArmed = 0;
        SchedulerAgent_RemoveTimerToken(ptDeadline->ptAgent, SCHED_REMOVE_SILENT, &ptDeadline->tToken);
    }
}
