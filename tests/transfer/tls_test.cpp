// The TLS layer against real peers on loopback: openssl s_server (-WWW: HTTP/1.0 without
// Content-Length, or a silent one), lighttpd with mod_openssl, and bare TCP peers that stay
// silent or close. Certificates are self-signed and made per run.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SSLSocketPriv.h"
#include "TestSupport.h"
#include "TlsPeers.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSFault.h"
#include "transfer/SSLSocket.h"

namespace {

const uint32_t kTimeoutMs = 5000;

// Records the certificate events of one connection and answers event 8 with iAnswer.
struct EventLog {
    std::mutex mtx;
    std::vector<std::pair<int32_t, uintptr_t>> vEvents;
    std::vector<std::string> vNames;
    int32_t iAnswer = 0;

    static int32_t Notify(void *pvUser, int32_t iEvent, uintptr_t uData)
    {
        EventLog *p = static_cast<EventLog *>(pvUser);
        std::lock_guard<std::mutex> lock(p->mtx);
        p->vEvents.push_back({iEvent, uData});
        if (iEvent == SSLSOCKET_EV_ASK_ACCEPT) {
            p->vNames.push_back(reinterpret_cast<const char *>(uData));
            return p->iAnswer;
        }
        return 0;
    }
    std::vector<int32_t> Numbers()
    {
        std::vector<int32_t> v;
        for (auto &e : vEvents)
            v.push_back(e.first);
        return v;
    }
    void Clear()
    {
        vEvents.clear();
        vNames.clear();
    }
};

TSSLLibrary MakeLibrary(uint32_t dwMode)
{
    TSSLLibrary hLib = nullptr;
    TSSLInitOption tOpt{SSLSOCKET_VERSION, dwMode};
    EXPECT_EQ(SSLSocket_InitLibrary(&hLib, &tOpt), S_OK);
    return hLib;
}

TSSLSocket MakeSocket(TSSLLibrary hLib, uint16_t wPort, EventLog *pLog)
{
    TSSLSocket hSock = nullptr;
    TSSLSocketInfo tInfo{"127.0.0.1", wPort, 1, 0, 0, 0, 0};
    EXPECT_EQ(SSLSocket_Create(hLib, &hSock, &tInfo), S_OK);
    if (hSock && pLog) {
        EXPECT_EQ(SSLSocket_SetCallback(hSock, EventLog::Notify, pLog), S_OK);
    }
    return hSock;
}

// Sends a GET and reads until the layer reports something other than data, or until the text
// ends with strEnd; the text read and the last code.
std::pair<std::string, SCODE> Get(TSSLSocket hSock, const std::string &strRequest, const std::string &strEnd = "")
{
    std::string strReply;
    SCODE sc = SSLSocket_Write(hSock, strRequest.data(), (int32_t)strRequest.size(), kTimeoutMs);
    if (sc != strRequest.size())
        return {strReply, sc};
    char acBuf[700];
    for (;;) {
        sc = SSLSocket_Read(hSock, acBuf, sizeof(acBuf), kTimeoutMs);
        if (SCODE_FAILED(sc))
            break;
        strReply.append(acBuf, sc);
        if (!strEnd.empty() && strReply.size() >= strEnd.size() &&
            strReply.compare(strReply.size() - strEnd.size(), strEnd.size(), strEnd) == 0)
            break;
    }
    return {strReply, sc};
}

class TlsPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_strDir = new std::string(nxtest::MakeTempDir("tls"));
        s_ptCertA = new nxtls::Cert(nxtls::MakeCert(*s_strDir, "a", "cam.test"));
        s_ptCertB = new nxtls::Cert(nxtls::MakeCert(*s_strDir, "b", "cam.test"));  // same subject, other key
        std::ofstream(*s_strDir + "/hello.txt") << "hello from the camera\n";
        ::mkdir((*s_strDir + "/www").c_str(), 0700);
        std::ofstream f(*s_strDir + "/www/big.txt");
        for (int i = 0; i < 400; ++i)
            f << "line " << i << " of the parameter text\n";
    }
    static void TearDownTestSuite()
    {
        delete s_ptCertA;
        delete s_ptCertB;
        delete s_strDir;
    }
    void SetUp() override { std::signal(SIGPIPE, SIG_DFL); }  // a stray SIGPIPE must kill the test

    static std::string *s_strDir;
    static nxtls::Cert *s_ptCertA;
    static nxtls::Cert *s_ptCertB;
};
std::string *TlsPeers::s_strDir = nullptr;
nxtls::Cert *TlsPeers::s_ptCertA = nullptr;
nxtls::Cert *TlsPeers::s_ptCertB = nullptr;

