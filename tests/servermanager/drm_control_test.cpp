// The discovery engine's entry points without a network: argument checks
// and the MAC and address helpers.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

#include "servermanager/DRMControl.h"

namespace {

// Does nothing, so that SetCallback below gets a real function and the null handle is what it has
// to refuse.
int OnEvent(void *, uint32_t, void *)
{
    return 0;
}

}  // namespace

TEST(DRMControlArgs, NullHandlesAndHelpers)
{
    TDRMControlOption tOpt{};
    EXPECT_EQ(DRMControl_Create(nullptr, &tOpt), -1);
    EXPECT_EQ(DRMControl_SetCallback(nullptr, nullptr, OnEvent), -1);
    EXPECT_EQ(DRMControl_Start(nullptr), -1);
    EXPECT_EQ(DRMControl_Search(nullptr, "000000000000"), -1);
    EXPECT_EQ(DRMControl_SearchAll(nullptr), -1);
    EXPECT_EQ(DRMControl_Stop(nullptr), -1);
    EXPECT_EQ(DRMControl_Release(nullptr), -1);

    uint8_t aby[6] = {};
    // iResult is the number of bytes written, or -1; abyWant counts only when it is 6. The refused
    // texts have 11 digits, a G in the twelfth place, and 14 digits.
    struct {
        const char *psz;
        int iResult;
        uint8_t abyWant[6];
    } cases[] = {
        {"0002D1aBcDeF", 6, {0x00, 0x02, 0xD1, 0xAB, 0xCD, 0xEF}},
        {"0002d1abcdef", 6, {0x00, 0x02, 0xD1, 0xAB, 0xCD, 0xEF}},
        {"0002D1ABCDE", -1, {}},
        {"0002D1ABCDEG", -1, {}},
        {"0002D1ABCDEF00", -1, {}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(DRMControl_HexToBytes(c.psz, aby, sizeof(aby)), c.iResult) << c.psz;
        if (c.iResult == 6) {
            EXPECT_EQ(std::memcmp(aby, c.abyWant, 6), 0) << c.psz;
        }
    }
    // The single 1 sits in the last byte, so a check that stops early would miss it.
    const uint8_t abyZero[6] = {}, abyOne[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(DRMControl_IsMACSet(abyZero), 0);
    EXPECT_EQ(DRMControl_IsMACSet(abyOne), 1);
    // 192 + 0 + 2 + 10 = 204, the same in either byte order.
    EXPECT_EQ(DRMControl_SumIPBytes(inet_addr("192.0.2.10")), 204u);
}
