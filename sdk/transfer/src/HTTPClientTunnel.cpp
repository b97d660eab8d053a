// HTTP tunnels: a GET that stays open for the device's data and a POST that stays open for ours,
// tied by a session cookie (RTSP kind, and the maker's kind with its acceptance answer and
// fall-back), writing tunnel data, and the tunnel states 9 to 11 of the asynchronous mode.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HTTPClientPriv.h"
#include "oslayer/OSClock.h"

// Opening a tunnel runs a GET and then a POST through HTTPClient_Request, waits on the GET socket
// for a fixed-length answer, and hands the descriptors over to the caller's record. Later data
// goes out either as a fresh POST built from the client's saved request or as raw bytes on a
// socket the caller names. The asynchronous entry points store a job in the client;
// HTTPClient_RunTunnelState later carries it out with the synchronous functions and reports
// through an event. The two tunnel flags, the mode, the job and the saved request are shared
// client state, so the order in which they are set and cleared matters.
#define TUNNEL_ACCEPT_LEN 20
#define TUNNEL_QUERY_MAX 15
#define TUNNEL_SCRATCH_SIZE 1460
// Microseconds, like the other request budgets here: 5000000 gives the fall-back channel POST five
// seconds.
#define TUNNEL_POST_TIMEOUT_US 5000000u

// Milliseconds, unlike the request budgets, and shared by all clients in the process.
// ReadAcceptance reads it when a wait begins, so a change does not move a deadline already
// computed.
static uint32_t s_dwAcceptWaitMs = 15000;

void HTTPClient_SetTunnelAcceptWait(uint32_t dwMs)
{
    s_dwAcceptWaitMs = dwMs != 0 ? dwMs : 15000;
}

static void CloseTunnelSockets(THTTPClient h)
{
    HTTPClient_CloseSocket(&h->iTunnelGetSock);
    HTTPClient_CloseSocket(&h->iTunnelPostSock);
}

static uint8_t *Scratch()
{
    // One client serves one thread; the scratch answer of a tunnel request is never read.
    static thread_local uint8_t s_aby[TUNNEL_SCRATCH_SIZE];
    return s_aby;
}

// Sends the whole block or fails, looping over partial sends. dwTimeout is in microseconds for the
// entire block, and 0 waits without limit. After HTTPCLIENT_E_WAIT or HTTPCLIENT_E_SEND the
// descriptor has been closed here and must not be used or closed again; a time-out or
// HTTPCLIENT_E_TUNNEL_NOT_READY leaves it open, possibly with part of the block already sent.
SCODE HTTPClient_WriteSocket(int sock, const uint8_t *pbyData, uint32_t dwLength, uint32_t dwTimeout)
{
    uint64_t qwStart = OSClock_GetMs();
    uint32_t dwSent = 0;
    while (dwSent < dwLength) {
        int iMs = -1;  // no limit: block in the wait, never spin
        if (dwTimeout != 0) {
            uint64_t qwUsedUs = (OSClock_GetMs() - qwStart) * 1000u;
            if (qwUsedUs >= dwTimeout)
                return HTTPCLIENT_E_SEND_TIMEOUT;
            // Rounds up to whole milliseconds. With 400 us left, (400 + 999) / 1000 gives 1;
            // rounding down would give 0 and turn the wait into a busy loop until the budget ran
            // out.
            iMs = (int)((dwTimeout - qwUsedUs + 999) / 1000);
        }
        struct pollfd tPoll = {sock, POLLOUT, 0};
        int n = poll(&tPoll, 1, iMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(sock);
            return HTTPCLIENT_E_WAIT;
        }
        if (n == 0)
            continue;  // the time-out check above ends it
        if ((tPoll.revents & POLLOUT) == 0)
            return HTTPCLIENT_E_TUNNEL_NOT_READY;
        // MSG_NOSIGNAL makes a connection closed by the peer come back as an error instead of
        // raising SIGPIPE, which by default ends the process.
        ssize_t nSent = send(sock, pbyData + dwSent, dwLength - dwSent, MSG_NOSIGNAL);
        if (nSent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            close(sock);
            return HTTPCLIENT_E_SEND;
        }
        dwSent += (uint32_t)nSent;
    }
    return S_OK;
}

