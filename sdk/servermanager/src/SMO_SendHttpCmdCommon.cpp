// Shared steps of the device command operations: context, completion and
// the fixed-buffer body read of SMO_SendHttpCmdRead and SMO_ReadHttpData.
#include <cstring>

#include "DeviceOpsPriv.h"
#include "SMOHttpPriv.h"

// Without a callback the result needs another way out, so both pscResult and a waiter event are
// then required. On failure *pptCtx is null and nothing is left to free.
SCODE DevOp_New(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                const TOpenDevice *ptOpenDevice, THttpReqOut *ptOut, TDevOpCtx **pptCtx)
{
    *pptCtx = nullptr;
    if (pfNotify == nullptr &&
        (ptOut->pscResult == nullptr || ptOpenDevice == nullptr || ptOpenDevice->hWaiter == nullptr))
        return ERR_INVALID_ARG;
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TDevOpCtx), &pvCtx);
    if (sc != S_OK)
        return sc;
    TDevOpCtx *ptCtx = (TDevOpCtx *)pvCtx;
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->ptOut = ptOut;
    ptCtx->dwSavedIdle = ptToken->dwIdleTimeout;
    // The deadline removes the request's steps by this key, so a token without one gets its own
    // address.
    if (ptToken->pvKey == nullptr)
        ptToken->pvKey = ptToken;
    if (ptOpenDevice != nullptr) {
        ptCtx->hWaiter = ptOpenDevice->hWaiter;
        ptCtx->dwReadIdle = ptOpenDevice->dwReadIdleTimeout;
        ptCtx->dwMaxBuffer = ptOpenDevice->dwMaxBuffer != 0 ? ptOpenDevice->dwMaxBuffer : DEVOPS_DEFAULT_MAX_BUFFER;
        ptCtx->ptReq = ptOpenDevice->ptHttpReq;
    }
    // Fixed here as a point in time, so arming it later grants only what is left. Without a
    // request the 0 selects the default deadline.
    ptCtx->qwDeadlineMs = HttpDeadline_From(ptCtx->ptReq != nullptr ? ptCtx->ptReq->dwDeadlineMs : 0);
    *pptCtx = ptCtx;
    return S_OK;
}

// For an operation that did not start: it frees the context but tells nobody, closes nothing and
// does not restore the idle time-out.
void DevOp_Discard(TDevOpCtx *ptCtx)
{
    void *pvCtx = ptCtx;
    ServerManager_FreeAndNull(&pvCtx);
}

SCODE DevOp_ArmDeadline(TDevOpCtx *ptCtx)
{
    return HttpDeadline_Arm(&ptCtx->tDeadline, ptCtx->ptAgent, ptCtx->ptToken, ptCtx->qwDeadlineMs);
}

// The single end of a started operation; ptCtx is gone afterwards. Socket, idle time-out and
// output are settled before anyone is told, because the callback may start the next operation on
// the same token.
void DevOp_Finish(TDevOpCtx *ptCtx, SCODE sc, int bKeepOpen)
{
    // Must come before the free, since the timer's token lies inside the context.
    HttpDeadline_Disarm(&ptCtx->tDeadline);
    // The expired deadline shows up as a removed step, so the failure is renamed. A success that
    // came first is kept.
    if (ptCtx->tDeadline.bExpired && SCODE_FAILED(sc))
        sc = SMOHTTP_E_DEADLINE;
    THttpReqOut *ptOut = ptCtx->ptOut;
    if (!bKeepOpen && sc != DEVOPS_S_MORE_DATA && *ptOut->phSockTarget != nullptr)
        SocketObject_Close(ptOut->phSockTarget);
    ptCtx->ptToken->dwIdleTimeout = ptCtx->dwSavedIdle;
    ptOut->dwBytesRead = ptCtx->dwCount;
    if (ptCtx->bSizeGetsCount && ptOut->pdwBufferSize != nullptr)
        *ptOut->pdwBufferSize = ptCtx->dwCount;
    if (ptCtx->pfNotify != nullptr) {
        TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, 0, ptCtx->dwCount, sc};
        ptCtx->pfNotify(&tInfo);
    } else {
        *ptOut->pscResult = sc;
        // Set after the result is written, because the waiting thread may read it at once.
        OSEvent_Set(ptCtx->hWaiter);
    }
    DevOp_Discard(ptCtx);
}

static SCODE DevOp_ReadMore(TDevOpCtx *ptCtx);

