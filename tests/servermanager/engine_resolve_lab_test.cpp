// Name resolution and connections by name against a real name server
// (dnsmasq) in a lab namespace; and a release that finds resolves and
// connects still waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "LabTest.h"
#include "TestSupport.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "servermanager/SMO_Connection.h"

namespace {

// Runs the engine's resolve and connect operations between two lab hosts, one with the name server
// and one with the agent. A thread's sockets belong to the network namespace it is in, so the
// agent and the listener are each created between Enter and Leave. The operations are
// asynchronous: a test starts one with a token and a callback, then waits on the callback's count
// before it looks at the results. The fixture releases the agent before it takes the lab down.
struct Done {
    std::mutex m;
    std::condition_variable cv;
    int iCalls = 0;
    SCODE sc = 0;
    static int Notify(TSMONotifyInfo *pt)
    {
        Done *self = static_cast<Done *>(pt->pvContext);
        std::lock_guard<std::mutex> g(self->m);
        self->sc = pt->scResult;
        self->iCalls++;
        self->cv.notify_all();
        return 0;
    }
    int Calls()
    {
        std::lock_guard<std::mutex> g(m);
        return iCalls;
    }
    bool Wait(int iMs)
    {
        std::unique_lock<std::mutex> l(m);
        // Returns at once when the callback has already run, and does not use up the count, so
        // tests can still check that it is exactly one.
        return cv.wait_for(l, std::chrono::milliseconds(iMs), [&] { return iCalls > 0; });
    }
};

const char *kDns = "192.0.2.53";
const char *kSilentDns = "192.0.2.54";  // no host answers there
const char *kCam = "192.0.2.10";

class ResolveLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a lab the pointers stay null, which TearDown accepts.
        if (!nxlab::Lab::WhyUnavailable().empty())
            return;
        pLab = new nxlab::Lab();
        nxlab::Host &lan = pLab->AddSegment("lan");
        pDns = &pLab->AddHost("dns");
        pPc = &pLab->AddHost("pc");
        pLab->Connect(*pDns, lan, std::string(kDns) + "/24");
        // The camera's address sits on the name server's host, so the connect test can listen on
        // the very address that cam.lab.test resolves to.
        pLab->AddAddress(*pDns, "eth0", std::string(kCam) + "/24");
        pLab->Connect(*pPc, lan, "192.0.2.1/24");
        strDir = nxtest::MakeTempDir("engine-resolve");
        // With --local the server answers names under lab.test from its own records alone, so an
        // unknown one gets a name error at once and is not forwarded. The alias leads to a name
        // with only an IPv4 address.
        pLab->SpawnNameServer(*pDns, kDns,
                              {"--local=/lab.test/", "--host-record=cam.lab.test,192.0.2.10,2001:db8::10",
                               "--host-record=v4only.lab.test,192.0.2.11", "--cname=alias.lab.test,v4only.lab.test"},
                              strDir + "/dnsmasq.log");
    }
    void TearDown() override
    {
        // The agent's thread works in a lab host, so it has to stop before that host goes away.
        if (hAgent != nullptr)
            SchedulerAgent_Release(&hAgent);
        delete pLab;
    }
    // An agent whose scheduler thread lives in the pc host, with these name servers.
    void MakeAgent(const std::string &strConf)
    {
        std::string strPath = strDir + "/resolv.conf";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is handed over.
        std::ofstream(strPath) << strConf;
        NetUtility_SetResolvConfPath(strPath.c_str());
        pLab->Enter(*pPc);
        SCODE sc = SchedulerAgent_Initial(&hAgent, 1);
        // Leaving comes before the assertion, so a failed start does not strand the test thread in
        // the pc host.
        pLab->Leave();
        ASSERT_EQ(sc, S_OK);
    }
    // Makes the asynchronous operation blocking. The token, the request and the callback's state
    // live on this stack, hence the wait before returning; a refused start returns its code
    // without waiting.
    SCODE Resolve(const char *pszName, TResolveOut *ptOut, uint32_t dwIdleMs, uint64_t *pqwMs = nullptr)
    {
        TStateToken tToken{};
        tToken.pvKey = &tToken;
        tToken.dwIdleTimeout = dwIdleMs;
        StateToken_UpdateTime(&tToken);
        TResolve tResolve{};
        std::snprintf(tResolve.szDomainName, sizeof(tResolve.szDomainName), "%s", pszName);
        Done done;
        uint64_t qwStart = OSClock_GetMs();
        SCODE sc = SMO_ResolveIP(hAgent, &tToken, Done::Notify, &done, &tResolve, ptOut);
        if (sc != S_OK)
            return sc;
        EXPECT_TRUE(done.Wait(10000));
        if (pqwMs != nullptr)
            *pqwMs = OSClock_GetMs() - qwStart;
        EXPECT_EQ(done.iCalls, 1);
        return done.sc;
    }
    // dnsmasq answers once it is up.
    void WaitForDns()
    {
        // Each try allows 400 ms of silence and then pauses 100 ms, so fifty tries give a slow
        // server about 25 s.
        for (int i = 0; i < 50; i++) {
            TResolveOut tOut{};
            if (Resolve("cam.lab.test", &tOut, 400) == S_OK)
                return;
            OSClock_SleepMs(100);
        }
        FAIL() << "dnsmasq did not answer";
    }
    nxlab::Lab *pLab = nullptr;
    nxlab::Host *pDns = nullptr;
    nxlab::Host *pPc = nullptr;
    std::string strDir;
    TSchedulerAgent *hAgent = nullptr;
};

}  // namespace

