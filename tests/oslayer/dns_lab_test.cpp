// The own DNS client and the reachability test against real peers in the lab:
// dnsmasq as the name server, a scripted responder for crafted replies, and
// TCP listeners as web sites.
//
//   pc 192.0.2.1 --- lan --- dns 192.0.2.53 (dnsmasq)
//                        \-- fake 192.0.2.54 (scripted responder, port 53 and 5353)
//                        \-- web 192.0.2.80 (listening on 80), 192.0.2.81 (refuses)
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LabTest.h"
#include "TestSupport.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"

namespace {

// Runs the resolver inside a small simulated network, so that its results, timing and sent bytes
// can be checked against real sockets. The fixture builds the hosts, starts both name servers,
// opens the web listener and then stays in the pc host until the test ends, so the resolver's
// calls leave from there. A test hands the responder a script; its thread records the incoming
// query, runs the script and sends the datagrams that come back. The script and the recorded
// queries are shared between the two threads under one mutex. The byte builders derive a reply
// from the query just received, so id and question match unless a case alters them.
typedef std::vector<uint8_t> Bytes;

uint32_t Addr(const char *psz)
{
    in_addr a{};
    inet_pton(AF_INET, psz, &a);
    return a.s_addr;
}

// Call it between lab.Enter and lab.Leave of the host that owns the address. The caller owns the
// returned descriptor; on failure nothing stays open and the result is -1. A stream socket still
// needs listen afterwards.
int BoundSocket(int iType, const char *pszAddr, uint16_t wPort)
{
    int s = socket(AF_INET, iType | SOCK_CLOEXEC, 0);
    int iOn = 1;
    // Has to come before bind to have an effect on it.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wPort);
    sa.sin_addr.s_addr = Addr(pszAddr);
    if (bind(s, (sockaddr *)&sa, sizeof(sa)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Answers each query with the datagrams that the test's script makes from it;
// keeps every query it saw.
class Responder {
public:
    struct Datagram {
        Bytes bytes;
        // True sends it through the second socket, so its source port is 5353 instead of the 53
        // that was asked.
        bool bFromOtherPort;
    };
    // Gets the raw query and returns the datagrams in sending order; an empty vector means
    // silence. It runs on the responder's thread with m_mtx held, so a script must not call
    // SetScript or Queries: the mutex is not recursive and the thread would block on itself.
    typedef std::function<std::vector<Datagram>(const Bytes &query)> Script;

    // Takes over both descriptors. The thread starts in the body, when the members it uses have
    // been constructed.
    Responder(int sMain, int sOther) : m_sMain(sMain), m_sOther(sOther)
    {
        m_thread = std::thread([this] { Run(); });
    }
    // The join comes before the closes because Run still polls and sends on these sockets. An idle
    // thread notices the flag within one poll interval of 50 ms.
    ~Responder()
    {
        m_bStop = true;
        m_thread.join();
        close(m_sMain);
        close(m_sOther);
    }
    // Swaps the script and empties the record under one lock, so Queries afterwards shows what
    // arrived under the new script. A null script keeps recording but answers nothing.
    void SetScript(Script script)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_script = std::move(script);
        m_vQueries.clear();
    }
    // Hands out a copy, so the test can read it unlocked while the thread goes on appending.
    std::vector<Bytes> Queries()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_vQueries;
    }

private:
    void Run()
    {
        while (!m_bStop) {
            pollfd p{m_sMain, POLLIN, 0};
            // Anything but 1 is a time-out or an error; both go back to the test of m_bStop.
            if (poll(&p, 1, 50) != 1)
                continue;
            uint8_t aby[600];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t n = recvfrom(m_sMain, aby, sizeof(aby), 0, (sockaddr *)&from, &len);
            if (n <= 0)
                continue;
            Bytes query(aby, aby + n);
            std::vector<Datagram> out;
            {
                // The query is recorded before a reply can leave, so a test that has received its
                // answer also finds the query in the record.
                std::lock_guard<std::mutex> lock(m_mtx);
                m_vQueries.push_back(query);
                if (m_script)
                    out = m_script(query);
            }
            // Sent after the lock is released and in the script's order, which the cases with a
            // decoy before the real answer depend on.
            for (auto &d : out)
                sendto(d.bFromOtherPort ? m_sOther : m_sMain, d.bytes.data(), d.bytes.size(), 0, (sockaddr *)&from,
                       len);
        }
    }

    int m_sMain, m_sOther;
    // Atomic because the destructor writes it while the thread reads it without the mutex.
    std::atomic<bool> m_bStop{false};
    std::mutex m_mtx;
    Script m_script;
    std::vector<Bytes> m_vQueries;
    std::thread m_thread;
};

// The question section of a query: everything after the header.
Bytes Question(const Bytes &query)
{
    // A DNS header is 12 bytes long and the query must have at least that many. For
    // "cam.lab.example" this yields 21 bytes: 17 of name, 2 of type and 2 of class.
    return Bytes(query.begin() + 12, query.end());
}

// Puts together a header, the question and ready-made records. The id and the question are passed
// in separately so that a case can falsify either. The question count is fixed at 1, and the
// answer count fills just the low byte, so it must stay below 256. Flags of 0x8180 mark a
// successful reply, 0x8183 the same with reply code 3, name error.
Bytes Answer(const Bytes &query, uint16_t wId, uint16_t wFlags, const Bytes &question, const Bytes &answers,
             uint16_t wAnCount)
{
    const uint8_t abyHeader[12] = {(uint8_t)(wId >> 8),
                                   (uint8_t)wId,
                                   (uint8_t)(wFlags >> 8),
                                   (uint8_t)wFlags,
                                   0,
                                   1,
                                   0,
                                   (uint8_t)wAnCount,
                                   0,
                                   0,
                                   0,
                                   0};
    (void)query;
    // Sized once: GCC 12 at -O3 misjudges a growing insert (array-bounds).
    Bytes b(sizeof(abyHeader) + question.size() + answers.size());
    // std::copy returns the position after its last byte, which is where the next part begins.
    auto it = std::copy(abyHeader, abyHeader + sizeof(abyHeader), b.begin());
    it = std::copy(question.begin(), question.end(), it);
    std::copy(answers.begin(), answers.end(), it);
    return b;
}

// The id is sent high byte first: 12 34 reads as 0x1234.
uint16_t IdOf(const Bytes &query)
{
    return (uint16_t)((query[0] << 8) | query[1]);
}

Bytes ARecord(const Bytes &owner, const char *pszAddr)
{
    Bytes b = owner;
    uint32_t dw = Addr(pszAddr);
    const uint8_t *p = (const uint8_t *)&dw;
    // Type 1 (A), class 1 (IN), a lifetime of 60 seconds, a data length of 4, then the address.
    // The address bytes are copied as they lie in memory, since Addr already gives network order.
    Bytes tail = {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, p[0], p[1], p[2], p[3]};
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A compression pointer: the two top bits mark it and the other 14 give the offset, here 12, where
// the question name starts right after the header.
const Bytes kPtrQuestion = {0xC0, 0x0C};

class DnsLab : public testing::Test {
protected:
    // A failed ASSERT leaves this method early but TearDown still runs, so the members start with
    // values that TearDown recognises as not yet set up.
    void SetUp() override
    {
        NX_REQUIRE_LAB();
        m_pLab.reset(new nxlab::Lab);
        nxlab::Lab &lab = *m_pLab;
        nxlab::Host &lan = lab.AddSegment("lan");
        m_pPc = &lab.AddHost("pc");
        nxlab::Host &dns = lab.AddHost("dns");
        nxlab::Host &fake = lab.AddHost("fake");
        nxlab::Host &web = lab.AddHost("web");
        lab.Connect(*m_pPc, lan, "192.0.2.1/24");
        lab.Connect(dns, lan, "192.0.2.53/24");
        lab.Connect(fake, lan, "192.0.2.54/24");
        lab.Connect(web, lan, "192.0.2.80/24");
        lab.AddAddress(web, "eth0", "192.0.2.81/24");

        m_strDir = nxtest::MakeTempDir("dnslab");
        // The --local option keeps unknown names under lab.example from being forwarded, so they
        // get a name error. The --address entry covers whatever lies below wild.lab.example, and
        // the two aliases form a chain: alias2, alias, cam.
        lab.SpawnNameServer(dns, "192.0.2.53",
                            {"--local=/lab.example/", "--host-record=cam.lab.example,192.0.2.10",
                             "--address=/wild.lab.example/192.0.2.11", "--host-record=www1.lab.example,192.0.2.80",
                             "--host-record=www2.lab.example,192.0.2.81", "--host-record=www3.lab.example,192.0.2.81",
                             "--cname=alias.lab.example,cam.lab.example",
                             "--cname=alias2.lab.example,alias.lab.example"},
                            m_strDir + "/dnsmasq.log");

        // The sockets are opened while in the fake host and used later by the responder's thread,
        // which never enters it itself.
        lab.Enter(fake);
        int sMain = BoundSocket(SOCK_DGRAM, "192.0.2.54", 53);
        int sOther = BoundSocket(SOCK_DGRAM, "192.0.2.54", 5353);
        lab.Leave();
        // Checked after Leave, so that a failure does not return with the fake host still entered.
        ASSERT_GE(sMain, 0);
        ASSERT_GE(sOther, 0);
        m_pResponder.reset(new Responder(sMain, sOther));

        lab.Enter(web);
        m_sWeb = BoundSocket(SOCK_STREAM, "192.0.2.80", 80);
        lab.Leave();
        ASSERT_GE(m_sWeb, 0);
        // Nobody calls accept: the kernel completes the handshake for a listening socket, and that
        // is enough for a client to count as connected.
        ASSERT_EQ(listen(m_sWeb, 8), 0);

        // From here to TearDown the test stays in pc; m_bEntered tells TearDown that a Leave is
        // due.
        lab.Enter(*m_pPc);
        m_bEntered = true;
        // dnsmasq takes a moment to listen.
        uint32_t dwAddr = 0;
        // The resolver itself is the probe. If no attempt succeeds, dwAddr does not hold the
        // expected address and the assertion below stops the test.
        nxtest::PollUntil([&] { return NetUtility_DNSResolve(kDnsmasq, "cam.lab.example", 1, &dwAddr) == 0; }, 10000,
                          100);
        ASSERT_EQ(dwAddr, Addr("192.0.2.10")) << "dnsmasq did not answer";
    }

    // Undoes SetUp in a safe order: the responder's thread ends and the host is left before the
    // lab goes away. The null settings keep the sites and the resolv.conf path of one test from
    // reaching the next.
    void TearDown() override
    {
        NetUtility_SetTestSites(nullptr, nullptr, nullptr);
        NetUtility_SetResolvConfPath(nullptr);
        m_pResponder.reset();
        if (m_sWeb >= 0)
            close(m_sWeb);
        if (m_bEntered)
            m_pLab->Leave();
        m_pLab.reset();
    }

    const uint32_t kDnsmasq = Addr("192.0.2.53");
    const uint32_t kFake = Addr("192.0.2.54");
    std::unique_ptr<nxlab::Lab> m_pLab;
    nxlab::Host *m_pPc = nullptr;
    std::unique_ptr<Responder> m_pResponder;
    std::string m_strDir;
    int m_sWeb = -1;
    bool m_bEntered = false;
};

}  // namespace

// First asks dnsmasq directly, including mixed case, a trailing dot and CNAME chains, then goes
// through the server named in a resolv.conf file.
TEST_F(DnsLab, DnsmasqAnswers)
{
    struct {
        const char *pszHost;
        int iResult;
        const char *pszAddr;
    } cases[] = {
        {"cam.lab.example", 0, "192.0.2.10"},
        {"CAM.Lab.Example.", 0, "192.0.2.10"},
        {"x.wild.lab.example", 0, "192.0.2.11"},
        {"alias.lab.example", 0, "192.0.2.10"},   // CNAME, then A
        {"alias2.lab.example", 0, "192.0.2.10"},  // CNAME chain
        {"nope.lab.example", NETUTIL_E_NAME_NOT_FOUND, nullptr},
    };
    for (auto &tc : cases) {
        uint32_t dwAddr = 0;
        EXPECT_EQ(NetUtility_DNSResolve(kDnsmasq, tc.pszHost, 2, &dwAddr), tc.iResult) << tc.pszHost;
        // A null address marks a row that expects failure, where there is nothing to compare.
        if (tc.pszAddr) {
            EXPECT_EQ(dwAddr, Addr(tc.pszAddr)) << tc.pszHost;
        }
    }

    std::string strConf = m_strDir + "/resolv.conf";
    FILE *pf = std::fopen(strConf.c_str(), "w");
    ASSERT_NE(pf, nullptr);
    std::fputs("# lab\nnameserver 192.0.2.53\n", pf);
    std::fclose(pf);
    NetUtility_SetResolvConfPath(strConf.c_str());
    // Starts at a value that is neither expected result, so the 0 below proves that the call wrote
    // it.
    int iResult = 5;
    EXPECT_EQ(NetUtility_IsValidDomainName("alias.lab.example", &iResult), 1);
    EXPECT_EQ(iResult, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(NetUtility_IsValidDomainName("nope.lab.example", &iResult), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[NetUtility_IsValidDomainName] DNS resolve failed\r\n");
    EXPECT_EQ(iResult, NETUTIL_E_NAME_NOT_FOUND);
}

TEST_F(DnsLab, SilentServerTimesOutAndLiteralSendsNothing)
{
    // An empty list: the query is recorded but gets no reply.
    m_pResponder->SetScript([](const Bytes &) { return std::vector<Responder::Datagram>(); });
    uint32_t dwAddr = 0;
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(NetUtility_DNSResolve(kFake, "cam.lab.example", 1, &dwAddr), -1);
    uint64_t qwTook = OSClock_GetMs() - qwStart;
    // The time-out is 1 second; the lower bound leaves some tolerance for the clock and the upper
    // one for a busy machine.
    EXPECT_GE(qwTook, 900u);
    EXPECT_LT(qwTook, 3000u);
    ASSERT_EQ(m_pResponder->Queries().size(), 1u);  // one query, no retry

    // The query itself: recursion desired, one question of type A class IN.
    Bytes q = m_pResponder->Queries()[0];
    Bytes expect = {0x01, 0x00, 0, 1,   0,   0,   0,   0,   0,   0,   3, 'c', 'a', 'm', 3, 'l',
                    'a',  'b',  7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0,   1,   0,   1};
    // The comparison starts at byte 2 because the resolver picks the id.
    EXPECT_EQ(Bytes(q.begin() + 2, q.end()), expect);

    // This also clears the record, so an empty list below means that the literal address caused no
    // query.
    m_pResponder->SetScript(nullptr);
    EXPECT_EQ(NetUtility_DNSResolve(kFake, "203.0.113.9", 1, &dwAddr), 0);
    EXPECT_EQ(dwAddr, Addr("203.0.113.9"));
    // Gives a query sent by mistake time to arrive and be recorded before the check.
    OSClock_SleepMs(100);
    EXPECT_TRUE(m_pResponder->Queries().empty());
}

// Most scripts send a misleading datagram first and the good one second. Success then means that
// the resolver dropped the first and kept waiting, whereas a broken or negative reply to its own
// query ends the wait at once.
TEST_F(DnsLab, CraftedRepliesFromTheResponder)
{
    typedef std::vector<Responder::Datagram> Out;
    auto good = [](const Bytes &q) {
        return Responder::Datagram{Answer(q, IdOf(q), 0x8180, Question(q), ARecord(kPtrQuestion, "192.0.2.77"), 1),
                                   false};
    };
    struct {
        const char *pszWhat;
        Responder::Script script;
        int iResult;
        bool bQuick;  // answered before the time-out
    } cases[] = {
        {"plain answer", [&](const Bytes &q) { return Out{good(q)}; }, 0, true},
        {"stray 'no such name' with another id, then the answer",
         [&](const Bytes &q) {
             // Flipping the lowest bit always gives a different id.
             return Out{{Answer(q, (uint16_t)(IdOf(q) ^ 1), 0x8183, Question(q), {}, 0), false}, good(q)};
         },
         0, true},
        {"'no such name' from another port, then the answer",
         [&](const Bytes &q) {
             return Out{{Answer(q, IdOf(q), 0x8183, Question(q), {}, 0), true}, good(q)};
         },
         0, true},
        {"'no such name' for another question, then the answer",
         [&](const Bytes &q) {
             Bytes other = Question(q);
             // Byte 0 is the length of the first label and byte 1 its first letter, so "cam"
             // becomes "xam" while the size stays the same.
             other[1] = 'x';
             return Out{{Answer(q, IdOf(q), 0x8183, other, {}, 0), false}, good(q)};
         },
         0, true},
        {"a query echoed back, then the answer",
         [&](const Bytes &q) {
             // Id and question match here; what gives it away is the response bit, which is clear
             // in a query.
             return Out{{q, false}, good(q)};
         },
         0, true},
        {"only a wrong id: waits for the time-out",
         [&](const Bytes &q) {
             return Out{
                 {Answer(q, (uint16_t)(IdOf(q) + 1), 0x8180, Question(q), ARecord(kPtrQuestion, "192.0.2.66"), 1),
                  false}};
         },
         -1, false},
        {"name error to this query",
         [&](const Bytes &q) {
             return Out{{Answer(q, IdOf(q), 0x8183, Question(q), {}, 0), false}};
         },
         NETUTIL_E_NAME_NOT_FOUND, true},
        {"truncated answer",
         [&](const Bytes &q) {
             Bytes b = good(q).bytes;
             // Leaves one of the four address bytes while the record still declares four.
             b.resize(b.size() - 3);
             return Out{{b, false}};
         },
         -1, true},
        {"answer owner is a pointer loop",
         [&](const Bytes &q) {
             // The question ends at 12 + 21 = 33, where the record itself begins, so this owner
             // name points at its own first byte. Success shows that the owner was stepped over
             // without following it.
             Bytes self = {0xC0, (uint8_t)(12 + Question(q).size())};
             return Out{{Answer(q, IdOf(q), 0x8180, Question(q), ARecord(self, "192.0.2.77"), 1), false}};
         },
         0, true},
        {"case changed in the echoed question",
         [&](const Bytes &q) {
             Bytes upper = Question(q);
             // Turns "cam" into "Cam"; DNS names compare without regard to case.
             upper[1] = 'C';
             return Out{{Answer(q, IdOf(q), 0x8180, upper, ARecord(kPtrQuestion, "192.0.2.77"), 1), false}};
         },
         0, true},
    };
    for (auto &tc : cases) {
        m_pResponder->SetScript(tc.script);
        uint32_t dwAddr = 0;
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(NetUtility_DNSResolve(kFake, "cam.lab.example", 1, &dwAddr), tc.iResult) << tc.pszWhat;
        uint64_t qwTook = OSClock_GetMs() - qwStart;
        if (tc.iResult == 0) {
            EXPECT_EQ(dwAddr, Addr("192.0.2.77")) << tc.pszWhat;
        }
        // The two limits lie on either side of what a 1 second time-out can take: below 800 ms a
        // reply ended the wait, from 900 ms on the time-out did.
        if (tc.bQuick)
            EXPECT_LT(qwTook, 800u) << tc.pszWhat;
        else
            EXPECT_GE(qwTook, 900u) << tc.pszWhat;
    }
}

// Separates three outcomes: a connection made, names that resolve but refuse, and no name that
// resolves.
TEST_F(DnsLab, ConnectToInternetNeedsAnAcceptedConnection)
{
    struct {
        const char *pszWhat;
        // In the first row the working site comes last, after an unknown name and a refusing one,
        // so neither of those may end the attempt.
        const char *apszSites[3];
        int iResult;
    } cases[] = {
        {"one site listening", {"nope.lab.example", "www2.lab.example", "www1.lab.example"}, 0},
        {"refused sites only", {"www2.lab.example", "www3.lab.example", "nope.lab.example"}, -1},
        {"no name resolves", {"nope.lab.example", "nope2.lab.example", "nope3.lab.example"}, NETUTIL_E_NO_TEST_SITE},
    };
    for (auto &tc : cases) {
        NetUtility_SetTestSites(tc.apszSites[0], tc.apszSites[1], tc.apszSites[2]);
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(NetUtility_ConnectToInternet(3, kDnsmasq), tc.iResult) << tc.pszWhat;
        // A refusal ends the wait; it is not the time-out.
        EXPECT_LT(OSClock_GetMs() - qwStart, 2500u) << tc.pszWhat;
    }
    // A zero time-out and a zero server address are each refused with the same line, hence the
    // message twice in one capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(NetUtility_ConnectToInternet(0, kDnsmasq), -1);
    EXPECT_EQ(NetUtility_ConnectToInternet(3, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[NetUtility_ConnectToInternet] Invalid arguments\r\n"
                                                      "[NetUtility_ConnectToInternet] Invalid arguments\r\n");
}

// The lab gives pc one address, which type 0 must return. Type 1 gets as far as the ioctl and
// fails there, while type 2 is turned down as a type.
TEST_F(DnsLab, LocalAddressOfEth0)
{
    uint32_t dwAddr = 0;
    EXPECT_EQ(NetUtility_GetLocalIP(0, &dwAddr), 0);
    EXPECT_EQ(dwAddr, Addr("192.0.2.1"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(NetUtility_GetLocalIP(1, &dwAddr), -1);
    EXPECT_EQ(NetUtility_GetLocalIP(2, &dwAddr), -1);
    std::string strOut = testing::internal::GetCapturedStdout();
    // Matches up to the errno, whose value is left open.
    EXPECT_NE(strOut.find("[NetUtility_GetLocalIP] ioctl failed. errno: "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("[NetUtility_GetLocalIP] Invalid network interface type: 2\r\n"), std::string::npos);
}
