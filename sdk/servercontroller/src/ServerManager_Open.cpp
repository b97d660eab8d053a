// Opening a device: the probes of both drivers, the order in which the
// connect settings ask for them, and the asynchronous open.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <system_error>
#include <thread>

#include "ServerManagerPriv.h"
#include "servermanager/SMO_Connection.h"
#include "servermanager/SocketObject.h"
#include "servermanager/StateToken.h"

namespace {

// Binds the handle to one driver and creates that driver's device. A device
// of an earlier open is released first, so opening again leaks nothing.
SCODE Bind(TSMDev *d, TServerManagerOps *ptAdapter, SCODE scMissing)
{
    if (ptAdapter == nullptr)
        return scMissing;
    if (d->pvCtx != nullptr) {
        SCODE sc = d->ptAdapter->pfReleaseDevice(d);
        if (sc != S_OK)
            return sc;
        d->pvCtx = nullptr;
    }
    d->bOpened = 0;
    d->ptAdapter = ptAdapter;
    return ptAdapter->pfCreateDevice(d->ptController, d);
}

void Unbind(TSMDev *d)
{
    if (d->pvCtx != nullptr && d->ptAdapter->pfReleaseDevice(d) == S_OK)
        d->pvCtx = nullptr;
}

SCODE Fail(TSMDev *d, SCODE sc)
{
    Unbind(d);
    return sc;
}

// The log-in codes that say the device is not the probed driver's.
SCODE MapLogin(SCODE sc)
{
    return (sc == 0x80040206u || sc == 0x80060308u) ? SM_E_NOT_THIS_DRIVER : ServerManager_MapErrorCode(sc);
}

// The capability request; true when the device answered it with content.
bool AnswersCapability(TSMDev *d, bool bSsl)
{
    char *psz = (char *)std::calloc(SM_PROBE_REPLY_SIZE + 1, 1);
    if (psz == nullptr)
        return false;
    uint32_t dwSize = SM_PROBE_REPLY_SIZE;
    SCODE sc = bSsl ? d->ptAdapter->pfSendHttpsCommandRead(d, SM_PROBE_QUERY, 0, psz, &dwSize, nullptr)
                    : d->ptAdapter->pfSendHttpCommandRead(d, SM_PROBE_QUERY, 0, psz, &dwSize, nullptr);
    // A reply longer than the buffer is still an answer.
    bool bYes = SCODE_SUCCEEDED(sc) && psz[0] != '\0';
    std::free(psz);
    return bYes;
}

void ClearModel(char *pszModel, int iSize)
{
    if (iSize > 0)
        std::memset(pszModel, 0, (size_t)iSize);
}

// The wide probe's capability request: straight to the older driver's
// send-and-read with the POST flag; any reply byte counts, even one the
// locale cannot widen.
bool AnswersCapabilityWide(TSMDev *d)
{
    char *psz = (char *)std::calloc(SM_PROBE_REPLY_SIZE + 1, 1);
    if (psz == nullptr)
        return false;
    int32_t iSize = (int32_t)SM_PROBE_REPLY_SIZE;
    SCODE sc = d->ptController->ptDCOps->pfSendHttpCommandRead((TDeviceCGIContext *)d->pvCtx, SM_PROBE_QUERY, psz,
                                                               &iSize, 1, 0);
    bool bYes = false;
    if (SCODE_SUCCEEDED(sc) && psz[0] != '\0') {
        size_t n = std::mbstowcs(nullptr, psz, 0);
        bYes = n != 0;
    }
    std::free(psz);
    return bYes;
}

SCODE OlderProbe(TSMDev *d, char *pszModel, int iSize, bool bConnectEx, bool bWide = false)
{
    SCODE sc = Bind(d, d->ptController->ptDCAdapter, SM_E_NO_OLDER_ADAPTER);
    // A driver that cannot even hold the device does not own it.
    if (sc == ERR_NOT_SUPPORTED)
        return Fail(d, SM_E_NOT_THIS_DRIVER);
    if (sc != S_OK)
        return Fail(d, sc);
    sc = bConnectEx ? d->ptAdapter->pfConnectEx(d) : d->ptAdapter->pfConnect(d, nullptr);
    if (sc != S_OK)
        return Fail(d, sc == ERR_NOT_SUPPORTED ? SM_E_NOT_THIS_DRIVER : MapLogin(sc));
    sc = d->ptAdapter->pfGetModelName(d, pszModel, (uint32_t)iSize);
    if (sc != S_OK)
        return Fail(d, sc);
    if (bWide ? AnswersCapabilityWide(d) : AnswersCapability(d, false)) {
        ClearModel(pszModel, iSize);
        return Fail(d, SM_E_NOT_THIS_DRIVER);
    }
    return S_OK;
}

void Opened(TSMDev *d, int32_t iGeneration)
{
    d->iGeneration = iGeneration;
    d->bOpened = 1;
}

}  // namespace

