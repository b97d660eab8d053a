// The discovery worker: takes queued searches and stops, sends the copies of
// a query when they are due and, between them, listens for replies,
// reporting and acknowledging each one. It owns the sockets and is the only
// caller of the callback. Nothing in its loop sleeps: a send that fails is
// remembered and not repeated in a tight loop, so one unreachable device
// cannot hold up the replies of the others or a search posted meanwhile.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "DRMControlPriv.h"
#include "oslayer/OSClock.h"
#include "sdkcommon/SCode.h"
#include "DRMPacket.h"
#include "servermanager/SchedulerTick.h"

// Datagrams taken from one socket before the others get their turn.
static const int s_iDrainBatch = 16;
// Shortest time between two printed lines of one diagnostic kind.
static const uint32_t s_dwDiagIntervalMs = 1000;

static void Notify(TDRMControlRec *ptCtl, uint32_t dwEvent, void *pvData)
{
    if (ptCtl->pfCallback != nullptr && !ptCtl->dwReleased)
        (void)ptCtl->pfCallback(ptCtl->pvContext, dwEvent, pvData);
}

static bool ShouldEnd(TDRMControlRec *ptCtl)
{
    return !ptCtl->dwRunning || ptCtl->dwStopAsked || OSThread_IsStopRequested();
}

int DRMControl_HexToBytes(const char *pszText, uint8_t *pbyOut, uint32_t dwOutSize)
{
    size_t sizLen = 0;

    if (pszText == nullptr || pbyOut == nullptr)
        return -1;
    sizLen = std::strlen(pszText);
    if (sizLen % 2 != 0 || sizLen / 2 > dwOutSize)
        return -1;
    for (size_t i = 0; i < sizLen; ++i) {
        char c = pszText[i];
        int iDigit = (c >= '0' && c <= '9')   ? c - '0'
                     : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                     : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                              : -1;
        if (iDigit < 0)
            return -1;
        if (i % 2 == 0)
            pbyOut[i / 2] = (uint8_t)(iDigit << 4);
        else
            pbyOut[i / 2] |= (uint8_t)iDigit;
    }
    return (int)(sizLen / 2);
}

int DRMControl_IsMACSet(const uint8_t *pbyMAC)
{
    if (pbyMAC == nullptr)
        return 0;
    for (int i = 0; i < 6; ++i)
        if (pbyMAC[i] != 0)
            return 1;
    return 0;
}

uint32_t DRMControl_SumIPBytes(uint32_t dwAddr)
{
    return (dwAddr & 0xFF) + ((dwAddr >> 8) & 0xFF) + ((dwAddr >> 16) & 0xFF) + (dwAddr >> 24);
}

// Counts a diagnostic; the worker prints the sums between its turns.
static void CountDiag(TDRMControlRec *ptCtl, EDRMDiag eKind)
{
    ++ptCtl->adwDiag[eKind];
}

static void FlushDiag(TDRMControlRec *ptCtl, uint64_t qwNow)
{
    uint32_t *pdw = ptCtl->adwDiag;

    if (qwNow < ptCtl->qwDiagNextMs)
        return;
    if (pdw[kDiagClaimed] == 0 && pdw[kDiagAckFailed] == 0 && pdw[kDiagQueryFailed] == 0 && pdw[kDiagOversize] == 0)
        return;
    if (pdw[kDiagClaimed] != 0)
        SDK_TRACE("%u replies claimed another address than their sender's; the sender's was kept", pdw[kDiagClaimed]);
    if (pdw[kDiagAckFailed] != 0)
        SDK_TRACE("%u acknowledgements could not be sent (%s); those addresses rest for %u ms", pdw[kDiagAckFailed],
                  std::strerror(ptCtl->iDiagErrno), ptCtl->dwErrorPauseMs);
    if (pdw[kDiagQueryFailed] != 0)
        SDK_TRACE("%u query copies could not be sent (%s)", pdw[kDiagQueryFailed], std::strerror(ptCtl->iDiagErrno));
    if (pdw[kDiagOversize] != 0)
        SDK_TRACE("%u datagrams longer than %u bytes were read in their first %u bytes", pdw[kDiagOversize],
                  DRMPACKET_MAX_SIZE, DRMPACKET_MAX_SIZE);
    std::memset(ptCtl->adwDiag, 0, sizeof(ptCtl->adwDiag));
    ptCtl->qwDiagNextMs = qwNow + s_dwDiagIntervalMs;
}

