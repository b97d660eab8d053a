// The public device API: one set-up round (open, load, change two, commit and
// its reboot request) of 16 simulated cameras at once against 16 rounds of
// one camera, and the parameter get and set through the API against the same
// calls made on the driver directly. Needs root (a lab); skips otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommonFunc.h"
#include "DevSimLab.h"
#include "ServerManagerPriv.h"
#include "servercontroller/ServerManager.h"

namespace {

// Times whole set-up rounds and single parameter calls against simulated cameras in a network lab.
// TheLab builds the lab and its simulator on first use and both benchmarks share it, so a failed
// set-up is found once and both then skip with its reason. A run opens a Session, which enters the
// lab's PC and starts a controller, and works through that controller until the Session leaves the
// lab again. Call results travel back as SCODE values, and the first that is not S_OK ends the
// work on that camera.
const int kDevices = 16;

std::string Ip(int i)
{
    return "203.0.113." + std::to_string(20 + i);
}

// strWhyNot is empty only when the simulator is ready. Test it before using pLab, which stays null
// when the constructor returns early.
struct ApiLab {
    std::unique_ptr<nxdevsim::DevSimLab> pLab;
    std::string strWhyNot;
    ApiLab()
    {
        strWhyNot = nxlab::Lab::WhyUnavailable();
        if (!strWhyNot.empty())
            return;
        char szDir[] = "/tmp/nxbench-api-XXXXXX";
        if (mkdtemp(szDir) == nullptr) {
            strWhyNot = "no temporary folder";
            return;
        }
        std::vector<nxdevsim::Device> v;
        for (int i = 0; i < kDevices; ++i)
            v.push_back({Ip(i), ""});
        // The "params" object opens here and is closed by the brace added after the loop, so
        // further parameters belong in between.
        std::string strCommon =
            ",\"firmware\":\"CAM1000-VVTK-0100a\",\"params\":{\"capability_api_httpversion\":\"0301a\"";
        // Makes 30 groups of 20 items: i = 64 gives group3_item4_value and i = 149 gives
        // group7_item9_value, the two that Round changes; i = 310 gives group15_item10_value,
        // which BM_Api_ParameterCall uses.
        for (int i = 0; i < 600; ++i)
            strCommon += ",\"group" + std::to_string(i / 20) + "_item" + std::to_string(i % 20) + "_value\":\"value-" +
                         std::to_string(i) + "-abcdefgh\"";
        strCommon += "}";
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        pLab = std::make_unique<nxdevsim::DevSimLab>(szDir, v, 0x0B00, strCommon, tOpt, "203.0.113.1/24");
        if (!pLab->Sim().Ready())
            strWhyNot = std::string("device simulator did not start; see ") + szDir;
    }
};

ApiLab &TheLab()
{
    static ApiLab s_tLab;
    return s_tLab;
}

// The lab entered and a controller on its own agent, for one benchmark run.
struct Session {
    ApiLab &lab;
    TServerController *c = nullptr;
    Session(ApiLab &labIn, uint32_t dwSlots) : lab(labIn)
    {
        // Entered before the controller exists, so that threads started for it belong to the lab's
        // PC.
        lab.pLab->Lab().Enter(lab.pLab->Pc());
        const TServerControllerVersion tVer = {2, 0, 0, 2};
        SchedulerAgent_InitialWithController(&c, dwSlots, 0, &tVer);
    }
    ~Session()
    {
        // Released while still inside the lab, the reverse of the constructor's order.
        SchedulerAgent_ReleaseWithController(&c);
        lab.pLab->Lab().Leave();
    }
};

// Each step runs only while sc is S_OK, so the result is the first failure. The device handle
// belongs to this call alone; rounds running at once share just the controller.
SCODE Round(TServerController *c, const std::string &strIp, int iRound)
{
    TServerManagerDevice *d = nullptr;
    SCODE sc = ServerManager_CreateDevice(c, &d);
    TDeviceProperty p = {};
    std::strcpy(p.szHost, strIp.c_str());
    p.iTimeout = 5000;
    char szModel[64];
    std::string strValue = "value-" + std::to_string(iRound);
    if (sc == S_OK)
        sc = ServerManager_SetDeviceProperty(d, &p);
    if (sc == S_OK)
        sc = ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel));
    if (sc == S_OK)
        sc = ServerManager_LoadRemoteConfigBlock(d);
    if (sc == S_OK)
        sc = ServerManager_SetParameter(d, "group3_item4_value", strValue.c_str(), 1);
    if (sc == S_OK)
        sc = ServerManager_SetParameter(d, "group7_item9_value", strValue.c_str(), 1);
    if (sc == S_OK)
        sc = ServerManager_UpdateRemoteConfigBlock(d);
    if (d != nullptr)
        ServerManager_DeleteDevice(&d);
    return sc;
}

