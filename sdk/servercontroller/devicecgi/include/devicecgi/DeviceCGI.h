// The older-generation device driver: a pool of device contexts, each driven
// through its CGI pages, its INI configuration file and its FTP server by
// requests of its own request pool; asynchronous completions are handed to
// the caller's callback on the driver's one worker thread.
// Ownership: DeviceCGI_Initial stores the driver in the caller's variable and
// DeviceCGI_Release frees it with every context; contexts belong to the
// driver (CreateDevice lends one, ReleaseDevice gives it back). Texts are copied.
// Threads: different contexts may be used from different threads at once; one
// context by one caller at a time. Callbacks run on the driver's worker; they
// may start the next operation or release the device.
// Time-outs: each request waits the context's time-out (ms, default 60000);
// ReleaseDevice waits for the context's requests at most that long plus 5 s.
#ifndef DEVICECGI_DEVICECGI_H
#define DEVICECGI_DEVICECGI_H

#include <cstddef>
#include <cstdint>

#include "devicecgi/ConfigFile.h"
#include "devicecgi/ModelTable.h"
#include "sdkcommon/SCode.h"

// Codes of this driver (library 0x8006; append only, never renumber).
#define DEVICECGI_E_LOGIN ((SCODE)0x80060301u)         // the device refused the log-in
#define DEVICECGI_E_NO_SLOT ((SCODE)0x80060303u)       // every request slot is taken
#define DEVICECGI_E_NO_CONTEXT ((SCODE)0x80060304u)    // every context is taken
#define DEVICECGI_E_MODE ((SCODE)0x80060305u)          // not in this connect mode; not for this model
#define DEVICECGI_E_FIRMWARE ((SCODE)0x80060307u)      // version differs; no FTP port; bad input count
#define DEVICECGI_E_FILE DEVICECGI_E_LOCAL_FILE        // local file missing or not writable
#define DEVICECGI_E_KEY DEVICECGI_E_NOT_FOUND          // key not in the configuration
#define DEVICECGI_E_MOTION_VALUE ((SCODE)0x80060316u)  // motion page value missing
#define DEVICECGI_E_NO_MAPPING ((SCODE)0x80060315u)    // parameter ID without a mapping for the model
#define DEVICECGI_E_REPLY_CUT ((SCODE)0x80060317u)     // a configuration reply timed out or was too long
#define DEVICECGI_E_RELEASE_WAIT ((SCODE)0x80060318u)  // requests still ran when ReleaseDevice stopped waiting
#define DEVICECGI_E_PATH_LONG ((SCODE)0x80060319u)     // a remote path longer than the engine keeps

// Text of a code above; null for others.
const char *DeviceCGI_GetCodeText(SCODE sc);

// Operation kinds, stored in a request slot.
typedef enum EDeviceCGIOperation {
    DCGI_OP_NONE = 0,
    DCGI_OP_CONNECT = 1,
    DCGI_OP_LOAD_CONFIG = 2,
    DCGI_OP_UPDATE_CONFIG = 3,
    DCGI_OP_CAMERA_CONTROL = 4,
    DCGI_OP_CLICK_TO_MOVE = 5,
    DCGI_OP_GET_DI = 6,
    DCGI_OP_SET_DO = 7,
    DCGI_OP_UART_WRITE = 8,
    DCGI_OP_UART_READ = 9,
    DCGI_OP_UART_WRITE_READ = 10,
    DCGI_OP_HTTP_COMMAND = 11,
    DCGI_OP_HTTP_COMMAND_READ = 12,
    DCGI_OP_SYSTEM_INFO = 13,
    DCGI_OP_GET_MOTION = 14,
    DCGI_OP_SET_MOTION = 15,
    DCGI_OP_COUNT
} EDeviceCGIOperation;

