// The older-generation driver's public core: the context pool and its worker,
// taking and giving back devices, the three connect forms, the firmware
// version, configuration load, upload and values, and the driver options.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DeviceCGIPriv.h"
#include "oslayer/OSClock.h"

// Hands out device contexts from a fixed array and carries out the calls a client makes on them.
// DeviceCGI_Initial builds the array and starts the worker that the devices share; a client then
// creates a device, connects it, runs operations, releases it and finally releases the driver.
// Begin makes the common checks and takes a request slot where one is needed. A successful
// asynchronous start leaves that slot to its machine, while a blocking or failed run gives it back
// here. The driver's list mutex guards the handing out of contexts, and the dispatch mutex is held
// while slots are forcibly emptied.
uint32_t g_dwDcgiReleaseExtraMs = 5000;
// Comes to 1048576 and is passed as the limit when config.ini is fetched by FTP.
uint32_t g_dwDcgiConfigLimit = 1u << 20;
uint32_t g_dwDcgiSettleMs = 5000;

// The values apply to the whole process, not to one driver. A field of 0 keeps the current value,
// so none of them can be set to 0.
void DeviceCGI_SetTimings(const TDeviceCGITimings *t)
{
    if (t == nullptr)
        return;
    if (t->dwReleaseExtraMs != 0)
        g_dwDcgiReleaseExtraMs = t->dwReleaseExtraMs;
    if (t->dwConfigLimit != 0)
        g_dwDcgiConfigLimit = t->dwConfigLimit;
    if (t->dwSettleMs != 0)
        g_dwDcgiSettleMs = t->dwSettleMs;
}

// Knows only this driver's own codes and gives null for the rest, S_OK included, so the caller
// needs a fallback. The texts are constants and must not be freed.
const char *DeviceCGI_GetCodeText(SCODE sc)
{
    switch (sc) {
    case DEVICECGI_E_LOGIN: return "the device refused the log-in";
    case DEVICECGI_E_NO_SLOT: return "every request slot is taken";
    case DEVICECGI_E_NO_CONTEXT: return "every device context is taken";
    case DEVICECGI_E_MODE: return "not allowed in this connect mode or for this model";
    case DEVICECGI_E_FIRMWARE: return "firmware version differs, or no FTP port or input count";
    case DEVICECGI_E_FILE: return "local file missing or not writable";
    case DEVICECGI_E_KEY: return "key not in the configuration";
    case DEVICECGI_E_NO_MAPPING: return "parameter ID without a mapping for this model";
    case DEVICECGI_E_REPLY_CUT: return "configuration reply timed out or was too long";
    case DEVICECGI_E_RELEASE_WAIT: return "requests still ran when the release stopped waiting";
    case DEVICECGI_E_NO_REBOOT: return "the device did not restart in time";
    case DEVICECGI_E_NO_PING: return "the ping program did not start";
    case DEVICECGI_E_CANCELLED: return "the upgrade was cancelled";
    case DEVICECGI_E_MOTION_VALUE: return "a motion page value is missing";
    default: return nullptr;
    }
}

SCODE DeviceCGI_CheckVersion(uint32_t dwVersion)
{
    // The lowest byte is the major number. 0x00000206 splits into 6, 2 and 0 and is accepted,
    // while 0x00000306 has minor 3 and is refused. The top byte is not looked at.
    uint32_t dwMajor = dwVersion & 0xFFu, dwMinor = (dwVersion >> 8) & 0xFFu, dwThird = (dwVersion >> 16) & 0xFFu;
    return dwMajor == 6 && dwMinor <= 2 && dwThird == 0 ? S_OK : ERR_VERSION_MISMATCH;
}

SCODE DeviceCGI_GetVersion(uint8_t *pbyMajor, uint8_t *pbyMinor, uint8_t *pbyBuild, uint8_t *pbyRevision)
{
    // All four pointers are required; if one is null, nothing is written.
    if (pbyMajor == nullptr || pbyMinor == nullptr || pbyBuild == nullptr || pbyRevision == nullptr)
        return ERR_INVALID_ARG;
    *pbyMajor = 6;
    *pbyMinor = 2;
    *pbyBuild = 0;
    *pbyRevision = 19;
    return S_OK;
}

