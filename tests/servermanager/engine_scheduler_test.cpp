// The engine's core: what a step's callback reports for each outcome, the
// order and batching of passes, removal and shut-down, and the agent's
// start-up failures. Passes are driven by hand (agents without a thread)
// wherever timing is not the point.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSFault.h"
#include "servermanager/DeviceInfo.h"
#include "servermanager/SchedulerAgent.h"
#include "servermanager/SocketObject.h"
#include "servermanager/Upgrade.h"

namespace {

// Adds timers, socket reads and scripted procedures to the scheduler and checks what their
// callbacks report. Without a thread of its own an agent moves only when the test calls RunOnce,
// so passes can be counted exactly; with one, callbacks arrive on the scheduler's thread and a
// test polls, sleeps or releases the agent before it looks. Callbacks land in a Recorder under its
// mutex. Steps work on the caller's token, script and buffer through pointers, so these must live
// until the step has ended.
struct Call {
    void *pvContext;
    uint32_t dwData1;
    uint32_t dwData2;
    SCODE sc;
};

// Collects callbacks from any thread.
struct Recorder {
    std::mutex m;
    std::vector<Call> v;
    static int Notify(TSMONotifyInfo *pt)
    {
        // The recorder comes from a static pointer because the tests use the context as a tag that
        // tells which step called back. Only one recorder can be current at a time.
        Recorder *self = static_cast<Recorder *>(s_pCurrent);
        std::lock_guard<std::mutex> g(self->m);
        self->v.push_back({pt->pvContext, pt->dwData1, pt->dwData2, pt->scResult});
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m);
        return v.size();
    }
    size_t CountFor(void *pv)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto &c : v)
            n += c.pvContext == pv;
        return n;
    }
    static void *s_pCurrent;
};
void *Recorder::s_pCurrent = nullptr;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before a test makes its agent, since a callback dereferences the pointer without a
        // check.
        Recorder::s_pCurrent = &rec;
        // A path that does not exist keeps the machine's own name servers out of these tests.
        NetUtility_SetResolvConfPath("/nonexistent/resolv.conf");
    }
    void TearDown() override
    {
        // The agent goes first because its pending steps may still refer to the descriptors closed
        // below.
        if (hAgent != nullptr)
            SchedulerAgent_Release(&hAgent);
        for (int s : vFds)
            close(s);
        OSFault_DisarmAll();
    }
    void MakeAgent(int bOwnThread) { ASSERT_EQ(SchedulerAgent_Initial(&hAgent, bOwnThread), S_OK); }
    // A non-blocking stream pair: [0] for the engine, [1] the peer.
    void Pair(int aiFds[2])
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiFds), 0);
        // Only the engine's end is non-blocking: a read without data then returns to the pass
        // instead of stalling it.
        fcntl(aiFds[0], F_SETFL, O_NONBLOCK);
        vFds.push_back(aiFds[0]);
        vFds.push_back(aiFds[1]);
    }
    static TStateToken Token(uint32_t dwIdleMs)
    {
        TStateToken t;
        std::memset(&t, 0, sizeof(t));
        // A test that removes steps by key sets this to the address of its own copy; the address
        // of this local would be no use after the return.
        t.pvKey = nullptr;
        t.dwIdleTimeout = dwIdleMs;
        StateToken_UpdateTime(&t);
        return t;
    }
    Recorder rec;
    TSchedulerAgent *hAgent = nullptr;
    std::vector<int> vFds;
};

// A procedure scripted by its parameters: returns *pvParam1's code once its
// call count reaches *pvParam2 (pending before), and counts its calls.
struct Script {
    SCODE scFinal;
    // How many calls are answered with pending before the final code: with 3, the fourth call
    // finishes.
    int iPendingCalls;
    uint32_t dwLastError;
    // Atomic because the procedure may run on the scheduler's thread while the test reads the
    // count.
    std::atomic<int> iCalls{0};
};

SCODE ScriptProc(void *pv1, void *pv2, void *pv3, uint32_t *pdwLastError)
{
    (void)pv2;
    (void)pv3;
    // The first parameter carries the whole script, so one object serves as input and as call
    // counter. The last error is written only by the call that finishes.
    Script *ps = static_cast<Script *>(pv1);
    int iCall = ++ps->iCalls;
    if (iCall <= ps->iPendingCalls)
        return SCHED_S_PENDING;
    *pdwLastError = ps->dwLastError;
    return ps->scFinal;
}

}  // namespace

