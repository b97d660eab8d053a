/*
 * Starts the SDK for the program and keeps the list of devices the network keeper reports. Each
 * find reaches OnNetworkKeeperEvent as an event, is copied out of the keeper, then renamed,
 * filtered by brand and merged into m_vecDevices by MAC address in OnDeviceFound. The target
 * dialog hears of a change only through a posted event that carries an index into that list.
 * InitInstance takes the single-instance lock first, then creates the scheduler agent and last the
 * controller that runs on it.
 */
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/snglinst.h>

#include <cstdio>
#include <cstring>

#include "NX2App.h"
#include "NX2Utility.h"
#include "servermanager/SchedulerAgent.h"

wxDEFINE_EVENT(EVT_DEVICE_ADDED, wxCommandEvent);
wxDEFINE_EVENT(EVT_DEVICE_UPDATED, wxCommandEvent);

namespace {

PFNX2ControllerInitial g_pfControllerInitial = ServerController_Initial;

const uint32_t kDeviceSlots = 16;

// Link-local IPv4 addresses (169.254.x.x) are what a host gives itself when it gets none from the
// network.
bool StartsLinkLocal(const char *pszIP)
{
    return std::strncmp(pszIP, "169.254", 7) == 0;
}

}  // namespace

void CNX2AppBase::SetControllerInitial(PFNX2ControllerInitial pf)
{
    g_pfControllerInitial = pf != nullptr ? pf : ServerController_Initial;
}

CNX2AppBase::CNX2AppBase()
    : m_pNetworkKeeper(nullptr), m_iNetworkType(0), m_hSchedulerAgent(nullptr), m_hServerController(nullptr),
      m_pTargetDialog(nullptr), m_bUPnPRouterFound(0), m_bNetworkConnected(0), m_bAllBrands(0), m_iDeviceCounter(0),
      m_hAppMutex(nullptr), m_pInstanceChecker(nullptr)
{
    std::memset(&m_adapterInfo, 0, sizeof m_adapterInfo);
    OSMutex_Initial(&m_hAppMutex);
    m_pNetworkKeeper = new CNetworkKeeper(true);
    Connect(wxID_ANY, EVT_NWKEEPER_DEVICE_FOUND, wxCommandEventHandler(CNX2AppBase::OnNetworkKeeperEvent));
}

CNX2AppBase::~CNX2AppBase()
{
    // The controller was created on the agent, so it is released before it.
    if (m_hServerController != nullptr) {
        ServerController_Release(&m_hServerController);
        m_hServerController = nullptr;
    }
    if (m_hSchedulerAgent != nullptr) {
        SchedulerAgent_Release(&m_hSchedulerAgent);
        m_hSchedulerAgent = nullptr;
    }
    OSMutex_Release(&m_hAppMutex);
    delete m_pInstanceChecker;  // removes the lock file it made
    m_pInstanceChecker = nullptr;
    delete m_pNetworkKeeper;
    m_pNetworkKeeper = nullptr;
}

int CNX2AppBase::InitInstance()
{
    m_pInstanceChecker = new wxSingleInstanceChecker(NX2_LOCK_NAME);
    // Tested before anything of the SDK is started, so a second instance leaves with nothing but
    // the checker to clean up.
    if (m_pInstanceChecker->IsAnotherRunning()) {
        wxLogError(_("Nexaro 2 is already running."));
        return -1;
    }
    SCODE sc = 0;
    if (m_hSchedulerAgent == nullptr) {
        sc = SchedulerAgent_Initial(&m_hSchedulerAgent, 1);
    }
    if (sc == 0) {
        TServerControllerVersion tVer;
        std::memset(&tVer, 0, sizeof tVer);
        ServerController_GetVersionInfo(&tVer);
        // An agent or controller that exists already is kept, not created a second time.
        if (m_hServerController != nullptr) {
            return 0;
        }
        sc = g_pfControllerInitial(&m_hServerController, m_hSchedulerAgent, kDeviceSlots, 0, &tVer);
        if (sc == 0) {
            return 0;
        }
        // Whatever the failed call left in the handle is dropped, so the destructor does not
        // release it.
        m_hServerController = nullptr;
        std::printf("ServerController_Initial failed: %x\n", (unsigned)sc);
        std::fflush(stdout);
    }
    wxLogError(_("Fatal error! Please contact your administrator!"));
    return (int)sc;
}

int CNX2AppBase::SetTargetDialog(wxEvtHandler *pTarget)
{
    if (pTarget == nullptr) {
        return -1;
    }
    m_pTargetDialog = pTarget;
    return 0;
}

void CNX2AppBase::AddBrandFilter(const wxString &strBrand)
{
    m_vecBrandFilters.push_back(strBrand);
}

wxEventType CNX2AppBase::GetDeviceEventType(int iKind)
{
    if (iKind == 1) {
        return EVT_DEVICE_ADDED;
    }
    if (iKind == 2) {
        return EVT_DEVICE_UPDATED;
    }
    return -1;
}

