// The public device API: one controller container with device slots, and per
// device a handle that opens the device through whichever driver speaks to it
// (current generation over HTTP or HTTPS, or the older generations) and then
// carries every parameter read and write and every device command.
// Ownership: creators store heap handles in the caller's cell; the matching
// Release/Delete frees and clears it. Notify records and buffers stay the
// caller's; an asynchronous call's notify record must stay valid until its
// callback has run. The scheduler agent given to Initial is not owned.
// Threads: every call may be made from any thread but the scheduler thread
// of the container's agent (blocking calls wait for it) and the completion
// threads (a callback must not call a blocking entry). One handle must not be
// deleted while another thread uses it. Callbacks of the current driver run
// on the scheduler thread or an HTTPS worker.
// Time-outs: each device request is bounded by the property's time-out (ms)
// as the driver applies it (the current driver: four times it for one whole
// request); an open runs its probes' requests one after another (the current
// probe two, the older probe three).
#ifndef SERVERCONTROLLER_SERVERMANAGER_H
#define SERVERCONTROLLER_SERVERMANAGER_H

#include <cstdint>
#include <cwchar>

#include "servercontroller/ServerControllerTypes.h"
#include "servercontroller/ServerController_DIDO.h"

typedef struct TSchedulerAgent TSchedulerAgent;
typedef struct TServerController TServerController;
typedef struct TServerManagerDevice TServerManagerDevice;

// Codes of the device API (library 0x8009; append only).
#define SM_E_NO_DEVICE_SLOT ((SCODE)0x80090000u)
#define SM_E_NO_CURRENT_ADAPTER ((SCODE)0x80090001u)
#define SM_E_NO_OLDER_ADAPTER ((SCODE)0x80090002u)
#define SM_E_NOT_OPENED ((SCODE)0x80090003u)
#define SM_E_GENERATION ((SCODE)0x80090004u)    // not for this generation or argument mix
#define SM_E_UNKNOWN_NAME ((SCODE)0x80090005u)  // the classifier knows no such name
#define SM_E_NO_PARAMETER ((SCODE)0x80090006u)  // the device holds no such parameter
#define SM_E_UNSAVED_CHANGES ((SCODE)0x80090007u)
#define SM_E_CONNECT ((SCODE)0x80090008u)  // unreachable or timed out
#define SM_E_AUTH ((SCODE)0x80090009u)     // access refused
#define SM_E_REQUEST ((SCODE)0x8009000au)
#define SM_E_NOT_FOUND ((SCODE)0x8009000bu)  // HTTP 404
#define SM_E_NOT_THIS_DRIVER ((SCODE)0x8009000cu)
#define SM_E_CONVERSION ((SCODE)0x8009000du)  // wide text not convertible
#define SM_E_REPLY_TIMEOUT ((SCODE)0x8009000eu)
#define SM_E_CONFIG_TRANSFER ((SCODE)0x8009000fu)
#define SM_E_CONFIG_TRANSFER2 ((SCODE)0x80090011u)
#define SM_E_CANCELLED ((SCODE)0x80090012u)
#define SM_E_NO_DRIVER ((SCODE)0x80090013u)  // neither driver could be built
#define SM_E_NO_NOTIFY ((SCODE)0x80090014u)

#define SM_MAX_POST_URL 2048u  // longest URL sent with the POST flag
#define SM_MAX_PASSWORD 64u

typedef struct TServerControllerVersion {
    uint16_t wMajor, wMinor, wBuild, wRevision;
} TServerControllerVersion;

// The wide connect settings: the texts as 32-bit characters, then the same
// word fields as TDeviceProperty.
typedef struct TDevicePropertyW {
    wchar_t wszHost[SC_HOST_SIZE];
    wchar_t wszUser[SC_USER_SIZE];
    wchar_t wszPassword[SC_PASSWORD_SIZE];
    int32_t iHttpPort;
    int32_t iFtpPort;
    int32_t iTimeout;
    int32_t bUseSSL;
    int32_t iSSLMode;
    PFServerControllerCertEvent pfCertEvent;
    void *pvCertContext;
    int32_t bOlderDriverFirst;
} TDevicePropertyW;

// --- Common functions (pure; any thread; never block) ---

