#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/progdlg.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <atomic>

#include "NX2Utility.h"
#include "ThreadHelper.h"

namespace {

class SlowJob {
public:
    explicit SlowJob(int iMs) : m_iMs(iMs) {}
    int Run(intptr_t iValue) {
        wxMilliSleep(m_iMs);
        return (int)iValue;
    }

private:
    int m_iMs;
};

TEST(WaitWithProgressDialog, JobDoneBeforeTheWaitClosesAtOnce) {
    std::atomic<int> bDone(1);
    wxStopWatch sw;
    WaitWithProgressDialog(NULL, 100, 1000, "Waiting", "Done already", &bDone, false);
    EXPECT_LT(sw.Time(), 900);
}

// The steps only scale the bar: a job that outlasts them keeps the dialog
// up until its flag is set, and events still run meanwhile.
TEST(WaitWithProgressDialog, WaitsForAJobLongerThanTheBar) {
    SlowJob job(600);
    std::atomic<int> bDone(0);
    int iResult = 0;
    bool bEventRan = false;
    wxTheApp->CallAfter([&bEventRan]() { bEventRan = true; });
    ASSERT_EQ(0, StartThreadHelper(new ThreadHelper<SlowJob>(&job, &SlowJob::Run, 42, &bDone, &iResult), &bDone,
                                   &iResult));
    wxStopWatch sw;
    WaitWithProgressDialog(NULL, 3, 20, "Waiting", "A slow job", &bDone, false);
    EXPECT_GE(sw.Time(), 500);
    ASSERT_EQ(1, bDone.load(std::memory_order_acquire));
    EXPECT_EQ(42, iResult);
    EXPECT_TRUE(bEventRan);
}

TEST(WaitWithProgressDialog, StopAfterCountEndsWithoutTheFlag) {
    std::atomic<int> bNever(0);
    wxStopWatch sw;
    WaitWithProgressDialog(NULL, 10, 20, "Searching", "Searching for devices", &bNever, true);
    long lMs = sw.Time();
    EXPECT_GE(lMs, 150);
    EXPECT_LT(lMs, 5000);
}

// The bar stops one step short of full, so the dialog never turns into its
// finished state while the job runs.
TEST(WaitWithProgressDialog, BarStaysOneStepShortWhileWaiting) {
    SlowJob job(500);
    std::atomic<int> bDone(0);
    int iSeenMax = -1;
    int iSeenRange = -1;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        for (wxWindow *pWin : wxTopLevelWindows) {
            if (wxProgressDialog *p = dynamic_cast<wxProgressDialog *>(pWin)) {
                iSeenMax = std::max(iSeenMax, p->GetValue());
                iSeenRange = p->GetRange();
            }
        }
    });
    timer.Start(15);
    ASSERT_EQ(0, StartThreadHelper(new ThreadHelper<SlowJob>(&job, &SlowJob::Run, 1, &bDone, NULL), &bDone,
                                   static_cast<int *>(NULL)));
    WaitWithProgressDialog(NULL, 4, 20, "Waiting", "Bar", &bDone, false);
    timer.Stop();
    EXPECT_EQ(4, iSeenRange);
    EXPECT_EQ(3, iSeenMax);
}

}  // namespace
