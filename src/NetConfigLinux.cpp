/*
 * Builds the interface list from two kernel netlink dumps and reads the router, name servers and
 * host name from the system. NetlinkDump receives the messages and NetConfig_WalkNetlink hands
 * each to a reader: NetConfig_ReadLink enters interfaces into a map keyed by index, then
 * NetConfig_ReadAddr hangs addresses on them. The readers work on memory or a stream they are
 * given and open nothing themselves. One atomic pointer selects the provider in use.
 */
#include "NetConfig.h"
#include "NetConfigLinux.h"

#include <arpa/inet.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "oslayer/ResolvConf.h"

namespace {

// One netlink dump into pfEach(header); 0, or -1 on any failure.
int NetlinkDump(uint16_t wType, uint8_t byFamily, const std::function<void(const nlmsghdr *)> &pfEach)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    struct {
        nlmsghdr hdr;
        rtgenmsg gen;
    } req;
    std::memset(&req, 0, sizeof req);
    req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    req.hdr.nlmsg_type = wType;
    // NLM_F_DUMP asks for the whole table, which may arrive as several datagrams; the receive loop
    // goes on until the closing message.
    req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.hdr.nlmsg_seq = 1;
    req.gen.rtgen_family = byFamily;
    if (send(fd, &req, req.hdr.nlmsg_len, 0) < 0) {
        close(fd);
        return -1;
    }
    static const size_t kBuf = 32768;
    std::vector<char> buf(kBuf);
    // Stays -1 unless the closing message is seen, so a dump cut short by a receive error is not
    // passed off as a full list.
    int iResult = -1;
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            break;
        }
        int iEnd = NetConfig_WalkNetlink(buf.data(), (size_t)n, pfEach);
        if (iEnd != 0) {
            iResult = iEnd > 0 ? 0 : -1;
            break;
        }
    }
    close(fd);
    return iResult;
}

std::string ReadLine(const std::string &strPath)
{
    std::ifstream in(strPath);
    std::string s;
    std::getline(in, s);
    return s;
}

// sysfs shows the namespace that mounted it, so its entry counts only when it
// describes the same interface index.
std::string SysDevType(const std::string &strName, unsigned uIndex)
{
    std::string strDir = "/sys/class/net/" + strName;
    // After a thread has changed namespace, "eth0" in sysfs may be another device than the "eth0"
    // netlink reported; the index gives that away.
    if (ReadLine(strDir + "/ifindex") != std::to_string(uIndex)) {
        return "";
    }
    std::ifstream in(strDir + "/uevent");
    std::string s;
    while (std::getline(in, s)) {
        // A match at position 0 means the line starts with the mark: "DEVTYPE=wlan" gives "wlan".
        if (s.rfind("DEVTYPE=", 0) == 0) {
            return s.substr(8);
        }
    }
    if (access((strDir + "/wireless").c_str(), F_OK) == 0 || access((strDir + "/phy80211").c_str(), F_OK) == 0) {
        return "wlan";
    }
    return "";
}

// The order of the tests matters. Wireless interfaces commonly report the Ethernet hardware type,
// so the device type has to be looked at before ARPHRD_ETHER.
ENetIfKind KindOf(unsigned uType, unsigned uFlags, const std::string &strDevType)
{
    if ((uFlags & IFF_LOOPBACK) != 0 || uType == ARPHRD_LOOPBACK) {
        return NETIF_LOOPBACK;
    }
    if (uType == ARPHRD_IEEE1394) {
        return NETIF_FIREWIRE;
    }
    if (strDevType == "bluetooth" || uType == 0xfffe /* ARPHRD_NONE for btle-6lowpan */) {
        return NETIF_BLUETOOTH;
    }
    if (uType == ARPHRD_PPP) {
        return NETIF_PPP;
    }
    if (strDevType == "wlan" || uType == ARPHRD_IEEE80211 || uType == ARPHRD_IEEE80211_RADIOTAP) {
        return NETIF_WIRELESS;
    }
    if (uType == ARPHRD_ETHER) {
        return NETIF_ETHERNET;
    }
    return NETIF_OTHER;
}

std::string HwText(const uint8_t *pby, size_t uLen)
{
    std::string s;
    char sz[4];
    for (size_t i = 0; i < uLen; ++i) {
        std::snprintf(sz, sizeof sz, i == 0 ? "%02x" : ":%02x", pby[i]);
        s += sz;
    }
    return s;
}

