// The one bounded read cursor for outside input (packets, replies, files).
// Ownership: a view of the caller's buffer, which must outlive the cursor;
// nothing is copied or freed. Threads: any (the caller's record).
// Every fetch checks what is left and fails with -1, taking nothing, rather
// than read past the length; no call relies on a terminator in the data.
#ifndef SDKCOMMON_BYTECURSOR_H
#define SDKCOMMON_BYTECURSOR_H

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef struct TByteCursor {
    const uint8_t *pbyData;
    size_t sizLen;
    size_t sizPos;  // never above sizLen
} TByteCursor;

// A cursor over sizLen bytes at pvData (no bytes when pvData is null).
static inline void ByteCursor_Init(TByteCursor *ptCur, const void *pvData, size_t sizLen)
{
    ptCur->pbyData = (const uint8_t *)pvData;
    ptCur->sizLen = pvData != nullptr ? sizLen : 0;
    ptCur->sizPos = 0;
}

static inline size_t ByteCursor_Left(const TByteCursor *ptCur)
{
    return ptCur->sizLen - ptCur->sizPos;
}

static inline size_t ByteCursor_Pos(const TByteCursor *ptCur)
{
    return ptCur->sizPos;
}

static inline size_t ByteCursor_Len(const TByteCursor *ptCur)
{
    return ptCur->sizLen;
}

// The bytes from the position on (ByteCursor_Left of them); null when none.
static inline const uint8_t *ByteCursor_Here(const TByteCursor *ptCur)
{
    return ptCur->pbyData != nullptr ? ptCur->pbyData + ptCur->sizPos : nullptr;
}

// 0 at sizPos (0..length); -1, position kept, beyond the length.
static inline int ByteCursor_Seek(TByteCursor *ptCur, size_t sizPos)
{
    if (sizPos > ptCur->sizLen)
        return -1;
    ptCur->sizPos = sizPos;
    return 0;
}

// 0 past the next sizCount bytes; -1 (nothing skipped) when fewer are left.
static inline int ByteCursor_Skip(TByteCursor *ptCur, size_t sizCount)
{
    if (ByteCursor_Left(ptCur) < sizCount)
        return -1;
    ptCur->sizPos += sizCount;
    return 0;
}

// 0 with the next byte left in place; -1 at the end.
static inline int ByteCursor_PeekU8(const TByteCursor *ptCur, uint8_t *pby)
{
    if (ByteCursor_Left(ptCur) < 1)
        return -1;
    *pby = ptCur->pbyData[ptCur->sizPos];
    return 0;
}

// The next byte (0..255) left in place, or -1 at the end.
static inline int ByteCursor_Peek(const TByteCursor *ptCur)
{
    return ByteCursor_Left(ptCur) > 0 ? (int)ptCur->pbyData[ptCur->sizPos] : -1;
}

// 0 with the byte; -1 at the end.
static inline int ByteCursor_GetU8(TByteCursor *ptCur, uint8_t *pby)
{
    if (ByteCursor_Left(ptCur) < 1)
        return -1;
    *pby = ptCur->pbyData[ptCur->sizPos++];
    return 0;
}

// 0 with sizCount bytes copied to pvOut; -1 (nothing taken) when fewer are left.
static inline int ByteCursor_GetBytes(TByteCursor *ptCur, void *pvOut, size_t sizCount)
{
    if (ByteCursor_Left(ptCur) < sizCount)
        return -1;
    if (sizCount > 0)
        std::memcpy(pvOut, ptCur->pbyData + ptCur->sizPos, sizCount);
    ptCur->sizPos += sizCount;
    return 0;
}

static inline int ByteCursor_GetU16BE(TByteCursor *ptCur, uint16_t *pw)
{
    uint8_t aby[2];
    if (ByteCursor_GetBytes(ptCur, aby, 2) != 0)
        return -1;
    *pw = (uint16_t)(((uint32_t)aby[0] << 8) | (uint32_t)aby[1]);
    return 0;
}

static inline int ByteCursor_GetU16LE(TByteCursor *ptCur, uint16_t *pw)
{
    uint8_t aby[2];
    if (ByteCursor_GetBytes(ptCur, aby, 2) != 0)
        return -1;
    *pw = (uint16_t)((uint32_t)aby[0] | ((uint32_t)aby[1] << 8));
    return 0;
}

