// The older driver's device commands against the simulator: the camera
// control URL table by command, series and camera count, outputs, system
// settings with values that must arrive whole, HTTP commands and their
// replies, motion windows, the eleventh request, one notification for a
// refused command.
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
#include "devicecgi/DeviceCGI.h"
#include "transfer/RequestPool.h"

using Clock = std::chrono::steady_clock;

namespace {

// Runs the DeviceCGI driver against simulated devices and checks the requests they really
// received. A test picks a model with As, which decides paths and parameter names, issues a
// command, and compares Last, rebuilt from the simulator's event log, with the expected request.
// The simulator is shared by the suite and its log carries over between commands, so a refused
// command is proved by the last entry staying the same. Driver and device context are made anew
// for each test.
const char *kIp = "192.0.2.30";
// This device stalls on accept, so requests to it stay pending and hold their slots.
const char *kStallIp = "192.0.2.31";
// This device demands basic authentication, which lets a test provoke a refusal with a wrong
// password.
const char *kAuthIp = "192.0.2.32";

// Holds one simulator lab for the suite, and a driver with one device context for each test. The
// context can be connected again and again, which is how a test moves from model to model.
class CommandsLabTest : public nxdevsim::DevSimSuite<CommandsLabTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("devicecgi-cmd"))
            return;
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(
            s_strDir,
            std::vector<nxdevsim::Device>{{kIp, ""},
                                          {kStallIp, ",\"http_fault\":\"stall_accept\""},
                                          {kAuthIp, ",\"http_auth\":\"basic\",\"http_password\":\"pw\""}},
            0x60, ",\"older\":true", tOpt);
        TRequestPoolTimings t;
        // The current timings are read first, so that only the two waits change and the other
        // fields keep their values.
        RequestPool_GetTimings(&t);
        t.dwReadWaitMs = 3000;
        t.dwOpenWaitMs = 3000;
        RequestPool_SetTimings(&t);
    }
    void SetUp() override
    {
        DevSimSuite::SetUp();
        // Leaves the driver handle null when the suite was not entered; TearDown relies on that to
        // skip the release.
        if (!Entered())
            return;
        ASSERT_EQ(DeviceCGI_InitialDefault(&m_hDriver, DEVICECGI_VERSION), S_OK);
        ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &m_c), S_OK);
    }
    void TearDown() override
    {
        if (m_hDriver != nullptr) {
            // The driver goes before the base class tears down its part. The context needs no
            // separate release here: releasing the driver must succeed with the device still in
            // place.
            EXPECT_EQ(DeviceCGI_Release(&m_hDriver), S_OK);
        }
        DevSimSuite::TearDown();
    }
    // The model decides the paths (from the model table); the simulator answers any of them.
    void As(const char *pszModel)
    {
        DeviceCGI_ConnectEx(m_c, kIp, "root", "pw", pszModel, 80, 21, 3000, nullptr, nullptr, 0);
    }
    // "METHOD path?pairs" of the last command the device got (pairs decoded, '&'-joined).
    static std::string Last()
    {
        // Takes the newest entry of the whole log, so it reflects the latest command only once the
        // call that sent it has finished.
        std::vector<std::string> v = s_pLab->Sim().Events("older_command");
        if (v.empty())
            return "";
        const std::string &l = v.back();
        std::string strPairs;
        size_t pos = l.find("\"pairs\": [");
        // [["a", "b"], ["c", "d"]] -> a=b&c=d
        if (pos != std::string::npos) {
            // Skips the 10 characters of the search text and keeps the first of the two closing
            // brackets, leaving ["a", "b"], ["c", "d"] for the scan below.
            std::string s = l.substr(pos + 10, l.find("]]", pos) - pos - 10 + 1);
            std::string strCur;
            int iQuote = 0;
            bool bIn = false, bEsc = false;
            // A small scanner: only text inside quotes is collected, and a backslash makes the
            // next character literal, so an escaped quote doesn't end the string. Brackets, commas
            // and spaces between strings are dropped.
            for (char ch : s) {
                if (bIn) {
                    if (bEsc) {
                        strCur += ch;
                        bEsc = false;
                    } else if (ch == '\\') {
                        bEsc = true;
                    } else if (ch == '"') {
                        bIn = false;
                        strPairs += strCur;
                        strCur.clear();
                        // Strings alternate between name and value. The first one closed makes the
                        // count 1, odd, and gets "="; the second makes it 2 and gets "&".
                        strPairs += (++iQuote % 2) ? "=" : "&";
                    } else {
                        strCur += ch;
                    }
                } else if (ch == '"') {
                    bIn = true;
                }
            }
            // The last value also got an "&", which is removed here: a=b&c=d& becomes a=b&c=d.
            if (!strPairs.empty())
                strPairs.pop_back();
        }
        return nxdevsim::DevSim::Field(l, "method") + " " + nxdevsim::DevSim::Field(l, "path") +
               (strPairs.empty() ? "" : "?" + strPairs);
    }
    TDeviceCGIDriver m_hDriver = nullptr;
    TDeviceCGIContext *m_c = nullptr;
};

