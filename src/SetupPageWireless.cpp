// The wireless step: in smart setup the site survey, the chosen access point
// with its key and the connection test, then the status page; in manual
// setup the classic page of typed settings.
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/numdlg.h>
#include <wx/panel.h>
#include <wx/textdlg.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <cstring>

#include "DataBinder.h"
#include "DataProvider.h"
#include "DlgWEPAuth.h"
#include "DlgWPAAuth.h"
#include "NX2App.h"
#include "NX2DlgSetup.h"
#include "NX2Prompt.h"
#include "NX2Utility.h"
#include "Restrict.h"
#include "WirelessHelper.h"

namespace {

// Sets up the device's wireless link, either from a list of access points it has found or from
// typed values. In smart setup OnSiteSurvey fetches a text reply on a worker, FillSiteList turns
// it into rows, and selecting a row makes SelectAccessPoint fill m_tWirelessSetupInfo.m_tSettings.
// OnWirelessNext then offers a connection test and shows its outcome on the status page. Manual
// setup uses a binder instead, whose key rules read flags that UpdateWirelessSelectionFlags must
// refresh first. The constant here marks a choice that was cancelled or refused, apart from 0 and
// from -1 for a bad SSID.
const int kNotChosen = (int)0x80005001u;
const char *const kSiteList = "m_listCtrlSiteList";
// The SSID field of the record holds 32 bytes and its terminator.
const unsigned kMaxSSID = sizeof(((TWirelessSettings *)nullptr)->szSSID) - 1;

struct TColumn {
    const char *pszHeading;
    int iWidth;
};
// The order is that of TSiteRow::astrColumn and of the column numbers SelectAccessPoint reads, so
// a column cannot be moved here alone.
const TColumn kColumns[] = {{"No", 40},
                            {"SSID", 120},
                            {"Mode", 100},
                            {"BSSID", 120},
                            {"Channel", 80},
                            {"Encryption", 80},
                            {"Signal Length", 100},
                            {"Encryption Algorithm", 120},
                            {"Encryption Byte", 120}};

// The bytes of a reply line from position to position + count, as far as
// the line reaches.
std::string Field(const std::string &s, size_t uPos, size_t uCount)
{
    // The test is needed because substr throws when the position lies beyond the end; a count that
    // is too large is simply cut.
    return uPos < s.size() ? s.substr(uPos, uCount) : std::string();
}

wxString Wide(const std::string &s)
{
    // Text that does not convert comes back empty. ParseSiteLine relies on this to recognise a
    // name that is no text.
    return wxString(s.c_str(), *wxConvCurrent);
}

// These words go into the list and are compared again, letter for letter, in SelectAccessPoint. A
// new wording here has to be made there as well; a word it does not know is treated as no
// encryption.
const char *SecurityWord(char c)
{
    switch (c) {
    case '0': return "-";
    case '1': return "WPA1";
    case '2': return "WPA2";
    case '3': return "WPA2 Auto";
    case '4': return "WEP";
    default: return "";
    }
}

// SelectAccessPoint looks for the plain TKIP and AES words. TKIP/AES and the empty word lead it to
// a default that depends on the encryption.
const char *CipherWord(char c)
{
    switch (c) {
    case '1': return "TKIP";
    case '2': return "AES";
    case '3': return "TKIP/AES";
    default: return "";
    }
}

struct TSiteRow {
    wxString astrColumn[9];
};

// One line of the survey reply in its fixed columns. The line comes from
// the device, its names from any access point in radio range: false for a
// line that is no access point or does not fit (a name longer than the
// record holds, a length running past the line, control characters, a name
// that is no text).
bool ParseSiteLine(const std::string &strLine, TSiteRow *pRow)
{
    // Column 4 tells the mode, 0 or 1. Headings and other lines without that digit drop out here.
    if (strLine.size() < 5 || (strLine[4] != '0' && strLine[4] != '1')) {
        return false;
    }
    for (unsigned char c : strLine) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    unsigned uLength = 0;
    {
        // The length is two characters, padded on the left with spaces: " 7" gives 7 and "32"
        // gives 32. Two digits cannot overflow. A blank field gives 0, which stands for a hidden
        // name.
        std::string strLen = Field(strLine, 39, 2);
        size_t i = 0;
        while (i < strLen.size() && strLen[i] == ' ') {
            ++i;
        }
        for (; i < strLen.size() && strLen[i] >= '0' && strLen[i] <= '9'; ++i) {
            uLength = uLength * 10 + (unsigned)(strLen[i] - '0');
        }
    }
    // The name starts at column 6, so a name of 7 bytes needs a line of at least 13. The check
    // comes before substr, and the full 32 bytes end at column 37, short of the length field at
    // 39.
    if (uLength > kMaxSSID || 6 + uLength > strLine.size()) {
        return false;
    }
    std::string strSSID = strLine.substr(6, uLength);
    wxString strWideSSID = Wide(strSSID);
    // An empty result from a non-empty name means the conversion failed. Without this test the row
    // would pass for a hidden access point and ask for a name.
    if (!strSSID.empty() && strWideSSID.empty()) {
        return false;
    }
    // Two code characters, security then cipher: "22" becomes WPA2 and AES. The raw pair is also
    // kept in column 8 for the connection test.
    const std::string strCodes = Field(strLine, 63, 2);
    // *pRow is written from here on, after all the checks, so a refused line leaves it untouched.
    pRow->astrColumn[0] = Wide(Field(strLine, 0, 2));
    pRow->astrColumn[1] = strWideSSID;
    pRow->astrColumn[2] = strLine[4] == '0' ? "Infrastructure" : "Ad-hoc";
    pRow->astrColumn[3] = Wide(Field(strLine, 42, 17));
    pRow->astrColumn[4] = Wide(Field(strLine, 60, 2));
    pRow->astrColumn[5] = SecurityWord(strCodes.size() > 0 ? strCodes[0] : '\0');
    pRow->astrColumn[6] = Wide(Field(strLine, 66, 2)) + "%";
    pRow->astrColumn[7] = CipherWord(strCodes.size() > 1 ? strCodes[1] : '\0');
    pRow->astrColumn[8] = Wide(strCodes);
    return true;
}

// Runs one wireless request on a worker under the progress dialog; false
// when the worker could not be created (its box was shown, nothing waited).
bool RunWirelessJob(wxWindow *pParent, CWirelessHelper *pHelper, int (CWirelessHelper::*pfJob)(intptr_t),
                    intptr_t param, int *piResult, const wxString &strTitle, const wxString &strMessage)
{
    // Lives on this stack and is shared with the worker, so the function must not return before
    // the worker is done. The same holds for what param and piResult point to.
    std::atomic<int> bDone{0};
    auto *pThread = new ThreadHelper<CWirelessHelper>(pHelper, pfJob, param, &bDone, piResult);
    // A null helper ends the test before StartThreadHelper is called. That is why the thread
    // object is deleted here in that case alone.
    if (pHelper == nullptr || StartThreadHelper(pThread, &bDone, piResult, wxString("Insufficient resource!"),
                                                [](const wxString &) {}) != 0) {
        if (pHelper == nullptr) {
            delete pThread;
        }
        NX2_Prompt(_("Site survey failed"), _("Error"), wxOK | wxCENTRE);
        return false;
    }
    // Blocks until bDone is set, which keeps the locals and the caller's buffers valid for the
    // worker.
    WaitWithProgressDialog(pParent, 150, 1000, strTitle, strMessage, &bDone, false);
    return true;
}

}  // namespace

