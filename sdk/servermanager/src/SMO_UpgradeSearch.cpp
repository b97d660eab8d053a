// Finding the restarted device again by its MAC with the LAN discovery
// engine. Each run has its own engine on a random local port drawn from the
// system's random source (never a time seed: parallel runs started in the
// same second would pick the same port), tried again on another port when
// the port is taken. The callback runs on the engine's worker.
#include <sys/random.h>

#include <cstring>

#include "SMO_UpgradePriv.h"

#define UPG_SEARCH_PORT_TRIES 8

static uint16_t Upgrade_RandomPort(void)
{
    uint32_t dwRand = 0;
    if (getrandom(&dwRand, sizeof(dwRand), 0) != (ssize_t)sizeof(dwRand))
        dwRand = (uint32_t)(uintptr_t)&dwRand;
    return (uint16_t)(dwRand % 9000u + 1000u);
}

int SMO_Upgrade_OnDeviceFound(void *pvContext, uint32_t dwEvent, void *pvData)
{
    TUpgradeWork *ptWork = (TUpgradeWork *)pvContext;
    const TDRMDeviceInfo *ptDev = (const TDRMDeviceInfo *)pvData;
    if (dwEvent != DRMCONTROL_EVENT_DEVICE || ptDev == nullptr || std::strcmp(ptDev->szIPAddress, "0.0.0.0") == 0)
        return 0;
    // Only this run's device: another device answering must not end its wait.
    if (std::memcmp(ptDev->abyMAC, ptWork->abyMAC, sizeof(ptWork->abyMAC)) != 0)
        return 0;
    ptWork->bFound.store(1);
    OSEvent_Set(ptWork->hFound);
    return 0;
}

SCODE SMO_Upgrade_StartSearch(TUpgradeWork *ptWork, TDRMControl *phSearch)
{
    SCODE sc = UPGRADE_E_STEP;
    TDRMControl hSearch = nullptr;
    *phSearch = nullptr;
    for (int i = 0; i < UPG_SEARCH_PORT_TRIES && hSearch == nullptr; ++i) {
        TDRMControlOption tOpt;
        std::memset(&tOpt, 0, sizeof(tOpt));
        tOpt.wLocalPort = Upgrade_RandomPort();
        tOpt.dwOption = 1;
        tOpt.dwPassPauseMs = ptWork->tTiming.dwSearchPassMs;
        if (DRMControl_Create(&hSearch, &tOpt) != 0)
            hSearch = nullptr;
    }
    if (hSearch != nullptr && DRMControl_SetCallback(hSearch, ptWork, SMO_Upgrade_OnDeviceFound) == 0 &&
        DRMControl_Start(hSearch) == 0)
        sc = S_OK;
    if (sc == S_OK)
        *phSearch = hSearch;
    else if (hSearch != nullptr)
        DRMControl_Release(&hSearch);
    return sc;
}

void SMO_Upgrade_StopSearch(TDRMControl *phSearch)
{
    if (*phSearch != nullptr) {
        DRMControl_Stop(*phSearch);
        DRMControl_Release(phSearch);
    }
}
