// Configuration, parameter and maintenance commands, in the dialect of the
// device's generation.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ServerManagerPriv.h"
#include "oslayer/OSClock.h"
#include "servermanager/SchedulerCodes.h"

namespace {

#define SM_REQUEST_SIZE 512u
#define SM_DATE_TIME_MAX 32u
#define SM_RELOGIN_TRIES 16
#define SM_RELOGIN_PAUSE_MS 250u

// The connection and authentication codes that load and commit report as such.
SCODE MapLoadCommit(SCODE sc)
{
    // A shorter list than in ServerManager_MapErrorCode: 201 and 0x810d001e, for example, stay as
    // they are here but are mapped there.
    switch (sc) {
    case 0x80040205u:
    case 0x80070042u:
    case 0x80070073u:
    case 0x8007007bu:
    case 0x80070076u:
    case 0x80070072u: return SM_E_CONNECT;
    case 0x80070082u:
    case 0x80040201u:
    case 0x80060301u: return SM_E_AUTH;
    default: return sc;
    }
}

// The request-table column of a generation: 0 (current and unknown series), 1 (1 and 2), 3, 4.
int Column(int32_t g)
{
    // A generation of -1 shares column 0 but still fails the direct tests for generation 0, such
    // as the one in SendCommand.
    if (g == 3 || g == 4)
        return g;
    return (g == 1 || g == 2) ? 1 : 0;
}

// Asked by both the blocking and the asynchronous commit, so that they restart the same
// generations.
bool RebootsAfterCommit(int32_t g)
{
    return g == 0 || g == 2;
}

// A device reached over HTTPS gets its maintenance requests over HTTPS too.
SCODE SendCommand(TServerManagerDevice *d, const char *pszUrl, int bPost)
{
    // Both conditions must hold for HTTPS. With bUseSSL set on a generation other than 0, the
    // request still takes the HTTP call.
    return d->tProp.bUseSSL && d->iGeneration == 0 ? ServerManager_SendHttpsCommandBlock(d, pszUrl, bPost)
                                                   : ServerManager_SendHttpCommandBlock(d, pszUrl, bPost);
}

void OnRebootStarted(TServerManagerNotifyInfo *)
{
}
// Lets OnCommitDone start a reboot whose outcome nobody waits for. It has static lifetime, so its
// address stays valid however late the request completes.
const TServerManagerNotify kRebootNotify = {OnRebootStarted, nullptr};

const char *RebootUrl(int32_t g)
{
    switch (Column(g)) {
    case 3: return "/setup/reset.cgi";
    case 4: return "/cgi-bin/reset.cgi";
    default: return "/cgi-bin/admin/setparam.cgi?system_reset=1";
    }
}

}  // namespace

// Codes outside the connection and authentication lists come back raw, whereas the asynchronous
// load sends its start result through ServerManager_MapErrorCode.
SCODE ServerManager_LoadRemoteConfigBlock(TServerManagerDevice *d)
{
    SCODE sc = ServerManager_CheckOpened(d);
    return sc != S_OK ? sc : MapLoadCommit(d->ptAdapter->pfLoadRemoteConfig(d));
}

SCODE ServerManager_UpdateRemoteConfigBlock(TServerManagerDevice *d)
{
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    // The unsaved flag is cleared only on S_OK, so after a failed commit the changes still count
    // as pending.
    sc = d->ptAdapter->pfUpdateRemoteConfig(d);
    if (sc == S_OK)
        d->bDirty = 0;
    SCODE scMapped = MapLoadCommit(sc);
    // With one of these two results the function returns before any reboot request is sent.
    if (scMapped == SM_E_CONNECT || scMapped == SM_E_AUTH)
        return scMapped;
    if (RebootsAfterCommit(d->iGeneration))
        (void)ServerManager_RebootBlock(d);
    // The result is that of the commit, not of the reboot, which is discarded above.
    return sc;
}

