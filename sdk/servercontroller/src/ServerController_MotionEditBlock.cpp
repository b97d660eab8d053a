// ServerController_MotionEditBlock: the motion-detection windows of a video channel (0 to 4):
// blocking and asynchronous get and set, on the shared window-block path.
#include "ServerController_WindowBlockPriv.h"

// Adapts motion-detection windows to the shared ScWindow_ calls, which do the request work for all
// four public functions. Each public function passes s_tKind along with its arguments; Parse turns
// a reply into a TMDInfo and MakeSet turns a TMDInfo into a set command.
static SCODE Parse(TServerControllerDevInfo *ptDevice, const char *pchReply, uint32_t dwLen, void *pvWindows)
{
    return CommonFunc_ParseMotionWindows(ptDevice, pchReply, dwLen, (TMDInfo *)pvWindows);
}

static SCODE MakeSet(uint32_t dwChannel, const void *pvWindows, char *pszOut, uint32_t dwOutSize)
{
    return CommonFunc_MakeSetMotionCmd(dwChannel, (const TMDInfo *)pvWindows, pszOut, dwOutSize);
}

// Parse and MakeSet get the windows as void pointers and cast them to TMDInfo, which the compiler
// cannot check. Pass this table only together with TMDInfo windows.
static const TScWindowKind s_tKind = {"motion_c", SC_DIDO_READ_MOTION, Parse, MakeSet};

SCODE ServerController_GetMotionWindow(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, TMDInfo *ptWindows)
{
    return ScWindow_Get(&s_tKind, ptDevice, dwChannel, ptWindows);
}

SCODE ServerController_SetMotionWindow(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, const TMDInfo *ptWindows,
                                       int32_t bRead)
{
    return ScWindow_Set(&s_tKind, ptDevice, dwChannel, ptWindows, bRead);
}

// Takes no window buffer, unlike the blocking get, so the caller supplies only the notify and the
// handle pointer.
SCODE ServerController_GetMotionWindowAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                            const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    return ScWindow_GetAsync(&s_tKind, ptDevice, dwChannel, ptNotify, pptHandle);
}

SCODE ServerController_SetMotionWindowAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                            const TMDInfo *ptWindows, const TServerManagerNotify *ptNotify,
                                            TServerControllerRequest **pptHandle)
{
    return ScWindow_SetAsync(&s_tKind, ptDevice, dwChannel, ptWindows, ptNotify, pptHandle);
}
