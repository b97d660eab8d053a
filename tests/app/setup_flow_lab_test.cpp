// The setup dialog against simulated cameras: the page flow as a table over
// setup modes, network types and device features, Back and Next, the tab
// veto, the pages' validators, and Apply from the button to the device back
// at its new address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/radiobut.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <map>
#include <set>

#include "NX2App.h"
#include "DeviceListHelper.h"
#include "NX2DlgMain.h"
#include "NX2Prompt.h"
#include "PPPoETester.h"
#include "setup_support.h"

using namespace nxsetup;

namespace {

// One camera for each kind of device. kMoving and kNever are each used by a single test, the two
// that really apply settings; the other tests need their cameras to stay at the addresses listed
// in Cams().
const unsigned kPlain = 0x311, kNoPPPoE = 0x312, kDDNS = 0x313, kWireless = 0x314, kMoving = 0x315, kNever = 0x316;

std::vector<Cam> Cams()
{
    Features plain, noPPPoE, ddns, wireless, moving, never;
    noPPPoE.bPPPoE = false;
    ddns.bDDNS = ddns.bUPnP = true;
    wireless.bWireless = true;
    // A piece of JSON that continues the camera's own settings, hence the comma at the front. Both
    // restarting cameras use the same timing, and the second also gets the mode with which the
    // failure test sees Apply fail.
    moving.strMore = ",\"restart_s\":1.0,\"restart_delay_ms\":200";
    never.strMore = ",\"restart_s\":1.0,\"restart_delay_ms\":200,\"restart_mode\":\"never\"";
    return {{kPlain, "192.0.2.51", plain},       {kNoPPPoE, "192.0.2.52", noPPPoE}, {kDDNS, "192.0.2.53", ddns},
            {kWireless, "192.0.2.54", wireless}, {kMoving, "192.0.2.55", moving},   {kNever, "192.0.2.56", never}};
}

const std::string kStep1 = "Step 1>> System";

// All tests of the suite share one lab with the six cameras, while keepers, prompts and answers
// belong to the m_pIn of the single test.
class SetupFlowLab : public CamLabSuite<SetupFlowLab> {
protected:
    static void SetUpTestSuite()
    {
        // Without a suite directory no lab is made, and s_pLab stays null.
        if (!MakeSuiteDir("setup-flow-lab"))
            return;
        s_pLab = std::make_unique<CamLab>(s_strDir, Cams());
    }
    void SetUp() override
    {
        // A skip or a failure in the base class only returns from the base function, and the lines
        // below still run. That is why m_pIn is tested before the hooks are installed.
        CamLabSuite::SetUp();
        if (m_pIn)
            NX2_InstallKeeperHooks();
    }
};

bool InLanSubnet(const wxString &str)
{
    std::string s = str.ToStdString();
    return s.rfind("198.51.100.", 0) == 0 && s != kPcIP && s != kRouter && s != "198.51.100.0" && s != "198.51.100.255";
}

// One walk through the dialog: what is set before it, what the user answers, and what the tabs,
// the prompts and the keeper must show at the end. The last two fields have defaults, so most rows
// leave them out.
struct FlowRow {
    const char *pszName;
    int bSmart;
    int iType;
    unsigned uMac;
    bool bRouterFound;
    // Used up one by one, in the order of the questions; a box that is only confirmed needs its
    // wxOK here as well.
    std::deque<int> dqAnswers;
    std::vector<std::string> vTabs;       // after Step 1
    std::vector<std::string> vQuestions;  // the start of each, in order
    int bResetIP;                         // what the keeper holds afterwards
    bool bNewAddress;                     // a free address of the computer's LAN
    int bPortForwarding;                  // -1: not looked at
    int bMobile;                          // -1: not looked at
    int iKeeperType = 0;                  // the keeper's network type afterwards
    int iDialogType = 6;                  // manual setup: the network step's choice
};

const char *const kMobileQ = "Do you want to access the device by mobile phone?";

const char *const kPPPoEQ = "Do you want to setup PPPoE for the device?";
const char *const kWirelessQ = "Do you want to setup the wireless configuration?";
const char *const kUnknownPPPoE = "Unknown error.";  // a camera without the PPPoE test
const char *const kRemainPPPoE = "Do you want to remain on the PPPoE setting page?";

// Every page of the path in turn, each left with what it loaded; a camera
// without the PPPoE test fails the smart setup's test on Next.
std::vector<FlowRow> FlowRows()
{
    // The tab lists that several rows share. The number in a tab text is its place in the path, so
    // the same page can be step 2 in one list and step 3 in another.
    const std::vector<std::string> vApply = {"Step 2>> Apply"};
    const std::vector<std::string> vLan = {"Step 2>> Network Setting", "Step 3>> Apply"};
    const std::vector<std::string> vPPPoE = {"Step 2>> PPPoE Setting", "Step 3>> Apply"};
    const std::vector<std::string> vDDNS = {"Step 2>> DDNS", "Step 3>> Apply"};
    // In the first PPPoE row wxOK closes the failed test's box, wxNO leaves the PPPoE page and
    // wxYES grants mobile access, which the keeper then holds as 1. The two type 4 rows differ in
    // the camera: kDDNS gets the DDNS step and port forwarding, kPlain neither. A new row needs as
    // many answers as questions, in the same order.
    return {
        {"smart0_unconnected", 1, 0, kPlain, false, {}, vApply, {}, 0, true, -1, -1},
        {"smart1_pppoe_mobile_yes",
         1,
         1,
         kPlain,
         false,
         {wxOK, wxNO, wxYES},
         vPPPoE,
         {kUnknownPPPoE, kRemainPPPoE, kMobileQ},
         0,
         false,
         -1,
         1,
         1,
         1},
        {"smart1_pppoe_mobile_no",
         1,
         1,
         kWireless,
         false,
         {wxOK, wxNO, wxNO},
         vPPPoE,
         {kUnknownPPPoE, kRemainPPPoE, kMobileQ},
         0,
         false,
         -1,
         0,
         1,
         1},
        {"smart2_public_dhcp", 1, 2, kDDNS, true, {wxYES}, vDDNS, {kMobileQ}, 1, false, 0, 1},
        {"smart3_public_fixed",
         1,
         3,
         kPlain,
         false,
         {wxNO},
         vApply,
         {"Do you want to setup the DDNS?"},
         0,
         true,
         -1,
         -1},
        {"smart4_private_dhcp_router", 1, 4, kDDNS, true, {wxNO}, vDDNS, {kMobileQ}, 1, false, 1, 0},
        {"smart4_private_dhcp_no_upnp", 1, 4, kPlain, true, {}, vApply, {}, 1, false, 0, -1},
        {"smart5_private_fixed_no_router", 1, 5, kDDNS, false, {wxNO}, vDDNS, {kMobileQ}, 0, true, 0, 0},
        {"smart5_private_fixed_wireless", 1, 5, kWireless, false, {wxNO}, vApply, {kWirelessQ}, 0, true, 0, -1},
        {"manual_pppoe_device",
         0,
         4,
         kPlain,
         false,
         {wxYES, wxYES},
         vPPPoE,
         {kPPPoEQ, kMobileQ},
         0,
         false,
         -1,
         1,
         1,
         1},
        {"manual_no_pppoe", 0, 4, kNoPPPoE, false, {}, vLan, {}, 0, false, -1, -1},
        {"manual_ddns_upnp",
         0,
         2,
         kDDNS,
         false,
         {wxNO, wxNO},
         {"Step 2>> Network Setting", "Step 3>> Ports", "Step 4>> DDNS", "Step 5>> Apply"},
         {kPPPoEQ, kMobileQ},
         0,
         false,
         -1,
         0},
        {"manual_wireless",
         0,
         5,
         kWireless,
         false,
         {wxNO, wxYES},
         {"Step 2>> Network Setting", "Step 3>> Wireless", "Step 4>> Apply"},
         {kPPPoEQ, kWirelessQ},
         0,
         false,
         -1,
         -1},
    };
}

// The Next button of each page the walk passes.
const char *NextButtonOf(const std::string &strPanel)
{
    // Built once, on the first call. A page that joins the flow needs an entry here, or the walk
    // stops at it.
    static const std::map<std::string, const char *> s_m = {
        {"pnlNetwork_LAN", "m_btnNetwork_LANNext"},
        {"pnlNetwork_PPPoE", "m_btnNetwork_PPPoENext"},
        {"pnlNetwork_UPnP", "m_btnNetwork_UPnPNext"},
        {"pnlNetwork_DDNS", "m_btnNetwork_DDNSNext"},
        {"pnlNetwork_WirelessClassic", "m_btnNetwork_WirelessClassicNext"},
        {"pnlNetwork_Wireless", "m_btnNetwork_WirelessNext"},
        {"pnlNetwork_WirelessUnplug", "m_btnNetwork_WirelessUnplugNext"},
    };
    auto it = s_m.find(strPanel);
    // Null for an unknown page; the caller asserts on it and prints the page's name.
    return it != s_m.end() ? it->second : nullptr;
}

TEST_F(SetupFlowLab, FlowTable)
{
    for (const FlowRow &r : FlowRows()) {
        SCOPED_TRACE(r.pszName);
        // Set before the dialog is opened, so that it holds for the whole walk of this row.
        nxtest::App().m_bUPnPRouterFound = r.bRouterFound ? 1 : 0;
        // The prompt object serves all rows, so the questions and unused answers of the row before
        // have to go.
        m_pIn->m_prompt.m_vAsked.clear();
        m_pIn->m_prompt.m_dqAnswers = r.dqAnswers;
        std::unique_ptr<CNX2DlgSetup> pDlg(Open(r.uMac, r.bSmart, r.iType));
        ASSERT_NE(pDlg, nullptr);
        // Only borrowed: the keeper belongs to m_pIn and is cleared at the end of the row, after
        // the dialog.
        CServerKeeper *pKeeper = pDlg->m_pServerKeeper;
        wxString strBefore;
        // Read before any page can save, for the rows that expect the address to stay.
        pKeeper->GetIPAddress(&strBefore);
        EXPECT_EQ(Tabs(*pDlg), std::vector<std::string>{kStep1});
        EXPECT_EQ(Selected(*pDlg), "pnlSystem");
        EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), std::string("setup_") + r.pszName + "_system"));
        Click(pDlg.get(), "m_btnSystem_Next");
        // The longest path in the table has three pages between System and Apply, so the limit of
        // six only keeps a faulty walk from running on for ever.
        for (int i = 0; i < 6 && Selected(*pDlg) != "pnlApply"; ++i) {
            // A copy, because the click changes the selection and the name is compared afterwards.
            const std::string strPage = Selected(*pDlg);
            const char *pszNext = NextButtonOf(strPage);
            ASSERT_NE(pszNext, nullptr) << strPage;
            EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), std::string("setup_") + r.pszName + "_" + strPage));
            Click(pDlg.get(), pszNext);
            // A page whose checks fail keeps the selection; stopping here names the row and not
            // just a wrong last page.
            ASSERT_NE(Selected(*pDlg), strPage) << "Next stayed";
        }
        EXPECT_EQ(Selected(*pDlg), "pnlApply");
        EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), std::string("setup_") + r.pszName + "_apply"));
        std::vector<std::string> vTabs = {kStep1};
        vTabs.insert(vTabs.end(), r.vTabs.begin(), r.vTabs.end());
        EXPECT_EQ(Tabs(*pDlg), vTabs);
        EXPECT_EQ(pDlg->m_iStep, (int)vTabs.size());
        std::vector<std::string> vAsked = m_pIn->m_prompt.Texts();
        // Has to stop the test on a mismatch, since the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(vAsked.size(), r.vQuestions.size()) << (vAsked.empty() ? "" : vAsked[0]);
        for (size_t i = 0; i < vAsked.size(); ++i) {
            // A find from the end that is limited to position 0 tests whether the text starts with
            // the expected words, so the rest of a long message may change.
            EXPECT_EQ(vAsked[i].rfind(r.vQuestions[i], 0), 0u) << vAsked[i];
        }

        // The starting values, -1 here and 9 for the type, are not among the expected results, so
        // an output left unset fails the row.
        int bReset = -1;
        pKeeper->GetResetIP(&bReset);
        EXPECT_EQ(bReset, r.bResetIP);
        uint16_t wType = 9;
        pKeeper->GetNetworkType(&wType);
        EXPECT_EQ(wType, r.iKeeperType);
        wxString strIP, strMask, strRouter, strDns1;
        pKeeper->GetIPAddress(&strIP);
        pKeeper->GetSubnetMask(&strMask);
        pKeeper->GetRouter(&strRouter);
        pKeeper->GetDNS1(&strDns1);
        // Mask, router and DNS server are checked together with the address, because the setup
        // takes all of them from the computer's network. In the other rows, those with DHCP
        // included, the stored address must not change.
        if (r.bNewAddress) {
            EXPECT_TRUE(InLanSubnet(strIP)) << strIP;
            EXPECT_EQ(strMask, "255.255.255.0");
            EXPECT_EQ(strRouter, kRouter);
            EXPECT_EQ(strDns1, kDns1);
        } else {
            EXPECT_EQ(strIP, strBefore);
        }
        if (r.bPortForwarding >= 0) {
            EXPECT_EQ(pKeeper->GetParams().bUPnPPortForwarding, r.bPortForwarding);
        }
        if (r.bMobile >= 0) {
            EXPECT_EQ(pKeeper->GetMobileAccess(), r.bMobile);
        }
        // Smart setup was given its network type by the test; only in manual setup does the
        // dialog's own value tell something.
        if (!r.bSmart) {
            EXPECT_EQ(pDlg->m_iNetworkType, r.iDialogType);
        }
        // The summary lists the steps taken.
        EXPECT_TRUE(Find(pDlg.get(), "m_staticTextApply_System")->IsShown());
        // Derived from the tab list, so the summary is compared with the path that was really
        // walked.
        EXPECT_EQ(Find(pDlg.get(), "m_staticTextApply_Network")->IsShown(), HasText(vTabs, "Network Setting"));
        EXPECT_EQ(Find(pDlg.get(), "m_staticTextApply_DDNS")->IsShown(), HasText(vTabs, "DDNS"));
        EXPECT_EQ(Find(pDlg.get(), "m_staticTextApply_System")->GetLabel(), r.bSmart ? "System" : "System/Date/Time");
        // The main window deletes the dialog, then the keeper.
        pDlg.reset();
        m_pIn->m_vKeepers.clear();
    }
}

