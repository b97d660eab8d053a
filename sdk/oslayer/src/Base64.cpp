// Base64 encoder and decoder. The decoder reads outside input: it walks the
// text by index against its measured length and refuses any character that
// is not in the alphabet instead of reading it as zero.
#include "oslayer/Base64.h"

#include "sdkcommon/SCode.h"

#include <climits>
#include <cstring>

namespace {

constexpr char s_szAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Values in the alphabet run from 0 to 63, so 0xFF can never be mistaken for one.
const uint8_t BAD = 0xFF;

// Reverse of the alphabet, built at compile time. The '=' sign is not in the alphabet and
// therefore maps to BAD, which is why the decoder has to handle padding before it tests for BAD.
struct TDecodeTable {
    uint8_t aby[256];
    constexpr TDecodeTable() : aby()
    {
        for (int i = 0; i < 256; i++)
            aby[i] = BAD;
        for (int i = 0; i < 64; i++)
            aby[(uint8_t)s_szAlphabet[i]] = (uint8_t)i;
    }
};
constexpr TDecodeTable s_tDecode;

// Largest input whose encoding still counts in an int.
const size_t MAX_ENCODE_INPUT = ((size_t)INT_MAX / 4) * 3;

// Writes 4 characters per started group of 3 bytes and no terminator; it checks no bounds, so
// callers limit sizLen and provide the room.
size_t EncodeInto(const uint8_t *pby, size_t sizLen, char *pszOut)
{
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= sizLen; i += 3) {
        uint32_t dw = ((uint32_t)pby[i] << 16) | ((uint32_t)pby[i + 1] << 8) | pby[i + 2];
        pszOut[o++] = s_szAlphabet[dw >> 18];
        pszOut[o++] = s_szAlphabet[(dw >> 12) & 63];
        pszOut[o++] = s_szAlphabet[(dw >> 6) & 63];
        pszOut[o++] = s_szAlphabet[dw & 63];
    }
    size_t sizRest = sizLen - i;
    if (sizRest != 0) {
        // The missing bytes count as zero bits and '=' marks their places: the single byte 0x4D
        // gives 0x4D0000, indices 19 and 16, hence "TQ==".
        uint32_t dw = (uint32_t)pby[i] << 16;
        if (sizRest == 2)
            dw |= (uint32_t)pby[i + 1] << 8;
        pszOut[o++] = s_szAlphabet[dw >> 18];
        pszOut[o++] = s_szAlphabet[(dw >> 12) & 63];
        pszOut[o++] = sizRest == 2 ? s_szAlphabet[(dw >> 6) & 63] : '=';
        pszOut[o++] = '=';
    }
    return o;
}

}  // namespace

int Base64_Encode(const void *pvData, size_t sizLen, char *pszOut)
{
    SDK_ASSERT((pvData || sizLen == 0) && pszOut);
    if (sizLen > MAX_ENCODE_INPUT)
        return BASE64_ERR_SIZE;
    return (int)EncodeInto(static_cast<const uint8_t *>(pvData), sizLen, pszOut);
}

int Base64_EncodeText(const char *pszText, char *pszOut, size_t sizOut)
{
    SDK_ASSERT(pszText && pszOut);
    size_t n = std::strlen(pszText);
    // The bound a caller sizes its buffer by; it reserves the terminator too.
    if (n > MAX_ENCODE_INPUT || sizOut == 0 || sizOut - 1 < 4 * n - 8 * (n / 3))
        return BASE64_ERR_SIZE;
    size_t sizChars = EncodeInto(reinterpret_cast<const uint8_t *>(pszText), n, pszOut);
    pszOut[sizChars] = '\0';
    return (int)sizChars;
}

int Base64_Decode(const char *pszText, uint8_t *pbyOut, size_t sizOut)
{
    SDK_ASSERT(pszText && pbyOut);
    const uint8_t *pby = reinterpret_cast<const uint8_t *>(pszText);
    size_t sizGroups = std::strlen(pszText) / 4;
    // Room is asked for whole groups plus the terminator, padding not deducted: "TQ==" needs 4
    // bytes though it yields 1. Testing sizOut for 0 first keeps sizOut - 1 from wrapping.
    if (sizGroups > (size_t)INT_MAX / 3 || sizOut == 0 || sizOut - 1 < 3 * sizGroups)
        return BASE64_ERR_SIZE;

    int iResult = 0;
    size_t o = 0;
    for (size_t g = 0; g < sizGroups; g++) {
        const uint8_t *pbyGroup = pby + 4 * g;
        uint8_t v0 = s_tDecode.aby[pbyGroup[0]];
        uint8_t v1 = s_tDecode.aby[pbyGroup[1]];
        uint8_t v2 = s_tDecode.aby[pbyGroup[2]];
        uint8_t v3 = s_tDecode.aby[pbyGroup[3]];
        size_t sizBytes = 3;
        if (pbyGroup[2] == '=') {
            if (pbyGroup[3] != '=') {
                iResult = BASE64_ERR_FORMAT;
                break;
            }
            sizBytes = 1;
            // Zeroes let the padded places pass the BAD test below; a '=' in either of the first
            // two places still fails it.
            v2 = v3 = 0;
        } else if (pbyGroup[3] == '=') {
            sizBytes = 2;
            v3 = 0;
        }
        if (v0 == BAD || v1 == BAD || v2 == BAD || v3 == BAD) {
            iResult = BASE64_ERR_FORMAT;
            break;
        }
        // Packs four 6-bit values into 24 bits: 19 and 16 with two zeroes give 0x4D0000, of which
        // only the top byte is stored.
        uint32_t dw = ((uint32_t)v0 << 18) | ((uint32_t)v1 << 12) | ((uint32_t)v2 << 6) | v3;
        pbyOut[o++] = (uint8_t)(dw >> 16);
        if (sizBytes > 1)
            pbyOut[o++] = (uint8_t)(dw >> 8);
        if (sizBytes > 2)
            pbyOut[o++] = (uint8_t)dw;
    }

    if (iResult == 0) {
        pbyOut[o] = 0;
        iResult = (int)o;
    } else {
        // Earlier groups may already be in the buffer, so a zero first byte makes a failed result
        // read as empty text.
        pbyOut[0] = 0;
    }
    return iResult;
}
