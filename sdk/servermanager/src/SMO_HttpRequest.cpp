// SMO_HttpRequest: one HTTP/1.0 request on the scheduler agent. Connects
// (SMO_SocketConnEx), writes the request, reads the reply header in blocks
// (the body bytes behind it go back to the socket object, so the body's
// reader still finds them), judges the status and answers a 401
// or 407 challenge by connecting again with credentials. Does not block:
// 0 = started. Callback codes: 0 (socket handed over, at the body),
// SMOHTTP_E_*, SCHED_E_END_OF_DATA (closed before the header ended),
// SCHED_E_IDLE_TIMEOUT, SCHED_E_REMOVED and the connect codes.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oslayer/OSFault.h"
#include "servermanager/HttpHeader.h"
#include "SMOHttpPriv.h"
#include "servermanager/HttpReq.h"

static SCODE SMO_HttpRequest_Connect(THttpReqInternal *ptCtx);

static void SMO_HttpRequest_Finish(THttpReqInternal *ptCtx, SCODE sc)
{
    HttpDeadline_Disarm(&ptCtx->tDeadline);
    if (ptCtx->tDeadline.bExpired && SCODE_FAILED(sc))
        sc = SMOHTTP_E_DEADLINE;
    TSocketObject **phTarget = ptCtx->ptOut->phTarget;
    // A removed tunnelled POST keeps its connection: the tunnel's owner goes on with it.
    int bKeepTunnel = sc == SCHED_E_REMOVED && ptCtx->tReq.dwTunnel && ptCtx->tReq.dwPost;
    if (SCODE_FAILED(sc) && !bKeepTunnel && *phTarget != nullptr)
        SocketObject_Close(phTarget);
    ptCtx->ptToken->dwIdleTimeout = ptCtx->dwSavedIdle;
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, 0, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    int bEx = ptCtx->bEx;
    // The reply header stays readable through the callback, which may free an Ex context.
    void *pvBuffer = ptCtx->pbyBuffer;
    ptCtx->pbyBuffer = nullptr;
    ptCtx->dwBufferSize = 0;
    pfNotify(&tInfo);
    std::free(pvBuffer);
    if (!bEx) {
        void *pvCtx = ptCtx;
        ServerManager_FreeAndNull(&pvCtx);
    }
}

// 401 (bProxy 0) or 407: SMOHTTP_S_RETRY with a new authorization state, or
// SMOHTTP_E_AUTH. States only move up (none, Basic, Digest), so the number of
// connections per request is bounded, and Digest never steps down to Basic.
static SCODE SMO_HttpRequest_Challenge(THttpReqInternal *ptCtx, const char *pchHeader, size_t sizLen, int bProxy)
{
    THttpAuthOffer tOffer;
    HttpHeader_GetAuthOffer(pchHeader, sizLen, bProxy, &tOffer);
    const char *pszUser = bProxy ? ptCtx->tReq.szProxyUser : ptCtx->tReq.szUser;
    uint32_t *pdwState = bProxy ? &ptCtx->dwProxyAuth : &ptCtx->dwWwwAuth;
    THttpChallenge *ptChal = bProxy ? &ptCtx->tProxy : &ptCtx->tWww;
    if (pszUser[0] == '\0' || ptCtx->dwAttempts >= HTTPREQ_MAX_ATTEMPTS)
        return SMOHTTP_E_AUTH;
    if (*pdwState == HTTPAUTH_DIGEST) {
        // Only a proxy that calls its nonce stale gets one more answer.
        if (bProxy && tOffer.bDigestUsable && tOffer.bStale && !ptCtx->bProxyStaleUsed) {
            ptCtx->bProxyStaleUsed = 1;
            *ptChal = tOffer.tDigest;
            return SMOHTTP_S_RETRY;
        }
        return SMOHTTP_E_AUTH;
    }
    if (tOffer.bDigestUsable) {
        *pdwState = HTTPAUTH_DIGEST;
        *ptChal = tOffer.tDigest;
        return SMOHTTP_S_RETRY;
    }
    // A Digest we cannot answer is refused rather than answered in the clear.
    if (tOffer.bDigest || !tOffer.bBasic || *pdwState != HTTPAUTH_NONE)
        return SMOHTTP_E_AUTH;
    *pdwState = HTTPAUTH_BASIC;
    return SMOHTTP_S_RETRY;
}

