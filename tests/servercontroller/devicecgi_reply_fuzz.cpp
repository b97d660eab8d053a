// Fuzz target: the older driver's readers of device replies: the digital-input
// states, the motion-window list and page, and the form values of a page. Byte
// 0 picks the input count; the rest is the reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DeviceCGIPriv.h"
#include "devicecgi/DeviceCGI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 1 || sizData > (1u << 17))
        return 0;
    static TDeviceCGIContext *s_pc = new TDeviceCGIContext();
    s_pc->tCap.iDICount = (int32_t)(pbyData[0] % 5);
    std::string strReply((const char *)pbyData + 1, sizData - 1);  // the readers take a text
    const char *pszReply = strReply.c_str();

    uint32_t dwStates = 0;
    SCODE sc = DeviceCGI_ParseDIState(s_pc, pszReply, &dwStates);
    if ((sc == S_OK && dwStates >> (s_pc->tCap.iDICount == 0 ? 0 : s_pc->tCap.iDICount) != 0) ||
        (sc != S_OK && dwStates != 0))
        std::abort();

    TDeviceCGIMotionWindow atWin[3];
    std::memset(atWin, 0, sizeof(atWin));
    int32_t iCount = 0;
    if (DeviceCGI_ParseMotionList(s_pc, atWin, &iCount, 0, pszReply) != S_OK || iCount != 3)
        std::abort();
    for (const TDeviceCGIMotionWindow &w : atWin)
        if (strnlen(w.szName, sizeof(w.szName)) == sizeof(w.szName))
            std::abort();
    TDeviceCGIMotionWindow tPage = {};
    iCount = 0;
    if (DeviceCGI_ParseMotionPage(s_pc, &tPage, &iCount, 0, pszReply) == S_OK && iCount != 1)
        std::abort();

    // A pattern from the reply itself: its first line.
    std::string strPattern = strReply.substr(0, strReply.find('\n'));
    int32_t iValue = 0;
    if (!strPattern.empty())
        DeviceCGI_GetFormValue(&iValue, pszReply, strPattern.c_str());
    DeviceCGI_GetFormValue(&iValue, pszReply, "name=\"per\"");
    return 0;
}
