// The PPPoE page against cameras whose PPPoE test passes or fails, and the
// Ports page's checks, modes and RTCP fields, up to what Apply sends.
#include <filesystem>

#include "setuppages_support.h"

using namespace nxpages;

namespace {

// These copies must match the dialog's texts letter for letter, since EXPECT_EQ compares them
// whole. kMobile is the exception: it is compared as a beginning only.
const char *const kOK = "Username and password are correct.";
const char *const kAuthFail = "Username/password is incorrect.";
const char *const kRemain = "Do you want to remain on the PPPoE setting page?";
const char *const kModified = "Your PPPoE account information is modified.\nDo you want to test PPPoE account again?";
const char *const kVerifyAgain = "Do you want to verify PPPoE username and password again?";
const char *const kMobile = "Do you want to access the device by mobile phone?";

// Serves the messages of failing size checks. Streaming v[0] directly would read past the end when
// no box appeared; this gives (none) instead.
std::string First(const std::vector<std::string> &v)
{
    return v.empty() ? std::string("(none)") : v[0];
}

}  // namespace

// Smart setup: the first Next tests without asking; Back and Next with the
// same account ask nothing; a changed account is offered a new test, which
// runs with the new account.
TEST_F(SetupPagesLab, PPPoESmartPassedThenSameThenChangedAccount)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPPPoEGood, 1, 1));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_PPPoE");
    // Smart setup hides Test and its hint, since Next runs the test itself.
    EXPECT_FALSE(Find(pDlg.get(), "m_btnNetwork_PPPoETest")->IsShown());
    EXPECT_FALSE(Find(pDlg.get(), "m_staticTextPPPoETestHint")->IsShown());
    // This is the name the camera already holds. It is typed over below, yet the first Next tests
    // without the question about a modified account, because no test has been made in this dialog.
    EXPECT_EQ(Text(pDlg.get(), "m_textPPPoE_Username"), "cached");
    uint16_t wType = 0;
    pDlg->m_pServerKeeper->GetNetworkType(&wType);
    EXPECT_EQ(wType, 1);
    Type(pDlg.get(), "m_textPPPoE_Username", "isp-user@example.net");
    Type(pDlg.get(), "m_textPPPoE_Password", "s3cret.pw");
    EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_pppoe_smart"));
    Prompt().m_dqAnswers = {wxOK, wxNO};  // the result box; no mobile access
    Click(pDlg.get(), "m_btnNetwork_PPPoENext");
    std::vector<std::string> v = TakeTexts();
    ASSERT_EQ(v.size(), 2u) << First(v);
    EXPECT_EQ(v[0], kOK);
    EXPECT_EQ(v[1].rfind(kMobile, 0), 0u);
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    // A passed test leaves two marks: result 0 in the dialog and the tested state in the keeper.
    EXPECT_EQ(pDlg->m_nPPPoEResult, 0);
    EXPECT_TRUE(pDlg->m_pServerKeeper->IsPPPoETested());
    std::vector<std::string> vStarts = Events("pppoe_test_start", kPPPoEGood);
    // Counted from zero, unlike in the manual test, so no earlier test in this lab may have
    // started a PPPoE test on this camera.
    ASSERT_EQ(vStarts.size(), 1u);
    EXPECT_EQ(nxdevsim::DevSim::Field(vStarts[0], "user"), "isp-user@example.net");
    // Next has stored the new account in the keeper; Apply has not been pressed.
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szPPPoEUser, "isp-user@example.net");

    // Back and Next with the same account: no question, no test.
    Click(pDlg.get(), "m_btnNetwork_ApplyBack");
    Click(pDlg.get(), "m_btnNetwork_PPPoENext");
    EXPECT_TRUE(TakeTexts().empty());
    EXPECT_EQ(Events("pppoe_test_start", kPPPoEGood).size(), 1u);
    EXPECT_EQ(Selected(*pDlg), "pnlApply");

    // A changed user name: asked, and Yes tests the new account.
    Click(pDlg.get(), "m_btnNetwork_ApplyBack");
    Type(pDlg.get(), "m_textPPPoE_Username", "other-user");
    // wxYES agrees to the new test, wxOK closes its result. The mobile question from the first
    // pass does not return, so two answers are enough.
    Prompt().m_dqAnswers = {wxYES, wxOK};
    Click(pDlg.get(), "m_btnNetwork_PPPoENext");
    v = TakeTexts();
    ASSERT_EQ(v.size(), 2u) << First(v);
    EXPECT_EQ(v[0], kModified);
    EXPECT_EQ(v[1], kOK);
    vStarts = Events("pppoe_test_start", kPPPoEGood);
    ASSERT_EQ(vStarts.size(), 2u);
    // vStarts was read again after the click. Index 1 is the second test, which must carry the
    // changed name and not the one that passed before.
    EXPECT_EQ(nxdevsim::DevSim::Field(vStarts[1], "user"), "other-user");
    // The tabs stay as the first pass made them.
    EXPECT_EQ(Tabs(*pDlg), (std::vector<std::string>{"Step 1>> System", "Step 2>> PPPoE Setting", "Step 3>> Apply"}));
}

