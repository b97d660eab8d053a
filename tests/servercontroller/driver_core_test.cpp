// The driver's objects and bookkeeping without a device: core and device
// slots, connect settings, the entry checks, request slots, disconnect
// exclusion, the HTTPS request text, the reply-header judgement (no
// credentials before a challenge, no step down from Digest, a bounded
// length), the certificate-event mapping and the commit's change list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oslayer/OSFault.h"
#include "servercontroller/ServerController.h"
#include "ServerControllerInternal.h"
#include "servermanager/SchedulerAgent.h"

// Internal helpers of the driver that these tests reach directly.
SCODE ScDev_ComposeCommit(TServerControllerDevRec *ptDev, char *pszCommand, char *pszSent, int *pbEmpty);
// Takes the text that a commit carried off the front of the change list and keeps what was added
// after it: with "a=1&b=x%20y&" sent and "c=3&" appended meanwhile, "c=3&" is left.
void ScDev_ClearSentChanges(TServerControllerDevRec *ptDev, const char *pszSent);

namespace {

const uint16_t kVersion[4] = {1, 4, 0, 1};

// Gives each test a fresh agent and a core with sixteen device slots. The test thread drives the
// agent itself through RunOnce, so a test can look at a started operation before any of its work
// has run.
class DriverCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No scheduler thread: nothing started here runs until RunOnce.
        ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 0), S_OK);
        // The slot count of 16 is what the slot test below fills, so the two have to change
        // together.
        ASSERT_EQ(ServerController_CreateCore(&m_ptCore, m_hAgent, 16, 0, kVersion), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, in which case there may be no core to release.
        if (m_ptCore != nullptr) {
            EXPECT_EQ(ServerController_ReleaseCore(&m_ptCore), S_OK);
        }
        // The agent goes last because the core was created on top of it and still holds devices
        // that use it.
        SchedulerAgent_Release(&m_hAgent);
    }
    // Returns a device that has settings but is not connected; a test that needs to get past the
    // connection check sets bConnected by hand. The default host lies in a range reserved for
    // documentation. Tests need not release the device, since releasing the core in TearDown takes
    // what is left.
    TServerControllerDevInfo *NewDevice(const char *pszHost = "192.0.2.10", int bSsl = 0)
    {
        TServerControllerDevInfo *ptDev = nullptr;
        // EXPECT rather than ASSERT, because the fatal macros return without a value and so cannot
        // be used in a function that returns a pointer.
        EXPECT_EQ(ServerController_CreateDevice(m_ptCore, &ptDev), S_OK);
        TDeviceProperty tProp = {};
        std::strcpy(tProp.szHost, pszHost);
        // The request text test depends on this pair: "root:pw" in Base64 is the "cm9vdDpwdw==" it
        // looks for.
        std::strcpy(tProp.szUser, "root");
        std::strcpy(tProp.szPassword, "pw");
        tProp.iHttpPort = 80;
        tProp.iTimeout = 1000;
        tProp.bUseSSL = bSsl;
        EXPECT_EQ(ServerController_SetConnectInfo(ptDev, &tProp), S_OK);
        return ptDev;
    }

    TSchedulerAgent *m_hAgent = nullptr;
    TServerControllerCore *m_ptCore = nullptr;
};

// A version passes with major 1 and a minor from 0 to 4. Zero slots or a non-zero reserved
// argument is refused as a bad argument even when the version fits. The agent is null throughout,
// which creation accepts.
TEST(DriverCoreVersion, AcceptsMajorOneUpToMinorFour)
{
    struct {
        uint16_t aw[4];
        uint32_t dwSlots;
        int32_t iReserved;
        SCODE scWant;
    } const kCases[] = {
        {{1, 4, 9, 9}, 16, 0, S_OK},
        {{1, 0, 0, 0}, 1, 0, S_OK},
        {{1, 5, 0, 0}, 16, 0, ERR_VERSION_MISMATCH},
        {{2, 0, 0, 0}, 16, 0, ERR_VERSION_MISMATCH},
        {{1, 4, 0, 1}, 0, 0, ERR_INVALID_ARG},
        {{1, 4, 0, 1}, 16, 1, ERR_INVALID_ARG},
    };
    for (const auto &c : kCases) {
        // Starts as null so that the check at the end of the round serves both outcomes: a refused
        // creation must leave it null, and a release must set it back to null.
        TServerControllerCore *ptCore = nullptr;
        EXPECT_EQ(ServerController_CreateCore(&ptCore, nullptr, c.dwSlots, c.iReserved, c.aw), c.scWant)
            << c.aw[0] << "." << c.aw[1];
        if (ptCore != nullptr) {
            EXPECT_EQ(ServerController_ReleaseCore(&ptCore), S_OK);
        }
        EXPECT_EQ(ptCore, nullptr);
    }
    // Zeroed first, so the comparison shows that the call filled in all four numbers.
    uint16_t aw[4] = {};
    EXPECT_EQ(ServerController_GetCoreVersion(aw), S_OK);
    EXPECT_EQ(std::vector<uint16_t>(aw, aw + 4), (std::vector<uint16_t>{1, 4, 0, 1}));
    EXPECT_EQ(ServerController_GetCodeText(SC_E_HTTPS_TOO_LARGE) != nullptr, true);
}

