// The text parsers that the device-information readers share, and the
// device family of a firmware version. No state; any thread; nothing blocks.
#include <cstring>

#include "sdkcommon/ByteCursor.h"
#include "servermanager/DeviceInfo.h"
#include "servermanager/Upgrade.h"

// Turns raw reply text from a device into checked values. Each text parser sets a cursor over the
// given length, cuts it at the first NUL, finds a marker and the closing text after it, and copies
// what lies between only if it fits the caller's buffer. Upgrade_ParseConfigText does this for
// version, address setting and FTP port in turn and stops at the first failure.
// Upgrade_VersionSeries stands apart: it reduces a version text to one character.
#define UPG_TAG_VALUE_SIZE 32u  // address and FTP port values: at most 31 characters

// Each tag text includes its CR LF, so the value begins at the first byte after the match, on the
// next line.
typedef struct TConfigTags {
    const char *pszVersion;
    const char *pszAddress;
    const char *pszFtpPort;
} TConfigTags;

// Indexed by iKind, 0 to 2. Rows 1 and 2 differ only in the FTP port tag.
static const TConfigTags s_atConfigTags[3] = {
    {"<firmwareversion>\r\n", "<resetip>\r\n", "<localftpport>\r\n"},
    {"<software version>\r\n", "<install enabled>\r\n", "<ftp port>\r\n"},
    {"<software version>\r\n", "<install enabled>\r\n", "<local ftp port>\r\n"},
};

// A value of 1 to 5 decimal digits and nothing else, at most dwMax. 0 or -1.
static int Upgrade_ToUInt(const char *pszValue, unsigned long dwMax, unsigned long *pdwOut)
{
    TByteCursor tNum;
    ByteCursor_Init(&tNum, pszValue, std::strlen(pszValue));
    return ByteCursor_ToUInt(&tNum, 5, dwMax, pdwOut);
}

// The line after a tag that stands on a line of its own, up to CR LF.
static SCODE Upgrade_TagValue(const TByteCursor *ptCur, const char *pszTag, char *pszValue, size_t dwSize)
{
    SCODE sc = DEVINFO_E_NOT_FOUND;
    size_t dwTag = std::strlen(pszTag);
    size_t dwAt = 0;
    size_t dwEnd = 0;
    if (ByteCursor_FindLineStart(ptCur, 0, pszTag, dwTag, &dwAt) == 0) {
        // For "<resetip>\r\n1\r\n" the tag is 11 bytes at position 0, so the value starts at 11,
        // the CR LF is found at 12 and one character is copied.
        size_t dwStart = dwAt + dwTag;
        // A last line without CR LF counts as not found, so a value cut off in transfer is not
        // taken for a whole one.
        if (ByteCursor_Find(ptCur, dwStart, "\r\n", 2, &dwEnd) == 0 &&
            ByteCursor_CopyText(ptCur, dwStart, dwEnd - dwStart, pszValue, dwSize) == 0)
            sc = S_OK;
    }
    return sc;
}

// Results are written as they are parsed: after a failure the version or address output may
// already be set, so use them only on S_OK. The version buffer must hold DEVINFO_VERSION_SIZE
// bytes, since no size is passed.
SCODE Upgrade_ParseConfigText(const char *pszParsed, size_t dwLength, char *pszVerOut, int32_t *piAddressKept,
                              int32_t *piFtpPort, int iKind)
{
    SDK_ASSERT(pszParsed);
    SDK_ASSERT(pszVerOut);
    SDK_ASSERT(piAddressKept);
    SDK_ASSERT(piFtpPort);
    SCODE sc = DEVINFO_E_NOT_FOUND;
    TByteCursor tCur;
    char szValue[UPG_TAG_VALUE_SIZE];
    unsigned long dwNum = 0;
    if (iKind < 0 || iKind > 2)
        return DEVINFO_E_NOT_FOUND;
    const TConfigTags *ptTags = &s_atConfigTags[iKind];
    ByteCursor_Init(&tCur, pszParsed, dwLength);
    ByteCursor_CutAtNul(&tCur);

    sc = Upgrade_TagValue(&tCur, ptTags->pszVersion, pszVerOut, DEVINFO_VERSION_SIZE);
    if (sc == S_OK)
        sc = Upgrade_TagValue(&tCur, ptTags->pszAddress, szValue, sizeof(szValue));
    if (sc == S_OK) {
        if (iKind == 0) {
            // Kind 0 holds one digit: "0" sets the kept flag to 1, "5" sets it to 0. The length
            // test also refuses "05", which the limit of 9 alone would let through.
            if (std::strlen(szValue) > 1 || Upgrade_ToUInt(szValue, 9, &dwNum) != 0)
                sc = DEVINFO_E_NOT_FOUND;
            else
                *piAddressKept = dwNum == 0 ? 1 : 0;
        } else if (std::strncmp(szValue, "NO", 2) == 0 || std::strncmp(szValue, "No", 2) == 0) {
            *piAddressKept = 1;
        } else if (std::strncmp(szValue, "YES", 3) == 0 || std::strncmp(szValue, "Yes", 3) == 0) {
            *piAddressKept = 0;
        } else {
            // Kinds 1 and 2 compare prefixes only, so text after "NO" or "Yes" is ignored, while
            // "no" in lower case or an empty line ends here.
            sc = DEVINFO_E_NOT_FOUND;
        }
    }
    if (sc == S_OK)
        sc = Upgrade_TagValue(&tCur, ptTags->pszFtpPort, szValue, sizeof(szValue));
    if (sc == S_OK) {
        // "70000" has five digits but is above the highest port number, so it is refused.
        if (Upgrade_ToUInt(szValue, 65535, &dwNum) != 0)
            sc = DEVINFO_E_NOT_FOUND;
        else
            *piFtpPort = (int32_t)dwNum;
    }
    return sc;
}

