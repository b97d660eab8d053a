// The device command operations against the device simulator's HTTP side in
// a lab: body reading into growing and fixed buffers, blocking use,
// authentication, misbehaving devices, and cancelling a device's requests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DevSimSuite.h"
#include "DeviceRecord.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "http_test_kit.h"
#include "servermanager/DeviceOps.h"

using nxhttp::Done;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the device command operations against simulated devices that each have one fixed behaviour,
// and checks the result code, the bytes delivered, the buffer size and the socket left behind. The
// suite builds one simulator lab; SetUp gives each test its own scheduler agent and a buffer of
// DEVOPS_GROW_STEP bytes. A test calls Prepare to point the request, token and output record at
// the fixture's fields, adjusts them, then starts an operation through Run or directly. The
// outcome comes back through the callback record m_done, or through m_scResult and an event when
// no callback is given.
const std::string kBig(24992, 'x');  // "big='...'\r\n" is 25000 bytes
const std::string kMid(4992, 'm');   // 5000 bytes
const std::string kP(294, 'p');      // "p='...'\r\n" is 300 bytes

// One simulated device per behaviour, each at its own address.
struct Dev {
    const char *pszIp;
    const char *pszJson;  // extra profile keys
};
const Dev kNormal = {"192.0.2.10", ""};
const Dev kTrickle = {"192.0.2.11", ",\"http_fault\":\"trickle\",\"trickle_ms\":10"};
const Dev kStall = {"192.0.2.12", ",\"http_fault\":\"stall_accept\""};
const Dev kCut = {"192.0.2.13", ",\"http_fault\":\"close_mid_body\""};
const Dev kEndless = {"192.0.2.14", ",\"http_fault\":\"endless_header\""};
const Dev kDigest = {"192.0.2.15", ",\"http_auth\":\"digest\",\"http_password\":\"pw\""};
const Dev kBasic = {"192.0.2.16", ",\"http_auth\":\"basic\",\"http_password\":\"pw\""};
const Dev kNoLength = {"192.0.2.17", ",\"http_content_length\":false"};
// The order here decides each device's MAC: numbering starts at the 0x10 given to the lab, so
// kBasic at index 6 becomes 00:02:D1:00:00:16. AuthenticatesWithTheSimulator searches the log for
// that address, so an insertion before kBasic would make it look at another device.
const Dev *const kAll[] = {&kNormal, &kTrickle, &kStall, &kCut, &kEndless, &kDigest, &kBasic, &kNoLength};

