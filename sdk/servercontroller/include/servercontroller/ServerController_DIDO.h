// Device commands of the current-generation driver: digital inputs and
// outputs, motion-detection and privacy-mask windows of a video channel,
// pan/tilt/zoom and click-to-move; with the command builders and reply
// parsers they use.
// Ownership: every record and buffer is the caller's; asynchronous results
// (state array, window record) live only during the callback.
// Threads: any application thread (not the scheduler thread: the blocking
// forms wait for it). Plain completions run on the scheduler thread, HTTPS
// completions on their worker thread.
// Time-outs: each request is bounded by the device time-out; the blocking
// forms wait for the request's completion.
#ifndef SERVERCONTROLLER_SERVERCONTROLLER_DIDO_H
#define SERVERCONTROLLER_SERVERCONTROLLER_DIDO_H

#include <cstdint>

#include "servercontroller/ServerControllerTypes.h"

typedef struct TServerControllerCore TServerControllerCore;  // the driver's records (private)
typedef struct TServerControllerDevInfo TServerControllerDevInfo;

// A digital input or output state.
#define SC_DIDO_NONE 0  // not reported; for a write: leave unchanged
#define SC_DIDO_LOW 1   // "0", "L" or "l" in a reply; written as 0
#define SC_DIDO_HIGH 2  // any other reply character; written as 1

#define SC_DIDO_ASYNC_STATES 8u  // states an asynchronous read reports at most
#define SC_WINDOW_NAME_SIZE 16u
#define SC_MOTION_WINDOWS 3u
#define SC_PRIVACY_WINDOWS 5u
#define SC_CHANNEL_MAX 4u
#define SC_CAMERA_ID_MAX 255u
#define SC_COMMAND_SIZE 4097u  // the command buffers of the builders below

typedef struct TMDWindow {
    char szName[SC_WINDOW_NAME_SIZE];  // zero-terminated; "" marks an unused window
    int32_t iLeft;
    int32_t iTop;
    int32_t iWidth;
    int32_t iHeight;
    int32_t iObjSize;
    int32_t iSensitivity;
    int32_t iEnable;
} TMDWindow;

typedef struct TMDInfo {
    TMDWindow atWindow[SC_MOTION_WINDOWS];
} TMDInfo;

typedef struct TPMWindow {
    char szName[SC_WINDOW_NAME_SIZE];
    int32_t iLeft;
    int32_t iTop;
    int32_t iWidth;
    int32_t iHeight;
    int32_t iEnable;
} TPMWindow;

typedef struct TPMInfo {
    TPMWindow atWindow[SC_PRIVACY_WINDOWS];
} TPMInfo;

// --- Builders and parsers (pure; any thread) ---
// Builders write a zero-terminated command into pszOut (dwOutSize bytes) and
// return SC_E_COMMAND_TOO_LONG when it does not fit. Names and texts from
// the caller are URL-encoded before they join a query.

// Digital I/O reply (pchReply, dwReplyLen bytes; no terminator needed):
// lines "<name><index>=<state>\r\n". Out: states cleared (when given) and
// filled, *pdwNumber the lines counted. 0; SC_E_DIDO_INDEX when an index
// was missing or at/above dwCapacity (that state is not stored). Asserts
// "abyBuf", "pdwDiNum".
SCODE CommonFunc_ParseDIDOStatus(const char *pchReply, uint32_t dwReplyLen, int32_t *piStates, uint32_t dwCapacity,
                                 uint32_t *pdwNumber);
SCODE CommonFunc_MakeGetDICmd(char *pszDICmdOut, uint32_t dwOutSize);
SCODE CommonFunc_MakeGetDOCmd(char *pszDOCmdOut, uint32_t dwOutSize);
// "do<i>=0&" for SC_DIDO_LOW, "do<i>=1&" for SC_DIDO_HIGH, nothing otherwise.
SCODE CommonFunc_MakeSetDOCmd(const int32_t *peDOStatus, uint32_t dwCount, char *pszSetDOCmdOut, uint32_t dwOutSize);

// Window replies in the device's format (device: its delimiter). Windows
// without a name key end the parse with 0 (later ones untouched); a named
// window missing a field gives SC_E_MOTION_FIELD / SC_E_PRIVACY_FIELD with
// the fields before it filled. Asserts "abyBuf", "ptMDInfo"/"ptPMInfo".
SCODE CommonFunc_ParseMotionWindows(TServerControllerDevInfo *ptDevice, const char *pchReply, uint32_t dwReplyLen,
                                    TMDInfo *ptMDInfo);
SCODE CommonFunc_ParsePrivacyMaskWindows(TServerControllerDevInfo *ptDevice, const char *pchReply, uint32_t dwReplyLen,
                                         TPMInfo *ptPMInfo);
// setparam of every named window of the channel (ERR_INVALID_ARG above 4).
SCODE CommonFunc_MakeSetMotionCmd(uint32_t dwChannel, const TMDInfo *ptMDInfo, char *pszSetMDCmdOut,
                                  uint32_t dwOutSize);
SCODE CommonFunc_MakeSetPrivacyMaskCmd(uint32_t dwChannel, const TPMInfo *ptPMInfo, char *pszSetPMCmdOut,
                                       uint32_t dwOutSize);

