// The driver's HTTPS path against real servers on loopback: lighttpd with
// mod_openssl and mod_auth (Digest and Basic checked by a real
// implementation, credentials only after the challenge; a CGI streamed
// chunked), openssl s_server -WWW, whose HTTP/1.0 replies carry no
// Content-Length, and trickling peers (plain and TLS) against the overall
// deadline of a request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "TlsPeers.h"
#include "oslayer/MD5.h"
#include "oslayer/OSClock.h"
#include "servermanager/DeviceOps.h"
#include "servercontroller/ServerController.h"
#include "ServerControllerDevInfo.h"
#include "servermanager/SchedulerAgent.h"

namespace {

const uint16_t kVersion[4] = {1, 4, 0, 1};

// Numbered entries make a lost, repeated or swapped part visible in a comparison. The last entry
// is cut to reach the exact length: for 12, the 9 bytes of the p0 entry are followed by "p1=".
std::string Body(size_t sizLen)
{
    std::string str;
    for (size_t i = 0; str.size() < sizLen; ++i)
        str += "p" + std::to_string(i) + "='v" + std::to_string(i) + "'\r\n";
    str.resize(sizLen);
    return str;
}

// Accepts one connection at a time on loopback, reads the request header,
// then sends strReply, one byte every dwGapMs (all at once for 0), and ends
// with the TLS close alert or, without bCloseNotify, with a bare TCP close
// (TLS when given a certificate).
class ScriptedPeer {
public:
    // When the constructor returns, the socket is already listening, so a client may connect to
    // Port() at once. A null ptCert selects plain TCP.
    ScriptedPeer(const nxtls::Cert *ptCert, const std::string &strReply, uint32_t dwGapMs, bool bCloseNotify = true)
        : m_strReply(strReply), m_dwGapMs(dwGapMs), m_bCloseNotify(bCloseNotify)
    {
        if (ptCert != nullptr) {
            m_ptCtx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(m_ptCtx, ptCert->strCert.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(m_ptCtx, ptCert->strKey.c_str(), SSL_FILETYPE_PEM);
        }
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in sa is still zero, so the system picks a free one; getsockname below reads it
        // back.
        bind(m_fd, (sockaddr *)&sa, sizeof(sa));
        listen(m_fd, 4);
        socklen_t len = sizeof(sa);
        getsockname(m_fd, (sockaddr *)&sa, &len);
        m_wPort = ntohs(sa.sin_port);
        // Started last, because Run uses the socket and the TLS context without any lock.
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedPeer()
    {
        // Order matters: raise the flag, wait for the thread, then close the socket and free the
        // context that Run was using. SSL_CTX_free accepts the null of a plain peer.
        m_bStop = true;
        m_thread.join();
        close(m_fd);
        SSL_CTX_free(m_ptCtx);
    }
    uint16_t Port() const { return m_wPort; }

private:
    void Run()
    {
        const std::string &strReply = m_strReply;
        while (!m_bStop) {
            pollfd p{m_fd, POLLIN, 0};
            // A short wait in place of a blocking accept, so that the stop flag is looked at about
            // every 20 ms.
            if (poll(&p, 1, 20) != 1)
                continue;
            int fd = accept(m_fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            SSL *ptSSL = nullptr;
            if (m_ptCtx != nullptr) {
                ptSSL = SSL_new(m_ptCtx);
                SSL_set_fd(ptSSL, fd);
                // A client that breaks off the handshake costs just this connection; the peer goes
                // on to the next.
                if (SSL_accept(ptSSL) != 1) {
                    SSL_free(ptSSL);
                    close(fd);
                    continue;
                }
            }
            std::string strIn;
            char ach[512];
            // The header may arrive in several pieces, so they are collected until the blank line.
            // A client that closes early ends the loop as well.
            while (strIn.find("\r\n\r\n") == std::string::npos) {
                int n = ptSSL != nullptr ? SSL_read(ptSSL, ach, sizeof(ach)) : (int)recv(fd, ach, sizeof(ach), 0);
                if (n <= 0)
                    break;
                strIn.append(ach, (size_t)n);
            }
            // With no gap the step is the whole reply and the loop below runs once. An empty reply
            // gives a step of zero, but then the loop does not start.
            size_t sizStep = m_dwGapMs != 0 ? 1 : strReply.size();
            // The flag is checked for every byte, so the destructor need not sit out a long
            // trickle.
            for (size_t i = 0; i < strReply.size() && !m_bStop; i += sizStep) {
                // On the plain path MSG_NOSIGNAL turns writing to a closed connection into an
                // error return; otherwise the signal could end the test program.
                int n = ptSSL != nullptr ? SSL_write(ptSSL, &strReply[i], (int)sizStep)
                                         : (int)send(fd, &strReply[i], sizStep, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(m_dwGapMs));
            }
            // This sends the close alert that marks a proper end. Leaving it out makes the end
            // look like a connection that was cut.
            if (ptSSL != nullptr && m_bCloseNotify)
                SSL_shutdown(ptSSL);
            // Does nothing for a plain connection, where the pointer is null. It does not close a
            // descriptor set with SSL_set_fd, hence the separate close.
            SSL_free(ptSSL);
            close(fd);
        }
    }

    SSL_CTX *m_ptCtx = nullptr;
    int m_fd = -1;
    uint16_t m_wPort = 0;
    std::string m_strReply;
    uint32_t m_dwGapMs;
    bool m_bCloseNotify;
    // Atomic because the destroying thread sets it while Run reads it.
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// Each test gets a fresh directory that serves as the document root, with one 30000-byte body
// placed under two paths. The tests start the server they need, point a driver device at its port
// through Device, and compare what arrives with m_strBody. The scheduler agent and the core are
// made new for each test as well.
class HttpsPeersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = nxtest::MakeTempDir("driver-https-peers");
        // Parents come before children, since mkdir creates one level at a time.
        for (const char *psz : {"/www", "/www/cgi-bin", "/www/cgi-bin/admin", "/www/basic"})
            mkdir((m_strDir + psz).c_str(), 0755);
        m_strBody = Body(30000);
        // Despite its name this is a plain file with the expected body; StartLighttpd(true)
        // replaces it with a script.
        std::ofstream(m_strDir + "/www/cgi-bin/admin/getparam.cgi") << m_strBody;
        std::ofstream(m_strDir + "/www/basic/getparam.cgi") << m_strBody;
        m_tCert = nxtls::MakeCert(m_strDir, "peer", "Nexaro Peer");
        ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 1), S_OK);
        ASSERT_EQ(ServerController_CreateCore(&m_ptCore, m_hAgent, 4, 0, kVersion), S_OK);
    }
    void TearDown() override
    {
        // The core is released before the agent it was created with; the null checks cover a SetUp
        // that stopped early.
        if (m_ptCore != nullptr) {
            EXPECT_EQ(ServerController_ReleaseCore(&m_ptCore), S_OK);
        }
        if (m_hAgent != nullptr)
            SchedulerAgent_Release(&m_hAgent);
    }

