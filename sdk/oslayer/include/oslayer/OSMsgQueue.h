// Bounded queue of 16-byte messages for any number of senders and receivers.
// Ownership: OSMsgQueue_Initial stores a heap handle in the caller's variable; OSMsgQueue_Release
// frees it and clears the variable; nobody may still use it. Threads: any. Time-outs: ms on the
// monotonic clock for OSMsgQueue_Receive only (OSWAIT_FOREVER for ever, 0 polls); the other
// calls never block beyond a short lock. Results are plain ints: 0, -1, 2.
#ifndef OSLAYER_OSMSGQUEUE_H
#define OSLAYER_OSMSGQUEUE_H

#include <cstdint>

#include "oslayer/OSSemaphore.h"

// Four words whose meaning belongs to the users.
typedef struct {
    uint32_t adwWord[4];
} TOSMessage;

typedef struct TOSMsgQueueRec *TOSMsgQueue;

// Out phQueue: an empty queue of iCapacity messages. 0; 2 out of memory; -1 for a capacity
// below 1 or when the lock cannot be made. The handle stays null on failure.
int OSMsgQueue_Initial(TOSMsgQueue *phQueue, int32_t iCapacity);

// In/out phQueue: freed and cleared; a null address or handle is ignored; 0.
int OSMsgQueue_Release(TOSMsgQueue *phQueue);

// Appends a copy of *ptMsg at the back. 0; -1 when full (nothing stored).
int OSMsgQueue_Send(TOSMsgQueue hQueue, const TOSMessage *ptMsg);

// Inserts a copy of *ptMsg at the front, to be received next. 0; -1 when full.
int OSMsgQueue_SendFront(TOSMsgQueue hQueue, const TOSMessage *ptMsg);

// Out ptMsg: the front message, taken. Blocks at most dwTimeoutMs. 0; -1 when none came in time.
int OSMsgQueue_Receive(TOSMsgQueue hQueue, TOSMessage *ptMsg, uint32_t dwTimeoutMs);

// Out ptMsg: a copy of the front message, left queued. 0; -1 when empty.
int OSMsgQueue_Peek(TOSMsgQueue hQueue, TOSMessage *ptMsg);

// The number of queued messages now (a snapshot, read without the lock).
int32_t OSMsgQueue_GetCount(TOSMsgQueue hQueue);

#endif
