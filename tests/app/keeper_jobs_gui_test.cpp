// The PPPoE tester under a real main loop: its progress dialog runs while
// the device tests the account, then its box tells the outcome. The camera
// is the device simulator on a loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DevSimLab.h"
#include "KeeperJobsLab.h"
#include "PPPoETester.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "TestSupport.h"
#include "servermanager/SchedulerAgent.h"

namespace {

// Binds a loopback socket to port 0, which makes the kernel pick an unused port, and reads the
// number back with getsockname. The socket is closed again so that the simulator can bind the
// port. Returns 0 when either call fails.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    socklen_t n = sizeof a;
    int iPort = 0;
    if (bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &n) == 0)
        iPort = ntohs(a.sin_port);
    close(fd);
    return iPort;
}

// The simulator on loopback addresses only, ended with the test.
class LoopbackSim {
public:
    // Writes the profiles, starts the simulator as a child process and waits up to 10 s for its
    // ready event. A simulator that does not come up raises nothing here, so a test must ask
    // Ready() before it goes on.
    LoopbackSim(const std::string &strProfiles)
    {
        m_strDir = nxtest::MakeTempDir("keeper-gui");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the child reads it.
        std::ofstream(m_strDir + "/p.json") << strProfiles;
        m_strLog = m_strDir + "/events.jsonl";
        std::string strPort = std::to_string(FreePort());
        std::vector<std::string> v = {"/usr/bin/python3",
                                      nxdevsim::DevSimPath(),
                                      "--http",
                                      "--discovery-port",
                                      strPort,
                                      "--profiles",
                                      m_strDir + "/p.json",
                                      "--log",
                                      m_strLog};
        // execv wants writable char pointers with a null at the end. They point into the strings
        // of v, so v must not change from here on. All of it is built before the fork, which
        // leaves the child only system calls to make.
        std::vector<char *> argv;
        for (std::string &s : v)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        // Ends with this process, also when a failed check aborts it.
        m_pid = fork();
        if (m_pid == 0) {
            // The setting stays in force across execv, so it holds for the Python process as well.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream buffers
            // copied from the test process, which a plain exit would run a second time.
            _exit(127);
        }
        nxtest::PollUntil([this] { return Log().find("\"ev\": \"ready\"") != std::string::npos; }, 10000);
    }
    ~LoopbackSim()
    {
        // The check matters after a failed fork: kill with pid -1 would signal every process the
        // user may signal. waitpid then collects the child so that no zombie stays behind.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Reads the whole file anew on each call, as the simulator keeps appending to it. A file that
    // does not exist yet gives an empty string, which simply counts as not ready.
    std::string Log() const
    {
        std::ifstream f(m_strLog);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    bool Ready() const { return Log().find("\"ev\": \"ready\"") != std::string::npos; }

private:
    pid_t m_pid = -1;
    std::string m_strDir, m_strLog;
};

struct TBox {
    std::string strText, strCaption;
};
// Global because RecordBox is handed over as a plain function and has no object to store into.
// Each case clears it before its run.
std::vector<TBox> g_vBoxes;
// Takes the place of the result box: it notes text and caption and returns at once, so no modal
// box waits for a click.
void RecordBox(const wxString &strText, const wxString &strCaption, long)
{
    g_vBoxes.push_back({strText.ToStdString(), strCaption.ToStdString()});
}

// Copies the client area of a window into a PNG. A window without an area yet gives false, as does
// a failed copy or save, and the caller may simply try again. The DCs end before the save so that
// the bitmap is free.
bool SaveShot(wxWindow *pWin, const std::string &strPath)
{
    wxSize size = pWin->GetClientSize();
    if (size.x <= 0 || size.y <= 0)
        return false;
    wxBitmap bmp(size.x, size.y, 24);
    {
        wxClientDC dcWin(pWin);
        wxMemoryDC dcMem(bmp);
        if (!dcMem.Blit(0, 0, size.x, size.y, &dcWin, 0, 0))
            return false;
    }
    return bmp.SaveFile(strPath, wxBITMAP_TYPE_PNG);
}

TEST(PPPoETesterGui, ProgressDialogThenTheResultBox)
{
    // Both devices share one port number, which works because each has a loopback address of its
    // own.
    const int iHttp = FreePort();
    // Builds one profile. The text of JobDeviceJson follows the port number directly, so it has to
    // bring its own leading comma.
    auto Dev = [&](const char *pszIp, unsigned uMac, const std::string &strTest) {
        return "{\"mac\":\"" + nxdevsim::MacOf(uMac) + "\",\"ip\":\"" + pszIp +
               "\",\"http_port\":" + std::to_string(iHttp) +
               nxkeeper::JobDeviceJson(pszIp, "", ",\"pppoe_test\":" + strTest) + "}";
    };
    // The first device answers pending six times and then fails, which keeps the progress dialog
    // up. The second passes the account but cannot take its old settings back, so the outcome is
    // the restore error and not success.
    LoopbackSim sim("[" + Dev("127.0.0.71", 0xC1, "{\"pending\": 6, \"result\": \"01 Discovery Fail\"}") + "," +
                    Dev("127.0.0.72", 0xC2, "{\"result\": \"00 Succeeded\", \"restore_fault\": true}") + "]");
    if (!sim.Ready())
        NX_SKIP_OR_FAIL() << "device simulator did not start";
    nxkeeper::ShortFigures();
    TServerKeeperJobSettings j;
    // Read, change, write back: only the two PPPoE figures differ from those in force. Six pending
    // answers at 150 ms make about 900 ms, well inside the 20 reads.
    ServerKeeper_GetJobSettings(&j);
    j.dwPPPoEResultReads = 20;
    j.dwPPPoEPauseMs = 150;
    ServerKeeper_SetJobSettings(&j);
    nxkeeper::CJobPrompt prompt;
    CServerKeeper::SetDefaultPrompt(&prompt);
    CPPPoETester::SetBox(RecordBox);
    CPPPoETester::SetWaitStepMs(50);
    TServerController *ptC = nullptr;
    const TServerControllerVersion tVer = {2, 0, 0, 2};
    ASSERT_EQ(SchedulerAgent_InitialWithController(&ptC, 4, 0, &tVer), S_OK);

    wxFrame *pPage = new wxFrame(nullptr, wxID_ANY, "PPPoE");
    // The tester gets only the page, so the two boxes must carry these XRC ids for it to find
    // them. As child windows they belong to the frame and go with it.
    new wxTextCtrl(pPage, wxXmlResource::GetXRCID("m_textPPPoE_Username"), "isp-user");
    new wxTextCtrl(pPage, wxXmlResource::GetXRCID("m_textPPPoE_Password"), "isp&pw");
    pPage->Show();
    std::string strDir = std::string(NX_BINARY_DIR) + "/screenshots";
    ::mkdir(strDir.c_str(), 0755);

    struct Case {
        const char *pszIp;
        unsigned uMac;
        SCODE sc;
        const char *pszBoxStart;
    } s_at[] = {
        {"127.0.0.71", 0xC1, ERR_KEEPER_PPPOE_DISCOVERY_FAIL, "Cannot find cable/DSL modem."},
        {"127.0.0.72", 0xC2, ERR_KEEPER_PPPOE_ACCOUNT_KEPT, "The device could not be given back"},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszIp);
        std::unique_ptr<CServerKeeper> pKeeper(nxkeeper::OpenKeeper(ptC, c.pszIp, c.uMac, iHttp));
        ASSERT_NE(pKeeper, nullptr);
        EXPECT_FALSE(pKeeper->IsPPPoETested());
        CPPPoETester tester(pKeeper.get(), pPage);
        // While the worker polls, the progress dialog is up and painting.
        bool bSeen = false, bShot = false;
        // Timer events arrive only while something dispatches events, so a tick during Run also
        // proves that the GUI thread is not blocked.
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
            for (wxWindow *pWin : wxTopLevelWindows) {
                wxProgressDialog *pDlg = dynamic_cast<wxProgressDialog *>(pWin);
                if (pDlg != nullptr && pDlg->IsShown()) {
                    bSeen = true;
                    // One picture is enough, and only of the slow case. A failed shot leaves bShot
                    // false, so the next tick tries again.
                    if (!bShot && c.uMac == 0xC1)
                        bShot = SaveShot(pDlg, strDir + "/dlgVerifyPPPoE.png");
                }
            }
        });
        timer.Start(100);
        g_vBoxes.clear();
        // No case expects 1234, so a match below shows that Run stored the outcome.
        int iResult = 1234;
        // Run returns 0 even when the account test fails: the return value tells that the run
        // itself worked, iResult and GetResult() tell the outcome.
        EXPECT_EQ(tester.Run(pPage, &iResult), 0);
        timer.Stop();
        EXPECT_EQ(iResult, (int)c.sc);
        EXPECT_EQ(tester.GetResult(), (int)c.sc);
        EXPECT_TRUE(pKeeper->IsPPPoETested());
        if (c.uMac == 0xC1) {  // the one whose test takes about a second
            EXPECT_TRUE(bSeen);
            EXPECT_TRUE(bShot);
        }
        ASSERT_EQ(g_vBoxes.size(), 1u);
        // rfind with start 0 finds the text only at the very beginning, so this is a "starts with"
        // check.
        EXPECT_EQ(g_vBoxes[0].strText.rfind(c.pszBoxStart, 0), 0u) << g_vBoxes[0].strText;
        EXPECT_EQ(g_vBoxes[0].strCaption, "Verify PPPoE Username and Password");
    }
    // The texts the page's boxes were read from reached the device.
    std::string strLog = sim.Log();
    // The ampersand in the password must arrive as part of the value and not split the request
    // into another parameter.
    EXPECT_NE(strLog.find("\"user\": \"isp-user\""), std::string::npos);
    EXPECT_NE(strLog.find("\"password\": \"isp&pw\""), std::string::npos);
    // Destroy rather than delete, as wxWidgets removes a top-level window only after its pending
    // events are done.
    pPage->Destroy();
    EXPECT_EQ(SchedulerAgent_ReleaseWithController(&ptC), S_OK);
    CServerKeeper::SetDefaultPrompt(nullptr);
    CPPPoETester::SetBox(nullptr);
    CPPPoETester::SetWaitStepMs(0);
    CServerKeeper::SetSettings(nullptr);
    ServerKeeper_SetJobSettings(nullptr);
}

