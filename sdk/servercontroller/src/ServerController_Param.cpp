// ServerController_Param: the driver's parameter calls (prefix, get, set,
// list) over the device's cache. Never talks to the device; blocks only on
// the controller mutex.
#include "CommonFunc.h"

#include <cstdio>

#include "CommonFunc_ParamText.h"
#include "ServerControllerDevInfo.h"

// Checks shared by get, set and list; under the mutex, out pszFull the name
// joined to the prefix.
static SCODE JoinName(const TServerControllerDevRec *ptDev, const char *pszName, char *pszFull)
{
    // The flag is read directly because the caller already holds the mutex that ScDev_IsConnected
    // would take.
    if (!ptDev->bConnected)
        return SC_E_NOT_CONNECTED;
    if (CommonFunc_CheckName(pszName) != S_OK)
        return SC_E_BAD_NAME;
    size_t sizName = std::strlen(pszName);
    size_t sizPrefix = std::strlen(ptDev->szPrefix);
    // The separator counts only with a prefix: prefix "ab" and name "cde" need 2 + 1 + 3 = 6
    // characters, without a prefix just 3. A joined name of exactly PARAMTEXT_NAME_MAX passes,
    // since the callers' szFull has one byte more for the NUL.
    if ((sizPrefix ? sizPrefix + 1 + sizName : sizName) > PARAMTEXT_NAME_MAX)
        return SC_E_NAME_TOO_LONG;
    char chSep = ptDev->chSeparator ? ptDev->chSeparator : '_';
    int n = sizPrefix ? std::snprintf(pszFull, PARAMTEXT_NAME_MAX + 1, "%s%c%s", ptDev->szPrefix, chSep, pszName)
                      : std::snprintf(pszFull, PARAMTEXT_NAME_MAX + 1, "%s", pszName);
    return n < 0 || (size_t)n > PARAMTEXT_NAME_MAX ? SC_E_NAME_TOO_LONG : S_OK;
}

// A separator of 0 means no format was set on the record, so the quoted format is used; JoinName
// falls back to an underscore in the same case. Call it under the mutex, as it reads fields of the
// shared record.
static TParamFormat DeviceFormat(const TServerControllerDevRec *ptDev)
{
    if (ptDev->chSeparator == 0)
        return g_tParamFormatQuoted;
    TParamFormat tFmt = {ptDev->chSeparator, ptDev->szDelimiter, ptDev->szTerminator};
    return tFmt;
}

// Needs no connection, so a prefix can be set before the device is opened. It applies to later
// get, set and list calls, and JoinName treats an empty stored prefix as none.
SCODE ServerController_SetParameterPrefix(TServerControllerDevInfo *ptDevice, const char *pszPrefix)
{
    if (pszPrefix == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    if (CommonFunc_CheckName(pszPrefix) != S_OK)
        return SC_E_BAD_NAME;
    // Checked before the copy because snprintf would cut a longer prefix silently, and later names
    // would then be joined to the wrong one.
    if (std::strlen(pszPrefix) > PARAMTEXT_NAME_MAX)
        return SC_E_NAME_TOO_LONG;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    std::snprintf(ptDev->szPrefix, sizeof(ptDev->szPrefix), "%s", pszPrefix);
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return S_OK;
}

SCODE ServerController_GetParameter(TServerControllerDevInfo *ptDevice, const char *pszName, char *pszValue,
                                    uint32_t *pdwSize)
{
    char szFull[PARAMTEXT_NAME_MAX + 1];
    SCODE sc = S_OK;
    if (pszName == nullptr || pszValue == nullptr || pdwSize == nullptr || *pdwSize == 0)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    // Held from the join to the end of the lookup: a load finishing on another thread swaps
    // pbyParamText and frees the old text, which must not happen while it is being searched.
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    sc = JoinName(ptDev, pszName, szFull);
    if (sc == S_OK)
        sc = CommonFunc_GetParamValue(ptDevice, (const char *)ptDev->pbyParamText, szFull, pszValue, pdwSize);
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return sc;
}

// Changes the cached parameters only; sending them to the device is a separate step. The name is
// joined to the prefix first, so bExistingOnly applies to the full name.
SCODE ServerController_SetParameter(TServerControllerDevInfo *ptDevice, const char *pszName, const char *pszValue,
                                    int32_t bExistingOnly)
{
    char szFull[PARAMTEXT_NAME_MAX + 1];
    SCODE sc = S_OK;
    if (pszName == nullptr || pszValue == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    sc = JoinName(ptDev, pszName, szFull);
    if (sc == S_OK)
        sc = CommonFunc_SetParamValue(ptDevice, szFull, pszValue, bExistingOnly);
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return sc;
}

// The list prefix is itself joined to the device prefix: with "a" set on the device, listing "b"
// looks for names under "a_b" when the separator is an underscore.
SCODE ServerController_ListParameterNames(TServerControllerDevInfo *ptDevice, const char *pszPrefix, char *pszText,
                                          uint32_t *pdwSize)
{
    char szFull[PARAMTEXT_NAME_MAX + 1];
    SCODE sc = S_OK;
    if (pszPrefix == nullptr || pszText == nullptr || pdwSize == nullptr || *pdwSize == 0)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevice);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    sc = JoinName(ptDev, pszPrefix, szFull);
    if (sc == S_OK) {
        TParamFormat tFmt = DeviceFormat(ptDev);
        const char *pszParams = (const char *)ptDev->pbyParamText;
        // The length ends at the first NUL or at dwParamTextSize, whichever comes first, so the
        // scan stays inside the text even without a NUL. A size of 4096 with a NUL at offset 300
        // gives 300.
        sc = ParamText_ListNames(pszParams, (uint32_t)strnlen(pszParams, ptDev->dwParamTextSize), &tFmt, szFull,
                                 pszText, pdwSize);
    }
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return sc;
}
