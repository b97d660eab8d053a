// Connection objects: creation from the caller's record, release, callback and address.
// Nothing here blocks or does network I/O.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "SSLSocketPriv.h"
#include "oslayer/OSFault.h"

// Builds, re-addresses and frees the record behind a connection handle. SSLSocket_Create checks
// the caller's settings before it allocates, then fills the record in stages; a failure at any
// stage leaves through one exit, where FreeSocket takes down whatever exists so far. ParseAddress
// serves both creation and SSLSocket_SetAddress. Mode 2 connections also own two queues and two
// cell arrays, which mode 1 connections do without.
static SCODE ParseAddress(const char *pszAddr, uint32_t dwPort, struct sockaddr_in *ptOut)
{
    struct in_addr tAddr;
    // Only the low 16 bits of the port count, so 65536 becomes 0 and is refused. inet_pton reads
    // dotted IPv4 text and looks up no names, so a host name is refused too.
    if (!pszAddr || (dwPort & 0xFFFFu) == 0 || inet_pton(AF_INET, pszAddr, &tAddr) != 1)
        return SSLSOCKET_E_ADDRESS;
    std::memset(ptOut, 0, sizeof(*ptOut));
    ptOut->sin_family = AF_INET;
    ptOut->sin_port = htons((uint16_t)(dwPort & 0xFFFFu));
    ptOut->sin_addr = tAddr;
    return S_OK;
}

// Accepts null and half-built records: free and the OpenSSL free functions ignore null, and the
// descriptor is closed only when it is not -1.
static void FreeSocket(TSSLSocketRec *ptSock)
{
    if (!ptSock)
        return;
    (void)OSMsgQueue_Release(&ptSock->hSendQueue);
    (void)OSMsgQueue_Release(&ptSock->hRecvQueue);
    std::free(ptSock->ptSendCells);
    std::free(ptSock->ptRecvCells);
    SSL_SESSION_free(ptSock->ptSession);
    SSL_free(ptSock->ptSSL);
    SSL_CTX_free(ptSock->ptCtx);
    if (ptSock->sock != -1)
        (void)close(ptSock->sock);
    std::free(ptSock);
}

