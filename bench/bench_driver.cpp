// One full set-up round of a camera (open, load every parameter, change two,
// commit in one request) against the device simulator in a lab, over HTTP
// and HTTPS, beside the same three requests made with libcurl (each checked
// for status 200), in one run: wall time and whole-process CPU per round,
// and their ratios. The device holds 600 parameters (about 20 KB). Needs
// root (a lab); skips otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "BenchFigures.h"
#include "BenchTempDir.h"
#include "Lab.h"
#include "CommonFunc.h"
#include "servercontroller/ServerController.h"
#include "servermanager/SchedulerAgent.h"
#ifdef NX_BENCH_DRIVER_CURL
#include <curl/curl.h>
#endif

using nxbench::ProcessCpuSec;

namespace {

const char *kIp = "203.0.113.10";
// Two parameter names in query-string form: the driver gets them with its connect info, and
// CurlRound appends them after the "?" of its first URL, so both sides open with the same
// question.
const char *kQuery = "capability_api_httpversion&system_info_firmwareversion";

// One lab with one simulated camera for the whole program.
struct DriverLab {
    std::unique_ptr<nxlab::Lab> pLab;
    // Points into the lab owned by pLab, so it is valid only as long as pLab is.
    nxlab::Host *pPc = nullptr;
    // Empty means the lab is up; otherwise it holds the skip reason, and pLab and pPc may still be
    // null.
    std::string strWhyNot;
    std::string strDir;
    ~DriverLab()
    {
        // The lab goes before the folder, because the simulator running in it keeps its profile,
        // log and output there.
        pLab.reset();
        // With an error_code the removal reports failure instead of throwing out of the
        // destructor.
        std::error_code ec;
        if (!strDir.empty())
            std::filesystem::remove_all(strDir, ec);  // no folders left under /tmp
    }

