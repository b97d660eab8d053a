// Socket objects over the agent's socket part maker. Objects come from the
// scheduler's size-class pool, taken and given back under the target lock.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "SchedulerAgentPriv.h"
#include "oslayer/SocketOper.h"
#include "servermanager/SocketObject.h"

// Wraps a descriptor in a pooled object whose calls go through an operation table to either direct
// socket calls or steps of the agent. A read draws on three sources: bytes given back by
// SocketObject_Unread, then the preset stored in the object, then the socket. dwDelivered counts
// what the caller has received and doubles as the position in the preset and the measure for
// dwContentLimit, so each path that takes or returns bytes must adjust it. Asynchronous reads put
// their own completion in between, which adds bytes already copied to the count the caller sees.
// SocketObject_Close removes waiting steps before the descriptor and memory go.
static SCODE SocketObject_ReadImpl(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                                   uint32_t dwLength, uint8_t *pbyBuffer, int bPartial);
static SCODE SocketObject_ReadBlockImpl(TSocketObject *hSock, uint8_t *pbyBuffer, uint32_t dwLength,
                                        uint32_t *pdwReadBytes, uint32_t *pdwLastError);
static SCODE SocketObject_WriteImpl(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                                    uint32_t dwLength, const uint8_t *pbyData);
static SCODE SocketObject_WriteBlockImpl(TSocketObject *hSock, const uint8_t *pbyData, uint32_t dwLength,
                                         uint32_t *pdwWriteBytes, uint32_t *pdwLastError);
static SCODE SocketObject_WaitWritableImpl(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify,
                                           void *pvContext);
static SCODE SocketObject_CloseImpl(TSocketObject **phSock);

static const TSocketObjectOps s_tSocketObjectOps = {
    SocketObject_ReadImpl,       SocketObject_ReadBlockImpl,    SocketObject_WriteImpl,
    SocketObject_WriteBlockImpl, SocketObject_WaitWritableImpl, SocketObject_CloseImpl,
};

// The preset is stored at the end of the object, so its length sets the size. A short preset still
// gets the full structure: a length of 0 gives sizeof(TSocketObject).
static uint32_t SocketObject_Size(uint32_t dwPresetLen)
{
    size_t siz = offsetof(TSocketObject, abyPreset) + dwPresetLen;
    return (uint32_t)(siz < sizeof(TSocketObject) ? sizeof(TSocketObject) : siz);
}

// A zeroed object over sock, or the pool's code.
static SCODE SocketObject_New(TSchedulerAgent *ptAgent, int sock, uint32_t dwPresetLen, TSocketObject **phSock)
{
    TScheduler *ptSche = &ptAgent->tScheduler;
    uint32_t dwSize = SocketObject_Size(dwPresetLen);
    TBatchAllocator *ptAlloc = nullptr;
    void *pvNode = nullptr;
    Scheduler_Lock(ptSche);
    SCODE sc = SizePool_GetAllocator(ptSche->ptPool, dwSize, &ptAlloc);
    if (sc == S_OK) {
        sc = ptAlloc->pfAlloc(ptAlloc, dwSize, &pvNode);
        // A successful SizePool_GetAllocator is paired with one put: here on failure, otherwise in
        // SocketObject_CloseImpl through the stored ptAlloc.
        if (sc != S_OK)
            SizePool_PutAllocator(ptSche->ptPool, ptAlloc);
    }
    Scheduler_Unlock(ptSche);
    if (sc != S_OK)
        return sc;
    TSocketObject *ptObj = (TSocketObject *)pvNode;
    // Stops at abyAhead, so a field placed after it would start with leftover pool contents.
    // Counters, flags and the saved callback must stay in front.
    std::memset(ptObj, 0, offsetof(TSocketObject, abyAhead));  // the buffers need no zeroing
    ptObj->ptOps = &s_tSocketObjectOps;
    ptObj->sock = sock;
    ptObj->ptAgent = ptAgent;
    ptObj->ptAlloc = ptAlloc;
    ptObj->dwPresetLen = dwPresetLen;
    *phSock = ptObj;
    return S_OK;
}

