// The apply job: the changed parameters to the device, the wait through its
// restart (it may come back elsewhere and is found again by its MAC), the
// reload, and what must follow the restart: date and time, the root
// password and the viewing resolution. The reboot wait serves the restore
// too.
#include <endian.h>
#include <wx/intl.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "CNetworkKeeper.h"
#include "DlgAuth.h"
#include "KeeperPrompt.h"
#include "NetProbe.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "SimpleDebug.h"
#include "servermanager/DRMControl.h"

// The prefix joins fmt by literal concatenation, so fmt must be a string literal; the ## drops the
// comma when a call passes no further arguments.
#define NX_LOG(fmt, ...) SimpleDebug_Log("[%s][%d] " fmt, __FILE__, __LINE__, ##__VA_ARGS__)

// pStep is the address of an int carried as an integer. Each checked step stores its code there
// and returns it at once on failure, so the steps after a failed one are not run. The order is
// fixed: the device has to be found again before the reload, and the reload supplies the handle
// that the later steps use.
int CServerKeeper::UpdateServerInfo(intptr_t pStep)
{
    int iScratch = 0;
    // A zero pStep points the writes at a local, so the steps below need no null test.
    int *piStep = pStep != 0 ? reinterpret_cast<int *>(pStep) : &iScratch;
    SimpleDebug_SetLogName("UpdateServerInfo.log");
    NX_LOG("========== Start ==========\n");

    NX_LOG("====ServerManager_UpdateRemoteConfigBlock====\n");
    SCODE sc = ServerManager_UpdateRemoteConfigBlock(m_hDevice);
    NX_LOG("scRet = [%ld]\n", (long)sc);
    *piStep = (int)sc;
    if (sc != S_OK)
        return (int)sc;

    // This has to come before the wait, because the search in there runs over whatever network the
    // computer is on by then.
    if (m_params.tWireless.iMode == 2 && m_bWirelessSetup) {
        NX_LOG("==You can switch to Ad-Hoc mode now==\n");
        // pOwn owns the dialog created here; a prompt supplied through m_pPrompt is borrowed and
        // not deleted.
        std::unique_ptr<CDlgPrompt> pOwn;
        IKeeperPrompt *pPrompt = m_pPrompt;
        if (pPrompt == nullptr) {
            pOwn.reset(new CDlgPrompt);
            pPrompt = pOwn.get();
        }
        pPrompt->ShowMessage(wxGetTranslation("You can switch to Ad-Hoc mode now."),
                             wxGetTranslation("Switch Network"));
    }

    NX_LOG("====aux_WaitingRebootingServer====\n");
    sc = aux_WaitingRebootingServer();
    NX_LOG("scRet = [%ld]\n", (long)sc);
    *piStep = (int)sc;
    if (sc != S_OK)
        return (int)sc;

    // The reload overwrites the live block with what the device reports now;
    // what the person entered for after the restart is read from the copy.
    m_savedParams = m_params;

    NX_LOG("==aux_ReloadServerMgr==\n");
    // The reload replaces m_hDevice, so no copy of the old handle may be kept across this call.
    sc = aux_ReloadServerMgr();
    NX_LOG("scRet = [%ld]\n", (long)sc);
    *piStep = (int)sc;
    if (sc != S_OK)
        return (int)sc;

    NX_LOG("==UpdateServerInfo_DateTime==\n");
    // The result is dropped: a clock that could not be set does not fail the apply.
    UpdateServerInfo_DateTime();

    if (m_bRootPasswordChanged) {
        NX_LOG("==ServerManager_SetSystemPasswdBlock==\n");
        sc = ServerManager_SetSystemPasswdBlock(m_hDevice, m_savedParams.szNewRootPassword);
        NX_LOG("scRet = [%ld]\n", (long)sc);
        *piStep = (int)sc;
        if (sc != S_OK)
            return (int)sc;
        // Cleared after the device has accepted the password, so a failed attempt leaves the flag
        // set for the next run.
        m_bRootPasswordChanged = 0;
        // The device now expects the new password, so both copies kept for logging in, the narrow
        // one and the wide one, have to follow.
        std::snprintf(m_params.szPassword, sizeof m_params.szPassword, "%s", m_savedParams.szNewRootPassword);
        m_strPassword = wxString(m_params.szPassword, *wxConvCurrent);
    }

    if (IsMobileAccessSupported()) {
        // A failed mobile setting ends the job with its code, while the result of the computer
        // setting is ignored.
        if (m_bMobileAccess) {
            NX_LOG(" ==aux_SetMobileViewResolution==\n");
            sc = aux_SetMobileViewResolution();
            NX_LOG("scRet = [%ld]\n", (long)sc);
            *piStep = (int)sc;
            if (sc != S_OK)
                return (int)sc;
        } else {
            NX_LOG("==aux_SetComputerViewResolution==\n");
            (void)aux_SetComputerViewResolution();
        }
    }
    *piStep = 0;
    return 0;
}

