// Text-header firmware files: the "_FV_HEAD_:" tag, and the checked container
// (big-endian length, size and byte-sum checks) with its version token. The
// file is scanned in 512-byte blocks keeping the previous block's last 32
// bytes, so a tag or token across a block edge is still found; nothing but
// the window is held. Blocks on file reads only.
#include <cstring>

#include "FirmwareFilePriv.h"

#define FW_BLOCK 512u
#define FW_KEEP 32u
#define FW_TOKEN_LEAD_MAX 10u  // characters between the NUL and the first '-'
#define FW_CONTAINER_HEAD 4u

static const char s_szVersionTag[] = "_FV_HEAD_:";

typedef struct {
    uint8_t aby[FW_KEEP + FW_BLOCK];
    uint32_t dwLen;   // bytes held
    uint64_t qwBase;  // source offset of aby[0]
    bool bEnd;        // no more bytes will come
} TFWWindow;

// What a test at one window position found.
enum { FW_MATCH_NO = 0, FW_MATCH_YES, FW_MATCH_MORE };

// Tests position dwAt of a window holding dwLen bytes; FW_MATCH_MORE asks for
// bytes behind the window (never returned when bEnd).
typedef int (*PFFWMatch)(const uint8_t *pby, uint32_t dwLen, uint32_t dwAt, bool bEnd, const void *pvArg);

// Scans the source from qwStart. 0 with *pdwAt the window index of the first
// match (the window still holds it); -1 when there is none.
static int ScanSource(TFWSource *ptSrc, uint64_t qwStart, PFFWMatch pfMatch, const void *pvArg, TFWWindow *ptWin,
                      uint32_t *pdwAt)
{
    uint32_t dwAt = 0;
    uint32_t dwShift = 0;
    int iMatch = FW_MATCH_NO;

    ptWin->dwLen = 0;
    ptWin->qwBase = qwStart;
    ptWin->bEnd = false;
    if (FWSource_Seek(ptSrc, qwStart) != 0)
        return -1;
    while (!ptWin->bEnd) {
        if (ptWin->dwLen > FW_KEEP) {
            dwShift = ptWin->dwLen - FW_KEEP;
            std::memmove(ptWin->aby, ptWin->aby + dwShift, FW_KEEP);
            ptWin->qwBase += dwShift;
            ptWin->dwLen = FW_KEEP;
            // A pending test always lies in the kept tail.
            dwAt = dwAt > dwShift ? dwAt - dwShift : 0;
        }
        uint32_t dwGot = FWSource_Read(ptSrc, ptWin->aby + ptWin->dwLen, FW_BLOCK);
        ptWin->dwLen += dwGot;
        ptWin->bEnd = dwGot < FW_BLOCK;
        for (; dwAt < ptWin->dwLen; ++dwAt) {
            iMatch = pfMatch(ptWin->aby, ptWin->dwLen, dwAt, ptWin->bEnd, pvArg);
            if (iMatch == FW_MATCH_YES) {
                *pdwAt = dwAt;
                return 0;
            }
            if (iMatch == FW_MATCH_MORE)
                break;
        }
    }
    return -1;
}

typedef struct {
    const uint8_t *pbyTag;
    uint32_t dwLen;
} TFWTag;

static int MatchTag(const uint8_t *pby, uint32_t dwLen, uint32_t dwAt, bool bEnd, const void *pvArg)
{
    const TFWTag *ptTag = (const TFWTag *)pvArg;

    if (pby[dwAt] != ptTag->pbyTag[0])
        return FW_MATCH_NO;
    if (dwLen - dwAt < ptTag->dwLen)
        return bEnd ? FW_MATCH_NO : FW_MATCH_MORE;
    return std::memcmp(pby + dwAt, ptTag->pbyTag, ptTag->dwLen) == 0 ? FW_MATCH_YES : FW_MATCH_NO;
}

static bool IsAsciiAlnum(uint8_t by)
{
    return (by >= '0' && by <= '9') || (by >= 'a' && by <= 'z') || (by >= 'A' && by <= 'Z');
}

static bool IsAsciiHex(uint8_t by)
{
    return (by >= '0' && by <= '9') || (by >= 'a' && by <= 'f') || (by >= 'A' && by <= 'F');
}

// Token: NUL, 0 to 10 characters, '-', 4 letters or digits, '-', 4 hex
// digits, then NUL or one character and NUL; dwAt is at the first '-'. On a
// match *pvArg (a uint32_t[2]) receives the window span of the version text.
static int MatchToken(const uint8_t *pby, uint32_t dwLen, uint32_t dwAt, bool bEnd, const void *pvArg)
{
    uint32_t *pdwSpan = (uint32_t *)const_cast<void *>(pvArg);
    uint32_t dwEnd = 0;
    uint32_t dwBack = 0;
    uint32_t i = 0;

    if (pby[dwAt] != '-')
        return FW_MATCH_NO;
    if (dwLen - dwAt <= 10)
        return bEnd ? FW_MATCH_NO : FW_MATCH_MORE;
    if (pby[dwAt + 5] != '-')
        return FW_MATCH_NO;
    for (i = 1; i <= 4; ++i) {
        if (!IsAsciiAlnum(pby[dwAt + i]) || !IsAsciiHex(pby[dwAt + 5 + i]))
            return FW_MATCH_NO;
    }
    if (pby[dwAt + 10] == 0) {
        dwEnd = dwAt + 10;
    } else {
        if (dwLen - dwAt <= 11)
            return bEnd ? FW_MATCH_NO : FW_MATCH_MORE;
        if (pby[dwAt + 11] != 0)
            return FW_MATCH_NO;
        dwEnd = dwAt + 11;
    }
    // The window keeps enough bytes before dwAt, except at the start of the
    // data, which nothing precedes.
    for (dwBack = 1; dwBack <= FW_TOKEN_LEAD_MAX + 1 && dwBack <= dwAt; ++dwBack) {
        if (pby[dwAt - dwBack] == 0) {
            pdwSpan[0] = dwAt - dwBack + 1;
            pdwSpan[1] = dwEnd;
            return FW_MATCH_YES;
        }
    }
    return FW_MATCH_NO;
}

