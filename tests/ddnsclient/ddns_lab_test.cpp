// The DDNS client against the DDNS simulator in the lab: every provider's request, the update
// pass on a settable clock, the public-address check, the maker's service, PeanutHull, GnuDIP,
// Huagai and Tarvellix, and Debian's ddclient as a second dyndns2 client of the same server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "DdnsLab.h"
#include "oslayer/MD5.h"

namespace {

using nxddns::DdnsLab;
using nxddns::NewClient;
using nxddns::Settings;

const char *const kAddr = "203.0.113.7";

std::string Page(const std::string &strBody)
{
    return "{\"body\": \"" + strBody + "\"}";
}

// Every check-IP service answers kAddr; the provider hosts answer their success words.
std::string SweepScript()
{
    const std::string a = kAddr;
    const std::string strAuth = ", \"auth\": [\"user@mail.example\", \"secret\"]";
    const std::string strGnu = "{\"paths\": {\"PATH\": " +
                               Page("<meta name=\\\"salt\\\" content=\\\"abcdefghij\\\"><meta name=\\\"time\\\" "
                                    "content=\\\"1700000000\\\"><meta name=\\\"sign\\\" content=\\\"" +
                                    std::string(32, 's') + "\\\">") +
                               ", \"PATH?\": " + Page("<meta name=\\\"retc\\\" content=\\\"0\\\">") + "}}";
    auto Gnu = [&](const std::string &strPath) {
        std::string s = strGnu;
        for (size_t i; (i = s.find("PATH")) != std::string::npos;)
            s.replace(i, 4, strPath);
        return s;
    };
    return "{\"http\": {"
           "\"noip.svc.example\": {\"answer\": " +
           Page(a) +
           "},"
           "\"dnspark.svc.example\": {\"answer\": " +
           Page("Current Address: " + a) +
           "},"
           "\"checkdyndns.svc.example\": {\"answer\": " +
           Page("<html><body>Current IP Address: " + a + "</body></html>") +
           "},"
           "\"checktzo.svc.example\": {\"answer\": " +
           Page("IPAddress: " + a) +
           "},"
           "\"checkiodata.svc.example\": {\"answer\": " +
           Page("Current IP Address: " + a) +
           "},"
           "\"checkdo.svc.example\": {\"answer\": " +
           Page("REMOTE_ADDR: " + a) +
           "},"
           "\"checknexus.svc.example\": {\"answer\": " +
           Page("Current IP Address: " + a) +
           "},"
           "\"dyndns.svc.example\": {\"answer\": " +
           Page("good " + a) + strAuth +
           "},"
           "\"user.svc.example\": {\"paths\": {\"/nic/update\": " +
           Page("good") + "}" + strAuth +
           "},"
           "\"pccw.svc.example\": {\"paths\": {\"/pccw/check\": " +
           Page("Current IP Address: " + a) + ", \"/pccw/update\": [" + Page("update-fail <cause>Host") + ", " +
           Page("update-fail") + ", " + Page("<result>success</result>") +
           "]}},"
           "\"tzo.svc.example\": {\"answer\": " +
           Page("TZO Name updated") +
           "},"
           "\"dhs.svc.example\": {\"answer\": " +
           Page("Updating ip on ns1.dhs.org: done") + strAuth +
           "},"
           "\"iodata.svc.example\": {\"answer\": " +
           Page("good") + strAuth +
           "},"
           "\"dodomain.svc.example\": {\"answer\": " +
           Page("SUCCESS") +
           "},"
           "\"dofree.svc.example\": {\"answer\": " +
           Page("SUCCESS") +
           "},"
           "\"mydns.svc.example\": {\"answer\": " +
           Page("welcome") + strAuth +
           "},"
           "\"dp21.svc.example\": {\"answer\": " +
           Page("ok") + strAuth +
           "},"
           "\"atnethome.svc.example\": {\"answer\": " +
           Page("ok") + strAuth +
           "},"
           "\"nexus.svc.example\": {\"answer\": " +
           Page("good") + strAuth +
           "},"
           "\"logitec.svc.example\": {\"answer\": " +
           Page("good") + strAuth +
           "},"
           "\"huagai.svc.example\": {\"answer\": {\"body\": \"good\", \"headers\": [[\"Http-Code-By\", \"HGDDNS\"]]}},"
           "\"interfree.svc.example\": " +
           Gnu("/cgi-bin/gdipupdt.cgi") +
           ","
           "\"pcicg.svc.example\": " +
           Gnu("/gnudip/cgi-bin/gdipupdt.cgi") +
           "}, \"qrln\": {\"identity\": \"KESTROD\", \"replies\": {\"checkIP\": \"retc=0:" + a +
           "\\r\\n\", \"update\": \"retc=0\\r\\n\"}}}";
}

// The request lines the simulator logged for one host.
std::vector<std::string> Requests(const DdnsLab &lab, const std::string &strHost)
{
    std::vector<std::string> v;
    for (const std::string &s : lab.Events("http_request"))
        if (s.find("\"host\": \"" + strHost + "\"") != std::string::npos)
            v.push_back(s);
    return v;
}

bool Has(const std::string &s, const std::string &strPart)
{
    return s.find(strPart) != std::string::npos;
}

TEST(DdnsLab, EveryProviderReachesItsUpdate)
{
    NX_REQUIRE_LAB();
    DdnsLab lab(SweepScript(), {"pccw.svc.example,192.0.2.80"});
    ASSERT_TRUE(lab.Ready());
    const std::string strIP = kAddr;
    const std::string strQ = "hostname=cam.dyn.example&myip=" + strIP;
    struct Row {
        uint32_t dwProvider;
        const char *pszHost;  // null: the maker's service
        int iPort;
        std::string strRequest;
        bool bAuth;
    } s_at[] = {
        {1, "dyndns", 8245, "/nic/update?system=dyndns&" + strQ, true},
        {2, "dyndns", 8245, "/nic/update?system=custom&" + strQ, true},
        {3, "tzo", 21333,
         "/webclient/tzoperl.html?TZOName=cam.dyn.example&Email=user%40mail.example&TZOKey=secret&CType=3&IPAddress=" +
             strIP,
         false},
        {4, "dhs", 80,
         "/nic/hosts?hostscmd=edit&hostscmdstage=2&type=4&domain=dyn.example&hostname=cam&updatetype=Online&ip=" +
             strIP + "&submit=Update",
         true},
        {5, nullptr, 3495, "", false},
        {6, "interfree", 80,
         "/cgi-bin/gdipupdt.cgi?salt=abcdefghij&time=1700000000&sign=" + std::string(32, 's') + "&user=cam&pass=",
         false},
        {7, "iodata", 80, "/cgi-bin/ddns/members/update_dns.cgi?host=cam.dyn.example&myip=" + strIP, true},
        {8, "dodomain", 80, "/dnsupdate.php?dn=user%40mail.example&pw=secret&ip=" + strIP, false},
        {9, "mydns", 80, "/login.html", true},
        {10, "user", 80, "/nic/update?system=dyndns&" + strQ, true},
        {11, "dp21", 80, "/DynDNS/dyndns.cgi", true},
        {12, "atnethome", 80, "/DynDNS/dyndns.cgi", true},
        {15, "pcicg", 80, "/gnudip/cgi-bin/gdipupdt.cgi?salt=", false},
        {16, "pcicg", 80, "/gnudip/cgi-bin/gdipupdt.cgi?salt=", false},
        {17, "pcicg", 80, "/gnudip/cgi-bin/gdipupdt.cgi?salt=", false},
        {18, "pcicg", 80, "/gnudip/cgi-bin/gdipupdt.cgi?salt=", false},
        {19, "nexus", 80, "/nic/update?system=dyndns&" + strQ + "&wildcard=NOCHG&mx=NOCHG&backmx=NOCHG", true},
        {21, "dofree", 80, "/dnsupdate.php?dn=user%40mail.example&pw=secret&ip=" + strIP, false},
        {23, "pccw", 8888,
         "/pccw/update?host=cam.dyn.example&addr=" + strIP + "&username=user%40mail.example&password=secret", false},
        {24, nullptr, 3495, "", false},
        {26, "user", 80, "/nic/update?system=dyndns&" + strQ, true},
        {27, "user", 80, "/nic/update?system=dyndns&" + strQ, true},
        {28, "logitec", 80, "/ddns/nsupdate.php?myip=" + strIP, true},
        {29, "user", 80, "/nic/update?system=dyndns&" + strQ, true},
        {30, "huagai", 80,
         "/services/dyndns/?username=user%40mail.example&password=secret&hostname=cam&zonename=dyn.example&ip2=" +
             strIP,
         false},
    };
    for (const Row &r : s_at) {
        SCOPED_TRACE("provider " + std::to_string(r.dwProvider));
        HDDNSClient h = NewClient();
        ASSERT_NE(h, nullptr);
        TDDNSClientSetting t = Settings(r.dwProvider, "cam.dyn.example", "user@mail.example", "secret");
        t.dwMask |=
            DDNSMASK_DDNS_SERVER | DDNSMASK_PATH_A | DDNSMASK_PATH_B | DDNSMASK_CHECKIP_PORT | DDNSMASK_UPDATE_PORT;
        t.dwCheckIPAltPort = 1;
        t.dwUpdateAltPort = 1;
        snprintf(t.szDDNSServer, sizeof(t.szDDNSServer), r.dwProvider == 23 ? "pccw.svc.example" : "user.svc.example");
        t.wPortA = 80;
        t.wPortB = 8888;
        snprintf(t.szPathA, sizeof(t.szPathA), "/pccw/check");
        snprintf(t.szPathB, sizeof(t.szPathB), "/pccw/update");
        size_t sizBefore = lab.Events("http_request").size() + lab.Events("qrln_request").size();
        uint32_t dwAddr = 0;
        EXPECT_EQ(DDNSClient_Update(h, &t, 10, &dwAddr), S_OK);
        EXPECT_EQ(dwAddr, inet_addr(kAddr));
        DDNSClient_Release(&h);
        if (r.pszHost == nullptr) {
            std::vector<std::string> v = lab.Events("qrln_request");
            ASSERT_GE(v.size(), 2u);
            EXPECT_TRUE(Has(v[v.size() - 2], "\"kind\": \"checkIP\""));
            EXPECT_TRUE(Has(v.back(), "\"kind\": \"update\""));
            EXPECT_TRUE(Has(v.back(), "\"digest_ok\": true"));
            EXPECT_TRUE(Has(v.back(), "\"salt_ok\": true"));
            EXPECT_TRUE(Has(v.back(), ":cam.dyn.example:NX2-0100-1.2.3:0:" + strIP));
            continue;
        }
        EXPECT_GT(lab.Events("http_request").size() + lab.Events("qrln_request").size(), sizBefore);
        std::string strHost = std::string(r.pszHost) + ".svc.example";
        bool bFound = false;
        for (const std::string &s : Requests(lab, strHost)) {
            if (!Has(s, "\"line\": \"GET " + r.strRequest) || !Has(s, "\"port\": " + std::to_string(r.iPort)))
                continue;
            if (r.bAuth && !Has(s, "\"user\": \"user@mail.example\""))
                continue;
            bFound = true;
            EXPECT_TRUE(Has(s, "\"ua\": \"NX2-0100-1.2.3\"")) << s;
            if (!r.bAuth) {
                EXPECT_TRUE(Has(s, "\"auth\": \"\"")) << s;
            }
        }
        EXPECT_TRUE(bFound) << "no request " << r.strRequest << " at " << strHost << ":" << r.iPort << "\n"
                            << lab.Log();
    }
    // Outside values are percent-encoded: an "&" adds no field; a request that would pass 255
    // characters is refused, not cut (the cut would drop the address).
    HDDNSClient h = NewClient();
    ASSERT_NE(h, nullptr);
    TDDNSClientSetting tAmp = Settings(3, "cam.dyn.example", "a&IPAddress=6.6.6.6", "k\r\nX: y");
    uint32_t dwAddr = 0;
    EXPECT_EQ(DDNSClient_Update(h, &tAmp, 10, &dwAddr), S_OK);
    ASSERT_FALSE(Requests(lab, "tzo.svc.example").empty());
    EXPECT_TRUE(Has(Requests(lab, "tzo.svc.example").back(),
                    "Email=a%26IPAddress%3D6.6.6.6&TZOKey=k%0D%0AX%3A%20y&CType=3&IPAddress=203.0.113.7 HTTP"));
    size_t nTzo = Requests(lab, "tzo.svc.example").size();
    TDDNSClientSetting tLong = Settings(3, "cam3.dyn.example", std::string(60, '&').c_str(), "secret");
    EXPECT_EQ(DDNSClient_Update(h, &tLong, 10, &dwAddr), DDNSCLIENT_E_INVALID_ARG);
    EXPECT_EQ(Requests(lab, "tzo.svc.example").size(), nTzo);
    DDNSClient_Release(&h);

    // PCCW answered update-fail twice, then success: three requests.
    size_t n = 0;
    for (const std::string &s : Requests(lab, "pccw.svc.example"))
        n += Has(s, "/pccw/update?") ? 1 : 0;
    EXPECT_EQ(n, 3u);
}

uint64_t g_qwNow = 1000;
uint64_t FakeClock()
{
    return g_qwNow;
}

TEST(DdnsLab, UpdatePassKeepsItsIntervalAndAddress)
{
    NX_REQUIRE_LAB();
    const std::string a = kAddr;
    DdnsLab lab("{\"http\": {\"checkdyndns.svc.example\": {\"answer\": [" + Page("Current IP Address: " + a) + ", " +
                Page("Current IP Address: " + a) + ", " + Page("Current IP Address: 198.51.100.20") +
                "]},"
                "\"dyndns.svc.example\": {\"answer\": " +
                Page("good") +
                "},"
                "\"checkiodata.svc.example\": {\"answer\": {\"status\": 404, \"body\": \"gone\"}},"
                "\"iodata.svc.example\": {\"answer\": " +
                Page("good") + "}}}");
    ASSERT_TRUE(lab.Ready());
    DDNSClient_SetClock(FakeClock);
    HDDNSClient h = NewClient();
    ASSERT_NE(h, nullptr);
    TDDNSClientSetting t = Settings(1, "cam.dyn.example");
    uint32_t dwAddr = 0;
    ASSERT_EQ(DDNSClient_Update(h, &t, 5, &dwAddr), S_OK);
    EXPECT_EQ(dwAddr, inet_addr(kAddr));
    size_t n = lab.Events("http_request").size();
    // Inside the interval nothing is sent.
    g_qwNow += 9 * 60000;
    EXPECT_EQ(DDNSClient_Update(h, &t, 5, &dwAddr), DDNSCLIENT_E_TOO_EARLY);
    EXPECT_EQ(lab.Events("http_request").size(), n);
    // After it, an equal address sends no update.
    g_qwNow += 2 * 60000;
    dwAddr = 0;
    EXPECT_EQ(DDNSClient_Update(h, &t, 5, &dwAddr), DDNSCLIENT_S_UNCHANGED);
    EXPECT_EQ(dwAddr, inet_addr(kAddr));
    EXPECT_EQ(Requests(lab, "dyndns.svc.example").size(), 1u);
    // A changed address is sent and kept.
    g_qwNow += 11 * 60000;
    EXPECT_EQ(DDNSClient_Update(h, &t, 5, &dwAddr), S_OK);
    EXPECT_EQ(dwAddr, inet_addr("198.51.100.20"));
    ASSERT_EQ(Requests(lab, "dyndns.svc.example").size(), 2u);
    EXPECT_TRUE(Has(Requests(lab, "dyndns.svc.example")[1], "myip=198.51.100.20"));
    // A changed setting is due at once.
    t.dwMask |= DDNSMASK_INTERVAL;
    t.dwInterval = 30;
    EXPECT_EQ(DDNSClient_Update(h, &t, 5, &dwAddr), DDNSCLIENT_S_UNCHANGED);

    // Four failed checks: the pass goes on with the address it holds and reports the check, also
    // when that address equals the registered one (no "unchanged" from a check that failed).
    TDDNSClientSetting tIO = Settings(7, "cam.dyn.example");
    EXPECT_EQ(DDNSClient_Update(h, &tIO, 5, &dwAddr), DDNSCLIENT_E_CHECK_FAILED);
    EXPECT_EQ(Requests(lab, "checkiodata.svc.example").size(), 4u);
    EXPECT_EQ(Requests(lab, "iodata.svc.example").size(), 0u);
    tIO = Settings(7, "cam2.dyn.example");
    EXPECT_EQ(DDNSClient_Update(h, &tIO, 5, &dwAddr), DDNSCLIENT_E_CHECK_FAILED);
    EXPECT_EQ(Requests(lab, "checkiodata.svc.example").size(), 8u);
    ASSERT_EQ(Requests(lab, "iodata.svc.example").size(), 1u);
    EXPECT_TRUE(Has(Requests(lab, "iodata.svc.example")[0], "host=cam2.dyn.example&myip=198.51.100.20"));

    // Providers without an update, and those with entry points of their own, are refused unsent.
    n = lab.Events("http_request").size();
    for (uint32_t p : {13u, 14u, 22u, 20u, 25u, 0u, 31u}) {
        TDDNSClientSetting tBad = Settings(p, "cam.dyn.example");
        EXPECT_EQ(DDNSClient_Update(h, &tBad, 5, &dwAddr), DDNSCLIENT_E_INVALID_ARG) << p;
    }
    TDDNSClientSetting tOff = Settings(1, "cam.dyn.example");
    tOff.dwEnable = 0;
    EXPECT_EQ(DDNSClient_Update(h, &tOff, 5, &dwAddr), DDNSCLIENT_E_INVALID_ARG);
    EXPECT_EQ(lab.Events("http_request").size(), n);
    DDNSClient_Release(&h);
}

TEST(DdnsLab, PublicAddressServicesAndExtraction)
{
    NX_REQUIRE_LAB();
    DdnsLab lab("{\"http\": {\"noip.svc.example\": {\"answer\": [" +
                Page("<?xml version=\\\"1.0\\\"?><ip>198.51.100.9</ip>") +
                ", {\"body\": \"\"}, {\"status\": 503, \"body\": \"busy\"}, {\"status\": 401, \"body\": \"no\"},"
                " {\"status\": 404, \"body\": \"Current IP Address: 198.51.100.9\"}]},"
                "\"dnspark.svc.example\": {\"answer\": " +
                Page("Current Address: 198.51.100.10") +
                "},"
                "\"checkdyndns.svc.example\": {\"answer\": " +
                Page("Current IP Address: 198.51.100.11<br>") +
                "},"
                "\"checktzo.svc.example\": {\"answer\": " +
                Page("IPAddress: garbage 1.0") + "}}}");
    ASSERT_TRUE(lab.Ready());
    struct Case {
        uint32_t dwStart;
        const char *pszHost;
        int iPort;
        SCODE sc;
        const char *pszIP;
    } s_at[] = {
        {0, "noip", 8245, S_OK, "198.51.100.9"},
        {5, "dnspark", 8888, S_OK, "198.51.100.10"},
        {6, "checkdyndns", 8245, S_OK, "198.51.100.11"},
        {3, "checktzo", 21333, DDNSCLIENT_E_FAIL, nullptr},
        {4, "noip", 8245, DDNSCLIENT_E_NETWORK, nullptr},  // an empty reply
        {8, "noip", 8245, DDNSCLIENT_E_SERVER, nullptr},   // the HTTP client's codes, mapped
        {12, "noip", 8245, DDNSCLIENT_E_AUTH, nullptr},
        {16, "noip", 8245, DDNSCLIENT_E_UNKNOWN_ANSWER, nullptr},  // an address on an error page counts not
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszHost);
        HDDNSClient h = NewClient();
        ASSERT_NE(h, nullptr);
        uint32_t dwAddr = 0;
        EXPECT_EQ(DDNSClient_GetPublicIP(h, 5, &dwAddr, c.dwStart), c.sc);
        if (c.pszIP != nullptr) {
            EXPECT_EQ(dwAddr, inet_addr(c.pszIP));
        }
        std::vector<std::string> v = Requests(lab, std::string(c.pszHost) + ".svc.example");
        ASSERT_FALSE(v.empty());
        EXPECT_TRUE(Has(v.back(), "\"port\": " + std::to_string(c.iPort)));
        DDNSClient_Release(&h);
    }
}

