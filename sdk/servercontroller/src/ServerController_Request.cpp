// The plain-HTTP request runner: takes a slot, fills it, starts one device
// operation of the engine and either waits for it (blocking forms, which
// must not run on the scheduler thread) or returns at once and finishes in
// the completion on the scheduler thread. Codes: the split's, the slot's,
// the engine's start and completion codes.
#include <cstdlib>
#include <cstring>

#include "ServerControllerPlain.h"
#include "oslayer/OSFault.h"

// Turns a command string into request parameters, a request slot and an engine operation, for both
// blocking and asynchronous callers. The two paths share the preparation, the choice of reply
// buffer and StartOp; they part at the end, where one waits on the slot's event and the other gets
// the slot back as the context of ScPlain_Completion. A loaded text belongs to the slot until
// ScPlain_AdoptText moves it into the device record or a failure frees it. The controller mutex
// guards the record's connected flag, cached text, change list and slot table.
int ScDev_IsConnected(TServerControllerDevRec *ptDev)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    int bConnected = ptDev->bConnected;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return bConnected;
}

void ScDev_SetConnected(TServerControllerDevRec *ptDev)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    ptDev->bConnected = 1;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
}

SCODE ScPlain_Prepare(const char *pszCommand, int32_t bPost, TSCRequestParams *ptParams)
{
    // Clearing comes first so that fields a request does not use, such as the reply buffer of a
    // plain send, stay null.
    std::memset(ptParams, 0, sizeof(*ptParams));
    if (std::strlen(pszCommand) > SC_COMMAND_MAX)
        return SC_E_COMMAND_TOO_LONG;
    ptParams->bPost = bPost ? 1 : 0;
    return CommonFunc_SplitCommand(pszCommand, ptParams->szPath, ptParams->szQuery, bPost);
}

// Takes ownership of pbyText, which must come from the allocator that std::free matches. Pointer
// and size change under one lock, so a reader never sees the new text with the old size.
void ScPlain_AdoptText(TServerControllerDevRec *ptDev, uint8_t *pbyText, uint32_t dwSize, int bClearChanges)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    uint8_t *pbyOld = ptDev->pbyParamText;
    ptDev->pbyParamText = pbyText;
    ptDev->dwParamTextSize = dwSize;
    if (bClearChanges)
        ptDev->szChangeList[0] = '\0';
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    // Freed after the swap: readers that hold the mutex while they use the text can no longer
    // reach the old one.
    std::free(pbyOld);
}

// Works on the cached text, so the reply must have been adopted first. With bRequireCapability a
// text lacking the word "capability" gives SC_E_UNEXPECTED_CONTENT and pszBuffer is not filled;
// the blocking open asks for this check, the asynchronous completion does not.
SCODE ScPlain_FinishOpen(TServerControllerDevRec *ptDev, char *pszBuffer, uint32_t dwSize, int bRequireCapability)
{
    ScDev_SetConnected(ptDev);
    ServerController_ChooseFormat(ptDev);
    SCODE sc = S_OK;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    const char *pszText = (const char *)ptDev->pbyParamText;
    if (bRequireCapability && std::strstr(pszText, "capability") == nullptr)
        sc = SC_E_UNEXPECTED_CONTENT;
    else
        sc = CommonFunc_ExtractModelName(&ptDev->tBase, pszText, pszBuffer, dwSize);
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return sc;
}

// The slot is passed as the notify context, which is how ScPlain_Completion finds its request.
// Blocking callers pass a null pfNotify and rely on the event in the request parameters.
static SCODE StartOp(ESCPlainOp eOp, TServerControllerRequestSlot *ptSlot, PFSMONotify pfNotify,
                     const TOpenDevice *ptOpen)
{
    TSchedulerAgent *hAgent = ptSlot->hScheAgent;
    switch (eOp) {
    case SC_OP_LOAD: return SMO_OpenDevice(hAgent, &ptSlot->tToken, pfNotify, ptSlot, ptOpen, &ptSlot->tOut);
    case SC_OP_SEND: return SMO_SendHttpCmd(hAgent, &ptSlot->tToken, pfNotify, ptSlot, ptOpen, &ptSlot->tOut);
    case SC_OP_SENDREAD: return SMO_SendHttpCmdRead(hAgent, &ptSlot->tToken, pfNotify, ptSlot, ptOpen, &ptSlot->tOut);
    default: return ERR_INVALID_ARG;
    }
}