SCODE SocketObject_Create(TSocketObject **phSock, TSchedulerAgent *hScheAgent, int bUdp, int bReuseAddress,
                          int bLingerZero, int bIPv6, uint32_t *pdwLastError)
{
    if (phSock == nullptr || hScheAgent == nullptr || pdwLastError == nullptr)
        return ERR_INVALID_ARG;
    *phSock = nullptr;
    int sock = -1;
    SCODE sc = SocketOper_Create(&sock, bUdp, 1, bReuseAddress, bLingerZero, bIPv6, pdwLastError);
    if (sc != S_OK)
        return sc;
    sc = SocketObject_New(hScheAgent, sock, 0, phSock);
    // The descriptor was made here, so nobody else would close it.
    if (sc != S_OK)
        close(sock);
    return sc;
}

// Wraps a descriptor the caller already has. On failure it stays open and remains the caller's; on
// success SocketObject_Close will close it. A dwContentLimit of 0 means no limit.
SCODE SocketObject_CreateListener(TSocketObject **phSock, TSchedulerAgent *hScheAgent, int sock, int bLingerZero,
                                  uint32_t dwPresetLen, const uint8_t *pbyPreset, uint32_t dwContentLimit)
{
    if (phSock == nullptr || hScheAgent == nullptr || sock < 0 || (dwPresetLen > 0 && pbyPreset == nullptr))
        return ERR_INVALID_ARG;
    *phSock = nullptr;
    SocketOper_SetOptions(sock, 1, 1, bLingerZero);
    SCODE sc = SocketObject_New(hScheAgent, sock, dwPresetLen, phSock);
    if (sc == S_OK) {
        if (dwPresetLen > 0)
            std::memcpy((*phSock)->abyPreset, pbyPreset, dwPresetLen);
        (*phSock)->dwContentLimit = dwContentLimit;
    }
    return sc;
}

// Wraps a descriptor that accept made; closes it when no object can be had.
static SCODE SocketObject_Wrap(TSchedulerAgent *ptAgent, int sock, TSocketObject **phSockNew)
{
    SocketOper_SetOptions(sock, 1, 0, 0);
    SCODE sc = SocketObject_New(ptAgent, sock, 0, phSockNew);
    if (sc != S_OK)
        close(sock);
    return sc;
}

SCODE SocketObject_Accept(TSocketObject *hListener, TSocketObject **phSockNew, struct sockaddr_in *ptAddr_in,
                          uint32_t *pdwLastError)
{
    if (hListener == nullptr)
        return ERR_INVALID_HANDLE;
    if (phSockNew == nullptr || ptAddr_in == nullptr || pdwLastError == nullptr)
        return ERR_INVALID_ARG;
    int sock = -1;
    SCODE sc = SocketOper_Accept(hListener->sock, &sock, ptAddr_in, pdwLastError);
    if (sc != S_OK)
        return sc;
    // The new object joins the listener's agent, but takes over neither its preset nor its content
    // limit.
    return SocketObject_Wrap(hListener->ptAgent, sock, phSockNew);
}

SCODE SocketObject_AcceptDatagram(TSocketObject *hListener, TSocketObject **phSockNew, struct sockaddr_in *ptAddr_in,
                                  uint8_t *pbyBuffer, uint32_t *pdwBuffLen, uint32_t *pdwLastError)
{
    if (hListener == nullptr)
        return ERR_INVALID_HANDLE;
    if (phSockNew == nullptr || ptAddr_in == nullptr || pbyBuffer == nullptr || pdwBuffLen == nullptr ||
        pdwLastError == nullptr)
        return ERR_INVALID_ARG;
    int sock = -1;
    SCODE sc = SocketOper_RecvFromConnect(hListener->sock, &sock, ptAddr_in, pbyBuffer, pdwBuffLen, pdwLastError);
    if (sc != S_OK)
        return sc;
    return SocketObject_Wrap(hListener->ptAgent, sock, phSockNew);
}

SCODE SocketObject_Connect(TSocketObject *hSock, const struct sockaddr *ptAddr, socklen_t iAddrLen,
                           uint32_t *pdwLastError)
{
    if (hSock == nullptr)
        return ERR_INVALID_HANDLE;
    if (ptAddr == nullptr || pdwLastError == nullptr)
        return ERR_INVALID_ARG;
    return SocketOper_Connect(hSock->sock, ptAddr, iAddrLen, pdwLastError);
}

SCODE SocketObject_SendTo(TSocketObject *hSock, const struct sockaddr *ptAddr, socklen_t iAddrLen,
                          const uint8_t *pbyData, uint32_t dwLength, uint32_t *pdwLastError)
{
    if (hSock == nullptr)
        return ERR_INVALID_HANDLE;
    if (ptAddr == nullptr || pbyData == nullptr || pdwLastError == nullptr)
        return ERR_INVALID_ARG;
    return SocketOper_SendTo(hSock->sock, ptAddr, iAddrLen, pbyData, dwLength, pdwLastError);
}

