// The public device API against the device simulator in a lab, through the
// public calls only: the open's decisions on a live LAN, the application's
// whole road (open, load, get and set, commit then reboot, password, date and
// time, restore, reboot) over HTTP and HTTPS, the asynchronous open and
// commit, and sixteen devices driven at once.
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
#include "servercontroller/ServerManager.h"
#include "servermanager/SchedulerAgent.h"

using Clock = std::chrono::steady_clock;

namespace {

// Describes one simulated device by its address and a piece of JSON with its special settings. The
// piece starts with a comma because it continues an object that already has members; devices
// without special settings use an empty string.
struct Dev {
    const char *pszIp;
    const char *pszJson;
};
// Each of these devices has one trait that a test depends on: an HTTPS port, a digest login, or a
// connection dropped during restore. Keeping them separate stops one trait from disturbing the
// other tests.
const Dev kCam = {"192.0.2.20", ",\"https_port\":443"};
const Dev kDigest = {"192.0.2.21", ",\"http_auth\":\"digest\",\"http_password\":\"pw\""};
const Dev kDrop = {"192.0.2.22", ",\"http_fault\":\"drop_restore\""};
const int kCrowd = 16;
// Devices get consecutive numbers from here in the order they are added to the lab. The three
// special devices take 0x40 to 0x42 and the crowd starts at 0x43, which Mac() relies on.
const unsigned kFirstMac = 0x40;

// Builds the settings shared by all devices. The twenty values run from p0_value with v0 to
// p19_value with v19, and the tests expect these names and this order when they load and commit.
// The returned brace closes the inner params object.
std::string CommonJson()
{
    std::string s = ",\"firmware\":\"CAM1000-VVTK-0100a\",\"params\":{\"capability_api_httpversion\":\"0301a\"";
    for (int i = 0; i < 20; ++i)
        s += ",\"p" + std::to_string(i) + "_value\":\"v" + std::to_string(i) + "\"";
    return s + "}";
}

// The last octets run from 100 to 115, clear of the three special devices. Both the lab setup and
// Mac() call this, so their order cannot drift apart.
std::vector<std::string> CrowdIps()
{
    std::vector<std::string> v;
    for (int i = 0; i < kCrowd; ++i)
        v.push_back("192.0.2." + std::to_string(100 + i));
    return v;
}

// Receives one asynchronous result and lets the test thread wait for it. The callback gets it
// through the context pointer, so a Waiter has to live until its callback has run; the tests keep
// it on the stack and wait before leaving.
struct Waiter {
    std::atomic<int> iCount{0};
    SCODE sc = 0;
    std::string strModel;
    static void On(TServerManagerNotifyInfo *p)
    {
        Waiter *w = (Waiter *)p->pvContext;
        w->sc = p->scResult;
        // The data value can be zero, so it is tested before it is read as text. The text is
        // copied into the string, so the test does not depend on the callback's memory later.
        if (p->uData1 != 0)
            w->strModel = (const char *)p->uData1;
        // The count is raised last. It is atomic, so a thread that sees it above zero also sees
        // the result and model stored before it; raising it earlier would let the waiter read them
        // too soon.
        w->iCount++;
    }
    bool Wait(int iMs)
    {
        return nxtest::PollUntil([this] { return iCount.load() > 0; }, iMs);
    }
};

// One simulated lab serves the whole suite, while each test gets its own container. The event log
// therefore grows across tests, and most checks compare with a count taken just before the action.
class ApiLabTest : public nxdevsim::DevSimSuite<ApiLabTest> {
protected:
    static void SetUpTestSuite()
    {
        // Without a suite directory no lab is built, and the tests have nothing to run against.
        if (!MakeSuiteDir("api-lab"))
            return;
        // This order has to match the list in Mac(), with the crowd added after it. A device
        // inserted in only one of the two places would make tests read another device's events.
        std::vector<nxdevsim::Device> v = {
            {kCam.pszIp, kCam.pszJson}, {kDigest.pszIp, kDigest.pszJson}, {kDrop.pszIp, kDrop.pszJson}};
        for (const std::string &strIp : CrowdIps())
            v.push_back({strIp, ""});
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(s_strDir, v, kFirstMac, CommonJson(), tOpt);
    }
    void SetUp() override
    {
        DevSimSuite::SetUp();
        // Leaving here keeps m_ptC null, which is what makes teardown skip the release.
        if (!Entered())
            return;
        const TServerControllerVersion tVer = {2, 0, 0, 2};
        // This call creates the agent and the container together, so they are also released by one
        // matching call. The 32 slots are enough for the sixteen devices that are open at once.
        ASSERT_EQ(SchedulerAgent_InitialWithController(&m_ptC, 32, 0, &tVer), S_OK);
    }
    void TearDown() override
    {
        if (m_ptC != nullptr) {
            EXPECT_EQ(SchedulerAgent_ReleaseWithController(&m_ptC), S_OK);
        }
        DevSimSuite::TearDown();
    }