// Notification codes and sub-codes of the completion callback.
#define DCGI_NOTIFY_CONNECT 100
#define DCGI_NOTIFY_LOAD 101
#define DCGI_NOTIFY_UPDATE 102
#define DCGI_NOTIFY_GET_DI 103
#define DCGI_NOTIFY_SET_DO 104
#define DCGI_NOTIFY_UART_READ 105
#define DCGI_NOTIFY_UART_WRITE 106
#define DCGI_NOTIFY_CAMERA 107
#define DCGI_NOTIFY_CLICK 108
#define DCGI_NOTIFY_HTTP 109
#define DCGI_NOTIFY_SYSINFO 110
#define DCGI_NOTIFY_PROGRESS 111
#define DCGI_NOTIFY_UART_WRITE_READ 112
#define DCGI_SUB_OK 0
#define DCGI_SUB_FAILED 200
#define DCGI_SUB_REFUSED 201
#define DCGI_SUB_TIMEOUT 202
#define DCGI_SUB_GET_NOT_STARTED 203
#define DCGI_SUB_PUT_NOT_STARTED 204
#define DCGI_SUB_GET_FAILED 205
#define DCGI_SUB_ABORTED 206
#define DCGI_SUB_PUT_FAILED 207  // the configuration upload itself failed
#define DCGI_DI_HIGH 300
#define DCGI_DI_LOW 301

typedef struct TDeviceCGIDriverRec *TDeviceCGIDriver;
typedef struct TDeviceCGIContext TDeviceCGIContext;

// Completion of an asynchronous operation, on the driver's worker. pvData:
// null, four int32 input states (103), or the reply's byte count (105, 109, 112).
typedef void (*PFDeviceCGINotify)(TDeviceCGIContext *ptCtx, void *pvUser, uint32_t dwCode, uint32_t dwSubCode,
                                  void *pvData);

// Versions: the word's low byte the major (6), the next the minor (up to 2), the third 0.
#define DEVICECGI_VERSION 0x13000206u

// ---- driver and contexts
// iCount contexts (at least 1). 0, ERR_VERSION_MISMATCH, ERR_INVALID_ARG, ERR_OUT_OF_MEMORY.
SCODE DeviceCGI_Initial(TDeviceCGIDriver *phDriver, int32_t iCount, uint32_t dwReserved, uint32_t dwVersion);
SCODE DeviceCGI_InitialDefault(TDeviceCGIDriver *phDriver, uint32_t dwVersion);
// Aborts every request, waits for them, stops the worker and frees everything.
SCODE DeviceCGI_Release(TDeviceCGIDriver *phDriver);
SCODE DeviceCGI_CreateDevice(TDeviceCGIDriver hDriver, TDeviceCGIContext **pptCtx);
SCODE DeviceCGI_CreateDeviceEx(TDeviceCGIDriver hDriver, TDeviceCGIContext **pptCtx, uintptr_t uPoolWord1,
                               uintptr_t uPoolWord2);
// Aborts the context's requests and waits (bounded) until every slot is back.
// May be called from a completion callback. 0, or DEVICECGI_E_RELEASE_WAIT
// (the context is freed all the same; late completions are dropped).
SCODE DeviceCGI_ReleaseDevice(TDeviceCGIContext *ptCtx);
SCODE DeviceCGI_Disconnect(TDeviceCGIContext *ptCtx);

// ---- connection
SCODE DeviceCGI_Connect(TDeviceCGIContext *ptCtx, const char *pszHost, const char *pszUser, const char *pszPassword,
                        const char *pszModel, int32_t iHttpPort, int32_t iFtpPort, int32_t iTimeoutMs,
                        PFDeviceCGINotify pfNotify, void *pvUser, int32_t iOption, int32_t bAsync);
SCODE DeviceCGI_ConnectEx(TDeviceCGIContext *ptCtx, const char *pszHost, const char *pszUser, const char *pszPassword,
                          const char *pszModel, int32_t iHttpPort, int32_t iFtpPort, int32_t iTimeoutMs,
                          PFDeviceCGINotify pfNotify, void *pvUser, int32_t iOption);
SCODE DeviceCGI_SetConnectInfo(TDeviceCGIContext *ptCtx, const char *pszHost, const char *pszUser,
                               const char *pszPassword, const char *pszModel, int32_t iHttpPort, int32_t iFtpPort,
                               int32_t iTimeoutMs, PFDeviceCGINotify pfNotify, void *pvUser, int32_t iOption);

