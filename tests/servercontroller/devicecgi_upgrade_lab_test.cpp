// An older device's firmware upgrade against the simulator: copy mode with
// the network setting kept (backup "config.ini", the flash file, the restart
// by ping, the restore), with no temporary file left; an empty path.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../servermanager/fwgen.h"
#include "DevSimLab.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "devicecgi/ConfigFile.h"
#include "devicecgi/DeviceCGI.h"
#include "transfer/RequestPool.h"

namespace {

const char *kIp = "192.0.2.50";
const std::string kConfig = "[SYSTEM]\\r\\n<software version>\\r\\nIP3120-VVTK-0100a\\r\\n\\r\\n[NETWORK]\\r\\n"
                            "<install enabled>\\r\\nYES\\r\\n<ftp port>\\r\\n21\\r\\n";

struct Progress {
    std::mutex m;
    std::vector<uint32_t> v;
    static void On(TDeviceCGIContext *, void *pv, uint32_t, uint32_t dwSub, const void *)
    {
        Progress *p = (Progress *)pv;
        std::lock_guard<std::mutex> g(p->m);
        if (p->v.empty() || p->v.back() != dwSub)
            p->v.push_back(dwSub);
    }
};

std::string Read(const std::string &s)
{
    std::ifstream f(s, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int TempFolders()
{
    int n = 0;
    DIR *d = opendir(ConfigFile_PrivateFolder());
    if (d == nullptr)
        return -1;
    while (struct dirent *e = readdir(d))
        n += std::strncmp(e->d_name, "ext", 3) == 0;
    closedir(d);
    return n;
}

TEST(DeviceCGIUpgradeLab, CopyModeKeepsTheNetworkSettingAndLeavesNothing)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("devicecgi-upgrade");
    nxdevsim::Options tOpt;
    tOpt.vArgs = {"--http", "--ftp-root", strDir + "/ftp"};
    nxdevsim::DevSimLab lab(strDir, {{kIp, ""}}, 0x80,
                            ",\"older\":true,\"model\":\"IP3120\",\"firmware\":\"IP3120-VVTK-0100a\",\"config_ini\":\"" +
                                kConfig + "\",\"reboot_on\":\"upload\",\"reboot_delay_ms\":300,\"reboot_s\":1.5",
                            tOpt);
    ASSERT_TRUE(lab.Sim().Ready());
    TRequestPoolTimings tPool;
    RequestPool_GetTimings(&tPool);
    tPool.dwReadWaitMs = 3000;
    tPool.dwOpenWaitMs = 3000;
    RequestPool_SetTimings(&tPool);
    TDeviceCGITimings t = {0, 0, 200};
    DeviceCGI_SetTimings(&t);
    std::string strFirmware = strDir + "/firmware.bin";
    fwgen::Bytes b = fwgen::Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, "IP3120-VVTK-0200a").Raw(fwgen::Fill(12001)).Build();
    fwgen::WriteFile(strFirmware, b);

    lab.Lab().Enter(lab.Pc());
    TDeviceCGIDriver h = nullptr;
    ASSERT_EQ(DeviceCGI_InitialDefault(&h, DEVICECGI_VERSION), S_OK);
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(h, &c), S_OK);
    ASSERT_EQ(DeviceCGI_Connect(c, kIp, "root", "", nullptr, 80, 21, 4000, nullptr, nullptr, 0, 0), S_OK);
    ASSERT_EQ(DeviceCGI_SetOption(c, DCGI_OPTION_RESTART_WAIT, 20), S_OK);
    int iFoldersBefore = TempFolders();

    TDeviceCGIFirmwareInfo tInfo;
    ASSERT_EQ(DeviceCGI_GetFirmwareFileInfo(strFirmware.c_str(), &tInfo), S_OK);
    EXPECT_STREQ(tInfo.aszText[0], "IP3120-VVTK-0200a");
    EXPECT_EQ(tInfo.iKind, 0);

    TDeviceCGIUpgradeRequest r = {};
    Progress p;
    r.pfProgress = Progress::On;
    r.pvUser = &p;
    EXPECT_EQ(DeviceCGI_UpgradeFirmware(c, &r), ERR_INVALID_ARG);  // empty path, and nothing left running
    std::snprintf(r.szFirmwarePath, sizeof(r.szFirmwarePath), "%s", strFirmware.c_str());
    EXPECT_EQ(DeviceCGI_UpgradeFirmware(c, &r), S_OK);

    std::vector<std::string> vStor;
    for (const std::string &l : lab.Sim().Events("ftp_command"))
        if (l.find("\"line\": \"STOR") != std::string::npos)
            vStor.push_back(nxdevsim::DevSim::Field(l, "line"));
    EXPECT_EQ(vStor, (std::vector<std::string>{"STOR config.ini", "STOR flash.bin", "STOR config.ini"}));
    std::string strHome = strDir + "/ftp/" + kIp;
    EXPECT_TRUE(Read(strHome + "/flash.bin") == std::string(b.begin(), b.end()));
    EXPECT_NE(Read(strHome + "/config.ini").find("<install enabled>\nYES"), std::string::npos);
    EXPECT_EQ(lab.Sim().Events("reboot_down").size() >= 1, true);
    {
        std::lock_guard<std::mutex> g(p.m);
        std::vector<uint32_t> vWant = {1, 2, 6, 7, 9, 10, 11, 12};
        std::vector<uint32_t> vSeen;
        for (uint32_t x : p.v)
            if (std::find(vWant.begin(), vWant.end(), x) != vWant.end() &&
                std::find(vSeen.begin(), vSeen.end(), x) == vSeen.end())
                vSeen.push_back(x);
        EXPECT_EQ(vSeen, vWant);
    }
    EXPECT_EQ(TempFolders(), iFoldersBefore);  // the private folder holds no upgrade folder any more
    EXPECT_EQ(DeviceCGI_ReleaseDevice(c), S_OK);
    EXPECT_EQ(DeviceCGI_Release(&h), S_OK);
    lab.Lab().Leave();
}

}  // namespace