// The public code for a driver or transport code; others unchanged.
SCODE ServerManager_MapErrorCode(SCODE sc);
// The series digit of a model name, rewriting the two early names in place.
int ServerManager_CheckModelList(char *pszModel);
int ServerManager_CheckModelListW(wchar_t *pwszModel);
// 4, 3, 2, 1 for series '2', '3', '6', '7'; -1 otherwise (rewrites as above).
int32_t ServerManager_GetModelGeneration(char *pszModel);
int32_t ServerManager_GetModelGenerationW(wchar_t *pwszModel);
// ASCII lower-casing in place; returns pszText.
char *ServerManager_StrToLower(char *pszText);
int ServerManager_StrNCaseCmp(const wchar_t *a, const wchar_t *b, uint32_t n);
// Out *ppszOut: a heap text the caller frees. ERR_OUT_OF_MEMORY, SM_E_CONVERSION.
SCODE ServerManager_WcsToMbs(const wchar_t *pwszText, char **ppszOut);
// Boolean spelling families 1 "1"/"0" .. 7 "True"/"False". 0 or 0xFFFFFFFF.
SCODE ServerManager_ParseBoolText(const char *pszValue, int *piFamily);
// pszOut needs 6 bytes.
SCODE ServerManager_FormatBoolText(int iValue, int iFamily, char *pszOut);
// Name to an older device's parameter ID and instance. 0; SM_E_UNKNOWN_NAME;
// ERR_INVALID_ARG for a name of more than 256 characters.
SCODE ServerManager_ParseParamName(const char *pszName, int32_t iGeneration, int32_t *piId, int32_t *piInstance);

// --- Container and handles (caller's thread; block only on the container
// mutex and, in Initial/Release, on the drivers' start and stop) ---

SCODE ServerController_GetVersionInfo(TServerControllerVersion *ptVer);
// Version major 2. ERR_INVALID_ARG, ERR_VERSION_MISMATCH, ERR_OUT_OF_MEMORY,
// SM_E_NO_DRIVER, a driver start's code. *pptOut written only on success.
SCODE ServerController_Initial(TServerController **pptOut, TSchedulerAgent *hAgent, uint32_t dwSlotCount,
                               int32_t iReserved, const TServerControllerVersion *ptVer);
// Deletes the remaining handles (first failure returned, container kept),
// stops both drivers. ERR_INVALID_ARG, ERR_INVALID_HANDLE.
SCODE ServerController_Release(TServerController **pptController);
// A scheduler agent with its own thread and a container on it; the pair's release.
SCODE SchedulerAgent_InitialWithController(TServerController **pptOut, uint32_t dwSlotCount, int32_t iReserved,
                                           const TServerControllerVersion *ptVer);
SCODE SchedulerAgent_ReleaseWithController(TServerController **pptController);

// ERR_INVALID_ARG, ERR_INVALID_HANDLE, SM_E_NO_DEVICE_SLOT, ERR_OUT_OF_MEMORY.
SCODE ServerManager_CreateDevice(TServerController *ptController, TServerManagerDevice **pptOut);
// Releases the driver's device (which waits for its requests, see the
// driver); that failure is returned and the handle stays. ERR_INVALID_HANDLE.
SCODE ServerManager_DeleteDevice(TServerManagerDevice **pptDevice);
// Defaults written into *ptProp too: user "root", ports 80 and 21. The
// settings reach the driver at the next open. ERR_INVALID_ARG, ERR_INVALID_HANDLE.
SCODE ServerManager_SetDeviceProperty(TServerManagerDevice *ptDevice, TDeviceProperty *ptProp);
// Converts with the current locale; nothing stored on failure. SM_E_CONVERSION,
// ERR_OUT_OF_MEMORY, ERR_INVALID_ARG for a text too long for its narrow field.
SCODE ServerManager_SetDevicePropertyW(TServerManagerDevice *ptDevice, TDevicePropertyW *ptProp);
// The setter, then the capability query (with "&capability_api_httpversion"
// added when absent); ERR_INVALID_ARG before anything is stored when the query
// does not fit 1055 characters.
SCODE ServerManager_SetDevicePropertyQuery(TServerManagerDevice *ptDevice, TDeviceProperty *ptProp,
                                           const char *pszQuery);
SCODE ServerManager_SetDevicePropertyQueryW(TServerManagerDevice *ptDevice, TDevicePropertyW *ptProp,
                                            const wchar_t *pwszQuery);
// Out *pbIsCurrent. ERR_INVALID_ARG, ERR_INVALID_HANDLE, SM_E_NOT_OPENED.
SCODE ServerManager_IsCurrentGeneration(TServerManagerDevice *ptDevice, int *pbIsCurrent);
// 0 when a notify record beyond the routed event codes is stored, else SM_E_NO_NOTIFY.
SCODE ServerManager_HasPendingNotify(TServerManagerDevice *ptDevice);

