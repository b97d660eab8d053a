// The start-up: the launcher forms of the real executable, the stale-lock
// rule, the single instance and the start-up failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/defs.h>
#include <wx/snglinst.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <fstream>
#include <map>
#include <regex>

#include "FakeNetConfig.h"
#include "LabTest.h"
#include "NetProbe.h"
#include "TestSupport.h"
#include "NX2DlgMain.h"
#include "main_support.h"
#include "main_x11.h"  // last: the X headers define names others use

using nxtest::App;

namespace {

std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &strPath, const std::string &strText, mode_t mode = 0644)
{
    std::ofstream(strPath) << strText;
    chmod(strPath.c_str(), mode);
}

// The toolkit's own leaks end a sanitizer build's process with a failure status.
std::string LsanSuppressions(const std::string &strDir)
{
    // The returned path goes into the suppressions= entry of LSAN_OPTIONS. A "leak:" line hides
    // leaks whose call stack names a matching function or library, so a leak with none of these
    // names in its stack still fails the run.
    std::string strPath = strDir + "/lsan.supp";
    WriteFile(strPath, "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libfontconfig\n"
                       "leak:libpango\nleak:libcairo\nleak:libdbus\nleak:libwx_\nleak:libX11\nleak:libgio-2.0\n"
                       "leak:libatk\nleak:libatspi\nleak:libharfbuzz\nleak:libgdk_pixbuf\n");
    return strPath;
}

// Runs the program in a lab host (should it ever take the privileged path,
// its network changes stay there), with its environment plus mEnv; its exit
// status (see WaitSpawned).
int RunProgram(nxlab::Lab &lab, nxlab::Host &host, const std::vector<std::string> &vArgv,
               const std::map<std::string, std::string> &mEnv, const std::string &strLog, int iLimitMs)
{
    // env sets the NAME=value words and then replaces itself with the program, so the exit status
    // is the program's own. It takes words as settings up to the first one without an equals sign,
    // which is why the settings must come before vArgv.
    std::vector<std::string> v = {"/usr/bin/env"};
    for (const auto &kv : mEnv)
        v.push_back(kv.first + "=" + kv.second);
    v.insert(v.end(), vArgv.begin(), vArgv.end());
    return nxtest::WaitSpawned(lab, lab.Spawn(host, v, strLog), iLimitMs);
}

// The stand-in of pkexec: records its arguments, then, a while later,
// whether the process that started it is still its parent (pkexec refuses
// a caller whose parent has gone), and ends with NX_STANDIN_EXIT.
const char kElevateStandIn[] = "#!/bin/sh\n"
                               "printf 'args %s\\n' \"$*\" >> \"$NX_STANDIN_OUT\"\n"
                               "sleep 3\n"
                               "now=$(cut -d' ' -f4 /proc/$$/stat)\n"
                               "if [ \"$now\" = \"$PPID\" ]; then echo parent >> \"$NX_STANDIN_OUT\"; "
                               "else echo orphan >> \"$NX_STANDIN_OUT\"; fi\n"
                               "exit ${NX_STANDIN_EXIT:-0}\n";

