// SMO_DevDisconn: runs SP_DevDisconn for one device and reports through the
// TSMODisconn and the device record, not a callback: with the wait flag the
// waiter event is set; otherwise a failure sets the device's idle event and
// the device's disconnect token (this operation's token) is freed.
// Does not block: 0 = started.
#include "DeviceRecord.h"
#include "servermanager/DeviceOps.h"
#include "servermanager/SMO_Connection.h"

typedef struct TDevDisconnCtx {
    TSchedulerAgent *ptAgent;
    PFSMONotify pfNotify;  // not used: the record and the device carry the end
    void *pvContext;
    TSMODisconn tDisconn;
} TDevDisconnCtx;

static int SMO_DevDisconn_Done(TSMONotifyInfo *ptInfo)
{
    TDevDisconnCtx *ptCtx = (TDevDisconnCtx *)ptInfo->pvContext;
    TServerControllerDevInfo *ptDevInfo = ptCtx->tDisconn.hDevice;
    if (ptCtx->tDisconn.bWait) {
        if (ptCtx->tDisconn.hWaiter != nullptr)
            OSEvent_Set(ptCtx->tDisconn.hWaiter);
    } else {
        if (SCODE_FAILED(ptInfo->scResult))
            OSEvent_Set(ptDevInfo->hIdleEvent);
        // The token is this very operation's; the engine no longer needs it.
        OSMutex_Lock(ptDevInfo->ptCore->hMutex);
        ServerManager_FreeAndNull(&ptDevInfo->ptDisconnToken);
        OSMutex_Unlock(ptDevInfo->ptCore->hMutex);
    }
    void *pvCtx = ptCtx;
    ServerManager_FreeAndNull(&pvCtx);
    return 0;
}

SCODE SMO_DevDisconn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                     const TSMODisconn *ptSMODisconn)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSMODisconn);
    SDK_ASSERT(ptSMODisconn->hDevice);
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TDevDisconnCtx), &pvCtx);
    if (sc == S_OK) {
        TDevDisconnCtx *ptCtx = (TDevDisconnCtx *)pvCtx;
        ptCtx->ptAgent = hScheAgent;
        ptCtx->pfNotify = pfNotify;
        ptCtx->pvContext = pvContext;
        ptCtx->tDisconn = *ptSMODisconn;
        sc = SP_DevDisconn(hScheAgent, ptToken, SMO_DevDisconn_Done, ptCtx, &ptCtx->tDisconn);
        if (sc != S_OK)
            ServerManager_FreeAndNull(&pvCtx);
    }
    return sc;
}
