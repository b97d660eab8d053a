/*
 * Works out how the computer reaches the internet and answers questions about its adapters and
 * addresses. The constructor loads the adapter list that the rest reads; DetectNetwork then
 * classifies the connection and stores the chosen adapter, address and name server as indexes in
 * members, which GetAdapterInfo turns back into values. CNetworkKeeperUI runs that detection on a
 * worker thread and hands out the outcome, so DetectNetworkType has to come before
 * GetDetectResult.
 */
#include "CNetworkKeeper.h"

#include <arpa/inet.h>

#include <wx/intl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NX2Utility.h"

wxDEFINE_EVENT(EVT_NWKEEPER_DEVICE_FOUND, wxCommandEvent);

namespace {

// A MAC written without separators plus one digit; the search takes the first 12.
const char kGatewayIdentity[] = "0000000000000";
const uint32_t kMaxNameServers = 16;

bool StartsAuto(const char *psz)
{
    return std::strncmp(psz, "169.254", 7) == 0;
}

}  // namespace

CNetworkKeeper::CNetworkKeeper(bool bCheckInternet)
{
    SCODE sc = NetProbe_GetAdapterList(&m_ptAdapters, &m_dwAdapterCnt);
    if (sc != 0) {
        // Nothing can work without the adapters; say why instead of a silent end.
        std::fprintf(stderr, "Nexaro 2: cannot read the list of network adapters (code 0x%08x)\n", (unsigned)sc);
        std::exit(255);
    }
    m_bUPnPRouterFound = 0;
    m_bCheckInternet = bCheckInternet ? 1 : 0;
    // These lookups read m_ptAdapters and so follow its loading. DetectNetwork later renews the
    // three found flags but not the index members filled here.
    CheckLinkLocal();
    NetProbe_FindPPPAdapter(m_ptAdapters, &m_bPPPFound, &m_dwPPPAdapterIdx);
    NetProbe_FindDHCPAdapter(m_ptAdapters, &m_bDHCPFound, &m_dwDHCPAdapterIdx);
    NetProbe_FindPublicAddress(m_ptAdapters, &m_bPublicIPFound, &m_dwPublicAdapterIdx, &m_dwPublicIPIdx);
}

// The order matters: DeleteIPAddress takes adapter names from the list, so the list is freed last,
// and the engine is stopped before RemoveNeighbours because its callback adds neighbour entries.
CNetworkKeeper::~CNetworkKeeper()
{
    if (m_bAliasActive) {
        RemoveAliasIP();
    }
    if (m_hDRMControl != nullptr) {
        DRMControl_Stop(m_hDRMControl);
        DRMControl_Release(&m_hDRMControl);
    }
    RemoveNeighbours();
    NetProbe_FreeAdapterList(&m_ptAdapters);
}