// Arg 0: sixteen rounds of one camera in a row; 1: sixteen cameras at once.
void BM_Api_OpenLoadCommit16(benchmark::State &state)
{
    ApiLab &lab = TheLab();
    if (!lab.strWhyNot.empty()) {
        state.SkipWithError(("needs the lab: " + lab.strWhyNot).c_str());
        return;
    }
    Session tSession(lab, kDevices);
    TServerController *c = tSession.c;
    const bool bAtOnce = state.range(0) != 0;
    int iRound = 0;
    for (auto _ : state) {
        // One slot per round: each thread writes its own element, so no lock is needed, and the
        // slots are read only after the joins.
        std::vector<SCODE> vSc(kDevices, S_OK);
        ++iRound;
        if (bAtOnce) {
            std::vector<std::thread> v;
            // i is captured by value because the loop changes it while earlier threads still run.
            for (int i = 0; i < kDevices; ++i)
                v.emplace_back([&, i] { vSc[i] = Round(c, Ip(i), iRound); });
            for (std::thread &t : v)
                t.join();
        } else {
            // Camera 0 takes all 16 rounds, so an iteration holds as many rounds in either mode
            // and the times compare directly.
            for (int i = 0; i < kDevices; ++i)
                vSc[i] = Round(c, Ip(0), iRound);
        }
        for (SCODE sc : vSc) {
            if (sc != S_OK) {
                state.SkipWithError(("round failed: " + std::to_string(sc)).c_str());
                break;
            }
        }
    }
}
// Wall-clock time is used because the benchmark thread's CPU time leaves out other threads and
// waiting for the network.
BENCHMARK(BM_Api_OpenLoadCommit16)->Arg(0)->Arg(1)->ArgName("at_once")->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: get, 1: set; range 1: 0 through the API, 1 on the driver directly.
void BM_Api_ParameterCall(benchmark::State &state)
{
    ApiLab &lab = TheLab();
    if (!lab.strWhyNot.empty()) {
        state.SkipWithError(("needs the lab: " + lab.strWhyNot).c_str());
        return;
    }
    Session tSession(lab, 1);
    TServerManagerDevice *d = nullptr;
    ServerManager_CreateDevice(tSession.c, &d);
    TDeviceProperty p = {};
    std::strcpy(p.szHost, Ip(1).c_str());
    p.iTimeout = 5000;
    ServerManager_SetDeviceProperty(d, &p);
    char szModel[64];
    SCODE sc = ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel));
    if (sc == S_OK)
        sc = ServerManager_LoadRemoteConfigBlock(d);
    const bool bSet = state.range(0) != 0;
    const bool bDirect = state.range(1) != 0;
    // The driver's own device sits behind the API handle in pvCtx, so both variants work on the
    // same loaded configuration.
    TServerControllerDevInfo *ptDev = (TServerControllerDevInfo *)d->pvCtx;
    char szValue[64];
    for (auto _ : state) {
        if (sc != S_OK)
            break;
        // Set on every pass, as the get receives its address and may change it.
        uint32_t dwLen = sizeof(szValue);
        if (bSet)
            sc = bDirect ? ServerController_SetParameter(ptDev, "group15_item10_value", "value-x-abcdefgh", 1)
                         : ServerManager_SetParameter(d, "group15_item10_value", "value-x-abcdefgh", 1);
        else
            sc = bDirect ? ServerController_GetParameter(ptDev, "group15_item10_value", szValue, &dwLen)
                         : ServerManager_GetParameter(d, "group15_item10_value", szValue, &dwLen);
        benchmark::DoNotOptimize(szValue);
    }
    // Reports a failed open or load as well as a failed call, since all of them leave their code
    // in sc.
    if (sc != S_OK)
        state.SkipWithError(("parameter call failed: " + std::to_string(sc)).c_str());
    // Must come before tSession's destructor releases the controller the device was created on.
    ServerManager_DeleteDevice(&d);
}
BENCHMARK(BM_Api_ParameterCall)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"set", "direct"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