// --- Open (blocking: caller's thread, one probe's requests after the other) ---

// Probes the drivers in the order the property asks for; out the model name
// (iSize bytes). 0; SM_E_CONNECT (no second probe), SM_E_AUTH,
// SM_E_NOT_THIS_DRIVER, the drivers' mapped codes. A handle opened before has
// its driver device released first.
SCODE ServerManager_OpenDeviceBlock(TServerManagerDevice *ptDevice, char *pszModel, int iSize);
SCODE ServerManager_OpenDeviceBlockW(TServerManagerDevice *ptDevice, wchar_t *pwszModel, int iSize);
// The model name from the firmware information.
SCODE ServerManager_OpenDeviceByFirmwareBlock(TServerManagerDevice *ptDevice, char *pszModel, int iSize);
SCODE ServerManager_OpenDeviceByFirmwareBlockW(TServerManagerDevice *ptDevice, wchar_t *pwszModel, int iSize);
// Asynchronous open: the start's mapped code; the callback gets {handle,
// context, result, model name text valid during the callback or 0, 0}. A
// fall-back to the other driver runs on a thread of its own, never on the
// completion thread.
SCODE ServerManager_OpenDevice(TServerManagerDevice *ptDevice, const TServerManagerNotify *ptNotify);
// Connects to the device's HTTP port on the container's agent (iTimeoutMs, 0:
// the property's) and then opens as ServerManager_OpenDevice; a failed
// connect reaches the callback as {handle, context, mapped code, 0, 0}.
// The Async form skips the handle check and the time-out default.
SCODE ServerManager_DetectDevice(TServerManagerDevice *ptDevice, const TServerManagerNotify *ptNotify, int iTimeoutMs);
SCODE ServerManager_DetectDeviceAsync(TServerManagerDevice *ptDevice, const TServerManagerNotify *ptNotify,
                                      int iTimeoutMs);

// --- Configuration and maintenance (blocking: caller's thread, one device
// request each unless said; time-out as above) ---

// SM_E_CONNECT, SM_E_AUTH, the driver's code.
SCODE ServerManager_LoadRemoteConfigBlock(TServerManagerDevice *ptDevice);
// Commit; generations 0 and 2 then reboot (a second request) unless the
// commit failed to connect or authenticate. The commit's code.
SCODE ServerManager_UpdateRemoteConfigBlock(TServerManagerDevice *ptDevice);
// Asynchronous forms (mapped start code). The commit clears the unsaved
// flag and sends the reboot only when its completion reports success; the
// callback runs after the reboot request was started.
SCODE ServerManager_LoadRemoteConfig(TServerManagerDevice *ptDevice, const TServerManagerNotify *ptNotify);
SCODE ServerManager_UpdateRemoteConfig(TServerManagerDevice *ptDevice, const TServerManagerNotify *ptNotify);
// From the driver's cache (no request). SM_E_NO_PARAMETER; the driver's codes.
SCODE ServerManager_GetParameter(TServerManagerDevice *ptDevice, const char *pszName, char *pszValue,
                                 uint32_t *pdwLength);
// Into the cache (no request); marks unsaved. bExistingOnly: a missing name
// is SM_E_NO_PARAMETER; other failures are returned as the driver gives them.
SCODE ServerManager_SetParameter(TServerManagerDevice *ptDevice, const char *pszName, const char *pszValue,
                                 int bExistingOnly);
SCODE ServerManager_SetParameterPrefix(TServerManagerDevice *ptDevice, const char *pszPrefix);
SCODE ServerManager_ListParameterNames(TServerManagerDevice *ptDevice, const char *pszPrefix, char *pszNames,
                                       uint32_t *pdwLength);
// The reboot request's mapped code.
SCODE ServerManager_RebootBlock(TServerManagerDevice *ptDevice);
// At most 64 characters, sent percent-encoded in a POST body. On success the
// handle keeps the new password and the driver logs in again (up to 16 tries,
// 250 ms apart). SM_E_UNSAVED_CHANGES for an older device with unsaved changes.
SCODE ServerManager_SetSystemPasswdBlock(TServerManagerDevice *ptDevice, const char *pszPassword);
// A device that drops the connection on a setparam restore counts as done.
SCODE ServerManager_RestoreDefaultBlock(TServerManagerDevice *ptDevice);
// "%Y/%m/%d" and "%H:%M:%S", or "auto" (and "keep" on generations 3 and 4);
// each text at most 32 characters, sent percent-encoded.
SCODE ServerManager_SetDateTimeBlock(TServerManagerDevice *ptDevice, const char *pszDate, const char *pszTime);
// The driver's disconnect (force 0: starts it and returns at once).
SCODE ServerManager_DisconnectDevice(TServerManagerDevice *ptDevice, int iForce);

