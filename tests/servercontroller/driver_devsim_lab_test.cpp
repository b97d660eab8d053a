// The driver against the device simulator in a lab, over HTTP and HTTPS:
// open, load, change, one-request commit (the body as the device got it),
// the spaced reply format, the eleventh request, a stalled device, a long
// reply through a small buffer, certificate pinning, replies without a
// length, failed commits and a release while HTTPS workers run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DevSimSuite.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "oslayer/OSFault.h"
#include "CommonFunc.h"
#include "servercontroller/ServerController.h"
#include "ServerControllerDevInfo.h"
#include "servermanager/SchedulerAgent.h"

using Clock = std::chrono::steady_clock;

namespace {

// SetUp passes this to ServerController_CreateCore, so each test's core is built with the same
// four numbers.
const uint16_t kVersion[4] = {1, 4, 0, 1};
const std::string kBig(3992, 'x');  // "big='...'\r\n" is 4000 bytes
// Two parameter names joined by an ampersand; SetTarget hands this query over with the connection
// settings each time a device is set up or repointed.
const char *kQuery = "capability_api_httpversion&system_info_firmwareversion";

// One simulated device. pszJson is added behind other JSON keys, so it must be empty or begin with
// a comma.
struct Dev {
    const char *pszIp;
    const char *pszJson;  // extra profile keys
};
const Dev kPlain = {"192.0.2.10", ""};
const Dev kSpaced = {"192.0.2.11", ",\"param_format\":\"spaced\""};
// Accepts connections but gives no reply. Tests open a driver device on kPlain or kHttps first and
// then point it here, so that the stall hits a request and not the open.
const Dev kStall = {"192.0.2.12", ",\"http_fault\":\"stall_accept\",\"https_port\":443"};
const Dev kHttps = {"192.0.2.13", ",\"https_port\":443,\"http_auth\":\"digest\",\"http_password\":\"pw\""};
const Dev kNoLength = {"192.0.2.14", ",\"https_port\":443,\"http_content_length\":false"};
const Dev kPin = {"192.0.2.15", ",\"https_port\":443,\"https_cert_after\":1"};
const Dev kRefuse = {"192.0.2.16", ",\"https_port\":443,\"http_fault\":\"503\""};
const Dev kBasic = {"192.0.2.17", ",\"https_port\":443,\"http_auth\":\"basic\",\"http_password\":\"pw\""};
// The position in this table is part of a device's identity: the lab numbers the devices from 0x10
// in this order, and MacText works out the same number from the index. A new device must be added
// here, or it is not started and its log lines are not found.
const Dev *const kAll[] = {&kPlain, &kSpaced, &kStall, &kHttps, &kNoLength, &kPin, &kRefuse, &kBasic};

// Collects asynchronous completions; HTTPS workers call back concurrently,
// so each takes its own slot before the count says it is there.
struct Notes {
    // Neither counter is reset, so a second wait on the same Notes must ask for the total so far.
    // Slots are handed out in order of arrival, not of sending. A count of n proves that n results
    // are stored, but slots 0 to n-1 are sure to be filled only when no further callback is still
    // running.
    std::atomic<int> iSlot{0};
    std::atomic<int> iCount{0};
    std::atomic<uint32_t> aResult[16] = {};
    static void On(TServerManagerNotifyInfo *p)
    {
        Notes *ptSelf = (Notes *)p->pvContext;
        int i = ptSelf->iSlot.fetch_add(1);
        // Completions past the sixteenth stay inside the array: slot numbers 15, 16 and 17 all
        // write to aResult[15], and the last one stands.
        ptSelf->aResult[i < 16 ? i : 15] = p->scResult;
        // Must stay the last statement. Once the count is up, the waiting test may go on, read the
        // result and let its Notes go out of scope.
        ptSelf->iCount++;
    }
    bool WaitFor(int n, int iMs)
    {
        return nxtest::PollUntil([&] { return iCount.load() >= n; }, iMs);
    }
};

// One lab of simulated devices serves the whole suite, while each test gets its own scheduler
// agent and core. Tests drive the driver through NewDevice and SetTarget, then look at two sides:
// the driver's own state (Text, Changes, InFlight) and what the device logged (Events). The log
// outlives a single test, so checks look at the last line or compare with a count taken
// beforehand.
class DriverLabTest : public nxdevsim::DevSimSuite<DriverLabTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("driver-lab"))
            return;
        std::vector<nxdevsim::Device> vDevices;
        for (const Dev *ptDev : kAll)
            vDevices.push_back({ptDev->pszIp, ptDev->pszJson});
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        tOpt.iReadyWaitMs = 10000;
        // The base number 0x10 must match the one in MacText. The firmware text is what the model
        // name checks rest on: CAM1000-VVTK-0100a is expected back as CAM1000-VVTK, without its
        // last part. The big parameter supplies the 4000-byte reply.
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(
            s_strDir, vDevices, 0x10,
            ",\"firmware\":\"CAM1000-VVTK-0100a\",\"params\":{\"big\":\"" + kBig +
                "\",\"capability_api_httpversion\":\"0301a\",\"network_dns1\":\"192.0.2.53\"}",
            tOpt);
    }
    void SetUp() override
    {
        DevSimSuite::SetUp();
        // Stopping here leaves both handles null, which TearDown accepts.
        if (!Entered())
            return;
        // The agent comes first because the core is created on top of it; TearDown goes the
        // opposite way.
        ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 1), S_OK);
        ASSERT_EQ(ServerController_CreateCore(&m_ptCore, m_hAgent, 16, 0, kVersion), S_OK);
    }
    void TearDown() override
    {
        // Each handle is checked by itself, since SetUp may have stopped after making the agent
        // but before the core. The core goes first because it was given the agent to work with.
        if (m_ptCore != nullptr) {
            EXPECT_EQ(ServerController_ReleaseCore(&m_ptCore), S_OK);
        }
        if (m_hAgent != nullptr)
            SchedulerAgent_Release(&m_hAgent);
        DevSimSuite::TearDown();
    }

    // The log lines of one event kind of one device, in order.
    static std::vector<std::string> Events(const char *pszEv, const Dev &dev)
    {
        return s_pLab->Sim().Events(pszEv, MacText(dev));
    }
    // Finds the device by its address, not by its contents, so callers must pass one of the named
    // constants; a copy would yield "?". For example kHttps sits at index 3 and becomes the text
    // for 0x13. The quotes belong to the search text.
    static std::string MacText(const Dev &dev)
    {
        for (size_t i = 0; i < sizeof(kAll) / sizeof(kAll[0]); ++i)
            if (kAll[i] == &dev)
                return "\"" + nxdevsim::LogMacOf(0x10 + (unsigned)i) + "\"";
        return "?";
    }
    static std::string Field(const std::string &strLine, const std::string &strKey)
    {
        return nxdevsim::DevSim::Field(strLine, strKey);
    }

    // The caller gets a device that is set up but not yet asked anything by the test, and gives it
    // back with ServerController_ReleaseDevice. The defaults are certificate mode 1 and a time-out
    // of 3000 ms.
    TServerControllerDevInfo *NewDevice(const Dev &dev, int bSsl, int iMode = 1, int iTimeout = 3000,
                                        PFServerControllerCertEvent pfCert = nullptr, void *pvCert = nullptr)
    {
        TServerControllerDevInfo *ptDev = nullptr;
        EXPECT_EQ(ServerController_CreateDevice(m_ptCore, &ptDev), S_OK);
        SetTarget(ptDev, dev, bSsl, iMode, iTimeout, pfCert, pvCert);
        return ptDev;
    }
    // Kept apart from NewDevice so that a test can point an already opened device at another
    // address. The stall and refusal tests depend on this: the open succeeds on a healthy device,
    // and just the request under test meets the faulty one.
    static void SetTarget(TServerControllerDevInfo *ptDev, const Dev &dev, int bSsl, int iMode = 1, int iTimeout = 3000,
                          PFServerControllerCertEvent pfCert = nullptr, void *pvCert = nullptr)
    {
        // Zeroed first, so fields not set below hold zero and not stack garbage.
        TDeviceProperty tProp = {};
        std::strcpy(tProp.szHost, dev.pszIp);
        std::strcpy(tProp.szUser, "root");
        std::strcpy(tProp.szPassword, "pw");
        // The one port field serves both schemes, so it has to change together with bUseSSL.
        tProp.iHttpPort = bSsl ? 443 : 80;
        tProp.iTimeout = iTimeout;
        tProp.bUseSSL = bSsl;
        // The certificate test shows the two modes in use: 1 goes on although the certificate
        // differs from the earlier one, 2 pins it and fails on a change.
        tProp.iSSLMode = iMode;
        tProp.pfCertEvent = pfCert;
        tProp.pvCertContext = pvCert;
        EXPECT_EQ(ServerController_SetConnectInfoEx(ptDev, &tProp, kQuery), S_OK);
    }
    // Copies the loaded parameter text up to its terminating zero. It takes no lock, so call it
    // after a load has finished, not during one.
    static std::string Text(TServerControllerDevInfo *ptDev)
    {
        return (const char *)ServerController_DevRec(ptDev)->pbyParamText;
    }
    // Read under the core's mutex because tests ask for it while requests are still running on
    // other threads.
    static uint32_t InFlight(TServerControllerDevInfo *ptDev)
    {
        OSMutex_Lock(ptDev->ptCore->hMutex);
        uint32_t dw = ptDev->dwRequestsInFlight;
        OSMutex_Unlock(ptDev->ptCore->hMutex);
        return dw;
    }
    // Changes not yet committed, each written as name=value with a closing ampersand. Empty means
    // that there is nothing to send.
    static std::string Changes(TServerControllerDevInfo *ptDev) { return ServerController_DevRec(ptDev)->szChangeList; }

    TSchedulerAgent *m_hAgent = nullptr;
    TServerControllerCore *m_ptCore = nullptr;
};

