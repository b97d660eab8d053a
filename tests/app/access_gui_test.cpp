// The access-information dialog under the program's own application object
// and a real main loop, over real keepers of simulated cameras in a lab whose
// DDNS simulator answers the public-address checks: the links and warning
// buttons, the warning boxes, the advanced panel's status words read from the
// device's status requests each time it opens, the export to the desktop and
// its failure box, the other buttons, and the main window's command opening it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DdnsLab.h"
#include "DevSimLab.h"
#include "DeviceListHelper.h"
#include "KeeperJobsLab.h"
#include "NX2DlgAccessInfo.h"
#include "NX2DlgMain.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "TestSupport.h"
#include "main_support.h"
#include "servermanager/SchedulerAgent.h"

using nxtest::App;

namespace {

// ConnInfo puts the low three bytes of these into the MAC after 00-02-D1, so 0x341 becomes
// 00-02-D1-00-03-41, the form that the exported file's name and title carry.
const unsigned kMacA = 0x341, kMacB = 0x342;

// Builds the tail of a device profile. The text starts with a comma because DeviceJson appends it
// straight after the closing brace of its "keeper" object; strScripts holds complete
// "name":"reply" members without outer braces.
std::string Status(const std::string &strScripts)
{
    return ",\"status_lead\":\"'\",\"status_scripts\":{" + strScripts + "}";
}

// A: DDNS on and failing, UPnP failing, PPPoE disabled, RTSP at the mobile
// resolution. B: DDNS off, UPnP still "03", an odd DDNS reply, no PPPoE
// status request, wireless and connected by it, no RTSP, ports 8081 and 8080.
std::string Profiles()
{
    // A has "reset_ip" on and B leaves it out, which is what separates "DHCP" from "Fixed IP" in
    // the network type checks. The resolution goes in as a "params" entry, so it also needs its
    // leading comma.
    std::string strA = "{\"mac\":\"" + nxdevsim::MacOf(kMacA) + "\",\"ip\":\"192.0.2.11\"" +
                       nxkeeper::DeviceJson("QX7101", "QX7101-VVTK-0100a",
                                            "\"ddns\":\"corvex\",\"ddns_on\":true,\"reset_ip\":true,"
                                            "\"network_type\":\"lan\"",
                                            ",\"video_resolution\":\"176x144\"",
                                            Status("\"upnppf_stat\":\"01 Fail\",\"ddnsupdate_stat\":\"01 Fail\","
                                                   "\"pppoe_stat\":\"02 Disable\"")) +
                       "}";
    // Two ports are at work here: 8081 is where the device itself answers and where the keeper
    // connects, while 8080 is the alternate port expected in the Internet link and in the
    // forwarded port list.
    std::string strB = "{\"mac\":\"" + nxdevsim::MacOf(kMacB) + "\",\"ip\":\"192.0.2.12\",\"http_port\":8081" +
                       nxkeeper::DeviceJson("QX3101", "QX3101-VVTK-0100a",
                                            "\"ddns_on\":false,\"rtsp\":false,\"alt_port\":8080,"
                                            "\"network_type\":\"lan\",\"wireless\":{\"ssid\":\"home\"}",
                                            "",
                                            Status("\"upnppf_stat\":\"03 Not Found\",\"ddnsupdate_stat\":\"07 Odd\","
                                                   "\"net_conn_type\":\"01 Wireless\"")) +
                       "}";
    return "[" + strA + "," + strB + "]";
}

std::string CheckIPScript()
{
    std::string strAnswer = "{\"status\": 200, \"body\": \"Current IP Address: 198.51.100.22\"}";
    return "{\"http\": {\"noip.svc.example\": {\"answer\": " + strAnswer +
           "}, \"dnspark.svc.example\": {\"answer\": " + strAnswer +
           "}, \"checkdyndns.svc.example\": {\"answer\": " + strAnswer +
           "}, \"checktzo.svc.example\": {\"answer\": " + strAnswer + "}}}";
}

// A file that is missing or cannot be opened reads as an empty string, so a poll may call this
// before another process has created the file.
std::string Read(const std::string &strPath)
{
    std::ifstream f(strPath);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// True only when the checking script exits with 0; a script that cannot be started counts as a
// failure too. The quotes keep a path with spaces in one argument.
bool HtmlIsBalanced(const std::string &strPath)
{
    std::string strCmd =
        "/usr/bin/python3 " + nxtest::SourcePath("tests/app/access_html_check.py") + " '" + strPath + "'";
    return std::system(strCmd.c_str()) == 0;
}

// The lab, the simulator in the DDNS simulator's host, a controller and
// short figures for one test.
class AccessLab : public ::testing::Test {
protected:
    // The order matters: the DDNS lab provides the host in which the device simulator runs, and
    // the controller comes after both. A skip or a failed assertion may leave this half done, and
    // TearDown still runs then, so it must cope with members that are still null.
    void SetUp() override
    {
        NX_REQUIRE_LAB();
        m_pDdns.reset(new nxddns::DdnsLab(CheckIPScript()));
        if (!m_pDdns->Ready())
            NX_SKIP_OR_FAIL() << "the DDNS lab did not start";
        // Both addresses must be on the host's interface before the simulator starts, and they
        // must match the "ip" values in Profiles.
        m_pDdns->Lab().AddAddresses(m_pDdns->Sim(), "eth0", {"192.0.2.11/24", "192.0.2.12/24"});
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        m_pSim.reset(new nxdevsim::DevSim(m_pDdns->Lab(), m_pDdns->Sim(), tOpt, m_pDdns->Dir(), Profiles()));
        if (!m_pSim->Ready())
            NX_SKIP_OR_FAIL() << "the device simulator did not start";
        nxkeeper::ShortFigures();
        // Reads back what ShortFigures has just installed, so that only the two public-address
        // limits change and the other shortened figures stay.
        TServerKeeperJobSettings j;
        ServerKeeper_GetJobSettings(&j);
        j.dwPublicIPTimeoutSec = 3;
        j.dwPublicIPLimitMs = 6000;
        ServerKeeper_SetJobSettings(&j);
        // The keeper's prompt is separate from the nxtest::ScriptPrompt in each test, which
        // records the message boxes. It has no scripted answers, so a password request is
        // cancelled and a question gets "no".
        CServerKeeper::SetDefaultPrompt(&m_keeperPrompt);
        const TServerControllerVersion tVer = {2, 0, 0, 2};
        ASSERT_EQ(SchedulerAgent_InitialWithController(&m_ptC, 4, 0, &tVer), S_OK);
        App().m_hServerController = m_ptC;
        App().m_iNetworkType = 4;
        App().m_bNetworkConnected = 1;
        NX2_InstallKeeperHooks();
        NX2_InstallAccessInfoHooks();
    }
    void TearDown() override
    {
        // The application's pointer goes first, so that it does not refer to a controller already
        // released. The null check covers a SetUp that stopped before the controller was made.
        App().m_hServerController = nullptr;
        if (m_ptC != nullptr) {
            EXPECT_EQ(SchedulerAgent_ReleaseWithController(&m_ptC), S_OK);
        }
        // The default prompt is a member of this fixture, so the global pointer to it must be
        // dropped before the fixture is destroyed.
        CServerKeeper::SetDefaultPrompt(nullptr);
        CServerKeeper::SetSettings(nullptr);
        ServerKeeper_SetJobSettings(nullptr);
        // The device simulator was built on the DDNS lab's host and directory, so it has to end
        // before that lab does.
        m_pSim.reset();
        m_pDdns.reset();
    }
    // Counts requests since the simulator started, for both devices together; expected figures in
    // a test therefore accumulate rather than restart for each dialog.
    size_t Requests(const std::string &strCgi) const { return m_pSim->Events("http_request", strCgi).size(); }

    // Runs fnScript once the dialog's modal loop runs; the script ends it.
    static int RunModal(wxDialog *pDlg, const std::function<void()> &fnScript)
    {
        // The timer is started before ShowModal blocks and fires inside the modal loop. A failed
        // ASSERT in the script leaves only the script, so the check for a dialog that is still
        // modal ends it with wxID_CANCEL and the test cannot hang.
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
            fnScript();
            if (pDlg->IsModal())
                pDlg->EndModal(wxID_CANCEL);
        });
        timer.StartOnce(50);
        return pDlg->ShowModal();
    }
    // Sends the button event directly to the dialog, without a mouse. ProcessEvent is synchronous,
    // so the handler's work, including any modal dialog it opens, is finished when this returns.
    static void Click(wxWindow *pDlg, const char *pszName)
    {
        wxCommandEvent e(wxEVT_BUTTON, XRCID(pszName));
        e.SetEventObject(pDlg->FindWindow(XRCID(pszName)));
        pDlg->GetEventHandler()->ProcessEvent(e);
    }
    // A control that is missing or of another class gives "(none)", which turns into a readable
    // mismatch instead of a null access.
    static std::string Label(wxWindow *pDlg, const char *pszName)
    {
        wxStaticText *p = wxDynamicCast(pDlg->FindWindow(XRCID(pszName)), wxStaticText);
        return p != nullptr ? p->GetLabel().ToStdString() : std::string("(none)");
    }
    // Joins address, label and tooltip with " | " so that one comparison covers all three; a link
    // with all of them empty gives " |  | ".
    static std::string Link(wxWindow *pDlg, const char *pszName)
    {
        wxHyperlinkCtrl *p = wxDynamicCast(pDlg->FindWindow(XRCID(pszName)), wxHyperlinkCtrl);
        if (p == nullptr)
            return "(none)";
        return p->GetURL().ToStdString() + " | " + p->GetLabel().ToStdString() + " | " +
               p->GetToolTipText().ToStdString();
    }
    // One digit per button in the order home, Internet, mobile, 1 for shown: "011" means that only
    // the home link has no warning.
    static std::string Warnings(wxWindow *pDlg)
    {
        std::string s;
        for (const char *psz : {"m_bbtnWarnHome", "m_bbtnWarnInternet", "m_bbtnWarnMobile"})
            s += pDlg->FindWindow(XRCID(psz))->IsShown() ? '1' : '0';
        return s;
    }