// The discovery engine calls this with the keeper that was passed to DRMControl_SetCallback. The
// MAC identifies the device because its address and port may have changed over the restart. Other
// events and other devices are passed over with 0, not an error.
int CServerKeeper::OnDRMFindTarget(void *pvContext, uint32_t dwEvent, void *pvData)
{
    if (pvData == nullptr)
        return ERR_INVALID_ARG;
    CServerKeeper *pKeeper = static_cast<CServerKeeper *>(pvContext);
    const TDRMDeviceInfo *pt = static_cast<const TDRMDeviceInfo *>(pvData);
    if (pKeeper == nullptr || dwEvent != DRMCONTROL_EVENT_DEVICE ||
        std::memcmp(pt->abyMAC, pKeeper->m_params.abyMAC, 6) != 0)
        return 0;
    std::lock_guard<std::mutex> lock(pKeeper->m_mtxTarget);
    // A dotted address has at most 15 characters, and the precision stops the read there even if
    // the source field has no terminator.
    std::snprintf(pKeeper->m_params.szIPAddress, sizeof pKeeper->m_params.szIPAddress, "%.15s", pt->szIPAddress);
    // The port arrives in little-endian order: the bytes 50 00 hex read as 80 on any host.
    pKeeper->m_params.dwHTTPPort = le16toh(pt->wHTTPPort);
    // Set under the same lock as the address and port, so the waiting loop cannot see the flag
    // with a half-written address.
    pKeeper->m_bTargetFound = 1;
    return 0;
}

