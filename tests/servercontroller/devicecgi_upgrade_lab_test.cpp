// An older device's firmware upgrade against the simulator: copy mode with
// the network setting kept (backup "config.ini", the flash file, the restart
// by ping, the restore); the unpacked package on a newer series; an empty
// path; cancels before the log-in and during the upload, and a second upgrade
// meanwhile. No temporary file is ever left.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../servermanager/fwgen.h"
#include "DevSimLab.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "devicecgi/ConfigFile.h"
#include "devicecgi/DeviceCGI.h"
#include "transfer/RequestPool.h"

namespace {

// Runs whole firmware upgrades, each test against its own simulated device, and judges them by
// what reached the device: FTP commands, setparam requests, stored files and restarts. UpgradeRig
// starts the simulator, connects and cleans up, and its log readers turn raw events into short
// lists. Progress callbacks serve both as a record and as the hook from which the cancel test
// interferes. Each test also compares the number of temporary folders before and after.
const char *kIp = "192.0.2.50";
// Already in JSON escapes, since it is pasted into the profile as it stands: "\\r\\n" here is a CR
// LF in the device's file.
const std::string kConfig = "[SYSTEM]\\r\\n<software version>\\r\\nIP3120-VVTK-0100a\\r\\n\\r\\n[NETWORK]\\r\\n"
                            "<install enabled>\\r\\nYES\\r\\n<ftp port>\\r\\n21\\r\\n";

// Stores a sub-code only when it differs from the last one, so a long upload does not flood the
// list: 6, 6, 7, 6 is kept as 6, 7, 6. The lock lets the callback run on another thread than the
// reader.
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

// Counts the entries of the private folder whose names start with "ext". Only the difference
// between two calls matters, as other entries may exist before the test. -1 means that the folder
// could not be opened.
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

// One device of the given profile, connected; the pool and pause timings short.
struct UpgradeRig {
    std::string strDir;
    std::unique_ptr<nxdevsim::DevSimLab> pLab;
    TDeviceCGIDriver h = nullptr;
    TDeviceCGIContext *c = nullptr;
    bool bEntered = false;

