// The client handle, its settings, the provider table and the update pass. Nothing here blocks
// except the name look-ups (2 s each) and the update pass (its time-out).
#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "DDNSClientPriv.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSUtil.h"

namespace {

// Keeps the client handle with its settings, holds the table of provider functions and runs one
// update pass over a row of it. A handle is made by DDNSClient_Initial, and DDNSClient_Update then
// applies the caller's settings, lets the provider's row look up the public address and calls the
// row's update only when that address differs from the last one. Service addresses and the clock
// are shared by the whole process and guarded by this mutex. A handle's own settings are guarded
// by its hLock, which the pass holds while it applies them and not during the network exchanges.
std::mutex s_mtxServices;
TDDNSClientServices s_tServices;
// Stays false until the first SetServices or the first read, so the defaults are filled in on
// demand and never over a caller's own values.
bool s_bServicesSet = false;
// Null selects OSClock_GetMs, see DDNSPriv_NowMs.
PFDDNSClientClock s_pfClock = nullptr;

// An alternate port of 0 means there is none; DDNSPriv_ServiceAddr then falls back to wPort.
void SetService(TDDNSClientServices *pt, int i, const char *pszHost, uint16_t wPort, uint16_t wAlt)
{
    OSString_Copy(pt->atService[i].szHost, pszHost, sizeof(pt->atService[i].szHost));
    pt->atService[i].wPort = wPort;
    pt->atService[i].wAltPort = wAlt;
}

// The row's position is the provider number, so rows must not be moved or removed. The first value
// is the shortest update interval in minutes, followed by the update and the address check. Rows
// 0, 13, 14 and 22 have no update and are refused by DDNSClient_IsValidServiceProv; rows 20 and 25
// have no address check because they are driven by entry points of their own.
const TDDNSProviderEntry s_atProviders[DDNSPROV_COUNT] = {
    {0, nullptr, nullptr},
    {10, DDNSClient_Update_DynDNS, DDNSClient_CheckIP_DynDNS},
    {10, DDNSClient_Update_DynDNS, DDNSClient_CheckIP_DynDNS},
    {1, DDNSClient_Update_TZO, DDNSClient_CheckIP_TZO},
    {8, DDNSClient_Update_DHS, DDNSClient_CheckIP_General},
    {5, DDNSClient_Update_QRLN, DDNSClient_CheckIP_QRLN},
    {5, DDNSClient_Update_Interfree, DDNSClient_CheckIP_General},
    {10, DDNSClient_Update_IOData, DDNSClient_CheckIP_IOData},
    {10, DDNSClient_Update_DynamicDo, DDNSClient_CheckIP_DynamicDo},
    {5, DDNSClient_Update_MyDNS, DDNSClient_CheckIP_General},
    {10, DDNSClient_Update_DynDNS, DDNSClient_CheckIP_DynDNS},
    {5, DDNSClient_Update_DP21, DDNSClient_CheckIP_General},
    {5, DDNSClient_Update_AtNetHome, DDNSClient_CheckIP_General},
    {5, nullptr, DDNSClient_CheckIP_General},
    {5, nullptr, DDNSClient_CheckIP_General},
    {5, DDNSClient_Update_PCICyberGate, DDNSClient_CheckIP_General},
    {5, DDNSClient_Update_PCICyberGate, DDNSClient_CheckIP_General},
    {5, DDNSClient_Update_PCICyberGate, DDNSClient_CheckIP_General},
    {5, DDNSClient_Update_PCICyberGate, DDNSClient_CheckIP_General},
    {10, DDNSClient_Update_NexusControl, DDNSClient_CheckIP_NexusControl},
    {1, DDNSClient_Update_PeanutHull, nullptr},
    {10, DDNSClient_Update_DynamicDo, DDNSClient_CheckIP_DynamicDo},
    {3, nullptr, DDNSClient_CheckIP_General},
    {5, DDNSClient_Update_PCCW, DDNSClient_CheckIP_PCCW},
    {5, DDNSClient_Update_QRLN, DDNSClient_CheckIP_QRLN},
    {10, DDNSClient_Update_Tarvellix, nullptr},
    {10, DDNSClient_Update_DynDNS, DDNSClient_CheckIP_DynDNS},
    {10, DDNSClient_Update_DynDNS, DDNSClient_CheckIP_DynDNS},
    {10, DDNSClient_Update_Logitec, DDNSClient_CheckIP_General},
    {10, DDNSClient_Update_DynDNS, DDNSClient_CheckIP_DynDNS},
    {10, DDNSClient_Update_Huagai, DDNSClient_CheckIP_General},
};

// A server name the own resolver denies is invalid; an unreachable name server only logs.
SCODE CheckServerName(const char *pszName, const char *pszFunc, const char *pszWhat)
{
    int iErr = 0;
    // Only an answer of 1 counts as valid; the reason for any other answer is in iErr.
    if (NetUtility_IsValidDomainName(pszName, &iErr) == 1)
        return S_OK;
    if (iErr == NETUTIL_E_NAME_NOT_FOUND) {
        SdkCommon_Diag("[%s] Invalid %s\n", pszFunc, pszWhat);
        return DDNSCLIENT_E_SERVER_NAME;
    }
    // Any error but "not found" still passes, so a handle can be created or a name stored while
    // the network is down.
    SdkCommon_Diag("[%s]Network error for checking %s \n", pszFunc, pszWhat);
    return S_OK;
}

}  // namespace