bool CNX2DlgSetup::HasWirelessPages() const
{
    return true;
}

// The smart setup's site-survey page.

void CNX2DlgSetup::ShowWirelessPage()
{
    // Kept in a member because SelectAccessPoint needs it later, each time a row is chosen.
    m_bWPA2Supported = m_pServerKeeper->IsWPA2Supported();
    SetupSiteListColumns();
    // The helper is tied to the keeper and this window; an earlier one is replaced when the page
    // is shown again.
    delete m_pWirelessHelper;
    m_pWirelessHelper = new CWirelessHelper(m_pServerKeeper, this);
    AppendPage(m_pnlWireless, ">> Wireless", false, &m_bStepWireless);
}

void CNX2DlgSetup::SetupSiteListColumns()
{
    wxListCtrl *pList = dynamic_cast<wxListCtrl *>(DataBinder_FindByName(this, kSiteList));
    if (pList == nullptr) {
        return;
    }
    // The columns are added once, so a second visit does not double them.
    if (pList->GetColumnCount() == 0) {
        for (size_t i = 0; i < sizeof kColumns / sizeof kColumns[0]; ++i) {
            pList->InsertColumn((long)i, wxGetTranslation(kColumns[i].pszHeading), wxLIST_FORMAT_LEFT,
                                kColumns[i].iWidth);
        }
    }
    // Number, BSSID, cipher and raw codes are hidden by a width of 0. They have to stay in the
    // list, since SelectAccessPoint reads columns 7 and 8 back from it.
    for (int i : {0, 3, 7, 8}) {
        pList->SetColumnWidth(i, 0);
    }
}