TEST(Launcher, FormsOfTheCommandLine)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("launcher");
    nxlab::Lab lab;
    nxlab::Host &lan = lab.AddSegment("lan");
    nxlab::Host &pc = lab.AddHost("computer");
    lab.Connect(pc, lan, "192.0.2.1/24");
    WriteFile(strDir + "/elevate.sh", kElevateStandIn, 0755);
    std::string strSupp = LsanSuppressions(strDir);
    struct Row {
        const char *pszName;
        std::vector<std::string> vArgs;
        std::string strElevate;
        const char *pszExit;
        std::string strExpectArgs;  // empty: never started
    };
    const std::string strExe = NX_NEXARO2_PATH;
    const Row aRows[] = {
        {"no argument", {}, strDir + "/elevate.sh", "0", "args " + strExe + " run-with-priv"},
        {"prompt refused", {}, strDir + "/elevate.sh", "126", "args " + strExe + " run-with-priv"},
        {"another argument", {"--help"}, strDir + "/elevate.sh", "0", ""},
        {"no elevation program", {}, strDir + "/missing-pkexec", "0", ""},
    };
    int iRow = 0;
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        std::string strOut = strDir + "/row" + std::to_string(++iRow) + ".out";
        std::vector<std::string> vArgv = {strExe};
        vArgv.insert(vArgv.end(), r.vArgs.begin(), r.vArgs.end());
        // HOME points at the temporary directory, so a lock file taken by mistake would appear
        // there, where the last check of the loop looks for it.
        int iStatus = RunProgram(lab, pc, vArgv,
                                 {{"NEXARO2_ELEVATE", r.strElevate},
                                  {"NX_STANDIN_OUT", strOut},
                                  {"NX_STANDIN_EXIT", r.pszExit},
                                  {"HOME", strDir},
                                  {"LSAN_OPTIONS", "suppressions=" + strSupp}},
                                 strOut + ".log", 20000);
        // The launcher is done before the stand-in has looked at its parent.
        std::string strAtExit = ReadFile(strOut);
        EXPECT_EQ(255, iStatus);
        // Both the row with an extra argument and the row with a missing elevation program must
        // leave no output at all. There is no second line to wait for either, so the remaining
        // checks are skipped.
        if (r.strExpectArgs.empty()) {
            EXPECT_EQ("", strAtExit);
            continue;
        }
        EXPECT_EQ(r.strExpectArgs + "\n", strAtExit) << "one elevation, not waited for";
        EXPECT_TRUE(nxtest::PollUntil(
            [&] { return ReadFile(strOut).find("\n", strAtExit.size()) != std::string::npos; }, 10000));
        EXPECT_EQ(strAtExit + "parent\n", ReadFile(strOut));
        struct stat tStat;
        EXPECT_NE(0, stat((strDir + "/" NX2_LOCK_NAME).c_str(), &tStat)) << "the launcher takes no lock";
    }
}

// First of the cases in this process that write the debug log: the log's
// switch is decided once, at the first line written.
TEST(MainWindow, AboutWritesItsDebugLineAndShowsTheBox)
{
    // The configuration and the log are named by relative paths, so the test moves into a fresh
    // directory before the dialog writes its line, and must read the log before it moves back.
    std::string strDir = nxtest::MakeTempDir("about");
    char szOld[4096];
    ASSERT_NE(nullptr, getcwd(szOld, sizeof szOld));
    ASSERT_EQ(0, chdir(strDir.c_str()));
    WriteFile("simple_debug.conf", "sample.log\n");
    ::mkdir("debug", 0755);
    {
        // The button's event is sent straight to the handler, without showing the main dialog. The
        // dialog is destroyed at the end of this block, yet the box is looked for afterwards, so
        // the box has to outlive the dialog that opened it.
        CNX2DlgMain dlg(&App());
        wxCommandEvent e(wxEVT_BUTTON, XRCID("m_btnAbout"));
        dlg.GetEventHandler()->ProcessEvent(e);
    }
    // regex_match must cover the whole text and the dot does not match a newline, so exactly one
    // line passes: a bracket ending in the source file's name, a bracketed number, a space and the
    // newline.
    EXPECT_TRUE(std::regex_match(ReadFile("debug/sample.log"), std::regex("\\[.*NX2DlgMain\\.cpp\\]\\[[0-9]+\\] \n")))
        << ReadFile("debug/sample.log");
    ASSERT_EQ(0, chdir(szOld));
    Display *pDisplay = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, pDisplay);
    Window w = 0;
    // The box belongs to this same process, so the poll has to run the toolkit's events itself or
    // the window would never be mapped. The search takes part of a title; the exact title is
    // compared afterwards, which gives a clearer failure than a time-out.
    EXPECT_TRUE(nxtest::PollUntil(
        [&] {
            wxYield();
            return (w = nxtest::FindWindowTitled(pDisplay, DefaultRootWindow(pDisplay), "Nexaro 2", true)) != 0;
        },
        5000));
    if (w != 0) {
        char *psz = nullptr;
        XFetchName(pDisplay, w, &psz);
        EXPECT_STREQ("About Nexaro 2", psz);
        XFree(psz);
        // Thirty rounds of 10 ms give the box about 300 ms of event handling to paint itself
        // before its pixels are copied.
        for (int i = 0; i < 30; ++i) {
            wxYield();
            wxMilliSleep(10);
        }
        EXPECT_TRUE(nxtest::SaveXWindowPng(pDisplay, w, "about_box"));
        nxtest::SendClose(pDisplay, w);
        // SendClose merely posts a message to the window. The box goes away when the toolkit
        // handles it, so events must keep running while the test waits.
        EXPECT_TRUE(nxtest::PollUntil(
            [&] {
                wxYield();
                return nxtest::FindWindowTitled(pDisplay, DefaultRootWindow(pDisplay), "About Nexaro 2") == 0;
            },
            5000));
    }
    XCloseDisplay(pDisplay);
}