// Takes no lock itself. DDNSClient_SetServices and DDNSPriv_Services call it with s_mtxServices
// held, and std::mutex is not recursive, so locking here would hang them.
void DDNSClient_GetDefaultServices(TDDNSClientServices *pt)
{
    std::memset(pt, 0, sizeof(*pt));
    SetService(pt, DDNSSVC_CHECK_NOIP, "ip1.dynupdate.no-ip.com", 80, 8245);
    SetService(pt, DDNSSVC_CHECK_DNSPARK, "ipdetect.dnspark.com", 80, 8888);
    SetService(pt, DDNSSVC_CHECK_DYNDNS, "checkip.dyndns.org", 80, 8245);
    SetService(pt, DDNSSVC_CHECK_TZO, "echo.tzo.com", 80, 21333);
    SetService(pt, DDNSSVC_DYNDNS, "members.dyndns.org", 80, 8245);
    SetService(pt, DDNSSVC_DYNDNS_USER, "", 80, 0);
    SetService(pt, DDNSSVC_TZO, "rh.tzo.com", 80, 21333);
    SetService(pt, DDNSSVC_DHS, "members.dhs.org", 80, 0);
    SetService(pt, DDNSSVC_IODATA, "ddns.iobb.net", 80, 0);
    SetService(pt, DDNSSVC_CHECK_IODATA, "ddns.iobb.net", 80, 0);
    SetService(pt, DDNSSVC_DYNAMICDO_MAIN, "ddns.dynamic-do.net", 80, 0);
    SetService(pt, DDNSSVC_DYNAMICDO_FREE, "free.dynamic-do.net", 80, 0);
    SetService(pt, DDNSSVC_CHECK_DYNAMICDO, "ddns.dynamic-do.net", 80, 0);
    SetService(pt, DDNSSVC_MYDNS, "www.mydns.jp", 80, 0);
    SetService(pt, DDNSSVC_DP21, "ddns.dp21.jp", 80, 0);
    SetService(pt, DDNSSVC_ATNETHOME, "ddns.atnethome.jp", 80, 0);
    SetService(pt, DDNSSVC_NEXUSCONTROL, "dyn.nexuscontrol.net", 80, 0);
    SetService(pt, DDNSSVC_CHECK_NEXUSCONTROL, "checkip.nexuscontrol.net", 80, 0);
    SetService(pt, DDNSSVC_LOGITEC, "ddns.logitec.co.jp", 80, 0);
    SetService(pt, DDNSSVC_HUAGAI, "ddns.huagai.net", 80, 0);
    SetService(pt, DDNSSVC_INTERFREE, "ddns.interfree.ne.jp", 80, 0);
    SetService(pt, DDNSSVC_PCICYBERGATE, "ddns.pcicybergate.net", 80, 0);
    SetService(pt, DDNSSVC_TARVELLIX, "ddns.tarvellix.com", 80, 0);
    SetService(pt, DDNSSVC_PEANUTHULL, "phddns.oray.net", 6060, 0);
    SetService(pt, DDNSSVC_QRLN, "ddns.kestro8.net", 3495, 0);
    OSString_Copy(pt->szDHSNameServer, "ns1.dhs.org", sizeof(pt->szDHSNameServer));
    OSString_Copy(pt->szQRLNIdentity, "KESTROD", sizeof(pt->szQRLNIdentity));
    OSString_Copy(pt->szTarvellixKey, "TvX8", sizeof(pt->szTarvellixKey));
    pt->dwPeanutHullMask = 0x1E2D3C4Bu;
    pt->abyPeanutHullClientType[0] = 0x00;
    pt->abyPeanutHullClientType[1] = 0x06;
    pt->abyPeanutHullClientType[2] = 0x32;
    pt->abyPeanutHullClientType[3] = 0x10;
    pt->dwPeanutHullWaitMs = 30000;
    pt->dwHuagaiPauseMs = 3000;
    pt->dwRetryPauseMs = 1000;
}

// Copies the caller's table, so the caller may free it afterwards; null brings back the defaults.
void DDNSClient_SetServices(const TDDNSClientServices *pt)
{
    std::lock_guard<std::mutex> lock(s_mtxServices);
    if (pt != nullptr)
        s_tServices = *pt;
    else
        DDNSClient_GetDefaultServices(&s_tServices);
    // Without this the next read would take the table for unset and put the defaults over it.
    s_bServicesSet = true;
}

