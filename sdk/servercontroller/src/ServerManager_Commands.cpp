// HTTP commands and the device input/output calls: argument, handle, opened
// and generation checks, then the adapter slot.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ServerManagerPriv.h"

namespace {

// Which driver generation a call is open to. A device with iGeneration 0 is current, any other
// value is older.
enum Gen { kAny, kCurrentOnly, kOlderOnly };

bool Has(const TServerManagerNotify *n)
{
    return n != nullptr && n->pfNotify != nullptr;
}
bool Empty(const char *psz)
{
    return psz == nullptr || psz[0] == '\0';
}
bool Older(const TSMDev *d)
{
    return d->iGeneration != 0;
}
// The limit applies to POST only, and a URL of exactly SM_MAX_POST_URL characters still passes.
// strlen needs a real string, so callers test for null first in the same condition.
bool TooLong(const char *pszUrl, int bPost)
{
    return bPost && std::strlen(pszUrl) > SM_MAX_POST_URL;
}

// Reads the device without testing it, so it may only run after a handle check.
SCODE Gate(const TSMDev *d, Gen g)
{
    if (g == kCurrentOnly && Older(d))
        return ERR_NOT_SUPPORTED;
    if (g == kOlderOnly && !Older(d))
        return ERR_NOT_SUPPORTED;
    return S_OK;
}

// Handle, opened flag, generation.
SCODE Check(const TSMDev *d, Gen g)
{
    // A closed device of the wrong generation is reported as not opened, because the generation is
    // looked at last.
    SCODE sc = ServerManager_CheckOpened(d);
    return sc != S_OK ? sc : Gate(d, g);
}

// Generation tested before the opened flag.
SCODE CheckGenFirst(const TSMDev *d, Gen g)
{
    // Here a closed device of the wrong generation gives ERR_NOT_SUPPORTED, where Check would give
    // SM_E_NOT_OPENED. Swapping the two helpers changes what callers see.
    SCODE sc = ServerManager_CheckDevice(d);
    if (sc == S_OK)
        sc = Gate(d, g);
    if (sc == S_OK && !d->bOpened)
        sc = SM_E_NOT_OPENED;
    return sc;
}

// Wraps driver results before they reach the caller. Not every entry point uses it: several return
// the adapter's code unchanged, so look at each call before relying on a particular code.
SCODE Mapped(SCODE sc)
{
    return ServerManager_MapErrorCode(sc);
}

}  // namespace

// Shows the pattern of the calls below: arguments first, then handle, opened flag and generation,
// and last the slot of the adapter bound to the device. An empty URL passes here, while the
// asynchronous form refuses it.
SCODE ServerManager_SendHttpCommandBlock(TSMDev *d, const char *pszUrl, int bPost)
{
    if (pszUrl == nullptr || TooLong(pszUrl, bPost))
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfSendHttpCommand(d, pszUrl, bPost));
}

// *pdwSize is the capacity on entry and must not be zero. pptReq is not tested and goes to the
// adapter as given.
SCODE ServerManager_SendHttpCommandReadBlock(TSMDev *d, const char *pszUrl, int bPost, char *pszBuffer,
                                             uint32_t *pdwSize, TSMReq **pptReq)
{
    if (pszUrl == nullptr || TooLong(pszUrl, bPost) || pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfSendHttpCommandRead(d, pszUrl, bPost, pszBuffer, pdwSize, pptReq));
}

SCODE ServerManager_ReadHttpDataBlock(TSMDev *d, TSMReq *ptReq, char *pszBuffer, uint32_t *pdwSize)
{
    if (ptReq == nullptr || pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0)
        return ERR_INVALID_ARG;
    // Reading on through a request handle is open to the current generation only. The adapter's
    // code is returned without mapping.
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : d->ptAdapter->pfReadHttpData(d, ptReq, pszBuffer, pdwSize);
}

SCODE ServerManager_SendHttpCommand(TSMDev *d, const char *pszUrl, int bPost, const TServerManagerNotify *ptNotify,
                                    TSMReq **pptReq)
{
    // Only the record itself is required here. A record with a null pfNotify passes, unlike in the
    // calls that use Has.
    if (Empty(pszUrl) || TooLong(pszUrl, bPost) || ptNotify == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfSendHttpCommandAsync(d, pszUrl, bPost, ptNotify, pptReq));
}

