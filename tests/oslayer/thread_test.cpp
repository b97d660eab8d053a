// Thread records, message queue and worker pool: lifecycle, joins, cooperative stop,
// ordering, time-outs and clean failure under injected faults.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSFault.h"
#include "oslayer/OSMsgQueue.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/OSThread.h"
#include "oslayer/ThreadPool.h"
#include "threadpool_priv.h"

namespace {

// Runs threads, queue and pool against the real clock, so time checks use a lower bound near the
// planned moment and upper bounds with room for slow machines. Thread and job functions get their
// state through a void pointer, in many tests to a struct on the test's stack, so a test must see
// the thread or job finish before that struct goes. Values read while a thread runs are atomic;
// plain ones are read after a join or set before a start or signal. The two fixtures disarm faults
// before releasing their handle.
const uint64_t kSlackMs = 1000;  // loaded machines and sanitizers

// Holds the one record a test works with and releases it after the test, even when an ASSERT ended
// it early.
class OSThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OSThread_InitModule(); }
    void TearDown() override
    {
        // Disarmed first, so that a fault left armed cannot disturb the release or the next test.
        OSFault_DisarmAll();
        OSThread_Release(&m_hThread);
    }
    // Creates the record without starting it. The handle goes into m_hThread, so a second call in
    // one test would overwrite the first unless that was released before.
    TOSThread Make(PFOSThreadEntry pf, void *pv, uint32_t dwPriority = 0, uint32_t dwStack = 0)
    {
        TOSThreadInfo tInfo = {dwStack, pv, dwPriority, 0, 0, pf};
        EXPECT_EQ(0, OSThread_Initial(&m_hThread, &tInfo));
        return m_hThread;
    }
    TOSThread m_hThread = nullptr;
};

struct TSleeper {
    uint32_t dwMs;
    int32_t iExit;
};

static int32_t SleepThenExit(void *pv)
{
    TSleeper *pt = (TSleeper *)pv;
    // The exit value is read only after the sleep, so a test must not change the struct until it
    // has joined.
    OSClock_SleepMs(pt->dwMs);
    return pt->iExit;
}

TEST_F(OSThreadTest, StartTwiceRefusedWhileRunningAndAllowedAfterItEnds)
{
    // Long enough for the thread to be still running at the second start.
    TSleeper tSleep = {300, 7};
    TOSThread h = Make(SleepThenExit, &tSleep);
    EXPECT_EQ(-1, OSThread_Start(nullptr));
    ASSERT_EQ(0, OSThread_Start(h));
    EXPECT_EQ(-1, OSThread_Start(h));
    int32_t iExit = 0;
    EXPECT_EQ(0, OSThread_Join(h, OSWAIT_FOREVER, &iExit));
    EXPECT_EQ(7, iExit);

    // The record keeps its argument pointer, so new values in the same struct are enough for the
    // second run. They are set after the join, when no thread reads them.
    tSleep = {10, 9};
    ASSERT_EQ(0, OSThread_Start(h));
    EXPECT_EQ(0, OSThread_Join(h, OSWAIT_FOREVER, &iExit));
    EXPECT_EQ(9, iExit);
}

struct TJoinCase {
    const char *pszName;
    bool bStart;
    uint32_t dwRunMs;     // how long the thread runs
    uint32_t dwSettleMs;  // pause between start and join
    uint32_t dwTimeoutMs;
    int iExpected;
    // Says whether the join stores the thread's exit value; a time-out or a thread never started
    // leaves the caller's variable alone.
    bool bExitCopied;
    uint64_t qwMinMs, qwMaxMs;  // of the join itself
};