// Body bytes the reply's Content-Length still announces; 0 when it named none
// or all of them have come.
static uint32_t DevOp_BodyLeft(const THttpReqOut *ptOut)
{
    // dwBodyTotal runs on across several reads of one body, while dwCount starts at 0 for each
    // buffer. The comparison also keeps the subtraction from wrapping.
    if (!ptOut->bHasContentLength || ptOut->dwBodyTotal >= ptOut->dwContentLength)
        return 0;
    return ptOut->dwContentLength - ptOut->dwBodyTotal;
}

static int DevOp_FixedRead(TSMONotifyInfo *ptInfo)
{
    TDevOpCtx *ptCtx = (TDevOpCtx *)ptInfo->pvContext;
    THttpReqOut *ptOut = ptCtx->ptOut;
    SCODE sc = ptInfo->scResult;
    if (sc == SCHED_E_END_OF_DATA) {
        // A body cut short of its announced length is no success.
        DevOp_Finish(ptCtx, DevOp_BodyLeft(ptOut) != 0 ? DEVOPS_E_BODY_SHORT : S_OK, 0);
        return 0;
    }
    if (sc == S_OK) {
        // Tells a body that has just become complete from one without an announced length, for
        // which DevOp_BodyLeft is 0 as well.
        int bHadLeft = DevOp_BodyLeft(ptOut) != 0;
        ptCtx->dwCount += ptInfo->dwData1;
        ptOut->dwBodyTotal += ptInfo->dwData1;
        (*ptOut->ppbyBuffer)[ptCtx->dwCount] = 0;
        // Tested before asking for more: a body of 1024 bytes that exactly fills a buffer of 1025
        // ends with S_OK, not with DEVOPS_S_MORE_DATA.
        if (bHadLeft && DevOp_BodyLeft(ptOut) == 0) {
            DevOp_Finish(ptCtx, S_OK, 0);  // the whole announced body is here
            return 0;
        }
        sc = DevOp_ReadMore(ptCtx);
        if (sc == S_OK)
            return 0;
    }
    DevOp_Finish(ptCtx, sc, 0);
    return 0;
}

// S_OK when a read is registered, DEVOPS_S_MORE_DATA when full, else the code.
static SCODE DevOp_ReadMore(TDevOpCtx *ptCtx)
{
    // One byte is held back for the closing NUL: capacity 1024 with 1000 bytes read leaves 23. The
    // capacity must be at least 1, or this wraps.
    uint32_t dwRoom = ptCtx->dwCapacity - 1 - ptCtx->dwCount;
    if (dwRoom == 0)
        return DEVOPS_S_MORE_DATA;
    uint32_t dwLeft = DevOp_BodyLeft(ptCtx->ptOut);
    if (dwLeft == 0 && ptCtx->ptOut->bHasContentLength)
        return DEVOPS_S_BODY_DONE;
    if (dwLeft != 0 && dwLeft < dwRoom)
        dwRoom = dwLeft;  // bytes past the body are not the body's
    return SocketObject_Read(*ptCtx->ptOut->phSockTarget, ptCtx->ptToken, DevOp_FixedRead, ptCtx, dwRoom,
                             *ptCtx->ptOut->ppbyBuffer + ptCtx->dwCount, 1);
}

static int DevOp_FinishNow(TSMONotifyInfo *ptInfo)
{
    DevOp_Finish((TDevOpCtx *)ptInfo->pvContext, ptInfo->scResult, 0);
    return 0;
}

// Ends the operation from a timer step, so the callback does not run inside the call that started
// it.
SCODE DevOp_FinishSoon(TDevOpCtx *ptCtx)
{
    return SchedulerAgent_AddTimerToken(ptCtx->ptAgent, ptCtx->ptToken, DevOp_FinishNow, ptCtx, 0);
}

// If this does not return S_OK, the caller must undo the changed idle time-out and a deadline that
// may already be armed.
SCODE DevOp_StartFixedRead(TDevOpCtx *ptCtx)
{
    uint8_t *pbyBuffer = *ptCtx->ptOut->ppbyBuffer;
    ptCtx->dwCount = 0;
    pbyBuffer[0] = 0;
    if (ptCtx->dwReadIdle != 0)
        ptCtx->ptToken->dwIdleTimeout = ptCtx->dwReadIdle;
    SCODE sc = DevOp_ArmDeadline(ptCtx);
    if (sc == S_OK)
        sc = DevOp_ReadMore(ptCtx);
    return sc;
}
