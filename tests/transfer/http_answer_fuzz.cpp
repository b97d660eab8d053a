// Answer bytes as the engine meets them: header lines cut at line ends out of a 512-byte window,
// then chunk headers (sizes, extensions, trailers) over what follows, skipping each chunk's data.
#include <cstdint>
#include <cstring>

#include "HTTPClientPriv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    THTTPAnswer tAnswer;
    HTTPAnswer_Reset(&tAnswer);
    size_t sizPos = 0;
    for (;;) {
        size_t sizWindow = sizData - sizPos < HTTPCLIENT_ANSWER_SIZE ? sizData - sizPos : HTTPCLIENT_ANSWER_SIZE;
        const uint8_t *pbyLf = (const uint8_t *)std::memchr(pbyData + sizPos, '\n', sizWindow);
        if (pbyLf == nullptr)
            return 0;
        size_t sizLine = (size_t)(pbyLf - (pbyData + sizPos));
        size_t sizUsed = sizLine + 1;
        if (sizLine > 0 && pbyData[sizPos + sizLine - 1] == '\r')
            --sizLine;
        if (sizLine == 0) {
            sizPos += sizUsed;
            break;
        }
        // A copy of exactly the line: the parser must not read past it.
        uint8_t *pbyLine = new uint8_t[sizLine];
        std::memcpy(pbyLine, pbyData + sizPos, sizLine);
        int iRc = HTTPAnswer_ReadLine(&tAnswer, (const char *)pbyLine, sizLine);
        delete[] pbyLine;
        if (iRc != 0)
            return 0;
        sizPos += sizUsed;
    }
    if (HTTPAnswer_StatusIndex(tAnswer.dwStatus) != tAnswer.iStatusIndex)
        __builtin_trap();
    int bAfterData = 0;
    while (sizPos < sizData) {
        size_t sizWindow = sizData - sizPos < HTTPCLIENT_ANSWER_SIZE ? sizData - sizPos : HTTPCLIENT_ANSWER_SIZE;
        uint8_t *pbyWin = new uint8_t[sizWindow];
        std::memcpy(pbyWin, pbyData + sizPos, sizWindow);
        uint32_t dwSize = 0;
        size_t sizUsed = 0;
        int iRc = HTTPChunk_Parse(pbyWin, sizWindow, bAfterData, &dwSize, &sizUsed);
        delete[] pbyWin;
        if (iRc != HTTPCHUNK_DATA && iRc != HTTPCHUNK_LAST)
            return 0;
        if (sizUsed == 0 || sizUsed > sizWindow || (iRc == HTTPCHUNK_DATA && (dwSize == 0 || dwSize > 0x7FFFFFFFu)))
            __builtin_trap();
        if (iRc == HTTPCHUNK_LAST)
            return 0;
        sizPos += sizUsed;
        sizPos += dwSize < sizData - sizPos ? dwSize : sizData - sizPos;
        bAfterData = 1;
    }
    return 0;
}
