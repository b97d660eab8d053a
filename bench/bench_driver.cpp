// One full set-up round of a camera (open, load every parameter, change two,
// commit in one request) against the device simulator in a lab, over HTTP
// and HTTPS, beside the same three requests made with libcurl. The device
// holds 600 parameters (about 20 KB). Needs root (a lab); skips otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "BenchTempDir.h"
#include "Lab.h"
#include "servercontroller/CommonFunc.h"
#include "servercontroller/ServerController.h"
#include "servermanager/SchedulerAgent.h"
#ifdef NX_BENCH_DRIVER_CURL
#include <curl/curl.h>
#endif

namespace {

const char *kIp = "203.0.113.10";
const char *kQuery = "capability_api_httpversion&system_info_firmwareversion";

// One lab with one simulated camera for the whole program.
struct DriverLab {
    std::unique_ptr<nxlab::Lab> pLab;
    nxlab::Host *pPc = nullptr;
    std::string strWhyNot;

    DriverLab()
    {
        strWhyNot = nxlab::Lab::WhyUnavailable();
        if (!strWhyNot.empty())
            return;
        std::string strDir = nxbench::MakeTempDir("nxbench-driver");
        if (strDir.empty()) {
            strWhyNot = "no temporary folder";
            return;
        }
        std::ofstream f(strDir + "/profiles.json");
        f << "[{\"mac\":\"0002D1000A01\",\"ip\":\"" << kIp << "\",\"https_port\":443,"
          << "\"firmware\":\"CAM1000-VVTK-0100a\",\"params\":{\"capability_api_httpversion\":\"0301a\"";
        for (int i = 0; i < 600; ++i)
            f << ",\"group" << i / 20 << "_item" << i % 20 << "_value\":\"value-" << i << "-abcdefgh\"";
        f << "}}]\n";
        f.close();
        pLab = std::make_unique<nxlab::Lab>();
        nxlab::Host &lan = pLab->AddSegment("lan");
        pPc = &pLab->AddHost("computer");
        nxlab::Host &cams = pLab->AddHost("devices");
        pLab->Connect(*pPc, lan, "203.0.113.1/24");
        pLab->Connect(cams, lan, std::string(kIp) + "/24");
        std::string strLog = strDir + "/events.jsonl";
        pLab->Spawn(cams,
                    {"/usr/bin/python3", NX_DRIVER_DEVSIM, "--http", "--profiles", strDir + "/profiles.json", "--log",
                     strLog},
                    strDir + "/devsim-output.txt");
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
    static DriverLab s_tLab;
    return s_tLab;
}

void BM_Driver_OpenLoadCommit(benchmark::State &state)
{
    DriverLab &lab = TheLab();
    if (!lab.strWhyNot.empty()) {
        state.SkipWithError(("needs the lab: " + lab.strWhyNot).c_str());
        return;
    }
    const int bSsl = (int)state.range(0);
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
    int i = 0;
    for (auto _ : state) {
        TServerControllerDevInfo *ptDev = nullptr;
        char szModel[32];
        std::string strValue = "value-" + std::to_string(++i);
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
        if (ptDev != nullptr)
            ServerController_ReleaseDevice(&ptDev);
        if (sc != S_OK) {
            state.SkipWithError(("driver round failed: " + std::to_string(sc)).c_str());
            break;
        }
    }
    ServerController_ReleaseCore(&ptCore);
    SchedulerAgent_Release(&hAgent);
    lab.pLab->Leave();
}
BENCHMARK(BM_Driver_OpenLoadCommit)->Arg(0)->Arg(1)->ArgName("https")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef NX_BENCH_DRIVER_CURL
size_t CurlSink(char *pch, size_t sizSize, size_t sizCount, void *pv)
{
    ((std::string *)pv)->append(pch, sizSize * sizCount);
    return sizSize * sizCount;
}

// The same three requests with libcurl: a fresh easy handle per round, like
// a fresh device object; the self-signed certificate is not checked (lab only).
void BM_Curl_OpenLoadCommit(benchmark::State &state)
{
    DriverLab &lab = TheLab();
    if (!lab.strWhyNot.empty()) {
        state.SkipWithError(("needs the lab: " + lab.strWhyNot).c_str());
        return;
    }
    const int bSsl = (int)state.range(0);
    lab.pLab->Enter(*lab.pPc);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string strBase = std::string(bSsl ? "https://" : "http://") + kIp + (bSsl ? ":443" : ":80");
    int i = 0;
    for (auto _ : state) {
        CURL *h = curl_easy_init();
        std::string strBody;
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CurlSink);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &strBody);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "QRLN (ver=40)");
        std::string strOpen = strBase + "/cgi-bin/admin/getparam_cache.cgi?" + kQuery;
        curl_easy_setopt(h, CURLOPT_URL, strOpen.c_str());
        CURLcode rc = curl_easy_perform(h);
        std::string strLoad = strBase + "/cgi-bin/admin/getparam.cgi";
        if (rc == CURLE_OK) {
            strBody.clear();
            curl_easy_setopt(h, CURLOPT_URL, strLoad.c_str());
            rc = curl_easy_perform(h);
        }
        std::string strValue = "value-" + std::to_string(++i);
        std::string strPost = "group3_item4_value=" + strValue + "&group7_item9_value=" + strValue + "&&system_reset=1";
        std::string strCommit = strBase + "/cgi-bin/admin/setparam.cgi";
        if (rc == CURLE_OK && strBody.size() > 10000) {
            curl_easy_setopt(h, CURLOPT_URL, strCommit.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, strPost.c_str());
            rc = curl_easy_perform(h);
        }
        curl_easy_cleanup(h);
        if (rc != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(rc));
            break;
        }
    }
    curl_global_cleanup();
    lab.pLab->Leave();
}
BENCHMARK(BM_Curl_OpenLoadCommit)->Arg(0)->Arg(1)->ArgName("https")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
