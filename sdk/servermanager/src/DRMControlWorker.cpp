// The discovery worker: takes queued searches and stops, broadcasts queries
// and, between messages, listens for replies, reporting and acknowledging
// each one. It owns the sockets and is the only caller of the callback.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DRMControlPriv.h"
#include "oslayer/OSClock.h"
#include "sdkcommon/SCode.h"
#include "servermanager/DRMPacket.h"
#include "servermanager/SchedulerTick.h"

// Datagrams taken from one socket before the others get their turn.
static const int s_iDrainBatch = 64;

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

int DRMControl_SendAck(TDRMControl hControl, int iSock, const struct sockaddr_in *ptAddr)
{
    TDRMPacket tPacket;
    uint8_t abyBuf[DRMPACKET_MAX_SIZE];
    uint32_t dwLen = 0;

    if (hControl == nullptr || ptAddr == nullptr)
        return -1;
    std::memset(&tPacket, 0, sizeof(tPacket));
    tPacket.dwType = DRMPACKET_TYPE_ACK;
    tPacket.dwRequestId = hControl->dwLastRequestId;
    if (DRMPacket_Build(abyBuf, sizeof(abyBuf), &dwLen, &tPacket) != 0)
        return -1;
    if (sendto(iSock, abyBuf, dwLen, 0, (const struct sockaddr *)ptAddr, sizeof(*ptAddr)) >= 0)
        return 0;
    if (errno == EINPROGRESS)
        return -4;
    OSClock_SleepMs(hControl->dwErrorPauseMs);
    return -3;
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

// Sends the query three times from every socket. 0; -1 when it cannot be
// built (a MAC text that is not hexadecimal); -4 when sends are in progress.
static int Broadcast(TDRMControlRec *ptCtl, const char *pszMAC)
{
    TDRMPacket tPacket;
    uint8_t abyBuf[DRMPACKET_MAX_SIZE];
    uint32_t dwLen = 0;
    uint32_t dwDest = htonl(INADDR_BROADCAST);
    const uint32_t dwFallback = inet_addr("169.254.255.255");

    std::memset(&tPacket, 0, sizeof(tPacket));
    tPacket.dwType = DRMPACKET_TYPE_SEARCH;
    if (std::strlen(pszMAC) == 12) {
        if (DRMControl_HexToBytes(pszMAC, tPacket.abyMAC, sizeof(tPacket.abyMAC)) != 6) {
            SDK_TRACE("the MAC to search for is not hexadecimal");
            return -1;
        }
        std::memcpy(ptCtl->abyMACFilter, tPacket.abyMAC, 6);
    }
    for (uint32_t i = 0; i < ptCtl->dwSlotCount; ++i) {
        if (ptCtl->aiSock[i] < 0)
            continue;
        tPacket.dwRequestId = Scheduler_GetTickMs() + i;
        ptCtl->dwLastRequestId = tPacket.dwRequestId;
        if (DRMPacket_Build(abyBuf, sizeof(abyBuf), &dwLen, &tPacket) != 0)
            return -1;
        for (int iTry = 0; iTry < 3; ++iTry) {
            if (SendQuery(ptCtl->aiSock[i], abyBuf, dwLen, dwDest) == 0)
                continue;
            if (dwDest != dwFallback) {
                dwDest = dwFallback;
                if (SendQuery(ptCtl->aiSock[i], abyBuf, dwLen, dwDest) == 0)
                    continue;
            }
            if (errno == EINPROGRESS)
                return -4;
            OSClock_SleepMs(ptCtl->dwErrorPauseMs);
        }
    }
    return 0;
}

void DRMControl_HandleDatagram(TDRMControlRec *ptCtl, int iSock, const uint8_t *pbyData, uint32_t dwLen,
                               const struct sockaddr_in *ptFrom)
{
    TDRMPacket tPacket;
    TDRMDeviceInfo tInfo;
    struct in_addr tAddr;
    uint32_t dwClaimed = 0;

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
        SDK_TRACE("a reply claims another address than its sender's; the sender's is kept");
        tAddr = ptFrom->sin_addr;
    }
    inet_ntop(AF_INET, &tAddr, tInfo.szIPAddress, sizeof(tInfo.szIPAddress));
    std::memcpy(tInfo.szModelName, tPacket.szModelName, sizeof(tPacket.szModelName));
    tInfo.wHTTPPort = tPacket.wHTTPPort;
    tInfo.wPort2 = tPacket.wPort2;
    std::memcpy(tInfo.szShortText, tPacket.szShortText, sizeof(tPacket.szShortText));
    tInfo.dwFlags = tPacket.dwFlags;
    Notify(ptCtl, DRMCONTROL_EVENT_DEVICE, &tInfo);
    (void)DRMControl_SendAck(ptCtl, iSock, ptFrom);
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
        sizGot = recvfrom(iSock, abyBuf, sizeof(abyBuf), MSG_DONTWAIT, (struct sockaddr *)&tFrom, &tFromLen);
        if (sizGot < 0)
            return 0;
        if (tFrom.sin_family == AF_INET)
            DRMControl_HandleDatagram(ptCtl, iSock, abyBuf, (uint32_t)sizGot, &tFrom);
        if (ShouldEnd(ptCtl))
            return 0;
    }
    return 1;
}

