// The older devices' commands: camera control and click-to-move, digital
// inputs and outputs, the serial port, raw HTTP commands, motion windows and
// system settings. Each takes an ordinary slot and sends one request (two for
// the system settings), blocking or asynchronously. Values that go into a
// query are percent-encoded, so a password with "&" or "=" arrives as one value.
#include <strings.h>

#include <cstdarg>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DeviceCGIPriv.h"
#include "proto/WirePercent.h"

namespace {

// The limit that ordinary commands hand to Begin. The raw HTTP commands pass -1 instead, which
// Begin turns into 9999.
const int32_t kLimitCommands = 1;

// Query values keep ':' and '/' too (paths and times travel as they are).
std::string Encoded(const char *psz)
{
    // Null encodes like an empty string, so callers may pass an optional parameter on unchecked.
    if (psz == nullptr)
        psz = "";
    size_t sizLen = std::strlen(psz);
    // One byte can grow to three characters, so three times the length plus a terminator holds the
    // worst case: "a&b" gets 10 bytes and comes out as "a%26b".
    std::string s(3 * sizLen + 1, '\0');
    long n = WirePercent_Encode(psz, sizLen, WIREPCT_UNRESERVED ":/", WIREPCT_UPPER, &s[0], s.size());
    // Cuts the string to the encoded length. A failed encoding gives an empty string.
    s.resize(n > 0 ? (size_t)n : 0);
    return s;
}

std::string Printf(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer and returns an empty string when the result does not fit, never a
// cut one. A text of 2047 characters is the longest that passes. Send refuses an empty URL, so an
// oversized command built in one call fails instead of going out shortened.
std::string Printf(const char *pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    char sz[2048];
    int n = std::vsnprintf(sz, sizeof(sz), pszFormat, ap);
    va_end(ap);
    return n < 0 || (size_t)n >= sizeof(sz) ? std::string() : std::string(sz);
}

bool HasLineBreak(const char *psz)
{
    return std::strchr(psz, '\r') != nullptr || std::strchr(psz, '\n') != nullptr;
}

// The checks of a command, then an ordinary slot.
SCODE Begin(TDeviceCGIContext *c, int32_t iLimit, TDeviceCGISlot **pptSlot)
{
    void *pv = nullptr;
    // The slot comes back through pv, and callers use *pptSlot only when the result is S_OK.
    SCODE sc = DeviceCGI_CheckContext(c, nullptr, 0, nullptr, iLimit < 0 ? 9999 : iLimit, &pv, 0);
    *pptSlot = (TDeviceCGISlot *)pv;
    return sc;
}

// Sends the URL on the slot. Async (with a callback): the slot stays with the
// machine of iKind. Blocking: the slot is returned before this returns.
SCODE Send(TDeviceCGIContext *c, TDeviceCGISlot *s, int32_t iKind, const std::string &strUrl, int bRead, int bPost,
           int bAsync)
{
    if (strUrl.empty()) {
        DeviceCGI_ReleaseSlot(s);
        return ERR_INVALID_ARG;  // too long to send whole
    }
    s->iKind = iKind;
    s->iStep = STEP_REQ_SENT;
    // An asynchronous call without a notify callback runs blocking, so the caller still learns the
    // result.
    const int bRunAsync = bAsync && c->pfNotify != nullptr;
    SCODE sc = DeviceCGI_HttpRequest(c, strUrl.c_str(), bRunAsync, bRead, bPost, s);
    // A failed asynchronous start also gives the slot back, so no caller of Send has to release it
    // on any outcome. Touching the slot after Send is wrong for the same reason.
    if (!bRunAsync || sc != S_OK)
        DeviceCGI_ReleaseSlot(s);
    return sc;
}

char Series(const TDeviceCGIContext *c)
{
    return DeviceCGI_SeriesOf(c->szModel);
}

bool Older(const TDeviceCGIContext *c)
{
    // A model without a known series ('\0') counts as not older and so gets the "/cgi-bin/admin/"
    // paths.
    char ch = Series(c);
    return ch != '\0' && ch <= '3';
}

// Series '2' keeps the motion window's two numbers in the configuration as well.
void WriteAlertValues(TDeviceCGIContext *c, const TDeviceCGIMotionWindow *ptWin)
{
    // The results of the writes below are dropped: without a local configuration copy
    // DeviceCGI_WriteConfigValue returns DEVICECGI_E_FILE, and the motion call that led here still
    // succeeds.
    if (c->iConnectMode != 0)
        return;
    char sz[16];
    std::snprintf(sz, sizeof(sz), "%d", ptWin->iObjectSize);
    DeviceCGI_WriteConfigValue(c, sz, "ALERT", "percentage of object size over screen", -1);
    std::snprintf(sz, sizeof(sz), "%d", ptWin->iSensitivity);
    DeviceCGI_WriteConfigValue(c, sz, "ALERT", "percentage of sensitivity", -1);
}

}  // namespace

// Turns a command number from 201 to 222 into a query on the URL that the capability record gives
// for it. A command whose URL or feature flag is absent ends in DEVICECGI_E_MODE. The URL is
// complete before a slot is taken, so the refusals on the way need no cleanup.
SCODE DeviceCGI_CameraControl(TDeviceCGIContext *c, int32_t iCamera, int32_t iCommand, const char *pszParam,
                              int32_t bAsync)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    const TDeviceCapability &k = c->tCap;
    if (iCamera > k.iCameraCount || iCommand < 201 || iCommand > 222)
        return ERR_INVALID_ARG;
    // Checked on the raw text because the zoom branch sends the parameter without encoding, where
    // a line break would add header lines to the request.
    if (pszParam != nullptr && HasLineBreak(pszParam))
        return ERR_INVALID_ARG;
    int iCam = iCamera;
    // A device with one camera is addressed as camera 0. Series '2' and models whose name starts
    // with "QS4203", in either case, keep the caller's number.
    if (k.iCameraCount == 1 && Series(c) != '2' && strncasecmp(c->szModel, "QS4203", 6) != 0)
        iCam = 0;
    const std::string strParam = Encoded(pszParam);
    const char *pszPtz = k.szPtzUrl;
    const bool bPtz = pszPtz[0] != '\0', bSpeed = (k.iFlag & 1) != 0;
    // The order is fixed by the command numbers: 201 is entry 0 and 206 is entry 5, "zoom=tele".
    // Moving an entry changes what a command does.
    static const char *const apszMove[] = {"move=up",   "move=down", "move=left",  "move=right", "move=home",
                                           "zoom=tele", "zoom=wide", "focus=near", "focus=far",  "focus=auto"};
    std::string strUrl;
    int bPost = 0;
    if (iCommand <= 210 && bPtz) {
        // Command 203 for camera 0 gives "?cam=0&move=left" after the PTZ URL.
        strUrl = Printf("%s?cam=%d&%s", pszPtz, iCam, apszMove[iCommand - 201]);
        // The zoom parameter is a query part of its own ("speed=3"): it goes as given.
        if ((iCommand == 206 || iCommand == 207) && pszParam != nullptr && pszParam[0] != '\0')
            strUrl += std::string("&") + pszParam;
    } else if ((iCommand == 211 || iCommand == 212) && k.szPresetUrl[0] != '\0') {
        strUrl =
            Printf("%s?cam=%d&%s=%s", k.szPresetUrl, iCam, iCommand == 211 ? "addpos" : "delpos", strParam.c_str());
        // Storing and deleting presets are the only camera commands sent with bPost set.
        bPost = 1;
    } else if (iCommand == 213 && k.szRecallUrl[0] != '\0') {
        strUrl = Printf("%s?cam=%d&recall=%s", k.szRecallUrl, iCam, strParam.c_str());
    } else if ((iCommand == 214 || iCommand == 215) && bPtz && bSpeed) {
        const char *pszWhat = iCommand == 214 ? "pan" : "tilt";
        // The speed travels under two names in one query: command 214 with "5" gives
        // "panspeed=5&speedpan=5".
        strUrl = Printf("%s?cam=%d&%sspeed=%s&speed%s=%s", pszPtz, iCam, pszWhat, strParam.c_str(), pszWhat,
                        strParam.c_str());
    } else if (iCommand >= 216 && iCommand <= 221 && bPtz) {
        // Entry 0 belongs to command 216 and entry 5 to 221, so the order matters here too.
        static const char *const apsz[] = {"auto=pan",  "auto=stop",  "auto=patrol",
                                           "iris=open", "iris=close", "iris=auto"};
        strUrl = Printf("%s?cam=%d&%s", pszPtz, iCam, apsz[iCommand - 216]);
    } else if (iCommand == 222 && bPtz && !strParam.empty()) {
        // Zoom speed has no meaning without a value, so an empty parameter falls through to
        // DEVICECGI_E_MODE.
        strUrl = Printf("%s?cam=%d&speedzoom=%s", pszPtz, iCam, strParam.c_str());
    } else {
        return DEVICECGI_E_MODE;
    }
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, kLimitCommands, &s);
    return sc != S_OK ? sc : Send(c, s, DCGI_OP_CAMERA_CONTROL, strUrl, 1, bPost, bAsync);
}

