// Connection operations and socket objects on loopback: connect to literals,
// refusal, names that are no literals, accept, and the limited object.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/SocketOper.h"
#include "servermanager/SMO_Connection.h"

namespace {

// One completion, waited for by the test thread.
struct Done {
    // Guards iCalls and tInfo while the callback writes them. Tests read tInfo without the lock
    // once Wait has returned, which holds only as long as no second completion arrives.
    std::mutex m;
    std::condition_variable cv;
    // A count rather than a flag, so a test can tell a missing completion from a repeated one.
    int iCalls = 0;
    TSMONotifyInfo tInfo{};
    // Static, because the operations take a plain function and hand the object back through
    // pvContext. The information is copied so that it can be read after the callback has returned.
    // A Done must outlive the operation it was passed to.
    static int Notify(TSMONotifyInfo *pt)
    {
        Done *self = static_cast<Done *>(pt->pvContext);
        std::lock_guard<std::mutex> g(self->m);
        self->tInfo = *pt;
        self->iCalls++;
        // Signalled with the lock still held, so a waiter cannot return and let its Done go out of
        // scope while notify_all is running.
        self->cv.notify_all();
        return 0;
    }
    int Calls()
    {
        std::lock_guard<std::mutex> g(m);
        return iCalls;
    }
    // The condition is tested before sleeping, so a completion that came before this call is not
    // missed, and a spurious wake-up does not end the wait. Returns false once iMs has passed
    // without a completion.
    bool Wait(int iMs = 5000)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(iMs), [&] { return iCalls > 0; });
    }
};

// Opens a listening socket on a port the kernel chooses and stores that port in host byte order.
// On failure it returns -1 and leaves *pwPort alone; callers start with 0 and can take that as
// "not available". The caller owns the descriptor.
int Listen(int iFamily, const char *pszAddr, uint16_t *pwPort)
{
    int s = socket(iFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_storage ss{};
    socklen_t len;
    if (iFamily == AF_INET) {
        auto *p = (sockaddr_in *)&ss;
        p->sin_family = AF_INET;
        inet_pton(AF_INET, pszAddr, &p->sin_addr);
        len = sizeof(*p);
    } else {
        auto *p = (sockaddr_in6 *)&ss;
        p->sin6_family = AF_INET6;
        inet_pton(AF_INET6, pszAddr, &p->sin6_addr);
        len = sizeof(*p);
    }
    // The port is still 0 from the zeroed address, which asks the kernel for a free one. With the
    // backlog, a client's connect can finish before anybody calls accept.
    if (bind(s, (sockaddr *)&ss, len) != 0 || listen(s, 8) != 0) {
        close(s);
        return -1;
    }
    getsockname(s, (sockaddr *)&ss, &len);
    *pwPort = ntohs(iFamily == AF_INET ? ((sockaddr_in *)&ss)->sin_port : ((sockaddr_in6 *)&ss)->sin6_port);
    return s;
}

// Gives each test its own scheduler agent, a state token with a fresh idle time and a slot for a
// connected object. Operations get the addresses of these members, so they must be finished before
// the fixture goes away.
class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This file does not exist, so no name server is configured and the tests with names do
        // not depend on the machine's own resolver settings.
        NetUtility_SetResolvConfPath("/nonexistent/resolv.conf");
        ASSERT_EQ(SchedulerAgent_Initial(&hAgent, 1), S_OK);
        std::memset(&tToken, 0, sizeof(tToken));
        tToken.pvKey = &tToken;
        tToken.dwIdleTimeout = 3000;
        StateToken_UpdateTime(&tToken);
    }
    // Closes an object that a failed assertion left open, and does so before releasing the agent
    // it was created with.
    void TearDown() override
    {
        if (hTarget != nullptr)
            SocketObject_Close(&hTarget);
        SchedulerAgent_Release(&hAgent);
    }
    // Clears the whole structure, then fills in the host, cut to fit if too long, and the port in
    // host byte order.
    static TSockConn Conn(const char *pszHost, uint16_t wPort)
    {
        TSockConn t;
        std::memset(&t, 0, sizeof(t));
        std::snprintf(t.szHost, sizeof(t.szHost), "%s", pszHost);
        t.dwPort = wPort;
        return t;
    }
    TSchedulerAgent *hAgent = nullptr;
    TStateToken tToken;
    TSocketObject *hTarget = nullptr;
};

}  // namespace

