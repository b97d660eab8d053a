// Blowfish with the provider's initial tables. The provider's server runs the
// same variant, so two points bind: the S-boxes are the published ones but
// for five words, and the P-array starts at zero instead of at pi; blocks are
// two little-endian words. The process-wide schedule sits behind a lock so
// that no encipherment ever sees a schedule that is half rebuilt.
#include "BlowfishCore.h"

#include "sdkcommon/SCode.h"

#include <cstring>
#include <mutex>

namespace {

// Runs a 64-bit block cipher over two kinds of schedule: one process-wide, set by Blowfish_SetKey
// and read by the ECB calls, and others that callers own and pass in, for which no lock is taken.
// BlowfishCore_Schedule fills both kinds and uses Encipher itself as the generator, so a change to
// the rounds also changes every schedule. The ECB path converts bytes to words and back, while the
// block functions work directly on the caller's words.
struct TSBoxPatch {
    int iBox;
    int iIndex;
    uint32_t dwValue;
};

// Where the provider's S-boxes differ from pi.
const TSBoxPatch s_atPatches[] = {
    {0, 227, 0x56DFA6AAu}, {0, 250, 0xFF340528u}, {2, 25, 0x55FA3941u}, {2, 187, 0x915F958Eu}, {3, 23, 0x42D04DC6u},
};

// Guards s_tCtx, s_abyKey and s_sizKey together. It is not recursive, so code that holds it must
// call BlowfishCore_Schedule directly and not Blowfish_Rekey.
std::mutex s_mtxKey;
TBlowfishContext s_tCtx;  // zero until the first key
// Keeps the key bytes so that Blowfish_Rekey can rebuild the schedule without the caller.
uint8_t s_abyKey[BLOWFISH_MAX_KEY];
size_t s_sizKey;

inline uint32_t LoadLE(const uint8_t *pby)
{
    return (uint32_t)pby[0] | ((uint32_t)pby[1] << 8) | ((uint32_t)pby[2] << 16) | ((uint32_t)pby[3] << 24);
}

inline void StoreLE(uint8_t *pby, uint32_t dw)
{
    pby[0] = (uint8_t)dw;
    pby[1] = (uint8_t)(dw >> 8);
    pby[2] = (uint8_t)(dw >> 16);
    pby[3] = (uint8_t)(dw >> 24);
}

// Each byte of x indexes its own S-box, top byte first: 0x01020304 reads S0[1], S1[2], S2[3] and
// S3[4]. The additions wrap modulo 2^32, which the cipher relies on.
inline uint32_t F(const TBlowfishContext *ptCtx, uint32_t x)
{
    return ((ptCtx->adwS[0][x >> 24] + ptCtx->adwS[1][(x >> 16) & 0xFF]) ^ ptCtx->adwS[2][(x >> 8) & 0xFF]) +
           ptCtx->adwS[3][x & 0xFF];
}

inline void Encipher(const TBlowfishContext *ptCtx, uint32_t *pdwL, uint32_t *pdwR)
{
    uint32_t l = *pdwL, r = *pdwR;
    // Each pass does two rounds with l and r trading roles, which saves a swap per round. The
    // halves are therefore crossed when they are written back.
    for (int i = 0; i < 16; i += 2) {
        l ^= ptCtx->adwP[i];
        r ^= F(ptCtx, l);
        r ^= ptCtx->adwP[i + 1];
        l ^= F(ptCtx, r);
    }
    *pdwL = r ^ ptCtx->adwP[17];
    *pdwR = l ^ ptCtx->adwP[16];
}

// Runs the rounds of Encipher with the P words in reverse. Encipher leaves r ^ P[17] in the left
// word, so the first XOR with P[17] here recovers r, and each later step peels off one more round.
inline void Decipher(const TBlowfishContext *ptCtx, uint32_t *pdwL, uint32_t *pdwR)
{
    uint32_t l = *pdwL, r = *pdwR;
    for (int i = 17; i > 1; i -= 2) {
        l ^= ptCtx->adwP[i];
        r ^= F(ptCtx, l);
        r ^= ptCtx->adwP[i - 1];
        l ^= F(ptCtx, r);
    }
    *pdwL = r ^ ptCtx->adwP[0];
    *pdwR = l ^ ptCtx->adwP[1];
}

typedef void (*PFBlockOp)(const TBlowfishContext *, uint32_t *, uint32_t *);

int RunECB(const void *pvIn, void *pvOut, size_t sizLen, PFBlockOp pfOp)
{
    uint8_t *pby = static_cast<uint8_t *>(pvOut);
    // The blocks are then transformed in place, and memmove lets pvIn and pvOut be the same buffer
    // or overlap.
    std::memmove(pby, pvIn, sizLen);
    // Held for the whole run, so all blocks of one call use the same schedule even if another
    // thread sets a key meanwhile.
    std::lock_guard<std::mutex> lock(s_mtxKey);
    // Only whole blocks are transformed: with sizLen 20, bytes 0 to 15 go through pfOp and the
    // last 4 stay as copied.
    for (size_t i = 0; i + BLOWFISH_BLOCK_SIZE <= sizLen; i += BLOWFISH_BLOCK_SIZE) {
        uint32_t l = LoadLE(pby + i), r = LoadLE(pby + i + 4);
        pfOp(&s_tCtx, &l, &r);
        StoreLE(pby + i, l);
        StoreLE(pby + i + 4, r);
    }
    return 0;
}

}  // namespace

