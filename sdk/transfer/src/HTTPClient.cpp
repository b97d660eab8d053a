// The client handle and its calls: creation, settings, starting a request, the synchronous loop,
// the asynchronous step and closing.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "HTTPClientPriv.h"
#include "oslayer/OSClock.h"

// Runs HTTP requests on a client handle by calling HTTPClient_RunState one state at a time and
// acting on the code it returns. HTTPClient_Request checks the caller's record and copies what it
// needs into the handle; then HTTPClient_RunSync loops until the job ends, or, for an asynchronous
// request, the caller repeats HTTPClient_Step. iState and iJob together tell whether the handle is
// free: idle and no job. Both ways answer a 401 or 407 through PrepareRetry, and HTTPClient_Finish
// makes the handle free again. A callback must be set before the first step, and a pending job
// ended before release.
SCODE HTTPClient_Initial(THTTPClient *phClient, uint32_t dwVersion)
{
    if (phClient == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (dwVersion != HTTPCLIENT_VERSION)
        return HTTPCLIENT_E_VERSION;
    THTTPClient h = (THTTPClient)std::calloc(1, sizeof(*h));
    if (h == nullptr)
        return HTTPCLIENT_E_NO_MEMORY;
    // calloc leaves 0 here, which is a valid descriptor, so "no socket" has to be written as -1.
    h->sock = -1;
    h->iTunnelGetSock = -1;
    h->iTunnelPostSock = -1;
    HTTPAnswer_Reset(&h->tAnswer);
    *phClient = h;
    return S_OK;
}

SCODE HTTPClient_Release(THTTPClient *phClient)
{
    if (phClient == nullptr || *phClient == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    THTTPClient h = *phClient;
    // Both fields are needed: an asynchronous request that has not been stepped yet is still in
    // the idle state, and only iJob shows it.
    if (h->iState != HTTPSTATE_IDLE || h->iJob != HTTPJOB_NONE)
        return HTTPCLIENT_E_RELEASE_BUSY;
    HTTPClient_CloseSocket(&h->sock);
    // Tunnel sockets not handed to a caller are still the client's.
    HTTPClient_CloseSocket(&h->iTunnelGetSock);
    HTTPClient_CloseSocket(&h->iTunnelPostSock);
    std::free(h->pbySendBuf);
    std::free(h->ptSaved);
    // Credentials do not outlive the client in freed memory.
    std::memset(h, 0, sizeof(*h));
    std::free(h);
    *phClient = nullptr;
    return S_OK;
}

SCODE HTTPClient_SetCallback(THTTPClient h, PFHTTPClientNotify pfNotify, void *pvUser)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (pfNotify == nullptr)
        return HTTPCLIENT_E_NO_CALLBACK;
    h->pfNotify = pfNotify;
    h->pvUser = pvUser;
    return S_OK;
}

// Sending and receiving each cover two phases, and each phase gets the full time: a dwSend of 5000
// allows 5000 for the header and another 5000 for the body. aqwStart keeps the full amounts so
// that HTTPClient_NotifyEvent can refill aqwLeft.
static void SetPhaseBudgets(THTTPClient h, uint32_t dwConnect, uint32_t dwSend, uint32_t dwRecv)
{
    h->aqwStart[HTTPPHASE_CONNECT] = dwConnect;
    h->aqwStart[HTTPPHASE_SEND_HEADER] = dwSend;
    h->aqwStart[HTTPPHASE_SEND_BODY] = dwSend;
    h->aqwStart[HTTPPHASE_RECV_HEADER] = dwRecv;
    h->aqwStart[HTTPPHASE_RECV_BODY] = dwRecv;
    for (int i = 0; i < HTTPPHASE_COUNT; ++i)
        h->aqwLeft[i] = h->aqwStart[i];
}

// The budgets set here last until the next asynchronous request, which replaces them with those of
// its own record; a synchronous request leaves them alone.
SCODE HTTPClient_SetTimeout(THTTPClient h, uint32_t dwConnect, uint32_t dwSend, uint32_t dwRecv)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (dwConnect == 0 || dwSend == 0 || dwRecv == 0)
        return HTTPCLIENT_E_TIMEOUT_ZERO;
    SetPhaseBudgets(h, dwConnect, dwSend, dwRecv);
    return S_OK;
}

