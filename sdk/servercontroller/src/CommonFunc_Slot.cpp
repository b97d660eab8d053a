// Request slot bookkeeping: at most ten requests per device, each in a
// zero-filled slot taken and given back under the controller mutex.
// Does not block (short lock). Codes: SC_E_TOO_MANY_REQUESTS, ERR_OUT_OF_MEMORY.
#include <cstdlib>
#include <cstring>

#include "oslayer/OSFault.h"
#include "ServerControllerInternal.h"

SCODE CommonFunc_AllocRequestSlot(TServerControllerDevRec *ptDev, uint32_t *pdwIndex)
{
    SDK_ASSERT(ptDev);
    SDK_ASSERT(pdwIndex);
    SCODE sc = S_OK;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    if (ptDev->tBase.dwRequestsInFlight + 1 > SERVERCONTROLLER_REQUEST_SLOTS) {
        sc = SC_E_TOO_MANY_REQUESTS;
    } else {
        uint32_t dwIndex = 0;
        while (dwIndex < SERVERCONTROLLER_REQUEST_SLOTS && ptDev->tBase.aptRequestSlot[dwIndex] != nullptr)
            ++dwIndex;
        SDK_ASSERT(dwIndex < SERVERCONTROLLER_REQUEST_SLOTS);
        TServerControllerRequestSlot *ptSlot =
            (TServerControllerRequestSlot *)OSMem_AllocZeroed(sizeof(TServerControllerRequestSlot));
        if (ptSlot == nullptr) {
            sc = ERR_OUT_OF_MEMORY;
        } else {
            ptSlot->dwIndex = dwIndex;
            ptDev->tBase.aptRequestSlot[dwIndex] = ptSlot;
            ptDev->tBase.dwRequestsInFlight++;
            *pdwIndex = dwIndex;
        }
    }
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return sc;
}

void CommonFunc_ReleaseRequestSlot(TServerControllerDevRec *ptDev, uint32_t dwIndex)
{
    SDK_ASSERT(ptDev);
    SDK_ASSERT(dwIndex < SERVERCONTROLLER_REQUEST_SLOTS);
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    TServerControllerRequestSlot *ptSlot = ptDev->tBase.aptRequestSlot[dwIndex];
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    if (ptSlot == nullptr)
        return;
    // Closing hands work to the scheduler thread and waits for it, so it
    // must not run under the mutex that the scheduler's completions take.
    if (ptSlot->hSock != nullptr)
        SocketObject_Close(&ptSlot->hSock);
    OSEvent_Release(&ptSlot->hDone);
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    ptDev->tBase.aptRequestSlot[dwIndex] = nullptr;
    ptDev->tBase.dwRequestsInFlight--;
    if (ptDev->tBase.dwRequestsInFlight == 0)
        OSEvent_Set(ptDev->tBase.hIdleEvent);
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    explicit_bzero(&ptSlot->tHttpReq, sizeof(ptSlot->tHttpReq));  // holds the credentials
    std::free(ptSlot);
}
