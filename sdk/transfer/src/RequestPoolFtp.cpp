// Request pool: the FTP side. Each operation runs synchronously on the caller's thread or as
// a job of the pool's workers that notifies its outcome; both wait (bounded) for the
// connection to be up and retry a busy client (bounded).
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oslayer/OSFault.h"
#include "RequestPoolPriv.h"
#include "oslayer/OSClock.h"

// Funnels the FTP operations through one path: a public call checks its arguments, Dispatch waits
// for the connection, and CallRetrying repeats Call while the client is busy, either on the
// caller's thread or inside RunJob on a worker. Connect raises hReadyEvent, which the other
// operations need and RequestPool_CloseFtp takes away. iRunningOps counts operations under way, so
// close and release can wait for them. Results that arrive during a transfer, such as progress and
// listings, come back through RequestPool_FtpEvent into the request.
enum EPoolJob { JOB_CONNECT, JOB_MKD, JOB_CWD, JOB_DELETE, JOB_TRANSFER };

// One asynchronous job's own copy of its arguments, so that a second job cannot overwrite them.
typedef struct {
    // Borrowed, not owned: the count in iRunningOps keeps the request alive until the job is done.
    TPoolRequestRec *r;
    int iKind;
    std::string strLocal, strRemote, strPath;
    // 1 fetches a file, 0 sends one.
    int iDirection;
    int iIsFolder;
    uint32_t dwMaxBytes;
} TPoolJob;

// For progress events pvData is the byte count itself, not a pointer. Counting happens only while
// a put with progress is on.
void RequestPool_FtpEvent(void *pvCtx, uint32_t dwEvent, void *pvData)
{
    TPoolRequestRec *r = (TPoolRequestRec *)pvCtx;
    if (dwEvent == FTPCLIENT_EV_PROGRESS && r->dwProgressMode == 1) {
        r->qwSent += (uintptr_t)pvData;
        r->dwBlocks++;
        // Reports every eighth block and whenever the total is reached: a file of 20 blocks gives
        // calls at 8, 16 and 20. A total of 0 makes every block report.
        if (r->pfProgress != nullptr && (r->dwBlocks % 8 == 0 || r->qwSent >= r->qwProgressTotal))
            r->pfProgress(r, r->pvProgressCtx, REQUESTPOOL_PROGRESS_SENT, (uint32_t)r->qwSent);
    } else if (dwEvent == FTPCLIENT_EV_LISTING) {
        size_t n = std::strlen((const char *)pvData);
        char *p = (char *)OSMem_Alloc(n + 1);
        if (p == nullptr)
            return;
        // The request keeps its own copy of the text. The old listing is freed only once the new
        // one has its memory.
        std::memcpy(p, pvData, n + 1);
        std::free(r->pszListing);
        r->pszListing = p;
        r->sizListing = n;
    }
}

// The connection latch: taken and given back at once, so every operation passes once it is up.
static int WaitReady(TPoolRequestRec *r)
{
    if (OSEvent_Wait(r->hReadyEvent, g_dwPoolReadyWaitMs) != 0)
        return -1;
    // The wait uses up the signal; without setting it again the next operation would time out on a
    // live connection.
    OSEvent_Set(r->hReadyEvent);
    return 0;
}

static SCODE Connect(TPoolRequestRec *r)
{
    TFTPConnectInfo ci = {};
    ci.pszHost = r->tInfo.szHost;
    ci.dwTimeoutMs = r->tInfo.dwTimeoutMs;
    ci.wPort = htons((uint16_t)(r->tInfo.dwPort == 0 ? 21 : r->tInfo.dwPort));
    ci.pszUser = r->tInfo.szUser;  // an empty name is sent as it is, not as "anonymous"
    ci.pszPassword = r->tInfo.szPassword;
    SCODE sc = FTPClient_Connect(r->hFtp, &ci);
    // Only a successful connect raises the latch, so after a failed one the other operations still
    // time out in WaitReady.
    if (sc == S_OK)
        OSEvent_Set(r->hReadyEvent);
    return sc;
}

