// Any bytes as a server's control-connection text, fed in two reads split
// where the first byte says: no read outside the input, kept texts always
// terminated, and the PASV and PWD readers safe on whatever was kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData == 0 || sizData > 2 * FTPREPLY_BYTE_LIMIT)
        return 0;
    size_t sizCut = pbyData[0] % sizData;
    std::vector<uint8_t> v(pbyData + 1, pbyData + sizData);
    TFtpReply t;
    FtpReply_Reset(&t);
    size_t sizFirst = sizCut < v.size() ? sizCut : v.size();
    if (FtpReply_Feed(&t, v.data(), (uint32_t)sizFirst) == S_OK)
        FtpReply_Feed(&t, v.data() + sizFirst, (uint32_t)(v.size() - sizFirst));
    if (t.dwCount > FTPREPLY_MAX_CODES)
        std::abort();
    for (uint32_t i = 0; i < t.dwCount; ++i) {
        if (t.awCode[i] > 999)
            std::abort();
        const char *psz = FtpReply_Text(&t, i);
        const void *pvEnd = std::memchr(psz, 0, FTPREPLY_TEXT_SIZE);
        if (pvEnd == nullptr)
            std::abort();
        char szAddr[16];
        uint16_t wPort = 0;
        uint32_t dwLen = (uint32_t)((const char *)pvEnd - psz);
        if (FtpReply_ParsePasv(psz, dwLen, szAddr, sizeof(szAddr), &wPort) == S_OK &&
            std::memchr(szAddr, 0, sizeof(szAddr)) == nullptr)
            std::abort();
        char szPwd[64];
        FtpReply_ParsePwd(psz, dwLen, szPwd, sizeof(szPwd));
        if (std::memchr(szPwd, 0, sizeof(szPwd)) == nullptr)
            std::abort();
    }
    // The raw bytes too, without a terminator behind them.
    char szAddr[16];
    uint16_t wPort = 0;
    FtpReply_ParsePasv((const char *)v.data(), (uint32_t)v.size(), szAddr, sizeof(szAddr), &wPort);
    char szPwd[8];
    FtpReply_ParsePwd((const char *)v.data(), (uint32_t)v.size(), szPwd, sizeof(szPwd));
    char szCodes[3 * FTPREPLY_MAX_CODES + 1];
    SCODE sc = SMO_SockFtp_ParseReplyCodes((const char *)v.data(), (uint32_t)v.size(), szCodes);
    if (!SCODE_FAILED(sc) && ((uint32_t)sc > FTPREPLY_MAX_CODES || std::strlen(szCodes) != 3u * (uint32_t)sc))
        std::abort();
    return 0;
}
