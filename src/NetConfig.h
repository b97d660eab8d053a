// The computer's network configuration as the network probes need it: the
// interfaces with their kind, hardware address and IPv4 addresses (each with
// whether it is permanent or leased), the IPv4 router, the name servers and
// the host name. One Linux provider reads the kernel; tests install a fake.
// Ownership: the provider set by NetConfig_SetProvider stays the caller's and
// must outlive its use. Threads: reads on any thread; set the provider before
// other threads read. Time-outs: none (local kernel and files only).
#ifndef NX2_NETCONFIG_H
#define NX2_NETCONFIG_H

#include <cstdint>
#include <string>
#include <vector>

enum ENetIfKind {
    NETIF_ETHERNET,
    NETIF_WIRELESS,
    NETIF_PPP,
    NETIF_LOOPBACK,
    NETIF_FIREWIRE,
    NETIF_BLUETOOTH,
    NETIF_OTHER
};

typedef struct {
    uint32_t dwAddr;     // network order
    uint32_t dwNetmask;  // network order
    bool bPermanent;     // false: the address has a lifetime (leased, as by DHCP)
} TNetConfigAddr;

typedef struct {
    std::string strName;
    unsigned uIndex;  // kernel interface index
    ENetIfKind eKind;
    std::string strHwAddr;  // "00:11:22:33:44:55"; empty when none
    std::vector<TNetConfigAddr> vAddrs;
} TNetConfigInterface;

class INetConfigProvider {
public:
    virtual ~INetConfigProvider() {}
    // In the system's order (by index). 0, or -1 when the list cannot be read.
    virtual int ListInterfaces(std::vector<TNetConfigInterface> &vOut) = 0;
    // The IPv4 router of the default route (network order), 0 when none.
    virtual uint32_t GetRouter() = 0;
    // Name-server addresses as written in the resolver file, in its order.
    virtual void GetNameServers(std::vector<std::string> &vOut) = 0;
    virtual std::string GetHostName() = 0;
};

// The provider in use; the Linux one unless a test set another.
INetConfigProvider *NetConfig_GetProvider();
// Null restores the Linux provider.
void NetConfig_SetProvider(INetConfigProvider *pProvider);

// The Linux provider reads the calling thread's network namespace.
INetConfigProvider *NetConfig_LinuxProvider();

#endif