static void ClearTunnelFlags(THTTPClient h)
{
    h->bRtspTunnel = 0;
    h->bMakerTunnel = 0;
}

// Runs the GET synchronously with the RTSP flag set just for this call. HTTPCLIENT_S_RTSP_POST is
// the one result that leaves sockets in the record, and the caller then owns them; any other
// result closes both. The cookie is copied out in either case.
SCODE HTTPClient_RTSPTunnelGet(THTTPClient h, THTTPClientInfo *ptInfo)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (ptInfo == nullptr)
        return HTTPCLIENT_E_NO_RECORD;
    if (h->iState != HTTPSTATE_IDLE)
        return HTTPCLIENT_E_BUSY;
    h->bRtspTunnel = 1;
    h->bMakerTunnel = 0;
    // Set to -1 first, so that the clean-up below cannot close a descriptor number left over from
    // an earlier use of the record.
    ptInfo->iTunnelGetSock = ptInfo->iTunnelPostSock = -1;
    SCODE sc = HTTPClient_Request(h, ptInfo, HTTPCLIENT_MODE_SYNC, HTTPCLIENT_GET);
    std::memcpy(ptInfo->szSessionCookie, h->szSessionCookie, sizeof(ptInfo->szSessionCookie));
    if (sc != HTTPCLIENT_S_RTSP_POST) {
        HTTPClient_CloseSocket(&ptInfo->iTunnelGetSock);
        HTTPClient_CloseSocket(&ptInfo->iTunnelPostSock);
    }
    ClearTunnelFlags(h);
    return sc;
}

// The flag has to stay set after a successful return, because the request is still to be carried
// out; only a failed start puts the old value back.
SCODE HTTPClient_RTSPTunnelGetAsync(THTTPClient h, THTTPClientInfo *ptInfo)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (ptInfo == nullptr)
        return HTTPCLIENT_E_NO_RECORD;
    int bOld = h->bRtspTunnel;
    h->bRtspTunnel = 1;
    h->bMakerTunnel = 0;
    SCODE sc = HTTPClient_Request(h, ptInfo, HTTPCLIENT_MODE_ASYNC, HTTPCLIENT_GET);
    if (SCODE_FAILED(sc))
        h->bRtspTunnel = bOld;
    else
        std::memcpy(ptInfo->szSessionCookie, h->szSessionCookie, sizeof(ptInfo->szSessionCookie));
    return sc;
}

