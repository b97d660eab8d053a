// Fuzz target: a getdi/getdo reply; the first byte chooses the caller's array size.
#include <cstdint>
#include <vector>

#include "servercontroller/ServerController_DIDO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData == 0)
        return 0;
    std::vector<int32_t> v(pbyData[0] % 17);
    uint32_t dwNumber = 0;
    CommonFunc_ParseDIDOStatus((const char *)pbyData + 1, (uint32_t)(sizData - 1), v.empty() ? nullptr : v.data(),
                               (uint32_t)v.size(), &dwNumber);
    return 0;
}
