// SMO_CfgFileGetDeviceInfo: the device's configuration file over HTTP, read as a tagged configuration text.
// Does not block: 0 = started; one completion on the scheduler thread.
#include "SMO_GetDeviceInfoPriv.h"

SCODE SMO_CfgFileGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                               const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptHttpReq);
    SDK_ASSERT(ptDeviceInfoOut);
    return DevInfo_StartHttpReader(DEVINFO_READER_CFGFILE, hScheAgent, ptToken, pfNotify, pvContext, ptHttpReq,
                                   ptDeviceInfoOut);
}
