// MD5 (RFC 1321): the block transform every family shares, the MD5_* family
// and HMAC-MD5 (RFC 2104). Nothing here blocks or keeps shared state.
#include "MD5Core.h"

#include "sdkcommon/SCode.h"

#include <cstring>

namespace {

// Turns input of any length into a 16-byte MD5 digest, and builds HMAC-MD5 on top of it. A context
// goes through init, any number of updates and one final. Updates feed whole 64-byte blocks to the
// transform and keep the remainder in the context buffer, and final pads that remainder, adds the
// bit length and writes the four state words out. The byte or bit unit of the running count is
// passed in by the caller and must stay the same from the first update to final.
inline uint32_t RotL(uint32_t dw, int n)
{
    // A count of 0 would shift right by 32, which is undefined for a 32-bit value; the steps below
    // use 4 to 23.
    return (dw << n) | (dw >> (32 - n));
}

// Assembles the word byte by byte, so neither alignment nor host byte order matters: 01 02 03 04
// gives 0x04030201.
inline uint32_t LoadLE(const uint8_t *pby)
{
    // Each byte is widened before its shift, because a promoted signed int would overflow when a
    // byte of 0x80 or more moves up 24 bits.
    return (uint32_t)pby[0] | ((uint32_t)pby[1] << 8) | ((uint32_t)pby[2] << 16) | ((uint32_t)pby[3] << 24);
}

inline void StoreLE(uint8_t *pby, uint32_t dw)
{
    pby[0] = (uint8_t)dw;
    pby[1] = (uint8_t)(dw >> 8);
    pby[2] = (uint8_t)(dw >> 16);
    pby[3] = (uint8_t)(dw >> 24);
}

// Counts as a single 64-bit value whatever the unit, so bits wrap like bytes.
inline size_t BufferedBytes(const TMD5Context *ptCtx, int iCountShift)
{
    // The fill level is derived from the total, not stored: 70 bytes counted in bits is 560, 560
    // >> 3 is 70, and 70 & 63 leaves 6 buffered.
    return (size_t)((ptCtx->qwCount >> iCountShift) & (MD5_BLOCK_SIZE - 1));
}

}  // namespace

// Bitwise choice: where x is 1 the bit comes from y, elsewhere from z.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same choice with z as selector: x where z is 1, otherwise y.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The message word and constant are added first: they do not wait for b.
#define MD5_STEP(f, a, b, c, d, x, s, t)                                                                               \
    do {                                                                                                               \
        (a) += (x) + (uint32_t)(t);                                                                                    \
        (a) += f((b), (c), (d));                                                                                       \
        (a) = (b) + RotL((a), (s));                                                                                    \
    } while (0)

// Folds one block into the four chaining words. It knows nothing of the count or padding, so
// callers must pass a full 64 bytes and keep the blocks in order.
void MD5_Transform(uint32_t adwState[4], const uint8_t pbyBlock[MD5_BLOCK_SIZE])
{
    SDK_ASSERT(adwState && pbyBlock);
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = LoadLE(pbyBlock + 4 * i);
    uint32_t a = adwState[0], b = adwState[1], c = adwState[2], d = adwState[3];

    // Each step overwrites one register and the names rotate by one place, so after four steps all
    // have been updated and no values need to be moved between variables.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

    // This round takes the words in the order (5i + 1) mod 16: 1, 6, 11, 0 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Word order here is (3i + 5) mod 16: 5, 8, 11, 14 and so on.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // Word order here is 7i mod 16: 0, 7, 14, 5 and so on.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding the result to the old state, modulo 2^32, chains this block to the ones before it;
    // plain assignment would make the steps reversible.
    adwState[0] += a;
    adwState[1] += b;
    adwState[2] += c;
    adwState[3] += d;
}

// Writes whole words only: a length of 10 stores 8 bytes and ignores the last 2.
void MD5_Encode(uint8_t *pbyOut, const uint32_t *pdwIn, size_t sizLen)
{
    SDK_ASSERT(pbyOut && pdwIn);
    for (size_t i = 0; i + 4 <= sizLen; i += 4)
        StoreLE(pbyOut + i, pdwIn[i / 4]);
}

void MD5_Decode(uint32_t *pdwOut, const uint8_t *pbyIn, size_t sizLen)
{
    SDK_ASSERT(pdwOut && pbyIn);
    for (size_t i = 0; i + 4 <= sizLen; i += 4)
        pdwOut[i / 4] = LoadLE(pbyIn + i);
}

// ---- shared by the families ------------------------------------------------

