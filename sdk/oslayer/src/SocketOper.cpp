// BSD socket calls mapped onto OS-layer codes. Nothing blocks beyond the
// socket's own mode; no state; codes as listed in SocketOper.h.
#include "oslayer/SocketOper.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "oslayer/OSClock.h"
#include "oslayer/OSFault.h"

// Wraps socket calls so that each returns a status code, with the errno value passed out
// separately. Sockets are created, connected or bound, and then used for transfer; a non-blocking
// connect is started first and its outcome fetched once the socket turns writable. A call that
// would block is no failure in most places: it shows as a would-block code or as success with zero
// bytes. Callers own the descriptors, and a function closes one only if it created it and then
// failed.
static bool IsWouldBlock(int iErr)
{
    return iErr == EAGAIN || iErr == EWOULDBLOCK;
}

// On failure *psockOper is -1, so a caller can test the descriptor alone.
SCODE SocketOper_Create(int *psockOper, int bDatagram, int bNonBlocking, int bReuseAddr, int bLinger, int bIPv6,
                        uint32_t *pdwLastError)
{
    SDK_ASSERT(psockOper);
    SDK_ASSERT(pdwLastError);
    SCODE scRet = S_OK;
    // Close-on-exec keeps the socket out of programs that this process starts.
    int iType = (bDatagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC;
    int iProto = bDatagram ? IPPROTO_UDP : IPPROTO_TCP;

    *pdwLastError = 0;
    // An injected fault looks just like running out of descriptors.
    if (OSFault_Hit(OSFAULT_SOCKET)) {
        *psockOper = -1;
        *pdwLastError = EMFILE;
        scRet = SOCKOPER_E_CREATE;
        goto exit;
    }
    *psockOper = socket(bIPv6 ? AF_INET6 : AF_INET, iType, iProto);
    if (*psockOper < 0) {
        *psockOper = -1;
        *pdwLastError = (uint32_t)errno;
        scRet = SOCKOPER_E_CREATE;
        goto exit;
    }
    // Options are best effort: if one cannot be set, the socket is still returned.
    SocketOper_SetOptions(*psockOper, bNonBlocking, bReuseAddr, bLinger);
exit:
    return scRet;
}

// Only switches options on; a zero argument leaves the present setting as it is.
void SocketOper_SetOptions(int sock, int bNonBlocking, int bReuseAddr, int bLinger)
{
    if (bNonBlocking) {
        int iOn = 1;
        (void)ioctl(sock, FIONBIO, &iOn);
    }
    if (bReuseAddr) {
        int iOn = 1;
        (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
    }
    if (bLinger) {
        struct linger tLinger;
        tLinger.l_onoff = 1;
        // Lingering for zero seconds makes close reset a TCP connection at once and discard unsent
        // data.
        tLinger.l_linger = 0;
        (void)setsockopt(sock, SOL_SOCKET, SO_LINGER, &tLinger, sizeof(tLinger));
    }
}

// S_OK means connected or still connecting; SocketOper_WaitConnect tells which. *pdwLastError is
// written only on failure.
SCODE SocketOper_Connect(int sock, const struct sockaddr *ptAddr, socklen_t iAddrLen, uint32_t *pdwLastError)
{
    SDK_ASSERT(ptAddr);
    SDK_ASSERT(pdwLastError);
    SCODE scRet = S_OK;
    if (connect(sock, ptAddr, iAddrLen) != 0) {
        int iErr = errno;
        // EINTR: the kernel goes on connecting, just as for EINPROGRESS.
        if (iErr != EINPROGRESS && iErr != EINTR) {
            *pdwLastError = (uint32_t)iErr;
            scRet = SOCKOPER_E_CONNECT;
        }
    }
    return scRet;
}

SCODE SocketOper_ConnectTo(int sock, const struct sockaddr *ptAddr, socklen_t iAddrLen, uint32_t *pdwLastError)
{
    return SocketOper_Connect(sock, ptAddr, iAddrLen, pdwLastError);
}

// Call it once the socket is writable: while a connect is still pending, SO_ERROR is 0 and would
// read as success. Reading also clears the error, so a second call no longer sees it.
SCODE SocketOper_GetConnectResult(int sock, uint32_t *pdwLastError)
{
    SDK_ASSERT(pdwLastError);
    SCODE scRet = S_OK;
    int iErr = 0;
    socklen_t iLen = sizeof(iErr);

    *pdwLastError = 0;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &iErr, &iLen) != 0)
        iErr = errno;
    // A refusal has its own code and leaves *pdwLastError at 0.
    if (iErr == ECONNREFUSED) {
        scRet = SOCKOPER_E_REFUSED;
    } else if (iErr != 0) {
        *pdwLastError = (uint32_t)iErr;
        scRet = SOCKOPER_E_CLOSED;
    }
    return scRet;
}