// The series is normally the third character of the model name, so "AB7123" gives '7'. A missing
// name or one shorter than three characters gives the null character, which matches no series.
char DeviceCGI_SeriesOf(const char *pszModel)
{
    if (pszModel == nullptr)
        return '\0';
    // Models starting with these six characters, in upper or lower case, count as series '6',
    // although their third character is '4'.
    if (strncasecmp(pszModel, "QS4203", 6) == 0)
        return '6';
    return std::strlen(pszModel) >= 3 ? pszModel[2] : '\0';
}

// The contexts must have been released before, and no worker may be running, because the queue is
// emptied without a lock.
static void FreeDriver(TDeviceCGIDriverRec *d)
{
    while (d->ptHead != nullptr) {
        TDeviceCGIEvent *e = d->ptHead;
        d->ptHead = e->ptNext;
        // A reserved event is only unlinked: its memory does not belong to the queue.
        if (!e->bReserved)
            std::free(e);
    }
    OSEvent_Release(&d->hWake);
    OSEvent_Release(&d->hStop);
    OSMutex_Release(&d->hDispatch);
    OSMutex_Release(&d->hLock);
    delete[] d->ptContexts;
    delete d;
}

// Builds the driver in the order in which its parts need each other and undoes everything on a
// failure, so the caller gets either a running driver or nothing to release.
SCODE DeviceCGI_Initial(TDeviceCGIDriver *phDriver, int32_t iCount, uint32_t dwReserved, uint32_t dwVersion)
{
    (void)dwReserved;
    if (DeviceCGI_CheckVersion(dwVersion) != S_OK)
        return ERR_VERSION_MISMATCH;
    if (phDriver == nullptr)
        return ERR_INVALID_ARG;
    *phDriver = nullptr;
    // The handle is already null at this point, so later failures leave it null. A wrong version
    // returns earlier and does not touch it.
    if (iCount < 1)
        return ERR_INVALID_ARG;
    OSThread_InitModule();
    TDeviceCGIDriverRec *d = new (std::nothrow) TDeviceCGIDriverRec();
    if (d == nullptr)
        return ERR_OUT_OF_MEMORY;
    // The trailing parentheses value-initialise the array; DeviceCGI_InitContext counts on slot
    // pointers that it does not set being null.
    d->ptContexts = new (std::nothrow) TDeviceCGIContext[iCount]();
    if (d->ptContexts == nullptr) {
        delete d;
        return ERR_OUT_OF_MEMORY;
    }
    d->iCount = iCount;
    for (int32_t i = 0; i < iCount; ++i)
        DeviceCGI_InitContext(&d->ptContexts[i]);
    if (OSMutex_Initial(&d->hLock) != 0 || OSMutex_Initial(&d->hDispatch) != 0 || OSEvent_Initial(&d->hStop, 0) != 0 ||
        OSEvent_Initial(&d->hWake, 0) != 0) {
        for (int32_t i = 0; i < iCount; ++i)
            DeviceCGI_ReleaseContext(&d->ptContexts[i]);
        FreeDriver(d);
        return ERR_OUT_OF_MEMORY;
    }
    // The worker can run as soon as it is started, so the contexts, mutexes and events are all in
    // place before this.
    TOSThreadInfo ti = {102400, d, 100, 0, 0, DeviceCGI_Worker};
    if (OSThread_Initial(&d->hWorker, &ti) != 0 || OSThread_Start(d->hWorker) != 0) {
        OSThread_Release(&d->hWorker);
        for (int32_t i = 0; i < iCount; ++i)
            DeviceCGI_ReleaseContext(&d->ptContexts[i]);
        FreeDriver(d);
        return ERR_OUT_OF_MEMORY;
    }
    *phDriver = d;
    return S_OK;
}

SCODE DeviceCGI_InitialDefault(TDeviceCGIDriver *phDriver, uint32_t dwVersion)
{
    // Sixteen is the number of devices that can be held at once; a further create call fails with
    // DEVICECGI_E_NO_CONTEXT.
    return DeviceCGI_Initial(phDriver, 16, 0, dwVersion);
}

