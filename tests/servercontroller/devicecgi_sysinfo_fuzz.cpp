// Fuzz target: a device's sysinfo reply (any bytes, no terminator).
#include <cstdint>
#include <cstring>

#include "devicecgi/ModelTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    static TSysInfoRecord t;
    std::memset(&t, 0, sizeof(t));
    ModelTable_ParseSysInfo((const char *)pbyData, sizData, &t);
    return 0;
}