TEST_F(EngineTest, ProcedureOutcomesReachTheCallback)
{
    MakeAgent(0);
    struct {
        SCODE scFinal;
        int iPendingCalls;
        uint32_t dwLastError;
        uint32_t dwIdleMs;
        SCODE scExpected;
    } cases[] = {
        {S_OK, 0, 0, 10000, S_OK},
        {S_OK, 3, 0, 10000, S_OK},                     // pending, then done
        {0x80001234u, 1, 7, 10000, 0x80001234u},       // failure keeps its code and last error
        {S_OK, 1000000, 0, 40, SCHED_E_IDLE_TIMEOUT},  // pending until idle
    };
    for (auto &c : cases) {
        rec.v.clear();
        Script s;
        // Each case gets a fresh script, so the call counter starts at zero and can be compared
        // with the number of passes.
        s.scFinal = c.scFinal;
        s.iPendingCalls = c.iPendingCalls;
        s.dwLastError = c.dwLastError;
        TStateToken t = Token(c.dwIdleMs);
        uint32_t dwStart = t.dwTimeStamp;
        ASSERT_EQ(SchedulerAgent_AddGeneralToken(hAgent, &t, Recorder::Notify, &s, ScriptProc, &s, nullptr), S_OK);
        int iPasses = 0;
        // The limit turns a callback that never comes into a failed count instead of an endless
        // loop.
        while (rec.Count() == 0 && iPasses < 2000) {
            SchedulerAgent_RunOnce(hAgent);
            iPasses++;
            // Idleness is measured in time, not passes; without the pause 2000 quick passes could
            // be over before the 40 ms are.
            if (c.scExpected == SCHED_E_IDLE_TIMEOUT)
                OSClock_SleepMs(2);
        }
        ASSERT_EQ(rec.Count(), 1u);
        Call call = rec.v[0];
        EXPECT_EQ(call.sc, c.scExpected);
        EXPECT_EQ(call.pvContext, &s);
        // Called once per pass.
        EXPECT_EQ(s.iCalls.load(), iPasses);
        if (c.scExpected == SCHED_E_IDLE_TIMEOUT) {
            EXPECT_EQ(call.dwData2, dwStart);                       // the token's time stamp
            // Strictly more, since a token is not yet idle at exactly its time-out. The unsigned
            // difference stays right when the tick wraps.
            EXPECT_GT(call.dwData1 - dwStart, c.dwIdleMs);          // the tick when it gave up
            EXPECT_LT(call.dwData1 - dwStart, c.dwIdleMs + 1000u);  // at a flagged pass soon after
        } else {
            EXPECT_EQ(call.dwData1, c.dwLastError);
            EXPECT_EQ(call.dwData2, 0u);
            // Three pending answers need four passes, none pending needs one.
            EXPECT_EQ(iPasses, c.iPendingCalls + 1);
        }
    }
}

TEST_F(EngineTest, TimersFireInDeadlineOrderAndEqualDelaysInOrderAdded)
{
    MakeAgent(0);
    TStateToken t = Token(1000);
    int aiTag[5];
    const uint32_t adwDelay[5] = {40, 10, 0, 10, 25};
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(SchedulerAgent_AddTimerToken(hAgent, &t, Recorder::Notify, &aiTag[i], adwDelay[i]), S_OK);
    SchedulerAgent_RunOnce(hAgent);
    ASSERT_EQ(rec.Count(), 1u);  // the delay-0 timer, in the next pass
    EXPECT_EQ(rec.v[0].pvContext, &aiTag[2]);
    // Passes are made by hand about once a millisecond. The count is checked first, so no further
    // pass runs once all five have fired.
    nxtest::PollUntil(
        [&] {
            if (rec.Count() >= 5)
                return true;
            SchedulerAgent_RunOnce(hAgent);
            return false;
        },
        2000, 1);
    ASSERT_EQ(rec.Count(), 5u);
    // Indexes into the delays 40, 10, 0, 10, 25: first the 0, then both tens as added (1 before
    // 3), then 25 and 40.
    int aiOrder[5] = {2, 1, 3, 4, 0};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(rec.v[i].pvContext, &aiTag[aiOrder[i]]) << i;
        EXPECT_EQ(rec.v[i].sc, S_OK);
    }
}

