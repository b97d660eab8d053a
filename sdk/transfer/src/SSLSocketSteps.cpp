// One-attempt steps shared by both connection modes: TCP connect, handshake, read, write,
// shutdown and close, and the deadline helpers. Each step blocks at most a few ms (a poll).
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/err.h>

#include "SSLSocketPriv.h"
#include "oslayer/OSClock.h"
#include "oslayer/SocketOper.h"

void SSLSocket_StartDeadline(TSSLSocket hSocket, uint32_t dwTimeoutMs)
{
    hSocket->qwDeadlineMs = dwTimeoutMs == SSLSOCKET_WAIT_FOREVER ? UINT64_MAX : OSClock_GetMs() + dwTimeoutMs;
}

SCODE SSLSocket_CheckDeadline(TSSLSocket hSocket)
{
    return OSClock_GetMs() >= hSocket->qwDeadlineMs ? SSLSOCKET_E_TIMEOUT : S_OK;
}

// 1 ready, 0 nothing within dwMs, -1 the wait failed. Interrupted waits count as nothing.
static int WaitSocket(int sock, short nEvents, uint32_t dwMs)
{
    struct pollfd tPoll;
    int iRet = 0;
    tPoll.fd = sock;
    tPoll.events = nEvents;
    tPoll.revents = 0;
    iRet = poll(&tPoll, 1, (int)(dwMs > INT_MAX ? INT_MAX : dwMs));
    if (iRet < 0)
        return errno == EINTR ? 0 : -1;
    return iRet > 0 ? 1 : 0;
}

void SSLSocket_PauseForRetry(TSSLSocket hSocket)
{
    uint64_t qwLeft = OSClock_MsUntil(hSocket->qwDeadlineMs);
    uint32_t dwMs = qwLeft < SSLSOCKET_RETRY_PAUSE_MS ? (uint32_t)qwLeft : SSLSOCKET_RETRY_PAUSE_MS;
    if (hSocket->sock != -1 && hSocket->nWantEvents != 0)
        (void)WaitSocket(hSocket->sock, hSocket->nWantEvents, dwMs);
    else
        OSClock_SleepMs(dwMs);
}

void SSLSocket_KeepSession(TSSLSocket hSocket)
{
    SSL_SESSION *ptNew = nullptr;
    if (SSL_session_reused(hSocket->ptSSL))
        return;
    ptNew = SSL_get1_session(hSocket->ptSSL);
    if (!ptNew)
        return;
    SSL_SESSION_free(hSocket->ptSession);
    hSocket->ptSession = ptNew;
}

// TLS 1.3 tickets arrive after the handshake; by the close they have been read, so the
// session worth offering next time is the one the connection holds now.
static void KeepLateSession(TSSLSocket hSocket)
{
    SSL_SESSION *ptNow = SSL_get_session(hSocket->ptSSL);
    if (!ptNow || ptNow == hSocket->ptSession || !SSL_is_init_finished(hSocket->ptSSL) ||
        !SSL_SESSION_is_resumable(ptNow))
        return;
    SSL_SESSION_free(hSocket->ptSession);
    hSocket->ptSession = SSL_get1_session(hSocket->ptSSL);
}

SCODE SSLSocket_CloseSocket(TSSLSocket hSocket)
{
    SCODE scRet = S_OK;
    if (hSocket->sock != -1) {
        KeepLateSession(hSocket);
        if (close(hSocket->sock) != 0)
            scRet = SSLSOCKET_E_CLOSE;
        hSocket->sock = -1;
    }
    hSocket->nWantEvents = 0;
    // Dropping the BIO keeps a stale descriptor number from ever being used again.
    SSL_set_bio(hSocket->ptSSL, nullptr, nullptr);
    if (SSL_clear(hSocket->ptSSL) != 1 && scRet == S_OK)
        scRet = SSLSOCKET_E_RESET;
    return scRet;
}

static SCODE Fail(TSSLSocket hSocket, SCODE scWhy)
{
    (void)SSLSocket_CloseSocket(hSocket);
    return scWhy;
}

