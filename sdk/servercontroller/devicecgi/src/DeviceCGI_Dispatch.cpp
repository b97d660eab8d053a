// Completions of the older-generation engine: the pool's callback only queues
// an event; the driver's worker takes the events in order and advances the
// slot's step machine. Events of a request that its operation has already
// left (a second report of a 401, a late close) carry an old generation and
// are dropped.
#include <cstdlib>
#include <cstring>

#include "DeviceCGIPriv.h"
#include "oslayer/OSClock.h"

// Kinds index the table directly, so its order must follow the numbering of the operation kinds.
// Kinds 11 and 12 share notification 109. A kind outside 0 to 13, such as -1 or 14, yields 100
// instead of reading past the table.
uint32_t DeviceCGI_NotifyCodeOfKind(int32_t iKind)
{
    static const uint32_t adw[] = {100, 100, 101, 102, 107, 108, 103, 104, 106, 105, 112, 109, 109, 110};
    return iKind >= 0 && iKind < (int32_t)(sizeof(adw) / sizeof(adw[0])) ? adw[iKind] : 100;
}

// Both the pool's callback and OnReadingStep, for its continuations, enter here. The event is
// stamped with the slot's current ticket, appended under the driver's lock, and the worker is
// woken.
void DeviceCGI_QueueEvent(TDeviceCGISlot *s, TPoolRequest hRequest, uint32_t dwCode)
{
    TDeviceCGIContext *c = s->ptCtx;
    TDeviceCGIDriverRec *d = c->ptOwner;
    if (c->bReleasing || d == nullptr)
        return;
    // Zeroed memory matters: ptNext must be null for the append below, and bReserved at 0 tells
    // Dispatch to free the event.
    TDeviceCGIEvent *e = (TDeviceCGIEvent *)std::calloc(1, sizeof(TDeviceCGIEvent));
    if (e == nullptr) {
        // Without memory the slot's own record carries the event, so the operation still ends.
        int iExpected = 0;
        // Each slot has one spare record. Changing the flag from 0 to 1 claims it, and Dispatch
        // hands it back by writing 0.
        if (!s->bSpareQueued.compare_exchange_strong(iExpected, 1))
            return;  // an event of this slot is queued already; it ends the operation
        e = &s->tSpare;
        // A used spare still holds its former ptNext, because TakeEvent does not clear it. Left in
        // place, it would link the queue to an old event.
        std::memset((void *)e, 0, sizeof(*e));
        e->bReserved = 1;
    }
    e->hRequest = hRequest;
    e->dwCode = dwCode;
    e->ptSlot = s;
    // The ticket is read at queueing time. If the slot's ticket has changed when the event is
    // taken, Dispatch finds the mismatch and drops it.
    e->dwTicket = s->dwTicket.load();
    OSMutex_Lock(d->hLock);
    if (d->ptTail != nullptr)
        d->ptTail->ptNext = e;
    else
        d->ptHead = e;
    d->ptTail = e;
    OSMutex_Unlock(d->hLock);
    OSEvent_Set(d->hWake);
}

void DeviceCGI_OnPoolEvent(TPoolRequest hRequest, uint32_t dwCode, void *pvSlot)
{
    TDeviceCGISlot *s = (TDeviceCGISlot *)pvSlot;
    if (s == nullptr || s->ptCtx->bReleasing)
        return;
    DeviceCGI_QueueEvent(s, hRequest, dwCode);
}

// Callers have already tested the code with Failed, so whatever is not an authentication refusal
// is reported as a plain failure.
static void EndByCode(TDeviceCGISlot *s, uint32_t dwNote, uint32_t dwCode)
{
    uint32_t dwSub = dwCode == REQUESTPOOL_HTTP_AUTH ? DCGI_SUB_REFUSED : DCGI_SUB_FAILED;
    DeviceCGI_EndOperation(s, dwNote, dwSub, nullptr);
}

static bool Failed(uint32_t dwCode)
{
    return dwCode == REQUESTPOOL_HTTP_ENDED_BADLY || dwCode == REQUESTPOOL_FTP_CONNECT_FAILED ||
           dwCode == REQUESTPOOL_HTTP_AUTH;
}