// Cuts a text that is too long without telling the caller: with sizTo 8, "abcdefghij" becomes
// "abcdefg". sizTo must be at least 1, or sizTo - 1 wraps round. The source needs no terminator if
// it is as large as the target.
static void CopyText(char *pszTo, const char *pszFrom, size_t sizTo)
{
    size_t n = strnlen(pszFrom, sizTo - 1);
    std::memcpy(pszTo, pszFrom, n);
    pszTo[n] = '\0';
}

// A new request's endpoint; the challenge values stay only for the same peer.
static void TakeEndpoint(THTTPAuthState *ptAuth, THTTPClientEndpoint *ptFrom)
{
    // All ones and 0 both mean "no address". Folding them into one value, in the caller's record
    // too, lets the comparison below treat them as the same peer.
    if (ptFrom->dwAddr == 0xFFFFFFFFu)
        ptFrom->dwAddr = 0;
    // The password is left out of the comparison because HTTPClient_Finish empties the stored one.
    // This must run before the copy below, which overwrites the old endpoint.
    int bSame = std::strncmp(ptAuth->tEnd.szHost, ptFrom->szHost, HTTPCLIENT_HOST_SIZE) == 0 &&
                ptAuth->tEnd.dwAddr == ptFrom->dwAddr && ptAuth->tEnd.dwPort == ptFrom->dwPort &&
                std::strncmp(ptAuth->tEnd.szUser, ptFrom->szUser, HTTPCLIENT_CRED_SIZE) == 0;
    if (!bSame) {
        std::memset(ptAuth, 0, sizeof(*ptAuth));
    }
    // The copy brings in the new password and scheme while the nonce beside tEnd stays. The last
    // byte of each text is then forced to zero in case the record's text fills its whole array.
    ptAuth->tEnd = *ptFrom;
    ptAuth->tEnd.szHost[HTTPCLIENT_HOST_SIZE - 1] = '\0';
    ptAuth->tEnd.szUser[HTTPCLIENT_CRED_SIZE - 1] = '\0';
    ptAuth->tEnd.szPassword[HTTPCLIENT_CRED_SIZE - 1] = '\0';
    // The copy above took the record's scheme. If this peer was already answered with Digest and
    // its nonce is still held, Digest is put back.
    if (bSame && ptAuth->bDigestUsed && ptAuth->tEnd.iAuthScheme != HTTPCLIENT_AUTH_DIGEST &&
        ptAuth->szNonce[0] != '\0')
        ptAuth->tEnd.iAuthScheme = HTTPCLIENT_AUTH_DIGEST;
}

