// Send-and-drain for the set-commands whose reply is not used: without the
// read flag only the request; with it the reply is read through a 1024-byte
// buffer and dropped, so the device has finished before the call returns.
// Blocks for the request. Codes: the primitives'.
#include <cstdlib>
#include <cstring>

#include "ServerControllerHttps.h"

#define SC_DRAIN_BUFFER 1024u

static SCODE DrainPlain(TServerControllerDevInfo *ptDevice, const char *pszCommand)
{
    char szBuffer[SC_DRAIN_BUFFER];
    uint32_t dwSize = sizeof(szBuffer);
    TServerControllerRequest *ptHandle = nullptr;
    SCODE sc = ServerController_SendHttpCommandRead(ptDevice, pszCommand, 1, szBuffer, &dwSize, &ptHandle);
    if (sc != SC_S_MORE_DATA)
        return sc;
    while (sc == SC_S_MORE_DATA) {
        std::memset(szBuffer, 0, sizeof(szBuffer));
        dwSize = sizeof(szBuffer);
        sc = ServerController_ReadHttpData(ptHandle, szBuffer, &dwSize);
    }
    SCODE scClose = ServerController_CloseHttpRequest(ptHandle);
    return SCODE_FAILED(sc) ? sc : scClose;
}

static SCODE DrainHttps(TServerControllerDevInfo *ptDevice, const char *pszCommand)
{
    char szBuffer[SC_DRAIN_BUFFER];
    uint32_t dwSize = sizeof(szBuffer);
    SCODE sc = ServerController_SendHttpsCommandRead(ptDevice, pszCommand, 1, szBuffer, &dwSize, nullptr);
    if (sc != SC_E_HTTPS_TOO_LARGE)
        return sc;
    // dwSize now holds the reply's length, bounded by the header check.
    uint32_t dwBig = dwSize + 1;
    char *pszBig = (char *)OSMem_AllocZeroed(dwBig);
    if (pszBig == nullptr)
        return ERR_OUT_OF_MEMORY;
    sc = ServerController_SendHttpsCommandRead(ptDevice, pszCommand, 1, pszBig, &dwBig, nullptr);
    std::free(pszBig);
    return sc;
}

SCODE ServerController_SendAndDrain(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bRead)
{
    if (pszCommand == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    int bHttps = ptDev->tConnect.bUseSSL != 0;
    if (!bRead)
        return bHttps ? ServerController_SendHttpsCommand(ptDevice, pszCommand, 1)
                      : ServerController_SendHttpCommand(ptDevice, pszCommand, 1);
    return bHttps ? DrainHttps(ptDevice, pszCommand) : DrainPlain(ptDevice, pszCommand);
}
