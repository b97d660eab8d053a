// The DDNS page: registration and key request against the DDNS simulator's
// maker's service (a lab of its own, entered from inside the cameras' lab
// once the keeper is loaded), the page's checks, the re-registration
// questions of smart setup, DDNS off, a model limited to the maker's
// service, and what Apply sends for a custom server.
#include "DdnsLab.h"
#include "setuppages_support.h"

using namespace nxpages;

namespace {

// These scripts fix what the lab's service replies to each of the two requests. The first test's
// table pairs them with texts: retc=0 gives both success messages, retc=4 on register gives
// "Hostname is already in use", and retc=1 on requestkey gives "do not match". A code changed here
// needs a changed text there.
const char *const kOkBoth = "{\"qrln\": {\"replies\": {\"register\": \"retc=0\", \"requestkey\": \"retc=0\"}}}";
const char *const kFailBoth = "{\"qrln\": {\"replies\": {\"register\": \"retc=4\", \"requestkey\": \"retc=1\"}}}";
// Matched only as the beginning of a text, with rfind(kMobile, 0) == 0, so the rest of the
// question may vary.
const char *const kMobile = "Do you want to access the device by mobile phone?";

// Manual setup up to the DDNS page: no PPPoE, the LAN page, the Ports page.
void ToDDNSPage(CNX2DlgSetup *pDlg)
{
    // The clicks follow the pages in the order in which manual setup shows them. Callers queue a
    // wxNO for the PPPoE question before they open the dialog; after a wxYES the PPPoE page would
    // follow System instead of the LAN page. The helper itself does not check where it ends up.
    Click(pDlg, "m_btnSystem_Next");
    Click(pDlg, "m_btnNetwork_LANNext");
    Click(pDlg, "m_btnNetwork_UPnPNext");
}

// Fills the key and its confirmation alike, because the page refuses a pair that differs. An empty
// string clears both, which the Forget Key check uses.
void SetKey(CNX2DlgSetup *pDlg, const std::string &strKey)
{
    Type(pDlg, "m_textCtrlDDNS_Password", strKey);
    Type(pDlg, "m_textCtrlDDNS_Password2", strKey);
}

bool Contains(const std::string &s, const std::string &strPart)
{
    return s.find(strPart) != std::string::npos;
}

}  // namespace

