// Node allocation of the request engine: the batch allocator against the C
// heap, one node at a time and in bursts of live nodes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "oslayer/BatchAllocator.h"

static const uint32_t s_dwNodeSize = 64;

static void BM_BatchAllocator_AllocFree(benchmark::State &state)
{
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
BENCHMARK(BM_BatchAllocator_AllocFree);

static void BM_Malloc_AllocFree(benchmark::State &state)
{
    for (auto _ : state) {
        void *pv = std::malloc(BATCHALLOC_LINK_BYTES + s_dwNodeSize);
        benchmark::DoNotOptimize(pv);
        std::memset(pv, 0, BATCHALLOC_LINK_BYTES + s_dwNodeSize);  // the allocator zeroes too
        std::free(pv);
    }
}
BENCHMARK(BM_Malloc_AllocFree);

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
