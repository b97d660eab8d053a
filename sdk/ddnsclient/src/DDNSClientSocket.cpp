// Socket helpers of the TCP exchanges (the maker's service): non-blocking sockets, each wait
// bounded by the seconds the caller has left.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "DDNSClientPriv.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/SocketOper.h"

// Opens a TCP connection, sends a request and reads either a whole reply or one short salt line,
// with poll() doing the waiting. The caller's socket variable is the shared state: connect needs
// it at -1 and fills it only on success, and close puts it back to -1. Send and the general
// receive close the socket themselves when they fail, while the salt reader leaves it open for its
// caller to close. Poll also wakes on a socket error or hang-up, which counts as ready here, so
// the send or recv that follows reports it.
static int WaitFor(int sock, short sEvents, uint32_t dwTimeoutMs)
{
    struct pollfd t = {sock, sEvents, 0};
    const uint64_t qwEnd = OSClock_GetMs() + dwTimeoutMs;
    for (;;) {
        int n = poll(&t, 1, (int)OSClock_MsUntil(qwEnd));
        // A signal only restarts the wait; the time left is worked out again from the fixed end,
        // so repeated signals can't stretch it.
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? 0 : -1;
    }
}

void DDNSClient_CloseSocket(int *psock)
{
    if (*psock != -1) {
        close(*psock);
        *psock = -1;
    }
}

int DDNSClient_SocketConnect(int *psock, uint32_t dwAddr, uint16_t wPort, uint32_t dwTimeoutSec)
{
    if (*psock != -1) {
        SDK_TRACE("socket has been created");
        return (int)DDNSCLIENT_E_INVALID_ARG;
    }
    if (dwAddr == 0 || wPort == 0) {
        SDK_TRACE("Invalid Argument");
        return (int)DDNSCLIENT_E_INVALID_ARG;
    }
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        SDK_TRACE("Create a new TCP socket failed with Error Code: %d", errno);
        return -1;
    }
    // Must come before the connect, so that the time limit is kept by the wait below and not by
    // the system's own connect time.
    NetUtility_SetNonBlocking(sock);
    struct sockaddr_in t;
    std::memset(&t, 0, sizeof(t));
    t.sin_family = AF_INET;
    t.sin_port = htons(wPort);
    // dwAddr is stored as given, so it must already be in network order, whereas wPort is in host
    // order.
    t.sin_addr.s_addr = dwAddr;
    uint32_t dwErr = 0;
    if (SocketOper_Connect(sock, (struct sockaddr *)&t, sizeof(t), &dwErr) != S_OK) {
        SDK_TRACE("Connect to the socket failed with Error Code: %u", dwErr);
        // Only the local descriptor is closed; *psock is still -1, so the caller may try again.
        close(sock);
        return -1;
    }
    if (SocketOper_WaitConnect(sock, dwTimeoutSec * 1000, &dwErr) != S_OK) {
        close(sock);
        return -1;
    }
    *psock = sock;
    return 0;
}

int DDNSClient_Send(int *psock, const void *pvData, uint32_t dwLen, uint32_t dwTimeoutSec)
{
    if (*psock == -1) {
        SDK_TRACE("Socket does not created");
        return -1;
    }
    if (pvData == nullptr || dwLen == 0) {
        SDK_TRACE("Invalid send data");
        DDNSClient_CloseSocket(psock);
        return -1;
    }
    const uint8_t *pby = (const uint8_t *)pvData;
    uint32_t dwSent = 0;
    int iPauses = 0;
    while (dwSent < dwLen) {
        // The full time applies to each wait, so a send in several parts may take longer than
        // dwTimeoutSec in total.
        if (WaitFor(*psock, POLLOUT, dwTimeoutSec * 1000) != 0) {
            SDK_TRACE("select failed");
            DDNSClient_CloseSocket(psock);
            return -1;
        }
        // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise SIGPIPE could
        // end the process.
        ssize_t n = send(*psock, pby + dwSent, dwLen - dwSent, MSG_NOSIGNAL);
        if (n > 0) {
            dwSent += (uint32_t)n;
            continue;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            // The count is never reset by progress: 100 pauses of 100 ms, about 10 seconds, are
            // allowed per call, and the next one gives up.
            if (++iPauses > 100) {
                DDNSClient_CloseSocket(psock);
                return -1;
            }
            OSClock_SleepMs(100);
            continue;
        }
        SDK_TRACE("Sent failed with Error Code: %d", errno);
        DDNSClient_CloseSocket(psock);
        return -1;
    }
    return 0;
}

