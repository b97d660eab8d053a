// Request pool: the manager, request objects and the HTTP side (open, body collection, read,
// close, abort). A synchronous open blocks for the status (bounded); reads block for data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oslayer/OSFault.h"
#include "RequestPoolPriv.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSThread.h"

// Keeps a table of request objects and, for HTTP requests, moves reply bytes from the client's
// callbacks to a reader on another thread. A request is created, set up, opened, read and closed
// in that order; FTP requests take the same entry points and branch off by kind. HttpEvent and
// HttpData write status, data state and bytes under hDataLock, and RequestPool_ReadData drains
// them there. The data state is 0 for nothing yet, 1 for bytes, 2 for a proper end and 3 for an
// error. The manager's slots have their own lock, hLock.
std::atomic<uint32_t> g_dwPoolReadWaitMs{10000}, g_dwPoolReadyWaitMs{10000}, g_dwPoolJobWaitMs{10000},
    g_dwPoolOpenWaitMs{30000}, g_dwPoolBusyLimitMs{30000}, g_dwPoolRoomWaitMs{10000};

// Each value is atomic by itself, but the six are not copied as one snapshot: a set on another
// thread may show up half-way.
void RequestPool_GetTimings(TRequestPoolTimings *t)
{
    t->dwReadWaitMs = g_dwPoolReadWaitMs;
    t->dwReadyWaitMs = g_dwPoolReadyWaitMs;
    t->dwJobWaitMs = g_dwPoolJobWaitMs;
    t->dwOpenWaitMs = g_dwPoolOpenWaitMs;
    t->dwBusyLimitMs = g_dwPoolBusyLimitMs;
    t->dwRoomWaitMs = g_dwPoolRoomWaitMs;
}

// A wait works out its limit when it begins, so new values apply to later waits and leave running
// ones alone.
void RequestPool_SetTimings(const TRequestPoolTimings *t)
{
    g_dwPoolReadWaitMs = t->dwReadWaitMs;
    g_dwPoolReadyWaitMs = t->dwReadyWaitMs;
    g_dwPoolJobWaitMs = t->dwJobWaitMs;
    g_dwPoolOpenWaitMs = t->dwOpenWaitMs;
    g_dwPoolBusyLimitMs = t->dwBusyLimitMs;
    g_dwPoolRoomWaitMs = t->dwRoomWaitMs;
}

// Needs all four pointers; if one is null, none is written.
int RequestPool_GetVersion(uint8_t *pby1, uint8_t *pby2, uint8_t *pby3, uint8_t *pby4)
{
    if (pby1 == nullptr || pby2 == nullptr || pby3 == nullptr || pby4 == nullptr)
        return -1;
    *pby1 = 5;
    *pby2 = 0;
    *pby3 = 0;
    *pby4 = 2;
    return 0;
}

// Runs the client's callback on the calling thread. Callers have released hDataLock by then, so
// the callback may read from the request.
void RequestPool_Notify(TPoolRequestRec *r, uint32_t dwCode)
{
    if (r->tInfo.pfNotify != nullptr)
        r->tInfo.pfNotify(r, dwCode, r->tInfo.pvNotifyContext);
}

// ---------------------------------------------------------------- manager

SCODE RequestPool_Initial(TRequestPool *phPool, const char *pszProxy, const char *pszBypass, uint32_t dwVersion)
{
    if (phPool == nullptr)
        return (SCODE)-1;
    *phPool = nullptr;
    // Only the low 24 bits count. The bytes of RequestPool_GetVersion, read as a little-endian
    // number, give 0x02000005, which masks to 5 and passes; 0x00000105 is refused.
    if ((dwVersion & 0x00FFFFFFu) != 5)
        return REQUESTPOOL_E_VERSION;
    OSThread_InitModule();
    void *pv = OSMem_AllocZeroed(sizeof(TRequestPoolRec));
    if (pv == nullptr)
        return (SCODE)-1;
    // Built in place on zeroed memory, so it must end with an explicit destructor call and free,
    // not with delete.
    TRequestPoolRec *m = new (pv) TRequestPoolRec();
    SimpleHTTP_NetStartup();
    TThreadPoolInfo ti = {8, 248, 0x4000};  // the OS layer raises the stack to its minimum
    // The semaphore starts at 1 with a maximum of 1 and serves as a mutex. It is made second, so
    // when it fails only the pool is left to release.
    if (ThreadPool_Initial(&m->hWorkers, &ti) != 0 || OSSemaphore_Initial(&m->hLock, 1, 1) != 0) {
        ThreadPool_Release(&m->hWorkers);
        m->~TRequestPoolRec();
        std::free(m);
        return (SCODE)-1;
    }
    if (pszProxy != nullptr && pszProxy[0] != '\0') {
        std::snprintf(m->szProxy, sizeof(m->szProxy), "%s", pszProxy);
        m->bProxy = 1;
    }
    // RequestPool_SetupRequest looks at the bypass only when a proxy is set; alone it has no
    // effect.
    if (pszBypass != nullptr && pszBypass[0] != '\0') {
        std::snprintf(m->szBypass, sizeof(m->szBypass), "%s", pszBypass);
        m->bBypass = 1;
    }
    *phPool = m;
    return S_OK;
}

