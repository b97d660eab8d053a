// CommonFunc_ParamText: look-up, edit and listing of the parameter text, and
// the change list. Pure text work on bounded buffers; never blocks.
#include "CommonFunc_ParamText.h"

#include <cstdio>

#include "CommonFunc.h"
#include "servermanager/DeviceOps.h"

// Finds, reads, lists and rewrites "name delimiter value terminator" lines in one flat text, and
// keeps a separate '&'-joined list of changed values. A caller picks a format once and passes it
// to the other calls, since the delimiter and separator steer every search. ParamText_FindLine
// turns a name into offsets that the read and the replace both work from; a replace that finds no
// line becomes an insert beside related names. Offsets, not pointers, are carried across buffer
// growth, because growing may move the text. The change list needs its check before its put, as
// the put has no way to report failure.
const TParamFormat g_tParamFormatQuoted = {'_', "='", "'\r\n"};
const TParamFormat g_tParamFormatSpaced = {'.', " = ", "\r\n"};

// A name part never runs this far back from its key: a hit farther from any
// line start is not inside a name.
#define PARAMTEXT_NAME_SCAN 256u

const TParamFormat *ParamText_ChooseFormat(const char *pchText, uint32_t dwLen)
{
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pchText, dwLen);
    size_t sizAt = 0;
    return ByteCursor_Find(&tCur, 0, " = ", 3, &sizAt) == 0 ? &g_tParamFormatSpaced : &g_tParamFormatQuoted;
}

static uint32_t LineEnd(const TByteCursor *ptCur, uint32_t dwFrom)
{
    size_t sizNl = 0;
    // Without a newline the text length serves as the line end, so a cut last line still yields a
    // span.
    return ByteCursor_FindByte(ptCur, dwFrom, '\n', &sizNl) == 0 ? (uint32_t)sizNl : (uint32_t)ByteCursor_Len(ptCur);
}

// The value runs to the line end, less the terminator's "\r" and, in the
// quoted format, its closing quote; a cut last line keeps what it has.
static void FillSpan(const TByteCursor *ptCur, const TParamFormat *ptFmt, uint32_t dwLine, uint32_t dwValue,
                     TParamSpan *ptSpan)
{
    uint32_t dwEnd = LineEnd(ptCur, dwValue);
    // The order matters: the quote is only last once the "\r" is gone. For "a='xy'\r\n" the value
    // starts at 3 and the end goes 7, 6, 5, leaving "xy".
    if (dwEnd > dwValue && ptCur->pbyData[dwEnd - 1] == '\r')
        --dwEnd;
    // The dwEnd > dwValue test keeps a line cut right after "='" from giving up its opening quote,
    // which would put the end before the start.
    if (ptFmt->pszTerminator[0] == '\'' && dwEnd > dwValue && ptCur->pbyData[dwEnd - 1] == '\'')
        --dwEnd;
    ptSpan->dwLine = dwLine;
    ptSpan->dwValue = dwValue;
    ptSpan->dwValueEnd = dwEnd;
}