    // Turns an address into the quoted hardware address used to filter the log. The crowd's first
    // device is kFirstMac + 3 + 0, or 0x43, and its last is 0x40 + 3 + 15, or 0x52. An unknown
    // address gives a text that is no hardware address.
    static std::string Mac(const std::string &strIp)
    {
        const char *apsz[] = {kCam.pszIp, kDigest.pszIp, kDrop.pszIp};
        for (unsigned i = 0; i < 3; ++i)
            if (strIp == apsz[i])
                return "\"" + nxdevsim::LogMacOf(kFirstMac + i) + "\"";
        std::vector<std::string> v = CrowdIps();
        for (unsigned i = 0; i < v.size(); ++i)
            if (strIp == v[i])
                return "\"" + nxdevsim::LogMacOf(kFirstMac + 3 + i) + "\"";
        return "?";
    }
    static std::vector<std::string> Events(const char *pszEv, const std::string &strIp)
    {
        return s_pLab->Sim().Events(pszEv, Mac(strIp));
    }
    static std::string Field(const std::string &strLine, const char *pszKey)
    {
        return nxdevsim::DevSim::Field(strLine, pszKey);
    }

    // Creates a device and gives it settings, but does not open it; the caller has to delete it.
    // The checks are EXPECT because a googletest ASSERT can be used only in a function that
    // returns nothing.
    TServerManagerDevice *NewDevice(const std::string &strIp, int bSsl = 0, const char *pszPassword = "pw",
                                    int iPort = 0)
    {
        TServerManagerDevice *d = nullptr;
        EXPECT_EQ(ServerManager_CreateDevice(m_ptC, &d), S_OK);
        TDeviceProperty p = {};
        std::strcpy(p.szHost, strIp.c_str());
        std::strcpy(p.szPassword, pszPassword);
        // A given port wins. Otherwise SSL needs 443 set here, while plain HTTP passes 0 and lets
        // the settings call fill in 80.
        p.iHttpPort = iPort != 0 ? iPort : (bSsl ? 443 : 0);
        p.iTimeout = 3000;
        p.bUseSSL = bSsl;
        p.iSSLMode = 1;
        EXPECT_EQ(ServerManager_SetDeviceProperty(d, &p), S_OK);
        return d;
    }

