// Time from a gateway search to the WAN connection service's control URL, then one
// AddPortMapping round trip, against Debian's miniupnpd in a lab: the control point in this
// process, and Debian's upnpc doing the same as a command in the same client host (its wall
// time, process start included; with -u it skips the search). miniupnpd refuses the mapping
// (fault 501: its outside address is a reserved lab one), which still is one whole round trip.
// Needs root (a lab); skips otherwise.
#ifdef NX_BENCH_UPNP
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "UpnpLab.h"
#include "UPNPControlPointPriv.h"

namespace {

using Clock = std::chrono::steady_clock;

nxupnp::UpnpLab *SharedLab()
{
    static std::unique_ptr<nxupnp::UpnpLab> s_pLab;
    if (!s_pLab && nxlab::Lab::WhyUnavailable().empty()) {
        s_pLab.reset(new nxupnp::UpnpLab());
        s_pLab->StartMiniupnpd();
    }
    return s_pLab.get();
}

void ControlPoint(benchmark::State &state, bool bAdd)
{
    nxupnp::UpnpLab *pLab = SharedLab();
    if (pLab == nullptr) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    pLab->EnterClient();
    TUPNPControlPointInitOption t = nxupnp::UpnpLab::Option();
    int iFailed = 0;
    for (auto _ : state) {
        auto tStart = Clock::now();
        HUPNPControlPoint h = nullptr;
        UPNPControlPoint_Initial(&h, &t);
        iFailed += UPNPControlPoint_SearchIGD(h, 5) != S_OK || strcmp(h->tService.szControlPath, "/ctl/IPConn") != 0;
        if (bAdd)
            iFailed += UPNPControlPoint_AddPortMapping(h, 8080, "TCP", 1200) != UPNPCP_E_ACTION_FAILED;
        UPNPControlPoint_Release(&h);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - tStart).count());
    }
    pLab->LeaveClient();
    state.counters["failed"] = iFailed;
}

void Command(benchmark::State &state, const std::vector<std::string> &vArgs, const char *pszExpect)
{
    nxupnp::UpnpLab *pLab = SharedLab();
    if (pLab == nullptr) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    int iFailed = 0;
    for (auto _ : state) {
        auto tStart = Clock::now();
        std::string strOut = pLab->UpnpcRaw(vArgs);
        iFailed += strOut.find(pszExpect) == std::string::npos;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - tStart).count());
    }
    state.counters["failed"] = iFailed;
}

void BM_UpnpSearch_ControlPoint(benchmark::State &state)
{
    ControlPoint(state, false);
}

void BM_UpnpSearchAndAdd_ControlPoint(benchmark::State &state)
{
    ControlPoint(state, true);
}

// upnpc stops after the search here: it finds the control URL but takes a gateway without an
// outside address for "not connected" and adds nothing.
void BM_UpnpSearch_Upnpc(benchmark::State &state)
{
    Command(state, {"/usr/bin/upnpc", "-a", nxupnp::UpnpLab::kClient, "8080", "8080", "TCP"},
            "IGD : http://192.0.2.1:5000/ctl/IPConn");
}

void BM_UpnpKnownUrlAdd_Upnpc(benchmark::State &state)
{
    Command(state,
            {"/usr/bin/upnpc", "-u", nxupnp::UpnpLab::kDescUrl, "-a", nxupnp::UpnpLab::kClient, "8080", "8080", "TCP"},
            "failed with code 501");
}

// What starting a command in the lab host costs by itself.
void BM_UpnpCommandStart_True(benchmark::State &state)
{
    Command(state, {"/bin/true"}, "");
}

BENCHMARK(BM_UpnpSearch_ControlPoint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UpnpSearchAndAdd_ControlPoint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UpnpSearch_Upnpc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UpnpKnownUrlAdd_Upnpc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UpnpCommandStart_True)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
#endif