TEST_F(SetupFlowLab, BackThenNextRetracesWithoutAskingAndTabClicksAreVetoed)
{
    // A single answer is enough, because the way back and forward must not ask a second time.
    m_pIn->m_prompt.m_dqAnswers = {wxNO};  // no DDNS step
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPlain, 1, 3));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    ASSERT_EQ(m_pIn->m_prompt.m_vAsked.size(), 1u);
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    Click(pDlg.get(), "m_btnNetwork_ApplyBack");
    EXPECT_EQ(Selected(*pDlg), "pnlSystem");
    Click(pDlg.get(), "m_btnSystem_Next");
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    // The second Next goes to the existing page and does not add another tab.
    EXPECT_EQ(Tabs(*pDlg), (std::vector<std::string>{kStep1, "Step 2>> Apply"}));
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked.size(), 1u);
    // Back on the first page stays there.
    Click(pDlg.get(), "m_btnNetwork_ApplyBack");
    // Called directly, this time while the first page is already selected.
    pDlg->GoPrevPage();
    EXPECT_EQ(Selected(*pDlg), "pnlSystem");
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked.size(), 1u);

    // A tab selected the way a click selects it.
    pDlg->m_pnbSetup->SetSelection(1);
    EXPECT_TRUE(nxtest::PollUntil(
        [&] {
            // The poll has to handle events itself, since no event loop is running here and the
            // page may only be set back from one.
            wxTheApp->Yield();
            return Selected(*pDlg) == "pnlSystem";
        },
        2000));
    ASSERT_EQ(m_pIn->m_prompt.m_vAsked.size(), 2u);
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked[1].strText, "Please use \"Next\" or \"Back\" button to go to other pages!\n");
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked[1].strCaption, "Go to other pages");
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked[1].lStyle, wxOK | wxICON_INFORMATION);

    // A page no banner text belongs to: one box, after the paint, not in it.
    wxPanel *pOther = new wxPanel(pDlg->m_pnbSetup, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "pnlOther");
    pDlg->m_pnbSetup->AddPage(pOther, "other");
    // The window has to be on screen, or no paint event would come.
    pDlg->Show();
    pDlg->GoNextPage();
    pDlg->GoNextPage();
    EXPECT_EQ(Selected(*pDlg), "pnlOther");
    int iBoxes = 0;
    // The callback refers to a local variable while the prompt belongs to the fixture, so it is
    // taken out again below before the variable ends.
    m_pIn->m_prompt.m_fnOnAsk = [&] { ++iBoxes; };
    // Several repaints, to show that the box is asked once and not once for each paint.
    for (int i = 0; i < 3; ++i) {
        pDlg->Refresh();
        pDlg->Update();
        wxTheApp->Yield();
    }
    nxtest::PollUntil(
        [&] {
            wxTheApp->Yield();
            return iBoxes > 0;
        },
        3000);
    m_pIn->m_prompt.m_fnOnAsk = nullptr;
    EXPECT_EQ(iBoxes, 1);
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked.back().strText, "Unknown panel name!\n");
    wxString strTitle, strSub;
    // An unknown name is reported through the result, with no box from this call itself.
    EXPECT_FALSE(pDlg->GetBannerTexts("pnlOther", &strTitle, &strSub));
    EXPECT_TRUE(pDlg->GetBannerTexts("pnlNetwork_LAN", &strTitle, &strSub));
    EXPECT_EQ(strTitle, "Network Settings");
    EXPECT_EQ(strSub, "Setup network configuration");
}

