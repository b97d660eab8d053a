// The keeper's connection with its real dialogs under a toolkit main loop,
// against simulated devices in a lab: every modal dialog the connection opens
// is caught as it starts, photographed and answered with a real button event
// (the native question boxes with their dialog response).
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DlgAuth.h"
#include "KeeperLab.h"
#include "NX2Prompt.h"
#include "DevSimSuite.h"
#include "ServerKeeper.h"
#include "TestSupport.h"
#include "devicecgi/CapabilityCache.h"
#include "servermanager/SchedulerAgent.h"

// The native question box ends with its dialog's response (GTK's own call).
extern "C" void gtk_dialog_response(void *pDialog, int iResponse);

namespace {

const int kGtkResponseYes = -8;
const int kGtkResponseNo = -9;
const unsigned kFirstMac = 0x400;

struct Dev {
    const char *pszIp;
    std::string strJson;
};

std::vector<Dev> Devices()
{
    const std::string strPlain = nxkeeper::DeviceJson("CAM1000", "CAM1000-VVTK-0100a", "");
    return {
        {"192.0.2.60", strPlain},
        {"192.0.2.61", strPlain + ",\"http_auth\":\"digest\",\"http_password\":\"pw\""},
        {"192.0.2.62", strPlain + ",\"http_fault\":\"stall_accept\""},
        {"192.0.2.63", strPlain + ",\"http_fault\":\"404\""},
        {"192.0.2.64", strPlain + ",\"http_fault\":\"drop\""},
        // Answers, but holds no configuration the keeper can load.
        {"192.0.2.65", ",\"model\":\"CAM1000\",\"firmware\":\"CAM1000-VVTK-0100a\""},
    };
}

std::string ScreenshotDir()
{
    std::string strDir = std::string(NX_BINARY_DIR) + "/screenshots";
    ::mkdir(strDir.c_str(), 0755);
    return strDir;
}

void Pump(int iMs)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while (std::chrono::steady_clock::now() < tEnd) {
        wxYield();
        wxMilliSleep(5);
    }
}

// A window's own pixels, or the whole screen for a native one.
void Photograph(wxWindow *pWin, const std::string &strName)
{
    Pump(150);
    wxSize size = pWin != nullptr ? pWin->GetClientSize() : wxGetDisplaySize();
    if (size.x <= 0 || size.y <= 0)
        return;
    wxBitmap bmp(size.x, size.y, 24);
    {
        wxMemoryDC dcMem(bmp);
        if (pWin != nullptr) {
            wxClientDC dc(pWin);
            dcMem.Blit(0, 0, size.x, size.y, &dc, 0, 0);
        } else {
            wxScreenDC dc;
            dcMem.Blit(0, 0, size.x, size.y, &dc, 0, 0);
        }
    }
    EXPECT_TRUE(bmp.SaveFile(ScreenshotDir() + "/" + strName + ".png", wxBITMAP_TYPE_PNG)) << strName;
}

// What the person does with the next dialog.
struct Answer {
    enum Kind { kPassword, kCancel, kAuthError, kYes, kNo } eKind;
    std::string strPassword;
};

// Catches each modal dialog as it starts and answers it from the script.
class Driver : public wxModalDialogHook {
public:
    explicit Driver(std::deque<Answer> dqScript) : m_dqScript(std::move(dqScript)) { Register(); }
    ~Driver() override { Unregister(); }

    int Enter(wxDialog *pDlg) override
    {
        if (m_dqScript.empty()) {
            ADD_FAILURE() << "an unexpected dialog: " << pDlg->GetTitle().ToStdString();
            return wxID_CANCEL;
        }
        Answer a = m_dqScript.front();
        m_dqScript.pop_front();
        wxMessageDialog *pMsg = dynamic_cast<wxMessageDialog *>(pDlg);
        CDlgAuth *pAuth = dynamic_cast<CDlgAuth *>(pDlg);
        if (pMsg != nullptr)
            vSeen.push_back("question " + pMsg->GetTitle().ToStdString() + ": " + pMsg->GetMessage().ToStdString());
        else if (pAuth != nullptr)
            vSeen.push_back("password " + pAuth->GetTitle().ToStdString());
        else if (dynamic_cast<CDlgAuthenticationError *>(pDlg) != nullptr)
            vSeen.push_back("authentication error " + pDlg->GetTitle().ToStdString());
        else
            vSeen.push_back("other " + pDlg->GetTitle().ToStdString());
        const int iShot = m_iShots++;
        wxTheApp->CallAfter([this, pDlg, pMsg, pAuth, a, iShot]() {
            Photograph(pMsg != nullptr ? nullptr : pDlg, strPrefix + "-" + std::to_string(iShot));
            if (pMsg != nullptr) {
                gtk_dialog_response(pMsg->m_widget, a.eKind == Answer::kYes ? kGtkResponseYes : kGtkResponseNo);
                return;
            }
            if (pAuth != nullptr && a.eKind == Answer::kPassword) {
                pAuth->m_textCtrlPassword->SetValue(a.strPassword);
                Click(pAuth->m_btnOK);
            } else if (pAuth != nullptr) {
                Click(pAuth->m_btnCancel);
            } else if (CDlgAuthenticationError *pErr = dynamic_cast<CDlgAuthenticationError *>(pDlg)) {
                Click(pErr->m_btnOK);
            } else {
                pDlg->EndModal(wxID_CANCEL);
            }
        });
        return wxID_NONE;
    }

