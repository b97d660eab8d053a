// Latency of the own resolver against the system's getaddrinfo, both asking
// the same dnsmasq in a lab namespace. Needs root (namespaces); getaddrinfo
// is pointed at the lab through a private mount of the resolver file.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <netdb.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "Lab.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"

namespace {

const char kszHost[] = "cam.lab.example";

struct TDnsBenchLab {
    std::unique_ptr<nxlab::Lab> pLab;
    std::string strWhyNot;
    uint32_t dwServer = 0;
};

// One lab for the whole run, made on first use on the benchmark thread.
TDnsBenchLab &BenchLab()
{
    static TDnsBenchLab s_tLab;
    static bool s_bTried = false;
    if (s_bTried)
        return s_tLab;
    s_bTried = true;
    s_tLab.strWhyNot = nxlab::Lab::WhyUnavailable();
    if (!s_tLab.strWhyNot.empty())
        return s_tLab;
    try {
        s_tLab.pLab.reset(new nxlab::Lab);
        nxlab::Lab &lab = *s_tLab.pLab;
        nxlab::Host &lan = lab.AddSegment("lan");
        nxlab::Host &pc = lab.AddHost("pc");
        nxlab::Host &dns = lab.AddHost("dns");
        lab.Connect(pc, lan, "192.0.2.1/24");
        lab.Connect(dns, lan, "192.0.2.53/24");
        lab.Spawn(dns,
                  {"/usr/sbin/dnsmasq", "-k", "--no-hosts", "--no-resolv", "--conf-file=/dev/null",
                   "--pid-file=", "--user=root", "--listen-address=192.0.2.53", "--bind-interfaces",
                   "--local=/lab.example/", "--host-record=cam.lab.example,192.0.2.10"},
                  "/dev/null");
        lab.Enter(pc);
    } catch (const std::exception &e) {
        s_tLab.strWhyNot = e.what();
        return s_tLab;
    }
    inet_pton(AF_INET, "192.0.2.53", &s_tLab.dwServer);

    // getaddrinfo reads /etc/resolv.conf: give this process its own view of it.
    char szConf[] = "/tmp/nx_bench_resolv_XXXXXX";
    int fd = mkstemp(szConf);
    const char szText[] = "nameserver 192.0.2.53\noptions attempts:1 timeout:1\n";
    if (fd < 0 || write(fd, szText, sizeof(szText) - 1) != (ssize_t)(sizeof(szText) - 1) ||
        unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(szConf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        s_tLab.strWhyNot = "cannot give getaddrinfo a private resolver file";
    if (fd >= 0) {
        close(fd);
        unlink(szConf);
    }

    uint32_t dwAddr = 0;
    uint64_t qwGiveUp = OSClock_GetMs() + 10000;
    while (NetUtility_DNSResolve(s_tLab.dwServer, kszHost, 1, &dwAddr) != 0 && OSClock_GetMs() < qwGiveUp)
        OSClock_SleepMs(100);
    if (dwAddr == 0 && s_tLab.strWhyNot.empty())
        s_tLab.strWhyNot = "dnsmasq did not answer";
    return s_tLab;
}

void BM_NetUtility_DNSResolve(benchmark::State &state)
{
    TDnsBenchLab &t = BenchLab();
    if (!t.strWhyNot.empty()) {
        state.SkipWithError(t.strWhyNot.c_str());
        return;
    }
    for (auto _ : state) {
        uint32_t dwAddr = 0;
        if (NetUtility_DNSResolve(t.dwServer, kszHost, 2, &dwAddr) != 0) {
            state.SkipWithError("resolve failed");
            break;
        }
        benchmark::DoNotOptimize(dwAddr);
    }
}
BENCHMARK(BM_NetUtility_DNSResolve)->Unit(benchmark::kMicrosecond);

void BM_getaddrinfo(benchmark::State &state)
{
    TDnsBenchLab &t = BenchLab();
    if (!t.strWhyNot.empty()) {
        state.SkipWithError(t.strWhyNot.c_str());
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    for (auto _ : state) {
        addrinfo *pRes = nullptr;
        if (getaddrinfo(kszHost, nullptr, &hints, &pRes) != 0) {
            state.SkipWithError("getaddrinfo failed");
            break;
        }
        freeaddrinfo(pRes);
    }
}
BENCHMARK(BM_getaddrinfo)->Unit(benchmark::kMicrosecond);

}  // namespace