// The fields are typed in the order given. The last one is the start of the expected message, not
// the whole of it.
struct CheckRow {
    const char *pszName;
    std::vector<std::pair<const char *, std::string>> vFields;
    const char *pszCaption;  // nullptr: Next passes
    const char *pszTextStart;
};

// The System and date-time validators in their order: only the first
// failing one speaks.
TEST_F(SetupFlowLab, SystemPageValidators)
{
    // The longest host name that passes and the first that does not.
    const std::string str40(40, 'h'), str41(41, 'h');
    std::string strUtf40, strUtf42;
    // Shows that the limit counts bytes and not characters: 20 of these letters make 40 bytes and
    // pass, 21 make 42 bytes and fail, although 21 characters are far below 40.
    for (int i = 0; i < 20; ++i)
        strUtf40 += "\xc3\xa9";  // 2 bytes each
    strUtf42 = strUtf40 + "\xc3\xa9";
    // The row in which host name, password and confirmation are all wrong shows the order: the
    // host name's message is the only one to appear.
    std::vector<CheckRow> v = {
        {"41 characters", {{"m_textSystem_Hostname", str41}}, "Hostname Error", "The length of hostname"},
        {"40 bytes of UTF-8", {{"m_textSystem_Hostname", strUtf40}}, nullptr, ""},
        {"42 bytes of UTF-8", {{"m_textSystem_Hostname", strUtf42}}, "Hostname Error", "The length of hostname"},
        {"host name with <",
         {{"m_textSystem_Hostname", "cam<1"}},
         "Hostname Error",
         "The content of hostname is incorrect, contains invalid characters:\"'<>&"},
        {"bad host name before bad password",
         {{"m_textSystem_Hostname", str41}, {"m_textSystem_Password", "a b"}, {"m_textSystem_ConfirmPwd", "x"}},
         "Hostname Error",
         "The length"},
        {"password with a space",
         {{"m_textSystem_Hostname", str40}, {"m_textSystem_Password", "a b"}, {"m_textSystem_ConfirmPwd", "a b"}},
         "Password Error",
         "The content of password is incorrect"},
        {"passwords differ",
         {{"m_textSystem_Password", "abc"}, {"m_textSystem_ConfirmPwd", "abd"}},
         "Password Confirmation Error",
         "The two passwords do not match! Please retype the password in both \"Password\" and \"Confirm password\" "
         "fields."},
        {"manual time 25:00:00",
         {{"m_textSystem_Password", "a.b-c_d~e"},
          {"m_textSystem_ConfirmPwd", "a.b-c_d~e"},
          {"m_textCtrlTime", "25:00:00"}},
         "Error",
         "Incorrect Time format"},
    };
    for (const CheckRow &r : v) {
        SCOPED_TRACE(r.pszName);
        m_pIn->m_prompt.m_vAsked.clear();
        // A new dialog for each row, so that nothing typed for one row is left for the next.
        std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPlain, 0, 4));
        ASSERT_NE(pDlg, nullptr);
        // A current device takes passwords of up to 64 characters.
        wxTextCtrl *pPassword = dynamic_cast<wxTextCtrl *>(Find(pDlg.get(), "m_textSystem_Password"));
        // 64 characters must go in whole and 65 must not.
        pPassword->SetValue(wxString(64, 'p'));
        EXPECT_EQ(pPassword->GetValue().length(), 64u);
        pPassword->SetValue(wxString(65, 'p'));
        EXPECT_NE(pPassword->GetValue().length(), 65u);
        // Makes the two password fields equal again, since most rows leave them alone and would
        // otherwise fail on the confirmation.
        pPassword->SetValue(dynamic_cast<wxTextCtrl *>(Find(pDlg.get(), "m_textSystem_ConfirmPwd"))->GetValue());
        // The resource's own limit is not what is under test here.
        dynamic_cast<wxTextCtrl *>(Find(pDlg.get(), "m_textSystem_Hostname"))->SetMaxLength(0);
        wxRadioButton *pManual = dynamic_cast<wxRadioButton *>(Find(pDlg.get(), "m_radioBtnSystem_DateTime_Manual"));
        // SetValue on a radio button sends no event, so the one that a user's click would cause is
        // built and sent by hand.
        pManual->SetValue(true);
        wxCommandEvent e(wxEVT_RADIOBUTTON, pManual->GetId());
        e.SetEventObject(pManual);
        pManual->GetEventHandler()->ProcessEvent(e);
        // Choosing Manual stops the running clock, so a typed time can stay in its field.
        EXPECT_FALSE(pDlg->m_timerClock.IsRunning());
        for (const auto &f : r.vFields)
            Type(pDlg.get(), f.first, f.second);
        // Written after the row's own fields, so it replaces any time they set. A failing row gets
        // a good time, so that its own fault is the one reported. Only the row with exactly this
        // name keeps 25:00:00, so renaming it, or adding another time row, needs a change here.
        if (r.pszCaption != nullptr)
            Type(pDlg.get(), "m_textCtrlTime",
                 std::string(r.pszName) == "manual time 25:00:00" ? "25:00:00" : "12:00:00");
        else
            Type(pDlg.get(), "m_textCtrlTime", "23:59:59");
        Click(pDlg.get(), "m_btnSystem_Next");
        if (r.pszCaption == nullptr) {
            // Only the network step's question (answered No).
            EXPECT_EQ(m_pIn->m_prompt.Texts(), std::vector<std::string>{kPPPoEQ});
            EXPECT_EQ(Selected(*pDlg), "pnlNetwork_LAN");
            // Manual mode: the date and time went into the keeper.
            EXPECT_EQ(pDlg->m_pServerKeeper->GetTimeMode(), 2);
            EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szTime, "23:59:59");
            continue;
        }
        // Exactly one box, even where several fields are wrong.
        ASSERT_EQ(m_pIn->m_prompt.m_vAsked.size(), 1u);
        EXPECT_EQ(m_pIn->m_prompt.m_vAsked[0].strCaption, r.pszCaption);
        EXPECT_EQ(m_pIn->m_prompt.m_vAsked[0].strText.rfind(r.pszTextStart, 0), 0u)
            << m_pIn->m_prompt.m_vAsked[0].strText;
        // A failed check leaves the page selected and adds no further tab.
        EXPECT_EQ(Selected(*pDlg), "pnlSystem");
        EXPECT_EQ(Tabs(*pDlg).size(), 1u);
    }
}