    std::unique_ptr<nxddns::DdnsLab> m_pDdns;
    std::unique_ptr<nxdevsim::DevSim> m_pSim;
    nxkeeper::ScriptPrompt m_keeperPrompt;
    TServerController *m_ptC = nullptr;
};

// The box texts are put together from these parts without a separator: A expects kNoRouter
// followed by kFallback, B expects kNoRouter followed by kIPMayChange.
const char *kNoRouter = "Your router does not support UPnP port forwarding.\nThe device cannot be accessed on the "
                        "Internet until you have done port mapping in the router manually.";
const char *kFallback = "Because of DDNS updating failed, you can use IP address xxx.xxx.xxx.xxx instead of domain "
                        "name to access device on the Internet for the time being. The device will keep updating DDNS "
                        "periodically to make the device accessible on Internet by its domain name later.";
const char *kIPMayChange = "IP may be changed after reboot. You can set up DDNS on DDNS page to solve this problem.";

TEST_F(AccessLab, LinksWarningsStatusWordsAndTheExport)
{
    nxtest::ScriptPrompt prompt;
    std::unique_ptr<CServerKeeper> pA(nxkeeper::OpenKeeper(m_ptC, "192.0.2.11", kMacA));
    ASSERT_NE(pA, nullptr);
    // Made through the main window's command hook rather than the constructor. The dialog works on
    // the keeper passed as a raw pointer, so the keeper has to outlive it.
    wxDialog *pDlg = NX2_MainCommandHooks().CreateAccessInfoDialog(&App(), nullptr, pA.get());
    ASSERT_NE(pDlg, nullptr);
    // The computer is behind a router (type 4): its public address was asked.
    EXPECT_TRUE(nxtest::PollUntil([&] { return m_pDdns->Log().find("noip.svc.example") != std::string::npos; }, 5000));
    EXPECT_EQ(Link(pDlg, "m_wxlinkHome"), "http://192.0.2.11 | http://192.0.2.11 | Click here to link to your device "
                                          "from your Home.");
    EXPECT_EQ(Link(pDlg, "m_wxlinkInternet"), "http://cam.kestro8.net | http://cam.kestro8.net | ");
    EXPECT_EQ(Link(pDlg, "m_wxlinkMobile"), "rtsp://cam.kestro8.net:554/live.sdp | rtsp://cam.kestro8.net:554/live.sdp "
                                            "| Click here to link to your device from your mobile.");
    EXPECT_EQ(Warnings(pDlg), "011");
    // The address parsed out of the scripted reply is kept in the helper even though A's Internet
    // link shows the domain name.
    EXPECT_EQ(static_cast<CNX2DlgAccessInfo *>(pDlg)->GetHelper()->m_strPublicIP, "198.51.100.22");
    // A's "01 Fail" is accepted at the first read; B's "03" further down is the reply that gets
    // read again.
    EXPECT_EQ(Requests("upnppf_stat.cgi"), 1u);
    EXPECT_EQ(Requests("ddnsupdate_stat.cgi"), 1u);
    EXPECT_EQ(Requests("pppoe_stat.cgi"), 0u) << "read only when the advanced panel opens";

    const std::string strHome = nxtest::MakeTempDir("access-home");
    const std::string strFile = strHome + "/Desktop/QuorlinDevice_00-02-D1-00-03-41.html";
    int iEnd = RunModal(pDlg, [&] {
        ASSERT_TRUE(nxtest::SaveWindowPng(pDlg, "dlgAccessInfo_warnings"));
        Click(pDlg, "m_bbtnWarnInternet");
        Click(pDlg, "m_bbtnWarnMobile");
        ASSERT_EQ(prompt.m_vAsked.size(), 2u);
        // UPnP and DDNS both fail on A, so the box joins both explanations, and the mobile button
        // shows the same text as the Internet one.
        EXPECT_EQ(prompt.m_vAsked[0].strText, std::string(kNoRouter) + kFallback);
        EXPECT_EQ(prompt.m_vAsked[0].strCaption, "Access warning");
        EXPECT_EQ(prompt.m_vAsked[1].strText, prompt.m_vAsked[0].strText);
        EXPECT_EQ(prompt.m_vAsked[1].lStyle & wxOK, wxOK);

        // Opened twice: the device is asked each time; closing asks nothing.
        for (int i = 1; i <= 2; ++i) {
            SCOPED_TRACE(i);
            Click(pDlg, "m_btnAdvInfo");
            EXPECT_TRUE(pDlg->FindWindow(XRCID("m_pnlAccessInfoAdv"))->IsShown());
            EXPECT_EQ(pDlg->FindWindow(XRCID("m_btnAdvInfo"))->GetLabel(), "Hide advanced information");
            EXPECT_EQ(Label(pDlg, "m_staticStatus_NetworkType"), "DHCP");
            EXPECT_EQ(Label(pDlg, "m_staticTextStatus_UPnP"), "Failed");
            // With RTSP available the list holds port 554 and four consecutive ports besides the
            // web port; B, which has RTSP off, lists its alternate port alone.
            EXPECT_EQ(Label(pDlg, "m_staticTextStatus_UPnPPort"), "80, 554, 5556, 5557, 5558, 5559");
            EXPECT_EQ(Label(pDlg, "m_staticTextStatus_DDNS"), "Failed");
            EXPECT_EQ(Label(pDlg, "m_staticTextStatus_PPPoE"), "Disabled");
            EXPECT_EQ(Label(pDlg, "m_staticTextStatus_Wireless"), "Your device does not support wireless.");
            if (i == 1) {
                EXPECT_TRUE(nxtest::SaveWindowPng(pDlg, "dlgAccessInfo_advanced"));
            }
            Click(pDlg, "m_btnAdvInfo");
            EXPECT_FALSE(pDlg->FindWindow(XRCID("m_pnlAccessInfoAdv"))->IsShown());
            EXPECT_EQ(pDlg->FindWindow(XRCID("m_btnAdvInfo"))->GetLabel(), "Advanced information");
            // Each opening costs two requests, giving 2 after the first round and 4 after the
            // second. The count is taken after the panel is hidden again, so a request made by
            // hiding it would show up here.
            EXPECT_EQ(Requests("pppoe_stat.cgi"), 2u * (size_t)i) << "the network type and the PPPoE word";
        }
        EXPECT_EQ(Requests("net_conn_type.cgi"), 0u) << "a device without wireless is not asked";
        EXPECT_EQ(Requests("upnppf_stat.cgi"), 1u) << "the UPnP and DDNS words stay as read at the start";

        // The export, not started for another user: this process's own desktop.
        prompt.m_vAsked.clear();
        nxtest::TempHome home(strHome);
        // The temporary home has no Desktop directory yet, so this first export must fail. The
        // directory is then created and the same click succeeds, which gives the first two of the
        // three boxes checked below.
        Click(pDlg, "m_btnExportDesktop");
        ASSERT_EQ(::mkdir((strHome + "/Desktop").c_str(), 0755), 0);
        Click(pDlg, "m_btnExportDesktop");
        Click(pDlg, "m_btnAddToFavorite");
        ASSERT_EQ(prompt.m_vAsked.size(), 3u);
        EXPECT_EQ(prompt.m_vAsked[0].strText, "Create HTML access file on your desktop failed!\n");
        EXPECT_EQ(prompt.m_vAsked[0].strCaption, "Export to desktop");
        EXPECT_EQ(prompt.m_vAsked[1].strText, "HTML access files had been created on your desktop.");
        EXPECT_EQ(prompt.m_vAsked[1].strCaption, "Export to desktop");
        EXPECT_EQ(prompt.m_vAsked[2].strText, "This platform doesn't support this function.");
        EXPECT_EQ(prompt.m_vAsked[2].strCaption, "Platform Information");

        // A link opens in the person's browser (a stand-in here), not the toolkit's as root.
        const std::string strOpened = strHome + "/opened";
        // The temporary stream closes at the end of this statement, so the script is completely
        // written before it is made executable and run. It appends its arguments as one line to
        // the file that the poll reads.
        std::ofstream(strHome + "/browser.sh") << "#!/bin/sh\necho \"$*\" >> " << strOpened << "\n";
        ::chmod((strHome + "/browser.sh").c_str(), 0755);
        NX2_SetBrowserProgram(strHome + "/browser.sh");
        wxHyperlinkCtrl *pLink = wxDynamicCast(pDlg->FindWindow(XRCID("m_wxlinkMobile")), wxHyperlinkCtrl);
        // The link event is built by hand and given to the dialog's handler, so the dialog's own
        // handling of links is what gets tested, not the control's reaction to a mouse.
        wxHyperlinkEvent eLink(pLink, pLink->GetId(), pLink->GetURL());
        pDlg->GetEventHandler()->ProcessEvent(eLink);
        // The program runs as a separate process, hence the poll. Comparing the whole content with
        // its newline also proves that it was started once, with the address as its only output.
        EXPECT_TRUE(nxtest::PollUntil([&] { return Read(strOpened) == "rtsp://cam.kestro8.net:554/live.sdp\n"; }, 5000))
            << Read(strOpened);
        NX2_SetBrowserProgram("");
        // Must stay the last step of the script, because it ends the modal loop.
        Click(pDlg, "m_btnAccessInfoExit");
    });
    // This value comes from the exit button; had the script stopped early, RunModal's wxID_CANCEL
    // would be here instead.
    EXPECT_EQ(iEnd, 5100);
    std::string strPage = Read(strFile);
    EXPECT_NE(strPage.find("<title>Access your camera 00-02-D1-00-03-41</title>"), std::string::npos) << strPage;
    EXPECT_NE(strPage.find("<a href=\"http://cam.kestro8.net\">http://cam.kestro8.net</a>"), std::string::npos);
    EXPECT_NE(strPage.find("<a href=\"rtsp://cam.kestro8.net:554/live.sdp\">"), std::string::npos);
    EXPECT_TRUE(HtmlIsBalanced(strFile)) << strPage;
    // The dialog goes before the keeper it was given, since it still holds requests to make
    // through that pointer for as long as it lives.
    delete pDlg;
    pA.reset();

    // B: its own ports, no RTSP, and the words of the odd replies.
    std::unique_ptr<CServerKeeper> pB(nxkeeper::OpenKeeper(m_ptC, "192.0.2.12", kMacB, 8081));
    ASSERT_NE(pB, nullptr);
    // Its port-forwarding status stays "03" through the re-reads: the main
    // loop keeps running (painting, timers) while the dialog is built.
    TServerKeeperJobSettings j;
    // Three re-reads with a pause of 200 ms take about 600 ms, room for some twelve ticks of 50
    // ms; asking for six leaves slack on a slow machine. With the usual 20 ms pause the build
    // would be too short to tell.
    ServerKeeper_GetJobSettings(&j);
    j.dwRereadPauseMs = 200;
    ServerKeeper_SetJobSettings(&j);
    int iTicks = 0;
    wxTimer ticker;
    // These ticks can only be counted if events are dispatched while the dialog is being built, so
    // a build that blocked the loop would leave the counter at 0.
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent &) { ++iTicks; });
    ticker.Start(50);
    pDlg = NX2_MainCommandHooks().CreateAccessInfoDialog(&App(), nullptr, pB.get());
    ticker.Stop();
    EXPECT_GE(iTicks, 6) << "about 600 ms of re-reads";
    EXPECT_EQ(Link(pDlg, "m_wxlinkHome"),
              "http://192.0.2.12:8081 | http://192.0.2.12:8081 | Click here to link to your "
              "device from your Home.");
    // With DDNS off there is no domain name to show, so the link falls back to the device's
    // address, with the alternate port 8080 where the home link has 8081.
    EXPECT_EQ(Link(pDlg, "m_wxlinkInternet"), "http://192.0.2.12:8080 | http://192.0.2.12:8080 | ");
    EXPECT_EQ(Link(pDlg, "m_wxlinkMobile"), " |  | ");
    EXPECT_EQ(Warnings(pDlg), "011");
    iEnd = RunModal(pDlg, [&] {
        // Drops the boxes recorded for A, so that the indexes below start at B's first one.
        prompt.m_vAsked.clear();
        Click(pDlg, "m_bbtnWarnInternet");
        Click(pDlg, "m_bbtnWarnMobile");
        ASSERT_EQ(prompt.m_vAsked.size(), 2u);
        EXPECT_EQ(prompt.m_vAsked[0].strText, std::string(kNoRouter) + kIPMayChange);
        // Unlike on A, the two buttons differ: without RTSP there is no mobile link at all, and
        // the router and address advice would not help.
        EXPECT_EQ(prompt.m_vAsked[1].strText, "The device does not support RTSP protocol.");
        Click(pDlg, "m_btnAdvInfo");
        EXPECT_EQ(Label(pDlg, "m_staticStatus_NetworkType"), "Fixed IP");
        // The words follow the scripted replies: "03" reads as no support, the unlisted "07 Odd"
        // as unknown, the PPPoE request that B's profile does not script also as unknown, and "01
        // Wireless" as connected.
        EXPECT_EQ(Label(pDlg, "m_staticTextStatus_UPnP"), "Your device does not support UPnP port forwarding.");
        EXPECT_EQ(Label(pDlg, "m_staticTextStatus_UPnPPort"), "8080");
        EXPECT_EQ(Label(pDlg, "m_staticTextStatus_DDNS"), "Unknown");
        EXPECT_EQ(Label(pDlg, "m_staticTextStatus_PPPoE"), "Unknown");
        EXPECT_EQ(Label(pDlg, "m_staticTextStatus_Wireless"), "Connected");
        Click(pDlg, "m_btnAccessInfoExit");
    });
    EXPECT_EQ(iEnd, 5100);
    EXPECT_EQ(Requests("upnppf_stat.cgi"), 5u) << "A once, B once and its three re-reads of \"03\"";
    delete pDlg;
}

