// Reply lines, PASV addresses and PWD folders from an FTP server's control
// connection. Everything is read through TByteCursor.
#include "FtpReply.h"

#include <cstdio>
#include <cstring>

#include "proto/WireFtp.h"
#include "sdkcommon/ByteCursor.h"
#include "servermanager/SMO_Ftp.h"

// Turns an FTP server's control text into reply codes, a passive address and a folder name. The
// state carried between feeds sits in the caller's TFtpReply, which must be reset before the first
// feed. FtpReply_Feed gathers one line in achLine, and FtpReply_EndLine then stores its code,
// opens a multi-line reply or drops the line. FtpReply_Text hands out the kept lines, while the
// PASV and PWD readers work on any text given to them. SMO_SockFtp_ParseReplyCodes runs the same
// steps over a whole text with a record of its own.
void FtpReply_Reset(TFtpReply *ptReply)
{
    std::memset(ptReply, 0, sizeof(*ptReply));
}

static void FtpReply_CopyLine(char *pszDst, const TFtpReply *ptReply)
{
    // dwLineLen counts the whole line, even what achLine had no room for, so it is capped before
    // the copy. A line of 400 characters gives 259 characters and the terminator.
    uint32_t dwLen = ptReply->dwLineLen < FTPREPLY_TEXT_SIZE - 1 ? ptReply->dwLineLen : FTPREPLY_TEXT_SIZE - 1;
    std::memcpy(pszDst, ptReply->achLine, dwLen);
    pszDst[dwLen] = '\0';
}

// One line has ended: a reply may be complete now.
static SCODE FtpReply_EndLine(TFtpReply *ptReply)
{
    SCODE sc = S_OK;
    // Only the start of a long line is kept, and that is all the code needs.
    uint32_t dwKept = ptReply->dwLineLen < FTPREPLY_TEXT_SIZE ? ptReply->dwLineLen : FTPREPLY_TEXT_SIZE;
    uint32_t dwCode = 0;
    int iKind = WireFtp_LineKind(ptReply->achLine, dwKept, 0, &dwCode);
    if (iKind != WIREFTP_LINE_TEXT) {
        // Inside an open reply only its own code closes it: after "230-Hello", a line "226 done"
        // is passed over and "230 ok" completes the reply.
        if (iKind == WIREFTP_LINE_FINAL && (ptReply->dwMulti == 0 || ptReply->dwMulti == dwCode)) {
            if (ptReply->dwCount >= FTPREPLY_MAX_CODES) {
                sc = SMO_FTP_E_REPLY_UNREADABLE;
            } else {
                ptReply->awCode[ptReply->dwCount] = (uint16_t)dwCode;
                // The first reply goes to both texts; later ones replace szLast only.
                if (ptReply->dwCount == 0)
                    FtpReply_CopyLine(ptReply->szFirst, ptReply);
                FtpReply_CopyLine(ptReply->szLast, ptReply);
                ptReply->dwCount += 1;
                ptReply->dwMulti = 0;
                // Cleared only when a reply completes, so the byte limit applies to each reply and
                // not to the whole exchange.
                ptReply->dwPending = 0;
            }
        } else if (iKind == WIREFTP_LINE_FIRST && ptReply->dwMulti == 0) {
            ptReply->dwMulti = dwCode;
        }
    }
    ptReply->dwLineLen = 0;
    return sc;
}

SCODE FtpReply_Feed(TFtpReply *ptReply, const uint8_t *pbyData, uint32_t dwLen)
{
    SCODE sc = S_OK;
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pbyData, dwLen);
    uint8_t by = 0;
    while (sc == S_OK && ByteCursor_GetU8(&tCur, &by) == 0) {
        // Line ends count too, so a server that sends nothing but blank lines still reaches the
        // limit. Byte 65536 may complete a reply; byte 65537 fails before it is looked at.
        ptReply->dwPending += 1;
        if (ptReply->dwPending > FTPREPLY_BYTE_LIMIT) {
            sc = SMO_FTP_E_REPLY_UNREADABLE;
        } else if (by == '\r' || by == '\n') {
            // CR and LF each end a line. The LF of a CR LF pair finds length 0 and does nothing,
            // even when the pair is split over two feeds.
            if (ptReply->dwLineLen > 0)
                sc = FtpReply_EndLine(ptReply);
        } else {
            // Only the start of a long line matters; the rest is counted, not kept.
            if (ptReply->dwLineLen < FTPREPLY_TEXT_SIZE)
                ptReply->achLine[ptReply->dwLineLen] = (char)by;
            if (ptReply->dwLineLen < 0xFFFFFFFFu)
                ptReply->dwLineLen += 1;
        }
    }
    return sc;
}