class DevCmdLabTest : public nxdevsim::DevSimSuite<DevCmdLabTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("devcmd-lab"))
            return;
        std::vector<nxdevsim::Device> vDevices;
        for (const Dev *ptDev : kAll)
            vDevices.push_back({ptDev->pszIp, ptDev->pszJson});
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        tOpt.iReadyWaitMs = 5000;
        // The three parameters are common to all devices, so the same query brings the same body
        // from each and only the device's fault or login differs. A getparam reply wraps the value
        // as name='value' and CR LF.
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(
            s_strDir, vDevices, 0x10,
            ",\"params\":{\"big\":\"" + kBig + "\",\"mid\":\"" + kMid + "\",\"p\":\"" + kP + "\"}", tOpt);
    }
    void SetUp() override
    {
        DevSimSuite::SetUp();
        // Entered() is false when the lab was not joined; the agent and the buffer then stay null,
        // which is why TearDown tests the handles before it closes them.
        if (!Entered())
            return;
        ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 1), S_OK);
        void *pv = nullptr;
        ASSERT_EQ(ServerManager_MallocZero(DEVOPS_GROW_STEP, &pv), S_OK);
        m_pbyBuf = (uint8_t *)pv;
        m_dwSize = DEVOPS_GROW_STEP;
    }
    void TearDown() override
    {
        // A test that ends on a failed assertion can leave a connection handed over in m_hSock, so
        // it is closed here. The agent goes before the buffer, because a request still running
        // holds pointers to m_pbyBuf and m_dwSize.
        if (m_hSock != nullptr)
            SocketObject_Close(&m_hSock);
        if (m_hAgent != nullptr)
            SchedulerAgent_Release(&m_hAgent);
        void *pv = m_pbyBuf;
        ServerManager_FreeAndNull(&pv);
        DevSimSuite::TearDown();
    }

    static std::string Log() { return s_pLab->Sim().Log(); }

    // Rebuilds everything a request needs except the buffer and m_dwSize, which carry over from
    // the request before. A test that wants a small fixed buffer therefore sets m_dwSize itself.
    // Calling this between the partial reads of one body would wipe m_tOut, which holds the
    // running total.
    void Prepare(const Dev &dev, const char *pszPath, const char *pszQuery, uint32_t dwIdleMs = 3000)
    {
        nxhttp::InitReq(&m_tReq, dev.pszIp, 80, pszPath, pszQuery);
        nxhttp::InitToken(&m_tToken, dwIdleMs);
        m_tOut = THttpReqOut{};
        m_tOut.phSockTarget = &m_hSock;
        m_tOut.ppbyBuffer = &m_pbyBuf;
        m_tOut.pdwBufferSize = &m_dwSize;
        m_tOut.pscResult = &m_scResult;
        m_tOpen = TOpenDevice{&m_tReq, 0, nullptr, 0};
        m_done.iCalls = 0;
    }

    using PFOp = SCODE (*)(TSchedulerAgent *, TStateToken *, PFSMONotify, void *, const TOpenDevice *, THttpReqOut *);
    SCODE Run(PFOp pfOp, int iWaitMs = 8000)
    {
        // Cleared before the start, because the callback runs on the agent's side and may come
        // before pfOp returns; clearing afterwards could erase it.
        m_done.iCalls = 0;
        SCODE sc = pfOp(m_hAgent, &m_tToken, Done::Notify, &m_done, &m_tOpen, &m_tOut);
        // An operation that refuses to start is reported by its return value, so there is no
        // callback to wait for.
        if (sc != S_OK)
            return sc;
        // A non-fatal check, since a fatal one needs a function that returns void and this one
        // returns the result.
        EXPECT_TRUE(m_done.Wait(iWaitMs));
        return m_done.sc;
    }

    TSchedulerAgent *m_hAgent = nullptr;
    THttpReq m_tReq{};
    TStateToken m_tToken{};
    THttpReqOut m_tOut{};
    TOpenDevice m_tOpen{};
    TSocketObject *m_hSock = nullptr;
    uint8_t *m_pbyBuf = nullptr;
    uint32_t m_dwSize = 0;
    SCODE m_scResult = 0;
    Done m_done;
};

TEST_F(DevCmdLabTest, OpenDeviceReadsWholeBodyGrowingOnlyWhenNeeded)
{
    struct Case {
        const Dev *ptDev;
        const char *pszQuery;
        std::string strBody;
        uint32_t dwSizeAfter;
    };
    // The small body has to come first. The buffer is not shrunk between cases, so after the
    // 25000-byte body has grown it to 40960 the check for 20480 could no longer hold.
    const std::vector<Case> vCases = {
        {&kNormal, "?mid", "mid='" + kMid + "'\r\n", 20480},
        {&kNormal, "?big", "big='" + kBig + "'\r\n", 40960},    // grows once, when the count passes 19455
        {&kNoLength, "?big", "big='" + kBig + "'\r\n", 40960},  // ended by the close
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(std::string(c.ptDev->pszIp) + c.pszQuery);
        Prepare(*c.ptDev, "/cgi-bin/admin/getparam.cgi", c.pszQuery);
        ASSERT_EQ(Run(SMO_OpenDevice), S_OK);
        EXPECT_EQ(m_dwSize, c.dwSizeAfter);
        ASSERT_EQ(m_done.dwData2, c.strBody.size());
        EXPECT_EQ(m_tOut.dwBytesRead, c.strBody.size());
        // The count is given explicitly so that the comparison covers exactly the bytes reported;
        // the terminator behind them is checked on its own.
        EXPECT_EQ(std::string((char *)m_pbyBuf, m_done.dwData2), c.strBody);
        EXPECT_EQ(m_pbyBuf[m_done.dwData2], 0);  // terminated
        EXPECT_EQ(m_hSock, nullptr);
    }
}