TEST_F(OSThreadTest, JoinVariants)
{
    // Time-out 0 does not return at once: that row expects -1 after at least 450 ms, while the
    // thread runs for 1000 ms.
    const TJoinCase atCases[] = {
        {"never started", false, 0, 0, 1000, 0, false, 0, 100},
        {"already ended keeps its exit value", true, 0, 300, 1000, 0, true, 0, 100},
        {"time-out 0 samples once", true, 1000, 0, 0, -1, false, 450, 500 + kSlackMs},
        {"for ever returns at the end", true, 300, 0, OSWAIT_FOREVER, 0, true, 250, 300 + kSlackMs},
        {"ends within the time-out", true, 200, 0, 5000, 0, true, 150, 200 + kSlackMs},
    };
    for (const TJoinCase &c : atCases) {
        SCOPED_TRACE(c.pszName);
        TSleeper tSleep = {c.dwRunMs, 42};
        TOSThread h = Make(SleepThenExit, &tSleep);
        if (c.bStart) {
            ASSERT_EQ(0, OSThread_Start(h));
        }
        OSClock_SleepMs(c.dwSettleMs);
        // A value no thread returns, so the check below can tell a copied exit value from an
        // untouched variable.
        int32_t iExit = -5;
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(c.iExpected, OSThread_Join(h, c.dwTimeoutMs, &iExit));
        uint64_t qwElapsed = OSClock_GetMs() - qwStart;
        EXPECT_GE(qwElapsed, c.qwMinMs);
        EXPECT_LE(qwElapsed, c.qwMaxMs);
        EXPECT_EQ(c.bExitCopied ? 42 : -5, iExit);
        // After the time-out row the thread is still running and will read tSleep, so it has to
        // end before this pass does.
        EXPECT_EQ(0, OSThread_Join(h, OSWAIT_FOREVER, nullptr));
        // Make stores the next row's record in the same member, so this one is released first.
        EXPECT_EQ(0, OSThread_Release(&m_hThread));
        EXPECT_EQ(nullptr, m_hThread);
    }
}

TEST_F(OSThreadTest, PriorityIsCappedOnlyAtCreation)
{
    // The null argument is harmless because this thread is never started. Creation turns 300 into
    // 255, while SetPriority keeps 300 as given.
    TOSThread h = Make(SleepThenExit, nullptr, 300);
    EXPECT_EQ(255u, OSThread_GetPriority(h));
    EXPECT_EQ(0, OSThread_SetPriority(h, 300));
    EXPECT_EQ(300u, OSThread_GetPriority(h));
}

struct TCurrent {
    TOSEvent hGo;
    std::atomic<TOSThread> hSeen{nullptr};
};

static int32_t RecordCurrent(void *pv)
{
    TCurrent *pt = (TCurrent *)pv;
    // Holds the thread back until the test has repeated the module set-up, so that the question
    // for the current thread comes after it.
    OSEvent_Wait(pt->hGo, OSWAIT_FOREVER);
    pt->hSeen = OSThread_GetCurrent();
    return 0;
}

// Module set-up runs once per owning module: a later call must not cut off running threads.
TEST_F(OSThreadTest, GetCurrentSurvivesARepeatedInitModule)
{
    // The test's own thread was not started through OSThread and has no record.
    EXPECT_EQ(nullptr, OSThread_GetCurrent());
    TCurrent tCur;
    ASSERT_EQ(0, OSEvent_Initial(&tCur.hGo, 0));
    TOSThread h = Make(RecordCurrent, &tCur, 0, 8192);  // tiny stacks are raised to a safe size
    ASSERT_EQ(0, OSThread_Start(h));
    OSThread_InitModule();
    OSEvent_Set(tCur.hGo);
    // The thread uses both the event and tCur, so it must end before the event is released.
    EXPECT_EQ(0, OSThread_Join(h, OSWAIT_FOREVER, nullptr));
    EXPECT_EQ(h, tCur.hSeen.load());
    EXPECT_EQ(0, OSThread_ExitModule());
    OSEvent_Release(&tCur.hGo);
}

struct TLooper {
    std::atomic<long> lTicks{0};
};

// Asking for the stop request is also the point where a suspension takes hold, so the loop asks
// about once a millisecond.
static int32_t LoopUntilStopped(void *pv)
{
    TLooper *pt = (TLooper *)pv;
    while (!OSThread_IsStopRequested()) {
        pt->lTicks++;
        OSClock_SleepMs(1);
    }
    return 5;
}