// Runs the same sequence over plain HTTP, HTTPS with Digest and HTTPS with Basic. What was sent is
// judged from the simulator's log, so the check covers the bytes that arrived and not what the
// driver believes it sent.
TEST_F(DriverLabTest, OpenLoadChangeAndCommitInOneRequest)
{
    struct {
        const char *pszName;
        const Dev *ptDev;
        int bSsl;
    } const kCases[] = {{"http", &kPlain, 0}, {"https digest", &kHttps, 1}, {"https basic", &kBasic, 1}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Earlier tests may have used the same device. This count makes v[sizBefore] the first
        // request of this round.
        size_t sizBefore = Events("http_request", *c.ptDev).size();
        TServerControllerDevInfo *ptDev = NewDevice(*c.ptDev, c.bSsl);
        char szModel[32] = {0};
        ASSERT_EQ(ServerController_GetModelName(ptDev, szModel, sizeof(szModel)), S_OK);
        EXPECT_STREQ(szModel, "CAM1000-VVTK");
        ASSERT_EQ(ServerController_LoadRemoteConfig(ptDev), S_OK);
        EXPECT_NE(Text(ptDev).find("network_dns1='192.0.2.53'\r\n"), std::string::npos);
        EXPECT_NE(Text(ptDev).find("big='" + kBig + "'\r\n"), std::string::npos);
        ASSERT_EQ(ServerController_SetParameter(ptDev, "network_dns1", "192.0.2.54", 1), S_OK);
        // A space and an ampersand would break the request body if sent raw. They must travel as
        // %20 and %26, and come out decoded on the device, as the reboot event shows.
        ASSERT_EQ(ServerController_SetParameter(ptDev, "system_hostname", "lab cam&1", 1), S_OK);
        ASSERT_EQ(ServerController_UpdateRemoteConfig(ptDev), S_OK);
        EXPECT_EQ(Changes(ptDev), "");

        std::vector<std::string> v = Events("http_request", *c.ptDev);
        // Guards both v.back() and v[sizBefore] below against running past the end.
        ASSERT_GT(v.size(), sizBefore);
        const std::string &strLast = v.back();
        EXPECT_EQ(Field(strLast, "method"), "POST");
        EXPECT_EQ(Field(strLast, "target"), "/cgi-bin/admin/setparam.cgi");
        // The double ampersand is expected: the change list already ends in one, and the reset is
        // appended with its own. Changes and reset share this single body, so the device is not
        // restarted between them.
        EXPECT_EQ(Field(strLast, "body"), "network_dns1=192.0.2.54&system_hostname=lab%20cam%261&&system_reset=1");
        std::vector<std::string> vReboot = Events("reboot", *c.ptDev);
        ASSERT_FALSE(vReboot.empty());
        EXPECT_NE(vReboot.back().find("\"system_hostname\": \"lab cam&1\""), std::string::npos);
        // Credentials go only where the device asked for them.
        EXPECT_EQ(v[sizBefore].find("\"Authorization\""), std::string::npos) << v[sizBefore];
        // The final POST must carry a Digest answer on the Digest device; the first request of the
        // round was checked above for having no credentials.
        if (c.ptDev == &kHttps) {
            EXPECT_NE(strLast.find("Digest username"), std::string::npos);
        }

        // Nothing changed since: nothing is sent, nothing is reset.
        ASSERT_EQ(ServerController_UpdateRemoteConfig(ptDev), S_OK);
        // Equal counts on the device side prove that the second commit stayed silent, which a
        // return value of S_OK alone would not show.
        EXPECT_EQ(Events("http_request", *c.ptDev).size(), v.size());
        EXPECT_EQ(Events("reboot", *c.ptDev).size(), vReboot.size());
        ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    }
}