void CNX2DlgSetup::OnSiteSurvey(wxCommandEvent &)
{
    TWirelessSetupInfo &t = m_tWirelessSetupInfo;
    // The reply text and the result code are written by the worker straight into
    // m_tWirelessSetupInfo. A missing helper makes the cast null, which RunWirelessJob reports as
    // a failure.
    if (!RunWirelessJob(this, dynamic_cast<CWirelessHelper *>(m_pWirelessHelper), &CWirelessHelper::SiteSurvey,
                        (intptr_t)&t.m_wxsSiteSurveyResult, &t.m_iSiteSurveyResult, _("Site Survey"),
                        _("The device is doing site survey..."))) {
        return;
    }
    // A failed survey left the text as it was: the earlier rows come back.
    FillSiteList(t.m_wxsSiteSurveyResult);
}

void CNX2DlgSetup::FillSiteList(const wxString &strReply)
{
    wxListCtrl *pList = dynamic_cast<wxListCtrl *>(DataBinder_FindByName(this, kSiteList));
    if (pList == nullptr) {
        return;
    }
    pList->DeleteAllItems();
    // The columns count the device's bytes, so the lines are read in the
    // bytes the reply was converted from.
    wxStringTokenizer tok(strReply, "\n", wxTOKEN_STRTOK);
    while (tok.HasMoreTokens()) {
        wxString strLine = tok.GetNextToken();
        // A reply with CR LF line ends would otherwise lose each of its rows, because
        // ParseSiteLine refuses control characters.
        if (strLine.EndsWith("\r")) {
            strLine.RemoveLast();
        }
        wxCharBuffer buf = strLine.mb_str(*wxConvCurrent);
        TSiteRow row;
        if (!ParseSiteLine(std::string(buf.data(), buf.length()), &row)) {
            continue;
        }
        // Appending at the current count keeps the order of the reply and leaves no gaps where
        // lines were refused.
        long lRow = pList->InsertItem(pList->GetItemCount(), row.astrColumn[0]);
        for (int i = 1; i < 9; ++i) {
            pList->SetItem(lRow, i, row.astrColumn[i]);
        }
    }
}

