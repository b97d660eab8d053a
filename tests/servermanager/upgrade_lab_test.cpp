// Device information and firmware upgrades through the facade against the
// device simulator in a lab: every reader of the chain, the removal of the
// caller's token, the reboot waits by ping and ICMP, and the upgrade roads
// (whole image, backup and restore, MAC given, no-wait) with their failures
// (upload refused, bad file, a device that never comes back, a device that
// never goes). Sixteen devices upgraded at once from one agent close it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LabTest.h"
#include "TestSupport.h"
#include "fwgen.h"
#include "servermanager/SchedulerAgent.h"
#include "servermanager/Upgrade.h"

using Clock = std::chrono::steady_clock;

namespace {

// pszJson is pasted unchanged behind the common keys of the device's profile object, so it must be
// empty or start with a comma. uMacIndex has to be unique, because the simulator's log is searched
// by MAC and a shared one would mix the events of two devices.
struct Dev {
    const char *pszIp;
    unsigned uMacIndex;
    const char *pszFirmware;
    const char *pszJson;  // extra profile keys
};

// One device per behaviour; each test works on its own.
const Dev kRx = {"192.0.2.11", 0x11, "AB7137-VVTK-0100", ""};
const Dev kRxBadReset = {"192.0.2.12", 0x12, "AB7137-VVTK-0100", ",\"resetip\":\"10\""};
const Dev kQuillon = {"192.0.2.13", 0x13, "QS4203-0100", ",\"devinfo\":\"quillon\",\"resetip\":\"1\""};
const Dev kCfgFile = {"192.0.2.14", 0x14, "PT7137-VVTK-0200", ",\"devinfo\":\"cfgfile\",\"config_kind\":1"};
const Dev kParaFile = {"192.0.2.15", 0x15, "IP3121-0300",
                       ",\"devinfo\":\"parafile\",\"config_kind\":2,\"resetip\":\"1\""};
const Dev kFtpOnly = {"192.0.2.16", 0x16, "AB2100-0400", ",\"devinfo\":\"none\""};
const Dev kNothing = {"192.0.2.17", 0x17, "AB2100-0400", ",\"devinfo\":\"none\",\"ftp_fault\":\"refuse_login\""};
const Dev kStall = {"192.0.2.18", 0x18, "AB7137-0100", ",\"http_fault\":\"stall_accept\""};
const Dev kWhole = {"192.0.2.20", 0x20, "AB7137-VVTK-0100", ",\"reboot_on\":\"upload\""};
const Dev kBackup = {"192.0.2.21", 0x21, "AB7137-VVTK-0100", ",\"resetip\":\"1\",\"reboot_on\":\"upload\""};
const Dev kMac = {"192.0.2.22", 0x22, "AB7137-VVTK-0100",
                  ",\"resetip\":\"1\",\"reboot_ip\":\"192.0.2.42\",\"reboot_firmware\":\"AB7137-VVTK-0200\""};
const Dev kNoWait = {"192.0.2.23", 0x23, "AB7137-VVTK-0100", ",\"reboot_on\":\"upload\""};
const Dev kFailMac = {"192.0.2.24", 0x24, "AB7137-VVTK-0100", ",\"ftp_fault\":\"fail_stor\""};
const Dev kFailRestore = {"192.0.2.25", 0x25, "AB7137-VVTK-0100", ",\"ftp_fault\":\"fail_stor\",\"resetip\":\"1\""};
const Dev kNever = {"192.0.2.27", 0x27, "AB7137-VVTK-0100", ",\"reboot_on\":\"upload\",\"reboot_mode\":\"never\""};
const Dev kStays = {"192.0.2.28", 0x28, "AB7137-VVTK-0100", ",\"reboot_on\":\"upload\",\"reboot_mode\":\"ignore\""};
const Dev kOlder = {"192.0.2.29", 0x29, "AB1234-VVTK-0100", ",\"resetip\":\"1\",\"reboot_on\":\"upload\""};
const Dev *const kAll[] = {&kRx,      &kRxBadReset,  &kQuillon, &kCfgFile, &kParaFile, &kFtpOnly,
                           &kNothing, &kStall,       &kWhole,   &kBackup,  &kMac,      &kNoWait,
                           &kFailMac, &kFailRestore, &kNever,   &kStays,   &kOlder};
const unsigned kScaleCount = 16;
const unsigned kScaleBase = 100;  // 192.0.2.100 ...

// The index fills the last six hex digits, so 100 gives 0002D1000064. Twelve digits and the
// terminator fill the 13-byte buffer exactly; an index above 0xFFFFFF would lose its last digits.
std::string MacText(unsigned i)
{
    char sz[13];
    std::snprintf(sz, sizeof(sz), "0002D1%06X", i);
    return sz;
}

// The log names a device in this form in its "dev" field, while profiles and upgrade requests take
// the plain digits of MacText. Index 0x11 gives 00:02:D1:00:00:11.
std::string MacColons(unsigned i)
{
    std::string s = MacText(i), out;
    for (size_t k = 0; k < 12; k += 2)
        out += (k ? ":" : "") + s.substr(k, 2);
    return out;
}

std::string ScaleIp(unsigned i)
{
    return "192.0.2." + std::to_string(kScaleBase + i);
}

// The simulator's event log, read back.
struct EventLog {
    std::string strPath;
    // The file is opened and read from the start on every call, so a polling loop sees what was
    // written in the meantime. A file that does not exist yet gives an empty list. Lines are
    // matched as text and not parsed, which relies on exactly one space after the colon, as in
    // Python's default JSON output.
    std::vector<std::string> Lines(const std::string &strEv, const std::string &strDev = "") const
    {
        std::vector<std::string> v;
        std::ifstream f(strPath);
        std::string strLine;
        while (std::getline(f, strLine))
            if (strLine.find("\"ev\": \"" + strEv + "\"") != std::string::npos &&
                (strDev.empty() || strLine.find("\"dev\": \"" + strDev + "\"") != std::string::npos))
                v.push_back(strLine);
        return v;
    }
    // Finds string values only, because the pattern includes the opening quote. A missing key
    // gives an empty string, and a value without a closing quote runs to the end of the line,
    // since substr limits the length.
    static std::string Field(const std::string &strLine, const std::string &strKey)
    {
        std::string strPat = "\"" + strKey + "\": \"";
        size_t pos = strLine.find(strPat);
        if (pos == std::string::npos)
            return "";
        pos += strPat.size();
        return strLine.substr(pos, strLine.find('"', pos) - pos);
    }
    // The FTP commands one device received, in order (log-in lines left out).
    std::vector<std::string> FtpCommands(const std::string &strDev) const
    {
        std::vector<std::string> v;
        for (const std::string &s : Lines("ftp_command", strDev)) {
            std::string c = Field(s, "line");
            // rfind with position 0 is a prefix test. TYPE and PASV are dropped along with the
            // log-in, so the expected lists hold the commands that store, remove or change folders
            // and do not depend on how a transfer is prepared.
            if (c.rfind("USER", 0) != 0 && c.rfind("PASS", 0) != 0 && c.rfind("TYPE", 0) != 0 && c != "PASV")
                v.push_back(c);
        }
        return v;
    }
    std::vector<std::string> HttpTargets(const std::string &strDev) const
    {
        std::vector<std::string> v;
        for (const std::string &s : Lines("http_request", strDev))
            v.push_back(Field(s, "target"));
        return v;
    }
};

// Progress codes one run reported (the callback may come on the scheduler thread).
struct Progress {
    // Guards both vectors. They grow together in OnProgress, so the same index in vCodes and
    // vData1 belongs to one report.
    std::mutex m;
    std::vector<uint32_t> vCodes;
    std::vector<uint32_t> vData1;
    // Hands out a copy made under the lock, so a test can compare it while reports may still
    // arrive.
    std::vector<uint32_t> Codes()
    {
        std::lock_guard<std::mutex> g(m);
        return vCodes;
    }
    size_t Count(uint32_t dwCode)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (uint32_t c : vCodes)
            n += c == dwCode;
        return n;
    }
    // Takes the first report with this code and ignores later ones. The result is 0 when the code
    // was not reported, so a test that expects 0 here would also pass without any report.
    uint32_t Data1Of(uint32_t dwCode)
    {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < vCodes.size(); ++i)
            if (vCodes[i] == dwCode)
                return vData1[i];
        return 0;
    }
};

