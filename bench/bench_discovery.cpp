// How long one search takes until the last of N simulated devices has been
// reported, with the engine's real pacing. Needs root (a lab); skips otherwise.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchTempDir.h"
#include "DevSimLab.h"
#include "Lab.h"
#include "servermanager/DRMControl.h"

namespace {

struct Found {
    std::mutex m;
    std::set<std::string> sMacs;
};

int OnDevice(void *pvContext, uint32_t dwEvent, void *pvData)
{
    if (dwEvent == DRMCONTROL_EVENT_DEVICE) {
        Found *pt = static_cast<Found *>(pvContext);
        const TDRMDeviceInfo *ptInfo = static_cast<const TDRMDeviceInfo *>(pvData);
        std::lock_guard<std::mutex> g(pt->m);
        pt->sMacs.insert(std::string((const char *)ptInfo->abyMAC, 6));
    }
    return 0;
}

void BM_Discovery_LastDeviceReported(benchmark::State &state)
{
    std::string strWhy = nxlab::Lab::WhyUnavailable();
    if (!strWhy.empty()) {
        state.SkipWithError(("needs the lab: " + strWhy).c_str());
        return;
    }
    const unsigned uDevices = (unsigned)state.range(0);
    std::string strDir = nxbench::MakeTempDir("nxbench-drm");
    if (strDir.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    {
        nxdevsim::DevSimLab site("198.51.100.1/24", "198.51.100.2/24");
        nxlab::Lab &lab = site.Lab();
        nxlab::Host &pc = site.Pc();
        nxlab::Host &cams = site.Devices();
        std::vector<std::string> vCidrs;
        std::vector<nxdevsim::Profile> vDevices;
        for (unsigned i = 0; i < uDevices; ++i) {
            std::string strIp = "198.51.100." + std::to_string(2 + i);
            if (i > 0)
                vCidrs.push_back(strIp + "/24");
            vDevices.emplace_back(nxdevsim::MacOf(i), strIp);
        }
        if (!vCidrs.empty())
            lab.AddAddresses(cams, "eth0", vCidrs);
        nxdevsim::DevSim sim(lab, cams, nxdevsim::DevSimPath(), strDir, vDevices);

        lab.Enter(pc);
        uint16_t wPort = 5000;
        for (auto _ : state) {
            TDRMControlOption tOpt{};
            tOpt.wLocalPort = wPort++;
            tOpt.dwOption = 1;
            TDRMControl h = nullptr;
            Found found;
            if (DRMControl_Create(&h, &tOpt) != 0) {
                state.SkipWithError("DRMControl_Create failed");
                break;
            }
            DRMControl_SetCallback(h, &found, OnDevice);
            DRMControl_Start(h);
            auto t0 = std::chrono::steady_clock::now();
            auto tLast = t0;
            DRMControl_SearchAll(h);
            for (;;) {
                {
                    std::lock_guard<std::mutex> g(found.m);
                    if (found.sMacs.size() >= uDevices)
                        break;
                }
                tLast = std::chrono::steady_clock::now();
                if (tLast - t0 > std::chrono::seconds(10))
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            tLast = std::chrono::steady_clock::now();
            size_t sizFound;
            {
                std::lock_guard<std::mutex> g(found.m);
                sizFound = found.sMacs.size();
            }
            DRMControl_Stop(h);
            DRMControl_Release(&h);
            state.SetIterationTime(std::chrono::duration<double>(tLast - t0).count());
            state.counters["found"] = (double)sizFound;
        }
        lab.Leave();
    }
}

}  // namespace

BENCHMARK(BM_Discovery_LastDeviceReported)
    ->Arg(1)
    ->Arg(50)
    ->Arg(250)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