// The device's 20-byte acceptance on the GET socket (bytes that came with the header first).
static SCODE ReadAcceptance(THTTPClient h)
{
    char szAnswer[TUNNEL_ACCEPT_LEN + 1] = "";
    // Capped at 20 so the copy fits szAnswer, whose 21st byte stays zero. If 8 bytes arrived with
    // the header, the loop below reads just the remaining 12.
    uint32_t dwHave = h->dwTunnelPre < TUNNEL_ACCEPT_LEN ? h->dwTunnelPre : TUNNEL_ACCEPT_LEN;
    std::memcpy(szAnswer, h->abyTunnelPre, dwHave);
    h->dwTunnelPre = 0;
    if (h->iTunnelGetSock < 0)
        return HTTPCLIENT_E_NO_SOCKET;
    // One deadline covers the whole answer, so a device that sends a byte at a time cannot extend
    // the wait. Running out of time is a success code, not an error, because HTTPClient_OpenTunnel
    // uses it to choose the fall-back.
    uint64_t qwDeadline = OSClock_GetMs() + s_dwAcceptWaitMs;
    while (dwHave < TUNNEL_ACCEPT_LEN) {
        uint64_t qwLeft = OSClock_MsUntil(qwDeadline);
        if (qwLeft == 0)
            return HTTPCLIENT_S_TUNNEL_NO_ANSWER;
        struct pollfd tPoll = {h->iTunnelGetSock, POLLIN, 0};
        int n = poll(&tPoll, 1, (int)qwLeft);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return HTTPCLIENT_E_WAIT;
        if (n == 0)
            continue;
        // POLLHUP is let through as well, so that recv can still fetch bytes that arrived before
        // the hang-up and then report the close as 0.
        if ((tPoll.revents & (POLLIN | POLLHUP)) == 0)
            return HTTPCLIENT_E_TUNNEL_NOT_READY;
        ssize_t nGot = recv(h->iTunnelGetSock, szAnswer + dwHave, TUNNEL_ACCEPT_LEN - dwHave, 0);
        if (nGot == 0)
            return HTTPCLIENT_E_TUNNEL_CLOSED;
        if (nGot < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                OSClock_SleepMs(100);
                continue;
            }
            return HTTPCLIENT_E_RECV;
        }
        dwHave += (uint32_t)nGot;
    }
    // The text is exactly 20 characters, so the comparison covers the full answer; letter case is
    // ignored. Anything that is neither of the two texts is an error and does not lead to the
    // fall-back.
    if (strncasecmp(szAnswer, "http tunnel accept=1", TUNNEL_ACCEPT_LEN) == 0)
        return HTTPCLIENT_S_TUNNEL_ACCEPTED;
    if (strncasecmp(szAnswer, "http tunnel accept=0", TUNNEL_ACCEPT_LEN) == 0)
        return HTTPCLIENT_S_TUNNEL_REFUSED;
    return HTTPCLIENT_E_TUNNEL_ANSWER;
}

// Spends the time a tunnel request took from the record's total budget.
static void Deduct(THTTPClientInfo *ptInfo, uint64_t qwStartMs)
{
    uint64_t qwUsedUs = (OSClock_GetMs() - qwStartMs) * 1000u;
    // Stops at 1 and never reaches 0. A budget of 5000000 us after a request of 1200 ms becomes
    // 3800000; after 6 seconds it becomes 1.
    ptInfo->dwTotalTimeout = qwUsedUs >= ptInfo->dwTotalTimeout ? 1u : ptInfo->dwTotalTimeout - (uint32_t)qwUsedUs;
}

// Reduces the various success codes of the request to S_OK, and only when a GET socket is really
// there, so callers can test for S_OK alone. The time used comes off the record passed in, and the
// maker flag stays set for the caller to clear.
static SCODE MakerGet(THTTPClient h, THTTPClientInfo *ptInfo)
{
    h->bMakerTunnel = 1;
    h->bRtspTunnel = 0;
    uint64_t qwStart = OSClock_GetMs();
    SCODE sc = HTTPClient_Request(h, ptInfo, HTTPCLIENT_MODE_SYNC, HTTPCLIENT_GET);
    Deduct(ptInfo, qwStart);
    if (SCODE_FAILED(sc))
        return sc;
    return h->iTunnelGetSock >= 0 ? S_OK : HTTPCLIENT_E_NO_SOCKET;
}