SCODE ServerManager_SendHttpCommandRead(TSMDev *d, const char *pszUrl, int bPost, char *pszBuffer, uint32_t *pdwSize,
                                        const TServerManagerNotify *ptNotify)
{
    if (Empty(pszUrl) || TooLong(pszUrl, bPost) || pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0 ||
        !Has(ptNotify))
        return ERR_INVALID_ARG;
    // The reverse of most restrictions here: a current device gets ERR_NOT_SUPPORTED. Its route is
    // to send first and then read through the request handle.
    SCODE sc = Check(d, kOlderOnly);
    return sc != S_OK
               ? sc
               : Mapped(d->ptAdapter->pfSendHttpCommandReadAsync(d, pszUrl, bPost, pszBuffer, pdwSize, ptNotify));
}

SCODE ServerManager_ReadHttpData(TSMDev *d, TSMReq *ptReq, char *pszBuffer, uint32_t *pdwSize,
                                 const TServerManagerNotify *ptNotify)
{
    if (ptReq == nullptr || pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0 || !Has(ptNotify))
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfReadHttpDataAsync(d, ptReq, pszBuffer, pdwSize, ptNotify));
}

SCODE ServerManager_CloseHttpRequest(TSMDev *d, TSMReq *ptReq)
{
    if (ptReq == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : d->ptAdapter->pfCloseHttpRequest(d, ptReq);
}

// The device is checked before the request, so a null request on a closed device gives
// SM_E_NOT_OPENED. ServerManager_CloseHttpRequest tests in the other order and gives
// ERR_INVALID_ARG.
SCODE ServerManager_CancelHttpRequest(TSMDev *d, TSMReq *ptReq)
{
    SCODE sc = Check(d, kCurrentOnly);
    if (sc != S_OK)
        return sc;
    return ptReq == nullptr ? ERR_INVALID_ARG : d->ptAdapter->pfCancelHttpRequest(d, ptReq);
}

SCODE ServerManager_SendHttpsCommandBlock(TSMDev *d, const char *pszUrl, int bPost)
{
    if (pszUrl == nullptr || TooLong(pszUrl, bPost))
        return ERR_INVALID_ARG;
    // The HTTPS calls repeat the HTTP ones but admit only the current generation.
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfSendHttpsCommand(d, pszUrl, bPost));
}

SCODE ServerManager_SendHttpsCommandReadBlock(TSMDev *d, const char *pszUrl, int bPost, char *pszBuffer,
                                              uint32_t *pdwSize, TSMReq **pptReq)
{
    if (pszUrl == nullptr || TooLong(pszUrl, bPost) || pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfSendHttpsCommandRead(d, pszUrl, bPost, pszBuffer, pdwSize, pptReq));
}

SCODE ServerManager_SendHttpsCommand(TSMDev *d, const char *pszUrl, int bPost, const TServerManagerNotify *ptNotify,
                                     TSMReq **pptReq)
{
    if (Empty(pszUrl) || TooLong(pszUrl, bPost) || ptNotify == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfSendHttpsCommandAsync(d, pszUrl, bPost, ptNotify, pptReq));
}

// Works from settings instead of an opened device, so the controller takes the place of the handle
// checks. The magic guards against a wrong pointer, and the current driver's adapter must be
// present. The older driver is not tried.
SCODE ServerManager_SendHttpCommandReadBlockEx(TServerController *c, const TDeviceProperty *ptProp, const char *pszUrl,
                                               int bPost, char *pszBuffer, uint32_t *pdwSize, int iTimeoutMs)
{
    if (ptProp == nullptr || pszUrl == nullptr || TooLong(pszUrl, bPost) || pszBuffer == nullptr ||
        pdwSize == nullptr || *pdwSize == 0)
        return ERR_INVALID_ARG;
    if (c == nullptr || c->dwMagic != SM_CONTROLLER_MAGIC)
        return ERR_INVALID_HANDLE;
    if (c->ptSCAdapter == nullptr)
        return SM_E_NO_CURRENT_ADAPTER;
    return Mapped(c->ptSCAdapter->pfSendHttpCommandReadEx(c, ptProp, pszUrl, bPost, pszBuffer, pdwSize, iTimeoutMs));
}