TEST_F(ResolveLab, AnswersOfEveryKind)
{
    NX_REQUIRE_LAB();
    MakeAgent(std::string("domainname lab.test\nnameserver ") + kDns + "\n");
    ASSERT_NO_FATAL_FAILURE(WaitForDns());
    struct {
        const char *pszName;
        SCODE scExpected;
        const char *pszAddr4;
        const char *pszAddr6;
    } cases[] = {
        {"cam.lab.test", S_OK, "192.0.2.10", "2001:0db8:0000:0000:0000:0000:0000:0010"},
        {"cam", S_OK, "192.0.2.10", "2001:0db8:0000:0000:0000:0000:0000:0010"},  // the server's domain
        {"alias.lab.test", S_OK, "192.0.2.11", ""},                              // the AAAA answer is only a CNAME
        {"missing.lab.test", SCHED_E_IDLE_TIMEOUT, "", ""},                      // name error: both phases refused
    };
    for (auto &c : cases) {
        TResolveOut tOut{};
        uint64_t qwMs = 0;
        EXPECT_EQ(Resolve(c.pszName, &tOut, 4000, &qwMs), c.scExpected) << c.pszName;
        EXPECT_STREQ(tOut.szAddr4, c.pszAddr4) << c.pszName;
        EXPECT_STREQ(tOut.szAddr6, c.pszAddr6) << c.pszName;
        // The missing name reports the idle time-out code, yet must do so within 1.5 s of the 4 s
        // allowed: the code alone does not tell a refusal from silence.
        EXPECT_LT(qwMs, 1500u) << c.pszName;  // a refusal is not waited out
        if (c.pszAddr4[0] != '\0') {
            in_addr tAddr{};
            inet_pton(AF_INET, c.pszAddr4, &tAddr);
            // The numeric address is in network byte order, just as inet_pton writes it.
            EXPECT_EQ(tOut.dwIPAddr, tAddr.s_addr);
        }
    }
}

