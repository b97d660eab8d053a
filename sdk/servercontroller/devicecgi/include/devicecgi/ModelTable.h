// Capability records of the older-generation devices: the built-in model
// table (model codes to capability profiles) and the parser of a device's
// "/cgi-bin/sysinfo.cgi" reply (lines "key=value").
// Ownership: constant tables; every output record is the caller's.
// Threads: any (no state). Time-outs: none.
// Results: 0 or -1 unless said otherwise.
#ifndef DEVICECGI_MODELTABLE_H
#define DEVICECGI_MODELTABLE_H

#include <cstddef>
#include <cstdint>

#include "sdkcommon/SCode.h"

#define DEVCAP_NAME_SIZE 20
#define DEVCAP_URL_SIZE 40
#define DEVCAP_VSIZE_SIZE 12

typedef struct TDeviceCapability {
    char szName[DEVCAP_NAME_SIZE];  // model code
    int32_t iCameraCount;
    int32_t iSerialCount;
    int32_t iDICount;
    int32_t iDOCount;
    int32_t iVideoCodec;  // bits of the video codec list
    int32_t iAudioCodec;  // bits of the audio codec list
    char szVideoUrl[DEVCAP_URL_SIZE];
    char szRxUrl[DEVCAP_URL_SIZE];
    char szTxUrl[DEVCAP_URL_SIZE];
    char szQuadUrl[DEVCAP_URL_SIZE];
    char szPtzUrl[DEVCAP_URL_SIZE];
    char szRecallUrl[DEVCAP_URL_SIZE];
    char szPresetUrl[DEVCAP_URL_SIZE];
    char szGetDIUrl[DEVCAP_URL_SIZE];
    char szSetDOUrl[DEVCAP_URL_SIZE];
    char szUartUrl[DEVCAP_URL_SIZE];
    int32_t iMotionWinCount;
    char szDefaultVSize[DEVCAP_VSIZE_SIZE];
    int32_t iDefaultQuality;
    int32_t iDefaultProtocol;
    int32_t iDefaultMediaType;
    int32_t iFlag;
} TDeviceCapability;

typedef enum { SYSINFO_MODEL, SYSINFO_TEXT, SYSINFO_INTEGER, SYSINFO_VERSION, SYSINFO_LIST } ESysInfoKind;
typedef enum { SYSINFO_INDEX_NONE, SYSINFO_INDEX_CAMERA, SYSINFO_INDEX_PRESET } ESysInfoIndex;

// One row of the reply's key table.
typedef struct TSysInfoKey {
    const char *pszName;
    ESysInfoKind eKind;
    ESysInfoIndex eIndex;
    int32_t iLength;  // longest text kept (text kinds)
} TSysInfoKey;

#define SYSINFO_CAMERAS 16
#define SYSINFO_PRESETS 20

typedef struct TSysInfoRecord {
    char szModel[21];
    char szHostName[33];
    char aszLocation[SYSINFO_CAMERAS][33];
    char aszPreset[SYSINFO_CAMERAS][SYSINFO_PRESETS][32];
    char szRtspAccessName[258];
    int32_t aiPtzEnabled[SYSINFO_CAMERAS];
    int32_t iCapVersion;  // major << 16 | minor; -1 unknown
    int32_t iEvent;
    int32_t iRtspPort;
    int32_t iCameraNumber;
    int32_t iUartNumber;
    int32_t iInputNumber;
    int32_t iOutputNumber;
    int32_t iVideoCodec;
    int32_t iAudioCodec;
    int32_t iMotionMethod;
    int32_t iStreamingProtocol;
} TSysInfoRecord;

// Video codec bits; audio codec bits; streaming protocol bits (see the tables in ModelTable.cpp).
#define VCODEC_JPEG 1
#define VCODEC_H263 2
#define VCODEC_MP4V 4
#define ACODEC_G722 256
#define ACODEC_G729 512
#define ACODEC_AAC4 1024
#define ACODEC_GAMR 2048

#define MODELTABLE_ROWS 89

// The first model row whose code prefixes pszName: its profile into *ptOut
// (name = pszName, at most 19 characters). -1 (ptOut untouched) when none.
int ModelTable_GetProfile(const char *pszName, TDeviceCapability *ptOut);
// Alias rows for names longer than 13 characters; else the first 11 characters
// of a name (at least 11 long) that a model row prefixes. pszOut: 20 bytes.
int ModelTable_NormalizeName(const char *pszName, char *pszOut);
// NormalizeName, then GetProfile.
int ModelTable_Lookup(const char *pszName, TDeviceCapability *ptOut);
// 89 heap texts of 20 bytes, the rows' codes in table order. 0 or ERR_OUT_OF_MEMORY.
SCODE ModelTable_CreateList(char ***pppszList, int32_t *piCount);
void ModelTable_FreeList(char ***pppszList);
void ModelTable_GetVersion(uint8_t *pby1, uint8_t *pby2, uint8_t *pby3, uint8_t *pby4);

// Defaults of a parsed reply (PTZ flags, version and event -1, one camera, motion method 1).
void ModelTable_InitSysInfo(TSysInfoRecord *ptRec);
// Parses sizLen bytes of a reply (no terminator needed) into a cleared record.
// -1 when no usable "Model" line was found (the record keeps its defaults).
int ModelTable_ParseSysInfo(const char *pchReply, size_t sizLen, TSysInfoRecord *ptRec);
// The 17 key rows; *piCount gets their number.
const TSysInfoKey *ModelTable_SysInfoKeys(int *piCount);
// 0-15 for a hexadecimal digit, else -1.
int ModelTable_HexDigit(int iChar);

#endif