    // lighttpd over TLS asking Digest for /cgi-bin/ and Basic for /basic/;
    // with bCgi the getparam CGI streams the body in parts, which lighttpd
    // sends to an HTTP/1.1 client chunked.
    nxtls::Process *StartLighttpd(bool bCgi = false)
    {
        // The script sends the 30000 bytes as three parts of 8000 and one of 6000. Flushing and
        // pausing keep them apart, and it announces no length, so the client cannot learn one from
        // the header.
        if (bCgi) {
            std::ofstream(m_strDir + "/body.txt") << m_strBody;
            std::ofstream(m_strDir + "/www/cgi-bin/admin/getparam.cgi")
                << "import sys, time\n"
                << "body = open('" << m_strDir << "/body.txt', 'rb').read()\n"
                << "out = sys.stdout.buffer\n"
                << "out.write(b'Content-Type: text/plain\\r\\n\\r\\n'); out.flush()\n"
                << "for i in range(0, len(body), 8000):\n"
                << "    out.write(body[i:i + 8000]); out.flush(); time.sleep(0.02)\n";
        }
        char szHA1[MD5_HEX_SIZE];
        // An htdigest entry is user, realm and a hash over user, realm and password. The realm
        // "cam" must be the same here, in the line written below and in auth.require, or the right
        // password would be rejected too.
        DigestMD5_CalcListHex(szHA1, "root:cam:s3cret", (const char *)nullptr);
        std::ofstream(m_strDir + "/htdigest") << "root:cam:" << szHA1 << "\n";
        uint16_t wPort = nxtls::FreePort();
        std::string strConf = m_strDir + "/lighttpd.conf";
        std::ofstream f(strConf);
        // Both paths check against the one htdigest file, so Digest and Basic accept the same
        // account.
        f << "server.modules = ( \"mod_openssl\", \"mod_auth\", \"mod_authn_file\", \"mod_accesslog\" )\n"
          << "server.document-root = \"" << m_strDir << "/www\"\n"
          << "server.bind = \"127.0.0.1\"\nserver.port = " << wPort << "\n"
          << "server.errorlog = \"" << m_strDir << "/lighttpd.err\"\n"
          << "ssl.engine = \"enable\"\nssl.pemfile = \"" << m_tCert.strCert << "\"\nssl.privkey = \"" << m_tCert.strKey
          << "\"\n"
          << "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" << m_strDir << "/htdigest\"\n"
          << "auth.require = ( \"/basic/\" => ( \"method\" => \"basic\", \"realm\" => \"cam\", "
             "\"require\" => \"valid-user\" ),\n"
          << "  \"/cgi-bin/\" => ( \"method\" => \"digest\", \"realm\" => \"cam\", \"require\" => \"valid-user\" ) )\n"
          << "accesslog.filename = \"" << m_strDir << "/access.log\"\n";
        // Streaming lets the server pass parts on before the script has ended, at a point where
        // the total length is still unknown.
        if (bCgi)
            f << "server.modules += ( \"mod_cgi\" )\ncgi.assign = ( \".cgi\" => \"/usr/bin/python3\" )\n"
              << "server.stream-response-body = 2\n";
        // Closed explicitly so that the whole configuration is on disk before the server reads it.
        f.close();
        // With -D the server stays in the foreground, so the Process object holds the server
        // itself and not a parent that has already left.
        return new nxtls::Process({"lighttpd", "-D", "-f", strConf}, m_strDir, m_strDir + "/lighttpd.log", wPort);
    }

