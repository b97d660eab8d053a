// Digital I/O replies and commands, and the camera-control builders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "servercontroller/ServerController.h"
#include "servercontroller/ServerController_DIDO.h"

namespace {

// The caller sizes the vector first, because its size is passed on as the capacity. The reply
// carries no terminating zero, so the parser has to rely on the length alone.
SCODE Parse(const std::string &strReply, std::vector<int32_t> *pv, uint32_t *pdwNumber)
{
    // An exact copy, so that a read past the reply is caught.
    std::vector<char> vReply(strReply.begin(), strReply.end());
    return CommonFunc_ParseDIDOStatus(vReply.data(), (uint32_t)vReply.size(), pv->data(), (uint32_t)pv->size(),
                                      pdwNumber);
}

}  // namespace

TEST(DidoParse, RepliesTable)
{
    struct Case {
        const char *pszLabel;
        std::string strReply;
        // Also the length of the result array, so an index equal to it is already out of range.
        uint32_t dwCapacity;
        // The whole array after the call: 2 is high, 1 is low and 0 means not reported. Only 0, l
        // and L count as low; other text, even an empty value as in "di1=", is high.
        std::vector<int32_t> vExpect;
        // Counts the pairs seen, not the entries stored. With capacity 1, "di0=1" and "di1=L" give
        // 2 although only the first fits.
        uint32_t dwNumber;
        // A bad index sets the error without ending the parse: after "=1", the pair "di1=0" is
        // still stored as low at index 1.
        SCODE sc;
    } const kCases[] = {
        {"high and low", "di0=1\r\ndi1=L\r\n", 4, {2, 1, 0, 0}, 2, S_OK},
        {"index beyond the array", "di0=1\r\ndi1=L\r\n", 1, {2}, 2, SC_E_DIDO_INDEX},
        {"low forms", "do0=0\r\ndo1=l\r\ndo2=H\r\ndo3=x\r\n", 4, {1, 1, 2, 2}, 4, S_OK},
        {"no final line end", "di0=0\r\ndi2=1", 3, {1, 0, 2}, 2, S_OK},
        {"equals at offset 0", "=1\r\ndi1=0\r\n", 2, {0, 1}, 2, SC_E_DIDO_INDEX},
        {"name without digits", "di=1\r\n", 2, {0, 0}, 1, SC_E_DIDO_INDEX},
        {"equals last", "di1=", 2, {0, 2}, 1, S_OK},
        {"two-digit index", "di10=0\r\ndi1=1\r\n", 12, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, S_OK},
        {"empty", "", 2, {0, 0}, 0, S_OK},
        {"no equals", "garbage\r\n", 2, {0, 0}, 0, S_OK},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.pszLabel);
        // 7 is no state, so each 0 expected in the table shows that the parser cleared the entry.
        std::vector<int32_t> v(c.dwCapacity, 7);
        // Must be overwritten even for an empty reply or a failed one.
        uint32_t dwNumber = 99;
        EXPECT_EQ(c.sc, Parse(c.strReply, &v, &dwNumber));
        EXPECT_EQ(c.vExpect, v);
        EXPECT_EQ(c.dwNumber, dwNumber);
    }
}

TEST(DidoParse, CommandBuilders)
{
    char sz[128];
    // The output number is the array index. Entries 1 and 3 are left out, one as SC_DIDO_NONE and
    // one as an unknown value, and entry 2 still becomes do2. Neither makes the call fail.
    const int32_t aiStates[] = {SC_DIDO_HIGH, SC_DIDO_NONE, SC_DIDO_LOW, 9};
    EXPECT_EQ(S_OK, CommonFunc_MakeSetDOCmd(aiStates, 4, sz, sizeof(sz)));
    EXPECT_STREQ("/cgi-bin/dido/setdo.cgi?do0=1&do2=0&", sz);
    EXPECT_EQ(S_OK, CommonFunc_MakeGetDICmd(sz, sizeof(sz)));
    EXPECT_STREQ("/cgi-bin/dido/getdi.cgi", sz);
    EXPECT_EQ(S_OK, CommonFunc_MakeGetDOCmd(sz, sizeof(sz)));
    EXPECT_STREQ("/cgi-bin/dido/getdo.cgi", sz);
    // The full command has 36 characters plus the terminating zero, so 30 bytes cannot hold it.
    EXPECT_EQ(SC_E_COMMAND_TOO_LONG, CommonFunc_MakeSetDOCmd(aiStates, 4, sz, 30));
    EXPECT_EQ(SC_E_COMMAND_TOO_LONG, CommonFunc_MakeGetDICmd(sz, 10));
}

