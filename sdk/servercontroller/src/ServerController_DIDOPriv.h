// Request helpers shared by the digital I/O, window and camera commands:
// the blocking read into a fixed buffer, the send-and-drain of set-commands
// and the asynchronous read whose reply is parsed before the caller's
// callback. Ownership: reply buffers are the callers' (blocking) or the
// request's own (asynchronous). Threads: callers' threads; asynchronous
// completions on the scheduler thread (plain) or an HTTPS worker.
// Time-outs: the device time-out per request.
#ifndef SERVERCONTROLLER_SERVERCONTROLLER_DIDOPRIV_H
#define SERVERCONTROLLER_SERVERCONTROLLER_DIDOPRIV_H

#include "ServerControllerDevInfo.h"
#include "servercontroller/ServerController_DIDO.h"

// The device record of a connected device: ERR_INVALID_HANDLE,
// SC_E_NOT_CONNECTED.
SCODE ScDido_Device(TServerControllerDevInfo *ptDevice, TServerControllerDevRec **pptDev);

// GET of pszCommand into pchBuffer (dwCapacity bytes); out *pdwLen the reply
// length. SC_E_HTTPS_TOO_LARGE when the reply does not fit (both paths).
SCODE ScDido_ReadReply(TServerControllerDevRec *ptDev, const char *pszCommand, char *pchBuffer, uint32_t dwCapacity,
                       uint32_t *pdwLen);

// A set-command: bRead 0 only sends, else the reply is read and dropped.
// bPostPlain: the method on plain HTTP (HTTPS always posts).
SCODE ScDido_Send(TServerControllerDevRec *ptDev, const char *pszCommand, int32_t bRead, int32_t bPostPlain);

// Asynchronous POST of a set-command.
SCODE ScDido_SendAsync(TServerControllerDevRec *ptDev, const char *pszCommand, const TServerManagerNotify *ptNotify,
                       TServerControllerRequest **pptHandle);

typedef enum {
    SC_DIDO_READ_STATES = 0,  // data 1: number of states, data 2: int32_t[8]
    SC_DIDO_READ_MOTION,      // data 1: TMDInfo *
    SC_DIDO_READ_PRIVACY,     // data 1: TPMInfo *
} ESCDidoRead;

// Asynchronous GET whose reply is parsed (result 0 only) before the caller's
// callback. *pptHandle (when given) is set to null: the request's own
// handle is closed by its completion.
SCODE ScDido_StartRead(TServerControllerDevRec *ptDev, const char *pszCommand, ESCDidoRead eKind,
                       const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle);

#endif
