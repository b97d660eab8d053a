// The parser of a device's "/cgi-bin/sysinfo.cgi" reply: lines "key=value",
// read through a bounded cursor; malformed lines are skipped. Nothing blocks.
#include <cstring>

#include "ModelTablePriv.h"
#include "devicecgi/ModelTable.h"
#include "sdkcommon/ByteCursor.h"

namespace {

enum { KEY_MAX = 24, VALUE_MAX = 299, LINE_MAX_LEN = 298 };

const TSysInfoKey g_atKeys[] = {
    {"Model", SYSINFO_MODEL, SYSINFO_INDEX_NONE, 20},
    {"HostName", SYSINFO_TEXT, SYSINFO_INDEX_NONE, 32},
    {"Location", SYSINFO_TEXT, SYSINFO_INDEX_CAMERA, 32},
    {"CapVersion", SYSINFO_VERSION, SYSINFO_INDEX_NONE, 0},
    {"Event", SYSINFO_INTEGER, SYSINFO_INDEX_NONE, 0},
    {"RTSPPort", SYSINFO_INTEGER, SYSINFO_INDEX_NONE, 0},
    {"RTSPAccessName", SYSINFO_TEXT, SYSINFO_INDEX_NONE, 256},
    {"Preset", SYSINFO_TEXT, SYSINFO_INDEX_PRESET, 32},
    {"PTZEnabled", SYSINFO_INTEGER, SYSINFO_INDEX_CAMERA, 0},
    {"CameraNumber", SYSINFO_INTEGER, SYSINFO_INDEX_NONE, 0},
    {"UartNumber", SYSINFO_INTEGER, SYSINFO_INDEX_NONE, 0},
    {"DINumber", SYSINFO_INTEGER, SYSINFO_INDEX_NONE, 0},
    {"DONumber", SYSINFO_INTEGER, SYSINFO_INDEX_NONE, 0},
    {"VideoCodec", SYSINFO_LIST, SYSINFO_INDEX_NONE, 0},
    {"AudioCodec", SYSINFO_LIST, SYSINFO_INDEX_NONE, 0},
    {"MotionDetectionMethod", SYSINFO_INTEGER, SYSINFO_INDEX_NONE, 0},
    {"StreamingProtocol", SYSINFO_LIST, SYSINFO_INDEX_NONE, 0},
};
const int kKeyCount = (int)(sizeof(g_atKeys) / sizeof(g_atKeys[0]));

struct TListName {
    const char *pszName;
    int32_t iBit;
};
const TListName g_atVideo[] = {{"JPEG", 1}, {"H263", 2}, {"MP4V", 4}, {nullptr, 0}};
const TListName g_atAudio[] = {{"G722", 256}, {"G729", 512}, {"AAC4", 1024}, {"GAMR", 2048}, {nullptr, 0}};
const TListName g_atStream[] = {
    {"SG_JPEG_HTTP", 1},   {"MP_MJPEG_HTTP", 2},  {"3000_V_HTTP", 4},      {"3000_AV_TCP", 8},
    {"3000_AV_UDP", 16},   {"6000_AV_HTTP", 32},  {"6000_AV_UDP", 64},     {"6000_TALK_HTTP", 128},
    {"RTSP_RTP_UDP", 256}, {"RTSP_RTP_TCP", 512}, {"RTSP_RTP_HTTP", 1024}, {"RTSP_RTP_MCAST", 2048},
    {"RTP_MCAST", 4096},   {nullptr, 0}};

bool IsBlank(uint8_t by)
{
    return by == ' ' || by == '\t';
}

// The cursor's remaining bytes without leading and trailing blanks.
TByteCursor Trimmed(const uint8_t *pby, size_t n)
{
    while (n > 0 && IsBlank(pby[0])) {
        ++pby;
        --n;
    }
    while (n > 0 && IsBlank(pby[n - 1]))
        --n;
    TByteCursor t;
    ByteCursor_Init(&t, pby, n);
    return t;
}

// Next line ended by CR or LF; empty lines are returned too.
bool NextLine(TByteCursor *ptCur, TByteCursor *ptLine)
{
    if (ByteCursor_Left(ptCur) == 0)
        return false;
    const uint8_t *pby = ByteCursor_Here(ptCur);
    size_t n = ByteCursor_Left(ptCur), i = 0;
    while (i < n && pby[i] != '\r' && pby[i] != '\n')
        ++i;
    ByteCursor_Init(ptLine, pby, i);
    ByteCursor_Skip(ptCur, i < n ? i + 1 : i);
    return true;
}

bool SplitKeyValue(const TByteCursor &tLine, TByteCursor *ptKey, TByteCursor *ptValue)
{
    size_t sizEq = 0;
    if (ByteCursor_Len(&tLine) > LINE_MAX_LEN || ByteCursor_FindByte(&tLine, 0, '=', &sizEq) != 0)
        return false;
    *ptKey = Trimmed(tLine.pbyData, sizEq);
    *ptValue = Trimmed(tLine.pbyData + sizEq + 1, tLine.sizLen - sizEq - 1);
    return ByteCursor_Len(ptKey) <= KEY_MAX && ByteCursor_Len(ptValue) <= VALUE_MAX;
}

void CopyCut(char *pszOut, size_t sizOut, const TByteCursor &tValue, size_t sizMax)
{
    size_t n = ByteCursor_Len(&tValue);
    if (n > sizMax)
        n = sizMax;
    if (n > sizOut - 1)
        n = sizOut - 1;
    std::memcpy(pszOut, tValue.pbyData, n);
    pszOut[n] = '\0';
}

// The model and its channel digit (-1: no usable model).
int ParseModel(const TByteCursor &tValue, TSysInfoRecord *ptRec)
{
    const char *pch = (const char *)tValue.pbyData;
    size_t n = ByteCursor_Len(&tValue), sizPrefix = 0;
    const char *pszCode = ModelTable_AliasFor(pch, n, &sizPrefix);
    std::memset(ptRec->szModel, 0, sizeof(ptRec->szModel));
    if (pszCode != nullptr) {
        size_t c = std::strlen(pszCode);
        size_t k = n - sizPrefix < 14 ? n - sizPrefix : 14;
        std::memcpy(ptRec->szModel, pszCode, c);
        std::memcpy(ptRec->szModel + c, pch + sizPrefix, k);
    } else if (n != 20) {
        std::memcpy(ptRec->szModel, pch, n < 20 ? n : 20);
    }
    int iDigit = ModelTable_HexDigit((unsigned char)ptRec->szModel[3]);
    if (iDigit < 0) {
        std::memset(ptRec->szModel, 0, sizeof(ptRec->szModel));
        return -1;
    }
    return iDigit;
}

bool IsDigits(const TByteCursor &t)
{
    if (ByteCursor_Len(&t) == 0)
        return false;
    for (size_t i = 0; i < t.sizLen; ++i)
        if (t.pbyData[i] < '0' || t.pbyData[i] > '9')
            return false;
    return true;
}

// Index form check: the camera (and preset) a key names; false when it does not fit.
bool CheckKey(const TSysInfoKey &k, const TByteCursor &tKey, int iChannel, int *piCam, int *piPreset)
{
    size_t n = std::strlen(k.pszName);
    const uint8_t *pby = tKey.pbyData + n;
    size_t sizRest = tKey.sizLen - n;
    *piCam = 0;
    *piPreset = 0;
    switch (k.eIndex) {
    case SYSINFO_INDEX_NONE: return sizRest == 0;
    case SYSINFO_INDEX_CAMERA:
        if (iChannel == 1)
            return sizRest == 0;
        if (iChannel < 2 || sizRest != 1)
            return false;
        *piCam = ModelTable_HexDigit(pby[0]);
        return *piCam >= 0;
    case SYSINFO_INDEX_PRESET:
        if (iChannel == 1) {
            if (sizRest != 1 || pby[0] < '0' || pby[0] > '9')
                return false;
            *piPreset = pby[0] - '0';
            return true;
        }
        if (iChannel < 2 || sizRest != 3 || pby[1] != '-' || pby[2] < '0' || pby[2] > '9')
            return false;
        *piCam = ModelTable_HexDigit(pby[0]);
        *piPreset = pby[2] - '0';
        return *piCam >= 0;
    }
    return false;
}

int32_t SumNames(const TListName *ptTable, const TByteCursor &tValue)
{
    int32_t iBits = 0;
    size_t sizStart = 0;
    while (sizStart <= tValue.sizLen) {
        size_t sizComma = tValue.sizLen;
        if (ByteCursor_FindByte(&tValue, sizStart, ',', &sizComma) != 0)
            sizComma = tValue.sizLen;
        TByteCursor tPart = Trimmed(tValue.pbyData + sizStart, sizComma - sizStart);
        if (ByteCursor_Len(&tPart) <= 18)
            for (const TListName *p = ptTable; p->pszName != nullptr; ++p)
                if (ByteCursor_Len(&tPart) == std::strlen(p->pszName) &&
                    std::memcmp(tPart.pbyData, p->pszName, tPart.sizLen) == 0)
                    iBits |= p->iBit;  // a name given twice is still one codec
        sizStart = sizComma + 1;
    }
    return iBits;
}

void StoreValue(int iRow, const TByteCursor &tValue, int iCam, int iPreset, TSysInfoRecord *ptRec)
{
    const TSysInfoKey &k = g_atKeys[iRow];
    const char *pszName = k.pszName;
    if (k.eKind == SYSINFO_TEXT) {
        if (std::strcmp(pszName, "HostName") == 0)
            CopyCut(ptRec->szHostName, sizeof(ptRec->szHostName), tValue, (size_t)k.iLength);
        else if (std::strcmp(pszName, "Location") == 0)
            CopyCut(ptRec->aszLocation[iCam], sizeof(ptRec->aszLocation[iCam]), tValue, (size_t)k.iLength);
        else if (std::strcmp(pszName, "Preset") == 0 && iPreset < SYSINFO_PRESETS)
            CopyCut(ptRec->aszPreset[iCam][iPreset], sizeof(ptRec->aszPreset[iCam][iPreset]), tValue,
                    (size_t)k.iLength);
        else if (std::strcmp(pszName, "RTSPAccessName") == 0)
            CopyCut(ptRec->szRtspAccessName, sizeof(ptRec->szRtspAccessName), tValue, (size_t)k.iLength);
        return;
    }
    if (k.eKind == SYSINFO_INTEGER) {
        unsigned long ul = 0;
        if (!IsDigits(tValue) || ByteCursor_ToUInt(&tValue, 10, 0x7FFFFFFFul, &ul) != 0)
            return;
        int32_t i = (int32_t)ul;
        if (std::strcmp(pszName, "Event") == 0)
            ptRec->iEvent = i;
        else if (std::strcmp(pszName, "RTSPPort") == 0)
            ptRec->iRtspPort = i;
        else if (std::strcmp(pszName, "PTZEnabled") == 0)
            ptRec->aiPtzEnabled[iCam] = i;
        else if (std::strcmp(pszName, "CameraNumber") == 0)
            ptRec->iCameraNumber = i;
        else if (std::strcmp(pszName, "UartNumber") == 0)
            ptRec->iUartNumber = i;
        else if (std::strcmp(pszName, "DINumber") == 0)
            ptRec->iInputNumber = i;
        else if (std::strcmp(pszName, "DONumber") == 0)
            ptRec->iOutputNumber = i;
        else if (std::strcmp(pszName, "MotionDetectionMethod") == 0)
            ptRec->iMotionMethod = i;
        return;
    }
    if (k.eKind == SYSINFO_VERSION) {
        size_t n = ByteCursor_Len(&tValue);
        if (n > 4 || !IsDigits(tValue))
            return;
        int32_t iMajor = 0, iMinor = 0;
        for (size_t i = 0; i < n; ++i) {
            int d = tValue.pbyData[i] - '0';
            if (i < 2)
                iMajor = iMajor * 10 + d;
            else
                iMinor = iMinor * 10 + d;
        }
        ptRec->iCapVersion = (iMajor << 16) | iMinor;
        return;
    }
    if (k.eKind == SYSINFO_LIST) {
        if (std::strcmp(pszName, "VideoCodec") == 0)
            ptRec->iVideoCodec |= SumNames(g_atVideo, tValue);
        else if (std::strcmp(pszName, "AudioCodec") == 0)
            ptRec->iAudioCodec |= SumNames(g_atAudio, tValue);
        else
            ptRec->iStreamingProtocol |= SumNames(g_atStream, tValue);
    }
}

}  // namespace

