// The bounded byte source under the firmware-file reader: an open file or a
// memory image, with its size learnt once so that no length field taken from
// the file can move a read or a skip past its end.
#include <sys/stat.h>

#include <cstring>

#include "FirmwareFilePriv.h"

void FWSource_InitMem(TFWSource *ptSrc, const uint8_t *pbyData, uint32_t dwLen)
{
    ptSrc->pFile = nullptr;
    ptSrc->pbyData = pbyData;
    ptSrc->qwSize = pbyData ? dwLen : 0;
    ptSrc->qwPos = 0;
}

int FWSource_OpenFile(TFWSource *ptSrc, const char *pszPath)
{
    int iResult = -1;
    struct stat tStat;
    FILE *pFile = std::fopen(pszPath, "rb");

    FWSource_InitMem(ptSrc, nullptr, 0);
    if (pFile == nullptr)
        goto exit;
    // A folder opens on some systems; it is no firmware file.
    if (fstat(fileno(pFile), &tStat) != 0 || !S_ISREG(tStat.st_mode) || tStat.st_size < 0)
        goto exit;
    ptSrc->pFile = pFile;
    ptSrc->qwSize = (uint64_t)tStat.st_size;
    pFile = nullptr;
    iResult = 0;
exit:
    if (pFile != nullptr)
        std::fclose(pFile);
    return iResult;
}

void FWSource_Close(TFWSource *ptSrc)
{
    if (ptSrc->pFile != nullptr)
        std::fclose(ptSrc->pFile);
    FWSource_InitMem(ptSrc, nullptr, 0);
}

uint32_t FWSource_Read(TFWSource *ptSrc, void *pvOut, uint32_t dwCount)
{
    uint64_t qwLeft = ptSrc->qwSize - ptSrc->qwPos;
    uint32_t dwTake = qwLeft < dwCount ? (uint32_t)qwLeft : dwCount;
    size_t sizGot = dwTake;

    if (dwTake == 0)
        return 0;
    if (ptSrc->pFile != nullptr) {
        sizGot = std::fread(pvOut, 1, dwTake, ptSrc->pFile);
        // The file shrank or failed under us: its end is here now.
        if (sizGot < dwTake)
            ptSrc->qwSize = ptSrc->qwPos + sizGot;
    } else {
        std::memcpy(pvOut, ptSrc->pbyData + ptSrc->qwPos, dwTake);
    }
    ptSrc->qwPos += sizGot;
    return (uint32_t)sizGot;
}

int FWSource_Seek(TFWSource *ptSrc, uint64_t qwPos)
{
    if (qwPos > ptSrc->qwSize)
        return -1;
    if (ptSrc->pFile != nullptr && fseeko(ptSrc->pFile, (off_t)qwPos, SEEK_SET) != 0)
        return -1;
    ptSrc->qwPos = qwPos;
    return 0;
}

int FWSource_Skip(TFWSource *ptSrc, uint64_t qwCount)
{
    if (qwCount > ptSrc->qwSize - ptSrc->qwPos)
        return -1;
    return FWSource_Seek(ptSrc, ptSrc->qwPos + qwCount);
}
