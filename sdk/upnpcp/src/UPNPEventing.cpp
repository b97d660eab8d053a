// GENA subscriptions, the event listen socket and NOTIFY reading, and the TCP helpers.
#include "UPNPControlPointPriv.h"

#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/SocketOper.h"
#include "sdkcommon/ByteCursor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

// Runs the TCP exchanges with the gateway and turns the state it pushes into reports. A
// subscription request is built in acRequest and exchanged by
// UPNPControlPoint_Communicate_Eventing, and the SID and lifetime found in acReply go into the
// service record. UPNPControlPoint_HandleEventing later accepts a connection, checks its SID
// against that record, answers and reports what changed. Both paths use acReply, so exchanges must
// not overlap. The listen socket has to exist before the first SUBSCRIBE, whose callback carries
// its port. Connecting, sending and receiving share one deadline per exchange and end early on
// bStop.
#define FIRST_LISTEN_PORT 10241u
// 65536 - 10241 = 55295 ports, which covers 10241 to 65535 with both ends included.
#define LISTEN_PORT_SPAN (65536u - FIRST_LISTEN_PORT)
// How long a wait may go without looking at the stop flag.
#define STOP_SLICE_MS 100

// True only once more than dwSeconds have passed: for 10 seconds, 10000 ms is still in time and
// 10001 is not. The difference is taken without sign, so a start later than the clock does not
// wrap to a huge value.
int UPNPControlPoint_IsTimeout(uint64_t qwStartMs, uint32_t dwSeconds)
{
    uint64_t qwNow = OSClock_GetMs();
    uint64_t qwDiff = qwNow >= qwStartMs ? qwNow - qwStartMs : qwStartMs - qwNow;
    return qwDiff > (uint64_t)dwSeconds * 1000u;
}

// Setting the descriptor to -1 makes a second call harmless. Callers count on this when they close
// a socket that UPNPControlPoint_Send or UPNPControlPoint_Receive has closed already.
void UPNPControlPoint_CloseSocket(int *piSock)
{
    if (piSock != nullptr && *piSock >= 0) {
        close(*piSock);
        *piSock = -1;
    }
}

// Only proposes a port and does not check that it is free. A remainder of 0 gives 10241 and the
// largest, 55294, gives 65535, so the sum fits 16 bits.
SCODE UPNPControlPoint_ChooseListenPort(uint16_t *pwPort)
{
    if (pwPort == nullptr)
        return UPNPCP_E_INVALID_ARG;
    // Spread over the whole range from the clock at once rather than waiting for it to get there.
    *pwPort = (uint16_t)(FIRST_LISTEN_PORT + (uint32_t)(OSClock_GetMs() % LISTEN_PORT_SPAN));
    return S_OK;
}

// Binds on all interfaces, starting at the proposed port and moving up until one is free.
// iListenSock and wListenPort are stored together and only after listen succeeded, so a failure
// leaves both untouched.
SCODE UPNPControlPoint_CreateListenSocket(TUPNPControlPoint *ptCP)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        UPNPCP_LOG("Unable to create a new listen socket with Error Code: %d", errno);
        return UPNPCP_E_SOCKET;
    }
    // A connection can vanish between select and accept; on a blocking socket that accept would
    // then hang in UPNPControlPoint_HandleEventing.
    NetUtility_SetNonBlocking(s);
    NetUtility_SetReuseAddr(s);
    uint16_t wPort;
    UPNPControlPoint_ChooseListenPort(&wPort);
    for (uint32_t i = 0; i < LISTEN_PORT_SPAN; ++i) {
        struct sockaddr_in tAddr;
        memset(&tAddr, 0, sizeof(tAddr));
        tAddr.sin_family = AF_INET;
        tAddr.sin_addr.s_addr = htonl(INADDR_ANY);
        tAddr.sin_port = htons(wPort);
        if (bind(s, (struct sockaddr *)&tAddr, sizeof(tAddr)) == 0) {
            UPNPCP_LOG("Bind at port %d", wPort);
            if (listen(s, 5) != 0) {
                UPNPCP_LOG("listen failed with Error Code: %d", errno);
                close(s);
                return UPNPCP_E_LISTEN;
            }
            ptCP->iListenSock = s;
            ptCP->wListenPort = wPort;
            return S_OK;
        }
        // Wraps from 65535 to 10241, so the loop tries each port of the range once, wherever it
        // began.
        wPort = wPort == 65535 ? (uint16_t)FIRST_LISTEN_PORT : (uint16_t)(wPort + 1);
    }
    UPNPCP_LOG("Unable to bind listen socket!");
    close(s);
    return UPNPCP_E_BIND;
}