    TServerController *m_ptC = nullptr;
};

TEST_F(ApiLabTest, OpenDecidesOnALiveLan)
{
    char szModel[64] = {};
    TServerManagerDevice *d = NewDevice(kCam.pszIp);
    ASSERT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), S_OK);
    // The expected model is the simulator's firmware text, CAM1000-VVTK-0100a, without its last
    // part.
    EXPECT_STREQ(szModel, "CAM1000-VVTK");
    int bCurrent = 0;
    ASSERT_EQ(ServerManager_IsCurrentGeneration(d, &bCurrent), S_OK);
    EXPECT_EQ(bCurrent, 1);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);

    // Asked to try the older driver first, a current device still opens as one.
    d = NewDevice(kCam.pszIp);
    // Settings are replaced as a whole, so the host and timeout have to be given again beside the
    // new flag.
    TDeviceProperty tFirst = {};
    std::strcpy(tFirst.szHost, kCam.pszIp);
    tFirst.iTimeout = 3000;
    tFirst.bOlderDriverFirst = 1;
    ASSERT_EQ(ServerManager_SetDeviceProperty(d, &tFirst), S_OK);
    ASSERT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), S_OK);
    ASSERT_EQ(ServerManager_IsCurrentGeneration(d, &bCurrent), S_OK);
    EXPECT_EQ(bCurrent, 1);
    // The same handle is opened a second time, now through the callback, without being deleted in
    // between.
    Waiter w;
    const TServerManagerNotify tN = {Waiter::On, &w};
    ASSERT_EQ(ServerManager_OpenDevice(d, &tN), S_OK);
    ASSERT_TRUE(w.Wait(10000));
    EXPECT_EQ(w.sc, S_OK);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);

    // Nothing listens on port 81: unreachable, at once, and no other probe.
    size_t nBefore = Events("http_accept", kCam.pszIp).size();
    d = NewDevice(kCam.pszIp, 0, "pw", 81);
    auto t0 = Clock::now();
    EXPECT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), SM_E_CONNECT);
    // Two seconds is below the device's timeout of 3000 ms, so the test fails if the refusal is
    // waited out instead of reported.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(Events("http_accept", kCam.pszIp).size(), nBefore);
    EXPECT_EQ(ServerManager_IsCurrentGeneration(d, &bCurrent), SM_E_NOT_OPENED);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);

    // A wrong password is the authentication code, which asks the user again.
    d = NewDevice(kDigest.pszIp, 0, "wrong");
    EXPECT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), SM_E_AUTH);
    // The failed open leaves the handle usable: new settings with the right password are enough to
    // open it, and no new device has to be created.
    TDeviceProperty p = {};
    std::strcpy(p.szHost, kDigest.pszIp);
    std::strcpy(p.szPassword, "pw");
    p.iTimeout = 3000;
    ASSERT_EQ(ServerManager_SetDeviceProperty(d, &p), S_OK);
    EXPECT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), S_OK);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);

    // Without a handle, as the application asks before it opens.
    std::vector<char> vBuf(1 << 20);
    // The size goes in as the capacity and comes back as the length of the reply. The text is
    // built below from that length, since the buffer cannot be assumed to end with a terminator.
    uint32_t dwSize = (uint32_t)vBuf.size();
    // The settings are reused with another host. This call takes the container and the settings in
    // place of a device, so no handle is open while it runs.
    std::strcpy(p.szHost, kCam.pszIp);
    p.iHttpPort = 80;
    ASSERT_EQ(
        ServerManager_SendHttpCommandReadBlockEx(m_ptC, &p, "/cgi-bin/sysinfo.cgi", 0, vBuf.data(), &dwSize, 45000),
        S_OK);
    EXPECT_NE(std::string(vBuf.data(), dwSize).find("Model=CAM1000"), std::string::npos);
    EXPECT_EQ(ServerManager_SendHttpCommandReadBlockEx(nullptr, &p, "/x", 0, vBuf.data(), &dwSize, 0),
              ERR_INVALID_HANDLE);
}

