// Fuzzes the HTTPS reply-header judgement (status, length, challenges) from
// every authorization state; the first byte picks the state and whether a
// user name exists.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ServerControllerInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 1 || sizData > SC_HTTPS_HEADER_MAX + 1)
        return 0;
    TSCAuthState tAuth;
    std::memset(&tAuth, 0, sizeof(tAuth));
    tAuth.iScheme = pbyData[0] % 3;
    int bUser = (pbyData[0] >> 2) & 1;
    uint32_t dwLength = 0, bHas = 0;
    SCODE sc = SSLCommonFunc_CheckResponseHeader((const char *)pbyData + 1, (uint32_t)(sizData - 1), &tAuth, bUser,
                                                 &dwLength, &bHas);
    if (sc == S_OK && dwLength > SC_PARAM_TEXT_MAX)
        __builtin_trap();  // a length beyond the bound must never pass
    if (sc == SMOHTTP_S_RETRY && tAuth.iScheme == SC_AUTH_DIGEST &&
        (std::memchr(tAuth.tChallenge.szNonce, 0, sizeof(tAuth.tChallenge.szNonce)) == nullptr ||
         std::memchr(tAuth.tChallenge.szRealm, 0, sizeof(tAuth.tChallenge.szRealm)) == nullptr))
        __builtin_trap();
    return 0;
}
