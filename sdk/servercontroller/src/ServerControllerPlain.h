// The plain-HTTP request runner shared by the primitives, the open, the load
// and the commit: one request slot, one device operation on the scheduler.
// Ownership: the slot is the device's; a kept slot belongs to its handle.
// Threads: callers' threads; completions on the scheduler thread.
// Time-outs: the slot token's idle time-out (device time-out).
#ifndef SERVERCONTROLLER_SERVERCONTROLLERPLAIN_H
#define SERVERCONTROLLER_SERVERCONTROLLERPLAIN_H

#include "servercontroller/ServerController.h"
#include "ServerControllerInternal.h"

typedef enum {
    SC_OP_LOAD = 0,  // SMO_OpenDevice: whole body into a growing buffer
    SC_OP_SEND,      // SMO_SendHttpCmd: header only
    SC_OP_SENDREAD,  // SMO_SendHttpCmdRead: body into a fixed buffer
    SC_OP_COUNT
} ESCPlainOp;

// Completion kinds of asynchronous slots.
typedef enum {
    SC_KIND_SEND = 0,  // notify {0, 0}
    SC_KIND_READ,      // read on a kept slot: notify {bytes, 0}
    SC_KIND_OPEN,      // load of the capability text, model name
    SC_KIND_LOAD,      // load of every parameter
    SC_KIND_COMMIT,    // commit: the change list cleared on success
    SC_KIND_UARTREAD,  // a copy of the reply
    SC_KIND_COUNT
} ESCAsyncKind;

// Splits and checks a command into the request parameters.
SCODE ScPlain_Prepare(const char *pszCommand, int32_t bPost, TSCRequestParams *ptParams);

// Blocking request. SC_OP_LOAD: the reply replaces the device's parameter
// text on success only. SC_OP_SENDREAD: into pszBuffer (*pdwSize bytes);
// SC_S_MORE_DATA with pptHandle keeps the slot in a new handle.
SCODE ScPlain_RunBlocking(TServerControllerDevRec *ptDev, ESCPlainOp eOp, const char *pszCommand, int32_t bPost,
                          char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptHandle);

// Asynchronous request of the given kind; ptNotify may be null (SC_KIND_SEND).
// With pptHandle the slot is kept for reads. 0 when started.
SCODE ScPlain_StartAsync(TServerControllerDevRec *ptDev, ESCPlainOp eOp, ESCAsyncKind eKind, const char *pszCommand,
                         int32_t bPost, const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle);

// The same for a commit: pszSnapshot is the change list being sent.
SCODE ScPlain_StartAsyncEx(TServerControllerDevRec *ptDev, ESCPlainOp eOp, ESCAsyncKind eKind, const char *pszCommand,
                           int32_t bPost, const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle,
                           const char *pszSnapshot);
// Reads on a kept slot; the completion reports the bytes read. 0 when started.
SCODE ScPlain_ReadAsync(TServerControllerRequestSlot *ptSlot, char *pszBuffer, uint32_t *pdwSize,
                        const TServerManagerNotify *ptNotify);

// Replaces the device's parameter text by a loaded one (under the mutex);
// frees the old. bClearChanges also empties the change list.
void ScPlain_AdoptText(TServerControllerDevRec *ptDev, uint8_t *pbyText, uint32_t dwSize, int bClearChanges);

// Model-name extraction after an open: marks the device connected and
// chooses the format.
SCODE ScPlain_FinishOpen(TServerControllerDevRec *ptDev, char *pszBuffer, uint32_t dwSize, int bRequireCapability);

// The connected flag, read and set under the mutex.
int ScDev_IsConnected(TServerControllerDevRec *ptDev);
void ScDev_SetConnected(TServerControllerDevRec *ptDev);

// After a successful commit of the list text pszSent: drops what was sent,
// keeping changes that arrived meanwhile. Under the mutex.
void ScDev_ClearSentChanges(TServerControllerDevRec *ptDev, const char *pszSent);

// Composes "/cgi-bin/admin/setparam.cgi?<changes>&system_reset=1" into
// pszCommand (SC_COMMAND_MAX + 1 bytes) and the list snapshot into pszSent
// (SC_CHANGE_LIST_SIZE bytes), under the mutex. Out *pbEmpty: nothing to send.
// SC_E_COMMAND_TOO_LONG.
SCODE ScDev_ComposeCommit(TServerControllerDevRec *ptDev, char *pszCommand, char *pszSent, int *pbEmpty);

#endif