// Each table row gets a dialog and a keeper of its own. Register and Forget Key are pressed
// against a scripted service; then the requests, the two result boxes and the state left in the
// dialog are compared.
TEST_F(SetupPagesLab, DDNSRegisterAndRequestKeyWithEachResultText)
{
    // iResult is what m_nDDNSResult must hold after both clicks. 0x8002000a is too large for a
    // signed 32-bit int, hence the unsigned literal and the cast.
    struct {
        const char *pszScript;
        const char *pszRegisterText, *pszRegisterCaption;
        const char *pszKeyText, *pszKeyCaption;
        int iResult;
    } at[] = {
        {kOkBoth, "The registration succeeded.", "Register DDNS",
         "Request key successfully. Your registered information has been sent to your registered e-mail address.",
         "Request DDNS Key", 0},
        {kFailBoth, "Hostname is already in use. Please choose another one and try again.", "Register DDNS failed",
         "Hostname(domain)/username(email)/password(key) do not match.", "Request DDNS key failed", (int)0x8002000au},
    };
    for (const auto &t : at) {
        SCOPED_TRACE(t.pszRegisterText);
        Prompt().m_dqAnswers = {wxNO};
        std::unique_ptr<CNX2DlgSetup> pDlg(Open(kDDNS, 0, 4));
        ASSERT_NE(pDlg, nullptr);
        ToDDNSPage(pDlg.get());
        ASSERT_EQ(Selected(*pDlg), "pnlNetwork_DDNS");
        // Empties the record of boxes, so that m_vAsked[0] and m_vAsked[1] below are the Register
        // and the key result and not questions from the way here.
        TakeTexts();
        // The page as the keeper loaded it.
        EXPECT_TRUE(dynamic_cast<wxCheckBox *>(Find(pDlg.get(), "m_chkNetwork_EnableDDNS"))->GetValue());
        // The camera's stored name is cam.kestro8.net; the page shows it in two parts, cam in the
        // field and .kestro8.net in the label.
        EXPECT_EQ(Text(pDlg.get(), "m_textCtrlDDNS_HostName"), "cam");
        EXPECT_EQ(Find(pDlg.get(), "m_staticTextDomainName")->GetLabel(), ".kestro8.net");
        EXPECT_EQ(Text(pDlg.get(), "m_textCtrlDDNS_Email"), "owner@mail.example");
        EXPECT_TRUE(Find(pDlg.get(), "m_btnNetwork_DDNSRegister")->IsShown());
        EXPECT_TRUE(Find(pDlg.get(), "m_btnNetwork_DDNSRegister")->IsEnabled());
        Type(pDlg.get(), "m_textCtrlDDNS_HostName", "garden-cam");
        SetKey(pDlg.get(), "k3y-2024");
        {
            // The service lab lives only inside this block, so its events are read before the
            // closing brace. The boxes and the dialog's state are held outside it and can be
            // checked afterwards.
            nxddns::DdnsLab lab(t.pszScript);
            ASSERT_TRUE(lab.Ready());
            Click(pDlg.get(), "m_btnNetwork_DDNSRegister");
            Click(pDlg.get(), "m_btnNetwork_DDNSForgetPassword");
            std::vector<std::string> v = lab.Events("qrln_request");
            // An ASSERT, since v[0] and v[1] are indexed next. The requests stand in the order of
            // the clicks: Register first, the key request second.
            ASSERT_EQ(v.size(), 2u);
            // The host goes out joined with the domain label: garden-cam and .kestro8.net give
            // garden-cam.kestro8.net. The e-mail was not typed here; it is the one the page
            // loaded.
            EXPECT_TRUE(Contains(v[0], "&email=owner@mail.example&key=k3y-2024&hostname=garden-cam.kestro8.net"))
                << v[0];
            EXPECT_TRUE(Contains(v[1], "forgetpassword")) << v[1];
        }
        ASSERT_EQ(Prompt().m_vAsked.size(), 2u);
        EXPECT_EQ(Prompt().m_vAsked[0].strText, t.pszRegisterText);
        EXPECT_EQ(Prompt().m_vAsked[0].strCaption, t.pszRegisterCaption);
        EXPECT_EQ(Prompt().m_vAsked[1].strText, t.pszKeyText);
        EXPECT_EQ(Prompt().m_vAsked[1].strCaption, t.pszKeyCaption);
        // The manual Register informs and records; it marks nothing.
        EXPECT_EQ(pDlg->m_nDDNSResult, t.iResult);
        EXPECT_FALSE(pDlg->m_pServerKeeper->IsDDNSRegistered());
        // This holds in the failing row as well: the attempt is recorded with its joined host name
        // whatever the service replied.
        EXPECT_STREQ(pDlg->m_tDDNSRegistered.szHostName, "garden-cam.kestro8.net");
        // The dialog points to a keeper that m_vKeepers owns, so it must go first; the other order
        // would leave it with a dangling pointer. The next row then opens the same camera with a
        // new keeper.
        pDlg.reset();
        m_pIn->m_vKeepers.clear();
    }
}

