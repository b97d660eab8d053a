// The figures every benchmark pair reports: the whole process's CPU time, and
// a set of rounds as its median, lowest and highest counter.
// Threads: call from the benchmark thread.
#ifndef BENCH_BENCHFIGURES_H
#define BENCH_BENCHFIGURES_H

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nxbench {

// CPU of the whole process (every thread), in seconds.
inline double ProcessCpuSec()
{
    struct rusage t;
    getrusage(RUSAGE_SELF, &t);
    return (double)t.ru_utime.tv_sec + (double)t.ru_stime.tv_sec +
           ((double)t.ru_utime.tv_usec + (double)t.ru_stime.tv_usec) / 1e6;
}

// Median, lowest and highest of a set of rounds, as strName_med, _min and _max.
inline void Spread(benchmark::State &state, const std::string &strName, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    state.counters[strName + "_med"] = v.empty() ? 0 : v[v.size() / 2];
    state.counters[strName + "_min"] = v.empty() ? 0 : v.front();
    state.counters[strName + "_max"] = v.empty() ? 0 : v.back();
}

}  // namespace nxbench

#endif
