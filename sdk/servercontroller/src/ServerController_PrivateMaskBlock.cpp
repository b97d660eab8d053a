// ServerController_PrivateMaskBlock: the privacy-mask windows of a video channel (0 to 4):
// blocking and asynchronous get and set. Blocking forms wait for their
// request; asynchronous ones return once started.
#include <cstdio>

#include "ServerController_DIDOPriv.h"

#define WINDOW_REPLY_SIZE 2048u

static void GetCommand(uint32_t dwChannel, char *pszCommand, size_t sizCommand)
{
    std::snprintf(pszCommand, sizCommand, "%s?%s%u", "/cgi-bin/admin/getparam.cgi", "privacymask_c", dwChannel);
}

SCODE ServerController_GetPrivacyMask(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, TPMInfo *ptWindows)
{
    char szCommand[64];
    char achReply[WINDOW_REPLY_SIZE];
    uint32_t dwLen = 0;
    TServerControllerDevRec *ptDev = nullptr;
    if (ptWindows == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    GetCommand(dwChannel, szCommand, sizeof(szCommand));
    if (sc == S_OK)
        sc = ScDido_ReadReply(ptDev, szCommand, achReply, sizeof(achReply), &dwLen);
    if (sc == S_OK)
        sc = CommonFunc_ParsePrivacyMaskWindows(ptDevice, achReply, dwLen, ptWindows);
    return sc;
}

SCODE ServerController_SetPrivacyMask(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, const TPMInfo *ptWindows,
                                      int32_t bRead)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    if (ptWindows == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    if (sc == S_OK)
        sc = CommonFunc_MakeSetPrivacyMaskCmd(dwChannel, ptWindows, szCommand, sizeof(szCommand));
    if (sc == S_OK)
        sc = ScDido_Send(ptDev, szCommand, bRead, 1);
    return sc;
}

SCODE ServerController_GetPrivacyMaskAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                           const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    char szCommand[64];
    TServerControllerDevRec *ptDev = nullptr;
    if (ptNotify == nullptr || ptNotify->pfNotify == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    GetCommand(dwChannel, szCommand, sizeof(szCommand));
    if (sc == S_OK)
        sc = ScDido_StartRead(ptDev, szCommand, SC_DIDO_READ_PRIVACY, ptNotify, pptHandle);
    return sc;
}

SCODE ServerController_SetPrivacyMaskAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                           const TPMInfo *ptWindows, const TServerManagerNotify *ptNotify,
                                           TServerControllerRequest **pptHandle)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    if (ptWindows == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    if (sc == S_OK)
        sc = CommonFunc_MakeSetPrivacyMaskCmd(dwChannel, ptWindows, szCommand, sizeof(szCommand));
    if (sc == S_OK)
        sc = ScDido_SendAsync(ptDev, szCommand, ptNotify, pptHandle);
    return sc;
}
