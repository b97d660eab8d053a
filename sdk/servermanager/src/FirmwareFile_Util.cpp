// Small pieces of the firmware-file format: the stored-text codec, the byte
// sum, the number reader, and the "version:" line file. Pure except for the
// one bounded read of FirmwareFile_ReadVersionHeader.
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "FirmwareFilePriv.h"

// Only this many bytes from the start of the file are looked at; a longer first line is cut here
// without an error.
#define FW_VERSION_FILE_READ 255u
static const char s_szVersionHeader[] = "version:";

// Adds the byte's index and a fixed base to each byte, modulo 256, so equal characters encode
// differently by position. pbyOut needs iLength + 1 bytes for the terminator.
SCODE FirmwareFile_EncodeText(const uint8_t *pbyIn, uint8_t *pbyOut, int32_t iLength)
{
    if (pbyIn == nullptr || pbyOut == nullptr)
        return ERR_INVALID_ARG;
    for (int32_t i = 0; i < iLength; ++i)
        pbyOut[i] = (uint8_t)(pbyIn[i] + (uint32_t)i + FIRMWAREFILE_TEXT_BASE);
    pbyOut[iLength > 0 ? iLength : 0] = 0;
    return S_OK;
}

// Undoes FirmwareFile_EncodeText by subtracting the same index and base. Each byte depends only on
// its own position, so pbyOut may be pbyIn itself.
SCODE FirmwareFile_DecodeText(const uint8_t *pbyIn, uint8_t *pbyOut, int32_t iLength)
{
    if (pbyIn == nullptr || pbyOut == nullptr)
        return ERR_INVALID_ARG;
    for (int32_t i = 0; i < iLength; ++i)
        pbyOut[i] = (uint8_t)(pbyIn[i] - (uint32_t)i - FIRMWAREFILE_TEXT_BASE);
    // A zero or negative length skips the loop and still leaves an empty string.
    pbyOut[iLength > 0 ? iLength : 0] = 0;
    return S_OK;
}

int32_t FirmwareFile_ByteSum(const uint8_t *pbyBuffer, int32_t iLength)
{
    // Unsigned, so a long buffer wraps instead of overflowing a signed sum; the result can
    // therefore be negative.
    uint32_t dwSum = 0;

    if (pbyBuffer == nullptr)
        return 0;
    for (int32_t i = 0; i < iLength; ++i)
        dwSum += pbyBuffer[i];
    return (int32_t)dwSum;
}

static uint32_t HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return (uint32_t)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (uint32_t)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return (uint32_t)(c - 'A' + 10);
    // Any other character counts as digit 0 and does not end the number: "0x1G2" gives 258.
    return 0;
}

int32_t FirmwareFile_Atoi(const char *pszText)
{
    uint32_t dwValue = 0;
    long lValue = 0;

    if (pszText == nullptr)
        return 0;
    // The prefix must come first: " 0x10" falls through to the decimal path and gives 0. Hex wraps
    // to its low 32 bits ("0xFFFFFFFF" gives -1), whereas decimal clamps.
    if (pszText[0] == '0' && (pszText[1] == 'x' || pszText[1] == 'X')) {
        for (const char *pc = pszText + 2; *pc != '\0'; ++pc)
            dwValue = dwValue * 16u + HexDigit(*pc);
        return (int32_t)dwValue;
    }
    // strtol, not atoi: out-of-range text is defined here.
    lValue = std::strtol(pszText, nullptr, 10);
    if (lValue > INT32_MAX)
        return INT32_MAX;
    if (lValue < INT32_MIN)
        return INT32_MIN;
    return (int32_t)lValue;
}

// "Version: A-B-C" gives the line "A-B-C" and the prefix "A-B", the text before the second dash.
// Both buffers hold dwSize bytes, which must be at least 1; on failure both are empty.
SCODE FirmwareFile_ParseVersionHeader(const uint8_t *pbyData, uint32_t dwLen, char *pszLine, char *pszPrefix,
                                      uint32_t dwSize)
{
    SCODE scResult = FIRMWAREFILE_E_NOT_FOUND;
    const uint32_t dwHead = sizeof(s_szVersionHeader) - 1;
    uint32_t dwStart = dwHead;
    uint32_t dwEnd = 0;
    uint32_t dwDashes = 0;
    uint32_t i = 0;

    pszLine[0] = '\0';
    pszPrefix[0] = '\0';
    if (dwLen < dwHead || strncasecmp((const char *)pbyData, s_szVersionHeader, dwHead) != 0)
        goto exit;
    while (dwStart < dwLen && (pbyData[dwStart] == ' ' || pbyData[dwStart] == '\t'))
        ++dwStart;
    dwEnd = dwStart;
    // Stopping at dwSize - 1 leaves room for the terminator. An overlong line is cut, and the
    // dashes are then counted in the cut text.
    while (dwEnd < dwLen && dwEnd - dwStart < dwSize - 1 && pbyData[dwEnd] != '\r' && pbyData[dwEnd] != '\n' &&
           pbyData[dwEnd] != '\0')
        ++dwEnd;
    if (dwEnd == dwStart)
        goto exit;
    std::memcpy(pszLine, pbyData + dwStart, dwEnd - dwStart);
    pszLine[dwEnd - dwStart] = '\0';
    for (i = 0; pszLine[i] != '\0'; ++i) {
        if (pszLine[i] == '-' && ++dwDashes == 2)
            break;
    }
    // The line is already copied, so it is emptied again to keep the failure result uniform.
    if (dwDashes < 2) {
        pszLine[0] = '\0';
        goto exit;
    }
    std::memcpy(pszPrefix, pszLine, i);
    pszPrefix[i] = '\0';
    scResult = S_OK;
exit:
    return scResult;
}

SCODE FirmwareFile_ReadVersionHeader(const char *pszPath, char *pszLine, char *pszPrefix, uint32_t dwSize)
{
    SCODE scResult = FIRMWAREFILE_E_NOT_FOUND;
    TFWSource tSrc;
    uint8_t abyData[FW_VERSION_FILE_READ];
    uint32_t dwGot = 0;

    if (pszPath == nullptr || pszLine == nullptr || pszPrefix == nullptr || dwSize == 0)
        return ERR_INVALID_ARG;
    pszLine[0] = '\0';
    pszPrefix[0] = '\0';
    if (FWSource_OpenFile(&tSrc, pszPath) != 0)
        goto exit;
    dwGot = FWSource_Read(&tSrc, abyData, sizeof(abyData));
    FWSource_Close(&tSrc);
    scResult = FirmwareFile_ParseVersionHeader(abyData, dwGot, pszLine, pszPrefix, dwSize);
exit:
    return scResult;
}
