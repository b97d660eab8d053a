// Pieces shared by the NetUtility and ResolvConf sources; not for callers.
#ifndef OSLAYER_NETUTILITYINTERNAL_H
#define OSLAYER_NETUTILITYINTERNAL_H

#include <cstddef>
#include <cstdint>

#include "sdkcommon/SCode.h"

// Host name of test site iIndex (0..2) into pszSite (dwSize bytes).
void NetUtility_GetTestSite(int iIndex, char *pszSite, uint32_t dwSize);

// The whole resolver file as one terminated heap text (free()); 0,
// RESOLVCONF_E_OPEN, RESOLVCONF_E_READ or ERR_OUT_OF_MEMORY.
SCODE ResolvConf_ReadText(char **ppszText);

// Next pszKey line of pszText from *psizPos on: 1 with its first word in
// *ppszValue / *psizValueLen, 0 for a keyword line without a value, -1 at the
// end. *psizPos moves past the line.
int ResolvConf_NextValue(const char *pszText, size_t *psizPos, const char *pszKey, const char **ppszValue,
                         size_t *psizValueLen);

#endif
