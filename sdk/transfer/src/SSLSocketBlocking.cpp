// Blocking use of a connection (mode 1): connect, read, write and shutdown, each bounded by its
// own time-out on the monotonic clock; and the resumable connect of either mode. Between pending
// steps the calls wait on the socket (at most 50 ms at a time) for what OpenSSL asked for.
#include <cerrno>
#include <climits>
#include <poll.h>

#include "SSLSocketPriv.h"
#include "oslayer/OSClock.h"

// Repeats a pending step until it ends or the deadline passes.
template <typename F> static SCODE RepeatStep(TSSLSocket hSocket, F fnStep)
{
    // The step runs once before any deadline check, so work that is ready completes even under a
    // very short time-out.
    SCODE scRet = fnStep();
    while (scRet == SSLSOCKET_S_PENDING) {
        // Checked before each wait and not after it, so a step that succeeds right after the last
        // wait still counts even if the deadline has just passed.
        if (SSLSocket_CheckDeadline(hSocket) != S_OK)
            return SSLSOCKET_E_TIMEOUT;
        SSLSocket_PauseForRetry(hSocket);
        scRet = fnStep();
    }
    return scRet;
}

// Steps 4 and 5 of a connect: keep the session, check the certificate, close when refused.
static SCODE FinishConnect(TSSLSocket hSocket)
{
    SCODE scRet = S_OK;
    SSLSocket_KeepSession(hSocket);
    // A mode 1 connection stays in this state while it is usable: CheckTransfer requires it, and
    // the blocking calls do not move on to SSLSTATE_CONNECTED.
    hSocket->iState = SSLSTATE_CERT_CHECK;
    scRet = SSLSocket_CheckCertificate(hSocket);
    if (SCODE_FAILED(scRet) || !hSocket->bAccepted) {
        (void)SSLSocket_CloseSocket(hSocket);
        hSocket->bAccepted = 0;
        // A check that itself failed keeps its own code. A refusal reports scRefusal, or
        // SSLSOCKET_E_REFUSED when no reason was recorded.
        if (!SCODE_FAILED(scRet))
            scRet = hSocket->scRefusal != S_OK ? hSocket->scRefusal : SSLSOCKET_E_REFUSED;
        SDK_TRACE("certificate not accepted (0x%08x)", (unsigned)scRet);
    }
    return scRet;
}

// One deadline covers both TCP connect and handshake: with 5000 ms, a TCP connect that takes 4000
// leaves 1000 for the handshake. When either fails the socket is not closed here;
// SSLSocket_Release closes one that is still open.
SCODE SSLSocket_Connect(TSSLSocket hSocket, uint32_t dwTimeoutMs)
{
    SCODE scRet = S_OK;

    if (!hSocket)
        return ERR_INVALID_HANDLE;
    if (hSocket->iConnMode != 1)
        return SSLSOCKET_E_WRONG_MODE;
    if (dwTimeoutMs == 0)
        return SSLSOCKET_E_TIMEOUT_ZERO;

    hSocket->bAccepted = 0;
    hSocket->scRefusal = S_OK;
    hSocket->dwTimeoutMs = dwTimeoutMs;
    SSLSocket_StartDeadline(hSocket, dwTimeoutMs);
    hSocket->bNewSocket = 1;
    hSocket->iState = SSLSTATE_TCP_CONNECT;
    scRet = RepeatStep(hSocket, [&] { return SSLSocket_TCPConnect(hSocket); });
    if (scRet != S_OK)
        goto exit;

    hSocket->iState = SSLSTATE_HANDSHAKE;
    hSocket->bHandshakeStart = 1;
    scRet = RepeatStep(hSocket, [&] { return SSLSocket_Handshake(hSocket); });
    if (scRet != S_OK)
        goto exit;
    scRet = FinishConnect(hSocket);
exit:
    return scRet;
}

// The phase says where to resume: 0 starts afresh, 1 continues the TCP connect, 2 starts the
// handshake on a connected socket, 3 continues it. A slow connect goes from 0 to 1 to 3, calling
// again after each pending result. No deadline is kept here, so the caller has to limit the
// attempts. Success leaves the phase as it was, so a new connect needs it set back to 0.
SCODE SSLSocket_ConnectStep(TSSLSocket hSocket, int32_t *piPhase)
{
    SCODE scRet = S_OK;
    int bHandshakeDone = 0;

    if (!hSocket || !piPhase)
        return ERR_INVALID_HANDLE;
    switch (*piPhase) {
    case 0:
    case 1:
        if (*piPhase == 0) {
            hSocket->bAccepted = 0;
            hSocket->scRefusal = S_OK;
            hSocket->bNewSocket = 1;
        }
        hSocket->iState = SSLSTATE_TCP_CONNECT;
        scRet = SSLSocket_TCPConnect(hSocket);
        if (scRet != S_OK) {
            if (scRet == SSLSOCKET_S_PENDING)
                *piPhase = 1;
            goto exit;
        }
        hSocket->iState = SSLSTATE_HANDSHAKE;
        hSocket->bHandshakeStart = 1;
        break;
    case 2:
        hSocket->iState = SSLSTATE_HANDSHAKE;
        hSocket->bHandshakeStart = 1;
        scRet = SSLSocket_Handshake(hSocket);
        if (scRet != S_OK && scRet != SSLSOCKET_S_PENDING)
            goto exit;
        // A handshake that finished in phase 2 must not be run again below; a pending one gets a
        // second try there, which also moves the phase to 3.
        bHandshakeDone = scRet == S_OK;
        break;
    case 3: hSocket->iState = SSLSTATE_HANDSHAKE; break;
    default: return (SCODE)-1;
    }
    if (!bHandshakeDone) {
        scRet = SSLSocket_Handshake(hSocket);
        if (scRet != S_OK) {
            if (scRet == SSLSOCKET_S_PENDING)
                *piPhase = 3;
            goto exit;
        }
    }
    scRet = FinishConnect(hSocket);
exit:
    return scRet;
}