TEST_F(ConnectTest, ConnectsToLiteralsAndReportsRefusal)
{
    uint16_t wPort4 = 0, wPort6 = 0;
    int s4 = Listen(AF_INET, "127.0.0.1", &wPort4);
    ASSERT_GE(s4, 0);
    // May fail on a machine without IPv6 loopback. wPort6 then stays 0, and the loop below skips
    // that row.
    int s6 = Listen(AF_INET6, "::1", &wPort6);
    // A port that nobody listens on: bound but not listening.
    int sClosed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is 0, so the kernel picks the number. The socket stays open until the end of the
    // test, which keeps another program from taking the port and answering on it.
    ASSERT_EQ(bind(sClosed, (sockaddr *)&sa, sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    getsockname(sClosed, (sockaddr *)&sa, &len);
    uint16_t wClosed = ntohs(sa.sin_port);

    struct {
        const char *pszHost;
        uint16_t wPort;
        SCODE scExpected;
    } cases[] = {
        {"127.0.0.1", wPort4, S_OK},
        {"::1", wPort6, S_OK},
        {"127.0.0.1", wClosed, SOCKOPER_E_REFUSED},
    };
    for (auto &c : cases) {
        if (c.wPort == 0)
            continue;  // no IPv6 loopback here
        // A new object for each row, so that a count of 1 means one completion for this connection
        // alone.
        Done done;
        TSockConn tConn = Conn(c.pszHost, c.wPort);
        ASSERT_EQ(SMO_SocketConn(hAgent, &tToken, Done::Notify, &done, &tConn, &hTarget), S_OK);
        ASSERT_TRUE(done.Wait()) << c.pszHost;
        EXPECT_EQ(done.Calls(), 1);
        EXPECT_EQ(done.tInfo.scResult, c.scExpected) << std::hex << done.tInfo.scResult;
        EXPECT_EQ(done.tInfo.ptToken, &tToken);
        if (c.scExpected == S_OK) {
            ASSERT_NE(hTarget, nullptr);
            // Does not hang: the connection is already in the listener's backlog when the success
            // is reported. The leading colon of "::1" tells which listener to ask.
            int sAccepted = accept(c.pszHost[0] == ':' ? s6 : s4, nullptr, nullptr);
            EXPECT_GE(sAccepted, 0);
            close(sAccepted);
            // Has to leave hTarget null, since the refused row that follows checks for a null
            // handle.
            SocketObject_Close(&hTarget);
        } else {
            EXPECT_EQ(hTarget, nullptr);
        }
    }
    close(s4);
    if (s6 >= 0)
        close(s6);
    close(sClosed);
}

TEST_F(ConnectTest, TextsThatAreNoLiteralsAreResolvedNeverLookedUp)
{
    // Near misses matter most here: five parts, three parts and a part with a letter in it must
    // count as names, and so must an empty text.
    struct {
        const char *psz;
        int bLiteral;
    } cases[] = {
        {"192.0.2.1", 1}, {"::1", 1},       {"2001:db8::10", 1}, {"1.2.3.4.5", 0},
        {"1.2.3", 0},     {"12a.1.1.1", 0}, {"cam.lab.test", 0}, {"", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(SMO_IsIPLiteral(c.psz), c.bLiteral) << c.psz;

    // Not a literal, so a name: with no name server it fails at once.
    TSockConn tConn = Conn("1.2.3.4.5", 80);
    // Shared by both refused calls below, so the single count at the end covers them both.
    Done done;
    EXPECT_EQ(SMO_SocketConn(hAgent, &tToken, Done::Notify, &done, &tConn, &hTarget), SCHED_E_NO_NAME_SERVER);
    TResolve tResolve{};
    std::snprintf(tResolve.szDomainName, sizeof(tResolve.szDomainName), "cam.lab.test");
    TResolveOut tOut{};
    EXPECT_EQ(SMO_ResolveIP(hAgent, &tToken, Done::Notify, &done, &tResolve, &tOut), SCHED_E_NO_NAME_SERVER);
    // Leaves time for a late callback to show up. An operation that returns an error at its start
    // must not report a completion as well.
    OSClock_SleepMs(10);
    EXPECT_EQ(done.Calls(), 0);

    // The procedure itself refuses a name rather than look it up.
    Done doneSP;
    // A name that usually resolves without any name server, so a lookup made here would tend to
    // succeed and be noticed. Unlike the calls above, this one starts with S_OK and delivers the
    // error through the callback.
    TSockConn tName = Conn("localhost", 80);
    ASSERT_EQ(SP_SocketConn(hAgent, &tToken, Done::Notify, &doneSP, &tName, &hTarget), S_OK);
    ASSERT_TRUE(doneSP.Wait());
    EXPECT_EQ(doneSP.tInfo.scResult, SCHED_E_ADDRINFO);
    EXPECT_EQ(hTarget, nullptr);
}

TEST_F(ConnectTest, AcceptWaitsForAConnectionOrTheIdleTimeOut)
{
    uint16_t wPort = 0;
    int sListen = Listen(AF_INET, "127.0.0.1", &wPort);
    ASSERT_GE(sListen, 0);
    TSocketObject *hListener = nullptr;
    // The listener object takes over sListen, so the descriptor is not closed separately in this
    // test.
    ASSERT_EQ(SocketObject_CreateListener(&hListener, hAgent, sListen, 0, 0, nullptr, 0), S_OK);

    // Nothing waiting: would block, out handle untouched.
    TSocketObject *hUntouched = reinterpret_cast<TSocketObject *>(0x1);
    sockaddr_in tPeer{};
    uint32_t dwLastError = 0;
    EXPECT_EQ(SocketObject_Accept(hListener, &hUntouched, &tPeer, &dwLastError), SCHED_S_WOULDBLOCK);
    // The marker is neither null nor a real handle, so writing either of those would be noticed.
    // It is only compared, never followed.
    EXPECT_EQ(hUntouched, reinterpret_cast<TSocketObject *>(0x1));

    TSockAccept tAccept{hListener, 0};
    TSocketObject *hNew = nullptr;
    // Tells the operation where to put the peer address and the new handle. Both accepts below use
    // it, so it and the variables it points to must live until the second one completes.
    TAcceptOut tOut{&tPeer, &hNew, nullptr, nullptr};
    // Short enough to run out well within the five seconds of Wait. The time is updated afterwards
    // so that the idle period counts from here and not from SetUp.
    tToken.dwIdleTimeout = 60;
    StateToken_UpdateTime(&tToken);
    Done doneIdle;
    ASSERT_EQ(SMO_SocketAccept(hAgent, &tToken, Done::Notify, &doneIdle, &tAccept, &tOut), S_OK);
    ASSERT_TRUE(doneIdle.Wait());
    EXPECT_EQ(doneIdle.tInfo.scResult, SCHED_E_IDLE_TIMEOUT);
    EXPECT_EQ(hNew, nullptr);

    // The long limit comes back, otherwise the second accept could time out during the pause
    // before the client connects.
    tToken.dwIdleTimeout = 3000;
    StateToken_UpdateTime(&tToken);
    Done done;
    ASSERT_EQ(SMO_SocketAccept(hAgent, &tToken, Done::Notify, &done, &tAccept, &tOut), S_OK);
    OSClock_SleepMs(20);
    EXPECT_EQ(done.Calls(), 0);  // still waiting
    // The listener waits in the poll set: no procedure polled every pass.
    EXPECT_EQ(SchedulerAgent_GetPendingMask(hAgent) & SCHEAGENT_BUSY_GENERAL, 0u);
    int sClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(sClient, (sockaddr *)&sa, sizeof(sa)), 0);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.tInfo.scResult, S_OK);
    ASSERT_NE(hNew, nullptr);
    EXPECT_EQ(tPeer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // The accepted object reads what the client sends.
    Done doneRead;
    uint8_t aby[8] = {};
    // Written before the read starts. The final 0 of the read asks for the full count, so it
    // completes only with all 4 bytes.
    ASSERT_EQ(write(sClient, "ping", 4), 4);
    ASSERT_EQ(SocketObject_Read(hNew, &tToken, Done::Notify, &doneRead, 4, aby, 0), S_OK);
    ASSERT_TRUE(doneRead.Wait());
    EXPECT_EQ(doneRead.tInfo.scResult, S_OK);
    EXPECT_EQ(doneRead.tInfo.dwData1, 4u);
    EXPECT_EQ(std::memcmp(aby, "ping", 4), 0);

    close(sClient);
    SocketObject_Close(&hNew);
    SocketObject_Close(&hListener);  // closes sListen
}

// Bytes a block read took past its reader's need go back to the object and
// come first to the next reads: a partial read at once, a full one topped up
// from the socket.
TEST_F(ConnectTest, GivenBackBytesComeFirstWithoutAPoll)
{
    // A socket pair gives a connected stream without ports. The object wraps one end, and the test
    // plays the peer on the other.
    int aiFds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiFds), 0);
    TSocketObject *hObj = nullptr;
    ASSERT_EQ(SocketObject_CreateListener(&hObj, hAgent, aiFds[0], 0, 0, nullptr, 0), S_OK);
    ASSERT_EQ(write(aiFds[1], "HEADbody", 8), 8);
    uint8_t aby[16] = {};
    uint32_t dwRead = 0, dwErr = 0;
    // A block read with nothing ready yet returns S_OK and a count of 0, so it is tried again, up
    // to 100 times.
    for (int i = 0; i < 100 && dwRead == 0; ++i)
        ASSERT_EQ(SocketObject_ReadBlock(hObj, aby, 8, &dwRead, &dwErr), S_OK);
    ASSERT_EQ(dwRead, 8u);
    // The length is one more than the object can hold. Since aby is not that long, the call must
    // refuse before it copies anything.
    EXPECT_EQ(SocketObject_Unread(hObj, aby + 4, SOCKOBJ_AHEAD_SIZE + 1), ERR_INVALID_ARG);
    // The reader needed only "HEAD", so "body" goes back.
    ASSERT_EQ(SocketObject_Unread(hObj, aby + 4, 4), S_OK);
    EXPECT_EQ(SocketObject_Unread(hObj, aby, 1), ERR_INVALID_ARG);  // the earlier ones are not taken yet

    uint8_t abyPart[16] = {};
    Done donePart;
    // The final 1 allows a partial read. It takes "bo" from the given-back bytes and leaves "dy"
    // for the next read.
    ASSERT_EQ(SocketObject_Read(hObj, &tToken, Done::Notify, &donePart, 2, abyPart, 1), S_OK);
    ASSERT_TRUE(donePart.Wait());
    EXPECT_EQ(donePart.tInfo.scResult, S_OK);
    EXPECT_EQ(donePart.tInfo.dwData1, 2u);
    EXPECT_EQ(std::memcmp(abyPart, "bo", 2), 0);

    uint8_t abyFull[16] = {};
    Done doneFull;
    // A full read of 4: it starts with the leftover "dy" and has to wait for "!!" from the socket.
    ASSERT_EQ(SocketObject_Read(hObj, &tToken, Done::Notify, &doneFull, 4, abyFull, 0), S_OK);
    OSClock_SleepMs(30);
    EXPECT_EQ(doneFull.Calls(), 0);  // two given-back bytes, two more to come
    ASSERT_EQ(write(aiFds[1], "!!", 2), 2);
    ASSERT_TRUE(doneFull.Wait());
    EXPECT_EQ(doneFull.tInfo.dwData1, 4u);
    EXPECT_EQ(std::memcmp(abyFull, "dy!!", 4), 0);
    // Both the given-back bytes and the socket are empty now, which is reported as success with a
    // count of 0.
    EXPECT_EQ(SocketObject_ReadBlock(hObj, aby, 8, &dwRead, &dwErr), S_OK);
    EXPECT_EQ(dwRead, 0u);
    SocketObject_Close(&hObj);  // closes aiFds[0]
    close(aiFds[1]);
}

// Preset bytes come before the socket's for block reads too, and preset
// bytes given back are handed on once, in order.
TEST_F(ConnectTest, GivenBackPresetBytesKeepTheStreamInOrder)
{
    // Both kinds of read must give the same stream; only the number of completions may differ.
    for (int bPartial : {1, 0}) {
        SCOPED_TRACE(bPartial ? "partial reads" : "one full read");
        int aiFds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiFds), 0);
        TSocketObject *hObj = nullptr;
        const uint8_t abyPreset[] = "PRESET";
        ASSERT_EQ(SocketObject_CreateListener(&hObj, hAgent, aiFds[0], 0, 6, abyPreset, 0), S_OK);
        // Sent before the first read, so a read that went to the socket too early would find bytes
        // there and mix up the order.
        ASSERT_EQ(write(aiFds[1], "tail", 4), 4);
        uint8_t aby[16] = {};
        uint32_t dwRead = 0, dwErr = 0;
        ASSERT_EQ(SocketObject_ReadBlock(hObj, aby, 4, &dwRead, &dwErr), S_OK);
        ASSERT_EQ(std::string((const char *)aby, dwRead), "PRES");
        // "PRES" was read and "ES" goes back. What remains is "ES" given back, "ET" of the preset
        // and "tail" in the socket: 2 + 2 + 4 = 8 bytes.
        ASSERT_EQ(SocketObject_Unread(hObj, aby + 2, 2), S_OK);

        std::string strRest;
        // A partial read may end at the seam between two sources, so reads repeat until 8 bytes
        // are there. Each asks only for what is missing, and 20 rounds bound the loop.
        for (int i = 0; i < 20 && strRest.size() < 8; ++i) {
            uint8_t abyPart[16] = {};
            Done done;
            ASSERT_EQ(
                SocketObject_Read(hObj, &tToken, Done::Notify, &done, 8 - (uint32_t)strRest.size(), abyPart, bPartial),
                S_OK);
            ASSERT_TRUE(done.Wait());
            ASSERT_EQ(done.tInfo.scResult, S_OK);
            strRest.append((const char *)abyPart, done.tInfo.dwData1);
        }
        EXPECT_EQ(strRest, "ESETtail");
        SocketObject_Close(&hObj);
        close(aiFds[1]);
    }
}

