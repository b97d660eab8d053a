// What the walkthrough's test and its step groups' checks share: the
// person stand-in's report, a run of the real executable in a lab, and the
// record each step group gives of its devices, settings and checks.
#ifndef TESTS_APP_WALKTHROUGH_SUPPORT_H
#define TESTS_APP_WALKTHROUGH_SUPPORT_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "LabTest.h"
#include "OfficeLab.h"
#include "main_support.h"

namespace nxwalk {

inline std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> DirEntries(const std::string &strDir)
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

inline int Field(const std::string &strRows, int iField, std::string *pstr)
{
    std::istringstream in(strRows);
    for (int i = 0; i <= iField; ++i)
        std::getline(in, *pstr, '|');
    return 0;
}

inline std::vector<std::string> Fields(const std::vector<std::string> &vRows, int iField)
{
    std::vector<std::string> v;
    for (const std::string &s : vRows) {
        std::string str;
        Field(s, iField, &str);
        v.push_back(str);
    }
    return v;
}

inline uint32_t IpOrder(const std::string &s)
{
    unsigned a, b, c, d;
    return std::sscanf(s.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4 ? (a << 24) | (b << 16) | (c << 8) | d
                                                                      : 0xffffffffu;
}

// A run of the real executable in the lab host pc, with the person stand-in
// loaded; waits until the program has ended (at most iLimitMs).
struct ProgramRun {
    ProgramRun(nxlab::Lab &lab, nxlab::Host &pc, const std::string &strDir, const std::string &strMode, unsigned uRows,
               unsigned uAllRows, int iLimitMs, const std::string &strSettings = "", const std::string &strGroups = "")
        : strHome(strDir + "/home"), strTmp(strDir + "/tmp"), strReport(strDir + "/walk-report.txt")
    {
        ::mkdir(strHome.c_str(), 0700);
        ::mkdir((strHome + "/Desktop").c_str(), 0755);  // a person's home has one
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
        std::ofstream(strDir + "/nexaro2.conf") << strSettings;
        std::vector<std::string> vArgv = {"/usr/bin/env",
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
                                          "NEXARO2_CONFIG=" + strDir + "/nexaro2.conf"};
        if (!strGroups.empty())
            vArgv.push_back("NX_WALK_GROUPS=" + strGroups);
        vArgv.push_back(NX_NEXARO2_PATH);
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

// One step group of the office walk (its driver steps are in the stand-in).
struct WalkGroup {
    std::string strName;                      // its word in NX_WALK_GROUPS
    std::map<size_t, std::string> mCamExtra;  // more profile keys of a camera (index into Cams())
    std::vector<std::string> vSettings;       // more lines of the program's settings file
    std::vector<std::string> vHttpScript;     // entries of the DDNS simulator's "http" object
    std::string strQrlnScript;                // its "qrln" object ("" for none)
    std::map<size_t, std::string> mIpAfter;   // a camera's address after the group's steps
    // Before the lab starts, given the test's folder: files the person will pick.
    std::function<void(const std::string &)> fnPrepare;
    std::function<void(nxdevsim::OfficeLab &, const ProgramRun &)> fnCheck;  // after the program ended
};

WalkGroup SmartSetupGroup();   // walkthrough_smart_checks.cpp
WalkGroup ManualSetupGroup();  // walkthrough_manual_checks.cpp
WalkGroup DeviceGroup();       // walkthrough_devices_checks.cpp

}  // namespace nxwalk

#endif
