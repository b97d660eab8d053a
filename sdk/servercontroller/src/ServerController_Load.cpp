// Loading every parameter into the cache. A loaded text replaces the cache
// only when the whole reply arrived, so a failed load keeps the previous
// parameters. The blocking form waits for the request. Codes:
// ERR_INVALID_HANDLE, SC_E_NOT_CONNECTED, ERR_INVALID_ARG (notify), the
// request's codes.
#include "ServerControllerHttps.h"

#define SC_LOAD_COMMAND "/cgi-bin/admin/getparam.cgi"
#define SC_LOAD_CACHE_COMMAND "/cgi-bin/admin/getparam_cache.cgi"

SCODE ServerController_LoadRemoteConfig(TServerControllerDevInfo *ptDevice)
{
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    if (ptDev->tConnect.bUseSSL)
        return ScHttps_Load(ptDev, SC_LOAD_COMMAND);
    SCODE sc = ScPlain_RunBlocking(ptDev, SC_OP_LOAD, SC_LOAD_COMMAND, 0, nullptr, nullptr, nullptr);
    if (sc == S_OK) {
        OSMutex_Lock(ServerController_DevMutex(ptDev));
        ptDev->szChangeList[0] = '\0';
        OSMutex_Unlock(ServerController_DevMutex(ptDev));
    }
    return sc;
}

SCODE ServerController_LoadRemoteConfigAsync(TServerControllerDevInfo *ptDevice, const TServerManagerNotify *ptNotify)
{
    if (ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    if (ptDev->tConnect.bUseSSL)
        return ScHttps_LoadAsync(ptDev, SC_LOAD_CACHE_COMMAND, ptNotify);
    return ScPlain_StartAsync(ptDev, SC_OP_LOAD, SC_KIND_LOAD, SC_LOAD_CACHE_COMMAND, 0, ptNotify, nullptr);
}