TEST_F(SetupFlowLab, SmartSystemPageHidesDateAndTimeAndSavesNone)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPlain, 1, 2));
    ASSERT_NE(pDlg, nullptr);
    // The resource's size, not the one it was fitted to before it had a page.
    EXPECT_GE(pDlg->GetSize().x, 681);
    EXPECT_GE(pDlg->GetSize().y, 615);
    EXPECT_GE(pDlg->GetClientSize().y, pDlg->GetBestSize().y);
    // Centred at that size, as the resource has it: its buttons stay on a
    // screen it fits on.
    wxRect rScreen = wxDisplay().GetClientArea(), r = pDlg->GetRect();
    // On a screen smaller than the dialog the position cannot be right, so it is only checked
    // where the dialog fits.
    if (rScreen.height >= r.height && rScreen.width >= r.width) {
        EXPECT_TRUE(rScreen.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
        // Compares the vertical centres; halving odd heights and the window frame can shift them
        // by a pixel or two.
        EXPECT_NEAR(r.y + r.height / 2, rScreen.y + rScreen.height / 2, 2);
    }
    // Remembered, because smart setup must leave the time mode as the device had it.
    int iMode = pDlg->m_pServerKeeper->GetTimeMode();
    EXPECT_FALSE(Find(pDlg.get(), "m_pnlDateTime")->IsShown());
    // Unlike the manual choice, smart setup leaves the clock running, although the panel is
    // hidden.
    EXPECT_TRUE(pDlg->m_timerClock.IsRunning());
    Type(pDlg.get(), "m_textCtrlTime", "99:99:99");  // never checked in smart mode
    Click(pDlg.get(), "m_btnSystem_Next");
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    EXPECT_EQ(pDlg->m_pServerKeeper->GetTimeMode(), iMode);
}