void DDNSClient_GetServices(TDDNSClientServices *pt)
{
    DDNSPriv_Services(pt);
}

// Fills the defaults on first use. Test and fill happen under one lock, so two threads coming
// first cannot fill at the same time. The caller gets a copy that a later DDNSClient_SetServices
// does not change.
void DDNSPriv_Services(TDDNSClientServices *pt)
{
    std::lock_guard<std::mutex> lock(s_mtxServices);
    if (!s_bServicesSet) {
        DDNSClient_GetDefaultServices(&s_tServices);
        s_bServicesSet = true;
    }
    *pt = s_tServices;
}

// Works on a private copy of the table. iService must be a valid DDNSSVC index and pszHost must
// have room for a whole szHost field. With the defaults and bAlt set, DDNSSVC_DYNDNS gives port
// 8245, while DDNSSVC_DHS gives 80 because its alternate port is 0.
void DDNSPriv_ServiceAddr(int iService, int bAlt, char *pszHost, uint16_t *pwPort)
{
    TDDNSClientServices t;
    DDNSPriv_Services(&t);
    const TDDNSServiceAddr &a = t.atService[iService];
    OSString_Copy(pszHost, a.szHost, sizeof(a.szHost));
    *pwPort = (bAlt && a.wAltPort != 0) ? a.wAltPort : a.wPort;
}

void DDNSClient_SetClock(PFDDNSClientClock pfClock)
{
    std::lock_guard<std::mutex> lock(s_mtxServices);
    s_pfClock = pfClock;
}

uint64_t DDNSPriv_NowMs(void)
{
    PFDDNSClientClock pf;
    {
        // The pointer is copied under the lock but called after it is released, so a caller's
        // clock may itself use functions that take this mutex.
        std::lock_guard<std::mutex> lock(s_mtxServices);
        pf = s_pfClock;
    }
    return pf != nullptr ? pf() : OSClock_GetMs();
}

// Returns 1 only when more than dwSec seconds lie between the two times. With dwSec 20, a
// difference of 20000 ms is still in time and 20001 ms is not, though *pdwElapsed reads 20 in both
// cases because it is rounded down.
int DDNSClient_IsTimeout(uint64_t qwStart, uint32_t dwSec, uint32_t *pdwElapsed)
{
    uint64_t qwNow = DDNSPriv_NowMs();
    // The distance is taken in either direction. A plain unsigned subtraction would wrap to a huge
    // value as soon as the clock reads less than qwStart.
    uint64_t qwDiff = qwNow >= qwStart ? qwNow - qwStart : qwStart - qwNow;
    if (pdwElapsed != nullptr)
        *pdwElapsed = (uint32_t)(qwDiff / 1000);
    // The product is widened first; in 32 bits it would overflow from 4294968 seconds on.
    return qwDiff > (uint64_t)dwSec * 1000 ? 1 : 0;
}

const TDDNSProviderEntry *DDNSClient_GetProviderTable(void)
{
    return s_atProviders;
}

// Accepts a number only if its row has an update and an address check. Providers 20 and 25 are let
// through without a check, since they do not go through DDNSClient_Update.
int DDNSClient_IsValidServiceProv(uint32_t dwProvider)
{
    if (dwProvider >= 1 && dwProvider < DDNSPROV_COUNT && s_atProviders[dwProvider].pfUpdate != nullptr &&
        (dwProvider == 20 || dwProvider == 25 || s_atProviders[dwProvider].pfCheckIP != nullptr))
        return 1;
    SdkCommon_Diag("[DDNSClient_IsValidServiceProv] Need definition for service provider %u\n", dwProvider);
    return 0;
}

// Returns 0 with the address in network byte order, or -1 with *pdwAddr left as it was. A dotted
// address is converted directly and needs no name server.
int DDNSClient_DNSresolve(const char *pszHost, uint32_t *pdwAddr)
{
    struct in_addr tAddr;
    if (inet_pton(AF_INET, pszHost, &tAddr) == 1) {
        *pdwAddr = tAddr.s_addr;
        return 0;
    }
    uint32_t adwServer[2] = {0, 0};
    if (NetUtility_GetDNSIP(&adwServer[0], &adwServer[1]) != 0)
        return -1;
    // The servers are asked in turn, and an unset one is skipped. With 2 s for each, an unknown
    // name can block for about 4 s. An answer of address 0 counts as a failure and moves on to the
    // next server.
    for (uint32_t dwServer : adwServer) {
        uint32_t dwAddr = 0;
        if (dwServer != 0 && NetUtility_DNSResolve(dwServer, pszHost, 2, &dwAddr) == 0 && dwAddr != 0) {
            *pdwAddr = dwAddr;
            return 0;
        }
    }
    return -1;
}