const char kWwwGet[] = "GET /hello.txt HTTP/1.0\r\n\r\n";

}  // namespace

TEST(TlsLayer, VerifyTexts)
{
    struct {
        long lResult;
        int32_t iLength;
        const char *pszText;
    } atCases[] = {
        {0, 64, "Correct Certificate!"},
        {13, 64, " format error in certificate's notBefore field!"},
        {18, 64, "self signed certificate!"},
        {50, 64, "application verification failure!"},
        {1, 64, "Unknown Certificate Error with code 1!"},
        {99, 64, "Unknown Certificate Error with code 99!"},
        {18, 6, "self"},  // at most length - 2 characters
        {18, 2, ""},
    };
    for (auto &c : atCases) {
        char acBuf[64];
        std::memset(acBuf, 'x', sizeof(acBuf));
        EXPECT_EQ(SSLSocket_GetVerifyText(c.lResult, acBuf, c.iLength), S_OK);
        EXPECT_STREQ(acBuf, c.pszText) << c.lResult << "/" << c.iLength;
    }
    EXPECT_EQ(SSLSocket_GetVerifyText(0, nullptr, 10), SSLSOCKET_E_NO_BUFFER);
}

TEST(TlsLayer, LibraryStartIgnoresSigpipeForTheProcess)
{
    std::signal(SIGPIPE, SIG_DFL);
    TSSLLibrary hLib = MakeLibrary(1);
    struct sigaction tNow;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &tNow), 0);
    EXPECT_EQ(tNow.sa_handler, SIG_IGN);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
    std::signal(SIGPIPE, SIG_DFL);
}

