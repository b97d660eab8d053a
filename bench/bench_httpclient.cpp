// HTTPClient_Get against libcurl's easy interface, the same work on each side from one lighttpd,
// on loopback and over a veth link between two lab namespaces: sequential GETs of a 1 KiB file on
// a new connection each (our client closes after every request, so curl is told not to reuse
// one), and GETs of a 10 MiB file; five alternating rounds, median and range of each figure.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#ifdef NX_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

#include "BenchFigures.h"
#include "BenchLighttpd.h"
#include "transfer/HTTPClient.h"

using nxbench::ProcessCpuSec;
using nxbench::Spread;

namespace {

const size_t kSmall = 1024, kLarge = 10u << 20;

void WriteFiles(const std::string &strWww)
{
    std::ofstream(strWww + "/small") << std::string(kSmall, 's');
    std::ofstream(strWww + "/large") << std::string(kLarge, 'l');
}

nxbench::Lighttpd &TheWeb()
{
    static nxbench::Lighttpd s_web = nxbench::StartLighttpd("httpclient", WriteFiles);
    return s_web;
}

std::vector<uint8_t> &Buffer()
{
    static std::vector<uint8_t> s_v(kLarge + 16);
    return s_v;
}

nxbench::LabLighttpd &TheVethWeb()
{
    static std::unique_ptr<nxbench::LabLighttpd> s_p = nxbench::StartLabLighttpd(TheWeb());
    return *s_p;
}

// One side's round: wall and process CPU seconds for n GETs; 0 wall when one failed.
struct Round {
    double dSec = 0, dCpuSec = 0;
};

// sizBuffer: the receive buffer handed over (0: one that fits the body).
Round OurGets(const std::string &strHost, uint32_t dwPort, const char *pszPath, size_t sizWant, int n,
              size_t sizBuffer = 0)
{
    Round r;
    THTTPClient h = nullptr;
    HTTPClient_Initial(&h, HTTPCLIENT_VERSION);
    THTTPClientInfo t;
    double dCpu0 = ProcessCpuSec();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        std::memset(&t, 0, sizeof(t));
        t.tServer.dwAddr = inet_addr(strHost.c_str());
        t.tServer.dwPort = dwPort;
        std::snprintf(t.szURL, sizeof(t.szURL), "%s", pszPath);
        t.dwTotalTimeout = 10000000;
        t.pbyRecvBuf = Buffer().data();
        t.dwRecvBufSize = (uint32_t)(sizBuffer != 0 ? sizBuffer : sizWant + 16);
        if (HTTPClient_Get(h, &t) != HTTPCLIENT_S_LENGTH_DONE || t.dwRecvBufSize != sizWant) {
            HTTPClient_Release(&h);
            return Round();
        }
    }
    r.dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.dCpuSec = ProcessCpuSec() - dCpu0;
    HTTPClient_Release(&h);
    return r;
}

#ifdef NX_BENCH_HAVE_CURL
size_t Sink(char *pc, size_t sizOne, size_t n, void *pv)
{
    size_t *psiz = (size_t *)pv;
    size_t sizLen = sizOne * n;
    if (*psiz + sizLen <= Buffer().size())
        std::memcpy(Buffer().data() + *psiz, pc, sizLen);
    *psiz += sizLen;
    return sizLen;
}

Round CurlGets(const std::string &strHost, uint32_t dwPort, const char *pszPath, size_t sizWant, int n)
{
    Round r;
    std::string strUrl = "http://" + strHost + ":" + std::to_string(dwPort) + pszPath;
    CURL *pCurl = curl_easy_init();
    size_t sizGot = 0;
    curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, Sink);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &sizGot);
    curl_easy_setopt(pCurl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(pCurl, CURLOPT_PROXY, "");
    double dCpu0 = ProcessCpuSec();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        sizGot = 0;
        if (curl_easy_perform(pCurl) != CURLE_OK || sizGot != sizWant) {
            curl_easy_cleanup(pCurl);
            return Round();
        }
    }
    r.dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.dCpuSec = ProcessCpuSec() - dCpu0;
    curl_easy_cleanup(pCurl);
    return r;
}
#endif

