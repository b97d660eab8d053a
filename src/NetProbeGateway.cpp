#include "NetProbe.h"

// Not bound yet: the UPnP control point is not part of this build, so every
// search answers "no gateway found". Bind here: a zeroed option record
// (version 0x9000102, router as network-order address, local address, retry
// count 3, interval 60 s, the first 12 characters of the identity as MAC, no
// preset ports), UPNPControlPoint_Initial, UPNPControlPoint_SearchIGD with the
// time-out, UPNPControlPoint_Release; the search's result.
SCODE NetProbe_GatewaySearch(const char *pszRouter, const char *pszLocal, const char *pszIdentity,
                             uint32_t dwTimeoutSec) {
    (void)pszRouter;
    (void)pszLocal;
    (void)pszIdentity;
    (void)dwTimeoutSec;
    return (SCODE)-1;
}
