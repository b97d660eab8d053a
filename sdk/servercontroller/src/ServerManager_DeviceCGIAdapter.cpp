// The older-generation driver's side of the device API: its operation table
// and its adapter. Everything that touches the older driver's own table lives
// here; its completions come back through ServerManager_OnDeviceCGIEvent.
#include <cstdlib>
#include <cstring>

#include "ServerManagerPriv.h"

// Allocates a table and lets the driver fill it. The caller owns the result and returns it through
// ServerManager_ReleaseDeviceCGIOps; *pptOps is untouched on failure.
SCODE ServerManager_CreateDeviceCGIOps(TDeviceCGIOps **pptOps)
{
    SDK_ASSERT(pptOps != nullptr);
    TDeviceCGIOps *t = (TDeviceCGIOps *)std::calloc(1, sizeof(TDeviceCGIOps));
    if (t == nullptr)
        return ERR_OUT_OF_MEMORY;
    DeviceCGI_GetOps(t);
    *pptOps = t;
    return S_OK;
}

// Accepts a null table, so teardown can call it whether or not creation succeeded, and clears the
// pointer so that a second call does nothing.
SCODE ServerManager_ReleaseDeviceCGIOps(TDeviceCGIOps **pptOps)
{
    if (pptOps != nullptr && *pptOps != nullptr) {
        std::free(*pptOps);
        *pptOps = nullptr;
    }
    return S_OK;
}