TEST_F(DevCmdLabTest, OpenDeviceRefusesCutAndOversizedBodies)
{
    Prepare(kCut, "/cgi-bin/admin/getparam.cgi", "?big");
    EXPECT_EQ(Run(SMO_OpenDevice), DEVOPS_E_BODY_SHORT);
    EXPECT_EQ(m_hSock, nullptr);
    // The fixed-buffer reads judge a cut body the same, also on a read that goes on.
    Prepare(kCut, "/cgi-bin/admin/getparam.cgi", "?mid");  // 2500 of 5000 bytes come
    EXPECT_EQ(Run(SMO_SendHttpCmdRead), DEVOPS_E_BODY_SHORT);
    EXPECT_EQ(m_hSock, nullptr);
    Prepare(kCut, "/cgi-bin/admin/getparam.cgi", "?mid");
    // One byte is kept for the terminator, so each read brings at most 1000 bytes. The 2500 bytes
    // that arrive come as 1000, 1000 and 500, and the cut shows only when the last read finds the
    // connection closed before 5000.
    m_dwSize = 1001;
    ASSERT_EQ(Run(SMO_SendHttpCmdRead), DEVOPS_S_MORE_DATA);
    SCODE sc = DEVOPS_S_MORE_DATA;
    for (int i = 0; i < 10 && sc == DEVOPS_S_MORE_DATA; ++i) {
        // The size word is input as well as output: it states the room for the next read and has
        // to be set again each time.
        m_dwSize = 1001;
        m_done.iCalls = 0;
        ASSERT_EQ(SMO_ReadHttpDataAsync(m_hAgent, &m_tToken, Done::Notify, &m_done, &m_tOut), S_OK);
        ASSERT_TRUE(m_done.Wait());
        sc = m_done.sc;
    }
    EXPECT_EQ(sc, DEVOPS_E_BODY_SHORT);
    EXPECT_EQ(m_tOut.dwBodyTotal, 2500u);
    EXPECT_EQ(m_hSock, nullptr);
    // Restores the real capacity of the buffer. The reads above used m_dwSize for a smaller limit,
    // and SMO_OpenDevice takes it as the size from which it grows.
    m_dwSize = DEVOPS_GROW_STEP;
    Prepare(kNormal, "/cgi-bin/admin/getparam.cgi", "?big");
    // The limit equals the present size, so the first growth that the 25000-byte body needs is
    // already refused and the buffer stays at 20480.
    m_tOpen.dwMaxBuffer = 20480;
    EXPECT_EQ(Run(SMO_OpenDevice), DEVOPS_E_BODY_TOO_LARGE);
    EXPECT_EQ(m_dwSize, 20480u);
    EXPECT_EQ(m_hSock, nullptr);
}

TEST_F(DevCmdLabTest, FixedBufferReadsInSteps)
{
    const std::string strBody = "p='" + kP + "'\r\n";
    Prepare(kNormal, "/cgi-bin/admin/getparam.cgi", "?p");
    m_dwSize = 100;
    ASSERT_EQ(Run(SMO_SendHttpCmdRead), DEVOPS_S_MORE_DATA);
    EXPECT_EQ(m_dwSize, 99u);
    ASSERT_NE(m_hSock, nullptr);  // kept for the rest
    std::string strGot((char *)m_pbyBuf, m_dwSize);
    std::vector<uint32_t> vSteps = {m_dwSize};
    SCODE sc = DEVOPS_S_MORE_DATA;
    // Both ways of waiting continue the same body on the same socket and m_tOut, so switching
    // between them must lose no byte and repeat none.
    bool bBlocking = true;  // every other step without a callback
    TOSEvent hEvent = nullptr;
    ASSERT_EQ(OSEvent_Initial(&hEvent, 0), 0);
    // Stops at the first result other than DEVOPS_S_MORE_DATA; the limit of ten turns keeps a read
    // that never finishes from hanging the test.
    for (int i = 0; i < 10 && sc == DEVOPS_S_MORE_DATA; ++i, bBlocking = !bBlocking) {
        m_dwSize = 100;
        if (bBlocking) {
            // Without a callback the event is the only signal. The result is then read from
            // m_scResult, to which Prepare pointed pscResult.
            TOpenDevice tOpen = {nullptr, 0, hEvent, 0};
            ASSERT_EQ(SMO_ReadHttpData(m_hAgent, &m_tToken, nullptr, nullptr, &tOpen, &m_tOut), S_OK);
            ASSERT_EQ(OSEvent_Wait(hEvent, 5000), 0);
            sc = m_scResult;
            vSteps.push_back(m_dwSize);  // the size word receives the count
        } else {
            m_done.iCalls = 0;
            ASSERT_EQ(SMO_ReadHttpDataAsync(m_hAgent, &m_tToken, Done::Notify, &m_done, &m_tOut), S_OK);
            ASSERT_TRUE(m_done.Wait());
            sc = m_done.sc;
            // With a callback the count arrives in dwData2 and the size word keeps the capacity,
            // unlike in the blocking step above. Code that takes the count from the wrong place
            // would see 100 instead of 99.
            EXPECT_EQ(m_dwSize, 100u);  // left as it is
            vSteps.push_back(m_done.dwData2);
        }
        strGot.append((char *)m_pbyBuf, vSteps.back());
        EXPECT_EQ(m_pbyBuf[vSteps.back()], 0);
    }
    OSEvent_Release(&hEvent);
    EXPECT_EQ(sc, S_OK);
    // 300 bytes through a 100-byte buffer with one byte for the terminator: 99 + 99 + 99 leaves 3.
    EXPECT_EQ(vSteps, (std::vector<uint32_t>{99, 99, 99, 3}));
    EXPECT_EQ(strGot, strBody);
    EXPECT_EQ(m_hSock, nullptr);  // closed at the end
}

