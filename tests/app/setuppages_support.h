// What the tests of the PPPoE, ports, DDNS and wireless pages share: one lab
// of simulated cameras for the whole suite, the setup dialog the main
// window's command builds, the dialogs a page opens caught as they start,
// photographed and answered, and the parameters a camera received.
// Threads: the test's (GUI) thread, inside the lab it entered.
#ifndef TESTS_APP_SETUPPAGES_SUPPORT_H
#define TESTS_APP_SETUPPAGES_SUPPORT_H

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/numdlg.h>
#include <wx/progdlg.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textdlg.h>

#include <unistd.h>

#include <deque>
#include <fstream>
#include <functional>

#include "NX2App.h"
#include "NX2DlgMain.h"
#include "NX2Prompt.h"
#include "PPPoETester.h"
#include "setup_support.h"

namespace nxpages {

using namespace nxsetup;

const unsigned kPPPoEGood = 0x331, kPPPoEBad = 0x332, kPorts = 0x333, kPortsAlt = 0x334, kDDNS = 0x335,
               kDDNSLimited = 0x336, kWireless = 0x337, kWirelessNoWPA2 = 0x338;

// The DDNS settings of a current camera (its firmware's family keeps them
// under the provider's names), registered with the maker's service.
inline std::string DDNSParams(bool bOn)
{
    std::string s =
        std::string(",\"ddns_enable\":\"") + (bOn ? "1" : "0") +
        "\",\"ddns_provider\":\"Kestro8\",\"ddns_CustomKestro8_servername\":\"\","
        "\"ddns_Kestro8_hostname\":\"cam.kestro8.net\",\"ddns_Kestro8_usernameemail\":\"owner@mail.example\","
        "\"ddns_Kestro8_passwordkey\":\"key123\"";
    for (const char *psz : {"hostname", "usernameemail", "passwordkey"})
        s += std::string(",\"ddns_CustomKestro8_") + psz + "\":\"\"";
    return s;
}

// An older family's DDNS settings (firmware whose third character is 2 or 3).
inline std::string GeneralDDNSParams()
{
    return ",\"ddns_enable\":\"0\",\"ddns_provider\":\"5\",\"ddns_1_customenable\":\"0\",\"ddns_1_servername\":\"\","
           "\"ddns_1_hostname\":\"cam.kestro8.net\",\"ddns_1_usernameemail\":\"owner@mail.example\","
           "\"ddns_1_passwordkey\":\"key123\"";
}

const char *const kRestarts = ",\"restart_s\":1.0,\"restart_delay_ms\":200";

// Access points in the survey's columns: every security and cipher digit.
inline std::string SurveyJson()
{
    return ",\"site_survey\":["
           "{\"ssid\":\"open-ap\",\"security\":\"0\",\"cipher\":\"0\",\"channel\":1,\"signal\":90},"
           "{\"ssid\":\"wpa1-tkip\",\"security\":\"1\",\"cipher\":\"1\",\"channel\":6,\"signal\":80},"
           "{\"ssid\":\"wpa2-aes\",\"security\":\"2\",\"cipher\":\"2\",\"channel\":11,\"signal\":70},"
           "{\"ssid\":\"wpa2-auto\",\"security\":\"3\",\"cipher\":\"3\",\"channel\":3,\"signal\":60},"
           "{\"ssid\":\"wep-net\",\"security\":\"4\",\"cipher\":\"0\",\"channel\":4,\"signal\":55},"
           "{\"ssid\":\"odd-sec\",\"security\":\"5\",\"cipher\":\"9\",\"channel\":5,\"signal\":50},"
           "{\"ssid\":\"\",\"security\":\"3\",\"cipher\":\"2\",\"channel\":9,\"signal\":40},"
           "{\"ssid\":\"adhoc-cam\",\"mode\":\"1\",\"security\":\"0\",\"cipher\":\"0\",\"channel\":2,\"signal\":35},"
           "{\"ssid\":\"bad<name\",\"security\":\"0\",\"cipher\":\"0\",\"channel\":7,\"signal\":30}"
           "]";
}

inline std::vector<Cam> PageCams()
{
    Features good, bad, ports, alt, ddns, limited, wireless, nowpa2;
    good.strMore = ",\"pppoe_test\":{\"result\":\"00 Succeeded\",\"pending\":1}";
    bad.strMore = ",\"pppoe_test\":{\"result\":\"02 Authentication Fail\"}";
    ports.bDDNS = ports.bUPnP = true;
    ports.strMore = kRestarts;
    alt.bDDNS = alt.bUPnP = true;
    alt.strParams = ",\"network_http_alternateport\":\"8080\"";
    ddns.bUPnP = true;
    ddns.strParams = DDNSParams(true);
    ddns.strMore = kRestarts;
    limited.strParams = GeneralDDNSParams();
    limited.strMore = ",\"model\":\"IP3133\",\"firmware\":\"IP3133-VVTK-0100a\"";
    wireless.bWireless = true;
    wireless.strMore = SurveyJson() + ",\"wlconn_results\":[\"'02\",\"'00\"]" + kRestarts;
    nowpa2.bWireless = true;
    nowpa2.strParams = ",\"capability_wireless_encrypt_wpa2\":\"0\"";
    nowpa2.strMore = SurveyJson() + ",\"wlconn_results\":[\"'01 Fail\"]";
    return {{kPPPoEGood, "192.0.2.61", good},    {kPPPoEBad, "192.0.2.62", bad},
            {kPorts, "192.0.2.63", ports},       {kPortsAlt, "192.0.2.64", alt},
            {kDDNS, "192.0.2.65", ddns},         {kDDNSLimited, "192.0.2.66", limited},
            {kWireless, "192.0.2.67", wireless}, {kWirelessNoWPA2, "192.0.2.68", nowpa2}};
}

class SetupPagesLab : public CamLabSuite<SetupPagesLab> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("setup-pages-lab"))
            return;
        // The field log on for every name, in a folder of this run: the
        // secrets test reads it.
        if (::getcwd(s_szOldCwd, sizeof s_szOldCwd) == nullptr)
            s_szOldCwd[0] = '\0';
        if (::chdir(s_strDir.c_str()) == 0)
            std::ofstream(s_strDir + "/simple_debug.conf") << "*\n";
        s_pLab = std::make_unique<CamLab>(s_strDir, PageCams());
    }
    static void TearDownTestSuite()
    {
        s_pLab.reset();
        if (s_szOldCwd[0] != '\0' && ::chdir(s_szOldCwd) != 0)
            s_szOldCwd[0] = '\0';
    }
    void SetUp() override
    {
        CamLabSuite::SetUp();
        if (m_pIn)
            nxtest::App().m_bUPnPRouterFound = 0;
    }
    nxtest::ScriptPrompt &Prompt() { return m_pIn->m_prompt; }
    // The questions and boxes so far, and forget them.
    std::vector<std::string> TakeTexts()
    {
        std::vector<std::string> v = m_pIn->m_prompt.Texts();
        m_pIn->m_prompt.m_vAsked.clear();
        return v;
    }
    std::vector<std::string> Events(const std::string &strEv, unsigned uMac) const
    {
        return s_pLab->Lab().Sim().Events(strEv, "\"" + nxdevsim::LogMacOf(uMac) + "\"");
    }

    static inline char s_szOldCwd[4096] = {0};
};