// Turns the selected row into connection settings, asking for whatever the survey cannot tell: a
// hidden name, an ad-hoc channel, a key. Returns 0 when done or when no row is selected, -1 when
// the listed name has characters that are not accepted, and kNotChosen when a dialog was cancelled
// or the device cannot use the access point.
int CNX2DlgSetup::SelectAccessPoint()
{
    wxListCtrl *pList = dynamic_cast<wxListCtrl *>(DataBinder_FindByName(this, kSiteList));
    long lRow = pList != nullptr ? pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) : -1;
    if (lRow < 0) {
        return 0;
    }
    TWirelessSetupInfo &t = m_tWirelessSetupInfo;
    TWirelessSettings &s = t.m_tSettings;
    // Clears the name, key and channel of the access point chosen before, so nothing of it mixes
    // with the new one.
    std::memset(&s, 0, sizeof s);
    WxStringToChar(pList->GetItemText(lRow, 8), s.szTestEncrypt, sizeof s.szTestEncrypt - 1);

    wxString strSSID = pList->GetItemText(lRow, 1);
    if (!strSSID.empty()) {
        // A bad listed name ends the selection with -1. OnSiteListSelected still counts the row as
        // chosen, and OnWirelessNext then explains the problem and stays.
        t.m_bSSIDValid = IsValidSSIDText(strSSID);
        if (!t.m_bSSIDValid) {
            return -1;
        }
        WxStringToChar(strSSID, s.szSSID, kMaxSSID);
    } else {
        // Repeats until the name is accepted or the person cancels; an empty name or one of 33
        // characters brings a message and a new try.
        for (;;) {
            wxTextEntryDialog dlg(this, "This is a hidden AP, please enter the proper SSID \n", "SSID for hidden AP",
                                  "default", wxOK | wxCANCEL);
            if (dlg.ShowModal() != wxID_OK) {
                return kNotChosen;
            }
            strSSID = dlg.GetValue();
            if (strSSID.empty() || strSSID.length() > kMaxSSID) {
                NX2_Prompt(_("The length of SSID should be 1~32 characters"), _("Incorrect SSID"), wxOK | wxCENTRE);
                continue;
            }
            // Characters were counted above, while the record holds bytes, so the copy's own
            // result is checked too before the name is accepted.
            if (!IsValidSSIDText(strSSID) || WxStringToChar(strSSID, s.szSSID, kMaxSSID) != 0) {
                t.m_bSSIDValid = false;
                continue;
            }
            t.m_bSSIDValid = true;
            // The name goes into the list as well, so selecting this row again finds it filled in
            // and does not ask a second time.
            pList->SetItem(lRow, 1, strSSID);
            break;
        }
    }

    // An ad-hoc row needs a channel from 1 to 11, with 1 offered. For infrastructure the channel
    // stays at the 0 left by the memset.
    if (pList->GetItemText(lRow, 2) == "Ad-hoc") {
        s.iMode = 2;
        wxNumberEntryDialog dlg(this, _("Please choose a channel for connecting"), _("Channel:"), _("Select Channel"),
                                1, 1, 11);
        if (dlg.ShowModal() != wxID_OK) {
            return kNotChosen;
        }
        s.wChannel = (uint16_t)dlg.GetValue();
    } else {
        s.iMode = 1;
    }
    s.bWPA2Supported = m_bWPA2Supported ? 1 : 0;

    const wxString strSecurity = pList->GetItemText(lRow, 5);
    CDlgKeyAuth *pKeyDialog = nullptr;
    // Tested before any key is asked for. WPA2 Auto is let through, because such an access point
    // can still be reached with WPA.
    if (strSecurity == "WPA2" && !m_bWPA2Supported) {
        NX2_Prompt(_("Invalid AP, camera does not support WPA2 encryption"), _("Incorrect AP"), wxOK | wxCENTRE);
        return kNotChosen;
    }
    if (strSecurity == "WPA1" || strSecurity == "WPA2 Auto" || strSecurity == "WPA2") {
        // WPA2 Auto becomes WPA2 on a device that supports it and WPA on one that does not. The
        // first test code follows: from '3' it turns into '2' or '1', so it names one protocol
        // instead of a choice.
        const bool bWPA2 = m_bWPA2Supported && strSecurity != "WPA1";
        s.iEncrypt = bWPA2 ? 3 : 2;
        s.szTestEncrypt[0] = bWPA2 ? '2' : '1';
        pKeyDialog = new CDlgWPAAuth(this);
        wxXmlResource::Get()->LoadDialog(pKeyDialog, nullptr, t.m_wxsWPADlgName);
    } else if (strSecurity == "WEP") {
        s.iEncrypt = 1;
        pKeyDialog = new CDlgWEPAuth(this);
        wxXmlResource::Get()->LoadDialog(pKeyDialog, nullptr, t.m_wxsWEPDlgName);
    } else {
        s.iEncrypt = 0;
    }
    if (pKeyDialog != nullptr) {
        // A key that CheckKey refuses brings the same dialog up again. The dialog is deleted on
        // both ways out, acceptance and cancelling.
        for (;;) {
            if (pKeyDialog->ShowModal() != NX2_DLG_OK) {
                delete pKeyDialog;
                return kNotChosen;
            }
            if (pKeyDialog->CheckKey(&s) == 0) {
                break;
            }
        }
        delete pKeyDialog;
    }

    const wxString strCipher = pList->GetItemText(lRow, 7);
    // One plain cipher is taken as listed. A mixed or unknown one follows the encryption: AES for
    // WPA2, TKIP for WPA, with the second test code rewritten to match. The codes "33" thus end as
    // "22" with WPA2 support and as "11" without it, while "31" with support ends as "21". WEP and
    // open networks keep algorithm 0 in the mixed or unknown case.
    if (strCipher == "TKIP") {
        s.iAlgorithm = 1;
    } else if (strCipher == "AES") {
        s.iAlgorithm = 2;
    } else if (s.iEncrypt == 3) {
        s.iAlgorithm = 2;
        s.szTestEncrypt[1] = '2';
    } else if (s.iEncrypt == 2) {
        s.iAlgorithm = 1;
        s.szTestEncrypt[1] = '1';
    }
    return 0;
}

