// The asynchronous HTTPS forms: each request runs as one job on a worker
// thread of its own (at most ten per device), which calls the notify record
// once, on that worker thread, and then marks its slot ended for the cleanup
// timer to join. Entries do not block. Codes of the entries: ERR_INVALID_ARG,
// ERR_INVALID_HANDLE, SC_E_NOT_CONNECTED, ERR_OUT_OF_MEMORY,
// SC_E_NO_HTTPS_SLOT, the thread start's failure (-1).
#include <cstdlib>
#include <cstring>

#include "ServerControllerHttps.h"

// Turns each asynchronous HTTPS call into a job record that one worker thread carries out with the
// blocking helpers. A public entry builds the job with NewJob, adds its own fields and passes it
// to StartJob, which takes a worker slot and starts the thread. ScHttps_Worker then picks the
// routine by kind, reports through the notify record, frees the job and marks the slot ended. The
// job belongs to the worker once started, so an entry must fill it completely before StartJob.
// Slot states and thread handles are shared under the device mutex.
typedef enum {
    SC_JOB_SEND = 0,  // POST, header judged; optionally the connection kept for a handle
    SC_JOB_SENDREAD,  // GET and the reply into a buffer
    SC_JOB_READMORE,  // the rest of a handle's reply
    SC_JOB_OPEN,      // the open on the main connection
    SC_JOB_LOAD,      // every parameter into the cache
    SC_JOB_COMMIT,    // SC_JOB_SEND that clears the sent changes on success
    SC_JOB_COUNT
} ESCJobKind;

// Everything a worker needs after the entry has returned. Command, notify record and change list
// are copies; pptHandle, ptHandle, pszBuffer and pdwSize still point to the caller's memory, which
// must last until the callback.
typedef struct TSCHttpsJob {
    TServerControllerDevRec *ptDev;
    ESCJobKind eKind;
    // Index into ahThread and aiThreadState, set before the thread starts.
    uint32_t dwWorker;
    TServerManagerNotify tNotify;
    int32_t bHasNotify;
    char szCommand[SC_COMMAND_MAX + 1];
    TServerControllerRequest **pptHandle;  // SEND: where a kept connection's handle goes
    TServerControllerRequest *ptHandle;    // READMORE
    char *pszBuffer;                       // SENDREAD, READMORE: the caller's buffer, or null
    // Only read, when the job runs; the size actually received arrives in the notify data instead.
    uint32_t *pdwSize;
    char szSent[SC_CHANGE_LIST_SIZE];  // COMMIT: the change list being sent
    // Handed to the callback by address and freed with the job, so the callback must copy it to
    // keep it.
    char szModel[32];                  // OPEN
} TSCHttpsJob;

// The worker routines, one per kind of job; each runs on its job's thread.
static SCODE SSLCommonFunc_SendHttpCmd(TSCHttpsJob *ptJob, TServerManagerNotifyInfo *ptInfo)
{
    (void)ptInfo;
    TServerControllerDevRec *ptDev = ptJob->ptDev;
    uint64_t qwDeadline = ScHttps_DeadlineFrom(ScHttps_Timeout(ptDev));
    uint32_t dwIndex = 0;
    TSSLSocket hConn = nullptr;
    SCODE sc = ScHttps_OpenSlot(ptDev, &dwIndex, &hConn);
    if (sc != S_OK)
        return sc;
    TScHttpsReader *ptReader = ScHttps_NewReader(ptDev, hConn, qwDeadline);
    uint32_t dwLength = 0, bHasLength = 0;
    sc = ptReader == nullptr
             ? ERR_OUT_OF_MEMORY
             : SSLCommonFunc_SendRequest(ptDev, hConn, 1, ptJob->szCommand, ptReader, &dwLength, &bHasLength);
    TServerControllerRequest *ptHandle = nullptr;
    // A handle is made only when there is a notify record, because the callback is what tells the
    // caller that *pptHandle has been filled.
    if (sc == S_OK && ptJob->bHasNotify && ptJob->pptHandle != nullptr) {
        ptHandle = (TServerControllerRequest *)OSMem_AllocZeroed(sizeof(TServerControllerRequest));
        if (ptHandle == nullptr) {
            sc = ERR_OUT_OF_MEMORY;
        } else {
            ptHandle->dwMagic = SC_REQUEST_MAGIC_HTTPS;
            // A reply without a length is read to its end.
            ptHandle->dwRemaining = bHasLength ? dwLength : SC_READ_TO_END;
            ptHandle->dwConnIndex = dwIndex;
            ptHandle->ptDevice = ptDev;
            ptHandle->ptReader = ptReader;
            // The handle owns the reader now, so the free below must see null.
            ptReader = nullptr;
            *ptJob->pptHandle = ptHandle;
        }
    }
    std::free(ptReader);
    // With a handle the slot stays taken until ScHttps_CloseHandle.
    if (ptHandle == nullptr)
        ScHttps_CloseSlot(ptDev, dwIndex);
    return sc;
}

