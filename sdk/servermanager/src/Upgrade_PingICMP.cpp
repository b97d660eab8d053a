// The reboot wait by raw ICMP echo requests. Each run takes a random
// identifier and counts only echo replies from the device that carry it and
// the round's sequence number, so parallel runs (one per device, all in one
// process) never take each other's replies. Blocks up to the limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "oslayer/OSClock.h"
#include "oslayer/OSFault.h"
#include "servermanager/Upgrade.h"
#include "Upgrade_PingPriv.h"

// Waits until a device stops or starts answering echo requests. Each round builds a packet with
// its own sequence number, sends it and reads ICMP datagrams until the matching reply arrives or
// the round's time is up. The outcome is held against the state the caller wants; the loop ends on
// a match, at the limit or on a hard socket error.
#define UPG_ICMP_BUFFER 1024u

uint16_t Upgrade_IcmpChecksum(const uint8_t *pbyData, uint32_t dwLength)
{
    uint32_t dwSum = 0;
    uint32_t i = 0;
    for (; i + 1 < dwLength; i += 2)
        dwSum += (uint32_t)((pbyData[i] << 8) | pbyData[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is 0.
    if (i < dwLength)
        dwSum += (uint32_t)(pbyData[i] << 8);
    // Folding can carry again, hence the loop: 0x1FFFF becomes 0x10000, and only the second pass
    // gives 0x0001.
    while (dwSum >> 16)
        dwSum = (dwSum & 0xFFFFu) + (dwSum >> 16);
    // Computed over big-endian words; stored back in the same byte order.
    return (uint16_t)~dwSum;
}

uint32_t Upgrade_Now(void)
{
    return (uint32_t)time(nullptr);
}

// Unsigned arithmetic keeps this right when dwMs2 is below dwMs1: from 10 s 900 ms to 12 s 100 ms
// it gives 2000 + 100 - 900 = 1200.
uint32_t Upgrade_ElapsedMs(uint32_t dwSec1, uint32_t dwMs1, uint32_t dwSec2, uint32_t dwMs2)
{
    return (dwSec2 - dwSec1) * 1000u + dwMs2 - dwMs1;
}

void Upgrade_InitEchoPacket(uint8_t *pbyPacket, uint32_t dwLength, uint16_t wId, uint16_t wSeq)
{
    SDK_ASSERT(pbyPacket);
    SDK_ASSERT(dwLength >= 12);
    uint32_t dwNow = Upgrade_Now();
    // This also clears bytes 2 and 3, which must be 0 while the checksum is taken; the sum is
    // therefore stored last.
    std::memset(pbyPacket, 0, dwLength);
    pbyPacket[0] = 8;  // echo request, code 0
    // Not byte-swapped: the reply echoes these bytes and Upgrade_IcmpIsOurReply compares them in
    // the same order.
    std::memcpy(pbyPacket + 4, &wId, 2);
    std::memcpy(pbyPacket + 6, &wSeq, 2);
    std::memcpy(pbyPacket + 8, &dwNow, 4);
    std::memset(pbyPacket + 12, 0x45, dwLength - 12);
    uint16_t wSum = Upgrade_IcmpChecksum(pbyPacket, dwLength);
    pbyPacket[2] = (uint8_t)(wSum >> 8);
    pbyPacket[3] = (uint8_t)wSum;
}

int Upgrade_IcmpIsOurReply(const uint8_t *pby, size_t sizLen, uint32_t dwFromAddr, uint32_t dwAddr, uint16_t wId,
                           uint16_t wSeq)
{
    if (pby == nullptr || sizLen < 20 || dwFromAddr != dwAddr)
        return 0;
    // The low nibble counts 32-bit words: 5 means a 20-byte IP header, 15 means 60 bytes with
    // options. The next test makes sure the 8-byte ICMP header fits behind it.
    size_t dwIhl = (size_t)(pby[0] & 0x0F) * 4u;
    if (dwIhl < 20 || sizLen < dwIhl + 8)
        return 0;
    const uint8_t *pIcmp = pby + dwIhl;
    uint16_t wGotId = 0, wGotSeq = 0;
    std::memcpy(&wGotId, pIcmp + 4, 2);
    std::memcpy(&wGotSeq, pIcmp + 6, 2);
    return pIcmp[0] == 0 && pIcmp[1] == 0 && wGotId == wId && wGotSeq == wSeq;
}

SCODE Upgrade_PingICMP(uint32_t dwLimitMs, const char *pszHost, int bUntilSilent, uint32_t dwReplyMs)
{
    SCODE sc = S_OK;
    struct sockaddr_in tTo;
    int sock = -1;
    uint8_t *pbySend = nullptr;
    uint8_t *pbyRecv = nullptr;
    uint16_t wId = 0;
    uint64_t qwStart = OSClock_GetMs();
    uint32_t dwWaitMs = dwReplyMs ? dwReplyMs : 1000u;
    std::memset(&tTo, 0, sizeof(tTo));
    tTo.sin_family = AF_INET;
    if (pszHost == nullptr || inet_pton(AF_INET, pszHost, &tTo.sin_addr) != 1)
        return ERR_INVALID_ARG;

    sock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sock < 0)
        sc = UPGRADE_E_ICMP_SOCKET;
    if (sc == S_OK) {
        struct timeval tTv = {(time_t)(dwWaitMs / 1000u), (suseconds_t)((dwWaitMs % 1000u) * 1000u)};
        if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tTv, sizeof(tTv)) != 0 ||
            setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tTv, sizeof(tTv)) != 0)
            sc = UPGRADE_E_ICMP_SOCKOPT;
    }
    if (sc == S_OK) {
        pbySend = (uint8_t *)OSMem_AllocZeroed(UPG_ICMP_BUFFER);
        pbyRecv = (uint8_t *)OSMem_AllocZeroed(UPG_ICMP_BUFFER);
        if (pbySend == nullptr || pbyRecv == nullptr)
            sc = ERR_OUT_OF_MEMORY;
    }
    if (sc == S_OK) {
        // Not the pid: every run of this process would share it.
        if (getrandom(&wId, sizeof(wId), 0) != (ssize_t)sizeof(wId))
            wId = (uint16_t)(OSClock_GetMs() ^ (uintptr_t)&wId);
        usleep(100);
    }
    // A new number each round keeps a late reply to an earlier request from counting for this one.
    for (uint16_t wSeq = 0; sc == S_OK; ++wSeq) {
        Upgrade_InitEchoPacket(pbySend, UPGRADE_ECHO_SIZE, wId, wSeq);
        // A rebooting device can make its host or network unreachable, so these errors count as a
        // round without an answer, not as a failure.
        if (sendto(sock, pbySend, UPGRADE_ECHO_SIZE, 0, (struct sockaddr *)&tTo, sizeof(tTo)) < 0 && errno != EAGAIN &&
            errno != EWOULDBLOCK && errno != EHOSTUNREACH && errno != ENETUNREACH) {
            sc = UPGRADE_E_ICMP_IO;
            break;
        }
        if (OSClock_GetMs() - qwStart >= dwLimitMs) {
            sc = UPGRADE_E_ICMP_LIMIT;
            break;
        }
        int bAnswered = 0;
        // The end is fixed before reading, so unrelated ICMP traffic cannot stretch the round;
        // each poll gets only the time left.
        uint64_t qwRoundEnd = OSClock_GetMs() + dwWaitMs;
        while (!bAnswered && OSClock_MsUntil(qwRoundEnd) > 0) {
            struct pollfd tPoll = {sock, POLLIN, 0};
            if (poll(&tPoll, 1, (int)OSClock_MsUntil(qwRoundEnd)) <= 0)
                break;
            struct sockaddr_in tFrom;
            socklen_t iFrom = sizeof(tFrom);
            // MSG_DONTWAIT keeps the read from blocking if the datagram poll reported is gone; the
            // loop then polls again.
            ssize_t n = recvfrom(sock, pbyRecv, UPG_ICMP_BUFFER, MSG_DONTWAIT, (struct sockaddr *)&tFrom, &iFrom);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                sc = UPGRADE_E_ICMP_IO;
                break;
            }
            bAnswered =
                Upgrade_IcmpIsOurReply(pbyRecv, (size_t)n, tFrom.sin_addr.s_addr, tTo.sin_addr.s_addr, wId, wSeq);
        }
        if (sc != S_OK)
            break;
        // bUntilSilent must be 0 or 1, as it is compared with bAnswered directly: with 0 an answer
        // ends the wait, with 1 a silent round does.
        if (bAnswered != bUntilSilent)
            break;  // the wanted state: 0 stays the result
        // An answering device is asked again only once the round has run out.
        if (OSClock_MsUntil(qwRoundEnd) > 0)
            OSClock_SleepMs((uint32_t)OSClock_MsUntil(qwRoundEnd));
        sched_yield();
    }
    if (sock >= 0)
        close(sock);
    std::free(pbyRecv);
    std::free(pbySend);
    return sc;
}
