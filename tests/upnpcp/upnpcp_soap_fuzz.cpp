// SOAP answers: status, outside address, mapping owner and fault readers.
#include "UpnpFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizLen)
{
    TUPNPControlPoint *ptCP = FuzzControlPoint();
    for (uint32_t dwAction = 0; dwAction < 3; ++dwAction) {
        FuzzReply(ptCP, pbyData, sizLen);
        UPNPControlPoint_ParseActionResponse(ptCP, 1, dwAction);
    }
    FuzzReply(ptCP, pbyData, sizLen);
    UPnPControlPoint_ParseActionError(ptCP);
    return 0;
}
