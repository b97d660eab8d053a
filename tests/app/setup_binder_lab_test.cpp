// Control binding and the setting keys over a real keeper of a simulated
// camera: keys read and written as tables, the batches, and the binder's
// load, save, skip, validation and relations on real controls.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <map>

#include "DataBinder.h"
#include "DataProvider.h"
#include "Restrict.h"
#include "setup_support.h"

using namespace nxsetup;

namespace {

// Goes into the Cam record when the suite starts and into Open for each test; both have to use the
// same number for the keeper to be opened.
const unsigned kCam = 0x321;

// The simulator is started once for the suite and shared, while each test gets its own InCamLab,
// keeper and DataProvider. Values that a test puts into its keeper or provider therefore do not
// have to be undone for the next one.
class SetupBinderLab : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without a lab s_pLab stays null; SetUp then skips the test before anything dereferences
        // it.
        if (!nxlab::Lab::WhyUnavailable().empty())
            return;
        s_strDir = nxtest::MakeTempDir("setup-binder-lab");
        Features f;
        f.bDDNS = f.bUPnP = f.bWireless = true;
        s_pLab = std::make_unique<CamLab>(s_strDir, std::vector<Cam>{{kCam, "192.0.2.61", f}});
    }
    static void TearDownTestSuite() { s_pLab.reset(); }
    void SetUp() override
    {
        // The order matters: the skip comes first, then s_pLab is tested before Lab() is called on
        // it. A failed assertion here keeps gtest from running the test body, so the tests use
        // m_pKeeper without a null check.
        NX_REQUIRE_LAB();
        ASSERT_TRUE(s_pLab && s_pLab->Lab().Sim().Ready()) << "simulator did not start: " << s_strDir;
        m_pIn = std::make_unique<InCamLab>(*s_pLab);
        m_pKeeper = m_pIn->Open(kCam);
        ASSERT_NE(m_pKeeper, nullptr);
        m_pProvider = std::make_unique<DataProvider>(m_pKeeper, &nxtest::App());
    }
    void TearDown() override
    {
        // The provider works on a keeper that came out of m_pIn, so it has to go first.
        m_pProvider.reset();
        m_pIn.reset();
    }
    std::string Get(int iKey) { return m_pProvider->GetValue(iKey).ToStdString(); }

    static std::unique_ptr<CamLab> s_pLab;
    static std::string s_strDir;
    std::unique_ptr<InCamLab> m_pIn;
    CServerKeeper *m_pKeeper = nullptr;
    std::unique_ptr<DataProvider> m_pProvider;
};

std::unique_ptr<CamLab> SetupBinderLab::s_pLab;
std::string SetupBinderLab::s_strDir;