// Five rounds, who goes first alternating; per GET: wall and process CPU in
// microseconds, and the ratios ours / libcurl (below 1: ours takes less).
void Pair(benchmark::State &state, const char *pszPath, size_t sizWant, int n)
{
    std::string strHost = "127.0.0.1";
    uint32_t dwPort = TheWeb().dwPort;
    nxbench::LabLighttpd *ptLab = nullptr;
    const std::string &strWhyNot = state.range(0) != 0 ? TheVethWeb().strWhyNot : TheWeb().strWhyNot;
    if (!strWhyNot.empty()) {
        state.SkipWithError(strWhyNot.c_str());
        return;
    }
    if (state.range(0) != 0) {
        ptLab = &TheVethWeb();
        strHost = ptLab->strHost;
        dwPort = ptLab->dwPort;
    }
#ifndef NX_BENCH_HAVE_CURL
    (void)pszPath, (void)sizWant, (void)n, (void)dwPort;
    state.SkipWithError("libcurl is not available");
#else
    if (ptLab != nullptr)
        ptLab->pLab->Enter(*ptLab->pPc);
    for (auto _ : state) {
        std::vector<double> vOur, vCurl, vOurCpu, vCurlCpu, vRatio, vRatioCpu;
        bool bOk = true;
        double dWall = 0;
        for (int iRound = 0; iRound < 5 && bOk; ++iRound) {
            Round o, c;
            if (iRound % 2 == 0) {
                o = OurGets(strHost, dwPort, pszPath, sizWant, n);
                c = CurlGets(strHost, dwPort, pszPath, sizWant, n);
            } else {
                c = CurlGets(strHost, dwPort, pszPath, sizWant, n);
                o = OurGets(strHost, dwPort, pszPath, sizWant, n);
            }
            bOk = o.dSec > 0 && c.dSec > 0;
            if (!bOk)
                break;
            dWall += o.dSec;
            vOur.push_back(o.dSec * 1e6 / n);
            vCurl.push_back(c.dSec * 1e6 / n);
            vOurCpu.push_back(o.dCpuSec * 1e6 / n);
            vCurlCpu.push_back(c.dCpuSec * 1e6 / n);
            vRatio.push_back(o.dSec / c.dSec);
            vRatioCpu.push_back(c.dCpuSec > 0 ? o.dCpuSec / c.dCpuSec : 0);
        }
        state.SetIterationTime(dWall / 5);
        Spread(state, "ours_us_get", vOur);
        Spread(state, "curl_us_get", vCurl);
        Spread(state, "ratio_time", vRatio);
        Spread(state, "ours_cpu_us_get", vOurCpu);
        Spread(state, "curl_cpu_us_get", vCurlCpu);
        Spread(state, "ratio_cpu", vRatioCpu);
        if (!bOk)
            state.SkipWithError("a GET failed");
    }
    if (ptLab != nullptr)
        ptLab->pLab->Leave();
#endif
}

// Argument: 0 loopback, 1 the veth link between two lab namespaces.
void BM_HttpClientVsCurl_Get1KiB(benchmark::State &state)
{
    Pair(state, "/small", kSmall, 1000);
}
void BM_HttpClientVsCurl_Get10MiB(benchmark::State &state)
{
    Pair(state, "/large", kLarge, 20);
}
// The small GET into the whole 10 MiB buffer, as libcurl's sink has it (loopback, ours alone).
void BM_HttpClient_Get1KiBBigBuffer(benchmark::State &state)
{
    const nxbench::Lighttpd &web = TheWeb();
    if (!web.strWhyNot.empty()) {
        state.SkipWithError(web.strWhyNot.c_str());
        return;
    }
    for (auto _ : state) {
        Round r = OurGets("127.0.0.1", web.dwPort, "/small", kSmall, 1000, Buffer().size());
        if (r.dSec == 0) {
            state.SkipWithError("GET failed");
            break;
        }
        state.SetIterationTime(r.dSec);
        state.counters["us_get"] = r.dSec * 1e6 / 1000;
        state.counters["cpu_us_get"] = r.dCpuSec * 1e6 / 1000;
    }
}
BENCHMARK(BM_HttpClient_Get1KiBBigBuffer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpClientVsCurl_Get1KiB)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpClientVsCurl_Get10MiB)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