int ParamText_FindLine(const char *pchText, uint32_t dwLen, const TParamFormat *ptFmt, const char *pchName,
                       uint32_t dwNameLen, int iMatch, TParamSpan *ptSpan)
{
    char szKey[PARAMTEXT_NAME_MAX + 8];
    uint32_t dwDelim = (uint32_t)std::strlen(ptFmt->pszDelimiter);
    TByteCursor tCur;
    uint32_t dwFrom = 0;
    size_t sizHit = 0;

    // This bound is what lets the name and a delimiter of two or three bytes fit szKey; the key is
    // searched by length and gets no terminator.
    if (dwNameLen == 0 || dwNameLen > PARAMTEXT_NAME_MAX)
        return -1;
    std::memcpy(szKey, pchName, dwNameLen);
    std::memcpy(szKey + dwNameLen, ptFmt->pszDelimiter, dwDelim);
    ByteCursor_Init(&tCur, pchText, dwLen);
    while (ByteCursor_Find(&tCur, dwFrom, szKey, dwNameLen + dwDelim, &sizHit) == 0) {
        uint32_t dwHit = (uint32_t)sizHit;
        // Resuming one byte past the hit, not past the whole key, keeps overlapping candidates in
        // play after a rejected one.
        dwFrom = dwHit + 1;
        // The key includes the delimiter, so looking for "a" cannot stop at a line named "ab".
        if (dwHit == 0 || pchText[dwHit - 1] == '\n') {
            FillSpan(&tCur, ptFmt, dwHit, dwHit + dwNameLen + dwDelim, ptSpan);
            return 0;
        }
        // Either separator is accepted here whatever the format, and a hit without one in front is
        // only the tail of a longer word.
        if (iMatch != PARAMTEXT_MATCH_SUFFIX || (pchText[dwHit - 1] != '_' && pchText[dwHit - 1] != '.'))
            continue;
        // The hit must lie in the name part of its line, not in a value.
        uint32_t dwLine = dwHit;
        while (dwLine > 0 && pchText[dwLine - 1] != '\n' && dwHit - dwLine < PARAMTEXT_NAME_SCAN)
            --dwLine;
        // The scan gave up at its limit without reaching a line start, so this hit cannot be shown
        // to be in a name.
        if (dwLine > 0 && pchText[dwLine - 1] != '\n')
            continue;
        TByteCursor tName;
        ByteCursor_Init(&tName, pchText + dwLine, dwHit - dwLine);
        size_t sizDelim = 0;
        // An earlier delimiter on the line means the value has already begun. In "a='b_c='1'" the
        // search for "c" hits at 5, but "a='b_" holds "='", so the hit is dropped.
        if (ByteCursor_Find(&tName, 0, ptFmt->pszDelimiter, dwDelim, &sizDelim) == 0)
            continue;
        FillSpan(&tCur, ptFmt, dwLine, dwHit + dwNameLen + dwDelim, ptSpan);
        return 0;
    }
    return -1;
}

uint32_t ParamText_Utf8Cut(const char *pch, uint32_t dwLen, uint32_t dwRoom)
{
    if (dwLen <= dwRoom)
        return dwLen;
    // pch[dwRoom] is the first byte to be left out and is readable because dwLen is larger. If it
    // starts a character, the cut already falls on a boundary.
    uint32_t dwCut = dwRoom;
    // Back over continuation bytes to the lead byte of the cut character.
    for (int i = 0; i < 3 && dwCut > 0 && (((uint8_t)pch[dwCut]) & 0xC0u) == 0x80u; ++i)
        --dwCut;
    if ((((uint8_t)pch[dwCut]) & 0xC0u) == 0x80u)
        dwCut = dwRoom;  // not UTF-8 at all: bytes are all we can count
    return dwCut;
}

SCODE ParamText_GetValue(const char *pchText, uint32_t dwLen, const TParamFormat *ptFmt, const char *pszName,
                         int iMatch, char *pszValue, uint32_t *pdwSize)
{
    TParamSpan tSpan;
    uint32_t dwCapacity = *pdwSize;

    if (ParamText_FindLine(pchText, dwLen, ptFmt, pszName, (uint32_t)std::strlen(pszName), iMatch, &tSpan) != 0)
        return SC_E_PARAM_NOT_FOUND;
    uint32_t dwValueLen = tSpan.dwValueEnd - tSpan.dwValue;
    *pdwSize = dwValueLen;
    // Without this return dwCapacity - 1 would wrap to a huge room. The length is already stored,
    // so a call with size 0 serves to ask for it.
    if (dwCapacity == 0)
        return SC_E_CUT;
    // The cap holds even for a larger buffer: a 200-byte ASCII value read into 512 bytes gives 128
    // bytes, a reported length of 200 and SC_E_CUT.
    uint32_t dwRoom = dwCapacity - 1 < PARAMTEXT_VALUE_MAX ? dwCapacity - 1 : PARAMTEXT_VALUE_MAX;
    uint32_t dwCopy = ParamText_Utf8Cut(pchText + tSpan.dwValue, dwValueLen, dwRoom);
    std::memcpy(pszValue, pchText + tSpan.dwValue, dwCopy);
    pszValue[dwCopy] = '\0';
    return dwCopy < dwValueLen ? SC_E_CUT : S_OK;
}

static bool ListHolds(const char *pszOut, uint32_t dwUsed, const char *pchName, uint32_t dwNameLen)
{
    uint32_t dwPos = 0;
    while (dwPos < dwUsed) {
        uint32_t dwLen = (uint32_t)strnlen(pszOut + dwPos, dwUsed - dwPos);
        // Lengths are compared first so that a listed name which merely begins with the new one
        // does not count as a duplicate.
        if (dwLen == dwNameLen && std::memcmp(pszOut + dwPos, pchName, dwNameLen) == 0)
            return true;
        dwPos += dwLen + 1;
    }
    return false;
}

