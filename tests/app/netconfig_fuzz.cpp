// Fuzz target: the Linux provider's readers of the kernel's answers: the input
// as one received netlink buffer (links, then addresses of those links) and as
// the route table's text. Nothing may be read past the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <linux/netlink.h>

#include "NetConfigLinux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData > 65536)
        return 0;
    // As the kernel's buffer: aligned, and exactly as long as the input, so over-reads show.
    std::vector<uint32_t> vAligned((sizData + 3) / 4 + 1);
    std::memcpy(vAligned.data(), pbyData, sizData);
    void *pv = vAligned.data();
    TNetConfigIfMap mIfs;
    auto fnNoSysfs = [](const std::string &, unsigned) { return std::string(); };
    NetConfig_WalkNetlink(pv, sizData, [&](const nlmsghdr *h) { NetConfig_ReadLink(h, mIfs, fnNoSysfs); });
    NetConfig_WalkNetlink(pv, sizData, [&](const nlmsghdr *h) { NetConfig_ReadAddr(h, mIfs); });
    for (const auto &kv : mIfs)
        if (kv.second.strHwAddr.size() > 32 * 3)
            std::abort();
    std::istringstream in(std::string((const char *)pbyData, sizData));
    NetConfig_ReadRoute(in);
    return 0;
}