// The page's checks in their order, with the limits of the service's
// request: a name or e-mail it would cut, a key it cannot hold.
TEST_F(SetupPagesLab, DDNSChecksRefuseWhatTheServiceRequestCannotHold)
{
    Prompt().m_dqAnswers = {wxNO};
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kDDNS, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    ToDDNSPage(pDlg.get());
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_DDNS");
    // A maximum length of 0 lifts the limit of a wxTextCtrl, so that the over-long rows reach the
    // page's own checks whole.
    for (const char *psz :
         {"m_textCtrlDDNS_HostName", "m_textCtrlDDNS_Email", "m_textCtrlDDNS_Password", "m_textCtrlDDNS_Password2"})
        dynamic_cast<wxTextCtrl *>(Find(pDlg.get(), psz))->SetMaxLength(0);
    const std::string str53(53, 'h'), str54(54, 'h');  // + ".kestro8.net": 65 and 66
    // 19 letters and the 13 characters of @mail.example make 32, the longest address accepted; one
    // more letter makes 33, which is refused.
    const std::string strMail32 = std::string(19, 'm') + "@mail.example", strMail33 = "m" + strMail32;
    // Each refused row has one fault among otherwise good values, so its caption names the check
    // that stopped it. The limits are tried from both sides: 54, 33 and 21 characters for host,
    // e-mail and key are refused, and the last row passes with 53, 32 and 20.
    struct {
        const char *pszName;
        std::string strHost, strMail, strKey, strKey2;
        const char *pszCaption;  // nullptr: passes
        const char *pszText;
    } at[] = {
        {"empty host", "", "a@b.example", "key1", "key1", "Hostname Error", "The hostname cannot be empty"},
        {"host with <", "ca<m", "a@b.example", "key1", "key1", "Hostname Error", "The format of hostname is incorrect"},
        {"host over the record", str54, "a@b.example", "key1", "key1", "Hostname Error",
         "The host name and its domain name together may be at most 65 characters long."},
        {"bad e-mail", "cam", "not-mail", "key1", "key1", "Username Error",
         "The format of username(e-mail) is incorrect"},
        {"e-mail over the record", "cam", strMail33, "key1", "key1", "Username Error",
         "The e-mail address may be at most 32 characters long."},
        {"key with a space", "cam", "a@b.example", "k y", "k y", "Password Error",
         "The format of password is incorrect."},
        {"empty key", "cam", "a@b.example", "", "", "Password Error", "The format of password is incorrect."},
        {"key over the service's 20", "cam", "a@b.example", std::string(21, 'k'), std::string(21, 'k'),
         "Password Error", "The key may be at most 20 characters long."},
        {"keys differ", "cam", "a@b.example", "key1", "key2", "Password Error",
         "Password and Confirm Password are dismatched"},
        {"at every limit", str53, strMail32, std::string(20, 'k'), std::string(20, 'k'), nullptr, ""},
    };
    // All rows share one dialog. A refused row leaves the DDNS page open for the next one, while
    // the passing row moves on to Apply, so it has to stay last.
    for (const auto &t : at) {
        SCOPED_TRACE(t.pszName);
        Type(pDlg.get(), "m_textCtrlDDNS_HostName", t.strHost);
        Type(pDlg.get(), "m_textCtrlDDNS_Email", t.strMail);
        Type(pDlg.get(), "m_textCtrlDDNS_Password", t.strKey);
        Type(pDlg.get(), "m_textCtrlDDNS_Password2", t.strKey2);
        TakeTexts();
        Prompt().m_dqAnswers = {wxNO};
        Click(pDlg.get(), "m_btnNetwork_DDNSNext");
        if (t.pszCaption == nullptr) {
            EXPECT_EQ(Selected(*pDlg), "pnlApply");
            // 53 letters plus the 12 characters of .kestro8.net make 65; the keeper must hold the
            // name uncut.
            EXPECT_EQ(std::string(pDlg->m_pServerKeeper->GetParams().szDDNSHostName), str53 + ".kestro8.net");
            continue;
        }
        // Only the first box is compared: it shows which check, in the page's order, refused the
        // row.
        ASSERT_FALSE(Prompt().m_vAsked.empty());
        EXPECT_EQ(Prompt().m_vAsked[0].strCaption, t.pszCaption);
        EXPECT_EQ(Prompt().m_vAsked[0].strText, t.pszText);
        EXPECT_EQ(Selected(*pDlg), "pnlNetwork_DDNS");
    }
    // Forget Key needs no key, but an e-mail address; and the buttons follow
    // the host name and e-mail.
    Click(pDlg.get(), "m_btnNetwork_ApplyBack");
    Type(pDlg.get(), "m_textCtrlDDNS_Email", "");
    EXPECT_FALSE(Find(pDlg.get(), "m_btnNetwork_DDNSRegister")->IsEnabled());
    EXPECT_FALSE(Find(pDlg.get(), "m_btnNetwork_DDNSForgetPassword")->IsEnabled());
    TakeTexts();
    // Click hands the event straight to the button's handler, so it works although the button was
    // just seen disabled. The handler's own e-mail check has to answer.
    Click(pDlg.get(), "m_btnNetwork_DDNSForgetPassword");
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{"The format of username(e-mail) is incorrect"});
    Type(pDlg.get(), "m_textCtrlDDNS_Email", "a@b.example");
    EXPECT_TRUE(Find(pDlg.get(), "m_btnNetwork_DDNSForgetPassword")->IsEnabled());
    SetKey(pDlg.get(), "");
    {
        nxddns::DdnsLab lab(kOkBoth);
        ASSERT_TRUE(lab.Ready());
        Click(pDlg.get(), "m_btnNetwork_DDNSForgetPassword");
        // An empty key does not hold the key request back: exactly one request arrives, and one
        // result box goes with it.
        EXPECT_EQ(lab.Events("qrln_request").size(), 1u);
    }
    EXPECT_EQ(TakeTexts().size(), 1u);
}

