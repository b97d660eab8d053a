// The resolver file read by both readers (NetUtility_GetDNSIP and
// ResolvConf_Load): one table of file fixtures and what each reader makes
// of it, then the value collector and the allocation failures.
#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "TestSupport.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSFault.h"
#include "oslayer/ResolvConf.h"

namespace {

// Feeds the same resolver file to two readers and checks that each makes of it what it should,
// then tests the value collector and the growing record array on texts in memory. A file test
// writes into a directory made for that test, sets the path, and only then calls the readers,
// which take no path argument. The path is held outside the fixture, so TearDown passes null once
// a test has ended. Many outputs are preset to a value the test does not expect, so a result that
// was not stored shows up.
class ResolvConfFile : public testing::Test {
protected:
    void SetUp() override { m_strDir = nxtest::MakeTempDir("resolvconf"); }
    void TearDown() override { NetUtility_SetResolvConfPath(nullptr); }

    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
    // otherwise they would go on reading whatever path was set before.
    void Write(const std::string &strText)
    {
        std::string strPath = m_strDir + "/resolv.conf";
        // Mode "wb" cuts an existing file to nothing, so each table row fully replaces the one
        // before it, and an empty text leaves an empty file.
        FILE *pf = std::fopen(strPath.c_str(), "wb");
        ASSERT_NE(pf, nullptr);
        std::fwrite(strText.data(), 1, strText.size(), pf);
        std::fclose(pf);
        // Set only after fclose, which flushes the buffered bytes; a reader opening the file
        // earlier could find it short.
        NetUtility_SetResolvConfPath(strPath.c_str());
    }

    std::string m_strDir;
};

// The result is in network byte order, as the readers store it. The structure starts zeroed and
// the result of inet_pton is not looked at, so a text that is no IPv4 address gives 0.
uint32_t Addr(const char *psz)
{
    in_addr a{};
    inet_pton(AF_INET, psz, &a);
    return a.s_addr;
}

std::string LongCommentHeader()
{
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += "# This file is managed by the network service; nameserver lines below win.\n";
    // Eight lines of 75 bytes make 600 bytes.
    return s;  // far past the first 256 bytes, and "nameserver " inside comments
}

}  // namespace