// Tries GET plus POST first, then a second GET with a separate channel POST if the device refused
// or stayed silent. HTTPCLIENT_S_TUNNEL_ACCEPTED gives the caller both sockets,
// HTTPCLIENT_S_TUNNEL_FALLBACK the GET socket alone; with any other result the record's sockets
// remain -1.
SCODE HTTPClient_OpenTunnel(THTTPClient h, THTTPClientInfo *ptInfo)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (ptInfo == nullptr)
        return HTTPCLIENT_E_NO_RECORD;
    const char *pszQuery = std::strchr(ptInfo->szURL, '?');
    // A longer query would be cut in the POST body: the device would read another channel.
    if (pszQuery == nullptr || strnlen(pszQuery + 1, TUNNEL_QUERY_MAX + 1) > TUNNEL_QUERY_MAX)
        return HTTPCLIENT_E_URL;
    h->iStatusIndex = 0;
    CloseTunnelSockets(h);
    ptInfo->iTunnelGetSock = ptInfo->iTunnelPostSock = -1;
    // The attempts work on a copy, so the caller's time budget stays whole and can be given afresh
    // to the fall-back.
    THTTPClientInfo tReq = *ptInfo;
    SCODE sc = MakerGet(h, &tReq);
    if (sc == S_OK) {
        // The POST carries the channel query as its body and stays open for the caller's data.
        THTTPClientInfo tPost = tReq;
        // The body points into the caller's URL just past the question mark: for a URL ending in
        // "?channel=1" it is the 9 bytes "channel=1".
        tPost.pbyBody = (const uint8_t *)pszQuery + 1;
        tPost.dwBodyLen = (uint32_t)std::strlen(pszQuery + 1);
        h->bMakerTunnel = 1;
        uint64_t qwStart = OSClock_GetMs();
        sc = HTTPClient_Request(h, &tPost, HTTPCLIENT_MODE_SYNC, HTTPCLIENT_POST);
        Deduct(&tReq, qwStart);
        if (SCODE_SUCCEEDED(sc))
            sc = h->iTunnelPostSock >= 0 ? ReadAcceptance(h) : HTTPCLIENT_E_NO_SOCKET;
    }
    if (sc == HTTPCLIENT_S_TUNNEL_ACCEPTED) {
        ptInfo->iTunnelGetSock = h->iTunnelGetSock;
        ptInfo->iTunnelPostSock = h->iTunnelPostSock;
        // Ownership moves to the caller's record. Without the reset, the next CloseTunnelSockets
        // on this client would close descriptors the caller is using.
        h->iTunnelGetSock = h->iTunnelPostSock = -1;
        std::memcpy(ptInfo->szSessionCookie, h->szSessionCookie, sizeof(ptInfo->szSessionCookie));
        ClearTunnelFlags(h);
        return sc;
    }
    CloseTunnelSockets(h);
    if (sc != HTTPCLIENT_S_TUNNEL_REFUSED && sc != HTTPCLIENT_S_TUNNEL_NO_ANSWER) {
        ClearTunnelFlags(h);
        return sc;
    }
    // Fall-back for devices that want the channel as a request of its own.
    ClearTunnelFlags(h);
    SCODE scFirst = sc;
    tReq.dwTotalTimeout = ptInfo->dwTotalTimeout;
    sc = MakerGet(h, &tReq);
    if (sc == S_OK) {
        // Taken before the channel POST, so the record holds the cookie as it stood after the GET
        // that becomes the tunnel.
        std::memcpy(ptInfo->szSessionCookie, h->szSessionCookie, sizeof(ptInfo->szSessionCookie));
        static const char s_szChannel[] = "channel=1";
        THTTPTunnelData tData = {
            0, TUNNEL_POST_TIMEOUT_US, (const uint8_t *)s_szChannel, (uint32_t)sizeof(s_szChannel) - 1, -1, 1};
        int sockGet = h->iTunnelGetSock;
        h->iTunnelGetSock = -1;  // the channel POST must not close it
        // This POST is built from h->ptSaved, not from tReq, and fails with HTTPCLIENT_E_NO_RECORD
        // if the client has no saved request. It also follows h->iMode, so the mode must be
        // synchronous for the answer to be awaited straight afterwards.
        sc = HTTPClient_TunnelPost(h, &tData);
        h->iTunnelGetSock = sockGet;
        if (SCODE_SUCCEEDED(sc)) {
            sc = ReadAcceptance(h);
            // Older devices answer nothing here: an open GET is the tunnel.
            if (sc == HTTPCLIENT_S_TUNNEL_ACCEPTED || sc == HTTPCLIENT_S_TUNNEL_NO_ANSWER)
                sc = HTTPCLIENT_S_TUNNEL_FALLBACK;
        }
    }
    if (sc == HTTPCLIENT_S_TUNNEL_FALLBACK) {
        ptInfo->iTunnelGetSock = h->iTunnelGetSock;
        h->iTunnelGetSock = -1;
    } else {
        CloseTunnelSockets(h);
        if (sc == HTTPCLIENT_S_TUNNEL_NO_ANSWER)
            sc = scFirst;
    }
    HTTPClient_CloseSocket(&h->iTunnelPostSock);
    ClearTunnelFlags(h);
    return sc;
}