// pv is the Progress given as pvContext in the options, which therefore has to outlive the run.
// The ping test calls this function directly with a null handle, which works because the handle is
// not used.
int OnProgress(HUpgrade, void *pv, uint32_t dwCode, uint32_t dwData1, uint32_t)
{
    Progress *p = (Progress *)pv;
    std::lock_guard<std::mutex> g(p->m);
    p->vCodes.push_back(dwCode);
    p->vData1.push_back(dwData1);
    return 0;
}

// The waits are cut down for simulated devices whose profiles say reboot_s 1.5 and reboot_delay_ms
// 300. The memset gives a defined zero to fields not set here, so a field added to the structure
// later starts from 0 in these tests.
TUpgradeTiming FastTiming()
{
    TUpgradeTiming t;
    std::memset(&t, 0, sizeof(t));
    t.dwPingRoundMs = 200;
    t.dwSettleMs = 50;
    t.dwExtraSettleMs = 50;
    t.dwSilenceWaitMs = 5000;
    t.dwIcmpReplyMs = 300;
    t.dwSearchRounds = 12;
    t.dwSearchWaitMs = 500;
    t.dwSearchPassMs = 50;
    t.dwRestoreRounds = 2;
    return t;
}

// scStart keeps its initial 0 when the information step fails and the upgrade is not started. A 0
// there means something only together with a successful scInfo.
struct RunResult {
    SCODE scInfo = 0;
    SCODE scStart = 0;
    TDeviceInfoOut tFacts;
    double dSeconds = 0;
};

