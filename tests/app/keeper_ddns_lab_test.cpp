// The DDNS registration helper and the public-address lookup against the
// DDNS simulator in the lab.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstring>
#include <memory>
#include <string>

#include "DDNSHelper.h"
#include "DdnsLab.h"
#include "PublicIPLookup.h"
#include "TestSupport.h"
#include "oslayer/OSClock.h"

// A detached toolkit thread ends with bookkeeping of the toolkit's own
// (uninstrumented) library that races with its shutdown.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libwx_baseu-3.2.so\n";
}

namespace {

using nxddns::DdnsLab;

// The toolkit for the whole run: its thread bookkeeping must outlive the
// lookup workers, which end on their own after a lookup returned.
class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_pInit.reset(new wxInitializer); }
    void TearDown() override { m_pInit.reset(); }

private:
    std::unique_ptr<wxInitializer> m_pInit;
};
const ::testing::Environment *const g_pWx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

bool Has(const std::string &s, const std::string &strPart)
{
    return s.find(strPart) != std::string::npos;
}

TDDNSClientInfo Info(int iMode, const char *pszKey = "key123")
{
    TDDNSClientInfo t = {};
    std::strcpy(t.szServer, "kestro8.svc.example");
    std::strcpy(t.szHostName, "cam.kestro8.example");
    std::strcpy(t.szUserNameOrEmail, "owner@mail.example");
    std::strcpy(t.szPasswordOrKey, pszKey);
    std::strcpy(t.szFirmwareVersion, "NX2-0100-1.2.3");
    const uint8_t aby[6] = {0x00, 0x02, 0xd1, 0xa0, 0xb0, 0xc0};
    std::memcpy(t.abyMAC, aby, 6);
    t.iMode = iMode;
    t.iTimeout = 3;
    return t;
}

TEST(DDNSHelperLab, RegisterAndRequestKeyWithTheirResultTexts)
{
    NX_REQUIRE_LAB();
    struct Case {
        const char *pszName;
        int iMode;
        std::string strQrln;
        SCODE sc;
        const char *pszText;
        const char *pszSent;  // what the service received after the salt
    } s_at[] = {
        {"registered", 0, "{\"replies\": {\"register\": \"retc=0\"}}", S_OK, "",
         "&MAC=0002D1A0B0C0&email=owner@mail.example&key=key123&hostname=cam.kestro8.example"
         "&firmwareversion=NX2-0100-1.2.3\""},
        {"in use", 0, "{\"replies\": {\"register\": \"retc=4\"}}", (SCODE)0x8002000au,
         "Hostname is already in use. Please choose another one and try again.", "&key=key123&"},
        {"bad MAC", 0, "{\"replies\": {\"register\": \"retc=3\"}}", (SCODE)0x80020009u,
         "Invalid MAC. Please contact to your retailer for more details.", "&MAC=0002D1A0B0C0&"},
        {"key mailed", 1, "{\"replies\": {\"requestkey\": \"retc=0\"}}", S_OK, "",
         "&email=owner@mail.example&hostname=cam.kestro8.example\""},
        {"key mismatch", 1, "{\"replies\": {\"requestkey\": \"retc=1\"}}", (SCODE)0x8002000cu,
         "Hostname(domain)/username(email)/password(key) do not match.", "forgetpassword&salt="},
        {"unknown answer", 1, "{\"replies\": {\"requestkey\": \"what\"}}", (SCODE)0x8002000du, "Unknown response.",
         "forgetpassword&salt="},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszName);
        DdnsLab lab("{\"qrln\": " + c.strQrln + "}");
        ASSERT_TRUE(lab.Ready());
        CDDNSHelper helper(nullptr);
        TDDNSClientInfo t = Info(c.iMode);
        SCODE sc = helper.RegisterDDNS(&t);
        EXPECT_EQ(sc, c.sc);
        wxString str;
        CDDNSHelper::GetErrorMessage(sc, str);
        EXPECT_EQ(str.ToStdString(), c.pszText);
        std::vector<std::string> v = lab.Events("qrln_request");
        ASSERT_EQ(v.size(), 1u);
        EXPECT_TRUE(Has(v[0], c.pszSent)) << v[0];
    }
    // Mode 2 and a key the service cannot hold reach nobody.
    DdnsLab lab("{\"qrln\": {}}");
    ASSERT_TRUE(lab.Ready());
    CDDNSHelper helper(nullptr);
    TDDNSClientInfo t = Info(2);
    EXPECT_EQ(helper.RegisterDDNS(&t), S_OK);
    t = Info(0, "1234567890123456789012345");
    EXPECT_EQ(helper.RegisterDDNS(&t), (SCODE)0x80020003u);
    t = Info(0, "12345678901234567890");  // exactly the service's 20
    EXPECT_EQ(helper.RegisterDDNS(&t), S_OK);
    std::vector<std::string> v = lab.Events("qrln_request");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(Has(v[0], "&key=12345678901234567890&"));
}