// Makes one attempt and returns the client's answer, busy included. JOB_CONNECT has no case of its
// own and takes the default branch.
static SCODE Call(TPoolRequestRec *r, int iKind, const char *pszLocal, const char *pszRemote, const char *pszPath,
                  int iDirection, int iIsFolder, uint32_t dwMaxBytes)
{
    switch (iKind) {
    case JOB_MKD: return FTPClient_MakeDir(r->hFtp, pszPath);
    case JOB_CWD: return FTPClient_ChangeDir(r->hFtp, pszPath);
    case JOB_DELETE: return iIsFolder ? FTPClient_RemoveDir(r->hFtp, pszPath) : FTPClient_DeleteFile(r->hFtp, pszPath);
    case JOB_TRANSFER: {
        TFTPTransferInfo t = {};
        t.pszName = pszRemote;
        t.pszLocalPath = pszLocal;
        t.pszFolder = "";
        t.dwDirection = (uint32_t)iDirection;
        t.dwStorage = 1;
        t.dwType = 2;
        t.dwPassive = 1;
        t.dwReplace = 1;
        t.dwMaxBytes = dwMaxBytes;
        return FTPClient_TransferFile(r->hFtp, &t);
    }
    default: return Connect(r);
    }
}

// Retries a busy client, for a bounded time.
static SCODE CallRetrying(TPoolRequestRec *r, int iKind, const char *pszLocal, const char *pszRemote,
                          const char *pszPath, int iDirection, int iIsFolder, uint32_t dwMaxBytes)
{
    // The deadline covers all tries together, and the first try is made even with a limit of 0.
    // With 30000 ms and an immediate busy answer each time, that is about 300 tries.
    uint64_t qwDeadline = OSClock_GetMs() + g_dwPoolBusyLimitMs;
    for (;;) {
        SCODE sc = Call(r, iKind, pszLocal, pszRemote, pszPath, iDirection, iIsFolder, dwMaxBytes);
        if (sc != FTPCLIENT_E_BUSY || OSClock_MsUntil(qwDeadline) == 0)
            return sc;
        OSClock_SleepMs(100);
    }
}

// A transfer is told apart by direction: 1 gives the GET codes, any other value the PUT codes.
static uint32_t NotifyCode(int iKind, int iDirection, int bOk)
{
    switch (iKind) {
    case JOB_CONNECT: return bOk ? REQUESTPOOL_FTP_CONNECTED : REQUESTPOOL_FTP_CONNECT_FAILED;
    case JOB_MKD: return bOk ? REQUESTPOOL_FTP_MKD_DONE : REQUESTPOOL_FTP_MKD_FAILED;
    case JOB_CWD: return bOk ? REQUESTPOOL_FTP_CWD_DONE : REQUESTPOOL_FTP_CWD_FAILED;
    case JOB_DELETE: return bOk ? REQUESTPOOL_FTP_DELETE_DONE : REQUESTPOOL_FTP_DELETE_FAILED;
    default:
        if (iDirection == 1)
            return bOk ? REQUESTPOOL_FTP_GET_DONE : REQUESTPOOL_FTP_GET_FAILED;
        return bOk ? REQUESTPOOL_FTP_PUT_DONE : REQUESTPOOL_FTP_PUT_FAILED;
    }
}

