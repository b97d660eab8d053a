// The wireless step against simulated cameras: the survey table over every
// security and cipher digit, hostile reply lines, each kind of access point
// chosen with its dialogs, the key dialogs' checks, the connection test's
// success and failure pages, the classic page's checks per security, and
// what Apply sends.
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/xrc/xmlres.h>

#include "DlgWEPAuth.h"
#include "DlgWPAAuth.h"
#include "WirelessHelper.h"
#include "setuppages_support.h"

using namespace nxpages;

namespace {

// The control is looked up by name on each call and stays the dialog's own. A missing name or
// another kind of control gives nullptr, which the callers here don't test before they use it.
wxListCtrl *SiteList(CNX2DlgSetup *pDlg)
{
    return dynamic_cast<wxListCtrl *>(Find(pDlg, "m_listCtrlSiteList"));
}

// Copies the nine column texts of one row, so a test can compare a whole row at once. By index: 0
// number, 1 name, 2 mode, 3 hardware address, 4 channel, 5 security text, 6 signal with its
// percent sign, 7 cipher text, 8 the raw security and cipher digits.
std::vector<std::string> Row(wxListCtrl *pList, long lRow)
{
    std::vector<std::string> v;
    for (int i = 0; i < 9; ++i)
        v.push_back(pList->GetItemText(lRow, i).ToStdString());
    return v;
}

// A row chosen the way a click chooses it: the list reports it.
void SelectRow(CNX2DlgSetup *pDlg, long lRow)
{
    wxListCtrl *pList = SiteList(pDlg);
    // Clearing first matters when the same row is chosen twice running, as the WEP and ad hoc rows
    // are below: a row already selected would report no change, and the page would not ask again.
    for (long i = 0; i < pList->GetItemCount(); ++i)
        pList->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    // The page's handler runs inside this call, along with the dialogs it opens. A DialogDriver
    // holding the answers must therefore exist before SelectRow is called, and the outcome can be
    // checked as soon as it returns.
    pList->SetItemState(lRow, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// Smart setup up to the site-survey page, whose first arrival surveys.
void ToSurveyPage(CNX2DlgSetup *pDlg, nxtest::ScriptPrompt &prompt)
{
    // The assignment replaces whatever answers were still queued, and it has to come before the
    // click, because the question is asked while the click is being handled.
    prompt.m_dqAnswers = {wxYES};  // the wireless question
    Click(pDlg, "m_btnSystem_Next");
}

}  // namespace

// Lines a device or a neighbour's access point can put in the reply: only
// whole rows that fit come through.
TEST_F(SetupPagesLab, WirelessSurveyLinesAreReadWithinTheirColumns)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kWireless, 1, 4));
    ASSERT_NE(pDlg, nullptr);
    // The test fills the list without walking to the survey page, so it makes the columns itself;
    // without them the rows would have no cells to hold their texts.
    pDlg->SetupSiteListColumns();
    // Builds one reply line at fixed byte offsets: mode at 4, name from 6, the two-digit name
    // length at 39, hardware address at 42, channel at 60, security and cipher digits at 63,
    // signal at 66.
    auto Line = [](const std::string &strSSID, const std::string &strLen, char cMode = '0') {
        std::string s = " 1  ";
        s += cMode;
        s += ' ';
        s += strSSID;
        // Pads the name up to offset 39. A name of 32 bytes ends at 38 and gets one space; one of
        // 33 ends exactly at 39 and gets none. The test also keeps the unsigned subtraction from
        // wrapping round for anything longer.
        if (s.size() < 39)
            s += std::string(39 - s.size(), ' ');
        return s + strLen + " 00:11:22:33:44:55  6 22 77";
    };
    const std::string str32(32, 's');
    // Nine of these lines look like records and seven become rows. The 33-byte name and the name
    // with a tab are dropped; a line whose length field is absent or not a number stays as a row
    // with an empty name, as for a hidden network.
    std::string strReply = "No  M SSID\n"                              // a heading
                           "--------------------------------------\n"  // dashes
                           "ab\n"                                      // short
                           "\n" +
                           Line("good-one", " 8") + "\n" +        // fits
                           Line(str32, "32") + "\n" +             // at the record's limit
                           Line(str32 + "x", "33") + "\n" +       // longer than the record
                           " 2  0 short-line 40\n" +              // no length field: hidden
                           Line("tab\there", " 8") + "\n" +       // a control character
                           Line("caf\xc3\xa9-ap", " 8") + "\n" +  // UTF-8 bytes: its own length
                           Line("", "xx") + "\n" +                // no number: hidden
                           Line("adhoc", "05", '1') + "\r\n" +    // CRLF
                           " 3  0 cut\n";                         // fields past the end
    pDlg->FillSiteList(wxString::FromUTF8(strReply.c_str()));
    wxListCtrl *pList = SiteList(pDlg.get());
    // In order: good-one, the 32-byte name, short-line shown as hidden, the UTF-8 name, the line
    // with length "xx", adhoc, and the cut line.
    ASSERT_EQ(pList->GetItemCount(), 7);
    EXPECT_EQ(Row(pList, 0), (std::vector<std::string>{" 1", "good-one", "Infrastructure", "00:11:22:33:44:55", " 6",
                                                       "WPA2", "77%", "AES", "22"}));
    EXPECT_EQ(Row(pList, 1)[1], str32);
    EXPECT_EQ(Row(pList, 2)[1], "");
    // The name is 7 characters but 8 bytes, and the length field says 8, so the length must be
    // taken in bytes for the last letter to survive.
    EXPECT_EQ(Row(pList, 3)[1], "caf\xc3\xa9-ap");
    // Line pads by bytes too, so the channel sits at byte 60. Counting characters instead would
    // move each later field of this row by one.
    EXPECT_EQ(Row(pList, 3)[4], " 6");  // the columns count bytes
    EXPECT_EQ(Row(pList, 4)[1], "");
    EXPECT_EQ(Row(pList, 5)[1], "adhoc");
    EXPECT_EQ(Row(pList, 5)[2], "Ad-hoc");
    // The signal is the last field before the carriage return, so this shows that the line ending
    // does not get into the text. The length "05" with its leading zero was read as 5.
    EXPECT_EQ(Row(pList, 5)[6], "77%");
    // The cut line still reaches offset 4, so its mode is known. The fields beyond its end come
    // out empty, and the signal column shows just the percent sign that is added to each value.
    EXPECT_EQ(Row(pList, 6), (std::vector<std::string>{" 3", "", "Infrastructure", "", "", "", "%", "", ""}));
    // The hidden columns carry data only.
    for (int i : {0, 3, 7, 8}) {
        EXPECT_EQ(pList->GetColumnWidth(i), 0) << i;
    }
    // An empty reply removes the seven earlier rows, so a fill replaces the list and does not add
    // to it.
    pDlg->FillSiteList("");
    EXPECT_EQ(pList->GetItemCount(), 0);
}

