// The discovery engine against simulated cameras in a lab: which sockets it
// opens, what it sends, which replies it reports and acknowledges, how it
// scales and how it stops.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DevSimLab.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "oslayer/OSFault.h"
#include "servermanager/DRMControl.h"

namespace {

using Clock = std::chrono::steady_clock;
using nxdevsim::DevSim;
using nxdevsim::MacOf;
using nxdevsim::Profile;

struct Collector {
    std::mutex m;
    std::vector<TDRMDeviceInfo> vFound;
    int iEnds = 0;
    int iFailed = 0;
    std::function<void(uint32_t)> fnHook;  // runs on the worker, outside the lock

    size_t Count()
    {
        std::lock_guard<std::mutex> g(m);
        return vFound.size();
    }
    std::vector<TDRMDeviceInfo> Found()
    {
        std::lock_guard<std::mutex> g(m);
        return vFound;
    }
};

int OnEvent(void *pvContext, uint32_t dwEvent, void *pvData)
{
    Collector *pt = static_cast<Collector *>(pvContext);
    {
        std::lock_guard<std::mutex> g(pt->m);
        if (dwEvent == DRMCONTROL_EVENT_DEVICE)
            pt->vFound.push_back(*static_cast<TDRMDeviceInfo *>(pvData));
        else if (dwEvent == DRMCONTROL_EVENT_END)
            ++pt->iEnds;
        else if (dwEvent == DRMCONTROL_EVENT_SEARCH_FAILED)
            ++pt->iFailed;
    }
    if (pt->fnHook)
        pt->fnHook(dwEvent);
    return 0;
}

bool WaitFor(const std::function<bool()> &fn, int iMs)
{
    auto tEnd = Clock::now() + std::chrono::milliseconds(iMs);
    while (!fn()) {
        if (Clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t CountDir(const char *pszDir)
{
    size_t n = 0;
    DIR *pd = opendir(pszDir);
    while (pd && readdir(pd))
        ++n;
    if (pd)
        closedir(pd);
    return n;
}

size_t ThreadCount()
{
    return CountDir("/proc/self/task");
}

std::string MacText(const TDRMDeviceInfo &t)
{
    char sz[13];
    std::snprintf(sz, sizeof(sz), "%02X%02X%02X%02X%02X%02X", t.abyMAC[0], t.abyMAC[1], t.abyMAC[2], t.abyMAC[3],
                  t.abyMAC[4], t.abyMAC[5]);
    return sz;
}

std::string Colons(const std::string &strMac)
{
    std::string s;
    for (size_t i = 0; i < 12; i += 2)
        s += (i ? ":" : "") + strMac.substr(i, 2);
    return s;
}

// Short pauses keep the tests quick; the search logic is unchanged by them.
TDRMControlOption FastOption(uint16_t wPort)
{
    TDRMControlOption t{};
    t.wLocalPort = wPort;
    t.dwOption = 1;
    t.dwPassPauseMs = 20;
    t.dwReleaseWaitMs = 3000;
    t.dwErrorPauseMs = 20;
    t.dwSearchWindowMs = 200;
    return t;
}

// A computer and a device host on one segment, the simulator running.
struct Site : nxdevsim::DevSimLab {
    Site(const std::string &strPcCidr, const std::string &strCamCidr)
        : DevSimLab(strPcCidr, strCamCidr), lab(Lab()), pLan(&Lan()), pPc(&Pc()), pCams(&Devices())
    {
    }
    nxlab::Lab &lab;
    nxlab::Host *pLan;
    nxlab::Host *pPc;
    nxlab::Host *pCams;
    std::string strDir = nxtest::MakeTempDir("drm");
};

}  // namespace

TEST(DRMControlLab, OneSocketPerAddressAliasIncluded)
{
    NX_REQUIRE_LAB();
    Site site("192.0.2.1/24", "192.0.2.10/24");
    site.lab.AddAddress(*site.pPc, "eth0", "169.254.7.8/16");
    site.lab.AddAddress(*site.pCams, "eth0", "169.254.20.1/16");
    // A second interface with the same address gets no second socket (it
    // could not bind the same address and port anyway); which of the two
    // interfaces the kernel sends that address's broadcast on is its choice,
    // so a second simulator listens there.
    nxlab::Host &lan2 = site.lab.AddSegment("lan2");
    nxlab::Host &cams2 = site.lab.AddHost("devices2");
    site.lab.Connect(*site.pPc, lan2, "192.0.2.1/24");
    site.lab.Connect(cams2, lan2, "192.0.2.20/24");
    std::string strDevsim = nxtest::SourcePath("tests/devsim/devsim.py");
    DevSim sim(site.lab, *site.pCams, strDevsim, site.strDir, {{MacOf(1), "192.0.2.10"}, {MacOf(2), "169.254.20.1"}});
    std::string strDir2 = site.strDir + "/lan2";
    mkdir(strDir2.c_str(), 0700);
    DevSim sim2(site.lab, cams2, strDevsim, strDir2, {{MacOf(3), "192.0.2.20"}});

    site.lab.Enter(*site.pPc);
    TDRMControlOption tOpt = FastOption(4100);
    TDRMControl h = nullptr;

    // A socket that cannot be made fails the whole set-up and leaks none.
    size_t sizFds = CountDir("/proc/self/fd");
    OSFault_Arm(OSFAULT_SOCKET, 2);
    EXPECT_EQ(DRMControl_Create(&h, &tOpt), -1);
    OSFault_DisarmAll();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(CountDir("/proc/self/fd"), sizFds);

    Collector c;
    ASSERT_EQ(DRMControl_Create(&h, &tOpt), 0);
    ASSERT_EQ(DRMControl_SetCallback(h, &c, OnEvent), 0);
    ASSERT_EQ(DRMControl_Start(h), 0);
    ASSERT_EQ(DRMControl_SearchAll(h), 0);
    auto fnReplies = [&] { return sim.Events("reply").size() + sim2.Events("reply").size(); };
    EXPECT_TRUE(WaitFor([&] { return fnReplies() >= 3 && c.Count() >= fnReplies(); }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(DRMControl_Stop(h), 0);
    EXPECT_EQ(DRMControl_Release(&h), 0);
    site.lab.Leave();

    std::map<std::string, int> mSources;
    for (const DevSim *p : {&sim, &sim2}) {
        for (const std::string &q : p->Events("query")) {
            ++mSources[DevSim::Field(q, "src")];
            EXPECT_EQ(DevSim::Field(q, "dst"), "255.255.255.255");
            EXPECT_EQ(DevSim::Field(q, "len"), "5");
        }
    }
    std::map<std::string, int> mWant = {{"192.0.2.1:4100", 3}, {"169.254.7.8:4100", 3}};
    EXPECT_EQ(mSources, mWant);
    // Both devices of the first segment answer at least the alias's query.
    std::set<std::string> sFound;
    for (const TDRMDeviceInfo &t : c.Found())
        sFound.insert(MacText(t) + "@" + t.szIPAddress);
    EXPECT_TRUE(sFound.count(MacOf(1) + "@192.0.2.10"));
    EXPECT_TRUE(sFound.count(MacOf(2) + "@169.254.20.1"));
    EXPECT_EQ(c.Count(), fnReplies());
}

TEST(DRMControlLab, MacSearchReportsOnlyThatDeviceAndTheFilterStays)
{
    NX_REQUIRE_LAB();
    Site site("192.0.2.1/24", "192.0.2.10/24");
    site.lab.AddAddresses(*site.pCams, "eth0", {"192.0.2.11/24", "192.0.2.12/24"});
    DevSim sim(site.lab, *site.pCams, nxtest::SourcePath("tests/devsim/devsim.py"), site.strDir,
               {{MacOf(0xA1), "192.0.2.10"}, {MacOf(0xB2), "192.0.2.11"}, {MacOf(0xC3), "192.0.2.12"}});
    const std::string strWanted = MacOf(0xB2);
    std::string strLower = strWanted;
    for (char &ch : strLower)
        ch = (char)std::tolower((unsigned char)ch);

    site.lab.Enter(*site.pPc);
    TDRMControlOption tOpt = FastOption(4200);
    TDRMControl h = nullptr;
    Collector c;
    ASSERT_EQ(DRMControl_Create(&h, &tOpt), 0);
    DRMControl_SetCallback(h, &c, OnEvent);
    ASSERT_EQ(DRMControl_Start(h), 0);
    ASSERT_EQ(DRMControl_Search(h, strLower.c_str()), 0);
    // A later search replaces the copies still due, so let these go out first.
    EXPECT_TRUE(WaitFor([&] { return c.Count() >= 1 && sim.Events("query").size() >= 3; }, 3000));
    // Then a search for all: every device answers, the old filter still holds.
    ASSERT_EQ(DRMControl_SearchAll(h), 0);
    EXPECT_TRUE(WaitFor([&] { return sim.Events("reply").size() >= 4; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<TDRMDeviceInfo> vFound = c.Found();
    DRMControl_Stop(h);
    DRMControl_Release(&h);

    // A text of 11 characters is no MAC: all devices, no filter.
    Collector c2;
    ASSERT_EQ(DRMControl_Create(&h, &tOpt), 0);
    DRMControl_SetCallback(h, &c2, OnEvent);
    ASSERT_EQ(DRMControl_Start(h), 0);
    ASSERT_EQ(DRMControl_Search(h, strWanted.substr(0, 11).c_str()), 0);
    EXPECT_TRUE(WaitFor([&] { return c2.Count() >= 3 && sim.Events("query").size() >= 9; }, 3000));
    DRMControl_Stop(h);
    DRMControl_Release(&h);
    site.lab.Leave();

    ASSERT_EQ(vFound.size(), 2u);
    for (const TDRMDeviceInfo &t : vFound) {
        EXPECT_EQ(MacText(t), strWanted);
        EXPECT_STREQ(t.szIPAddress, "192.0.2.11");
    }
    std::vector<std::string> vQueries = sim.Events("query");
    ASSERT_EQ(vQueries.size(), 9u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(DevSim::Field(vQueries[i], "len"), "13");
        EXPECT_EQ(DevSim::Field(vQueries[i], "mac"), strWanted);
    }
    for (size_t i = 3; i < 9; ++i)
        EXPECT_EQ(DevSim::Field(vQueries[i], "len"), "5");
    EXPECT_EQ(c2.Count(), 3u);
}

TEST(DRMControlLab, OnlyUsableRepliesAreReportedAndAcknowledged)
{
    NX_REQUIRE_LAB();
    Site site("192.0.2.1/24", "192.0.2.10/24");
    site.lab.AddAddresses(*site.pCams, "eth0", {"192.0.2.11/24", "192.0.2.12/24", "192.0.2.13/24", "192.0.2.14/24"});
    std::vector<Profile> v = {{MacOf(1), "192.0.2.10"},
                              {MacOf(2), "192.0.2.11"},
                              {MacOf(3), "192.0.2.12"},
                              {MacOf(4), "192.0.2.13"},
                              {MacOf(5), "192.0.2.14"}};
    v[0].strName = "Front door";
    v[0].strModel = "CAM2000";
    v[0].iHttpPort = 8080;
    v[0].iPort2 = 8554;
    v[0].uFlags = 0x00030201;
    v[0].strShortText = "abc";
    v[1].bNoHttpPort = true;
    v[2].bMalformed = true;
    v[3].strClaimedIp = "192.0.2.99";
    v[4].bSilent = true;
    DevSim sim(site.lab, *site.pCams, nxtest::SourcePath("tests/devsim/devsim.py"), site.strDir, v);

    site.lab.Enter(*site.pPc);
    TDRMControlOption tOpt = FastOption(4300);
    TDRMControl h = nullptr;
    Collector c;
    ASSERT_EQ(DRMControl_Create(&h, &tOpt), 0);
    DRMControl_SetCallback(h, &c, OnEvent);
    ASSERT_EQ(DRMControl_Start(h), 0);
    ASSERT_EQ(DRMControl_SearchAll(h), 0);
    EXPECT_TRUE(WaitFor([&] { return sim.Events("ack").size() >= 2 && sim.Events("reply").size() >= 3; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DRMControl_Stop(h);
    DRMControl_Release(&h);
    site.lab.Leave();

    std::map<std::string, TDRMDeviceInfo> mFound;
    for (const TDRMDeviceInfo &t : c.Found())
        mFound[MacText(t)] = t;
    ASSERT_EQ(mFound.size(), 2u);
    ASSERT_TRUE(mFound.count(MacOf(1)));
    const TDRMDeviceInfo &a = mFound[MacOf(1)];
    EXPECT_STREQ(a.szName, "Front door");
    EXPECT_STREQ(a.szModelName, "CAM2000");
    EXPECT_STREQ(a.szIPAddress, "192.0.2.10");
    EXPECT_EQ(a.wHTTPPort, 8080);  // little-endian on the wire, as sent
    EXPECT_EQ(a.wPort2, 8554);
    EXPECT_EQ(a.dwFlags, 0x00030201u);
    EXPECT_STREQ(a.szShortText, "abc");
    // The claimed address is not where the reply came from: the sender's is reported.
    ASSERT_TRUE(mFound.count(MacOf(4)));
    EXPECT_STREQ(mFound[MacOf(4)].szIPAddress, "192.0.2.13");

    std::map<std::string, int> mAcks;
    for (const std::string &e : sim.Events("ack"))
        ++mAcks[DevSim::Field(e, "dev")];
    std::map<std::string, int> mWant = {{Colons(MacOf(1)), 1}, {Colons(MacOf(4)), 1}};
    EXPECT_EQ(mAcks, mWant);
    EXPECT_EQ(sim.Events("silent").size(), 1u);
    EXPECT_EQ(sim.Events("reply").size(), 4u);  // all but the silent one answered
}

TEST(DRMControlLab, EveryOneOf250DevicesIsReportedOnce)
{
    NX_REQUIRE_LAB();
    const unsigned uDevices = 250;
    Site site("198.51.100.1/24", "198.51.100.2/24");
    std::vector<std::string> vCidrs;
    std::vector<Profile> v;
    for (unsigned i = 0; i < uDevices; ++i) {
        std::string strIp = "198.51.100." + std::to_string(2 + i);
        if (i > 0)
            vCidrs.push_back(strIp + "/24");
        v.push_back({MacOf(i), strIp});
    }
    site.lab.AddAddresses(*site.pCams, "eth0", vCidrs);
    DevSim sim(site.lab, *site.pCams, nxtest::SourcePath("tests/devsim/devsim.py"), site.strDir, v);

    site.lab.Enter(*site.pPc);
    // The real pacing: a 100 ms pass, as the application runs it.
    TDRMControlOption tOpt{};
    tOpt.wLocalPort = 4400;
    tOpt.dwOption = 1;
    TDRMControl h = nullptr;
    Collector c;
    ASSERT_EQ(DRMControl_Create(&h, &tOpt), 0);
    DRMControl_SetCallback(h, &c, OnEvent);
    ASSERT_EQ(DRMControl_Start(h), 0);
    auto t0 = Clock::now();
    ASSERT_EQ(DRMControl_SearchAll(h), 0);
    // The application's search window is 5 s.
    EXPECT_TRUE(WaitFor([&] { return c.Count() >= uDevices; }, 5000));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DRMControl_Stop(h);
    DRMControl_Release(&h);
    site.lab.Leave();

    std::map<std::string, int> mSeen;
    for (const TDRMDeviceInfo &t : c.Found())
        ++mSeen[MacText(t)];
    EXPECT_EQ(mSeen.size(), uDevices) << "after " << ms << " ms";
    for (auto &kv : mSeen)
        EXPECT_EQ(kv.second, 1) << kv.first;
    RecordProperty("last_device_ms", std::to_string(ms));
}

// Stopping needs no devices: a host with nothing but loopback gives a handle
// without sockets, whose searches send nothing.
TEST(DRMControlLab, StopAndReleaseAreCooperativeAndPrompt)
{
    NX_REQUIRE_LAB();
    nxlab::Lab lab;
    nxlab::Host &pc = lab.AddHost("computer");
    lab.Enter(pc);
    // Sanitizers start a helper thread with the first thread of the process.
    std::thread([] {}).join();
    size_t sizThreads = ThreadCount();
    TDRMControlOption tOpt = FastOption(4500);
    enum Way { kStopThenRelease, kReleaseOnly, kStopOnFullQueueInCallback, kReleaseInCallback, kReleaseWhileStuck };
    for (Way eWay :
         {kStopThenRelease, kReleaseOnly, kStopOnFullQueueInCallback, kReleaseInCallback, kReleaseWhileStuck}) {
        SCOPED_TRACE(eWay);
        TDRMControl h = nullptr;
        Collector c;
        std::atomic<int> iStopResult{1};
        std::atomic<bool> bReleased{false};
        std::atomic<bool> bCallbackDone{false};
        // A callback that outlasts the release wait: Release must return and
        // the worker free the handle itself, with no callback after Release.
        tOpt.dwReleaseWaitMs = eWay == kReleaseWhileStuck ? 300 : 3000;
        ASSERT_EQ(DRMControl_Create(&h, &tOpt), 0);
        DRMControl_SetCallback(h, &c, OnEvent);
        // A MAC text that is not hexadecimal makes a search fail: event 5,
        // a way to get into the callback without devices.
        if (eWay == kStopOnFullQueueInCallback) {
            c.fnHook = [&](uint32_t dwEv) {
                if (dwEv != DRMCONTROL_EVENT_SEARCH_FAILED)
                    return;
                while (DRMControl_SearchAll(h) == 0) {
                }
                iStopResult = DRMControl_Stop(h);
            };
        } else if (eWay == kReleaseWhileStuck) {
            c.fnHook = [&](uint32_t dwEv) {
                if (dwEv == DRMCONTROL_EVENT_SEARCH_FAILED) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
                    bCallbackDone = true;
                }
            };
        } else if (eWay == kReleaseInCallback) {
            c.fnHook = [&](uint32_t dwEv) {
                if (dwEv == DRMCONTROL_EVENT_SEARCH_FAILED) {
                    DRMControl_Release(&h);
                    bReleased = true;
                }
            };
        }
        ASSERT_EQ(DRMControl_Start(h), 0);
        EXPECT_EQ(DRMControl_Start(h), -1);
        ASSERT_EQ(DRMControl_Search(h, "GG02D1000001"), 0);
        ASSERT_TRUE(WaitFor(
            [&] {
                std::lock_guard<std::mutex> g(c.m);
                return c.iFailed == 1;
            },
            2000));
        auto t0 = Clock::now();
        if (eWay == kStopThenRelease) {
            EXPECT_EQ(DRMControl_Stop(h), 0);
            EXPECT_EQ(DRMControl_Release(&h), 0);
        } else if (eWay == kReleaseOnly) {
            EXPECT_EQ(DRMControl_Release(&h), 0);
        } else if (eWay == kStopOnFullQueueInCallback) {
            EXPECT_TRUE(WaitFor(
                [&] {
                    std::lock_guard<std::mutex> g(c.m);
                    return c.iEnds == 1;
                },
                2000));
            EXPECT_EQ(iStopResult.load(), -2);
            EXPECT_EQ(DRMControl_Release(&h), 0);
        } else if (eWay == kReleaseInCallback) {
            EXPECT_TRUE(WaitFor([&] { return bReleased.load(); }, 3000));
        } else {
            EXPECT_EQ(DRMControl_Release(&h), 0);
            EXPECT_FALSE(bCallbackDone.load());
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        // Releasing its own thread record costs the worker the thread layer's
        // fixed 1 s stop wait; everything else ends within a pass or two.
        EXPECT_LT(ms, eWay == kReleaseInCallback || eWay == kReleaseWhileStuck ? 3000 : 1000);
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() == sizThreads; }, 3000)) << ThreadCount();
        std::lock_guard<std::mutex> g(c.m);
        // The end is reported once, but never after a Release has returned.
        EXPECT_EQ(c.iEnds, eWay == kReleaseInCallback || eWay == kReleaseWhileStuck ? 0 : 1);
    }
    lab.Leave();
}

TEST(DRMControlLab, CreateFailsCleanlyAtEveryAllocation)
{
    NX_REQUIRE_LAB();
    nxlab::Lab lab;
    nxlab::Host &pc = lab.AddHost("computer");
    lab.Connect(pc, lab.AddSegment("lan"), "192.0.2.1/24");
    lab.Enter(pc);
    TDRMControlOption tOpt = FastOption(4600);
    size_t sizFds = CountDir("/proc/self/fd");
    int iCreated = 0;
    for (int n = 1; n <= 12; ++n) {
        TDRMControl h = nullptr;
        OSFault_Arm(OSFAULT_ALLOC, n);
        int iResult = DRMControl_Create(&h, &tOpt);
        OSFault_DisarmAll();
        if (iResult == 0) {
            ++iCreated;
            EXPECT_EQ(DRMControl_Release(&h), 0);
        } else {
            EXPECT_TRUE(iResult == -1 || iResult == -5) << n << ": " << iResult;
            EXPECT_EQ(h, nullptr);
        }
        EXPECT_EQ(CountDir("/proc/self/fd"), sizFds) << n;
    }
    // The last rounds arm an allocation that Create no longer makes.
    EXPECT_GT(iCreated, 0);
    EXPECT_LT(iCreated, 12);
    lab.Leave();
}
