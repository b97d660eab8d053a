// Fuzz target: the capability cache file as any bytes: opened, parsed and a
// record loaded by a key. Bytes 0-5 are the key; the rest is the file. Every
// text of a loaded record stays terminated inside its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzFile.h"
#include "devicecgi/CapabilityCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 6 || sizData > (1u << 18))
        return 0;
    static bool s_bFolder = false;
    if (!s_bFolder) {
        nxfuzz::FuzzPath("Data.xml");
        CapabilityCache_SetFilePrefix("");
        CapabilityCache_SetFolder(nxfuzz::FolderPath().c_str());
        s_bFolder = true;
    }
    nxfuzz::WriteFuzzFile("Data.xml", pbyData + 6, sizData - 6);
    char szKey[7];
    std::memcpy(szKey, pbyData, 6);
    szKey[6] = '\0';
    TDeviceCapability t;
    if (CapabilityCache_LoadCleared(szKey, &t) == 0) {
        const char *apsz[] = {t.szName,      t.szVideoUrl,  t.szRxUrl,    t.szTxUrl,    t.szQuadUrl, t.szPtzUrl,
                              t.szRecallUrl, t.szPresetUrl, t.szGetDIUrl, t.szSetDOUrl, t.szUartUrl, t.szDefaultVSize};
        const size_t asiz[] = {sizeof(t.szName),      sizeof(t.szVideoUrl),  sizeof(t.szRxUrl),
                               sizeof(t.szTxUrl),     sizeof(t.szQuadUrl),   sizeof(t.szPtzUrl),
                               sizeof(t.szRecallUrl), sizeof(t.szPresetUrl), sizeof(t.szGetDIUrl),
                               sizeof(t.szSetDOUrl),  sizeof(t.szUartUrl),   sizeof(t.szDefaultVSize)};
        for (size_t i = 0; i < sizeof(asiz) / sizeof(asiz[0]); ++i)
            if (strnlen(apsz[i], asiz[i]) == asiz[i])
                std::abort();
    }
    return 0;
}
