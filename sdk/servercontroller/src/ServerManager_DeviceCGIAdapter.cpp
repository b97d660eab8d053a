// The older-generation driver's side of the device API: its operation table
// and its adapter. Everything that touches the older driver's own table lives
// here. This build has no older driver: the table is empty, the driver's
// lifecycle slots succeed and every device slot answers ERR_NOT_SUPPORTED, so
// an open finds no older device.
#include "ServerManagerPriv.h"

SCODE ServerManager_CreateDeviceCGIOps(void **ppvOps)
{
    SDK_ASSERT(ppvOps != nullptr);
    *ppvOps = nullptr;
    return S_OK;
}

SCODE ServerManager_ReleaseDeviceCGIOps(void **ppvOps)
{
    if (ppvOps != nullptr)
        *ppvOps = nullptr;
    return S_OK;
}

namespace {

template <typename... A>
SCODE No(A...)
{
    return ERR_NOT_SUPPORTED;
}
template <typename... A>
SCODE Done(A...)
{
    return S_OK;
}

}  // namespace

SCODE ServerManager_FillDeviceCGIAdapter(TServerManagerOps *a)
{
    SDK_ASSERT(a != nullptr);
    TServerManagerOps t = {};
    t.pfInitial = Done;
    t.pfRelease = Done;
    t.pfCreateDevice = No;
    t.pfReleaseDevice = Done;
    t.pfConnect = No;
    t.pfSetConnectInfoEx = No;
    t.pfConnectEx = No;
    t.pfDisconnect = No;
    t.pfGetModelName = No;
    t.pfGetModelNameByFirmware = No;
    t.pfLoadRemoteConfig = No;
    t.pfUpdateRemoteConfig = No;
    t.pfCameraControl = No;
    t.pfClickToMove = No;
    t.pfUartWrite = No;
    t.pfUartRead = No;
    t.pfUartWriteRead = No;
    t.pfGetDIStatus = No;
    t.pfGetDOStatus = No;
    t.pfSetDOStatus = No;
    t.pfSendHttpCommand = No;
    t.pfSendHttpCommandRead = No;
    t.pfGetMotionWindow = No;
    t.pfSetMotionWindow = No;
    t.pfGetPrivacyMask = No;
    t.pfSetPrivacyMask = No;
    t.pfOpenAsync = No;
    t.pfLoadRemoteConfigAsync = No;
    t.pfUpdateRemoteConfigAsync = No;
    t.pfCameraControlAsync = No;
    t.pfClickToMoveAsync = No;
    t.pfUartWriteAsync = No;
    t.pfUartReadAsync = No;
    t.pfUartWriteReadAsync = No;
    t.pfGetDIStatusAsync = No;
    t.pfGetDOStatusAsync = No;
    t.pfSetDOStatusAsync = No;
    t.pfSendHttpCommandAsync = No;
    t.pfSendHttpCommandReadAsync = No;
    t.pfGetMotionWindowAsync = No;
    t.pfSetMotionWindowAsync = No;
    t.pfGetPrivacyMaskAsync = No;
    t.pfSetPrivacyMaskAsync = No;
    t.pfSetParameterPrefix = No;
    t.pfGetParameter = No;
    t.pfSetParameter = No;
    t.pfListParameterNames = No;
    t.pfReadHttpData = No;
    t.pfReadHttpDataAsync = No;
    t.pfCloseHttpRequest = Done;
    t.pfCancelHttpRequest = No;
    t.pfSendHttpCommandReadEx = Done;
    t.pfSendHttpsCommand = No;
    t.pfSendHttpsCommandRead = No;
    t.pfSendHttpsCommandAsync = No;
    *a = t;
    return S_OK;
}