TEST_F(SetupFlowLab, LanPageValidatorsAndDhcp)
{
    // This camera has no PPPoE, so Next opens the network page without a question and no answer is
    // needed.
    m_pIn->m_prompt.m_dqAnswers = {};
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kNoPPPoE, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_LAN");
    EXPECT_EQ(dynamic_cast<wxTextCtrl *>(Find(pDlg.get(), "m_textCtrlIPAddr"))->GetValue(), "192.0.2.52");
    // The order of the rows is the order in which the page checks its fields, and the loop below
    // depends on it.
    struct {
        const char *pszField;
        const char *pszValue;
        const char *pszCaption;
    } at[] = {
        {"m_textCtrlIPAddr", "256.1.1.1", "Invalid IP Address Format"},
        {"m_textCtrlNetmask", "", "Invalid netmask Format"},
        {"m_textCtrlGateway", "1.2.3", "Invalid Default Gateway Format"},
        {"m_textCtrlDNS1", "1.2.3.4 ", "Invalid Domain Name Server 1 Format"},
        {"m_textCtrlDNS2", "x", "Invalid Domain Name Server 2 Format"},
    };
    // Good values for the same five fields. The DNS servers may be left empty, whereas an empty
    // netmask is one of the faults above.
    const char *apszGood[] = {"192.0.2.99", "255.255.255.0", "192.0.2.1", "", ""};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(at[i].pszField);
        m_pIn->m_prompt.m_vAsked.clear();
        // Fields before the tested one are good and those after it are garbage. For i = 2 the
        // address and the mask are good, the gateway is "1.2.3" and both DNS fields hold
        // "garbage". The gateway's message alone proves that the checks run in order and stop at
        // the first failure.
        for (size_t j = 0; j < 5; ++j)
            Type(pDlg.get(), at[j].pszField, j < i ? apszGood[j] : j == i ? at[j].pszValue : "garbage");
        Click(pDlg.get(), "m_btnNetwork_LANNext");
        ASSERT_EQ(m_pIn->m_prompt.m_vAsked.size(), 1u);
        EXPECT_EQ(m_pIn->m_prompt.m_vAsked[0].strCaption, at[i].pszCaption);
        EXPECT_EQ(Selected(*pDlg), "pnlNetwork_LAN");
    }
    // DHCP on: the fields are disabled, nothing in them is checked or saved.
    Tick(pDlg.get(), "m_chkNetwork_EnableDHCP", true);
    EXPECT_FALSE(Find(pDlg.get(), "m_textCtrlIPAddr")->IsEnabled());
    EXPECT_FALSE(Find(pDlg.get(), "m_textCtrlDNS2")->IsEnabled());
    m_pIn->m_prompt.m_vAsked.clear();
    Click(pDlg.get(), "m_btnNetwork_LANNext");
    EXPECT_TRUE(m_pIn->m_prompt.m_vAsked.empty());
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    int bReset = 0;
    pDlg->m_pServerKeeper->GetResetIP(&bReset);
    EXPECT_EQ(bReset, 1);
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szIPAddress, "192.0.2.52");
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szSubnetMask, "255.255.255.0");
    // Back, DHCP off, a fixed address: saved on the next Next, no new tabs.
    Click(pDlg.get(), "m_btnNetwork_ApplyBack");
    Tick(pDlg.get(), "m_chkNetwork_EnableDHCP", false);
    EXPECT_TRUE(Find(pDlg.get(), "m_textCtrlIPAddr")->IsEnabled());
    for (size_t j = 0; j < 5; ++j)
        Type(pDlg.get(), at[j].pszField, apszGood[j]);
    Click(pDlg.get(), "m_btnNetwork_LANNext");
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    // System, network and Apply, as on the first way through.
    EXPECT_EQ(Tabs(*pDlg).size(), 3u);
    pDlg->m_pServerKeeper->GetResetIP(&bReset);
    // Switching DHCP off also has to take back the setting that the first Next saved.
    EXPECT_EQ(bReset, 0);
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szIPAddress, "192.0.2.99");
}

