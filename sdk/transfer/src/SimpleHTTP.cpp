// HTTP/1.0 client: the client record, its connections and each connection's transaction
// thread. A transaction blocks only its own thread; the API's cancel waits return within one
// receive poll.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "oslayer/OSFault.h"
#include "oslayer/Base64.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSMutex.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/OSThread.h"
#include "SimpleHTTPPriv.h"
#include "oslayer/SocketOper.h"
#include "sdkcommon/SCode.h"
#include "transfer/SimpleHTTP.h"

// Runs GET and POST requests, each connection on its own long-lived thread, and delivers replies
// through callbacks. After a client and a connection exist and the server is set, SimpleHTTP_Start
// claims iBusy and signals hStart; TransactionLoop then connects, sends, lets ReceiveLoop read the
// reply, reports SIMPLEHTTP_EV_END and clears iBusy. The atomics iBusy, iCancel and iQuit are how
// API callers and the thread meet. The thread reads the request fields without a lock, which is
// why setting a server is refused while busy. Closing cancels, asks the thread to quit and joins
// it before freeing anything.
static std::atomic<uint32_t> s_dwConnectWaits{11};
// A connect gets s_dwConnectWaits steps of this length, by default 11 times 1000 ms or about 11
// seconds; a cancel is noticed between steps.
static std::atomic<uint32_t> s_dwConnectStepMs{1000};
// Length of one receive poll. It bounds how late a cancel is seen and is the unit in which
// dwSilenceLimit counts.
static std::atomic<uint32_t> s_dwPollMs{200};

void SimpleHTTP_GetTimings(TSimpleHTTPTimings *t)
{
    t->dwConnectWaits = s_dwConnectWaits;
    t->dwConnectStepMs = s_dwConnectStepMs;
    t->dwPollMs = s_dwPollMs;
}

// Applies to all clients in the process. A zero step or poll becomes 1 ms, as the loops would
// otherwise spin; zero waits are kept and make a connect that needs waiting fail at once.
void SimpleHTTP_SetTimings(const TSimpleHTTPTimings *t)
{
    s_dwConnectWaits = t->dwConnectWaits;
    s_dwConnectStepMs = t->dwConnectStepMs == 0 ? 1 : t->dwConnectStepMs;
    s_dwPollMs = t->dwPollMs == 0 ? 1 : t->dwPollMs;
}

// The slot array is allocated once at iCapacity and never grows; a null slot is free, and slots
// can have gaps after closes.
typedef struct TSimpleHTTPRec {
    TSimpleHTTPConn *phSlots;
    int iUsed;
    int iCapacity;
    char szProxyHost[132];
    char szProxyPort[12];
    uint32_t dwProxyMode;
    // Atomic because the transaction threads read it without taking hLock.
    std::atomic<uint32_t> dwHold;
    uint32_t dwBypass;
    int iBypassCount;
    char aszBypass[SIMPLEHTTP_BYPASS_MAX][SIMPLEHTTP_BYPASS_SIZE];
    TOSMutex hLock;  // the slots and the proxy settings
} TSimpleHTTPRec;

// Belongs to a slot of its client and is freed only after its thread has been joined, so the
// thread can use it without counting references.
typedef struct TSimpleHTTPConnRec {
    char szLabel[384];
    char szHost[128];
    int iPort;
    char szUser[40];
    char szPassword[40];
    char szPath[256];
    char szQuery[256];
    char szBody[256];
    // Time at which the connect completed, in seconds; 0 while no request is under way.
    std::atomic<long> lStart;
    int sock;
    PFSimpleHTTPData pfData;
    PFSimpleHTTPEvent pfEvent;
    PFSimpleHTTPBuffer pfBuffer;
    PFSimpleHTTPSocket pfSocket;
    PFSimpleHTTPSpare pfSpare;
    void *pvDataCtx, *pvEventCtx, *pvBufferCtx, *pvSocketCtx, *pvSpareCtx;
    TOSThread hThread;
    std::atomic<int> iCancel;
    std::atomic<int> iBusy;
    std::atomic<int> iQuit;
    std::atomic<int> iUseProxy;
    uint32_t dwTimeoutSec;
    // Counted in receive polls, not in seconds.
    uint32_t dwSilenceLimit;
    // Body bytes since the last take, guarded by hMutex.
    uint32_t dwReceived;
    int iMode;
    TSimpleHTTPRec *ptOwner;
    // Signals both a start and a request to quit; the thread tells them apart by iQuit. hDone is
    // set only when the thread leaves.
    TOSEvent hStart;
    TOSEvent hDone;
    TOSMutex hMutex;
    uint8_t abyHeader[SIMPLEHTTP_HEADER_MAX];
    size_t sizHeader;
} TSimpleHTTPConnRec;

static void Report(TSimpleHTTPConnRec *c, int iEvent)
{
    if (c->pfEvent != nullptr)
        c->pfEvent(c->pvEventCtx, iEvent);
}