TEST_F(OSThreadTest, SuspendPausesAtCheckPointsAndTerminateStopsCooperatively)
{
    TLooper tLoop;
    TOSThread h = Make(LoopUntilStopped, &tLoop);
    EXPECT_EQ(-1, OSThread_Suspend(h));
    EXPECT_EQ(-1, OSThread_Resume(h));
    EXPECT_EQ(-1, OSThread_Terminate(h));  // never started
    ASSERT_EQ(0, OSThread_Start(h));

    OSClock_SleepMs(50);
    EXPECT_EQ(0, OSThread_Suspend(h));
    // Suspend returns before the thread has necessarily paused. The pause lets it reach its next
    // check, so the count read next is final.
    OSClock_SleepMs(50);
    long lFrozen = tLoop.lTicks;
    // A thread that kept running would add many ticks in this time, at about one a millisecond.
    OSClock_SleepMs(150);
    EXPECT_EQ(lFrozen, tLoop.lTicks.load());
    EXPECT_EQ(0, OSThread_Resume(h));
    OSClock_SleepMs(100);
    EXPECT_GT(tLoop.lTicks.load(), lFrozen);

    // A suspended thread is resumed by the stop request and ends at once.
    EXPECT_EQ(0, OSThread_Suspend(h));
    OSClock_SleepMs(20);
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(0, OSThread_Terminate(h));
    // A thread that ignores the request costs about a second in the release test below; less than
    // 900 ms shows that this one was woken.
    EXPECT_LT(OSClock_GetMs() - qwStart, 900u);
    int32_t iExit = 0;
    // Time-out 0 is enough, as the thread has already ended by the time Terminate returns.
    EXPECT_EQ(0, OSThread_Join(h, 0, &iExit));
    EXPECT_EQ(5, iExit);
}

struct TStubborn {
    std::atomic<int> bDone{0};
};

// Never asks for the stop request, so nothing but its own sleep ends it.
static int32_t IgnoreStopFor1500(void *pv)
{
    OSClock_SleepMs(1500);
    ((TStubborn *)pv)->bDone = 1;
    return 0;
}

// A thread that outlives its release keeps a valid record and frees it when it ends
// (ASan reports the use after free or the leak otherwise).
TEST_F(OSThreadTest, ReleaseOfAThreadThatWillNotStopHandsItTheRecord)
{
    TStubborn tStub;
    TOSThread h = Make(IgnoreStopFor1500, &tStub);
    ASSERT_EQ(0, OSThread_Start(h));
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(0, OSThread_Release(&m_hThread));
    uint64_t qwElapsed = OSClock_GetMs() - qwStart;
    EXPECT_EQ(nullptr, m_hThread);
    // Release gives up after about a second while the thread needs 1.5 s. That is why bDone is
    // still 0 here and the thread goes on using its record.
    EXPECT_GE(qwElapsed, 950u);
    EXPECT_EQ(0, tStub.bDone.load());
    // The thread writes into tStub on this stack, so the test must not return before that has
    // happened.
    while (!tStub.bDone)
        OSClock_SleepMs(10);
    OSClock_SleepMs(200);  // let it finish with its record
}

struct TSelfRelease {
    TOSThread hSelf = nullptr;
    std::atomic<int> bGo{0};
    // The maximum stands for "not released yet", as a measured time cannot reach it.
    std::atomic<uint64_t> qwReleaseMs{UINT64_MAX};
};

static int32_t ReleaseOwnRecord(void *pv)
{
    TSelfRelease *pt = (TSelfRelease *)pv;
    // The thread starts before the test has stored the handle in hSelf, so it waits for the flag.
    while (!pt->bGo)
        OSClock_SleepMs(1);
    uint64_t qwStart = OSClock_GetMs();
    OSThread_Release(&pt->hSelf);
    pt->qwReleaseMs = OSClock_GetMs() - qwStart;
    return 0;
}