void MD5Core_Init(TMD5Context *ptCtx)
{
    // Stored low byte first, these words read 01 23 45 67 89 ab and so on; any other start gives
    // digests that do not match other MD5 code.
    ptCtx->adwState[0] = 0x67452301u;
    ptCtx->adwState[1] = 0xefcdab89u;
    ptCtx->adwState[2] = 0x98badcfeu;
    ptCtx->adwState[3] = 0x10325476u;
    ptCtx->qwCount = 0;
    std::memset(ptCtx->abyBuffer, 0, sizeof(ptCtx->abyBuffer));
}

// Works in three stages: top up a partly filled buffer, hash whole blocks straight from the
// caller's memory, then keep the tail. With 10 bytes buffered and 100 arriving, 54 complete the
// block and the other 46 go to the start of the buffer.
void MD5Core_Update(TMD5Context *ptCtx, const void *pvData, size_t sizLen, int iCountShift)
{
    // Returning first lets a null pointer come with a zero length.
    if (sizLen == 0)
        return;
    const uint8_t *pby = static_cast<const uint8_t *>(pvData);
    // Must be read before the count grows, since the fill level is computed from it.
    size_t sizHave = BufferedBytes(ptCtx, iCountShift);
    // Widening before the shift keeps the top bits where size_t has 32 bits.
    ptCtx->qwCount += (uint64_t)sizLen << iCountShift;

    if (sizHave != 0) {
        size_t sizTake = MD5_BLOCK_SIZE - sizHave;
        if (sizLen < sizTake) {
            std::memcpy(ptCtx->abyBuffer + sizHave, pby, sizLen);
            return;
        }
        std::memcpy(ptCtx->abyBuffer + sizHave, pby, sizTake);
        MD5_Transform(ptCtx->adwState, ptCtx->abyBuffer);
        pby += sizTake;
        sizLen -= sizTake;
    }
    for (; sizLen >= MD5_BLOCK_SIZE; pby += MD5_BLOCK_SIZE, sizLen -= MD5_BLOCK_SIZE)
        MD5_Transform(ptCtx->adwState, pby);
    // The buffer is empty at this point, or its block has just been hashed, so the tail belongs at
    // offset 0.
    if (sizLen != 0)
        std::memcpy(ptCtx->abyBuffer, pby, sizLen);
}

void MD5Core_Final(TMD5Context *ptCtx, uint8_t pbyDigest[MD5_DIGEST_SIZE], int iCountShift)
{
    // Brings either unit to bits: a byte count is shifted by 3, a bit count by 0.
    uint64_t qwBits = ptCtx->qwCount << (3 - iCountShift);
    size_t sizHave = BufferedBytes(ptCtx, iCountShift);

    // At most 63 bytes are ever buffered, so the marker byte has room.
    ptCtx->abyBuffer[sizHave++] = 0x80;
    // The length needs the last 8 bytes. With 55 bytes buffered the marker makes 56 and it still
    // fits; with 56 it makes 57, so this block is zero-filled and hashed, and the length goes into
    // another.
    if (sizHave > MD5_BLOCK_SIZE - 8) {
        std::memset(ptCtx->abyBuffer + sizHave, 0, MD5_BLOCK_SIZE - sizHave);
        MD5_Transform(ptCtx->adwState, ptCtx->abyBuffer);
        sizHave = 0;
    }
    std::memset(ptCtx->abyBuffer + sizHave, 0, MD5_BLOCK_SIZE - 8 - sizHave);
    StoreLE(ptCtx->abyBuffer + 56, (uint32_t)qwBits);
    StoreLE(ptCtx->abyBuffer + 60, (uint32_t)(qwBits >> 32));
    MD5_Transform(ptCtx->adwState, ptCtx->abyBuffer);
    MD5_Encode(pbyDigest, ptCtx->adwState, MD5_DIGEST_SIZE);
}

// High nibble first, so 0xa7 becomes "a7". The output needs two characters per digest byte plus
// the terminator.
void MD5Core_Hex(char pszOut[MD5_HEX_SIZE], const uint8_t pbyDigest[MD5_DIGEST_SIZE])
{
    static const char s_szHex[] = "0123456789abcdef";
    for (int i = 0; i < MD5_DIGEST_SIZE; i++) {
        pszOut[2 * i] = s_szHex[pbyDigest[i] >> 4];
        pszOut[2 * i + 1] = s_szHex[pbyDigest[i] & 15];
    }
    pszOut[2 * MD5_DIGEST_SIZE] = '\0';
}

// Texts are hashed back to back without separators, so "ab", "c" gives the same digest as "abc". A
// null first pointer gives the digest of no data. The list must end with a null char pointer, or
// the loop reads past the arguments.
void MD5Core_ListHex(char pszOut[MD5_HEX_SIZE], const char *pszFirst, va_list vaRest)
{
    TMD5Context tCtx;
    uint8_t abyDigest[MD5_DIGEST_SIZE];
    MD5Core_Init(&tCtx);
    for (const char *psz = pszFirst; psz != nullptr; psz = va_arg(vaRest, const char *))
        MD5Core_Update(&tCtx, psz, std::strlen(psz), MD5CORE_COUNT_BYTES);
    MD5Core_Final(&tCtx, abyDigest, MD5CORE_COUNT_BYTES);
    MD5Core_Hex(pszOut, abyDigest);
}

