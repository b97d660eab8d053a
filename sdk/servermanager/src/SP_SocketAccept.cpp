// SP_SocketAccept: a procedure that polls a listener each pass until a
// connection (or, on a UDP listener, a datagram) arrives; would-block keeps
// it pending, so the token's idle time-out bounds the wait. On result 0
// *phsockNew holds the new socket object and the peer address is stored.
#include "SchedulerAgentPriv.h"
#include "servermanager/SMO_Connection.h"

static SCODE SP_SocketAccept_Proc(void *pvContect, void *pvAcceptOut, void *pvAgent, uint32_t *pdwLastError)
{
    SDK_ASSERT(pvContect);
    SDK_ASSERT(pdwLastError);
    (void)pvAgent;
    TSockAccept *ptSockAccept = (TSockAccept *)pvContect;
    TAcceptOut *ptOut = (TAcceptOut *)pvAcceptOut;
    SCODE sc;
    if (ptSockAccept->dwDatagram == 0)
        sc = SocketObject_Accept(ptSockAccept->hListener, ptOut->phsockNew, ptOut->pAddr_in, pdwLastError);
    else
        sc = SocketObject_AcceptDatagram(ptSockAccept->hListener, ptOut->phsockNew, ptOut->pAddr_in, ptOut->pbyBuffer,
                                         ptOut->pdwBuffLen, pdwLastError);
    return sc == SCHED_S_WOULDBLOCK ? SCHED_S_PENDING : sc;
}

SCODE SP_SocketAccept(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                      void *pvContext, TSockAccept *ptSockAccept, TAcceptOut *ptAcceptOut)
{
    SDK_ASSERT(ptSockAccept);
    SDK_ASSERT(ptAcceptOut);
    SDK_ASSERT(ptAcceptOut->phsockNew);
    SDK_ASSERT(ptAcceptOut->pAddr_in);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    *ptAcceptOut->phsockNew = nullptr;
    return SchedulerAgent_AddGeneralToken(hScheAgent, ptToken, pfNotify, pvContext, SP_SocketAccept_Proc, ptSockAccept,
                                          ptAcceptOut);
}