TEST(DdnsLab, MakersServiceRegisterKeyAndSalt)
{
    NX_REQUIRE_LAB();
    struct Case {
        const char *pszName;
        std::string strQrln;  // the "qrln" script
        SCODE sc;
        const char *pszIP;  // the out address; null: untouched
    } s_at[] = {
        {"address", "{\"replies\": {\"register\": \"retc=0:{host}:203.0.113.7\\n\"}}", S_OK, kAddr},
        {"no address", "{\"replies\": {\"register\": \"retc=0\"}}", S_OK, nullptr},
        {"too early", "{\"replies\": {\"register\": \"retc=2\"}}", DDNSCLIENT_E_TOO_EARLY, nullptr},
        {"bad MAC", "{\"replies\": {\"register\": \"retc=3\"}}", DDNSCLIENT_E_BAD_MAC, nullptr},
        {"in use", "{\"replies\": {\"register\": \"retc=4\"}}", DDNSCLIENT_E_HOST_IN_USE, nullptr},
        {"no retc", "{\"replies\": {\"register\": \"hello\"}}", DDNSCLIENT_E_UNKNOWN_ANSWER, nullptr},
        {"split salt", "{\"salt_split\": true, \"replies\": {\"register\": \"retc=0\"}}", S_OK, nullptr},
        {"CR salt", "{\"salt_line\": \"0123456789\\r\", \"replies\": {\"register\": \"retc=0\"}}", S_OK, nullptr},
        {"12-byte salt", "{\"salt_line\": \"0123456789\\r\\n\"}", DDNSCLIENT_E_NETWORK, nullptr},
        {"9-byte salt", "{\"salt_line\": \"012345678\\n\"}", DDNSCLIENT_E_NETWORK, nullptr},
        {"no reply, name is the address",
         "{\"no_reply\": [\"register\"], \"hold\": 4, \"replies\": {\"checkIP\": \"retc=0:203.0.113.7\\r\\n\"}}", S_OK,
         kAddr},
        {"no reply, name elsewhere",
         "{\"no_reply\": [\"register\"], \"hold\": 4, \"replies\": {\"checkIP\": \"retc=0:198.51.100.1\\r\\n\"}}",
         DDNSCLIENT_E_RECEIVE, nullptr},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszName);
        DdnsLab lab("{\"qrln\": " + c.strQrln + "}", {"cam.kestro8.example,203.0.113.7"});
        ASSERT_TRUE(lab.Ready());
        HDDNSClient h = NewClient("kestro8.svc.example");
        ASSERT_NE(h, nullptr);
        TDDNSClientSetting t = Settings(5, "cam.kestro8.example", "owner@mail.example", "key123");
        uint32_t dwAddr = 0x01010101u;
        EXPECT_EQ(DDNSClient_QRLNRegister(h, &t, 2, &dwAddr), c.sc);
        EXPECT_EQ(dwAddr, c.pszIP != nullptr ? inet_addr(c.pszIP) : 0x01010101u);
        std::vector<std::string> v = lab.Events("qrln_request");
        if (c.sc != DDNSCLIENT_E_NETWORK) {
            ASSERT_FALSE(v.empty());
            EXPECT_TRUE(Has(v[0], "\"text\": \"salt="));
            EXPECT_TRUE(Has(v[0], "&MAC=0002D1A0B0C0&email=owner@mail.example&key=key123&hostname=cam.kestro8.example"
                                  "&firmwareversion=NX2-0100-1.2.3\""));
            EXPECT_TRUE(Has(v[0], "\"salt_ok\": true"));
        } else {
            EXPECT_TRUE(v.empty());
        }
        DDNSClient_Release(&h);
    }
}

