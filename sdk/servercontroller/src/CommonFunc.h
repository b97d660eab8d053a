// The current-generation driver's parameter cache and text helpers: value
// look-up and change in the cached getparam text, the change list that the
// commit sends, name listing, model-name extraction, URL encoding and the
// name and command checks.
// Ownership: the parameter text, prefix and change list live in the device
// object; every text out goes to the caller's buffer of the stated size.
// Threads: any; the device functions take the controller mutex around every
// read or edit of the text, prefix and change list (recursive: callers may
// already hold it). Time-outs: none; nothing here talks to the device.
#ifndef SERVERCONTROLLER_COMMONFUNC_H
#define SERVERCONTROLLER_COMMONFUNC_H

#include <cstdint>

#include "servercontroller/ServerControllerTypes.h"
#include "DeviceRecord.h"

// Longest parameter name after the prefix join, and longest value a look-up
// hands out (bytes, never cut inside a UTF-8 character).
#define SC_PARAM_NAME_MAX 127u
#define SC_PARAM_VALUE_MAX 128u

// --- Text helpers (pure; any thread) ---

// Encodes pszText in place: ASCII letters, digits, '-', '.', '_' stay, every
// other byte becomes "%xx" (lowercase hex). The buffer must hold 3 x the
// text length + 1 bytes. 0. Asserts "pszText".
SCODE CommonFunc_UrlEncode(char *pszText);
// The same into pszOut (dwOutSize bytes, zero-terminated). 0; SC_E_CUT when
// it does not fit (pszOut then holds ""). Asserts "pszText", "pszOut".
SCODE CommonFunc_UrlEncodeTo(const char *pszText, char *pszOut, uint32_t dwOutSize);
// SC_E_BAD_NAME when pszName begins or ends with '.' or '_'; else 0 (an
// empty text passes). Asserts "pszName".
SCODE CommonFunc_CheckName(const char *pszName);
// Splits a command at its first '?': out pszPath (at least
// SC_SPLIT_PATH_SIZE bytes) the text before it, out pszQuery (at least
// SC_SPLIT_QUERY_SIZE bytes) the text from it on ("" without '?'). Without
// bPost the whole command, with it the path, may hold at most 2048
// characters. ERR_INVALID_ARG (empty or failing CommonFunc_CheckName);
// SC_E_COMMAND_TOO_LONG. Asserts "pszCommand", "pszPath", "pszParam".
#define SC_SPLIT_PATH_SIZE 2049u
#define SC_SPLIT_QUERY_SIZE 4161u
SCODE CommonFunc_SplitCommand(const char *pszCommand, char *pszPath, char *pszQuery, int32_t bPost);

// --- Cache functions (device: a TServerControllerDevInfo; the text given is
// the device's parameter text or a reply buffer, zero-terminated) ---

// Value of the line whose name is exactly pszName into pszValue (*pdwSize
// bytes; at most SC_PARAM_VALUE_MAX bytes of value and a zero are written).
// *pdwSize out: the value's length in bytes, also when cut. 0; SC_E_CUT;
// SC_E_PARAM_NOT_FOUND. Asserts "ptDevInfo", "pbyConfigBuffer", "pszName",
// "pszValue", "pdwValueSize".
SCODE CommonFunc_GetParamValue(TServerControllerDevInfo *ptDevInfo, const char *pbyConfigBuffer, const char *pszName,
                               char *pszValue, uint32_t *pdwValueSize);
// Sets the full name pszName to pszValue in the device's parameter text and
// records the change (name, "=", encoded value, "&") in the change list,
// replacing an earlier change of that name. A missing line is inserted
// before its family's first line (or appended) unless bExistingOnly.
// 0; SC_E_PARAM_NOT_FOUND; SC_E_CUT (encoded value over 259 characters or a
// full change list); SC_E_BAD_NAME (a name holding a space, control
// character or one of & = ? # % + '); SC_E_NAME_TOO_LONG; ERR_INVALID_ARG
// (a value holding a line break); ERR_OUT_OF_MEMORY. On failure text and
// list stay as they were. Asserts "ptDevInfo", "pszName", "pszValue".
SCODE CommonFunc_SetParamValue(TServerControllerDevInfo *ptDevInfo, const char *pszName, const char *pszValue,
                               int32_t bExistingOnly);
// Inserts an empty line for pszSearchName (a full name followed by the
// delimiter, or the bare name) as CommonFunc_SetParamValue does; out
// *ppszNewKey the new line in the parameter text, valid only while the
// caller holds the controller mutex. 0; ERR_INVALID_ARG (name too long);
// ERR_OUT_OF_MEMORY. Asserts "ptDevInfo", "szSearchName", "ppszNewKey".
SCODE CommonFunc_FindParamKey(TServerControllerDevInfo *ptDevInfo, const char *szSearchName, char **ppszNewKey);
// The model name from the firmware version ("firmwareversion" or any name
// ending in "_firmwareversion"/".firmwareversion") of pbyConfigBuffer: the
// version up to its second '-' into pszModelName (dwSize bytes). An empty
// or "N/A" version: 0, buffer untouched. SC_E_MODEL_NAME_CUT when cut to
// dwSize - 1 bytes (also for fewer than two '-'). Asserts
// "pbyConfigBuffer", "pszModelName".
SCODE CommonFunc_ExtractModelName(TServerControllerDevInfo *ptDevInfo, const char *pbyConfigBuffer, char *pszModelName,
                                  uint32_t dwSize);

// --- Parameter calls of the driver (operation table slots 44 to 47) ---
// Common checks in order: arguments (ERR_INVALID_ARG), device
// (ERR_INVALID_HANDLE), connected (SC_E_NOT_CONNECTED), CommonFunc_CheckName
// (SC_E_BAD_NAME), prefix join ("prefix" separator name) longer than 127
// (SC_E_NAME_TOO_LONG). Never block beyond the controller mutex.

// Sets (an empty text clears) the prefix joined before every name. No
// connected check.
SCODE ServerController_SetParameterPrefix(TServerControllerDevInfo *ptDevice, const char *pszPrefix);
// CommonFunc_GetParamValue of the full name from the cache; *pdwSize in: the
// buffer's size (not 0), out: the value's length in bytes.
SCODE ServerController_GetParameter(TServerControllerDevInfo *ptDevice, const char *pszName, char *pszValue,
                                    uint32_t *pdwSize);
// CommonFunc_SetParamValue of the full name.
SCODE ServerController_SetParameter(TServerControllerDevInfo *ptDevice, const char *pszName, const char *pszValue,
                                    int32_t bExistingOnly);
// Child names below the full name, each zero-terminated, into pszText
// (*pdwSize bytes, not 0, cleared first); *pdwSize out: bytes used.
// 0; SC_E_CUT (names that did not fit skipped); SC_E_PARAM_NOT_FOUND.
SCODE ServerController_ListParameterNames(TServerControllerDevInfo *ptDevice, const char *pszPrefix, char *pszText,
                                          uint32_t *pdwSize);

#endif
