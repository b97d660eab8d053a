// The plain-HTTP command primitives: send, send and read, read on through
// a handle, close and their asynchronous forms, and the form for a device
// known only by its settings. Blocking forms wait for the scheduler thread
// (never call them on it). Codes: see ServerController.h.
#include <cstdlib>
#include <cstring>

#include "ServerControllerHttps.h"
#include "oslayer/OSFault.h"

// The device of a plain handle; null when the handle or its slot is bad.
static TServerControllerDevRec *PlainHandleDevice(TServerControllerRequest *ptHandle)
{
    // Both pointers are followed before anything is verified, so a half-built handle or a slot
    // with no device ends here as null, which callers report as ERR_INVALID_HANDLE.
    if (ptHandle->ptSlot == nullptr)
        return nullptr;
    TServerControllerDevRec *ptDev = ptHandle->ptSlot->ptDevice;
    // The stored device goes through the same ServerController_DevRec lookup as a pointer from a
    // caller, so the handle is not taken as proof that its device is still valid.
    return ptDev != nullptr ? ServerController_DevRec(&ptDev->tBase) : nullptr;
}

SCODE ServerController_SendHttpCommand(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost)
{
    if (pszCommand == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    return ScPlain_RunBlocking(ptDev, SC_OP_SEND, pszCommand, bPost, nullptr, nullptr, nullptr);
}

// On entry *pdwSize is the buffer's capacity, so zero is refused. pptHandle is not tested here but
// handed on as it is.
SCODE ServerController_SendHttpCommandRead(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost,
                                           char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptHandle)
{
    if (pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0 || pszCommand == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    return ScPlain_RunBlocking(ptDev, SC_OP_SENDREAD, pszCommand, bPost, pszBuffer, pdwSize, pptHandle);
}

// Reads the next part of a reply into the caller's buffer. A plain read borrows the slot's event,
// output record and result field, then waits for the completion. Arguments are tested before the
// handle, so a null buffer with a null handle gives ERR_INVALID_ARG.
SCODE ServerController_ReadHttpData(TServerControllerRequest *ptHandle, char *pszBuffer, uint32_t *pdwSize)
{
    if (pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0)
        return ERR_INVALID_ARG;
    if (ptHandle == nullptr)
        return ERR_INVALID_HANDLE;
    // The magic decides the kind of handle and must be tested first, because the code below relies
    // on the plain handle's slot.
    if (ptHandle->dwMagic == SC_REQUEST_MAGIC_HTTPS)
        return ScHttps_ReadHandle(ptHandle, pszBuffer, *pdwSize, nullptr);
    TServerControllerDevRec *ptDev = PlainHandleDevice(ptHandle);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    // The wait below has no time limit and depends on the scheduler thread, so that thread would
    // wait for itself for good.
    if (SchedulerAgent_IsSchedulerThread(ptHandle->ptSlot->hScheAgent))
        return SCHED_E_ON_SCHEDULER;
    TServerControllerRequestSlot *ptSlot = ptHandle->ptSlot;
    // A slot without a socket counts as a finished reply and not as an error. A caller can
    // therefore read in a loop until S_OK comes with size 0.
    if (ptSlot->hSock == nullptr) {
        *pdwSize = 0;  // the reply has ended: nothing more to read
        return S_OK;
    }
    SCODE sc = S_OK;
    // The event is made on the first read that needs one and stays in the slot, so later reads
    // through the same handle use it again.
    if (ptSlot->hDone == nullptr && OSEvent_Initial(&ptSlot->hDone, 0) != 0)
        sc = ERR_OUT_OF_MEMORY;
    if (sc == S_OK) {
        TOpenDevice tOpen;
        std::memset(&tOpen, 0, sizeof(tOpen));
        tOpen.hWaiter = ptSlot->hDone;
        // The output record wants the address of a buffer pointer, so the caller's pointer is
        // parked in the slot. pdwSize is handed over directly and is both capacity and result.
        ptSlot->pbyReply = (uint8_t *)pszBuffer;
        ptSlot->tOut.ppbyBuffer = &ptSlot->pbyReply;
        ptSlot->tOut.pdwBufferSize = pdwSize;
        ptSlot->tOut.pscResult = &ptSlot->scResult;
        StateToken_UpdateTime(&ptSlot->tToken);
        sc = SMO_ReadHttpData(ptSlot->hScheAgent, &ptSlot->tToken, nullptr, ptDev, &tOpen, &ptSlot->tOut);
        // Wait only after a successful start. When the start fails, its code is returned and the
        // event is not waited for.
        if (sc == S_OK) {
            OSEvent_Wait(ptSlot->hDone, OSWAIT_FOREVER);
            // The slot belongs to a device that other threads may use, so the result is copied out
            // under the device mutex.
            OSMutex_Lock(ServerController_DevMutex(ptDev));
            sc = ptSlot->scResult;
            OSMutex_Unlock(ServerController_DevMutex(ptDev));
        }
    }
    return sc;
}

// Ends a request and frees its handle, which must not be used afterwards. A null handle gives
// ERR_INVALID_ARG here, while the read calls answer ERR_INVALID_HANDLE.
SCODE ServerController_CloseHttpRequest(TServerControllerRequest *ptHandle)
{
    if (ptHandle == nullptr)
        return ERR_INVALID_ARG;
    if (ptHandle->dwMagic == SC_REQUEST_MAGIC_HTTPS)
        return ScHttps_CloseHandle(ptHandle);
    TServerControllerDevRec *ptDev = PlainHandleDevice(ptHandle);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    // The slot index is read through the handle, so the slot has to be released before the handle
    // is freed.
    CommonFunc_ReleaseRequestSlot(ptDev, ptHandle->ptSlot->dwIndex);
    std::free(ptHandle);
    return S_OK;
}

// The device is tested before the command, the reverse of the blocking form: with both bad this
// returns ERR_INVALID_HANDLE, the blocking form ERR_INVALID_ARG.
SCODE ServerController_SendHttpCommandAsync(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost,
                                            const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (pszCommand == nullptr)
        return ERR_INVALID_ARG;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    return ScPlain_StartAsync(ptDev, SC_OP_SEND, SC_KIND_SEND, pszCommand, bPost, ptNotify, pptHandle);
}

// Starts a read and returns. The buffer and *pdwSize are passed by address, so the caller must
// keep both alive until the notification. As nothing waits here, there is no scheduler thread
// test.
SCODE ServerController_ReadHttpDataAsync(TServerControllerRequest *ptHandle, char *pszBuffer, uint32_t *pdwSize,
                                         const TServerManagerNotify *ptNotify)
{
    if (pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0 || ptNotify == nullptr ||
        ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    if (ptHandle == nullptr)
        return ERR_INVALID_HANDLE;
    if (ptHandle->dwMagic == SC_REQUEST_MAGIC_HTTPS)
        return ScHttps_ReadHandleAsync(ptHandle, pszBuffer, pdwSize, ptNotify);
    if (PlainHandleDevice(ptHandle) == nullptr)
        return ERR_INVALID_HANDLE;
    return ScPlain_ReadAsync(ptHandle->ptSlot, pszBuffer, pdwSize, ptNotify);
}

// Runs one command with no device record: a private slot and parameter block are built from the
// settings, used for a single request and torn down before returning. No handle is given out, so
// the reply cannot be read on later.
SCODE ServerController_SendHttpCommandReadEx(TSchedulerAgent *hScheAgent, const TDeviceProperty *ptSettings,
                                             const char *pszCommand, int32_t bPost, char *pszBuffer, uint32_t *pdwSize,
                                             uint32_t dwTimeout)
{
    if (pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0 || pszCommand == nullptr || ptSettings == nullptr ||
        hScheAgent == nullptr)
        return ERR_INVALID_ARG;
    if (SchedulerAgent_IsSchedulerThread(hScheAgent))
        return SCHED_E_ON_SCHEDULER;
    TSCRequestParams *ptParams = (TSCRequestParams *)OSMem_AllocZeroed(sizeof(TSCRequestParams));
    TServerControllerRequestSlot *ptSlot =
        (TServerControllerRequestSlot *)OSMem_AllocZeroed(sizeof(TServerControllerRequestSlot));
    // Both allocations are judged together. From here on a failure only sets sc and skips the
    // later steps, so every path reaches the one cleanup at the end.
    SCODE sc = ptParams != nullptr && ptSlot != nullptr ? S_OK : ERR_OUT_OF_MEMORY;
    if (sc == S_OK)
        sc = ScPlain_Prepare(pszCommand, bPost, ptParams);
    if (sc == S_OK && OSEvent_Initial(&ptSlot->hDone, 0) != 0)
        sc = ERR_OUT_OF_MEMORY;
    TOpenDevice tOpen;
    if (sc == S_OK) {
        ptSlot->pbyReply = (uint8_t *)pszBuffer;
        ptParams->ppbyBuffer = &ptSlot->pbyReply;
        ptParams->pdwSize = pdwSize;
        sc = CommonFunc_InitRequestFromSettings(ptSettings, hScheAgent, ptParams, ptSlot, &tOpen);
    }
    if (sc == S_OK) {
        ptSlot->tOut.pscResult = &ptSlot->scResult;
        tOpen.hWaiter = ptSlot->hDone;
        // dwTimeout travels with the request as its read idle limit. The wait on the event below
        // has no limit of its own.
        tOpen.dwReadIdleTimeout = dwTimeout;
        StateToken_UpdateTime(&ptSlot->tToken);
        sc = SMO_SendHttpCmdRead(hScheAgent, &ptSlot->tToken, nullptr, nullptr, &tOpen, &ptSlot->tOut);
        if (sc == S_OK) {
            OSEvent_Wait(ptSlot->hDone, OSWAIT_FOREVER);
            // No mutex is needed, unlike in ServerController_ReadHttpData, because this slot is
            // known only to this call.
            sc = ptSlot->scResult;
        }
    }
    // ptSlot is null only when its own allocation failed. Otherwise the socket, if still open, and
    // the event must go before the memory that holds them.
    if (ptSlot != nullptr) {
        if (ptSlot->hSock != nullptr)
            SocketObject_Close(&ptSlot->hSock);
        OSEvent_Release(&ptSlot->hDone);
        // explicit_bzero is used because a compiler may drop a plain memset on memory that is
        // about to be freed.
        explicit_bzero(&ptSlot->tHttpReq, sizeof(ptSlot->tHttpReq));  // holds the credentials
    }
    std::free(ptSlot);
    std::free(ptParams);
    return sc;
}
