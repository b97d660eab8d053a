// The firmware upgrade under a real toolkit main loop whose application
// object is the program's own, against upgradeable simulated devices of both
// generations in a lab: the dialog's pages, the checks of a chosen file, the
// run with one keeper and one worker per device (a device that cannot be
// reached skipped with its message), the progress dialog and the summary,
// fifteen devices at once from the main window, and the main window's
// refusals. Firmware files are built here from the package format.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DeviceListHelper.h"
#include "KeeperLab.h"
#include "DevSimSuite.h"
#include "NX2DlgMain.h"
#include "NX2DlgUpgrade.h"
#include "NX2Utility.h"
#include "ServerKeeperUpgrade.h"
#include "TestSupport.h"
#include "UpgradeHelper.h"
#include "fwgen.h"
#include "main_support.h"
#include "servermanager/SchedulerAgent.h"

using nxtest::App;

namespace {

// Device i has the MAC made from this base plus i, so index 0 is 00-02-D1-00-06-00 and index 18 is
// 00-02-D1-00-06-12. The lab is started with the same base, and that is how records and log
// lookups meet.
const unsigned kFirstMac = 0x600;
const unsigned kCrowd = 15;
// These texts serve both as a record's name and as the firmware version the dialog shows. The text
// after the last dash is what changes between old and new.
const char *const kOld = "AB7137-QRLN-0100";
const char *const kNew = "AB7137-QRLN-0200";
const char *const kOlderOld = "IP3120-QRLN-0100";
const char *const kOlderNew = "IP3120-QRLN-0200";
// Outside the addresses IpOf gives the lab (.11 to .13 and .100 to .115), so no simulated device
// stands behind it.
const char *const kUnreachable = "192.0.2.19";

// Lab devices: two current-generation cameras, an older-generation one, then the crowd.
enum { kCamA = 0, kCamB = 1, kOlderCam = 2, kCrowdFirst = 3, kRefusing = kCrowdFirst + kCrowd };

std::string IpOf(unsigned i)
{
    return i < kCrowdFirst ? "192.0.2." + std::to_string(11 + i) : "192.0.2." + std::to_string(100 + i - kCrowdFirst);
}

// The backslashes are doubled so that the text still holds JSON escapes when it is pasted into the
// "config_ini" string. Host address and software version repeat IpOf(kOlderCam) and kOlderOld by
// hand, so a change there has to be made here too.
const char *kOlderConfig =
    "[SYSTEM]\\r\\n<host name>\\r\\nOld Cam\\r\\n<software version>\\r\\nIP3120-QRLN-0100\\r\\n"
    "<NTP Update Interval>\\r\\n3600\\r\\n<user password>\\r\\n\\r\\n\\r\\n[NETWORK]\\r\\n<install "
    "enabled>\\r\\nYES\\r\\n<host ip>\\r\\n192.0.2.13\\r\\n"
    "<subnet mask>\\r\\n255.255.255.0\\r\\n<gateway ip>\\r\\n192.0.2.254\\r\\n<primary name server>\\r\\n"
    "192.0.2.53\\r\\n<secondary name server>\\r\\n0.0.0.0\\r\\n<http server port>\\r\\n80\\r\\n<ftp "
    "port>\\r\\n21\\r\\n<ntp enabled>\\r\\nYES\\r\\n\\r\\n";

// The position in the returned list is the device's index in the enum above, and with it its MAC,
// so entries have to be added in the enum's order.
std::vector<nxdevsim::Device> Devices()
{
    // A JSON fragment with a leading comma, to be appended to a device's fields: the device
    // restarts after an upload and stays away for one second.
    const std::string strRestart = ",\"reboot_on\":\"upload\",\"reboot_s\":1.0";
    const std::string strCurrent = nxkeeper::DeviceJson("AB7137", kOld, "\"wireless\":true", "",
                                                        ",\"name\":\"" + std::string(kOld) +
                                                            "\",\"reboot_firmware\":\"" + kNew + "\"" + strRestart);
    std::vector<nxdevsim::Device> v = {
        {IpOf(kCamA), strCurrent},
        {IpOf(kCamB), strCurrent},
        {IpOf(kOlderCam), std::string(",\"older\":true,\"model\":\"IP3120\",\"firmware\":\"") + kOlderOld +
                              "\",\"name\":\"" + kOlderOld + "\",\"older_source\":\"configfile\",\"config_ini\":\"" +
                              kOlderConfig + "\",\"reboot_firmware\":\"" + kOlderNew + "\"" + strRestart},
    };
    // The crowd is pushed before the refusing camera because the lines after the loop pick the
    // slow device with v.back(), which at that moment is the last of the crowd, index 17.
    for (unsigned i = 0; i < kCrowd; ++i)
        v.push_back({IpOf(kCrowdFirst + i), strCurrent});
    // One of the crowd restarts slowly: the run outlasts the gauge.
    v.back().strJson += ",\"reboot_s\":5.0";
    // A camera that refuses the upload.
    v.push_back({IpOf(kRefusing), strCurrent + ",\"ftp_fault\":\"fail_stor\""});
    return v;
}

// Only the record the program sees is made here. Passing another name or model changes what the
// window believes about device i, while the simulated device goes on reporting its own.
TNWKeeperDRMServerInfo RecordOf(unsigned i, const char *pszName = kOld, const char *pszModel = "AB7137")
{
    return nxtest::Record(pszName, kFirstMac + i, IpOf(i).c_str(), pszModel);
}

std::string ScreenshotDir()
{
    // The result of mkdir is ignored, so a directory left by an earlier call is reused. Only the
    // last path part is created; the binary directory has to exist.
    std::string strDir = std::string(NX_BINARY_DIR) + "/screenshots";
    ::mkdir(strDir.c_str(), 0755);
    return strDir;
}

// A window's pixels as they stand, without yielding (callable inside a yield).
void Snap(wxWindow *pWin, const std::string &strName)
{
    // Paints what is still pending right now, without returning to the event loop, so the pixels
    // copied below are current.
    pWin->Update();
    wxSize size = pWin->GetClientSize();
    // A window without an area cannot be put in a bitmap. It is left out quietly and does not fail
    // the test.
    if (size.x <= 0 || size.y <= 0)
        return;
    wxBitmap bmp(size.x, size.y, 24);
    {
        // Both device contexts end with this block, because a bitmap has to be released by its
        // memory context before it is saved.
        wxClientDC dc(pWin);
        wxMemoryDC dcMem(bmp);
        dcMem.Blit(0, 0, size.x, size.y, &dc, 0, 0);
    }
    EXPECT_TRUE(bmp.SaveFile(ScreenshotDir() + "/" + strName + ".png", wxBITMAP_TYPE_PNG)) << strName;
}

// Null comes back both when no child has the name and when it has another type. Several callers
// use the result unchecked, so the name and type given there must match the dialog's resource.
template <class T> T *Child(wxWindow *p, const char *pszName)
{
    return dynamic_cast<T *>(p->FindWindow(XRCID(pszName)));
}

// Sends the button's event directly and returns when its handler has finished, so for the upgrade
// button the whole run lies inside this call. The button's enabled state is not consulted, which
// FileChecks relies on. A missing button fails the test but only leaves this function, not the
// caller.
void Click(wxWindow *pDlg, const char *pszButton)
{
    wxWindow *pButton = pDlg->FindWindow(XRCID(pszButton));
    ASSERT_NE(nullptr, pButton) << pszButton;
    wxCommandEvent ev(wxEVT_BUTTON, pButton->GetId());
    ev.SetEventObject(pButton);
    pButton->GetEventHandler()->ProcessEvent(ev);
}

// A file that cannot be opened reads as an empty string, so a missing upload shows up as a
// difference from the package and not as an error here.
std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Watches the run's progress dialog: its highest value, and one picture.
class ProgressWatch {
public:
    // The run happens inside Click, so the test cannot look at the dialog itself. This timer fires
    // while the run dispatches events and samples it from there, so the object has to be created
    // before the click.
    explicit ProgressWatch(const std::string &strShot) : m_strShot(strShot)
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent &) {
            // The test holds no pointer to the progress dialog, so it is searched for among the
            // open top-level windows on each tick.
            for (wxWindow *pTop : wxTopLevelWindows) {
                wxProgressDialog *p = dynamic_cast<wxProgressDialog *>(pTop);
                if (p == nullptr || !p->IsShown())
                    continue;
                strTitle = p->GetTitle().ToStdString();
                iMax = std::max(iMax, p->GetValue());
                iRange = p->GetRange();
                // The picture is taken at the third sighting, when the dialog has been up for
                // about two timer periods and has had time to paint. The counter goes up with or
                // without a picture, and it equals 3 only once.
                if (++iSeen == 3 && !m_strShot.empty())
                    Snap(p, m_strShot);
            }
        });
        m_timer.Start(40);
    }
    int iMax = 0, iRange = 0, iSeen = 0;
    std::string strTitle;

