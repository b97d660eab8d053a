// SP_RemoveToken: a procedure that removes every pending step of another
// request (by its token's key); each is called back with SCHED_E_REMOVED on
// the scheduler thread. A failing removal is the procedure's code, with
// errno as the last error.
#include <cerrno>

#include "DeviceRecord.h"
#include "SchedulerAgentPriv.h"
#include "servermanager/SMO_Connection.h"

static SCODE SP_RemoveToken_Proc(void *pvSPRMToken, void *pvUnused, void *pvAgent, uint32_t *pdwLastError)
{
    (void)pvUnused;
    (void)pvAgent;
    SDK_ASSERT(pdwLastError);
    TSPRMToken *ptSPRMToken = (TSPRMToken *)pvSPRMToken;
    TServerControllerDevInfo *ptDevInfo = ptSPRMToken->ptDevInfo;
    TStateToken *ptToken = ptSPRMToken->ptToken;
    SDK_ASSERT(ptDevInfo);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptDevInfo->ptCore && ptDevInfo->ptCore->hScheAgent);
    SCODE sc = SchedulerAgent_RemoveToken(ptDevInfo->ptCore->hScheAgent, 0, ptToken->pvKey);
    if (sc != S_OK)
        *pdwLastError = (uint32_t)errno;
    return sc;
}

SCODE SP_RemoveToken(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                     TSPRMToken *ptSPRMToken)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptSPRMToken);
    return SchedulerAgent_AddGeneralToken(hScheAgent, ptToken, pfNotify, pvContext, SP_RemoveToken_Proc, ptSPRMToken,
                                          nullptr);
}
