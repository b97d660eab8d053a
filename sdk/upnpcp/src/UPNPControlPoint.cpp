// Handle, options and the eight-state worker of the control point.
#include "UPNPControlPointPriv.h"

#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// Drives a UPnP gateway client: API calls on the application's thread check arguments and set
// flags, and one worker thread acts on them. The worker loop picks a handler by dwState, and each
// handler does one step and usually names the next state, normally listen, search, description,
// then a cycle of main, subscribe and eventing, with idle after a failed search. Both sides share
// one context through atomic flags, and a lock guards the wanted mapping list. Callers go Initial,
// CreateThread, Start, then optionally Shutdown, then Stop and Release.
#define STOP_WAIT_MS 12000u
#define SHUTDOWN_WAIT_MS 10000u
#define FAILURES_TO_REDISCOVER 5

// Text beyond 511 characters is cut, because the line is formatted into a fixed buffer first.
void UPNPCP_Log(const char *pszFunc, const char *pszFormat, ...)
{
    char sz[512];
    va_list ap;
    va_start(ap, pszFormat);
    vsnprintf(sz, sizeof(sz), pszFormat, ap);
    va_end(ap);
    SdkCommon_Diag("[%s] %s\n", pszFunc, sz);
}

// The callback runs synchronously on the calling thread, which is the worker for reports made from
// a state handler. The event lives on this stack frame, so a receiver must copy what it wants to
// keep. Without a callback the report is dropped, and a null address leaves acAddress empty.
void UPNPCP_Report(TUPNPControlPoint *ptCP, int32_t iKind, int32_t iCode, const char *pszAddr, uint16_t wPort,
                   uint16_t wSecond, uint32_t dwProtocol)
{
    if (ptCP->pfCallback == nullptr)
        return;
    TUPNPEventInfo tInfo;
    memset(&tInfo, 0, sizeof(tInfo));
    tInfo.iCode = iCode;
    if (pszAddr != nullptr)
        snprintf(tInfo.acAddress, sizeof(tInfo.acAddress), "%s", pszAddr);
    tInfo.wPort = wPort;
    tInfo.wSecondPort = wSecond;
    tInfo.dwProtocol = dwProtocol;
    ptCP->pfCallback(ptCP->pvUser, iKind, &tInfo);
}

int UPNPCP_Sleep(TUPNPControlPoint *ptCP, uint32_t dwMs)
{
    // The end time is fixed once, so slow slices do not add up: 250 ms becomes waits of about 100,
    // 100 and 50 ms. Only bStop ends the wait early; a pending option set or a shutdown request
    // waits until it is over.
    uint64_t qwEnd = OSClock_GetMs() + dwMs;
    for (;;) {
        if (ptCP->bStop)
            return 1;
        uint64_t qwLeft = OSClock_MsUntil(qwEnd);
        if (qwLeft == 0)
            return 0;
        OSClock_SleepMs(qwLeft < 100 ? (uint32_t)qwLeft : 100u);
    }
}

void UPNPCP_GatewayText(const TUPNPControlPoint *ptCP, char *pszOut, size_t sizOut)
{
    struct in_addr tAddr;
    // dwGateway is already in network order, as in_addr expects, so it is assigned without a byte
    // swap.
    tAddr.s_addr = ptCP->dwGateway;
    char sz[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &tAddr, sz, sizeof(sz));
    snprintf(pszOut, sizOut, "%s", sz);
}

// Also serves a half-built context. That works because Initial value-initialises the structure, so
// a handle that was not created is still null, and sets both sockets to -1 before anything can
// fail.
static void FreeContext(TUPNPControlPoint *ptCP)
{
    if (ptCP->hOptionLock != nullptr)
        OSSemaphore_Release(&ptCP->hOptionLock);
    if (ptCP->hShutdownEvent != nullptr)
        OSEvent_Release(&ptCP->hShutdownEvent);
    if (ptCP->hHttp != nullptr)
        HTTPClient_Release(&ptCP->hHttp);
    if (ptCP->ptXml != nullptr)
        XML_Release(&ptCP->ptXml);
    if (ptCP->hThread != nullptr)
        OSThread_Release(&ptCP->hThread);
    UPNPControlPoint_CloseSocket(&ptCP->iControlSock);
    UPNPControlPoint_CloseSocket(&ptCP->iListenSock);
    delete[] ptCP->pcDesc;
    delete ptCP;
}

