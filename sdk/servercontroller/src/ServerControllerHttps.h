// The HTTPS side of the driver shared by its blocking and asynchronous
// forms. Ownership: connections belong to the device's slots; fetched texts
// to the caller (free()). Threads: callers' threads and HTTPS workers.
// Time-outs: the device time-out per TLS call, within the request's overall
// deadline (ScHttps_DeadlineFrom).
#ifndef SERVERCONTROLLER_SERVERCONTROLLERHTTPS_H
#define SERVERCONTROLLER_SERVERCONTROLLERHTTPS_H

#include "SSLCommonFunc_Reply.h"
#include "ServerControllerPlain.h"

// The device of an HTTPS entry: ERR_INVALID_HANDLE unless valid with use-SSL set.
SCODE ScHttps_Device(TServerControllerDevInfo *ptDevice, TServerControllerDevRec **pptDev);

// On a connected hConn: the request and the whole body into a new heap text
// (zero after it), bounded by SC_PARAM_TEXT_MAX. Out *ppbyText, *pdwSize
// (the buffer's size, a multiple of the growth step).
SCODE ScHttps_FetchText(TServerControllerDevRec *ptDev, TSSLSocket hConn, const char *pszCommand, uint64_t qwDeadlineMs,
                        uint8_t **ppbyText, uint32_t *pdwSize);

// A heap reader on hConn with the device's idle time-out (free()); null
// without memory.
TScHttpsReader *ScHttps_NewReader(TServerControllerDevRec *ptDev, TSSLSocket hConn, uint64_t qwDeadlineMs);

// The rest of a kept reply into pszBuffer (dwSize bytes); out *pdwRead (may
// be null). Shuts the handle's connection down.
SCODE ScHttps_ReadHandle(TServerControllerRequest *ptHandle, char *pszBuffer, uint32_t dwSize, uint32_t *pdwRead);
// The same on a worker; the notify record hears the end.
SCODE ScHttps_ReadHandleAsync(TServerControllerRequest *ptHandle, char *pszBuffer, uint32_t *pdwSize,
                              const TServerManagerNotify *ptNotify);
// Shuts a kept reply's connection down and frees the handle.
SCODE ScHttps_CloseHandle(TServerControllerRequest *ptHandle);

// The HTTPS forms of the open and the parameter load (ServerController_Open.cpp,
// ServerController_Load.cpp), blocking and on a worker.
SCODE ScHttps_Open(TServerControllerDevRec *ptDev, char *pszBuffer, uint32_t dwSize);
SCODE ScHttps_OpenAsync(TServerControllerDevRec *ptDev, const TServerManagerNotify *ptNotify);
SCODE ScHttps_Load(TServerControllerDevRec *ptDev, const char *pszCommand);
SCODE ScHttps_LoadAsync(TServerControllerDevRec *ptDev, const char *pszCommand, const TServerManagerNotify *ptNotify);
// The worker sides of the asynchronous open and load.
SCODE ScHttps_OpenInWorker(TServerControllerDevRec *ptDev, char *pszModel, uint32_t dwSize);
SCODE ScHttps_LoadText(TServerControllerDevRec *ptDev, const char *pszCommand);

// A connection slot with a connected connection. Out *pdwIndex, *phConn.
SCODE ScHttps_OpenSlot(TServerControllerDevRec *ptDev, uint32_t *pdwIndex, TSSLSocket *phConn);
// Shuts the slot's connection down and frees the slot.
void ScHttps_CloseSlot(TServerControllerDevRec *ptDev, uint32_t dwIndex);

// Request on a slot and its reply into pszBuffer (capacity *pdwSize), as
// ServerController_SendHttpsCommandRead; with pptHandle a too-large reply
// keeps the slot for the rest.
SCODE ScHttps_SendRead(TServerControllerDevRec *ptDev, const char *pszCommand, int32_t bPost, char *pszBuffer,
                       uint32_t *pdwSize, TServerControllerRequest **pptHandle);

#endif