// A status query runs on the GUI thread: while it re-reads a "03", the
// toolkit's timers keep firing and the busy notice is up.
TEST(KeeperStatusGui, ReReadsKeepTheWindowsPainting)
{
    const int iHttp = FreePort();
    // Four answers "03" and then "00": the query has to read five times, with four pauses in
    // between.
    LoopbackSim sim("[{\"mac\":\"" + nxdevsim::MacOf(0xC3) +
                    "\",\"ip\":\"127.0.0.73\",\"http_port\":" + std::to_string(iHttp) +
                    nxkeeper::JobDeviceJson("127.0.0.73", "",
                                            ",\"status_scripts\":{\"pppoe_stat\":[\"03 Not Found\", \"03 Not Found\", "
                                            "\"03 Not Found\", \"03 Not Found\", \"00 Success\"]}") +
                    "}]");
    if (!sim.Ready())
        NX_SKIP_OR_FAIL() << "device simulator did not start";
    nxkeeper::ShortFigures();
    TServerKeeperJobSettings j;
    ServerKeeper_GetJobSettings(&j);
    // Ten re-reads are allowed and four are needed, so the query ends by the success answer and
    // not by running out of tries.
    j.dwLongRereads = 10;
    j.dwRereadPauseMs = 200;
    ServerKeeper_SetJobSettings(&j);
    nxkeeper::CJobPrompt prompt;
    CServerKeeper::SetDefaultPrompt(&prompt);
    TServerController *ptC = nullptr;
    const TServerControllerVersion tVer = {2, 0, 0, 2};
    ASSERT_EQ(SchedulerAgent_InitialWithController(&ptC, 4, 0, &tVer), S_OK);
    {
        std::unique_ptr<CServerKeeper> pKeeper(nxkeeper::OpenKeeper(ptC, "127.0.0.73", 0xC3, iHttp));
        ASSERT_NE(pKeeper, nullptr);
        int iTicks = 0;
        bool bBusy = false;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
            ++iTicks;
            // The test opens no window of its own, so a visible top-level window is taken for the
            // busy notice.
            for (wxWindow *pWin : wxTopLevelWindows)
                bBusy = bBusy || pWin->IsShown();
        });
        timer.Start(50);
        int iStatus = -1;
        EXPECT_EQ(pKeeper->GetPPPoEStatus(&iStatus), S_OK);
        timer.Stop();
        EXPECT_EQ(iStatus, 0);
        // 4 x 200 ms at one tick per 50 ms would give 16 ticks; half of that is asked for, to
        // leave room on a slow machine.
        EXPECT_GE(iTicks, 8);  // four pauses of 200 ms
        EXPECT_TRUE(bBusy);
    }
    EXPECT_EQ(SchedulerAgent_ReleaseWithController(&ptC), S_OK);
    CServerKeeper::SetDefaultPrompt(nullptr);
    CServerKeeper::SetSettings(nullptr);
    ServerKeeper_SetJobSettings(nullptr);
}

// Checks the mapping from code to text alone, without a device. The codes are kept as uint32_t
// because values from 0x80000000 up do not fit a signed 32-bit number, and are cast at the call.
// The last two rows share the fallback text, and the call returns 0 for them as well.
TEST(PPPoETesterGui, ResultTexts)
{
    struct Case {
        uint32_t dw;
        const char *psz;
    } s_at[] = {
        {0, "Username and password are correct."},
        {0x8000600cu, "Cannot find cable/DSL modem. Please check the connection status of your cable/DSL modem."},
        {0x8000600du, "Username/password is incorrect."},
        {0x8000600eu, "Build PPPoE connection timeout. Please check the connection status of your cable/DSL modem."},
        {0x8000600fu, "Build PPPoE connection failed. Please check the connection status of your cable/DSL modem."},
        {0x8009000au, "Unknown error. Please check the connection status of your cable/DSL modem."},
        {0xFFFFFFFFu, "Unknown error. Please check the connection status of your cable/DSL modem."},
    };
    for (const Case &c : s_at) {
        wxString str;
        EXPECT_EQ(CPPPoETester::GetResultMessage((SCODE)c.dw, str), 0);
        EXPECT_EQ(str.ToStdString(), c.psz);
    }
}

}  // namespace