// Checks run before anything is sent, and once iJob is set every refusal must put it back to
// HTTPJOB_NONE, or the handle stays occupied. In asynchronous mode S_OK means only that the job is
// prepared; the first HTTPClient_Step starts the work.
SCODE HTTPClient_Request(THTTPClient h, THTTPClientInfo *ptInfo, int32_t iMode, int32_t iMethod)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (ptInfo == nullptr)
        return HTTPCLIENT_E_NO_RECORD;
    if (h->iState != HTTPSTATE_IDLE)
        return HTTPCLIENT_E_BUSY;
    // A tunnel request yields sockets rather than a body, so the receive buffer and the POST body
    // are not demanded of it below.
    int bTunnel = h->bRtspTunnel || h->bMakerTunnel;
    if (iMode == HTTPCLIENT_MODE_ASYNC) {
        if (h->iJob != HTTPJOB_NONE)
            return HTTPCLIENT_E_JOB_BUSY;
        if (ptInfo->dwConnectTimeout == 0 || ptInfo->dwSendTimeout == 0 || ptInfo->dwRecvTimeout == 0)
            return HTTPCLIENT_E_TIMEOUT_ZERO;
        h->iJob = HTTPJOB_REQUEST;
        h->qwSelectCap = HTTPCLIENT_SELECT_CAP;
        SetPhaseBudgets(h, ptInfo->dwConnectTimeout, ptInfo->dwSendTimeout, ptInfo->dwRecvTimeout);
    } else {
        if (ptInfo->dwTotalTimeout == 0)
            return HTTPCLIENT_E_TOTAL_ZERO;
        if (!bTunnel && ptInfo->pbyRecvBuf == nullptr)
            return HTTPCLIENT_E_NO_BUFFER;
        if (!bTunnel && ptInfo->dwRecvBufSize == 0)
            return HTTPCLIENT_E_BUFFER_ZERO;
        h->iJob = HTTPJOB_REQUEST;
        h->qwTotalLeft = ptInfo->dwTotalTimeout;
        // Only what the body fills is written, and a terminator after it (RunSync): clearing a
        // large buffer would cost more than a small request.
        if (ptInfo->pbyRecvBuf != nullptr)
            ptInfo->pbyRecvBuf[0] = 0;
    }
    // The first failing check decides the code, the proxy before the server. Ports count by their
    // low 16 bits, so 0x10000 is refused like 0. A peer needs either an address or a host name.
    SCODE sc = S_OK;
    if (ptInfo->bProxy == 1 && (ptInfo->tProxy.dwPort & 0xFFFFu) == 0)
        sc = HTTPCLIENT_E_PROXY_PORT;
    else if (ptInfo->bProxy == 1 && (ptInfo->tProxy.dwAddr == 0 || ptInfo->tProxy.dwAddr == 0xFFFFFFFFu) &&
             ptInfo->tProxy.szHost[0] == '\0')
        sc = HTTPCLIENT_E_PROXY_HOST;
    else if ((ptInfo->tServer.dwPort & 0xFFFFu) == 0)
        sc = HTTPCLIENT_E_SERVER_PORT;
    else if ((ptInfo->tServer.dwAddr == 0 || ptInfo->tServer.dwAddr == 0xFFFFFFFFu) &&
             ptInfo->tServer.szHost[0] == '\0')
        sc = HTTPCLIENT_E_SERVER_HOST;
    else if (ptInfo->szURL[0] == '\0')
        sc = HTTPCLIENT_E_URL;
    if (sc != S_OK) {
        h->iJob = HTTPJOB_NONE;
        return sc;
    }
    TakeEndpoint(&h->tServer, &ptInfo->tServer);
    TakeEndpoint(&h->tProxy, &ptInfo->tProxy);
    h->bProxy = ptInfo->bProxy;
    CopyText(h->szURL, ptInfo->szURL, sizeof(h->szURL));
    // All four are emptied first since only one branch fills its share; otherwise a header of the
    // previous request would be sent again. A non-empty szExtraHeader takes the place of the three
    // separate fields.
    h->szExtraHeader[0] = h->szReferer[0] = h->szUserAgent[0] = h->szContentType[0] = '\0';
    if (ptInfo->szExtraHeader[0] != '\0') {
        CopyText(h->szExtraHeader, ptInfo->szExtraHeader, sizeof(h->szExtraHeader));
    } else {
        CopyText(h->szReferer, ptInfo->szReferer, sizeof(h->szReferer));
        CopyText(h->szUserAgent, ptInfo->szUserAgent, sizeof(h->szUserAgent));
        CopyText(h->szContentType, ptInfo->szContentType, sizeof(h->szContentType));
    }
    h->bKeepAlive = ptInfo->bKeepAlive;
    // Texts from outside (a router's control URL, a configured login) are refused before any
    // traffic, rather than let them add lines to the request.
    if (!HTTPClient_TextsAreClean(h)) {
        h->iJob = HTTPJOB_NONE;
        return HTTPCLIENT_E_BAD_TEXT;
    }
    h->bUpload = 0;
    // An upload needs synchronous mode, both surrounding texts and an open file; if one is
    // missing, the request goes on with the plain body.
    if (iMode == HTTPCLIENT_MODE_SYNC && ptInfo->szUploadPrefix[0] != '\0' && ptInfo->szUploadSuffix[0] != '\0' &&
        ptInfo->pfUpload != nullptr) {
        h->bUpload = 1;
        CopyText(h->szUploadPrefix, ptInfo->szUploadPrefix, sizeof(h->szUploadPrefix));
        CopyText(h->szUploadSuffix, ptInfo->szUploadSuffix, sizeof(h->szUploadSuffix));
        h->pfUpload = ptInfo->pfUpload;
        h->dwUploadFileSent = 0;
        // The file is sent from its beginning, wherever the caller left its position.
        std::rewind(h->pfUpload);
    }
    // The body is borrowed, not copied: it must stay valid until the job ends. HTTPClient_Finish
    // drops the pointer without freeing it.
    h->pbyBody = ptInfo->pbyBody;
    h->dwBodyLen = ptInfo->dwBodyLen;
    if (iMethod == HTTPCLIENT_POST) {
        if (!bTunnel && !h->bUpload && ptInfo->pbyBody == nullptr)
            sc = HTTPCLIENT_E_NO_BODY;
        else if (!bTunnel && ptInfo->dwBodyLen == 0)
            sc = HTTPCLIENT_E_BODY_ZERO;
        if (sc == S_OK && h->pbySendBuf == nullptr) {
            // The buffer has room for the request text as well as the body: a plain body of 1000
            // bytes gets 1000 + HTTPCLIENT_REQUEST_SIZE.
            h->dwSendBufSize = (h->bUpload ? h->dwBodyLen + 170u : h->dwBodyLen) + HTTPCLIENT_REQUEST_SIZE;
            h->pbySendBuf = (uint8_t *)std::malloc(h->dwSendBufSize);
            if (h->pbySendBuf == nullptr)
                sc = HTTPCLIENT_E_NO_MEMORY;
        } else if (sc == S_OK && h->dwSendBufSize < h->dwBodyLen + HTTPCLIENT_REQUEST_SIZE && !h->bUpload) {
            // The buffer of an earlier request is too small for this body.
            std::free(h->pbySendBuf);
            h->dwSendBufSize = h->dwBodyLen + HTTPCLIENT_REQUEST_SIZE;
            h->pbySendBuf = (uint8_t *)std::malloc(h->dwSendBufSize);
            if (h->pbySendBuf == nullptr)
                sc = HTTPCLIENT_E_NO_MEMORY;
        }
        if (sc != S_OK) {
            h->iJob = HTTPJOB_NONE;
            return sc;
        }
    }
    h->iMode = iMode;
    h->iMethod = iMethod;
    if (iMethod == HTTPCLIENT_GET && bTunnel) {
        HTTPClient_MakeCookie(h->szSessionCookie);
        // The cookie goes into the caller's record before that record is saved below, so the saved
        // copy carries it too.
        std::memcpy(ptInfo->szSessionCookie, h->szSessionCookie, sizeof(ptInfo->szSessionCookie));
        // One saved record is kept per client and reused by later tunnel requests;
        // HTTPClient_Release frees it. The caller may pass that very record, in which case there
        // is nothing to copy.
        THTTPClientInfo *ptCopy = h->ptSaved != nullptr ? h->ptSaved : (THTTPClientInfo *)std::malloc(sizeof(*ptCopy));
        if (ptCopy != nullptr && ptCopy != ptInfo) {
            std::memcpy(ptCopy, ptInfo, sizeof(*ptCopy));
            h->ptSaved = ptCopy;
        }
    }
    h->bStream = ptInfo->bStream;
    // HTTPClient_GetStreamAsync sets bStreamMode beforehand; it survives only when the record asks
    // for a stream as well.
    h->bStreamMode = h->bStream == 1 && h->bStreamMode;
    ptInfo->szResponseHeader[0] = '\0';
    // Points into the caller's record, so an asynchronous caller must keep the record alive until
    // HTTPClient_Finish clears this pointer.
    h->pszResponseHeader = ptInfo->szResponseHeader;
    h->iStatusIndex = 0;
    h->dwReceived = 0;
    h->pbyRecvBuf = ptInfo->pbyRecvBuf;
    h->dwRecvBufSize = ptInfo->dwRecvBufSize;
    h->iRetries401 = h->iRetries407 = 0;
    h->dwProxyPostCount = 0;
    HTTPClient_ResetAnswer(h);
    h->iPhaseNext = HTTPPHASE_NONE;
    h->iState = HTTPSTATE_IDLE;
    h->qwDeadlineMs = 0;
    if (iMode == HTTPCLIENT_MODE_ASYNC) {
        // A stream has no natural end, so it keeps the deadline 0 set above.
        if (!h->bStreamMode) {
            uint64_t qwTotalUs = ptInfo->dwTotalTimeout != 0 ? (uint64_t)ptInfo->dwTotalTimeout
                                                             : (uint64_t)ptInfo->dwConnectTimeout +
                                                                   ptInfo->dwSendTimeout + ptInfo->dwRecvTimeout;
            // Timeouts are in microseconds and the deadline in milliseconds, rounded up so that a
            // short timeout does not become zero: 1500 gives (1500 + 999) / 1000 = 2. Without a
            // total, the three phase times are added in 64 bits, which cannot overflow.
            h->qwDeadlineMs = OSClock_GetMs() + (qwTotalUs + 999) / 1000;
        }
        return S_OK;
    }
    return HTTPClient_RunSync(h, ptInfo);
}