// Returns the would-block code on timeout and leaves the socket open, so the caller may wait again
// or close it.
SCODE SocketOper_WaitConnect(int sock, uint32_t dwMs, uint32_t *pdwLastError)
{
    SDK_ASSERT(pdwLastError);
    // A fixed deadline keeps interrupted polls from extending the total wait.
    uint64_t qwDeadline = OSClock_GetMs() + dwMs;
    struct pollfd tPoll = {sock, POLLOUT, 0};
    int n;
    for (;;) {
        uint64_t qwLeft = OSClock_MsUntil(qwDeadline);
        // poll takes an int and treats a negative value as no limit, which 3000000000 would turn
        // into without the cap.
        n = poll(&tPoll, 1, (int)(qwLeft > 0x7FFFFFFFu ? 0x7FFFFFFFu : qwLeft));
        if (n >= 0 || errno != EINTR)
            break;
    }
    if (n < 0) {
        *pdwLastError = (uint32_t)errno;
        return SOCKOPER_E_CLOSED;
    }
    if (n == 0)
        return SOCKOPER_S_WOULDBLOCK;
    // Writable also means failed: only SO_ERROR tells.
    return SocketOper_GetConnectResult(sock, pdwLastError);
}

// dwMs bounds the wait only on a non-blocking socket; on a blocking one connect itself does the
// waiting.
SCODE SocketOper_ConnectTimed(int sock, const struct sockaddr *ptAddr, socklen_t iAddrLen, uint32_t dwMs,
                              uint32_t *pdwLastError)
{
    SCODE sc = SocketOper_Connect(sock, ptAddr, iAddrLen, pdwLastError);
    return sc == S_OK ? SocketOper_WaitConnect(sock, dwMs, pdwLastError) : sc;
}

// On Linux the new socket does not inherit non-blocking mode, so the caller has to set it if
// needed.
SCODE SocketOper_Accept(int sockListen, int *psockNew, struct sockaddr_in *ptAddr_in, uint32_t *pdwLastError)
{
    SDK_ASSERT(psockNew);
    SDK_ASSERT(ptAddr_in);
    SDK_ASSERT(pdwLastError);
    SCODE scRet = S_OK;
    socklen_t iLen = sizeof(*ptAddr_in);

    *psockNew = accept4(sockListen, (struct sockaddr *)ptAddr_in, &iLen, SOCK_CLOEXEC);
    if (*psockNew < 0) {
        // Saved at once, before another call can change errno.
        int iErr = errno;
        *psockNew = -1;
        if (IsWouldBlock(iErr)) {
            scRet = SOCKOPER_S_WOULDBLOCK;
        } else {
            *pdwLastError = (uint32_t)iErr;
            scRet = SOCKOPER_E_ACCEPT;
        }
    }
    return scRet;
}