SCODE RequestPool_InitialDefault(TRequestPool *phPool, uint32_t dwVersion)
{
    return RequestPool_Initial(phPool, nullptr, nullptr, dwVersion);
}

int RequestPool_Release(TRequestPool *phPool)
{
    // The handle is nulled at the end, so a second call on the same variable finds null and
    // returns 0.
    if (phPool == nullptr)
        return -1;
    TRequestPoolRec *m = *phPool;
    if (m == nullptr)
        return 0;
    SimpleHTTP_NetCleanup();
    // Requests left registered would otherwise keep threads and sockets for ever.
    for (;;) {
        OSSemaphore_Wait(m->hLock, OSWAIT_FOREVER);
        // The last slot is looked up afresh on each pass. The lock must be given back before the
        // release, which takes the same semaphore and would otherwise block on itself.
        TPoolRequest h = m->dwCount > 0 ? m->ahSlots[m->dwCount - 1] : nullptr;
        OSSemaphore_Post(m->hLock);
        if (h == nullptr)
            break;
        RequestPool_ReleaseRequest(h);
    }
    // The workers go after the requests, because releasing a request waits for its running jobs,
    // and those need workers to finish.
    ThreadPool_Release(&m->hWorkers);
    OSSemaphore_Release(&m->hLock);
    m->~TRequestPoolRec();
    std::free(m);
    *phPool = nullptr;
    return 0;
}

// ---------------------------------------------------------------- requests

static void FreeRequest(TPoolRequestRec *r)
{
    // Also called for a request whose creation stopped half-way, when some handles are still zero.
    // The FTP and HTTP clients are not freed here; RequestPool_ReleaseRequest does that first.
    OSEvent_Release(&r->hReplyEvent);
    OSEvent_Release(&r->hDataEvent);
    OSEvent_Release(&r->hRoomEvent);
    OSEvent_Release(&r->hReadyEvent);
    OSMutex_Release(&r->hDataLock);
    OSSemaphore_Release(&r->hTransferLock);
    std::free(r->pbyRecv);
    std::free(r->pszListing);
    r->~TPoolRequestRec();
    std::free(r);
}

// The new request stays registered with the manager until RequestPool_ReleaseRequest; releasing
// the manager frees whatever is still registered. On failure the caller's handle is null, provided
// the arguments were valid.
int RequestPool_CreateRequest(TRequestPool m, TPoolRequest *phRequest)
{
    if (m == nullptr || phRequest == nullptr)
        return -1;
    *phRequest = nullptr;
    void *pv = OSMem_AllocZeroed(sizeof(TPoolRequestRec));
    if (pv == nullptr)
        return -1;
    TPoolRequestRec *r = new (pv) TPoolRequestRec();
    r->ptManager = m;
    r->pbyRecv = (uint8_t *)OSMem_Alloc(REQUESTPOOL_RECV_SIZE);
    // The chain stops at the first failure, leaving the later handles zero for FreeRequest.
    if (r->pbyRecv == nullptr || OSEvent_Initial(&r->hReplyEvent, 0) != 0 || OSEvent_Initial(&r->hDataEvent, 0) != 0 ||
        OSEvent_Initial(&r->hRoomEvent, 0) != 0 || OSEvent_Initial(&r->hReadyEvent, 0) != 0 ||
        OSMutex_Initial(&r->hDataLock) != 0 || OSSemaphore_Initial(&r->hTransferLock, 1, 1) != 0) {
        FreeRequest(r);
        return -1;
    }
    // The request is complete before it enters the table, so the lock is held only for the slot
    // and never during allocation.
    OSSemaphore_Wait(m->hLock, OSWAIT_FOREVER);
    if (m->dwCount >= REQUESTPOOL_MAX_REQUESTS) {
        OSSemaphore_Post(m->hLock);
        FreeRequest(r);
        return -1;
    }
    // Slots 0 to dwCount - 1 are filled without gaps, and adwCounters uses the same index, so both
    // arrays must change together.
    m->ahSlots[m->dwCount] = r;
    m->adwCounters[m->dwCount] = 0;
    m->dwCount++;
    OSSemaphore_Post(m->hLock);
    *phRequest = r;
    return 0;
}