// --- Wide front ends ---

namespace {

// Checks the wide URL as the narrow call will, converts it and checks again.
template <typename F> SCODE Wide(TSMDev *d, const wchar_t *pwszUrl, int bPost, Gen g, F fn)
{
    // The wide length is tested before any conversion, so an overlong POST URL is refused without
    // allocating.
    if (pwszUrl == nullptr || (bPost && std::wcslen(pwszUrl) > SM_MAX_POST_URL))
        return ERR_INVALID_ARG;
    // The device is checked before converting too. The narrow call repeats the check, which keeps
    // it usable by itself.
    SCODE sc = Check(d, g);
    if (sc != S_OK)
        return sc;
    char *psz = nullptr;
    sc = ServerManager_WcsToMbs(pwszUrl, &psz);
    if (sc != S_OK)
        return Mapped(sc);
    // Conversion can lengthen the text, as one wide character may take several bytes, so the limit
    // is tested again on the result. What fn returns is not mapped here, because the narrow call
    // has already done that.
    sc = TooLong(psz, bPost) ? ERR_INVALID_ARG : fn(psz);
    // The converted text lives only until fn has returned, whether or not the command was
    // accepted.
    std::free(psz);
    return sc;
}

}  // namespace

SCODE ServerManager_SendHttpCommandBlockW(TSMDev *d, const wchar_t *pwszUrl, int bPost)
{
    // The lambda may capture by reference because Wide runs it before returning.
    return Wide(d, pwszUrl, bPost, kAny,
                [&](const char *u) { return ServerManager_SendHttpCommandBlock(d, u, bPost); });
}

SCODE ServerManager_SendHttpCommandReadBlockW(TSMDev *d, const wchar_t *pwszUrl, int bPost, char *pszBuffer,
                                              uint32_t *pdwSize, TSMReq **pptReq)
{
    // The buffer, size and request pointers are left to the narrow call to test, so a bad device
    // is reported ahead of a null buffer.
    return Wide(d, pwszUrl, bPost, kAny, [&](const char *u) {
        return ServerManager_SendHttpCommandReadBlock(d, u, bPost, pszBuffer, pdwSize, pptReq);
    });
}

SCODE ServerManager_SendHttpsCommandBlockW(TSMDev *d, const wchar_t *pwszUrl, int bPost)
{
    // kCurrentOnly must match the generation the narrow HTTPS call demands. With kAny an older
    // device would be refused only after the conversion.
    return Wide(d, pwszUrl, bPost, kCurrentOnly,
                [&](const char *u) { return ServerManager_SendHttpsCommandBlock(d, u, bPost); });
}

SCODE ServerManager_SendHttpsCommandReadBlockW(TSMDev *d, const wchar_t *pwszUrl, int bPost, char *pszBuffer,
                                               uint32_t *pdwSize, TSMReq **pptReq)
{
    return Wide(d, pwszUrl, bPost, kCurrentOnly, [&](const char *u) {
        return ServerManager_SendHttpsCommandReadBlock(d, u, bPost, pszBuffer, pdwSize, pptReq);
    });
}

SCODE ServerManager_SendHttpsCommandW(TSMDev *d, const wchar_t *pwszUrl, int bPost,
                                      const TServerManagerNotify *ptNotify, TSMReq **pptReq)
{
    // ptNotify and an empty URL are caught only in the narrow call, after the device checks and
    // the conversion.
    return Wide(d, pwszUrl, bPost, kCurrentOnly,
                [&](const char *u) { return ServerManager_SendHttpsCommand(d, u, bPost, ptNotify, pptReq); });
}

// --- Camera, serial, digital I/O, windows ---

namespace {
// Commands 11 to 15 and 25 carry a text argument. For others, such as 10 or 16, pszText may be
// null or empty.
bool NeedsText(uint32_t dwCommand)
{
    return (dwCommand >= 11 && dwCommand <= 15) || dwCommand == 25;
}
}  // namespace

SCODE ServerManager_CameraControlBlock(TSMDev *d, uint32_t dwChannel, uint32_t dwCommand, const char *pszText,
                                       int iFlag)
{
    if (NeedsText(dwCommand) && Empty(pszText))
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    if (sc != S_OK)
        return sc;
    // On an older device only the flag value 1 is refused, and command 25 whatever the flag. This
    // gives SM_E_GENERATION and not ERR_NOT_SUPPORTED, since the call itself exists for both
    // generations.
    if (Older(d) && (iFlag == 1 || dwCommand == 25))
        return SM_E_GENERATION;
    return d->ptAdapter->pfCameraControl(d, dwChannel, dwCommand, pszText, iFlag);
}