// 0 sent; -4 EINPROGRESS; -3 another failure (errno kept); -1 not buildable.
static int TrySendAck(TDRMControlRec *ptCtl, int iSock, const struct sockaddr_in *ptAddr)
{
    TDRMPacket tPacket;
    uint8_t abyBuf[DRMPACKET_MAX_SIZE];
    uint32_t dwLen = 0;

    std::memset(&tPacket, 0, sizeof(tPacket));
    tPacket.dwType = DRMPACKET_TYPE_ACK;
    tPacket.dwRequestId = ptCtl->dwLastRequestId;
    if (DRMPacket_Build(abyBuf, sizeof(abyBuf), &dwLen, &tPacket) != 0)
        return -1;
    if (sendto(iSock, abyBuf, dwLen, 0, (const struct sockaddr *)ptAddr, sizeof(*ptAddr)) >= 0)
        return 0;
    return errno == EINPROGRESS ? -4 : -3;
}

int DRMControl_SendAck(TDRMControl hControl, int iSock, const struct sockaddr_in *ptAddr)
{
    int iResult;

    if (hControl == nullptr || ptAddr == nullptr)
        return -1;
    iResult = TrySendAck(hControl, iSock, ptAddr);
    if (iResult == -3)
        OSClock_SleepMs(hControl->dwErrorPauseMs);
    return iResult;
}

// The slot of an address that rests, or null.
static TDRMHold *FindHold(TDRMControlRec *ptCtl, uint32_t dwAddr, uint64_t qwNow)
{
    for (uint32_t i = 0; i < DRMCONTROL_HOLD_SLOTS; ++i) {
        TDRMHold *pt = &ptCtl->atHold[i];
        if (pt->dwAddr == dwAddr && pt->qwUntilMs > qwNow)
            return pt;
    }
    return nullptr;
}

// The error pause, kept per address instead of slept: other devices go on
// being heard and acknowledged. It ends with the search window at the latest.
static void Hold(TDRMControlRec *ptCtl, uint32_t dwAddr, uint64_t qwNow)
{
    TDRMHold *ptSlot = &ptCtl->atHold[0];
    uint64_t qwUntil = qwNow + ptCtl->dwErrorPauseMs;

    if (ptCtl->tSearch.qwWindowEndMs > qwNow && ptCtl->tSearch.qwWindowEndMs < qwUntil)
        qwUntil = ptCtl->tSearch.qwWindowEndMs;
    // A full table gives up the slot that ends first: at worst that address
    // costs one more failed send.
    for (uint32_t i = 0; i < DRMCONTROL_HOLD_SLOTS; ++i) {
        TDRMHold *pt = &ptCtl->atHold[i];
        if (pt->dwAddr == dwAddr || pt->qwUntilMs <= qwNow) {
            ptSlot = pt;
            break;
        }
        if (pt->qwUntilMs < ptSlot->qwUntilMs)
            ptSlot = pt;
    }
    ptSlot->dwAddr = dwAddr;
    ptSlot->qwUntilMs = qwUntil;
}

static int SendQuery(int iSock, const uint8_t *pbyData, uint32_t dwLen, uint32_t dwDest)
{
    struct sockaddr_in tTo;
    std::memset(&tTo, 0, sizeof(tTo));
    tTo.sin_family = AF_INET;
    tTo.sin_port = htons(DRMCONTROL_PORT);
    tTo.sin_addr.s_addr = dwDest;
    return sendto(iSock, pbyData, dwLen, 0, (const struct sockaddr *)&tTo, sizeof(tTo)) >= 0 ? 0 : -1;
}

