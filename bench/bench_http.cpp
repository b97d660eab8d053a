// The request engine against libcurl's multi interface, both fetching one
// 1.5 KiB file from one lighttpd at the same concurrency and request count,
// in one run, on loopback and over a veth link between two lab namespaces:
// throughput, whole-process CPU per request and the whole process's true
// peak memory, each side in a fresh child process, and their ratios over
// several alternating rounds (median, lowest, highest).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#ifdef NX_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

#include "BenchFigures.h"
#include "BenchLighttpd.h"
#include "servermanager/DeviceOps.h"

using nxbench::ProcessCpuSec;
using nxbench::Spread;

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKb(const char *pszField)
{
    long lKb = 0;
    FILE *pf = std::fopen("/proc/self/status", "r");
    if (pf == nullptr)
        return 0;
    char szLine[256];
    size_t sizField = std::strlen(pszField);
    while (std::fgets(szLine, sizeof(szLine), pf) != nullptr)
        if (std::strncmp(szLine, pszField, sizField) == 0 && szLine[sizField] == ':')
            lKb = std::strtol(szLine + sizField + 1, nullptr, 10);
    std::fclose(pf);
    return lKb;
}

// One side's figures for one run.
struct Figures {
    double dSec = 0;
    double dCpuSec = 0;
    long lBaseKb = 0;
    long lPeakKb = 0;  // the whole process's high-water mark (VmHWM)
    int iOk = 0;
};

// Where both sides fetch from.
struct Target {
    std::string strHost;
    uint32_t dwPort = 0;
};

using Server = nxbench::Lighttpd;

void WriteParams(const std::string &strWww)
{
    std::string strBody;
    for (int i = 0; strBody.size() < 1500; ++i)
        strBody += "system_param" + std::to_string(i) + "='value of parameter " + std::to_string(i) + "'\r\n";
    strBody.resize(1536);
    std::ofstream(strWww + "/getparam.cgi") << strBody;
}

// One lighttpd for the whole run, ended (and its folder removed) at exit.
Server &TheServer()
{
    static Server s_srv = nxbench::StartLighttpd(
        "http", WriteParams, "server.max-fds = 8192\nserver.max-connections = 4000\nserver.listen-backlog = 4096\n");
    return s_srv;
}

// --- the engine side --------------------------------------------------------

struct SdkRun;

struct SdkReq {
    TStateToken tToken;  // first: the completion finds the request by its token
    SdkRun *ptRun;
    THttpReq tReq;
    THttpReqOut tOut;
    TOpenDevice tOpen;
    TSocketObject *hSock;
    uint8_t *pbyBuf;
    uint32_t dwSize;
};

struct SdkRun {
    TSchedulerAgent *hAgent = nullptr;
    std::mutex m;
    std::condition_variable cv;
    int iToStart = 0, iDone = 0, iOk = 0;
};

int SdkStart(SdkReq *pt);

int SdkDone(TSMONotifyInfo *ptInfo)
{
    SdkReq *pt = (SdkReq *)ptInfo->ptToken;
    SdkRun *ptRun = pt->ptRun;
    bool bNext = false;
    {
        std::lock_guard<std::mutex> lock(ptRun->m);
        ptRun->iDone += 1;
        // A success is the status judged 200 and the whole announced body read.
        ptRun->iOk += ptInfo->scResult == S_OK && ptInfo->dwData2 == 1536 ? 1 : 0;
        if (ptRun->iToStart > 0) {
            ptRun->iToStart -= 1;
            bNext = true;
        } else {
            ptRun->cv.notify_all();  // only the end matters to the waiter: no wake-up per request
        }
    }
    if (bNext)
        SdkStart(pt);
    return 0;
}