// A worker that releases its own record (an owner ending from its own callback)
// must not wait for itself; the record goes when the thread ends.
TEST_F(OSThreadTest, ReleaseFromTheThreadItselfDoesNotWaitForItself)
{
    TSelfRelease tSelf;
    TOSThread h = Make(ReleaseOwnRecord, &tSelf);
    ASSERT_EQ(0, OSThread_Start(h));
    // Cleared so that TearDown does not release the record a second time.
    m_hThread = nullptr;  // the thread owns it now
    tSelf.hSelf = h;
    // Set after hSelf: the atomic store publishes the plain handle to the thread that waits for
    // the flag.
    tSelf.bGo = 1;
    // The result can be ignored: if the wait runs out, the value is still the maximum and fails
    // the next check.
    nxtest::PollUntil([&] { return tSelf.qwReleaseMs != UINT64_MAX; }, 5000);
    EXPECT_LT(tSelf.qwReleaseMs.load(), 200u);
    OSClock_SleepMs(100);  // let it finish with its record
}

TEST_F(OSThreadTest, FailuresAreCleanAndTheRecordStaysReusable)
{
    TOSThreadInfo tInfo = {0, nullptr, 0, 0, 0, SleepThenExit};
    // A failed creation leaves the handle as it was, unlike the mutex, semaphore and event calls,
    // which set it to null.
    TOSThread hUntouched = (TOSThread)0x1;
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(2, OSThread_Initial(&hUntouched, &tInfo));
    EXPECT_EQ((TOSThread)0x1, hUntouched);

    TSleeper tSleep = {0, 3};
    TOSThread h = Make(SleepThenExit, &tSleep);
    OSFault_Arm(OSFAULT_THREAD, 1);
    EXPECT_EQ(-1, OSThread_Start(h));
    EXPECT_EQ(-1, OSThread_Terminate(h));  // no system thread behind it
    // After a failed start the record counts as never started, so the join has nothing to wait
    // for.
    EXPECT_EQ(0, OSThread_Join(h, 0, nullptr));
    // The fault hit only the one start, so this one succeeds without a disarm.
    ASSERT_EQ(0, OSThread_Start(h));
    int32_t iExit = 0;
    EXPECT_EQ(0, OSThread_Join(h, OSWAIT_FOREVER, &iExit));
    EXPECT_EQ(3, iExit);
}

// ---- message queue ----

static TOSMessage Msg(uint32_t dw)
{
    // Four consecutive words derived from one number, so the last word can be checked against the
    // first to catch a partly copied message.
    return TOSMessage{{dw, dw + 1, dw + 2, dw + 3}};
}

TEST(OSMsgQueueTest, CapacityOrderAndSendFront)
{
    TOSMsgQueue hQueue = nullptr;
    ASSERT_EQ(0, OSMsgQueue_Initial(&hQueue, 2));
    TOSMessage tMsg = {};
    TOSMessage tA = Msg(10), tB = Msg(20), tC = Msg(30);
    EXPECT_EQ(-1, OSMsgQueue_Peek(hQueue, &tMsg));
    EXPECT_EQ(0, OSMsgQueue_Send(hQueue, &tA));
    EXPECT_EQ(0, OSMsgQueue_Send(hQueue, &tB));
    // A full queue refuses at once, whether the message is meant for the back or the front.
    EXPECT_EQ(-1, OSMsgQueue_Send(hQueue, &tC));
    EXPECT_EQ(-1, OSMsgQueue_SendFront(hQueue, &tC));
    EXPECT_EQ(2, OSMsgQueue_GetCount(hQueue));

    ASSERT_EQ(0, OSMsgQueue_Receive(hQueue, &tMsg, 0));
    EXPECT_EQ(0, std::memcmp(&tA, &tMsg, sizeof tMsg));
    // With the first message gone there is one free place. The new one goes before 20, so the
    // order becomes 30, 20.
    EXPECT_EQ(0, OSMsgQueue_SendFront(hQueue, &tC));
    ASSERT_EQ(0, OSMsgQueue_Peek(hQueue, &tMsg));
    EXPECT_EQ(30u, tMsg.adwWord[0]);
    // Still 2: Peek copies the message and leaves it in the queue.
    EXPECT_EQ(2, OSMsgQueue_GetCount(hQueue));
    for (uint32_t dwWant : {30u, 20u}) {
        ASSERT_EQ(0, OSMsgQueue_Receive(hQueue, &tMsg, 1000));
        EXPECT_EQ(dwWant, tMsg.adwWord[0]);
        EXPECT_EQ(dwWant + 3, tMsg.adwWord[3]);
    }
    EXPECT_EQ(0, OSMsgQueue_GetCount(hQueue));

    EXPECT_EQ(0, OSMsgQueue_Release(&hQueue));
    EXPECT_EQ(nullptr, hQueue);
    EXPECT_EQ(0, OSMsgQueue_Release(&hQueue));
    EXPECT_EQ(0, OSMsgQueue_Release(nullptr));
}