SCODE DeviceCGI_ClickToMove(TDeviceCGIContext *c, int32_t iCamera, int32_t iX, int32_t iY, int32_t bAsync)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (iCamera > c->tCap.iCameraCount)
        return ERR_INVALID_ARG;
    if (c->tCap.szPtzUrl[0] == '\0')
        return DEVICECGI_E_MODE;
    // A single camera is addressed as 0 here for every model, without the exceptions that
    // DeviceCGI_CameraControl makes.
    int iCam = c->tCap.iCameraCount == 1 ? 0 : iCamera;
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, kLimitCommands, &s);
    return sc != S_OK ? sc
                      : Send(c, s, DCGI_OP_CLICK_TO_MOVE, Printf("%s?cam=%d&x=%d&y=%d", c->tCap.szPtzUrl, iCam, iX, iY),
                             0, 0, bAsync);
}

// Blocking, the reply is parsed into the four outputs before the return. Asynchronously the
// function returns once the request has started and does not touch the four pointers itself.
SCODE DeviceCGI_GetDIStatus(TDeviceCGIContext *c, int32_t *pi1, int32_t *pi2, int32_t *pi3, int32_t *pi4,
                            int32_t bAsync)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (c->tCap.szGetDIUrl[0] == '\0')
        return DEVICECGI_E_MODE;
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, kLimitCommands, &s);
    if (sc != S_OK)
        return sc;
    const int bRunAsync = bAsync && c->pfNotify != nullptr;
    if (bRunAsync)
        return Send(c, s, DCGI_OP_GET_DI, c->tCap.szGetDIUrl, 1, 0, 1);
    // The blocking path does not go through Send, because Send releases the slot before returning
    // and the reply in s->pchData is still needed for parsing.
    s->iKind = DCGI_OP_GET_DI;
    sc = DeviceCGI_HttpRequest(c, c->tCap.szGetDIUrl, 0, 1, 0, s);
    if (sc == S_OK)
        sc = DeviceCGI_GetDIStates(c, s->pchData, pi1, pi2, pi3, pi4);
    DeviceCGI_ReleaseSlot(s);
    return sc;
}

