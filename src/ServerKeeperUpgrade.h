// The figures of the keeper's firmware upgrade: the upgrade layer's pauses
// and reboot wait, which tests shorten.
// Ownership: plain records. Threads: process-wide; set them before the
// workers run (reads and writes are locked). Time-outs: each figure is the
// bound it names; the layer's idle time-out per step is 120000 ms.
#ifndef NX2_SERVERKEEPERUPGRADE_H
#define NX2_SERVERKEEPERUPGRADE_H

#include <cstdint>

#include "servermanager/Upgrade.h"

typedef struct TServerKeeperUpgradeSettings {
    TUpgradeTiming tTiming;    // zero fields keep the layer's defaults
    uint32_t dwRebootWaitS;    // 0: the layer's default (60 s); at most 120
    uint32_t dwIdleTimeoutMs;  // 120000
} TServerKeeperUpgradeSettings;

void ServerKeeper_GetUpgradeSettings(TServerKeeperUpgradeSettings *ptOut);
// Null restores the defaults.
void ServerKeeper_SetUpgradeSettings(const TServerKeeperUpgradeSettings *ptIn);

// The firmware path as the request takes it: at most this many bytes.
#define SERVERKEEPER_MAX_FIRMWARE_PATH (UPGRADE_PATH_SIZE - 1u)

#endif
