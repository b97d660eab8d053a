// The older driver's side that needs nothing of its operation table: the
// digital-state conversions, the parameter value rules of its GetParameter
// slot and the router of its completion events to the callers' records.
#include <cstdlib>
#include <cstring>

#include "ServerManagerPriv.h"

namespace {

// One reading of a raw state for both the blocking read and the event, so
// that a value the driver should never report counts as no state at all.
int32_t FromRaw(int32_t iRaw)
{
    switch (iRaw) {
    case SM_DC_STATE_LEVEL1: return 1;
    case SM_DC_STATE_LEVEL2: return 2;
    default: return 0;
    }
}

// The driver's sub-codes through the shared table; the ones it leaves as
// they are would read as success, so they become failures here.
SCODE EventResult(uint32_t dwSubCode)
{
    SCODE sc = ServerManager_MapErrorCode((SCODE)dwSubCode);
    if (dwSubCode == 0 || SCODE_FAILED(sc))
        return sc;
    return dwSubCode == DCGI_SUB_PUT_FAILED ? SM_E_CONFIG_TRANSFER : SM_E_REQUEST;
}

}  // namespace

uint32_t ServerManager_StatesToDeviceCGI(const int32_t *piStates, uint32_t dwCount, int32_t aiRaw[4])
{
    uint32_t n = dwCount > 4 ? 4 : dwCount;
    for (uint32_t i = 0; i < 4; ++i)
        aiRaw[i] = 0;
    for (uint32_t i = 0; i < n; ++i)
        aiRaw[i] = piStates[i] == 1 ? SM_DC_STATE_LEVEL1 : (piStates[i] == 2 ? SM_DC_STATE_LEVEL2 : 0);
    return n;
}

void ServerManager_StatesFromDeviceCGI(const int32_t aiRaw[4], int32_t *piStates, uint32_t *pdwCount)
{
    if (*pdwCount == 0)
        return;
    uint32_t n = *pdwCount > 4 ? 4 : *pdwCount;
    uint32_t dwSet = 0;
    for (uint32_t i = 0; i < n; ++i) {
        piStates[i] = FromRaw(aiRaw[i]);
        if (piStates[i] != 0)
            ++dwSet;
    }
    *pdwCount = dwSet;
}

SCODE ServerManager_DeviceCGIValue(int32_t iId, const char *pszRaw, char *pszValue, uint32_t *pdwLength)
{
    char szLower[8];
    const char *psz = pszRaw;
    if (iId == 72 && std::strlen(pszRaw) < sizeof(szLower)) {
        std::strcpy(szLower, pszRaw);
        ServerManager_StrToLower(szLower);
        psz = std::strcmp(szLower, "yes") == 0 ? "3600" : (std::strcmp(szLower, "no") == 0 ? "0" : szLower);
    }
    size_t n = std::strlen(psz);
    // A value cut to the caller's buffer is reported, as the current driver does.
    if (n + 1 > *pdwLength) {
        std::memcpy(pszValue, psz, *pdwLength - 1);
        pszValue[*pdwLength - 1] = '\0';
        *pdwLength = (uint32_t)n;
        return SC_E_CUT;
    }
    std::memcpy(pszValue, psz, n + 1);
    *pdwLength = (uint32_t)n;
    return S_OK;
}

void ServerManager_OnDeviceCGIEvent(TDeviceCGIContext *ptCtx, void *pvUser, uint32_t dwCode, uint32_t dwSubCode,
                                    void *pvData)
{
    (void)ptCtx;
    TServerManagerDevice *d = (TServerManagerDevice *)pvUser;
    if (ServerManager_CheckDevice(d) != S_OK)
        return;
    bool bRouted = (dwCode >= 100 && dwCode <= 109) || dwCode == 112;
    bool bSerial = dwCode == 105 || dwCode == 112;
    const TServerManagerNotify *ptN = bRouted ? d->aptNotify[dwCode - SM_EVENT_BASE] : nullptr;
    TServerManagerNotifyInfo tInfo = {d, nullptr, EventResult(dwSubCode), (uintptr_t)pvData, 0};
    int32_t aiStates[4] = {};
    if (bSerial) {
        tInfo.uData1 = (uintptr_t)d->pszTempReply;
        tInfo.uData2 = (uintptr_t)pvData;
    } else if (dwCode == 103) {
        if (dwSubCode == 0 && pvData != nullptr) {
            const int32_t *piRaw = (const int32_t *)pvData;
            for (int i = 0; i < 4; ++i)
                aiStates[i] = FromRaw(piRaw[i]);
        }
        tInfo.uData1 = 4;
        tInfo.uData2 = (uintptr_t)aiStates;
    }
    if (ptN != nullptr && ptN->pfNotify != nullptr) {
        tInfo.pvContext = ptN->pvContext;
        ptN->pfNotify(&tInfo);
    }
    if (bSerial) {
        std::free(d->pszTempReply);
        d->pszTempReply = nullptr;
    }
}