SCODE DeviceCGI_Release(TDeviceCGIDriver *phDriver)
{
    if (phDriver == nullptr || *phDriver == nullptr)
        return ERR_INVALID_HANDLE;
    TDeviceCGIDriverRec *d = *phDriver;
    *phDriver = nullptr;
    // Requests first, while the worker still stands: nothing calls back into freed records.
    for (int32_t i = 0; i < d->iCount; ++i)
        d->ptContexts[i].bReleasing = 1;
    // Held over all the contexts, so that the release does not run alongside other work done under
    // the dispatch mutex.
    OSMutex_Lock(d->hDispatch);
    for (int32_t i = 0; i < d->iCount; ++i)
        DeviceCGI_ReleaseContext(&d->ptContexts[i]);
    OSMutex_Unlock(d->hDispatch);
    // The flag is set before the events, so that a worker woken by them already finds it.
    d->bStop = 1;
    OSEvent_Set(d->hStop);
    OSEvent_Set(d->hWake);
    if (OSThread_Join(d->hWorker, 10000, nullptr) != 0) {
        // A callback that never returns keeps the worker: its records stay rather than vanish under it.
        SDK_TRACE("worker still busy after 10 s; driver records kept");
        // The caller's handle is already null, so this counts as released even though the driver
        // record stays allocated.
        return S_OK;
    }
    OSThread_Release(&d->hWorker);
    FreeDriver(d);
    return S_OK;
}

SCODE DeviceCGI_CreateDeviceEx(TDeviceCGIDriver d, TDeviceCGIContext **pptCtx, uintptr_t uPoolWord1,
                               uintptr_t uPoolWord2)
{
    if (d == nullptr)
        return ERR_INVALID_HANDLE;
    if (pptCtx == nullptr)
        return ERR_INVALID_ARG;
    // This result stands if the loop finds no free context.
    SCODE sc = DEVICECGI_E_NO_CONTEXT;
    OSMutex_Lock(d->hLock);
    for (int32_t i = 0; i < d->iCount; ++i) {
        TDeviceCGIContext *c = &d->ptContexts[i];
        if (c->bInUse)
            continue;
        // Marked while the list mutex is held, so two threads cannot be given the same context.
        c->bInUse = 1;
        c->bAbort = 0;
        c->ptOwner = d;
        // What an earlier device left (its configuration holds its secrets) goes first.
        if (c->szTempConfig[0] != '\0')
            unlink(c->szTempConfig);
        // If no pool can be made, the context is given back and the call fails; no other context
        // is tried, and the caller's pointer is not written.
        sc = DeviceCGI_CreateRequestPool(c, uPoolWord1, uPoolWord2);
        if (sc != S_OK)
            c->bInUse = 0;
        else
            *pptCtx = c;
        break;
    }
    OSMutex_Unlock(d->hLock);
    return sc;
}

SCODE DeviceCGI_CreateDevice(TDeviceCGIDriver d, TDeviceCGIContext **pptCtx)
{
    return DeviceCGI_CreateDeviceEx(d, pptCtx, 0, 0);
}

// Only aborts the requests. Slots stay taken until their operations end, and the context can be
// used again without a new create call.
SCODE DeviceCGI_Disconnect(TDeviceCGIContext *c)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    // Held across the test and the abort, so a handle cannot be dropped by another thread between
    // the two.
    OSMutex_Lock(c->hLock);
    if (c->tExtra.bInUse && c->tExtra.hRequest != nullptr)
        RequestPool_AbortRequest(c->tExtra.hRequest);
    for (int i = 0; i < DCGI_SLOTS; ++i)
        if (c->atSlots[i].bInUse && c->atSlots[i].hRequest != nullptr)
            RequestPool_AbortRequest(c->atSlots[i].hRequest);
    OSMutex_Unlock(c->hLock);
    return S_OK;
}

// The answer is a snapshot and can be out of date once the mutex is released, so the release tests
// again under the dispatch mutex.
static bool AnySlotInUse(TDeviceCGIContext *c)
{
    OSMutex_Lock(c->hLock);
    bool b = c->tExtra.bInUse != 0;
    for (int i = 0; i < DCGI_SLOTS && !b; ++i)
        b = c->atSlots[i].bInUse != 0;
    OSMutex_Unlock(c->hLock);
    return b;
}

