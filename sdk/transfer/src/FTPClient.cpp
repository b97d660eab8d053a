// Blocking FTP client: creation, release, the worker and its control-connection handlers.
// The worker is the only reader of the sockets; API calls sleep on the done semaphore.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <new>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "oslayer/OSFault.h"
#include "FTPClientPriv.h"
#include "oslayer/OSClock.h"
#include "oslayer/SocketOper.h"

// Runs an FTP control session as a state machine shared by calling threads and one worker thread
// per client. A call takes the lock, moves dwState, sends its command, arms dwWaiting and sleeps;
// the worker polls the sockets, cuts the control bytes into replies and passes each to the handler
// for the current state. That handler sends a follow-up command or stores scResult and the next
// state, then posts the semaphore that wakes the caller. Record fields are guarded by hLock, which
// the worker gives up while it polls. Connect must succeed before other commands are accepted, and
// Release ends the worker before freeing the record.
std::atomic<uint32_t> g_dwFtpSendRetryMs{100};
// Together with the pause above this bounds how long a blocked send may hold the client: 100
// retries of 100 ms make about 10 seconds.
std::atomic<uint32_t> g_dwFtpSendRetries{100};
std::atomic<uint32_t> g_dwFtpListingMax{1u << 20};

uint32_t FTPClient_GetVersion(void)
{
    return FTPCLIENT_VERSION;
}

void FTPClient_GetTimings(TFTPClientTimings *t)
{
    t->dwSendRetryMs = g_dwFtpSendRetryMs;
    t->dwSendRetries = g_dwFtpSendRetries;
    t->dwListingMax = g_dwFtpListingMax;
}

// The values are process-wide and atomic, so a change reaches running clients without their locks,
// even in the middle of a send's retry loop. A listing bound under 1024 is raised to 1024.
void FTPClient_SetTimings(const TFTPClientTimings *t)
{
    g_dwFtpSendRetryMs = t->dwSendRetryMs;
    g_dwFtpSendRetries = t->dwSendRetries;
    g_dwFtpListingMax = t->dwListingMax < 1024 ? 1024 : t->dwListingMax;
}

int FTPClient_HasText(const char *psz)
{
    return psz != nullptr && psz[0] != '\0';
}

// Null is fine; a text too long, or one that could smuggle a second command, is not.
int FTPClient_TextOk(const char *psz, size_t sizMax)
{
    if (psz == nullptr)
        return 1;
    size_t n = std::strlen(psz);
    return n <= sizMax && std::strpbrk(psz, "\r\n") == nullptr;
}

void FTPClient_Stamp(TFTPClientRec *c)
{
    c->qwActivityMs = OSClock_GetMs();
}

void FTPClient_CloseSocket(int *psock)
{
    if (*psock >= 0) {
        close(*psock);
        *psock = -1;
    }
}

// The exchange from 1 to 0 lets one post through per armed call. When a second path ends the same
// call, for example a drop after a settle, it finds 0 and posts nothing, so no leftover count can
// wake the next call early. Callers store scResult first, because the woken thread reads it
// straight away.
void FTPClient_CompleteCall(TFTPClientRec *c)
{
    uint32_t dwOne = 1;
    if (c->dwWaiting.compare_exchange_strong(dwOne, 0))
        OSSemaphore_Post(c->hDone);
}

void FTPClient_Pause(TFTPClientRec *c)
{
    c->iRunning = 0;
}

void FTPClient_Resume(TFTPClientRec *c)
{
    // The flag goes up before the event, so a worker woken by the event already sees it as
    // running.
    c->iRunning = 1;
    OSEvent_Set(c->hRunEvent);
}

// Used both by reply handlers that already hold the lock and by paths that have just released it.
// The result and state are stored before the call is completed, so the woken thread sees the final
// outcome, and the cleared bSyncPending keeps a later session from discarding its first replies.
void FTPClient_DropConnection(TFTPClientRec *c, SCODE scResult)
{
    OSMutex_Lock(c->hLock);
    c->dwState = FTPST_DISCONNECTED;
    c->scResult = scResult;
    FTPClient_CloseSocket(&c->sockCtrl);
    FTPClient_CloseSocket(&c->sockData);
    FTPClient_CloseSocket(&c->sockListen);
    c->bSyncPending = 0;
    FTPClient_Pause(c);
    FTPClient_CompleteCall(c);
    OSMutex_Unlock(c->hLock);
}

