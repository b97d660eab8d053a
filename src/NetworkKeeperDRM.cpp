/*
 * Runs the discovery engine and keeps what it finds. RestartDRM shuts down an old engine, empties
 * the device list and calls CreateDRM; StartDRMDiscovery then begins the search. For a device with
 * an address, OnDRMDeviceFound stores a record, queues an event carrying its index, which
 * GetDeviceRecord resolves, and tries to add a permanent neighbour entry. m_dwDRMState is the gate
 * between them: 3 open, 1 a callback at work, 0 shut. The device list and the neighbour data have
 * a mutex each.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CNetworkKeeper.h"
#include "NetCommand.h"
#include "SimpleDebug.h"
#include "oslayer/OSClock.h"

static_assert(sizeof(TDRMDeviceInfo) <= sizeof(TNWKeeperDRMServerInfo), "the record holds the engine's");

// Binds the first free port from 11000 to 11009 and sends three datagrams to the same port number
// at the broadcast address: bound to 11002, it sends to port 11002. Returns 0 once a port is
// bound, whatever becomes of the sends, and the last bind result if none is.
int CNetworkKeeper::MagicBroadcast()
{
    SimpleDebug_SetLogName("MagicBroadcast.log");
    NX_LOG("Start Socket function\n");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        NX_LOG("SOCKET [%d]\n", fd);
        return -1;
    }
    NX_LOG("Start Setsockopt function\n");
    int iOn = 1;
    // Linux refuses a send to the broadcast address on a socket without this option.
    int iRet = setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &iOn, sizeof iOn);
    if (iRet != 0) {
        NX_LOG("setsockipt scRet = [%d]\n", iRet);
        close(fd);
        return iRet;
    }
    NX_LOG("Start Bind function\n");
    iRet = -1;
    for (uint16_t wPort = 11000; wPort <= 11009; ++wPort) {
        sockaddr_in tAddr;
        std::memset(&tAddr, 0, sizeof tAddr);
        tAddr.sin_family = AF_INET;
        tAddr.sin_port = htons(wPort);
        tAddr.sin_addr.s_addr = htonl(INADDR_ANY);
        iRet = bind(fd, (sockaddr *)&tAddr, sizeof tAddr);
        NX_LOG("bind scRet = [%d]\n", iRet);
        if (iRet == 0) {
            tAddr.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            for (int i = 0; i < 3; ++i) {
                sendto(fd, "dummy", 6, 0, (sockaddr *)&tAddr, sizeof tAddr);
            }
            break;
        }
    }
    close(fd);
    return iRet;
}

// Copies the link data so that NeighbourAllowed, reached from the callback, need not read the
// adapter list, which AddPlaceholder can move. An alias added later counts from the next CreateDRM
// on.
void CNetworkKeeper::SnapshotLinks()
{
    std::lock_guard<std::mutex> lock(m_mtxNeighbours);
    m_vLinks.clear();
    m_dwLinkRouter = 0;
    for (uint32_t a = 0; a < m_dwAdapterCnt; ++a) {
        const TNetProbeAdapter &t = m_ptAdapters[a];
        m_dwLinkRouter = t.dwGWAddr;
        if (t.eNetworkType == NETPROBE_TYPE_PPP) {
            continue;
        }
        for (uint32_t k = 0; k < t.dwIPCount; ++k) {
            const TNetProbeIPAddr &e = t.ptIPAddrList[k];
            // The placeholder stands for the alias: the whole 169.254/16 link.
            m_vLinks.push_back({t.szAdapterName, e.dwIPAddr, e.dwNetmask});
        }
    }
}

int CNetworkKeeper::CreateDRM(wxEvtHandler *pTarget)
{
    m_tCallbackCtx.pTarget = pTarget;
    m_tCallbackCtx.pKeeper = this;
    SnapshotLinks();
    std::srand((unsigned)std::time(nullptr));
    // Falls between 1000 and 9999, clear of the ports MagicBroadcast tries; a rand of 12345 gives
    // 4345.
    uint16_t wPort = (uint16_t)(std::rand() % 9000 + 1000);
    int iRet = MagicBroadcast();
    if (iRet != 0) {
        return iRet;
    }
    TDRMControlOption tOpt;
    std::memset(&tOpt, 0, sizeof tOpt);
    tOpt.wLocalPort = wPort;
    tOpt.dwOption = 1;
    tOpt.dwSearchWindowMs = m_dwSearchWindowMs;
    tOpt.dwReleaseWaitMs = m_dwReleaseWaitMs;
    iRet = DRMControl_Create(&m_hDRMControl, &tOpt);
    if (iRet != 0) {
        return iRet;
    }
    iRet = DRMControl_SetCallback(m_hDRMControl, &m_tCallbackCtx, &CNetworkKeeper::OnDRMDeviceFound);
    if (iRet != 0) {
        return iRet;
    }
    // Opened last, so a callback arriving before the setup is complete is dropped. After a failure
    // above, the engine handle may remain set; RestartDRM or the destructor releases it.
    m_dwDRMState.store(3);
    return 0;
}

int CNetworkKeeper::RestartDRM(wxEvtHandler *pTarget)
{
    // Shuts the gate, but not while a callback is at work in state 1. The weak exchange may fail
    // without cause, so a plain retry follows.
    for (;;) {
        uint32_t dwSeen = m_dwDRMState.load();
        if (dwSeen != 1 && m_dwDRMState.compare_exchange_weak(dwSeen, 0)) {
            break;
        }
        // A callback is being handled; it never waits on anything of ours.
        OSClock_SleepMs(dwSeen == 1 ? 1 : 0);
    }
    if (m_hDRMControl != nullptr) {
        DRMControl_Stop(m_hDRMControl);
        DRMControl_Release(&m_hDRMControl);
    }
    {
        std::lock_guard<std::mutex> lock(m_hDeviceListMutex);
        m_vecDRMServerInfo.clear();
    }
    int iRet = CreateDRM(pTarget);
    if (iRet != 0) {
        m_dwDRMState.store(0);
    }
    return iRet;
}

int CNetworkKeeper::StartDRMDiscovery()
{
    int iRet = DRMControl_Start(m_hDRMControl);
    if (iRet != 0) {
        m_dwDRMState.store(0);
        return iRet;
    }
    return DRMControl_SearchAll(m_hDRMControl);
}

int CNetworkKeeper::OnDRMDeviceFound(void *pvContext, uint32_t dwEvent, void *pvData)
{
    TCallbackCtx *ptCtx = static_cast<TCallbackCtx *>(pvContext);
    if (ptCtx == nullptr || ptCtx->pKeeper == nullptr) {
        return 0;
    }
    CNetworkKeeper *pThis = ptCtx->pKeeper;
    uint32_t dwExpected = 3;
    // Admits one callback at a time; one that finds the gate shut or taken is dropped. From here
    // each path must reach the store of 3 below, or RestartDRM would wait forever.
    if (!pThis->m_dwDRMState.compare_exchange_strong(dwExpected, 1)) {
        return 0;
    }
    TNWKeeperDRMServerInfo tRec;
    std::memset(&tRec, 0, sizeof tRec);
    bool bKeep = false;
    if (dwEvent == DRMCONTROL_EVENT_DEVICE && pvData != nullptr) {
        std::memcpy(&tRec, pvData, sizeof(TDRMDeviceInfo));
        // The text is copied as received, so its end is forced before strcmp reads it.
        tRec.szIPAddress[sizeof tRec.szIPAddress - 1] = '\0';
        tRec.bLinkLocalIP = 0;
        bKeep = std::strcmp(tRec.szIPAddress, "0.0.0.0") != 0;
    }
    if (bKeep) {
        std::lock_guard<std::mutex> lock(pThis->m_hDeviceListMutex);
        pThis->m_vecDRMServerInfo.push_back(tRec);
        long lIndex = (long)pThis->m_vecDRMServerInfo.size() - 1;
        if (ptCtx->pTarget != nullptr) {
            wxCommandEvent *pEvt = new wxCommandEvent(EVT_NWKEEPER_DEVICE_FOUND, -1);
            pEvt->SetExtraLong(lIndex);
            pEvt->SetClientData(pThis);
            // wxQueueEvent takes over the event, so it isn't deleted here, and may be called from
            // a thread other than the GUI's.
            wxQueueEvent(ptCtx->pTarget, pEvt);
        }
    }
    pThis->m_dwDRMState.store(3);
    // After the gate reopens, so a restart never waits for the tool.
    if (bKeep) {
        pThis->AddNeighbour(tRec);
    }
    return 0;
}

bool CNetworkKeeper::GetDeviceRecord(size_t uIndex, TNWKeeperDRMServerInfo &tOut)
{
    std::lock_guard<std::mutex> lock(m_hDeviceListMutex);
    if (uIndex >= m_vecDRMServerInfo.size()) {
        return false;
    }
    // A copy, because a later push_back can move the records and RestartDRM can clear them.
    tOut = m_vecDRMServerInfo[uIndex];
    return true;
}

// A discovery answer is unauthenticated: it may add an entry only for a plain
// host address on one of the computer's own links, never for the router, the
// computer itself or a subnet's network or broadcast address, and never over
// an entry that exists already (the tool's "add" refuses that).
bool CNetworkKeeper::NeighbourAllowed(const TNWKeeperDRMServerInfo &tRec, std::string *pstrIf)
{
    // The caller holds m_mtxNeighbours, which guards the links read here.
    if (!NetCommand_IsDottedIPv4(tRec.szIPAddress)) {
        return false;
    }
    // The lowest bit of the first byte marks a group address: a first byte of 01 is refused, 00 is
    // not.
    if ((tRec.abyMAC[0] & 1) != 0 || !DRMControl_IsMACSet(tRec.abyMAC)) {
        return false;
    }
    in_addr a;
    inet_pton(AF_INET, tRec.szIPAddress, &a);
    uint32_t dw = a.s_addr;
    if (dw == m_dwLinkRouter || IN_MULTICAST(ntohl(dw)) || ntohl(dw) >> 24 == 127) {
        return false;
    }
    const TLink *ptLink = nullptr;
    for (const auto &l : m_vLinks) {
        if (l.dwAddr == dw) {
            return false;
        }
        if (l.dwMask != 0 && (l.dwAddr & l.dwMask) == (dw & l.dwMask) && ptLink == nullptr) {
            uint32_t dwHost = dw & ~l.dwMask;
            if (dwHost != 0 && dwHost != ~l.dwMask) {
                ptLink = &l;
            }
        }
    }
    if (ptLink == nullptr) {
        return false;
    }
    *pstrIf = ptLink->strIf;
    return true;
}

void CNetworkKeeper::AddNeighbour(const TNWKeeperDRMServerInfo &tRec)
{
    std::string strIf;
    char szMac[18];
    std::snprintf(szMac, sizeof szMac, "%02X:%02X:%02X:%02X:%02X:%02X", tRec.abyMAC[0], tRec.abyMAC[1], tRec.abyMAC[2],
                  tRec.abyMAC[3], tRec.abyMAC[4], tRec.abyMAC[5]);
    {
        std::lock_guard<std::mutex> lock(m_mtxNeighbours);
        if (!NeighbourAllowed(tRec, &strIf)) {
            return;
        }
        for (const auto &n : m_vNeighbours) {
            if (n.strAddr == tRec.szIPAddress && n.strIf == strIf) {
                return;
            }
        }
    }
    // Run without the lock, because the tool may take up to 3 seconds. Only a successful add is
    // recorded, so RemoveNeighbours leaves alone an entry that was there before.
    int iStatus = NetCommand_Run(
        {"ip", "-4", "neigh", "add", tRec.szIPAddress, "lladdr", szMac, "nud", "permanent", "dev", strIf}, 3000);
    if (iStatus == 0) {
        std::lock_guard<std::mutex> lock(m_mtxNeighbours);
        m_vNeighbours.push_back({tRec.szIPAddress, strIf});
    }
}

void CNetworkKeeper::RemoveNeighbours()
{
    std::vector<TNeighbour> v;
    {
        std::lock_guard<std::mutex> lock(m_mtxNeighbours);
        // Swapping empties the list under the lock and lets the tool run outside it.
        v.swap(m_vNeighbours);
    }
    for (const auto &n : v) {
        NetCommand_Run({"ip", "-4", "neigh", "del", n.strAddr, "dev", n.strIf}, 3000);
    }
}

std::vector<std::string> CNetworkKeeper::GetAddedNeighbours()
{
    std::lock_guard<std::mutex> lock(m_mtxNeighbours);
    std::vector<std::string> v;
    for (const auto &n : m_vNeighbours) {
        v.push_back(n.strAddr + " dev " + n.strIf);
    }
    return v;
}
