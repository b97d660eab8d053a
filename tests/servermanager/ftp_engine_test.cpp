// Log-in against scripted loopback peers that no real server plays on
// request: replies split at odd places, a server that keeps asking, one that
// goes silent, one that talks without ever answering, and a request removed
// while it waits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "loopback_kit.h"
#include "oslayer/OSFault.h"
#include "servermanager/SMO_Ftp.h"

namespace {

using Clock = std::chrono::steady_clock;
using nxkit::Done;

// One connection on 127.0.0.1: the greeting pieces (with a pause after each),
// then for every command line the answer of pfAnswer ("" answers nothing).
class ScriptPeer {
public:
    // pfAnswer runs on the peer's own thread, so whatever it captures must live until the
    // destructor has joined that thread.
    ScriptPeer(std::vector<std::string> vGreeting, std::function<std::string(const std::string &)> pfAnswer)
        : m_vGreeting(std::move(vGreeting)), m_pfAnswer(std::move(pfAnswer))
    {
        // The socket listens before the thread starts, so the port is known when the constructor
        // returns, and a client may connect before Run reaches accept.
        m_iListen = nxkit::ListenLoopback(1, false, &m_wPort);
        m_thread = std::thread([this] { Run(); });
    }
    // Shutting the sockets down wakes a thread blocked in accept or recv, where the stop flag
    // alone would not be seen. They are closed after the join, so that the thread cannot touch a
    // descriptor number that was already given out again.
    ~ScriptPeer()
    {
        m_bStop = true;
        shutdown(m_iListen, SHUT_RDWR);
        if (m_iConn >= 0)
            shutdown(m_iConn, SHUT_RDWR);
        m_thread.join();
        close(m_iListen);
        if (m_iConn >= 0)
            close(m_iConn);
    }
    uint16_t Port() const { return m_wPort; }
    // Returns a copy made under the lock, since the peer's thread may add a command while the test
    // looks at the list.
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> lock(m_m);
        return m_vCommands;
    }

private:
    void Run()
    {
        m_iConn = accept(m_iListen, nullptr, nullptr);
        if (m_iConn < 0)
            return;
        for (const std::string &s : m_vGreeting) {
            // MSG_NOSIGNAL turns a send to a closed connection into an error return. Several tests
            // let the client give up in the middle of the greeting, and SIGPIPE would then end the
            // whole test program.
            send(m_iConn, s.data(), s.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string strIn;
        char ach[512];
        while (!m_bStop) {
            ssize_t n = recv(m_iConn, ach, sizeof(ach), 0);
            // Reached when the client closes its side, on an error, or when the destructor shuts
            // the connection down.
            if (n <= 0)
                return;
            strIn.append(ach, (size_t)n);
            size_t pos;
            // TCP keeps no line borders, so one read may hold half a command or several. After
            // "USER root\r\nPA" the first line is taken out and "PA" waits in strIn for the rest.
            while ((pos = strIn.find("\r\n")) != std::string::npos) {
                std::string strCmd = strIn.substr(0, pos);
                strIn.erase(0, pos + 2);
                {
                    // The lock covers the list alone and is released before pfAnswer runs, because
                    // that callback may sleep. The command is recorded before its answer goes out,
                    // so a client that has its reply finds the command in Commands().
                    std::lock_guard<std::mutex> lock(m_m);
                    m_vCommands.push_back(strCmd);
                }
                std::string strOut = m_pfAnswer(strCmd);
                if (!strOut.empty())
                    send(m_iConn, strOut.data(), strOut.size(), MSG_NOSIGNAL);
            }
        }
    }

    std::vector<std::string> m_vGreeting;
    std::function<std::string(const std::string &)> m_pfAnswer;
    int m_iListen = -1;
    // Set by the peer's thread and read by the destructor, hence atomic; -1 means that no client
    // has been accepted.
    std::atomic<int> m_iConn{-1};
    uint16_t m_wPort = 0;
    std::atomic<bool> m_bStop{false};
    std::mutex m_m;
    std::vector<std::string> m_vCommands;
    std::thread m_thread;
};

// Each test gets its own scheduler agent, token and control connection. The token and the handle
// are members because the log-in finishes after Start has returned, and later commands use both
// again.
class FtpEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 1), S_OK); }
    void TearDown() override
    {
        // A test may end with the connection open; it is closed while the agent still exists.
        if (m_hCtl != nullptr)
            SocketObject_Close(&m_hCtl);
        SchedulerAgent_Release(&m_hAgent);
    }
    // Starts a log-in as root to the peer and returns at once; the outcome arrives through done.
    // dwIdleMs is the token's time-out, which the slow-server tests shorten to 300 ms.
    SCODE Start(ScriptPeer &peer, Done &done, uint32_t dwIdleMs = 3000)
    {
        TSockFtpConn tConn{};
        std::snprintf(tConn.szHost, sizeof(tConn.szHost), "127.0.0.1");
        tConn.dwPort = peer.Port();
        std::snprintf(tConn.szUser, sizeof(tConn.szUser), "root");
        std::snprintf(tConn.szPassword, sizeof(tConn.szPassword), "pw");
        // The new connection's handle is delivered through this pointer into m_hCtl, which the
        // tests then check for null.
        TSockFtpConnOut tOut{&m_hCtl};
        // Built anew for each log-in, so a case in a loop inherits nothing from the one before.
        // The 0 and the token's own address are the same pair that the removal test hands to
        // SchedulerAgent_RemoveToken.
        m_tToken = TStateToken{0, dwIdleMs, &m_tToken, nullptr};
        StateToken_UpdateTime(&m_tToken);
        return SMO_SockFtpConn(m_hAgent, &m_tToken, Done::Notify, &done, &tConn, &tOut);
    }

    TSchedulerAgent *m_hAgent = nullptr;
    TSocketObject *m_hCtl = nullptr;
    TStateToken m_tToken{};
};

