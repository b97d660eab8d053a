/*
 * Reads the computer's adapters into a C-style array, searches that array, and probes the network
 * with ICMP and ARP packets on its own sockets. An adapter list starts at the NetConfig provider,
 * passes the usability filter and is copied into zeroed records that the finders then walk and one
 * call frees. The ping and the ARP probe each send a request, wait with poll until a deadline, and
 * leave the judging of received bytes to a parser that needs no socket. The Internet check and the
 * gateway search go through replaceable function pointers. Those pointers and the ping counter are
 * the only state kept between calls.
 */
#include "NetProbe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "sdkcommon/ByteCursor.h"

namespace {

// Null means that the built-in service is used, so nothing has to be registered before the first
// call.
std::atomic<PFNetProbeCheckInternet> g_pfCheck{nullptr};
std::atomic<PFNetProbeSearchIGD> g_pfSearch{nullptr};
// Added to the process id to form the echo identifier, which is then cut to 16 bits: process 70000
// with serial 3 gives 70003, sent as 4467.
std::atomic<uint32_t> g_dwPingSerial{0};

void Dotted(uint32_t dwAddr, char *psz)
{
    in_addr a;
    a.s_addr = dwAddr;
    if (inet_ntop(AF_INET, &a, psz, 16) == nullptr) {
        psz[0] = '\0';
    }
}

// Compares text, so psz must not be null. The missing dot after 254 does no harm with dotted
// addresses, because no octet can continue with a fourth digit.
bool IsAutoText(const char *psz)
{
    return std::strncmp(psz, "169.254", 7) == 0;
}

bool IsEmptyAddress(const char *psz)
{
    return psz == nullptr || psz[0] == '\0' || std::strcmp(psz, "0.0.0.0") == 0;
}

// Returns 0 whether or not the Internet was reached; the answer is only in *piReachable. A null or
// malformed name server counts as unreachable and no connection is tried.
SCODE DefaultCheckInternet(int *piReachable, const char *pszDNSServer)
{
    in_addr a;
    *piReachable = 0;
    if (pszDNSServer != nullptr && inet_pton(AF_INET, pszDNSServer, &a) == 1 &&
        NetUtility_ConnectToInternet(5, a.s_addr) == 0) {
        *piReachable = 1;
    }
    return 0;
}

// The Internet checksum: the one's complement of the one's complement sum of big-endian 16-bit
// words. The packet's own checksum field must be zero when this runs. The bytes 45 00 01 sum as
// 0x4500 + 0x0100 = 0x4600 and give 0xB9FF.
uint16_t Checksum(const uint8_t *pby, size_t uLen)
{
    uint32_t dwSum = 0;
    for (size_t i = 0; i + 1 < uLen; i += 2) {
        dwSum += (uint32_t)((pby[i] << 8) | pby[i + 1]);
    }
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (uLen & 1) {
        dwSum += (uint32_t)(pby[uLen - 1] << 8);
    }
    // Carries above 16 bits are added back in until none is left: 0x1FFFE becomes 0xFFFE + 1 =
    // 0xFFFF.
    while (dwSum >> 16) {
        dwSum = (dwSum & 0xffff) + (dwSum >> 16);
    }
    return (uint16_t)~dwSum;
}

// An echo reply to this probe: type 0 and our identifier, with a sequence
// already sent; anything else from the host is no answer.
}  // namespace

