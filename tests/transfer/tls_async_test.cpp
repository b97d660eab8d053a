// Stepped TLS connections (mode 2) against a TLS echo peer on loopback: order through pause and
// resume, reading stopped while the receive cells are full, send cells, the peer's close, the
// deadline over the steps, and no descriptor left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SSLSocketPriv.h"
#include "TestSupport.h"
#include "TlsPeers.h"
#include "oslayer/OSClock.h"
#include "transfer/SSLSocket.h"

namespace {

int OpenDescriptors()
{
    int n = 0;
    DIR *pDir = opendir("/proc/self/fd");
    while (pDir != nullptr && readdir(pDir) != nullptr)
        ++n;
    if (pDir != nullptr)
        closedir(pDir);
    return n;
}

struct Recorder {
    std::vector<std::pair<int, uintptr_t>> vEvents;
    std::string strData;
    bool bPause = false;
    int iPaused = 0;
    static int32_t Notify(void *pv, int32_t iEvent, uintptr_t uData)
    {
        Recorder *p = (Recorder *)pv;
        if (iEvent == SSLSOCKET_EV_DATA) {
            const TSSLDelivery *ptRec = (const TSSLDelivery *)uData;
            if (p->bPause) {
                ++p->iPaused;
                return -1;
            }
            p->strData.append((const char *)ptRec->abyData, ptRec->dwLength);
            p->vEvents.push_back({iEvent, ptRec->dwLength});
            return 0;
        }
        p->vEvents.push_back({iEvent, uData});
        return 0;
    }
    bool Has(int iEvent, uintptr_t uData) const
    {
        for (const auto &e : vEvents)
            if (e.first == iEvent && e.second == uData)
                return true;
        return false;
    }
    int Count(int iEvent) const
    {
        int n = 0;
        for (const auto &e : vEvents)
            n += e.first == iEvent;
        return n;
    }
};

class TlsAsync : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pstrDir = new std::string(nxtest::MakeTempDir("tls-async"));
        s_ptCert = new nxtls::Cert(nxtls::MakeCert(*s_pstrDir, "echo", "echo.test"));
        uint16_t wPort = nxtls::FreePort();
        s_pEcho = new nxtls::Process({"/usr/bin/python3", nxtest::SourcePath("tests/transfer/tls_echo.py"),
                                      std::to_string(wPort), s_ptCert->strCert, s_ptCert->strKey},
                                     *s_pstrDir, *s_pstrDir + "/echo.log", wPort);
    }
    static void TearDownTestSuite()
    {
        delete s_pEcho;
        delete s_ptCert;
        delete s_pstrDir;
    }
    void SetUp() override
    {
        TSSLInitOption tOpt = {SSLSOCKET_VERSION, 1};
        ASSERT_EQ(SSLSocket_InitLibrary(&m_hLib, &tOpt), S_OK);
    }
    void TearDown() override
    {
        SSLSocket_Release(&m_hSock);
        SSLSocket_CleanupLibrary(&m_hLib);
    }
    void Create(uint32_t dwSendCells, uint32_t dwRecvCells, uint16_t wPort = 0, uint32_t dwTimeoutMs = 3000)
    {
        TSSLSocketInfo tInfo = {
            "127.0.0.1", wPort != 0 ? wPort : s_pEcho->Port(), 2, dwSendCells, dwRecvCells, dwTimeoutMs, 0};
        ASSERT_EQ(SSLSocket_Create(m_hLib, &m_hSock, &tInfo), S_OK);
        ASSERT_EQ(SSLSocket_SetCallback(m_hSock, Recorder::Notify, &m_rec), S_OK);
    }
    // Steps until the predicate holds or the steps run out.
    template <class F> bool StepUntil(F fn, int iSteps = 3000)
    {
        for (int i = 0; i < iSteps; ++i) {
            if (fn())
                return true;
            EXPECT_EQ(SSLSocket_Step(m_hSock), S_OK);
            if (i % 8 == 7)
                OSClock_SleepMs(1);
        }
        return fn();
    }
    void Connect()
    {
        ASSERT_EQ(SSLSocket_StartConnect(m_hSock), S_OK);
        ASSERT_TRUE(StepUntil([&] { return m_rec.Has(SSLSOCKET_EV_CERT_CHECKED, 0) || m_rec.Count(1) > 0; }));
        ASSERT_EQ(m_rec.Count(SSLSOCKET_EV_CONNECT_FAILED), 0);
    }

    static std::string *s_pstrDir;
    static nxtls::Cert *s_ptCert;
    static nxtls::Process *s_pEcho;
    TSSLLibrary m_hLib = nullptr;
    TSSLSocket m_hSock = nullptr;
    Recorder m_rec;
};

