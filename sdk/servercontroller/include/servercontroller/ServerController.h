// The current-generation device driver: a controller object with device
// slots, device objects that talk getparam/setparam CGI to one camera over
// HTTP (requests on the scheduler agent) or HTTPS (the TLS layer, on the
// calling thread or one worker thread per asynchronous request), a parameter
// cache and its one-request commit.
// Ownership: CreateCore/CreateDevice store heap objects in the caller's cell;
// ReleaseCore/ReleaseDevice free them and clear the cell. A request handle is
// the caller's until ServerController_CloseHttpRequest. The scheduler agent
// is not owned and must outlive the core.
// Threads: every entry may be called from any thread except the scheduler
// thread of the agent (blocking calls wait for it). Completions of plain
// requests run on the scheduler thread, of HTTPS requests on their worker;
// a completion must not call a blocking entry nor release its device.
// Time-outs: each wait of a device request is bounded by the device time-out
// (ms, monotonic clock), and the whole request by four times it (connect,
// request, header, body), however slowly the device sends. Waits on a
// completion are unbounded because the engine always calls a completion
// (removal included).
#ifndef SERVERCONTROLLER_SERVERCONTROLLER_H
#define SERVERCONTROLLER_SERVERCONTROLLER_H

#include <cstdint>

#include "servercontroller/ServerControllerTypes.h"

typedef struct TSchedulerAgent TSchedulerAgent;
typedef struct TServerControllerCore TServerControllerCore;  // the driver's records (private)
typedef struct TServerControllerDevInfo TServerControllerDevInfo;

// Version record: major 1, minor at most 4 are accepted.
// Out *pptCore (written only on success). ERR_INVALID_ARG for a null cell or
// version, slot count 0 or reserved not 0; ERR_VERSION_MISMATCH;
// ERR_OUT_OF_MEMORY; the mutex's failure.
SCODE ServerController_CreateCore(TServerControllerCore **pptCore, TSchedulerAgent *hScheAgent, uint32_t dwSlotCount,
                                  int32_t iReserved, const uint16_t awVersion[4]);
// Releases every device still in a slot (first failure returned, core kept),
// then the core; clears *pptCore. ERR_INVALID_HANDLE.
SCODE ServerController_ReleaseCore(TServerControllerCore **pptCore);
// Out awVersion: 1, 4, 0, 1. ERR_INVALID_ARG.
SCODE ServerController_GetCoreVersion(uint16_t awVersion[4]);

// Out *pptDevice: a new device (not connected). ERR_INVALID_ARG,
// ERR_INVALID_HANDLE, SC_E_NO_DEVICE_SLOT, ERR_OUT_OF_MEMORY.
SCODE ServerController_CreateDevice(TServerControllerCore *ptCore, TServerControllerDevInfo **pptDevice);
// Waits (at most twice the device time-out) for requests in flight, cancels
// what is left, joins the HTTPS workers, stops the HTTPS cleanup timer and
// frees the device; clears *pptDevice. ERR_INVALID_HANDLE; a failed
// disconnect's code (device kept).
SCODE ServerController_ReleaseDevice(TServerControllerDevInfo **pptDevice);
// Removes every plain request in flight. bWait: blocks until done, 0;
// else SC_S_STARTED at once. ERR_INVALID_HANDLE, SC_E_DISCONNECT_BUSY,
// ERR_OUT_OF_MEMORY, the start's code.
SCODE ServerController_Disconnect(TServerControllerDevInfo *ptDevice, int32_t bWait);
// Copies the connect settings (SSL mode, callback, context into the HTTPS
// part only when bUseSSL). ERR_INVALID_ARG (null settings), ERR_INVALID_HANDLE.
SCODE ServerController_SetConnectInfo(TServerControllerDevInfo *ptDevice, const TDeviceProperty *ptSettings);
// The same, then the capability query (at most 1055 characters, else
// ERR_INVALID_ARG before anything is copied) when pszQuery is not null.
SCODE ServerController_SetConnectInfoEx(TServerControllerDevInfo *ptDevice, const TDeviceProperty *ptSettings,
                                        const char *pszQuery);