// The survey of a camera: every security and cipher digit, then each kind
// of access point chosen with the dialogs it needs.
TEST_F(SetupPagesLab, WirelessSurveyAndChoosingEachKindOfAccessPoint)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kWireless, 1, 4));
    ASSERT_NE(pDlg, nullptr);
    ToSurveyPage(pDlg.get(), Prompt());
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_Wireless");
    EXPECT_TRUE(pDlg->m_tWirelessSetupInfo.m_bSiteSurveyStarted);
    wxListCtrl *pList = SiteList(pDlg.get());
    ASSERT_EQ(pList->GetItemCount(), 9);
    // Name, security text and cipher text expected for each row. Security 0 shows as a dash, while
    // a digit outside the known ones, such as 5 or 9 in odd-sec, shows as an empty text.
    const char *const aapsz[9][3] = {{"open-ap", "-", ""},        {"wpa1-tkip", "WPA1", "TKIP"},
                                     {"wpa2-aes", "WPA2", "AES"}, {"wpa2-auto", "WPA2 Auto", "TKIP/AES"},
                                     {"wep-net", "WEP", ""},      {"odd-sec", "", ""},
                                     {"", "WPA2 Auto", "AES"},    {"adhoc-cam", "-", ""},
                                     {"bad<name", "-", ""}};
    for (long i = 0; i < 9; ++i) {
        std::vector<std::string> v = Row(pList, i);
        EXPECT_EQ(v[1], aapsz[i][0]) << i;
        EXPECT_EQ(v[5], aapsz[i][1]) << i;
        EXPECT_EQ(v[7], aapsz[i][2]) << i;
    }
    EXPECT_EQ(Row(pList, 7)[2], "Ad-hoc");
    EXPECT_EQ(Row(pList, 0)[6], "90%");
    // The raw digits, security 5 then cipher 9, are kept in a hidden column even where the visible
    // texts are empty.
    EXPECT_EQ(Row(pList, 5)[8], "59");
    EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_wireless_survey"));
    // A reference to the dialog's own record, so each block below sees what its SelectRow changed.
    // The blocks run on one dialog and inherit the state left by the block before.
    TWirelessSetupInfo &t = pDlg->m_tWirelessSetupInfo;
    // Forgets the question asked on the way here, since the later comparisons expect exact lists
    // of texts.
    TakeTexts();

    {  // No security: nothing asked.
        // An empty list of answers makes any modal dialog a test failure. Each driver lives in its
        // own block because a leftover one would still be called for the next block's dialogs and
        // would report them.
        DialogDriver d({});
        SelectRow(pDlg.get(), 0);
        EXPECT_TRUE(t.m_bAPSelected);
        EXPECT_STREQ(t.m_tSettings.szSSID, "open-ap");
        EXPECT_EQ(t.m_tSettings.iEncrypt, 0);
        EXPECT_EQ(t.m_tSettings.iMode, 1);
        // These two characters are the security digit and the cipher digit for the connection
        // test. They are numbered differently from iEncrypt, where 0 is none, 1 WEP, 2 WPA and 3
        // WPA2.
        EXPECT_STREQ(t.m_tSettings.szTestEncrypt, "00");
    }
    {  // WPA1: a short key is refused with its reason, then one is taken.
        // The driver hands out one answer each time a dialog starts, so two answers mean that the
        // key dialog is started again after the refusal. "short" has 5 characters, under the
        // minimum of 8.
        DialogDriver d({{"dlgNetwork_WPA", Press("m_btnPresharedKeyOK", "short", "m_textCtrlPreSharedKey")},
                        {"", Press("m_btnPresharedKeyOK", "passphrase1", "m_textCtrlPreSharedKey")}});
        SelectRow(pDlg.get(), 1);
        // Nothing left proves that the dialog came up as often as there were answers; too many
        // dialogs would have failed inside the driver.
        EXPECT_EQ(d.Left(), 0u);
        EXPECT_EQ(TakeTexts(), std::vector<std::string>{"Invalid pre-shared key! It should be 8 to 63 characters "
                                                        "long and contain only a~z, A~Z, and 0~9 characters."});
        EXPECT_TRUE(t.m_bAPSelected);
        EXPECT_EQ(t.m_tSettings.iEncrypt, 2);
        EXPECT_EQ(t.m_tSettings.iAlgorithm, 1);
        EXPECT_STREQ(t.m_tSettings.szPreSharedKey, "passphrase1");
        EXPECT_STREQ(t.m_tSettings.szTestEncrypt, "11");
    }
    {  // WPA2 Auto on a WPA2 camera: WPA2 with AES.
        DialogDriver d({{"", Press("m_btnPresharedKeyOK", "passphrase2", "m_textCtrlPreSharedKey")}});
        SelectRow(pDlg.get(), 3);
        EXPECT_EQ(t.m_tSettings.iEncrypt, 3);
        EXPECT_EQ(t.m_tSettings.iAlgorithm, 2);
        // The row was surveyed as security 3 and cipher 3, but the test uses "22": the automatic
        // choice is settled to one security and one cipher before it is stored.
        EXPECT_STREQ(t.m_tSettings.szTestEncrypt, "22");
        EXPECT_EQ(t.m_tSettings.bWPA2Supported, 1);
    }
    {  // WEP: length, then a hexadecimal length of non-hex letters, then a key.
        // Four rounds: "1234" has a wrong length; "abcdefghij" has 10 characters, so it counts as
        // hexadecimal and fails on g to j; "ab!de" has a valid text length but a forbidden sign;
        // the last is 26 hexadecimal digits.
        DialogDriver d({{"dlgNetwork_WEP2", Press("m_btnOK", "1234", "m_textCtrlKey1")},
                        {"", Press("m_btnOK", "abcdefghij", "m_textCtrlKey1")},
                        {"", Press("m_btnOK", "ab!de", "m_textCtrlKey1")},
                        {"", Press("m_btnOK", "0123456789abcDEF0123456789", "m_textCtrlKey1")}});
        SelectRow(pDlg.get(), 4);
        EXPECT_EQ(d.Left(), 0u);
        std::vector<std::string> v = TakeTexts();
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0], "Your WEP key should be 5, 10, 13 or 26 characters.");
        // Finding the text at position 0 makes this a check of the message's beginning, not of its
        // full wording.
        EXPECT_EQ(v[1].rfind("Invalid WEP key format! A key of 10 or 26 characters is hexadecimal", 0), 0u);
        EXPECT_EQ(v[2], "Invalid WEP key format! It should contain only a~z, A~Z, and 0~9 characters.");
        EXPECT_EQ(t.m_tSettings.iEncrypt, 1);
        EXPECT_EQ(t.m_tSettings.iKeyFormat, 1);
        // 26 hexadecimal digits are 104 bits of key, which WEP counts as 128 together with its
        // 24-bit initialization vector.
        EXPECT_EQ(t.m_tSettings.wKeyLength, 128);
        // The selected key is numbered from 1, while the array on the next line starts at 0, so
        // both mean the same key.
        EXPECT_EQ(t.m_tSettings.wKeySelect, 1);
        EXPECT_STREQ(t.m_tSettings.szKey[0], "0123456789abcDEF0123456789");
    }
    {  // WEP cancelled: not chosen.
        DialogDriver d({{"", Press("m_btnCancel")}});
        SelectRow(pDlg.get(), 4);
        // The same row was chosen successfully just before, so cancelling has to clear the flag
        // and not leave the earlier choice standing.
        EXPECT_FALSE(t.m_bAPSelected);
    }
    {  // An unknown security digit counts as none.
        DialogDriver d({});
        SelectRow(pDlg.get(), 5);
        EXPECT_TRUE(t.m_bAPSelected);
        EXPECT_EQ(t.m_tSettings.iEncrypt, 0);
    }
    {  // Hidden: too long, then a refused name, then a name and its key.
        // One row leads to four dialogs: three rounds of name entry, then the key dialog, because
        // the row's security is 3. The refusal of "a<b" leaves no text with the prompt, which is
        // why just the length message is expected.
        DialogDriver d(
            {{"setuppages_wireless_hidden_ssid", EnterText(std::string(33, 'n'))},
             {"", EnterText("a<b")},
             {"", EnterText("hidden-net")},
             {"setuppages_wireless_wpa_key", Press("m_btnPresharedKeyOK", "passphrase3", "m_textCtrlPreSharedKey")}});
        SelectRow(pDlg.get(), 6);
        EXPECT_EQ(d.Left(), 0u);
        EXPECT_EQ(TakeTexts(), std::vector<std::string>{"The length of SSID should be 1~32 characters"});
        EXPECT_TRUE(t.m_bAPSelected);
        EXPECT_TRUE(t.m_bSSIDValid);
        EXPECT_STREQ(t.m_tSettings.szSSID, "hidden-net");
        // The typed name is also written into the list, so the row is no longer shown as hidden.
        EXPECT_EQ(pList->GetItemText(6, 1), "hidden-net");
        EXPECT_STREQ(t.m_tSettings.szTestEncrypt, "22");
    }
    {  // Hidden, cancelled.
        // Puts back the empty name that the block before replaced, so that the row counts as
        // hidden and asks for a name again.
        pList->SetItem(6, 1, "");
        DialogDriver d({{"", EnterText("x", false)}});
        SelectRow(pDlg.get(), 6);
        EXPECT_FALSE(t.m_bAPSelected);
    }
    {  // Ad hoc: a channel of 1 to 11.
        DialogDriver d({{"setuppages_wireless_channel", EnterNumber(7)}});
        SelectRow(pDlg.get(), 7);
        EXPECT_TRUE(t.m_bAPSelected);
        EXPECT_EQ(t.m_tSettings.iMode, 2);
        // The channel typed by the user wins over channel 2, which the survey reported for this
        // row.
        EXPECT_EQ(t.m_tSettings.wChannel, 7);
    }
    {  // Ad hoc, cancelled.
        DialogDriver d({{"", EnterNumber(3, false)}});
        SelectRow(pDlg.get(), 7);
        EXPECT_FALSE(t.m_bAPSelected);
    }
    {  // A listed name that fails the check: chosen, and Next refuses it.
        DialogDriver d({});
        SelectRow(pDlg.get(), 8);
        EXPECT_TRUE(t.m_bAPSelected);
        // Being chosen and having a valid name are two separate flags. Selecting the row raises no
        // question; the name is checked again when Next is pressed, and the page then stays.
        EXPECT_FALSE(t.m_bSSIDValid);
        TakeTexts();
        Click(pDlg.get(), "m_btnNetwork_WirelessNext");
        EXPECT_EQ(TakeTexts(), std::vector<std::string>{
                                   "It should contain only a~z, A~Z, 0~9, /, -, _, =, +, * and space characters."});
        EXPECT_EQ(Selected(*pDlg), "pnlNetwork_Wireless");
    }
    // Deselected: Next then keeps the device's wireless settings.
    pList->SetItemState(8, 0, wxLIST_STATE_SELECTED);
    // With no row selected, the bad name no longer holds Next back; the user is told that the
    // current settings stay and the page moves on.
    EXPECT_FALSE(t.m_bAPSelected);
    Click(pDlg.get(), "m_btnNetwork_WirelessNext");
    EXPECT_EQ(TakeTexts(),
              std::vector<std::string>{"You have not chosen any AP. Current wireless settings will be kept."});
    // One page serves each outcome, no choice, failure and success, and tells them apart by which
    // of its static texts is shown.
    EXPECT_EQ(Selected(*pDlg), "pnlNetwork_WirelessUnplug");
    EXPECT_TRUE(Find(pDlg.get(), "m_staticTextWirelessNoSelected")->IsShown());
    EXPECT_FALSE(Find(pDlg.get(), "m_staticTextWirelessConnectSuccess")->IsShown());
    EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_wireless_none_chosen"));
    EXPECT_EQ(Tabs(*pDlg).back(), "Step 3>> Wireless Status");
}

