// The one appender for texts built by appending (requests, commands).
#include "oslayer/TextBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oslayer/OSFault.h"

// Builds text piece by piece in a caller's array or in a heap block that grows up to a limit.
// Appending goes through one room check, while Reserve and Commit let a caller write into the free
// space directly. The first failure is remembered and later additions are refused, so a caller can
// append many pieces and check once at the end.
#define TEXTBUFFER_FIRST 256u

// The limit equals the capacity, so this kind never grows. The array must outlive the buffer.
void TextBuffer_InitFixed(TTextBuffer *ptBuf, char *pch, size_t sizCap)
{
    std::memset(ptBuf, 0, sizeof(*ptBuf));
    ptBuf->pch = pch;
    ptBuf->sizCap = sizCap;
    ptBuf->sizMax = sizCap;
    if (sizCap == 0)
        ptBuf->bFailed = 1;
    else
        pch[0] = '\0';
}

// Allocates nothing yet; pch stays null until text is first added.
void TextBuffer_InitHeap(TTextBuffer *ptBuf, size_t sizMax)
{
    std::memset(ptBuf, 0, sizeof(*ptBuf));
    ptBuf->sizMax = sizMax;
    ptBuf->bHeap = 1;
    if (sizMax == 0)
        ptBuf->bFailed = 1;
}

// Makes room for sizMore bytes and the terminator; 0, or -1 (failed).
static int Ensure(TTextBuffer *ptBuf, size_t sizMore)
{
    if (ptBuf->bFailed)
        return -1;
    size_t sizNeed = ptBuf->sizLen + sizMore + 1;
    if (sizNeed <= ptBuf->sizCap)
        return 0;
    if (!ptBuf->bHeap || sizNeed > ptBuf->sizMax) {
        ptBuf->bFailed = 1;
        return -1;
    }
    // Doubles from 256 and stops at the limit: a need of 600 gives 1024, or 1000 if sizMax is
    // 1000. That still suffices, as a need above sizMax was refused.
    size_t sizNew = ptBuf->sizCap < TEXTBUFFER_FIRST ? TEXTBUFFER_FIRST : ptBuf->sizCap;
    while (sizNew < sizNeed)
        sizNew *= 2;
    if (sizNew > ptBuf->sizMax)
        sizNew = ptBuf->sizMax;
    // Not realloc: the old copy could hold credentials and must be wiped.
    char *pchNew = (char *)OSMem_Alloc(sizNew);
    if (pchNew == nullptr) {
        ptBuf->bFailed = 1;
        return -1;
    }
    if (ptBuf->pch != nullptr) {
        std::memcpy(pchNew, ptBuf->pch, ptBuf->sizLen + 1);
        explicit_bzero(ptBuf->pch, ptBuf->sizCap);
        std::free(ptBuf->pch);
    } else {
        pchNew[0] = '\0';
    }
    ptBuf->pch = pchNew;
    ptBuf->sizCap = sizNew;
    return 0;
}

// Formats twice, first to measure and then to write. No argument may point into the buffer's own
// text, which Ensure may free in between.
int TextBuffer_Add(TTextBuffer *ptBuf, const char *pszFormat, ...)
{
    if (ptBuf->bFailed)
        return -1;
    va_list ap;
    va_start(ap, pszFormat);
    int n = std::vsnprintf(nullptr, 0, pszFormat, ap);
    va_end(ap);
    if (n < 0 || Ensure(ptBuf, (size_t)n) != 0) {
        ptBuf->bFailed = 1;
        return -1;
    }
    // The first pass used up the argument list, so it must be started again.
    va_start(ap, pszFormat);
    std::vsnprintf(ptBuf->pch + ptBuf->sizLen, ptBuf->sizCap - ptBuf->sizLen, pszFormat, ap);
    va_end(ap);
    ptBuf->sizLen += (size_t)n;
    return 0;
}

int TextBuffer_AddBytes(TTextBuffer *ptBuf, const void *pvData, size_t sizLen)
{
    if (Ensure(ptBuf, sizLen) != 0)
        return -1;
    std::memcpy(ptBuf->pch + ptBuf->sizLen, pvData, sizLen);
    ptBuf->sizLen += sizLen;
    ptBuf->pch[ptBuf->sizLen] = '\0';
    return 0;
}

// sizWant is a wish: *psizRoom may be smaller or larger. The room includes the terminator's byte,
// so at most one byte less may be committed.
char *TextBuffer_Reserve(TTextBuffer *ptBuf, size_t sizWant, size_t *psizRoom)
{
    *psizRoom = 0;
    if (ptBuf->bFailed)
        return nullptr;
    if (ptBuf->bHeap) {
        size_t sizMost = ptBuf->sizMax - ptBuf->sizLen - 1;
        if (Ensure(ptBuf, sizWant < sizMost ? sizWant : sizMost) != 0)
            return nullptr;
    }
    *psizRoom = ptBuf->sizCap - ptBuf->sizLen;
    return ptBuf->pch + ptBuf->sizLen;
}

void TextBuffer_Commit(TTextBuffer *ptBuf, long lWritten)
{
    if (ptBuf->bFailed)
        return;
    // A count equal to the room leaves no space for the terminator. The text then falls back to
    // its earlier length and the buffer fails.
    if (lWritten < 0 || ptBuf->sizLen + (size_t)lWritten >= ptBuf->sizCap) {
        ptBuf->pch[ptBuf->sizLen] = '\0';
        ptBuf->bFailed = 1;
        return;
    }
    ptBuf->sizLen += (size_t)lWritten;
    ptBuf->pch[ptBuf->sizLen] = '\0';
}

// Heap text is always wiped, a caller's array only on request. A heap buffer can be filled again
// afterwards, with the same limit.
void TextBuffer_Free(TTextBuffer *ptBuf, int bWipe)
{
    if (ptBuf->pch != nullptr && (ptBuf->bHeap || bWipe))
        explicit_bzero(ptBuf->pch, ptBuf->sizCap);
    if (ptBuf->bHeap)
        std::free(ptBuf->pch);
    int bHeap = ptBuf->bHeap;
    size_t sizMax = ptBuf->sizMax;
    std::memset(ptBuf, 0, sizeof(*ptBuf));
    ptBuf->bHeap = bHeap;
    ptBuf->sizMax = sizMax;
}
