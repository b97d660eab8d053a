// The controller container, device handles and their connect settings.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ServerManagerPriv.h"
#include "servermanager/SchedulerAgent.h"

// The handle test the device calls in this file share: a null pointer or a wrong magic gives
// ERR_INVALID_HANDLE. ServerManager_CreateDevice writes the magic, and ServerManager_DeleteDevice
// wipes it with the rest of the struct.
SCODE ServerManager_CheckDevice(const TServerManagerDevice *ptDevice)
{
    return (ptDevice == nullptr || ptDevice->dwMagic != SM_DEVICE_MAGIC) ? ERR_INVALID_HANDLE : S_OK;
}

// Tests the handle first, because bOpened may be read only from a struct that passed. A bad handle
// therefore reports ERR_INVALID_HANDLE, and a good one that is not open SM_E_NOT_OPENED.
SCODE ServerManager_CheckOpened(const TServerManagerDevice *ptDevice)
{
    SCODE sc = ServerManager_CheckDevice(ptDevice);
    if (sc != S_OK)
        return sc;
    return ptDevice->bOpened ? S_OK : SM_E_NOT_OPENED;
}

SCODE ServerController_GetVersionInfo(TServerControllerVersion *ptVer)
{
    if (ptVer == nullptr)
        return ERR_INVALID_ARG;
    *ptVer = {2, 0, 0, 2};
    return S_OK;
}

namespace {

// Tears a container down in the order its creation built it; bCurrentStarted
// says whether the current driver's start succeeded (only then is it stopped).
void TakeDown(TServerController *c, bool bCurrentStarted)
{
    // The stop is called through ptSCAdapter, so it must come before that table is freed. The
    // older driver has no such step because its start is the last thing ServerController_Initial
    // does: if a failure leads here, that driver is not running.
    if (bCurrentStarted && c->ptSCAdapter != nullptr)
        c->ptSCAdapter->pfRelease(c);
    std::free(c->ptDCAdapter);
    ServerManager_ReleaseDeviceCGIOps(&c->ptDCOps);
    std::free(c->ptSCAdapter);
    ServerManager_ReleaseServerControllerOps(&c->ptSCOps);
    OSMutex_Release(&c->hMutex);
    std::free(c);
}

}  // namespace

// Works in stages: memory and mutex, then a table and an adapter for each driver, then the start
// of each driver found. One absent driver is tolerated, but a driver that is present must start.
// hAgent is only stored, so ServerController_Release leaves it to its owner. *pptOut is written on
// success only.
SCODE ServerController_Initial(TServerController **pptOut, TSchedulerAgent *hAgent, uint32_t dwSlotCount,
                               int32_t iReserved, const TServerControllerVersion *ptVer)
{
    if (pptOut == nullptr || ptVer == nullptr || iReserved != 0)
        return ERR_INVALID_ARG;
    // Only the major number is compared; the other version fields do not matter here.
    if (ptVer->wMajor != 2)
        return ERR_VERSION_MISMATCH;
    // The slot array sits in the same block, right behind the struct, so 3 slots add three
    // pointers and one free releases everything. The zero fill matters: a null slot means free,
    // and a null adapter means that driver is absent.
    TServerController *c =
        (TServerController *)std::calloc(1, sizeof(TServerController) + dwSlotCount * sizeof(TServerManagerDevice *));
    if (c == nullptr)
        return ERR_OUT_OF_MEMORY;
    int iMutex = OSMutex_Initial(&c->hMutex);
    // Only the block exists at this point, so it is freed directly; TakeDown would also release a
    // mutex that was never created.
    if (iMutex != 0) {
        std::free(c);
        return ERR_OUT_OF_MEMORY;
    }
    c->dwSlotCount = dwSlotCount;
    c->dwMagic = SM_CONTROLLER_MAGIC;
    c->hAgent = hAgent;
    c->pptSlots = (TServerManagerDevice **)(c + 1);

    SCODE sc = S_OK;
    // A failure is not an error yet. ptSCAdapter stays null, and the start and release steps skip
    // this driver.
    bool bCurrent = ServerManager_CreateServerControllerOps(&c->ptSCOps) == S_OK;
    if (bCurrent) {
        c->ptSCAdapter = (TServerManagerOps *)std::calloc(1, sizeof(TServerManagerOps));
        if (c->ptSCAdapter == nullptr)
            sc = ERR_OUT_OF_MEMORY;
        else
            ServerManager_FillServerControllerAdapter(c->ptSCAdapter);
    }
    bool bOlder = false;
    if (sc == S_OK) {
        bOlder = ServerManager_CreateDeviceCGIOps(&c->ptDCOps) == S_OK;
        if (bOlder) {
            c->ptDCAdapter = (TServerManagerOps *)std::calloc(1, sizeof(TServerManagerOps));
            if (c->ptDCAdapter == nullptr)
                sc = ERR_OUT_OF_MEMORY;
            else
                ServerManager_FillDeviceCGIAdapter(c->ptDCAdapter);
        }
        // Reached with both tables absent, the container would have nothing to drive its devices
        // with.
        if (sc == S_OK && !bCurrent && !bOlder)
            sc = SM_E_NO_DRIVER;
    }
    // Kept apart from sc, because sc may later hold the older driver's failure while the current
    // driver is already running and has to be stopped.
    bool bCurrentStarted = false;
    if (sc == S_OK && c->ptSCAdapter != nullptr) {
        sc = c->ptSCAdapter->pfInitial(c);
        bCurrentStarted = sc == S_OK;
    }
    if (sc == S_OK && c->ptDCAdapter != nullptr)
        sc = c->ptDCAdapter->pfInitial(c);
    if (sc != S_OK) {
        c->dwMagic = 0;
        TakeDown(c, bCurrentStarted);
        return sc;
    }
    *pptOut = c;
    return S_OK;
}