TEST_F(ResolvConfFile, FixturesThroughBothReaders)
{
    struct Server {
        const char *pszText;
        // 0 for an IPv6 server: its record keeps the text but has no 32-bit address.
        uint32_t dwAddr;
    };
    // Each row holds one file and the answers of both readers, which may differ. With only an IPv6
    // server the pair reader gives -1 while the load succeeds with one record; with a domainname
    // line lacking its value the pair reader succeeds and the load fails.
    struct {
        const char *pszWhat;
        std::string strFile;
        int iDnsIp;
        // Null here or in pszSecond means the reader must store 0 for that server.
        const char *pszFirst;
        const char *pszSecond;
        SCODE scLoad;
        // Compared only when scLoad is 0, in the order of the lines in the file.
        std::vector<Server> servers;
        const char *pszDomain;
    } cases[] = {
        {"one server, a search line",
         "nameserver 192.0.2.53\nsearch lab.example\n",
         0,
         "192.0.2.53",
         nullptr,
         0,
         {{"192.0.2.53", Addr("192.0.2.53")}},
         ""},
        {"two servers and a domain",
         "domainname lab.example\nnameserver 192.0.2.53\nnameserver 198.51.100.53\nsearch x\n",
         0,
         "192.0.2.53",
         "198.51.100.53",
         0,
         {{"192.0.2.53", Addr("192.0.2.53")}, {"198.51.100.53", Addr("198.51.100.53")}},
         "lab.example"},
        {"long comment header",
         LongCommentHeader() + "nameserver 203.0.113.5\n",
         0,
         "203.0.113.5",
         nullptr,
         0,
         {{"203.0.113.5", Addr("203.0.113.5")}},
         ""},
        {"commented-out servers",
         "#nameserver 192.0.2.1\n; nameserver 192.0.2.2\n  # nameserver 192.0.2.3\nnameserver 192.0.2.4\n",
         0,
         "192.0.2.4",
         nullptr,
         0,
         {{"192.0.2.4", Addr("192.0.2.4")}},
         ""},
        {"IPv6 first",
         "nameserver fe80::1\nnameserver 2001:db8::53\nnameserver 192.0.2.9\n",
         0,
         "192.0.2.9",
         nullptr,
         0,
         {{"fe80::1", 0}, {"2001:db8::53", 0}, {"192.0.2.9", Addr("192.0.2.9")}},
         ""},
        {"IPv6 only", "nameserver 2001:db8::53\n", -1, nullptr, nullptr, 0, {{"2001:db8::53", 0}}, ""},
        {"CRLF, tabs and trailing words",
         "domainname\tlab.example\r\nnameserver\t192.0.2.1  # primary\r\n  nameserver 192.0.2.2\r\n",
         0,
         "192.0.2.1",
         "192.0.2.2",
         0,
         {{"192.0.2.1", Addr("192.0.2.1")}, {"192.0.2.2", Addr("192.0.2.2")}},
         "lab.example"},
        {"no final line feed",
         "nameserver 192.0.2.1",
         0,
         "192.0.2.1",
         nullptr,
         0,
         {{"192.0.2.1", Addr("192.0.2.1")}},
         ""},
        {"third server ignored by the pair",
         "nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\n",
         0,
         "192.0.2.1",
         "192.0.2.2",
         0,
         {{"192.0.2.1", Addr("192.0.2.1")}, {"192.0.2.2", Addr("192.0.2.2")}, {"192.0.2.3", Addr("192.0.2.3")}},
         ""},
        {"keyword inside a word",
         "mynameserver 192.0.2.1\nnameservers 192.0.2.2\n",
         -1,
         nullptr,
         nullptr,
         RESOLVCONF_E_NO_SERVER,
         {},
         ""},
        {"only a host name", "nameserver dns.example\n", -1, nullptr, nullptr, RESOLVCONF_E_NO_SERVER, {}, ""},
        {"bad texts skipped",
         "nameserver 10..1.1\nnameserver .......\nnameserver 192.0.2.8\n",
         0,
         "192.0.2.8",
         nullptr,
         0,
         {{"192.0.2.8", Addr("192.0.2.8")}},
         ""},
        {"empty file", "", -1, nullptr, nullptr, RESOLVCONF_E_NO_SERVER, {}, ""},
        {"domainname without value",
         "domainname\nnameserver 192.0.2.1\n",
         0,
         "192.0.2.1",
         nullptr,
         RESOLVCONF_E_DOMAIN,
         {},
         ""},
    };
    for (auto &tc : cases) {
        SCOPED_TRACE(tc.pszWhat);
        ASSERT_NO_FATAL_FAILURE(Write(tc.strFile));
        // Starting from 1 shows that the reader itself writes the 0 for a server it did not find.
        uint32_t dwFirst = 1, dwSecond = 1;
        EXPECT_EQ(NetUtility_GetDNSIP(&dwFirst, &dwSecond), tc.iDnsIp);
        EXPECT_EQ(dwFirst, tc.pszFirst ? Addr(tc.pszFirst) : 0u);
        EXPECT_EQ(dwSecond, tc.pszSecond ? Addr(tc.pszSecond) : 0u);

        // A non-null junk pointer, so the null expected after a failed load must have been stored
        // by the load.
        TNameServerInfo *pt = reinterpret_cast<TNameServerInfo *>(1);
        uint32_t dwCount = 99;
        EXPECT_EQ(ResolvConf_Load(&pt, &dwCount), tc.scLoad);
        // A failed load hands over no array, so there is nothing to compare or free.
        if (tc.scLoad != 0) {
            EXPECT_EQ(pt, nullptr);
            continue;
        }
        // Must be an ASSERT: the loop below indexes the expected list by this count and would run
        // past its end if the load returned more.
        ASSERT_EQ(dwCount, tc.servers.size());
        for (uint32_t i = 0; i < dwCount; ++i) {
            EXPECT_STREQ(pt[i].szAddr, tc.servers[i].pszText);
            EXPECT_EQ(pt[i].dwAddr, tc.servers[i].dwAddr) << pt[i].szAddr;
            // The domain belongs to the file, not to one server, so every record carries the same
            // text.
            EXPECT_STREQ(pt[i].szDomainName, tc.pszDomain);
        }
        ResolvConf_Free(pt);
    }
}