const char *FtpReply_Text(const TFtpReply *ptReply, uint32_t dwIndex)
{
    if (ptReply->dwCount > 0 && dwIndex == ptReply->dwCount - 1)
        return ptReply->szLast;
    if (dwIndex == 0 && ptReply->dwCount > 0)
        return ptReply->szFirst;
    return "";
}

SCODE FtpReply_ParsePasv(const char *pchText, uint32_t dwLen, char *pszAddr, uint32_t dwAddrSize, uint16_t *pwPort)
{
    SCODE sc = SMO_FTP_E_PASV;
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pchText, dwLen);
    uint32_t dwOpen = dwLen;
    uint8_t by = 0;
    // Each '(' overwrites the position, so the last one wins. dwLen stands for "none found"; a '('
    // as the very last byte gives the same value and is refused too, as no number can follow it.
    while (ByteCursor_GetU8(&tCur, &by) == 0)
        if (by == '(')
            dwOpen = (uint32_t)ByteCursor_Pos(&tCur);
    if (dwOpen == dwLen || pszAddr == nullptr || dwAddrSize < 16 || pwPort == nullptr)
        return sc;
    // The search has run the cursor to the end, so it must go back to just behind the '('.
    ByteCursor_Seek(&tCur, dwOpen);
    uint32_t adwNum[6] = {0, 0, 0, 0, 0, 0};
    if (WireFtp_ReadHostPort(&tCur, 3, adwNum) == 0 && ByteCursor_Peek(&tCur) == ')') {
        std::snprintf(pszAddr, dwAddrSize, "%u.%u.%u.%u", adwNum[0], adwNum[1], adwNum[2], adwNum[3]);
        *pwPort = (uint16_t)(adwNum[4] * 256u + adwNum[5]);
        sc = S_OK;
    }
    return sc;
}

SCODE FtpReply_ParsePwd(const char *pchText, uint32_t dwLen, char *pszOut, uint32_t dwOutSize)
{
    if (pszOut == nullptr || dwOutSize == 0)
        return SMO_FTP_E_INVALID_ARG;
    // Emptied first, so that each later early return leaves "" behind.
    pszOut[0] = '\0';
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pchText, dwLen);
    uint8_t by = 0;
    uint32_t dwStart = 0;
    int bFound = 0;
    while (!bFound && ByteCursor_GetU8(&tCur, &by) == 0)
        bFound = by == '"';
    if (!bFound)
        return S_OK;
    dwStart = (uint32_t)ByteCursor_Pos(&tCur);
    bFound = 0;
    while (!bFound && ByteCursor_GetU8(&tCur, &by) == 0)
        bFound = by == '"';
    if (!bFound)
        return S_OK;
    // The cursor stands behind the closing quote, hence the minus 1. In 257 "/a" the folder starts
    // at 5 and the cursor ends at 8, which leaves 2 characters.
    uint32_t dwLenOut = (uint32_t)ByteCursor_Pos(&tCur) - 1 - dwStart;
    if (dwLenOut > dwOutSize - 1)
        return SMO_FTP_E_NAME_TOO_LONG;
    std::memcpy(pszOut, pchText + dwStart, dwLenOut);
    pszOut[dwLenOut] = '\0';
    return S_OK;
}

SCODE SMO_SockFtp_ParseReplyCodes(const char *pchText, uint32_t dwLen, char *pszCodes)
{
    if (pchText == nullptr || pszCodes == nullptr)
        return SMO_FTP_E_INVALID_ARG;
    pszCodes[0] = '\0';
    TFtpReply tReply;
    FtpReply_Reset(&tReply);
    SCODE sc = FtpReply_Feed(&tReply, (const uint8_t *)pchText, dwLen);
    // Without a line end the last line would stay in achLine and not be counted, so one is fed for
    // it.
    if (sc == S_OK && dwLen > 0 && pchText[dwLen - 1] != '\n' && pchText[dwLen - 1] != '\r')
        sc = FtpReply_Feed(&tReply, (const uint8_t *)"\r\n", 2);
    if (sc != S_OK)
        return sc;
    // Each write puts three digits and a terminator, and the next group overwrites that
    // terminator: 220 and 331 become "220331".
    for (uint32_t i = 0; i < tReply.dwCount; ++i)
        std::snprintf(pszCodes + 3 * i, 4, "%03u", (unsigned)(tReply.awCode[i] % 1000u));
    return (SCODE)tReply.dwCount;
}