    UpgradeRig(const char *pszIp, const std::string &strProfile)
    {
        strDir = nxtest::MakeTempDir("devicecgi-upgrade");
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http", "--ftp-root", strDir + "/ftp"};
        pLab.reset(new nxdevsim::DevSimLab(strDir, {{pszIp, ""}}, 0x80, strProfile, tOpt));
        // Changes two waits and keeps the pool's other timings as they are.
        TRequestPoolTimings tPool;
        RequestPool_GetTimings(&tPool);
        tPool.dwReadWaitMs = 3000;
        tPool.dwOpenWaitMs = 3000;
        RequestPool_SetTimings(&tPool);
        TDeviceCGITimings t = {0, 0, 200};
        DeviceCGI_SetTimings(&t);
    }
    ::testing::AssertionResult Connect(const char *pszIp)
    {
        if (!pLab->Sim().Ready())
            return ::testing::AssertionFailure() << "simulator did not start: " << strDir;
        // Entered before the driver is made and left after it is released, so everything the
        // driver does happens inside the lab. bEntered tells the destructor whether there is
        // anything to leave.
        pLab->Lab().Enter(pLab->Pc());
        bEntered = true;
        if (DeviceCGI_InitialDefault(&h, DEVICECGI_VERSION) != S_OK || DeviceCGI_CreateDevice(h, &c) != S_OK)
            return ::testing::AssertionFailure() << "no driver";
        SCODE sc = DeviceCGI_Connect(c, pszIp, "root", "", nullptr, 80, 21, 4000, nullptr, nullptr, 0, 0);
        if (sc != S_OK)
            return ::testing::AssertionFailure() << "connect: " << std::hex << sc;
        // The wait for the restart is an option of the context, so it can be set only once the
        // device exists.
        DeviceCGI_SetOption(c, DCGI_OPTION_RESTART_WAIT, 20);
        return ::testing::AssertionSuccess();
    }
    // The device goes before its driver, and the lab is left last. The simulator itself ends after
    // this body, when pLab is destroyed. The null tests cover a Connect() that failed halfway.
    ~UpgradeRig()
    {
        if (c != nullptr)
            DeviceCGI_ReleaseDevice(c);
        if (h != nullptr)
            DeviceCGI_Release(&h);
        if (bEntered)
            pLab->Lab().Leave();
    }
    std::string Home(const char *pszIp) const { return strDir + "/ftp/" + pszIp; }
    // The device's FTP commands that change its tree, in order.
    std::vector<std::string> TreeCommands() const
    {
        std::vector<std::string> v;
        for (const std::string &l : pLab->Sim().Events("ftp_command")) {
            std::string s = nxdevsim::DevSim::Field(l, "line");
            for (const char *p : {"MKD ", "STOR ", "DELE ", "RMD "})
                if (s.compare(0, std::strlen(p), p) == 0)
                    v.push_back(s);
        }
        return v;
    }
    // The pairs of every setparam the device got, decoded, '&'-joined.
    std::vector<std::string> Setparams() const
    {
        std::vector<std::string> v;
        for (const std::string &l : pLab->Sim().Events("older_command")) {
            if (l.find("\"path\": \"/cgi-bin/admin/setparam.cgi\"") == std::string::npos)
                continue;
            // The text starts behind the 11 characters of the opening mark and ends before "]]".
            // An event without pairs gives an empty string, so the request still counts.
            size_t pos = l.find("\"pairs\": [[");
            std::string s = pos == std::string::npos ? "" : l.substr(pos + 11, l.find("]]", pos) - pos - 11);
            std::string strOut;
            // Turns the JSON list into one line: the separator inside a pair becomes "=", the one
            // between pairs "&", and remaining quotes are dropped. So "a", "0"], ["b", "1" becomes
            // a=0&b=1. The index is moved by one less than the separator's length because the loop
            // adds the last step.
            for (size_t i = 0; i < s.size(); ++i) {
                if (s.compare(i, 4, "\", \"") == 0) {
                    strOut += "=";
                    i += 3;
                } else if (s.compare(i, 6, "\"], [\"") == 0) {
                    strOut += "&";
                    i += 5;
                } else if (s[i] != '"') {
                    strOut += s[i];
                }
            }
            v.push_back(strOut);
        }
        return v;
    }
};

// True when vWant appears in vSeen in this order, with other codes allowed between: {1, 2, 6, 3}
// holds {1, 2, 3}, but {2, 1} does not hold {1, 2}. An empty vWant is always found.
bool InOrder(const std::vector<uint32_t> &vSeen, const std::vector<uint32_t> &vWant)
{
    size_t i = 0;
    for (uint32_t x : vSeen)
        if (i < vWant.size() && x == vWant[i])
            ++i;
    return i == vWant.size();
}

// Low byte first: 0x8002 becomes 02 80.
fwgen::Bytes Le16(uint32_t v)
{
    return {(uint8_t)v, (uint8_t)(v >> 8)};
}

// Upgrades with a package that holds a flash image and a tree of files, and checks the exact order
// of changes on the device.
TEST(DeviceCGIUpgradeLab, UnpackedPackageOnANewerSeriesKeepsTheAddress)
{
    NX_REQUIRE_LAB();
    const char *pszIp = "192.0.2.51";
    const std::string strConfig = "[SYSTEM]\\r\\n<software "
                                  "version>\\r\\nIP7120-VVTK-0100a\\r\\n\\r\\n[network]\\r\\n<resetip>\\r\\n1\\r\\n<"
                                  "ipaddress>\\r\\n192.0.2.51\\r\\n<localftpport>\\r\\n21\\r\\n";
    UpgradeRig rig(pszIp, ",\"older\":true,\"model\":\"IP7120\",\"firmware\":\"IP7120-VVTK-0100a\",\"config_ini\":\"" +
                              strConfig + "\",\"reboot_on\":\"upload\",\"reboot_delay_ms\":1500,\"reboot_s\":1.5");
    ASSERT_TRUE(rig.Connect(pszIp));
    ASSERT_EQ(DeviceCGI_SetOption(rig.c, DCGI_OPTION_RESET_AFTER_UPGRADE, 1), S_OK);
    // What the last firmware left: the package's folders are replaced, the flash image is kept.
    mkdir((rig.Home(pszIp) + "/www").c_str(), 0755);
    fwgen::WriteFile(rig.Home(pszIp) + "/www/old.html", fwgen::Str("old"));
    fwgen::WriteFile(rig.Home(pszIp) + "/flash.bin", fwgen::Str("previous image"));

    // A folder record is the tag 7, the length of the name and the name: 7 bytes for "www".
    auto folder = [](const std::string &s) { return fwgen::Cat({Le16(7), Le16((uint32_t)s.size()), fwgen::Str(s)}); };
    // A file record is the tag 6, the name with its length, 0x8002, a 32-bit size and the data: 26
    // bytes for "index.html" with "<html>". The name has no path, since the file belongs to the
    // folder record before it.
    auto file = [](const std::string &s, const std::string &d) {
        return fwgen::Cat({Le16(6), Le16((uint32_t)s.size()), fwgen::Str(s), Le16(0x8002),
                           fwgen::LE32((uint32_t)d.size()), fwgen::Str(d)});
    };
    std::string strFirmware = rig.strDir + "/kind2.pkg";
    // The 7000 bytes behind the magic are the image that ends up as "flash.bin". "x.cgi" follows
    // "www/cgi" and so lands in that folder.
    fwgen::WriteFile(strFirmware, fwgen::Cat({fwgen::LE32(FIRMWAREFILE_MAGIC_KIND2), Le16(0x8000), fwgen::LE32(7000),
                                              fwgen::Fill(7000, 'F'), folder("www"), file("index.html", "<html>"),
                                              folder("www/cgi"), file("x.cgi", "cgi")}));
    int iFoldersBefore = TempFolders();
    TDeviceCGIUpgradeRequest r = {};
    Progress p;
    r.pfProgress = Progress::On;
    r.pvUser = &p;
    std::snprintf(r.szFirmwarePath, sizeof(r.szFirmwarePath), "%s", strFirmware.c_str());
    // The log starts with the rig, so the commands up to here are counted and cut off below.
    size_t nBefore = rig.TreeCommands().size();
    EXPECT_EQ(DeviceCGI_UpgradeFirmware(rig.c, &r), S_OK);

    std::vector<std::string> vTree = rig.TreeCommands();
    vTree.erase(vTree.begin(), vTree.begin() + (long)nBefore);
    // The old "/www" is emptied and removed before anything is stored. "flash.bin" has no DELE of
    // its own: it stays until the new image overwrites it.
    EXPECT_EQ(vTree, (std::vector<std::string>{"DELE /www/old.html", "RMD /www", "STOR flash.bin", "MKD /www",
                                               "STOR index.html", "MKD /www/cgi", "STOR x.cgi"}));
    // "resetip" goes to 0 before the restart and back to 1, its value in the device's
    // configuration, in the last request. The whole log is compared, so an extra setparam would
    // fail too.
    EXPECT_EQ(rig.Setparams(),
              (std::vector<std::string>{"Network_resetip=0&Network_subnet=255.255.255.0&Network_router=192.0.2.51",
                                        "System_reset=5", "Network_resetip=1&System_reset=1"}));
    EXPECT_EQ(Read(rig.Home(pszIp) + "/flash.bin"), std::string(7000, 'F'));
    EXPECT_EQ(Read(rig.Home(pszIp) + "/www/cgi/x.cgi"), "cgi");
    // Shows that the simulated device really went down during the upgrade.
    EXPECT_FALSE(rig.pLab->Sim().Events("reboot_down").empty());
    {
        std::lock_guard<std::mutex> g(p.m);
        EXPECT_TRUE(InOrder(p.v, {1, 2, 3, 4, 8, 9, 10, 11, 12}));
    }
    EXPECT_EQ(TempFolders(), iFoldersBefore);
}

// Cancels: before the log-in (from the first progress) and during the upload
// (from another thread), where a second upgrade meanwhile finds the slot taken.
struct CancelProbe {
    TDeviceCGIContext *c = nullptr;
    uint32_t dwCancelAt = 0;  // cancel from the callback at this sub-code; 0: hold the upload instead
    std::mutex m;
    std::condition_variable cv;
    bool bUploading = false, bGoOn = false;
    static void On(TDeviceCGIContext *, void *pv, uint32_t, uint32_t dwSub, const void *)
    {
        CancelProbe *p = (CancelProbe *)pv;
        if (p->dwCancelAt != 0 && dwSub == p->dwCancelAt) {
            DeviceCGI_CancelUpgrade(p->c);
            return;
        }
        if (p->dwCancelAt == 0 && dwSub == 6) {
            std::unique_lock<std::mutex> g(p->m);
            // Only the first report of 6 is held. Later ones pass at once, so the upload can go on
            // to notice the cancel.
            if (p->bUploading)
                return;
            p->bUploading = true;
            p->cv.notify_all();
            // The wait gives up the lock, so the test can take it to read bUploading and set
            // bGoOn. The limit of 10 seconds keeps the upgrade from hanging if the test never lets
            // it go.
            p->cv.wait_for(g, std::chrono::seconds(10), [p] { return p->bGoOn; });
        }
    }
};

// Uses one connected device for all cases in turn, so each case also shows that the one before
// left the upgrade slot free.
TEST(DeviceCGIUpgradeLab, CancelsLeaveNothingAndASecondUpgradeIsRefused)
{
    NX_REQUIRE_LAB();
    const char *pszIp = "192.0.2.52";
    UpgradeRig rig(pszIp,
                   ",\"older\":true,\"model\":\"IP3120\",\"firmware\":\"IP3120-VVTK-0100a\",\"config_ini\":\"[SYSTEM]"
                   "\\r\\n<software version>\\r\\n"
                   "IP3120-VVTK-0100a\\r\\n\\r\\n[NETWORK]\\r\\n<ftp port>\\r\\n21\\r\\n\",\"reboot_on\":\"reset\"");
    ASSERT_TRUE(rig.Connect(pszIp));
    std::string strFirmware = rig.strDir + "/firmware.bin";
    fwgen::WriteFile(
        strFirmware,
        fwgen::Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, "IP3120-VVTK-0200a").Raw(fwgen::Fill(3000000)).Build());
    int iFoldersBefore = TempFolders();
    TDeviceCGIUpgradeRequest r = {};
    std::snprintf(r.szFirmwarePath, sizeof(r.szFirmwarePath), "%s", strFirmware.c_str());
    r.pfProgress = CancelProbe::On;

