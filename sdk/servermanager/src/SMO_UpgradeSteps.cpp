// The blocking steps of an upgrade run: each starts one asynchronous FTP or
// HTTP operation on the scheduler agent and sleeps on the step event until
// its callback (scheduler thread) has stored the outcome. The token is
// stamped before every step, so a long reboot wait never counts as idle
// time of the step that follows it.
#include <cstdio>
#include <cstring>

#include "SMO_UpgradePriv.h"

void Upgrade_Report(TUpgradeWork *ptWork, uint32_t dwCode, uint32_t dwData1, uint32_t dwData2)
{
    // The progress code travels in scResult, the field that holds a result in the step callbacks,
    // and the token is null, so a receiver tells records apart by scResult alone.
    TSMONotifyInfo tInfo = {nullptr, ptWork->pvContext, dwData1, dwData2, (SCODE)dwCode};
    ptWork->pfNotify(&tInfo);
}

void Upgrade_WaitStep(TUpgradeWork *ptWork)
{
    OSEvent_Wait(ptWork->hStep, OSWAIT_FOREVER);
    // A signal left over here would let the next step's wait return at once and read scStep before
    // that step's own callback has run.
    OSEvent_TryWait(ptWork->hStep);
}

int SMO_Upgrade_OnStep(TSMONotifyInfo *ptInfo)
{
    TUpgradeWork *ptWork = (TUpgradeWork *)ptInfo->pvContext;
    // Every failure is flattened to UPGRADE_E_STEP, and success is written too, so this callback
    // replaces whatever scStep held. The store comes before the signal because the woken thread
    // reads scStep straight away.
    ptWork->scStep = ptInfo->scResult == S_OK ? S_OK : UPGRADE_E_STEP;
    OSEvent_Set(ptWork->hStep);
    return 0;
}

int Upgrade_OnFtpDone(TSMONotifyInfo *ptInfo)
{
    TUpgradeWork *ptWork = (TUpgradeWork *)ptInfo->pvContext;
    // Unlike SMO_Upgrade_OnStep, a success writes nothing, so scStep keeps the value it had before
    // the command.
    if (ptInfo->scResult != S_OK)
        ptWork->scStep = ptInfo->scResult;
    OSEvent_Set(ptWork->hStep);
    return 0;
}

int Upgrade_OnFtpDoneFlag(TSMONotifyInfo *ptInfo)
{
    TUpgradeWork *ptWork = (TUpgradeWork *)ptInfo->pvContext;
    if (ptInfo->scResult != S_OK)
        ptWork->scStep = UPGRADE_E_STEP;
    OSEvent_Set(ptWork->hStep);
    return 0;
}

// Runs while a transfer is still going on, so it leaves scStep and hStep alone; Upgrade_OnFtpDone
// is what ends the wait in Upgrade_FtpStore.
int Upgrade_OnTransferProgress(TSMONotifyInfo *ptInfo)
{
    TUpgradeWork *ptWork = (TUpgradeWork *)ptInfo->pvContext;
    // A block went out, or the server's final reply (its code; the text is not carried).
    if (ptInfo->scResult == SMO_FTP_PROGRESS_BLOCK)
        Upgrade_Report(ptWork, UPG_UPLOADING, ptInfo->dwData1, 0);
    else
        Upgrade_Report(ptWork, UPG_BEGIN_UPGRADE, ptInfo->dwData1, 0);
    return 0;
}

SCODE Upgrade_HttpStep(TUpgradeWork *ptWork, const char *pszQuery, SCODE *pscStep)
{
    SCODE sc = S_OK;
    std::snprintf(ptWork->tHttp.szPath, sizeof(ptWork->tHttp.szPath), "/cgi-bin/admin/setparam.cgi");
    std::snprintf(ptWork->tHttp.szQuery, sizeof(ptWork->tHttp.szQuery), "%s", pszQuery);
    ptWork->tHttpOut.phTarget = &ptWork->hHttp;
    ptWork->scStep = S_OK;
    StateToken_UpdateTime(ptWork->ptToken);
    sc = SMO_HttpRequest(ptWork->ptAgent, ptWork->ptToken, SMO_Upgrade_OnStep, ptWork, &ptWork->tHttp,
                         &ptWork->tHttpOut);
    // The wait has no time limit and only the callback's signal ends it, so it is entered only
    // after a successful start. On a failed start *pscStep is left unwritten: check the return
    // value first.
    if (sc == S_OK) {
        Upgrade_WaitStep(ptWork);
        *pscStep = ptWork->scStep;
        if (ptWork->hHttp != nullptr)
            SocketObject_Close(&ptWork->hHttp);
    }
    return sc;
}