std::string *TlsAsync::s_pstrDir = nullptr;
nxtls::Cert *TlsAsync::s_ptCert = nullptr;
nxtls::Process *TlsAsync::s_pEcho = nullptr;

TEST_F(TlsAsync, PauseAndResumeKeepTheOrder)
{
    Create(4, 8);
    Connect();
    std::string strSent;
    for (int i = 0; i < 12; ++i) {
        std::string str = "message " + std::to_string(i) + ";";
        strSent += str;
        ASSERT_TRUE(StepUntil([&] { return SSLSocket_Send(m_hSock, str.data(), (int32_t)str.size()) == S_OK; }));
        if (i == 4) {
            ASSERT_TRUE(StepUntil([&] { return m_rec.strData.size() >= strSent.size(); }));
            m_rec.bPause = true;
        }
    }
    // Paused: what arrives is kept, none of it delivered.
    size_t sizBefore = m_rec.strData.size();
    StepUntil([] { return false; }, 400);
    EXPECT_EQ(m_rec.strData.size(), sizBefore);
    EXPECT_EQ(m_rec.iPaused, 1) << "no further event 6 until resumed";
    m_rec.bPause = false;
    ASSERT_EQ(SSLSocket_ResumeReceive(m_hSock), S_OK);
    ASSERT_TRUE(StepUntil([&] { return m_rec.strData.size() >= strSent.size(); }));
    EXPECT_EQ(m_rec.strData, strSent);
    EXPECT_EQ(m_rec.Count(SSLSOCKET_EV_WRITTEN), 12);
}

TEST_F(TlsAsync, FullReceiveCellsStopReadingAndLoseNothing)
{
    Create(2, 2);
    Connect();
    m_rec.bPause = true;
    const char *pszBurst = "BURST 60000\n";
    ASSERT_EQ(SSLSocket_Send(m_hSock, pszBurst, (int32_t)std::strlen(pszBurst)), S_OK);
    StepUntil([] { return false; }, 1500);
    EXPECT_FALSE(m_rec.Has(SSLSOCKET_EV_READ_FAILED, SSLSOCKET_E_CELLS_BUSY)) << "nothing read without a cell";
    m_rec.bPause = false;
    ASSERT_EQ(SSLSocket_ResumeReceive(m_hSock), S_OK);
    ASSERT_TRUE(StepUntil([&] { return m_rec.strData.size() >= 60000; }, 20000));
    ASSERT_EQ(m_rec.strData.size(), 60000u);
    for (size_t i = 0; i < m_rec.strData.size(); ++i)
        ASSERT_EQ((uint8_t)m_rec.strData[i], i % 251) << "at " << i;
}

TEST_F(TlsAsync, SendCellsAndArgumentChecks)
{
    Create(1, 1);
    EXPECT_EQ(SSLSocket_Send(m_hSock, "x", 1), SSLSOCKET_E_STATE) << "not connected yet";
    EXPECT_EQ(SSLSocket_ResumeReceive(m_hSock), SSLSOCKET_E_STATE);
    EXPECT_EQ(SSLSocket_StartShutdown(m_hSock), SSLSOCKET_E_STATE);
    Connect();
    EXPECT_EQ(SSLSocket_StartConnect(m_hSock), SSLSOCKET_E_STATE);
    EXPECT_EQ(SSLSocket_Send(m_hSock, nullptr, 1), SSLSOCKET_E_NO_BUFFER);
    char ach[1501] = {0};
    EXPECT_EQ(SSLSocket_Send(m_hSock, ach, 1501), SSLSOCKET_E_WRITE_LENGTH);
    EXPECT_EQ(SSLSocket_Send(m_hSock, ach, 0), SSLSOCKET_E_WRITE_LENGTH);
    EXPECT_EQ(SSLSocket_Send(m_hSock, "one", 3), S_OK);
    EXPECT_EQ(SSLSocket_Send(m_hSock, "two", 3), SSLSOCKET_E_CELLS_BUSY);
    ASSERT_TRUE(StepUntil([&] { return m_rec.strData == "one"; }));
    EXPECT_EQ(SSLSocket_Send(m_hSock, "two", 3), S_OK);
    ASSERT_TRUE(StepUntil([&] { return m_rec.strData == "onetwo"; }));

    TSSLSocketInfo tBlocking = {"127.0.0.1", 443, 1, 0, 0, 0, 0};
    TSSLSocket hBlocking = nullptr;
    ASSERT_EQ(SSLSocket_Create(m_hLib, &hBlocking, &tBlocking), S_OK);
    EXPECT_EQ(SSLSocket_StartConnect(hBlocking), SSLSOCKET_E_WRONG_MODE);
    EXPECT_EQ(SSLSocket_Step(hBlocking), SSLSOCKET_E_WRONG_MODE);
    SSLSocket_Release(&hBlocking);
}

