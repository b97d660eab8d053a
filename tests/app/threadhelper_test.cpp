#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <atomic>
#include <thread>

#include "ThreadHelper.h"

namespace {

class Job {
public:
    int Return(intptr_t iValue)
    {
        wxMilliSleep(1);
        m_iSeen = (int)iValue;
        return (int)iValue;
    }
    int m_iSeen = 0;
};

class ThreadHelperTest : public ::testing::Test {
protected:
    wxInitializer m_init;
};

void Spin(const std::atomic<int> &bDone)
{
    while (bDone.load(std::memory_order_acquire) == 0) {
        std::this_thread::yield();
    }
}

// The waiter reads only the flag and then the result: each run must show the
// job's own non-zero result, never the 0 the starter put there.
TEST_F(ThreadHelperTest, ResultIsVisibleOnceTheFlagIsSet)
{
    ASSERT_TRUE(m_init.IsOk());
    for (int i = 1; i <= 50; ++i) {
        Job job;
        std::atomic<int> bDone(7);
        int iResult = 7;
        auto *pThread = new ThreadHelper<Job>(&job, &Job::Return, 1000 + i, &bDone, &iResult);
        ASSERT_EQ(0, StartThreadHelper(pThread, &bDone, &iResult));
        Spin(bDone);
        EXPECT_EQ(1000 + i, iResult);
        EXPECT_EQ(1000 + i, job.m_iSeen);
    }
}

// The owner may tear down everything the worker used, the toolkit included,
// as soon as it sees the flag: nothing of the worker may run after that.
TEST(ThreadHelperEnd, ToolkitTornDownRightAfterTheFlag)
{
    for (int i = 0; i < 300; ++i) {
        Job job;
        std::atomic<int> bDone(0);
        int iResult = 0;
        {
            wxInitializer init;
            ASSERT_TRUE(init.IsOk());
            ASSERT_EQ(
                0, StartThreadHelper(new ThreadHelper<Job>(&job, &Job::Return, i, &bDone, &iResult), &bDone, &iResult));
            Spin(bDone);
        }
        EXPECT_EQ(i, iResult);
    }
}

TEST_F(ThreadHelperTest, NonAssertingKindGivesZeroForNoObject)
{
    std::atomic<int> bDone(0);
    int iResult = 9;
    auto *pThread = new ThreadHelper<Job, false>(nullptr, &Job::Return, 5, &bDone, &iResult);
    ASSERT_EQ(0, StartThreadHelper(pThread, &bDone, &iResult));
    Spin(bDone);
    EXPECT_EQ(0, iResult);
}

TEST_F(ThreadHelperTest, NullThreadIsNotStartedAndClearsTheFlag)
{
    std::atomic<int> bDone(1);
    int iResult = 4;
    EXPECT_EQ(-1, (StartThreadHelper<Job, true>(nullptr, &bDone, &iResult)));
    EXPECT_EQ(0, bDone.load());
    EXPECT_EQ(0, iResult);
}

TEST(ThreadHelperDeath, AssertingKindEndsTheProcessForNoObject)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            wxInitializer init;
            std::atomic<int> bDone(0);
            auto *pThread = new ThreadHelper<Job>(nullptr, &Job::Return, 5, &bDone, nullptr);
            StartThreadHelper(pThread, &bDone, static_cast<int *>(nullptr));
            Spin(bDone);
        },
        "ThreadHelper:43: failed assertion `NULL != m_t'");
}

}  // namespace