TEST_F(EngineTest, ReadsPartialFullAndPeerClose)
{
    MakeAgent(0);
    int aiFds[2];
    Pair(aiFds);
    TStateToken t = Token(10000);
    uint8_t abyPartial[10], abyFull[10];

    ASSERT_EQ(write(aiFds[1], "hello", 5), 5);
    ASSERT_EQ(SchedulerAgent_AddSocketToken(hAgent, &t, Recorder::Notify, abyPartial, aiFds[0], 10, abyPartial,
                                            SOCKETPM_MODE_PARTIAL, SOCKETPM_DIR_READ),
              S_OK);
    SchedulerAgent_RunOnce(hAgent);
    ASSERT_EQ(rec.Count(), 1u);
    EXPECT_EQ(rec.v[0].sc, S_OK);
    EXPECT_EQ(rec.v[0].dwData1, 5u);  // fewer than asked: partial completes at once
    EXPECT_EQ(std::memcmp(abyPartial, "hello", 5), 0);

    ASSERT_EQ(SchedulerAgent_AddSocketToken(hAgent, &t, Recorder::Notify, abyFull, aiFds[0], 10, abyFull,
                                            SOCKETPM_MODE_FULL, SOCKETPM_DIR_READ),
              S_OK);
    ASSERT_EQ(write(aiFds[1], "01234", 5), 5);
    // The first pass takes the five bytes. The other four find nothing to read, which must not be
    // taken for the end of the step.
    for (int i = 0; i < 5; i++)
        SchedulerAgent_RunOnce(hAgent);
    EXPECT_EQ(rec.Count(), 1u);  // half of the length: still pending
    ASSERT_EQ(write(aiFds[1], "56789", 5), 5);
    SchedulerAgent_RunOnce(hAgent);
    ASSERT_EQ(rec.Count(), 2u);
    EXPECT_EQ(rec.v[1].sc, S_OK);
    EXPECT_EQ(rec.v[1].dwData1, 10u);
    // The second half has to land behind the first, so the step keeps its offset from pass to
    // pass.
    EXPECT_EQ(std::memcmp(abyFull, "0123456789", 10), 0);

    ASSERT_EQ(SchedulerAgent_AddSocketToken(hAgent, &t, Recorder::Notify, abyFull, aiFds[0], 10, abyFull,
                                            SOCKETPM_MODE_FULL, SOCKETPM_DIR_READ),
              S_OK);
    ASSERT_EQ(write(aiFds[1], "abcd", 4), 4);
    // This pass takes the four bytes while the peer is still open, so the close is met as a
    // separate event.
    SchedulerAgent_RunOnce(hAgent);
    close(aiFds[1]);
    // The peer's end was pushed last. Left in the list, its number would be closed a second time
    // in TearDown, by when it could belong to something else.
    vFds.pop_back();
    for (int i = 0; i < 3 && rec.Count() < 3; i++)
        SchedulerAgent_RunOnce(hAgent);
    ASSERT_EQ(rec.Count(), 3u);
    EXPECT_EQ(rec.v[2].sc, SCHED_E_END_OF_DATA);  // the peer's orderly close
    // A finished read reports its byte count in dwData1, a failed one in dwData2.
    EXPECT_EQ(rec.v[2].dwData2, 4u);              // with the bytes read before it
}

// The sleeping scheduler thread still notices an idle socket step; bytes that
// arrive refresh the token, so idleness counts from the last transfer.
TEST_F(EngineTest, IdleSocketStepTimesOutFromItsLastTransfer)
{
    MakeAgent(1);
    int aiFds[2];
    Pair(aiFds);
    TStateToken t = Token(80);
    uint32_t dwStart = t.dwTimeStamp;
    uint8_t aby[4];
    ASSERT_EQ(SchedulerAgent_AddSocketToken(hAgent, &t, Recorder::Notify, aby, aiFds[0], 4, aby, SOCKETPM_MODE_FULL,
                                            SOCKETPM_DIR_READ),
              S_OK);
    OSClock_SleepMs(50);
    // The bytes come about 50 ms into an 80 ms idle time and restart it, so the step gives up at
    // about 130 ms rather than 80.
    ASSERT_EQ(write(aiFds[1], "ab", 2), 2);
    nxtest::PollUntil([&] { return rec.Count() != 0; }, 3000, 2);
    ASSERT_EQ(rec.Count(), 1u);
    Call call = rec.v[0];
    EXPECT_EQ(call.sc, SCHED_E_IDLE_TIMEOUT);
    EXPECT_EQ(call.dwData2, 2u);             // bytes read before it gave up
    EXPECT_EQ(call.dwData1, t.dwTimeStamp);  // the token's time stamp...
    // The bound is 40 rather than the 50 slept, which leaves room for coarse ticks.
    EXPECT_GE(call.dwData1 - dwStart, 40u);  // ...refreshed by the transfer
    EXPECT_GT(Scheduler_GetTickMs() - call.dwData1, 80u);
}

TEST_F(EngineTest, SixHundredReadsArePolled512ThenTheRest)
{
    MakeAgent(0);
    int aiFds[2];
    Pair(aiFds);
    // All on one ready descriptor, one byte each.
    std::vector<uint8_t> vBuf(600, 'x');
    ASSERT_EQ(write(aiFds[1], vBuf.data(), vBuf.size()), 600);
    TStateToken t = Token(10000);
    // One ready descriptor makes all 600 steps ready together, so only the size of a poll batch
    // can hold any of them back.
    for (int i = 0; i < 600; i++)
        ASSERT_EQ(SchedulerAgent_AddSocketToken(hAgent, &t, Recorder::Notify, &vBuf[i], aiFds[0], 1, &vBuf[i],
                                                SOCKETPM_MODE_FULL, SOCKETPM_DIR_READ),
                  S_OK);
    SchedulerAgent_RunOnce(hAgent);
    EXPECT_EQ(rec.Count(), 512u);
    SchedulerAgent_RunOnce(hAgent);
    // The remaining 88 follow in the next pass, so steps behind a full batch are not starved.
    EXPECT_EQ(rec.Count(), 600u);
}