// --- the table's calls ---

SCODE SocketObject_Read(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        uint32_t dwLength, uint8_t *pbyBuffer, int bPartial)
{
    // A null object, a missing table and a missing entry give the same code; the calls below
    // follow this pattern.
    if (hSock == nullptr || hSock->ptOps == nullptr || hSock->ptOps->pfRead == nullptr)
        return ERR_INVALID_HANDLE;
    return hSock->ptOps->pfRead(hSock, ptToken, pfNotify, pvContext, dwLength, pbyBuffer, bPartial);
}

SCODE SocketObject_ReadBlock(TSocketObject *hSock, uint8_t *pbyBuffer, uint32_t dwLength, uint32_t *pdwReadBytes,
                             uint32_t *pdwLastError)
{
    if (hSock == nullptr || hSock->ptOps == nullptr || hSock->ptOps->pfReadBlock == nullptr)
        return ERR_INVALID_HANDLE;
    return hSock->ptOps->pfReadBlock(hSock, pbyBuffer, dwLength, pdwReadBytes, pdwLastError);
}

SCODE SocketObject_Write(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                         uint32_t dwLength, const uint8_t *pbyData)
{
    if (hSock == nullptr || hSock->ptOps == nullptr || hSock->ptOps->pfWrite == nullptr)
        return ERR_INVALID_HANDLE;
    return hSock->ptOps->pfWrite(hSock, ptToken, pfNotify, pvContext, dwLength, pbyData);
}

SCODE SocketObject_WriteBlock(TSocketObject *hSock, const uint8_t *pbyData, uint32_t dwLength, uint32_t *pdwWriteBytes,
                              uint32_t *pdwLastError)
{
    if (hSock == nullptr || hSock->ptOps == nullptr || hSock->ptOps->pfWriteBlock == nullptr)
        return ERR_INVALID_HANDLE;
    return hSock->ptOps->pfWriteBlock(hSock, pbyData, dwLength, pdwWriteBytes, pdwLastError);
}

SCODE SocketObject_WaitWritable(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext)
{
    if (hSock == nullptr || hSock->ptOps == nullptr || hSock->ptOps->pfWaitWritable == nullptr)
        return ERR_INVALID_HANDLE;
    return hSock->ptOps->pfWaitWritable(hSock, ptToken, pfNotify, pvContext);
}

// Takes the address of the handle, because the implementation nulls it once the object is back in
// the pool.
SCODE SocketObject_Close(TSocketObject **phSock)
{
    if (phSock == nullptr || *phSock == nullptr || (*phSock)->ptOps == nullptr || (*phSock)->ptOps->pfClose == nullptr)
        return ERR_INVALID_HANDLE;
    return (*phSock)->ptOps->pfClose(phSock);
}

// --- implementations ---

// Completion of the socket part of a read: hands the caller preset plus
// socket bytes under the caller's own context.
static int SocketObject_ReadDone(TSMONotifyInfo *ptInfo)
{
    TSocketObject *ptObj = (TSocketObject *)ptInfo->pvContext;
    // The byte count sits in dwData1 on success and in dwData2 on failure, so bytes that arrived
    // before an error are counted too.
    uint32_t dwSocketBytes = ptInfo->scResult == S_OK ? ptInfo->dwData1 : ptInfo->dwData2;
    ptObj->dwDelivered += dwSocketBytes;
    // With 10 bytes copied before the socket step and 30 from the socket, the caller sees dwData1
    // = 40; if the step fails after 5, it sees dwData2 = 15.
    uint32_t dwTotal = ptObj->dwPresetServed + dwSocketBytes;
    TSMONotifyInfo tInfo = *ptInfo;
    tInfo.pvContext = ptObj->pvSavedContext;
    if (ptInfo->scResult == S_OK) {
        tInfo.dwData1 = dwTotal;
        tInfo.dwData2 = 0;
    } else {
        tInfo.dwData2 = dwTotal;
    }
    // The callback may start another read, which overwrites the saved fields, or close the object,
    // so ptObj is not used after this call.
    PFSMONotify pfNotify = ptObj->pfSavedNotify;
    return pfNotify(&tInfo);
}

