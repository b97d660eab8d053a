// Records of the computer's network keeper that the rest of the application
// copies: the discovered-device record.
// Ownership: plain records, copied by value. Threads: any. Time-outs: none.
#ifndef NX2_NETWORKKEEPER_H
#define NX2_NETWORKKEEPER_H

#include <cstddef>
#include <cstdint>

#include "servermanager/DRMControl.h"

// One discovered device. The first eight fields are, field for field, the
// discovery engine's device record; ports and the flag word keep the bytes
// as received (little-endian).
typedef struct TNWKeeperDRMServerInfo {
    char szName[44];
    uint8_t abyMAC[6];
    char szIPAddress[20];  // dotted text; "0.0.0.0" when the device has none
    char szModelName[44];
    uint16_t wHTTPPort;
    uint16_t wPort2;
    char szShortText[6];
    uint32_t dwDeviceFlags;
    uint32_t bLinkLocalIP;  // 1 once the application sees a 169.254 address
} TNWKeeperDRMServerInfo;

static_assert(offsetof(TNWKeeperDRMServerInfo, dwDeviceFlags) == offsetof(TDRMDeviceInfo, dwFlags),
              "the record starts with the engine's device record");

#endif
