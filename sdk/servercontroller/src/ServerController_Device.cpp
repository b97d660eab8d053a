// The device object: creation into the lowest free slot of the core,
// release (waits for requests in flight, cancels what is left, stops the
// HTTPS part) and the connect settings. Release blocks at most twice the
// device time-out plus the disconnect; the rest does not block.
#include <cstdlib>
#include <cstring>

#include "oslayer/OSFault.h"
#include "servercontroller/ServerController.h"
#include "ServerControllerInternal.h"

// Checks device handles by their magic number and takes a device record from allocation to
// release. The public handle is the address of the record's own first part, so one cast leads back
// to the full record once the magic matches. The core's mutex guards the slot table, the request
// counts and the connect settings of all its devices. Creation claims a slot under that mutex,
// builds the rest outside it and sets the magic when everything exists. Release goes the other
// way: requests end first, then the HTTPS part, then the slot and the memory go.
TServerControllerDevRec *ServerController_DevRec(TServerControllerDevInfo *ptDevInfo)
{
    if (ptDevInfo == nullptr || ptDevInfo->dwMagic != SERVERCONTROLLER_DEV_MAGIC)
        return nullptr;
    return (TServerControllerDevRec *)ptDevInfo;
}

// A device has no general mutex of its own: this is the core's, so a long hold here stalls the
// other devices of the core too.
TOSMutex ServerController_DevMutex(const TServerControllerDevRec *ptDev)
{
    return ptDev->ptCore->tBase.hMutex;
}

// Picks the name and value syntax from the cached text. One " = " anywhere selects the spaced
// form, as in a.b = 1 with a line end; otherwise, also with no text, it is the quoted form, as in
// a_b='1'. The three fields change under one lock, so a reader holding it sees a matching set.
void ServerController_ChooseFormat(TServerControllerDevRec *ptDev)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    const char *pszText = (const char *)ptDev->pbyParamText;
    int bSpaced = pszText != nullptr && std::strstr(pszText, " = ") != nullptr;
    ptDev->chSeparator = bSpaced ? '.' : '_';
    std::strcpy(ptDev->szDelimiter, bSpaced ? " = " : "='");
    std::strcpy(ptDev->szTerminator, bSpaced ? "\r\n" : "'\r\n");
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
}

// Serves both a failed creation, where later members may still be zero from the allocation, and
// the normal release. The slot entry must be cleared before this call, because the core's table
// would otherwise point at freed memory.
static void FreeDeviceObject(TServerControllerDevRec *ptDev)
{
    std::free(ptDev->pbyParamText);
    OSEvent_Release(&ptDev->tBase.hIdleEvent);
    OSEvent_Release(&ptDev->tBase.hSecondEvent);
    OSMutex_Release(&ptDev->tHttps.hMainLock);
    ptDev->tBase.dwMagic = 0;
    // A plain memset just before free may be dropped by the optimizer; explicit_bzero is not.
    explicit_bzero(&ptDev->tConnect, sizeof(ptDev->tConnect));  // holds the password
    std::free(ptDev);
}

SCODE ServerController_CreateDevice(TServerControllerCore *ptCoreBase, TServerControllerDevInfo **pptDevice)
{
    if (pptDevice == nullptr)
        return ERR_INVALID_ARG;
    if (ptCoreBase == nullptr || ptCoreBase->dwMagic != SERVERCONTROLLER_CORE_MAGIC)
        return ERR_INVALID_HANDLE;
    TServerControllerCoreRec *ptCore = (TServerControllerCoreRec *)ptCoreBase;
    SCODE sc = S_OK;
    TServerControllerDevRec **pptEntry = nullptr;
    OSMutex_Lock(ptCore->tBase.hMutex);
    // Count and entries change together under this mutex, so a count below dwSlotCount proves that
    // the loop below finds a null entry and pptEntry is set before it is dereferenced.
    if (ptCore->tBase.dwUsedCount >= ptCore->tBase.dwSlotCount) {
        sc = SC_E_NO_DEVICE_SLOT;
    } else {
        // Stops at the first hit: with entries used, null, used and a count of 2 of 3, it takes
        // index 1.
        for (uint32_t i = 0; i < ptCore->tBase.dwSlotCount && pptEntry == nullptr; ++i)
            if (ptCore->pptSlot[i] == nullptr)
                pptEntry = &ptCore->pptSlot[i];
        *pptEntry = (TServerControllerDevRec *)OSMem_AllocZeroed(sizeof(TServerControllerDevRec));
        // A failed allocation has just stored null in the entry, so the slot remains free and the
        // count must not rise.
        if (*pptEntry == nullptr)
            sc = ERR_OUT_OF_MEMORY;
        else
            ptCore->tBase.dwUsedCount++;
    }
    OSMutex_Unlock(ptCore->tBase.hMutex);
    if (sc != S_OK)
        return sc;
    // Reading the entry without the mutex works because it is no longer null, so no other creation
    // can pick it.
    TServerControllerDevRec *ptDev = *pptEntry;
    ptDev->pbyParamText = (uint8_t *)OSMem_AllocZeroed(SC_PARAM_TEXT_STEP);
    if (ptDev->pbyParamText == nullptr)
        sc = ERR_OUT_OF_MEMORY;
    if (sc == S_OK &&
        (OSEvent_Initial(&ptDev->tBase.hIdleEvent, 1) != 0 || OSEvent_Initial(&ptDev->tBase.hSecondEvent, 1) != 0 ||
         OSMutex_Initial(&ptDev->tHttps.hMainLock) != 0))
        sc = ERR_OUT_OF_MEMORY;
    if (sc == S_OK) {
        ptDev->dwParamTextSize = SC_PARAM_TEXT_STEP;
        // Set only after the buffer, events and lock exist, since ServerController_DevRec accepts
        // a record by this value.
        ptDev->tBase.dwMagic = SERVERCONTROLLER_DEV_MAGIC;
        ptDev->tBase.ptCore = &ptCore->tBase;
        ptDev->ptCore = ptCore;
        // Lets the release clear the table entry without searching for it.
        ptDev->pptSlotEntry = pptEntry;
        *pptDevice = &ptDev->tBase;
    } else {
        // Undoes the claim: entry and count go back under one lock, and only then is the record
        // freed. *pptDevice stays untouched on failure.
        OSMutex_Lock(ptCore->tBase.hMutex);
        *pptEntry = nullptr;
        ptCore->tBase.dwUsedCount--;
        OSMutex_Unlock(ptCore->tBase.hMutex);
        FreeDeviceObject(ptDev);
    }
    return sc;
}

