// One scheduler agent driving many HTTP requests to lighttpd on loopback,
// against libcurl's multi interface on the same server at the same
// concurrency: requests per second, mean latency and peak extra memory.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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

long RssKb()
{
    long lPages = 0, lRss = 0;
    FILE *pf = std::fopen("/proc/self/statm", "r");
    if (pf != nullptr) {
        if (std::fscanf(pf, "%ld %ld", &lPages, &lRss) != 2)
            lRss = 0;
        std::fclose(pf);
    }
    return lRss * (sysconf(_SC_PAGESIZE) / 1024);
}

using Server = nxbench::Lighttpd;

void WriteParams(const std::string &strWww)
{
    std::string strBody;
    for (int i = 0; i < 40; ++i)
        strBody += "system_param" + std::to_string(i) + "='value of parameter " + std::to_string(i) + "'\r\n";
    std::ofstream(strWww + "/getparam.cgi") << strBody;
}

// One lighttpd for the whole run, ended at exit.
Server &TheServer()
{
    static Server s_srv = nxbench::StartLighttpd(
        "http", WriteParams, "server.max-fds = 8192\nserver.max-connections = 4000\nserver.listen-backlog = 4096\n");
    return s_srv;
}

// --- the SDK side ----------------------------------------------------------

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
    Clock::time_point tStart;
};

struct SdkRun {
    TSchedulerAgent *hAgent = nullptr;
    std::mutex m;
    std::condition_variable cv;
    int iToStart = 0, iDone = 0, iOk = 0, iTotal = 0;
    double dLatencySumMs = 0;
    long lPeakKb = 0;
};

int SdkStart(SdkReq *pt);