// The comma expression logs and then yields the code, so it can stand in a return statement. It is
// a macro so that __func__ names the API function that refused the call.
#define INVALID_ARG() (UPNPCP_LOG("Invalid Argument"), UPNPCP_E_INVALID_ARG)

// Arguments refused before the allocation leave *phCP untouched; a later failure frees the context
// and sets *phCP to null. On success the caller owns the handle until Release.
SCODE UPNPControlPoint_Initial(HUPNPControlPoint *phCP, const TUPNPControlPointInitOption *ptOption)
{
    if (phCP == nullptr || ptOption == nullptr)
        return INVALID_ARG();
    if (ptOption->dwVersion != UPNPCP_VERSION) {
        UPNPCP_LOG("Invalid Version");
        return UPNPCP_E_VERSION;
    }
    TUPNPControlPoint *ptCP = new (std::nothrow) TUPNPControlPoint();
    if (ptCP != nullptr)
        ptCP->pcDesc = new (std::nothrow) char[UPNPCP_DESC_SIZE];
    if (ptCP == nullptr || ptCP->pcDesc == nullptr) {
        // At most the context itself exists here, and deleting null does nothing. FreeContext must
        // not run yet, as the sockets are not marked -1.
        delete ptCP;
        UPNPCP_LOG("malloc error");
        return UPNPCP_E_NO_MEMORY;
    }
    ptCP->iControlSock = -1;
    ptCP->iListenSock = -1;
    *phCP = ptCP;
    OSThread_InitModule();

    const char *pszWhy = nullptr;
    // Preset to the argument error, so the checks below only have to supply a reason text; the
    // creation steps replace it with their own code.
    SCODE sc = UPNPCP_E_INVALID_ARG;
    char szLocal[16];
    char szMac[13];
    // The precision limits the read as well as the copy, so a caller's array without a terminator
    // is not overrun. The memchr tests then refuse such an array, which would otherwise pass as
    // its cut-off text.
    snprintf(szLocal, sizeof(szLocal), "%.15s", ptOption->acLocalIPAddress);
    snprintf(szMac, sizeof(szMac), "%.12s", ptOption->acMACAddress);
    if (ptOption->ulDefaultRouterIPAddress == 0)
        pszWhy = "Invalid ulDefaultRouterIPAddress";
    else if (memchr(ptOption->acLocalIPAddress, 0, sizeof(ptOption->acLocalIPAddress)) == nullptr ||
             NetUtility_IsValidIP(szLocal, (int)strlen(szLocal)) != 1)
        pszWhy = "Invalid acLocalIPAddress";
    else if (memchr(ptOption->acMACAddress, 0, sizeof(ptOption->acMACAddress)) == nullptr ||
             NetUtility_IsValidMACAddr(szMac, (int)strlen(szMac)) != 1)
        pszWhy = "Invalid MAC Address";
    if (pszWhy == nullptr) {
        memcpy(ptCP->szLocalIP, szLocal, sizeof(szLocal));
        memcpy(ptCP->szMAC, szMac, sizeof(szMac));
        ptCP->dwGateway = ptOption->ulDefaultRouterIPAddress;
        TXMLInitOption tXml = {XML_INIT_VERSION, UPNPCP_XML_ELEMENTS};
        int iRes;
        // Each object is created only when the ones before it succeeded. The HTTP and XML branches
        // log their own result number and leave pszWhy null, so nothing is logged twice.
        if (OSSemaphore_Initial(&ptCP->hOptionLock, 1, 1) != 0) {
            pszWhy = "create option lock failed";
            sc = UPNPCP_E_LOCK;
        } else if (OSEvent_Initial(&ptCP->hShutdownEvent, 0) != 0) {
            pszWhy = "create shutdown event failed";
            sc = UPNPCP_E_EVENT;
        } else if ((iRes = (int)HTTPClient_Initial(&ptCP->hHttp, HTTPCLIENT_VERSION)) != 0) {
            UPNPCP_LOG("create HTTP client failed (%8x)", (unsigned)iRes);
            sc = UPNPCP_E_HTTP_CLIENT;
        } else if ((iRes = XML_Initial(&ptCP->ptXml, &tXml)) != 0) {
            UPNPCP_LOG("Initial XMLprocessor library failed (%d)", iRes);
            sc = UPNPCP_E_XML;
        } else
            sc = S_OK;
    }
    if (pszWhy != nullptr)
        UPNPCP_LOG("%s", pszWhy);
    if (sc != S_OK) {
        FreeContext(ptCP);
        *phCP = nullptr;
        return sc;
    }
    ptCP->wRetryCount = ptOption->wRetryCount;
    ptCP->wRetryInterval = ptOption->wRetryInterval;
    ptCP->dwMX = 3;
    // Until a different time is stored, this gives a renewal after 1800 * 500 = 900000 ms, or 15
    // minutes.
    ptCP->tService.dwSubscribeTimeout = 1800;
    // StateSubscribe takes S_OK as already subscribed, so the field needs another value from the
    // start.
    ptCP->scSubscription = UPNPCP_S_NOT_SUBSCRIBED;
    int n = 0;
    // Zero slots are squeezed out: ports 0, 5000, 0, 6000 are stored as 5000, 6000. The remaining
    // slots stay 0 from the initialisation of the context.
    for (int i = 0; i < UPNPCP_PRESET_PORTS; ++i)
        if (ptOption->awPresetPorts[i] != 0)
            ptCP->awPreset[n++] = ptOption->awPresetPorts[i];
    return S_OK;
}

