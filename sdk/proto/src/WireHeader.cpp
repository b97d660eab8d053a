// Header field lines. The text comes from a peer nobody here controls: every
// byte is read through the bounded cursor and nothing relies on a terminator.
#include "proto/WireHeader.h"

#include <cstring>

static int IsBlank(int ch)
{
    return ch == ' ' || ch == '\t';
}

int WireHeader_MatchField(const TByteCursor *ptLine, const char *pszName, uint32_t dwFlags, TByteCursor *ptValue)
{
    size_t sizName = std::strlen(pszName);
    TByteCursor tCur = *ptLine;
    if (sizName == 0 || !ByteCursor_StartsNoCase(&tCur, pszName, sizName))
        return 0;
    ByteCursor_Skip(&tCur, sizName);
    if (dwFlags & WIREHDR_LOOSE_COLON)
        while (IsBlank(ByteCursor_Peek(&tCur)))
            ByteCursor_Skip(&tCur, 1);
    if (ByteCursor_Peek(&tCur) != ':')
        return 0;
    ByteCursor_Skip(&tCur, 1);
    while (IsBlank(ByteCursor_Peek(&tCur)))
        ByteCursor_Skip(&tCur, 1);
    *ptValue = tCur;
    return 1;
}

int WireHeader_NextField(TByteCursor *ptCur, const char *pszName, uint32_t dwFlags, TByteCursor *ptValue)
{
    TByteCursor tLine;
    while (ByteCursor_GetLine(ptCur, &tLine) == 0)
        if (WireHeader_MatchField(&tLine, pszName, dwFlags, ptValue))
            return 0;
    return -1;
}

int WireHeader_FindField(const char *pchText, size_t sizLen, const char *pszName, uint32_t dwFlags,
                         TByteCursor *ptValue)
{
    TByteCursor tCur;
    TByteCursor tStart;
    ByteCursor_Init(&tCur, pchText, sizLen);
    if (ByteCursor_GetLine(&tCur, &tStart) != 0)
        return -1;
    return WireHeader_NextField(&tCur, pszName, dwFlags, ptValue);
}

size_t WireHeader_FindEnd(const char *pchText, size_t sizLen)
{
    // A line is empty when its LF follows the previous LF, with at most a CR between.
    for (size_t i = 0; i < sizLen; ++i) {
        if (pchText[i] != '\n')
            continue;
        size_t j = i + 1;
        if (j < sizLen && pchText[j] == '\r')
            ++j;
        if (j < sizLen && pchText[j] == '\n')
            return j + 1;
    }
    return 0;
}