// Appends the output states to the URL already in pszUrl, which must be a terminated string. A
// state of 0 leaves that output out of the query, DCGI_DI_HIGH sets it high and any other value
// sets it low. Outside series '3', the states high, 0, low give "?do1=c&do1=h&do3=o&do3=l".
SCODE DeviceCGI_BuildDOQuery(char *pszUrl, size_t sizUrl, const int32_t *piStates, int32_t iCount, const char *pszModel)
{
    if (pszUrl == nullptr || piStates == nullptr || iCount <= 0)
        return ERR_INVALID_ARG;
    std::string s = pszUrl;
    bool bFirst = true;
    const bool b3 = DeviceCGI_SeriesOf(pszModel) == '3';
    for (int32_t i = 0; i < iCount; ++i) {
        if (piStates[i] == 0)
            continue;
        // Output numbers in the query start at 1, while the state array starts at 0.
        int n = i + 1;
        bool bHigh = piStates[i] == DCGI_DI_HIGH;
        if (bFirst && b3)
            s += Printf("?do=%s", bHigh ? "h" : "l");
        else
            s += Printf("%cdo%d=%s&do%d=%s", bFirst ? '?' : '&', n, bHigh ? "c" : "o", n, bHigh ? "h" : "l");
        bFirst = false;
    }
    // bFirst still being true means that no output was to change, which is an error rather than an
    // empty command. The size test leaves room for the terminator, so 511 characters fit in 512
    // bytes. The caller's buffer is untouched on failure.
    if (bFirst || s.size() >= sizUrl)
        return ERR_INVALID_ARG;
    std::memcpy(pszUrl, s.c_str(), s.size() + 1);
    return S_OK;
}

