// SP_DevDisconn: a procedure (one call) that removes every request in
// flight of one device; each is called back with SCHED_E_REMOVED on the
// scheduler thread before the device's second event is set. A failing
// removal is the procedure's code, with errno as the last error.
#include <cerrno>

#include "DeviceRecord.h"
#include "servermanager/DeviceOps.h"
#include "servermanager/SMO_Connection.h"

static SCODE SP_DevDisconn_Proc(void *pvSPDisconn, void *pvUnused, void *pvAgent, uint32_t *pdwLastError)
{
    (void)pvUnused;
    (void)pvAgent;
    SDK_ASSERT(pdwLastError);
    TServerControllerDevInfo *ptDevInfo = ((TSMODisconn *)pvSPDisconn)->hDevice;
    SDK_ASSERT(ptDevInfo);
    TServerControllerCore *ptCore = ptDevInfo->ptCore;
    OSMutex_Lock(ptCore->hMutex);
    uint32_t dwInFlight = ptDevInfo->dwRequestsInFlight;
    OSMutex_Unlock(ptCore->hMutex);
    if (dwInFlight == 0)
        return S_OK;
    // By the device, not by slot pointers read under the mutex: once it is
    // let go (a removed request's callback takes it) a slot may be freed
    // and its memory given to another device's request.
    SCODE sc = SchedulerAgent_RemoveToken(ptCore->hScheAgent, SCHED_REMOVE_BY_KEY2, ptDevInfo);
    if (sc != S_OK)
        *pdwLastError = (uint32_t)errno;
    if (sc == S_OK)
        OSEvent_Set(ptDevInfo->hSecondEvent);
    return sc;
}

SCODE SP_DevDisconn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                    TSMODisconn *ptSPDisconn)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptSPDisconn);
    return SchedulerAgent_AddGeneralToken(hScheAgent, ptToken, pfNotify, pvContext, SP_DevDisconn_Proc, ptSPDisconn,
                                          nullptr);
}
