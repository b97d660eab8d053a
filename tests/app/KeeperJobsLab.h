// The device keeper's long jobs against simulated cameras: profiles the
// keeper can load, a prompt that records notices, shortened figures, and
// keepers made through the real connection and load.
// Threads: build and use on the test's thread (the lab's entered thread).
#ifndef TESTS_APP_KEEPERJOBSLAB_H
#define TESTS_APP_KEEPERJOBSLAB_H

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KeeperLab.h"
#include "KeeperPrompt.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"

namespace nxkeeper {

// The keeper tests' prompt, which also records a job's notices.
class CJobPrompt : public ScriptPrompt {
public:
    void ShowMessage(const wxString &strText, const wxString &strCaption) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        vMessages.push_back(strCaption.ToStdString() + ": " + strText.ToStdString());
    }
    std::mutex m_mtx;
    std::vector<std::string> vMessages;
};

// The parameters a current-generation camera needs for the keeper's load.
inline std::string LoadableParams(const std::string &strIp, const std::string &strMore = "")
{
    return "\"capability_api_httpversion\":\"0301a\",\"system_updateinterval\":\"0\",\"network_type\":\"lan\","
           "\"network_pppoe_user\":\"cached\",\"network_pppoe_pass\":\"cached-pw\",\"network_ipaddress\":\"" +
           strIp +
           "\",\"network_subnet\":\"255.255.255.0\",\"network_router\":\"192.0.2.1\","
           "\"network_dns1\":\"192.0.2.1\",\"network_dns2\":\"0.0.0.0\",\"network_resetip\":\"0\","
           "\"capability_naudioin\":\"1\",\"network_rtsp_port\":\"554\",\"network_rtp_videoport\":\"5556\","
           "\"network_rtp_audioport\":\"5558\",\"network_rtsp_s0_accessname\":\"live.sdp\","
           "\"capability_network_wireless\":\"0\"" +
           strMore;
}

// The parameters of a camera with wireless, its settings plain and open.
inline std::string WirelessParams()
{
    return ",\"capability_network_wireless\":\"1\",\"wireless_ssid\":\"home\",\"wireless_wlmode\":\"Infra\","
           "\"wireless_channel\":\"6\",\"wireless_keylength\":\"64\",\"wireless_algorithm\":\"TKIP\","
           "\"capability_wireless_encrypt_wpa2\":\"1\",\"wireless_keyformat\":\"HEX\","
           "\"wireless_authmode\":\"OPEN\",\"wireless_encrypt\":\"0\",\"wireless_keyselect\":\"1\","
           "\"wireless_key1\":\"\",\"wireless_key2\":\"\",\"wireless_key3\":\"\",\"wireless_key4\":\"\","
           "\"wireless_presharedkey\":\"\"";
}

// A device's own profile keys: a mobile-capable current model with its params.
inline std::string JobDeviceJson(const std::string &strIp, const std::string &strParams = "",
                                 const std::string &strKeys = "")
{
    return ",\"model\":\"IP7133\",\"firmware\":\"IP7133-VVTK-0100a\",\"params\":{" + LoadableParams(strIp, strParams) +
           "}" + strKeys;
}

inline void ShortFigures()
{
    TServerKeeperSettings t = LabFigures(3000, 1000, 3000, 100);
    t.dwAddressPingMs = 300;
    t.dwRefetchPauseMs = 50;
    CServerKeeper::SetSettings(&t);
    TServerKeeperJobSettings j;
    j.dwPingSilenceMs = 6000;
    j.dwAdHocPauseMs = 300;
    j.dwDiscoveryPasses = 50;
    j.dwPassMs = 200;
    j.dwSearchEvery = 5;
    j.dwDiscoverySearchWindowMs = 600;
    j.dwDiscoveryReleaseWaitMs = 1000;
    j.dwLongRereads = 4;
    j.dwShortRereads = 3;
    j.dwRereadPauseMs = 20;
    j.dwStatusBudgetMs = 5000;
    j.dwPPPoEResultReads = 4;
    j.dwPPPoEPauseMs = 20;
    j.dwWirelessPauseMs = 50;
    j.dwWirelessReads = 30;
    j.dwWirelessReadMs = 1000;
    j.dwWirelessBudgetMs = 10000;
    j.dwWirelessPropertyMs = 1000;
    ServerKeeper_SetJobSettings(&j);
}

// A keeper made the application's way: connection record, connect, load.
inline CServerKeeper *OpenKeeper(TServerController *hController, const std::string &strIp, unsigned uMac,
                                 int iHttpPort = 80)
{
    ConnInfo tInfo(hController, strIp, uMac, iHttpPort);
    return CServerKeeper::CreateAndConnect(tInfo.t);
}

}  // namespace nxkeeper

#endif
