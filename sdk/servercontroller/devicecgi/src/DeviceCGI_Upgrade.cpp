// The firmware upgrade of one older device, blocking on the caller's thread:
// the firmware laid out in a private folder, the network settings kept
// through the upgrade where the device asks for it, the folder uploaded over
// FTP, the restart awaited and the setting restored. Every end cleans up.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceCGIPriv.h"
#include "oslayer/OSClock.h"
#include "servermanager/FirmwareFile.h"
#include "servermanager/Upgrade.h"

namespace {

// These texts go to older models as config.ini over FTP: one of the two NO forms before the
// firmware, the YES form after the restart. Models whose name starts with "PT", in any case, get
// the spelling "No".
const char kBackupIni[] = "[SYSTEM]\n<reset system>\nNO\n\n[NETWORK]\n<install enabled>\nNO\n";
const char kBackupIniPT[] = "[SYSTEM]\n<reset system>\nNo\n\n[NETWORK]\n<install enabled>\nNo\n";
const char kRestoreIni[] = "[SYSTEM]\n<reset system>\nYES\n[NETWORK]\n<install enabled>\nYES\n";

SCODE CopyFile(const std::string &strFrom, const std::string &strTo)
{
    FILE *pfIn = std::fopen(strFrom.c_str(), "rb");
    if (pfIn == nullptr)
        return DEVICECGI_E_FILE;
    // The "x" makes fopen fail if the target already exists, so a file in the folder is never
    // overwritten.
    FILE *pfOut = std::fopen(strTo.c_str(), "wbx");
    if (pfOut == nullptr) {
        std::fclose(pfIn);
        return DEVICECGI_E_FILE;
    }
    SCODE sc = S_OK;
    char ach[8192];
    size_t n;
    while ((n = std::fread(ach, 1, sizeof(ach), pfIn)) > 0)
        if (std::fwrite(ach, 1, n, pfOut) != n) {
            sc = (SCODE)0x8006030Cu;
            break;
        }
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart.
    if (std::ferror(pfIn))
        sc = (SCODE)0x8006030Cu;
    std::fclose(pfIn);
    // Buffered data may be written only at the close, so a full disk can first show up here.
    if (std::fclose(pfOut) != 0)
        sc = (SCODE)0x8006030Cu;
    return sc;
}

// Needs a slot whose request is logged in over FTP. The local copy is removed whether or not the
// transfer worked; left behind, it would be sent again by the later scan that uploads the whole
// folder.
SCODE PutIni(TDeviceCGISlot *s, const std::string &strFolder, const char *pszText)
{
    std::string strPath = strFolder + "/config.ini";
    if (ConfigFile_WriteWhole(strPath.c_str(), pszText, std::strlen(pszText)) != S_OK)
        return DEVICECGI_E_FILE;
    SCODE sc = RequestPool_FtpPutFile(s->hRequest, strPath.c_str(), "config.ini", 0, 1);
    unlink(strPath.c_str());
    return sc;
}

// Under the context mutex, where a cancel reads the handle.
TPoolRequest SwapRequest(TDeviceCGIContext *c, TDeviceCGISlot *s, TPoolRequest h)
{
    OSMutex_Lock(c->hLock);
    TPoolRequest hOld = s->hRequest;
    s->hRequest = h;
    OSMutex_Unlock(c->hLock);
    return hOld;
}

// Polled between the steps of the upgrade, since a cancel request may come from another thread at
// any moment.
bool Cancelled(TDeviceCGIContext *c)
{
    OSMutex_Lock(c->hLock);
    bool b = c->bCancel.load() != 0;
    OSMutex_Unlock(c->hLock);
    return b;
}

}  // namespace

// Five consecutive codes are shifted onto a range starting at 0x8006030B: 0x80000005 becomes
// 0x8006030D. Any code outside the two tested groups becomes 0xFFFFFFFF.
SCODE DeviceCGI_MapFirmwareFileCode(SCODE sc)
{
    if (sc == 0x80000001u || sc == 0x80000002u)
        return ERR_INVALID_ARG;
    if (sc >= 0x80000003u && sc <= 0x80000007u)
        return 0x8006030Bu + (sc - 0x80000003u);
    return (SCODE)0xFFFFFFFFu;
}