// Reports through piType; the return value is 0 in any case. The types are 0 no name server passed
// the check, 1 PPP, 2 public address on the DHCP adapter, 3 public address elsewhere, 4 private
// with DHCP, 5 private without it. With m_bCheckInternet at 0 no server is tried, which also gives
// type 0.
int CNetworkKeeper::DetectNetwork(int *piType)
{
    int iPPP = 0, iPPPIdx = -1, iDHCP = 0, iDHCPIdx = -1, iPub = 0, iPubIdx = -1, iPubIP = -1;
    NetProbe_FindPPPAdapter(m_ptAdapters, &iPPP, &iPPPIdx);
    NetProbe_FindDHCPAdapter(m_ptAdapters, &iDHCP, &iDHCPIdx);
    NetProbe_FindPublicAddress(m_ptAdapters, &iPub, &iPubIdx, &iPubIP);
    m_bPPPFound = iPPP;
    m_bDHCPFound = iDHCP;
    m_bPublicIPFound = iPub;

    uint32_t adwServers[kMaxNameServers] = {};
    uint32_t dwServers = 0;
    GetHostNameAndDNS(nullptr, adwServers, kMaxNameServers, &dwServers);

    int iType = 0;
    bool bPassed = false;
    if (m_bCheckInternet) {
        for (uint32_t i = 0; i < dwServers; ++i) {
            char sz[16];
            IPToString(sz, adwServers[i]);
            if (iPub && NetProbe_IsPrivateAddress(sz)) {
                continue;
            }
            int iReachable = 0;
            if (NetProbe_CheckInternet(&iReachable, sz) == 0 && iReachable == 1) {
                m_dwDNSServerIdx = i;
                bPassed = true;
                break;
            }
        }
    }
    if (!bPassed) {
        iType = 0;
    } else if (iPPP) {
        iType = 1;
        m_dwSelAdapterIdx = (uint32_t)iPPPIdx;
        m_dwSelIPIdx = 0;
    } else if (iPub) {
        m_dwSelAdapterIdx = (uint32_t)iPubIdx;
        m_dwSelIPIdx = (uint32_t)iPubIP;
        iType = (iDHCP && iDHCPIdx == iPubIdx) ? 2 : 3;
    } else {
        if (iDHCP) {
            iType = 4;
            m_dwSelAdapterIdx = (uint32_t)iDHCPIdx;
            m_dwSelIPIdx = 0;
        } else {
            iType = 5;
            for (uint32_t a = 0; a < m_dwAdapterCnt; ++a) {
                const TNetProbeAdapter &t = m_ptAdapters[a];
                for (uint32_t k = 0; k < t.dwIPCount; ++k) {
                    if (t.ptIPAddrList[k].bAutoIP == 0) {
                        m_dwSelAdapterIdx = a;
                        m_dwSelIPIdx = k;
                        break;
                    }
                }
            }
        }
        const TNetProbeAdapter &t = m_ptAdapters[m_dwSelAdapterIdx];
        if (t.dwIPCount > 0) {
            const char *pszLocal = "";
            for (uint32_t k = 0; k < t.dwIPCount; ++k) {
                if (!StartsAuto(t.ptIPAddrList[k].szIPAddr)) {
                    pszLocal = t.ptIPAddrList[k].szIPAddr;
                    break;
                }
            }
            SCODE sc = NetProbe_SearchIGD(t.szGWAddr, pszLocal, kGatewayIdentity, 5);
            m_bUPnPRouterFound = sc == 0 ? 1 : 0;
            // Types 0 to 3 don't get here, so HasUPnPRouter goes on returning -1 for them unless
            // an earlier detection searched.
            m_bUPnPSearched = 1;
        }
    }
    if (piType != nullptr) {
        *piType = iType;
    }
    return 0;
}

// The index pair -1, -1 stands for the adapter and address that DetectNetwork selected. On failure
// *ptInfo is left untouched; on success it is cleared first.
int CNetworkKeeper::GetAdapterInfo(int iAdapter, int iAddress, TNWKeeperAdapterInfo *ptInfo)
{
    if (iAdapter == -1 && iAddress == -1) {
        iAdapter = (int)m_dwSelAdapterIdx;
        iAddress = (int)m_dwSelIPIdx;
    }
    // Out-of-range indexes count as "no address": nothing outside the list is read.
    if (ptInfo == nullptr || iAdapter < 0 || (uint32_t)iAdapter >= m_dwAdapterCnt || iAddress < 0) {
        return -1;
    }
    const TNetProbeAdapter &t = m_ptAdapters[iAdapter];
    if (t.dwIPCount == 0 || (uint32_t)iAddress >= t.dwIPCount) {
        return -1;
    }
    std::memset(ptInfo, 0, sizeof *ptInfo);
    uint32_t adwServers[kMaxNameServers] = {};
    uint32_t dwServers = 0;
    GetHostNameAndDNS(nullptr, adwServers, kMaxNameServers, &dwServers);
    const TNetProbeIPAddr &e = t.ptIPAddrList[iAddress];
    ptInfo->dwIPAddr = e.dwIPAddr;
    ptInfo->dwNetmask = e.dwNetmask;
    ptInfo->dwRouter = t.dwGWAddr;
    // The servers are read afresh here and may be fewer than at detection, so the saved index is
    // checked against the new count.
    ptInfo->dwDNS1 = m_dwDNSServerIdx < dwServers ? adwServers[m_dwDNSServerIdx] : 0;
    ptInfo->dwDNS2 = dwServers > 1 ? adwServers[1] : 0;
    if (t.byMacLength <= 8) {
        std::memcpy(ptInfo->abyMAC, t.abyMac, t.byMacLength);
    }
    ptInfo->dwPublic = NetProbe_IsPrivateAddress(e.szIPAddr) ? 0 : 1;
    return 0;
}