// Deletes the remaining devices, then stops the drivers, then frees their tables. If a device
// refuses deletion, the call returns early with the container still valid; slots already emptied
// are null, so a later call passes over them.
SCODE ServerController_Release(TServerController **pptController)
{
    if (pptController == nullptr || *pptController == nullptr)
        return ERR_INVALID_ARG;
    TServerController *c = *pptController;
    if (c->dwMagic != SM_CONTROLLER_MAGIC)
        return ERR_INVALID_HANDLE;
    for (uint32_t i = 0; i < c->dwSlotCount; ++i) {
        TServerManagerDevice *ptDevice = c->pptSlots[i];
        if (ptDevice == nullptr)
            continue;
        // Deletion locks the container's mutex and may call the driver, so it has to finish before
        // either is released. It also nulls the pointer it is given, which is why a local copy is
        // passed; the slot itself is cleared through pptSlot.
        SCODE sc = ServerManager_DeleteDevice(&ptDevice);
        if (sc != S_OK)
            return sc;
    }
    c->dwMagic = 0;
    OSMutex_Release(&c->hMutex);
    // No started flag is needed here as in TakeDown: ServerController_Initial hands out a
    // container only after each driver with an adapter has started. The releases come before the
    // frees because they are called through these tables.
    if (c->ptSCAdapter != nullptr)
        c->ptSCAdapter->pfRelease(c);
    if (c->ptDCAdapter != nullptr)
        c->ptDCAdapter->pfRelease(c);
    std::free(c->ptSCAdapter);
    std::free(c->ptDCAdapter);
    ServerManager_ReleaseServerControllerOps(&c->ptSCOps);
    ServerManager_ReleaseDeviceCGIOps(&c->ptDCOps);
    std::free(c);
    *pptController = nullptr;
    return S_OK;
}

// Creates the agent and the container as a pair. The agent is reachable only through the container
// afterwards, so ServerController_Release alone would leave it behind;
// SchedulerAgent_ReleaseWithController is the matching call.
SCODE SchedulerAgent_InitialWithController(TServerController **pptOut, uint32_t dwSlotCount, int32_t iReserved,
                                           const TServerControllerVersion *ptVer)
{
    if (pptOut == nullptr)
        return ERR_INVALID_ARG;
    TSchedulerAgent *hAgent = nullptr;
    SCODE sc = SchedulerAgent_Initial(&hAgent, 1);
    if (sc != S_OK)
        return sc;
    sc = ServerController_Initial(pptOut, hAgent, dwSlotCount, iReserved, ptVer);
    // The container never took the agent over, so it is released here, and the caller still gets
    // the container's error code.
    if (sc != S_OK)
        SchedulerAgent_Release(&hAgent);
    return sc;
}

