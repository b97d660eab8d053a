// SMO_Upgrade: upgrades the firmware of one device. Identifies the file,
// lays it out in a temporary folder of its own, logs in over FTP, has the
// device keep its network settings, uploads the tree, asks for the restart,
// waits for the device to go and come back and restores the network
// setting. Blocking: runs on the caller's thread for the whole run and
// sleeps on the step event after every asynchronous step.
// Results: 0; UPGRADE_E_*; the codes of the operations it starts. A failure
// of the backup, the removal, the upload or the restart request is kept
// even when a later restore goes through.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "SMO_UpgradePriv.h"
#include "oslayer/OSClock.h"

static const char s_szRestoreIni[] = "[SYSTEM]\n<reset system>\nYES\n[NETWORK]\n<install enabled>\nYES\n";

static void Upgrade_FillTiming(TUpgradeTiming *ptOut, const TUpgradeTiming *ptIn)
{
    static const TUpgradeTiming s_tDefault = {1000u, 5000u, 10000u, 40000u, 1000u, 31u, 5000u, 0u, 3u};
    *ptOut = s_tDefault;
    if (ptIn == nullptr)
        return;
    if (ptIn->dwPingRoundMs)
        ptOut->dwPingRoundMs = ptIn->dwPingRoundMs;
    if (ptIn->dwSettleMs)
        ptOut->dwSettleMs = ptIn->dwSettleMs;
    if (ptIn->dwExtraSettleMs)
        ptOut->dwExtraSettleMs = ptIn->dwExtraSettleMs;
    if (ptIn->dwSilenceWaitMs)
        ptOut->dwSilenceWaitMs = ptIn->dwSilenceWaitMs;
    if (ptIn->dwIcmpReplyMs)
        ptOut->dwIcmpReplyMs = ptIn->dwIcmpReplyMs;
    if (ptIn->dwSearchRounds)
        ptOut->dwSearchRounds = ptIn->dwSearchRounds;
    if (ptIn->dwSearchWaitMs)
        ptOut->dwSearchWaitMs = ptIn->dwSearchWaitMs;
    if (ptIn->dwSearchPassMs)
        ptOut->dwSearchPassMs = ptIn->dwSearchPassMs;
    if (ptIn->dwRestoreRounds)
        ptOut->dwRestoreRounds = ptIn->dwRestoreRounds;
}

static int Upgrade_Terminated(const char *psz, size_t dwSize)
{
    return std::memchr(psz, '\0', dwSize) != nullptr;
}

// The older family takes its network instruction as an uploaded "config.ini".
static int Upgrade_IsOlderFamily(const TUpgradeWork *ptWork)
{
    return Upgrade_VersionSeries(ptWork->tInfo.szVersion) <= '3';
}

static SCODE Upgrade_Prepare(TUpgradeWork *ptWork, const TDeviceInfo *ptDeviceInfo, const TUpgradeInfo *ptInfo)
{
    SCODE sc = S_OK;
    std::memcpy(&ptWork->tInfo, ptInfo, sizeof(TUpgradeInfo));
    std::memcpy(&ptWork->tDevice, ptDeviceInfo, sizeof(TDeviceInfo));
    Upgrade_FillTiming(&ptWork->tTiming, ptInfo->ptTiming);
    if (ptWork->tInfo.iRebootWaitS < 0 || ptWork->tInfo.iRebootWaitS > (int32_t)UPGRADE_MAX_REBOOT_WAIT_S)
        sc = ERR_INVALID_ARG;
    if (sc == S_OK)
        sc = SMO_HttpRequest_SetServer(&ptWork->tHttp, 0, nullptr, 0, ptDeviceInfo->szHost,
                                       ptDeviceInfo->dwHttpPort ? ptDeviceInfo->dwHttpPort : 80u);
    if (sc == S_OK) {
        std::snprintf(ptWork->tHttp.szUser, sizeof(ptWork->tHttp.szUser), "%s", ptDeviceInfo->szUser);
        std::snprintf(ptWork->tHttp.szPassword, sizeof(ptWork->tHttp.szPassword), "%s", ptDeviceInfo->szPassword);
        TSockFtpConn *ptFtp = &ptWork->tFtpConn;
        std::snprintf(ptFtp->szHost, sizeof(ptFtp->szHost), "%s", ptDeviceInfo->szHost);
        ptFtp->dwPort = ptInfo->iFtpPort > 0 ? (uint32_t)ptInfo->iFtpPort : 21u;
        std::snprintf(ptFtp->szUser, sizeof(ptFtp->szUser), "%s",
                      ptDeviceInfo->szUser[0] ? ptDeviceInfo->szUser : "root");
        std::snprintf(ptFtp->szPassword, sizeof(ptFtp->szPassword), "%s", ptDeviceInfo->szPassword);
        if (ptWork->tInfo.szMAC[0] != '\0' &&
            DRMControl_HexToBytes(ptWork->tInfo.szMAC, ptWork->abyMAC, sizeof(ptWork->abyMAC)) != 6)
            sc = ERR_INVALID_ARG;
    }
    return sc;
}

