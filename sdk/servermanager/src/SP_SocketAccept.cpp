// SP_SocketAccept: waits until the listener is readable, as one more
// descriptor of the scheduler's poll set (no polling between passes), then
// accepts the connection (or, on a UDP listener, takes the datagram). A
// readiness that another taker used up waits again. The token's idle
// time-out bounds the wait. On result 0 *phsockNew holds the new socket
// object and the peer address is stored.
#include "SchedulerAgentPriv.h"
#include "servermanager/SMO_Connection.h"

typedef struct {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    TSockAccept *ptSockAccept;
    TAcceptOut *ptOut;
} TSPAcceptCtx;

static SCODE SP_SocketAccept_Wait(TSPAcceptCtx *ptCtx);

static void SP_SocketAccept_Finish(TSPAcceptCtx *ptCtx, SCODE sc, uint32_t dwLastError)
{
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, dwLastError, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    void *pvCtx = ptCtx;
    ServerManager_FreeAndNull(&pvCtx);
    pfNotify(&tInfo);
}

static int SP_SocketAccept_Ready(TSMONotifyInfo *ptInfo)
{
    TSPAcceptCtx *ptCtx = (TSPAcceptCtx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    uint32_t dwLastError = sc == S_OK ? 0 : ptInfo->dwData1;
    if (sc == S_OK) {
        TSockAccept *ptAccept = ptCtx->ptSockAccept;
        TAcceptOut *ptOut = ptCtx->ptOut;
        if (ptAccept->dwDatagram == 0)
            sc = SocketObject_Accept(ptAccept->hListener, ptOut->phsockNew, ptOut->pAddr_in, &dwLastError);
        else
            sc = SocketObject_AcceptDatagram(ptAccept->hListener, ptOut->phsockNew, ptOut->pAddr_in, ptOut->pbyBuffer,
                                             ptOut->pdwBuffLen, &dwLastError);
        if (sc == SCHED_S_WOULDBLOCK) {
            sc = SP_SocketAccept_Wait(ptCtx);
            if (sc == S_OK)
                return 0;
        }
    }
    SP_SocketAccept_Finish(ptCtx, sc, dwLastError);
    return 0;
}

// A read of no bytes completes as soon as poll() reports the descriptor readable.
static SCODE SP_SocketAccept_Wait(TSPAcceptCtx *ptCtx)
{
    TSocketObject *hListener = ptCtx->ptSockAccept->hListener;
    if (hListener == nullptr)
        return ERR_INVALID_HANDLE;
    return SchedulerAgent_AddSocketToken(ptCtx->ptAgent, ptCtx->ptToken, SP_SocketAccept_Ready, ptCtx, hListener->sock,
                                         0, nullptr, SOCKETPM_MODE_PARTIAL, SOCKETPM_DIR_READ);
}

SCODE SP_SocketAccept(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                      TSockAccept *ptSockAccept, TAcceptOut *ptAcceptOut)
{
    SDK_ASSERT(ptSockAccept);
    SDK_ASSERT(ptAcceptOut);
    SDK_ASSERT(ptAcceptOut->phsockNew);
    SDK_ASSERT(ptAcceptOut->pAddr_in);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    *ptAcceptOut->phsockNew = nullptr;
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TSPAcceptCtx), &pvCtx);
    if (sc != S_OK)
        return sc;
    TSPAcceptCtx *ptCtx = (TSPAcceptCtx *)pvCtx;
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->ptSockAccept = ptSockAccept;
    ptCtx->ptOut = ptAcceptOut;
    sc = SP_SocketAccept_Wait(ptCtx);
    if (sc != S_OK)
        ServerManager_FreeAndNull(&pvCtx);
    return sc;
}