TEST_F(SetupBinderLab, KeysReadAsTheControlsShowThem)
{
    CServerKeeper &k = *m_pKeeper;
    k.SetResetIP(1);
    // Only the two RTP ports are given. The RTCP rows below expect each of them plus one: 5556
    // gives 5557 and 5558 gives 5559.
    k.SetStreamingPorts(0, 5556, 5558);
    k.SetTimeMode(3);
    nxtest::App().m_bUPnPRouterFound = 1;
    TWirelessSettings w;
    // Starting from the keeper's own settings keeps the fields not set here; the SSID row expects
    // "home", which this test never writes.
    k.GetWirelessSettings(&w);
    w.wKeySelect = 0;
    w.wKeyLength = 128;
    w.iEncrypt = 2;
    w.iMode = 2;
    k.m_params.tWireless = w;
    // Numbers in the keeper come back as control names or list items: time mode 3 as the Auto
    // radio button, encryption 2 as "WPA-PSK", key 0 as the first key button. Batch keys hold no
    // value of their own, and they read as empty except for the wireless one. KEY_COUNT and 1000
    // show that a number outside the known keys reads as empty.
    struct {
        int iKey;
        std::string strValue;
    } at[] = {
        {KEY_DHCP, "TRUE"},
        {KEY_TIME_MODE, "m_radioBtnSystem_DateTime_Auto"},
        {KEY_DATE, ""},
        {KEY_DATETIME_BATCH, ""},
        {KEY_RTP_VIDEO_PORT, "5556"},
        {KEY_RTCP_VIDEO_PORT, "5557"},
        {KEY_RTCP_AUDIO_PORT, "5559"},
        {KEY_RTSP_PORT, "554"},
        {KEY_UPNP_PORT_FORWARDING, "m_radioBtnAutoUPnPPortForwarding"},
        {KEY_DDNS_BATCH, ""},
        {KEY_WLAN_SSID, "home"},
        {KEY_WLAN_MODE, "Ad-Hoc"},
        {KEY_WLAN_SECURITY, "WPA-PSK"},
        {KEY_WLAN_KEY_LENGTH, "128 bits"},
        {KEY_WLAN_DEFAULT_KEY, "m_radioBtnKey1"},
        {KEY_WLAN_BATCH, "DUMMY"},
        {KEY_COUNT, ""},
        {1000, ""},
    };
    for (const auto &t : at)
        EXPECT_EQ(Get(t.iKey), t.strValue) << "key " << t.iKey;
    // A mode with no radio button of its own reads as the word "NULL", not as an empty string.
    k.SetTimeMode(7);
    EXPECT_EQ(Get(KEY_TIME_MODE), "NULL");
    // The provider looks at the application's flag on each read, so the same instance now names
    // the other button.
    nxtest::App().m_bUPnPRouterFound = 0;
    EXPECT_EQ(Get(KEY_UPNP_PORT_FORWARDING), "m_radioBtnManualUPnPPortForwarding");
    // The computer's clock, not the device's.
    EXPECT_EQ(Get(KEY_TIME).size(), 8u);
    wxString strHost;
    k.GetHostName(&strHost);
    EXPECT_EQ(Get(KEY_HOSTNAME), strHost.ToStdString());
    EXPECT_EQ(Get(KEY_IP_ADDRESS), "192.0.2.61");
}