// Expects the datagram with its IPv4 header, as a raw ICMP socket delivers it. Each read is
// checked, so a truncated packet ends in false.
bool NetProbe_IsEchoReply(const uint8_t *pby, size_t uLen, uint16_t wId, uint16_t wLastSeq)
{
    TByteCursor cur;
    ByteCursor_Init(&cur, pby, uLen);
    uint8_t byVerLen = 0;
    if (ByteCursor_PeekU8(&cur, &byVerLen) != 0 || (byVerLen >> 4) != 4) {
        return false;
    }
    // The low half of the first byte counts 32-bit words: 0x45 means 5 * 4 = 20 bytes. Options
    // make the header longer, so the ICMP part cannot be looked for at a fixed offset; a value
    // below 20 is malformed.
    size_t uHdr = (size_t)(byVerLen & 0x0f) * 4;
    uint8_t byType = 0, byCode = 0;
    uint16_t wSum = 0, wGotId = 0, wGotSeq = 0;
    if (uHdr < 20 || ByteCursor_Skip(&cur, uHdr) != 0 || ByteCursor_GetU8(&cur, &byType) != 0 ||
        ByteCursor_GetU8(&cur, &byCode) != 0 || ByteCursor_GetU16BE(&cur, &wSum) != 0 ||
        ByteCursor_GetU16BE(&cur, &wGotId) != 0 || ByteCursor_GetU16BE(&cur, &wGotSeq) != 0) {
        return false;
    }
    // The 16-bit difference keeps the order of sequences across the wrap. With wLastSeq 1, a reply
    // to 65535 differs by 2 and is accepted; with wLastSeq 2, a reply to 5 differs by 65533 and is
    // refused as not yet sent.
    return byType == ICMP_ECHOREPLY && byCode == 0 && wGotId == wId && (uint16_t)(wLastSeq - wGotSeq) < 0x8000;
}

bool NetProbe_ArpShowsOwner(const uint8_t *pby, size_t uLen, const uint8_t *pbyOwnMac, uint32_t dwAddr)
{
    TByteCursor cur;
    ByteCursor_Init(&cur, pby, uLen);
    uint16_t wHw = 0, wProto = 0, wOp = 0;
    uint8_t byHl = 0, byPl = 0;
    uint8_t abySender[6];
    uint32_t dwSender = 0, dwTarget = 0;
    // The address lengths are tested before the addresses are read, so that the fixed 6 and 4 byte
    // reads match the packet's layout. The IP addresses are taken as raw bytes and so compare
    // directly with dwAddr in network order.
    if (ByteCursor_GetU16BE(&cur, &wHw) != 0 || ByteCursor_GetU16BE(&cur, &wProto) != 0 ||
        ByteCursor_GetU8(&cur, &byHl) != 0 || ByteCursor_GetU8(&cur, &byPl) != 0 ||
        ByteCursor_GetU16BE(&cur, &wOp) != 0 || wProto != 0x0800 || byHl != 6 || byPl != 4 ||
        ByteCursor_GetBytes(&cur, abySender, 6) != 0 || ByteCursor_GetBytes(&cur, &dwSender, 4) != 0 ||
        ByteCursor_Skip(&cur, 6) != 0 || ByteCursor_GetBytes(&cur, &dwTarget, 4) != 0) {
        return false;
    }
    // Packets from our own adapter, such as the probe itself, must not count as a conflict. A null
    // pbyOwnMac turns this test off.
    if (pbyOwnMac != nullptr && std::memcmp(abySender, pbyOwnMac, 6) == 0) {
        return false;
    }
    // A host using the address, or another host probing for it at the same time.
    return dwSender == dwAddr || (wOp == 1 && dwSender == 0 && dwTarget == dwAddr);
}

void NetProbe_SetServices(PFNetProbeCheckInternet pfCheck, PFNetProbeSearchIGD pfSearch)
{
    g_pfCheck.store(pfCheck);
    g_pfSearch.store(pfSearch);
}

// Ethernet counts even without an address, so an unplugged or unconfigured port still appears in
// the adapter list.
int NetProbe_IsUsableInterface(const TNetConfigInterface &tIf)
{
    switch (tIf.eKind) {
    case NETIF_LOOPBACK:
    case NETIF_BLUETOOTH:
    case NETIF_FIREWIRE: return 0;
    case NETIF_ETHERNET: return 1;
    default: return tIf.vAddrs.empty() ? 0 : 1;
    }
}

