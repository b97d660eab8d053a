// The public device API against the simulator's older devices, through the
// public calls only: the open finds the older driver and its generation, the
// configuration goes up whole over FTP, the maintenance requests speak the
// older dialect; and a current and an older device driven side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApiLabSuite.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "devicecgi/CapabilityCache.h"
#include "servercontroller/ServerManager.h"
#include "servermanager/SchedulerAgent.h"

namespace {

// Both addresses lie in a block reserved for documentation. The older one is also the host ip in
// kConfig and the name of its folder under the FTP root, so the three have to change together.
const char *kOlderIp = "192.0.2.50";
const char *kCurrentIp = "192.0.2.51";
// Device i of the lab logs under kFirstMac + i, so a device's place in the list passed to the lab
// decides which events Mac(i) selects.
const unsigned kFirstMac = 0x50;

// Each setting is a tag line followed by a value line, with CRLF ends. The upload is compared with
// this text byte for byte, so the blank line between the sections matters too.
const char *kConfig =
    "[SYSTEM]\r\n<host name>\r\nCam\r\n<software version>\r\nIP3120-VVTK-0100a\r\n<user password>\r\nold pw\r\n"
    "\r\n[NETWORK]\r\n<host ip>\r\n192.0.2.50\r\n<ftp port>\r\n21\r\n";

// Escapes CR and LF only, so that the text can stand inside a JSON string. A quote or backslash
// would pass through raw and end or alter that string, so kConfig must hold neither.
std::string Json(const std::string &s)
{
    std::string o;
    for (char ch : s)
        o += ch == '\r' ? std::string("\\r") : ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return o;
}

// One simulator lab serves the whole suite, so the older device's file and command log carry over
// from test to test. OlderDeviceWholeRoad expects the host name Cam from kConfig and therefore has
// to run before CurrentAndOlderSideBySide, which commits Side to the same device.
class ApiOlderLabTest : public ApiLabSuite<ApiOlderLabTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("api-older-lab"))
            return;
        // Both fragments start with a comma because they continue a JSON object that already has
        // members.
        const std::string strOlder = ",\"older\":true,\"model\":\"IP3120\",\"firmware\":\"IP3120-VVTK-0100a\","
                                     "\"older_source\":\"configfile\",\"http_password\":\"pw\",\"config_ini\":\"" +
                                     Json(kConfig) + "\"";
        const std::string strCurrent = ",\"firmware\":\"CAM1000-VVTK-0100a\",\"params\":"
                                       "{\"capability_api_httpversion\":\"0301a\",\"p0_value\":\"v0\"}";
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http", "--ftp-root", s_strDir + "/ftp"};
        // The older device comes first in the list, and Commands() relies on that when it asks for
        // the events of Mac(0).
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(
            s_strDir, std::vector<nxdevsim::Device>{{kOlderIp, strOlder}, {kCurrentIp, strCurrent}}, kFirstMac, "",
            tOpt);
        CapabilityCache_SetFolder(s_strDir.c_str());
    }
    // The quotes are part of the pattern, so an address matches only as a complete JSON string.
    static std::string Mac(unsigned i) { return "\"" + nxdevsim::LogMacOf(kFirstMac + i) + "\""; }
    // The tests read back() of this list right after a blocking call to see the request which that
    // call sent.
    static std::vector<std::string> Commands() { return s_pLab->Sim().Events("older_command", Mac(0)); }
    // Opened in binary so that the CRLF ends survive for an exact comparison. If the file cannot
    // be opened the result is an empty string, which then fails the caller's check.
    static std::string DeviceFile()
    {
        std::ifstream f(s_strDir + "/ftp/" + kOlderIp + "/config.ini", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(ApiOlderLabTest, OlderDeviceWholeRoad)
{
    TServerManagerDevice *d = NewDevice(kOlderIp);
    char szModel[64] = {};
    // The current driver is tried first and finds no parameter pages.
    ASSERT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), S_OK);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // IP3120 followed by any suffix passes.
    EXPECT_EQ(std::string(szModel).rfind("IP3120", 0), 0u) << szModel;
    EXPECT_EQ(ServerManager_GetModelGeneration(szModel), 3);
    // Starts at the opposite of the expected answer, so the 0 below has to come from the call.
    int bCurrent = 1;
    ASSERT_EQ(ServerManager_IsCurrentGeneration(d, &bCurrent), S_OK);
    EXPECT_EQ(bCurrent, 0);

    ASSERT_EQ(ServerManager_LoadRemoteConfigBlock(d), S_OK);
    char szValue[64] = {};
    // The length goes in as the buffer's capacity and comes back as the value's length without the
    // terminator, 3 for Cam. It has to be set again before each further read.
    uint32_t dwLen = sizeof(szValue);
    ASSERT_EQ(ServerManager_GetParameter(d, "system_hostname", szValue, &dwLen), S_OK);
    EXPECT_STREQ(szValue, "Cam");
    EXPECT_EQ(dwLen, 3u);
    // Two bytes cannot hold the value and its terminator, so the read must fail.
    dwLen = 2;
    EXPECT_NE(ServerManager_GetParameter(d, "system_hostname", szValue, &dwLen), S_OK);
    dwLen = sizeof(szValue);
    EXPECT_EQ(ServerManager_GetParameter(d, "nosuch_thing", szValue, &dwLen), SM_E_UNKNOWN_NAME);
    ASSERT_EQ(ServerManager_SetParameter(d, "system_hostname", "Lobby & Co", 1), S_OK);
    dwLen = sizeof(szValue);
    ASSERT_EQ(ServerManager_GetParameter(d, "system_hostname", szValue, &dwLen), S_OK);
    EXPECT_STREQ(szValue, "Lobby & Co");
    // Unsaved changes keep the password where it is.
    EXPECT_EQ(ServerManager_SetSystemPasswdBlock(d, "x"), SM_E_UNSAVED_CHANGES);

    // The commit uploads the whole file with the one value changed; this
    // generation does not reboot after it.
    ASSERT_EQ(ServerManager_UpdateRemoteConfigBlock(d), S_OK);
    std::string strWant = kConfig;
    // The 7 characters replaced are CRLF, Cam and CRLF. Including the line ends keeps the match to
    // a whole value line, and comparing the full file shows that nothing else moved.
    strWant.replace(strWant.find("\r\nCam\r\n"), 7, "\r\nLobby & Co\r\n");
    EXPECT_EQ(DeviceFile(), strWant);
    // This has to come before the reboot further down, which itself logs a reset path.
    for (const std::string &l : Commands())
        EXPECT_EQ(Field(l, "path").find("reset"), std::string::npos) << l;

    // The password arrives whole as one POST value, and the handle logs in again.
    const char *pszPassword = "a&b =c+d%e f";
    // Sent unencoded, the & would end the value, the + would read as a space and the % would start
    // an escape. The call is accepted now because the commit above left no unsaved changes.
    ASSERT_EQ(ServerManager_SetSystemPasswdBlock(d, pszPassword), S_OK);
    std::vector<std::string> v = Commands();
    // Has to stop the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(Field(v.back(), "method"), "POST");
    EXPECT_EQ(Field(v.back(), "path"), "/setup/security.cgi");
    EXPECT_NE(v.back().find("[\"rootpass\", \"a&b =c+d%e f\"]"), std::string::npos) << v.back();

    // A real date and time select the manual method and travel with it; the word auto in both
    // places selects the automatic one.
    ASSERT_EQ(ServerManager_SetDateTimeBlock(d, "2026/12/19", "05:04:03"), S_OK);
    v = Commands();
    EXPECT_EQ(Field(v.back(), "path"), "/setup/system.cgi");
    EXPECT_NE(v.back().find("[\"method\", \"manu\"], [\"date\", \"2026/12/19\"], [\"time\", \"05:04:03\"]"),
              std::string::npos)
        << v.back();
    ASSERT_EQ(ServerManager_SetDateTimeBlock(d, "auto", "auto"), S_OK);
    v = Commands();
    EXPECT_NE(v.back().find("[\"method\", \"auto\"]"), std::string::npos) << v.back();

    ASSERT_EQ(ServerManager_RebootBlock(d), S_OK);
    v = Commands();
    EXPECT_EQ(Field(v.back(), "path"), "/setup/reset.cgi");
    // An older device is not dropped without force.
    EXPECT_EQ(ServerManager_DisconnectDevice(d, 0), SM_E_GENERATION);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);

    // Asked to try the older driver first, over the asynchronous open too.
    d = NewDevice(kOlderIp);
    // Filled once and used for both remaining handles, the blocking open and the asynchronous one.
    TDeviceProperty p = {};
    std::strcpy(p.szHost, kOlderIp);
    std::strcpy(p.szUser, "root");
    std::strcpy(p.szPassword, "pw");
    p.iTimeout = 4000;
    p.bOlderDriverFirst = 1;
    ASSERT_EQ(ServerManager_SetDeviceProperty(d, &p), S_OK);
    // Cleared so that the name left by the first open cannot satisfy the check.
    std::memset(szModel, 0, sizeof(szModel));
    ASSERT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), S_OK);
    EXPECT_EQ(ServerManager_GetModelGeneration(szModel), 3);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);

    d = NewDevice(kOlderIp);
    ASSERT_EQ(ServerManager_SetDeviceProperty(d, &p), S_OK);
    // Collects the result of the asynchronous open. The result code starts at 1, so a callback
    // that never ran cannot look like S_OK.
    struct Waiter {
        std::atomic<int> iCount{0};
        SCODE sc = 1;
        std::string strModel;
        static void On(TServerManagerNotifyInfo *pt)
        {
            Waiter *w = (Waiter *)pt->pvContext;
            w->sc = pt->scResult;
            if (pt->uData1 != 0)
                w->strModel = (const char *)pt->uData1;
            // Raised last: the test polls this atomic and reads the code and the model only after
            // it changes, so both must be written before it.
            w->iCount++;
        }
    } w;
    // The notification carries a pointer to w, which must therefore stay alive until the callback
    // has run.
    const TServerManagerNotify tN = {Waiter::On, &w};
    ASSERT_EQ(ServerManager_OpenDevice(d, &tN), S_OK);
    nxtest::PollUntil([&] { return w.iCount.load() != 0; }, 10000);
    ASSERT_EQ(w.iCount.load(), 1);
    EXPECT_EQ(w.sc, S_OK);
    EXPECT_EQ(w.strModel.rfind("IP3120", 0), 0u) << w.strModel;
    ASSERT_EQ(ServerManager_IsCurrentGeneration(d, &bCurrent), S_OK);
    EXPECT_EQ(bCurrent, 0);
    ASSERT_EQ(ServerManager_LoadRemoteConfigBlock(d), S_OK);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);
}