// The lab, the simulator and the firmware files are made once and shared through static members,
// while the scheduler agent is new for each test. The event log keeps growing during the suite, so
// a test that counts events relies on a device whose earlier events it knows.
class UpgradeLabTest : public ::testing::Test {
protected:
    // Without a usable lab this returns early and leaves s_pLab null; SetUp and TearDown have to
    // cope with that. Otherwise the order matters: profiles and addresses must be in place before
    // the simulator starts, because it gets the profile file on its command line.
    static void SetUpTestSuite()
    {
        if (!nxlab::Lab::WhyUnavailable().empty())
            return;
        s_strDir = nxtest::MakeTempDir("upgrade-lab");
        s_pLab = std::make_unique<nxlab::Lab>();
        nxlab::Host &lan = s_pLab->AddSegment("lan");
        s_pPc = &s_pLab->AddHost("computer");
        nxlab::Host &cams = s_pLab->AddHost("devices");
        s_pLab->Connect(*s_pPc, lan, "192.0.2.1/24");
        s_pLab->Connect(cams, lan, "192.0.2.10/24");
        std::vector<std::string> vAddr;
        std::ofstream f(s_strDir + "/profiles.json");
        f << "[\n";
        // Writes one profile and notes the address for the network interface in the same step, so
        // the two lists cannot drift apart. The extra keys come last, which is why they bring
        // their own leading comma. JSON allows no comma after the final element, hence the flag.
        auto add = [&](const std::string &ip, unsigned mac, const std::string &fw, const std::string &extra,
                       bool last) {
            vAddr.push_back(ip + "/24");
            f << "{\"mac\":\"" << MacText(mac) << "\",\"ip\":\"" << ip << "\",\"firmware\":\"" << fw
              << "\",\"http_password\":\"pw\",\"reboot_s\":1.5,\"reboot_delay_ms\":300" << extra << "}"
              << (last ? "\n" : ",\n");
        };
        // None of these is the last element, because the crowd's profiles follow. If the crowd
        // were taken out, the last device here would have to pass true.
        for (const Dev *d : kAll)
            add(d->pszIp, d->uMacIndex, d->pszFirmware, d->pszJson, false);
        for (unsigned i = 0; i < kScaleCount; ++i)
            add(ScaleIp(i), kScaleBase + i, "AB7137-VVTK-0100", ",\"reboot_on\":\"upload\"", i + 1 == kScaleCount);
        f << "]\n";
        // Closing flushes the text to disk; a simulator started before that could read half a
        // list.
        f.close();
        s_pLab->AddAddresses(cams, "eth0", vAddr);
        // The kind-2 device holds the old tree that the upgrade removes first.
        std::string strFtp = s_strDir + "/ftp";
        for (const char *d : {"", "/192.0.2.22", "/192.0.2.22/www", "/192.0.2.22/docs", "/192.0.2.22/www/old"})
            mkdir((strFtp + d).c_str(), 0755);
        fwgen::WriteFile(strFtp + "/192.0.2.22/www/old/stale.html", fwgen::Str("old"));
        fwgen::WriteFile(strFtp + "/192.0.2.22/notes.txt", fwgen::Str("old"));
        s_log.strPath = s_strDir + "/events.jsonl";
        s_pLab->Spawn(cams,
                      {"/usr/bin/python3", nxtest::SourcePath("tests/devsim/devsim.py"), "--profiles",
                       s_strDir + "/profiles.json", "--log", s_log.strPath, "--http", "--ftp-root", strFtp},
                      s_strDir + "/devsim-output.txt");
        // Waits at most 1500 times 10 ms, about 15 seconds, and stops early on a ready or an error
        // line. A failed start is not reported here; it shows up in SetUp, which insists on the
        // ready line.
        for (int i = 0; i < 1500 && s_log.Lines("ready").empty() && s_log.Lines("error").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        MakeFirmware();
    }
    // s_pPc refers to a host of this lab and must not be used after the reset. When the lab was
    // not available the pointer is null and the reset does nothing.
    static void TearDownTestSuite() { s_pLab.reset(); }

    // The simulator check comes first, so a failed start is reported with the folder to look in
    // and not as a series of failed upgrades. The host is entered before the agent is created, and
    // TearDown undoes the two in reverse order.
    void SetUp() override
    {
        NX_REQUIRE_LAB();
        ASSERT_FALSE(s_log.Lines("ready").empty()) << "device simulator did not start; see " << s_strDir;
        s_pLab->Enter(*s_pPc);
        ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 1), S_OK);
    }
    // GoogleTest runs this even when SetUp was skipped or stopped at a failed assertion, so
    // neither the agent nor the lab can be taken for granted here.
    void TearDown() override
    {
        if (HasFailure()) {
            // What the simulator saw, for the failure's reader (discovery chatter left out).
            std::ifstream f(s_log.strPath);
            std::string strLine;
            while (std::getline(f, strLine))
                if (strLine.find("\"side\": \"discovery\"") == std::string::npos)
                    std::printf("devsim: %.300s\n", strLine.c_str());
            std::ifstream fo(s_strDir + "/devsim-output.txt");
            while (std::getline(fo, strLine))
                std::printf("devsim output: %s\n", strLine.c_str());
        }
        if (m_hAgent != nullptr)
            SchedulerAgent_Release(&m_hAgent);
        if (s_pLab)
            s_pLab->Leave();
    }

    // Builds the three inputs: a kind-0 image, a kind-2 package with a folder tree, and a text
    // that is no firmware. It needs s_strDir, so it runs after the temporary folder has been made.
    static void MakeFirmware()
    {
        using namespace fwgen;
        // The raw part is one byte longer than two 6000-byte blocks, so the upload needs at least
        // three blocks and has a short last one. WholeImageOnDeviceThatKeepsItsAddress builds the
        // same package again to get its size, so both places must change together.
        s_strKind0 = s_strDir + "/kind0.pkg";
        WriteFile(s_strKind0, Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, "AB7137-VVTK-0200").Raw(Fill(12001)).Build());
        // The assembler's framing: little-endian types and lengths.
        auto le16 = [](uint32_t v) { return Bytes{(uint8_t)v, (uint8_t)(v >> 8)}; };
        // A folder record is type 7, a 16-bit name length and the name without a terminator. For
        // "www" this gives 07 00 03 00 and the three letters.
        auto folder = [&](const std::string &s) { return Cat({le16(7), le16((uint32_t)s.size()), Str(s)}); };
        // A file takes two records: type 6 with the name, then type 0x8002 with a 32-bit length
        // and the content. The file lands in the folder named last before it.
        auto file = [&](const std::string &s, const std::string &d) {
            return Cat({le16(6), le16((uint32_t)s.size()), Str(s), le16(0x8002), LE32((uint32_t)d.size()), Str(d)});
        };
        s_strKind2 = s_strDir + "/kind2.pkg";
        // Folder names are full paths from the top, not relative to the previous folder: "docs"
        // after "www/cgi" is a top-level folder again. The upload order expected in
        // PackageWithMacIsFoundByDiscovery depends on this tree.
        WriteFile(s_strKind2, Cat({LE32(FIRMWAREFILE_MAGIC_KIND2), le16(0x8000), LE32(7000), Fill(7000, 'F'),
                                   folder("www"), file("index.html", "<html>"), folder("www/cgi"), file("x.cgi", "cgi"),
                                   folder("docs"), file("d.txt", "doc")}));
        s_strBad = s_strDir + "/bad.bin";
        WriteFile(s_strBad, Str("this is not a firmware file at all"));
    }

    // One device through the facade: information, options, upgrade.
    RunResult Upgrade(const std::string &strIp, const std::string &strMac, const std::string &strFirmware,
                      Progress *pProgress, const std::vector<std::pair<uint32_t, uint32_t>> &vOptions,
                      uint32_t dwIdleMs = 8000, const TUpgradeTiming *ptTiming = nullptr)
    {
        RunResult r;
        TUpgradeOption tOpt;
        // Clearing the options leaves pvBuffer null, so the facade provides its own memory. That
        // is why the handle is expected to be null again after the release below.
        std::memset(&tOpt, 0, sizeof(tOpt));
        tOpt.dwVersion = UPGRADE_OPTION_VERSION;
        tOpt.dwTimeoutMs = dwIdleMs;
        tOpt.pfNotify = OnProgress;
        tOpt.pvContext = pProgress;
        tOpt.hScheAgent = m_hAgent;
        HUpgrade h = nullptr;
        EXPECT_EQ(Upgrade_Initial(&h, &tOpt), S_OK);
        TUpgradeTiming tTiming = ptTiming ? *ptTiming : FastTiming();
        Upgrade_SetTiming(h, &tTiming);
        // Options are set before the first request on the handle. The pairs are option number and
        // value: with {2, 1} the tests expect the upload as flashall.bin, with {3, 1} a run that
        // ends at the restart request.
        for (const auto &o : vOptions)
            EXPECT_EQ(Upgrade_SetOption(h, o.first, o.second), S_OK);
        TUpgradeDevice tDev;
        std::memset(&tDev, 0, sizeof(tDev));
        std::snprintf(tDev.szHost, sizeof(tDev.szHost), "%s", strIp.c_str());
        std::strcpy(tDev.szUser, "root");
        std::strcpy(tDev.szPassword, "pw");
        tDev.dwHttpPort = 80;
        Clock::time_point t0 = Clock::now();
        // Upgrade_Start receives no host or password, so the device has to be made known through
        // this call on the same handle first. If it fails, the upgrade is not tried.
        r.scInfo = Upgrade_GetDeviceInfo(h, &tDev);
        if (r.scInfo == S_OK) {
            TUpgradeFirmware tFw;
            std::memset(&tFw, 0, sizeof(tFw));
            std::snprintf(tFw.szFirmwarePath, sizeof(tFw.szFirmwarePath), "%s", strFirmware.c_str());
            // An empty MAC is passed on as an empty string and selects the road that waits by
            // ping. With a MAC the device is looked for by discovery after its restart.
            std::snprintf(tFw.szMAC, sizeof(tFw.szMAC), "%s", strMac.c_str());
            r.scStart = Upgrade_Start(h, &tFw);
        }
        // Taken before the release, so the time covers the information step and the upgrade but
        // not the clean-up of the handle.
        r.dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        Upgrade_Release(&h);
        EXPECT_EQ(h, nullptr);
        return r;
    }

    static std::unique_ptr<nxlab::Lab> s_pLab;
    static nxlab::Host *s_pPc;
    static std::string s_strDir;
    static EventLog s_log;
    static std::string s_strKind0, s_strKind2, s_strBad;
    TSchedulerAgent *m_hAgent = nullptr;
};