SCODE ServerManager_ProbeServerController(TSMDev *d, char *pszModel, int iSize)
{
    SDK_ASSERT(d != nullptr && pszModel != nullptr);
    SCODE sc = Bind(d, d->ptController->ptSCAdapter, SM_E_NO_CURRENT_ADAPTER);
    if (sc != S_OK)
        return Fail(d, sc);
    sc = d->ptAdapter->pfSetConnectInfoEx(d, 0, d->szQuery);
    if (sc != S_OK)
        return Fail(d, sc);
    sc = d->ptAdapter->pfGetModelName(d, pszModel, (uint32_t)iSize);
    if (sc != S_OK) {
        bool bNotMine = sc == 0x80070083u || sc == SC_E_UNEXPECTED_CONTENT;
        return Fail(d, bNotMine ? SM_E_NOT_THIS_DRIVER : ServerManager_MapErrorCode(sc));
    }
    if (!AnswersCapability(d, d->tProp.bUseSSL != 0)) {
        ClearModel(pszModel, iSize);
        return Fail(d, SM_E_NOT_THIS_DRIVER);
    }
    return S_OK;
}

SCODE ServerManager_ProbeDeviceCGI(TSMDev *d, char *pszModel, int iSize)
{
    SDK_ASSERT(d != nullptr && pszModel != nullptr);
    return OlderProbe(d, pszModel, iSize, false);
}

namespace {

// At most iSize - 1 wide characters and the terminating zero; a name the
// locale cannot widen leaves the buffer empty.
void Widen(const char *pszModel, wchar_t *pwszModel, int iSize)
{
    if (iSize <= 0)
        return;
    size_t n = std::mbstowcs(pwszModel, pszModel, (size_t)iSize - 1);
    pwszModel[n == (size_t)-1 ? 0 : n] = L'\0';
}

// The older driver writes its name as narrow text; it is widened for the caller.
SCODE OlderProbeW(TSMDev *d, wchar_t *pwszModel, int iSize, bool bConnectEx)
{
    char szModel[SM_MODEL_NAME_SIZE] = {};
    SCODE sc = OlderProbe(d, szModel, (int)sizeof(szModel), bConnectEx, true);
    if (iSize > 0)
        pwszModel[0] = L'\0';
    if (sc == S_OK)
        Widen(szModel, pwszModel, iSize);
    return sc;
}

}  // namespace

SCODE ServerManager_ProbeDeviceCGIW(TSMDev *d, wchar_t *pwszModel, int iSize)
{
    SDK_ASSERT(d != nullptr && pwszModel != nullptr);
    return OlderProbeW(d, pwszModel, iSize, false);
}

SCODE ServerManager_ProbeDeviceCGIConnectW(TSMDev *d, wchar_t *pwszModel, int iSize)
{
    SDK_ASSERT(d != nullptr && pwszModel != nullptr);
    return OlderProbeW(d, pwszModel, iSize, true);
}

SCODE ServerManager_ProbeDeviceCGIConnect(TSMDev *d, char *pszModel, int iSize)
{
    SDK_ASSERT(d != nullptr && pszModel != nullptr);
    return OlderProbe(d, pszModel, iSize, true);
}

SCODE ServerManager_GetModelNameServerController(TSMDev *d, char *pszModel, int iSize)
{
    SDK_ASSERT(d != nullptr && pszModel != nullptr);
    SCODE sc = Bind(d, d->ptController->ptSCAdapter, SM_E_NO_CURRENT_ADAPTER);
    if (sc != S_OK)
        return Fail(d, sc);
    (void)d->ptAdapter->pfConnect(d, nullptr);
    sc = d->ptAdapter->pfGetModelNameByFirmware(d, pszModel, (uint32_t)iSize);
    return sc == S_OK ? S_OK : Fail(d, MapLogin(sc));
}

