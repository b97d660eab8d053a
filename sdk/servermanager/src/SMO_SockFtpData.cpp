// Data connections of the FTP transfers: the PORT-mode listener with its
// PORT argument, and the connect (PASV) or accept (PORT) of the data
// connection. The passive connection goes to the control connection's peer:
// a PASV reply could otherwise send the client to any host.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SMOFtpPriv.h"
#include "oslayer/SocketOper.h"

#define FTPDATA_PORT_BASE 1024u
#define FTPDATA_PORT_SPAN 1010u
#define FTPDATA_RETRY_BASE 46570u

// Out *psock: a TCP or UDP socket with the chosen options; SOCKOPER_E_CREATE
// with *pdwLastError.
static SCODE SMO_SockFtp_CreateSocket(int *psock, int bDatagram, int bNonBlocking, int bReuse, int bLinger,
                                      uint32_t *pdwLastError)
{
    return SocketOper_Create(psock, bDatagram, bNonBlocking, bReuse, bLinger, 0, pdwLastError);
}

// Bind to any local address and wPort, then listen; SOCKOPER_E_BIND.
static SCODE SMO_SockFtp_BindListen(int sock, uint16_t wPort, int iBacklog, uint32_t *pdwLastError)
{
    return SocketOper_BindListen(sock, wPort, iBacklog, pdwLastError);
}

// "h1,h2,h3,h4,p1,p2" from the control connection's local IPv4 address.
static SCODE SMO_SockFtp_MakePortArg(TFtpState2Ctx *ptCtx, uint16_t wPort)
{
    struct sockaddr_storage tLocal;
    socklen_t iLen = sizeof(tLocal);
    std::memset(&tLocal, 0, sizeof(tLocal));
    if (getsockname((*ptCtx->tCmd.phSockControl)->sock, (struct sockaddr *)&tLocal, &iLen) != 0)
        return SOCKOPER_E_IO;
    if (tLocal.ss_family != AF_INET)
        return ERR_NOT_SUPPORTED;  // PORT names IPv4 addresses only
    const uint8_t *pby = (const uint8_t *)&((struct sockaddr_in *)&tLocal)->sin_addr;
    std::snprintf(ptCtx->tStepCmd.szText, sizeof(ptCtx->tStepCmd.szText), "%u,%u,%u,%u,%u,%u", pby[0], pby[1], pby[2],
                  pby[3], (unsigned)(wPort >> 8), (unsigned)(wPort & 0xFFu));
    return S_OK;
}

SCODE SMO_SockFtp_Listen(TFtpState2Ctx *ptCtx)
{
    int sock = -1;
    uint32_t dwErr = 0;
    SCODE sc = SMO_SockFtp_CreateSocket(&sock, 0, 1, 1, 0, &dwErr);
    uint32_t dwPort = FTPDATA_PORT_BASE + (uint32_t)std::rand() % FTPDATA_PORT_SPAN;
    // Busy ports move on to the next one; every port of the range is tried at most once.
    for (uint32_t dwTry = 0; sc == S_OK; ++dwTry) {
        sc = SMO_SockFtp_BindListen(sock, (uint16_t)dwPort, 5, &dwErr);
        if (sc == S_OK || dwErr != EADDRINUSE || dwTry + 1 >= FTPDATA_PORT_SPAN)
            break;
        sc = S_OK;
        dwPort = (dwPort + 1u) % FTPDATA_PORT_SPAN + FTPDATA_RETRY_BASE;
    }
    if (sc == S_OK)
        sc = SMO_SockFtp_MakePortArg(ptCtx, (uint16_t)dwPort);
    if (sc == S_OK) {
        sc = SocketObject_CreateListener(&ptCtx->hListener, ptCtx->ptAgent, sock, 0, 0, nullptr, 0);
        if (sc != S_OK)
            sc = SOCKOPER_E_CREATE;
        else
            sock = -1;  // the object's now
    }
    if (sock >= 0)
        close(sock);
    return sc;
}

SCODE SMO_SockFtp_ConnectData(TFtpState2Ctx *ptCtx, TStateToken *ptToken, PFSMONotify pfNotify)
{
    if (ptCtx == nullptr || ptToken == nullptr || pfNotify == nullptr)
        return SMO_FTP_E_INVALID_ARG;
    if (ptCtx->tCmd.dwPassive)
        return SMO_SocketConn(ptCtx->ptAgent, ptToken, pfNotify, ptCtx, &ptCtx->tPasv, &ptCtx->hData);
    ptCtx->tAccept.hListener = ptCtx->hListener;
    ptCtx->tAccept.dwDatagram = 0;
    ptCtx->tAcceptOut.pAddr_in = &ptCtx->tAccepted;
    ptCtx->tAcceptOut.phsockNew = &ptCtx->hData;
    ptCtx->tAcceptOut.pbyBuffer = nullptr;
    ptCtx->tAcceptOut.pdwBuffLen = nullptr;
    return SMO_SocketAccept(ptCtx->ptAgent, ptToken, pfNotify, ptCtx, &ptCtx->tAccept, &ptCtx->tAcceptOut);
}