// A camera without WPA2: a WPA2 row is refused, WPA2 Auto becomes WPA.
TEST_F(SetupPagesLab, WirelessWithoutWPA2)
{
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kWirelessNoWPA2, 1, 4));
    ASSERT_NE(pDlg, nullptr);
    ToSurveyPage(pDlg.get(), Prompt());
    ASSERT_EQ(SiteList(pDlg.get())->GetItemCount(), 9);
    TWirelessSetupInfo &t = pDlg->m_tWirelessSetupInfo;
    TakeTexts();
    {
        // The empty driver shows that the refusal comes before any key dialog is opened.
        DialogDriver d({});
        SelectRow(pDlg.get(), 2);
        EXPECT_FALSE(t.m_bAPSelected);
        EXPECT_EQ(TakeTexts(), std::vector<std::string>{"Invalid AP, camera does not support WPA2 encryption"});
    }
    {
        DialogDriver d({{"", Press("m_btnPresharedKeyOK", "passphrase4", "m_textCtrlPreSharedKey")}});
        SelectRow(pDlg.get(), 3);
        EXPECT_TRUE(t.m_bAPSelected);
        EXPECT_EQ(t.m_tSettings.iEncrypt, 2);
        EXPECT_EQ(t.m_tSettings.iAlgorithm, 1);
        // The same row gave "22" on the camera with WPA2; here it is settled to WPA with TKIP,
        // "11".
        EXPECT_STREQ(t.m_tSettings.szTestEncrypt, "11");
    }
}

