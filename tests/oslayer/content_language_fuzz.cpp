// Any bytes as the language file, read into a buffer the first byte sizes
// (an exact heap block, so a write past it shows): a success names a code of
// the table that fits, and whatever was not a good file is rewritten as one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "oslayer/TextUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData == 0)
        return 0;
    size_t sizBuf = pbyData[0] % 12;
    const char *pszDefault = (pbyData[0] & 0x80) ? "de" : ((pbyData[0] & 0x40) ? "xx" : nullptr);
    std::string strPath = nxfuzz::WriteFuzzFile("language", pbyData + 1, sizData - 1);
    std::vector<char> v(sizBuf);
    int iRes = TextUtil_ReadContentLanguage(strPath.c_str(), sizBuf ? v.data() : nullptr, sizBuf, pszDefault);
    if (iRes == 0 && (sizBuf == 0 || std::memchr(v.data(), 0, sizBuf) == nullptr ||
                      TextUtil_LanguageCodeToName(v.data()) == nullptr))
        std::abort();
    if (sizBuf == 0)
        return 0;
    // The file now always reads back as a known code (a big enough buffer).
    char sz[64];
    if (TextUtil_ReadContentLanguage(strPath.c_str(), sz, sizeof(sz), pszDefault) != 0)
        std::abort();
    return 0;
}
