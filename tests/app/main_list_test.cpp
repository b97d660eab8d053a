// The discovered-device list and the main dialog over the real application
// object, without a network keeper (so no search reaches any network): the
// merge by MAC, the link-local mark, the brand filter, the model rewrites,
// the list control, the buttons, the keys and the commands' steps up to the
// keeper's hooks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <array>
#include <fstream>

#include "DeviceListHelper.h"
#include "FakeNetConfig.h"
#include "NX2DlgMain.h"
#include "TestSupport.h"
#include "main_support.h"

using nxtest::App;
using nxtest::Record;

namespace {

// Feeds made-up device records and toolkit events into the application object and the main dialog,
// and compares the resulting rows, button states and calls. A record goes in through
// OnDeviceFound, which merges it into the application's list and queues an event; draining the
// queue lets the dialog add or change its row. The fixture's helpers hide that round trip.
// Commands that would contact a device go through the dialog's hooks, which the tests replace with
// recorders. The application object is shared by all the tests, so each starts by resetting it and
// ends by detaching its dialog.
typedef std::array<std::string, 3> Row;

class MainDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        CNX2App &app = App();
        // A keeper left behind by another test would let searches out to a network, so the test
        // stops here instead of running on.
        ASSERT_EQ(nullptr, app.m_pNetworkKeeper);
        app.ClearDeviceList();
        app.m_vecBrandFilters = {"QRLN", "K7QD", "QM", "QR"};
        app.m_bAllBrands = 0;
        // Any type the tests use other than 0 counts as having a network; the value is also handed
        // on to the setup dialog.
        app.m_iNetworkType = 4;
        m_pDlg = new CNX2DlgMain(&app);
        // Three steps of 10 ms keep the progress of a search short.
        m_pDlg->m_uSearchSteps = 3;
        m_pDlg->m_uSearchStepMs = 10;
        // The target receives the added and updated events. One test puts a recorder here in the
        // dialog's place.
        app.SetTargetDialog(m_pDlg);
        app.m_pMainDialog = m_pDlg;
        m_pList = m_pDlg->GetDeviceList()->GetListCtrl();
        ASSERT_NE(nullptr, m_pList);
    }
    void TearDown() override
    {
        // Queued events may still be meant for the dialog, so they are delivered first, then the
        // application forgets the dialog, and only then is it deleted.
        Drain();
        App().m_pMainDialog = nullptr;
        App().m_pTargetDialog = nullptr;
        delete m_pDlg;
        App().ClearDeviceList();
    }
    void Drain() { wxTheApp->ProcessPendingEvents(); }
    // Plays the keeper's part for one answer. Because the queue is drained before returning, the
    // row is already in the list for the next line of a test.
    void Found(const TNWKeeperDRMServerInfo &t)
    {
        App().OnDeviceFound(t);
        Drain();
    }
    std::vector<Row> Rows()
    {
        std::vector<Row> v;
        for (long l = 0; l < m_pList->GetItemCount(); ++l)
            v.push_back({m_pList->GetItemText(l, 0).ToStdString(), m_pList->GetItemText(l, 1).ToStdString(),
                         m_pList->GetItemText(l, 2).ToStdString()});
        return v;
    }
    // Column 0 is the MAC, 1 the address and 2 the model, from top to bottom as displayed.
    std::vector<std::string> Column(int c)
    {
        std::vector<std::string> v;
        for (const Row &r : Rows())
            v.push_back(r[(size_t)c]);
        return v;
    }
    // Makes the selection exactly vRows, whatever was selected before. The states are set first
    // and one selection event is sent by hand at the end, so the dialog's handler runs on the
    // final selection even when vRows is empty.
    void Select(std::vector<long> vRows)
    {
        for (long l = 0; l < m_pList->GetItemCount(); ++l)
            m_pList->SetItemState(l, 0, wxLIST_STATE_SELECTED);
        for (long l : vRows)
            m_pList->SetItemState(l, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent e(wxEVT_LIST_ITEM_SELECTED, XRCID("m_listCtrlDevice"));
        m_pDlg->GetEventHandler()->ProcessEvent(e);
    }
    // One digit for each button, in the order Smart Setup, Setup, Search, Access Information,
    // Upgrade, Restore. "001010" therefore means that only Search and Upgrade are enabled.
    std::string Buttons()
    {
        std::string s;
        for (const char *psz :
             {"m_btnSmartSetup", "m_btnSetup", "m_btnSearch", "m_btnAccessInfo", "m_btnUpgrade", "m_btnRestore"})
            s += m_pDlg->FindWindow(XRCID(psz))->IsEnabled() ? '1' : '0';
        return s;
    }
    void ClickColumn(int c)
    {
        // No real click happens, so the column number the handler reads has to be put into the
        // event by hand.
        wxListEvent e(wxEVT_LIST_COL_CLICK, XRCID("m_listCtrlDevice"));
        e.m_col = c;
        m_pDlg->GetEventHandler()->ProcessEvent(e);
    }
    void Click(const char *pszButton)
    {
        wxCommandEvent e(wxEVT_BUTTON, XRCID(pszButton));
        m_pDlg->GetEventHandler()->ProcessEvent(e);
    }
    // A key as the toolkit delivers it to a window: unhandled there, it
    // reaches the application object, which forwards it.
    void Key(wxEventType eType, int iKey, bool bShift, wxWindow *pWindow)
    {
        wxKeyEvent e(eType);
        e.m_keyCode = iKey;
        e.m_shiftDown = bShift;
        // The id and the event object tell the handlers which window the key came from, which
        // decides what the forwarded key does.
        e.SetId(pWindow->GetId());
        e.SetEventObject(pWindow);
        pWindow->GetEventHandler()->ProcessEvent(e);
        Drain();
    }
    wxWindow *Child(const char *pszName) { return m_pDlg->FindWindow(XRCID(pszName)); }

    CNX2DlgMain *m_pDlg = nullptr;
    wxListCtrl *m_pList = nullptr;
};