// Sends the whole text, however many partial sends that takes. The wait counter is not reset by
// progress, so the retry limit covers the text as a whole: with a limit of 100, the 101st blocked
// or interrupted attempt fails. The pauses happen with the caller's lock still held.
SCODE FTPClient_SendText(TFTPClientRec *c, const void *pvText, size_t sizLen)
{
    const uint8_t *p = (const uint8_t *)pvText;
    uint32_t dwWaits = 0;
    if (c->sockCtrl < 0 && p != (const uint8_t *)pvText)
        return FTPCLIENT_E_SEND_RETRY;
    while (sizLen > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the process.
        ssize_t n = send(c->sockCtrl, p, sizLen, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            sizLen -= (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return FTPCLIENT_E_SEND_RETRY;
        if (++dwWaits > g_dwFtpSendRetries)
            return FTPCLIENT_E_SEND_RETRY;
        OSClock_SleepMs(g_dwFtpSendRetryMs);
    }
    return S_OK;
}

// Formats into the record's shared szCmd, so the lock must be held. A null argument becomes empty
// text, and a command that does not fit is refused whole, since a cut one would lack its line end
// and could name something else.
SCODE FTPClient_SendCommand(TFTPClientRec *c, const char *pszFormat, const char *pszArg)
{
    int n = std::snprintf(c->szCmd, sizeof(c->szCmd), pszFormat, pszArg != nullptr ? pszArg : "");
    if (n < 0 || (size_t)n >= sizeof(c->szCmd) || c->sockCtrl < 0)
        return FTPCLIENT_E_SEND_RETRY;
    return FTPClient_SendText(c, c->szCmd, (size_t)n);
}

// ---------------------------------------------------------------- creation and release

static int32_t FTPClient_Worker(void *pvArg);

static void FTPClient_Free(TFTPClientRec *c)
{
    OSSemaphore_Release(&c->hDone);
    OSEvent_Release(&c->hRunEvent);
    OSEvent_Release(&c->hStopEvent);
    OSMutex_Release(&c->hLock);
    std::free(c->pbyRecv);
    std::free(c->pbyIo);
    std::free(c->pszListing);
    // The record was built with placement new, so its destructor is called by hand before the raw
    // memory is freed.
    c->~TFTPClientRec();
    std::free(c);
}

// Checks the settings, builds the record step by step and starts the worker last, when everything
// it uses exists. Each step runs only while sc is still S_OK, so the first failure decides the
// result. The new worker idles until Connect resumes it.
SCODE FTPClient_Initial(TFTPClient *phClient, const TFTPClientInfo *ptInfo)
{
    if (phClient == nullptr)
        return FTPCLIENT_E_INVALID_ARG;
    *phClient = nullptr;
    if (ptInfo == nullptr || ptInfo->pfEvent == nullptr)
        return FTPCLIENT_E_INVALID_ARG;
    // The lowest and third bytes must be zero and the second at most 3; the top byte is not looked
    // at. So 0x01000300 passes, while 0x00000400 fails because its second byte is 4.
    if ((ptInfo->dwVersion & 0x00FF00FFu) != 0 || ((ptInfo->dwVersion >> 8) & 0xFFu) > 3)
        return FTPCLIENT_E_VERSION;
    // These defaults hold unless the matching flag bit is set: 1 for the buffer, 2 for the stack,
    // 4 for the priority. A flagged zero is an error and does not fall back to the default.
    uint32_t dwBuf = 1460, dwStack = 8192, dwPrio = 180;
    if (ptInfo->dwFlags & 1u) {
        if (ptInfo->dwBufferSize == 0)
            return FTPCLIENT_E_BUFSIZE;
        dwBuf = ptInfo->dwBufferSize;
    }
    if (ptInfo->dwFlags & 2u) {
        if (ptInfo->dwStackSize == 0)
            return FTPCLIENT_E_STACKSIZE;
        dwStack = ptInfo->dwStackSize;
    }
    if (ptInfo->dwFlags & 4u) {
        if (ptInfo->dwPriority < 1 || ptInfo->dwPriority > 231)
            return FTPCLIENT_E_PRIORITY;
        dwPrio = ptInfo->dwPriority;
    }
    void *pvMem = OSMem_AllocZeroed(sizeof(TFTPClientRec));
    if (pvMem == nullptr)
        return FTPCLIENT_E_NOMEM;
    TFTPClientRec *c = new (pvMem) TFTPClientRec();
    // Zero is a valid descriptor, so "no socket" has to be -1; otherwise the cleanup paths would
    // close descriptor 0.
    c->sockCtrl = c->sockData = c->sockListen = -1;
    c->dwBufferSize = dwBuf;
    c->pfEvent = ptInfo->pfEvent;
    c->pvContext = ptInfo->pvContext;
    c->dwLineEndLF = ptInfo->dwLineEndLF;
    c->tReader.dwLineEndLF = ptInfo->dwLineEndLF;
    c->dwState = FTPST_DISCONNECTED;
    SCODE sc = S_OK;
    c->pbyRecv = (uint8_t *)OSMem_AllocZeroed(dwBuf + 1);
    c->pbyIo = (uint8_t *)OSMem_Alloc(FTPCLIENT_IO_SIZE);
    if (c->pbyRecv == nullptr || c->pbyIo == nullptr)
        sc = FTPCLIENT_E_NOMEM;
    if (sc == S_OK && OSSemaphore_Initial(&c->hDone, 0, 1) != 0)
        sc = FTPCLIENT_E_SEMAPHORE;
    if (sc == S_OK && OSMutex_Initial(&c->hLock) != 0)
        sc = FTPCLIENT_E_EVENT;
    if (sc == S_OK && (OSEvent_Initial(&c->hRunEvent, 0) != 0 || OSEvent_Initial(&c->hStopEvent, 0) != 0))
        sc = FTPCLIENT_E_EVENT;
    if (sc == S_OK) {
        TOSThreadInfo ti = {};
        ti.dwStackSize = dwStack;
        ti.dwPriority = dwPrio;
        ti.pvArg = c;
        ti.pfEntry = FTPClient_Worker;
        if (OSThread_Initial(&c->hThread, &ti) != 0)
            sc = FTPCLIENT_E_THREAD;
    }
    if (sc == S_OK && OSThread_Start(c->hThread) != 0) {
        OSThread_Release(&c->hThread);
        sc = FTPCLIENT_E_THREAD_START;
    }
    if (sc != S_OK) {
        // Nothing half-built reaches the caller.
        OSThread_Release(&c->hThread);
        FTPClient_Free(c);
        return sc;
    }
    *phClient = c;
    return S_OK;
}

// Stops the worker, then frees what it used. No other thread may be inside a call at this point: a
// stopping worker does not complete a pending call, and the semaphore that call sleeps on is
// released here. The client's event callback receives the released event before the join returns.
SCODE FTPClient_Release(TFTPClient *phClient)
{
    if (phClient == nullptr || *phClient == nullptr)
        return S_OK;
    TFTPClientRec *c = *phClient;
    // The stop flag is set before the events, so the worker finds it on waking and need not sit
    // out its 100 ms wait.
    c->iStop = 1;
    OSEvent_Set(c->hStopEvent);
    OSEvent_Set(c->hRunEvent);
    // The worker may hold the lock in a send's retry loop: wait for it rather than kill it.
    while (OSThread_Join(c->hThread, 3000, nullptr) != 0) {
    }
    OSThread_Release(&c->hThread);
    // Sockets and the local file are closed after the join, because until then the worker may
    // still be using them.
    FTPClient_CloseSocket(&c->sockCtrl);
    FTPClient_CloseSocket(&c->sockData);
    FTPClient_CloseSocket(&c->sockListen);
    if (c->pfLocal != nullptr)
        std::fclose(c->pfLocal);
    FTPClient_Free(c);
    *phClient = nullptr;
    return S_OK;
}

SCODE FTPClient_SetPriority(TFTPClient hClient, const TFTPClientPriority *ptPriority)
{
    if (hClient == nullptr || ptPriority == nullptr)
        return FTPCLIENT_E_INVALID_ARG;
    if (ptPriority->dwFlags & 1u)
        OSThread_SetPriority(hClient->hThread, ptPriority->dwPriority);
    return S_OK;
}

// ---------------------------------------------------------------- reply handlers

static int Is(const char *pszReply, const char *pszCode)
{
    return std::strncmp(pszReply, pszCode, std::strlen(pszCode)) == 0;
}

// Ends the current call and leaves the connection open. The result and state go in before the
// wake-up, so the caller can issue its next command as soon as it returns.
static void Settle(TFTPClientRec *c, SCODE sc, uint32_t dwState)
{
    c->scResult = sc;
    c->dwState = dwState;
    FTPClient_CompleteCall(c);
}

// Drives the USER, PASS and ACCT exchange; a typical run is 331, then PASS, then 230, which
// settles as ready. Specific codes are tested before their first digit: 202 would otherwise count
// as success and 332 would be answered with the password. Refusals go back to the connected state
// so that Login can be tried again, while unexpected replies drop the connection. A non-zero
// return is a failed send and makes the worker drop the connection.
static int HandleLogin(TFTPClientRec *c, const char *r)
{
    const TFTPConnectInfo *ci = (const TFTPConnectInfo *)c->pvRequest;
    if (Is(r, "202")) {
        Settle(c, FTPCLIENT_E_NOT_IMPLEMENTED, FTPST_CONNECTED);
    } else if (r[0] == '2') {
        Settle(c, S_OK, FTPST_READY);
    } else if (Is(r, "332")) {
        return (int)FTPClient_SendCommand(c, "ACCT %s\r\n", c->szAccount);
    } else if (r[0] == '3') {
        return (int)FTPClient_SendCommand(c, "PASS %s\r\n", ci != nullptr ? ci->pszPassword : nullptr);
    } else if (Is(r, "530")) {
        Settle(c, FTPCLIENT_E_NOT_LOGGED_IN, FTPST_CONNECTED);
    } else if (Is(r, "50")) {
        Settle(c, FTPCLIENT_E_REFUSED, FTPST_CONNECTED);
    } else {
        FTPClient_DropConnection(c, FTPCLIENT_E_SERVICE_CLOSED);
    }
    return 0;
}

// 0, or -1 when the reply to a PWD names no folder: an empty one would pass for an answer.
static int CopyQuoted(TFTPClientRec *c, const char *r)
{
    char *pszOut = (char *)const_cast<void *>(c->pvRequest);
    // MKD is also answered with 257, but SingleCommand leaves no buffer, so there is nothing to
    // copy and the reply counts as success.
    if (pszOut == nullptr || c->dwPwdCapacity == 0)
        return 0;
    return FTPReply_QuotedFolder(r, pszOut, c->dwPwdCapacity);
}

// Final replies of states 6 and 7, tried in order: a code prefix ("" matches any) and the
// result it settles; FTPCLIENT_E_SERVICE_CLOSED drops the connection instead.
typedef struct {
    const char *pszPrefix;
    SCODE sc;
} TFTPReplyRule;

// Order matters, since the first matching prefix wins: 502 must precede "50", and the full codes
// must precede "5". For example, 504 passes over "502" and settles as refused by "50". The empty
// last entry has to stay, because the search has no other end.
static const TFTPReplyRule kaCommandRules[] = {
    {"257", S_OK},
    {"250", S_OK},
    {"450", FTPCLIENT_E_TRANSIENT},
    {"502", FTPCLIENT_E_NOT_IMPLEMENTED},
    {"50", FTPCLIENT_E_REFUSED},
    {"530", FTPCLIENT_E_NOT_LOGGED_IN},
    {"550", FTPCLIENT_E_UNAVAILABLE},
    {"421", FTPCLIENT_E_SERVICE_CLOSED},
    {"5", FTPCLIENT_E_UNAVAILABLE},
    {"", FTPCLIENT_E_TRANSIENT},
};

// Here any 2xx reply is success and 553 reports a bad name. The same ordering rule applies,
// including the empty entry that ends the search.
static const TFTPReplyRule kaRenameRules[] = {
    {"2", S_OK},
    {"502", FTPCLIENT_E_NOT_IMPLEMENTED},
    {"530", FTPCLIENT_E_NOT_LOGGED_IN},
    {"50", FTPCLIENT_E_REFUSED},
    {"553", FTPCLIENT_E_NAME},
    {"421", FTPCLIENT_E_SERVICE_CLOSED},
    {"5", FTPCLIENT_E_UNAVAILABLE},
    {"", FTPCLIENT_E_TRANSIENT},
};

static int SettleByRules(TFTPClientRec *c, const char *r, const TFTPReplyRule *ptRules)
{
    while (!Is(r, ptRules->pszPrefix))
        ptRules++;
    if (ptRules->sc == FTPCLIENT_E_SERVICE_CLOSED)
        FTPClient_DropConnection(c, FTPCLIENT_E_SERVICE_CLOSED);
    else
        Settle(c, ptRules->sc, FTPST_READY);
    return 0;
}

static int HandleCommand(TFTPClientRec *c, const char *r)
{
    if (Is(r, "257") && CopyQuoted(c, r) != 0) {
        Settle(c, FTPCLIENT_E_REPLY, FTPST_READY);
        return 0;
    }
    return SettleByRules(c, r, kaCommandRules);
}

// A rename takes two commands within one claim: the 3xx reply to RNFR triggers RNTO with the new
// name kept in pvRequest, and a later 2xx reply settles the call. 532 is picked out before the
// table, where "5" would settle it as unavailable.
static int HandleRename(TFTPClientRec *c, const char *r)
{
    if (r[0] == '3')
        return (int)FTPClient_SendCommand(c, "RNTO %s\r\n", (const char *)c->pvRequest);
    if (Is(r, "532"))
        return (int)FTPClient_SendCommand(c, "ACCT %s\r\n", c->szAccount);
    return SettleByRules(c, r, kaRenameRules);
}

int FTPClient_HandleReply(void *pvCtx, const char *r)
{
    TFTPClientRec *c = (TFTPClientRec *)pvCtx;
    if (c->bSyncPending) {
        // Replies of a transfer given up for dead, up to the NOOP's own.
        if (Is(r, "200"))
            c->bSyncPending = 0;
        else if (Is(r, "421"))
            FTPClient_DropConnection(c, FTPCLIENT_E_SERVICE_CLOSED);
        // The discarded replies must not reach a state handler, or an old 226 could settle a
        // command issued after the time-out.
        return 0;
    }
    switch ((uint32_t)c->dwState) {
    // A 2xx reply leaves the sockets open here; Quit closes them itself once its wait returns.
    case FTPST_QUITTING:
        if (r[0] == '2') {
            c->dwState = FTPST_DISCONNECTED;
            c->scResult = S_OK;
            FTPClient_Pause(c);
            FTPClient_CompleteCall(c);
        } else {
            FTPClient_DropConnection(c, FTPCLIENT_E_SERVICE_CLOSED);
        }
        return 0;
    case FTPST_CONNECTED:
        // A 1xx greeting means the server is not ready yet, so the client stays in this state and
        // waits for the 2xx one.
        if (r[0] == '1')
            return 0;
        if (r[0] == '2') {
            const TFTPConnectInfo *ci = (const TFTPConnectInfo *)c->pvRequest;
            // The state moves before USER is sent, so the next reply goes to HandleLogin.
            // Connect's wait therefore covers both the connection and the login.
            c->dwState = FTPST_LOGGING_IN;
            if (ci == nullptr || ci->pszUser == nullptr)
                return (int)FTPClient_SendText(c, "USER anonymous\r\n", 16);
            return (int)FTPClient_SendCommand(c, "USER %s\r\n", ci->pszUser);
        }
        FTPClient_DropConnection(c, FTPCLIENT_E_SERVICE_CLOSED);
        return 0;
    case FTPST_LOGGING_IN: return HandleLogin(c, r);
    case FTPST_COMMAND: return HandleCommand(c, r);
    case FTPST_RENAMING: return HandleRename(c, r);
    case FTPST_TRANSFER: return FTPClient_TransferReply(c, r);
    default: return 0;
    }
}

// ---------------------------------------------------------------- the worker

// One line of control bytes (at most the buffer size); -1 when the server closed or failed.
static int ReadControlLine(TFTPClientRec *c, size_t *psizLen)
{
    // Peeking first lets the read stop after one line and leave the rest in the socket, so each
    // reply is handled in the state left by the one before. With "150 ok\r\n226 done\r\n" waiting,
    // the line feed is at offset 7, 8 bytes are taken and the 226 stays for a later pass. Without
    // a line feed all the peeked bytes are taken, and the reply reader keeps the partial line.
    ssize_t n = recv(c->sockCtrl, c->pbyRecv, c->dwBufferSize, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            *psizLen = 0;
            return 0;
        }
        return -1;
    }
    const void *pvLf = std::memchr(c->pbyRecv, '\n', (size_t)n);
    size_t sizTake = pvLf != nullptr ? (size_t)((const uint8_t *)pvLf - c->pbyRecv) + 1 : (size_t)n;
    ssize_t m = recv(c->sockCtrl, c->pbyRecv, sizTake, MSG_DONTWAIT);
    if (m <= 0)
        return -1;
    *psizLen = (size_t)m;
    return 0;
}

// Ends a waiting call after more than dwTimeoutMs without socket activity: with 5000 and a stamp
// of 10000, it expires at 15001, not at 15000. Without a data or listening socket the control
// connection itself is given up. Otherwise only the transfer is abandoned and the session goes
// back to ready.
static void CheckTimeout(TFTPClientRec *c)
{
    if (c->dwWaiting != 1)
        return;
    uint64_t qwNow = OSClock_GetMs();
    if (qwNow - c->qwActivityMs <= c->dwTimeoutMs)
        return;
    c->qwActivityMs = qwNow;
    if (c->sockData < 0 && c->sockListen < 0) {
        FTPClient_CloseSocket(&c->sockCtrl);
        c->scResult = FTPCLIENT_E_TIMEOUT;
        c->dwState = FTPST_DISCONNECTED;
        c->bSyncPending = 0;
        // Waking the caller before pausing does no harm, because the lock is still held: a new
        // Connect cannot resume the worker until this pass has ended, so its flag is not
        // overwritten.
        FTPClient_CompleteCall(c);
        FTPClient_Pause(c);
        return;
    }
    FTPClient_CloseSocket(&c->sockData);
    FTPClient_CloseSocket(&c->sockListen);
    c->scResult = FTPCLIENT_E_DATA_TIMEOUT;
    c->dwState = FTPST_READY;
    // The dead transfer's final reply may still come: the NOOP's reply marks where it ends.
    if (c->sockCtrl >= 0 && FTPClient_SendText(c, "NOOP\r\n", 6) == S_OK)
        c->bSyncPending = 1;
    FTPClient_CompleteCall(c);
}

// One pass; returns non-zero when the connection is to be dropped after the lock is released.
static int WorkerPass(TFTPClientRec *c)
{
    struct pollfd afd[3];
    int iCtrl = -1, iData = -1, iListen = -1, nfd = 0;
    uint32_t dwState = c->dwState;
    // While data flows in steps 6 and 10 the control socket is not polled for input, so a final
    // reply that arrives early waits in the socket until the data side is done.
    int bDataFlow = dwState == FTPST_TRANSFER && (c->dwStep == 6 || c->dwStep == 10) && c->sockData >= 0;
    if (c->sockCtrl >= 0) {
        // A non-blocking connect reports its end, good or bad, by the socket becoming writable.
        short ev = 0;
        if (dwState == FTPST_CONNECTING)
            ev |= POLLOUT;
        else if (!bDataFlow)
            ev |= POLLIN;
        if (ev != 0) {
            afd[nfd] = {c->sockCtrl, ev, 0};
            iCtrl = nfd++;
        }
    }
    if (dwState == FTPST_TRANSFER && c->sockData >= 0) {
        short ev = 0;
        if (FTPClient_WantsDataRead(c))
            ev |= POLLIN;
        if (FTPClient_WantsDataWrite(c))
            ev |= POLLOUT;
        if (ev != 0) {
            afd[nfd] = {c->sockData, ev, 0};
            iData = nfd++;
        }
    }
    if (dwState == FTPST_TRANSFER && c->sockListen >= 0 && FTPClient_WatchesListener(c)) {
        afd[nfd] = {c->sockListen, POLLIN, 0};
        iListen = nfd++;
    }
    c->bServedData = 0;
    // The wait runs without the lock, so that a call never waits a whole idle poll for it;
    // what a call changed meanwhile makes this pass's readiness stale.
    int sockCtrl = c->sockCtrl, sockData = c->sockData, sockListen = c->sockListen;
    OSMutex_Unlock(c->hLock);
    // The 100 ms limit lets a stop request, a time-out or an abort be noticed even when no socket
    // moves. With nothing to watch, this is a plain pause.
    int iReady = poll(afd, (nfds_t)nfd, 100);
    OSMutex_Lock(c->hLock);
    if (c->iStop)
        return 0;
    // Stale readiness is dropped, but the time-out and abort checks below still run.
    if (sockCtrl != c->sockCtrl || sockData != c->sockData || sockListen != c->sockListen || dwState != c->dwState)
        iReady = 0;
    int iDrop = 0;
    if (iReady > 0) {
        // Something moved: the next pass follows at once; only idle passes pause.
        c->bServedData = 1;
        // Readiness on any watched socket restarts the time-out, so a long transfer lasts as long
        // as its gaps stay short.
        FTPClient_Stamp(c);
        int bPassOver = 0;
        if (iCtrl >= 0 && dwState == FTPST_CONNECTING && (afd[iCtrl].revents & (POLLOUT | POLLERR | POLLHUP))) {
            uint32_t dwErr = 0;
            if (SocketOper_GetConnectResult(c->sockCtrl, &dwErr) == S_OK) {
                c->dwState = FTPST_CONNECTED;
            } else {
                FTPClient_CloseSocket(&c->sockCtrl);
                Settle(c, FTPCLIENT_E_CONNECT, FTPST_DISCONNECTED);
                FTPClient_Pause(c);
                return 0;
            }
        }
        if (iData >= 0 && afd[iData].revents != 0)
            bPassOver = FTPClient_ServeData(c, afd[iData].revents);
        // dwState is the value from before the poll, so the pass that completes a connection does
        // not read the greeting; the next one does. The socket is tested again because serving
        // data may have closed it.
        if (!bPassOver && iCtrl >= 0 && dwState != FTPST_CONNECTING && c->sockCtrl >= 0 &&
            (afd[iCtrl].revents & (POLLIN | POLLERR | POLLHUP))) {
            size_t sizLen = 0;
            if (ReadControlLine(c, &sizLen) != 0) {
                FTPClient_CloseSocket(&c->sockCtrl);
                FTPClient_CloseSocket(&c->sockData);
                FTPClient_CloseSocket(&c->sockListen);
                // A closed control connection is a failure unless QUIT was being answered.
                c->scResult = dwState == FTPST_QUITTING ? S_OK : FTPCLIENT_E_CONNECTION;
                c->dwState = FTPST_DISCONNECTED;
                c->bSyncPending = 0;
                FTPClient_CompleteCall(c);
                FTPClient_Pause(c);
                return 0;
            }
            // A non-zero result comes from a handler whose send failed. The drop is left to the
            // worker loop, and the checks below are skipped.
            if (sizLen > 0 && FTPReply_Feed(&c->tReader, c->pbyRecv, sizLen, FTPClient_HandleReply, c) != 0)
                iDrop = 1;
        }
        if (!bPassOver && !iDrop && iListen >= 0 && c->sockListen >= 0 && (afd[iListen].revents & POLLIN))
            FTPClient_ServeListener(c);
    }
    // A handler may have dropped the connection and paused the worker during this pass; there is
    // then no call left to time out or abort.
    if (!iDrop && c->iRunning) {
        CheckTimeout(c);
        FTPClient_CheckAbort(c);
    }
    return iDrop;
}

static int32_t FTPClient_Worker(void *pvArg)
{
    TFTPClientRec *c = (TFTPClientRec *)pvArg;
    for (;;) {
        if (c->iStop)
            break;
        if (!c->iRunning) {
            OSEvent_Wait(c->hRunEvent, 100);
            continue;
        }
        // After an idle pass the worker sleeps without the lock, which gives calling threads a gap
        // to take it. After a busy pass it goes straight on, so transfers are not slowed.
        if (!c->bServedData)
            OSClock_SleepMs(1);
        OSMutex_Lock(c->hLock);
        // The stop flag may have been set while this thread waited for the lock.
        if (c->iStop) {
            OSMutex_Unlock(c->hLock);
            break;
        }
        int iDrop = WorkerPass(c);
        OSMutex_Unlock(c->hLock);
        if (iDrop)
            FTPClient_DropConnection(c, FTPCLIENT_E_CONNECTION);
    }
    // The last event is sent on the worker's own thread, with the lock released and the record
    // still allocated.
    c->pfEvent(c->pvContext, FTPCLIENT_EV_RELEASED, nullptr);
    return 0;
}

// ---------------------------------------------------------------- calls

static SCODE Wait(TFTPClientRec *c)
{
    OSSemaphore_Wait(c->hDone, OSWAIT_FOREVER);
    return c->scResult;
}

// Raises the waiting flag and wakes the worker; the lock is held by the caller.
static void ArmWait(TFTPClientRec *c)
{
    // The stamp starts the time-out at this call. Without it CheckTimeout would measure from the
    // last activity, and the first command after a long idle spell could expire at once.
    FTPClient_Stamp(c);
    c->dwWaiting = 1;
}

// Entered with the lock held and the command's send result; releases the lock. A failed send
// drops the connection; otherwise the call sleeps until the worker settles it.
static SCODE WaitAfterSend(TFTPClientRec *c, SCODE scSend)
{
    if (scSend != S_OK) {
        OSMutex_Unlock(c->hLock);
        FTPClient_DropConnection(c, FTPCLIENT_E_CONNECTION);
        return FTPCLIENT_E_CONNECTION;
    }
    // Arming after the send loses no reply, because the worker cannot read one until the lock is
    // released below.
    ArmWait(c);
    OSMutex_Unlock(c->hLock);
    SCODE sc = Wait(c);
    // The request data belongs to the caller and is borrowed until the call returns, so the
    // pointer is cleared here.
    c->pvRequest = nullptr;
    return sc;
}

// States 0 to 2 count as not connected and 6 and above as busy, which leaves connected, logging in
// and ready. A login still in progress passes this test and is refused by the dwWaiting check in
// Claim.
static SCODE StateRule(TFTPClientRec *c)
{
    uint32_t s = c->dwState;
    if (s <= FTPST_CONNECTING)
        return FTPCLIENT_E_NOT_CONNECTED;
    if (s >= FTPST_COMMAND)
        return FTPCLIENT_E_BUSY;
    return S_OK;
}

// Claims the client for one call: the state rule, then the state moves at once so that a
// second thread's call is refused.
static SCODE Claim(TFTPClientRec *c, uint32_t dwNewState)
{
    OSMutex_Lock(c->hLock);
    SCODE sc = StateRule(c);
    if (sc == S_OK && c->dwWaiting != 0)
        sc = FTPCLIENT_E_BUSY;
    if (sc == S_OK)
        c->dwState = dwNewState;
    // This holds on failure too, so every caller must unlock after an error; on success
    // WaitAfterSend does it.
    return sc;  // the lock stays held
}

SCODE FTPClient_Connect(TFTPClient c, const TFTPConnectInfo *ci)
{
    if (c == nullptr || ci == nullptr)
        return FTPCLIENT_E_INVALID_ARG;
    // This early look avoids a needless name lookup. It is repeated under the lock, since another
    // thread may connect while the lookup runs.
    if (c->dwState != FTPST_DISCONNECTED)
        return FTPCLIENT_E_ALREADY_CONNECTED;
    if (!FTPClient_HasText(ci->pszHost) || !FTPClient_TextOk(ci->pszUser, FTPCLIENT_TEXT_MAX) ||
        !FTPClient_TextOk(ci->pszPassword, FTPCLIENT_TEXT_MAX) || !FTPClient_TextOk(ci->pszAccount, FTPCLIENT_TEXT_MAX))
        return FTPCLIENT_E_INVALID_ARG;
    struct in_addr tAddr = {};
    int bOk = 0;
    // A host that begins with a digit is taken as a dotted IPv4 address and skips the lookup, so a
    // name such as "1host" ends in a resolve error. Other names use the first IPv4 address found.
    if (!(ci->pszHost[0] >= '0' && ci->pszHost[0] <= '9')) {
        struct addrinfo hints = {}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(ci->pszHost, nullptr, &hints, &res) == 0 && res != nullptr) {
            tAddr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
            bOk = 1;
        }
        if (res != nullptr)
            freeaddrinfo(res);
    }
    if (!bOk && inet_pton(AF_INET, ci->pszHost, &tAddr) != 1)
        return FTPCLIENT_E_RESOLVE;
    OSMutex_Lock(c->hLock);
    if (c->dwState != FTPST_DISCONNECTED) {
        OSMutex_Unlock(c->hLock);
        return FTPCLIENT_E_ALREADY_CONNECTED;
    }
    uint32_t dwErr = 0;
    int sock = -1;
    if (SocketOper_Create(&sock, 0, 1, 0, 0, 0, &dwErr) != S_OK) {
        OSMutex_Unlock(c->hLock);
        return FTPCLIENT_E_CONNECTION;
    }
    int iOne = 1;
    // Commands are short and each waits for its reply, so they are sent at once instead of being
    // held back to be merged.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr = tAddr;
    sa.sin_port = ci->wPort;
    if (SocketOper_Connect(sock, (struct sockaddr *)&sa, sizeof(sa), &dwErr) != S_OK) {
        close(sock);
        c->dwState = FTPST_DISCONNECTED;
        OSMutex_Unlock(c->hLock);
        return FTPCLIENT_E_CONNECT;
    }
    c->sockCtrl = sock;
    c->dwPeerAddr = tAddr.s_addr;
    // TextOk has limited the account to FTPCLIENT_TEXT_MAX bytes, so it fits this buffer uncut.
    std::snprintf(c->szAccount, sizeof(c->szAccount), "%s", ci->pszAccount != nullptr ? ci->pszAccount : "");
    FTPReply_Reset(&c->tReader);
    c->bSyncPending = 0;
    c->bBaseKnown = 0;
    c->dwState = FTPST_CONNECTING;
    c->dwTimeoutMs = ci->dwTimeoutMs;
    // The handlers read the user and password through this pointer, so the caller's structure must
    // stay unchanged until Connect returns.
    c->pvRequest = ci;
    c->scResult = FTPCLIENT_E_CONNECTION;
    // The call is armed before the worker resumes, all under the lock, so a quick failure still
    // finds a waiter to wake.
    ArmWait(c);
    FTPClient_Resume(c);
    OSMutex_Unlock(c->hLock);
    SCODE sc = Wait(c);
    c->pvRequest = nullptr;
    return sc;
}