// Takes the request out of the table first, then waits for its jobs, then frees it. A request that
// is not in the table gives -1.
int RequestPool_ReleaseRequest(TPoolRequest r)
{
    if (r == nullptr || r->ptManager == nullptr)
        return -1;
    TRequestPoolRec *m = r->ptManager;
    OSSemaphore_Wait(m->hLock, OSWAIT_FOREVER);
    uint32_t i = 0;
    while (i < m->dwCount && m->ahSlots[i] != r)
        i++;
    if (i == m->dwCount) {
        OSSemaphore_Post(m->hLock);
        return -1;
    }
    // The last entry fills the gap: releasing B from A, B, C, D leaves A, D, C. If the request is
    // itself the last, it is copied onto itself and then cleared.
    m->ahSlots[i] = m->ahSlots[m->dwCount - 1];
    m->adwCounters[i] = m->adwCounters[m->dwCount - 1];
    m->ahSlots[m->dwCount - 1] = nullptr;
    m->dwCount--;
    OSSemaphore_Post(m->hLock);
    // An HttpData call waiting for room sees the flag and gives up now instead of at its deadline.
    r->iClosing = 1;
    OSEvent_Set(r->hRoomEvent);
    // Jobs still running on the pool's workers use the request: let them finish.
    while (r->iRunningOps > 0)
        OSClock_SleepMs(10);
    // Both clients go before FreeRequest, because their callbacks have r as context and use its
    // lock, events and buffer.
    if (r->hFtp != nullptr)
        FTPClient_Release(&r->hFtp);
    if (r->hHttp != nullptr)
        SimpleHTTP_Release(&r->hHttp);
    FreeRequest(r);
    return 0;
}

// ---------------------------------------------------------------- HTTP callbacks

static void SignalReplyOnce(TPoolRequestRec *r)
{
    // A failed reply can get here twice, on AUTH and again on END. Only the first sets the event,
    // so no spare signal is left for a later wait.
    OSMutex_Lock(r->hDataLock);
    int bFirst = !r->bReplySignalled;
    r->bReplySignalled = 1;
    OSMutex_Unlock(r->hDataLock);
    if (bFirst)
        OSEvent_Set(r->hReplyEvent);
}

// scStatus starts as S_OK at every open, so bStatusSeen alone tells a real success from no status
// yet.
static void SetStatus(TPoolRequestRec *r, SCODE sc)
{
    OSMutex_Lock(r->hDataLock);
    r->scStatus = sc;
    r->bStatusSeen = 1;
    OSMutex_Unlock(r->hDataLock);
}

// The event is set even when an error state is kept, so a waiting reader wakes and looks again.
static void SetDataState(TPoolRequestRec *r, uint32_t dwState)
{
    OSMutex_Lock(r->hDataLock);
    if (r->dwDataState != 3)  // an error stays: later bytes or the close do not mend a hole
        r->dwDataState = dwState;
    OSMutex_Unlock(r->hDataLock);
    OSEvent_Set(r->hDataEvent);
}