// Decides between proxy and direct connection from the owner's settings and the current host, so
// it has to run again whenever either changes. Bypass entries are plain text prefixes: "cam"
// matches the host "camera1" as well as "cam".
static void DeriveProxyUse(TSimpleHTTPConnRec *c)
{
    TSimpleHTTPRec *h = c->ptOwner;
    int iUse = 0;
    if (h != nullptr && h->dwProxyMode != 0) {
        iUse = 1;
        if (h->dwBypass && h->iBypassCount > 0) {
            for (int i = 0; i < h->iBypassCount; i++) {
                size_t n = std::strlen(h->aszBypass[i]);
                // An empty entry would match every host and switch the proxy off, so it is passed
                // over.
                if (n > 0 && std::strncmp(c->szHost, h->aszBypass[i], n) == 0) {
                    iUse = 0;
                    break;
                }
            }
        }
    }
    // Stored once, from a local, so that the transaction thread never sees a half-way value.
    c->iUseProxy = iUse;
}

// Copies a text into a field; null empties it. -1 when it does not fit or could split a line.
static int CopyField(char *pszField, size_t sizField, const char *pszText)
{
    if (pszText == nullptr) {
        pszField[0] = '\0';
        return 0;
    }
    size_t n = std::strlen(pszText);
    // A 40-byte field takes 39 characters and the terminator. A refused text leaves the field as
    // it was.
    if (n >= sizField || std::strpbrk(pszText, "\r\n") != nullptr)
        return -1;
    std::memcpy(pszField, pszText, n + 1);
    return 0;
}

