// Credentials for an HTTP challenge: the Digest (MD5, qop auth or none) and
// Basic header lines. Written only in answer to a challenge; never blocks.
#include <cstdio>
#include <cstring>
#include <sys/random.h>

#include "oslayer/Base64.h"
#include "oslayer/MD5.h"
#include "proto/WireDigest.h"
#include "servermanager/HttpHeader.h"

namespace {

// A client nonce nobody can predict; a counter keeps two nonces apart should
// the random source fail.
void Cnonce(char szOut[MD5_HEX_SIZE])
{
    uint8_t abySeed[16] = {0};
    char szSeed[2 * sizeof(abySeed) + 1];
    // The signed compare catches both a short read and -1.
    if (getrandom(abySeed, sizeof(abySeed), 0) != (ssize_t)sizeof(abySeed)) {
        static uint32_t s_dwSerial = 0;
        // Atomic, so that two threads never draw the same serial; no other data depends on it,
        // hence the relaxed order.
        uint32_t dwSerial = __atomic_add_fetch(&s_dwSerial, 1u, __ATOMIC_RELAXED);
        std::memcpy(abySeed, &dwSerial, sizeof(dwSerial));
    }
    // 16 bytes become 32 hex digits. Each terminator is overwritten by the next pair, and the last
    // one fills byte 33.
    for (size_t i = 0; i < sizeof(abySeed); ++i)
        std::snprintf(szSeed + 2 * i, 3, "%02x", abySeed[i]);
    DigestMD5_CalcListHex(szOut, szSeed, (const char *)nullptr);
}

}  // namespace

// Writes one complete header line and returns its length, or -1 if it does not fit. ptChal is
// changed: keep the same record for as long as the nonce is used, so that its count goes on
// rising.
int HttpAuth_WriteDigest(char *pchOut, size_t sizCap, const char *pszHeader, const char *pszMethod, const char *pszUri,
                         const char *pszUser, const char *pszPassword, THttpChallenge *ptChal)
{
    SDK_ASSERT(pchOut);
    SDK_ASSERT(pszHeader && pszMethod && pszUri && pszUser && pszPassword && ptChal);
    char szResponse[MD5_HEX_SIZE], szCnonce[MD5_HEX_SIZE] = "";
    char szNc[9];
    char szQopPart[sizeof(ptChal->szQop) + sizeof(szNc) + MD5_HEX_SIZE + 32] = "";
    char szOpaquePart[sizeof(ptChal->szOpaque) + 16] = "";
    // Raised before it is printed: a fresh challenge starts at 0, so its first answer carries
    // nc=00000001.
    ptChal->dwNonceCount += 1;
    std::snprintf(szNc, sizeof(szNc), "%08x", ptChal->dwNonceCount);
    // Without qop the header names neither nc nor cnonce, and szCnonce stays empty.
    if (ptChal->szQop[0] != '\0') {
        Cnonce(szCnonce);
        std::snprintf(szQopPart, sizeof(szQopPart), ",qop=%s,nc=%s,cnonce=\"%s\"", ptChal->szQop, szNc, szCnonce);
    }
    TWireDigestInput tIn = {pszUser, ptChal->szRealm, pszPassword,  pszMethod, pszUri, ptChal->szNonce,
                            szNc,    szCnonce,        ptChal->szQop};
    // Count and cnonce must be settled by now: the server repeats this calculation from the values
    // in the header, so the hash and the header have to use the same ones.
    WireDigest_Response(&tIn, szResponse);
    if (ptChal->bHasOpaque)
        std::snprintf(szOpaquePart, sizeof(szOpaquePart), ",opaque=\"%s\"", ptChal->szOpaque);
    // The proxy form has always carried a blank before ",nonce" (legal list whitespace).
    const char *pszNonceSep = std::strcmp(pszHeader, "Proxy-Authorization") == 0 ? " ," : ",";
    int n = std::snprintf(
        pchOut, sizCap, "%s: Digest username=\"%s\",realm=\"%s\"%snonce=\"%s\",uri=\"%s\"%s,response=\"%s\"%s\r\n",
        pszHeader, pszUser, ptChal->szRealm, pszNonceSep, ptChal->szNonce, pszUri, szQopPart, szResponse, szOpaquePart);
    // snprintf returns the length it would have needed, so a result of sizCap or more means a cut
    // line, which must not be sent.
    return n < 0 || (size_t)n >= sizCap ? -1 : n;
}

int HttpAuth_WriteBasic(char *pchOut, size_t sizCap, const char *pszHeader, const char *pszUser,
                        const char *pszPassword)
{
    SDK_ASSERT(pchOut);
    SDK_ASSERT(pszHeader && pszUser && pszPassword);
    // Counts the colon but not the terminator, so the pair must be shorter than szPair.
    size_t sizPair = std::strlen(pszUser) + 1 + std::strlen(pszPassword);
    char szPair[2 * HTTPREQ_USER_SIZE + 1];
    char szCode[BASE64_ENCODED_LEN(sizeof(szPair)) + 1];
    if (sizPair >= sizeof(szPair))
        return -1;
    if (std::snprintf(szPair, sizeof(szPair), "%s:%s", pszUser, pszPassword) != (int)sizPair)
        return -1;
    if (Base64_EncodeText(szPair, szCode, sizeof(szCode)) < 0)
        return -1;
    int n = std::snprintf(pchOut, sizCap, "%s: Basic %s\r\n", pszHeader, szCode);
    // explicit_bzero is not optimised away as a memset on a dying buffer may be. szCode is wiped
    // as well, since Base64 decodes straight back to the password.
    explicit_bzero(szPair, sizeof(szPair));
    explicit_bzero(szCode, sizeof(szCode));
    return n < 0 || (size_t)n >= sizCap ? -1 : n;
}
