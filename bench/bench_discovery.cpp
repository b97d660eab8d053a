// How long one search takes until the last of N devices has been reported,
// N spread over 4 simulator hosts that answer every copy of the query at once
// (a busy LAN), and how many datagrams the searcher's kernel dropped for want
// of receive buffer meanwhile (RcvbufErrors of /proc/net/snmp in its
// namespace). The other side of the pair is a plain loop on one socket with
// the system's default buffer and the three copies sent back to back, on the
// same lab. Needs root (a lab); skips otherwise.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BusyLan.h"
#include "Lab.h"
#include "servermanager/DRMControl.h"
#include "DRMPacket.h"  // the engine's own codec, for the plain loop it is measured against

namespace {

using Clock = std::chrono::steady_clock;
const int s_iGiveUpMs = 3000;

struct Found {
    std::mutex m;
    std::set<std::string> sMacs;
    size_t Size()
    {
        std::lock_guard<std::mutex> g(m);
        return sMacs.size();
    }
};

int OnDevice(void *pvContext, uint32_t dwEvent, void *pvData)
{
    if (dwEvent == DRMCONTROL_EVENT_DEVICE) {
        Found *pt = static_cast<Found *>(pvContext);
        const TDRMDeviceInfo *ptInfo = static_cast<const TDRMDeviceInfo *>(pvData);
        std::lock_guard<std::mutex> g(pt->m);
        pt->sMacs.insert(std::string((const char *)ptInfo->abyMAC, 6));
    }
    return 0;
}

double CpuMs()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The engine, as the application runs one search: a fresh handle, a search,
// the wait for the last device.
size_t EngineSearch(uint16_t wPort, size_t sizWant)
{
    TDRMControlOption tOpt{};
    tOpt.wLocalPort = wPort;
    tOpt.dwOption = 1;
    TDRMControl h = nullptr;
    Found found;
    if (DRMControl_Create(&h, &tOpt) != 0)
        return 0;
    DRMControl_SetCallback(h, &found, OnDevice);
    DRMControl_Start(h);
    auto t0 = Clock::now();
    DRMControl_SearchAll(h);
    while (found.Size() < sizWant && Clock::now() - t0 < std::chrono::milliseconds(s_iGiveUpMs))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    size_t siz = found.Size();
    DRMControl_Stop(h);
    DRMControl_Release(&h);
    return siz;
}

// The plain loop: one socket with the default buffer, three copies back to
// back, every reply parsed and acknowledged on the same thread.
size_t PlainSearch(uint16_t wPort, size_t sizWant)
{
    int iSock = socket(AF_INET, SOCK_DGRAM, 0);
    int iOn = 1;
    setsockopt(iSock, SOL_SOCKET, SO_BROADCAST, &iOn, sizeof(iOn));
    sockaddr_in tAddr{};
    tAddr.sin_family = AF_INET;
    tAddr.sin_port = htons(wPort);
    tAddr.sin_addr.s_addr = inet_addr("169.254.0.1");
    bind(iSock, (sockaddr *)&tAddr, sizeof(tAddr));
    uint8_t abyQuery[5] = {1, 1, 2, 3, 4};
    uint8_t abyAck[5] = {3, 1, 2, 3, 4};
    sockaddr_in tTo{};
    tTo.sin_family = AF_INET;
    tTo.sin_port = htons(DRMCONTROL_PORT);
    tTo.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    for (int i = 0; i < 3; ++i)
        sendto(iSock, abyQuery, sizeof(abyQuery), 0, (sockaddr *)&tTo, sizeof(tTo));
    std::set<std::string> sMacs;
    auto t0 = Clock::now();
    while (sMacs.size() < sizWant && Clock::now() - t0 < std::chrono::milliseconds(s_iGiveUpMs)) {
        pollfd tPoll = {iSock, POLLIN, 0};
        if (poll(&tPoll, 1, 10) <= 0)
            continue;
        uint8_t aby[DRMPACKET_MAX_SIZE];
        sockaddr_in tFrom{};
        socklen_t tLen = sizeof(tFrom);
        ssize_t siz = recvfrom(iSock, aby, sizeof(aby), MSG_DONTWAIT, (sockaddr *)&tFrom, &tLen);
        TDRMPacket tPacket;
        std::memset(&tPacket, 0, sizeof(tPacket));
        if (siz > 0 && DRMPacket_Parse(aby, (uint32_t)siz, &tPacket) == 0) {
            sMacs.insert(std::string((const char *)tPacket.abyMAC, 6));
            sendto(iSock, abyAck, sizeof(abyAck), 0, (sockaddr *)&tFrom, sizeof(tFrom));
        }
    }
    close(iSock);
    return sMacs.size();
}

void RunDiscovery(benchmark::State &state, bool bEngine)
{
    std::string strWhy = nxlab::Lab::WhyUnavailable();
    if (!strWhy.empty()) {
        state.SkipWithError(("needs the lab: " + strWhy).c_str());
        return;
    }
    const unsigned uDevices = (unsigned)state.range(0);
    const unsigned uHosts = 4;
    char szDir[] = "/tmp/nxbench-drm-XXXXXX";
    if (mkdtemp(szDir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    {
        nxdevsim::BusyLan lan(szDir, uHosts, uDevices);
        lan.Lab().Enter(lan.Pc());
        uint16_t wPort = 5000;
        long lErrors0 = nxdevsim::UdpCounter("RcvbufErrors");
        double dCpu0 = CpuMs();
        double dFound = 0;
        for (auto _ : state) {
            auto t0 = Clock::now();
            size_t siz = bEngine ? EngineSearch(wPort++, uDevices) : PlainSearch(wPort++, uDevices);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
            dFound += (double)siz;
            // The last copies' replies go to a closed port; let them pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        state.counters["found"] = dFound / (double)state.iterations();
        state.counters["rcvbuf_errors"] = (double)(nxdevsim::UdpCounter("RcvbufErrors") - lErrors0);
        state.counters["cpu_ms"] = (CpuMs() - dCpu0) / (double)state.iterations();
        rusage tUsage;
        getrusage(RUSAGE_SELF, &tUsage);
        state.counters["peak_rss_mb"] = (double)tUsage.ru_maxrss / 1024.0;
        lan.Lab().Leave();
    }
    std::string strRm = std::string("rm -rf '") + szDir + "'";
    if (std::system(strRm.c_str()) != 0) {
    }
}

void BM_Discovery_Engine(benchmark::State &state)
{
    RunDiscovery(state, true);
}
void BM_Discovery_PlainLoop(benchmark::State &state)
{
    RunDiscovery(state, false);
}

}  // namespace

// The same sizes and counts for both sides.
static void Sizes(benchmark::internal::Benchmark *ptBench)
{
    ptBench->Arg(250)->Arg(500)->Arg(1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Discovery_Engine)->Apply(Sizes);
BENCHMARK(BM_Discovery_PlainLoop)->Apply(Sizes);
