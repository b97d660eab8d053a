// The engine: one function per state, run in a loop by a synchronous request and one per
// HTTPClient_Step by an asynchronous one, over one non-blocking socket waited on with poll.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HTTPClientPriv.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/SocketOper.h"

// Drives one request from connecting to the last body byte. HTTPClient_RunState does one step for
// iState; the state functions move iState on, and their return codes tell the caller whether to go
// on, wait or stop. A plain GET passes connect, compose, authorize, send header, receive header
// and receive body. SendSome and RecvSome do the socket work and charge waiting time to the
// budgets. Answer bytes collect in abyAnswer, from which ParseLines, ReadChunkHeader and
// StateRecvBody take in turn. A closed socket leaves -1 in sock, which later steps test.
void HTTPClient_CloseSocket(int *psock)
{
    if (*psock >= 0)
        close(*psock);
    *psock = -1;
}

// iPhase picks the budget that Budget returns in the asynchronous mode, and the fresh stamp means
// that time before this call is charged to no phase.
void HTTPClient_StartPhase(THTTPClient h, int32_t iPhase)
{
    h->iPhaseNext = iPhase;
    h->qwStampMs = OSClock_GetMs();
}

// Clears what belongs to one answer and one sending so that a request can run again. It leaves
// sock alone, yet clearing bConnectStarted makes StateConnect create a new socket, so an open one
// must be closed or handed over first.
void HTTPClient_ResetAnswer(THTTPClient h)
{
    HTTPAnswer_Reset(&h->tAnswer);
    h->dwAnswerLen = 0;
    h->dwHeaderBytes = 0;
    h->abyAnswer[0] = 0;
    h->dwChunkLeft = 0;
    h->bChunkDataSeen = 0;
    h->bStatusEventSent = 0;
    h->bBodySending = 0;
    h->dwRequestSent = 0;
    h->dwSendSent = 0;
    h->bConnectStarted = 0;
}

// A synchronous request has one budget for everything; an asynchronous one has a budget for each
// phase, chosen by iPhaseNext.
static uint64_t *Budget(THTTPClient h)
{
    return h->iMode == HTTPCLIENT_MODE_SYNC ? &h->qwTotalLeft : &h->aqwLeft[h->iPhaseNext];
}

// Deducts the time since the last stamp; -1 when the budget is used up. The phase budgets of the
// asynchronous mode start again with every byte: its overall deadline ends a trickle.
static int UpdateBudget(THTTPClient h)
{
    uint64_t qwNow = OSClock_GetMs();
    if (h->iMode == HTTPCLIENT_MODE_ASYNC && h->qwDeadlineMs != 0 && qwNow >= h->qwDeadlineMs) {
        *Budget(h) = 0;
        return -1;
    }
    // The clock counts milliseconds and the budgets microseconds: 250 ms passed take 250000 from
    // the budget. A budget that is already 0 fails even when no time has passed.
    uint64_t qwElapsedUs = (qwNow - h->qwStampMs) * 1000u;
    uint64_t *pqw = Budget(h);
    if (qwElapsedUs >= *pqw) {
        *pqw = 0;
        return -1;
    }
    *pqw -= qwElapsedUs;
    if (h->iMode == HTTPCLIENT_MODE_ASYNC && *pqw < h->qwSelectCap)
        h->qwSelectCap = *pqw;
    h->qwStampMs = qwNow;
    return 0;
}

static int WaitMs(THTTPClient h)
{
    uint64_t qwUs = h->iMode == HTTPCLIENT_MODE_SYNC ? h->qwTotalLeft : h->qwSelectCap;
    if (h->iMode == HTTPCLIENT_MODE_ASYNC && *Budget(h) < qwUs)
        qwUs = *Budget(h);
    // Rounded up, so that 1 to 999 microseconds still wait 1 ms; rounding down would give poll a
    // wait of 0 and make the caller spin until the budget ran out.
    uint64_t qwMs = (qwUs + 999) / 1000;
    if (h->iMode == HTTPCLIENT_MODE_ASYNC && h->qwDeadlineMs != 0) {
        uint64_t qwLeft = OSClock_MsUntil(h->qwDeadlineMs);
        if (qwLeft < qwMs)
            qwMs = qwLeft;
    }
    return qwMs > 0x7FFFFFFF ? 0x7FFFFFFF : (int)qwMs;
}

// Refills the phase budgets after progress in the asynchronous mode; the synchronous total is
// never refilled by it.
static void RestoreBudgets(THTTPClient h, int32_t iFirst, int32_t iLast)
{
    if (h->iMode != HTTPCLIENT_MODE_ASYNC)
        return;
    for (int32_t i = iFirst; i <= iLast; ++i)
        h->aqwLeft[i] = h->aqwStart[i];
}