// OK and AUTH wake a synchronous open at once. NOT_FOUND and FAILED only record the status; the
// open is woken by END.
static void HttpEvent(void *pv, int iEvent)
{
    TPoolRequestRec *r = (TPoolRequestRec *)pv;
    switch (iEvent) {
    case SIMPLEHTTP_EV_OK:
        // The status is stored before the notification and the signal, so whoever they wake reads
        // the right one.
        SetStatus(r, S_OK);
        RequestPool_Notify(r, REQUESTPOOL_HTTP_OK);
        SignalReplyOnce(r);
        break;
    case SIMPLEHTTP_EV_AUTH:
        SetStatus(r, REQUESTPOOL_E_AUTH);
        RequestPool_Notify(r, REQUESTPOOL_HTTP_AUTH);
        SignalReplyOnce(r);
        break;
    case SIMPLEHTTP_EV_NOT_FOUND: SetStatus(r, REQUESTPOOL_E_NOT_FOUND); break;
    case SIMPLEHTTP_EV_FAILED: SetStatus(r, REQUESTPOOL_E_HTTP); break;
    case SIMPLEHTTP_EV_CLOSED: SetDataState(r, 2); break;
    case SIMPLEHTTP_EV_RECV_BODY: SetDataState(r, 3); break;
    case SIMPLEHTTP_EV_END: {
        OSMutex_Lock(r->hDataLock);
        if (!r->bStatusSeen) {
            // Accepted and closed without a status: a failure, not a wait for ever.
            r->scStatus = REQUESTPOOL_E_HTTP;
            r->bStatusSeen = 1;
        }
        SCODE sc = r->scStatus;
        // An end without a CLOSED event before it counts as a broken body; a state of 2 or 3 is
        // kept.
        if (r->dwDataState < 2)
            r->dwDataState = 3;
        OSMutex_Unlock(r->hDataLock);
        OSEvent_Set(r->hDataEvent);
        // Success was already announced by the OK event. After AUTH the client hears this second
        // code as well.
        if (sc != S_OK) {
            RequestPool_Notify(r, REQUESTPOOL_HTTP_ENDED_BADLY);
            SignalReplyOnce(r);
        }
        break;
    }
    default: break;
    }
}

// Stores a chunk whole or not at all. While it waits for room it holds up the HTTP client's
// thread, which slows the sender to the reader's pace.
static void HttpData(void *pv, TDataChunk *ch)
{
    TPoolRequestRec *r = (TPoolRequestRec *)pv;
    if (ch->dwLength == 0)
        return;
    // One deadline covers the whole wait, however often the room event fires.
    uint64_t qwDeadline = OSClock_GetMs() + g_dwPoolRoomWaitMs;
    OSMutex_Lock(r->hDataLock);
    // The reader drains the buffer; wait for room rather than drop bytes from the middle.
    while (r->dwDataState != 3 && REQUESTPOOL_RECV_SIZE - r->dwStored < ch->dwLength && !r->iClosing) {
        // The lock is dropped for the wait, since RequestPool_ReadData needs it to make room.
        OSMutex_Unlock(r->hDataLock);
        uint64_t qwLeft = OSClock_MsUntil(qwDeadline);
        if (qwLeft == 0) {
            // The code after the loop expects the lock to be held. State 3 refuses every later
            // chunk, so the reader gets the bytes before the hole and then the error.
            OSMutex_Lock(r->hDataLock);
            r->dwDataState = 3;
            break;
        }
        // Short slices let iClosing be seen even if the signal was used up: with 250 ms left it
        // waits about 100, 100 and 50.
        OSEvent_Wait(r->hRoomEvent, (uint32_t)(qwLeft < 100 ? qwLeft : 100));
        OSMutex_Lock(r->hDataLock);
    }
    // Tested again because the loop also ends on an error or a close; a chunk that does not fit
    // then is dropped.
    if (r->dwDataState != 3 && REQUESTPOOL_RECV_SIZE - r->dwStored >= ch->dwLength) {
        std::memcpy(r->pbyRecv + r->dwStored, ch->pbyCurrent, ch->dwLength);
        r->dwStored += ch->dwLength;
        r->dwDataState = 1;
    }
    OSMutex_Unlock(r->hDataLock);
    OSEvent_Set(r->hDataEvent);
}

// Hands out the same chunk each time. That works because HttpData copies the bytes out before it
// returns, and needs a client that fills one chunk at a time.
static TDataChunk *HttpBuffer(void *pv)
{
    TPoolRequestRec *r = (TPoolRequestRec *)pv;
    r->tChunk.pbyBuffer = r->tChunk.pbyData = r->tChunk.pbyCurrent = r->abyChunk;
    // Must not exceed REQUESTPOOL_RECV_SIZE: a longer chunk would not fit even an empty buffer,
    // and HttpData would wait until its deadline.
    r->tChunk.dwCapacity = sizeof(r->abyChunk);
    r->tChunk.dwLength = 0;
    return &r->tChunk;
}