TEST_F(DevCmdLabTest, BlockingCommandAndSetparamPost)
{
    Prepare(kNormal, "/cgi-bin/admin/setparam.cgi", "?mid=changed&system_reset=1");
    // As a POST the query travels in the body without its question mark, which the log check below
    // confirms.
    m_tReq.dwPost = 1;
    ASSERT_EQ(OSEvent_Initial(&m_tOpen.hWaiter, 0), 0);
    // A value other than S_OK, so that the check after the wait proves the operation wrote its
    // result.
    m_scResult = 1;
    ASSERT_EQ(SMO_SendHttpCmd(m_hAgent, &m_tToken, nullptr, nullptr, &m_tOpen, &m_tOut), S_OK);
    ASSERT_EQ(OSEvent_Wait(m_tOpen.hWaiter, 5000), 0);
    // Released now because the next Prepare overwrites m_tOpen, and the handle with it.
    OSEvent_Release(&m_tOpen.hWaiter);
    EXPECT_EQ(m_scResult, S_OK);
    EXPECT_EQ(m_hSock, nullptr);  // blocking use closes it
    EXPECT_NE(Log().find("\"body\": \"mid=changed&system_reset=1\""), std::string::npos);

    // With a callback the connection is handed over at the body.
    Prepare(kNormal, "/cgi-bin/admin/getparam.cgi", "?mid");
    ASSERT_EQ(Run(SMO_SendHttpCmd), S_OK);
    ASSERT_NE(m_hSock, nullptr);
    // The body is 15 bytes, so one read holds it with its terminator and ends with S_OK instead of
    // DEVOPS_S_MORE_DATA.
    m_dwSize = 64;
    m_done.iCalls = 0;
    ASSERT_EQ(SMO_ReadHttpDataAsync(m_hAgent, &m_tToken, Done::Notify, &m_done, &m_tOut), S_OK);
    ASSERT_TRUE(m_done.Wait());
    EXPECT_EQ(m_done.sc, S_OK);
    EXPECT_EQ(std::string((char *)m_pbyBuf), "mid='changed'\r\n");
}

TEST_F(DevCmdLabTest, AuthenticatesWithTheSimulator)
{
    struct Case {
        const Dev *ptDev;
        const char *pszPassword;
        SCODE sc;
    };
    const std::vector<Case> vCases = {{&kDigest, "pw", S_OK},
                                      {&kDigest, "bad", SMOHTTP_E_AUTH},
                                      {&kBasic, "pw", S_OK},
                                      {&kBasic, "bad", SMOHTTP_E_AUTH}};
    for (const Case &c : vCases) {
        SCOPED_TRACE(std::string(c.ptDev->pszIp) + " " + c.pszPassword);
        Prepare(*c.ptDev, "/cgi-bin/sysinfo.cgi", "");
        std::snprintf(m_tReq.szUser, sizeof(m_tReq.szUser), "root");
        std::snprintf(m_tReq.szPassword, sizeof(m_tReq.szPassword), "%s", c.pszPassword);
        EXPECT_EQ(Run(SMO_OpenDevice), c.sc);
        if (c.sc == S_OK) {
            EXPECT_EQ(std::string((char *)m_pbyBuf),
                      "Model=CAM1000\r\nHostname=Camera\r\nFirmwareVersion=CAM1000-VVTK-0100a\r\n");
        }
    }
    // Every conversation began without credentials, and the Basic device never saw a Digest.
    std::istringstream is(Log());
    std::string strLine;
    int iWithout = 0;
    while (std::getline(is, strLine)) {
        // Only this test asks for sysinfo.cgi, so the target keeps the requests of other tests out
        // of the count.
        if (strLine.find("\"ev\": \"http_request\"") == std::string::npos ||
            strLine.find("\"target\": \"/cgi-bin/sysinfo.cgi\"") == std::string::npos)
            continue;
        if (strLine.find("\"Authorization\"") == std::string::npos)
            ++iWithout;
        if (strLine.find("00:02:D1:00:00:16") != std::string::npos) {
            EXPECT_EQ(strLine.find("Digest username="), std::string::npos) << strLine;
        }
    }
    // One request without credentials for each of the four cases; the repeats that answer the
    // challenge carry an Authorization header and are not counted.
    EXPECT_EQ(iWithout, 4);
}

