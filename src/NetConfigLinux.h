// The Linux provider's readers of what the kernel hands over, apart from the
// netlink socket and the route file they come from (a fuzz target feeds them).
// Threads: any; nothing is kept. Time-outs: none.
#ifndef NX2_NETCONFIGLINUX_H
#define NX2_NETCONFIGLINUX_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>

#include "NetConfig.h"

struct nlmsghdr;
typedef std::map<unsigned, TNetConfigInterface> TNetConfigIfMap;

// One received netlink buffer (4-byte aligned): each message before the end to fnEach. 1 at
// NLMSG_DONE, -1 at NLMSG_ERROR, 0 when the dump goes on in the next buffer.
int NetConfig_WalkNetlink(const void *pv, size_t sizLen, const std::function<void(const nlmsghdr *)> &fnEach);
// An RTM_NEWLINK message into the map; fnDevType gives sysfs's device type of a name and index.
void NetConfig_ReadLink(const nlmsghdr *h, TNetConfigIfMap &mIfs,
                        const std::function<std::string(const std::string &, unsigned)> &fnDevType);
// An RTM_NEWADDR message: an IPv4 address of an interface already in the map.
void NetConfig_ReadAddr(const nlmsghdr *h, TNetConfigIfMap &mIfs);
// The default route's router from the route table's text (network order), 0 when none.
uint32_t NetConfig_ReadRoute(std::istream &in);

#endif