static SCODE SMO_HttpRequest_Evaluate(THttpReqInternal *ptCtx)
{
    const char *pchHeader = (const char *)ptCtx->pbyBuffer;
    size_t sizLen = ptCtx->dwHeaderLen;
    uint32_t dwStatus = 0;
    SCODE sc = HttpHeader_GetStatus(pchHeader, sizLen, &dwStatus);
    if (sc != S_OK)
        return sc;
    if (dwStatus == 200) {
        uint32_t dwLength = 0;
        ptCtx->ptOut->bHasContentLength = (uint32_t)HttpHeader_GetContentLength(pchHeader, sizLen, &dwLength);
        ptCtx->ptOut->dwContentLength = dwLength;
        return S_OK;
    }
    if (dwStatus == 401)
        return SMO_HttpRequest_Challenge(ptCtx, pchHeader, sizLen, 0);
    if (dwStatus == 407)
        return SMO_HttpRequest_Challenge(ptCtx, pchHeader, sizLen, 1);
    return HttpHeader_StatusCode(dwStatus);
}

static void SMO_HttpRequest_HeaderDone(THttpReqInternal *ptCtx)
{
    ptCtx->pbyBuffer[ptCtx->dwHeaderLen] = '\0';
    ptCtx->ptOut->pszReplyHeader = (const char *)ptCtx->pbyBuffer;
    ptCtx->ptToken->dwIdleTimeout = ptCtx->dwSavedIdle;
    SCODE sc = SMO_HttpRequest_Evaluate(ptCtx);
    if (sc == SMOHTTP_S_RETRY) {
        SocketObject_Close(ptCtx->ptOut->phTarget);
        ptCtx->ptOut->dwContentLength = 0;
        ptCtx->ptOut->bHasContentLength = 0;
        ptCtx->ptOut->pszReplyHeader = nullptr;
        sc = SMO_HttpRequest_Connect(ptCtx);
        if (sc == S_OK)
            return;
    }
    SMO_HttpRequest_Finish(ptCtx, sc);
}

// The reply is received in blocks of at most SOCKOBJ_AHEAD_SIZE bytes, so
// that whatever follows the header fits back into the socket object for the
// body's reader.
static uint32_t SMO_HttpRequest_BlockRoom(const THttpReqInternal *ptCtx)
{
    uint32_t dwRoom = ptCtx->dwBufferSize - 1 - ptCtx->dwHeaderLen;
    return dwRoom < SOCKOBJ_AHEAD_SIZE ? dwRoom : SOCKOBJ_AHEAD_SIZE;
}

// 1 when the bytes so far hold the whole header (one end-of-header rule for
// every path, so a device reads the same over HTTP and HTTPS): the bytes
// behind it go back to the socket object, unread. Only the new bytes are
// scanned, from the two before them (an empty line is at most 3 bytes).
static int SMO_HttpRequest_HeaderComplete(THttpReqInternal *ptCtx, uint32_t dwBefore, SCODE *psc)
{
    uint32_t dwFrom = dwBefore >= 2 ? dwBefore - 2 : 0;
    size_t sizEnd = HttpHeader_FindEnd((const char *)ptCtx->pbyBuffer + dwFrom, ptCtx->dwHeaderLen - dwFrom);
    if (sizEnd == 0)
        return 0;
    uint32_t dwEnd = dwFrom + (uint32_t)sizEnd;
    *psc = SocketObject_Unread(*ptCtx->ptOut->phTarget, ptCtx->pbyBuffer + dwEnd, ptCtx->dwHeaderLen - dwEnd);
    ptCtx->dwHeaderLen = dwEnd;
    return 1;
}