SCODE DeviceCGI_GetFirmwareFileInfo(const char *pszPath, TDeviceCGIFirmwareInfo *ptInfo)
{
    if (pszPath == nullptr || ptInfo == nullptr)
        return ERR_INVALID_ARG;
    // Cleared before the file is read, so a failure leaves an empty result and no old data.
    std::memset(ptInfo, 0, sizeof(*ptInfo));
    TFirmwareFileInfo t = {};
    SCODE sc = FirmwareFile_ReadInfo(pszPath, &t);
    if (sc != S_OK)
        return DeviceCGI_MapFirmwareFileCode(sc);
    // The order here fixes the index in aszText: the version is 0 and the language 7. Each text is
    // cut to 32 characters.
    const char *apsz[8] = {t.szVersion, t.szText2, t.szText10, t.szText3,
                           t.szText4,   t.szText5, t.szText9,  t.szLanguage};
    for (int i = 0; i < 8; ++i)
        std::snprintf(ptInfo->aszText[i], sizeof(ptInfo->aszText[i]), "%.32s", apsz[i]);
    ptInfo->bIsTextHeader = t.iIsTextHeader ? 1 : 0;
    ptInfo->iKind = t.iKind;
    return S_OK;
}

// Sets a flag that the upgrade polls, and aborts the request in progress only while bCancellable
// is set. S_OK means that the call was accepted, not that the upgrade has stopped; it is also
// returned when none is running.
SCODE DeviceCGI_CancelUpgrade(TDeviceCGIContext *c)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (!c->bInUse)
        return ERR_INVALID_ARG;
    if (c->iConnectMode > 0)
        return DEVICECGI_E_MODE;
    OSMutex_Lock(c->hLock);
    if (c->bUpgradeRunning && c->tExtra.hRequest != nullptr) {
        c->bCancel = 1;
        if (c->bCancellable)
            RequestPool_AbortRequest(c->tExtra.hRequest);
    }
    OSMutex_Unlock(c->hLock);
    return S_OK;
}