private:
    std::string m_strShot;
    // A member, so the timer stops when the watch is destroyed and its handler cannot run on a
    // dead object.
    wxTimer m_timer;
};

// The lab and the firmware files are built once and shared by the suite, while the scheduler, the
// controller and the two prompts are new for each test. Upgrades change the shared devices' logs,
// so tests compare counts with a starting figure or look at the latest event.
class UpgradeGuiTest : public nxdevsim::DevSimSuite<UpgradeGuiTest> {
protected:
    static void SetUpTestSuite()
    {
        // The hooks are put in before the lab and the tests, so that the program's commands reach
        // the real keeper and upgrade code.
        NX2_InstallKeeperHooks();
        NX2_InstallUpgradeHooks();
        if (!MakeSuiteDir("upgrade-gui"))
            return;
        ::mkdir((s_strDir + "/ftp").c_str(), 0755);
        nxdevsim::Options tOpt;
        // The simulator stores uploads under this directory, in one folder per device address.
        // ExpectUpgraded reads them back from there.
        tOpt.vArgs = {"--http", "--ftp-root", s_strDir + "/ftp"};
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(s_strDir, Devices(), kFirstMac, "", tOpt);
        using namespace fwgen;
        // The packages differ only in their version text; the 9000 filler bytes are the same. The
        // outcome of a file check therefore depends on that text alone.
        auto fnPackage = [](const std::string &strName, const std::string &strVersion) {
            std::string strPath = s_strDir + "/" + strName;
            WriteFile(strPath, Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, strVersion).Raw(Fill(9000)).Build());
            return strPath;
        };
        s_strNew = fnPackage("new.pkg", kNew);
        s_strOlderNew = fnPackage("older-new.pkg", kOlderNew);
        s_strOtherModel = fnPackage("other-model.pkg", "AB7138-QRLN-0200");
        // Compared with kOld, the difference lies in "AB7137-QRXY", which is exactly 11
        // characters, so the derivative mark does not excuse it.
        s_strOtherBrand = fnPackage("other-brand.pkg", "AB7137-QRXY-0200");
        // The model is one digit longer, so against "AB71370-QRLN-0100" the first 11 characters
        // "AB71370-QRL" agree and only the twelfth differs, X against N. This is the case the
        // derivative mark lets through.
        s_strLongModelBrand = fnPackage("long-model-brand.pkg", "AB71370-QRLX-0200");
        s_strOlderVersion = fnPackage("older-version.pkg", "AB7137-QRLN-0099");
        s_strEqual = fnPackage("equal.pkg", kOld);
        // Meant for a device at 1.9: compared as text 1.10 would be older, compared as numbers it
        // is newer.
        s_strNumeric = fnPackage("numeric.pkg", "AB7137-QRLN-1.10");
        s_strNoDash = fnPackage("nodash.pkg", "AB7137QRLN0200");
        s_strDamaged = s_strDir + "/damaged.bin";
        WriteFile(s_strDamaged, Str("this is not a firmware file at all"));
        s_strTruncated = s_strDir + "/truncated.pkg";
        // Has the right magic and nothing after it, so it gets past a look at the first bytes and
        // fails only when the contents are read.
        WriteFile(s_strTruncated, LE32(FIRMWAREFILE_MAGIC_KIND0));
    }
    void SetUp() override
    {
        DevSimSuite::SetUp();
        // When the base class did not enter the test, no handles are made. TearDown checks each
        // handle for null for this reason.
        if (!Entered())
            return;
        CNX2App &app = App();
        // The scheduler comes first because the controller is created on top of it; TearDown
        // releases them the other way round.
        ASSERT_EQ(S_OK, SchedulerAgent_Initial(&app.m_hSchedulerAgent, 1));
        TServerControllerVersion tVer;
        ServerController_GetVersionInfo(&tVer);
        // Sixteen is the number of device slots. The main window test fills them with fifteen
        // workers and one more keeper, and at its end counts that all sixteen are free.
        ASSERT_EQ(S_OK, ServerController_Initial(&app.m_hServerController, app.m_hSchedulerAgent, 16, 0, &tVer));
        TServerKeeperSettings t = nxkeeper::LabFigures(3000, 300, 900, 50);
        CServerKeeper::SetSettings(&t);
        // The setting is shared by all keepers and points at a member of this test object, so
        // TearDown has to take it back before the object goes.
        CServerKeeper::SetDefaultPrompt(&m_keeperPrompt);
        TServerKeeperUpgradeSettings tUp;
        // The current figures are read first, so fields not assigned below keep their values.
        ServerKeeper_GetUpgradeSettings(&tUp);
        tUp.tTiming.dwPingRoundMs = 200;
        tUp.tTiming.dwSettleMs = 50;
        tUp.tTiming.dwExtraSettleMs = 50;
        tUp.tTiming.dwSilenceWaitMs = 5000;
        tUp.tTiming.dwIcmpReplyMs = 300;
        tUp.tTiming.dwSearchRounds = 60;
        tUp.tTiming.dwSearchWaitMs = 500;
        tUp.tTiming.dwSearchPassMs = 50;
        tUp.tTiming.dwRestoreRounds = 2;
        // Has to stay above the longest simulated restart, which is the 5.0 seconds of the crowd's
        // last device, or that device would count as failed.
        tUp.dwRebootWaitS = 20;
        ServerKeeper_SetUpgradeSettings(&tUp);
        // The summary as the toolkit's own message dialog would show it, photographed.
        m_prompt.m_fnOnAsk = [this]() {
            // The prompt has recorded the question before it calls this hook, so the last entry is
            // the one being asked.
            const auto &a = m_prompt.m_vAsked.back();
            if (!m_strSummaryShot.empty() &&
                (a.strCaption == "Firmware Upgrade" || a.strCaption == "Upgrade Firmware")) {
                // A dialog with the same text is shown without being modal, so the picture needs
                // no one to answer it and the run goes on.
                wxDialog *p = new wxDialog(nullptr, wxID_ANY, a.strCaption);
                wxBoxSizer *pSizer = new wxBoxSizer(wxVERTICAL);
                pSizer->Add(new wxStaticText(p, wxID_ANY, a.strText), 0, wxALL, 16);
                pSizer->Add(new wxButton(p, wxID_OK, "OK"), 0, wxALL | wxALIGN_RIGHT, 8);
                p->SetSizerAndFit(pSizer);
                p->Show();
                EXPECT_TRUE(nxtest::SaveWindowPng(p, m_strSummaryShot));
                p->Destroy();
                // Cleared after the first picture, so later messages with a matching caption do
                // not overwrite it.
                m_strSummaryShot.clear();
            }
        };
    }
    void TearDown() override
    {
        if (HasFailure() && s_pLab) {
            // What the devices saw, for the reader of the failure (discovery chatter left out).
            int n = 0;
            // Discovery lines are tested first and do not use up the counter, so up to 399 lines
            // of interest are printed.
            for (const std::string &s : Sim().Lines())
                if (s.find("\"side\": \"discovery\"") == std::string::npos && ++n < 400)
                    std::printf("devsim: %.300s\n", s.c_str());
            for (const std::string &s : m_keeperPrompt.vQuestions)
                std::printf("keeper asked: %s\n", s.c_str());
        }
        ServerKeeper_SetUpgradeSettings(nullptr);
        CServerKeeper::SetDefaultPrompt(nullptr);
        CServerKeeper::SetSettings(nullptr);
        CNX2App &app = App();
        // The handle is still null when SetUp stopped early.
        if (app.m_hServerController != nullptr) {
            EXPECT_EQ(S_OK, ServerController_Release(&app.m_hServerController));
        }
        if (app.m_hSchedulerAgent != nullptr) {
            EXPECT_EQ(S_OK, SchedulerAgent_Release(&app.m_hSchedulerAgent));
        }
        // Removed here and not in the test that sets it, because a failed assertion there would
        // leave the test early and pass the variable on to the next one.
        unsetenv("PKEXEC_UID");
        DevSimSuite::TearDown();
    }

    // Shows the dialog without a modal loop, so the test gets it back at once and drives it
    // through Click. The creation check is an EXPECT because gtest's ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<CNX2DlgUpgrade> Open(const std::vector<TNWKeeperDRMServerInfo> &v, bool bDerivative = false)
    {
        std::unique_ptr<CNX2DlgUpgrade> p(new CNX2DlgUpgrade(&App(), nullptr, bDerivative));
        p->SetDeviceList(v);
        EXPECT_EQ(0, p->Create());
        // Shortens the step of the progress gauge so that it moves visibly within a run of a few
        // seconds.
        p->GetHelper()->m_uTickMs = 50;
        p->Show();
        return p;
    }
    static void Choose(CNX2DlgUpgrade *p, const std::string &strPath)
    {
        // Takes the place of the file dialog. The path is captured by copy because the function
        // stays in the helper after Choose has returned.
        p->GetHelper()->m_fnChooseFile = [strPath](wxString *pstr) {
            *pstr = wxString(strPath);
            return true;
        };
        Click(p, "m_btnSelectFirmware");
    }
    static std::string Label(wxWindow *p, const char *pszName)
    {
        wxStaticText *pText = Child<wxStaticText>(p, pszName);
        // The text "(none)" turns a missing label into a readable mismatch in the caller instead
        // of a crash.
        return pText != nullptr ? pText->GetLabel().ToStdString() : "(none)";
    }
    // The labels of page i after the person selects it.
    static std::string PageText(CNX2DlgUpgrade *p, size_t i)
    {
        wxNotebook *pBook = Child<wxNotebook>(p, "m_nbUpdateDeviceList");
        pBook->SetSelection(i);
        // The labels have the same names on every page, so the search starts at the page. Starting
        // at the dialog would find those of one page whatever i is.
        wxWindow *pPage = pBook->GetPage(i);
        return Label(pPage, "m_staticTextMAC") + " " + Label(pPage, "m_staticTextServerFirmwareVer");
    }
    // The form the dialog shows, with only the last two bytes varying: index 18 is 0x612 and gives
    // 00-02-D1-00-06-12. The buffer holds these 17 characters and the ending zero.
    static std::string Mac(unsigned i)
    {
        char sz[18];
        unsigned u = kFirstMac + i;
        std::snprintf(sz, sizeof sz, "00-02-D1-00-%02X-%02X", (u >> 8) & 0xFF, u & 0xFF);
        return sz;
    }
    static nxdevsim::DevSim &Sim() { return s_pLab->Sim(); }
    // The device received the whole file over FTP and came back with the new version.
    static void ExpectUpgraded(unsigned i, const std::string &strFile, const char *pszVersion)
    {
        const std::string strDev = nxdevsim::LogMacOf(kFirstMac + i);
        // This looks at the commands of all devices together; the file comparison below is what
        // ties the upload to device i.
        EXPECT_FALSE(Sim().Events("ftp_command", "\"STOR flash.bin\"").empty());
        EXPECT_EQ(ReadFile(strFile), ReadFile(s_strDir + "/ftp/" + IpOf(i) + "/flash.bin")) << IpOf(i);
        std::vector<std::string> vUp = Sim().Events("reboot_up", strDev);
        ASSERT_FALSE(vUp.empty()) << IpOf(i);
        // The last restart counts, since the shared lab may have logged earlier ones for the same
        // device.
        EXPECT_EQ(pszVersion, nxdevsim::DevSim::Field(vUp.back(), "firmware")) << IpOf(i);
    }

    static std::string s_strNew, s_strOlderNew, s_strOtherModel, s_strOtherBrand, s_strOlderVersion, s_strEqual,
        s_strNumeric, s_strLongModelBrand, s_strNoDash, s_strDamaged, s_strTruncated;
    nxtest::ScriptPrompt m_prompt;
    // Answers the questions the keeper itself asks. It is kept apart from m_prompt, so a test can
    // tell them from the messages of the upgrade command.
    nxkeeper::ScriptPrompt m_keeperPrompt;
    // Set by a test before it clicks; the first summary or failure message is then saved under
    // this name.
    std::string m_strSummaryShot;
};