TEST_F(MainDialog, MergeByMacLinkLocalMarkBrandFilterAndModelRewrites)
{
    // Kind 1 is a device added and kind 2 a device updated; the index is the device's place in
    // m_vecDevices.
    std::vector<std::pair<int, long>> vEvents;  // kind, index
    CNX2App &app = App();
    wxEvtHandler recorder;
    // The recorder sits between the application and the dialog and passes each event on, so the
    // rows fill up as usual. The index is copied first, so the record doesn't depend on what the
    // dialog does with the client data.
    recorder.Bind(EVT_DEVICE_ADDED, [&](wxCommandEvent &e) {
        vEvents.push_back({1, (long)*static_cast<int *>(e.GetClientData())});
        m_pDlg->OnDeviceAdded(e);
    });
    recorder.Bind(EVT_DEVICE_UPDATED, [&](wxCommandEvent &e) {
        vEvents.push_back({2, (long)*static_cast<int *>(e.GetClientData())});
        m_pDlg->OnDeviceUpdated(e);
    });
    app.SetTargetDialog(&recorder);
    auto fnFound = [&](const TNWKeeperDRMServerInfo &t) {
        app.OnDeviceFound(t);
        wxTheApp->ProcessPendingEvents();
    };

    fnFound(Record("QRLN-CAM", 1, "192.0.2.11", "IP8330"));
    fnFound(Record("QRLN-CAM", 1, "192.0.2.11", "IP8330"));  // the same answer again
    // The first answer adds device 0. The second has the same MAC and so updates device 0, even
    // though nothing in it differs.
    EXPECT_EQ((std::vector<std::pair<int, long>>{{1, 0}, {2, 0}}), vEvents);
    EXPECT_EQ(-1, CNX2AppBase::GetDeviceEventType(3));
    fnFound(Record("QRLN-CAM", 1, "169.254.3.4", "IP8330"));  // never replaces a known address
    EXPECT_EQ(2u, vEvents.size());
    EXPECT_EQ("192.0.2.11", std::string(app.m_vecDevices[0].szIPAddress));
    EXPECT_EQ(0u, app.m_vecDevices[0].bLinkLocalIP);

    fnFound(Record("K7QD-BOX", 2, "169.254.9.9", "BX100"));  // first seen link-local: marked
    fnFound(Record("K7QD-BOX", 2, "192.0.2.20", "BX100"));   // moves, the mark stays
    // The link-local answer for the known device sent no event, so the next entries are the second
    // device being added at index 1 and then updated.
    EXPECT_EQ((std::vector<std::pair<int, long>>{{1, 0}, {2, 0}, {1, 1}, {2, 1}}), vEvents);
    EXPECT_EQ(1u, app.m_vecDevices[1].bLinkLocalIP);
    EXPECT_EQ("192.0.2.20", std::string(app.m_vecDevices[1].szIPAddress));

    fnFound(Record("ACME-1", 3, "192.0.2.30"));  // no brand code: dropped
    EXPECT_EQ(4u, vEvents.size());
    // The record that was just dropped is accepted once all brands are on, and takes index 2.
    app.m_bAllBrands = 1;
    fnFound(Record("ACME-1", 3, "192.0.2.30"));
    app.m_bAllBrands = 0;
    // The brand is looked for in the name as received, before the rewrite.
    fnFound(Record("QC4101-xA-QM", 4, "192.0.2.41"));
    fnFound(Record("QC4101-xB-QM", 5, "192.0.2.42"));
    fnFound(Record("QS4102-QRLN", 6, "192.0.2.43"));
    fnFound(Record("QS4102", 7, "192.0.2.44"));  // "QS4206" would hold no code, "QS4102" holds none either
    // Six devices are kept: the first two, ACME-1 and the three whose received names hold a brand
    // code. The bare QS4102 was dropped.
    ASSERT_EQ(6u, app.m_vecDevices.size());
    // Only the model part at the front is replaced, and what follows it can decide the result:
    // QC4101 becomes QS4408 with xA but QS4407 with xB.
    EXPECT_EQ("QS4408-xA-QM", std::string(app.m_vecDevices[3].szName));
    EXPECT_EQ("QS4407-xB-QM", std::string(app.m_vecDevices[4].szName));
    EXPECT_EQ("QS4206-QRLN", std::string(app.m_vecDevices[5].szName));

    // A name filling its whole field without a terminator is cut, not over-read.
    TNWKeeperDRMServerInfo t = Record("", 8, "192.0.2.45");
    // The field is filled to its last byte, leaving no terminator. The code at the front is still
    // needed to pass the brand filter.
    std::memset(t.szName, 'Q', sizeof t.szName);
    std::memcpy(t.szName, "QRLN", 4);
    std::memset(t.szModelName, 'M', sizeof t.szModelName);
    fnFound(t);
    ASSERT_EQ(7u, app.m_vecDevices.size());
    EXPECT_EQ(43u, std::strlen(app.m_vecDevices[6].szName));

    // Where a record brought no model, the column shows the name up to its first '-', taken after
    // the rewrite: "QS4408-xA-QM" is listed as QS4408. The MAC ending in 07 is missing because
    // that device was dropped.
    EXPECT_EQ((std::vector<Row>{{"00-02-D1-00-00-01", "192.0.2.11", "IP8330"},
                                {"00-02-D1-00-00-02", "192.0.2.20", "BX100"},
                                {"00-02-D1-00-00-03", "192.0.2.30", "ACME"},
                                {"00-02-D1-00-00-04", "192.0.2.41", "QS4408"},
                                {"00-02-D1-00-00-05", "192.0.2.42", "QS4407"},
                                {"00-02-D1-00-00-06", "192.0.2.43", "QS4206"},
                                {"00-02-D1-00-00-08", "192.0.2.45", std::string(43, 'M')}}),
              Rows());
    // The recorder is a local object, so the application must stop pointing at it before the test
    // returns.
    app.SetTargetDialog(m_pDlg);

    // An event of the keeper after a restart emptied its list is dropped.
    nxtest::FakeNetConfig conf;
    // The adapter must be described before the keeper is built, because its constructor reads it.
    conf.If("eth0", NETIF_ETHERNET, {"192.0.2.1/255.255.255.0"});
    CNetworkKeeper keeper(false);  // reads the adapters only
    app.m_pNetworkKeeper = &keeper;
    wxCommandEvent e(EVT_NWKEEPER_DEVICE_FOUND, -1);
    // The event names entry 0, but this keeper's list is empty. The device count must stay at 7.
    e.SetExtraLong(0);
    e.SetClientData(&keeper);
    app.OnNetworkKeeperEvent(e);
    // The keeper is a local object, and SetUp of the next test insists on a null pointer here.
    app.m_pNetworkKeeper = nullptr;
    EXPECT_EQ(7u, app.m_vecDevices.size());
}