TEST_F(CommandsLabTest, CameraControlUrls)
{
    // Each row is one call and its outcome; a null pszWant means nothing may be sent. Camera 1
    // goes out as cam=0 on some models and cam=1 on others. The speed commands 214 and 215 send
    // their value under two names. A preset name with & and = must arrive as one value, while one
    // with a line break is refused.
    struct {
        const char *pszModel;
        int32_t iCamera, iCommand;
        const char *pszParam;
        SCODE sc;
        const char *pszWant;
    } aCases[] = {
        {"PT7120", 1, 201, nullptr, S_OK, "GET /cgi-bin/camctrl.cgi?cam=0&move=up"},
        {"PT2120", 1, 201, nullptr, S_OK, "GET /cgi-bin/camctrl.cgi?cam=1&move=up"},
        {"QS4203", 1, 205, nullptr, S_OK, "GET /cgi-bin/camctrl.cgi?cam=1&move=home"},
        {"IP2410", 3, 203, nullptr, S_OK, "GET /cgi-bin/control.cgi?cam=3&move=left"},
        {"PT3120", 1, 206, "speed=3", S_OK, "GET /cgi-bin/camctrl.cgi?cam=0&zoom=tele&speed=3"},
        {"PT3120", 1, 210, nullptr, S_OK, "GET /cgi-bin/camctrl.cgi?cam=0&focus=auto"},
        {"PT3120", 1, 211, "front & back=1", S_OK, "POST /setup/preset.cgi?cam=0&addpos=front & back=1"},
        {"PT7120", 1, 212, "gate", S_OK, "POST /cgi-bin/admin/preset.cgi?cam=0&delpos=gate"},
        {"PT3120", 1, 213, "gate", S_OK, "GET /cgi-bin/recall.cgi?cam=0&recall=gate"},
        {"PT3120", 1, 214, "5", S_OK, "GET /cgi-bin/camctrl.cgi?cam=0&panspeed=5&speedpan=5"},
        {"PT3120", 1, 215, "2", S_OK, "GET /cgi-bin/camctrl.cgi?cam=0&tiltspeed=2&speedtilt=2"},
        {"PT3120", 1, 218, nullptr, S_OK, "GET /cgi-bin/camctrl.cgi?cam=0&auto=patrol"},
        {"PT3120", 1, 221, nullptr, S_OK, "GET /cgi-bin/camctrl.cgi?cam=0&iris=auto"},
        {"PT3120", 1, 222, "4", S_OK, "GET /cgi-bin/camctrl.cgi?cam=0&speedzoom=4"},
        {"PT3120", 1, 222, "", DEVICECGI_E_MODE, nullptr},
        {"VS3111", 1, 214, "5", DEVICECGI_E_MODE, nullptr},      // no speed control
        {"IP3120", 1, 201, nullptr, DEVICECGI_E_MODE, nullptr},  // no PTZ path
        {"PT3120", 2, 201, nullptr, ERR_INVALID_ARG, nullptr},
        {"PT3120", 1, 223, nullptr, ERR_INVALID_ARG, nullptr},
        {"PT3120", 1, 211, "a\r\nHost: x", ERR_INVALID_ARG, nullptr},
    };
    for (const auto &k : aCases) {
        // Names the model and command in a failure message, since all rows share the same two
        // checks.
        SCOPED_TRACE(std::string(k.pszModel) + " " + std::to_string(k.iCommand));
        As(k.pszModel);
        // Taken before the call, so that a refused command can be shown to have added no request.
        std::string strBefore = Last();
        EXPECT_EQ(DeviceCGI_CameraControl(m_c, k.iCamera, k.iCommand, k.pszParam, 0), k.sc);
        EXPECT_EQ(Last(), k.pszWant != nullptr ? std::string(k.pszWant) : strBefore);
    }
    As("PT3120");
    EXPECT_EQ(DeviceCGI_ClickToMove(m_c, 1, 120, 80, 0), S_OK);
    EXPECT_EQ(Last(), "GET /cgi-bin/camctrl.cgi?cam=0&x=120&y=80");
}