// --- HTTP commands and device input/output (blocking forms: caller's
// thread, one request; asynchronous forms: the mapped start code, callback on
// the driver's completion thread). Check order: arguments, handle, opened,
// generation. A POST URL has at most SM_MAX_POST_URL characters. ---

SCODE ServerManager_SendHttpCommandBlock(TServerManagerDevice *ptDevice, const char *pszUrl, int bPost);
SCODE ServerManager_SendHttpCommandReadBlock(TServerManagerDevice *ptDevice, const char *pszUrl, int bPost,
                                             char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptReq);
SCODE ServerManager_ReadHttpDataBlock(TServerManagerDevice *ptDevice, TServerControllerRequest *ptReq, char *pszBuffer,
                                      uint32_t *pdwSize);
SCODE ServerManager_SendHttpCommand(TServerManagerDevice *ptDevice, const char *pszUrl, int bPost,
                                    const TServerManagerNotify *ptNotify, TServerControllerRequest **pptReq);
SCODE ServerManager_SendHttpCommandRead(TServerManagerDevice *ptDevice, const char *pszUrl, int bPost, char *pszBuffer,
                                        uint32_t *pdwSize, const TServerManagerNotify *ptNotify);
SCODE ServerManager_ReadHttpData(TServerManagerDevice *ptDevice, TServerControllerRequest *ptReq, char *pszBuffer,
                                 uint32_t *pdwSize, const TServerManagerNotify *ptNotify);
SCODE ServerManager_CloseHttpRequest(TServerManagerDevice *ptDevice, TServerControllerRequest *ptReq);
SCODE ServerManager_CancelHttpRequest(TServerManagerDevice *ptDevice, TServerControllerRequest *ptReq);
SCODE ServerManager_SendHttpsCommandBlock(TServerManagerDevice *ptDevice, const char *pszUrl, int bPost);
SCODE ServerManager_SendHttpsCommandReadBlock(TServerManagerDevice *ptDevice, const char *pszUrl, int bPost,
                                              char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptReq);
SCODE ServerManager_SendHttpsCommand(TServerManagerDevice *ptDevice, const char *pszUrl, int bPost,
                                     const TServerManagerNotify *ptNotify, TServerControllerRequest **pptReq);
// A device known only by its settings, on the container's agent; iTimeoutMs
// bounds the body read. ERR_INVALID_HANDLE for a bad container.
SCODE ServerManager_SendHttpCommandReadBlockEx(TServerController *ptController, const TDeviceProperty *ptProp,
                                               const char *pszUrl, int bPost, char *pszBuffer, uint32_t *pdwSize,
                                               int iTimeoutMs);
SCODE ServerManager_SendHttpCommandBlockW(TServerManagerDevice *ptDevice, const wchar_t *pwszUrl, int bPost);
SCODE ServerManager_SendHttpCommandReadBlockW(TServerManagerDevice *ptDevice, const wchar_t *pwszUrl, int bPost,
                                              char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptReq);
SCODE ServerManager_SendHttpsCommandBlockW(TServerManagerDevice *ptDevice, const wchar_t *pwszUrl, int bPost);
SCODE ServerManager_SendHttpsCommandReadBlockW(TServerManagerDevice *ptDevice, const wchar_t *pwszUrl, int bPost,
                                               char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptReq);
SCODE ServerManager_SendHttpsCommandW(TServerManagerDevice *ptDevice, const wchar_t *pwszUrl, int bPost,
                                      const TServerManagerNotify *ptNotify, TServerControllerRequest **pptReq);

SCODE ServerManager_CameraControlBlock(TServerManagerDevice *ptDevice, uint32_t dwChannel, uint32_t dwCommand,
                                       const char *pszText, int iFlag);
SCODE ServerManager_CameraControl(TServerManagerDevice *ptDevice, uint32_t dwChannel, uint32_t dwCommand,
                                  const char *pszText, const TServerManagerNotify *ptNotify, int iFlag);