int NetProbe_CountUsableInterfaces(const std::vector<TNetConfigInterface> &vIfs)
{
    int n = 0;
    for (const auto &t : vIfs) {
        n += NetProbe_IsUsableInterface(t);
    }
    return n;
}

// Both outputs are cleared first and set only at the end, so after a failure past the null check
// the caller holds a null list and a count of 0. On success the list has at least one record.
SCODE NetProbe_GetAdapterList(TNetProbeAdapter **pptList, uint32_t *pdwCount)
{
    if (pptList == nullptr || pdwCount == nullptr) {
        return NETPROBE_E_NULL_OUTPUT;
    }
    *pptList = nullptr;
    *pdwCount = 0;
    INetConfigProvider *pConf = NetConfig_GetProvider();
    std::vector<TNetConfigInterface> vIfs;
    if (pConf->ListInterfaces(vIfs) != 0) {
        return NETPROBE_E_NO_INTERFACE;
    }
    // These pointers refer into vIfs, which must not be changed while they are in use.
    std::vector<const TNetConfigInterface *> vUsable;
    for (const auto &t : vIfs) {
        if (NetProbe_IsUsableInterface(t)) {
            vUsable.push_back(&t);
        }
    }
    if (vUsable.empty()) {
        return NETPROBE_E_NO_INTERFACE;
    }
    uint32_t dwCount = (uint32_t)vUsable.size();
    // The zero fill is relied on below: it ends the strings cut by strncpy, starts byMacLength at
    // 0, and leaves null address lists that can be freed when a later allocation fails.
    TNetProbeAdapter *ptList = (TNetProbeAdapter *)std::calloc(dwCount, sizeof(TNetProbeAdapter));
    if (ptList == nullptr) {
        return NETPROBE_E_OUT_OF_MEMORY;
    }
    uint32_t dwRouter = pConf->GetRouter();
    char szRouter[16] = "";
    if (dwRouter != 0) {
        Dotted(dwRouter, szRouter);
    }
    for (uint32_t i = 0; i < dwCount; ++i) {
        const TNetConfigInterface &tIf = *vUsable[i];
        TNetProbeAdapter &t = ptList[i];
        // Every record holds the total, and NetProbe_FreeAdapterList reads it from the first one.
        // It must therefore be set before the first exit that frees the list.
        t.dwAdapterCnt = dwCount;
        t.dwAdapterIdx = i;
        std::strncpy(t.szAdapterName, tIf.strName.c_str(), sizeof t.szAdapterName - 1);
        t.eNetworkType = tIf.eKind == NETIF_ETHERNET ? NETPROBE_TYPE_ETHERNET
                         : tIf.eKind == NETIF_PPP    ? NETPROBE_TYPE_PPP
                                                     : NETPROBE_TYPE_OTHER;
        const std::string strHw = tIf.strHwAddr.substr(0, 64);
        size_t uPos = 0;
        // Splits the text at colons and reads each part as hexadecimal: "00:1a:2b" gives the bytes
        // 0, 26, 43 and byMacLength 3. The limit of 16 is the size of abyMac.
        while (!strHw.empty() && uPos <= strHw.size() && t.byMacLength < 16) {
            size_t uEnd = strHw.find(':', uPos);
            std::string strPart = strHw.substr(uPos, uEnd == std::string::npos ? std::string::npos : uEnd - uPos);
            t.abyMac[t.byMacLength++] = (uint8_t)std::strtoul(strPart.c_str(), nullptr, 16);
            if (uEnd == std::string::npos) {
                break;
            }
            uPos = uEnd + 1;
        }
        // There is one router for the whole computer, so each record gets the same value.
        t.dwGWAddr = dwRouter;
        std::memcpy(t.szGWAddr, szRouter, sizeof t.szGWAddr);
        std::vector<TNetConfigAddr> vTaken;
        for (const auto &a : tIf.vAddrs) {
            if (a.dwAddr != 0) {
                vTaken.push_back(a);
            }
            // One address with a lease is enough to mark the adapter. The test stands apart from
            // the one above, so a zero address that is not listed still counts here.
            if (!a.bPermanent) {
                t.bDhcpEnabled = 1;
            }
        }
        if (!vTaken.empty() || t.eNetworkType == NETPROBE_TYPE_ETHERNET) {
            // The extra entry stays zero and ends the list. An Ethernet adapter without addresses
            // thus gets a list of one zero entry with dwIPCount 0.
            t.ptIPAddrList = (TNetProbeIPAddr *)std::calloc(vTaken.size() + 1, sizeof(TNetProbeIPAddr));
            if (t.ptIPAddrList == nullptr) {
                // Frees the lists built so far as well; the records not reached yet hold null,
                // which free accepts.
                NetProbe_FreeAdapterList(&ptList);
                return NETPROBE_E_OUT_OF_MEMORY;
            }
            for (size_t k = 0; k < vTaken.size(); ++k) {
                TNetProbeIPAddr &e = t.ptIPAddrList[k];
                e.dwIPAddr = vTaken[k].dwAddr;
                e.dwNetmask = vTaken[k].dwNetmask;
                e.dwIPAddrCopy = e.dwIPAddr;
                Dotted(e.dwIPAddr, e.szIPAddr);
                Dotted(e.dwNetmask, e.szNetmask);
                e.bAutoIP = IsAutoText(e.szIPAddr) ? 1 : 0;
                e.bPublicIP = NetProbe_IsPrivateAddress(e.szIPAddr) ? 0 : 1;
            }
            t.dwIPCount = (uint32_t)vTaken.size();
        }
    }
    *pptList = ptList;
    *pdwCount = dwCount;
    return 0;
}