void BlowfishCore_Schedule(TBlowfishContext *ptCtx, const uint8_t *pbyKey, size_t sizLen, EBlowfishTables eTables)
{
    std::memcpy(ptCtx->adwS, g_adwBlowfishPiS, sizeof(ptCtx->adwS));
    if (eTables == BLOWFISH_TABLES_PUBLISHED) {
        std::memcpy(ptCtx->adwP, g_adwBlowfishPiP, sizeof(ptCtx->adwP));
    } else {
        std::memset(ptCtx->adwP, 0, sizeof(ptCtx->adwP));
        // The patches must be in place before the encipherments below, which already read the
        // S-boxes.
        for (const TSBoxPatch &t : s_atPatches)
            ptCtx->adwS[t.iBox][t.iIndex] = t.dwValue;
    }

    // An empty key skips the mixing, so pbyKey may then be null.
    if (sizLen != 0) {
        size_t k = 0;
        for (int i = 0; i < BLOWFISH_P_WORDS; i++) {
            uint32_t dw = 0;
            for (int b = 0; b < 4; b++) {
                // Key bytes are packed big-endian, unlike the data blocks, and the key repeats
                // until the P-array is covered. The 5-byte key 01 02 03 04 05 gives 0x01020304,
                // then 0x05010203.
                dw = (dw << 8) | pbyKey[k];
                k = (k + 1 == sizLen) ? 0 : k + 1;
            }
            ptCtx->adwP[i] ^= dw;
        }
    }

    // l and r carry over from one encipherment to the next, through both loops. Each output
    // replaces table words that the next call reads, so neither the order nor the running values
    // may change.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < BLOWFISH_P_WORDS; i += 2) {
        Encipher(ptCtx, &l, &r);
        ptCtx->adwP[i] = l;
        ptCtx->adwP[i + 1] = r;
    }
    for (int b = 0; b < 4; b++) {
        for (int i = 0; i < 256; i += 2) {
            Encipher(ptCtx, &l, &r);
            ptCtx->adwS[b][i] = l;
            ptCtx->adwS[b][i + 1] = r;
        }
    }
}