SCODE DeviceCGI_SetDOStatus(TDeviceCGIContext *c, const int32_t *piStates, int32_t iCount, int32_t bAsync)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (c->tCap.szSetDOUrl[0] == '\0')
        return DEVICECGI_E_MODE;
    if (piStates == nullptr)
        return ERR_INVALID_ARG;
    // States beyond the device's outputs are accepted only when they are 0. With one output, {1,
    // 0} passes this check and {1, 1} is refused.
    for (int32_t i = c->tCap.iDOCount; i < iCount; ++i)
        if (piStates[i] != 0)
            return ERR_INVALID_ARG;
    char szUrl[512];
    // Works on a copy, since DeviceCGI_BuildDOQuery appends in place and the capability record
    // must keep its plain URL.
    std::snprintf(szUrl, sizeof(szUrl), "%s", c->tCap.szSetDOUrl);
    SCODE sc = DeviceCGI_BuildDOQuery(szUrl, sizeof(szUrl), piStates, iCount, c->szModel);
    if (sc != S_OK)
        return sc;
    TDeviceCGISlot *s = nullptr;
    sc = Begin(c, kLimitCommands, &s);
    return sc != S_OK ? sc : Send(c, s, DCGI_OP_SET_DO, szUrl, 0, 0, bAsync);
}

SCODE DeviceCGI_SetDOStatusEx(TDeviceCGIContext *c, int32_t iState1, int32_t iState2, int32_t bAsync)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    int32_t ai[2] = {iState1, iState2};
    if (c->tCap.iDOCount != 1 && c->tCap.iDOCount != 2)
        return DEVICECGI_E_MODE;
    // Only as many states as the device has outputs are passed on, so iState2 is ignored on a
    // device with one.
    return DeviceCGI_SetDOStatus(c, ai, c->tCap.iDOCount, bAsync);
}

SCODE DeviceCGI_SendDOCommand(TDeviceCGIContext *c, const char *pszUrl, int32_t bAsync)
{
    // The URL is sent exactly as given, not encoded, so a line break has to be refused here.
    if (pszUrl == nullptr || HasLineBreak(pszUrl))
        return ERR_INVALID_ARG;
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, kLimitCommands, &s);
    return sc != S_OK ? sc : Send(c, s, DCGI_OP_SET_DO, pszUrl, 0, 0, bAsync);
}

SCODE DeviceCGI_UartWrite(TDeviceCGIContext *c, int32_t iPort, const char *pszData, int32_t bAsync)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (c->tCap.szUartUrl[0] == '\0')
        return DEVICECGI_E_MODE;
    if (pszData == nullptr)
        return ERR_INVALID_ARG;
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, kLimitCommands, &s);
    // Encoding can triple the data. When the finished URL does not fit Printf's buffer, Send gets
    // an empty string and returns ERR_INVALID_ARG, so the port never receives part of the data.
    return sc != S_OK
               ? sc
               : Send(c, s, DCGI_OP_UART_WRITE,
                      Printf("%s?com=%d&data=%s", c->tCap.szUartUrl, iPort, Encoded(pszData).c_str()), 0, 0, bAsync);
}

// Sends data to the serial port and reads the answer, or only reads when pszData is null. The
// answer goes directly into the caller's buffer, which in an asynchronous run must stay valid
// until the operation has completed.
SCODE DeviceCGI_UartWriteRead(TDeviceCGIContext *c, int32_t iPort, const char *pszData, char *pchBuffer, int32_t iSize,
                              int32_t bFlush, int32_t iWait, int32_t bAsync)
{
    if (c == nullptr)
        return ERR_INVALID_HANDLE;
    if (c->tCap.szUartUrl[0] == '\0')
        return DEVICECGI_E_MODE;
    if (pchBuffer == nullptr || iSize < 1)
        return ERR_INVALID_HANDLE;
    // Cleared before anything can fail further on, so the caller finds an empty string and not old
    // content after an error.
    std::memset(pchBuffer, 0, (size_t)iSize);
    std::string strUrl = pszData != nullptr ? Printf("%s?com=%d&read=%d&data=%s", c->tCap.szUartUrl, iPort, iSize,
                                                     Encoded(pszData).c_str())
                                            : Printf("%s?com=%d&read=%d", c->tCap.szUartUrl, iPort, iSize);
    if (iWait != 0)
        strUrl += Printf("&wait=%d", iWait);
    if (bFlush)
        strUrl += "&flush=yes";
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, kLimitCommands, &s);
    if (sc != S_OK)
        return sc;
    // Send cannot know about the buffer, so it is attached to the slot before the request starts.
    s->pchData = pchBuffer;
    // The blocking read keeps capacity - 1 bytes, the machine capacity: size - 1 either way.
    s->iCapacity = bAsync && c->pfNotify != nullptr ? iSize - 1 : iSize;
    // The kind depends on whether there was data to write, which keeps a plain read
    // distinguishable from a write with an answer.
    return Send(c, s, pszData != nullptr ? DCGI_OP_UART_WRITE_READ : DCGI_OP_UART_READ, strUrl, 1, 0, bAsync);
}

