// The device keeper against simulated cameras in the lab: profiles the
// keeper can load, a scripted prompt, shortened figures, and keepers made
// through the real connection and load.
// Threads: build and use on the test's thread (the lab's entered thread).
#ifndef TESTS_APP_KEEPERLAB_H
#define TESTS_APP_KEEPERLAB_H

#include <arpa/inet.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "KeeperPrompt.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"

namespace nxkeeper {

// What a keeper asked of the person: passwords are taken from a queue,
// questions answered No, notices recorded.
class CScriptPrompt : public IKeeperPrompt {
public:
    void BeginBusy(const wxString &) override {}
    bool PulseBusy(const wxString &) override { return true; }
    void EndBusy() override {}
    bool AskPassword(const wxString &, char *pszPassword, size_t uSize) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_iPasswordAsks;
        if (m_dqPasswords.empty())
            return false;
        std::snprintf(pszPassword, uSize, "%s", m_dqPasswords.front().c_str());
        m_dqPasswords.pop_front();
        return true;
    }
    void ShowAuthenticationError() override {}
    bool AskYesNo(const wxString &strText, const wxString &) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_vQuestions.push_back(strText.ToStdString());
        return false;
    }
    void ShowMessage(const wxString &strText, const wxString &strCaption) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_vMessages.push_back(strCaption.ToStdString() + ": " + strText.ToStdString());
    }
    std::mutex m_mtx;
    std::deque<std::string> m_dqPasswords;
    int m_iPasswordAsks = 0;
    std::vector<std::string> m_vQuestions;
    std::vector<std::string> m_vMessages;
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
inline std::string DeviceJson(const std::string &strIp, const std::string &strParams = "",
                              const std::string &strKeys = "")
{
    return ",\"model\":\"IP7133\",\"firmware\":\"IP7133-VVTK-0100a\",\"params\":{" + LoadableParams(strIp, strParams) +
           "}" + strKeys;
}

inline void ShortFigures()
{
    TServerKeeperSettings t;
    CServerKeeper::GetSettings(&t);
    t.dwDeviceTimeoutMs = 3000;
    t.dwProbeAttemptMs = 1000;
    t.dwProbeBudgetMs = 3000;
    t.dwProbePauseMs = 100;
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

inline void MacBytes(unsigned uMac, uint8_t aby[6])
{
    const uint8_t abyHead[3] = {0x00, 0x02, 0xd1};
    std::memcpy(aby, abyHead, 3);
    aby[3] = (uint8_t)(uMac >> 16);
    aby[4] = (uint8_t)(uMac >> 8);
    aby[5] = (uint8_t)uMac;
}

// A keeper made the application's way: connection record, connect, load.
inline CServerKeeper *OpenKeeper(TServerController *hController, const std::string &strIp, unsigned uMac,
                                 int iHttpPort = 80)
{
    TServerKeeperConnInfo t;
    std::memset(&t, 0, sizeof t);
    std::strcpy(t.szUserName, "root");
    t.dwHTTPPort = iHttpPort;
    t.dwIPAddress = inet_addr(strIp.c_str());
    t.hServerController = hController;
    MacBytes(uMac, t.abyMAC);
    t.pbyMAC = t.abyMAC;
    return CServerKeeper::CreateAndConnect(t);
}

}  // namespace nxkeeper

#endif