// Camera command of type 1 to 25 (ERR_INVALID_ARG otherwise, and for a
// text-carrying type 11 to 15, 22, 25 without text). Asserts "pszPTZCmdOut".
SCODE CommonFunc_MakeCameraControlCmd(uint32_t dwChannel, uint32_t dwCameraId, uint32_t dwType, const char *pszText,
                                      char *pszPTZCmdOut, uint32_t dwOutSize);
// Click-to-move on video channel dwChannel - 1. Asserts "pszMoveCamCmdOut".
SCODE CommonFunc_MakeClickToMoveCmd(uint32_t dwChannel, const char *pszResolution, int32_t iX, int32_t iY,
                                    uint32_t dwWidth, uint32_t dwHeight, char *pszMoveCamCmdOut, uint32_t dwOutSize);
// The serial-port commands (pszCommand: SC_UART_COMMAND_SIZE bytes). The
// devices' serial-port CGI is not known, so both leave the command empty and
// the serial calls refuse with ERR_NOT_SUPPORTED after their own checks.
#define SC_UART_COMMAND_SIZE 4097u
void CommonFunc_MakeUartCmd(uint32_t dwPort, const uint8_t *pbyBytes, uint32_t dwLength, char *pszCommand);
void CommonFunc_MakeUartReadCmd(uint32_t dwPort, uint32_t dwCapacity, uint32_t dwReserved, uint32_t dwWait,
                                char *pszCommand);

// --- Device calls ---
// Checks in order: arguments (ERR_INVALID_ARG), device (ERR_INVALID_HANDLE),
// connected (SC_E_NOT_CONNECTED). Plain or HTTPS by the device's use-SSL flag.
// bRead 0 sends a set-command; else its reply is read and dropped.
// Asynchronous forms: 0 once started; the callback runs once with {device,
// context, result, data 1, data 2}; pptHandle (may be null) as the primitives.

// Reads the inputs / outputs into piStates (dwCapacity in *pdwCount); out
// *pdwCount the states reported. The parser's codes; SC_E_HTTPS_TOO_LARGE
// for a reply over 1024 bytes; the request's codes.
SCODE ServerController_GetDIStatus(TServerControllerDevInfo *ptDevice, int32_t *piStates, uint32_t *pdwCount);
SCODE ServerController_GetDOStatus(TServerControllerDevInfo *ptDevice, int32_t *piStates, uint32_t *pdwCount);
SCODE ServerController_SetDOStatus(TServerControllerDevInfo *ptDevice, const int32_t *piStates, uint32_t dwCount,
                                   int32_t bRead);
// Callback data: the number of states, the array of 8 states (result 0 only).
SCODE ServerController_GetDIStatusAsync(TServerControllerDevInfo *ptDevice, const TServerManagerNotify *ptNotify,
                                        TServerControllerRequest **pptHandle);
SCODE ServerController_GetDOStatusAsync(TServerControllerDevInfo *ptDevice, const TServerManagerNotify *ptNotify,
                                        TServerControllerRequest **pptHandle);
SCODE ServerController_SetDOStatusAsync(TServerControllerDevInfo *ptDevice, const int32_t *piStates, uint32_t dwCount,
                                        const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle);

// Windows of channel 0 to 4. Get: the parser's codes, SC_E_HTTPS_TOO_LARGE
// for a reply over 2048 bytes. Async get callback data: the record, 0.
SCODE ServerController_GetMotionWindow(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, TMDInfo *ptWindows);
SCODE ServerController_SetMotionWindow(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, const TMDInfo *ptWindows,
                                       int32_t bRead);
SCODE ServerController_GetMotionWindowAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                            const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle);
SCODE ServerController_SetMotionWindowAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                            const TMDInfo *ptWindows, const TServerManagerNotify *ptNotify,
                                            TServerControllerRequest **pptHandle);
SCODE ServerController_GetPrivacyMask(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, TPMInfo *ptWindows);
SCODE ServerController_SetPrivacyMask(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, const TPMInfo *ptWindows,
                                      int32_t bRead);
SCODE ServerController_GetPrivacyMaskAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                           const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle);
SCODE ServerController_SetPrivacyMaskAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                           const TPMInfo *ptWindows, const TServerManagerNotify *ptNotify,
                                           TServerControllerRequest **pptHandle);

// Camera commands: channel at most 4, camera id at most 255.
SCODE ServerController_CameraControl(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwCameraId,
                                     uint32_t dwType, const char *pszText, int32_t bRead);
SCODE ServerController_CameraControlAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwCameraId,
                                          uint32_t dwType, const char *pszText, const TServerManagerNotify *ptNotify,
                                          TServerControllerRequest **pptHandle);
// Reads "videoin_c<ch-1>_s<stream-1>_resolution" from the cache (its code
// when missing) and sends the click-to-move command.
SCODE ServerController_ClickToMove(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwStream,
                                   int32_t iX, int32_t iY, uint32_t dwWidth, uint32_t dwHeight, int32_t bRead);
SCODE ServerController_ClickToMoveAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwStream,
                                        int32_t iX, int32_t iY, uint32_t dwWidth, uint32_t dwHeight,
                                        const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle);

#endif
