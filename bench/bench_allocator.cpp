// Node allocation of the request engine: the batch allocator against the C
// heap, one node at a time and in bursts of live nodes.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "oslayer/BatchAllocator.h"

static const uint32_t s_dwNodeSize = 64;

namespace {

// The single pair is pinned to the CPU the benchmark thread is on: unpinned,
// a migration in mid-run makes its figure bimodal on a loaded machine.
class PinToThisCpu {
public:
    PinToThisCpu()
    {
        m_bPinned = sched_getaffinity(0, sizeof(m_tOld), &m_tOld) == 0;
        int iCpu = sched_getcpu();
        cpu_set_t tOne;
        CPU_ZERO(&tOne);
        CPU_SET(iCpu < 0 ? 0 : iCpu, &tOne);
        m_bPinned = m_bPinned && sched_setaffinity(0, sizeof(tOne), &tOne) == 0;
    }
    ~PinToThisCpu()
    {
        if (m_bPinned)
            sched_setaffinity(0, sizeof(m_tOld), &m_tOld);
    }

private:
    cpu_set_t m_tOld;
    bool m_bPinned = false;
};

double Min(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

}  // namespace

// Fifteen runs each, reported as their distribution (mean, median, spread,
// minimum, maximum), not as one figure.
#define NX_DISTRIBUTION(b) BENCHMARK(b)->Repetitions(15)->ComputeStatistics("min", Min)->ComputeStatistics("max", Max)

static void BM_BatchAllocator_AllocFree(benchmark::State &state)
{
    PinToThisCpu tPin;
    TBatchAllocator tAlloc;
    BatchAllocator_Initial(&tAlloc, 60, s_dwNodeSize);
    void *pv = nullptr;
    for (auto _ : state) {
        BatchAllocator_Alloc(&tAlloc, s_dwNodeSize, &pv);
        benchmark::DoNotOptimize(pv);
        BatchAllocator_FreeNode(&tAlloc, &pv);
    }
    BatchAllocator_FreeBlocks(&tAlloc);
}
NX_DISTRIBUTION(BM_BatchAllocator_AllocFree);

static void BM_Malloc_AllocFree(benchmark::State &state)
{
    PinToThisCpu tPin;
    for (auto _ : state) {
        void *pv = std::malloc(BATCHALLOC_LINK_BYTES + s_dwNodeSize);
        benchmark::DoNotOptimize(pv);
        std::memset(pv, 0, BATCHALLOC_LINK_BYTES + s_dwNodeSize);  // the allocator zeroes too
        std::free(pv);
    }
}
NX_DISTRIBUTION(BM_Malloc_AllocFree);

// Bursts of live nodes, as when the scheduler holds many tokens at once.
static void BM_BatchAllocator_Burst(benchmark::State &state)
{
    const size_t sizBurst = (size_t)state.range(0);
    TBatchAllocator tAlloc;
    BatchAllocator_Initial(&tAlloc, 60, s_dwNodeSize);
    std::vector<void *> vpv(sizBurst);
    for (auto _ : state) {
        for (size_t i = 0; i < sizBurst; i++)
            BatchAllocator_Alloc(&tAlloc, s_dwNodeSize, &vpv[i]);
        for (size_t i = 0; i < sizBurst; i++)
            BatchAllocator_FreeNode(&tAlloc, &vpv[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)sizBurst);
    BatchAllocator_FreeBlocks(&tAlloc);
}
BENCHMARK(BM_BatchAllocator_Burst)->Arg(1000);

static void BM_Malloc_Burst(benchmark::State &state)
{
    const size_t sizBurst = (size_t)state.range(0);
    std::vector<void *> vpv(sizBurst);
    for (auto _ : state) {
        for (size_t i = 0; i < sizBurst; i++) {
            vpv[i] = std::malloc(BATCHALLOC_LINK_BYTES + s_dwNodeSize);
            std::memset(vpv[i], 0, BATCHALLOC_LINK_BYTES + s_dwNodeSize);
        }
        for (size_t i = 0; i < sizBurst; i++)
            std::free(vpv[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)sizBurst);
}
BENCHMARK(BM_Malloc_Burst)->Arg(1000);