// Every part but the last of the request is sent with MSG_MORE: each keeps its own result,
// and the request still leaves in as few segments as the kernel can make of it.
static int SendAll(int sock, const char *p, size_t n, int bMore = 1)
{
    while (n > 0) {
        ssize_t w = send(sock, p, n, MSG_NOSIGNAL | (bMore ? MSG_MORE : 0));
        if (w > 0) {
            // The kernel may take only part of the data; the loop goes on with the rest.
            p += w;
            n -= (size_t)w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        // The socket does not block, so a full send buffer is waited out here, for up to 5 seconds
        // each time, before the send is given up.
        struct pollfd pfd = {sock, POLLOUT, 0};
        if (poll(&pfd, 1, 5000) <= 0)
            return -1;
    }
    return 0;
}

// The format must hold exactly one %s. A line that does not fit is refused whole, never sent cut
// off.
static int SendLine(int sock, const char *pszFormat, const char *pszArg)
{
    char sz[1200];
    int n = std::snprintf(sz, sizeof(sz), pszFormat, pszArg);
    if (n < 0 || (size_t)n >= sizeof(sz))
        return -1;
    return SendAll(sock, sz, (size_t)n);
}

static void CloseSock(TSimpleHTTPConnRec *c)
{
    if (c->sock >= 0)
        close(c->sock);
    // With -1 in place a second close does nothing, and cannot hit a descriptor number reused
    // elsewhere.
    c->sock = -1;
}

// The end is reported before the connection counts as idle, so that a new start never
// overlaps the last callbacks of the transaction before it.
static void EndQuietly(TSimpleHTTPConnRec *c, int iEvent)
{
    CloseSock(c);
    c->lStart = 0;
    Report(c, iEvent);
    Report(c, SIMPLEHTTP_EV_END);
    // Cleared before iBusy: once the connection is idle another start and cancel may follow at
    // once, and clearing afterwards would wipe out that new cancel.
    c->iCancel = 0;
    c->iBusy = 0;
}

// Waits for the connect in steps; the socket's own error decides, not writability alone.
static int WaitConnected(TSimpleHTTPConnRec *c)
{
    // Read once, so a change of the timings does not alter the number of steps of a connect in
    // progress; the step length is read anew each time.
    uint32_t dwWaits = s_dwConnectWaits;
    for (uint32_t i = 0; i < dwWaits; i++) {
        if (c->iCancel)
            return -1;
        uint32_t dwErr = 0;
        SCODE sc = SocketOper_WaitConnect(c->sock, s_dwConnectStepMs, &dwErr);
        if (sc == SOCKOPER_S_WOULDBLOCK)
            continue;
        if (sc != S_OK)
            return -1;
        // A cancel that came during the last step still counts, even though the connect succeeded.
        return c->iCancel ? -1 : 0;
    }
    return -1;
}

// Returns 0, or the event that EndQuietly is to report: SIMPLEHTTP_EV_FAILED for the request line,
// SIMPLEHTTP_EV_SEND_HEADER for the header lines it checks.
static int SendRequest(TSimpleHTTPConnRec *c)
{
    // The longest target is the absolute form: 7 for the scheme, 127 host, 1 colon, 11 for the
    // port and 255 each for path and query, 656 in all.
    char szTarget[800];
    const char *pszPath = c->szPath[0] != '\0' ? c->szPath : "/";
    if (c->iUseProxy) {
        // A proxy needs to know where to go: the absolute form of the target.
        std::snprintf(szTarget, sizeof(szTarget), "http://%s:%d%s%s", c->szHost, c->iPort, pszPath, c->szQuery);
    } else {
        // The query is appended as it stands and must bring its own question mark: "/a" and "?b=1"
        // give "/a?b=1".
        std::snprintf(szTarget, sizeof(szTarget), "%s%s", pszPath, c->szQuery);
    }
    // A body alone makes the request a POST; there is no separate method setting.
    int bPost = c->szBody[0] != '\0';
    if (SendLine(c->sock, bPost ? "POST %s HTTP/1.0\r\n" : "GET %s HTTP/1.0\r\n", szTarget) != 0)
        return SIMPLEHTTP_EV_FAILED;
    if (SendLine(c->sock, "%s", "User-Agent: Mozilla/3.0 (compatible)\r\n") != 0 ||
        SendLine(c->sock, "%s", "Accept: */*\r\n") != 0 || SendLine(c->sock, "Host: %s\r\n", c->szHost) != 0)
        return SIMPLEHTTP_EV_SEND_HEADER;
    char szLen[24];
    // A GET carries the line as well, with length 0.
    std::snprintf(szLen, sizeof(szLen), "%zu", std::strlen(c->szBody));
    (void)SendLine(c->sock, "Content-Length: %s\r\n", szLen);
    if (c->szUser[0] != '\0') {
        // Two 39-character fields and the colon make 79 characters, which Base64 turns into 108,
        // so both buffers have room for the terminator too.
        char szPair[84], szB64[120];
        std::snprintf(szPair, sizeof(szPair), "%s:%s", c->szUser, c->szPassword);
        SimpleHTTP_EncodeBase64(szPair, szB64);
        if (SendLine(c->sock, "Authorization: Basic %s\r\n", szB64) != 0)
            return SIMPLEHTTP_EV_SEND_HEADER;
    }
    (void)SendAll(c->sock, "\r\n", 2, bPost);
    // For a POST the body, sent without MSG_MORE, releases what the kernel has held back; for a
    // GET the blank line already did so.
    if (bPost)
        (void)SendAll(c->sock, c->szBody, std::strlen(c->szBody), 0);
    return 0;
}

// The receive loop; returns with the transaction's last reported state settled.
static void ReceiveLoop(TSimpleHTTPConnRec *c)
{
    // Switches from gathering the header to passing body bytes on; it is set once, after a 200 in
    // a mode other than 0.
    int bBody = 0;
    uint32_t dwPolls = 0, dwSilences = 0;
    c->sizHeader = 0;
    for (;;) {
        if (c->iCancel)
            return;
        // Counts passes without data. With a limit of 25 and 200 ms polls, the first silence is
        // reported after 24 polls, about 4.8 seconds, and the second, 25 polls later, ends the
        // transaction.
        if (++dwPolls >= c->dwSilenceLimit) {
            Report(c, SIMPLEHTTP_EV_SILENCE);
            dwPolls = 0;
            if (++dwSilences >= 2) {
                // A silent server has not completed its reply: say so to whoever collects it.
                TDataChunk *ch = c->pfBuffer != nullptr ? c->pfBuffer(c->pvBufferCtx) : nullptr;
                Report(c, bBody ? SIMPLEHTTP_EV_RECV_BODY : SIMPLEHTTP_EV_FAILED);
                // A chunk of length 0 tells the data callback that nothing more will come.
                if (ch != nullptr && c->pfData != nullptr) {
                    ch->pbyCurrent = ch->pbyData;
                    ch->dwLength = 0;
                    c->pfData(c->pvDataCtx, ch);
                }
                return;
            }
        }
        // Waiting comes before asking for a buffer, so none is requested while there is nothing to
        // read.
        struct pollfd pfd = {c->sock, POLLIN, 0};
        int r = poll(&pfd, 1, (int)s_dwPollMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            Report(c, SIMPLEHTTP_EV_RECV_BODY);
            return;
        }
        if (r == 0)
            continue;
        TDataChunk *ch = c->pfBuffer != nullptr ? c->pfBuffer(c->pvBufferCtx) : nullptr;
        // No usable buffer means the receiver is behind, not the server, so the silence counters
        // restart. The unread bytes stay in the socket until a buffer comes free.
        if (ch == nullptr || ch->dwCapacity < 2) {
            dwPolls = 0;
            dwSilences = 0;
            OSClock_SleepMs(5);
            continue;
        }
        ch->pbyCurrent = ch->pbyData;
        // While the header is gathered one byte is kept free for the terminator written after the
        // receive.
        uint32_t dwRoom = bBody ? ch->dwCapacity : ch->dwCapacity - 1;
        // Readiness from poll is no promise that data is still there; without this flag a blocking
        // socket could hang here, out of reach of a cancel.
        ssize_t n = recv(c->sock, ch->pbyData, dwRoom, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n < 0) {
            Report(c, bBody ? SIMPLEHTTP_EV_RECV_BODY : SIMPLEHTTP_EV_FAILED);
            ch->dwLength = 0;
            if (c->pfData != nullptr)
                c->pfData(c->pvDataCtx, ch);
            return;
        }
        if (n == 0) {
            ch->dwLength = 0;
            if (!bBody) {
                // Closed before a whole header: no reply to speak of.
                Report(c, SIMPLEHTTP_EV_FAILED);
                return;
            }
            // In HTTP/1.0 the close marks the end of the body. The empty chunk goes first, so the
            // data is complete when SIMPLEHTTP_EV_CLOSED arrives.
            if (c->pfData != nullptr)
                c->pfData(c->pvDataCtx, ch);
            Report(c, SIMPLEHTTP_EV_CLOSED);
            return;
        }
        size_t sizGot = (size_t)n;
        if (!bBody) {
            ch->pbyData[sizGot] = '\0';
            // The header may come in pieces: gather it before judging the status.
            if (c->sizHeader + sizGot > SIMPLEHTTP_HEADER_MAX) {
                Report(c, SIMPLEHTTP_EV_FAILED);
                return;
            }
            std::memcpy(c->abyHeader + c->sizHeader, ch->pbyData, sizGot);
            // The number of header bytes from earlier receives, needed below to find the body's
            // start within this chunk.
            size_t sizOld = c->sizHeader;
            c->sizHeader += sizGot;
            int iStatus = -1;
            size_t sizBody = 0;
            // 0 means the header is not complete yet. Progress was made, so the silence counters
            // restart.
            if (SimpleHTTP_SplitHeader(c->abyHeader, c->sizHeader, &iStatus, &sizBody) == 0) {
                dwPolls = 0;
                dwSilences = 0;
                continue;
            }
            // Only a 200 goes on to a body; every other status reports its event and ends the
            // receiving.
            switch (iStatus) {
            case 200: Report(c, SIMPLEHTTP_EV_OK); break;
            case 401:
            case 503: Report(c, SIMPLEHTTP_EV_AUTH); return;
            case 404: Report(c, SIMPLEHTTP_EV_NOT_FOUND); return;
            default: Report(c, SIMPLEHTTP_EV_FAILED); return;
            }
            // Mode 0 wants the open socket rather than the body; TransactionLoop passes it to
            // pfSocket.
            if (c->iMode == 0)
                return;
            bBody = 1;
            // The body's first bytes lie in this last receive, after the header's end.
            size_t sizSkip = sizBody - sizOld;
            // Say 100 bytes were gathered before, 80 came now and the header ends at 150: 50 bytes
            // are skipped and 30 belong to the body. The skip cannot be negative, since the first
            // 100 bytes did not yet hold a whole header.
            ch->pbyCurrent = ch->pbyData + sizSkip;
            sizGot -= sizSkip;
            // The header ended exactly with this receive. An empty chunk must not go out here, as
            // the data callback would take it for the end.
            if (sizGot == 0) {
                dwPolls = 0;
                dwSilences = 0;
                continue;
            }
        }
        // SimpleHTTP_TakeReceivedCount reads and clears the count from other threads.
        OSMutex_Lock(c->hMutex);
        c->dwReceived += (uint32_t)sizGot;
        OSMutex_Unlock(c->hMutex);
        ch->dwLength = (uint32_t)sizGot;
        if (c->pfData != nullptr)
            c->pfData(c->pvDataCtx, ch);
        dwPolls = 0;
        dwSilences = 0;
    }
}

// Runs the same receive loop on the caller's thread over a socket the caller supplies. The socket
// stays the caller's: it is forgotten afterwards, not closed. iBusy is not touched.
void SimpleHTTP_ReceiveReply(TSimpleHTTPConn c, int sock, int iMode)
{
    c->sock = sock;
    c->iMode = iMode;
    ReceiveLoop(c);
    c->sock = -1;
    Report(c, SIMPLEHTTP_EV_END);
    c->iCancel = 0;
}

static int32_t TransactionLoop(void *pvArg)
{
    TSimpleHTTPConnRec *c = (TSimpleHTTPConnRec *)pvArg;
    for (;;) {
        OSMutex_Lock(c->hMutex);
        c->dwReceived = 0;
        OSMutex_Unlock(c->hMutex);
        OSEvent_Wait(c->hStart, OSWAIT_FOREVER);
        // Checked before anything else, since SimpleHTTP_CloseConnection wakes the thread through
        // the same event as a start.
        if (c->iQuit) {
            OSEvent_Set(c->hDone);
            return 0;
        }
        // A hold value of 1 drops a mode 1 start without any event, not even SIMPLEHTTP_EV_END;
        // other modes go ahead. Clearing iBusy allows the next start.
        if (c->ptOwner->dwHold == 1 && c->iMode == 1) {
            c->iBusy = 0;
            continue;
        }
        char szPort[16];
        const char *pszHost = c->szHost;
        if (c->iUseProxy) {
            // Host and port are copied under the lock so that they come from the same
            // SimpleHTTP_SetProxy call; connecting waits until the lock is free again.
            OSMutex_Lock(c->ptOwner->hLock);
            std::snprintf(szPort, sizeof(szPort), "%s", c->ptOwner->szProxyPort);
            char szProxy[132];
            std::snprintf(szProxy, sizeof(szProxy), "%s", c->ptOwner->szProxyHost);
            OSMutex_Unlock(c->ptOwner->hLock);
            c->sock = SimpleHTTP_ConnectTcp(szProxy, szPort);
        } else {
            std::snprintf(szPort, sizeof(szPort), "%ld", (long)c->iPort);
            c->sock = SimpleHTTP_ConnectTcp(pszHost, szPort);
        }
        if (c->sock < 0) {
            EndQuietly(c, SIMPLEHTTP_EV_FAILED);
            continue;
        }
        if (WaitConnected(c) != 0) {
            EndQuietly(c, SIMPLEHTTP_EV_FAILED);
            continue;
        }
        // The time spent connecting is not part of the elapsed time.
        c->lStart = (long)std::time(nullptr);
        int iFail = SendRequest(c);
        if (iFail != 0) {
            EndQuietly(c, iFail);
            continue;
        }
        ReceiveLoop(c);
        if (c->sock >= 0) {
            // In mode 0 the callback receives the descriptor whatever the reply was, and closing
            // it is no longer this thread's task. Without a socket callback it is closed here.
            if (c->iMode == 0 && c->pfSocket != nullptr) {
                TSimpleHTTPSocketInfo si = {c->sock, {0, 0, 0}};
                c->pfSocket(c->pvSocketCtx, &si);
            } else {
                close(c->sock);
            }
        }
        c->sock = -1;
        c->lStart = 0;
        Report(c, SIMPLEHTTP_EV_END);
        c->iCancel = 0;
        c->iBusy = 0;
    }
}

// ---------------------------------------------------------------- the API

int SimpleHTTP_Initial(TSimpleHTTP *phClient, int iCapacity)
{
    if (phClient == nullptr)
        return -1;
    *phClient = nullptr;
    if (iCapacity <= 0)
        return -1;
    void *pv = OSMem_AllocZeroed(sizeof(TSimpleHTTPRec));
    if (pv == nullptr)
        return -1;
    // The record has atomic members, so it is constructed in the zeroed memory; this is why each
    // way out pairs an explicit destructor call with free.
    TSimpleHTTPRec *h = new (pv) TSimpleHTTPRec();
    h->phSlots = (TSimpleHTTPConn *)OSMem_AllocZeroed((size_t)iCapacity * sizeof(TSimpleHTTPConn));
    if (h->phSlots == nullptr || OSMutex_Initial(&h->hLock) != 0) {
        std::free(h->phSlots);
        h->~TSimpleHTTPRec();
        std::free(h);
        return -1;
    }
    h->iCapacity = iCapacity;
    SimpleHTTP_NetStartup();
    // This changes the whole process. The sends here pass MSG_NOSIGNAL themselves, so it matters
    // for other writers, such as a user of a socket handed over in mode 0.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        SdkCommon_Diag("Signal PIPE fail\n");
        OSMutex_Release(&h->hLock);
        std::free(h->phSlots);
        h->~TSimpleHTTPRec();
        std::free(h);
        return -1;
    }
    *phClient = h;
    return 0;
}