// Aborts what is running, waits for it to end, empties the remaining slots by force and then gives
// up the pool. DEVICECGI_E_RELEASE_WAIT reports that force was needed; the device is released all
// the same and must not be released again.
SCODE DeviceCGI_ReleaseDevice(TDeviceCGIContext *c)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    TDeviceCGIDriverRec *d = c->ptOwner;
    if (d == nullptr)
        return ERR_INVALID_ARG;
    // The in-use test and the abort mark form one step under the list mutex. A context that is not
    // in use is refused.
    OSMutex_Lock(d->hLock);
    bool bInUse = c->bInUse != 0;
    if (bInUse)
        c->bAbort = 1;
    OSMutex_Unlock(d->hLock);
    if (!bInUse)
        return ERR_INVALID_ARG;
    DeviceCGI_Disconnect(c);
    const bool bOnWorker = DeviceCGI_IsWorkerThread(d) != 0;
    // With the default time-out of 60000 ms and the default extra of 5000 ms, the wait lasts at
    // most about 65 seconds, as the aborted operations may need their own time-out to finish.
    uint64_t qwDeadline = OSClock_GetMs() + (uint64_t)c->iTimeoutMs + g_dwDcgiReleaseExtraMs;
    while (AnySlotInUse(c) && OSClock_MsUntil(qwDeadline) > 0) {
        if (bOnWorker)
            DeviceCGI_RunQueued(d);  // the worker is this thread: nobody else would end them
        OSClock_SleepMs(16);
    }
    SCODE sc = S_OK;
    OSMutex_Lock(d->hDispatch);
    // Tested again under the dispatch mutex, since the last operation may have ended between the
    // final poll and this point.
    if (AnySlotInUse(c)) {
        sc = DEVICECGI_E_RELEASE_WAIT;
        for (int i = 0; i <= DCGI_SLOTS; ++i) {
            TDeviceCGISlot *s = i < DCGI_SLOTS ? &c->atSlots[i] : &c->tExtra;
            if (s->bInUse) {
                // The drop has to come first: the slot release forgets the handle without
                // releasing it.
                DeviceCGI_DropRequest(s);
                DeviceCGI_ReleaseSlot(s);
            }
        }
    }
    OSMutex_Unlock(d->hDispatch);
    // Operations that ended on the worker left their requests parked, and these must be gone
    // before the pool is released below.
    for (int i = 0; i <= DCGI_SLOTS; ++i)
        DeviceCGI_ReleaseParked(i < DCGI_SLOTS ? &c->atSlots[i] : &c->tExtra);
    OSMutex_Lock(d->hLock);
    if (c->hPool != nullptr)
        RequestPool_Release(&c->hPool);
    if (c->szTempConfig[0] != '\0')
        unlink(c->szTempConfig);
    c->pfNotify = nullptr;
    c->pvUser = nullptr;
    // Cleared last and under the list mutex, so that DeviceCGI_CreateDeviceEx cannot hand the
    // context out while it is being cleaned.
    c->bInUse = 0;
    OSMutex_Unlock(d->hLock);
    return sc;
}

static SCODE StoreSettings(TDeviceCGIContext *c, const char *pszHost, const char *pszUser, const char *pszPassword,
                           const char *pszModel, int32_t iHttpPort, int32_t iFtpPort, int32_t iTimeoutMs,
                           PFDeviceCGINotify pfNotify, void *pvUser, int32_t iOption)
{
    // All four texts are measured before anything is copied, so a refused call leaves the earlier
    // settings unchanged.
    const char *apsz[4] = {pszHost, pszUser, pszPassword, pszModel};
    for (const char *psz : apsz)
        if (psz != nullptr && std::strlen(psz) >= DCGI_TEXT_SIZE)
            return ERR_INVALID_ARG;  // never connect with a cut host or password
    std::snprintf(c->szHost, sizeof(c->szHost), "%s", pszHost != nullptr ? pszHost : "");
    std::snprintf(c->szUser, sizeof(c->szUser), "%s", pszUser != nullptr ? pszUser : "");
    std::snprintf(c->szPassword, sizeof(c->szPassword), "%s", pszPassword != nullptr ? pszPassword : "");
    std::snprintf(c->szModel, sizeof(c->szModel), "%s", pszModel != nullptr ? pszModel : "");
    // Any other display name from an earlier connection is dropped in favour of the context's own
    // copy.
    c->pszDisplayModel = c->szModel;
    c->iHttpPort = iHttpPort < 1 ? 80 : iHttpPort;
    // Kept as given, unlike the HTTP port, because the value 0 has a meaning: the asynchronous
    // fetch tries 21 and then looks for the port on the device's pages.
    c->iFtpPort = iFtpPort;
    c->iTimeoutMs = iTimeoutMs == 0 ? 60000 : iTimeoutMs;
    c->pfNotify = pfNotify;
    c->pvUser = pvUser;
    c->iOption = iOption;
    return S_OK;
}

