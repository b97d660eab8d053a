// Yes/no words: each device keeps its own spelling, and a value written back
// must use the words the device already uses.
#include "oslayer/TextUtil.h"

#include <cstring>

namespace {

struct TBoolWords {
    const char *pszTrue;
    const char *pszFalse;
};

// Indexed by style; the parser tries them in this order, true word first.
const TBoolWords s_atWords[TEXTUTIL_BOOL_STYLE_COUNT] = {
    {nullptr, nullptr}, {"1", "0"},        {"YES", "NO"},     {"yes", "no"},
    {"Yes", "No"},      {"TRUE", "FALSE"}, {"true", "false"}, {"True", "False"},
};

}  // namespace

int TextUtil_ParseBoolean(const char *pszText, int *piStyle)
{
    int iResult = -1;
    if (pszText != nullptr && piStyle != nullptr) {
        int iStyle = TEXTUTIL_BOOL_NONE;
        for (int i = 1; i < TEXTUTIL_BOOL_STYLE_COUNT && iStyle == TEXTUTIL_BOOL_NONE; i++) {
            if (std::strcmp(pszText, s_atWords[i].pszTrue) == 0 || std::strcmp(pszText, s_atWords[i].pszFalse) == 0)
                iStyle = i;
        }
        *piStyle = iStyle;
        iResult = 0;
    }
    return iResult;
}

int TextUtil_FormatBoolean(uint8_t byValue, int iStyle, char *pszOut)
{
    int iResult = -1;
    if (pszOut != nullptr && iStyle > TEXTUTIL_BOOL_NONE && iStyle < TEXTUTIL_BOOL_STYLE_COUNT) {
        const char *pszWord = byValue == 1 ? s_atWords[iStyle].pszTrue : s_atWords[iStyle].pszFalse;
        std::memcpy(pszOut, pszWord, std::strlen(pszWord) + 1);
        iResult = 0;
    }
    return iResult;
}
