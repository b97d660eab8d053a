// Opening a device: the capability request that proves a current-generation
// device, marks it connected, chooses the parameter-text format and yields
// the model name; the model-name query by firmware version. The blocking
// forms wait for the request. Codes: ERR_INVALID_ARG, ERR_INVALID_HANDLE,
// SC_E_UNEXPECTED_CONTENT, SC_E_MODEL_NAME_CUT, the request's codes.
#include <cstdio>
#include <cstring>

#include "ServerControllerHttps.h"

// Opens a device by loading the reply to its capability query into the parameter cache and taking
// the model name from that text. Both open forms build the same command; the blocking one calls
// ScPlain_FinishOpen itself, while the asynchronous one leaves that to the completion. SSL devices
// branch off to the ScHttps_ calls before a command is built. The firmware query reads into a
// small local buffer instead.
#define SC_OPEN_PATH "/cgi-bin/admin/getparam_cache.cgi"
#define SC_FIRMWARE_COMMAND "/cgi-bin/admin/getparam.cgi?system_info_firmwareversion"
#define SC_FIRMWARE_REPLY_SIZE 64u

static void OpenCommand(const TServerControllerDevRec *ptDev, char *pszCommand, size_t sizCommand)
{
    std::snprintf(pszCommand, sizCommand, "%s?%s", SC_OPEN_PATH, ptDev->szCapabilityQuery);
}

SCODE ServerController_GetModelName(TServerControllerDevInfo *ptDevice, char *pszBuffer, uint32_t dwSize)
{
    if (pszBuffer == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (ptDev->tConnect.bUseSSL)
        return ScHttps_Open(ptDev, pszBuffer, dwSize);
    // The path has 33 characters and sizeof adds its NUL; the extra 1 is for the question mark. A
    // query of SC_CAPABILITY_QUERY_SIZE characters therefore still fits.
    char szCommand[sizeof(SC_OPEN_PATH) + SC_CAPABILITY_QUERY_SIZE + 1];
    OpenCommand(ptDev, szCommand, sizeof(szCommand));
    // No reply buffer is passed because a load allocates its own text, which is in the cache when
    // S_OK comes back. ScPlain_FinishOpen reads it there, so it must come second.
    SCODE sc = ScPlain_RunBlocking(ptDev, SC_OP_LOAD, szCommand, 0, nullptr, nullptr, nullptr);
    if (sc == S_OK)
        sc = ScPlain_FinishOpen(ptDev, pszBuffer, dwSize, 1);
    return sc;
}

SCODE ServerController_OpenAsync(TServerControllerDevInfo *ptDevice, const TServerManagerNotify *ptNotify)
{
    if (ptNotify == nullptr || ptNotify->pfNotify == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (ptDev->tConnect.bUseSSL)
        return ScHttps_OpenAsync(ptDev, ptNotify);
    char szCommand[sizeof(SC_OPEN_PATH) + SC_CAPABILITY_QUERY_SIZE + 1];
    OpenCommand(ptDev, szCommand, sizeof(szCommand));
    // SC_KIND_OPEN makes the completion run ScPlain_FinishOpen and leave the change list alone,
    // which SC_KIND_LOAD would clear.
    return ScPlain_StartAsync(ptDev, SC_OP_LOAD, SC_KIND_OPEN, szCommand, 0, ptNotify, nullptr);
}

SCODE ServerController_GetModelNameByFirmware(TServerControllerDevInfo *ptDevice, char *pszBuffer, uint32_t dwSize)
{
    if (pszBuffer == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    char szReply[SC_FIRMWARE_REPLY_SIZE] = {0};
    uint32_t dwReply = sizeof(szReply);
    SCODE sc = ServerController_SendHttpCommandReadEx(ptDev->ptCore->tBase.hScheAgent, &ptDev->tConnect,
                                                      SC_FIRMWARE_COMMAND, 0, szReply, &dwReply, 0);
    // A successful request with an empty reply holds no version to derive a name from, so it ends
    // here before the device is marked connected.
    if (sc == S_OK && dwReply == 0)
        return SC_E_UNEXPECTED_CONTENT;
    ScDev_SetConnected(ptDev);
    ServerController_ChooseFormat(ptDev);
    CommonFunc_ExtractModelName(ptDevice, szReply, pszBuffer, dwSize);
    return sc;
}
