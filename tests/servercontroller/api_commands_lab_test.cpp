// The public command calls on opened handles of both generations, against the
// device simulator: what each call refuses before anything is sent (argument,
// handle, opened flag, generation and flag checks, the POST URL limit), and
// that what it lets through reaches the device.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApiLabSuite.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "servercontroller/ServerManager.h"
#include "servermanager/SchedulerAgent.h"

namespace {

// Indexed by kCur and kOld, so the order here must match the enum below and the device list given
// to the simulator.
const char *kIp[2] = {"192.0.2.60", "192.0.2.61"};  // current, older
// Requests() adds the generation index to this: 0x60 selects the current device's log entries,
// 0x61 the older one's.
const unsigned kFirstMac = 0x60;
// These values are array indexes into kIp, m_apd, Row::asc and Row::abSent, so they must stay 0
// and 1.
enum { kCur, kOld };
// A marker for the table, not an expected code: the loop then accepts any failure except
// ERR_INVALID_ARG.
const SCODE kDriverRefuses = 1;  // past the public layer, the driver's own refusal
// Also a marker. The loop moves on before making the call, so the abSent entry beside it is not
// read.
const SCODE kSkip = 2;           // not asked of this generation

// Receives the result of an asynchronous command. The object must outlive the command, because its
// address travels as the callback's context.
struct Notified {
    std::atomic<int> iCount{0};
    SCODE sc = 0;
    static void On(TServerManagerNotifyInfo *p)
    {
        Notified *n = (Notified *)p->pvContext;
        // Stored before the atomic increment, so a thread that has seen the count above 0 also
        // sees this result.
        n->sc = p->scResult;
        n->iCount++;
    }
};

// Gives a call a valid callback, so that a refusal must come from some other check than the one on
// the notify argument.
void DoNothing(TServerManagerNotifyInfo *)
{
}

// Shared by the table's rows, which run one after another. OrderOfTheChecks has its own local
// buffer and size that hide these.
char szBuf[4096];
uint32_t dwSize;
// Sets the size afresh for each call, so a value left by an earlier row cannot leak into the next.
// The pointer is always to the same variable, so two results cannot be held at once.
uint32_t *Sized(uint32_t n)
{
    dwSize = n;
    return &dwSize;
}

// A command URL of exactly n characters that both generations answer.
std::string Url(size_t n)
{
    // This prefix is 37 characters long, so Url(2048) appends 2011 letters. A length below 37
    // would wrap the unsigned subtraction and make the string constructor throw.
    std::string s = "/cgi-bin/admin/setparam.cgi?p0_value=";
    return s + std::string(n - s.size(), 'a');
}

// The simulator with its two devices is created once for the suite, while each test gets freshly
// opened handles. The request log therefore spans tests, and checks compare it with a count taken
// beforehand.
class ApiCommandsLabTest : public ApiLabSuite<ApiCommandsLabTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("api-commands-lab"))
            return;
        // Starts with a comma because it is a run of members to be added to a JSON object, not an
        // object of its own. p0_value is the parameter the test URLs set.
        const std::string strCur = ",\"firmware\":\"CAM1000-VVTK-0100a\",\"params\":"
                                   "{\"capability_api_httpversion\":\"0301a\",\"p0_value\":\"v0\"}";
        const std::string strOld = ",\"older\":true,\"model\":\"IP3120\",\"firmware\":\"IP3120-VVTK-0100a\","
                                   "\"http_password\":\"pw\",\"older_di\":\"10\"";
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        // The position in this list decides the MAC, counted up from kFirstMac. Swapping the
        // devices would make Requests() read the other one's log.
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(
            s_strDir, std::vector<nxdevsim::Device>{{kIp[kCur], strCur}, {kIp[kOld], strOld}}, kFirstMac, "", tOpt);
    }
    // Opens both handles and confirms the detected generation, since the expectations in the tests
    // depend on it. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ApiLabSuite::SetUp();
        // The handles stay null in this case, which TearDown allows for.
        if (m_ptC == nullptr)
            return;
        for (int g : {kCur, kOld}) {
            // Stored in the member before anything is asserted, so TearDown still deletes the
            // handle if opening it fails.
            m_apd[g] = NewDevice(kIp[g]);
            char szModel[64] = {};
            ASSERT_EQ(ServerManager_OpenDeviceBlock(m_apd[g], szModel, sizeof(szModel)), S_OK) << kIp[g];
            // Neither 0 nor 1, so a call that succeeds without writing its answer fails the
            // comparison below.
            int bCurrent = -1;
            ASSERT_EQ(ServerManager_IsCurrentGeneration(m_apd[g], &bCurrent), S_OK);
            ASSERT_EQ(bCurrent, g == kCur ? 1 : 0);
        }
    }
    void TearDown() override
    {
        // By reference, so that the delete call receives the address of the member itself and not
        // of a copy.
        for (TServerManagerDevice *&d : m_apd)
            if (d != nullptr) {
                // EXPECT and not ASSERT: a failure on the first handle must not skip the second or
                // the base class's TearDown.
                EXPECT_EQ(ServerManager_DeleteDevice(&d), S_OK);
            }
        ApiLabSuite::TearDown();
    }

    // Finds a device's requests by its MAC. The surrounding quotes make the filter match the
    // complete JSON string value.
    static std::vector<std::string> Requests(int g)
    {
        return s_pLab->Sim().Events("http_request", "\"" + nxdevsim::LogMacOf(kFirstMac + (unsigned)g) + "\"");
    }

    TServerManagerDevice *m_apd[2] = {};
};