uint32_t MaskOf(unsigned uPrefix)
{
    // A shift by 32 is undefined, so prefix 0 is handled apart. For 24 the shift is 8, giving
    // 0xffffff00 before the change to network order. Prefixes above 32 count as 32.
    return uPrefix == 0 ? 0 : htonl(0xffffffffu << (32 - (uPrefix > 32 ? 32 : uPrefix)));
}

}  // namespace

// Returns 1 at the end of the dump, -1 on an error message, and 0 when the buffer ran out first
// and more must be received. Messages before an error have already been handed on.
int NetConfig_WalkNetlink(const void *pv, size_t sizLen, const std::function<void(const nlmsghdr *)> &fnEach)
{
    // NLMSG_NEXT lowers this count as it advances, and NLMSG_OK stops the walk when the rest
    // cannot hold a full message.
    unsigned int iLen = (unsigned int)sizLen;
    for (nlmsghdr *h = (nlmsghdr *)const_cast<void *>(pv); NLMSG_OK(h, iLen); h = NLMSG_NEXT(h, iLen)) {
        if (h->nlmsg_type == NLMSG_DONE) {
            return 1;
        }
        if (h->nlmsg_type == NLMSG_ERROR) {
            return -1;
        }
        fnEach(h);
    }
    return 0;
}

void NetConfig_ReadLink(const nlmsghdr *h, TNetConfigIfMap &mIfs,
                        const std::function<std::string(const std::string &, unsigned)> &fnDevType)
{
    // The length test comes before the body is read, so a short message is skipped.
    if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return;
    }
    const ifinfomsg *pInfo = (const ifinfomsg *)NLMSG_DATA(h);
    TNetConfigInterface tIf;
    tIf.uIndex = (unsigned)pInfo->ifi_index;
    int iAttrLen = (int)IFLA_PAYLOAD(h);
    for (const rtattr *a = IFLA_RTA(pInfo); RTA_OK(a, iAttrLen); a = RTA_NEXT(a, iAttrLen)) {
        size_t uLen = RTA_PAYLOAD(a);
        if (a->rta_type == IFLA_IFNAME && uLen > 0) {
            // strnlen drops the terminator the kernel sends and stays inside the attribute if
            // there is none.
            tIf.strName.assign((const char *)RTA_DATA(a), strnlen((const char *)RTA_DATA(a), uLen));
        } else if (a->rta_type == IFLA_ADDRESS && uLen > 0 && uLen <= 32) {
            tIf.strHwAddr = HwText((const uint8_t *)RTA_DATA(a), uLen);
        }
    }
    // Must follow the attribute loop, because the device type lookup needs the name.
    tIf.eKind = KindOf(pInfo->ifi_type, pInfo->ifi_flags, fnDevType(tIf.strName, tIf.uIndex));
    if (tIf.eKind == NETIF_PPP) {
        tIf.strHwAddr.clear();
    }
    // Replaces an earlier entry with the same index, along with its addresses, so links have to be
    // read before addresses.
    mIfs[tIf.uIndex] = tIf;
}

void NetConfig_ReadAddr(const nlmsghdr *h, TNetConfigIfMap &mIfs)
{
    if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        return;
    }
    const ifaddrmsg *pAddr = (const ifaddrmsg *)NLMSG_DATA(h);
    // An address whose interface is not in the map is dropped, and no entry is made for it.
    auto it = mIfs.find(pAddr->ifa_index);
    if (pAddr->ifa_family != AF_INET || it == mIfs.end()) {
        return;
    }
    // The header field has only 8 bits; an IFA_FLAGS attribute carries the full 32 and replaces it
    // when present.
    uint32_t dwFlags = pAddr->ifa_flags;
    uint32_t dwLocal = 0, dwAddress = 0;
    bool bLocal = false, bAddress = false;
    int iAttrLen = (int)IFA_PAYLOAD(h);
    for (const rtattr *a = IFA_RTA(pAddr); RTA_OK(a, iAttrLen); a = RTA_NEXT(a, iAttrLen)) {
        if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) == 4) {
            std::memcpy(&dwLocal, RTA_DATA(a), 4);
            bLocal = true;
        } else if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) == 4) {
            std::memcpy(&dwAddress, RTA_DATA(a), 4);
            bAddress = true;
        } else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) == 4) {
            std::memcpy(&dwFlags, RTA_DATA(a), 4);
        }
    }
    if (!bLocal && !bAddress) {
        return;
    }
    TNetConfigAddr tAddr;
    // On a point-to-point link IFA_ADDRESS is the far end, so IFA_LOCAL is preferred when both are
    // given.
    tAddr.dwAddr = bLocal ? dwLocal : dwAddress;
    tAddr.dwNetmask = MaskOf(pAddr->ifa_prefixlen);
    tAddr.bPermanent = (dwFlags & IFA_F_PERMANENT) != 0;
    it->second.vAddrs.push_back(tAddr);
}