// The plain calls are never tunnel requests, whatever an earlier tunnel call left.
static void ClearTunnel(THTTPClient h)
{
    // While a job is pending the flags still belong to it and are left as they are. A null client
    // is passed over here and reported by HTTPClient_Request.
    if (h != nullptr && h->iState == HTTPSTATE_IDLE && h->iJob == HTTPJOB_NONE)
        h->bRtspTunnel = h->bMakerTunnel = 0;
}

SCODE HTTPClient_Get(THTTPClient h, THTTPClientInfo *ptInfo)
{
    ClearTunnel(h);
    return HTTPClient_Request(h, ptInfo, HTTPCLIENT_MODE_SYNC, HTTPCLIENT_GET);
}

SCODE HTTPClient_Post(THTTPClient h, THTTPClientInfo *ptInfo)
{
    ClearTunnel(h);
    return HTTPClient_Request(h, ptInfo, HTTPCLIENT_MODE_SYNC, HTTPCLIENT_POST);
}

SCODE HTTPClient_GetAsync(THTTPClient h, THTTPClientInfo *ptInfo)
{
    ClearTunnel(h);
    return HTTPClient_Request(h, ptInfo, HTTPCLIENT_MODE_ASYNC, HTTPCLIENT_GET);
}

SCODE HTTPClient_PostAsync(THTTPClient h, THTTPClientInfo *ptInfo)
{
    ClearTunnel(h);
    return HTTPClient_Request(h, ptInfo, HTTPCLIENT_MODE_ASYNC, HTTPCLIENT_POST);
}