// A radio button switched on the way a click does it.
inline void Choose(wxWindow *pDlg, const char *pszName)
{
    wxRadioButton *p = dynamic_cast<wxRadioButton *>(Find(pDlg, pszName));
    if (p == nullptr)
        return;
    p->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, p->GetId());
    e.SetEventObject(p);
    e.SetInt(1);
    p->GetEventHandler()->ProcessEvent(e);
}

// A choice item picked the way the person picks it.
inline void Pick(wxWindow *pDlg, const char *pszName, const wxString &strItem)
{
    wxChoice *p = dynamic_cast<wxChoice *>(Find(pDlg, pszName));
    if (p == nullptr)
        return;
    EXPECT_TRUE(p->SetStringSelection(strItem)) << pszName << ": " << strItem;
    wxCommandEvent e(wxEVT_CHOICE, p->GetId());
    e.SetEventObject(p);
    e.SetInt(p->GetSelection());
    p->GetEventHandler()->ProcessEvent(e);
}

inline std::string Text(wxWindow *pDlg, const char *pszName)
{
    wxTextCtrl *p = dynamic_cast<wxTextCtrl *>(Find(pDlg, pszName));
    return p != nullptr ? p->GetValue().ToStdString() : std::string();
}

// How a caught dialog is answered: fnAct runs once the dialog is up (its
// controls filled, a button pressed); every dialog is photographed first.
struct DialogAnswer {
    std::string strShot;
    std::function<void(wxDialog *)> fnAct;
};

