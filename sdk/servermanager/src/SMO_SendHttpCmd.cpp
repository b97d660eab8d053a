// SMO_SendHttpCmd: one request, header only. With a callback the connection
// stays open at the body for SMO_ReadHttpData; without one (blocking use) it
// is closed, the result written and the waiter event set. Does not block:
// 0 = started.
#include "DeviceOpsPriv.h"

static int SMO_SendHttpCmd_Requested(TSMONotifyInfo *ptInfo)
{
    TDevOpCtx *ptCtx = (TDevOpCtx *)ptInfo->pvContext;
    DevOp_Finish(ptCtx, ptInfo->scResult, ptCtx->pfNotify != nullptr);
    return 0;
}

SCODE SMO_SendHttpCmd(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                      const TOpenDevice *ptOpenDevice, THttpReqOut *ptOpenDeviceOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptOpenDevice);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptOpenDeviceOut);
    SDK_ASSERT(ptOpenDeviceOut->phSockTarget);
    if (ptOpenDevice->ptHttpReq == nullptr)
        return ERR_INVALID_ARG;
    TDevOpCtx *ptCtx = nullptr;
    SCODE sc = DevOp_New(hScheAgent, ptToken, pfNotify, pvContext, ptOpenDevice, ptOpenDeviceOut, &ptCtx);
    if (sc == S_OK) {
        sc = SMO_HttpRequest(hScheAgent, ptToken, SMO_SendHttpCmd_Requested, ptCtx, ptCtx->ptReq, ptOpenDeviceOut);
        if (sc != S_OK)
            DevOp_Discard(ptCtx);
    }
    return sc;
}