// -1 the wait failed, 0 nothing ready, else the revents.
static int WaitFor(int sock, short nEvents, int iMs)
{
    struct pollfd tPoll = {sock, nEvents, 0};
    int n;
    do {
        n = poll(&tPoll, 1, iMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    // The revents may hold an error or hang-up without the asked event; that still counts as
    // ready, and the send or recv that follows reports the failure.
    return n == 0 ? 0 : (tPoll.revents != 0 ? tPoll.revents : 0);
}

static int ResolveEndpoint(THTTPClientEndpoint *ptEnd, uint32_t dwTimeoutSec)
{
    // An address once found is kept in the endpoint, so later calls skip the lookup; changing
    // szHost has no effect until dwAddr is cleared. Without a host name the address is taken as it
    // is.
    if (ptEnd->szHost[0] == '\0' || ptEnd->dwAddr != 0)
        return 0;
    struct in_addr tAddr;
    if (inet_pton(AF_INET, ptEnd->szHost, &tAddr) == 1) {
        ptEnd->dwAddr = tAddr.s_addr;
        return 0;
    }
    uint32_t adwServer[2] = {0, 0};
    if (NetUtility_GetDNSIP(&adwServer[0], &adwServer[1]) != 0)
        return -1;
    for (uint32_t dwServer : adwServer) {
        uint32_t dwAddr = 0;
        if (dwServer != 0 && NetUtility_DNSResolve(dwServer, ptEnd->szHost, dwTimeoutSec, &dwAddr) == 0 &&
            dwAddr != 0) {
            ptEnd->dwAddr = dwAddr;
            return 0;
        }
    }
    return -1;
}

static SCODE Resolve(THTTPClient h)
{
    if (UpdateBudget(h) != 0)
        return HTTPCLIENT_E_RESOLVE;
    uint64_t qwUs = h->iMode == HTTPCLIENT_MODE_SYNC ? h->qwTotalLeft : h->qwSelectCap;
    // Lookups take whole seconds: 2500000 microseconds give 2, and anything under one second is
    // raised to 1. That may overrun the budget, which is why it is checked again afterwards.
    uint32_t dwSec = (uint32_t)(qwUs / 1000000u);
    if (dwSec == 0)
        dwSec = 1;
    // Behind a proxy the server's address is still needed, because HTTPClient_Compose prints it
    // into the request line.
    if ((h->bProxy == 1 && ResolveEndpoint(&h->tProxy.tEnd, dwSec) != 0) ||
        ResolveEndpoint(&h->tServer.tEnd, dwSec) != 0)
        return HTTPCLIENT_E_RESOLVE;
    if (UpdateBudget(h) != 0)
        return HTTPCLIENT_E_RESOLVE;
    return S_OK;
}

// Runs once per wait: the first call resolves and starts the connect, later calls find
// bConnectStarted set and go on waiting for the same socket. HTTPCLIENT_S_NOTHING means still
// pending, with the state unchanged.
static SCODE StateConnect(THTTPClient h)
{
    if (!h->bConnectStarted) {
        HTTPClient_StartPhase(h, HTTPPHASE_CONNECT);
        SCODE sc = Resolve(h);
        if (sc != S_OK)
            return sc;
        h->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (h->sock < 0)
            return HTTPCLIENT_E_SOCKET;
        if (NetUtility_SetNonBlocking(h->sock) != 0) {
            HTTPClient_CloseSocket(&h->sock);
            return HTTPCLIENT_E_NONBLOCK;
        }
        (void)NetUtility_SetReuseAddr(h->sock);
        const THTTPClientEndpoint *ptTarget = h->bProxy == 1 ? &h->tProxy.tEnd : &h->tServer.tEnd;
        struct sockaddr_in tAddr;
        std::memset(&tAddr, 0, sizeof(tAddr));
        tAddr.sin_family = AF_INET;
        tAddr.sin_addr.s_addr = ptTarget->dwAddr;
        tAddr.sin_port = htons((uint16_t)(ptTarget->dwPort & 0xFFFFu));
        h->bConnectStarted = 1;
        uint32_t dwErr = 0;
        if (SocketOper_Connect(h->sock, (struct sockaddr *)&tAddr, sizeof(tAddr), &dwErr) != S_OK) {
            HTTPClient_CloseSocket(&h->sock);
            return HTTPCLIENT_E_WAIT;
        }
    }
    if (h->sock < 0)
        return HTTPCLIENT_E_NO_SOCKET;
    if (UpdateBudget(h) != 0) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_CONNECT_TIMEOUT;
    }
    uint32_t dwErr = 0;
    SCODE scWait = SocketOper_WaitConnect(h->sock, (uint32_t)WaitMs(h), &dwErr);
    bool bPending = scWait == SOCKOPER_S_WOULDBLOCK;
    if (!bPending && scWait != S_OK) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_WAIT;
    }
    // UpdateBudget has to stand first so that the wait is charged in either case. A connection
    // that completed during the last wait is kept even if the budget ran out; only a pending one
    // times out.
    if (UpdateBudget(h) != 0 && bPending) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_CONNECT_TIMEOUT;
    }
    if (bPending)
        return HTTPCLIENT_S_NOTHING;
    RestoreBudgets(h, HTTPPHASE_CONNECT, HTTPPHASE_CONNECT);
    h->iState = HTTPSTATE_COMPOSE;
    return S_OK;
}