SCODE FTPClient_Login(TFTPClient c, const TFTPConnectInfo *ci)
{
    if (c == nullptr || ci == nullptr)
        return FTPCLIENT_E_INVALID_ARG;
    if (c->dwState > FTPST_READY)
        return FTPCLIENT_E_BUSY;
    if (c->dwState < FTPST_CONNECTED)
        return FTPCLIENT_E_NOT_CONNECTED;
    if (!FTPClient_TextOk(ci->pszUser, FTPCLIENT_TEXT_MAX) || !FTPClient_TextOk(ci->pszPassword, FTPCLIENT_TEXT_MAX) ||
        !FTPClient_TextOk(ci->pszAccount, FTPCLIENT_TEXT_MAX))
        return FTPCLIENT_E_INVALID_ARG;
    // The checks above ran without the lock; Claim repeats the state test under it.
    SCODE sc = Claim(c, FTPST_LOGGING_IN);
    if (sc != S_OK) {
        OSMutex_Unlock(c->hLock);
        return sc;
    }
    std::snprintf(c->szAccount, sizeof(c->szAccount), "%s", ci->pszAccount != nullptr ? ci->pszAccount : "");
    c->dwTimeoutMs = ci->dwTimeoutMs;
    c->pvRequest = ci;
    c->bBaseKnown = 0;  // another user may start elsewhere
    return WaitAfterSend(c, ci->pszUser == nullptr ? FTPClient_SendText(c, "USER anonymous\r\n", 16)
                                                   : FTPClient_SendCommand(c, "USER %s\r\n", ci->pszUser));
}

