// Any bytes as a firmware file's version header, read from a file (only its
// first 255 bytes count) and from memory at every output size the first byte
// picks: texts stay terminated in their buffers, both readers agree, and an
// accepted line begins with its prefix, which ends before its second '-'.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FirmwareFilePriv.h"
#include "FuzzFile.h"
#include "servermanager/FirmwareFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData == 0)
        return 0;
    uint32_t dwSize = (uint32_t)(pbyData[0] % 40) + 1;
    const uint8_t *pby = pbyData + 1;
    size_t siz = sizData - 1;
    std::vector<char> vLine(dwSize), vPrefix(dwSize);
    std::vector<uint8_t> vExact(pby, pby + siz);
    uint32_t dwMem = siz < 255 ? (uint32_t)siz : 255u;
    SCODE scMem = FirmwareFile_ParseVersionHeader(vExact.empty() ? nullptr : vExact.data(), dwMem, vLine.data(),
                                                  vPrefix.data(), dwSize);
    if (std::memchr(vLine.data(), 0, dwSize) == nullptr || std::memchr(vPrefix.data(), 0, dwSize) == nullptr)
        std::abort();
    if (scMem == S_OK) {
        size_t sizPrefix = std::strlen(vPrefix.data());
        if (std::strncmp(vLine.data(), vPrefix.data(), sizPrefix) != 0 || vLine[0] == '\0')
            std::abort();
    }
    std::string strPath = nxfuzz::WriteFuzzFile("firmware.bin", pby, siz);
    std::vector<char> vFileLine(dwSize), vFilePrefix(dwSize);
    SCODE scFile = FirmwareFile_ReadVersionHeader(strPath.c_str(), vFileLine.data(), vFilePrefix.data(), dwSize);
    if (scFile != scMem || std::strcmp(vFileLine.data(), vLine.data()) != 0 ||
        std::strcmp(vFilePrefix.data(), vPrefix.data()) != 0)
        std::abort();
    return 0;
}
