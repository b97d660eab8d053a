// Request pool: directory entries from an FTP listing, the wildcard matcher, the chunk
// routines and the log line. Nothing here blocks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>

#include "oslayer/OSFault.h"
#include "RequestPoolPriv.h"
#include "sdkcommon/ByteCursor.h"

// Turns the text of a directory listing into entries, one per call, and lays out data chunks in
// memory. RequestPool_NextEntry cuts the stored listing into lines from a saved cursor, takes name
// and folder flag from each, and asks the matcher whether a file name is wanted. The cursor lives
// in the request, so successive calls walk the listing once. The chunk routines share one layout:
// the descriptor, then header, body and trailer room in the same block.
int RequestPool_WildcardMatch(const char *p, const char *s)
{
    if (p == nullptr || s == nullptr)
        return 0;
    // Greedy with one back-track point: linear in practice, never recursive.
    const char *pStar = nullptr, *sStar = nullptr;
    while (*s != '\0') {
        if (*p == '*') {
            pStar = p++;
            sStar = s;
        } else if (*p == '?' || *p == *s) {
            p++;
            s++;
        } else if (pStar != nullptr) {
            // The last star swallows one more character and the rest is tried again. For "*.txt"
            // and "a.b.txt" the first dot fails at 'b', the star grows to "a.b", and the second
            // dot matches to the end.
            p = pStar + 1;
            s = ++sStar;
        } else {
            return 0;
        }
    }
    // Stars left over match nothing, so "a**" accepts "a".
    while (*p == '*')
        p++;
    return *p == '\0';
}

SCODE RequestPool_NextEntry(TPoolRequestRec *r, TPoolDirEntry *e)
{
    if (r->pszListing == nullptr)
        return REQUESTPOOL_E_NO_ENTRY;
    TByteCursor cur;
    ByteCursor_Init(&cur, r->pszListing, r->sizListing);
    ByteCursor_Seek(&cur, r->sizCursor < r->sizListing ? r->sizCursor : r->sizListing);
    while (ByteCursor_Left(&cur) > 0) {
        const char *pLine = (const char *)ByteCursor_Here(&cur);
        size_t n = 0, sizLeft = ByteCursor_Left(&cur);
        while (n < sizLeft && pLine[n] != '\r' && pLine[n] != '\n' && pLine[n] != '\0')
            n++;
        size_t sizNext = n;
        while (sizNext < sizLeft && (pLine[sizNext] == '\r' || pLine[sizNext] == '\n'))
            sizNext++;
        // The line stopped at neither CR nor LF, so it was a NUL.
        if (sizNext == n && n < sizLeft)
            sizNext = sizLeft;  // a NUL ends the listing
        ByteCursor_Skip(&cur, sizNext);
        // Saved before the line is judged, so neither a skipped nor a returned line is seen again.
        r->sizCursor = ByteCursor_Pos(&cur);
        if (n == 0)
            continue;
        // The name is what follows the last blank: a line ending in "10:00 logs" gives "logs". A
        // line without blanks is a bare name and counts as a file.
        size_t sizBlank = n;
        for (size_t i = n; i > 0; i--)
            if (pLine[i - 1] == ' ') {
                sizBlank = i - 1;
                break;
            }
        int bBlank = sizBlank != n;
        const char *pName = bBlank ? pLine + sizBlank + 1 : pLine;
        size_t sizName = bBlank ? n - sizBlank - 1 : n;
        if ((sizName == 1 && pName[0] == '.') || (sizName == 2 && pName[0] == '.' && pName[1] == '.') || sizName == 0)
            continue;
        char szName[260];
        // Names are cut to 259 characters, and the pattern is tested against the cut name.
        size_t sizCopy = sizName < sizeof(szName) - 1 ? sizName : sizeof(szName) - 1;
        std::memcpy(szName, pName, sizCopy);
        szName[sizCopy] = '\0';
        int bFolder = 0;
        if (bBlank) {
            // The line has no NUL of its own; the copy keeps the search from running into the next
            // line.
            std::string strLine(pLine, n);
            bFolder = pLine[0] == 'd' || strLine.find("<DIR>") != std::string::npos;
        }
        // Folders are returned whatever the pattern says.
        if (!bFolder && r->szPattern[0] != '\0' && !RequestPool_WildcardMatch(r->szPattern, szName))
            continue;
        std::memcpy(e->szName, szName, sizCopy + 1);
        e->iIsFolder = bFolder;
        return S_OK;
    }
    return REQUESTPOOL_E_NO_ENTRY;
}

// With header 16, body 100 and trailer 4, data starts 16 bytes after the descriptor and the
// capacity is 104; the header room is not counted.
static void FillChunk(TDataChunk *c, uint32_t dwHeader, uint32_t dwBody, uint32_t dwTrailer)
{
    std::memset(c, 0, sizeof(*c));
    c->pbyBuffer = (uint8_t *)(c + 1);
    c->pbyData = c->pbyCurrent = c->pbyBuffer + dwHeader;
    c->dwCapacity = dwBody + dwTrailer;
    c->dwHeaderRoom = dwHeader;
    c->dwBodyRoom = dwBody;
    c->dwTrailerRoom = dwTrailer;
}

int RequestPool_AllocChunk(TDataChunk **pptChunk, uint32_t dwHeader, uint32_t dwBody, uint32_t dwTrailer)
{
    if (pptChunk == nullptr)
        return -2;
    // Added in 64 bits, so large sizes cannot wrap to a small block.
    uint64_t qwSize = (uint64_t)dwHeader + dwBody + dwTrailer + 32 + sizeof(TDataChunk);
    void *pv = qwSize > 0x7FFFFFFF ? nullptr : OSMem_AllocZeroed((size_t)qwSize);
    if (pv == nullptr)
        return -1;
    FillChunk((TDataChunk *)pv, dwHeader, dwBody, dwTrailer);
    *pptChunk = (TDataChunk *)pv;
    return 0;
}

// The caller's block must hold the descriptor plus all three rooms; its size is not checked here.
int RequestPool_InitChunk(void *pvBlock, uint32_t dwHeader, uint32_t dwBody, uint32_t dwTrailer)
{
    if (pvBlock == nullptr)
        return -2;
    FillChunk((TDataChunk *)pvBlock, dwHeader, dwBody, dwTrailer);
    return 0;
}

int RequestPool_FreeChunk(TDataChunk **pptChunk)
{
    if (pptChunk == nullptr || *pptChunk == nullptr)
        return -1;
    std::free(*pptChunk);
    *pptChunk = nullptr;
    return 0;
}

void RequestPool_LogLine(const char *pszText)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmLocal;
    time_t t = tv.tv_sec;
    localtime_r(&t, &tmLocal);
    // Microseconds are cut to milliseconds: 45678 prints as .045.
    SdkCommon_Diag("%04d%02d%02d %02d%02d%02d.%03d %s\n", tmLocal.tm_year + 1900, tmLocal.tm_mon + 1, tmLocal.tm_mday,
                   tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec, (int)(tv.tv_usec / 1000),
                   pszText != nullptr ? pszText : "");
}
