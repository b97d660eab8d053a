// The reboot wait by the system's ping program: the device must first stop
// answering and then answer again. The program is started directly with an
// argument vector (never a shell), and the host, outside input, can never
// become an option. Blocks the caller up to the limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "oslayer/OSClock.h"
#include "servermanager/Upgrade.h"
#include "Upgrade_PingPriv.h"

// Starts one ping process per round and waits for the answers to stop and then return.
// Upgrade_PingCommand runs the rounds up to the limit; Ping_Round reads the program's output
// through a pipe and passes it to the scan. A scan is one init, any number of feeds and one end,
// which lets a line split between two reads still be judged as one. An answer ends the wait only
// after a silent round.
#define UPG_PING_ROUND_CAP_MS 4000u  // a round whose program outlives this is ended

static const char *const s_apszPingPrograms[] = {"/usr/bin/ping", "/bin/ping"};

// A host text that ping can only read as its operand: an address or a name.
static int Ping_HostIsSafe(const char *pszHost)
{
    size_t n = 0;
    // A leading '-' would make the host look like an option.
    if (pszHost == nullptr || pszHost[0] == '\0' || pszHost[0] == '-')
        return 0;
    for (; pszHost[n] != '\0'; ++n) {
        char ch = pszHost[n];
        int bOk = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                  ch == '-' || ch == ':' || ch == '_';
        if (!bOk || n >= DEVINFO_HOST_SIZE)
            return 0;
    }
    return 1;
}

static void Ping_Notify(PFSMONotify pfNotify, void *pvContext, uint32_t dwCode)
{
    if (pfNotify != nullptr) {
        TSMONotifyInfo tInfo = {nullptr, pvContext, 0, 0, (SCODE)dwCode};
        pfNotify(&tInfo);
    }
}

void Upgrade_PingScanInit(TUpgradePingScan *ptScan)
{
    ptScan->szLine[0] = '\0';
    ptScan->dwLine = 0;
    ptScan->bAnswered = 0;
}

static void Ping_JudgeLine(TUpgradePingScan *ptScan)
{
    // The line may be filled to UPG_PING_LINE_MAX, so the buffer needs one more byte for this NUL.
    ptScan->szLine[ptScan->dwLine] = '\0';
    // A reply line shows the time to live, while "unreachable" messages and the summary do not.
    // The flag is only ever set here, so one reply is enough for the round.
    if (std::strstr(ptScan->szLine, "ttl=") != nullptr || std::strstr(ptScan->szLine, "TTL=") != nullptr)
        ptScan->bAnswered = 1;
    ptScan->dwLine = 0;
}

void Upgrade_PingScanFeed(TUpgradePingScan *ptScan, const char *pchData, size_t sizData)
{
    for (size_t i = 0; i < sizData; ++i) {
        // A full line is judged without waiting for its LF, and the character that did not fit
        // starts the next piece.
        if (pchData[i] == '\n' || ptScan->dwLine == UPG_PING_LINE_MAX) {
            Ping_JudgeLine(ptScan);
            if (pchData[i] == '\n')
                continue;
        }
        ptScan->szLine[ptScan->dwLine++] = pchData[i];
    }
}

int Upgrade_PingScanEnd(TUpgradePingScan *ptScan)
{
    // The last output may lack a LF, so what is left is judged too.
    Ping_JudgeLine(ptScan);
    return ptScan->bAnswered;
}

