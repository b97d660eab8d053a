// Firmware upgrade of the keeper's device through the SDK's upgrade layer:
// one handle per run, released on every path once it exists.
#include "ServerKeeperUpgrade.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "NetworkKeeper.h"
#include "CNetworkKeeper.h"
#include "ServerKeeper.h"
#include "SimpleDebug.h"

namespace {

// Guards g_tSettings, which the getter and setter copy whole, so a reader never sees half of a new
// record.
std::mutex g_mtxSettings;

// Zeroed timing fields and a zero reboot wait leave those figures to the upgrade layer; only the
// idle time-out gets a value here.
TServerKeeperUpgradeSettings Defaults()
{
    TServerKeeperUpgradeSettings t;
    std::memset(&t, 0, sizeof t);
    t.dwIdleTimeoutMs = 120000;
    return t;
}

TServerKeeperUpgradeSettings g_tSettings = Defaults();

}  // namespace

void ServerKeeper_GetUpgradeSettings(TServerKeeperUpgradeSettings *ptOut)
{
    if (ptOut != nullptr) {
        std::lock_guard<std::mutex> g(g_mtxSettings);
        *ptOut = g_tSettings;
    }
}

void ServerKeeper_SetUpgradeSettings(const TServerKeeperUpgradeSettings *ptIn)
{
    std::lock_guard<std::mutex> g(g_mtxSettings);
    // The record behind ptIn is copied, so the caller may drop it after the call.
    g_tSettings = ptIn != nullptr ? *ptIn : Defaults();
}

SCODE CServerKeeper::UpgradeFirmware(const char *pszFirmwarePath)
{
    // A path the request cannot hold would reach the device cut short.
    if (pszFirmwarePath == nullptr || std::strlen(pszFirmwarePath) > SERVERKEEPER_MAX_FIRMWARE_PATH) {
        return ERR_INVALID_ARG;
    }
    TServerKeeperUpgradeSettings tSet;
    // The run works on its own copy: a later change of the settings affects the next upgrade, not
    // this one, and the lock is not held during the transfer.
    ServerKeeper_GetUpgradeSettings(&tSet);

    TUpgradeOption tOpt;
    std::memset(&tOpt, 0, sizeof tOpt);
    // The version and the other fields are set after the memset, which would otherwise wipe them.
    tOpt.dwVersion = UPGRADE_OPTION_VERSION;
    tOpt.pvBuffer = nullptr;
    tOpt.dwAlignShift = 0;
    tOpt.dwTimeoutMs = tSet.dwIdleTimeoutMs;
    tOpt.pfNotify = OnUpgradeProgress;
    tOpt.pvContext = this;
    tOpt.hScheAgent = m_hSchedulerAgent;
    HUpgrade hUpgrade = nullptr;
    SCODE sc = Upgrade_Initial(&hUpgrade, &tOpt);
    if (sc != S_OK) {
        return sc;
    }
    Upgrade_SetTiming(hUpgrade, &tSet.tTiming);
    // Zero sends no option at all, so the layer's own reboot wait stays in force.
    if (tSet.dwRebootWaitS != 0) {
        Upgrade_SetOption(hUpgrade, 1, tSet.dwRebootWaitS);
    }

    TUpgradeDevice tDevice;
    std::memset(&tDevice, 0, sizeof tDevice);
    std::snprintf(tDevice.szHost, sizeof tDevice.szHost, "%s", m_params.szIPAddress);
    std::snprintf(tDevice.szUser, sizeof tDevice.szUser, "%s", m_params.szUserName);
    std::snprintf(tDevice.szPassword, sizeof tDevice.szPassword, "%s", m_params.szPassword);
    tDevice.dwHttpPort = (uint32_t)m_params.dwHTTPPort;
    sc = Upgrade_GetDeviceInfo(hUpgrade, &tDevice);
    // The password is cleared before the result is tested, so the failure return below leaves no
    // copy in this record either.
    std::memset(tDevice.szPassword, 0, sizeof tDevice.szPassword);
    if (sc != S_OK) {
        Upgrade_Release(&hUpgrade);
        return sc;
    }

    TUpgradeFirmware tFirmware;
    std::memset(&tFirmware, 0, sizeof tFirmware);
    // The terminator is not copied; it comes from the memset above, and the length check at the
    // top leaves room for it.
    std::memcpy(tFirmware.szFirmwarePath, pszFirmwarePath, std::strlen(pszFirmwarePath));
    char szMac[18] = {0};
    CNetworkKeeper::MacToString(m_params.abyMAC, false, szMac);
    std::snprintf(tFirmware.szMAC, sizeof tFirmware.szMAC, "%s", szMac);
    NX_LOG("==start upgrade==\n");
    sc = Upgrade_Start(hUpgrade, &tFirmware);
    NX_LOG("scRet = [%d]\n", (int)sc);
    // The handle is released after the start whatever its result, and sc keeps that result for the
    // caller.
    Upgrade_Release(&hUpgrade);
    return sc;
}

// Only the upload code prints a line; every code returns 0, and the context pointer given in
// UpgradeFirmware is not used here.
int CServerKeeper::OnUpgradeProgress(TUpgradeContext *, void *, uint32_t dwCode, uint32_t, uint32_t)
{
    if (dwCode == UPG_UPLOAD_FILE) {
        std::printf("UPG_UPLOAD_FILE\n");
    }
    return 0;
}
