// The HTTP/1.0 client against a scripted peer, lighttpd with Basic authentication, tinyproxy,
// and a lab host whose packets are dropped.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "LabTest.h"
#include "ScriptHttp.h"
#include "TestSupport.h"
#include "TransferPeers.h"
#include "transfer/SimpleHTTP.h"

using namespace nxpeers;

namespace {

// Collects what one connection reports.
struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> vEvents;
    std::vector<std::string> vChunks;
    uint8_t abyBuf[512];
    TDataChunk chunk = {};
    bool bEnded = false;
    TSimpleHTTP hClient = nullptr;
    TSimpleHTTPConn hConn = nullptr;
    int iCloseFromCallback = 0;
    TSimpleHTTPConn hCount = nullptr;
    uint32_t dwCounted = 0;

    static void OnEvent(void *pv, int iEvent)
    {
        Sink *s = (Sink *)pv;
        if (iEvent == SIMPLEHTTP_EV_CLOSED && s->hCount != nullptr)
            s->dwCounted = SimpleHTTP_TakeReceivedCount(s->hCount);
        if (iEvent == SIMPLEHTTP_EV_END && s->hConn != nullptr)
            s->iCloseFromCallback = SimpleHTTP_CloseConnection(s->hClient, &s->hConn);
        std::lock_guard<std::mutex> g(s->m);
        s->vEvents.push_back(iEvent);
        if (iEvent == SIMPLEHTTP_EV_END) {
            s->bEnded = true;
            s->cv.notify_all();
        }
    }
    static void OnData(void *pv, TDataChunk *ch)
    {
        Sink *s = (Sink *)pv;
        std::lock_guard<std::mutex> g(s->m);
        s->vChunks.emplace_back((const char *)ch->pbyCurrent, ch->dwLength);
    }
    static TDataChunk *OnBuffer(void *pv)
    {
        Sink *s = (Sink *)pv;
        s->chunk.pbyBuffer = s->chunk.pbyData = s->chunk.pbyCurrent = s->abyBuf;
        s->chunk.dwCapacity = sizeof(s->abyBuf);
        s->chunk.dwLength = 0;
        return &s->chunk;
    }
    bool WaitEnd(int iMs = 10000)
    {
        std::unique_lock<std::mutex> l(m);
        bool b = cv.wait_for(l, std::chrono::milliseconds(iMs), [&] { return bEnded; });
        bEnded = false;
        return b;
    }
    std::string Body()
    {
        std::string s;
        for (auto &c : vChunks)
            s += c;
        return s;
    }
};

struct Http {
    TSimpleHTTP h = nullptr;
    TSimpleHTTPConn c = nullptr;
    Sink sink;
    Http()
    {
        EXPECT_EQ(SimpleHTTP_Initial(&h, 4), 0);
        EXPECT_EQ(SimpleHTTP_CreateConnection(h, &c), 0);
        SimpleHTTP_SetEventCallback(c, Sink::OnEvent, &sink);
        SimpleHTTP_SetDataCallback(c, Sink::OnData, &sink);
        SimpleHTTP_SetBufferCallback(c, Sink::OnBuffer, &sink);
    }
    ~Http() { SimpleHTTP_Release(&h); }
    void Get(uint16_t wPort, const char *pszPath = "/p", const char *pszUser = nullptr, const char *pszPass = nullptr,
             const char *pszBody = nullptr, const char *pszHost = "127.0.0.1")
    {
        SimpleHTTP_CancelAndWait(c);  // the end event comes just before the connection is idle
        ASSERT_EQ(SimpleHTTP_SetServer(c, pszHost, wPort, pszUser, pszPass, pszPath, nullptr, pszBody), 0);
        ASSERT_EQ(SimpleHTTP_Start(c, 1), 0);
        ASSERT_TRUE(sink.WaitEnd());
    }
};

}  // namespace