static uint32_t Upgrade_WaitLimitMs(const TUpgradeWork *ptWork)
{
    return ptWork->tInfo.iRebootWaitS > 0 ? (uint32_t)ptWork->tInfo.iRebootWaitS * 1000u : 60000u;
}

// The reboot wait of a run whose steps so far went through. 0 or UPGRADE_E_NOT_BACK.
static SCODE Upgrade_RebootWait(TUpgradeWork *ptWork)
{
    SCODE sc = S_OK;
    int bFound = 0;
    if (ptWork->tInfo.szMAC[0] != '\0') {
        // Discovery is trusted only once the device has gone silent: a device
        // still answering has not restarted yet and would be "found" at once.
        SCODE scSilent =
            Upgrade_PingICMP(ptWork->tTiming.dwSilenceWaitMs, ptWork->tDevice.szHost, 1, ptWork->tTiming.dwIcmpReplyMs);
        if (scSilent == S_OK && OSEvent_Initial(&ptWork->hFound, 0) == 0) {
            ptWork->bFound.store(0);
            if (SMO_Upgrade_StartSearch(ptWork, &ptWork->hSearch) == S_OK) {
                for (uint32_t i = 0; i < ptWork->tTiming.dwSearchRounds && !ptWork->bFound.load(); ++i) {
                    if (DRMControl_Search(ptWork->hSearch, ptWork->tInfo.szMAC) != 0)
                        break;
                    OSEvent_Wait(ptWork->hFound, ptWork->tTiming.dwSearchWaitMs);
                }
                SMO_Upgrade_StopSearch(&ptWork->hSearch);
            }
            bFound = ptWork->bFound.load();
            OSEvent_Release(&ptWork->hFound);
        }
    }
    if (!bFound) {
        SCODE scPing = Upgrade_PingCommand(Upgrade_WaitLimitMs(ptWork), ptWork->tDevice.szHost, &ptWork->tTiming,
                                           ptWork->pfNotify, ptWork->pvContext);
        sc = scPing == S_OK ? S_OK : UPGRADE_E_NOT_BACK;
    }
    return sc;
}

// The older family's restore: a "config.ini" that resets the network
// setting, over a new FTP session. 0 or the failure that ends the run.
static SCODE Upgrade_RestoreOlder(TUpgradeWork *ptWork)
{
    SCODE sc = S_OK;
    char szLocal[UPGRADE_PATH_SIZE];
    int iLen = std::snprintf(szLocal, sizeof(szLocal), "%s/config.ini", ptWork->szTempDir);
    if (iLen < 0 || (size_t)iLen >= sizeof(szLocal))
        return UPGRADE_E_FILE_OPEN;
    FILE *pf = std::fopen(szLocal, "wb");
    if (pf == nullptr)
        return UPGRADE_E_FILE_OPEN;
    size_t n = sizeof(s_szRestoreIni) - 1;
    if (std::fwrite(s_szRestoreIni, 1, n, pf) != n)
        sc = UPGRADE_E_FILE_OPEN;
    if (std::fclose(pf) != 0)
        sc = UPGRADE_E_FILE_OPEN;
    if (sc == S_OK) {
        OSClock_SleepMs(ptWork->tTiming.dwSettleMs);
        sc = Upgrade_FtpConnect(ptWork);
    }
    if (sc == S_OK) {
        ptWork->scStep = S_OK;
        SCODE scStore = Upgrade_FtpStore(ptWork, szLocal, "config.ini", nullptr);
        if (scStore != S_OK)
            sc = ptWork->scStep == S_OK ? UPGRADE_E_STEP : UPGRADE_E_RESTORE_INI;
    }
    unlink(szLocal);
    return sc;
}