int ModelTable_HexDigit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

const TSysInfoKey *ModelTable_SysInfoKeys(int *piCount)
{
    if (piCount != nullptr)
        *piCount = kKeyCount;
    return g_atKeys;
}

void ModelTable_InitSysInfo(TSysInfoRecord *ptRec)
{
    for (int i = 0; i < SYSINFO_CAMERAS; ++i)
        ptRec->aiPtzEnabled[i] = -1;
    ptRec->iCapVersion = -1;
    ptRec->iEvent = -1;
    ptRec->iCameraNumber = 1;
    ptRec->iMotionMethod = 1;
    ptRec->iVideoCodec = 0;
    ptRec->iAudioCodec = 0;
    ptRec->iStreamingProtocol = 0;
}

int ModelTable_ParseSysInfo(const char *pchReply, size_t sizLen, TSysInfoRecord *ptRec)
{
    if (ptRec == nullptr)
        return -1;
    ModelTable_InitSysInfo(ptRec);
    TByteCursor tAll, tLine, tKey, tValue;
    ByteCursor_Init(&tAll, pchReply, sizLen);
    ByteCursor_CutAtNul(&tAll);
    int iChannel = -1;
    bool bModel = false;
    TByteCursor tCur = tAll;
    while (NextLine(&tCur, &tLine)) {
        if (SplitKeyValue(tLine, &tKey, &tValue) && ByteCursor_Len(&tKey) == 5 &&
            std::memcmp(tKey.pbyData, "Model", 5) == 0) {
            bModel = true;
            iChannel = ParseModel(tValue, ptRec);
        }
    }
    if (!bModel || iChannel < 0)
        return -1;
    tCur = tAll;
    while (NextLine(&tCur, &tLine)) {
        if (!SplitKeyValue(tLine, &tKey, &tValue))
            continue;
        for (int iRow = 1; iRow < kKeyCount; ++iRow) {
            size_t n = std::strlen(g_atKeys[iRow].pszName);
            if (tKey.sizLen < n || std::memcmp(tKey.pbyData, g_atKeys[iRow].pszName, n) != 0)
                continue;
            int iCam = 0, iPreset = 0;
            if (CheckKey(g_atKeys[iRow], tKey, iChannel, &iCam, &iPreset))
                StoreValue(iRow, tValue, iCam, iPreset, ptRec);
            break;
        }
    }
    return 0;
}