// The two format arguments are compared as plain bytes, not as printf formats. Name "sn", head
// "='" and tail "'\r\n" take A1 out of the line "sn='A1'\r\n".
SCODE Upgrade_GetConfigValue(const char *pbyConfigBuffer, size_t dwLength, const char *pszName, char *pszValue,
                             size_t dwSize, const char *pszHeadFormat, const char *pszTailFormat)
{
    SDK_ASSERT(pbyConfigBuffer);
    SDK_ASSERT(pszName);
    SDK_ASSERT(pszValue);
    SDK_ASSERT(pszHeadFormat);
    SDK_ASSERT(pszTailFormat);
    SCODE sc = DEVINFO_E_NOT_FOUND;
    TByteCursor tCur;
    size_t dwName = std::strlen(pszName);
    size_t dwHead = std::strlen(pszHeadFormat);
    size_t dwTail = std::strlen(pszTailFormat);
    if (dwSize == 0)
        return DEVINFO_E_NOT_FOUND;
    pszValue[0] = '\0';
    ByteCursor_Init(&tCur, pbyConfigBuffer, dwLength);
    ByteCursor_CutAtNul(&tCur);
    // A name must start its line, so that one name inside a longer one never matches.
    size_t dwAt = 0;
    size_t dwEnd = 0;
    for (size_t dwFrom = 0; ByteCursor_FindLineStart(&tCur, dwFrom, pszName, dwName, &dwAt) == 0; dwFrom = dwAt + 1) {
        size_t dwStart = dwAt + dwName;
        TByteCursor tHead = tCur;
        // The length left is checked before memcmp, so a name at the very end of the text is not
        // compared past it. A name with another head is passed over and the search resumes one
        // byte after it.
        if (ByteCursor_Seek(&tHead, dwStart) != 0 || ByteCursor_Left(&tHead) < dwHead ||
            std::memcmp(ByteCursor_Here(&tHead), pszHeadFormat, dwHead) != 0)
            continue;
        dwStart += dwHead;
        if (ByteCursor_Find(&tCur, dwStart, pszTailFormat, dwTail, &dwEnd) == 0 &&
            ByteCursor_CopyText(&tCur, dwStart, dwEnd - dwStart, pszValue, dwSize) == 0)
            sc = S_OK;
        // The first line with both name and head decides: if its tail is missing or its value does
        // not fit, later lines are not tried.
        break;
    }
    return sc;
}

SCODE Upgrade_CutValue(const char *pszLine, size_t dwLength, char *pszValue, size_t dwSize, int bQuoted)
{
    SDK_ASSERT(pszLine);
    SDK_ASSERT(pszValue);
    SCODE sc = DEVINFO_E_NOT_FOUND;
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pszLine, dwLength);
    ByteCursor_CutAtNul(&tCur);
    if (dwSize > 0)
        pszValue[0] = '\0';
    size_t dwStart = 0;
    size_t dwEnd = 0;
    int iFound = bQuoted ? ByteCursor_Find(&tCur, 0, "'", 1, &dwStart) : ByteCursor_Find(&tCur, 0, "= ", 2, &dwStart);
    if (iFound == 0) {
        // One step passes the opening quote, or just the "=" of "= ". In "port= 80\r\n" the start
        // becomes 5 and the end 8, giving " 80".
        dwStart += 1;  // the value keeps the blank after "="
        // A quoted value ends only at a quote directly before CR LF, so a quote inside the value
        // is kept.
        iFound = bQuoted ? ByteCursor_Find(&tCur, dwStart, "'\r\n", 3, &dwEnd)
                         : ByteCursor_Find(&tCur, dwStart, "\r\n", 2, &dwEnd);
        if (iFound == 0 && ByteCursor_CopyText(&tCur, dwStart, dwEnd - dwStart, pszValue, dwSize) == 0)
            sc = S_OK;
    }
    return sc;
}

char Upgrade_VersionSeries(const char *pszVersion)
{
    SDK_ASSERT(pszVersion);
    static const char s_szQs[] = "QS4203";
    size_t n = 0;
    // Stops at the NUL, so a text shorter than six characters is never read past its end.
    while (n < 6 && pszVersion[n] != '\0')
        ++n;
    // "qs4203" in either case gives '6', although its third character is '4'; this test must
    // therefore come before the general rule.
    if (n == 6) {
        int bSame = 1;
        for (size_t i = 0; i < 6; ++i) {
            char ch = pszVersion[i];
            if (ch >= 'a' && ch <= 'z')
                ch = (char)(ch - 'a' + 'A');
            if (ch != s_szQs[i])
                bSame = 0;
        }
        if (bSame)
            return '6';
    }
    // Otherwise the third character is the answer: "PT8" gives '8', and a text under three
    // characters gives NUL.
    return n >= 3 ? pszVersion[2] : '\0';
}
