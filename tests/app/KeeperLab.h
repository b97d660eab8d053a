// What the device keeper's tests share: a scripted prompt, the simulator's
// profile text of a keeper device, the connection record of a simulated
// device, and the decoded setparam pairs the simulator received.
#ifndef TESTS_APP_KEEPERLAB_H
#define TESTS_APP_KEEPERLAB_H

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DevSimLab.h"
#include "KeeperPrompt.h"
#include "ServerKeeper.h"

namespace nxkeeper {

// Answers from lists; an empty list answers "Cancel"/"No". Records every call.
class ScriptPrompt : public IKeeperPrompt {
public:
    void BeginBusy(const wxString &) override { ++iBusy; }
    bool PulseBusy(const wxString &) override
    {
        ++iPulses;
        return iGiveUpAfterPulses < 0 || iPulses < iGiveUpAfterPulses;
    }
    void EndBusy() override {}
    bool AskPassword(const wxString &strTitle, char *psz, size_t uSize) override
    {
        vTitles.push_back(strTitle.ToStdString());
        if (vPasswords.empty())
            return false;
        std::string s = vPasswords.front();
        vPasswords.erase(vPasswords.begin());
        std::strncpy(psz, s.c_str(), uSize - 1);
        psz[uSize - 1] = '\0';
        return true;
    }
    void ShowAuthenticationError() override { ++iAuthErrors; }
    bool AskYesNo(const wxString &strText, const wxString &strCaption) override
    {
        vQuestions.push_back(strCaption.ToStdString() + ": " + strText.ToStdString());
        if (vYes.empty())
            return false;
        bool b = vYes.front();
        vYes.erase(vYes.begin());
        return b;
    }

    std::vector<std::string> vPasswords;
    std::vector<bool> vYes;
    int iGiveUpAfterPulses = -1;
    int iBusy = 0, iPulses = 0, iAuthErrors = 0;
    std::vector<std::string> vTitles, vQuestions;
};

// The keeper's settings with a lab's short device figures, for the caller to
// amend further and set.
inline TServerKeeperSettings LabFigures(uint32_t dwDeviceTimeoutMs, uint32_t dwProbeAttemptMs, uint32_t dwProbeBudgetMs,
                                        uint32_t dwProbePauseMs)
{
    TServerKeeperSettings t;
    CServerKeeper::GetSettings(&t);
    t.dwDeviceTimeoutMs = dwDeviceTimeoutMs;
    t.dwProbeAttemptMs = dwProbeAttemptMs;
    t.dwProbeBudgetMs = dwProbeBudgetMs;
    t.dwProbePauseMs = dwProbePauseMs;
    return t;
}

// The simulator keys of a current-generation keeper device: model, firmware and
// the "keeper" object (JSON text), with further "params" entries.
inline std::string DeviceJson(const std::string &strModel, const std::string &strFirmware, const std::string &strKeeper,
                              const std::string &strParams = "", const std::string &strMore = "")
{
    return ",\"model\":\"" + strModel + "\",\"firmware\":\"" + strFirmware +
           "\",\"params\":{\"capability_api_httpversion\":\"0301a\"" + strParams + "},\"keeper\":{" + strKeeper + "}" +
           strMore;
}

// The connection record of a simulated device (MAC bytes of nxdevsim::MacOf(uMac)).
struct ConnInfo {
    TServerKeeperConnInfo t;
    ConnInfo(TServerController *hC, const std::string &strIp, unsigned uMac, int iPort = 80)
    {
        std::memset(&t, 0, sizeof t);
        std::strcpy(t.szUserName, "root");
        t.dwHTTPPort = iPort;
        t.dwIPAddress = inet_addr(strIp.c_str());
        t.hServerController = hC;
        const uint8_t ab[6] = {0x00, 0x02, 0xD1, (uint8_t)(uMac >> 16), (uint8_t)(uMac >> 8), (uint8_t)uMac};
        std::memcpy(t.abyMAC, ab, 6);
        t.pbyMAC = t.abyMAC;
    }
};

// The decoded [name, value] pairs of one "setparam" event line, in order.
inline std::vector<std::pair<std::string, std::string>> Pairs(const std::string &strLine)
{
    std::string strHex = nxdevsim::DevSim::Field(strLine, "hex"), strText;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2)
        strText += (char)std::stoi(strHex.substr(i, 2), nullptr, 16);
    std::vector<std::pair<std::string, std::string>> v;
    size_t pos = 0, nl;
    while ((nl = strText.find('\n', pos)) != std::string::npos) {
        std::string strLineText = strText.substr(pos, nl - pos);
        size_t eq = strLineText.find('=');
        v.emplace_back(strLineText.substr(0, eq), eq == std::string::npos ? "" : strLineText.substr(eq + 1));
        pos = nl + 1;
    }
    return v;
}

// "name=value" texts of pairs, for readable comparisons.
inline std::vector<std::string> PairTexts(const std::vector<std::pair<std::string, std::string>> &v)
{
    std::vector<std::string> o;
    for (const auto &p : v)
        if (p.first != "system_reset")
            o.push_back(p.first + "=" + p.second);
    return o;
}

}  // namespace nxkeeper

#endif
