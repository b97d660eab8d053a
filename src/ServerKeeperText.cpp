/*
 * Stateless conversions between C strings and the text forms the device's CGIs exchange. The
 * building functions assemble their result in a std::string; the quoting one copies it over the
 * caller's buffer only once its full size is known to fit. The reading functions scan a reply in
 * place and give plain defaults, or leave the outputs alone, when the reply is null or short.
 * Nothing is kept between calls, so they need no order.
 */
#include "ServerKeeperText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

bool KeeperText_Quote(char *pszText, size_t uSize)
{
    if (pszText == nullptr)
        return false;
    std::string str = "\"";
    for (const unsigned char *p = (const unsigned char *)pszText; *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7f)
            return false;
        if (*p == '"' || *p == '\\' || *p == '`' || *p == '$')
            str += '\\';
        str += (char)*p;
    }
    str += '"';
    // The extra byte is the terminator: a"b becomes six characters with its quotes and backslash,
    // so uSize must be at least 7.
    if (str.size() + 1 > uSize)
        return false;
    std::memcpy(pszText, str.c_str(), str.size() + 1);
    return true;
}

std::string KeeperText_SetparamValue(const char *pszValue)
{
    static const char s_szHex[] = "0123456789abcdef";
    std::string str;
    // A null value ends the loop at once and gives the same empty string as an empty text.
    for (const unsigned char *p = (const unsigned char *)pszValue; p != nullptr && *p != 0; ++p) {
        if (std::isalnum(*p) || *p == '-' || *p == '.' || *p == '_') {
            str += (char)*p;
        } else {
            str += '%';
            // High four bits first: byte 0xC3 gives indexes 12 and 3, written as "%c3".
            str += s_szHex[*p >> 4];
            str += s_szHex[*p & 15];
        }
    }
    return str;
}

std::string KeeperText_StatusCode(const char *pszReply)
{
    if (pszReply == nullptr || pszReply[0] == '\0' || pszReply[1] == '\0' || pszReply[2] == '\0')
        return std::string();
    return std::string(pszReply + 1, 2);
}

void KeeperText_RegionRange(const char *pszLetter, int *piRegion, int *piFirst, int *piLast)
{
    struct TRegion {
        char c;
        int iCode, iFirst, iLast;
    };
    static const TRegion s_at[] = {{'U', 0, 1, 11},  {'C', 0, 1, 11}, {'E', 1, 1, 13}, {'S', 2, 10, 11},
                                   {'F', 3, 10, 13}, {'A', 4, 1, 14}, {'I', 5, 5, 13}};
    // Index 5 is the 'A' row, the fallback; reordering the table means changing this index too.
    const TRegion *pt = &s_at[5];
    if (pszLetter != nullptr && pszLetter[0] != '\0' && pszLetter[1] == '\0') {
        char c = (char)std::toupper((unsigned char)pszLetter[0]);
        for (const TRegion &t : s_at)
            if (t.c == c)
                pt = &t;
    }
    *piRegion = pt->iCode;
    *piFirst = pt->iFirst;
    *piLast = pt->iLast;
}

namespace {

void ReadNumber(const char *pszReply, const char *pszKey, int *piOut)
{
    const char *p = std::strstr(pszReply, pszKey);
    if (p == nullptr)
        return;
    p += std::strlen(pszKey);
    // "1234" is read as 123; a key with no digit after it stores 0.
    int i = 0, n = 0;
    for (; n < 3 && std::isdigit((unsigned char)p[n]); ++n)
        i = i * 10 + (p[n] - '0');
    *piOut = i;
}

}  // namespace

void KeeperText_ParseChannels(const char *pszReply, int *piFirst, int *piLast)
{
    if (pszReply == nullptr)
        return;
    ReadNumber(pszReply, "wlan_beginchannel=", piFirst);
    ReadNumber(pszReply, "wlan_endchannel=", piLast);
}

int KeeperText_ParseWirelessResult(const char *pszReply, char *pszAuth, char *pszIndex)
{
    pszAuth[0] = pszIndex[0] = '\0';
    if (pszReply == nullptr || pszReply[0] == '\0')
        return 0;
    char szFirst[64], szSecond[64];
    int n = std::sscanf(pszReply + 1, "%63s %63s %63s %63s", szFirst, szSecond, pszAuth, pszIndex);
    // sscanf gives a negative count when only white space follows position 0; that is reported as
    // no words, with both outputs still empty.
    return n < 0 ? 0 : n;
}
