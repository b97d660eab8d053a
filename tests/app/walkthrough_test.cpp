// The whole program as a user meets it: the real executable, started the way
// a person starts it (through the stand-in of the elevation program), in the
// lab of a small office, driven by the person stand-in loaded into it
// (walkthrough_driver.cpp). Afterwards nothing the program added is left: no
// alias, no neighbour entry, no lock, no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "BusyLan.h"
#include "LabTest.h"
#include "OfficeLab.h"
#include "main_support.h"

namespace {

std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> DirEntries(const std::string &strDir)
{
    std::vector<std::string> v;
    if (DIR *p = opendir(strDir.c_str())) {
        while (dirent *e = readdir(p))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                v.push_back(e->d_name);
        closedir(p);
    }
    std::sort(v.begin(), v.end());
    return v;
}

// The driver's report: "key rest-of-line" lines.
struct Report {
    explicit Report(const std::string &strText)
    {
        std::istringstream in(strText);
        std::string strLine;
        while (std::getline(in, strLine)) {
            size_t uSp = strLine.find(' ');
            vLines.emplace_back(strLine.substr(0, uSp), uSp == std::string::npos ? "" : strLine.substr(uSp + 1));
        }
    }
    std::vector<std::string> All(const std::string &strKey, const std::string &strPrefix = "") const
    {
        std::vector<std::string> v;
        for (const auto &l : vLines)
            if (l.first == strKey && l.second.compare(0, strPrefix.size(), strPrefix) == 0)
                v.push_back(l.second.substr(strPrefix.size()));
        return v;
    }
    std::string First(const std::string &strKey, const std::string &strPrefix = "") const
    {
        std::vector<std::string> v = All(strKey, strPrefix);
        return v.empty() ? "" : v[0];
    }
    // The rows of one dump as "MAC|IP|Model".
    std::vector<std::string> Rows(const std::string &strLabel) const { return All("row", strLabel + " "); }
    std::vector<std::pair<std::string, std::string>> vLines;
};

int Field(const std::string &strRows, int iField, std::string *pstr)
{
    std::istringstream in(strRows);
    for (int i = 0; i <= iField; ++i)
        std::getline(in, *pstr, '|');
    return 0;
}

std::vector<std::string> Fields(const std::vector<std::string> &vRows, int iField)
{
    std::vector<std::string> v;
    for (const std::string &s : vRows) {
        std::string str;
        Field(s, iField, &str);
        v.push_back(str);
    }
    return v;
}

uint32_t IpOrder(const std::string &s)
{
    unsigned a, b, c, d;
    return std::sscanf(s.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4 ? (a << 24) | (b << 16) | (c << 8) | d
                                                                        : 0xffffffffu;
}

// A run of the real executable in the lab host pc, with the person stand-in
// loaded; waits until the program has ended (at most iLimitMs).
struct ProgramRun {
    ProgramRun(nxlab::Lab &lab, nxlab::Host &pc, const std::string &strDir, const std::string &strMode, unsigned uRows,
        unsigned uAllRows, int iLimitMs)
        : strHome(strDir + "/home"), strTmp(strDir + "/tmp"), strReport(strDir + "/walk-report.txt")
    {
        ::mkdir(strHome.c_str(), 0700);
        ::mkdir(strTmp.c_str(), 0700);
        strShots = std::string(NX_BINARY_DIR) + "/screenshots";
        ::mkdir(strShots.c_str(), 0755);
        strShots += strMode == "office" ? "/walkthrough" : "/walkthrough_" + strMode;
        ::mkdir(strShots.c_str(), 0755);
        for (const std::string &s : DirEntries(strShots))
            std::remove((strShots + "/" + s).c_str());
        std::ofstream(strDir + "/lsan.supp") << "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\n"
                                                "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libdbus\n"
                                                "leak:libwx_\nleak:libX11\nleak:libgio-2.0\nleak:libatk\n"
                                                "leak:libatspi\nleak:libharfbuzz\nleak:libgdk_pixbuf\nleak:libXtst\n";
        // The stand-in of pkexec: the program it is given, as root already,
        // with the person stand-in loaded into it alone.
        {
            std::ofstream f(strDir + "/elevate.sh");
            f << "#!/bin/sh\nLD_PRELOAD=\"$NX_WALK_PRELOAD\" exec \"$@\"\n";
        }
        ::chmod((strDir + "/elevate.sh").c_str(), 0755);
        const std::vector<std::string> vArgv = {"/usr/bin/env",
                                                "HOME=" + strHome,
                                                "TMPDIR=" + strTmp,
                                                "NEXARO2_ELEVATE=" + strDir + "/elevate.sh",
                                                "NX_WALK_PRELOAD=" NX_WALK_DRIVER_PATH,
                                                "NX_WALK_REPORT=" + strReport,
                                                "NX_WALK_SHOTS=" + strShots,
                                                "NX_WALK_MODE=" + strMode,
                                                "NX_WALK_ROWS=" + std::to_string(uRows),
                                                "NX_WALK_ALL_ROWS=" + std::to_string(uAllRows),
                                                "LSAN_OPTIONS=suppressions=" + strDir + "/lsan.supp",
                                                NX_NEXARO2_PATH};
        pid_t pid = lab.Spawn(pc, vArgv, strDir + "/nexaro2-output.txt");
        iLauncher = nxtest::WaitSpawned(lab, pid, 20000);
        // The working instance is the one whose number the lock holds.
        std::string strLock = strHome + "/" NX2_LOCK_NAME;
        EXPECT_TRUE(nxtest::PollUntil([&] { return !ReadFile(strLock).empty(); }, 30000));
        pidWorking = (pid_t)std::atoi(ReadFile(strLock).c_str());
        bEnded = pidWorking > 0 && nxtest::PollUntil([&] { return ::kill(pidWorking, 0) != 0; }, iLimitMs);
        if (!bEnded && pidWorking > 0)
            ::kill(pidWorking, SIGKILL);
        report = Report(ReadFile(strReport));
        strOutput = ReadFile(strDir + "/nexaro2-output.txt");
    }
    std::string strHome, strTmp, strReport, strShots, strOutput;
    int iLauncher = 0;
    pid_t pidWorking = 0;
    bool bEnded = false;
    Report report{""};
};

TEST(Walkthrough, OfficeStartRefreshSortBrandsAboutCloseLeavesNothingBehind)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("walkthrough");
    nxdevsim::OfficeLab office(strDir);
    ASSERT_TRUE(office.Aliases().empty());
    const unsigned uRows = nxdevsim::OfficeLab::BrandRows();
    const unsigned uAll = (unsigned)nxdevsim::OfficeLab::Cams().size();

    ProgramRun run(office.Lab(), office.Pc(), strDir, "office", uRows, uAll, 240000);
    const Report &r = run.report;
    EXPECT_EQ(255, run.iLauncher) << "the launcher ends with -1 after handing over";
    ASSERT_TRUE(run.bEnded) << run.strOutput << ReadFile(run.strReport);
    EXPECT_TRUE(r.All("error").empty()) << ReadFile(run.strReport) << run.strOutput;
    for (const char *psz : {"start", "refresh", "sort", "select", "all_brands", "brands_again", "about"})
        EXPECT_FALSE(r.All("step_done", std::string(psz) + " ").empty()) << psz;

    // Listed: every camera of the brands once (by MAC: the two sharing an
    // address are two rows), the link-local one at its own address.
    std::map<std::string, std::string> mExpect;
    for (const nxdevsim::OfficeCam &c : nxdevsim::OfficeLab::Cams())
        if (c.strName.compare(0, 4, "ACME") != 0) {
            std::string strMac = nxdevsim::LinkMac(nxdevsim::MacOf(c.uMac));
            for (char &ch : strMac)
                ch = ch == ':' ? '-' : (char)std::toupper((unsigned char)ch);
            std::string strModel = c.strModel.empty() ? c.strName.substr(0, c.strName.find('-')) : c.strModel;
            mExpect[strMac] = strMac + "|" + c.strIp + "|" + strModel;
        }
    for (const char *pszDump : {"start", "refresh", "brands_again"}) {
        std::vector<std::string> vRows = r.Rows(pszDump);
        std::sort(vRows.begin(), vRows.end());
        std::vector<std::string> vExpect;
        for (const auto &kv : mExpect)
            vExpect.push_back(kv.second);
        EXPECT_EQ(vExpect, vRows) << pszDump;
    }
    EXPECT_EQ("1", r.First("progress_seen", "refresh ")) << "a search of the filtered brands shows its progress";
    EXPECT_EQ(std::to_string(uAll), r.First("rows", "all_brands ")) << "Shift+F12, F5: every brand";
    EXPECT_EQ("0", r.First("progress_seen", "all_brands ")) << "and no progress window";

    // Sorting: the first click on a column descends, the second ascends.
    std::vector<std::string> vIpDown = Fields(r.Rows("sort1a"), 1), vIpUp = Fields(r.Rows("sort1b"), 1);
    ASSERT_EQ(uRows, vIpDown.size());
    EXPECT_TRUE(std::is_sorted(vIpDown.begin(), vIpDown.end(),
                               [](const std::string &a, const std::string &b) { return IpOrder(a) > IpOrder(b); }));
    EXPECT_TRUE(std::is_sorted(vIpUp.begin(), vIpUp.end(),
                               [](const std::string &a, const std::string &b) { return IpOrder(a) < IpOrder(b); }));
    std::vector<std::string> vModelsDown = Fields(r.Rows("sort2a"), 2), vMacsUp = Fields(r.Rows("sort0b"), 0);
    EXPECT_TRUE(std::is_sorted(vModelsDown.rbegin(), vModelsDown.rend()));
    EXPECT_TRUE(std::is_sorted(vMacsUp.begin(), vMacsUp.end()));
    EXPECT_EQ("1", r.First("setup_enabled")) << "one selected row enables the device commands";
    EXPECT_EQ("1", r.First("about_closed"));

    // The GUI thread answered in time outside the progress windows.
    std::string strWorst = r.First("worst_uncovered");
    std::fprintf(stderr, "GUI lateness: worst %s, outside progress windows %s\n", r.First("worst").c_str(),
                 strWorst.c_str());
    // The goal is 100 ms. Under the sanitizers the toolkit's own building of
    // a dialog (the About box) has taken up to 176 ms on a loaded machine, so
    // such a build holds the GUI thread to three times the goal.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int iBoundMs = 300;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    const int iBoundMs = 300;
#else
    const int iBoundMs = 100;
#endif
#else
    const int iBoundMs = 100;
#endif
    EXPECT_LE(std::atoi(strWorst.c_str()), iBoundMs) << ReadFile(run.strReport);

    // Nothing left behind.
    EXPECT_TRUE(office.Aliases().empty()) << "the alias goes with the program";
    EXPECT_EQ(std::string::npos, office.Neighbours().find("PERMANENT")) << office.Neighbours();
    struct stat tStat;
    EXPECT_NE(0, stat((run.strHome + "/" NX2_LOCK_NAME).c_str(), &tStat)) << "the lock goes too";
    EXPECT_EQ(std::vector<std::string>{}, DirEntries(run.strTmp)) << "no temporary file or folder";
    EXPECT_GE(r.All("shot").size(), 9u) << "one picture per step";
}

// A thousand devices from four hosts: every one listed after Refresh, each
// column sorted, a selection answered; the figures go to the log (the
// release build's to bench/README.md).
TEST(Walkthrough, ThousandDevicesListSortAndSelect)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("walkthrough-scale");
    nxdevsim::BusyLan lan(strDir, 4, 1000, ",\"name\":\"QRLN-IP8330\",\"model\":\"IP8330\"");
    ProgramRun run(lan.Lab(), lan.Pc(), strDir, "scale", 1000, 1000, 240000);
    const Report &r = run.report;
    ASSERT_TRUE(run.bEnded) << run.strOutput;
    EXPECT_TRUE(r.All("error").empty()) << ReadFile(run.strReport);
    EXPECT_EQ("1000", r.First("rows", "refresh "));
    std::string strRefresh = r.First("refresh_to_last_row_ms", "refresh ");
    std::fprintf(stderr, "1000 devices: Refresh to last row %s ms; sorts", strRefresh.c_str());
    for (const std::string &s : r.All("sort_ms"))
        std::fprintf(stderr, " [%s]", s.c_str());
    std::fprintf(stderr, "; select %s; worst lateness %s\n", r.First("select_ms").c_str(), r.First("worst").c_str());
    EXPECT_EQ(6u, r.All("sort_ms").size());
    for (const std::string &s : r.All("sort_ms"))  // every device is of one model
        EXPECT_TRUE(s.find("unchanged") == std::string::npos || s.compare(0, 5, "sort2") == 0) << s;
}

}  // namespace