// Takes a list as NetProbe_GetAdapterList made it. The caller's pointer is set to null, so a
// second call with it does nothing.
SCODE NetProbe_FreeAdapterList(TNetProbeAdapter **pptList)
{
    if (pptList == nullptr || *pptList == nullptr) {
        return 0;
    }
    TNetProbeAdapter *ptList = *pptList;
    for (uint32_t i = 0; i < ptList[0].dwAdapterCnt; ++i) {
        std::free(ptList[i].ptIPAddrList);
    }
    std::free(ptList);
    *pptList = nullptr;
    return 0;
}

namespace {
void ClearFound(int *piFound, int *pi1, int *pi2)
{
    if (piFound)
        *piFound = 0;
    if (pi1)
        *pi1 = -1;
    if (pi2)
        *pi2 = -1;
}
void SetFound(int *piFound, int *pi1, int v1, int *pi2 = nullptr, int v2 = -1)
{
    if (piFound)
        *piFound = 1;
    if (pi1)
        *pi1 = v1;
    if (pi2)
        *pi2 = v2;
}
}  // namespace

// A null list is not an error: the result is 0 with nothing found. A list that is not null must
// have a first record, since the count is read from it. The first match wins.
SCODE NetProbe_FindPPPAdapter(const TNetProbeAdapter *ptList, int *piFound, int *piIndex)
{
    ClearFound(piFound, piIndex, nullptr);
    for (uint32_t i = 0; ptList != nullptr && i < ptList[0].dwAdapterCnt; ++i) {
        if (ptList[i].eNetworkType == NETPROBE_TYPE_PPP) {
            SetFound(piFound, piIndex, (int)i);
            break;
        }
    }
    return 0;
}

SCODE NetProbe_FindDHCPAdapter(const TNetProbeAdapter *ptList, int *piFound, int *piIndex)
{
    ClearFound(piFound, piIndex, nullptr);
    for (uint32_t i = 0; ptList != nullptr && i < ptList[0].dwAdapterCnt; ++i) {
        if (ptList[i].bDhcpEnabled == 1) {
            SetFound(piFound, piIndex, (int)i);
            break;
        }
    }
    return 0;
}