TEST(TlsLayer, ArgumentAndStateCodes)
{
    TSSLLibrary hLib = reinterpret_cast<TSSLLibrary>(1);
    TSSLInitOption tOk{SSLSOCKET_VERSION, 2};
    TSSLInitOption tVer{0x3000002, 1};
    TSSLInitOption tMode{SSLSOCKET_VERSION, 3};
    EXPECT_EQ(SSLSocket_InitLibrary(nullptr, &tOk), ERR_INVALID_HANDLE);
    EXPECT_EQ(SSLSocket_InitLibrary(&hLib, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(hLib, nullptr);
    EXPECT_EQ(SSLSocket_InitLibrary(&hLib, &tVer), ERR_VERSION_MISMATCH);
    EXPECT_EQ(SSLSocket_InitLibrary(&hLib, &tMode), SSLSOCKET_E_LIBMODE);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), ERR_INVALID_HANDLE);
    ASSERT_EQ(SSLSocket_InitLibrary(&hLib, &tOk), S_OK);

    struct {
        TSSLSocketInfo tInfo;
        SCODE scWant;
    } atCreate[] = {
        {{"127.0.0.1", 443, 3, 0, 0, 0, 0}, SSLSOCKET_E_CONNMODE},
        {{"cam.example", 443, 1, 0, 0, 0, 0}, SSLSOCKET_E_ADDRESS},
        {{nullptr, 443, 1, 0, 0, 0, 0}, SSLSOCKET_E_ADDRESS},
        {{"127.0.0.1", 0, 1, 0, 0, 0, 0}, SSLSOCKET_E_ADDRESS},
        {{"127.0.0.1", 443, 2, 0, 4, 100, 0}, SSLSOCKET_E_CELL_COUNT},
        {{"127.0.0.1", 443, 2, 4, 101, 100, 0}, SSLSOCKET_E_CELL_COUNT},
        {{"127.0.0.1", 443, 2, 4, 4, 0, 0}, SSLSOCKET_E_TIMEOUT_ZERO},
    };
    for (auto &c : atCreate) {
        TSSLSocket hSock = reinterpret_cast<TSSLSocket>(1);
        EXPECT_EQ(SSLSocket_Create(hLib, &hSock, &c.tInfo), c.scWant) << c.tInfo.iConnMode;
        EXPECT_EQ(hSock, nullptr);
    }
    TSSLSocket hSock = nullptr;
    TSSLSocketInfo tInfo{"127.0.0.1", 443, 1, 0, 0, 0, 0};
    EXPECT_EQ(SSLSocket_Create(nullptr, &hSock, &tInfo), ERR_INVALID_HANDLE);
    EXPECT_EQ(SSLSocket_Create(hLib, &hSock, nullptr), ERR_INVALID_ARG);
    ASSERT_EQ(SSLSocket_Create(hLib, &hSock, &tInfo), S_OK);

    char acBuf[8] = {};
    EXPECT_EQ(SSLSocket_SetCallback(hSock, nullptr, nullptr), SSLSOCKET_E_NO_CALLBACK);
    TSSLAddress tBad{"1.2.3", 443, 0};
    EXPECT_EQ(SSLSocket_SetAddress(hSock, &tBad), SSLSOCKET_E_ADDRESS);
    EXPECT_EQ(SSLSocket_Connect(hSock, 0), SSLSOCKET_E_TIMEOUT_ZERO);
    EXPECT_EQ(SSLSocket_Write(hSock, nullptr, 1, 100), SSLSOCKET_E_NO_BUFFER);
    EXPECT_EQ(SSLSocket_Write(hSock, acBuf, 0, 100), SSLSOCKET_E_WRITE_LENGTH);
    EXPECT_EQ(SSLSocket_Read(hSock, acBuf, 0, 100), SSLSOCKET_E_READ_LENGTH);
    EXPECT_EQ(SSLSocket_Read(hSock, acBuf, 8, 0), SSLSOCKET_E_TIMEOUT_ZERO);
    // Never connected: fails without touching any descriptor.
    EXPECT_EQ(SSLSocket_Read(hSock, acBuf, 8, 100), SSLSOCKET_E_STATE);
    EXPECT_EQ(SSLSocket_Write(hSock, acBuf, 8, 100), SSLSOCKET_E_STATE);
    EXPECT_EQ(SSLSocket_WaitReadable(hSock, 10), (SCODE)-1);
    EXPECT_EQ(SSLSocket_Shutdown(hSock, 100), S_OK);
    int32_t iPhase = 7;
    EXPECT_EQ(SSLSocket_ConnectStep(hSock, &iPhase), (SCODE)-1);
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    EXPECT_EQ(hSock, nullptr);
    EXPECT_EQ(SSLSocket_Release(&hSock), ERR_INVALID_HANDLE);

    TSSLSocketInfo tAsync{"127.0.0.1", 443, 2, 2, 3, 500, 1};
    ASSERT_EQ(SSLSocket_Create(hLib, &hSock, &tAsync), S_OK);
    EXPECT_EQ(SSLSocket_Connect(hSock, 100), SSLSOCKET_E_WRONG_MODE);
    EXPECT_EQ(SSLSocket_Read(hSock, acBuf, 8, 100), SSLSOCKET_E_WRONG_MODE);
    EXPECT_EQ(SSLSocket_Shutdown(hSock, 100), SSLSOCKET_E_WRONG_MODE);
    TSSLAddress tNoTimeout{"127.0.0.1", 443, 0};
    EXPECT_EQ(SSLSocket_SetAddress(hSock, &tNoTimeout), SSLSOCKET_E_TIMEOUT_ZERO);
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
    EXPECT_EQ(hLib, nullptr);
}

// Every allocation of the library record and of a mode-2 connection may fail: each failure
// gives the memory code and a null handle, and nothing leaks (LeakSanitizer watches).
TEST(TlsLayer, FailedAllocationsAndSocketsEndCleanly)
{
    TSSLInitOption tOpt{SSLSOCKET_VERSION, 2};
    TSSLSocketInfo tInfo{"127.0.0.1", 443, 2, 3, 3, 500, 0};
    int iFailures = 0;
    for (int iNth = 1; iNth < 20; ++iNth) {
        TSSLLibrary hLib = nullptr;
        TSSLSocket hSock = nullptr;
        OSFault_Arm(OSFAULT_ALLOC, iNth);
        SCODE sc = SSLSocket_InitLibrary(&hLib, &tOpt);
        if (sc == S_OK)
            sc = SSLSocket_Create(hLib, &hSock, &tInfo);
        OSFault_DisarmAll();
        if (sc != S_OK) {
            EXPECT_TRUE(sc == ERR_OUT_OF_MEMORY || sc == SSLSOCKET_E_QUEUE) << std::hex << sc;
            EXPECT_EQ(hSock, nullptr);
            ++iFailures;
        }
        if (hSock) {
            EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
        }
        if (hLib) {
            EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
        }
        if (sc == S_OK)  // every allocation made it: the fault lay beyond them
            break;
    }
    EXPECT_GE(iFailures, 4);  // record, lock, connection, queues or cells

    TSSLLibrary hLib = MakeLibrary(1);
    TSSLSocket hSock = MakeSocket(hLib, 443, nullptr);
    OSFault_Arm(OSFAULT_SOCKET, 1);
    EXPECT_EQ(SSLSocket_Connect(hSock, 500), SSLSOCKET_E_SOCKET);
    OSFault_DisarmAll();
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
}