TEST_F(EngineTest, DescriptorsAbove1024AreServed)
{
    struct rlimit tLim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &tLim), 0);
    if (tLim.rlim_max < 2100)
        NX_SKIP_OR_FAIL() << "descriptor limit too low";
    // The old limits are kept for the end of the test, as the change applies to the whole process.
    rlimit tOld = tLim;
    tLim.rlim_cur = tLim.rlim_max < 4096 ? tLim.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tLim), 0);
    MakeAgent(0);
    int aiFds[2];
    Pair(aiFds);
    // Number 2000 is beyond the 1024 descriptors a select set can hold. The duplicate shares its
    // file status flags with the first one, so it is non-blocking too.
    int iHigh = dup2(aiFds[0], 2000);
    ASSERT_EQ(iHigh, 2000);
    vFds.push_back(iHigh);
    ASSERT_EQ(write(aiFds[1], "z", 1), 1);
    TStateToken t = Token(10000);
    uint8_t by = 0;
    ASSERT_EQ(SchedulerAgent_AddSocketToken(hAgent, &t, Recorder::Notify, &by, iHigh, 1, &by, SOCKETPM_MODE_FULL,
                                            SOCKETPM_DIR_READ),
              S_OK);
    SchedulerAgent_RunOnce(hAgent);
    ASSERT_EQ(rec.Count(), 1u);
    EXPECT_EQ(rec.v[0].sc, S_OK);
    EXPECT_EQ(by, 'z');
    // Lowering the limit again does not affect descriptors that are already open, so TearDown can
    // still close the high one.
    setrlimit(RLIMIT_NOFILE, &tOld);
}

TEST_F(EngineTest, PartMakerRegistrationAndShutDown)
{
    // The scheduler and part maker are built directly, without an agent, so the test can register
    // and remove the part maker itself.
    TScheduler *ptSche = nullptr;
    ASSERT_EQ(Scheduler_Create(&ptSche, 0), S_OK);
    TPartMaker *ptPM = nullptr;
    ASSERT_EQ(GeneralPartMaker_Create(&ptPM, ptSche->ptPool, ptSche), S_OK);
    EXPECT_EQ(Scheduler_AddPartMaker(ptSche, ptPM), S_OK);
    // A second registration reports a success code of its own and must not list the part maker
    // twice; the call count below would show 2 if it did.
    EXPECT_EQ(Scheduler_AddPartMaker(ptSche, ptPM), SCHED_S_ALREADY_ADDED);

    Script s;
    s.scFinal = S_OK;
    s.iPendingCalls = 1000000;
    s.dwLastError = 0;
    TStateToken t = Token(100000);
    ASSERT_EQ(GeneralPartMaker_AddToken(ptPM, &t, Recorder::Notify, &s, ScriptProc, &s, nullptr, nullptr), S_OK);
    Scheduler_RunOnce(ptSche);
    EXPECT_EQ(s.iCalls.load(), 1);  // listed once, so run once per pass
    EXPECT_EQ(GeneralPartMaker_IsBusy(ptPM), 1);

    // Removal also shuts the part maker down: its pending step is called back on this thread
    // before the call returns.
    EXPECT_EQ(Scheduler_RemovePartMaker(ptSche, ptPM), S_OK);
    ASSERT_EQ(rec.Count(), 1u);
    EXPECT_EQ(rec.v[0].sc, SCHED_E_SHUTDOWN);
    EXPECT_EQ(Scheduler_RemovePartMaker(ptSche, ptPM), SCHED_E_NOT_ADDED);
    // A shut-down part maker refuses new work instead of keeping it for ever.
    EXPECT_EQ(GeneralPartMaker_AddToken(ptPM, &t, Recorder::Notify, &s, ScriptProc, &s, nullptr, nullptr),
              SCHED_E_SHUTDOWN);
    // The part maker was created with the scheduler's pool, so it is destroyed while the scheduler
    // still exists.
    EXPECT_EQ(PartMaker_Destroy(&ptPM), S_OK);
    EXPECT_EQ(ptPM, nullptr);
    EXPECT_EQ(Scheduler_Destroy(&ptSche), S_OK);
}

