// The current-generation driver's operation table and its adapter: every
// public slot translated into the driver's form.
#include <cstdlib>
#include <cstring>

#include "ServerManagerPriv.h"
#include "CommonFunc.h"
#include "servercontroller/ServerController.h"

// Connects the manager's public device interface to the ServerController driver. One half builds a
// heap table of driver entry points; the other fills the manager's operation table with small
// adapters that fetch the driver table through the device's controller and pass on the driver's
// own handle from pvCtx. Asynchronous calls travel with a heap wrapper that
// ServerManager_OnAsyncDone unpacks to restore the caller's context and device before calling
// back. The driver table must be in ptSCOps before the first adapter runs, the core must be
// created before devices, and the table must outlive both, as each forwarded call reads it again.
SCODE ServerManager_CreateServerControllerOps(TServerControllerOps **pptOps)
{
    SDK_ASSERT(pptOps != nullptr);
    // Zeroed memory means that a slot left out of the assignments below would be a null pointer
    // and not a random address. On failure *pptOps is left as it was, so the caller must go by the
    // return code.
    TServerControllerOps *t = (TServerControllerOps *)std::calloc(1, sizeof(TServerControllerOps));
    if (t == nullptr)
        return ERR_OUT_OF_MEMORY;
    // Slots are assigned by name, so their order here is free, unlike the positional list in
    // ServerManager_FillServerControllerAdapter.
    t->pfCreateCore = ServerController_CreateCore;
    t->pfReleaseCore = ServerController_ReleaseCore;
    t->pfGetCoreVersion = ServerController_GetCoreVersion;
    t->pfCreateDevice = ServerController_CreateDevice;
    t->pfReleaseDevice = ServerController_ReleaseDevice;
    t->pfDisconnect = ServerController_Disconnect;
    t->pfSetConnectInfo = ServerController_SetConnectInfo;
    t->pfSetConnectInfoEx = ServerController_SetConnectInfoEx;
    t->pfGetModelName = ServerController_GetModelName;
    t->pfGetModelNameByFirmware = ServerController_GetModelNameByFirmware;
    t->pfLoadRemoteConfig = ServerController_LoadRemoteConfig;
    t->pfUpdateRemoteConfig = ServerController_UpdateRemoteConfig;
    t->pfCameraControl = ServerController_CameraControl;
    t->pfClickToMove = ServerController_ClickToMove;
    t->pfUartWrite = ServerController_UartWrite;
    t->pfUartRead = ServerController_UartRead;
    t->pfGetDIStatus = ServerController_GetDIStatus;
    t->pfGetDOStatus = ServerController_GetDOStatus;
    t->pfSetDOStatus = ServerController_SetDOStatus;
    t->pfSendHttpCommand = ServerController_SendHttpCommand;
    t->pfSendHttpCommandRead = ServerController_SendHttpCommandRead;
    t->pfReadHttpData = ServerController_ReadHttpData;
    t->pfGetMotionWindow = ServerController_GetMotionWindow;
    t->pfSetMotionWindow = ServerController_SetMotionWindow;
    t->pfGetPrivacyMask = ServerController_GetPrivacyMask;
    t->pfSetPrivacyMask = ServerController_SetPrivacyMask;
    t->pfOpenAsync = ServerController_OpenAsync;
    t->pfLoadRemoteConfigAsync = ServerController_LoadRemoteConfigAsync;
    t->pfUpdateRemoteConfigAsync = ServerController_UpdateRemoteConfigAsync;
    t->pfCameraControlAsync = ServerController_CameraControlAsync;
    t->pfClickToMoveAsync = ServerController_ClickToMoveAsync;
    t->pfUartWriteAsync = ServerController_UartWriteAsync;
    t->pfUartReadAsync = ServerController_UartReadAsync;
    t->pfGetDIStatusAsync = ServerController_GetDIStatusAsync;
    t->pfGetDOStatusAsync = ServerController_GetDOStatusAsync;
    t->pfSetDOStatusAsync = ServerController_SetDOStatusAsync;
    t->pfSendHttpCommandAsync = ServerController_SendHttpCommandAsync;
    t->pfReadHttpDataAsync = ServerController_ReadHttpDataAsync;
    t->pfGetMotionWindowAsync = ServerController_GetMotionWindowAsync;
    t->pfSetMotionWindowAsync = ServerController_SetMotionWindowAsync;
    t->pfGetPrivacyMaskAsync = ServerController_GetPrivacyMaskAsync;
    t->pfSetPrivacyMaskAsync = ServerController_SetPrivacyMaskAsync;
    t->pfCloseHttpRequest = ServerController_CloseHttpRequest;
    t->pfCancelHttpRequest = ServerController_CancelHttpRequest;
    t->pfSetParameterPrefix = ServerController_SetParameterPrefix;
    t->pfGetParameter = ServerController_GetParameter;
    t->pfSetParameter = ServerController_SetParameter;
    t->pfListParameterNames = ServerController_ListParameterNames;
    t->pfSendHttpCommandReadEx = ServerController_SendHttpCommandReadEx;
    t->pfSendHttpsCommand = ServerController_SendHttpsCommand;
    t->pfSendHttpsCommandRead = ServerController_SendHttpsCommandRead;
    t->pfSendHttpsCommandAsync = ServerController_SendHttpsCommandAsync;
    *pptOps = t;
    return S_OK;
}