TEST(DidoParse, CameraCommandsTable)
{
    struct Case {
        // Types 0 and 26 lie just outside the accepted range.
        uint32_t dwType;
        // Needed by types such as 11, 13 and 25, and ignored by fixed commands such as 1, where
        // null is fine.
        const char *pszText;
        SCODE sc;
        // Null means that the buffer must keep its old text. An unknown type leaves it untouched,
        // while a known type with missing text empties it.
        const char *pszCommand;
    } const kCases[] = {
        {1, nullptr, S_OK, "/cgi-bin/viewer/camctrl.cgi?channel=1&camid=1&move=up"},
        {10, nullptr, S_OK, "/cgi-bin/viewer/camctrl.cgi?channel=1&camid=1&focus=auto"},
        {11, "door", S_OK, "/cgi-bin/operator/preset.cgi?channel=1&camid=1&addpos=door"},
        {13, "3", S_OK, "/cgi-bin/viewer/recall.cgi?channel=1&camid=1&recall=3"},
        {24, nullptr, S_OK, "/cgi-bin/viewer/camctrl.cgi?channel=1&camid=1&sethome=default"},
        // A caller's text cannot add pairs of its own.
        {25, "x&security_user_i0_pass=1", S_OK,
         "/cgi-bin/viewer/camctrl.cgi?channel=1&camid=1&cust=x%26security_user_i0_pass%3d1"},
        {13, "", ERR_INVALID_ARG, ""},
        {22, nullptr, ERR_INVALID_ARG, ""},
        {0, nullptr, ERR_INVALID_ARG, nullptr},
        {26, nullptr, ERR_INVALID_ARG, nullptr},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.dwType);
        // Given a known text so that an untouched buffer can be told from an emptied one.
        char sz[256] = "unchanged";
        EXPECT_EQ(c.sc, CommonFunc_MakeCameraControlCmd(1, 1, c.dwType, c.pszText, sz, sizeof(sz)));
        EXPECT_STREQ(c.pszCommand ? c.pszCommand : "unchanged", sz);
    }
    char sz[160];
    // Channel 2 becomes video=1, as the command counts from zero. The negative y is passed through
    // and not clamped.
    EXPECT_EQ(S_OK, CommonFunc_MakeClickToMoveCmd(2, "640x480", 10, -3, 320, 240, sz, sizeof(sz)));
    EXPECT_STREQ("/cgi-bin/viewer/camctrl.cgi?video=1&x=10&y=-3&resolution=640x480&videosize=320x240&stretch=1", sz);
    EXPECT_EQ(SC_E_COMMAND_TOO_LONG, CommonFunc_MakeClickToMoveCmd(2, "640x480", 10, -3, 320, 240, sz, 40));
}