namespace {

typedef SCODE (*PFProbe)(TSMDev *, char *, int);

// One order of two probes; bEarlyStop ends it on an unreachable device.
SCODE OpenInOrder(TSMDev *d, char *pszModel, int iSize, bool bOlderFirst, PFProbe pfCurrent, PFProbe pfOlder,
                  bool bEarlyStop, bool bSslStop)
{
    PFProbe pfFirst = bOlderFirst ? pfOlder : pfCurrent;
    PFProbe pfSecond = bOlderFirst ? pfCurrent : pfOlder;
    SCODE scFirst = pfFirst(d, pszModel, iSize);
    if (scFirst == S_OK) {
        Opened(d, bOlderFirst ? ServerManager_GetModelGeneration(pszModel) : 0);
        return S_OK;
    }
    if (bEarlyStop && scFirst == SM_E_CONNECT)
        return scFirst;
    if (bSslStop)
        return scFirst;
    SCODE scSecond = pfSecond(d, pszModel, iSize);
    if (scSecond == S_OK) {
        Opened(d, bOlderFirst ? 0 : ServerManager_GetModelGeneration(pszModel));
        return S_OK;
    }
    return scSecond == SM_E_NOT_THIS_DRIVER ? scFirst : scSecond;
}

SCODE CheckOpenArgs(TSMDev *d, const void *pvModel)
{
    if (d == nullptr || pvModel == nullptr)
        return ERR_INVALID_ARG;
    return ServerManager_CheckDevice(d);
}

typedef SCODE (*PFProbeW)(TSMDev *, wchar_t *, int);

// The current driver's name through a narrow buffer of its own, then widened.
SCODE CurrentIntoWide(TSMDev *d, PFProbe pfCurrent, wchar_t *pwszModel, int iSize)
{
    char szModel[SM_WIDE_CURRENT_NAME_SIZE] = {};
    SCODE sc = pfCurrent(d, szModel, (int)sizeof(szModel));
    if (sc == S_OK)
        Widen(szModel, pwszModel, iSize);
    return sc;
}

// The wide opens' two orders: the second probe runs whenever the first
// fails, whatever its code. With SSL asked for, the older driver (plain HTTP,
// the password in Basic form) is never tried: it cannot be the device's, and
// trying it would send the password in clear.
SCODE OpenWideInOrder(TSMDev *d, wchar_t *pwszModel, int iSize, PFProbe pfCurrent, PFProbeW pfOlder)
{
    if (d->tProp.bUseSSL) {
        SCODE sc = CurrentIntoWide(d, pfCurrent, pwszModel, iSize);
        if (sc == S_OK)
            Opened(d, 0);
        return sc;
    }
    bool bOlderFirst = d->tProp.bOlderDriverFirst != 0;
    SCODE scFirst = bOlderFirst ? pfOlder(d, pwszModel, iSize) : CurrentIntoWide(d, pfCurrent, pwszModel, iSize);
    if (scFirst == S_OK) {
        Opened(d, bOlderFirst ? ServerManager_GetModelGenerationW(pwszModel) : 0);
        return S_OK;
    }
    SCODE scSecond = bOlderFirst ? CurrentIntoWide(d, pfCurrent, pwszModel, iSize) : pfOlder(d, pwszModel, iSize);
    if (scSecond == S_OK) {
        Opened(d, bOlderFirst ? 0 : ServerManager_GetModelGenerationW(pwszModel));
        return S_OK;
    }
    return scSecond == SM_E_NOT_THIS_DRIVER ? scFirst : scSecond;
}

}  // namespace

SCODE ServerManager_OpenDeviceBlock(TSMDev *d, char *pszModel, int iSize)
{
    SCODE sc = CheckOpenArgs(d, pszModel);
    if (sc != S_OK)
        return sc;
    bool bSsl = d->tProp.bUseSSL != 0;
    bool bOlderFirst = d->tProp.bOlderDriverFirst != 0;
    if (bOlderFirst && bSsl)
        return OpenInOrder(d, pszModel, iSize, false, ServerManager_ProbeServerController, nullptr, true, true);
    if (bOlderFirst)
        return OpenInOrder(d, pszModel, iSize, true, ServerManager_ProbeServerController, ServerManager_ProbeDeviceCGI,
                           true, false);
    // Over SSL only the current driver can be the one, so its answer stands.
    SCODE scFirst = ServerManager_ProbeServerController(d, pszModel, iSize);
    if (scFirst == S_OK) {
        Opened(d, 0);
        return S_OK;
    }
    if (scFirst == SM_E_CONNECT || bSsl)
        return scFirst;
    SCODE scSecond = ServerManager_ProbeDeviceCGI(d, pszModel, iSize);
    if (scSecond == S_OK) {
        Opened(d, ServerManager_GetModelGeneration(pszModel));
        return S_OK;
    }
    return scSecond == SM_E_NOT_THIS_DRIVER ? scFirst : scSecond;
}

