// The work area of one upgrade run and the steps that use it.
#ifndef SERVERMANAGER_SMO_UPGRADEPRIV_H
#define SERVERMANAGER_SMO_UPGRADEPRIV_H

#include <atomic>

#include "oslayer/OSSemaphore.h"
#include "servermanager/DRMControl.h"
#include "servermanager/SMO_Ftp.h"
#include "servermanager/Upgrade.h"

typedef struct TUpgradeWork {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    TUpgradeInfo tInfo;
    TUpgradeTiming tTiming;  // defaults filled in
    TDeviceInfo tDevice;
    THttpReq tHttp;
    THttpReqOut tHttpOut;
    TSocketObject *hHttp;
    TFirmwareFileInfo tFirmware;
    TSockFtpConn tFtpConn;
    TSockFtpConnOut tFtpConnOut;
    TSockFtpCmd tCmd;
    TSocketObject *hFtp;
    char szFtpOut[SMO_FTP_TEXT_SIZE];
    uint64_t qwTotalSize;
    char szTempDir[UPGRADE_PATH_SIZE];
    TOSEvent hStep;
    SCODE scStep;            // written by the step callbacks before they signal hStep
    uint32_t dwRemoteDepth;  // 0 at the FTP login folder
    TDRMControl hSearch;
    TOSEvent hFound;
    uint8_t abyMAC[6];
    std::atomic<int> bFound;
} TUpgradeWork;

// Sends one progress record through the run's pfNotify.
void Upgrade_Report(TUpgradeWork *ptWork, uint32_t dwCode, uint32_t dwData1, uint32_t dwData2);
// Sleeps on the step event, then drops any extra signal.
void Upgrade_WaitStep(TUpgradeWork *ptWork);
// Step callbacks (scheduler thread): store the outcome, signal the step event.
int SMO_Upgrade_OnStep(TSMONotifyInfo *ptInfo);     // 0 or 0xffffffff
int Upgrade_OnFtpDone(TSMONotifyInfo *ptInfo);      // a non-zero result becomes the step result
int Upgrade_OnFtpDoneFlag(TSMONotifyInfo *ptInfo);  // a non-zero result sets 0xffffffff
int Upgrade_OnTransferProgress(TSMONotifyInfo *ptInfo);

// One setparam request with pszQuery, waited for; the connection is closed.
// The start code, or 0 with *pscStep = the step result.
SCODE Upgrade_HttpStep(TUpgradeWork *ptWork, const char *pszQuery, SCODE *pscStep);
// One FTP command (State1) with OnFtpDone, waited for. The start code, or the step result.
SCODE Upgrade_FtpCommand(TUpgradeWork *ptWork, int iCode, const char *pszText);
// Connects and logs in (the session of the work area). 0; the start code; UPGRADE_E_FTP_LOGIN.
SCODE Upgrade_FtpConnect(TUpgradeWork *ptWork);
// Uploads root/relative as szRemote over the open session, waited for.
// The start code, or the step result.
SCODE Upgrade_FtpStore(TUpgradeWork *ptWork, const char *pszLocal, const char *pszRemote, PFSMONotify pfProgress);

// Visitors and steps of the tree upload.
int Upgrade_OnRemoteEntry(void *pvWork, const char *pszRoot, const char *pszRelative, int bIsFile);
SCODE Upgrade_ClimbRemoteDirs(TUpgradeWork *ptWork, const char *pszRelative);
int Upgrade_OnPutFile(void *pvWork, const char *pszRoot, const char *pszRelative, int bIsFile);
SCODE Upgrade_PutConfigIni(TUpgradeWork *ptWork);

// Discovery of the restarted device by its MAC.
SCODE SMO_Upgrade_StartSearch(TUpgradeWork *ptWork, TDRMControl *phSearch);
int SMO_Upgrade_OnDeviceFound(void *pvContext, uint32_t dwEvent, void *pvData);
void SMO_Upgrade_StopSearch(TDRMControl *phSearch);

#endif