TEST_F(CommandsLabTest, OutputsSystemSettingsAndSerialData)
{
    // High is sent as c or h and low as o or l, depending on the model's parameter names. VS7111
    // gets both forms for each output; VS3111 gets a plain do=h for the first and both forms for
    // the second.
    int32_t aiStates[2] = {DCGI_DI_HIGH, DCGI_DI_LOW};
    As("VS7111");
    EXPECT_EQ(DeviceCGI_SetDOStatus(m_c, aiStates, 2, 0), S_OK);
    EXPECT_EQ(Last(), "GET /cgi-bin/setdo.cgi?do1=c&do1=h&do2=o&do2=l");
    As("VS3111");
    EXPECT_EQ(DeviceCGI_SetDOStatus(m_c, aiStates, 2, 0), S_OK);
    EXPECT_EQ(Last(), "GET /setup/setdo.cgi?do=h&do2=o&do2=l");
    As("PT3120");  // one output
    // Two states for a model with one output are refused as a whole; the first isn't applied on
    // its own.
    EXPECT_EQ(DeviceCGI_SetDOStatus(m_c, aiStates, 2, 0), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_SetDOStatusEx(m_c, DCGI_DI_LOW, 0, 0), S_OK);
    EXPECT_EQ(Last(), "GET /setup/setdo.cgi?do=l");

    // Has characters with a meaning of their own in a form body. Sent unescaped, the & would split
    // the value in two and the + would be read as a space.
    const char *pszPassword = "a&b=c+d%e f";
    TDeviceCGISystemInfo t = {};
    std::strcpy(t.szTime, "12:30:00");
    As("IP7120");
    EXPECT_EQ(DeviceCGI_SetSystemInfo(m_c, &t, 0), S_OK);
    EXPECT_EQ(Last(), "POST /cgi-bin/admin/setparam.cgi?System_time=12:30:00");
    // Host name and root password are sent only when their flags are set; the time had no flag and
    // went out by itself above.
    t.bHostName = 1;
    std::strcpy(t.szHostName, "cam one");
    t.bRootPassword = 1;
    t.pszRootPassword = pszPassword;
    EXPECT_EQ(DeviceCGI_SetSystemInfo(m_c, &t, 0), S_OK);
    EXPECT_EQ(Last(), std::string("POST /cgi-bin/admin/setparam.cgi?System_hostname=cam one&System_time=12:30:00&"
                                  "Security_userpass_0=") +
                          pszPassword);
    // This model takes the same settings in two requests, system first and security second, so the
    // system one is the last entry but one.
    As("IP3120");
    EXPECT_EQ(DeviceCGI_SetSystemInfo(m_c, &t, 0), S_OK);
    std::vector<std::string> v = s_pLab->Sim().Events("older_command");
    // Must stop the test when it fails: with fewer than two entries, the index size() - 2 would
    // wrap around.
    ASSERT_GE(v.size(), 2u);
    EXPECT_NE(v[v.size() - 2].find("\"path\": \"/setup/system.cgi\""), std::string::npos);
    EXPECT_NE(v[v.size() - 2].find("[\"host\", \"cam one\"], [\"method\", \"manu\"], [\"time\", \"12:30:00\"]"),
              std::string::npos);
    EXPECT_EQ(Last(), std::string("POST /setup/security.cgi?rootpass=") + pszPassword);  // one value, whole
    // An all-zero structure asks for no change, and that is an error, not an empty request.
    TDeviceCGISystemInfo tNone = {};
    EXPECT_EQ(DeviceCGI_SetSystemInfo(m_c, &tNone, 0), ERR_INVALID_ARG);

    As("IP3121");
    // The serial text must arrive as a single data value in spite of its =, & and space.
    EXPECT_EQ(DeviceCGI_UartWrite(m_c, 1, "A=1&B x", 0), S_OK);
    EXPECT_EQ(Last(), "GET /cgi-bin/senddata.cgi?com=1&data=A=1&B x");
    As("IP3120");
    EXPECT_EQ(DeviceCGI_UartWrite(m_c, 1, "x", 0), DEVICECGI_E_MODE);  // no serial port
}