TEST_F(ConnectTest, LimitedObjectServesItsPresetThenSendsTheHeaderOnce)
{
    int aiFds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiFds), 0);
    TSocketObject *hObj = nullptr;
    // A preset length without any bytes behind it is refused. The call must leave aiFds[0] open,
    // because the next one uses the same descriptor.
    EXPECT_EQ(SocketObject_CreateListener(&hObj, hAgent, aiFds[0], 0, 4, nullptr, 10), ERR_INVALID_ARG);
    const uint8_t abyPreset[] = "0123456789";
    ASSERT_EQ(SocketObject_CreateListener(&hObj, hAgent, aiFds[0], 0, 10, abyPreset, 10), S_OK);

    uint8_t aby[16] = {};
    Done done;
    ASSERT_EQ(SocketObject_Read(hObj, &tToken, Done::Notify, &done, 16, aby, 0), S_OK);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.tInfo.scResult, S_OK);
    EXPECT_EQ(done.tInfo.dwData1, 10u);  // capped at the limit, all from the preset
    EXPECT_EQ(std::memcmp(aby, "0123456789", 10), 0);

    // Stays at zero calls: a read past the limit fails by its return value alone.
    Done never;
    EXPECT_EQ(SocketObject_Read(hObj, &tToken, Done::Notify, &never, 16, aby, 0), SCHED_E_END_OF_DATA);
    EXPECT_EQ(SocketObject_Read(hObj, &tToken, Done::Notify, &never, 16, aby, 0), SCHED_E_END_OF_DATA);
    char szGot[128] = {};
    // Without this, a header that was not sent would block the read forever instead of failing the
    // test.
    fcntl(aiFds[1], F_SETFL, O_NONBLOCK);
    ssize_t n = read(aiFds[1], szGot, sizeof(szGot) - 1);
    EXPECT_STREQ(szGot, SOCKOBJ_LIMIT_HEADER);  // once, though read twice
    EXPECT_EQ(n, (ssize_t)std::strlen(SOCKOBJ_LIMIT_HEADER));
    OSClock_SleepMs(10);
    EXPECT_EQ(never.Calls(), 0);
    SocketObject_Close(&hObj);
    close(aiFds[1]);
}

