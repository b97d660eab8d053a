// OS-layer locks, events and queues against their standard-library counterparts; the OS layer
// should stay within 1.3x of the standard library.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "oslayer/OSMsgQueue.h"
#include "oslayer/OSMutex.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/OSThread.h"

// Each OS-layer primitive is timed beside a standard-library counterpart doing the same work: an
// uncontended lock and unlock, a two-thread event round trip, and a bounded queue between one
// producer and one consumer. The two-thread cases start a helper thread that runs exactly as many
// rounds as the benchmark loop, so both sides finish together and the join returns. The helpers
// reach the events and queues by reference or handle, so each is joined before these are released
// or destroyed.
static void BM_OSMutex_LockUnlock(benchmark::State &state)
{
    TOSMutex hMutex = nullptr;
    OSMutex_Initial(&hMutex);
    for (auto _ : state) {
        OSMutex_Lock(hMutex);
        OSMutex_Unlock(hMutex);
    }
    OSMutex_Release(&hMutex);
}
BENCHMARK(BM_OSMutex_LockUnlock);

static void BM_StdRecursiveMutex_LockUnlock(benchmark::State &state)
{
    std::recursive_mutex mtx;
    for (auto _ : state) {
        mtx.lock();
        mtx.unlock();
    }
}
BENCHMARK(BM_StdRecursiveMutex_LockUnlock);

static void BM_OSEvent_PingPong(benchmark::State &state)
{
    TOSEvent hPing = nullptr, hPong = nullptr;
    OSEvent_Initial(&hPing, 0);
    OSEvent_Initial(&hPong, 0);
    // The peer must answer exactly as many pings as the loop sends: one round fewer would leave
    // the loop waiting forever for a pong, one more would block the join.
    int64_t llRounds = (int64_t)state.max_iterations;
    std::thread peer([&] {
        for (int64_t i = 0; i < llRounds; i++) {
            OSEvent_Wait(hPing, OSWAIT_FOREVER);
            OSEvent_Set(hPong);
        }
    });
    for (auto _ : state) {
        OSEvent_Set(hPing);
        OSEvent_Wait(hPong, OSWAIT_FOREVER);
    }
    peer.join();
    OSEvent_Release(&hPing);
    OSEvent_Release(&hPong);
}
// Wall time is what counts here, as the benchmark thread sleeps through part of each round trip
// while the peer works.
BENCHMARK(BM_OSEvent_PingPong)->UseRealTime();

namespace {
// An auto-reset event: one Set lets one Wait through, and several Sets before a Wait merge into
// one.
struct TStdEvent {
    std::mutex mtx;
    std::condition_variable cv;
    bool bSignalled = false;
    void Set()
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            bSignalled = true;
        }
        cv.notify_one();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mtx);
        // The predicate lets a Set that came before the Wait count, and sends spurious wake-ups
        // back to sleep.
        cv.wait(lock, [this] { return bSignalled; });
        bSignalled = false;
    }
};

// Bounded queue of the same 16-byte messages on the standard library.
struct TStdQueue {
    explicit TStdQueue(size_t sizCap) : sizCap(sizCap) {}
    size_t sizCap;
    std::mutex mtx;
    std::condition_variable cvNotEmpty;
    std::deque<TOSMessage> dq;
    // Never blocks: at capacity it returns false and leaves the queue unchanged, so with a
    // capacity of 64 and nothing received the 65th send is refused. Senders retry by polling,
    // which is why Receive signals nobody after making room.
    bool TrySend(const TOSMessage &tMsg)
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            if (dq.size() >= sizCap)
                return false;
            dq.push_back(tMsg);
        }
        cvNotEmpty.notify_one();
        return true;
    }
    TOSMessage Receive()
    {
        std::unique_lock<std::mutex> lock(mtx);
        cvNotEmpty.wait(lock, [this] { return !dq.empty(); });
        TOSMessage tMsg = dq.front();
        dq.pop_front();
        return tMsg;
    }
};
}  // namespace

static void BM_StdCondVar_PingPong(benchmark::State &state)
{
    TStdEvent tPing, tPong;
    int64_t llRounds = (int64_t)state.max_iterations;
    std::thread peer([&] {
        for (int64_t i = 0; i < llRounds; i++) {
            tPing.Wait();
            tPong.Set();
        }
    });
    for (auto _ : state) {
        tPing.Set();
        tPong.Wait();
    }
    peer.join();
}
BENCHMARK(BM_StdCondVar_PingPong)->UseRealTime();

static const int32_t s_iQueueCap = 64;

// One producer thread fills the queue (yielding while it is full); the benchmark thread drains it.
static void BM_OSMsgQueue_Throughput(benchmark::State &state)
{
    TOSMsgQueue hQueue = nullptr;
    OSMsgQueue_Initial(&hQueue, s_iQueueCap);
    int64_t llCount = (int64_t)state.max_iterations;
    std::thread producer([&] {
        for (int64_t i = 0; i < llCount; i++) {
            TOSMessage tMsg = {{(uint32_t)i, 0, 0, 0}};
            // A refused message is sent again until accepted, so none is dropped and the loop's
            // count of receives is met.
            while (OSMsgQueue_Send(hQueue, &tMsg) != 0)
                OSThread_Yield();
        }
    });
    TOSMessage tMsg;
    for (auto _ : state) {
        OSMsgQueue_Receive(hQueue, &tMsg, OSWAIT_FOREVER);
        benchmark::DoNotOptimize(tMsg);
    }
    producer.join();
    OSMsgQueue_Release(&hQueue);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OSMsgQueue_Throughput)->UseRealTime();

static void BM_StdQueue_Throughput(benchmark::State &state)
{
    TStdQueue tQueue((size_t)s_iQueueCap);
    int64_t llCount = (int64_t)state.max_iterations;
    std::thread producer([&] {
        for (int64_t i = 0; i < llCount; i++) {
            TOSMessage tMsg = {{(uint32_t)i, 0, 0, 0}};
            while (!tQueue.TrySend(tMsg))
                std::this_thread::yield();
        }
    });
    TOSMessage tMsg;
    for (auto _ : state) {
        tMsg = tQueue.Receive();
        benchmark::DoNotOptimize(tMsg);
    }
    producer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdQueue_Throughput)->UseRealTime();