// Runs on a worker and owns the job, which it deletes. Arguments that were null arrive here as
// empty strings.
static void RunJob(void *pvArg)
{
    TPoolJob *j = (TPoolJob *)pvArg;
    TPoolRequestRec *r = j->r;
    SCODE sc = CallRetrying(r, j->iKind, j->strLocal.c_str(), j->strRemote.c_str(), j->strPath.c_str(), j->iDirection,
                            j->iIsFolder, j->dwMaxBytes);
    // Cleared before the notification, so a callback that starts another put with progress does
    // not have its mode switched off afterwards.
    if (j->iKind == JOB_TRANSFER)
        r->dwProgressMode = 0;
    // This job is still counted here, so the callback must not close or release the request: both
    // wait for the count to reach 0 and would wait for themselves.
    RequestPool_Notify(r, NotifyCode(j->iKind, j->iDirection, sc == S_OK));
    delete j;
    // The last use of r. Once the count is 0 another thread may free the request.
    r->iRunningOps--;
}

// The wait for the connection happens on the caller's thread, so even an asynchronous call can
// block for that time. JOB_CONNECT skips it, being the one that raises the latch.
static SCODE Dispatch(TPoolRequestRec *r, int iKind, const char *pszLocal, const char *pszRemote, const char *pszPath,
                      int iDirection, int iIsFolder, int iSynchronous, uint32_t dwMaxBytes = 0)
{
    if (r->hFtp == nullptr)
        return (SCODE)-1;
    if (iKind != JOB_CONNECT && WaitReady(r) != 0)
        return (SCODE)-1;
    if (iSynchronous) {
        SCODE sc;
        // Counted for synchronous calls too, so that a release on another thread waits for this
        // one.
        r->iRunningOps++;
        if (iKind == JOB_TRANSFER) {
            // Synchronous transfers on a request queue up here. Asynchronous ones do not take this
            // lock; if the client is busy they retry in CallRetrying.
            OSSemaphore_Wait(r->hTransferLock, OSWAIT_FOREVER);
            sc = CallRetrying(r, iKind, pszLocal, pszRemote, pszPath, iDirection, iIsFolder, dwMaxBytes);
            r->dwProgressMode = 0;
            OSSemaphore_Post(r->hTransferLock);
        } else {
            sc = CallRetrying(r, iKind, pszLocal, pszRemote, pszPath, iDirection, iIsFolder, dwMaxBytes);
        }
        r->iRunningOps--;
        return sc;
    }
    TPoolJob *j = new (std::nothrow) TPoolJob;
    if (j == nullptr)
        return (SCODE)-1;
    j->r = r;
    j->iKind = iKind;
    j->strLocal = pszLocal != nullptr ? pszLocal : "";
    j->strRemote = pszRemote != nullptr ? pszRemote : "";
    j->strPath = pszPath != nullptr ? pszPath : "";
    j->iDirection = iDirection;
    j->iIsFolder = iIsFolder;
    j->dwMaxBytes = dwMaxBytes;
    TThreadPoolJob tj = {j, 0, g_dwPoolJobWaitMs, RunJob};
    uint32_t dwId = 0;
    // Raised before the hand-over: the worker may finish, and lower it, before this function
    // returns.
    r->iRunningOps++;
    // A bounded wait for a worker: jobs that start jobs cannot hold all eight for ever.
    if (ThreadPool_AssignJob(r->ptManager->hWorkers, &tj, &dwId) != 0) {
        r->iRunningOps--;
        delete j;
        return (SCODE)-1;
    }
    r->ptManager->dwLastJob = dwId;
    // Once this succeeds the worker owns j and may already have deleted it. On failure RunJob
    // never runs, so count and job are undone here.
    if (ThreadPool_RunJob(r->ptManager->hWorkers, dwId) != 0) {
        r->iRunningOps--;
        delete j;
        return (SCODE)-1;
    }
    return S_OK;
}

// Over-long texts are refused before any job is made, so this error is returned directly even for
// an asynchronous open.
SCODE RequestPool_OpenFtp(TPoolRequestRec *r, int iSynchronous)
{
    if (std::strlen(r->tInfo.szHost) > FTPCLIENT_TEXT_MAX || std::strlen(r->tInfo.szUser) > FTPCLIENT_TEXT_MAX ||
        std::strlen(r->tInfo.szPassword) > FTPCLIENT_TEXT_MAX)
        return FTPCLIENT_E_INVALID_ARG;
    return Dispatch(r, JOB_CONNECT, nullptr, nullptr, nullptr, 0, 0, iSynchronous);
}