SCODE SchedulerAgent_ReleaseWithController(TServerController **pptController)
{
    if (pptController == nullptr || *pptController == nullptr)
        return ERR_INVALID_ARG;
    if ((*pptController)->dwMagic != SM_CONTROLLER_MAGIC)
        return ERR_INVALID_HANDLE;
    // The agent pointer is fetched first, since the next call frees the struct that holds it. If
    // that call fails, the agent stays alive for the container that still refers to it.
    TSchedulerAgent *hAgent = (*pptController)->hAgent;
    SCODE sc = ServerController_Release(pptController);
    if (sc != S_OK)
        return sc;
    return SchedulerAgent_Release(&hAgent);
}

// Reserves a slot and fills in the handle under the container's mutex. No driver context is made
// here: pvCtx stays null, which tells ServerManager_DeleteDevice that there is nothing to give
// back to a driver.
SCODE ServerManager_CreateDevice(TServerController *c, TServerManagerDevice **pptOut)
{
    if (pptOut == nullptr)
        return ERR_INVALID_ARG;
    if (c == nullptr || c->dwMagic != SM_CONTROLLER_MAGIC)
        return ERR_INVALID_HANDLE;
    OSMutex_Lock(c->hMutex);
    if (c->dwUsedCount >= c->dwSlotCount) {
        OSMutex_Unlock(c->hMutex);
        return SM_E_NO_DEVICE_SLOT;
    }
    // The search needs no bound because dwUsedCount equals the number of occupied slots, both
    // changing under the same lock. With 3 slots and a count of 2, one null entry must exist; the
    // lowest one is taken.
    uint32_t i = 0;
    while (c->pptSlots[i] != nullptr)
        ++i;
    TServerManagerDevice *d = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
    if (d == nullptr) {
        OSMutex_Unlock(c->hMutex);
        return ERR_OUT_OF_MEMORY;
    }
    c->pptSlots[i] = d;
    c->dwUsedCount++;
    d->bOpened = 0;
    d->dwMagic = SM_DEVICE_MAGIC;
    d->ptController = c;
    // The handle remembers its own slot, so deletion can clear it without searching.
    d->pptSlot = &c->pptSlots[i];
    OSMutex_Unlock(c->hMutex);
    *pptOut = d;
    return S_OK;
}

// Gives the driver context back first. If the adapter reports an error, nothing else has changed:
// the handle keeps its slot and can be deleted again.
SCODE ServerManager_DeleteDevice(TServerManagerDevice **pptDevice)
{
    if (pptDevice == nullptr || ServerManager_CheckDevice(*pptDevice) != S_OK)
        return ERR_INVALID_HANDLE;
    TServerManagerDevice *d = *pptDevice;
    if (d->pvCtx != nullptr) {
        SCODE sc = d->ptAdapter->pfReleaseDevice(d);
        if (sc != S_OK)
            return sc;
        d->pvCtx = nullptr;
    }
    // The container must outlive its devices, because its mutex and counter are used here.
    TServerController *c = d->ptController;
    OSMutex_Lock(c->hMutex);
    c->dwUsedCount--;
    *d->pptSlot = nullptr;
    OSMutex_Unlock(c->hMutex);
    // A reply buffer is still held here if a serial read was started and its completion event did
    // not come.
    std::free(d->pszTempReply);
    std::memset(d, 0, sizeof(*d));
    std::free(d);
    *pptDevice = nullptr;
    return S_OK;
}

