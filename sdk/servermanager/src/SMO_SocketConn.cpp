// SMO_SocketConn: opens a non-blocking TCP connection to a host and port.
// An address literal is connected at once; a host name is resolved first
// (SMO_ResolveIP) and its IPv4 answer tried, then, once, its IPv6 answer when
// the first attempt fails other than by time-out. Does not block: 0 = started.
// Callback result: 0 with *phTarget connected (the caller closes it), or a
// failure with *phTarget closed and cleared: SCHED_E_NO_ADDRESS,
// SCHED_E_ADDRINFO, SCHED_E_IDLE_TIMEOUT, SCHED_E_REMOVED, SCHED_E_SHUTDOWN,
// SOCKOPER_E_REFUSED and the other socket-layer codes.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "SchedulerAgentPriv.h"
#include "servermanager/SMO_Connection.h"

// Turns a host and port into a connected socket in at most two attempts. Begin either starts the
// connect for a literal or asks SMO_ResolveIP, whose callback Resolved picks the first address;
// Start, Started and Writable then carry one attempt, and Writable decides whether the other
// address gets a try. The steps share one TSockConnInternal, whose tConn holds the address being
// tried. Finish is the single end of a started run: it closes a failed target, calls back and
// frees a heap context, so no step may touch the context after it.
#define SOCKCONN_E_ABORTED ((SCODE)0x80070073u)  // not retried, like a time-out

int SMO_IsIPLiteral(const char *pszHost)
{
    if (pszHost == nullptr)
        return 0;
    // Structure, not only characters: "1.2.3.4.5" is no address and must not
    // reach a lookup on the scheduler thread.
    unsigned char aby[16];
    // Parsing only, with no lookup. aby has 16 bytes, the size of an IPv6 address, so it holds
    // either result.
    return inet_pton(AF_INET, pszHost, aby) == 1 || inet_pton(AF_INET6, pszHost, aby) == 1;
}

static void SMO_SocketConn_Finish(TSockConnInternal *ptCtx, SCODE sc)
{
    // Done before the callback, so a failed run never shows the caller a half-open socket.
    if (SCODE_FAILED(sc) && *ptCtx->phTarget != nullptr)
        SocketObject_Close(ptCtx->phTarget);
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, 0, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    int bEx = ptCtx->bEx;
    pfNotify(&tInfo);
    if (!bEx) {
        void *pvCtx = ptCtx;
        ServerManager_FreeAndNull(&pvCtx);
    }
}

static int SMO_SocketConn_Started(TSMONotifyInfo *ptInfo);

static SCODE SMO_SocketConn_Start(TSockConnInternal *ptCtx)
{
    return SP_SocketConn(ptCtx->ptAgent, ptCtx->ptToken, SMO_SocketConn_Started, ptCtx, &ptCtx->tConn, ptCtx->phTarget);
}

static const char *SMO_SocketConn_Text(TSockConnInternal *ptCtx, uint32_t dwIndex)
{
    return dwIndex == 0 ? ptCtx->tResolveOut.szAddr4 : ptCtx->tResolveOut.szAddr6;
}

