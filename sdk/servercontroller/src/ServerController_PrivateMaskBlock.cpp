// ServerController_PrivateMaskBlock: the privacy-mask windows of a video channel (0 to 4):
// blocking and asynchronous get and set, on the shared window-block path.
#include "ServerController_WindowBlockPriv.h"

// Adapts privacy-mask windows to the shared ScWindow_ calls, which do the request work for all
// four public functions. Each public function passes s_tKind along with its arguments; Parse turns
// a reply into a TPMInfo and MakeSet turns a TPMInfo into a set command.
static SCODE Parse(TServerControllerDevInfo *ptDevice, const char *pchReply, uint32_t dwLen, void *pvWindows)
{
    return CommonFunc_ParsePrivacyMaskWindows(ptDevice, pchReply, dwLen, (TPMInfo *)pvWindows);
}

static SCODE MakeSet(uint32_t dwChannel, const void *pvWindows, char *pszOut, uint32_t dwOutSize)
{
    return CommonFunc_MakeSetPrivacyMaskCmd(dwChannel, (const TPMInfo *)pvWindows, pszOut, dwOutSize);
}

// Parse and MakeSet get the windows as void pointers and cast them to TPMInfo, which the compiler
// cannot check. Pass this table only together with TPMInfo windows.
static const TScWindowKind s_tKind = {"privacymask_c", SC_DIDO_READ_PRIVACY, Parse, MakeSet};

SCODE ServerController_GetPrivacyMask(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, TPMInfo *ptWindows)
{
    return ScWindow_Get(&s_tKind, ptDevice, dwChannel, ptWindows);
}

SCODE ServerController_SetPrivacyMask(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, const TPMInfo *ptWindows,
                                      int32_t bRead)
{
    return ScWindow_Set(&s_tKind, ptDevice, dwChannel, ptWindows, bRead);
}

// Takes no window buffer, unlike the blocking get, so the caller supplies only the notify and the
// handle pointer.
SCODE ServerController_GetPrivacyMaskAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                           const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    return ScWindow_GetAsync(&s_tKind, ptDevice, dwChannel, ptNotify, pptHandle);
}

SCODE ServerController_SetPrivacyMaskAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                                           const TPMInfo *ptWindows, const TServerManagerNotify *ptNotify,
                                           TServerControllerRequest **pptHandle)
{
    return ScWindow_SetAsync(&s_tKind, ptDevice, dwChannel, ptWindows, ptNotify, pptHandle);
}
