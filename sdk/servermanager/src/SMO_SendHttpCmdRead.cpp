// SMO_SendHttpCmdRead: one request, then at most size - 1 body bytes into
// the caller's fixed buffer. Full: DEVOPS_S_MORE_DATA with the connection
// kept for SMO_ReadHttpData; the device closing first: 0. The size word
// receives the bytes read. Does not block: 0 = started.
#include "DeviceOpsPriv.h"

static int SMO_SendHttpCmdRead_Requested(TSMONotifyInfo *ptInfo)
{
    TDevOpCtx *ptCtx = (TDevOpCtx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK) {
        sc = DevOp_StartFixedRead(ptCtx);
        if (sc == S_OK)
            return 0;
        if (sc == DEVOPS_S_BODY_DONE)
            sc = S_OK;
    }
    DevOp_Finish(ptCtx, sc, 0);
    return 0;
}

SCODE SMO_SendHttpCmdRead(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const TOpenDevice *ptOpenDevice, THttpReqOut *ptOpenDeviceOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptOpenDevice);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptOpenDeviceOut);
    SDK_ASSERT(ptOpenDeviceOut->phSockTarget);
    if (ptOpenDevice->ptHttpReq == nullptr || ptOpenDeviceOut->ppbyBuffer == nullptr ||
        *ptOpenDeviceOut->ppbyBuffer == nullptr || ptOpenDeviceOut->pdwBufferSize == nullptr ||
        *ptOpenDeviceOut->pdwBufferSize < 2)
        return ERR_INVALID_ARG;
    TDevOpCtx *ptCtx = nullptr;
    SCODE sc = DevOp_New(hScheAgent, ptToken, pfNotify, pvContext, ptOpenDevice, ptOpenDeviceOut, &ptCtx);
    if (sc == S_OK) {
        ptCtx->dwCapacity = *ptOpenDeviceOut->pdwBufferSize;
        ptCtx->bSizeGetsCount = 1;
        sc = SMO_HttpRequest(hScheAgent, ptToken, SMO_SendHttpCmdRead_Requested, ptCtx, ptCtx->ptReq, ptOpenDeviceOut);
        if (sc != S_OK)
            DevOp_Discard(ptCtx);
    }
    return sc;
}
