// Socket objects: one non-blocking socket each, read and written
// asynchronously through the scheduler agent (every completion is a
// TSMONotifyInfo on the scheduler thread).
// Ownership: the creators store an object in the caller's handle; whoever
// holds it last closes it with SocketObject_Close, which first removes the
// steps still registered on its socket (silently). Buffers stay the caller's
// until the step's callback.
// Threads: an object is not locked: one request uses it at a time; its
// completions run on the scheduler thread. Time-outs: from the step's token.
#ifndef SERVERMANAGER_SOCKETOBJECT_H
#define SERVERMANAGER_SOCKETOBJECT_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "oslayer/BatchAllocator.h"
#include "servermanager/SchedulerAgent.h"
#include "servermanager/StateToken.h"

typedef struct TSocketObject TSocketObject;

// Bytes a reader that receives in blocks may give back (SocketObject_Unread).
#define SOCKOBJ_AHEAD_SIZE 2048u

typedef struct TSocketObjectOps {
    SCODE (*pfRead)
    (TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext, uint32_t dwLength,
     uint8_t *pbyBuffer, int bPartial);
    SCODE (*pfReadBlock)
    (TSocketObject *hSock, uint8_t *pbyBuffer, uint32_t dwLength, uint32_t *pdwReadBytes, uint32_t *pdwLastError);
    SCODE (*pfWrite)
    (TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext, uint32_t dwLength,
     const uint8_t *pbyData);
    SCODE (*pfWriteBlock)
    (TSocketObject *hSock, const uint8_t *pbyData, uint32_t dwLength, uint32_t *pdwWriteBytes, uint32_t *pdwLastError);
    SCODE (*pfWaitWritable)(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext);
    SCODE (*pfClose)(TSocketObject **phSock);
} TSocketObjectOps;

struct TSocketObject {
    const TSocketObjectOps *ptOps;
    int sock;  // -1 when none
    TSchedulerAgent *ptAgent;
    TBatchAllocator *ptAlloc;  // where the object came from
    uint32_t dwPresetLen;
    uint32_t dwDelivered;       // bytes handed to readers (preset included)
    uint32_t dwContentLimit;    // 0 none, else total bytes the object delivers
    PFSMONotify pfSavedNotify;  // the read in progress
    void *pvSavedContext;
    uint32_t dwPresetServed;  // bytes the read in progress took from the object's own buffers
    int bHeaderSent;
    uint32_t dwAheadLen;  // bytes received ahead of their reader (SocketObject_Unread)
    uint32_t dwAheadPos;  // of them, already handed on
    uint8_t abyAhead[SOCKOBJ_AHEAD_SIZE];
    uint8_t abyPreset[1];  // dwPresetLen bytes
};

// The fixed header a limited object sends once its limit is reached.
#define SOCKOBJ_LIMIT_HEADER "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"

// Asynchronous read of up to dwLength bytes (bPartial: complete after the
// first receive, else when all arrived). Callback: data 1 = bytes read, or
// after a failure data 2 = bytes read before it. SCHED_E_END_OF_DATA at once,
// without callback, when the content limit is reached. ERR_INVALID_HANDLE for
// a null object; the agent's codes.
SCODE SocketObject_Read(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        uint32_t dwLength, uint8_t *pbyBuffer, int bPartial);
// One non-blocking receive (bounded by the content limit); 0 with 0 bytes
// when nothing waits; SCHED_E_END_OF_DATA when the peer closed. Bytes given
// back with SocketObject_Unread come first, without a receive.
SCODE SocketObject_ReadBlock(TSocketObject *hSock, uint8_t *pbyBuffer, uint32_t dwLength, uint32_t *pdwReadBytes,
                             uint32_t *pdwLastError);
// Gives back bytes that a block read took beyond what its reader wanted
// (a reply header's reader and the body behind it): the next reads get them
// first, a partial read completes with them on the next pass. At most
// SOCKOBJ_AHEAD_SIZE bytes, and only once the earlier ones are taken:
// ERR_INVALID_ARG otherwise. Scheduler thread (the object's one user).
SCODE SocketObject_Unread(TSocketObject *hSock, const uint8_t *pbyData, uint32_t dwLength);
// Asynchronous write of exactly dwLength bytes (data stays the caller's).
SCODE SocketObject_Write(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                         uint32_t dwLength, const uint8_t *pbyData);
// One non-blocking send.
SCODE SocketObject_WriteBlock(TSocketObject *hSock, const uint8_t *pbyData, uint32_t dwLength, uint32_t *pdwWriteBytes,
                              uint32_t *pdwLastError);
// Completes when the socket is writable, with its connect result.
SCODE SocketObject_WaitWritable(TSocketObject *hSock, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext);
// Removes the socket's remaining steps (silently; on another thread this
// blocks until the scheduler thread has let go of them), shuts the socket
// down for writing, closes it, frees the object and clears *phSock.
// ERR_INVALID_HANDLE for a null handle.
SCODE SocketObject_Close(TSocketObject **phSock);

// Out *phSock: a new non-blocking UDP (bUdp) or TCP socket, IPv6 with bIPv6,
// SO_REUSEADDR and SO_LINGER 0 as asked. SOCKOPER_E_CREATE with
// *pdwLastError; ERR_OUT_OF_MEMORY (socket closed); ERR_INVALID_ARG.
SCODE SocketObject_Create(TSocketObject **phSock, TSchedulerAgent *hScheAgent, int bUdp, int bReuseAddress,
                          int bLingerZero, int bIPv6, uint32_t *pdwLastError);
// Out *phSock: an object over the caller's socket (made non-blocking, reuse
// address, linger zero when asked), with preset bytes served before the
// socket's and a content limit (0 none). ERR_INVALID_ARG for preset length
// without bytes; ERR_OUT_OF_MEMORY (the socket is left to the caller).
SCODE SocketObject_CreateListener(TSocketObject **phSock, TSchedulerAgent *hScheAgent, int sock, int bLingerZero,
                                  uint32_t dwPresetLen, const uint8_t *pbyPreset, uint32_t dwContentLimit);
// Accepts one connection into a new object; SCHED_S_WOULDBLOCK (nothing
// made) when none waits; SOCKOPER_E_ACCEPT with *pdwLastError.
SCODE SocketObject_Accept(TSocketObject *hListener, TSocketObject **phSockNew, struct sockaddr_in *ptAddr_in,
                          uint32_t *pdwLastError);
// The next datagram of a UDP listener into pbyBuffer (*pdwBuffLen in:
// capacity, out: its length) and a new object on a socket connected to its
// sender; SCHED_S_WOULDBLOCK when none waits.
SCODE SocketObject_AcceptDatagram(TSocketObject *hListener, TSocketObject **phSockNew, struct sockaddr_in *ptAddr_in,
                                  uint8_t *pbyBuffer, uint32_t *pdwBuffLen, uint32_t *pdwLastError);
// Starts a connect (in progress counts as success).
SCODE SocketObject_Connect(TSocketObject *hSock, const struct sockaddr *ptAddr, socklen_t iAddrLen,
                           uint32_t *pdwLastError);
// One datagram to ptAddr.
SCODE SocketObject_SendTo(TSocketObject *hSock, const struct sockaddr *ptAddr, socklen_t iAddrLen,
                          const uint8_t *pbyData, uint32_t dwLength, uint32_t *pdwLastError);

#endif
