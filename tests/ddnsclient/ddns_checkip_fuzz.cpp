// Check-IP pages: the extraction with each service's marker, and without one.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>

#include "ddns_fuzz_common.h"
#include "ddnsclient/DDNSClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    std::string s = ReplyText(pbyData, sizData);
    for (const char *pszMarker :
         {(const char *)nullptr, "Current Address:", "Current IP Address:", "IPAddress:", "REMOTE_ADDR:", "retc=0:"}) {
        char sz[16];
        if (DDNSClient_GetIP(s.c_str(), pszMarker, sz) == 0) {
            struct in_addr t;
            if (inet_pton(AF_INET, sz, &t) != 1)
                std::abort();  // only a valid address is ever taken
        }
    }
    return 0;
}
