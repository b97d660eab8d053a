// The probes' two packet parsers on arbitrary bytes: the first byte picks the
// parser and the identifier, the rest is the packet.
#include <cstddef>
#include <cstdint>

#include "NetProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pby, size_t uLen)
{
    if (uLen == 0) {
        return 0;
    }
    const uint8_t abyOwn[6] = {0x02, 0, 0, 0, 0, 1};
    if (pby[0] & 1) {
        NetProbe_IsEchoReply(pby + 1, uLen - 1, (uint16_t)(pby[0] * 257), 3);
    } else {
        NetProbe_ArpShowsOwner(pby + 1, uLen - 1, (pby[0] & 2) ? abyOwn : nullptr, 0x0100a8c0u);
    }
    return 0;
}
