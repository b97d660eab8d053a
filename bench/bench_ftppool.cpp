// The blocking FTP client against libcurl's FTP on one vsftpd (a 200 MiB upload and download
// over loopback, passive mode), and 32 pooled HTTP/1.0 requests against 32 libcurl easy
// transfers on one lighttpd. Both sides do the same work in the same run.
#include <benchmark/benchmark.h>

#ifdef NX_BENCH_HAVE_FTPPEERS
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef NX_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

#include "TestSupport.h"
#include "TransferPeers.h"
#include "transfer/FTPClient.h"
#include "transfer/RequestPool.h"

namespace {

// NX_BENCH_FTP_MIB shortens the file (e.g. 1 to see the fixed cost of a transfer).
const size_t kFtpBytes = (size_t)(std::getenv("NX_BENCH_FTP_MIB") ? std::atoi(std::getenv("NX_BENCH_FTP_MIB")) : 200)
                         << 20;

// The two servers and the files they exchange with the clients, set up once and shared by all
// benchmarks here. When strWhyNot is not empty the other members may be unset, so each benchmark
// checks it before using them.
struct Peers {
    std::string strDir;
    nxpeers::FtpPeer ftp;
    std::unique_ptr<nxtls::Process> web;
    std::string strLocal;
    std::string strWhyNot;
    Peers()
    {
        if (geteuid() != 0) {
            strWhyNot = "vsftpd needs root";
            return;
        }
        strDir = nxtest::MakeTempDir("bench_ftppool");
        // The start functions report failure by throwing; catching it here turns a server that
        // cannot start into a skip reason instead of ending the program.
        try {
            ftp = nxpeers::StartVsftpd(strDir);
            web = nxpeers::StartLighttpdBasic(strDir);
        } catch (const std::exception &e) {
            strWhyNot = e.what();
            return;
        }
        strLocal = strDir + "/src.bin";
        FILE *pf = std::fopen(strLocal.c_str(), "wb");
        std::vector<char> v(1 << 20);
        // The low byte of i * 131 + 7 runs 7, 138, 13 and so on. As 131 is odd, each block of 256
        // bytes holds every byte value once, so the file is not one repeated character.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = (char)(i * 131 + 7);
        // Writes the same 1 MiB block until kFtpBytes is reached, 200 times for the default size.
        for (size_t n = 0; n < kFtpBytes; n += v.size())
            std::fwrite(v.data(), 1, v.size(), pf);
        std::fclose(pf);
        // The names /p0.txt to /p31.txt and the size of 4096 are repeated in PoolOurs and
        // PoolCurl, which count any other size as a failure; change them together.
        for (int i = 0; i < 32; ++i)
            nxpeers::WriteFile(strDir + "/www/p" + std::to_string(i) + ".txt", std::string(4096, 'p'));
    }
};

Peers &P()
{
    // The servers start and the source file is written on the first call. The benchmarks call P()
    // ahead of their timed loop, so this cost stays out of the figures.
    static Peers p;
    return p;
}

// The benchmark judges a transfer by its return code, so the client's events are dropped.
void OnFtpEvent(void *, uint32_t, void *)
{
}

// Whole-process CPU (every thread, peers excluded: they are other processes) and peak memory.
struct ProcessUse {
    // Taken when the object is made, so it belongs after the log-in or pool set-up and right
    // before the loop.
    double dStart = Cpu();
    static double Cpu()
    {
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        // User plus system time, in seconds.
        return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    }
    void Report(benchmark::State &state)
    {
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        state.counters["proc_cpu_s"] = Cpu() - dStart;
        // Linux gives ru_maxrss in KiB. It is the peak since the process started, so an earlier
        // benchmark in the same run can set it.
        state.counters["peak_rss_MiB"] = (double)ru.ru_maxrss / 1024.0;
    }
};

// Direction 0 uploads strLocal, 1 downloads to a separate file so that the source is never
// overwritten.
void FtpOurs(benchmark::State &state, uint32_t dwDirection)
{
    Peers &p = P();
    if (!p.strWhyNot.empty()) {
        state.SkipWithError(p.strWhyNot.c_str());
        return;
    }
    TFTPClient h = nullptr;
    TFTPClientInfo ci = {};
    ci.dwVersion = FTPCLIENT_VERSION;
    ci.pfEvent = OnFtpEvent;
    ci.dwLineEndLF = 1;
    FTPClient_Initial(&h, &ci);
    TFTPConnectInfo co = {};
    co.pszHost = "127.0.0.1";
    co.dwTimeoutMs = 30000;
    // The port is handed over in network byte order, unlike the pool's dwPort further down.
    co.wPort = htons(p.ftp.proc->Port());
    // After the change to pub, the bare name ours.bin refers to the file that the stat call below
    // finds under strFiles. The log-in happens once, outside the timing, and serves all
    // iterations.
    if (FTPClient_Connect(h, &co) != S_OK || FTPClient_ChangeDir(h, "pub") != S_OK) {
        state.SkipWithError("log-in failed");
        FTPClient_Release(&h);
        return;
    }
    std::string strDown = p.strDir + "/ours.down";
    ProcessUse use;
    for (auto _ : state) {
        TFTPTransferInfo t = {};
        t.pszName = "ours.bin";
        t.pszLocalPath = dwDirection == 1 ? strDown.c_str() : p.strLocal.c_str();
        t.pszFolder = "";
        t.dwDirection = dwDirection;
        t.dwStorage = 1;
        t.dwPassive = 1;
        t.dwReplace = 1;
        if (dwDirection == 1) {
            state.PauseTiming();
            struct stat st;
            // A download needs the file on the server. The upload benchmark normally leaves it
            // there; when only the download is selected, it is uploaded here first with the timer
            // paused. The server runs on this machine, so a plain stat can tell.
            if (stat((p.ftp.strFiles + "/ours.bin").c_str(), &st) != 0) {
                TFTPTransferInfo u = t;
                u.dwDirection = 0;
                u.pszLocalPath = p.strLocal.c_str();
                FTPClient_TransferFile(h, &u);
            }
            state.ResumeTiming();
        }
        if (FTPClient_TransferFile(h, &t) != S_OK)
            state.SkipWithError("transfer failed");
    }
    use.Report(state);
    // Lets the library print throughput: 3 iterations of 200 MiB count as 629145600 bytes.
    state.SetBytesProcessed((int64_t)(state.iterations() * kFtpBytes));
    FTPClient_Quit(h);
    FTPClient_Release(&h);
}

#ifdef NX_BENCH_HAVE_CURL
size_t CurlWriteFile(char *pch, size_t s, size_t n, void *pv)
{
    // fwrite returns items, not bytes; the two agree because libcurl passes an item size of 1.
    return std::fwrite(pch, s, n, (FILE *)pv);
}

void FtpCurl(benchmark::State &state, uint32_t dwDirection)
{
    Peers &p = P();
    if (!p.strWhyNot.empty()) {
        state.SkipWithError(p.strWhyNot.c_str());
        return;
    }
    std::string strUrl = "ftp://127.0.0.1:" + std::to_string(p.ftp.proc->Port()) + "/pub/curl.bin";
    std::string strDown = p.strDir + "/curl.down";
    CURL *pe = curl_easy_init();
    ProcessUse use;
    for (auto _ : state) {
        // Clears the options of the previous iteration but keeps the handle's open connections, so
        // later transfers need not log in again.
        curl_easy_reset(pe);
        curl_easy_setopt(pe, CURLOPT_URL, strUrl.c_str());
        FILE *pf = nullptr;
        if (dwDirection == 1) {
            state.PauseTiming();
            struct stat st;
            if (stat((p.ftp.strFiles + "/curl.bin").c_str(), &st) != 0) {
                FILE *pu = std::fopen(p.strLocal.c_str(), "rb");
                curl_easy_setopt(pe, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(pe, CURLOPT_READDATA, pu);
                curl_easy_perform(pe);
                std::fclose(pu);
                // Without this the upload flag and the closed read file would still be set for the
                // download that follows.
                curl_easy_reset(pe);
                curl_easy_setopt(pe, CURLOPT_URL, strUrl.c_str());
            }
            state.ResumeTiming();
            pf = std::fopen(strDown.c_str(), "wb");
            curl_easy_setopt(pe, CURLOPT_WRITEFUNCTION, CurlWriteFile);
            curl_easy_setopt(pe, CURLOPT_WRITEDATA, pf);
        } else {
            // No read callback is set, so libcurl's default one reads from this FILE with fread.
            pf = std::fopen(p.strLocal.c_str(), "rb");
            curl_easy_setopt(pe, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(pe, CURLOPT_READDATA, pf);
        }
        if (curl_easy_perform(pe) != CURLE_OK)
            state.SkipWithError("curl transfer failed");
        // Closing also flushes the last buffered bytes of a download, still inside the timed
        // iteration.
        std::fclose(pf);
    }
    use.Report(state);
    curl_easy_cleanup(pe);
    state.SetBytesProcessed((int64_t)(state.iterations() * kFtpBytes));
}
#endif

void PoolOurs(benchmark::State &state)
{
    Peers &p = P();
    if (!p.strWhyNot.empty()) {
        state.SkipWithError(p.strWhyNot.c_str());
        return;
    }
    TRequestPool hPool = nullptr;
    RequestPool_InitialDefault(&hPool, 0x02000005u);
    std::vector<TPoolRequest> v(32);
    // The 32 requests are created and set up once; each iteration only opens them again and reads
    // them to the end.
    for (int i = 0; i < 32; ++i) {
        RequestPool_CreateRequest(hPool, &v[i]);
        TPoolRequestInfo t = {};
        t.dwKind = REQUESTPOOL_KIND_GET;
        t.dwPort = p.web->Port();
        std::snprintf(t.szHost, sizeof(t.szHost), "127.0.0.1");
        std::snprintf(t.szPath, sizeof(t.szPath), "/p%d.txt", i);
        RequestPool_SetupRequest(v[i], t);
    }
    ProcessUse use;
    for (auto _ : state) {
        // All are opened before the first reader starts, so the pool has the whole batch at once.
        for (auto r : v)
            RequestPool_OpenRequest(r, 0);
        std::atomic<int> iBad{0};
        std::vector<std::thread> vt;
        for (auto r : v)
            vt.emplace_back([r, &iBad] {
                uint8_t buf[8192];
                size_t sizTotal = 0;
                for (;;) {
                    uint32_t n = 0, code = 0;
                    // A failed read ends the loop early, and the short total then marks the
                    // request as bad.
                    if (RequestPool_ReadData(r, buf, sizeof(buf), &n, &code) != 0) {
                        std::fprintf(stderr, "read failed, code %u\n", code);
                        break;
                    }
                    // Added before the code is looked at, because the read that reports completion
                    // may bring data as well.
                    sizTotal += n;
                    if (code == REQUESTPOOL_READ_COMPLETE || code == REQUESTPOOL_READ_NO_DATA)
                        break;
                }
                if (sizTotal != 4096) {
                    std::fprintf(stderr, "pooled request: %zu bytes\n", sizTotal);
                    iBad++;
                }
            });
        // The threads hold a reference to iBad, so they must be joined before it is read and
        // before it goes out of scope.
        for (auto &t : vt)
            t.join();
        if (iBad != 0)
            state.SkipWithError("a pooled request failed");
    }
    use.Report(state);
    state.SetItemsProcessed(state.iterations() * 32);
    RequestPool_Release(&hPool);
}

#ifdef NX_BENCH_HAVE_CURL
size_t CurlCount(char *, size_t s, size_t n, void *pv)
{
    *(size_t *)pv += s * n;
    // The body is counted and thrown away; returning less than the full size would make libcurl
    // abort.
    return s * n;
}

void PoolCurl(benchmark::State &state)
{
    Peers &p = P();
    if (!p.strWhyNot.empty()) {
        state.SkipWithError(p.strWhyNot.c_str());
        return;
    }
    ProcessUse use;
    for (auto _ : state) {
        std::atomic<int> iBad{0};
        std::vector<std::thread> vt;
        for (int i = 0; i < 32; ++i)
            vt.emplace_back([&, i] {
                // An easy handle may not be used by two threads at once, so each transfer has its
                // own, made and cleaned up within the timed iteration.
                CURL *pe = curl_easy_init();
                std::string strUrl =
                    "http://127.0.0.1:" + std::to_string(p.web->Port()) + "/p" + std::to_string(i) + ".txt";
                size_t sizTotal = 0;
                curl_easy_setopt(pe, CURLOPT_URL, strUrl.c_str());
                // Asks for HTTP/1.0 to match the pooled requests.
                curl_easy_setopt(pe, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
                curl_easy_setopt(pe, CURLOPT_WRITEFUNCTION, CurlCount);
                curl_easy_setopt(pe, CURLOPT_WRITEDATA, &sizTotal);
                if (curl_easy_perform(pe) != CURLE_OK || sizTotal != 4096)
                    iBad++;
                curl_easy_cleanup(pe);
            });
        for (auto &t : vt)
            t.join();
        if (iBad != 0)
            state.SkipWithError("a curl request failed");
    }
    use.Report(state);
    state.SetItemsProcessed(state.iterations() * 32);
}
#endif

}  // namespace

// Registered before the download so that the file is normally in place by then. The name is fixed
// text and stays the same when NX_BENCH_FTP_MIB changes the size.
BENCHMARK_CAPTURE(FtpOurs, Upload200MiB, 0u)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(FtpOurs, Download200MiB, 1u)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#ifdef NX_BENCH_HAVE_CURL
BENCHMARK_CAPTURE(FtpCurl, Upload200MiB, 0u)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(FtpCurl, Download200MiB, 1u)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(PoolCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
// Wall time is what counts here, as the work is done on other threads, which the benchmark
// thread's CPU clock does not see.
BENCHMARK(PoolOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif
