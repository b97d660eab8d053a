// Any bytes into the discovery datagram parser: no read outside the input,
// and an accepted reply always has terminated texts and a port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DRMPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    TDRMPacket t;
    std::memset(&t, 0, sizeof(t));
    if (sizData > 4096)
        return 0;
    if (DRMPacket_Parse(pbyData, (uint32_t)sizData, &t) == 0) {
        if (t.wHTTPPort == 0 || std::memchr(t.szName, 0, sizeof(t.szName)) == nullptr ||
            std::memchr(t.szModelName, 0, sizeof(t.szModelName)) == nullptr ||
            std::memchr(t.szShortText, 0, sizeof(t.szShortText)) == nullptr)
            std::abort();
    }
    return 0;
}
