// Authorization lines for the server and the proxy, and the choice of scheme after a challenge.
// Credentials go out only under a scheme a challenge offered (or the caller preset), and once
// Digest was used with an endpoint a Basic offer is refused, so a man in the middle cannot ask
// for the password in the clear.
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "HTTPClientPriv.h"
#include "oslayer/Base64.h"
#include "oslayer/MD5.h"
#include "oslayer/OSClock.h"
#include "proto/WireDigest.h"

// Picks the scheme after a challenge and appends the matching login lines to the request text
// already composed. HTTPClient_TakeChallenge stores the scheme and the Digest values in the
// endpoint's state; HTTPClient_Authorize later has AddLine read that state, first for the server
// and then for the proxy, and closes the header with the empty line. The nonce count in the same
// state links successive requests, so it must survive between them. HTTPClient_RandomHex supplies
// the Digest client nonce; pszOut needs 2 * sizBytes + 1 characters, and a request above 64 bytes
// is cut to 64.
void HTTPClient_RandomHex(char *pszOut, size_t sizBytes)
{
    static const char s_szHex[] = "0123456789abcdef";
    uint8_t aby[64];
    if (sizBytes > sizeof(aby))
        sizBytes = sizeof(aby);
    if (RAND_bytes(aby, (int)sizBytes) != 1) {
        // No entropy source: still distinct per call, never the bare clock.
        static uint64_t s_qwCounter = 0;
        uint64_t qw = OSClock_GetMs() * 0x9E3779B97F4A7C15ull + ++s_qwCounter;
        // The top byte of each step is used because the low bits of such a multiply-and-add
        // generator repeat after short periods.
        for (size_t i = 0; i < sizBytes; ++i, qw = qw * 6364136223846793005ull + 1442695040888963407ull)
            aby[i] = (uint8_t)(qw >> 56);
    }
    for (size_t i = 0; i < sizBytes; ++i) {
        pszOut[2 * i] = s_szHex[aby[i] >> 4];
        pszOut[2 * i + 1] = s_szHex[aby[i] & 15];
    }
    pszOut[2 * sizBytes] = '\0';
}

int HTTPClient_TakeChallenge(THTTPAuthState *ptAuth, const THTTPChallenge *ptChallenge)
{
    if (ptChallenge->bDigest) {
        // The count belongs to a nonce: the same nonce again keeps counting, say from 00000001 to
        // 00000002, while a new one starts over at 1 in AddLine. The comparison has to come before
        // the copies below overwrite the old nonce.
        if (std::strcmp(ptAuth->szNonce, ptChallenge->szNonce) != 0)
            ptAuth->dwNonceCount = 0;
        std::memcpy(ptAuth->szRealm, ptChallenge->szRealm, sizeof(ptAuth->szRealm));
        std::memcpy(ptAuth->szNonce, ptChallenge->szNonce, sizeof(ptAuth->szNonce));
        std::memcpy(ptAuth->szQop, ptChallenge->szQop, sizeof(ptAuth->szQop));
        std::memcpy(ptAuth->szOpaque, ptChallenge->szOpaque, sizeof(ptAuth->szOpaque));
        ptAuth->tEnd.iAuthScheme = HTTPCLIENT_AUTH_DIGEST;
        ptAuth->bDigestUsed = 1;
        return 0;
    }
    // Reached when no usable Digest was offered. A caller's preset Digest also blocks Basic here,
    // even before bDigestUsed is set. The realm is not stored, since AddLine needs none for Basic.
    if (ptChallenge->bBasic && !ptAuth->bDigestUsed && ptAuth->tEnd.iAuthScheme != HTTPCLIENT_AUTH_DIGEST) {
        ptAuth->tEnd.iAuthScheme = HTTPCLIENT_AUTH_BASIC;
        return 0;
    }
    return -1;
}

// Quoted-string content: backslash before a quote or a backslash.
static int Escape(const char *pszIn, char *pszOut, size_t sizOut)
{
    size_t n = 0;
    for (; *pszIn != '\0'; ++pszIn) {
        // Room for two characters and the terminator is required before every step, whether or not
        // a backslash is needed, so the terminator written after the loop fits too.
        if (n + 3 > sizOut)
            return -1;
        if (*pszIn == '"' || *pszIn == '\\')
            pszOut[n++] = '\\';
        pszOut[n++] = *pszIn;
    }
    pszOut[n] = '\0';
    return 0;
}