TEST_F(SetupBinderLab, KeysWriteIntoTheKeeper)
{
    CServerKeeper &k = *m_pKeeper;
    // Lives for the whole test. The single box counted near the end therefore also shows that none
    // of the values refused before it, such as "bogus" or "Foo", opened one.
    nxtest::ScriptPrompt prompt;
    // The ports go into the device handle's parameter cache.
    auto Param = [&](const char *pszName) {
        // The call's result is not looked at; thanks to the zeroed buffer a parameter it does not
        // fill reads as an empty string.
        char sz[64] = {0};
        uint32_t uLen = sizeof sz;
        ServerManager_GetParameter(k.GetDeviceHandle(), pszName, sz, &uLen);
        return std::string(sz);
    };
    // Taken before the RTSP port is written, to show that the write leaves the two other ports
    // alone.
    std::string strVideo = Param("network_rtp_videoport"), strAudio = Param("network_rtp_audioport");
    EXPECT_EQ(m_pProvider->SetValue(KEY_RTSP_PORT, "8554"), 0);
    EXPECT_EQ(Param("network_rtsp_port"), "8554");
    EXPECT_EQ(Param("network_rtp_videoport"), strVideo);
    EXPECT_EQ(Param("network_rtp_audioport"), strAudio);
    // Rules out that the comparisons above matched two empty strings.
    EXPECT_EQ(strVideo, "5556");

    // Starts from a type other than 0, so that the 0 read below must come from writing the DHCP
    // key.
    k.SetNetworkType(1);
    EXPECT_EQ(m_pProvider->SetValue(KEY_DHCP, "true"), 0);  // only "TRUE" switches DHCP on
    // The 9 here and in wType is neither of the expected results, so an output left unset would be
    // noticed.
    int bReset = 9;
    k.GetResetIP(&bReset);
    EXPECT_EQ(bReset, 0);
    uint16_t wType = 9;
    k.GetNetworkType(&wType);
    EXPECT_EQ(wType, 0);
    EXPECT_EQ(m_pProvider->SetValue(KEY_DHCP, "TRUE"), 0);
    k.GetResetIP(&bReset);
    EXPECT_EQ(bReset, 1);

    // Time: a mode that is not manual sends no date; a word none of the four is refused.
    std::string strDate = k.GetParams().szDate;
    // The provider holds the date and time until the batch key is written, and the batch then
    // looks at the mode. In Sync mode the mode changes to 1 and the keeper's date stays as it was.
    EXPECT_EQ(m_pProvider->SetValue(KEY_TIME_MODE, "m_radioBtnSystem_DateTime_Sync"), 0);
    m_pProvider->SetValue(KEY_DATE, "2026/03/04");
    m_pProvider->SetValue(KEY_TIME, "05:06:07");
    m_pProvider->SetValue(KEY_DATETIME_BATCH, DATABINDER_BATCH_TEXT);
    EXPECT_EQ(k.GetTimeMode(), 1);
    EXPECT_EQ(std::string(k.GetParams().szDate), strDate);
    EXPECT_EQ(m_pProvider->SetValue(KEY_TIME_MODE, "bogus"), -1);
    EXPECT_EQ(k.GetTimeMode(), 1);
    // The date and time are not set again: the provider still holds them from the Sync part, and
    // this second batch sends them because the mode is now manual.
    m_pProvider->SetValue(KEY_TIME_MODE, "m_radioBtnSystem_DateTime_Manual");
    m_pProvider->SetValue(KEY_DATETIME_BATCH, DATABINDER_BATCH_TEXT);
    EXPECT_STREQ(k.GetParams().szDate, "2026/03/04");
    EXPECT_STREQ(k.GetParams().szTime, "05:06:07");

    // DDNS: the domain before the host, joined by the batch.
    struct {
        // The host part "cam1" and the domain are joined with a dot: with "example.org" the keeper
        // gets "cam1.example.org". With an empty domain the dot stays, which gives "cam1.".
        const char *pszDomain;
        const char *pszHost;
    } aDdns[] = {{"example.org", "cam1.example.org"}, {"", "cam1."}};
    for (const auto &d : aDdns) {
        // A new provider for each row, so that no value held for the row before can slip into this
        // batch.
        DataProvider provider(m_pKeeper, &nxtest::App());
        provider.SetValue(KEY_DDNS_ENABLE, "TRUE");
        provider.SetValue(KEY_DDNS_PROVIDER, "m_radioBtnDDNS_ProviderCustom");
        provider.SetValue(KEY_DDNS_SERVER, "ddns.example.org");
        provider.SetValue(KEY_DDNS_DOMAIN, d.pszDomain);
        provider.SetValue(KEY_DDNS_HOSTNAME, "cam1");
        provider.SetValue(KEY_DDNS_USER, "me@example.org");
        provider.SetValue(KEY_DDNS_PASSWORD, "key1");
        provider.SetValue(KEY_DDNS_BATCH, DATABINDER_BATCH_TEXT);
        int bEnabled = 0;
        wxString strProvider, strHost, strUser;
        // Outputs that are not wanted are passed as null.
        k.GetDDNSInfo(&bEnabled, &strProvider, nullptr, &strHost, &strUser, nullptr);
        EXPECT_EQ(bEnabled, 1) << d.pszDomain;
        EXPECT_EQ(strHost, d.pszHost);
        EXPECT_EQ(strUser, "me@example.org");
    }
    // The keeper still holds "cam1." from the last row, and both host keys give the part before
    // the dot. They are read through the fixture's provider, which was never given a DDNS key, so
    // the answers come from the keeper.
    EXPECT_EQ(Get(KEY_DDNS_HOSTNAME), "cam1");
    EXPECT_EQ(Get(KEY_DDNS_HOST_PART), "cam1");
    EXPECT_EQ(Get(KEY_DDNS_PROVIDER), "m_radioBtnDDNS_ProviderCustom");
    EXPECT_EQ(Get(KEY_DDNS_ENABLE), "TRUE");
    {
        // The enable key alone, followed by the batch, is enough to switch DDNS off.
        DataProvider provider(m_pKeeper, &nxtest::App());
        provider.SetValue(KEY_DDNS_ENABLE, "FALSE");
        provider.SetValue(KEY_DDNS_BATCH, DATABINDER_BATCH_TEXT);
        EXPECT_EQ(Get(KEY_DDNS_ENABLE), "FALSE");
    }

    // Wireless: the record holds what the keys saved, handed over whole.
    EXPECT_EQ(m_pProvider->SetValue(KEY_WLAN_SECURITY, "Foo"), -1);
    EXPECT_EQ(m_pProvider->GetWirelessRecord().iEncrypt, 0);
    // One character more than the 32 that 802.11 allows in an SSID. The call still returns 0, and
    // only the record's empty name tells that the value was not taken.
    EXPECT_EQ(m_pProvider->SetValue(KEY_WLAN_SSID, wxString(33, 's')), 0);
    EXPECT_STREQ(m_pProvider->GetWirelessRecord().szSSID, "");
    // The rows build up one record in this order. The refused "x" for the algorithm and the
    // refused fifth key button come after an accepted value, so the 2 and the 3 read back below
    // also prove that a refusal does not disturb what was set before.
    struct {
        int iKey;
        const char *pszValue;
        int iResult;
    } aW[] = {
        {KEY_WLAN_SSID, "office", 0},
        {KEY_WLAN_MODE, "Infrastructure", 0},
        {KEY_WLAN_CHANNEL, "11", 0},
        {KEY_WLAN_SECURITY, "WPA2-PSK", 0},
        {KEY_WLAN_AUTH_MODE, "Open", 0},
        {KEY_WLAN_AUTH_MODE, "x", -1},
        {KEY_WLAN_KEY_LENGTH, "64 bits", 0},
        {KEY_WLAN_KEY_FORMAT, "HEX", 0},
        {KEY_WLAN_PRESHARED_KEY, "secret-passphrase", 0},
        {KEY_WLAN_ALGORITHM, "AES", 0},
        {KEY_WLAN_ALGORITHM, "x", -1},
        {KEY_WLAN_DEFAULT_KEY, "m_radioBtnKey3", 0},
        {KEY_WLAN_DEFAULT_KEY, "m_radioBtnKey5", -1},
    };
    for (const auto &t : aW)
        EXPECT_EQ(m_pProvider->SetValue(t.iKey, t.pszValue), t.iResult) << t.iKey << " " << t.pszValue;
    // Until now the values were only in the provider's record; this write hands that record to the
    // keeper, from which it is read back.
    m_pProvider->SetValue(KEY_WLAN_BATCH, DATABINDER_BATCH_TEXT);
    TWirelessSettings w;
    k.GetWirelessSettings(&w);
    EXPECT_STREQ(w.szSSID, "office");
    EXPECT_EQ(w.iEncrypt, 3);
    EXPECT_EQ(w.wChannel, 11);
    EXPECT_EQ(w.iAlgorithm, 2);
    EXPECT_EQ(w.wKeySelect, 3);
    EXPECT_STREQ(w.szPreSharedKey, "secret-passphrase");

    // A host name the keeper refuses: its box, and the keeper's code.
    EXPECT_NE(m_pProvider->SetValue(KEY_HOSTNAME, wxString(200, 'h')), 0);
    ASSERT_EQ(prompt.m_vAsked.size(), 1u);
    EXPECT_EQ(prompt.m_vAsked[0].strText, "Hostname setting error! Please check your input.");
    EXPECT_EQ(prompt.m_vAsked[0].strCaption, "Hostname Setting Error");
    // An unknown key is ignored when written and still returns 0, just as it reads as empty.
    EXPECT_EQ(m_pProvider->SetValue(1000, "x"), 0);
}