TEST_F(ResolveLab, ConnectByNameAndTheSecondServerAnswers)
{
    NX_REQUIRE_LAB();
    MakeAgent(std::string("nameserver ") + kSilentDns + "\nnameserver " + kDns + "\n");
    ASSERT_NO_FATAL_FAILURE(WaitForDns());

    TResolveOut tOut{};
    uint64_t qwMs = 0;
    EXPECT_EQ(Resolve("cam.lab.test", &tOut, 6000, &qwMs), S_OK);
    EXPECT_STREQ(tOut.szAddr4, "192.0.2.10");
    EXPECT_LT(qwMs, 1500u);  // not held up by the silent first server

    // A socket stays in the namespace where it was made, so the test thread can accept on it after
    // leaving the dns host.
    pLab->Enter(*pDns);
    int sListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, kCam, &sa.sin_addr);
    // The outcome is kept and asserted only after Leave. Port zero lets the system choose, and
    // getsockname below learns the choice.
    bool bListening = bind(sListen, (sockaddr *)&sa, sizeof(sa)) == 0 && listen(sListen, 4) == 0;
    pLab->Leave();
    ASSERT_TRUE(bListening);
    socklen_t len = sizeof(sa);
    getsockname(sListen, (sockaddr *)&sa, &len);

    TStateToken tToken{};
    tToken.pvKey = &tToken;
    tToken.dwIdleTimeout = 6000;
    StateToken_UpdateTime(&tToken);
    TSockConn tConn{};
    std::snprintf(tConn.szHost, sizeof(tConn.szHost), "cam.lab.test");
    tConn.dwPort = ntohs(sa.sin_port);
    TSocketObject *hTarget = nullptr;
    Done done;
    ASSERT_EQ(SMO_SocketConn(hAgent, &tToken, Done::Notify, &done, &tConn, &hTarget), S_OK);
    ASSERT_TRUE(done.Wait(10000));
    EXPECT_EQ(done.sc, S_OK);
    ASSERT_NE(hTarget, nullptr);
    // The handshake is already complete, so the connection is waiting in the queue and accept does
    // not block.
    int sAccepted = accept(sListen, nullptr, nullptr);
    EXPECT_GE(sAccepted, 0);
    close(sAccepted);
    SocketObject_Close(&hTarget);
    close(sListen);
}

TEST_F(ResolveLab, ReleaseWakesEveryWaitingResolveAndConnect)
{
    NX_REQUIRE_LAB();
    MakeAgent(std::string("nameserver ") + kSilentDns + "\n");
    TStateToken tToken{};
    tToken.pvKey = &tToken;
    // Twenty seconds is far beyond the test's own run, so an idle time-out cannot be what ends the
    // three operations.
    tToken.dwIdleTimeout = 20000;
    StateToken_UpdateTime(&tToken);

    TResolve tResolve{};
    std::snprintf(tResolve.szDomainName, sizeof(tResolve.szDomainName), "cam.lab.test");
    TResolveOut tOut{};
    Done doneResolve, doneByName, doneLiteral;
    ASSERT_EQ(SMO_ResolveIP(hAgent, &tToken, Done::Notify, &doneResolve, &tResolve, &tOut), S_OK);
    TSockConn tByName{};
    std::snprintf(tByName.szHost, sizeof(tByName.szHost), "cam.lab.test");
    tByName.dwPort = 80;
    TSocketObject *hByName = nullptr;
    ASSERT_EQ(SMO_SocketConn(hAgent, &tToken, Done::Notify, &doneByName, &tByName, &hByName), S_OK);
    TSockConn tLiteral{};
    std::snprintf(tLiteral.szHost, sizeof(tLiteral.szHost), "192.0.2.99");  // nobody: the SYN goes unanswered
    tLiteral.dwPort = 80;
    TSocketObject *hLiteral = nullptr;
    ASSERT_EQ(SMO_SocketConn(hAgent, &tToken, Done::Notify, &doneLiteral, &tLiteral, &hLiteral), S_OK);

    // Gives the operations time to get under way, so the release finds them waiting rather than
    // not yet started.
    OSClock_SleepMs(200);
    EXPECT_EQ(doneResolve.Calls() + doneByName.Calls() + doneLiteral.Calls(), 0)
        << doneResolve.sc << " " << doneByName.sc << " " << doneLiteral.sc;
    ASSERT_EQ(SchedulerAgent_Release(&hAgent), S_OK);
    // The counts are read right after the release with no further wait: each callback must have
    // run by the time it returns.
    for (Done *p : {&doneResolve, &doneByName, &doneLiteral}) {
        EXPECT_EQ(p->iCalls, 1);
        EXPECT_EQ(p->sc, SCHED_E_SHUTDOWN);
    }
    // A connect ended by the shut-down must not hand out a socket, as nobody would know to close
    // it.
    EXPECT_EQ(hByName, nullptr);
    EXPECT_EQ(hLiteral, nullptr);
}
