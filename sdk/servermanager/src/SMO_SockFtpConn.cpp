// SMO_SockFtpConn: opens the control connection (SMO_SocketConn), reads the
// greeting, reading past 1xx replies, and logs in (SMO_SockFtpLogin, whose
// completion is passed on). A class 4 greeting ends with SMO_FTP_E_GREETING
// (data 1 = the code). A failure closes the connection and clears the
// caller's handle; a removed request leaves the handle to the caller.
// Does not block: 0 = started.
#include <arpa/inet.h>

#include <cstring>

#include "SMOFtpPriv.h"

// Chains connect, greeting and log-in into one request. SMO_SockFtpConn_Begin checks and copies
// the parameters and starts the connect; SMO_SockFtpConn_Connected then waits for the greeting,
// and SMO_SockFtpConn_Greeting judges it and starts the log-in in storage inside the same context.
// Once the connect has started, the request ends in SMO_SockFtpConn_Finish, which notifies the
// caller. The context is heap memory for SMO_SockFtpConn and the caller's own for
// SMO_SockFtpConnEx.
static void SMO_SockFtpConn_Finish(TFtpConnCtx *ptCtx, SCODE sc, uint32_t dwData1, uint32_t dwData2)
{
    // A failed log-in has already closed the connection and cleared the handle, hence the test for
    // nullptr.
    if (sc != S_OK && sc != SCHED_E_REMOVED && *ptCtx->phSockControl != nullptr)
        SocketObject_Close(ptCtx->phSockControl);
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, dwData1, dwData2, sc};
    // Copied out first: with bEx set the context belongs to the caller, who may free or reuse it
    // inside pfNotify.
    PFSMONotify pfNotify = ptCtx->pfNotify;
    int bEx = ptCtx->bEx;
    void *pvCtx = ptCtx;
    // Done before the notification, because the Ex form's storage is not wiped below and may be
    // gone afterwards.
    explicit_bzero(ptCtx->tConn.szPassword, sizeof(ptCtx->tConn.szPassword));
    pfNotify(&tInfo);
    if (!bEx)
        ServerManager_WipeAndFree(&pvCtx, sizeof(TFtpConnCtx));
}

static int SMO_SockFtpConn_LoggedIn(TSMONotifyInfo *ptInfo)
{
    TFtpConnCtx *ptCtx = (TFtpConnCtx *)ptInfo->pvContext;
    SMO_SockFtpConn_Finish(ptCtx, ptInfo->scResult, ptInfo->dwData1, ptInfo->dwData2);
    return 0;
}

// Judges replies until one settles the greeting. 120 is class 1 and waits for the next reply, 220
// starts the log-in, and 421 ends the request with data 1 = 421.
static void SMO_SockFtpConn_Greeting(void *pvOwner, SCODE sc)
{
    TFtpConnCtx *ptCtx = (TFtpConnCtx *)pvOwner;
    uint32_t dwCode = 0;
    while (sc == S_OK) {
        dwCode = FtpCtl_Take(&ptCtx->tCtl, nullptr);
        uint32_t dwClass = dwCode / 100u;
        if (dwClass == 4) {
            sc = SMO_FTP_E_GREETING;
        } else if (dwClass == 1) {
            sc = FtpCtl_Await(&ptCtx->tCtl);
            // The next reply is already here, so no callback will come for it. The code must
            // become S_OK, or the loop would end and report it as a failure.
            if (sc == FTPCTL_S_READY) {
                sc = S_OK;
                continue;
            }
            // A read is running; its completion calls this function again.
            if (sc == S_OK)
                return;
        } else {
            sc = SMO_SockFtpLoginEx(ptCtx->ptAgent, ptCtx->ptToken, SMO_SockFtpConn_LoggedIn, ptCtx, &ptCtx->tConn,
                                    &ptCtx->tLogin, ptCtx->phSockControl);
            if (sc == S_OK)
                return;
        }
    }
    SMO_SockFtpConn_Finish(ptCtx, sc, sc == SMO_FTP_E_GREETING ? dwCode : 0, 0);
}