// Removal from another thread races the target's own completion on the
// scheduler thread: whichever wins, the target is called back exactly once,
// and never after the remove call has returned.
TEST_F(EngineTest, RemovalFromAnotherThreadCallsBackExactlyOnce)
{
    // This scheduler has its own thread and the agent below has another, so two threads may call
    // the recorder at once.
    TScheduler *ptSche = nullptr;
    ASSERT_EQ(Scheduler_Create(&ptSche, 1), S_OK);
    TPartMaker *ptPM = nullptr;
    ASSERT_EQ(GeneralPartMaker_Create(&ptPM, ptSche->ptPool, ptSche), S_OK);
    ASSERT_EQ(Scheduler_AddPartMaker(ptSche, ptPM), S_OK);
    MakeAgent(1);

    const int kRounds = 150;
    // Both vectors get their full size up front, because the addresses of their elements serve as
    // contexts and keys and must not move.
    std::vector<Script> vScripts(kRounds);
    std::vector<TStateToken> vTokens(kRounds);
    for (int i = 0; i < kRounds; i++) {
        Script &s = vScripts[i];
        s.scFinal = S_OK;
        // Procedures need one to four passes, so some finish before the removal arrives and some
        // are still pending.
        s.iPendingCalls = i % 4;
        s.dwLastError = 0;
        TStateToken &t = vTokens[i];
        t = Token(100000);
        // A key of its own makes the removal hit this round's step and no other.
        t.pvKey = &t;
        // Alternate the direct part-maker removal and the agent's hand-over.
        bool bDirect = (i % 2) == 0;
        SCODE sc = bDirect ? GeneralPartMaker_AddToken(ptPM, &t, Recorder::Notify, &s, ScriptProc, &s, nullptr, nullptr)
                           : SchedulerAgent_AddGeneralToken(hAgent, &t, Recorder::Notify, &s, ScriptProc, &s, nullptr);
        ASSERT_EQ(sc, S_OK);
        // The pause grows by 37 microseconds a round and wraps at 3000: round 81 waits 2997 and
        // round 82 waits 34. The removals thus meet the procedure at many different points.
        std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 3000));
        if (bDirect)
            ASSERT_EQ(GeneralPartMaker_RemoveToken(ptPM, 0, &t), S_OK);
        else
            ASSERT_EQ(SchedulerAgent_RemoveToken(hAgent, 0, &t), S_OK);
        // Counted as soon as the removal returns. One callback must be there already, whether from
        // completion or from removal, and the call reports success in both cases.
        size_t nNow = rec.CountFor(&s);
        ASSERT_EQ(nNow, 1u) << "round " << i;
    }
    // Time for a late second callback to show itself before the final count.
    OSClock_SleepMs(20);
    for (int i = 0; i < kRounds; i++)
        EXPECT_EQ(rec.CountFor(&vScripts[i]), 1u) << "round " << i;

    // The part maker is taken off the running scheduler before it is destroyed, so no pass can
    // still be using it.
    Scheduler_RemovePartMaker(ptSche, ptPM);
    PartMaker_Destroy(&ptPM);
    Scheduler_Destroy(&ptSche);
}

// The owner may release the agent as soon as a step added from another thread
// has called back: the adder must be done with the scheduler by then. A step
// that stays pending keeps the scheduler passing, so the new one can be taken
// and finished before the adder's call has returned.
TEST_F(EngineTest, AnAgentReleasedRightAfterTheCallbackIsNoLongerUsedByTheAdder)
{
    // The overlap depends on timing, so many short rounds are run to hit it.
    for (int i = 0; i < 200; i++) {
        MakeAgent(1);
        // The adder uses this copy, because the release clears hAgent while the adder may still be
        // running.
        TSchedulerAgent *hOwn = hAgent;
        Script busy;
        busy.scFinal = S_OK;
        busy.iPendingCalls = 1 << 30;
        busy.dwLastError = 0;
        TStateToken tBusy = Token(100000);
        // The busy step is ended by the release, so it gets a callback too; nothing here needs
        // that result.
        auto pfIgnore = [](TSMONotifyInfo *) { return 0; };
        ASSERT_EQ(SchedulerAgent_AddGeneralToken(hOwn, &tBusy, pfIgnore, nullptr, ScriptProc, &busy, nullptr), S_OK);
        Script quick;
        quick.scFinal = S_OK;
        quick.iPendingCalls = 0;
        quick.dwLastError = 0;
        TStateToken tQuick = Token(100000);
        std::atomic<int> bCalled{0};
        auto pfCalled = [](TSMONotifyInfo *pt) {
            static_cast<std::atomic<int> *>(pt->pvContext)->store(1);
            return 0;
        };
        std::thread adder([&] {
            EXPECT_EQ(SchedulerAgent_AddGeneralToken(hOwn, &tQuick, pfCalled, &bCalled, ScriptProc, &quick, nullptr),
                      S_OK);
        });
        // Yielding instead of sleeping lets the release follow the callback as closely as
        // possible.
        while (bCalled.load() == 0)
            std::this_thread::yield();
        // Released before the join on purpose: joining first would let the adder finish and hide
        // the overlap. The join then ends the thread before the locals it refers to go away.
        SchedulerAgent_Release(&hAgent);
        adder.join();
    }
}

