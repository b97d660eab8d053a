// The HTTPS part of a device: its TLS library record (kept for the life of
// the device, so that a certificate accepted once stays pinned by name and
// fingerprint), its connections and connection slots, the worker slots and
// the cleanup timer on the scheduler that reaps finished workers.
// Nothing here blocks except SSLCommonFunc_StopCleanup, which joins the
// workers (each bounded by the device time-out per TLS call) and waits for
// the timer's removal.
#include <cstring>

#include "ServerControllerPlain.h"

// Hands out and takes back the connection and worker slots of one device, and runs the timer that
// joins ended workers. Slot tables change under the controller mutex, while joins and TLS releases
// run outside it. A worker slot is reserved first and becomes free again only after its thread is
// joined, either by a timer pass or at the stop. The timer adds itself again after each pass, and
// a stop event tells the teardown that no further pass will come. Teardown then runs in dependency
// order: timer, workers, connections, library record.
#define SC_CLEANUP_DELAY_MAX 10u
#define SC_CLEANUP_STOP_WAIT 3000u
#define SC_CLEANUP_STOP_TRIES 10

// Translates the three TLS event numbers into the driver's own and passes the handler's answer
// straight back to the TLS layer. Any other event keeps its number. The device pointer is the
// context registered in SSLCommonFunc_CreateConnection, so the device must outlive its
// connections.
int32_t SSLCommonFunc_EventCallback(void *pvDevice, int32_t iEvent, uintptr_t uData)
{
    TServerControllerDevRec *ptDev = (TServerControllerDevRec *)pvDevice;
    if (ptDev == nullptr || ptDev->tHttps.pfCertEvent == nullptr)
        return 0;  // accepted: the library record pins it (trust on first use)
    int32_t iMapped = iEvent;
    if (iEvent == SSLSOCKET_EV_ASK_ACCEPT)
        iMapped = SC_CERT_EV_ASK_ACCEPT;
    else if (iEvent == SSLSOCKET_EV_CERT_PROBLEM)
        iMapped = SC_CERT_EV_PROBLEM;
    else if (iEvent == SSLSOCKET_EV_VERIFY)
        iMapped = SC_CERT_EV_VERIFY;
    return ptDev->tHttps.pfCertEvent(ptDev->tHttps.pvCertContext, iMapped, uData);
}

SCODE SSLCommonFunc_InitLibrary(TServerControllerDevRec *ptDev)
{
    SDK_ASSERT(ptDev);
    SCODE sc = S_OK;
    // The mutex is held across the creation, so two opens at once cannot each make a record.
    // iSSLMode is read only while hLibrary is null; later calls return S_OK and keep the existing
    // record.
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    if (ptDev->tHttps.hLibrary == nullptr) {
        TSSLInitOption tOption = {SSLSOCKET_VERSION, (uint32_t)ptDev->tHttps.iSSLMode};
        sc = SSLSocket_InitLibrary(&ptDev->tHttps.hLibrary, &tOption);
    }
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return sc;
}

SCODE SSLCommonFunc_CreateConnection(TServerControllerDevRec *ptDev, TSSLSocket *phConn)
{
    SDK_ASSERT(ptDev);
    SDK_ASSERT(phConn);
    SCODE sc = SSLCommonFunc_InitLibrary(ptDev);
    if (sc != S_OK)
        return sc;
    TSSLSocketInfo tInfo;
    std::memset(&tInfo, 0, sizeof(tInfo));
    tInfo.pszServerAddr = ptDev->tConnect.szHost;
    // A port of zero or below means the HTTPS default: iHttpPort 0 gives 443, 8443 stays 8443.
    tInfo.wPort = (uint16_t)(ptDev->tConnect.iHttpPort > 0 ? ptDev->tConnect.iHttpPort : 443);
    tInfo.iConnMode = 1;
    sc = SSLSocket_Create(ptDev->tHttps.hLibrary, phConn, &tInfo);
    if (sc == S_OK) {
        // A connection without the callback would bypass the certificate handler, so a failure
        // here releases it and the caller gets only the error.
        sc = SSLSocket_SetCallback(*phConn, SSLCommonFunc_EventCallback, ptDev);
        if (sc != S_OK)
            SSLSocket_Release(phConn);
    }
    return sc;
}