// The checks every device operation makes first; out: the slot (none for iSlot 0).
static SCODE Begin(TDeviceCGIContext *c, int32_t iModeLimit, int iSlot, TDeviceCGISlot **pptSlot)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (!c->bInUse)
        return ERR_INVALID_ARG;
    // The connect forms set mode 0, 1 or 2. A limit of 0 admits only devices connected through
    // DeviceCGI_Connect, so mode 1 is refused with DEVICECGI_E_MODE, and a negative limit turns
    // the check off.
    if (iModeLimit >= 0 && c->iConnectMode > iModeLimit)
        return DEVICECGI_E_MODE;
    // The slot is taken last, so the failures above have nothing to give back. The value 2 asks
    // for the extra slot, any other non-zero value for an ordinary one.
    if (iSlot != 0) {
        *pptSlot = iSlot == 2 ? DeviceCGI_AcquireExtraSlot(c) : DeviceCGI_AcquireSlot(c);
        if (*pptSlot == nullptr)
            return DEVICECGI_E_NO_SLOT;
    }
    return S_OK;
}

// Takes the one extra slot before storing the settings, so it cannot change them under a
// configuration load, upload or other connect that still holds the slot. Such a call gets
// DEVICECGI_E_NO_SLOT.
SCODE DeviceCGI_Connect(TDeviceCGIContext *c, const char *pszHost, const char *pszUser, const char *pszPassword,
                        const char *pszModel, int32_t iHttpPort, int32_t iFtpPort, int32_t iTimeoutMs,
                        PFDeviceCGINotify pfNotify, void *pvUser, int32_t iOption, int32_t bAsync)
{
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, -1, 2, &s);
    if (sc != S_OK)
        return sc;
    sc = StoreSettings(c, pszHost, pszUser, pszPassword, pszModel, iHttpPort, iFtpPort, iTimeoutMs, pfNotify, pvUser,
                       iOption);
    if (sc != S_OK) {
        DeviceCGI_ReleaseSlot(s);
        return sc;
    }
    c->iConnectMode = 0;
    s->iKind = DCGI_OP_CONNECT;
    // Without a callback nobody would learn the result, so the call then runs blocking even if
    // bAsync is set.
    const int bRunAsync = bAsync && c->pfNotify != nullptr;
    sc = DeviceCGI_GetFtpPort(c, s, bRunAsync);
    // After a successful asynchronous start the slot belongs to the machine, which may already
    // have ended and freed it, so it must not be touched here. In the other cases no machine is
    // left to return it.
    if (!bRunAsync || sc != S_OK)
        DeviceCGI_ReleaseSlot(s);
    return sc;
}

// This form needs a model name and takes no request slot. Its mode 1 shuts the device out of calls
// with a limit of 0, such as loading the configuration or setting options.
SCODE DeviceCGI_ConnectEx(TDeviceCGIContext *c, const char *pszHost, const char *pszUser, const char *pszPassword,
                          const char *pszModel, int32_t iHttpPort, int32_t iFtpPort, int32_t iTimeoutMs,
                          PFDeviceCGINotify pfNotify, void *pvUser, int32_t iOption)
{
    if (pszModel == nullptr || pszModel[0] == '\0')
        return ERR_INVALID_ARG;
    SCODE sc = Begin(c, -1, 0, nullptr);
    if (sc == S_OK)
        sc = StoreSettings(c, pszHost, pszUser, pszPassword, pszModel, iHttpPort, iFtpPort, iTimeoutMs, pfNotify,
                           pvUser, iOption);
    if (sc != S_OK)
        return sc;
    // The mode stays at 1 even if the capabilities cannot be resolved.
    c->iConnectMode = 1;
    return DeviceCGI_ResolveCapability(c, 0);
}