TEST(DdnsLab, MakersServiceRefusesUnsafeOrOverlongRequests)
{
    NX_REQUIRE_LAB();
    DdnsLab lab("{\"qrln\": {\"replies\": {\"requestkey\": \"retc=0\", \"register\": \"retc=0\"}}}");
    ASSERT_TRUE(lab.Ready());
    HDDNSClient h = NewClient("kestro8.svc.example");
    ASSERT_NE(h, nullptr);
    uint32_t dwAddr = 0;
    // Fields that would add fields on the service's side never leave the client.
    for (const char *pszEmail : {"", "a&key=x@mail.example", "a=b@mail.example", "a:b@mail.example"}) {
        TDDNSClientSetting t = Settings(24, "cam.kestro8.example", pszEmail, "key123");
        EXPECT_EQ(DDNSClient_QRLNRequestKey(h, &t, 2), DDNSCLIENT_E_INVALID_ARG) << pszEmail;
    }
    TDDNSClientSetting tWrong = Settings(1, "cam.kestro8.example", "owner@mail.example", "key123");
    EXPECT_EQ(DDNSClient_QRLNRequestKey(h, &tWrong, 2), DDNSCLIENT_E_INVALID_ARG);
    EXPECT_EQ(DDNSClient_RegisterEnable(h, &tWrong), DDNSCLIENT_E_INVALID_ARG);
    EXPECT_TRUE(lab.Events("qrln_request").empty());

    TDDNSClientSetting t = Settings(5, "cam.kestro8.example", "owner@mail.example", "key123");
    EXPECT_EQ(DDNSClient_RequestKeyEnable(h, &t), S_OK);
    EXPECT_EQ(DDNSClient_QRLNRequestKey(h, &t, 2), S_OK);
    ASSERT_EQ(lab.Events("qrln_request").size(), 1u);
    EXPECT_TRUE(Has(lab.Events("qrln_request")[0], "\"text\": \"forgetpassword&salt=") &&
                Has(lab.Events("qrln_request")[0], "&email=owner@mail.example&hostname=cam.kestro8.example\""));

    // 248 characters encode to 499 and need 500 bytes with the terminator: refused unsent.
    // The fixed part with salt, MAC, key and firmware is 91 characters; e-mail and host the rest.
    std::string strHost = std::string(127, 'h');
    std::string strEmail = std::string(20, 'e') + "@x.example";
    TDDNSClientSetting tLong = Settings(5, strHost.c_str(), strEmail.c_str(), "key123");
    size_t n = lab.Events("qrln_request").size();
    EXPECT_EQ(DDNSClient_QRLNRegister(h, &tLong, 2, &dwAddr), DDNSCLIENT_E_INVALID_ARG);
    EXPECT_EQ(lab.Events("qrln_request").size(), n);
    DDNSClient_Release(&h);
}