SCODE NetProbe_FindPublicAddress(const TNetProbeAdapter *ptList, int *piFound, int *piAdapter, int *piAddress)
{
    ClearFound(piFound, piAdapter, piAddress);
    for (uint32_t i = 0; ptList != nullptr && i < ptList[0].dwAdapterCnt; ++i) {
        const TNetProbeAdapter &t = ptList[i];
        // Without a default router a public address gives no way to the Internet.
        if (t.dwGWAddr == 0) {
            continue;
        }
        for (uint32_t k = 0; k < t.dwIPCount; ++k) {
            const char *psz = t.ptIPAddrList[k].szIPAddr;
            // The 169.254 range needs its own test, because the private ranges do not include it.
            if (!NetProbe_IsPrivateAddress(psz) && !IsAutoText(psz)) {
                SetFound(piFound, piAdapter, (int)i, piAddress, (int)k);
                // Leaves only the address loop; the adapter loop goes on, and a later match
                // overwrites this one.
                break;
            }
        }
    }
    return 0;
}

// Null gives 0, the same as a public address, so callers that negate the result must check for
// null themselves.
int NetProbe_IsPrivateAddress(const char *pszIP)
{
    if (pszIP == nullptr) {
        return 0;
    }
    return NetUtility_IsPrivateIP(pszIP, (int)std::strlen(pszIP));
}

SCODE NetProbe_CheckInternet(int *piReachable, const char *pszDNSServer)
{
    if (piReachable == nullptr) {
        return NETPROBE_E_NULL_OUTPUT;
    }
    // Loaded once, so that the null test and the call see the same pointer.
    PFNetProbeCheckInternet pf = g_pfCheck.load();
    return (pf != nullptr ? pf : DefaultCheckInternet)(piReachable, pszDNSServer);
}

SCODE NetProbe_SearchIGD(const char *pszRouter, const char *pszLocal, const char *pszIdentity, uint32_t dwTimeoutSec)
{
    if (IsEmptyAddress(pszRouter) || IsEmptyAddress(pszLocal)) {
        return NETPROBE_E_EMPTY_ADDRESS;
    }
    PFNetProbeSearchIGD pf = g_pfSearch.load();
    return (pf != nullptr ? pf : NetProbe_GatewaySearch)(pszRouter, pszLocal, pszIdentity != nullptr ? pszIdentity : "",
                                                         dwTimeoutSec);
}

