// The configuration round trip of an older device (fetch "config.ini" over
// FTP after the parameter page offers no copy, change two values by ID,
// upload it) for 16 simulated devices at once through one driver, against
// the same 16 devices one after another; and the firmware upgrade of the 16
// at once (a thread each) against the upgrade of one. Needs root (a lab);
// skips otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/servermanager/fwgen.h"
#include "DevSimLab.h"
#include "devicecgi/DeviceCGI.h"
#include "transfer/RequestPool.h"

namespace {

// Times configuration round trips and firmware upgrades of simulated older cameras, through one
// device driver per run. TheLab builds the simulated network on first use and hands the same one
// to both benchmarks. A run enters the lab's PC, creates the driver and its device contexts, and
// releases the driver before leaving the lab. Connecting fetches a device's configuration, Edit
// changes it and DeviceCGI_UpdateRemoteConfig sends it back; blocking calls report by their
// result, asynchronous ones through Waiter. Any failure ends in one flag that marks the run as
// failed.
const int kDevices = 16;

std::string IpOf(int i)
{
    return "203.0.113." + std::to_string(20 + i);
}

// An empty strWhyNot means the simulator is ready; otherwise it holds the reason, and pLab may be
// null.
struct OlderLab {
    std::unique_ptr<nxdevsim::DevSimLab> pLab;
    std::string strWhyNot;