// One controller, one current and one older device, each on its own thread.
TEST_F(ApiOlderLabTest, CurrentAndOlderSideBySide)
{
    // None of these starting values is an expected result, so a thread that stops early shows up
    // in the checks.
    SCODE scOlder = 1, scCurrent = 1;
    int bCurOlder = -1, bCurCurrent = -1;
    std::string strOlderValue, strCurrentValue;
    // Each step runs only while the earlier ones returned S_OK, so the code handed back is that of
    // the first failure. Results leave through pointers and are checked on the main thread after
    // the joins.
    auto Run = [&](const char *pszIp, const char *pszName, const char *pszNew, SCODE *psc, int *pbCur,
                   std::string *pstr) {
        TServerManagerDevice *d = NewDevice(pszIp);
        char szModel[64];
        char szValue[64] = {};
        uint32_t dwLen = sizeof(szValue);
        SCODE sc = ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel));
        if (sc == S_OK)
            sc = ServerManager_IsCurrentGeneration(d, pbCur);
        if (sc == S_OK)
            sc = ServerManager_LoadRemoteConfigBlock(d);
        if (sc == S_OK)
            sc = ServerManager_SetParameter(d, pszName, pszNew, 1);
        if (sc == S_OK)
            sc = ServerManager_UpdateRemoteConfigBlock(d);
        // Loads again after the commit, so the value read next comes from the device and not from
        // the local edit.
        if (sc == S_OK)
            sc = ServerManager_LoadRemoteConfigBlock(d);
        if (sc == S_OK)
            sc = ServerManager_GetParameter(d, pszName, szValue, &dwLen);
        *pstr = szValue;
        // The handle is deleted even after a failed step. A failing delete is reported as 2, but
        // only when no earlier error would be hidden by it.
        if (ServerManager_DeleteDevice(&d) != S_OK && sc == S_OK)
            sc = 2;
        *psc = sc;
    };
    // The two threads share no output variables, so no lock is needed; the joins make the results
    // visible here.
    std::thread t1(Run, kOlderIp, "system_hostname", "Side", &scOlder, &bCurOlder, &strOlderValue);
    std::thread t2(Run, kCurrentIp, "p0_value", "side", &scCurrent, &bCurCurrent, &strCurrentValue);
    t1.join();
    t2.join();
    EXPECT_EQ(scOlder, S_OK);
    EXPECT_EQ(bCurOlder, 0);
    EXPECT_EQ(strOlderValue, "Side");
    EXPECT_NE(DeviceFile().find("<host name>\r\nSide\r\n"), std::string::npos);
    EXPECT_EQ(scCurrent, S_OK);
    EXPECT_EQ(bCurCurrent, 1);
    EXPECT_EQ(strCurrentValue, "side");
}

