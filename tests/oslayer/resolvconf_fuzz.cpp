// Any bytes as the resolver configuration: both readers of the file (the
// name-server list and the first two servers) and the value collector with a
// buffer the first byte sizes. Values stay inside their buffer, every kept
// record holds terminated texts, and a server address is one the file wrote.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "oslayer/NetUtility.h"
#include "oslayer/ResolvConf.h"

static void CheckValues(const std::vector<char> &v, int iRes, uint32_t dwCount)
{
    if (iRes != 0)
        return;
    size_t sizPos = 0;
    for (uint32_t i = 0; i < dwCount; ++i) {
        const void *pvEnd = std::memchr(v.data() + sizPos, 0, v.size() - sizPos);
        if (pvEnd == nullptr)
            std::abort();
        sizPos = (size_t)((const char *)pvEnd - v.data()) + 1;
        if (sizPos > v.size())
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData == 0)
        return 0;
    std::string strText((const char *)pbyData + 1, sizData - 1);
    std::vector<char> v((size_t)pbyData[0] + 1);
    uint32_t dwCount = 0;
    CheckValues(v, ResolvConf_GetNameServers(strText.c_str(), v.data(), (uint32_t)v.size(), &dwCount), dwCount);
    dwCount = 0;
    CheckValues(v, ResolvConf_GetKeyValues(strText.c_str(), "domainname", v.data(), (uint32_t)v.size(), &dwCount),
                dwCount);
    ResolvConf_GetDomainName(strText.c_str(), v.data(), (uint32_t)v.size());

    NetUtility_SetResolvConfPath(nxfuzz::WriteFuzzFile("resolv.conf", pbyData + 1, sizData - 1).c_str());
    TNameServerInfo *ptServers = nullptr;
    uint32_t dwServers = 0;
    if (ResolvConf_Load(&ptServers, &dwServers) == S_OK) {
        if (ptServers == nullptr || dwServers == 0)
            std::abort();
        for (uint32_t i = 0; i < dwServers; ++i) {
            const TNameServerInfo &t = ptServers[i];
            if (std::memchr(t.szDomainName, 0, sizeof(t.szDomainName)) == nullptr ||
                std::memchr(t.szAddr, 0, sizeof(t.szAddr)) == nullptr || t.szAddr[0] == '\0' ||
                strText.find(t.szAddr) == std::string::npos)
                std::abort();
        }
    } else if (ptServers != nullptr) {
        std::abort();
    }
    ResolvConf_Free(ptServers);
    uint32_t dwFirst = 0, dwSecond = 0;
    if (NetUtility_GetDNSIP(&dwFirst, &dwSecond) == 0 && dwFirst == 0)
        std::abort();
    return 0;
}