std::string UpgradeGuiTest::s_strNew, UpgradeGuiTest::s_strOlderNew, UpgradeGuiTest::s_strOtherModel,
    UpgradeGuiTest::s_strOtherBrand, UpgradeGuiTest::s_strOlderVersion, UpgradeGuiTest::s_strEqual,
    UpgradeGuiTest::s_strNumeric, UpgradeGuiTest::s_strLongModelBrand, UpgradeGuiTest::s_strNoDash,
    UpgradeGuiTest::s_strDamaged, UpgradeGuiTest::s_strTruncated;

TEST(UpgradeVersionOrder, PartsCompareAsNumbers)
{
    // The cases fix the rules: 10 is above 9, leading zeros do not count (-100 equals -0100), a
    // trailing letter ranks above none, letters rank among themselves, and an empty version is
    // below any of the numbers tried.
    const struct {
        const char *pszA, *pszB;
        int iWant;
    } aCases[] = {
        {"-0100", "-0200", -1}, {"-0200", "-0100", 1}, {"-0100", "-0100", 0},  {"-1.10", "-1.9", 1},
        {"-1.9", "-1.10", -1},  {"-100", "-0100", 0},  {"-0100a", "-0100", 1}, {"-0100a", "-0100b", -1},
        {"-2", "-10", -1},      {"", "-1", -1},
    };
    for (const auto &c : aCases) {
        int i = CUpgradeHelper::CompareVersions(c.pszA, c.pszB);
        // Only the sign is compared, so the function may return any negative or positive number.
        EXPECT_EQ(c.iWant, i < 0 ? -1 : i > 0 ? 1 : 0) << c.pszA << " vs " << c.pszB;
    }
}