typedef struct TDeviceCGIConnectInfo {
    const char *pszHost;
    const char *pszUser;
    const char *pszPassword;
    const char *pszModel;  // may be null
    int32_t iHttpPort;
    int32_t iFtpPort;
    int32_t iTimeoutMs;
    PFDeviceCGINotify pfNotify;
    void *pvUser;
    int32_t iOption;
} TDeviceCGIConnectInfo;
// Stores the settings without the in-use check or a mode change; returns the option word.
int32_t DeviceCGI_SetConnectInfoRecord(TDeviceCGIContext *ptCtx, const TDeviceCGIConnectInfo *ptInfo);

// ---- firmware version, configuration and options
// pszVersion: 256 bytes.
SCODE DeviceCGI_GetFirmwareVersion(TDeviceCGIContext *ptCtx, char *pszVersion);
SCODE DeviceCGI_CheckFirmwareVersion(TDeviceCGIContext *ptCtx, const char *pszVersion);
SCODE DeviceCGI_LoadRemoteConfig(TDeviceCGIContext *ptCtx, int32_t bAsync);
SCODE DeviceCGI_UpdateRemoteConfig(TDeviceCGIContext *ptCtx, int32_t bAsync);
// pszValue: 260 bytes.
SCODE DeviceCGI_GetConfigValue(TDeviceCGIContext *ptCtx, char *pszValue, const char *pszSection, const char *pszKey,
                               int32_t iIndex);
SCODE DeviceCGI_SetConfigValue(TDeviceCGIContext *ptCtx, const char *pszValue, const char *pszSection,
                               const char *pszKey, int32_t iIndex);
#define DCGI_OPTION_RESET_AFTER_UPGRADE 1
#define DCGI_OPTION_RESTART_WAIT 2
#define DCGI_OPTION_WHOLE_IMAGE 0x40000000
#define DCGI_OPTION_SKIP_RESTART_WAIT 0x40000001
SCODE DeviceCGI_SetOption(TDeviceCGIContext *ptCtx, int32_t iOption, int32_t iValue);
SCODE DeviceCGI_GetVersion(uint8_t *pbyMajor, uint8_t *pbyMinor, uint8_t *pbyBuild, uint8_t *pbyRevision);
SCODE DeviceCGI_CheckVersion(uint32_t dwVersion);
// The common check of the parameter calls: a slot (extra or ordinary) only when pptSlot is given.
SCODE DeviceCGI_CheckContext(TDeviceCGIContext *ptCtx, TDeviceCGIContext **pptOut, int32_t bAsync, int32_t *pbBlocking,
                             int32_t iModeLimit, void **pptSlot, int32_t bExtra);
// The series character of a model name ('6' for the QS4203).
char DeviceCGI_SeriesOf(const char *pszModel);
// The context's capability record (read only; valid while the context is held).
const TDeviceCapability *DeviceCGI_GetCapability(const TDeviceCGIContext *ptCtx);
// The context's FTP port and its display model name (valid while held).
int32_t DeviceCGI_GetFtpPortOf(const TDeviceCGIContext *ptCtx);
const char *DeviceCGI_GetModelName(const TDeviceCGIContext *ptCtx);

// ---- parameters by ID (word: instance << 16 | ID)
// pszSection and pszKey: 260 bytes each.
SCODE DeviceCGI_MapParameterId(TDeviceCGIContext *ptCtx, uint32_t dwParam, char *pszSection, char *pszKey);
SCODE DeviceCGI_GetParameterById(TDeviceCGIContext *ptCtx, char *pszValue, uint32_t dwParam, int32_t iIndex);
SCODE DeviceCGI_SetParameterById(TDeviceCGIContext *ptCtx, const char *pszValue, uint32_t dwParam, int32_t iIndex);
int DeviceCGI_LacksSerialPort(const char *pszModel);
// Family resolvers: no context check, outputs not cleared, no instance.
typedef int (*PFDeviceCGIMapFamily)(TDeviceCGIContext *ptCtx, int iId, char *pszSection, char *pszKey);
int DeviceCGI_MapSystemId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapNetworkId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapVideoId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapWirelessId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapDdnsId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapVendorDdnsId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapFeatureId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapCameraControlId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapLayoutId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapAlertId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapDemoId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapAudioId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapSecurityId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapSerialId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapAppId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapImageId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapMotionId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapNtpIntervalId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapCamctrlId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapMulticastId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapUpnpForId(TDeviceCGIContext *, int, char *, char *);
int DeviceCGI_MapMobileId(TDeviceCGIContext *, int, char *, char *);

