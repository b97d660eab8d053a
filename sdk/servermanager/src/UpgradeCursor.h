// A bounded cursor over device replies: every look-up checks the remaining
// length, and the end of the text is its length (or its first NUL), never a
// terminator read past the end.
#ifndef SERVERMANAGER_UPGRADECURSOR_H
#define SERVERMANAGER_UPGRADECURSOR_H

#include <cstddef>
#include <cstring>

typedef struct TUpgCursor {
    const char *pby;
    size_t dwLen;  // up to the first NUL within the given length
} TUpgCursor;

static inline void UpgCursor_Init(TUpgCursor *ptCur, const char *pby, size_t dwLength)
{
    size_t n = 0;
    while (pby != nullptr && n < dwLength && pby[n] != '\0')
        ++n;
    ptCur->pby = pby;
    ptCur->dwLen = n;
}

// Position of the first occurrence of the needle at or after dwFrom; with
// bLineStart only occurrences at the start of the text or after a LF count.
// Returns dwLen when there is none.
static inline size_t UpgCursor_Find(const TUpgCursor *ptCur, size_t dwFrom, const char *pszNeedle,
                                    size_t dwNeedle, int bLineStart)
{
    if (dwNeedle == 0 || dwFrom > ptCur->dwLen || ptCur->dwLen - dwFrom < dwNeedle)
        return ptCur->dwLen;
    for (size_t i = dwFrom; i + dwNeedle <= ptCur->dwLen; ++i) {
        if (bLineStart && i > 0 && ptCur->pby[i - 1] != '\n')
            continue;
        if (std::memcmp(ptCur->pby + i, pszNeedle, dwNeedle) == 0)
            return i;
    }
    return ptCur->dwLen;
}

// Copies dwCount bytes from dwFrom into pszOut (dwSize bytes) with a NUL.
// 0 when they fit, -1 otherwise (pszOut is emptied).
static inline int UpgCursor_Copy(const TUpgCursor *ptCur, size_t dwFrom, size_t dwCount, char *pszOut,
                                 size_t dwSize)
{
    if (dwSize == 0)
        return -1;
    if (dwFrom > ptCur->dwLen || ptCur->dwLen - dwFrom < dwCount || dwCount >= dwSize) {
        pszOut[0] = '\0';
        return -1;
    }
    if (dwCount > 0)
        std::memcpy(pszOut, ptCur->pby + dwFrom, dwCount);
    pszOut[dwCount] = '\0';
    return 0;
}

// A text of 1 to 5 decimal digits and nothing else, at most dwMax. 0 or -1.
static inline int UpgText_ToUInt(const char *pszText, unsigned long dwMax, unsigned long *pdwOut)
{
    unsigned long v = 0;
    size_t n = 0;
    for (; pszText[n] != '\0'; ++n) {
        if (n >= 5 || pszText[n] < '0' || pszText[n] > '9')
            return -1;
        v = v * 10 + (unsigned long)(pszText[n] - '0');
    }
    if (n == 0 || v > dwMax)
        return -1;
    *pdwOut = v;
    return 0;
}

#endif