// Sends what the socket takes, which may be less than dwLen, so callers advance by *pdwSent and
// come again. Not ready and would-block leave the socket open for another try; failures close it.
static SCODE SendSome(THTTPClient h, const uint8_t *pbyData, uint32_t dwLen, uint32_t *pdwSent)
{
    *pdwSent = 0;
    if (h->sock < 0)
        return HTTPCLIENT_E_NO_SOCKET;
    if (dwLen == 0) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_SEND_NO_DATA;
    }
    if (UpdateBudget(h) != 0) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_SEND_TIMEOUT;
    }
    int iReady = WaitFor(h->sock, POLLOUT, WaitMs(h));
    if (iReady < 0) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_WAIT;
    }
    if (iReady == 0) {
        // An empty wait means either that the budget is gone or just that the shorter select cap
        // ended; the second case lets the asynchronous caller have its turn.
        if (UpdateBudget(h) != 0) {
            HTTPClient_CloseSocket(&h->sock);
            return HTTPCLIENT_E_SEND_TIMEOUT;
        }
        return HTTPCLIENT_S_NOTHING;
    }
    // Without MSG_NOSIGNAL a peer that has closed could raise SIGPIPE, which ends the process by
    // default.
    ssize_t n = send(h->sock, pbyData, dwLen, MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return HTTPCLIENT_S_WOULD_BLOCK;
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_SEND;
    }
    RestoreBudgets(h, HTTPPHASE_SEND_HEADER, HTTPPHASE_SEND_BODY);
    *pdwSent = (uint32_t)n;
    return S_OK;
}

// bPoll: look without waiting (a POST's body is still going out).
static SCODE RecvSome(THTTPClient h, uint8_t *pbyBuf, uint32_t dwLen, int bPoll, uint32_t *pdwGot)
{
    *pdwGot = 0;
    if (h->sock < 0)
        return HTTPCLIENT_E_NO_SOCKET;
    if (pbyBuf == nullptr || dwLen == 0) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_RECV_NO_BUFFER;
    }
    // A poll charges nothing: the send phase is still current and does its own accounting.
    if (!bPoll && UpdateBudget(h) != 0) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_RECV_TIMEOUT;
    }
    int iReady = WaitFor(h->sock, POLLIN, bPoll ? 0 : WaitMs(h));
    if (iReady < 0) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_WAIT;
    }
    if (iReady == 0) {
        if (!bPoll && UpdateBudget(h) != 0) {
            HTTPClient_CloseSocket(&h->sock);
            return HTTPCLIENT_E_RECV_TIMEOUT;
        }
        return HTTPCLIENT_S_NOTHING;
    }
    ssize_t n = recv(h->sock, pbyBuf, dwLen, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return HTTPCLIENT_S_WOULD_BLOCK;
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_RECV;
    }
    // The peer's orderly end is not an error at this level. Callers check HTTPCLIENT_S_CLOSED by
    // itself, because it depends on the framing whether the answer was complete.
    if (n == 0) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_S_CLOSED;
    }
    RestoreBudgets(h, HTTPPHASE_RECV_HEADER, HTTPPHASE_RECV_BODY);
    *pdwGot = (uint32_t)n;
    return S_OK;
}

static void Consume(THTTPClient h, uint32_t dwCount)
{
    if (dwCount > h->dwAnswerLen)
        dwCount = h->dwAnswerLen;
    // Unread bytes move to the front, as the readers start at abyAnswer[0]; the ranges can
    // overlap, hence memmove.
    std::memmove(h->abyAnswer, h->abyAnswer + dwCount, h->dwAnswerLen - dwCount);
    h->dwAnswerLen -= dwCount;
    h->abyAnswer[h->dwAnswerLen] = 0;
}

