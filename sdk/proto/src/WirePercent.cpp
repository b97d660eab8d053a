// Percent-encoding with the caller's set of kept bytes.
#include "proto/WirePercent.h"

#include <cstring>

// Counts the encoded size first and writes only if it fits; both passes ask this one test, so the
// count is exact. A zero byte is excluded by hand because strchr would find the set's own
// terminator.
static bool Kept(unsigned char ch, const char *pszKeep)
{
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
        return true;
    return ch != '\0' && pszKeep != nullptr && std::strchr(pszKeep, ch) != nullptr;
}

size_t WirePercent_Length(const char *pch, size_t sizLen, const char *pszKeep)
{
    size_t sizOut = 0;
    // With no kept set, "a/b" needs 1 + 3 + 1 = 5 bytes.
    for (size_t i = 0; i < sizLen; ++i)
        sizOut += Kept((unsigned char)pch[i], pszKeep) ? 1 : 3;
    return sizOut;
}

long WirePercent_Encode(const char *pch, size_t sizLen, const char *pszKeep, int iHexCase, char *pszOut, size_t sizOut)
{
    const char *pszHex = iHexCase == WIREPCT_LOWER ? "0123456789abcdef" : "0123456789ABCDEF";
    if (sizOut == 0)
        return -1;
    if (WirePercent_Length(pch, sizLen, pszKeep) + 1 > sizOut) {
        pszOut[0] = '\0';
        return -1;
    }
    size_t n = 0;
    for (size_t i = 0; i < sizLen; ++i) {
        unsigned char ch = (unsigned char)pch[i];
        if (Kept(ch, pszKeep)) {
            pszOut[n++] = (char)ch;
        } else {
            pszOut[n++] = '%';
            // Byte 0x2F gives '2' and 'F'; ch is unsigned so that bytes from 0x80 up index within
            // the 16 digits.
            pszOut[n++] = pszHex[ch >> 4];
            pszOut[n++] = pszHex[ch & 15];
        }
    }
    pszOut[n] = '\0';
    return (long)n;
}