static inline int ByteCursor_GetU32BE(TByteCursor *ptCur, uint32_t *pdw)
{
    uint8_t aby[4];
    if (ByteCursor_GetBytes(ptCur, aby, 4) != 0)
        return -1;
    *pdw = ((uint32_t)aby[0] << 24) | ((uint32_t)aby[1] << 16) | ((uint32_t)aby[2] << 8) | (uint32_t)aby[3];
    return 0;
}

static inline int ByteCursor_GetU32LE(TByteCursor *ptCur, uint32_t *pdw)
{
    uint8_t aby[4];
    if (ByteCursor_GetBytes(ptCur, aby, 4) != 0)
        return -1;
    *pdw = (uint32_t)aby[0] | ((uint32_t)aby[1] << 8) | ((uint32_t)aby[2] << 16) | ((uint32_t)aby[3] << 24);
    return 0;
}

// 0 with ptSub over the next sizCount bytes, which this cursor skips; -1
// (both untouched) when fewer are left.
static inline int ByteCursor_Split(TByteCursor *ptCur, size_t sizCount, TByteCursor *ptSub)
{
    if (ByteCursor_Left(ptCur) < sizCount)
        return -1;
    ByteCursor_Init(ptSub, ptCur->pbyData + ptCur->sizPos, sizCount);
    ptCur->sizPos += sizCount;
    return 0;
}

// 0 with *psizAt the offset (from the start of the data) of the first byte
// by at or after sizFrom; -1 when there is none.
static inline int ByteCursor_FindByte(const TByteCursor *ptCur, size_t sizFrom, uint8_t by, size_t *psizAt)
{
    if (sizFrom >= ptCur->sizLen)
        return -1;
    const void *pv = std::memchr(ptCur->pbyData + sizFrom, by, ptCur->sizLen - sizFrom);
    if (pv == nullptr)
        return -1;
    *psizAt = (size_t)((const uint8_t *)pv - ptCur->pbyData);
    return 0;
}

// 0 with *psizAt the offset of the first sizNeedle bytes pvNeedle at or
// after sizFrom; -1 when there is none or the needle is empty.
static inline int ByteCursor_Find(const TByteCursor *ptCur, size_t sizFrom, const void *pvNeedle, size_t sizNeedle,
                                  size_t *psizAt)
{
    if (sizNeedle == 0 || sizFrom > ptCur->sizLen || ptCur->sizLen - sizFrom < sizNeedle)
        return -1;
    const uint8_t *pbyNeedle = (const uint8_t *)pvNeedle;
    const uint8_t *pby = ptCur->pbyData + sizFrom;
    size_t sizLeft = ptCur->sizLen - sizFrom;
    while (sizLeft >= sizNeedle) {
        const uint8_t *pbyHit = (const uint8_t *)std::memchr(pby, pbyNeedle[0], sizLeft - sizNeedle + 1);
        if (pbyHit == nullptr)
            return -1;
        if (std::memcmp(pbyHit, pbyNeedle, sizNeedle) == 0) {
            *psizAt = (size_t)(pbyHit - ptCur->pbyData);
            return 0;
        }
        sizLeft -= (size_t)(pbyHit - pby) + 1;
        pby = pbyHit + 1;
    }
    return -1;
}

// As ByteCursor_Find, but only hits at the start of the data or right after
// a LF count.
static inline int ByteCursor_FindLineStart(const TByteCursor *ptCur, size_t sizFrom, const void *pvNeedle,
                                           size_t sizNeedle, size_t *psizAt)
{
    size_t sizAt = 0;
    while (ByteCursor_Find(ptCur, sizFrom, pvNeedle, sizNeedle, &sizAt) == 0) {
        if (sizAt == 0 || ptCur->pbyData[sizAt - 1] == '\n') {
            *psizAt = sizAt;
            return 0;
        }
        sizFrom = sizAt + 1;
    }
    return -1;
}

