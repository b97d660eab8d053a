// Any bytes as a datagram on the raw ICMP socket (IP header included): the
// first four bytes pick the identifier and sequence number it is judged
// against, the fifth whether it came from the device. No read outside the
// datagram, and only an echo reply with both numbers ever counts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Upgrade_PingPriv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 5)
        return 0;
    uint16_t wId = 0, wSeq = 0;
    std::memcpy(&wId, pbyData, 2);
    std::memcpy(&wSeq, pbyData + 2, 2);
    const uint32_t dwDevice = 0x0a0200c0u;  // 192.0.2.10, network order
    uint32_t dwFrom = (pbyData[4] & 1) ? dwDevice : dwDevice + 0x01000000u;
    std::vector<uint8_t> v(pbyData + 5, pbyData + sizData);
    int bOurs = Upgrade_IcmpIsOurReply(v.empty() ? nullptr : v.data(), v.size(), dwFrom, dwDevice, wId, wSeq);
    if (bOurs) {
        size_t sizIhl = (size_t)(v[0] & 0x0F) * 4u;
        uint16_t wGotId = 0, wGotSeq = 0;
        std::memcpy(&wGotId, &v[sizIhl + 4], 2);
        std::memcpy(&wGotSeq, &v[sizIhl + 6], 2);
        if (dwFrom != dwDevice || v[sizIhl] != 0 || v[sizIhl + 1] != 0 || wGotId != wId || wGotSeq != wSeq)
            std::abort();
    }
    return 0;
}