// Any command other than USER is answered as a finished log-in, which is enough where PASS is the
// one that follows.
std::string PlainLogin(const std::string &strCmd)
{
    return strCmd.rfind("USER", 0) == 0 ? "331 pass\r\n" : "230 in\r\n";
}

TEST_F(FtpEngineTest, RepliesSplitAcrossReadsStillLogIn)
{
    // The greeting is cut inside the code ("22" and "0-still") and inside the text of its last
    // line. A reply opened by "220-" lasts until a line starting with "220 ", so the "120" line
    // between them is plain text and must not be taken for a preliminary reply.
    ScriptPeer peer(
        {"220-Welcome\r\n22", "0-still the greeting\r\n120 inside, not a reply\r\n220 re", "ady\r\n"},
        [](const std::string &s) { return s.rfind("USER", 0) == 0 ? "331-a\r\n331 b\r\n" : "230-x\r\n230 in\r\n"; });
    Done done;
    ASSERT_EQ(Start(peer, done), S_OK);
    ASSERT_TRUE(done.Wait(5000));
    EXPECT_EQ(done.sc, S_OK);
    EXPECT_EQ(done.dwData1, 230u);
    EXPECT_NE(m_hCtl, nullptr);
    // Had one of the inner lines been taken for a reply, the log-in would have run out of step and
    // sent other commands than these two.
    EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"USER root", "PASS pw"}));
}

