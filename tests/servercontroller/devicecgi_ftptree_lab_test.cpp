// The upgrade's FTP steps against the simulator's FTP server: removing a
// remote tree in order (names without a dot included), a missing "/www",
// the flash image kept, the upload of a local tree, a failed MKD and a cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DevSimSuite.h"
#include "DeviceCGIPriv.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "devicecgi/DeviceCGI.h"
#include "servermanager/Upgrade.h"

namespace {

// Drives the driver's FTP removal, clearing and upload calls directly against one simulated
// device. Every test gets a fresh driver, context and logged-in slot, while the simulator, its
// files and its command log last for the whole suite. Results are therefore checked from three
// sides: the return code, the files under the device's folder on the host, and the progress
// reports or the commands logged since a remembered count.
const char *kIp = "192.0.2.40";

// Collects each report as a sub-code and a copy of its text, so the driver's buffer need not
// outlive the callback. With sub-code 6 the argument is not read as a string, and the text stays
// empty.
struct Progress {
    std::vector<std::pair<uint32_t, std::string>> v;
    static void On(TDeviceCGIContext *, void *pv, uint32_t, uint32_t dwSub, const void *pvArg)
    {
        std::string s = dwSub == 6 || pvArg == nullptr ? "" : (const char *)pvArg;
        ((Progress *)pv)->v.push_back({dwSub, s});
    }
};

bool Exists(const std::string &s)
{
    struct stat st;
    return stat(s.c_str(), &st) == 0;
}

// Creates or truncates the file. The folder must exist already, so callers run mkdir first.
void Put(const std::string &s, const std::string &strText = "x")
{
    std::ofstream f(s);
    f << strText;
}

// SetUp leaves m_s with a request that is already logged in over FTP, and the tests pass this one
// slot to every call.
class FtpTreeLabTest : public nxdevsim::DevSimSuite<FtpTreeLabTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("devicecgi-ftptree"))
            return;
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--ftp-root", s_strDir + "/ftp"};
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(s_strDir, std::vector<nxdevsim::Device>{{kIp, ""}}, 0x70,
                                                       ",\"older\":true", tOpt);
    }
    void SetUp() override
    {
        DevSimSuite::SetUp();
        if (!Entered())
            return;
        ASSERT_EQ(DeviceCGI_Initial(&m_hDriver, 1, 0, DEVICECGI_VERSION), S_OK);
        ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &m_c), S_OK);
        TDeviceCGIConnectInfo t = {kIp, "root", "", "IP3120", 80, 21, 5000, nullptr, nullptr, 0};
        DeviceCGI_SetConnectInfoRecord(m_c, &t);
        DeviceCGI_SetProgressCallback(m_c, Progress::On, &m_tProgress);
        // The order matters: the slot holds the request, the request comes from the context's
        // pool, and the log-in needs both.
        m_s = DeviceCGI_AcquireExtraSlot(m_c);
        ASSERT_NE(m_s, nullptr);
        ASSERT_EQ(RequestPool_CreateRequest(m_c->hPool, &m_s->hRequest), 0);
        ASSERT_EQ(DeviceCGI_FtpLogin(m_c, 21, m_s, 0), S_OK);
    }
    void TearDown() override
    {
        // The request is dropped while the slot is still held, and both go before the driver. The
        // null tests cover a SetUp that stopped early.
        if (m_s != nullptr) {
            DeviceCGI_DropRequest(m_s);
            DeviceCGI_ReleaseSlot(m_s);
        }
        if (m_hDriver != nullptr)
            DeviceCGI_Release(&m_hDriver);
        DevSimSuite::TearDown();
    }
    // The device's FTP root as a host folder: remote "/www" is Home() + "/www".
    static std::string Home() { return s_strDir + "/ftp/" + kIp; }
    static size_t Commands() { return s_pLab->Sim().Events("ftp_command").size(); }
    // The log grows over the whole suite, so a test takes Commands() first and reads only what
    // came after that count.
    static std::vector<std::string> CommandsSince(size_t n)
    {
        std::vector<std::string> v = s_pLab->Sim().Events("ftp_command"), out;
        for (size_t i = n; i < v.size(); ++i)
            out.push_back(nxdevsim::DevSim::Field(v[i], "line"));
        return out;
    }
    TDeviceCGIDriver m_hDriver = nullptr;
    TDeviceCGIContext *m_c = nullptr;
    TDeviceCGISlot *m_s = nullptr;
    Progress m_tProgress;
};