SCODE DeviceCGI_UartRead(TDeviceCGIContext *c, int32_t iPort, char *pchBuffer, int32_t iSize, int32_t bFlush,
                         int32_t iWait, int32_t bAsync)
{
    return DeviceCGI_UartWriteRead(c, iPort, nullptr, pchBuffer, iSize, bFlush, iWait, bAsync);
}

static SCODE CheckCommandUrl(const char *pszUrl)
{
    // A relative device path only; a line break would add header lines to the request.
    if (pszUrl == nullptr || std::strncmp(pszUrl, "http://", 7) == 0 || pszUrl[0] != '/' || HasLineBreak(pszUrl))
        return ERR_INVALID_ARG;
    return S_OK;
}

SCODE DeviceCGI_SendHttpCommand(TDeviceCGIContext *c, const char *pszUrl, int32_t bPost, int32_t bAsync)
{
    SCODE sc = CheckCommandUrl(pszUrl);
    if (sc != S_OK)
        return sc;
    TDeviceCGISlot *s = nullptr;
    sc = Begin(c, -1, &s);
    return sc != S_OK ? sc : Send(c, s, DCGI_OP_HTTP_COMMAND, pszUrl, 0, bPost, bAsync);
}

// Sends a raw command and keeps the reply. On entry *piSize is the size of the buffer, and after a
// successful blocking call it is the number of bytes received. An asynchronous start does not
// change it, and the buffer must then outlive the call.
SCODE DeviceCGI_SendHttpCommandRead(TDeviceCGIContext *c, const char *pszUrl, char *pchBuffer, int32_t *piSize,
                                    int32_t bPost, int32_t bAsync)
{
    SCODE sc = CheckCommandUrl(pszUrl);
    if (sc != S_OK)
        return sc;
    if (pchBuffer == nullptr || piSize == nullptr || *piSize < 1)
        return ERR_INVALID_ARG;
    TDeviceCGISlot *s = nullptr;
    sc = Begin(c, -1, &s);
    if (sc != S_OK)
        return sc;
    s->pchData = pchBuffer;
    // The capacity for the asynchronous run leaves one byte for the terminator: a buffer of 100
    // gives 99. The blocking path sets its own value further down.
    s->iCapacity = *piSize - 1;
    // The buffer reads as an empty string until data arrives, also when the request fails.
    s->pchData[0] = '\0';
    const int bRunAsync = bAsync && c->pfNotify != nullptr;
    if (bRunAsync)
        return Send(c, s, DCGI_OP_HTTP_COMMAND_READ, pszUrl, 1, bPost, 1);
    s->iKind = DCGI_OP_HTTP_COMMAND_READ;
    // The blocking read keeps capacity - 1 bytes: give it the whole buffer.
    s->iCapacity = *piSize;
    sc = DeviceCGI_HttpRequest(c, pszUrl, 0, 1, bPost, s);
    // The count lives in the slot, so it is taken before the release. On failure the caller's size
    // stays as it was.
    if (sc == S_OK)
        *piSize = (int32_t)s->dwCount;
    DeviceCGI_ReleaseSlot(s);
    return sc;
}

// Reads a number from an HTML form field: it finds the pattern and takes the first value attribute
// after it. With the pattern name="per", the text name="per" value="35" gives 35. The attribute
// must therefore follow the pattern in the page, and *piValue is written only on success.
SCODE DeviceCGI_GetFormValue(int32_t *piValue, const char *pszPage, const char *pszPattern)
{
    if (piValue == nullptr || pszPage == nullptr || pszPattern == nullptr)
        return ERR_INVALID_ARG;
    const char *p = std::strstr(pszPage, pszPattern);
    if (p == nullptr)
        return DEVICECGI_E_MOTION_VALUE;
    p = std::strstr(p + std::strlen(pszPattern), "value=\"");
    if (p == nullptr)
        return DEVICECGI_E_MOTION_VALUE;
    // Skips the seven characters of value=" to reach the number.
    p += 7;
    const char *e = std::strchr(p, '"');
    // An unclosed, empty or overlong value is refused.
    if (e == nullptr || e - p >= 260 || e == p)
        return DEVICECGI_E_MOTION_VALUE;
    char *pEnd = nullptr;
    std::string s(p, (size_t)(e - p));
    long l = std::strtol(s.c_str(), &pEnd, 10);
    // strtol stopping at the start means that there were no digits. Text after the number is
    // ignored, so "35%" counts as 35.
    if (pEnd == s.c_str())
        return DEVICECGI_E_MOTION_VALUE;
    *piValue = (int32_t)l;
    return S_OK;
}