static SCODE SSLCommonFunc_SendHttpCmdRead(TSCHttpsJob *ptJob, TServerManagerNotifyInfo *ptInfo, char *pszOwn)
{
    // With no caller buffer the worker's own one of SC_SLOT_REPLY_SIZE bytes is used; it is freed
    // after the callback.
    char *pszBuffer = ptJob->pszBuffer != nullptr ? ptJob->pszBuffer : pszOwn;
    uint32_t dwSize = ptJob->pszBuffer != nullptr ? *ptJob->pdwSize : SC_SLOT_REPLY_SIZE;
    // Passes no handle, so a reply longer than the buffer ends as SC_E_HTTPS_TOO_LARGE and cannot
    // be continued.
    SCODE sc = ScHttps_SendRead(ptJob->ptDev, ptJob->szCommand, 0, pszBuffer, &dwSize, nullptr);
    ptInfo->uData1 = (uintptr_t)pszBuffer;
    // Data 1 is the buffer even after a failure; a length of 0 then says that it holds no usable
    // reply.
    ptInfo->uData2 = sc == S_OK ? dwSize : 0;
    return sc;
}

static SCODE SSLCommonFunc_ReadHttpData(TSCHttpsJob *ptJob, TServerManagerNotifyInfo *ptInfo)
{
    uint32_t dwRead = 0;
    SCODE sc = ScHttps_ReadHandle(ptJob->ptHandle, ptJob->pszBuffer, *ptJob->pdwSize, &dwRead);
    // Here data 1 is the byte count, not a pointer as for SC_JOB_SENDREAD.
    ptInfo->uData1 = sc == S_OK ? dwRead : 0;
    return sc;
}

static SCODE SSLCommonFunc_OpenDevice(TSCHttpsJob *ptJob, TServerManagerNotifyInfo *ptInfo)
{
    SCODE sc = ScHttps_OpenInWorker(ptJob->ptDev, ptJob->szModel, sizeof(ptJob->szModel));
    ptInfo->uData1 = (uintptr_t)ptJob->szModel;
    return sc;
}

// The order at the end matters: callback first, then the buffers it was given are freed, then the
// slot is marked ended. Marking it earlier would offer the thread for joining while the callback
// still runs.
static int32_t ScHttps_Worker(void *pvJob)
{
    TSCHttpsJob *ptJob = (TSCHttpsJob *)pvJob;
    TServerControllerDevRec *ptDev = ptJob->ptDev;
    TServerManagerNotifyInfo tInfo = {&ptDev->tBase, ptJob->tNotify.pvContext, S_OK, 0, 0};
    char *pszOwn = nullptr;
    SCODE sc = S_OK;
    switch (ptJob->eKind) {
    case SC_JOB_SEND: sc = SSLCommonFunc_SendHttpCmd(ptJob, &tInfo); break;
    case SC_JOB_COMMIT:
        sc = SSLCommonFunc_SendHttpCmd(ptJob, &tInfo);
        // Done before the callback, so the caller is told of success with the sent changes already
        // cleared. A failed commit keeps them for another try.
        if (sc == S_OK)
            ScDev_ClearSentChanges(ptDev, ptJob->szSent);
        break;
    case SC_JOB_SENDREAD:
        if (ptJob->pszBuffer == nullptr)
            pszOwn = (char *)OSMem_AllocZeroed(SC_SLOT_REPLY_SIZE);
        sc = ptJob->pszBuffer == nullptr && pszOwn == nullptr ? ERR_OUT_OF_MEMORY
                                                              : SSLCommonFunc_SendHttpCmdRead(ptJob, &tInfo, pszOwn);
        break;
    case SC_JOB_READMORE: sc = SSLCommonFunc_ReadHttpData(ptJob, &tInfo); break;
    case SC_JOB_OPEN: sc = SSLCommonFunc_OpenDevice(ptJob, &tInfo); break;
    case SC_JOB_LOAD: sc = ScHttps_LoadText(ptDev, ptJob->szCommand); break;
    default: sc = ERR_INVALID_ARG; break;
    }
    tInfo.scResult = sc;
    if (ptJob->bHasNotify && ptJob->tNotify.pfNotify != nullptr)
        ptJob->tNotify.pfNotify(&tInfo);
    // Copied out because the job is freed before the slot state is written.
    uint32_t dwWorker = ptJob->dwWorker;
    std::free(pszOwn);
    std::free(ptJob);
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    ptDev->tHttps.aiThreadState[dwWorker] = SC_WORKER_ENDED;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return (int32_t)sc;
}

