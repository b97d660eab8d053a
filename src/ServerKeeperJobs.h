// The figures of the device keeper's long jobs and the one wait they share.
// Every fixed wait of the apply, the reboot wait, the status queries and the
// device tests is a setting here, so tests can shorten it.
// Ownership: plain records. Threads: the settings are process-wide (set them
// before the jobs run); KeeperJob_Pause on any thread.
// Time-outs: each figure is the bound it names.
#ifndef NX2_SERVERKEEPERJOBS_H
#define NX2_SERVERKEEPERJOBS_H

#include <cstdint>

typedef struct TServerKeeperJobSettings {
    // The reboot wait.
    uint32_t dwPingSilenceMs = 40000;  // ping the old address until it falls silent
    uint32_t dwAdHocPauseMs = 60000;   // more in ad-hoc mode, before discovery
    uint32_t dwDiscoveryPasses = 240;  // passes of dwPassMs looking for the MAC
    uint32_t dwPassMs = 1000;
    uint32_t dwSearchEvery = 7;              // a search on every seventh pass, the first included
    uint32_t dwDiscoverySearchWindowMs = 0;  // the engine's own figures (0: its defaults)
    uint32_t dwDiscoveryReleaseWaitMs = 0;
    uint32_t dwReloadTolerated = 5;  // connection failures the reload passes silently
    // The status queries (on the GUI thread: they keep the windows painting).
    uint32_t dwLongRereads = 512;  // connection type and PPPoE status
    uint32_t dwShortRereads = 3;   // DDNS update and port-forwarding status
    uint32_t dwRereadPauseMs = 1000;
    uint32_t dwStatusBudgetMs = 60000;  // a query still seeing "03" after this ends as if the re-reads ran out
    // The PPPoE test.
    uint32_t dwPPPoEResultReads = 128;
    uint32_t dwPPPoEPauseMs = 1000;
    // The wireless connection test.
    uint32_t dwWirelessPauseMs = 8000;     // before the first result read
    uint32_t dwWirelessReads = 30;         // re-reads of a "02", failed or empty result
    uint32_t dwWirelessReadMs = 45000;     // one result read
    uint32_t dwWirelessBudgetMs = 120000;  // all result reads together
    uint32_t dwWirelessPropertyMs = 2000;  // the result read's connection time-out ("QG" models: 5000)
    // The public address (asked on the GUI thread, which keeps painting).
    uint32_t dwPublicIPTimeoutSec = 10;  // each of the four checks
    uint32_t dwPublicIPLimitMs = 15000;  // the whole lookup
} TServerKeeperJobSettings;

void ServerKeeper_GetJobSettings(TServerKeeperJobSettings *ptOut);
// Null restores the defaults.
void ServerKeeper_SetJobSettings(const TServerKeeperJobSettings *ptIn);

// Waits dwMs. On the GUI thread with a running main loop the windows keep
// painting meanwhile (events are handled, input to other windows is not).
void KeeperJob_Pause(uint32_t dwMs);
// True on the GUI thread while an event loop runs there (the main loop or a
// modal one).
bool KeeperJob_OnGuiThread();

#endif