// The connection test, success on one camera and failure on the other;
// after success, Apply sends the access point's settings.
TEST_F(SetupPagesLab, WirelessConnectionTestPagesAndApply)
{
    {
        std::unique_ptr<CNX2DlgSetup> pDlg(Open(kWirelessNoWPA2, 1, 4));
        ASSERT_NE(pDlg, nullptr);
        ToSurveyPage(pDlg.get(), Prompt());
        // The driver stays through the connection test as well. Progress dialogs pass through it
        // uncounted, so they don't fail the test.
        DialogDriver d({});
        SelectRow(pDlg.get(), 0);
        TakeTexts();
        Prompt().m_dqAnswers = {wxYES};
        Click(pDlg.get(), "m_btnNetwork_WirelessNext");
        std::vector<std::string> v = TakeTexts();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0], "Do you need to switch to WLAN connection now?\nPress \"Yes\", then your device will try to "
                        "connect to the AP.");
        EXPECT_EQ(Selected(*pDlg), "pnlNetwork_WirelessUnplug");
        EXPECT_TRUE(pDlg->m_tWirelessSetupInfo.m_bConnectTested);
        // Tested and succeeded are separate flags, so a failed test can be told from one that was
        // not run.
        EXPECT_FALSE(pDlg->m_tWirelessSetupInfo.m_bConnectOK);
        EXPECT_TRUE(Find(pDlg.get(), "m_staticTextWirelessConnectFailed")->IsShown());
        EXPECT_FALSE(Find(pDlg.get(), "m_staticTextWirelessConnectSuccess")->IsShown());
        EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_wireless_failed"));
        // The dialog goes first, because it works through its m_pServerKeeper pointer; the keepers
        // are cleared before the second camera is opened.
        pDlg.reset();
        m_pIn->m_vKeepers.clear();
    }
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kWireless, 1, 4));
    ASSERT_NE(pDlg, nullptr);
    // A static setting shared by each setup dialog in the process, so it is put back to 0 after
    // the run.
    CNX2DlgSetup::SetApplyWaitStepMs(50);
    TTestAccessHook tHook;
    // The camera is shared by the whole suite and its log may already hold requests from other
    // tests. The count marks where this test's own requests begin.
    size_t uBefore = Events("setparam", kWireless).size();
    // Apply ends the dialog with a code, so the steps run inside a modal loop, which gives that
    // code back.
    int iCode = RunModal(*pDlg, [&] {
        ToSurveyPage(pDlg.get(), Prompt());
        {
            DialogDriver d({{"", Press("m_btnPresharedKeyOK", "passphrase5", "m_textCtrlPreSharedKey")}});
            SelectRow(pDlg.get(), 1);
        }
        // This camera is set up with two results, '02 and then '00, and ends on the success page;
        // the failing one above had the single '01 Fail.
        Prompt().m_dqAnswers = {wxYES};
        Click(pDlg.get(), "m_btnNetwork_WirelessNext");
        EXPECT_TRUE(pDlg->m_tWirelessSetupInfo.m_bConnectOK);
        EXPECT_TRUE(Find(pDlg.get(), "m_staticTextWirelessConnectSuccess")->IsShown());
        EXPECT_FALSE(Find(pDlg.get(), "m_staticTextWirelessNoSelected")->IsShown());
        EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_wireless_success"));
        Click(pDlg.get(), "m_btnNetwork_WirelessUnplugNext");
        EXPECT_EQ(Selected(*pDlg), "pnlApply");
        Click(pDlg.get(), "m_btnNetwork_ApplyApply");
    });
    CNX2DlgSetup::SetApplyWaitStepMs(0);
    EXPECT_EQ(iCode, NX2_SETUP_END_CODE);
    std::vector<std::string> vTest = Events("wlconn_test", kWireless);
    ASSERT_FALSE(vTest.empty());
    // The backslash before each inner quote is part of the searched text, because the quotes are
    // escaped in the log line. EZ_Encrypt=11 is the szTestEncrypt value of a WPA1 row with TKIP.
    for (const char *psz : {"EZ_SSID=\\\"wpa1-tkip\\\"", "EZ_Encrypt=11", "EZ_RemoteIP=198.51.100.10"}) {
        EXPECT_NE(vTest.back().find(psz), std::string::npos) << psz << " in " << vTest.back();
    }
    std::vector<std::string> vAll = Events("setparam", kWireless);
    ASSERT_GT(vAll.size(), uBefore);
    // Looks at the first new setparam alone, so the wireless settings must arrive together in that
    // one request. Here wireless_encrypt is the iEncrypt number, 2, and not the "11" of the
    // connection test.
    std::vector<std::string> v = SetParams({vAll[uBefore]});
    for (const char *psz : {"wireless_ssid=wpa1-tkip", "wireless_wlmode=Infra", "wireless_encrypt=2",
                            "wireless_presharedkey=passphrase5", "wireless_algorithm=TKIP"})
        EXPECT_TRUE(Has(v, psz)) << psz;
}