static TServerControllerRequestSlot *SlotAt(TServerControllerDevRec *ptDev, uint32_t dwIndex)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    TServerControllerRequestSlot *ptSlot = ptDev->tBase.aptRequestSlot[dwIndex];
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return ptSlot;
}

// Points the request at its reply buffer: a fresh growing text for a load,
// the caller's buffer or the slot's own for a fixed read.
static SCODE SetReplyBuffer(ESCPlainOp eOp, TServerControllerRequestSlot *ptSlot, char *pszBuffer, uint32_t *pdwSize,
                            TSCRequestParams *ptParams)
{
    if (eOp == SC_OP_LOAD) {
        ptSlot->pbyReply = (uint8_t *)OSMem_AllocZeroed(SC_PARAM_TEXT_STEP);
        if (ptSlot->pbyReply == nullptr)
            return ERR_OUT_OF_MEMORY;
        ptSlot->dwReplySize = SC_PARAM_TEXT_STEP;
        // Redirects only the local parameter, so that the assignment at the end hands over the
        // slot's size field instead of the caller's pointer.
        pdwSize = &ptSlot->dwReplySize;
    } else if (eOp == SC_OP_SENDREAD) {
        if (pszBuffer != nullptr) {
            ptSlot->pbyReply = (uint8_t *)pszBuffer;
        } else {
            ptSlot->pbyReply = ptSlot->abyReply;
            ptSlot->dwReplySize = sizeof(ptSlot->abyReply);
            pdwSize = &ptSlot->dwReplySize;
        }
    } else {
        return S_OK;
    }
    // The address of the slot's pointer is handed over, not the buffer itself, so when a load's
    // text grows and moves, the slot still holds the current one.
    ptParams->ppbyBuffer = &ptSlot->pbyReply;
    ptParams->pdwSize = pdwSize;
    return S_OK;
}

SCODE ScPlain_RunBlocking(TServerControllerDevRec *ptDev, ESCPlainOp eOp, const char *pszCommand, int32_t bPost,
                          char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptHandle)
{
    if (pptHandle != nullptr)
        *pptHandle = nullptr;
    // Comes before anything is allocated. The wait below depends on work done by the scheduler
    // thread, so waiting on that same thread would never end.
    SCODE scRefused = SchedulerAgent_RefuseOnScheduler(ptDev->ptCore->tBase.hScheAgent);
    if (scRefused != S_OK)
        return scRefused;
    TSCRequestParams *ptParams = (TSCRequestParams *)OSMem_AllocZeroed(sizeof(TSCRequestParams));
    if (ptParams == nullptr)
        return ERR_OUT_OF_MEMORY;
    SCODE sc = ScPlain_Prepare(pszCommand, bPost, ptParams);
    uint32_t dwIndex = 0;
    TServerControllerRequestSlot *ptSlot = nullptr;
    int bStarted = 0;
    TOpenDevice tOpen;
    if (sc == S_OK)
        sc = CommonFunc_AllocRequestSlot(ptDev, &dwIndex);
    if (sc == S_OK) {
        ptSlot = SlotAt(ptDev, dwIndex);
        if (OSEvent_Initial(&ptSlot->hDone, 0) != 0)
            sc = ERR_OUT_OF_MEMORY;
    }
    if (sc == S_OK)
        sc = SetReplyBuffer(eOp, ptSlot, pszBuffer, pdwSize, ptParams);
    if (sc == S_OK) {
        // The event and the result both live in the slot, so the slot must stay allocated until
        // the wait is over and scResult has been read.
        ptParams->hEvent = ptSlot->hDone;
        ptParams->pscResult = &ptSlot->scResult;
        sc = CommonFunc_InitOpenDevice(ptDev, ptParams, ptSlot, &tOpen);
    }
    if (sc == S_OK) {
        tOpen.dwMaxBuffer = SC_PARAM_TEXT_MAX;
        StateToken_UpdateTime(&ptSlot->tToken);
        sc = StartOp(eOp, ptSlot, nullptr, &tOpen);
        // Guards the wait: if the operation never started, nothing would signal hDone and the
        // endless wait would hang.
        bStarted = sc == S_OK;
    }
    if (bStarted) {
        OSEvent_Wait(ptSlot->hDone, OSWAIT_FOREVER);
        OSMutex_Lock(ServerController_DevMutex(ptDev));
        sc = ptSlot->scResult;
        OSMutex_Unlock(ServerController_DevMutex(ptDev));
    }
    // Only a load owns its reply memory; for a fixed read pbyReply points to the caller's buffer
    // or into the slot and must not be freed. Just S_OK adopts the text, so any other code,
    // SC_S_MORE_DATA included, drops it. The pointer is cleared because the memory now belongs to
    // the cache or is gone.
    if (eOp == SC_OP_LOAD && ptSlot != nullptr && ptSlot->pbyReply != nullptr) {
        if (sc == S_OK)
            ScPlain_AdoptText(ptDev, ptSlot->pbyReply, ptSlot->dwReplySize, 0);
        else
            std::free(ptSlot->pbyReply);
        ptSlot->pbyReply = nullptr;
    }
    int bKeep = 0;
    // A handle is given out only when more data waits; in other cases *pptHandle stays null and
    // the slot is released below. Without pptHandle the rest of the reply cannot be fetched, so
    // the slot is released then too.
    if (sc == SC_S_MORE_DATA && pptHandle != nullptr) {
        TServerControllerRequest *ptHandle =
            (TServerControllerRequest *)OSMem_AllocZeroed(sizeof(TServerControllerRequest));
        if (ptHandle == nullptr) {
            sc = ERR_OUT_OF_MEMORY;
        } else {
            ptHandle->ptSlot = ptSlot;
            // Makes ScPlain_Completion leave the slot allocated when a later ScPlain_ReadAsync on
            // this handle finishes.
            ptSlot->bKeep = 1;
            *pptHandle = ptHandle;
            bKeep = 1;
        }
    }
    if (ptSlot != nullptr && !bKeep)
        CommonFunc_ReleaseRequestSlot(ptDev, dwIndex);
    std::free(ptParams);
    return sc;
}

