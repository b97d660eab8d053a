// The context and shared steps of the device command operations.
#ifndef SERVERMANAGER_DEVICEOPSPRIV_H
#define SERVERMANAGER_DEVICEOPSPRIV_H

#include <cstdint>

#include "servermanager/DeviceOps.h"

typedef struct TDevOpCtx {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    uint32_t dwCount;       // body bytes stored so far
    const THttpReq *ptReq;  // the caller's, used at the entry only (SMO_HttpRequest copies it)
    TOSEvent hWaiter;
    THttpReqOut *ptOut;  // the caller's; kept until the completion
    uint32_t dwReadIdle;
    uint32_t dwSavedIdle;     // the token's own idle time-out
    uint32_t dwCapacity;      // fixed-buffer reads: the buffer's size
    uint32_t dwMaxBuffer;     // growing reads: the limit
    uint32_t bSizeGetsCount;  // the size word receives the bytes read
    uint64_t qwDeadlineMs;
    THttpDeadline tDeadline;
} TDevOpCtx;

// A zeroed context for the entry's arguments. ERR_INVALID_ARG when a
// blocking use lacks its result word or event; ERR_OUT_OF_MEMORY.
SCODE DevOp_New(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                const TOpenDevice *ptOpenDevice, THttpReqOut *ptOut, TDevOpCtx **pptCtx);
// Frees a context whose operation never started.
void DevOp_Discard(TDevOpCtx *ptCtx);
// Completion: closes the connection unless kept (bKeepOpen or
// DEVOPS_S_MORE_DATA), restores the token's idle time-out, reports the
// result (callback, or result word and event) and frees the context.
void DevOp_Finish(TDevOpCtx *ptCtx, SCODE sc, int bKeepOpen);
// Arms the body phase's deadline; a failure is the operation's result.
SCODE DevOp_ArmDeadline(TDevOpCtx *ptCtx);
// Reads into the fixed buffer from its start until it is full
// (DEVOPS_S_MORE_DATA) or the device closes (0). DEVOPS_S_BODY_DONE, nothing
// started, when the announced body has already come whole. Scheduler thread or entry.
#define DEVOPS_S_BODY_DONE ((SCODE)0x1u)
SCODE DevOp_StartFixedRead(TDevOpCtx *ptCtx);
// Completes the operation with 0 on the scheduler thread (a zero-delay timer).
SCODE DevOp_FinishSoon(TDevOpCtx *ptCtx);

#endif