std::unique_ptr<nxlab::Lab> UpgradeLabTest::s_pLab;
nxlab::Host *UpgradeLabTest::s_pPc = nullptr;
std::string UpgradeLabTest::s_strDir;
EventLog UpgradeLabTest::s_log;
std::string UpgradeLabTest::s_strKind0, UpgradeLabTest::s_strKind2, UpgradeLabTest::s_strBad;

int NoNotify(TSMONotifyInfo *)
{
    return 0;
}

TEST_F(UpgradeLabTest, DeviceInfoReaderChain)
{
    const struct {
        const Dev *pDev;
        SCODE scWant;
        const char *pszVersion;
        // 1 means that the device keeps its address. In this table the profiles with a resetip of
        // 1 are expected to give 0, and those without the key give 1.
        int iKept;
        const char *pszSerial;
        // An empty list means that only the number of requests is checked for this device, not
        // which pages were asked for.
        std::vector<std::string> vTargets;  // the pages the chain asked for
    } aCases[] = {
        {&kRx,
         S_OK,
         "AB7137-VVTK-0100",
         1,
         "SN0001",
         {"/cgi-bin/admin/getparam.cgi?system_info_firmwareversion&network_resetip&network_ftp_port&"
          "system_info_serialnumber"}},
        // The RX reader refuses a reset-IP of 10; no page serves the next readers; config.ini over FTP does.
        {&kRxBadReset,
         S_OK,
         "AB7137-VVTK-0100",
         1,
         "",
         {"/cgi-bin/admin/getparam.cgi?system_info_firmwareversion&network_resetip&network_ftp_port&"
          "system_info_serialnumber",
          "/cgi-bin/admin/getparam.cgi?system_firmwareversion&network_resetip&network_localftpport&system_serialnumber",
          "/cgi-bin/admin/configfile.cgi", "/setup/parafile.html"}},
        {&kQuillon, S_OK, "QS4203-0100", 0, "SN0001", {}},
        {&kCfgFile, S_OK, "PT7137-VVTK-0200", 1, "", {}},
        {&kParaFile, S_OK, "IP3121-0300", 0, "", {}},
        {&kFtpOnly, S_OK, "AB2100-0400", 1, "", {}},
        {&kNothing, (SCODE)0x800700d3u, "", 0, "", {}},  // every reader failed: the FTP reader's code
    };
    // Runs parallel to aCases, so a new case needs an entry in both. The number shows how far the
    // chain went: 1 when the first page answers, 2, 3 and 4 for the later ones. The FTP reader
    // sends no HTTP request, so the devices that reach it stay at 4.
    const size_t aiRequests[] = {1, 4, 2, 3, 4, 4, 4};
    for (size_t i = 0; i < sizeof(aCases) / sizeof(aCases[0]); ++i) {
        const auto &c = aCases[i];
        Progress tProgress;
        TStateToken tToken = {0, 5000, nullptr, nullptr};
        // The token's own address serves as its key, which no other live token can share.
        // RemovedTokenEndsTheChain uses the same address to have its request removed.
        tToken.pvKey = &tToken;
        StateToken_UpdateTime(&tToken);
        TDeviceInfo tInfo;
        std::memset(&tInfo, 0, sizeof(tInfo));
        std::strcpy(tInfo.szHost, c.pDev->pszIp);
        tInfo.dwHttpPort = 80;
        std::strcpy(tInfo.szUser, "root");
        std::strcpy(tInfo.szPassword, "pw");
        TDeviceInfoOut tOut;
        // The output is filled with a pattern so that a field the readers leave untouched shows
        // up. With zeros, an empty serial number that was never written would pass as a correct
        // one.
        std::memset(&tOut, 0x5a, sizeof(tOut));
        EXPECT_EQ(SMO_GetDeviceInfo(m_hAgent, &tToken, NoNotify, nullptr, &tInfo, &tOut), c.scWant) << c.pDev->pszIp;
        if (c.scWant == S_OK) {
            EXPECT_STREQ(tOut.szVersion, c.pszVersion) << c.pDev->pszIp;
            EXPECT_EQ(tOut.iAddressKept, c.iKept) << c.pDev->pszIp;
            EXPECT_EQ(tOut.iFtpPort, 21) << c.pDev->pszIp;
            EXPECT_STREQ(tOut.szSerial, c.pszSerial) << c.pDev->pszIp;
        }
        std::vector<std::string> vGot = s_log.HttpTargets(MacColons(c.pDev->uMacIndex));
        EXPECT_EQ(vGot.size(), aiRequests[i]) << c.pDev->pszIp;
        if (!c.vTargets.empty()) {
            EXPECT_EQ(vGot, c.vTargets) << c.pDev->pszIp;
        }
    }
}

