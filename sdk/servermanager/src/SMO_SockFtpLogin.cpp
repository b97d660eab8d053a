// SMO_SockFtpLogin: logs in on an open control connection: USER, then PASS
// when the server answers 331 and ACCT on any other 3xx; class 2 ends it.
// At most four commands are written, so a server that keeps asking ends the
// log-in. A refusal (class 4 or 5: SMO_FTP_E_LOGIN, data 1 = the code) or a
// failed step closes the control connection and clears the caller's handle.
// Does not block: 0 = started.
#include <cstring>

#include "SMOFtpPriv.h"

// Answers the server's replies to a log-in until it accepts, refuses or has asked too often.
// SMO_SockFtpLogin_Begin copies the credentials and sends USER. From then on the control exchange
// calls SMO_SockFtpLogin_Reply, which sends the next command, waits past a 1xx reply or ends in
// SMO_SockFtpLogin_Finish. dwSent counts the commands and bounds the dialogue.
#define FTPLOGIN_MAX_COMMANDS 4u

// Notifies the owner and gives up the context. SMO_SockFtpConn keeps this context inside its own
// and may free both during pfNotify, so the fields are read beforehand and, with bEx set, nothing
// touches ptCtx afterwards.
static void SMO_SockFtpLogin_Finish(TFtpLoginCtx *ptCtx, SCODE sc, uint32_t dwCode)
{
    if (sc != S_OK && sc != SCHED_E_REMOVED && *ptCtx->phSockControl != nullptr)
        SocketObject_Close(ptCtx->phSockControl);
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, dwCode, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    int bEx = ptCtx->bEx;
    void *pvCtx = ptCtx;
    explicit_bzero(ptCtx->szPassword, sizeof(ptCtx->szPassword));
    pfNotify(&tInfo);
    if (!bEx)
        ServerManager_WipeAndFree(&pvCtx, sizeof(TFtpLoginCtx));
}

// Counts and sends one command line. FtpCtl_Command keeps its own copy, so wiping szCmd here does
// not disturb a write still running.
static SCODE SMO_SockFtpLogin_Send(TFtpLoginCtx *ptCtx, const char *pszVerb, const char *pszArg)
{
    char szCmd[SMO_FTP_NAME_SIZE + 16];
    std::snprintf(szCmd, sizeof(szCmd), "%s %s\r\n", pszVerb, pszArg);
    ptCtx->dwSent += 1;
    SCODE sc = FtpCtl_Command(&ptCtx->tCtl, szCmd);
    explicit_bzero(szCmd, sizeof(szCmd));  // it may be the PASS line
    return sc;
}

static void SMO_SockFtpLogin_Reply(void *pvOwner, SCODE sc)
{
    TFtpLoginCtx *ptCtx = (TFtpLoginCtx *)pvOwner;
    uint32_t dwCode = 0;
    while (sc == S_OK) {
        dwCode = FtpCtl_Take(&ptCtx->tCtl, nullptr);
        uint32_t dwClass = dwCode / 100u;
        // A 230 straight after USER ends the log-in here, with no PASS sent.
        if (dwClass == 2) {
            SMO_SockFtpLogin_Finish(ptCtx, S_OK, dwCode);
            return;
        }
        if (dwClass == 1) {
            sc = FtpCtl_Await(&ptCtx->tCtl);
            // This reply came along with the last one, so it is taken now instead of waiting for a
            // callback.
            if (sc == FTPCTL_S_READY) {
                sc = S_OK;
                continue;
            }
            if (sc == S_OK)
                return;
            break;
        }
        // USER is command 1; replies 331, 332, 331 then bring PASS, ACCT, PASS as 2, 3 and 4. One
        // more 3xx counts as a refusal and is reported with its code.
        if (dwClass != 3 || ptCtx->dwSent >= FTPLOGIN_MAX_COMMANDS) {
            sc = SMO_FTP_E_LOGIN;
            break;
        }
        if (dwCode == 331)
            sc = SMO_SockFtpLogin_Send(ptCtx, "PASS", ptCtx->szPassword);
        else
            sc = SMO_SockFtpLogin_Send(ptCtx, "ACCT", ptCtx->szAccount);
        if (sc == S_OK)
            return;
    }
    // The code goes with a refusal only; after a failed step it would belong to an earlier reply.
    SMO_SockFtpLogin_Finish(ptCtx, sc, sc == SMO_FTP_E_LOGIN ? dwCode : 0);
}

static SCODE SMO_SockFtpLogin_Begin(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                    void *pvContext, const TSockFtpConn *ptConn, TFtpLoginCtx *ptCtx,
                                    TSocketObject **phSockControl, int bEx)
{
    if (SMO_SockFtp_HasLineBreak(ptConn->szUser, sizeof(ptConn->szUser)) ||
        SMO_SockFtp_HasLineBreak(ptConn->szPassword, sizeof(ptConn->szPassword)) ||
        SMO_SockFtp_HasLineBreak(ptConn->szAccount, sizeof(ptConn->szAccount)) || *phSockControl == nullptr)
        return SMO_FTP_E_INVALID_ARG;
    std::memset(ptCtx, 0, sizeof(*ptCtx));
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->bEx = bEx;
    ptCtx->phSockControl = phSockControl;
    // The precision ends the read one byte before the field does, so an unterminated field is not
    // overrun.
    std::snprintf(ptCtx->szUser, sizeof(ptCtx->szUser), "%.*s", (int)sizeof(ptConn->szUser) - 1, ptConn->szUser);
    std::snprintf(ptCtx->szPassword, sizeof(ptCtx->szPassword), "%.*s", (int)sizeof(ptConn->szPassword) - 1,
                  ptConn->szPassword);
    std::snprintf(ptCtx->szAccount, sizeof(ptCtx->szAccount), "%.*s", (int)sizeof(ptConn->szAccount) - 1,
                  ptConn->szAccount);
    FtpCtl_Init(&ptCtx->tCtl, hScheAgent, ptToken, *phSockControl, SMO_FTP_TEXT_SIZE, SMO_SockFtpLogin_Reply, ptCtx);
    // An empty user logs in as anonymous. An empty password does not stop the log-in: a 331 is
    // still answered with PASS and nothing after the blank.
    return SMO_SockFtpLogin_Send(ptCtx, "USER", ptCtx->szUser[0] != '\0' ? ptCtx->szUser : "anonymous");
}

// When this returns a failure, pfNotify is not called and the control connection is not closed
// here: it stays in the caller's handle.
SCODE SMO_SockFtpLogin(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                       const TSockFtpConn *ptSockFtpConn, TSocketObject **phSockControl)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSockFtpConn);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(phSockControl);
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TFtpLoginCtx), &pvCtx);
    if (sc == S_OK) {
        sc = SMO_SockFtpLogin_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockFtpConn, (TFtpLoginCtx *)pvCtx,
                                    phSockControl, 0);
        if (sc != S_OK)
            ServerManager_WipeAndFree(&pvCtx, sizeof(TFtpLoginCtx));
    }
    return sc;
}

// Runs in the caller's storage, which must have room for a TFtpLoginCtx and stay valid until the
// notification. Only the password field is wiped at the end, and nothing is freed.
SCODE SMO_SockFtpLoginEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                         const TSockFtpConn *ptSockFtpConn, TSockFtpLoginInternal *ptInternal,
                         TSocketObject **phSockControl)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSockFtpConn);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptInternal);
    SDK_ASSERT(phSockControl);
    return SMO_SockFtpLogin_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockFtpConn,
                                  (TFtpLoginCtx *)(void *)ptInternal, phSockControl, 1);
}