// Finds and reserves the lowest empty slot under one lock, so two callers cannot get the same
// index. With slots 0 and 1 taken it returns 2; with all taken it returns (uint32_t)-1, which the
// caller must test before using it as an index.
uint32_t SSLCommonFunc_GetFreeConnectionSlot(TServerControllerDevRec *ptDev)
{
    SDK_ASSERT(ptDev);
    uint32_t dwIndex = (uint32_t)-1;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    for (uint32_t i = 0; i < SC_HTTPS_SLOTS && dwIndex == (uint32_t)-1; ++i) {
        if (ptDev->tHttps.adwConnState[i] == SC_CONN_EMPTY) {
            ptDev->tHttps.adwConnState[i] = SC_CONN_RESERVED;
            dwIndex = i;
        }
    }
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return dwIndex;
}

// Works in three steps: detach the handle under the mutex, release the connection without it, then
// mark the slot empty. Until the last step the slot cannot be reserved again, and the mutex is not
// held during the TLS call.
void SSLCommonFunc_ReleaseConnectionSlot(TServerControllerDevRec *ptDev, uint32_t dwIndex)
{
    SDK_ASSERT(ptDev);
    SDK_ASSERT(dwIndex < SC_HTTPS_SLOTS);
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    TSSLSocket hConn = ptDev->tHttps.ahConn[dwIndex];
    ptDev->tHttps.ahConn[dwIndex] = nullptr;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    if (hConn != nullptr)
        SSLSocket_Release(&hConn);
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    ptDev->tHttps.adwConnState[dwIndex] = SC_CONN_EMPTY;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
}

uint32_t SSLCommonFunc_GetFreeThreadSlot(TServerControllerDevRec *ptDev)
{
    SDK_ASSERT(ptDev);
    uint32_t dwIndex = (uint32_t)-1;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    for (uint32_t i = 0; i < SC_HTTPS_SLOTS && dwIndex == (uint32_t)-1; ++i) {
        // Both conditions must hold: a free state alone is not enough while a thread handle is
        // still stored.
        if (ptDev->tHttps.aiThreadState[i] == SC_WORKER_FREE && ptDev->tHttps.ahThread[i] == nullptr) {
            ptDev->tHttps.aiThreadState[i] = SC_WORKER_RESERVED;
            dwIndex = i;
        }
    }
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return dwIndex;
}

void SSLCommonFunc_ReleaseThreadSlot(TServerControllerDevRec *ptDev, uint32_t dwIndex)
{
    SDK_ASSERT(ptDev);
    SDK_ASSERT(dwIndex < SC_HTTPS_SLOTS);
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    TOSThread hThread = ptDev->tHttps.ahThread[dwIndex];
    // Handle and state are cleared under the same lock because SSLCommonFunc_GetFreeThreadSlot
    // tests both. The thread must have been joined before this call.
    ptDev->tHttps.ahThread[dwIndex] = nullptr;
    ptDev->tHttps.aiThreadState[dwIndex] = SC_WORKER_FREE;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    OSThread_Release(&hThread);
}

// Joins the workers that have said they are done; never waits for one that runs.
static void ReapEnded(TServerControllerDevRec *ptDev)
{
    for (uint32_t i = 0; i < SC_HTTPS_SLOTS; ++i) {
        OSMutex_Lock(ServerController_DevMutex(ptDev));
        int bEnded = ptDev->tHttps.aiThreadState[i] == SC_WORKER_ENDED;
        OSMutex_Unlock(ServerController_DevMutex(ptDev));
        if (bEnded) {
            // An ended worker has already left its job, so this wait is short even without a
            // limit. It runs outside the mutex, leaving other users of the tables free to go on.
            OSThread_Join(ptDev->tHttps.ahThread[i], OSWAIT_FOREVER, nullptr);
            SSLCommonFunc_ReleaseThreadSlot(ptDev, i);
        }
    }
}

// The smaller of the device time-out and the cap: 30000 gives 10, 4 gives 4. ScHttps_Timeout takes
// the controller mutex itself, so callers here do not hold it.
static uint32_t CleanupDelay(const TServerControllerDevRec *ptDev)
{
    uint32_t dwDelay = ScHttps_Timeout(ptDev);
    return dwDelay < SC_CLEANUP_DELAY_MAX ? dwDelay : SC_CLEANUP_DELAY_MAX;
}

static int SSLCommonFunc_CleanupThreads(TSMONotifyInfo *ptInfo)
{
    TServerControllerDevRec *ptDev = (TServerControllerDevRec *)ptInfo->pvContext;
    if (ptInfo->scResult != S_OK) {
        // Removed by the release, or the scheduler is going: either way it stops.
        OSEvent_Set(ptDev->tHttps.hCleanupStopped);
        return 0;
    }
    ReapEnded(ptDev);
    StateToken_UpdateTime(&ptDev->tHttps.tCleanupToken);
    // Each pass schedules the next one. If that fails no pass will follow, so the event is set
    // here or the stop would wait for a timer that no longer exists.
    if (SchedulerAgent_AddTimerToken(ptDev->ptCore->tBase.hScheAgent, &ptDev->tHttps.tCleanupToken,
                                     SSLCommonFunc_CleanupThreads, ptDev, CleanupDelay(ptDev)) != S_OK)
        OSEvent_Set(ptDev->tHttps.hCleanupStopped);
    return 0;
}