    OlderLab()
    {
        strWhyNot = nxlab::Lab::WhyUnavailable();
        if (!strWhyNot.empty())
            return;
        char szDir[] = "/tmp/nxbench-older-XXXXXX";
        if (mkdtemp(szDir) == nullptr) {
            strWhyNot = "no temporary folder";
            return;
        }
        std::string strDir = szDir;
        // The doubled backslashes keep \r\n as escape sequences in the text, because it is placed
        // inside a quoted JSON string below; real line breaks would not be valid there. The
        // version named here is the one Edit checks for.
        std::string strConfig = "[SYSTEM]\\r\\n<host name>\\r\\nCam\\r\\n<software version>\\r\\nIP3120-VVTK-0100a"
                                "\\r\\n\\r\\n[NETWORK]\\r\\n<ftp port>\\r\\n21\\r\\n";
        // Adds 200 more keys with a value each, so every fetch and upload carries a file of some
        // size.
        for (int i = 0; i < 200; ++i)
            strConfig += "<key " + std::to_string(i) + ">\\r\\nvalue " + std::to_string(i) + "\\r\\n";
        std::vector<nxdevsim::Device> vDevices;
        for (int i = 0; i < kDevices; ++i)
            vDevices.push_back({IpOf(i), ""});
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http", "--ftp-root", strDir + "/ftp"};
        tOpt.strDevsim = NX_DEVSIM_PATH;
        pLab = std::make_unique<nxdevsim::DevSimLab>(
            strDir, vDevices, 0xB00,
            ",\"older\":true,\"older_source\":\"parafile_rw\",\"model\":\"IP3120\",\"config_ini\":\"" + strConfig +
                "\"",
            tOpt, "203.0.113.1/24");
        if (!pLab->Sim().Ready())
            strWhyNot = "device simulator did not start; see " + strDir;
    }
};

OlderLab &TheLab()
{
    static OlderLab s_tLab;
    return s_tLab;
}

// Counts finished and failed notifications, in atomics because the callback may run on another
// thread than Wait. The counts are never reset, so one Waiter can follow several stages only by
// waiting for a running total.
struct Waiter {
    std::atomic<int> iDone{0};
    std::atomic<int> iFailed{0};
    static void On(TDeviceCGIContext *, void *pv, uint32_t, uint32_t dwSub, void *)
    {
        Waiter *w = (Waiter *)pv;
        // The failure is counted before the completion: once Wait sees the n-th completion, it
        // also sees whether that one failed.
        w->iFailed += dwSub != 0;
        w->iDone++;
    }
    // Polls about once a millisecond, up to 30000 times, so it gives up after roughly 30 seconds
    // or more. False means too few notifications or any failure so far.
    bool Wait(int n)
    {
        for (int i = 0; i < 30000 && iDone.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return iDone.load() >= n && iFailed.load() == 0;
    }
};

// Stops at the first call that fails. ID 1 gets a value that changes with the round, such as
// "cam-3" in round 3, while ID 75 gets the same text each time. The caller still has to upload the
// result.
bool Edit(TDeviceCGIContext *c, int iRound)
{
    std::string strName = "cam-" + std::to_string(iRound);
    return DeviceCGI_CheckFirmwareVersion(c, "IP3120-VVTK-0100a") == S_OK &&
           DeviceCGI_SetParameterById(c, strName.c_str(), 1, -1) == S_OK &&
           DeviceCGI_SetParameterById(c, "pool.ntp.example", 75, -1) == S_OK;
}

void BM_Older_RoundTrip(benchmark::State &state)
{
    OlderLab &lab = TheLab();
    if (!lab.strWhyNot.empty()) {
        state.SkipWithError(("needs the lab: " + lab.strWhyNot).c_str());
        return;
    }
    const int iMode = (int)state.range(0);  // 0 one after another, 1 asynchronous, 2 a thread each
    lab.pLab->Lab().Enter(lab.pLab->Pc());
    TDeviceCGIDriver hDriver = nullptr;
    DeviceCGI_InitialDefault(&hDriver, DEVICECGI_VERSION);
    // The contexts are created once and connected again in each iteration, so creating them is not
    // timed but connecting is.
    TDeviceCGIContext *ac[kDevices] = {};
    for (int i = 0; i < kDevices; ++i)
        DeviceCGI_CreateDevice(hDriver, &ac[i]);
    int iRound = 0;
    for (auto _ : state) {
        ++iRound;
        bool bOk = true;
        if (iMode == 2) {
            std::atomic<int> iBad{0};
            std::vector<std::thread> v;
            // Each thread takes its device through connect, edit and upload with blocking calls,
            // and touches only its own context. i is captured by value because the loop moves on.
            for (int i = 0; i < kDevices; ++i)
                v.emplace_back([&, i]() {  // born in the lab's computer host
                    bool b = DeviceCGI_Connect(ac[i], IpOf(i).c_str(), "root", "", nullptr, 80, 21, 5000, nullptr,
                                               nullptr, 0, 0) == S_OK &&
                             Edit(ac[i], iRound) && DeviceCGI_UpdateRemoteConfig(ac[i], 0) == S_OK;
                    iBad += !b;
                });
            for (std::thread &t : v)
                t.join();
            bOk = iBad.load() == 0;
        } else if (iMode == 1) {
            Waiter wLoad, wPut;
            // The last argument, 1, makes the connect asynchronous: S_OK here only means that it
            // started, and the outcome arrives in wLoad.
            for (int i = 0; i < kDevices; ++i)
                bOk = bOk && DeviceCGI_Connect(ac[i], IpOf(i).c_str(), "root", "", nullptr, 80, 21, 5000, Waiter::On,
                                               &wLoad, 0, 1) == S_OK;
            // All 16 configurations must have arrived before the first edit.
            bOk = bOk && wLoad.Wait(kDevices);
            // Edits run here one by one, but the uploads only start here and then overlap. With
            // the 16 connects already counted, their completions bring wLoad to 32.
            for (int i = 0; i < kDevices && bOk; ++i)
                bOk = Edit(ac[i], iRound) && DeviceCGI_UpdateRemoteConfig(ac[i], 1) == S_OK;
            bOk = bOk && wPut.iDone.load() == 0;
            // The uploads notify through the connect's callback and user value.
            bOk = bOk && wLoad.Wait(2 * kDevices);
        } else {
            for (int i = 0; i < kDevices && bOk; ++i)
                bOk = DeviceCGI_Connect(ac[i], IpOf(i).c_str(), "root", "", nullptr, 80, 21, 5000, nullptr, nullptr, 0,
                                        0) == S_OK &&
                      Edit(ac[i], iRound) && DeviceCGI_UpdateRemoteConfig(ac[i], 0) == S_OK;
        }
        // Leaves the timed loop rather than the function, so the driver is still released and the
        // lab left.
        if (!bOk) {
            state.SkipWithError("a round trip failed");
            break;
        }
    }
    DeviceCGI_Release(&hDriver);
    lab.pLab->Lab().Leave();
}
// Real time is what shows the gain from overlapping, as most of the work is off the benchmark
// thread or waiting.
BENCHMARK(BM_Older_RoundTrip)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode")->Unit(benchmark::kMillisecond)->UseRealTime();

// Copy mode, no address to keep, no restart wait: the layout, log-in, upload
// and clean-up of a 1 MB package per device.
void BM_Older_Upgrade(benchmark::State &state)
{
    OlderLab &lab = TheLab();
    if (!lab.strWhyNot.empty()) {
        state.SkipWithError(("needs the lab: " + lab.strWhyNot).c_str());
        return;
    }
    const int iCount = (int)state.range(0);
    char szDir[] = "/tmp/nxbench-fw-XXXXXX";
    if (mkdtemp(szDir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string strFirmware = std::string(szDir) + "/firmware.bin";
    // The filler is 1 << 20 = 1048576 bytes, and the package is written before the timed loop.
    fwgen::WriteFile(
        strFirmware,
        fwgen::Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, "IP3120-VVTK-0200a").Raw(fwgen::Fill(1 << 20)).Build());
    TDeviceCGITimings tTimings = {0, 0, 1};
    DeviceCGI_SetTimings(&tTimings);
    lab.pLab->Lab().Enter(lab.pLab->Pc());
    TDeviceCGIDriver hDriver = nullptr;
    DeviceCGI_InitialDefault(&hDriver, DEVICECGI_VERSION);
    std::vector<TDeviceCGIContext *> vc(iCount, nullptr);
    bool bOk = true;
    // Devices are connected before timing starts, so the figure covers upgrades alone. The first
    // failure stops the set-up and leaves bOk false.
    for (int i = 0; i < iCount && bOk; ++i)
        bOk = DeviceCGI_CreateDevice(hDriver, &vc[i]) == S_OK &&
              DeviceCGI_Connect(vc[i], IpOf(i).c_str(), "root", "", nullptr, 80, 21, 5000, nullptr, nullptr, 0, 0) ==
                  S_OK &&
              DeviceCGI_SetOption(vc[i], DCGI_OPTION_SKIP_RESTART_WAIT, 1) == S_OK;
    // One request serves all threads; apart from the path its fields stay zero.
    TDeviceCGIUpgradeRequest r = {};
    std::snprintf(r.szFirmwarePath, sizeof(r.szFirmwarePath), "%s", strFirmware.c_str());
    for (auto _ : state) {
        // Ends the loop at once after a failed set-up, or on the pass after a failed upgrade.
        if (!bOk)
            break;
        std::atomic<int> iBad{0};
        std::vector<std::thread> v;
        // A single device gets a thread too, so both counts carry the same overhead per device.
        for (int i = 0; i < iCount; ++i)
            v.emplace_back([&, i]() { iBad += DeviceCGI_UpgradeFirmware(vc[i], &r) != S_OK; });
        for (std::thread &t : v)
            t.join();
        bOk = iBad.load() == 0;
    }
    if (!bOk)
        state.SkipWithError("an upgrade failed");
    DeviceCGI_Release(&hDriver);
    lab.pLab->Lab().Leave();
    // The file goes first because rmdir removes only an empty folder.
    unlink(strFirmware.c_str());
    rmdir(szDir);
}
// Runs with 1 and 16 devices; the closer the two times are, the better the uploads overlap.
BENCHMARK(BM_Older_Upgrade)->Arg(1)->Arg(kDevices)->ArgName("devices")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
