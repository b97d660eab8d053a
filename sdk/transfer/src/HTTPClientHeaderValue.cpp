// Reading one header value back from a finished request's response header text. Only a line
// of the last answer counts (after a retry the text holds both), matched at a line start.
#include <cstring>

#include "HTTPClientPriv.h"
#include "proto/WireHeader.h"
#include "sdkcommon/ByteCursor.h"

int HTTPClient_GetHeaderValue(const THTTPClientInfo *ptInfo, const char *pszName, char *pszBuf, uint32_t *pdwLen)
{
    if (ptInfo == nullptr || pszName == nullptr || pszName[0] == '\0' || pszBuf == nullptr || pdwLen == nullptr ||
        *pdwLen == 0)
        return -1;
    size_t sizText = strnlen(ptInfo->szResponseHeader, sizeof(ptInfo->szResponseHeader));
    if (sizText == 0)
        return -1;
    TByteCursor tAll;
    ByteCursor_Init(&tAll, ptInfo->szResponseHeader, sizText);
    size_t sizFrom = 0, sizAt = 0;
    while (ByteCursor_FindLineStart(&tAll, sizFrom, "HTTP/", 5, &sizAt) == 0) {
        ByteCursor_Seek(&tAll, sizAt);
        sizFrom = sizAt + 1;
    }
    TByteCursor tLine;
    if (WireHeader_NextField(&tAll, pszName, WIREHDR_LOOSE_COLON, &tLine) == 0) {
        size_t sizValue = ByteCursor_Left(&tLine);
        if (sizValue + 1 > *pdwLen)
            return -1;
        std::memset(pszBuf, 0, *pdwLen);
        ByteCursor_CopyText(&tLine, ByteCursor_Pos(&tLine), sizValue, pszBuf, *pdwLen);
        *pdwLen = (uint32_t)sizValue;
        return 0;
    }
    return -1;
}
