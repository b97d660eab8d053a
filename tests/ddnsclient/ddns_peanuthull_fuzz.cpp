// PeanutHull keep-alive answers of any length, read with a fixed key.
#include <cstdint>

#include "ddnsclient/DDNSClient.h"
#include "oslayer/Blowfish.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    static TBlowfishContext s_t;
    static bool s_bKeyed = false;
    // The schedule is built on the first input and kept, so later inputs skip that work.
    if (!s_bKeyed) {
        const uint8_t aby[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        Blowfish_ScheduleKey(&s_t, aby, sizeof(aby));
        s_bKeyed = true;
    }
    // Set afresh per input, so a sequence number moved by one answer cannot affect the next.
    uint32_t dwSeq = 7, dwAddr = 0;
    DDNSClient_PeanutHull_ReadAnswer(&s_t, pbyData, (uint32_t)sizData, 4321, &dwSeq, &dwAddr);
    return 0;
}