void Blowfish_SetKey(const uint8_t *pbyKey, size_t sizLen)
{
    SDK_ASSERT(pbyKey || sizLen == 0);
    if (sizLen > BLOWFISH_MAX_KEY)
        sizLen = BLOWFISH_MAX_KEY;
    std::lock_guard<std::mutex> lock(s_mtxKey);
    // With an empty key the old bytes stay in s_abyKey, but the zero s_sizKey keeps them out of
    // the schedule.
    if (sizLen != 0)
        std::memcpy(s_abyKey, pbyKey, sizLen);
    s_sizKey = sizLen;
    BlowfishCore_Schedule(&s_tCtx, s_abyKey, s_sizKey, BLOWFISH_TABLES_PROVIDER);
}

// Fills a context that the caller owns and leaves the process-wide key alone. Key bytes beyond
// BLOWFISH_MAX_KEY are ignored, as in Blowfish_SetKey.
void Blowfish_ScheduleKey(TBlowfishContext *ptCtx, const uint8_t *pbyKey, size_t sizLen)
{
    SDK_ASSERT(ptCtx && (pbyKey || sizLen == 0));
    BlowfishCore_Schedule(ptCtx, pbyKey, sizLen > BLOWFISH_MAX_KEY ? BLOWFISH_MAX_KEY : sizLen,
                          BLOWFISH_TABLES_PROVIDER);
}

// Gives the same schedule as the last Blowfish_SetKey. Before any key was set s_sizKey is 0, so
// the result is the schedule of the empty key.
void Blowfish_Rekey(void)
{
    std::lock_guard<std::mutex> lock(s_mtxKey);
    BlowfishCore_Schedule(&s_tCtx, s_abyKey, s_sizKey, BLOWFISH_TABLES_PROVIDER);
}

int Blowfish_EncryptECB(const void *pvIn, void *pvOut, size_t sizLen)
{
    SDK_ASSERT((pvIn && pvOut) || sizLen == 0);
    return sizLen == 0 ? 0 : RunECB(pvIn, pvOut, sizLen, Encipher);
}

int Blowfish_DecryptECB(const void *pvIn, void *pvOut, size_t sizLen)
{
    SDK_ASSERT((pvIn && pvOut) || sizLen == 0);
    return sizLen == 0 ? 0 : RunECB(pvIn, pvOut, sizLen, Decipher);
}

uint32_t Blowfish_F(const TBlowfishContext *ptCtx, uint32_t dwX)
{
    SDK_ASSERT(ptCtx);
    return F(ptCtx, dwX);
}

void Blowfish_EncryptBlock(const TBlowfishContext *ptCtx, uint32_t *pdwLeft, uint32_t *pdwRight)
{
    SDK_ASSERT(ptCtx && pdwLeft && pdwRight);
    Encipher(ptCtx, pdwLeft, pdwRight);
}

void Blowfish_DecryptBlock(const TBlowfishContext *ptCtx, uint32_t *pdwLeft, uint32_t *pdwRight)
{
    SDK_ASSERT(ptCtx && pdwLeft && pdwRight);
    Decipher(ptCtx, pdwLeft, pdwRight);
}

// sizCount counts blocks of two words, so 3 blocks span 6 words. Each block is enciphered on its
// own, with no chaining.
void Blowfish_EncryptBlocks(const TBlowfishContext *ptCtx, uint32_t *pdwBlocks, size_t sizCount)
{
    SDK_ASSERT(ptCtx && (pdwBlocks || sizCount == 0));
    for (size_t i = 0; i < sizCount; i++)
        Encipher(ptCtx, &pdwBlocks[2 * i], &pdwBlocks[2 * i + 1]);
}

size_t Blowfish_DecryptBlocks(const TBlowfishContext *ptCtx, uint32_t *pdwBlocks, size_t sizCount)
{
    SDK_ASSERT(ptCtx && (pdwBlocks || sizCount == 0));
    for (size_t i = 0; i < sizCount; i++)
        Decipher(ptCtx, &pdwBlocks[2 * i], &pdwBlocks[2 * i + 1]);
    return sizCount;
}