// Library modes 0 and 1 examine nothing: a self-signed certificate connects without events; the
// HTTP/1.0 reply of s_server -WWW (no Content-Length) reads to the peer's close alert.
TEST_F(TlsPeers, UncheckedModesConnectWithoutEventsAndReadToClose)
{
    std::unique_ptr<nxtls::Process> srv(nxtls::StartSServer(*s_strDir, *s_ptCertA, true));
    for (uint32_t dwMode : {0u, 1u}) {
        EventLog log;
        TSSLLibrary hLib = MakeLibrary(dwMode);
        TSSLSocket hSock = MakeSocket(hLib, srv->Port(), &log);
        ASSERT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), S_OK) << dwMode;
        EXPECT_TRUE(log.vEvents.empty());
        auto r = Get(hSock, kWwwGet);
        EXPECT_EQ(r.first.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << r.first;
        EXPECT_NE(r.first.find("\r\n\r\nhello from the camera\n"), std::string::npos) << r.first;
        EXPECT_EQ(r.first.find("Content-Length"), std::string::npos);
        EXPECT_EQ(r.second, SSLSOCKET_E_PEER_CLOSED);
        EXPECT_EQ(hSock->sock, -1);
        char c;
        EXPECT_EQ(SSLSocket_Read(hSock, &c, 1, 100), SSLSOCKET_E_STATE);
        EXPECT_EQ(SSLSocket_Shutdown(hSock, kTimeoutMs), S_OK);
        EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
        EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
    }
}