// A failed test: Yes to "remain" stays; the next Next asks to verify again,
// No keeps the failure, and No to "remain" moves on with the failing account.
TEST_F(SetupPagesLab, PPPoESmartFailedTestWithBothAnswers)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPPPoEBad, 1, 1));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_PPPoE");
    // wxOK closes the failure box, wxYES keeps the PPPoE page open.
    Prompt().m_dqAnswers = {wxOK, wxYES};
    Click(pDlg.get(), "m_btnNetwork_PPPoENext");
    std::vector<std::string> v = TakeTexts();
    ASSERT_EQ(v.size(), 2u) << First(v);
    EXPECT_EQ(v[0], kAuthFail);
    EXPECT_EQ(v[1], kRemain);
    EXPECT_EQ(Selected(*pDlg), "pnlNetwork_PPPoE");
    // The value is too large for a signed 32-bit int, hence the unsigned literal and the cast.
    EXPECT_EQ(pDlg->m_nPPPoEResult, (int)0x8000600du);
    // Two tabs, against three in the passing test: the Apply tab is not there while the dialog
    // remains on the PPPoE page.
    EXPECT_EQ(Tabs(*pDlg).size(), 2u);

    // Three refusals in turn: no new verification, no staying on the page, no mobile access.
    // Declining the verification keeps the failed result, so the question about remaining comes
    // again.
    Prompt().m_dqAnswers = {wxNO, wxNO, wxNO};
    Click(pDlg.get(), "m_btnNetwork_PPPoENext");
    v = TakeTexts();
    ASSERT_EQ(v.size(), 3u) << First(v);
    EXPECT_EQ(v[0], kVerifyAgain);
    EXPECT_EQ(v[1], kRemain);
    EXPECT_EQ(v[2].rfind(kMobile, 0), 0u);
    // Still the one test from the first Next: the second Next moved on without contacting the
    // device for another.
    EXPECT_EQ(Events("pppoe_test_start", kPPPoEBad).size(), 1u);
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
}