// The generation limits of the blocking form are not applied here, so an older device's adapter
// receives the flag and command 25 as given.
SCODE ServerManager_CameraControl(TSMDev *d, uint32_t dwChannel, uint32_t dwCommand, const char *pszText,
                                  const TServerManagerNotify *ptNotify, int iFlag)
{
    if ((NeedsText(dwCommand) && Empty(pszText)) || !Has(ptNotify))
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    return sc != S_OK ? sc
                      : Mapped(d->ptAdapter->pfCameraControlAsync(d, dwChannel, dwCommand, pszText, ptNotify, iFlag));
}

SCODE ServerManager_ClickToMoveBlock(TSMDev *d, uint32_t dwChannel, uint32_t dwStream, int32_t iX, int32_t iY,
                                     uint32_t dwWidth, uint32_t dwHeight, int iFlag)
{
    SCODE sc = Check(d, kAny);
    if (sc != S_OK)
        return sc;
    if (Older(d) && iFlag == 1)
        return SM_E_GENERATION;
    // Callers count channels from 1 and the adapter from 0, so channel 1 becomes 0. The
    // subtraction is unsigned: channel 0 would become 4294967295, and no range is tested at this
    // level.
    return d->ptAdapter->pfClickToMove(d, dwChannel - 1, dwStream, iX, iY, dwWidth, dwHeight, iFlag);
}

SCODE ServerManager_ClickToMove(TSMDev *d, uint32_t dwChannel, uint32_t dwStream, int32_t iX, int32_t iY,
                                uint32_t dwWidth, uint32_t dwHeight, const TServerManagerNotify *ptNotify, int iFlag)
{
    if (!Has(ptNotify))
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    // The same shift to a zero-based channel as in the blocking form. The two must stay in step.
    return sc != S_OK ? sc
                      : Mapped(d->ptAdapter->pfClickToMoveAsync(d, dwChannel - 1, dwStream, iX, iY, dwWidth, dwHeight,
                                                                ptNotify, iFlag));
}

SCODE ServerManager_UartWriteBlock(TSMDev *d, uint32_t dwPort, const uint8_t *pbyData, uint32_t dwLength, int iFlag)
{
    if (pbyData == nullptr || dwLength == 0)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    if (sc != S_OK)
        return sc;
    // Tested after Check, because the generation may be read only from a verified handle.
    if (Older(d) && iFlag == 1)
        return SM_E_GENERATION;
    return d->ptAdapter->pfUartWrite(d, dwPort, pbyData, dwLength, iFlag);
}

SCODE ServerManager_UartReadBlock(TSMDev *d, uint32_t dwPort, char *pszBuffer, uint32_t *pdwSize, uint32_t dwFlush,
                                  uint32_t dwWait)
{
    if (pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    // The port and the wait are not looked at here. They go to the adapter, whose code comes back
    // unmapped.
    return sc != S_OK ? sc : d->ptAdapter->pfUartRead(d, dwPort, pszBuffer, pdwSize, dwFlush, dwWait);
}

SCODE ServerManager_UartWriteReadBlock(TSMDev *d, uint32_t dwPort, const uint8_t *pbyData, uint32_t dwLength,
                                       char *pszBuffer, uint32_t *pdwSize, uint32_t dwFlush, uint32_t dwWait)
{
    if (pbyData == nullptr || dwLength == 0 || pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0)
        return ERR_INVALID_ARG;
    // Write and read in one call exists for older devices only. A current device gets
    // ERR_NOT_SUPPORTED once it is known to be open.
    SCODE sc = Check(d, kOlderOnly);
    return sc != S_OK
               ? sc
               : d->ptAdapter->pfUartWriteRead(d, dwPort, pbyData, dwLength, pszBuffer, pdwSize, dwFlush, dwWait);
}

SCODE ServerManager_UartWrite(TSMDev *d, uint32_t dwPort, const uint8_t *pbyData, uint32_t dwLength,
                              const TServerManagerNotify *ptNotify, int iFlag)
{
    if (pbyData == nullptr || dwLength == 0 || !Has(ptNotify))
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfUartWriteAsync(d, dwPort, pbyData, dwLength, ptNotify, iFlag));
}