// Each row: the call, its result on a current and on an older device, and
// whether a request reached the device. Every refusal sends nothing.
TEST_F(ApiCommandsLabTest, ChecksThenTheDriverOnBothGenerations)
{
    using Call = std::function<SCODE(TServerManagerDevice *)>;
    // These are static so that the rows' lambdas can use them without a capture. On the older
    // device three outputs give ERR_NOT_SUPPORTED with either flag, while one output with flag 1
    // gives SM_E_GENERATION: the count is checked ahead of the flag.
    static const int32_t aiThree[3] = {1, 2, 1};
    static const int32_t aiOne[1] = {1};
    static int32_t aiStates[8];
    static uint32_t dwCount;
    static TMDInfo tMd;
    static TPMInfo tPm;
    // The rows that use these bytes all expect a refusal, so they never reach a device.
    static const uint8_t abyData[] = {0x81, 0x01, 0x06, 0x01, 0xff};
    static const TServerManagerNotify tQuiet = {DoNothing, nullptr};
    // The structure is present but its callback is null. The older device answers ERR_INVALID_ARG
    // to this even though it does not support privacy masks, so the callback is checked before the
    // generation.
    static const TServerManagerNotify tNoCallback = {nullptr, nullptr};
    // Both arrays are indexed by generation: {S_OK, ERR_NOT_SUPPORTED} with {1, 0} means the
    // current device gets a request and the older call is refused unsent.
    struct Row {
        const char *pszName;
        Call fn;
        SCODE asc[2];
        int abSent[2];
    };
    // The lambdas hold these by reference, so they must live until the loop has run.
    const std::string str2048 = Url(2048), str2049 = Url(2049);
    // Widened character by character, which keeps the length exact because the URL is plain ASCII.
    const std::wstring wstr2048(str2048.begin(), str2048.end()), wstr2049(str2049.begin(), str2049.end());
    // Rows run in this order on the same two handles. Where a call breaks two rules at once, the
    // expected code fixes which check comes first: cancelling a null request gives ERR_INVALID_ARG
    // on the current device but ERR_NOT_SUPPORTED on the older, where the generation is tested
    // first.
    const Row k[] = {
        // The POST URL limit: 2048 characters pass, 2049 are refused; without the flag the driver decides.
        // The older driver's own fields hold far less, so it refuses a long URL itself.
        {"post 2048",
         [&](auto d) { return ServerManager_SendHttpCommandBlock(d, str2048.c_str(), 1); },
         {S_OK, kDriverRefuses},
         {1, 0}},
        {"post 2049",
         [&](auto d) { return ServerManager_SendHttpCommandBlock(d, str2049.c_str(), 1); },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        {"get 2049",
         [&](auto d) { return ServerManager_SendHttpCommandBlock(d, str2049.c_str(), 0); },
         {SC_E_COMMAND_TOO_LONG, kSkip},
         {0, 0}},
        {"read post 2049",
         [&](auto d) {
             // Buffer and size are valid here, which leaves the URL length as the reason for the
             // refusal.
             return ServerManager_SendHttpCommandReadBlock(d, str2049.c_str(), 1, szBuf, Sized(sizeof(szBuf)), nullptr);
         },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        {"wide post 2048",
         [&](auto d) { return ServerManager_SendHttpCommandBlockW(d, wstr2048.c_str(), 1); },
         {S_OK, kDriverRefuses},
         {1, 0}},
        {"wide post 2049",
         [&](auto d) { return ServerManager_SendHttpCommandBlockW(d, wstr2049.c_str(), 1); },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        {"no url",
         [](auto d) { return ServerManager_SendHttpCommandBlock(d, nullptr, 0); },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        {"read size 0",
         [](auto d) {
             // The size pointer is valid and the value behind it is 0, so this tests the value and
             // not a missing pointer.
             return ServerManager_SendHttpCommandReadBlock(d, "/cgi-bin/sysinfo.cgi", 0, szBuf, Sized(0), nullptr);
         },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        {"read sysinfo",
         [](auto d) {
             std::memset(szBuf, 0, sizeof(szBuf));
             // Offers 4095 of the 4096 cleared bytes, so the last one stays zero and strstr stops
             // inside the buffer however long the reply is.
             SCODE sc = ServerManager_SendHttpCommandReadBlock(d, "/cgi-bin/sysinfo.cgi", 0, szBuf,
                                                               Sized(sizeof(szBuf) - 1), nullptr);
             EXPECT_NE(std::strstr(szBuf, "Model="), nullptr) << szBuf;
             return sc;
         },
         {S_OK, S_OK},
         {1, 1}},
        // Generation gates.
        {"https block",
         [](auto d) { return ServerManager_SendHttpsCommandBlock(d, "/cgi-bin/sysinfo.cgi", 0); },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"https read",
         [](auto d) {
             return ServerManager_SendHttpsCommandReadBlock(d, "/cgi-bin/sysinfo.cgi", 0, szBuf, Sized(16), nullptr);
         },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"https async",
         [](auto d) { return ServerManager_SendHttpsCommand(d, "/cgi-bin/sysinfo.cgi", 0, &tQuiet, nullptr); },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"https wide",
         [](auto d) { return ServerManager_SendHttpsCommandBlockW(d, L"/cgi-bin/sysinfo.cgi", 0); },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"read part",
         [](auto d) {
             // The address of dwCount is not a request. It is merely non-null, to get past the
             // argument check that the next row triggers, and kSkip keeps it away from the current
             // generation.
             return ServerManager_ReadHttpDataBlock(d, (TServerControllerRequest *)&dwCount, szBuf, Sized(16));
         },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"read part no request",
         [](auto d) { return ServerManager_ReadHttpDataBlock(d, nullptr, szBuf, Sized(16)); },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        {"close request",
         [](auto d) { return ServerManager_CloseHttpRequest(d, (TServerControllerRequest *)&dwCount); },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"cancel request",
         [](auto d) { return ServerManager_CancelHttpRequest(d, nullptr); },
         {ERR_INVALID_ARG, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"async read",
         [](auto d) {
             // Here the current generation is the one that refuses, as with the two UART
             // write-read calls further down.
             return ServerManager_SendHttpCommandRead(d, "/cgi-bin/sysinfo.cgi", 0, szBuf, Sized(16), &tQuiet);
         },
         {ERR_NOT_SUPPORTED, kSkip},
         {0, 0}},
        // Camera control: command 12 needs its text; command 25 and flag 1 are beyond an older device.
        {"camera 12 empty",
         [](auto d) { return ServerManager_CameraControlBlock(d, 1, 12, "", 0); },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        {"camera 25",
         [](auto d) { return ServerManager_CameraControlBlock(d, 1, 25, "home", 0); },
         {kSkip, SM_E_GENERATION},
         {0, 0}},
        {"camera flag 1",
         [](auto d) { return ServerManager_CameraControlBlock(d, 1, 1, nullptr, 1); },
         {kSkip, SM_E_GENERATION},
         {0, 0}},
        {"click flag 1",
         [](auto d) { return ServerManager_ClickToMoveBlock(d, 1, 0, 10, 10, 320, 240, 1); },
         {kSkip, SM_E_GENERATION},
         {0, 0}},
        // Serial ports.
        {"uart no data",
         [](auto d) { return ServerManager_UartWriteBlock(d, 1, nullptr, 4, 0); },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        {"uart flag 1",
         [](auto d) { return ServerManager_UartWriteBlock(d, 1, abyData, sizeof(abyData), 1); },
         {kSkip, SM_E_GENERATION},
         {0, 0}},
        {"uart write-read",
         [](auto d) {
             return ServerManager_UartWriteReadBlock(d, 1, abyData, sizeof(abyData), szBuf, Sized(16), 0, 100);
         },
         {ERR_NOT_SUPPORTED, kSkip},
         {0, 0}},
        {"uart write-read no buffer",
         [](auto d) {
             // The same call as the row above but without a buffer. The code changes to
             // ERR_INVALID_ARG, so arguments are checked before the generation.
             return ServerManager_UartWriteReadBlock(d, 1, abyData, sizeof(abyData), nullptr, Sized(16), 0, 100);
         },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        {"uart write-read async",
         [](auto d) { return ServerManager_UartWriteRead(d, 1, abyData, 0, 16, 0, 100, &tQuiet, 0); },
         {ERR_NOT_SUPPORTED, kSkip},
         {0, 0}},
        // Digital inputs and outputs.
        {"di",
         [](auto d) {
             // The capacity of aiStates, in elements. It is set inside the lambda because the call
             // gets a pointer to it and the loop runs the lambda once per generation.
             dwCount = 8;
             return ServerManager_GetDIStatusBlock(d, aiStates, &dwCount);
         },
         {S_OK, S_OK},
         {1, 1}},
        {"do get",
         [](auto d) {
             dwCount = 8;
             return ServerManager_GetDOStatusBlock(d, aiStates, &dwCount);
         },
         {S_OK, ERR_NOT_SUPPORTED},
         {1, 0}},
        {"do get async no notify",
         [](auto d) { return ServerManager_GetDOStatus(d, nullptr, 0); },
         {ERR_INVALID_ARG, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"do set one", [](auto d) { return ServerManager_SetDOStatusBlock(d, aiOne, 1, 0); }, {S_OK, S_OK}, {1, 1}},
        {"do set three",
         [](auto d) { return ServerManager_SetDOStatusBlock(d, aiThree, 3, 0); },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"do set three flag 1",
         [](auto d) { return ServerManager_SetDOStatusBlock(d, aiThree, 3, 1); },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"do set flag 1",
         [](auto d) { return ServerManager_SetDOStatusBlock(d, aiOne, 1, 1); },
         {kSkip, SM_E_GENERATION},
         {0, 0}},
        {"do set none",
         [](auto d) { return ServerManager_SetDOStatusBlock(d, aiOne, 0, 0); },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
        // Windows.
        {"motion get", [](auto d) { return ServerManager_GetMotionWindowBlock(d, 1, &tMd); }, {S_OK, S_OK}, {1, 1}},
        {"motion set flag 1",
         [](auto d) { return ServerManager_SetMotionWindowBlock(d, 1, &tMd, 1); },
         {kSkip, SM_E_GENERATION},
         {0, 0}},
        {"motion get async",
         [](auto d) { return ServerManager_GetMotionWindow(d, 1, &tQuiet, 0); },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"privacy get",
         [](auto d) { return ServerManager_GetPrivacyMaskBlock(d, 1, &tPm); },
         {S_OK, ERR_NOT_SUPPORTED},
         {1, 0}},
        {"privacy set",
         [](auto d) { return ServerManager_SetPrivacyMaskBlock(d, 1, &tPm, 0); },
         {kSkip, ERR_NOT_SUPPORTED},
         {0, 0}},
        {"privacy set async no callback",
         [](auto d) { return ServerManager_SetPrivacyMask(d, 1, &tPm, &tNoCallback, 0); },
         {ERR_INVALID_ARG, ERR_INVALID_ARG},
         {0, 0}},
    };
    for (const Row &r : k) {
        for (int g : {kCur, kOld}) {
            if (r.asc[g] == kSkip)
                continue;
            SCOPED_TRACE(std::string(r.pszName) + (g == kCur ? " / current" : " / older"));
            // The log already holds requests from opening the device and from earlier rows, so the
            // difference counts and not the total.
            size_t nBefore = Requests(g).size();
            SCODE sc = r.fn(m_apd[g]);
            // ERR_INVALID_ARG is what the public layer returns for 2049 characters. Any other
            // failure at 2048 shows that the length check let the URL through.
            if (r.asc[g] == kDriverRefuses) {
                EXPECT_TRUE(SCODE_FAILED(sc)) << std::hex << sc;
                EXPECT_NE(sc, ERR_INVALID_ARG);
            } else {
                EXPECT_EQ(sc, r.asc[g]) << std::hex << sc;
            }
            // Asks whether the log grew, not by how much, so a call that costs several requests
            // passes too. There is no wait, so a blocking call's request must be in the log when
            // it returns.
            EXPECT_EQ(Requests(g).size() > nBefore, r.abSent[g] != 0);
        }
    }
}

// What the device receives: the older device gets the wide URL converted,
// and an asynchronous command reports through its callback.
TEST_F(ApiCommandsLabTest, WideUrlAndAsynchronousCommand)
{
    // Switches the character type locale for this test and puts it back on every exit, including
    // the early return of a failed ASSERT.
    struct Locale {
        // Passing null only queries. The name is copied because a later setlocale call may
        // overwrite the returned text, and this initializer runs before the constructor body
        // changes the locale.
        std::string strWas = std::setlocale(LC_CTYPE, nullptr);
        Locale() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
        ~Locale() { std::setlocale(LC_CTYPE, strWas.c_str()); }
    } tLocale;
    for (int g : {kCur, kOld}) {
        SCOPED_TRACE(g == kCur ? "current" : "older");
        ASSERT_EQ(ServerManager_SendHttpCommandBlockW(m_apd[g], L"/cgi-bin/admin/setparam.cgi?p0_value=caf\u00e9", 0),
                  S_OK);
        std::vector<std::string> v = Requests(g);
        // Must be fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(v.empty());
        // Converted to UTF-8; the request line carries the bytes as they are.
        // (the log writes each byte of the request line as one escaped character)
        EXPECT_NE(v.back().find("\"target\": \"/cgi-bin/admin/setparam.cgi?p0_value=caf\\u00c3\\u00a9\""),
                  std::string::npos)
            << v.back();

        // New for each generation, so the count starts at 0 and the older device's wait cannot be
        // met by the current one's callback.
        Notified n;
        const TServerManagerNotify tN = {Notified::On, &n};
        size_t nBefore = Requests(g).size();
        ASSERT_EQ(
            ServerManager_SendHttpCommand(m_apd[g], "/cgi-bin/admin/setparam.cgi?p0_value=async", 0, &tN, nullptr),
            S_OK);
        // The callback may run on another thread. Waiting for the count also makes it valid to
        // read n.sc afterwards.
        ASSERT_TRUE(nxtest::PollUntil([&] { return n.iCount.load() > 0; }, 10000));
        EXPECT_EQ(n.sc, S_OK);
        EXPECT_EQ(n.iCount.load(), 1);
        // The callback and the simulator's log are independent, so the entry may appear a little
        // after the result; hence a second wait.
        ASSERT_TRUE(nxtest::PollUntil([&] { return Requests(g).size() > nBefore; }, 3000));
        EXPECT_EQ(Field(Requests(g).back(), "target"), "/cgi-bin/admin/setparam.cgi?p0_value=async");
    }
    // A wide text the locale cannot convert is refused before anything leaves.
    size_t nBefore = Requests(kOld).size();
    const wchar_t awszBad[] = {L'/', (wchar_t)0xD800, 0};
    EXPECT_EQ(ServerManager_SendHttpCommandBlockW(m_apd[kOld], awszBad, 0), SM_E_CONVERSION);
    EXPECT_EQ(Requests(kOld).size(), nBefore);
}

// The order of the checks on a handle that was never opened, and on none.
TEST_F(ApiCommandsLabTest, OrderOfTheChecks)
{
    // Kept out of m_apd, so TearDown does not know it and the test has to delete it itself.
    TServerManagerDevice *d = NewDevice(kIp[kCur]);  // never opened: generation 0
    static const uint8_t abyData[] = {1, 2};
    static const TServerManagerNotify tQuiet = {DoNothing, nullptr};
    char szBuf[16];
    uint32_t dwSize = sizeof(szBuf);
    size_t nBefore = Requests(kCur).size();
    // Arguments first, then the handle, then the opened flag.
    EXPECT_EQ(ServerManager_SendHttpCommandBlock(nullptr, nullptr, 0), ERR_INVALID_ARG);
    // With the URL now valid, the null handle is the next thing to be caught. The following line
    // repairs the handle too and reaches the opened flag.
    EXPECT_EQ(ServerManager_SendHttpCommandBlock(nullptr, "/x", 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(ServerManager_SendHttpCommandBlock(d, "/x", 0), SM_E_NOT_OPENED);
    EXPECT_EQ(ServerManager_SendHttpCommandReadBlock(d, "/x", 0, szBuf, &dwSize, nullptr), SM_E_NOT_OPENED);
    // The blocking form reports the unopened handle, although on an opened current device it gives
    // ERR_NOT_SUPPORTED. Its asynchronous counterpart below answers the other way round.
    EXPECT_EQ(ServerManager_UartWriteReadBlock(d, 1, abyData, 2, szBuf, &dwSize, 0, 100), SM_E_NOT_OPENED);
    // These test the generation before the opened flag.
    EXPECT_EQ(ServerManager_UartWriteRead(d, 1, abyData, 0, 16, 0, 100, &tQuiet, 0), ERR_NOT_SUPPORTED);
    // The table shows this call refusing the older generation. A handle of generation 0 is not
    // refused as older, so it gets as far as the opened flag.
    EXPECT_EQ(ServerManager_GetDOStatus(d, &tQuiet, 0), SM_E_NOT_OPENED);
    EXPECT_EQ(ServerManager_GetMotionWindow(d, 1, &tQuiet, 0), SM_E_NOT_OPENED);
    // The handle is checked before its generation, as there is nothing to read a generation from.
    EXPECT_EQ(ServerManager_GetDOStatus(nullptr, &tQuiet, 0), ERR_INVALID_HANDLE);
    // Covers every call above at once, since the count was taken before the first of them.
    EXPECT_EQ(Requests(kCur).size(), nBefore);
    ASSERT_EQ(ServerManager_DeleteDevice(&d), S_OK);
}

}  // namespace
