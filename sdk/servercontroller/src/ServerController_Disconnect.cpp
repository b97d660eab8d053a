// Disconnect (remove every plain request of a device) and cancel (remove
// the request of one handle), one at a time per device through its
// disconnect token. The waiting forms block until the scheduler thread has
// called the removed requests back; never call them on that thread.
// Codes: ERR_INVALID_ARG, ERR_INVALID_HANDLE, SC_E_DISCONNECT_BUSY,
// ERR_OUT_OF_MEMORY, the start's code; SC_S_STARTED.
#include <cstdlib>

#include "ServerControllerPlain.h"
#include "oslayer/OSFault.h"
#include "servermanager/SMO_Connection.h"

// A zero-filled token in the device's disconnect cell; SC_E_DISCONNECT_BUSY when one is there.
static SCODE TakeToken(TServerControllerDevRec *ptDev, TSCDisconnToken **pptToken)
{
    SCODE sc = S_OK;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    // Test and store happen under one lock, so of two callers arriving together one gets the token
    // and the other SC_E_DISCONNECT_BUSY.
    if (ptDev->tBase.ptDisconnToken != nullptr) {
        sc = SC_E_DISCONNECT_BUSY;
    } else {
        TSCDisconnToken *ptToken = (TSCDisconnToken *)OSMem_AllocZeroed(sizeof(TSCDisconnToken));
        if (ptToken == nullptr) {
            sc = ERR_OUT_OF_MEMORY;
        } else {
            ptToken->tToken.dwIdleTimeout = ptDev->tConnect.iTimeout > 0 ? (uint32_t)ptDev->tConnect.iTimeout : 0;
            // The token's own address is its key, which makes it unique for as long as the token
            // is allocated.
            ptToken->tToken.pvKey = ptToken;
            StateToken_UpdateTime(&ptToken->tToken);
            ptDev->tBase.ptDisconnToken = ptToken;
            *pptToken = ptToken;
        }
    }
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return sc;
}

// Clears the cell only if it still holds this token, then frees it. Call it only when the
// scheduler no longer uses the token: after the completion was signalled or when the start failed.
static void DropToken(TServerControllerDevRec *ptDev, TSCDisconnToken *ptToken)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    if (ptDev->tBase.ptDisconnToken == ptToken)
        ptDev->tBase.ptDisconnToken = nullptr;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    std::free(ptToken);
}

SCODE ServerController_Disconnect(TServerControllerDevInfo *ptDevice, int32_t bWait)
{
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    TSchedulerAgent *hAgent = ptDev->ptCore->tBase.hScheAgent;
    // The scheduler thread would wait here for work that only it can do, and so never wake.
    if (bWait && SchedulerAgent_IsSchedulerThread(hAgent))
        return SCHED_E_ON_SCHEDULER;
    TSCDisconnToken *ptToken = nullptr;
    SCODE sc = TakeToken(ptDev, &ptToken);
    if (sc != S_OK)
        return sc;
    ptToken->tDisconn.hDevice = &ptDev->tBase;
    if (bWait) {
        TOSEvent hEvent = nullptr;
        if (OSEvent_Initial(&hEvent, 0) != 0)
            sc = ERR_OUT_OF_MEMORY;
        if (sc == S_OK) {
            ptToken->tDisconn.hWaiter = hEvent;
            ptToken->tDisconn.bWait = 1;
            sc = SMO_DevDisconn(hAgent, &ptToken->tToken, nullptr, &ptDev->tBase, &ptToken->tDisconn);
            // There is no time limit because the operation uses hEvent and the token's tDisconn
            // until it ends; returning earlier would free both under it.
            if (sc == S_OK)
                OSEvent_Wait(hEvent, OSWAIT_FOREVER);
        }
        OSEvent_Release(&hEvent);
        DropToken(ptDev, ptToken);
    } else {
        // The operation's end frees the token and clears the cell.
        sc = SMO_DevDisconn(hAgent, &ptToken->tToken, nullptr, &ptDev->tBase, &ptToken->tDisconn);
        // A start that failed has no end to free the token, so it is dropped here.
        if (sc != S_OK) {
            DropToken(ptDev, ptToken);
        } else {
            OSEvent_TryWait(ptDev->tBase.hIdleEvent);
            OSEvent_TryWait(ptDev->tBase.hSecondEvent);
            // Differs from S_OK to tell the caller that the removal is still running.
            sc = SC_S_STARTED;
        }
    }
    return sc;
}

// Lives on the stack of the cancelling thread, which therefore must not return before Cancel_Done
// has run.
typedef struct {
    TOSEvent hEvent;
} TCancelWait;

// Wakes the canceller. Nothing may use the context after the set, since the waiting function can
// return at once.
static int Cancel_Done(TSMONotifyInfo *ptInfo)
{
    OSEvent_Set(((TCancelWait *)ptInfo->pvContext)->hEvent);
    return 0;
}

// Cancels a plain request and waits for its removal; HTTPS handles are refused. The handle itself
// is not closed here, so the caller still has to do that.
SCODE ServerController_CancelHttpRequest(TServerControllerRequest *ptHandle)
{
    if (ptHandle == nullptr)
        return ERR_INVALID_ARG;
    if (ptHandle->dwMagic == SC_REQUEST_MAGIC_HTTPS || ptHandle->ptSlot == nullptr)
        return ERR_INVALID_HANDLE;
    TServerControllerRequestSlot *ptSlot = ptHandle->ptSlot;
    TServerControllerDevRec *ptDev =
        ptSlot->ptDevice != nullptr ? ServerController_DevRec(&ptSlot->ptDevice->tBase) : nullptr;
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (SchedulerAgent_IsSchedulerThread(ptDev->ptCore->tBase.hScheAgent))
        return SCHED_E_ON_SCHEDULER;
    TSCDisconnToken *ptToken = nullptr;
    SCODE sc = TakeToken(ptDev, &ptToken);
    if (sc != S_OK)
        return sc;
    TCancelWait tWait = {nullptr};
    if (OSEvent_Initial(&tWait.hEvent, 0) != 0)
        sc = ERR_OUT_OF_MEMORY;
    if (sc == S_OK) {
        OSMutex_Lock(ServerController_DevMutex(ptDev));
        // Reset before the removal starts, so the value read after the wait is one written during
        // it and not a code left from earlier.
        ptSlot->scResult = S_OK;
        OSMutex_Unlock(ServerController_DevMutex(ptDev));
        // Two tokens are at work: this one names the request to remove, while ptToken->tToken
        // stands for the removal operation itself.
        ptToken->tRemove.ptToken = &ptSlot->tToken;
        ptToken->tRemove.ptDevInfo = &ptDev->tBase;
        sc = SP_RemoveToken(ptDev->ptCore->tBase.hScheAgent, &ptToken->tToken, Cancel_Done, &tWait, &ptToken->tRemove);
        if (sc == S_OK) {
            OSEvent_Wait(tWait.hEvent, OSWAIT_FOREVER);
            OSMutex_Lock(ServerController_DevMutex(ptDev));
            sc = ptSlot->scResult;
            OSMutex_Unlock(ServerController_DevMutex(ptDev));
        }
    }
    // Reached on failure too, so event and token are given up on every path after the token was
    // taken.
    OSEvent_Release(&tWait.hEvent);
    DropToken(ptDev, ptToken);
    return sc;
}