namespace {

#define SM_DC_VERSION 0x13000206u
#define SM_DC_VALUE_SIZE 260u

const TDeviceCGIOps &Ops(const TSMDev *d)
{
    return *d->ptController->ptDCOps;
}

TDeviceCGIContext *Ctx(const TSMDev *d)
{
    return (TDeviceCGIContext *)d->pvCtx;
}

// Files the record under its event number, where ServerManager_OnDeviceCGIEvent looks it up. Only
// the pointer is kept, so the record must live until the event has been delivered, and a second
// start with the same number replaces the first one's record.
void Store(TSMDev *d, int iEvent, TSMNotify *n)
{
    d->aptNotify[iEvent - SM_EVENT_BASE] = const_cast<TServerManagerNotify *>(n);
}

// Stands in for slots this driver cannot serve. As a template it takes on whatever parameter list
// the slot has, so one name fits them all.
template <typename... A> SCODE No(A...)
{
    return ERR_NOT_SUPPORTED;
}
template <typename... A> SCODE Done(A...)
{
    return S_OK;
}

SCODE Initial(TServerController *c)
{
    return c->ptDCOps->pfInitial(&c->hDCPool, (int32_t)c->dwSlotCount, 0, SM_DC_VERSION);
}

SCODE Release(TServerController *c)
{
    return c->ptDCOps->pfRelease(&c->hDCPool);
}

// pvCtx is set only on success. After a failure it stays as it was, so ServerManager_DeleteDevice
// does not release a context that was never made.
SCODE CreateDevice(TServerController *c, TSMDev *d)
{
    TDeviceCGIContext *ptCtx = nullptr;
    SCODE sc = c->ptDCOps->pfCreateDevice(c->hDCPool, &ptCtx);
    if (sc == S_OK)
        d->pvCtx = ptCtx;
    return sc;
}

// The driver's result is dropped on purpose: an error returned here would make
// ServerManager_DeleteDevice stop and keep the handle.
SCODE ReleaseDevice(TSMDev *d)
{
    (void)Ops(d).pfReleaseDevice(Ctx(d));
    return S_OK;
}

// A property port of 0 means the default, as the current driver reads it.
int32_t HttpPort(const TDeviceProperty &p)
{
    // Negative ports also become 80 here, although ApplyDefaults replaces only 0.
    return p.iHttpPort > 0 ? p.iHttpPort : 80;
}

// Registers the event router with d as its user pointer, which is how a completion finds its way
// back to this handle. The handle must therefore outlive the connection.
SCODE LogIn(TSMDev *d, int32_t bAsync)
{
    const TDeviceProperty &p = d->tProp;
    return Ops(d).pfConnect(Ctx(d), p.szHost, p.szUser, p.szPassword, nullptr, HttpPort(p), 0, p.iTimeout,
                            ServerManager_OnDeviceCGIEvent, d, 1, bAsync);
}

// One slot serves both forms: without a record the login blocks, with one it is started
// asynchronously and event 100 reports the outcome. The record is filed first, since the event may
// arrive before LogIn returns.
SCODE Connect(TSMDev *d, TSMNotify *n)
{
    if (n != nullptr)
        Store(d, 100, n);
    return LogIn(d, n != nullptr ? 1 : 0);
}

SCODE ConnectEx(TSMDev *d)
{
    const TDeviceProperty &p = d->tProp;
    return Ops(d).pfConnectEx(Ctx(d), p.szHost, p.szUser, p.szPassword, nullptr, HttpPort(p), 0, p.iTimeout,
                              ServerManager_OnDeviceCGIEvent, d, 1);
}

SCODE Disconnect(TSMDev *d, int32_t)
{
    return Ops(d).pfDisconnect(Ctx(d));
}

// The same buffer goes through both driver calls, and its content after the second is what the
// caller gets. A longer text is cut without an error: with dwSize 8, a text of 12 characters is
// returned as its first 7.
SCODE GetModelName(TSMDev *d, char *pszModel, uint32_t dwSize)
{
    char szVersion[256] = {};
    SCODE sc = Ops(d).pfGetFirmwareVersion(Ctx(d), szVersion);
    if (sc == S_OK)
        sc = Ops(d).pfCheckFirmwareVersion(Ctx(d), szVersion);
    // With a size of 0, dwSize - 1 would wrap to a huge value, and there is no room even for a
    // terminator; nothing is written then.
    if (sc == S_OK && dwSize > 0) {
        size_t n = strnlen(szVersion, sizeof(szVersion) - 1);
        n = n < dwSize - 1 ? n : dwSize - 1;
        std::memcpy(pszModel, szVersion, n);
        pszModel[n] = '\0';
    }
    return sc;
}

SCODE LoadRemoteConfig(TSMDev *d)
{
    return Ops(d).pfLoadRemoteConfig(Ctx(d), 0);
}

SCODE UpdateRemoteConfig(TSMDev *d)
{
    return Ops(d).pfUpdateRemoteConfig(Ctx(d), 0);
}

// Channels count from 1 in this API and from 0 in the driver call, and the command numbers are
// shifted by 200: channel 1 with command 3 is sent as 0 and 203.
SCODE CameraControl(TSMDev *d, uint32_t dwChannel, uint32_t dwCommand, const char *pszText, int32_t)
{
    return Ops(d).pfCameraControl(Ctx(d), (int32_t)dwChannel - 1, (int32_t)dwCommand + 200, pszText, 0);
}

SCODE ClickToMove(TSMDev *d, uint32_t dwChannel, uint32_t, int32_t iX, int32_t iY, uint32_t, uint32_t, int32_t)
{
    return Ops(d).pfClickToMove(Ctx(d), (int32_t)dwChannel, iX, iY, 0);
}

// The older driver takes serial data as text; the caller's bytes are not
// terminated.
char *DataText(const uint8_t *pbyData, uint32_t dwLength)
{
    // The extra byte holds the terminator, so a length of 0 yields an empty text. The caller frees
    // the result. A zero byte inside the data ends the text early for a reader of strings.
    char *psz = (char *)std::malloc((size_t)dwLength + 1);
    if (psz != nullptr) {
        if (dwLength > 0)
            std::memcpy(psz, pbyData, dwLength);
        psz[dwLength] = '\0';
    }
    return psz;
}

SCODE UartWriteText(TSMDev *d, uint32_t dwPort, const uint8_t *pbyData, uint32_t dwLength, int32_t bAsync)
{
    char *psz = DataText(pbyData, dwLength);
    if (psz == nullptr)
        return ERR_OUT_OF_MEMORY;
    SCODE sc = Ops(d).pfUartWrite(Ctx(d), (int32_t)dwPort, psz, bAsync);
    std::free(psz);
    return sc;
}

SCODE UartWrite(TSMDev *d, uint32_t dwPort, const uint8_t *pbyData, uint32_t dwLength, int32_t)
{
    return UartWriteText(d, dwPort, pbyData, dwLength, 0);
}

// On entry *pdwSize is the buffer's capacity, on return the length of the text in it. "OK" in a
// 64-byte buffer gives 2; a buffer filled without a terminator gives the full capacity.
void KeptLength(const char *pchBuffer, uint32_t *pdwSize)
{
    *pdwSize = (uint32_t)strnlen(pchBuffer, *pdwSize);
}

SCODE UartRead(TSMDev *d, uint32_t dwPort, char *pchBuffer, uint32_t *pdwSize, uint32_t dwFlush, uint32_t dwWait)
{
    SCODE sc =
        Ops(d).pfUartRead(Ctx(d), (int32_t)dwPort, pchBuffer, (int32_t)*pdwSize, (int32_t)dwFlush, (int32_t)dwWait, 0);
    // After a failure *pdwSize keeps the capacity the caller passed in.
    if (sc == S_OK)
        KeptLength(pchBuffer, pdwSize);
    return sc;
}

// Combines the two conversions: the data goes out as a terminated copy, and the reply's length is
// measured afterwards. The copy is freed on both outcomes.
SCODE UartWriteRead(TSMDev *d, uint32_t dwPort, const uint8_t *pbyData, uint32_t dwLength, char *pchBuffer,
                    uint32_t *pdwSize, uint32_t dwFlush, uint32_t dwWait)
{
    char *psz = DataText(pbyData, dwLength);
    if (psz == nullptr)
        return ERR_OUT_OF_MEMORY;
    SCODE sc = Ops(d).pfUartWriteRead(Ctx(d), (int32_t)dwPort, psz, pchBuffer, (int32_t)*pdwSize, (int32_t)dwFlush,
                                      (int32_t)dwWait, 0);
    std::free(psz);
    if (sc == S_OK)
        KeptLength(pchBuffer, pdwSize);
    return sc;
}

SCODE GetDIStatus(TSMDev *d, int32_t *piStates, uint32_t *pdwCount)
{
    int32_t aiRaw[4] = {};
    SCODE sc = Ops(d).pfGetDIStatus(Ctx(d), &aiRaw[0], &aiRaw[1], &aiRaw[2], &aiRaw[3], 0);
    // The count comes back as the number of inputs with a known level, not as the number of
    // entries written. Readings of level 1, none, level 2, none with room for 4 give 1, 0, 2, 0
    // and a count of 2.
    if (sc == S_OK)
        ServerManager_StatesFromDeviceCGI(aiRaw, piStates, pdwCount);
    return sc;
}

SCODE SetDOStatusFlag(TSMDev *d, const int32_t *piStates, uint32_t dwCount, int32_t bAsync)
{
    int32_t aiRaw[4];
    // At most four states are passed on, so a count of 6 becomes 4. States other than 1 and 2 are
    // sent as 0.
    uint32_t n = ServerManager_StatesToDeviceCGI(piStates, dwCount, aiRaw);
    return Ops(d).pfSetDOStatus(Ctx(d), aiRaw, (int32_t)n, bAsync);
}

SCODE SetDOStatus(TSMDev *d, const int32_t *piStates, uint32_t dwCount, int32_t)
{
    return SetDOStatusFlag(d, piStates, dwCount, 0);
}

SCODE SendHttpCommand(TSMDev *d, const char *pszUrl, int32_t bPost)
{
    return Ops(d).pfSendHttpCommand(Ctx(d), pszUrl, bPost, 0);
}

// The size cell is shared with the driver: signed and unsigned forms of one
// type may alias.
SCODE SendHttpCommandRead(TSMDev *d, const char *pszUrl, int32_t bPost, char *pchBuffer, uint32_t *pdwSize, TSMReq **)
{
    return Ops(d).pfSendHttpCommandRead(Ctx(d), pszUrl, pchBuffer, reinterpret_cast<int32_t *>(pdwSize), bPost, 0);
}

// Windows beyond the number reported are not written, so the caller's earlier content stays in
// them.
SCODE GetMotionWindow(TSMDev *d, uint32_t, TMDInfo *ptInfo)
{
    TDeviceCGIMotionWindow at[3] = {};
    int32_t iCount = 0;
    SCODE sc = Ops(d).pfGetMotionWindow(Ctx(d), at, &iCount, 1, 0);
    if (sc != S_OK)
        return sc;
    // The driver's count is limited to the three entries of the local array, which is also the
    // index range used on the caller's side: -1 becomes 0 and 5 becomes 3.
    int32_t n = iCount < 0 ? 0 : (iCount > 3 ? 3 : iCount);
    for (int32_t i = 0; i < n; ++i) {
        TMDWindow &w = ptInfo->atWindow[i];
        std::memcpy(w.szName, at[i].szName, sizeof(w.szName));
        // The copy takes a fixed number of bytes, so the last one is forced to zero in case the
        // name fills the field.
        w.szName[sizeof(w.szName) - 1] = '\0';
        w.iLeft = at[i].iLeft;
        w.iTop = at[i].iTop;
        w.iWidth = at[i].iWidth;
        w.iHeight = at[i].iHeight;
        w.iObjSize = at[i].iObjectSize;
        w.iSensitivity = at[i].iSensitivity;
        w.iEnable = at[i].bEnabled;
    }
    return S_OK;
}

// Sends all three windows each time. To change one, the caller has to supply the other two with
// their present values.
SCODE SetMotionWindow(TSMDev *d, uint32_t, const TMDInfo *ptInfo, int32_t)
{
    TDeviceCGIMotionWindow at[3] = {};
    for (int i = 0; i < 3; ++i) {
        const TMDWindow &w = ptInfo->atWindow[i];
        std::memcpy(at[i].szName, w.szName, sizeof(at[i].szName));
        at[i].szName[sizeof(at[i].szName) - 1] = '\0';
        at[i].iLeft = w.iLeft;
        at[i].iTop = w.iTop;
        at[i].iWidth = w.iWidth;
        at[i].iHeight = w.iHeight;
        at[i].iObjectSize = w.iObjSize;
        at[i].iSensitivity = w.iSensitivity;
        at[i].bEnabled = w.iEnable;
    }
    return Ops(d).pfSetMotionWindow(Ctx(d), at, 1, 0);
}

// The pattern of the asynchronous slots: file the record under the operation's event number, then
// start the driver with the flag 1. In the reverse order an early event would find no record, or
// an old one.
SCODE LoadRemoteConfigAsync(TSMDev *d, TSMNotify *n)
{
    Store(d, 101, n);
    return Ops(d).pfLoadRemoteConfig(Ctx(d), 1);
}

SCODE UpdateRemoteConfigAsync(TSMDev *d, TSMNotify *n)
{
    Store(d, 102, n);
    return Ops(d).pfUpdateRemoteConfig(Ctx(d), 1);
}

SCODE CameraControlAsync(TSMDev *d, uint32_t dwChannel, uint32_t dwCommand, const char *pszText, TSMNotify *n, int32_t)
{
    Store(d, 107, n);
    return Ops(d).pfCameraControl(Ctx(d), (int32_t)dwChannel - 1, (int32_t)dwCommand + 200, pszText, 1);
}

SCODE ClickToMoveAsync(TSMDev *d, uint32_t dwChannel, uint32_t, int32_t iX, int32_t iY, uint32_t, uint32_t,
                       TSMNotify *n, int32_t)
{
    Store(d, 108, n);
    return Ops(d).pfClickToMove(Ctx(d), (int32_t)dwChannel, iX, iY, 1);
}

SCODE UartWriteAsync(TSMDev *d, uint32_t dwPort, const uint8_t *pbyData, uint32_t dwLength, TSMNotify *n, int32_t)
{
    Store(d, 106, n);
    return UartWriteText(d, dwPort, pbyData, dwLength, 1);
}

// One serial read per handle at a time: its reply buffer waits for the event.
SCODE TakeReplyBuffer(TSMDev *d, uint32_t dwSize)
{
    // A buffer still present means that a read is waiting for its event. Events 105 and 112 share
    // this one buffer, so a plain read also blocks a write-and-read, and the reverse.
    if (d->pszTempReply != nullptr)
        return (SCODE)0xFFFFFFFFu;
    // The zeroed extra byte keeps the reply terminated even when all dwSize bytes are filled.
    d->pszTempReply = (char *)std::calloc((size_t)dwSize + 1, 1);
    return d->pszTempReply != nullptr ? S_OK : ERR_OUT_OF_MEMORY;
}

// A start the driver refused sends no event, so the buffer would never be
// given back and every later read refused.
SCODE KeepReplyBufferIf(TSMDev *d, SCODE sc)
{
    if (sc != S_OK) {
        std::free(d->pszTempReply);
        d->pszTempReply = nullptr;
    }
    return sc;
}

// The buffer is claimed before the record is filed, so a refused second read does not replace the
// record of the one still running. The router frees the buffer right after the callback, so a
// callback that needs the reply later must copy it.
SCODE UartReadAsync(TSMDev *d, uint32_t dwPort, uint32_t dwSize, uint32_t dwFlush, uint32_t dwWait, TSMNotify *n,
                    int32_t)
{
    SCODE sc = TakeReplyBuffer(d, dwSize);
    if (sc != S_OK)
        return sc;
    Store(d, 105, n);
    return KeepReplyBufferIf(d, Ops(d).pfUartRead(Ctx(d), (int32_t)dwPort, d->pszTempReply, (int32_t)dwSize,
                                                  (int32_t)dwFlush, (int32_t)dwWait, 1));
}

// Here the caller's data is a text and the word after it is not a length.
SCODE UartWriteReadAsync(TSMDev *d, uint32_t dwPort, const uint8_t *pbyData, uint32_t, uint32_t dwSize,
                         uint32_t dwFlush, uint32_t dwWait, TSMNotify *n, int32_t)
{
    SCODE sc = TakeReplyBuffer(d, dwSize);
    if (sc != S_OK)
        return sc;
    Store(d, 112, n);
    // The text goes to the driver without a copy, so it must already be terminated, unlike the
    // data of the blocking form.
    return KeepReplyBufferIf(d, Ops(d).pfUartWriteRead(Ctx(d), (int32_t)dwPort, (const char *)pbyData, d->pszTempReply,
                                                       (int32_t)dwSize, (int32_t)dwFlush, (int32_t)dwWait, 1));
}

// The callback for event 103 receives four converted states that live on the router's stack, so
// they are valid only until it returns. A nonzero sub-code leaves them all 0.
SCODE GetDIStatusAsync(TSMDev *d, TSMNotify *n, int32_t)
{
    Store(d, 103, n);
    int32_t aiRaw[4] = {};
    return Ops(d).pfGetDIStatus(Ctx(d), &aiRaw[0], &aiRaw[1], &aiRaw[2], &aiRaw[3], 1);
}

SCODE SetDOStatusAsync(TSMDev *d, const int32_t *piStates, uint32_t dwCount, TSMNotify *n, int32_t)
{
    Store(d, 104, n);
    return SetDOStatusFlag(d, piStates, dwCount, 1);
}

SCODE SendHttpCommandAsync(TSMDev *d, const char *pszUrl, int32_t bPost, TSMNotify *n, TSMReq **)
{
    Store(d, 109, n);
    return Ops(d).pfSendHttpCommand(Ctx(d), pszUrl, bPost, 1);
}

// Shares event 109 with SendHttpCommandAsync, so starting either one replaces the record of the
// other. The buffer and the size cell are the caller's own; no copy is made here.
SCODE SendHttpCommandReadAsync(TSMDev *d, const char *pszUrl, int32_t bPost, char *pchBuffer, uint32_t *pdwSize,
                               TSMNotify *n)
{
    Store(d, 109, n);
    return Ops(d).pfSendHttpCommandRead(Ctx(d), pszUrl, pchBuffer, reinterpret_cast<int32_t *>(pdwSize), bPost, 1);
}

// Turns a parameter name into the id and instance the driver works with; the device's generation
// is part of the lookup. Both outputs are preset, so they hold defined values even if the parser
// fails without writing them.
SCODE Classify(const TSMDev *d, const char *pszName, int32_t *piId, int32_t *piInstance)
{
    *piId = -1;
    *piInstance = 0;
    return ServerManager_ParseParamName(pszName, d->iGeneration, piId, piInstance);
}

SCODE GetParameter(TSMDev *d, const char *pszName, char *pszValue, uint32_t *pdwLength)
{
    int32_t iId, iInstance;
    SCODE sc = Classify(d, pszName, &iId, &iInstance);
    if (sc != S_OK)
        return sc;
    char szRaw[SM_DC_VALUE_SIZE] = {};
    sc = Ops(d).pfGetParameterById(Ctx(d), szRaw, (uint32_t)iId, iInstance);
    if (sc != S_OK)
        return sc;
    szRaw[sizeof(szRaw) - 1] = '\0';
    // For id 72 the words yes and no come back as 3600 and 0. A value too long for the caller is
    // cut and reported: "camera" with a buffer of 4 gives "cam", a length of 6 and SC_E_CUT.
    return ServerManager_DeviceCGIValue(iId, szRaw, pszValue, pdwLength);
}

SCODE SetParameter(TSMDev *d, const char *pszName, const char *pszValue, int32_t)
{
    int32_t iId, iInstance;
    SCODE sc = Classify(d, pszName, &iId, &iInstance);
    if (sc != S_OK)
        return sc;
    // The text is passed on as given; the word conversion GetParameter applies to id 72 has no
    // counterpart here.
    return Ops(d).pfSetParameterById(Ctx(d), pszValue, (uint32_t)iId, iInstance);
}

}  // namespace

