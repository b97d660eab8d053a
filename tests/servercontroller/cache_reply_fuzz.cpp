// Fuzz target: a device's getparam reply as the parameter text: look-ups,
// listing, model name and an edit, in the format the reply selects.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonFunc_ParamText.h"
#include "CommonFunc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData > 1u << 20)
        return 0;
    const char *pch = (const char *)pbyData;
    uint32_t dwLen = (uint32_t)sizData;
    const TParamFormat *ptFmt = ParamText_ChooseFormat(pch, dwLen);
    const char *apszNames[] = {"system_hostname", "system.hostname", "network", "a", "firmwareversion"};
    for (const char *pszName : apszNames) {
        char szValue[SC_PARAM_VALUE_MAX + 1];
        uint32_t dwSize = sizeof(szValue);
        ParamText_GetValue(pch, dwLen, ptFmt, pszName, PARAMTEXT_MATCH_LINE, szValue, &dwSize);
        dwSize = 7;
        ParamText_GetValue(pch, dwLen, ptFmt, pszName, PARAMTEXT_MATCH_SUFFIX, szValue, &dwSize);
        char szList[64];
        dwSize = sizeof(szList);
        ParamText_ListNames(pch, dwLen, ptFmt, pszName, szList, &dwSize);
    }
    // The text as the device holds it: zero-terminated in a heap buffer.
    std::string str(pch, sizData);
    char szModel[16];
    CommonFunc_ExtractModelName(nullptr, str.c_str(), szModel, sizeof(szModel));
    uint32_t dwSize = (uint32_t)str.size() + 1;
    uint8_t *pbyText = (uint8_t *)std::calloc(dwSize, 1);
    if (pbyText == nullptr)
        return 0;
    std::memcpy(pbyText, str.data(), str.size());
    ParamText_SetValue(&pbyText, &dwSize, ptFmt, "network_dns1", "198.51.100.1", 0);
    ParamText_SetValue(&pbyText, &dwSize, ptFmt, "system_hostname", "", 1);
    std::free(pbyText);
    return 0;
}