SCODE ServerManager_OpenDeviceBlockW(TSMDev *d, wchar_t *pwszModel, int iSize)
{
    SCODE sc = CheckOpenArgs(d, pwszModel);
    return sc != S_OK ? sc
                      : OpenWideInOrder(d, pwszModel, iSize, ServerManager_ProbeServerController,
                                        ServerManager_ProbeDeviceCGIW);
}

SCODE ServerManager_OpenDeviceByFirmwareBlock(TSMDev *d, char *pszModel, int iSize)
{
    SCODE sc = CheckOpenArgs(d, pszModel);
    if (sc != S_OK)
        return sc;
    return OpenInOrder(d, pszModel, iSize, d->tProp.bOlderDriverFirst != 0, ServerManager_GetModelNameServerController,
                       ServerManager_ProbeDeviceCGIConnect, false, false);
}

SCODE ServerManager_OpenDeviceByFirmwareBlockW(TSMDev *d, wchar_t *pwszModel, int iSize)
{
    SCODE sc = CheckOpenArgs(d, pwszModel);
    return sc != S_OK ? sc
                      : OpenWideInOrder(d, pwszModel, iSize, ServerManager_GetModelNameServerController,
                                        ServerManager_ProbeDeviceCGIConnectW);
}

// --- Asynchronous open ---

namespace {

struct TProbeRecord {
    TServerManagerNotify tInner;  // {probe completion, this}
    PFServerManagerNotify pfCaller;
    void *pvCallerContext;
    TSMDev *d;
    char szModel[SM_MODEL_NAME_SIZE];  // a name longer than 23 characters stays whole
};

void Report(TProbeRecord *p, SCODE sc, uintptr_t uData1)
{
    TServerManagerNotifyInfo tInfo = {p->d, p->pvCallerContext, sc, uData1, 0};
    p->pfCaller(&tInfo);
    std::free(p);
}

// The part of a completion that blocks (releasing the driver's device, the
// other driver's probe): on a thread of its own, never on the completion
// thread, which for the current driver is the scheduler thread of every device.
void FallBack(TProbeRecord *p, SCODE scFirst)
{
    TSMDev *d = p->d;
    Unbind(d);
    // An SSL device whose open succeeded without a capability value is not
    // opened, so it must not be reported as a success.
    if (scFirst == SM_E_CONNECT || scFirst == SM_E_CANCELLED || d->tProp.bUseSSL) {
        Report(p, scFirst == S_OK ? SM_E_NOT_THIS_DRIVER : scFirst, 0);
        return;
    }
    SCODE sc = ServerManager_ProbeDeviceCGI(d, p->szModel, (int)sizeof(p->szModel));
    if (sc == S_OK) {
        Opened(d, ServerManager_GetModelGeneration(p->szModel));
        Report(p, S_OK, (uintptr_t)p->szModel);
    } else if (sc == SM_E_NOT_THIS_DRIVER) {
        Report(p, scFirst == S_OK ? SM_E_NOT_THIS_DRIVER : scFirst, 0);
    } else {
        Report(p, sc, 0);
    }
}

}  // namespace

void ServerManager_OnProbeServerControllerDone(TServerManagerNotifyInfo *ptInfo)
{
    TProbeRecord *p = (TProbeRecord *)ptInfo->pvContext;
    TSMDev *d = p->d;
    SCODE sc = ServerManager_MapErrorCode(ptInfo->scResult);
    if (sc == S_OK) {
        char *psz = (char *)std::calloc(SM_PROBE_REPLY_SIZE + 1, 1);
        uint32_t dwLen = SM_PROBE_REPLY_SIZE;
        bool bCurrent = psz != nullptr && d->ptAdapter->pfGetParameter(d, SM_CAPABILITY_NAME, psz, &dwLen) == S_OK &&
                        psz[0] != '\0';
        std::free(psz);
        if (bCurrent) {
            Opened(d, 0);
            ptInfo->hDevice = d;
            ptInfo->pvContext = p->pvCallerContext;
            p->pfCaller(ptInfo);
            std::free(p);
            return;
        }
    }
    try {
        std::thread(FallBack, p, sc).detach();
    } catch (const std::system_error &) {
        // No thread: report without the fall-back; the device goes with its handle.
        Report(p, sc == S_OK ? SM_E_NOT_THIS_DRIVER : sc, 0);
    }
}

