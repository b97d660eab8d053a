// FTP reply reader, PASV reply and listing name check: the parsers of what the server sends.
// Pure functions over the caller's bytes; nothing blocks.
#include <cctype>
#include <cstring>

#include "FTPClientPriv.h"
#include "proto/WireFtp.h"
#include "sdkcommon/ByteCursor.h"

// A line that carries no reply code: never taken as success.
static const char kszGarbage[] = "000 \r\n";
static const char kszClosed[] = "421 \r\n";

void FTPReply_Reset(TFTPReplyReader *r)
{
    r->szLine[0] = '\0';
    r->dwLen = 0;
    r->dwMulti = 0;
    r->szCode[0] = '\0';
}

static int IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// One whole line in r->szLine. Returns 1 with *ppszReply set when it is a reply, 0 when it is
// swallowed; *pbSkip asks to drop the rest of the pass.
static int Classify(TFTPReplyReader *r, const char **ppszReply, int *pbSkip)
{
    const char *l = r->szLine;
    uint32_t dwCode = 0;
    int iKind = WireFtp_LineKind(l, r->dwLen, 1, &dwCode);
    *pbSkip = 0;
    if (r->dwMulti == 0) {
        if (iKind == WIREFTP_LINE_TEXT) {
            *ppszReply = kszGarbage;
            return 1;
        }
        if (iKind == WIREFTP_LINE_FINAL) {
            *ppszReply = l;
            return 1;
        }
        if (iKind == WIREFTP_LINE_FIRST) {
            std::memcpy(r->szCode, l, 3);
            r->szCode[3] = '\0';
            r->dwMulti = 1;
            return 0;
        }
        *ppszReply = kszGarbage;
        *pbSkip = 1;
        return 1;
    }
    if (iKind == WIREFTP_LINE_FINAL && std::strncmp(l, r->szCode, 3) == 0) {
        r->dwMulti = 0;
        *ppszReply = l;
        return 1;
    }
    if (++r->dwMulti > FTPCLIENT_MULTI_MAX) {
        r->dwMulti = 0;
        *ppszReply = kszClosed;
        *pbSkip = 1;
        return 1;
    }
    return 0;
}

int FTPReply_Feed(TFTPReplyReader *r, const uint8_t *pbyData, size_t sizLen, PFFTPReplySink pfSink, void *pvCtx)
{
    TByteCursor cur;
    ByteCursor_Init(&cur, pbyData, sizLen);
    while (ByteCursor_Left(&cur) > 0) {
        size_t sizFrom = ByteCursor_Pos(&cur);
        size_t sizEnd = 0;  // one past the line end
        size_t sizAt = 0;
        int bWhole = 0;
        size_t sizSearch = sizFrom;
        while (ByteCursor_FindByte(&cur, sizSearch, '\n', &sizAt) == 0) {
            int bPrevCR =
                sizAt > sizFrom ? pbyData[sizAt - 1] == '\r' : (r->dwLen > 0 && r->szLine[r->dwLen - 1] == '\r');
            if (r->dwLineEndLF || bPrevCR) {
                bWhole = 1;
                sizEnd = sizAt + 1;
                break;
            }
            sizSearch = sizAt + 1;
        }
        if (!bWhole)
            sizEnd = sizLen;
        size_t sizPart = sizEnd - sizFrom;
        if (r->dwLen + sizPart > FTPCLIENT_LINE_SIZE - 1) {
            // Over-long: the server is not speaking FTP to us.
            r->dwLen = 0;
            r->szLine[0] = '\0';
            r->dwMulti = 0;
            return pfSink(pvCtx, kszClosed);
        }
        std::memcpy(r->szLine + r->dwLen, pbyData + sizFrom, sizPart);
        r->dwLen += (uint32_t)sizPart;
        r->szLine[r->dwLen] = '\0';
        ByteCursor_Seek(&cur, sizEnd);
        if (!bWhole)
            return 0;
        // A NUL inside the line would hide the rest of it from the handlers.
        for (uint32_t i = 0; i < r->dwLen; i++)
            if (r->szLine[i] == '\0')
                r->szLine[i] = ' ';
        const char *pszReply = nullptr;
        int bSkip = 0;
        int bReply = Classify(r, &pszReply, &bSkip);
        int iRes = 0;
        if (bReply)
            iRes = pfSink(pvCtx, pszReply);
        r->dwLen = 0;
        r->szLine[0] = '\0';
        if (iRes != 0 || bSkip)
            return iRes;
    }
    return 0;
}