// One echo request. Out *pbAnswered. 0; UPGRADE_E_PING_START.
static SCODE Ping_Round(const char *pszHost, int *pbAnswered)
{
    SCODE sc = UPGRADE_E_PING_START;
    int aiPipe[2] = {-1, -1};
    pid_t pid = -1;
    posix_spawn_file_actions_t tActs;
    int bActs = 0;
    // The C locale keeps ping's output untranslated for the text search.
    char *apszEnv[] = {(char *)"LC_ALL=C", (char *)"PATH=/usr/bin:/bin", nullptr};
    TUpgradePingScan tScan;
    Upgrade_PingScanInit(&tScan);
    *pbAnswered = 0;

    // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 for its standard
    // output does not inherit that flag.
    if (pipe2(aiPipe, O_CLOEXEC) == 0 && posix_spawn_file_actions_init(&tActs) == 0) {
        bActs = 1;
        posix_spawn_file_actions_adddup2(&tActs, aiPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&tActs, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&tActs, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        for (const char *pszProgram : s_apszPingPrograms) {
            // "--" ends the options: the host is the only operand.
            char *apszArgv[] = {(char *)"ping", (char *)"-n", (char *)"-c", (char *)"1",     (char *)"-W", (char *)"1",
                                (char *)"-w",   (char *)"1",  (char *)"--", (char *)pszHost, nullptr};
            if (access(pszProgram, X_OK) == 0 && posix_spawn(&pid, pszProgram, &tActs, nullptr, apszArgv, apszEnv) == 0)
                break;
            // A failed start leaves pid unspecified, so it is reset before the next path is tried.
            pid = -1;
        }
    }
    // The parent must give up its write end: otherwise read would never see the end of the output,
    // and each round would last the full 4000 ms.
    if (aiPipe[1] >= 0)
        close(aiPipe[1]);
    if (pid > 0) {
        sc = S_OK;
        uint64_t qwEnd = OSClock_GetMs() + UPG_PING_ROUND_CAP_MS;
        for (;;) {
            struct pollfd tPoll = {aiPipe[0], POLLIN, 0};
            // The time left is worked out anew for each poll, so many small reads cannot stretch a
            // round beyond the cap.
            uint64_t qwLeft = OSClock_MsUntil(qwEnd);
            if (qwLeft == 0 || poll(&tPoll, 1, (int)qwLeft) <= 0)
                break;
            char ach[256];
            ssize_t n = read(aiPipe[0], ach, sizeof(ach));
            if (n <= 0)
                break;
            Upgrade_PingScanFeed(&tScan, ach, (size_t)n);
        }
        *pbAnswered = Upgrade_PingScanEnd(&tScan);
        int iStatus = 0;
        // Zero means the program is still running. It is killed, and the second waitpid collects
        // it so that no zombie stays behind.
        if (waitpid(pid, &iStatus, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &iStatus, 0);
        }
    }
    if (aiPipe[0] >= 0)
        close(aiPipe[0]);
    if (bActs)
        posix_spawn_file_actions_destroy(&tActs);
    return sc;
}

SCODE Upgrade_PingCommand(uint32_t dwLimitMs, const char *pszHost, const TUpgradeTiming *ptTiming, PFSMONotify pfNotify,
                          void *pvContext)
{
    SCODE sc = UPGRADE_E_PING_LIMIT;
    uint32_t dwRoundMs = (ptTiming && ptTiming->dwPingRoundMs) ? ptTiming->dwPingRoundMs : 1000u;
    uint64_t qwStart = OSClock_GetMs();
    int bGone = 0;
    // Checked before the first notification, so a refused host reports no progress.
    if (!Ping_HostIsSafe(pszHost))
        return ERR_INVALID_ARG;
    Ping_Notify(pfNotify, pvContext, UPG_REBOOT);
    // The limit is tested between rounds only, so the call can overrun it by one round and its
    // pause. A limit of 0 sends no ping and returns the limit code.
    while (OSClock_GetMs() - qwStart < dwLimitMs) {
        uint64_t qwRound = OSClock_GetMs();
        int bAnswered = 0;
        SCODE scRound = Ping_Round(pszHost, &bAnswered);
        if (scRound != S_OK) {
            sc = scRound;
            break;
        }
        // Rounds that answer yes, no, no, yes report UPG_REBOOTING after the second and
        // UPG_REBOOT_DONE after the fourth. A device already silent in the first round counts as
        // gone.
        if (!bGone && !bAnswered) {
            bGone = 1;
            Ping_Notify(pfNotify, pvContext, UPG_REBOOTING);
        } else if (bGone && bAnswered) {
            Ping_Notify(pfNotify, pvContext, UPG_REBOOT_DONE);
            sc = S_OK;
            break;
        }
        uint64_t qwSpent = OSClock_GetMs() - qwRound;
        // Fills the round up to its length: after 300 ms of a 1000 ms round it sleeps 700.
        if (qwSpent < dwRoundMs)
            OSClock_SleepMs((uint32_t)(dwRoundMs - qwSpent));
    }
    return sc;
}