// Classifies a code without touching the slot, or also ends the operation when bAct is set. The
// result is 254 for a failure, 255 for a refusal (code 205 included) and 0 when the code is
// neither.
int DeviceCGI_EndCodeResult(TDeviceCGIContext *c, TPoolRequest hRequest, TDeviceCGISlot *s, uint32_t dwCode,
                            uint32_t dwNote, int bAct)
{
    (void)c;
    (void)hRequest;
    int iResult = 0;
    if (dwCode == REQUESTPOOL_HTTP_ENDED_BADLY || dwCode == REQUESTPOOL_FTP_CONNECT_FAILED)
        iResult = 254;
    else if (dwCode == REQUESTPOOL_HTTP_AUTH || dwCode == 205)
        iResult = 255;
    if (iResult != 0 && bAct)
        DeviceCGI_EndOperation(s, dwNote, iResult == 254 ? DCGI_SUB_FAILED : DCGI_SUB_REFUSED, nullptr);
    return iResult;
}

void DeviceCGI_OnSimpleStep(TDeviceCGIContext *c, TPoolRequest hRequest, TDeviceCGISlot *s, uint32_t dwCode,
                            uint32_t dwNote)
{
    (void)c;
    (void)hRequest;
    if (Failed(dwCode))
        EndByCode(s, dwNote, dwCode);
    else
        DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_OK, nullptr);
}

// Collects the reply over one or more rounds. The first completion moves the slot from sent to
// reading, each round appends at dwCount, and the last one terminates the text and reports it.
static void OnReadingStep(TDeviceCGISlot *s, uint32_t dwCode, uint32_t dwNote)
{
    TDeviceCGIContext *c = s->ptCtx;
    if (s->iStep == STEP_REQ_SENT) {
        if (Failed(dwCode)) {
            EndByCode(s, dwNote, dwCode);
            return;
        }
        s->iStep = STEP_REQ_READING;
    }
    if (s->iStep == STEP_REQ_READING) {
        // The comparison keeps the unsigned subtraction from wrapping. A capacity of 100 with 40
        // bytes held leaves 60; with 100 held it leaves 0, the read is skipped and the text ends
        // there.
        uint32_t dwRoom = (uint32_t)s->iCapacity > s->dwCount ? (uint32_t)s->iCapacity - s->dwCount : 0;
        uint32_t dwRead = REQUESTPOOL_READ_MORE;
        if (dwRoom > 0) {
            uint32_t dwGot = 0;
            RequestPool_ReadData(s->hRequest, (uint8_t *)s->pchData + s->dwCount, dwRoom, &dwGot, &dwRead);
            s->dwCount += dwGot;
        }
        if (dwRead == REQUESTPOOL_READ_NO_DATA) {
            DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_TIMEOUT, nullptr);
            return;
        }
        if (dwRead == REQUESTPOOL_READ_ALL) {
            // Another round goes through the queue rather than a loop here, so events already
            // waiting are served first. The step stays at reading, which is where the continuation
            // resumes.
            DeviceCGI_QueueEvent(s, s->hRequest, DCGI_CODE_CONTINUE);
            return;
        }
        s->iStep = STEP_REQ_READ;
    }
    // The terminator may land at index iCapacity when the buffer is full, so pchData needs
    // iCapacity + 1 bytes.
    s->pchData[s->dwCount] = '\0';
    if (s->iKind == DCGI_OP_GET_DI) {
        int32_t ai[4];
        DeviceCGI_GetDIStates(c, s->pchData, &ai[0], &ai[1], &ai[2], &ai[3]);
        DeviceCGI_EndOperation(s, DCGI_NOTIFY_GET_DI, DCGI_SUB_OK, ai);
        return;
    }
    // The byte count itself travels in the pointer argument: 42 bytes arrive as (void *)42, which
    // must not be dereferenced.
    uintptr_t uCount = s->dwCount;
    DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_OK, (void *)uCount);
}

