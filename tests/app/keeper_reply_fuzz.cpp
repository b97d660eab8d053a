// The keeper's readers of device replies, and its quoting of texts that
// come from access points in radio range, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ServerKeeperText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pby, size_t uLen)
{
    std::string str((const char *)pby, uLen);
    const char *psz = str.c_str();  // a reply is read up to its first NUL
    int iFirst = 0, iLast = 0;
    KeeperText_ParseChannels(psz, &iFirst, &iLast);
    if (iFirst < 0 || iFirst > 999 || iLast < 0 || iLast > 999)
        __builtin_trap();
    char szAuth[64], szIndex[64];
    KeeperText_ParseWirelessResult(psz, szAuth, szIndex);
    (void)KeeperText_StatusCode(psz);
    char szQuoted[256];
    std::snprintf(szQuoted, sizeof szQuoted, "%s", psz);
    if (KeeperText_Quote(szQuoted, sizeof szQuoted)) {
        size_t n = std::strlen(szQuoted);
        if (n < 2 || szQuoted[0] != '"' || szQuoted[n - 1] != '"')
            __builtin_trap();
        for (size_t i = 0; i < n; ++i)
            if ((unsigned char)szQuoted[i] < 0x20)
                __builtin_trap();
    }
    int iRegion = 0;
    KeeperText_RegionRange(psz, &iRegion, &iFirst, &iLast);
    return 0;
}