// Runs as a chain in which each stage starts only if sc is still S_OK, so a failure falls through
// to the common clean-up at the end. Once the temporary folder exists, nothing may return early,
// or the folder and its files would stay behind.
SCODE DeviceCGI_UpgradeFirmware(TDeviceCGIContext *c, const TDeviceCGIUpgradeRequest *ptReq)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (!c->bInUse || ptReq == nullptr)
        return ERR_INVALID_ARG;
    if (c->iConnectMode != 0)
        return DEVICECGI_E_MODE;
    TDeviceCGISlot *s = DeviceCGI_AcquireExtraSlot(c);
    if (s == nullptr)
        return DEVICECGI_E_NO_SLOT;
    std::memset(&c->tProgress, 0, sizeof(c->tProgress));
    // The test and the setting of bUpgradeRunning share one lock, so two threads cannot both start
    // an upgrade on this context.
    OSMutex_Lock(c->hLock);
    bool bRunning = c->bUpgradeRunning != 0;
    if (!bRunning) {
        c->bUpgradeRunning = 1;
        c->bCancellable = 1;
        c->bCancel = 0;
    }
    OSMutex_Unlock(c->hLock);
    if (bRunning) {
        DeviceCGI_ReleaseSlot(s);
        return DEVICECGI_E_MODE;
    }
    c->pfProgress = ptReq->pfProgress;
    c->pvProgressUser = ptReq->pvUser;
    // Every return from here on has to go through this, or the slot stays taken and later upgrades
    // are refused as already running.
    auto finish = [&](SCODE sc) {
        DeviceCGI_ReleaseSlot(s);
        OSMutex_Lock(c->hLock);
        c->bUpgradeRunning = 0;
        OSMutex_Unlock(c->hLock);
        return sc;
    };
    if (ptReq->szFirmwarePath[0] == '\0')
        return finish(ERR_INVALID_ARG);
    TFirmwareFileInfo tInfo = {};
    SCODE sc = FirmwareFile_ReadInfo(ptReq->szFirmwarePath, &tInfo);
    bool bCopy = false;
    // A file whose header cannot be read is an error unless the context takes whole images; then
    // it counts as kind 0 and is copied unchanged.
    if (sc != S_OK) {
        if (!c->bWholeImage)
            return finish(DeviceCGI_MapFirmwareFileCode(sc));
        bCopy = true;  // sent as it is
    }
    const int iKind = sc == S_OK ? tInfo.iKind : 0;
    // A series character up to '3' selects the older way of keeping the network setting,
    // config.ini over FTP. The other models, including those with no known series, use
    // setparam.cgi over HTTP.
    const bool bOlder = DeviceCGI_SeriesOf(c->szModel) != '\0' && DeviceCGI_SeriesOf(c->szModel) <= '3';
    char szFolder[DCGI_PATH_SIZE];
    if (DeviceCGI_MakeTempDir(szFolder) != S_OK)
        return finish(DEVICECGI_E_FILE);
    const std::string strFolder = szFolder;
    std::string strExt = "bin";
    // Kinds 0, 1 and 3 go up as one file. Kind 1 is named flash.pkg and kind 0 flash.bin, while
    // with bWholeImage the name is flashall.bin for any of them.
    if (iKind == 0 || iKind == 1 || iKind == 3) {
        bCopy = true;
        if ((iKind == 1 || iKind == 3) && !c->bWholeImage)
            strExt = "pkg";
    }
    bool bKeep = false;
    sc = S_OK;
    // Kind 2 is not copied; its flash image is built from the firmware file into the folder.
    if (iKind == 2 && !bCopy) {
        TUpgradeFlashImage tImage = {ptReq->szFirmwarePath, szFolder};
        SCODE scImage = Upgrade_MakeFlashImage(&tImage);
        if (scImage != S_OK)
            sc = DeviceCGI_MapFirmwareFileCode(scImage);
    }
    if (sc == S_OK && DeviceCGI_CreateSlotRequest(c, s) != 0)
        sc = (SCODE)-1;
    if (sc == S_OK && bCopy)
        sc = CopyFile(ptReq->szFirmwarePath, strFolder + "/" + (c->bWholeImage ? "flashall." : "flash.") + strExt);
    if (sc == S_OK) {
        DeviceCGI_Progress(c, 1, nullptr);
        char szValue[CONFIGFILE_VALUE_SIZE] = "";
        if (bOlder)
            DeviceCGI_ReadConfigValue(c, szValue, "NETWORK", "install enabled", -1);
        else
            DeviceCGI_ReadConfigValue(c, szValue, "network", "resetip", -1);
        // The setting is kept only if the device has it switched on, as "1" or "YES" in any case,
        // and never for kind 1. An unread value stays empty and counts as off.
        bKeep = (std::strcmp(szValue, "1") == 0 || strcasecmp(szValue, "YES") == 0) && iKind != 1;
        Upgrade_ScanDirectory(szFolder, "", DeviceCGI_AddFileSize, s, UPGRADE_SCAN_POST);
        if (Cancelled(c))
            sc = DEVICECGI_E_CANCELLED;
    }
    if (sc == S_OK && !bOlder && bKeep) {
        std::string strUrl = "/cgi-bin/admin/setparam.cgi?Network_resetip=0";
        char szSubnet[CONFIGFILE_VALUE_SIZE] = "", szRouter[CONFIGFILE_VALUE_SIZE] = "",
             szIp[CONFIGFILE_VALUE_SIZE] = "";
        DeviceCGI_ReadConfigValue(c, szSubnet, "network", "subnet", -1);
        DeviceCGI_ReadConfigValue(c, szRouter, "network", "router", -1);
        DeviceCGI_ReadConfigValue(c, szIp, "network", "ipaddress", -1);
        // An empty subnet or router is filled in within the same request: the subnet with a
        // default mask, the router with the device's own IP address.
        if (szSubnet[0] == '\0')
            strUrl += "&Network_subnet=255.255.255.0";
        if (szRouter[0] == '\0')
            strUrl += std::string("&Network_router=") + szIp;
        TPoolRequest hKeep = SwapRequest(c, s, nullptr);  // the HTTP request runs on a request of its own
        sc = DeviceCGI_HttpRequest(c, strUrl.c_str(), 0, 0, 0, s);
        // Put back whether or not the request succeeded, because the FTP log-in and the final
        // clean-up use this handle.
        SwapRequest(c, s, hKeep);
    }
    if (sc == S_OK)
        sc = DeviceCGI_FtpLogin(c, c->iFtpPort, s, 0);
    if (sc == S_OK && Cancelled(c))
        sc = DEVICECGI_E_CANCELLED;
    if (sc == S_OK) {
        DeviceCGI_Progress(c, 2, nullptr);
        if (bOlder && bKeep)
            sc = PutIni(s, strFolder, strncasecmp(c->szModel, "PT", 2) == 0 ? kBackupIniPT : kBackupIni);
    }
    if (sc == S_OK) {
        // Remote entries are cleared before a built image is uploaded. Cancellation is switched
        // off first, so a later cancel only sets the flag and does not abort the request halfway
        // through.
        if (iKind == 2 && !bCopy) {
            c->bCancellable = 0;
            Upgrade_ScanDirectory(szFolder, "", DeviceCGI_ClearRemoteEntry, s, UPGRADE_SCAN_TOP);
        }
        // Together with the test above, this leaves the upload abortable only for older models
        // receiving a single copied file.
        if (!bOlder)
            c->bCancellable = 0;
        // The scan's own result is not used; the upload callback reports through iResult, which
        // therefore has to be cleared first.
        s->iResult = 0;
        Upgrade_ScanDirectory(szFolder, "", DeviceCGI_UploadEntry, s, UPGRADE_SCAN_PRE);
        c->bCancellable = 0;
        RequestPool_CloseRequest(s->hRequest);
        sc = (SCODE)s->iResult;
        // A cancel that came too late to abort is still honoured here, and the restart and restore
        // stages are skipped.
        if (sc == S_OK && Cancelled(c))
            sc = DEVICECGI_E_CANCELLED;
    }
    if (sc == S_OK && iKind != 1) {
        // Only newer models with a built image are told to reset over HTTP; in the other cases the
        // code goes straight to the wait.
        if (!bOlder && !bCopy) {
            TPoolRequest hKeep = SwapRequest(c, s, nullptr);
            sc = DeviceCGI_HttpRequest(c, "/cgi-bin/admin/setparam.cgi?System_reset=5", 0, 0, 0, s);
            SwapRequest(c, s, hKeep);
            if (sc == S_OK)
                DeviceCGI_Progress(c, 8, nullptr);
        }
        // The wait is configured in seconds and passed in milliseconds: 120 becomes 120000.
        if (sc == S_OK && !c->bSkipRestartWait)
            sc = DeviceCGI_WaitReboot((uint32_t)c->iRestartWaitS * 1000u, c);
    }
    // A restart that was not seen still gets the restore attempt, but sc keeps
    // DEVICECGI_E_NO_REBOOT and a restore failure does not replace it.
    if (sc == S_OK || sc == DEVICECGI_E_NO_REBOOT) {
        SCODE scRestore = S_OK;
        if (bKeep && bOlder) {
            OSClock_SleepMs(g_dwDcgiSettleMs);
            // The FTP session from before the restart is finished, so a fresh request and a new
            // log-in are needed to send the restoring config.ini.
            DeviceCGI_DropRequest(s);
            if (DeviceCGI_CreateSlotRequest(c, s) == 0 && DeviceCGI_FtpLogin(c, c->iFtpPort, s, 0) == S_OK)
                scRestore = PutIni(s, strFolder, kRestoreIni);
            else
                scRestore = DEVICECGI_E_LOGIN;
        } else if (bKeep && c->bResetAfterUpgrade) {
            OSClock_SleepMs(g_dwDcgiSettleMs * (bCopy ? 2 : 1));
            // With the slot emptied, DeviceCGI_HttpRequest creates a request of its own and drops
            // it afterwards.
            DeviceCGI_DropRequest(s);
            scRestore =
                DeviceCGI_HttpRequest(c, "/cgi-bin/admin/setparam.cgi?Network_resetip=1&System_reset=1", 0, 0, 0, s);
        }
        OSClock_SleepMs(g_dwDcgiSettleMs * (bKeep && bCopy ? 2 : 1));
        // A device left without its network setting is no success.
        if (sc == S_OK)
            sc = scRestore;
    }
    DeviceCGI_DropRequest(s);
    // The slot is the context of this scan, so it may be released only afterwards, by finish.
    // rmdir removes only an empty directory, so the files have to go first.
    Upgrade_ScanDirectory(szFolder, "", DeviceCGI_RemoveLocalEntry, s, UPGRADE_SCAN_POST);
    rmdir(szFolder);
    return finish(sc);
}