TEST_F(EngineTest, SilentRemovalFromAnotherThreadCallsNothing)
{
    MakeAgent(1);
    int aiFds[2];
    Pair(aiFds);
    TStateToken t = Token(100000);
    // The read and the timer share this key, so one removal has to take both.
    t.pvKey = &t;
    uint8_t aby[4];
    ASSERT_EQ(SchedulerAgent_AddSocketToken(hAgent, &t, Recorder::Notify, aby, aiFds[0], 4, aby, SOCKETPM_MODE_FULL,
                                            SOCKETPM_DIR_READ),
              S_OK);
    ASSERT_EQ(SchedulerAgent_AddTimerToken(hAgent, &t, Recorder::Notify, &t, 100000), S_OK);
    EXPECT_EQ(SchedulerAgent_RemoveToken(hAgent, SCHED_REMOVE_SILENT, &t), S_OK);
    // These four bytes would complete the read if it were still listed.
    ASSERT_EQ(write(aiFds[1], "abcd", 4), 4);
    OSClock_SleepMs(30);
    EXPECT_EQ(rec.Count(), 0u);
    // An empty mask shows that the steps are gone, not merely quiet.
    EXPECT_EQ(SchedulerAgent_GetPendingMask(hAgent), 0u);
}

TEST_F(EngineTest, ReleaseCallsEveryPendingStepBackWithShutDown)
{
    MakeAgent(1);
    int aiFds[2];
    Pair(aiFds);
    TStateToken t = Token(100000);
    uint8_t aby[4];
    Script s;
    s.scFinal = S_OK;
    // With a million pending calls and delays of 100 s, nothing can end in the 20 ms before the
    // release, so all three callbacks must come from the shut-down.
    s.iPendingCalls = 1000000;
    s.dwLastError = 0;
    int iTimerTag = 0;
    ASSERT_EQ(SchedulerAgent_AddSocketToken(hAgent, &t, Recorder::Notify, aby, aiFds[0], 4, aby, SOCKETPM_MODE_FULL,
                                            SOCKETPM_DIR_READ),
              S_OK);
    ASSERT_EQ(SchedulerAgent_AddTimerToken(hAgent, &t, Recorder::Notify, &iTimerTag, 100000), S_OK);
    ASSERT_EQ(SchedulerAgent_AddGeneralToken(hAgent, &t, Recorder::Notify, &s, ScriptProc, &s, nullptr), S_OK);
    OSClock_SleepMs(20);
    EXPECT_EQ(rec.Count(), 0u);
    uint64_t qwStart = OSClock_GetMs();
    ASSERT_EQ(SchedulerAgent_Release(&hAgent), S_OK);
    EXPECT_LT(OSClock_GetMs() - qwStart, 1000u);  // a cooperative stop, no termination delay
    EXPECT_EQ(hAgent, nullptr);
    ASSERT_EQ(rec.Count(), 3u);
    // Read without the lock, as the release has stopped the thread that could add to it.
    for (auto &c : rec.v)
        EXPECT_EQ(c.sc, SCHED_E_SHUTDOWN);
}

// A removal asked for while the timers are being shut down cannot be handed
// over through a timer; it must still run and return, not wait for ever.
TEST_F(EngineTest, RemovalDuringReleaseDoesNotWaitForAnImpossibleHandOver)
{
    MakeAgent(1);
    struct Ctx {
        TSchedulerAgent *hAgent;
        TStateToken *ptOther;
        // Starts at -1, so a callback that never ran cannot pass for the expected 0.
        std::atomic<int> iRemoveResult{-1};
    } ctx{hAgent, nullptr};
    TStateToken tOther = Token(100000);
    tOther.pvKey = &tOther;
    ctx.ptOther = &tOther;
    TStateToken t = Token(100000);
    ASSERT_EQ(SchedulerAgent_AddTimerToken(
                  hAgent, &t,
                  [](TSMONotifyInfo *pt) {
                      // Both timers are 100 s away, so this callback runs only when the release
                      // shuts the timers down, and the removal is asked for from within that
                      // shut-down.
                      Ctx *pc = static_cast<Ctx *>(pt->pvContext);
                      pc->iRemoveResult = (int)SchedulerAgent_RemoveToken(pc->hAgent, 0, pc->ptOther);
                      return 0;
                  },
                  &ctx, 100000),
              S_OK);
    ASSERT_EQ(SchedulerAgent_AddTimerToken(hAgent, &tOther, Recorder::Notify, &tOther, 100000), S_OK);
    ASSERT_EQ(SchedulerAgent_Release(&hAgent), S_OK);
    EXPECT_EQ(ctx.iRemoveResult.load(), 0);
    // The other timer ended once: removed by that call, or shut down.
    EXPECT_EQ(rec.CountFor(&tOther), 1u);
}

