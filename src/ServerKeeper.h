// The device keeper's connection record and result codes.
// Ownership: plain records; handles inside are not owned. Threads: any.
// Time-outs: none.
#ifndef NX2_SERVERKEEPER_H
#define NX2_SERVERKEEPER_H

#include <cstdint>

#include "sdkcommon/SCode.h"
#include "servercontroller/ServerController.h"
#include "servermanager/SchedulerAgent.h"

#define ERR_KEEPER_NO_MEMORY ((SCODE)0x80006001u)
#define ERR_KEEPER_CONNECT_ABORTED ((SCODE)0x80006003u)
#define ERR_KEEPER_BAD_BOOLEAN ((SCODE)0x80006008u)
#define ERR_KEEPER_UNKNOWN_MODEL ((SCODE)0x80006009u)
// Status queries and tests.
#define ERR_KEEPER_NO_WIRELESS ((SCODE)0x8000600au)
#define ERR_KEEPER_PPPOE_DISCOVERY_FAIL ((SCODE)0x8000600cu)
#define ERR_KEEPER_PPPOE_AUTH_FAIL ((SCODE)0x8000600du)
#define ERR_KEEPER_PPPOE_TIMEOUT ((SCODE)0x8000600eu)
#define ERR_KEEPER_PPPOE_CONNECT_FAIL ((SCODE)0x8000600fu)
#define ERR_KEEPER_DDNS_UPDATE_FAIL ((SCODE)0x80006010u)
#define ERR_KEEPER_DDNS_UPDATE_DISABLED ((SCODE)0x80006011u)
#define ERR_KEEPER_DDNS_UPDATE_PENDING ((SCODE)0x80006012u)
#define ERR_KEEPER_DDNS_UPDATE_UNKNOWN ((SCODE)0x80006013u)
#define ERR_KEEPER_DDNS_UPDATE_NO_CGI ((SCODE)0x80006014u)
#define ERR_KEEPER_UPNP_FAIL ((SCODE)0x80006015u)
#define ERR_KEEPER_UPNP_DISABLED ((SCODE)0x80006016u)
#define ERR_KEEPER_UPNP_PENDING ((SCODE)0x80006017u)
#define ERR_KEEPER_UPNP_UNKNOWN ((SCODE)0x80006018u)
#define ERR_KEEPER_UPNP_NO_CGI ((SCODE)0x80006019u)
// The PPPoE test ran, but the device kept the test account: putting the
// account of the setup back failed.
#define ERR_KEEPER_PPPOE_ACCOUNT_KEPT ((SCODE)0x8000601au)

// What a keeper is created from; callers zero-fill it. pbyMAC is required.
// FillServerKeeperConnInfo points it at this record's own abyMAC, so the
// record does not depend on the device list entry it was filled from (that
// list can grow, and move, while a connection waits in a dialog); a copy of
// the record must set pbyMAC again.
typedef struct TServerKeeperConnInfo {
    char szUserName[132];
    int32_t dwHTTPPort;    // host order
    uint32_t dwIPAddress;  // network order
    TServerControllerCore *hServerController;
    int32_t iMobileStreamMode;
    uint16_t wModelFlags;
    uint16_t wDeviceFlags;
    TSchedulerAgent *hSchedulerAgent;  // only a firmware-upgrade run sets it
    const uint8_t *pbyMAC;
    uint8_t abyMAC[6];
} TServerKeeperConnInfo;

#endif
