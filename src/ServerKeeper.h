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
