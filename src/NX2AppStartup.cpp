// The Linux form of the start-up: the privileged relaunch through pkexec,
// the stale-lock check over /proc, and what the privileged instance starts
// for the person who asked for it (as that person, never as root).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "NX2App.h"
#include "NX2Utility.h"

extern char **environ;

namespace {

std::string g_strElevation;
std::string g_strBrowser;

std::string FromEnv(const char *pszName, const char *pszDefault)
{
    const char *psz = std::getenv(pszName);
    return psz != nullptr && *psz != '\0' ? psz : pszDefault;
}

std::string OwnExecutable()
{
    char sz[4096];
    ssize_t n = readlink("/proc/self/exe", sz, sizeof sz - 1);
    return n > 0 ? std::string(sz, (size_t)n) : std::string();
}

std::string BaseName(const std::string &str)
{
    size_t uSlash = str.rfind('/');
    return uSlash == std::string::npos ? str : str.substr(uSlash + 1);
}

std::string LockPath()
{
    wxString str = wxGetHomeDir() + "/" NX2_LOCK_NAME;
    return std::string(str.fn_str());
}

// Who the started program runs as; bDrop clear: as this process.
struct TRunAs {
    bool bDrop = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> vGroups;
};

// Starts vArgv[0] (an absolute path) in a session of its own and does not
// wait for it. With bHoldParent a small copy of this process stays its
// parent until it ends, since pkexec refuses a caller whose parent has gone;
// otherwise the copy leaves at once and is reaped here. Everything the
// children use is prepared before the fork (the process has threads).
// 0 when the program was executed, -1 when it could not be.
int SpawnDetached(const std::vector<std::string> &vArgv, const std::vector<std::string> *pvEnv, const TRunAs &tAs,
                  bool bHoldParent)
{
    if (vArgv.empty() || vArgv[0].empty() || vArgv[0][0] != '/') {
        return -1;
    }
    std::vector<char *> vpArgv, vpEnv;
    for (const auto &s : vArgv) {
        vpArgv.push_back(const_cast<char *>(s.c_str()));
    }
    vpArgv.push_back(nullptr);
    if (pvEnv != nullptr) {
        for (const auto &s : *pvEnv) {
            vpEnv.push_back(const_cast<char *>(s.c_str()));
        }
        vpEnv.push_back(nullptr);
    }
    char **ppEnv = pvEnv != nullptr ? vpEnv.data() : environ;
    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pidChild = fork();
    if (pidChild < 0) {
        close(afd[0]);
        close(afd[1]);
        return -1;
    }
    if (pidChild == 0) {
        close(afd[0]);
        setsid();
        pid_t pidProgram = fork();
        if (pidProgram < 0) {
            int iErr = errno;
            (void)!write(afd[1], &iErr, sizeof iErr);
            _exit(127);
        }
        if (pidProgram == 0) {
            // None of the privileged process's descriptors (raw and packet
            // sockets among them) reach the program; the report pipe closes on exec.
            if (afd[1] > 3) {
                close_range(3, (unsigned)afd[1] - 1, 0);
            }
            close_range((unsigned)afd[1] + 1, ~0u, 0);
            if (tAs.bDrop && (setgroups(tAs.vGroups.size(), tAs.vGroups.data()) != 0 || setgid(tAs.gid) != 0 ||
                              setuid(tAs.uid) != 0 || setuid(0) == 0)) {
                int iErr = EPERM;
                (void)!write(afd[1], &iErr, sizeof iErr);
                _exit(127);
            }
            execve(vpArgv[0], vpArgv.data(), ppEnv);
            int iErr = errno;
            (void)!write(afd[1], &iErr, sizeof iErr);
            _exit(127);
        }
        close(afd[1]);
        if (!bHoldParent) {
            _exit(0);
        }
        int iStatus = 0;
        while (waitpid(pidProgram, &iStatus, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 127);
    }
    close(afd[1]);
    int iErr = 0;
    ssize_t n;
    do {
        n = read(afd[0], &iErr, sizeof iErr);
    } while (n < 0 && errno == EINTR);
    close(afd[0]);
    if (!bHoldParent) {
        while (waitpid(pidChild, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return n == (ssize_t)sizeof iErr ? -1 : 0;
}

void KeepEnv(std::vector<std::string> &v, const char *pszName)
{
    const char *psz = std::getenv(pszName);
    if (psz != nullptr) {
        v.push_back(std::string(pszName) + "=" + psz);
    }
}

// The person pkexec started us for: 1 and tAs/vEnv filled; 0 when the
// program was not started through pkexec (run as this process); -1 when
// the named user cannot be found.
int InvokingUser(TRunAs &tAs, std::vector<std::string> &vEnv)
{
    const char *pszUid = std::getenv("PKEXEC_UID");
    if (pszUid == nullptr || *pszUid == '\0') {
        return 0;
    }
    char *pszEnd = nullptr;
    errno = 0;
    unsigned long ulUid = std::strtoul(pszUid, &pszEnd, 10);
    if (errno != 0 || *pszEnd != '\0' || pszUid[0] < '0' || pszUid[0] > '9' || ulUid > 0x7fffffffUL) {
        return -1;
    }
    if ((uid_t)ulUid == geteuid()) {
        return 0;
    }
    std::vector<char> vBuf(16384);
    passwd tPw, *ptPw = nullptr;
    if (getpwuid_r((uid_t)ulUid, &tPw, vBuf.data(), vBuf.size(), &ptPw) != 0 || ptPw == nullptr) {
        return -1;
    }
    tAs.bDrop = true;
    tAs.uid = ptPw->pw_uid;
    tAs.gid = ptPw->pw_gid;
    int iGroups = 64;
    tAs.vGroups.assign((size_t)iGroups, 0);
    if (getgrouplist(ptPw->pw_name, ptPw->pw_gid, tAs.vGroups.data(), &iGroups) < 0) {
        tAs.vGroups.assign((size_t)iGroups, 0);
        if (getgrouplist(ptPw->pw_name, ptPw->pw_gid, tAs.vGroups.data(), &iGroups) < 0) {
            iGroups = 1;
            tAs.vGroups.assign(1, ptPw->pw_gid);
        }
    }
    tAs.vGroups.resize((size_t)iGroups);

    std::string strHome = ptPw->pw_dir;
    vEnv.push_back("HOME=" + strHome);
    vEnv.push_back(std::string("USER=") + ptPw->pw_name);
    vEnv.push_back(std::string("LOGNAME=") + ptPw->pw_name);
    vEnv.push_back(std::string("SHELL=") + (ptPw->pw_shell != nullptr ? ptPw->pw_shell : "/bin/sh"));
    vEnv.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    for (const char *psz : {"DISPLAY", "XAUTHORITY", "LANG", "LC_ALL", "LANGUAGE"}) {
        KeepEnv(vEnv, psz);
    }
    // The person's session bus and runtime folder, where a session has them.
    std::string strRun = "/run/user/" + std::to_string(ptPw->pw_uid);
    struct stat tStat;
    if (stat(strRun.c_str(), &tStat) == 0 && tStat.st_uid == ptPw->pw_uid) {
        vEnv.push_back("XDG_RUNTIME_DIR=" + strRun);
        if (stat((strRun + "/bus").c_str(), &tStat) == 0) {
            vEnv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + strRun + "/bus");
        }
    }
    return 1;
}

}  // namespace

std::string NX2_GetElevationProgram()
{
    return g_strElevation.empty() ? FromEnv("NEXARO2_ELEVATE", "/usr/bin/pkexec") : g_strElevation;
}

void NX2_SetElevationProgram(const std::string &strPath)
{
    g_strElevation = strPath;
}

std::string NX2_GetInvokingUserHome()
{
    TRunAs tAs;
    std::vector<std::string> vEnv;
    int i = InvokingUser(tAs, vEnv);
    if (i == 0) {
        return std::string(wxGetHomeDir().fn_str());
    }
    for (const std::string &str : vEnv) {
        if (i > 0 && str.rfind("HOME=", 0) == 0) {
            return str.substr(5);
        }
    }
    return std::string();
}

void NX2_SetBrowserProgram(const std::string &strPath)
{
    g_strBrowser = strPath;
}

// The running executable rather than the first argument: pkexec wants an
// absolute path, and the polkit action names the installed one.
int RelaunchWithPrivileges()
{
    std::string strSelf = OwnExecutable();
    if (strSelf.empty()) {
        return -1;
    }
    TRunAs tAsSelf;
    return SpawnDetached({NX2_GetElevationProgram(), strSelf, NX2_PRIVILEGED_ARG}, nullptr, tAsSelf, true);
}

int RemoveStaleLockFile()
{
    return unlink(LockPath().c_str()) == 0 ? 0 : -1;
}

int NX2_CheckStaleLock()
{
    std::string strPath = LockPath();
    struct stat tStat;
    if (lstat(strPath.c_str(), &tStat) != 0) {
        return 0;
    }
    std::string strLine;
    {
        std::ifstream f(strPath);
        char sz[64] = {0};
        f.getline(sz, sizeof sz);
        strLine = sz;
    }
    bool bDigits = !strLine.empty() && strLine.size() <= 9;
    for (char c : strLine) {
        bDigits = bDigits && c >= '0' && c <= '9';
    }
    bool bKeep = false;
    if (bDigits && std::atol(strLine.c_str()) > 0) {
        std::ifstream f("/proc/" + std::to_string(std::atol(strLine.c_str())) + "/cmdline", std::ios::binary);
        std::string strArg0;
        if (f && std::getline(f, strArg0, '\0')) {
            // Our own executable, under whatever folder it was started from.
            std::string strSelf = BaseName(OwnExecutable());
            bKeep = !strSelf.empty() && BaseName(strArg0) == strSelf;
        }
    }
    if (bKeep) {
        return 0;
    }
    RemoveStaleLockFile();
    return 1;
}

int NX2_OpenURLAsUser(const wxString &strURL)
{
    std::string strProgram = g_strBrowser.empty() ? FromEnv("NEXARO2_BROWSER", "/usr/bin/xdg-open") : g_strBrowser;
    TRunAs tAs;
    std::vector<std::string> vEnv;
    int iUser = InvokingUser(tAs, vEnv);
    if (iUser < 0) {
        return -1;
    }
    std::string strArg(strURL.utf8_str());
    return SpawnDetached({strProgram, strArg}, iUser == 1 ? &vEnv : nullptr, tAs, false);
}

int NX2_GetInvokingUser(TNX2InvokingUser *ptUser)
{
    if (ptUser == nullptr) {
        return -1;
    }
    TRunAs tAs;
    std::vector<std::string> vEnv;
    int iUser = InvokingUser(tAs, vEnv);
    if (iUser < 0) {
        return -1;
    }
    *ptUser = TNX2InvokingUser();
    if (iUser == 0) {
        ptUser->uUid = (unsigned)geteuid();
        ptUser->uGid = (unsigned)getegid();
        ptUser->strHome = std::string(wxGetHomeDir().fn_str());
        return 0;
    }
    ptUser->bOther = true;
    ptUser->uUid = (unsigned)tAs.uid;
    ptUser->uGid = (unsigned)tAs.gid;
    ptUser->vGroups.assign(tAs.vGroups.begin(), tAs.vGroups.end());
    for (const std::string &s : vEnv) {
        if (s.rfind("HOME=", 0) == 0) {
            ptUser->strHome = s.substr(5);
        }
    }
    return 0;
}
