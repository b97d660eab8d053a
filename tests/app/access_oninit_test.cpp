// The program runs its whole life inside modal loops started from OnInit,
// where the toolkit's main loop never runs. This runner does the same: its
// tests run in a modal dialog's loop opened from OnInit, and check that the
// keeper's waits on the GUI thread (and what shares their test of the GUI
// thread: the access helper's device queries on a worker) keep that loop
// turning (timers fire, windows paint) while they wait.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "ServerKeeperJobs.h"

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libfontconfig\n"
           "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\nleak:libgio-2.0\nleak:libwx_\n"
           "leak:libX11\nleak:libxkbcommon\nleak:libpixman\nleak:libfreetype\nleak:libEGL\nleak:libGLX\n"
           "leak:libdbus\nleak:libatspi\nleak:libgdk_pixbuf\nleak:libepoxy\n";
}

namespace {

int g_iResult = 1;

TEST(ModalLoopFromOnInit, KeeperWaitsKeepTheLoopTurning)
{
    ASSERT_FALSE(wxAppConsole::IsMainLoopRunning());
    EXPECT_TRUE(KeeperJob_OnGuiThread());
    int iTicks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) { ++iTicks; });
    timer.Start(20);
    KeeperJob_Pause(300);
    timer.Stop();
    EXPECT_GE(iTicks, 5);
}

class CModalFromOnInit : public wxApp {
public:
    bool OnInit() override
    {
        wxDialog dlg(nullptr, wxID_ANY, "modal from OnInit");
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
            g_iResult = RUN_ALL_TESTS();
            dlg.EndModal(wxID_OK);
        });
        timer.StartOnce(1);
        dlg.ShowModal();
        return false;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    wxApp::SetInstance(new CModalFromOnInit);
    wxEntry(argc, argv);
    return g_iResult;
}
