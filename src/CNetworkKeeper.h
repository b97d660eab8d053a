// The model of the computer's own network: its adapters, the network type
// (0 "Unconnected", 1 "PPPoE", 2 "Public DHCP", 3 "Public Fixed IP",
// 4 "Private DHCP", 5 "Private Fixed IP"), the UPnP gateway found or not, the
// link-local alias address and LAN discovery with its device records.
// Ownership: the application owns the one keeper; the keeper owns its adapter
// list, the discovery handle, the records and the neighbour entries it added
// (all removed or freed by the destructor). CNetworkKeeperUI lives on its
// caller's stack and must outlive its worker (until IsDetectDone gives 1).
// Threads: DetectNetwork on one worker, nothing else on the keeper meanwhile;
// OnDRMDeviceFound on the discovery worker; everything else on the GUI
// thread. The records are guarded by their own lock.
// Time-outs: the detection blocks up to about 11 s per name server plus 5 s
// for the gateway search; RestartDRM and the destructor wait up to 5 s for the
// discovery worker; each system tool run is bounded to 3 s.
#ifndef NX2_CNETWORKKEEPER_H
#define NX2_CNETWORKKEEPER_H

#include <wx/event.h>
#include <wx/window.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "NetProbe.h"
#include "NetworkKeeper.h"
#include "ThreadHelper.h"
#include "servermanager/DRMControl.h"

wxDECLARE_EVENT(EVT_NWKEEPER_DEVICE_FOUND, wxCommandEvent);

// One adapter address as the application copies it (addresses in network order).
typedef struct {
    uint32_t dwPublic;
    uint32_t dwIPAddr;
    uint32_t dwNetmask;
    uint32_t dwRouter;
    uint32_t dwDNS1;
    uint32_t dwDNS2;
    uint8_t abyMAC[8];
} TNWKeeperAdapterInfo;

#define NWKEEPER_ALIAS_SLOTS 32u

class CNetworkKeeper {
public:
    // Reads the adapter list once; when it cannot be read the process ends
    // with a message on standard error and status 255.
    explicit CNetworkKeeper(bool bCheckInternet);
    ~CNetworkKeeper();
    CNetworkKeeper(const CNetworkKeeper &) = delete;
    CNetworkKeeper &operator=(const CNetworkKeeper &) = delete;

    int DetectNetwork(int *piType);
    int DetectNetworkJob(intptr_t pType) { return DetectNetwork(reinterpret_cast<int *>(pType)); }
    int GetAdapterInfo(int iAdapter, int iAddress, TNWKeeperAdapterInfo *ptInfo);
    int GetHostNameAndDNS(char *pszHostName, uint32_t *pdwServers, uint32_t dwMax, uint32_t *pdwCount);
    int HasPPPAdapter(int *pb);
    int HasPublicIP(int *pb);
    int IsAliasIPAdded(int *pb);
    int HasUPnPRouter(char *pb);

    static wxEventType GetDeviceFoundEventType();
    static int IPToString(char *pszOut, uint32_t dwAddr);
    static int MacToString(const uint8_t *pbyMac, bool bDashes, char *pszOut);
    static int IsPrivateAddress(const char *pszIP);
    static int PingIP(uint32_t dwAddr);
    static int GetHostRange(uint32_t dwAddr, uint32_t dwMask, uint32_t *pdwFirst, uint32_t *pdwCount);
    // 1 when a host answers an ARP probe for the address (network order) on
    // the adapter whose subnet holds it, or an ICMP echo elsewhere; else 0.
    static int IsIPAddressUsed(uint32_t dwAddr);

    // Link-local alias address.
    int RemoveStaleAliases();
    int AddAliasIP();
    int RemoveAliasIP();
    int CreateLinkLocalAlias();
    int AddIPAddress(uint32_t dwAddr, const char *pszAdapter, uint32_t *pdwSlot);
    int DeleteIPAddress();
    int GetIPCount(const char *pszAdapter);
    int CheckLinkLocal();
    // How long a candidate alias is probed for another owner (default 1000 ms).
    void SetAliasProbeWaitMs(uint32_t dwMs) { m_dwAliasProbeWaitMs = dwMs; }