// Needs no fixture, since these calls fail on their handles or only deal with memory.
TEST(ConnectNullHandles, ObjectsAndAllocationHelpers)
{
    TSocketObject *hNull = nullptr;
    uint32_t dw = 0;
    uint8_t by = 0;
    EXPECT_EQ(SocketObject_Close(&hNull), ERR_INVALID_HANDLE);
    EXPECT_EQ(SocketObject_Close(nullptr), ERR_INVALID_HANDLE);
    EXPECT_EQ(SocketObject_ReadBlock(nullptr, &by, 1, &dw, &dw), ERR_INVALID_HANDLE);
    void *pv = nullptr;
    EXPECT_EQ(ServerManager_MallocZero(16, nullptr), ERR_INVALID_ARG);
    ASSERT_EQ(ServerManager_MallocZero(16, &pv), S_OK);
    // Looks at the last of the 16 bytes, so clearing only part of the block would be noticed if
    // that byte happened not to be zero.
    EXPECT_EQ(((uint8_t *)pv)[15], 0);
    EXPECT_EQ(ServerManager_FreeAndNull(&pv), S_OK);
    EXPECT_EQ(pv, nullptr);
    // Freeing through a null pointer counts as success, whereas closing through one is an error.
    EXPECT_EQ(ServerManager_FreeAndNull(nullptr), S_OK);
}
