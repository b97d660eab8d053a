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
int ResolvConf_NextValue(const char *pszText, size_t *psizPos, const char *pszKey,
                         const char **ppszValue, size_t *psizValueLen);

// A standard query of type A, class IN, recursion desired, for pszHost into
// pbyQuery (dwSize bytes). 0 with *pdwLen, or -1 for an empty name, an empty
// or over-long label, a name over 255 bytes, or a buffer too small. The
// question section starts at byte 12.
int DnsQuery_Build(uint16_t wId, const char *pszHost, uint8_t *pbyQuery, uint32_t dwSize,
                   uint32_t *pdwLen);

// Not an answer to this query (not a response, other id, other question):
// the resolver ignores it and keeps waiting.
#define DNSREPLY_FOREIGN 1

// Judges a reply: first whether it answers this query (id, one question
// equal to pbyQuestion's dwQuestionLen bytes, unless pbyQuestion is null),
// then its code and answers. 0 with *pdwAddr, NETUTIL_E_NAME_NOT_FOUND, -1,
// or DNSREPLY_FOREIGN.
int DnsReply_Parse(uint16_t wId, const uint8_t *pbyQuestion, uint32_t dwQuestionLen,
                   const uint8_t *pbyReply, uint32_t dwLen, uint32_t *pdwAddr);

#endif