// Loops until a whole chunk header is in the buffer, since it may arrive in pieces. For 1a and a
// line end it leaves dwChunkLeft at 26. The receive may also bring chunk data, which stays in
// abyAnswer for StateRecvBody.
static SCODE ReadChunkHeader(THTTPClient h)
{
    for (;;) {
        uint32_t dwSize = 0;
        size_t sizUsed = 0;
        int iRc = HTTPChunk_Parse(h->abyAnswer, h->dwAnswerLen, h->bChunkDataSeen, &dwSize, &sizUsed);
        if (iRc == HTTPCHUNK_DATA) {
            Consume(h, (uint32_t)sizUsed);
            h->dwChunkLeft = dwSize;
            // From now on a line end stands between the data and the next size, so HTTPChunk_Parse
            // must expect it first.
            h->bChunkDataSeen = 1;
            return S_OK;
        }
        if (iRc == HTTPCHUNK_LAST) {
            Consume(h, (uint32_t)sizUsed);
            return HTTPCLIENT_S_CHUNKED_DONE;
        }
        // A header still incomplete in a full buffer can never be completed, and the receive below
        // would get a length of 0.
        if (iRc == HTTPCHUNK_BAD || h->dwAnswerLen >= HTTPCLIENT_ANSWER_SIZE) {
            HTTPClient_CloseSocket(&h->sock);
            return HTTPCLIENT_E_CHUNK;
        }
        uint32_t dwGot = 0;
        SCODE sc = RecvSome(h, h->abyAnswer + h->dwAnswerLen, HTTPCLIENT_ANSWER_SIZE - h->dwAnswerLen, 0, &dwGot);
        if (sc == HTTPCLIENT_S_CLOSED)
            return HTTPCLIENT_E_CUT_SHORT;
        if (SCODE_FAILED(sc))
            return sc;
        h->dwAnswerLen += dwGot;
        h->abyAnswer[h->dwAnswerLen] = 0;
    }
}

static void AppendResponseLine(THTTPClient h, const uint8_t *pby, size_t sizLen)
{
    if (h->pszResponseHeader == nullptr)
        return;
    size_t sizHave = strnlen(h->pszResponseHeader, HTTPCLIENT_HEADER_SIZE - 1);
    // A line goes in whole or not at all; one that does not fit is skipped, and a shorter one
    // after it may still be taken. The 2 is for the line end, the 1 for the terminator.
    if (sizHave + sizLen + 2 > HTTPCLIENT_HEADER_SIZE - 1)
        return;
    std::memcpy(h->pszResponseHeader + sizHave, pby, sizLen);
    std::memcpy(h->pszResponseHeader + sizHave + sizLen, "\r\n", 3);
}

// Decides by the status index what follows the header. 401 and 407 come back as failures with the
// socket still open and the challenge left in tAnswer. Outside the tunnels the other listed codes
// go on to the body, error pages included.
static SCODE HeaderEnded(THTTPClient h)
{
    THTTPAnswer *ptA = &h->tAnswer;
    int32_t iIndex = ptA->iStatusIndex;
    h->iStatusIndex = iIndex;
    if (iIndex == 18)
        return HTTPCLIENT_E_STATUS_401;
    if (iIndex == 24)
        return HTTPCLIENT_E_STATUS_407;
    if (iIndex <= 0 || iIndex > 41)
        return HTTPCLIENT_E_STATUS;
    if (h->bMakerTunnel && h->iMethod == HTTPCLIENT_GET && iIndex == 3) {
        // A maker tunnel's GET answer stays open: the device's acceptance and data follow on it.
        h->dwTunnelPre = h->dwAnswerLen;
        std::memcpy(h->abyTunnelPre, h->abyAnswer, h->dwAnswerLen);
        Consume(h, h->dwAnswerLen);
        // Ownership moves to iTunnelGetSock; with sock at -1 a later close of the request's socket
        // cannot take the tunnel down.
        h->iTunnelGetSock = h->sock;
        h->sock = -1;
        h->iState = HTTPSTATE_FINISH;
        return S_OK;
    }
    if (h->bRtspTunnel) {
        if (h->iMethod != HTTPCLIENT_GET)
            return HTTPCLIENT_E_RTSP_METHOD;
        return HTTPCLIENT_S_RTSP_GET;
    }
    // Answers that carry no body by definition.
    if (ptA->dwStatus == 204 || ptA->dwStatus == 304) {
        // A length of 0 makes StateRecvBody finish at once; a length or chunked field sent along
        // with such a status would otherwise make it wait for bytes that never come.
        ptA->bChunked = 0;
        ptA->bContentLength = 1;
        ptA->dwContentLength = 0;
    }
    // Chunked framing wins over a length given beside it; the flag must go, since StateRecvBody
    // tests the length first.
    if (ptA->bChunked)
        ptA->bContentLength = 0;
    h->iState = HTTPSTATE_RECV_BODY;
    HTTPClient_StartPhase(h, HTTPPHASE_RECV_BODY);
    if (ptA->bChunked)
        return ReadChunkHeader(h);
    return S_OK;
}

