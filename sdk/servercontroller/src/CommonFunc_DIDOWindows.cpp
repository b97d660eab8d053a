// CommonFunc_DIDOWindows: motion-detection and privacy-mask windows: reply
// parsers (bounded cursor over the getparam reply) and setparam builders.
// Pure; window names are URL-encoded into the query.
#include "oslayer/TextBuffer.h"
#include "servercontroller/ServerController_DIDO.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "CommonFunc_ParamText.h"
#include "CommonFunc.h"
#include "ServerControllerDevInfo.h"

// Converts motion and privacy windows between the device's parameter text and arrays of window
// records, in both directions. One parser and one builder serve both kinds; a TWindowKind table
// tells them the group, window count, record size and field offsets, and the public functions just
// pick the table. The CommonFunc_ parsers first choose the text format from the device, while the
// ParamText_ parsers take it from the caller. An empty name marks an unused window both ways.
#define SETPARAM_CGI "/cgi-bin/admin/setparam.cgi"
#define WINDOW_NUMBER_MAX 9u  // characters of a field value that count

// The member at the offset must be 32 bits wide, since parser and builder copy exactly the size of
// an int32_t there.
typedef struct {
    const char *pszKey;  // after "win_i<n>_"
    size_t sizOffset;    // of the int32 in the window record
} TWindowField;

// Holds what differs between the two kinds. The shared code also relies on each record starting
// with a name of SC_WINDOW_NAME_SIZE bytes. scMissing is the code returned when a named window
// lacks one of its fields.
typedef struct {
    const char *pszGroup;  // "motion_c" or "privacymask_c"
    uint32_t dwWindows;
    size_t sizStride;  // bytes per window record
    const TWindowField *ptFields;
    uint32_t dwFields;
    SCODE scMissing;
} TWindowKind;

// Reply order of the fields; the builders write enable after the name too.
static const TWindowField s_atMotionFields[] = {
    {"enable", offsetof(TMDWindow, iEnable)},
    {"left", offsetof(TMDWindow, iLeft)},
    {"top", offsetof(TMDWindow, iTop)},
    {"width", offsetof(TMDWindow, iWidth)},
    {"height", offsetof(TMDWindow, iHeight)},
    {"objsize", offsetof(TMDWindow, iObjSize)},
    {"sensitivity", offsetof(TMDWindow, iSensitivity)},
};
// Privacy windows have no object size or sensitivity, so their table ends at height.
static const TWindowField s_atPrivacyFields[] = {
    {"enable", offsetof(TPMWindow, iEnable)}, {"left", offsetof(TPMWindow, iLeft)},
    {"top", offsetof(TPMWindow, iTop)},       {"width", offsetof(TPMWindow, iWidth)},
    {"height", offsetof(TPMWindow, iHeight)},
};
// The field count comes from the table, so an added field is both written by the builder and
// required by the parser.
static const TWindowKind s_tMotion = {"motion_c",
                                      SC_MOTION_WINDOWS,
                                      sizeof(TMDWindow),
                                      s_atMotionFields,
                                      sizeof(s_atMotionFields) / sizeof(s_atMotionFields[0]),
                                      SC_E_MOTION_FIELD};
static const TWindowKind s_tPrivacy = {"privacymask_c",
                                       SC_PRIVACY_WINDOWS,
                                       sizeof(TPMWindow),
                                       s_atPrivacyFields,
                                       sizeof(s_atPrivacyFields) / sizeof(s_atPrivacyFields[0]),
                                       SC_E_PRIVACY_FIELD};

// The leading decimal number of a value (sign allowed), from at most
// WINDOW_NUMBER_MAX characters.
static int32_t LeadingNumber(const char *pch, uint32_t dwLen)
{
    // The span in the reply has no terminator of its own, so strtol gets a terminated copy. Nine
    // characters also keep the result within int32_t: "1234567890" gives 123456789, and a value
    // without a leading number gives 0.
    char sz[WINDOW_NUMBER_MAX + 1];
    uint32_t dwCopy = dwLen < WINDOW_NUMBER_MAX ? dwLen : WINDOW_NUMBER_MAX;
    std::memcpy(sz, pch, dwCopy);
    sz[dwCopy] = '\0';
    return (int32_t)std::strtol(sz, nullptr, 10);
}