TEST_F(DriverLabTest, SpacedFormatIsChosenAndCommittedWithItsSeparator)
{
    TServerControllerDevInfo *ptDev = NewDevice(kSpaced, 0);
    char szModel[32] = {0};
    ASSERT_EQ(ServerController_GetModelName(ptDev, szModel, sizeof(szModel)), S_OK);
    EXPECT_STREQ(szModel, "CAM1000-VVTK");
    // The separator is picked up during the open, from the device's replies. Later names must use
    // it: network.dns1 here, network_dns1 on the other devices.
    EXPECT_EQ(ServerController_DevRec(ptDev)->chSeparator, '.');
    ASSERT_EQ(ServerController_LoadRemoteConfig(ptDev), S_OK);
    char szValue[64];
    // Goes in as the size of the buffer, so it has to be set before the call.
    uint32_t dwSize = sizeof(szValue);
    ASSERT_EQ(ServerController_GetParameter(ptDev, "network.dns1", szValue, &dwSize), S_OK);
    EXPECT_STREQ(szValue, "192.0.2.53");
    ASSERT_EQ(ServerController_SetParameter(ptDev, "network.dns1", "192.0.2.99", 1), S_OK);
    ASSERT_EQ(ServerController_UpdateRemoteConfig(ptDev), S_OK);
    std::vector<std::string> v = Events("http_request", kSpaced);
    ASSERT_FALSE(v.empty());
    // The commit uses the dotted name, while the reboot event below lists the same parameter with
    // an underscore.
    EXPECT_EQ(Field(v.back(), "body"), "network.dns1=192.0.2.99&&system_reset=1");
    ASSERT_FALSE(Events("reboot", kSpaced).empty());
    EXPECT_NE(Events("reboot", kSpaced).back().find("\"network_dns1\": \"192.0.2.99\""), std::string::npos);
}