SCODE UPNPControlPoint_Release(HUPNPControlPoint *phCP)
{
    if (phCP == nullptr || *phCP == nullptr)
        return INVALID_ARG();
    TUPNPControlPoint *ptCP = *phCP;
    // A worker that has not left yet still reads the context.
    if (ptCP->dwState != 0 || ptCP->bThreadRunning) {
        UPNPCP_LOG("Invalid situation.");
        return UPNPCP_E_FAIL;
    }
    FreeContext(ptCP);
    *phCP = nullptr;
    return S_OK;
}

// The two fields are plain and are read at each report, so set them before Start. Null is refused,
// so a callback can be replaced but not removed.
SCODE UPNPControlPoint_SetCallback(HUPNPControlPoint hCP, PFUPNPControlPointCallback pfCallback, void *pvUser)
{
    if (hCP == nullptr || pfCallback == nullptr)
        return INVALID_ARG();
    hCP->pfCallback = pfCallback;
    hCP->pvUser = pvUser;
    return S_OK;
}

SCODE UPNPControlPoint_CreateThread(HUPNPControlPoint hCP, uint32_t dwPriority, uint32_t dwStackSize)
{
    if (hCP == nullptr || dwPriority == 0 || dwStackSize == 0)
        return INVALID_ARG();
    // A second call succeeds without effect: the new priority and stack size are ignored.
    if (hCP->hThread != nullptr)
        return S_OK;
    TOSThreadInfo tInfo;
    memset(&tInfo, 0, sizeof(tInfo));
    tInfo.dwStackSize = dwStackSize;
    tInfo.pvArg = hCP;
    tInfo.dwPriority = dwPriority;
    tInfo.pfEntry = UPNPControlPoint_ThreadRoutine;
    if (OSThread_Initial(&hCP->hThread, &tInfo) != 0) {
        UPNPCP_LOG("create thread failed");
        return UPNPCP_E_NO_THREAD;
    }
    return S_OK;
}