SCODE ServerManager_ClickToMoveBlock(TServerManagerDevice *ptDevice, uint32_t dwChannel, uint32_t dwStream, int32_t iX,
                                     int32_t iY, uint32_t dwWidth, uint32_t dwHeight, int iFlag);
SCODE ServerManager_ClickToMove(TServerManagerDevice *ptDevice, uint32_t dwChannel, uint32_t dwStream, int32_t iX,
                                int32_t iY, uint32_t dwWidth, uint32_t dwHeight, const TServerManagerNotify *ptNotify,
                                int iFlag);
SCODE ServerManager_UartWriteBlock(TServerManagerDevice *ptDevice, uint32_t dwPort, const uint8_t *pbyData,
                                   uint32_t dwLength, int iFlag);
SCODE ServerManager_UartReadBlock(TServerManagerDevice *ptDevice, uint32_t dwPort, char *pszBuffer, uint32_t *pdwSize,
                                  uint32_t dwFlush, uint32_t dwWait);
SCODE ServerManager_UartWriteReadBlock(TServerManagerDevice *ptDevice, uint32_t dwPort, const uint8_t *pbyData,
                                       uint32_t dwLength, char *pszBuffer, uint32_t *pdwSize, uint32_t dwFlush,
                                       uint32_t dwWait);
SCODE ServerManager_UartWrite(TServerManagerDevice *ptDevice, uint32_t dwPort, const uint8_t *pbyData,
                              uint32_t dwLength, const TServerManagerNotify *ptNotify, int iFlag);
SCODE ServerManager_UartRead(TServerManagerDevice *ptDevice, uint32_t dwPort, uint32_t dwSize, uint32_t dwFlush,
                             uint32_t dwWait, const TServerManagerNotify *ptNotify, int iLast);
SCODE ServerManager_UartWriteRead(TServerManagerDevice *ptDevice, uint32_t dwPort, const uint8_t *pbyData,
                                  uint32_t dwIgnored, uint32_t dwSize, uint32_t dwFlush, uint32_t dwWait,
                                  const TServerManagerNotify *ptNotify, int iLast);
SCODE ServerManager_GetDIStatusBlock(TServerManagerDevice *ptDevice, int32_t *piStates, uint32_t *pdwCount);
SCODE ServerManager_GetDOStatusBlock(TServerManagerDevice *ptDevice, int32_t *piStates, uint32_t *pdwCount);
SCODE ServerManager_SetDOStatusBlock(TServerManagerDevice *ptDevice, const int32_t *piStates, uint32_t dwCount,
                                     int iFlag);
SCODE ServerManager_GetDIStatus(TServerManagerDevice *ptDevice, const TServerManagerNotify *ptNotify, int iFlag);
SCODE ServerManager_GetDOStatus(TServerManagerDevice *ptDevice, const TServerManagerNotify *ptNotify, int iFlag);
SCODE ServerManager_SetDOStatus(TServerManagerDevice *ptDevice, const int32_t *piStates, uint32_t dwCount,
                                const TServerManagerNotify *ptNotify, int iFlag);
SCODE ServerManager_GetMotionWindowBlock(TServerManagerDevice *ptDevice, uint32_t dwChannel, TMDInfo *ptWindows);
SCODE ServerManager_SetMotionWindowBlock(TServerManagerDevice *ptDevice, uint32_t dwChannel, const TMDInfo *ptWindows,
                                         int iFlag);
SCODE ServerManager_GetPrivacyMaskBlock(TServerManagerDevice *ptDevice, uint32_t dwChannel, TPMInfo *ptWindows);
SCODE ServerManager_SetPrivacyMaskBlock(TServerManagerDevice *ptDevice, uint32_t dwChannel, const TPMInfo *ptWindows,
                                        int iFlag);
SCODE ServerManager_GetMotionWindow(TServerManagerDevice *ptDevice, uint32_t dwChannel,
                                    const TServerManagerNotify *ptNotify, int iFlag);
SCODE ServerManager_SetMotionWindow(TServerManagerDevice *ptDevice, uint32_t dwChannel, const TMDInfo *ptWindows,
                                    const TServerManagerNotify *ptNotify, int iFlag);
SCODE ServerManager_GetPrivacyMask(TServerManagerDevice *ptDevice, uint32_t dwChannel,
                                   const TServerManagerNotify *ptNotify, int iFlag);
SCODE ServerManager_SetPrivacyMask(TServerManagerDevice *ptDevice, uint32_t dwChannel, const TPMInfo *ptWindows,
                                   const TServerManagerNotify *ptNotify, int iFlag);

#endif
