// Name servers of the resolver configuration ("domainname" and "nameserver"
// lines of the file that NetUtility_SetResolvConfPath names, by default
// "/etc/resolv.conf"), for the scheduler agent.
// Keywords count only at the start of a line (after blanks); lines starting
// with '#' or ';' are comments; a value is the first word after the keyword.
// Ownership: ResolvConf_Load returns a heap array that ResolvConf_Free frees.
// Threads: any; no shared state. Time-outs: none (reads one local file).
#ifndef OSLAYER_RESOLVCONF_H
#define OSLAYER_RESOLVCONF_H

#include <cstdint>

#include "sdkcommon/SCode.h"

// Append only; never renumber.
#define RESOLVCONF_E_OPEN ((SCODE)0x800700a2u)       // the file cannot be opened
#define RESOLVCONF_E_READ ((SCODE)0x800700a3u)       // the file could not be read whole
#define RESOLVCONF_E_DOMAIN ((SCODE)0x800700a4u)     // "domainname" without value, or overflow
#define RESOLVCONF_E_NO_SERVER ((SCODE)0x800700a5u)  // no usable name server

typedef struct {
    uint32_t dwAddr;         // IPv4, network order; 0 for an IPv6 server (see szAddr)
    char szDomainName[128];  // empty when the file has none
    char szAddr[40];         // the address as written in the file
} TNameServerInfo;

// Reads the whole file. 0 with *pptServers (heap, *pdwCount >= 1 records);
// RESOLVCONF_E_*, ERR_OUT_OF_MEMORY otherwise, *pptServers then null.
SCODE ResolvConf_Load(TNameServerInfo **pptServers, uint32_t *pdwCount);

// Frees an array of ResolvConf_Load (null is fine); 0.
SCODE ResolvConf_Free(TNameServerInfo *ptServers);

// Collects the value of every pszKey line of the terminated text pszText into
// pszValues (dwSize bytes), each value followed by a zero byte; *pdwCount
// values. 0 when at least one value was found; -1 no such keyword line; -2
// keyword lines without a value only; -3 the values do not fit.
int ResolvConf_GetKeyValues(const char *pszText, const char *pszKey, char *pszValues, uint32_t dwSize,
                            uint32_t *pdwCount);

// The "domainname" values: 0 when found; -4 keyword absent; -2 or -3 as above.
int ResolvConf_GetDomainName(const char *pszText, char *pszValues, uint32_t dwSize);

// ResolvConf_GetKeyValues with the keyword "nameserver".
int ResolvConf_GetNameServers(const char *pszText, char *pszValues, uint32_t dwSize, uint32_t *pdwCount);

// Appends one record per value of pszValues (dwValues zero-terminated texts
// one after another) that is an address text (SocketOper_IsValidIPText),
// with the domain name when it has 1 to 127 characters. *pptServers grows
// (to records + new values + 5, zeroed) when *pdwCapacity is too small; the
// caller frees it with ResolvConf_Free. 0, or ERR_OUT_OF_MEMORY (the array
// then unchanged).
SCODE ResolvConf_AddServers(TNameServerInfo **pptServers, uint32_t *pdwCount, uint32_t *pdwCapacity,
                            const char *pszValues, uint32_t dwValues, const char *pszDomainName, uint32_t dwDomainLen);

#endif