// The application's road on one device, over HTTP and over HTTPS.
TEST_F(ApiLabTest, WholeRoadOverHttpAndHttps)
{
    // The order of the passes matters. The HTTP pass needs the simulator's starting values and
    // commits new ones, and the HTTPS pass expects to find those. A test that commits to this
    // camera earlier would break the first pass.
    for (int bSsl : {0, 1}) {
        SCOPED_TRACE(bSsl ? "https" : "http");
        const std::string strIp = kCam.pszIp;
        TServerManagerDevice *d = NewDevice(strIp, bSsl);
        char szModel[64] = {};
        ASSERT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), S_OK);
        ASSERT_EQ(ServerManager_LoadRemoteConfigBlock(d), S_OK);
        // The suffix makes the two passes write different values, n0h and then n0s, so every name
        // changes in both and every name appears in both commits.
        std::string strSuffix = bSsl ? "s" : "h";
        for (int i = 0; i < 20; ++i) {
            std::string strName = "p" + std::to_string(i) + "_value";
            char szValue[64];
            // The length is set again for each call because it is passed by pointer and has to
            // state the full capacity.
            uint32_t dwLen = sizeof(szValue);
            ASSERT_EQ(ServerManager_GetParameter(d, strName.c_str(), szValue, &dwLen), S_OK) << strName;
            // The first letter is enough to tell the source: v is a starting value and n is one
            // committed by the HTTP pass.
            EXPECT_EQ(szValue[0], bSsl ? 'n' : 'v') << strName;
            ASSERT_EQ(ServerManager_SetParameter(d, strName.c_str(), ("n" + std::to_string(i) + strSuffix).c_str(), 1),
                      S_OK);
        }
        char szValue[64];
        uint32_t dwLen = sizeof(szValue);
        EXPECT_EQ(ServerManager_GetParameter(d, "no_such_name", szValue, &dwLen), SM_E_NO_PARAMETER);
        EXPECT_EQ(ServerManager_SetParameter(d, "no_such_name", "x", 1), SM_E_NO_PARAMETER);
        // A change the driver refuses is never reported as taken, whatever the flag.
        EXPECT_NE(ServerManager_SetParameter(d, std::string(300, 'n').c_str(), "x", 0), S_OK);

        // The count is taken after the changes and before the commit, so the two new requests can
        // be only the commit and the reboot.
        size_t nBefore = Events("http_request", strIp).size();
        ASSERT_EQ(ServerManager_UpdateRemoteConfigBlock(d), S_OK);
        std::vector<std::string> v = Events("http_request", strIp);
        ASSERT_EQ(v.size(), nBefore + 2);
        std::string strBody;
        // Each pair ends with its own ampersand and the reset is added with another, so the body
        // ends in "p19_value=n19h&&system_reset=1" over HTTP. The pairs follow the order in which
        // the names were defined.
        for (int i = 0; i < 20; ++i)
            strBody += "p" + std::to_string(i) + "_value=n" + std::to_string(i) + strSuffix + "&";
        EXPECT_EQ(Field(v[nBefore], "method"), "POST");
        EXPECT_EQ(Field(v[nBefore], "target"), "/cgi-bin/admin/setparam.cgi");
        EXPECT_EQ(Field(v[nBefore], "body"), strBody + "&system_reset=1");
        // The reboot request comes after the commit succeeded.
        EXPECT_EQ(Field(v[nBefore + 1], "method"), "GET");
        EXPECT_EQ(Field(v[nBefore + 1], "target"), "/cgi-bin/admin/setparam.cgi?system_reset=1");

        // The password holds characters that would split or change a form body. Encoded, they stay
        // inside one value: & becomes %26 and = becomes %3D. The log is also searched for the raw
        // text, which must not appear.
        const char *pszPassword = "a&b =c+d%e";
        ASSERT_EQ(ServerManager_SetSystemPasswdBlock(d, pszPassword), S_OK);
        v = Events("http_request", strIp);
        EXPECT_EQ(Field(v.back(), "method"), "POST");
        EXPECT_EQ(Field(v.back(), "target"), "/cgi-bin/admin/setparam.cgi");
        EXPECT_EQ(Field(v.back(), "body"), "security_user_i0_pass=a%26b%20%3Dc%2Bd%25e");
        EXPECT_EQ(v.back().find("a&b"), std::string::npos);
        // The limit of 64 counts characters before encoding. These 64 percent signs grow to 192
        // characters and are still accepted, while a 65th is refused.
        std::string strLong(64, '%');
        ASSERT_EQ(ServerManager_SetSystemPasswdBlock(d, strLong.c_str()), S_OK);
        EXPECT_EQ(ServerManager_SetSystemPasswdBlock(d, (strLong + "x").c_str()), ERR_INVALID_ARG);
        // The handle goes on working with the new password in place.
        const char *pszProbe = "/cgi-bin/admin/setparam.cgi?x=1";
        ASSERT_EQ(bSsl ? ServerManager_SendHttpsCommandBlock(d, pszProbe, 0)
                       : ServerManager_SendHttpCommandBlock(d, pszProbe, 0),
                  S_OK);

        // Slashes and colons are encoded as %2F and %3A. A fixed date and time sends an update
        // interval of 0, while "auto" for both sends 3600.
        ASSERT_EQ(ServerManager_SetDateTimeBlock(d, "2026/12/19", "05:04:03"), S_OK);
        v = Events("http_request", strIp);
        EXPECT_EQ(Field(v.back(), "target"), "/cgi-bin/admin/setparam.cgi?system_date=2026%2F12%2F19&system_time="
                                             "05%3A04%3A03&system_updateinterval=0");
        ASSERT_EQ(ServerManager_SetDateTimeBlock(d, "auto", "auto"), S_OK);
        v = Events("http_request", strIp);
        EXPECT_EQ(Field(v.back(), "target"),
                  "/cgi-bin/admin/setparam.cgi?system_date=auto&system_time=auto&system_updateinterval=3600");
        // A text of 33 characters is refused as an argument.
        EXPECT_EQ(ServerManager_SetDateTimeBlock(d, std::string(33, '1').c_str(), "auto"), ERR_INVALID_ARG);

        // The commit above already caused reboots to be requested, so the check is for one more
        // event, not for a total.
        size_t nReboots = Events("reboot", strIp).size();
        ASSERT_EQ(ServerManager_RebootBlock(d), S_OK);
        EXPECT_EQ(Events("reboot", strIp).size(), nReboots + 1);
        // The last pass reads a value straight from the device, not from the loaded copy. p0_value
        // is n, 0 and the suffix s, which shows that the commit reached the device and outlasted
        // the reboot.
        if (bSsl) {
            char szReply[256];
            uint32_t dwSize = sizeof(szReply);
            ASSERT_EQ(ServerManager_SendHttpsCommandReadBlock(d, "/cgi-bin/admin/getparam.cgi?p0_value", 0, szReply,
                                                              &dwSize, nullptr),
                      S_OK);
            EXPECT_EQ(std::string(szReply, dwSize), "p0_value='n0s'\r\n");
        }
        ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);
    }
}

