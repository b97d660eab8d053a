// The older-generation driver against the device simulator in a lab: the
// configuration chain (CGI, parameter page, FTP with a known or learned
// port) blocking and asynchronously, values by parameter ID, the upload back
// to the device, a failed upload, a long configuration, one notification for
// a refused log-in, and a release while a request hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DevSimSuite.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "devicecgi/CapabilityCache.h"
#include "devicecgi/DeviceCGI.h"
#include "transfer/RequestPool.h"

using Clock = std::chrono::steady_clock;

namespace {

// Builds a device's "config.ini": each key in angle brackets, its value on the next line, CR LF
// throughout. strExtra is added after the port line and has to bring its own blank line and
// section header, as BigConfig does. The tests search this text for "Cam" and "old pw", so those
// values must stay unique in it.
std::string Config(const std::string &strFtpPort, const std::string &strExtra = "")
{
    return "[SYSTEM]\r\n<host name>\r\nCam\r\n<software version>\r\nIP3120-VVTK-0100a\r\n<user password>\r\nold pw\r\n"
           "\r\n[NETWORK]\r\n<host ip>\r\n192.0.2.10\r\n<ftp port>\r\n" +
           strFtpPort + "\r\n" + strExtra;
}

// Escapes CR, LF, quotes and backslashes so that a configuration fits inside a JSON string of the
// simulator's profile. Other characters pass unchanged, which is enough for the printable text
// used here.
std::string Json(const std::string &s)
{
    std::string o;
    for (char ch : s) {
        if (ch == '\r')
            o += "\\r";
        else if (ch == '\n')
            o += "\\n";
        else if (ch == '"' || ch == '\\')
            o += std::string("\\") + ch;
        else
            o += ch;
    }
    return o;
}

// Appends numbered keys until the text reaches 30000 bytes. The start takes 153 bytes, keys 0 to
// 99 take 4380, and each later one takes 46, so the loop ends after key 653 at 30017 bytes. "key
// 600" begins at byte 27533, far enough in to show that a copy was not cut.
std::string BigConfig()
{
    std::string s = Config("21", "\r\n[BIG]\r\n");
    for (int i = 0; s.size() < 30000; ++i)
        s += "<key " + std::to_string(i) + ">\r\nvalue number " + std::to_string(i) + " of the long file\r\n";
    return s;
}

// A simulated device: its address and the JSON fields that set it apart from the suite's common
// profile. The text starts with a comma because it continues an object that is already open.
struct Dev {
    const char *pszIp;
    std::string strJson;
};

// These profiles differ in where the configuration can be read ("older_source") and, for some, in
// the FTP port and the page that names it. The port inside the configuration matches "ftp_port"
// where one is set, so a learned port and the file agree.
const Dev kCgi = {"192.0.2.10", ",\"older_source\":\"configfile\",\"config_ini\":\"" + Json(Config("21")) + "\""};
const Dev kPara = {"192.0.2.11", ",\"older_source\":\"parafile\",\"config_ini\":\"" + Json(Config("21")) + "\""};
const Dev kFtp21 = {"192.0.2.12", ",\"older_source\":\"parafile_rw\",\"config_ini\":\"" + Json(Config("21")) + "\""};
const Dev kLearn = {"192.0.2.13",
                    ",\"older_source\":\"ftp\",\"ftp_port\":2121,\"config_ini\":\"" + Json(Config("2121")) + "\""};
const Dev kMail = {"192.0.2.14", ",\"older_source\":\"ftp\",\"ftp_port\":2122,\"older_ftp_page\":\"mailftp\","
                                 "\"config_ini\":\"" +
                                     Json(Config("2122")) + "\""};
const Dev kNoPage = {"192.0.2.15", ",\"older_source\":\"ftp\",\"ftp_port\":2123,\"older_ftp_page\":\"none\","
                                   "\"config_ini\":\"" +
                                       Json(Config("2123")) + "\""};
const Dev kBig = {"192.0.2.16", ",\"older_source\":\"configfile\",\"config_ini\":\"" + Json(BigConfig()) + "\""};
// The configuration can be read by CGI but the FTP log-in is refused, so a connect succeeds and
// only the upload fails.
const Dev kRefuseFtp = {"192.0.2.17", ",\"older_source\":\"configfile\",\"ftp_fault\":\"refuse_login\","
                                      "\"config_ini\":\"" +
                                          Json(Config("21")) + "\""};
const Dev kAuth = {"192.0.2.18",
                   ",\"http_auth\":\"basic\",\"http_password\":\"pw\",\"config_ini\":\"" + Json(Config("21")) + "\""};
// Has no configuration because no test reads one from it: its HTTP requests hang.
const Dev kStall = {"192.0.2.19", ",\"http_fault\":\"stall_accept\""};
// Series '1': "ftp port" is the upload server's port, the device's own is "local ftp port".
const std::string kSeries1Config = "[SYSTEM]\r\n<software version>\r\nIP1120-VVTK-0100a\r\n\r\n[NETWORK]\r\n"
                                   "<ftp port>\r\n2100\r\n<local ftp port>\r\n21\r\n";
const Dev kSeries1 = {"192.0.2.20", ",\"model\":\"IP1120\",\"firmware\":\"IP1120-VVTK-0100a\",\"config_ini\":\"" +
                                        Json(kSeries1Config) + "\""};
// The order counts: the lab gets the devices in this order, and Mac() derives a device's address
// in the log from its index here. A profile left out of this list would be neither started nor
// found by Mac().
const Dev *const kAll[] = {&kCgi, &kPara,      &kFtp21, &kLearn, &kMail,   &kNoPage,
                           &kBig, &kRefuseFtp, &kAuth,  &kStall, &kSeries1};

// The thread is kept along with the codes, so tests can tell the driver's worker from the calling
// thread.
struct Note {
    uint32_t dwCode, dwSub;
    std::thread::id tThread;
};

// Filled by the driver's callback and polled by the test thread, hence the lock. The object is
// handed over as the user pointer, so it must outlive the device context: tests release the device
// before their Notes go out of scope.
struct Notes {
    std::mutex m;
    std::vector<Note> v;
    static void On(TDeviceCGIContext *, void *pvUser, uint32_t dwCode, uint32_t dwSub, void *)
    {
        Notes *p = (Notes *)pvUser;
        std::lock_guard<std::mutex> g(p->m);
        p->v.push_back({dwCode, dwSub, std::this_thread::get_id()});
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m);
        return v.size();
    }
    // Returns once at least n notes are in. It says nothing about further ones, so tests that
    // demand exactly one check Count() afterwards.
    bool WaitFor(size_t n, int iMs)
    {
        return nxtest::PollUntil([&] { return Count() >= n; }, iMs);
    }
};

