// SSDP answers: the header reader and the location's port and path.
#include "UpnpFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizLen)
{
    TUPNPControlPoint *ptCP = FuzzControlPoint();
    FuzzReply(ptCP, pbyData, sizLen);
    UPnPXmlParser_Discovery(ptCP);
    uint16_t w = 0;
    UPnPXmlParser_RetrievePortPath(ptCP->acReply, ptCP->szDescPath, &w);
    return 0;
}