// Manual setup: Test informs and leaves the smart result alone; Next tests
// nothing; the validators in their order.
TEST_F(SetupPagesLab, PPPoEManualTestButtonAndValidators)
{
    Prompt().m_dqAnswers = {wxYES};  // PPPoE for the device
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPPPoEGood, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    // Other tests may already have used this camera in the same lab, so the counts below are taken
    // relative to this one.
    const size_t uBase = Events("pppoe_test_start", kPPPoEGood).size();
    Click(pDlg.get(), "m_btnSystem_Next");
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_PPPoE");
    EXPECT_EQ(pDlg->m_iNetworkType, 1);
    TakeTexts();
    uint16_t wFlags = 0;
    pDlg->m_pServerKeeper->GetDeviceFlags(&wFlags);
    // The Test button depends on bit 0 of the device flags, and the check holds for a camera with
    // or without it: flags of 3 expect the button shown, flags of 2 expect it hidden.
    EXPECT_EQ(Find(pDlg.get(), "m_btnNetwork_PPPoETest")->IsShown(), (wFlags & 1u) != 0);
    // Each row has one bad field. The 33-character name gets the same caption as an empty one; a
    // character that is not allowed, such as < or a space, gets a different caption.
    struct {
        const char *pszUser;
        const char *pszPassword;
        const char *pszCaption;
    } at[] = {
        {"", "pw", "Invalid Username Format"},   {"u23456789012345678901234567890123", "pw", "Invalid Username Format"},
        {"user", "", "Invalid Password Format"}, {"us<er", "pw", "Username Error"},
        {"user", "p w", "Password Error"},
    };
    for (const auto &t : at) {
        SCOPED_TRACE(t.pszUser + std::string("/") + t.pszPassword);
        wxTextCtrl *pUser = dynamic_cast<wxTextCtrl *>(Find(pDlg.get(), "m_textPPPoE_Username"));
        pUser->SetMaxLength(0);  // the resource's limit is not under test
        Type(pDlg.get(), "m_textPPPoE_Username", t.pszUser);
        Type(pDlg.get(), "m_textPPPoE_Password", t.pszPassword);
        // Test and Next must apply the same validation, so both are pressed for each row, giving
        // two boxes with one caption. Click reaches the handler of the Test button even where the
        // button is hidden.
        Click(pDlg.get(), "m_btnNetwork_PPPoETest");
        Click(pDlg.get(), "m_btnNetwork_PPPoENext");
        ASSERT_EQ(Prompt().m_vAsked.size(), 2u);
        EXPECT_EQ(Prompt().m_vAsked[0].strCaption, t.pszCaption);
        EXPECT_EQ(Prompt().m_vAsked[1].strCaption, t.pszCaption);
        TakeTexts();
        EXPECT_EQ(Selected(*pDlg), "pnlNetwork_PPPoE");
    }
    // Ten presses, two buttons for each of five rows, and no test started: the validators refuse
    // before the device is asked.
    EXPECT_EQ(Events("pppoe_test_start", kPPPoEGood).size(), uBase);
    Type(pDlg.get(), "m_textPPPoE_Username", "manual-user");
    Type(pDlg.get(), "m_textPPPoE_Password", "manual.pw");
    Click(pDlg.get(), "m_btnNetwork_PPPoETest");
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{kOK});
    EXPECT_EQ(Events("pppoe_test_start", kPPPoEGood).size(), uBase + 1);
    EXPECT_EQ(pDlg->m_nPPPoEResult, 0);
    Prompt().m_dqAnswers = {wxNO};
    Click(pDlg.get(), "m_btnNetwork_PPPoENext");
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    // The one added test is the Test button's. Manual Next started none, but it did store the
    // account in the keeper.
    EXPECT_EQ(Events("pppoe_test_start", kPPPoEGood).size(), uBase + 1);
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szPPPoEUser, "manual-user");
}

namespace {

// A row lists only what differs from the four good values that the loop types first. Each pair of
// field name and text replaces one of them, so a conflict row names the two fields that clash.
struct PortRow {
    const char *pszName;
    std::vector<std::pair<const char *, const char *>> vFields;  // over the good values
    const char *pszCaption;                                      // nullptr: passes
    const char *pszText;
};

// Only HTTP, RTSP and the two RTP ports are typed by the tests; the page works out the RTCP fields
// from the RTP ones.
const char *const kHTTPField = "m_textCtrlNetwork_UPnP_HTTPPort";
const char *const kRTSPField = "m_textCtrlNetwork_UPnP_RTSPPort";
const char *const kRTPVField = "m_textCtrlNetwork_UPnP_RTPVPort";
const char *const kRTPAField = "m_textCtrlNetwork_UPnP_RTPAPort";

// Ownership stays with the caller: the returned pointer is valid only as long as pDlg holds the
// dialog. The Ports page is reached only if the PPPoE question at the first click is declined.
CNX2DlgSetup *ToPortsPage(SetupPagesLab *, std::unique_ptr<CNX2DlgSetup> &pDlg)
{
    Click(pDlg.get(), "m_btnSystem_Next");  // PPPoE? No
    Click(pDlg.get(), "m_btnNetwork_LANNext");
    return pDlg.get();
}

}  // namespace

