// DRMPacket_Build: a packet record into a datagram. Pure, never blocks;
// 0 with the length, -1 when the type is not buildable or it does not fit.
#include <cstring>

#include "DRMPacket.h"

typedef struct {
    uint8_t *pbyBuf;
    uint32_t dwSize;
    uint32_t dwPos;
} TDRMWriter;

static uint32_t Writer_Left(const TDRMWriter *ptW)
{
    return ptW->dwSize - ptW->dwPos;
}

// Appends one item; -1 (nothing written) when it does not fit.
static int Writer_PutItem(TDRMWriter *ptW, uint8_t byType, const void *pvValue, uint32_t dwLen)
{
    if (dwLen > 255 || Writer_Left(ptW) < 2 + dwLen)
        return -1;
    ptW->pbyBuf[ptW->dwPos++] = byType;
    ptW->pbyBuf[ptW->dwPos++] = (uint8_t)dwLen;
    std::memcpy(ptW->pbyBuf + ptW->dwPos, pvValue, dwLen);
    ptW->dwPos += dwLen;
    return 0;
}

static int IsMACSet(const uint8_t *pbyMAC)
{
    for (int i = 0; i < 6; ++i)
        if (pbyMAC[i] != 0)
            return 1;
    return 0;
}

// Length of a text in a fixed field, not reading past the field.
static uint32_t FieldTextLen(const char *psz, uint32_t dwField)
{
    const void *pvEnd = std::memchr(psz, '\0', dwField);
    return pvEnd ? (uint32_t)((const char *)pvEnd - psz) : dwField;
}

int DRMPacket_Build(uint8_t *pbyBuf, uint32_t dwBufSize, uint32_t *pdwLen, const TDRMPacket *ptPacket)
{
    int iResult = -1;
    TDRMWriter tW = {pbyBuf, dwBufSize, 0};
    uint32_t dwType = 0;
    uint32_t dwText = 0;

    if (pbyBuf == nullptr || pdwLen == nullptr || ptPacket == nullptr || dwBufSize <= 2)
        return -1;
    dwType = ptPacket->dwType;
    if (dwType != DRMPACKET_TYPE_SEARCH && dwType != DRMPACKET_TYPE_REPLY && dwType != DRMPACKET_TYPE_ACK &&
        dwType != DRMPACKET_TYPE_REPLY_B && dwType != DRMPACKET_TYPE_REPLY_C)
        return -1;
    if (dwBufSize < 5)
        goto exit;
    pbyBuf[0] = (uint8_t)dwType;
    std::memcpy(pbyBuf + 1, &ptPacket->dwRequestId, 4);
    tW.dwPos = 5;

    if (dwType == DRMPACKET_TYPE_SEARCH) {
        if (IsMACSet(ptPacket->abyMAC) && Writer_PutItem(&tW, 2, ptPacket->abyMAC, 6) != 0)
            goto exit;
    } else if (dwType != DRMPACKET_TYPE_ACK) {
        // Name and model are optional: left out when empty or too long.
        dwText = FieldTextLen(ptPacket->szName, sizeof(ptPacket->szName));
        if (dwText >= 1 && dwText <= 254)
            (void)Writer_PutItem(&tW, 1, ptPacket->szName, dwText);
        if (Writer_Left(&tW) < 8 || Writer_PutItem(&tW, 2, ptPacket->abyMAC, 6) != 0)
            goto exit;
        dwText = FieldTextLen(ptPacket->szModelName, sizeof(ptPacket->szModelName));
        if (dwText >= 1 && dwText <= 254)
            (void)Writer_PutItem(&tW, 4, ptPacket->szModelName, dwText);
        if (Writer_Left(&tW) <= 5 || Writer_PutItem(&tW, 5, &ptPacket->dwValue, 4) != 0)
            goto exit;
    }
    *pdwLen = tW.dwPos;
    iResult = 0;
exit:
    return iResult;
}
