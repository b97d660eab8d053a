// SMO_OpenDevice: one request, then the whole reply body into the caller's
// growing heap buffer, each read taking the buffer's room (always at least
// 1024 bytes). The body ends where its
// Content-Length says (fewer bytes: DEVOPS_E_BODY_SHORT) or, without one,
// when the device closes; the buffer grows in 20480-byte steps up to a
// limit (DEVOPS_E_BODY_TOO_LARGE). Does not block: 0 = started.
#include <cstring>

#include "DeviceOpsPriv.h"

SCODE CommonFunc_GrowConfigBuffer(uint8_t **ppbyConfigBuffer, uint32_t *pdwConfigBuffSize)
{
    SDK_ASSERT(ppbyConfigBuffer);
    SDK_ASSERT(pdwConfigBuffSize);
    uint32_t dwOld = *pdwConfigBuffSize;
    if (dwOld > 0xFFFFFFFFu - DEVOPS_GROW_STEP)
        return ERR_INVALID_ARG;
    void *pvNew = nullptr;
    SCODE sc = ServerManager_MallocZero((size_t)dwOld + DEVOPS_GROW_STEP, &pvNew);
    if (sc != S_OK)
        return sc;
    if (*ppbyConfigBuffer != nullptr && dwOld > 0)
        std::memcpy(pvNew, *ppbyConfigBuffer, dwOld);
    void *pvOld = *ppbyConfigBuffer;
    ServerManager_FreeAndNull(&pvOld);
    *ppbyConfigBuffer = (uint8_t *)pvNew;
    *pdwConfigBuffSize = dwOld + DEVOPS_GROW_STEP;
    return S_OK;
}

static SCODE SMO_OpenDevice_ReadNext(TDevOpCtx *ptCtx);

static int SMO_OpenDevice_Chunk(TSMONotifyInfo *ptInfo)
{
    TDevOpCtx *ptCtx = (TDevOpCtx *)ptInfo->pvContext;
    THttpReqOut *ptOut = ptCtx->ptOut;
    SCODE sc = ptInfo->scResult;
    if (sc == SCHED_E_END_OF_DATA) {
        // A body cut short of its announced length is no success.
        sc = ptOut->bHasContentLength && ptCtx->dwCount < ptOut->dwContentLength ? DEVOPS_E_BODY_SHORT : S_OK;
    } else if (sc == S_OK) {
        ptCtx->dwCount += ptInfo->dwData1;
        (*ptOut->ppbyBuffer)[ptCtx->dwCount] = 0;
        sc = SMO_OpenDevice_ReadNext(ptCtx);
        if (sc == SCHED_S_PENDING)
            return 0;
    }
    DevOp_Finish(ptCtx, sc, 0);
    return 0;
}

// SCHED_S_PENDING when a read is registered, 0 when the body is complete, else the code.
static SCODE SMO_OpenDevice_ReadNext(TDevOpCtx *ptCtx)
{
    THttpReqOut *ptOut = ptCtx->ptOut;
    if (ptOut->bHasContentLength && ptCtx->dwCount >= ptOut->dwContentLength)
        return S_OK;
    while (*ptOut->pdwBufferSize < ptCtx->dwCount + DEVOPS_READ_CHUNK + 1) {
        if (ptCtx->dwMaxBuffer < DEVOPS_GROW_STEP || *ptOut->pdwBufferSize > ptCtx->dwMaxBuffer - DEVOPS_GROW_STEP)
            return DEVOPS_E_BODY_TOO_LARGE;
        SCODE sc = CommonFunc_GrowConfigBuffer(ptOut->ppbyBuffer, ptOut->pdwBufferSize);
        if (sc != S_OK)
            return sc;
    }
    // The buffer grows in the same steps as for 1024-byte reads, but a read
    // takes whatever room it has: a 20 KB body is not twenty passes.
    uint32_t dwAsk = *ptOut->pdwBufferSize - 1 - ptCtx->dwCount;
    if (ptOut->bHasContentLength && ptOut->dwContentLength - ptCtx->dwCount < dwAsk)
        dwAsk = ptOut->dwContentLength - ptCtx->dwCount;
    SCODE sc = SocketObject_Read(*ptOut->phSockTarget, ptCtx->ptToken, SMO_OpenDevice_Chunk, ptCtx, dwAsk,
                                 *ptOut->ppbyBuffer + ptCtx->dwCount, 1);
    return sc == S_OK ? SCHED_S_PENDING : sc;
}

static int SMO_OpenDevice_Requested(TSMONotifyInfo *ptInfo)
{
    TDevOpCtx *ptCtx = (TDevOpCtx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK) {
        ptCtx->dwCount = 0;
        if (*ptCtx->ptOut->ppbyBuffer != nullptr && *ptCtx->ptOut->pdwBufferSize > 0)
            (*ptCtx->ptOut->ppbyBuffer)[0] = 0;
        sc = DevOp_ArmDeadline(ptCtx);
        if (sc == S_OK)
            sc = SMO_OpenDevice_ReadNext(ptCtx);
        if (sc == SCHED_S_PENDING)
            return 0;
    }
    DevOp_Finish(ptCtx, sc, 0);
    return 0;
}

SCODE SMO_OpenDevice(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                     const TOpenDevice *ptOpenDevice, THttpReqOut *ptOpenDeviceOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptOpenDevice);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptOpenDeviceOut);
    SDK_ASSERT(ptOpenDeviceOut->phSockTarget);
    if (ptOpenDevice->ptHttpReq == nullptr || ptOpenDeviceOut->ppbyBuffer == nullptr ||
        ptOpenDeviceOut->pdwBufferSize == nullptr)
        return ERR_INVALID_ARG;
    TDevOpCtx *ptCtx = nullptr;
    SCODE sc = DevOp_New(hScheAgent, ptToken, pfNotify, pvContext, ptOpenDevice, ptOpenDeviceOut, &ptCtx);
    if (sc == S_OK) {
        sc = SMO_HttpRequest(hScheAgent, ptToken, SMO_OpenDevice_Requested, ptCtx, ptCtx->ptReq, ptOpenDeviceOut);
        if (sc != S_OK)
            DevOp_Discard(ptCtx);
    }
    return sc;
}
