// Any bytes as a device's reply header: no read outside the input, and an
// answerable challenge always holds terminated texts that fit their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "servermanager/HttpHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData > MAX_HTTP_SEND_BUFFER)
        return 0;
    // An exact copy, no terminator after it: over-reads are caught.
    std::vector<char> v(pbyData, pbyData + sizData);
    const char *pch = v.empty() ? nullptr : v.data();
    uint32_t dwStatus = 0, dwLength = 0;
    if (HttpHeader_GetStatus(pch, v.size(), &dwStatus) == S_OK && dwStatus > 999)
        std::abort();
    HttpHeader_GetContentLength(pch, v.size(), &dwLength);
    for (int bProxy = 0; bProxy < 2; ++bProxy) {
        THttpAuthOffer t;
        HttpHeader_GetAuthOffer(pch, v.size(), bProxy, &t);
        if (t.bDigestUsable) {
            const THttpChallenge &c = t.tDigest;
            if (std::memchr(c.szRealm, 0, sizeof(c.szRealm)) == nullptr ||
                std::memchr(c.szNonce, 0, sizeof(c.szNonce)) == nullptr ||
                std::memchr(c.szOpaque, 0, sizeof(c.szOpaque)) == nullptr ||
                std::memchr(c.szQop, 0, sizeof(c.szQop)) == nullptr || std::strchr(c.szRealm, '"') != nullptr ||
                std::strchr(c.szNonce, '"') != nullptr || std::strpbrk(c.szNonce, "\r\n") != nullptr ||
                (c.szQop[0] != '\0' && std::strcmp(c.szQop, "auth") != 0))
                std::abort();
        }
    }
    return 0;
}
