// SMO_SocketAccept: SP_SocketAccept with the caller's callback and context
// kept in a small context of its own. Does not block: 0 = started. Callback
// result: 0 with *phsockNew set, SCHED_E_IDLE_TIMEOUT, SCHED_E_REMOVED,
// SCHED_E_SHUTDOWN or the accept's code.
#include "SchedulerAgentPriv.h"
#include "servermanager/SMO_Connection.h"

typedef struct {
    PFSMONotify pfNotify;
    void *pvContext;
} TSockAcceptCtx;

static int SMO_SocketAccept_Done(TSMONotifyInfo *ptInfo)
{
    TSockAcceptCtx *ptCtx = (TSockAcceptCtx *)ptInfo->pvContext;
    TSMONotifyInfo tInfo = *ptInfo;
    tInfo.pvContext = ptCtx->pvContext;
    PFSMONotify pfNotify = ptCtx->pfNotify;
    void *pvCtx = ptCtx;
    ServerManager_FreeAndNull(&pvCtx);
    return pfNotify(&tInfo);
}

SCODE SMO_SocketAccept(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                       void *pvContext, TSockAccept *ptSockAccept, TAcceptOut *ptAcceptOut)
{
    SDK_ASSERT(ptSockAccept);
    SDK_ASSERT(ptAcceptOut);
    SDK_ASSERT(ptAcceptOut->phsockNew);
    SDK_ASSERT(ptAcceptOut->pAddr_in);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TSockAcceptCtx), &pvCtx);
    if (sc != S_OK)
        return sc;
    TSockAcceptCtx *ptCtx = (TSockAcceptCtx *)pvCtx;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    *ptAcceptOut->phsockNew = nullptr;
    sc = SP_SocketAccept(hScheAgent, ptToken, SMO_SocketAccept_Done, ptCtx, ptSockAccept, ptAcceptOut);
    if (sc != S_OK)
        ServerManager_FreeAndNull(&pvCtx);
    return sc;
}