TEST_F(TlsAsync, PeerCloseGivesItsEventsAndLeavesNoDescriptor)
{
    int iFds = OpenDescriptors();
    Create(3, 3);
    for (int iRound = 0; iRound < 2; ++iRound) {
        SCOPED_TRACE(iRound);
        m_rec = Recorder();
        Connect();
        // After a close every cell is free: as many messages as cells queue again.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(SSLSocket_Send(m_hSock, "ab", 2), S_OK);
        EXPECT_EQ(SSLSocket_Send(m_hSock, "ab", 2), SSLSOCKET_E_CELLS_BUSY);
        ASSERT_TRUE(StepUntil([&] { return m_rec.strData.size() == 6; }));
        ASSERT_EQ(SSLSocket_Send(m_hSock, "CLOSE", 5), S_OK);
        ASSERT_TRUE(StepUntil([&] { return m_rec.Has(SSLSOCKET_EV_READ_FAILED, SSLSOCKET_E_PEER_CLOSED); }));
        EXPECT_FALSE(m_rec.Has(SSLSOCKET_EV_CLOSED, 0)) << "closed only after the next step";
        EXPECT_EQ(SSLSocket_Step(m_hSock), S_OK);
        EXPECT_TRUE(m_rec.Has(SSLSOCKET_EV_CLOSED, 0));
        EXPECT_EQ(OpenDescriptors(), iFds);
    }
    // Our own shutdown goes the same way.
    m_rec = Recorder();
    Connect();
    ASSERT_EQ(SSLSocket_StartShutdown(m_hSock), S_OK);
    ASSERT_TRUE(StepUntil([&] { return m_rec.Has(SSLSOCKET_EV_CLOSED, 0); }));
    EXPECT_EQ(OpenDescriptors(), iFds);
}

TEST_F(TlsAsync, DeadlineCountsOnlyTheTimeInsideSteps)
{
    nxtls::TcpPeer silent(false);  // accepts, never speaks TLS
    Create(1, 1, silent.Port(), 150);
    ASSERT_EQ(SSLSocket_StartConnect(m_hSock), S_OK);
    uint64_t qwStart = OSClock_GetMs();
    bool bFailed = false;
    for (int i = 0; i < 1000 && !bFailed; ++i) {
        SSLSocket_Step(m_hSock);
        bFailed = m_rec.Has(SSLSOCKET_EV_CONNECT_FAILED, SSLSOCKET_E_TIMEOUT);
        OSClock_SleepMs(2);  // the caller's own time between steps
    }
    uint64_t qwTook = OSClock_GetMs() - qwStart;
    EXPECT_TRUE(bFailed);
    EXPECT_GT(qwTook, 250u) << "the pauses between steps must not count";
    EXPECT_TRUE(StepUntil([&] { return m_rec.Has(SSLSOCKET_EV_CLOSED, 0); }));
}

// A connect that completes in a step which ends past the deadline is a
// time-out: the handshake never starts.
TEST_F(TlsAsync, ConnectCompletedPastTheDeadlineIsATimeOut)
{
    nxtls::TcpPeer silent(false);
    Create(1, 1, silent.Port(), 3000);
    ASSERT_EQ(SSLSocket_StartConnect(m_hSock), S_OK);
    m_hSock->qwDeadlineMs = m_hSock->qwLastCheckMs;  // the whole budget spent before the step
    ASSERT_EQ(SSLSocket_Step(m_hSock), S_OK);
    EXPECT_TRUE(m_rec.Has(SSLSOCKET_EV_CONNECT_FAILED, SSLSOCKET_E_TIMEOUT));
    EXPECT_EQ(m_rec.Count(SSLSOCKET_EV_CONNECT_FAILED), 1);
    EXPECT_EQ(m_hSock->bHandshakeStart, 0);
    EXPECT_TRUE(StepUntil([&] { return m_rec.Has(SSLSOCKET_EV_CLOSED, 0); }));
    EXPECT_EQ(m_rec.Count(SSLSOCKET_EV_CERT_CHECKED), 0);
}

}  // namespace