namespace {

// Fills gaps in the caller's own struct, so the caller sees the values used: port 0 becomes 80,
// while 8080 stays. Only 0 counts as unset.
void ApplyDefaults(TDeviceProperty *p)
{
    if (p->szUser[0] == '\0')
        std::strcpy(p->szUser, "root");
    if (p->iHttpPort == 0)
        p->iHttpPort = 80;
    if (p->iFtpPort == 0)
        p->iFtpPort = 21;
}

// Converts one wide text into a narrow field of dwField bytes.
SCODE Narrow(const wchar_t *pwsz, size_t nMax, char *pszOut, uint32_t dwField)
{
    // The buffer has host size, so nMax must not exceed SC_HOST_SIZE. Reading at most nMax - 1
    // characters also copes with a field that lacks its terminator.
    wchar_t awTmp[SC_HOST_SIZE];
    size_t n = wcsnlen(pwsz, nMax - 1);
    std::wmemcpy(awTmp, pwsz, n);
    awTmp[n] = L'\0';
    char *psz = nullptr;
    SCODE sc = ServerManager_WcsToMbs(awTmp, &psz);
    if (sc != S_OK)
        return sc;
    // Checked after conversion because a character may take several bytes: 3 characters that
    // become 5 bytes need a field of at least 6.
    if (std::strlen(psz) > dwField - 1) {
        std::free(psz);
        return ERR_INVALID_ARG;
    }
    std::strcpy(pszOut, psz);
    std::free(psz);
    return S_OK;
}

// Writes defaults into the caller's wide struct before converting, so they remain there even when
// a text is then refused.
SCODE ToNarrow(TDevicePropertyW *p, TDeviceProperty *ptOut)
{
    if (p->wszUser[0] == L'\0')
        std::wcscpy(p->wszUser, L"root");
    if (p->iHttpPort == 0)
        p->iHttpPort = 80;
    if (p->iFtpPort == 0)
        p->iFtpPort = 21;
    *ptOut = TDeviceProperty{};
    SCODE sc = Narrow(p->wszHost, SC_HOST_SIZE, ptOut->szHost, SC_HOST_SIZE);
    if (sc == S_OK)
        sc = Narrow(p->wszPassword, SC_PASSWORD_SIZE, ptOut->szPassword, SC_PASSWORD_SIZE);
    if (sc == S_OK)
        sc = Narrow(p->wszUser, SC_USER_SIZE, ptOut->szUser, SC_USER_SIZE);
    if (sc != S_OK)
        return sc;
    ptOut->iHttpPort = p->iHttpPort;
    ptOut->iFtpPort = p->iFtpPort;
    ptOut->iTimeout = p->iTimeout;
    ptOut->bUseSSL = p->bUseSSL;
    ptOut->iSSLMode = p->iSSLMode;
    ptOut->pfCertEvent = p->pfCertEvent;
    ptOut->pvCertContext = p->pvCertContext;
    ptOut->bOlderDriverFirst = p->bOlderDriverFirst;
    // Covers a user name that was not empty as wide text but came out empty after conversion.
    ApplyDefaults(ptOut);
    return S_OK;
}

// The capability query with the version name added; ERR_INVALID_ARG when
// it does not fit the field.
SCODE BuildQuery(const char *pszQuery, bool bHasName, char *pszOut)
{
    size_t n = std::strlen(pszQuery);
    // A query that already holds the name gets nothing added; otherwise the separator and the name
    // are both counted. The sum must leave one byte of the field for the terminator.
    size_t nAdd = bHasName ? 0 : std::strlen("&" SM_CAPABILITY_NAME);
    if (n + nAdd > SC_CAPABILITY_QUERY_SIZE - 1)
        return ERR_INVALID_ARG;
    std::memcpy(pszOut, pszQuery, n);
    if (!bHasName)
        std::memcpy(pszOut + n, "&" SM_CAPABILITY_NAME, nAdd);
    pszOut[n + nAdd] = '\0';
    return S_OK;
}

}  // namespace

// Replaces the narrow settings only; tPropW keeps what an earlier wide call stored.
SCODE ServerManager_SetDeviceProperty(TServerManagerDevice *ptDevice, TDeviceProperty *ptProp)
{
    if (ptProp == nullptr)
        return ERR_INVALID_ARG;
    if (ServerManager_CheckDevice(ptDevice) != S_OK)
        return ERR_INVALID_HANDLE;
    ApplyDefaults(ptProp);
    ptDevice->tProp = *ptProp;
    return S_OK;
}

