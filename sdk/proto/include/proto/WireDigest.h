// The Digest access authentication response (RFC 2617, MD5; qop "auth" or
// none), computed once for every HTTP path. How the Authorization line is
// written stays with each client: its peers see it byte for byte.
// Ownership: texts are the caller's. Threads: any. Time-outs: none.
#ifndef PROTO_WIREDIGEST_H
#define PROTO_WIREDIGEST_H

#include "oslayer/MD5.h"

// The request and the challenge that the response answers. pszQop empty or
// null: the RFC 2069 form, and pszNc and pszCnonce are not used.
typedef struct TWireDigestInput {
    const char *pszUser;
    const char *pszRealm;
    const char *pszPassword;
    const char *pszMethod;
    const char *pszUri;  // the whole request-target, query included
    const char *pszNonce;
    const char *pszNc;  // eight hexadecimal digits
    const char *pszCnonce;
    const char *pszQop;
} TWireDigestInput;

// Out pszResponse: the 32 lower-case hexadecimal digits of the response and
// a terminator. The intermediate HA1 (as good as the password for that
// realm) is wiped before the call returns.
void WireDigest_Response(const TWireDigestInput *ptIn, char pszResponse[MD5_HEX_SIZE]);

#endif