// ---- capability
// By model name (0) or by firmware version (1); fills the context's record.
SCODE DeviceCGI_ResolveCapability(TDeviceCGIContext *ptCtx, int32_t bByFirmware);
SCODE DeviceCGI_LookupCapability(const char *pszKey, TDeviceCGIContext *ptCtx);

// ---- digital inputs
// Bit i set: input i+1 high. 0, or DEVICECGI_E_FIRMWARE for a count other than 1, 2, 4.
SCODE DeviceCGI_ParseDIState(TDeviceCGIContext *ptCtx, const char *pszText, uint32_t *pdwStates);
SCODE DeviceCGI_GetDIStates(TDeviceCGIContext *ptCtx, const char *pszText, int32_t *pi1, int32_t *pi2, int32_t *pi3,
                            int32_t *pi4);

// ---- device commands (connect modes 0 and 1; SendHttpCommand(Read): every mode)
// Values given as text are percent-encoded into the query; texts holding CR or
// LF are refused (0x80000003). A command whose capability path is missing: 0x80060305.
// iCommand 201-222; pszParam may be null.
SCODE DeviceCGI_CameraControl(TDeviceCGIContext *ptCtx, int32_t iCamera, int32_t iCommand, const char *pszParam,
                              int32_t bAsync);
SCODE DeviceCGI_ClickToMove(TDeviceCGIContext *ptCtx, int32_t iCamera, int32_t iX, int32_t iY, int32_t bAsync);
// Blocking: four states, 300 high or 301 low. Async: notification 103 with them.
SCODE DeviceCGI_GetDIStatus(TDeviceCGIContext *ptCtx, int32_t *pi1, int32_t *pi2, int32_t *pi3, int32_t *pi4,
                            int32_t bAsync);
// States 300 (high), 301 (low) or 0 (leave) for outputs 1..iCount.
SCODE DeviceCGI_SetDOStatus(TDeviceCGIContext *ptCtx, const int32_t *piStates, int32_t iCount, int32_t bAsync);
SCODE DeviceCGI_SetDOStatusEx(TDeviceCGIContext *ptCtx, int32_t iState1, int32_t iState2, int32_t bAsync);
// Appends the output query to pszUrl (sizUrl bytes).
SCODE DeviceCGI_BuildDOQuery(char *pszUrl, size_t sizUrl, const int32_t *piStates, int32_t iCount,
                             const char *pszModel);
SCODE DeviceCGI_SendDOCommand(TDeviceCGIContext *ptCtx, const char *pszUrl, int32_t bAsync);
SCODE DeviceCGI_UartWrite(TDeviceCGIContext *ptCtx, int32_t iPort, const char *pszData, int32_t bAsync);
// The reply into pchBuffer (iSize bytes: at most iSize - 1 and a NUL).
SCODE DeviceCGI_UartWriteRead(TDeviceCGIContext *ptCtx, int32_t iPort, const char *pszData, char *pchBuffer,
                              int32_t iSize, int32_t bFlush, int32_t iWait, int32_t bAsync);
SCODE DeviceCGI_UartRead(TDeviceCGIContext *ptCtx, int32_t iPort, char *pchBuffer, int32_t iSize, int32_t bFlush,
                         int32_t iWait, int32_t bAsync);
// A device path ("/..."); bPost sends the query as the body.
SCODE DeviceCGI_SendHttpCommand(TDeviceCGIContext *ptCtx, const char *pszUrl, int32_t bPost, int32_t bAsync);
// *piSize in: the buffer's size; out (blocking): the bytes kept (at most size - 1, then a NUL).
SCODE DeviceCGI_SendHttpCommandRead(TDeviceCGIContext *ptCtx, const char *pszUrl, char *pchBuffer, int32_t *piSize,
                                    int32_t bPost, int32_t bAsync);