// Waits in three stages: the address held at load time falls silent, ad-hoc mode gets an extra
// pause, then a search by MAC runs until OnDRMFindTarget reports a match. With the defaults that
// is up to 40 s, 60 s more for ad-hoc, and about 240 s of searching. Success leaves the address
// and port found in m_params; otherwise the result is -1.
SCODE CServerKeeper::aux_WaitingRebootingServer()
{
    TServerKeeperJobSettings tSet;
    ServerKeeper_GetJobSettings(&tSet);
    {
        // Cleared before the engine starts, or a match from an earlier wait would end this one at
        // once.
        std::lock_guard<std::mutex> lock(m_mtxTarget);
        m_bTargetFound = 0;
    }
    // Until the device has gone (or the limit): what answers before is the old one.
    (void)NetProbe_Ping(tSet.dwPingSilenceMs, m_params.szLoadedIPAddress, true);
    if (m_params.tWireless.iMode == 2)
        KeeperJob_Pause(tSet.dwAdHocPauseMs);

    // Port 0: every socket of the engine gets a free port of its own, so two
    // waits at once never share one; a wait that cannot listen ends now
    // instead of waiting for a device it cannot hear.
    TDRMControlOption tOpt;
    std::memset(&tOpt, 0, sizeof tOpt);
    tOpt.wLocalPort = 0;
    tOpt.dwOption = 1;
    tOpt.dwSearchWindowMs = tSet.dwDiscoverySearchWindowMs;
    tOpt.dwReleaseWaitMs = tSet.dwDiscoveryReleaseWaitMs;
    TDRMControl hDRM = nullptr;
    int iRet = DRMControl_Create(&hDRM, &tOpt);
    NX_LOG("DRMControl_Create scRet = [%d]\n", iRet);
    if (iRet == 0) {
        iRet = DRMControl_SetCallback(hDRM, this, &CServerKeeper::OnDRMFindTarget);
        NX_LOG("DRMControl_SetCallback scRet = [%d]\n", iRet);
    }
    if (iRet == 0) {
        iRet = DRMControl_Start(hDRM);
        NX_LOG("DRMControl_Start scRet = [%d]\n", iRet);
    }
    // A failed create may leave no handle, while a failed callback or start leaves one that must
    // be released here.
    if (iRet != 0) {
        if (hDRM != nullptr)
            DRMControl_Release(&hDRM);
        return (SCODE)-1;
    }
    // Six bytes make twelve hexadecimal digits; with the terminator that fills the 13 characters,
    // leaving no room for separators.
    char szMAC[13];
    CNetworkKeeper::MacToString(m_params.abyMAC, false, szMAC);
    // Zero would make the remainder below a division by zero, so it is taken as a search on every
    // pass.
    uint32_t uEvery = tSet.dwSearchEvery != 0 ? tSet.dwSearchEvery : 1;
    for (uint32_t i = 0; i < tSet.dwDiscoveryPasses; ++i) {
        // The pause runs without the lock, so the callback can store its match meanwhile.
        KeeperJob_Pause(tSet.dwPassMs);
        {
            std::lock_guard<std::mutex> lock(m_mtxTarget);
            if (m_bTargetFound && std::strcmp(m_params.szIPAddress, "0.0.0.0") != 0)
                break;
        }
        // With 240 passes and a figure of 7 the searches fall on i = 0, 7, 14 up to 238, 35 in
        // all.
        if (i % uEvery == 0)
            DRMControl_Search(hDRM, szMAC);
    }
    // m_mtxTarget is not held here: a callback still running needs it, and stopping the engine
    // under the lock could block both.
    DRMControl_Stop(hDRM);
    DRMControl_Release(&hDRM);
    // Read after the engine has stopped, so an answer that came after the last pass's check still
    // counts.
    std::lock_guard<std::mutex> lock(m_mtxTarget);
    return m_bTargetFound ? S_OK : (SCODE)-1;
}

// Replaces the device handle, connects again and reloads the parameters, returning the first
// failure.
SCODE CServerKeeper::aux_ReloadServerMgr()
{
    TServerKeeperJobSettings tSet;
    ServerKeeper_GetJobSettings(&tSet);
    SimpleDebug_SetLogName("aux_ReloadServerMgr.log");
    NX_LOG("========== Start ==========\n");
    NX_LOG("==ServerManager_DeleteDevice==\n");
    if (m_hDevice != nullptr)
        ServerManager_DeleteDevice(&m_hDevice);
    m_hDevice = nullptr;
    NX_LOG("==ServerManager_CreateDevice==\n");
    SCODE sc = ServerManager_CreateDevice(m_hServerController, &m_hDevice);
    NX_LOG("scRet = [%lu]\n", (unsigned long)sc);
    if (sc != S_OK)
        return sc;
    NX_LOG("Connect\n");
    // A device just back from its restart may refuse at first, so the first failures, 5 by
    // default, are tolerated.
    sc = Connect(tSet.dwReloadTolerated);
    if (sc != S_OK)
        return sc;
    NX_LOG("==LoadInfoFromServer==\n");
    return LoadInfoFromServer();
}

