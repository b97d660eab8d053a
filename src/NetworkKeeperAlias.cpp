/*
 * Gives adapters an extra random address in 169.254/16 by running the ip tool, and takes it away
 * again. The UI's AddAliasIP first deletes aliases that an earlier run recorded and left behind,
 * then CreateLinkLocalAlias picks, probes, adds, confirms and records a new one per adapter.
 * m_adwAliasIP holds the alias by adapter index, 0 meaning none, and RemoveAliasIP works from it;
 * a configuration file keeps the addresses for the next run.
 */
#include <arpa/inet.h>
#include <sys/time.h>
#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "CNetworkKeeper.h"
#include "NX2Prompt.h"
#include "NX2Utility.h"
#include "NetCommand.h"
#include "SimpleDebug.h"

namespace {

const uint32_t kToolTimeoutMs = 3000;

// The caller owns the object and deletes it, which also writes out pending changes.
wxFileConfig *OpenRecord()
{
    return new wxFileConfig(wxGetTranslation("Zuvivo Dododaduv"), wxGetTranslation("Camera"), wxEmptyString,
                            wxEmptyString, wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
}

std::string Dotted(uint32_t dwAddr)
{
    char sz[16];
    CNetworkKeeper::IPToString(sz, dwAddr);
    return sz;
}

// The Linux form of the alias: the kernel adds the on-link 169.254/16 route
// and the local route with the address, so no route commands follow.
int IpAddr(const char *pszVerb, const std::string &strAddr, const char *pszIf)
{
    std::vector<std::string> v = {"ip", "-4", "addr", pszVerb, strAddr + "/16"};
    if (std::strcmp(pszVerb, "add") == 0) {
        v.push_back("broadcast");
        v.push_back("169.254.255.255");
    }
    v.push_back("dev");
    v.push_back(pszIf);
    return NetCommand_Run(v, kToolTimeoutMs);
}

void DumpAdapters(const TNetProbeAdapter *pt, uint32_t dwCount)
{
    for (uint32_t i = 0; i < dwCount; ++i) {
        const TNetProbeAdapter &t = pt[i];
        char szMac[16 * 3 + 1] = "";
        for (int k = 0; k < 16; ++k) {
            std::snprintf(szMac + std::strlen(szMac), 4, k == 0 ? "%02X" : "-%02X", t.abyMac[k]);
        }
        NX_LOG("========== adapter[%lu] ==========\n", (unsigned long)i);
        NX_LOG("szAdapterName = [%s]\n", t.szAdapterName);
        NX_LOG("dwAdapterIdx = [%lu]\n", (unsigned long)t.dwAdapterIdx);
        NX_LOG("abyMac = [%s]\n", szMac);
        NX_LOG("byMacLength = [%u]\n", t.byMacLength);
        NX_LOG("eNetworkType = [%d]\n", t.eNetworkType);
        NX_LOG("bDhcpEnabled = [%u]\n", t.bDhcpEnabled);
        NX_LOG("dwAdapterCnt = [%lu]\n", (unsigned long)t.dwAdapterCnt);
        NX_LOG("dwGWAddr = [%lu]\n", (unsigned long)t.dwGWAddr);
        NX_LOG("szGWAddr = [%s]\n", t.szGWAddr);
        NX_LOG("dwIPCount = [%lu]\n", (unsigned long)t.dwIPCount);
        // The bound also takes in the spare entry after the counted ones, so the list must hold
        // dwIPCount + 1 entries; AddPlaceholder keeps it that way.
        for (uint32_t k = 0; t.ptIPAddrList != nullptr && k <= t.dwIPCount; ++k) {
            const TNetProbeIPAddr &e = t.ptIPAddrList[k];
            NX_LOG("========== IP[%d] ==========\n", (int)k);
            NX_LOG("dwIPAddr = [%lu]\n", (unsigned long)e.dwIPAddr);
            NX_LOG("szIPAddr = [%s]\n", e.szIPAddr);
            NX_LOG("dwNetmask = [%lu]\n", (unsigned long)e.dwNetmask);
            NX_LOG("szNetmask = [%s]\n", e.szNetmask);
            NX_LOG("bAutoIP = [%u]\n", e.bAutoIP);
            NX_LOG("bPublicIP = [%u]\n", e.bPublicIP);
        }
    }
    NX_LOG("========== dump adater info finished ==========\n\n");
}

}  // namespace

int CNetworkKeeper::CheckLinkLocal()
{
    m_bLinkLocalFound = 0;
    for (uint32_t a = 0; a < m_dwAdapterCnt; ++a) {
        for (uint32_t k = 0; k < m_ptAdapters[a].dwIPCount; ++k) {
            if (std::strncmp(m_ptAdapters[a].ptIPAddrList[k].szIPAddr, "169.254", 7) == 0) {
                m_bLinkLocalFound = 1;
                return 0;
            }
        }
    }
    return 0;
}

// Counts from a fresh listing, not from m_ptAdapters, so CreateLinkLocalAlias can watch an address
// appear. An unknown name or a failed listing counts as 0.
int CNetworkKeeper::GetIPCount(const char *pszAdapter)
{
    std::vector<TNetConfigInterface> vIfs;
    if (pszAdapter == nullptr || NetConfig_GetProvider()->ListInterfaces(vIfs) != 0) {
        return 0;
    }
    for (const auto &t : vIfs) {
        if (t.strName == pszAdapter) {
            return (int)t.vAddrs.size();
        }
    }
    return 0;
}

// Adapter index 3 is stored under the key /3. Empty text marks a removed alias, which
// RemoveStaleAliases skips as no dotted address. The flush puts the entry on disk at once, so it
// outlasts a run that ends without cleaning up.
void CNetworkKeeper::RecordAlias(uint32_t dwAdapterIdx, const char *pszValue)
{
    wxFileConfig *pConf = OpenRecord();
    pConf->Write(wxString::Format("/%lu", (unsigned long)dwAdapterIdx), wxString(pszValue));
    pConf->Flush();
    delete pConf;
}

int CNetworkKeeper::RemoveStaleAliases()
{
    // Clearing the flag lets the AddAliasIP that follows create an alias even though the
    // constructor saw a 169.254 address.
    m_bLinkLocalFound = 0;
    wxFileConfig *pConf = OpenRecord();
    // Every recorded address counts for every adapter: the interfaces may have
    // been reordered since the run that recorded them.
    std::set<std::string> setRecorded;
    wxString strKey;
    long lCookie = 0;
    for (bool b = pConf->GetFirstEntry(strKey, lCookie); b; b = pConf->GetNextEntry(strKey, lCookie)) {
        char sz[64];
        // The values come from a file and choose what gets deleted, so anything but a dotted
        // address in 169.254 is ignored.
        if (WxStringToChar(pConf->Read(strKey, wxEmptyString), sz, sizeof sz - 1) == 0 && NetCommand_IsDottedIPv4(sz) &&
            std::strncmp(sz, "169.254.", 8) == 0) {
            setRecorded.insert(sz);
        }
    }
    delete pConf;
    for (uint32_t a = 0; a < m_dwAdapterCnt; ++a) {
        const TNetProbeAdapter &t = m_ptAdapters[a];
        for (uint32_t k = 0; k < t.dwIPCount; ++k) {
            if (setRecorded.count(t.ptIPAddrList[k].szIPAddr) != 0) {
                IpAddr("del", Dotted(t.ptIPAddrList[k].dwIPAddrCopy), t.szAdapterName);
            }
        }
    }
    pConf = OpenRecord();
    pConf->DeleteAll();
    delete pConf;
    return 0;
}

int CNetworkKeeper::AddAliasIP()
{
    // Set before the attempt, so that after a failure partway the destructor still removes the
    // aliases already confirmed.
    m_bAliasActive = 1;
    if (m_bLinkLocalFound) {
        return 0;
    }
    return CreateLinkLocalAlias();
}

int CNetworkKeeper::RemoveAliasIP()
{
    m_bAliasActive = 0;
    return m_bAliasIPAdded ? DeleteIPAddress() : 0;
}

void CNetworkKeeper::AddPlaceholder(uint32_t dwAdapter)
{
    TNetProbeAdapter &t = m_ptAdapters[dwAdapter];
    // Room for the placeholder and a fresh spare after it.
    TNetProbeIPAddr *ptNew =
        (TNetProbeIPAddr *)std::realloc(t.ptIPAddrList, (t.dwIPCount + 2) * sizeof(TNetProbeIPAddr));
    if (ptNew == nullptr) {
        return;
    }
    t.ptIPAddrList = ptNew;
    TNetProbeIPAddr &e = ptNew[t.dwIPCount];
    std::memset(&e, 0, 2 * sizeof(TNetProbeIPAddr));
    e.dwIPAddr = htonl(0xa9fe0000u);
    std::strcpy(e.szIPAddr, "169.254.0.0");
    e.dwNetmask = htonl(0xffff0000u);
    std::strcpy(e.szNetmask, "255.255.0.0");
    t.dwIPCount += 1;
}

// Works through the adapters in index order, skipping PPP, and stops at the first that gets no
// confirmed alias; adapters done before that keep theirs.
int CNetworkKeeper::CreateLinkLocalAlias()
{
    SimpleDebug_SetLogName("AddAliasIP.log");
    timeval tv;
    gettimeofday(&tv, nullptr);
    std::srand((unsigned)(tv.tv_sec + tv.tv_usec / 1000));
    std::vector<TNetConfigInterface> vIfs;
    NetConfig_GetProvider()->ListInterfaces(vIfs);
    m_dwInterfaceCnt = (uint32_t)NetProbe_CountUsableInterfaces(vIfs);
    DumpAdapters(m_ptAdapters, m_dwAdapterCnt);
    NX_LOG("this->m_dwInterfaceCnt = [%d]\n", (int)m_dwInterfaceCnt);
    for (uint32_t a = 0; a < m_dwAdapterCnt && a < m_dwInterfaceCnt && a < NWKEEPER_ALIAS_SLOTS; ++a) {
        TNetProbeAdapter &t = m_ptAdapters[a];
        if (t.eNetworkType == NETPROBE_TYPE_PPP) {
            continue;
        }
        int iOld = GetIPCount(t.szAdapterName);
        bool bConfirmed = false;
        for (int iTry = 0; iTry < 32 && !bConfirmed; ++iTry) {
            // Both parts run from 1 to 253, which avoids the network and broadcast addresses. With
            // 7 and 20 the address is 0xa9fe0714, or 169.254.7.20.
            int ia = std::rand() % 253 + 1;
            int ib = std::rand() % 253 + 1;
            uint32_t dwAddr = htonl(0xa9fe0000u | ((uint32_t)ia << 8) | (uint32_t)ib);
            // Another host on this link may own it already.
            if (NetProbe_ArpProbe(t.szAdapterName, dwAddr, m_dwAliasProbeWaitMs) == 1) {
                // Only a definite answer rejects the address; a probe that failed does not. The
                // rejected pick uses up one of the 32 tries.
                continue;
            }
            int iStatus = AddIPAddress(dwAddr, t.szAdapterName, &m_adwAliasIP[a]);
            if (iStatus != 0) {
                return iStatus;
            }
            // The new address shows as a change from the count read before the add; the 17 polls
            // sleep about 5 ms in total.
            for (int iPoll = 0; iPoll < 17; ++iPoll) {
                usleep(300);
                int iNow = GetIPCount(t.szAdapterName);
                if (iNow != iOld) {
                    NX_LOG("nNow = [%d]  nNumOld = [%d]\n", iNow, iOld);
                    bConfirmed = true;
                    break;
                }
            }
            if (!bConfirmed) {
                // Only this attempt: other adapters' confirmed aliases stay.
                IpAddr("del", Dotted(dwAddr), t.szAdapterName);
                m_adwAliasIP[a] = 0;
            }
        }
        if (!bConfirmed) {
            return -1;
        }
        AddPlaceholder(a);
        RecordAlias(t.dwAdapterIdx, Dotted(m_adwAliasIP[a]).c_str());
        // Set per adapter rather than at the end, so RemoveAliasIP still deletes the finished ones
        // when a later adapter fails.
        m_bAliasIPAdded = 1;
    }
    return 0;
}

int CNetworkKeeper::AddIPAddress(uint32_t dwAddr, const char *pszAdapter, uint32_t *pdwSlot)
{
    if (pszAdapter == nullptr || pdwSlot == nullptr) {
        return -1;
    }
    int iStatus = IpAddr("add", Dotted(dwAddr), pszAdapter);
    if (iStatus != 0) {
        return iStatus;
    }
    *pdwSlot = dwAddr;
    return 0;
}

// Slots and adapters share an index. A slot and its record are cleared only when the tool
// succeeds, so a failed removal stays on file for RemoveStaleAliases in a later run.
int CNetworkKeeper::DeleteIPAddress()
{
    for (uint32_t a = 0; a < m_dwAdapterCnt && a < NWKEEPER_ALIAS_SLOTS; ++a) {
        if (m_adwAliasIP[a] == 0) {
            continue;  // nothing of ours to remove there
        }
        if (IpAddr("del", Dotted(m_adwAliasIP[a]), m_ptAdapters[a].szAdapterName) == 0) {
            RecordAlias(m_ptAdapters[a].dwAdapterIdx, "");
            m_adwAliasIP[a] = 0;
        }
    }
    return 0;
}

int CNetworkKeeperUI::AddAliasIP()
{
    int iAdded = 0;
    m_pKeeper->IsAliasIPAdded(&iAdded);
    // Without this test a second call would reach RemoveStaleAliases, which wipes the record of
    // the aliases in use.
    if (iAdded == 1) {
        return 0;
    }
    m_pKeeper->RemoveStaleAliases();
    int iRet = m_pKeeper->AddAliasIP();
    if (iRet != 0) {
        NX2_Prompt(_("Add Alias IP fail"), _("Fatal Error"), wxOK | wxCENTRE);
    }
    return iRet;
}
