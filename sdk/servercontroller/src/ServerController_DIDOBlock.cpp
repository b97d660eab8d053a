// ServerController_DIDOBlock: digital inputs and outputs (get, set, blocking
// and asynchronous) and the request helpers that the window and camera
// commands share. Blocking forms wait for their request; asynchronous ones
// return once started.
#include <cstdlib>
#include <cstring>

#include "ServerControllerPlain.h"
#include "ServerController_DIDOPriv.h"
#include "oslayer/OSFault.h"

// Turns each call into one CGI command and sends it over HTTPS or plain HTTP, as the device's
// bUseSSL setting says. Calls first pass ScDido_Device, which yields a connected device record.
// Blocking reads collect the reply in a stack buffer and parse it there. Asynchronous reads go
// through ScDido_StartRead, whose heap job carries the caller's callback to the completion; both
// completions end in FinishRead, which parses, frees the job and calls back. Set commands only
// need the result, so a reply body they ask for is read and dropped.
#define DIDO_REPLY_SIZE 1024u
#define DRAIN_BUFFER_SIZE 1024u

// Writes *pptDev only on success. The handle is checked first because the connected flag lives in
// the device record.
SCODE ScDido_Device(TServerControllerDevInfo *ptDevice, TServerControllerDevRec **pptDev)
{
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    *pptDev = ptDev;
    return S_OK;
}

// Fetches a reply that must fit dwCapacity in one go. *pdwLen is written only on success, so
// callers must check the code before using it.
SCODE ScDido_ReadReply(TServerControllerDevRec *ptDev, const char *pszCommand, char *pchBuffer, uint32_t dwCapacity,
                       uint32_t *pdwLen)
{
    uint32_t dwSize = dwCapacity;
    SCODE sc = S_OK;
    if (ptDev->tConnect.bUseSSL) {
        sc = ServerController_SendHttpsCommandRead(&ptDev->tBase, pszCommand, 0, pchBuffer, &dwSize, nullptr);
    } else {
        TServerControllerRequest *ptHandle = nullptr;
        sc = ServerController_SendHttpCommandRead(&ptDev->tBase, pszCommand, 0, pchBuffer, &dwSize, &ptHandle);
        if (sc == SC_S_MORE_DATA) {
            // With more data waiting, the handle still holds its request slot; closing it gives
            // the slot back. The code set next is the one used for HTTPS too, so callers test one
            // code for both channels.
            ServerController_CloseHttpRequest(ptHandle);
            sc = SC_E_HTTPS_TOO_LARGE;
        }
    }
    // Keeps the length within the buffer, since the parsers are given it as their bound.
    if (sc == S_OK)
        *pdwLen = dwSize < dwCapacity ? dwSize : dwCapacity;
    return sc;
}

// Tries a stack buffer first and goes to the heap only for a large reply. The second try sends the
// whole command again, so the device receives it twice.
static SCODE DrainHttps(TServerControllerDevRec *ptDev, const char *pszCommand)
{
    char achBuffer[DRAIN_BUFFER_SIZE];
    uint32_t dwSize = sizeof(achBuffer);
    SCODE sc = ServerController_SendHttpsCommandRead(&ptDev->tBase, pszCommand, 1, achBuffer, &dwSize, nullptr);
    if (sc != SC_E_HTTPS_TOO_LARGE)
        return sc;
    // The size cell holds what the reply needs: ask once more with that room.
    char *pchBig = (char *)OSMem_Alloc((size_t)dwSize + 1);
    if (pchBig == nullptr)
        return ERR_OUT_OF_MEMORY;
    // One byte more than reported: a size of 3000 gives a 3001-byte buffer, and the request is
    // told of all 3001.
    dwSize += 1;
    sc = ServerController_SendHttpsCommandRead(&ptDev->tBase, pszCommand, 1, pchBig, &dwSize, nullptr);
    std::free(pchBig);
    return sc;
}