// The wide opens find both generations in either order, the older one with
// its generation from the widened name.
TEST_F(ApiOlderLabTest, WideOpensFindBothGenerations)
{
    // Each device is opened with the older driver tried second and then first, and the current one
    // once more by firmware. bCurrent is the answer expected from the generation query.
    const struct {
        const char *pszIp;
        int bOlderFirst, bByFirmware;
        int bCurrent;
        const wchar_t *pwszPrefix;
    } k[] = {
        {kOlderIp, 0, 0, 0, L"IP3120"},    {kOlderIp, 1, 0, 0, L"IP3120"},    {kCurrentIp, 0, 0, 1, L"CAM1000"},
        {kCurrentIp, 1, 0, 1, L"CAM1000"}, {kCurrentIp, 1, 1, 1, L"CAM1000"},
    };
    for (const auto &r : k) {
        SCOPED_TRACE(std::string(r.pszIp) + (r.bOlderFirst ? " older first" : "") +
                     (r.bByFirmware ? " by firmware" : ""));
        // A new handle for each row, so the driver found for one row cannot help the next.
        TServerManagerDevice *d = NewDevice(r.pszIp);
        TDeviceProperty p = {};
        std::strcpy(p.szHost, r.pszIp);
        std::strcpy(p.szUser, "root");
        std::strcpy(p.szPassword, "pw");
        p.iTimeout = 4000;
        p.bOlderDriverFirst = r.bOlderFirst;
        ASSERT_EQ(ServerManager_SetDeviceProperty(d, &p), S_OK);
        wchar_t awsz[64] = {};
        // The wide calls take the capacity in characters, so this is 64 and not sizeof(awsz).
        ASSERT_EQ(r.bByFirmware ? ServerManager_OpenDeviceByFirmwareBlockW(d, awsz, 64)
                                : ServerManager_OpenDeviceBlockW(d, awsz, 64),
                  S_OK);
        EXPECT_EQ(std::wstring(awsz).rfind(r.pwszPrefix, 0), 0u);
        int bCurrent = -1;
        ASSERT_EQ(ServerManager_IsCurrentGeneration(d, &bCurrent), S_OK);
        EXPECT_EQ(bCurrent, r.bCurrent);
        if (!r.bCurrent) {
            EXPECT_EQ(ServerManager_GetModelGenerationW(awsz), 3);
        }
        ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);
    }
}

}  // namespace