TEST(DdnsLab, PeanutHullLoginAndKeepAlives)
{
    NX_REQUIRE_LAB();
    struct Case {
        const char *pszName;
        std::string strCfg;
        SCODE scRegister;
        SCODE scUpdate;
    } s_at[] = {
        {"plain", "", S_OK, S_OK},
        {"n + 2", ", \"seq_offset\": 2", S_OK, S_OK},
        {"n + 3", ", \"seq_offset\": 3", S_OK, DDNSCLIENT_E_NETWORK},
        {"checksum", ", \"csum_error\": 1", S_OK, DDNSCLIENT_E_NETWORK},
        {"padding", ", \"padding\": 1", S_OK, DDNSCLIENT_E_NETWORK},
        {"a spoofed answer first", ", \"spoof_ip\": \"198.51.100.66\"", S_OK, S_OK},
        {"first keep-alive lost", ", \"udp_drop\": 1", S_OK, S_OK},
        {"wrong password", ", \"password\": \"other\"", DDNSCLIENT_E_AUTH, S_OK},
        {"504", ", \"codes\": {\"auth\": \"504 no\"}", DDNSCLIENT_E_AUTH, S_OK},
        {"host refused", ", \"codes\": {\"regi\": \"507 no\"}", DDNSCLIENT_E_HOST, S_OK},
        {"CNFM without blank", ", \"codes\": {\"cnfm\": \"250 4321\"}", DDNSCLIENT_E_NETWORK, S_OK},
        {"closed at CNFM once", ", \"close_at\": \"CNFM\"", S_OK, S_OK},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszName);
        DdnsLab lab("{\"http\": {\"noip.svc.example\": {\"answer\": " + Page(kAddr) +
                    "}}, \"peanuthull\": {\"user\": \"phuser\", \"password\": \"phpass\", \"chat_id\": 4321, "
                    "\"seq\": 7, \"public_ip\": \"203.0.113.9\"" +
                    c.strCfg + "}}");
        ASSERT_TRUE(lab.Ready());
        HDDNSClient h = NewClient();
        ASSERT_NE(h, nullptr);
        TDDNSClientSetting t = Settings(20, "cam.oray.example", "phuser", "phpass");
        uint32_t dwAddr = 0;
        EXPECT_EQ(DDNSClient_PeanutHullRegister(h, &t, 3, &dwAddr), c.scRegister);
        std::vector<std::string> v = lab.Events("ph_command");
        size_t nAuth = 0;
        for (const std::string &s : v)
            nAuth += Has(s, "AUTH ROUTER") ? 1 : 0;
        if (c.scRegister == DDNSCLIENT_E_AUTH || c.scRegister == DDNSCLIENT_E_HOST) {
            EXPECT_EQ(nAuth, 1u) << "refusals are not retried";
        }
        if (c.scRegister != S_OK) {
            DDNSClient_Release(&h);
            continue;
        }
        EXPECT_EQ(dwAddr, inet_addr(kAddr));
        EXPECT_EQ(DDNSClient_PeanutHullUpdate(h, &t, 3, &dwAddr), c.scUpdate);
        std::vector<std::string> vKeep = lab.Events("ph_keepalive");
        ASSERT_FALSE(vKeep.empty());
        EXPECT_TRUE(Has(vKeep[0], "\"ok\": true")) << vKeep[0];
        EXPECT_TRUE(Has(vKeep[0], "\"seq\": 7,"));
        if (c.scUpdate == S_OK) {
            EXPECT_EQ(dwAddr, inet_addr("203.0.113.9"));
            // The next keep-alive carries the answered number plus one.
            size_t n = vKeep.size();
            EXPECT_EQ(DDNSClient_PeanutHullUpdate(h, &t, 3, &dwAddr), S_OK);
            vKeep = lab.Events("ph_keepalive");
            ASSERT_GT(vKeep.size(), n);
            int iOffset = Has(c.strCfg, "seq_offset\": 2") ? 2 : 0;
            EXPECT_TRUE(Has(vKeep.back(), "\"seq\": " + std::to_string(7 + iOffset + 1) + ",")) << vKeep.back();
        }
        DDNSClient_Release(&h);
    }
}

