/*
 * Runs the network keeper and the probe functions against real interfaces, addresses, neighbour
 * tables and sockets in lab network namespaces. A test first builds its hosts and their peers,
 * then moves its own thread into the computer under test, through InLab or the UPnP lab's
 * EnterClient, since a socket belongs to the namespace of the thread that opens it. Results are
 * read from the keeper and compared with what the ip program reports. A keeper must be destroyed
 * while the thread is still inside, so that its clean-up acts on the lab's adapters and not on the
 * machine's.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/fileconf.h>
#include <wx/init.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CNetworkKeeper.h"
#include "FakeNetConfig.h"
#include "DevSimLab.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "UpnpLab.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"

using nxlab::Host;
using nxlab::Lab;

namespace {

// Gives the link's text, such as "net:[4026531840]", which is the same for two threads exactly
// when they share a network namespace. thread-self matters because a thread can change namespace
// alone. readlink adds no terminator, so the length it returns is used; a failure gives an empty
// string.
std::string ThreadNetNs()
{
    char sz[128] = {0};
    ssize_t n = readlink("/proc/thread-self/ns/net", sz, sizeof sz - 1);
    return n > 0 ? std::string(sz, (size_t)n) : std::string();
}

// Everything below changes addresses, routes or neighbour entries: it runs
// only once this thread has left the machine's own namespace.
class InLab {
public:
    // The home namespace is noted in the initialiser list, before Enter moves the thread. If the
    // move did not happen, or cannot be confirmed because the name is empty, the process aborts: a
    // failed test assertion here would merely leave the constructor, and the body of the test
    // would go on to change the machine's own network.
    InLab(Lab &lab, Host &host) : m_lab(lab), m_strHome(ThreadNetNs())
    {
        lab.Enter(host);
        std::string strNow = ThreadNetNs();
        if (strNow.empty() || strNow == m_strHome) {
            lab.Leave();
            std::fprintf(stderr, "refusing to run outside a lab namespace\n");
            std::abort();
        }
    }
    // Also runs when an assertion returns early from a test. Objects declared after the InLab are
    // destroyed first, so a keeper declared inside the block still does its clean-up in the
    // namespace.
    ~InLab() { m_lab.Leave(); }

private:
    // A reference, so the Lab has to outlive this object.
    Lab &m_lab;
    std::string m_strHome;
};

std::set<std::string> Addrs(Lab &lab, Host &host, const std::string &strIf)
{
    std::string strOut;
    lab.Exec(host, {"ip", "-4", "-o", "addr", "show", "dev", strIf}, &strOut);
    std::set<std::string> s;
    std::regex re("inet ([0-9.]+/[0-9]+)");
    for (std::sregex_iterator it(strOut.begin(), strOut.end(), re), end; it != end; ++it)
        s.insert((*it)[1]);
    return s;
}

// Moves HOME to an empty directory, so the record of added aliases that the keeper writes there is
// neither taken from nor left in the real user's home. It must be made before the record is first
// opened.
class HomeDir {
public:
    HomeDir() : m_strDir(nxtest::MakeTempDir("netkeeper-home"))
    {
        const char *psz = std::getenv("HOME");
        m_strOld = psz ? psz : "";
        setenv("HOME", m_strDir.c_str(), 1);
    }
    ~HomeDir() { setenv("HOME", m_strOld.c_str(), 1); }
    // On Unix, wxFileConfig keeps a user's file in HOME under the application's name with a
    // leading dot. This is therefore the same file that the alias test fills through wxFileConfig.
    std::string Record() const { return m_strDir + "/.Zuvivo Dododaduv"; }
    std::string m_strDir, m_strOld;
};

// A missing file reads as an empty string, so a check that some text is absent also passes when
// the file itself is gone.
std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Builds a computer with two adapters and one peer that plays both name server and web server,
// then compares what the keeper read from the kernel and the resolver file with the values set up
// here.
TEST(NetworkKeeperLab, LinuxProviderLeaseRouterServersAndType)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("netkeeper-detect");
    Lab lab;
    Host &lan = lab.AddSegment("lan");
    Host &pc = lab.AddHost("computer");
    Host &net = lab.AddHost("internet");
    lab.Connect(pc, lan, "192.0.2.1/24");
    lab.Connect(pc, lan, "169.254.20.1/16");  // a fixed second adapter, never public
    // Gives the address a finite lifetime of 3600 seconds, as a DHCP client does. The second
    // adapter's address stays permanent, and this difference is what the two bDhcpEnabled checks
    // further down rest on.
    lab.Must(pc,
             {"ip", "addr", "replace", "192.0.2.1/24", "dev", "eth0", "valid_lft", "3600", "preferred_lft", "3600"});
    lab.SetDefaultRoute(pc, "192.0.2.254");
    lab.Connect(net, lan, "192.0.2.53/24");
    lab.AddAddress(net, "eth0", "192.0.2.80/24");
    lab.SpawnNameServer(net, "192.0.2.53", {"--address=/check.example/192.0.2.80"}, strDir + "/dnsmasq.txt");
    lab.Spawn(net, {"/usr/bin/python3", "-m", "http.server", "--bind", "192.0.2.80", "80"}, strDir + "/web.txt");
    // The comment line must be skipped, and the two servers must come back in file order as dwDNS1
    // and dwDNS2. Nothing in the lab has the second address; it is there to be read.
    std::ofstream(strDir + "/resolv.conf") << "# lab\nnameserver 192.0.2.53\nnameserver 198.51.100.53\n";
    // This path and the test sites are settings of the whole process, so both are put back with
    // nulls at the end of the test.
    NetUtility_SetResolvConfPath((strDir + "/resolv.conf").c_str());
    NetUtility_SetTestSites("check.example", "check.example", "check.example");
    {
        InLab in(lab, pc);
        // Both peers must be up before the one check runs.
        uint32_t dwAddr = 0;
        bool bUp = false;
        // Up to 100 rounds with 100 ms between them, so about ten seconds of pauses on top of what
        // the calls take. The connection is tried once the name resolves, and the two together
        // show that both servers are listening.
        for (int i = 0; i < 100 && !bUp; ++i) {
            bUp = NetUtility_DNSResolve(nxtest::Addr("192.0.2.53"), "check.example", 1, &dwAddr) == 0 &&
                  NetUtility_ConnectToInternet(3, nxtest::Addr("192.0.2.53")) == 0;
            if (!bUp)
                OSClock_SleepMs(100);
        }
        ASSERT_TRUE(bUp) << "lab peers did not start; see " << strDir;
        CNetworkKeeper keeper(true);
        ASSERT_EQ(2u, keeper.GetAdapterCount());
        // The list belongs to the keeper, so pt is valid just as long as the keeper is. The checks
        // below count on the adapters coming in the order they were connected: eth0 first, then
        // the one with 169.254.20.1.
        const TNetProbeAdapter *pt = keeper.GetAdapters();
        EXPECT_STREQ("eth0", pt[0].szAdapterName);
        EXPECT_EQ(NETPROBE_TYPE_ETHERNET, pt[0].eNetworkType);
        EXPECT_EQ(6, pt[0].byMacLength);
        EXPECT_EQ(1u, pt[0].bDhcpEnabled);
        EXPECT_EQ(0u, pt[1].bDhcpEnabled);
        // The default route leaves through eth0, yet the second adapter is expected to report the
        // same router: the gateway is given for the computer, not per adapter.
        EXPECT_STREQ("192.0.2.254", pt[1].szGWAddr);
        ASSERT_EQ(1u, pt[0].dwIPCount);
        EXPECT_STREQ("192.0.2.1", pt[0].ptIPAddrList[0].szIPAddr);
        EXPECT_STREQ("255.255.255.0", pt[0].ptIPAddrList[0].szNetmask);
        int iType = -1;
        ASSERT_EQ(0, keeper.DetectNetwork(&iType));
        EXPECT_EQ(2, iType);  // a documentation address is no private one
        TNWKeeperAdapterInfo tInfo;
        // With -1 for both positions, the call is expected to describe the adapter that the
        // detection settled on, here eth0, so it must come after DetectNetwork.
        ASSERT_EQ(0, keeper.GetAdapterInfo(-1, -1, &tInfo));
        EXPECT_EQ(nxtest::Addr("192.0.2.1"), tInfo.dwIPAddr);
        EXPECT_EQ(nxtest::Addr("192.0.2.53"), tInfo.dwDNS1);
        EXPECT_EQ(nxtest::Addr("198.51.100.53"), tInfo.dwDNS2);
        EXPECT_EQ(nxtest::Addr("192.0.2.254"), tInfo.dwRouter);
        EXPECT_EQ(0, std::memcmp(tInfo.abyMAC, pt[0].abyMac, 6));
    }
    NetUtility_SetResolvConfPath(nullptr);
    NetUtility_SetTestSites(nullptr, nullptr, nullptr);
}

// Starts from an alias left by an earlier run and a link-local address that is the adapter's own.
// Adding aliases must remove the first and spare the second, and destroying the keeper must take
// away what it added and nothing else.
TEST(NetworkKeeperLab, AliasAddedRecordedStaleOneRemovedAndAllUndone)
{
    NX_REQUIRE_LAB();
    wxInitializer init;
    HomeDir home;
    Lab lab;
    Host &lan = lab.AddSegment("lan");
    Host &pc = lab.AddHost("computer");
    lab.Connect(pc, lan, "192.0.2.1/24");
    lab.Connect(pc, lan, "192.0.2.2/24");
    // Linux allows these in a name; through a shell they would run "id".
    const std::string strOdd = "e;id>q|`x`$y";
    // The adapter is taken down for the renaming, because the kernel may refuse a new name for one
    // that is up.
    lab.Must(pc, {"ip", "link", "set", "dev", "eth1", "down"});
    lab.Must(pc, {"ip", "link", "set", "dev", "eth1", "name", strOdd});
    lab.Must(pc, {"ip", "link", "set", "dev", strOdd, "up"});
    lab.AddAddress(pc, "eth0", "169.254.7.9/16");  // an earlier run's, recorded
    lab.AddAddress(pc, strOdd, "169.254.8.8/16");  // the interface's own
    {
        wxFileConfig conf("Zuvivo Dododaduv", "Camera");
        // Key 1 stands for the second adapter, while the address sits on eth0, which is position
        // 0. The keeper must therefore find the old alias by its address and not trust the
        // recorded position.
        conf.Write("/1", "169.254.7.9");  // recorded under another position
        conf.Flush();
    }
    // Clears a file left in the working directory by an earlier run, which would otherwise fail
    // the last check without any cause in this one.
    std::remove("q");
    const std::set<std::string> setOdd0 = Addrs(lab, pc, strOdd);
    {
        InLab in(lab, pc);
        // Held by pointer so that the test can destroy the keeper at a chosen moment, while the
        // thread is in the lab, and then look at what is left.
        std::unique_ptr<CNetworkKeeper> pKeeper(new CNetworkKeeper(false));
        pKeeper->SetAliasProbeWaitMs(50);
        CNetworkKeeperUI ui(pKeeper.get(), nullptr, nullptr);
        ASSERT_EQ(0, ui.AddAliasIP());
        int iAdded = 0;
        pKeeper->IsAliasIPAdded(&iAdded);
        EXPECT_EQ(1, iAdded);

        std::set<std::string> setEth0 = Addrs(lab, pc, "eth0"), setOdd = Addrs(lab, pc, strOdd);
        EXPECT_EQ(0u, setEth0.count("169.254.7.9/16"));
        EXPECT_EQ(1u, setOdd.count("169.254.8.8/16"));
        std::string strRecord = ReadFile(home.Record());
        std::regex reAlias("169\\.254\\.([0-9]+)\\.([0-9]+)/16");
        const char *apszIf[] = {"eth0", strOdd.c_str()};
        // The position in apszIf is also the adapter's index in the keeper's list and its key in
        // the record file, so one counter serves all three comparisons.
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(apszIf[i]);
            std::set<std::string> s = Addrs(lab, pc, apszIf[i]);
            std::vector<std::string> vNew;
            for (const auto &a : s) {
                std::smatch m;
                if (a != "169.254.8.8/16" && std::regex_match(a, m, reAlias)) {
                    vNew.push_back(a);
                    int ia = std::stoi(m[1]), ib = std::stoi(m[2]);
                    EXPECT_TRUE(ia >= 1 && ia <= 253 && ib >= 1 && ib <= 253) << a;
                }
            }
            ASSERT_EQ(1u, vNew.size());
            std::string strText = vNew[0].substr(0, vNew[0].size() - 3);
            EXPECT_NE(std::string::npos, strRecord.find(std::to_string(i) + "=" + strText)) << strRecord;
            const TNetProbeAdapter &a = pKeeper->GetAdapters()[i];
            // Guards the two lines below: the count is unsigned, so subtracting 1 from 0 would
            // give a huge index.
            ASSERT_GE(a.dwIPCount, 1u);
            EXPECT_STREQ("169.254.0.0", a.ptIPAddrList[a.dwIPCount - 1].szIPAddr);
            EXPECT_EQ(0u, a.ptIPAddrList[a.dwIPCount - 1].bAutoIP);
        }
        EXPECT_EQ(std::string::npos, strRecord.find("169.254.7.9"));
        pKeeper.reset();
        // Neither the new alias nor the one from the earlier run may be left, so the original
        // address is all that remains on eth0.
        EXPECT_EQ((std::set<std::string>{"192.0.2.1/24"}), Addrs(lab, pc, "eth0"));
        EXPECT_EQ(setOdd0, Addrs(lab, pc, strOdd));
        strRecord = ReadFile(home.Record());
        EXPECT_EQ(std::string::npos, strRecord.find("169.254.")) << strRecord;
    }
    EXPECT_NE(0, access("q", F_OK)) << "a shell ran the interface name";
}

// Sets one host that answers, one that stays silent and one that sends nothing but unrelated ICMP
// packets against the two modes of the ping, and checks both the result and the time taken.
TEST(NetworkKeeperLab, PingAnswersSilenceForeignPacketsAndAddressInUse)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("netkeeper-ping");
    Lab lab;
    Host &lan = lab.AddSegment("lan");
    Host &pc = lab.AddHost("computer");
    Host &peer = lab.AddHost("peer");
    Host &quiet = lab.AddHost("quiet");
    Host &noisy = lab.AddHost("noisy");
    lab.Connect(pc, lan, "192.0.2.1/24");
    lab.Connect(peer, lan, "192.0.2.10/24");
    lab.Connect(quiet, lan, "192.0.2.11/24");
    lab.Connect(noisy, lan, "192.0.2.12/24");
    // Turns off the kernel's echo answers in this host's namespace alone. ARP is not touched,
    // which is what lets the address check at the end still find the host.
    lab.Must(quiet, {"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
    lab.Must(noisy, {"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
    // Echo replies with a stranger's identifier and unreachable notices, all
    // from the pinged host, and never an answer to the probe itself.
    std::ofstream(strDir + "/noise.py") << R"(import socket, struct, time
def csum(b):
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
end = time.time() + 20
seq = 0
while time.time() < end:
    for t, c, ident in ((0, 0, 0x4242), (3, 1, 0)):
        h = struct.pack('!BBHHH', t, c, 0, ident, seq) + b'E' * 32
        h = h[:2] + struct.pack('!H', csum(h)) + h[4:]
        s.sendto(h, ('192.0.2.1', 0))
    seq = (seq + 1) & 0xffff
    time.sleep(0.02)
)";
    // The script sends two packets roughly every 20 ms for 20 seconds, so it is still sending when
    // the last timed case runs, some five seconds in. The host's own kernel stays silent, so a
    // success there could only come from accepting a foreign packet.
    lab.Spawn(noisy, {"/usr/bin/python3", strDir + "/noise.py"}, strDir + "/noise.txt");
    {
        InLab in(lab, pc);
        EXPECT_EQ(0u, NetProbe_PingHost(2000, "192.0.2.10"));
        EXPECT_EQ(0, CNetworkKeeper::PingIP(nxtest::Addr("192.0.2.10")));
        // With bSilence set, success means that the host has stopped answering; without it,
        // success means that an answer came. The bounds belong to the result: the first row must
        // end well before its 5000 ms limit, while the second takes at least 900 ms although its
        // limit is 500, so callers cannot count on a short limit being kept to the millisecond.
        struct {
            const char *pszHost;
            uint32_t dwTimeoutMs;
            bool bSilence;
            SCODE scWant;
            uint64_t qwMinMs, qwMaxMs;
        } aCases[] = {
            {"192.0.2.11", 5000, true, 0, 900, 2500},                          // silent: fallen quiet
            {"192.0.2.11", 500, false, NETPROBE_PING_E_TIMEOUT, 900, 2500},    // silent: no answer
            {"192.0.2.10", 1500, true, NETPROBE_PING_E_TIMEOUT, 1400, 3500},   // answers: never quiet
            {"192.0.2.12", 1500, false, NETPROBE_PING_E_TIMEOUT, 1400, 3500},  // foreign packets only
        };
        for (const auto &c : aCases) {
            SCOPED_TRACE(std::string(c.pszHost) + (c.bSilence ? " silence" : " answer"));
            uint64_t qwStart = OSClock_GetMs();
            EXPECT_EQ(c.scWant, NetProbe_Ping(c.dwTimeoutMs, c.pszHost, c.bSilence));
            uint64_t qwMs = OSClock_GetMs() - qwStart;
            // The lower bound catches a call that gives up at once with the right code, the upper
            // one a call that runs on past its limit.
            EXPECT_GE(qwMs, c.qwMinMs);
            EXPECT_LE(qwMs, c.qwMaxMs);
        }
        // Hosts that ignore echo still answer ARP.
        EXPECT_EQ(1, CNetworkKeeper::IsIPAddressUsed(nxtest::Addr("192.0.2.11")));
        // The computer's own address counts as used as well, even though no other host would
        // answer for it.
        EXPECT_EQ(1, CNetworkKeeper::IsIPAddressUsed(nxtest::Addr("192.0.2.1")));
        EXPECT_EQ(0, CNetworkKeeper::IsIPAddressUsed(nxtest::Addr("192.0.2.99")));
    }
}

// Follows a discovery from the events to the records and on to the kernel's neighbour table, then
// checks what a restart, a failed restart and the keeper's destruction leave behind.
TEST(NetworkKeeperLab, DiscoveryRecordsNeighboursAndRestarts)
{
    NX_REQUIRE_LAB();
    wxInitializer init;
    std::string strDir = nxtest::MakeTempDir("netkeeper-drm");
    nxdevsim::Options tOpt;
    tOpt.vArgs = {"--every-copy"};
    tOpt.bThrow = true;
    // The third device answers from the router's address.
    nxdevsim::DevSimLab dl(strDir, {{"192.0.2.11", ""}, {"192.0.2.12", ""}, {"192.0.2.254", ""}}, 1, "", tOpt);
    dl.Lab().SetDefaultRoute(dl.Pc(), "192.0.2.254");
    // Declared outside the block, so the target outlives the keeper that posts events to it.
    nxtest::EventTarget target;
    std::vector<long> vIndexes;
    target.Bind(EVT_NWKEEPER_DEVICE_FOUND, [&](wxCommandEvent &e) { vIndexes.push_back(e.GetExtraLong()); });
    {
        InLab in(dl.Lab(), dl.Pc());
        std::unique_ptr<CNetworkKeeper> pKeeper(new CNetworkKeeper(false));
        pKeeper->SetDiscoveryTiming(600, 2000);
        ASSERT_EQ(0, pKeeper->RestartDRM(&target));
        ASSERT_EQ(0, pKeeper->StartDRMDiscovery());
        std::multiset<std::string> msIPs;
        TNWKeeperDRMServerInfo t;
        uint64_t qwEnd = OSClock_GetMs() + 4000;
        // Ends after nine records or four seconds, whichever comes first. Fewer than nine is no
        // failure in itself; the counts below decide.
        while (OSClock_GetMs() < qwEnd && msIPs.size() < 9) {
            target.Drain();
            // The size of msIPs doubles as the position of the next unread index. This works
            // because a round inserts exactly one entry and a multiset keeps repeated addresses;
            // with a plain set the size would stop at a repeat and the loop would not end.
            while (msIPs.size() < vIndexes.size()) {
                ASSERT_TRUE(pKeeper->GetDeviceRecord((size_t)vIndexes[msIPs.size()], t));
                msIPs.insert(t.szIPAddress);
            }
            OSClock_SleepMs(5);
        }
        // Every copy of the query is answered: each device appears more than once.
        EXPECT_GE(msIPs.count("192.0.2.11"), 2u);
        EXPECT_GE(msIPs.count("192.0.2.12"), 2u);
        EXPECT_GE(msIPs.count("192.0.2.254"), 1u);
        for (size_t i = 0; i < vIndexes.size(); ++i)
            EXPECT_EQ((long)i, vIndexes[i]);

        std::vector<std::string> vAdded = pKeeper->GetAddedNeighbours();
        std::set<std::string> setAdded(vAdded.begin(), vAdded.end());
        // Devices answer several times, but an address may be added to the neighbour table just
        // once, so the list must hold no duplicates.
        EXPECT_EQ(vAdded.size(), setAdded.size());
        // The devices host asked for the computer from 192.0.2.11 already, so
        // that entry exists and is kept; the router's address is never taken.
        EXPECT_EQ((std::set<std::string>{"192.0.2.12 dev eth0"}), setAdded);
        std::string strNeigh;
        dl.Lab().Exec(dl.Pc(), {"ip", "-4", "neigh", "show", "dev", "eth0"}, &strNeigh);
        // The entry must exist in the kernel too, not just in the keeper's list, with the second
        // device's MAC address and as a permanent one that does not expire.
        EXPECT_NE(std::string::npos, strNeigh.find("192.0.2.12 lladdr 00:02:d1:00:00:02 PERMANENT")) << strNeigh;
        EXPECT_EQ(std::string::npos, strNeigh.find("192.0.2.11 lladdr 00:02:d1")) << strNeigh;
        std::smatch m;
        EXPECT_FALSE(std::regex_search(strNeigh, m, std::regex("192\\.0\\.2\\.254 .*PERMANENT"))) << strNeigh;

        // A restart clears the records: an older event's index is stale.
        ASSERT_EQ(0, pKeeper->RestartDRM(&target));
        EXPECT_FALSE(pKeeper->GetDeviceRecord(0, t));
        // The restart succeeded but no discovery was started, and the state is expected to be 3.
        // After the failed restart below it has to be 0.
        EXPECT_EQ(3u, pKeeper->GetDRMState());

        // With every magic-broadcast port taken no handle can be made.
        std::vector<int> vSocks;
        // Binds the ten ports 11000 to 11009 on all addresses. The sockets are opened by this
        // thread and so take the ports in the lab host, not on the machine. They stay open until
        // the restart has been tried, since closing one would free a port for the keeper.
        for (int p = 11000; p <= 11009; ++p) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)p);
            ASSERT_EQ(0, bind(fd, (sockaddr *)&a, sizeof a));
            vSocks.push_back(fd);
        }
        EXPECT_EQ(-1, pKeeper->RestartDRM(&target));
        EXPECT_EQ(0u, pKeeper->GetDRMState());
        for (int fd : vSocks)
            close(fd);

        // Destroying the keeper must take back the permanent neighbour entries it added, so this
        // has to happen before the thread leaves the lab.
        pKeeper.reset();
        // The earlier listing contains PERMANENT, so it is cleared before the new one is read.
        strNeigh.clear();
        dl.Lab().Exec(dl.Pc(), {"ip", "-4", "neigh", "show", "dev", "eth0"}, &strNeigh);
        EXPECT_EQ(std::string::npos, strNeigh.find("PERMANENT")) << strNeigh;
    }
}

// The probes' gateway search is the control point's: miniupnpd as the router is found, a
// router that speaks no UPnP is not, and the search keeps to its time-out.
TEST(NetworkKeeperLab, GatewaySearchFindsMiniupnpdOnlyWhereItRuns)
{
    NX_REQUIRE_LAB();
    {
        // This first lab is torn down at the end of the block, so no gateway from it can answer
        // the searches that follow. Between entering and leaving the client there are only
        // expectations that let the test go on, so LeaveClient is reached even when one fails.
        nxupnp::UpnpLab lab;
        lab.StartMiniupnpd();
        lab.EnterClient();
        EXPECT_EQ(NetProbe_GatewaySearch(nxupnp::UpnpLab::kGateway, nxupnp::UpnpLab::kClient, "0002d1000001", 6), 0)
            << lab.PeerLog();
        lab.LeaveClient();
    }
    nxupnp::UpnpLab lab;  // no gateway started
    lab.EnterClient();
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_NE(NetProbe_GatewaySearch(nxupnp::UpnpLab::kGateway, nxupnp::UpnpLab::kClient, "0002d1000001", 3), 0);
    // The search was given a time-out of 3; eight seconds leave room for a slow machine and still
    // catch a search that ignores it.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(8));
    // Text that is no address must give an error as well, not a search that finds nothing and
    // reports success.
    EXPECT_NE(NetProbe_GatewaySearch("not an address", nxupnp::UpnpLab::kClient, "0002d1000001", 3), 0);
    lab.LeaveClient();
}

}  // namespace