static void OnSysInfoStep(TDeviceCGISlot *s, uint32_t dwCode)
{
    TDeviceCGIContext *c = s->ptCtx;
    if (Failed(dwCode)) {
        // The second command's failure counts as much as the first's.
        EndByCode(s, DCGI_NOTIFY_SYSINFO, dwCode);
        return;
    }
    if (s->iStep == STEP_SYS_FIRST) {
        // The second command is stored 256 bytes into the extra buffer. No buffer or an empty
        // string there means the first command completes the operation.
        const char *pszSecond = s->pchExtraBuffer != nullptr ? s->pchExtraBuffer + 256 : "";
        if (pszSecond[0] == '\0') {
            DeviceCGI_EndOperation(s, DCGI_NOTIFY_SYSINFO, DCGI_SUB_OK, nullptr);
            return;
        }
        DeviceCGI_DropRequest(s);
        s->iStep = STEP_SYS_SECOND;
        // The command is sent only if creating the new request returned 0. A failure of either
        // call ends the operation at once.
        if (DeviceCGI_CreateSlotRequest(c, s) != 0 || DeviceCGI_HttpRequest(c, pszSecond, 1, 0, 1, s) != S_OK) {
            DeviceCGI_EndOperation(s, DCGI_NOTIFY_SYSINFO, DCGI_SUB_FAILED, nullptr);
            return;
        }
        return;
    }
    DeviceCGI_EndOperation(s, DCGI_NOTIFY_SYSINFO, DCGI_SUB_OK, nullptr);
}

// Runs with hDispatch held, after Dispatch has matched the event to the slot. An abort is tested
// before the kind, so even a successful completion is then reported as aborted.
void DeviceCGI_OnRequestDone(TPoolRequest hRequest, uint32_t dwCode, TDeviceCGISlot *s)
{
    TDeviceCGIContext *c = s->ptCtx;
    if (c->bReleasing)
        return;
    const uint32_t dwNote = DeviceCGI_NotifyCodeOfKind(s->iKind);
    if (c->bAbort) {
        DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_ABORTED, nullptr);
        return;
    }
    switch (s->iKind) {
    case DCGI_OP_CONNECT:
    case DCGI_OP_LOAD_CONFIG: DeviceCGI_OnFetchStep(s, hRequest, dwCode); return;
    case DCGI_OP_UPDATE_CONFIG: DeviceCGI_OnUploadStep(s, hRequest, dwCode); return;
    case DCGI_OP_CAMERA_CONTROL:
    case DCGI_OP_CLICK_TO_MOVE:
    case DCGI_OP_SET_DO:
    case DCGI_OP_UART_WRITE:
    case DCGI_OP_HTTP_COMMAND: DeviceCGI_OnSimpleStep(c, hRequest, s, dwCode, dwNote); return;
    case DCGI_OP_GET_DI:
    case DCGI_OP_UART_READ:
    case DCGI_OP_UART_WRITE_READ:
    case DCGI_OP_HTTP_COMMAND_READ: OnReadingStep(s, dwCode, dwNote); return;
    case DCGI_OP_SYSTEM_INFO: OnSysInfoStep(s, dwCode); return;
    default:
        // No machine of its own: give the slot back rather than keep it for ever.
        DeviceCGI_DropRequest(s);
        DeviceCGI_ReleaseSlot(s);
        return;
    }
}

// One queued event: dropped unless its slot still runs the request it came from.
static void Dispatch(TDeviceCGIDriverRec *d, TDeviceCGIEvent *e)
{
    // Everything needed is copied out first, because the event is freed or its spare record
    // released just below. After that a callback may refill the spare at once.
    TDeviceCGISlot *s = e->ptSlot;
    TPoolRequest hRequest = e->hRequest;
    uint32_t dwCode = e->dwCode, dwTicket = e->dwTicket;
    if (e->bReserved)
        s->bSpareQueued = 0;
    else
        std::free(e);
    // Held for the whole step, so the worker and a caller of DeviceCGI_RunQueued cannot advance
    // slots at the same time.
    OSMutex_Lock(d->hDispatch);
    bool bLive = s->dwTicket.load() == dwTicket;
    if (bLive) {
        OSMutex_Lock(s->ptCtx->hLock);
        // The context's lock covers just this comparison and is released before the step machine
        // runs.
        bLive = s->bInUse && s->hRequest == hRequest;
        OSMutex_Unlock(s->ptCtx->hLock);
    }
    if (bLive)
        DeviceCGI_OnRequestDone(hRequest, dwCode, s);
    OSMutex_Unlock(d->hDispatch);
}