// A snapshot only: the count can change once the mutex is free, which is why the release asks
// again after its waits.
static uint32_t InFlight(TServerControllerDevRec *ptDev)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    uint32_t dwCount = ptDev->tBase.dwRequestsInFlight;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return dwCount;
}

SCODE ServerController_ReleaseDevice(TServerControllerDevInfo **pptDevice)
{
    if (pptDevice == nullptr)
        return ERR_INVALID_HANDLE;
    TServerControllerDevRec *ptDev = ServerController_DevRec(*pptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    SCODE sc = S_OK;
    if (InFlight(ptDev) != 0 && SchedulerAgent_IsSchedulerThread(ptDev->ptCore->tBase.hScheAgent))
        return SCHED_E_ON_SCHEDULER;  // its requests end on this very thread
    if (InFlight(ptDev) != 0) {
        // A time-out of 5000 allows 5000 for each of the two waits, 10000 together; zero or a
        // negative value becomes 0.
        uint32_t dwWait = ptDev->tConnect.iTimeout > 0 ? (uint32_t)ptDev->tConnect.iTimeout : 0;
        OSEvent_Wait(ptDev->tBase.hIdleEvent, dwWait);
        OSEvent_Wait(ptDev->tBase.hSecondEvent, dwWait);
        // The wait results are ignored and the count decides. If the disconnect fails, for example
        // because another one holds the token, the device is left whole and the caller can release
        // it again.
        if (InFlight(ptDev) != 0)
            sc = ServerController_Disconnect(&ptDev->tBase, 1);
    }
    if (sc != S_OK)
        return sc;
    // Slots still held by request handles that were never closed go with the device.
    for (uint32_t i = 0; i < SERVERCONTROLLER_REQUEST_SLOTS; ++i)
        CommonFunc_ReleaseRequestSlot(ptDev, i);
    // Workers still running use the device: they are joined, not left behind.
    SSLCommonFunc_StopCleanup(ptDev);
    TServerControllerCoreRec *ptCore = ptDev->ptCore;
    // The slot is given back only after the HTTPS part has stopped, and before the record is
    // freed.
    OSMutex_Lock(ptCore->tBase.hMutex);
    ptCore->tBase.dwUsedCount--;
    *ptDev->pptSlotEntry = nullptr;
    OSMutex_Unlock(ptCore->tBase.hMutex);
    FreeDeviceObject(ptDev);
    *pptDevice = nullptr;
    return S_OK;
}

static void CopySettings(TServerControllerDevRec *ptDev, const TDeviceProperty *ptSettings)
{
    // The HTTPS cleanup timer reads the time-out on the scheduler thread.
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    ptDev->tConnect = *ptSettings;
    // The structure copy takes the caller's arrays as they are. Forcing the last byte to zero cuts
    // an unterminated host to SC_HOST_SIZE - 1 characters, and likewise user and password.
    ptDev->tConnect.szHost[SC_HOST_SIZE - 1] = 0;
    ptDev->tConnect.szUser[SC_USER_SIZE - 1] = 0;
    ptDev->tConnect.szPassword[SC_PASSWORD_SIZE - 1] = 0;
    // Without bUseSSL the TLS mode and certificate callback of an earlier call stay in tHttps.
    if (ptSettings->bUseSSL) {
        ptDev->tHttps.iSSLMode = ptSettings->iSSLMode;
        ptDev->tHttps.pfCertEvent = ptSettings->pfCertEvent;
        ptDev->tHttps.pvCertContext = ptSettings->pvCertContext;
    }
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
}

SCODE ServerController_SetConnectInfo(TServerControllerDevInfo *ptDevice, const TDeviceProperty *ptSettings)
{
    if (ptSettings == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    CopySettings(ptDev, ptSettings);
    return S_OK;
}

SCODE ServerController_SetConnectInfoEx(TServerControllerDevInfo *ptDevice, const TDeviceProperty *ptSettings,
                                        const char *pszQuery)
{
    if (ptSettings == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    // Tested before anything is copied, so a query that is too long leaves the old settings in
    // place as well. The longest accepted one has SC_CAPABILITY_QUERY_SIZE - 1 characters, which
    // leaves room for the terminator.
    if (pszQuery != nullptr && std::strlen(pszQuery) >= SC_CAPABILITY_QUERY_SIZE)
        return ERR_INVALID_ARG;
    CopySettings(ptDev, ptSettings);
    // A null query keeps the one already stored.
    if (pszQuery != nullptr)
        std::strcpy(ptDev->szCapabilityQuery, pszQuery);
    return S_OK;
}