static int SMO_HttpRequest_HeaderIn(TSMONotifyInfo *ptInfo)
{
    THttpReqInternal *ptCtx = (THttpReqInternal *)ptInfo->pvContext;
    if (ptInfo->scResult != S_OK) {
        SMO_HttpRequest_Finish(ptCtx, ptInfo->scResult);
        return 0;
    }
    TSocketObject *hSock = *ptCtx->ptOut->phTarget;
    uint32_t dwBefore = ptCtx->dwHeaderLen;
    uint32_t dwGot = ptInfo->dwData1;
    ptCtx->dwHeaderLen += dwGot;
    // A block that filled its room may have left more waiting: take it at
    // once, without a pass; a short one has drained the socket.
    int bMayHaveMore = dwGot >= ptCtx->dwAskedLen;
    for (;;) {
        SCODE sc = S_OK;
        if (SMO_HttpRequest_HeaderComplete(ptCtx, dwBefore, &sc)) {
            if (sc == S_OK)
                SMO_HttpRequest_HeaderDone(ptCtx);
            else
                SMO_HttpRequest_Finish(ptCtx, sc);
            return 0;
        }
        if (ptCtx->dwHeaderLen + 1 >= ptCtx->dwBufferSize) {
            // A long header grows the buffer, up to the same limit as ever.
            sc = ptCtx->dwBufferSize >= MAX_HTTP_SEND_BUFFER ? SMOHTTP_E_HEADER_TOO_LONG
                                                             : HttpRequest_Reserve(ptCtx, ptCtx->dwBufferSize * 2);
            if (sc != S_OK) {
                SMO_HttpRequest_Finish(ptCtx, sc);
                return 0;
            }
        }
        if (!bMayHaveMore)
            break;
        uint32_t dwRoom = SMO_HttpRequest_BlockRoom(ptCtx);
        uint32_t dwRead = 0, dwLastError = 0;
        sc = SocketObject_ReadBlock(hSock, ptCtx->pbyBuffer + ptCtx->dwHeaderLen, dwRoom, &dwRead, &dwLastError);
        if (sc != S_OK) {
            SMO_HttpRequest_Finish(ptCtx, sc);
            return 0;
        }
        if (dwRead == 0)
            break;
        dwBefore = ptCtx->dwHeaderLen;
        ptCtx->dwHeaderLen += dwRead;
        bMayHaveMore = dwRead >= dwRoom;
    }
    ptCtx->dwAskedLen = SMO_HttpRequest_BlockRoom(ptCtx);
    SCODE sc = SocketObject_Read(hSock, ptCtx->ptToken, SMO_HttpRequest_HeaderIn, ptCtx, ptCtx->dwAskedLen,
                                 ptCtx->pbyBuffer + ptCtx->dwHeaderLen, 1);
    if (sc != S_OK)
        SMO_HttpRequest_Finish(ptCtx, sc);
    return 0;
}

static int SMO_HttpRequest_Written(TSMONotifyInfo *ptInfo)
{
    THttpReqInternal *ptCtx = (THttpReqInternal *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK) {
        ptCtx->dwHeaderLen = 0;
        if (ptCtx->tReq.dwReplyIdleTimeout != 0)
            ptCtx->ptToken->dwIdleTimeout = ptCtx->tReq.dwReplyIdleTimeout;
        sc = HttpRequest_Reserve(ptCtx, HTTPREQ_BUFFER_FIRST);
    }
    if (sc == S_OK) {
        ptCtx->dwAskedLen = SMO_HttpRequest_BlockRoom(ptCtx);
        sc = SocketObject_Read(*ptCtx->ptOut->phTarget, ptCtx->ptToken, SMO_HttpRequest_HeaderIn, ptCtx,
                               ptCtx->dwAskedLen, ptCtx->pbyBuffer, 1);
    }
    if (sc != S_OK)
        SMO_HttpRequest_Finish(ptCtx, sc);
    return 0;
}

static int SMO_HttpRequest_Connected(TSMONotifyInfo *ptInfo)
{
    THttpReqInternal *ptCtx = (THttpReqInternal *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK)
        sc = HttpRequest_Compose(ptCtx);
    if (sc == S_OK)
        sc = SocketObject_Write(*ptCtx->ptOut->phTarget, ptCtx->ptToken, SMO_HttpRequest_Written, ptCtx,
                                ptCtx->dwRequestLen, ptCtx->pbyBuffer);
    if (sc != S_OK)
        SMO_HttpRequest_Finish(ptCtx, sc);
    return 0;
}

static SCODE SMO_HttpRequest_Connect(THttpReqInternal *ptCtx)
{
    ptCtx->dwAttempts += 1;
    return SMO_SocketConnEx(ptCtx->ptAgent, ptCtx->ptToken, SMO_HttpRequest_Connected, ptCtx, &ptCtx->tReq.tSockConn,
                            &ptCtx->tConnCtx, ptCtx->ptOut->phTarget);
}