typedef struct TDeviceCGIMotionWindow {
    char szName[16];
    int32_t iLeft, iTop, iWidth, iHeight;
    int32_t iObjectSize;  // percentage
    int32_t iSensitivity;
    int32_t bEnabled;
    int32_t iReserved;
} TDeviceCGIMotionWindow;
// Three windows (one on series '2'). These run blocking whatever bAsync says:
// no completion reports their kinds.
SCODE DeviceCGI_GetMotionWindow(TDeviceCGIContext *ptCtx, TDeviceCGIMotionWindow *ptWindows, int32_t *piCount,
                                int32_t bWrite, int32_t bAsync);
SCODE DeviceCGI_SetMotionWindow(TDeviceCGIContext *ptCtx, const TDeviceCGIMotionWindow *ptWindows, int32_t bWrite,
                                int32_t bAsync);
SCODE DeviceCGI_ParseMotionList(TDeviceCGIContext *ptCtx, TDeviceCGIMotionWindow *ptWindows, int32_t *piCount,
                                int32_t bWrite, const char *pszReply);
SCODE DeviceCGI_ParseMotionPage(TDeviceCGIContext *ptCtx, TDeviceCGIMotionWindow *ptWindow, int32_t *piCount,
                                int32_t bWrite, const char *pszReply);
// The number in the first value="..." after pszPattern; 0x80060316 when missing.
SCODE DeviceCGI_GetFormValue(int32_t *piValue, const char *pszPage, const char *pszPattern);

typedef struct TDeviceCGISystemInfo {
    int32_t bHostName;
    int32_t bRootPassword;
    char szHostName[15];
    char szDate[12];  // empty: leave the date
    char szTime[9];   // empty: leave the time
    const char *pszRootPassword;
} TDeviceCGISystemInfo;
// One or two POST commands (the second after the first succeeded). 0x80000003 when nothing is set.
SCODE DeviceCGI_SetSystemInfo(TDeviceCGIContext *ptCtx, const TDeviceCGISystemInfo *ptInfo, int32_t bAsync);

// ---- firmware-upgrade steps
#define DEVICECGI_E_NO_REBOOT ((SCODE)0x80060302u)  // the device did not go and come back in time
#define DEVICECGI_E_NO_PING ((SCODE)0x80060313u)    // the ping program did not start
#define DEVICECGI_E_CANCELLED ((SCODE)0x80060314u)  // the upgrade was cancelled
typedef struct TDeviceCGIProgress {
    int32_t iTotal, iSent, iFileSize, iFileSent;
    char szFile[260];
} TDeviceCGIProgress;
// Progress of an upgrade: code 111 and a sub-code 1-12; pvArg a path text,
// the progress record (6) or null. Runs on the upgrading thread or the pool's.
typedef void (*PFDeviceCGIProgress)(TDeviceCGIContext *ptCtx, void *pvUser, uint32_t dwCode, uint32_t dwSub,
                                    const void *pvArg);
// A fresh folder (mode 0700) in the process's private folder; pszPath 260 bytes.
SCODE DeviceCGI_MakeTempDir(char *pszPath);
// Waits until the context's host stops answering one ping and answers again:
// 0, DEVICECGI_E_NO_REBOOT after dwTimeoutMs, DEVICECGI_E_NO_PING, or
// ERR_INVALID_ARG for a host that the program would take for an option.
SCODE DeviceCGI_WaitReboot(uint32_t dwTimeoutMs, TDeviceCGIContext *ptCtx);
// The ping program (run with "-c 1 -w 1 host", no shell); null: "ping" on PATH.
void DeviceCGI_SetPingProgram(const char *pszPath);
void DeviceCGI_SetProgressCallback(TDeviceCGIContext *ptCtx, PFDeviceCGIProgress pfProgress, void *pvUser);
// ICMP helpers: an echo request (type 8, our process id's low 16 bits, bytes 12.. = 0x45),
// the RFC 1071 checksum over 16-bit words in memory order, and milliseconds between two stamps.
void DeviceCGI_InitEchoRequest(uint8_t *pbyPacket, size_t sizLength);
uint16_t DeviceCGI_InternetChecksum(const void *pvData, size_t sizLength);
int64_t DeviceCGI_ElapsedMs(int64_t llEarlierS, int32_t iEarlierMs, int64_t llLaterS, int32_t iLaterMs);

