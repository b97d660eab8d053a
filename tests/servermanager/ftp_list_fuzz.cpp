// Any bytes as a LIST reply: no read outside the input, and every entry is
// a terminated name that a later DELE, CWD or RMD may safely send: not empty,
// not "." or "..", without '/', CR or LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FtpList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData > 65536)
        return 0;
    std::vector<char> v(pbyData, pbyData + sizData);
    const char *pch = v.empty() ? nullptr : v.data();
    uint32_t dwPos = 0;
    for (uint32_t dwLines = 0; dwLines <= sizData; ++dwLines) {
        TFtpListEntry t;
        uint32_t dwBefore = dwPos;
        SCODE sc = FtpList_Next(pch, (uint32_t)v.size(), &dwPos, &t);
        if (sc == FTPLIST_S_END)
            return 0;
        if (dwPos <= dwBefore || dwPos > v.size())
            std::abort();  // no progress, or past the end
        if (sc != S_OK)
            continue;
        const void *pvEnd = std::memchr(t.szName, 0, sizeof(t.szName));
        if (pvEnd == nullptr || t.szName[0] == '\0' || std::strcmp(t.szName, ".") == 0 ||
            std::strcmp(t.szName, "..") == 0 || std::strpbrk(t.szName, "/\r\n") != nullptr || t.dwKind > 2)
            std::abort();
    }
    std::abort();  // more entries than lines
}