// Ten requests may be open on a device at once, over either scheme. The eleventh is turned down
// with a code of its own for each scheme, and the ten stalled ones end with that scheme's idle
// time-out.
TEST_F(DriverLabTest, EleventhRequestRefusedAndStallsEndWithTheIdleCode)
{
    struct {
        const char *pszName;
        int bSsl;
        SCODE scEleventh;
        SCODE scStall;
    } const kCases[] = {{"http", 0, SC_E_TOO_MANY_REQUESTS, SCHED_E_IDLE_TIMEOUT},
                        {"https", 1, SC_E_NO_HTTPS_SLOT, SSLSOCKET_E_TIMEOUT}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Opened on a normal device, then pointed at one that never answers.
        TServerControllerDevInfo *ptDev = NewDevice(c.bSsl ? kHttps : kPlain, c.bSsl);
        char szModel[32];
        ASSERT_EQ(ServerController_GetModelName(ptDev, szModel, sizeof(szModel)), S_OK);
        // With 500 ms per stall, even eleven waits end to end come to 5.5 s, well inside the 15 s
        // bound below. The ten sends must also be done within that time, or a slot could be free
        // again before the eleventh.
        SetTarget(ptDev, kStall, c.bSsl, 1, 500);
        Notes tNotes;
        TServerManagerNotify tNotify = {Notes::On, &tNotes};
        auto tStart = Clock::now();
        for (int i = 0; i < 10; ++i) {
            SCODE sc = c.bSsl ? ServerController_SendHttpsCommandAsync(ptDev, "/cgi-bin/admin/setparam.cgi?a=1", 1,
                                                                       &tNotify, nullptr)
                              : ServerController_SendHttpCommandAsync(ptDev, "/cgi-bin/admin/setparam.cgi?a=1", 1,
                                                                      &tNotify, nullptr);
            ASSERT_EQ(sc, S_OK) << i;
        }
        // Refused at once through the return value, while the ten before it are still waiting.
        SCODE sc11 = c.bSsl ? ServerController_SendHttpsCommandAsync(ptDev, "/x.cgi", 1, &tNotify, nullptr)
                            : ServerController_SendHttpCommandAsync(ptDev, "/x.cgi", 1, &tNotify, nullptr);
        EXPECT_EQ(sc11, c.scEleventh);
        if (!c.bSsl) {
            EXPECT_EQ(InFlight(ptDev), 10u);
        }
        // All ten are awaited before any slot is read, because they may finish in any order.
        ASSERT_TRUE(tNotes.WaitFor(10, 20000));
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(tNotes.aResult[i].load(), c.scStall) << i;
        // The blocking form ends the same way, within a generous bound.
        SCODE sc = c.bSsl ? ServerController_SendHttpsCommand(ptDev, "/x.cgi", 0)
                          : ServerController_SendHttpCommand(ptDev, "/x.cgi", 0);
        EXPECT_EQ(sc, c.scStall);
        EXPECT_LT(Clock::now() - tStart, std::chrono::seconds(15));
        ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    }
}