// Cuts lines out of the answer buffer. S_OK with *pbEnded when the header ended.
static SCODE ParseLines(THTTPClient h, int *pbEnded)
{
    *pbEnded = 0;
    for (;;) {
        uint8_t *pbyLf = (uint8_t *)std::memchr(h->abyAnswer, '\n', h->dwAnswerLen);
        if (pbyLf == nullptr)
            return S_OK;
        size_t sizLine = (size_t)(pbyLf - h->abyAnswer);
        uint32_t dwUsed = (uint32_t)sizLine + 1;
        // Short lines without end must not hold the request till its time-out.
        h->dwHeaderBytes += dwUsed;
        if (h->dwHeaderBytes > HTTPCLIENT_HEADER_TOTAL) {
            HTTPClient_CloseSocket(&h->sock);
            return HTTPCLIENT_E_ANSWER_HEADER_LONG;
        }
        if (sizLine > 0 && h->abyAnswer[sizLine - 1] == '\r')
            --sizLine;
        if (sizLine == 0) {
            if (h->bStreamMode && h->tAnswer.bVideoServer) {
                // The maker's video servers go on with header lines after this empty line.
                h->tAnswer.bVideoServer = 0;
                Consume(h, dwUsed);
                continue;
            }
            Consume(h, dwUsed);
            if (!h->tAnswer.bStatusSeen)
                return HTTPCLIENT_E_STATUS;
            if (h->tAnswer.dwStatus >= 100 && h->tAnswer.dwStatus < 200) {
                // An interim answer: the real one follows.
                HTTPAnswer_Reset(&h->tAnswer);
                continue;
            }
            *pbEnded = 1;
            return S_OK;
        }
        AppendResponseLine(h, h->abyAnswer, sizLine);
        if (HTTPAnswer_ReadLine(&h->tAnswer, (const char *)h->abyAnswer, sizLine) != 0) {
            HTTPClient_CloseSocket(&h->sock);
            return HTTPCLIENT_E_STATUS;
        }
        Consume(h, dwUsed);
        if (h->tAnswer.bStatusSeen)
            h->iStatusIndex = h->tAnswer.iStatusIndex;
    }
}

static int BodyOutstanding(THTTPClient h)
{
    return h->dwSendSent < h->dwSendLen || (h->bUpload && h->iUploadPiece < 4);
}

// The tunnel POST's wait for a Digest proxy's answer: S_OK when one begins,
// S_NOTHING while the wait lasts, the hand-over once it is over.
static SCODE AwaitProxyAnswer(THTTPClient h)
{
    uint64_t qwNow = OSClock_GetMs();
    if (h->qwProxyAnswerSinceMs == 0)
        h->qwProxyAnswerSinceMs = qwNow;
    uint64_t qwWaited = qwNow - h->qwProxyAnswerSinceMs;
    uint64_t qwLeft = qwWaited < HTTPCLIENT_PROXY_ANSWER_WAIT_MS ? HTTPCLIENT_PROXY_ANSWER_WAIT_MS - qwWaited : 0;
    int iWait = WaitMs(h);
    if ((uint64_t)iWait > qwLeft)
        iWait = (int)qwLeft;
    int iReady = WaitFor(h->sock, POLLIN, iWait);
    if (iReady != 0)
        return S_OK;  // an answer, or a failure the receive will tell
    if (OSClock_GetMs() - h->qwProxyAnswerSinceMs < HTTPCLIENT_PROXY_ANSWER_WAIT_MS)
        return HTTPCLIENT_S_NOTHING;
    h->dwProxyPostCount = 0;
    h->qwProxyAnswerSinceMs = 0;
    return HTTPCLIENT_S_RTSP_POST;
}

static SCODE StateRecvHeader(THTTPClient h)
{
    int bPoll = h->bBodySending && BodyOutstanding(h);
    // While a body is still going out, iPhaseNext must stay at the send phase: StateSendBody takes
    // any other value for a first entry and would start the request over.
    if (h->iPhaseNext != HTTPPHASE_RECV_HEADER && !bPoll)
        HTTPClient_StartPhase(h, HTTPPHASE_RECV_HEADER);
    if (h->bRtspTunnel && h->iMethod == HTTPCLIENT_POST && h->dwProxyPostCount == 1 && h->dwAnswerLen == 0 &&
        h->sock >= 0) {
        SCODE scWait = AwaitProxyAnswer(h);
        if (scWait != S_OK)
            return scWait;
    }
    if (h->dwAnswerLen >= HTTPCLIENT_ANSWER_SIZE) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_ANSWER_HEADER_LONG;
    }
    uint32_t dwGot = 0;
    SCODE sc = RecvSome(h, h->abyAnswer + h->dwAnswerLen, HTTPCLIENT_ANSWER_SIZE - h->dwAnswerLen, bPoll, &dwGot);
    if (sc == HTTPCLIENT_S_CLOSED)
        return HTTPCLIENT_E_CUT_SHORT;
    if (SCODE_FAILED(sc))
        return sc;
    if (sc != S_OK) {
        // No answer yet, so the states go back and forth between sending a part and looking for an
        // early answer.
        if (bPoll && !h->tAnswer.bStatusSeen) {
            h->iState = HTTPSTATE_SEND_BODY;
            return S_OK;
        }
        return sc;
    }
    h->dwAnswerLen += dwGot;
    h->abyAnswer[h->dwAnswerLen] = 0;
    int bEnded = 0;
    sc = ParseLines(h, &bEnded);
    if (sc != S_OK)
        return sc;
    if (bEnded) {
        h->bBodySending = 0;
        int32_t iIndex = h->tAnswer.iStatusIndex;
        if (h->iMode == HTTPCLIENT_MODE_ASYNC && iIndex != 3 && iIndex != 0 && iIndex != 18 && iIndex != 24 &&
            !h->bStatusEventSent) {
            // Once per answer, also when its header came in one piece.
            h->bStatusEventSent = 1;
            HTTPClient_NotifyEvent(h->pvUser, HTTPCLIENT_EV_STATUS + iIndex, nullptr, h);
        }
        return HeaderEnded(h);
    }
    if (h->dwAnswerLen >= HTTPCLIENT_ANSWER_SIZE) {
        HTTPClient_CloseSocket(&h->sock);
        return HTTPCLIENT_E_ANSWER_HEADER_LONG;
    }
    if (h->tAnswer.bStatusSeen) {
        h->bBodySending = 0;  // an answer has begun: stop sending, read it
        if (h->iMode == HTTPCLIENT_MODE_ASYNC && h->iStatusIndex != 3 && h->iStatusIndex != 0 && !h->bStatusEventSent) {
            h->bStatusEventSent = 1;
            return HTTPCLIENT_S_NOT_200;
        }
        return S_OK;
    }
    if (bPoll)
        h->iState = HTTPSTATE_SEND_BODY;
    return S_OK;
}

