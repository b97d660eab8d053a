// Mutex, semaphore, event and System V lock: results, deadlines and cross-thread behaviour.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <thread>

#include "oscond.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSFault.h"
#include "oslayer/OSMutex.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/SysVSem.h"

namespace {

// Loaded machines and sanitizers stretch timings: upper bounds are generous.
const uint64_t kPromptMs = 1000;

// The holder's own TryLock succeeds on a recursive mutex, so only a second thread can show whether
// the mutex is still held.
TEST(OSMutexTest, RecursiveHolderBlocksTryLockOfOthersUntilFullyUnlocked)
{
    TOSMutex hMutex = nullptr;
    ASSERT_EQ(0, OSMutex_Initial(&hMutex));
    ASSERT_NE(nullptr, hMutex);
    ASSERT_EQ(0, OSMutex_Lock(hMutex));
    ASSERT_EQ(0, OSMutex_Lock(hMutex));
    // TryLock answers 1 for taken and 0 for busy, unlike Lock, where 0 means success.
    EXPECT_EQ(1, OSMutex_TryLock(hMutex));  // the holder may take it a third time
    EXPECT_EQ(0, OSMutex_Unlock(hMutex));

    // Tries the mutex from a fresh thread. That thread also has to unlock what it took, since
    // ownership belongs to the locking thread; left held, the mutex would block the steps that
    // follow.
    auto otherTry = [&] {
        int iResult = -2;
        std::thread t([&] {
            iResult = OSMutex_TryLock(hMutex);
            if (iResult == 1)
                OSMutex_Unlock(hMutex);
        });
        // The join makes reading iResult free of a race; -2 would mean that the thread never
        // stored an answer.
        t.join();
        return iResult;
    };
    // Two levels are still held here and one after the next unlock; the other thread succeeds only
    // at zero.
    EXPECT_EQ(0, otherTry());
    EXPECT_EQ(0, OSMutex_Unlock(hMutex));
    EXPECT_EQ(0, otherTry());
    EXPECT_EQ(0, OSMutex_Unlock(hMutex));
    EXPECT_EQ(1, otherTry());

    EXPECT_EQ(0, OSMutex_Release(&hMutex));
    EXPECT_EQ(nullptr, hMutex);
    // The handle is null by now: releasing twice is accepted.
    EXPECT_EQ(0, OSMutex_Release(&hMutex));
    EXPECT_EQ(0, OSMutex_Release(nullptr));
}

TEST(OSMutexTest, LockExcludesOtherThreads)
{
    TOSMutex hMutex = nullptr;
    ASSERT_EQ(0, OSMutex_Initial(&hMutex));
    long lCounter = 0;  // plain: TSan reports any access outside the lock
    auto work = [&] {
        for (int i = 0; i < 20000; i++) {
            OSMutex_Lock(hMutex);
            // The nested lock checks that the inner unlock does not let another thread in early.
            OSMutex_Lock(hMutex);
            lCounter++;
            OSMutex_Unlock(hMutex);
            OSMutex_Unlock(hMutex);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    // Three threads with 20000 passes each; a lost update would make the sum smaller.
    EXPECT_EQ(60000, lCounter);
    OSMutex_Release(&hMutex);
}

TEST(OSSyncTest, AllocationFailureLeavesHandleNull)
{
    // The handles start as non-null junk, so the null found at the end must have been written by
    // the failing calls.
    TOSMutex hMutex = (TOSMutex)1;
    TOSSemaphore hSem = (TOSSemaphore)1;
    TOSEvent hEvent = (TOSEvent)1;
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(2, OSMutex_Initial(&hMutex));
    // The fault is armed anew before each call so that its first allocation fails, and a failed
    // allocation is reported as 2, not -1.
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(2, OSSemaphore_Initial(&hSem, 0, 1));
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(2, OSEvent_Initial(&hEvent, 1));
    OSFault_DisarmAll();
    EXPECT_EQ(nullptr, hMutex);
    EXPECT_EQ(nullptr, hSem);
    EXPECT_EQ(nullptr, hEvent);
}

struct TWaitCase {
    const char *pszName;
    uint32_t dwInitial;
    uint32_t dwMax;
    uint32_t dwTimeoutMs;
    int iExpected;
    // The bounds cover the Wait call alone. Lower bounds sit slightly under the time-out, such as
    // 1450 for 1500, to allow for clock granularity.
    uint64_t qwMinMs;
    uint64_t qwMaxMs;
};

TEST(OSSemaphoreTest, WaitResultsAndDeadlines)
{
    // Of the waits that expire, 1500 ms has a whole-second and a sub-second part, while 30 ms has
    // only the latter.
    const TWaitCase atCases[] = {
        {"poll on zero returns at once", 0, 1, 0, -1, 0, 200},
        {"poll on a count takes it", 1, 1, 0, 0, 0, 200},
        {"timed wait on a count ignores the clock", 2, 5, 1500, 0, 0, 200},
        {"wait for ever on a count", 1, 5, OSWAIT_FOREVER, 0, 0, 200},
        {"timed wait nobody posts", 0, 1, 1500, -1, 1450, 1500 + kPromptMs},
        {"short timed wait", 0, 3, 30, -1, 25, 30 + kPromptMs},
    };
    for (const TWaitCase &c : atCases) {
        SCOPED_TRACE(c.pszName);
        TOSSemaphore hSem = nullptr;
        ASSERT_EQ(0, OSSemaphore_Initial(&hSem, c.dwInitial, c.dwMax));
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(c.iExpected, OSSemaphore_Wait(hSem, c.dwTimeoutMs));
        uint64_t qwElapsed = OSClock_GetMs() - qwStart;
        EXPECT_GE(qwElapsed, c.qwMinMs);
        EXPECT_LE(qwElapsed, c.qwMaxMs);
        EXPECT_EQ(0, OSSemaphore_Release(&hSem));
        EXPECT_EQ(nullptr, hSem);
    }
}

TEST(OSSemaphoreTest, PostDuringWaitWakesAtOnce)
{
    // Covers both the wait with a deadline and the one without.
    for (uint32_t dwTimeout : {10000u, OSWAIT_FOREVER}) {
        TOSSemaphore hSem = nullptr;
        ASSERT_EQ(0, OSSemaphore_Initial(&hSem, 0, 1));
        std::thread poster([&] {
            OSClock_SleepMs(100);
            OSSemaphore_Post(hSem);
        });
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(0, OSSemaphore_Wait(hSem, dwTimeout));
        // The limit of 1100 ms is far below the 10000 ms time-out, so an expiring deadline cannot
        // pass for a wake-up.
        EXPECT_LT(OSClock_GetMs() - qwStart, 100 + kPromptMs);
        // The poster uses hSem by reference and may still be inside Post, so it must end before
        // the release.
        poster.join();
        EXPECT_EQ(-1, OSSemaphore_Wait(hSem, 0));  // the one post was taken, nothing left
        OSSemaphore_Release(&hSem);
    }
}

TEST(OSSemaphoreTest, CountStaysWithinMaximumButInitialAboveIsKept)
{
    TOSSemaphore hSem = nullptr;
    ASSERT_EQ(0, OSSemaphore_Initial(&hSem, 2, 2));
    EXPECT_EQ(0, OSSemaphore_Post(hSem));  // at the maximum: count unchanged
    EXPECT_EQ(0, OSSemaphore_Wait(hSem, 0));
    EXPECT_EQ(0, OSSemaphore_Wait(hSem, 0));
    // Two counts were there and two were taken; a third would mean that the post at the maximum
    // had been counted.
    EXPECT_EQ(-1, OSSemaphore_Wait(hSem, 0));
    OSSemaphore_Release(&hSem);

    // Above the maximum from the start: every wait still takes one count.
    ASSERT_EQ(0, OSSemaphore_Initial(&hSem, 3, 1));
    // A poll, a timed wait and an endless wait each take one of the 3 counts, although the maximum
    // is 1.
    EXPECT_EQ(0, OSSemaphore_Wait(hSem, 0));
    EXPECT_EQ(0, OSSemaphore_Wait(hSem, 100));
    EXPECT_EQ(0, OSSemaphore_Wait(hSem, OSWAIT_FOREVER));
    EXPECT_EQ(-1, OSSemaphore_Wait(hSem, 0));
    OSSemaphore_Release(&hSem);
    EXPECT_EQ(0, OSSemaphore_Release(nullptr));
}

// A post that lands as a timed wait expires must not be stranded: with the count left and
// the wake-up spent on the expiring waiter, a second waiter would sleep on a non-zero count.
TEST(OSSemaphoreTest, PostRacingATimeOutIsNeverStranded)
{
    for (int iRound = 0; iRound < 100; iRound++) {
        TOSSemaphore hSem = nullptr;
        ASSERT_EQ(0, OSSemaphore_Initial(&hSem, 0, 1));
        std::atomic<int> iShort{-2}, iLong{-2};
        std::thread tShort([&] { iShort = OSSemaphore_Wait(hSem, 2); });
        std::thread tLong([&] { iLong = OSSemaphore_Wait(hSem, 3000); });
        // Sleeps of 0 to 3 ms move the post to before, around and after the 2 ms expiry of the
        // short waiter.
        OSClock_SleepMs((uint32_t)(iRound % 4));
        uint64_t qwPost = OSClock_GetMs();
        OSSemaphore_Post(hSem);
        // The short waiter is joined first because its result decides whether the long one still
        // needs a post.
        tShort.join();
        if (iShort == 0)
            OSSemaphore_Post(hSem);  // the short waiter took it: give the long one its own
        tLong.join();
        ASSERT_EQ(0, iLong) << "round " << iRound;
        // Stays below the long waiter's 3000 ms, so one that sleeps on until its own deadline
        // fails here.
        ASSERT_LT(OSClock_GetMs() - qwPost, 2000u) << "round " << iRound;
        // Posts and successful waits balance in both outcomes, one each or two each, so no count
        // may be left.
        EXPECT_EQ(-1, OSSemaphore_Wait(hSem, 0));
        OSSemaphore_Release(&hSem);
    }
}

TEST(OSSemaphoreTest, DeadlineIsNormalisedForEveryTimeOut)
{
    for (uint64_t qwMs : {0ull, 1ull, 999ull, 1000ull, 1001ull, 60000ull, 0xFFFFFFFEull}) {
        SCOPED_TRACE(qwMs);
        struct timespec tNow;
        // Read before the deadline is computed, so the difference can never be less than the
        // requested time.
        clock_gettime(CLOCK_MONOTONIC, &tNow);
        struct timespec tDeadline = OSCond_DeadlineIn(qwMs);
        EXPECT_GE(tDeadline.tv_nsec, 0);
        // POSIX timed waits reject a nanosecond part outside 0 to 999999999, so the sum must carry
        // into the seconds.
        EXPECT_LT(tDeadline.tv_nsec, 1000000000L);
        // The nanosecond part may be negative: from 0.9 s to 2.1 s gives 2 * 1000 - 800 = 1200 ms.
        // The cast keeps the product in 64 bits.
        int64_t llDiffMs =
            ((int64_t)tDeadline.tv_sec - tNow.tv_sec) * 1000 + (tDeadline.tv_nsec - tNow.tv_nsec) / 1000000;
        EXPECT_GE(llDiffMs, (int64_t)qwMs);
        EXPECT_LE(llDiffMs, (int64_t)qwMs + 50);
    }
}

TEST(OSEventTest, SignalsDoNotAccumulate)
{
    TOSEvent hEvent = nullptr;
    ASSERT_EQ(0, OSEvent_Initial(&hEvent, 0));
    EXPECT_EQ(-1, OSEvent_TryWait(hEvent));
    EXPECT_EQ(0, OSEvent_Set(hEvent));
    EXPECT_EQ(0, OSEvent_Set(hEvent));
    EXPECT_EQ(0, OSEvent_Wait(hEvent, 1000));
    // Two sets left a single signal, and the first successful wait cleared it.
    EXPECT_EQ(-1, OSEvent_Wait(hEvent, 0));
    EXPECT_EQ(0, OSEvent_Release(&hEvent));
    EXPECT_EQ(nullptr, hEvent);

    ASSERT_EQ(0, OSEvent_Initial(&hEvent, 7));  // any non-zero flag: signalled
    EXPECT_EQ(0, OSEvent_TryWait(hEvent));
    EXPECT_EQ(-1, OSEvent_TryWait(hEvent));
    OSEvent_Release(&hEvent);
}

TEST(OSEventTest, PingPongBetweenThreads)
{
    TOSEvent hPing = nullptr, hPong = nullptr;
    ASSERT_EQ(0, OSEvent_Initial(&hPing, 0));
    ASSERT_EQ(0, OSEvent_Initial(&hPong, 0));
    // A plain int on purpose: each side touches it only during its turn, so the events must also
    // order the memory accesses.
    int iShared = 0;  // handed over by the events only
    std::thread peer([&] {
        for (int i = 0; i < 2000; i++) {
            ASSERT_EQ(0, OSEvent_Wait(hPing, 5000));
            iShared++;
            OSEvent_Set(hPong);
        }
    });
    for (int i = 0; i < 2000; i++) {
        iShared++;
        OSEvent_Set(hPing);
        // Waiting for the answer before the next increment is what keeps the two sides from
        // overlapping.
        ASSERT_EQ(0, OSEvent_Wait(hPong, 5000));
    }
    peer.join();
    EXPECT_EQ(4000, iShared);
    OSEvent_Release(&hPing);
    OSEvent_Release(&hPong);
}

// Keys private to this test process, removed at the end.
class SysVSemTest : public ::testing::Test {
protected:
    // The low 16 bits of the process id vary the key between processes: id 70000 gives 0x4e581170.
    // The fixed upper half keeps it from being 0, which Initial refuses.
    void SetUp() override { m_iKey = 0x4e580000 | ((int)getpid() & 0xffff); }
    // System V semaphores outlive the process, so a test that stopped at a failed ASSERT must
    // still have its set removed. An id of -1 means that nothing is left to remove.
    void TearDown() override
    {
        if (m_iId >= 0)
            SysVSem_Remove(&m_iId);
    }
    int m_iKey = 0;
    int m_iId = -1;
};

TEST_F(SysVSemTest, KeyZeroIsRefusedAndIdentifierUntouched)
{
    int iId = 12345;
    EXPECT_EQ(-1, SysVSem_Initial(&iId, 0));
    EXPECT_EQ(12345, iId);
}

// False means time-out, error or end of file: with the writer gone, poll reports the pipe but read
// returns 0.
static bool ReadByte(int iFd, char *pch, int iTimeoutMs)
{
    struct pollfd tPoll = {iFd, POLLIN, 0};
    return poll(&tPoll, 1, iTimeoutMs) == 1 && read(iFd, pch, 1) == 1;
}

TEST_F(SysVSemTest, ExcludesAnotherProcessThatOpensTheSameKey)
{
    ASSERT_EQ(0, SysVSem_Initial(&m_iId, m_iKey));
    ASSERT_GE(m_iId, 0);
    ASSERT_EQ(0, SysVSem_Lock(m_iId));

    int aiPipe[2];
    ASSERT_EQ(0, pipe(aiPipe));
    // A real process is needed, because the kernel keeps its undo record for each process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int iId = -1;
        // The child finds the set by key, not by the inherited id, and reports each stage with one
        // byte: first 'I' for opened, then 'L' for locked.
        char ch = SysVSem_Initial(&iId, m_iKey) == 0 ? 'I' : 'E';
        (void)!write(aiPipe[1], &ch, 1);
        ch = SysVSem_Lock(iId) == 0 ? 'L' : 'E';
        (void)!write(aiPipe[1], &ch, 1);
        _exit(0);  // ends holding the lock: the kernel's undo gives it back
    }
    // With the parent's write end closed, a child that dies early shows as end of file instead of
    // a full time-out.
    close(aiPipe[1]);
    char ch = 0;
    ASSERT_TRUE(ReadByte(aiPipe[0], &ch, 5000));
    EXPECT_EQ('I', ch);
    // Opening the set must not have reset it: the child stays blocked while we hold the lock.
    EXPECT_FALSE(ReadByte(aiPipe[0], &ch, 300)) << "child took a held lock";
    EXPECT_EQ(0, semctl(m_iId, 0, GETVAL));
    ASSERT_EQ(0, SysVSem_Unlock(m_iId));
    ASSERT_TRUE(ReadByte(aiPipe[0], &ch, 5000));
    EXPECT_EQ('L', ch);
    int iStatus = 0;
    // The undo happens at the child's exit, so the value must be read only after waitpid has
    // returned.
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    close(aiPipe[0]);

    EXPECT_EQ(1, semctl(m_iId, 0, GETVAL));  // undone at the child's exit
    EXPECT_EQ(0, SysVSem_Lock(m_iId));
    EXPECT_EQ(0, SysVSem_Unlock(m_iId));

    // Removing through a copy keeps m_iId for the comparison and for the failing lock below.
    int iId = m_iId;
    EXPECT_EQ(0, SysVSem_Remove(&iId));
    EXPECT_EQ(m_iId, iId);  // not cleared
    EXPECT_EQ(-1, SysVSem_Lock(m_iId));
    // Tells TearDown that the set is already gone.
    m_iId = -1;
}

}  // namespace