TEST_F(DevCmdLabTest, MisbehavingDevicesEndWithinTheirLimits)
{
    struct Case {
        const Dev *ptDev;
        uint32_t dwIdleMs;
        uint32_t dwDeadlineMs;
        SCODE sc;
    };
    // In each row the expected limit is the one reached first: the stalled device hits 400 ms of
    // idling long before the 10 s deadline, and the endless header grows too long while its bytes
    // keep the connection from idling.
    const std::vector<Case> vCases = {
        {&kStall, 400, 10000, SCHED_E_IDLE_TIMEOUT},
        {&kEndless, 2000, 10000, SMOHTTP_E_HEADER_TOO_LONG},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.ptDev->pszIp);
        Prepare(*c.ptDev, "/cgi-bin/admin/getparam.cgi", "?mid", c.dwIdleMs);
        m_tReq.dwDeadlineMs = c.dwDeadlineMs;
        auto t0 = Clock::now();
        EXPECT_EQ(Run(SMO_OpenDevice), c.sc);
        // Well below the 10 s deadline, so an end brought about by the deadline would fail here
        // too.
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(4000));
        EXPECT_EQ(m_hSock, nullptr);
    }
    // Every trickled byte refreshes the idle stamp: the deadline ends it, in
    // the body phase too. At 10 ms a byte the ~90-byte header takes about 0.9 s
    // and the whole reply at least 3.9 s, so a 3 s deadline leaves a loaded
    // machine room for the header while the body still cannot finish.
    Prepare(kTrickle, "/cgi-bin/admin/getparam.cgi", "?p", 2000);
    m_tReq.dwDeadlineMs = 3000;
    auto t0 = Clock::now();
    EXPECT_EQ(Run(SMO_OpenDevice), SMOHTTP_E_DEADLINE);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(5000));
    // Some body bytes were counted, which proves that the deadline struck in the body phase and
    // not in the header.
    EXPECT_GT(m_done.dwData2, 0u);
    EXPECT_EQ(m_hSock, nullptr);
}

struct Slot {
    TStateToken tToken;  // a request slot is headed by its token, keyed by the slot and its device
};

int CountCall(TSMONotifyInfo *ptInfo)
{
    ++*(int *)ptInfo->pvContext;
    return 0;
}

