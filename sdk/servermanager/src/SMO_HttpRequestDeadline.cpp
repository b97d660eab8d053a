// The overall deadline of a request. The idle time-out alone cannot end a
// device that trickles one byte at a time (every byte refreshes the token),
// so a timer of its own removes the request's steps once the deadline passes.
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
        SchedulerAgent_RemoveToken(ptDeadline->ptAgent, 0, ptDeadline->ptRequestToken->pvKey);
    }
    return 0;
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
    uint32_t dwDelay = qwLeft > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)qwLeft;
    ptDeadline->tToken.pvKey = &ptDeadline->tToken;
    ptDeadline->tToken.dwIdleTimeout = 0xFFFFFFFFu;
    StateToken_UpdateTime(&ptDeadline->tToken);
    ptDeadline->bArmed = 1;
    SCODE sc = SchedulerAgent_AddTimerToken(ptAgent, &ptDeadline->tToken, HttpDeadline_Fired, ptDeadline, dwDelay);
    if (sc != S_OK)
        ptDeadline->bArmed = 0;
    return sc;
}

void HttpDeadline_Disarm(THttpDeadline *ptDeadline)
{
    if (ptDeadline->bArmed) {
        ptDeadline->bArmed = 0;
        SchedulerAgent_RemoveTimerToken(ptDeadline->ptAgent, SCHED_REMOVE_SILENT, &ptDeadline->tToken);
    }
}
