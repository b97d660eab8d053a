/*
 * Asks every check-IP service at once for the computer's public address and takes the first usable
 * answer. The lookup fills one query per service, starts a worker on each, then polls their done
 * flags until one succeeds, all have failed or the limit passes. Queries, flags and results sit in
 * one reference-counted state that each worker also holds, so the caller may return while queries
 * still run. A worker's result and address may be read only once its flag is seen to be 1.
 */
#include "PublicIPLookup.h"

#include <wx/busyinfo.h>
#include <wx/intl.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>

#include "CNetworkKeeper.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "ddnsclient/DDNSClient.h"
#include "oslayer/OSClock.h"

namespace {

// Atomic because the last owner of a state, and so its destructor, may be on a worker thread.
std::atomic<int> g_iLiveStates{0};

struct TLookupState {
    TLookupState() { g_iLiveStates.fetch_add(1); }
    ~TLookupState() { g_iLiveStates.fetch_sub(1); }
    TLookupState(const TLookupState &) = delete;
    TLookupState &operator=(const TLookupState &) = delete;
    TPublicIPQuery atQuery[PUBLICIP_SERVICES] = {};
    std::atomic<int> abDone[PUBLICIP_SERVICES] = {};
    int aiResult[PUBLICIP_SERVICES] = {};
};

// A worker that holds its share of the state until it deletes itself,
// which is after the done flag and the result were stored.
class CPublicIPWorker : public ThreadHelper<TPublicIPQuery, false> {
public:
    // The base keeps raw pointers into the state, and m_spState is what keeps them valid.
    CPublicIPWorker(const std::shared_ptr<TLookupState> &spState, uint32_t i)
        : ThreadHelper<TPublicIPQuery, false>(&spState->atQuery[i], &TPublicIPQuery::Run, 0, &spState->abDone[i],
                                              &spState->aiResult[i]),
          m_spState(spState)
    {
    }

private:
    std::shared_ptr<TLookupState> m_spState;
};

}  // namespace

int PublicIP_LiveStates()
{
    return g_iLiveStates.load();
}

int TPublicIPQuery::Run(intptr_t)
{
    return (int)PublicIP_Query(this);
}

// The client is released before the check's code is looked at, so a failed check does not leak it.
// dwAddr is written only after a successful check.
SCODE PublicIP_Query(TPublicIPQuery *ptQuery)
{
    TDDNSClientInitOption *ptOption = new (std::nothrow) TDDNSClientInitOption();
    if (ptOption == nullptr)
        return ERR_KEEPER_NO_MEMORY;
    ptOption->dwVersion = DDNSCLIENT_VERSION;
    std::snprintf(ptOption->szMAC, sizeof(ptOption->szMAC), "%s", ptQuery->szMAC);
    std::snprintf(ptOption->szFirmwareVersion, sizeof(ptOption->szFirmwareVersion), "0000");
    HDDNSClient hClient = nullptr;
    SCODE sc = DDNSClient_Initial(&hClient, ptOption);
    delete ptOption;
    if (sc != S_OK)
        return sc;
    uint32_t dwAddr = 0;
    sc = DDNSClient_GetPublicIP(hClient, ptQuery->dwTimeoutSec, &dwAddr, ptQuery->dwIndex);
    SCODE scRelease = DDNSClient_Release(&hClient);
    if (sc != S_OK)
        return sc;
    ptQuery->dwAddr = dwAddr;
    return scRelease;
}

int PublicIP_Lookup(const uint8_t *pbyMAC, wxString &strOut, const TPublicIPSettings &tSettings)
{
    std::shared_ptr<TLookupState> spState(new (std::nothrow) TLookupState());
    if (!spState || pbyMAC == nullptr)
        return -1;
    PFThreadStartReport pfReport = tSettings.pfReport != nullptr ? tSettings.pfReport : ThreadHelper_ShowStartFailure;
    for (uint32_t i = 0; i < PUBLICIP_SERVICES; ++i) {
        TPublicIPQuery &t = spState->atQuery[i];
        t.dwTimeoutSec = tSettings.dwQueryTimeoutSec;
        t.dwIndex = i;
        CNetworkKeeper::MacToString(pbyMAC, false, t.szMAC);
        CPublicIPWorker *pWorker = new (std::nothrow) CPublicIPWorker(spState, i);
        // A failed start ends the lookup at once; workers already started finish on their own
        // share of the state.
        if (StartThreadHelper(pWorker, &spState->abDone[i], &spState->aiResult[i],
                              wxGetTranslation("Insufficient resource when create new thread!"), pfReport) != 0) {
            return -1;
        }
    }
    bool bGui = KeeperJob_OnGuiThread();
    std::unique_ptr<wxBusyInfo> pBusy;
    if (bGui)
        pBusy.reset(new wxBusyInfo(wxGetTranslation("Checking the public IP address...")));
    uint64_t qwEnd = OSClock_GetMs() + tSettings.dwLimitMs;
    for (;;) {
        KeeperJob_Pause(tSettings.dwPassMs);
        uint32_t dwDone = 0;
        for (uint32_t i = 0; i < PUBLICIP_SERVICES; ++i) {
            // The flag comes first: reading the result or address earlier would race with the
            // worker.
            if (spState->abDone[i].load(std::memory_order_acquire) != 1)
                continue;
            ++dwDone;
            if (spState->aiResult[i] == 0) {
                char sz[16];
                CNetworkKeeper::IPToString(sz, spState->atQuery[i].dwAddr);
                strOut = wxString::FromAscii(sz);
                return 0;
            }
        }
        // Failed services count as done, so four failures end the wait early. With the defaults
        // (1000 ms passes, 15000 ms limit) there are about 15 looks.
        if (dwDone == PUBLICIP_SERVICES || OSClock_GetMs() >= qwEnd)
            break;
    }
    strOut.clear();
    return -1;
}