// Reads the reply as groups of eight "key=value" lines: index, name, left, top, width, height,
// object size and sensitivity. Only the order counts, since the keys are not looked at. ptWin must
// have room for three windows, and windows that the reply does not mention keep what the caller
// put there.
SCODE DeviceCGI_ParseMotionList(TDeviceCGIContext *c, TDeviceCGIMotionWindow *ptWin, int32_t *piCount, int32_t bWrite,
                                const char *pszReply)
{
    (void)c;
    (void)bWrite;
    if (ptWin == nullptr || piCount == nullptr || pszReply == nullptr)
        return ERR_INVALID_ARG;
    std::string aValue[8];
    int iHave = 0;
    const char *p = pszReply;
    for (;;) {
        const char *pNl = std::strchr(p, '\n');
        // A line counts only when a newline ends it.
        if (pNl == nullptr)
            break;
        std::string strLine(p, (size_t)(pNl - p));
        p = pNl + 1;
        size_t sizEq = strLine.find('=');
        // Lines without '=' do not count towards the eight, so headers or blank lines do not shift
        // the fields.
        if (sizEq == std::string::npos)
            continue;
        std::string v;
        // Drops the carriage return of a CRLF reply, and caps a value at 31 characters: "n1=Door"
        // followed by CR LF gives "Door".
        for (char ch : strLine.substr(sizEq + 1))
            if (ch != '=' && ch != '\r' && v.size() < 31)
                v += ch;
        aValue[iHave++] = v;
        if (iHave < 8)
            continue;
        iHave = 0;
        long lIndex = std::strtol(aValue[0].c_str(), nullptr, 10);
        // An index outside 0 to 2 would write past the three windows, so the whole group is
        // skipped and reading goes on with the next one.
        if (lIndex < 0 || lIndex > 2)
            continue;
        TDeviceCGIMotionWindow &w = ptWin[lIndex];
        std::snprintf(w.szName, sizeof(w.szName), "%.15s", aValue[1].c_str());
        int32_t *api[6] = {&w.iLeft, &w.iTop, &w.iWidth, &w.iHeight, &w.iObjectSize, &w.iSensitivity};
        for (int i = 0; i < 6; ++i)
            *api[i] = (int32_t)std::strtol(aValue[2 + i].c_str(), nullptr, 10);
        // The reply carries no enabled flag, so it is derived. DeviceCGI_SetMotionWindow writes a
        // disabled window with an empty name and zero sizes, which this test reads back as
        // disabled.
        w.bEnabled = w.szName[0] != '\0' && w.iWidth != 0 && w.iHeight != 0;
    }
    *piCount = 3;
    return S_OK;
}

// Reads the single motion window of a series '2' setup page, which has only an object size and a
// sensitivity. If the second field is missing, the first has already been stored although an error
// is returned.
SCODE DeviceCGI_ParseMotionPage(TDeviceCGIContext *c, TDeviceCGIMotionWindow *ptWin, int32_t *piCount, int32_t bWrite,
                                const char *pszReply)
{
    if (ptWin == nullptr || piCount == nullptr || pszReply == nullptr)
        return ERR_INVALID_ARG;
    SCODE sc = DeviceCGI_GetFormValue(&ptWin->iObjectSize, pszReply, "name=\"per\"");
    if (sc == S_OK)
        sc = DeviceCGI_GetFormValue(&ptWin->iSensitivity, pszReply, "name=\"sen\"");
    if (sc != S_OK)
        return sc;
    ptWin->bEnabled = 1;
    ptWin->iReserved = 1;
    *piCount = 1;
    // With bWrite set, the values just read are also copied into the local configuration.
    if (bWrite && c != nullptr)
        WriteAlertValues(c, ptWin);
    return S_OK;
}