// Must not be called from a connection's callback: the close refuses there, yet the client record
// would still be freed.
int SimpleHTTP_Release(TSimpleHTTP *phClient)
{
    if (phClient == nullptr || *phClient == nullptr)
        return 0;
    TSimpleHTTPRec *h = *phClient;
    // Walks the capacity rather than iUsed because of gaps. The lock is not held, since
    // SimpleHTTP_CloseConnection takes it itself.
    for (int i = 0; i < h->iCapacity; i++) {
        TSimpleHTTPConn hConn = h->phSlots[i];
        if (hConn != nullptr)
            SimpleHTTP_CloseConnection(h, &hConn);
    }
    OSMutex_Release(&h->hLock);
    std::free(h->phSlots);
    h->~TSimpleHTTPRec();
    std::free(h);
    *phClient = nullptr;
    SimpleHTTP_NetCleanup();
    return 0;
}

// Also takes a record whose events or mutex were only partly created. Its thread must have ended
// or never have started.
static void FreeConn(TSimpleHTTPConnRec *c)
{
    OSEvent_Release(&c->hStart);
    OSEvent_Release(&c->hDone);
    OSMutex_Release(&c->hMutex);
    c->~TSimpleHTTPConnRec();
    std::free(c);
}

int SimpleHTTP_CreateConnection(TSimpleHTTP h, TSimpleHTTPConn *phConn)
{
    if (h == nullptr || phConn == nullptr)
        return -1;
    *phConn = nullptr;
    // Held until the slot is filled, so two callers cannot settle on the same free slot.
    OSMutex_Lock(h->hLock);
    int iSlot = -1;
    for (int i = 0; i < h->iCapacity && iSlot < 0; i++)
        if (h->phSlots[i] == nullptr)
            iSlot = i;
    if (iSlot < 0) {
        OSMutex_Unlock(h->hLock);
        return -1;
    }
    void *pv = OSMem_AllocZeroed(sizeof(TSimpleHTTPConnRec));
    if (pv == nullptr) {
        OSMutex_Unlock(h->hLock);
        return -1;
    }
    TSimpleHTTPConnRec *c = new (pv) TSimpleHTTPConnRec();
    c->sock = -1;
    c->dwTimeoutSec = 5;
    // 25 polls of 200 ms match the 5 seconds above.
    c->dwSilenceLimit = 25;
    c->iMode = 1;
    c->ptOwner = h;
    DeriveProxyUse(c);
    if (OSEvent_Initial(&c->hStart, 0) != 0 || OSEvent_Initial(&c->hDone, 0) != 0 || OSMutex_Initial(&c->hMutex) != 0) {
        FreeConn(c);
        OSMutex_Unlock(h->hLock);
        return -1;
    }
    TOSThreadInfo ti = {};
    // One MiB, which the user's callbacks share, as they run on this thread.
    ti.dwStackSize = 1u << 20;
    ti.dwPriority = 100;
    ti.pvArg = c;
    ti.pfEntry = TransactionLoop;
    // Events and mutex have to exist by now: the new thread locks hMutex at once and then waits on
    // hStart.
    if (OSThread_Initial(&c->hThread, &ti) != 0 || OSThread_Start(c->hThread) != 0) {
        OSThread_Release(&c->hThread);
        FreeConn(c);
        OSMutex_Unlock(h->hLock);
        return -1;
    }
    // From here on SimpleHTTP_SetProxy and SimpleHTTP_Release can find the connection, so it is
    // entered only when complete.
    h->phSlots[iSlot] = c;
    h->iUsed++;
    OSMutex_Unlock(h->hLock);
    *phConn = c;
    return 0;
}