// Only stores the settings and sends nothing, so S_OK does not show that the device can be
// reached.
SCODE DeviceCGI_SetConnectInfo(TDeviceCGIContext *c, const char *pszHost, const char *pszUser, const char *pszPassword,
                               const char *pszModel, int32_t iHttpPort, int32_t iFtpPort, int32_t iTimeoutMs,
                               PFDeviceCGINotify pfNotify, void *pvUser, int32_t iOption)
{
    SCODE sc = Begin(c, -1, 0, nullptr);
    if (sc == S_OK)
        sc = StoreSettings(c, pszHost, pszUser, pszPassword, pszModel, iHttpPort, iFtpPort, iTimeoutMs, pfNotify,
                           pvUser, iOption);
    // The mode changes only if the settings were accepted; a refused call keeps the earlier
    // connection form.
    if (sc == S_OK)
        c->iConnectMode = 2;
    return sc;
}

// Returns the record's option instead of a status, and 0 if an argument is null. The connect mode
// stays as it was.
int32_t DeviceCGI_SetConnectInfoRecord(TDeviceCGIContext *c, const TDeviceCGIConnectInfo *t)
{
    if (c == nullptr || t == nullptr)
        return 0;
    StoreSettings(c, t->pszHost, t->pszUser, t->pszPassword, t->pszModel, t->iHttpPort, t->iFtpPort, t->iTimeoutMs,
                  t->pfNotify, t->pvUser, t->iOption);
    return t->iOption;
}