// Catches each modal dialog (key dialogs, the hidden network's entry, the
// channel entry, progress dialogs are not modal here) as it starts.
class DialogDriver : public wxModalDialogHook {
public:
    explicit DialogDriver(std::deque<DialogAnswer> dq) : m_dq(std::move(dq)) { Register(); }
    ~DialogDriver() override { Unregister(); }
    int Enter(wxDialog *pDlg) override
    {
        if (dynamic_cast<wxProgressDialog *>(pDlg) != nullptr)
            return wxID_NONE;
        vTitles.push_back(pDlg->GetTitle().ToStdString());
        if (m_dq.empty()) {
            ADD_FAILURE() << "an unexpected dialog: " << pDlg->GetTitle().ToStdString();
            pDlg->CallAfter([pDlg] { pDlg->EndModal(wxID_CANCEL); });
            return wxID_NONE;
        }
        DialogAnswer a = m_dq.front();
        m_dq.pop_front();
        pDlg->CallAfter([pDlg, a] {
            if (!a.strShot.empty()) {
                EXPECT_TRUE(nxtest::SaveWindowPng(pDlg, a.strShot));
            }
            a.fnAct(pDlg);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
    size_t Left() const { return m_dq.size(); }
    std::vector<std::string> vTitles;

private:
    std::deque<DialogAnswer> m_dq;
};

// A button of a caught dialog pressed.
inline std::function<void(wxDialog *)> Press(const char *pszButton, const std::string &strText = "",
                                             const char *pszField = nullptr)
{
    return [=](wxDialog *pDlg) {
        if (pszField != nullptr)
            Type(pDlg, pszField, strText);
        Click(pDlg, pszButton);
    };
}

// The toolkit's own entry dialogs: the value typed and OK (or Cancel).
inline std::function<void(wxDialog *)> EnterText(const std::string &strText, bool bOK = true)
{
    return [=](wxDialog *pDlg) {
        if (auto *p = dynamic_cast<wxTextEntryDialog *>(pDlg))
            p->SetValue(wxString::FromUTF8(strText.c_str()));
        wxCommandEvent e(wxEVT_BUTTON, bOK ? wxID_OK : wxID_CANCEL);
        e.SetEventObject(pDlg);
        pDlg->GetEventHandler()->ProcessEvent(e);
    };
}

inline std::function<void(wxDialog *)> EnterNumber(int iValue, bool bOK = true)
{
    return [=](wxDialog *pDlg) {
        for (wxWindow *p : pDlg->GetChildren())
            if (auto *pSpin = dynamic_cast<wxSpinCtrl *>(p))
                pSpin->SetValue(iValue);
        wxCommandEvent e(wxEVT_BUTTON, bOK ? wxID_OK : wxID_CANCEL);
        e.SetEventObject(pDlg);
        pDlg->GetEventHandler()->ProcessEvent(e);
    };
}

// The [name, value] texts of every setparam a camera received, in order.
inline std::vector<std::string> SetParams(const std::vector<std::string> &vLines)
{
    std::vector<std::string> v;
    for (const std::string &s : vLines)
        for (const std::string &p : nxkeeper::PairTexts(nxkeeper::Pairs(s)))
            v.push_back(p);
    return v;
}

// While it lives, Apply's access-information dialog is not opened.
struct TTestAccessHook {
    TTestAccessHook() : m_fnOld(NX2_MainCommandHooks().CreateAccessInfoDialog)
    {
        NX2_MainCommandHooks().CreateAccessInfoDialog = [](CNX2App *, wxWindow *, CServerKeeper *) -> wxDialog * {
            return nullptr;
        };
    }
    ~TTestAccessHook() { NX2_MainCommandHooks().CreateAccessInfoDialog = m_fnOld; }
    decltype(TNX2MainCommandHooks::CreateAccessInfoDialog) m_fnOld;
};

inline bool Has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace nxpages

#endif