// Apply from the button: the worker runs under the progress dialog, which
// paints, the device restarts at the free address the network step chose,
// and the keeper reloads it there.
TEST_F(SetupFlowLab, SmartSetupEndToEndOnAPrivateFixedNetwork)
{
    nxtest::App().m_bUPnPRouterFound = 0;
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kMoving, 1, 5));
    ASSERT_NE(pDlg, nullptr);
    // Shortens the steps of the wait for the device. The value is static and would reach later
    // tests, so it is set back to 0 below.
    CNX2DlgSetup::SetApplyWaitStepMs(50);
    bool bAccessShown = false;
    TNX2MainCommandHooks &tHooks = NX2_MainCommandHooks();
    // The hooks are shared by the whole program, so the old one is kept and put back once the
    // dialog has ended.
    auto fnOldAccess = tHooks.CreateAccessInfoDialog;
    tHooks.CreateAccessInfoDialog = [&](CNX2App *, wxWindow *pParent, CServerKeeper *pKeeper) -> wxDialog * {
        EXPECT_EQ(pKeeper, pDlg->m_pServerKeeper);
        wxDialog *p = new wxDialog(pParent, wxID_ANY, "access");
        // The dialog is shown modally only after this function returns. The posted call runs
        // inside its event loop and closes it, where an EndModal made here would come too early.
        p->CallAfter([p, &bAccessShown] {
            bAccessShown = true;
            p->EndModal(wxID_OK);
        });
        return p;
    };
    bool bProgressShown = false, bShot = false;
    int iSeen = 0;
    // The click on Apply does not return until the whole process is over, so only a timer can look
    // at the progress dialog in the meantime.
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        // The test has no pointer to the progress dialog, so it looks through all top-level
        // windows for one of that type that is shown.
        for (wxWindow *pWin : wxTopLevelWindows) {
            wxProgressDialog *pProgress = dynamic_cast<wxProgressDialog *>(pWin);
            if (pProgress == nullptr || !pProgress->IsShown())
                continue;
            bProgressShown = true;
            // Once it has painted a few times; the wait itself pumps the events.
            if (++iSeen == 4) {
                wxSize size = pProgress->GetClientSize();
                wxBitmap bmp(size.x, size.y, 24);
                {
                    // The inner block ends both device contexts before the bitmap is saved;
                    // wxWidgets wants a bitmap released by its memory context before other use.
                    wxClientDC dcWin(pProgress);
                    wxMemoryDC dcMem(bmp);
                    bShot = dcMem.Blit(0, 0, size.x, size.y, &dcWin, 0, 0);
                }
                bShot = bShot && bmp.SaveFile(std::string(NX_BINARY_DIR) + "/screenshots/setup_apply_progress.png",
                                              wxBITMAP_TYPE_PNG);
            }
        }
    });
    std::string strChosen;
    int iCode = RunModal(*pDlg, [&] {
        nxtest::SaveWindowPng(pDlg.get(), "setup_end_to_end_system");
        Click(pDlg.get(), "m_btnSystem_Next");
        // Read between Next and Apply: the network step has chosen the address by then, and the
        // reload after the restart has not yet replaced the parameters.
        strChosen = pDlg->m_pServerKeeper->GetParams().szIPAddress;
        nxtest::SaveWindowPng(pDlg.get(), "setup_end_to_end_apply");
        timer.Start(100);
        // Returns only when the worker is done and the boxes and the access dialog are closed.
        Click(pDlg.get(), "m_btnNetwork_ApplyApply");
        timer.Stop();
    });
    tHooks.CreateAccessInfoDialog = fnOldAccess;
    CNX2DlgSetup::SetApplyWaitStepMs(0);
    EXPECT_EQ(iCode, NX2_SETUP_END_CODE);
    EXPECT_TRUE(InLanSubnet(strChosen)) << strChosen;
    EXPECT_TRUE(bProgressShown);
    EXPECT_TRUE(bShot);
    EXPECT_TRUE(bAccessShown);
    std::vector<std::string> vAsked = m_pIn->m_prompt.Texts();
    EXPECT_TRUE(HasText(vAsked, "Applying settings to the device succeeded!")) << (vAsked.empty() ? "" : vAsked[0]);
    // The success box alone would not rule out a failure box as well.
    EXPECT_FALSE(HasText(vAsked, "failed"));
    // Back where the setup put it, and reloaded from there.
    std::vector<std::string> vUp = s_pLab->Lab().Sim().Events("restart_up", "\"" + nxdevsim::LogMacOf(kMoving) + "\"");
    ASSERT_EQ(vUp.size(), 1u);
    // The same address has to turn up in three places: chosen by the network step, reported by the
    // simulator at the restart, and held by the keeper after the reload.
    EXPECT_EQ(nxdevsim::DevSim::Field(vUp[0], "ip"), strChosen);
    EXPECT_EQ(pDlg->m_pServerKeeper->GetParams().szIPAddress, strChosen);
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szRouter, kRouter);
    EXPECT_EQ(pDlg->m_pServerKeeper->GetParams().bResetIP, 0);
}

