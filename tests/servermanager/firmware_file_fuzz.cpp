// Any bytes as a firmware file: no read outside the input, texts always
// terminated, and the kind and header flag consistent. The "version:" line
// reader gets the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FirmwareFilePriv.h"

static void CheckText(const char *psz, size_t siz)
{
    if (std::memchr(psz, 0, siz) == nullptr)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    TFirmwareFileInfo t;
    char szLine[16];
    char szPrefix[16];

    if (sizData > (1u << 20))
        return 0;
    std::memset(&t, 0, sizeof(t));
    FirmwareFile_ReadInfoMem(pbyData, (uint32_t)sizData, &t);
    const char *apsz[] = {t.szVersion, t.szText2, t.szText10, t.szText3, t.szText4, t.szText5, t.szText9, t.szLanguage};
    for (const char *psz : apsz)
        CheckText(psz, FIRMWAREFILE_TEXT_SIZE);
    if (t.iKind < 0 || t.iKind > 3 || (t.iIsTextHeader && t.iKind != 0))
        std::abort();

    if (FirmwareFile_ParseVersionHeader(pbyData, sizData < 255 ? (uint32_t)sizData : 255u, szLine, szPrefix,
                                        sizeof(szLine)) == S_OK &&
        std::strncmp(szLine, szPrefix, std::strlen(szPrefix)) != 0)
        std::abort();
    CheckText(szLine, sizeof(szLine));
    CheckText(szPrefix, sizeof(szPrefix));
    return 0;
}
