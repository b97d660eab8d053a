// Gateway descriptions: the device and service walk and the URL readers.
#include "UpnpFuzz.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizLen)
{
    TUPNPControlPoint *ptCP = FuzzControlPoint();
    if (sizLen > UPNPCP_DESC_SIZE - 1)
        sizLen = UPNPCP_DESC_SIZE - 1;
    std::vector<char> v(UPNPCP_DESC_SIZE, '\0');
    memcpy(v.data(), pbyData, sizLen);
    UPnPXmlParser_IGDDescription(ptCP, v.data(), (uint32_t)strlen(v.data()));
    return 0;
}