SCODE FTPClient_Quit(TFTPClient c)
{
    if (c == nullptr)
        return FTPCLIENT_E_INVALID_ARG;
    OSMutex_Lock(c->hLock);
    if (c->dwState == FTPST_DISCONNECTED) {
        OSMutex_Unlock(c->hLock);
        return FTPCLIENT_S_NOT_CONNECTED;
    }
    c->dwState = FTPST_QUITTING;
    // With this flag still set, HandleReply would discard the reply to QUIT.
    c->bSyncPending = 0;
    c->pvRequest = nullptr;
    if (c->sockCtrl >= 0 && FTPClient_SendText(c, "QUIT\r\n", 6) == S_OK) {
        // A time-out of 0 would expire as soon as the clock advanced by 1 ms, so the server gets 5
        // seconds to answer.
        if (c->dwTimeoutMs == 0)
            c->dwTimeoutMs = 5000;
        ArmWait(c);
        OSMutex_Unlock(c->hLock);
        // The worker needs the lock to settle the call, so the wait runs without it. Its result is
        // ignored, because the sockets are closed and success returned whatever the server said.
        Wait(c);
        OSMutex_Lock(c->hLock);
    } else {
        FTPClient_Pause(c);
    }
    FTPClient_CloseSocket(&c->sockData);
    FTPClient_CloseSocket(&c->sockCtrl);
    FTPClient_CloseSocket(&c->sockListen);
    c->dwState = FTPST_DISCONNECTED;
    FTPClient_Pause(c);
    OSMutex_Unlock(c->hLock);
    return S_OK;
}

