// Fuzz target: a motion or privacy-mask getparam reply in either format;
// a parsed record is fed back to its builder.
#include <cstdint>
#include <cstring>

#include "CommonFunc_ParamText.h"
#include "servercontroller/ServerController_DIDO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    const char *pch = (const char *)pbyData;
    uint32_t dwLen = (uint32_t)sizData;
    const TParamFormat *ptFmt = ParamText_ChooseFormat(pch, dwLen);
    char szCmd[SC_COMMAND_SIZE];
    TMDInfo tMD;
    std::memset(&tMD, 0, sizeof(tMD));
    ParamText_ParseMotionWindows(ptFmt, pch, dwLen, &tMD);
    CommonFunc_MakeSetMotionCmd(0, &tMD, szCmd, sizeof(szCmd));
    TPMInfo tPM;
    std::memset(&tPM, 0, sizeof(tPM));
    ParamText_ParsePrivacyMaskWindows(ptFmt, pch, dwLen, &tPM);
    CommonFunc_MakeSetPrivacyMaskCmd(4, &tPM, szCmd, sizeof(szCmd));
    return 0;
}
