/*
 * Starts a system tool by its bare name and waits for it by polling against a deadline, and checks
 * the text form of IPv4 and hardware addresses. The two checks keep no state and do not depend on
 * the runner.
 */
#include "NetCommand.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "oslayer/OSClock.h"

extern char **environ;

int NetCommand_Run(const std::vector<std::string> &vArgv, uint32_t dwTimeoutMs)
{
    // A slash could lead out of the fixed folders, as "../x" would.
    if (vArgv.empty() || vArgv[0].empty() || vArgv[0].find('/') != std::string::npos) {
        return -1;
    }
    std::string strPath;
    for (const char *pszDir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string s = std::string(pszDir) + vArgv[0];
        if (access(s.c_str(), X_OK) == 0) {
            strPath = s;
            break;
        }
    }
    if (strPath.empty()) {
        return -1;
    }
    std::vector<char *> vPtrs;
    for (const auto &s : vArgv) {
        vPtrs.push_back(const_cast<char *>(s.c_str()));
    }
    vPtrs.push_back(nullptr);
    posix_spawn_file_actions_t tActions;
    posix_spawn_file_actions_init(&tActions);
    posix_spawn_file_actions_addopen(&tActions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&tActions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&tActions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int iErr = posix_spawn(&pid, strPath.c_str(), &tActions, nullptr, vPtrs.data(), environ);
    posix_spawn_file_actions_destroy(&tActions);
    if (iErr != 0) {
        return -1;
    }
    uint64_t qwEnd = OSClock_GetMs() + dwTimeoutMs;
    int iStatus = 0;
    for (;;) {
        // Does not block, so the deadline below gets its turn. A tool that has finished is noticed
        // before the time is checked.
        pid_t r = waitpid(pid, &iStatus, WNOHANG);
        if (r == pid) {
            break;
        }
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        if (OSClock_MsUntil(qwEnd) == 0) {
            kill(pid, SIGKILL);
            // The killed child must still be collected, or it would stay behind as a zombie.
            while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        OSClock_SleepMs(2);
    }
    // A tool ended by a signal has no exit status and gives -1.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

bool NetCommand_IsDottedIPv4(const char *pszText)
{
    if (pszText == nullptr) {
        return false;
    }
    in_addr a;
    char sz[16];
    // Converting back and comparing admits just the canonical spelling.
    return inet_pton(AF_INET, pszText, &a) == 1 && inet_ntop(AF_INET, &a, sz, sizeof sz) != nullptr &&
           std::strcmp(sz, pszText) == 0;
}

bool NetCommand_IsMacText(const char *pszText)
{
    if (pszText == nullptr || std::strlen(pszText) != 17) {
        return false;
    }
    for (int i = 0; i < 17; ++i) {
        // Positions 2, 5, 8, 11 and 14 must hold colons.
        if (i % 3 == 2 ? pszText[i] != ':' : !std::isxdigit((unsigned char)pszText[i])) {
            return false;
        }
    }
    return true;
}