// Frees the table itself and clears the caller's variable, so a second call with the same variable
// finds null and does nothing. A null argument or an empty variable also gives S_OK. Release
// devices and the core first: their release calls go through this table.
SCODE ServerManager_ReleaseServerControllerOps(TServerControllerOps **pptOps)
{
    if (pptOps != nullptr && *pptOps != nullptr) {
        std::free(*pptOps);
        *pptOps = nullptr;
    }
    return S_OK;
}

namespace {

// The driver's notify record of one asynchronous call and the way back to
// the caller's, in one allocation.
struct TServerManagerAsyncWrapper {
    // The driver is handed the address of this member. The way back to the wrapper runs through
    // its pvContext, not through its address, so the member's position in the struct doesn't
    // matter.
    TServerManagerNotify tDriver;  // {ServerManager_OnAsyncDone, this}
    // Borrowed, not copied: it is read again at completion, so the caller's record must stay valid
    // until its callback is entered.
    const TServerManagerNotify *ptCaller;
    // The manager's device, put into the notify info so that the callback sees the handle its
    // caller knows and not the driver's.
    TServerManagerDevice *ptDevice;
};

// Needs d->ptController and its ptSCOps to be set; neither is checked here. The table is looked up
// on each call and never cached in the device.
TServerControllerOps *Ops(const TSMDev *d)
{
    return d->ptController->ptSCOps;
}
// The driver's device handle, stored in pvCtx by CreateDevice. Adapters hand this to the driver,
// never the manager's device itself.
TSCDev *Ctx(const TSMDev *d)
{
    return (TSCDev *)d->pvCtx;
}

// Calls fn with the wrapper in place of the caller's notify record; the
// wrapper goes when the driver refused the start (no callback will come).
template <typename F> SCODE Wrapped(TSMDev *d, TSMNotify *ptNotify, F fn)
{
    // One wrapper per started call, so several asynchronous calls on one device can be pending
    // without sharing state.
    TServerManagerAsyncWrapper *w = (TServerManagerAsyncWrapper *)std::calloc(1, sizeof(TServerManagerAsyncWrapper));
    if (w == nullptr)
        return ERR_OUT_OF_MEMORY;
    w->tDriver.pfNotify = ServerManager_OnAsyncDone;
    // Must be set before fn runs, because ServerManager_OnAsyncDone finds the wrapper only through
    // this pointer.
    w->tDriver.pvContext = w;
    w->ptCaller = ptNotify;
    w->ptDevice = d;
    // fn runs to its end here, which is why the callers' lambdas may capture their arguments by
    // reference. The completion may free w before fn returns, so after a success only sc is looked
    // at and w must not be touched.
    SCODE sc = fn(&w->tDriver);
    // Tests for failure and not for "other than S_OK": with any success code the wrapper belongs
    // to the pending completion. This relies on the driver never both refusing a call and
    // completing it, as each path frees w.
    if (SCODE_FAILED(sc))
        std::free(w);
    return sc;
}

SCODE NotSupported()
{
    return ERR_NOT_SUPPORTED;
}

// Has the driver create its core in c->ptSCCore, which CreateDevice and Release use later. The
// agent handle and slot count must already be in the controller.
SCODE Initial(TServerController *c)
{
    // Static storage keeps the array valid after this call returns.
    static const uint16_t kVersion[4] = {1, 4, 0, 1};
    return c->ptSCOps->pfCreateCore(&c->ptSCCore, c->hAgent, c->dwSlotCount, 0, kVersion);
}
SCODE Release(TServerController *c)
{
    return c->ptSCOps->pfReleaseCore(&c->ptSCCore);
}
// Takes the table from the controller argument and not through Ops(d), so d->ptController need not
// be set yet. The driver writes its handle straight into pvCtx, where Ctx reads it from then on.
SCODE CreateDevice(TServerController *c, TSMDev *d)
{
    return c->ptSCOps->pfCreateDevice(c->ptSCCore, (TSCDev **)&d->pvCtx);
}
// Passes the address of pvCtx, not its value, so the driver can change the stored handle as well
// as release the device.
SCODE ReleaseDevice(TSMDev *d)
{
    return Ops(d)->pfReleaseDevice((TSCDev **)&d->pvCtx);
}
// The notify record is ignored: this step only hands the device's stored properties to the driver,
// and the result is the return value. No callback follows from it, so a caller must not wait for
// one.
SCODE Connect(TSMDev *d, TSMNotify *)
{
    return Ops(d)->pfSetConnectInfo(Ctx(d), &d->tProp);
}
// Like Connect, but with the extra text argument; the integer argument is dropped.
SCODE SetConnectInfoEx(TSMDev *d, int32_t, const char *q)
{
    return Ops(d)->pfSetConnectInfoEx(Ctx(d), &d->tProp, q);
}
SCODE ConnectEx(TSMDev *)
{
    return NotSupported();
}
SCODE Disconnect(TSMDev *d, int32_t f)
{
    return Ops(d)->pfDisconnect(Ctx(d), f);
}
SCODE GetModelName(TSMDev *d, char *b, uint32_t n)
{
    return Ops(d)->pfGetModelName(Ctx(d), b, n);
}
SCODE GetModelNameByFirmware(TSMDev *d, char *b, uint32_t n)
{
    return Ops(d)->pfGetModelNameByFirmware(Ctx(d), b, n);
}
SCODE LoadRemoteConfig(TSMDev *d)
{
    return Ops(d)->pfLoadRemoteConfig(Ctx(d));
}
SCODE UpdateRemoteConfig(TSMDev *d)
{
    return Ops(d)->pfUpdateRemoteConfig(Ctx(d));
}
// The driver's form has one more argument before the channel, fixed at 0 here and in
// CameraControlAsync. The channel itself goes through unchanged, unlike in ClickToMove.
SCODE CameraControl(TSMDev *d, uint32_t ch, uint32_t cmd, const char *t, int32_t f)
{
    return Ops(d)->pfCameraControl(Ctx(d), 0, ch, cmd, t, f);
}
// The driver gets the channel plus one: public channel 0 arrives as 1, channel 3 as 4.
// ClickToMoveAsync does the same, and both must change together.
SCODE ClickToMove(TSMDev *d, uint32_t ch, uint32_t s, int32_t x, int32_t y, uint32_t w, uint32_t h, int32_t f)
{
    return Ops(d)->pfClickToMove(Ctx(d), ch + 1, s, x, y, w, h, f);
}
SCODE UartWrite(TSMDev *d, uint32_t p, const uint8_t *b, uint32_t n, int32_t f)
{
    return Ops(d)->pfUartWrite(Ctx(d), p, b, n, f);
}
SCODE UartRead(TSMDev *d, uint32_t p, char *b, uint32_t *n, uint32_t fl, uint32_t w)
{
    return Ops(d)->pfUartRead(Ctx(d), p, b, n, fl, w);
}
// Built from two driver calls, one after the other; nothing here keeps another call on the same
// port from coming between them.
SCODE UartWriteRead(TSMDev *d, uint32_t p, const uint8_t *data, uint32_t len, char *b, uint32_t *n, uint32_t fl,
                    uint32_t w)
{
    SCODE sc = Ops(d)->pfUartWrite(Ctx(d), p, data, len, 0);
    // The read runs only after exactly S_OK. Any other write result, a different success code
    // included, is returned as it is, with b and *n untouched.
    return sc == S_OK ? Ops(d)->pfUartRead(Ctx(d), p, b, n, fl, w) : sc;
}
SCODE GetDIStatus(TSMDev *d, int32_t *s, uint32_t *n)
{
    return Ops(d)->pfGetDIStatus(Ctx(d), s, n);
}
SCODE GetDOStatus(TSMDev *d, int32_t *s, uint32_t *n)
{
    return Ops(d)->pfGetDOStatus(Ctx(d), s, n);
}
SCODE SetDOStatus(TSMDev *d, const int32_t *s, uint32_t n, int32_t f)
{
    return Ops(d)->pfSetDOStatus(Ctx(d), s, n, f);
}
SCODE SendHttpCommand(TSMDev *d, const char *u, int32_t p)
{
    return Ops(d)->pfSendHttpCommand(Ctx(d), u, p);
}
SCODE SendHttpCommandRead(TSMDev *d, const char *u, int32_t p, char *b, uint32_t *n, TSMReq **r)
{
    return Ops(d)->pfSendHttpCommandRead(Ctx(d), u, p, b, n, r);
}
SCODE GetMotionWindow(TSMDev *d, uint32_t ch, TMDInfo *w)
{
    return Ops(d)->pfGetMotionWindow(Ctx(d), ch, w);
}
SCODE SetMotionWindow(TSMDev *d, uint32_t ch, const TMDInfo *w, int32_t f)
{
    return Ops(d)->pfSetMotionWindow(Ctx(d), ch, w, f);
}
SCODE GetPrivacyMask(TSMDev *d, uint32_t ch, TPMInfo *w)
{
    return Ops(d)->pfGetPrivacyMask(Ctx(d), ch, w);
}
SCODE SetPrivacyMask(TSMDev *d, uint32_t ch, const TPMInfo *w, int32_t f)
{
    return Ops(d)->pfSetPrivacyMask(Ctx(d), ch, w, f);
}
// The pattern of the asynchronous adapters: the outer n is the caller's record, while the lambda's
// w is the wrapper's record, and w is what the driver must get. Passing n instead would skip the
// restoring of context and device and leak the wrapper.
SCODE OpenAsync(TSMDev *d, TSMNotify *n)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfOpenAsync(Ctx(d), w); });
}
SCODE LoadRemoteConfigAsync(TSMDev *d, TSMNotify *n)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfLoadRemoteConfigAsync(Ctx(d), w); });
}
SCODE UpdateRemoteConfigAsync(TSMDev *d, TSMNotify *n)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfUpdateRemoteConfigAsync(Ctx(d), w); });
}
// The public flag words of the asynchronous calls mean nothing to this
// driver, whose last argument is an optional request-handle cell: none is given.
SCODE CameraControlAsync(TSMDev *d, uint32_t ch, uint32_t cmd, const char *t, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfCameraControlAsync(Ctx(d), 0, ch, cmd, t, w, nullptr); });
}
// Applies the same channel shift as ClickToMove, so channel 0 is sent as 1. The width is named wd
// because w is the lambda's notify record.
SCODE ClickToMoveAsync(TSMDev *d, uint32_t ch, uint32_t s, int32_t x, int32_t y, uint32_t wd, uint32_t h, TSMNotify *n,
                       int32_t)
{
    return Wrapped(
        d, n, [&](TSMNotify *w) { return Ops(d)->pfClickToMoveAsync(Ctx(d), ch + 1, s, x, y, wd, h, w, nullptr); });
}
SCODE UartWriteAsync(TSMDev *d, uint32_t p, const uint8_t *b, uint32_t len, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfUartWriteAsync(Ctx(d), p, b, len, w, nullptr); });
}
SCODE UartReadAsync(TSMDev *d, uint32_t p, uint32_t sz, uint32_t fl, uint32_t wt, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfUartReadAsync(Ctx(d), p, sz, fl, wt, w, nullptr); });
}
// Refused before a wrapper is made, so the notify record is never used and no callback comes.
// UartWriteRead offers the blocking form.
SCODE UartWriteReadAsync(TSMDev *, uint32_t, const uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, TSMNotify *,
                         int32_t)
{
    return NotSupported();
}
SCODE GetDIStatusAsync(TSMDev *d, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfGetDIStatusAsync(Ctx(d), w, nullptr); });
}
SCODE GetDOStatusAsync(TSMDev *d, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfGetDOStatusAsync(Ctx(d), w, nullptr); });
}
SCODE SetDOStatusAsync(TSMDev *d, const int32_t *s, uint32_t c, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfSetDOStatusAsync(Ctx(d), s, c, w, nullptr); });
}
// Here the request cell is the caller's and goes on to the driver, unlike the control calls above,
// which pass null.
SCODE SendHttpCommandAsync(TSMDev *d, const char *u, int32_t p, TSMNotify *n, TSMReq **r)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfSendHttpCommandAsync(Ctx(d), u, p, w, r); });
}
// Refused at once, without touching the buffer, the length or the notify record.
SCODE SendHttpCommandReadAsync(TSMDev *, const char *, int32_t, char *, uint32_t *, TSMNotify *)
{
    return NotSupported();
}
SCODE GetMotionWindowAsync(TSMDev *d, uint32_t ch, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfGetMotionWindowAsync(Ctx(d), ch, w, nullptr); });
}
SCODE SetMotionWindowAsync(TSMDev *d, uint32_t ch, const TMDInfo *m, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfSetMotionWindowAsync(Ctx(d), ch, m, w, nullptr); });
}
SCODE GetPrivacyMaskAsync(TSMDev *d, uint32_t ch, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfGetPrivacyMaskAsync(Ctx(d), ch, w, nullptr); });
}
SCODE SetPrivacyMaskAsync(TSMDev *d, uint32_t ch, const TPMInfo *m, TSMNotify *n, int32_t)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfSetPrivacyMaskAsync(Ctx(d), ch, m, w, nullptr); });
}
SCODE SetParameterPrefix(TSMDev *d, const char *p)
{
    return Ops(d)->pfSetParameterPrefix(Ctx(d), p);
}
SCODE GetParameter(TSMDev *d, const char *k, char *v, uint32_t *n)
{
    return Ops(d)->pfGetParameter(Ctx(d), k, v, n);
}
SCODE SetParameter(TSMDev *d, const char *k, const char *v, int32_t e)
{
    return Ops(d)->pfSetParameter(Ctx(d), k, v, e);
}
SCODE ListParameterNames(TSMDev *d, const char *p, char *b, uint32_t *n)
{
    return Ops(d)->pfListParameterNames(Ctx(d), p, b, n);
}
// Request calls are addressed by the request handle alone; the device only serves to find the
// driver table.
SCODE ReadHttpData(TSMDev *d, TSMReq *r, char *b, uint32_t *n)
{
    return Ops(d)->pfReadHttpData(r, b, n);
}
// The device isn't passed to the driver here, but the wrapper still records it, so the callback
// gets it in hDevice.
SCODE ReadHttpDataAsync(TSMDev *d, TSMReq *r, char *b, uint32_t *n, TSMNotify *no)
{
    return Wrapped(d, no, [&](TSMNotify *w) { return Ops(d)->pfReadHttpDataAsync(r, b, n, w); });
}
SCODE CloseHttpRequest(TSMDev *d, TSMReq *r)
{
    return Ops(d)->pfCloseHttpRequest(r);
}
SCODE CancelHttpRequest(TSMDev *d, TSMReq *r)
{
    return Ops(d)->pfCancelHttpRequest(r);
}
// Works without a device: the agent comes from the controller and the target from the property
// record, so no CreateDevice is needed first.
SCODE SendHttpCommandReadEx(TServerController *c, const TDeviceProperty *p, const char *u, int32_t po, char *b,
                            uint32_t *n, int32_t t)
{
    // The cast turns a negative last argument into a large unsigned one: -1 reaches the driver as
    // 4294967295.
    return c->ptSCOps->pfSendHttpCommandReadEx(c->hAgent, p, u, po, b, n, (uint32_t)t);
}
SCODE SendHttpsCommand(TSMDev *d, const char *u, int32_t p)
{
    return Ops(d)->pfSendHttpsCommand(Ctx(d), u, p);
}
SCODE SendHttpsCommandRead(TSMDev *d, const char *u, int32_t p, char *b, uint32_t *n, TSMReq **r)
{
    return Ops(d)->pfSendHttpsCommandRead(Ctx(d), u, p, b, n, r);
}
SCODE SendHttpsCommandAsync(TSMDev *d, const char *u, int32_t p, TSMNotify *n, TSMReq **r)
{
    return Wrapped(d, n, [&](TSMNotify *w) { return Ops(d)->pfSendHttpsCommandAsync(Ctx(d), u, p, w, r); });
}

}  // namespace