// The null test keeps a caller without a current thread handle from matching a connection whose
// hThread is null.
static int OnOwnThread(TSimpleHTTPConnRec *c)
{
    return OSThread_GetCurrent() != nullptr && OSThread_GetCurrent() == c->hThread;
}

// Returns once the transaction has reported its end. A callback on the connection's own thread
// gets -1, because iBusy could never clear while it waited.
int SimpleHTTP_CancelAndWait(TSimpleHTTPConn c)
{
    if (c == nullptr || OnOwnThread(c))
        return -1;
    if (c->iBusy) {
        c->iCancel = 1;
        while (c->iBusy)
            OSClock_SleepMs(5);
        c->lStart = 0;
        // The thread may have finished between the busy test and the cancel request; a cancel left
        // standing is taken back here.
        c->iCancel = 0;
    }
    return 0;
}

int SimpleHTTP_CloseConnection(TSimpleHTTP h, TSimpleHTTPConn *phConn)
{
    if (h == nullptr || phConn == nullptr || *phConn == nullptr)
        return -1;
    TSimpleHTTPConnRec *c = *phConn;
    // From its own callback the connection would wait for itself.
    if (OnOwnThread(c))
        return -1;
    // Proves that the connection belongs to this client; a handle from another client is refused
    // before anything is stopped.
    OSMutex_Lock(h->hLock);
    int iSlot = -1;
    for (int i = 0; i < h->iCapacity; i++)
        if (h->phSlots[i] == c)
            iSlot = i;
    OSMutex_Unlock(h->hLock);
    if (iSlot < 0)
        return -1;
    // The thread looks at iQuit only between transactions, so a running one must end first.
    SimpleHTTP_CancelAndWait(c);
    c->iQuit = 1;
    OSEvent_Set(c->hStart);
    OSEvent_Wait(c->hDone, OSWAIT_FOREVER);
    // Tried until the join succeeds, since freeing the record earlier would pull it from under the
    // thread.
    while (OSThread_Join(c->hThread, 1000, nullptr) != 0) {
    }
    OSThread_Release(&c->hThread);
    OSMutex_Lock(h->hLock);
    // The slot is emptied before the record is freed, so that a SimpleHTTP_SetProxy walking the
    // slots never meets freed memory.
    h->phSlots[iSlot] = nullptr;
    h->iUsed--;
    OSMutex_Unlock(h->hLock);
    FreeConn(c);
    *phConn = nullptr;
    return 0;
}

