// Runs the tests of the program's start-up and main window inside a real
// toolkit main loop whose application object is the program's own CNX2App,
// so the key forwarding and the device events travel their real way. The
// keeper the constructor made (over a made-up adapter) is put aside: a test
// gives the application a keeper made inside a lab, or none, so nothing here
// can reach this machine's network.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include "FakeNetConfig.h"
#include "NX2Resources.h"
#include "NX2Utility.h"
#include "main_support.h"

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libfontconfig\n"
           "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\nleak:libgio-2.0\nleak:libwx_\n"
           "leak:libX11\nleak:libxkbcommon\nleak:libpixman\nleak:libfreetype\nleak:libEGL\nleak:libGLX\n"
           "leak:libdbus\nleak:libatspi\nleak:libgdk_pixbuf\nleak:libepoxy\n";
}

namespace {

int g_iResult = 1;
std::vector<std::string> g_vErrors;
std::string g_strHomeNs;

class CTestLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &) override
    {
        if (level == wxLOG_Error) {
            g_vErrors.push_back(msg.ToStdString());
        } else if (level <= wxLOG_Warning) {
            ADD_FAILURE() << "toolkit log: " << msg.ToStdString();
        }
    }
};

void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg)
{
    ADD_FAILURE() << "toolkit assertion " << file.ToStdString() << ":" << line << " " << func.ToStdString() << ": "
                  << cond.ToStdString() << " " << msg.ToStdString();
}

class CTestNX2App : public CNX2App {
public:
    bool OnInit() override
    {
        delete wxLog::SetActiveTarget(new CTestLog);
        wxSetAssertHandler(FailOnAssert);
        wxInitAllImageHandlers();
        wxXmlResource::Get()->InitAllHandlers();
        InitXmlResource();
        m_pTitleFont = new wxFont(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
        m_pTextFont = new wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
        m_pMachineKeeper = m_pNetworkKeeper;
        m_pNetworkKeeper = nullptr;
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent &) {
            g_iResult = RUN_ALL_TESTS();
            ExitMainLoop();
        });
        m_timer.StartOnce(1);
        return true;
    }
    int OnExit() override
    {
        delete m_pNetworkKeeper;
        m_pNetworkKeeper = m_pMachineKeeper;
        return CNX2App::OnExit();
    }
    // The whole start-up adds an alias address: never in this machine's namespace.
    int RunMainDialog() override
    {
        if (nxtest::ThreadNetNs() == g_strHomeNs) {
            ADD_FAILURE() << "the start-up ran outside a lab namespace";
            std::abort();
        }
        return CNX2App::RunMainDialog();
    }
    CNetworkKeeper *m_pMachineKeeper = nullptr;

private:
    wxTimer m_timer;
};

}  // namespace

namespace nxtest {

CNX2App &App()
{
    return *static_cast<CNX2App *>(wxTheApp);
}

std::vector<std::string> TakeLoggedErrors()
{
    wxLog::FlushActive();
    std::vector<std::string> v;
    v.swap(g_vErrors);
    return v;
}

const std::string &HomeNetNs()
{
    return g_strHomeNs;
}

bool SaveWindowPng(wxWindow *pWindow, const std::string &strName)
{
    std::string strDir = std::string(NX_BINARY_DIR) + "/screenshots";
    ::mkdir(strDir.c_str(), 0755);
    if (!pWindow->IsShown()) {
        pWindow->Show();  // a dialog's Show sends its initialisation again
    }
    pWindow->Raise();
    for (int i = 0; i < 40; ++i) {
        wxYield();
        wxTheApp->ProcessIdle();  // the list control lays its rows out when idle
        pWindow->Update();
        wxMilliSleep(10);
    }
    wxSize size = pWindow->GetClientSize();
    wxBitmap bmp(size.x, size.y, 24);
    {
        wxClientDC dcWin(pWindow);
        wxMemoryDC dcMem(bmp);
        if (!dcMem.Blit(0, 0, size.x, size.y, &dcWin, 0, 0)) {
            return false;
        }
    }
    return bmp.SaveFile(strDir + "/" + strName + ".png", wxBITMAP_TYPE_PNG);
}

}  // namespace nxtest

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    g_strHomeNs = nxtest::ThreadNetNs();
    NX2_SetLocaleFromEnvironment();
    {
        // The keeper the application's constructor makes reads a made-up
        // adapter, so the runner depends on nothing of this machine's network.
        nxtest::FakeNetConfig conf;
        conf.If("eth0", NETIF_ETHERNET, {"192.0.2.1/255.255.255.0"});
        wxApp::SetInstance(new CTestNX2App);
    }
    if (wxEntry(argc, argv) != 0 && g_iResult == 0) {
        return 1;
    }
    return g_iResult;
}
