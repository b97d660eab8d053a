// CommonFunc_Param: the device's parameter cache: value look-up, change with
// its change-list entry, line insertion and the model name. Each takes the
// controller mutex (recursive) around its read or edit, so that a look-up
// never reads a text that a concurrent change is reallocating. Never blocks
// on the network.
#include "CommonFunc.h"

#include "CommonFunc_ParamText.h"
#include "ServerControllerDevInfo.h"

// The device's format; quoted until an open has chosen one.
static TParamFormat DeviceFormat(const TServerControllerDevRec *ptDev)
{
    // The record may be null here, since CommonFunc_ExtractModelName does not insist on a device.
    if (ptDev == nullptr || ptDev->chSeparator == 0)
        return g_tParamFormatQuoted;
    // The format points at strings inside the record, so callers keep the mutex until they have
    // finished using it.
    TParamFormat tFmt = {ptDev->chSeparator, ptDev->szDelimiter, ptDev->szTerminator};
    return tFmt;
}

// The text's length: bounded by the buffer when it is the device's own.
static uint32_t TextLength(const TServerControllerDevRec *ptDev, const char *pszText)
{
    // The pointer comparison recognises the cache itself, whose scan must stay within
    // dwParamTextSize. Any other text must be zero-terminated.
    if (ptDev != nullptr && pszText == (const char *)ptDev->pbyParamText)
        return (uint32_t)strnlen(pszText, ptDev->dwParamTextSize);
    return (uint32_t)std::strlen(pszText);
}

// Does nothing for a null record. A caller such as ClickCommand may already hold the mutex.
static void Lock(const TServerControllerDevRec *ptDev)
{
    if (ptDev != nullptr)
        OSMutex_Lock(ServerController_DevMutex(ptDev));
}

// Must get the same pointer as Lock, so that a skipped lock is matched by a skipped unlock.
static void Unlock(const TServerControllerDevRec *ptDev)
{
    if (ptDev != nullptr)
        OSMutex_Unlock(ServerController_DevMutex(ptDev));
}

// The text may be the cache or another buffer, but it is read in the device's format either way. A
// caller that passes the cache should already hold the mutex when it reads the pointer, because
// the lock taken inside starts too late to protect that read.
SCODE CommonFunc_GetParamValue(TServerControllerDevInfo *ptDevInfo, const char *pbyConfigBuffer, const char *pszName,
                               char *pszValue, uint32_t *pdwValueSize)
{
    SDK_ASSERT(ptDevInfo);
    SDK_ASSERT(pbyConfigBuffer);
    SDK_ASSERT(pszName);
    SDK_ASSERT(pszValue);
    SDK_ASSERT(pdwValueSize);
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevInfo);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    Lock(ptDev);
    TParamFormat tFmt = DeviceFormat(ptDev);
    SCODE sc = ParamText_GetValue(pbyConfigBuffer, TextLength(ptDev, pbyConfigBuffer), &tFmt, pszName,
                                  PARAMTEXT_MATCH_LINE, pszValue, pdwValueSize);
    Unlock(ptDev);
    return sc;
}

// Values the cache cannot hold on one line.
static bool IsOneLine(const char *pszValue)
{
    // A line break would end the parameter early and leave the rest to be read as a line of its
    // own.
    return std::strpbrk(pszValue, "\r\n") == nullptr;
}

// Names go into the change list unencoded: none may carry a query's own
// characters, a quote or a line break.
static bool IsPlainName(const char *pszName)
{
    // The cast keeps bytes from 0x80 up above the space, so UTF-8 names pass while spaces and
    // control characters are refused.
    for (const char *pch = pszName; *pch; ++pch)
        if ((uint8_t)*pch <= ' ' || std::strchr("&=?#%+'", *pch) != nullptr)
            return false;
    return true;
}

// Edits the cache and records the change under one lock, so both hold the same value afterwards.
// Nothing is sent to the device here.
SCODE CommonFunc_SetParamValue(TServerControllerDevInfo *ptDevInfo, const char *pszName, const char *pszValue,
                               int32_t bExistingOnly)
{
    SDK_ASSERT(ptDevInfo);
    SDK_ASSERT(pszName);
    SDK_ASSERT(pszValue);
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevInfo);
    SCODE sc = S_OK;
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    // An empty name gets the same code as one that is too long.
    if (std::strlen(pszName) > PARAMTEXT_NAME_MAX || pszName[0] == '\0')
        return SC_E_NAME_TOO_LONG;
    if (!IsPlainName(pszName))
        return SC_E_BAD_NAME;
    if (!IsOneLine(pszValue))
        return ERR_INVALID_ARG;
    Lock(ptDev);
    TParamFormat tFmt = DeviceFormat(ptDev);
    // Checked before the cache is touched, so a change the list refuses leaves the cache as it
    // was. The lock stays held until the entry is put, so no other thread can change the list in
    // between.
    sc = ChangeList_Check(ptDev->szChangeList, pszName, pszValue);
    if (sc != S_OK)
        goto exit;
    sc = ParamText_SetValue(&ptDev->pbyParamText, &ptDev->dwParamTextSize, &tFmt, pszName, pszValue, bExistingOnly);
    if (sc != S_OK)
        goto exit;
    // Reached only when the cache took the value; a failed edit leaves no entry in the change
    // list.
    ChangeList_Put(ptDev->szChangeList, pszName, pszValue);
