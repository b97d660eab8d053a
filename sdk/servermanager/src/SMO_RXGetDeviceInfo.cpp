// SMO_RXGetDeviceInfo: the getparam CGI with name='value' reply lines.
// Does not block: 0 = started; one completion on the scheduler thread.
#include "SMO_GetDeviceInfoPriv.h"

SCODE SMO_RXGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptHttpReq);
    SDK_ASSERT(ptDeviceInfoOut);
    return DevInfo_StartHttpReader(DEVINFO_READER_RX, hScheAgent, ptToken, pfNotify, pvContext, ptHttpReq,
                                   ptDeviceInfoOut);
}