// Type 0 subscribes anew and sends the callback address, type 1 renews and type 2 cancels. The
// last two name the subscription by szSID, so they need an earlier accepted type 0. The text
// replaces whatever acRequest held.
int UPnPControlPoint_MakeEventRequest(TUPNPControlPoint *ptCP, int iType, const TUPNPServiceInfo *ptService)
{
    int n;
    if (iType == 0) {
        char szCallback[128];
        snprintf(szCallback, sizeof(szCallback), "<http://%s:%d/notify>", ptCP->szLocalIP, ptCP->wListenPort);
        n = snprintf(ptCP->acRequest, sizeof(ptCP->acRequest),
                     "SUBSCRIBE %s HTTP/1.1\r\nHOST: %s\r\nConnection: close\r\nCALLBACK: %s\r\nNT: upnp:event\r\n"
                     "TIMEOUT: Second-%u\r\n\r\n",
                     ptService->szEventPath, ptService->szEventHost, szCallback, ptService->dwSubscribeTimeout);
    } else if (iType == 1)
        n = snprintf(ptCP->acRequest, sizeof(ptCP->acRequest),
                     "SUBSCRIBE %s HTTP/1.1\r\nHOST: %s\r\nConnection: close\r\nSID: %s\r\nTIMEOUT: Second-%u\r\n\r\n",
                     ptService->szEventPath, ptService->szEventHost, ptService->szSID, ptService->dwSubscribeTimeout);
    else if (iType == 2)
        n = snprintf(ptCP->acRequest, sizeof(ptCP->acRequest),
                     "UNSUBSCRIBE %s HTTP/1.1\r\nHOST: %s\r\nConnection: close\r\nSID: %s\r\n\r\n",
                     ptService->szEventPath, ptService->szEventHost, ptService->szSID);
    else {
        UPNPCP_LOG("Invalid Subscribe Event action type: %d", iType);
        return -1;
    }
    // A request that did not fit is refused here, since a cut header would lack its closing blank
    // line and leave the gateway waiting for more.
    return n > 0 && (size_t)n < sizeof(ptCP->acRequest) ? 0 : -1;
}

// Reads the two values a granted subscription carries. pszSID may already be written when the
// timeout turns out unreadable, so callers pass a local buffer.
SCODE UPnPXmlParser_RetrieveSIDTimeout(const char *pszAnswer, char *pszSID, int iSize, uint32_t *pdwTimeout)
{
    if (pszAnswer == nullptr || pszSID == nullptr || pdwTimeout == nullptr || iSize < 2)
        return UPNPCP_E_INVALID_ARG;
    int iMax = iSize - 1 < 127 ? iSize - 1 : 127;
    if (UPnPXmlParser_HeaderField(pszAnswer, "SID", 1, iMax, pszSID) != S_OK) {
        UPNPCP_LOG("Retrieve subscription identifier failed");
        return UPNPCP_E_UNREADABLE;
    }
    // Seven digits and the terminator fill the buffer, so the largest lifetime is 9999999 seconds
    // and strtoul cannot overflow 32 bits. "Second-1800" gives 1800; a lifetime given as a word is
    // refused.
    char szSeconds[8];
    if (UPnPXmlParser_HTTPRetriever(pszAnswer, "Second-", 1, 7, szSeconds) != S_OK ||
        !UPNPControlPoint_IsDigitString(szSeconds)) {
        UPNPCP_LOG("Retrieve Duration until subscription expire failed");
        return UPNPCP_E_UNREADABLE;
    }
    *pdwTimeout = (uint32_t)strtoul(szSeconds, nullptr, 10);
    return S_OK;
}

