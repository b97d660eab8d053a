// Fuzz target: a setup page as the configuration chain reads it (the FTP
// port field and the parameter page's text area).
#include <cstdint>
#include <cstdlib>

#include "devicecgi/DeviceCGI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    int32_t iPort = DeviceCGI_ParseFtpPortForm((const char *)pbyData, sizData);
    if (iPort < 0 || iPort > 65535)
        std::abort();
    size_t sizOffset = 0, sizCount = 0;
    if (DeviceCGI_FindTextarea((const char *)pbyData, sizData, &sizOffset, &sizCount) == 0 &&
        (sizOffset > sizData || sizCount > sizData - sizOffset))
        std::abort();
    return 0;
}
