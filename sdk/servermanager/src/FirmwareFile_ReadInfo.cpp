// FirmwareFile_ReadInfo: the kind of a firmware file and its identity texts.
// Binary packages are walked record by record; damage ends the walk with
// result 0 and the fields read so far, since callers rely on the version and
// the kind. Blocks on file reads only.
#include <cstring>

#include "FirmwareFilePriv.h"
#include "oslayer/TextUtil.h"

#define FW_TEXT_MAX (FIRMWAREFILE_TEXT_SIZE - 1u)  // longest stored text kept
#define FW_LANG_CODE_MAX 7u

static const char s_szUnknownLanguage[] = "Unknown";

static bool ReadExact(TFWSource *ptSrc, uint8_t *pby, uint32_t dwCount)
{
    return FWSource_Read(ptSrc, pby, dwCount) == dwCount;
}

static uint32_t LoadLE32(const uint8_t *pby)
{
    return (uint32_t)pby[0] | ((uint32_t)pby[1] << 8) | ((uint32_t)pby[2] << 16) | ((uint32_t)pby[3] << 24);
}

static uint32_t LoadBE32(const uint8_t *pby)
{
    return ((uint32_t)pby[0] << 24) | ((uint32_t)pby[1] << 16) | ((uint32_t)pby[2] << 8) | (uint32_t)pby[3];
}

// The kind named by a magic word; -1 for none.
static int32_t KindOfMagic(uint32_t dwMagic)
{
    switch (dwMagic) {
    case FIRMWAREFILE_MAGIC_KIND0: return 0;
    case FIRMWAREFILE_MAGIC_KIND1: return 1;
    case FIRMWAREFILE_MAGIC_KIND2: return 2;
    case FIRMWAREFILE_MAGIC_KIND3_A:
    case FIRMWAREFILE_MAGIC_KIND3_B:
    case FIRMWAREFILE_MAGIC_KIND3_C: return 3;
    default: return -1;
    }
}

// The field that a stored-text record of this type fills; null for others.
static char *TextField(TFirmwareFileInfo *ptInfo, uint16_t wType)
{
    switch (wType) {
    case 1: return ptInfo->szVersion;
    case 2: return ptInfo->szText2;
    case 3: return ptInfo->szText3;
    case 4: return ptInfo->szText4;
    case 5: return ptInfo->szText5;
    case 9: return ptInfo->szText9;
    case 10: return ptInfo->szText10;
    default: return nullptr;
    }
}

static void SetLanguage(TFirmwareFileInfo *ptInfo, const char *pszName)
{
    size_t sizLen = std::strlen(pszName);
    if (sizLen > FW_TEXT_MAX)
        sizLen = FW_TEXT_MAX;
    std::memcpy(ptInfo->szLanguage, pszName, sizLen);
    ptInfo->szLanguage[sizLen] = '\0';
}

// A record of types 1 to 0x7fff: 16-bit big-endian length, then the bytes.
// false when the record cannot be read in full.
static bool ReadShortRecord(TFWSource *ptSrc, uint16_t wType, TFirmwareFileInfo *ptInfo)
{
    uint8_t abyLen[2];
    uint8_t abyData[FW_TEXT_MAX];
    char szCode[FW_LANG_CODE_MAX + 1];
    const char *pszName = nullptr;
    char *pszField = TextField(ptInfo, wType);
    uint32_t dwLen = 0;

    if (!ReadExact(ptSrc, abyLen, 2))
        return false;
    dwLen = ((uint32_t)abyLen[0] << 8) | abyLen[1];
    // Texts too long for their field are skipped whole, never cut.
    if (dwLen > FW_TEXT_MAX || (pszField == nullptr && wType != 8))
        return FWSource_Skip(ptSrc, dwLen) == 0;
    if (!ReadExact(ptSrc, abyData, dwLen))
        return false;
    if (pszField != nullptr) {
        FirmwareFile_DecodeText(abyData, (uint8_t *)pszField, (int32_t)dwLen);
        return true;
    }
    if (dwLen <= FW_LANG_CODE_MAX) {
        std::memcpy(szCode, abyData, dwLen);
        szCode[dwLen] = '\0';
        pszName = TextUtil_LanguageCodeToName(szCode);
    }
    SetLanguage(ptInfo, pszName ? pszName : s_szUnknownLanguage);
    return true;
}

