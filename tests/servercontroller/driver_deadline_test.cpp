// A device that trickles its reply one byte at a time, each byte well inside
// the device time-out, must not hold a driver request past the overall
// deadline that time-out implies: over plain HTTP and over HTTPS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "TlsPeers.h"
#include "oslayer/OSClock.h"
#include "servercontroller/ServerController.h"
#include "ServerControllerDevInfo.h"
#include "servermanager/HttpReq.h"
#include "servermanager/SchedulerAgent.h"

namespace {

const uint16_t kVersion[4] = {1, 4, 0, 1};

// Accepts one connection at a time on loopback, reads the request header,
// then sends the reply one byte every dwGapMs (TLS when given a certificate).
class TricklePeer {
public:
    // Opens the listening socket first and starts the thread last, so Run finds the socket, port
    // and TLS context complete. A client may connect as soon as the constructor returns, because
    // the socket is already listening.
    TricklePeer(const nxtls::Cert *ptCert, uint32_t dwGapMs) : m_dwGapMs(dwGapMs)
    {
        // Without a certificate the context stays null, and Run takes that as the sign to speak
        // plain HTTP.
        if (ptCert != nullptr) {
            m_ptCtx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(m_ptCtx, ptCert->strCert.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(m_ptCtx, ptCert->strKey.c_str(), SSL_FILETYPE_PEM);
        }
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, (sockaddr *)&sa, sizeof(sa));
        listen(m_fd, 4);
        socklen_t len = sizeof(sa);
        // The port was left at 0 in the bind, so the system picked a free one; it has to be read
        // back before a test can connect to it.
        getsockname(m_fd, (sockaddr *)&sa, &len);
        m_wPort = ntohs(sa.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    // The thread uses both the socket and the context, so it is stopped and joined before either
    // is released. For the plain peer the context is null, which SSL_CTX_free accepts.
    ~TricklePeer()
    {
        m_bStop = true;
        m_thread.join();
        close(m_fd);
        SSL_CTX_free(m_ptCtx);
    }
    uint16_t Port() const { return m_wPort; }

private:
    void Run()
    {
        // There is no blank line at the end, so the client cannot finish reading the header. The
        // text is 17 + 7 + 400 = 424 bytes, which at 100 ms each takes over 42 seconds.
        const std::string strReply = "HTTP/1.0 200 OK\r\nX-Pad: " + std::string(400, 'p');
        while (!m_bStop) {
            // Waits 20 ms at a time instead of blocking in accept, so the loop notices the stop
            // flag when no client comes.
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            int fd = accept(m_fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            SSL *ptSSL = nullptr;
            if (m_ptCtx != nullptr) {
                ptSSL = SSL_new(m_ptCtx);
                SSL_set_fd(ptSSL, fd);
                if (SSL_accept(ptSSL) != 1) {
                    SSL_free(ptSSL);
                    close(fd);
                    continue;
                }
            }
            std::string strIn;
            char ach[512];
            // The request may arrive in several pieces, so they are collected until the blank line
            // that ends its header.
            while (strIn.find("\r\n\r\n") == std::string::npos) {
                int n = ptSSL != nullptr ? SSL_read(ptSSL, ach, sizeof(ach)) : (int)recv(fd, ach, sizeof(ach), 0);
                if (n <= 0)
                    break;
                strIn.append(ach, (size_t)n);
            }
            // Looks at the stop flag before each byte; otherwise the destructor would have to wait
            // for the rest of the trickle.
            for (size_t i = 0; i < strReply.size() && !m_bStop; ++i) {
                // The client hangs up at its deadline. MSG_NOSIGNAL makes the plain send return an
                // error then, instead of raising a signal that would end the test program.
                int n = ptSSL != nullptr ? SSL_write(ptSSL, &strReply[i], 1)
                                         : (int)send(fd, &strReply[i], 1, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(m_dwGapMs));
            }
            // Freeing the TLS object does not close the socket given to it by SSL_set_fd, hence
            // the separate close. On a plain connection the pointer is null and this does nothing.
            SSL_free(ptSSL);
            close(fd);
        }
    }

    SSL_CTX *m_ptCtx = nullptr;
    int m_fd = -1;
    uint16_t m_wPort = 0;
    uint32_t m_dwGapMs;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// Runs the agent with a thread of its own, because the blocking calls under test make the test
// thread wait while the request is worked on elsewhere.
class DriverDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 1), S_OK);
        ASSERT_EQ(ServerController_CreateCore(&m_ptCore, m_hAgent, 4, 0, kVersion), S_OK);
    }
    void TearDown() override
    {
        if (m_ptCore != nullptr)
            EXPECT_EQ(ServerController_ReleaseCore(&m_ptCore), S_OK);
        if (m_hAgent != nullptr)
            SchedulerAgent_Release(&m_hAgent);
    }
    TServerControllerDevInfo *Device(uint16_t wPort, int bSSL)
    {
        TServerControllerDevInfo *ptDev = nullptr;
        EXPECT_EQ(ServerController_CreateDevice(m_ptCore, &ptDev), S_OK);
        TDeviceProperty tProp = {};
        std::strcpy(tProp.szHost, "127.0.0.1");
        tProp.iHttpPort = wPort;
        tProp.iTimeout = kTimeoutMs;
        tProp.bUseSSL = bSSL;
        tProp.iSSLMode = 1;
        EXPECT_EQ(ServerController_SetConnectInfo(ptDev, &tProp), S_OK);
        // Marks the device as connected by hand, since the trickling peer could not answer a real
        // connect in time.
        ServerController_DevRec(ptDev)->bConnected = 1;
        return ptDev;
    }