int SdkStart(SdkReq *pt)
{
    pt->tToken.dwIdleTimeout = 10000;
    pt->tToken.pvKey = &pt->tToken;
    StateToken_UpdateTime(&pt->tToken);
    SCODE sc = SMO_OpenDevice(pt->ptRun->hAgent, &pt->tToken, SdkDone, nullptr, &pt->tOpen, &pt->tOut);
    if (sc != S_OK) {
        std::lock_guard<std::mutex> lock(pt->ptRun->m);
        pt->ptRun->iDone += 1;
        pt->ptRun->cv.notify_all();
    }
    return 0;
}

// Without libcurl the comparison is skipped, and with it this side.
[[maybe_unused]] Figures RunSdk(const Target &tgt, int iConcurrency, int iTotal)
{
    Figures f;
    f.lBaseKb = StatusKb("VmRSS");
    SdkRun run;
    if (SchedulerAgent_Initial(&run.hAgent, 1) != S_OK)
        return f;
    std::vector<SdkReq> v((size_t)iConcurrency);
    for (SdkReq &r : v) {
        std::memset((void *)&r, 0, sizeof(r));
        r.ptRun = &run;
        SMO_HttpRequest_SetServer(&r.tReq, 0, nullptr, 0, tgt.strHost.c_str(), tgt.dwPort);
        std::snprintf(r.tReq.szPath, sizeof(r.tReq.szPath), "/getparam.cgi");
        void *pv = nullptr;
        r.dwSize = 4096;  // the body buffer a caller sizes for the file
        ServerManager_MallocZero(r.dwSize, &pv);
        r.pbyBuf = (uint8_t *)pv;
        r.tOut.phSockTarget = &r.hSock;
        r.tOut.ppbyBuffer = &r.pbyBuf;
        r.tOut.pdwBufferSize = &r.dwSize;
        r.tOpen.ptHttpReq = &r.tReq;
    }
    run.iToStart = iTotal - iConcurrency;
    double dCpu0 = ProcessCpuSec();
    auto t0 = Clock::now();
    for (SdkReq &r : v)
        SdkStart(&r);
    {
        std::unique_lock<std::mutex> lock(run.m);
        run.cv.wait_for(lock, std::chrono::seconds(120), [&] { return run.iDone >= iTotal; });
    }
    f.dSec = std::chrono::duration<double>(Clock::now() - t0).count();
    f.dCpuSec = ProcessCpuSec() - dCpu0;
    f.lPeakKb = StatusKb("VmHWM");
    f.iOk = run.iOk;
    SchedulerAgent_Release(&run.hAgent);
    for (SdkReq &r : v) {
        void *pv = r.pbyBuf;
        ServerManager_FreeAndNull(&pv);
    }
    return f;
}

// --- the libcurl side ---------------------------------------------------------

#ifdef NX_BENCH_HAVE_CURL
size_t CurlDiscard(char *, size_t sizSize, size_t sizCount, void *)
{
    return sizSize * sizCount;
}