TEST(SimpleHttp, EventAndChunkSequences)
{
    struct Case {
        const char *pszName;
        std::vector<std::string> vSegments;
        std::vector<int> vEvents;
        std::vector<std::string> vChunks;
    } const cases[] = {
        {"one segment", {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nhello body"}, {7, 3, 8}, {"hello body", ""}},
        {"split header", {"HTTP/1.0 200 OK\r\nServ", "er: x\r\n\r", "\nhel", "lo"}, {7, 3, 8}, {"hel", "lo", ""}},
        {"bare line feeds", {"HTTP/1.0 200 OK\nA: b\n\nxyz"}, {7, 3, 8}, {"xyz", ""}},
        {"404", {"HTTP/1.0 404 Not Found\r\n\r\nnope"}, {10, 8}, {}},
        {"401", {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"c\"\r\n\r\n"}, {2, 8}, {}},
        {"503", {"HTTP/1.0 503 Busy\r\n\r\n"}, {2, 8}, {}},
        {"500", {"HTTP/1.0 500 Oops\r\n\r\n"}, {4, 8}, {}},
        {"closed inside the header", {"HTTP/1.0 200 OK\r\nA: b\r\n"}, {4, 8}, {}},
        {"not HTTP", {"SSH-2.0-x\r\n\r\n"}, {4, 8}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.pszName);
        ScriptHttp::Reply r;
        r.vSegments = k.vSegments;
        ScriptHttp peer(r);
        Http h;
        h.Get(peer.Port());
        EXPECT_EQ(h.sink.vEvents, k.vEvents);
        EXPECT_EQ(h.sink.vChunks, k.vChunks);
    }
}

TEST(SimpleHttp, RequestBytes)
{
    ScriptHttp::Reply r;
    r.vSegments = {"HTTP/1.0 200 OK\r\n\r\n"};
    ScriptHttp peer(r);
    Http h;
    h.Get(peer.Port(), "/cgi-bin/a.cgi?x=1", "root", "pass:word");
    h.Get(peer.Port(), "/p", "", "ignored");
    h.Get(peer.Port(), "/set", nullptr, nullptr, "a=b");
    std::vector<std::string> v = peer.Requests();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], "GET /cgi-bin/a.cgi?x=1 HTTP/1.0\r\nUser-Agent: Mozilla/3.0 (compatible)\r\nAccept: */*\r\n"
                    "Host: 127.0.0.1\r\nContent-Length: 0\r\nAuthorization: Basic cm9vdDpwYXNzOndvcmQ=\r\n\r\n");
    EXPECT_EQ(v[1].find("Authorization"), std::string::npos);
    EXPECT_EQ(v[2].substr(0, 23), "POST /set HTTP/1.0\r\nUse");
    EXPECT_NE(v[2].find("Content-Length: 3\r\n\r\na=b"), std::string::npos);
    SimpleHTTP_CancelAndWait(h.c);
    EXPECT_EQ(SimpleHTTP_SetServer(h.c, "h", 1, nullptr, nullptr, "/a\r\nX: y", nullptr, nullptr), -1);
    EXPECT_EQ(SimpleHTTP_SetServer(h.c, std::string(128, 'h').c_str(), 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(SimpleHTTP_SetLabel(h.c, std::string(384, 'l').c_str()), -1);
    EXPECT_EQ(SimpleHTTP_SetLabel(h.c, std::string(383, 'l').c_str()), 0);
}

// Which way a request goes for each bypass setting; the proxy is a second scripted peer.
TEST(SimpleHttp, ProxyBypassTable)
{
    ScriptHttp::Reply r;
    r.vSegments = {"HTTP/1.0 200 OK\r\n\r\nok"};
    ScriptHttp target(r), proxy(r);
    struct Case {
        uint32_t dwBypass;
        std::vector<std::string> vPrefixes;
        bool bViaProxy;
    } const cases[] = {
        {1, {"127.0.0."}, false},
        {1, {"10.0.0.", "127.0."}, false},
        {1, {"10.0.0."}, true},
        {0, {"127.0.0."}, true},
        {1, {}, true},
    };
    for (const Case &k : cases) {
        Http h;
        std::vector<char> vTable(SIMPLEHTTP_BYPASS_SIZE * (k.vPrefixes.size() + 1), 0);
        for (size_t i = 0; i < k.vPrefixes.size(); ++i)
            std::strcpy(&vTable[i * SIMPLEHTTP_BYPASS_SIZE], k.vPrefixes[i].c_str());
        ASSERT_EQ(
            SimpleHTTP_SetProxy(h.h, 1, "127.0.0.1", proxy.Port(), k.dwBypass, (int)k.vPrefixes.size(), vTable.data()),
            0);
        size_t nTarget = target.Requests().size(), nProxy = proxy.Requests().size();
        h.Get(target.Port(), "/q");
        EXPECT_EQ(h.sink.Body(), "ok");
        EXPECT_EQ(proxy.Requests().size() - nProxy, k.bViaProxy ? 1u : 0u);
        EXPECT_EQ(target.Requests().size() - nTarget, k.bViaProxy ? 0u : 1u);
        if (k.bViaProxy) {
            // The proxy is told the whole target, not only the path.
            std::string strLine = "GET http://127.0.0.1:" + std::to_string(target.Port()) + "/q HTTP/1.0\r\n";
            EXPECT_EQ(proxy.Requests().back().substr(0, strLine.size()), strLine);
        }
    }
}

TEST(SimpleHttp, RealPeersLighttpdBasicAndTinyproxy)
{
    std::string strDir = nxtest::MakeTempDir("http10");
    auto web = StartLighttpdBasic(strDir);
    auto proxy = StartTinyproxy(strDir);
    std::string strBody = Pattern(70000);
    WriteFile(strDir + "/www/secret/f.bin", strBody);
    WriteFile(strDir + "/www/open.txt", "open page\n");
    Http h;
    h.sink.hCount = h.c;
    h.Get(web->Port(), "/secret/f.bin", "user", "pass word");
    EXPECT_EQ(h.sink.vEvents.front(), SIMPLEHTTP_EV_OK);
    EXPECT_EQ(h.sink.Body(), strBody);
    EXPECT_EQ(h.sink.dwCounted, strBody.size());  // body bytes only
    h.sink.vEvents.clear();
    h.Get(web->Port(), "/secret/f.bin", "user", "wrong");
    EXPECT_EQ(h.sink.vEvents, (std::vector<int>{2, 8}));
    h.sink.vEvents.clear();
    h.Get(web->Port(), "/missing");
    EXPECT_EQ(h.sink.vEvents, (std::vector<int>{10, 8}));
    // The same page through a real proxy.
    ASSERT_EQ(SimpleHTTP_SetProxy(h.h, 1, "127.0.0.1", proxy->Port(), 0, 0, nullptr), 0);
    h.sink.vEvents.clear();
    h.sink.vChunks.clear();
    h.Get(web->Port(), "/open.txt");
    EXPECT_EQ(h.sink.vEvents, (std::vector<int>{7, 3, 8}));
    EXPECT_EQ(h.sink.Body(), "open page\n");
}

TEST(SimpleHttp, SilenceCancelAndCloseFromACallback)
{
    ScriptHttp::Reply r;
    r.vSegments = {"HTTP/1.0 200 OK\r\n\r\npart"};
    r.iHoldMs = 10000;
    ScriptHttp peer(r);
    {
        Http h;
        SimpleHTTP_SetOptions(h.c, 50, 1);  // silence limit: 5 polls
        auto t0 = std::chrono::steady_clock::now();
        h.Get(peer.Port());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3500));
        // A reply that never ended is not reported as complete.
        EXPECT_EQ(h.sink.vEvents, (std::vector<int>{7, 9, 9, 6, 8}));
        EXPECT_EQ(h.sink.vChunks, (std::vector<std::string>{"part", ""}));
    }
    {
        Http h;
        ASSERT_EQ(SimpleHTTP_SetServer(h.c, "127.0.0.1", peer.Port(), nullptr, nullptr, "/", nullptr, nullptr), 0);
        ASSERT_EQ(SimpleHTTP_Start(h.c, 1), 0);
        EXPECT_EQ(SimpleHTTP_Start(h.c, 1), -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_GE(SimpleHTTP_GetElapsed(h.c), 1);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SimpleHTTP_CancelAndWait(h.c), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(260));
        EXPECT_TRUE(h.sink.WaitEnd(1000));
        SimpleHTTP_CancelAndWait(h.c);
        EXPECT_EQ(SimpleHTTP_GetElapsed(h.c), 0);
        EXPECT_EQ(SimpleHTTP_RequestCancel(h.c), 0);
        // A callback that closes its own connection is refused instead of waiting for itself.
        h.sink.hClient = h.h;
        h.sink.hConn = h.c;
        ASSERT_EQ(SimpleHTTP_Start(h.c, 1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SimpleHTTP_CancelAndWait(h.c);
        EXPECT_TRUE(h.sink.WaitEnd(1000));
        EXPECT_EQ(h.sink.iCloseFromCallback, -1);
        h.sink.hConn = nullptr;
    }
}

TEST(SimpleHttp, SocketUtility)
{
    char sz[64];
    struct {
        const char *pszIn, *pszOut;
    } const b64[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"root:pass", "cm9vdDpwYXNz"}};
    for (const auto &k : b64)
        EXPECT_STREQ(SimpleHTTP_EncodeBase64(k.pszIn, sz), k.pszOut);
    int ls = SimpleHTTP_PassiveTcp("0", 5, "127.0.0.1");
    EXPECT_EQ(ls, -1);  // port 0 is no service
    EXPECT_EQ(SimpleHTTP_ConnectTcp("127.0.0.1", "no-such-service"), -1);
    EXPECT_EQ(SimpleHTTP_ConnectTcp("not an address", "80"), -1);
    uint16_t wPort = nxtls::FreePort();
    ls = SimpleHTTP_PassiveTcp(std::to_string(wPort).c_str(), 5, "127.0.0.1");
    ASSERT_GE(ls, 0);
    int cs = SimpleHTTP_ConnectTcp("127.0.0.1", std::to_string(wPort).c_str());
    ASSERT_GE(cs, 0);
    pollfd p = {ls, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    int as = accept(ls, nullptr, nullptr);
    EXPECT_GE(as, 0);
    close(as);
    close(cs);
    close(ls);
    int us = SimpleHTTP_PassiveSocket(std::to_string(wPort).c_str(), "udp", 0, "127.0.0.1");
    EXPECT_GE(us, 0);
    close(us);
    EXPECT_EQ(SimpleHTTP_PassiveSocket("80", "nosuchproto", 0, "127.0.0.1"), -1);
}

TEST(SimpleHttp, DroppedHostEndsWithinTheConnectWait)
{
    NX_REQUIRE_LAB();
    nxlab::Lab lab;
    nxlab::Host &lan = lab.AddSegment("lan");
    nxlab::Host &pc = lab.AddHost("computer");
    lab.Connect(pc, lan, "192.0.2.1/24");
    lab.Must(pc, {"nft", "add table inet nxdrop"});
    lab.Must(pc, {"nft", "add chain inet nxdrop out { type filter hook output priority 0 ; }"});
    lab.Must(pc, {"nft", "add rule inet nxdrop out ip daddr 192.0.2.99 drop"});
    TSimpleHTTPTimings tOld, tShort;
    SimpleHTTP_GetTimings(&tOld);
    tShort = tOld;
    tShort.dwConnectWaits = 3;
    tShort.dwConnectStepMs = 300;
    SimpleHTTP_SetTimings(&tShort);
    lab.Enter(pc);
    {
        Http h;
        auto t0 = std::chrono::steady_clock::now();
        h.Get(80, "/", nullptr, nullptr, nullptr, "192.0.2.99");
        auto dt = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(dt, std::chrono::milliseconds(850));
        EXPECT_LT(dt, std::chrono::milliseconds(2500));
        EXPECT_EQ(h.sink.vEvents, (std::vector<int>{4, 8}));
    }
    lab.Leave();
    SimpleHTTP_SetTimings(&tOld);
}

namespace {

struct Handed {
    std::atomic<int> iSock{-1};
    std::atomic<int> iCalls{0};
    static void On(void *pv, const TSimpleHTTPSocketInfo *p)
    {
        Handed *h = (Handed *)pv;
        h->iSock = p->sock;
        h->iCalls++;
    }
};

// Everything left on a handed-over (non-blocking) socket up to the peer's close.
std::string ReadToClose(int fd)
{
    std::string s;
    char buf[256];
    for (int i = 0; i < 100; ++i) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        s.append(buf, (size_t)n);
    }
    return s;
}

}  // namespace

// Mode 0 judges the status line, then hands the open socket to the socket
// callback (whatever the status) instead of reading the body; without a
// socket callback the socket is closed.
TEST(SimpleHttp, ModeZeroHandsTheSocketOver)
{
    const struct {
        const char *pszStatus;
        std::vector<int> vEvents;
        bool bCallback;
    } k[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", {7, 8}, true},
        {"HTTP/1.0 404 Not Found\r\n\r\n", {10, 8}, true},
        {"HTTP/1.0 200 OK\r\n\r\n", {7, 8}, false},
    };
    for (const auto &r : k) {
        SCOPED_TRACE(std::string(r.pszStatus, 15) + (r.bCallback ? "" : " no socket callback"));
        ScriptHttp::Reply rep;
        rep.vSegments = {r.pszStatus, "after"};
        rep.iPauseMs = 300;
        ScriptHttp peer(rep);
        Http h;
        Handed handed;
        if (r.bCallback)
            SimpleHTTP_SetSocketCallback(h.c, Handed::On, &handed);
        ASSERT_EQ(SimpleHTTP_SetServer(h.c, "127.0.0.1", peer.Port(), nullptr, nullptr, "/m0", nullptr, nullptr), 0);
        ASSERT_EQ(SimpleHTTP_Start(h.c, 0), 0);
        ASSERT_TRUE(h.sink.WaitEnd());
        EXPECT_EQ(h.sink.vEvents, r.vEvents);
        EXPECT_TRUE(h.sink.vChunks.empty());
        EXPECT_EQ(handed.iCalls.load(), r.bCallback ? 1 : 0);
        if (r.bCallback) {
            int fd = handed.iSock.load();
            ASSERT_GE(fd, 0);
            // The caller owns the socket now: the rest of the reply is there to read.
            EXPECT_EQ(ReadToClose(fd), "after");
            close(fd);
        }
    }
}

// While the hold switch is 1, whole-reply starts are dropped without a
// request or an event; mode 0 still runs. Update keeps what it is not given.
TEST(SimpleHttp, HoldSwitchUpdateServerAndEndTransaction)
{
    ScriptHttp::Reply rep;
    rep.vSegments = {"HTTP/1.0 200 OK\r\n\r\nok"};
    ScriptHttp peer(rep);
    Http h;
    ASSERT_EQ(SimpleHTTP_SetServer(h.c, "127.0.0.1", peer.Port(), "u", "p", "/old", "?q=1", "a=b"), 0);
    SimpleHTTP_SetHold(h.h, 1);
    ASSERT_EQ(SimpleHTTP_Start(h.c, 1), 0);
    // The dropped start leaves the connection idle: a new start is taken.
    ASSERT_TRUE(nxtest::PollUntil([&] { return SimpleHTTP_Start(h.c, 0) == 0; }, 3000));
    ASSERT_TRUE(h.sink.WaitEnd());
    EXPECT_EQ(h.sink.vEvents, (std::vector<int>{7, 8}));
    EXPECT_EQ(peer.Requests().size(), 1u);
    SimpleHTTP_SetHold(h.h, 0);

    h.sink.vEvents.clear();
    SimpleHTTP_CancelAndWait(h.c);
    ASSERT_EQ(SimpleHTTP_UpdateServer(h.c, nullptr, 0, nullptr, nullptr, "/new", nullptr), 0);
    EXPECT_EQ(SimpleHTTP_UpdateServer(h.c, nullptr, 0, nullptr, nullptr, std::string(256, 'p').c_str(), nullptr), -1);
    ASSERT_EQ(SimpleHTTP_Start(h.c, 1), 0);
    ASSERT_TRUE(h.sink.WaitEnd());
    EXPECT_EQ(h.sink.Body(), "ok");
    std::vector<std::string> v = peer.Requests();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].substr(0, 25), "POST /new?q=1 HTTP/1.0\r\nU");
    EXPECT_NE(v[1].find("Host: 127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(v[1].find("Authorization: Basic dTpw\r\n"), std::string::npos);
    EXPECT_NE(v[1].find("Content-Length: 3\r\n"), std::string::npos);
    EXPECT_EQ(v[1].substr(v[1].size() - 7), "\r\n\r\na=b");

    // Ending a transaction by hand reports its failure kind, then the end.
    for (int iFlag : {1, 0}) {
        SimpleHTTP_CancelAndWait(h.c);
        h.sink.vEvents.clear();
        EXPECT_EQ(SimpleHTTP_EndTransaction(h.c, iFlag), 0);
        EXPECT_EQ(h.sink.vEvents, (std::vector<int>{iFlag ? 4 : 5, 8}));
        EXPECT_EQ(SimpleHTTP_GetElapsed(h.c), 0);
    }
}