// The records after the magic, to the end or the first damage.
static void ReadRecords(TFWSource *ptSrc, uint32_t dwMagic, TFirmwareFileInfo *ptInfo)
{
    uint8_t aby[8];
    uint16_t wType = 0;
    uint64_t qwSkip = 0;

    while (ReadExact(ptSrc, aby, 2)) {
        wType = (uint16_t)(((uint16_t)aby[0] << 8) | aby[1]);
        if (wType == 0) {
            if (!ReadExact(ptSrc, aby, 4))
                return;
            // 64-bit, so that a huge length cannot wrap into a short skip.
            qwSkip = (uint64_t)LoadBE32(aby) + (dwMagic == FIRMWAREFILE_MAGIC_KIND3_C ? 4u : 12u);
            if (FWSource_Skip(ptSrc, qwSkip) != 0)
                return;
        } else if (wType == 0x8000 || wType == 0x8001 || wType == 0x8003) {
            if (!ReadExact(ptSrc, aby, 8))
                return;
            uint32_t dwWant = wType == 0x8000   ? FIRMWAREFILE_MAGIC_KIND0
                              : wType == 0x8001 ? FIRMWAREFILE_MAGIC_KIND1
                                                : FIRMWAREFILE_MARKER_WORD;
            if (LoadLE32(aby + 4) != dwWant)
                return;
            if (wType == 0x8003)
                ptInfo->iMarkerSeen = 1;
        } else if (wType == 0x8005) {
            if (FWSource_Skip(ptSrc, 8) != 0)
                return;
        } else if (wType >= 0x8000) {
            if (!ReadExact(ptSrc, aby, 4) || FWSource_Skip(ptSrc, LoadLE32(aby)) != 0)
                return;
        } else if (!ReadShortRecord(ptSrc, wType, ptInfo)) {
            return;
        }
    }
}

SCODE FirmwareFile_ReadInfoSource(TFWSource *ptSrc, TFirmwareFileInfo *ptInfo)
{
    SCODE scResult = S_OK;
    uint8_t abyMagic[4];
    uint32_t dwMagic = 0;
    int32_t iKind = -1;

    if (FWSource_Seek(ptSrc, 0) == 0 && ReadExact(ptSrc, abyMagic, 4)) {
        dwMagic = LoadLE32(abyMagic);
        iKind = KindOfMagic(dwMagic);
    }
    if (iKind < 0) {
        ptInfo->iIsTextHeader = 1;
        scResult = FirmwareFile_ReadTextHeaderSource(ptSrc, ptInfo->szVersion, FIRMWAREFILE_TEXT_SIZE);
        goto exit;
    }
    ptInfo->iKind = iKind;
    ReadRecords(ptSrc, dwMagic, ptInfo);
exit:
    return scResult;
}

SCODE FirmwareFile_ReadInfoMem(const uint8_t *pbyData, uint32_t dwLen, TFirmwareFileInfo *ptInfo)
{
    TFWSource tSrc;

    if (ptInfo == nullptr || (pbyData == nullptr && dwLen != 0))
        return ERR_INVALID_ARG;
    FWSource_InitMem(&tSrc, pbyData, dwLen);
    return FirmwareFile_ReadInfoSource(&tSrc, ptInfo);
}

SCODE FirmwareFile_ReadInfo(const char *pszPath, TFirmwareFileInfo *ptInfo)
{
    SCODE scResult = S_OK;
    TFWSource tSrc;

    if (pszPath == nullptr || ptInfo == nullptr)
        return ERR_INVALID_ARG;
    if (FWSource_OpenFile(&tSrc, pszPath) != 0) {
        scResult = FIRMWAREFILE_E_OPEN;
        goto exit;
    }
    scResult = FirmwareFile_ReadInfoSource(&tSrc, ptInfo);
    FWSource_Close(&tSrc);
exit:
    return scResult;
}