// One lab with all the devices serves the suite, and each test gets its own driver. Files on the
// devices survive from test to test, so a test that needs a certain "config.ini" writes it first,
// and one that leaves an unusual file puts the usual one back.
class DeviceCGILabTest : public nxdevsim::DevSimSuite<DeviceCGILabTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("devicecgi-lab"))
            return;
        std::vector<nxdevsim::Device> vDevices;
        for (const Dev *p : kAll)
            vDevices.push_back({p->pszIp, p->strJson});
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http", "--ftp-root", s_strDir + "/ftp"};
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(
            s_strDir, vDevices, 0x40, ",\"older\":true,\"model\":\"IP3120\",\"firmware\":\"IP3120-VVTK-0100a\"", tOpt);
        // The timings are read first and only four of them changed, so the others keep their
        // values. The short waits keep the tests with failing or hanging devices brief.
        TRequestPoolTimings t;
        RequestPool_GetTimings(&t);
        t.dwReadWaitMs = 3000;
        t.dwReadyWaitMs = 3000;
        t.dwOpenWaitMs = 5000;
        t.dwBusyLimitMs = 2000;
        RequestPool_SetTimings(&t);
        // Keeps the capability cache inside the suite's own folder instead of sharing one with
        // other runs.
        CapabilityCache_SetFolder(s_strDir.c_str());
    }
    void SetUp() override
    {
        DevSimSuite::SetUp();
        if (!Entered())
            return;
        ASSERT_EQ(DeviceCGI_InitialDefault(&m_hDriver, DEVICECGI_VERSION), S_OK);
    }
    void TearDown() override
    {
        // The handle is still null when the lab was not entered or the driver could not be made.
        if (m_hDriver != nullptr) {
            EXPECT_EQ(DeviceCGI_Release(&m_hDriver), S_OK);
        }
        DevSimSuite::TearDown();
    }

    // The device is found by its address in memory, so d must be one of the objects in kAll, not a
    // copy. 0x40 has to equal the base given to DevSimLab: kPara at index 1 is number 0x41. An
    // unknown device gives "?", which is meant to match no event.
    static std::string Mac(const Dev &d)
    {
        for (size_t i = 0; i < sizeof(kAll) / sizeof(kAll[0]); ++i)
            if (kAll[i] == &d)
                return "\"" + nxdevsim::LogMacOf(0x40 + (unsigned)i) + "\"";
        return "?";
    }
    // Counts the device's requests for exactly this path, as the closing quote is part of the
    // search. The log covers the whole suite, so the number is useful only against an earlier one.
    static size_t Requests(const Dev &d, const std::string &strPath)
    {
        size_t n = 0;
        for (const std::string &l : s_pLab->Sim().Events("http_request", "\"dev\": " + Mac(d)))
            n += l.find("\"target\": \"" + strPath + "\"") != std::string::npos;
        return n;
    }
    // Read in binary so that CR LF stays as it is and comparisons are byte for byte. A missing
    // file reads as an empty string.
    static std::string DeviceFile(const Dev &d)
    {
        std::ifstream f(s_strDir + "/ftp/" + d.pszIp + "/config.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Replaces the file behind the simulator's back, under its FTP root.
    static void PutDeviceFile(const Dev &d, const std::string &s)
    {
        std::ofstream f(s_strDir + "/ftp/" + d.pszIp + "/config.ini", std::ios::binary);
        f << s;
    }

    // Connects blocking, or asynchronously waiting for the one notification.
    SCODE Connect(TDeviceCGIContext *c, const Dev &d, int32_t iFtpPort, bool bAsync, Notes *ptNotes,
                  const char *pszPassword = "")
    {
        SCODE sc = DeviceCGI_Connect(c, d.pszIp, "root", pszPassword, nullptr, 80, iFtpPort, 4000,
                                     bAsync ? Notes::On : nullptr, ptNotes, 0, bAsync ? 1 : 0);
        // A connect refused at once is returned as it is, with no wait for a notification. An
        // asynchronous call needs a ptNotes that is not null.
        if (!bAsync || sc != S_OK)
            return sc;
        // 0xDEAD marks a notification that did not come within 30 seconds, which keeps a timeout
        // apart from a failure the driver reported.
        if (!ptNotes->WaitFor(1, 30000))
            return (SCODE)0xDEAD;
        std::lock_guard<std::mutex> g(ptNotes->m);
        EXPECT_EQ(ptNotes->v[0].dwCode, (uint32_t)DCGI_NOTIFY_CONNECT);
        // A sub-code that is not 0 becomes an error by setting the top bit, so callers compare
        // with 0x80000000 | DCGI_SUB_FAILED. The blocking path returns the driver's own code
        // instead.
        return ptNotes->v[0].dwSub == 0 ? S_OK : (SCODE)(0x80000000u | ptNotes->v[0].dwSub);
    }

    TDeviceCGIDriver m_hDriver = nullptr;
};

// Runs each row twice, blocking and asynchronously, on a new context, so nothing learned by one
// run is left in the context for the next.
TEST_F(DeviceCGILabTest, ChainFindsEachSourceBlockingAndAsync)
{
    struct Case {
        const char *pszName;
        const Dev *ptDev;
        int32_t iFtpPort;  // given at connect (0: learn it)
        bool bOk;
        // 0 means that any failure will do. Only the blocking run compares it, since the
        // asynchronous one reports the general DCGI_SUB_FAILED.
        SCODE scBlocking;  // when not ok
        int32_t iPortAfter;
        const char *pszSourcePath;  // a page that must have been asked for
    } aCases[] = {
        {"configuration CGI", &kCgi, 21, true, 0, 21, "/cgi-bin/admin/configfile.cgi"},
        {"404 then text area", &kPara, 21, true, 0, 21, "/setup/parafile.html"},
        {"no readonly then FTP 21", &kFtp21, 21, true, 0, 21, "/setup/parafile.html"},
        {"port 0 fails, learned port", &kLearn, 0, true, 0, 2121, "/setup/network.html"},
        {"known port that fails ends", &kLearn, 21, false, 0, 21, "/setup/parafile.html"},
        {"mail/FTP page", &kMail, 0, true, 0, 2122, "/setup/mailftp.html"},
        {"neither page", &kNoPage, 0, false, DEVICECGI_E_FIRMWARE, 0, "/setup/mailftp.html"},
    };
    for (const Case &k : aCases) {
        for (bool bAsync : {false, true}) {
            SCOPED_TRACE(std::string(k.pszName) + (bAsync ? " (async)" : " (blocking)"));
            // Earlier rows may have asked the same device for the same page, so the check below is
            // for growth, not for a fixed count.
            size_t sizBefore = Requests(*k.ptDev, k.pszSourcePath);
            TDeviceCGIContext *c = nullptr;
            ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
            Notes tNotes;
            SCODE sc = Connect(c, *k.ptDev, k.iFtpPort, bAsync, &tNotes);
            if (k.bOk) {
                EXPECT_EQ(sc, S_OK);
                char sz[260] = {};
                EXPECT_EQ(DeviceCGI_GetConfigValue(c, sz, "SYSTEM", "software version", -1), S_OK);
                EXPECT_STREQ(sz, "IP3120-VVTK-0100a");
                EXPECT_EQ(DeviceCGI_GetFtpPortOf(c), k.iPortAfter);
            } else {
                EXPECT_NE(sc, S_OK);
                if (!bAsync && k.scBlocking != 0) {
                    EXPECT_EQ(sc, k.scBlocking);
                }
                if (bAsync) {
                    EXPECT_EQ(sc, 0x80000000u | DCGI_SUB_FAILED);
                }
                char sz[260] = {};
                // After a failed chain no configuration may be readable, not even a part of one.
                EXPECT_EQ(DeviceCGI_GetConfigValue(c, sz, "SYSTEM", "software version", -1), DEVICECGI_E_FILE);
            }
            EXPECT_GT(Requests(*k.ptDev, k.pszSourcePath), sizBefore);
            EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
            // Counted after the release, so a second notification sent while the device was given
            // back would show as well.
            EXPECT_EQ(tNotes.Count(), bAsync ? 1u : 0u);
        }
    }
}

// Sets values by number, uploads, and compares the device's whole file with the expected text, so
// an altered line anywhere fails the test.
TEST_F(DeviceCGILabTest, ValuesByIdGoBackToTheDeviceIntact)
{
    for (bool bAsync : {false, true}) {
        SCOPED_TRACE(bAsync ? "async" : "blocking");
        // The first pass leaves its new values on the device, so each pass starts from the plain
        // file again.
        PutDeviceFile(kFtp21, Config("21"));
        TDeviceCGIContext *c = nullptr;
        ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
        Notes tNotes;
        ASSERT_EQ(Connect(c, kFtp21, 21, bAsync, &tNotes), S_OK);
        // The async connect learns no model: name it as a parameter call would need.
        if (bAsync) {
            ASSERT_EQ(DeviceCGI_CheckFirmwareVersion(c, "IP3120-VVTK-0100a"), S_OK);
        }
        char sz[260] = {};
        ASSERT_EQ(DeviceCGI_GetParameterById(c, sz, 1, -1), S_OK);  // host name
        EXPECT_STREQ(sz, "Cam");
        ASSERT_EQ(DeviceCGI_SetParameterById(c, "Front door", 1, -1), S_OK);
        // The value holds characters with a meaning in URLs and forms, so it would come back
        // changed if some step encoded it and did not undo that.
        ASSERT_EQ(DeviceCGI_SetParameterById(c, "new pw&=+% x", 15, -1), S_OK);
        // A value that would add a line to the device's file is refused.
        EXPECT_EQ(DeviceCGI_SetParameterById(c, "x\r\n[NETWORK]", 1, -1), ERR_INVALID_ARG);
        if (bAsync) {
            // Removes the connect's note. Otherwise WaitFor(1) would return at once and the checks
            // would look at the wrong notification.
            tNotes.v.clear();
            ASSERT_EQ(DeviceCGI_UpdateRemoteConfig(c, 1), S_OK);
            ASSERT_TRUE(tNotes.WaitFor(1, 20000));
            EXPECT_EQ(tNotes.v[0].dwCode, (uint32_t)DCGI_NOTIFY_UPDATE);
            EXPECT_EQ(tNotes.v[0].dwSub, 0u);
        } else {
            ASSERT_EQ(DeviceCGI_UpdateRemoteConfig(c, 0), S_OK);
        }
        // Expected are the two accepted changes and nothing else, which also shows that the
        // refused value left no trace.
        std::string strWant = Config("21");
        strWant.replace(strWant.find("Cam"), 3, "Front door");
        strWant.replace(strWant.find("old pw"), 6, "new pw&=+% x");
        EXPECT_EQ(DeviceFile(kFtp21), strWant);
        EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
    }
}

TEST_F(DeviceCGILabTest, OwnFtpPortIsReadByTheSeriesKey)
{
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
    ASSERT_EQ(Connect(c, kSeries1, 21, false, nullptr), S_OK);
    EXPECT_STREQ(DeviceCGI_GetModelName(c), "IP1120-VVTK");
    EXPECT_EQ(DeviceCGI_GetFtpPortOf(c), 21);  // not 2100, where the device uploads its snapshots
    EXPECT_EQ(DeviceCGI_UpdateRemoteConfig(c, 0), S_OK);
    EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
}

TEST_F(DeviceCGILabTest, FailedUploadKeepsTheCopyAndTheDeviceFile)
{
    // Taken before the connect, so the file must stay the same through the connect, the local
    // change and the failed upload.
    std::string strBefore = DeviceFile(kRefuseFtp);
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
    ASSERT_EQ(Connect(c, kRefuseFtp, 21, false, nullptr), S_OK);
    ASSERT_EQ(DeviceCGI_SetConfigValue(c, "changed", "SYSTEM", "host name", -1), S_OK);
    EXPECT_NE(DeviceCGI_UpdateRemoteConfig(c, 0), S_OK);
    EXPECT_EQ(DeviceFile(kRefuseFtp), strBefore);
    // The local copy still holds every key, so a later upload cannot send a one-key file.
    char sz[260] = {};
    EXPECT_EQ(DeviceCGI_GetConfigValue(c, sz, "SYSTEM", "software version", -1), S_OK);
    // Setting a value after the failure must work on the full copy: "host ip" from another section
    // has to be there still.
    EXPECT_EQ(DeviceCGI_SetConfigValue(c, "again", "SYSTEM", "host name", -1), S_OK);
    EXPECT_EQ(DeviceCGI_GetConfigValue(c, sz, "NETWORK", "host ip", -1), S_OK);
    EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
}

// Sends 30017 bytes down and up again, then lowers the limit below that size to see the refusal.
TEST_F(DeviceCGILabTest, LongConfigurationRoundTripsWhole)
{
    for (bool bAsync : {false, true}) {
        SCOPED_TRACE(bAsync ? "async" : "blocking");
        std::string strOriginal = BigConfig();
        PutDeviceFile(kBig, strOriginal);
        TDeviceCGIContext *c = nullptr;
        ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
        Notes tNotes;
        ASSERT_EQ(Connect(c, kBig, 21, bAsync, &tNotes), S_OK);
        char sz[260] = {};
        ASSERT_EQ(DeviceCGI_GetConfigValue(c, sz, "BIG", "key 600", -1), S_OK);
        // The upload blocks in both passes. Only the connect differs, because the download is what
        // the asynchronous path handles in its own way.
        ASSERT_EQ(DeviceCGI_UpdateRemoteConfig(c, 0), S_OK);
        EXPECT_EQ(DeviceFile(kBig).size(), strOriginal.size());
        // EXPECT_TRUE instead of EXPECT_EQ keeps 30 KB of text out of the output when they differ.
        EXPECT_TRUE(DeviceFile(kBig) == strOriginal);
        EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
    }
    // Over the limit: a code, never a cut copy.
    TDeviceCGITimings t = {0, 20000, 0};
    DeviceCGI_SetTimings(&t);
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
    EXPECT_EQ(Connect(c, kBig, 21, false, nullptr), DEVICECGI_E_REPLY_CUT);
    char sz[260] = {};
    EXPECT_EQ(DeviceCGI_GetConfigValue(c, sz, "SYSTEM", "software version", -1), DEVICECGI_E_FILE);
    EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
    // The timings belong to no device or driver handle, so the limit has to be raised again or
    // later tests would run under the small one.
    t.dwConfigLimit = 1u << 20;
    DeviceCGI_SetTimings(&t);
}

// The FTP download of the configuration keeps the same limit as the pages: an endless or
// oversized "config.ini" is refused, never copied.
TEST_F(DeviceCGILabTest, FtpConfigurationOverTheLimitIsRefused)
{
    // Written to the FTP root directly, because this device offers its configuration by FTP alone.
    PutDeviceFile(kLearn, BigConfig());
    TDeviceCGITimings t = {0, 20000, 0};
    DeviceCGI_SetTimings(&t);
    for (bool bAsync : {false, true}) {
        SCOPED_TRACE(bAsync ? "async" : "blocking");
        TDeviceCGIContext *c = nullptr;
        ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
        Notes tNotes;
        // Port 2121 is given, so the log-in works and the size is what makes the connect fail.
        EXPECT_NE(Connect(c, kLearn, 2121, bAsync, &tNotes), S_OK);
        char sz[260] = {};
        EXPECT_EQ(DeviceCGI_GetConfigValue(c, sz, "SYSTEM", "software version", -1), DEVICECGI_E_FILE);
        EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
    }
    t.dwConfigLimit = 1u << 20;
    DeviceCGI_SetTimings(&t);
    // Puts the short file back, since the chain test needs to read this device in any order of the
    // tests.
    PutDeviceFile(kLearn, Config("2121"));
}

TEST_F(DeviceCGILabTest, RefusedLogInNotifiesOnceOnTheWorker)
{
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
    Notes tNotes;
    EXPECT_EQ(Connect(c, kAuth, 21, true, &tNotes, "wrong"), 0x80000000u | DCGI_SUB_FAILED);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second report would come by now
    EXPECT_EQ(tNotes.Count(), 1u);
    EXPECT_NE(tNotes.v[0].tThread, std::this_thread::get_id());
    EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
    // Blocking, the refusal is a code of its own.
    ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
    EXPECT_EQ(Connect(c, kAuth, 21, false, nullptr, "wrong"), DEVICECGI_E_LOGIN);
    EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
}

// Three connects run at the same time and share one Notes. Their order is left open, but all
// callbacks must come from one thread that is not the caller's.
TEST_F(DeviceCGILabTest, CompletionsOfSeveralDevicesComeOnTheWorker)
{
    const Dev *apDev[] = {&kCgi, &kPara, &kFtp21};
    TDeviceCGIContext *ac[3] = {};
    Notes tNotes;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &ac[i]), S_OK);
        ASSERT_EQ(
            DeviceCGI_Connect(ac[i], apDev[i]->pszIp, "root", "", nullptr, 80, 21, 4000, Notes::On, &tNotes, 0, 1),
            S_OK);
    }
    ASSERT_TRUE(tNotes.WaitFor(3, 30000));
    for (const Note &n : tNotes.v) {
        EXPECT_EQ(n.dwSub, 0u);
        EXPECT_EQ(n.tThread, tNotes.v[0].tThread);
        EXPECT_NE(n.tThread, std::this_thread::get_id());
    }
    for (TDeviceCGIContext *c : ac)
        EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
}

