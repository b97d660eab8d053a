// The window blocks of a video channel (motion-detection windows, privacy
// masks): one get and set path for both, told apart by their kind record.
// Ownership: the windows are the caller's. Threads: callers' threads;
// asynchronous completions as ScDido_StartRead. Time-outs: the device
// time-out per request.
#ifndef SERVERCONTROLLER_WINDOWBLOCKPRIV_H
#define SERVERCONTROLLER_WINDOWBLOCKPRIV_H

#include "ServerController_DIDOPriv.h"

typedef struct TScWindowKind {
    const char *pszGetKey;  // the getparam key before the channel ("motion_c")
    ESCDidoRead eRead;      // how an asynchronous read parses its reply
    SCODE (*pfParse)(TServerControllerDevInfo *ptDevice, const char *pchReply, uint32_t dwLen, void *pvWindows);
    SCODE (*pfMakeSet)(uint32_t dwChannel, const void *pvWindows, char *pszOut, uint32_t dwOutSize);
} TScWindowKind;

SCODE ScWindow_Get(const TScWindowKind *ptKind, TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                   void *pvWindows);
SCODE ScWindow_Set(const TScWindowKind *ptKind, TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                   const void *pvWindows, int32_t bRead);
SCODE ScWindow_GetAsync(const TScWindowKind *ptKind, TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                        const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle);
SCODE ScWindow_SetAsync(const TScWindowKind *ptKind, TServerControllerDevInfo *ptDevice, uint32_t dwChannel,
                        const void *pvWindows, const TServerManagerNotify *ptNotify,
                        TServerControllerRequest **pptHandle);

#endif
