// What the setup dialog's tests share: keepers of simulated cameras in a
// lab, the computer's adapter record, controls driven by the events a person
// makes, the notebook's tabs and a modal run scripted from inside its loop.
// Threads: the test's (GUI) thread, inside the lab it entered.
#ifndef TESTS_APP_SETUP_SUPPORT_H
#define TESTS_APP_SETUP_SUPPORT_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataBinder.h"
#include "DevSimSuite.h"
#include "KeeperJobsLab.h"
#include "LabTest.h"
#include "NX2DlgMain.h"
#include "NX2DlgSetup.h"
#include "NX2Prompt.h"
#include "PPPoETester.h"
#include "ServerKeeper.h"
#include "TestSupport.h"
#include "main_support.h"
#include "servermanager/SchedulerAgent.h"

namespace nxsetup {

// The computer's LAN in the lab: the adapter the setup takes its figures
// from. The simulated cameras sit on a second subnet of the same wire, as a
// camera with its factory address does.
const char *const kPcIP = "198.51.100.10";
const char *const kRouter = "198.51.100.1";
const char *const kDns1 = "198.51.100.2";
const char *const kCamNet = "192.0.2.";

inline TNWKeeperAdapterInfo Adapter(const char *pszIP = kPcIP, const char *pszMask = "255.255.255.0",
                                    const char *pszRouter = kRouter, const char *pszDns1 = kDns1,
                                    const char *pszDns2 = "0.0.0.0")
{
    TNWKeeperAdapterInfo t;
    std::memset(&t, 0, sizeof t);
    t.dwIPAddr = inet_addr(pszIP);
    t.dwNetmask = inet_addr(pszMask);
    t.dwRouter = inet_addr(pszRouter);
    t.dwDNS1 = inet_addr(pszDns1);
    t.dwDNS2 = inet_addr(pszDns2);
    return t;
}

// A camera's profile keys: the keeper's loadable current model, with its
// features switched by the caller.
struct Features {
    bool bPPPoE = true;
    bool bDDNS = false;
    bool bUPnP = false;
    bool bWireless = false;
    std::string strMore;    // further profile keys after the params
    std::string strParams;  // further params (",\"name\":\"value\"...")
};

inline std::string CamJson(const std::string &strIP, const Features &f)
{
    std::string strParams;
    if (f.bDDNS)
        strParams += ",\"ddns_enable\":\"0\"";
    if (f.bUPnP)
        strParams += ",\"upnpportforwarding_enable\":\"0\"";
    if (f.bWireless)
        strParams += nxkeeper::WirelessParams();
    strParams += f.strParams;
    std::string s = nxkeeper::JobDeviceJson(strIP, strParams, f.strMore);
    if (!f.bPPPoE) {
        const std::string strType = "\"network_type\":\"lan\",";
        size_t pos = s.find(strType);
        if (pos != std::string::npos)
            s.erase(pos, strType.size());
    }
    return s;
}

struct Cam {
    unsigned uMac;
    std::string strIP;
    Features f;
};

// One lab per test suite: the computer on both subnets, every camera an
// address of one devices host, one simulator.
class CamLab {
public:
    CamLab(const std::string &strDir, const std::vector<Cam> &vCams) : m_vCams(vCams)
    {
        m_pLab = std::make_unique<nxdevsim::DevSimLab>(std::string(kPcIP) + "/24", vCams.at(0).strIP + "/24");
        m_pLab->Lab().AddAddress(m_pLab->Pc(), "eth0", std::string(kCamNet) + "10/24");
        std::vector<std::string> vAlias;
        std::string strProfiles = "[\n";
        for (size_t i = 0; i < vCams.size(); ++i) {
            if (i > 0)
                vAlias.push_back(vCams[i].strIP + "/24");
            strProfiles += (i ? ",\n" : "") + std::string("{\"mac\":\"") + nxdevsim::MacOf(vCams[i].uMac) +
                           "\",\"ip\":\"" + vCams[i].strIP + "\"" + CamJson(vCams[i].strIP, vCams[i].f) + "}";
        }
        strProfiles += "\n]\n";
        if (!vAlias.empty())
            m_pLab->Lab().AddAddresses(m_pLab->Devices(), "eth0", vAlias);
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        m_pLab->Start(strDir, strProfiles, tOpt);
    }
    nxdevsim::DevSimLab &Lab() { return *m_pLab; }
    const Cam &Of(unsigned uMac) const
    {
        for (const Cam &c : m_vCams)
            if (c.uMac == uMac)
                return c;
        throw std::runtime_error("no such camera");
    }

private:
    std::vector<Cam> m_vCams;
    std::unique_ptr<nxdevsim::DevSimLab> m_pLab;
};

// A fixture's per-test state inside the lab: the controller, the keeper's
// prompt, the application's adapter record and the scripted questions.
class InCamLab {
public:
    InCamLab(CamLab &lab) : m_lab(lab), m_in(lab.Lab().Lab(), lab.Lab().Pc())
    {
        nxkeeper::ShortFigures();
        CServerKeeper::SetDefaultPrompt(&m_keeperPrompt);
        const TServerControllerVersion tVer = {2, 0, 0, 2};
        SchedulerAgent_InitialWithController(&m_ptC, 8, 0, &tVer);
        CNX2App &app = nxtest::App();
        m_tOldAdapter = app.m_adapterInfo;
        app.m_adapterInfo = Adapter();
        m_bOldRouter = app.m_bUPnPRouterFound;
    }
    ~InCamLab()
    {
        CNX2App &app = nxtest::App();
        app.m_adapterInfo = m_tOldAdapter;
        app.m_bUPnPRouterFound = m_bOldRouter;
        m_vKeepers.clear();
        if (m_ptC != nullptr)
            SchedulerAgent_ReleaseWithController(&m_ptC);
        CServerKeeper::SetDefaultPrompt(nullptr);
        CServerKeeper::SetSettings(nullptr);
        ServerKeeper_SetJobSettings(nullptr);
    }
    CServerKeeper *Open(unsigned uMac)
    {
        CServerKeeper *p = nxkeeper::OpenKeeper(m_ptC, m_lab.Of(uMac).strIP, uMac);
        if (p != nullptr)
            m_vKeepers.emplace_back(p);
        return p;
    }
    TServerController *Controller() const { return m_ptC; }