TEST(DdnsLab, GnuDIPHuagaiAndTarvellix)
{
    NX_REQUIRE_LAB();
    const std::string strNoSign =
        Page("<meta name=\\\"salt\\\" content=\\\"abcdefghij\\\"><meta name=\\\"time\\\" content=\\\"1700000000\\\">");
    DdnsLab lab("{\"http\": {\"noip.svc.example\": {\"answer\": " + Page(kAddr) +
                "},"
                "\"interfree.svc.example\": {\"answer\": " +
                strNoSign +
                "},"
                "\"huagai.svc.example\": {\"answer\": " +
                Page("good") +
                "},"
                "\"tarvellix.svc.example\": {\"auth\": \"any\", \"paths\": {\"/ddns/updateDns.php\": " +
                Page("UPDATE_SUCCESS") + ", \"/ddns/updateUserSetting.php\": [" + Page("PASSWORD_WRONG") + ", " +
                Page("UPDATEINFO_SUCCESS") + "]}}}}");
    ASSERT_TRUE(lab.Ready());
    uint32_t dwAddr = 0;

    // A challenge page without "sign": nothing more is sent.
    HDDNSClient h = NewClient();
    TDDNSClientSetting t = Settings(6, "cam.dyn.example");
    EXPECT_EQ(DDNSClient_Update(h, &t, 5, &dwAddr), DDNSCLIENT_E_FAIL);
    ASSERT_EQ(Requests(lab, "interfree.svc.example").size(), 1u);
    EXPECT_TRUE(Has(Requests(lab, "interfree.svc.example")[0], "\"line\": \"GET /cgi-bin/gdipupdt.cgi HTTP"));
    DDNSClient_Release(&h);

    // An answer without the genuine header is repeated until the time-out.
    h = NewClient();
    t = Settings(30, "cam.dyn.example");
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(DDNSClient_Update(h, &t, 3, &dwAddr), DDNSCLIENT_E_HUAGAI_FAKE);
    EXPECT_GE(Requests(lab, "huagai.svc.example").size(), 3u);
    EXPECT_LT(OSClock_GetMs() - qwStart, 8000u);
    DDNSClient_Release(&h);

    // Tarvellix: the serial is the user, its first seven characters the User-Agent.
    h = NewClient();
    t = Settings(25, "cam.tv.example", "SN00000ABX12345Q", "newpass");
    EXPECT_EQ(DDNSClient_Update(h, &t, 5, &dwAddr), DDNSCLIENT_E_INVALID_ARG);
    EXPECT_EQ(DDNSClient_TarvellixProcess(h, &t, 5, 2), DDNSCLIENT_E_INVALID_ARG);
    EXPECT_EQ(DDNSClient_TarvellixProcess(h, &t, 5, 0), S_OK);
    std::vector<std::string> v = Requests(lab, "tarvellix.svc.example");
    ASSERT_FALSE(v.empty());
    EXPECT_TRUE(Has(v.back(), "\"ua\": \"SN00000\""));
    EXPECT_TRUE(Has(v.back(), "/ddns/updateDns.php?host=cam.tv.example HTTP"));
    // A refused change leaves the default password (the one the service holds) in place.
    char szDefault[16];
    ASSERT_EQ(DDNSClient_TarvellixMakeDefPassword("SN00000ABX12345Q", szDefault, sizeof(szDefault)), S_OK);
    EXPECT_EQ(DDNSClient_TarvellixProcess(h, &t, 5, 1), DDNSCLIENT_E_PASSWORD);
    v = Requests(lab, "tarvellix.svc.example");
    EXPECT_TRUE(Has(v.back(), "/ddns/updateUserSetting.php?host=cam.tv.example&pass=newpass HTTP"));
    EXPECT_TRUE(Has(v.back(), "\"user\": \"SN00000ABX12345Q\""));
    std::vector<std::string> vLogin = lab.Events("http_login");
    ASSERT_GE(vLogin.size(), 2u);
    EXPECT_TRUE(Has(vLogin[0], "\"password\": \"newpass\""));                         // the update
    EXPECT_TRUE(Has(vLogin[1], "\"password\": \"" + std::string(szDefault) + "\""));  // the change
    // The update after it authenticates with what the service holds; an accepted change switches.
    TDDNSClientSetting tNoPw = t;
    tNoPw.dwMask &= ~DDNSMASK_PASSWORD;
    EXPECT_EQ(DDNSClient_TarvellixProcess(h, &tNoPw, 5, 0), S_OK);
    snprintf(tNoPw.szPassword, sizeof(tNoPw.szPassword), "newpass");
    tNoPw.dwMask |= DDNSMASK_PASSWORD;
    EXPECT_EQ(DDNSClient_TarvellixProcess(h, &tNoPw, 5, 1), S_OK);
    tNoPw.dwMask &= ~DDNSMASK_PASSWORD;
    EXPECT_EQ(DDNSClient_TarvellixProcess(h, &tNoPw, 5, 0), S_OK);
    vLogin = lab.Events("http_login");
    ASSERT_EQ(vLogin.size(), 5u);
    EXPECT_TRUE(Has(vLogin[2], "\"password\": \"" + std::string(szDefault) + "\""));
    EXPECT_TRUE(Has(vLogin[3], "\"password\": \"" + std::string(szDefault) + "\""));
    EXPECT_TRUE(Has(vLogin[4], "\"password\": \"newpass\""));
    DDNSClient_Release(&h);
}