TEST_F(FtpTreeLabTest, RemovesTheTreeInOrderAndAMissingOneIsNothing)
{
    mkdir((Home() + "/www").c_str(), 0755);
    mkdir((Home() + "/www/img").c_str(), 0755);
    Put(Home() + "/www/a.html");
    Put(Home() + "/www/noext");  // no dot in its name
    Put(Home() + "/www/img/b.gif");
    ASSERT_EQ(DeviceCGI_FtpRemoveTree(m_c, m_s, "/www"), S_OK);
    std::vector<std::string> vRemoved;
    for (const auto &p : m_tProgress.v)
        if (p.first == 3)
            vRemoved.push_back(p.second);
    // Files of a folder go first, then its subfolders, and a folder follows its own content:
    // "/www/img" can go only once "b.gif" is gone, and "/www" comes last.
    EXPECT_EQ(vRemoved, (std::vector<std::string>{"/www/a.html", "/www/noext", "/www/img/b.gif", "/www/img", "/www"}));
    EXPECT_FALSE(Exists(Home() + "/www"));

    size_t n = Commands();
    EXPECT_EQ(DeviceCGI_FtpRemoveTree(m_c, m_s, "/www"), S_OK);
    // The refused CWD is the only command sent, so a missing tree costs one round trip and counts
    // as success.
    EXPECT_EQ(CommandsSince(n), (std::vector<std::string>{"CWD /www"}));
}

// A cancel stops the removal before it deletes anything more.
TEST_F(FtpTreeLabTest, ACancelStopsTheRemoval)
{
    mkdir((Home() + "/www").c_str(), 0755);
    Put(Home() + "/www/a.html");
    Put(Home() + "/www/b.html");
    // Both flags are set by hand before the call, so the cancel is already pending when the
    // removal starts.
    m_c->bCancellable = 1;
    m_c->bCancel = 1;
    size_t n = Commands();
    EXPECT_EQ(DeviceCGI_FtpRemoveTree(m_c, m_s, "/www"), DEVICECGI_E_CANCELLED);
    // The flag has to be cleared here, or the second removal below would be cancelled too.
    m_c->bCancel = 0;
    for (const std::string &strCmd : CommandsSince(n))
        EXPECT_NE(strCmd.rfind("DELE", 0), 0u) << strCmd;
    EXPECT_TRUE(Exists(Home() + "/www/a.html"));
    EXPECT_TRUE(Exists(Home() + "/www/b.html"));
    EXPECT_EQ(DeviceCGI_FtpRemoveTree(m_c, m_s, "/www"), S_OK);
    EXPECT_FALSE(Exists(Home() + "/www"));
}

TEST_F(FtpTreeLabTest, ClearKeepsTheFlashImageAndUploadStopsOnAFailedFolder)
{
    Put(Home() + "/FLASH.BIN");
    Put(Home() + "/old.txt");
    // Both calls return 1 whether the file was kept or deleted, so only the files on the host tell
    // the two outcomes apart.
    EXPECT_EQ(DeviceCGI_ClearRemoteEntry(m_s, "/unused", "FLASH.BIN", 1), 1);
    EXPECT_EQ(DeviceCGI_ClearRemoteEntry(m_s, "/unused", "old.txt", 1), 1);
    EXPECT_TRUE(Exists(Home() + "/FLASH.BIN"));
    EXPECT_FALSE(Exists(Home() + "/old.txt"));

    std::string strLocal = nxtest::MakeTempDir("devicecgi-upload");
    mkdir((strLocal + "/up").c_str(), 0700);
    Put(strLocal + "/up/page.html", std::string(5000, 'p'));
    // Drops earlier reports, so that front() and back() below belong to the upload.
    m_tProgress.v.clear();
    // UPGRADE_SCAN_PRE hands over a folder before its content, so "/up" is made before "page.html"
    // is stored in it.
    EXPECT_EQ(Upgrade_ScanDirectory(strLocal.c_str(), "", DeviceCGI_UploadEntry, m_s, UPGRADE_SCAN_PRE), S_OK);
    EXPECT_EQ(m_s->iResult, 0);
    EXPECT_TRUE(Exists(Home() + "/up/page.html"));
    ASSERT_FALSE(m_tProgress.v.empty());
    EXPECT_EQ(m_tProgress.v.front(), (std::pair<uint32_t, std::string>{4, "/up"}));
    EXPECT_EQ(m_tProgress.v.back(), (std::pair<uint32_t, std::string>{7, "up/page.html"}));
    EXPECT_EQ(m_c->tProgress.iSent, 5000);

    // "/up" is there now: its MKD fails and the walk stops with the pool's code.
    ASSERT_EQ(RequestPool_FtpChangeDir(m_s->hRequest, "/", 1), S_OK);
    EXPECT_NE(Upgrade_ScanDirectory(strLocal.c_str(), "", DeviceCGI_UploadEntry, m_s, UPGRADE_SCAN_PRE), S_OK);
    EXPECT_NE(m_s->iResult, 0);

    // A cancel is never a success.
    m_c->bCancel = 1;
    // 0 tells the walk to stop, and the reason is left in iResult.
    EXPECT_EQ(DeviceCGI_UploadEntry(m_s, strLocal.c_str(), "up/page.html", 1), 0);
    EXPECT_EQ((SCODE)m_s->iResult, DEVICECGI_E_CANCELLED);
}

}  // namespace