// "HTTP/1.x 200" at the start of an answer.
static bool Status200(const char *pszAnswer)
{
    // In "HTTP/1.1 200 OK" the minor version stands at index 7 and " 200" begins at index 8.
    // Testing index 7 first keeps the second comparison from starting behind the end of a short
    // answer.
    return strncmp(pszAnswer, "HTTP/1.", 7) == 0 && pszAnswer[7] != '\0' && strncmp(pszAnswer + 8, " 200", 4) == 0;
}

// Reads the answer that UPNPControlPoint_Communicate_Eventing left in acReply, so nothing may use
// that buffer in between. Type 2 changes nothing in ptService.
SCODE UPnPControlPoint_ProcessEventResponse(TUPNPControlPoint *ptCP, int iType, TUPNPServiceInfo *ptService)
{
    if (iType == 2)
        return strstr(ptCP->acReply, "200 OK") != nullptr ? S_OK : UPNPCP_E_FAIL;
    // A refusal (412 and the like) carries no subscription, whatever headers it has.
    if (!Status200(ptCP->acReply)) {
        UPNPCP_LOG("subscription refused");
        return UPNPCP_E_FAIL;
    }
    char szSID[UPNPCP_SID_SIZE];
    uint32_t dwTimeout = 0;
    if (UPnPXmlParser_RetrieveSIDTimeout(ptCP->acReply, szSID, sizeof(szSID), &dwTimeout) != S_OK)
        return UPNPCP_E_FAIL;
    // Both values are stored only after both were readable, so a bad answer to a renewal keeps the
    // old SID. The granted lifetime also becomes the one requested next time.
    memcpy(ptService->szSID, szSID, sizeof(szSID));
    ptService->dwSubscribeTimeout = dwTimeout;
    return S_OK;
}

// Build, exchange and evaluate in that order, each failure ending as UPNPCP_E_FAIL. An empty
// szEventPath, which marks a service without an event URL, fails before anything is sent.
SCODE UPNPControlPoint_SubscribeEvent(TUPNPControlPoint *ptCP, int iType, TUPNPServiceInfo *ptService)
{
    if (ptService->szEventPath[0] == '\0' || UPnPControlPoint_MakeEventRequest(ptCP, iType, ptService) != 0)
        return UPNPCP_E_FAIL;
    if (UPNPControlPoint_Communicate_Eventing(ptCP, ptCP->dwGateway, ptService->wEventPort, 5) != S_OK)
        return UPNPCP_E_FAIL;
    return UPnPControlPoint_ProcessEventResponse(ptCP, iType, ptService);
}

// Sends acRequest and leaves a terminated answer in acReply. S_OK says only that the exchange
// ended properly; whether the gateway agreed is for the caller to read. The control socket is
// closed again on every way out that opened it.
SCODE UPNPControlPoint_Communicate_Eventing(TUPNPControlPoint *ptCP, uint32_t dwAddr, uint16_t wPort, uint32_t dwTries)
{
    if (ptCP == nullptr || dwAddr == 0 || wPort == 0 || dwTries == 0)
        return UPNPCP_E_INVALID_ARG;
    const uint32_t dwLen = (uint32_t)strlen(ptCP->acRequest);
    // Every try shares one deadline: a gateway that trickles its answer holds the worker no
    // longer than one exchange, however many tries remain.
    const uint64_t qwDeadline = UPNPCP_ExchangeDeadline(ptCP);
    for (uint32_t i = 0; i < dwTries && !ptCP->bStop && OSClock_MsUntil(qwDeadline) > 0; ++i) {
        SCODE sc = UPNPControlPoint_SocketConnect(ptCP, dwAddr, wPort, qwDeadline);
        // A failed connect is final and is not tried again, and an interruption keeps its own code
        // so that callers can tell a stop from an error.
        if (sc != S_OK)
            return sc == UPNPCP_E_INTERRUPTED ? sc : UPNPCP_E_FAIL;
        sc = UPNPControlPoint_Send(ptCP, &ptCP->iControlSock, ptCP->acRequest, dwLen, qwDeadline);
        if (sc != S_OK) {
            UPNPControlPoint_CloseSocket(&ptCP->iControlSock);
            return sc == UPNPCP_E_INTERRUPTED ? sc : UPNPCP_E_FAIL;
        }
        sc = UPNPControlPoint_Receive(ptCP, &ptCP->iControlSock, ptCP->acReply, UPNPCP_REPLY_SIZE, qwDeadline);
        UPNPControlPoint_CloseSocket(&ptCP->iControlSock);
        if (sc == S_OK) {
            ptCP->dwReplyLen = (uint32_t)strlen(ptCP->acReply);
            return S_OK;
        }
        if (sc == UPNPCP_E_INTERRUPTED)
            return sc;
        // Only an exchange that brought no bytes at all may go round again. A broken or oversized
        // answer ends the loop.
        if (sc != UPNPCP_E_NOTHING)
            return UPNPCP_E_FAIL;
    }
    return ptCP->bStop ? UPNPCP_E_INTERRUPTED : UPNPCP_E_FAIL;
}