// Argument, handle and connected checks come before any request: a device
// that was never opened has no peer, so a wrong order would show as a hang
// or an engine code here.
TEST(DidoParse, EntryChecksBeforeAnyTraffic)
{
    const uint16_t awVersion[4] = {1, 4, 0, 1};
    TServerControllerCore *ptCore = nullptr;
    TServerControllerDevInfo *ptDev = nullptr;
    // Created without a scheduler agent, since even the asynchronous calls below are refused
    // before they would need one.
    ASSERT_EQ(S_OK, ServerController_CreateCore(&ptCore, nullptr, 1, 0, awVersion));
    ASSERT_EQ(S_OK, ServerController_CreateDevice(ptCore, &ptDev));
    // A zeroed record that ServerController_CreateDevice did not make. It is not null, so only a
    // check of its contents can refuse it.
    TServerControllerDevInfo tBad = {};
    int32_t aiStates[2] = {};
    uint32_t dwCount = 2;
    TMDInfo tMD = {};
    TPMInfo tPM = {};
    TServerManagerNotify tNoCallback = {nullptr, nullptr};
    // Has a function, so it passes the callback check and lets the call get as far as the
    // connection check.
    TServerManagerNotify tNotify = {[](TServerManagerNotifyInfo *) {}, nullptr};
    // The calls run while the table is being filled, all before the first comparison. The rows
    // also fix the order of the checks: on this unopened device a bad argument gives
    // ERR_INVALID_ARG, not SC_E_NOT_CONNECTED. They mark the limits too, as channel 4 passes the
    // argument check and channel 5 does not.
    struct Case {
        const char *pszCall;
        SCODE scGot;
        SCODE scWant;
    } const kCases[] = {
        {"GetDI null count", ServerController_GetDIStatus(ptDev, aiStates, nullptr), ERR_INVALID_ARG},
        {"GetDI bad handle", ServerController_GetDIStatus(&tBad, aiStates, &dwCount), ERR_INVALID_HANDLE},
        {"GetDO not open", ServerController_GetDOStatus(ptDev, aiStates, &dwCount), SC_E_NOT_CONNECTED},
        {"SetDO count 0", ServerController_SetDOStatus(ptDev, aiStates, 0, 0), ERR_INVALID_ARG},
        {"SetDO not open", ServerController_SetDOStatus(ptDev, aiStates, 2, 1), SC_E_NOT_CONNECTED},
        {"GetDI async no callback", ServerController_GetDIStatusAsync(ptDev, &tNoCallback, nullptr), ERR_INVALID_ARG},
        {"GetDO async not open", ServerController_GetDOStatusAsync(ptDev, &tNotify, nullptr), SC_E_NOT_CONNECTED},
        {"SetDO async null states", ServerController_SetDOStatusAsync(ptDev, nullptr, 1, &tNotify, nullptr),
         ERR_INVALID_ARG},
        {"motion channel 5", ServerController_GetMotionWindow(ptDev, 5, &tMD), ERR_INVALID_ARG},
        {"motion null", ServerController_SetMotionWindow(ptDev, 0, nullptr, 0), ERR_INVALID_ARG},
        {"motion not open", ServerController_SetMotionWindow(ptDev, 0, &tMD, 0), SC_E_NOT_CONNECTED},
        {"motion async no notify", ServerController_GetMotionWindowAsync(ptDev, 0, nullptr, nullptr), ERR_INVALID_ARG},
        {"mask channel 5", ServerController_SetPrivacyMaskAsync(ptDev, 5, &tPM, &tNotify, nullptr), ERR_INVALID_ARG},
        {"mask not open", ServerController_GetPrivacyMask(ptDev, 4, &tPM), SC_E_NOT_CONNECTED},
        {"camera id 256", ServerController_CameraControl(ptDev, 0, 256, 1, nullptr, 0), ERR_INVALID_ARG},
        {"camera text missing", ServerController_CameraControlAsync(ptDev, 0, 1, 25, "", &tNotify, nullptr),
         ERR_INVALID_ARG},
        {"camera not open", ServerController_CameraControl(ptDev, 0, 1, 1, nullptr, 0), SC_E_NOT_CONNECTED},
        {"click channel 5", ServerController_ClickToMove(ptDev, 5, 1, 0, 0, 1, 1, 0), ERR_INVALID_ARG},
        {"click not open", ServerController_ClickToMoveAsync(ptDev, 1, 1, 0, 0, 1, 1, &tNotify, nullptr),
         SC_E_NOT_CONNECTED},
    };
    for (const Case &c : kCases)
        EXPECT_EQ(c.scWant, c.scGot) << c.pszCall;
    // The device is released before the core that created it.
    EXPECT_EQ(S_OK, ServerController_ReleaseDevice(&ptDev));
    EXPECT_EQ(S_OK, ServerController_ReleaseCore(&ptCore));
}