// Fills the records in order from window 0. Records after the point where it stops keep what the
// caller had in them, so a caller that needs them empty must clear them first.
static SCODE ParseWindows(const TWindowKind *ptKind, const TParamFormat *ptFmt, const char *pchReply,
                          uint32_t dwReplyLen, uint8_t *pbyWindows)
{
    char szKey[64];
    TParamSpan tSpan;
    for (uint32_t i = 0; i < ptKind->dwWindows; ++i) {
        uint8_t *pbyWindow = pbyWindows + i * ptKind->sizStride;
        // The key leaves out group and channel and is matched as a suffix, so the reply should
        // cover a single channel and kind.
        int iKey = std::snprintf(szKey, sizeof(szKey), "win_i%u_name", i);
        // A missing name line is the normal end of the list, not an error, so fewer windows than
        // dwWindows are accepted.
        if (ParamText_FindLine(pchReply, dwReplyLen, ptFmt, szKey, (uint32_t)iKey, PARAMTEXT_MATCH_SUFFIX, &tSpan) != 0)
            return S_OK;
        // The name leads each window record.
        uint32_t dwName =
            ParamText_Utf8Cut(pchReply + tSpan.dwValue, tSpan.dwValueEnd - tSpan.dwValue, SC_WINDOW_NAME_SIZE - 1);
        // The name is cut one byte short of its field and the field is cleared first, so it always
        // ends in a zero byte.
        std::memset(pbyWindow, 0, SC_WINDOW_NAME_SIZE);
        std::memcpy(pbyWindow, pchReply + tSpan.dwValue, dwName);
        // An unnamed window needs no field lines. Its numeric members are left unchanged and the
        // next window is still read.
        if (dwName == 0)
            continue;
        for (uint32_t f = 0; f < ptKind->dwFields; ++f) {
            iKey = std::snprintf(szKey, sizeof(szKey), "win_i%u_%s", i, ptKind->ptFields[f].pszKey);
            // A named window must have all its fields. On this error the windows and fields read
            // so far stay written.
            if (ParamText_FindLine(pchReply, dwReplyLen, ptFmt, szKey, (uint32_t)iKey, PARAMTEXT_MATCH_SUFFIX,
                                   &tSpan) != 0)
                return ptKind->scMissing;
            int32_t iValue = LeadingNumber(pchReply + tSpan.dwValue, tSpan.dwValueEnd - tSpan.dwValue);
            std::memcpy(pbyWindow + ptKind->ptFields[f].sizOffset, &iValue, sizeof(iValue));
        }
    }
    return S_OK;
}

// Writes the name and then the fields in table order for each named window. Unnamed windows are
// left out, so the command says nothing about them.
static SCODE MakeWindowsCmd(const TWindowKind *ptKind, uint32_t dwChannel, const uint8_t *pbyWindows, char *pszOut,
                            uint32_t dwOutSize)
{
    char szGroup[32];
    // Room for a name in which every byte is encoded as three characters.
    char szName[SC_WINDOW_NAME_SIZE * 3 + 1];
    char szRaw[SC_WINDOW_NAME_SIZE + 1];
    if (dwChannel > SC_CHANNEL_MAX)
        return ERR_INVALID_ARG;
    TTextBuffer tCmd;
    TextBuffer_InitFixed(&tCmd, pszOut, dwOutSize);
    if (TextBuffer_Add(&tCmd, "%s?", SETPARAM_CGI) != 0)
        return SC_E_COMMAND_TOO_LONG;
    // The channel is used as given: 0 gives "motion_c0". ClickCommand, in contrast, subtracts one
    // for its parameter name.
    std::snprintf(szGroup, sizeof(szGroup), "%s%u", ptKind->pszGroup, dwChannel);
    for (uint32_t i = 0; i < ptKind->dwWindows; ++i) {
        const uint8_t *pbyWindow = pbyWindows + i * ptKind->sizStride;
        // A name may fill its whole field without a terminator. The length is therefore bounded,
        // and the copy in szRaw has one byte more for the terminator the encoder needs.
        size_t sizRaw = strnlen((const char *)pbyWindow, SC_WINDOW_NAME_SIZE);
        if (sizRaw == 0)
            continue;
        std::memcpy(szRaw, pbyWindow, sizRaw);
        szRaw[sizRaw] = '\0';
        // The result is not checked because szName holds the longest possible encoding.
        CommonFunc_UrlEncodeTo(szRaw, szName, sizeof(szName));
        // A motion window 0 named "Door" on channel 0 starts as
        // "motion_c0_win_i0_name=Door&motion_c0_win_i0_enable=1&".
        if (TextBuffer_Add(&tCmd, "%s_win_i%u_name=%s&", szGroup, i, szName) != 0)
            return SC_E_COMMAND_TOO_LONG;
        for (uint32_t f = 0; f < ptKind->dwFields; ++f) {
            int32_t iValue;
            std::memcpy(&iValue, pbyWindow + ptKind->ptFields[f].sizOffset, sizeof(iValue));
            if (TextBuffer_Add(&tCmd, "%s_win_i%u_%s=%d&", szGroup, i, ptKind->ptFields[f].pszKey, iValue) != 0)
                return SC_E_COMMAND_TOO_LONG;
        }
    }
    return S_OK;
}