// Keeps one record per client and reuses its memory. The copy is shallow: buffers the record
// points to must outlive the job. The pointer test avoids a memcpy onto itself, which is undefined
// for overlapping memory.
static SCODE SaveRequest(THTTPClient h, const THTTPClientInfo *ptInfo)
{
    if (h->ptSaved == nullptr) {
        h->ptSaved = (THTTPClientInfo *)std::malloc(sizeof(*h->ptSaved));
        if (h->ptSaved == nullptr)
            return HTTPCLIENT_E_NO_MEMORY;
    }
    if (h->ptSaved != ptInfo)
        std::memcpy(h->ptSaved, ptInfo, sizeof(*h->ptSaved));
    return S_OK;
}

// Only stores the request and the job; nothing is sent here. A pending job is checked first, since
// saving would otherwise overwrite the record that job is going to use.
SCODE HTTPClient_OpenTunnelAsync(THTTPClient h, THTTPClientInfo *ptInfo)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (ptInfo == nullptr)
        return HTTPCLIENT_E_NO_RECORD;
    if (h->iJob != HTTPJOB_NONE)
        return HTTPCLIENT_E_JOB_BUSY;
    SCODE sc = SaveRequest(h, ptInfo);
    if (sc != S_OK)
        return sc;
    h->bMakerTunnel = 1;
    h->iMode = HTTPCLIENT_MODE_ASYNC;
    h->iJob = HTTPJOB_TUNNEL_OPEN;
    return S_OK;
}