// Mode 2: the first connection asks (verification 18, then the name), the second is silent;
// trust is kept per peer and fingerprint: a second device with a certificate of the same name is
// asked about, while another certificate from a trusted peer fails the connect.
TEST_F(TlsPeers, CheckedModeAsksOnceAndPinsTheCertificate)
{
    std::unique_ptr<nxtls::Process> srvA(nxtls::StartSServer(*s_strDir, *s_ptCertA, true));
    std::unique_ptr<nxtls::Process> srvB(nxtls::StartSServer(*s_strDir, *s_ptCertB, true));
    EventLog log;
    TSSLLibrary hLib = MakeLibrary(2);
    TSSLSocket hSock = MakeSocket(hLib, srvA->Port(), &log);

    ASSERT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), S_OK);
    ASSERT_EQ(log.vEvents.size(), 2u);
    EXPECT_EQ(log.vEvents[0], std::make_pair(SSLSOCKET_EV_VERIFY, (uintptr_t)18));
    EXPECT_EQ(log.vEvents[1].first, SSLSOCKET_EV_ASK_ACCEPT);
    EXPECT_EQ(log.vNames, std::vector<std::string>{"cam.test"});
    EXPECT_EQ(hLib->wAccepted, 1);
    EXPECT_EQ(SSLSocket_Shutdown(hSock, kTimeoutMs), S_OK);

    log.Clear();
    ASSERT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), S_OK);
    EXPECT_TRUE(log.vEvents.empty());
    EXPECT_EQ(Get(hSock, kWwwGet).second, SSLSOCKET_E_PEER_CLOSED);

    // Another device whose certificate has the same subject: a peer of its own, so it is asked
    // about (not refused as changed) and accepted beside the first.
    TSSLAddress tB{"127.0.0.1", srvB->Port(), 0};
    ASSERT_EQ(SSLSocket_SetAddress(hSock, &tB), S_OK);
    log.Clear();
    EXPECT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), S_OK);
    EXPECT_EQ(log.Numbers(), (std::vector<int32_t>{SSLSOCKET_EV_VERIFY, SSLSOCKET_EV_ASK_ACCEPT}));
    EXPECT_EQ(log.vNames, std::vector<std::string>{"cam.test"});
    EXPECT_EQ(hLib->wAccepted, 2);
    EXPECT_EQ(SSLSocket_Shutdown(hSock, kTimeoutMs), S_OK);

    // The first peer now presents certificate B (same subject, other key): refused as changed.
    uint16_t wPortA = srvA->Port();
    srvA.reset();
    std::unique_ptr<nxtls::Process> srvA2(
        new nxtls::Process({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(wPortA), "-cert",
                            s_ptCertB->strCert, "-key", s_ptCertB->strKey, "-quiet", "-WWW"},
                           *s_strDir, *s_strDir + "/s_server.log", wPortA));
    TSSLAddress tA{"127.0.0.1", wPortA, 0};
    ASSERT_EQ(SSLSocket_SetAddress(hSock, &tA), S_OK);
    log.Clear();
    EXPECT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), SSLSOCKET_E_CERT_CHANGED);
    EXPECT_EQ(log.Numbers(), std::vector<int32_t>{SSLSOCKET_EV_CERT_PROBLEM});
    EXPECT_EQ(log.vEvents[0].second, (uintptr_t)SSLSOCKET_E_CERT_CHANGED);
    EXPECT_EQ(hSock->sock, -1);
    char c;
    EXPECT_EQ(SSLSocket_Read(hSock, &c, 1, 100), SSLSOCKET_E_STATE);
    EXPECT_EQ(hLib->wAccepted, 2);

    // A fresh record knows nothing yet: certificate B is asked about like any first one.
    TSSLLibrary hLib2 = MakeLibrary(2);
    TSSLSocket hSock2 = MakeSocket(hLib2, srvB->Port(), &log);
    log.Clear();
    EXPECT_EQ(SSLSocket_Connect(hSock2, kTimeoutMs), S_OK);
    EXPECT_EQ(log.Numbers(), (std::vector<int32_t>{SSLSOCKET_EV_VERIFY, SSLSOCKET_EV_ASK_ACCEPT}));
    EXPECT_EQ(SSLSocket_Shutdown(hSock2, kTimeoutMs), S_OK);
    EXPECT_EQ(SSLSocket_Release(&hSock2), S_OK);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib2), S_OK);

    EXPECT_EQ(SSLSocket_Shutdown(hSock, kTimeoutMs), S_OK);
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
}

// Refusals fail the connect with a code and close it; a full list still connects (event 10
// with 99) but stores nothing; mode 2 without a callback cannot judge and fails.
TEST_F(TlsPeers, RefusalsAndAFullListOfAcceptedCertificates)
{
    std::unique_ptr<nxtls::Process> srv(nxtls::StartSServer(*s_strDir, *s_ptCertA, true));
    TSSLLibrary hLib = MakeLibrary(2);
    EventLog log;
    log.iAnswer = 1;
    TSSLSocket hSock = MakeSocket(hLib, srv->Port(), &log);
    EXPECT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), SSLSOCKET_E_REFUSED);
    EXPECT_EQ(log.Numbers(), (std::vector<int32_t>{SSLSOCKET_EV_VERIFY, SSLSOCKET_EV_ASK_ACCEPT}));
    EXPECT_EQ(hSock->sock, -1);
    EXPECT_EQ(hLib->wAccepted, 0);
    char c;
    EXPECT_EQ(SSLSocket_Write(hSock, "x", 1, 100), SSLSOCKET_E_STATE);
    EXPECT_EQ(SSLSocket_Read(hSock, &c, 1, 100), SSLSOCKET_E_STATE);

    // Five other certificates already accepted.
    for (int i = 0; i < SSLSOCKET_MAX_ACCEPTED; ++i) {
        std::snprintf(hLib->atAccepted[i].szName, SSLSOCKET_NAME_SIZE, "other%d.test", i);
        std::memset(hLib->atAccepted[i].abyFingerprint, i + 1, SSLSOCKET_FINGERPRINT_SIZE);
    }
    hLib->wAccepted = SSLSOCKET_MAX_ACCEPTED;
    log.Clear();
    log.iAnswer = 0;
    EXPECT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), S_OK);
    EXPECT_EQ(log.Numbers(), (std::vector<int32_t>{SSLSOCKET_EV_VERIFY, SSLSOCKET_EV_ASK_ACCEPT, SSLSOCKET_EV_VERIFY}));
    EXPECT_EQ(log.vEvents.back().second, (uintptr_t)SSLSOCKET_VERIFY_LIST_FULL);
    EXPECT_EQ(hLib->wAccepted, SSLSOCKET_MAX_ACCEPTED);
    EXPECT_EQ(SSLSocket_Shutdown(hSock, kTimeoutMs), S_OK);
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);

    hSock = MakeSocket(hLib, srv->Port(), nullptr);
    EXPECT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), SSLSOCKET_E_NO_CALLBACK);
    EXPECT_EQ(hSock->sock, -1);
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
}