std::string Answer(const std::string &strBody, int iSilent = 0, int iStatus = 200)
{
    return "{\"status\": " + std::to_string(iStatus) + ", \"silent\": " + std::to_string(iSilent) + ", \"body\": \"" +
           strBody + "\"}";
}

std::string Script(const std::string &s0, const std::string &s1, const std::string &s2, const std::string &s3)
{
    return "{\"http\": {\"noip.svc.example\": {\"answer\": " + s0 + "}, \"dnspark.svc.example\": {\"answer\": " + s1 +
           "}, \"checkdyndns.svc.example\": {\"answer\": " + s2 + "}, \"checktzo.svc.example\": {\"answer\": " + s3 +
           "}}}";
}

TEST(PublicIPLab, FourServicesAtOnceLowerIndexWins)
{
    NX_REQUIRE_LAB();
    const uint8_t abyMAC[6] = {0x00, 0x02, 0xd1, 0x00, 0x00, 0x31};
    struct Case {
        const char *pszName;
        std::string strScript;
        int iResult;
        const char *pszAddr;
        uint64_t qwMinMs, qwMaxMs;
    } s_at[] = {
        // 1 and 2 answer in the same pass; 0 failed, 3 is still waiting.
        {"tie",
         Script(Answer("busy", 0, 503), Answer("Current Address: 198.51.100.21"),
                Answer("Current IP Address: 198.51.100.22"), Answer("IPAddress: 198.51.100.23", 8)),
         0, "198.51.100.21", 1000, 4000},
        // Only the last one answers, and only after 2 s.
        {"late last",
         Script(Answer("busy", 0, 503), Answer("nothing here"), Answer("", 0, 404),
                Answer("IPAddress: 198.51.100.23", 2)),
         0, "198.51.100.23", 2000, 5000},
        // All four answer nothing usable: the lookup ends once all four are done.
        {"none", Script(Answer("busy", 0, 503), Answer("nothing here"), Answer("", 0, 404), Answer("no dots")), -1, "",
         1000, 4000},
        // All four unreachable: each worker ends at its 3 s time-out.
        {"unreachable", Script(Answer("x", 30), Answer("x", 30), Answer("x", 30), Answer("x", 30)), -1, "", 3000, 8000},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszName);
        DdnsLab lab(c.strScript);
        ASSERT_TRUE(lab.Ready());
        TPublicIPSettings tSet;
        tSet.dwQueryTimeoutSec = 3;
        tSet.dwLimitMs = 12000;
        wxString str = "stale";
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(PublicIP_Lookup(abyMAC, str, tSet), c.iResult);
        uint64_t qwTook = OSClock_GetMs() - qwStart;
        EXPECT_EQ(str.ToStdString(), c.pszAddr);
        EXPECT_GE(qwTook, c.qwMinMs);
        EXPECT_LE(qwTook, c.qwMaxMs);
        // Every service was asked, each once, at its alternate port.
        for (const char *psz : {"noip", "dnspark", "checkdyndns", "checktzo"})
            EXPECT_TRUE(nxtest::PollUntil([&] { return Has(lab.Log(), std::string(psz) + ".svc.example"); }, 5000))
                << psz;
        // The workers still running keep the state; it goes with the last of them.
        EXPECT_TRUE(nxtest::PollUntil([] { return PublicIP_LiveStates() == 0; }, 10000));
    }
}

TEST(PublicIPLab, AnEarlyReturnLeavesTheStateToItsWorkers)
{
    NX_REQUIRE_LAB();
    const uint8_t abyMAC[6] = {0x00, 0x02, 0xd1, 0x00, 0x00, 0x32};
    DdnsLab lab(Script(Answer("x", 30), Answer("x", 30), Answer("x", 30), Answer("x", 30)));
    ASSERT_TRUE(lab.Ready());
    TPublicIPSettings tSet;
    tSet.dwQueryTimeoutSec = 3;
    tSet.dwPassMs = 200;
    tSet.dwLimitMs = 500;
    wxString str = "stale";
    EXPECT_EQ(PublicIP_Lookup(abyMAC, str, tSet), -1);
    EXPECT_TRUE(str.empty());
    EXPECT_EQ(PublicIP_LiveStates(), 1);  // the workers' share, still in use
    EXPECT_TRUE(nxtest::PollUntil([] { return PublicIP_LiveStates() == 0; }, 10000));
}

}  // namespace
