// Any bytes as a datagram the discovery worker receives, after the packet
// parser: the first byte picks a MAC filter (none, the reply's own, another)
// and whether the payload's address matches the sender. A reported device
// always holds terminated texts and a dotted address: the sender's, or
// "0.0.0.0" for a reply without one (which callers skip); it is never one the
// filter excludes, and is reported once. The socket is none, so the
// acknowledgement goes nowhere.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

#include "DRMControlPriv.h"
#include "DRMPacket.h"

namespace {

struct Seen {
    int iCalls = 0;
    TDRMDeviceInfo tInfo;
};

int OnEvent(void *pvContext, uint32_t dwEvent, void *pvData)
{
    Seen *pt = (Seen *)pvContext;
    if (dwEvent != DRMCONTROL_EVENT_DEVICE || pvData == nullptr)
        std::abort();
    ++pt->iCalls;
    std::memcpy(&pt->tInfo, pvData, sizeof(pt->tInfo));
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 1 || sizData > DRMPACKET_MAX_SIZE + 1)
        return 0;
    const uint8_t *pby = pbyData + 1;
    uint32_t dwLen = (uint32_t)(sizData - 1);
    TDRMPacket tPacket;
    std::memset(&tPacket, 0, sizeof(tPacket));
    int bParsed = DRMPacket_Parse(pby, dwLen, &tPacket) == 0;

    TDRMControlRec *ptCtl = new TDRMControlRec();
    ptCtl->pfCallback = OnEvent;
    Seen seen;
    ptCtl->pvContext = &seen;
    ptCtl->dwErrorPauseMs = 0;
    int iFilter = pbyData[0] % 3;
    if (iFilter == 1)
        std::memcpy(ptCtl->abyMACFilter, tPacket.abyMAC, 6);
    else if (iFilter == 2)
        std::memcpy(ptCtl->abyMACFilter, "\x00\x02\xd1\xff\xff\xfe", 6);
    struct sockaddr_in tFrom;
    std::memset(&tFrom, 0, sizeof(tFrom));
    tFrom.sin_family = AF_INET;
    tFrom.sin_port = htons(10000);
    uint32_t dwClaimed = 0;
    std::memcpy(&dwClaimed, tPacket.abyIPAddr, 4);
    tFrom.sin_addr.s_addr = (pbyData[0] & 0x80) && dwClaimed != 0 ? dwClaimed : htonl(0xC000020Au);
    DRMControl_HandleDatagram(ptCtl, -1, pby, dwLen, &tFrom);

    bool bFiltered = iFilter == 2 && std::memcmp(tPacket.abyMAC, ptCtl->abyMACFilter, 6) != 0;
    if (seen.iCalls != ((bParsed && !bFiltered) ? 1 : 0))
        std::abort();
    if (seen.iCalls == 1) {
        const TDRMDeviceInfo &t = seen.tInfo;
        struct in_addr tAddr;
        if (std::memchr(t.szName, 0, sizeof(t.szName)) == nullptr ||
            std::memchr(t.szModelName, 0, sizeof(t.szModelName)) == nullptr ||
            std::memchr(t.szShortText, 0, sizeof(t.szShortText)) == nullptr ||
            std::memchr(t.szIPAddress, 0, sizeof(t.szIPAddress)) == nullptr ||
            inet_pton(AF_INET, t.szIPAddress, &tAddr) != 1 ||
            tAddr.s_addr != (dwClaimed != 0 ? tFrom.sin_addr.s_addr : 0u) ||
            std::memcmp(t.abyMAC, tPacket.abyMAC, 6) != 0)
            std::abort();
    }
    delete ptCtl;
    return 0;
}