TEST_F(UpgradeGuiTest, ThreeDevicesOneUnreachable)
{
    // Offset 0x80 gives the MAC ending 06-80, which belongs to none of the nineteen lab devices.
    TNWKeeperDRMServerInfo tGone = nxtest::Record(kOld, kFirstMac + 0x80, kUnreachable, "AB7137");
    // The unreachable device stands in the middle, so the test also shows that the run goes on
    // past it and that pages keep their order.
    std::unique_ptr<CNX2DlgUpgrade> pDlg = Open({RecordOf(kCamA), tGone, RecordOf(kCamB)});
    CUpgradeHelper *pHelper = pDlg->GetHelper();
    EXPECT_EQ("AB7137", Label(pDlg.get(), "m_staticTextModelName"));
    EXPECT_EQ("(unspecified)", Label(pDlg.get(), "m_staticTextSelFirmwareVersion"));
    EXPECT_FALSE(pDlg->FindWindow(XRCID("m_btnUpgrade"))->IsEnabled());
    wxNotebook *pBook = Child<wxNotebook>(pDlg.get(), "m_nbUpdateDeviceList");
    ASSERT_EQ(3u, pBook->GetPageCount());
    EXPECT_EQ(kUnreachable, pBook->GetPageText(1).ToStdString());
    EXPECT_EQ(Mac(kCamA) + " " + kOld, PageText(pDlg.get(), 0));

    Choose(pDlg.get(), s_strNew);
    EXPECT_TRUE(pDlg->FindWindow(XRCID("m_btnUpgrade"))->IsEnabled());
    EXPECT_EQ(kNew, Label(pDlg.get(), "m_staticTextSelFirmwareVersion"));
    EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "dlgUpgrade_before_run"));

    m_strSummaryShot = "dlgUpgrade_summary";
    // Has to exist before the click, which returns only when the run is over.
    ProgressWatch watch("dlgUpgrade_progress");
    Click(pDlg.get(), "m_btnUpgrade");

    // The skipped device is reported first and does not count against the summary, which still
    // speaks of success for all.
    EXPECT_EQ((std::vector<std::string>{"Cannot connect to the device 00-02-D1-00-06-80. Ignore the upgrade of "
                                        "this device!",
                                        "Firmware upgrade for all selected devices succeeded."}),
              m_prompt.Texts());
    ASSERT_EQ(2u, m_prompt.m_vAsked.size());
    EXPECT_EQ("Connect Error", m_prompt.m_vAsked[0].strCaption);
    EXPECT_EQ("Firmware Upgrade", m_prompt.m_vAsked[1].strCaption);
    EXPECT_EQ(1u, m_keeperPrompt.vQuestions.size()) << "the unreachable device's own question, answered No";
    // Only devices that were connected are started, so the total in the message below is 2 and not
    // 3.
    EXPECT_EQ(2, pHelper->m_iStarted);
    EXPECT_EQ("2/2 upgrades is completed.", pHelper->m_strProgressMessage.ToStdString());
    EXPECT_EQ("Upgrade Firmware", watch.strTitle);
    EXPECT_EQ(800, watch.iRange);
    EXPECT_GT(watch.iMax, 0);
    EXPECT_GE(watch.iSeen, 3) << "the progress dialog stayed up while the devices restarted";
    ExpectUpgraded(kCamA, s_strNew, kNew);
    ExpectUpgraded(kCamB, s_strNew, kNew);
    // The upgraded devices' pages show the new version; the skipped one keeps its own.
    EXPECT_EQ(Mac(kCamA) + " " + kNew, PageText(pDlg.get(), 0));
    EXPECT_EQ("00-02-D1-00-06-80 " + std::string(kOld), PageText(pDlg.get(), 1));
    EXPECT_EQ(Mac(kCamB) + " " + kNew, PageText(pDlg.get(), 2));
    EXPECT_EQ("Close", Child<wxButton>(pDlg.get(), "m_btnUpgradeCancel")->GetLabel().ToStdString());
    EXPECT_TRUE(nxtest::SaveWindowPng(pDlg.get(), "dlgUpgrade_after_run"));
}