    // Sets up a device for a loopback port and marks it as opened, so the first request a server
    // sees is the one under test. The same port field is used for plain and TLS peers.
    TServerControllerDevInfo *Device(uint16_t wPort, const char *pszPassword, int32_t iTimeout = 5000, int32_t bSSL = 1)
    {
        TServerControllerDevInfo *ptDev = nullptr;
        EXPECT_EQ(ServerController_CreateDevice(m_ptCore, &ptDev), S_OK);
        TDeviceProperty tProp = {};
        std::strcpy(tProp.szHost, "127.0.0.1");
        std::strcpy(tProp.szUser, "root");
        std::strcpy(tProp.szPassword, pszPassword);
        tProp.iHttpPort = wPort;
        tProp.iTimeout = iTimeout;
        tProp.bUseSSL = bSSL;
        tProp.iSSLMode = 2;  // pinned on first use: the peer's certificate is self-signed
        EXPECT_EQ(ServerController_SetConnectInfo(ptDev, &tProp), S_OK);
        // These peers serve files, not the capability CGI: skip the open.
        ServerController_DevRec(ptDev)->bConnected = 1;
        // With the open skipped, the reply format must still be chosen before the first load.
        ServerController_ChooseFormat(ServerController_DevRec(ptDev));
        return ptDev;
    }