// The key dialogs by themselves, as their resources make them.
TEST_F(SetupPagesLab, WirelessKeyDialogsCheckTheirKeys)
{
    wxFrame *pOwner = new wxFrame(nullptr, wxID_ANY, "owner");
    // Made with new and ended with Destroy below, as the toolkit expects of top-level windows,
    // which may still have events pending.
    CDlgWEPAuth &wep = *new CDlgWEPAuth(pOwner);
    ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&wep, nullptr, "dlgNetwork_WEP2"));
    EXPECT_EQ(wep.GetTitle(), "WEP Authentication");
    // The length decides how a key is read: 5 or 13 characters are text, format 2, and 10 or 26
    // are hexadecimal, format 1. So "abcdefghij" fails although each of its letters would be fine
    // in a text key.
    struct {
        const char *pszKey;
        int iResult, iFormat, iLength;
    } at[] = {
        {"abcde", 0, 2, 64},          {"0123456789", 0, 1, 64},
        {"abcdefghijklm", 0, 2, 128}, {"0123456789ABCDEFabcdef0123", 0, 1, 128},
        {"abcdefghij", -1, 0, 0},     {"", -1, 0, 0},
        {"12345678901", -1, 0, 0},    {"ab de", -1, 0, 0},
    };
    for (const auto &t : at) {
        SCOPED_TRACE(t.pszKey);
        TWirelessSettings s = {};
        Type(&wep, "m_textCtrlKey1", t.pszKey);
        TakeTexts();
        EXPECT_EQ(wep.CheckKey(&s), t.iResult);
        // Each refusal shows exactly one box, and a good key shows none. The texts were emptied
        // just before the check, so earlier rows don't count.
        EXPECT_EQ(TakeTexts().size(), t.iResult == 0 ? 0u : 1u);
        if (t.iResult == 0) {
            EXPECT_EQ(s.iKeyFormat, t.iFormat);
            EXPECT_EQ(s.wKeyLength, t.iLength);
            EXPECT_STREQ(s.szKey[0], t.pszKey);
        }
    }
    CDlgWPAAuth &wpa = *new CDlgWPAAuth(pOwner);
    ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&wpa, nullptr, "dlgNetwork_WPA"));
    EXPECT_EQ(dynamic_cast<wxTextCtrl *>(Find(&wpa, "m_textCtrlPreSharedKey"))->GetValue(), "");
    // The key field is still empty here, yet the result differs from the -1 of a refused key: the
    // missing record is noticed before the key is looked at.
    EXPECT_EQ(wpa.CheckKey(nullptr), (int)ERR_INVALID_ARG);
    // The first has 7 characters, one under the minimum; the other two are long enough at 9 and
    // fail on the space and the exclamation mark. "abcd1234" below passes at exactly 8.
    for (const char *psz : {"1234567", "pass word", "pass!word"}) {
        TWirelessSettings s = {};
        Type(&wpa, "m_textCtrlPreSharedKey", psz);
        TakeTexts();
        EXPECT_EQ(wpa.CheckKey(&s), -1) << psz;
        EXPECT_EQ(TakeTexts().size(), 1u) << psz;
    }
    TWirelessSettings s = {};
    Type(&wpa, "m_textCtrlPreSharedKey", "abcd1234");
    EXPECT_EQ(wpa.CheckKey(&s), 0);
    EXPECT_STREQ(s.szPreSharedKey, "abcd1234");
    // The helper's workers refuse a missing argument.
    CWirelessHelper helper(nullptr, pOwner);
    // The workers take their argument as an integer holding an address, so 0 is a null pointer.
    // The next test passes the address of a wxString in the same way.
    EXPECT_EQ(helper.SiteSurvey(0), -1);
    EXPECT_EQ(helper.TestConnection(0), -1);
    wep.Destroy();
    wpa.Destroy();
    pOwner->Destroy();
}

