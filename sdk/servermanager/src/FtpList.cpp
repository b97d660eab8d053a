// Listing lines of an FTP server in the Unix long form. The name is found
// by the fields before it, never by the last blank: a name may hold blanks,
// and a symbolic link's line ends with its target, which is not to be touched.
#include "FtpList.h"

#include <cstring>

#include "sdkcommon/ByteCursor.h"
#include "servermanager/SMO_Ftp.h"

typedef struct {
    uint32_t dwStart;
    uint32_t dwLen;
} TFtpField;

static const char *const s_apszMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};

static int FtpList_IsBlank(uint8_t by)
{
    return by == ' ' || by == '\t';
}

static int FtpList_AllDigits(const char *pch, const TFtpField *ptF)
{
    if (ptF->dwLen == 0)
        return 0;
    for (uint32_t i = 0; i < ptF->dwLen; ++i)
        if (pch[ptF->dwStart + i] < '0' || pch[ptF->dwStart + i] > '9')
            return 0;
    return 1;
}

static int FtpList_IsMonth(const char *pch, const TFtpField *ptF)
{
    if (ptF->dwLen != 3)
        return 0;
    for (const char *pszMonth : s_apszMonths) {
        int bSame = 1;
        for (uint32_t i = 0; i < 3; ++i) {
            char ch = pch[ptF->dwStart + i];
            if (ch >= 'A' && ch <= 'Z')
                ch = (char)(ch - 'A' + 'a');
            bSame = bSame && ch == pszMonth[i];
        }
        if (bSame)
            return 1;
    }
    return 0;
}

// "hh:mm" or a year.
static int FtpList_IsTimeOrYear(const char *pch, const TFtpField *ptF)
{
    if (FtpList_AllDigits(pch, ptF))
        return ptF->dwLen == 4;
    if (ptF->dwLen < 4 || ptF->dwLen > 5)
        return 0;
    const char *p = pch + ptF->dwStart;
    uint32_t dwColon = ptF->dwLen - 3;
    for (uint32_t i = 0; i < ptF->dwLen; ++i) {
        if (i == dwColon ? p[i] != ':' : (p[i] < '0' || p[i] > '9'))
            return 0;
    }
    return 1;
}

SCODE FtpList_ParseLine(const char *pchLine, uint32_t dwLen, TFtpListEntry *ptEntry)
{
    SCODE sc = SMO_FTP_E_LIST_UNREADABLE;
    std::memset(ptEntry, 0, sizeof(*ptEntry));
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pchLine, dwLen);
    // The first eight fields at most: type and permissions, links, owner,
    // group (some servers leave it out), size, month, day, time or year.
    TFtpField atField[9];
    uint32_t dwFields = 0;
    uint8_t by = 0;
    uint32_t dwNameStart = dwLen;
    int bDate = 0;
    while (!bDate && dwFields < 9) {
        while (ByteCursor_PeekU8(&tCur, &by) == 0 && FtpList_IsBlank(by))
            ByteCursor_Skip(&tCur, 1);
        if (ByteCursor_Left(&tCur) == 0)
            break;
        TFtpField tF = {(uint32_t)ByteCursor_Pos(&tCur), 0};
        while (ByteCursor_PeekU8(&tCur, &by) == 0 && !FtpList_IsBlank(by)) {
            ByteCursor_Skip(&tCur, 1);
            tF.dwLen += 1;
        }
        atField[dwFields++] = tF;
        // Month, day, time or year, with the size just before.
        if (dwFields >= 7 && FtpList_IsTimeOrYear(pchLine, &atField[dwFields - 1]) &&
            FtpList_AllDigits(pchLine, &atField[dwFields - 2]) && atField[dwFields - 2].dwLen <= 2 &&
            FtpList_IsMonth(pchLine, &atField[dwFields - 3]) && FtpList_AllDigits(pchLine, &atField[dwFields - 4])) {
            bDate = 1;
            // One blank separates the date from the name, which may itself start with blanks.
            if (ByteCursor_GetU8(&tCur, &by) == 0 && FtpList_IsBlank(by))
                dwNameStart = (uint32_t)ByteCursor_Pos(&tCur);
        }
    }
    if (dwFields == 0)
        return FTPLIST_S_SKIP;
    if (dwFields == 2 && atField[0].dwLen == 5 && std::memcmp(pchLine + atField[0].dwStart, "total", 5) == 0 &&
        FtpList_AllDigits(pchLine, &atField[1]))
        return FTPLIST_S_SKIP;
    char chType = pchLine[atField[0].dwStart];
    int bTypeKnown = std::strchr("-dlcbps", chType) != nullptr && atField[0].dwLen >= 10;
    if (!bDate || !bTypeKnown || dwNameStart >= dwLen)
        return sc;
    uint32_t dwNameLen = dwLen - dwNameStart;
    ptEntry->dwKind = chType == 'd' ? FTPLIST_KIND_DIR : chType == 'l' ? FTPLIST_KIND_LINK : FTPLIST_KIND_FILE;
    if (ptEntry->dwKind == FTPLIST_KIND_LINK) {
        // The link itself, not its target.
        for (uint32_t i = 0; i + 4 <= dwNameLen; ++i) {
            if (std::memcmp(pchLine + dwNameStart + i, " -> ", 4) == 0) {
                dwNameLen = i;
                break;
            }
        }
    }
    if (dwNameLen == 0 || dwNameLen >= sizeof(ptEntry->szName))
        return sc;
    for (uint32_t i = 0; i < dwNameLen; ++i) {
        char ch = pchLine[dwNameStart + i];
        if (ch == '/' || ch == '\0' || ch == '\r' || ch == '\n')
            return sc;
    }
    std::memcpy(ptEntry->szName, pchLine + dwNameStart, dwNameLen);
    ptEntry->szName[dwNameLen] = '\0';
    if (std::strcmp(ptEntry->szName, ".") == 0 || std::strcmp(ptEntry->szName, "..") == 0)
        return FTPLIST_S_SKIP;
    return S_OK;
}

SCODE FtpList_Next(const char *pchText, uint32_t dwLen, uint32_t *pdwPos, TFtpListEntry *ptEntry)
{
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pchText, dwLen);
    ByteCursor_Seek(&tCur, *pdwPos <= dwLen ? *pdwPos : dwLen);
    uint8_t by = 0;
    while (ByteCursor_PeekU8(&tCur, &by) == 0 && (by == '\r' || by == '\n'))
        ByteCursor_Skip(&tCur, 1);
    if (ByteCursor_Left(&tCur) == 0) {
        *pdwPos = (uint32_t)ByteCursor_Pos(&tCur);
        return FTPLIST_S_END;
    }
    uint32_t dwStart = (uint32_t)ByteCursor_Pos(&tCur);
    while (ByteCursor_PeekU8(&tCur, &by) == 0 && by != '\r' && by != '\n')
        ByteCursor_Skip(&tCur, 1);
    *pdwPos = (uint32_t)ByteCursor_Pos(&tCur);
    return FtpList_ParseLine(pchText + dwStart, (uint32_t)ByteCursor_Pos(&tCur) - dwStart, ptEntry);
}