TEST_F(DriverLabTest, CancelAndDisconnectEndStalledRequestsAtOnce)
{
    TServerControllerDevInfo *ptDev = NewDevice(kPlain, 0);
    char szModel[32];
    ASSERT_EQ(ServerController_GetModelNameByFirmware(ptDev, szModel, sizeof(szModel)), S_OK);
    EXPECT_STREQ(szModel, "CAM1000-VVTK");
    // The 20 s time-out lies beyond the 10 s bound at the end, so a request that merely timed out
    // would fail the test.
    SetTarget(ptDev, kStall, 0, 1, 20000);  // only a removal ends these in time
    Notes tNotes;
    TServerManagerNotify tNotify = {Notes::On, &tNotes};
    TServerControllerRequest *ptHandle = nullptr;
    auto tStart = Clock::now();
    // Passing ptHandle makes the test the owner of the request: it must close the handle, even
    // after a cancel.
    ASSERT_EQ(ServerController_SendHttpCommandAsync(ptDev, "/x.cgi", 0, &tNotify, &ptHandle), S_OK);
    ASSERT_NE(ptHandle, nullptr);
    // Gives the request time to reach the stalled device, so that the cancel meets one that is
    // under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The cancel returns the request's final code, and the callback reports the same one.
    EXPECT_EQ(ServerController_CancelHttpRequest(ptHandle), SCHED_E_REMOVED);
    ASSERT_TRUE(tNotes.WaitFor(1, 5000));
    EXPECT_EQ(tNotes.aResult[0].load(), SCHED_E_REMOVED);
    EXPECT_EQ(InFlight(ptDev), 1u);  // the handle keeps its slot until it is closed
    EXPECT_EQ(ServerController_CloseHttpRequest(ptHandle), S_OK);
    EXPECT_EQ(InFlight(ptDev), 0u);

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ServerController_SendHttpCommandAsync(ptDev, "/x.cgi", 0, &tNotify, nullptr), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ServerController_Disconnect(ptDev, 1), S_OK);
    // Four in total: one from the cancelled request and three from the disconnect. The new results
    // are therefore in slots 1 to 3.
    ASSERT_TRUE(tNotes.WaitFor(4, 5000));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(tNotes.aResult[i].load(), SCHED_E_REMOVED) << i;
    // These three had no handle to close, so ending them is enough to free their slots.
    EXPECT_EQ(InFlight(ptDev), 0u);
    EXPECT_LT(Clock::now() - tStart, std::chrono::seconds(10));
    ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
}