SCODE HTTPClient_GetStreamAsync(THTTPClient h, THTTPClientInfo *ptInfo)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (ptInfo == nullptr)
        return HTTPCLIENT_E_NO_RECORD;
    ClearTunnel(h);
    // Must be set before the request starts, because HTTPClient_Request reads it to decide about
    // the deadline.
    h->bStreamMode = 1;
    SCODE sc = HTTPClient_Request(h, ptInfo, HTTPCLIENT_MODE_ASYNC, HTTPCLIENT_GET);
    if (SCODE_FAILED(sc))
        h->bStreamMode = 0;
    return sc;
}

// Ends a job whatever its outcome. The callback, the saved record, the tunnel sockets and both
// endpoints with their challenge values stay, so that a later request to the same peer can reuse
// the nonce.
void HTTPClient_Finish(THTTPClient h)
{
    HTTPClient_CloseSocket(&h->sock);
    std::free(h->pbySendBuf);
    h->pbySendBuf = nullptr;
    h->dwSendBufSize = h->dwSendLen = h->dwSendSent = 0;
    HTTPClient_ResetAnswer(h);
    h->iState = HTTPSTATE_IDLE;
    h->iJob = HTTPJOB_NONE;
    h->iPhaseNext = HTTPPHASE_NONE;
    h->pszResponseHeader = nullptr;
    h->bUpload = 0;
    h->pfUpload = nullptr;
    h->pbyBody = nullptr;
    h->bStreamMode = 0;
    // The next request brings its password again through TakeEndpoint, so none is kept between
    // jobs.
    h->tServer.tEnd.szPassword[0] = '\0';
    h->tProxy.tEnd.szPassword[0] = '\0';
}

