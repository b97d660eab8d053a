// GnuDIP pages: the challenge's meta tags and the update answer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ddns_fuzz_common.h"
#include "ddnsclient/DDNSClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    std::string s = ReplyText(pbyData, sizData);
    struct {
        const char *pszName;
        int iMax;
    } s_at[] = {{"salt", 10}, {"time", 10}, {"sign", 32}, {"retc", 1}};
    for (const auto &t : s_at) {
        char sz[40];
        if (DDNSClient_GnuDIP_GetMetaContent(s.c_str(), t.pszName, sz, t.iMax) == 0 && std::strlen(sz) > (size_t)t.iMax)
            std::abort();
    }
    DDNSClient_GnuDIP_ProcessResponse(s.c_str());
    return 0;
}
