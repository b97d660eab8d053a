// Small network utilities: address checks and classes, socket flag setters,
// an own DNS client (one UDP query of type A) with its reply parser, and an
// Internet reachability test against three web sites.
// Results: plain integers (1/0 for checks, 0/-1 for actions) except for the
// two NetUtility codes below. Ownership: every call uses its own sockets and
// buffers; the caller owns what it passes. Threads: any; the two settings are
// process-wide and meant to be set before use. Time-outs: seconds, as each
// function states; OSClock is the time base.
#ifndef OSLAYER_NETUTILITY_H
#define OSLAYER_NETUTILITY_H

#include <cstdint>

// Append only; never renumber.
#define NETUTIL_E_NO_TEST_SITE ((int)0x810e0001u)    // no test site's name resolves
#define NETUTIL_E_NAME_NOT_FOUND ((int)0x810e0003u)  // the name server says: no such name

// --- Settings (defaults: three large public web sites; "/etc/resolv.conf") ---

// Host names the reachability test tries in order; a null name restores that
// slot's default. Copies at most 255 characters of each.
void NetUtility_SetTestSites(const char *pszSite1, const char *pszSite2, const char *pszSite3);
// The resolver configuration file read by NetUtility_GetDNSIP and
// ResolvConf_Load; null restores the default. Copies at most 1023 characters.
void NetUtility_SetResolvConfPath(const char *pszPath);
// Copies the current path into pszPath (dwSize bytes, always terminated).
void NetUtility_GetResolvConfPath(char *pszPath, uint32_t dwSize);

// --- Checks: the text need not be terminated; iLen characters are read ---

// 1 when iLen is 12 and all are hex digits (no separators), else 0.
int NetUtility_IsValidMACAddr(const char *pszMac, int iLen);
// 1 for a dotted IPv4 text of 7 to 15 characters that the system's converter
// (inet_pton) also takes, else 0.
int NetUtility_IsValidIP(const char *pszIP, int iLen);
// 0 invalid or 0.0.0.0; 1 private (10/8, 172.16/12, 192.168/16);
// 3 link-local (169.254/16); 2 any other.
int NetUtility_GetIPClass(const char *pszIP, int iLen);
int NetUtility_IsPrivateIP(const char *pszIP, int iLen);
int NetUtility_IsLinkLocalIP(const char *pszIP, int iLen);

// --- Socket setters ---

// Adds O_NONBLOCK; -1 for fd -1, else 0.
int NetUtility_SetNonBlocking(int fd);
// SO_REUSEADDR on; -1 for -1 or when it fails, else 0.
int NetUtility_SetReuseAddr(int sock);
// Closes *psock and sets it to -1; -1 when it already was -1.
int NetUtility_CloseSocket(int *psock);
// NetUtility_CloseSocket on each of iCount; -1 for null or iCount <= 0.
int NetUtility_CloseSockets(int *asock, int iCount);
// 1 when more than dwLimitSec seconds passed since qwStartMs (OSClock_GetMs),
// else 0; the elapsed whole seconds go to *pdwElapsedSec when given.
int NetUtility_IsTimedOut(uint64_t qwStartMs, uint32_t dwLimitSec, uint32_t *pdwElapsedSec);
// IPv4 address (network order) of "eth0" (iKind 0) or "wlan0" (iKind 1) into
// *pdwAddr; 0, or -1 with a diagnostic.
int NetUtility_GetLocalIP(int iKind, uint32_t *pdwAddr);

// --- Resolution ---

// The first two IPv4 name servers of the resolver file (network order; 0 when
// absent). Comment lines are ignored; IPv6 servers are skipped. 0 when at
// least one was found; -1 for null outs, a missing file or no server.
int NetUtility_GetDNSIP(uint32_t *pdwFirst, uint32_t *pdwSecond);

// Resolves pszHost to an IPv4 address (network order) through the name server
// dwServer (network order, UDP port 53), one query, waiting at most
// dwTimeoutSec seconds; datagrams from another sender, with another id or
// question are ignored while waiting. An address text is converted without a
// query. 0 with *pdwAddr; NETUTIL_E_NAME_NOT_FOUND; -1 for any other failure
// (time-out included). Blocks the caller up to the time-out.
int NetUtility_DNSResolve(uint32_t dwServer, const char *pszHost, uint32_t dwTimeoutSec, uint32_t *pdwAddr);

// Parses one reply of dwLen bytes to the query wId: 0 with the first A record
// after any leading CNAME records in *pdwAddr (written only then);
// NETUTIL_E_NAME_NOT_FOUND for a name error to this query; -1 otherwise
// (records under any other non-zero reply code are not taken).
// Reads nothing outside the buffer. Not the question check of DNSResolve.
int NetUtility_ParseDNSReply(uint16_t wId, const uint8_t *pbyReply, uint32_t dwLen, uint32_t *pdwAddr);

// 1 when pszHost resolves through the first name server within 2 seconds,
// else 0; *piResult: -1 first, then the DNSResolve result. Blocks up to 2 s.
int NetUtility_IsValidDomainName(const char *pszHost, int *piResult);

// 0 when one of the test sites accepts a TCP connection on port 80 within
// dwTimeoutSec seconds (a refused connection does not count);
// NETUTIL_E_NO_TEST_SITE when no site's name resolves through dwServer; -1
// otherwise. Blocks up to three resolver time-outs (dwTimeoutSec / 3 + 1
// each) plus dwTimeoutSec.
int NetUtility_ConnectToInternet(uint32_t dwTimeoutSec, uint32_t dwServer);

#endif