static void HttpSocket(void *, const TSimpleHTTPSocketInfo *)
{
}

static void HttpSpare(void *)
{
}

// ---------------------------------------------------------------- set-up, open, read, close

int RequestPool_SetupRequest(TPoolRequest r, TPoolRequestInfo tInfo)
{
    if (r == nullptr)
        return -1;
    // A new description replaces whatever the connection still runs, callbacks included.
    if (r->hConn != nullptr)
        SimpleHTTP_CancelAndWait(r->hConn);
    // FTP keeps 0 here, and Connect turns it into 21.
    if (tInfo.dwPort == 0)
        tInfo.dwPort = tInfo.dwKind == REQUESTPOOL_KIND_FTP ? 0 : 80;
    // tInfo is this call's own copy, so ending its strings does not touch the caller's.
    tInfo.szHost[sizeof(tInfo.szHost) - 1] = '\0';
    tInfo.szUser[sizeof(tInfo.szUser) - 1] = '\0';
    tInfo.szPassword[sizeof(tInfo.szPassword) - 1] = '\0';
    tInfo.szPath[sizeof(tInfo.szPath) - 1] = '\0';
    tInfo.szBody[sizeof(tInfo.szBody) - 1] = '\0';
    // An abort on another thread reads the kind and the handles under the lock.
    OSMutex_Lock(r->hDataLock);
    // Replaces the notify pointer and context too, so RequestPool_SetNotify has to come after this
    // call.
    r->tInfo = tInfo;
    OSMutex_Unlock(r->hDataLock);
    if (tInfo.dwKind == REQUESTPOOL_KIND_FTP) {
        // An existing FTP client is kept: host, user and password are read from r->tInfo only when
        // Connect runs.
        if (r->hFtp != nullptr)
            return 0;
        TFTPClientInfo ci = {};
        ci.dwVersion = FTPCLIENT_VERSION;
        ci.dwBufferSize = 1460;
        ci.dwStackSize = 8192;  // the OS layer raises it to its minimum
        ci.dwPriority = 180;
        ci.pvContext = r;
        ci.pfEvent = RequestPool_FtpEvent;
        ci.dwLineEndLF = 1;
        // Created into a local and published under the lock, so an abort sees either null or a
        // finished client.
        TFTPClient hFtp = nullptr;
        if (FTPClient_Initial(&hFtp, &ci) != S_OK)
            return -1;
        OSMutex_Lock(r->hDataLock);
        r->hFtp = hFtp;
        OSMutex_Unlock(r->hDataLock);
        return 0;
    }
    if (r->hHttp == nullptr && SimpleHTTP_Initial(&r->hHttp, 10) != 0)
        return -1;
    if (r->hConn == nullptr) {
        TSimpleHTTPConn hConn = nullptr;
        if (SimpleHTTP_CreateConnection(r->hHttp, &hConn) != 0)
            return -1;
        OSMutex_Lock(r->hDataLock);
        r->hConn = hConn;
        OSMutex_Unlock(r->hDataLock);
    }
    TRequestPoolRec *m = r->ptManager;
    if (m->bProxy) {
        if (m->bBypass) {
            // Builds one fixed-size row per number: "intra*" becomes "intra1", "intra2" and so on
            // up to SIMPLEHTTP_BYPASS_MAX. Text after the '*' is not used.
            char *pchTable = (char *)OSMem_AllocZeroed(SIMPLEHTTP_BYPASS_MAX * SIMPLEHTTP_BYPASS_SIZE);
            if (pchTable == nullptr)
                return -1;
            // The prefix before '*', refused rather than cut when it leaves no room for the number.
            char szPrefix[SIMPLEHTTP_BYPASS_SIZE - 4];
            size_t sizPrefix = std::strcspn(m->szBypass, "*");
            // An accepted prefix has at most SIMPLEHTTP_BYPASS_SIZE - 5 characters, which leaves
            // four digits and the NUL.
            if (sizPrefix >= sizeof(szPrefix)) {
                std::free(pchTable);
                return -1;
            }
            std::memcpy(szPrefix, m->szBypass, sizPrefix);
            szPrefix[sizPrefix] = '\0';
            for (long i = 1; i <= SIMPLEHTTP_BYPASS_MAX; i++)
                std::snprintf(pchTable + (i - 1) * SIMPLEHTTP_BYPASS_SIZE, SIMPLEHTTP_BYPASS_SIZE, "%s%ld", szPrefix,
                              i);
            // The table is freed right after, so SimpleHTTP_SetProxy must not hold on to it.
            SimpleHTTP_SetProxy(r->hHttp, 1, m->szProxy, 80, 1, SIMPLEHTTP_BYPASS_MAX, pchTable);
            std::free(pchTable);
        } else {
            SimpleHTTP_SetProxy(r->hHttp, 1, m->szProxy, 80, 0, 0, nullptr);
        }
    }
    if (SimpleHTTP_SetServer(r->hConn, tInfo.szHost, (long)(tInfo.dwPort & 0xFFFF), tInfo.szUser, tInfo.szPassword,
                             tInfo.szPath, nullptr, tInfo.szBody) != 0)
        return -1;
    // All callbacks get r as context, so the request must outlive its connection.
    SimpleHTTP_SetEventCallback(r->hConn, HttpEvent, r);
    SimpleHTTP_SetDataCallback(r->hConn, HttpData, r);
    SimpleHTTP_SetBufferCallback(r->hConn, HttpBuffer, r);
    SimpleHTTP_SetSocketCallback(r->hConn, HttpSocket, r);
    SimpleHTTP_SetSpareCallback(r->hConn, HttpSpare, r);
    return 0;
}