// Blocking open: loads the capability parameters, marks the device
// connected, chooses the format; out pszBuffer (dwSize bytes) the model name.
// ERR_INVALID_ARG, ERR_INVALID_HANDLE, SC_E_UNEXPECTED_CONTENT (no
// "capability" in the reply), SC_E_MODEL_NAME_CUT, the request's codes.
SCODE ServerController_GetModelName(TServerControllerDevInfo *ptDevice, char *pszBuffer, uint32_t dwSize);
// Reads the firmware version with a 64-byte reply, marks the device connected
// and extracts the model name into pszBuffer (dwSize bytes). Plain HTTP only.
// The request's code; SC_E_UNEXPECTED_CONTENT for an empty reply.
SCODE ServerController_GetModelNameByFirmware(TServerControllerDevInfo *ptDevice, char *pszBuffer, uint32_t dwSize);
// Loads every parameter into the cache; plain HTTP also clears the change
// list. ERR_INVALID_HANDLE, SC_E_NOT_CONNECTED, the request's codes.
SCODE ServerController_LoadRemoteConfig(TServerControllerDevInfo *ptDevice);
// Commits the change list in one POST ending in "system_reset=1"; an empty
// list sends nothing and returns 0. The list is cleared only on success.
// ERR_INVALID_HANDLE, SC_E_NOT_CONNECTED, SC_E_COMMAND_TOO_LONG, the request's codes.
SCODE ServerController_UpdateRemoteConfig(TServerControllerDevInfo *ptDevice);
// Asynchronous forms: 0 when started; the callback runs once with
// {device, context, result, data 1, data 2}: open: the model name text (or 0),
// 0; load and commit: 0, 0. ERR_INVALID_ARG for a missing notify or callback.
SCODE ServerController_OpenAsync(TServerControllerDevInfo *ptDevice, const TServerManagerNotify *ptNotify);
SCODE ServerController_LoadRemoteConfigAsync(TServerControllerDevInfo *ptDevice, const TServerManagerNotify *ptNotify);
SCODE ServerController_UpdateRemoteConfigAsync(TServerControllerDevInfo *ptDevice,
                                               const TServerManagerNotify *ptNotify);

// Command primitives. A command is a CGI path with an optional "?query";
// bPost sends the query (without "?") as the body of a POST.
// Request only, reply status checked. ERR_INVALID_ARG, ERR_INVALID_HANDLE,
// SC_E_NOT_CONNECTED, SC_E_COMMAND_TOO_LONG, SC_E_TOO_MANY_REQUESTS, the engine's codes.
SCODE ServerController_SendHttpCommand(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost);
// Request and reply: at most *pdwSize - 1 body bytes into pszBuffer (zero
// after them), count in *pdwSize. 0 whole reply; SC_S_MORE_DATA buffer full:
// with pptHandle a handle that reads on (slot kept), else the rest dropped.
SCODE ServerController_SendHttpCommandRead(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost,
                                           char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptHandle);
// Reads on: plain handle: as above, SC_S_MORE_DATA or 0 at the end. HTTPS
// handle: the remaining bytes (at most *pdwSize), 0 or the TLS layer's code.
SCODE ServerController_ReadHttpData(TServerControllerRequest *ptHandle, char *pszBuffer, uint32_t *pdwSize);
// Closes the connection of a handle, releases its slot and frees it. 0, ERR_INVALID_ARG, ERR_INVALID_HANDLE.
SCODE ServerController_CloseHttpRequest(TServerControllerRequest *ptHandle);
// Removes a plain handle's request; the result its completion stored (or 0).
SCODE ServerController_CancelHttpRequest(TServerControllerRequest *ptHandle);
// Asynchronous send; with pptHandle the connection stays open for reads.
// A null notify only sends. Callback data: 0, 0.
SCODE ServerController_SendHttpCommandAsync(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost,
                                            const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle);