// Starts a search: its filter, request ids and window; its first copy is due
// at once. 0; -1 when the MAC text is not hexadecimal.
static int StartSearch(TDRMControlRec *ptCtl, const char *pszMAC, uint64_t qwNow)
{
    TDRMSearch *ptSearch = &ptCtl->tSearch;

    std::memset(ptSearch, 0, sizeof(*ptSearch));
    if (std::strlen(pszMAC) == 12) {
        if (DRMControl_HexToBytes(pszMAC, ptSearch->abyMAC, sizeof(ptSearch->abyMAC)) != 6) {
            SDK_TRACE("the MAC to search for is not hexadecimal");
            return -1;
        }
        std::memcpy(ptCtl->abyMACFilter, ptSearch->abyMAC, 6);
    }
    ptSearch->dwBaseId = Scheduler_GetTickMs();
    ptSearch->dwDest = htonl(INADDR_BROADCAST);
    ptSearch->qwStartMs = qwNow;
    ptSearch->qwWindowEndMs = qwNow + ptCtl->dwSearchWindowMs;
    for (uint32_t i = 0; i < ptCtl->dwSlotCount; ++i)
        if (ptCtl->aiSock[i] >= 0)
            ptCtl->dwLastRequestId = ptSearch->dwBaseId + i;
    // A new search may find routes that were missing: every address may be
    // acknowledged again.
    std::memset(ptCtl->atHold, 0, sizeof(ptCtl->atHold));
    return 0;
}

// When the next copy of the current search is due; 0 when none is left.
static uint64_t NextCopyMs(const TDRMControlRec *ptCtl)
{
    const TDRMSearch *ptSearch = &ptCtl->tSearch;
    if (ptSearch->qwStartMs == 0 || ptSearch->dwCopiesSent >= DRMCONTROL_COPIES)
        return 0;
    return ptSearch->qwStartMs + (uint64_t)ptCtl->dwSearchWindowMs * ptSearch->dwCopiesSent / 5;
}

// Sends one copy of the query from every socket. A send that fails goes
// once more to the link-local broadcast, which then stays the destination;
// the next copy is the retry, so nothing waits here. 0; -1 not buildable;
// -4 EINPROGRESS.
static int SendCopy(TDRMControlRec *ptCtl)
{
    TDRMSearch *ptSearch = &ptCtl->tSearch;
    TDRMPacket tPacket;
    uint8_t abyBuf[DRMPACKET_MAX_SIZE];
    uint32_t dwLen = 0;
    const uint32_t dwFallback = inet_addr("169.254.255.255");

    ++ptSearch->dwCopiesSent;
    std::memset(&tPacket, 0, sizeof(tPacket));
    tPacket.dwType = DRMPACKET_TYPE_SEARCH;
    std::memcpy(tPacket.abyMAC, ptSearch->abyMAC, 6);
    for (uint32_t i = 0; i < ptCtl->dwSlotCount; ++i) {
        if (ptCtl->aiSock[i] < 0)
            continue;
        tPacket.dwRequestId = ptSearch->dwBaseId + i;
        if (DRMPacket_Build(abyBuf, sizeof(abyBuf), &dwLen, &tPacket) != 0)
            return -1;
        if (SendQuery(ptCtl->aiSock[i], abyBuf, dwLen, ptSearch->dwDest) == 0)
            continue;
        if (ptSearch->dwDest != dwFallback) {
            ptSearch->dwDest = dwFallback;
            if (SendQuery(ptCtl->aiSock[i], abyBuf, dwLen, ptSearch->dwDest) == 0)
                continue;
        }
        if (errno == EINPROGRESS)
            return -4;
        ptCtl->iDiagErrno = errno;
        CountDiag(ptCtl, kDiagQueryFailed);
    }
    return 0;
}

static void SendDueCopies(TDRMControlRec *ptCtl, uint64_t qwNow)
{
    uint64_t qwDue = NextCopyMs(ptCtl);

    while (qwDue != 0 && qwDue <= qwNow) {
        if (SendCopy(ptCtl) != 0) {
            ptCtl->tSearch.dwCopiesSent = DRMCONTROL_COPIES;
            Notify(ptCtl, DRMCONTROL_EVENT_SEARCH_FAILED, nullptr);
            return;
        }
        qwDue = NextCopyMs(ptCtl);
    }
}