// Takes back bytes that a read handed out, so that the next read returns them first. With 100
// delivered, giving back 20 leaves 80, and reading them again restores 100.
SCODE SocketObject_Unread(TSocketObject *hSock, const uint8_t *pbyData, uint32_t dwLength)
{
    if (hSock == nullptr)
        return ERR_INVALID_HANDLE;
    if (dwLength == 0)
        return S_OK;
    // There is one buffer, so earlier given-back bytes must be used up first. Returning more than
    // was delivered would drive the unsigned count below zero.
    if (pbyData == nullptr || dwLength > sizeof(hSock->abyAhead) || hSock->dwAheadPos < hSock->dwAheadLen ||
        dwLength > hSock->dwDelivered)
        return ERR_INVALID_ARG;
    std::memcpy(hSock->abyAhead, pbyData, dwLength);
    hSock->dwAheadLen = dwLength;
    hSock->dwAheadPos = 0;
    hSock->dwDelivered -= dwLength;  // handed on again when read
    return S_OK;
}

// Copies given-back bytes into a read's buffer; the count.
static uint32_t SocketObject_TakeAhead(TSocketObject *hSock, uint8_t *pbyBuffer, uint32_t dwLength)
{
    // With 20 bytes held, 5 of them used and 10 wanted, 10 are copied and the position moves to
    // 15; the last 5 wait for the next read.
    uint32_t dwCopy = hSock->dwAheadLen - hSock->dwAheadPos;
    if (dwCopy > dwLength)
        dwCopy = dwLength;
    if (dwCopy > 0) {
        std::memcpy(pbyBuffer, hSock->abyAhead + hSock->dwAheadPos, dwCopy);
        hSock->dwAheadPos += dwCopy;
        hSock->dwDelivered += dwCopy;
    }
    return dwCopy;
}

// Undoes a SocketObject_TakeAhead of the same count. Moving the position back is enough, since
// taking leaves the bytes in abyAhead.
static void SocketObject_PutBackAhead(TSocketObject *hSock, uint32_t dwCount)
{
    hSock->dwAheadPos -= dwCount;
    hSock->dwDelivered -= dwCount;
}

// Completion of a read that the preset satisfied.
static int SocketObject_PresetDone(TSMONotifyInfo *ptInfo)
{
    // Leaves dwDelivered alone: SocketObject_ReadImpl counted these bytes when it copied them.
    // Only the caller's context and the byte count are filled in.
    TSocketObject *ptObj = (TSocketObject *)ptInfo->pvContext;
    TSMONotifyInfo tInfo = *ptInfo;
    tInfo.pvContext = ptObj->pvSavedContext;
    if (ptInfo->scResult == S_OK)
        tInfo.dwData1 = ptObj->dwPresetServed;
    else
        tInfo.dwData2 = ptObj->dwPresetServed;
    PFSMONotify pfNotify = ptObj->pfSavedNotify;
    return pfNotify(&tInfo);
}