    std::string m_strDir;
    std::string m_strBody;
    nxtls::Cert m_tCert;
    TSchedulerAgent *m_hAgent = nullptr;
    TServerControllerCore *m_ptCore = nullptr;
};

TEST_F(HttpsPeersTest, LighttpdChecksDigestAndBasicAnswers)
{
    std::unique_ptr<nxtls::Process> pSrv;
    try {
        pSrv.reset(StartLighttpd());
    } catch (const std::exception &e) {
        NX_SKIP_OR_FAIL() << "lighttpd with mod_openssl did not start: " << e.what() << "; see " << m_strDir;
    }
    TServerControllerDevInfo *ptDev = Device(pSrv->Port(), "s3cret");
    ASSERT_EQ(ServerController_LoadRemoteConfig(ptDev), S_OK);
    EXPECT_EQ(std::string((const char *)ServerController_DevRec(ptDev)->pbyParamText), m_strBody);

    std::string strBuf(40000, '\0');
    uint32_t dwSize = (uint32_t)strBuf.size();
    // Digest with a query in the request-target: the uri must repeat it.
    ASSERT_EQ(ServerController_SendHttpsCommandRead(ptDev, "/cgi-bin/admin/getparam.cgi?system_hostname", 0, &strBuf[0],
                                                    &dwSize, nullptr),
              S_OK);
    EXPECT_EQ(strBuf.substr(0, dwSize), m_strBody);
    // The previous call replaced the capacity with the length of its reply, so it is set again
    // before reuse.
    dwSize = (uint32_t)strBuf.size();
    ASSERT_EQ(ServerController_SendHttpsCommandRead(ptDev, "/basic/getparam.cgi", 0, &strBuf[0], &dwSize, nullptr),
              S_OK);
    EXPECT_EQ(dwSize, m_strBody.size());

    // A wrong password must end in an error after the one answered challenge, not in an endless
    // exchange.
    TServerControllerDevInfo *ptWrong = Device(pSrv->Port(), "wrong");
    dwSize = (uint32_t)strBuf.size();
    EXPECT_EQ(
        ServerController_SendHttpsCommandRead(ptWrong, "/cgi-bin/admin/getparam.cgi", 0, &strBuf[0], &dwSize, nullptr),
        SMOHTTP_E_AUTH);
    // Each request went out without credentials first and was challenged.
    pSrv.reset();  // flushes the access log
    std::ifstream f(m_strDir + "/access.log");
    std::string strLog((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t siz401 = 0, siz200 = 0;
    // The closing quote of the logged request line is part of the pattern, so a 401 inside a path
    // or a byte count is not taken for a status.
    for (size_t pos = 0; (pos = strLog.find("\" 401 ", pos)) != std::string::npos; ++pos)
        ++siz401;
    for (size_t pos = 0; (pos = strLog.find("\" 200 ", pos)) != std::string::npos; ++pos)
        ++siz200;
    // The three are the load, the read with a query and the Basic read.
    EXPECT_EQ(siz200, 3u) << strLog;
    EXPECT_EQ(siz401, 5u) << strLog;  // one per answered request, two for the wrong password
}

TEST_F(HttpsPeersTest, ChunkedCgiRepliesAreDecoded)
{
    std::unique_ptr<nxtls::Process> pSrv;
    try {
        pSrv.reset(StartLighttpd(true));
    } catch (const std::exception &e) {
        NX_SKIP_OR_FAIL() << "lighttpd with mod_openssl and mod_cgi did not start: " << e.what() << "; see "
                          << m_strDir;
    }
    TServerControllerDevInfo *ptDev = Device(pSrv->Port(), "s3cret");
    // The whole store, as a load would then commit it back: no size line may stay in it.
    ASSERT_EQ(ServerController_LoadRemoteConfig(ptDev), S_OK);
    // Compared in full, because a chunk size line left in the text would make it longer and shift
    // all that follows.
    EXPECT_EQ(std::string((const char *)ServerController_DevRec(ptDev)->pbyParamText), m_strBody);

    std::string strBuf(40000, '\0');
    uint32_t dwSize = (uint32_t)strBuf.size();
    ASSERT_EQ(
        ServerController_SendHttpsCommandRead(ptDev, "/cgi-bin/admin/getparam.cgi", 0, &strBuf[0], &dwSize, nullptr),
        S_OK);
    EXPECT_EQ(strBuf.substr(0, dwSize), m_strBody);
    // Its length is known only once decoded; a small buffer learns it.
    dwSize = 1024;
    EXPECT_EQ(
        ServerController_SendHttpsCommandRead(ptDev, "/cgi-bin/admin/getparam.cgi", 0, &strBuf[0], &dwSize, nullptr),
        SC_E_HTTPS_TOO_LARGE);
    // The decoded length, 30000, without the chunk framing that came over the wire.
    EXPECT_EQ(dwSize, m_strBody.size());
}

TEST_F(HttpsPeersTest, SServerRepliesWithoutLengthAreReadToTheEnd)
{
    std::unique_ptr<nxtls::Process> pSrv;
    try {
        // Serves the same document root, so the usual getparam path finds the plain file. No
        // credentials are asked for, hence the empty password below.
        pSrv.reset(nxtls::StartSServer(m_strDir + "/www", m_tCert, true));
    } catch (const std::exception &e) {
        NX_SKIP_OR_FAIL() << "openssl s_server did not start: " << e.what();
    }
    TServerControllerDevInfo *ptDev = Device(pSrv->Port(), "");
    ASSERT_EQ(ServerController_LoadRemoteConfig(ptDev), S_OK);
    EXPECT_EQ(std::string((const char *)ServerController_DevRec(ptDev)->pbyParamText), m_strBody);
    // The length is known only at the end; a buffer too small learns it.
    std::string strBuf(1024, '\0');
    uint32_t dwSize = (uint32_t)strBuf.size();
    EXPECT_EQ(
        ServerController_SendHttpsCommandRead(ptDev, "/cgi-bin/admin/getparam.cgi", 0, &strBuf[0], &dwSize, nullptr),
        SC_E_HTTPS_TOO_LARGE);
    // A refused read must still run to the end of the reply, since that is the one place where its
    // length shows.
    EXPECT_EQ(dwSize, m_strBody.size());
}

TEST_F(HttpsPeersTest, TrickledRepliesEndAtTheDeadlineOverHttpAndHttps)
{
    // Every byte comes 100 ms after the last, inside the 500 ms time-out.
    const int32_t kTimeoutMs = 500;
    // There is no blank line, so the header is never complete and no status can be acted on. Its
    // 424 bytes at 100 ms each would take over 42 s, while each byte restarts the 500 ms idle
    // wait; just a limit on the whole request can end it.
    const std::string strTrickle = "HTTP/1.0 200 OK\r\nX-Pad: " + std::string(400, 'p');
    ScriptedPeer tPlain(nullptr, strTrickle, 100);
    ScriptedPeer tTls(&m_tCert, strTrickle, 100);
    struct {
        const char *pszName;
        uint16_t wPort;
        int32_t bSSL;
    } aPaths[] = {{"plain", tPlain.Port(), 0}, {"https", tTls.Port(), 1}};
    for (const auto &p : aPaths) {
        TServerControllerDevInfo *ptDev = Device(p.wPort, "", kTimeoutMs, p.bSSL);
        char achBuf[1024];
        uint32_t dwSize = sizeof(achBuf);
        uint64_t qwStart = OSClock_GetMs();
        // Both functions take the same arguments, so one call site covers both schemes under equal
        // conditions.
        SCODE sc = (p.bSSL ? ServerController_SendHttpsCommandRead : ServerController_SendHttpCommandRead)(
            ptDev, "/cgi-bin/admin/getparam.cgi", 0, achBuf, &dwSize, nullptr);
        uint64_t qwTook = OSClock_GetMs() - qwStart;
        EXPECT_EQ(sc, SMOHTTP_E_DEADLINE) << p.pszName;
        // Four time-outs' worth, against the 40 s the whole trickle would take.
        EXPECT_GE(qwTook, 4u * kTimeoutMs - 100u) << p.pszName;
        // In numbers, the end must come between 1900 and 3500 ms after the start.
        EXPECT_LT(qwTook, 4u * kTimeoutMs + 1500u) << p.pszName;
        EXPECT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    }
}

TEST_F(HttpsPeersTest, OnlyTheTlsCloseEndsAReplyAndAShortOneFails)
{
    const std::string strBody(3000, 'b');
    // Without a length, the close alert is the sole proof that the reply is whole, so a bare TCP
    // close counts as cut short. Where a length is given, a proper close does not excuse missing
    // bytes: 3000 arrive of 4000 announced, and of a chunk of hexadecimal 1000, which is 4096.
    struct {
        const char *pszName;
        std::string strReply;
        bool bCloseNotify;
        SCODE scWant;
    } const aCases[] = {
        {"no length, TLS close", "HTTP/1.0 200 OK\r\n\r\n" + strBody, true, S_OK},
        {"no length, bare TCP close", "HTTP/1.0 200 OK\r\n\r\n" + strBody, false, DEVOPS_E_BODY_SHORT},
        {"short of its length", "HTTP/1.0 200 OK\r\nContent-Length: 4000\r\n\r\n" + strBody, true, DEVOPS_E_BODY_SHORT},
        {"chunked, cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + strBody, true,
         DEVOPS_E_BODY_SHORT},
    };
    for (const auto &c : aCases) {
        // A gap of 0 sends each reply in one piece, so timing plays no part in the result.
        ScriptedPeer tPeer(&m_tCert, c.strReply, 0, c.bCloseNotify);
        TServerControllerDevInfo *ptDev = Device(tPeer.Port(), "");
        // Larger than any of the bodies, so a failure cannot come from a buffer that is too small.
        std::string strBuf(8000, '\0');
        uint32_t dwSize = (uint32_t)strBuf.size();
        EXPECT_EQ(ServerController_SendHttpsCommandRead(ptDev, "/cgi-bin/admin/getparam.cgi", 0, &strBuf[0], &dwSize,
                                                        nullptr),
                  c.scWant)
            << c.pszName;
        if (c.scWant == S_OK) {
            EXPECT_EQ(strBuf.substr(0, dwSize), strBody) << c.pszName;
        }
        EXPECT_EQ(ServerController_ReleaseDevice(&ptDev), S_OK);
    }
}

}  // namespace
