// DRMPacket_Parse: one received discovery datagram into a packet record.
// Pure, never blocks; 0 for a usable reply, -1 otherwise.
#include "DRMPacket.h"

#include "sdkcommon/ByteCursor.h"

// Copies a text value with a terminator, cut to dwKeep characters.
static void CopyText(char *pszOut, size_t sizKeep, TByteCursor *ptValue)
{
    size_t sizCopy = ByteCursor_Left(ptValue) < sizKeep ? ByteCursor_Left(ptValue) : sizKeep;
    ByteCursor_GetBytes(ptValue, pszOut, sizCopy);
    pszOut[sizCopy] = '\0';
}

// Sub-items of a container. An unknown, ill-sized or cut-off sub-item ends
// the container quietly: newer firmware adds sub-items we need not refuse.
static void ParseContainer(TByteCursor *ptBox, TDRMPacket *ptPacket)
{
    uint8_t byType = 0;
    uint8_t byLen = 0;
    TByteCursor tValue;
    while (ByteCursor_GetU8(ptBox, &byType) == 0 && ByteCursor_GetU8(ptBox, &byLen) == 0) {
        bool bLenOk = (byType == 6 || byType == 7) ? byLen == 2
                      : (byType == 8)              ? byLen <= 5
                      : (byType == 9)              ? byLen <= 40
                      : (byType == 16)             ? byLen == 4
                                                   : false;
        if (!bLenOk || ByteCursor_Split(ptBox, byLen, &tValue) != 0)
            return;
        switch (byType) {
        case 6: ByteCursor_GetBytes(&tValue, &ptPacket->wHTTPPort, 2); break;
        case 7: ByteCursor_GetBytes(&tValue, &ptPacket->wPort2, 2); break;
        case 8: CopyText(ptPacket->szShortText, 5, &tValue); break;
        case 9: CopyText(ptPacket->szModelName, 40, &tValue); break;
        default: ByteCursor_GetBytes(&tValue, &ptPacket->dwFlags, 4); break;
        }
    }
}

int DRMPacket_Parse(const uint8_t *pbyData, uint32_t dwLen, TDRMPacket *ptPacket)
{
    int iResult = -1;
    TByteCursor tCur;
    TByteCursor tValue;
    uint8_t byType = 0;
    uint8_t byLen = 0;

    if (pbyData == nullptr || ptPacket == nullptr || dwLen == 0)
        return -1;
    ByteCursor_Init(&tCur, pbyData, dwLen);
    ByteCursor_GetU8(&tCur, &byType);
    ptPacket->dwType = byType;
    if (ByteCursor_GetU32LE(&tCur, &ptPacket->dwRequestId) != 0)
        goto exit;

    while (ByteCursor_Left(&tCur) > 2) {
        ByteCursor_GetU8(&tCur, &byType);
        ByteCursor_GetU8(&tCur, &byLen);
        if (ByteCursor_Split(&tCur, byLen, &tValue) != 0)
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
            ByteCursor_GetBytes(&tValue, ptPacket->abyMAC, 6);
            break;
        case 3:
            if (byLen != 4)
                goto exit;
            ByteCursor_GetBytes(&tValue, ptPacket->abyIPAddr, 4);
            break;
        case 4:
            if (byLen == 0)
                goto exit;
            ParseContainer(&tValue, ptPacket);
            break;
        case 5:
            if (byLen != 4)
                goto exit;
            ByteCursor_GetBytes(&tValue, &ptPacket->dwValue, 4);
            break;
        default: goto exit;
        }
    }
    // A trailing fragment of an item header means the datagram was cut.
    if (ByteCursor_Left(&tCur) != 0 || ptPacket->wHTTPPort == 0)
        goto exit;
    iResult = 0;
exit:
    return iResult;
}
