// The capability cache file: name and prefix, store and load, fields that
// are missing, a corrupt file, names unfit for an element, the record
// derived from the series default, and two processes storing at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "TestSupport.h"
#include "devicecgi/CapabilityCache.h"
#include "oslayer/SysVSem.h"

namespace {

// Checks the capability cache, which keeps one record per device model in an XML file. Each test
// gets a temporary folder and a lock key of its own through process-wide setters, so SetUp must
// run before a store or load, and TearDown points folder and key elsewhere again. Tests then
// either store records and load them back, or write the file by hand to control what the loader
// meets. Models are matched by the first six characters of the name, which is why long firmware
// names and short keys reach the same record.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = nxtest::MakeTempDir("capcache");
        CapabilityCache_SetFolder(m_strDir.c_str());
        CapabilityCache_SetFilePrefix("");
        // A key of this test's own, so that other runs never wait on it.
        m_iKey = 0x4E580000 | (getpid() & 0xFFFF);
        CapabilityCache_SetLockKey(m_iKey);
    }
    void TearDown() override
    {
        // System V semaphores outlive the process that made them, so the set is looked up by its
        // key and removed here; otherwise each run would leave one behind in the kernel.
        int iId = -1;
        if (SysVSem_Initial(&iId, m_iKey) == 0)
            SysVSem_Remove(&iId);
        CapabilityCache_SetFolder("");
        CapabilityCache_SetLockKey(111111);
    }
    // Returns an empty string when the file doesn't exist. Binary mode keeps line ends as stored,
    // so two results can be compared byte for byte.
    std::string File()
    {
        std::ifstream f(m_strDir + "/Data.xml", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Replaces the whole file. The stream closes on return, so a load that follows sees all the
    // bytes. The name matches only while the prefix is empty.
    void PutFile(const std::string &s)
    {
        std::ofstream f(m_strDir + "/Data.xml", std::ios::binary);
        f << s;
    }
    static TDeviceCapability Record(const char *pszName, int iDI)
    {
        TDeviceCapability t = {};
        std::snprintf(t.szName, sizeof(t.szName), "%s", pszName);
        t.iCameraCount = 1;
        t.iDICount = iDI;
        t.iSerialCount = 2;
        std::strcpy(t.szGetDIUrl, "/cgi-bin/getdi.cgi");
        // The &, < and > are there on purpose: they would break the XML unless the store escapes
        // them and the load turns them back.
        std::strcpy(t.szVideoUrl, "/video?a=1&b=<2>");
        std::strcpy(t.szDefaultVSize, "640x480");
        return t;
    }
    std::string m_strDir;
    int m_iKey = 0;
};

TEST_F(CacheTest, FileNameTakesFourCharactersOfThePrefix)
{
    char sz[260];
    CapabilityCache_SetFilePrefix("abcdef");
    CapabilityCache_GetFilePath(sz);
    EXPECT_EQ(std::string(sz), m_strDir + "/abcdData.xml");
    char szPrefix[8];
    EXPECT_EQ(CapabilityCache_GetFilePrefix(szPrefix), 0);
    EXPECT_STREQ(szPrefix, "abcd");
    CapabilityCache_SetFilePrefix("");
    // An empty prefix is reported as -1, not as success with an empty string.
    EXPECT_EQ(CapabilityCache_GetFilePrefix(szPrefix), -1);
}

TEST_F(CacheTest, StoreThenLoadAndStoreOnce)
{
    TDeviceCapability t = Record("IP3999-VVTK", 4);
    // A writable array, not a literal, because a load cuts the key to six characters in place.
    char szKey[32] = "IP3999";
    TDeviceCapability tOut = {};
    EXPECT_EQ(CapabilityCache_Load(szKey, &tOut), -1);  // no file yet
    ASSERT_EQ(CapabilityCache_Store(&t), 0);
    std::string strFirst = File();
    EXPECT_NE(strFirst.find("<sysinfodat schemaversion=\"1.0\">"), std::string::npos);
    EXPECT_NE(strFirst.find("&amp;b=&lt;2&gt;"), std::string::npos);  // texts go in escaped
    // A changed count makes a rewrite visible: the second store still returns 0, yet the file must
    // keep the 4 of the first.
    t.iDICount = 1;
    ASSERT_EQ(CapabilityCache_Store(&t), 0);
    EXPECT_EQ(File(), strFirst);  // a cached model is never rewritten

    char szFirmware[32] = "IP3999-VVTK-0100a";
    ASSERT_EQ(CapabilityCache_LoadCleared(szFirmware, &tOut), 0);
    EXPECT_STREQ(szFirmware, "IP3999");
    EXPECT_STREQ(tOut.szName, "IP3999");
    EXPECT_EQ(tOut.iDICount, 4);
    EXPECT_EQ(tOut.iSerialCount, 2);
    EXPECT_STREQ(tOut.szVideoUrl, "/video?a=1&b=<2>");
    EXPECT_STREQ(tOut.szDefaultVSize, "640x480");
    char szOther[32] = "IP3998";
    // -2 means the file was read but lacks the model, while -1 above meant there was no file to
    // read.
    EXPECT_EQ(CapabilityCache_Load(szOther, &tOut), -2);

    // A record whose name could not be an element is not stored at all.
    TDeviceCapability tBad = Record("<x y>", 1);
    EXPECT_EQ(CapabilityCache_Store(&tBad), -2);
    EXPECT_EQ(File(), strFirst);
}

TEST_F(CacheTest, MissingFieldKeepsTheValueAndCorruptFileIsReplaced)
{
    PutFile("<sysinfodat schemaversion=\"1.0\">\r\n<QS4203><ServerName>QS4203</ServerName><CamNum>2</CamNum>"
            "</QS4203>\r\n</sysinfodat>\r\n");
    TDeviceCapability t = {};
    // The file has no element for this count, so the 7 must survive the load, while the camera
    // count becomes the file's 2.
    t.iDICount = 7;
    char szKey[32] = "QS4203-QRLN-0200a";
    ASSERT_EQ(CapabilityCache_Load(szKey, &t), 0);
    EXPECT_EQ(t.iCameraCount, 2);
    EXPECT_EQ(t.iDICount, 7);

    // The text stops inside a closing tag. The load reports it like a missing file, and the next
    // store must still succeed and leave a file that loads.
    PutFile("<sysinfodat><IP3120><CamNum>1</Cam");
    char szKey2[32] = "IP3120";
    EXPECT_EQ(CapabilityCache_Load(szKey2, &t), -1);
    TDeviceCapability tNew = Record("IP3777", 1);
    ASSERT_EQ(CapabilityCache_Store(&tNew), 0);
    char szKey3[32] = "IP3777";
    EXPECT_EQ(CapabilityCache_Load(szKey3, &t), 0);
}

TEST_F(CacheTest, RecordFromTheSeriesDefault)
{
    TSysInfoRecord s = {};
    ModelTable_InitSysInfo(&s);
    std::strcpy(s.szModel, "IP3999");
    s.iInputNumber = 4;
    s.iVideoCodec = 2;
    std::strcpy(s.szRtspAccessName, "live.sdp");
    TDeviceCapability t = {};
    // With -1 as the last argument the input count comes from the record, here 4; with 0 below,
    // the same record gives 1.
    ASSERT_EQ(CapabilityCache_FromModelTable(&s, &t, -1), 0);
    EXPECT_STREQ(t.szName, "IP3999");
    EXPECT_EQ(t.iDICount, 4);
    EXPECT_EQ(t.iDOCount, 1);  // from the series row
    EXPECT_EQ(t.iVideoCodec, 2);
    EXPECT_STREQ(t.szVideoUrl, "live.sdp");
    ASSERT_EQ(CapabilityCache_FromModelTable(&s, &t, 0), 0);
    EXPECT_EQ(t.iDICount, 1);
    std::strcpy(s.szModel, "ZZ9999");
    EXPECT_EQ(CapabilityCache_FromModelTable(&s, &t, -1), -1);
    // Nothing cached and no host: the load's result, no query.
    TCapabilityRequest r = {};
    char szKey[32] = "IP3555";
    EXPECT_EQ(CapabilityCache_GetDeviceCapability(&r, szKey, &t), (SCODE)-1);
}

// The children inherit folder, prefix and lock key from SetUp, so both contend for one file under
// one lock. If their updates overlapped, one child's write could drop the other's record, and a
// load at the end would fail.
TEST_F(CacheTest, TwoProcessesStoringAtOnceLoseNothing)
{
    const int kPer = 15;
    pid_t apid[2];
    for (int p = 0; p < 2; ++p) {
        apid[p] = fork();
        ASSERT_GE(apid[p], 0);
        if (apid[p] == 0) {
            int iBad = 0;
            for (int i = 0; i < kPer; ++i) {
                char sz[16];
                // Process and index give exactly six characters, for example M10007 for p = 1 and
                // i = 7, so no two of the 30 records share a key.
                std::snprintf(sz, sizeof(sz), "M%d%04d", p, i);
                TDeviceCapability t = Record(sz, i);
                iBad += CapabilityCache_Store(&t) != 0;
            }
            // _exit skips the rest of the test and TearDown, which would remove the semaphore
            // while the other child may still need it. The status carries the number of failed
            // stores, at most 15, so it fits an exit code.
            _exit(iBad);
        }
    }
    // Both children must have ended before the loads start; one killed by a signal fails the
    // WIFEXITED check.
    for (pid_t pid : apid) {
        int iStatus = 0;
        ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    }
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kPer; ++i) {
            char sz[16];
            std::snprintf(sz, sizeof(sz), "M%d%04d", p, i);
            sz[6] = '\0';
            TDeviceCapability t = {};
            // Six characters are the key, so M0001x and M0001y are one model.
            EXPECT_EQ(CapabilityCache_Load(sz, &t), 0) << sz;
        }
}

}  // namespace
