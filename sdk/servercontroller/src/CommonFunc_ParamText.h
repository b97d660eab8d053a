// The parameter cache as plain text: line look-up, value cut, insert and
// replace, name listing, and the change list, over a text of known length.
// Device replies are outside input: everything here reads through a bounded
// cursor and never relies on a terminator inside the text.
// Ownership: the caller's buffers. Threads: the caller holds whatever lock
// guards the text. Time-outs: none.
#ifndef SERVERCONTROLLER_COMMONFUNC_PARAMTEXT_H
#define SERVERCONTROLLER_COMMONFUNC_PARAMTEXT_H

#include <cstdint>
#include <cstring>

#include "sdkcommon/ByteCursor.h"
#include "sdkcommon/SCode.h"
#include "servercontroller/ServerControllerTypes.h"

#define PARAMTEXT_NAME_MAX 127u     // longest full parameter name
#define PARAMTEXT_VALUE_MAX 128u    // longest value handed out, in bytes
#define PARAMTEXT_ENCODED_MAX 259u  // longest URL-encoded value in the change list
#define PARAMTEXT_LIST_MAX 4096u    // longest change list

// One of the two reply formats a device uses.
typedef struct {
    char chSeparator;           // '_' or '.'
    const char *pszDelimiter;   // "='" or " = "
    const char *pszTerminator;  // "'\r\n" or "\r\n"
} TParamFormat;

extern const TParamFormat g_tParamFormatQuoted;
extern const TParamFormat g_tParamFormatSpaced;

// Spaced when the text holds " = " anywhere, else quoted.
const TParamFormat *ParamText_ChooseFormat(const char *pchText, uint32_t dwLen);

// Where one parameter sits: its line start, the value's first byte and the
// byte after it (the terminator, or the line end of a cut last line).
typedef struct {
    uint32_t dwLine;
    uint32_t dwValue;
    uint32_t dwValueEnd;
} TParamSpan;

#define PARAMTEXT_MATCH_LINE 0    // the line's name is exactly the name
#define PARAMTEXT_MATCH_SUFFIX 1  // ... or ends with '_' or '.' and the name

// 0 and the span of the first matching line; -1 when none matches.
int ParamText_FindLine(const char *pchText, uint32_t dwLen, const TParamFormat *ptFmt, const char *pchName,
                       uint32_t dwNameLen, int iMatch, TParamSpan *ptSpan);

// Bytes of pch (at most dwLen) that fit in dwRoom without cutting a UTF-8
// sequence.
uint32_t ParamText_Utf8Cut(const char *pch, uint32_t dwLen, uint32_t dwRoom);

// Value of the line named pszName into pszValue (*pdwSize bytes, at most
// PARAMTEXT_VALUE_MAX + 1 used). *pdwSize out: the value's length in bytes.
// 0; SC_E_CUT (cut on a character boundary); SC_E_PARAM_NOT_FOUND.
SCODE ParamText_GetValue(const char *pchText, uint32_t dwLen, const TParamFormat *ptFmt, const char *pszName,
                         int iMatch, char *pszValue, uint32_t *pdwSize);

// Child names below pszPattern, each zero-terminated, into pszOut (*pdwSize
// bytes, cleared first); *pdwSize out: bytes used. 0; SC_E_CUT (names that
// did not fit were skipped); SC_E_PARAM_NOT_FOUND.
SCODE ParamText_ListNames(const char *pchText, uint32_t dwLen, const TParamFormat *ptFmt, const char *pszPattern,
                          char *pszOut, uint32_t *pdwSize);

// Sets the value of pszName in the zero-terminated text held in
// *ppbyText (*pdwSize bytes; grown by CommonFunc_GrowConfigBuffer), inserting
// a line beside its relatives when missing and bExistingOnly is 0 (a name of
// at most PARAMTEXT_NAME_MAX characters). 0; SC_E_PARAM_NOT_FOUND;
// SC_E_NAME_TOO_LONG; ERR_OUT_OF_MEMORY (text unchanged).
SCODE ParamText_SetValue(uint8_t **ppbyText, uint32_t *pdwSize, const TParamFormat *ptFmt, const char *pszName,
                         const char *pszValue, int32_t bExistingOnly);

// Inserts the line pszName, delimiter, pszValue, terminator where
// ParamText_SetValue puts a missing parameter; out *pdwLine its offset.
// The name has at most PARAMTEXT_NAME_MAX characters. 0; SC_E_NAME_TOO_LONG,
// ERR_OUT_OF_MEMORY (text unchanged).
SCODE ParamText_InsertLine(uint8_t **ppbyText, uint32_t *pdwSize, const TParamFormat *ptFmt, const char *pszName,
                           const char *pszValue, uint32_t *pdwLine);

// Change list (PARAMTEXT_LIST_MAX + 1 bytes). Check first, then put: put
// never fails once check said 0. SC_E_CUT when the encoded value or the list
// would not fit.
SCODE ChangeList_Check(const char *pszList, const char *pszName, const char *pszValue);
void ChangeList_Put(char *pszList, const char *pszName, const char *pszValue);

// Window parsers over a reply in the given format (ServerController_DIDO.h).
struct TMDInfo;
struct TPMInfo;
SCODE ParamText_ParseMotionWindows(const TParamFormat *ptFmt, const char *pchReply, uint32_t dwReplyLen,
                                   struct TMDInfo *ptMDInfo);
SCODE ParamText_ParsePrivacyMaskWindows(const TParamFormat *ptFmt, const char *pchReply, uint32_t dwReplyLen,
                                        struct TPMInfo *ptPMInfo);

#endif
