// A bounded read cursor over outside bytes: every fetch checks what is left
// and fails instead of reading past the end. Threads: any (caller's record).
#ifndef SERVERMANAGER_DRMCURSOR_H
#define SERVERMANAGER_DRMCURSOR_H

#include <cstdint>
#include <cstring>

typedef struct {
    const uint8_t *pbyData;
    uint32_t dwLen;
    uint32_t dwPos;
} TDRMCursor;

static inline void DRMCursor_Init(TDRMCursor *ptCur, const uint8_t *pbyData, uint32_t dwLen)
{
    ptCur->pbyData = pbyData;
    ptCur->dwLen = dwLen;
    ptCur->dwPos = 0;
}

static inline uint32_t DRMCursor_Left(const TDRMCursor *ptCur)
{
    return ptCur->dwLen - ptCur->dwPos;
}

// 0 with the byte; -1 at the end.
static inline int DRMCursor_GetU8(TDRMCursor *ptCur, uint8_t *pby)
{
    if (DRMCursor_Left(ptCur) < 1)
        return -1;
    *pby = ptCur->pbyData[ptCur->dwPos++];
    return 0;
}

// 0 with dwCount bytes copied to pbyOut; -1 (nothing taken) when fewer are left.
static inline int DRMCursor_GetBytes(TDRMCursor *ptCur, void *pvOut, uint32_t dwCount)
{
    if (DRMCursor_Left(ptCur) < dwCount)
        return -1;
    std::memcpy(pvOut, ptCur->pbyData + ptCur->dwPos, dwCount);
    ptCur->dwPos += dwCount;
    return 0;
}

// 0 with the 32-bit little-endian word; -1 when fewer than 4 bytes are left.
static inline int DRMCursor_GetU32LE(TDRMCursor *ptCur, uint32_t *pdw)
{
    uint8_t aby[4];
    if (DRMCursor_GetBytes(ptCur, aby, 4) != 0)
        return -1;
    *pdw = (uint32_t)aby[0] | ((uint32_t)aby[1] << 8) | ((uint32_t)aby[2] << 16) | ((uint32_t)aby[3] << 24);
    return 0;
}

// 0 with ptSub covering the next dwCount bytes, which this cursor skips; -1
// when fewer are left.
static inline int DRMCursor_Split(TDRMCursor *ptCur, uint32_t dwCount, TDRMCursor *ptSub)
{
    if (DRMCursor_Left(ptCur) < dwCount)
        return -1;
    DRMCursor_Init(ptSub, ptCur->pbyData + ptCur->dwPos, dwCount);
    ptCur->dwPos += dwCount;
    return 0;
}

#endif