// The next piece of a file upload into the send buffer; 0 when a piece is ready, 1 when done.
static int NextUploadPiece(THTTPClient h)
{
    while (h->iUploadPiece < 4) {
        // Counting up first makes iUploadPiece name the piece being loaded; the file piece counts
        // back down while data remains. A file of 5000 bytes and a buffer of 2048 give 2048, 2048
        // and 904.
        ++h->iUploadPiece;
        uint32_t dwLen = 0;
        if (h->iUploadPiece == 1) {
            dwLen = (uint32_t)strnlen(h->szUploadPrefix, sizeof(h->szUploadPrefix));
            std::memcpy(h->pbySendBuf, h->szUploadPrefix, dwLen);
        } else if (h->iUploadPiece == 2) {
            uint32_t dwPrefix = (uint32_t)strnlen(h->szUploadPrefix, sizeof(h->szUploadPrefix));
            uint32_t dwSuffix = (uint32_t)strnlen(h->szUploadSuffix, sizeof(h->szUploadSuffix));
            // dwBodyLen covers prefix, file and suffix together; the comparison keeps the unsigned
            // subtraction from wrapping.
            uint32_t dwFileLen = h->dwBodyLen > dwPrefix + dwSuffix ? h->dwBodyLen - dwPrefix - dwSuffix : 0;
            uint32_t dwWant = dwFileLen - h->dwUploadFileSent;
            if (dwWant > h->dwSendBufSize)
                dwWant = h->dwSendBufSize;
            dwLen = dwWant > 0 ? (uint32_t)std::fread(h->pbySendBuf, 1, dwWant, h->pfUpload) : 0;
            h->dwUploadFileSent += dwLen;
            // More of the file: this piece again next time.
            if (dwLen > 0 && h->dwUploadFileSent < dwFileLen)
                --h->iUploadPiece;
        } else if (h->iUploadPiece == 3) {
            dwLen = (uint32_t)strnlen(h->szUploadSuffix, sizeof(h->szUploadSuffix));
            std::memcpy(h->pbySendBuf, h->szUploadSuffix, dwLen);
        }
        if (dwLen > 0) {
            h->dwSendLen = dwLen;
            h->dwSendSent = 0;
            return 0;
        }
    }
    return 1;
}