// Works on the saved copy because the reload sets iTimeMode to 0 or 3, which would lose a choice
// of 1 or 2. It returns S_OK whatever the device answers.
SCODE CServerKeeper::UpdateServerInfo_DateTime()
{
    TServerKeeperParams &t = m_savedParams;
    switch (t.iTimeMode) {
    case 0: (void)ServerManager_SetDateTimeBlock(m_hDevice, "keep", "keep"); break;
    case 1: {
        // The computer's local time is taken now, after the restart, so the minutes spent waiting
        // do not make it late.
        std::time_t tNow = std::time(nullptr);
        struct tm tmNow;
        localtime_r(&tNow, &tmNow);
        std::strftime(t.szDate, sizeof t.szDate, "%Y/%m/%d", &tmNow);
        std::strftime(t.szTime, sizeof t.szTime, "%H:%M:%S", &tmNow);
        (void)ServerManager_SetDateTimeBlock(m_hDevice, t.szDate, t.szTime);
        break;
    }
    case 2: (void)ServerManager_SetDateTimeBlock(m_hDevice, t.szDate, t.szTime); break;
    case 3: (void)ServerManager_SetDateTimeBlock(m_hDevice, "auto", "auto"); break;
    default: break;
    }
    return S_OK;
}

// Stream mode 0 sets the first stream and mode 2 the second; other modes have nothing to set and
// succeed. Parameter names and codec values differ between the current protocol and the older one.
SCODE CServerKeeper::aux_SetMobileViewResolution()
{
    bool bCurrent = IsCurrentProtocol();
    const char *pszUrl = nullptr;
    switch (m_params.iMobileStreamMode) {
    case 0:
        pszUrl = bCurrent ? "/cgi-bin/admin/setparam.cgi?videoin_c0_s0_resolution=176x144&videoin_c0_s0_codectype="
                            "mpeg4&audioin_c0_s0_codectype=GAMR&audioin_c0_s0_gamr_bitrate=12200"
                          : "/cgi-bin/admin/setparam.cgi?video.resolution=176x144&video.codectype=0&audio.type=GAMR&"
                            "audio.amrbitrate=12200&audio.transfermode=3&system.viewmode=1&video_maxframe=5&video_"
                            "bitrate=40000&video_quality=0";
        break;
    case 2:
        if (bCurrent) {
            std::vector<char> vBuf(4096);
            // One byte less than the zero-filled buffer is offered, so the reply stays terminated
            // for strchr.
            uint32_t uSize = (uint32_t)vBuf.size() - 1;
            (void)ServerManager_SendHttpCommandReadBlock(
                m_hDevice, "/cgi-bin/admin/getparam.cgi?videoin_c0_s1_resolution", 0, vBuf.data(), &uSize, nullptr);
            // The present value shows which spelling the device uses: 640x480 contains an x and
            // gets 176x144, while a name such as CIF does not and gets QCIF, as does an empty
            // reply.
            pszUrl = std::strchr(vBuf.data(), 'x') != nullptr
                         ? "/cgi-bin/admin/setparam.cgi?videoin_c0_s1_resolution=176x144&videoin_c0_s1_codectype="
                           "mpeg4&audioin_c0_s0_codectype=GAMR&audioin_c0_s0_gamr_bitrate=12200"
                         : "/cgi-bin/admin/setparam.cgi?videoin_c0_s1_resolution=QCIF&videoin_c0_s1_codectype=mpeg4&"
                           "audioin_c0_s0_codectype=GAMR&audioin_c0_s0_gamr_bitrate=12200";
        } else {
            pszUrl = "/cgi-bin/admin/setparam.cgi?videoin_c0_s1_resolution=176x144&videoin_c0_s1_codectype=0&audio."
                     "type=GAMR&audio.amrbitrate=12200&audio.transfermode=3&system.viewmode=1";
        }
        break;
    default: return S_OK;
    }
    return ServerManager_SendHttpCommandBlock(m_hDevice, pszUrl, 0);
}

// The counterpart for viewing on a computer: 640x480 and view mode 0 on the same stream choice,
// with the same commands for both protocols.
SCODE CServerKeeper::aux_SetComputerViewResolution()
{
    switch (m_params.iMobileStreamMode) {
    case 0:
        return ServerManager_SendHttpCommandBlock(
            m_hDevice, "/cgi-bin/admin/setparam.cgi?video.resolution=640x480&system.viewmode=0", 0);
    case 2:
        return ServerManager_SendHttpCommandBlock(
            m_hDevice, "/cgi-bin/admin/setparam.cgi?videoin_c0_s1_resolution=640x480&system.viewmode=0", 0);
    default: return S_OK;
    }
}
