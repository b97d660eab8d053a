// SMO_SockFtpState1: one single command on the logged-in control connection
// and its reply; class 2 is success, any other SMO_FTP_E_COMMAND (data 1 =
// the code). PASV hands its reply line, PWD its quoted folder to the output
// text. Never closes the control connection; one whose reply did not come
// is shut down (FtpCtl_Cut). Does not block: 0 = started.
#include <cstring>

#include "SMOFtpPriv.h"

// Sends one FTP command and reports its reply through the caller's callback. Both entry points
// meet in Begin, which checks the request, fills the context and gives the line to FtpCtl; FtpCtl
// calls Reply, which judges the code, writes the output text and ends in Finish. The context comes
// from the heap in the plain form and is freed in Finish; in the Ex form it is the caller's
// storage. A start that fails is told by the return value, with no callback to wait for.
static void SMO_SockFtpState1_Finish(TFtpState1Ctx *ptCtx, SCODE sc, uint32_t dwCode)
{
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, dwCode, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    // Read before the callback: in the Ex form the callback may start the next command in the same
    // storage, so ptCtx is not touched again after it.
    int bEx = ptCtx->bEx;
    void *pvCtx = ptCtx;
    pfNotify(&tInfo);
    if (!bEx)
        ServerManager_FreeAndNull(&pvCtx);
}

static void SMO_SockFtpState1_Reply(void *pvOwner, SCODE sc)
{
    TFtpState1Ctx *ptCtx = (TFtpState1Ctx *)pvOwner;
    uint32_t dwCode = 0;
    if (sc == S_OK) {
        const char *pszText = "";
        dwCode = FtpCtl_Take(&ptCtx->tCtl, &pszText);
        // Integer division gives the reply class: 257 / 100 = 2 passes, 331 / 100 = 3 and 550 /
        // 100 = 5 fail, with the code still handed on.
        if (dwCode / 100u != 2) {
            sc = SMO_FTP_E_COMMAND;
        } else if (ptCtx->pszOut != nullptr && ptCtx->iCode == SMO_FTP_CMD_PASV) {
            std::snprintf(ptCtx->pszOut, ptCtx->dwOutSize, "%s", pszText);
        } else if (ptCtx->pszOut != nullptr && ptCtx->iCode == SMO_FTP_CMD_PWD) {
            sc = SMO_SockFtp_ParsePwd(ptCtx, pszText);
        }
    }
    SMO_SockFtpState1_Finish(ptCtx, sc, dwCode);
}

SCODE SMO_SockFtp_ParsePwd(TFtpState1Ctx *ptCtx, const char *pszReply)
{
    return FtpReply_ParsePwd(pszReply, (uint32_t)strnlen(pszReply, FTPREPLY_TEXT_SIZE), ptCtx->pszOut,
                             ptCtx->dwOutSize);
}

// The command line of a code, or SMO_FTP_E_INVALID_ARG.
static SCODE SMO_SockFtpState1_Build(const TSockFtpCmd *ptCmd, char *pszCmd, size_t sizCmd)
{
    // Indexed by iCode together with s_abArg, so both must follow the order of the SMO_FTP_CMD_
    // values, with TYPE last as the bound of the range test.
    static const char *const s_apszVerb[] = {"NOOP", "ABOR", "DELE", "CWD", "PASV", "QUIT",
                                             "PORT", "RMD",  "MKD",  "PWD", "TYPE"};
    // 0 sends the bare verb, 1 the verb and the text, 2 only the first letter of the text: "I"
    // becomes "TYPE I".
    static const int s_abArg[] = {0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 2};
    int32_t iCode = ptCmd->iCode;
    if (iCode < 0 || iCode > SMO_FTP_CMD_TYPE)
        return SMO_FTP_E_INVALID_ARG;
    const char *pszText = ptCmd->szText;
    size_t sizText = strnlen(pszText, sizeof(ptCmd->szText));
    // A length equal to the array means no terminator was found. A line break would end the
    // command early and turn the rest into a second one, with a reply nobody waits for.
    if (sizText == sizeof(ptCmd->szText) || SMO_SockFtp_HasLineBreak(pszText, sizText))
        return SMO_FTP_E_INVALID_ARG;
    if (s_abArg[iCode] == 0)
        std::snprintf(pszCmd, sizCmd, "%s\r\n", s_apszVerb[iCode]);
    else if (s_abArg[iCode] == 1)
        std::snprintf(pszCmd, sizCmd, "%s %s\r\n", s_apszVerb[iCode], pszText);
    else if (sizText > 0)
        std::snprintf(pszCmd, sizCmd, "TYPE %c\r\n", pszText[0]);
    else
        return SMO_FTP_E_INVALID_ARG;
    return S_OK;
}

static SCODE SMO_SockFtpState1_Begin(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                     void *pvContext, const TSockFtpCmd *ptCmd, TFtpState1Ctx *ptCtx, char *pszOut,
                                     int bEx)
{
    char szCmd[SMO_FTP_TEXT_SIZE + 16];
    SCODE sc = SMO_SockFtpState1_Build(ptCmd, szCmd, sizeof(szCmd));
    if (sc != S_OK)
        return sc;
    if (ptCmd->phSockControl == nullptr || *ptCmd->phSockControl == nullptr)
        return SMO_FTP_E_INVALID_ARG;
    std::memset(ptCtx, 0, sizeof(*ptCtx));
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->bEx = bEx;
    ptCtx->iCode = ptCmd->iCode;
    ptCtx->pszOut = pszOut;
    // With 0 or too large a size the buffer is taken to hold SMO_FTP_TEXT_SIZE bytes, so pszOut
    // must really be that large then.
    ptCtx->dwOutSize =
        ptCmd->dwOutSize == 0 || ptCmd->dwOutSize > SMO_FTP_TEXT_SIZE ? SMO_FTP_TEXT_SIZE : ptCmd->dwOutSize;
    if (pszOut != nullptr && (ptCmd->iCode == SMO_FTP_CMD_PASV || ptCmd->iCode == SMO_FTP_CMD_PWD))
        pszOut[0] = '\0';
    FtpCtl_Init(&ptCtx->tCtl, hScheAgent, ptToken, *ptCmd->phSockControl, SMO_FTP_TEXT_SIZE - 1,
                SMO_SockFtpState1_Reply, ptCtx);
    return FtpCtl_Command(&ptCtx->tCtl, szCmd);
}

SCODE SMO_SockFtpState1(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const TSockFtpCmd *ptSockFtpCmd, char *pszPasvPwdOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSockFtpCmd);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TFtpState1Ctx), &pvCtx);
    if (sc == S_OK) {
        sc = SMO_SockFtpState1_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockFtpCmd, (TFtpState1Ctx *)pvCtx,
                                     pszPasvPwdOut, 0);
        // After a good start the context belongs to Finish and may already be gone; only a failed
        // start leaves it to be freed here.
        if (sc != S_OK)
            ServerManager_FreeAndNull(&pvCtx);
    }
    return sc;
}

// ptInternal must be big enough for a TFtpState1Ctx and stay valid until the callback runs.
SCODE SMO_SockFtpState1Ex(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const TSockFtpCmd *ptSockFtpCmd, TSockFtpState1Internal *ptInternal, char *pszPasvPwdOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptInternal);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptSockFtpCmd);
    return SMO_SockFtpState1_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockFtpCmd,
                                   (TFtpState1Ctx *)(void *)ptInternal, pszPasvPwdOut, 1);
}