TEST_F(MainDialog, RowsMapToRecordsByMacAndButtonsFollowTheSelection)
{
    std::vector<TNWKeeperDRMServerInfo> vGot;
    // Records which device the dialog picked for the selected row. Returning null ends the command
    // before any setup dialog is created.
    m_pDlg->m_tHooks.CreateForDevice = [&](CNX2App *, const TNWKeeperDRMServerInfo &t) {
        vGot.push_back(t);
        return (CServerKeeper *)nullptr;  // as a cancelled password dialog
    };
    // Two factory-new devices share one address.
    Found(Record("QRLN-A", 1, "192.0.2.90", "IP8330", 80, 0x01000000u));
    // With equal addresses, only the MAC can tell the two rows apart. The flags are each other's
    // bytes in reverse, 0x01000000 and 0x00000001, so reading them in the wrong byte order would
    // swap the two results below.
    Found(Record("QRLN-B", 2, "192.0.2.90", "IP8330", 80, 0x00000001u));
    Found(Record("QRLN-ABC-1234", 3, "192.0.2.91"));
    EXPECT_EQ("QRLN", Rows()[2][2]) << "the name up to its first '-' stands for the model";
    // Puts the buttons in a known state, so that an empty selection can be seen to leave them
    // alone.
    m_pDlg->EnableButtons(false, false, false, false, false, false);

    Select({});
    EXPECT_EQ("000000", Buttons()) << "nothing selected: nothing changes";
    Select({1});
    EXPECT_EQ("111111", Buttons()) << "flag bit 0 and a network: Smart Setup too";
    Click("m_btnSetup");
    ASSERT_EQ(1u, vGot.size());
    EXPECT_EQ(2, vGot[0].abyMAC[5]) << "the second row is the second device";
    EXPECT_EQ(3, m_pList->GetItemCount()) << "no keeper: no new search";

    Select({0});
    EXPECT_EQ("011111", Buttons()) << "flag bit 0 clear";
    // Smart Setup needs both conditions. The second row has flag bit 0, yet type 0 still turns the
    // button off.
    App().m_iNetworkType = 0;
    Select({1});
    EXPECT_EQ("011111", Buttons()) << "no network";
    Select({0, 2});
    EXPECT_EQ("001010", Buttons()) << "two rows: Search and Upgrade only";
    // Starts at a value that is neither answer, so the 0 below proves that the call wrote its
    // result. One row has model IP8330 and the other none, so they differ.
    int bSame = -1;
    m_pDlg->GetDeviceList()->IsSameModelSelected(&bSame);
    EXPECT_EQ(0, bSame);

    // F5 searches (here without a keeper: the list is emptied, the buttons off).
    Key(wxEVT_CHAR, WXK_F5, false, Child("m_btnUpgrade"));
    EXPECT_EQ(0, m_pList->GetItemCount());
    EXPECT_EQ(0u, App().m_vecDevices.size());
    EXPECT_EQ("000000", Buttons());
}