// The text of the first <name>...</name> of the body: the property set names its variables unqualified.
static int EventValue(const char *pszMsg, const char *pszName, char *pszOut, size_t sizOut)
{
    // Expects a whole message with its header. A value that does not fit sizOut with its
    // terminator is refused rather than cut, so callers size the buffer for the longest text they
    // accept.
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pszMsg, strlen(pszMsg));
    char szOpen[48];
    char szClose[48];
    snprintf(szOpen, sizeof(szOpen), "<%s>", pszName);
    snprintf(szClose, sizeof(szClose), "</%s>", pszName);
    size_t sizHead;
    size_t sizStart;
    size_t sizEnd;
    // The search for the tag starts at the blank line, so text in the header cannot be taken for a
    // property.
    if (ByteCursor_Find(&tCur, 0, "\r\n\r\n", 4, &sizHead) != 0 ||
        ByteCursor_Find(&tCur, sizHead, szOpen, strlen(szOpen), &sizStart) != 0)
        return -1;
    sizStart += strlen(szOpen);
    if (ByteCursor_Find(&tCur, sizStart, szClose, strlen(szClose), &sizEnd) != 0 || sizEnd - sizStart >= sizOut)
        return -1;
    memcpy(pszOut, pszMsg + sizStart, sizEnd - sizStart);
    pszOut[sizEnd - sizStart] = '\0';
    return 0;
}

// Folds the status names into three numbers: 1 for up or coming up, 2 for down or going down, 3
// for unconfigured. A message without the property, or with another name, changes nothing and is
// still S_OK, as an event need not carry this variable.
SCODE UPnPControlPoint_Event_ProcessConnStatus(TUPNPControlPoint *ptCP)
{
    char sz[32];
    if (EventValue(ptCP->acReply, "ConnectionStatus", sz, sizeof(sz)) != 0)
        return S_OK;
    uint32_t dwStatus;
    if (strcmp(sz, "Connected") == 0 || strcmp(sz, "Connecting") == 0)
        dwStatus = 1;
    else if (strcmp(sz, "PendingDisconnect") == 0 || strcmp(sz, "Disconnecting") == 0 ||
             strcmp(sz, "Disconnected") == 0)
        dwStatus = 2;
    else if (strcmp(sz, "Unconfigured") == 0)
        dwStatus = 3;
    else {
        UPNPCP_LOG("Unknown connection status %s", sz);
        return S_OK;
    }
    // Reports only a change, so repeated events stay quiet. The event code is the status plus 3: 1
    // becomes 4, 2 becomes 5 and 3 becomes 6.
    if (dwStatus != ptCP->dwConnStatus) {
        ptCP->dwConnStatus = dwStatus;
        UPNPCP_Report(ptCP, UPNPCP_KIND_EVENT, (int32_t)(dwStatus + 3), nullptr, 0, 0, 0);
    }
    return S_OK;
}

