// Fuzz target: a device's configuration file as the reader and the writer
// meet it; a value written must read back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devicecgi/ConfigFile.h"

// Writes the raw input to one temporary file and probes it with five fixed section, key and index
// triples, first by reading, then by setting each to "v1" and reading it straight back. Reads
// before the first set may fail freely, while a failed write or a different read-back aborts,
// which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    static char szPath[CONFIGFILE_PATH_SIZE];
    // The path is static, so it is made once per process and reused for later inputs.
    if (szPath[0] == '\0' && ConfigFile_MakeTempPath(szPath, "fuzz") != S_OK)
        std::abort();
    if (ConfigFile_WriteWhole(szPath, pbyData, sizData) != S_OK)
        std::abort();
    char sz[CONFIGFILE_VALUE_SIZE];
    static const struct {
        const char *pszSection, *pszKey;
        int iIndex;
    } aProbe[] = {{"SYSTEM", "host name", -1},
                  {"NETWORK", "ftp port", -1},
                  {"A", "k", 3},
                  {"SERIAL", "custom ccd commands", 1},
                  {"a", "K", 0}};
    for (const auto &p : aProbe)
        ConfigFile_GetValue(szPath, p.pszSection, p.pszKey, sz, "", p.iIndex);
    for (const auto &p : aProbe) {
        if (ConfigFile_SetValue(szPath, p.pszSection, p.pszKey, "v1", p.iIndex, 0) != S_OK)
            std::abort();
        if (ConfigFile_GetValue(szPath, p.pszSection, p.pszKey, sz, "", p.iIndex) != S_OK || std::strcmp(sz, "v1") != 0)
            std::abort();
    }
    TextFile_ToCRLF(szPath);
    TextFile_ToLF(szPath);
    std::remove(szPath);
    return 0;
}