// Appends one login line at dwRequestLen and advances it, or leaves the length alone when there is
// nothing to send or a step fails.
static SCODE AddLine(THTTPClient h, THTTPAuthState *ptAuth, int bProxy)
{
    THTTPClientEndpoint *ptEnd = &ptAuth->tEnd;
    if (ptEnd->szUser[0] == '\0' && ptEnd->szPassword[0] == '\0')
        return S_OK;
    if (!HTTPText_IsClean(ptEnd->szUser) || !HTTPText_IsClean(ptEnd->szPassword))
        return HTTPCLIENT_E_BAD_TEXT;
    const char *pszName = bProxy ? "Proxy-Authorization" : "Authorization";
    size_t sizUsed = h->dwRequestLen;
    size_t sizRoom = HTTPCLIENT_REQUEST_SIZE - sizUsed;
    char *pszAt = h->szRequest + sizUsed;
    int n = 0;
    if (ptEnd->iAuthScheme == HTTPCLIENT_AUTH_BASIC) {
        // A Colon in the user name would move the split point at the server.
        if (std::strchr(ptEnd->szUser, ':') != nullptr)
            return HTTPCLIENT_E_BAD_TEXT;
        char szJoined[2 * HTTPCLIENT_CRED_SIZE];
        char szCode[BASE64_ENCODED_LEN(sizeof(szJoined)) + 1];
        std::snprintf(szJoined, sizeof(szJoined), "%s:%s", ptEnd->szUser, ptEnd->szPassword);
        if (Base64_EncodeText(szJoined, szCode, sizeof(szCode)) < 0)
            return HTTPCLIENT_E_HEADER_LONG;
        n = std::snprintf(pszAt, sizRoom, "%s: Basic %s\r\n", pszName, szCode);
    } else if (ptEnd->iAuthScheme == HTTPCLIENT_AUTH_DIGEST) {
        if (ptAuth->szNonce[0] == '\0')
            return S_OK;  // preset Digest without a challenge yet: the first answer brings one
        const char *pszMethod = h->iMethod == HTTPCLIENT_POST ? "POST" : "GET";
        char szResponse[MD5_HEX_SIZE];
        char szNc[9], szCnonce[17];
        ++ptAuth->dwNonceCount;
        std::snprintf(szNc, sizeof(szNc), "%08x", (unsigned)ptAuth->dwNonceCount);
        HTTPClient_RandomHex(szCnonce, 8);
        // The hash is taken over the raw texts, while the line carries the escaped ones: the
        // server removes the backslashes before it computes its own.
        TWireDigestInput tIn = {ptEnd->szUser, ptAuth->szRealm, ptEnd->szPassword, pszMethod, h->szURL, ptAuth->szNonce,
                                szNc,          szCnonce,        ptAuth->szQop};
        WireDigest_Response(&tIn, szResponse);
        char szUser[2 * HTTPCLIENT_CRED_SIZE], szRealm[2 * HTTPCLIENT_REALM_SIZE];
        char szNonce[2 * HTTPCLIENT_NONCE_SIZE], szOpaque[2 * HTTPCLIENT_OPAQUE_SIZE];
        char szUri[2 * HTTPCLIENT_URL_SIZE];
        if (Escape(ptEnd->szUser, szUser, sizeof(szUser)) != 0 ||
            Escape(ptAuth->szRealm, szRealm, sizeof(szRealm)) != 0 ||
            Escape(ptAuth->szNonce, szNonce, sizeof(szNonce)) != 0 ||
            Escape(ptAuth->szOpaque, szOpaque, sizeof(szOpaque)) != 0 || Escape(h->szURL, szUri, sizeof(szUri)) != 0)
            return HTTPCLIENT_E_HEADER_LONG;
        char szOpaqueField[sizeof(szOpaque) + 12] = "";
        if (ptAuth->szOpaque[0] != '\0')
            std::snprintf(szOpaqueField, sizeof(szOpaqueField), ",opaque=\"%s\"", szOpaque);
        const char *pszAlgorithm = bProxy ? ", algorithm=MD5" : ",algorithm=MD5";
        if (ptAuth->szQop[0] != '\0') {
            n = std::snprintf(pszAt, sizRoom,
                              "%s: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\",qop=\"%s\",nc=%s,"
                              "cnonce=\"%s\",response=\"%s\"%s%s\r\n",
                              pszName, szUser, szRealm, szNonce, szUri, ptAuth->szQop, szNc, szCnonce, szResponse,
                              szOpaqueField, pszAlgorithm);
        } else {
            n = std::snprintf(pszAt, sizRoom,
                              "%s: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\",response=\"%s\"%s%s\r\n",
                              pszName, szUser, szRealm, szNonce, szUri, szResponse, szOpaqueField, pszAlgorithm);
        }
    } else {
        return S_OK;  // not challenged yet: the password stays here
    }
    // snprintf returns the length it wanted, so a result equal to sizRoom already means a cut
    // line. Putting the terminator back at the old end removes the partial text.
    if (n < 0 || (size_t)n >= sizRoom) {
        *pszAt = '\0';
        return HTTPCLIENT_E_HEADER_LONG;
    }
    h->dwRequestLen += (uint32_t)n;
    return S_OK;
}

SCODE HTTPClient_Authorize(THTTPClient h)
{
    SCODE sc = AddLine(h, &h->tServer, 0);
    if (sc == S_OK && h->bProxy == 1)
        sc = AddLine(h, &h->tProxy, 1);
    if (sc != S_OK)
        return sc;
    // Three bytes are copied, the terminator included: in the buffer of 1537 bytes a length of
    // 1534 still fits and 1535 is refused.
    if (h->dwRequestLen + 2 >= HTTPCLIENT_REQUEST_SIZE)
        return HTTPCLIENT_E_HEADER_LONG;
    std::memcpy(h->szRequest + h->dwRequestLen, "\r\n", 3);
    h->dwRequestLen += 2;
    return S_OK;
}