TEST_F(SetupFlowLab, ApplyFailureShowsOnlyTheFailureBox)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kNever, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    CNX2DlgSetup::SetApplyWaitStepMs(50);
    bool bAccess = false;
    TNX2MainCommandHooks &tHooks = NX2_MainCommandHooks();
    auto fnOldAccess = tHooks.CreateAccessInfoDialog;
    // Should not be called at all; the flag records it if it is, and no dialog is made.
    tHooks.CreateAccessInfoDialog = [&](CNX2App *, wxWindow *, CServerKeeper *) -> wxDialog * {
        bAccess = true;
        return nullptr;
    };
    // Manual setup passes the network page too, with the values it loaded.
    int iCode = RunModal(*pDlg, [&] {
        Click(pDlg.get(), "m_btnSystem_Next");
        Click(pDlg.get(), "m_btnNetwork_LANNext");
        Click(pDlg.get(), "m_btnNetwork_ApplyApply");
    });
    tHooks.CreateAccessInfoDialog = fnOldAccess;
    CNX2DlgSetup::SetApplyWaitStepMs(0);
    EXPECT_EQ(iCode, NX2_SETUP_END_CODE);
    EXPECT_FALSE(bAccess);
    // Guards the calls of back() below. The PPPoE question came before, so it is the last box that
    // tells the outcome.
    ASSERT_FALSE(m_pIn->m_prompt.m_vAsked.empty());
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked.back().strText, "Applying settings to the device failed!");
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked.back().strCaption, "Apply Setting Status");
}

// Stands in for starting the worker. It is handed the thread object and deletes it, since no
// thread will run that could do so, and -1 reports the failure.
int FailToStart(ThreadHelper<CServerKeeper> *pThread, std::atomic<int> *, int *)
{
    delete pThread;
    return -1;
}

TEST_F(SetupFlowLab, ApplyWhoseWorkerCannotStartKeepsTheDialog)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPlain, 1, 2));
    ASSERT_NE(pDlg, nullptr);
    CNX2DlgSetup::SetApplyWorkerStarter(FailToStart);
    bool bStillOpen = false;
    int iCode = RunModal(*pDlg, [&] {
        Click(pDlg.get(), "m_btnSystem_Next");
        Click(pDlg.get(), "m_btnNetwork_ApplyApply");
        // Noted while the modal loop still runs; after RunModal it would be false in any case.
        bStillOpen = pDlg->IsModal();
        // Nothing else closes the dialog after the failed start, and without this click RunModal
        // would not return.
        Click(pDlg.get(), "m_btnNetwork_ApplyCancel");
    });
    // Null brings back the normal starter for the tests that follow.
    CNX2DlgSetup::SetApplyWorkerStarter(nullptr);
    EXPECT_TRUE(bStillOpen);
    // Cancel ends the dialog with the same code as a finished Apply, so the code alone does not
    // tell the two apart.
    EXPECT_EQ(iCode, NX2_SETUP_END_CODE);
    ASSERT_EQ(m_pIn->m_prompt.m_vAsked.size(), 1u);
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked[0].strText,
              "Applying settings to the device could not be started. Please try again.");
    // Nothing reached the device.
    EXPECT_TRUE(s_pLab->Lab().Sim().Events("restart_trigger", "\"" + nxdevsim::LogMacOf(kPlain) + "\"").empty());
}

}  // namespace

namespace {

// No free address on the computer's subnet: the box, and the device keeps
// the address it has (an empty one would leave it unreachable).
TEST_F(SetupFlowLab, NoFreeAddressKeepsTheDevicesOwn)
{
    // A mask with all bits set leaves the computer's own address as the only one in the subnet, so
    // the search has nothing to offer.
    nxtest::App().m_adapterInfo = Adapter(kPcIP, "255.255.255.255");
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPlain, 1, 5));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    // The failed search does not stop the flow; the user still gets to the Apply page.
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    ASSERT_EQ(m_pIn->m_prompt.m_vAsked.size(), 1u);
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked[0].strText, "Cannot find available IP. Please release an IP and try again.");
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked[0].strCaption, "Find Available IP Error");
    EXPECT_EQ(m_pIn->m_prompt.m_vAsked[0].lStyle, wxOK | wxCENTRE);
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szIPAddress, "192.0.2.51");
    // Only the address is kept; mask and router are still taken over from the computer's adapter.
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szSubnetMask, "255.255.255.255");
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szRouter, kRouter);
}

}  // namespace