static SCODE DrainPlain(TServerControllerDevRec *ptDev, const char *pszCommand, int32_t bPost)
{
    char achBuffer[DRAIN_BUFFER_SIZE];
    uint32_t dwSize = sizeof(achBuffer);
    TServerControllerRequest *ptHandle = nullptr;
    SCODE sc = ServerController_SendHttpCommandRead(&ptDev->tBase, pszCommand, bPost, achBuffer, &dwSize, &ptHandle);
    // Any other code means no slot was kept, so there is no handle to close.
    if (sc != SC_S_MORE_DATA)
        return sc;
    while (sc == SC_S_MORE_DATA) {
        std::memset(achBuffer, 0, sizeof(achBuffer));
        // The cell is room on the way in and bytes read on the way out, so it must be set again
        // before each read.
        dwSize = sizeof(achBuffer);
        sc = ServerController_ReadHttpData(ptHandle, achBuffer, &dwSize);
    }
    // Reached after both a complete and a failed read, so the kept slot is given back either way.
    SCODE scClose = ServerController_CloseHttpRequest(ptHandle);
    // A read that failed half-way is no success.
    return sc != S_OK ? sc : scClose;
}

// bPostPlain matters only for plain HTTP; over HTTPS the command is always a POST. With bRead the
// body is read to its end, and a failure while reading it becomes the result.
SCODE ScDido_Send(TServerControllerDevRec *ptDev, const char *pszCommand, int32_t bRead, int32_t bPostPlain)
{
    if (ptDev->tConnect.bUseSSL)
        return bRead ? DrainHttps(ptDev, pszCommand) : ServerController_SendHttpsCommand(&ptDev->tBase, pszCommand, 1);
    return bRead ? DrainPlain(ptDev, pszCommand, bPostPlain)
                 : ServerController_SendHttpCommand(&ptDev->tBase, pszCommand, bPostPlain);
}

SCODE ScDido_SendAsync(TServerControllerDevRec *ptDev, const char *pszCommand, const TServerManagerNotify *ptNotify,
                       TServerControllerRequest **pptHandle)
{
    if (ptDev->tConnect.bUseSSL)
        return ServerController_SendHttpsCommandAsync(&ptDev->tBase, pszCommand, 1, ptNotify, pptHandle);
    return ServerController_SendHttpCommandAsync(&ptDev->tBase, pszCommand, 1, ptNotify, pptHandle);
}

// Links the caller's callback to the driver's request; freed by the completion.
typedef struct {
    // A copy, so the caller's own record need not outlive the start call.
    TServerManagerNotify tCaller;
    TServerManagerNotify tDriver;        // handed to the request, points back here
    TServerControllerRequest *ptHandle;  // plain: the request that holds the reply
    // Chooses the parser in FinishRead.
    ESCDidoRead eKind;
} TDidoReadJob;

// Parses the reply and makes the caller's one callback. States arrive as a count in uData1 and the
// array in uData2, motion and privacy windows as a record pointer in uData1. These all live on
// this stack frame, so the callback must copy what it wants to keep.
static void FinishRead(TDidoReadJob *ptJob, TServerManagerNotifyInfo *ptInfo, const char *pchReply, uint32_t dwLen)
{
    TServerManagerNotifyInfo tInfo = {ptInfo->hDevice, ptJob->tCaller.pvContext, ptInfo->scResult, 0, 0};
    int32_t aiStates[SC_DIDO_ASYNC_STATES];
    // Stays 0 if the parser stores no count, so the callback then sees no states.
    uint32_t dwNumber = 0;
    TMDInfo tMD;
    TPMInfo tPM;
    std::memset(&tMD, 0, sizeof(tMD));
    std::memset(&tPM, 0, sizeof(tPM));
    if (tInfo.scResult == S_OK) {
        switch (ptJob->eKind) {
        case SC_DIDO_READ_STATES:
            // The parser's own code is not passed on: the count says what came.
            CommonFunc_ParseDIDOStatus(pchReply, dwLen, aiStates, SC_DIDO_ASYNC_STATES, &dwNumber);
            tInfo.uData1 = dwNumber;
            tInfo.uData2 = (uintptr_t)aiStates;
            break;
        case SC_DIDO_READ_MOTION:
            tInfo.scResult =
                CommonFunc_ParseMotionWindows((TServerControllerDevInfo *)ptInfo->hDevice, pchReply, dwLen, &tMD);
            // Set even when the parse failed, so the callback must look at scResult before using
            // the record.
            tInfo.uData1 = (uintptr_t)&tMD;
            break;
        case SC_DIDO_READ_PRIVACY:
            tInfo.scResult =
                CommonFunc_ParsePrivacyMaskWindows((TServerControllerDevInfo *)ptInfo->hDevice, pchReply, dwLen, &tPM);
            tInfo.uData1 = (uintptr_t)&tPM;
            break;
        }
    }
    // Copied out because the job is freed before the callback runs.
    TServerManagerNotify tCaller = ptJob->tCaller;
    std::free(ptJob);
    tCaller.pfNotify(&tInfo);
}