TEST_F(ResolvConfFile, MissingFile)
{
    // The directory exists but no file of this name was written, so opening it is what fails.
    NetUtility_SetResolvConfPath((m_strDir + "/absent.conf").c_str());
    uint32_t dwFirst = 1, dwSecond = 1;
    EXPECT_EQ(NetUtility_GetDNSIP(&dwFirst, &dwSecond), -1);
    EXPECT_EQ(dwFirst, 0u);
    EXPECT_EQ(NetUtility_GetDNSIP(nullptr, &dwSecond), -1);
    TNameServerInfo *pt = nullptr;
    uint32_t dwCount = 0;
    EXPECT_EQ(ResolvConf_Load(&pt, &dwCount), RESOLVCONF_E_OPEN);
    EXPECT_EQ(pt, nullptr);

    // Capture has to start before the call; GetCapturedStdout then ends it and returns the text.
    testing::internal::CaptureStdout();
    int iResult = 5;
    // The call returns 0 even though no server could be found; the verdict is in iResult, which
    // changes from 5 to -1.
    EXPECT_EQ(NetUtility_IsValidDomainName("cam.example", &iResult), 0);
    EXPECT_EQ(iResult, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[NetUtility_IsValidDomainName] Get DNS server IP failed\r\n");
}

TEST_F(ResolvConfFile, EveryAllocationFailureEndsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(
        Write("domainname lab.example\n" + LongCommentHeader() + "nameserver 192.0.2.1\nnameserver 2001:db8::1\n"));
    bool bPassed = false;
    // Makes the first allocation fail, then the second, and so on, until a load gets through
    // because it needs fewer than n allocations. Each failing point is thus visited once.
    for (int n = 1; n < 20 && !bPassed; ++n) {
        OSFault_Arm(OSFAULT_ALLOC, n);
        TNameServerInfo *pt = nullptr;
        uint32_t dwCount = 0;
        SCODE sc = ResolvConf_Load(&pt, &dwCount);
        // Disarmed before anything else runs, since on the successful round the fault has not
        // fired and would still be waiting.
        OSFault_DisarmAll();
        if (sc == 0) {
            EXPECT_EQ(dwCount, 2u);
            ResolvConf_Free(pt);
            bPassed = true;
        } else {
            EXPECT_EQ(sc, ERR_OUT_OF_MEMORY) << n;
            EXPECT_EQ(pt, nullptr);
        }
    }
    // Without this check, a load that failed on all 19 rounds would pass the test.
    EXPECT_TRUE(bPassed);
}

TEST(ResolvConf, GetKeyValues)
{
    // Values are packed one after another, each with its terminator. -1 means the key is absent,
    // -2 that it has no value anywhere, -3 that the buffer is too small. In the last row "ab"
    // takes 3 of 5 bytes and "cd" needs 3 more, so the first value stays and the count is 1.
    struct {
        const char *pszText;
        uint32_t dwSize;
        int iResult;
        uint32_t dwCount;
        // Built with an explicit length, because the terminators between values would otherwise
        // end the text.
        std::string strValues;
    } cases[] = {
        {"nameserver a\nnameserver b\n", 64, 0, 2, std::string("a\0b\0", 4)},
        {"search x\n", 64, -1, 0, ""},
        {"nameserver\n", 64, -2, 0, ""},
        {"nameserver   \nnameserver c", 64, 0, 1, std::string("c\0", 2)},
        {"nameserver abcd\n", 4, -3, 0, ""},
        {"nameserver ab\nnameserver cd\n", 5, -3, 1, std::string("ab\0", 3)},
    };
    for (auto &tc : cases) {
        char szBuf[64] = {};
        uint32_t dwCount = 9;
        EXPECT_EQ(ResolvConf_GetNameServers(tc.pszText, szBuf, tc.dwSize, &dwCount), tc.iResult) << tc.pszText;
        EXPECT_EQ(dwCount, tc.dwCount) << tc.pszText;
        EXPECT_EQ(std::string(szBuf, tc.strValues.size()), tc.strValues) << tc.pszText;
    }
    char szBuf[16];
    // An absent key is -4 here, where the collector above gives -1; a key without a value is -2 in
    // both.
    EXPECT_EQ(ResolvConf_GetDomainName("search x\n", szBuf, sizeof(szBuf)), -4);
    EXPECT_EQ(ResolvConf_GetDomainName("domainname\n", szBuf, sizeof(szBuf)), -2);
    EXPECT_EQ(ResolvConf_GetDomainName("domainname lab.example\n", szBuf, sizeof(szBuf)), 0);
    EXPECT_STREQ(szBuf, "lab.example");
}

TEST(ResolvConf, AddServersGrowsAndKeepsRecords)
{
    TNameServerInfo *pt = nullptr;
    uint32_t dwCount = 0, dwCapacity = 0;
    // The literal's own terminator follows the last one written, so both texts are properly ended.
    // The second is no address and is dropped, yet the call still succeeds.
    const char szFirst[] = "192.0.2.1\0not-an-address\0";
    ASSERT_EQ(ResolvConf_AddServers(&pt, &dwCount, &dwCapacity, szFirst, 2, "lab.example", 11), 0u);
    EXPECT_EQ(dwCount, 1u);
    // Both capacities checked in this test equal records held plus texts offered plus 5: 0 + 2 + 5
    // = 7 here, and 1 + 10 + 5 = 16 below.
    EXPECT_EQ(dwCapacity, 7u);
    std::string strMany;
    for (int i = 0; i < 10; ++i)
        strMany += "198.51.100." + std::to_string(i) + std::string(1, '\0');
    std::string strDomain(128, 'd');  // too long: left out
    ASSERT_EQ(ResolvConf_AddServers(&pt, &dwCount, &dwCapacity, strMany.data(), 10, strDomain.c_str(), 128), 0u);
    EXPECT_EQ(dwCount, 11u);
    EXPECT_EQ(dwCapacity, 16u);
    EXPECT_STREQ(pt[0].szAddr, "192.0.2.1");
    // The record from the first call keeps its own domain after the array has grown.
    EXPECT_STREQ(pt[0].szDomainName, "lab.example");
    EXPECT_STREQ(pt[10].szAddr, "198.51.100.9");
    EXPECT_STREQ(pt[10].szDomainName, "");

    // 11 records and 10 more texts do not fit in 16, so this call has to allocate and meets the
    // fault.
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(ResolvConf_AddServers(&pt, &dwCount, &dwCapacity, strMany.data(), 10, nullptr, 0), ERR_OUT_OF_MEMORY);
    OSFault_DisarmAll();
    // A failed growth must leave the old array, its count and its records usable, and still owned
    // by the caller.
    EXPECT_EQ(dwCount, 11u);
    EXPECT_STREQ(pt[10].szAddr, "198.51.100.9");
    ResolvConf_Free(pt);
    EXPECT_EQ(ResolvConf_Free(nullptr), 0u);
}
