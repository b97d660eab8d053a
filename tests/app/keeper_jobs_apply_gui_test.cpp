// The apply job as the apply page runs it: on a worker, the GUI thread in
// the progress wait, the ad-hoc notice shown on the GUI thread on the
// worker's behalf (caught as it starts, photographed and closed with its
// dialog's response) while a camera in the lab restarts.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "DevSimLab.h"
#include "KeeperJobsLab.h"
#include "LabTest.h"
#include "NX2Utility.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "TestSupport.h"
#include "ThreadHelper.h"
#include "servermanager/SchedulerAgent.h"

// Declared by hand with plain C types, so no GTK header is needed; C linkage makes the name match
// the symbol in the GTK library that wxWidgets already runs on.
extern "C" void gtk_dialog_response(void *pDialog, int iResponse);

namespace {

// Same value as GTK_RESPONSE_OK, repeated because the GTK headers are not included.
const int kGtkResponseOk = -5;
const unsigned kMac = 0x4A0;

// Records each modal dialog and closes a message box with OK.
class NoticeCloser : public wxModalDialogHook {
public:
    // The hook is active exactly as long as the object lives, so the scope of a NoticeCloser
    // decides which dialogs are caught.
    NoticeCloser() { Register(); }
    ~NoticeCloser() override { Unregister(); }
    // Runs inside ShowModal, before the dialog is up. Returning wxID_NONE lets the dialog open for
    // real; another value would become ShowModal's result without a window being shown. The
    // closing step is therefore queued with CallAfter and runs once the dialog's own loop turns.
    int Enter(wxDialog *pDlg) override
    {
        wxMessageDialog *pMsg = dynamic_cast<wxMessageDialog *>(pDlg);
        if (pMsg == nullptr) {
            vSeen.push_back("other " + pDlg->GetTitle().ToStdString());
            // An unexpected dialog is cancelled too, so the test goes on and fails on vSeen
            // instead of hanging in a modal loop.
            wxTheApp->CallAfter([pDlg]() { pDlg->EndModal(wxID_CANCEL); });
            return wxID_NONE;
        }
        vSeen.push_back(pMsg->GetTitle().ToStdString() + ": " + pMsg->GetMessage().ToStdString());
        bOnGui = wxIsMainThread();
        wxTheApp->CallAfter([pMsg]() {
            // 30 rounds of 5 ms give the box at least 150 ms to be mapped and drawn before the
            // screen is copied.
            for (int i = 0; i < 30; ++i) {
                wxYield();
                wxMilliSleep(5);
            }
            std::string strDir = std::string(NX_BINARY_DIR) + "/screenshots";
            ::mkdir(strDir.c_str(), 0755);
            wxSize size = wxGetDisplaySize();
            wxBitmap bmp(size.x, size.y, 24);
            {
                // The inner block ends the memory DC first: a bitmap should not be saved while it
                // is still selected into one.
                wxMemoryDC dcMem(bmp);
                wxScreenDC dc;
                dcMem.Blit(0, 0, size.x, size.y, &dc, 0, 0);
            }
            bmp.SaveFile(strDir + "/keeper-adhoc-notice.png", wxBITMAP_TYPE_PNG);
            // The native message box waits in GTK for a response, so it is ended by sending one.
            gtk_dialog_response(pMsg->m_widget, kGtkResponseOk);
        });
        return wxID_NONE;
    }
    std::vector<std::string> vSeen;
    bool bOnGui = false;
};

TEST(KeeperJobsGui, ApplyOnAWorkerShowsTheAdHocNoticeOnTheGuiThread)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("keeper-apply-gui");
    nxdevsim::Options tOpt;
    tOpt.vArgs = {"--http"};
    std::vector<nxdevsim::Device> v = {
        {"192.0.2.90",
         nxkeeper::JobDeviceJson("192.0.2.90", "", ",\"restart_s\":1.0,\"dhcp_pool\":[\"192.0.2.190\"]")}};
    nxdevsim::DevSimLab lab(strDir, v, kMac, "", tOpt);
    ASSERT_TRUE(lab.Sim().Ready()) << strDir;
    lab.Lab().Enter(lab.Pc());
    nxkeeper::ShortFigures();
    TServerController *hC = nullptr;
    const TServerControllerVersion tVer = {2, 0, 0, 2};
    ASSERT_EQ(SchedulerAgent_InitialWithController(&hC, 4, 0, &tVer), S_OK);
    {
        // This block ends the keeper and the hook before the controller they were used with is
        // released below.
        NoticeCloser closer;
        std::unique_ptr<CServerKeeper> pKeeper(nxkeeper::OpenKeeper(hC, "192.0.2.90", kMac));
        ASSERT_NE(pKeeper, nullptr);
        EXPECT_EQ(pKeeper->SetResetIP(1), S_OK);
        pKeeper->m_params.tWireless.iMode = 2;
        pKeeper->SetWirelessSetup(true);
        // Set from the worker and watched by the waiting GUI thread, hence atomic. The 77 in iStep
        // is no result of the job, so the later 0 proves that the worker wrote it.
        std::atomic<int> bDone{0};
        int iStep = 77;
        auto *pThread = new ThreadHelper<CServerKeeper>(pKeeper.get(), &CServerKeeper::UpdateServerInfo,
                                                        (intptr_t)&iStep, &bDone, &iStep);
        ASSERT_EQ(StartThreadHelper(pThread, &bDone, &iStep), 0);
        // The GUI thread has to keep handling events here, since the worker's notice is shown on
        // this thread while the job waits.
        WaitWithProgressDialog(nullptr, 500, 100, "Apply", "Applying the settings...", &bDone, false);
        EXPECT_EQ(iStep, 0);
        ASSERT_EQ(closer.vSeen.size(), 1u);
        EXPECT_EQ(closer.vSeen[0], "Switch Network: You can switch to Ad-Hoc mode now.");
        EXPECT_TRUE(closer.bOnGui);
        // SetResetIP(1) sends the camera to DHCP, and its pool holds only this address.
        EXPECT_STREQ(pKeeper->GetParams().szIPAddress, "192.0.2.190");
    }
    EXPECT_EQ(SchedulerAgent_ReleaseWithController(&hC), S_OK);
    CServerKeeper::SetSettings(nullptr);
    ServerKeeper_SetJobSettings(nullptr);
    lab.Lab().Leave();
}

}  // namespace