TEST(OSMsgQueueTest, ReceiveTimeOuts)
{
    TOSMsgQueue hQueue = nullptr;
    ASSERT_EQ(0, OSMsgQueue_Initial(&hQueue, 4));
    TOSMessage tMsg = Msg(0);
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(-1, OSMsgQueue_Receive(hQueue, &tMsg, 0));
    EXPECT_LT(OSClock_GetMs() - qwStart, 100u);
    EXPECT_EQ(-1, OSMsgQueue_Receive(hQueue, &tMsg, 200));
    // Measured from before both calls, of which the first returns at once; 10 ms are allowed for
    // clock granularity.
    EXPECT_GE(OSClock_GetMs() - qwStart, 190u);

    std::thread sender([&] {
        OSClock_SleepMs(100);
        TOSMessage tLate = Msg(77);
        OSMsgQueue_Send(hQueue, &tLate);
    });
    qwStart = OSClock_GetMs();
    EXPECT_EQ(0, OSMsgQueue_Receive(hQueue, &tMsg, OSWAIT_FOREVER));
    EXPECT_EQ(77u, tMsg.adwWord[0]);
    EXPECT_LT(OSClock_GetMs() - qwStart, 100 + kSlackMs);
    // The sender may still be inside Send when the message arrives, so it has to end before the
    // queue is released.
    sender.join();
    OSMsgQueue_Release(&hQueue);
}