// A second thread sits in the information call on a device set to stall_accept while the test
// thread removes its token. The call must return the removal code, and the chain must not go on to
// its next reader.
TEST_F(UpgradeLabTest, RemovedTokenEndsTheChain)
{
    // The 20 seconds are far more than the 2.1 seconds the test may spend before the removal, so a
    // time-out cannot end the call first.
    TStateToken tToken = {0, 20000, nullptr, nullptr};
    tToken.pvKey = &tToken;
    StateToken_UpdateTime(&tToken);
    TDeviceInfo tInfo;
    std::memset(&tInfo, 0, sizeof(tInfo));
    std::strcpy(tInfo.szHost, kStall.pszIp);
    tInfo.dwHttpPort = 80;
    TDeviceInfoOut tOut;
    SCODE sc = 0;
    // sc is written by this thread and read after the join, so it needs no lock.
    std::thread t([&] { sc = SMO_GetDeviceInfo(m_hAgent, &tToken, NoNotify, nullptr, &tInfo, &tOut); });
    // Waits up to 200 times 10 ms for the simulator to log the connection. Removing the token
    // earlier could hit a request that has not reached the device, which would test something
    // else.
    for (int i = 0; i < 200 && s_log.Lines("http_accept", MacColons(kStall.uMacIndex)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(SchedulerAgent_RemoveToken(m_hAgent, 0, &tToken), S_OK);
    t.join();
    EXPECT_EQ(sc, SCHED_E_REMOVED);
    // Leaves time for a wrongly started next reader to connect and be logged; counting at once
    // could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(s_log.Lines("http_accept", MacColons(kStall.uMacIndex)).size(), 1u);  // no further reader ran
}

TEST_F(UpgradeLabTest, RebootWaitsByPingAndIcmp)
{
    // A host that never stops answering: the limit, with only the start reported.
    Progress tProgress;
    TSMONotifyInfo tDummy;
    (void)tDummy;
    TUpgradeTiming tTiming = FastTiming();
    struct Ctx {
        Progress *p;
    } ctx = {&tProgress};
    // The lambda captures nothing, because only then does it convert to the plain function pointer
    // that the ping function takes. The Progress therefore travels in pvContext, and the progress
    // code arrives in scResult.
    auto pfNotify = [](TSMONotifyInfo *pt) -> int {
        OnProgress(nullptr, ((Ctx *)pt->pvContext)->p, (uint32_t)pt->scResult, pt->dwData1, pt->dwData2);
        return 0;
    };
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(Upgrade_PingCommand(2500, "192.0.2.10", &tTiming, pfNotify, &ctx), UPGRADE_E_PING_LIMIT);
    double d = std::chrono::duration<double>(Clock::now() - t0).count();
    // The lower bound shows that the 2500 ms limit was really waited out, with 100 ms of
    // tolerance. The upper one leaves room for a ping round still running when the limit passes.
    EXPECT_GE(d, 2.4);
    EXPECT_LT(d, 6.0);
    EXPECT_EQ(tProgress.Codes(), std::vector<uint32_t>{UPG_REBOOT});

    // ICMP: an answering host, one already off, and two runs at once that must not take each other's replies.
    EXPECT_EQ(Upgrade_PingICMP(3000, "192.0.2.10", 0, 300), S_OK);
    t0 = Clock::now();
    EXPECT_EQ(Upgrade_PingICMP(3000, "192.0.2.99", 1, 300), S_OK);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 1.5);
    SCODE scAlive = 1, scGone = 1;
    // The two runs ask for opposite things, so a mix-up shows in either result. If the second run
    // accepted the first one's replies it would return S_OK, and if the first lost them it would
    // take the host for silent and return S_OK too.
    std::thread a([&] { scAlive = Upgrade_PingICMP(1500, "192.0.2.10", 1, 300); });
    std::thread b([&] { scGone = Upgrade_PingICMP(1500, "192.0.2.98", 0, 300); });
    a.join();
    b.join();
    EXPECT_EQ(scAlive, UPGRADE_E_ICMP_LIMIT);  // never silent
    EXPECT_EQ(scGone, UPGRADE_E_ICMP_LIMIT);   // never answers, whatever the other run receives
}

TEST_F(UpgradeLabTest, WholeImageOnDeviceThatKeepsItsAddress)
{
    Progress tProgress;
    RunResult r = Upgrade(kWhole.pszIp, "", s_strKind0, &tProgress, {{2, 1}, {1, 10}});
    ASSERT_EQ(r.scInfo, S_OK);
    EXPECT_EQ(r.scStart, S_OK);
    std::vector<std::string> vFtp = s_log.FtpCommands(MacColons(kWhole.uMacIndex));
    // A single store shows that the file went out as it is. The name flashall.bin comes from
    // option 2; the backup test leaves that option out and expects flash.bin.
    std::vector<std::string> vWant = {"STOR flashall.bin"};
    EXPECT_EQ(vFtp, vWant);
    for (const std::string &t : s_log.HttpTargets(MacColons(kWhole.uMacIndex)))
        EXPECT_EQ(t.find("setparam"), std::string::npos) << t;  // address kept: no backup, restore or reset
    std::vector<uint32_t> vCodes = tProgress.Codes();
    ASSERT_FALSE(vCodes.empty());
    EXPECT_EQ(vCodes.front(), UPG_CHECK_FIRMWARE);
    EXPECT_EQ(vCodes.back(), UPG_REBOOT_DONE);
    EXPECT_EQ(tProgress.Count(UPG_UNPACK_FILE), 0u);
    EXPECT_EQ(tProgress.Count(UPG_REMOVE_FILES), 0u);
    EXPECT_GE(tProgress.Count(UPG_UPLOADING), 3u);  // 12001 bytes and more in 6000-byte blocks
    EXPECT_EQ(tProgress.Count(UPG_REBOOTING), 1u);
    EXPECT_EQ(tProgress.Data1Of(UPG_TOTAL_SIZE), (uint32_t)fwgen::Package(FIRMWAREFILE_MAGIC_KIND0)
                                                     .Text(1, "AB7137-VVTK-0200")
                                                     .Raw(fwgen::Fill(12001))
                                                     .Build()
                                                     .size());
}

TEST_F(UpgradeLabTest, NewerFamilyBackupAndRestore)
{
    // An idle time-out shorter than the reboot wait: the restore after it must still go out.
    Progress tProgress;
    RunResult r = Upgrade(kBackup.pszIp, "", s_strKind0, &tProgress, {{1, 10}}, 1500);
    ASSERT_EQ(r.scInfo, S_OK);
    EXPECT_EQ(r.scStart, S_OK);
    std::vector<std::string> vSet;
    // Only the requests that change a setting are compared, because the information step before
    // the upgrade leaves its own page requests in the log.
    for (const std::string &t : s_log.HttpTargets(MacColons(kBackup.uMacIndex)))
        if (t.find("setparam") != std::string::npos)
            vSet.push_back(t);
    std::vector<std::string> vWant = {"/cgi-bin/admin/setparam.cgi?network_resetip=0",
                                      "/cgi-bin/admin/setparam.cgi?network_resetip=1&System_reset=5"};
    EXPECT_EQ(vSet, vWant);
    EXPECT_EQ(s_log.FtpCommands(MacColons(kBackup.uMacIndex)), std::vector<std::string>{"STOR flash.bin"});
    EXPECT_EQ(tProgress.Count(UPG_BACKUP_NETWORK), 1u);
    EXPECT_EQ(tProgress.Count(UPG_RESTORE_NETWORK), 1u);
    EXPECT_EQ(tProgress.Count(UPG_REBOOT_DONE), 2u);  // after the upload and after the restore
}

// This device has the same resetip of 1 as kBackup but AB1234 firmware, and its setting is changed
// by file and not by setparam. The first config.ini goes out before the image and the second one
// restores the setting after it.
TEST_F(UpgradeLabTest, OlderFamilyTakesConfigIni)
{
    Progress tProgress;
    RunResult r = Upgrade(kOlder.pszIp, "", s_strKind0, &tProgress, {{1, 10}});
    ASSERT_EQ(r.scInfo, S_OK);
    EXPECT_EQ(r.scStart, S_OK);
    std::vector<std::string> vWant = {"STOR config.ini", "STOR flash.bin", "STOR config.ini"};
    EXPECT_EQ(s_log.FtpCommands(MacColons(kOlder.uMacIndex)), vWant);
    for (const std::string &t : s_log.HttpTargets(MacColons(kOlder.uMacIndex)))
        EXPECT_EQ(t.find("setparam"), std::string::npos) << t;
}

TEST_F(UpgradeLabTest, PackageWithMacIsFoundByDiscovery)
{
    Progress tProgress;
    RunResult r = Upgrade(kMac.pszIp, MacText(kMac.uMacIndex), s_strKind2, &tProgress, {{1, 10}});
    ASSERT_EQ(r.scInfo, S_OK);
    EXPECT_EQ(r.scStart, S_OK);
    const std::string strDev = MacColons(kMac.uMacIndex);
    std::vector<std::string> vFtp = s_log.FtpCommands(strDev);
    // Removal of the old top-level entries first (flash.bin would be kept), then the tree, folder by folder.
    std::vector<std::string> vUpload = {"STOR flash.bin", "MKD docs", "CWD docs",  "STOR d.txt",
                                        "CWD ..",         "MKD www",  "CWD www",   "STOR index.html",
                                        "MKD cgi",        "CWD cgi",  "STOR x.cgi"};
    // Must hold before the next line, which steps back eleven entries from the end and would leave
    // the vector if it were shorter.
    ASSERT_GE(vFtp.size(), vUpload.size());
    // Compares the tail only, so the exact sequence of the removal commands in front of it stays
    // open; the checks below pick out the ones that matter.
    EXPECT_EQ(std::vector<std::string>(vFtp.end() - vUpload.size(), vFtp.end()), vUpload);
    EXPECT_EQ(vFtp.front(), "CWD docs");  // removal of the old docs folder
    EXPECT_TRUE(std::find(vFtp.begin(), vFtp.end(), "DELE stale.html") != vFtp.end());
    EXPECT_TRUE(std::find(vFtp.begin(), vFtp.end(), "RMD www") != vFtp.end());
    // This profile has no reboot_on key and a resetip of 1, yet a single reset request is expected
    // and no change of the address setting: the MAC is enough to find the device at 192.0.2.42.
    std::vector<std::string> vSet;
    for (const std::string &t : s_log.HttpTargets(strDev))
        if (t.find("setparam") != std::string::npos)
            vSet.push_back(t);
    EXPECT_EQ(vSet, std::vector<std::string>{"/cgi-bin/admin/setparam.cgi?system_reset=5"});  // no backup, no restore
    EXPECT_EQ(tProgress.Count(UPG_UNPACK_FILE), 1u);
    EXPECT_EQ(tProgress.Count(UPG_RESTORE_NETWORK), 0u);
    EXPECT_EQ(tProgress.Count(UPG_REBOOT), 0u);  // found by discovery at its new address, no ping wait
    EXPECT_FALSE(s_log.Lines("reboot_up", strDev).empty());
}

// With option 3 the run ends once the restart has been asked for, so its last report is the
// restart and no reboot wait is announced.
TEST_F(UpgradeLabTest, NoWaitEndsAfterTheRestartRequest)
{
    Progress tProgress;
    RunResult r = Upgrade(kNoWait.pszIp, "", s_strKind0, &tProgress, {{3, 1}});
    ASSERT_EQ(r.scInfo, S_OK);
    EXPECT_EQ(r.scStart, S_OK);
    std::vector<uint32_t> vCodes = tProgress.Codes();
    ASSERT_FALSE(vCodes.empty());
    EXPECT_EQ(vCodes.back(), UPG_RESTART_SERVER);
    EXPECT_EQ(tProgress.Count(UPG_REBOOT), 0u);
    EXPECT_LT(r.dSeconds, 3.0);
}

TEST_F(UpgradeLabTest, UploadFailureIsReturned)
{
    // With a MAC: no restore; the upload's code, reported once.
    Progress tMac;
    RunResult r = Upgrade(kFailMac.pszIp, MacText(kFailMac.uMacIndex), s_strKind0, &tMac, {{1, 5}});
    ASSERT_EQ(r.scInfo, S_OK);
    EXPECT_EQ(r.scStart, (SCODE)0x800700d5u);
    EXPECT_EQ(tMac.Count(UPG_UPLOAD_FAILED), 1u);
    EXPECT_EQ(tMac.Data1Of(UPG_UPLOAD_FAILED), 0x800700d5u);
    EXPECT_EQ(tMac.Count(UPG_RESTORE_NETWORK), 0u);

    // Without one the network setting is restored, and its success does not hide the failure.
    Progress tRestore;
    // The restore brings the one restart that is counted below. A successful run such as the one
    // on kBackup counts two, the first of them after the upload.
    r = Upgrade(kFailRestore.pszIp, "", s_strKind0, &tRestore, {{1, 10}});
    ASSERT_EQ(r.scInfo, S_OK);
    EXPECT_EQ(r.scStart, (SCODE)0x800700d5u);
    EXPECT_EQ(tRestore.Count(UPG_UPLOAD_FAILED), 1u);
    EXPECT_EQ(tRestore.Count(UPG_RESTORE_NETWORK), 1u);
    EXPECT_EQ(tRestore.Count(UPG_REBOOT_DONE), 1u);
}

TEST_F(UpgradeLabTest, BadFileReportsNothing)
{
    Progress tProgress;
    RunResult r = Upgrade(kWhole.pszIp, "", s_strBad, &tProgress, {});
    ASSERT_EQ(r.scInfo, S_OK);
    // The device answered, so the information step succeeds and the file is judged when the
    // upgrade starts. It is refused before the first progress report.
    EXPECT_EQ(r.scStart, UPGRADE_E_FIRMWARE);
    EXPECT_TRUE(tProgress.Codes().empty());
    EXPECT_TRUE(s_log.FtpCommands(MacColons(kWhole.uMacIndex)).empty());
}

TEST_F(UpgradeLabTest, DeviceThatNeverComesBackIsBounded)
{
    Progress tProgress;
    RunResult r = Upgrade(kNever.pszIp, "", s_strKind0, &tProgress, {{1, 3}});
    ASSERT_EQ(r.scInfo, S_OK);
    EXPECT_EQ(r.scStart, UPGRADE_E_NOT_BACK);
    // The device was seen to go down once but not to return, which separates this failure from the
    // one of a device that stays up.
    EXPECT_EQ(tProgress.Count(UPG_REBOOTING), 1u);
    EXPECT_EQ(tProgress.Count(UPG_REBOOT_DONE), 0u);
    EXPECT_LT(r.dSeconds, 12.0);
}

TEST_F(UpgradeLabTest, DeviceThatStillAnswersIsNotFoundEarly)
{
    // It never goes silent: discovery would find it at once, before any restart.
    Progress tProgress;
    TUpgradeTiming tTiming = FastTiming();
    // The device stays up, so this wait is used in full; 2 seconds in place of 5 shorten the test
    // without changing its outcome.
    tTiming.dwSilenceWaitMs = 2000;
    RunResult r = Upgrade(kStays.pszIp, MacText(kStays.uMacIndex), s_strKind0, &tProgress, {{1, 2}}, 8000, &tTiming);
    ASSERT_EQ(r.scInfo, S_OK);
    EXPECT_EQ(r.scStart, UPGRADE_E_NOT_BACK);
    EXPECT_EQ(tProgress.Count(UPG_REBOOTING), 0u);
    EXPECT_EQ(tProgress.Count(UPG_REBOOT_DONE), 0u);
    for (const std::string &q : s_log.Lines("query"))  // no discovery search was trusted
        EXPECT_EQ(q.find("\"mac\": \"" + MacText(kStays.uMacIndex) + "\""), std::string::npos) << q;
}

TEST_F(UpgradeLabTest, SixteenDevicesAtOnce)
{
    // Progress holds a mutex and can be neither copied nor moved, so the vector keeps pointers.
    // This also keeps the addresses handed to the callbacks stable.
    std::vector<std::unique_ptr<Progress>> vProgress;
    // Sized before the threads start: each thread writes its own element, and nothing may
    // reallocate the vector meanwhile.
    std::vector<RunResult> vResult(kScaleCount);
    for (unsigned i = 0; i < kScaleCount; ++i)
        vProgress.push_back(std::make_unique<Progress>());
    // One device alone first, for the wall time of one run.
    RunResult tOne = Upgrade(ScaleIp(0), "", s_strKind0, vProgress[0].get(), {{2, 1}, {1, 10}});
    // Has to come before the first thread is created. A fatal assertion returns from the test, and
    // destroying a thread that has not been joined would end the program.
    ASSERT_EQ(tOne.scStart, S_OK);
    Clock::time_point t0 = Clock::now();
    std::vector<std::thread> vThreads;
    // Odd devices are found again by their MAC (ICMP and discovery per run), even ones by ping.
    auto macOf = [](unsigned i) { return i % 2 ? MacText(kScaleBase + i) : std::string(); };
    // A search that gives up once the device went silent falls back to a ping
    // wait that never sees it go down again: on a loaded machine a crowd's
    // device may take longer than a few rounds to answer discovery. The
    // rounds end as soon as it does, so more of them cost a good run nothing.
    TUpgradeTiming tCrowd = FastTiming();
    tCrowd.dwSearchRounds = 60;
    // i is captured by value because it changes while the threads start. Everything else is
    // captured by reference and lives until the joins below.
    for (unsigned i = 1; i < kScaleCount; ++i)
        vThreads.emplace_back([&, i] {
            vResult[i] =
                Upgrade(ScaleIp(i), macOf(i), s_strKind0, vProgress[i].get(), {{2, 1}, {1, 20}}, 8000, &tCrowd);
        });
    // The first device again, in the crowd.
    vThreads.emplace_back([&] {
        // Reports go into the same Progress as in the run alone, which is why two finished reboots
        // and two stored files are expected for device 0.
        vResult[0] = Upgrade(ScaleIp(0), "", s_strKind0, vProgress[0].get(), {{2, 1}, {1, 20}});
    });
    for (std::thread &t : vThreads)
        t.join();
    double dAll = std::chrono::duration<double>(Clock::now() - t0).count();
    for (unsigned i = 0; i < kScaleCount; ++i) {
        EXPECT_EQ(vResult[i].scInfo, S_OK) << ScaleIp(i);
        EXPECT_EQ(vResult[i].scStart, S_OK) << ScaleIp(i);
        // A MAC run falls back to the ping wait only when its device went silent too late.
        size_t dwPingDone = i == 0 ? 2u : (i % 2 ? 0u : 1u);
        if (i % 2)
            EXPECT_LE(vProgress[i]->Count(UPG_REBOOT_DONE), 1u) << ScaleIp(i);
        else
            EXPECT_EQ(vProgress[i]->Count(UPG_REBOOT_DONE), dwPingDone) << ScaleIp(i);
        // No cross-talk: each device got its own file, and only its own.
        EXPECT_EQ(s_log.FtpCommands(MacColons(kScaleBase + i)).size(), i == 0 ? 2u : 1u) << ScaleIp(i);
        // Exactly one return from a restart per device found by MAC, so a run cannot pass by
        // finding its device before it went down.
        if (i % 2) {
            EXPECT_EQ(s_log.Lines("reboot_up", MacColons(kScaleBase + i)).size(), 1u) << ScaleIp(i);
        }
    }
    std::printf("[ figures ] one device %.2f s; sixteen at once %.2f s\n", tOne.dSeconds, dAll);
    // A loose bound that still rules out one run after the other: if one device takes 3 seconds,
    // the limit is 22, while sixteen in a row would take 48.
    EXPECT_LT(dAll, tOne.dSeconds * 4 + 10);
}

}  // namespace