// HTTP and HTTPS treat a small buffer differently. HTTP hands out what fits and lets the caller
// read on; HTTPS reports the full length with an error code, and continues if a handle was asked
// for.
TEST_F(DriverLabTest, FourThousandBytesThroughAThousandByteBuffer)
{
    const std::string strWant = "big='" + kBig + "'\r\n";
    const char *kCommand = "/cgi-bin/admin/getparam.cgi?big";
    {
        SCOPED_TRACE("http: read on through the handle");
        TServerControllerDevInfo *ptDev = NewDevice(kPlain, 0);
        char szModel[32];
        ASSERT_EQ(ServerController_GetModelName(ptDev, szModel, sizeof(szModel)), S_OK);
        char sz[1024];
        uint32_t dwSize = sizeof(sz);
        TServerControllerRequest *ptHandle = nullptr;
        SCODE sc = ServerController_SendHttpCommandRead(ptDev, kCommand, 0, sz, &dwSize, &ptHandle);
        ASSERT_EQ(sc, SC_S_MORE_DATA);
        ASSERT_NE(ptHandle, nullptr);
        // One byte of the 1024 is held back, so a full read yields 1023 bytes of data.
        EXPECT_EQ(dwSize, 1023u);
        std::string strGot(sz, dwSize);
        int iCalls = 0;
        // The first call gave 1023 bytes, and the loop reads 1023, 1023 and 931, which makes 4000
        // in three rounds. When sc turns to S_OK, the short-circuit skips the increment, so iCalls
        // ends at 3. The limit of 10 stops a reply that would not end.
        while (sc == SC_S_MORE_DATA && iCalls++ < 10) {
            // Each call overwrites dwSize with the bytes delivered, so the capacity must be set
            // again.
            dwSize = sizeof(sz);
            sc = ServerController_ReadHttpData(ptHandle, sz, &dwSize);
            strGot.append(sz, dwSize);
        }
        EXPECT_EQ(sc, S_OK);
        EXPECT_EQ(iCalls, 3);
        EXPECT_EQ(strGot, strWant);
        EXPECT_EQ(ServerController_CloseHttpRequest(ptHandle), S_OK);
        EXPECT_EQ(InFlight(ptDev), 0u);
        // Without a handle the rest is dropped and the slot given back.
        dwSize = sizeof(sz);
        EXPECT_EQ(ServerController_SendHttpCommandRead(ptDev, kCommand, 0, sz, &dwSize, nullptr), SC_S_MORE_DATA);
        EXPECT_EQ(InFlight(ptDev), 0u);
        ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    }
    {
        SCOPED_TRACE("https: the length first, then a buffer that fits, then a handle");
        TServerControllerDevInfo *ptDev = NewDevice(kHttps, 1);
        char szModel[32];
        ASSERT_EQ(ServerController_GetModelName(ptDev, szModel, sizeof(szModel)), S_OK);
        std::vector<char> v(4001);
        // The vector is larger than this; the smaller figure forces the refusal. Afterwards dwSize
        // holds the length needed, 4000, and not a count of bytes delivered.
        uint32_t dwSize = 1024;
        EXPECT_EQ(ServerController_SendHttpsCommandRead(ptDev, kCommand, 0, v.data(), &dwSize, nullptr),
                  SC_E_HTTPS_TOO_LARGE);
        EXPECT_EQ(dwSize, 4000u);
        // Room for the 4000 bytes and one more, the same spare byte as on the HTTP side.
        dwSize = 4001;
        ASSERT_EQ(ServerController_SendHttpsCommandRead(ptDev, kCommand, 0, v.data(), &dwSize, nullptr), S_OK);
        EXPECT_EQ(dwSize, 4000u);
        EXPECT_EQ(std::string(v.data(), dwSize), strWant);

        char sz[1024];
        dwSize = sizeof(sz);
        TServerControllerRequest *ptHandle = nullptr;
        ASSERT_EQ(ServerController_SendHttpsCommandRead(ptDev, kCommand, 0, sz, &dwSize, &ptHandle),
                  SC_E_HTTPS_TOO_LARGE);
        ASSERT_NE(ptHandle, nullptr);
        // Here the whole buffer is data, 1024 bytes and not 1023. dwSize is no use as the count,
        // because it reports the full length.
        std::string strGot(sz, sizeof(sz));
        std::vector<char> vRest(3000);
        uint32_t dwRest = (uint32_t)vRest.size();
        ASSERT_EQ(ServerController_ReadHttpData(ptHandle, vRest.data(), &dwRest), S_OK);
        // The remainder is 4000 - 1024 = 2976 bytes, which fits the 3000-byte buffer in one read.
        strGot.append(vRest.data(), 4000 - sizeof(sz));
        EXPECT_EQ(strGot, strWant);
        EXPECT_EQ(ServerController_CloseHttpRequest(ptHandle), S_OK);
        ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    }
}

// Stands in for a user who is asked about a certificate. The test sets iAnswer before a blocking
// call and reads the other fields after it has returned.
struct CertSeen {
    std::atomic<int> iAsks{0};
    std::string strName;
    int32_t iAnswer = 0;
    static int32_t On(void *pv, int32_t iEvent, uintptr_t uData)
    {
        CertSeen *p = (CertSeen *)pv;
        // For this event uData is a pointer to the certificate's name; it is not interpreted for
        // others. The name is copied so that the test can read it after the callback.
        if (iEvent == SC_CERT_EV_ASK_ACCEPT) {
            p->iAsks++;
            p->strName = (const char *)uData;
        }
        return p->iAnswer;
    }
};

