// Encoder and decoder of the DDNS service's text codec. The decoder reads
// text from the network: it walks it by index within the given length, and
// a text whose padding exceeds its decoded bytes is refused rather than
// producing a negative count that would write before the caller's buffer.
#include "QUORStrCodecPriv.h"

#include "sdkcommon/SCode.h"

#include <climits>
#include <ctime>

namespace {

// Turns bytes into text and back, in blocks of three bytes to six characters, with one last
// character for the number of padding bytes. A block's four 6-bit groups form a base-83 number,
// which is scaled by 64, raised to a multiple of a modulus, bit-reversed and written as base-61
// digits, lowest digit first. The modulus index moves on by one per block, so encoder and decoder
// must step it alike. The text does not carry the starting index; the decoder works it out from
// the first block.
constexpr char s_szAlphabet[] = QUORSTRCODEC_ALPHABET;
const uint32_t s_adwModuli[8] = QUORSTRCODEC_MODULI;
const uint32_t BASE_DIGITS = 61;
const uint32_t BASE_GROUP = 83;
const int CHARS_PER_BLOCK = 6;
const uint8_t BAD = 0xFF;

static_assert(sizeof(s_szAlphabet) == 65, "the alphabet has 64 characters");
static_assert((uint32_t)QUORSTRCODEC_ERR_SIZE == 0x80000001u && (uint32_t)QUORSTRCODEC_ERR_MALFORMED == 0x80000002u &&
                  (uint32_t)QUORSTRCODEC_ERR_INVALID_ARG == ERR_INVALID_ARG,
              "the codes callers compare with");

// Inverse of the alphabet, built at compile time. A byte outside the alphabet maps to BAD, which
// fails both the digit check and the marker check of the decoder.
struct TPositions {
    uint8_t aby[256];
    constexpr TPositions() : aby()
    {
        for (int i = 0; i < 256; i++)
            aby[i] = BAD;
        for (int i = 0; i < 64; i++)
            aby[(uint8_t)s_szAlphabet[i]] = (uint8_t)i;
    }
};
constexpr TPositions s_tPos;

// Mirrors the 32 bits by swapping single bits, then pairs, and so on up to halves, so 1 becomes
// 0x80000000. It is its own inverse, so both directions share it.
uint32_t Reverse32(uint32_t dw)
{
    dw = ((dw >> 1) & 0x55555555u) | ((dw & 0x55555555u) << 1);
    dw = ((dw >> 2) & 0x33333333u) | ((dw & 0x33333333u) << 2);
    dw = ((dw >> 4) & 0x0F0F0F0Fu) | ((dw & 0x0F0F0F0Fu) << 4);
    dw = ((dw >> 8) & 0x00FF00FFu) | ((dw & 0x00FF00FFu) << 8);
    return (dw >> 16) | (dw << 16);
}

int FirstDividing(uint32_t dwN, int iLast)
{
    for (int j = 0; j <= iLast; j++) {
        if (dwN % s_adwModuli[j] == 0)
            return j;
    }
    return -1;
}

// Largest input whose text length still counts in an int.
const size_t MAX_PLAIN_LEN = ((size_t)INT_MAX / 6 - 1) * 3;

}  // namespace

size_t QUORStrCodec_GetEncodedSize(size_t sizLen)
{
    return 6 * ((sizLen + 2) / 3) + 2;
}

size_t QUORStrCodec_GetDecodedSize(size_t sizLen)
{
    // Counts full blocks plus a terminator, because the decoder writes the padding bytes before
    // cutting them off: 13 characters need 7 bytes.
    return sizLen == 0 ? 1 : (sizLen - 1) / 2 + 1;
}

int QUORStrCodec_EncodeFrom(uint32_t dwStart, const void *pvIn, size_t sizLen, char *pszOut, size_t *psizOut)
{
    SDK_ASSERT((pvIn || sizLen == 0) && pszOut && psizOut);
    // Has to precede the size calculation: it keeps that sum from wrapping and the returned count
    // within an int.
    if (sizLen > MAX_PLAIN_LEN)
        return QUORSTRCODEC_ERR_INVALID_ARG;
    size_t sizNeed = QUORStrCodec_GetEncodedSize(sizLen);
    if (*psizOut < sizNeed) {
        *psizOut = sizNeed;
        return QUORSTRCODEC_ERR_SIZE;
    }

    const uint8_t *pby = static_cast<const uint8_t *>(pvIn);
    size_t sizGroups = (sizLen + 2) / 3;
    int iPadding = (int)(sizGroups * 3 - sizLen);
    int k = (int)(dwStart % 8);
    size_t o = 0;
    for (size_t g = 0; g < sizGroups; g++) {
        uint8_t ab[3] = {0, 0, 0};
        for (size_t i = 0; i < 3 && 3 * g + i < sizLen; i++)
            ab[i] = pby[3 * g + i];
        uint32_t g1 = ab[0] >> 2;
        uint32_t g2 = ((ab[0] & 3u) << 4) | (ab[1] >> 4);
        uint32_t g3 = ((ab[1] & 15u) << 2) | (ab[2] >> 6);
        uint32_t g4 = ab[2] & 63u;
        // Bytes 0x61 0x62 0x63 split into 24, 22, 9 and 35, which gives 13875228.
        uint32_t dwValue = ((g1 * BASE_GROUP + g2) * BASE_GROUP + g3) * BASE_GROUP + g4;
        uint32_t dwV = dwValue * 64u;  // below 83^4 * 64 < 2^32
        uint32_t m = s_adwModuli[k];
        // The next multiple strictly above dwV, so between 1 and m is added. The decoder's shift
        // by 6 removes the addition only while it stays below 64.
        uint32_t dwN = m * (dwV / m + 1);
        // A lower modulus may happen to divide dwN too, and the decoder settles on the lowest.
        // Going on from that index keeps later blocks in step. The search cannot fail, since m
        // itself divides dwN.
        if (g == 0)
            k = FirstDividing(dwN, k);  // what the decoder will find
        k = (k + 1) % 8;
        uint32_t dwR = Reverse32(dwN);
        // Six digits suffice for 32 bits: 61^6 exceeds 2^32, while 61^5 does not.
        for (int c = 0; c < CHARS_PER_BLOCK; c++) {
            pszOut[o++] = s_szAlphabet[dwR % BASE_DIGITS];
            dwR /= BASE_DIGITS;
        }
    }
    pszOut[o++] = s_szAlphabet[iPadding];
    pszOut[o] = '\0';
    return (int)o;
}