namespace {

TProbeRecord *NewProbe(TSMDev *d, const TServerManagerNotify *ptNotify)
{
    TProbeRecord *p = (TProbeRecord *)std::calloc(1, sizeof(TProbeRecord));
    if (p == nullptr)
        return nullptr;
    p->tInner.pfNotify = ServerManager_OnProbeServerControllerDone;
    p->tInner.pvContext = p;
    p->pfCaller = ptNotify->pfNotify;
    p->pvCallerContext = ptNotify->pvContext;
    p->d = d;
    return p;
}

}  // namespace

SCODE ServerManager_ProbeServerControllerAsync(TSMDev *d, const TServerManagerNotify *ptNotify)
{
    TProbeRecord *p = NewProbe(d, ptNotify);
    if (p == nullptr)
        return ERR_OUT_OF_MEMORY;
    SCODE sc = Bind(d, d->ptController->ptSCAdapter, SM_E_NO_CURRENT_ADAPTER);
    if (sc == S_OK)
        sc = d->ptAdapter->pfSetConnectInfoEx(d, 0, d->szQuery);
    if (sc == S_OK)
        sc = d->ptAdapter->pfOpenAsync(d, &p->tInner);
    if (sc != S_OK) {
        Unbind(d);
        std::free(p);
        return ServerManager_MapErrorCode(sc);
    }
    return S_OK;
}

namespace {

// The older probe's blocking rest: its model name, or the current driver.
void OlderFallBack(TProbeRecord *p, SCODE scFirst)
{
    TSMDev *d = p->d;
    if (scFirst == S_OK) {
        SCODE sc = d->ptAdapter->pfGetModelName(d, p->szModel, (uint32_t)sizeof(p->szModel));
        if (sc == S_OK) {
            Opened(d, ServerManager_GetModelGeneration(p->szModel));
            Report(p, S_OK, (uintptr_t)p->szModel);
            return;
        }
        scFirst = sc;
    }
    Unbind(d);
    if (scFirst == SM_E_CONNECT) {
        Report(p, scFirst, 0);
        return;
    }
    SCODE sc = ServerManager_ProbeServerController(d, p->szModel, (int)sizeof(p->szModel));
    if (sc == S_OK) {
        Opened(d, 0);
        Report(p, S_OK, (uintptr_t)p->szModel);
    } else {
        Report(p, sc == SM_E_NOT_THIS_DRIVER ? (scFirst == S_OK ? SM_E_NOT_THIS_DRIVER : scFirst) : sc, 0);
    }
}

// The older driver's log-in completion, on its worker: a device that knows
// the capability parameter is a current one.
}  // namespace

void ServerManager_OnProbeDeviceCGIDone(TServerManagerNotifyInfo *ptInfo)
{
    TProbeRecord *p = (TProbeRecord *)ptInfo->pvContext;
    TSMDev *d = p->d;
    SCODE sc = ServerManager_MapErrorCode(ptInfo->scResult);
    if (sc == S_OK) {
        char szCap[64] = {};
        uint32_t dwLen = sizeof(szCap);
        if (d->ptAdapter->pfGetParameter(d, SM_CAPABILITY_NAME, szCap, &dwLen) == S_OK && szCap[0] != '\0')
            sc = SM_E_NOT_THIS_DRIVER;
    }
    try {
        std::thread(OlderFallBack, p, sc).detach();
    } catch (const std::system_error &) {
        Report(p, sc == S_OK ? ERR_OUT_OF_MEMORY : sc, 0);
    }
}