TEST_F(FtpEngineTest, ServersThatNeverFinishAreBounded)
{
    struct Case {
        const char *pszName;
        std::vector<std::string> vGreeting;
        std::function<std::string(const std::string &)> pfAnswer;
        SCODE sc;
        // How far the log-in came: 0 means that the greeting was never accepted, so not even USER
        // was sent.
        size_t sizCommands;
    };
    const std::string strChatter(70000, 'c');  // no line end, no code
    std::vector<std::string> strTrickle;       // 20 ms a byte: about 1.3 s in all
    // 4 + 60 + 2 = 66 pieces of one byte. Each 20 ms gap is far below the 300 ms time-out, so an
    // idle check alone would let all of them through.
    for (char ch : std::string("220 ") + std::string(60, 'h') + "\r\n")
        strTrickle.push_back(std::string(1, ch));
    // Here each piece is a complete reply. At 20 ms apart about 15 of them fit into 300 ms, so the
    // deadline ends the greeting before the number of replies does.
    const std::vector<std::string> vPreliminary(60, "120 wait\r\n");  // 20 ms apart
    // Each case is ended by a different bound: the number of commands for a server that asks again
    // and again, the idle time for a silent one, the size of a reply for endless text, and the
    // deadline for slow but steady input.
    const std::vector<Case> vCases = {
        {"keeps asking",
         {"220 hi\r\n"},
         [](const std::string &) { return std::string("331 more\r\n"); },
         SMO_FTP_E_LOGIN,
         4},
        {"silent after USER",
         {"220 hi\r\n"},
         [](const std::string &) { return std::string(); },
         SCHED_E_IDLE_TIMEOUT,
         1},
        {"no greeting", {}, PlainLogin, SCHED_E_IDLE_TIMEOUT, 0},
        {"chatter", {strChatter}, PlainLogin, SMO_FTP_E_REPLY_UNREADABLE, 0},
        // Every byte refreshes the idle stamp; the greeting as a whole still ends at the time-out.
        {"trickled greeting", strTrickle, PlainLogin, SMO_FTP_E_DEADLINE, 0},
        {"preliminary replies one by one", vPreliminary, PlainLogin, SMO_FTP_E_DEADLINE, 0},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pszName);
        ScriptPeer peer(c.vGreeting, c.pfAnswer);
        Done done;
        Clock::time_point t0 = Clock::now();
        ASSERT_EQ(Start(peer, done, 300), S_OK);
        ASSERT_TRUE(done.Wait(5000));
        EXPECT_EQ(done.sc, c.sc);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
        // The next case logs in through the same handle variable, so a failed log-in must leave it
        // null.
        EXPECT_EQ(m_hCtl, nullptr);  // closed and cleared
        EXPECT_EQ(peer.Commands().size(), c.sizCommands);
    }
}

TEST_F(FtpEngineTest, ManyPreliminaryRepliesEndTheGreeting)
{
    // All 60 replies go out in one send and the token allows 3 s, so time plays no part: the
    // amount of preliminary replies is what must end the greeting.
    std::string str;
    for (int i = 0; i < 60; ++i)
        str += "120 wait\r\n";
    ScriptPeer peer({str}, PlainLogin);
    Done done;
    ASSERT_EQ(Start(peer, done), S_OK);
    ASSERT_TRUE(done.Wait(5000));
    EXPECT_EQ(done.sc, SMO_FTP_E_REPLY_UNREADABLE);
    EXPECT_EQ(m_hCtl, nullptr);
}

TEST_F(FtpEngineTest, RemovedWhileWaitingLeavesTheConnectionToTheCaller)
{
    ScriptPeer peer({"220 hi\r\n"}, [](const std::string &) { return std::string(); });
    Done done;
    ASSERT_EQ(Start(peer, done), S_OK);
    // Waits until USER has reached the peer. As the peer never answers, the request is then sure
    // to be waiting for a reply when it is removed.
    nxtest::PollUntil([&] { return !peer.Commands().empty(); }, 1000);
    ASSERT_EQ(peer.Commands().size(), 1u);
    EXPECT_EQ(SchedulerAgent_RemoveToken(m_hAgent, 0, &m_tToken), S_OK);
    ASSERT_TRUE(done.Wait(2000));
    EXPECT_EQ(done.sc, SCHED_E_REMOVED);
    // Unlike a log-in that fails, a removed one leaves its connection open, and TearDown closes
    // it.
    EXPECT_NE(m_hCtl, nullptr);
}