// Reserves a worker slot and starts the job on it; the job is the worker's
// from then on. On failure the job is freed here.
static SCODE StartJob(TSCHttpsJob *ptJob)
{
    TServerControllerDevRec *ptDev = ptJob->ptDev;
    // Comes first, so that the cleanup is there to join the worker once it ends.
    SCODE sc = SSLCommonFunc_StartCleanup(ptDev);
    uint32_t dwWorker = (uint32_t)-1;
    if (sc == S_OK) {
        dwWorker = SSLCommonFunc_GetFreeThreadSlot(ptDev);
        if (dwWorker == (uint32_t)-1)
            sc = SC_E_NO_HTTPS_SLOT;
    }
    TOSThread hThread = nullptr;
    if (sc == S_OK) {
        // Must be in the job before the thread runs, as the worker uses it to mark its slot.
        ptJob->dwWorker = dwWorker;
        TOSThreadInfo tInfo;
        std::memset(&tInfo, 0, sizeof(tInfo));
        tInfo.pvArg = ptJob;
        tInfo.pfEntry = ScHttps_Worker;
        if (OSThread_Initial(&hThread, &tInfo) != 0)
            sc = ERR_OUT_OF_MEMORY;
    }
    if (sc == S_OK) {
        // Recorded before the start: a short job could otherwise write SC_WORKER_ENDED first and
        // have it overwritten with SC_WORKER_STARTED, and its slot would never look finished.
        OSMutex_Lock(ServerController_DevMutex(ptDev));
        ptDev->tHttps.ahThread[dwWorker] = hThread;
        ptDev->tHttps.aiThreadState[dwWorker] = SC_WORKER_STARTED;
        OSMutex_Unlock(ServerController_DevMutex(ptDev));
        if (OSThread_Start(hThread) != 0)
            sc = (SCODE)-1;
    }
    // After a successful start the job may already be freed, so it is touched only on failure. The
    // slot is given back only if one was reserved.
    if (sc != S_OK) {
        if (dwWorker != (uint32_t)-1)
            SSLCommonFunc_ReleaseThreadSlot(ptDev, dwWorker);
        std::free(ptJob);
    }
    return sc;
}

