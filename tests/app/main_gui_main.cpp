// Runs the tests of the program's start-up and main window inside a real
// toolkit main loop whose application object is the program's own CNX2App,
// so the key forwarding and the device events travel their real way. The
// keeper the constructor made (over a made-up adapter) is put aside: a test
// gives the application a keeper made inside a lab, or none, so nothing here
// can reach this machine's network.
#include <sys/stat.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/utils.h>

#include "FakeNetConfig.h"
#include "GuiTestMain.h"
#include "main_support.h"

namespace {

std::vector<std::string> g_vErrors;
std::string g_strHomeNs;

class CTestNX2App : public CNX2App {
public:
    bool OnInit() override
    {
        nxtest::InitToolkitForTests(&g_vErrors);
        m_pTitleFont = new wxFont(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
        m_pTextFont = new wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
        m_pMachineKeeper = m_pNetworkKeeper;
        m_pNetworkKeeper = nullptr;
        m_run.Start(this);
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
    nxtest::CTestRunTimer m_run;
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
    return nxtest::RunGuiTestMain(argc, argv, [] {
        g_strHomeNs = nxtest::ThreadNetNs();
        // The keeper the application's constructor makes reads a made-up
        // adapter, so the runner depends on nothing of this machine's network.
        nxtest::FakeNetConfig conf;
        conf.If("eth0", NETIF_ETHERNET, {"192.0.2.1/255.255.255.0"});
        return new CTestNX2App;
    });
}