// What the binder handed over, in order; values to load by key.
class CRecorder : public IDataProvider {
public:
    // Keeps the order of the calls, which the save tests compare. The constant 0 means that the
    // recorder never reports a failure to the binder.
    int SetValue(int iKey, const wxString &strValue) override
    {
        m_vSaved.push_back(std::to_string(iKey) + "=" + strValue.ToStdString());
        return 0;
    }
    // A key without a value gives an empty string, and the lookup adds it to the map.
    wxString GetValue(int iKey) override { return m_mapValues[iKey]; }
    std::map<int, wxString> m_mapValues;
    std::vector<std::string> m_vSaved;
};

// A shown frame with one control of each kind that the binder is tried on. The controls belong to
// the frame, and the pointers here are only for the tests' use. A page has to be declared before
// its binder, so that the binder is destroyed first.
class BinderPage {
public:
    BinderPage()
    {
        m_pFrame = new wxFrame(nullptr, wxID_ANY, "binder");
        wxBoxSizer *pSizer = new wxBoxSizer(wxVERTICAL);
        // Hands the control back as a plain window, and the casts below restore the type that was
        // just created.
        auto Add = [&](wxWindow *p) {
            pSizer->Add(p);
            return p;
        };
        // The last argument is the window name. Relations, validators and the Find calls look
        // controls up by these names, so renaming one breaks the strings in the tests.
        m_pText = (wxTextCtrl *)Add(
            new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "t"));
        m_pCheck = (wxCheckBox *)Add(
            new wxCheckBox(m_pFrame, wxID_ANY, "c", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "c"));
        // wxRB_GROUP opens a group that r2 joins, so switching one of them on switches the other
        // off.
        m_pR1 = (wxRadioButton *)Add(new wxRadioButton(m_pFrame, wxID_ANY, "r1", wxDefaultPosition, wxDefaultSize,
                                                       wxRB_GROUP, wxDefaultValidator, "r1"));
        m_pR2 = (wxRadioButton *)Add(
            new wxRadioButton(m_pFrame, wxID_ANY, "r2", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "r2"));
        wxString astr[] = {"A", "B", "C"};
        m_pChoice = (wxChoice *)Add(
            new wxChoice(m_pFrame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, astr, 0, wxDefaultValidator, "ch"));
        // Gives the load test a known starting item: its first row asks for "Z", which is not in
        // the list, and expects the selection still to be 0.
        m_pChoice->SetSelection(0);
        m_pStatic =
            (wxStaticText *)Add(new wxStaticText(m_pFrame, wxID_ANY, "s0", wxDefaultPosition, wxDefaultSize, 0, "s"));
        m_pDate = (wxDatePickerCtrl *)Add(
            new wxDatePickerCtrl(m_pFrame, wxID_ANY, wxDateTime(4, wxDateTime::Mar, 2026), wxDefaultPosition,
                                 wxDefaultSize, wxDP_DEFAULT | wxDP_SHOWCENTURY, wxDefaultValidator, "d"));
        m_pTarget = (wxTextCtrl *)Add(
            new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "target"));
        m_pFrame->SetSizer(pSizer);
        m_pFrame->Show();
    }
    // wxWidgets destroys the child controls together with the frame.
    ~BinderPage() { m_pFrame->Destroy(); }
    wxFrame *m_pFrame;
    wxTextCtrl *m_pText, *m_pTarget;
    wxCheckBox *m_pCheck;
    wxRadioButton *m_pR1, *m_pR2;
    wxChoice *m_pChoice;
    wxStaticText *m_pStatic;
    wxDatePickerCtrl *m_pDate;
};