// OpenSSL 3 reports a TCP end without a close alert as a protocol error; the layer reports
// it as the system error it used to be, so that it stays apart from real protocol faults.
static SCODE ProtocolOrEof(void)
{
    unsigned long ulErr = ERR_peek_last_error();
    if (ERR_GET_LIB(ulErr) == ERR_LIB_SSL && ERR_GET_REASON(ulErr) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return SSLSOCKET_E_SYSTEM;
    return SSLSOCKET_E_PROTOCOL;
}

SCODE SSLSocket_TCPConnect(TSSLSocket hSocket)
{
    SCODE scRet = S_OK;
    uint32_t dwErr = 0;
    int iFlags = 0;
    SCODE scWait = S_OK;
    int iOn = 1;

    if (hSocket->iState != SSLSTATE_TCP_CONNECT)
        return SSLSOCKET_E_STATE;
    if (hSocket->bNewSocket) {
        hSocket->bNewSocket = 0;
        if (hSocket->sock != -1)
            (void)SSLSocket_CloseSocket(hSocket);
        if (SocketOper_Create(&hSocket->sock, 0, 0, 0, 0, 0, &dwErr) != S_OK) {
            hSocket->sock = -1;
            scRet = SSLSOCKET_E_SOCKET;
            goto exit;
        }
        iFlags = fcntl(hSocket->sock, F_GETFL, 0);
        if (iFlags < 0 || fcntl(hSocket->sock, F_SETFL, iFlags | O_NONBLOCK) != 0) {
            scRet = Fail(hSocket, SSLSOCKET_E_NONBLOCK);
            goto exit;
        }
        // TLS sends small records back to back (Finished, then the request); Nagle would hold
        // the second until the peer's delayed ACK.
        (void)setsockopt(hSocket->sock, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
        // An immediate refusal leaves nothing for SO_ERROR to report later.
        if (connect(hSocket->sock, (const struct sockaddr *)&hSocket->tServer, sizeof(hSocket->tServer)) != 0 &&
            errno != EINPROGRESS && errno != EINTR) {
            scRet = Fail(hSocket, SSLSOCKET_E_TCPCONNECT);
            goto exit;
        }
    }
    if (hSocket->sock == -1) {
        scRet = SSLSOCKET_E_STATE;
        goto exit;
    }
    scWait = SocketOper_WaitConnect(hSocket->sock, SSLSOCKET_STEP_WAIT_MS, &dwErr);
    if (scWait == SOCKOPER_S_WOULDBLOCK) {
        hSocket->nWantEvents = POLLOUT;
        scRet = SSLSOCKET_S_PENDING;
        goto exit;
    }
    if (scWait != S_OK) {
        scRet = Fail(hSocket, SSLSOCKET_E_TCPCONNECT);
        goto exit;
    }
exit:
    return scRet;
}

// A want-read or want-write: waits up to dwMs for it; pending, or scWaitFailed.
static SCODE WaitWanted(TSSLSocket hSocket, int iSslErr, uint32_t dwMs, SCODE scWaitFailed)
{
    hSocket->nWantEvents = iSslErr == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    if (WaitSocket(hSocket->sock, hSocket->nWantEvents, dwMs) < 0)
        return Fail(hSocket, scWaitFailed);
    return SSLSOCKET_S_PENDING;
}

SCODE SSLSocket_Handshake(TSSLSocket hSocket)
{
    SCODE scRet = S_OK;
    BIO *ptBio = nullptr;
    const BIO_METHOD *ptMethod = nullptr;
    const char *pszReason = nullptr;
    int iRet = 0;
    int iErr = 0;

    if (hSocket->iState != SSLSTATE_HANDSHAKE)
        return SSLSOCKET_E_STATE;
    if (hSocket->sock == -1)
        return SSLSOCKET_E_STATE;
    if (hSocket->bHandshakeStart) {
        hSocket->bHandshakeStart = 0;
        ptMethod = SSLSocket_NoSigPipeMethod();
        ptBio = ptMethod ? BIO_new(ptMethod) : nullptr;
        if (!ptBio) {
            scRet = Fail(hSocket, SSLSOCKET_E_ATTACH);
            goto exit;
        }
        (void)BIO_set_fd(ptBio, hSocket->sock, BIO_NOCLOSE);
        SSL_set_bio(hSocket->ptSSL, ptBio, ptBio);
        if (hSocket->ptSession && SSL_set_session(hSocket->ptSSL, hSocket->ptSession) != 1) {
            scRet = Fail(hSocket, SSLSOCKET_E_SESSION);
            goto exit;
        }
        SSL_set_connect_state(hSocket->ptSSL);
    }
    ERR_clear_error();
    iRet = SSL_connect(hSocket->ptSSL);
    if (iRet == 1)
        goto exit;
    iErr = SSL_get_error(hSocket->ptSSL, iRet);
    switch (iErr) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: scRet = WaitWanted(hSocket, iErr, SSLSOCKET_STEP_WAIT_MS, SSLSOCKET_E_WAIT); break;
    case SSL_ERROR_SSL:
        pszReason = ERR_reason_error_string(ERR_peek_last_error());
        SDK_TRACE("handshake failed: %s", pszReason ? pszReason : "unknown reason");
        scRet = Fail(hSocket, ProtocolOrEof());
        break;
    case SSL_ERROR_SYSCALL:
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            scRet = SSLSOCKET_S_PENDING;
        else
            scRet = Fail(hSocket, SSLSOCKET_E_SYSTEM);
        break;
    default: scRet = Fail(hSocket, SSLSOCKET_E_WAIT); break;
    }
exit:
    return scRet;
}

// The outcome of one SSL_read or SSL_write that did not transfer anything.
static SCODE TransferFailed(TSSLSocket hSocket, int iRet)
{
    SCODE scRet = S_OK;
    int iErr = SSL_get_error(hSocket->ptSSL, iRet);
    switch (iErr) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: scRet = WaitWanted(hSocket, iErr, 0, SSLSOCKET_E_WAIT); break;
    case SSL_ERROR_SSL: scRet = Fail(hSocket, ProtocolOrEof()); break;
    case SSL_ERROR_SYSCALL: scRet = errno == EINTR ? SSLSOCKET_S_PENDING : Fail(hSocket, SSLSOCKET_E_SYSTEM); break;
    case SSL_ERROR_ZERO_RETURN:
        // A clean end by the peer: without this OpenSSL would count the session as broken
        // and refuse to resume it.
        SSL_set_shutdown(hSocket->ptSSL, SSL_get_shutdown(hSocket->ptSSL) | SSL_SENT_SHUTDOWN);
        scRet = Fail(hSocket, SSLSOCKET_E_PEER_CLOSED);
        break;
    default: scRet = Fail(hSocket, SSLSOCKET_E_IO); break;
    }
    return scRet;
}