// Every port check and every conflict pair, one at a time over valid ports.
TEST_F(SetupPagesLab, PortsValidatorsAndConflictPairs)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPorts, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    ToPortsPage(this, pDlg);
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_UPnP");
    EXPECT_TRUE(Find(pDlg.get(), "m_staticNotSupportIGDInfo")->IsShown());
    EXPECT_FALSE(Find(pDlg.get(), "m_staticSupportIGDInfo")->IsShown());
    // No router found: manual mode, its panel shown, the device's ports.
    EXPECT_FALSE(pDlg->m_bAutoPortForwarding);
    EXPECT_TRUE(Find(pDlg.get(), "m_pnlManualPortMapping")->IsShown());
    EXPECT_EQ(Text(pDlg.get(), kHTTPField), "80");
    // Each RTCP port is its RTP port plus one: 5556 gives 5557 and 5558 gives 5559.
    EXPECT_EQ(Text(pDlg.get(), "m_textCtrlNetwork_UPnP_RTCPVPort"), "5557");
    EXPECT_EQ(Text(pDlg.get(), "m_textCtrlNetwork_UPnP_RTCPAPort"), "5559");
    EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_ports_manual"));
    const char *const kHTTP = "Invalid UPnP HTTP Port", *const kConflict = "Port Conflicts";
    // The edge values show the rules. 080 is refused although its number is 80; 5557 is within the
    // range but odd; 65536 is even but one past the range. For conflicts RTCP counts as RTP plus
    // one, so RTP video 6000 also takes 6001. Between audio and video one pair is enough: RTP
    // ports are even and RTCP ports odd, so an RTP port cannot meet the other's RTCP port, and
    // equal RTCP ports mean equal RTP ports.
    const std::vector<PortRow> v = {
        {"http 81", {{kHTTPField, "81"}}, kHTTP, "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"},
        {"http 080", {{kHTTPField, "080"}}, kHTTP, "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"},
        {"http empty", {{kHTTPField, ""}}, kHTTP, "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"},
        {"rtsp 553",
         {{kRTSPField, "553"}},
         "Invalid RTSP Port",
         "The RTSP port number must be 554 or within 1025 ~ 65535"},
        {"rtp video odd",
         {{kRTPVField, "5557"}},
         "Invalid RTP Video Port",
         "The RTP Video port number must be even and within 1025 ~ 65535"},
        {"rtp audio 65536",
         {{kRTPAField, "65536"}},
         "Invalid RTP Audio Port",
         "The RTP Audio port number must be even and within 1025 ~ 65535"},
        {"http = rtsp",
         {{kHTTPField, "8000"}, {kRTSPField, "8000"}},
         kConflict,
         "The HTTP and RTSP port are conflicted"},
        {"http = rtp video",
         {{kHTTPField, "6000"}, {kRTPVField, "6000"}},
         kConflict,
         "The HTTP and RTP Video port are conflicted"},
        {"http = rtcp video",
         {{kHTTPField, "6001"}, {kRTPVField, "6000"}},
         kConflict,
         "The HTTP and RTCP Video port are conflicted"},
        {"http = rtp audio",
         {{kHTTPField, "7000"}, {kRTPAField, "7000"}},
         kConflict,
         "The HTTP and RTP audio port are conflicted"},
        {"http = rtcp audio",
         {{kHTTPField, "7001"}, {kRTPAField, "7000"}},
         kConflict,
         "The HTTP and RTCP audio port are conflicted"},
        {"rtsp = rtp video",
         {{kRTSPField, "6000"}, {kRTPVField, "6000"}},
         kConflict,
         "The RTSP and RTP Video port are conflict"},
        {"rtsp = rtcp video",
         {{kRTSPField, "6001"}, {kRTPVField, "6000"}},
         kConflict,
         "The RTSP and RTCP Video port are conflict"},
        {"rtsp = rtp audio",
         {{kRTSPField, "7000"}, {kRTPAField, "7000"}},
         kConflict,
         "The RTSP and RTP audio port are conflict"},
        {"rtsp = rtcp audio",
         {{kRTSPField, "7001"}, {kRTPAField, "7000"}},
         kConflict,
         "The RTSP and RTCP audio port are conflict"},
        {"rtp audio = rtp video",
         {{kRTPVField, "6000"}, {kRTPAField, "6000"}},
         kConflict,
         "The RTP video and RTP audio port are conflict"},
        {"all good",
         {{kHTTPField, "8080"}, {kRTSPField, "8554"}, {kRTPVField, "6000"}, {kRTPAField, "6002"}},
         nullptr,
         ""},
    };
    for (const PortRow &r : v) {
        SCOPED_TRACE(r.pszName);
        // Typing the good values first removes what the row before left behind, so that only this
        // row's own fields can be at fault.
        Type(pDlg.get(), kHTTPField, "80");
        Type(pDlg.get(), kRTSPField, "554");
        Type(pDlg.get(), kRTPVField, "5556");
        Type(pDlg.get(), kRTPAField, "5558");
        for (const auto &f : r.vFields)
            Type(pDlg.get(), f.first, f.second);
        TakeTexts();
        Click(pDlg.get(), "m_btnNetwork_UPnPNext");
        // The passing row must stay last: it leaves the Ports page, on which the other rows work.
        if (r.pszCaption == nullptr) {
            EXPECT_EQ(Selected(*pDlg), "pnlNetwork_DDNS");
            continue;
        }
        // Exactly one box: the checks stop at the first fault, even where a row changes two
        // fields.
        ASSERT_EQ(Prompt().m_vAsked.size(), 1u);
        EXPECT_EQ(Prompt().m_vAsked[0].strCaption, r.pszCaption);
        EXPECT_EQ(Prompt().m_vAsked[0].strText, r.pszText);
        EXPECT_EQ(Selected(*pDlg), "pnlNetwork_UPnP");
    }
    // RTCP follows RTP, also for a cleared field.
    Click(pDlg.get(), "m_btnNetwork_DDNSBack");
    // The empty field is read as 0, and 0 plus one gives 1.
    Type(pDlg.get(), kRTPVField, "");
    EXPECT_EQ(Text(pDlg.get(), "m_textCtrlNetwork_UPnP_RTCPVPort"), "1");
    // Only the leading digits count: 9000x is read as 9000 and gives 9001.
    Type(pDlg.get(), kRTPAField, "9000x");
    EXPECT_EQ(Text(pDlg.get(), "m_textCtrlNetwork_UPnP_RTCPAPort"), "9001");
    // Automatic mode: the hidden fields are neither checked nor saved.
    Choose(pDlg.get(), "m_radioBtnAutoUPnPPortForwarding");
    EXPECT_TRUE(pDlg->m_bAutoPortForwarding);
    EXPECT_FALSE(dynamic_cast<wxRadioButton *>(Find(pDlg.get(), "m_radioBtnManualUPnPPortForwarding"))->GetValue());
    EXPECT_FALSE(Find(pDlg.get(), "m_pnlManualPortMapping")->IsShown());
    TakeTexts();
    // The RTP fields still hold an empty text and 9000x, neither of which is a valid port. Next
    // passes without a box because automatic mode does not look at them.
    Click(pDlg.get(), "m_btnNetwork_UPnPNext");
    EXPECT_TRUE(TakeTexts().empty());
    EXPECT_EQ(Selected(*pDlg), "pnlNetwork_DDNS");
    EXPECT_EQ(pDlg->m_pServerKeeper->GetParams().bUPnPPortForwarding, 1);
    int iHTTP = 0;
    pDlg->m_pServerKeeper->GetAccessHTTPPort(&iHTTP);
    EXPECT_EQ(iHTTP, 8080);  // from the earlier manual Next, not the auto one
}