TEST(DdnsLab, ServerNamesAreCheckedThroughTheLabNameServer)
{
    NX_REQUIRE_LAB();
    DdnsLab lab("{}");
    ASSERT_TRUE(lab.Ready());
    TDDNSClientInitOption t = {};
    t.dwVersion = DDNSCLIENT_VERSION;
    snprintf(t.szMAC, sizeof(t.szMAC), "0002D1A0B0C0");
    snprintf(t.szFirmwareVersion, sizeof(t.szFirmwareVersion), "1.0");
    snprintf(t.szQRLNServer, sizeof(t.szQRLNServer), "nobody.svc.example");
    HDDNSClient h = reinterpret_cast<HDDNSClient>(0x1234);
    EXPECT_EQ(DDNSClient_Initial(&h, &t), DDNSCLIENT_E_SERVER_NAME);
    EXPECT_EQ(h, nullptr);
    snprintf(t.szQRLNServer, sizeof(t.szQRLNServer), "kestro8.svc.example");
    snprintf(t.szDDNSServer, sizeof(t.szDDNSServer), "nobody.svc.example");
    EXPECT_EQ(DDNSClient_Initial(&h, &t), DDNSCLIENT_E_SERVER_NAME);
    // A name server that does not answer only logs: the name is kept.
    std::ofstream(lab.Dir() + "/dead.conf") << "nameserver 192.0.2.99\n";
    NetUtility_SetResolvConfPath((lab.Dir() + "/dead.conf").c_str());
    EXPECT_EQ(DDNSClient_Initial(&h, &t), S_OK);
    DDNSClient_Release(&h);
}

