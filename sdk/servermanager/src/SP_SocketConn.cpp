// SP_SocketConn: one procedure that makes a TCP socket object and starts a
// non-blocking connect to an address literal. Done after one call; the
// completion only says that the connect has started (wait for writability
// to learn its outcome). Codes: SCHED_E_ADDRINFO (not an address literal:
// nothing here may block the scheduler thread on a name lookup), the socket
// layer's creation and connect codes; on a failure *phTarget is null.
#include <netdb.h>

#include <cstdio>
#include <cstring>

#include "SchedulerAgentPriv.h"
#include "servermanager/SMO_Connection.h"

static SCODE SP_SocketConn_Proc(void *pvSockConn, void *pvTarget, void *pvAgent, uint32_t *pdwLastError)
{
    SDK_ASSERT(pdwLastError);
    TSockConn *ptSockConn = (TSockConn *)pvSockConn;
    TSocketObject **phTarget = (TSocketObject **)pvTarget;
    TSchedulerAgent *ptAgent = (TSchedulerAgent *)pvAgent;
    SDK_ASSERT(ptSockConn);
    SDK_ASSERT(phTarget);

    char szPort[16];
    std::snprintf(szPort, sizeof(szPort), "%d", (int)ptSockConn->dwPort);
    struct addrinfo tHints;
    std::memset(&tHints, 0, sizeof(tHints));
    tHints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    tHints.ai_socktype = SOCK_STREAM;
    struct addrinfo *ptList = nullptr;
    int iRc = getaddrinfo(ptSockConn->szHost, szPort, &tHints, &ptList);
    if (iRc != 0 || ptList == nullptr) {
        *pdwLastError = (uint32_t)iRc;
        return SCHED_E_ADDRINFO;
    }
    SCODE sc = SocketObject_Create(phTarget, ptAgent, 0, 1, ptSockConn->dwLingerZero != 0,
                                   ptList->ai_family == AF_INET6, pdwLastError);
    if (sc == S_OK) {
        sc = SocketObject_Connect(*phTarget, ptList->ai_addr, ptList->ai_addrlen, pdwLastError);
        if (sc != S_OK)
            SocketObject_Close(phTarget);
    }
    freeaddrinfo(ptList);
    return sc;
}

SCODE SP_SocketConn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                    TSockConn *ptSockConn, TSocketObject **phTarget)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(phTarget);
    SDK_ASSERT(ptSockConn);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    return SchedulerAgent_AddGeneralToken(hScheAgent, ptToken, pfNotify, pvContext, SP_SocketConn_Proc, ptSockConn,
                                          phTarget);
}