int DDNSClient_Receive(int *psock, char *pszBuf, uint32_t dwCapacity, uint32_t dwTimeoutSec, uint32_t *pdwLen)
{
    uint32_t dwGot = 0;
    pszBuf[0] = '\0';
    *pdwLen = 0;
    // One deadline covers the whole reply, however many pieces it arrives in.
    const uint64_t qwEnd = OSClock_GetMs() + (uint64_t)dwTimeoutSec * 1000;
    for (;;) {
        if (WaitFor(*psock, POLLIN, (uint32_t)OSClock_MsUntil(qwEnd)) != 0) {
            SDK_TRACE("select failed");
            DDNSClient_CloseSocket(psock);
            return -1;
        }
        ssize_t n = recv(*psock, pszBuf + dwGot, dwCapacity - dwGot, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            SDK_TRACE("receive data fail with error code %d", errno);
            DDNSClient_CloseSocket(psock);
            return -1;
        }
        // The peer's close is the normal end of a reply: the call still returns 0, possibly with
        // no bytes, and *psock becomes -1.
        if (n == 0) {
            DDNSClient_CloseSocket(psock);
            break;
        }
        dwGot += (uint32_t)n;
        // A full buffer also ends the call with 0, but the socket stays open and further data
        // stays unread.
        if (dwGot >= dwCapacity)
            break;
    }
    // With a full buffer this writes at index dwCapacity, so pszBuf must have room for dwCapacity
    // + 1 bytes.
    pszBuf[dwGot] = '\0';
    *pdwLen = dwGot;
    return 0;
}

// The salt line may arrive in pieces: read up to its line end (time-bounded), then it must be
// exactly dwLen characters and one line-end byte.
SCODE DDNSClient_GnuDIP_TCP_ReceiveSalt(int *psock, uint32_t dwTimeoutSec, char *pszSalt, uint32_t dwLen)
{
    char ach[16];
    uint32_t dwGot = 0;
    const uint64_t qwEnd = OSClock_GetMs() + (uint64_t)dwTimeoutSec * 1000;
    const uint32_t dwLine = dwLen + 1;
    for (;;) {
        uint32_t dwWait = (uint32_t)OSClock_MsUntil(qwEnd);
        // After a line that ends in CR, only look whether an LF follows at once.
        if (dwGot == dwLine && ach[dwLine - 1] == '\r')
            dwWait = 0;
        if (WaitFor(*psock, POLLIN, dwWait) != 0) {
            if (dwGot == dwLine && ach[dwLine - 1] == '\r')
                break;
            SDK_TRACE("select timeout");
            return DDNSCLIENT_E_NETWORK;
        }
        // Reads at most 15 bytes in total, so dwLen may be at most 14 for the line and its end
        // byte to fit.
        ssize_t n = recv(*psock, ach + dwGot, 15 - dwGot, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            SDK_TRACE("Receive response failed with Error Code: %8x", (unsigned)errno);
            return DDNSCLIENT_E_NETWORK;
        }
        if (n == 0)
            break;
        dwGot += (uint32_t)n;
        if (std::memchr(ach, '\n', dwGot) != nullptr || dwGot >= 15)
            break;
    }
    // With dwLen 10, ten characters and a CR or LF make 11 bytes and pass; if CR and LF both
    // arrive, the count is 12 and the line is refused.
    if (dwGot != dwLine || (ach[dwLen] != '\n' && ach[dwLen] != '\r') || std::memchr(ach, '\n', dwLen) != nullptr ||
        std::memchr(ach, '\r', dwLen) != nullptr)
        return DDNSCLIENT_E_NETWORK;
    std::memcpy(pszSalt, ach, dwLen);
    pszSalt[dwLen] = '\0';
    return S_OK;
}
