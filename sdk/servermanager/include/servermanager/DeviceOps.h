// Device command operations: the CGI conversations of the device driver on
// the scheduler agent. Each sends one request through SMO_HttpRequest and
// then: SMO_OpenDevice reads the whole body into a growing buffer,
// SMO_SendHttpCmd stops after the header, SMO_SendHttpCmdRead reads the body
// into a fixed buffer until it is full, SMO_ReadHttpData goes on reading on a
// connection left open. SMO_DevDisconn / SP_DevDisconn cancel every request
// of one device. Every stored body is followed by a zero byte (not counted).
// Ownership: TOpenDevice is copied at the entry; THttpReqOut, the cells it
// names and the buffers stay the caller's until the completion. A connection
// left open (SMO_SendHttpCmd with a callback, or DEVOPS_S_MORE_DATA) belongs
// to the caller, who reads on or closes it with SocketObject_Close.
// Threads: entries from any thread; steps and callbacks on the scheduler
// thread. Without a callback (blocking use) the result goes to
// *pscResult and the waiter event is set; the caller waits on its event.
// Time-outs: the token's idle time-out (TOpenDevice's read idle time-out
// for the fixed-buffer reads) and the request's overall deadline.
#ifndef SERVERMANAGER_DEVICEOPS_H
#define SERVERMANAGER_DEVICEOPS_H

#include <cstdint>

#include "oslayer/OSSemaphore.h"
#include "servermanager/HttpReq.h"

typedef struct TServerControllerDevInfo TServerControllerDevInfo;  // the driver's device (private record)

#define DEVOPS_S_MORE_DATA ((SCODE)0x00080020u)       // the buffer is full, more may follow (kept open)
#define DEVOPS_E_BODY_TOO_LARGE ((SCODE)0x8007008bu)  // the body outgrew the buffer limit
#define DEVOPS_E_BODY_SHORT ((SCODE)0x8007008cu)      // the device closed before Content-Length bytes

// A short text for each code above; null for any other code.
const char *DeviceOps_GetCodeText(SCODE scCode);

#define DEVOPS_GROW_STEP 20480u
#define DEVOPS_READ_CHUNK 1024u
#define DEVOPS_DEFAULT_MAX_BUFFER (1024u * 1024u)  // dwMaxBuffer 0

typedef struct TOpenDevice {
    const THttpReq *ptHttpReq;   // copied at the entry
    uint32_t dwReadIdleTimeout;  // ms, fixed-buffer reads; 0 keeps the token's
    TOSEvent hWaiter;            // set at the end of a blocking use
    uint32_t dwMaxBuffer;        // SMO_OpenDevice: largest buffer it grows to; 0 default
} TOpenDevice;

typedef struct TSMODisconn {
    TOSEvent hWaiter;                   // set at the end when bWait, or null
    TServerControllerDevInfo *hDevice;  // the device whose requests go
    uint32_t bWait;
} TSMODisconn;

// All entries: 0 when started, else the code (nothing is called back):
// ERR_INVALID_ARG for a missing buffer cell, size word, or (without a
// callback) result word; the codes of SMO_HttpRequest's entry.
// Completion codes: those of SMO_HttpRequest, SCHED_E_END_OF_DATA never
// (the device closing ends a body with success), SMOHTTP_E_DEADLINE,
// SCHED_E_IDLE_TIMEOUT, SCHED_E_REMOVED (SMO_DevDisconn or a cancel).
// Data 1 of the callback is 0 (a buffer address does not fit it; the
// current buffer is in *ppbyBuffer), data 2 the body bytes stored, which
// *ptOut->dwBytesRead also receives.

// The whole body into the caller's growing heap buffer (*ppbyBuffer from
// ServerManager_MallocZero, replaced when it grows by DEVOPS_GROW_STEP;
// *pdwBufferSize follows its size). A Content-Length is honoured: reading
// stops there, and fewer bytes end with DEVOPS_E_BODY_SHORT. Growing past
// dwMaxBuffer ends with DEVOPS_E_BODY_TOO_LARGE, no memory with
// ERR_OUT_OF_MEMORY. Asserts ptToken, ptOpenDevice, hScheAgent,
// ptOpenDeviceOut, ptOpenDeviceOut->phSockTarget.
SCODE SMO_OpenDevice(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                     const TOpenDevice *ptOpenDevice, THttpReqOut *ptOpenDeviceOut);
// The request only. With a callback the connection stays open on success
// in *phSockTarget, body unread; without one it is closed.
SCODE SMO_SendHttpCmd(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                      const TOpenDevice *ptOpenDevice, THttpReqOut *ptOpenDeviceOut);
// The request, then at most *pdwBufferSize - 1 body bytes into *ppbyBuffer;
// *pdwBufferSize receives the bytes read. DEVOPS_S_MORE_DATA (connection
// kept) when full, 0 when the body ended first: at its Content-Length, or,
// without one, when the device closed. A device that closes before its
// Content-Length ends it with DEVOPS_E_BODY_SHORT (here and in
// SMO_ReadHttpData, which counts on in *ptOut->dwBodyTotal).
SCODE SMO_SendHttpCmdRead(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const TOpenDevice *ptOpenDevice, THttpReqOut *ptOpenDeviceOut);
// Goes on reading on *phSockTarget from the start of the buffer, with the
// endings of SMO_SendHttpCmdRead. Without a callback *pdwBufferSize
// receives the bytes read; with one it is left as it is. Only the waiter
// event of ptOpenDevice is used (may be null with a callback). Asserts
// ptToken, hScheAgent, ptOpenDeviceOut.
SCODE SMO_ReadHttpData(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                       const TOpenDevice *ptOpenDevice, THttpReqOut *ptOpenDeviceOut);
// The same with a mandatory callback. Asserts hScheAgent, ptToken, pfNotify, ptOpenDeviceOut.
SCODE SMO_ReadHttpDataAsync(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                            THttpReqOut *ptOpenDeviceOut);

// Removes every request in flight of the device (each called back with
// SCHED_E_REMOVED on the scheduler thread), then sets the device's second
// event. Completion: with bWait the waiter event is set; otherwise a failure
// sets the device's idle event, and the device's disconnect token is freed
// and cleared. pfNotify is not used. ptSMODisconn is copied. Asserts
// hScheAgent, ptToken, ptSMODisconn, ptSMODisconn->hDevice.
SCODE SMO_DevDisconn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                     const TSMODisconn *ptSMODisconn);
// The procedure alone (one call; general completion record to pfNotify).
// ptSPDisconn must live until the callback. Asserts hScheAgent, ptToken,
// pfNotify, ptSPDisconn.
SCODE SP_DevDisconn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                    TSMODisconn *ptSPDisconn);

// Replaces *ppbyConfigBuffer by a zeroed block DEVOPS_GROW_STEP bytes larger
// holding the old contents, frees the old one and adds the step to
// *pdwConfigBuffSize. ERR_OUT_OF_MEMORY (buffer and size stay); ERR_INVALID_ARG
// when the size would overflow. Any thread.
SCODE CommonFunc_GrowConfigBuffer(uint8_t **ppbyConfigBuffer, uint32_t *pdwConfigBuffSize);

#endif