// Splits at the first dot: "cam.example.org" gives "cam" and "example.org", while a name without a
// dot goes whole into pszHost and leaves pszDomain empty. At most iLen characters are read, and
// each output must have room for the longest part plus its terminator.
SCODE DDNSClient_ExtractDomain(const char *pszName, int iLen, char *pszHost, char *pszDomain)
{
    if (pszName == nullptr || pszHost == nullptr || pszDomain == nullptr || iLen <= 0 || pszName[0] == '\0')
        return DDNSCLIENT_E_INVALID_ARG;
    size_t sizLen = strnlen(pszName, (size_t)iLen);
    const char *pDot = (const char *)std::memchr(pszName, '.', sizLen);
    size_t sizHost = pDot != nullptr ? (size_t)(pDot - pszName) : sizLen;
    std::memcpy(pszHost, pszName, sizHost);
    pszHost[sizHost] = '\0';
    // The 1 is the dot itself. For "cam.example.org" this is 15 - 3 - 1 = 11. A name ending in its
    // only dot gives 0.
    size_t sizDomain = pDot != nullptr ? sizLen - sizHost - 1 : 0;
    if (sizDomain != 0)
        std::memcpy(pszDomain, pDot + 1, sizDomain);
    pszDomain[sizDomain] = '\0';
    return S_OK;
}

// On success the caller owns the handle and gives it back with DDNSClient_Release. Arguments and
// version are checked before anything is allocated, so those failures leave *phClient alone; later
// ones go through the fail label, which frees the handle and sets *phClient to null.
SCODE DDNSClient_Initial(HDDNSClient *phClient, const TDDNSClientInitOption *ptOpt)
{
    if (phClient == nullptr || ptOpt == nullptr) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (ptOpt->dwVersion != DDNSCLIENT_VERSION) {
        SDK_TRACE("Invalid version");
        return DDNSCLIENT_E_VERSION;
    }
    SCODE sc = S_OK;
    // The nothrow form returns null when memory runs out, which the test below depends on; plain
    // new would throw instead.
    HDDNSClient h = new (std::nothrow) TDDNSClient();
    if (h == nullptr) {
        SDK_TRACE("malloc error");
        return DDNSCLIENT_E_MEMORY;
    }
    *phClient = h;
    OSThread_InitModule();
    // strnlen keeps the read inside the field even if the caller left out the terminator.
    if (NetUtility_IsValidMACAddr(ptOpt->szMAC, (int)strnlen(ptOpt->szMAC, sizeof(ptOpt->szMAC))) != 1) {
        SDK_TRACE("Invalid MAC address");
        sc = DDNSCLIENT_E_MAC;
        goto fail;
    }
    OSString_Copy(h->szMAC, ptOpt->szMAC, sizeof(h->szMAC));
    if (ptOpt->szFirmwareVersion[0] == '\0') {
        SDK_TRACE("Need firmware version");
        sc = DDNSCLIENT_E_FIRMWARE;
        goto fail;
    }
    OSString_Copy(h->szFirmwareVersion, ptOpt->szFirmwareVersion, sizeof(h->szFirmwareVersion));
    // A name given by the caller must pass the check or the whole call fails. Otherwise the host
    // from the service table is used, but the configured bit stays clear, and
    // DDNSClient_CheckNecessaryFlag asks for that bit with providers 5 and 24.
    if (ptOpt->szQRLNServer[0] != '\0') {
        char sz[64];
        OSString_Copy(sz, ptOpt->szQRLNServer, sizeof(sz));
        if ((sc = CheckServerName(sz, "DDNSClient_Initial", "QRLN DDNS server name")) != S_OK)
            goto fail;
        OSString_Copy(h->szQRLNServer, sz, sizeof(h->szQRLNServer));
        h->dwConfigured |= DDNSMASK_QRLN_SERVER;
    } else {
        TDDNSClientServices t;
        DDNSPriv_Services(&t);
        OSString_Copy(h->szQRLNServer, t.atService[DDNSSVC_QRLN].szHost, sizeof(h->szQRLNServer));
    }
    // Unlike the QRLN server, this one has no default; an empty name just leaves the bit unset.
    if (ptOpt->szDDNSServer[0] != '\0') {
        char sz[64];
        OSString_Copy(sz, ptOpt->szDDNSServer, sizeof(sz));
        if ((sc = CheckServerName(sz, "DDNSClient_Initial", "DDNS server name")) != S_OK)
            goto fail;
        OSString_Copy(h->szDDNSServer, sz, sizeof(h->szDDNSServer));
        h->dwConfigured |= DDNSMASK_DDNS_SERVER;
    }
    // With a count and a maximum of 1 the semaphore works as a mutex around the handle's settings.
    if (OSSemaphore_Initial(&h->hLock, 1, 1) != 0) {
        SDK_TRACE("OSSemaphore_Initial failed");
        sc = DDNSCLIENT_E_LOCK;
        goto fail;
    }
    if ((sc = HTTPClient_Initial(&h->hHttp, HTTPCLIENT_VERSION)) != S_OK) {
        SDK_TRACE("create HTTP client failed (%8x)", sc);
        // The HTTP library's own code is only traced; the caller sees one code for any failure
        // here.
        sc = DDNSCLIENT_E_HTTP_CLIENT;
        goto fail;
    }
    // Starting values for a handle without settings. dwInterval is not among them, because
    // DDNSClient_ProcessUpdateSettings derives it from the provider.
    h->dwProvider = DDNSPROV_DYNDNS;
    h->dwIPSource = 1;
    h->bCheckIPAltPort = 1;
    h->bUpdateAltPort = 1;
    return S_OK;
fail:
    DDNSClient_Release(phClient);
    return sc;
}