// Ends the data at its first NUL, for text that may carry one: what
// follows it is not looked at again.
static inline void ByteCursor_CutAtNul(TByteCursor *ptCur)
{
    size_t sizNul = 0;
    if (ByteCursor_FindByte(ptCur, 0, 0, &sizNul) == 0) {
        ptCur->sizLen = sizNul;
        if (ptCur->sizPos > sizNul)
            ptCur->sizPos = sizNul;
    }
}

// Copies the sizCount bytes at offset sizFrom into pszOut (sizSize bytes)
// with a NUL. 0 when they fit; -1 otherwise, with pszOut emptied (untouched
// when sizSize is 0).
static inline int ByteCursor_CopyText(const TByteCursor *ptCur, size_t sizFrom, size_t sizCount, char *pszOut,
                                      size_t sizSize)
{
    if (sizSize == 0)
        return -1;
    if (sizFrom > ptCur->sizLen || ptCur->sizLen - sizFrom < sizCount || sizCount >= sizSize) {
        pszOut[0] = '\0';
        return -1;
    }
    if (sizCount > 0)
        std::memcpy(pszOut, ptCur->pbyData + sizFrom, sizCount);
    pszOut[sizCount] = '\0';
    return 0;
}

// 0 with *pdwOut when the bytes left are 1 to sizMaxDigits decimal digits
// and nothing else, of a value at most dwMax; -1 otherwise. Moves nothing.
static inline int ByteCursor_ToUInt(const TByteCursor *ptCur, size_t sizMaxDigits, unsigned long dwMax,
                                    unsigned long *pdwOut)
{
    size_t sizLeft = ByteCursor_Left(ptCur);
    unsigned long v = 0;
    if (sizLeft == 0 || sizLeft > sizMaxDigits)
        return -1;
    for (size_t i = 0; i < sizLeft; ++i) {
        uint8_t by = ptCur->pbyData[ptCur->sizPos + i];
        if (by < '0' || by > '9' || (unsigned long)(by - '0') > dwMax || v > (dwMax - (unsigned long)(by - '0')) / 10u)
            return -1;
        v = v * 10u + (unsigned long)(by - '0');
    }
    *pdwOut = v;
    return 0;
}

// 0 with ptLine over the next line, without its LF and a CR just before
// the line's end; the cursor moves past the LF. A last line without LF is
// taken to the end. -1 when no byte is left.
static inline int ByteCursor_GetLine(TByteCursor *ptCur, TByteCursor *ptLine)
{
    if (ByteCursor_Left(ptCur) == 0)
        return -1;
    size_t sizStart = ptCur->sizPos;
    size_t sizNl = ptCur->sizLen;
    int bNl = ByteCursor_FindByte(ptCur, sizStart, '\n', &sizNl) == 0;
    size_t sizEnd = sizNl;
    if (sizEnd > sizStart && ptCur->pbyData[sizEnd - 1] == '\r')
        --sizEnd;
    ByteCursor_Init(ptLine, ptCur->pbyData + sizStart, sizEnd - sizStart);
    ptCur->sizPos = bNl ? sizNl + 1 : sizNl;
    return 0;
}

static inline uint8_t ByteCursor_Lower(uint8_t by)
{
    return (by >= 'A' && by <= 'Z') ? (uint8_t)(by - 'A' + 'a') : by;
}

// 1 when the bytes at the position start with the sizPrefix bytes
// pvPrefix, ASCII letters compared without case; else 0. Moves nothing.
static inline int ByteCursor_StartsNoCase(const TByteCursor *ptCur, const void *pvPrefix, size_t sizPrefix)
{
    if (ByteCursor_Left(ptCur) < sizPrefix)
        return 0;
    const uint8_t *pbyPrefix = (const uint8_t *)pvPrefix;
    for (size_t i = 0; i < sizPrefix; ++i)
        if (ByteCursor_Lower(ptCur->pbyData[ptCur->sizPos + i]) != ByteCursor_Lower(pbyPrefix[i]))
            return 0;
    return 1;
}

// 1 when the bytes left are exactly the sizWord bytes pvWord, ASCII letters
// compared without case; else 0.
static inline int ByteCursor_EqualsNoCase(const TByteCursor *ptCur, const void *pvWord, size_t sizWord)
{
    return ByteCursor_Left(ptCur) == sizWord && ByteCursor_StartsNoCase(ptCur, pvWord, sizWord);
}

#endif