    bool Done() const { return m_dqScript.empty(); }

    std::vector<std::string> vSeen;
    std::string strPrefix = "keeper";

private:
    static void Click(wxButton *pButton)
    {
        wxCommandEvent ev(wxEVT_BUTTON, pButton->GetId());
        ev.SetEventObject(pButton);
        pButton->GetEventHandler()->ProcessEvent(ev);
    }

    std::deque<Answer> m_dqScript;
    int m_iShots = 0;
};

// The dialogs' prompt, counting the attempts and able to give up from the busy notice.
class CountingPrompt : public CDlgPrompt {
public:
    void BeginBusy(const wxString &strMessage) override
    {
        vBusy.push_back({strMessage.ToStdString(), 0});
        bool bLoad = strMessage.StartsWith("Loading");
        iAttempts += bLoad ? 0 : 1;
        CDlgPrompt::BeginBusy(strMessage);
        bShotBusy = false;
    }
    bool PulseBusy(const wxString &strDetail) override
    {
        bool bGoOn = CDlgPrompt::PulseBusy(strDetail);
        if (!vBusy.empty())
            ++vBusy.back().second;
        bool bLoad = !vBusy.empty() && vBusy.back().first.compare(0, 7, "Loading") == 0;
        if (++iPulses == iCancelAtPulse || (bCancelLoad && bLoad)) {
            // The busy notice's own Cancel button, as the person presses it.
            for (wxWindow *pTop : wxTopLevelWindows) {
                if (wxProgressDialog *pBusy = dynamic_cast<wxProgressDialog *>(pTop)) {
                    if (!bShotBusy)
                        Photograph(pBusy, "keeper-busy");
                    bShotBusy = true;
                    if (wxWindow *pCancel = pBusy->FindWindow(wxID_CANCEL)) {
                        wxCommandEvent ev(wxEVT_BUTTON, wxID_CANCEL);
                        ev.SetEventObject(pCancel);
                        pCancel->GetEventHandler()->ProcessEvent(ev);
                    }
                }
            }
        }
        return bGoOn;
    }
    int iAttempts = 0, iPulses = 0, iCancelAtPulse = -1;
    bool bShotBusy = false, bCancelLoad = false;
    std::vector<std::pair<std::string, int>> vBusy;  // each notice's text and its pulses
};

class KeeperGuiTest : public nxdevsim::DevSimSuite<KeeperGuiTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("keeper-gui"))
            return;
        std::vector<nxdevsim::Device> v;
        for (const Dev &d : Devices())
            v.push_back({d.pszIp, d.strJson});
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(s_strDir, v, kFirstMac, "", tOpt);
        CapabilityCache_SetFolder(s_strDir.c_str());
    }
    void SetUp() override
    {
        DevSimSuite::SetUp();
        if (!Entered())
            return;
        const TServerControllerVersion tVer = {2, 0, 0, 2};
        ASSERT_EQ(SchedulerAgent_InitialWithController(&m_hC, 16, 0, &tVer), S_OK);
        TServerKeeperSettings t = nxkeeper::LabFigures(600, 300, 900, 50);
        CServerKeeper::SetSettings(&t);
        CServerKeeper::SetDefaultPrompt(&m_prompt);
    }
    void TearDown() override
    {
        CServerKeeper::SetDefaultPrompt(nullptr);
        CServerKeeper::SetSettings(nullptr);
        if (m_hC != nullptr) {
            EXPECT_EQ(SchedulerAgent_ReleaseWithController(&m_hC), S_OK);
        }
        DevSimSuite::TearDown();
    }

    std::unique_ptr<CServerKeeper> Create(unsigned uDev, int iPort = 80)
    {
        nxkeeper::ConnInfo c(m_hC, Devices()[uDev].pszIp, kFirstMac + uDev, iPort);
        return std::unique_ptr<CServerKeeper>(CServerKeeper::CreateAndConnect(c.t));
    }
    // A keeper whose Connect the test calls itself, with its tolerance.
    struct ConnectOnly : CServerKeeper {
        ConnectOnly(const TServerKeeperConnInfo &t) : CServerKeeper(t) { std::memcpy(m_params.abyMAC, t.pbyMAC, 6); }
    };
    SCODE Connect(unsigned uDev, int iPort, unsigned uTolerated)
    {
        nxkeeper::ConnInfo c(m_hC, Devices()[uDev].pszIp, kFirstMac + uDev, iPort);
        ConnectOnly k(c.t);
        if (ServerManager_CreateDevice(m_hC, &k.m_hDevice) != S_OK)
            return 1;
        return k.Connect(uTolerated);
    }
    static std::string Mac(unsigned uDev)
    {
        char sz[18];
        unsigned u = kFirstMac + uDev;
        std::snprintf(sz, sizeof sz, "00-02-D1-%02X-%02X-%02X", (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF);
        return sz;
    }

    TServerController *m_hC = nullptr;
    CountingPrompt m_prompt;
};