// Since the caller's handle is set to null, a second call on the same variable returns S_OK and
// does nothing. The thread is released first, ahead of the HTTP client and the lock that belong to
// the same handle.
SCODE DDNSClient_Release(HDDNSClient *phClient)
{
    if (phClient == nullptr) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    HDDNSClient h = *phClient;
    if (h == nullptr)
        return S_OK;
    if (h->hThread != nullptr)
        OSThread_Release(&h->hThread);
    if (h->hHttp != nullptr)
        HTTPClient_Release(&h->hHttp);
    OSSemaphore_Release(&h->hLock);
    // The context held passwords and keys.
    volatile char *pv = (volatile char *)h;
    // Writes through a volatile pointer have to be carried out, whereas a memset just before
    // delete could be dropped as having no effect.
    for (size_t i = 0; i < sizeof(*h); i++)
        pv[i] = 0;
    delete h;
    *phClient = nullptr;
    return S_OK;
}

// Only parks a copy in tPending and raises bPendingNew. Nothing is checked or applied here, so
// S_OK does not mean that the settings are valid.
SCODE DDNSClient_SetParameters(HDDNSClient h, const TDDNSClientSetting *ptSet)
{
    if (h == nullptr || ptSet == nullptr) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    OSSemaphore_Wait(h->hLock, OSWAIT_FOREVER);
    h->tPending = *ptSet;
    h->bPendingNew = 1;
    OSSemaphore_Post(h->hLock);
    return S_OK;
}

// Source 1 lets the provider's address check find the public address; source 2 fixes it to pszIP.
// A refused call leaves the former source and address in force.
SCODE DDNSClient_SetExternalIP(HDDNSClient h, uint32_t dwSource, const char *pszIP)
{
    if (h == nullptr || (dwSource == 2 && pszIP == nullptr)) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    SCODE sc = S_OK;
    OSSemaphore_Wait(h->hLock, OSWAIT_FOREVER);
    if (dwSource == 1) {
        h->dwIPSource = 1;
    } else if (dwSource == 2) {
        size_t sizLen = strnlen(pszIP, 16);
        if (sizLen > 15 || NetUtility_IsValidIP(pszIP, (int)sizLen) != 1 || std::strcmp(pszIP, "0.0.0.0") == 0) {
            SDK_TRACE("Invalid external IP: %.15s", pszIP);
            sc = DDNSCLIENT_E_INVALID_ARG;
        } else {
            h->dwIPSource = 2;
            OSString_Copy(h->szPublicIP, pszIP, sizeof(h->szPublicIP));
        }
    } else {
        SDK_TRACE("Invalid status: %u", dwSource);
        sc = DDNSCLIENT_E_INVALID_ARG;
    }
    OSSemaphore_Post(h->hLock);
    return sc;
}