int SdkDone(TSMONotifyInfo *ptInfo)
{
    SdkReq *pt = (SdkReq *)ptInfo->ptToken;
    SdkRun *ptRun = pt->ptRun;
    double dMs = std::chrono::duration<double, std::milli>(Clock::now() - pt->tStart).count();
    bool bNext = false;
    {
        std::lock_guard<std::mutex> lock(ptRun->m);
        ptRun->iDone += 1;
        ptRun->iOk += ptInfo->scResult == S_OK ? 1 : 0;
        ptRun->dLatencySumMs += dMs;
        if (ptRun->iDone % 100 == 0)
            ptRun->lPeakKb = std::max(ptRun->lPeakKb, RssKb());
        if (ptRun->iToStart > 0) {
            ptRun->iToStart -= 1;
            bNext = true;
        }
        ptRun->cv.notify_all();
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
    pt->dwSize = DEVOPS_GROW_STEP;
    pt->tStart = Clock::now();
    SCODE sc = SMO_OpenDevice(pt->ptRun->hAgent, &pt->tToken, SdkDone, nullptr, &pt->tOpen, &pt->tOut);
    if (sc != S_OK) {
        std::lock_guard<std::mutex> lock(pt->ptRun->m);
        pt->ptRun->iDone += 1;
        pt->ptRun->cv.notify_all();
    }
    return 0;
}

void RunSdk(benchmark::State &state, int iConcurrency, int iTotal)
{
    Server &srv = TheServer();
    if (!srv.strWhyNot.empty()) {
        state.SkipWithError(srv.strWhyNot.c_str());
        return;
    }
    for (auto _ : state) {
        SdkRun run;
        if (SchedulerAgent_Initial(&run.hAgent, 1) != S_OK) {
            state.SkipWithError("no agent");
            return;
        }
        long lBaseKb = RssKb();
        std::vector<SdkReq> v((size_t)iConcurrency);
        for (SdkReq &r : v) {
            std::memset((void *)&r, 0, sizeof(r));
            r.ptRun = &run;
            SMO_HttpRequest_SetServer(&r.tReq, 0, nullptr, 0, "127.0.0.1", srv.dwPort);
            std::snprintf(r.tReq.szPath, sizeof(r.tReq.szPath), "/getparam.cgi");
            void *pv = nullptr;
            ServerManager_MallocZero(DEVOPS_GROW_STEP, &pv);
            r.pbyBuf = (uint8_t *)pv;
            r.tOut.phSockTarget = &r.hSock;
            r.tOut.ppbyBuffer = &r.pbyBuf;
            r.tOut.pdwBufferSize = &r.dwSize;
            r.tOpen.ptHttpReq = &r.tReq;
        }
        run.iTotal = iTotal;
        run.iToStart = iTotal - iConcurrency;
        auto t0 = Clock::now();
        for (SdkReq &r : v)
            SdkStart(&r);
        {
            std::unique_lock<std::mutex> lock(run.m);
            run.cv.wait_for(lock, std::chrono::seconds(120), [&] { return run.iDone >= iTotal; });
        }
        double dSec = std::chrono::duration<double>(Clock::now() - t0).count();
        SchedulerAgent_Release(&run.hAgent);
        for (SdkReq &r : v) {
            void *pv = r.pbyBuf;
            ServerManager_FreeAndNull(&pv);
        }
        state.SetIterationTime(dSec);
        state.counters["ok"] = run.iOk;
        state.counters["requests"] = iTotal;
        state.counters["req_per_s"] = iTotal / dSec;
        state.counters["mean_latency_ms"] = run.dLatencySumMs / run.iDone;
        state.counters["peak_extra_kb"] = (double)std::max(0L, run.lPeakKb - lBaseKb);
        if (run.iOk != iTotal)
            state.SkipWithError("not every request completed with success");
    }
}

// 1000 requests in flight at once on one agent.
void BM_SdkHttp_1000Concurrent(benchmark::State &state) { RunSdk(state, 1000, 1000); }
// 100-way concurrency, 5000 requests: compare with BM_CurlMulti_100Way.
void BM_SdkHttp_100Way(benchmark::State &state) { RunSdk(state, 100, 5000); }

BENCHMARK(BM_SdkHttp_1000Concurrent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdkHttp_100Way)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef NX_BENCH_HAVE_CURL
size_t CurlDiscard(char *, size_t sizSize, size_t sizCount, void *) { return sizSize * sizCount; }

void BM_CurlMulti_100Way(benchmark::State &state)
{
    Server &srv = TheServer();
    if (!srv.strWhyNot.empty()) {
        state.SkipWithError(srv.strWhyNot.c_str());
        return;
    }
    const int iConcurrency = 100, iTotal = 5000;
    std::string strUrl = "http://127.0.0.1:" + std::to_string(srv.dwPort) + "/getparam.cgi";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        long lBaseKb = RssKb(), lPeakKb = lBaseKb;
        CURLM *pm = curl_multi_init();
        std::vector<CURL *> v;
        std::vector<Clock::time_point> vStart((size_t)iConcurrency);
        for (int i = 0; i < iConcurrency; ++i) {
            CURL *pe = curl_easy_init();
            curl_easy_setopt(pe, CURLOPT_URL, strUrl.c_str());
            curl_easy_setopt(pe, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
            curl_easy_setopt(pe, CURLOPT_FORBID_REUSE, 1L);  // one connection per request, as the SDK
            curl_easy_setopt(pe, CURLOPT_WRITEFUNCTION, CurlDiscard);
            curl_easy_setopt(pe, CURLOPT_PRIVATE, (void *)(intptr_t)i);
            v.push_back(pe);
        }
        int iStarted = 0, iDone = 0, iOk = 0;
        double dLatencySumMs = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < iConcurrency; ++i, ++iStarted) {
            vStart[(size_t)i] = Clock::now();
            curl_multi_add_handle(pm, v[(size_t)i]);
        }
        while (iDone < iTotal) {
            int iRunning = 0;
            curl_multi_perform(pm, &iRunning);
            CURLMsg *pMsg;
            int iLeft;
            while ((pMsg = curl_multi_info_read(pm, &iLeft)) != nullptr) {
                if (pMsg->msg != CURLMSG_DONE)
                    continue;
                CURL *pe = pMsg->easy_handle;
                void *pvPriv = nullptr;
                curl_easy_getinfo(pe, CURLINFO_PRIVATE, &pvPriv);
                size_t i = (size_t)(intptr_t)pvPriv;
                long lCode = 0;
                curl_easy_getinfo(pe, CURLINFO_RESPONSE_CODE, &lCode);
                iOk += pMsg->data.result == CURLE_OK && lCode == 200 ? 1 : 0;
                dLatencySumMs += std::chrono::duration<double, std::milli>(Clock::now() - vStart[i]).count();
                ++iDone;
                if (iDone % 100 == 0)
                    lPeakKb = std::max(lPeakKb, RssKb());
                curl_multi_remove_handle(pm, pe);
                if (iStarted < iTotal) {
                    ++iStarted;
                    vStart[i] = Clock::now();
                    curl_multi_add_handle(pm, pe);
                }
            }
            if (iDone < iTotal)
                curl_multi_poll(pm, nullptr, 0, 100, nullptr);
        }
        double dSec = std::chrono::duration<double>(Clock::now() - t0).count();
        for (CURL *pe : v)
            curl_easy_cleanup(pe);
        curl_multi_cleanup(pm);
        state.SetIterationTime(dSec);
        state.counters["ok"] = iOk;
        state.counters["requests"] = iTotal;
        state.counters["req_per_s"] = iTotal / dSec;
        state.counters["mean_latency_ms"] = dLatencySumMs / iDone;
        state.counters["peak_extra_kb"] = (double)std::max(0L, lPeakKb - lBaseKb);
    }
    curl_global_cleanup();
}
BENCHMARK(BM_CurlMulti_100Way)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