static TDeviceCGIEvent *TakeEvent(TDeviceCGIDriverRec *d)
{
    OSMutex_Lock(d->hLock);
    TDeviceCGIEvent *e = d->ptHead;
    if (e != nullptr) {
        d->ptHead = e->ptNext;
        // An emptied queue must also lose its tail, or QueueEvent would append to an event that
        // has already been taken.
        if (d->ptHead == nullptr)
            d->ptTail = nullptr;
    }
    OSMutex_Unlock(d->hLock);
    return e;
}

void DeviceCGI_RunQueued(TDeviceCGIDriverRec *d)
{
    // Only the events queued so far: continuations queued meanwhile wait for the next round.
    OSMutex_Lock(d->hLock);
    TDeviceCGIEvent *ptLast = d->ptTail;
    OSMutex_Unlock(d->hLock);
    while (ptLast != nullptr) {
        TDeviceCGIEvent *e = TakeEvent(d);
        if (e == nullptr)
            break;
        // Compared before Dispatch, which may free the event.
        bool bDone = e == ptLast;
        Dispatch(d, e);
        if (bDone)
            break;
    }
}

int DeviceCGI_IsWorkerThread(TDeviceCGIDriverRec *d)
{
    return d != nullptr && d->hWorker != nullptr && OSThread_GetCurrent() == d->hWorker;
}

int32_t DeviceCGI_Worker(void *pvDriver)
{
    TDeviceCGIDriverRec *d = (TDeviceCGIDriverRec *)pvDriver;
    while (!d->bStop) {
        TDeviceCGIEvent *e = TakeEvent(d);
        if (e == nullptr) {
            // The bounded wait lets the loop look at bStop again even when no event arrives.
            OSEvent_Wait(d->hWake, 1000);
            continue;
        }
        Dispatch(d, e);
    }
    return 0;
}

// Sets bit 0 for the first input, bit 1 for the second and so on. Matching is done on an
// upper-cased copy of at most 259 characters; null text counts as empty and gives all zero bits.
SCODE DeviceCGI_ParseDIState(TDeviceCGIContext *c, const char *pszText, uint32_t *pdwStates)
{
    *pdwStates = 0;
    char sz[260];
    std::strncpy(sz, pszText != nullptr ? pszText : "", 259);
    sz[259] = '\0';
    DeviceCGI_UpperCase(sz);
    int n = c->tCap.iDICount;
    // A device with a single input may report it with or without the number.
    if (n == 1) {
        if (std::strstr(sz, "DI=H") != nullptr || std::strstr(sz, "DI1=H") != nullptr)
            *pdwStates = 1;
        return S_OK;
    }
    if (n != 2 && n != 4)
        return DEVICECGI_E_FIRMWARE;
    for (int i = 0; i < n; ++i) {
        // The pattern is built per input: i = 1 gives "DI2=H", which sets bit 1, value 2.
        char szPat[8] = {'D', 'I', (char)('1' + i), '=', 'H', '\0'};
        if (std::strstr(sz, szPat) != nullptr)
            *pdwStates |= 1u << i;
    }
    return S_OK;
}

// Spreads the bits over four outputs, skipping null pointers: 5 makes the first and third high.
// The outputs are written on an error too, and are then low because the parser has cleared the
// bits.
SCODE DeviceCGI_GetDIStates(TDeviceCGIContext *c, const char *pszText, int32_t *pi1, int32_t *pi2, int32_t *pi3,
                            int32_t *pi4)
{
    uint32_t dw = 0;
    SCODE sc = DeviceCGI_ParseDIState(c, pszText, &dw);
    int32_t *api[4] = {pi1, pi2, pi3, pi4};
    for (int i = 0; i < 4; ++i)
        if (api[i] != nullptr)
            *api[i] = (dw >> i) & 1u ? DCGI_DI_HIGH : DCGI_DI_LOW;
    return sc;
}
