// CommonFunc_UrlEncode: percent-encoding of parameter values and window or
// camera texts before they join a CGI query. Every byte outside the
// unreserved set is encoded, bytes of 0x80 and above included, so that no
// '&', '=' or terminator can ride along behind a multi-byte character; UTF-8
// text stays correct because the device decodes byte by byte. Pure.
#include "CommonFunc.h"

#include <cstring>
#include <string>

#include "proto/WirePercent.h"

SCODE CommonFunc_UrlEncode(char *pszText)
{
    SDK_ASSERT(pszText);
    // Encoded where it lies: the caller's buffer holds the encoded text.
    std::string strPlain(pszText);
    size_t sizOut = WirePercent_Length(strPlain.data(), strPlain.size(), WIREPCT_UNRESERVED_NO_TILDE);
    (void)WirePercent_Encode(strPlain.data(), strPlain.size(), WIREPCT_UNRESERVED_NO_TILDE, WIREPCT_LOWER, pszText,
                             sizOut + 1);
    return S_OK;
}

SCODE CommonFunc_UrlEncodeTo(const char *pszText, char *pszOut, uint32_t dwOutSize)
{
    SDK_ASSERT(pszText);
    SDK_ASSERT(pszOut);
    if (WirePercent_Encode(pszText, std::strlen(pszText), WIREPCT_UNRESERVED_NO_TILDE, WIREPCT_LOWER, pszOut,
                           dwOutSize) < 0)
        return SC_E_CUT;
    return S_OK;
}