// A camera without wireless: the survey fails and leaves the reply alone.
TEST_F(SetupPagesLab, WirelessHelperSurveyOfACameraWithoutWireless)
{
    CServerKeeper *pKeeper = m_pIn->Open(kPorts);
    ASSERT_NE(pKeeper, nullptr);
    CWirelessHelper helper(pKeeper, nullptr);
    wxString str = "before";
    // The cast is needed because the code has its top bit set and SiteSurvey returns an int. It
    // also differs from the -1 given for a missing argument.
    EXPECT_EQ(helper.SiteSurvey((intptr_t)&str), (int)0x8000600au);
    EXPECT_EQ(str, "before");
}

// The classic page: channels of the device's range, the choices by mode,
// each security's checks, and the record the keeper then holds.
TEST_F(SetupPagesLab, WirelessClassicPageChecksPerSecurity)
{
    // Both answers are queued in the order of the questions, before the clicks that lead to them.
    Prompt().m_dqAnswers = {wxNO, wxYES};  // no PPPoE; wireless
    std::unique_ptr<CNX2DlgSetup> pDlg(Open(kWireless, 0, 4));
    ASSERT_NE(pDlg, nullptr);
    Click(pDlg.get(), "m_btnSystem_Next");
    Click(pDlg.get(), "m_btnNetwork_LANNext");
    ASSERT_EQ(Selected(*pDlg), "pnlNetwork_WirelessClassic");
    TakeTexts();
    wxChoice *pChannel = dynamic_cast<wxChoice *>(Find(pDlg.get(), "m_choiceChannel"));
    wxChoice *pEncrypt = dynamic_cast<wxChoice *>(Find(pDlg.get(), "m_choiceEncrypt"));
    int iFirst = 0, iLast = 0;
    pDlg->m_pServerKeeper->GetWirelessChannelRange(&iFirst, &iLast);
    // One entry for each channel, both ends included: a range of 1 to 11 would give 11 entries.
    ASSERT_EQ((int)pChannel->GetCount(), iLast - iFirst + 1);
    EXPECT_EQ(pChannel->GetString(0), wxString::Format("%d", iFirst));
    // In infrastructure mode the access point decides the channel, so the choice is off until
    // Ad-Hoc is picked below.
    EXPECT_FALSE(pChannel->IsEnabled());
    EXPECT_EQ(pEncrypt->GetCount(), 4u);  // with WPA2-PSK
    EXPECT_FALSE(Text(pDlg.get(), "m_textCtrlSSID").empty());
    // Ad-Hoc offers None and WEP; a WPA choice falls back to None.
    Pick(pDlg.get(), "m_choiceEncrypt", "WPA-PSK");
    EXPECT_TRUE(Find(pDlg.get(), "m_pnlWPA")->IsShown());
    Pick(pDlg.get(), "m_choiceWirelessMode", "Ad-Hoc");
    // Changing the mode rebuilds the list of securities. WPA-PSK is no longer in it, so the
    // selection drops to None and the WPA panel is hidden with it.
    EXPECT_EQ(pEncrypt->GetCount(), 2u);
    EXPECT_EQ(pEncrypt->GetStringSelection(), "None");
    EXPECT_TRUE(pChannel->IsEnabled());
    EXPECT_FALSE(Find(pDlg.get(), "m_pnlWPA")->IsShown());
    Pick(pDlg.get(), "m_choiceWirelessMode", "Infrastructure");
    EXPECT_EQ(pEncrypt->GetCount(), 4u);

    // Each row fills the whole page and gives the caption of the box expected. The last row has to
    // be one that passes, because the checks after the loop read the settings it left behind.
    struct {
        const char *pszName;
        const char *pszSSID, *pszEncrypt, *pszLength, *pszFormat, *pszKey, *pszPSK;
        const char *pszCaption;  // nullptr: passes
    } at[] = {
        {"bad SSID", "ho<me", "None", "64 bits", "HEX", "", "", "Invalid SSID Format"},
        {"WEP 128 ASCII of 13", "home", "WEP", "128 bits", "ASCII", "abcdefghijklm", "", nullptr},
        {"WEP 128 HEX of 13", "home", "WEP", "128 bits", "HEX", "abcdefghijklm", "", "Invalid WEP Key Format"},
        {"WPA-PSK short", "home", "WPA-PSK", "64 bits", "HEX", "", "short", "Invalid WPA Key Format"},
        {"WPA2-PSK with !", "home", "WPA2-PSK", "64 bits", "HEX", "", "pass!word", "Invalid WPA2 Key Format"},
        {"None checks no key", "home", "None", "64 bits", "HEX", "x", "y", nullptr},
        {"WPA2-PSK good", "home-net", "WPA2-PSK", "64 bits", "HEX", "", "goodpass99", nullptr},
    };
    for (const auto &t : at) {
        SCOPED_TRACE(t.pszName);
        // A row that passed left the dialog on the Apply page, so the next one first goes back; a
        // refused row is already on the right page.
        if (Selected(*pDlg) != "pnlNetwork_WirelessClassic")
            Click(pDlg.get(), "m_btnNetwork_ApplyBack");
        Type(pDlg.get(), "m_textCtrlSSID", t.pszSSID);
        Pick(pDlg.get(), "m_choiceEncrypt", t.pszEncrypt);
        Pick(pDlg.get(), "m_choiceKeyLength", t.pszLength);
        Pick(pDlg.get(), "m_choiceKeyFormat", t.pszFormat);
        for (const char *psz : {"m_textCtrlKey1", "m_textCtrlKey2", "m_textCtrlKey3", "m_textCtrlKey4"})
            Type(pDlg.get(), psz, std::string(psz) == "m_textCtrlKey1" ? t.pszKey : "");
        // With WEP, the other three keys get the same text as the first, so the result does not
        // depend on which of the four is selected.
        if (std::string(t.pszEncrypt) == "WEP")
            for (const char *psz : {"m_textCtrlKey2", "m_textCtrlKey3", "m_textCtrlKey4"})
                Type(pDlg.get(), psz, t.pszKey);
        Type(pDlg.get(), "m_textCtrlPreSharedKey", t.pszPSK);
        TakeTexts();
        Click(pDlg.get(), "m_btnNetwork_WirelessClassicNext");
        if (t.pszCaption == nullptr) {
            EXPECT_TRUE(TakeTexts().empty());
            EXPECT_EQ(Selected(*pDlg), "pnlApply");
            continue;
        }
        // The box is read directly because TakeTexts gives the messages without their captions. It
        // is forgotten at the next row's TakeTexts.
        ASSERT_EQ(Prompt().m_vAsked.size(), 1u);
        EXPECT_EQ(Prompt().m_vAsked[0].strCaption, t.pszCaption);
        EXPECT_EQ(Selected(*pDlg), "pnlNetwork_WirelessClassic");
        if (std::string(t.pszName) == "WEP 128 HEX of 13") {
            EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "setuppages_wireless_classic_wep"));
        }
    }
    TWirelessSettings s = {};
    // Apply was not pressed in this test, so the keeper's record must have been updated by the
    // page's own Next. iEncrypt 3 is WPA2, and iMode 1 shows that the visit to Ad-Hoc left no
    // trace.
    pDlg->m_pServerKeeper->GetWirelessSettings(&s);
    EXPECT_STREQ(s.szSSID, "home-net");
    EXPECT_EQ(s.iEncrypt, 3);
    EXPECT_STREQ(s.szPreSharedKey, "goodpass99");
    EXPECT_EQ(s.iMode, 1);
}