TEST_F(UpgradeGuiTest, FailedDeviceIsReportedAndCounted)
{
    // The failing camera comes first, so the second one shows that a failure does not stop the
    // rest.
    std::unique_ptr<CNX2DlgUpgrade> pDlg = Open({RecordOf(kRefusing), RecordOf(kCamA)});
    Choose(pDlg.get(), s_strNew);
    Click(pDlg.get(), "m_btnUpgrade");
    // Unlike an unreachable device, one that fails during the upgrade is counted in the summary,
    // and the success flag stays 0 although the other device was upgraded.
    EXPECT_EQ((std::vector<std::string>{"Firmware upgrade for the device (MAC =  " + Mac(kRefusing) + " ) failed!",
                                        "1 devices are upgraded successfully.\n 1 devices are upgraded failed."}),
              m_prompt.Texts());
    ASSERT_EQ(2u, m_prompt.m_vAsked.size());
    EXPECT_EQ("Upgrade Firmware", m_prompt.m_vAsked[0].strCaption);
    EXPECT_EQ("Upgrade Firmware", m_prompt.m_vAsked[1].strCaption);
    EXPECT_EQ(0, pDlg->GetHelper()->m_bUpgraded);
    EXPECT_EQ(Mac(kRefusing) + " " + kOld, PageText(pDlg.get(), 0));
    EXPECT_EQ(Mac(kCamA) + " " + kNew, PageText(pDlg.get(), 1));
    EXPECT_EQ("Close", Child<wxButton>(pDlg.get(), "m_btnUpgradeCancel")->GetLabel().ToStdString());
}