TEST_F(KeeperGuiTest, NoPasswordOpensWithoutADialog)
{
    Driver d({});
    std::unique_ptr<CServerKeeper> k = Create(0);
    ASSERT_NE(nullptr, k);
    EXPECT_TRUE(d.vSeen.empty());
    EXPECT_EQ(1, m_prompt.iAttempts);
}

// The load of a whole configuration is many requests: it waits off the GUI
// thread under a notice of its own that keeps the windows painting, and
// giving up from that notice leaves no keeper.
TEST_F(KeeperGuiTest, TheLoadWaitsUnderItsOwnBusyNotice)
{
    Driver d({});
    std::unique_ptr<CServerKeeper> k = Create(0);
    ASSERT_NE(nullptr, k);
    ASSERT_EQ(2u, m_prompt.vBusy.size());
    EXPECT_EQ("Loading information from the device, please wait for a few seconds", m_prompt.vBusy[1].first);
    EXPECT_GT(m_prompt.vBusy[1].second, 0) << "pulsed while the load waited";
    k.reset();

    m_prompt.bCancelLoad = true;
    EXPECT_EQ(nullptr, Create(0));
    EXPECT_EQ(2, m_prompt.iAttempts) << "one connection attempt each";
}

// The connection's failures ask the person; a load that fails after it
// tells them, instead of the command ending without a word.
TEST_F(KeeperGuiTest, ALoadThatFailsIsTold)
{
    Driver d({{Answer::kYes, ""}});
    EXPECT_EQ(nullptr, Create(5));
    EXPECT_EQ(std::vector<std::string>{"question Nexaro 2: Loading information from the device failed."}, d.vSeen);
    EXPECT_EQ(1, m_prompt.iAttempts);
}

TEST_F(KeeperGuiTest, WrongPasswordThreeTimesEndsWithTheAuthenticationError)
{
    Driver d({{Answer::kPassword, "bad1"},
              {Answer::kPassword, "bad2"},
              {Answer::kPassword, "bad3"},
              {Answer::kAuthError, ""}});
    d.strPrefix = "keeper-wrong-password";
    EXPECT_EQ(nullptr, Create(1));
    EXPECT_TRUE(d.Done());
    const std::string strTitle = "Connecting to the device " + Mac(1);
    EXPECT_EQ((std::vector<std::string>{"password " + strTitle, "password " + strTitle, "password " + strTitle,
                                        "authentication error Authentication error"}),
              d.vSeen);
    EXPECT_EQ(4, m_prompt.iAttempts);
}

TEST_F(KeeperGuiTest, RightPasswordAtTheSecondDialogConnects)
{
    Driver d({{Answer::kPassword, "nope"}, {Answer::kPassword, "pw"}});
    std::unique_ptr<CServerKeeper> k = Create(1);
    ASSERT_NE(nullptr, k);
    wxString str;
    k->GetPassword(&str);
    EXPECT_EQ("pw", str);
    EXPECT_EQ("pw", k->m_strPassword);
    EXPECT_EQ(3, m_prompt.iAttempts);
}

TEST_F(KeeperGuiTest, CancelInThePasswordDialogAbortsAtOnce)
{
    Driver d({{Answer::kCancel, ""}});
    EXPECT_EQ(ERR_KEEPER_CONNECT_ABORTED, Connect(1, 80, 1));
    EXPECT_TRUE(d.Done());
    EXPECT_EQ(1, m_prompt.iAttempts);
}