// Plain completion (scheduler thread): the reply is in the kept slot's own buffer.
static void PlainReadDone(TServerManagerNotifyInfo *ptInfo)
{
    TDidoReadJob *ptJob = (TDidoReadJob *)ptInfo->pvContext;
    // Taken now because FinishRead frees the job.
    TServerControllerRequest *ptHandle = ptJob->ptHandle;
    const char *pchReply = "";
    uint32_t dwLen = 0;
    // A reply that did not fit the slot is reported as an error instead of being parsed in part.
    if (ptInfo->scResult == SC_S_MORE_DATA)
        ptInfo->scResult = SC_E_HTTPS_TOO_LARGE;
    if (ptHandle != nullptr && ptHandle->ptSlot != nullptr) {
        pchReply = (const char *)ptHandle->ptSlot->abyReply;
        // The length runs to the first zero byte, or covers the whole array when there is none.
        dwLen = (uint32_t)strnlen(pchReply, sizeof(ptHandle->ptSlot->abyReply));
    }
    FinishRead(ptJob, ptInfo, pchReply, dwLen);
    // Must follow FinishRead, as pchReply points into the slot. The slot therefore stays taken
    // while the caller's callback runs.
    if (ptHandle != nullptr)
        ServerController_CloseHttpRequest(ptHandle);
}

// HTTPS completion (worker thread): data 1 the reply, data 2 its length.
static void HttpsReadDone(TServerManagerNotifyInfo *ptInfo)
{
    TDidoReadJob *ptJob = (TDidoReadJob *)ptInfo->pvContext;
    // An absent reply becomes an empty text of length 0, so the parsers never get a null pointer.
    const char *pchReply = ptInfo->uData1 ? (const char *)ptInfo->uData1 : "";
    uint32_t dwLen = ptInfo->uData1 ? (uint32_t)ptInfo->uData2 : 0;
    // Only the first SC_SLOT_REPLY_SIZE bytes of a longer reply are parsed.
    if (dwLen > SC_SLOT_REPLY_SIZE)
        dwLen = SC_SLOT_REPLY_SIZE;
    FinishRead(ptJob, ptInfo, pchReply, dwLen);
}

// Starts a read whose reply is parsed before the caller hears of it. ptNotify must not be null, as
// it is copied unchecked. The caller's handle is always set to null: the driver holds the request
// itself and closes it.
SCODE ScDido_StartRead(TServerControllerDevRec *ptDev, const char *pszCommand, ESCDidoRead eKind,
                       const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    SCODE sc = S_OK;
    if (pptHandle != nullptr)
        *pptHandle = nullptr;
    TDidoReadJob *ptJob = (TDidoReadJob *)OSMem_AllocZeroed(sizeof(TDidoReadJob));
    if (ptJob == nullptr)
        return ERR_OUT_OF_MEMORY;
    ptJob->tCaller = *ptNotify;
    ptJob->eKind = eKind;
    ptJob->tDriver.pvContext = ptJob;
    if (ptDev->tConnect.bUseSSL) {
        ptJob->tDriver.pfNotify = HttpsReadDone;
        sc =
            ServerController_SendHttpsCommandReadAsync(&ptDev->tBase, pszCommand, 0, &ptJob->tDriver, nullptr, nullptr);
    } else {
        // The handle keeps the slot, and with it the reply, until the completion.
        ptJob->tDriver.pfNotify = PlainReadDone;
        // SC_KIND_SEND reports no data of its own, which is why PlainReadDone takes the reply from
        // the slot.
        sc = ScPlain_StartAsync(ptDev, SC_OP_SENDREAD, SC_KIND_SEND, pszCommand, 0, &ptJob->tDriver, &ptJob->ptHandle);
    }
    // The job belongs to the completion once the request has started, and to this function if it
    // has not. This relies on a failed start never calling the completion.
    if (sc != S_OK)
        std::free(ptJob);
    return sc;
}