// The keeper's upgrade alone: a path the request cannot hold and a device
// whose information cannot be read end with their codes (the sanitizer's
// leak check sees any upgrade handle left behind).
TEST_F(UpgradeGuiTest, KeeperUpgradeFailuresAreReturned)
{
    TNWKeeperDRMServerInfo tRecord = RecordOf(kCamA);
    TServerKeeperConnInfo tInfo;
    ASSERT_EQ(0, FillServerKeeperConnInfo(App().m_hServerController, &tRecord, &tInfo));
    // Filling the record does not set the scheduler here; it is given separately before the keeper
    // is created.
    tInfo.hSchedulerAgent = App().m_hSchedulerAgent;
    std::unique_ptr<CServerKeeper> pKeeper(CServerKeeper::CreateAndConnect(tInfo));
    ASSERT_NE(nullptr, pKeeper);
    const std::string strDev = nxdevsim::LogMacOf(kFirstMac + kCamA);
    // Counted after connecting, so the requests of the connection itself are not taken for
    // requests of the refused upgrades.
    size_t uRequests = Sim().Events("http_request", strDev).size();
    // One slash and 259 letters make 260 bytes, one more than the 259 that fit.
    EXPECT_EQ(ERR_INVALID_ARG, pKeeper->UpgradeFirmware(("/" + std::string(259, 'a')).c_str()));
    EXPECT_EQ(ERR_INVALID_ARG, pKeeper->UpgradeFirmware(nullptr));
    EXPECT_EQ(uRequests, Sim().Events("http_request", strDev).size()) << "the device is not touched";
    // The device gone from its address: reading its information fails, and that code is the result.
    TServerKeeperUpgradeSettings tUp;
    ServerKeeper_GetUpgradeSettings(&tUp);
    // Shortens the wait for the silent address, so the failure comes after seconds. TearDown takes
    // the setting back.
    tUp.dwIdleTimeoutMs = 1500;
    ServerKeeper_SetUpgradeSettings(&tUp);
    // The connected keeper is pointed at an address where nothing answers, which is how a device
    // that vanished after connecting looks to it.
    std::snprintf(pKeeper->m_params.szIPAddress, sizeof pKeeper->m_params.szIPAddress, "%s", kUnreachable);
    SCODE sc = pKeeper->UpgradeFirmware(s_strNew.c_str());
    EXPECT_NE(S_OK, sc);
    // The camera's old address gets no request either, so the upgrade really used the changed one.
    EXPECT_EQ(uRequests, Sim().Events("http_request", strDev).size());
}

TEST_F(UpgradeGuiTest, FileChecks)
{
    // 305 bytes, well over the limit of 259. No such file exists, so the message also shows that
    // the length is checked before the file is read.
    const std::string strLong = "/" + std::string(300, 'a') + ".pkg";
    const struct {
        const char *pszWhat;
        std::string strFile;
        bool bDerivative;
        const char *pszDevice;  // the first device's firmware version text
        std::vector<int> vAnswers;
        std::vector<std::string> vTexts;  // what the person is told or asked
        bool bAccepted;
        bool bPathKept;
    } aCases[] = {
        {"other model", s_strOtherModel, false, kOld, {}, {"The model is unmatched."}, false, false},
        {"other brand", s_strOtherBrand, false, kOld, {}, {"The model is unmatched."}, false, false},
        // The mark loosens only the brand code past the first 11 characters.
        {"other brand, derivative", s_strOtherBrand, true, kOld, {}, {"The model is unmatched."}, false, false},
        {"brand past 11, plain",
         s_strLongModelBrand,
         false,
         "AB71370-QRLN-0100",
         {},
         {"The model is unmatched."},
         false,
         false},
        {"brand past 11, derivative", s_strLongModelBrand, true, "AB71370-QRLN-0100", {}, {}, true, true},
        {"older, No",
         s_strOlderVersion,
         false,
         kOld,
         {wxNO},
         {"The firmware you selected is older than the current one, do you really want to select this firmware?"},
         false,
         false},
        {"older, Yes",
         s_strOlderVersion,
         false,
         kOld,
         {wxYES},
         {"The firmware you selected is older than the current one, do you really want to select this firmware?"},
         true,
         true},
        {"equal", s_strEqual, false, kOld, {}, {}, true, true},
        {"1.10 after 1.9", s_strNumeric, false, "AB7137-QRLN-1.9", {}, {}, true, true},
        {"no dash",
         s_strNoDash,
         false,
         "AB7137QRLN0100",
         {},
         {"Invalid firmware, please choose another one"},
         false,
         true},
        {"missing",
         s_strDir + "/missing.pkg",
         false,
         kOld,
         {},
         {"The firmware file cannot be read, please choose another one."},
         false,
         false},
        {"damaged",
         s_strDamaged,
         false,
         kOld,
         {},
         {"The firmware file cannot be read, please choose another one."},
         false,
         false},
        {"truncated",
         s_strTruncated,
         false,
         kOld,
         {},
         {"The firmware file cannot be read, please choose another one."},
         false,
         false},
        {"path too long",
         strLong,
         false,
         kOld,
         {},
         {"The path of the firmware file is too long (at most 259 bytes), please choose a file with a shorter path."},
         false,
         false},
    };
    size_t uRequests = Sim().Events("http_request").size();
    for (const auto &c : aCases) {
        m_prompt.m_vAsked.clear();
        // The answers are used for the yes/no question about an older version; cases without that
        // question leave the list empty.
        m_prompt.m_dqAnswers.assign(c.vAnswers.begin(), c.vAnswers.end());
        // A new dialog for each case, so a path or version accepted earlier cannot hide that this
        // file was refused.
        std::unique_ptr<CNX2DlgUpgrade> pDlg = Open({RecordOf(kCamA, c.pszDevice)}, c.bDerivative);
        Choose(pDlg.get(), c.strFile);
        EXPECT_EQ(c.vTexts, m_prompt.Texts()) << c.pszWhat;
        for (const auto &a : m_prompt.m_vAsked) {
            if (a.lStyle & wxYES_NO) {
                EXPECT_EQ("Upgrade to older firmware", a.strCaption) << c.pszWhat;
                EXPECT_TRUE(a.lStyle & wxICON_QUESTION) << c.pszWhat;
            } else {
                EXPECT_EQ("Invalid Firmware", a.strCaption) << c.pszWhat;
            }
        }
        EXPECT_EQ(c.bAccepted, pDlg->FindWindow(XRCID("m_btnUpgrade"))->IsEnabled()) << c.pszWhat;
        // Path and acceptance are checked apart: the file without a dash is refused, yet its path
        // stays in the box.
        EXPECT_EQ(c.bPathKept ? c.strFile : "",
                  Child<wxTextCtrl>(pDlg.get(), "m_textCtrlFirmwarePath")->GetValue().ToStdString())
            << c.pszWhat;
        if (!c.bAccepted) {
            EXPECT_EQ("(unspecified)", Label(pDlg.get(), "m_staticTextSelFirmwareVersion")) << c.pszWhat;
        }
    }
    EXPECT_EQ(uRequests, Sim().Events("http_request").size()) << "choosing a file touches no device";
    // Start with a refused path reaches no device either.
    std::unique_ptr<CNX2DlgUpgrade> pDlg = Open({RecordOf(kCamA)});
    // The upgrade button is disabled here, but Click sends the event anyway, so the handler itself
    // has to refuse a run without a file.
    Click(pDlg.get(), "m_btnUpgrade");
    EXPECT_EQ(0, pDlg->GetHelper()->m_iStarted);
    EXPECT_EQ(uRequests, Sim().Events("http_request").size());
}