// A device with an alternate HTTP port: its main port is refused by name.
TEST_F(SetupPagesLab, PortsAlternateHTTPPort)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPortsAlt, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    ToPortsPage(this, pDlg);
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_UPnP");
    EXPECT_EQ(Text(pDlg.get(), kHTTPField), "8080");
    // Port 80, accepted on the other camera, is refused here, and 0 gets the same text. 1024 is
    // one below the range and gets the range text. 8081 passes and leaves the page, so it has to
    // be the last row.
    struct {
        const char *pszPort;
        const char *pszText;
    } at[] = {
        {"80", "The UPnP HTTP port is conflicted with HTTP port 80, please correct the HTTP port number."},
        {"0", "The UPnP HTTP port is conflicted with HTTP port 80, please correct the HTTP port number."},
        {"1024", "The UPnP HTTP port number must within 1025 ~ 65535"},
        {"8081", nullptr},
    };
    for (const auto &t : at) {
        SCOPED_TRACE(t.pszPort);
        TakeTexts();
        Type(pDlg.get(), kHTTPField, t.pszPort);
        Click(pDlg.get(), "m_btnNetwork_UPnPNext");
        if (t.pszText == nullptr) {
            EXPECT_TRUE(TakeTexts().empty());
            EXPECT_EQ(Selected(*pDlg), "pnlNetwork_DDNS");
        } else {
            // Comparing the whole list also makes sure that no second box followed the first.
            EXPECT_EQ(TakeTexts(), std::vector<std::string>{t.pszText});
        }
    }
}

