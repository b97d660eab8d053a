/*
 * Runs CNetworkKeeper on interfaces, router and name servers described in a FakeNetConfig, with
 * the Internet check and the gateway search replaced by functions that record their arguments. The
 * fakes speak to the tests through file-level globals, which the fixture resets before each of its
 * tests, so a loop over several cases has to reset them itself. A keeper is built only after its
 * interfaces are described, because its constructor already needs a usable adapter. The discovery
 * tests feed device answers straight into the callback and must drain the event target before they
 * look at the indexes it received. The last test runs detection on a worker and polls for its end.
 */
#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstring>
#include <string>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "CNetworkKeeper.h"
#include "FakeNetConfig.h"

using nxtest::Addr;
using nxtest::FakeNetConfig;

namespace {

// The Internet check passes for the servers listed here; the gateway search
// records its arguments and finds one when told so.
std::vector<std::string> g_vReachable, g_vChecked;
// Arguments of the latest search only; a test that wants to know whether a search ran looks at the
// counter.
std::string g_strRouter, g_strLocal;
int g_iSearches = 0;
bool g_bGateway = true;

// The return value says that the check itself worked, so it is 0 even for a server that does not
// answer; the verdict goes into piReachable. Names are compared as plain text, so a listed server
// must be spelled exactly as in the configuration.
SCODE FakeCheck(int *piReachable, const char *pszServer)
{
    g_vChecked.push_back(pszServer);
    *piReachable = 0;
    for (const auto &s : g_vReachable) {
        if (s == pszServer)
            *piReachable = 1;
    }
    return 0;
}

SCODE FakeSearch(const char *pszRouter, const char *pszLocal, const char *pszIdentity, uint32_t dwTimeoutSec)
{
    ++g_iSearches;
    g_strRouter = pszRouter;
    g_strLocal = pszLocal;
    // These two expectations run inside the keeper's own call, so each test that reaches the
    // search also checks the identity's length and the timeout.
    EXPECT_GE(std::strlen(pszIdentity), 12u);
    EXPECT_EQ(5u, dwTimeoutSec);
    return g_bGateway ? 0 : (SCODE)-1;
}

class NetworkKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the first of the two configured servers passes, so a default run succeeds at its
        // first check.
        g_vReachable = {"198.51.100.53"};
        g_vChecked.clear();
        g_strRouter = g_strLocal = "";
        g_iSearches = 0;
        g_bGateway = true;
        // The services are process-wide, so TearDown has to put the null ones back or the fakes
        // would stay in place for the tests that follow.
        NetProbe_SetServices(FakeCheck, FakeSearch);
        conf.m_dwRouter = Addr("192.168.1.1");
        conf.m_vServers = {"198.51.100.53", "198.51.100.54"};
    }
    void TearDown() override { NetProbe_SetServices(nullptr, nullptr); }
    // As a member it is built before SetUp and outlives TearDown, and so also every keeper that a
    // test body creates.
    FakeNetConfig conf;
};

// One row of the decision table. An interface is given by its kind and its "address/mask" texts,
// where a leading "~" marks an address leased by DHCP. The selected adapter and address are
// zero-based positions in the keeper's own list.
struct DetectCase {
    const char *pszName;
    std::vector<std::pair<ENetIfKind, std::vector<std::string>>> vIfs;
    bool bCheck;
    int iType;
    uint32_t dwSelAdapter, dwSelAddr;
    int iSearches;
    const char *pszLocal;  // of the gateway search
};