// The endpoint a 401 or 407 concerns; -1 when no retry may follow.
static int PrepareRetry(THTTPClient h, SCODE sc, THTTPClientInfo *ptInfo, int bCount)
{
    // A 401 concerns the server and a 407 the proxy, each with its own credentials, challenge and
    // retry count, so a request may go through both.
    int bProxy = sc == HTTPCLIENT_E_STATUS_407;
    THTTPAuthState *ptAuth = bProxy ? &h->tProxy : &h->tServer;
    int32_t *piRetries = bProxy ? &h->iRetries407 : &h->iRetries401;
    if (ptAuth->tEnd.szUser[0] == '\0' && ptAuth->tEnd.szPassword[0] == '\0')
        return -1;
    if (bProxy && h->bProxy != 1)
        return -1;
    if (bCount && *piRetries >= HTTPCLIENT_MAX_RETRIES)
        return -1;
    // The challenge must be taken before the answer is reset below, since it is read out of
    // tAnswer.
    if (HTTPClient_TakeChallenge(ptAuth, bProxy ? &h->tAnswer.tProxy : &h->tAnswer.tServer) != 0)
        return -1;
    ++*piRetries;
    // The synchronous caller gets the chosen scheme back in its record, so reusing the record
    // starts with that scheme.
    if (ptInfo != nullptr)
        (bProxy ? &ptInfo->tProxy : &ptInfo->tServer)->iAuthScheme = ptAuth->tEnd.iAuthScheme;
    // The retry goes over a new connection, hence the closed socket and the return to the connect
    // state.
    HTTPClient_CloseSocket(&h->sock);
    HTTPClient_ResetAnswer(h);
    h->iState = HTTPSTATE_CONNECT;
    return 0;
}

// The loop ends only when the handle is free again, so each outcome is noted in scFail or scLast
// and the state set to HTTPSTATE_FINISH to let the clean-up run. The code of the final pass itself
// is dropped.
SCODE HTTPClient_RunSync(THTTPClient h, THTTPClientInfo *ptInfo)
{
    SCODE scFail = S_OK, scLast = S_OK;
    int32_t iIndex = 0;
    for (;;) {
        SCODE sc = HTTPClient_RunState(h);
        if (h->iState == HTTPSTATE_IDLE && h->iJob == HTTPJOB_NONE)
            break;
        // Kept in a local because HTTPClient_Finish resets the answer before the loop ends.
        if (h->tAnswer.bStatusSeen)
            iIndex = h->tAnswer.iStatusIndex;
        // These codes mean "carry on". HTTPCLIENT_S_NOT_200 is among them, so an error answer is
        // still processed to its end, and its status is reported after the loop.
        if (sc == S_OK || sc == HTTPCLIENT_S_NOTHING || sc == HTTPCLIENT_S_NOT_READY ||
            sc == HTTPCLIENT_S_WOULD_BLOCK || sc == HTTPCLIENT_S_NOT_200)
            continue;
        if (sc == HTTPCLIENT_S_RTSP_GET) {
            // The GET socket now belongs to the caller; without the -1 it would be closed with the
            // job. The same request then goes on as a POST over a second connection.
            ptInfo->iTunnelGetSock = h->sock;
            h->sock = -1;
            h->iMethod = HTTPCLIENT_POST;
            if (h->pbySendBuf == nullptr) {
                h->dwSendBufSize = HTTPCLIENT_REQUEST_SIZE;
                h->pbySendBuf = (uint8_t *)std::malloc(h->dwSendBufSize);
                if (h->pbySendBuf == nullptr) {
                    scFail = HTTPCLIENT_E_NO_MEMORY;
                    h->iState = HTTPSTATE_FINISH;
                    continue;
                }
            }
            HTTPClient_ResetAnswer(h);
            iIndex = 0;
            h->iState = HTTPSTATE_CONNECT;
            continue;
        }
        if (sc == HTTPCLIENT_S_RTSP_POST) {
            ptInfo->iTunnelPostSock = h->sock;
            h->sock = -1;
            scLast = sc;
            h->iState = HTTPSTATE_FINISH;
            continue;
        }
        if ((sc == HTTPCLIENT_E_STATUS_401 || sc == HTTPCLIENT_E_STATUS_407) && PrepareRetry(h, sc, ptInfo, 1) == 0) {
            // Forgets the status just answered. Otherwise a retry that fails to connect would
            // still be reported as 401.
            iIndex = 0;
            continue;
        }
        if (SCODE_FAILED(sc))
            scFail = sc;
        else
            scLast = sc;
        h->iState = HTTPSTATE_FINISH;
    }
    h->iStatusIndex = iIndex;
    // The field is the buffer's capacity on the way in and the number of bytes received on the way
    // out, so a caller that reuses the record must set it again.
    ptInfo->dwRecvBufSize = h->dwReceived;
    // A body that fills the buffer exactly gets no terminator.
    if (h->pbyRecvBuf != nullptr && h->dwReceived < h->dwRecvBufSize)
        h->pbyRecvBuf[h->dwReceived] = 0;
    // Index 3 is status 200 and 0 is no known status. Any other wins over scFail: 404 has index 21
    // and returns HTTPCLIENT_E_STATUS + 21, and 206, index 9, is returned as an error too.
    if (iIndex != 0 && iIndex != 3)
        return HTTPCLIENT_E_STATUS + (uint32_t)iIndex;
    if (scFail != S_OK)
        return scFail;
    return scLast;
}