static SCODE SMO_HttpRequest_Begin(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                   void *pvContext, const THttpReq *ptHttpReq, THttpReqInternal *ptCtx,
                                   THttpReqOut *ptOut, int bEx)
{
    SCODE sc = HttpRequest_CheckFields(ptHttpReq);
    if (sc != S_OK)
        return sc;
    std::memset(ptCtx, 0, sizeof(*ptCtx));
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->ptOut = ptOut;
    ptCtx->tReq = *ptHttpReq;
    ptCtx->bEx = bEx;
    ptCtx->dwSavedIdle = ptToken->dwIdleTimeout;
    ptCtx->qwDeadlineMs = HttpDeadline_From(ptHttpReq->dwDeadlineMs);
    // The deadline removes steps by key; a token without one gets its own address.
    if (ptToken->pvKey == nullptr)
        ptToken->pvKey = ptToken;
    ptOut->dwContentLength = 0;
    ptOut->bHasContentLength = 0;
    ptOut->dwBodyTotal = 0;
    ptOut->pszReplyHeader = nullptr;
    // Armed first: once the connect is registered the scheduler thread may
    // finish the request (and free the context) at any moment.
    sc = HttpDeadline_Arm(&ptCtx->tDeadline, hScheAgent, ptToken, ptCtx->qwDeadlineMs);
    if (sc != S_OK)
        return sc;
    sc = SMO_HttpRequest_Connect(ptCtx);
    if (sc != S_OK && ptCtx->qwDeadlineMs != 0)
        SchedulerAgent_RemoveTimerToken(hScheAgent, SCHED_REMOVE_SILENT, &ptCtx->tDeadline.tToken);
    return sc;
}

SCODE SMO_HttpRequest(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                      const THttpReq *ptHttpReq, THttpReqOut *ptHttpReqOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptHttpReq);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptHttpReqOut);
    SDK_ASSERT(ptHttpReqOut->phTarget);
    void *pvCtx = OSMem_Alloc(sizeof(THttpReqInternal));
    SCODE sc = pvCtx != nullptr ? S_OK : ERR_OUT_OF_MEMORY;
    if (sc == S_OK) {
        sc = SMO_HttpRequest_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptHttpReq, (THttpReqInternal *)pvCtx,
                                   ptHttpReqOut, 0);
        if (sc != S_OK)
            ServerManager_FreeAndNull(&pvCtx);
    }
    return sc;
}

SCODE SMO_HttpRequestEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const THttpReq *ptHttpReq, THttpReqInternal *ptInternal, THttpReqOut *ptHttpReqOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptHttpReq);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptInternal);
    SDK_ASSERT(ptHttpReqOut);
    SDK_ASSERT(ptHttpReqOut->phTarget);
    return SMO_HttpRequest_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptHttpReq, ptInternal, ptHttpReqOut, 1);
}

SCODE SMO_HttpRequest_SetServer(THttpReq *ptHttpReq, int bViaProxy, const char *pszProxyHost, uint32_t dwProxyPort,
                                const char *pszHost, uint32_t dwPort)
{
    if (ptHttpReq == nullptr || pszHost == nullptr || (bViaProxy && pszProxyHost == nullptr))
        return ERR_INVALID_ARG;
    if (std::strlen(pszHost) > 128 || (bViaProxy && std::strlen(pszProxyHost) > 128))
        return ERR_INVALID_ARG;
    const char *pszConnect = bViaProxy ? pszProxyHost : pszHost;
    ptHttpReq->tSockConn.dwIPAddr = inet_addr(pszConnect);
    ptHttpReq->tSockConn.dwPort = bViaProxy ? dwProxyPort : dwPort;
    std::snprintf(ptHttpReq->tSockConn.szHost, sizeof(ptHttpReq->tSockConn.szHost), "%s", pszConnect);
    if (bViaProxy)
        std::snprintf(ptHttpReq->szUrlPrefix, sizeof(ptHttpReq->szUrlPrefix), "http://%s:%u", pszHost, dwPort);
    else
        ptHttpReq->szUrlPrefix[0] = '\0';
    std::snprintf(ptHttpReq->szHost, sizeof(ptHttpReq->szHost), "%s", pszHost);
    return S_OK;
}