Figures RunCurl(const Target &tgt, int iConcurrency, int iTotal, bool bKeepAlive)
{
    Figures f;
    f.lBaseKb = StatusKb("VmRSS");
    std::string strUrl = "http://" + tgt.strHost + ":" + std::to_string(tgt.dwPort) + "/getparam.cgi";
    CURLM *pm = curl_multi_init();
    std::vector<CURL *> v;
    for (int i = 0; i < iConcurrency; ++i) {
        CURL *pe = curl_easy_init();
        curl_easy_setopt(pe, CURLOPT_URL, strUrl.c_str());
        if (!bKeepAlive) {
            // One connection per request, as the engine's HTTP/1.0.
            curl_easy_setopt(pe, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
            curl_easy_setopt(pe, CURLOPT_FORBID_REUSE, 1L);
        }
        curl_easy_setopt(pe, CURLOPT_WRITEFUNCTION, CurlDiscard);
        v.push_back(pe);
    }
    int iStarted = 0, iDone = 0;
    double dCpu0 = ProcessCpuSec();
    auto t0 = Clock::now();
    for (int i = 0; i < iConcurrency; ++i, ++iStarted)
        curl_multi_add_handle(pm, v[(size_t)i]);
    while (iDone < iTotal) {
        int iRunning = 0;
        curl_multi_perform(pm, &iRunning);
        CURLMsg *pMsg;
        int iLeft;
        while ((pMsg = curl_multi_info_read(pm, &iLeft)) != nullptr) {
            if (pMsg->msg != CURLMSG_DONE)
                continue;
            CURL *pe = pMsg->easy_handle;
            long lCode = 0;
            curl_off_t lBytes = 0;
            curl_easy_getinfo(pe, CURLINFO_RESPONSE_CODE, &lCode);
            curl_easy_getinfo(pe, CURLINFO_SIZE_DOWNLOAD_T, &lBytes);
            f.iOk += pMsg->data.result == CURLE_OK && lCode == 200 && lBytes == 1536 ? 1 : 0;
            ++iDone;
            curl_multi_remove_handle(pm, pe);
            if (iStarted < iTotal) {
                ++iStarted;
                curl_multi_add_handle(pm, pe);
            }
        }
        if (iDone < iTotal)
            curl_multi_poll(pm, nullptr, 0, 100, nullptr);
    }
    f.dSec = std::chrono::duration<double>(Clock::now() - t0).count();
    f.dCpuSec = ProcessCpuSec() - dCpu0;
    f.lPeakKb = StatusKb("VmHWM");
    for (CURL *pe : v)
        curl_easy_cleanup(pe);
    curl_multi_cleanup(pm);
    return f;
}
#endif

// Runs one side in a child process of its own, so that neither side's heap
// (kept by the allocator after a run) raises the other's baseline or peak.
template <typename F> Figures InChild(F fn)
{
    Figures f;
    int aiPipe[2];
    if (pipe(aiPipe) != 0)
        return f;
    pid_t pid = fork();
    if (pid == 0) {
        close(aiPipe[0]);
        Figures fChild = fn();
        ssize_t n = write(aiPipe[1], &fChild, sizeof(fChild));
        _exit(n == (ssize_t)sizeof(fChild) ? 0 : 1);
    }
    close(aiPipe[1]);
    if (pid > 0) {
        ssize_t n = read(aiPipe[0], &f, sizeof(f));
        if (n != (ssize_t)sizeof(f))
            f = Figures();
        waitpid(pid, nullptr, 0);
    }
    close(aiPipe[0]);
    return f;
}

// The veth setting: the loopback server's documents and limits, from a lab host.
nxbench::LabLighttpd &TheVethLab()
{
    static std::unique_ptr<nxbench::LabLighttpd> s_p = nxbench::StartLabLighttpd(
        TheServer(), "server.max-fds = 8192\nserver.max-connections = 4000\nserver.listen-backlog = 4096\n");
    return *s_p;
}

// Both sides, alternating, kRounds rounds each, each run in a fresh child
// process (a child of a thread in the lab's "pc" host lives there too);
// median, lowest and highest of each figure and of the per-round ratios
// (engine / libcurl: above 1 is better for throughput, below 1 for CPU and memory).
void EngineVsCurl(benchmark::State &state, int iConcurrency, int iTotal, bool bCurlKeepAlive, bool bVeth)
{
    const int kRounds = 5;
    Target tgt;
    nxbench::LabLighttpd *ptLab = nullptr;
    if (bVeth) {
        ptLab = &TheVethLab();
        if (!ptLab->strWhyNot.empty()) {
            state.SkipWithError(ptLab->strWhyNot.c_str());
            return;
        }
        tgt = {ptLab->strHost, ptLab->dwPort};
    } else {
        Server &srv = TheServer();
        if (!srv.strWhyNot.empty()) {
            state.SkipWithError(srv.strWhyNot.c_str());
            return;
        }
        tgt = {"127.0.0.1", srv.dwPort};
    }
#ifndef NX_BENCH_HAVE_CURL
    (void)iConcurrency, (void)iTotal, (void)bCurlKeepAlive, (void)kRounds;
    state.SkipWithError("libcurl is not available");
#else
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (ptLab != nullptr)
        ptLab->pLab->Enter(*ptLab->pPc);
    for (auto _ : state) {
        std::vector<double> vEngRate, vCurlRate, vEngCpu, vCurlCpu, vEngPeak, vCurlPeak;
        std::vector<double> vRatioRate, vRatioCpu, vRatioPeak;
        bool bAllOk = true;
        double dWall = 0;
        for (int iRound = 0; iRound < kRounds; ++iRound) {
            // Who goes first alternates too, so that neither side always meets a fresh server.
            Figures e, c;
            if (iRound % 2 == 0) {
                e = InChild([&] { return RunSdk(tgt, iConcurrency, iTotal); });
                c = InChild([&] { return RunCurl(tgt, iConcurrency, iTotal, bCurlKeepAlive); });
            } else {
                c = InChild([&] { return RunCurl(tgt, iConcurrency, iTotal, bCurlKeepAlive); });
                e = InChild([&] { return RunSdk(tgt, iConcurrency, iTotal); });
            }
            bAllOk = bAllOk && e.iOk == iTotal && c.iOk == iTotal && e.dSec > 0 && c.dSec > 0;
            if (!bAllOk)
                break;
            dWall += e.dSec;
            vEngRate.push_back(iTotal / e.dSec);
            vCurlRate.push_back(iTotal / c.dSec);
            vEngCpu.push_back(e.dCpuSec * 1e6 / iTotal);
            vCurlCpu.push_back(c.dCpuSec * 1e6 / iTotal);
            vEngPeak.push_back((double)e.lPeakKb);
            vCurlPeak.push_back((double)c.lPeakKb);
            vRatioRate.push_back(vEngRate.back() / vCurlRate.back());
            vRatioCpu.push_back(vEngCpu.back() / vCurlCpu.back());
            vRatioPeak.push_back(c.lPeakKb > 0 ? (double)e.lPeakKb / (double)c.lPeakKb : 0);
        }
        state.SetIterationTime(dWall / kRounds);
        Spread(state, "engine_req_s", vEngRate);
        Spread(state, "curl_req_s", vCurlRate);
        Spread(state, "ratio_throughput", vRatioRate);
        Spread(state, "engine_cpu_us_req", vEngCpu);
        Spread(state, "curl_cpu_us_req", vCurlCpu);
        Spread(state, "ratio_cpu", vRatioCpu);
        Spread(state, "engine_peak_kb", vEngPeak);
        Spread(state, "curl_peak_kb", vCurlPeak);
        Spread(state, "ratio_peak", vRatioPeak);
        if (!bAllOk)
            state.SkipWithError("not every request ended with status 200 and the whole file");
    }
    if (ptLab != nullptr)
        ptLab->pLab->Leave();
    curl_global_cleanup();
#endif
}

// One connection per request on both sides; loopback, then the veth link.
void BM_EngineVsCurl_100Way(benchmark::State &state)
{
    EngineVsCurl(state, 100, 5000, false, state.range(0) != 0);
}
// Sustained: 1000 requests in flight, each one that ends replaced by a new
// one, until 20000 have ended.
void BM_EngineVsCurl_1000Sustained(benchmark::State &state)
{
    EngineVsCurl(state, 1000, 20000, false, state.range(0) != 0);
}
// One batch of 1000 at once.
void BM_EngineVsCurl_1000Concurrent(benchmark::State &state)
{
    EngineVsCurl(state, 1000, 1000, false, state.range(0) != 0);
}
// libcurl reusing its connections (HTTP/1.1 keep-alive); the engine speaks
// HTTP/1.0 with one connection per request and has no such mode.
void BM_EngineVsCurlKeepAlive_100Way(benchmark::State &state)
{
    EngineVsCurl(state, 100, 5000, true, state.range(0) != 0);
}

// Argument: 0 loopback, 1 the veth link between two lab namespaces.
BENCHMARK(BM_EngineVsCurl_100Way)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineVsCurl_1000Sustained)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineVsCurl_1000Concurrent)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineVsCurlKeepAlive_100Way)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