    DriverLab()
    {
        strWhyNot = nxlab::Lab::WhyUnavailable();
        if (!strWhyNot.empty())
            return;
        strDir = nxbench::MakeTempDir("nxbench-driver");
        if (strDir.empty()) {
            strWhyNot = "no temporary folder";
            return;
        }
        std::ofstream f(strDir + "/profiles.json");
        f << "[{\"mac\":\"0002D1000A01\",\"ip\":\"" << kIp << "\",\"https_port\":443,"
          << "\"firmware\":\"CAM1000-VVTK-0100a\",\"params\":{\"capability_api_httpversion\":\"0301a\"";
        // Item i becomes group(i/20)_item(i%20)_value, so i = 64 gives group3_item4_value and i =
        // 149 gives group7_item9_value, the two parameters each round changes. Changing the count
        // or the 20 must keep those two names present.
        for (int i = 0; i < 600; ++i)
            f << ",\"group" << i / 20 << "_item" << i % 20 << "_value\":\"value-" << i << "-abcdefgh\"";
        f << "}}]\n";
        // Closing flushes the profile to disk before the simulator is started with its path.
        f.close();
        pLab = std::make_unique<nxlab::Lab>();
        nxlab::Host &lan = pLab->AddSegment("lan");
        pPc = &pLab->AddHost("computer");
        nxlab::Host &cams = pLab->AddHost("devices");
        pLab->Connect(*pPc, lan, "203.0.113.1/24");
        pLab->Connect(cams, lan, std::string(kIp) + "/24");
        std::string strLog = strDir + "/events.jsonl";
        pLab->Spawn(
            cams,
            {"/usr/bin/python3", NX_DEVSIM_PATH, "--http", "--profiles", strDir + "/profiles.json", "--log", strLog},
            strDir + "/devsim-output.txt");
        // Waits up to about 10 s (1000 looks, 10 ms apart) for the ready event. The log is
        // reopened each time because it may not exist yet; a failed open simply reads as an empty
        // string.
        for (int i = 0; i < 1000; ++i) {
            std::ifstream l(strLog);
            std::string s((std::istreambuf_iterator<char>(l)), std::istreambuf_iterator<char>());
            if (s.find("\"ev\": \"ready\"") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        strWhyNot = "device simulator did not start; see " + strDir;
    }
};

DriverLab &TheLab()
{
    // Built on the first call and kept until the program ends, so the HTTP and HTTPS runs share
    // one camera. A failed set-up is kept too and is not tried again.
    static DriverLab s_tLab;
    return s_tLab;
}

// One driver round; S_OK or the first failure.
[[maybe_unused]] SCODE DriverRound(TServerControllerCore *ptCore, const TDeviceProperty &tProp, int i)
{
    TServerControllerDevInfo *ptDev = nullptr;
    char szModel[32];
    std::string strValue = "value-" + std::to_string(i);
    // Each later step runs only while sc is S_OK, so the first failure skips the rest and is what
    // the caller gets.
    SCODE sc = ServerController_CreateDevice(ptCore, &ptDev);
    if (sc == S_OK)
        sc = ServerController_SetConnectInfoEx(ptDev, &tProp, kQuery);
    if (sc == S_OK)
        sc = ServerController_GetModelName(ptDev, szModel, sizeof(szModel));
    if (sc == S_OK)
        sc = ServerController_LoadRemoteConfig(ptDev);
    if (sc == S_OK)
        sc = ServerController_SetParameter(ptDev, "group3_item4_value", strValue.c_str(), 1);
    if (sc == S_OK)
        sc = ServerController_SetParameter(ptDev, "group7_item9_value", strValue.c_str(), 1);
    if (sc == S_OK)
        sc = ServerController_UpdateRemoteConfig(ptDev);
    // Reached after a failure as well, so a round that stops halfway still gives its device back.
    if (ptDev != nullptr)
        ServerController_ReleaseDevice(&ptDev);
    return sc;
}

#ifdef NX_BENCH_DRIVER_CURL
size_t CurlSink(char *pch, size_t sizSize, size_t sizCount, void *pv)
{
    ((std::string *)pv)->append(pch, sizSize * sizCount);
    // libcurl may deliver a body in several pieces and aborts the transfer if the sink returns
    // less than it was handed.
    return sizSize * sizCount;
}

// One perform that must end with status 200.
bool CurlOk(CURL *h)
{
    long lCode = 0;
    // libcurl reports CURLE_OK for a 404 or 500 too, so the status has to be read separately, and
    // only after the transfer went through.
    return curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &lCode) == CURLE_OK &&
           lCode == 200;
}

// The same three requests with libcurl: a fresh easy handle per round, like
// a fresh device object; the self-signed certificate is not checked (lab only).
bool CurlRound(const std::string &strBase, int i)
{
    // One handle serves all three requests, which lets libcurl reuse the connection within a round
    // but not between rounds.
    CURL *h = curl_easy_init();
    std::string strBody;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CurlSink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &strBody);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "QRLN (ver=40)");
    std::string strOpen = strBase + "/cgi-bin/admin/getparam_cache.cgi?" + kQuery;
    curl_easy_setopt(h, CURLOPT_URL, strOpen.c_str());
    bool bOk = CurlOk(h);
    std::string strLoad = strBase + "/cgi-bin/admin/getparam.cgi";
    if (bOk) {
        // Drops the first reply, so that the size check below measures the parameter list alone
        // and catches a 200 with a truncated or empty list.
        strBody.clear();
        curl_easy_setopt(h, CURLOPT_URL, strLoad.c_str());
        bOk = CurlOk(h) && strBody.size() > 10000;
    }
    std::string strValue = "value-" + std::to_string(i);
    // For i = 7 the body is group3_item4_value=value-7&group7_item9_value=value-7&&system_reset=1.
    std::string strPost = "group3_item4_value=" + strValue + "&group7_item9_value=" + strValue + "&&system_reset=1";
    std::string strCommit = strBase + "/cgi-bin/admin/setparam.cgi";
    if (bOk) {
        curl_easy_setopt(h, CURLOPT_URL, strCommit.c_str());
        // Setting the fields also turns the request into a POST. libcurl keeps only the pointer,
        // so strPost must live until the transfer is done.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, strPost.c_str());
        bOk = CurlOk(h);
    }
    curl_easy_cleanup(h);
    return bOk;
}
#endif

