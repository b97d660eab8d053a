// CommonFunc_CamCtrlBlock: the camera-control and click-to-move device calls
// (blocking and asynchronous). Blocking forms wait for their request.
#include <cstdio>

#include "ServerController_DIDOPriv.h"
#include "CommonFunc.h"

// Checks the arguments, resolves the device record, builds the command text in a local buffer and
// hands it to the send functions. The blocking and asynchronous form of each operation share one
// helper, CameraCommand or ClickCommand, so their checks cannot drift apart. Click-to-move also
// needs the stream's resolution, which it reads from the device's parameter cache under the device
// mutex. When a step fails its code is returned and nothing is sent.
#define RESOLUTION_SIZE 32u

// These are the types whose row in s_atCommand has bText set: 11 to 15, 22 and 25. The two must
// change together.
static bool CarriesText(uint32_t dwType)
{
    return (dwType >= 11 && dwType <= 15) || dwType == 22 || dwType == 25;
}

static SCODE CameraCommand(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwCameraId, uint32_t dwType,
                           const char *pszText, char *pszCommand, TServerControllerDevRec **pptDev)
{
    // The type's own range is not checked here: type 26 passes and is refused later by the
    // builder.
    if (dwChannel > SC_CHANNEL_MAX || dwCameraId > SC_CAMERA_ID_MAX ||
        (CarriesText(dwType) && (pszText == nullptr || pszText[0] == '\0')))
        return ERR_INVALID_ARG;
    // The builder runs only for a resolved device, so a device error is never replaced by a
    // command error.
    SCODE sc = ScDido_Device(ptDevice, pptDev);
    if (sc == S_OK)
        sc = CommonFunc_MakeCameraControlCmd(dwChannel, dwCameraId, dwType, pszText, pszCommand, SC_COMMAND_SIZE);
    return sc;
}

// The text matters only for the types in CarriesText; for the others it is not read and may be
// null.
SCODE ServerController_CameraControl(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwCameraId,
                                     uint32_t dwType, const char *pszText, int32_t bRead)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = CameraCommand(ptDevice, dwChannel, dwCameraId, dwType, pszText, szCommand, &ptDev);
    // Plain devices take camera commands as GET.
    if (sc == S_OK)
        sc = ScDido_Send(ptDev, szCommand, bRead, 0);
    return sc;
}

// The notify record and the handle are passed on only once the command is built, so an earlier
// error leaves *pptHandle as the caller set it.
SCODE ServerController_CameraControlAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwCameraId,
                                          uint32_t dwType, const char *pszText, const TServerManagerNotify *ptNotify,
                                          TServerControllerRequest **pptHandle)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = CameraCommand(ptDevice, dwChannel, dwCameraId, dwType, pszText, szCommand, &ptDev);
    if (sc == S_OK)
        sc = ScDido_SendAsync(ptDev, szCommand, ptNotify, pptHandle);
    return sc;
}

// The resolution is not an argument: it comes from the cached parameters of the chosen stream, and
// a failed look-up ends the call with its own code.
static SCODE ClickCommand(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwStream, int32_t iX,
                          int32_t iY, uint32_t dwWidth, uint32_t dwHeight, char *pszCommand,
                          TServerControllerDevRec **pptDev)
{
    char szName[64];
    char szResolution[RESOLUTION_SIZE];
    uint32_t dwSize = sizeof(szResolution);
    if (dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    SCODE sc = ScDido_Device(ptDevice, pptDev);
    if (sc != S_OK)
        return sc;
    // Channel and stream count from 1 for the caller and from 0 in the name: channel 1, stream 2
    // gives "videoin_c0_s1_resolution".
    std::snprintf(szName, sizeof(szName), "videoin_c%d_s%d_resolution", (int)dwChannel - 1, (int)dwStream - 1);
    // CommonFunc_GetParamValue locks too, but the cache pointer is read here, before that call
    // starts. Without this outer lock a concurrent change could reallocate the text in between. It
    // relies on the mutex being recursive.
    OSMutex_Lock(ServerController_DevMutex(*pptDev));
    sc = CommonFunc_GetParamValue(ptDevice, (const char *)(*pptDev)->pbyParamText, szName, szResolution, &dwSize);
    OSMutex_Unlock(ServerController_DevMutex(*pptDev));
    // The value is now a local copy, so the command is built without holding the mutex.
    if (sc == S_OK)
        sc = CommonFunc_MakeClickToMoveCmd(dwChannel, szResolution, iX, iY, dwWidth, dwHeight, pszCommand,
                                           SC_COMMAND_SIZE);
    return sc;
}

SCODE ServerController_ClickToMove(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwStream,
                                   int32_t iX, int32_t iY, uint32_t dwWidth, uint32_t dwHeight, int32_t bRead)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = ClickCommand(ptDevice, dwChannel, dwStream, iX, iY, dwWidth, dwHeight, szCommand, &ptDev);
    if (sc == S_OK)
        sc = ScDido_Send(ptDev, szCommand, bRead, 1);
    return sc;
}

SCODE ServerController_ClickToMoveAsync(TServerControllerDevInfo *ptDevice, uint32_t dwChannel, uint32_t dwStream,
                                        int32_t iX, int32_t iY, uint32_t dwWidth, uint32_t dwHeight,
                                        const TServerManagerNotify *ptNotify, TServerControllerRequest **pptHandle)
{
    char szCommand[SC_COMMAND_SIZE];
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = ClickCommand(ptDevice, dwChannel, dwStream, iX, iY, dwWidth, dwHeight, szCommand, &ptDev);
    if (sc == S_OK)
        sc = ScDido_SendAsync(ptDev, szCommand, ptNotify, pptHandle);
    return sc;
}