// A null text empties its field, while port 0 keeps the old port. When a text is refused, the
// fields before it have already been replaced.
int SimpleHTTP_SetServer(TSimpleHTTPConn c, const char *pszHost, long lPort, const char *pszUser,
                         const char *pszPassword, const char *pszPath, const char *pszQuery, const char *pszBody)
{
    if (c == nullptr || c->iBusy)
        return -1;
    if (CopyField(c->szHost, sizeof(c->szHost), pszHost) != 0 ||
        CopyField(c->szUser, sizeof(c->szUser), pszUser) != 0 ||
        CopyField(c->szPassword, sizeof(c->szPassword), pszPassword) != 0 ||
        CopyField(c->szPath, sizeof(c->szPath), pszPath) != 0 ||
        CopyField(c->szQuery, sizeof(c->szQuery), pszQuery) != 0 ||
        CopyField(c->szBody, sizeof(c->szBody), pszBody) != 0)
        return -1;
    if (lPort != 0)
        c->iPort = (int)lPort;
    // A new host can match a bypass prefix that the old one did not, or the reverse.
    DeriveProxyUse(c);
    return 0;
}

// Unlike SimpleHTTP_SetServer, null leaves a field as it is. The body cannot be changed here, so a
// body set earlier keeps the request a POST.
int SimpleHTTP_UpdateServer(TSimpleHTTPConn c, const char *pszHost, long lPort, const char *pszUser,
                            const char *pszPassword, const char *pszPath, const char *pszQuery)
{
    if (c == nullptr || c->iBusy)
        return -1;
    struct {
        char *psz;
        size_t siz;
        const char *pszNew;
    } const f[] = {{c->szHost, sizeof(c->szHost), pszHost},
                   {c->szUser, sizeof(c->szUser), pszUser},
                   {c->szPassword, sizeof(c->szPassword), pszPassword},
                   {c->szPath, sizeof(c->szPath), pszPath},
                   {c->szQuery, sizeof(c->szQuery), pszQuery}};
    for (const auto &x : f)
        if (x.pszNew != nullptr && CopyField(x.psz, x.siz, x.pszNew) != 0)
            return -1;
    if (lPort != 0)
        c->iPort = (int)lPort;
    DeriveProxyUse(c);
    return 0;
}