// A connection to the PORT listener from another host is not taken for the
// data: the one from the server's address is.
TEST_F(FtpEngineTest, PortModeTakesOnlyTheServersConnection)
{
    // Keeps the data sockets open until the listing has been checked.
    std::vector<int> vSocks;
    uint16_t wPort = 0;
    auto pfConnectFrom = [&](const char *pszFrom, const std::string &strSend) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, pszFrom, &sa.sin_addr);
        bind(s, (sockaddr *)&sa, sizeof(sa));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        sa.sin_port = htons(wPort);
        EXPECT_EQ(connect(s, (sockaddr *)&sa, sizeof(sa)), 0);
        send(s, strSend.data(), strSend.size(), MSG_NOSIGNAL);
        vSocks.push_back(s);
        return s;
    };
    ScriptPeer peer({"220 hi\r\n"}, [&](const std::string &strCmd) -> std::string {
        unsigned a[6];
        if (strCmd.rfind("USER", 0) == 0)
            return "331 pass\r\n";
        if (strCmd.rfind("PORT ", 0) == 0 &&
            std::sscanf(strCmd.c_str() + 5, "%u,%u,%u,%u,%u,%u", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) == 6) {
            // PORT gives the port as two bytes, high one first: "200,10" means 200 * 256 + 10 =
            // 51210.
            wPort = (uint16_t)(a[4] * 256 + a[5]);
            // Connects before the PORT command is answered, so the foreign connection is first in
            // the listener's queue and would be picked by a client that does not compare
            // addresses.
            pfConnectFrom("127.0.0.2", "forged listing\r\n");
            return "200 ok\r\n";
        }
        if (strCmd.rfind("LIST", 0) == 0) {
            int s = pfConnectFrom("127.0.0.1", "-rw-r--r-- 1 r r 1 Dec 18 23:06 real\r\n");
            // Ends the data stream, which tells the client that the listing is complete, while the
            // descriptor stays open for the clean-up at the end.
            shutdown(s, SHUT_WR);
            return "150 here\r\n226 done\r\n";
        }
        return "230 in\r\n";
    });
    Done done;
    ASSERT_EQ(Start(peer, done), S_OK);
    ASSERT_TRUE(done.Wait(5000));
    ASSERT_EQ(done.sc, S_OK);
    TSockFtpCmd t{};
    t.dwPassive = 0;
    t.iCode = SMO_FTP_LIST;
    t.phSockControl = &m_hCtl;
    t.dwOutSize = SMO_FTP_BUFFER_SIZE;
    std::vector<char> vOut(SMO_FTP_BUFFER_SIZE);
    Done doneList;
    ASSERT_EQ(SMO_SockFtpState2(m_hAgent, &m_tToken, Done::Notify, &doneList, &t, vOut.data()), S_OK);
    ASSERT_TRUE(doneList.Wait(5000));
    EXPECT_EQ(doneList.sc, S_OK);
    EXPECT_STREQ(vOut.data(), "-rw-r--r-- 1 r r 1 Dec 18 23:06 real\r\n");
    // Index 3 is the command after USER, PASS and one more. The address in it must be the one the
    // control connection uses.
    EXPECT_EQ(peer.Commands().at(3).rfind("PORT 127,0,0,1,", 0), 0u);
    for (int s : vSocks)
        close(s);
}