// Sends numbered echo requests, one per turn of up to a second, until the wanted outcome or the
// time-out. The raw socket needs the matching privilege; without it the call ends with
// NETPROBE_PING_E_SOCKET.
SCODE NetProbe_Ping(uint32_t dwTimeoutMs, const char *pszHost, bool bWaitForSilence)
{
    uint64_t qwStart = OSClock_GetMs();
    in_addr tHost;
    if (pszHost == nullptr || inet_pton(AF_INET, pszHost, &tHost) != 1) {
        return NETPROBE_E_EMPTY_ADDRESS;
    }
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        return NETPROBE_PING_E_SOCKET;
    }
    timeval tv = {1, 0};
    // The send limit keeps a blocked sendto from holding up the time-out check that follows it.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        close(fd);
        return NETPROBE_PING_E_SOCKOPT;
    }
    uint8_t *pbySend = new (std::nothrow) uint8_t[1024]();
    uint8_t *pbyRecv = new (std::nothrow) uint8_t[1024]();
    if (pbySend == nullptr || pbyRecv == nullptr) {
        delete[] pbySend;
        delete[] pbyRecv;
        close(fd);
        return NETPROBE_PING_E_MEMORY;
    }
    // Concurrent probes of one process must not take each other's answers.
    const uint16_t wId = (uint16_t)((uint32_t)getpid() + g_dwPingSerial.fetch_add(1));
    sockaddr_in tDest;
    std::memset(&tDest, 0, sizeof tDest);
    tDest.sin_family = AF_INET;
    tDest.sin_addr = tHost;
    // 8 bytes of ICMP header, 4 of clock ticks and 32 of filler.
    const size_t kLen = 44;
    pbySend[0] = ICMP_ECHO;
    pbySend[1] = 0;
    pbySend[4] = (uint8_t)(wId >> 8);
    pbySend[5] = (uint8_t)wId;
    std::memset(pbySend + 12, 0x45, 32);
    usleep(100);
    SCODE scRet = NETPROBE_PING_E_TIMEOUT;
    for (uint16_t wSeq = 0;; ++wSeq) {
        // The field must be zero while the sum is taken, and the buffer still holds the last
        // turn's checksum. The sequence and ticks are written before the sum because it covers
        // them.
        pbySend[2] = pbySend[3] = 0;
        pbySend[6] = (uint8_t)(wSeq >> 8);
        pbySend[7] = (uint8_t)wSeq;
        uint32_t dwTicks = (uint32_t)times(nullptr);
        std::memcpy(pbySend + 8, &dwTicks, 4);
        uint16_t wSum = Checksum(pbySend, kLen);
        pbySend[2] = (uint8_t)(wSum >> 8);
        pbySend[3] = (uint8_t)wSum;
        ssize_t n = sendto(fd, pbySend, kLen, 0, (sockaddr *)&tDest, sizeof tDest);
        // Tested once per turn, right after sending, so the call can outlast dwTimeoutMs by about
        // a second. With 2500 and a silent host, requests leave at about 0, 1000, 2000 and 3000
        // ms, and the last one ends in the time-out.
        if (OSClock_GetMs() - qwStart > dwTimeoutMs) {
            scRet = NETPROBE_PING_E_TIMEOUT;
            break;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            scRet = NETPROBE_PING_E_IO;
            break;
        }
        // One second per request; other traffic (other hosts, foreign ICMP)
        // neither answers nor shortens it.
        bool bAnswered = false, bFailed = false;
        uint64_t qwTurnEnd = OSClock_GetMs() + 1000;
        // Each packet that is not our answer leads back to poll with only the rest of the second,
        // so a busy network cannot stretch the turn.
        while (n >= 0 && !bAnswered && !bFailed) {
            uint64_t qwLeft = OSClock_MsUntil(qwTurnEnd);
            if (qwLeft == 0) {
                break;
            }
            pollfd p = {fd, POLLIN, 0};
            int iReady = poll(&p, 1, (int)qwLeft);
            if (iReady < 0 && errno != EINTR) {
                bFailed = true;
            }
            if (iReady <= 0) {
                continue;
            }
            sockaddr_in tFrom;
            socklen_t uFrom = sizeof tFrom;
            // Does not block: poll can report a packet that the kernel then drops, and a blocking
            // read would wait past the end of the turn.
            ssize_t r = recvfrom(fd, pbyRecv, 1024, MSG_DONTWAIT, (sockaddr *)&tFrom, &uFrom);
            if (r < 0) {
                bFailed = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
                continue;
            }
            // A raw ICMP socket receives replies meant for other programs too, so both the sender
            // and the identifier must match. A late reply to an earlier request of this probe also
            // counts.
            bAnswered = tFrom.sin_addr.s_addr == tHost.s_addr && NetProbe_IsEchoReply(pbyRecv, (size_t)r, wId, wSeq);
        }
        if (bFailed) {
            scRet = NETPROBE_PING_E_IO;
            break;
        }
        if (bAnswered && !bWaitForSilence) {
            scRet = 0;
            break;
        }
        if (!bAnswered && bWaitForSilence) {
            scRet = 0;  // the host kept silent for a second
            break;
        }
        // Reached when the outcome is still open: no answer yet, or an answer while silence is
        // wanted. In the second case the next request follows at once, without waiting out the
        // second.
        sched_yield();
    }
    delete[] pbySend;
    delete[] pbyRecv;
    close(fd);
    return scRet;
}