// Motion windows run blocking whatever the caller asks: no machine completes their kinds.
SCODE DeviceCGI_GetMotionWindow(TDeviceCGIContext *c, TDeviceCGIMotionWindow *ptWin, int32_t *piCount, int32_t bWrite,
                                int32_t bAsync)
{
    (void)bAsync;
    if (ptWin == nullptr || piCount == nullptr)
        return ERR_INVALID_ARG;
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, kLimitCommands, &s);
    if (sc != S_OK)
        return sc;
    s->iKind = DCGI_OP_GET_MOTION;
    s->iOpArg = bWrite;
    const bool b2 = Series(c) == '2';
    // Clears one window for series '2' and three otherwise, so the caller's array must be that
    // large whatever the device later replies.
    std::memset(ptWin, 0, (b2 ? 1 : 3) * sizeof(*ptWin));
    // Series '2' answers with an HTML page and the others with a list, so the URL and the parser
    // below must be chosen by the same test.
    const char *pszUrl = b2 ? "/setup/motion.html" : (Older(c) ? "/setup/getmd.cgi" : "/cgi-bin/admin/getmd.cgi");
    sc = DeviceCGI_HttpRequest(c, pszUrl, 0, DCGI_READ_PAGE, 0, s);
    // The parsers read s->pchPage, so the slot may be released only after them.
    if (sc == S_OK)
        sc = b2 ? DeviceCGI_ParseMotionPage(c, ptWin, piCount, bWrite, s->pchPage)
                : DeviceCGI_ParseMotionList(c, ptWin, piCount, bWrite, s->pchPage);
    DeviceCGI_ReleaseSlot(s);
    return sc;
}

SCODE DeviceCGI_SetMotionWindow(TDeviceCGIContext *c, const TDeviceCGIMotionWindow *ptWin, int32_t bWrite,
                                int32_t bAsync)
{
    (void)bAsync;
    if (ptWin == nullptr)
        return ERR_INVALID_ARG;
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, kLimitCommands, &s);
    if (sc != S_OK)
        return sc;
    s->iKind = DCGI_OP_SET_MOTION;
    s->iOpArg = bWrite;
    const bool b2 = Series(c) == '2';
    std::string strUrl;
    if (b2) {
        // Series '2' has one window without a position, so only the first entry is used.
        strUrl = Printf("/cgi-bin/motion.cgi?per=%d&sen=%d", ptWin[0].iObjectSize, ptWin[0].iSensitivity);
    } else {
        strUrl = Older(c) ? "/setup/setmd.cgi" : "/cgi-bin/admin/setmd.cgi";
        // All three windows are sent each time, so ptWin must point to three entries even when
        // just one has changed.
        for (int i = 0; i < 3; ++i) {
            const TDeviceCGIMotionWindow &w = ptWin[i];
            int n = i + 1;
            strUrl += i == 0 ? "?" : "&";
            // Names are numbered from 1, but the index value starts at 0. A first window "Door" at
            // 10,20 sized 100 by 80, with object size 5 and sensitivity 90, gives
            // "?i1=0&n1=Door&x1=10&y1=20&w1=100&h1=80&p1=5&t1=90". The name is measured with
            // strnlen because it may fill its array without a terminator.
            if (w.bEnabled)
                strUrl += Printf("i%d=%d&n%d=%s&x%d=%d&y%d=%d&w%d=%d&h%d=%d&p%d=%d&t%d=%d", n, i, n,
                                 Encoded(std::string(w.szName, strnlen(w.szName, sizeof(w.szName))).c_str()).c_str(), n,
                                 w.iLeft, n, w.iTop, n, w.iWidth, n, w.iHeight, n, w.iObjectSize, n, w.iSensitivity);
            else
                strUrl += Printf("i%d=%d&n%d=&x%d=0&y%d=0&w%d=0&h%d=0&p%d=0&t%d=0", n, i, n, n, n, n, n, n, n);
        }
    }
    sc = DeviceCGI_HttpRequest(c, strUrl.c_str(), 0, 0, b2 ? 1 : 0, s);
    DeviceCGI_ReleaseSlot(s);
    // The local configuration is changed only after the device has accepted the values, so the two
    // do not drift apart on a failed request.
    if (sc == S_OK && b2 && bWrite)
        WriteAlertValues(c, ptWin);
    return sc;
}