// Takes the address only while the connection status is 1, and ignores one that is invalid or
// private. It therefore depends on UPnPControlPoint_Event_ProcessConnStatus having handled the
// same message first.
SCODE UPnPControlPoint_Event_ProcessExternalIP(TUPNPControlPoint *ptCP)
{
    if (ptCP->dwConnStatus != 1)
        return S_OK;
    // A dotted address has at most 15 characters, so with the terminator 16 bytes are enough and
    // longer text is dropped by EventValue.
    char sz[16];
    if (EventValue(ptCP->acReply, "ExternalIPAddress", sz, sizeof(sz)) != 0 ||
        NetUtility_IsValidIP(sz, (int)strlen(sz)) != 1 || NetUtility_IsPrivateIP(sz, (int)strlen(sz)) == 1)
        return S_OK;
    if (strcmp(sz, ptCP->szExternalIP) != 0) {
        memcpy(ptCP->szExternalIP, sz, sizeof(sz));
        ptCP->bExternalChanged = 1;
        UPNPCP_Report(ptCP, UPNPCP_KIND_EVENT, 7, sz, 0, 0, 0);
    }
    return S_OK;
}

// Accepts a message only if it is a NOTIFY carrying the SID of the current subscription. The SID
// must have at least one character, so before a subscription, when the stored one is empty, no
// message can match.
SCODE UPnPControlPoint_CheckNotify(TUPNPControlPoint *ptCP, const char *pszMsg)
{
    if (strncmp(pszMsg, "NOTIFY ", 7) != 0)
        return UPNPCP_E_UNREADABLE;
    char szSID[UPNPCP_SID_SIZE];
    if (UPnPXmlParser_HeaderField(pszMsg, "SID", 1, UPNPCP_SID_SIZE - 1, szSID) != S_OK)
        return UPNPCP_E_UNREADABLE;
    return strcmp(szSID, ptCP->tService.szSID) == 0 ? S_OK : UPNPCP_E_UNREADABLE;
}

// One round of the event loop: wait up to a second for a connection, then read, answer and
// evaluate one message. S_OK also covers rounds in which nothing came or a message was ignored, so
// it does not mean that state changed.
SCODE UPNPControlPoint_HandleEventing(TUPNPControlPoint *ptCP)
{
    int iConn = -1;
    struct sockaddr_in tFrom;
    memset(&tFrom, 0, sizeof(tFrom));
    if (ptCP->iListenSock >= 0) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ptCP->iListenSock, &fds);
        struct timeval tv = {1, 0};
        if (select(ptCP->iListenSock + 1, &fds, nullptr, nullptr, &tv) > 0) {
            socklen_t tLen = sizeof(tFrom);
            iConn = accept(ptCP->iListenSock, (struct sockaddr *)&tFrom, &tLen);
        }
    }
    // Checked after the wait because these flags may have been set during it. A connection
    // accepted meanwhile is closed unanswered so that its descriptor is not lost.
    if (ptCP->bPending || ptCP->bShutdown || ptCP->bStop) {
        UPNPControlPoint_CloseSocket(&iConn);
        return UPNPCP_E_INTERRUPTED;
    }
    if (iConn < 0)
        return S_OK;
    // Only the gateway may tell us its state.
    if (tFrom.sin_addr.s_addr != ptCP->dwGateway) {
        UPNPCP_LOG("event from another host ignored");
        UPNPControlPoint_CloseSocket(&iConn);
        return S_OK;
    }
    NetUtility_SetNonBlocking(iConn);
    // UPNPControlPoint_Receive closes the descriptor it is given even on success. The duplicate
    // keeps the connection open for the answer; if dup fails, the message is still evaluated but
    // not answered.
    int iKeep = dup(iConn);
    // One deadline for reading the message and answering it.
    const uint64_t qwDeadline = UPNPCP_ExchangeDeadline(ptCP);
    SCODE sc = UPNPControlPoint_Receive(ptCP, &iConn, ptCP->acReply, UPNPCP_REPLY_SIZE, qwDeadline);
    if (sc != S_OK) {
        UPNPControlPoint_CloseSocket(&iKeep);
        return sc == UPNPCP_E_INTERRUPTED ? sc : UPNPCP_E_FAIL;
    }
    // The publisher waits for an answer; 412 tells it this subscription is not ours.
    const bool bOurs = UPnPControlPoint_CheckNotify(ptCP, ptCP->acReply) == S_OK;
    static const char s_szOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    static const char s_szNo[] = "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The answer goes out before the events are evaluated, so the gateway does not wait for the
    // reports. A failed send is ignored because the message itself has been read.
    if (iKeep >= 0) {
        if (bOurs)
            UPNPControlPoint_Send(ptCP, &iKeep, s_szOk, sizeof(s_szOk) - 1, qwDeadline);
        else
            UPNPControlPoint_Send(ptCP, &iKeep, s_szNo, sizeof(s_szNo) - 1, qwDeadline);
        UPNPControlPoint_CloseSocket(&iKeep);
    }
    if (!bOurs) {
        UPNPCP_LOG("NOTIFY without our subscription ignored");
        return S_OK;
    }
    // The status comes first: one message may bring both "Connected" and the new address, and the
    // address is taken only once the status is 1.
    UPnPControlPoint_Event_ProcessConnStatus(ptCP);
    UPnPControlPoint_Event_ProcessExternalIP(ptCP);
    return S_OK;
}