SCODE NetProbe_PingHost(uint32_t dwTimeoutMs, const char *pszHost)
{
    return NetProbe_Ping(dwTimeoutMs, pszHost, false);
}

int NetProbe_ArpProbe(const char *pszIfName, uint32_t dwAddr, uint32_t dwWaitMs)
{
    if (pszIfName == nullptr || dwAddr == 0) {
        return -1;
    }
    unsigned uIndex = if_nametoindex(pszIfName);
    if (uIndex == 0 || std::strlen(pszIfName) >= IFNAMSIZ) {
        return -1;
    }
    // With SOCK_DGRAM the kernel builds and strips the link header, so what is sent and received
    // starts at the ARP header, as NetProbe_ArpShowsOwner expects.
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0) {
        return -1;
    }
    ifreq tReq;
    std::memset(&tReq, 0, sizeof tReq);
    std::strncpy(tReq.ifr_name, pszIfName, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &tReq) != 0) {
        close(fd);
        return -1;
    }
    // Serves twice: as the sender in the request and to recognise our own packets among those
    // received.
    uint8_t abyOwn[6];
    std::memcpy(abyOwn, tReq.ifr_hwaddr.sa_data, 6);
    sockaddr_ll tTo;
    std::memset(&tTo, 0, sizeof tTo);
    tTo.sll_family = AF_PACKET;
    tTo.sll_protocol = htons(ETH_P_ARP);
    tTo.sll_ifindex = (int)uIndex;
    tTo.sll_halen = 6;
    std::memset(tTo.sll_addr, 0xff, 6);
    // Limits reception to this interface, so that ARP traffic on another network cannot be taken
    // for a conflict.
    if (bind(fd, (sockaddr *)&tTo, sizeof tTo) != 0) {
        close(fd);
        return -1;
    }
    // Ethernet, IPv4, address lengths 6 and 4, operation 1 (request). The sender address at offset
    // 14 stays zero, so that neighbours do not enter the probed address in their ARP caches under
    // our MAC.
    uint8_t abyReq[28] = {0, 1, 8, 0, 6, 4, 0, 1};
    std::memcpy(abyReq + 8, abyOwn, 6);
    std::memcpy(abyReq + 24, &dwAddr, 4);
    int iResult = 0;
    uint64_t qwEnd = OSClock_GetMs() + dwWaitMs;
    bool bSent = false;
    for (int iTry = 0; iTry < 2 && iResult == 0; ++iTry) {
        if (sendto(fd, abyReq, sizeof abyReq, 0, (sockaddr *)&tTo, sizeof tTo) == (ssize_t)sizeof abyReq) {
            bSent = true;
        }
        // The wait is split between two requests in case one is lost. With dwWaitMs 1000 the first
        // turn ends after 500 ms and the second at 1000 ms, counted from before the first send.
        uint64_t qwTurnEnd = iTry == 0 ? OSClock_GetMs() + dwWaitMs / 2 : qwEnd;
        for (;;) {
            uint64_t qwLeft = OSClock_MsUntil(qwTurnEnd);
            pollfd p = {fd, POLLIN, 0};
            if (qwLeft == 0 || poll(&p, 1, (int)qwLeft) <= 0) {
                break;
            }
            uint8_t aby[128];
            ssize_t r = recv(fd, aby, sizeof aby, 0);
            if (r > 0 && NetProbe_ArpShowsOwner(aby, (size_t)r, abyOwn, dwAddr)) {
                iResult = 1;
                break;
            }
        }
    }
    close(fd);
    // If neither request went out, silence proves nothing, so the result is -1 and not 0.
    return bSent ? iResult : -1;
}