TEST_F(AccessLab, TheMainWindowsCommandOpensItForTheSelectedDevice)
{
    nxtest::ScriptPrompt prompt;
    CNX2App &app = App();
    // The application object is shared by the tests, so the device list and brand settings are put
    // into a known state here, and the list and the flag are reset at the end.
    app.ClearDeviceList();
    app.m_vecBrandFilters.clear();
    app.m_bAllBrands = 1;
    std::unique_ptr<CNX2DlgMain> pMain(new CNX2DlgMain(&app));
    app.SetTargetDialog(pMain.get());
    app.m_pMainDialog = pMain.get();
    // The record carries A's MAC and address, so the command run on this row connects to the
    // simulated camera A.
    app.OnDeviceFound(nxtest::Record("CAM", kMacA, "192.0.2.11", "QX7101", 80));
    // Lets queued events run before the row is counted and selected.
    wxTheApp->ProcessPendingEvents();
    wxListCtrl *pList = pMain->GetDeviceList()->GetListCtrl();
    ASSERT_EQ(pList->GetItemCount(), 1);
    pList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);

    std::string strLink;
    bool bClosed = false;
    wxTimer timer;
    // A repeating timer, because the dialog appears only after the keeper has connected and
    // loaded. Ticks before that find no modal access dialog and do nothing.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        for (wxWindow *pWin : wxTopLevelWindows) {
            CNX2DlgAccessInfo *pDlg = dynamic_cast<CNX2DlgAccessInfo *>(pWin);
            if (pDlg != nullptr && pDlg->IsModal() && !bClosed) {
                strLink = Link(pDlg, "m_wxlinkInternet");
                // Set before the click so that a later tick cannot press exit a second time; the
                // link is read earlier still, while the dialog surely exists.
                bClosed = true;
                Click(pDlg, "m_btnAccessInfoExit");
            }
        }
    });
    timer.Start(50);
    // Returns only after the dialog has closed, so the timer must already be running. If no dialog
    // opens, the click simply returns and bClosed stays false for the check below.
    Click(pMain.get(), "m_btnAccessInfo");
    timer.Stop();
    EXPECT_TRUE(bClosed);
    EXPECT_EQ(strLink, "http://cam.kestro8.net | http://cam.kestro8.net | ");
    // Once the command is over, the main window must keep neither the dialog nor the keeper it
    // used for it.
    EXPECT_EQ(pMain->m_pDlgAccessInfo, nullptr);
    EXPECT_EQ(pMain->m_pServerKeeper, nullptr);
    // The application holds two plain pointers to the main window; both are cleared before the
    // window is destroyed, so that nothing reaches it afterwards.
    app.m_pMainDialog = nullptr;
    app.m_pTargetDialog = nullptr;
    pMain.reset();
    app.ClearDeviceList();
    app.m_bAllBrands = 0;
}

}  // namespace
