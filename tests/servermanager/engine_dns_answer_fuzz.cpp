// Fuzzes the resolver's answer reader: the first two bytes choose the query
// id and type, the rest is the datagram, judged against a query for a fixed
// name (so that well-formed inputs reach the record walk).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ResolveDns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 2)
        return 0;
    uint8_t abyQuery[RESOLVEDNS_MAX_QUERY];
    uint32_t dwQueryLen = 0;
    uint16_t wType = (pbyData[1] & 1) ? RESOLVEDNS_TYPE_AAAA : RESOLVEDNS_TYPE_A;
    if (ResolveDns_BuildQuery(abyQuery, sizeof(abyQuery), (uint16_t)(pbyData[0] << 8 | pbyData[1]), "cam.lab.test",
                              nullptr, wType, &dwQueryLen) != S_OK)
        return 0;
    TResolveOut tOut;
    std::memset(&tOut, 0, sizeof(tOut));
    ResolveDns_ParseAnswer(pbyData + 2, (uint32_t)(sizData - 2), abyQuery, dwQueryLen, &tOut);
    return 0;
}