void DRMControl_HandleDatagram(TDRMControlRec *ptCtl, int iSock, const uint8_t *pbyData, uint32_t dwLen,
                               const struct sockaddr_in *ptFrom)
{
    TDRMPacket tPacket;
    TDRMDeviceInfo tInfo;
    struct in_addr tAddr;
    uint32_t dwClaimed = 0;
    uint64_t qwNow = 0;

    // Newer firmware may append fields: the first bytes still name the
    // device, and the parser refuses them when the cut splits an item.
    if (dwLen > DRMPACKET_MAX_SIZE) {
        CountDiag(ptCtl, kDiagOversize);
        dwLen = DRMPACKET_MAX_SIZE;
    }
    std::memset(&tPacket, 0, sizeof(tPacket));
    if (DRMPacket_Parse(pbyData, dwLen, &tPacket) != 0)
        return;
    if (DRMControl_IsMACSet(ptCtl->abyMACFilter) && std::memcmp(ptCtl->abyMACFilter, tPacket.abyMAC, 6) != 0)
        return;
    std::memset(&tInfo, 0, sizeof(tInfo));
    std::memcpy(tInfo.szName, tPacket.szName, sizeof(tPacket.szName));
    std::memcpy(tInfo.abyMAC, tPacket.abyMAC, 6);
    std::memcpy(&dwClaimed, tPacket.abyIPAddr, 4);
    // The application adds a static ARP entry for this address and connects
    // to it, so it must be where the reply came from, not what it claims.
    tAddr.s_addr = dwClaimed;
    if (dwClaimed != 0 && dwClaimed != ptFrom->sin_addr.s_addr) {
        CountDiag(ptCtl, kDiagClaimed);
        tAddr = ptFrom->sin_addr;
    }
    inet_ntop(AF_INET, &tAddr, tInfo.szIPAddress, sizeof(tInfo.szIPAddress));
    std::memcpy(tInfo.szModelName, tPacket.szModelName, sizeof(tPacket.szModelName));
    tInfo.wHTTPPort = tPacket.wHTTPPort;
    tInfo.wPort2 = tPacket.wPort2;
    std::memcpy(tInfo.szShortText, tPacket.szShortText, sizeof(tPacket.szShortText));
    tInfo.dwFlags = tPacket.dwFlags;
    Notify(ptCtl, DRMCONTROL_EVENT_DEVICE, &tInfo);

    qwNow = OSClock_GetMs();
    if (FindHold(ptCtl, ptFrom->sin_addr.s_addr, qwNow) != nullptr)
        return;
    if (TrySendAck(ptCtl, iSock, ptFrom) == -3) {
        ptCtl->iDiagErrno = errno;
        CountDiag(ptCtl, kDiagAckFailed);
        Hold(ptCtl, ptFrom->sin_addr.s_addr, qwNow);
    }
}

// Takes up to a batch of ready datagrams from one socket; 1 when it may hold more.
static int DrainSocket(TDRMControlRec *ptCtl, int iSock)
{
    uint8_t abyBuf[DRMPACKET_MAX_SIZE];
    struct sockaddr_in tFrom;
    socklen_t tFromLen;
    ssize_t sizGot;

    for (int n = 0; n < s_iDrainBatch; ++n) {
        tFromLen = sizeof(tFrom);
        std::memset(&tFrom, 0, sizeof(tFrom));
        // MSG_TRUNC gives the datagram's whole length, so a longer one is
        // counted as such; its first bytes are what is parsed.
        sizGot =
            recvfrom(iSock, abyBuf, sizeof(abyBuf), MSG_DONTWAIT | MSG_TRUNC, (struct sockaddr *)&tFrom, &tFromLen);
        if (sizGot < 0)
            return 0;
        if (tFrom.sin_family == AF_INET)
            DRMControl_HandleDatagram(ptCtl, iSock, abyBuf, (uint32_t)sizGot, &tFrom);
        if (ShouldEnd(ptCtl))
            return 0;
    }
    return 1;
}