// Fills every slot, checks that the seventeenth device is refused without changing the count, then
// frees one slot from the middle and expects the next device to land there.
TEST_F(DriverCoreTest, SixteenSlotsThenRefusalAndLowestFreeSlotReused)
{
    std::vector<TServerControllerDevInfo *> v(16, nullptr);
    for (auto &p : v)
        ASSERT_EQ(ServerController_CreateDevice(m_ptCore, &p), S_OK);
    TServerControllerDevInfo *ptExtra = nullptr;
    EXPECT_EQ(ServerController_CreateDevice(m_ptCore, &ptExtra), SC_E_NO_DEVICE_SLOT);
    EXPECT_EQ(m_ptCore->dwUsedCount, 16u);
    TServerControllerDevInfo *ptThird = v[2];
    // The address of the slot entry is kept before the release, because the record that holds it
    // is gone afterwards.
    TServerControllerDevRec **pptEntry = ServerController_DevRec(ptThird)->pptSlotEntry;
    ASSERT_EQ(ServerController_ReleaseDevice(&v[2]), S_OK);
    EXPECT_EQ(v[2], nullptr);
    // The first release set the pointer to null, so a second one through the same variable is
    // reported as a bad handle instead of touching freed memory.
    EXPECT_EQ(ServerController_ReleaseDevice(&v[2]), ERR_INVALID_HANDLE);
    ASSERT_EQ(ServerController_CreateDevice(m_ptCore, &v[2]), S_OK);
    // The other fifteen slots are still taken, so the freed entry is the one place the new device
    // can go.
    EXPECT_EQ(ServerController_DevRec(v[2])->pptSlotEntry, pptEntry);
    // The core releases what is left.
}

// Creates a device with an allocation fault armed at positions 1 to 3. Whichever step fails, the
// caller must get a null pointer and the core must count no used slot.
TEST_F(DriverCoreTest, FailedAllocationsLeaveNothingBehind)
{
    for (int n = 1; n <= 3; ++n) {
        OSFault_Arm(OSFAULT_ALLOC, n);
        TServerControllerDevInfo *ptDev = nullptr;
        SCODE sc = ServerController_CreateDevice(m_ptCore, &ptDev);
        // Disarmed before anything is checked, so that the release below and the test framework's
        // own allocations do not meet the fault.
        OSFault_DisarmAll();
        // Success is allowed too, since creation may finish without reaching the armed allocation;
        // the device is then released so that the count below holds in both branches.
        if (sc == S_OK) {
            ASSERT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
        } else {
            EXPECT_EQ(sc, ERR_OUT_OF_MEMORY) << n;
            EXPECT_EQ(ptDev, nullptr);
        }
        EXPECT_EQ(m_ptCore->dwUsedCount, 0u) << n;
    }
}