SCODE UPNPControlPoint_Start(HUPNPControlPoint hCP)
{
    if (hCP == nullptr)
        return INVALID_ARG();
    if (hCP->hThread == nullptr) {
        UPNPCP_LOG("Thread does not create");
        return UPNPCP_E_NO_THREAD;
    }
    if (hCP->dwState != 0 || hCP->bThreadRunning) {
        UPNPCP_LOG("Invalid situation");
        return UPNPCP_E_FAIL;
    }
    // A stop of an earlier run must not end this one at its first turn.
    hCP->bStop = 0;
    // Both fields must be set before the thread starts. The worker leaves at once when it reads
    // state 0, and it clears bThreadRunning itself on leaving, which a later write here would
    // undo.
    hCP->dwState = 1;
    hCP->bThreadRunning = 1;
    if (OSThread_Start(hCP->hThread) != 0) {
        // No worker exists to clear these, so they are rolled back to let a later Start or Release
        // pass.
        hCP->bThreadRunning = 0;
        hCP->dwState = 0;
        UPNPCP_LOG("start thread failed");
        return UPNPCP_E_THREAD_START;
    }
    return S_OK;
}

// Stop and Shutdown need a worker that runs.
static SCODE CheckRunningWorker(const char *pszFunc, HUPNPControlPoint hCP)
{
    const char *pszWhy = nullptr;
    SCODE sc = S_OK;
    if (hCP == nullptr) {
        pszWhy = "Invalid Argument";
        sc = UPNPCP_E_INVALID_ARG;
    } else if (hCP->hThread == nullptr) {
        pszWhy = "Thread does not create";
        sc = UPNPCP_E_NO_THREAD;
    } else if (hCP->dwState == 0) {
        pszWhy = "Invalid situation";
        sc = UPNPCP_E_FAIL;
    }
    if (pszWhy != nullptr)
        UPNPCP_Log(pszFunc, "%s", pszWhy);
    return sc;
}

// Must not be called from the callback on the worker thread: the worker would wait for itself
// until the time runs out. After a timeout bStop stays set, and Start and Release keep refusing
// until the worker has left.
SCODE UPNPControlPoint_Stop(HUPNPControlPoint hCP)
{
    SCODE scCheck = CheckRunningWorker(__func__, hCP);
    if (scCheck != S_OK)
        return scCheck;
    // The flag is what really ends the worker, since a handler that is still running may overwrite
    // the 0 stored in dwState.
    hCP->bStop = 1;
    hCP->dwState = 0;
    // Every wait inside a turn watches the stop flag, so the worker leaves within about 6 s
    // (one HTTP exchange); waiting here keeps Release from freeing what it still reads.
    uint64_t qwEnd = OSClock_GetMs() + STOP_WAIT_MS;
    while (hCP->bThreadRunning && OSClock_MsUntil(qwEnd) > 0)
        OSClock_SleepMs(10);
    if (hCP->bThreadRunning) {
        UPNPCP_LOG("worker still busy");
        return UPNPCP_E_FAIL;
    }
    OSThread_Join(hCP->hThread, 1000, nullptr);
    return S_OK;
}

// Asks the worker to remove its mappings and end its subscription, then waits for StateShutdown to
// signal. The thread keeps running in the idle state afterwards, so Stop is still needed before
// Release. A timeout does not withdraw the request; the worker may finish it later.
SCODE UPNPControlPoint_Shutdown(HUPNPControlPoint hCP)
{
    SCODE scCheck = CheckRunningWorker(__func__, hCP);
    if (scCheck != S_OK)
        return scCheck;
    hCP->bShutdown = 1;
    if (OSEvent_Wait(hCP->hShutdownEvent, SHUTDOWN_WAIT_MS) != 0) {
        UPNPCP_LOG("shutdown not finished within %u ms", SHUTDOWN_WAIT_MS);
        return UPNPCP_E_SHUTDOWN_TIMEOUT;
    }
    return S_OK;
}