SCODE SSLSocket_Create(TSSLLibrary hLibrary, TSSLSocket *phSocket, const TSSLSocketInfo *ptInfo)
{
    SCODE scRet = S_OK;
    TSSLSocketRec *ptSock = nullptr;
    struct sockaddr_in tServer;
    long lModes = SSL_MODE_AUTO_RETRY;

    if (phSocket)
        *phSocket = nullptr;
    if (!hLibrary || !phSocket)
        return ERR_INVALID_HANDLE;
    if (!ptInfo)
        return ERR_INVALID_ARG;
    if (ptInfo->iConnMode != 1 && ptInfo->iConnMode != 2)
        return SSLSOCKET_E_CONNMODE;
    if (ParseAddress(ptInfo->pszServerAddr, ptInfo->wPort, &tServer) != S_OK)
        return SSLSOCKET_E_ADDRESS;
    if (ptInfo->iConnMode == 2) {
        if (ptInfo->dwSendCells < 1 || ptInfo->dwSendCells > SSLSOCKET_MAX_CELLS || ptInfo->dwRecvCells < 1 ||
            ptInfo->dwRecvCells > SSLSOCKET_MAX_CELLS)
            return SSLSOCKET_E_CELL_COUNT;
        if (ptInfo->dwTimeoutMs == 0)
            return SSLSOCKET_E_TIMEOUT_ZERO;
    }

    ptSock = (TSSLSocketRec *)OSMem_AllocZeroed(sizeof(*ptSock));
    if (!ptSock) {
        scRet = ERR_OUT_OF_MEMORY;
        goto exit;
    }
    // Zeroed memory would read as descriptor 0, which is a valid one. With -1 in place before the
    // next jump to exit, FreeSocket cannot close a descriptor this record never opened.
    ptSock->sock = -1;
    ptSock->hLibrary = hLibrary;
    ptSock->tServer = tServer;
    ptSock->iConnMode = ptInfo->iConnMode;
    ptSock->iState = SSLSTATE_IDLE;

    ptSock->ptCtx = SSL_CTX_new(TLS_client_method());
    if (!ptSock->ptCtx) {
        scRet = SSLSOCKET_E_CONTEXT;
        goto exit;
    }
    // With partial writes on, OpenSSL may report success for part of a buffer, and a retry may
    // pass the same bytes from another address.
    if (ptInfo->bPartialWrite)
        lModes |= SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER;
    (void)SSL_CTX_set_mode(ptSock->ptCtx, lModes);
    (void)SSL_CTX_set_session_cache_mode(ptSock->ptCtx, SSL_SESS_CACHE_BOTH);
    // Devices carry self-signed certificates: the handshake never stops on verification;
    // library mode 2 judges the certificate afterwards.
    SSL_CTX_set_verify(ptSock->ptCtx, SSL_VERIFY_NONE, nullptr);
    ptSock->ptSSL = SSL_new(ptSock->ptCtx);
    if (!ptSock->ptSSL) {
        scRet = SSLSOCKET_E_TLSOBJECT;
        goto exit;
    }

    if (ptInfo->iConnMode == 2) {
        ptSock->dwCreateTimeoutMs = ptInfo->dwTimeoutMs;
        ptSock->dwSendCells = ptInfo->dwSendCells;
        ptSock->dwRecvCells = ptInfo->dwRecvCells;
        if (OSMsgQueue_Initial(&ptSock->hSendQueue, (int32_t)ptInfo->dwSendCells) != 0 ||
            OSMsgQueue_Initial(&ptSock->hRecvQueue, (int32_t)ptInfo->dwRecvCells) != 0) {
            scRet = SSLSOCKET_E_QUEUE;
            goto exit;
        }
        ptSock->ptSendCells = (TSSLCell *)OSMem_AllocZeroed(sizeof(TSSLCell) * ptInfo->dwSendCells);
        ptSock->ptRecvCells = (TSSLCell *)OSMem_AllocZeroed(sizeof(TSSLCell) * ptInfo->dwRecvCells);
        if (!ptSock->ptSendCells || !ptSock->ptRecvCells) {
            scRet = ERR_OUT_OF_MEMORY;
            goto exit;
        }
    }
    *phSocket = ptSock;
    // The caller owns the record from here on; null makes the shared exit free nothing.
    ptSock = nullptr;
exit:
    FreeSocket(ptSock);
    return scRet;
}

SCODE SSLSocket_Release(TSSLSocket *phSocket)
{
    if (!phSocket || !*phSocket)
        return ERR_INVALID_HANDLE;
    // A socket still open here (a timed-out connect, a kept connection) would leak.
    FreeSocket(*phSocket);
    *phSocket = nullptr;
    return S_OK;
}

// A mode 2 connection needs this before its first step, because SSLSocket_Step refuses to run
// without a callback.
SCODE SSLSocket_SetCallback(TSSLSocket hSocket, PFSSLSocketNotify pfNotify, void *pvUser)
{
    if (!hSocket)
        return ERR_INVALID_HANDLE;
    if (!pfNotify)
        return SSLSOCKET_E_NO_CALLBACK;
    hSocket->pfNotify = pfNotify;
    hSocket->pvUser = pvUser;
    return S_OK;
}

// The address is parsed into a local and stored only after the checks, so a failed call leaves the
// old address and time-out in place. The time-out is used in mode 2 only; mode 1 takes one with
// each call.
SCODE SSLSocket_SetAddress(TSSLSocket hSocket, const TSSLAddress *ptAddress)
{
    SCODE scRet = S_OK;
    struct sockaddr_in tServer;

    if (!hSocket || !ptAddress)
        return ERR_INVALID_HANDLE;
    scRet = ParseAddress(ptAddress->pszServerAddr, ptAddress->dwPort, &tServer);
    if (scRet != S_OK)
        goto exit;
    if (hSocket->iConnMode == 2 && ptAddress->dwTimeoutMs == 0) {
        scRet = SSLSOCKET_E_TIMEOUT_ZERO;
        goto exit;
    }
    hSocket->tServer = tServer;
    if (hSocket->iConnMode == 2)
        hSocket->dwCreateTimeoutMs = ptAddress->dwTimeoutMs;
exit:
    return scRet;
}