void CNX2DlgSetup::OnSiteListSelected(wxListEvent &)
{
    // Compared with kNotChosen and not with 0, so that a row with a bad SSID counts as selected
    // and OnWirelessNext can object to it.
    m_tWirelessSetupInfo.m_bAPSelected = SelectAccessPoint() != kNotChosen;
}

void CNX2DlgSetup::OnSiteListDeselected(wxListEvent &)
{
    // Also removes the key typed for the row. m_bSSIDValid may stay as it is, since OnWirelessNext
    // reads it just when an access point is selected.
    std::memset(&m_tWirelessSetupInfo.m_tSettings, 0, sizeof m_tWirelessSetupInfo.m_tSettings);
    m_tWirelessSetupInfo.m_bAPSelected = false;
}

void CNX2DlgSetup::OnSiteListColumnClick(wxListEvent &)
{
}

void CNX2DlgSetup::OnWirelessNext(wxCommandEvent &)
{
    TWirelessSetupInfo &t = m_tWirelessSetupInfo;
    if (t.m_bAPSelected && !t.m_bSSIDValid) {
        NX2_Prompt(_("It should contain only a~z, A~Z, 0~9, /, -, _, =, +, * and space characters."),
                   _("Invalid SSID Format"), wxOK | wxCENTRE);
        return;
    }
    // Asked on each press of Next, so going back and choosing another access point gives a new
    // test and a new status.
    AskWirelessConnectionTest();
    if (IsLastPage()) {
        ShowWirelessStatusPage();
    }
    // Runs after the status page has been added, and also when that page already existed, because
    // the test result may have changed since.
    UpdateWirelessStatusTexts();
    GoNextPage();
}

// The return value is 0 on all paths. The outcome travels in m_bConnectTested and the fields
// TryConnectAP sets, which the status page reads.
int CNX2DlgSetup::AskWirelessConnectionTest()
{
    TWirelessSetupInfo &t = m_tWirelessSetupInfo;
    if (!t.m_bAPSelected) {
        NX2_Prompt(_("You have not chosen any AP. Current wireless settings will be kept."),
                   "Keep Original Wireless Setting", wxOK);
        t.m_bConnectTested = false;
        return 0;
    }
    if (NX2_Prompt(_("Do you need to switch to WLAN connection now?") + "\n" +
                       _("Press \"Yes\", then your device will try to connect to the AP."),
                   _("Wireless Connection Testing"), wxYES_NO) != wxYES) {
        t.m_bConnectTested = false;
        return 0;
    }
    t.m_bConnectTested = true;
    // The keeper receives the settings after a Yes and before the test starts.
    m_pServerKeeper->SetWirelessSettings(&t.m_tSettings);
    TryConnectAP();
    return 0;
}

int CNX2DlgSetup::TryConnectAP()
{
    TWirelessSetupInfo &t = m_tWirelessSetupInfo;
    // Lives until the wait is over, so the worker's use of it ends first.
    TWirelessTestParam tParam;
    char szIP[16] = {0};
    // 16 bytes hold the longest dotted address with its terminator. Without an application object
    // the address passed on is 0.
    CNetworkKeeper::IPToString(szIP, m_pApp != nullptr ? m_pApp->m_adapterInfo.dwIPAddr : 0);
    tParam.m_wxsRemoteIP = wxString::FromUTF8(szIP);
    // The worker gets its own copy, so it does not read the settings shared with the page.
    tParam.m_tSettings = t.m_tSettings;
    int iResult = 0;
    bool bRan =
        RunWirelessJob(this, dynamic_cast<CWirelessHelper *>(m_pWirelessHelper), &CWirelessHelper::TestConnection,
                       (intptr_t)&tParam, &iResult, _("Try Connect"), _("The device is trying to connect AP."));
    // Must stay below the call above: while the worker runs it reads the keys through the pointer
    // it was given.
    std::memset(tParam.m_tSettings.szKey, 0, sizeof tParam.m_tSettings.szKey);
    std::memset(tParam.m_tSettings.szPreSharedKey, 0, sizeof tParam.m_tSettings.szPreSharedKey);
    if (!bRan) {
        return -1;
    }
    // Zero is success. If the worker could not start, the lines above have returned and the
    // previous result fields stay unchanged.
    t.m_iConnectResult = iResult;
    t.m_bConnectOK = iResult == 0;
    return 0;
}

// The status page.