SCODE ParamText_ListNames(const char *pchText, uint32_t dwLen, const TParamFormat *ptFmt, const char *pszPattern,
                          char *pszOut, uint32_t *pdwSize)
{
    char szStem[PARAMTEXT_NAME_MAX + 2];
    uint32_t dwPattern = (uint32_t)std::strlen(pszPattern);
    uint32_t dwDelim = (uint32_t)std::strlen(ptFmt->pszDelimiter);
    uint32_t dwCapacity = *pdwSize;
    uint32_t dwUsed = 0;
    uint32_t dwFrom = 0;
    bool bFound = false;
    SCODE sc = S_OK;
    TByteCursor tCur;
    size_t sizHit = 0;

    if (dwPattern > PARAMTEXT_NAME_MAX)
        return SC_E_NAME_TOO_LONG;
    std::memcpy(szStem, pszPattern, dwPattern);
    szStem[dwPattern] = ptFmt->chSeparator;
    // The zero fill supplies the terminators: the copy below writes only name bytes and steps over
    // one byte after each.
    std::memset(pszOut, 0, dwCapacity);
    ByteCursor_Init(&tCur, pchText, dwLen);
    while (ByteCursor_Find(&tCur, dwFrom, szStem, dwPattern + 1, &sizHit) == 0) {
        uint32_t dwHit = (uint32_t)sizHit;
        dwFrom = dwHit + 1;
        if (dwHit != 0 && pchText[dwHit - 1] != '\n')
            continue;
        uint32_t dwChild = dwHit + dwPattern + 1;
        size_t sizDelim = 0;
        // A delimiter found beyond the line end belongs to a later line, so this line has no
        // complete name.
        if (ByteCursor_Find(&tCur, dwChild, ptFmt->pszDelimiter, dwDelim, &sizDelim) != 0 ||
            (uint32_t)sizDelim > LineEnd(&tCur, dwChild))
            continue;
        bFound = true;
        // The child name is everything up to the delimiter, deeper levels included: pattern "a" on
        // "a_b_c='1'" lists "b_c".
        dwFrom = (uint32_t)sizDelim + dwDelim;
        uint32_t dwName = (uint32_t)sizDelim - dwChild;
        if (dwName > PARAMTEXT_NAME_MAX)
            dwName = PARAMTEXT_NAME_MAX;
        if (dwName == 0 || ListHolds(pszOut, dwUsed, pchText + dwChild, dwName))
            continue;
        // One byte past the last terminator is held back, so the list ends in an empty name. With
        // 8 bytes, "ab" and "cde" use 3 + 4 = 7 and just fit. The zero test keeps dwCapacity - 1
        // from wrapping.
        if (dwCapacity == 0 || dwUsed + dwName + 1 > dwCapacity - 1) {
            sc = SC_E_CUT;
            // The search goes on after a name that did not fit, since a shorter one further down
            // still may.
            continue;
        }
        std::memcpy(pszOut + dwUsed, pchText + dwChild, dwName);
        dwUsed += dwName + 1;
    }
    if (!bFound)
        return SC_E_PARAM_NOT_FOUND;
    *pdwSize = dwUsed;
    return sc;
}

static SCODE GrowTo(uint8_t **ppbyText, uint32_t *pdwSize, uint64_t qwNeed)
{
    // The need is 64-bit so that the callers' sums cannot wrap. A pass may replace *ppbyText, so
    // pointers into the text must be taken after this returns.
    while ((uint64_t)*pdwSize < qwNeed) {
        SCODE sc = CommonFunc_GrowConfigBuffer(ppbyText, pdwSize);
        if (sc != S_OK)
            return sc;
    }
    return S_OK;
}

// Where a missing parameter goes: before the first line of its nearest
// family (the name cut back at its separators), else at the end.
static uint32_t InsertPoint(const char *pchText, uint32_t dwLen, const TParamFormat *ptFmt, const char *pszName)
{
    char szStem[PARAMTEXT_NAME_MAX + 2];
    uint32_t dwStem = (uint32_t)std::strlen(pszName);
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pchText, dwLen);
    // This copy has no check of its own and relies on ParamText_InsertLine having limited the name
    // length.
    std::memcpy(szStem, pszName, dwStem);
    for (;;) {
        // For "a_b_c" in the quoted format the stems tried are "a_b_" and then "a_"; after that no
        // separator is left and the line goes to the end.
        while (dwStem > 0 && szStem[dwStem - 1] != ptFmt->chSeparator)
            --dwStem;
        if (dwStem <= 1)
            return dwLen;
        // szStem[0, dwStem) ends with the separator: a line that begins so.
        uint32_t dwFrom = 0;
        size_t sizHit = 0;
        while (ByteCursor_Find(&tCur, dwFrom, szStem, dwStem, &sizHit) == 0) {
            if (sizHit == 0 || pchText[sizHit - 1] == '\n')
                return (uint32_t)sizHit;
            dwFrom = (uint32_t)sizHit + 1;
        }
        // Dropping the separator lets the next pass walk back to the one before it; otherwise the
        // same stem would be tried forever.
        --dwStem;
    }
}