    {
        CancelProbe p;
        p.c = rig.c;
        p.dwCancelAt = 1;
        r.pvUser = &p;
        // The connect may have used FTP already, so only growth of the log would mean a log-in by
        // the upgrade.
        size_t nBefore = rig.pLab->Sim().Events("ftp_command").size();
        EXPECT_EQ(DeviceCGI_UpgradeFirmware(rig.c, &r), DEVICECGI_E_CANCELLED);
        EXPECT_EQ(rig.pLab->Sim().Events("ftp_command").size(), nBefore);  // never logged in
        EXPECT_EQ(TempFolders(), iFoldersBefore);
    }
    {
        CancelProbe p;
        p.c = rig.c;
        r.pvUser = &p;
        SCODE sc = S_OK;
        // sc is written by the thread and may be read only after join().
        std::thread t([&] { sc = DeviceCGI_UpgradeFirmware(rig.c, &r); });
        {
            std::unique_lock<std::mutex> g(p.m);
            // The second upgrade may start only once the first is known to be held in its
            // callback. Otherwise it could win the slot itself.
            ASSERT_TRUE(p.cv.wait_for(g, std::chrono::seconds(20), [&] { return p.bUploading; }));
        }
        EXPECT_EQ(DeviceCGI_UpgradeFirmware(rig.c, &r), DEVICECGI_E_NO_SLOT);
        // The cancel comes before bGoOn, so it is already pending when the held upload continues.
        EXPECT_EQ(DeviceCGI_CancelUpgrade(rig.c), S_OK);
        {
            std::lock_guard<std::mutex> g(p.m);
            p.bGoOn = true;
            p.cv.notify_all();
        }
        t.join();
        EXPECT_EQ(sc, DEVICECGI_E_CANCELLED);
        // This has to be checked before the next case, where an upgrade may run to its end and
        // restart the device.
        EXPECT_TRUE(rig.pLab->Sim().Events("reboot_trigger").empty());
        EXPECT_EQ(TempFolders(), iFoldersBefore);
    }
    {
        // Cancels from another thread at any moment, also while the request is made or released.
        r.pfProgress = nullptr;
        std::atomic<bool> bStop{false};
        std::thread t([&] {
            while (!bStop.load()) {
                DeviceCGI_CancelUpgrade(rig.c);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (int i = 0; i < 3; ++i) {
            SCODE sc = DeviceCGI_UpgradeFirmware(rig.c, &r);
            // A cancel may fall outside the time in which it takes effect, so a finished upgrade
            // is fine too. Another code, such as DEVICECGI_E_NO_SLOT from a slot that was not
            // given back, is a failure.
            EXPECT_TRUE(sc == S_OK || sc == DEVICECGI_E_CANCELLED) << std::hex << sc;
        }
        bStop = true;
        t.join();
        EXPECT_EQ(TempFolders(), iFoldersBefore);
    }
    r.szFirmwarePath[0] = '\0';
    EXPECT_EQ(DeviceCGI_UpgradeFirmware(rig.c, &r), ERR_INVALID_ARG);  // no upgrade left running
}

// Upgrades with a plain image that is sent as it is, and follows the configuration through backup
// and restore.
TEST(DeviceCGIUpgradeLab, CopyModeKeepsTheNetworkSettingAndLeavesNothing)
{
    NX_REQUIRE_LAB();
    UpgradeRig rig(kIp, ",\"older\":true,\"model\":\"IP3120\",\"firmware\":\"IP3120-VVTK-0100a\",\"config_ini\":\"" +
                            kConfig + "\",\"reboot_on\":\"upload\",\"reboot_delay_ms\":300,\"reboot_s\":1.5");
    ASSERT_TRUE(rig.Connect(kIp));
    std::string strFirmware = rig.strDir + "/firmware.bin";
    // The bytes are kept, since the device must end up with the whole package file, header
    // included.
    fwgen::Bytes b =
        fwgen::Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, "IP3120-VVTK-0200a").Raw(fwgen::Fill(12001)).Build();
    fwgen::WriteFile(strFirmware, b);
    TDeviceCGIContext *c = rig.c;
    int iFoldersBefore = TempFolders();
    TDeviceCGIFirmwareInfo tInfo;
    ASSERT_EQ(DeviceCGI_GetFirmwareFileInfo(strFirmware.c_str(), &tInfo), S_OK);
    // The text stored under number 1 in the package comes back at index 0.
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
    for (const std::string &l : rig.pLab->Sim().Events("ftp_command"))
        if (l.find("\"line\": \"STOR") != std::string::npos)
            vStor.push_back(nxdevsim::DevSim::Field(l, "line"));
    // "config.ini" goes up once before the image and once after it. No other file may be stored.
    EXPECT_EQ(vStor, (std::vector<std::string>{"STOR config.ini", "STOR flash.bin", "STOR config.ini"}));
    std::string strHome = rig.Home(kIp);
    // Compared in binary and in full, so a cut or converted upload would show.
    EXPECT_TRUE(Read(strHome + "/flash.bin") == std::string(b.begin(), b.end()));
    // A bare newline is expected between key and value, although the device's first configuration
    // had CR LF there.
    EXPECT_NE(Read(strHome + "/config.ini").find("<install enabled>\nYES"), std::string::npos);
    EXPECT_EQ(rig.pLab->Sim().Events("reboot_down").size() >= 1, true);
    {
        std::lock_guard<std::mutex> g(p.m);
        // Stricter than InOrder(): only the first appearance of each wanted code is kept, and that
        // list must match exactly. So 1, 2, 6, 7, 6, 7, 9 counts as 1, 2, 6, 7, 9, while a 9 seen
        // before the first 7 would fail.
        std::vector<uint32_t> vWant = {1, 2, 6, 7, 9, 10, 11, 12};
        std::vector<uint32_t> vSeen;
        for (uint32_t x : p.v)
            if (std::find(vWant.begin(), vWant.end(), x) != vWant.end() &&
                std::find(vSeen.begin(), vSeen.end(), x) == vSeen.end())
                vSeen.push_back(x);
        EXPECT_EQ(vSeen, vWant);
    }
    EXPECT_EQ(TempFolders(), iFoldersBefore);  // the private folder holds no upgrade folder any more
}

}  // namespace