// Writes without a lock while RequestPool_Notify reads without one, so call it between set-up and
// open, when nothing runs.
int RequestPool_SetNotify(TPoolRequest r, PFPoolNotify pfNotify, void *pvContext)
{
    if (r == nullptr)
        return -1;
    r->tInfo.pfNotify = pfNotify;
    r->tInfo.pvNotifyContext = pvContext;
    return 0;
}

// An asynchronous open returns S_OK once started and reports the outcome through the notify
// callback. A synchronous one returns the status; the body may still be arriving then.
SCODE RequestPool_OpenRequest(TPoolRequest r, int iSynchronous)
{
    if (r == nullptr)
        return (SCODE)-1;
    if (r->tInfo.dwKind == REQUESTPOOL_KIND_FTP)
        return RequestPool_OpenFtp(r, iSynchronous);
    if (r->hConn == nullptr)
        return (SCODE)-1;
    // The last transaction may still be ending (its callbacks run after the reader saw the end):
    // a new open replaces it, and starts from a clean slate that no earlier signal answers for.
    SimpleHTTP_CancelAndWait(r->hConn);
    // Unread bytes of the previous reply are dropped here.
    OSMutex_Lock(r->hDataLock);
    r->scStatus = S_OK;
    r->bStatusSeen = 0;
    r->bReplySignalled = 0;
    r->dwDataState = 0;
    r->dwStored = 0;
    OSMutex_Unlock(r->hDataLock);
    // An asynchronous open leaves its reply signal unused. Without this a following synchronous
    // open would return at once, with the S_OK just stored.
    OSEvent_TryWait(r->hReplyEvent);
    OSEvent_TryWait(r->hDataEvent);
    if (SimpleHTTP_Start(r->hConn, 1) != 0)
        return REQUESTPOOL_E_HTTP;  // not started: no success to report
    if (!iSynchronous)
        return S_OK;
    if (OSEvent_Wait(r->hReplyEvent, g_dwPoolOpenWaitMs) != 0) {
        // Cancelled so that no late callback reports success for an open that has already returned
        // a failure.
        SimpleHTTP_CancelAndWait(r->hConn);
        return REQUESTPOOL_E_HTTP;
    }
    OSMutex_Lock(r->hDataLock);
    SCODE sc = r->scStatus;
    OSMutex_Unlock(r->hDataLock);
    return sc;
}

