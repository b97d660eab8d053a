// The parser of a device's "/cgi-bin/sysinfo.cgi" reply: lines "key=value",
// read through a bounded cursor; malformed lines are skipped. Nothing blocks.
#include <cstring>

#include "ModelTablePriv.h"

namespace {

// Drives the parser: key name, kind of value, kind of index, and for text rows the most characters
// stored. "Model" must stay first, because ModelTable_ParseSysInfo starts its second pass at row
// 1. No name here begins another; if one did, the earlier row would take the other's keys. A name
// with its index must also fit into MODELTABLE_KEY_MAX.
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

// One name of a list value and the bit it sets. A null name ends each table, so it has to stay
// last.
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

// The list table of a list row.
const TListName *ListOf(const TSysInfoKey &tRow)
{
    if (std::strcmp(tRow.pszName, "VideoCodec") == 0)
        return g_atVideo;
    if (std::strcmp(tRow.pszName, "AudioCodec") == 0)
        return g_atAudio;
    // Every list row not named above lands here, so a new list key needs its own test before this
    // line.
    return g_atStream;
}

}  // namespace

// Despite the name no bytes are copied: the cursor points into the reply, which must outlive it. A
// text of blanks alone gives length 0.
TByteCursor ModelTable_CopyTrimmed(const uint8_t *pby, size_t n)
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

// CR and LF each end a line, so "a\r\nb" yields "a", an empty line and "b". The empty one does no
// harm, as it has no '=' and the split refuses it.
bool ModelTable_NextLine(TByteCursor *ptCur, TByteCursor *ptLine)
{
    while (ByteCursor_Left(ptCur) != 0) {
        const uint8_t *pby = ByteCursor_Here(ptCur);
        size_t n = ByteCursor_Left(ptCur), i = 0;
        while (i < n && pby[i] != '\r' && pby[i] != '\n')
            ++i;
        ByteCursor_Init(ptLine, pby, i);
        // The cursor moves on before the length is judged, so an overlong line is consumed too and
        // the loop always advances. The last line may lack its line end.
        ByteCursor_Skip(ptCur, i < n ? i + 1 : i);
        if (i <= MODELTABLE_LINE_MAX)
            return true;
    }
    return false;
}

// Only the first '=' divides: "HostName = a=b" gives the key "HostName" and the value "a=b". The
// lengths are judged after trimming. Both cursors may have been written even when the result is
// false, and an empty value is accepted.
bool ModelTable_SplitKeyValue(const TByteCursor &tLine, TByteCursor *ptKey, TByteCursor *ptValue)
{
    size_t sizEq = 0;
    if (ByteCursor_FindByte(&tLine, 0, '=', &sizEq) != 0)
        return false;
    *ptKey = ModelTable_CopyTrimmed(tLine.pbyData, sizEq);
    *ptValue = ModelTable_CopyTrimmed(tLine.pbyData + sizEq + 1, tLine.sizLen - sizEq - 1);
    return ByteCursor_Len(ptKey) <= MODELTABLE_KEY_MAX && ByteCursor_Len(ptValue) <= MODELTABLE_VALUE_MAX;
}

// Whichever of the two limits is smaller applies, and the text is always terminated. sizOut must
// be at least 1.
void ModelTable_CopyValue(char *pszOut, size_t sizOut, const TByteCursor &tValue, size_t sizMax)
{
    size_t n = ByteCursor_Len(&tValue);
    if (n > sizMax)
        n = sizMax;
    if (n > sizOut - 1)
        n = sizOut - 1;
    std::memcpy(pszOut, tValue.pbyData, n);
    pszOut[n] = '\0';
}

// Fills szModel and returns its fourth character as a hexadecimal digit, the channel digit that
// later decides how indexed keys are read. A '4' there gives 4, an 'A' gives 10.
int ModelTable_ParseModel(const TByteCursor &tValue, TSysInfoRecord *ptRec)
{
    const char *pch = (const char *)tValue.pbyData;
    size_t n = ByteCursor_Len(&tValue), sizPrefix = 0;
    const char *pszCode = ModelTable_AliasFor(pch, n, &sizPrefix);
    // The copies below add no terminator; they rely on this clearing, which also removes the model
    // of an earlier "Model" line.
    std::memset(ptRec->szModel, 0, sizeof(ptRec->szModel));
    if (pszCode != nullptr) {
        size_t c = std::strlen(pszCode);
        // After an alias the model is the alias code plus at most 14 characters of what followed
        // the prefix.
        size_t k = n - sizPrefix < 14 ? n - sizPrefix : 14;
        std::memcpy(ptRec->szModel, pszCode, c);
        std::memcpy(ptRec->szModel + c, pch + sizPrefix, k);
    } else if (n != 20) {
        // Longer values are cut to 20 characters. One of exactly 20 without an alias is not
        // copied, so the model stays empty and the digit test below returns -1.
        std::memcpy(ptRec->szModel, pch, n < 20 ? n : 20);
    }
    int iDigit = ModelTable_HexDigit((unsigned char)ptRec->szModel[3]);
    if (iDigit < 0) {
        std::memset(ptRec->szModel, 0, sizeof(ptRec->szModel));
        return -1;
    }
    return iDigit;
}