static SCODE GetStatus(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t *piStates,
                       uint32_t *pdwCount)
{
    char achReply[DIDO_REPLY_SIZE];
    uint32_t dwLen = 0;
    TServerControllerDevRec *ptDev = nullptr;
    if (pdwCount == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    if (sc == S_OK)
        sc = ScDido_ReadReply(ptDev, pszCommand, achReply, sizeof(achReply), &dwLen);
    // *pdwCount goes in as the room in piStates and comes back as the parser's count. If an
    // earlier step fails it keeps the caller's value.
    if (sc == S_OK)
        sc = CommonFunc_ParseDIDOStatus(achReply, dwLen, piStates, *pdwCount, pdwCount);
    return sc;
}

SCODE ServerController_GetDIStatus(TServerControllerDevInfo *ptDevice, int32_t *piStates, uint32_t *pdwCount)
{
    return GetStatus(ptDevice, "/cgi-bin/dido/getdi.cgi", piStates, pdwCount);
}

SCODE ServerController_GetDOStatus(TServerControllerDevInfo *ptDevice, int32_t *piStates, uint32_t *pdwCount)
{
    return GetStatus(ptDevice, "/cgi-bin/dido/getdo.cgi", piStates, pdwCount);
}

SCODE ServerController_SetDOStatus(TServerControllerDevInfo *ptDevice, const int32_t *piStates, uint32_t dwCount,
                                   int32_t bRead)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    if (piStates == nullptr || dwCount == 0)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    if (sc == S_OK)
        sc = CommonFunc_MakeSetDOCmd(piStates, dwCount, szCommand, sizeof(szCommand));
    // Always a POST; bRead only decides whether the reply body is read as well.
    if (sc == S_OK)
        sc = ScDido_Send(ptDev, szCommand, bRead, 1);
    return sc;
}

static SCODE GetStatusAsync(TServerControllerDevInfo *ptDevice, const char *pszCommand,
                            const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    TServerControllerDevRec *ptDev = nullptr;
    // The states are delivered only through the callback, so a call without one is refused before
    // anything is sent.
    if (ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    if (sc == S_OK)
        sc = ScDido_StartRead(ptDev, pszCommand, SC_DIDO_READ_STATES, ptNotify, pptHandle);
    return sc;
}

SCODE ServerController_GetDIStatusAsync(TServerControllerDevInfo *ptDevice, const TServerManagerNotify *ptNotify,
                                        TServerControllerRequest **pptHandle)
{
    return GetStatusAsync(ptDevice, "/cgi-bin/dido/getdi.cgi", ptNotify, pptHandle);
}

SCODE ServerController_GetDOStatusAsync(TServerControllerDevInfo *ptDevice, const TServerManagerNotify *ptNotify,
                                        TServerControllerRequest **pptHandle)
{
    return GetStatusAsync(ptDevice, "/cgi-bin/dido/getdo.cgi", ptNotify, pptHandle);
}

SCODE ServerController_SetDOStatusAsync(TServerControllerDevInfo *ptDevice, const int32_t *piStates, uint32_t dwCount,
                                        const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    if (piStates == nullptr || dwCount == 0)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    if (sc == S_OK)
        sc = CommonFunc_MakeSetDOCmd(piStates, dwCount, szCommand, sizeof(szCommand));
    // Unlike the asynchronous reads, this passes pptHandle on to the request call, along with
    // ptNotify as the caller gave it.
    if (sc == S_OK)
        sc = ScDido_SendAsync(ptDev, szCommand, ptNotify, pptHandle);
    return sc;
}