// Copies into the handle the fields whose mask bit is set and leaves the others as they were. The
// caller must hold hLock. dwConfigured gathers which fields have ever been given, across calls.
SCODE DDNSClient_ProcessUpdateSettings(HDDNSClient h, const TDDNSClientSetting *ptSet)
{
    const uint32_t m = ptSet->dwMask;
    if (m & DDNSMASK_ENABLE) {
        h->bEnabled = ptSet->dwEnable != 0;
        // Switching off ends the call, so whatever else came with the same settings is ignored.
        if (!h->bEnabled)
            return S_OK;
    }
    if (m & DDNSMASK_PROVIDER) {
        // A refused number returns before dwProvider changes, so it stays a usable index into
        // s_atProviders.
        if (!DDNSClient_IsValidServiceProv(ptSet->dwProvider)) {
            SdkCommon_Diag("[DDNSClient_ProcessUpdateSettings] Invalid service provider %u\n", ptSet->dwProvider);
            return DDNSCLIENT_E_INVALID_ARG;
        }
        h->dwProvider = ptSet->dwProvider;
        h->dwConfigured |= DDNSMASK_PROVIDER;
    }
    // The look-up below can block, so it is made only when the name really differs.
    if ((m & DDNSMASK_HOSTNAME) && std::strncmp(ptSet->szHostName, h->szHostName, 127) != 0) {
        OSString_Copy(h->szHostName, ptSet->szHostName, sizeof(h->szHostName));
        uint32_t dwFirst = 0, dwSecond = 0;
        if (NetUtility_GetDNSIP(&dwFirst, &dwSecond) != 0 || dwFirst == 0) {
            SdkCommon_Diag("DDNSClient_ProcessUpdateSettings(): NetUtility_GetDNSIP() failed!! \n");
            return DDNSCLIENT_E_FAIL;
        }
        uint32_t dwAddr = 0;
        // Starts from the address the name has now, which lets the pass skip an update the
        // provider does not need. A failed look-up gives 0, which matches no address the pass
        // accepts, so the update is sent.
        h->dwLastAddr = NetUtility_DNSResolve(dwFirst, h->szHostName, 2, &dwAddr) == 0 ? dwAddr : 0;
        h->dwConfigured |= DDNSMASK_HOSTNAME;
    }
    if (m & DDNSMASK_USERNAME) {
        OSString_Copy(h->szUserName, ptSet->szUserName, sizeof(h->szUserName));
        h->dwConfigured |= DDNSMASK_USERNAME;
    }
    if (m & DDNSMASK_PASSWORD) {
        OSString_Copy(h->szPassword, ptSet->szPassword, sizeof(h->szPassword));
        h->dwConfigured |= DDNSMASK_PASSWORD;
    }
    // Starts again from the provider's minimum on every call, and a requested interval can only
    // raise it. With a minimum of 10 minutes, a request for 5 gives 10 and one for 30 gives 30;
    // leaving out the mask bit returns to 10.
    h->dwInterval = s_atProviders[h->dwProvider].dwMinInterval;
    if ((m & DDNSMASK_INTERVAL) && h->dwProvider != DDNSPROV_PEANUTHULL && ptSet->dwInterval > h->dwInterval)
        h->dwInterval = ptSet->dwInterval;
    // The choice of port is taken over in any case, but a port of 0 keeps the earlier number and
    // does not set the configured bit. The update port below follows the same rule.
    if (m & DDNSMASK_CHECKIP_PORT) {
        h->bCheckIPAltPort = ptSet->dwCheckIPAltPort != 0;
        if (ptSet->wPortA != 0) {
            h->wPortA = ptSet->wPortA;
            h->dwConfigured |= DDNSMASK_CHECKIP_PORT;
        }
    }
    if (m & DDNSMASK_UPDATE_PORT) {
        h->bUpdateAltPort = ptSet->dwUpdateAltPort != 0;
        if (ptSet->wPortB != 0) {
            h->wPortB = ptSet->wPortB;
            h->dwConfigured |= DDNSMASK_UPDATE_PORT;
        }
    }
    // An empty text is ignored even with its mask bit set, so a stored server or path can be
    // replaced but not cleared this way.
    if ((m & DDNSMASK_DDNS_SERVER) && ptSet->szDDNSServer[0] != '\0') {
        OSString_Copy(h->szDDNSServer, ptSet->szDDNSServer, sizeof(h->szDDNSServer));
        h->dwConfigured |= DDNSMASK_DDNS_SERVER;
    }
    if ((m & DDNSMASK_PATH_A) && ptSet->szPathA[0] != '\0') {
        OSString_Copy(h->szPathA, ptSet->szPathA, sizeof(h->szPathA));
        h->dwConfigured |= DDNSMASK_PATH_A;
    }
    if ((m & DDNSMASK_PATH_B) && ptSet->szPathB[0] != '\0') {
        OSString_Copy(h->szPathB, ptSet->szPathB, sizeof(h->szPathB));
        h->dwConfigured |= DDNSMASK_PATH_B;
    }
    // This field has no mask bit; a text that is not empty is enough, and only for this provider.
    if (h->dwProvider == DDNSPROV_TARVELLIX && ptSet->szTarvellixPassword[0] != '\0')
        OSString_Copy(h->szTarvellixPassword, ptSet->szTarvellixPassword, sizeof(h->szTarvellixPassword));
    return S_OK;
}

// Returns 1 when a masked field differs and 0 when all of them match, the reverse of what the name
// suggests. DDNSClient_Update uses the result as its "changed" flag.
int DDNSClient_IsSameSettings(HDDNSClient h, const TDDNSClientSetting *pt)
{
    const uint32_t m = pt->dwMask;
    if ((m & DDNSMASK_HOSTNAME) && std::strncmp(pt->szHostName, h->szHostName, 127) != 0)
        return 1;
    if ((m & DDNSMASK_USERNAME) && std::strncmp(pt->szUserName, h->szUserName, 63) != 0)
        return 1;
    if ((m & DDNSMASK_PASSWORD) && std::strncmp(pt->szPassword, h->szPassword, 20) != 0)
        return 1;
    if ((m & DDNSMASK_INTERVAL) && pt->dwInterval != h->dwInterval)
        return 1;
    // Both sides are reduced to true or false first, so two different non-zero values count as the
    // same choice.
    if ((m & DDNSMASK_CHECKIP_PORT) && (pt->dwCheckIPAltPort != 0) != (h->bCheckIPAltPort != 0))
        return 1;
    if ((m & DDNSMASK_UPDATE_PORT) && (pt->dwUpdateAltPort != 0) != (h->bUpdateAltPort != 0))
        return 1;
    if ((m & DDNSMASK_PATH_B) && std::strncmp(pt->szPathB, h->szPathB, 255) != 0)
        return 1;
    if ((m & DDNSMASK_PATH_A) && std::strncmp(pt->szPathA, h->szPathA, 255) != 0)
        return 1;
    return 0;
}