static int SMO_SocketConn_Writable(TSMONotifyInfo *ptInfo)
{
    TSockConnInternal *ptCtx = (TSockConnInternal *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    // These results end the run: success, a caller or scheduler that gave up, a time-out whose
    // second wait would double the delay, or a failure of the second attempt.
    if (sc == S_OK || sc == SCHED_E_IDLE_TIMEOUT || sc == SOCKCONN_E_ABORTED || sc == SCHED_E_REMOVED ||
        sc == SCHED_E_SHUTDOWN || ptCtx->bRetried) {
        SMO_SocketConn_Finish(ptCtx, sc);
        return 0;
    }
    uint32_t dwOther = ptCtx->tConn.dwAddrIndex == 0 ? 1u : 0u;
    const char *pszOther = SMO_SocketConn_Text(ptCtx, dwOther);
    // Empty when there is no second address: for a literal, since nothing was resolved and
    // tResolveOut is still zeroed, or when the name has only one family. The first failure is then
    // reported.
    if (pszOther[0] == '\0') {
        SMO_SocketConn_Finish(ptCtx, sc);
        return 0;
    }
    // Set before the second attempt so that it is the last: IPv4 refused, IPv6 tried, IPv6 refused
    // ends with the IPv6 code.
    ptCtx->bRetried = 1;
    SocketObject_Close(ptCtx->phTarget);
    ptCtx->tConn.dwAddrIndex = dwOther;
    std::snprintf(ptCtx->tConn.szHost, sizeof(ptCtx->tConn.szHost), "%s", pszOther);
    SCODE scStart = SMO_SocketConn_Start(ptCtx);
    if (scStart != S_OK)
        SMO_SocketConn_Finish(ptCtx, scStart);
    return 0;
}

static int SMO_SocketConn_Started(TSMONotifyInfo *ptInfo)
{
    TSockConnInternal *ptCtx = (TSockConnInternal *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    // A non-blocking connect is settled only when the socket turns writable, so success here just
    // leads to that wait.
    if (sc == S_OK)
        sc = SocketObject_WaitWritable(*ptCtx->phTarget, ptCtx->ptToken, SMO_SocketConn_Writable, ptCtx);
    if (sc != S_OK)
        SMO_SocketConn_Finish(ptCtx, sc);
    return 0;
}

static int SMO_SocketConn_Resolved(TSMONotifyInfo *ptInfo)
{
    TSockConnInternal *ptCtx = (TSockConnInternal *)ptInfo->pvContext;
    // A removed or shut-down request must not start a connect afterwards.
    if (ptInfo->scResult == SCHED_E_REMOVED || ptInfo->scResult == SCHED_E_SHUTDOWN) {
        SMO_SocketConn_Finish(ptCtx, ptInfo->scResult);
        return 0;
    }
    // IPv4 goes first. Apart from the two codes above the resolver's result is not looked at: what
    // counts is whether it left an address text, so an answer with IPv6 only gives index 1.
    uint32_t dwIndex = ptCtx->tResolveOut.szAddr4[0] != '\0' ? 0u : 1u;
    const char *pszText = SMO_SocketConn_Text(ptCtx, dwIndex);
    if (pszText[0] == '\0') {
        SMO_SocketConn_Finish(ptCtx, SCHED_E_NO_ADDRESS);
        return 0;
    }
    ptCtx->tConn.dwAddrIndex = dwIndex;
    std::snprintf(ptCtx->tConn.szHost, sizeof(ptCtx->tConn.szHost), "%s", pszText);
    SCODE sc = SMO_SocketConn_Start(ptCtx);
    if (sc != S_OK)
        SMO_SocketConn_Finish(ptCtx, sc);
    return 0;
}

static SCODE SMO_SocketConn_Begin(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                  void *pvContext, const TSockConn *ptSockConn, TSockConnInternal *ptCtx,
                                  TSocketObject **phTarget, int bEx)
{
    std::memset(ptCtx, 0, sizeof(*ptCtx));
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    // Only the pointer is kept, so the caller's variable must outlive the run; Finish still reads
    // it.
    ptCtx->phTarget = phTarget;
    ptCtx->tConn = *ptSockConn;
    // The copied name may lack a terminator if it fills the array.
    ptCtx->tConn.szHost[sizeof(ptCtx->tConn.szHost) - 1] = '\0';
    ptCtx->bEx = bEx;
    *phTarget = nullptr;
    if (SMO_IsIPLiteral(ptCtx->tConn.szHost))
        return SMO_SocketConn_Start(ptCtx);
    TResolve tResolve;
    std::memset(&tResolve, 0, sizeof(tResolve));
    std::snprintf(tResolve.szDomainName, sizeof(tResolve.szDomainName), "%s", ptCtx->tConn.szHost);
    if (tResolve.szDomainName[0] == '\0')
        return ERR_INVALID_ARG;
    return SMO_ResolveIP(hScheAgent, ptToken, SMO_SocketConn_Resolved, ptCtx, &tResolve, &ptCtx->tResolveOut);
}

SCODE SMO_SocketConn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                     const TSockConn *ptSockConn, TSocketObject **phTarget)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSockConn);
    SDK_ASSERT(phTarget);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TSockConnInternal), &pvCtx);
    if (sc == S_OK) {
        sc = SMO_SocketConn_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockConn, (TSockConnInternal *)pvCtx,
                                  phTarget, 0);
        // Finish has not run after a failed start, so the context is still ours to free.
        if (sc != S_OK)
            ServerManager_FreeAndNull(&pvCtx);
    }
    return sc;
}

SCODE SMO_SocketConnEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                       const TSockConn *ptSockConn, TSockConnInternal *ptInternal, TSocketObject **phTarget)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSockConn);
    SDK_ASSERT(phTarget);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptInternal);
    return SMO_SocketConn_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockConn, ptInternal, phTarget, 1);
}
