// The DNS reply parser on hostile bytes. The id is taken from the input, so
// most inputs get past the id check into the names and records.
#include <cstddef>
#include <cstdint>

#include "oslayer/NetUtility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    uint32_t dwAddr = 0;
    uint16_t wId = sizData >= 2 ? (uint16_t)((pbyData[0] << 8) | pbyData[1]) : 0;
    uint32_t dwLen = sizData > 0xFFFFu ? 0xFFFFu : (uint32_t)sizData;
    (void)NetUtility_ParseDNSReply(wId, pbyData, dwLen, &dwAddr);
    (void)NetUtility_ParseDNSReply((uint16_t)(wId ^ 1), pbyData, dwLen, &dwAddr);
    return 0;
}