int SimpleHTTP_SetLabel(TSimpleHTTPConn c, const char *pszLabel)
{
    // 383 characters and the terminator fill szLabel exactly.
    if (c == nullptr || pszLabel == nullptr || std::strlen(pszLabel) > 383)
        return -1;
    std::strcpy(c->szLabel, pszLabel);
    if (c->szPath[0] == '\0')
        std::strcpy(c->szPath, "/");
    DeriveProxyUse(c);
    return 0;
}

// Everything is checked before the lock is taken, so a refused call changes nothing. Host and port
// are stored only for mode 1; another nonzero mode goes on using those stored before.
int SimpleHTTP_SetProxy(TSimpleHTTP h, uint32_t dwMode, const char *pszHost, long lPort, uint32_t dwBypass, int iCount,
                        const char *pchPrefixes)
{
    if (h == nullptr)
        return -1;
    if (dwMode == 1 && (pszHost == nullptr || std::strlen(pszHost) >= sizeof(h->szProxyHost)))
        return -1;
    if (iCount < 0 || iCount > SIMPLEHTTP_BYPASS_MAX || (iCount > 0 && pchPrefixes == nullptr))
        return -1;
    // The prefixes lie in fixed slots of SIMPLEHTTP_BYPASS_SIZE bytes, entry i starting at i times
    // that size. Each must end within its slot, which the strcpy below relies on.
    for (int i = 0; i < iCount; i++)
        if (strnlen(pchPrefixes + (size_t)i * SIMPLEHTTP_BYPASS_SIZE, SIMPLEHTTP_BYPASS_SIZE) >= SIMPLEHTTP_BYPASS_SIZE)
            return -1;
    OSMutex_Lock(h->hLock);
    h->dwProxyMode = dwMode;
    if (dwMode == 1) {
        std::strcpy(h->szProxyHost, pszHost);
        std::snprintf(h->szProxyPort, sizeof(h->szProxyPort), "%ld", lPort);
    }
    h->dwBypass = dwBypass;
    // A count of 0 keeps the stored prefixes, so dwBypass alone can switch them off and on.
    if (iCount != 0) {
        h->iBypassCount = iCount;
        for (int i = 0; i < iCount; i++)
            std::strcpy(h->aszBypass[i], pchPrefixes + (size_t)i * SIMPLEHTTP_BYPASS_SIZE);
    }
    for (int i = 0; i < h->iCapacity; i++)
        if (h->phSlots[i] != nullptr)
            DeriveProxyUse(h->phSlots[i]);
    OSMutex_Unlock(h->hLock);
    return 0;
}