// Fills the table through which the device API reaches this driver. Operations it lacks get No, so
// a call to them returns ERR_NOT_SUPPORTED instead of going through a null pointer. A new slot in
// TServerManagerOps needs an entry here, or it stays null.
SCODE ServerManager_FillDeviceCGIAdapter(TServerManagerOps *a)
{
    SDK_ASSERT(a != nullptr);
    TServerManagerOps t = {};
    t.pfInitial = Initial;
    t.pfRelease = Release;
    t.pfCreateDevice = CreateDevice;
    t.pfReleaseDevice = ReleaseDevice;
    t.pfConnect = Connect;
    t.pfSetConnectInfoEx = No;
    t.pfConnectEx = ConnectEx;
    t.pfDisconnect = Disconnect;
    t.pfGetModelName = GetModelName;
    t.pfGetModelNameByFirmware = No;
    t.pfLoadRemoteConfig = LoadRemoteConfig;
    t.pfUpdateRemoteConfig = UpdateRemoteConfig;
    t.pfCameraControl = CameraControl;
    t.pfClickToMove = ClickToMove;
    t.pfUartWrite = UartWrite;
    t.pfUartRead = UartRead;
    t.pfUartWriteRead = UartWriteRead;
    t.pfGetDIStatus = GetDIStatus;
    t.pfGetDOStatus = No;
    t.pfSetDOStatus = SetDOStatus;
    t.pfSendHttpCommand = SendHttpCommand;
    t.pfSendHttpCommandRead = SendHttpCommandRead;
    t.pfGetMotionWindow = GetMotionWindow;
    t.pfSetMotionWindow = SetMotionWindow;
    t.pfGetPrivacyMask = No;
    t.pfSetPrivacyMask = No;
    // An asynchronous login with this driver goes through pfConnect with a record instead.
    t.pfOpenAsync = No;
    t.pfLoadRemoteConfigAsync = LoadRemoteConfigAsync;
    t.pfUpdateRemoteConfigAsync = UpdateRemoteConfigAsync;
    t.pfCameraControlAsync = CameraControlAsync;
    t.pfClickToMoveAsync = ClickToMoveAsync;
    t.pfUartWriteAsync = UartWriteAsync;
    t.pfUartReadAsync = UartReadAsync;
    t.pfUartWriteReadAsync = UartWriteReadAsync;
    t.pfGetDIStatusAsync = GetDIStatusAsync;
    t.pfGetDOStatusAsync = No;
    t.pfSetDOStatusAsync = SetDOStatusAsync;
    t.pfSendHttpCommandAsync = SendHttpCommandAsync;
    t.pfSendHttpCommandReadAsync = SendHttpCommandReadAsync;
    t.pfGetMotionWindowAsync = No;
    t.pfSetMotionWindowAsync = No;
    t.pfGetPrivacyMaskAsync = No;
    t.pfSetPrivacyMaskAsync = No;
    t.pfSetParameterPrefix = No;
    t.pfGetParameter = GetParameter;
    t.pfSetParameter = SetParameter;
    t.pfListParameterNames = No;
    t.pfReadHttpData = No;
    t.pfReadHttpDataAsync = No;
    // The HTTP functions above never fill in the request handle they are offered, so there is
    // nothing to close and closing simply succeeds.
    t.pfCloseHttpRequest = Done;
    t.pfCancelHttpRequest = No;
    t.pfSendHttpCommandReadEx = Done;
    t.pfSendHttpsCommand = No;
    t.pfSendHttpsCommandRead = No;
    t.pfSendHttpsCommandAsync = No;
    *a = t;
    return S_OK;
}