SCODE RequestPool_CloseFtp(TPoolRequestRec *r)
{
    // The latch is taken and not given back, so operations started from now on time out in
    // WaitReady until a new connect. Closing a request that never connected waits the full time
    // and gives -1.
    if (r->hFtp == nullptr || OSEvent_Wait(r->hReadyEvent, g_dwPoolReadyWaitMs) != 0)
        return (SCODE)-1;
    // Quit is sent only after the running operations have ended; this wait has no limit of its
    // own.
    while (r->iRunningOps > 0)
        OSClock_SleepMs(100);
    uint64_t qwDeadline = OSClock_GetMs() + g_dwPoolBusyLimitMs;
    for (;;) {
        SCODE sc = FTPClient_Quit(r->hFtp);
        if (sc != FTPCLIENT_E_BUSY || OSClock_MsUntil(qwDeadline) == 0)
            return sc;
        OSClock_SleepMs(100);
    }
}

// The unnamed number has no effect.
SCODE RequestPool_FtpMakeDir(TPoolRequest r, const char *pszPath, uint32_t, int iSynchronous)
{
    if (r == nullptr || pszPath == nullptr)
        return (SCODE)-1;
    return Dispatch(r, JOB_MKD, nullptr, nullptr, pszPath, 0, 0, iSynchronous);
}

SCODE RequestPool_FtpChangeDir(TPoolRequest r, const char *pszPath, int iSynchronous)
{
    if (r == nullptr || pszPath == nullptr)
        return (SCODE)-1;
    return Dispatch(r, JOB_CWD, nullptr, nullptr, pszPath, 0, 0, iSynchronous);
}

// iIsFolder chooses between removing a directory and deleting a file; the path is not examined to
// find out.
SCODE RequestPool_FtpDelete(TPoolRequest r, const char *pszPath, int iIsFolder, int iSynchronous)
{
    if (r == nullptr || pszPath == nullptr)
        return (SCODE)-1;
    return Dispatch(r, JOB_DELETE, nullptr, nullptr, pszPath, 0, iIsFolder, iSynchronous);
}

// Empty names are allowed here, because the directory listing is asked for that way. The byte
// limit is passed on only for a fetch; a put always gets 0.
SCODE RequestPool_FtpTransferFile(TPoolRequest r, const char *pszLocal, const char *pszRemote, uint32_t dwMaxBytes,
                                  int iSynchronous, int iDirection)
{
    if (r == nullptr || pszLocal == nullptr || pszRemote == nullptr)
        return (SCODE)-1;
    return Dispatch(r, JOB_TRANSFER, pszLocal, pszRemote, nullptr, iDirection, 0, iSynchronous,
                    iDirection == 1 ? dwMaxBytes : 0);
}

SCODE RequestPool_FtpPutFile(TPoolRequest r, const char *pszLocal, const char *pszRemote, uint32_t dwIgnored,
                             int iSynchronous)
{
    if (r == nullptr || pszLocal == nullptr || pszRemote == nullptr || pszLocal[0] == '\0' || pszRemote[0] == '\0')
        return (SCODE)-1;
    return RequestPool_FtpTransferFile(r, pszLocal, pszRemote, dwIgnored, iSynchronous, 0);
}

SCODE RequestPool_FtpGetFile(TPoolRequest r, const char *pszLocal, const char *pszRemote, uint32_t dwMaxBytes,
                             int iSynchronous)
{
    // Two empty names would ask for a listing instead of a file, so they are refused here.
    if (r == nullptr || pszLocal == nullptr || pszRemote == nullptr || pszLocal[0] == '\0' || pszRemote[0] == '\0')
        return (SCODE)-1;
    return RequestPool_FtpTransferFile(r, pszLocal, pszRemote, dwMaxBytes, iSynchronous, 1);
}