// Finishes an asynchronous request by its dwKind: adopts or frees a loaded text, clears the
// changes a commit has sent, then releases the slot and notifies the caller last.
static int ScPlain_Completion(TSMONotifyInfo *ptInfo)
{
    TServerControllerRequestSlot *ptSlot = (TServerControllerRequestSlot *)ptInfo->pvContext;
    TServerControllerDevRec *ptDev = ptSlot->ptDevice;
    SCODE sc = ptInfo->scResult;
    TServerManagerNotifyInfo tInfo = {&ptDev->tBase, ptSlot->tNotify.pvContext, sc, 0, 0};
    char szModel[32] = {0};
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    ptSlot->scResult = sc;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    switch ((ESCAsyncKind)ptSlot->dwKind) {
    case SC_KIND_READ: tInfo.uData1 = ptInfo->dwData2; break;
    case SC_KIND_OPEN:
    case SC_KIND_LOAD:
        if (sc == S_OK) {
            // Only SC_KIND_LOAD clears the change list, since it replaces the parameters as a
            // whole; an open keeps it.
            ScPlain_AdoptText(ptDev, ptSlot->pbyReply, ptSlot->dwReplySize, ptSlot->dwKind == SC_KIND_LOAD);
            if (ptSlot->dwKind == SC_KIND_OPEN) {
                tInfo.scResult = ScPlain_FinishOpen(ptDev, szModel, sizeof(szModel), 0);
                // The model name sits in a local buffer of 32 bytes, so the pointer in uData1 is
                // valid only during the notify call. A receiver that needs the name later must
                // copy it.
                tInfo.uData1 = (uintptr_t)szModel;
            }
        } else {
            std::free(ptSlot->pbyReply);
        }
        ptSlot->pbyReply = nullptr;
        break;
    case SC_KIND_COMMIT:
        // For a commit abyReply holds the snapshot of the change list stored at the start, so
        // changes are cleared by what was sent and only after success.
        if (sc == S_OK)
            ScDev_ClearSentChanges(ptDev, (const char *)ptSlot->abyReply);
        break;
    default: break;
    }
    // Copied out because the slot may be reused once it is released. The notify runs after that
    // and without the mutex, so it can call the parameter functions, which take the mutex
    // themselves.
    TServerManagerNotify tNotify = ptSlot->tNotify;
    int bHasNotify = ptSlot->bHasNotify;
    if (!ptSlot->bKeep)
        CommonFunc_ReleaseRequestSlot(ptDev, ptSlot->dwIndex);
    if (bHasNotify && tNotify.pfNotify != nullptr)
        tNotify.pfNotify(&tInfo);
    return 0;
}