// The length is compared first, so memcmp stays within the key. The extra characters are only
// counted, and the caller has to check them: "Location2" fits "Location" with one extra.
bool ModelTable_KeyLengthMatches(const TByteCursor &tKey, const char *pszName, size_t sizExtra)
{
    size_t n = std::strlen(pszName);
    return tKey.sizLen == n + sizExtra && std::memcmp(tKey.pbyData, pszName, n) == 0;
}

// With channel digit 1 the key carries no index and means camera 0. From 2 up it must end in one
// hexadecimal digit, which is the camera index itself: "Location3" gives 3, "LocationA" gives 10.
// Digit 0 fits no key. The upper bound is tested later, when the field is looked up.
bool ModelTable_CheckIndexedKey(const TSysInfoKey &tRow, const TByteCursor &tKey, int iChannel, int *piCam)
{
    *piCam = 0;
    if (iChannel == 1)
        return ModelTable_KeyLengthMatches(tKey, tRow.pszName, 0);
    if (iChannel < 2 || !ModelTable_KeyLengthMatches(tKey, tRow.pszName, 1))
        return false;
    *piCam = ModelTable_HexDigit(tKey.pbyData[tKey.sizLen - 1]);
    return *piCam >= 0;
}

// With channel digit 1, "Preset5" is camera 0, preset 5. From 2 up the form is camera, dash,
// preset, so "Preset2-7" is camera 2, preset 7.
bool ModelTable_CheckPresetKey(const TSysInfoKey &tRow, const TByteCursor &tKey, int iChannel, int *piCam,
                               int *piPreset)
{
    *piCam = 0;
    *piPreset = 0;
    // Points behind the name and is read only after the length test has passed, so the order of
    // the conditions below matters.
    const uint8_t *pby = tKey.pbyData + std::strlen(tRow.pszName);
    if (iChannel == 1) {
        if (!ModelTable_KeyLengthMatches(tKey, tRow.pszName, 1) || pby[0] < '0' || pby[0] > '9')
            return false;
        *piPreset = pby[0] - '0';
        return true;
    }
    if (iChannel < 2 || !ModelTable_KeyLengthMatches(tKey, tRow.pszName, 3) || pby[1] != '-' || pby[2] < '0' ||
        pby[2] > '9')
        return false;
    *piCam = ModelTable_HexDigit(pby[0]);
    *piPreset = pby[2] - '0';
    return *piCam >= 0;
}

// Clears both indexes first, so a key without an index always stands for camera 0 and preset 0.
// The channel digit matters only to the two indexed forms.
bool ModelTable_CheckKey(const TSysInfoKey &tRow, const TByteCursor &tKey, int iChannel, int *piCam, int *piPreset)
{
    *piCam = 0;
    *piPreset = 0;
    switch (tRow.eIndex) {
    case SYSINFO_INDEX_NONE: return ModelTable_KeyLengthMatches(tKey, tRow.pszName, 0);
    case SYSINFO_INDEX_CAMERA: return ModelTable_CheckIndexedKey(tRow, tKey, iChannel, piCam);
    case SYSINFO_INDEX_PRESET: return ModelTable_CheckPresetKey(tRow, tKey, iChannel, piCam, piPreset);
    }
    return false;
}

bool ModelTable_ParseNumber(const TByteCursor &tValue, int32_t *piOut)
{
    if (ByteCursor_Len(&tValue) == 0)
        return false;
    // Tested by hand so that signs, blanks and trailing letters make the value fail as a whole.
    for (size_t i = 0; i < tValue.sizLen; ++i)
        if (tValue.pbyData[i] < '0' || tValue.pbyData[i] > '9')
            return false;
    unsigned long ul = 0;
    // The limit is the largest int32_t, so the cast below keeps the value.
    if (ByteCursor_ToUInt(&tValue, 10, 0x7FFFFFFFul, &ul) != 0)
        return false;
    *piOut = (int32_t)ul;
    return true;
}

// Three digits give at most 999, so the sum cannot overflow. Leading zeros are accepted: "07" is
// 7.
bool ModelTable_ParseSmallNumber(const char *pszDigits, int32_t *piOut)
{
    size_t n = std::strlen(pszDigits);
    if (n < 1 || n > 3)
        return false;
    int32_t i = 0;
    for (size_t k = 0; k < n; ++k) {
        if (pszDigits[k] < '0' || pszDigits[k] > '9')
            return false;
        i = i * 10 + (pszDigits[k] - '0');
    }
    *piOut = i;
    return true;
}