TEST_F(EngineTest, BlockingCallsFromACallbackAreRefusedInsteadOfHanging)
{
    MakeAgent(1);
    struct Ctx {
        TSchedulerAgent *hAgent;
        // The value 1 stands for not run yet, which the poll below waits to see replaced.
        std::atomic<uint32_t> dwResult{1};
        SCODE scInfo = 0, scUpgrade = 0;
    } ctx{hAgent};
    TStateToken t = Token(1000);
    ASSERT_EQ(SchedulerAgent_AddTimerToken(
                  hAgent, &t,
                  [](TSMONotifyInfo *pt) {
                      Ctx *pc = static_cast<Ctx *>(pt->pvContext);
                      TSchedulerAgent *h = pc->hAgent;
                      // The release works on a local copy of the handle. It must be refused and
                      // leave the agent running for the calls below and for TearDown.
                      SCODE scRelease = SchedulerAgent_Release(&h);
                      // The blocking operations on top of the agent refuse it the same way.
                      TStateToken tOp = {0, 1000, &tOp, nullptr};
                      TDeviceInfo tDev = {};
                      TDeviceInfoOut tOut = {};
                      TUpgradeInfo tUpg = {};
                      PFSMONotify pfNone = [](TSMONotifyInfo *) { return 0; };
                      pc->scInfo = SMO_GetDeviceInfo(h, &tOp, pfNone, nullptr, &tDev, &tOut);
                      pc->scUpgrade = SMO_Upgrade(h, &tOp, pfNone, nullptr, &tDev, &tUpg);
                      // Stored last: the atomic write makes the two plain results before it
                      // visible to the test thread once that sees the change.
                      pc->dwResult = scRelease;
                      return 0;
                  },
                  &ctx, 0),
              S_OK);
    nxtest::PollUntil([&] { return ctx.dwResult.load() != 1; }, 2000, 1);
    EXPECT_EQ(ctx.dwResult.load(), SCHED_E_ON_SCHEDULER);
    EXPECT_EQ(ctx.scInfo, SCHED_E_ON_SCHEDULER);
    EXPECT_EQ(ctx.scUpgrade, SCHED_E_ON_SCHEDULER);
}

TEST_F(EngineTest, IdleAgentWakesForNewWorkAtOnce)
{
    MakeAgent(1);
    OSClock_SleepMs(50);  // the thread now sleeps with nothing to do
    std::atomic<uint64_t> qwFired{0};
    struct Ctx {
        std::atomic<uint64_t> *p;
    } ctx{&qwFired};
    TStateToken t = Token(1000);
    // Taken before the timer is added, so the 30 ms lower bound holds however long the call takes.
    uint64_t qwStart = OSClock_GetMs();
    ASSERT_EQ(SchedulerAgent_AddTimerToken(
                  hAgent, &t,
                  [](TSMONotifyInfo *pt) {
                      static_cast<Ctx *>(pt->pvContext)->p->store(OSClock_GetMs());
                      return 0;
                  },
                  &ctx, 30),
              S_OK);
    nxtest::PollUntil([&] { return qwFired.load() != 0; }, 2000, 1);
    ASSERT_NE(qwFired.load(), 0u);
    EXPECT_GE(qwFired.load() - qwStart, 30u);
    // A thread left asleep would fire late or not at all; the margin over 30 ms only covers a busy
    // machine.
    EXPECT_LT(qwFired.load() - qwStart, 500u);
}