// Hands a new mapping list to the worker and returns before the gateway is contacted; S_OK means
// only that the set was accepted. A disabled set skips the entry checks and leaves the stored list
// alone. An enabled set with wCount 0 does not empty the active table, because StateMain takes
// over only non-empty lists.
SCODE UPNPControlPoint_SetOptions(HUPNPControlPoint hCP, const TUPNPControlPointOptions *ptOptions)
{
    if (hCP == nullptr || ptOptions == nullptr)
        return INVALID_ARG();
    const int bEnabled = ptOptions->dwEnabled != 0;
    // Checked whole before anything is taken: a refused set leaves the wanted one as it was.
    if (bEnabled) {
        if (ptOptions->wCount > UPNPCP_MAX_ENTRIES) {
            UPNPCP_LOG("Invalid set port mapping number: %d", ptOptions->wCount);
            return UPNPCP_E_INVALID_ARG;
        }
        for (int i = 0; i < ptOptions->wCount; ++i) {
            const TUPNPPortMappingEntry &e = ptOptions->atEntry[i];
            if (e.wPort == 0 || e.dwType > 1 || !UPNPControlPoint_IsValidProtocol(e.dwProtocol)) {
                UPNPCP_LOG("Invalid port mapping entry %d", i);
                return UPNPCP_E_INVALID_ARG;
            }
        }
    }
    OSSemaphore_Wait(hCP->hOptionLock, OSWAIT_FOREVER);
    hCP->bForwarding = bEnabled;
    if (bEnabled) {
        hCP->wWantedCount = ptOptions->wCount;
        memset(hCP->atWanted, 0, sizeof(hCP->atWanted));
        for (int i = 0; i < ptOptions->wCount; ++i) {
            hCP->atWanted[i] = ptOptions->atEntry[i];
            // Any non-zero dwMove is stored as 1.
            hCP->atWanted[i].dwMove = ptOptions->atEntry[i].dwMove != 0;
        }
    }
    OSSemaphore_Post(hCP->hOptionLock);
    // Raised only after the list is complete and the lock released, so a worker that sees the flag
    // finds the whole new set.
    hCP->bPending = 1;
    return S_OK;
}

// Raises no bPending, so a worker in the idle state is not woken by this call; SetOptions does
// that.
SCODE UPNPControlPoint_EnablePortForwarding(HUPNPControlPoint hCP)
{
    if (hCP == nullptr)
        return INVALID_ARG();
    hCP->bForwarding = 1;
    return S_OK;
}

SCODE UPNPControlPoint_DisablePortForwarding(HUPNPControlPoint hCP)
{
    if (hCP == nullptr)
        return INVALID_ARG();
    hCP->bForwarding = 0;
    // With a thread present the deletion is left to StateMain, so that the shared buffers and
    // control socket are used by the worker alone. Without one, the caller's thread deletes the
    // mappings itself.
    if (hCP->hThread != nullptr)
        hCP->bPending = 1;
    else
        UPNPControlPoint_DeleteAllPortMapping(hCP);
    return S_OK;
}

// Worker.

SCODE UPNPControlPoint_StateListen(TUPNPControlPoint *ptCP)
{
    if (ptCP->iListenSock < 0 && UPNPControlPoint_CreateListenSocket(ptCP) != S_OK) {
        // Retried on the next turn after a pause; a stop is seen between turns.
        UPNPCP_Sleep(ptCP, 1000);
        return S_OK;
    }
    // A stored search result is used once: 1 goes on to subscribing, 2 to idle. With 0 a search
    // starts.
    if (ptCP->dwSearchResult == 1) {
        ptCP->dwSearchResult = 0;
        ptCP->dwState = 4;
    } else if (ptCP->dwSearchResult == 2) {
        ptCP->dwSearchResult = 0;
        ptCP->bPending = 0;
        ptCP->dwState = 7;
    } else
        ptCP->dwState = 2;
    return S_OK;
}