TEST_F(DriverLabTest, CertificatesArePinnedByFingerprintNotByName)
{
    // kPin serves certificate "a" for its first handshake and "b" (same
    // subject) for every later one; this test is its only user.
    TServerControllerDevInfo *ptPinned = NewDevice(kPin, 1, 2);
    char szModel[32];
    ASSERT_EQ(ServerController_GetModelName(ptPinned, szModel, sizeof(szModel)), S_OK);
    // The load makes a new handshake and meets certificate "b". The subject is the same, so the
    // failure shows that the fingerprint decides.
    EXPECT_EQ(ServerController_LoadRemoteConfig(ptPinned), SSLSOCKET_E_CERT_CHANGED);

    TServerControllerDevInfo *ptUnchecked = NewDevice(kPin, 1, 1);
    EXPECT_EQ(ServerController_GetModelName(ptUnchecked, szModel, sizeof(szModel)), S_OK);

    CertSeen tSeen;
    // An answer of 1 refuses the certificate and 0 accepts it. A refusal is not remembered: the
    // next attempt asks again, which makes the second question.
    tSeen.iAnswer = 1;
    TServerControllerDevInfo *ptAsking = NewDevice(kPin, 1, 2, 3000, CertSeen::On, &tSeen);
    EXPECT_EQ(ServerController_GetModelName(ptAsking, szModel, sizeof(szModel)), SSLSOCKET_E_REFUSED);
    EXPECT_EQ(tSeen.iAsks.load(), 1);
    EXPECT_EQ(tSeen.strName, "Nexaro Test Camera");
    tSeen.iAnswer = 0;
    EXPECT_EQ(ServerController_GetModelName(ptAsking, szModel, sizeof(szModel)), S_OK);
    EXPECT_EQ(ServerController_LoadRemoteConfig(ptAsking), S_OK);
    EXPECT_EQ(tSeen.iAsks.load(), 2);  // accepted once, then pinned
}

TEST_F(DriverLabTest, HttpsReplyWithoutLengthIsReadToTheEnd)
{
    TServerControllerDevInfo *ptDev = NewDevice(kNoLength, 1);
    char szModel[32];
    ASSERT_EQ(ServerController_GetModelName(ptDev, szModel, sizeof(szModel)), S_OK);
    EXPECT_STREQ(szModel, "CAM1000-VVTK");
    ASSERT_EQ(ServerController_LoadRemoteConfig(ptDev), S_OK);
    EXPECT_NE(Text(ptDev).find("big='" + kBig + "'\r\n"), std::string::npos);
    std::vector<char> v(4001);
    // The vector is big enough, but the driver is told 100. Without a length header it must read
    // to the end to report the 4000 bytes.
    uint32_t dwSize = 100;
    EXPECT_EQ(
        ServerController_SendHttpsCommandRead(ptDev, "/cgi-bin/admin/getparam.cgi?big", 0, v.data(), &dwSize, nullptr),
        SC_E_HTTPS_TOO_LARGE);
    EXPECT_EQ(dwSize, 4000u);
}

TEST_F(DriverLabTest, RefusedCommitKeepsTheChanges)
{
    struct {
        const char *pszName;
        int bSsl;
        int bAsync;
    } const kCases[] = {{"http", 0, 0}, {"http async", 0, 1}, {"https", 1, 0}, {"https async", 1, 1}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        TServerControllerDevInfo *ptDev = NewDevice(c.bSsl ? kHttps : kPlain, c.bSsl);
        char szModel[32];
        ASSERT_EQ(ServerController_GetModelName(ptDev, szModel, sizeof(szModel)), S_OK);
        ASSERT_EQ(ServerController_LoadRemoteConfig(ptDev), S_OK);
        ASSERT_EQ(ServerController_SetParameter(ptDev, "network_dns1", "192.0.2.77", 1), S_OK);
        // The change was made while the device was healthy; now the commit goes to one that
        // answers 503.
        SetTarget(ptDev, kRefuse, c.bSsl);
        SCODE sc = S_OK;
        if (c.bAsync) {
            Notes tNotes;
            TServerManagerNotify tNotify = {Notes::On, &tNotes};
            // S_OK just means that the commit was started. The refusal arrives with the
            // notification.
            ASSERT_EQ(ServerController_UpdateRemoteConfigAsync(ptDev, &tNotify), S_OK);
            ASSERT_TRUE(tNotes.WaitFor(1, 10000));
            sc = tNotes.aResult[0];
        } else {
            sc = ServerController_UpdateRemoteConfig(ptDev);
        }
        EXPECT_EQ(sc, SMOHTTP_E_UNAVAILABLE);
        // The change must survive the failure, so that a later commit can send it again.
        EXPECT_EQ(Changes(ptDev), "network_dns1=192.0.2.77&");
        ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    }
}