// Smart setup: Next registers; unchanged data asks nothing; a changed key is
// offered a new registration; a failed one switches DDNS off and may stay.
TEST_F(SetupPagesLab, DDNSSmartRegistrationAndItsQuestions)
{
    // Opened with 1 and 2, the dialog goes from System straight to the DDNS page, without the LAN
    // and Ports pages of the manual path. Register is hidden there, since Next does its work.
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kDDNS, 1, 2));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_DDNS");
    EXPECT_FALSE(Find(pDlg.get(), "m_btnNetwork_DDNSRegister")->IsShown());
    EXPECT_FALSE(Find(pDlg.get(), "m_btnNetwork_DDNSBack")->IsShown() && pDlg->m_pnbSetup->GetPageCount() == 1);
    TakeTexts();
    {
        nxddns::DdnsLab lab(kOkBoth);
        ASSERT_TRUE(lab.Ready());
        // Answers are used in the order the boxes appear: wxOK for the registration result, then
        // wxNO for the mobile question.
        Prompt().m_dqAnswers = {wxOK, wxNO};
        Click(pDlg.get(), "m_btnNetwork_DDNSNext");
        std::vector<std::string> v = TakeTexts();
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0], "The registration succeeded.");
        EXPECT_EQ(v[1].rfind(kMobile, 0), 0u);
        EXPECT_EQ(Selected(*pDlg), "pnlApply");
        // Unlike the manual Register, a registration made by Next marks the keeper as registered.
        EXPECT_TRUE(pDlg->m_pServerKeeper->IsDDNSRegistered());

        // With nothing changed there is no box at all, not even the mobile question, and the count
        // of requests stays at 1.
        Click(pDlg.get(), "m_btnNetwork_ApplyBack");
        Click(pDlg.get(), "m_btnNetwork_DDNSNext");
        EXPECT_TRUE(TakeTexts().empty());
        EXPECT_EQ(lab.Events("qrln_request").size(), 1u);

        Click(pDlg.get(), "m_btnNetwork_ApplyBack");
        SetKey(pDlg.get(), "newkey9");
        // wxYES accepts the new registration, wxOK closes its result. No mobile question follows
        // this time, so two texts are the whole list.
        Prompt().m_dqAnswers = {wxYES, wxOK};
        Click(pDlg.get(), "m_btnNetwork_DDNSNext");
        v = TakeTexts();
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0], "Your registration information is modified.\nDo you want to register DDNS again?");
        EXPECT_EQ(v[1], "The registration succeeded.");
        ASSERT_EQ(lab.Events("qrln_request").size(), 2u);
        EXPECT_TRUE(Contains(lab.Events("qrln_request")[1], "&key=newkey9&"));
        EXPECT_EQ(Selected(*pDlg), "pnlApply");
    }
    // The dialog goes before the keeper it points to. The new keeper starts unregistered, so the
    // first Next below registers without the question about modified data.
    pDlg.reset();
    m_pIn->m_vKeepers.clear();

    pDlg.reset(Open(kDDNS, 1, 2));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    TakeTexts();
    // Declared after pDlg and outside an inner block, this lab stays entered to the end of the
    // test and is left before the dialog is destroyed.
    nxddns::DdnsLab lab(kFailBoth);
    ASSERT_TRUE(lab.Ready());
    Prompt().m_dqAnswers = {wxOK, wxYES};
    Click(pDlg.get(), "m_btnNetwork_DDNSNext");
    EXPECT_EQ(TakeTexts(),
              (std::vector<std::string>{"Hostname is already in use. Please choose another one and try again.",
                                        "Do you want to remain on the DDNS settings page?"}));
    EXPECT_EQ(Selected(*pDlg), "pnlNetwork_DDNS");
    // The failure has already switched DDNS off in the keeper, although the page is still open.
    EXPECT_EQ(pDlg->m_pServerKeeper->GetParams().bDDNSEnabled, 0);
    // Not registered before: the next Next registers again without asking.
    Prompt().m_dqAnswers = {wxOK, wxNO, wxNO};
    Click(pDlg.get(), "m_btnNetwork_DDNSNext");
    std::vector<std::string> v = TakeTexts();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1], "Do you want to remain on the DDNS settings page?");
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    EXPECT_EQ(pDlg->m_pServerKeeper->GetParams().bDDNSEnabled, 0);
    EXPECT_FALSE(pDlg->m_pServerKeeper->IsDDNSRegistered());
    // Both presses of Next reached the failing service, one request each.
    EXPECT_EQ(lab.Events("qrln_request").size(), 2u);
}