// Sets host name, date, time and root password in any combination. The first and last are chosen
// by flags, date and time by being non-empty. Older devices take the password on a separate CGI,
// so there the change may need two requests. Both are prepared in full before the first one goes
// out.
SCODE DeviceCGI_SetSystemInfo(TDeviceCGIContext *c, const TDeviceCGISystemInfo *ptInfo, int32_t bAsync)
{
    if (ptInfo == nullptr)
        return ERR_INVALID_ARG;
    const bool bHost = ptInfo->bHostName != 0, bPass = ptInfo->bRootPassword != 0;
    const bool bDate = ptInfo->szDate[0] != '\0', bTime = ptInfo->szTime[0] != '\0';
    if (!bHost && !bPass && !bDate && !bTime)
        return ERR_INVALID_ARG;
    if (bPass && ptInfo->pszRootPassword == nullptr)
        return ERR_INVALID_ARG;
    // Bounds the read by the size of the array, since a full field may have no terminator.
    auto field = [](const char *psz, size_t n) { return Encoded(std::string(psz, strnlen(psz, n)).c_str()); };
    std::string strHost = field(ptInfo->szHostName, sizeof(ptInfo->szHostName));
    std::string strDate = field(ptInfo->szDate, sizeof(ptInfo->szDate));
    std::string strTime = field(ptInfo->szTime, sizeof(ptInfo->szTime));
    std::string strPass = bPass ? Encoded(ptInfo->pszRootPassword) : std::string();
    std::string strFirst, strSecond;
    // Puts '?' before the first parameter and '&' before later ones, judged by whether the URL
    // already has a '?'.
    auto add = [](std::string &s, const std::string &strPart) {
        s += (s.find('?') == std::string::npos ? "?" : "&") + strPart;
    };
    TDeviceCGISlot *s = nullptr;
    SCODE sc = Begin(c, kLimitCommands, &s);
    if (sc != S_OK)
        return sc;
    if (!Older(c)) {
        strFirst = "/cgi-bin/admin/setparam.cgi";
        if (bHost)
            add(strFirst, "System_hostname=" + strHost);
        if (bDate)
            add(strFirst, "System_date=" + strDate);
        if (bTime)
            add(strFirst, "System_time=" + strTime);
        if (bPass)
            add(strFirst, "Security_userpass_0=" + strPass);
    } else {
        const bool b3 = Series(c) == '3';
        std::string strSystem = b3 ? "/setup/system.cgi" : "/cgi-bin/system.cgi";
        std::string strSecurity = b3 ? "/setup/security.cgi" : "/cgi-bin/security.cgi";
        if (bHost || bDate || bTime) {
            if (bHost)
                add(strSystem, "host=" + strHost);
            if (bDate) {
                add(strSystem, "method=manu");
                add(strSystem, "date=" + strDate);
            }
            if (bTime) {
                // "method=manu" must accompany a date or a time but appear once, so the time adds
                // it only when the date has not.
                if (!bDate)
                    add(strSystem, "method=manu");
                add(strSystem, "time=" + strTime);
            }
            strFirst = strSystem;
        }
        if (bPass) {
            // When only the password changes, its command becomes the first request. strFirst is
            // thus never empty, which the sending code below relies on.
            std::string strCmd = strSecurity + "?rootpass=" + strPass;
            (strFirst.empty() ? strFirst : strSecond) = strCmd;
        }
    }
    // Each URL gets half of a 512-byte buffer: 255 characters and a terminator.
    if (strFirst.size() > 255 || strSecond.size() > 255) {
        DeviceCGI_ReleaseSlot(s);
        return ERR_INVALID_ARG;  // never send a cut setting
    }
    s->pchExtraBuffer = (char *)std::calloc(1, 512);
    if (s->pchExtraBuffer == nullptr) {
        DeviceCGI_ReleaseSlot(s);
        return ERR_OUT_OF_MEMORY;
    }
    // No terminators are copied, because calloc has already zeroed the buffer. The second URL
    // starts at offset 256, and an empty one there means that there is no second request.
    std::memcpy(s->pchExtraBuffer, strFirst.c_str(), strFirst.size());
    std::memcpy(s->pchExtraBuffer + 256, strSecond.c_str(), strSecond.size());
    s->iKind = DCGI_OP_SYSTEM_INFO;
    s->iStep = STEP_SYS_FIRST;
    // The slot holds both URLs by now, since an asynchronous run goes on after the local strings
    // are gone.
    const int bRunAsync = bAsync && c->pfNotify != nullptr;
    sc = DeviceCGI_HttpRequest(c, strFirst.c_str(), bRunAsync, 0, 1, s);
    // The slot now belongs to the asynchronous run and must not be released here.
    if (bRunAsync && sc == S_OK)
        return S_OK;
    // The second request is sent only after the first has succeeded, so a refused host name or
    // date also leaves the password unchanged.
    if (sc == S_OK && !strSecond.empty())
        sc = DeviceCGI_HttpRequest(c, strSecond.c_str(), 0, 0, 1, s);
    DeviceCGI_ReleaseSlot(s);
    return sc;
}