TEST_F(MainDialog, SortingEachColumnAndWhereNewRowsGo)
{
    Found(Record("QRLN-1", 1, "192.168.0.30", "B"));
    Found(Record("QRLN-2", 3, "10.0.0.5", "C"));
    Found(Record("QRLN-3", 2, "192.168.0.200", "A"));
    Found(Record("QRLN-4", 4, "not an address", "D"));
    // The first click on a column sorts it descending and the next one ascending. Text that is no
    // address ranks above every real address, so it leads here and comes last after the second
    // click.
    ClickColumn(1);
    EXPECT_EQ((std::vector<std::string>{"not an address", "192.168.0.200", "192.168.0.30", "10.0.0.5"}), Column(1));
    ClickColumn(1);
    EXPECT_EQ((std::vector<std::string>{"10.0.0.5", "192.168.0.30", "192.168.0.200", "not an address"}), Column(1));
    ClickColumn(2);
    EXPECT_EQ((std::vector<std::string>{"D", "C", "B", "A"}), Column(2));
    ClickColumn(2);
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D"}), Column(2));
    ClickColumn(0);
    EXPECT_EQ(
        (std::vector<std::string>{"00-02-D1-00-00-04", "00-02-D1-00-00-03", "00-02-D1-00-00-02", "00-02-D1-00-00-01"}),
        Column(0));
    // The sort column was 2: this first click on 0 keeps new rows at the bottom.
    Found(Record("QRLN-5", 5, "192.0.2.5", "E"));
    // This MAC is the highest, so a descending sort would put it first. Finding it last shows that
    // new rows are appended, not sorted in.
    EXPECT_EQ("00-02-D1-00-00-05", Column(0).back());
    ClickColumn(0);  // a click on the sorted column: new rows go on top
    Found(Record("QRLN-6", 6, "192.0.2.6", "F"));
    EXPECT_EQ("00-02-D1-00-00-06", Column(0).front());
    // A further click on the same column switches new rows back to the bottom.
    ClickColumn(0);
    Found(Record("QRLN-7", 7, "192.0.2.7", "G"));
    EXPECT_EQ("00-02-D1-00-00-07", Column(0).back());
    // An update changes only the address column of its row.
    Found(Record("QRLN-6", 6, "192.0.2.66", "changed"));
    for (const Row &r : Rows()) {
        if (r[0] == "00-02-D1-00-00-06") {
            EXPECT_EQ((Row{"00-02-D1-00-00-06", "192.0.2.66", "F"}), r);
        }
    }
}

