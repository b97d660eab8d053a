// The commit: every change since the last load or commit in one setparam
// POST that ends in "system_reset=1". An empty change list sends nothing
// (nothing to apply, so the device is not reset either). The change list
// is cleared only after the device accepted it, and only of what was sent.
// The blocking form waits for the request. Codes: ERR_INVALID_HANDLE,
// SC_E_NOT_CONNECTED, SC_E_COMMAND_TOO_LONG, the request's codes.
#include <cstdio>
#include <cstring>

#include "ServerControllerPlain.h"

#define SC_COMMIT_PATH "/cgi-bin/admin/setparam.cgi"
#define SC_COMMIT_COMMAND_MAX 4096u

SCODE ScHttps_CommitAsync(TServerControllerDevRec *ptDev, const char *pszCommand, const char *pszSent,
                          const TServerManagerNotify *ptNotify);

SCODE ScDev_ComposeCommit(TServerControllerDevRec *ptDev, char *pszCommand, char *pszSent, int *pbEmpty)
{
    SCODE sc = S_OK;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    *pbEmpty = ptDev->szChangeList[0] == '\0';
    int n = std::snprintf(pszCommand, SC_COMMAND_MAX + 1, "%s?%s&system_reset=1", SC_COMMIT_PATH, ptDev->szChangeList);
    if (n < 0 || (uint32_t)n > SC_COMMIT_COMMAND_MAX)
        sc = SC_E_COMMAND_TOO_LONG;
    std::memcpy(pszSent, ptDev->szChangeList, SC_CHANGE_LIST_SIZE);
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return sc;
}

void ScDev_ClearSentChanges(TServerControllerDevRec *ptDev, const char *pszSent)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    size_t sizSent = std::strlen(pszSent);
    char *pszList = ptDev->szChangeList;
    // A change made while the commit was on its way stays for the next one;
    // a list edited in its middle is kept whole (sending it again is harmless).
    if (std::strncmp(pszList, pszSent, sizSent) == 0)
        std::memmove(pszList, pszList + sizSent, std::strlen(pszList + sizSent) + 1);
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
}

static SCODE CheckDevice(TServerControllerDevInfo *ptDevice, TServerControllerDevRec **pptDev)
{
    *pptDev = ServerController_DevRec(ptDevice);
    if (*pptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (!ScDev_IsConnected(*pptDev))
        return SC_E_NOT_CONNECTED;
    return S_OK;
}

SCODE ServerController_UpdateRemoteConfig(TServerControllerDevInfo *ptDevice)
{
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = CheckDevice(ptDevice, &ptDev);
    if (sc != S_OK)
        return sc;
    char szCommand[SC_COMMAND_MAX + 1];
    char szSent[SC_CHANGE_LIST_SIZE];
    int bEmpty = 0;
    sc = ScDev_ComposeCommit(ptDev, szCommand, szSent, &bEmpty);
    if (sc != S_OK || bEmpty)
        return sc;
    if (ptDev->tConnect.bUseSSL)
        sc = ServerController_SendHttpsCommand(ptDevice, szCommand, 1);
    else
        sc = ServerController_SendHttpCommand(ptDevice, szCommand, 1);
    if (sc == S_OK)
        ScDev_ClearSentChanges(ptDev, szSent);
    return sc;
}

SCODE ServerController_UpdateRemoteConfigAsync(TServerControllerDevInfo *ptDevice, const TServerManagerNotify *ptNotify)
{
    if (ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = CheckDevice(ptDevice, &ptDev);
    if (sc != S_OK)
        return sc;
    char szCommand[SC_COMMAND_MAX + 1];
    char szSent[SC_CHANGE_LIST_SIZE];
    int bEmpty = 0;
    sc = ScDev_ComposeCommit(ptDev, szCommand, szSent, &bEmpty);
    if (sc != S_OK)
        return sc;
    if (bEmpty) {
        // Started and done: the one callback comes at once, on this thread.
        TServerManagerNotifyInfo tInfo = {ptDevice, ptNotify->pvContext, S_OK, 0, 0};
        ptNotify->pfNotify(&tInfo);
        return S_OK;
    }
    if (ptDev->tConnect.bUseSSL)
        return ScHttps_CommitAsync(ptDev, szCommand, szSent, ptNotify);
    return ScPlain_StartAsyncEx(ptDev, SC_OP_SEND, SC_KIND_COMMIT, szCommand, 1, ptNotify, nullptr, szSent);
}