SCODE ServerManager_LoadRemoteConfig(TServerManagerDevice *d, const TServerManagerNotify *ptNotify)
{
    SCODE sc = ServerManager_CheckDevice(d);
    if (sc != S_OK)
        return sc;
    // Tested before the opened state, so a valid but unopened device with no callback gives
    // ERR_INVALID_ARG.
    if (ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    if (!d->bOpened)
        return SM_E_NOT_OPENED;
    // This is only the result of starting the load; the outcome goes to the caller's callback.
    return ServerManager_MapErrorCode(d->ptAdapter->pfLoadRemoteConfigAsync(d, ptNotify));
}

namespace {

// An asynchronous commit on its way: the caller's record and the handle.
struct TCommitRecord {
    // Handed to the driver by address. It lives inside the heap record, so it stays valid after
    // the starting function has returned, and its context leads back to the record.
    TServerManagerNotify tInner;
    TServerManagerNotify tCaller;
    TServerManagerDevice *d;
};

// Runs on the driver's completion thread: the unsaved flag goes and the
// reboot starts only once the device has taken the commit.
void OnCommitDone(TServerManagerNotifyInfo *ptInfo)
{
    TCommitRecord *p = (TCommitRecord *)ptInfo->pvContext;
    TServerManagerDevice *d = p->d;
    if (ptInfo->scResult == S_OK) {
        d->bDirty = 0;
        if (RebootsAfterCommit(d->iGeneration)) {
            const char *pszUrl = RebootUrl(d->iGeneration);
            // Makes the same transport choice as SendCommand but with the asynchronous calls,
            // because a blocking request would hold up the driver's completion thread.
            if (d->tProp.bUseSSL && d->iGeneration == 0)
                (void)d->ptAdapter->pfSendHttpsCommandAsync(d, pszUrl, 0, &kRebootNotify, nullptr);
            else
                (void)d->ptAdapter->pfSendHttpCommandAsync(d, pszUrl, 0, &kRebootNotify, nullptr);
        }
    }
    // The driver's info block is reused for the caller: its handle and context are replaced, while
    // scResult stays the driver's own unmapped code.
    ptInfo->hDevice = d;
    ptInfo->pvContext = p->tCaller.pvContext;
    // The callback pointer is copied out before the record is freed. Freeing first also means that
    // nothing here depends on the record while the caller's code runs.
    PFServerManagerNotify pf = p->tCaller.pfNotify;
    std::free(p);
    pf(ptInfo);
}

}  // namespace

SCODE ServerManager_UpdateRemoteConfig(TServerManagerDevice *d, const TServerManagerNotify *ptNotify)
{
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    if (ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    TCommitRecord *p = (TCommitRecord *)std::calloc(1, sizeof(TCommitRecord));
    if (p == nullptr)
        return ERR_OUT_OF_MEMORY;
    p->tInner = {OnCommitDone, p};
    p->tCaller = *ptNotify;
    p->d = d;
    // Once the start succeeds, the record belongs to OnCommitDone, which may already have freed it
    // on another thread, so p must not be used after that. A failed start frees it here, which
    // relies on the driver not calling back in that case.
    sc = d->ptAdapter->pfUpdateRemoteConfigAsync(d, &p->tInner);
    if (SCODE_FAILED(sc))
        std::free(p);
    return ServerManager_MapErrorCode(sc);
}

SCODE ServerManager_GetParameter(TServerManagerDevice *d, const char *pszName, char *pszValue, uint32_t *pdwLength)
{
    // *pdwLength must hold a nonzero length on entry, so it has to be set before each call.
    if (pszName == nullptr || pszValue == nullptr || pdwLength == nullptr || *pdwLength == 0)
        return ERR_INVALID_ARG;
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    sc = d->ptAdapter->pfGetParameter(d, pszName, pszValue, pdwLength);
    // Three different driver codes mean the same to the caller and become one result; other
    // failures pass through raw.
    if (sc == 0x8006030au || sc == 0x80060315u || sc == SC_E_PARAM_NOT_FOUND)
        return SM_E_NO_PARAMETER;
    return sc;
}

SCODE ServerManager_SetParameter(TServerManagerDevice *d, const char *pszName, const char *pszValue, int bExistingOnly)
{
    if (pszName == nullptr || pszValue == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    sc = d->ptAdapter->pfSetParameter(d, pszName, pszValue, bExistingOnly);
    // A change the driver did not take is reported, never counted as unsaved.
    if (sc != S_OK)
        return bExistingOnly ? SM_E_NO_PARAMETER : sc;
    // The flag stays set until a commit succeeds. Meanwhile ServerManager_SetSystemPasswdBlock
    // refuses to run on generations other than 0.
    d->bDirty = 1;
    return S_OK;
}

SCODE ServerManager_SetParameterPrefix(TServerManagerDevice *d, const char *pszPrefix)
{
    if (pszPrefix == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    // Only generation 0 offers prefixes. A generation of -1 is refused too, although Column treats
    // it like 0 elsewhere.
    if (d->iGeneration != 0)
        return ERR_NOT_SUPPORTED;
    return d->ptAdapter->pfSetParameterPrefix(d, pszPrefix);
}

SCODE ServerManager_ListParameterNames(TServerManagerDevice *d, const char *pszPrefix, char *pszNames,
                                       uint32_t *pdwLength)
{
    if (pszPrefix == nullptr || pszNames == nullptr || pdwLength == nullptr || *pdwLength == 0)
        return ERR_INVALID_ARG;
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    if (d->iGeneration != 0)
        return ERR_NOT_SUPPORTED;
    return d->ptAdapter->pfListParameterNames(d, pszPrefix, pszNames, pdwLength);
}

SCODE ServerManager_RebootBlock(TServerManagerDevice *d)
{
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    sc = SendCommand(d, RebootUrl(d->iGeneration), 0);
    // A device may go down before it has answered.
    return sc == SCHED_E_END_OF_DATA ? S_OK : sc;
}

// Changes the password on the device first, then in the local properties, then logs in again. If
// the device step fails, the function returns with the stored password unchanged.
SCODE ServerManager_SetSystemPasswdBlock(TServerManagerDevice *d, const char *pszPassword)
{
    if (pszPassword == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    if (std::strlen(pszPassword) > SM_MAX_PASSWORD)
        return ERR_INVALID_ARG;
    // The generation 4 path below ends in a configuration commit, so earlier uncommitted changes
    // must be settled first. The test covers the other nonzero generations as well.
    if (d->iGeneration != 0 && d->bDirty)
        return SM_E_UNSAVED_CHANGES;
    int iColumn = Column(d->iGeneration);
    if (iColumn == 4) {
        // The last argument asks for an existing parameter only, so a refusal by the driver comes
        // back as SM_E_NO_PARAMETER. The commit that follows does not reboot, since generation 4
        // is not in RebootsAfterCommit.
        sc = ServerManager_SetParameter(d, "security_user_i0_pass", pszPassword, 1);
        if (sc == S_OK)
            sc = ServerManager_UpdateRemoteConfigBlock(d);
    } else {
        // In a POST body, so that the password stays out of device and proxy logs.
        char szValue[SM_MAX_PASSWORD * 3 + 1];
        // Encoding keeps characters such as '&' from ending the form field early: "a&b" is sent as
        // "a%26b". The buffer allows three characters for each password byte plus the terminator.
        sc = ServerManager_EncodeQueryValue(pszPassword, szValue, sizeof(szValue));
        if (sc != S_OK)
            return sc;
        const char *pszForm = iColumn == 3   ? "/setup/security.cgi?rootpass=%s"
                              : iColumn == 1 ? "/cgi-bin/admin/setparam.cgi?security.userpass.0=%s"
                                             : "/cgi-bin/admin/setparam.cgi?security_user_i0_pass=%s";
        char szUrl[SM_REQUEST_SIZE];
        std::snprintf(szUrl, sizeof(szUrl), pszForm, szValue);
        sc = SendCommand(d, szUrl, 1);
        std::memset(szValue, 0, sizeof(szValue));
        std::memset(szUrl, 0, sizeof(szUrl));
    }
    if (sc != S_OK)
        return sc;
    // Works on a copy so that the other properties are passed back unchanged. The whole password
    // field is cleared first, which leaves no tail of a longer old password behind the new one.
    TDeviceProperty tProp = d->tProp;
    std::memset(tProp.szPassword, 0, sizeof(tProp.szPassword));
    std::strcpy(tProp.szPassword, pszPassword);
    ServerManager_SetDeviceProperty(d, &tProp);
    std::memset(tProp.szPassword, 0, sizeof(tProp.szPassword));
    // The login is repeated because the device may not accept the new password at once. Sixteen
    // tries have 15 pauses of 250 ms between them, so 3750 ms of waiting at most, plus the time of
    // the connects. If all fail, the last connect code is returned, although the password has
    // already been changed.
    for (int i = 0; i < SM_RELOGIN_TRIES; ++i) {
        if (i > 0)
            OSClock_SleepMs(SM_RELOGIN_PAUSE_MS);
        sc = d->ptAdapter->pfConnect(d, nullptr);
        if (sc == S_OK)
            break;
    }
    return sc;
}

SCODE ServerManager_RestoreDefaultBlock(TServerManagerDevice *d)
{
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    // Generations 3 and 4 return the send result unchanged. Only the default request accepts a
    // reply that ends early as success, as ServerManager_RebootBlock does.
    switch (Column(d->iGeneration)) {
    case 3: return SendCommand(d, "/setup/restore.cgi", 0);
    case 4: return SendCommand(d, "/cgi-bin/factory.cgi?restart=go", 1);
    default:
        sc = SendCommand(d, "/cgi-bin/admin/setparam.cgi?system_restore=1", 0);
        return sc == SCHED_E_END_OF_DATA ? S_OK : sc;
    }
}

SCODE ServerManager_SetDateTimeBlock(TServerManagerDevice *d, const char *pszDate, const char *pszTime)
{
    if (pszDate == nullptr || pszTime == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    // This limit is what makes the encoded buffers sufficient: 32 characters grow to at most 96,
    // plus the terminator. Both encode results can therefore be ignored, and the finished request
    // stays well below 512 bytes.
    if (std::strlen(pszDate) > SM_DATE_TIME_MAX || std::strlen(pszTime) > SM_DATE_TIME_MAX)
        return ERR_INVALID_ARG;
    char szDate[SM_DATE_TIME_MAX * 3 + 1];
    char szTime[SM_DATE_TIME_MAX * 3 + 1];
    ServerManager_EncodeQueryValue(pszDate, szDate, sizeof(szDate));
    // A time of "10:20:30" becomes "10%3A20%3A30". The word "auto" consists of unreserved letters
    // and passes through unchanged.
    ServerManager_EncodeQueryValue(pszTime, szTime, sizeof(szTime));
    char szUrl[SM_REQUEST_SIZE];
    int iColumn = Column(d->iGeneration);
    bool bAuto = std::strcmp(pszDate, "auto") == 0 || std::strcmp(pszTime, "auto") == 0;
    bool bBothAuto = std::strcmp(pszDate, "auto") == 0 && std::strcmp(pszTime, "auto") == 0;
    if (iColumn == 3 || iColumn == 4) {
        // One "auto" is enough here, and it takes precedence over "keep": the date "keep" with the
        // time "auto" selects method=auto.
        if (bAuto)
            std::strcpy(szUrl, "/setup/system.cgi?method=auto");
        else if (std::strcmp(pszDate, "keep") == 0 || std::strcmp(pszTime, "keep") == 0)
            std::strcpy(szUrl, "/setup/system.cgi?method=keep");
        else
            std::snprintf(szUrl, sizeof(szUrl), "/setup/system.cgi?method=manu&date=%s&time=%s", szDate, szTime);
        return SendCommand(d, szUrl, 1);
    }
    // Here "auto" and "keep" have no separate request and are sent as ordinary values. The update
    // interval is 3600 only when both texts are "auto"; a single "auto" still sends 0.
    std::snprintf(szUrl, sizeof(szUrl),
                  "/cgi-bin/admin/setparam.cgi?system_date=%s&system_time=%s&system_updateinterval=%s", szDate, szTime,
                  bBothAuto ? "3600" : "0");
    return SendCommand(d, szUrl, 0);
}

SCODE ServerManager_DisconnectDevice(TServerManagerDevice *d, int iForce)
{
    SCODE sc = ServerManager_CheckOpened(d);
    if (sc != S_OK)
        return sc;
    // Generations other than 0 accept only a forced disconnect; without iForce the driver is not
    // called and the connection stays as it was.
    if (d->iGeneration != 0 && iForce == 0)
        return SM_E_GENERATION;
    return d->ptAdapter->pfDisconnect(d, iForce);
}