// Read and write need a finished handshake whose certificate was accepted: an SSL_read on a
// half-done handshake would quietly finish it without the check.
static SCODE CheckTransfer(TSSLSocket hSocket, const void *pvData, int32_t iLength, uint32_t dwTimeoutMs,
                           SCODE scBadLength)
{
    if (!hSocket)
        return ERR_INVALID_HANDLE;
    if (hSocket->iConnMode != 1)
        return SSLSOCKET_E_WRONG_MODE;
    if (!pvData)
        return SSLSOCKET_E_NO_BUFFER;
    if (iLength < 1)
        return scBadLength;
    if (dwTimeoutMs == 0)
        return SSLSOCKET_E_TIMEOUT_ZERO;
    // SSLSTATE_CERT_CHECK is where FinishConnect leaves an accepted connection. After
    // SSLSocket_Shutdown has begun the state differs, so reads and writes are refused even if the
    // shutdown timed out.
    if (hSocket->sock == -1 || hSocket->iState != SSLSTATE_CERT_CHECK || !hSocket->bAccepted)
        return SSLSOCKET_E_STATE;
    return S_OK;
}

// Each retry passes the same buffer and length, as OpenSSL requires for a pending write, so the
// buffer must stay unchanged until the call returns.
SCODE SSLSocket_Write(TSSLSocket hSocket, const void *pvData, int32_t iLength, uint32_t dwTimeoutMs)
{
    SCODE scRet = CheckTransfer(hSocket, pvData, iLength, dwTimeoutMs, SSLSOCKET_E_WRITE_LENGTH);
    if (scRet != S_OK)
        return scRet;
    SSLSocket_StartDeadline(hSocket, dwTimeoutMs);
    return RepeatStep(hSocket, [&] { return SSLSocket_DoWrite(hSocket, pvData, iLength); });
}

// Returns with the first data that arrives, which may be fewer than iLength bytes; it does not
// wait to fill the buffer.
SCODE SSLSocket_Read(TSSLSocket hSocket, void *pvBuffer, int32_t iLength, uint32_t dwTimeoutMs)
{
    SCODE scRet = CheckTransfer(hSocket, pvBuffer, iLength, dwTimeoutMs, SSLSOCKET_E_READ_LENGTH);
    if (scRet != S_OK)
        return scRet;
    SSLSocket_StartDeadline(hSocket, dwTimeoutMs);
    return RepeatStep(hSocket, [&] { return SSLSocket_DoRead(hSocket, pvBuffer, iLength); });
}

SCODE SSLSocket_Shutdown(TSSLSocket hSocket, uint32_t dwTimeoutMs)
{
    SCODE scRet = S_OK;

    if (!hSocket)
        return ERR_INVALID_HANDLE;
    if (hSocket->iConnMode != 1)
        return SSLSOCKET_E_WRONG_MODE;
    if (dwTimeoutMs == 0)
        return SSLSOCKET_E_TIMEOUT_ZERO;

    SSLSocket_StartDeadline(hSocket, dwTimeoutMs);
    hSocket->iState = SSLSTATE_SHUTTING_DOWN;
    scRet = RepeatStep(hSocket, [&] { return SSLSocket_DoShutdown(hSocket); });
    // On a time-out the socket stays open and the state stays at shutting down, so the caller can
    // call again or release the connection.
    if (scRet == SSLSOCKET_E_TIMEOUT)
        goto exit;
    hSocket->iState = SSLSTATE_CLOSING;
    hSocket->bAccepted = 0;
    // Any other shutdown result, even a failure, still closes the socket, and the caller gets the
    // result of the close instead.
    scRet = SSLSocket_CloseSocket(hSocket);
exit:
    return scRet;
}

SCODE SSLSocket_WaitReadable(TSSLSocket hSocket, uint32_t dwMs)
{
    SCODE scRet = SSLSOCKET_E_TIMEOUT;
    struct pollfd tPoll;
    uint64_t qwDeadline = 0;
    uint64_t qwLeft = 0;
    int iRet = 0;

    if (!hSocket)
        return ERR_INVALID_HANDLE;
    if (hSocket->sock == -1)
        return (SCODE)-1;
    // Bytes already decrypted inside OpenSSL do not show up in poll; without this test the call
    // could wait while data is at hand.
    if (SSL_pending(hSocket->ptSSL) > 0)
        return S_OK;
    qwDeadline = dwMs == SSLSOCKET_WAIT_FOREVER ? UINT64_MAX : OSClock_GetMs() + dwMs;
    for (;;) {
        qwLeft = OSClock_MsUntil(qwDeadline);
        tPoll.fd = hSocket->sock;
        tPoll.events = POLLIN;
        tPoll.revents = 0;
        // poll takes an int, so longer waits are split: 3000000000 ms becomes one wait of
        // 2147483647 and a second of about 852516353.
        iRet = poll(&tPoll, 1, qwLeft > INT_MAX ? INT_MAX : (int)qwLeft);
        // Hang-up and error end the wait as well, and the next read then reports them. Readable
        // does not promise application data, since the bytes may belong to the TLS protocol
        // itself.
        if (iRet > 0) {
            scRet = S_OK;
            break;
        }
        if (iRet < 0 && errno != EINTR) {
            scRet = (SCODE)-1;
            break;
        }
        // Zero from poll is the real time-out only if the wait was not cut to INT_MAX. Otherwise,
        // and after an interrupting signal, the loop goes on with the time left.
        if (iRet == 0 && qwLeft <= INT_MAX)
            break;
    }
    return scRet;
}
