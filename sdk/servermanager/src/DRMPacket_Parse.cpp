// DRMPacket_Parse: one received discovery datagram into a packet record.
// Pure, never blocks; 0 for a usable reply, -1 otherwise.
#include "servermanager/DRMPacket.h"

#include "DRMCursor.h"

// Copies a text value with a terminator, cut to dwKeep characters.
static void CopyText(char *pszOut, uint32_t dwKeep, const TDRMCursor *ptValue)
{
    uint32_t dwCopy = ptValue->dwLen < dwKeep ? ptValue->dwLen : dwKeep;
    std::memcpy(pszOut, ptValue->pbyData, dwCopy);
    pszOut[dwCopy] = '\0';
}

// Sub-items of a container. An unknown, ill-sized or cut-off sub-item ends
// the container quietly: newer firmware adds sub-items we need not refuse.
static void ParseContainer(TDRMCursor *ptBox, TDRMPacket *ptPacket)
{
    uint8_t byType = 0;
    uint8_t byLen = 0;
    TDRMCursor tValue;
    while (DRMCursor_GetU8(ptBox, &byType) == 0 && DRMCursor_GetU8(ptBox, &byLen) == 0) {
        bool bLenOk = (byType == 6 || byType == 7)   ? byLen == 2
                      : (byType == 8)                ? byLen <= 5
                      : (byType == 9)                ? byLen <= 40
                      : (byType == 16)               ? byLen == 4
                                                     : false;
        if (!bLenOk || DRMCursor_Split(ptBox, byLen, &tValue) != 0)
            return;
        switch (byType) {
        case 6:
            std::memcpy(&ptPacket->wHTTPPort, tValue.pbyData, 2);
            break;
        case 7:
            std::memcpy(&ptPacket->wPort2, tValue.pbyData, 2);
            break;
        case 8:
            CopyText(ptPacket->szShortText, 5, &tValue);
            break;
        case 9:
            CopyText(ptPacket->szModelName, 40, &tValue);
            break;
        default:
            std::memcpy(&ptPacket->dwFlags, tValue.pbyData, 4);
            break;
        }
    }
}

int DRMPacket_Parse(const uint8_t *pbyData, uint32_t dwLen, TDRMPacket *ptPacket)
{
    int iResult = -1;
    TDRMCursor tCur;
    TDRMCursor tValue;
    uint8_t byType = 0;
    uint8_t byLen = 0;

    if (pbyData == nullptr || ptPacket == nullptr || dwLen == 0)
        return -1;
    DRMCursor_Init(&tCur, pbyData, dwLen);
    DRMCursor_GetU8(&tCur, &byType);
    ptPacket->dwType = byType;
    if (DRMCursor_GetU32LE(&tCur, &ptPacket->dwRequestId) != 0)
        goto exit;

    while (DRMCursor_Left(&tCur) > 2) {
        DRMCursor_GetU8(&tCur, &byType);
        DRMCursor_GetU8(&tCur, &byLen);
        if (DRMCursor_Split(&tCur, byLen, &tValue) != 0)
            goto exit;
        switch (byType) {
        case 1:
            if (byLen == 0)
                goto exit;
            CopyText(ptPacket->szName, 40, &tValue);
            break;
        case 2:
            if (byLen != 6)
                goto exit;
            std::memcpy(ptPacket->abyMAC, tValue.pbyData, 6);
            break;
        case 3:
            if (byLen != 4)
                goto exit;
            std::memcpy(ptPacket->abyIPAddr, tValue.pbyData, 4);
            break;
        case 4:
            if (byLen == 0)
                goto exit;
            ParseContainer(&tValue, ptPacket);
            break;
        case 5:
            if (byLen != 4)
                goto exit;
            std::memcpy(&ptPacket->dwValue, tValue.pbyData, 4);
            break;
        default:
            goto exit;
        }
    }
    // A trailing fragment of an item header means the datagram was cut.
    if (DRMCursor_Left(&tCur) != 0 || ptPacket->wHTTPPort == 0)
        goto exit;
    iResult = 0;
exit:
    return iResult;
}
