// The reboot wait's readers of what a device or the ping program sends,
// apart from their sockets and pipes so that they can be fed any bytes.
#ifndef SERVERMANAGER_UPGRADE_PINGPRIV_H
#define SERVERMANAGER_UPGRADE_PINGPRIV_H

#include <cstddef>
#include <cstdint>

#define UPG_PING_LINE_MAX 255u  // a longer output line is judged in pieces of this size

// 1 when the datagram (IP header included, sizLen bytes) came from dwAddr
// (dwFromAddr, both network order) and is the echo reply with wId and wSeq.
int Upgrade_IcmpIsOurReply(const uint8_t *pbyData, size_t sizLen, uint32_t dwFromAddr, uint32_t dwAddr, uint16_t wId,
                           uint16_t wSeq);

// The ping program's output, read as it comes: a line holding "ttl=" or
// "TTL=" means the device answered.
typedef struct {
    char szLine[UPG_PING_LINE_MAX + 1];
    uint32_t dwLine;
    int bAnswered;
} TUpgradePingScan;

void Upgrade_PingScanInit(TUpgradePingScan *ptScan);
void Upgrade_PingScanFeed(TUpgradePingScan *ptScan, const char *pchData, size_t sizData);
// Judges the last, unterminated line; returns bAnswered.
int Upgrade_PingScanEnd(TUpgradePingScan *ptScan);

#endif