TEST(DdnsLab, DdclientUpdateIsAcceptedAsOurs)
{
    NX_REQUIRE_LAB();
    const std::string strSpec = "{\"mode\": \"dyndns2\", \"auth\": [\"user\", \"secret\"]}";
    DdnsLab lab("{\"http\": {\"dyndns.svc.example\": " + strSpec + ", \"192.0.2.80\": " + strSpec +
                ", \"checkdyndns.svc.example\": {\"answer\": " + Page("Current IP Address: 203.0.113.7") + "}}}");
    ASSERT_TRUE(lab.Ready());
    HDDNSClient h = NewClient();
    TDDNSClientSetting t = Settings(1, "cam.dyn.example");
    t.dwMask |= DDNSMASK_UPDATE_PORT;
    t.dwUpdateAltPort = 0;
    uint32_t dwAddr = 0;
    EXPECT_EQ(DDNSClient_Update(h, &t, 5, &dwAddr), S_OK);
    DDNSClient_Release(&h);

    // ddclient speaks to the address itself: the computer's own resolver is not the lab's.
    std::ofstream(lab.Dir() + "/ddclient.conf")
        << "daemon=0\nssl=no\nprotocol=dyndns2\nuse=ip, ip=203.0.113.7\nserver=192.0.2.80\n"
           "login=user\npassword='secret'\ncam.dyn.example\n";
    chmod((lab.Dir() + "/ddclient.conf").c_str(), 0600);
    std::string strOut;
    int iStatus =
        lab.Lab().Exec(lab.Sim(),
                       {"/usr/bin/timeout", "30", "/usr/bin/ddclient", "-daemon", "0", "-foreground", "-force",
                        "-verbose", "-file", lab.Dir() + "/ddclient.conf", "-cache", lab.Dir() + "/ddclient.cache"},
                       &strOut);
    EXPECT_EQ(iStatus, 0) << strOut;
    std::vector<std::string> v = lab.Events("dyndns2_update");
    ASSERT_EQ(v.size(), 2u) << lab.Log() << strOut;
    // The same names, address and system from both clients.
    for (const std::string &s : v) {
        EXPECT_TRUE(Has(s, "\"hostnames\": [\"cam.dyn.example\"], \"myip\": \"203.0.113.7\"")) << s;
        EXPECT_TRUE(Has(s, "\"system\": \"dyndns\"")) << s;
    }
}

}  // namespace

namespace {

TEST(DdnsLab, UpdatePassKeepsToItsTimeOut)
{
    NX_REQUIRE_LAB();
    // A slow failing check, then one that would hang: the second gets only what is left.
    DdnsLab lab("{\"http\": {\"checkiodata.svc.example\": {\"answer\": [{\"silent\": 2, \"status\": 404}, "
                "{\"silent\": 20, \"body\": \"Current IP Address: 203.0.113.7\"}]}}}");
    ASSERT_TRUE(lab.Ready());
    HDDNSClient h = NewClient();
    ASSERT_NE(h, nullptr);
    TDDNSClientSetting t = Settings(7, "cam.dyn.example");
    uint32_t dwAddr = 0;
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(DDNSClient_Update(h, &t, 3, &dwAddr), DDNSCLIENT_E_CHECK_FAILED);
    uint64_t qwTook = OSClock_GetMs() - qwStart;
    EXPECT_LT(qwTook, 4500u);
    EXPECT_GE(qwTook, 2500u);
    EXPECT_EQ(Requests(lab, "checkiodata.svc.example").size(), 2u);
    DDNSClient_Release(&h);
}

}  // namespace