SCODE UPNPControlPoint_UnsubscribeEventOutside(HUPNPControlPoint hCP)
{
    if (hCP == nullptr) {
        UPNPCP_LOG("Invalid Argument");
        return UPNPCP_E_INVALID_ARG;
    }
    if (hCP->scSubscription == S_OK) {
        if (UPNPControlPoint_SubscribeEvent(hCP, 2, &hCP->tService) != S_OK)
            SdkCommon_Diag("[UPNPControlPoint_UnsubscribeEventOutside] Unsubscribe event failed\n");
        else
            SdkCommon_Diag("[UPNPControlPoint_UnsubscribeEventOutside] Unsubscribe event succssfully\n");
        // The subscription is given up locally even if the gateway did not confirm, so a second
        // call sends nothing and returns S_OK.
        hCP->scSubscription = UPNPCP_S_NOT_SUBSCRIBED;
    }
    return S_OK;
}

// Waits for the socket until the deadline, in short slices so that a stop is noticed:
// 1 ready, 0 deadline passed, -1 error, -2 stopped.
static int WaitFd(const TUPNPControlPoint *ptCP, int s, bool bWrite, uint64_t qwDeadline)
{
    for (;;) {
        // The stop flag is looked at before the deadline, so a stop wins when both apply. A null
        // ptCP is allowed and waits without a stop flag.
        if (ptCP != nullptr && ptCP->bStop)
            return -2;
        uint64_t qwLeft = OSClock_MsUntil(qwDeadline);
        if (qwLeft == 0)
            return 0;
        struct pollfd tPoll = {s, (short)(bWrite ? POLLOUT : POLLIN), 0};
        // The last slice is shortened to the time left: with 250 ms to go the waits are 100, 100
        // and 50 ms.
        int n = poll(&tPoll, 1, qwLeft < STOP_SLICE_MS ? (int)qwLeft : STOP_SLICE_MS);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // A hang-up or an error is ready too: the read or send that follows tells which.
        if (n > 0)
            return 1;
    }
}

// Gives a point in time, not a duration, so that connect, send and receive can draw on the same
// budget. A dwExchangeMs of 0 selects the default.
uint64_t UPNPCP_ExchangeDeadline(const TUPNPControlPoint *ptCP)
{
    return OSClock_GetMs() + (ptCP->dwExchangeMs != 0 ? ptCP->dwExchangeMs : UPNPCP_EXCHANGE_MS);
}

