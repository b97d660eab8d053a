// The clock every time-out reads: it must stay far below a microsecond.
#include <benchmark/benchmark.h>

#include "oslayer/OSClock.h"

static void BM_OSClock_GetMs(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OSClock_GetMs());
}
BENCHMARK(BM_OSClock_GetMs);