// A start beyond the end of the value is no error; it gives an empty text and 0, which
// ModelTable_ParseVersion uses for a missing minor number.
int ModelTable_CopyDigits(const TByteCursor &tValue, size_t sizFrom, size_t sizCount, char *pszOut)
{
    int n = 0;
    for (size_t i = sizFrom; i < tValue.sizLen && i < sizFrom + sizCount; ++i) {
        char ch = (char)tValue.pbyData[i];
        if (ch < '0' || ch > '9') {
            pszOut[0] = '\0';
            return -1;
        }
        pszOut[n++] = ch;
    }
    pszOut[n] = '\0';
    return n;
}

// Packs the major number into the high 16 bits and the minor into the low ones. "0301" becomes 3
// and 1, stored as 0x00030001; "3" alone becomes 0x00030000.
bool ModelTable_ParseVersion(const TByteCursor &tValue, int32_t *piOut)
{
    if (ByteCursor_Len(&tValue) == 0 || ByteCursor_Len(&tValue) > 4)
        return false;
    char szMajor[3], szMinor[3];
    int32_t iMajor = 0, iMinor = 0;
    if (ModelTable_CopyDigits(tValue, 0, 2, szMajor) < 1 || !ModelTable_ParseSmallNumber(szMajor, &iMajor))
        return false;
    int n = ModelTable_CopyDigits(tValue, 2, 2, szMinor);
    // No digits left means minor 0, while a character that is no digit spoils the whole version.
    if (n < 0 || (n > 0 && !ModelTable_ParseSmallNumber(szMinor, &iMinor)))
        return false;
    *piOut = (iMajor << 16) | iMinor;
    return true;
}

// "JPEG, MP4V" gives 1 | 4 = 5 for VideoCodec. Names must match in full and in case; unknown ones
// are passed over without failing the value.
int32_t ModelTable_SumNames(const TSysInfoKey &tRow, const TByteCursor &tValue)
{
    const TListName *ptTable = ListOf(tRow);
    int32_t iBits = 0;
    size_t sizStart = 0;
    // The comparison includes the end, so an empty part after a last comma is still handled. The
    // loop then stops, because sizStart moves one past the length.
    while (sizStart <= tValue.sizLen) {
        size_t sizComma = tValue.sizLen;
        if (ByteCursor_FindByte(&tValue, sizStart, ',', &sizComma) != 0)
            sizComma = tValue.sizLen;
        TByteCursor tPart = ModelTable_CopyTrimmed(tValue.pbyData + sizStart, sizComma - sizStart);
        if (ByteCursor_Len(&tPart) <= 18)
            for (const TListName *p = ptTable; p->pszName != nullptr; ++p)
                if (ModelTable_KeyLengthMatches(tPart, p->pszName, 0))
                    iBits |= p->iBit;  // a name given twice is still one codec
        sizStart = sizComma + 1;
    }
    return iBits;
}

// Fields are found by key name, so the rows of g_atKeys may be reordered here without harm.
// *psizField is set only when a field is returned.
char *ModelTable_TextFieldOf(TSysInfoRecord *ptRec, int iRow, int iCam, int iPreset, size_t *psizField)
{
    // A camera index read from a hexadecimal digit can reach 15, so it is held against the array
    // size here before it is used.
    if (iRow < 0 || iRow >= kKeyCount || iCam < 0 || iCam >= SYSINFO_CAMERAS || iPreset < 0)
        return nullptr;
    const char *pszName = g_atKeys[iRow].pszName;
    char *psz = nullptr;
    if (std::strcmp(pszName, "HostName") == 0) {
        psz = ptRec->szHostName;
        *psizField = sizeof(ptRec->szHostName);
    } else if (std::strcmp(pszName, "Location") == 0) {
        psz = ptRec->aszLocation[iCam];
        *psizField = sizeof(ptRec->aszLocation[iCam]);
    } else if (std::strcmp(pszName, "Preset") == 0 && iPreset < SYSINFO_PRESETS) {
        psz = ptRec->aszPreset[iCam][iPreset];
        *psizField = sizeof(ptRec->aszPreset[iCam][iPreset]);
    } else if (std::strcmp(pszName, "RTSPAccessName") == 0) {
        psz = ptRec->szRtspAccessName;
        *psizField = sizeof(ptRec->szRtspAccessName);
    }
    return psz;
}