TEST_F(NetworkKeeperTest, NetworkTypeDecisions)
{
    // The rows show which finding wins. PPP gives 1 although a private DHCP adapter comes first; a
    // public address gives 2 on a DHCP adapter and 3 on a fixed one, even with private DHCP
    // elsewhere; private addresses alone give 4 with DHCP and 5 without. Type 0 means that no
    // connection was established, here because the check is switched off.
    const std::vector<DetectCase> vCases = {
        {"ppp with Internet",
         {{NETIF_ETHERNET, {"~192.168.1.5/255.255.255.0"}}, {NETIF_PPP, {"203.0.113.9/255.255.255.255"}}},
         true,
         1,
         1,
         0,
         0,
         ""},
        {"public on the first DHCP adapter", {{NETIF_ETHERNET, {"~198.51.100.7/255.255.255.0"}}}, true, 2, 0, 0, 0, ""},
        {"public on a fixed adapter, DHCP elsewhere",
         {{NETIF_ETHERNET, {"~192.168.1.5/255.255.255.0"}}, {NETIF_ETHERNET, {"198.51.100.7/255.255.255.0"}}},
         true,
         3,
         1,
         0,
         0,
         ""},
        {"private DHCP", {{NETIF_ETHERNET, {"~192.168.1.5/255.255.255.0"}}}, true, 4, 0, 0, 1, "192.168.1.5"},
        {"two fixed private adapters: the later one",
         {{NETIF_ETHERNET, {"192.168.1.5/255.255.255.0"}},
          {NETIF_ETHERNET, {"169.254.9.9/255.255.0.0", "10.0.0.5/255.0.0.0"}}},
         true,
         5,
         1,
         1,
         1,
         "10.0.0.5"},
        {"only link-local on the DHCP adapter", {{NETIF_ETHERNET, {"~169.254.4.4/255.255.0.0"}}}, true, 4, 0, 0, 0, ""},
        {"no check", {{NETIF_PPP, {"203.0.113.9/255.255.255.255"}}}, false, 0, 0, 0, 0, ""},
    };
    for (const auto &c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Each case needs its own configuration, since If() adds interfaces and those of earlier
        // rows would otherwise take part in the decision.
        FakeNetConfig local;
        local.m_dwRouter = conf.m_dwRouter;
        local.m_vServers = conf.m_vServers;
        int i = 0;
        for (const auto &f : c.vIfs)
            local.If("if" + std::to_string(i++), f.first, f.second);
        // SetUp runs once for the whole table, so the recorded search has to be cleared for each
        // row.
        g_iSearches = 0;
        g_strLocal = "unset";
        CNetworkKeeper keeper(c.bCheck);
        int iType = -1;
        EXPECT_EQ(0, keeper.DetectNetwork(&iType));
        EXPECT_EQ(c.iType, iType);
        TNWKeeperAdapterInfo tInfo;
        if (keeper.GetAdapterInfo(-1, -1, &tInfo) == 0) {
            const TNetProbeAdapter &a = keeper.GetAdapters()[c.dwSelAdapter];
            EXPECT_EQ(a.ptIPAddrList[c.dwSelAddr].dwIPAddr, tInfo.dwIPAddr);
        }
        // 9 is neither answer, so the checks below also prove that the output is written when the
        // call returns -1.
        char cRouter = 9;
        // The link-local row has type 4 as well but reaches no search, and it is told apart by its
        // text alone; renaming it in the table means renaming it here.
        if (c.iType >= 4 && std::string(c.pszName) != "only link-local on the DHCP adapter") {
            EXPECT_EQ(1, g_iSearches);
            EXPECT_EQ(c.pszLocal, g_strLocal);
            EXPECT_EQ("192.168.1.1", g_strRouter);
            EXPECT_EQ(0, keeper.HasUPnPRouter(&cRouter));
            EXPECT_EQ(1, cRouter);
        } else if (c.iType == 4) {
            // An empty local address fails the search, which still counts as run.
            EXPECT_EQ(0, g_iSearches);
            EXPECT_EQ(0, keeper.HasUPnPRouter(&cRouter));
            EXPECT_EQ(0, cRouter);
        } else {
            // Types 0 to 3 need no gateway. The return value -1 says that no search was run, which
            // differs from 0 with a cleared flag, where it ran and found none.
            EXPECT_EQ(0, g_iSearches);
            EXPECT_EQ(-1, keeper.HasUPnPRouter(&cRouter));
            EXPECT_EQ(0, cRouter);
        }
    }
}

TEST_F(NetworkKeeperTest, PrivateServersAreSkippedWithAPublicAddress)
{
    conf.If("eth0", NETIF_ETHERNET, {"198.51.100.7/255.255.255.0"});
    conf.m_vServers = {"192.168.1.1", "203.0.113.53", "198.51.100.53"};
    CNetworkKeeper keeper(true);
    int iType = -1;
    keeper.DetectNetwork(&iType);
    EXPECT_EQ(3, iType);
    EXPECT_EQ((std::vector<std::string>{"203.0.113.53", "198.51.100.53"}), g_vChecked);
    TNWKeeperAdapterInfo tInfo;
    ASSERT_EQ(0, keeper.GetAdapterInfo(-1, -1, &tInfo));
    EXPECT_EQ(1u, tInfo.dwPublic);
    EXPECT_EQ(Addr("198.51.100.53"), tInfo.dwDNS1);  // the one that passed
    // The failed server is not dropped but moves behind the one that passed, although it came
    // earlier in the configuration.
    EXPECT_EQ(Addr("203.0.113.53"), tInfo.dwDNS2);
    EXPECT_EQ(Addr("192.168.1.1"), tInfo.dwRouter);
    EXPECT_EQ(Addr("255.255.255.0"), tInfo.dwNetmask);
    EXPECT_EQ(0x55, tInfo.abyMAC[5]);
    // The field is longer than a six-byte hardware address, and what follows the address must be
    // zero.
    EXPECT_EQ(0, tInfo.abyMAC[6]);
}

