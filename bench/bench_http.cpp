// The request engine against libcurl's multi interface, both fetching one
// 1.5 KiB file from one lighttpd on loopback at the same concurrency and
// request count, in one run: throughput, whole-process CPU per request and
// true peak memory above each side's own baseline, and their ratios.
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
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#ifdef NX_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

#include "BenchLighttpd.h"
#include "servermanager/DeviceOps.h"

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

// Starts a peak-memory window: the high-water mark is set back to the
// current resident size (Linux: "5" to clear_refs). The baseline in KiB.
long PeakWindowStart()
{
    FILE *pf = std::fopen("/proc/self/clear_refs", "w");
    if (pf != nullptr) {
        std::fputs("5", pf);
        std::fclose(pf);
    }
    return StatusKb("VmRSS");
}

// CPU of the whole process (every thread), in seconds.
double ProcessCpuSec()
{
    struct rusage t;
    getrusage(RUSAGE_SELF, &t);
    return (double)t.ru_utime.tv_sec + (double)t.ru_stime.tv_sec +
           ((double)t.ru_utime.tv_usec + (double)t.ru_stime.tv_usec) / 1e6;
}

// One side's figures for one run.
struct Figures {
    double dSec = 0;
    double dCpuSec = 0;
    long lBaseKb = 0;
    long lPeakKb = 0;  // above the baseline
    int iOk = 0;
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
[[maybe_unused]] Figures RunSdk(const Server &srv, int iConcurrency, int iTotal)
{
    Figures f;
    f.lBaseKb = PeakWindowStart();
    SdkRun run;
    if (SchedulerAgent_Initial(&run.hAgent, 1) != S_OK)
        return f;
    std::vector<SdkReq> v((size_t)iConcurrency);
    for (SdkReq &r : v) {
        std::memset((void *)&r, 0, sizeof(r));
        r.ptRun = &run;
        SMO_HttpRequest_SetServer(&r.tReq, 0, nullptr, 0, "127.0.0.1", srv.dwPort);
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
    f.lPeakKb = std::max(0L, StatusKb("VmHWM") - f.lBaseKb);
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

Figures RunCurl(const Server &srv, int iConcurrency, int iTotal, bool bKeepAlive)
{
    Figures f;
    f.lBaseKb = PeakWindowStart();
    std::string strUrl = "http://127.0.0.1:" + std::to_string(srv.dwPort) + "/getparam.cgi";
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
    f.lPeakKb = std::max(0L, StatusKb("VmHWM") - f.lBaseKb);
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

[[maybe_unused]] double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Both sides, alternating, three rounds each, each run in a fresh child
// process; medians and their ratios
// (engine / libcurl: above 1 is better for throughput, below 1 for CPU and memory).
void EngineVsCurl(benchmark::State &state, int iConcurrency, int iTotal, bool bCurlKeepAlive)
{
    Server &srv = TheServer();
    if (!srv.strWhyNot.empty()) {
        state.SkipWithError(srv.strWhyNot.c_str());
        return;
    }
#ifndef NX_BENCH_HAVE_CURL
    (void)iConcurrency, (void)iTotal, (void)bCurlKeepAlive;
    state.SkipWithError("libcurl is not available");
#else
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        std::vector<double> vEngRate, vCurlRate, vEngCpu, vCurlCpu, vEngPeak, vCurlPeak, vEngBase, vCurlBase;
        bool bAllOk = true;
        double dWall = 0;
        for (int iRound = 0; iRound < 3; ++iRound) {
            Figures e = InChild([&] { return RunSdk(srv, iConcurrency, iTotal); });
            Figures c = InChild([&] { return RunCurl(srv, iConcurrency, iTotal, bCurlKeepAlive); });
            bAllOk = bAllOk && e.iOk == iTotal && c.iOk == iTotal;
            dWall += e.dSec;
            vEngRate.push_back(iTotal / e.dSec);
            vCurlRate.push_back(iTotal / c.dSec);
            vEngCpu.push_back(e.dCpuSec * 1e6 / iTotal);
            vCurlCpu.push_back(c.dCpuSec * 1e6 / iTotal);
            vEngPeak.push_back((double)e.lPeakKb);
            vCurlPeak.push_back((double)c.lPeakKb);
            vEngBase.push_back((double)e.lBaseKb);
            vCurlBase.push_back((double)c.lBaseKb);
        }
        state.SetIterationTime(dWall / 3);
        state.counters["engine_req_s"] = Median(vEngRate);
        state.counters["curl_req_s"] = Median(vCurlRate);
        state.counters["ratio_throughput"] = Median(vEngRate) / Median(vCurlRate);
        state.counters["engine_cpu_us_req"] = Median(vEngCpu);
        state.counters["curl_cpu_us_req"] = Median(vCurlCpu);
        state.counters["ratio_cpu"] = Median(vEngCpu) / Median(vCurlCpu);
        state.counters["engine_peak_kb"] = Median(vEngPeak);
        state.counters["curl_peak_kb"] = Median(vCurlPeak);
        state.counters["ratio_peak"] = Median(vCurlPeak) > 0 ? Median(vEngPeak) / Median(vCurlPeak) : 0;
        state.counters["engine_base_kb"] = Median(vEngBase);
        state.counters["curl_base_kb"] = Median(vCurlBase);
        if (!bAllOk)
            state.SkipWithError("not every request ended with status 200 and the whole file");
    }
    curl_global_cleanup();
#endif
}

// One connection per request on both sides.
void BM_EngineVsCurl_100Way(benchmark::State &state)
{
    EngineVsCurl(state, 100, 5000, false);
}
void BM_EngineVsCurl_1000Concurrent(benchmark::State &state)
{
    EngineVsCurl(state, 1000, 1000, false);
}
// libcurl reusing its connections (HTTP/1.1 keep-alive); the engine speaks
// HTTP/1.0 with one connection per request and has no such mode.
void BM_EngineVsCurlKeepAlive_100Way(benchmark::State &state)
{
    EngineVsCurl(state, 100, 5000, true);
}

BENCHMARK(BM_EngineVsCurl_100Way)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineVsCurl_1000Concurrent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineVsCurlKeepAlive_100Way)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