// DDNS off: no check, no registration, the device's DDNS switched off.
TEST_F(SetupPagesLab, DDNSOffChecksAndRegistersNothing)
{
    // No service lab is entered here. A registration would show itself by its result box, so a
    // record holding just the mobile question tells that none was tried.
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kDDNS, 1, 2));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    Tick(pDlg.get(), "m_chkNetwork_EnableDDNS", false);
    EXPECT_TRUE(pDlg->m_bDDNSOff);
    EXPECT_FALSE(Find(pDlg.get(), "m_textCtrlDDNS_HostName")->IsEnabled());
    EXPECT_FALSE(Find(pDlg.get(), "m_btnNetwork_DDNSForgetPassword")->IsEnabled());
    // With DDNS on, an empty host name and a malformed e-mail are refused; here Next has to pass
    // over both.
    Type(pDlg.get(), "m_textCtrlDDNS_HostName", "");
    Type(pDlg.get(), "m_textCtrlDDNS_Email", "bad");
    TakeTexts();
    Prompt().m_dqAnswers = {wxNO};
    Click(pDlg.get(), "m_btnNetwork_DDNSNext");
    std::vector<std::string> v = TakeTexts();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].rfind(kMobile, 0), 0u);
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
    EXPECT_EQ(pDlg->m_pServerKeeper->GetParams().bDDNSEnabled, 0);
    // The emptied field does not reach the keeper: the name loaded from the camera is kept.
    EXPECT_STREQ(pDlg->m_pServerKeeper->GetParams().szDDNSHostName, "cam.kestro8.net");
}

// A model limited to the maker's service; its advanced panel.
TEST_F(SetupPagesLab, DDNSModelLimitedToTheMakersService)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kDDNSLimited, 1, 2));
    ASSERT_NE(pDlg, nullptr);
    EXPECT_FALSE(pDlg->m_pServerKeeper->IsCustomDDNSAllowed()) << pDlg->m_pServerKeeper->GetParams().szModelName;
    Click(pDlg.get(), "m_btnSystem_Next");
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_DDNS");
    EXPECT_FALSE(Find(pDlg.get(), "m_pnlAdvSetting")->IsShown());
    // The button is a toggle: this press shows the panel, hides the hint and changes the button's
    // own label; the second press hides the panel and brings the old label back.
    Click(pDlg.get(), "m_btnNetwork_DDNSAdvOpt");
    EXPECT_TRUE(Find(pDlg.get(), "m_pnlAdvSetting")->IsShown());
    EXPECT_FALSE(Find(pDlg.get(), "m_staticTextDDNSHint1")->IsShown());
    EXPECT_EQ(Find(pDlg.get(), "m_btnNetwork_DDNSAdvOpt")->GetLabel(), "Hide Advanced Settings");
    EXPECT_TRUE(dynamic_cast<wxRadioButton *>(Find(pDlg.get(), "m_radioBtnDDNS_ProviderKestro8"))->GetValue());
    EXPECT_EQ(Find(pDlg.get(), "m_radioBtnDDNS_ProviderKestro8")->GetLabel(), "kestro8.net");
    EXPECT_FALSE(Find(pDlg.get(), "m_radioBtnDDNS_ProviderCustom")->IsEnabled());
    EXPECT_EQ(Text(pDlg.get(), "m_textCtrlDDNS_ServerName"), "");
    EXPECT_EQ(Text(pDlg.get(), "m_textCtrlDDNS_DomainName"), "");
    EXPECT_EQ(Find(pDlg.get(), "m_staticTextDomainName")->GetLabel(), ".kestro8.net");
    EXPECT_TRUE(pDlg->m_bKestro8);
    EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_ddns_limited_advanced"));
    Click(pDlg.get(), "m_btnNetwork_DDNSAdvOpt");
    EXPECT_FALSE(Find(pDlg.get(), "m_pnlAdvSetting")->IsShown());
    EXPECT_EQ(Find(pDlg.get(), "m_btnNetwork_DDNSAdvOpt")->GetLabel(), "Advanced Information");
    // DDNS was off on this camera; no mobile question for this model.
    TakeTexts();
    Click(pDlg.get(), "m_btnNetwork_DDNSNext");
    EXPECT_TRUE(TakeTexts().empty());
    EXPECT_EQ(Selected(*pDlg), "pnlApply");
}