// Each provider has its own time stamp, so switching providers does not inherit the wait of the
// former one.
int DDNSClient_IsTimeToUpdate(HDDNSClient h)
{
    // A provider never updated is due whatever the clock reads.
    if (h->aqwLastUpdate[h->dwProvider] == 0)
        return 1;
    // The interval is in minutes and the test in seconds: 10 minutes become 600 s, and the update
    // is due only after more than that.
    return DDNSClient_IsTimeout(h->aqwLastUpdate[h->dwProvider], h->dwInterval * 60, nullptr);
}

static void Stamp(HDDNSClient h)
{
    uint64_t qw = DDNSPriv_NowMs();
    // 0 is reserved for "never updated", so a clock that reads 0 is stored as 1.
    h->aqwLastUpdate[h->dwProvider] = qw != 0 ? qw : 1;
}

// Blocks for the whole pass. *pdwAddr is written only when the address equals the last known one
// or the provider took the update; on other results the caller's value stays.
// DDNSCLIENT_S_UNCHANGED means that no update had to be sent.
SCODE DDNSClient_Update(HDDNSClient h, const TDDNSClientSetting *ptSet, uint32_t dwTimeout, uint32_t *pdwAddr)
{
    if (h == nullptr || ptSet == nullptr || pdwAddr == nullptr) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (ptSet->dwEnable != 1) {
        SDK_TRACE("DDNS disable");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (ptSet->dwProvider == DDNSPROV_PEANUTHULL) {
        SDK_TRACE("Please call DDNSClient_PeanutHullRegister or DDNSClient_PeanutHullUpdate");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (ptSet->dwProvider == DDNSPROV_TARVELLIX) {
        SDK_TRACE("Please call DDNSClient_TarvellixProcess");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    // Must come before the settings are applied, since afterwards the handle would match them. A
    // different provider counts as a change without comparing further.
    int bChanged = ptSet->dwProvider != h->dwProvider ? 1 : DDNSClient_IsSameSettings(h, ptSet);
    OSSemaphore_Wait(h->hLock, OSWAIT_FOREVER);
    SCODE sc = DDNSClient_ProcessUpdateSettings(h, ptSet);
    OSSemaphore_Post(h->hLock);
    // Every failure in the settings, a failed name server query included, reaches the caller as an
    // invalid argument.
    if (sc != S_OK) {
        SDK_TRACE("Process settings failed");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    // A provider without an update cannot be reached through settings; the table says so.
    const TDDNSProviderEntry &tRow = s_atProviders[h->dwProvider];
    if (tRow.pfUpdate == nullptr || tRow.pfCheckIP == nullptr)
        return DDNSCLIENT_E_INVALID_ARG;
    // Changed settings go out at once; only a repeat of the same ones has to wait for the
    // interval.
    if (!bChanged && !DDNSClient_IsTimeToUpdate(h)) {
        SDK_TRACE("Invalid update interval, please try again latter");
        return DDNSCLIENT_E_TOO_EARLY;
    }
    const uint32_t dwLimit = dwTimeout != 0 ? dwTimeout : 20;
    const uint64_t qwStart = DDNSPriv_NowMs();
    SCODE scCheck = DDNSCLIENT_E_FAIL;
    SCODE scResult = DDNSCLIENT_E_FAIL;
    uint32_t dwNewAddr = 0;
    int iTries = 0;
    for (;;) {
        uint32_t dwElapsed = 0;
        // The limit is tested between exchanges and does not interrupt a running one. Running out
        // leaves scCheck as it stands, and the code after the loop picks the result from it.
        if (DDNSClient_IsTimeout(qwStart, dwLimit, &dwElapsed)) {
            scResult = DDNSCLIENT_E_FAIL;
            dwNewAddr = 0;
            break;
        }
        // Each exchange gets only what is left, so the pass keeps to its time-out.
        h->dwTimeout = dwLimit > dwElapsed ? dwLimit - dwElapsed : 1;
        // The address check gets up to four tries, each returning to the time test above. After
        // the fourth failure the pass goes on with the address kept in szPublicIP. With source 2
        // no check is made at all.
        if (h->dwIPSource == 1 && scCheck != S_OK && iTries < 4) {
            scCheck = tRow.pfCheckIP(h);
            iTries++;
            if (scCheck != S_OK)
                continue;
        }
        struct in_addr tAddr;
        // Whichever source it came from, the address is read from szPublicIP. An empty, malformed
        // or zero one ends the pass without a time stamp, so the interval does not start.
        if (inet_pton(AF_INET, h->szPublicIP, &tAddr) != 1 || tAddr.s_addr == 0) {
            SDK_TRACE("Invalid current IP: %s", h->szPublicIP);
            return DDNSCLIENT_E_FAIL;
        }
        if (tAddr.s_addr == h->dwLastAddr) {
            Stamp(h);
            *pdwAddr = h->dwLastAddr;
            // An address kept from before proves nothing when the check failed.
            return (h->dwIPSource == 1 && scCheck != S_OK) ? DDNSCLIENT_E_CHECK_FAILED : DDNSCLIENT_S_UNCHANGED;
        }
        scResult = tRow.pfUpdate(h);
        dwNewAddr = tAddr.s_addr;
        break;
    }
    // Failed updates are stamped too, so repeating the same settings has to wait for the interval
    // in that case as well.
    Stamp(h);
    // A failed check outranks the update's own result. dwLastAddr is not touched, so an address
    // that could not be confirmed is not remembered as registered.
    if (h->dwIPSource == 1 && scCheck != S_OK)
        return DDNSCLIENT_E_CHECK_FAILED;
    // The provider's "no change" answer proves that the address is registered, so it is remembered
    // like a success, but the caller still gets that code.
    if (scResult == S_OK || scResult == DDNSCLIENT_E_NOCHANGE) {
        h->dwLastAddr = dwNewAddr;
        *pdwAddr = dwNewAddr;
    }
    return scResult;
}

// The completeness rule of a client's settings (no operation of the pass uses it).
int DDNSClient_CheckNecessaryFlag(HDDNSClient h)
{
    const uint32_t c = h->dwConfigured;
    if (!(c & DDNSMASK_PROVIDER))
        return 0;
    if (h->dwProvider == 22)
        return 1;
    const uint32_t dwBase = DDNSMASK_HOSTNAME | DDNSMASK_USERNAME | DDNSMASK_PASSWORD;
    // Compared with the whole mask, because a test for non-zero would already pass with one of the
    // three.
    if ((c & dwBase) != dwBase)
        return 0;
    switch (h->dwProvider) {
    case 5:
    case 24: return (c & DDNSMASK_QRLN_SERVER) != 0;
    case 23:
        // All five are required. The two port bits are set only by a port other than 0, so
        // choosing the alternate port alone does not satisfy this.
        return (c & (DDNSMASK_DDNS_SERVER | DDNSMASK_CHECKIP_PORT | DDNSMASK_UPDATE_PORT | DDNSMASK_PATH_A |
                     DDNSMASK_PATH_B)) == (DDNSMASK_DDNS_SERVER | DDNSMASK_CHECKIP_PORT | DDNSMASK_UPDATE_PORT |
                                           DDNSMASK_PATH_A | DDNSMASK_PATH_B);
    case 10:
    case 26:
    case 27:
    case 29: return (c & DDNSMASK_DDNS_SERVER) != 0;
    default: return 1;
    }
}

// Looks at the provider already in the handle, so settings must be applied first. A name is stored
// only once it has passed the check, and a refused one leaves the former name in place. A disabled
// handle passes without any check.
SCODE DDNSClient_CheckServerName(HDDNSClient h, const TDDNSClientSetting *pt)
{
    if (h == nullptr || pt == nullptr)
        return DDNSCLIENT_E_INVALID_ARG;
    if (!h->bEnabled)
        return S_OK;
    const uint32_t p = h->dwProvider;
    if ((p == 5 || p == 24) && (pt->dwMask & DDNSMASK_QRLN_SERVER)) {
        SCODE sc = CheckServerName(pt->szQRLNServer, "DDNSClient_CheckServerName", "QRLN DDNS server name");
        if (sc != S_OK)
            return sc;
        OSString_Copy(h->szQRLNServer, pt->szQRLNServer, sizeof(h->szQRLNServer));
        h->dwConfigured |= DDNSMASK_QRLN_SERVER;
    } else if ((p == 10 || p == 23 || p == 26 || p == 27 || p == 29) && (pt->dwMask & DDNSMASK_DDNS_SERVER)) {
        SCODE sc = CheckServerName(pt->szDDNSServer, "DDNSClient_CheckServerName", "DDNS server name");
        if (sc != S_OK)
            return sc;
        OSString_Copy(h->szDDNSServer, pt->szDDNSServer, sizeof(h->szDDNSServer));
        h->dwConfigured |= DDNSMASK_DDNS_SERVER;
    }
    // Runs last so that a server name accepted just above already counts as configured.
    if (!DDNSClient_CheckNecessaryFlag(h)) {
        SDK_TRACE("Lack some settings %8x", h->dwConfigured);
        return DDNSCLIENT_E_FAIL;
    }
    return S_OK;
}