int32_t *ModelTable_NumberFieldOf(TSysInfoRecord *ptRec, int iRow, int iCam)
{
    // Must come before the table below, which already takes the address of the element at iCam.
    if (iRow < 0 || iRow >= kKeyCount || iCam < 0 || iCam >= SYSINFO_CAMERAS)
        return nullptr;
    // Built at each call because it holds pointers into this record. A new number key needs a row
    // both here and in g_atKeys, or its values are dropped.
    const struct {
        const char *pszName;
        int32_t *pi;
    } k[] = {
        {"CapVersion", &ptRec->iCapVersion},
        {"Event", &ptRec->iEvent},
        {"RTSPPort", &ptRec->iRtspPort},
        {"PTZEnabled", &ptRec->aiPtzEnabled[iCam]},
        {"CameraNumber", &ptRec->iCameraNumber},
        {"UartNumber", &ptRec->iUartNumber},
        {"DINumber", &ptRec->iInputNumber},
        {"DONumber", &ptRec->iOutputNumber},
        {"VideoCodec", &ptRec->iVideoCodec},
        {"AudioCodec", &ptRec->iAudioCodec},
        {"MotionDetectionMethod", &ptRec->iMotionMethod},
        {"StreamingProtocol", &ptRec->iStreamingProtocol},
    };
    for (const auto &e : k)
        if (std::strcmp(e.pszName, g_atKeys[iRow].pszName) == 0)
            return e.pi;
    return nullptr;
}

// A value that does not parse leaves the field as it was, which is the default from
// ModelTable_InitSysInfo unless an earlier line set it. A repeated text or number key overwrites,
// while a repeated list key adds its bits to those already set.
void ModelTable_StoreValue(int iRow, const TByteCursor &tValue, int iCam, int iPreset, TSysInfoRecord *ptRec)
{
    if (iRow < 0 || iRow >= kKeyCount)
        return;
    const TSysInfoKey &k = g_atKeys[iRow];
    if (k.eKind == SYSINFO_TEXT) {
        size_t sizField = 0;
        char *psz = ModelTable_TextFieldOf(ptRec, iRow, iCam, iPreset, &sizField);
        if (psz != nullptr)
            ModelTable_CopyValue(psz, sizField, tValue, (size_t)k.iLength);
        return;
    }
    int32_t *pi = ModelTable_NumberFieldOf(ptRec, iRow, iCam);
    if (pi == nullptr)
        return;
    int32_t i = 0;
    if (k.eKind == SYSINFO_INTEGER && ModelTable_ParseNumber(tValue, &i))
        *pi = i;
    else if (k.eKind == SYSINFO_VERSION && ModelTable_ParseVersion(tValue, &i))
        *pi = i;
    else if (k.eKind == SYSINFO_LIST)
        *pi |= ModelTable_SumNames(k, tValue);
}

// Any other character gives -1, including the NUL of an empty model; the callers take that as
// unusable.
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

// The table is static and must not be freed; piCount may be null.
const TSysInfoKey *ModelTable_SysInfoKeys(int *piCount)
{
    if (piCount != nullptr)
        *piCount = kKeyCount;
    return g_atKeys;
}

// -1 marks what the device has not reported, while the camera number and motion method start at 1.
// The list fields must start at 0, because later values are added by OR. Fields not named here,
// such as iRtspPort and the texts, keep what the caller put in.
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

// Reads the reply twice: first for the model, whose channel digit decides how indexed keys are
// spelt, then for everything else. The "Model" line may therefore stand anywhere. Without a usable
// model the result is -1, and the record then holds the defaults.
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
    while (ModelTable_NextLine(&tCur, &tLine)) {
        if (ModelTable_SplitKeyValue(tLine, &tKey, &tValue) && ModelTable_KeyLengthMatches(tKey, "Model", 0)) {
            bModel = true;
            // The last "Model" line counts, so an unusable one after a good one makes the parse
            // fail.
            iChannel = ModelTable_ParseModel(tValue, ptRec);
        }
    }
    if (!bModel || iChannel < 0)
        return -1;
    tCur = tAll;
    while (ModelTable_NextLine(&tCur, &tLine)) {
        if (!ModelTable_SplitKeyValue(tLine, &tKey, &tValue))
            continue;
        for (int iRow = 1; iRow < kKeyCount; ++iRow) {
            size_t n = std::strlen(g_atKeys[iRow].pszName);
            // Only the beginning of the key is compared here, to find the row; ModelTable_CheckKey
            // then judges the index. With channel digit 4, "Location2" finds the "Location" row
            // and stores for camera 2.
            if (tKey.sizLen < n || std::memcmp(tKey.pbyData, g_atKeys[iRow].pszName, n) != 0)
                continue;
            int iCam = 0, iPreset = 0;
            if (ModelTable_CheckKey(g_atKeys[iRow], tKey, iChannel, &iCam, &iPreset))
                ModelTable_StoreValue(iRow, tValue, iCam, iPreset, ptRec);
            // The first row that fits is final, so a key with a wrong index is dropped rather than
            // tried against later rows.
            break;
        }
    }
    return 0;
}