// ---- MD5 family ----------------------------------------------------------

void MD5_Init(TMD5Context *ptCtx)
{
    SDK_ASSERT(ptCtx);
    MD5Core_Init(ptCtx);
}

void MD5_Update(TMD5Context *ptCtx, const void *pbyData, size_t sizLen)
{
    SDK_ASSERT(ptCtx && (pbyData || sizLen == 0));
    MD5Core_Update(ptCtx, pbyData, sizLen, MD5CORE_COUNT_BITS);
}

// The context is all zeros afterwards, which is not a valid start state: call MD5_Init before
// using it again.
void MD5_Final(uint8_t pbyDigest[MD5_DIGEST_SIZE], TMD5Context *ptCtx)
{
    SDK_ASSERT(pbyDigest && ptCtx);
    MD5Core_Final(ptCtx, pbyDigest, MD5CORE_COUNT_BITS);
    // The chaining words are the digest: do not leave them behind.
    explicit_bzero(ptCtx, sizeof(*ptCtx));
}

uint8_t *MD5_Calc(uint8_t pbyOut[MD5_DIGEST_SIZE + 1], const char *pszText)
{
    SDK_ASSERT(pbyOut && pszText);
    TMD5Context tCtx;
    MD5_Init(&tCtx);
    MD5_Update(&tCtx, pszText, std::strlen(pszText));
    MD5_Final(pbyOut, &tCtx);
    // The extra byte ends the buffer, but a digest may contain zero bytes itself, so its length
    // must not be taken with strlen.
    pbyOut[MD5_DIGEST_SIZE] = 0;
    return pbyOut;
}

char *MD5_CalcHex(char pszOut[MD5_HEX_SIZE], const char *pszText)
{
    SDK_ASSERT(pszOut && pszText);
    uint8_t abyDigest[MD5_DIGEST_SIZE + 1];
    MD5_Calc(abyDigest, pszText);
    MD5Core_Hex(pszOut, abyDigest);
    return pszOut;
}

char *MD5_CalcList(char pszOut[MD5_HEX_SIZE], const char *pszText, ...)
{
    // Only the output is asserted, as a null pszText is a valid empty list.
    SDK_ASSERT(pszOut);
    va_list va;
    va_start(va, pszText);
    MD5Core_ListHex(pszOut, pszText, va);
    va_end(va);
    return pszOut;
}

void HMACMD5_Calc(const uint8_t *pbyKey, size_t sizKey, const uint8_t *pbyMsg, size_t sizMsg,
                  uint8_t pbyOut[MD5_DIGEST_SIZE])
{
    SDK_ASSERT((pbyKey || sizKey == 0) && (pbyMsg || sizMsg == 0) && pbyOut);
    uint8_t abyKey[MD5_BLOCK_SIZE] = {0};
    uint8_t abyPad[MD5_BLOCK_SIZE];
    uint8_t abyInner[MD5_DIGEST_SIZE];
    TMD5Context tCtx;

    // A key longer than a block is replaced by its digest, with the zeros from the initializer
    // filling the rest. A key of exactly 64 bytes is used as it is.
    if (sizKey > MD5_BLOCK_SIZE) {
        MD5_Init(&tCtx);
        MD5_Update(&tCtx, pbyKey, sizKey);
        MD5_Final(abyKey, &tCtx);
    } else if (sizKey != 0) {
        std::memcpy(abyKey, pbyKey, sizKey);
    }

    for (int i = 0; i < MD5_BLOCK_SIZE; i++)
        abyPad[i] = (uint8_t)(abyKey[i] ^ 0x36);
    MD5_Init(&tCtx);
    MD5_Update(&tCtx, abyPad, sizeof(abyPad));
    MD5_Update(&tCtx, pbyMsg, sizMsg);
    MD5_Final(abyInner, &tCtx);

    // Rebuilt from abyKey, since abyPad still holds the inner pad.
    for (int i = 0; i < MD5_BLOCK_SIZE; i++)
        abyPad[i] = (uint8_t)(abyKey[i] ^ 0x5c);
    MD5_Init(&tCtx);
    MD5_Update(&tCtx, abyPad, sizeof(abyPad));
    MD5_Update(&tCtx, abyInner, sizeof(abyInner));
    // The first write to pbyOut, after key and message have been consumed, so it may overlap
    // either of them.
    MD5_Final(pbyOut, &tCtx);

    explicit_bzero(abyKey, sizeof(abyKey));
    explicit_bzero(abyPad, sizeof(abyPad));
    explicit_bzero(abyInner, sizeof(abyInner));
}