TEST(OSMsgQueueTest, ManySendersAndReceiversLoseAndDuplicateNothing)
{
    const uint32_t kSenders = 3, kPerSender = 3000;
    TOSMsgQueue hQueue = nullptr;
    ASSERT_EQ(0, OSMsgQueue_Initial(&hQueue, 5));  // small: the ring wraps and fills often
    // One counter for each message, at sender * 3000 + number: message 5 of sender 2 is at 6005.
    std::vector<std::atomic<int>> aiSeen(kSenders * kPerSender);
    std::atomic<uint32_t> dwReceived{0};
    std::atomic<bool> bOrderBroken{false};

    std::vector<std::thread> threads;
    for (uint32_t s = 0; s < kSenders; s++) {
        // The sender number is captured by value, as the loop variable changes while the threads
        // run.
        threads.emplace_back([&, s] {
            for (uint32_t i = 0; i < kPerSender; i++) {
                TOSMessage tMsg = {{s, i, 0xabcd, 0}};
                // Send does not wait for room, so a full queue is tried again after giving up the
                // processor.
                while (OSMsgQueue_Send(hQueue, &tMsg) != 0)
                    OSThread_Yield();
            }
        });
    }
    for (int r = 0; r < 2; r++) {
        threads.emplace_back([&] {
            // Kept for each receiver, since two receivers can record their messages in a different
            // order than they took them. The -1 lets message 0 pass.
            std::vector<int64_t> aiLast(kSenders, -1);
            TOSMessage tMsg;
            while (dwReceived < kSenders * kPerSender) {
                // The short time-out brings an idle receiver back to the loop condition after the
                // other one has taken the last message.
                if (OSMsgQueue_Receive(hQueue, &tMsg, 50) != 0)
                    continue;
                // A damaged sender number must be caught here, before it is used as an index.
                if (tMsg.adwWord[2] != 0xabcd || tMsg.adwWord[0] >= kSenders)
                    bOrderBroken = true;
                else {
                    // One receiver sees each sender's messages in increasing order.
                    if ((int64_t)tMsg.adwWord[1] <= aiLast[tMsg.adwWord[0]])
                        bOrderBroken = true;
                    aiLast[tMsg.adwWord[0]] = tMsg.adwWord[1];
                    aiSeen[tMsg.adwWord[0] * kPerSender + tMsg.adwWord[1]]++;
                }
                // Damaged messages count too; otherwise the receivers would never reach the total
                // and would loop for ever.
                dwReceived++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_FALSE(bOrderBroken);
    EXPECT_EQ(kSenders * kPerSender, dwReceived.load());
    // 0 would be a lost message and 2 a duplicate, which the total alone could hide if both
    // happened.
    for (size_t i = 0; i < aiSeen.size(); i++)
        ASSERT_EQ(1, aiSeen[i].load()) << "message " << i;
    OSMsgQueue_Release(&hQueue);
}

TEST(OSMsgQueueTest, InitialFailsCleanly)
{
    TOSMsgQueue hQueue = nullptr;
    EXPECT_EQ(-1, OSMsgQueue_Initial(&hQueue, 0));
    EXPECT_EQ(nullptr, hQueue);
    // Fail each allocation in turn until the queue can be built.
    int iResult = -1;
    // Once n is larger than the number of allocations made, the fault is not reached and creation
    // succeeds. The limit of 20 only stops a loop that never gets there.
    for (int n = 1; n < 20 && iResult != 0; n++) {
        OSFault_Arm(OSFAULT_ALLOC, n);
        iResult = OSMsgQueue_Initial(&hQueue, 3);
        // After a success the fault is still armed and would strike some later allocation.
        OSFault_DisarmAll();
        if (iResult != 0) {
            EXPECT_EQ(2, iResult) << "allocation " << n;
            EXPECT_EQ(nullptr, hQueue);
        }
    }
    ASSERT_EQ(0, iResult);
    OSMsgQueue_Release(&hQueue);
}

// ---- worker pool ----

struct TJobArg {
    TOSEvent hRelease = nullptr;  // the job waits on it when set
    // Atomic, as several workers may run the same argument at once.
    std::atomic<int> iRuns{0};
};

static void CountJob(void *pv)
{
    TJobArg *pt = (TJobArg *)pv;
    if (pt->hRelease != nullptr)
        OSEvent_Wait(pt->hRelease, 5000);
    pt->iRuns++;
}

class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { OSThread_InitModule(); }
    void TearDown() override
    {
        OSFault_DisarmAll();
        // A test may have released the pool already; a null handle behind a valid pointer still
        // gives 0.
        EXPECT_EQ(0, ThreadPool_Release(&m_hPool));
    }
    TThreadPool m_hPool = nullptr;
};

TEST_F(ThreadPoolTest, TwoWorkersIdsTimeOutAndStaleIds)
{
    TThreadPoolInfo tInfo = {2, 0, 0};
    ASSERT_EQ(0, ThreadPool_Initial(&m_hPool, &tInfo));
    TJobArg tArg;
    TThreadPoolJob tJob = {&tArg, 0, 100, CountJob};
    uint32_t dwId0 = 99, dwId1 = 99, dwId = 99;
    ASSERT_EQ(0, ThreadPool_AssignJob(m_hPool, &tJob, &dwId0));
    // Assigning only reserves a worker and hands out an id. The job runs when RunJob is called
    // with that id, so after this line both workers are taken and idle.
    ASSERT_EQ(0, ThreadPool_AssignJob(m_hPool, &tJob, &dwId1));
    EXPECT_EQ(0u, dwId0);
    EXPECT_EQ(1u, dwId1);

    uint64_t qwStart = OSClock_GetMs();
    // No worker can become free, so the call waits its full 100 ms and stores an id that no job
    // has.
    EXPECT_EQ(-1, ThreadPool_AssignJob(m_hPool, &tJob, &dwId));
    EXPECT_GE(OSClock_GetMs() - qwStart, 90u);
    EXPECT_EQ(0xFFFFFFFFu, dwId);

    EXPECT_EQ(0, ThreadPool_SetPriority(m_hPool, dwId0, 200));
    EXPECT_EQ(0, ThreadPool_RunJob(m_hPool, dwId0));
    EXPECT_EQ(-1, ThreadPool_RunJob(m_hPool, dwId0));  // one wake-up per job
    // Worker 0 has to finish its job before it can be reserved again, so a longer wait is allowed.
    tJob.dwTimeoutMs = 5000;
    ASSERT_EQ(0, ThreadPool_AssignJob(m_hPool, &tJob, &dwId));
    EXPECT_EQ(2u, dwId);  // worker 0 again, its id advanced by the worker count
    // A worker is free only after its job has returned, so the count is already final here.
    EXPECT_EQ(1, tArg.iRuns.load());

    // All three are even and so belong to worker 0, whose current id is 2: one is used up, the
    // others were not handed out. The id must match exactly, not only its slot.
    for (uint32_t dwStale : {dwId0, 4u, 1000u}) {
        SCOPED_TRACE(dwStale);
        EXPECT_EQ(-1, ThreadPool_RunJob(m_hPool, dwStale));
        EXPECT_EQ(-1, ThreadPool_SetPriority(m_hPool, dwStale, 1));
        EXPECT_EQ(-1, ThreadPool_SuspendWorker(m_hPool, dwStale));
        EXPECT_EQ(-1, ThreadPool_ResumeWorker(m_hPool, dwStale));
    }
    EXPECT_EQ(0, ThreadPool_SuspendWorker(m_hPool, dwId1));
    EXPECT_EQ(0, ThreadPool_ResumeWorker(m_hPool, dwId1));
    EXPECT_EQ(0, ThreadPool_RunJob(m_hPool, dwId1));
    EXPECT_EQ(0, ThreadPool_RunJob(m_hPool, dwId));
    nxtest::PollUntil([&] { return tArg.iRuns >= 3; }, 2000);
    // The poll stops at 3 or more; exactly 3 shows that the refused calls started nothing.
    EXPECT_EQ(3, tArg.iRuns.load());
}

TEST_F(ThreadPoolTest, EveryJobRunsOnceUnderLoad)
{
    TThreadPoolInfo tInfo = {4, 50, 16384};
    ASSERT_EQ(0, ThreadPool_Initial(&m_hPool, &tInfo));
    TJobArg tArg;
    // Without a time limit a submitter waits for a free worker, so 400 jobs can pass through 4
    // workers.
    TThreadPoolJob tJob = {&tArg, 0, OSWAIT_FOREVER, CountJob};
    const int kJobs = 400;
    std::vector<std::thread> submitters;
    for (int s = 0; s < 2; s++) {
        submitters.emplace_back([&] {
            for (int i = 0; i < kJobs / 2; i++) {
                uint32_t dwId = 0;
                ASSERT_EQ(0, ThreadPool_AssignJob(m_hPool, &tJob, &dwId));
                ASSERT_EQ(0, ThreadPool_RunJob(m_hPool, dwId));
            }
        });
    }
    for (auto &t : submitters)
        t.join();
    // Joining the submitters only proves that all jobs were handed over; the last ones may still
    // be running.
    nxtest::PollUntil([&] { return tArg.iRuns >= kJobs; }, 5000);
    EXPECT_EQ(kJobs, tArg.iRuns.load());
}

struct TLongJob {
    std::atomic<int> bAskedToStop{0};
};

static void RunUntilAskedToStop(void *pv)
{
    // The stop request belongs to the thread that runs the job, so a job can ask without knowing
    // its worker.
    while (!OSThread_IsStopRequested())
        OSClock_SleepMs(5);
    ((TLongJob *)pv)->bAskedToStop = 1;
}

TEST_F(ThreadPoolTest, ReleaseWaitsForABusyWorkerThenStopsIt)
{
    TThreadPoolInfo tInfo = {2, 0, 0};
    ASSERT_EQ(0, ThreadPool_Initial(&m_hPool, &tInfo));
    TLongJob tLong;
    TThreadPoolJob tJob = {&tLong, 0, 1000, RunUntilAskedToStop};
    uint32_t dwId = 0;
    ASSERT_EQ(0, ThreadPool_AssignJob(m_hPool, &tJob, &dwId));
    ASSERT_EQ(0, ThreadPool_RunJob(m_hPool, dwId));
    // Gives the worker time to enter the job, so that Release finds it busy.
    OSClock_SleepMs(50);
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(0, ThreadPool_Release(&m_hPool));
    uint64_t qwElapsed = OSClock_GetMs() - qwStart;
    EXPECT_EQ(nullptr, m_hPool);
    // Release leaves a busy worker about 2 s to finish by itself before it asks for a stop. This
    // job ends only when asked, so that wait is spent in full.
    EXPECT_GE(qwElapsed, 1900u);
    EXPECT_LT(qwElapsed, 2000 + 1000 + kSlackMs);
    // The job had seen the request and stored its flag before Release returned, so tLong may go
    // out of scope.
    EXPECT_EQ(1, tLong.bAskedToStop.load());
    EXPECT_EQ(-1, ThreadPool_Release(nullptr));
}

// Each allocation and each worker start failed in turn: a clean -1 with nothing leaked
// (ASan checks) and no job ever queued for a worker that is not there.
TEST_F(ThreadPoolTest, InitialFailsCleanlyAtEveryStep)
{
    TThreadPoolInfo tBad = {0, 0, 0};
    EXPECT_EQ(-1, ThreadPool_Initial(&m_hPool, &tBad));
    TThreadPoolInfo tInfo = {3, 0, 0};
    struct {
        EOSFaultPoint ePoint;
        // The limit for thread starts is the 3 workers plus one attempt that succeeds; 40 is only
        // a ceiling for the allocations.
        int iMaxNth;
    } atPoints[] = {{OSFAULT_ALLOC, 40}, {OSFAULT_THREAD, 4}};
    for (const auto &p : atPoints) {
        int iResult = -1;
        int iSucceededAt = 0;
        for (int n = 1; n <= p.iMaxNth && iResult != 0; n++) {
            SCOPED_TRACE(n);
            OSFault_Arm(p.ePoint, n);
            iResult = ThreadPool_Initial(&m_hPool, &tInfo);
            // Needed after success too, when the armed fault was not reached and would otherwise
            // strike later.
            OSFault_DisarmAll();
            if (iResult != 0)
                EXPECT_EQ(nullptr, m_hPool);
            else
                iSucceededAt = n;
        }
        ASSERT_EQ(0, iResult) << "point " << p.ePoint;
        if (p.ePoint == OSFAULT_THREAD) {
            EXPECT_EQ(4, iSucceededAt);  // each of the three starts could fail
        }
        // Frees the pool so that the next fault point starts from a null handle.
        EXPECT_EQ(0, ThreadPool_Release(&m_hPool));
    }
}

}  // namespace

// Ids step by the worker count and wrap before 2^32 - 1 without leaving their slot.
TEST(ThreadPoolIds, NextIdKeepsTheSlotAcrossTheWrap)
{
    // A worker's slot is its id modulo the count. With 2 workers, 0xFFFFFFFD + 2 would be
    // 0xFFFFFFFF, the value a failed assignment stores, so the id falls back to 0xFFFFFFFD % 2 =
    // 1.
    struct {
        uint32_t dwId, dwCount, dwNext;
    } cases[] = {
        {0, 2, 2},
        {1, 2, 3},
        {0xFFFFFFFCu, 2, 0xFFFFFFFEu},  // last step that still fits
        {0xFFFFFFFDu, 2, 1},            // would pass 2^32 - 1: back to its slot
        {0xFFFFFFFEu, 2, 0},
        {0xFFFFFFFBu, 3, 0xFFFFFFFEu},
        {0xFFFFFFFCu, 3, 0},
        {0xFFFFFFFFu, 1, 0},
        {7, 8, 15},
    };
    for (const auto &c : cases) {
        uint32_t dwNext = ThreadPool_NextJobId(c.dwId, c.dwCount);
        EXPECT_EQ(dwNext, c.dwNext) << c.dwId << " / " << c.dwCount;
        // Checked apart from the expected value: an id that changed slot would address another
        // worker.
        EXPECT_EQ(dwNext % c.dwCount, c.dwId % c.dwCount) << c.dwId << " / " << c.dwCount;
    }
}