SCODE ParamText_InsertLine(uint8_t **ppbyText, uint32_t *pdwSize, const TParamFormat *ptFmt, const char *pszName,
                           const char *pszValue, uint32_t *pdwLine)
{
    uint32_t dwSize0 = *pdwSize;
    // The last byte of the buffer is kept for the terminator, and a size of 0 counts as empty text
    // without a read.
    uint32_t dwLen = (uint32_t)strnlen((const char *)*ppbyText, dwSize0 ? dwSize0 - 1 : 0);
    uint32_t dwName = (uint32_t)std::strlen(pszName);
    if (dwName > PARAMTEXT_NAME_MAX)
        return SC_E_NAME_TOO_LONG;  // nor would it fit the family search below
    uint32_t dwDelim = (uint32_t)std::strlen(ptFmt->pszDelimiter);
    uint32_t dwValue = (uint32_t)std::strlen(pszValue);
    uint32_t dwTerm = (uint32_t)std::strlen(ptFmt->pszTerminator);
    uint32_t dwAt = InsertPoint((const char *)*ppbyText, dwLen, ptFmt, pszName);
    // Appending after a cut last line: end that line first.
    bool bBreak = dwAt == dwLen && dwLen > 0 && (*ppbyText)[dwLen - 1] != '\n';
    uint32_t dwLine = (bBreak ? 2u : 0u) + dwName + dwDelim + dwValue + dwTerm;
    // The extra byte is for the terminating zero. Name and value are read again after growth and
    // the shift below, so they must not point into this buffer.
    SCODE sc = GrowTo(ppbyText, pdwSize, (uint64_t)dwLen + dwLine + 1);
    if (sc != S_OK)
        return sc;
    char *pch = (char *)*ppbyText;
    // The tail moves before anything is written, or the new line would overwrite it. The old
    // terminator is not moved, so a new one is set at the end.
    std::memmove(pch + dwAt + dwLine, pch + dwAt, dwLen - dwAt);
    char *pchOut = pch + dwAt;
    if (bBreak) {
        std::memcpy(pchOut, "\r\n", 2);
        pchOut += 2;
    }
    *pdwLine = (uint32_t)(pchOut - pch);
    std::memcpy(pchOut, pszName, dwName);
    std::memcpy(pchOut + dwName, ptFmt->pszDelimiter, dwDelim);
    std::memcpy(pchOut + dwName + dwDelim, pszValue, dwValue);
    std::memcpy(pchOut + dwName + dwDelim + dwValue, ptFmt->pszTerminator, dwTerm);
    pch[dwLen + dwLine] = '\0';
    return S_OK;
}

SCODE ParamText_SetValue(uint8_t **ppbyText, uint32_t *pdwSize, const TParamFormat *ptFmt, const char *pszName,
                         const char *pszValue, int32_t bExistingOnly)
{
    uint32_t dwLen = (uint32_t)strnlen((const char *)*ppbyText, *pdwSize ? *pdwSize - 1 : 0);
    uint32_t dwValue = (uint32_t)std::strlen(pszValue);
    uint32_t dwLine = 0;
    TParamSpan tSpan;

    // Only the first line with this exact name is changed; later duplicates keep their value.
    if (ParamText_FindLine((const char *)*ppbyText, dwLen, ptFmt, pszName, (uint32_t)std::strlen(pszName),
                           PARAMTEXT_MATCH_LINE, &tSpan) != 0) {
        if (bExistingOnly)
            return SC_E_PARAM_NOT_FOUND;
        return ParamText_InsertLine(ppbyText, pdwSize, ptFmt, pszName, pszValue, &dwLine);
    }
    uint32_t dwOld = tSpan.dwValueEnd - tSpan.dwValue;
    SCODE sc = GrowTo(ppbyText, pdwSize, (uint64_t)dwLen - dwOld + dwValue + 1);
    if (sc != S_OK)
        return sc;
    char *pch = (char *)*ppbyText;
    // The tail starts at the old value's end, so the closing quote and line end move along and
    // need no rewriting. memmove handles both longer and shorter values.
    std::memmove(pch + tSpan.dwValue + dwValue, pch + tSpan.dwValueEnd, dwLen - tSpan.dwValueEnd);
    std::memcpy(pch + tSpan.dwValue, pszValue, dwValue);
    pch[dwLen - dwOld + dwValue] = '\0';
    return S_OK;
}