// Listens for replies for up to dwWaitMs, handling every datagram that
// arrives meanwhile; a busy socket does not starve the others.
static void ReceiveReplies(TDRMControlRec *ptCtl, uint32_t dwWaitMs)
{
    struct pollfd atPoll[DRMCONTROL_MAX_SLOTS];
    int aiSlot[DRMCONTROL_MAX_SLOTS];
    nfds_t dwCount = 0;
    uint64_t qwDeadline = OSClock_GetMs() + dwWaitMs;
    int iTimeout = 0;
    int iReady = 0;

    for (uint32_t i = 0; i < ptCtl->dwSlotCount; ++i) {
        if (ptCtl->aiSock[i] < 0)
            continue;
        atPoll[dwCount].fd = ptCtl->aiSock[i];
        atPoll[dwCount].events = POLLIN;
        aiSlot[dwCount] = (int)i;
        ++dwCount;
    }
    if (dwCount == 0) {
        OSClock_SleepMs(dwWaitMs);
        return;
    }
    while (!ShouldEnd(ptCtl)) {
        iTimeout = (int)OSClock_MsUntil(qwDeadline);
        iReady = poll(atPoll, dwCount, iTimeout);
        if (iReady < 0 && errno != EINTR) {
            // Errors are not fatal: wait out the pass instead of spinning.
            OSClock_SleepMs((uint32_t)iTimeout);
            return;
        }
        for (nfds_t k = 0; iReady > 0 && k < dwCount; ++k) {
            if (atPoll[k].revents != 0)
                (void)DrainSocket(ptCtl, ptCtl->aiSock[aiSlot[k]]);
        }
        if (iTimeout == 0)
            return;
    }
}

int32_t DRMControl_WorkerMain(void *pvArg)
{
    TDRMControlRec *ptCtl = (TDRMControlRec *)pvArg;
    TOSMessage tMsg;
    char szMAC[13];
    bool bOrphan = false;

    while (!ShouldEnd(ptCtl)) {
        if (OSMsgQueue_Receive(ptCtl->hQueue, &tMsg, DRMCONTROL_MSG_WAIT_MS) == 0) {
            if (tMsg.adwWord[0] == DRMCONTROL_MSG_STOP) {
                ptCtl->dwRunning = 0;
                break;
            }
            if (tMsg.adwWord[0] == DRMCONTROL_MSG_SEARCH) {
                std::memcpy(szMAC, &tMsg.adwWord[1], 12);
                szMAC[12] = '\0';
                if (Broadcast(ptCtl, szMAC) != 0)
                    Notify(ptCtl, DRMCONTROL_EVENT_SEARCH_FAILED, nullptr);
            }
        }
        ReceiveReplies(ptCtl, ptCtl->dwPassPauseMs);
    }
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