void CNX2DlgSetup::ShowWirelessStatusPage()
{
    // This page is added without AppendPage, so the step number is counted up here. With m_iStep
    // at 4 the label reads "Step 4>> Wireless Status", before translation.
    ++m_iStep;
    if (m_pnbSetup != nullptr && m_pnlWirelessUnplug != nullptr) {
        // The panels wait hidden, and GTK never selects a hidden page.
        m_pnlWirelessUnplug->Show();
        wxString strLabel =
            wxString::Format("%s %d%s", wxGetTranslation("Step"), m_iStep, wxGetTranslation(">> Wireless Status"));
        // Image 0 is used when the list has at least one picture; otherwise the tab gets none, as
        // an index into an empty list would be invalid.
        m_pnbSetup->AddPage(m_pnlWirelessUnplug, strLabel, false,
                            m_pImageList != nullptr && m_pImageList->GetImageCount() > 0 ? 0 : wxNotebook::NO_IMAGE);
    }
}

void CNX2DlgSetup::UpdateWirelessStatusTexts()
{
    const TWirelessSetupInfo &t = m_tWirelessSetupInfo;
    wxWindow *pSuccess = DataBinder_FindByName(this, "m_staticTextWirelessConnectSuccess");
    wxWindow *pFailed = DataBinder_FindByName(this, "m_staticTextWirelessConnectFailed");
    wxWindow *pNone = DataBinder_FindByName(this, "m_staticTextWirelessNoSelected");
    // Exactly one of the three texts shows: tested and connected, tested and failed, or not
    // tested. m_bConnectOK counts just together with m_bConnectTested, so an old success is not
    // shown after a skipped test.
    if (pSuccess != nullptr) {
        pSuccess->Show(t.m_bConnectTested && t.m_bConnectOK);
    }
    if (pFailed != nullptr) {
        pFailed->Show(t.m_bConnectTested && !t.m_bConnectOK);
    }
    if (pNone != nullptr) {
        pNone->Show(!t.m_bConnectTested);
    }
    if (m_pnlWirelessUnplug != nullptr) {
        // The texts differ in size and visibility, so the panel is laid out again.
        m_pnlWirelessUnplug->Layout();
    }
}

void CNX2DlgSetup::OnWirelessUnplugNext(wxCommandEvent &)
{
    if (IsLastPage()) {
        ShowApplyPage();
    }
    GoNextPage();
}

// The manual setup's classic page.