    // Every byte comes 100 ms after the last, inside the 500 ms time-out.
    static constexpr int32_t kTimeoutMs = 500;
    static constexpr uint32_t kGapMs = 100;
    TSchedulerAgent *m_hAgent = nullptr;
    TServerControllerCore *m_ptCore = nullptr;
};

// Sends one blocking request to each peer and measures it. Since every byte arrives within the
// time-out, a limit on the silence between bytes would not end the request; the overall deadline
// has to.
TEST_F(DriverDeadlineTest, TrickledRepliesEndAtTheDeadlineOverHttpAndHttps)
{
    std::string strDir = nxtest::MakeTempDir("driver-deadline");
    nxtls::Cert tCert = nxtls::MakeCert(strDir, "trickle", "Trickle Peer");
    TricklePeer tPlain(nullptr, kGapMs);
    TricklePeer tTls(&tCert, kGapMs);
    struct {
        const char *pszName;
        uint16_t wPort;
        int bSSL;
    } aPaths[] = {{"plain", tPlain.Port(), 0}, {"https", tTls.Port(), 1}};
    for (const auto &p : aPaths) {
        TServerControllerDevInfo *ptDev = Device(p.wPort, p.bSSL);
        char achBuf[1024];
        uint32_t dwSize = sizeof(achBuf);
        uint64_t qwStart = OSClock_GetMs();
        // The two functions take the same arguments, so the path under test is just a choice of
        // function.
        SCODE sc = (p.bSSL ? ServerController_SendHttpsCommandRead : ServerController_SendHttpCommandRead)(
            ptDev, "/cgi-bin/admin/getparam.cgi", 0, achBuf, &dwSize, nullptr);
        uint64_t qwTook = OSClock_GetMs() - qwStart;
        EXPECT_EQ(sc, SMOHTTP_E_DEADLINE) << p.pszName;
        // Four time-outs' worth, against the 40 s the whole trickle would take.
        EXPECT_GE(qwTook, 4u * kTimeoutMs - 100u) << p.pszName;
        // With a time-out of 500 ms the deadline is 2000 ms, so the accepted range runs from 1900
        // to below 3500. The lower bound catches a request given up too early, and the wide upper
        // one leaves room for a slow machine.
        EXPECT_LT(qwTook, 4u * kTimeoutMs + 1500u) << p.pszName;
        EXPECT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    }
}

}  // namespace
