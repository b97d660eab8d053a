// Steps of an older device's firmware upgrade: the temporary folder, the
// local walk visitors, the upload progress, and the wait for the restart by
// the system's ping program (started with an argument vector, no shell).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "DeviceCGIPriv.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSFile.h"

namespace {

// Guards the program name below. PingOnce holds it just long enough to copy the name, so a change
// made during a ping takes effect at the next try.
std::mutex g_tPingLock;
std::string g_strPing = "ping";

// 1 the host answered, 0 it did not, -1 the program did not start.
int PingOnce(const char *pszHost)
{
    std::string strProgram;
    {
        std::lock_guard<std::mutex> g(g_tPingLock);
        strProgram = g_strPing;
    }
    int afd[2];
    // O_CLOEXEC keeps the pipe ends out of the started program. The dup2 calls in the child make
    // copies without that flag, so its output still reaches the pipe.
    if (pipe2(afd, O_CLOEXEC) != 0)
        return -1;
    int afdErr[2];  // the child reports a failed exec through this
    if (pipe2(afdErr, O_CLOEXEC) != 0) {
        close(afd[0]);
        close(afd[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(afd[0]);
        close(afd[1]);
        close(afdErr[0]);
        close(afdErr[1]);
        return -1;
    }
    // Between fork and exec the child keeps to plain system calls, since another thread may have
    // held a lock, such as the allocator's, at the moment of the fork. That is why the program
    // name was copied beforehand.
    if (pid == 0) {
        dup2(afd[1], 1);
        int fdNull = open("/dev/null", O_WRONLY);
        if (fdNull >= 0)
            dup2(fdNull, 2);
        const char *apsz[] = {strProgram.c_str(), "-c", "1", "-w", "1", pszHost, nullptr};
        execvp(apsz[0], (char *const *)apsz);
        // Reached only when execvp failed. The byte tells the parent so, and _exit leaves without
        // running the parent's exit handlers or flushing its buffers.
        char ch = 1;
        (void)!write(afdErr[1], &ch, 1);
        _exit(127);
    }
    // The parent must close its copies of the write ends, or the reads below would never see the
    // end of the pipes.
    close(afd[1]);
    close(afdErr[1]);
    std::string strOut;
    char ach[512];
    ssize_t n;
    // Reading comes before waitpid, so a child with much output cannot block on a full pipe while
    // the parent waits for it.
    while ((n = read(afd[0], ach, sizeof(ach))) > 0 && strOut.size() < 65536)
        strOut.append(ach, (size_t)n);
    close(afd[0]);
    char ch = 0;
    // A successful exec closes the child's write end and read returns 0; a failed one delivers one
    // byte.
    bool bExecFailed = read(afdErr[0], &ch, 1) == 1;
    close(afdErr[0]);
    int iStatus = 0;
    // The child is reaped on both outcomes. The result rests on the printed text, not on iStatus.
    waitpid(pid, &iStatus, 0);
    if (bExecFailed)
        return -1;
    // A line of the output (up to 254 characters) naming the reply's TTL.
    size_t sizStart = 0;
    while (sizStart < strOut.size()) {
        size_t sizEnd = strOut.find('\n', sizStart);
        if (sizEnd == std::string::npos)
            sizEnd = strOut.size();
        std::string strLine = strOut.substr(sizStart, std::min<size_t>(sizEnd - sizStart, 254));
        if (strLine.find("ttl=") != std::string::npos || strLine.find("TTL=") != std::string::npos)
            return 1;
        sizStart = sizEnd + 1;
    }
    return 0;
}

}  // namespace

void DeviceCGI_SetPingProgram(const char *pszPath)
{
    std::lock_guard<std::mutex> g(g_tPingLock);
    // Null or an empty text brings back plain "ping", which execvp looks up in PATH.
    g_strPing = pszPath != nullptr && pszPath[0] != '\0' ? pszPath : "ping";
}

void DeviceCGI_SetProgressCallback(TDeviceCGIContext *c, PFDeviceCGIProgress pfProgress, void *pvUser)
{
    if (c == nullptr)
        return;
    c->pfProgress = pfProgress;
    c->pvProgressUser = pvUser;
}

// The type behind pvArg depends on dwSub: 6 passes the TDeviceCGIProgress, 12 the path of the
// local entry, and 9 to 11 pass null. The callback runs in the caller's thread and holds up the
// step until it returns.
void DeviceCGI_Progress(TDeviceCGIContext *c, uint32_t dwSub, const void *pvArg)
{
    if (c->pfProgress != nullptr)
        c->pfProgress(c, c->pvProgressUser, DCGI_NOTIFY_PROGRESS, dwSub, pvArg);
}

SCODE DeviceCGI_MakeTempDir(char *pszPath)
{
    if (pszPath == nullptr)
        return ERR_INVALID_ARG;
    // The buffer must hold DCGI_PATH_SIZE bytes. It is emptied first, so it reads as an empty text
    // when there is no private folder.
    pszPath[0] = '\0';
    const char *pszDir = ConfigFile_PrivateFolder();
    if (pszDir == nullptr)
        return DEVICECGI_E_FILE;
    return OSDir_MakeTemp(pszDir, "ext", pszPath, DCGI_PATH_SIZE) == S_OK ? S_OK : DEVICECGI_E_FILE;
}

static bool Cancelled(const TDeviceCGIContext *c)
{
    // A cancel request counts only while the context is marked as cancellable; otherwise the walk
    // goes on.
    return c->bCancel.load() != 0 && c->bCancellable != 0;
}

// Adds one file to iTotal, which is not reset here. Folders and files that stat cannot read add
// nothing; 0 is returned once the upgrade is cancelled.
int DeviceCGI_AddFileSize(void *pvSlot, const char *pszBase, const char *pszRelative, int bIsFile)
{
    TDeviceCGISlot *s = (TDeviceCGISlot *)pvSlot;
    TDeviceCGIContext *c = s->ptCtx;
    if (Cancelled(c))
        return 0;
    if (bIsFile) {
        std::string strPath = std::string(pszBase) + "/" + pszRelative;
        struct stat st;
        if (stat(strPath.c_str(), &st) == 0)
            c->tProgress.iTotal += (int32_t)st.st_size;
    }
    return 1;
}

// rmdir removes only empty folders, so the walk has to hand over a folder's contents before the
// folder itself. Cancelling is not looked at, and notice 12 reports each entry handled, whether or
// not it could be removed.
int DeviceCGI_RemoveLocalEntry(void *pvSlot, const char *pszBase, const char *pszRelative, int bIsFile)
{
    TDeviceCGISlot *s = (TDeviceCGISlot *)pvSlot;
    std::string strPath = std::string(pszBase) + "/" + pszRelative;
    if (bIsFile)
        unlink(strPath.c_str());
    else
        rmdir(strPath.c_str());
    DeviceCGI_Progress(s->ptCtx, 12, strPath.c_str());
    return 1;
}

void DeviceCGI_OnUploadProgress(TPoolRequest hRequest, void *pvSlot, uint32_t dwCode, uint32_t dwValue)
{
    (void)hRequest;
    TDeviceCGISlot *s = (TDeviceCGISlot *)pvSlot;
    TDeviceCGIProgress &p = s->ptCtx->tProgress;
    if (dwCode == REQUESTPOOL_PROGRESS_START) {
        p.iFileSize = (int32_t)dwValue;
        p.iFileSent = 0;
    } else if (dwCode == REQUESTPOOL_PROGRESS_SENT) {
        // dwValue is the running count for the current file, so only the growth goes into the
        // overall iSent: 1000 after 400 adds 600. This must happen before iFileSent takes the new
        // value.
        p.iSent += (int32_t)dwValue - p.iFileSent;
        p.iFileSent = (int32_t)dwValue;
    } else {
        return;
    }
    DeviceCGI_Progress(s->ptCtx, 6, &p);
}

// A restart is proven by two changes in order: the host stops answering, then answers again.
// Answers before the first silence only mean that the device has not gone down yet.
SCODE DeviceCGI_WaitReboot(uint32_t dwTimeoutMs, TDeviceCGIContext *c)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    // "-w" as a host would be an option of the program, not a device.
    if (c->szHost[0] == '\0' || c->szHost[0] == '-')
        return ERR_INVALID_ARG;
    const uint64_t qwStart = OSClock_GetMs();
    DeviceCGI_Progress(c, 9, nullptr);
    bool bGone = false;
    for (;;) {
        // The limit is tested only between tries, so the call can outlast it by one ping and one
        // pause.
        if (OSClock_GetMs() - qwStart > dwTimeoutMs)
            return DEVICECGI_E_NO_REBOOT;
        int r = PingOnce(c->szHost);
        // Ends at once, because a ping that cannot run must not be taken for a silent host.
        if (r < 0)
            return DEVICECGI_E_NO_PING;
        if (r == 0 && !bGone) {
            bGone = true;
            DeviceCGI_Progress(c, 10, nullptr);
        } else if (r == 1 && bGone) {
            DeviceCGI_Progress(c, 11, nullptr);
            return S_OK;
        }
        OSClock_SleepMs(1000);
    }
}

// Fills an ICMP echo request: type 8, code 0, sequence 0 and the low 16 bits of the process id as
// identifier. The checksum field stays zero, as it must be while the sum is computed. Bytes 8 to
// 11 are left as the caller had them.
void DeviceCGI_InitEchoRequest(uint8_t *pby, size_t sizLength)
{
    if (pby == nullptr || sizLength < 8)
        return;
    uint16_t wId = (uint16_t)(getpid() & 0xFFFF);
    pby[0] = 8;
    pby[1] = 0;
    pby[2] = pby[3] = 0;
    std::memcpy(pby + 4, &wId, 2);
    pby[6] = pby[7] = 0;
    for (size_t i = 12; i < sizLength; ++i)
        pby[i] = 0x45;
}

uint16_t DeviceCGI_InternetChecksum(const void *pvData, size_t sizLength)
{
    const uint8_t *pby = (const uint8_t *)pvData;
    uint32_t dwSum = 0;
    size_t i = 0;
    for (; i + 1 < sizLength; i += 2) {
        uint16_t w;
        // memcpy reads the word at any alignment and in the machine's byte order, so the result
        // must be stored back in that same order.
        std::memcpy(&w, pby + i, 2);
        dwSum += w;
    }
    if (i < sizLength)
        dwSum += pby[i];
    // Carries are folded back until none is left, since one fold can create another: 0x1FFFF
    // becomes 0x10000, then 1.
    while (dwSum >> 16)
        dwSum = (dwSum & 0xFFFFu) + (dwSum >> 16);
    return (uint16_t)~dwSum;
}

int64_t DeviceCGI_ElapsedMs(int64_t llEarlierS, int32_t iEarlierMs, int64_t llLaterS, int32_t iLaterMs)
{
    // The millisecond part may be negative and still comes out right: from 5 s 900 ms to 7 s 100
    // ms is 2000 - 800 = 1200.
    return (llLaterS - llEarlierS) * 1000 + (iLaterMs - iEarlierMs);
}