static void CopyOut(char *pszOut, uint32_t dwSize, const uint8_t *pby, uint32_t dwLen)
{
    if (dwLen > dwSize - 1)
        dwLen = dwSize - 1;
    std::memcpy(pszOut, pby, dwLen);
    pszOut[dwLen] = '\0';
}

SCODE FirmwareFile_FindTagSource(TFWSource *ptSrc, const char *pszTag, char *pszOut, uint32_t dwSize)
{
    SCODE scResult = FIRMWAREFILE_E_NOT_FOUND;
    TFWWindow tWin;
    uint32_t dwAt = 0;
    uint32_t dwGot = 0;
    TFWTag tTag = {(const uint8_t *)pszTag, (uint32_t)strnlen(pszTag, FIRMWAREFILE_TAG_MAX + 1)};
    const void *pvNul = nullptr;

    if (tTag.dwLen == 0 || tTag.dwLen > FIRMWAREFILE_TAG_MAX)
        goto exit;
    if (ScanSource(ptSrc, 0, MatchTag, &tTag, &tWin, &dwAt) != 0)
        goto exit;
    // The text after the tag is read straight into the caller's buffer.
    if (FWSource_Seek(ptSrc, tWin.qwBase + dwAt + tTag.dwLen) != 0)
        goto exit;
    dwGot = FWSource_Read(ptSrc, pszOut, dwSize - 1);
    pvNul = std::memchr(pszOut, 0, dwGot);
    pszOut[pvNul ? (const char *)pvNul - pszOut : dwGot] = '\0';
    scResult = S_OK;
exit:
    return scResult;
}

SCODE FirmwareFile_ReadTextHeaderSource(TFWSource *ptSrc, char *pszVersion, uint32_t dwSize)
{
    SCODE scResult = S_OK;
    TFWWindow tWin;
    uint8_t abyHead[FW_CONTAINER_HEAD];
    uint32_t dwLen = 0;
    uint32_t dwGot = 0;
    uint32_t dwAt = 0;
    uint32_t adwSpan[2] = {0, 0};
    uint8_t bySum = 0;

    pszVersion[0] = '\0';
    if (FirmwareFile_FindTagSource(ptSrc, s_szVersionTag, pszVersion, dwSize) == S_OK)
        goto exit;
    scResult = FIRMWAREFILE_E_LENGTH;
    if (FWSource_Seek(ptSrc, 0) != 0 || FWSource_Read(ptSrc, abyHead, FW_CONTAINER_HEAD) != FW_CONTAINER_HEAD)
        goto exit;
    if (abyHead[0] != 0)
        goto exit;
    dwLen = ((uint32_t)abyHead[1] << 16) | ((uint32_t)abyHead[2] << 8) | abyHead[3];
    if (ptSrc->qwSize != (uint64_t)dwLen + 5u)
        goto exit;

    scResult = FIRMWAREFILE_E_SUM;
    FWSource_Seek(ptSrc, 0);
    while ((dwGot = FWSource_Read(ptSrc, tWin.aby, sizeof(tWin.aby))) > 0) {
        for (uint32_t i = 0; i < dwGot; ++i)
            bySum = (uint8_t)(bySum + tWin.aby[i]);
    }
    if (bySum != 0)
        goto exit;

    scResult = FIRMWAREFILE_E_NOT_FOUND;
    if (ScanSource(ptSrc, FW_CONTAINER_HEAD, MatchToken, adwSpan, &tWin, &dwAt) != 0)
        goto exit;
    CopyOut(pszVersion, dwSize, tWin.aby + adwSpan[0], adwSpan[1] - adwSpan[0]);
    scResult = S_OK;
exit:
    return scResult;
}

SCODE FirmwareFile_FindTag(const char *pszPath, const char *pszTag, char *pszOut, uint32_t dwSize)
{
    SCODE scResult = FIRMWAREFILE_E_NOT_FOUND;
    TFWSource tSrc;

    if (pszPath == nullptr || pszTag == nullptr || pszOut == nullptr || dwSize == 0)
        return ERR_INVALID_ARG;
    if (FWSource_OpenFile(&tSrc, pszPath) != 0)
        goto exit;
    scResult = FirmwareFile_FindTagSource(&tSrc, pszTag, pszOut, dwSize);
    FWSource_Close(&tSrc);
exit:
    return scResult;
}

SCODE FirmwareFile_ReadTextHeader(const char *pszPath, char *pszVersion, uint32_t dwSize)
{
    SCODE scResult = FIRMWAREFILE_E_OPEN;
    TFWSource tSrc;

    if (pszPath == nullptr || pszVersion == nullptr || dwSize == 0)
        return ERR_INVALID_ARG;
    pszVersion[0] = '\0';
    if (FWSource_OpenFile(&tSrc, pszPath) != 0)
        goto exit;
    scResult = FirmwareFile_ReadTextHeaderSource(&tSrc, pszVersion, dwSize);
    FWSource_Close(&tSrc);
exit:
    return scResult;
}