// One turn: waits until a socket is readable, a message is posted, a copy is
// due or the pass is over, then takes a batch from every readable socket,
// starting with a different one each turn.
static void ReceiveTurn(TDRMControlRec *ptCtl, uint64_t qwNow)
{
    struct pollfd atPoll[DRMCONTROL_MAX_SLOTS + 1];
    int aiSock[DRMCONTROL_MAX_SLOTS];
    nfds_t dwCount = 0;
    uint64_t qwDue = NextCopyMs(ptCtl);
    uint64_t qwWait = ptCtl->dwPassPauseMs;
    int iReady = 0;

    for (uint32_t i = 0; i < ptCtl->dwSlotCount; ++i) {
        if (ptCtl->aiSock[i] < 0)
            continue;
        atPoll[dwCount].fd = ptCtl->aiSock[i];
        atPoll[dwCount].events = POLLIN;
        atPoll[dwCount].revents = 0;
        aiSock[dwCount] = ptCtl->aiSock[i];
        ++dwCount;
    }
    atPoll[dwCount].fd = ptCtl->iWakeFd;
    atPoll[dwCount].events = POLLIN;
    atPoll[dwCount].revents = 0;
    if (qwDue != 0)
        qwWait = qwDue > qwNow ? std::min<uint64_t>(qwWait, qwDue - qwNow) : 0;
    if (ptCtl->qwDiagNextMs > qwNow && ptCtl->adwDiag[kDiagClaimed] + ptCtl->adwDiag[kDiagAckFailed] +
                                               ptCtl->adwDiag[kDiagQueryFailed] + ptCtl->adwDiag[kDiagOversize] !=
                                           0)
        qwWait = std::min<uint64_t>(qwWait, ptCtl->qwDiagNextMs - qwNow);
    iReady = poll(atPoll, dwCount + 1, (int)qwWait);
    if (iReady < 0) {
        // Errors are not fatal: wait out the pass instead of spinning.
        if (errno != EINTR)
            OSClock_SleepMs((uint32_t)qwWait);
        return;
    }
    if (atPoll[dwCount].revents != 0) {
        uint64_t qwCount = 0;
        (void)!read(ptCtl->iWakeFd, &qwCount, sizeof(qwCount));
    }
    for (nfds_t k = 0; iReady > 0 && k < dwCount && !ShouldEnd(ptCtl); ++k) {
        nfds_t j = (k + ptCtl->dwTurn) % dwCount;
        if (atPoll[j].revents != 0)
            (void)DrainSocket(ptCtl, aiSock[j]);
    }
    ++ptCtl->dwTurn;
}

int32_t DRMControl_WorkerMain(void *pvArg)
{
    TDRMControlRec *ptCtl = (TDRMControlRec *)pvArg;
    TOSMessage tMsg;
    char szMAC[13];
    bool bOrphan = false;
    bool bStop = false;
    uint64_t qwNow = 0;

    while (!bStop && !ShouldEnd(ptCtl)) {
        // Messages first, so that a search posted during a flood of replies
        // goes out before the next turn.
        while (!bStop && OSMsgQueue_Receive(ptCtl->hQueue, &tMsg, 0) == 0) {
            if (tMsg.adwWord[0] == DRMCONTROL_MSG_STOP) {
                ptCtl->dwRunning = 0;
                bStop = true;
            } else if (tMsg.adwWord[0] == DRMCONTROL_MSG_SEARCH) {
                std::memcpy(szMAC, &tMsg.adwWord[1], 12);
                szMAC[12] = '\0';
                if (StartSearch(ptCtl, szMAC, OSClock_GetMs()) != 0)
                    Notify(ptCtl, DRMCONTROL_EVENT_SEARCH_FAILED, nullptr);
                else
                    SendDueCopies(ptCtl, OSClock_GetMs());
            }
        }
        if (bStop)
            break;
        qwNow = OSClock_GetMs();
        SendDueCopies(ptCtl, qwNow);
        FlushDiag(ptCtl, qwNow);
        ReceiveTurn(ptCtl, qwNow);
    }
    FlushDiag(ptCtl, UINT64_MAX);
    ptCtl->dwRunning = 0;
    Notify(ptCtl, DRMCONTROL_EVENT_END, ptCtl);

    OSMutex_Lock(ptCtl->hEndLock);
    ptCtl->dwWorkerLive = 0;
    bOrphan = ptCtl->dwOrphaned != 0;
    OSMutex_Unlock(ptCtl->hEndLock);
    if (bOrphan)
        DRMControl_FreeHandle(ptCtl);
    return 0;
}