int QUORStrCodec_Encode(const void *pvIn, size_t sizLen, char *pszOut, size_t *psizOut)
{
    // The time of day on purpose: the service expects the seconds' index.
    return QUORStrCodec_EncodeFrom((uint32_t)(std::time(nullptr) % 8), pvIn, sizLen, pszOut, psizOut);
}

int QUORStrCodec_Decode(const char *pchText, size_t sizLen, void *pbyOut, size_t *psizOut)
{
    SDK_ASSERT((pchText || sizLen == 0) && pbyOut && psizOut);
    size_t sizNeed = QUORStrCodec_GetDecodedSize(sizLen);
    if (*psizOut < sizNeed) {
        *psizOut = sizNeed;
        return QUORSTRCODEC_ERR_SIZE;
    }
    // The empty text must be refused here, before sizLen - 1 is used as an index.
    if (sizLen == 0 || (sizLen - 1) % CHARS_PER_BLOCK != 0 || sizLen - 1 > (size_t)INT_MAX)
        return QUORSTRCODEC_ERR_MALFORMED;
    uint8_t byMarker = s_tPos.aby[(uint8_t)pchText[sizLen - 1]];
    if (byMarker > 2)
        return QUORSTRCODEC_ERR_MALFORMED;

    const uint8_t *pbyText = reinterpret_cast<const uint8_t *>(pchText);
    uint8_t *pby = static_cast<uint8_t *>(pbyOut);
    size_t sizBlocks = (sizLen - 1) / CHARS_PER_BLOCK;
    int iResult = 0;
    int k = 0;
    size_t o = 0;
    for (size_t b = 0; b < sizBlocks && iResult == 0; b++) {
        const uint8_t *pbyBlock = pbyText + b * CHARS_PER_BLOCK;
        // A zero byte at the start of a block ends the text early without an error; the marker
        // still applies to the bytes decoded so far.
        if (pbyBlock[0] == 0)
            break;
        uint64_t qwR = 0;
        // Runs backwards because the lowest digit comes first in the text.
        for (int c = CHARS_PER_BLOCK - 1; c >= 0 && iResult == 0; c--) {
            uint8_t byDigit = s_tPos.aby[pbyBlock[c]];
            if (byDigit >= BASE_DIGITS)
                iResult = QUORSTRCODEC_ERR_MALFORMED;
            qwR = qwR * BASE_DIGITS + byDigit;
        }
        // Six digits can reach 61^6 - 1, which is more than 32 bits, hence the 64-bit sum and this
        // check.
        if (iResult != 0 || qwR > 0xFFFFFFFFu) {
            iResult = QUORSTRCODEC_ERR_MALFORMED;
            break;
        }
        uint32_t dwN = Reverse32((uint32_t)qwR);
        if (b == 0) {
            k = FirstDividing(dwN, 7);
            if (k < 0)
                iResult = QUORSTRCODEC_ERR_MALFORMED;
        } else {
            // From the second block on, one particular modulus must divide the number, so a block
            // out of turn is normally noticed.
            k = (k + 1) % 8;
            if (dwN % s_adwModuli[k] != 0)
                iResult = QUORSTRCODEC_ERR_MALFORMED;
        }
        if (iResult != 0)
            break;
        uint32_t dwValue = dwN >> 6;
        uint32_t g4 = dwValue % BASE_GROUP;
        dwValue /= BASE_GROUP;
        uint32_t g3 = dwValue % BASE_GROUP;
        dwValue /= BASE_GROUP;
        uint32_t g2 = dwValue % BASE_GROUP;
        uint32_t g1 = dwValue / BASE_GROUP;
        // The casts drop the bits that belong to the previous byte: 24, 22, 9 and 35 become 0x61
        // 0x62 0x63 again.
        pby[o++] = (uint8_t)((g1 << 2) | (g2 >> 4));
        pby[o++] = (uint8_t)((g2 << 4) | (g3 >> 2));
        pby[o++] = (uint8_t)((g3 << 6) | g4);
    }

    if (iResult == 0) {
        if (o < byMarker) {
            iResult = QUORSTRCODEC_ERR_MALFORMED;
        } else {
            o -= byMarker;
            pby[o] = 0;
            iResult = (int)o;
        }
    }
    return iResult;
}