namespace {

// The main window's two Setup commands open this dialog over the keeper of
// the selected device, in their mode, and close it again with Cancel.
class CSetupCatcher : public wxModalDialogHook {
public:
    // Registers itself with wxWidgets for its whole life, so it has to be created before the
    // dialog opens and must outlast it.
    explicit CSetupCatcher(std::function<void(CNX2DlgSetup *)> fn) : m_fn(fn) { Register(); }
    ~CSetupCatcher() override { Unregister(); }
    int Enter(wxDialog *pDlg) override
    {
        CNX2DlgSetup *p = dynamic_cast<CNX2DlgSetup *>(pDlg);
        // The modal loop has not started yet at this point. The posted call waits for it, and only
        // then can the callback click through the pages.
        if (p != nullptr)
            p->CallAfter([this, p] { m_fn(p); });
        // wxID_NONE lets the dialog open as usual; any other value would be taken as its result
        // without showing it.
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
    std::function<void(CNX2DlgSetup *)> m_fn;
};

TEST_F(SetupFlowLab, MainWindowSetupCommandsOpenTheDialog)
{
    CNX2App &app = nxtest::App();
    app.m_pNetworkKeeper = nullptr;  // no discovery restart in this lab
    app.ClearDeviceList();
    app.m_vecBrandFilters = {"QRLN"};
    app.m_bAllBrands = 0;
    app.m_iNetworkType = 2;
    // The same camera and network type for both buttons, so the different tabs come from the mode
    // alone.
    struct {
        const char *pszButton;
        int bSmart;
        std::vector<std::string> vTabs;
    } at[] = {
        {"m_btnSmartSetup", 1, {kStep1, "Step 2>> Apply"}},
        {"m_btnSetup", 0, {kStep1, "Step 2>> Network Setting", "Step 3>> Apply"}},
    };
    for (const auto &t : at) {
        SCOPED_TRACE(t.pszButton);
        std::unique_ptr<CNX2DlgMain> pMain(new CNX2DlgMain(&app));
        // Cuts the search at start-up to a few milliseconds.
        pMain->m_uSearchSteps = 2;
        pMain->m_uSearchStepMs = 10;
        app.SetTargetDialog(pMain.get());
        app.m_pMainDialog = pMain.get();
        // Replaces the opening of the selected device and checks that the record handed in is the
        // one from the list.
        pMain->m_tHooks.CreateForDevice = [&](CNX2App *, const TNWKeeperDRMServerInfo &tRecord) {
            EXPECT_STREQ(tRecord.szIPAddress, "192.0.2.51");
            return nxkeeper::OpenKeeper(m_pIn->Controller(), "192.0.2.51", kPlain);
        };
        app.OnDeviceFound(nxtest::Record("QRLN-Cam", kPlain, "192.0.2.51", "IP7133", 80, 1));
        // The found device reaches the list through a posted event, so the events have to be
        // handled before the row is counted.
        wxTheApp->ProcessPendingEvents();
        wxListCtrl *pList = pMain->GetDeviceList()->GetListCtrl();
        ASSERT_EQ(pList->GetItemCount(), 1);
        pList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        // The selection is also announced by an event of its own, sent straight to the window, so
        // that its handler runs before the button is pressed.
        wxListEvent eSel(wxEVT_LIST_ITEM_SELECTED, XRCID("m_listCtrlDevice"));
        pMain->GetEventHandler()->ProcessEvent(eSel);
        std::vector<std::string> vTabs;
        int bSmart = -1;
        bool bKeyTarget = false;
        // Runs inside the dialog's modal loop and collects its results in the locals above, since
        // the dialog is gone when the command returns.
        CSetupCatcher catcher([&](CNX2DlgSetup *p) {
            bSmart = p->m_bSmartSetup;
            bKeyTarget = pMain->GetSetupDialog() == p;
            Click(p, "m_btnSystem_Next");
            if (Selected(*p) == "pnlNetwork_LAN")
                Click(p, "m_btnNetwork_LANNext");
            vTabs = Tabs(*p);
            // Ends the modal loop; until then the ProcessEvent call below does not return.
            Click(p, "m_btnNetwork_ApplyCancel");
        });
        wxCommandEvent e(wxEVT_BUTTON, XRCID(t.pszButton));
        pMain->GetEventHandler()->ProcessEvent(e);
        EXPECT_EQ(bSmart, t.bSmart);
        EXPECT_TRUE(bKeyTarget);
        EXPECT_EQ(vTabs, t.vTabs);
        // Both pointers have to be cleared once the command is over, so that the window does not
        // keep a dialog or a keeper that is gone.
        EXPECT_EQ(pMain->GetSetupDialog(), nullptr);
        EXPECT_EQ(pMain->m_pServerKeeper, nullptr);
        // Leftover events are handled while the window still exists. Then the application's
        // pointers to it are cleared, and only after that is it deleted.
        wxTheApp->ProcessPendingEvents();
        app.m_pMainDialog = nullptr;
        app.m_pTargetDialog = nullptr;
        pMain.reset();
        app.ClearDeviceList();
    }
}

}  // namespace