// Sends one block as a POST of its own, tied to the open GET by the cookie in h->szSessionCookie.
// Address and remaining settings come from the saved request, while body, budget, answer buffer
// and headers are replaced in a local copy.
SCODE HTTPClient_TunnelPost(THTTPClient h, THTTPTunnelData *ptData)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (ptData == nullptr || h->ptSaved == nullptr)
        return HTTPCLIENT_E_NO_RECORD;
    THTTPClientInfo tReq = *h->ptSaved;
    // A time-out of 0 becomes the largest 32-bit value, about 71 minutes in microseconds.
    tReq.dwTotalTimeout = ptData->dwTimeout != 0 ? ptData->dwTimeout : 0xFFFFFFFFu;
    tReq.pbyBody = ptData->pbyData;
    tReq.dwBodyLen = ptData->dwLength;
    tReq.pbyRecvBuf = Scratch();
    tReq.dwRecvBufSize = TUNNEL_SCRATCH_SIZE;
    tReq.szUploadPrefix[0] = '\0';
    tReq.pfUpload = nullptr;
    ClearTunnelFlags(h);
    const char *pszType = ptData->dwKind == 0   ? "Content-Type: application/x-rtsp-tunnelled\r\n"
                          : ptData->dwKind == 1 ? "Content-Type: application/x-qrln-tunnelled\r\n"
                                                : "";
    char szHost[48];
    if (tReq.tServer.szHost[0] != '\0') {
        std::snprintf(szHost, sizeof(szHost), "%.35s", tReq.tServer.szHost);
    } else {
        uint8_t *pby = (uint8_t *)&tReq.tServer.dwAddr;
        // Prints the bytes in memory order, so the first octet of the address must be stored
        // first.
        std::snprintf(szHost, sizeof(szHost), "%u.%u.%u.%u", pby[0], pby[1], pby[2], pby[3]);
    }
    char szHostLine[32];
    int nHost = std::snprintf(szHostLine, sizeof(szHostLine), "Host: %s:%u\r\n", szHost,
                              (unsigned)(tReq.tServer.dwPort & 0xFFFFu));
    // The 32 bytes limit the host name more tightly than the 35 characters above: with port 80, a
    // 20-character name makes a line of 31 plus the terminator, and one more character is rejected
    // rather than sent cut.
    if (nHost < 0 || (size_t)nHost >= sizeof(szHostLine))
        return HTTPCLIENT_E_HEADER_LONG;
    int n = std::snprintf(tReq.szExtraHeader, sizeof(tReq.szExtraHeader),
                          "%sExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\nx-sessioncookie: %s\r\n%s"
                          "User-Agent: QRLN (ver=%d.%d.%d.%d)\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                          "Connection: Keep-Alive\r\nContent-Length: %u\r\n",
                          pszType, h->szSessionCookie, szHostLine, 1, 4, 0, 6, (unsigned)ptData->dwLength);
    if (n < 0 || (size_t)n >= sizeof(tReq.szExtraHeader))
        return HTTPCLIENT_E_HEADER_LONG;
    int iMode = h->iMode == HTTPCLIENT_MODE_ASYNC ? HTTPCLIENT_MODE_ASYNC : HTTPCLIENT_MODE_SYNC;
    // Without a connect time-out, all three phase limits take the total, which at this point is
    // never 0.
    if (iMode == HTTPCLIENT_MODE_ASYNC && tReq.dwConnectTimeout == 0)
        tReq.dwConnectTimeout = tReq.dwSendTimeout = tReq.dwRecvTimeout = tReq.dwTotalTimeout;
    return HTTPClient_Request(h, &tReq, iMode, HTTPCLIENT_POST);
}

static SCODE CheckData(THTTPClient h, const THTTPTunnelData *ptData)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (ptData == nullptr)
        return HTTPCLIENT_E_NO_RECORD;
    if (ptData->pbyData == nullptr || ptData->dwLength == 0)
        return HTTPCLIENT_E_TUNNEL_DATA;
    return S_OK;
}

// Stores the descriptor of the data, not the bytes. The caller's buffer must stay valid and
// unchanged until the write or post event arrives. One job fits at a time; a second is refused,
// not appended.
static SCODE Queue(THTTPClient h, const THTTPTunnelData *ptData, int32_t iJob)
{
    if (h->iJob != HTTPJOB_NONE)
        return HTTPCLIENT_E_JOB_BUSY;
    h->tTunnelData = *ptData;
    h->iJob = iJob;
    return S_OK;
}

// Mode 0 makes a POST, which still follows the client's current mode; every other mode writes to
// the given socket and blocks until done.
SCODE HTTPClient_SendTunnel(THTTPClient h, THTTPTunnelData *ptData)
{
    SCODE sc = CheckData(h, ptData);
    if (sc != S_OK)
        return sc;
    if (ptData->dwMode == 0)
        return HTTPClient_TunnelPost(h, ptData);
    if (ptData->iSocket < 0)
        return HTTPCLIENT_E_NO_SOCKET;
    return HTTPClient_WriteSocket(ptData->iSocket, ptData->pbyData, ptData->dwLength, ptData->dwTimeout);
}

SCODE HTTPClient_SendTunnelAsync(THTTPClient h, THTTPTunnelData *ptData)
{
    SCODE sc = CheckData(h, ptData);
    if (sc != S_OK)
        return sc;
    if (ptData->dwMode == 0) {
        int32_t iMode = h->iMode;
        // HTTPClient_TunnelPost takes its mode from the client, so it is switched beforehand. A
        // failed start restores the old mode; after success the client stays asynchronous.
        h->iMode = HTTPCLIENT_MODE_ASYNC;
        sc = HTTPClient_TunnelPost(h, ptData);
        if (SCODE_FAILED(sc))
            h->iMode = iMode;
        return sc;
    }
    if (ptData->iSocket < 0)
        return HTTPCLIENT_E_NO_SOCKET;
    return Queue(h, ptData, HTTPJOB_TUNNEL_WRITE);
}