// Over plain HTTP the controller reports a refused connection as its time-out
// code and a dropped one as the request pool's own code, so both reach the
// person at once, whatever the tolerance.
TEST_F(KeeperGuiTest, RefusedAndDroppedConnectionsAskAtOnce)
{
    for (unsigned uTolerated : {1u, 5u}) {
        m_prompt.iAttempts = 0;
        Driver d({{Answer::kYes, ""}, {Answer::kNo, ""}});
        d.strPrefix = "keeper-refused";
        EXPECT_EQ(SM_E_CONNECT, Connect(0, 81, uTolerated));
        const std::string strQuestion =
            "question Connect timeout: Connecting to the device timeout.\nDo you want to try again?";
        EXPECT_EQ((std::vector<std::string>{strQuestion, strQuestion}), d.vSeen);
        EXPECT_EQ(2, m_prompt.iAttempts);
    }
    m_prompt.iAttempts = 0;
    Driver d({{Answer::kNo, ""}});
    d.strPrefix = "keeper-dropped";
    SCODE sc = Connect(4, 80, 5);
    EXPECT_EQ(0x80040203u, sc) << std::hex << sc;
    EXPECT_EQ((std::vector<std::string>{
                  "question Connect error: Connecting to the device error.\nDo you want to try again?"}),
              d.vSeen);
    EXPECT_EQ(1, m_prompt.iAttempts);
}

TEST_F(KeeperGuiTest, TimeoutAndErrorQuestions)
{
    {
        // The device accepts and never answers.
        Driver d({{Answer::kYes, ""}, {Answer::kNo, ""}});
        d.strPrefix = "keeper-timeout";
        auto t0 = std::chrono::steady_clock::now();
        SCODE sc = Connect(2, 80, 5);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        const std::string strQuestion =
            "question Connect timeout: Connecting to the device timeout.\nDo you want to try again?";
        EXPECT_EQ((std::vector<std::string>{strQuestion, strQuestion}), d.vSeen) << std::hex << sc;
        EXPECT_EQ(SM_E_CONNECT, sc);
        EXPECT_EQ(2, m_prompt.iAttempts);
        // Each attempt ends with the probe's budget (its last request bounded by
        // what is left of it, four waits at most): the open is not tried.
        EXPECT_LT(ms.count(), 2 * (900 + 4 * 300) + 1500);
    }
    m_prompt.iAttempts = 0;
    {
        Driver d({{Answer::kNo, ""}});
        d.strPrefix = "keeper-error";
        SCODE sc = Connect(3, 80, 1);
        EXPECT_EQ((std::vector<std::string>{
                      "question Connect error: Connecting to the device error.\nDo you want to try again?"}),
                  d.vSeen)
            << std::hex << sc;
        EXPECT_NE(S_OK, sc);
    }
}

// The keeper's questions are the program's one prompt: what answers the
// program's message boxes (a test's script here) answers them too.
TEST_F(KeeperGuiTest, TheKeepersQuestionsGoThroughTheProgramsPrompt)
{
    struct Script : INX2Prompt {
        int Ask(const wxString &strText, const wxString &strCaption, long lStyle) override
        {
            vAsked.push_back(strCaption.ToStdString() + ": " + strText.ToStdString());
            bool bYes = vAsked.size() == 1;
            return (lStyle & wxYES_NO) ? (bYes ? wxYES : wxNO) : wxOK;
        }
        std::vector<std::string> vAsked;
    } script;
    NX2_SetPrompt(&script);
    Driver d({});  // a real box would be seen here
    SCODE sc = Connect(3, 80, 1);
    NX2_SetPrompt(nullptr);
    const std::string strQuestion = "Connect error: Connecting to the device error.\nDo you want to try again?";
    EXPECT_EQ((std::vector<std::string>{strQuestion, strQuestion}), script.vAsked) << std::hex << sc;
    EXPECT_TRUE(d.vSeen.empty());
    EXPECT_EQ(2, m_prompt.iAttempts);
    EXPECT_NE(S_OK, sc);
}

TEST_F(KeeperGuiTest, GivingUpFromTheBusyNoticeEndsTheAttempt)
{
    TServerKeeperSettings t;
    CServerKeeper::GetSettings(&t);
    t.dwProbeBudgetMs = 60000;
    CServerKeeper::SetSettings(&t);
    Driver d({});
    m_prompt.iCancelAtPulse = 10;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ERR_KEEPER_CONNECT_ABORTED, Connect(2, 80, 1));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(ms.count(), 5000) << "the probe in flight ends by its own bound, then nothing more is tried";
    EXPECT_TRUE(d.vSeen.empty());
    EXPECT_TRUE(m_prompt.bShotBusy);
}

}  // namespace