TEST_F(ApiLabTest, RestoreCountsADroppedConnectionAsDone)
{
    TServerManagerDevice *d = NewDevice(kDrop.pszIp);
    char szModel[64] = {};
    ASSERT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), S_OK);
    // The device drops the connection during the restore, so no reply arrives, yet the call
    // reports success. The event count shows that the restore took place. It can be compared with
    // exactly 1 because no other test uses this device.
    ASSERT_EQ(ServerManager_RestoreDefaultBlock(d), S_OK);
    EXPECT_EQ(Events("restore", kDrop.pszIp).size(), 1u);
    // A plain command that loses its reply is still a failure.
    EXPECT_NE(ServerManager_SendHttpCommandBlock(d, "/cgi-bin/admin/setparam.cgi?system_restore=1", 0), S_OK);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);
}

TEST_F(ApiLabTest, AsynchronousOpenAndCommit)
{
    TServerManagerDevice *d = NewDevice(kCam.pszIp);
    Waiter wOpen;
    const TServerManagerNotify tOpen = {Waiter::On, &wOpen};
    ASSERT_EQ(ServerManager_OpenDevice(d, &tOpen), S_OK);
    // The wait has to end before the device is used, since the open has merely been started when
    // the call returns.
    ASSERT_TRUE(wOpen.Wait(10000));
    EXPECT_EQ(wOpen.sc, S_OK);
    int bCurrent = 0;
    ASSERT_EQ(ServerManager_IsCurrentGeneration(d, &bCurrent), S_OK);
    EXPECT_EQ(bCurrent, 1);

    ASSERT_EQ(ServerManager_LoadRemoteConfigBlock(d), S_OK);
    ASSERT_EQ(ServerManager_SetParameter(d, "p1_value", "async", 1), S_OK);
    size_t nBefore = Events("http_request", kCam.pszIp).size();
    Waiter wCommit;
    const TServerManagerNotify tCommit = {Waiter::On, &wCommit};
    ASSERT_EQ(ServerManager_UpdateRemoteConfig(d, &tCommit), S_OK);
    ASSERT_TRUE(wCommit.Wait(10000));
    EXPECT_EQ(wCommit.sc, S_OK);
    // The callback reports the commit, and the reboot request may reach the log after it. Reading
    // the log at once could find one request instead of two.
    nxtest::PollUntil([&] { return Events("http_request", kCam.pszIp).size() >= nBefore + 2; }, 10000, 10);
    std::vector<std::string> v = Events("http_request", kCam.pszIp);
    ASSERT_EQ(v.size(), nBefore + 2);
    // Only the changed name is sent, although twenty were loaded. Its own ampersand and the one
    // before the reset give the doubled sign.
    EXPECT_EQ(Field(v[nBefore], "body"), "p1_value=async&&system_reset=1");
    EXPECT_EQ(Field(v[nBefore + 1], "target"), "/cgi-bin/admin/setparam.cgi?system_reset=1");

    // A refused open over SSL reports through the callback, off the scheduler thread.
    TServerManagerDevice *d2 = NewDevice(kCam.pszIp, 1, "pw", 81);
    Waiter wFail;
    const TServerManagerNotify tFail = {Waiter::On, &wFail};
    // The failure may come from the call itself or through the callback. The test waits only when
    // the start succeeded, because otherwise no callback need follow.
    SCODE sc = ServerManager_OpenDevice(d2, &tFail);
    if (sc == S_OK) {
        ASSERT_TRUE(wFail.Wait(10000));
        EXPECT_NE(wFail.sc, S_OK);
    }
    EXPECT_EQ(ServerManager_IsCurrentGeneration(d2, &bCurrent), SM_E_NOT_OPENED);
    ASSERT_EQ(ServerManager_DeleteDevice(&d2), S_OK);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);
}