// The outputs may be null. pszHostName needs room for 129 bytes: up to 128 characters and the
// terminator. The dwMax server slots are cleared and then filled from the front, so a text that is
// no IPv4 address leaves no gap.
int CNetworkKeeper::GetHostNameAndDNS(char *pszHostName, uint32_t *pdwServers, uint32_t dwMax, uint32_t *pdwCount)
{
    INetConfigProvider *pConf = NetConfig_GetProvider();
    if (pszHostName != nullptr) {
        std::string s = pConf->GetHostName().substr(0, 128);
        std::memcpy(pszHostName, s.c_str(), s.size() + 1);
    }
    if (pdwCount != nullptr) {
        *pdwCount = 0;
    }
    std::vector<std::string> vServers;
    pConf->GetNameServers(vServers);
    if (pdwServers == nullptr) {
        return 0;
    }
    std::memset(pdwServers, 0, dwMax * sizeof(uint32_t));
    uint32_t n = 0;
    for (const auto &s : vServers) {
        if (n >= dwMax) {
            break;
        }
        in_addr a;
        // Dotted IPv4 text has at most 15 characters, so cutting at 16 cannot turn a longer text
        // into a valid address.
        if (inet_pton(AF_INET, s.substr(0, 16).c_str(), &a) == 1) {
            pdwServers[n++] = a.s_addr;
        }
    }
    if (pdwCount != nullptr) {
        *pdwCount = n;
    }
    return 0;
}

int CNetworkKeeper::HasPPPAdapter(int *pb)
{
    if (pb)
        *pb = m_bPPPFound;
    return 0;
}
int CNetworkKeeper::HasPublicIP(int *pb)
{
    if (pb)
        *pb = m_bPublicIPFound;
    return 0;
}
int CNetworkKeeper::IsAliasIPAdded(int *pb)
{
    if (pb)
        *pb = m_bAliasIPAdded;
    return 0;
}
// The return value tells two zeros apart: -1 means no search has run yet, 0 with *pb at 0 means a
// search found no router.
int CNetworkKeeper::HasUPnPRouter(char *pb)
{
    if (!m_bUPnPSearched) {
        if (pb)
            *pb = 0;
        return -1;
    }
    if (pb)
        *pb = (char)m_bUPnPRouterFound;
    return 0;
}

wxEventType CNetworkKeeper::GetDeviceFoundEventType()
{
    return EVT_NWKEEPER_DEVICE_FOUND;
}