// Opens iControlSock, which must be closed beforehand; a socket still open is refused rather than
// replaced, as its descriptor would be lost. iControlSock is set only when the connection stands.
// dwAddr is in network byte order and wPort in host order.
SCODE UPNPControlPoint_SocketConnect(TUPNPControlPoint *ptCP, uint32_t dwAddr, uint16_t wPort, uint64_t qwDeadline)
{
    if (dwAddr == 0 || wPort == 0)
        return UPNPCP_E_INVALID_ARG;
    if (ptCP->iControlSock >= 0) {
        UPNPCP_LOG("Socket does not closed");
        return UPNPCP_E_INVALID_ARG;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        UPNPCP_LOG("Create a new TCP socket failed with Error Code: %d", errno);
        return UPNPCP_E_SOCKET;
    }
    NetUtility_SetNonBlocking(s);
    NetUtility_SetReuseAddr(s);
    struct sockaddr_in tTo;
    memset(&tTo, 0, sizeof(tTo));
    tTo.sin_family = AF_INET;
    tTo.sin_addr.s_addr = dwAddr;
    tTo.sin_port = htons(wPort);
    if (connect(s, (struct sockaddr *)&tTo, sizeof(tTo)) == 0) {
        ptCP->iControlSock = s;
        return S_OK;
    }
    // The wait watches the stop flag as well, so it stays this module's own.
    int iWait = errno == EINPROGRESS ? WaitFd(ptCP, s, true, qwDeadline) : -1;
    if (iWait > 0) {
        // A socket also becomes ready when the connect has failed, so the result has to be asked
        // for before it counts as connected.
        uint32_t dwErr = 0;
        SCODE sc = SocketOper_GetConnectResult(s, &dwErr);
        if (sc == S_OK) {
            ptCP->iControlSock = s;
            return S_OK;
        }
        UPNPCP_LOG("Connect to the socket failed with Error Code: %d",
                   sc == SOCKOPER_E_REFUSED ? ECONNREFUSED : (int)dwErr);
    } else
        UPNPCP_LOG("connect select failed with error code: %d", errno);
    close(s);
    return iWait == -2 ? UPNPCP_E_INTERRUPTED : UPNPCP_E_CONNECT;
}

// Sends all dwLen bytes or fails. Once sending has begun, any failure closes the socket and sets
// *piSock to -1, because the peer may hold half a message and the connection cannot be reused.
SCODE UPNPControlPoint_Send(const TUPNPControlPoint *ptCP, int *piSock, const char *pcData, uint32_t dwLen,
                            uint64_t qwDeadline)
{
    if (piSock == nullptr || *piSock < 0) {
        UPNPCP_LOG("Socket does not created");
        return UPNPCP_E_INVALID_ARG;
    }
    if (pcData == nullptr || dwLen == 0) {
        UPNPCP_LOG("Invalid Argument");
        return UPNPCP_E_INVALID_ARG;
    }
    uint32_t dwSent = 0;
    while (dwSent < dwLen) {
        int n = WaitFd(ptCP, *piSock, true, qwDeadline);
        if (n <= 0) {
            UPNPControlPoint_CloseSocket(piSock);
            if (n == -2)
                return UPNPCP_E_INTERRUPTED;
            UPNPCP_LOG(n == 0 ? "send timed out" : "select failed");
            return n == 0 ? UPNPCP_E_SEND : UPNPCP_E_FAIL;
        }
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it,
        // SIGPIPE could end the process.
        ssize_t r = send(*piSock, pcData + dwSent, dwLen - dwSent, MSG_NOSIGNAL);
        if (r > 0) {
            // send may take only part of the data, and the next round goes on from there. For 300
            // bytes of which 200 were taken, 100 starting at offset 200 remain.
            dwSent += (uint32_t)r;
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        UPNPCP_LOG("Sent request to the server failed with Error Code: %d", errno);
        UPNPControlPoint_CloseSocket(piSock);
        return UPNPCP_E_FAIL;
    }
    return S_OK;
}

// Tells from the bytes so far whether to stop reading. Without a closed header the answer is no;
// with one but no length field it is yes at once. If the blank line starts at 100 and the length
// is 12, the body starts at 104 and 116 bytes are needed.
int UPNPCP_MessageComplete(const char *pcText, size_t sizLen)
{
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pcText, sizLen);
    size_t sizHead;
    if (ByteCursor_Find(&tCur, 0, "\r\n\r\n", 4, &sizHead) != 0)
        return 0;
    size_t sizLine;
    size_t sizName = 0;
    // The field must begin before the blank line, so the same words in a body do not set the
    // length.
    if (ByteCursor_Find(&tCur, 0, "Content-Length:", 15, &sizLine) == 0 && sizLine < sizHead)
        sizName = 15;
    else if (ByteCursor_Find(&tCur, 0, "CONTENT-LENGTH:", 15, &sizLine) == 0 && sizLine < sizHead)
        sizName = 15;
    if (sizName == 0)
        return 1;
    size_t p = sizLine + sizName;
    if (p < sizLen && pcText[p] == ' ')
        ++p;
    uint64_t qwLen = 0;
    int iDigits = 0;
    // Ten digits at most keep the value far within 64 bits, whatever the peer sends.
    while (p < sizLen && pcText[p] >= '0' && pcText[p] <= '9' && iDigits < 10) {
        qwLen = qwLen * 10 + (uint64_t)(pcText[p] - '0');
        ++p;
        ++iDigits;
    }
    if (qwLen == 0)
        return 1;
    return sizLen - (sizHead + 4) >= qwLen ? 1 : 0;
}

