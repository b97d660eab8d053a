#include "NetProbe.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "upnpcp/UPNPControlPoint.h"

// One search with a control point of its own: no worker, no mappings, no
// preset ports; the identity's first 12 characters stand for the MAC.
SCODE NetProbe_GatewaySearch(const char *pszRouter, const char *pszLocal, const char *pszIdentity,
                             uint32_t dwTimeoutSec)
{
    TUPNPControlPointInitOption tOpt;
    std::memset(&tOpt, 0, sizeof(tOpt));
    tOpt.dwVersion = UPNPCP_VERSION;
    in_addr tRouter{};
    if (pszRouter == nullptr || inet_pton(AF_INET, pszRouter, &tRouter) != 1 || tRouter.s_addr == 0)
        return (SCODE)-1;
    tOpt.ulDefaultRouterIPAddress = tRouter.s_addr;
    std::snprintf(tOpt.acLocalIPAddress, sizeof(tOpt.acLocalIPAddress), "%s", pszLocal != nullptr ? pszLocal : "");
    tOpt.wRetryCount = 3;
    tOpt.wRetryInterval = 60;
    std::snprintf(tOpt.acMACAddress, sizeof(tOpt.acMACAddress), "%.12s", pszIdentity != nullptr ? pszIdentity : "");
    HUPNPControlPoint hCP = nullptr;
    SCODE sc = UPNPControlPoint_Initial(&hCP, &tOpt);
    if (sc != 0)
        return sc;
    sc = UPNPControlPoint_SearchIGD(hCP, dwTimeoutSec);
    UPNPControlPoint_Release(&hCP);
    return sc;
}
