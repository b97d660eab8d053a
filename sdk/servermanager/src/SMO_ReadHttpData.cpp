// SMO_ReadHttpData: goes on reading a body on a connection left open by
// SMO_SendHttpCmd or DEVOPS_S_MORE_DATA, from the start of the buffer, at
// most size - 1 bytes: DEVOPS_S_MORE_DATA (kept open) when full, 0 when the
// device closes (closed). Does not block: 0 = started.
#include "DeviceOpsPriv.h"
#include "SMOHttpPriv.h"

static SCODE SMO_ReadHttpData_Begin(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                    void *pvContext, const TOpenDevice *ptOpenDevice, THttpReqOut *ptOut)
{
    if (ptOut->phSockTarget == nullptr || *ptOut->phSockTarget == nullptr || ptOut->ppbyBuffer == nullptr ||
        *ptOut->ppbyBuffer == nullptr || ptOut->pdwBufferSize == nullptr || *ptOut->pdwBufferSize < 2)
        return ERR_INVALID_ARG;
    TOpenDevice tOpen = {nullptr, 0, ptOpenDevice != nullptr ? ptOpenDevice->hWaiter : nullptr, 0};
    TDevOpCtx *ptCtx = nullptr;
    SCODE sc = DevOp_New(hScheAgent, ptToken, pfNotify, pvContext, &tOpen, ptOut, &ptCtx);
    if (sc != S_OK)
        return sc;
    ptCtx->dwCapacity = *ptOut->pdwBufferSize;
    ptCtx->bSizeGetsCount = pfNotify == nullptr;
    uint32_t dwSavedIdle = ptToken->dwIdleTimeout;
    uint64_t qwDeadline = ptCtx->qwDeadlineMs;
    sc = DevOp_StartFixedRead(ptCtx);
    if (sc == DEVOPS_S_BODY_DONE)
        sc = DevOp_FinishSoon(ptCtx);  // nothing is left to read: ended like any read, on the scheduler thread
    if (sc != S_OK) {
        // Nothing was registered but perhaps the deadline: take it back.
        if (qwDeadline != 0)
            SchedulerAgent_RemoveTimerToken(hScheAgent, SCHED_REMOVE_SILENT, &ptCtx->tDeadline.tToken);
        ptToken->dwIdleTimeout = dwSavedIdle;
        DevOp_Discard(ptCtx);
    }
    return sc;
}

SCODE SMO_ReadHttpData(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                       const TOpenDevice *ptOpenDevice, THttpReqOut *ptOpenDeviceOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptOpenDeviceOut);
    return SMO_ReadHttpData_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptOpenDevice, ptOpenDeviceOut);
}

SCODE SMO_ReadHttpDataAsync(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                            THttpReqOut *ptOpenDeviceOut)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptOpenDeviceOut);
    return SMO_ReadHttpData_Begin(hScheAgent, ptToken, pfNotify, pvContext, nullptr, ptOpenDeviceOut);
}
