// Event messages and subscription answers: framing, SID and values.
#include "UpnpFuzz.h"

// Feeds one input to the NOTIFY check and, when that accepts the line and the fixed SID, to both
// event value readers. The same context then takes those bytes as a subscription answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizLen)
{
    TUPNPControlPoint *ptCP = FuzzControlPoint();
    uint32_t dwLen = FuzzReply(ptCP, pbyData, sizLen);
    UPNPCP_MessageComplete(ptCP->acReply, dwLen);
    strcpy(ptCP->tService.szSID, "uuid:sub-1");
    if (UPnPControlPoint_CheckNotify(ptCP, ptCP->acReply) == S_OK) {
        ptCP->dwConnStatus = 1;
        UPnPControlPoint_Event_ProcessConnStatus(ptCP);
        UPnPControlPoint_Event_ProcessExternalIP(ptCP);
    }
    TUPNPServiceInfo tService = ptCP->tService;
    UPnPControlPoint_ProcessEventResponse(ptCP, 0, &tService);
    return 0;
}
