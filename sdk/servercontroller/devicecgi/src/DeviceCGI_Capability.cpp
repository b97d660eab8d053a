// The context's capability record: from the model table by model name or
// firmware version, else from the capability cache (which may ask the device).
#include <cstdio>
#include <cstring>

#include "DeviceCGIPriv.h"
#include "devicecgi/CapabilityCache.h"

// Fills the context's tCap from the model table or the capability cache. Resolving by model name
// uses the table alone, while resolving by firmware asks the table first and then the cache,
// handing it a request with the context's connection settings. Either way a successful resolve
// leaves szModel and pszDisplayModel agreeing with the record. A plain lookup goes straight to the
// cache and leaves the model name alone.
static void RequestOf(const TDeviceCGIContext *c, TCapabilityRequest *t)
{
    std::memset(t, 0, sizeof(*t));
    t->iHttpPort = c->iHttpPort;
    t->iTimeoutMs = c->iTimeoutMs;
    t->iOption = c->iOption;
    std::snprintf(t->szHost, sizeof(t->szHost), "%s", c->szHost);
    std::snprintf(t->szPassword, sizeof(t->szPassword), "%s", c->szPassword);
    std::snprintf(t->szUser, sizeof(t->szUser), "%s", c->szUser);
}

SCODE DeviceCGI_ResolveCapability(TDeviceCGIContext *c, int32_t bByFirmware)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (!bByFirmware) {
        if (ModelTable_GetProfile(c->szModel, &c->tCap) == 0)
            return S_OK;
        char szNorm[DEVCAP_NAME_SIZE];
        if (ModelTable_NormalizeName(c->szModel, szNorm) != 0)
            return (SCODE)-1;
        // szModel missed the table, so its text is kept as the firmware string. This copy must
        // come before szModel is overwritten with the normalized name.
        std::snprintf(c->szFirmware, sizeof(c->szFirmware), "%s", c->szModel);
        std::snprintf(c->szModel, sizeof(c->szModel), "%s", szNorm);
        int r = ModelTable_GetProfile(c->szModel, &c->tCap);
        c->pszDisplayModel = c->szModel;
        return r == 0 ? S_OK : (SCODE)r;
    }
    if (ModelTable_Lookup(c->szFirmware, &c->tCap) != 0) {
        TCapabilityRequest t;
        RequestOf(c, &t);
        SCODE sc = CapabilityCache_GetDeviceCapability(&t, c->szFirmware, &c->tCap);
        if (sc != S_OK)
            return sc;
    }
    std::snprintf(c->szModel, sizeof(c->szModel), "%s", c->tCap.szName);
    c->pszDisplayModel = c->szModel;
    return S_OK;
}

SCODE DeviceCGI_LookupCapability(const char *pszKey, TDeviceCGIContext *c)
{
    if (pszKey == nullptr || c == nullptr)
        return ERR_INVALID_ARG;
    char szKey[DCGI_TEXT_SIZE];
    // A key longer than DCGI_TEXT_SIZE - 1 is cut here.
    std::snprintf(szKey, sizeof(szKey), "%s", pszKey);
    TCapabilityRequest t;
    RequestOf(c, &t);
    return CapabilityCache_GetDeviceCapability(&t, szKey, &c->tCap);
}