// Resets what InitInstance made, so each case starts clean.
void ResetInstance()
{
    CNX2App &app = App();
    if (app.m_hServerController != nullptr)
        ServerController_Release(&app.m_hServerController);
    app.m_hServerController = nullptr;
    delete app.m_pInstanceChecker;
    app.m_pInstanceChecker = nullptr;
    CNX2AppBase::SetControllerInitial(nullptr);
    nxtest::TakeLoggedErrors();
}

// The child never returns from here: pause comes back after a handled signal, so the loop puts it
// to sleep again. The caller gets the pid and has to kill and reap it. As there is no exec, the
// child keeps this program's command line.
pid_t ForkPausing()
{
    pid_t pid = fork();
    if (pid == 0) {
        for (;;)
            pause();
    }
    return pid;
}

// Each row writes one form of the lock file, runs the stale-lock check and then the base start-up,
// and compares the file, the return value and the logged errors. Three helper processes supply the
// pids: one that looks like this program, one that has ended, and one that runs something else.
TEST(StartUp, StaleLockRuleAndTheSingleInstance)
{
    std::string strDir = nxtest::MakeTempDir("lock-home");
    nxtest::TempHome home(strDir);
    ResetInstance();

    pid_t pidTwin = ForkPausing();  // the command line of this very program
    // This child ends at once and is reaped here. Without the waitpid it would stay as a zombie,
    // whose pid still exists, and the row would not test a missing process. _exit keeps the child
    // from running the test runner's exit handlers.
    pid_t pidGone = fork();
    if (pidGone == 0)
        _exit(0);
    waitpid(pidGone, nullptr, 0);
    pid_t pidOther = fork();
    if (pidOther == 0) {
        execl("/bin/sleep", "sleep", "30", (char *)nullptr);
        _exit(99);
    }
    // Between fork and exec the child still carries this program's command line and would pass for
    // a live instance. Waiting until the command line begins with "sleep" makes the "another
    // program" row mean what it says.
    ASSERT_TRUE(nxtest::PollUntil(
        [&] { return ReadFile("/proc/" + std::to_string(pidOther) + "/cmdline").find("sleep") == 0; }));

    struct Row {
        const char *pszName;
        std::string strLine;
        bool bNoFile;
        int iDeleted;
        int iInit;  // InitInstance afterwards
        const char *pszError;
    };
    // The lock stays in a single row, the one with a live process of this program. The long number
    // has twenty digits and is above 18446744073709551615, the largest unsigned 64-bit value, so
    // it cannot be read as a pid.
    const Row aRows[] = {
        {"no lock file", "", true, 0, 0, nullptr},
        {"live instance", std::to_string(pidTwin) + "\n", false, 0, -1, "Nexaro 2 is already running."},
        {"stale process id", std::to_string(pidGone) + "\n", false, 1, 0, nullptr},
        {"empty line", "\n", false, 1, 0, nullptr},
        {"empty file", "", false, 1, 0, nullptr},
        {"garbage", "12ab\n", false, 1, 0, nullptr},
        {"too long a number", "99999999999999999999\n", false, 1, 0, nullptr},
        {"another program", std::to_string(pidOther) + "\n", false, 1, 0, nullptr},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        // The "live instance" row ends with its file still in place, so the old lock is cleared
        // before the next form is written.
        std::remove(home.Lock().c_str());
        if (!r.bNoFile)
            WriteFile(home.Lock(), r.strLine, 0600);
        EXPECT_EQ(r.iDeleted, NX2_CheckStaleLock());
        struct stat tStat;
        // The file must be missing exactly when the check deleted it or the row never made one.
        // For the live instance both sides are false: iDeleted is 0 and stat finds the file.
        EXPECT_EQ(r.iDeleted == 1 || r.bNoFile, stat(home.Lock().c_str(), &tStat) != 0);
        // The qualified name calls the base class's form and not the application's override, so
        // the steps of the override stay out of this test.
        EXPECT_EQ(r.iInit, App().CNX2AppBase::InitInstance());
        std::vector<std::string> vErrors = nxtest::TakeLoggedErrors();
        if (r.pszError != nullptr) {
            EXPECT_EQ(std::vector<std::string>{r.pszError}, vErrors);
            EXPECT_EQ(nullptr, App().m_hServerController) << "no SDK start for a second instance";
        } else {
            EXPECT_TRUE(vErrors.empty());
            EXPECT_NE(nullptr, App().m_hServerController);
            // Just the leading characters are compared, as many as this process's pid has digits,
            // so whatever follows the pid in the lock does not matter.
            EXPECT_EQ(std::to_string(getpid()), ReadFile(home.Lock()).substr(0, std::to_string(getpid()).size()));
        }
        ResetInstance();
        if (r.pszError == nullptr) {
            EXPECT_NE(0, stat(home.Lock().c_str(), &tStat)) << "the checker removes its lock";
        }
    }
    kill(pidTwin, SIGKILL);
    kill(pidOther, SIGKILL);
    waitpid(pidTwin, nullptr, 0);
    waitpid(pidOther, nullptr, 0);
}