TEST_F(NetworkKeeperTest, NoServerPassesOrNoServerAtAll)
{
    // The second adapter is listed without any address, which the lookups below rely on.
    conf.If("eth0", NETIF_ETHERNET, {"~192.168.1.5/255.255.255.0"}).If("eth1", NETIF_ETHERNET);
    g_vReachable.clear();
    CNetworkKeeper keeper(true);
    int iType = -1;
    keeper.DetectNetwork(&iType);
    EXPECT_EQ(0, iType);
    // A failing server does not end the check: both were tried before the answer became 0.
    EXPECT_EQ(2u, g_vChecked.size());
    TNWKeeperAdapterInfo tInfo;
    // A pattern instead of zeros, so that a failing call which still wrote to the structure would
    // show.
    std::memset(&tInfo, 0x5a, sizeof tInfo);
    EXPECT_EQ(-1, keeper.GetAdapterInfo(1, 0, &tInfo));  // no address: untouched
    EXPECT_EQ(0x5a5a5a5au, tInfo.dwIPAddr);
    EXPECT_EQ(-1, keeper.GetAdapterInfo(7, 0, &tInfo));
    // The same keeper detects again and must take up the changed server list. With no server left
    // to try, nothing can pass, even though the fake would now accept one.
    conf.m_vServers.clear();
    g_vReachable = {"198.51.100.53"};
    keeper.DetectNetwork(&iType);
    EXPECT_EQ(0, iType);
}

TEST_F(NetworkKeeperTest, HostNameAndServers)
{
    conf.If("eth0", NETIF_ETHERNET);
    // Longer than the buffer on purpose: 129 bytes hold 128 characters and the terminator, so the
    // name is cut to 128.
    conf.m_strHost = std::string(200, 'h');
    conf.m_vServers = {"198.51.100.1", "fe80::1", "198.51.100.2", "198.51.100.3"};
    CNetworkKeeper keeper(true);
    char szHost[129];
    uint32_t adw[2] = {9, 9}, dwCount = 9;
    EXPECT_EQ(0, keeper.GetHostNameAndDNS(szHost, adw, 2, &dwCount));
    EXPECT_EQ(std::string(128, 'h'), szHost);
    EXPECT_EQ(2u, dwCount);
    EXPECT_EQ(Addr("198.51.100.1"), adw[0]);
    EXPECT_EQ(Addr("198.51.100.2"), adw[1]);
}

TEST(NetworkKeeperStatics, HostRangeTextsAndMac)
{
    struct {
        const char *pszAddr, *pszMask, *pszFirst;
        uint32_t dwCount;
    } aCases[] = {{"10.1.3.77", "255.255.255.0", "10.1.3.1", 254},
                  {"10.1.3.77", "255.255.254.0", "10.1.2.1", 510},
                  {"10.1.3.77", "255.255.255.255", "10.1.3.77", 0},
                  {"10.1.3.77", "255.255.255.254", "10.1.3.77", 0},
                  {"10.1.3.77", "0.0.0.0", nullptr, 0},
                  {"169.254.9.9", "255.255.0.0", "169.254.0.1", 65534}};
    for (const auto &c : aCases) {
        SCOPED_TRACE(std::string(c.pszAddr) + "/" + c.pszMask);
        uint32_t dwFirst = 1, dwCount = 1;
        EXPECT_EQ(0, CNetworkKeeper::GetHostRange(Addr(c.pszAddr), Addr(c.pszMask), &dwFirst, &dwCount));
        EXPECT_EQ(c.dwCount, dwCount);
        if (c.pszFirst) {
            char sz[16];
            CNetworkKeeper::IPToString(sz, dwFirst);
            EXPECT_STREQ(c.pszFirst, sz);
        }
    }
    const uint8_t aby[6] = {0x00, 0x02, 0xd1, 0xab, 0x0c, 0xff};
    // Room for 17 characters with separators plus the terminator, which is also enough for the
    // longest IPv4 text further down.
    char sz[18];
    EXPECT_EQ(0, CNetworkKeeper::MacToString(aby, true, sz));
    EXPECT_STREQ("00-02-D1-AB-0C-FF", sz);
    EXPECT_EQ(0, CNetworkKeeper::MacToString(aby, false, sz));
    EXPECT_STREQ("0002D1AB0CFF", sz);
    EXPECT_EQ(-1, CNetworkKeeper::MacToString(nullptr, false, sz));
    EXPECT_EQ(-1, CNetworkKeeper::MacToString(aby, false, nullptr));
    CNetworkKeeper::IPToString(sz, Addr("255.255.255.255"));
    EXPECT_STREQ("255.255.255.255", sz);
    EXPECT_EQ(1, CNetworkKeeper::IsPrivateAddress("172.16.0.1"));
    EXPECT_EQ(0, CNetworkKeeper::IsPrivateAddress("172.32.0.1"));
}