// The order is fixed by the callers, which pass the index: 0 changes, 1 makes and 2 removes a
// folder, 3 deletes a file.
static const char *const kapszPrefix[] = {"CWD ", "MKD ", "RMD ", "DELE "};

static SCODE SingleCommand(TFTPClientRec *c, int iCmd, const char *pszPath)
{
    if (!FTPClient_HasText(pszPath) || !FTPClient_TextOk(pszPath, FTPCLIENT_TEXT_MAX))
        return FTPCLIENT_E_INVALID_ARG;
    SCODE sc = Claim(c, FTPST_COMMAND);
    if (sc != S_OK) {
        OSMutex_Unlock(c->hLock);
        return sc;
    }
    c->pvRequest = nullptr;
    c->dwPwdCapacity = 0;
    if (iCmd == 0)
        c->bBaseKnown = 0;  // the caller moves: relative folders start where it goes
    char szText[96];
    int n = std::snprintf(szText, sizeof(szText), "%s%s\r\n", kapszPrefix[iCmd], pszPath);
    return WaitAfterSend(c, FTPClient_SendText(c, szText, (size_t)n));
}

SCODE FTPClient_GetCurrentDir(TFTPClient c, char *pszBuffer, uint32_t dwCapacity)
{
    if (c == nullptr || pszBuffer == nullptr || dwCapacity == 0)
        return FTPCLIENT_E_INVALID_ARG;
    SCODE sc = Claim(c, FTPST_COMMAND);
    if (sc != S_OK) {
        OSMutex_Unlock(c->hLock);
        return sc;
    }
    // The buffer is emptied first, so a failed call does not leave old text in it. The worker
    // writes the folder into it directly while this thread sleeps.
    pszBuffer[0] = '\0';
    c->pvRequest = pszBuffer;
    c->dwPwdCapacity = dwCapacity;
    sc = WaitAfterSend(c, FTPClient_SendText(c, "PWD\r\n", 5));
    c->dwPwdCapacity = 0;
    return sc;
}