int FTPReply_ParsePasv(const char *pszReply, uint16_t *pwPort)
{
    size_t sizLen = std::strlen(pszReply);
    if (sizLen < 5)
        return -1;
    TByteCursor cur;
    ByteCursor_Init(&cur, pszReply, sizLen);
    size_t sizComma = 0;
    if (ByteCursor_FindByte(&cur, 4, ',', &sizComma) != 0)
        return -1;
    size_t sizStart = sizComma;
    while (sizStart > 4 && IsDigit(pszReply[sizStart - 1]))
        sizStart--;
    // "-1,..." is no address byte 1: a sign before the numbers makes them others.
    if (sizStart > 4 && (pszReply[sizStart - 1] == '-' || pszReply[sizStart - 1] == '+'))
        return -1;
    // Six numbers: four of the address (read but not used: the control peer is), two of the port.
    uint32_t adwNum[6] = {0};
    ByteCursor_Seek(&cur, sizStart);
    if (WireFtp_ReadHostPort(&cur, 4, adwNum) != 0)
        return -1;
    // Nor may the last number go on ("4,1-1", "4,10001", "4,1,7").
    int iNext = ByteCursor_Peek(&cur);
    if (iNext != -1 && (IsDigit((char)iNext) || iNext == ',' || iNext == '-'))
        return -1;
    uint32_t dwPort = (uint32_t)(adwNum[4] * 256 + adwNum[5]);
    if (dwPort == 0)
        return -1;
    *pwPort = (uint16_t)dwPort;
    return 0;
}

int FTPReply_ListingHasName(const char *pszListing, size_t sizLen, const char *pszName)
{
    size_t sizName = std::strlen(pszName);
    if (sizName == 0)
        return 1;
    TByteCursor cur, line;
    ByteCursor_Init(&cur, pszListing, sizLen);
    while (ByteCursor_GetLine(&cur, &line) == 0) {
        const char *p = (const char *)ByteCursor_Here(&line);
        size_t n = ByteCursor_Left(&line);
        while (n > 0 && (p[n - 1] == '\r' || p[n - 1] == ' '))
            n--;
        if (n < sizName || std::memcmp(p + n - sizName, pszName, sizName) != 0)
            continue;
        // The name must stand alone: the whole line, or after "/" or a blank.
        if (n == sizName)
            return 1;
        char chBefore = p[n - sizName - 1];
        if (chBefore == '/' || chBefore == ' ' || chBefore == '\t')
            return 1;
    }
    return 0;
}

int FTPReply_QuotedFolder(const char *pszReply, char *pszOut, size_t sizOut)
{
    if (sizOut == 0)
        return -1;
    pszOut[0] = '\0';
    const char *p = std::strchr(pszReply + (std::strlen(pszReply) >= 3 ? 3 : 0), '"');
    if (p == nullptr)
        return -1;
    size_t n = 0;
    for (++p;; ++p) {
        if (*p == '\0' || *p == '\r' || *p == '\n') {
            pszOut[0] = '\0';
            return -1;  // no closing quote: what we have is not the folder
        }
        if (*p == '"') {
            if (p[1] != '"')
                break;
            ++p;
        }
        if (n + 1 < sizOut)
            pszOut[n++] = *p;
    }
    pszOut[n] = '\0';
    return 0;
}