// Ignores dwMode and always targets the socket; the client's mode decides between writing now and
// queueing.
SCODE HTTPClient_WriteTunnel(THTTPClient h, THTTPTunnelData *ptData)
{
    SCODE sc = CheckData(h, ptData);
    if (sc != S_OK)
        return sc;
    if (ptData->iSocket < 0)
        return HTTPCLIENT_E_NO_SOCKET;
    if (h->iMode != HTTPCLIENT_MODE_ASYNC)
        return HTTPClient_WriteSocket(ptData->iSocket, ptData->pbyData, ptData->dwLength, ptData->dwTimeout);
    return Queue(h, ptData, HTTPJOB_TUNNEL_WRITE);
}

SCODE HTTPClient_SendTunnelRoutine(THTTPClient h, THTTPTunnelData *ptData)
{
    if (h != nullptr)
        h->iStatusIndex = 0;
    SCODE sc = CheckData(h, ptData);
    if (sc != S_OK)
        return sc;
    // Here only mode 1 writes to the socket and all others post, whereas HTTPClient_SendTunnel
    // posts for mode 0 alone. Mode 2, for example, takes different paths in the two.
    if (ptData->dwMode != 1) {
        sc = HTTPClient_TunnelPost(h, ptData);
        return SCODE_FAILED(sc) ? sc : S_OK;
    }
    if (ptData->iSocket < 0)
        return HTTPCLIENT_E_NO_SOCKET;
    if (h->iMode != HTTPCLIENT_MODE_ASYNC)
        return HTTPClient_WriteSocket(ptData->iSocket, ptData->pbyData, ptData->dwLength, ptData->dwTimeout);
    return Queue(h, ptData, HTTPJOB_TUNNEL_WRITE);
}

SCODE HTTPClient_PostTunnelAsync(THTTPClient h, THTTPClientInfo *ptInfo, THTTPTunnelData *ptData)
{
    if (h == nullptr)
        return HTTPCLIENT_E_NO_CLIENT;
    if (ptInfo == nullptr || ptData == nullptr)
        return HTTPCLIENT_E_NO_RECORD;
    if (ptData->pbyData == nullptr || ptData->dwLength == 0)
        return HTTPCLIENT_E_TUNNEL_DATA;
    // Checked before SaveRequest although Queue checks again, because saving would already have
    // replaced the record of the job that is waiting.
    if (h->iJob != HTTPJOB_NONE)
        return HTTPCLIENT_E_JOB_BUSY;
    SCODE sc = SaveRequest(h, ptInfo);
    if (sc != S_OK)
        return sc;
    h->iMode = HTTPCLIENT_MODE_ASYNC;
    return Queue(h, ptData, HTTPJOB_TUNNEL_POST);
}

// The saved request as a synchronous one: one budget of the three time-outs, a scratch answer.
static THTTPClientInfo SyncCopy(THTTPClient h)
{
    THTTPClientInfo tReq = *h->ptSaved;
    // Added in 64 bits so the sum cannot wrap: three limits of 2000000000 make 6000000000, which
    // is then held at 0xFFFFFFFF, while a 32-bit sum would shrink to 1705032704. A sum of 0
    // becomes 1.
    uint64_t qwTotal = (uint64_t)tReq.dwConnectTimeout + tReq.dwSendTimeout + tReq.dwRecvTimeout;
    tReq.dwTotalTimeout = qwTotal == 0 ? 1u : (qwTotal > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)qwTotal);
    tReq.pbyRecvBuf = Scratch();
    tReq.dwRecvBufSize = TUNNEL_SCRATCH_SIZE;
    return tReq;
}