TEST_F(MainDialog, KeysForwardedFromAnyWindow)
{
    CNX2App &app = App();
    // The setup dialog's port fields, and a window outside the main dialog's own.
    wxDialog setup(nullptr, wxID_ANY, "setup");
    // The fields are found by their resource ids, so a plain dialog with the same ids can stand in
    // for the setup dialog.
    wxTextCtrl *pRtp = new wxTextCtrl(&setup, XRCID("m_textCtrlNetwork_UPnP_RTPVPort"), "8000");
    wxTextCtrl *pRtcp = new wxTextCtrl(&setup, XRCID("m_textCtrlNetwork_UPnP_RTCPVPort"), "");
    wxTextCtrl *pRtpA = new wxTextCtrl(&setup, XRCID("m_textCtrlNetwork_UPnP_RTPAPort"), "abc");
    wxTextCtrl *pRtcpA = new wxTextCtrl(&setup, XRCID("m_textCtrlNetwork_UPnP_RTCPAPort"), "");
    wxTextCtrl *pName = new wxTextCtrl(&setup, XRCID("m_textCtrlDDNS_DomainName"), "cam.example.net");
    wxStaticText *pDomain = new wxStaticText(&setup, XRCID("m_staticTextDomainName"), "");

    Key(wxEVT_CHAR, WXK_F12, true, Child("m_listCtrlDevice"));
    EXPECT_EQ(1, app.m_bAllBrands) << "Shift+F12 through the application's forwarding";
    Key(wxEVT_CHAR, WXK_F12, false, Child("m_listCtrlDevice"));
    EXPECT_EQ(1, app.m_bAllBrands) << "F12 alone does nothing";
    // The same key again, this time from a button, switches the brands back: the option goes from
    // 0 to 1 and returns to 0.
    Key(wxEVT_CHAR, WXK_F12, true, Child("m_btnSearch"));
    EXPECT_EQ(0, app.m_bAllBrands);
    Key(wxEVT_CHAR, WXK_F12, true, pRtp);
    EXPECT_EQ(0, app.m_bAllBrands) << "a window outside the main dialog's own";

    Key(wxEVT_KEY_UP, '0', false, pRtp);
    EXPECT_EQ("", pRtcp->GetValue()) << "only while the setup dialog runs";
    // From here on the main dialog treats this dialog as the running setup dialog and updates its
    // dependent fields on each key release.
    m_pDlg->m_pDlgSetup = &setup;
    Key(wxEVT_KEY_UP, '0', false, pRtp);
    Key(wxEVT_KEY_UP, 'c', false, pRtpA);
    Key(wxEVT_KEY_UP, 't', false, pName);
    m_pDlg->m_pDlgSetup = nullptr;
    // The second port is the first plus one: 8000 gives 8001. The text "abc" counts as 0 and so
    // gives 1.
    EXPECT_EQ("8001", pRtcp->GetValue());
    EXPECT_EQ("1", pRtcpA->GetValue());
    EXPECT_EQ(".cam.example.net", pDomain->GetLabel());
}