TEST(SetupBinder, LoadSaveSkipAndBatch)
{
    BinderPage page;
    CRecorder rec;
    CDataBinder b(page.m_pFrame);
    // Nothing can be bound or loaded before a provider is set, and a null provider is refused.
    // These failed calls leave no entry behind, as the count of 8 below shows.
    EXPECT_EQ(b.AddBind(1, page.m_pText, nullptr), -1);  // no provider yet
    EXPECT_EQ(b.AddBatchBind(9, nullptr), -1);
    EXPECT_EQ(b.SetDataProvider(nullptr), -1);
    EXPECT_EQ(b.LoadData(), -1);
    ASSERT_EQ(b.SetDataProvider(&rec), 0);
    // The binder gets the address of this flag and reads it at each save, so changing it later
    // takes effect without binding again. It has to outlive the binder's use of it.
    bool bSkip = true;
    b.AddBind(1, page.m_pText, &bSkip);
    b.AddBind(2, page.m_pCheck, nullptr);
    // The group is described by its first button and the names of the buttons, separated by a bar.
    b.AddRadioBind(3, page.m_pR1, "r1|r2", nullptr);
    b.AddBind(4, page.m_pChoice, nullptr);
    b.AddBind(5, page.m_pStatic, nullptr);
    // Entries are saved in the order they were added, so this batch is sent after key 5 and before
    // key 6.
    b.AddBatchBind(9, &bSkip);
    b.AddBind(6, page.m_pDate, nullptr);
    b.AddBind(7, page.m_pTarget, nullptr);
    EXPECT_EQ(b.GetBindings().size(), 8u);

    // The rows run on the same controls, so a value that matches nothing leaves the state of the
    // row before. In the third row "r9" names no button, and r2 stays on from the second. In the
    // first row "true" does not tick the box, because only "TRUE" does.
    struct {
        const char *pszName;
        wxString strCheck, strRadio, strChoice;
        bool bChecked, bR2;
        int iChoice;
    } at[] = {
        {"lower-case true, empty radio, no such item", "true", "", "Z", false, false, 0},
        {"TRUE, r2, item C", "TRUE", "r2", "C", true, true, 2},
        {"FALSE, a radio name with no button", "FALSE", "r9", "B", false, true, 1},
    };
    for (const auto &t : at) {
        SCOPED_TRACE(t.pszName);
        // Key 7 has a value, but it is bound after the date picker at which the load stops. Its
        // control therefore stays empty in each row.
        rec.m_mapValues = {{1, "text"}, {2, t.strCheck}, {3, t.strRadio}, {4, t.strChoice}, {5, "label"}, {7, "x"}};
        // The date picker is no control the load can fill: it stops there.
        EXPECT_EQ(b.LoadData(), -1);
        EXPECT_EQ(page.m_pText->GetValue(), "text");
        EXPECT_EQ(page.m_pCheck->GetValue(), t.bChecked);
        EXPECT_EQ(page.m_pR2->GetValue(), t.bR2);
        EXPECT_EQ(page.m_pChoice->GetSelection(), t.iChoice);
        EXPECT_EQ(page.m_pStatic->GetLabel(), "label");
        EXPECT_EQ(page.m_pTarget->GetValue(), "");
    }
    rec.m_vSaved.clear();
    // Saves what the third row left in the controls. A radio group is sent as the name of the
    // button that is on, a choice as its item text, and the date as year, month and day with
    // slashes.
    EXPECT_EQ(b.SaveData(), 0);
    // The skipped text is not sent; the batch is, with its own flag ignored.
    EXPECT_EQ(rec.m_vSaved, (std::vector<std::string>{"2=FALSE", "3=r2", "4=B", "5=label", "9=INVOKE BATCH SAVING",
                                                      "6=2026/03/04", "7="}));
    // With the flag cleared, the text control bound first is also the first to be sent.
    bSkip = false;
    rec.m_vSaved.clear();
    b.SaveData();
    EXPECT_EQ(rec.m_vSaved.front(), "1=text");

    // A failing validator saves nothing.
    nxtest::ScriptPrompt prompt;
    // The rule is tied to the control named "t", which still holds "text" and so is not an
    // address.
    b.AddRestrict(new CRestrictIPFormat("t", "bad", "c", nullptr, 0));
    rec.m_vSaved.clear();
    // The rules run before the first value is handed over, so a failure leaves the provider
    // untouched and opens one box.
    EXPECT_EQ(b.CheckAndSave(), -1);
    EXPECT_TRUE(rec.m_vSaved.empty());
    EXPECT_EQ(prompt.m_vAsked.size(), 1u);
    page.m_pText->SetValue("1.2.3.4");
    EXPECT_EQ(b.CheckAndSave(), 0);
    EXPECT_FALSE(rec.m_vSaved.empty());
}

