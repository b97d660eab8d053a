// HTTPClient_Get against libcurl's easy interface, both on one lighttpd on loopback, the same
// work on each side: sequential GETs of a 1 KiB file on a new connection each (our client closes
// after every request, so curl is told not to reuse one), and one GET of a 10 MiB file.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifdef NX_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

#include "BenchLighttpd.h"
#include "transfer/HTTPClient.h"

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

// sizBuffer: the receive buffer handed over (0: one that fits the body).
void OurGet(benchmark::State &state, const char *pszPath, size_t sizWant, size_t sizBuffer = 0)
{
    nxbench::Lighttpd &web = TheWeb();
    if (!web.strWhyNot.empty()) {
        state.SkipWithError(web.strWhyNot.c_str());
        return;
    }
    THTTPClient h = nullptr;
    HTTPClient_Initial(&h, HTTPCLIENT_VERSION);
    THTTPClientInfo t;
    for (auto _ : state) {
        std::memset(&t, 0, sizeof(t));
        t.tServer.dwAddr = htonl(INADDR_LOOPBACK);
        t.tServer.dwPort = web.dwPort;
        std::snprintf(t.szURL, sizeof(t.szURL), "%s", pszPath);
        t.dwTotalTimeout = 10000000;
        t.pbyRecvBuf = Buffer().data();
        t.dwRecvBufSize = (uint32_t)(sizBuffer != 0 ? sizBuffer : sizWant + 16);
        SCODE sc = HTTPClient_Get(h, &t);
        if (sc != HTTPCLIENT_S_LENGTH_DONE || t.dwRecvBufSize != sizWant) {
            state.SkipWithError("GET failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * sizWant));
    HTTPClient_Release(&h);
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

void CurlGet(benchmark::State &state, const char *pszPath, size_t sizWant)
{
    nxbench::Lighttpd &web = TheWeb();
    if (!web.strWhyNot.empty()) {
        state.SkipWithError(web.strWhyNot.c_str());
        return;
    }
    std::string strUrl = "http://127.0.0.1:" + std::to_string(web.dwPort) + pszPath;
    CURL *pCurl = curl_easy_init();
    size_t sizGot = 0;
    curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, Sink);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &sizGot);
    curl_easy_setopt(pCurl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(pCurl, CURLOPT_PROXY, "");
    for (auto _ : state) {
        sizGot = 0;
        if (curl_easy_perform(pCurl) != CURLE_OK || sizGot != sizWant) {
            state.SkipWithError("curl GET failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * sizWant));
    curl_easy_cleanup(pCurl);
}
#endif

void BM_HttpClient_Get1KiB(benchmark::State &state)
{
    OurGet(state, "/small", kSmall);
}
void BM_HttpClient_Get10MiB(benchmark::State &state)
{
    OurGet(state, "/large", kLarge);
}
// The small GET into the whole 10 MiB buffer, as libcurl's sink has it.
void BM_HttpClient_Get1KiBBigBuffer(benchmark::State &state)
{
    OurGet(state, "/small", kSmall, Buffer().size());
}
BENCHMARK(BM_HttpClient_Get1KiBBigBuffer)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_HttpClient_Get1KiB)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_HttpClient_Get10MiB)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
#ifdef NX_BENCH_HAVE_CURL
void BM_CurlEasy_Get1KiB(benchmark::State &state)
{
    CurlGet(state, "/small", kSmall);
}
void BM_CurlEasy_Get10MiB(benchmark::State &state)
{
    CurlGet(state, "/large", kLarge);
}
BENCHMARK(BM_CurlEasy_Get1KiB)->Iterations(1000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CurlEasy_Get10MiB)->Iterations(20)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
#endif

}  // namespace