// Starts the timer once per device; a call while it is marked running returns S_OK and changes
// nothing.
SCODE SSLCommonFunc_StartCleanup(TServerControllerDevRec *ptDev)
{
    SDK_ASSERT(ptDev);
    SCODE sc = S_OK;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    int bStart = !ptDev->tHttps.bCleanupRunning;
    if (bStart) {
        // The event must exist before the timer is added, since the first pass may already need to
        // set it. Setting the flag under the same lock keeps a second caller from creating another
        // event.
        if (OSEvent_Initial(&ptDev->tHttps.hCleanupStopped, 0) != 0)
            sc = ERR_OUT_OF_MEMORY;
        else
            ptDev->tHttps.bCleanupRunning = 1;
    }
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    if (!bStart || sc != S_OK)
        return sc;
    TStateToken *ptToken = &ptDev->tHttps.tCleanupToken;
    ptToken->dwIdleTimeout = ScHttps_Timeout(ptDev);
    ptToken->pvKey = ptToken;
    StateToken_UpdateTime(ptToken);
    sc = SchedulerAgent_AddTimerToken(ptDev->ptCore->tBase.hScheAgent, ptToken, SSLCommonFunc_CleanupThreads, ptDev,
                                      CleanupDelay(ptDev));
    // Undoes both steps, so a later start can try again from the beginning.
    if (sc != S_OK) {
        OSMutex_Lock(ServerController_DevMutex(ptDev));
        ptDev->tHttps.bCleanupRunning = 0;
        OSMutex_Unlock(ServerController_DevMutex(ptDev));
        OSEvent_Release(&ptDev->tHttps.hCleanupStopped);
    }
    return sc;
}

void SSLCommonFunc_StopCleanup(TServerControllerDevRec *ptDev)
{
    SDK_ASSERT(ptDev);
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    int bRunning = ptDev->tHttps.bCleanupRunning;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    // A pass already under way can add the token again after a removal, so removal and wait are
    // repeated, at most 10 times with a wait of up to 3000 each.
    for (int iTry = 0; bRunning && iTry < SC_CLEANUP_STOP_TRIES; ++iTry) {
        SchedulerAgent_RemoveTimerToken(ptDev->ptCore->tBase.hScheAgent, 0, &ptDev->tHttps.tCleanupToken);
        if (OSEvent_Wait(ptDev->tHttps.hCleanupStopped, SC_CLEANUP_STOP_WAIT) == 0) {
            OSMutex_Lock(ServerController_DevMutex(ptDev));
            ptDev->tHttps.bCleanupRunning = 0;
            OSMutex_Unlock(ServerController_DevMutex(ptDev));
            bRunning = 0;
        }
    }
    OSEvent_Release(&ptDev->tHttps.hCleanupStopped);
    // The timer is gone first, so nobody else joins a worker now. Every
    // started worker uses the device until it returns: join them all.
    for (uint32_t i = 0; i < SC_HTTPS_SLOTS; ++i) {
        OSMutex_Lock(ServerController_DevMutex(ptDev));
        // The handle decides here, not the state: workers still running and ended ones not yet
        // reaped are both joined.
        TOSThread hThread = ptDev->tHttps.ahThread[i];
        OSMutex_Unlock(ServerController_DevMutex(ptDev));
        if (hThread != nullptr) {
            OSThread_Join(hThread, OSWAIT_FOREVER, nullptr);
            SSLCommonFunc_ReleaseThreadSlot(ptDev, i);
        }
    }
    // Connections go after the workers that may be using them and before the library record they
    // were created from.
    for (uint32_t i = 0; i < SC_HTTPS_SLOTS; ++i)
        if (ptDev->tHttps.ahConn[i] != nullptr)
            SSLSocket_Release(&ptDev->tHttps.ahConn[i]);
    if (ptDev->tHttps.hMainConn != nullptr) {
        SSLSocket_Shutdown(ptDev->tHttps.hMainConn, ScHttps_Timeout(ptDev));
        SSLSocket_Release(&ptDev->tHttps.hMainConn);
    }
    if (ptDev->tHttps.hLibrary != nullptr)
        SSLSocket_CleanupLibrary(&ptDev->tHttps.hLibrary);
}