static TParamFormat FormatOf(TServerControllerDevInfo *ptDevice)
{
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    // A zero separator means that no format has been set for the device yet.
    if (ptDev == nullptr || ptDev->chSeparator == 0)
        return g_tParamFormatQuoted;
    // Delimiter and terminator are pointers into the device record, so the format must not outlive
    // it.
    TParamFormat tFmt = {ptDev->chSeparator, ptDev->szDelimiter, ptDev->szTerminator};
    return tFmt;
}

SCODE ParamText_ParseMotionWindows(const TParamFormat *ptFmt, const char *pchReply, uint32_t dwReplyLen,
                                   TMDInfo *ptMDInfo)
{
    return ParseWindows(&s_tMotion, ptFmt, pchReply, dwReplyLen, (uint8_t *)ptMDInfo->atWindow);
}

SCODE ParamText_ParsePrivacyMaskWindows(const TParamFormat *ptFmt, const char *pchReply, uint32_t dwReplyLen,
                                        TPMInfo *ptPMInfo)
{
    return ParseWindows(&s_tPrivacy, ptFmt, pchReply, dwReplyLen, (uint8_t *)ptPMInfo->atWindow);
}

SCODE CommonFunc_ParseMotionWindows(TServerControllerDevInfo *ptDevice, const char *pchReply, uint32_t dwReplyLen,
                                    TMDInfo *ptMDInfo)
{
    SDK_ASSERT(pchReply != nullptr || dwReplyLen == 0);
    SDK_ASSERT(ptMDInfo);
    TParamFormat tFmt = FormatOf(ptDevice);
    return ParamText_ParseMotionWindows(&tFmt, pchReply, dwReplyLen, ptMDInfo);
}

SCODE CommonFunc_ParsePrivacyMaskWindows(TServerControllerDevInfo *ptDevice, const char *pchReply, uint32_t dwReplyLen,
                                         TPMInfo *ptPMInfo)
{
    SDK_ASSERT(pchReply != nullptr || dwReplyLen == 0);
    SDK_ASSERT(ptPMInfo);
    TParamFormat tFmt = FormatOf(ptDevice);
    return ParamText_ParsePrivacyMaskWindows(&tFmt, pchReply, dwReplyLen, ptPMInfo);
}

// With no named window the result is S_OK and a command that ends right after the '?'.
SCODE CommonFunc_MakeSetMotionCmd(uint32_t dwChannel, const TMDInfo *ptMDInfo, char *pszSetMDCmdOut, uint32_t dwOutSize)
{
    SDK_ASSERT(ptMDInfo);
    SDK_ASSERT(pszSetMDCmdOut);
    return MakeWindowsCmd(&s_tMotion, dwChannel, (const uint8_t *)ptMDInfo->atWindow, pszSetMDCmdOut, dwOutSize);
}

SCODE CommonFunc_MakeSetPrivacyMaskCmd(uint32_t dwChannel, const TPMInfo *ptPMInfo, char *pszSetPMCmdOut,
                                       uint32_t dwOutSize)
{
    SDK_ASSERT(ptPMInfo);
    SDK_ASSERT(pszSetPMCmdOut);
    return MakeWindowsCmd(&s_tPrivacy, dwChannel, (const uint8_t *)ptPMInfo->atWindow, pszSetPMCmdOut, dwOutSize);
}