TEST_F(UpgradeGuiTest, OlderGenerationDevice)
{
    std::unique_ptr<CNX2DlgUpgrade> pDlg = Open({RecordOf(kOlderCam, kOlderOld, "IP3120")});
    Choose(pDlg.get(), s_strOlderNew);
    ASSERT_TRUE(pDlg->FindWindow(XRCID("m_btnUpgrade"))->IsEnabled());
    Click(pDlg.get(), "m_btnUpgrade");
    EXPECT_EQ((std::vector<std::string>{"Firmware upgrade for all selected devices succeeded."}), m_prompt.Texts());
    EXPECT_EQ(1, pDlg->GetHelper()->m_iStarted);
    ExpectUpgraded(kOlderCam, s_strOlderNew, kOlderNew);
    // Connected through the older generation's configuration page; found again
    // by its MAC after the restart, so the image is the only upload.
    const std::string strOlder = nxdevsim::LogMacOf(kFirstMac + kOlderCam);
    // The keeper's open and the upgrade layer's reader each read the configuration page.
    EXPECT_EQ(2u, Sim().Grep(strOlder, "GET /cgi-bin/admin/configfile.cgi").size());
    std::vector<std::string> vStor;
    for (const std::string &s : Sim().Events("ftp_command", nxdevsim::LogMacOf(kFirstMac + kOlderCam))) {
        std::string strLine = nxdevsim::DevSim::Field(s, "line");
        // True only when the line begins with STOR; the other commands of the FTP session are
        // passed over.
        if (strLine.rfind("STOR", 0) == 0)
            vStor.push_back(strLine);
    }
    EXPECT_EQ((std::vector<std::string>{"STOR flash.bin"}), vStor);
    EXPECT_EQ(std::string("00-02-D1-00-06-02 ") + kOlderNew, PageText(pDlg.get(), 0));
}

TEST_F(UpgradeGuiTest, FileDialogStartsInTheInvokingUsersHome)
{
    const passwd *ptPw = getpwuid(1);
    ASSERT_NE(nullptr, ptPw);
    // Copied at once, because getpwuid returns storage that a later call, such as one made by the
    // program, may overwrite.
    const std::string strHome = ptPw->pw_dir;
    // pkexec sets this variable to the id of the user who called it. User 1 stands for that person
    // here, so the expected directory is that account's home.
    setenv("PKEXEC_UID", "1", 1);
    std::unique_ptr<CNX2DlgUpgrade> pDlg = Open({RecordOf(kCamA)});
    // The hook is asked before a modal dialog opens. Any answer but wxID_NONE becomes the result
    // of ShowModal and the dialog never appears, so its settings can be read without anyone
    // closing it.
    struct Hook : wxModalDialogHook {
        int Enter(wxDialog *p) override
        {
            wxFileDialog *pFile = dynamic_cast<wxFileDialog *>(p);
            if (pFile == nullptr)
                return wxID_NONE;
            strDir = pFile->GetDirectory().ToStdString();
            strWildcard = pFile->GetWildcard().ToStdString();
            strMessage = pFile->GetMessage().ToStdString();
            strName = pFile->GetName().ToStdString();
            return wxID_CANCEL;  // the person cancels: nothing changes
        }
        void Exit(wxDialog *) override {}
        std::string strDir, strWildcard, strMessage, strName;
    } hook;
    hook.Register();
    Click(pDlg.get(), "m_btnSelectFirmware");
    hook.Unregister();
    EXPECT_EQ(strHome, hook.strDir);
    EXPECT_EQ("PKG files (*.pkg)|*.pkg|BIN files (*.bin)|*.bin", hook.strWildcard);
    EXPECT_EQ("Select firmware", hook.strMessage);
    EXPECT_EQ("", Child<wxTextCtrl>(pDlg.get(), "m_textCtrlFirmwarePath")->GetValue().ToStdString());
    EXPECT_FALSE(pDlg->FindWindow(XRCID("m_btnUpgrade"))->IsEnabled());
    EXPECT_TRUE(m_prompt.m_vAsked.empty());
}

