// RFC 2617 response: MD5(HA1 ":" nonce [":" nc ":" cnonce ":" qop] ":" HA2).
#include "proto/WireDigest.h"

#include <cstring>

#include "sdkcommon/SCode.h"

// Hashes the credentials and the request separately, then joins both hex texts with the nonce,
// adding the counter, client nonce and qop only when a qop is given.
void WireDigest_Response(const TWireDigestInput *ptIn, char pszResponse[MD5_HEX_SIZE])
{
    SDK_ASSERT(ptIn && pszResponse);
    SDK_ASSERT(ptIn->pszUser && ptIn->pszRealm && ptIn->pszPassword && ptIn->pszMethod && ptIn->pszUri &&
               ptIn->pszNonce);
    char szHA1[MD5_HEX_SIZE], szHA2[MD5_HEX_SIZE];
    DigestMD5_CalcListHex(szHA1, ptIn->pszUser, ":", ptIn->pszRealm, ":", ptIn->pszPassword, (const char *)nullptr);
    DigestMD5_CalcListHex(szHA2, ptIn->pszMethod, ":", ptIn->pszUri, (const char *)nullptr);
    if (ptIn->pszQop != nullptr && ptIn->pszQop[0] != '\0') {
        SDK_ASSERT(ptIn->pszNc && ptIn->pszCnonce);
        DigestMD5_CalcListHex(pszResponse, szHA1, ":", ptIn->pszNonce, ":", ptIn->pszNc, ":", ptIn->pszCnonce, ":",
                              ptIn->pszQop, ":", szHA2, (const char *)nullptr);
    } else {
        DigestMD5_CalcListHex(pszResponse, szHA1, ":", ptIn->pszNonce, ":", szHA2, (const char *)nullptr);
    }
    // A plain memset of an array about to go out of scope may be optimised away. szHA2 needs no
    // wipe: it covers only the method and URI.
    explicit_bzero(szHA1, sizeof(szHA1));
}
