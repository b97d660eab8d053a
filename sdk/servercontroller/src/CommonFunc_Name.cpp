// CommonFunc_Name: the name check of parameter names, prefixes and commands,
// and the split of a command into path and query. Pure.
#include "CommonFunc.h"

#include <cstring>

#define SPLIT_PATH_MAX 2048u

SCODE CommonFunc_CheckName(const char *pszName)
{
    SDK_ASSERT(pszName);
    size_t sizLen = std::strlen(pszName);
    if (sizLen == 0)
        return S_OK;
    char chFirst = pszName[0];
    char chLast = pszName[sizLen - 1];
    if (chFirst == '.' || chFirst == '_' || chLast == '.' || chLast == '_')
        return SC_E_BAD_NAME;
    return S_OK;
}

SCODE CommonFunc_SplitCommand(const char *pszCommand, char *pszPath, char *pszQuery, int32_t bPost)
{
    SDK_ASSERT(pszCommand);
    SDK_ASSERT(pszPath);
    SDK_ASSERT(pszQuery);
    size_t sizLen = std::strlen(pszCommand);
    if (sizLen == 0 || CommonFunc_CheckName(pszCommand) != S_OK)
        return ERR_INVALID_ARG;
    const char *pchMark = std::strchr(pszCommand, '?');
    size_t sizPath = pchMark ? (size_t)(pchMark - pszCommand) : sizLen;
    size_t sizQuery = sizLen - sizPath;
    // A GET carries the whole command in its request line.
    if ((bPost ? sizPath : sizLen) > SPLIT_PATH_MAX || sizQuery + 1 > SC_SPLIT_QUERY_SIZE)
        return SC_E_COMMAND_TOO_LONG;
    std::memcpy(pszPath, pszCommand, sizPath);
    pszPath[sizPath] = '\0';
    std::memcpy(pszQuery, pszCommand + sizPath, sizQuery);
    pszQuery[sizQuery] = '\0';
    return S_OK;
}