TEST_F(ApiLabTest, DetectConnectsThenOpens)
{
    TServerManagerDevice *d = NewDevice(kCam.pszIp);
    Waiter w;
    const TServerManagerNotify tN = {Waiter::On, &w};
    // The callback is required here, and the refusal leaves the device fit for the valid call that
    // follows.
    EXPECT_EQ(ServerManager_DetectDevice(d, nullptr, 0), ERR_INVALID_ARG);
    ASSERT_EQ(ServerManager_DetectDevice(d, &tN, 0), S_OK);
    ASSERT_TRUE(w.Wait(10000));
    EXPECT_EQ(w.sc, S_OK);
    int bCurrent = 0;
    // This succeeds only on an open device, so it shows that detection also opened it and no
    // separate open is needed.
    ASSERT_EQ(ServerManager_IsCurrentGeneration(d, &bCurrent), S_OK);
    EXPECT_EQ(bCurrent, 1);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);

    d = NewDevice(kCam.pszIp, 0, "pw", 81);
    Waiter wRefused;
    const TServerManagerNotify tR = {Waiter::On, &wRefused};
    // Here the start has to succeed even though nothing listens on the port; the connection error
    // arrives through the callback alone.
    ASSERT_EQ(ServerManager_DetectDevice(d, &tR, 2000), S_OK);
    ASSERT_TRUE(wRefused.Wait(10000));
    EXPECT_EQ(wRefused.sc, SM_E_CONNECT);
    EXPECT_EQ(ServerManager_IsCurrentGeneration(d, &bCurrent), SM_E_NOT_OPENED);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);
}

TEST_F(ApiLabTest, SixteenDevicesAtOnce)
{
    std::vector<std::string> vIps = CrowdIps();
    // Every result starts as 1, which is not success, so a thread that never stored its result
    // would be reported as a failure.
    std::vector<SCODE> vResult(kCrowd, 1);
    std::vector<std::thread> vThreads;
    for (int i = 0; i < kCrowd; ++i) {
        // The index is captured by value because the loop goes on changing it while threads run.
        // The rest is captured by reference and outlives the threads, which are joined below.
        vThreads.emplace_back([&, i] {
            TServerManagerDevice *d = nullptr;
            SCODE sc = ServerManager_CreateDevice(m_ptC, &d);
            TDeviceProperty p = {};
            std::strcpy(p.szHost, vIps[i].c_str());
            p.iTimeout = 5000;
            // Each step runs only if the one before it succeeded, so the stored code is that of
            // the first failure. The checks are left to the main thread.
            if (sc == S_OK)
                sc = ServerManager_SetDeviceProperty(d, &p);
            char szModel[64];
            if (sc == S_OK)
                sc = ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel));
            if (sc == S_OK)
                sc = ServerManager_LoadRemoteConfigBlock(d);
            // Each device is given its own address as the value, so a change that reached the
            // wrong device would be visible.
            if (sc == S_OK)
                sc = ServerManager_SetParameter(d, "p2_value", vIps[i].c_str(), 1);
            if (sc == S_OK)
                sc = ServerManager_UpdateRemoteConfigBlock(d);
            // The device is deleted even after a failed step, to free its slot. A failed deletion
            // is reported as 2, but only when no earlier error would be hidden by it.
            if (d != nullptr && ServerManager_DeleteDevice(&d) != S_OK && sc == S_OK)
                sc = 2;
            // Each thread writes its own element of a vector that no longer changes size, so no
            // lock is needed.
            vResult[i] = sc;
        });
    }
    // All threads have to finish before the results are read and before teardown releases the
    // container they use.
    for (std::thread &t : vThreads)
        t.join();
    for (int i = 0; i < kCrowd; ++i) {
        EXPECT_EQ(vResult[i], S_OK) << vIps[i];
        // The reboot event carries the device's values, so its first entry shows that the commit
        // was in place when the reboot came. The emptiness check has to stop the test, since
        // front() on an empty vector is undefined.
        std::vector<std::string> v = Events("reboot", vIps[i]);
        ASSERT_FALSE(v.empty()) << vIps[i];
        EXPECT_NE(v.front().find("\"p2_value\": \"" + vIps[i] + "\""), std::string::npos);
    }
}

}  // namespace