static int SMO_SockFtpConn_Connected(TSMONotifyInfo *ptInfo)
{
    TFtpConnCtx *ptCtx = (TFtpConnCtx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK) {
        FtpCtl_Init(&ptCtx->tCtl, ptCtx->ptAgent, ptCtx->ptToken, *ptCtx->phSockControl, SMO_FTP_BUFFER_SIZE,
                    SMO_SockFtpConn_Greeting, ptCtx);
        // The server speaks first, so the exchange begins with a wait, not a command.
        sc = FtpCtl_Await(&ptCtx->tCtl);
    }
    if (sc != S_OK)
        SMO_SockFtpConn_Finish(ptCtx, sc, ptInfo->dwData1, ptInfo->dwData2);
    return 0;
}

static SCODE SMO_SockFtpConn_Begin(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                   void *pvContext, const TSockFtpConn *ptConn, TFtpConnCtx *ptCtx,
                                   const TSockFtpConnOut *ptOut, int bEx)
{
    size_t sizHost = strnlen(ptConn->szHost, sizeof(ptConn->szHost));
    // Checked before the context is touched. The host must fit tSockConn.szHost with its
    // terminator, and the port must lie in 1 to 65535.
    if (ptOut->phSockControl == nullptr || sizHost == 0 || sizHost >= sizeof(ptConn->tSockConn.szHost) ||
        ptConn->dwPort == 0 || ptConn->dwPort > 0xFFFFu ||
        SMO_SockFtp_HasLineBreak(ptConn->szUser, sizeof(ptConn->szUser)) ||
        SMO_SockFtp_HasLineBreak(ptConn->szPassword, sizeof(ptConn->szPassword)) ||
        SMO_SockFtp_HasLineBreak(ptConn->szAccount, sizeof(ptConn->szAccount)))
        return SMO_FTP_E_INVALID_ARG;
    std::memset(ptCtx, 0, sizeof(*ptCtx));
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->bEx = bEx;
    ptCtx->phSockControl = ptOut->phSockControl;
    // The log-in needs the credentials after this call has returned, so they are copied.
    ptCtx->tConn = *ptConn;
    ptCtx->tConn.szUser[sizeof(ptCtx->tConn.szUser) - 1] = '\0';
    ptCtx->tConn.szPassword[sizeof(ptCtx->tConn.szPassword) - 1] = '\0';
    ptCtx->tConn.szAccount[sizeof(ptCtx->tConn.szAccount) - 1] = '\0';
    TSockConn *ptSock = &ptCtx->tConn.tSockConn;
    std::memcpy(ptSock->szHost, ptConn->szHost, sizHost);
    ptSock->szHost[sizHost] = '\0';
    // Gives INADDR_NONE when the host is not a dotted IPv4 address, for example a name.
    ptSock->dwIPAddr = inet_addr(ptSock->szHost);
    ptSock->dwPort = ptConn->dwPort;
    ptSock->dwAddrIndex = 0;
    return SMO_SocketConn(hScheAgent, ptToken, SMO_SockFtpConn_Connected, ptCtx, ptSock, ptCtx->phSockControl);
}

SCODE SMO_SockFtpConn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                      const TSockFtpConn *ptSockFtpConn, const TSockFtpConnOut *ptSockFtpConnOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSockFtpConn);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptSockFtpConnOut);
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TFtpConnCtx), &pvCtx);
    if (sc == S_OK) {
        sc = SMO_SockFtpConn_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockFtpConn, (TFtpConnCtx *)pvCtx,
                                   ptSockFtpConnOut, 0);
        // No notification is expected after a failed start, so the context is freed here.
        if (sc != S_OK)
            ServerManager_WipeAndFree(&pvCtx, sizeof(TFtpConnCtx));
    }
    return sc;
}

// ptInternal must have room for a TFtpConnCtx and stay valid until the notification. Its old
// contents are overwritten, and it is not freed here.
SCODE SMO_SockFtpConnEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const TSockFtpConn *ptSockFtpConn, TSockFtpConnInternal *ptInternal,
                        const TSockFtpConnOut *ptSockFtpConnOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSockFtpConn);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptInternal);
    SDK_ASSERT(ptSockFtpConnOut);
    return SMO_SockFtpConn_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockFtpConn,
                                 (TFtpConnCtx *)(void *)ptInternal, ptSockFtpConnOut, 1);
}