// Fails without writing to the controller pointer, so the start-up has to cope with an error code
// and no handle.
SCODE RefusingController(TServerController **, TSchedulerAgent *, uint32_t, int32_t, const TServerControllerVersion *)
{
    return SM_E_NO_DRIVER;
}

TEST(StartUp, ControllerRefusedIsReported)
{
    std::string strDir = nxtest::MakeTempDir("refused-home");
    nxtest::TempHome home(strDir);
    ResetInstance();
    CNX2AppBase::SetControllerInitial(RefusingController);
    testing::internal::CaptureStdout();
    int iBase = App().CNX2AppBase::InitInstance();
    std::string strOut = testing::internal::GetCapturedStdout();
    // The base form hands back the controller's error code itself. The cast is needed for the
    // comparison because 80090013 in hexadecimal is above the largest positive 32-bit int.
    EXPECT_EQ((int)SM_E_NO_DRIVER, iBase);
    EXPECT_EQ("ServerController_Initial failed: 80090013\n", strOut);
    EXPECT_EQ(std::vector<std::string>{"Fatal error! Please contact your administrator!"}, nxtest::TakeLoggedErrors());
    ResetInstance();
    CNX2AppBase::SetControllerInitial(RefusingController);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, App().InitInstance()) << "the application's form gives -1";
    testing::internal::GetCapturedStdout();
    ResetInstance();
}

// The return value 0 says that the check itself worked, and the zero written through the pointer
// is its answer: not reachable.
SCODE NoInternet(int *piReachable, const char *)
{
    *piReachable = 0;
    return 0;
}

// The alias cannot be added (the adapter the configuration names does not
// exist in the namespace): the message, and the main dialog never shows.
TEST(StartUp, AliasRefusedShowsNoMainDialog)
{
    // The faked configuration names nosuch0 while the lab host has no such adapter, so adding the
    // alias fails in the kernel. The prompt is scripted, because a real message box would block
    // the test.
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("alias-refused");
    nxtest::TempHome home(strDir);
    nxlab::Lab lab;
    nxlab::Host &pc = lab.AddHost("computer");
    nxtest::ScriptPrompt prompt;
    bool bShownDuringPrompt = false;
    // Runs inside Ask, at the moment the message would be on screen, so it catches a main dialog
    // that was shown early and hidden again before RunMainDialog returned.
    prompt.m_fnOnAsk = [&] {
        for (wxWindow *p : wxTopLevelWindows)
            bShownDuringPrompt = bShownDuringPrompt || p->IsShown();
    };
    NetProbe_SetServices(NoInternet, nullptr);
    {
        nxtest::InLab in(lab, pc);
        nxtest::FakeNetConfig conf;
        conf.If("nosuch0", NETIF_ETHERNET, {"192.0.2.1/255.255.255.0"});
        // The application takes over this keeper: RunMainDialog deletes it and clears the pointer,
        // on this failure as on a normal close. The test must not delete it.
        App().m_pNetworkKeeper = new CNetworkKeeper(false);
        App().m_pNetworkKeeper->SetAliasProbeWaitMs(10);
        EXPECT_EQ(0, App().RunMainDialog());
        EXPECT_EQ(nullptr, App().m_pNetworkKeeper) << "deleted on the failure";
        EXPECT_EQ(nullptr, App().m_pMainDialog);
        EXPECT_EQ(nullptr, App().m_pTargetDialog);
    }
    NetProbe_SetServices(nullptr, nullptr);
    // An assertion that ends the test, since the next two lines read element 0.
    ASSERT_EQ(1u, prompt.m_vAsked.size());
    EXPECT_EQ("Add Alias IP fail", prompt.m_vAsked[0].strText);
    EXPECT_EQ("Fatal Error", prompt.m_vAsked[0].strCaption);
    EXPECT_FALSE(bShownDuringPrompt);
    EXPECT_TRUE(App().m_vecBrandFilters.empty()) << "the start-up stopped before the filters";
}