// Returns -1 with REQUESTPOOL_READ_NO_DATA when the time runs out, otherwise 0 with a code. After
// a proper end, further reads keep giving REQUESTPOOL_READ_COMPLETE with length 0.
int RequestPool_ReadData(TPoolRequest r, uint8_t *pbyBuffer, uint32_t dwCapacity, uint32_t *pdwLength,
                         uint32_t *pdwCode)
{
    if (r == nullptr || pbyBuffer == nullptr || pdwLength == nullptr || pdwCode == nullptr)
        return -1;
    *pdwLength = 0;
    *pdwCode = 0;
    uint64_t qwDeadline = OSClock_GetMs() + g_dwPoolReadWaitMs;
    OSMutex_Lock(r->hDataLock);
    // Bytes already there, or an ended reply, need no wait.
    while (r->dwStored == 0 && r->dwDataState < 2) {
        OSMutex_Unlock(r->hDataLock);
        uint64_t qwLeft = OSClock_MsUntil(qwDeadline);
        if (qwLeft == 0 || OSEvent_Wait(r->hDataEvent, (uint32_t)qwLeft) != 0) {
            // Bytes may have come between the timeout and taking the lock, so the condition is
            // tested once more before giving up.
            OSMutex_Lock(r->hDataLock);
            if (r->dwStored == 0 && r->dwDataState < 2) {
                OSMutex_Unlock(r->hDataLock);
                *pdwCode = REQUESTPOOL_READ_NO_DATA;
                return -1;
            }
            break;
        }
        OSMutex_Lock(r->hDataLock);
    }
    uint32_t dwCode;
    // With 5000 bytes stored and room for 2000, three reads give 2000 and 2000 with
    // REQUESTPOOL_READ_MORE, then 1000 with REQUESTPOOL_READ_ALL, or REQUESTPOOL_READ_COMPLETE if
    // the reply has ended.
    if (r->dwStored <= dwCapacity) {
        std::memcpy(pbyBuffer, r->pbyRecv, r->dwStored);
        *pdwLength = r->dwStored;
        r->dwStored = 0;
        dwCode = REQUESTPOOL_READ_ALL;
    } else {
        std::memcpy(pbyBuffer, r->pbyRecv, dwCapacity);
        // The rest moves to the front, so the next unread byte is always at the start and HttpData
        // can append at dwStored. The ranges may overlap, hence memmove.
        std::memmove(r->pbyRecv, r->pbyRecv + dwCapacity, r->dwStored - dwCapacity);
        r->dwStored -= dwCapacity;
        *pdwLength = dwCapacity;
        dwCode = REQUESTPOOL_READ_MORE;
    }
    // The end is reported only with the last bytes.
    if (r->dwStored == 0 && r->dwDataState == 2)
        dwCode = REQUESTPOOL_READ_COMPLETE;
    else if (r->dwStored == 0 && r->dwDataState == 3)
        dwCode = REQUESTPOOL_READ_NO_DATA;
    // In state 3 the last stored bytes come with REQUESTPOOL_READ_NO_DATA, so a caller must use
    // the length before judging the code.
    OSMutex_Unlock(r->hDataLock);
    OSEvent_Set(r->hRoomEvent);
    *pdwCode = dwCode;
    return 0;
}

// iClosing is set only for the duration of the close: it frees an HttpData call waiting for room,
// and must be 0 again for the next open to wait properly.
SCODE RequestPool_CloseRequest(TPoolRequest r)
{
    if (r == nullptr)
        return (SCODE)-1;
    if (r->tInfo.dwKind == REQUESTPOOL_KIND_FTP)
        return RequestPool_CloseFtp(r);
    if (r->hConn == nullptr)
        return (SCODE)-1;
    r->iClosing = 1;
    OSEvent_Set(r->hRoomEvent);
    int iRes = SimpleHTTP_CloseConnection(r->hHttp, &r->hConn);
    r->iClosing = 0;
    return iRes == 0 ? S_OK : (SCODE)-1;
}

// Returns 0 also when there was nothing to abort.
int RequestPool_AbortRequest(TPoolRequest r)
{
    if (r == nullptr)
        return -1;
    // Called from any thread, also while the owner sets the request up.
    OSMutex_Lock(r->hDataLock);
    uint32_t dwKind = r->tInfo.dwKind;
    TFTPClient hFtp = r->hFtp;
    TSimpleHTTPConn hConn = r->hConn;
    // Released before the cancel: the callbacks take this lock, so waiting for them while holding
    // it would not end.
    OSMutex_Unlock(r->hDataLock);
    if (dwKind == REQUESTPOOL_KIND_FTP) {
        if (hFtp != nullptr)
            FTPClient_AbortTransfer(hFtp);
        return 0;
    }
    if (hConn != nullptr) {
        r->iClosing = 1;
        OSEvent_Set(r->hRoomEvent);
        SimpleHTTP_CancelAndWait(hConn);
        r->iClosing = 0;
    }
    return 0;
}