SCODE FTPClient_ChangeDir(TFTPClient c, const char *pszPath)
{
    return c == nullptr ? FTPCLIENT_E_INVALID_ARG : SingleCommand(c, 0, pszPath);
}

SCODE FTPClient_MakeDir(TFTPClient c, const char *pszPath)
{
    return c == nullptr ? FTPCLIENT_E_INVALID_ARG : SingleCommand(c, 1, pszPath);
}

SCODE FTPClient_RemoveDir(TFTPClient c, const char *pszPath)
{
    if (c == nullptr || !FTPClient_HasText(pszPath))
        return FTPCLIENT_E_INVALID_ARG;
    // Stepping out first keeps a server from refusing to remove the folder it stands in;
    // a relative path would then name a different folder, so only absolute ones step out.
    if (pszPath[0] == '/' && std::strcmp(pszPath, "/") != 0)
        SingleCommand(c, 0, "..");
    // The result of stepping out is ignored, so the removal is tried even if that was refused.
    // With "/a/b" the server gets "CWD .." and then "RMD /a/b", and the session stays wherever the
    // first command left it.
    return SingleCommand(c, 2, pszPath);
}

SCODE FTPClient_DeleteFile(TFTPClient c, const char *pszPath)
{
    return c == nullptr ? FTPCLIENT_E_INVALID_ARG : SingleCommand(c, 3, pszPath);
}