// Checks device, connection and command length, then fills the fields common to all kinds. The
// rest stays zero from the allocation, so unused pointers are null to the worker.
static SCODE NewJob(TServerControllerDevInfo *ptDevice, const char *pszCommand, ESCJobKind eKind,
                    const TServerManagerNotify *ptNotify, TSCHttpsJob **pptJob)
{
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = ScHttps_Device(ptDevice, &ptDev);
    if (sc != S_OK)
        return sc;
    // The open is exempt because it is what brings the device to the connected state.
    if (eKind != SC_JOB_OPEN && !ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    // Guards the strcpy below: szCommand has SC_COMMAND_MAX + 1 bytes, so exactly SC_COMMAND_MAX
    // characters still fit with the terminator.
    if (pszCommand != nullptr && std::strlen(pszCommand) > SC_COMMAND_MAX)
        return SC_E_COMMAND_TOO_LONG;
    TSCHttpsJob *ptJob = (TSCHttpsJob *)OSMem_AllocZeroed(sizeof(TSCHttpsJob));
    if (ptJob == nullptr)
        return ERR_OUT_OF_MEMORY;
    ptJob->ptDev = ptDev;
    ptJob->eKind = eKind;
    if (pszCommand != nullptr)
        std::strcpy(ptJob->szCommand, pszCommand);
    if (ptNotify != nullptr) {
        // Copied, so the caller's record may go as soon as the entry returns.
        ptJob->tNotify = *ptNotify;
        ptJob->bHasNotify = 1;
    }
    *pptJob = ptJob;
    return S_OK;
}

SCODE ServerController_SendHttpsCommandAsync(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost,
                                             const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    (void)bPost;  // always a POST
    if (pszCommand == nullptr)
        return ERR_INVALID_ARG;
    TSCHttpsJob *ptJob = nullptr;
    SCODE sc = NewJob(ptDevice, pszCommand, SC_JOB_SEND, ptNotify, &ptJob);
    if (sc != S_OK)
        return sc;
    ptJob->pptHandle = pptHandle;
    // Cleared before the start, since a quick worker may store its handle before StartJob returns
    // and a later clear would lose it.
    if (pptHandle != nullptr)
        *pptHandle = nullptr;
    return StartJob(ptJob);
}

SCODE ServerController_SendHttpsCommandReadAsync(TServerControllerDevInfo *ptDevice, const char *pszCommand,
                                                 int32_t bPost, const TServerManagerNotify *ptNotify, char *pszBuffer,
                                                 uint32_t *pdwSize)
{
    (void)bPost;  // always a GET
    // A null buffer is allowed and makes the worker supply its own; pdwSize is then ignored.
    if (pszCommand == nullptr || (pszBuffer != nullptr && (pdwSize == nullptr || *pdwSize == 0)))
        return ERR_INVALID_ARG;
    TSCHttpsJob *ptJob = nullptr;
    SCODE sc = NewJob(ptDevice, pszCommand, SC_JOB_SENDREAD, ptNotify, &ptJob);
    if (sc != S_OK)
        return sc;
    ptJob->pszBuffer = pszBuffer;
    ptJob->pdwSize = pdwSize;
    return StartJob(ptJob);
}

SCODE ScHttps_ReadHandleAsync(TServerControllerRequest *ptHandle, char *pszBuffer, uint32_t *pdwSize,
                              const TServerManagerNotify *ptNotify)
{
    // Checked before the member's address is formed for NewJob.
    if (ptHandle->ptDevice == nullptr)
        return ERR_INVALID_HANDLE;
    TSCHttpsJob *ptJob = nullptr;
    SCODE sc = NewJob(&ptHandle->ptDevice->tBase, nullptr, SC_JOB_READMORE, ptNotify, &ptJob);
    if (sc != S_OK)
        return sc;
    // The worker uses the handle itself, not a copy, so it must not be closed before the callback.
    ptJob->ptHandle = ptHandle;
    ptJob->pszBuffer = pszBuffer;
    ptJob->pdwSize = pdwSize;
    return StartJob(ptJob);
}

// Needs no command, because the worker's open builds its own from the stored capability query.
SCODE ScHttps_OpenAsync(TServerControllerDevRec *ptDev, const TServerManagerNotify *ptNotify)
{
    TSCHttpsJob *ptJob = nullptr;
    SCODE sc = NewJob(&ptDev->tBase, nullptr, SC_JOB_OPEN, ptNotify, &ptJob);
    return sc == S_OK ? StartJob(ptJob) : sc;
}

SCODE ScHttps_LoadAsync(TServerControllerDevRec *ptDev, const char *pszCommand, const TServerManagerNotify *ptNotify)
{
    TSCHttpsJob *ptJob = nullptr;
    SCODE sc = NewJob(&ptDev->tBase, pszCommand, SC_JOB_LOAD, ptNotify, &ptJob);
    return sc == S_OK ? StartJob(ptJob) : sc;
}

SCODE ScHttps_CommitAsync(TServerControllerDevRec *ptDev, const char *pszCommand, const char *pszSent,
                          const TServerManagerNotify *ptNotify)
{
    TSCHttpsJob *ptJob = nullptr;
    SCODE sc = NewJob(&ptDev->tBase, pszCommand, SC_JOB_COMMIT, ptNotify, &ptJob);
    if (sc != S_OK)
        return sc;
    // Copies the full SC_CHANGE_LIST_SIZE bytes and does not stop at a terminator, so pszSent must
    // point to a buffer of at least that size. The copy fixes what was sent, whatever happens to
    // the caller's list while the request runs.
    std::memcpy(ptJob->szSent, pszSent, SC_CHANGE_LIST_SIZE);
    return StartJob(ptJob);
}