    CamLab &m_lab;
    nxtest::InLab m_in;
    nxkeeper::CJobPrompt m_keeperPrompt;
    nxtest::ScriptPrompt m_prompt;
    TServerController *m_ptC = nullptr;
    std::vector<std::unique_ptr<CServerKeeper>> m_vKeepers;
    TNWKeeperAdapterInfo m_tOldAdapter;
    uint8_t m_bOldRouter = 0;
};

// The tester's result boxes join the setup's questions.
inline void ForwardTesterBox(const wxString &strText, const wxString &strCaption, long lStyle)
{
    NX2_Prompt(strText, strCaption, lStyle);
}

// A suite of setup dialogs around one CamLab: the suite builds the lab once
// (SetUpTestSuite, after MakeSuiteDir); each test runs inside it with a
// network keeper of its own as the application's, the setup's hooks in and
// the PPPoE tester's boxes among the questions. Suite is the deriving
// fixture, so that each suite has a lab of its own.
template <class Suite> class CamLabSuite : public nxdevsim::LabSuite<Suite, CamLab> {
protected:
    using nxdevsim::LabSuite<Suite, CamLab>::s_pLab;
    using nxdevsim::LabSuite<Suite, CamLab>::s_strDir;

    // A deriving SetUp calls this first and returns unless m_pIn is set.
    void SetUp() override
    {
        NX_REQUIRE_LAB();
        ASSERT_TRUE(s_pLab && s_pLab->Lab().Sim().Ready()) << "simulator did not start: " << s_strDir;
        m_pIn = std::make_unique<InCamLab>(*s_pLab);
        m_pNetwork = std::make_unique<CNetworkKeeper>(false);
        nxtest::App().m_pNetworkKeeper = m_pNetwork.get();
        NX2_InstallSetupHooks();
        CPPPoETester::SetBox(ForwardTesterBox);
        CPPPoETester::SetWaitStepMs(50);
    }
    void TearDown() override
    {
        CPPPoETester::SetBox(nullptr);
        CPPPoETester::SetWaitStepMs(0);
        nxtest::App().m_pNetworkKeeper = nullptr;
        m_pNetwork.reset();
        m_pIn.reset();
    }
    // The dialog the main window's Setup command builds.
    CNX2DlgSetup *Open(unsigned uMac, int bSmart, int iType)
    {
        CServerKeeper *pKeeper = m_pIn->Open(uMac);
        EXPECT_NE(pKeeper, nullptr) << (m_pIn->m_keeperPrompt.vMessages.empty()
                                            ? std::string("no message")
                                            : m_pIn->m_keeperPrompt.vMessages.back());
        if (pKeeper == nullptr)
            return nullptr;
        wxDialog *pDlg = NX2_MainCommandHooks().CreateSetupDialog(&nxtest::App(), nullptr, pKeeper, bSmart, iType);
        return dynamic_cast<CNX2DlgSetup *>(pDlg);
    }

    std::unique_ptr<InCamLab> m_pIn;
    std::unique_ptr<CNetworkKeeper> m_pNetwork;
};

inline wxWindow *Find(wxWindow *pDlg, const char *pszName)
{
    wxWindow *p = DataBinder_FindByName(pDlg, pszName);
    EXPECT_NE(p, nullptr) << pszName;
    return p;
}

// A button press as the button itself reports it.
inline void Click(wxWindow *pDlg, const char *pszName)
{
    wxWindow *p = Find(pDlg, pszName);
    if (p == nullptr)
        return;
    wxCommandEvent e(wxEVT_BUTTON, p->GetId());
    e.SetEventObject(p);
    p->GetEventHandler()->ProcessEvent(e);
}

inline void Tick(wxWindow *pDlg, const char *pszName, bool bOn)
{
    wxCheckBox *p = dynamic_cast<wxCheckBox *>(Find(pDlg, pszName));
    if (p == nullptr)
        return;
    p->SetValue(bOn);
    wxCommandEvent e(wxEVT_CHECKBOX, p->GetId());
    e.SetEventObject(p);
    e.SetInt(bOn ? 1 : 0);
    p->GetEventHandler()->ProcessEvent(e);
}

inline void Type(wxWindow *pDlg, const char *pszName, const std::string &strText)
{
    wxTextCtrl *p = dynamic_cast<wxTextCtrl *>(Find(pDlg, pszName));
    if (p != nullptr)
        p->SetValue(wxString::FromUTF8(strText.c_str()));
}

inline std::vector<std::string> Tabs(CNX2DlgSetup &dlg)
{
    std::vector<std::string> v;
    for (size_t i = 0; i < dlg.m_pnbSetup->GetPageCount(); ++i)
        v.push_back(dlg.m_pnbSetup->GetPageText(i).ToStdString());
    return v;
}

inline std::string Selected(CNX2DlgSetup &dlg)
{
    wxWindow *p = dlg.m_pnbSetup->GetCurrentPage();
    return p != nullptr ? p->GetName().ToStdString() : "";
}

// Runs the dialog modally; fnScript runs inside its loop once it is up.
inline int RunModal(wxDialog &dlg, std::function<void()> fnScript)
{
    dlg.CallAfter([fnScript] { fnScript(); });
    return dlg.ShowModal();
}

inline bool HasText(const std::vector<std::string> &v, const std::string &strPart)
{
    for (const std::string &s : v)
        if (s.find(strPart) != std::string::npos)
            return true;
    return false;
}

}  // namespace nxsetup

#endif