SCODE Upgrade_FtpCommand(TUpgradeWork *ptWork, int iCode, const char *pszText)
{
    SCODE sc = S_OK;
    TSockFtpCmd *ptCmd = &ptWork->tCmd;
    // tCmd is shared with Upgrade_FtpStore, so clearing it keeps an earlier upload's remote name
    // and progress callback out of this command.
    std::memset(ptCmd, 0, sizeof(*ptCmd));
    ptCmd->dwPassive = 1;
    std::snprintf(ptCmd->szText, sizeof(ptCmd->szText), "%s", pszText ? pszText : "");
    ptCmd->iCode = iCode;
    ptCmd->phSockControl = &ptWork->hFtp;
    ptCmd->dwOutSize = sizeof(ptWork->szFtpOut);
    StateToken_UpdateTime(ptWork->ptToken);
    sc = SMO_SockFtpState1(ptWork->ptAgent, ptWork->ptToken, Upgrade_OnFtpDone, ptWork, ptCmd, ptWork->szFtpOut);
    if (sc == S_OK) {
        Upgrade_WaitStep(ptWork);
        sc = ptWork->scStep;
    }
    return sc;
}

SCODE Upgrade_FtpConnect(TUpgradeWork *ptWork)
{
    SCODE sc = S_OK;
    // The connect below is given the address of hFtp, so an older session is closed first, while
    // its handle is still held.
    if (ptWork->hFtp != nullptr)
        SocketObject_Close(&ptWork->hFtp);
    ptWork->tFtpConnOut.phSockControl = &ptWork->hFtp;
    ptWork->scStep = S_OK;
    StateToken_UpdateTime(ptWork->ptToken);
    sc = SMO_SockFtpConn(ptWork->ptAgent, ptWork->ptToken, SMO_Upgrade_OnStep, ptWork, &ptWork->tFtpConn,
                         &ptWork->tFtpConnOut);
    if (sc == S_OK) {
        Upgrade_WaitStep(ptWork);
        if (ptWork->scStep != S_OK)
            sc = UPGRADE_E_FTP_LOGIN;
    }
    return sc;
}

SCODE Upgrade_FtpStore(TUpgradeWork *ptWork, const char *pszLocal, const char *pszRemote, PFSMONotify pfProgress)
{
    SCODE sc = S_OK;
    TSockFtpCmd *ptCmd = &ptWork->tCmd;
    std::memset(ptCmd, 0, sizeof(*ptCmd));
    ptCmd->dwPassive = 1;
    // snprintf returns the full length of the path without its terminator, so a length equal to
    // the buffer size is already cut: a 10-byte buffer takes 9 characters and refuses 10. A
    // shortened path could name a different file, so nothing is started.
    if (std::snprintf(ptCmd->szText, sizeof(ptCmd->szText), "%s", pszLocal) >= (int)sizeof(ptCmd->szText))
        return UPGRADE_E_FILE_OPEN;
    std::snprintf(ptCmd->szRemoteName, sizeof(ptCmd->szRemoteName), "%s", pszRemote);
    ptCmd->iCode = SMO_FTP_STOR;
    ptCmd->iAscii = 0;
    ptCmd->phSockControl = &ptWork->hFtp;
    ptCmd->pfProgress = pfProgress;
    ptCmd->dwOutSize = sizeof(ptWork->szFtpOut);
    StateToken_UpdateTime(ptWork->ptToken);
    sc = SMO_SockFtpState2(ptWork->ptAgent, ptWork->ptToken, Upgrade_OnFtpDone, ptWork, ptCmd, ptWork->szFtpOut);
    if (sc == S_OK) {
        Upgrade_WaitStep(ptWork);
        sc = ptWork->scStep;
    }
    return sc;
}