// Asynchronous read on; data 1: the bytes read. The buffer and *pdwSize stay
// the caller's until the callback.
SCODE ServerController_ReadHttpDataAsync(TServerControllerRequest *ptHandle, char *pszBuffer, uint32_t *pdwSize,
                                         const TServerManagerNotify *ptNotify);
// Send and read for a device known only by its settings; dwTimeout (ms)
// bounds the body read when non-zero. Results as SendHttpCommandRead without
// handle.
SCODE ServerController_SendHttpCommandReadEx(TSchedulerAgent *hScheAgent, const TDeviceProperty *ptSettings,
                                             const char *pszCommand, int32_t bPost, char *pszBuffer, uint32_t *pdwSize,
                                             uint32_t dwTimeout);

// Serial port commands (ports 1 and 2); the devices' CGI for them is not
// known, so past their argument checks they end with ERR_NOT_SUPPORTED.
SCODE ServerController_UartWrite(TServerControllerDevInfo *ptDevice, uint32_t dwPort, const uint8_t *pbyBytes,
                                 uint32_t dwLength, int32_t bRead);
SCODE ServerController_UartRead(TServerControllerDevInfo *ptDevice, uint32_t dwPort, char *pszBuffer, uint32_t *pdwSize,
                                uint32_t dwReserved, uint32_t dwWait);
SCODE ServerController_UartWriteAsync(TServerControllerDevInfo *ptDevice, uint32_t dwPort, const uint8_t *pbyBytes,
                                      uint32_t dwLength, const TServerManagerNotify *ptNotify,
                                      TServerControllerRequest **pptHandle);
SCODE ServerController_UartReadAsync(TServerControllerDevInfo *ptDevice, uint32_t dwPort, uint32_t dwReserved1,
                                     uint32_t dwReserved2, uint32_t dwWait, const TServerManagerNotify *ptNotify,
                                     TServerControllerRequest **pptHandle);

// HTTPS forms (device with use-SSL set, else ERR_INVALID_HANDLE).
// Request over the main connection, reply status checked; one at a time per device.
SCODE ServerController_SendHttpsCommand(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost);
// Request and reply of length L: L <= *pdwSize: read, *pdwSize = L, 0. Else
// SC_E_HTTPS_TOO_LARGE: with pptHandle the buffer is filled and a handle reads
// the rest; without, *pdwSize = L and nothing is read. A reply without
// Content-Length (chunked, or ended by the TLS close) is read whole first
// and never leaves a handle. SC_E_REPLY_LENGTH beyond SC_PARAM_TEXT_MAX;
// DEVOPS_E_BODY_SHORT for a cut reply; SC_E_REPLY_FRAMING; SMOHTTP_E_DEADLINE;
// SC_E_NO_HTTPS_SLOT.
SCODE ServerController_SendHttpsCommandRead(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost,
                                            char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptHandle);
// On a worker thread; always a POST. Callback data 0, 0.
SCODE ServerController_SendHttpsCommandAsync(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost,
                                             const TServerManagerNotify *ptNotify,
                                             TServerControllerRequest **pptHandle);
// On a worker thread; always a GET. Reply into pszBuffer (capacity *pdwSize)
// or, when null, the worker's own buffer; callback data: the buffer, the
// length. The worker's own buffer is freed when the callback returns: its
// data is valid only during the callback (copy what is to be kept).
SCODE ServerController_SendHttpsCommandReadAsync(TServerControllerDevInfo *ptDevice, const char *pszCommand,
                                                 int32_t bPost, const TServerManagerNotify *ptNotify, char *pszBuffer,
                                                 uint32_t *pdwSize);

// Send-and-drain of the set-commands whose reply is not used: bRead 0 sends
// the command; else the reply is read through a 1024-byte buffer and dropped.
// Plain or HTTPS by the device. Results as the primitives.
SCODE ServerController_SendAndDrain(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bRead);

#endif