SCODE ServerManager_UartRead(TSMDev *d, uint32_t dwPort, uint32_t dwSize, uint32_t dwFlush, uint32_t dwWait,
                             const TServerManagerNotify *ptNotify, int iLast)
{
    // A wait of 0 is refused here, while the blocking read passes it on. dwSize stands in for the
    // buffer, since this form takes none.
    if (dwSize == 0 || dwWait == 0 || !Has(ptNotify))
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfUartReadAsync(d, dwPort, dwSize, dwFlush, dwWait, ptNotify, iLast));
}

SCODE ServerManager_UartWriteRead(TSMDev *d, uint32_t dwPort, const uint8_t *pbyData, uint32_t dwIgnored,
                                  uint32_t dwSize, uint32_t dwFlush, uint32_t dwWait,
                                  const TServerManagerNotify *ptNotify, int iLast)
{
    // Data that starts with a zero byte counts as empty, so binary data beginning with 0 cannot be
    // sent this way. dwIgnored is not tested but is still handed to the adapter.
    if (pbyData == nullptr || pbyData[0] == 0 || dwSize == 0 || dwWait == 0 || !Has(ptNotify))
        return ERR_INVALID_ARG;
    // The generation comes first here, so a closed current device gives ERR_NOT_SUPPORTED.
    SCODE sc = CheckGenFirst(d, kOlderOnly);
    return sc != S_OK ? sc
                      : Mapped(d->ptAdapter->pfUartWriteReadAsync(d, dwPort, pbyData, dwIgnored, dwSize, dwFlush,
                                                                  dwWait, ptNotify, iLast));
}

SCODE ServerManager_GetDIStatusBlock(TSMDev *d, int32_t *piStates, uint32_t *pdwCount)
{
    // Only the pointers are tested. The count's value on entry is left to the adapter.
    if (piStates == nullptr || pdwCount == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    return sc != S_OK ? sc : d->ptAdapter->pfGetDIStatus(d, piStates, pdwCount);
}

SCODE ServerManager_GetDOStatusBlock(TSMDev *d, int32_t *piStates, uint32_t *pdwCount)
{
    if (piStates == nullptr || pdwCount == nullptr)
        return ERR_INVALID_ARG;
    // Reading the outputs needs a current device, while reading the inputs works with both
    // generations.
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : d->ptAdapter->pfGetDOStatus(d, piStates, pdwCount);
}

SCODE ServerManager_SetDOStatusBlock(TSMDev *d, const int32_t *piStates, uint32_t dwCount, int iFlag)
{
    if (piStates == nullptr || dwCount == 0)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    if (sc != S_OK)
        return sc;
    // An older device takes at most two outputs. This comes before the flag test, so three states
    // with flag 1 give ERR_NOT_SUPPORTED and two with flag 1 give SM_E_GENERATION.
    if (Older(d) && dwCount > 2)
        return ERR_NOT_SUPPORTED;
    if (Older(d) && iFlag == 1)
        return SM_E_GENERATION;
    return d->ptAdapter->pfSetDOStatus(d, piStates, dwCount, iFlag);
}

SCODE ServerManager_GetDIStatus(TSMDev *d, const TServerManagerNotify *ptNotify, int iFlag)
{
    if (!Has(ptNotify))
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfGetDIStatusAsync(d, ptNotify, iFlag));
}

SCODE ServerManager_GetDOStatus(TSMDev *d, const TServerManagerNotify *ptNotify, int iFlag)
{
    // The device is checked before the notification, unlike in ServerManager_GetDIStatus. An older
    // device therefore gives ERR_NOT_SUPPORTED even when ptNotify is null.
    SCODE sc = CheckGenFirst(d, kCurrentOnly);
    if (sc != S_OK)
        return sc;
    if (!Has(ptNotify))
        return ERR_INVALID_ARG;
    return Mapped(d->ptAdapter->pfGetDOStatusAsync(d, ptNotify, iFlag));
}