// Closed port, a TCP peer that never speaks TLS, one that closes at once, and a TLS peer that
// never answers: each its code, within the deadline.
TEST_F(TlsPeers, FailingPeersGiveTheirCodesInTime)
{
    nxtls::TcpPeer tSilent(false);
    nxtls::TcpPeer tCloser(true);
    std::unique_ptr<nxtls::Process> srvQuiet(nxtls::StartSServer(*s_strDir, *s_ptCertA, false));
    struct {
        const char *pszWhat;
        uint16_t wPort;
        SCODE scWant;
        uint64_t qwMinMs;
    } atCases[] = {
        {"closed port", nxtls::FreePort(), SSLSOCKET_E_TCPCONNECT, 0},
        {"silent TCP peer", tSilent.Port(), SSLSOCKET_E_TIMEOUT, 280},
        {"peer closes at once", tCloser.Port(), SSLSOCKET_E_SYSTEM, 0},
    };
    TSSLLibrary hLib = MakeLibrary(1);
    for (auto &c : atCases) {
        TSSLSocket hSock = MakeSocket(hLib, c.wPort, nullptr);
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(SSLSocket_Connect(hSock, 300), c.scWant) << c.pszWhat;
        uint64_t qwTook = OSClock_GetMs() - qwStart;
        EXPECT_GE(qwTook, c.qwMinMs) << c.pszWhat;
        EXPECT_LT(qwTook, 3000u) << c.pszWhat;
        EXPECT_EQ(SSLSocket_Shutdown(hSock, 300), S_OK) << c.pszWhat;
        EXPECT_EQ(hSock->sock, -1);
        EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    }

    // Released straight after a time-out, without a shutdown: the socket must not leak.
    TSSLSocket hSock = MakeSocket(hLib, tSilent.Port(), nullptr);
    EXPECT_EQ(SSLSocket_Connect(hSock, 100), SSLSOCKET_E_TIMEOUT);
    int fdLeft = hSock->sock;
    ASSERT_NE(fdLeft, -1);
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    EXPECT_EQ(fcntl(fdLeft, F_GETFD), -1);

    hSock = MakeSocket(hLib, srvQuiet->Port(), nullptr);
    ASSERT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), S_OK);
    char acBuf[16];
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(SSLSocket_Read(hSock, acBuf, sizeof(acBuf), 300), SSLSOCKET_E_TIMEOUT);
    EXPECT_EQ(SSLSocket_WaitReadable(hSock, 200), SSLSOCKET_E_TIMEOUT);
    uint64_t qwTook = OSClock_GetMs() - qwStart;
    EXPECT_GE(qwTook, 480u);
    EXPECT_LT(qwTook, 3000u);
    EXPECT_NE(hSock->sock, -1);  // a time-out leaves the connection as it was

    // The peer vanishes: writes fail with a code, never with SIGPIPE, even where the process
    // default has been put back after the library start.
    std::signal(SIGPIPE, SIG_DFL);
    srvQuiet->Kill();
    SCODE sc = S_OK;
    for (int i = 0; i < 50 && !SCODE_FAILED(sc); ++i) {
        sc = SSLSocket_Write(hSock, "0123456789", 10, 500);
        OSClock_SleepMs(5);
    }
    EXPECT_TRUE(sc == SSLSOCKET_E_SYSTEM || sc == SSLSOCKET_E_PEER_CLOSED) << std::hex << sc;
    EXPECT_EQ(hSock->sock, -1);
    EXPECT_EQ(SSLSocket_Shutdown(hSock, 300), S_OK);
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
}