// Reads one message and closes the socket on every way out except the argument check. pcBuf stays
// terminated throughout, so callers may use string functions on it, and a message can have at most
// dwCapacity - 1 bytes.
SCODE UPNPControlPoint_Receive(const TUPNPControlPoint *ptCP, int *piSock, char *pcBuf, uint32_t dwCapacity,
                               uint64_t qwDeadline)
{
    if (piSock == nullptr || *piSock < 0 || pcBuf == nullptr || dwCapacity < 2) {
        UPNPCP_LOG("Socket does not created");
        return UPNPCP_E_INVALID_ARG;
    }
    memset(pcBuf, 0, dwCapacity);
    uint32_t dwGot = 0;
    for (;;) {
        int n = WaitFd(ptCP, *piSock, false, qwDeadline);
        if (n == -2) {
            UPNPControlPoint_CloseSocket(piSock);
            return UPNPCP_E_INTERRUPTED;
        }
        if (n <= 0) {
            UPNPControlPoint_CloseSocket(piSock);
            // UPNPCP_E_NOTHING is kept apart from UPNPCP_E_RECEIVE because
            // UPNPControlPoint_Communicate_Eventing treats silence differently from a broken
            // message.
            if (dwGot == 0) {
                UPNPCP_LOG("nothing received in time (%d)", errno);
                return UPNPCP_E_NOTHING;
            }
            // A peer that sent its whole header and then holds the line keeps what it said;
            // one still inside its header by the deadline said nothing usable.
            size_t sizHead = 0;
            TByteCursor tCur;
            ByteCursor_Init(&tCur, pcBuf, dwGot);
            if (ByteCursor_Find(&tCur, 0, "\r\n\r\n", 4, &sizHead) == 0)
                return S_OK;
            UPNPCP_LOG("message not complete in time (%u bytes)", dwGot);
            return UPNPCP_E_RECEIVE;
        }
        // The size asked for is at least 1, since a full buffer returns at the end of the loop. A
        // size of 0 would make recv return 0 and look like a closed connection.
        ssize_t r = recv(*piSock, pcBuf + dwGot, dwCapacity - 1 - dwGot, 0);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (r < 0) {
            UPNPControlPoint_CloseSocket(piSock);
            UPNPCP_LOG("receive data fail");
            return UPNPCP_E_RECEIVE;
        }
        // The peer closing ends the message, even if it is shorter than announced or empty.
        // Callers must therefore check the text and not rely on S_OK alone.
        if (r == 0) {
            UPNPControlPoint_CloseSocket(piSock);
            return S_OK;
        }
        dwGot += (uint32_t)r;
        pcBuf[dwGot] = '\0';
        // Tested before the size limit, so a message that fills the buffer exactly is still
        // accepted.
        if (UPNPCP_MessageComplete(pcBuf, dwGot)) {
            UPNPControlPoint_CloseSocket(piSock);
            return S_OK;
        }
        // A message longer than the buffer cannot be read whole.
        if (dwGot >= dwCapacity - 1) {
            UPNPControlPoint_CloseSocket(piSock);
            UPNPCP_LOG("message larger than %u bytes", dwCapacity - 1);
            return UPNPCP_E_RECEIVE;
        }
    }
}