// Rounds of the driver, then as many of libcurl, on the same device in one
// run; per round: wall time and whole-process CPU (every thread, the
// driver's scheduler and HTTPS workers included).
void BM_DriverVsCurl_OpenLoadCommit(benchmark::State &state)
{
    DriverLab &lab = TheLab();
    if (!lab.strWhyNot.empty()) {
        state.SkipWithError(("needs the lab: " + lab.strWhyNot).c_str());
        return;
    }
#ifndef NX_BENCH_DRIVER_CURL
    state.SkipWithError("libcurl is not available");
#else
    const int bSsl = (int)state.range(0);
    // HTTPS gets fewer rounds; the figures are divided by iRounds, so both protocols still report
    // per round.
    const int iRounds = bSsl ? 30 : 100;
    // Must come before the agent is created: a new thread starts in the network namespace of the
    // thread that creates it.
    lab.pLab->Enter(*lab.pPc);
    TSchedulerAgent *hAgent = nullptr;
    TServerControllerCore *ptCore = nullptr;
    const uint16_t awVersion[4] = {1, 4, 0, 1};
    SchedulerAgent_Initial(&hAgent, 1);
    ServerController_CreateCore(&ptCore, hAgent, 16, 0, awVersion);
    TDeviceProperty tProp = {};
    std::strcpy(tProp.szHost, kIp);
    std::strcpy(tProp.szUser, "root");
    tProp.iHttpPort = bSsl ? 443 : 80;
    tProp.iTimeout = 5000;
    tProp.bUseSSL = bSsl;
    tProp.iSSLMode = 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string strBase = std::string(bSsl ? "https://" : "http://") + kIp + (bSsl ? ":443" : ":80");
    // Runs on through both halves and all iterations: over HTTP the driver writes value-1 to
    // value-100, libcurl value-101 to value-200, and the next iteration starts at 201. Each round
    // thus commits a value different from the one before.
    int iRound = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        bool bOk = true;
        double dCpu0 = ProcessCpuSec();
        auto t0 = Clock::now();
        for (int i = 0; i < iRounds && bOk; ++i)
            bOk = DriverRound(ptCore, tProp, ++iRound) == S_OK;
        double dDrvSec = std::chrono::duration<double>(Clock::now() - t0).count();
        double dDrvCpu = ProcessCpuSec() - dCpu0;
        dCpu0 = ProcessCpuSec();
        t0 = Clock::now();
        // bOk carries over, so a failed driver round also skips the libcurl half.
        for (int i = 0; i < iRounds && bOk; ++i)
            bOk = CurlRound(strBase, ++iRound);
        double dCurlSec = std::chrono::duration<double>(Clock::now() - t0).count();
        double dCurlCpu = ProcessCpuSec() - dCpu0;
        // The benchmark's own time is the driver's alone; libcurl's shows up only in the counters.
        // A ratio below 1 means the driver took less.
        state.SetIterationTime(dDrvSec / iRounds);
        state.counters["driver_ms"] = dDrvSec * 1000 / iRounds;
        state.counters["curl_ms"] = dCurlSec * 1000 / iRounds;
        state.counters["ratio_wall"] = dDrvSec / dCurlSec;
        state.counters["driver_cpu_ms"] = dDrvCpu * 1000 / iRounds;
        state.counters["curl_cpu_ms"] = dCurlCpu * 1000 / iRounds;
        state.counters["ratio_cpu"] = dDrvCpu / dCurlCpu;
        if (!bOk) {
            state.SkipWithError("a round failed (driver code, or a libcurl status other than 200)");
            break;
        }
    }
    curl_global_cleanup();
    // The core was created on the agent, so it is released first.
    ServerController_ReleaseCore(&ptCore);
    SchedulerAgent_Release(&hAgent);
    lab.pLab->Leave();
#endif
}
// Manual time makes the report use SetIterationTime, leaving the libcurl half out. Three
// iterations give 300 driver rounds over HTTP and 90 over HTTPS.
BENCHMARK(BM_DriverVsCurl_OpenLoadCommit)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("https")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
