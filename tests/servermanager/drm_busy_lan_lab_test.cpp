// The discovery engine on a busy LAN: several simulator hosts answering every
// copy of a query at once, devices whose replies cannot be acknowledged, long
// and lying datagrams. Also built without sanitizers and optimised, since
// bursts that an instrumented build drains in time may overrun a fast one and
// the other way round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BusyLan.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "servermanager/DRMControl.h"

namespace {

using Clock = std::chrono::steady_clock;
using nxdevsim::BusyLan;
using nxdevsim::DevSim;

// What one search brought: every report, the distinct MACs and when the last
// new one came.
struct Reports {
    std::mutex m;
    Clock::time_point t0;
    std::map<std::string, int> mCount;  // MAC text -> reports
    std::map<std::string, double> mFirstMs;
    size_t sizTotal = 0;

    static int OnEvent(void *pvContext, uint32_t dwEvent, void *pvData)
    {
        if (dwEvent != DRMCONTROL_EVENT_DEVICE)
            return 0;
        Reports *pt = static_cast<Reports *>(pvContext);
        const TDRMDeviceInfo *ptInfo = static_cast<const TDRMDeviceInfo *>(pvData);
        char sz[13];
        std::snprintf(sz, sizeof(sz), "%02X%02X%02X%02X%02X%02X", ptInfo->abyMAC[0], ptInfo->abyMAC[1],
                      ptInfo->abyMAC[2], ptInfo->abyMAC[3], ptInfo->abyMAC[4], ptInfo->abyMAC[5]);
        std::lock_guard<std::mutex> g(pt->m);
        ++pt->sizTotal;
        if (pt->mCount[sz]++ == 0)
            pt->mFirstMs[sz] = std::chrono::duration<double, std::milli>(Clock::now() - pt->t0).count();
        return 0;
    }
    size_t Distinct()
    {
        std::lock_guard<std::mutex> g(m);
        return mCount.size();
    }
    size_t Total()
    {
        std::lock_guard<std::mutex> g(m);
        return sizTotal;
    }
    // When the last of these MACs was first reported; -1 when one is missing.
    double LastOfMs(const std::set<std::string> &sMacs)
    {
        std::lock_guard<std::mutex> g(m);
        double d = 0;
        for (const std::string &s : sMacs) {
            auto it = mFirstMs.find(s);
            if (it == mFirstMs.end())
                return -1;
            d = std::max(d, it->second);
        }
        return d;
    }
};

bool WaitFor(const std::function<bool()> &fn, int iMs)
{
    auto tEnd = Clock::now() + std::chrono::milliseconds(iMs);
    while (!fn()) {
        if (Clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TDRMControlOption Option(uint16_t wPort, uint32_t dwWindowMs)
{
    TDRMControlOption t{};
    t.wLocalPort = wPort;
    t.dwOption = 1;
    t.dwReleaseWaitMs = 3000;
    t.dwSearchWindowMs = dwWindowMs;
    return t;
}

// One search on a fresh handle, as the application runs each search; ends
// when fnDone holds or after iMaxMs.
void Search(const TDRMControlOption &tOpt, Reports &r, const std::function<bool()> &fnDone, int iMaxMs)
{
    TDRMControl h = nullptr;
    ASSERT_EQ(DRMControl_Create(&h, &tOpt), 0);
    ASSERT_EQ(DRMControl_SetCallback(h, &r, Reports::OnEvent), 0);
    ASSERT_EQ(DRMControl_Start(h), 0);
    r.t0 = Clock::now();
    ASSERT_EQ(DRMControl_SearchAll(h), 0);
    WaitFor(fnDone, iMaxMs);
    EXPECT_EQ(DRMControl_Stop(h), 0);
    EXPECT_EQ(DRMControl_Release(&h), 0);
}

// The sum of the counts that lines holding strWhat lead with, and their number.
std::pair<long, int> SumLines(const std::string &strOut, const std::string &strWhat)
{
    long lSum = 0;
    int iLines = 0;
    size_t pos = 0;
    while ((pos = strOut.find(strWhat, pos)) != std::string::npos) {
        size_t bol = strOut.rfind('\n', pos);
        bol = bol == std::string::npos ? 0 : bol + 1;
        size_t num = strOut.find("] ", bol);
        if (num != std::string::npos && num < pos)
            lSum += std::atol(strOut.c_str() + num + 2);
        ++iLines;
        pos += strWhat.size();
    }
    return {lSum, iLines};
}

// Captures what the engine prints, also when an assertion leaves early.
struct StdoutCapture {
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture()
    {
        if (!bTaken)
            (void)Take();
    }
    std::string Take()
    {
        std::fflush(stdout);
        bTaken = true;
        return testing::internal::GetCapturedStdout();
    }
    bool bTaken = false;
};

}  // namespace

TEST(DRMControlBusyLan, FourHostsAnsweringEveryCopyLoseNothingInTwentySearches)
{
    NX_REQUIRE_LAB();
    const unsigned uHosts = 4;
    BusyLan lan(nxtest::MakeTempDir("busylan"), uHosts, 500);
    const std::set<std::string> sAll = lan.Macs();
    lan.Lab().Enter(lan.Pc());
    long lErrors0 = nxdevsim::UdpCounter("RcvbufErrors");
    ASSERT_GE(lErrors0, 0);
    // Copies at 0, 120 and 240 ms: each brings a burst of 500 replies.
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("search " + std::to_string(i));
        Reports r;
        Search(
            Option((uint16_t)(4700 + i), 600), r, [&] { return r.Total() >= 3 * sAll.size(); }, 3000);
        std::lock_guard<std::mutex> g(r.m);
        EXPECT_EQ(r.mCount.size(), sAll.size());
        // Every device's reply to every copy arrived.
        size_t sizShort = 0;
        for (auto &kv : r.mCount)
            sizShort += kv.second == 3 ? 0 : 1;
        EXPECT_EQ(sizShort, 0u);
        EXPECT_EQ(r.sizTotal, 3 * sAll.size());
    }
    EXPECT_EQ(nxdevsim::UdpCounter("RcvbufErrors") - lErrors0, 0);
    lan.Lab().Leave();
}

TEST(DRMControlBusyLan, AnUnreachableDeviceDoesNotDelayTheOthers)
{
    NX_REQUIRE_LAB();
    const unsigned uHosts = 4;
    BusyLan lan(nxtest::MakeTempDir("busylan"), uHosts, 500);
    size_t iOdd = lan.AddUnroutableHost({"203.0.113.10/24"}, 0xF000);
    const std::set<std::string> sAll = lan.Macs();
    const std::string strOdd = nxdevsim::MacOf(0xF000);
    lan.Lab().Enter(lan.Pc());
    // The real error pause (1 s) and window: only the first copy's replies count.
    auto fnRound = [&](int iPort, bool bOdd) {
        std::vector<double> v;
        for (int i = 0; i < 5; ++i) {
            Reports r;
            Search(
                Option((uint16_t)(iPort + i), 5000), r, [&] { return r.Distinct() >= sAll.size() + (bOdd ? 1 : 0); },
                900);
            double d = r.LastOfMs(sAll);
            EXPECT_GE(d, 0) << "a device was not found";
            if (bOdd) {
                std::lock_guard<std::mutex> g(r.m);
                EXPECT_EQ(r.mCount.count(strOdd), 1u);
            }
            v.push_back(d);
        }
        std::sort(v.begin(), v.end());
        return v[2];
    };
    double dAlone = fnRound(4800, false);
    lan.Lab().Leave();
    DevSim &odd = lan.StartHost(iOdd);
    lan.Lab().Enter(lan.Pc());
    double dWithOdd = fnRound(4810, true);
    lan.Lab().Leave();
    RecordProperty("last_of_others_ms", std::to_string(dAlone) + " / " + std::to_string(dWithOdd));
    EXPECT_LE(dWithOdd, dAlone + 50) << "alone " << dAlone << " ms";
    // Its replies came, its acknowledgements could not go; the others' did.
    EXPECT_GE(odd.Events("reply").size(), 5u);
    EXPECT_EQ(odd.Events("ack").size(), 0u);
    std::set<std::string> sAcked;
    for (size_t h = 0; h < uHosts; ++h)
        for (const std::string &e : lan.Sim(h)->Events("ack"))
            sAcked.insert(DevSim::Field(e, "dev"));
    EXPECT_EQ(sAcked.size(), sAll.size());
}

TEST(DRMControlBusyLan, ASearchGoesOutAtOnceWhileUnreachableDevicesKeepAnswering)
{
    NX_REQUIRE_LAB();
    BusyLan lan(nxtest::MakeTempDir("busylan"), 1, 5);
    std::vector<std::string> vOdd;
    for (int i = 0; i < 20; ++i)
        vOdd.push_back("203.0.113." + std::to_string(10 + i) + "/24");
    // Each answers 50 times a second, unasked, once it heard a query.
    DevSim &odd = lan.StartHost(lan.AddUnroutableHost(vOdd, 0xF000, ",\"repeat_ms\":20"));
    DevSim &sim = *lan.Sim(0);
    lan.Lab().Enter(lan.Pc());
    StdoutCapture out;
    TDRMControlOption tOpt = Option(4900, 5000);
    TDRMControl h = nullptr;
    Reports r;
    ASSERT_EQ(DRMControl_Create(&h, &tOpt), 0);
    DRMControl_SetCallback(h, &r, Reports::OnEvent);
    ASSERT_EQ(DRMControl_Start(h), 0);
    ASSERT_EQ(DRMControl_SearchAll(h), 0);
    EXPECT_TRUE(WaitFor([&] { return odd.Events("reply").size() >= 200; }, 3000));
    // The next copy is a second away; the new search must not wait for it,
    // nor for the error pauses of the unreachable devices.
    EXPECT_EQ(sim.Events("query").size(), 1u);
    size_t sizQueries = sim.Events("query").size();
    auto t0 = Clock::now();
    ASSERT_EQ(DRMControl_SearchAll(h), 0);
    bool bSent = WaitFor([&] { return sim.Events("query").size() > sizQueries; }, 3000);
    double dMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    DRMControl_Stop(h);
    DRMControl_Release(&h);
    std::string strOut = out.Take();
    lan.Lab().Leave();

    EXPECT_TRUE(bSent);
    EXPECT_LT(dMs, 150) << "the search went out after " << dMs << " ms";
    EXPECT_EQ(r.Distinct(), 25u);
    // One failed acknowledgement per address and pause (the search cleared
    // the pauses once), not one per datagram; summed up in a line or two.
    auto tFailed = SumLines(strOut, "acknowledgements could not be sent");
    EXPECT_GE(tFailed.first, 20);
    EXPECT_LE(tFailed.first, 3 * 20) << strOut;
    EXPECT_LE(tFailed.second, 3) << strOut;
}

TEST(DRMControlBusyLan, FactoryAddressedDevicesWithoutTheAliasAreAllFoundAtOnce)
{
    NX_REQUIRE_LAB();
    // The computer has no link-local alias yet: 250 devices on factory
    // addresses are heard, none can be acknowledged.
    BusyLan lan(nxtest::MakeTempDir("busylan"), 0, 0, "", "198.51.100.1/24", "198.51.100.0/24");
    std::vector<std::string> vCidrs;
    std::set<std::string> sAll;
    for (unsigned i = 0; i < 250; ++i) {
        vCidrs.push_back("169.254.20." + std::to_string(1 + i) + "/16");
        sAll.insert(nxdevsim::MacOf(0xE000 + i));
    }
    lan.StartHost(lan.AddUnroutableHost(vCidrs, 0xE000));
    lan.Lab().Enter(lan.Pc());
    StdoutCapture out;
    Reports r;
    // The real error pause and window; copies at 0, 1 and 2 s.
    Search(
        Option(5100, 5000), r, [&] { return r.Distinct() >= sAll.size(); }, 2000);
    std::string strOut = out.Take();
    lan.Lab().Leave();
    EXPECT_EQ(r.Distinct(), sAll.size());
    double dMs = r.LastOfMs(sAll);
    EXPECT_GE(dMs, 0);
    EXPECT_LT(dMs, 500) << "the last device came after " << dMs << " ms";
    // One failed acknowledgement per address, then the address rests.
    EXPECT_LE(SumLines(strOut, "acknowledgements could not be sent").first, 250) << strOut;
}

TEST(DRMControlBusyLan, LongRepliesAreReadInTheirFirstBytesAndLyingOnesReportedInSums)
{
    NX_REQUIRE_LAB();
    // A reply of 150 bytes is whole; of one of 156 bytes the first 150 hold
    // whole items and name the device; in one of 151 bytes the cut splits the
    // last item, so it is refused. Thirty devices claim addresses they do not
    // send from, in every copy.
    std::vector<nxdevsim::Device> v = {{"192.0.2.10", ",\"reply_pad\":16"},
                                       {"192.0.2.11", ",\"reply_pad\":17"},
                                       {"192.0.2.12", ",\"name\":\"Camera1\",\"reply_pad\":16"}};
    for (int i = 0; i < 30; ++i)
        v.push_back({"192.0.2." + std::to_string(20 + i), ",\"claimed_ip\":\"192.0.2.200\""});
    nxdevsim::Options tOpt;
    tOpt.vArgs = {"--every-copy"};
    tOpt.bThrow = true;
    nxdevsim::DevSimLab site(nxtest::MakeTempDir("busylan"), v, 1, "", tOpt);
    site.Lab().Enter(site.Pc());
    StdoutCapture out;
    Reports r;
    TDRMControlOption tOption = Option(5000, 200);
    // The copies go out at 0, 40 and 80 ms; the long replies come with them.
    Search(
        tOption, r, [&] { return r.Total() >= 3 * 32 && Clock::now() - r.t0 > std::chrono::milliseconds(250); }, 3000);
    std::string strOut = out.Take();
    site.Lab().Leave();

    std::vector<std::string> vLen;
    for (const std::string &e : site.Sim().Events("reply", nxdevsim::LogMacOf(2)))
        vLen.push_back(DevSim::Field(e, "len"));
    ASSERT_FALSE(vLen.empty());
    EXPECT_EQ(vLen[0], "156");
    EXPECT_EQ(DevSim::Field(site.Sim().Events("reply", nxdevsim::LogMacOf(1)).at(0), "len"), "150");
    EXPECT_EQ(DevSim::Field(site.Sim().Events("reply", nxdevsim::LogMacOf(3)).at(0), "len"), "151");
    // The copies act as retries: spread out, not back to back. The simulator
    // stamps a copy when it gets to it, which may be late while it answers
    // the one before, so one gap can look short; no copy can come early, so
    // the first to the last is judged (80 ms sent; back to back is ~0).
    std::vector<std::string> vQueries = site.Sim().Events("query");
    ASSERT_EQ(vQueries.size(), 3u);
    EXPECT_GE(std::stod(DevSim::Field(vQueries[2], "t")) - std::stod(DevSim::Field(vQueries[0], "t")), 0.05);
    std::lock_guard<std::mutex> g(r.m);
    EXPECT_EQ(r.mCount[nxdevsim::MacOf(1)], 3);
    EXPECT_EQ(r.mCount[nxdevsim::MacOf(2)], 3);
    EXPECT_EQ(r.mCount.count(nxdevsim::MacOf(3)), 0u);
    EXPECT_EQ(r.mCount.size(), 32u);
    auto tClaimed = SumLines(strOut, "claimed another address");
    EXPECT_EQ(tClaimed.first, 90) << strOut;
    EXPECT_LE(tClaimed.second, 2) << strOut;
    auto tLong = SumLines(strOut, "longer than 150 bytes");
    EXPECT_EQ(tLong.first, 6) << strOut;
}