TEST_F(CommandsLabTest, HttpCommandsAndReplies)
{
    As("IP3120");
    // A command must be a path that starts with a slash: a full URL and a bare name are both
    // refused, as is a line break, which could add a header of its own to the request.
    EXPECT_EQ(DeviceCGI_SendHttpCommand(m_c, "http://192.0.2.30/x.cgi", 0, 0), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_SendHttpCommand(m_c, "x.cgi", 0, 0), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_SendHttpCommand(m_c, "/x.cgi?a=1\r\nX-Injected: 1", 0, 0), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_SendHttpCommand(m_c, "/cgi-bin/x.cgi?a=1&b=2", 1, 0), S_OK);
    EXPECT_EQ(Last(), "POST /cgi-bin/x.cgi?a=1&b=2");
    char ach[10];
    // Goes in as the buffer's capacity and comes back as the length of the text. A longer reply is
    // cut to 9 characters, 4 for OK and its line end plus 5 of padding, and the tenth byte is the
    // terminator.
    int32_t iSize = sizeof(ach);
    EXPECT_EQ(DeviceCGI_SendHttpCommandRead(m_c, "/cgi-bin/x.cgi?pad=50", ach, &iSize, 0, 0), S_OK);
    EXPECT_EQ(iSize, 9);
    EXPECT_EQ(std::string(ach), "OK\r\nxxxxx");

    TDeviceCGIMotionWindow aw[3];
    int32_t iCount = 0;
    ASSERT_EQ(DeviceCGI_GetMotionWindow(m_c, aw, &iCount, 0, 1), S_OK);
    EXPECT_EQ(iCount, 3);
    EXPECT_STREQ(aw[2].szName, "win2");
    EXPECT_EQ(aw[2].iLeft, 20);
    EXPECT_EQ(aw[2].iSensitivity, 72);
    EXPECT_EQ(aw[1].bEnabled, 1);
    std::strcpy(aw[0].szName, "a&b");
    // A disabled window keeps its place in the request but goes out with an empty name and zeros.
    // Field names count from 1 while the window index counts from 0, so this one appears as i2=1.
    aw[1].bEnabled = 0;
    ASSERT_EQ(DeviceCGI_SetMotionWindow(m_c, aw, 0, 1), S_OK);
    EXPECT_EQ(Last(), "GET /setup/setmd.cgi?i1=0&n1=a&b&x1=0&y1=0&w1=80&h1=60&p1=30&t1=70&"
                      "i2=1&n2=&x2=0&y2=0&w2=0&h2=0&p2=0&t2=0&i3=2&n3=win2&x3=20&y3=40&w3=80&h3=60&p3=32&t3=72");
    // This model has a single window, and only its object size and sensitivity are sent back, as
    // per and sen.
    As("IP2120");
    ASSERT_EQ(DeviceCGI_GetMotionWindow(m_c, aw, &iCount, 0, 0), S_OK);
    EXPECT_EQ(iCount, 1);
    EXPECT_EQ(aw[0].iObjectSize, 35);
    EXPECT_EQ(aw[0].iSensitivity, 75);
    ASSERT_EQ(DeviceCGI_SetMotionWindow(m_c, aw, 0, 0), S_OK);
    EXPECT_EQ(Last(), "POST /cgi-bin/motion.cgi?per=35&sen=75");
}

// Collects notifications. The members are atomic because the test reads them while a callback may
// be running on another thread.
struct Count {
    std::atomic<int> n{0};
    std::atomic<uint32_t> dwCode{0}, dwSub{0};
    static void On(TDeviceCGIContext *, void *pv, uint32_t dwCode, uint32_t dwSub, void *)
    {
        Count *p = (Count *)pv;
        p->dwCode = dwCode;
        p->dwSub = dwSub;
        // Raised last, so that a test which sees the count change also finds the codes of that
        // report.
        p->n++;
    }
};

TEST_F(CommandsLabTest, RefusedCommandNotifiesOnceAndTheEleventhRequestFindsNoSlot)
{
    Count tCount;
    DeviceCGI_ConnectEx(m_c, kAuthIp, "root", "wrong", "IP3120", 80, 21, 3000, Count::On, &tCount, 0);
    // The last argument of 1 makes the call return without waiting: it reports S_OK even though
    // the device will refuse, and the refusal comes through the callback.
    ASSERT_EQ(DeviceCGI_SendHttpCommand(m_c, "/cgi-bin/x.cgi", 0, 1), S_OK);
    nxtest::PollUntil([&] { return tCount.n.load() != 0; }, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second report would be here by now
    EXPECT_EQ(tCount.n.load(), 1);
    EXPECT_EQ(tCount.dwCode.load(), (uint32_t)DCGI_NOTIFY_HTTP);
    EXPECT_EQ(tCount.dwSub.load(), (uint32_t)DCGI_SUB_REFUSED);

    Count tStall;
    DeviceCGI_ConnectEx(m_c, kStallIp, "root", "", "IP3120", 80, 21, 3000, Count::On, &tStall, 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(DeviceCGI_SendHttpCommand(m_c, "/cgi-bin/x.cgi", 0, 1), S_OK) << i;
    // The ten requests above are still held up by the stalled device and fill all slots, so this
    // one fails at once.
    EXPECT_EQ(DeviceCGI_SendHttpCommand(m_c, "/cgi-bin/x.cgi", 0, 1), DEVICECGI_E_NO_SLOT);
    // Released here and not left to TearDown, which runs after the counters on this stack frame
    // are gone, though the callback still points at them.
    SCODE sc = DeviceCGI_ReleaseDevice(m_c);
    EXPECT_TRUE(sc == S_OK || sc == DEVICECGI_E_RELEASE_WAIT) << std::hex << sc;
    // Each accepted request may report at most once, and the one that found no slot must not
    // report at all.
    EXPECT_LE(tStall.n.load(), 10);
}

}  // namespace
