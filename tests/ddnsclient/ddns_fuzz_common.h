// The reply as the client holds it: at most the reply buffer, zero-terminated.
#ifndef TESTS_DDNSCLIENT_DDNS_FUZZ_COMMON_H
#define TESTS_DDNSCLIENT_DDNS_FUZZ_COMMON_H

#include <cstring>
#include <string>

static inline std::string ReplyText(const uint8_t *pbyData, size_t sizData)
{
    return std::string((const char *)pbyData, sizData < 5840 ? sizData : 5840);
}

#endif
