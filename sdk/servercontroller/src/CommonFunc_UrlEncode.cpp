// CommonFunc_UrlEncode: percent-encoding of parameter values and window or
// camera texts before they join a CGI query. Every byte outside the
// unreserved set is encoded, bytes of 0x80 and above included, so that no
// '&', '=' or terminator can ride along behind a multi-byte character; UTF-8
// text stays correct because the device decodes byte by byte. Pure.
#include "CommonFunc.h"

#include <cstring>

static bool IsUnreserved(uint8_t by)
{
    return (by >= 'a' && by <= 'z') || (by >= 'A' && by <= 'Z') || (by >= '0' && by <= '9') || by == '-' || by == '.' ||
           by == '_';
}

static const char s_achHex[] = "0123456789abcdef";

static size_t EncodedLength(const char *pszText, size_t sizLen)
{
    size_t sizOut = 0;
    for (size_t i = 0; i < sizLen; ++i)
        sizOut += IsUnreserved((uint8_t)pszText[i]) ? 1 : 3;
    return sizOut;
}

SCODE CommonFunc_UrlEncode(char *pszText)
{
    SDK_ASSERT(pszText);
    size_t sizLen = std::strlen(pszText);
    size_t sizOut = EncodedLength(pszText, sizLen);
    // From the back, so that the text can be encoded where it lies.
    pszText[sizOut] = '\0';
    while (sizLen > 0) {
        uint8_t by = (uint8_t)pszText[--sizLen];
        if (IsUnreserved(by)) {
            pszText[--sizOut] = (char)by;
        } else {
            pszText[--sizOut] = s_achHex[by & 0x0F];
            pszText[--sizOut] = s_achHex[by >> 4];
            pszText[--sizOut] = '%';
        }
    }
    return S_OK;
}

SCODE CommonFunc_UrlEncodeTo(const char *pszText, char *pszOut, uint32_t dwOutSize)
{
    SDK_ASSERT(pszText);
    SDK_ASSERT(pszOut);
    size_t sizLen = std::strlen(pszText);
    if (dwOutSize == 0)
        return SC_E_CUT;
    if (EncodedLength(pszText, sizLen) + 1 > dwOutSize) {
        pszOut[0] = '\0';
        return SC_E_CUT;
    }
    size_t sizOut = 0;
    for (size_t i = 0; i < sizLen; ++i) {
        uint8_t by = (uint8_t)pszText[i];
        if (IsUnreserved(by)) {
            pszOut[sizOut++] = (char)by;
        } else {
            pszOut[sizOut++] = '%';
            pszOut[sizOut++] = s_achHex[by >> 4];
            pszOut[sizOut++] = s_achHex[by & 0x0F];
        }
    }
    pszOut[sizOut] = '\0';
    return S_OK;
}