static SCODE StateSendBody(THTTPClient h)
{
    if (h->iPhaseNext != HTTPPHASE_SEND_BODY) {
        HTTPClient_StartPhase(h, HTTPPHASE_SEND_BODY);
        if (h->iMethod == HTTPCLIENT_GET) {
            h->iState = HTTPSTATE_RECV_HEADER;
            HTTPClient_StartPhase(h, HTTPPHASE_RECV_HEADER);
            return S_OK;
        }
        // Header and body go out from one buffer, so whoever sizes pbySendBuf must allow for
        // dwRequestLen plus dwBodyLen. An upload loads the header alone here and its pieces later.
        std::memcpy(h->pbySendBuf, h->szRequest, h->dwRequestLen);
        h->dwSendLen = h->dwRequestLen;
        if (!h->bRtspTunnel && !h->bMakerTunnel && !h->bUpload && h->pbyBody != nullptr) {
            std::memcpy(h->pbySendBuf + h->dwSendLen, h->pbyBody, h->dwBodyLen);
            h->dwSendLen += h->dwBodyLen;
        } else if (h->bMakerTunnel && h->pbyBody != nullptr) {
            std::memcpy(h->pbySendBuf + h->dwSendLen, h->pbyBody, h->dwBodyLen);
            h->dwSendLen += h->dwBodyLen;
        }
        h->dwSendSent = 0;
        h->iUploadPiece = 0;
    }
    if (h->dwSendSent < h->dwSendLen) {
        uint32_t dwSent = 0;
        SCODE sc = SendSome(h, h->pbySendBuf + h->dwSendSent, h->dwSendLen - h->dwSendSent, &dwSent);
        if (sc != S_OK)
            return sc;
        h->dwSendSent += dwSent;
    }
    if (h->dwSendSent >= h->dwSendLen && h->bUpload && NextUploadPiece(h) == 0)
        return S_OK;
    // True after a partial send. A server may refuse a long body early, so the next step polls for
    // an answer before more is sent.
    if (BodyOutstanding(h)) {
        if (!h->tAnswer.bStatusSeen) {
            h->bBodySending = 1;
            h->iState = HTTPSTATE_RECV_HEADER;
        }
        return S_OK;
    }
    h->bBodySending = 0;
    // The first POST through a Digest proxy goes on to read an answer, which for an RTSP tunnel
    // means the limited wait in AwaitProxyAnswer. With the count already at 1 a tunnel POST is
    // handed over at once.
    if (h->tProxy.tEnd.iAuthScheme == HTTPCLIENT_AUTH_DIGEST && h->bProxy == 1 && h->dwProxyPostCount == 0) {
        h->dwProxyPostCount = 1;
        h->qwProxyAnswerSinceMs = 0;
    } else if (h->bRtspTunnel) {
        h->dwProxyPostCount = 0;
        return HTTPCLIENT_S_RTSP_POST;
    } else if (h->bMakerTunnel) {
        // The POST side of a maker tunnel gets no answer: it stays open for the caller.
        h->iTunnelPostSock = h->sock;
        h->sock = -1;
        h->iState = HTTPSTATE_FINISH;
        return S_OK;
    }
    h->iState = HTTPSTATE_RECV_HEADER;
    HTTPClient_StartPhase(h, HTTPPHASE_RECV_HEADER);
    return S_OK;
}

// Delivers at most one portion per call. The body ends by length, by the last chunk or, with
// neither, when the peer closes; the synchronous mode appends to pbyRecvBuf, the asynchronous one
// asks the callback for a buffer first.
static SCODE StateRecvBody(THTTPClient h)
{
    THTTPAnswer *ptA = &h->tAnswer;
    if (ptA->bContentLength && ptA->dwContentLength == 0)
        return HTTPCLIENT_S_LENGTH_DONE;
    THTTPClientBuffer tBuf = {nullptr, 0};
    if (h->iMode == HTTPCLIENT_MODE_ASYNC) {
        HTTPClient_NotifyEvent(h->pvUser, HTTPCLIENT_EV_WANT_BUFFER, &tBuf, h);
        if (tBuf.pbyData == nullptr || tBuf.dwLength == 0)
            return HTTPCLIENT_E_CALLBACK_BUFFER;
        std::memset(tBuf.pbyData, 0, tBuf.dwLength);
    } else {
        tBuf.pbyData = h->pbyRecvBuf + h->dwReceived;
        tBuf.dwLength = h->dwRecvBufSize - h->dwReceived;
        if (tBuf.dwLength == 0) {
            // The buffer is full: only more body makes that a failure.
            if (ptA->bContentLength || ptA->bChunked || h->dwAnswerLen > 0)
                return HTTPCLIENT_E_BUFFER_FULL;
            // Without a length the end shows itself as a close, so one more byte is asked for: a
            // close means the body just fitted, a byte means it did not.
            uint8_t byProbe = 0;
            uint32_t dwGot = 0;
            SCODE sc = RecvSome(h, &byProbe, 1, 0, &dwGot);
            return sc == S_OK ? HTTPCLIENT_E_BUFFER_FULL : sc;
        }
    }
    // The portion never passes the end of the body or chunk, so the bytes after it are left for
    // the next reader: 1000 bytes left and a buffer of 4096 give 1000.
    uint32_t dwAmount = tBuf.dwLength;
    if (ptA->bContentLength && ptA->dwContentLength < dwAmount)
        dwAmount = ptA->dwContentLength;
    else if (ptA->bChunked && h->dwChunkLeft < dwAmount)
        dwAmount = h->dwChunkLeft;
    else if (!ptA->bContentLength && !ptA->bChunked && dwAmount > HTTPCLIENT_RECV_CHUNK)
        dwAmount = HTTPCLIENT_RECV_CHUNK;
    // Bytes that came along with the header or chunk size are older than those in the socket and
    // must be delivered first.
    if (h->dwAnswerLen > 0) {
        if (dwAmount > h->dwAnswerLen)
            dwAmount = h->dwAnswerLen;
        std::memcpy(tBuf.pbyData, h->abyAnswer, dwAmount);
        Consume(h, dwAmount);
    } else {
        uint32_t dwGot = 0;
        SCODE sc = RecvSome(h, tBuf.pbyData, dwAmount, 0, &dwGot);
        if (sc == HTTPCLIENT_S_CLOSED)
            return (ptA->bContentLength || ptA->bChunked) ? HTTPCLIENT_E_CUT_SHORT : HTTPCLIENT_S_CLOSED;
        if (SCODE_FAILED(sc) && h->iMode == HTTPCLIENT_MODE_ASYNC)
            HTTPClient_NotifyEvent(h->pvUser, HTTPCLIENT_EV_RECV_FAILED, &tBuf, h);
        if (sc != S_OK)
            return sc;
        dwAmount = dwGot;
    }
    if (ptA->bContentLength)
        ptA->dwContentLength -= dwAmount;
    else if (ptA->bChunked)
        h->dwChunkLeft -= dwAmount;
    if (h->iMode == HTTPCLIENT_MODE_ASYNC) {
        tBuf.dwLength = dwAmount;
        HTTPClient_NotifyEvent(h->pvUser, HTTPCLIENT_EV_BODY, &tBuf, h);
    } else {
        h->dwReceived += dwAmount;
    }
    if (ptA->bContentLength && ptA->dwContentLength == 0)
        return HTTPCLIENT_S_LENGTH_DONE;
    // The next size is read right away, because a dwChunkLeft of 0 would make the next receive ask
    // for 0 bytes.
    if (ptA->bChunked && h->dwChunkLeft == 0)
        return ReadChunkHeader(h);
    return S_OK;
}