// A custom server: the host joined with its domain; Apply sends it.
TEST_F(SetupPagesLab, DDNSCustomServerReachesTheDeviceAtApply)
{
    Prompt().m_dqAnswers = {wxNO};
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kDDNS, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    // The wait step is a static setting that outlives the dialog. It is put back to 0 right after
    // the modal run, before an ASSERT can end the test.
    CNX2DlgSetup::SetApplyWaitStepMs(50);
    TTestAccessHook tHook;
    // The simulator may already have logged setparam events for this camera. Counting them first
    // makes vAll[uBefore] the first one of this test: with 2 before, it is index 2.
    size_t uBefore = Events("setparam", kDDNS).size();
    // The script runs inside ShowModal, whose return value is the end code checked below. It uses
    // EXPECT and not ASSERT: a failed ASSERT would return from the lambda before the Apply click,
    // with the modal loop still running.
    int iCode = RunModal(*pDlg, [&] {
        ToDDNSPage(pDlg.get());
        Click(pDlg.get(), "m_btnNetwork_DDNSAdvOpt");
        Choose(pDlg.get(), "m_radioBtnDDNS_ProviderCustom");
        EXPECT_FALSE(pDlg->m_bKestro8);
        EXPECT_TRUE(Find(pDlg.get(), "m_textCtrlDDNS_ServerName")->IsEnabled());
        Type(pDlg.get(), "m_textCtrlDDNS_ServerName", "ddns.example.org");
        Type(pDlg.get(), "m_textCtrlDDNS_DomainName", "example.org");
        EXPECT_EQ(Find(pDlg.get(), "m_staticTextDomainName")->GetLabel(), ".example.org");
        Type(pDlg.get(), "m_textCtrlDDNS_HostName", "cam1");
        SetKey(pDlg.get(), "key123");
        TDDNSClientInfo t;
        // Shows the data a registration would use without making one: cam1 and example.org are
        // joined with a dot, and the six MAC bytes are the keeper's.
        pDlg->FillDDNSClientInfo(&t);
        EXPECT_STREQ(t.szServer, "ddns.example.org");
        EXPECT_STREQ(t.szHostName, "cam1.example.org");
        EXPECT_EQ(t.iTimeout, 30);
        EXPECT_EQ(std::memcmp(t.abyMAC, pDlg->m_pServerKeeper->GetMacAddress(), 6), 0);
        EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_ddns_custom"));
        Prompt().m_dqAnswers = {wxNO};
        Click(pDlg.get(), "m_btnNetwork_DDNSNext");
        EXPECT_EQ(Selected(*pDlg), "pnlApply");
        Click(pDlg.get(), "m_btnNetwork_ApplyApply");
    });
    CNX2DlgSetup::SetApplyWaitStepMs(0);
    EXPECT_EQ(iCode, NX2_SETUP_END_CODE);
    std::vector<std::string> vAll = Events("setparam", kDDNS);
    ASSERT_GT(vAll.size(), uBefore);
    std::vector<std::string> v = SetParams({vAll[uBefore]});
    for (const char *psz :
         {"ddns_enable=1", "ddns_provider=CustomKestro8", "ddns_CustomKestro8_servername=ddns.example.org",
          "ddns_CustomKestro8_hostname=cam1.example.org", "ddns_CustomKestro8_usernameemail=owner@mail.example",
          "ddns_CustomKestro8_passwordkey=key123"})
        EXPECT_TRUE(Has(v, psz)) << psz;
}