// Read only when a transaction starts, so one already running is not affected.
int SimpleHTTP_SetHold(TSimpleHTTP h, uint32_t dwValue)
{
    if (h == nullptr)
        return -1;
    h->dwHold = dwValue;
    return 0;
}

// Function and context are two separate writes without a lock, so they are to be set while no
// transaction runs; otherwise the thread could pair a new function with an old context.
#define SETTER(name, type, field, ctx)                                                                                 \
    int name(TSimpleHTTPConn c, type pf, void *pvContext)                                                              \
    {                                                                                                                  \
        if (c == nullptr)                                                                                              \
            return -1;                                                                                                 \
        c->field = pf;                                                                                                 \
        c->ctx = pvContext;                                                                                            \
        return 0;                                                                                                      \
    }
SETTER(SimpleHTTP_SetDataCallback, PFSimpleHTTPData, pfData, pvDataCtx)
SETTER(SimpleHTTP_SetEventCallback, PFSimpleHTTPEvent, pfEvent, pvEventCtx)
SETTER(SimpleHTTP_SetBufferCallback, PFSimpleHTTPBuffer, pfBuffer, pvBufferCtx)
SETTER(SimpleHTTP_SetSocketCallback, PFSimpleHTTPSocket, pfSocket, pvSocketCtx)
SETTER(SimpleHTTP_SetSpareCallback, PFSimpleHTTPSpare, pfSpare, pvSpareCtx)
#undef SETTER

int SimpleHTTP_SetOptions(TSimpleHTTPConn c, uint32_t dwPriority, uint32_t dwTimeoutSec)
{
    if (c == nullptr)
        return -1;
    OSThread_SetPriority(c->hThread, dwPriority);
    c->dwTimeoutSec = dwTimeoutSec;
    // Turns seconds into polls of 200 ms: 5 gives 25, and 0 is raised to 1. The divisor is fixed,
    // so with s_dwPollMs at 100 the same 25 polls last half as long.
    c->dwSilenceLimit = dwTimeoutSec * 1000 / 200;
    if (c->dwSilenceLimit == 0)
        c->dwSilenceLimit = 1;
    return 0;
}

int SimpleHTTP_Start(TSimpleHTTPConn c, int iMode)
{
    if (c == nullptr)
        return -1;
    int iIdle = 0;
    // Test and claim are one step, so of two simultaneous starts only one goes through.
    if (!c->iBusy.compare_exchange_strong(iIdle, 1))
        return -1;
    c->iCancel = 0;
    c->iMode = iMode;
    // Signalled last, so that the woken thread sees the new mode and a cleared cancel.
    OSEvent_Set(c->hStart);
    return 0;
}

// Only asks and does not wait, which lets a callback use it. The result is nonzero while the
// transaction is still running.
int SimpleHTTP_RequestCancel(TSimpleHTTPConn c)
{
    if (c == nullptr)
        return 0;
    if (c->iBusy)
        c->iCancel = 1;
    return c->iBusy;
}

int SimpleHTTP_EndTransaction(TSimpleHTTPConn c, int iFlag)
{
    if (c == nullptr)
        return -1;
    c->iCancel = 0;
    c->iBusy = 0;
    Report(c, iFlag ? SIMPLEHTTP_EV_FAILED : SIMPLEHTTP_EV_SEND_HEADER);
    Report(c, SIMPLEHTTP_EV_END);
    int r = c->sock >= 0 ? close(c->sock) : 0;
    c->sock = -1;
    return r;
}

long SimpleHTTP_GetElapsed(TSimpleHTTPConn c)
{
    if (c == nullptr)
        return 0;
    // Copied once: if the thread cleared it between the test and the subtraction, the result would
    // be the time since the epoch.
    long lStart = c->lStart;
    return lStart == 0 ? 0 : (long)std::time(nullptr) - lStart;
}

uint32_t SimpleHTTP_TakeReceivedCount(TSimpleHTTPConn c)
{
    if (c == nullptr)
        return 0;
    // Reading and clearing under one lock loses no bytes, so the results add up: 1000 bytes, then
    // 500 more, are returned as 1000 and 500.
    OSMutex_Lock(c->hMutex);
    uint32_t n = c->dwReceived;
    c->dwReceived = 0;
    OSMutex_Unlock(c->hMutex);
    return n;
}

int SimpleHTTP_RefreshProxyUse(TSimpleHTTPConn c)
{
    if (c == nullptr)
        return -1;
    // Keeps SimpleHTTP_SetProxy from changing the mode or the prefixes while they are being
    // compared.
    OSMutex_Lock(c->ptOwner->hLock);
    DeriveProxyUse(c);
    OSMutex_Unlock(c->ptOwner->hLock);
    return 0;
}