TEST(NetworkKeeperStart, UnreadableAdaptersEndTheProcessSaying)
{
    // In this style the child process starts the test program afresh instead of going on from a
    // fork, which matters when threads may exist. The configuration is therefore built inside the
    // statement, where the child runs it. Loopback does not count as an adapter, so the
    // constructor itself ends the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeNetConfig conf;
            conf.If("lo", NETIF_LOOPBACK);
            CNetworkKeeper keeper(true);
        },
        ::testing::ExitedWithCode(255), "cannot read the list of network adapters");
}

// The discovery callback alone, driven as the engine's worker drives it.
class DiscoveryRecordsTest : public NetworkKeeperTest {
protected:
    // The order matters: the base class installs the fakes and the router, then the interface is
    // added, and only then can the keeper be built.
    void SetUp() override
    {
        NetworkKeeperTest::SetUp();
        conf.If("eth0", NETIF_ETHERNET, {"192.168.1.5/255.255.255.0"});
        pKeeper.reset(new CNetworkKeeper(true));
        // The context the keeper hands to the engine; no link is known, so no
        // neighbour entry can be made here.
        ctx[0] = &target;
        ctx[1] = pKeeper.get();
        // The event carries just the record's index and the keeper; the device data is fetched
        // with GetDeviceRecord.
        target.Bind(EVT_NWKEEPER_DEVICE_FOUND, [this](wxCommandEvent &e) {
            vIndexes.push_back(e.GetExtraLong());
            EXPECT_EQ(-1, e.GetId());
            EXPECT_EQ(pKeeper.get(), e.GetClientData());
        });
    }
    // Plays one device answer. The structure lives only for this call, so the keeper has to copy
    // what it wants to keep. byLast changes the hardware address, which lets answers come from
    // different devices.
    int Answer(const char *pszIP, uint8_t byLast, uint32_t dwEvent = DRMCONTROL_EVENT_DEVICE)
    {
        TDRMDeviceInfo t;
        std::memset(&t, 0, sizeof t);
        std::strcpy(t.szName, "Camera");
        const uint8_t abyMac[6] = {0x00, 0x02, 0xd1, 0, 0, byLast};
        std::memcpy(t.abyMAC, abyMac, 6);
        std::strcpy(t.szIPAddress, pszIP);
        std::strcpy(t.szModelName, "CAM1000");
        t.wHTTPPort = 80;
        t.dwFlags = 0x1234;
        return CNetworkKeeper::OnDRMDeviceFound(ctx, dwEvent, &t);
    }
    // Members are destroyed in reverse order, so wx is up before the event target exists and stays
    // up until the keeper and the target are gone.
    wxInitializer init;
    nxtest::EventTarget target;
    void *ctx[2];
    std::unique_ptr<CNetworkKeeper> pKeeper;
    std::vector<long> vIndexes;
};