// A non-zero wRetryCount limits the rounds, which follow each other without a pause, and failure
// is reported once at the end. With wRetryCount 0 each failed round is reported and followed by
// wRetryInterval seconds of waiting, until a gateway answers or a stop comes.
SCODE UPNPControlPoint_StateDiscovery(TUPNPControlPoint *ptCP)
{
    for (uint32_t dwRound = 0;; ++dwRound) {
        if (ptCP->bStop)
            return S_OK;
        if (UPNPControlPoint_Discovery(ptCP, 3, 0, 0, nullptr, 10) == S_OK) {
            UPNPCP_Report(ptCP, UPNPCP_KIND_DISCOVERY, 0, nullptr, 0, 0, 0);
            ptCP->dwState = 3;
            return S_OK;
        }
        if (ptCP->wRetryCount > 0) {
            // dwRound counts from 0, so wRetryCount 3 breaks in round 2, after three searches.
            if (dwRound + 1 >= ptCP->wRetryCount)
                break;
        } else {
            UPNPCP_Report(ptCP, UPNPCP_KIND_DISCOVERY, 1, nullptr, 0, 0, 0);
            if (UPNPCP_Sleep(ptCP, (uint32_t)ptCP->wRetryInterval * 1000u))
                return S_OK;
        }
    }
    // StateIdle goes back to listening while bPending is set; clearing it keeps the worker idle
    // until a new request arrives.
    ptCP->bPending = 0;
    UPNPCP_Report(ptCP, UPNPCP_KIND_DISCOVERY, 1, nullptr, 0, 0, 0);
    ptCP->dwState = 7;
    return S_OK;
}

SCODE UPNPControlPoint_StateDescription(TUPNPControlPoint *ptCP)
{
    // The first attempt is not counted as a retry: wRetryCount 2 allows three attempts, and 0
    // still allows one.
    for (uint32_t i = 0; i <= ptCP->wRetryCount && !ptCP->bStop; ++i)
        if (UPNPControlPoint_GetDeviceDescription(ptCP, 0, 6) == S_OK) {
            // Zero counts as never done, so StateMain adds the mappings and queries status and
            // address right away on the newly described gateway.
            ptCP->qwReAddMs = 0;
            ptCP->qwStatusMs = 0;
            ptCP->qwAddressMs = 0;
            UPNPCP_Report(ptCP, UPNPCP_KIND_DESCRIPTION, 2, nullptr, 0, 0, 0);
            ptCP->dwState = 6;
            return S_OK;
        }
    ptCP->bPending = 0;
    UPNPCP_Report(ptCP, UPNPCP_KIND_DESCRIPTION, 3, nullptr, 0, 0, 0);
    ptCP->dwState = 7;
    return UPNPCP_E_FAIL;
}

SCODE UPNPControlPoint_StateSubscribe(TUPNPControlPoint *ptCP)
{
    // Set before the attempt, so a failed subscription does not block the cycle: StateEventing
    // passes straight on to StateMain, where the mappings are kept up.
    ptCP->dwState = 5;
    if (ptCP->scSubscription == S_OK)
        return S_OK;
    // A failure code stays in the field. StateMain subscribes again only for
    // UPNPCP_S_NOT_SUBSCRIBED, so other codes leave the worker without eventing.
    ptCP->scSubscription = UPNPControlPoint_SubscribeEvent(ptCP, 0, &ptCP->tService);
    if (ptCP->scSubscription != S_OK)
        return UPNPCP_E_FAIL;
    ptCP->qwSubscribeMs = OSClock_GetMs();
    return S_OK;
}

SCODE UPNPControlPoint_StateEventing(TUPNPControlPoint *ptCP)
{
    ptCP->dwState = 6;
    if (ptCP->scSubscription != S_OK)
        return S_OK;
    // Renewed at half the granted time, so that the subscription never lapses in between.
    uint64_t qwRenewMs =
        ptCP->qwEventRenewMs != 0 ? ptCP->qwEventRenewMs : (uint64_t)ptCP->tService.dwSubscribeTimeout * 500u;
    if (ptCP->qwSubscribeMs == 0 || OSClock_GetMs() - ptCP->qwSubscribeMs >= qwRenewMs) {
        if (UPNPControlPoint_SubscribeEvent(ptCP, 1, &ptCP->tService) != S_OK) {
            // After a failed renewal the old subscription is given up, and state 4 makes a new one
            // instead of renewing again.
            ptCP->scSubscription = UPNPCP_S_NOT_SUBSCRIBED;
            ptCP->dwState = 4;
            return UPNPCP_E_FAIL;
        }
        ptCP->qwSubscribeMs = OSClock_GetMs();
    }
    return UPNPControlPoint_HandleEventing(ptCP);
}