exit:
    Unlock(ptDev);
    return sc;
}

// Inserts a line with an empty value and returns a pointer to it inside the cache. Any later edit
// may reallocate the text and leave the pointer dangling, so a caller must hold the mutex for as
// long as it uses it.
SCODE CommonFunc_FindParamKey(TServerControllerDevInfo *ptDevInfo, const char *szSearchName, char **ppszNewKey)
{
    SDK_ASSERT(ptDevInfo);
    SDK_ASSERT(szSearchName);
    SDK_ASSERT(ppszNewKey);
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevInfo);
    char szName[PARAMTEXT_NAME_MAX + 1];
    uint32_t dwLine = 0;
    SCODE sc = S_OK;
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    Lock(ptDev);
    TParamFormat tFmt = DeviceFormat(ptDev);
    size_t sizName = std::strlen(szSearchName);
    size_t sizDelim = std::strlen(tFmt.pszDelimiter);
    // The name may come with or without its delimiter: with "=" as delimiter, "abc=" and "abc"
    // both give "abc". The length test keeps the comparison from starting before the text.
    if (sizName >= sizDelim && std::strcmp(szSearchName + sizName - sizDelim, tFmt.pszDelimiter) == 0)
        sizName -= sizDelim;
    // Tested after the delimiter is removed, so a text of just the delimiter is refused too. The
    // upper bound protects the copy into szName.
    if (sizName == 0 || sizName > PARAMTEXT_NAME_MAX) {
        sc = ERR_INVALID_ARG;
        goto exit;
    }
    std::memcpy(szName, szSearchName, sizName);
    szName[sizName] = '\0';
    sc = ParamText_InsertLine(&ptDev->pbyParamText, &ptDev->dwParamTextSize, &tFmt, szName, "", &dwLine);
    // Built from the offset after the insertion, since the insertion may have moved the text.
    if (sc == S_OK)
        *ppszNewKey = (char *)ptDev->pbyParamText + dwLine;
exit:
    Unlock(ptDev);
    return sc;
}

#define MODEL_VERSION_SIZE 48u

// The model is the part of the firmware version before its second dash: "AB-12-0100a" gives
// "AB-12".
SCODE CommonFunc_ExtractModelName(TServerControllerDevInfo *ptDevInfo, const char *pbyConfigBuffer, char *pszModelName,
                                  uint32_t dwSize)
{
    SDK_ASSERT(pbyConfigBuffer);
    SDK_ASSERT(pszModelName);
    TServerControllerDevRec *ptDev = ServerController_DevRec(ptDevInfo);
    char szVersion[MODEL_VERSION_SIZE];
    uint32_t dwVersion = MODEL_VERSION_SIZE;
    uint32_t dwDashes = 0;
    uint32_t dwPart = 0;
    SCODE sc = S_OK;

    Lock(ptDev);
    TParamFormat tFmt = DeviceFormat(ptDev);
    sc = ParamText_GetValue(pbyConfigBuffer, TextLength(ptDev, pbyConfigBuffer), &tFmt, "firmwareversion",
                            PARAMTEXT_MATCH_SUFFIX, szVersion, &dwVersion);
    Unlock(ptDev);
    // A version longer than the look-up's room still names its model.
    if (sc == SC_E_CUT)
        sc = S_OK;
    // An empty or "N/A" version returns S_OK with the output untouched, so callers should set it
    // beforehand. Refusing size 0 keeps dwSize - 1 below from wrapping around.
    if (sc != S_OK || szVersion[0] == '\0' || std::strncmp(szVersion, "N/A", 3) == 0 || dwSize == 0)
        return sc;
    std::memset(pszModelName, 0, dwSize);
    // From here dwVersion is the length of the version, no longer the room for it.
    dwVersion = (uint32_t)std::strlen(szVersion);
    for (dwPart = 0; dwPart < dwVersion; ++dwPart) {
        // The break leaves dwPart at the second dash, which is also the length of the model name.
        if (szVersion[dwPart] == '-' && ++dwDashes == 2)
            break;
    }
    // Without a second dash, or when the model does not fit, as much of the version as fits is
    // copied. With dwSize 4, "AB-12-0100a" has dwPart 5, above 3, and gives "AB-" with
    // SC_E_MODEL_NAME_CUT.
    if (dwDashes < 2 || dwPart > dwSize - 1) {
        uint32_t dwCopy = ParamText_Utf8Cut(szVersion, dwVersion, dwSize - 1);
        std::memcpy(pszModelName, szVersion, dwCopy);
        return SC_E_MODEL_NAME_CUT;
    }
    // The buffer was cleared and dwPart is at most dwSize - 1, so a terminator always follows.
    std::memcpy(pszModelName, szVersion, dwPart);
    return S_OK;
}