// The earlier change of pszName: "name=value" at the list start or after an
// '&', with the '&' that ends it, so that removing it leaves no "&&". False
// when there is none.
static bool FindChange(const char *pszList, uint32_t dwList, const char *pszName, uint32_t *pdwAt, uint32_t *pdwLen)
{
    uint32_t dwName = (uint32_t)std::strlen(pszName);
    TByteCursor tCur;
    uint32_t dwFrom = 0;
    size_t sizHit = 0;
    ByteCursor_Init(&tCur, pszList, dwList);
    while (ByteCursor_Find(&tCur, dwFrom, pszName, dwName, &sizHit) == 0) {
        uint32_t dwHit = (uint32_t)sizHit;
        dwFrom = dwHit + 1;
        // In "ab=1&b=2&" a search for "b" rejects the hit at 1, which follows an 'a', and takes
        // the one at 5 with length 4.
        if ((dwHit != 0 && pszList[dwHit - 1] != '&') || dwHit + dwName >= dwList || pszList[dwHit + dwName] != '=')
            continue;
        // Values are stored percent-encoded, so the next '&' is the end of this change and cannot
        // be part of its value.
        size_t sizAmp = 0;
        int bAmp = ByteCursor_FindByte(&tCur, dwHit, '&', &sizAmp) == 0;
        *pdwAt = dwHit;
        *pdwLen = (bAmp ? (uint32_t)sizAmp + 1 : dwList) - dwHit;
        return true;
    }
    return false;
}

SCODE ChangeList_Check(const char *pszList, const char *pszName, const char *pszValue)
{
    char szEncoded[PARAMTEXT_ENCODED_MAX + 1];
    uint32_t dwList = (uint32_t)strnlen(pszList, PARAMTEXT_LIST_MAX);
    uint32_t dwAt = 0;
    uint32_t dwOld = 0;

    if (CommonFunc_UrlEncodeTo(pszValue, szEncoded, sizeof(szEncoded)) != S_OK)
        return SC_E_CUT;
    // The result can be ignored because dwOld stays 0 when there is no earlier change.
    FindChange(pszList, dwList, pszName, &dwAt, &dwOld);
    // The old entry's bytes are credited and the two added ones are '=' and '&'. Replacing a
    // 4-byte entry in a 9-byte list with a 1-byte name and 3-byte value gives 9 - 4 + 1 + 1 + 3 +
    // 1 = 11.
    uint64_t qwNew = (uint64_t)dwList - dwOld + std::strlen(pszName) + 1 + std::strlen(szEncoded) + 1;
    return qwNew <= PARAMTEXT_LIST_MAX ? S_OK : SC_E_CUT;
}

void ChangeList_Put(char *pszList, const char *pszName, const char *pszValue)
{
    char szEncoded[PARAMTEXT_ENCODED_MAX + 1];
    uint32_t dwList = (uint32_t)strnlen(pszList, PARAMTEXT_LIST_MAX);
    uint32_t dwAt = 0;
    uint32_t dwOld = 0;

    // A change that does not fit leaves the list untouched, and the caller is not told.
    if (ChangeList_Check(pszList, pszName, pszValue) != S_OK)
        return;
    CommonFunc_UrlEncodeTo(pszValue, szEncoded, sizeof(szEncoded));
    if (FindChange(pszList, dwList, pszName, &dwAt, &dwOld)) {
        // A replaced change moves to the end: putting ab=3 into "ab=1&b=2&" gives "b=2&ab=3&".
        std::memmove(pszList + dwAt, pszList + dwAt + dwOld, dwList - dwAt - dwOld);
        dwList -= dwOld;
    }
    pszList[dwList] = '\0';
    // The trailing '&' lets the next change be appended directly and marks where this one ends for
    // FindChange.
    std::snprintf(pszList + dwList, PARAMTEXT_LIST_MAX + 1 - dwList, "%s=%s&", pszName, szEncoded);
}