// Listens on all IPv4 interfaces, so the socket must be an IPv4 one. It stays open on failure.
SCODE SocketOper_BindListen(int sock, uint16_t wPort, int iBacklog, uint32_t *pdwLastError)
{
    SDK_ASSERT(pdwLastError);
    SCODE scRet = S_OK;
    struct sockaddr_in tAddr;

    std::memset(&tAddr, 0, sizeof(tAddr));
    tAddr.sin_family = AF_INET;
    tAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    tAddr.sin_port = htons(wPort);
    if (bind(sock, (struct sockaddr *)&tAddr, sizeof(tAddr)) != 0 || listen(sock, iBacklog) != 0) {
        *pdwLastError = (uint32_t)errno;
        scRet = SOCKOPER_E_BIND;
    }
    return scRet;
}

// S_OK with zero bytes means nothing has arrived yet, or a signal interrupted the call. The peer's
// orderly close gives SOCKOPER_E_CLOSED with *pdwLastError 0.
SCODE SocketOper_Recv(int sock, uint8_t *pbyBuff, uint32_t dwToBeRead, uint32_t *pdwReadBytes, uint32_t *pdwLastError)
{
    SDK_ASSERT(pbyBuff);
    // A read of zero bytes would return 0 and look like a closed connection.
    SDK_ASSERT(dwToBeRead != 0);
    SDK_ASSERT(pdwReadBytes);
    SDK_ASSERT(pdwLastError);
    SCODE scRet = S_OK;

    *pdwReadBytes = 0;
    *pdwLastError = 0;
    ssize_t n = recv(sock, pbyBuff, dwToBeRead, 0);
    if (n > 0) {
        *pdwReadBytes = (uint32_t)n;
    } else if (n == 0) {
        scRet = SOCKOPER_E_CLOSED;
    } else if (!IsWouldBlock(errno) && errno != EINTR) {
        *pdwLastError = (uint32_t)errno;
        scRet = SOCKOPER_E_IO;
    }
    return scRet;
}

// May write less than asked, or nothing when the socket is full. The caller goes on from
// *pdwWriteBytes.
SCODE SocketOper_Send(int sock, const uint8_t *pbyBuff, uint32_t dwToBeWritten, uint32_t *pdwWriteBytes,
                      uint32_t *pdwLastError)
{
    SDK_ASSERT(pbyBuff);
    SDK_ASSERT(dwToBeWritten != 0);
    SDK_ASSERT(pdwWriteBytes);
    SDK_ASSERT(pdwLastError);
    SCODE scRet = S_OK;

    *pdwWriteBytes = 0;
    *pdwLastError = 0;
    // MSG_NOSIGNAL: a reset peer must give a code, not kill the process.
    ssize_t n = send(sock, pbyBuff, dwToBeWritten, MSG_NOSIGNAL);
    if (n >= 0) {
        *pdwWriteBytes = (uint32_t)n;
    } else if (!IsWouldBlock(errno) && errno != EINTR) {
        *pdwLastError = (uint32_t)errno;
        scRet = SOCKOPER_E_IO;
    }
    return scRet;
}

// Unlike SocketOper_Send, a full socket buffer is reported as an error here.
SCODE SocketOper_SendTo(int sock, const struct sockaddr *ptAddr, socklen_t iAddrLen, const uint8_t *pbyBuffer,
                        uint32_t dwLength, uint32_t *pdwLastError)
{
    SDK_ASSERT(ptAddr);
    SDK_ASSERT(pbyBuffer);
    SDK_ASSERT(pdwLastError);
    SCODE scRet = S_OK;

    *pdwLastError = 0;
    if (sendto(sock, pbyBuffer, dwLength, MSG_NOSIGNAL, ptAddr, iAddrLen) < 0) {
        *pdwLastError = (uint32_t)errno;
        scRet = SOCKOPER_E_SENDTO;
    }
    return scRet;
}