// The whole start-up in a lab namespace without Internet: the detection is
// waited for, the alias is there while the main dialog shows, the first
// search shows no progress, and closing takes the alias away.
TEST(StartUp, MainDialogRunsWithTheAliasAndTheDetectionResult)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("startup-run");
    nxtest::TempHome home(strDir);
    nxlab::Lab lab;
    nxlab::Host &lan = lab.AddSegment("lan");
    nxlab::Host &pc = lab.AddHost("computer");
    lab.Connect(pc, lan, "192.0.2.1/24");
    // Asks the kernel through the ip program, run in the lab host, so it tells the real state and
    // also works after this thread has left the namespace.
    auto fnAliases = [&] {
        std::string str;
        lab.Exec(pc, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"}, &str);
        return str.find("inet 169.254.") != std::string::npos;
    };
    NetProbe_SetServices(NoInternet, nullptr);
    CNX2App &app = App();
    app.m_vecBrandFilters.clear();
    // Seeded with values the detection must not leave behind. Finding 0 in both later shows that
    // the result was written, not merely left at its default.
    app.m_iNetworkType = 3;
    app.m_bNetworkConnected = 1;
    bool bChecked = false;
    wxTimer timer;
    // RunMainDialog blocks until the dialog closes, so the checks have to come from within. The
    // timer fires every 20 ms in the dialog's event loop, tests once the dialog is ready, and then
    // closes it.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        CNX2DlgMain *pDlg = app.m_pMainDialog;
        // In the dialog's own modal loop, not in a wait of its first search
        // (a slow discovery restart lets events through while the modal loop
        // has not started yet).
        wxEventLoopBase *pLoop = wxEventLoopBase::GetActive();
        if (pDlg == nullptr || !pDlg->IsShown() || !pDlg->IsModal() || bChecked || pLoop == nullptr ||
            pLoop->IsYielding())
            return;
        // Set before the checks, so a later tick that arrives during them or before the dialog has
        // closed does not repeat them.
        bChecked = true;
        EXPECT_TRUE(fnAliases());
        EXPECT_EQ(0, app.m_iNetworkType);
        EXPECT_EQ(0, app.m_bNetworkConnected);
        EXPECT_EQ((std::vector<wxString>{"QRLN", "K7QD", "QM", "QR"}), app.m_vecBrandFilters);
        EXPECT_EQ(0, app.m_bAllBrands) << "set only while the first search started";
        int iShown = 0;
        for (wxWindow *p : wxTopLevelWindows)
            iShown += p->IsShown() ? 1 : 0;
        EXPECT_EQ(1, iShown) << "no progress dialog over the first search";
        for (const char *psz :
             {"m_btnSmartSetup", "m_btnSetup", "m_btnSearch", "m_btnAccessInfo", "m_btnUpgrade", "m_btnRestore"})
            EXPECT_FALSE(pDlg->FindWindow(XRCID(psz))->IsEnabled()) << psz;
        EXPECT_TRUE(nxtest::SaveWindowPng(pDlg, "dlgMain_started"));
        pDlg->EndModal(wxID_CANCEL);
    });
    timer.Start(20);
    {
        nxtest::InLab in(lab, pc);
        app.m_pNetworkKeeper = new CNetworkKeeper(true);
        app.m_pNetworkKeeper->SetAliasProbeWaitMs(10);
        // A dialog that ran and was closed gives -1, whereas the refused alias in the test above
        // gives 0.
        EXPECT_EQ(-1, app.RunMainDialog());
    }
    timer.Stop();
    NetProbe_SetServices(nullptr, nullptr);
    // Without this line a run in which the dialog never reached its modal loop would pass with
    // none of the timer's checks made.
    EXPECT_TRUE(bChecked);
    EXPECT_EQ(nullptr, app.m_pNetworkKeeper);
    EXPECT_EQ(nullptr, app.m_pMainDialog);
    EXPECT_FALSE(fnAliases()) << "the alias goes with the keeper";
    app.m_vecBrandFilters.clear();
    app.ClearDeviceList();
}

}  // namespace