void CNX2DlgSetup::ShowWirelessClassicPage()
{
    TWirelessSetupInfo &t = m_tWirelessSetupInfo;
    // The old binder goes first, together with its place in m_pWirelessBinder; the handlers below
    // test that pointer for null.
    delete m_pWirelessBinder;
    m_pWirelessBinder = new CDataBinder(this);
    CDataBinder &b = *m_pWirelessBinder;
    CServerKeeper &k = *m_pServerKeeper;
    b.SetDataProvider(m_pDataProvider);
    b.AddBind(KEY_WLAN_SSID, b.FindTextCtrl("m_textCtrlSSID"), nullptr);
    m_bWPA2Supported = k.IsWPA2Supported();
    wxChoice *pEncrypt = b.FindChoice("m_choiceEncrypt");
    // Added before LoadData, so that a stored WPA2-PSK setting finds its entry in the list.
    if (m_bWPA2Supported && pEncrypt != nullptr) {
        pEncrypt->Append("WPA2-PSK");
    }
    if (wxChoice *pChannel = b.FindChoice("m_choiceChannel")) {
        pChannel->Clear();
        int iFirst = 0, iLast = 0;
        k.GetWirelessChannelRange(&iFirst, &iLast);
        // Channels 1 to 11 give eleven entries. The test i > 0 ends the loop at once if the range
        // is left at 0 to 0.
        for (int i = iFirst; i <= iLast && i > 0; ++i) {
            pChannel->Append(wxString::Format("%u", (unsigned)i));
        }
        pChannel->SetSelection(0);
    }
    b.AddRestrict(new CRestrictSSID("m_textCtrlSSID",
                                    _("Invalid SSID format! It should contain only a~z, A~Z, 0~9, /, -, _, =, +, * "
                                      "and space characters."),
                                    _("Invalid SSID Format"), nullptr));
    b.AddBind(KEY_WLAN_MODE, b.FindChoice("m_choiceWirelessMode"), nullptr);
    b.AddBind(KEY_WLAN_CHANNEL, b.FindChoice("m_choiceChannel"), nullptr);
    b.AddBind(KEY_WLAN_SECURITY, pEncrypt, nullptr);
    b.AddBind(KEY_WLAN_AUTH_MODE, b.FindChoice("m_choiceAuthMode"), nullptr);
    b.AddBind(KEY_WLAN_KEY_LENGTH, b.FindChoice("m_choiceKeyLength"), nullptr);
    b.AddBind(KEY_WLAN_KEY_FORMAT, b.FindChoice("m_choiceKeyFormat"), nullptr);
    if (k.HasWirelessAlgorithm()) {
        // Bound just when the device has the setting; in the other case the choice and its label
        // are hidden.
        b.AddBind(KEY_WLAN_ALGORITHM, b.FindChoice("m_choiceAlgorithm"), nullptr);
    } else {
        for (const char *psz : {"m_choiceAlgorithm", "m_staticText661"}) {
            if (wxWindow *p = b.FindControl(psz)) {
                p->Hide();
            }
        }
    }
    const char *const apszKeys[] = {"m_textCtrlKey1", "m_textCtrlKey2", "m_textCtrlKey3", "m_textCtrlKey4"};
    for (int i = 0; i < 4; ++i) {
        // Relies on the four WEP key constants having consecutive values, in the order of
        // apszKeys.
        b.AddBind(KEY_WLAN_WEP_KEY1 + i, b.FindTextCtrl(apszKeys[i]), nullptr);
    }
    for (const char *psz : apszKeys) {
        // Key length and format are passed by address. The rule sees what
        // UpdateWirelessSelectionFlags stored last, so that method has to run before a check.
        b.AddRestrict(
            new CRestrictWEPKey(psz, _("Invalid WEP key format! It should contain only a~z, A~Z, and 0~9 characters."),
                                _("Invalid WEP Key Format"), &t.m_bSkipWEP, &t.m_iKeyLength, &t.m_iKeyFormat));
    }
    b.AddBind(KEY_WLAN_PRESHARED_KEY, b.FindTextCtrl("m_textCtrlPreSharedKey"), nullptr);
    // The one key field serves WPA and WPA2. Each has its own rule and skip flag, so the message
    // names the encryption that is selected.
    b.AddRestrict(new CRestrictWPAKey("m_textCtrlPreSharedKey",
                                      _("Invalid WPA key format! It should contain only a~z, A~Z, and 0~9 characters."),
                                      _("Invalid WPA Key Format"), &t.m_bSkipWPA));
    if (m_bWPA2Supported) {
        b.AddRestrict(
            new CRestrictWPAKey("m_textCtrlPreSharedKey",
                                _("Invalid WPA2 key format! It should contain only a~z, A~Z, and 0~9 characters."),
                                _("Invalid WPA2 Key Format"), &t.m_bSkipWPA2));
    }
    b.AddRadioBind(KEY_WLAN_DEFAULT_KEY, b.FindRadioButton("m_radioBtnKey1"),
                   "m_radioBtnKey1|m_radioBtnKey2|m_radioBtnKey3|m_radioBtnKey4", nullptr);
    b.AddBatchBind(KEY_WLAN_BATCH, nullptr);
    // Control name and values are joined by bars: the WEP panel belongs to the choice WEP, and the
    // panel below to one or two WPA values, depending on the device.
    b.AddRelation(new CRelationInfo(1, "m_choiceEncrypt|WEP", "m_pnlWEP", 1));
    b.AddRelation(new CRelationInfo(
        1, m_bWPA2Supported ? "m_choiceEncrypt|WPA-PSK|WPA2-PSK" : "m_choiceEncrypt|WPA-PSK", "m_pnlWPA", 1));
    b.AddRelation(new CRelationInfo(1, "m_choiceWirelessMode|Ad-Hoc", "m_choiceChannel", 2));
    // Loading comes after the lists are filled and before the relations and flags, which both
    // depend on the loaded selections.
    b.LoadData();
    b.UpdateRelations();
    UpdateWirelessSelectionFlags();
    wxCommandEvent evt;
    // Called by hand with an empty event, so that a loaded Ad-Hoc mode trims the encryption list
    // just as a choice by the person would.
    OnWirelessModeChoice(evt);
    delete m_pWirelessHelper;
    m_pWirelessHelper = new CWirelessHelper(m_pServerKeeper, this);
    AppendPage(m_pnlWirelessClassic, ">> Wireless", false, &m_bStepWireless);
}