// Converts into a local first, so a text that does not fit leaves both stored forms as they were.
// On success the two are replaced together.
SCODE ServerManager_SetDevicePropertyW(TServerManagerDevice *ptDevice, TDevicePropertyW *ptProp)
{
    if (ptProp == nullptr)
        return ERR_INVALID_ARG;
    if (ServerManager_CheckDevice(ptDevice) != S_OK)
        return ERR_INVALID_HANDLE;
    TDeviceProperty tNarrow;
    SCODE sc = ToNarrow(ptProp, &tNarrow);
    if (sc != S_OK)
        return sc;
    ptDevice->tProp = tNarrow;
    ptDevice->tPropW = *ptProp;
    return S_OK;
}

// A null or empty query leaves the stored query unchanged rather than clearing it.
SCODE ServerManager_SetDevicePropertyQuery(TServerManagerDevice *ptDevice, TDeviceProperty *ptProp,
                                           const char *pszQuery)
{
    if (ptProp == nullptr)
        return ERR_INVALID_ARG;
    if (ServerManager_CheckDevice(ptDevice) != S_OK)
        return ERR_INVALID_HANDLE;
    // The query is judged before anything is stored, so a refusal keeps the old settings.
    char szQuery[SC_CAPABILITY_QUERY_SIZE];
    bool bQuery = pszQuery != nullptr && pszQuery[0] != '\0';
    if (bQuery) {
        SCODE sc = BuildQuery(pszQuery, std::strstr(pszQuery, SM_CAPABILITY_NAME) != nullptr, szQuery);
        if (sc != S_OK)
            return sc;
    }
    SCODE sc = ServerManager_SetDeviceProperty(ptDevice, ptProp);
    if (sc != S_OK)
        return sc;
    if (bQuery)
        std::strcpy(ptDevice->szQuery, szQuery);
    return S_OK;
}

// The wide twin: the query is converted and checked, then the settings are stored, and szQuery is
// written last. A failure in either of the first two steps leaves the device's settings and query
// as they were.
SCODE ServerManager_SetDevicePropertyQueryW(TServerManagerDevice *ptDevice, TDevicePropertyW *ptProp,
                                            const wchar_t *pwszQuery)
{
    if (ptProp == nullptr)
        return ERR_INVALID_ARG;
    if (ServerManager_CheckDevice(ptDevice) != S_OK)
        return ERR_INVALID_HANDLE;
    char szQuery[SC_CAPABILITY_QUERY_SIZE];
    bool bQuery = pwszQuery != nullptr && pwszQuery[0] != L'\0';
    if (bQuery) {
        char *psz = nullptr;
        SCODE sc = ServerManager_WcsToMbs(pwszQuery, &psz);
        if (sc != S_OK)
            return sc;
        // The name is looked for in the wide text, while the length check and the copy use the
        // narrow one, whose byte count is what must fit.
        sc = BuildQuery(psz, std::wcsstr(pwszQuery, L"" SM_CAPABILITY_NAME) != nullptr, szQuery);
        std::free(psz);
        if (sc != S_OK)
            return sc;
    }
    SCODE sc = ServerManager_SetDevicePropertyW(ptDevice, ptProp);
    if (sc != S_OK)
        return sc;
    if (bQuery)
        std::strcpy(ptDevice->szQuery, szQuery);
    return S_OK;
}

// Needs an open device; generation 0 is reported as 1, any other as 0.
SCODE ServerManager_IsCurrentGeneration(TServerManagerDevice *ptDevice, int *pbIsCurrent)
{
    if (pbIsCurrent == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = ServerManager_CheckOpened(ptDevice);
    if (sc != S_OK)
        return sc;
    *pbIsCurrent = ptDevice->iGeneration == 0 ? 1 : 0;
    return S_OK;
}

SCODE ServerManager_HasPendingNotify(TServerManagerDevice *ptDevice)
{
    if (ServerManager_CheckDevice(ptDevice) != S_OK)
        return ERR_INVALID_HANDLE;
    // Only records for event 113 and above are examined, so one stored for an older-driver event
    // such as 105 does not count. S_OK means that at least one was found.
    for (uint32_t i = 113 - SM_EVENT_BASE; i < SM_NOTIFY_EVENTS; ++i) {
        if (ptDevice->aptNotify[i] != nullptr)
            return S_OK;
    }
    return SM_E_NO_NOTIFY;
}
