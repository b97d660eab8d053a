#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "NX2Utility.h"
#include "ThreadHelper.h"

namespace {

// A job that ends when the GUI side releases it (or after 20 s, so a broken
// wait cannot hang the suite): the test decides when the job is done.
class GatedJob {
public:
    int Run(intptr_t iValue)
    {
        for (int i = 0; i < 2000 && m_bRelease.load(std::memory_order_acquire) == 0; ++i) {
            wxMilliSleep(10);
        }
        return (int)iValue;
    }
    std::atomic<int> m_bRelease{0};
};

// Ticks of a GUI timer while a wait runs; they count only if the wait lets
// toolkit events through.
class Ticker {
public:
    explicit Ticker(std::function<void(int)> fnTick) : m_fnTick(std::move(fnTick))
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent &) { m_fnTick(++m_iTicks); });
        m_timer.Start(15);
    }
    ~Ticker() { m_timer.Stop(); }
    int m_iTicks = 0;

private:
    std::function<void(int)> m_fnTick;
    wxTimer m_timer;
};

TEST(WaitWithProgressDialog, JobDoneBeforeTheWaitClosesWithoutAStep)
{
    std::atomic<int> bDone(1);
    wxStopWatch sw;
    WaitWithProgressDialog(nullptr, 100, 10000, "Waiting", "Done already", &bDone, false);
    EXPECT_LT(sw.Time(), 10000) << "no step interval was slept";
}

// The steps only scale the bar: a job that outlasts them keeps the dialog
// up until its flag is set, and events run meanwhile.
TEST(WaitWithProgressDialog, WaitsForAJobLongerThanTheBar)
{
    GatedJob job;
    std::atomic<int> bDone(0);
    int iResult = 0;
    bool bPostedRan = false;
    wxTheApp->CallAfter([&bPostedRan]() { bPostedRan = true; });
    // Released only after 20 ticks of 15 ms, far beyond 3 steps of 20 ms.
    Ticker ticker([&job](int iTicks) {
        if (iTicks >= 20) {
            job.m_bRelease.store(1, std::memory_order_release);
        }
    });
    ASSERT_EQ(
        0, StartThreadHelper(new ThreadHelper<GatedJob>(&job, &GatedJob::Run, 42, &bDone, &iResult), &bDone, &iResult));
    WaitWithProgressDialog(nullptr, 3, 20, "Waiting", "A slow job", &bDone, false);
    ASSERT_EQ(1, bDone.load(std::memory_order_acquire));
    EXPECT_EQ(42, iResult);
    EXPECT_GE(ticker.m_iTicks, 20);
    EXPECT_TRUE(bPostedRan);
}

TEST(WaitWithProgressDialog, StopAfterCountEndsWithoutTheFlag)
{
    std::atomic<int> bNever(0);
    wxStopWatch sw;
    WaitWithProgressDialog(nullptr, 10, 20, "Searching", "Searching for devices", &bNever, true);
    EXPECT_GE(sw.Time(), 9 * 20);
    EXPECT_EQ(0, bNever.load());
}

// The bar stops one step short of full, so the dialog never turns into its
// finished state while the job runs.
TEST(WaitWithProgressDialog, BarStaysOneStepShortWhileWaiting)
{
    GatedJob job;
    std::atomic<int> bDone(0);
    int iSeenMax = -1;
    int iSeenRange = -1;
    int iTicksAtShort = 0;
    Ticker ticker([&](int iTicks) {
        for (wxWindow *pWin : wxTopLevelWindows) {
            if (wxProgressDialog *p = dynamic_cast<wxProgressDialog *>(pWin)) {
                iSeenMax = std::max(iSeenMax, p->GetValue());
                iSeenRange = p->GetRange();
            }
        }
        // Keep the job running well after the bar has reached its last step.
        if (iSeenMax == 3 && iTicksAtShort == 0) {
            iTicksAtShort = iTicks;
        }
        if (iTicksAtShort != 0 && iTicks >= iTicksAtShort + 10) {
            job.m_bRelease.store(1, std::memory_order_release);
        }
    });
    ASSERT_EQ(0, StartThreadHelper(new ThreadHelper<GatedJob>(&job, &GatedJob::Run, 1, &bDone, nullptr), &bDone,
                                   static_cast<int *>(nullptr)));
    WaitWithProgressDialog(nullptr, 4, 20, "Waiting", "Bar", &bDone, false);
    EXPECT_EQ(4, iSeenRange);
    EXPECT_EQ(3, iSeenMax);
}

// A long step (the restore waits 1 s a step) must not hold the window still:
// the job here ends after ten ticks of a 15 ms GUI timer, which a wait that
// runs events only once a step would take ten whole steps to deliver.
TEST(WaitWithProgressDialog, LongStepsKeepTheWindowLive)
{
    GatedJob job;
    std::atomic<int> bDone(0);
    Ticker ticker([&](int iTicks) {
        if (iTicks >= 10) {
            job.m_bRelease.store(1, std::memory_order_release);
        }
    });
    ASSERT_EQ(0, StartThreadHelper(new ThreadHelper<GatedJob>(&job, &GatedJob::Run, 1, &bDone, nullptr), &bDone,
                                   static_cast<int *>(nullptr)));
    wxStopWatch sw;
    WaitWithProgressDialog(nullptr, 100, 1000, "Restore", "A job of short steps", &bDone, false);
    EXPECT_EQ(1, bDone.load(std::memory_order_acquire));
    EXPECT_LT(sw.Time(), 5000) << "the timer ran only once a step";
}

// The window that had the keyboard before the wait has it again after, even
// when the pointer left it meanwhile (focus follows the pointer here): a box
// shown without a parent then belongs to that window, and not to the main
// window behind it, which the box would raise over it.
TEST(WaitWithProgressDialog, GivesTheKeyboardBackToTheWindowThatHadIt)
{
    wxDialog dlg(nullptr, wxID_ANY, "Owner", wxPoint(20, 20), wxSize(200, 150));
    wxTextCtrl *pText = new wxTextCtrl(&dlg, wxID_ANY);
    dlg.Show();
    pText->SetFocus();
    ASSERT_EQ(pText, wxWindow::FindFocus());
    std::atomic<int> bDone(0);
    wxUIActionSimulator sim;
    Ticker ticker([&](int iTicks) {
        if (iTicks == 3)
            sim.MouseMove(wxPoint(600, 600));
        if (iTicks >= 10)
            bDone.store(1, std::memory_order_release);
    });
    WaitWithProgressDialog(&dlg, 100, 20, "Waiting", "The keyboard", &bDone, false);
    EXPECT_EQ(pText, wxWindow::FindFocus());
    EXPECT_EQ(&dlg, wxGetTopLevelParent(wxGetActiveWindow()));
    dlg.Hide();
}

}  // namespace
