// Probes of the computer's network for the network and device keepers: the
// usable adapters with their addresses, DHCP state and router; finders over
// that list; the Internet check through one name server; the UPnP gateway
// search; an ICMP echo that waits for an answer or for silence; an ARP probe
// of one address.
// Ownership: NetProbe_GetAdapterList allocates the array (and each record's
// address list); NetProbe_FreeAdapterList frees them. Threads: any; no shared
// state but the test seam NetProbe_SetServices (set before other threads run).
// Time-outs: as each call states; the check and the search block up to theirs.
#ifndef NX2_NETPROBE_H
#define NX2_NETPROBE_H

#include <cstdint>
#include <vector>

#include "NetConfig.h"
#include "sdkcommon/SCode.h"

#define NETPROBE_E_NULL_OUTPUT ((SCODE)0x80003001u)
#define NETPROBE_E_EMPTY_ADDRESS ((SCODE)0x80003004u)
#define NETPROBE_E_OUT_OF_MEMORY ((SCODE)0x80003005u)
#define NETPROBE_E_NO_INTERFACE ((SCODE)0x80003008u)

#define NETPROBE_PING_E_SOCKET ((SCODE)0x80000001u)
#define NETPROBE_PING_E_SOCKOPT ((SCODE)0x80000002u)
#define NETPROBE_PING_E_MEMORY ((SCODE)0x80000003u)
#define NETPROBE_PING_E_IO ((SCODE)0x80000004u)
#define NETPROBE_PING_E_TIMEOUT ((SCODE)0x80000005u)

#define NETPROBE_TYPE_OTHER 1
#define NETPROBE_TYPE_ETHERNET 2
#define NETPROBE_TYPE_PPP 5

typedef struct {
    uint32_t dwIPAddr;  // network order
    char szIPAddr[16];
    uint32_t dwNetmask;  // network order
    char szNetmask[16];
    uint32_t bAutoIP;    // the text starts with "169.254"
    uint32_t bPublicIP;  // not in 10/8, 172.16/12, 192.168/16
    uint32_t dwIPAddrCopy;
} TNetProbeIPAddr;

typedef struct {
    uint32_t dwAdapterCnt;
    uint32_t dwAdapterIdx;
    char szAdapterName[513];
    int eNetworkType;  // NETPROBE_TYPE_*
    uint8_t abyMac[16];
    uint8_t byMacLength;
    uint32_t bDhcpEnabled;  // an address of it holds a lease lifetime
    uint32_t dwIPCount;
    TNetProbeIPAddr *ptIPAddrList;  // dwIPCount + 1 entries (last zero); null when no address and not Ethernet
    uint32_t dwGWAddr;              // network order; 0 when none
    char szGWAddr[16];
} TNetProbeAdapter;

SCODE NetProbe_GetAdapterList(TNetProbeAdapter **pptList, uint32_t *pdwCount);
SCODE NetProbe_FreeAdapterList(TNetProbeAdapter **pptList);

// 0 for loopback, Bluetooth and FireWire; 1 for Ethernet; otherwise 1 only
// when the interface holds an IPv4 address (a Wi-Fi or PPP link that is up).
int NetProbe_IsUsableInterface(const TNetConfigInterface &tIf);
int NetProbe_CountUsableInterfaces(const std::vector<TNetConfigInterface> &vIfs);

// Each output may be null; found = 0 and indexes -1 first.
SCODE NetProbe_FindPPPAdapter(const TNetProbeAdapter *ptList, int *piFound, int *piIndex);
SCODE NetProbe_FindDHCPAdapter(const TNetProbeAdapter *ptList, int *piFound, int *piIndex);
// The last adapter with a router that holds a public, non-169.254 address
// wins, with its first such address.
SCODE NetProbe_FindPublicAddress(const TNetProbeAdapter *ptList, int *piFound, int *piAdapter, int *piAddress);

int NetProbe_IsPrivateAddress(const char *pszIP);

// *piReachable = 1 when the Internet is reachable through the name server
// within 5 s. Blocks up to about 11 s.
SCODE NetProbe_CheckInternet(int *piReachable, const char *pszDNSServer);

// 0 when a UPnP Internet gateway answered within dwTimeoutSec; blocks up to it.
// NETPROBE_E_EMPTY_ADDRESS for an empty or "0.0.0.0" router or local address.
SCODE NetProbe_SearchIGD(const char *pszRouter, const char *pszLocal, const char *pszIdentity, uint32_t dwTimeoutSec);

// ICMP echo to a dotted address. An answer is an echo reply from that host
// with this probe's identifier and a sequence it sent. Without
// bWaitForSilence: 0 at the first answer, NETPROBE_PING_E_TIMEOUT after the
// time-out (checked after each one-second wait). With it: 0 after one second
// without an answer, NETPROBE_PING_E_TIMEOUT while the host keeps answering.
SCODE NetProbe_Ping(uint32_t dwTimeoutMs, const char *pszHost, bool bWaitForSilence);
SCODE NetProbe_PingHost(uint32_t dwTimeoutMs, const char *pszHost);

// ARP probe (sender address 0.0.0.0, as duplicate-address detection does) for
// dwAddr (network order) on one interface: 1 when some host answered for it
// within dwWaitMs, 0 when none did, -1 when the probe cannot be sent.
int NetProbe_ArpProbe(const char *pszIfName, uint32_t dwAddr, uint32_t dwWaitMs);

// The two parsers of received packets. An IPv4 datagram holding an ICMP echo
// reply with identifier wId and a sequence at most wLastSeq (within half the
// range); an ARP packet (no link header) showing that another host than
// pbyOwnMac uses dwAddr or probes for it.
bool NetProbe_IsEchoReply(const uint8_t *pby, size_t uLen, uint16_t wId, uint16_t wLastSeq);
bool NetProbe_ArpShowsOwner(const uint8_t *pby, size_t uLen, const uint8_t *pbyOwnMac, uint32_t dwAddr);

// The Internet check and the gateway search as replaceable services, so the
// detection can be tested without the Internet; null restores the defaults.
typedef SCODE (*PFNetProbeCheckInternet)(int *piReachable, const char *pszDNSServer);
typedef SCODE (*PFNetProbeSearchIGD)(const char *pszRouter, const char *pszLocal, const char *pszIdentity,
                                     uint32_t dwTimeoutSec);
void NetProbe_SetServices(PFNetProbeCheckInternet pfCheck, PFNetProbeSearchIGD pfSearch);

// The gateway search of the UPnP control point (its own file, bound there).
SCODE NetProbe_GatewaySearch(const char *pszRouter, const char *pszLocal, const char *pszIdentity,
                             uint32_t dwTimeoutSec);

#endif