// ---- firmware file and upgrade
typedef struct TDeviceCGIFirmwareInfo {
    char aszText[8][33];  // the firmware file's eight texts, in the reader's order
    int32_t bIsTextHeader;
    int32_t iKind;
} TDeviceCGIFirmwareInfo;
typedef struct TDeviceCGIUpgradeRequest {
    char szFirmwarePath[260];
    PFDeviceCGIProgress pfProgress;  // may be null
    void *pvUser;
} TDeviceCGIUpgradeRequest;
SCODE DeviceCGI_MapFirmwareFileCode(SCODE sc);
SCODE DeviceCGI_GetFirmwareFileInfo(const char *pszPath, TDeviceCGIFirmwareInfo *ptInfo);
// Blocking, on the caller's thread (connect mode 0): lays the firmware out in
// a private folder, keeps the network settings where the device asks for it,
// uploads, waits for the restart and restores. With the whole-image option the
// file is sent as it is, without any model check: the caller must check it.
// 0x80060305 when an upgrade already runs; 0x80060314 cancelled; no local file remains.
SCODE DeviceCGI_UpgradeFirmware(TDeviceCGIContext *ptCtx, const TDeviceCGIUpgradeRequest *ptRequest);
// Any thread, while UpgradeFirmware runs.
SCODE DeviceCGI_CancelUpgrade(TDeviceCGIContext *ptCtx);

// ---- readers of the device's setup pages (sizLen bytes; no terminator needed)
// The FTP port of a page's "ftpp..." field; 0 when there is none.
int32_t DeviceCGI_ParseFtpPortForm(const char *pchPage, size_t sizLen);
// The configuration text inside the read-only text area: 0 with its offset
// and length, or -1 when a marker ("textarea name", "readonly>", "</textarea>") is missing.
int DeviceCGI_FindTextarea(const char *pchPage, size_t sizLen, size_t *psizOffset, size_t *psizCount);