// StateMain asks this between its gateway exchanges and returns early. dwState is then still 6, so
// a new option set is taken up on the next turn, while the worker loop itself handles stop and
// shutdown.
static int Interrupted(const TUPNPControlPoint *ptCP)
{
    return ptCP->bPending || ptCP->bShutdown || ptCP->bStop;
}

SCODE UPNPControlPoint_StateMain(TUPNPControlPoint *ptCP)
{
    SCODE scMap = S_OK;
    if (ptCP->bForwarding) {
        if (ptCP->bPending) {
            // Cleared before the list is read: a SetOptions call arriving later raises it again
            // and gets a turn of its own, whereas clearing it afterwards could lose that request.
            ptCP->bPending = 0;
            OSSemaphore_Wait(ptCP->hOptionLock, OSWAIT_FOREVER);
            uint16_t wCount = ptCP->wWantedCount;
            if (wCount != 0) {
                // The list is moved out under the lock and worked on after its release, so
                // SetOptions never waits for a gateway exchange. Zeroing wWantedCount makes sure
                // each list is taken only once.
                memcpy(ptCP->atPending, ptCP->atWanted, sizeof(ptCP->atPending));
                memset(ptCP->atWanted, 0, sizeof(ptCP->atWanted));
                ptCP->wWantedCount = 0;
            }
            OSSemaphore_Post(ptCP->hOptionLock);
            if (wCount != 0)
                UPNPControlPoint_ProcessPortMappingEntry(ptCP, wCount);
            if (ptCP->wTableCount != 0) {
                scMap = UPNPControlPoint_AddAllPortMapping(ptCP, 1);
                // Stamped whatever the result, so a failed pass is not repeated at every turn but
                // waits for the 600 s refresh below.
                ptCP->qwReAddMs = OSClock_GetMs();
            }
            if (ptCP->bPending)
                return UPNPCP_E_INTERRUPTED;
        }
        if (ptCP->bShutdown)
            return UPNPCP_E_INTERRUPTED;
        // Adds the whole table again every 600 s, or at once after a new description has zeroed
        // the stamp.
        if (ptCP->wTableCount != 0 && (ptCP->qwReAddMs == 0 || UPNPControlPoint_IsTimeout(ptCP->qwReAddMs, 600))) {
            scMap = UPNPControlPoint_AddAllPortMapping(ptCP, 0);
            ptCP->qwReAddMs = OSClock_GetMs();
            if (scMap == UPNPCP_E_INTERRUPTED)
                return scMap;
        }
    } else {
        ptCP->bPending = 0;
        // Retried on each turn for as long as the table still holds entries.
        if (ptCP->wTableCount != 0)
            scMap = UPNPControlPoint_DeleteAllPortMapping(ptCP);
    }
    if (Interrupted(ptCP))
        return UPNPCP_E_INTERRUPTED;
    SCODE scStatus = S_OK;
    if (ptCP->qwStatusMs == 0 || UPNPControlPoint_IsTimeout(ptCP->qwStatusMs, 180)) {
        scStatus = UPNPControlPoint_GetStatusInfo(ptCP);
        ptCP->qwStatusMs = OSClock_GetMs();
    }
    if (Interrupted(ptCP))
        return UPNPCP_E_INTERRUPTED;
    SCODE scAddr = S_OK;
    // The external address is not asked for while the status is 2, disconnected.
    if (ptCP->dwConnStatus != 2 && (ptCP->qwAddressMs == 0 || UPNPControlPoint_IsTimeout(ptCP->qwAddressMs, 180))) {
        scAddr = UPNPControlPoint_GetExternalIPAddress(ptCP);
        ptCP->qwAddressMs = OSClock_GetMs();
    }
    if (Interrupted(ptCP))
        return UPNPCP_E_INTERRUPTED;
    // Picks the other half of the cycle. In the last case dwState stays 6, and the pause keeps the
    // loop from spinning.
    if (ptCP->scSubscription == S_OK)
        ptCP->dwState = 5;
    else if (ptCP->scSubscription == UPNPCP_S_NOT_SUBSCRIBED)
        ptCP->dwState = 4;
    else
        UPNPCP_Sleep(ptCP, 1000);
    // Only UPNPCP_E_FAIL is passed on, because it is the one code the worker counts towards a new
    // search.
    if (scMap == UPNPCP_E_FAIL || scStatus == UPNPCP_E_FAIL || scAddr == UPNPCP_E_FAIL)
        return UPNPCP_E_FAIL;
    return S_OK;
}