// Passes the same HTTPS settings twice, first with bUseSSL at 0 and then at 1. The first call must
// store the host but leave the HTTPS fields zero; the second must store them.
TEST_F(DriverCoreTest, ConnectSettingsCopyTheHttpsPartOnlyWithUseSsl)
{
    TServerControllerDevInfo *ptDev = NewDevice();
    TServerControllerDevRec *ptRec = ServerController_DevRec(ptDev);
    TDeviceProperty tProp = {};
    std::strcpy(tProp.szHost, "192.0.2.20");
    tProp.iSSLMode = 2;
    // Any non-null address would do here, since the test compares the pointer and does not follow
    // it.
    tProp.pvCertContext = &tProp;
    ASSERT_EQ(ServerController_SetConnectInfo(ptDev, &tProp), S_OK);
    EXPECT_STREQ(ptRec->tConnect.szHost, "192.0.2.20");
    EXPECT_EQ(ptRec->tHttps.iSSLMode, 0);
    EXPECT_EQ(ptRec->tHttps.pvCertContext, nullptr);
    tProp.bUseSSL = 1;
    ASSERT_EQ(ServerController_SetConnectInfo(ptDev, &tProp), S_OK);
    EXPECT_EQ(ptRec->tHttps.iSSLMode, 2);
    EXPECT_EQ(ptRec->tHttps.pvCertContext, &tProp);

    // The query buffer needs room for its terminator. A text of exactly SC_CAPABILITY_QUERY_SIZE
    // characters is refused, not cut short, and one character fewer is the longest that fits.
    std::string strLong(SC_CAPABILITY_QUERY_SIZE, 'q');
    EXPECT_EQ(ServerController_SetConnectInfoEx(ptDev, &tProp, strLong.c_str()), ERR_INVALID_ARG);
    strLong.pop_back();
    EXPECT_EQ(ServerController_SetConnectInfoEx(ptDev, &tProp, strLong.c_str()), S_OK);
    EXPECT_EQ(std::strlen(ptRec->szCapabilityQuery), SC_CAPABILITY_QUERY_SIZE - 1);
    EXPECT_EQ(ServerController_SetConnectInfo(ptDev, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ServerController_SetConnectInfo(nullptr, &tProp), ERR_INVALID_HANDLE);
}

// Each call must be turned away by its own checks. Several cases break two rules at once and so
// pin the order: a null command on an unconnected device is a bad argument, and an HTTPS call on a
// plain device is a bad handle, although neither device is connected.
TEST_F(DriverCoreTest, EntryChecksComeBeforeAnyTraffic)
{
    TServerControllerDevInfo *ptPlain = NewDevice();
    TServerControllerDevInfo *ptSsl = NewDevice("192.0.2.11", 1);
    char sz[64];
    uint32_t dw = sizeof(sz);
    // Does nothing when called; it is there so that the asynchronous calls get past their check
    // for a missing notify.
    TServerManagerNotify tNotify = {[](TServerManagerNotifyInfo *) {}, nullptr};
    // The driver calls are made while this table is being filled, from top to bottom, and the loop
    // below merely compares results. Both devices must therefore stay unconnected until after the
    // table.
    struct {
        const char *pszName;
        SCODE scGot;
        SCODE scWant;
    } const kCases[] = {
        {"load not connected", ServerController_LoadRemoteConfig(ptPlain), SC_E_NOT_CONNECTED},
        {"commit not connected", ServerController_UpdateRemoteConfig(ptPlain), SC_E_NOT_CONNECTED},
        {"send not connected", ServerController_SendHttpCommand(ptPlain, "/x.cgi", 0), SC_E_NOT_CONNECTED},
        {"send null", ServerController_SendHttpCommand(ptPlain, nullptr, 0), ERR_INVALID_ARG},
        {"read size 0",
         [&] {
             uint32_t d0 = 0;
             return ServerController_SendHttpCommandRead(ptPlain, "/x", 0, sz, &d0, nullptr);
         }(),
         ERR_INVALID_ARG},
        {"https on plain", ServerController_SendHttpsCommand(ptPlain, "/x.cgi", 0), ERR_INVALID_HANDLE},
        {"https not connected", ServerController_SendHttpsCommandRead(ptSsl, "/x", 0, sz, &dw, nullptr),
         SC_E_NOT_CONNECTED},
        {"async commit no notify", ServerController_UpdateRemoteConfigAsync(ptPlain, nullptr), ERR_INVALID_ARG},
        {"async load not connected", ServerController_LoadRemoteConfigAsync(ptPlain, &tNotify), SC_E_NOT_CONNECTED},
        {"open null buffer", ServerController_GetModelName(ptPlain, nullptr, 4), ERR_INVALID_ARG},
        {"bad device", ServerController_LoadRemoteConfig(nullptr), ERR_INVALID_HANDLE},
        {"uart wait", ServerController_UartRead(ptPlain, 1, sz, &dw, 0, 10001), ERR_INVALID_ARG},
        {"uart port", ServerController_UartWrite(ptPlain, 3, (const uint8_t *)"a", 1, 0), ERR_INVALID_ARG},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(c.scGot, c.scWant) << c.pszName;
    // A connected device still sends nothing for a command that fails the split.
    ServerController_DevRec(ptPlain)->bConnected = 1;
    EXPECT_EQ(ServerController_SendHttpCommand(ptPlain, "_x.cgi", 0), ERR_INVALID_ARG);
    // The 2049 characters are reported as too long, not as a bad argument, so the caller can tell
    // the two apart.
    EXPECT_EQ(ServerController_SendHttpCommand(ptPlain, std::string(2049, 'a').c_str(), 0), SC_E_COMMAND_TOO_LONG);
    // The serial port cannot be asked (no command text): not supported, not a bad argument.
    EXPECT_EQ(ServerController_UartWrite(ptPlain, 1, (const uint8_t *)"a", 1, 0), ERR_NOT_SUPPORTED);
    // A wait of 10000 is still accepted as an argument, while 10001 was refused in the table
    // above; ports 1 and 2 pass likewise, and port 3 does not.
    EXPECT_EQ(ServerController_UartRead(ptPlain, 2, sz, &dw, 0, 10000), ERR_NOT_SUPPORTED);
    EXPECT_EQ(ServerController_UartWriteAsync(ptPlain, 1, (const uint8_t *)"a", 1, &tNotify, nullptr),
              ERR_NOT_SUPPORTED);
    EXPECT_EQ(ServerController_UartReadAsync(ptPlain, 1, 0, 0, 0, &tNotify, nullptr), ERR_NOT_SUPPORTED);
    // None of the refused calls may keep a request slot, or a later release would wait for a
    // request that does not exist.
    EXPECT_EQ(ptPlain->dwRequestsInFlight, 0u);
}

// Makes four blocking calls from inside a timer callback and expects the same refusal from each.
// The callback collects the results in Ctx, and the test checks them once RunOnce has returned.
TEST_F(DriverCoreTest, BlockingCallsFromACompletionAreRefused)
{
    // A completion runs on the scheduler thread: a blocking call there would wait for itself.
    struct Ctx {
        TSchedulerAgent *hAgent;
        TServerControllerDevInfo *ptDev;
        std::vector<SCODE> vGot;
    } ctx{m_hAgent, NewDevice(), {}};
    // Without this the calls on the device could fail with SC_E_NOT_CONNECTED, and the thread
    // check would not be what was tested.
    ServerController_DevRec(ctx.ptDev)->bConnected = 1;
    TStateToken t = {0, 1000, &t, nullptr};
    StateToken_UpdateTime(&t);
    ASSERT_EQ(SchedulerAgent_AddTimerToken(
                  m_hAgent, &t,
                  [](TSMONotifyInfo *pt) {
                      Ctx *pc = static_cast<Ctx *>(pt->pvContext);
                      char sz[64];
                      uint32_t dw = sizeof(sz);
                      TDeviceProperty tProp = {};
                      std::strcpy(tProp.szHost, "192.0.2.10");
                      tProp.iHttpPort = 80;
                      // This variant takes the agent and the settings directly instead of a
                      // device, so it has to recognise the scheduler thread without a device
                      // record.
                      pc->vGot.push_back(
                          ServerController_SendHttpCommandReadEx(pc->hAgent, &tProp, "/x.cgi", 0, sz, &dw, 100));
                      pc->vGot.push_back(
                          ServerController_SendHttpCommandRead(pc->ptDev, "/x.cgi", 0, sz, &dw, nullptr));
                      pc->vGot.push_back(ServerController_SendHttpCommand(pc->ptDev, "/x.cgi", 0));
                      pc->vGot.push_back(ServerController_Disconnect(pc->ptDev, 1));
                      return 0;
                  },
                  &ctx, 0),
              S_OK);
    // Runs the callback on the test's own thread, which counts as the scheduler thread for the
    // length of this call.
    ASSERT_EQ(SchedulerAgent_RunOnce(m_hAgent), S_OK);
    // Comparing the whole list also proves that the callback ran, since an empty list would not
    // match.
    EXPECT_EQ(ctx.vGot, std::vector<SCODE>(4, SCHED_E_ON_SCHEDULER));
    EXPECT_EQ(ctx.ptDev->dwRequestsInFlight, 0u);
}

// Slots are handed out as 0 to 9 in order, an eleventh request is refused, and a slot given back
// is the next one handed out.
TEST_F(DriverCoreTest, TenRequestSlotsThenRefusalWithCountUnchanged)
{
    TServerControllerDevRec *ptDev = ServerController_DevRec(NewDevice());
    std::vector<uint32_t> v;
    for (int i = 0; i < 10; ++i) {
        // 99 is not a slot number, so the check below fails if the call reports success without
        // writing one.
        uint32_t dw = 99;
        ASSERT_EQ(CommonFunc_AllocRequestSlot(ptDev, &dw), S_OK);
        EXPECT_EQ(dw, (uint32_t)i);
        v.push_back(dw);
    }
    uint32_t dw = 99;
    EXPECT_EQ(CommonFunc_AllocRequestSlot(ptDev, &dw), SC_E_TOO_MANY_REQUESTS);
    // The refused request must not be counted. A count of 11 could not return to zero with ten
    // releases, and the device would look busy for good.
    EXPECT_EQ(ptDev->tBase.dwRequestsInFlight, 10u);
    CommonFunc_ReleaseRequestSlot(ptDev, 4);
    ASSERT_EQ(CommonFunc_AllocRequestSlot(ptDev, &dw), S_OK);
    EXPECT_EQ(dw, 4u);
    // Slot 4 was released and taken again, so the list still names ten slots that are each held
    // once.
    for (uint32_t i : v)
        CommonFunc_ReleaseRequestSlot(ptDev, i);
    EXPECT_EQ(ptDev->tBase.dwRequestsInFlight, 0u);
    EXPECT_EQ(OSEvent_TryWait(ptDev->tBase.hIdleEvent), 0);
}

// Disconnect and cancel exclude each other on one device. The first disconnect stays pending
// because nothing runs the agent yet, which keeps the device busy for the next two calls.
TEST_F(DriverCoreTest, OneDisconnectOrCancelAtATime)
{
    TServerControllerDevInfo *ptDev = NewDevice();
    EXPECT_EQ(ServerController_Disconnect(ptDev, 0), SC_S_STARTED);
    EXPECT_EQ(ServerController_Disconnect(ptDev, 0), SC_E_DISCONNECT_BUSY);
    // A slot and handle built by hand, with no request behind them; the cancel needs them just to
    // find its way to the busy device.
    TServerControllerRequestSlot tSlot = {};
    tSlot.ptDevice = ServerController_DevRec(ptDev);
    TServerControllerRequest tHandle = {};
    tHandle.ptSlot = &tSlot;
    EXPECT_EQ(ServerController_CancelHttpRequest(&tHandle), SC_E_DISCONNECT_BUSY);
    // Runs the scheduler until the pending disconnect has dropped its token. The limit of 100
    // rounds turns a disconnect that does not finish into a failed check instead of an endless
    // loop.
    for (int i = 0; i < 100 && ptDev->ptDisconnToken != nullptr; ++i)
        SchedulerAgent_RunOnce(m_hAgent);
    EXPECT_EQ(ptDev->ptDisconnToken, nullptr);
    // No requests in flight: the release does not wait.
    EXPECT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    EXPECT_EQ(ptDev, nullptr);
}

// One request to compose, with the pieces its text must contain in vHave and those it must not
// contain in vLack.
struct TComposeCase {
    const char *pszName;
    const char *pszCommand;
    int32_t bPost;
    int iScheme;  // SC_AUTH_*
    std::vector<std::string> vHave;
    std::vector<std::string> vLack;
};

// Composes requests for an HTTPS device and searches the text. With bPost set, the part after the
// question mark moves into the body: "a=1" gives a Content-Length of 3 and must not show up in the
// request line. A GET keeps it in the target and sends no length.
TEST_F(DriverCoreTest, HttpsRequestText)
{
    TServerControllerDevRec *ptDev = ServerController_DevRec(NewDevice("192.0.2.11", 1));
    const TComposeCase kCases[] = {
        {"post body",
         "/cgi-bin/admin/setparam.cgi?a=1",
         1,
         SC_AUTH_NONE,
         {"POST /cgi-bin/admin/setparam.cgi HTTP/1.1\r\n", "Content-Length: 3\r\n", "\r\n\r\na=1",
          "Host: 192.0.2.11\r\n", "User-Agent: QRLN (ver=40)\r\n"},
         {"Authorization", "?a=1"}},
        {"get target",
         "/cgi-bin/admin/getparam.cgi?system_hostname",
         0,
         SC_AUTH_NONE,
         {"GET /cgi-bin/admin/getparam.cgi?system_hostname HTTP/1.1\r\n"},
         {"Content-Length", "Authorization"}},
        {"basic when asked", "/x.cgi", 0, SC_AUTH_BASIC, {"Authorization: Basic cm9vdDpwdw==\r\n"}, {"Digest"}},
        {"digest qop",
         "/x.cgi?a",
         0,
         SC_AUTH_DIGEST,
         {"Authorization: Digest username=\"root\",realm=\"cam\",nonce=\"n1\",uri=\"/x.cgi?a\"", ",qop=auth,",
          "nc=00000001", "cnonce=\"", "response=\""},
         {"Basic"}},
    };
    for (const auto &c : kCases) {
        // Every case gets the same stored challenge, so the scheme alone decides on the
        // Authorization line. With SC_AUTH_NONE no credentials may go out even though a challenge
        // is there.
        TSCAuthState tAuth = {};
        tAuth.iScheme = c.iScheme;
        std::strcpy(tAuth.tChallenge.szRealm, "cam");
        std::strcpy(tAuth.tChallenge.szNonce, "n1");
        std::strcpy(tAuth.tChallenge.szQop, "auth");
        char sz[SC_HTTPS_REQUEST_SIZE];
        uint32_t dwLen = 0;
        ASSERT_EQ(SSLCommonFunc_ComposeRequest(ptDev, c.pszCommand, c.bPost, &tAuth, sz, sizeof(sz), &dwLen), S_OK)
            << c.pszName;
        // Built from the reported length and not from a terminator, so a length that is too short
        // would lose the end of the body and fail the search.
        std::string str(sz, dwLen);
        for (const auto &h : c.vHave)
            EXPECT_NE(str.find(h), std::string::npos) << c.pszName << ": " << h << "\n" << str;
        for (const auto &l : c.vLack)
            EXPECT_EQ(str.find(l), std::string::npos) << c.pszName << ": " << l << "\n" << str;
    }
    // Nothing from the command may start a header line of its own.
    TSCAuthState tAuth = {};
    char sz[SC_HTTPS_REQUEST_SIZE];
    uint32_t dwLen = 0;
    // A line break inside the command would let its remainder pass as another header, here "X: y",
    // so the whole command is refused.
    EXPECT_EQ(SSLCommonFunc_ComposeRequest(ptDev, "/x.cgi?a\r\nX: y", 0, &tAuth, sz, sizeof(sz), &dwLen),
              ERR_INVALID_ARG);
    // Forty bytes cannot hold this request: "POST /x.cgi HTTP/1.1" and the Host line with their
    // line ends already take 22 and 18. The result must be an error, not a shortened request.
    EXPECT_EQ(SSLCommonFunc_ComposeRequest(ptDev, "/x.cgi?a=1", 1, &tAuth, sz, 40, &dwLen), SMOHTTP_E_REQUEST_TOO_LONG);
}

// Feeds complete reply headers to the check and looks at the result, the scheme chosen for the
// next try and the length. A retry is asked for when the challenge offers something stronger than
// what was already sent; a repeated or weaker offer ends in SMOHTTP_E_AUTH with the scheme
// unchanged.
TEST(DriverHttpsHeader, StatusChallengesAndLength)
{
    const char *kBasic = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    const char *kDigest = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", "
                          "qop=\"auth\"\r\n\r\n";
    // Basic is listed first on purpose, so that choosing Digest shows a preference and not just
    // the order of the lines.
    const char *kBoth = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
                        "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n\r\n";
    // iSchemeBefore is what the refused request had used, and bUser tells whether there is a user
    // name to answer with. The two large lengths sit on either side of the 32-bit limit:
    // 4294967295 still fits and is reported as over the bound, while 4294967296 would become 0 if
    // it wrapped and is treated as no length.
    struct {
        const char *pszName;
        const char *pszHeader;
        int iSchemeBefore;
        int bUser;
        SCODE scWant;
        int iSchemeAfter;
        uint32_t dwLength;
        uint32_t bHasLength;
    } const kCases[] = {
        {"200 with length", "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n", 0, 1, S_OK, 0, 4000, 1},
        {"200 without length", "HTTP/1.0 200 OK\r\n\r\n", 0, 1, S_OK, 0, 0, 0},
        {"length over the bound", "HTTP/1.1 200 OK\r\ncontent-length: 4294967295\r\n\n", 0, 1, SC_E_REPLY_LENGTH, 0,
         4294967295u, 1},
        {"length that wraps counts as none", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", 0, 1, S_OK, 0, 0,
         0},
        {"302", "HTTP/1.1 302 Found\r\n\r\n", 0, 1, SMOHTTP_E_STATUS, 0, 0, 0},
        {"404", "HTTP/1.1 404 Not Found\r\n\r\n", 0, 1, SMOHTTP_E_NOT_FOUND, 0, 0, 0},
        {"no status", "SSH-2.0\r\n\r\n", 0, 1, SMOHTTP_E_NO_STATUS, 0, 0, 0},
        {"basic asked first", kBasic, SC_AUTH_NONE, 1, SMOHTTP_S_RETRY, SC_AUTH_BASIC, 0, 0},
        {"basic refused", kBasic, SC_AUTH_BASIC, 1, SMOHTTP_E_AUTH, SC_AUTH_BASIC, 0, 0},
        {"no step down from digest", kBasic, SC_AUTH_DIGEST, 1, SMOHTTP_E_AUTH, SC_AUTH_DIGEST, 0, 0},
        {"digest asked", kDigest, SC_AUTH_NONE, 1, SMOHTTP_S_RETRY, SC_AUTH_DIGEST, 0, 0},
        {"digest after basic", kDigest, SC_AUTH_BASIC, 1, SMOHTTP_S_RETRY, SC_AUTH_DIGEST, 0, 0},
        {"digest refused", kDigest, SC_AUTH_DIGEST, 1, SMOHTTP_E_AUTH, SC_AUTH_DIGEST, 0, 0},
        {"digest preferred", kBoth, SC_AUTH_NONE, 1, SMOHTTP_S_RETRY, SC_AUTH_DIGEST, 0, 0},
        {"no user", kBasic, SC_AUTH_NONE, 0, SMOHTTP_E_AUTH, SC_AUTH_NONE, 0, 0},
    };
    for (const auto &c : kCases) {
        TSCAuthState tAuth = {};
        tAuth.iScheme = c.iSchemeBefore;
        // No case expects a 7, so an output that the check left unwritten shows up in the
        // comparisons below.
        uint32_t dwLength = 7, bHas = 7;
        SCODE sc = SSLCommonFunc_CheckResponseHeader(c.pszHeader, (uint32_t)std::strlen(c.pszHeader), &tAuth, c.bUser,
                                                     &dwLength, &bHas);
        EXPECT_EQ(sc, c.scWant) << c.pszName;
        EXPECT_EQ(tAuth.iScheme, c.iSchemeAfter) << c.pszName;
        // The length outputs are compared just for replies whose length was judged; for the other
        // results the test makes no demand on them.
        if (c.scWant == S_OK || c.scWant == SC_E_REPLY_LENGTH) {
            EXPECT_EQ(dwLength, c.dwLength) << c.pszName;
            EXPECT_EQ(bHas, c.bHasLength) << c.pszName;
        }
        // The next request is computed from the stored challenge, so a retry with Digest is of use
        // only if the nonce was taken over. Both texts that lead here carry "abc".
        if (c.iSchemeAfter == SC_AUTH_DIGEST && sc == SMOHTTP_S_RETRY) {
            EXPECT_STREQ(tAuth.tChallenge.szNonce, "abc") << c.pszName;
        }
    }
}

TEST(DriverHttpsHelpers, Base64EncodeTerminatesAndNopSucceeds)
{
    char sz[16];
    // Filled with a visible character so that a missing terminator makes the text comparison fail.
    // The seven bytes of input give twelve characters plus the terminator, which fits in sixteen.
    std::memset(sz, 'x', sizeof(sz));
    EXPECT_STREQ(SSLCommonFunc_Base64Encode((const uint8_t *)"root:pa", 7, sz), "cm9vdDpwYQ==");
    EXPECT_STREQ(SSLCommonFunc_Base64Encode(nullptr, 0, sz), "");
    EXPECT_EQ(SSLCommonFunc_Nop(), S_OK);
}

// Sends events through the driver's callback and checks the number, data and context that the
// caller's own function receives, and that its answer comes back unchanged.
TEST_F(DriverCoreTest, CertificateEventsMapToTheCallersNumbers)
{
    TServerControllerDevRec *ptDev = ServerController_DevRec(NewDevice("192.0.2.11", 1));
    // Without a callback every event is accepted (the library record pins it).
    EXPECT_EQ(SSLCommonFunc_EventCallback(ptDev, SSLSOCKET_EV_ASK_ACCEPT, (uintptr_t) "cam"), 0);
    // Static because the callback is a plain function pointer and its lambda cannot capture; it is
    // cleared next since it outlives a single run of the test.
    static std::vector<std::pair<int32_t, uintptr_t>> s_vSeen;
    s_vSeen.clear();
    ptDev->tHttps.pfCertEvent = [](void *pv, int32_t iEvent, uintptr_t uData) -> int32_t {
        EXPECT_EQ(pv, (void *)&s_vSeen);
        s_vSeen.push_back({iEvent, uData});
        // Differs from the 0 given when no callback is set, so the 7 expected below must have come
        // from here.
        return 7;
    };
    ptDev->tHttps.pvCertContext = &s_vSeen;
    EXPECT_EQ(SSLCommonFunc_EventCallback(ptDev, SSLSOCKET_EV_ASK_ACCEPT, 11), 7);
    SSLCommonFunc_EventCallback(ptDev, SSLSOCKET_EV_CERT_PROBLEM, 12);
    SSLCommonFunc_EventCallback(ptDev, SSLSOCKET_EV_VERIFY, 13);
    // Passed as a bare number, and it has to arrive as the same 4, after the three named events
    // have arrived as 1, 2 and 3.
    SSLCommonFunc_EventCallback(ptDev, 4, 14);
    EXPECT_EQ(s_vSeen, (std::vector<std::pair<int32_t, uintptr_t>>{{1, 11}, {2, 12}, {3, 13}, {4, 14}}));
}

// Follows a commit from the change list to the command text and back to what is cleared after
// success, then checks that a commit without changes finishes without a request.
TEST_F(DriverCoreTest, CommitTextAndWhatASuccessClears)
{
    TServerControllerDevRec *ptDev = ServerController_DevRec(NewDevice());
    char szCommand[SC_COMMAND_MAX + 1], szSent[SC_CHANGE_LIST_SIZE];
    int bEmpty = 0;
    ASSERT_EQ(ScDev_ComposeCommit(ptDev, szCommand, szSent, &bEmpty), S_OK);
    // The command is composed even when nothing changed, so the flag and not the text tells the
    // caller that there is nothing to send.
    EXPECT_TRUE(bEmpty);
    EXPECT_STREQ(szCommand, "/cgi-bin/admin/setparam.cgi?&system_reset=1");

    // Each change ends in its own "&", and the fixed end of the command begins with another, which
    // explains the "&&" expected before system_reset.
    std::strcpy(ptDev->szChangeList, "a=1&b=x%20y&");
    ASSERT_EQ(ScDev_ComposeCommit(ptDev, szCommand, szSent, &bEmpty), S_OK);
    EXPECT_FALSE(bEmpty);
    EXPECT_STREQ(szCommand, "/cgi-bin/admin/setparam.cgi?a=1&b=x%20y&&system_reset=1");
    // A change made while the commit travelled stays for the next one.
    std::strcat(ptDev->szChangeList, "c=3&");
    // Works from the text saved when the command was composed and not from the current list, so
    // "c=3&" survives although it was added before the clearing.
    ScDev_ClearSentChanges(ptDev, szSent);
    EXPECT_STREQ(ptDev->szChangeList, "c=3&");

    // The longest text the list can hold. The fixed path and ending no longer fit around it, so
    // composing must fail rather than cut off a change.
    std::string strBig(SC_CHANGE_LIST_SIZE - 1, 'v');
    std::strcpy(ptDev->szChangeList, strBig.c_str());
    EXPECT_EQ(ScDev_ComposeCommit(ptDev, szCommand, szSent, &bEmpty), SC_E_COMMAND_TOO_LONG);
    // An empty commit sends nothing and succeeds at once.
    ptDev->szChangeList[0] = '\0';
    ptDev->bConnected = 1;
    EXPECT_EQ(ServerController_UpdateRemoteConfig(&ptDev->tBase), S_OK);
    static int s_iCalls = 0;
    // Counts a call only when it reports S_OK, so a notify that carries an error would leave the
    // count at 0.
    TServerManagerNotify tNotify = {[](TServerManagerNotifyInfo *p) { s_iCalls += p->scResult == S_OK; }, nullptr};
    EXPECT_EQ(ServerController_UpdateRemoteConfigAsync(&ptDev->tBase, &tNotify), S_OK);
    // Nothing has run the agent since the call, so the notify must have come from inside
    // UpdateRemoteConfigAsync itself, before it returned.
    EXPECT_EQ(s_iCalls, 1);
    EXPECT_EQ(ptDev->tBase.dwRequestsInFlight, 0u);
}

}  // namespace
