// The request engine: an idle agent must cost next to nothing, and handing a
// step to the scheduler thread must be quick.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSSemaphore.h"
#include "servermanager/SchedulerAgent.h"

static double ThreadCpuMs(pthread_t hThread)
{
    clockid_t tClock;
    struct timespec ts;
    if (pthread_getcpuclockid(hThread, &tClock) != 0 || clock_gettime(tClock, &ts) != 0)
        return -1.0;
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static int IgnoreNotify(TSMONotifyInfo *)
{
    return 0;
}

static double ProcessCpuMs()
{
    struct rusage t;
    getrusage(RUSAGE_SELF, &t);
    return ((double)t.ru_utime.tv_sec + (double)t.ru_stime.tv_sec) * 1000.0 +
           ((double)t.ru_utime.tv_usec + (double)t.ru_stime.tv_usec) / 1000.0;
}

// CPU of an idle agent over 20 s: its scheduler thread's, and the whole
// process's (getrusage), also as a share of one core. With argument 1 a
// read that never gets data waits meanwhile (its token's idle time-out 60 s).
static void BM_Engine_IdleAgentCpu20s(benchmark::State &state)
{
    NetUtility_SetResolvConfPath("/nonexistent/resolv.conf");
    for (auto _ : state) {
        TSchedulerAgent *hAgent = nullptr;
        if (SchedulerAgent_Initial(&hAgent, 1) != S_OK) {
            state.SkipWithError("agent");
            return;
        }
        int aiFds[2] = {-1, -1};
        TStateToken tToken{};
        tToken.dwIdleTimeout = 60000;
        StateToken_UpdateTime(&tToken);
        uint8_t aby[4];
        if (state.range(0) == 1 && socketpair(AF_UNIX, SOCK_STREAM, 0, aiFds) == 0)
            SchedulerAgent_AddSocketToken(hAgent, &tToken, IgnoreNotify, nullptr, aiFds[0], 4, aby, SOCKETPM_MODE_FULL,
                                          SOCKETPM_DIR_READ);
        OSClock_SleepMs(50);  // let it settle into its sleep
        pthread_t hThread = (pthread_t)SchedulerAgent_GetScheduler(hAgent)->qwThreadId.load();
        double dStart = ThreadCpuMs(hThread);
        double dProcStart = ProcessCpuMs();
        OSClock_SleepMs(20000);
        double dEnd = ThreadCpuMs(hThread);
        double dProcEnd = ProcessCpuMs();
        if (dStart < 0 || dEnd < 0) {
            state.SkipWithError("no thread clock");
        } else {
            state.counters["sched_cpu_ms"] = dEnd - dStart;
            state.counters["process_cpu_ms"] = dProcEnd - dProcStart;
            state.counters["core_percent"] = (dProcEnd - dProcStart) / 20000.0 * 100.0;
        }
        SchedulerAgent_Release(&hAgent);
        if (aiFds[0] >= 0) {
            close(aiFds[0]);
            close(aiFds[1]);
        }
    }
}
BENCHMARK(BM_Engine_IdleAgentCpu20s)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

static int SetEvent(TSMONotifyInfo *ptInfo)
{
    OSEvent_Set((TOSEvent)ptInfo->pvContext);
    return 0;
}

// From another thread: register a zero-delay timer and wait for its callback.
static void BM_Engine_TimerRoundTrip(benchmark::State &state)
{
    NetUtility_SetResolvConfPath("/nonexistent/resolv.conf");
    TSchedulerAgent *hAgent = nullptr;
    TOSEvent hEvent = nullptr;
    if (SchedulerAgent_Initial(&hAgent, 1) != S_OK || OSEvent_Initial(&hEvent, 0) != 0) {
        state.SkipWithError("agent");
        return;
    }
    TStateToken tToken{};
    tToken.pvKey = &tToken;
    tToken.dwIdleTimeout = 10000;
    for (auto _ : state) {
        SchedulerAgent_AddTimerToken(hAgent, &tToken, SetEvent, hEvent, 0);
        OSEvent_Wait(hEvent, OSWAIT_FOREVER);
    }
    OSEvent_Release(&hEvent);
    SchedulerAgent_Release(&hAgent);
}
BENCHMARK(BM_Engine_TimerRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From another thread: a removal handed to the scheduler thread and waited for.
static void BM_Engine_MarshalledRemoval(benchmark::State &state)
{
    NetUtility_SetResolvConfPath("/nonexistent/resolv.conf");
    TSchedulerAgent *hAgent = nullptr;
    if (SchedulerAgent_Initial(&hAgent, 1) != S_OK) {
        state.SkipWithError("agent");
        return;
    }
    int iKey = 0;
    for (auto _ : state)
        SchedulerAgent_RemoveToken(hAgent, SCHED_REMOVE_SILENT, &iKey);
    SchedulerAgent_Release(&hAgent);
}
BENCHMARK(BM_Engine_MarshalledRemoval)->Unit(benchmark::kMicrosecond)->UseRealTime();