SCODE DeviceCGI_GetFirmwareVersion(TDeviceCGIContext *c, char *pszVersion)
{
    if (pszVersion == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Begin(c, 0, 0, nullptr);
    if (sc != S_OK)
        return sc;
    char sz[CONFIGFILE_VALUE_SIZE];
    sc = DeviceCGI_ReadFirmwareVersion(c, sz);
    // The caller's buffer must hold DCGI_TEXT_SIZE bytes. At most 255 characters are copied, and
    // the text is always terminated.
    if (sc == S_OK)
        std::snprintf(pszVersion, DCGI_TEXT_SIZE, "%.255s", sz);
    return sc;
}

SCODE DeviceCGI_CheckFirmwareVersion(TDeviceCGIContext *c, const char *pszVersion)
{
    if (pszVersion == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Begin(c, 0, 0, nullptr);
    if (sc != S_OK)
        return sc;
    char sz[CONFIGFILE_VALUE_SIZE];
    sc = DeviceCGI_ReadFirmwareVersion(c, sz);
    if (sc != S_OK)
        return sc;
    // The whole text must match, including upper and lower case. Only then is the version stored
    // and the capability resolved again.
    if (std::strcmp(sz, pszVersion) == 0) {
        std::snprintf(c->szFirmware, sizeof(c->szFirmware), "%s", pszVersion);
        sc = DeviceCGI_ResolveCapability(c, 1);
    } else {
        sc = DEVICECGI_E_FIRMWARE;
    }
    // Reached after a mismatch too, and only a failed read returns earlier. These two lines
    // overwrite what DeviceCGI_SetOption set before, so a client with its own values must set them
    // after this call.
    c->bResetAfterUpgrade = 1;
    c->iRestartWaitS = 60;
    return sc;
}

// The extra slot for the configuration's fetch (kind 2) or upload (kind 3);
// an asynchronous run keeps it until its machine ends.
static SCODE RunOnExtraSlot(TDeviceCGIContext *c, int32_t iKind, int32_t bAsync)
{
    TDeviceCGISlot *s = nullptr;
    // The extra slot exists once per device, so a load, an upload and a connect exclude one
    // another; the later call gets DEVICECGI_E_NO_SLOT.
    SCODE sc = Begin(c, 0, 2, &s);
    if (sc != S_OK)
        return sc;
    s->iKind = iKind;
    const int bRunAsync = bAsync && c->pfNotify != nullptr;
    // A load uses the same routine as a connect; the kind stored above is what later selects the
    // load notification.
    sc = iKind == DCGI_OP_LOAD_CONFIG ? DeviceCGI_GetFtpPort(c, s, bRunAsync) : DeviceCGI_UploadConfig(c, bRunAsync, s);
    // The same ownership rule as in DeviceCGI_Connect: a started machine returns the slot itself.
    if (!bRunAsync || sc != S_OK)
        DeviceCGI_ReleaseSlot(s);
    return sc;
}

// In an asynchronous run S_OK only means that the fetch has started; its outcome comes through the
// callback.
SCODE DeviceCGI_LoadRemoteConfig(TDeviceCGIContext *c, int32_t bAsync)
{
    return RunOnExtraSlot(c, DCGI_OP_LOAD_CONFIG, bAsync);
}

SCODE DeviceCGI_UpdateRemoteConfig(TDeviceCGIContext *c, int32_t bAsync)
{
    return RunOnExtraSlot(c, DCGI_OP_UPDATE_CONFIG, bAsync);
}

SCODE DeviceCGI_GetConfigValue(TDeviceCGIContext *c, char *pszValue, const char *pszSection, const char *pszKey,
                               int32_t iIndex)
{
    // Checked before the context, so a null pointer here gives ERR_INVALID_ARG even if the context
    // is null as well.
    if (pszValue == nullptr || pszSection == nullptr || pszKey == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Begin(c, 0, 0, nullptr);
    return sc != S_OK ? sc : DeviceCGI_ReadConfigValue(c, pszValue, pszSection, pszKey, iIndex);
}

SCODE DeviceCGI_SetConfigValue(TDeviceCGIContext *c, const char *pszValue, const char *pszSection, const char *pszKey,
                               int32_t iIndex)
{
    if (pszValue == nullptr || pszSection == nullptr || pszKey == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Begin(c, 0, 0, nullptr);
    return sc != S_OK ? sc : DeviceCGI_WriteConfigValue(c, pszValue, pszSection, pszKey, iIndex);
}

// Needs a device connected in mode 0. Unknown options and values out of range are refused, and the
// stored setting then stays as it was.
SCODE DeviceCGI_SetOption(TDeviceCGIContext *c, int32_t iOption, int32_t iValue)
{
    SCODE sc = Begin(c, 0, 0, nullptr);
    if (sc != S_OK)
        return sc;
    switch (iOption) {
    case DCGI_OPTION_RESET_AFTER_UPGRADE: c->bResetAfterUpgrade = iValue != 0; return S_OK;
    case DCGI_OPTION_RESTART_WAIT:
        // The wait is given in seconds, and both 0 and 120 are allowed. A value of 121 is refused,
        // not cut down to the limit.
        if (iValue < 0 || iValue > 120)
            return ERR_INVALID_ARG;
        c->iRestartWaitS = iValue;
        return S_OK;
    case DCGI_OPTION_WHOLE_IMAGE:
        // Depends on the stored model name, so the option can be set only after a connect has
        // supplied a series '7' model.
        if (DeviceCGI_SeriesOf(c->szModel) != '7')
            return ERR_INVALID_ARG;
        c->bWholeImage = iValue != 0;
        return S_OK;
    case DCGI_OPTION_SKIP_RESTART_WAIT:
        // This option can only be switched on; a request to switch it off is refused.
        if (iValue == 0)
            return ERR_INVALID_ARG;
        c->bSkipRestartWait = 1;
        return S_OK;
    default: return ERR_INVALID_ARG;
    }
}

// Makes the same checks as Begin, with the slot passed as an untyped pointer. The caller must
// return that slot with DeviceCGI_ReleaseSlot or leave it to an asynchronous machine.
SCODE DeviceCGI_CheckContext(TDeviceCGIContext *c, TDeviceCGIContext **pptOut, int32_t bAsync, int32_t *pbBlocking,
                             int32_t iModeLimit, void **pptSlot, int32_t bExtra)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (!c->bInUse)
        return ERR_INVALID_ARG;
    // Here a limit above 9998 turns the mode check off, where Begin uses a negative one. A
    // negative limit in this place would refuse every mode.
    if (iModeLimit <= 9998 && c->iConnectMode > iModeLimit)
        return DEVICECGI_E_MODE;
    if (pptOut != nullptr)
        *pptOut = c;
    // Reports blocking when no callback is set, even if the caller asked for an asynchronous run.
    if (pbBlocking != nullptr)
        *pbBlocking = bAsync && c->pfNotify != nullptr ? 0 : 1;
    // Comes last, so a failed check never leaves a slot taken. When no slot is free, the two
    // outputs above have already been written.
    if (pptSlot != nullptr) {
        TDeviceCGISlot *s = bExtra ? DeviceCGI_AcquireExtraSlot(c) : DeviceCGI_AcquireSlot(c);
        if (s == nullptr)
            return DEVICECGI_E_NO_SLOT;
        *pptSlot = s;
    }
    return S_OK;
}

// The pointer leads into the context itself, so its contents change with the next connect and it
// must not be used after the driver is released.
const TDeviceCapability *DeviceCGI_GetCapability(const TDeviceCGIContext *c)
{
    return c != nullptr ? &c->tCap : nullptr;
}

int32_t DeviceCGI_GetFtpPortOf(const TDeviceCGIContext *c)
{
    // A result of 0 can mean a null context or a port that is not known yet.
    return c != nullptr ? c->iFtpPort : 0;
}

// The text is not a copy: it changes when new settings are stored, so a caller who needs it longer
// has to copy it.
const char *DeviceCGI_GetModelName(const TDeviceCGIContext *c)
{
    return c != nullptr ? c->pszDisplayModel : nullptr;
}

// Fills the table through which a client can reach the driver without linking to each function.
// The table must exist, as the pointer is not tested.
void DeviceCGI_GetOps(TDeviceCGIOps *o)
{
    // Cleared first, so an entry that is not assigned below reads as null and a client can test
    // for it.
    std::memset(o, 0, sizeof(*o));
    o->pfInitialDefault = DeviceCGI_InitialDefault;
    o->pfInitial = DeviceCGI_Initial;
    o->pfRelease = DeviceCGI_Release;
    o->pfCreateDevice = DeviceCGI_CreateDevice;
    o->pfCreateDeviceEx = DeviceCGI_CreateDeviceEx;
    o->pfReleaseDevice = DeviceCGI_ReleaseDevice;
    o->pfConnect = DeviceCGI_Connect;
    o->pfConnectEx = DeviceCGI_ConnectEx;
    o->pfGetFirmwareVersion = DeviceCGI_GetFirmwareVersion;
    o->pfCheckFirmwareVersion = DeviceCGI_CheckFirmwareVersion;
    o->pfLoadRemoteConfig = DeviceCGI_LoadRemoteConfig;
    o->pfUpdateRemoteConfig = DeviceCGI_UpdateRemoteConfig;
    o->pfGetConfigValue = DeviceCGI_GetConfigValue;
    o->pfSetConfigValue = DeviceCGI_SetConfigValue;
    o->pfMapParameterId = DeviceCGI_MapParameterId;
    o->pfGetParameterById = DeviceCGI_GetParameterById;
    o->pfSetParameterById = DeviceCGI_SetParameterById;
    o->pfGetVersion = DeviceCGI_GetVersion;
    o->pfDisconnect = DeviceCGI_Disconnect;
    o->pfSetConnectInfo = DeviceCGI_SetConnectInfo;
    o->pfSetOption = DeviceCGI_SetOption;
    o->pfCameraControl = DeviceCGI_CameraControl;
    o->pfClickToMove = DeviceCGI_ClickToMove;
    o->pfGetDIStatus = DeviceCGI_GetDIStatus;
    o->pfSetDOStatusEx = DeviceCGI_SetDOStatusEx;
    o->pfUartWrite = DeviceCGI_UartWrite;
    o->pfUartRead = DeviceCGI_UartRead;
    o->pfUartWriteRead = DeviceCGI_UartWriteRead;
    o->pfSendHttpCommand = DeviceCGI_SendHttpCommand;
    o->pfSendHttpCommandRead = DeviceCGI_SendHttpCommandRead;
    o->pfSetSystemInfo = DeviceCGI_SetSystemInfo;
    o->pfGetMotionWindow = DeviceCGI_GetMotionWindow;
    o->pfSetMotionWindow = DeviceCGI_SetMotionWindow;
    o->pfSetDOStatus = DeviceCGI_SetDOStatus;
    o->pfGetFirmwareFileInfo = DeviceCGI_GetFirmwareFileInfo;
    o->pfUpgradeFirmware = DeviceCGI_UpgradeFirmware;
    o->pfCancelUpgrade = DeviceCGI_CancelUpgrade;
}