int CNetworkKeeper::IPToString(char *pszOut, uint32_t dwAddr)
{
    if (pszOut == nullptr) {
        return -1;
    }
    const uint8_t *p = (const uint8_t *)&dwAddr;
    std::snprintf(pszOut, 16, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return 0;
}

int CNetworkKeeper::MacToString(const uint8_t *pbyMac, bool bDashes, char *pszOut)
{
    if (pbyMac == nullptr || pszOut == nullptr) {
        return -1;
    }
    std::snprintf(pszOut, 18, bDashes ? "%02X-%02X-%02X-%02X-%02X-%02X" : "%02X%02X%02X%02X%02X%02X", pbyMac[0],
                  pbyMac[1], pbyMac[2], pbyMac[3], pbyMac[4], pbyMac[5]);
    return 0;
}

int CNetworkKeeper::IsPrivateAddress(const char *pszIP)
{
    return NetProbe_IsPrivateAddress(pszIP);
}

int CNetworkKeeper::PingIP(uint32_t dwAddr)
{
    char sz[16];
    IPToString(sz, dwAddr);
    return NetProbe_PingHost(500, sz) == 0 ? 0 : -1;
}

int CNetworkKeeper::GetHostRange(uint32_t dwAddr, uint32_t dwMask, uint32_t *pdwFirst, uint32_t *pdwCount)
{
    uint32_t dwHostAddr = ntohl(dwAddr), dwHostMask = ntohl(dwMask);
    uint32_t dwFirst = dwHostAddr, dwCount = 0;
    if (dwHostMask != 0) {
        unsigned b = 0;
        while (((dwHostMask >> b) & 1u) == 0) {
            ++b;
        }
        if (b > 0) {
            // 2^31 - 2 at most (b = 31); b = 32 is the 0.0.0.0 mask above.
            dwFirst = (dwHostAddr & ~((1u << b) - 1u)) + 1u;
            dwCount = (uint32_t)((1ull << b) - 2ull);
        }
    }
    if (pdwFirst)
        *pdwFirst = htonl(dwFirst);
    if (pdwCount)
        *pdwCount = dwCount;
    return 0;
}

// The computer's own addresses are compared first, then ARP is tried on an interface whose subnet
// holds the address, and a ping decides when no probe gave an answer.
int CNetworkKeeper::IsIPAddressUsed(uint32_t dwAddr)
{
    std::vector<TNetConfigInterface> vIfs;
    if (NetConfig_GetProvider()->ListInterfaces(vIfs) == 0) {
        for (const auto &t : vIfs) {
            if (t.eKind == NETIF_LOOPBACK || t.eKind == NETIF_PPP) {
                continue;
            }
            for (const auto &a : t.vAddrs) {
                if (a.dwAddr == dwAddr) {
                    return 1;  // the computer's own
                }
                if (a.dwNetmask != 0 && (a.dwAddr & a.dwNetmask) == (dwAddr & a.dwNetmask)) {
                    int iUsed = NetProbe_ArpProbe(t.strName.c_str(), dwAddr, 500);
                    // A negative result settles nothing, so the loop goes on to the next address.
                    if (iUsed >= 0) {
                        return iUsed;
                    }
                }
            }
        }
    }
    return PingIP(dwAddr) == 0 ? 1 : 0;
}

CNetworkKeeperUI::CNetworkKeeperUI(CNetworkKeeper *pKeeper, wxWindow *pParent, void *pApp)
    : m_pParent(pParent), m_pKeeper(pKeeper), m_pApp(pApp)
{
}

// The worker gets pointers to members rather than locals because without the dialog this method
// returns while the worker may still run; this object must therefore outlive it.
int CNetworkKeeperUI::DetectNetworkType(bool bShowProgress)
{
    // Reset before the worker starts, or the wait below would see the done mark left by an earlier
    // run.
    m_bDone.store(0);
    m_iNetworkType = 0;
    m_pThread =
        new ThreadHelper<CNetworkKeeper, false>(m_pKeeper, &CNetworkKeeper::DetectNetworkJob,
                                                reinterpret_cast<intptr_t>(&m_iNetworkType), &m_bDone, &m_iResult);
    if (StartThreadHelper(m_pThread, &m_bDone, &m_iResult, wxString("Insufficient resource!"), m_pfReport) != 0) {
        m_bDone.store(1, std::memory_order_release);
    }
    m_pThread = nullptr;  // detached: the worker deletes itself
    if (bShowProgress) {
        WaitWithProgressDialog(m_pParent, 30, 1000, _("Detect Network Type"),
                               _("Detect network type of your PC. Please wait ..."), &m_bDone, false);
    }
    m_bStarted = true;
    return 0;
}

// m_bStarted tells that a detection was started, not that it ended; after a start without the
// dialog the values can still change.
int CNetworkKeeperUI::GetDetectResult(bool *pbConnected, bool *pbUPnPRouter, TNWKeeperAdapterInfo *ptInfo, int *piType)
{
    if (!m_bStarted) {
        return -1;
    }
    if (pbConnected)
        *pbConnected = m_iNetworkType != 0;
    char c = 0;
    m_pKeeper->HasUPnPRouter(&c);
    if (pbUPnPRouter)
        *pbUPnPRouter = c != 0;
    if (ptInfo)
        m_pKeeper->GetAdapterInfo(-1, -1, ptInfo);
    if (piType)
        *piType = m_iNetworkType;
    return 0;
}