// The closed listening socket is opened again by StateListen. bPending is left set on the way out,
// so StateMain still finds the request once the gateway has been found and described.
SCODE UPNPControlPoint_StateIdle(TUPNPControlPoint *ptCP)
{
    UPNPControlPoint_CloseSocket(&ptCP->iControlSock);
    UPNPControlPoint_CloseSocket(&ptCP->iListenSock);
    // Shutdown goes before a pending option set, which StateShutdown then discards.
    if (ptCP->bShutdown)
        ptCP->dwState = 8;
    else if (ptCP->bPending)
        ptCP->dwState = 1;
    UPNPCP_Sleep(ptCP, 1000);
    return S_OK;
}

SCODE UPNPControlPoint_StateShutdown(TUPNPControlPoint *ptCP)
{
    while (ptCP->wTableCount != 0)
        UPNPControlPoint_DeleteAllPortMapping(ptCP);
    // Ended only after the mappings are gone; both steps come before the event, so a Shutdown that
    // returns S_OK finds them done.
    if (ptCP->scSubscription == S_OK) {
        UPNPControlPoint_SubscribeEvent(ptCP, 2, &ptCP->tService);
        ptCP->scSubscription = UPNPCP_S_NOT_SUBSCRIBED;
    }
    // Must be cleared before the event is set: a caller that wakes and asks for another shutdown
    // would otherwise have its request wiped. Left set, it would also send the worker back to
    // state 8 on every turn.
    ptCP->bShutdown = 0;
    OSEvent_Set(ptCP->hShutdownEvent);
    ptCP->bPending = 0;
    ptCP->dwState = 7;
    return S_OK;
}

typedef SCODE (*PFState)(TUPNPControlPoint *);
// Indexed directly by dwState, so the order must match the state numbers used in the handlers.
// Slot 0 means stopped and has no handler.
static const PFState s_apfStates[9] = {nullptr,
                                       UPNPControlPoint_StateListen,
                                       UPNPControlPoint_StateDiscovery,
                                       UPNPControlPoint_StateDescription,
                                       UPNPControlPoint_StateSubscribe,
                                       UPNPControlPoint_StateEventing,
                                       UPNPControlPoint_StateMain,
                                       UPNPControlPoint_StateIdle,
                                       UPNPControlPoint_StateShutdown};

int32_t UPNPControlPoint_ThreadRoutine(void *pvArg)
{
    TUPNPControlPoint *ptCP = (TUPNPControlPoint *)pvArg;
    int iFailures = 0;
    for (;;) {
        if (ptCP->bStop || ptCP->dwState == 0)
            break;
        // Overrides whatever state the last handler chose, so a shutdown starts as soon as that
        // handler returns.
        if (ptCP->bShutdown)
            ptCP->dwState = 8;
        // Read once into a local: Stop may store 0 at any moment, and a second read for the index
        // could then pick the null slot.
        uint32_t dwState = ptCP->dwState;
        if (dwState == 0 || dwState > 8)
            break;
        SCODE sc = s_apfStates[dwState](ptCP);
        // Five failures in a row: a gateway that answers now and then is not searched again.
        if (sc == UPNPCP_E_FAIL) {
            // Results other than UPNPCP_E_FAIL, an interruption included, reset the count: four
            // failures, one success and four more failures start no search.
            if (++iFailures >= FAILURES_TO_REDISCOVER) {
                if (!ptCP->bStop)
                    ptCP->dwState = 2;
                iFailures = 0;
            }
        } else
            iFailures = 0;
    }
    // A handler may have set a state after Stop cleared it.
    if (ptCP->bStop)
        ptCP->dwState = 0;
    // Must stay the last access to the context, since Release may free it as soon as this reads 0.
    ptCP->bThreadRunning = 0;
    return 0;
}