// With a folder given, this is two separate calls: a CWD and then the rename. The lock is free
// between them, so another thread's call can come first and make the rename report busy. The
// session stays in the new folder even when the rename fails.
SCODE FTPClient_Rename(TFTPClient c, const char *pszFolder, const char *pszOld, const char *pszNew)
{
    if (c == nullptr || !FTPClient_HasText(pszOld) || !FTPClient_HasText(pszNew) ||
        !FTPClient_TextOk(pszOld, FTPCLIENT_TEXT_MAX) || !FTPClient_TextOk(pszNew, FTPCLIENT_TEXT_MAX) ||
        !FTPClient_TextOk(pszFolder, FTPCLIENT_TEXT_MAX))
        return FTPCLIENT_E_INVALID_ARG;
    OSMutex_Lock(c->hLock);
    SCODE sc = StateRule(c);
    OSMutex_Unlock(c->hLock);
    if (sc != S_OK)
        return sc;
    if (FTPClient_HasText(pszFolder)) {
        sc = SingleCommand(c, 0, pszFolder);
        if (sc != S_OK)
            return sc;
    }
    sc = Claim(c, FTPST_RENAMING);
    if (sc != S_OK) {
        OSMutex_Unlock(c->hLock);
        return sc;
    }
    // HandleRename sends this name after the server accepts RNFR, so pszNew must stay valid until
    // the call returns.
    c->pvRequest = pszNew;
    return WaitAfterSend(c, FTPClient_SendCommand(c, "RNFR %s\r\n", pszOld));
}