// The driver's completion of every wrapped call. It rewrites the driver's info record in place and
// passes that same record on, so the caller's callback sees its own context and device. It must
// run once per started call, since it frees the wrapper.
void ServerManager_OnAsyncDone(TServerManagerNotifyInfo *ptInfo)
{
    // Has to be read first, because pvContext is overwritten two lines further down.
    TServerManagerAsyncWrapper *w = (TServerManagerAsyncWrapper *)ptInfo->pvContext;
    ptInfo->hDevice = w->ptDevice;
    ptInfo->pvContext = w->ptCaller->pvContext;
    // Copied out while the wrapper still exists, as ptCaller is reached through it.
    PFServerManagerNotify pf = w->ptCaller->pfNotify;
    // Freed before the callback and not after it, so nothing of this call is still held while the
    // caller's code runs, and that code may start new calls.
    std::free(w);
    pf(ptInfo);
}

// Overwrites the whole table with the adapters above; it allocates nothing and needs no driver
// table yet, as that is looked up when an adapter is called.
SCODE ServerManager_FillServerControllerAdapter(TServerManagerOps *a)
{
    // The list below is positional and must follow the member order of TServerManagerOps exactly.
    // The compiler catches a swap only when the signatures differ: GetDIStatus and GetDOStatus, or
    // SendHttpCommand and SendHttpsCommand, could change places unnoticed. A new member needs its
    // adapter at the matching position.
    SDK_ASSERT(a != nullptr);
    *a = TServerManagerOps{Initial,
                           Release,
                           CreateDevice,
                           ReleaseDevice,
                           Connect,
                           SetConnectInfoEx,
                           ConnectEx,
                           Disconnect,
                           GetModelName,
                           GetModelNameByFirmware,
                           LoadRemoteConfig,
                           UpdateRemoteConfig,
                           CameraControl,
                           ClickToMove,
                           UartWrite,
                           UartRead,
                           UartWriteRead,
                           GetDIStatus,
                           GetDOStatus,
                           SetDOStatus,
                           SendHttpCommand,
                           SendHttpCommandRead,
                           GetMotionWindow,
                           SetMotionWindow,
                           GetPrivacyMask,
                           SetPrivacyMask,
                           OpenAsync,
                           LoadRemoteConfigAsync,
                           UpdateRemoteConfigAsync,
                           CameraControlAsync,
                           ClickToMoveAsync,
                           UartWriteAsync,
                           UartReadAsync,
                           UartWriteReadAsync,
                           GetDIStatusAsync,
                           GetDOStatusAsync,
                           SetDOStatusAsync,
                           SendHttpCommandAsync,
                           SendHttpCommandReadAsync,
                           GetMotionWindowAsync,
                           SetMotionWindowAsync,
                           GetPrivacyMaskAsync,
                           SetPrivacyMaskAsync,
                           SetParameterPrefix,
                           GetParameter,
                           SetParameter,
                           ListParameterNames,
                           ReadHttpData,
                           ReadHttpDataAsync,
                           CloseHttpRequest,
                           CancelHttpRequest,
                           SendHttpCommandReadEx,
                           SendHttpsCommand,
                           SendHttpsCommandRead,
                           SendHttpsCommandAsync};
    return S_OK;
}