// A callback chains the next operation (the slot is back before it runs) and
// then gives the device back from the worker itself.
struct Chain {
    // The last callback seen: 1 after the connect, 2 after the load, 3 for anything unexpected.
    // The test polls for 2 or more, so a 3 ends the wait early and then fails the comparison.
    std::atomic<int> iStep{0};
    // Both start at 1, which is not S_OK, so a call that never ran cannot pass for a success. Each
    // is stored before iStep moves on, so the test finds it set when it sees the step.
    std::atomic<uint32_t> scLoad{1}, scRelease{1};
    static void On(TDeviceCGIContext *c, void *pv, uint32_t dwCode, uint32_t dwSub, void *)
    {
        Chain *p = (Chain *)pv;
        if (dwCode == DCGI_NOTIFY_CONNECT && dwSub == 0) {
            p->scLoad = DeviceCGI_LoadRemoteConfig(c, 1);
            p->iStep = 1;
        } else if (dwCode == DCGI_NOTIFY_LOAD) {
            p->scRelease = DeviceCGI_ReleaseDevice(c);
            p->iStep = 2;
        } else {
            p->iStep = 3;
        }
    }
};

TEST_F(DeviceCGILabTest, CallbackChainsTheNextOperationAndReleasesTheDevice)
{
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
    Chain tChain;
    ASSERT_EQ(DeviceCGI_Connect(c, kCgi.pszIp, "root", "", nullptr, 80, 21, 4000, Chain::On, &tChain, 0, 1), S_OK);
    nxtest::PollUntil([&] { return tChain.iStep.load() >= 2; }, 20000);
    EXPECT_EQ(tChain.iStep.load(), 2);
    EXPECT_EQ(tChain.scLoad.load(), S_OK);
    EXPECT_EQ(tChain.scRelease.load(), S_OK);
    EXPECT_EQ(DeviceCGI_ReleaseDevice(c), ERR_INVALID_ARG);  // already given back
}

// The device accepts and then stalls, so the release has to end a request that would not finish by
// itself.
TEST_F(DeviceCGILabTest, ReleaseDeviceDuringAHangingRequestEndsInBoundedTime)
{
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
    Notes tNotes;
    ASSERT_EQ(DeviceCGI_Connect(c, kStall.pszIp, "root", "", nullptr, 80, 21, 3000, Notes::On, &tNotes, 0, 1), S_OK);
    // Gives the request time to start, so the release meets it under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto t0 = Clock::now();
    SCODE sc = DeviceCGI_ReleaseDevice(c);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // Both outcomes are allowed: the request ended in time, or the release gave up waiting for it.
    // What counts is the limit of 9 seconds.
    EXPECT_TRUE(sc == S_OK || sc == DEVICECGI_E_RELEASE_WAIT) << std::hex << sc;
    EXPECT_LT(ms, 9000);
    EXPECT_LE(tNotes.Count(), 1u);
    // The context is free again and works.
    ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &c), S_OK);
    EXPECT_EQ(Connect(c, kCgi, 21, false, nullptr), S_OK);
    EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
}

}  // namespace