TEST(SetupBinder, RelationsAndLookups)
{
    BinderPage page;
    // Relations and lookups need no provider, so none is set here.
    CDataBinder b(page.m_pFrame);
    EXPECT_EQ(b.AddRelation(nullptr), -1);
    // "nosuch" stands in the middle on purpose: a name that matches no control is passed over, and
    // "target" after it is still reached.
    b.AddRelation(new CRelationInfo(2, "c", "t|nosuch|target", 2));
    // The choice's name is followed by the items that count as on. Item A, selected first, hides
    // "s", and item C shows it again.
    b.AddRelation(new CRelationInfo(1, "ch|B|C", "s", 1));
    page.m_pCheck->SetValue(true);
    page.m_pChoice->SetSelection(0);
    EXPECT_EQ(b.UpdateRelations(), 0);
    EXPECT_FALSE(page.m_pText->IsEnabled());
    EXPECT_FALSE(page.m_pTarget->IsEnabled());
    EXPECT_FALSE(page.m_pStatic->IsShown());
    page.m_pCheck->SetValue(false);
    page.m_pChoice->SetSelection(2);
    EXPECT_EQ(b.UpdateRelations(), 0);
    EXPECT_TRUE(page.m_pText->IsEnabled());
    EXPECT_TRUE(page.m_pStatic->IsShown());
    // A source with no on/off state ends the update.
    b.AddRelation(new CRelationInfo(1, "t", "target", 2));
    b.AddRelation(new CRelationInfo(1, "c", "target", 2));
    page.m_pCheck->SetValue(true);
    // The relations run in the order they were added. The first one disables "target", the one on
    // the text control fails, and "target" staying disabled shows that the last one was not
    // reached.
    EXPECT_EQ(b.UpdateRelations(), -1);
    EXPECT_FALSE(page.m_pTarget->IsEnabled());

    EXPECT_EQ(b.FindControl(nullptr), nullptr);
    EXPECT_EQ(b.FindControl("never_a_resource_name"), nullptr);
    EXPECT_EQ(b.FindTextCtrl("c"), nullptr);  // there, but not a text control
    EXPECT_EQ(b.FindCheckBox("c"), page.m_pCheck);
    EXPECT_EQ(b.FindRadioButton(wxString("r2")), page.m_pR2);
    // A name far longer than a real one is simply not found.
    EXPECT_EQ(b.FindRadioButton(wxString(300, 'r')), nullptr);
    EXPECT_EQ(b.FindChoice("ch"), page.m_pChoice);
    EXPECT_EQ(b.FindDatePicker("d"), page.m_pDate);
    EXPECT_EQ(b.GetControlText("nosuch"), "");
    EXPECT_EQ(b.SetControlText("nosuch", "x"), -1);
    EXPECT_EQ(b.SetControlText("t", "typed"), 0);
    EXPECT_EQ(b.GetControlText("t"), "typed");
    // These two return true or false, unlike the setters around them, which return 0 or -1.
    EXPECT_FALSE(b.SetTextMaxLength("nosuch", 5));
    EXPECT_TRUE(b.SetTextMaxLength("t", 5));
    EXPECT_EQ(b.SetControlLabel("s", "new"), 0);
    EXPECT_EQ(b.GetControlLabel("s"), "new");
    EXPECT_TRUE(b.IsCheckBoxChecked("c"));
    EXPECT_FALSE(b.IsRadioButtonOn("r1") && b.IsRadioButtonOn("r2"));
    // Gives the text of the selected item, not its index; item 2 was selected above.
    EXPECT_EQ(b.GetChoiceSelection("ch"), "C");
}

}  // namespace