TEST_F(DriverLabTest, AsynchronousOpenLoadAndCommit)
{
    for (int bSsl = 0; bSsl < 2; ++bSsl) {
        SCOPED_TRACE(bSsl ? "https" : "http");
        // Both operands are named objects of one type, so dev refers to the constant itself.
        // MacText depends on that, as it compares addresses.
        const Dev &dev = bSsl ? kHttps : kPlain;
        TServerControllerDevInfo *ptDev = NewDevice(dev, bSsl);
        // The lambda below has to convert to a plain function pointer and so cannot capture
        // anything; a static is how it passes the name out.
        static std::string s_strModel;
        struct Ctx {
            Notes tNotes;
        } tCtx;
        TServerManagerNotify tOpen = {[](TServerManagerNotifyInfo *p) {
                                          // Copied before Notes::On, because that call lets the
                                          // waiting test go on and read it.
                                          s_strModel = p->uData1 ? (const char *)p->uData1 : "";
                                          Notes::On(p);
                                      },
                                      &tCtx.tNotes};
        ASSERT_EQ(ServerController_OpenAsync(ptDev, &tOpen), S_OK);
        ASSERT_TRUE(tCtx.tNotes.WaitFor(1, 10000));
        EXPECT_EQ(tCtx.tNotes.aResult[0].load(), S_OK);
        EXPECT_EQ(s_strModel, "CAM1000-VVTK");
        TServerManagerNotify tNotify = {Notes::On, &tCtx.tNotes};
        // Each step starts after the previous one has been reported, so the results lie in slots
        // 0, 1 and 2 in this order.
        ASSERT_EQ(ServerController_LoadRemoteConfigAsync(ptDev, &tNotify), S_OK);
        ASSERT_TRUE(tCtx.tNotes.WaitFor(2, 10000));
        EXPECT_EQ(tCtx.tNotes.aResult[1].load(), S_OK);
        EXPECT_NE(Text(ptDev).find("big='"), std::string::npos);
        ASSERT_EQ(ServerController_SetParameter(ptDev, "network_dns1", "192.0.2.55", 1), S_OK);
        ASSERT_EQ(ServerController_UpdateRemoteConfigAsync(ptDev, &tNotify), S_OK);
        ASSERT_TRUE(tCtx.tNotes.WaitFor(3, 10000));
        EXPECT_EQ(tCtx.tNotes.aResult[2].load(), S_OK);
        EXPECT_EQ(Changes(ptDev), "");
        EXPECT_EQ(Field(Events("http_request", dev).back(), "body"), "network_dns1=192.0.2.55&&system_reset=1");
        ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    }
}

TEST_F(DriverLabTest, EveryFailedAllocationEndsCleanly)
{
    // The Nth allocation fails (the engine's on the scheduler thread
    // included); each round ends with success or a clean code, and leaks
    // would show at exit under the sanitizer.
    for (int bSsl = 0; bSsl < 2; ++bSsl) {
        int iFailures = 0;
        for (int n = 1; n <= 40; ++n) {
            SCOPED_TRACE(std::string(bSsl ? "https " : "http ") + std::to_string(n));
            TServerControllerDevInfo *ptDev = NewDevice(bSsl ? kHttps : kPlain, bSsl);
            char szModel[32];
            // Armed after NewDevice, so counting begins with the open and not with setting up the
            // device.
            OSFault_Arm(OSFAULT_ALLOC, n);
            SCODE sc = ServerController_GetModelName(ptDev, szModel, sizeof(szModel));
            if (sc == S_OK)
                sc = ServerController_LoadRemoteConfig(ptDev);
            if (sc == S_OK)
                sc = ServerController_SetParameter(ptDev, "network_dns1", "192.0.2.53", 1);
            if (sc == S_OK)
                sc = ServerController_UpdateRemoteConfig(ptDev);
            // If the sequence needed fewer than n allocations, the fault is still waiting. It must
            // be off before the release and the next round.
            OSFault_DisarmAll();
            iFailures += sc != S_OK;
            // A success code other than S_OK is also wrong here: it would mean that a half-done
            // step was passed off as finished.
            EXPECT_TRUE(sc == S_OK || SCODE_FAILED(sc)) << std::hex << sc;
            ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
        }
        // Shows that the faults really struck. Without it, the loop would pass even if no
        // allocation had ever failed.
        EXPECT_GT(iFailures, 3);
    }
}

TEST_F(DriverLabTest, ReleaseWaitsForHttpsWorkersStillRunning)
{
    TServerControllerDevInfo *ptDev = NewDevice(kHttps, 1);
    char szModel[32];
    ASSERT_EQ(ServerController_GetModelName(ptDev, szModel, sizeof(szModel)), S_OK);
    SetTarget(ptDev, kStall, 1, 1, 400);
    Notes tNotes;
    TServerManagerNotify tNotify = {Notes::On, &tNotes};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ServerController_SendHttpsCommandAsync(ptDev, "/x.cgi", 1, &tNotify, nullptr), S_OK);
    // The workers still use the device: the release must not free it under them.
    ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    // Read without waiting: all three callbacks must have run by the time the release returned.
    EXPECT_EQ(tNotes.iCount.load(), 3);
}

}  // namespace
