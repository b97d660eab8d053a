// ServerController_MotionEditBlock: the motion-detection windows of a video channel (0 to 4):
// blocking and asynchronous get and set. Blocking forms wait for their
// request; asynchronous ones return once started.
#include <cstdio>

#include "ServerController_DIDOPriv.h"

#define WINDOW_REPLY_SIZE 2048u

static void GetCommand(uint32_t dwChannel, char *pszCommand, size_t sizCommand)
{
    std::snprintf(pszCommand, sizCommand, "%s?%s%u", "/cgi-bin/admin/getparam.cgi", "motion_c", dwChannel);
}

SCODE ServerController_GetMotionWindow(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, TMDInfo *ptWindows)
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
        sc = CommonFunc_ParseMotionWindows(ptDevice, achReply, dwLen, ptWindows);
    return sc;
}

SCODE ServerController_SetMotionWindow(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, const TMDInfo *ptWindows,
                                       int32_t bRead)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    if (ptWindows == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    if (sc == S_OK)
        sc = CommonFunc_MakeSetMotionCmd(dwChannel, ptWindows, szCommand, sizeof(szCommand));
    if (sc == S_OK)
        sc = ScDido_Send(ptDev, szCommand, bRead, 1);
    return sc;
}

SCODE ServerController_GetMotionWindowAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                            const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    char szCommand[64];
    TServerControllerDevRec *ptDev = nullptr;
    if (ptNotify == nullptr || ptNotify->pfNotify == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    GetCommand(dwChannel, szCommand, sizeof(szCommand));
    if (sc == S_OK)
        sc = ScDido_StartRead(ptDev, szCommand, SC_DIDO_READ_MOTION, ptNotify, pptHandle);
    return sc;
}

SCODE ServerController_SetMotionWindowAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                            const TMDInfo *ptWindows, const TServerManagerNotify *ptNotify,
                                            TServerControllerRequest **pptHandle)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    if (ptWindows == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    if (sc == S_OK)
        sc = CommonFunc_MakeSetMotionCmd(dwChannel, ptWindows, szCommand, sizeof(szCommand));
    if (sc == S_OK)
        sc = ScDido_SendAsync(ptDev, szCommand, ptNotify, pptHandle);
    return sc;
}