// Fills the buffer from stored bytes first and asks the socket only for the rest. When stored
// bytes are enough, a timer step delivers the completion instead. The object holds a single
// callback and context, so a new read must wait until the previous one has completed or been
// removed.
static SCODE SocketObject_ReadImpl(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                                   uint32_t dwLength, uint8_t *pbyBuffer, int bPartial)
{
    if (ptToken == nullptr || pfNotify == nullptr || (dwLength > 0 && pbyBuffer == nullptr))
        return ERR_INVALID_ARG;
    if (hSock->dwContentLimit != 0) {
        if (hSock->dwDelivered >= hSock->dwContentLimit) {
            if (!hSock->bHeaderSent && hSock->sock >= 0) {
                // Set before the send, so the header is tried once only, whatever the send
                // returns. The length leaves out the terminating zero, and the flags keep the call
                // from blocking or raising SIGPIPE.
                hSock->bHeaderSent = 1;
                ssize_t iSent = send(hSock->sock, SOCKOBJ_LIMIT_HEADER, sizeof(SOCKOBJ_LIMIT_HEADER) - 1,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
                (void)iSent;
            }
            return SCHED_E_END_OF_DATA;
        }
        // Cuts the request to what the limit leaves: limit 100, delivered 90 and 20 wanted gives
        // 10, so a full-length read can still complete.
        uint32_t dwLeft = hSock->dwContentLimit - hSock->dwDelivered;
        if (dwLength > dwLeft)
            dwLength = dwLeft;
    }
    // Stored before any step is added, because the scheduler thread may run the completion before
    // the add call returns.
    hSock->pfSavedNotify = pfNotify;
    hSock->pvSavedContext = pvContext;
    hSock->dwPresetServed = 0;
    // Given-back bytes may be preset bytes themselves: they come first, or
    // the preset behind them would be handed on twice.
    if (hSock->dwDelivered < hSock->dwPresetLen && hSock->dwAheadPos >= hSock->dwAheadLen) {
        uint32_t dwCopy = hSock->dwPresetLen - hSock->dwDelivered;
        if (dwCopy > dwLength)
            dwCopy = dwLength;
        std::memcpy(pbyBuffer, hSock->abyPreset + hSock->dwDelivered, dwCopy);
        hSock->dwDelivered += dwCopy;
        hSock->dwPresetServed = dwCopy;
        // With a preset of 16, a first read of 10 ends here. A second read of 10 copies the last 6
        // and goes on to the socket for 4 more, placed behind them.
        if (dwCopy == dwLength) {
            SCODE sc = SchedulerAgent_AddTimerToken(hSock->ptAgent, ptToken, SocketObject_PresetDone, hSock, 1);
            // No completion will come, so the bytes are uncounted and a repeated read gets them
            // again.
            if (sc != S_OK)
                hSock->dwDelivered -= dwCopy;
            return sc;
        }
    }
    uint32_t dwAhead = 0;
    // Excludes the preset block above, which requires that no given-back bytes are left;
    // dwPresetServed is therefore still 0 here.
    if (hSock->dwAheadPos < hSock->dwAheadLen && hSock->dwPresetServed < dwLength) {
        // Bytes already received need no poll: the next pass hands them on.
        dwAhead = SocketObject_TakeAhead(hSock, pbyBuffer + hSock->dwPresetServed, dwLength - hSock->dwPresetServed);
        hSock->dwPresetServed += dwAhead;
        // Say the preset is 16, 10 were read and 4 given back, so dwDelivered is 6. A full read of
        // 12 takes those 4, which moves it to 10, then the 6 preset bytes from offset 10, and
        // leaves 2 for the socket.
        if (!bPartial && hSock->dwAheadPos >= hSock->dwAheadLen && hSock->dwDelivered < hSock->dwPresetLen) {
            // The preset behind the given-back bytes still comes before the socket's.
            uint32_t dwCopy = hSock->dwPresetLen - hSock->dwDelivered;
            if (dwCopy > dwLength - hSock->dwPresetServed)
                dwCopy = dwLength - hSock->dwPresetServed;
            std::memcpy(pbyBuffer + hSock->dwPresetServed, hSock->abyPreset + hSock->dwDelivered, dwCopy);
            hSock->dwDelivered += dwCopy;
            hSock->dwPresetServed += dwCopy;
        }
        if (bPartial || hSock->dwPresetServed == dwLength) {
            SCODE sc = SchedulerAgent_AddTimerToken(hSock->ptAgent, ptToken, SocketObject_PresetDone, hSock, 0);
            if (sc != S_OK) {
                SocketObject_PutBackAhead(hSock, dwAhead);
                // SocketObject_PutBackAhead has already uncounted the given-back part; this takes
                // off the preset part. With 4 and 6 served, it subtracts 4 and then 6.
                hSock->dwDelivered -= hSock->dwPresetServed - dwAhead;
            }
            return sc;
        }
    }
    // Passes only the remaining length and the place behind the bytes already copied;
    // SocketObject_ReadDone adds the two parts together.
    SCODE sc = SchedulerAgent_AddSocketToken(hSock->ptAgent, ptToken, SocketObject_ReadDone, hSock, hSock->sock,
                                             dwLength - hSock->dwPresetServed, pbyBuffer + hSock->dwPresetServed,
                                             bPartial ? SOCKETPM_MODE_PARTIAL : SOCKETPM_MODE_FULL, SOCKETPM_DIR_READ);
    if (sc != S_OK) {
        SocketObject_PutBackAhead(hSock, dwAhead);
        hSock->dwDelivered -= hSock->dwPresetServed - dwAhead;
    }
    return sc;
}

// Reads from one source per call and never joins them, so a count below dwLength is normal and
// callers must loop for more. With 6 preset bytes left, a request for 10 returns 6 without
// touching the socket.
static SCODE SocketObject_ReadBlockImpl(TSocketObject *hSock, uint8_t *pbyBuffer, uint32_t dwLength,
                                        uint32_t *pdwReadBytes, uint32_t *pdwLastError)
{
    if (pbyBuffer == nullptr || pdwReadBytes == nullptr || pdwLastError == nullptr)
        return ERR_INVALID_ARG;
    *pdwReadBytes = 0;
    *pdwLastError = 0;
    if (hSock->dwContentLimit != 0) {
        // Reports the end without sending the limit header, which only the asynchronous read does.
        if (hSock->dwDelivered >= hSock->dwContentLimit)
            return SCHED_E_END_OF_DATA;
        uint32_t dwLeft = hSock->dwContentLimit - hSock->dwDelivered;
        if (dwLength > dwLeft)
            dwLength = dwLeft;
    }
    if (dwLength == 0)
        return S_OK;
    if (hSock->dwAheadPos < hSock->dwAheadLen) {
        *pdwReadBytes = SocketObject_TakeAhead(hSock, pbyBuffer, dwLength);
        return S_OK;
    }
    if (hSock->dwDelivered < hSock->dwPresetLen) {
        uint32_t dwCopy = hSock->dwPresetLen - hSock->dwDelivered;
        if (dwCopy > dwLength)
            dwCopy = dwLength;
        std::memcpy(pbyBuffer, hSock->abyPreset + hSock->dwDelivered, dwCopy);
        hSock->dwDelivered += dwCopy;
        *pdwReadBytes = dwCopy;
        return S_OK;
    }
    SCODE sc = SocketOper_Recv(hSock->sock, pbyBuffer, dwLength, pdwReadBytes, pdwLastError);
    if (sc == S_OK)
        hSock->dwDelivered += *pdwReadBytes;
    return sc;
}

// Needs no completion of its own, since writes keep no count in the object; the caller's callback
// goes straight to the socket step. The cast drops const because the step has one buffer type for
// both directions.
static SCODE SocketObject_WriteImpl(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                                    uint32_t dwLength, const uint8_t *pbyData)
{
    if (dwLength > 0 && pbyData == nullptr)
        return ERR_INVALID_ARG;
    return SchedulerAgent_AddSocketToken(hSock->ptAgent, ptToken, pfNotify, pvContext, hSock->sock, dwLength,
                                         (uint8_t *)pbyData, SOCKETPM_MODE_FULL, SOCKETPM_DIR_WRITE);
}

static SCODE SocketObject_WriteBlockImpl(TSocketObject *hSock, const uint8_t *pbyData, uint32_t dwLength,
                                         uint32_t *pdwWriteBytes, uint32_t *pdwLastError)
{
    if (pbyData == nullptr || pdwWriteBytes == nullptr || pdwLastError == nullptr)
        return ERR_INVALID_ARG;
    *pdwWriteBytes = 0;
    *pdwLastError = 0;
    if (dwLength == 0)
        return S_OK;
    return SocketOper_Send(hSock->sock, pbyData, dwLength, pdwWriteBytes, pdwLastError);
}

// Transfers nothing, hence the zero length and null buffer; the step only waits until the
// descriptor can be written.
static SCODE SocketObject_WaitWritableImpl(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify,
                                           void *pvContext)
{
    return SchedulerAgent_AddSocketToken(hSock->ptAgent, ptToken, pfNotify, pvContext, hSock->sock, 0, nullptr,
                                         SOCKETPM_MODE_WAIT_WRITABLE, SOCKETPM_DIR_WRITE);
}

static SCODE SocketObject_CloseImpl(TSocketObject **phSock)
{
    TSocketObject *ptObj = *phSock;
    TSchedulerAgent *ptAgent = ptObj->ptAgent;
    if (ptObj->sock >= 0) {
        // Steps left behind would later poll a closed, or reused, descriptor.
        SchedulerAgent_RemoveSocketSteps(ptAgent, SCHED_REMOVE_SILENT, ptObj->sock);
        // Ends the sending side of the connection itself, which close alone would not do while
        // another descriptor still refers to the same socket.
        shutdown(ptObj->sock, SHUT_WR);
        close(ptObj->sock);
        ptObj->sock = -1;
    }
    TScheduler *ptSche = &ptAgent->tScheduler;
    // Read out now, because the object holding it is given back below.
    TBatchAllocator *ptAlloc = ptObj->ptAlloc;
    void *pvNode = ptObj;
    // Taken only after the step removal above, which may wait for a scheduler pass that needs this
    // same lock. A caller of SocketObject_Close must not hold it either.
    Scheduler_Lock(ptSche);
    ptAlloc->pfFreeNode(ptAlloc, &pvNode);
    // The node has to be back in its allocator before the allocator is returned to the pool.
    SizePool_PutAllocator(ptSche->ptPool, ptAlloc);
    Scheduler_Unlock(ptSche);
    *phSock = nullptr;
    return S_OK;
}