TEST_F(DevCmdLabTest, DisconnectRemovesRequestsInFlight)
{
    TServerControllerCore tCore{};
    tCore.hScheAgent = m_hAgent;
    ASSERT_EQ(OSMutex_Initial(&tCore.hMutex), 0);
    TServerControllerDevInfo tDev{};
    tDev.ptCore = &tCore;
    ASSERT_EQ(OSEvent_Initial(&tDev.hIdleEvent, 0), 0);
    ASSERT_EQ(OSEvent_Initial(&tDev.hSecondEvent, 0), 0);
    TOSEvent hWaiter = nullptr;
    ASSERT_EQ(OSEvent_Initial(&hWaiter, 0), 0);

    // Nothing in flight: done at once, and no event but the waiter's.
    TStateToken tDisc;
    nxhttp::InitToken(&tDisc, 3000);
    // The last field is the wait flag: with 1 the end is signalled on hWaiter, with 0 the
    // operation frees the device's token, as the last part of this test shows.
    TSMODisconn tDisconn = {hWaiter, &tDev, 1};
    ASSERT_EQ(SMO_DevDisconn(m_hAgent, &tDisc, nullptr, nullptr, &tDisconn), S_OK);
    EXPECT_EQ(OSEvent_Wait(hWaiter, 2000), 0);
    EXPECT_NE(OSEvent_TryWait(tDev.hSecondEvent), 0);

    // A request whose reply header never comes.
    Slot tSlot;
    // Ten seconds of idling outlast the 300 ms pause and the 3 s wait, so only the disconnect can
    // end this request. It runs on the slot's token; the one that Prepare sets up is not used
    // here.
    nxhttp::InitToken(&tSlot.tToken, 10000);
    tSlot.tToken.pvKey = &tSlot;
    tSlot.tToken.pvKey2 = &tDev;
    Prepare(kStall, "/cgi-bin/admin/getparam.cgi", "?mid");
    ASSERT_EQ(SMO_SendHttpCmdRead(m_hAgent, &tSlot.tToken, Done::Notify, &m_done, &m_tOpen, &m_tOut), S_OK);
    // Another device's step, at an address the table still names (a slot
    // freed and its memory taken again): the table is no key to remove by.
    TServerControllerDevInfo tOtherDev{};
    Slot tOther;
    nxhttp::InitToken(&tOther.tToken, 0xFFFFFFFFu);
    tOther.tToken.pvKey = &tOther;
    tOther.tToken.pvKey2 = &tOtherDev;
    int iOtherCalls = 0;
    // The 60 s timer cannot fire during the test, so a call counted in iOtherCalls could only come
    // from the disconnect.
    ASSERT_EQ(SchedulerAgent_AddTimerToken(m_hAgent, &tOther.tToken, CountCall, &iOtherCalls, 60000), S_OK);
    OSMutex_Lock(tCore.hMutex);
    // The casts work because the token is the first member of Slot; nothing behind it exists, so
    // the disconnect may read no more of a slot than its token.
    tDev.aptRequestSlot[3] = (TServerControllerRequestSlot *)&tSlot;
    tDev.aptRequestSlot[5] = (TServerControllerRequestSlot *)&tOther;
    tDev.dwRequestsInFlight = 1;
    OSMutex_Unlock(tCore.hMutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // connected, header awaited
    EXPECT_EQ(m_done.iCalls, 0);
    ASSERT_EQ(SMO_DevDisconn(m_hAgent, &tDisc, nullptr, nullptr, &tDisconn), S_OK);
    EXPECT_EQ(OSEvent_Wait(hWaiter, 3000), 0);
    EXPECT_EQ(OSEvent_TryWait(tDev.hSecondEvent), 0);
    // The removed request was called back before the disconnect's end.
    EXPECT_EQ(m_done.iCalls, 1);
    EXPECT_EQ(m_done.sc, SCHED_E_REMOVED);
    EXPECT_EQ(m_hSock, nullptr);
    EXPECT_EQ(iOtherCalls, 0);
    // S_OK shows that the other device's step was still queued. It has to be taken out here,
    // because it points to locals of this test.
    EXPECT_EQ(SchedulerAgent_RemoveTimerToken(m_hAgent, SCHED_REMOVE_SILENT, &tOther), S_OK);
    OSMutex_Lock(tCore.hMutex);
    tDev.aptRequestSlot[3] = tDev.aptRequestSlot[5] = nullptr;
    OSMutex_Unlock(tCore.hMutex);

    // Without the wait flag the device's disconnect token is freed.
    void *pvTok = nullptr;
    ASSERT_EQ(ServerManager_MallocZero(sizeof(TStateToken) + sizeof(TSMODisconn), &pvTok), S_OK);
    nxhttp::InitToken((TStateToken *)pvTok, 3000);
    tDev.ptDisconnToken = pvTok;
    TSMODisconn tNoWait = {nullptr, &tDev, 0};
    ASSERT_EQ(SMO_DevDisconn(m_hAgent, (TStateToken *)pvTok, nullptr, nullptr, &tNoWait), S_OK);
    // Nothing signals the end in this mode, so the pointer is polled under the mutex for up to 2 s
    // (200 times 10 ms). The token's memory must not be touched after the start.
    for (int i = 0; i < 200; ++i) {
        OSMutex_Lock(tCore.hMutex);
        bool bFreed = tDev.ptDisconnToken == nullptr;
        OSMutex_Unlock(tCore.hMutex);
        if (bFreed)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    OSMutex_Lock(tCore.hMutex);
    EXPECT_EQ(tDev.ptDisconnToken, nullptr);
    OSMutex_Unlock(tCore.hMutex);

    // The agent goes first, since its steps may still use the events and the mutex released below.
    SchedulerAgent_Release(&m_hAgent);
    OSEvent_Release(&hWaiter);
    OSEvent_Release(&tDev.hIdleEvent);
    OSEvent_Release(&tDev.hSecondEvent);
    OSMutex_Release(&tCore.hMutex);
}

}  // namespace
