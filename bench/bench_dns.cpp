// Latency of the own resolver against the system's, all asking the same
// dnsmasq in a lab namespace. The fair pair is res_nquery: one query to the
// given server and its answer's address, as NetUtility_DNSResolve does;
// getaddrinfo's whole look-up (resolver file, search rules, sorting) is shown
// beside it. Needs root (namespaces); getaddrinfo is pointed at the lab
// through a private mount of the resolver file.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <resolv.h>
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
    if (fd < 0 || write(fd, szText, sizeof(szText) - 1) != (ssize_t)(sizeof(szText) - 1) || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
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

// The address of the first A record of an answer; 0 when there is none.
uint32_t FirstA(const unsigned char *pbyAnswer, int iLen)
{
    ns_msg tMsg;
    if (ns_initparse(pbyAnswer, iLen, &tMsg) != 0)
        return 0;
    for (int i = 0; i < ns_msg_count(tMsg, ns_s_an); ++i) {
        ns_rr tRr;
        if (ns_parserr(&tMsg, ns_s_an, i, &tRr) == 0 && ns_rr_type(tRr) == ns_t_a && ns_rr_rdlen(tRr) == 4) {
            uint32_t dwAddr = 0;
            std::memcpy(&dwAddr, ns_rr_rdata(tRr), 4);
            return dwAddr;
        }
    }
    return 0;
}

void BM_res_nquery(benchmark::State &state)
{
    TDnsBenchLab &t = BenchLab();
    if (!t.strWhyNot.empty()) {
        state.SkipWithError(t.strWhyNot.c_str());
        return;
    }
    struct __res_state tRes;
    std::memset(&tRes, 0, sizeof(tRes));
    if (res_ninit(&tRes) != 0) {
        state.SkipWithError("res_ninit failed");
        return;
    }
    // Only the lab's server, one try, as the own resolver asks it.
    tRes.nscount = 1;
    tRes.nsaddr_list[0].sin_family = AF_INET;
    tRes.nsaddr_list[0].sin_port = htons(53);
    tRes.nsaddr_list[0].sin_addr.s_addr = t.dwServer;
    tRes.retry = 1;
    tRes.retrans = 2;
    tRes.options &= ~(unsigned long)(RES_DNSRCH | RES_DEFNAMES);
    unsigned char abyAnswer[NS_PACKETSZ];
    for (auto _ : state) {
        int iLen = res_nquery(&tRes, kszHost, ns_c_in, ns_t_a, abyAnswer, sizeof(abyAnswer));
        uint32_t dwAddr = iLen > 0 ? FirstA(abyAnswer, iLen) : 0;
        if (dwAddr == 0) {
            state.SkipWithError("res_nquery failed");
            break;
        }
        benchmark::DoNotOptimize(dwAddr);
    }
    res_nclose(&tRes);
}
BENCHMARK(BM_res_nquery)->Unit(benchmark::kMicrosecond);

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