uint32_t NetConfig_ReadRoute(std::istream &in)
{
    std::string s;
    // Skips the line of column titles.
    std::getline(in, s);
    while (std::getline(in, s)) {
        char szIf[64];
        unsigned uDest = 0, uGw = 0, uFlags = 0, uRef, uUse, uMetric, uMask = 0;
        if (std::sscanf(s.c_str(), "%63s %x %x %x %u %u %u %x", szIf, &uDest, &uGw, &uFlags, &uRef, &uUse, &uMetric,
                        &uMask) == 8 &&
            uDest == 0 && uMask == 0 && (uFlags & 0x3) == 0x3) {
            // The kernel prints the address word as stored, so it reads back in network order.
            return (uint32_t)uGw;
        }
    }
    return 0;
}

namespace {

class CLinuxNetConfig : public INetConfigProvider {
public:
    int ListInterfaces(std::vector<TNetConfigInterface> &vOut) override
    {
        vOut.clear();
        TNetConfigIfMap mIfs;
        int iRet =
            NetlinkDump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr *h) { NetConfig_ReadLink(h, mIfs, SysDevType); });
        // The output was cleared at the start, so a failure leaves it empty and not half filled.
        if (iRet != 0) {
            return -1;
        }
        iRet = NetlinkDump(RTM_GETADDR, AF_INET, [&](const nlmsghdr *h) { NetConfig_ReadAddr(h, mIfs); });
        if (iRet != 0) {
            return -1;
        }
        for (auto &kv : mIfs) {
            vOut.push_back(kv.second);
        }
        return 0;
    }

    uint32_t GetRouter() override
    {
        // thread-self: the lab moves single threads into namespaces.
        std::ifstream in("/proc/thread-self/net/route");
        // If the file cannot be opened the stream yields no lines, and the result is 0, as with no
        // router.
        return NetConfig_ReadRoute(in);
    }

    void GetNameServers(std::vector<std::string> &vOut) override
    {
        vOut.clear();
        TNameServerInfo *ptServers = nullptr;
        uint32_t dwCount = 0;
        if (ResolvConf_Load(&ptServers, &dwCount) != 0) {
            return;
        }
        for (uint32_t i = 0; i < dwCount; ++i) {
            if (ptServers[i].dwAddr != 0) {
                vOut.push_back(ptServers[i].szAddr);
            }
        }
        // The texts have been copied into strings by now, so the loaded array can go.
        ResolvConf_Free(ptServers);
    }

    std::string GetHostName() override
    {
        // Zero-filled with the last byte held back, so a cut-off name still ends properly.
        char sz[256] = {0};
        if (gethostname(sz, sizeof sz - 1) != 0) {
            return "";
        }
        return sz;
    }
};

CLinuxNetConfig g_linux;
// Null stands for the Linux provider, so nothing has to be installed at start-up.
std::atomic<INetConfigProvider *> g_pProvider{nullptr};

}  // namespace

INetConfigProvider *NetConfig_LinuxProvider()
{
    return &g_linux;
}

INetConfigProvider *NetConfig_GetProvider()
{
    // Pairs with the release store in NetConfig_SetProvider: a thread that sees the new pointer
    // also sees the object as it was set up before.
    INetConfigProvider *p = g_pProvider.load(std::memory_order_acquire);
    return p != nullptr ? p : &g_linux;
}

void NetConfig_SetProvider(INetConfigProvider *pProvider)
{
    g_pProvider.store(pProvider, std::memory_order_release);
}