// Returns as soon as the operation has started. After a successful StartOp the slot is not touched
// here again, because the completion may already have released it on the scheduler thread.
SCODE ScPlain_StartAsyncEx(TServerControllerDevRec *ptDev, ESCPlainOp eOp, ESCAsyncKind eKind, const char *pszCommand,
                           int32_t bPost, const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle,
                           const char *pszSnapshot)
{
    if (pptHandle != nullptr)
        *pptHandle = nullptr;
    TSCRequestParams *ptParams = (TSCRequestParams *)OSMem_AllocZeroed(sizeof(TSCRequestParams));
    if (ptParams == nullptr)
        return ERR_OUT_OF_MEMORY;
    SCODE sc = ScPlain_Prepare(pszCommand, bPost, ptParams);
    uint32_t dwIndex = 0;
    TServerControllerRequestSlot *ptSlot = nullptr;
    TServerControllerRequest *ptHandle = nullptr;
    TOpenDevice tOpen;
    if (sc == S_OK)
        sc = CommonFunc_AllocRequestSlot(ptDev, &dwIndex);
    if (sc == S_OK) {
        ptSlot = SlotAt(ptDev, dwIndex);
        ptSlot->dwKind = (uint32_t)eKind;
        if (ptNotify != nullptr) {
            ptSlot->tNotify = *ptNotify;
            ptSlot->bHasNotify = 1;
        }
        // The snapshot shares abyReply with the reply of an SC_OP_SENDREAD, which would overwrite
        // it, so pass a snapshot only with other operations.
        if (pszSnapshot != nullptr)
            std::strncpy((char *)ptSlot->abyReply, pszSnapshot, sizeof(ptSlot->abyReply) - 1);
        sc = SetReplyBuffer(eOp, ptSlot, nullptr, nullptr, ptParams);
    }
    if (sc == S_OK && pptHandle != nullptr) {
        ptHandle = (TServerControllerRequest *)OSMem_AllocZeroed(sizeof(TServerControllerRequest));
        if (ptHandle == nullptr)
            sc = ERR_OUT_OF_MEMORY;
        else
            ptHandle->ptSlot = ptSlot;
        ptParams->bKeep = 1;
    }
    if (sc == S_OK)
        sc = CommonFunc_InitOpenDeviceEx(ptDev, ptParams, ptSlot, &tOpen, dwIndex);
    if (sc == S_OK) {
        tOpen.dwMaxBuffer = SC_PARAM_TEXT_MAX;
        StateToken_UpdateTime(&ptSlot->tToken);
        // Published before the start because the completion can run before StartOp returns, and
        // its notify may already need the handle. A failed start sets it back to null below.
        if (ptHandle != nullptr)
            *pptHandle = ptHandle;
        sc = StartOp(eOp, ptSlot, ScPlain_Completion, &tOpen);
    }
    // Undoes whatever was set up, at whichever step it failed. The reply is freed only for a load,
    // and a null pointer from a failed allocation does no harm to std::free.
    if (sc != S_OK) {
        if (pptHandle != nullptr)
            *pptHandle = nullptr;
        std::free(ptHandle);
        if (ptSlot != nullptr) {
            if (eOp == SC_OP_LOAD)
                std::free(ptSlot->pbyReply);
            CommonFunc_ReleaseRequestSlot(ptDev, dwIndex);
        }
    }
    std::free(ptParams);
    return sc;
}

SCODE ScPlain_StartAsync(TServerControllerDevRec *ptDev, ESCPlainOp eOp, ESCAsyncKind eKind, const char *pszCommand,
                         int32_t bPost, const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    return ScPlain_StartAsyncEx(ptDev, eOp, eKind, pszCommand, bPost, ptNotify, pptHandle, nullptr);
}

// Continues a request on a slot that was kept, without taking a new one. The call returns before
// the data arrives, so pszBuffer and pdwSize must stay valid until the notify; ptNotify must not
// be null.
SCODE ScPlain_ReadAsync(TServerControllerRequestSlot *ptSlot, char *pszBuffer, uint32_t *pdwSize,
                        const TServerManagerNotify *ptNotify)
{
    // Replaces the kind of the first request, otherwise the completion would repeat that request's
    // final steps, and for a load it would treat the caller's buffer as its own memory.
    ptSlot->dwKind = SC_KIND_READ;
    ptSlot->tNotify = *ptNotify;
    ptSlot->bHasNotify = 1;
    ptSlot->pbyReply = (uint8_t *)pszBuffer;
    ptSlot->tOut.ppbyBuffer = &ptSlot->pbyReply;
    ptSlot->tOut.pdwBufferSize = pdwSize;
    StateToken_UpdateTime(&ptSlot->tToken);
    return SMO_ReadHttpDataAsync(ptSlot->hScheAgent, &ptSlot->tToken, ScPlain_Completion, ptSlot, &ptSlot->tOut);
}