// Takes one datagram and opens a new socket connected to its sender, while sock goes on serving
// others. *pdwBuffLen holds the capacity on entry and the received length afterwards. The datagram
// is consumed even if a later step fails.
SCODE SocketOper_RecvFromConnect(int sock, int *psockNew, struct sockaddr_in *ptAddr_in, uint8_t *pbyBuffer,
                                 uint32_t *pdwBuffLen, uint32_t *pdwLastError)
{
    SDK_ASSERT(psockNew);
    SDK_ASSERT(ptAddr_in);
    SDK_ASSERT(pbyBuffer);
    SDK_ASSERT(pdwBuffLen);
    SDK_ASSERT(pdwLastError);
    SCODE scRet = S_OK;
    socklen_t iFromLen = sizeof(*ptAddr_in);
    struct sockaddr_in tLocal;
    socklen_t iLocalLen = sizeof(tLocal);
    ssize_t n;

    *psockNew = -1;
    *pdwLastError = 0;
    n = recvfrom(sock, pbyBuffer, *pdwBuffLen, 0, (struct sockaddr *)ptAddr_in, &iFromLen);
    if (n < 0) {
        if (IsWouldBlock(errno) || errno == EINTR) {
            scRet = SOCKOPER_S_WOULDBLOCK;
        } else {
            *pdwLastError = (uint32_t)errno;
            scRet = SOCKOPER_E_ACCEPT;
        }
        goto exit;
    }
    // An empty datagram opens no new socket.
    if (n == 0) {
        scRet = SOCKOPER_E_CLOSED;
        goto exit;
    }
    *pdwBuffLen = (uint32_t)n;

    if (getsockname(sock, (struct sockaddr *)&tLocal, &iLocalLen) != 0) {
        *pdwLastError = (uint32_t)errno;
        scRet = SOCKOPER_E_BIND;
        goto exit;
    }
    // Datagram, non-blocking, address reuse, no linger, IPv4. Reuse is needed because sock already
    // holds the address bound below.
    scRet = SocketOper_Create(psockNew, 1, 1, 1, 0, 0, pdwLastError);
    if (SCODE_FAILED(scRet))
        goto exit;
    // Bound to the service's own address and port, so the peer sees replies
    // from where it sent; the connected socket then takes that peer's datagrams.
    if (bind(*psockNew, (struct sockaddr *)&tLocal, iLocalLen) != 0) {
        *pdwLastError = (uint32_t)errno;
        scRet = SOCKOPER_E_BIND;
        goto exit;
    }
    if (connect(*psockNew, (struct sockaddr *)ptAddr_in, sizeof(*ptAddr_in)) != 0 && errno != EINPROGRESS) {
        *pdwLastError = (uint32_t)errno;
        scRet = SOCKOPER_E_CONNECT;
        goto exit;
    }
exit:
    // One place closes the half-made socket, so callers never get a descriptor together with an
    // error.
    if (SCODE_FAILED(scRet) && *psockNew >= 0) {
        close(*psockNew);
        *psockNew = -1;
    }
    return scRet;
}

int SocketOper_IsValidIPText(const char *pszText)
{
    int bValid = 0;
    size_t sizLen;
    bool bColon;
    unsigned char abyAddr[sizeof(struct in6_addr)];

    if (pszText == nullptr)
        goto exit;
    sizLen = std::strlen(pszText);
    // Four digits and three dots make 7 characters; eight groups of four and seven colons make 39.
    // Callers may rely on the upper limit when copying.
    if (sizLen < 7 || sizLen > 39)
        goto exit;
    // One colon decides the family, so an IPv6 text with a dotted IPv4 tail fails the character
    // check.
    bColon = std::strchr(pszText, ':') != nullptr;
    for (size_t i = 0; i < sizLen; ++i) {
        char c = pszText[i];
        bool bDigit = c >= '0' && c <= '9';
        bool bHex = bDigit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (bColon ? !(bHex || c == ':') : !(bDigit || c == '.'))
            goto exit;
    }
    // The character check alone takes "......." for an address.
    bValid = inet_pton(bColon ? AF_INET6 : AF_INET, pszText, abyAddr) == 1;
exit:
    return bValid;
}
