// SMO_SocketAccept: SP_SocketAccept, which already keeps the caller's
// callback and context in a context of its own. Does not block: 0 =
// started. Callback result: 0 with *phsockNew set, SCHED_E_IDLE_TIMEOUT,
// SCHED_E_REMOVED, SCHED_E_SHUTDOWN or the accept's code.
#include "SchedulerAgentPriv.h"
#include "servermanager/SMO_Connection.h"

SCODE SMO_SocketAccept(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                       TSockAccept *ptSockAccept, TAcceptOut *ptAcceptOut)
{
    SDK_ASSERT(ptSockAccept);
    SDK_ASSERT(ptAcceptOut);
    SDK_ASSERT(ptAcceptOut->phsockNew);
    SDK_ASSERT(ptAcceptOut->pAddr_in);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    return SP_SocketAccept(hScheAgent, ptToken, pfNotify, pvContext, ptSockAccept, ptAcceptOut);
}