// Rebuilds the encryption list for the chosen mode, as Ad-Hoc offers None and WEP alone, and
// carries the selection over where it still exists.
void CNX2DlgSetup::OnWirelessModeChoice(wxCommandEvent &)
{
    if (m_pWirelessBinder == nullptr) {
        return;
    }
    CDataBinder &b = *m_pWirelessBinder;
    wxChoice *pEncrypt = b.FindChoice("m_choiceEncrypt");
    if (pEncrypt == nullptr) {
        return;
    }
    // Read before Clear, which drops the selection together with the entries.
    const wxString strBefore = pEncrypt->GetStringSelection();
    pEncrypt->Clear();
    pEncrypt->Append(_("None"));
    pEncrypt->Append(_("WEP"));
    if (b.GetChoiceSelection("m_choiceWirelessMode") != _("Ad-Hoc")) {
        pEncrypt->Append(_("WPA-PSK"));
        if (m_bWPA2Supported) {
            pEncrypt->Append(_("WPA2-PSK"));
        }
    }
    // SetStringSelection returns false for a missing entry. Changing to Ad-Hoc with WPA-PSK
    // selected thus ends at None, while WEP survives the change.
    if (!pEncrypt->SetStringSelection(strBefore)) {
        pEncrypt->SetStringSelection(_("None"));
    }
    // Setting a selection in code sends no choice event, so the panels and the flags are brought
    // up to date here.
    b.UpdateRelations();
    UpdateWirelessSelectionFlags();
}

// Turns the selections into the values that the key rules read through pointers. At most one of
// the three encryption flags is true; with None selected all three skip flags are set and no key
// is checked.
void CNX2DlgSetup::UpdateWirelessSelectionFlags()
{
    if (m_pWirelessBinder == nullptr) {
        return;
    }
    CDataBinder &b = *m_pWirelessBinder;
    TWirelessSetupInfo &t = m_tWirelessSetupInfo;
    const wxString strEncrypt = b.GetChoiceSelection("m_choiceEncrypt");
    t.m_bWEP = strEncrypt == _("WEP");
    t.m_bWPA = strEncrypt == _("WPA-PSK");
    t.m_bWPA2 = strEncrypt == _("WPA2-PSK");
    if (t.m_bWEP) {
        const wxString strLength = b.GetChoiceSelection("m_choiceKeyLength");
        const wxString strFormat = b.GetChoiceSelection("m_choiceKeyFormat");
        // The asserts act in debug builds. Elsewhere an unexpected text counts as 64 bits or HEX,
        // since both values fall back to 0.
        wxASSERT(strLength == _("64 bits") || strLength == _("128 bits"));
        wxASSERT(strFormat == _("HEX") || strFormat == _("ASCII"));
        // 128 bits with ASCII gives 1 and 1, 64 bits with HEX gives 0 and 0. Without WEP the old
        // values stay, as the skipped rule does not need them.
        t.m_iKeyLength = strLength == _("128 bits") ? 1 : 0;
        t.m_iKeyFormat = strFormat == _("ASCII") ? 1 : 0;
    }
    t.m_bSkipWEP = !t.m_bWEP;
    t.m_bSkipWPA = !t.m_bWPA;
    t.m_bSkipWPA2 = !t.m_bWPA2;
    // The relations lay out only the choice's own sizer; the key panels sit
    // in the page's, which would keep the room of a panel just hidden.
    if (m_pnlWirelessClassic != nullptr) {
        m_pnlWirelessClassic->Layout();
    }
}

void CNX2DlgSetup::OnEncryptChoice(wxCommandEvent &)
{
    if (m_pWirelessBinder == nullptr) {
        return;
    }
    // The relations show or hide the key panels first. The flag update ends with the page's
    // Layout, which has to see the final state of the panels.
    m_pWirelessBinder->UpdateRelations();
    UpdateWirelessSelectionFlags();
}

void CNX2DlgSetup::OnWirelessClassicNext(wxCommandEvent &)
{
    if (m_pWirelessBinder == nullptr) {
        return;
    }
    // Refreshed right before the check: key length or format may have changed since the encryption
    // was last chosen, and the WEP rule would then measure against old values.
    UpdateWirelessSelectionFlags();
    if (m_pWirelessBinder->CheckAndSave() != 0) {
        return;
    }
    // The apply page is created on the first pass; after a step back it already follows this one.
    if (IsLastPage()) {
        ShowApplyPage();
    }
    GoNextPage();
}