// The event carries the sending keeper as client data and the record's index as its extra long.
// The pointer is compared with the owned keeper before it is used.
void CNX2AppBase::OnNetworkKeeperEvent(wxCommandEvent &event)
{
    CNetworkKeeper *pKeeper = static_cast<CNetworkKeeper *>(event.GetClientData());
    long lIndex = event.GetExtraLong();
    // Only the keeper this object owns: an event of a replaced keeper is stale.
    if (pKeeper == nullptr || pKeeper != m_pNetworkKeeper || lIndex < 0) {
        return;
    }
    TNWKeeperDRMServerInfo tRecord;
    if (!pKeeper->GetDeviceRecord((size_t)lIndex, tRecord)) {
        return;  // the keeper's list was emptied by a restart since
    }
    OnDeviceFound(tRecord);
}

void CNX2AppBase::OnDeviceFound(const TNWKeeperDRMServerInfo &tRecord)
{
    TNWKeeperDRMServerInfo tCopy = tRecord;
    // Texts from the LAN: never read past their fields.
    tCopy.szName[sizeof tCopy.szName - 1] = '\0';
    tCopy.szIPAddress[sizeof tCopy.szIPAddress - 1] = '\0';
    tCopy.szModelName[sizeof tCopy.szModelName - 1] = '\0';
    tCopy.szShortText[sizeof tCopy.szShortText - 1] = '\0';
    // The brand filter below compares the name as it was received, so it is kept before the
    // renaming.
    char szReceived[sizeof tCopy.szName];
    std::memcpy(szReceived, tCopy.szName, sizeof szReceived);

    if (std::strncmp(tCopy.szName, "QC4101", 6) == 0) {
        // Only the six model characters are replaced and the rest of the name stays: "QC4101-8A"
        // has 'A' at index 8 and becomes "QS4408-8A", while "QC4101-8B" becomes "QS4407-8B".
        std::memcpy(tCopy.szName, tCopy.szName[8] == 'A' ? "QS4408" : "QS4407", 6);
    } else if (std::strncmp(tCopy.szName, "QS4102", 6) == 0) {
        std::memcpy(tCopy.szName, "QS4206", 6);
    }

    // Without m_bAllBrands a device passes when its name contains the code of at least one filter;
    // with no filters, none passes.
    if (!m_bAllBrands) {
        bool bPass = false;
        for (const wxString &strBrand : m_vecBrandFilters) {
            char szCode[5] = {0};
            // An empty code is skipped because strstr finds an empty string in every name, which
            // would let all devices through.
            if (WxStringToChar(strBrand.Left(4), szCode, 4) != 0 || szCode[0] == '\0') {
                continue;
            }
            if (std::strstr(szReceived, szCode) != nullptr) {
                bPass = true;
                break;
            }
        }
        if (!bPass) {
            return;
        }
    }

    // Without the mutex the device is dropped rather than the list touched unguarded.
    if (m_hAppMutex == nullptr) {
        return;
    }
    OSMutex_Lock(m_hAppMutex);
    size_t i = 0;
    for (; i < m_vecDevices.size(); ++i) {
        if (std::memcmp(m_vecDevices[i].abyMAC, tCopy.abyMAC, sizeof tCopy.abyMAC) == 0) {
            break;
        }
    }
    if (i < m_vecDevices.size()) {
        if (!StartsLinkLocal(tCopy.szIPAddress)) {
            uint32_t bMark = m_vecDevices[i].bLinkLocalIP;
            m_vecDevices[i] = tCopy;
            m_vecDevices[i].bLinkLocalIP = bMark;
            SendDeviceEvent(EVT_DEVICE_UPDATED, (int)i);
        }
    } else {
        if (StartsLinkLocal(tCopy.szIPAddress)) {
            tCopy.bLinkLocalIP = 1;
        }
        m_vecDevices.push_back(tCopy);
        // The counter equals the new element's index as long as the list changes only here and in
        // ClearDeviceList.
        SendDeviceEvent(EVT_DEVICE_ADDED, m_iDeviceCounter);
        ++m_iDeviceCounter;
    }
    OSMutex_Unlock(m_hAppMutex);
}

// Called with m_hAppMutex held. AddPendingEvent only queues a copy of the event, so the dialog's
// handler does not run inside the lock. wxCommandEvent does not free its client data, so the
// allocated index belongs to the receiver.
void CNX2AppBase::SendDeviceEvent(wxEventType eType, int iIndex)
{
    if (m_pTargetDialog == nullptr) {
        return;
    }
    wxCommandEvent event(eType, -1);
    event.SetClientData(new int(iIndex));
    m_pTargetDialog->AddPendingEvent(event);
}

void CNX2AppBase::ClearDeviceList()
{
    if (m_hAppMutex != nullptr) {
        OSMutex_Lock(m_hAppMutex);
    }
    m_vecDevices.clear();
    // Reset together with the list, so the next added device is again reported as index 0.
    m_iDeviceCounter = 0;
    if (m_hAppMutex != nullptr) {
        OSMutex_Unlock(m_hAppMutex);
    }
}