SCODE HTTPClient_RunState(THTTPClient h)
{
    SCODE sc = S_OK;
    // The test relies on the enum order from HTTPSTATE_SEND_HEADER to HTTPSTATE_RECV_BODY; a state
    // put between them comes under it too.
    if (h->iState >= HTTPSTATE_SEND_HEADER && h->iState <= HTTPSTATE_RECV_BODY) {
        if (h->sock < 0)
            return HTTPCLIENT_E_NOT_CONNECTED;
        if (h->iJob == HTTPJOB_CLOSING) {
            h->iState = HTTPSTATE_FINISH;
            return S_OK;
        }
    }
    switch (h->iState) {
    case HTTPSTATE_IDLE:
        if (h->iJob == HTTPJOB_REQUEST) {
            h->iState = HTTPSTATE_CONNECT;
            h->bConnectStarted = 0;
        } else if (h->iJob == HTTPJOB_TUNNEL_WRITE) {
            h->iState = HTTPSTATE_TUNNEL_WRITE;
        } else if (h->iJob == HTTPJOB_TUNNEL_OPEN) {
            h->iState = HTTPSTATE_TUNNEL_OPEN;
        } else if (h->iJob == HTTPJOB_TUNNEL_POST) {
            h->iState = HTTPSTATE_TUNNEL_POST;
        } else {
            OSClock_SleepMs(100);  // nothing to do: an idle step must not spin its caller
        }
        return S_OK;
    case HTTPSTATE_CONNECT: return StateConnect(h);
    case HTTPSTATE_COMPOSE:
        sc = HTTPClient_Compose(h);
        if (sc != S_OK)
            return sc;
        h->dwAnswerLen = 0;
        h->iState = HTTPSTATE_AUTHORIZE;
        return S_OK;
    case HTTPSTATE_AUTHORIZE:
        // Appends to the text in szRequest, so it must follow a fresh HTTPClient_Compose; a second
        // pass alone would add the lines twice.
        sc = HTTPClient_Authorize(h);
        if (sc != S_OK)
            return sc;
        h->iState = HTTPSTATE_SEND_HEADER;
        h->dwRequestSent = 0;
        HTTPClient_StartPhase(h, HTTPPHASE_SEND_HEADER);
        return S_OK;
    case HTTPSTATE_SEND_HEADER:
        // A POST sends its header from StateSendBody, in one buffer with the body.
        if (h->iMethod == HTTPCLIENT_POST) {
            h->iState = HTTPSTATE_SEND_BODY;
            return S_OK;
        }
        if (h->dwRequestSent < h->dwRequestLen) {
            uint32_t dwSent = 0;
            sc = SendSome(h, (const uint8_t *)h->szRequest + h->dwRequestSent, h->dwRequestLen - h->dwRequestSent,
                          &dwSent);
            if (sc != S_OK)
                return sc;
            h->dwRequestSent += dwSent;
        }
        if (h->dwRequestSent >= h->dwRequestLen) {
            h->iState = HTTPSTATE_RECV_HEADER;
            HTTPClient_StartPhase(h, HTTPPHASE_RECV_HEADER);
        }
        return S_OK;
    case HTTPSTATE_RECV_HEADER: return StateRecvHeader(h);
    case HTTPSTATE_SEND_BODY: return StateSendBody(h);
    case HTTPSTATE_RECV_BODY: return StateRecvBody(h);
    case HTTPSTATE_FINISH:
        if (h->iMode == HTTPCLIENT_MODE_SYNC)
            h->iJob = HTTPJOB_CLOSING;
        HTTPClient_Finish(h);
        return S_OK;
    default: return HTTPClient_RunTunnelState(h);
    }
}