TEST_F(EngineTest, ClosingAnObjectDropsItsStepsBeforeTheDescriptorIsReused)
{
    MakeAgent(0);
    uint32_t dwLastError = 0;
    TSocketObject *hOld = nullptr;
    ASSERT_EQ(SocketObject_Create(&hOld, hAgent, 1, 0, 0, 0, &dwLastError), S_OK);
    // Remembered now, because the object is gone after the close.
    int iOldFd = hOld->sock;
    TStateToken t = Token(100000);
    uint8_t abyOld[8], abyNew[8];
    ASSERT_EQ(SocketObject_Read(hOld, &t, Recorder::Notify, abyOld, 8, abyOld, 1), S_OK);
    ASSERT_EQ(SocketObject_Close(&hOld), S_OK);
    EXPECT_EQ(hOld, nullptr);

    int aiFds[2];
    Pair(aiFds);  // takes the freed descriptor number
    // The system hands out the lowest free number, which should be the one just closed. The
    // assertion makes sure that the reuse really happens, as the test would prove nothing without
    // it.
    ASSERT_EQ(aiFds[0], iOldFd);
    ASSERT_EQ(write(aiFds[1], "new", 3), 3);
    ASSERT_EQ(SchedulerAgent_AddSocketToken(hAgent, &t, Recorder::Notify, abyNew, aiFds[0], 8, abyNew,
                                            SOCKETPM_MODE_PARTIAL, SOCKETPM_DIR_READ),
              S_OK);
    SchedulerAgent_RunOnce(hAgent);
    ASSERT_EQ(rec.Count(), 1u);
    // Only the new step calls back. A leftover old step would have been polled on the same number
    // and could have taken these bytes into its own buffer.
    EXPECT_EQ(rec.v[0].pvContext, abyNew);
    EXPECT_EQ(rec.v[0].dwData1, 3u);
}

TEST_F(EngineTest, AgentStartUpFailuresAreReportedCleanly)
{
    // Makes the first thread creation fail, so the start has to undo what it had already set up
    // and leave the handle null.
    OSFault_Arm(OSFAULT_THREAD, 1);
    EXPECT_EQ(SchedulerAgent_Initial(&hAgent, 1), SCHED_E_THREAD);
    EXPECT_EQ(hAgent, nullptr);
    OSFault_DisarmAll();

    // Fail each allocation in turn: a clean code or success, nothing leaked.
    bool bSucceeded = false;
    // Each round lets one more allocation through before the failure. If a start made 12
    // allocations, rounds 1 to 12 would fail and round 13 would succeed, which ends the loop.
    for (int n = 1; n < 60 && !bSucceeded; n++) {
        OSFault_Arm(OSFAULT_ALLOC, n);
        SCODE sc = SchedulerAgent_Initial(&hAgent, 1);
        // Disarmed before the checks and the release, so the fault cannot strike an allocation
        // outside the start.
        OSFault_DisarmAll();
        if (sc == S_OK) {
            bSucceeded = true;
            SchedulerAgent_Release(&hAgent);
        } else {
            // Either code is accepted, since the failed allocation may surface as a mutex that
            // could not be created.
            EXPECT_TRUE(sc == ERR_OUT_OF_MEMORY || sc == SCHED_E_MUTEX) << std::hex << sc;
            EXPECT_EQ(hAgent, nullptr);
        }
    }
    EXPECT_TRUE(bSucceeded);
}

TEST(EngineCodes, EveryCodeHasAText)
{
    const SCODE codes[] = {SCHED_S_ALREADY_ADDED, SCHED_S_PENDING,       SCHED_S_WOULDBLOCK,  SCHED_E_MUTEX,
                           SCHED_E_NOT_ADDED,     SCHED_E_THREAD,        SCHED_E_WAKEUP,      SCHED_E_SHUTDOWN,
                           SCHED_E_IDLE_TIMEOUT,  SCHED_E_REMOVED,       SCHED_E_END_OF_DATA, SCHED_E_ADDRINFO,
                           SCHED_E_NO_ADDRESS,    SCHED_E_NO_NAME_SERVER};
    for (SCODE c : codes)
        EXPECT_NE(SchedulerCodes_GetText(c), nullptr) << std::hex << c;
    // An unknown code gives null, not a general text, so callers have to be ready for that.
    EXPECT_EQ(SchedulerCodes_GetText(0x80079999u), nullptr);
}

TEST(EngineTokens, IdleTestAcrossTheWrapAndForFreshTokens)
{
    struct {
        uint32_t dwNow, dwStamp, dwIdle;
        int bIdle;
    } cases[] = {
        {1000, 900, 50, 1},
        {1000, 950, 50, 0},       // exactly the time-out: not yet
        {5, 0xFFFFFFF0u, 10, 1},  // 21 ms across the wrap
        {5, 0xFFFFFFFEu, 10, 0},
        {1000, 1001, 10, 0},  // refreshed after the pass read its tick
        {1000, 1000 + 0x7FFFFFFFu, 10, 0},
    };
    // The differences are taken modulo 2^32: 5 less 0xFFFFFFF0 is 21, over the limit of 10, and 5
    // less 0xFFFFFFFE is 7, under it. For stamp 1001 at tick 1000 the result is 0xFFFFFFFF, which
    // must count as one tick ahead and not as a very long idle time; the last case is the farthest
    // such lead tested.
    for (auto &c : cases) {
        TStateToken t{};
        t.dwTimeStamp = c.dwStamp;
        t.dwIdleTimeout = c.dwIdle;
        EXPECT_EQ(StateToken_IsIdle(&t, c.dwNow), c.bIdle) << c.dwNow << " " << c.dwStamp;
    }
}
