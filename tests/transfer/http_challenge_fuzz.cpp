// Challenge parameters (quoted strings, escapes, lists) and the header-value reader over a
// response header text made of the same bytes.
#include <cstdint>
#include <cstring>

#include "HTTPClientPriv.h"

// Feeds the same bytes to two parsers and traps when a result breaks its promise: a Digest
// challenge has a nonce, a clean realm and a qop that is empty or "auth", and a header value fits
// its buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    // Sized to exactly the input, so a read past the end leaves the allocation.
    uint8_t *pby = new uint8_t[sizData];
    if (sizData > 0)
        std::memcpy(pby, pbyData, sizData);
    THTTPChallenge t;
    HTTPAnswer_ReadChallenge(&t, (const char *)pby, sizData);
    if (t.bDigest && (t.szNonce[0] == '\0' || !HTTPText_IsClean(t.szRealm) ||
                      (t.szQop[0] != '\0' && std::strcmp(t.szQop, "auth") != 0)))
        __builtin_trap();
    delete[] pby;
    THTTPClientInfo tInfo;
    std::memset(&tInfo, 0, sizeof(tInfo));
    // One byte short of the field, so the memset's last zero still ends the text.
    size_t n = sizData < sizeof(tInfo.szResponseHeader) - 1 ? sizData : sizeof(tInfo.szResponseHeader) - 1;
    std::memcpy(tInfo.szResponseHeader, pbyData, n);
    char szValue[64];
    uint32_t dwLen = sizeof(szValue);
    if (HTTPClient_GetHeaderValue(&tInfo, "WWW-Authenticate", szValue, &dwLen) == 0 &&
        (dwLen >= sizeof(szValue) || std::strlen(szValue) > dwLen))
        __builtin_trap();
    return 0;
}
