// Steps of the older devices' upgrade without a device: the restart wait with
// a stand-in ping program, the ICMP helpers, the temporary folder and the
// local walk visitors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DeviceCGIPriv.h"
#include "TestSupport.h"
#include "devicecgi/DeviceCGI.h"

namespace {

// Keeps the sub-codes in arrival order, so a test can compare the whole sequence and notice a
// missing, repeated or misplaced step.
struct Progress {
    std::vector<uint32_t> v;
    // Static because the driver takes a plain function pointer. The Progress object travels as pv,
    // the last argument of DeviceCGI_SetProgressCallback.
    static void On(TDeviceCGIContext *, void *pv, uint32_t dwCode, uint32_t dwSub, const void *)
    {
        EXPECT_EQ(dwCode, (uint32_t)DCGI_NOTIFY_PROGRESS);
        ((Progress *)pv)->v.push_back(dwSub);
    }
};

class RebootWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = nxtest::MakeTempDir("pingstub");
        std::ofstream f(m_strDir + "/ping");
        // Answers round n when line n of "plan" says yes; "-c 1 -w 1 host": the host is $5.
        f << "#!/bin/sh\nd=$(dirname \"$0\")\nn=$(cat \"$d/count\" 2>/dev/null || echo 0)\n"
             "echo $((n+1)) > \"$d/count\"\necho \"$@\" >> \"$d/args\"\n"
             "if [ \"$(sed -n \"$((n+1))p\" \"$d/plan\")\" = yes ]; then\n"
             "  echo \"64 bytes from $5: icmp_seq=1 ttl=64 time=0.1 ms\"\nfi\n";
        // Closed before the script is run: buffered text has to reach the file, and Linux refuses
        // to execute a file that is still open for writing.
        f.close();
        chmod((m_strDir + "/ping").c_str(), 0755);
        DeviceCGI_SetPingProgram((m_strDir + "/ping").c_str());
        ASSERT_EQ(DeviceCGI_Initial(&m_hDriver, 1, 0, DEVICECGI_VERSION), S_OK);
        ASSERT_EQ(DeviceCGI_CreateDevice(m_hDriver, &m_c), S_OK);
        ASSERT_EQ(DeviceCGI_SetConnectInfo(m_c, "192.0.2.77", "root", "", "IP3120", 80, 21, 0, nullptr, nullptr, 0),
                  S_OK);
        DeviceCGI_SetProgressCallback(m_c, Progress::On, &m_tProgress);
    }
    void TearDown() override
    {
        // The ping program is set without a driver handle, so it would otherwise outlast this
        // fixture.
        DeviceCGI_SetPingProgram(nullptr);
        DeviceCGI_Release(&m_hDriver);
    }
    void Plan(const std::string &s)
    {
        // Replaces any earlier plan, but leaves "count" alone. The stream closes on return, before
        // the script can read the file.
        std::ofstream f(m_strDir + "/plan");
        f << s;
    }
    std::string m_strDir;
    TDeviceCGIDriver m_hDriver = nullptr;
    TDeviceCGIContext *m_c = nullptr;
    Progress m_tProgress;
};

TEST_F(RebootWaitTest, GoneThenBack)
{
    Plan("yes\nno\nyes\n");
    EXPECT_EQ(DeviceCGI_WaitReboot(10000, m_c), S_OK);
    // Round 1 answers, round 2 is silent and round 3 answers again. That is one full restart, and
    // it gives all three codes.
    EXPECT_EQ(m_tProgress.v, (std::vector<uint32_t>{9, 10, 11}));
    std::ifstream f(m_strDir + "/args");
    std::string strArgs;
    std::getline(f, strArgs);
    EXPECT_EQ(strArgs, "-c 1 -w 1 192.0.2.77");
}

TEST_F(RebootWaitTest, NeverGoneTimesOutAndNoProgramFails)
{
    // The plan has to outlast the wait: sed prints nothing past the last line, which the script
    // treats as no answer and the driver would take for a restart.
    Plan("yes\nyes\nyes\nyes\nyes\nyes\n");
    EXPECT_EQ(DeviceCGI_WaitReboot(1500, m_c), DEVICECGI_E_NO_REBOOT);
    // Only the first code arrives, because the later ones depend on the host going silent.
    EXPECT_EQ(m_tProgress.v, (std::vector<uint32_t>{9}));
    DeviceCGI_SetPingProgram((m_strDir + "/missing").c_str());
    EXPECT_EQ(DeviceCGI_WaitReboot(1500, m_c), DEVICECGI_E_NO_PING);
    // A host the program would read as an option never reaches it.
    ASSERT_EQ(DeviceCGI_SetConnectInfo(m_c, "-f", "root", "", "IP3120", 80, 21, 0, nullptr, nullptr, 0), S_OK);
    // The missing program is still set here, so getting ERR_INVALID_ARG instead of
    // DEVICECGI_E_NO_PING shows that the host is checked first.
    EXPECT_EQ(DeviceCGI_WaitReboot(1500, m_c), ERR_INVALID_ARG);
}