SCODE SSLSocket_DoWrite(TSSLSocket hSocket, const void *pvData, int32_t iLength)
{
    int iRet = 0;
    if (hSocket->sock == -1)
        return SSLSOCKET_E_STATE;
    ERR_clear_error();
    iRet = SSL_write(hSocket->ptSSL, pvData, iLength);
    if (iRet > 0)
        return (SCODE)iRet;
    return TransferFailed(hSocket, iRet);
}

SCODE SSLSocket_DoRead(TSSLSocket hSocket, void *pvBuffer, int32_t iLength)
{
    int iRet = 0;
    if (hSocket->sock == -1)
        return SSLSOCKET_E_STATE;
    ERR_clear_error();
    iRet = SSL_read(hSocket->ptSSL, pvBuffer, iLength);
    if (iRet > 0)
        return (SCODE)iRet;
    return TransferFailed(hSocket, iRet);
}

SCODE SSLSocket_DoShutdown(TSSLSocket hSocket)
{
    SCODE scRet = S_OK;
    int iRet = 0;
    int iErr = 0;

    if (hSocket->iState != SSLSTATE_SHUTTING_DOWN)
        return SSLSOCKET_E_STATE;
    if (hSocket->sock == -1)
        return S_OK;
    ERR_clear_error();
    // 0 means our close alert went out; the peer's is not worth waiting for.
    iRet = SSL_shutdown(hSocket->ptSSL);
    if (iRet >= 0)
        goto exit;
    iErr = SSL_get_error(hSocket->ptSSL, iRet);
    switch (iErr) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        hSocket->nWantEvents = iErr == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
        scRet = WaitSocket(hSocket->sock, hSocket->nWantEvents, SSLSOCKET_STEP_WAIT_MS) < 0 ? SSLSOCKET_E_WAIT
                                                                                            : SSLSOCKET_S_PENDING;
        break;
    case SSL_ERROR_SSL: scRet = SSLSOCKET_E_PROTOCOL; break;
    case SSL_ERROR_SYSCALL: scRet = SSLSOCKET_E_SYSTEM; break;
    default: scRet = SSLSOCKET_E_SHUTDOWN; break;
    }
exit:
    return scRet;
}
