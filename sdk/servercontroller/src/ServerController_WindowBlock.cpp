// The window blocks of a video channel (0 to 4), motion windows and privacy
// masks alike: blocking and asynchronous get and set. Blocking forms wait
// for their request; asynchronous ones return once started.
#include <cstdio>

#include "ServerController_WindowBlockPriv.h"

// Reads and writes the window blocks of one channel, with everything specific to a kind taken from
// its TScWindowKind record. A get builds the query from the record's key, fetches the reply and
// lets pfParse fill the caller's windows. A set lets pfMakeSet write the command and sends it.
// This size bounds the reply that a blocking get can take.
#define WINDOW_REPLY_SIZE 2048u

static void GetCommand(const TScWindowKind *ptKind, uint32_t dwChannel, char *pszCommand, size_t sizCommand)
{
    // The key "motion_c" and channel 0 give "/cgi-bin/admin/getparam.cgi?motion_c0", 37
    // characters, which fits the callers' 64. A much longer key would be cut silently by snprintf.
    std::snprintf(pszCommand, sizCommand, "%s?%s%u", "/cgi-bin/admin/getparam.cgi", ptKind->pszGetKey, dwChannel);
}

SCODE ScWindow_Get(const TScWindowKind *ptKind, TServerControllerDevInfo *ptDevice, uint32_t dwChannel, void *pvWindows)
{
    char szCommand[64];
    char achReply[WINDOW_REPLY_SIZE];
    uint32_t dwLen = 0;
    TServerControllerDevRec *ptDev = nullptr;
    if (pvWindows == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    // The text does not depend on the device, so it may be built before sc is looked at. ptDev is
    // used only after sc has been tested.
    GetCommand(ptKind, dwChannel, szCommand, sizeof(szCommand));
    if (sc == S_OK)
        sc = ScDido_ReadReply(ptDev, szCommand, achReply, sizeof(achReply), &dwLen);
    if (sc == S_OK)
        sc = ptKind->pfParse(ptDevice, achReply, dwLen, pvWindows);
    return sc;
}

// The device and the set-command of both set forms.
static SCODE PrepareSet(const TScWindowKind *ptKind, TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                        const void *pvWindows, char szCommand[SC_COMMAND_SIZE], TServerControllerDevRec **pptDev)
{
    if (pvWindows == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, pptDev);
    // szCommand is really a pointer in this function, so sizeof would give the pointer's size. The
    // constant has to be passed, and callers must supply that much room.
    if (sc == S_OK)
        sc = ptKind->pfMakeSet(dwChannel, pvWindows, szCommand, SC_COMMAND_SIZE);
    return sc;
}

SCODE ScWindow_Set(const TScWindowKind *ptKind, TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                   const void *pvWindows, int32_t bRead)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = PrepareSet(ptKind, ptDevice, dwChannel, pvWindows, szCommand, &ptDev);
    return sc == S_OK ? ScDido_Send(ptDev, szCommand, bRead, 1) : sc;
}

SCODE ScWindow_GetAsync(const TScWindowKind *ptKind, TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                        const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    char szCommand[64];
    TServerControllerDevRec *ptDev = nullptr;
    // Without a callback the parsed windows could not be delivered, so that is refused before the
    // device is looked up.
    if (ptNotify == nullptr || ptNotify->pfNotify == nullptr || dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, &ptDev);
    GetCommand(ptKind, dwChannel, szCommand, sizeof(szCommand));
    // The reply arrives after this call has returned, so eRead goes along to select its parser in
    // place of pfParse.
    if (sc == S_OK)
        sc = ScDido_StartRead(ptDev, szCommand, ptKind->eRead, ptNotify, pptHandle);
    return sc;
}

SCODE ScWindow_SetAsync(const TScWindowKind *ptKind, TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                        const void *pvWindows, const TServerManagerNotify *ptNotify,
                        TServerControllerRequest **pptHandle)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = PrepareSet(ptKind, ptDevice, dwChannel, pvWindows, szCommand, &ptDev);
    // ptNotify is passed on untested, unlike in ScWindow_GetAsync.
    return sc == S_OK ? ScDido_SendAsync(ptDev, szCommand, ptNotify, pptHandle) : sc;
}