// A listing is text of a bounded size: one trickled a byte at a time (each
// refreshing the idle stamp) is held to the token's time-out as a whole.
TEST_F(FtpEngineTest, TrickledListingEndsAtTheTimeOut)
{
    // These are declared before the peer, so they are destroyed after it, when its thread has been
    // joined and can no longer use them.
    std::atomic<bool> bStop{false};
    std::thread tData;
    int sData = -1;
    ScriptPeer peer({"220 hi\r\n"}, [&](const std::string &strCmd) -> std::string {
        unsigned a[6];
        if (strCmd.rfind("USER", 0) == 0)
            return "331 pass\r\n";
        if (strCmd.rfind("PORT ", 0) == 0 &&
            std::sscanf(strCmd.c_str() + 5, "%u,%u,%u,%u,%u,%u", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) == 6) {
            sData = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons((uint16_t)(a[4] * 256 + a[5]));
            inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
            EXPECT_EQ(connect(sData, (sockaddr *)&sa, sizeof(sa)), 0);
            return "200 ok\r\n";
        }
        if (strCmd.rfind("LIST", 0) == 0) {
            // The bytes come from a thread of their own, because the callback has to return before
            // the peer can send the 150 reply.
            tData = std::thread([&] {
                for (int i = 0; i < 100 && !bStop; ++i) {  // 2 s of listing
                    send(sData, "x", 1, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            // No 226 follows, so the transfer has no regular end within the test.
            return "150 here\r\n";
        }
        return "230 in\r\n";
    });
    Done done;
    ASSERT_EQ(Start(peer, done, 300), S_OK);
    ASSERT_TRUE(done.Wait(5000));
    ASSERT_EQ(done.sc, S_OK);
    TSockFtpCmd t{};
    t.dwPassive = 0;
    t.iCode = SMO_FTP_LIST;
    t.phSockControl = &m_hCtl;
    t.dwOutSize = SMO_FTP_BUFFER_SIZE;
    std::vector<char> vOut(SMO_FTP_BUFFER_SIZE);
    Done doneList;
    Clock::time_point t0 = Clock::now();
    ASSERT_EQ(SMO_SockFtpState2(m_hAgent, &m_tToken, Done::Notify, &doneList, &t, vOut.data()), S_OK);
    ASSERT_TRUE(doneList.Wait(5000));
    EXPECT_EQ(doneList.sc, SMO_FTP_E_DEADLINE);
    // The sender goes on for 2 s, so ending within 1.5 s shows that the time-out stopped the
    // listing and not the end of the data.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
    // The sender is stopped and joined before its socket is closed, so it cannot write to a closed
    // or reused descriptor.
    bStop = true;
    if (tData.joinable())
        tData.join();
    if (sData >= 0)
        close(sData);
}

// A file moves between a preliminary reply and the completion: a completion
// that comes alone means nothing was sent or written.
TEST_F(FtpEngineTest, ACompletionWithoutAPreliminaryReplyIsAFailedTransfer)
{
    const std::string strDir = nxtest::MakeTempDir("ftp-engine");
    const std::string strUp = strDir + "/up.bin", strDown = strDir + "/down.bin";
    FILE *pf = std::fopen(strUp.c_str(), "wb");
    ASSERT_NE(pf, nullptr);
    std::fputs("firmware", pf);
    std::fclose(pf);
    // Two different completion codes for the upload show that the rule does not hang on one
    // number.
    const struct {
        int32_t iCode;
        const char *pszReply;
        uint32_t dwCode;
    } aCases[] = {
        {SMO_FTP_STOR, "226 done\r\n", 226},
        {SMO_FTP_STOR, "250 ok\r\n", 250},
        {SMO_FTP_RETR, "226 done\r\n", 226},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszReply);
        ScriptPeer peer({"220 hi\r\n"}, [&](const std::string &strCmd) -> std::string {
            if (strCmd.rfind("USER", 0) == 0)
                return "331 pass\r\n";
            if (strCmd.rfind("PASS", 0) == 0)
                return "230 in\r\n";
            if (strCmd.rfind("STOR", 0) == 0 || strCmd.rfind("RETR", 0) == 0)
                return c.pszReply;
            return "200 ok\r\n";  // TYPE, PORT
        });
        Done done;
        ASSERT_EQ(Start(peer, done), S_OK);
        ASSERT_TRUE(done.Wait(5000));
        ASSERT_EQ(done.sc, S_OK);
        TSockFtpCmd t{};
        t.dwPassive = 0;
        t.iCode = c.iCode;
        t.phSockControl = &m_hCtl;
        // szText is the local path in both directions: the source of an upload, the target of a
        // download.
        std::snprintf(t.szText, sizeof(t.szText), "%s", c.iCode == SMO_FTP_STOR ? strUp.c_str() : strDown.c_str());
        std::snprintf(t.szRemoteName, sizeof(t.szRemoteName), "flash.bin");
        char szOut[SMO_FTP_TEXT_SIZE];
        Done doneMove;
        ASSERT_EQ(SMO_SockFtpState2(m_hAgent, &m_tToken, Done::Notify, &doneMove, &t, szOut), S_OK);
        ASSERT_TRUE(doneMove.Wait(5000));
        EXPECT_EQ(doneMove.sc, SMO_FTP_E_TRANSFER);
        // The transfer fails, yet the server's reply code is still passed on to the caller.
        EXPECT_EQ(doneMove.dwData1, c.dwCode);
        // The download target must not exist, not even as an empty file, so it may not be created
        // before the preliminary reply.
        EXPECT_NE(access(strDown.c_str(), F_OK), 0);
        // A failed transfer leaves the control connection open, so it is closed here before the
        // next case logs in.
        SocketObject_Close(&m_hCtl);
    }
}

// A reply that comes after its exchange timed out answers no later command:
// that connection is shut down, so the next command fails instead of taking
// the late reply for its own.
TEST_F(FtpEngineTest, AReplyAfterItsTimeOutAnswersNoLaterCommand)
{
    ScriptPeer peer({"220 hi\r\n"}, [](const std::string &strCmd) -> std::string {
        if (strCmd.rfind("USER", 0) == 0)
            return "331 pass\r\n";
        if (strCmd.rfind("PASS", 0) == 0)
            return "230 in\r\n";
        if (strCmd.rfind("CWD", 0) == 0) {
            // The reply comes 150 ms after the 300 ms time-out, so it would be lying in the
            // connection when the next command waits for its answer.
            std::this_thread::sleep_for(std::chrono::milliseconds(450));
            return "250 changed\r\n";
        }
        return "550 no such file\r\n";
    });
    Done done;
    ASSERT_EQ(Start(peer, done, 300), S_OK);
    ASSERT_TRUE(done.Wait(5000));
    ASSERT_EQ(done.sc, S_OK);
    TSockFtpCmd t{};
    t.iCode = SMO_FTP_CMD_CWD;
    t.phSockControl = &m_hCtl;
    std::snprintf(t.szText, sizeof(t.szText), "slow");
    Done doneCwd;
    ASSERT_EQ(SMO_SockFtpState1(m_hAgent, &m_tToken, Done::Notify, &doneCwd, &t, nullptr), S_OK);
    ASSERT_TRUE(doneCwd.Wait(5000));
    EXPECT_EQ(doneCwd.sc, SCHED_E_IDLE_TIMEOUT);
    ASSERT_NE(m_hCtl, nullptr);  // still the caller's to close

    // A new token with 3 s, so that DELE cannot fail just because the short time-out has run out
    // again.
    TStateToken tLong{0, 3000, &tLong, nullptr};
    StateToken_UpdateTime(&tLong);
    t.iCode = SMO_FTP_CMD_DELE;
    std::snprintf(t.szText, sizeof(t.szText), "missing");
    Done doneDele;
    // The command may be refused at once or fail in its completion; both count, so the two results
    // are merged into sc.
    SCODE sc = SMO_SockFtpState1(m_hAgent, &tLong, Done::Notify, &doneDele, &t, nullptr);
    if (sc == S_OK) {
        ASSERT_TRUE(doneDele.Wait(5000));
        sc = doneDele.sc;
    }
    EXPECT_TRUE(SCODE_FAILED(sc)) << std::hex << sc;
    EXPECT_NE(sc, SMO_FTP_E_COMMAND);  // no reply was taken as DELE's
}

// Every allocation or socket that fails ends the connect cleanly: either not
// started (nothing called back) or one completion, the handle cleared unless
// it succeeded; the sanitizers see no leak.
TEST_F(FtpEngineTest, FailedAllocationsAndSocketsEndCleanly)
{
    // The n-th allocation or socket is made to fail, for n from 1 to 12, which moves the failure
    // step by step through the connect. When n is higher than the number of calls made, the log-in
    // simply succeeds.
    for (EOSFaultPoint ePoint : {OSFAULT_ALLOC, OSFAULT_SOCKET}) {
        for (int iNth = 1; iNth <= 12; ++iNth) {
            SCOPED_TRACE(std::to_string(ePoint) + "/" + std::to_string(iNth));
            ScriptPeer peer({"220 hi\r\n"}, PlainLogin);
            Done done;
            // Armed after the peer has been built, so that the failure hits the log-in and not the
            // test's own server.
            OSFault_Arm(ePoint, iNth);
            SCODE sc = Start(peer, done);
            if (sc != S_OK) {
                OSFault_DisarmAll();
                EXPECT_TRUE(SCODE_FAILED(sc));
                // The short wait gives a wrong late callback the chance to show itself.
                EXPECT_FALSE(done.Wait(50));
                continue;
            }
            ASSERT_TRUE(done.Wait(5000));
            // Disarmed after the completion, since the work goes on after Start has returned. A
            // fault that was not used up would otherwise strike in the next round.
            OSFault_DisarmAll();
            EXPECT_EQ(done.iCalls, 1);
            EXPECT_EQ(m_hCtl != nullptr, done.sc == S_OK);
            if (m_hCtl != nullptr)
                SocketObject_Close(&m_hCtl);
        }
    }
}

}  // namespace