// The main window's command with the real hooks: refusals touch no device;
// fifteen devices fill the controller's sixteen slots with the first one's keeper.
TEST_F(UpgradeGuiTest, FifteenDevicesFromTheMainWindow)
{
    CNX2App &app = App();
    ASSERT_EQ(nullptr, app.m_pNetworkKeeper);
    app.ClearDeviceList();
    app.m_bAllBrands = 1;
    std::unique_ptr<CNX2DlgMain> pMain(new CNX2DlgMain(&app));
    // The search is cut to one short step because the window searches again after the upgrade.
    pMain->m_uSearchSteps = 1;
    pMain->m_uSearchStepMs = 10;
    app.SetTargetDialog(pMain.get());
    app.m_pMainDialog = pMain.get();
    wxListCtrl *pList = pMain->GetDeviceList()->GetListCtrl();
    // Found devices reach the list through pending events, so these are processed before the rows
    // are counted and selected. Without that the selection would miss them.
    auto fnFill = [&](const std::vector<TNWKeeperDRMServerInfo> &v) {
        app.ClearDeviceList();
        pMain->GetDeviceList()->Clear();
        for (const TNWKeeperDRMServerInfo &t : v)
            app.OnDeviceFound(t);
        wxTheApp->ProcessPendingEvents();
        for (long l = 0; l < pList->GetItemCount(); ++l)
            pList->SetItemState(l, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    };
    std::vector<TNWKeeperDRMServerInfo> vCrowd;
    for (unsigned i = 0; i < kCrowd; ++i)
        vCrowd.push_back(RecordOf(kCrowdFirst + i));

    size_t uRequests = Sim().Events("http_request").size();
    // Sixteen devices are one too many, because the first device's keeper needs a slot besides one
    // for each device.
    std::vector<TNWKeeperDRMServerInfo> v = vCrowd;
    v.push_back(RecordOf(kCamA));
    fnFill(v);
    ASSERT_EQ(16, pList->GetSelectedItemCount());
    Click(pMain.get(), "m_btnUpgrade");
    // This list also has sixteen rows, yet only the model message is expected for it, so the check
    // of the models comes before the check of the number.
    v.back() = RecordOf(kCamA, "AB7138-QRLN-0100", "AB7138");
    fnFill(v);
    Click(pMain.get(), "m_btnUpgrade");
    EXPECT_EQ((std::vector<std::string>{"At most 16 devices can be upgraded simutaneously.",
                                        "To upgrade firmware for multiple devices, please select the devices with "
                                        "the same model name."}),
              m_prompt.Texts());
    EXPECT_EQ(uRequests, Sim().Events("http_request").size()) << "a refusal connects nothing";

    m_prompt.m_vAsked.clear();
    fnFill(vCrowd);
    struct Hook : wxModalDialogHook {
        int Enter(wxDialog *p) override
        {
            CNX2DlgUpgrade *pDlg = dynamic_cast<CNX2DlgUpgrade *>(p);
            if (pDlg == nullptr)
                return wxID_NONE;
            // ShowModal blocks the caller, so the steps are queued and run inside the dialog's own
            // loop. Results are copied into the hook because the dialog is gone when the click on
            // the main window returns.
            pDlg->CallAfter([this, pDlg] {
                EXPECT_TRUE(nxtest::SaveWindowPng(pDlg, "dlgUpgrade_fifteen"));
                // Ticks short enough for the gauge to reach its end while devices still run.
                pDlg->GetHelper()->m_uTickMs = 1;
                Choose(pDlg, strFile);
                Click(pDlg, "m_btnUpgrade");
                iStarted = pDlg->GetHelper()->m_iStarted;
                strLast = pDlg->GetHelper()->m_strProgressMessage.ToStdString();
                pages.clear();
                for (size_t i = 0; i < kCrowd; ++i)
                    pages.push_back(PageText(pDlg, i));
                // Closes the dialog, which ends the modal loop and lets the outer Click return.
                Click(pDlg, "m_btnUpgradeCancel");
            });
            return wxID_NONE;
        }
        void Exit(wxDialog *) override {}
        std::string strFile, strLast;
        // Stays -1 when the queued steps never ran, which tells that apart from a run that started
        // nothing.
        int iStarted = -1;
        std::vector<std::string> pages;
    } hook;
    hook.strFile = s_strNew;
    hook.Register();
    ProgressWatch watch("");
    Click(pMain.get(), "m_btnUpgrade");
    hook.Unregister();
    std::printf("[ figures ] the gauge reached %d of %d\n", watch.iMax, watch.iRange);
    // With ticks of 1 ms the gauge gets to its end long before the slow device's 5 seconds are
    // over. It has to wait at 799 of 800, since a full gauge would mean a finished run.
    EXPECT_EQ(799, watch.iMax) << "the gauge holds one short of its end while devices run";
    EXPECT_EQ(15, hook.iStarted);
    EXPECT_EQ("15/15 upgrades is completed.", hook.strLast);
    EXPECT_EQ((std::vector<std::string>{"Firmware upgrade for all selected devices succeeded."}), m_prompt.Texts());
    ASSERT_EQ(kCrowd, hook.pages.size());
    for (unsigned i = 0; i < kCrowd; ++i) {
        EXPECT_EQ(Mac(kCrowdFirst + i) + " " + kNew, hook.pages[i]);
        ExpectUpgraded(kCrowdFirst + i, s_strNew, kNew);
    }
    EXPECT_EQ(0, pList->GetItemCount()) << "a new search follows";
    // Every keeper of the run and the first device's are gone: all sixteen slots are free again.
    std::vector<TServerManagerDevice *> vSlots(16, nullptr);
    // An EXPECT, so that after a failure the slots already taken are still given back below; those
    // not obtained stay null and are skipped.
    for (TServerManagerDevice *&h : vSlots)
        EXPECT_EQ(S_OK, ServerManager_CreateDevice(app.m_hServerController, &h));
    for (TServerManagerDevice *&h : vSlots)
        if (h != nullptr)
            ServerManager_DeleteDevice(&h);
    // The application object outlives this test, so its pointers to the window are cleared before
    // the window is destroyed, and the brand switch and device list are put back for later tests.
    app.m_pMainDialog = nullptr;
    app.m_pTargetDialog = nullptr;
    app.m_bAllBrands = 0;
    pMain.reset();
    app.ClearDeviceList();
}

}  // namespace