SCODE ServerManager_SetDOStatus(TSMDev *d, const int32_t *piStates, uint32_t dwCount,
                                const TServerManagerNotify *ptNotify, int iFlag)
{
    if (piStates == nullptr || dwCount == 0 || !Has(ptNotify))
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    // The two-output limit for older devices is not tested here. The count reaches the adapter
    // unchanged.
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfSetDOStatusAsync(d, piStates, dwCount, ptNotify, iFlag));
}

SCODE ServerManager_GetMotionWindowBlock(TSMDev *d, uint32_t dwChannel, TMDInfo *ptWindows)
{
    if (ptWindows == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    // The channel becomes zero-based here, as in all the window calls below: the caller's channel
    // 2 is the adapter's 1.
    return sc != S_OK ? sc : d->ptAdapter->pfGetMotionWindow(d, dwChannel - 1, ptWindows);
}

SCODE ServerManager_SetMotionWindowBlock(TSMDev *d, uint32_t dwChannel, const TMDInfo *ptWindows, int iFlag)
{
    if (ptWindows == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kAny);
    if (sc != S_OK)
        return sc;
    // Older devices can set motion windows, but not with flag 1.
    if (Older(d) && iFlag == 1)
        return SM_E_GENERATION;
    return d->ptAdapter->pfSetMotionWindow(d, dwChannel - 1, ptWindows, iFlag);
}

SCODE ServerManager_GetPrivacyMaskBlock(TSMDev *d, uint32_t dwChannel, TPMInfo *ptWindows)
{
    if (ptWindows == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : d->ptAdapter->pfGetPrivacyMask(d, dwChannel - 1, ptWindows);
}

SCODE ServerManager_SetPrivacyMaskBlock(TSMDev *d, uint32_t dwChannel, const TPMInfo *ptWindows, int iFlag)
{
    if (ptWindows == nullptr)
        return ERR_INVALID_ARG;
    // Older devices are already turned away here, so the flag needs no generation test of its own
    // as it does for motion windows.
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : d->ptAdapter->pfSetPrivacyMask(d, dwChannel - 1, ptWindows, iFlag);
}

SCODE ServerManager_GetMotionWindow(TSMDev *d, uint32_t dwChannel, const TServerManagerNotify *ptNotify, int iFlag)
{
    if (!Has(ptNotify))
        return ERR_INVALID_ARG;
    // The blocking motion calls accept both generations, but the asynchronous ones only the
    // current. The generation is tested ahead of the opened flag.
    SCODE sc = CheckGenFirst(d, kCurrentOnly);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfGetMotionWindowAsync(d, dwChannel - 1, ptNotify, iFlag));
}

SCODE ServerManager_SetMotionWindow(TSMDev *d, uint32_t dwChannel, const TMDInfo *ptWindows,
                                    const TServerManagerNotify *ptNotify, int iFlag)
{
    // Both the windows and a usable callback are required before the device is looked at.
    if (ptWindows == nullptr || !Has(ptNotify))
        return ERR_INVALID_ARG;
    SCODE sc = CheckGenFirst(d, kCurrentOnly);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfSetMotionWindowAsync(d, dwChannel - 1, ptWindows, ptNotify, iFlag));
}

SCODE ServerManager_GetPrivacyMask(TSMDev *d, uint32_t dwChannel, const TServerManagerNotify *ptNotify, int iFlag)
{
    if (!Has(ptNotify))
        return ERR_INVALID_ARG;
    SCODE sc = CheckGenFirst(d, kCurrentOnly);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfGetPrivacyMaskAsync(d, dwChannel - 1, ptNotify, iFlag));
}

SCODE ServerManager_SetPrivacyMask(TSMDev *d, uint32_t dwChannel, const TPMInfo *ptWindows,
                                   const TServerManagerNotify *ptNotify, int iFlag)
{
    if (ptWindows == nullptr || !Has(ptNotify))
        return ERR_INVALID_ARG;
    // This uses Check, while the three asynchronous window calls above use CheckGenFirst. A closed
    // older device therefore gives SM_E_NOT_OPENED here and ERR_NOT_SUPPORTED from them.
    SCODE sc = Check(d, kCurrentOnly);
    return sc != S_OK ? sc : Mapped(d->ptAdapter->pfSetPrivacyMaskAsync(d, dwChannel - 1, ptWindows, ptNotify, iFlag));
}