SCODE SMO_Upgrade(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                  const TDeviceInfo *ptDeviceInfo, const TUpgradeInfo *ptUpgradeInfo)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptDeviceInfo);
    SDK_ASSERT(ptUpgradeInfo);
    SCODE sc = SchedulerAgent_RefuseOnScheduler(hScheAgent);
    if (sc != S_OK)
        return sc;
    SCODE scPending = S_OK;
    void *pv = nullptr;
    if (!Upgrade_Terminated(ptUpgradeInfo->szFirmwarePath, sizeof(ptUpgradeInfo->szFirmwarePath)) ||
        !Upgrade_Terminated(ptUpgradeInfo->szMAC, sizeof(ptUpgradeInfo->szMAC)) ||
        !Upgrade_Terminated(ptUpgradeInfo->szVersion, sizeof(ptUpgradeInfo->szVersion)) ||
        !Upgrade_Terminated(ptDeviceInfo->szHost, sizeof(ptDeviceInfo->szHost)) ||
        !Upgrade_Terminated(ptDeviceInfo->szUser, sizeof(ptDeviceInfo->szUser)) ||
        !Upgrade_Terminated(ptDeviceInfo->szPassword, sizeof(ptDeviceInfo->szPassword)))
        return ERR_INVALID_ARG;
    sc = ServerManager_MallocZero(sizeof(TUpgradeWork), &pv);
    if (sc != S_OK)
        return sc;
    TUpgradeWork *ptWork = new (pv) TUpgradeWork();
    ptWork->ptAgent = hScheAgent;
    ptWork->ptToken = ptToken;
    ptWork->pfNotify = pfNotify;
    ptWork->pvContext = pvContext;
    if (OSEvent_Initial(&ptWork->hStep, 0) != 0) {
        ptWork->~TUpgradeWork();
        ServerManager_FreeAndNull(&pv);
        return UPGRADE_E_EVENT;
    }
    sc = Upgrade_Prepare(ptWork, ptDeviceInfo, ptUpgradeInfo);
    const int bWhole = ptWork->tInfo.iWholeImage != 0;
    if (sc == S_OK && !bWhole && FirmwareFile_ReadInfo(ptWork->tInfo.szFirmwarePath, &ptWork->tFirmware) != S_OK)
        sc = UPGRADE_E_FIRMWARE;
    const int iKind = bWhole ? -1 : ptWork->tFirmware.iKind;
    const int bPackage2 = iKind == 2;
    const int bOlder = Upgrade_IsOlderFamily(ptWork);
    const int bHasMAC = ptWork->tInfo.szMAC[0] != '\0';

    if (sc == S_OK) {
        Upgrade_Report(ptWork, UPG_CHECK_FIRMWARE, 0, 0);
        sc = Upgrade_MakeTempDir(ptWork->szTempDir);
    }
    if (sc == S_OK) {
        if (bWhole) {
            if (Upgrade_CopyFlashFile(0, ptWork->tInfo.szFirmwarePath, ptWork->szTempDir, 1) != S_OK)
                sc = UPGRADE_E_COPY_WHOLE;
        } else if (bPackage2) {
            Upgrade_Report(ptWork, UPG_UNPACK_FILE, 0, 0);
            TUpgradeFlashImage tImage = {ptWork->tInfo.szFirmwarePath, ptWork->szTempDir};
            if (Upgrade_MakeFlashImage(&tImage) != S_OK)
                sc = UPGRADE_E_UNPACK;
        } else {
            sc = Upgrade_CopyFlashFile(iKind, ptWork->tInfo.szFirmwarePath, ptWork->szTempDir, 0);
        }
    }
    if (sc == S_OK) {
        Upgrade_Report(ptWork, UPG_PREPARE_FILES, 0, 0);
        // The tree is walked whole before anything is sent: one that cannot
        // be read ends the run before the device is touched.
        sc = Upgrade_ScanDirectory(ptWork->szTempDir, "", Upgrade_SizeEntry, &ptWork->qwTotalSize, UPGRADE_SCAN_PRE);
        if (sc == 1)
            sc = UPGRADE_E_TREE_WALK;
    }
    if (sc == S_OK) {
        uint64_t qwTotal = ptWork->qwTotalSize;
        Upgrade_Report(ptWork, UPG_TOTAL_SIZE, qwTotal > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)qwTotal, 0);
        Upgrade_Report(ptWork, UPG_CONNECT_FTP, 0, 0);
        sc = Upgrade_FtpConnect(ptWork);
    }
    // Backup: the device is told to keep its network settings through the
    // upgrade. Nothing has been sent yet, so a failure ends the run here.
    if (sc == S_OK && !bHasMAC && ptWork->tInfo.iAddressKept == 0) {
        Upgrade_Report(ptWork, UPG_BACKUP_NETWORK, 0, 0);
        if (bOlder) {
            sc = Upgrade_PutConfigIni(ptWork);
        } else {
            SCODE scStep = S_OK;
            sc = Upgrade_HttpStep(ptWork, "?network_resetip=0", &scStep);
            if (sc == S_OK)
                sc = scStep;
        }
    }
    int bToRestore = 0;
    if (sc == S_OK && bPackage2) {
        Upgrade_Report(ptWork, UPG_REMOVE_FILES, 0, 0);
        ptWork->scStep = S_OK;
        Upgrade_ScanDirectory(ptWork->szTempDir, "", Upgrade_OnRemoteEntry, ptWork, UPGRADE_SCAN_TOP);
        if (ptWork->scStep != S_OK) {
            scPending = UPGRADE_E_REMOVE;
            bToRestore = 1;
        }
    }
    if (sc == S_OK && !bToRestore) {
        Upgrade_Report(ptWork, UPG_UPLOAD_FILE, 0, 0);
        ptWork->scStep = S_OK;
        ptWork->dwRemoteDepth = 0;
        SCODE scWalk = Upgrade_ScanDirectory(ptWork->szTempDir, "", Upgrade_OnPutFile, ptWork, UPGRADE_SCAN_PRE);
        if (scWalk != S_OK) {
            scPending = ptWork->scStep != S_OK                         ? ptWork->scStep
                        : scWalk == UPGRADE_E_TREE_WALK || scWalk == 1 ? UPGRADE_E_TREE_WALK
                                                                       : UPGRADE_E_FILE_OPEN;
            bToRestore = 1;
        }
    }
    if (sc == S_OK && !bToRestore) {
        Upgrade_Report(ptWork, UPG_RESTART_SERVER, 0, 0);
        if (bPackage2) {
            SCODE scStep = S_OK;
            SCODE scStart = Upgrade_HttpStep(ptWork, "?system_reset=5", &scStep);
            if (scStart != S_OK) {
                scPending = scStart;
                bToRestore = 1;
            } else {
                Upgrade_Report(ptWork, UPG_RESTART_SERVER, 0, 0);
            }
        }
    }
    // The failure of a step before the reboot wait; no later success hides it.
    const SCODE scEarlier = scPending;
    if (sc == S_OK && ptWork->tInfo.iNoWait) {
        sc = scPending;
        goto cleanup;
    }
    if (sc == S_OK && !bToRestore)
        scPending = Upgrade_RebootWait(ptWork);

    for (uint32_t dwRound = 0; sc == S_OK; ++dwRound) {
        if (bHasMAC) {
            sc = scPending;
            break;
        }
        if (ptWork->tInfo.iSkipRestore || ptWork->tInfo.iAddressKept) {
            OSClock_SleepMs(ptWork->tTiming.dwSettleMs);
            sc = scPending;
            break;
        }
        Upgrade_Report(ptWork, UPG_RESTORE_NETWORK, 0, 0);
        int bRestoreFailed = 0;
        if (bOlder) {
            sc = Upgrade_RestoreOlder(ptWork);
            if (sc != S_OK)
                break;
        } else {
            OSClock_SleepMs(ptWork->tTiming.dwSettleMs);
            if (bWhole || iKind == 3)
                OSClock_SleepMs(ptWork->tTiming.dwExtraSettleMs);
            SCODE scStep = S_OK;
            sc = Upgrade_HttpStep(ptWork, "?network_resetip=1&System_reset=5", &scStep);
            if (sc != S_OK)
                break;
            // A device restarting may drop the request: only its return proves the restore.
            bRestoreFailed = scStep != S_OK;
        }
        if (ptWork->tInfo.iNoWait) {
            sc = scEarlier != S_OK ? scEarlier : (bRestoreFailed ? UPGRADE_E_STEP : S_OK);
            break;
        }
        if (Upgrade_PingCommand(Upgrade_WaitLimitMs(ptWork), ptWork->tDevice.szHost, &ptWork->tTiming, ptWork->pfNotify,
                                ptWork->pvContext) == S_OK) {
            sc = scEarlier;
            break;
        }
        scPending = UPGRADE_E_STEP;
        if (dwRound + 1 >= ptWork->tTiming.dwRestoreRounds) {
            sc = scEarlier != S_OK ? scEarlier : UPGRADE_E_NOT_BACK;
            break;
        }
    }

cleanup:
    if (ptWork->hFtp != nullptr)
        SocketObject_Close(&ptWork->hFtp);
    if (ptWork->hHttp != nullptr)
        SocketObject_Close(&ptWork->hHttp);
    if (ptWork->szTempDir[0] != '\0') {
        Upgrade_ScanDirectory(ptWork->szTempDir, "", Upgrade_DeleteEntry, nullptr, UPGRADE_SCAN_POST);
        // An emptied folder is of no use to anyone: it goes after a failure too.
        rmdir(ptWork->szTempDir);
    }
    OSEvent_Release(&ptWork->hStep);
    ptWork->~TUpgradeWork();
    ServerManager_FreeAndNull(&pv);
    return sc;
}