// A connection object that connects again offers its saved session, and the peer resumes it;
// the resumable connect reaches the same state step by step.
TEST_F(TlsPeers, ReconnectResumesTheSessionAndConnectStepWorks)
{
    std::unique_ptr<nxtls::Process> srv(nxtls::StartSServer(*s_strDir, *s_ptCertA, true));
    TSSLLibrary hLib = MakeLibrary(1);
    TSSLSocket hSock = MakeSocket(hLib, srv->Port(), nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), S_OK);
        EXPECT_EQ(SSL_session_reused(hSock->ptSSL), i > 0 ? 1 : 0) << i;
        auto r = Get(hSock, kWwwGet);
        EXPECT_NE(r.first.find("hello from the camera"), std::string::npos);
        EXPECT_EQ(SSLSocket_Shutdown(hSock, kTimeoutMs), S_OK);
    }

    int32_t iPhase = 0;
    SCODE sc = SSLSOCKET_S_PENDING;
    int iCalls = 0;
    for (; sc == SSLSOCKET_S_PENDING && iCalls < 2000; ++iCalls)
        sc = SSLSocket_ConnectStep(hSock, &iPhase);
    ASSERT_EQ(sc, S_OK);
    EXPECT_EQ(SSL_session_reused(hSock->ptSSL), 1);
    EXPECT_NE(Get(hSock, kWwwGet).first.find("hello from the camera"), std::string::npos);
    EXPECT_EQ(SSLSocket_Shutdown(hSock, kTimeoutMs), S_OK);
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
}

// lighttpd over mode 1: an HTTP/1.1 GET whose reply has a Content-Length, read in parts.
// Then ten threads share one mode-2 record, as the driver's HTTPS workers do: the accepted list
// ends with one entry (no duplicates from threads asked at the same time) and every request
// succeeds. (OpenSSL's own locks order the threads, so ThreadSanitizer cannot be relied on to
// see an unguarded list here.)
TEST_F(TlsPeers, LighttpdRoundTripAndSharedRecordAcrossThreads)
{
    std::unique_ptr<nxtls::Process> srv(nxtls::StartLighttpd(*s_strDir, *s_ptCertA));
    std::ifstream fBig(*s_strDir + "/www/big.txt");
    std::string strBody((std::istreambuf_iterator<char>(fBig)), std::istreambuf_iterator<char>());
    const std::string strGet = "GET /big.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

    // Read as the driver does: the counted body, then our own shutdown; the next connect resumes.
    TSSLLibrary hLib1 = MakeLibrary(1);
    TSSLSocket hSock = MakeSocket(hLib1, srv->Port(), nullptr);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(SSLSocket_Connect(hSock, kTimeoutMs), S_OK);
        EXPECT_EQ(SSL_session_reused(hSock->ptSSL), i);
        auto r = Get(hSock, strGet, strBody);
        EXPECT_EQ(r.first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.first.substr(0, 200);
        EXPECT_NE(r.first.find("Content-Length: " + std::to_string(strBody.size()) + "\r\n"), std::string::npos);
        EXPECT_EQ(SSLSocket_WaitReadable(hSock, kTimeoutMs), S_OK);  // the close that follows
        EXPECT_EQ(SSLSocket_Shutdown(hSock, kTimeoutMs), S_OK);
    }
    EXPECT_EQ(SSLSocket_Release(&hSock), S_OK);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib1), S_OK);

    TSSLLibrary hLib = MakeLibrary(2);
    std::atomic<int> iOk{0};
    std::atomic<int> iAsked{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 10; ++t) {
        vThreads.emplace_back([&] {
            EventLog log;
            for (int i = 0; i < 2; ++i) {
                TSSLSocket h = MakeSocket(hLib, srv->Port(), &log);
                if (SSLSocket_Connect(h, kTimeoutMs) == S_OK) {
                    auto rr = Get(h, strGet, strBody);
                    if (rr.first.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && rr.first.find(strBody) != std::string::npos)
                        ++iOk;
                    (void)SSLSocket_Shutdown(h, kTimeoutMs);
                }
                (void)SSLSocket_Release(&h);
            }
            iAsked += (int)log.vNames.size();
        });
    }
    for (auto &t : vThreads)
        t.join();
    EXPECT_EQ(iOk.load(), 20);
    EXPECT_GE(iAsked.load(), 1);
    EXPECT_LE(iAsked.load(), 10);  // a thread is asked at most on its first connection
    EXPECT_EQ(hLib->wAccepted, 1);
    EXPECT_EQ(SSLSocket_CleanupLibrary(&hLib), S_OK);
}
