// Parameter look-up and set over a 20 KB cache of 600 parameters, through
// the driver's calls on one device (mutex, prefix join and name checks
// included): the setup pages read and write dozens of these per page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CommonFunc.h"
#include "servercontroller/ServerController.h"
#include "ServerControllerDevInfo.h"

namespace {

// 600 lines of about 33 bytes in eight families: 19725 bytes.
std::string ParamText()
{
    static const char *const apszFamily[] = {"system",  "network", "ddns",   "wireless",
                                             "videoin", "audioin", "motion", "capability"};
    std::string str;
    char szLine[96];
    for (int i = 0; i < 600; ++i) {
        std::snprintf(szLine, sizeof(szLine), "%s_p%03d_val='%08d-abc'\r\n", apszFamily[i % 8], i,
                      (i * 7919) % 100000000);
        str += szLine;
    }
    return str;
}

struct BenchDevice {
    TServerControllerCore *ptCore = nullptr;
    TServerControllerDevInfo *ptDevice = nullptr;
    TServerControllerDevRec *ptDev = nullptr;
    BenchDevice()
    {
        const uint16_t awVersion[4] = {1, 4, 0, 1};
        ServerController_CreateCore(&ptCore, nullptr, 1, 0, awVersion);
        ServerController_CreateDevice(ptCore, &ptDevice);
        ptDev = ServerController_DevRec(ptDevice);
        std::string str = ParamText();
        while (ptDev->dwParamTextSize <= str.size())
            CommonFunc_GrowConfigBuffer(&ptDev->pbyParamText, &ptDev->dwParamTextSize);
        std::memcpy(ptDev->pbyParamText, str.data(), str.size() + 1);
        ServerController_ChooseFormat(ptDev);
        ptDev->bConnected = 1;
    }
    ~BenchDevice()
    {
        ServerController_ReleaseDevice(&ptDevice);
        ServerController_ReleaseCore(&ptCore);
    }
};

}  // namespace

// Arg: the line's index (0 first, 599 last; 600 is a missing name).
static void BM_ParamCacheGet(benchmark::State &state)
{
    BenchDevice d;
    static const char *const apszFamily[] = {"system",  "network", "ddns",   "wireless",
                                             "videoin", "audioin", "motion", "capability"};
    char szName[64];
    int i = (int)state.range(0);
    std::snprintf(szName, sizeof(szName), "%s_p%03d_val", apszFamily[i % 8], i);
    char szValue[64];
    for (auto _ : state) {
        uint32_t dwSize = sizeof(szValue);
        benchmark::DoNotOptimize(ServerController_GetParameter(d.ptDevice, szName, szValue, &dwSize));
    }
    state.counters["text_bytes"] = (double)std::strlen((const char *)d.ptDev->pbyParamText);
}
BENCHMARK(BM_ParamCacheGet)->Arg(0)->Arg(300)->Arg(599)->Arg(600);

// Replaces a value of the same length, then of another length (the rest of
// the text moves); the change list is emptied as a commit would.
static void BM_ParamCacheSet(benchmark::State &state)
{
    BenchDevice d;
    const char *apszValue[] = {"00000000-xyz", "short"};
    int iTurn = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ServerController_SetParameter(d.ptDevice, "network_p297_val",
                                                               apszValue[state.range(0) ? (iTurn ^= 1) : 0], 1));
        d.ptDev->szChangeList[0] = '\0';
    }
}
BENCHMARK(BM_ParamCacheSet)->Arg(0)->Arg(1);

// A new name inserted before its family, then the text restored.
static void BM_ParamCacheInsert(benchmark::State &state)
{
    BenchDevice d;
    std::string strText = ParamText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ServerController_SetParameter(d.ptDevice, "wireless_new_val", "x", 0));
        state.PauseTiming();
        while (d.ptDev->dwParamTextSize <= strText.size())
            CommonFunc_GrowConfigBuffer(&d.ptDev->pbyParamText, &d.ptDev->dwParamTextSize);
        std::memcpy(d.ptDev->pbyParamText, strText.data(), strText.size() + 1);
        d.ptDev->szChangeList[0] = '\0';
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ParamCacheInsert);