int32_t HTTPClient_NotifyEvent(void *pvUser, int32_t iEvent, void *pvData, THTTPClient h)
{
    if (h == nullptr || h->pfNotify == nullptr)
        return 0;
    // A timeout budget is refilled only after the callback returns, for both phases of the
    // direction concerned. Without a callback nothing is refilled.
    int32_t iRet = h->pfNotify(pvUser, iEvent, pvData, h);
    if (iEvent == HTTPCLIENT_EV_CONNECT_TIMEOUT)
        h->aqwLeft[HTTPPHASE_CONNECT] = h->aqwStart[HTTPPHASE_CONNECT];
    else if (iEvent == HTTPCLIENT_EV_SEND_TIMEOUT)
        h->aqwLeft[HTTPPHASE_SEND_HEADER] = h->aqwStart[HTTPPHASE_SEND_HEADER],
        h->aqwLeft[HTTPPHASE_SEND_BODY] = h->aqwStart[HTTPPHASE_SEND_BODY];
    else if (iEvent == HTTPCLIENT_EV_RECV_TIMEOUT)
        h->aqwLeft[HTTPPHASE_RECV_HEADER] = h->aqwStart[HTTPPHASE_RECV_HEADER],
        h->aqwLeft[HTTPPHASE_RECV_BODY] = h->aqwStart[HTTPPHASE_RECV_BODY];
    return iRet;
}

static void Notify(THTTPClient h, int32_t iEvent, void *pvData)
{
    HTTPClient_NotifyEvent(h->pvUser, iEvent, pvData, h);
}