SCODE HTTPClient_RunTunnelState(THTTPClient h)
{
    SCODE sc = S_OK;
    int32_t iState = h->iState;
    // State and job are cleared before the work, since the functions called below refuse a client
    // that is busy, and an event handler may want to queue the next job.
    h->iState = HTTPSTATE_IDLE;
    h->iJob = HTTPJOB_NONE;
    if (iState == HTTPSTATE_TUNNEL_WRITE) {
        sc = HTTPClient_WriteSocket(h->tTunnelData.iSocket, h->tTunnelData.pbyData, h->tTunnelData.dwLength,
                                    h->tTunnelData.dwTimeout);
        HTTPClient_NotifyEvent(
            h->pvUser, sc == S_OK ? HTTPCLIENT_EV_TUNNEL_WRITE_OK : HTTPCLIENT_EV_TUNNEL_WRITE_FAILED, nullptr, h);
    } else if (iState == HTTPSTATE_TUNNEL_OPEN || iState == HTTPSTATE_TUNNEL_POST) {
        if (h->ptSaved == nullptr) {
            sc = HTTPCLIENT_E_NO_RECORD;
        } else {
            THTTPClientInfo tReq = SyncCopy(h);
            // Forces the nested calls to finish here. Left asynchronous,
            // HTTPClient_SendTunnelRoutine would queue the same write again instead of doing it.
            // The mode is put back before any event is sent.
            h->iMode = HTTPCLIENT_MODE_SYNC;
            if (iState == HTTPSTATE_TUNNEL_OPEN) {
                sc = HTTPClient_OpenTunnel(h, &tReq);
            } else {
                THTTPTunnelData tData = h->tTunnelData;
                sc = HTTPClient_SendTunnelRoutine(h, &tData);
            }
            h->iMode = HTTPCLIENT_MODE_ASYNC;
            if (iState == HTTPSTATE_TUNNEL_OPEN && sc == HTTPCLIENT_S_TUNNEL_ACCEPTED) {
                // The client has already given up both descriptors, so the event's receiver is the
                // one that holds them now. The array lives on this stack and has to be read during
                // the call.
                int32_t aiSock[2] = {tReq.iTunnelGetSock, tReq.iTunnelPostSock};
                HTTPClient_NotifyEvent(h->pvUser, HTTPCLIENT_EV_TUNNEL_ACCEPTED, aiSock, h);
            } else if (iState == HTTPSTATE_TUNNEL_OPEN && sc == HTTPCLIENT_S_TUNNEL_FALLBACK) {
                // The event passes a pointer to the client's own cookie, so that is first set to
                // the one recorded with the tunnel's GET.
                std::memcpy(h->szSessionCookie, tReq.szSessionCookie, sizeof(h->szSessionCookie));
                THTTPTunnelOpened tOpened = {tReq.iTunnelGetSock, h->szSessionCookie};
                HTTPClient_NotifyEvent(h->pvUser, HTTPCLIENT_EV_TUNNEL_FALLBACK, &tOpened, h);
            } else if (iState == HTTPSTATE_TUNNEL_OPEN) {
                HTTPClient_NotifyEvent(h->pvUser, HTTPCLIENT_EV_TUNNEL_FAILED, nullptr, h);
            } else {
                HTTPClient_NotifyEvent(
                    h->pvUser, SCODE_FAILED(sc) ? HTTPCLIENT_EV_TUNNEL_POST_FAILED : HTTPCLIENT_EV_TUNNEL_POST_OK,
                    nullptr, h);
            }
        }
    } else {
        return HTTPCLIENT_E_STATE_RANGE;
    }
    // The client is still used after the event, so a handler must not free it. This also runs when
    // the saved request was missing, a case that sends no tunnel event.
    HTTPClient_Finish(h);
    return SCODE_FAILED(sc) ? sc : S_OK;
}
