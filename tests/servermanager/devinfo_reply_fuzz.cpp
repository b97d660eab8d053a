// Any bytes as a device-information reply: the getparam dialects, the tagged
// configuration texts of every kind and one reply line. The parsers get the
// bytes without a terminator, so a read past the end shows at once; every
// text they fill must stay terminated within its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "SMO_GetDeviceInfoPriv.h"

static void CheckText(const char *psz, size_t siz)
{
    if (std::memchr(psz, 0, siz) == nullptr)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    const char *psz = (const char *)pbyData;
    TDeviceInfoOut tOut;
    for (int bQuillon = 0; bQuillon <= 1; ++bQuillon) {
        std::memset(&tOut, 0, sizeof(tOut));
        if (DevInfo_ParseParamReply(psz, sizData, bQuillon, &tOut) == S_OK &&
            (tOut.iAddressKept < 0 || tOut.iAddressKept > 1 || tOut.iFtpPort < 0 || tOut.iFtpPort > 65535))
            std::abort();
        CheckText(tOut.szVersion, sizeof(tOut.szVersion));
        CheckText(tOut.szSerial, sizeof(tOut.szSerial));
    }
    for (int iKind = 0; iKind <= 2; ++iKind) {
        char szVersion[DEVINFO_VERSION_SIZE] = "";
        int32_t iKept = 0, iPort = 0;
        if (Upgrade_ParseConfigText(psz, sizData, szVersion, &iKept, &iPort, iKind) == S_OK &&
            (iKept < 0 || iKept > 1 || iPort < 0 || iPort > 65535))
            std::abort();
        CheckText(szVersion, sizeof(szVersion));
    }
    char szValue[32];
    for (int bQuoted = 0; bQuoted <= 1; ++bQuoted) {
        Upgrade_CutValue(psz, sizData, szValue, sizeof(szValue), bQuoted);
        CheckText(szValue, sizeof(szValue));
    }
    return 0;
}