SCODE HTTPClient_Step(THTTPClient h)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (h->iState < 0 || h->iState >= HTTPSTATE_COUNT)
        return HTTPCLIENT_E_STATE_RANGE;
    if (h->pfNotify == nullptr)
        return HTTPCLIENT_E_STEP_NO_CALLBACK;
    // Relies on the order of the state values: every state from HTTPSTATE_TUNNEL_WRITE on is a
    // tunnel state.
    if (h->iState >= HTTPSTATE_TUNNEL_WRITE)
        return HTTPClient_RunTunnelState(h);
    SCODE sc = HTTPClient_RunState(h);
    if (sc == S_OK)
        return S_OK;
    switch (sc) {
    case HTTPCLIENT_S_CHUNKED_DONE:
    case HTTPCLIENT_S_LENGTH_DONE:
        // In stream mode the end of one body does not end the job; no event is sent and the
        // connection stays.
        if (h->bStreamMode) {
            h->tAnswer.bContentLength = 0;
            return S_OK;
        }
        // The event comes before HTTPClient_Finish, which resets the answer and drops the header
        // pointer the callback may want to look at.
        Notify(h, HTTPCLIENT_EV_COMPLETE, nullptr);
        HTTPClient_Finish(h);
        return S_OK;
    case HTTPCLIENT_S_CLOSED:
        Notify(h, HTTPCLIENT_EV_CLOSED, nullptr);
        HTTPClient_Finish(h);
        return S_OK;
    case HTTPCLIENT_S_NOT_200: Notify(h, HTTPCLIENT_EV_STATUS + h->iStatusIndex, nullptr); return S_OK;
    case HTTPCLIENT_S_RTSP_GET: {
        int sock = h->sock;
        // The socket leaves the handle before the callback sees it, so it passes to the callback.
        // The pointer refers to a local and is valid only during the call.
        h->sock = -1;
        Notify(h, HTTPCLIENT_EV_RTSP_GET, &sock);
        h->iMethod = HTTPCLIENT_POST;
        if (h->pbySendBuf == nullptr) {
            h->dwSendBufSize = HTTPCLIENT_REQUEST_SIZE;
            h->pbySendBuf = (uint8_t *)std::malloc(h->dwSendBufSize);
        }
        if (h->pbySendBuf == nullptr) {
            Notify(h, HTTPCLIENT_EV_OTHER, nullptr);
            HTTPClient_Finish(h);
            return HTTPCLIENT_E_NO_MEMORY;
        }
        HTTPClient_ResetAnswer(h);
        h->iState = HTTPSTATE_CONNECT;
        return S_OK;
    }
    case HTTPCLIENT_S_RTSP_POST: {
        int sock = h->sock;
        h->sock = -1;
        Notify(h, HTTPCLIENT_EV_RTSP_POST, &sock);
        HTTPClient_Finish(h);
        return S_OK;
    }
    default: break;
    }
    // Codes that are neither failures nor handled above are reported, and the job goes on with the
    // next step.
    if (!SCODE_FAILED(sc)) {
        Notify(h, HTTPCLIENT_EV_OTHER, nullptr);
        return S_OK;
    }
    if (sc == HTTPCLIENT_E_STATUS_401 || sc == HTTPCLIENT_E_STATUS_407) {
        // Counted here too: a server that keeps challenging must not hold the caller for ever.
        if (PrepareRetry(h, sc, nullptr, 1) == 0) {
            // PrepareRetry has already chosen the scheme and set the connect state, so the event
            // shows the endpoint as the next step will use it.
            int bProxy = sc == HTTPCLIENT_E_STATUS_407;
            Notify(h, bProxy ? HTTPCLIENT_EV_RETRY_407 : HTTPCLIENT_EV_RETRY_401,
                   bProxy ? &h->tProxy.tEnd : &h->tServer.tEnd);
            return S_OK;
        }
    }
    // Whatever the code, a failure ends the job: one event, then HTTPClient_Finish. Plain
    // HTTPCLIENT_E_STATUS, with no index added, gets the event for a missing status.
    int32_t iEvent = HTTPCLIENT_EV_OTHER;
    if (sc == HTTPCLIENT_E_CONNECT_TIMEOUT)
        iEvent = HTTPCLIENT_EV_CONNECT_TIMEOUT;
    else if (sc == HTTPCLIENT_E_SEND_TIMEOUT)
        iEvent = HTTPCLIENT_EV_SEND_TIMEOUT;
    else if (sc == HTTPCLIENT_E_RECV_TIMEOUT)
        iEvent = HTTPCLIENT_EV_RECV_TIMEOUT;
    else if (sc == HTTPCLIENT_E_CALLBACK_BUFFER)
        iEvent = HTTPCLIENT_EV_NO_BUFFER;
    else if (sc == HTTPCLIENT_E_STATUS)
        iEvent = HTTPCLIENT_EV_NO_STATUS;
    Notify(h, iEvent, nullptr);
    HTTPClient_Finish(h);
    return sc;
}

// Drops a pending job without any event. The handle itself stays usable and must still be given to
// HTTPClient_Release.
SCODE HTTPClient_Close(THTTPClient h)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (h->iJob == HTTPJOB_CLOSING)
        return HTTPCLIENT_S_CLOSING;
    h->iJob = HTTPJOB_CLOSING;
    h->iState = HTTPSTATE_FINISH;
    HTTPClient_Finish(h);
    return S_OK;
}
