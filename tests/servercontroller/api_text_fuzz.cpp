// Fuzz target: texts that reach the device API from a device or a caller:
// a model name (rules and rewrite), a parameter name for every generation,
// a boolean word and an older device's parameter value.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ServerManagerPriv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    std::string str((const char *)pbyData, sizData);
    str = str.substr(0, str.find('\0'));
    std::vector<char> vModel(str.begin(), str.end());
    vModel.push_back('\0');
    ServerManager_GetModelGeneration(vModel.data());
    for (int32_t g = -1; g <= 4; ++g) {
        int32_t id = -1, inst = 0;
        ServerManager_ParseParamName(str.c_str(), g, &id, &inst);
    }
    int iFamily = 0;
    ServerManager_ParseBoolText(str.c_str(), &iFamily);
    char szValue[16];
    uint32_t dwLen = sizeof(szValue);
    ServerManager_DeviceCGIValue(72, str.c_str(), szValue, &dwLen);
    std::vector<char> vEnc(str.size() * 3 + 1);
    ServerManager_EncodeQueryValue(str.c_str(), vEnc.data(), (uint32_t)vEnc.size());
    return 0;
}