// Sets up the counters that RequestPool_FtpEvent advances, then runs an ordinary put. Progress
// state belongs to the request, not the job, so only one such put can be followed at a time.
SCODE RequestPool_FtpPutFileWithProgress(TPoolRequest r, const char *pszLocal, const char *pszRemote,
                                         uint32_t dwIgnored, int iSynchronous, PFPoolProgress pfProgress,
                                         void *pvContext)
{
    if (r == nullptr || pszLocal == nullptr || pszRemote == nullptr || pfProgress == nullptr)
        return REQUESTPOOL_E_MISSING;
    r->pfProgress = pfProgress;
    r->pvProgressCtx = pvContext;
    // Opened only to learn the size; the transfer gets the path, not this handle.
    FILE *pf = std::fopen(pszLocal, "rb");
    if (pf == nullptr)
        return REQUESTPOOL_E_LOCAL_FILE;
    std::fseek(pf, 0, SEEK_END);
    long lSize = std::ftell(pf);
    std::fclose(pf);
    // An unknown size becomes 0.
    r->qwProgressTotal = lSize < 0 ? 0 : (uint64_t)lSize;
    r->qwSent = 0;
    r->dwBlocks = 0;
    // Set after the counters are reset, because progress events are counted as soon as the mode is
    // 1.
    r->dwProgressMode = 1;
    pfProgress(r, pvContext, REQUESTPOOL_PROGRESS_START, (uint32_t)r->qwProgressTotal);
    // START has been reported by now, so an empty remote name fails after that call.
    if (pszLocal[0] == '\0' || pszRemote[0] == '\0') {
        r->dwProgressMode = 0;
        return (SCODE)-1;
    }
    SCODE sc = RequestPool_FtpTransferFile(r, pszLocal, pszRemote, dwIgnored, iSynchronous, 0);
    // If the job never started, RunJob cannot clear the mode, so it is done here.
    if (sc != S_OK && !iSynchronous)
        r->dwProgressMode = 0;
    return sc;
}

// Fetches the whole listing and returns its first entry. Only the synchronous form is accepted,
// since the entry is parsed as soon as the transfer returns.
SCODE RequestPool_FtpFindFirst(TPoolRequest r, const char *pszPattern, TPoolDirEntry *ptEntry, int iSynchronous)
{
    if (r == nullptr || ptEntry == nullptr || iSynchronous == 0)
        return (SCODE)-1;
    if (WaitReady(r) != 0)
        return (SCODE)-1;
    // The old listing goes first, so a find that brings no text ends with no entry instead of old
    // names.
    std::free(r->pszListing);
    r->pszListing = nullptr;
    r->sizListing = 0;
    r->sizCursor = 0;
    // Kept in the request for RequestPool_FtpFindNext. A null or empty pattern accepts every name.
    std::snprintf(r->szPattern, sizeof(r->szPattern), "%s", pszPattern != nullptr ? pszPattern : "");
    r->bFindActive = 1;
    // Direction 1 with two empty names; RequestPool_FtpEvent stores the text that
    // RequestPool_NextEntry then reads.
    if (RequestPool_FtpTransferFile(r, "", "", 0, 1, 1) != S_OK)
        return (SCODE)-1;
    return RequestPool_NextEntry(r, ptEntry);
}

// Goes on from the saved cursor without network traffic. After a find whose transfer brought no
// listing it reports no entry.
SCODE RequestPool_FtpFindNext(TPoolRequest r, TPoolDirEntry *ptEntry, int iFlag)
{
    if (r == nullptr || ptEntry == nullptr || iFlag == 0 || !r->bFindActive)
        return (SCODE)-1;
    return RequestPool_NextEntry(r, ptEntry);
}