// What the Ports and PPPoE-free LAN path send at Apply, in one setparam.
TEST_F(SetupPagesLab, PortsReachTheDeviceAtApply)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPorts, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    // A static setting, shared by later dialogs too, so it is put back to 0 as soon as the modal
    // run returns and before an ASSERT can leave the test.
    CNX2DlgSetup::SetApplyWaitStepMs(50);
    TTestAccessHook tHook;
    // Requests logged before this test are skipped by their number, so vAll[uBefore] is the first
    // setparam that this test's Apply caused.
    size_t uBefore = Events("setparam", kPorts).size();
    // The whole walk through the pages happens inside the modal loop, and the Apply click is its
    // last step. Capturing by reference works because RunModal does not return before the loop has
    // ended.
    int iCode = RunModal(*pDlg, [&] {
        ToPortsPage(this, pDlg);
        Type(pDlg.get(), kHTTPField, "8080");
        Type(pDlg.get(), kRTSPField, "8554");
        Type(pDlg.get(), kRTPVField, "6000");
        Type(pDlg.get(), kRTPAField, "6002");
        Click(pDlg.get(), "m_btnNetwork_UPnPNext");
        Prompt().m_dqAnswers = {wxNO};  // mobile access
        // The DDNS page is passed with nothing typed; ddns_enable=0 among the expected values
        // shows that it goes out switched off.
        Click(pDlg.get(), "m_btnNetwork_DDNSNext");
        EXPECT_EQ(Selected(*pDlg), "pnlApply");
        EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_ports_apply"));
        Click(pDlg.get(), "m_btnNetwork_ApplyApply");
    });
    CNX2DlgSetup::SetApplyWaitStepMs(0);
    EXPECT_EQ(iCode, NX2_SETUP_END_CODE);
    std::vector<std::string> vAll = Events("setparam", kPorts);
    ASSERT_GT(vAll.size(), uBefore);
    // Only one request is split into its name=value parts, so values spread over several requests
    // would fail. upnpportforwarding_enable=0 comes from the manual mode in which the ports were
    // typed.
    std::vector<std::string> v = SetParams({vAll[uBefore]});
    for (const char *psz : {"network_http_port=8080", "network_rtsp_port=8554", "network_rtp_videoport=6000",
                            "network_rtp_audioport=6002", "upnpportforwarding_enable=0", "ddns_enable=0"})
        EXPECT_TRUE(Has(v, psz)) << psz;
}

// Passwords and keys typed on the pages pass through the binder, the
// provider and the keeper: the field logs tell none of them.
TEST_F(SetupPagesLab, SecretsTypedOnThePagesStayOutOfTheLogs)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kPPPoEGood, 1, 1));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    // Both secrets in this test are distinctive strings, so a hit in the logs cannot be ordinary
    // log text.
    Type(pDlg.get(), "m_textPPPoE_Password", "Pppoe.Secret9");
    Prompt().m_dqAnswers = {wxOK, wxNO};
    Click(pDlg.get(), "m_btnNetwork_PPPoENext");
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    // The dialog goes first, then the keeper it points to; the wireless camera below gets a new
    // pair.
    pDlg.reset();
    m_pIn->m_vKeepers.clear();
    Prompt().m_dqAnswers = {wxNO, wxYES};  // no PPPoE; wireless
    pDlg.reset(Open(kWirelessNoWPA2, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    Click(pDlg.get(), "m_btnNetwork_LANNext");
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_WirelessClassic");
    Pick(pDlg.get(), "m_choiceEncrypt", "WPA-PSK");
    Type(pDlg.get(), "m_textCtrlPreSharedKey", "WpaSecret77");
    Click(pDlg.get(), "m_btnNetwork_WirelessClassicNext");
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    // Closed before the logs are read, so that the search also covers what was logged while the
    // dialog and the keeper were being closed.
    pDlg.reset();
    m_pIn->m_vKeepers.clear();
    std::string strLogs;
    // Joins the files of the debug directory into one string, byte for byte, since
    // istreambuf_iterator does not skip white space. If the directory is missing,
    // directory_iterator throws and the test fails.
    for (const auto &e : std::filesystem::directory_iterator(s_strDir + "/debug")) {
        std::ifstream f(e.path());
        strLogs += std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // Without this check the test could pass on nothing, as an empty strLogs contains no secret
    // either. The entry shows that logging was on and that the right files were read.
    ASSERT_NE(strLogs.find("ServerManager_OpenDeviceBlock"), std::string::npos) << "no field log was written";
    EXPECT_EQ(strLogs.find("Pppoe.Secret9"), std::string::npos);
    EXPECT_EQ(strLogs.find("WpaSecret77"), std::string::npos);
}