TEST(UpgradeSteps, InternetChecksumAndEchoRequest)
{
    // RFC 1071's example: the sum is 0xDDF2 in network order, so the checksum bytes are 22 0D.
    const uint8_t aby[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    // The words add up to 0x2DDF0. Folding the carry 2 back in gives 0xDDF2, and its complement is
    // 0x220D.
    uint16_t w = DeviceCGI_InternetChecksum(aby, sizeof(aby));
    uint8_t abyOut[2];
    // Compared as bytes in memory, since that is how the value goes into a packet, whatever the
    // host's byte order.
    std::memcpy(abyOut, &w, 2);
    EXPECT_EQ(abyOut[0], 0x22);
    EXPECT_EQ(abyOut[1], 0x0D);
    const uint8_t abyOdd[] = {0x01};
    EXPECT_EQ(DeviceCGI_InternetChecksum(abyOdd, 1), (uint16_t)~0x0001u);
    // With nothing to add the sum is 0, and its complement is 0xFFFF.
    EXPECT_EQ(DeviceCGI_InternetChecksum(nullptr, 0), 0xFFFF);

    uint8_t abyPacket[64];
    // A non-zero fill shows which bytes the call writes and which it leaves.
    std::memset(abyPacket, 0xAA, sizeof(abyPacket));
    DeviceCGI_InitEchoRequest(abyPacket, sizeof(abyPacket));
    EXPECT_EQ(abyPacket[0], 8);
    EXPECT_EQ(abyPacket[1], 0);
    EXPECT_EQ(abyPacket[8], 0xAA);  // bytes 8 to 11 are the caller's
    EXPECT_EQ(abyPacket[12], 0x45);
    EXPECT_EQ(abyPacket[63], 0x45);
    // This works only if the checksum field, bytes 2 and 3, is zero while the sum is taken.
    // Leftover 0xAA bytes there would make the final check fail.
    uint16_t wSum = DeviceCGI_InternetChecksum(abyPacket, sizeof(abyPacket));
    std::memcpy(abyPacket + 2, &wSum, 2);
    EXPECT_EQ(DeviceCGI_InternetChecksum(abyPacket, sizeof(abyPacket)), 0);  // a packet with its checksum sums to 0
    // Arguments are seconds and milliseconds of start and end: 2 * 1000 + (100 - 900) = 1200, so a
    // negative millisecond part must borrow correctly.
    EXPECT_EQ(DeviceCGI_ElapsedMs(10, 900, 12, 100), 1200);
}

TEST(UpgradeSteps, TemporaryFolderAndLocalVisitors)
{
    char sz[260];
    ASSERT_EQ(DeviceCGI_MakeTempDir(sz), S_OK);
    struct stat st;
    ASSERT_EQ(stat(sz, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(std::strstr(sz, "/ext"), nullptr);
    {
        std::ofstream f(std::string(sz) + "/flash.bin");
        f << std::string(1000, 'f');
    }
    TDeviceCGIDriver h = nullptr;
    ASSERT_EQ(DeviceCGI_Initial(&h, 1, 0, DEVICECGI_VERSION), S_OK);
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(h, &c), S_OK);
    Progress p;
    DeviceCGI_SetProgressCallback(c, Progress::On, &p);
    TDeviceCGISlot *s = DeviceCGI_AcquireExtraSlot(c);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(DeviceCGI_AddFileSize(s, sz, "flash.bin", 1), 1);
    EXPECT_EQ(c->tProgress.iTotal, 1000);
    // A visitor returns 1 to go on and 0 to stop. bCancel stops it only while bCancellable is set,
    // as the next call shows.
    c->bCancel = 1;
    EXPECT_EQ(DeviceCGI_AddFileSize(s, sz, "flash.bin", 1), 0);  // cancelled while counting
    c->bCancellable = 0;
    EXPECT_EQ(DeviceCGI_AddFileSize(s, sz, "flash.bin", 1), 1);
    // The file goes first, because a folder can be removed only once it is empty. The empty name
    // with a final 0 then stands for the folder itself.
    EXPECT_EQ(DeviceCGI_RemoveLocalEntry(s, sz, "flash.bin", 1), 1);
    EXPECT_EQ(DeviceCGI_RemoveLocalEntry(s, sz, "", 0), 1);
    EXPECT_NE(stat(sz, &st), 0);
    EXPECT_EQ(p.v, (std::vector<uint32_t>{12, 12}));
    DeviceCGI_ReleaseSlot(s);
    DeviceCGI_Release(&h);
}

}  // namespace
