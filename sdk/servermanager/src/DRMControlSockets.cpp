// Opens one broadcast UDP socket per IPv4 address of the computer. The
// addresses come from getifaddrs, which, unlike the interface-list ioctl,
// also lists second (alias) addresses of an interface: the link-local alias
// is what reaches devices that still have their factory address.
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DRMControlPriv.h"
#include "oslayer/SocketOper.h"
#include "sdkcommon/SCode.h"

// Every device answers each copy of a query at once, so one copy brings a
// burst of as many datagrams as there are devices. The program runs with
// administrator rights, which lets it go past the system's buffer ceiling;
// without them the ceiling is what it gets.
static void SizeReceiveBuffer(int iSock)
{
    int iWant = (int)DRMCONTROL_RECV_BUFFER;
    int iGot = 0;
    socklen_t tLen = sizeof(iGot);

    if (setsockopt(iSock, SOL_SOCKET, SO_RCVBUFFORCE, &iWant, sizeof(iWant)) == 0)
        return;
    (void)setsockopt(iSock, SOL_SOCKET, SO_RCVBUF, &iWant, sizeof(iWant));
    if (getsockopt(iSock, SOL_SOCKET, SO_RCVBUF, &iGot, &tLen) == 0 && iGot < iWant)
        SDK_TRACE("receive buffer limited to %d bytes; replies of a large LAN may be lost", iGot);
}

static int OpenOne(uint32_t dwAddr, uint16_t wPort, int *piSock)
{
    int iResult = -2;
    int iSock = -1;
    int iOn = 1;
    uint32_t dwErr = 0;
    struct sockaddr_in tAddr;

    if (SocketOper_Create(&iSock, 1, 0, 0, 0, 0, &dwErr) != 0)
        goto exit;
    iResult = -3;
    if (setsockopt(iSock, SOL_SOCKET, SO_BROADCAST, &iOn, sizeof(iOn)) != 0)
        goto exit;
    SizeReceiveBuffer(iSock);
    iResult = -4;
    std::memset(&tAddr, 0, sizeof(tAddr));
    tAddr.sin_family = AF_INET;
    tAddr.sin_port = htons(wPort);
    tAddr.sin_addr.s_addr = dwAddr;
    if (bind(iSock, (struct sockaddr *)&tAddr, sizeof(tAddr)) != 0)
        goto exit;
    *piSock = iSock;
    iSock = -1;
    iResult = 0;
exit:
    if (iSock >= 0)
        close(iSock);
    return iResult;
}

int DRMControl_OpenSockets(TDRMControlRec *ptCtl)
{
    int iResult = -1;
    struct ifaddrs *ptList = nullptr;
    uint32_t adwUsed[DRMCONTROL_MAX_SLOTS];
    uint32_t dwUsed = 0;
    uint32_t dwSlot = 0;

    if (getifaddrs(&ptList) != 0) {
        SDK_TRACE("cannot read the interface addresses");
        goto exit;
    }
    for (struct ifaddrs *pt = ptList; pt != nullptr; pt = pt->ifa_next) {
        uint32_t dwAddr = 0;
        bool bDup = false;
        if (pt->ifa_addr == nullptr || pt->ifa_addr->sa_family != AF_INET)
            continue;
        if (dwSlot >= DRMCONTROL_MAX_SLOTS - 1) {
            SDK_TRACE("more than %u interface addresses", DRMCONTROL_MAX_SLOTS - 1);
            iResult = -1;
            goto exit;
        }
        ++dwSlot;
        if (!(pt->ifa_flags & IFF_UP) || (pt->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)))
            continue;
        dwAddr = ((const struct sockaddr_in *)pt->ifa_addr)->sin_addr.s_addr;
        for (uint32_t i = 0; i < dwUsed; ++i)
            bDup = bDup || adwUsed[i] == dwAddr;
        if (bDup)
            continue;
        iResult = OpenOne(dwAddr, ptCtl->wLocalPort, &ptCtl->aiSock[dwSlot - 1]);
        if (iResult != 0) {
            SDK_TRACE("socket set-up failed (%d) for one interface address", iResult);
            goto exit;
        }
        adwUsed[dwUsed++] = dwAddr;
    }
    ptCtl->dwSlotCount = dwSlot;
    iResult = 0;
exit:
    if (iResult != 0) {
        for (uint32_t i = 0; i < DRMCONTROL_MAX_SLOTS; ++i) {
            if (ptCtl->aiSock[i] >= 0)
                close(ptCtl->aiSock[i]);
            ptCtl->aiSock[i] = -1;
        }
    }
    if (ptList != nullptr)
        freeifaddrs(ptList);
    return iResult;
}