SCODE ServerManager_ProbeDeviceCGIAsync(TSMDev *d, const TServerManagerNotify *ptNotify)
{
    TProbeRecord *p = NewProbe(d, ptNotify);
    if (p == nullptr)
        return ERR_OUT_OF_MEMORY;
    p->tInner.pfNotify = ServerManager_OnProbeDeviceCGIDone;
    SCODE sc = Bind(d, d->ptController->ptDCAdapter, SM_E_NO_OLDER_ADAPTER);
    if (sc == S_OK)
        sc = d->ptAdapter->pfConnect(d, &p->tInner);
    if (sc != S_OK) {
        Unbind(d);
        std::free(p);
        return sc == ERR_NOT_SUPPORTED ? SM_E_NOT_THIS_DRIVER : ServerManager_MapErrorCode(sc);
    }
    return S_OK;
}

SCODE ServerManager_OpenDevice(TSMDev *d, const TServerManagerNotify *ptNotify)
{
    if (d == nullptr || ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = ServerManager_CheckDevice(d);
    if (sc != S_OK)
        return sc;
    if (d->tProp.bOlderDriverFirst && !d->tProp.bUseSSL) {
        sc = ServerManager_ProbeDeviceCGIAsync(d, ptNotify);
        // An older driver that cannot take the device leaves it to the current one.
        if (sc != SM_E_NOT_THIS_DRIVER)
            return sc;
    }
    return ServerManager_ProbeServerControllerAsync(d, ptNotify);
}

// --- Detection: a connect first, then the asynchronous open ---

namespace {

struct TDetectRecord {
    TStateToken tToken;  // idle time-out: the detection's
    TServerManagerNotify tCaller;
    TSockConn tConn;
    TSocketObject *hSock;
    TSMDev *d;
};

void DetectFailed(TDetectRecord *p, SCODE sc)
{
    TServerManagerNotifyInfo tInfo = {p->d, p->tCaller.pvContext, ServerManager_MapErrorCode(sc), 0, 0};
    p->tCaller.pfNotify(&tInfo);
    std::free(p);
}

// Off the scheduler thread: binding may release an earlier driver device.
void DetectProbe(TDetectRecord *p)
{
    SCODE sc = ServerManager_OpenDevice(p->d, &p->tCaller);
    if (sc != S_OK)
        DetectFailed(p, sc);
    else
        std::free(p);
}

}  // namespace

int ServerManager_OnDetectConnected(TSMONotifyInfo *ptInfo)
{
    TDetectRecord *p = (TDetectRecord *)ptInfo->pvContext;
    if (p->hSock != nullptr)
        SocketObject_Close(&p->hSock);
    if (ptInfo->scResult != S_OK) {
        DetectFailed(p, ptInfo->scResult);
        return 0;
    }
    try {
        std::thread(DetectProbe, p).detach();
    } catch (const std::system_error &) {
        DetectFailed(p, ERR_OUT_OF_MEMORY);
    }
    return 0;
}

SCODE ServerManager_DetectDeviceAsync(TSMDev *d, const TServerManagerNotify *ptNotify, int iTimeoutMs)
{
    if (d == nullptr || ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    TDetectRecord *p = (TDetectRecord *)std::calloc(1, sizeof(TDetectRecord));
    if (p == nullptr)
        return ERR_OUT_OF_MEMORY;
    p->tToken.dwIdleTimeout = (uint32_t)iTimeoutMs;
    p->tToken.pvKey = p;
    StateToken_UpdateTime(&p->tToken);
    p->tCaller = *ptNotify;
    p->d = d;
    std::snprintf(p->tConn.szHost, sizeof(p->tConn.szHost), "%s", d->tProp.szHost);
    p->tConn.dwPort = (uint32_t)d->tProp.iHttpPort;
    struct in_addr tAddr;
    if (inet_pton(AF_INET, d->tProp.szHost, &tAddr) == 1)
        p->tConn.dwIPAddr = tAddr.s_addr;
    SCODE sc =
        SMO_SocketConn(d->ptController->hAgent, &p->tToken, ServerManager_OnDetectConnected, p, &p->tConn, &p->hSock);
    if (sc != S_OK)
        std::free(p);
    return sc;
}

SCODE ServerManager_DetectDevice(TSMDev *d, const TServerManagerNotify *ptNotify, int iTimeoutMs)
{
    if (d == nullptr || ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = ServerManager_CheckDevice(d);
    if (sc != S_OK)
        return sc;
    return ServerManager_DetectDeviceAsync(d, ptNotify, iTimeoutMs != 0 ? iTimeoutMs : d->tProp.iTimeout);
}
