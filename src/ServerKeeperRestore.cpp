// Restoring the factory settings and waiting until the device is back; the
// computer's public address; whether viewing already uses the mobile size.
#include <cstring>
#include <vector>

#include "PublicIPLookup.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"

// The restore request must succeed before the wait starts; if it fails, its code comes back at
// once and no reboot is awaited. Both steps run in the calling thread, and either SCODE is
// returned as a plain int.
int CServerKeeper::RestoreDefault(intptr_t)
{
    SCODE sc = ServerManager_RestoreDefaultBlock(m_hDevice);
    if (sc != S_OK)
        return (int)sc;
    return (int)aux_WaitingRebootingServer();
}

int CServerKeeper::GetPublicIP(wxString *pstrOut)
{
    // Refused before the job settings are read; the timeouts and limits below are then fetched
    // afresh on each call.
    if (pstrOut == nullptr)
        return -1;
    TServerKeeperJobSettings tJob;
    ServerKeeper_GetJobSettings(&tJob);
    TPublicIPSettings tSet;
    tSet.dwQueryTimeoutSec = tJob.dwPublicIPTimeoutSec;
    tSet.dwPassMs = tJob.dwPassMs;
    tSet.dwLimitMs = tJob.dwPublicIPLimitMs;
    return PublicIP_Lookup(m_params.abyMAC, *pstrOut, tSet);
}

SCODE CServerKeeper::QueryPublicIP(TPublicIPQuery *ptQuery)
{
    return ptQuery != nullptr ? PublicIP_Query(ptQuery) : ERR_INVALID_ARG;
}

SCODE CServerKeeper::IsMobileViewResolution(bool *pbMobile)
{
    if (pbMobile == nullptr)
        return ERR_INVALID_ARG;
    *pbMobile = false;
    // The answer is already false here, so an unsupported device, like a failed read further down,
    // gives S_OK with false rather than an error.
    if (!IsRTSPSupported() || !IsMobileAccessSupported())
        return S_OK;
    std::vector<char> vBuf(1024);
    // One byte less than the zero-filled buffer is offered, which keeps a terminator for strstr.
    uint32_t uSize = (uint32_t)vBuf.size() - 1;
    if (ServerManager_SendHttpCommandReadBlock(m_hDevice, "/cgi-bin/admin/getparam.cgi?video_resolution", 0,
                                               vBuf.data(), &uSize, nullptr) == S_OK)
        *pbMobile = std::strstr(vBuf.data(), "176x144") != nullptr;
    return S_OK;
}