TEST_F(DiscoveryRecordsTest, DuplicatesNoAddressAndOtherEvents)
{
    ASSERT_EQ(3u, pKeeper->GetDRMState());
    // A repeated answer gets a record of its own, so the two equal ones become 0 and 1. The answer
    // without an address adds nothing, nor does the end event, although it is handed a filled
    // device; index 2 therefore does not exist.
    Answer("192.168.1.20", 1);
    Answer("192.168.1.20", 1);
    Answer("0.0.0.0", 2);
    Answer("192.168.1.21", 3, DRMCONTROL_EVENT_END);
    EXPECT_EQ(3u, pKeeper->GetDRMState());
    target.Drain();
    EXPECT_EQ((std::vector<long>{0, 1}), vIndexes);
    TNWKeeperDRMServerInfo t;
    ASSERT_TRUE(pKeeper->GetDeviceRecord(1, t));
    EXPECT_STREQ("192.168.1.20", t.szIPAddress);
    EXPECT_STREQ("CAM1000", t.szModelName);
    EXPECT_EQ(0x1234u, t.dwDeviceFlags);
    EXPECT_EQ(0u, t.bLinkLocalIP);
    // A lookup past the last record must return false and leave the caller's structure as it was.
    std::memset(&t, 0x5a, sizeof t);
    EXPECT_FALSE(pKeeper->GetDeviceRecord(2, t));
    EXPECT_EQ(0x5a, (uint8_t)t.szName[0]);
    EXPECT_TRUE(pKeeper->GetAddedNeighbours().empty());
}

TEST_F(DiscoveryRecordsTest, ManyWorkersOneReader)
{
    // Appends may move the records while the GUI thread copies them.
    std::vector<std::thread> vThreads;
    for (int w = 0; w < 4; ++w) {
        vThreads.emplace_back([this, w] {
            // Each worker waits for state 3, the state in which the test above gives its answers,
            // before every one of its 200 calls.
            for (int i = 0; i < 200; ++i) {
                while (pKeeper->GetDRMState() != 3)
                    std::this_thread::yield();
                Answer("192.168.1.30", (uint8_t)w);
            }
        });
    }
    std::atomic<int> iDone{0};
    // Joining happens on a thread of its own so that this one can read records while they are
    // still being added.
    std::thread joiner([&] {
        for (auto &th : vThreads)
            th.join();
        iDone = 1;
    });
    size_t uSeen = 0;
    TNWKeeperDRMServerInfo t;
    for (;;) {
        // The flag must be read before the sweep. If it was already set, no worker can append any
        // more and the sweep sees everything; read afterwards, it could hide records added between
        // the end of the sweep and the flag.
        bool bLast = iDone.load() == 1;
        // The lookup fails at the first index not yet filled, so uSeen is both the next index to
        // read and the number of records read.
        while (pKeeper->GetDeviceRecord(uSeen, t)) {
            EXPECT_STREQ("192.168.1.30", t.szIPAddress);
            ++uSeen;
        }
        if (bLast)
            break;
    }
    joiner.join();
    // How many of the 800 answers become records is left open; what counts is that each record is
    // whole and has its event.
    EXPECT_GT(uSeen, 0u);
    // One event per record, each with its own index.
    target.Drain();
    ASSERT_EQ(uSeen, vIndexes.size());
    // The events must arrive in the order of the records, without a gap or a repeat, whichever
    // worker added them.
    for (size_t i = 0; i < uSeen; ++i)
        EXPECT_EQ((long)i, vIndexes[i]);
}

TEST_F(NetworkKeeperTest, DetectionWorkerAndItsResult)
{
    conf.If("eth0", NETIF_ETHERNET, {"~192.168.1.5/255.255.255.0"});
    wxInitializer init;
    CNetworkKeeper keeper(true);
    CNetworkKeeperUI ui(&keeper, nullptr, nullptr);
    bool bConnected = false, bRouter = false;
    int iType = -1;
    TNWKeeperAdapterInfo tInfo;
    // Before a detection has finished there is no result to hand out, and the call says so with
    // -1.
    EXPECT_EQ(-1, ui.GetDetectResult(&bConnected, &bRouter, &tInfo, &iType));
    ASSERT_EQ(0, ui.DetectNetworkType(false));
    // The worker fills in the result, so it is asked for only once the done flag is seen.
    while (!ui.IsDetectDone())
        std::this_thread::yield();
    ASSERT_EQ(0, ui.GetDetectResult(&bConnected, &bRouter, &tInfo, &iType));
    // A private DHCP address gives type 4, the first server passes the check, and the fake search
    // reports a gateway, so both flags must be set.
    EXPECT_EQ(4, iType);
    EXPECT_TRUE(bConnected);
    EXPECT_TRUE(bRouter);
    EXPECT_EQ(Addr("192.168.1.5"), tInfo.dwIPAddr);
}

}  // namespace