// The operation table, in slot order.
typedef struct TDeviceCGIOps {
    SCODE (*pfInitialDefault)(TDeviceCGIDriver *, uint32_t);                                  // 0
    SCODE (*pfInitial)(TDeviceCGIDriver *, int32_t, uint32_t, uint32_t);                      // 1
    SCODE (*pfRelease)(TDeviceCGIDriver *);                                                   // 2
    SCODE (*pfCreateDevice)(TDeviceCGIDriver, TDeviceCGIContext **);                          // 3
    SCODE (*pfCreateDeviceEx)(TDeviceCGIDriver, TDeviceCGIContext **, uintptr_t, uintptr_t);  // 4
    SCODE (*pfReleaseDevice)(TDeviceCGIContext *);                                            // 5
    SCODE (*pfConnect)
    (TDeviceCGIContext *, const char *, const char *, const char *, const char *, int32_t, int32_t, int32_t,
     PFDeviceCGINotify, void *, int32_t, int32_t);  // 6
    SCODE (*pfConnectEx)
    (TDeviceCGIContext *, const char *, const char *, const char *, const char *, int32_t, int32_t, int32_t,
     PFDeviceCGINotify, void *, int32_t);                                                               // 7
    SCODE (*pfGetFirmwareVersion)(TDeviceCGIContext *, char *);                                         // 8
    SCODE (*pfCheckFirmwareVersion)(TDeviceCGIContext *, const char *);                                 // 9
    SCODE (*pfLoadRemoteConfig)(TDeviceCGIContext *, int32_t);                                          // 10
    SCODE (*pfUpdateRemoteConfig)(TDeviceCGIContext *, int32_t);                                        // 11
    SCODE (*pfGetConfigValue)(TDeviceCGIContext *, char *, const char *, const char *, int32_t);        // 12
    SCODE (*pfSetConfigValue)(TDeviceCGIContext *, const char *, const char *, const char *, int32_t);  // 13
    SCODE (*pfMapParameterId)(TDeviceCGIContext *, uint32_t, char *, char *);                           // 14
    SCODE (*pfGetParameterById)(TDeviceCGIContext *, char *, uint32_t, int32_t);                        // 15
    SCODE (*pfSetParameterById)(TDeviceCGIContext *, const char *, uint32_t, int32_t);                  // 16
    SCODE (*pfCameraControl)(TDeviceCGIContext *, int32_t, int32_t, const char *, int32_t);             // 17
    SCODE (*pfClickToMove)(TDeviceCGIContext *, int32_t, int32_t, int32_t, int32_t);                    // 18
    SCODE (*pfGetDIStatus)(TDeviceCGIContext *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t);   // 19
    SCODE (*pfSetDOStatusEx)(TDeviceCGIContext *, int32_t, int32_t, int32_t);                           // 20
    SCODE (*pfUartWrite)(TDeviceCGIContext *, int32_t, const char *, int32_t);                          // 21
    SCODE (*pfUartRead)(TDeviceCGIContext *, int32_t, char *, int32_t, int32_t, int32_t, int32_t);      // 22
    SCODE (*pfUartWriteRead)
    (TDeviceCGIContext *, int32_t, const char *, char *, int32_t, int32_t, int32_t,
     int32_t);                                                                                               // 23
    SCODE (*pfGetVersion)(uint8_t *, uint8_t *, uint8_t *, uint8_t *);                                       // 24
    SCODE (*pfSendHttpCommand)(TDeviceCGIContext *, const char *, int32_t, int32_t);                         // 25
    SCODE (*pfSendHttpCommandRead)(TDeviceCGIContext *, const char *, char *, int32_t *, int32_t, int32_t);  // 26
    SCODE (*pfDisconnect)(TDeviceCGIContext *);                                                              // 27
    SCODE (*pfSetConnectInfo)
    (TDeviceCGIContext *, const char *, const char *, const char *, const char *, int32_t, int32_t, int32_t,
     PFDeviceCGINotify, void *, int32_t);                                                                    // 28
    SCODE (*pfSetSystemInfo)(TDeviceCGIContext *, const TDeviceCGISystemInfo *, int32_t);                    // 29
    SCODE (*pfGetFirmwareFileInfo)(const char *, TDeviceCGIFirmwareInfo *);                                  // 30
    SCODE (*pfUpgradeFirmware)(TDeviceCGIContext *, const TDeviceCGIUpgradeRequest *);                       // 31
    SCODE (*pfCancelUpgrade)(TDeviceCGIContext *);                                                           // 32
    SCODE (*pfGetMotionWindow)(TDeviceCGIContext *, TDeviceCGIMotionWindow *, int32_t *, int32_t, int32_t);  // 33
    SCODE (*pfSetMotionWindow)(TDeviceCGIContext *, const TDeviceCGIMotionWindow *, int32_t, int32_t);       // 34
    SCODE (*pfSetOption)(TDeviceCGIContext *, int32_t, int32_t);                                             // 35
    SCODE (*pfSetDOStatus)(TDeviceCGIContext *, const int32_t *, int32_t, int32_t);                          // 36
} TDeviceCGIOps;
// Fills every slot that this build has.
void DeviceCGI_GetOps(TDeviceCGIOps *ptOps);

// Settings of the tests and the lab: 0 keeps the current value.
typedef struct TDeviceCGITimings {
    uint32_t dwReleaseExtraMs;  // ReleaseDevice waits the time-out plus this (5000)
    uint32_t dwConfigLimit;     // the longest configuration reply kept (1 MiB)
    uint32_t dwSettleMs;        // each pause of an upgrade after the restart (5000)
} TDeviceCGITimings;
void DeviceCGI_SetTimings(const TDeviceCGITimings *ptTimings);

#endif
