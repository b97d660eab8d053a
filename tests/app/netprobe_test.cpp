/*
 * Checks the probe functions below the keeper: reading the interfaces into an adapter list, the
 * finders that walk it, the refusals of the gateway search and the ping, and two packet parsers
 * fed with hand-built bytes. The list is read from a FakeNetConfig; after that the finders get
 * nothing but its pointer, so the number of adapters and the router address have to come from the
 * records themselves. The gateway test replaces a process-wide service and must put the null one
 * back at its end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FakeNetConfig.h"
#include "NetProbe.h"

using nxtest::Addr;
using nxtest::FakeNetConfig;

namespace {

// Owns one adapter list and frees it at the end of the test, also when an assertion leaves early.
// After a failed read pt is still null, and the destructor passes it on like that.
struct AdapterList {
    ~AdapterList() { NetProbe_FreeAdapterList(&pt); }
    SCODE Read() { return NetProbe_GetAdapterList(&pt, &n); }
    TNetProbeAdapter *pt = nullptr;
    uint32_t n = 0;
};

TEST(NetProbeAdapters, UsableInterfacesAndTheirRecords)
{
    // Four of these eight interfaces are usable. Loopback, Bluetooth and FireWire are dropped in
    // spite of their addresses, and wireless is dropped without one, while Ethernet stays even
    // with no address.
    FakeNetConfig conf;
    conf.m_dwRouter = Addr("192.168.1.1");
    conf.If("lo", NETIF_LOOPBACK, {"127.0.0.1/255.0.0.0"})
        .If("eth0", NETIF_ETHERNET, {}, "00:02:d1:0a:0b:0c")
        .If("wlan0", NETIF_WIRELESS, {})  // down: no IPv4 state
        .If("bnep0", NETIF_BLUETOOTH, {"10.9.9.9/255.0.0.0"})
        .If("fw0", NETIF_FIREWIRE, {"10.8.8.8/255.0.0.0"})
        .If("eth1", NETIF_ETHERNET, {"0.0.0.0/0.0.0.0", "~192.168.1.20/255.255.255.0", "169.254.3.4/255.255.0.0"})
        .If("ppp0", NETIF_PPP, {"203.0.113.9/255.255.255.255"}, "")
        .If("wlan1", NETIF_WIRELESS, {"10.1.1.1/255.255.255.0"});
    AdapterList l;
    ASSERT_EQ(0u, l.Read());
    ASSERT_EQ(4u, l.n);
    // Positions count the kept adapters only: eth1 is the sixth interface described but has index
    // 1.
    const char *apszNames[] = {"eth0", "eth1", "ppp0", "wlan1"};
    const int aiTypes[] = {NETPROBE_TYPE_ETHERNET, NETPROBE_TYPE_ETHERNET, NETPROBE_TYPE_PPP, NETPROBE_TYPE_OTHER};
    for (uint32_t i = 0; i < l.n; ++i) {
        SCOPED_TRACE(apszNames[i]);
        EXPECT_STREQ(apszNames[i], l.pt[i].szAdapterName);
        EXPECT_EQ(i, l.pt[i].dwAdapterIdx);
        EXPECT_EQ(4u, l.pt[i].dwAdapterCnt);
        EXPECT_EQ(aiTypes[i], l.pt[i].eNetworkType);
        // There is one router for the whole machine, repeated in each record as a number and as
        // text.
        EXPECT_EQ(Addr("192.168.1.1"), l.pt[i].dwGWAddr);
        EXPECT_STREQ("192.168.1.1", l.pt[i].szGWAddr);
    }
    // Ethernet without an address: no address, but the spare entry.
    EXPECT_EQ(0u, l.pt[0].dwIPCount);
    // The address list ends with a zeroed entry that dwIPCount leaves out, so entry 0 can be read
    // even on an adapter without an address.
    ASSERT_NE(nullptr, l.pt[0].ptIPAddrList);
    EXPECT_EQ(0u, l.pt[0].ptIPAddrList[0].dwIPAddr);
    EXPECT_EQ(6, l.pt[0].byMacLength);
    const uint8_t abyMac[6] = {0x00, 0x02, 0xd1, 0x0a, 0x0b, 0x0c};
    EXPECT_EQ(0, std::memcmp(abyMac, l.pt[0].abyMac, 6));
    EXPECT_EQ(0u, l.pt[0].bDhcpEnabled);
    // 0.0.0.0 is no address; a leased one makes the adapter a DHCP one.
    ASSERT_EQ(2u, l.pt[1].dwIPCount);
    EXPECT_EQ(1u, l.pt[1].bDhcpEnabled);
    const TNetProbeIPAddr &e0 = l.pt[1].ptIPAddrList[0];
    EXPECT_STREQ("192.168.1.20", e0.szIPAddr);
    EXPECT_STREQ("255.255.255.0", e0.szNetmask);
    EXPECT_EQ(0u, e0.bPublicIP);
    EXPECT_EQ(0u, e0.bAutoIP);
    EXPECT_EQ(e0.dwIPAddr, e0.dwIPAddrCopy);
    EXPECT_EQ(1u, l.pt[1].ptIPAddrList[1].bAutoIP);
    EXPECT_EQ(0u, l.pt[1].ptIPAddrList[2].dwIPAddr);  // the spare
    EXPECT_EQ(1u, l.pt[2].ptIPAddrList[0].bPublicIP);
    // An adapter without a hardware address, like this PPP link, is kept and reports length 0.
    EXPECT_EQ(0, l.pt[2].byMacLength);
}

TEST(NetProbeAdapters, NoUsableInterfaceOrUnreadableList)
{
    FakeNetConfig conf;
    conf.If("lo", NETIF_LOOPBACK, {"127.0.0.1/255.0.0.0"}).If("wlan0", NETIF_WIRELESS);
    AdapterList l;
    EXPECT_EQ(NETPROBE_E_NO_INTERFACE, l.Read());
    EXPECT_EQ(nullptr, l.pt);
    // With eth0 added the list would no longer be empty, so the error can only come from the
    // failed read; both cases share one code. A null output pointer has a code of its own.
    conf.If("eth0", NETIF_ETHERNET);
    conf.m_bFail = true;
    EXPECT_EQ(NETPROBE_E_NO_INTERFACE, l.Read());
    EXPECT_EQ(NETPROBE_E_NULL_OUTPUT, NetProbe_GetAdapterList(nullptr, &l.n));
}

TEST(NetProbeFinders, FirstPPPAndDHCPLastPublic)
{
    FakeNetConfig conf;
    conf.m_dwRouter = Addr("198.51.100.1");
    // Public addresses sit on adapters 0, 2, 3 and 4, the only lease is on adapter 1, and the PPP
    // links are 3 and 4. The PPP finder must therefore stop at 3, while the public finder goes on
    // to 4.
    conf.If("eth0", NETIF_ETHERNET, {"169.254.1.1/255.255.0.0", "198.51.100.5/255.255.255.0"})
        .If("eth1", NETIF_ETHERNET, {"~10.0.0.2/255.0.0.0"})
        .If("eth2", NETIF_ETHERNET,
            {"192.168.0.3/255.255.255.0", "203.0.113.7/255.255.255.0", "203.0.113.8/255.255.255.0"})
        .If("ppp0", NETIF_PPP, {"203.0.113.50/255.255.255.255"})
        .If("ppp1", NETIF_PPP, {"203.0.113.51/255.255.255.255"});
    AdapterList l;
    ASSERT_EQ(0u, l.Read());
    // 7 is no valid result here, so a finder that left an output unwritten would be noticed.
    int iFound = 7, iIdx = 7, iAddr = 7;
    NetProbe_FindPPPAdapter(l.pt, &iFound, &iIdx);
    EXPECT_EQ(1, iFound);
    EXPECT_EQ(3, iIdx);
    NetProbe_FindDHCPAdapter(l.pt, &iFound, &iIdx);
    EXPECT_EQ(1, iFound);
    EXPECT_EQ(1, iIdx);
    NetProbe_FindPublicAddress(l.pt, &iFound, &iIdx, &iAddr);
    EXPECT_EQ(1, iFound);
    EXPECT_EQ(4, iIdx);  // the last adapter holding one
    EXPECT_EQ(0, iAddr);
    // A caller may leave out the outputs it does not need.
    EXPECT_EQ(0u, NetProbe_FindPublicAddress(l.pt, nullptr, nullptr, nullptr));

    // Without a router no address counts as public.
    for (uint32_t i = 0; i < l.n; ++i)
        l.pt[i].dwGWAddr = 0;
    // When nothing is found the indexes become -1, so values from an earlier call do not linger.
    NetProbe_FindPublicAddress(l.pt, &iFound, &iIdx, &iAddr);
    EXPECT_EQ(0, iFound);
    EXPECT_EQ(-1, iIdx);
    EXPECT_EQ(-1, iAddr);
}

TEST(NetProbeGateway, EmptyAddressesAreRefusedBeforeAnySearch)
{
    // Static because the lambda has to turn into a plain function pointer and so cannot capture a
    // local counter.
    static int s_iCalls = 0;
    NetProbe_SetServices(nullptr, [](const char *, const char *, const char *, uint32_t) -> SCODE {
        ++s_iCalls;
        return 0;
    });
    const char *apszCases[][2] = {{"0.0.0.0", "192.168.1.2"},
                                  {"192.168.1.1", "0.0.0.0"},
                                  {"", "192.168.1.2"},
                                  {"192.168.1.1", ""},
                                  {nullptr, "192.168.1.2"}};
    for (auto &c : apszCases) {
        EXPECT_EQ(NETPROBE_E_EMPTY_ADDRESS, NetProbe_SearchIGD(c[0], c[1], "0000000000000", 5));
    }
    // The refusal comes before the service is called: zero, empty and null addresses all leave the
    // counter at 0, and the valid pair after them raises it to 1.
    EXPECT_EQ(0, s_iCalls);
    EXPECT_EQ(0u, NetProbe_SearchIGD("192.168.1.1", "192.168.1.2", "0000000000000", 5));
    EXPECT_EQ(1, s_iCalls);
    NetProbe_SetServices(nullptr, nullptr);
    // Unbound in this build: never found.
    EXPECT_NE(0u, NetProbe_SearchIGD("192.168.1.1", "192.168.1.2", "0000000000000", 5));
    EXPECT_EQ(NETPROBE_E_NULL_OUTPUT, NetProbe_CheckInternet(nullptr, "192.168.1.1"));
}

TEST(NetProbePing, RefusesWhatIsNoAddress)
{
    // Ping takes numeric addresses only; a host name is not looked up but refused with the same
    // code as a null pointer.
    EXPECT_EQ(NETPROBE_E_EMPTY_ADDRESS, NetProbe_Ping(500, "host.example", false));
    EXPECT_EQ(NETPROBE_E_EMPTY_ADDRESS, NetProbe_Ping(500, nullptr, true));
    EXPECT_EQ(-1, NetProbe_ArpProbe("no-such-if0", Addr("192.0.2.1"), 10));
}

}  // namespace

namespace {

// Builds an IPv4 header with the 8 ICMP bytes behind it. The header length is counted in 4-byte
// words, so 5 gives 0x45 and 20 bytes, and 7 gives 28 bytes with options. Identifier and sequence
// go high byte first. The checksums stay zero, and the parser accepts such packets, so it does not
// verify them.
std::vector<uint8_t> Echo(uint8_t byType, uint16_t wId, uint16_t wSeq, uint8_t byIhl = 5)
{
    std::vector<uint8_t> v(byIhl * 4u, 0);
    v[0] = (uint8_t)(0x40 | byIhl);
    const uint8_t abyIcmp[8] = {byType,       0, 0, 0, (uint8_t)(wId >> 8), (uint8_t)wId, (uint8_t)(wSeq >> 8),
                                (uint8_t)wSeq};
    v.insert(v.end(), abyIcmp, abyIcmp + 8);
    return v;
}

TEST(NetProbePackets, OnlyOurEchoReplyIsAnAnswer)
{
    // The parser is asked for identifier 0x1234 and last sent sequence 2, so replies 0 to 2 count,
    // as a late answer to an earlier echo is still an answer, and 3 does not.
    struct {
        const char *pszName;
        std::vector<uint8_t> v;
        bool bAnswer;
    } aCases[] = {
        {"ours", Echo(0, 0x1234, 2), true},
        {"ours behind IP options", Echo(0, 0x1234, 0, 7), true},
        {"echo request (our own, looped)", Echo(8, 0x1234, 2), false},
        {"unreachable", Echo(3, 0x1234, 2), false},
        {"other identifier", Echo(0, 0x4242, 2), false},
        {"sequence not sent yet", Echo(0, 0x1234, 3), false},
        {"cut short", Echo(0, 0x1234, 2), false},
        {"header length past the end", Echo(0, 0x1234, 2, 15), true},
        {"not IPv4", {0x65, 0, 0, 0}, false},
    };
    // A full packet is 20 + 8 = 28 bytes; 25 end in the middle of the identifier. The rows are
    // picked by position, so a row added above them shifts these numbers.
    aCases[6].v.resize(25);
    aCases[7].v.resize(30);  // claims 60 header bytes, holds 30
    // Uncut, this packet would be a proper reply behind a 60-byte header; cutting it is what makes
    // the answer false.
    aCases[7].bAnswer = false;
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.bAnswer, NetProbe_IsEchoReply(c.v.data(), c.v.size(), 0x1234, 2));
    }
    EXPECT_FALSE(NetProbe_IsEchoReply(nullptr, 0, 0x1234, 2));
}

TEST(NetProbePackets, ArpShowsAnotherOwner)
{
    const uint8_t abyOwn[6] = {2, 0, 0, 0, 0, 1}, abyOther[6] = {2, 0, 0, 0, 0, 2};
    const uint32_t dwWanted = Addr("169.254.5.6");
    // Lays out a 28-byte ARP packet for Ethernet and IPv4: 8 header bytes, then the sender's
    // hardware and IP address and the target's. Operation 1 is a request and 2 a reply. The IP
    // addresses are copied as they lie in memory, without swapping.
    auto Arp = [](uint16_t wOp, const uint8_t *pbyMac, uint32_t dwSender, uint32_t dwTarget) {
        std::vector<uint8_t> v = {0, 1, 8, 0, 6, 4, 0, (uint8_t)wOp};
        v.insert(v.end(), pbyMac, pbyMac + 6);
        v.insert(v.end(), (const uint8_t *)&dwSender, (const uint8_t *)&dwSender + 4);
        v.insert(v.end(), 6, 0);
        v.insert(v.end(), (const uint8_t *)&dwTarget, (const uint8_t *)&dwTarget + 4);
        return v;
    };
    struct {
        const char *pszName;
        std::vector<uint8_t> v;
        bool bOwned;
    } aCases[] = {
        {"reply from the owner", Arp(2, abyOther, dwWanted, 0), true},
        {"another host probing for it", Arp(1, abyOther, 0, dwWanted), true},
        {"our own probe", Arp(1, abyOwn, 0, dwWanted), false},
        {"about another address", Arp(2, abyOther, Addr("169.254.5.7"), 0), false},
        {"a request for it from a host that has another", Arp(1, abyOther, Addr("169.254.9.9"), dwWanted), false},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.bOwned, NetProbe_ArpShowsOwner(c.v.data(), c.v.size(), abyOwn, dwWanted));
        // One byte short, 27 instead of 28, is refused in each row, also where the whole packet
        // shows an owner.
        EXPECT_FALSE(NetProbe_ArpShowsOwner(c.v.data(), c.v.size() - 1, abyOwn, dwWanted));
    }
}

}  // namespace
