// SMO_QuillonGetDeviceInfo: the getparam CGI with the other platform's names and "name = value" lines.
// Does not block: 0 = started; one completion on the scheduler thread.
#include "SMO_GetDeviceInfoPriv.h"

SCODE SMO_QuillonGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                               const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptHttpReq);
    SDK_ASSERT(ptDeviceInfoOut);
    return DevInfo_StartHttpReader(DEVINFO_READER_QUILLON, hScheAgent, ptToken, pfNotify, pvContext, ptHttpReq,
                                   ptDeviceInfoOut);
}
