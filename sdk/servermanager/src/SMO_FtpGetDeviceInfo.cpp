// SMO_FtpGetDeviceInfo: logs in to the device's FTP server, downloads
// "config.ini" into a temporary file of this reader's own (a unique name: several
// readers may run at once) and parses it as a tagged configuration text.
// Does not block: 0 = started; one completion on the scheduler thread. The
// control connection and the local file are gone before the completion.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SMO_GetDeviceInfoPriv.h"
#include "oslayer/OSFile.h"

// Reads a device's configuration over FTP as a chain of callbacks sharing this one heap context.
// SMO_FtpGetDeviceInfo starts the log-in, DevInfoFtp_OnConn starts the download into a temporary
// file, DevInfoFtp_OnRetr parses that file, and DevInfoFtp_Finish cleans up and reports. A failure
// in a callback skips the remaining steps and goes straight to DevInfoFtp_Finish.
typedef struct TDevInfoFtpCtx {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    TSockFtpConn tConn;
    TSockFtpConnOut tConnOut;
    TSockFtpCmd tCmd;
    TSocketObject *hControl;
    TDeviceInfoOut *ptOut;
    // Empty until the temporary file is made, which tells the clean-up whether there is a file to
    // delete.
    char szLocal[SMO_FTP_TEXT_SIZE];
    char szReplyLine[SMO_FTP_TEXT_SIZE];
    char abyText[DEVINFO_REPLY_SIZE + 1];
} TDevInfoFtpCtx;

static void DevInfoFtp_Finish(TDevInfoFtpCtx *ptCtx, SCODE sc)
{
    if (ptCtx->szLocal[0] != '\0')
        unlink(ptCtx->szLocal);
    if (ptCtx->hControl != nullptr)
        SocketObject_Close(&ptCtx->hControl);
    // Everything the callback needs is copied out before the context is freed. The callback comes
    // last, so the owner may release its own data in it.
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, 0, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    void *pv = ptCtx;
    ServerManager_FreeAndNull(&pv);
    pfNotify(&tInfo);
}

static int DevInfoFtp_OnRetr(TSMONotifyInfo *ptInfo)
{
    TDevInfoFtpCtx *ptCtx = (TDevInfoFtpCtx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK) {
        FILE *pf = std::fopen(ptCtx->szLocal, "rb");
        size_t n = 0;
        if (pf == nullptr) {
            sc = DEVINFO_E_NOT_FOUND;
        } else {
            // Reads at most DEVINFO_REPLY_SIZE bytes, leaving room for the terminator; the rest of
            // a longer file is not parsed.
            n = std::fread(ptCtx->abyText, 1, DEVINFO_REPLY_SIZE, pf);
            std::fclose(pf);
        }
        ptCtx->abyText[n] = '\0';
        if (sc == S_OK)
            sc = DevInfo_ParseConfigKinds(ptCtx->abyText, n, ptCtx->ptOut);
    }
    DevInfoFtp_Finish(ptCtx, sc);
    return 0;
}

static int DevInfoFtp_OnConn(TSMONotifyInfo *ptInfo)
{
    TDevInfoFtpCtx *ptCtx = (TDevInfoFtpCtx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK) {
        // With no local file there is nowhere to download to; this is reported with the same code
        // as a file that cannot be opened.
        if (OSFile_MakeTemp(nullptr, "extcfg", ptCtx->szLocal, sizeof(ptCtx->szLocal), nullptr) != S_OK)
            sc = DEVINFO_E_NOT_FOUND;
    }
    if (sc == S_OK) {
        TSockFtpCmd *ptCmd = &ptCtx->tCmd;
        ptCmd->dwPassive = 1;
        std::snprintf(ptCmd->szText, sizeof(ptCmd->szText), "%s", ptCtx->szLocal);
        std::snprintf(ptCmd->szRemoteName, sizeof(ptCmd->szRemoteName), "config.ini");
        ptCmd->iCode = SMO_FTP_RETR;
        ptCmd->iAscii = 0;
        ptCmd->phSockControl = &ptCtx->hControl;
        ptCmd->dwOutSize = sizeof(ptCtx->szReplyLine);
        // Refreshes the token's time before the transfer, so that the time spent on the log-in is
        // not counted against it.
        StateToken_UpdateTime(ptCtx->ptToken);
        sc = SMO_SockFtpState2(ptCtx->ptAgent, ptCtx->ptToken, DevInfoFtp_OnRetr, ptCtx, ptCmd, ptCtx->szReplyLine);
    }
    // A transfer that did not start will not call DevInfoFtp_OnRetr, so the operation has to be
    // ended here.
    if (sc != S_OK)
        DevInfoFtp_Finish(ptCtx, sc);
    return 0;
}

SCODE SMO_FtpGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                           const TSockFtpConn *ptSockFtpConn, TDeviceInfoOut *ptDeviceInfoOut)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptSockFtpConn);
    SDK_ASSERT(ptDeviceInfoOut);
    SCODE sc = S_OK;
    void *pv = nullptr;
    sc = ServerManager_MallocZero(sizeof(TDevInfoFtpCtx), &pv);
    if (sc != S_OK)
        return sc;
    TDevInfoFtpCtx *ptCtx = (TDevInfoFtpCtx *)pv;
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->ptOut = ptDeviceInfoOut;
    std::memcpy(&ptCtx->tConn, ptSockFtpConn, sizeof(TSockFtpConn));
    // The log-in stores its connection in the context, where the transfer uses it and
    // DevInfoFtp_Finish closes it.
    ptCtx->tConnOut.phSockControl = &ptCtx->hControl;
    // Reset before the start, so a failed read does not leave an earlier device's values behind.
    ptDeviceInfoOut->szVersion[0] = '\0';
    ptDeviceInfoOut->iAddressKept = 0;
    sc = SMO_SockFtpConn(hScheAgent, ptToken, DevInfoFtp_OnConn, ptCtx, &ptCtx->tConn, &ptCtx->tConnOut);
    // When the start fails the caller learns it from the return code alone: the context is freed
    // and pfNotify is not called.
    if (sc != S_OK)
        ServerManager_FreeAndNull(&pv);
    return sc;
}