// Activates rows with a shell script in the browser's place. The script writes down who it runs as
// and what it was given, which shows the dropped privileges, the address and any inherited
// descriptor.
TEST_F(MainDialog, DoubleClickOpensTheBrowserAsTheInvokingUser)
{
    // Somewhere the unprivileged user may run the stand-in and write.
    char szDir[] = "/tmp/nx2-browser-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szDir));
    // mkdtemp makes a directory only its owner can enter, but the script has to write its result
    // there as another user.
    chmod(szDir, 0777);
    std::string strDir = szDir, strOut = strDir + "/opened";
    // A descriptor of the privileged process that is not closed on exec.
    int fdPrivileged = open("/dev/null", O_RDONLY);
    // A number above 2 can't be mistaken for one of the standard streams, which the browser may
    // well have open.
    ASSERT_GT(fdPrivileged, 2);
    {
        // The inner scope closes the stream, so the script is complete on disk before it is run.
        // It appends its line, so a second launch would show up as a second line.
        std::ofstream f(strDir + "/browser.sh");
        f << "#!/bin/sh\nleak=$([ -e /proc/$$/fd/" << fdPrivileged << " ] && echo ' leaked')\n"
          << "echo \"$(id -u) $(id -g) HOME=$HOME $*$leak\" >> " << strOut << "\n";
    }
    chmod((strDir + "/browser.sh").c_str(), 0755);
    NX2_SetBrowserProgram(strDir + "/browser.sh");
    // pkexec puts the invoking user's id into this variable. The launch takes the user, group and
    // home directory from it.
    setenv("PKEXEC_UID", "65534", 1);

    Found(Record("QRLN-A", 1, "192.0.2.11", "IP8330", 8080));
    Found(Record("QRLN-B", 2, "192.0.2.12", "IP8330", 80));
    // Activating with two rows selected must open nothing. The same event with one row selected
    // opens that device.
    Select({0, 1});
    wxListEvent e(wxEVT_LIST_ITEM_ACTIVATED, XRCID("m_listCtrlDevice"));
    m_pDlg->GetEventHandler()->ProcessEvent(e);
    Select({0});
    m_pDlg->GetEventHandler()->ProcessEvent(e);
    EXPECT_TRUE(nxtest::PollUntil([&] { return std::ifstream(strOut).good(); }, 5000));
    std::ifstream f(strOut);
    std::string strAll((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The port is part of the address because this device uses 8080.
    EXPECT_EQ("65534 65534 HOME=/nonexistent http://192.0.2.11:8080\n", strAll)
        << "once, for the one selected row, as the user pkexec named";

    setenv("PKEXEC_UID", "no user", 1);
    Select({1});
    m_pDlg->GetDeviceList()->OpenInBrowser();  // refused rather than run as root
    // The variable and the browser program belong to the whole process, so they are put back for
    // the tests that follow.
    unsetenv("PKEXEC_UID");
    NX2_SetBrowserProgram("");
    close(fdPrivileged);
    std::remove(strOut.c_str());
    std::remove((strDir + "/browser.sh").c_str());
    rmdir(szDir);
}

// Only its address is used, as a recognisable keeper pointer that isn't null. The hooks hand it
// out and compare it but never look inside.
int g_iKeeper;
CServerKeeper *FakeKeeper()
{
    return reinterpret_cast<CServerKeeper *>(&g_iKeeper);
}

TEST_F(MainDialog, UpgradeRefusalsAndRestoreSteps)
{
    nxtest::ScriptPrompt prompt;
    std::vector<std::string> vCalls;
    size_t uUpgradeDevices = 0;
    m_pDlg->m_tHooks.CreateAndConnect = [&](CNX2App *, const TNWKeeperDRMServerInfo &t) {
        vCalls.push_back(std::string("connect ") + t.szName);
        return FakeKeeper();
    };
    m_pDlg->m_tHooks.DeleteKeeper = [&](CServerKeeper *p) {
        EXPECT_EQ(FakeKeeper(), p);
        vCalls.push_back("delete");
    };
    // The job has to run on a worker thread, which keeps the window alive meanwhile. Returning 0
    // counts as success and leads to the final message.
    m_pDlg->m_tHooks.RestoreDefault = [&](CServerKeeper *) {
        EXPECT_FALSE(wxThread::IsMain());
        return 0;
    };
    m_pDlg->m_tHooks.CreateUpgradeDialog = [&](CNX2App *, wxWindow *pParent, CServerKeeper *,
                                               const std::vector<TNWKeeperDRMServerInfo> &v) {
        uUpgradeDevices = v.size();
        wxDialog *p = new wxDialog(pParent, wxID_ANY, "upgrade");
        // EndModal needs a running modal loop, so the call is queued and runs once the dialog is
        // being shown. Without it the test would wait for a user.
        p->CallAfter([p] { p->EndModal(5101); });
        return p;
    };
    auto fnFill = [&](int n, const char *pszOddModel) {
        App().ClearDeviceList();
        m_pDlg->GetDeviceList()->Clear();
        for (int i = 0; i < n; ++i)
            Found(Record(("QRLN-" + std::to_string(i)).c_str(), (unsigned)i + 1,
                         ("192.0.2." + std::to_string(10 + i)).c_str(),
                         (i == n - 1 && pszOddModel) ? pszOddModel : "IP8330"));
        std::vector<long> v;
        for (long l = 0; l < n; ++l)
            v.push_back(l);
        Select(v);
    };

    fnFill(16, "IP9999");
    Click("m_btnUpgrade");
    fnFill(16, nullptr);
    Click("m_btnUpgrade");
    EXPECT_EQ((std::vector<std::string>{
                  "To upgrade firmware for multiple devices, please select the devices with the same model name.",
                  "At most 16 devices can be upgraded simutaneously."}),
              prompt.Texts());
    // Both refusals come before any connection is made.
    EXPECT_TRUE(vCalls.empty());
    fnFill(15, nullptr);
    Click("m_btnUpgrade");
    // Only the first selected device is connected, and its keeper is deleted after the dialog
    // closes. The dialog still receives all 15 records.
    EXPECT_EQ((std::vector<std::string>{"connect QRLN-0", "delete"}), vCalls);
    EXPECT_EQ(15u, uUpgradeDevices);
    EXPECT_EQ(0, m_pList->GetItemCount()) << "a new search follows";

    // Restore: two rows do nothing; No stops; Yes runs the job and reports.
    vCalls.clear();
    prompt.m_vAsked.clear();
    fnFill(2, nullptr);
    Click("m_btnRestore");
    EXPECT_TRUE(prompt.m_vAsked.empty());
    Select({1});
    Click("m_btnRestore");
    ASSERT_EQ(1u, prompt.m_vAsked.size());
    EXPECT_EQ("Restore to Default Settings", prompt.m_vAsked[0].strCaption);
    EXPECT_TRUE(vCalls.empty());
    // Answers the next question only. The list of questions isn't cleared, so entry 1 is this
    // question and entry 2 the report that follows it.
    prompt.m_dqAnswers = {wxYES};
    Click("m_btnRestore");
    EXPECT_EQ((std::vector<std::string>{"connect QRLN-1", "delete"}), vCalls);
    ASSERT_EQ(3u, prompt.m_vAsked.size());
    EXPECT_EQ("Restore to default setting succeeded!", prompt.m_vAsked[2].strText);
    EXPECT_EQ(0, m_pList->GetItemCount());
}

TEST_F(MainDialog, SetupAndAccessInformationSteps)
{
    std::vector<std::string> vCalls;
    m_pDlg->m_tHooks.CreateForDevice = [&](CNX2App *, const TNWKeeperDRMServerInfo &) {
        vCalls.push_back("load");
        return FakeKeeper();
    };
    m_pDlg->m_tHooks.CreateAndConnect = [&](CNX2App *, const TNWKeeperDRMServerInfo &) {
        vCalls.push_back("connect");
        return FakeKeeper();
    };
    m_pDlg->m_tHooks.DeleteKeeper = [&](CServerKeeper *) { vCalls.push_back("delete"); };
    // Builds a dialog that closes itself from inside its own modal loop. Just before closing it
    // notes whether the main dialog names it as the setup dialog, which is what steers the
    // forwarded keys.
    auto fnDialog = [&](wxWindow *pParent, const char *pszName) {
        wxDialog *p = new wxDialog(pParent, wxID_ANY, pszName);
        p->CallAfter([this, p, pszName, &vCalls] {
            vCalls.push_back(std::string(pszName) + (m_pDlg->GetSetupDialog() == p ? " (key target)" : ""));
            p->EndModal(5100);
        });
        return p;
    };
    m_pDlg->m_tHooks.CreateSetupDialog = [&](CNX2App *, wxWindow *pParent, CServerKeeper *, int bSmart, int iType) {
        vCalls.push_back("setup smart=" + std::to_string(bSmart) + " type=" + std::to_string(iType));
        return fnDialog(pParent, "setup");
    };
    m_pDlg->m_tHooks.CreateAccessInfoDialog = [&](CNX2App *, wxWindow *pParent, CServerKeeper *) {
        return fnDialog(pParent, "access");
    };
    Found(Record("QRLN-A", 1, "192.0.2.11", "IP8330", 80, 1));
    Select({0});
    Click("m_btnAccessInfo");
    EXPECT_EQ(1, m_pList->GetItemCount()) << "no new search after Access Information";
    Select({0});
    Click("m_btnSmartSetup");
    // Access Information takes its keeper from CreateAndConnect, while Setup takes it from
    // CreateForDevice. In both cases the keeper is deleted only after the dialog that used it has
    // closed, and only the setup dialog is marked as key target.
    EXPECT_EQ((std::vector<std::string>{"connect", "access", "delete", "load", "setup smart=1 type=4",
                                        "setup (key target)", "delete"}),
              vCalls);
    // The smart flag and the dialog pointer apply to one run only, so a later plain Setup doesn't
    // inherit them.
    EXPECT_EQ(0, m_pDlg->m_bSmartSetup);
    EXPECT_EQ(nullptr, m_pDlg->GetSetupDialog());
    EXPECT_EQ(0, m_pList->GetItemCount()) << "Setup ends with a new search";
}

TEST_F(MainDialog, MoreOptionsNetworkTypeAndTheWindowWithDevices)
{
    CNX2App &app = App();
    m_pDlg->HideMoreOptions();
    m_pDlg->Show();  // its first search runs here, before the devices come
    // Only this record carries flag bit 0. The second row is the one selected, which is why Smart
    // Setup stays off at the end.
    Found(Record("QRLN-IP8330-Lobby", 0x11, "192.0.2.11", "IP8330", 80, 1));
    Found(Record("K7QD-FD8136", 0x12, "192.0.2.12", "FD8136"));
    Found(Record("QM-PT7137", 0x13, "169.254.12.13", "PT7137"));
    Found(Record("QR-IP3121", 0x14, "192.0.2.14", ""));
    Select({1});
    // One event object is sent three times, and each press flips the panel: shown, hidden, shown
    // again.
    wxCommandEvent e(wxEVT_BUTTON, XRCID("m_btnMoreOptions"));
    m_pDlg->GetEventHandler()->ProcessEvent(e);
    EXPECT_EQ(1, m_pDlg->m_bMoreOptions);
    m_pDlg->GetEventHandler()->ProcessEvent(e);
    EXPECT_EQ(0, m_pDlg->m_bMoreOptions);
    EXPECT_FALSE(m_pDlg->FindWindow(XRCID("m_panelAdvanceOption"))->IsShown());
    m_pDlg->GetEventHandler()->ProcessEvent(e);
    EXPECT_TRUE(m_pDlg->FindWindow(XRCID("m_panelAdvanceOption"))->IsShown());

    wxChoice *pChoice = wxDynamicCast(m_pDlg->FindWindow(XRCID("m_choiceNetworkType")), wxChoice);
    // Setting the selection in code sends no event, so the choice event is sent by hand for the
    // dialog to pass the new type on.
    pChoice->SetSelection(5);
    wxCommandEvent c(wxEVT_CHOICE, XRCID("m_choiceNetworkType"));
    m_pDlg->GetEventHandler()->ProcessEvent(c);
    EXPECT_EQ(5, app.m_iNetworkType);
    EXPECT_TRUE(nxtest::SaveWindowPng(m_pDlg, "dlgMain_devices"));
    // Four rows are still there, so neither the new network type nor taking the picture started a
    // search, which would have emptied the list.
    EXPECT_EQ(4, m_pList->GetItemCount());
    EXPECT_EQ("011111", Buttons()) << "one row without flag bit 0";
    m_pDlg->Hide();
}

}  // namespace