    // Discovery.
    int CreateDRM(wxEvtHandler *pTarget);
    int RestartDRM(wxEvtHandler *pTarget);
    int StartDRMDiscovery();
    int MagicBroadcast();
    static int OnDRMDeviceFound(void *pvContext, uint32_t dwEvent, void *pvData);
    bool GetDeviceRecord(size_t uIndex, TNWKeeperDRMServerInfo &tOut);
    // Timing options of the discovery engine (tests shorten them); 0 keeps the default.
    void SetDiscoveryTiming(uint32_t dwSearchWindowMs, uint32_t dwReleaseWaitMs)
    {
        m_dwSearchWindowMs = dwSearchWindowMs;
        m_dwReleaseWaitMs = dwReleaseWaitMs;
    }
    // The neighbour entries added for discovered devices, "address dev name".
    std::vector<std::string> GetAddedNeighbours();

    const TNetProbeAdapter *GetAdapters() const { return m_ptAdapters; }
    uint32_t GetAdapterCount() const { return m_dwAdapterCnt; }
    uint32_t GetDRMState() const { return m_dwDRMState.load(); }

private:
    struct TCallbackCtx {
        wxEvtHandler *pTarget;
        CNetworkKeeper *pKeeper;
    };
    struct TNeighbour {
        std::string strAddr;
        std::string strIf;
    };
    struct TLink {
        std::string strIf;
        uint32_t dwAddr;
        uint32_t dwMask;
    };

    int HandleDevice(const TDRMDeviceInfo *ptDevice);
    bool NeighbourAllowed(const TNWKeeperDRMServerInfo &tRec, std::string *pstrIf);
    void AddNeighbour(const TNWKeeperDRMServerInfo &tRec);
    void RemoveNeighbours();
    void SnapshotLinks();
    void AddPlaceholder(uint32_t dwAdapter);
    void RecordAlias(uint32_t dwAdapterIdx, const char *pszValue);

    uint32_t m_bAliasActive = 0;
    std::vector<TNWKeeperDRMServerInfo> m_vecDRMServerInfo;
    TNetProbeAdapter *m_ptAdapters = nullptr;
    uint32_t m_dwInterfaceCnt = 0;
    uint32_t m_adwAliasIP[NWKEEPER_ALIAS_SLOTS] = {};
    uint32_t m_dwSelAdapterIdx = 0;
    uint32_t m_dwSelIPIdx = 0;
    uint32_t m_dwAdapterCnt = 0;
    TDRMControl m_hDRMControl = nullptr;
    int m_bPPPFound = 0;
    int m_bPublicIPFound = 0;
    int m_bDHCPFound = 0;
    int m_dwPPPAdapterIdx = -1, m_dwDHCPAdapterIdx = -1;
    int m_dwPublicAdapterIdx = -1, m_dwPublicIPIdx = -1;
    uint32_t m_dwDNSServerIdx = 0;
    uint8_t m_bUPnPRouterFound = 0;
    uint8_t m_bUPnPSearched = 0;
    uint8_t m_bCheckInternet = 0;
    int m_bLinkLocalFound = 0;
    int m_bAliasIPAdded = 0;
    TCallbackCtx m_tCallbackCtx = {nullptr, nullptr};
    std::atomic<uint32_t> m_dwDRMState{3};
    std::mutex m_hDeviceListMutex;

    uint32_t m_dwAliasProbeWaitMs = 1000;
    uint32_t m_dwSearchWindowMs = 0;
    uint32_t m_dwReleaseWaitMs = 0;
    std::mutex m_mtxNeighbours;  // guards the two below
    std::vector<TNeighbour> m_vNeighbours;
    std::vector<TLink> m_vLinks;
    uint32_t m_dwLinkRouter = 0;
};

class CNetworkKeeperUI {
public:
    CNetworkKeeperUI(CNetworkKeeper *pKeeper, wxWindow *pParent, void *pApp);
    int DetectNetworkType(bool bShowProgress);
    int IsDetectDone() const { return m_bDone.load(std::memory_order_acquire); }
    int GetDetectResult(bool *pbConnected, bool *pbUPnPRouter, TNWKeeperAdapterInfo *ptInfo, int *piType);
    int AddAliasIP();
    // How a worker start failure is shown (tests replace the message box).
    void SetStartReport(PFThreadStartReport pf) { m_pfReport = pf; }

private:
    bool m_bStarted = false;
    wxWindow *m_pParent;
    CNetworkKeeper *m_pKeeper;
    ThreadHelper<CNetworkKeeper, false> *m_pThread = nullptr;
    int m_iNetworkType = 0;
    std::atomic<int> m_bDone{0};
    int m_iResult = 0;
    void *m_pApp;
    PFThreadStartReport m_pfReport = ThreadHelper_ShowStartFailure;
};

#endif
