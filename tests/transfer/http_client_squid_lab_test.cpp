// The HTTP/1.1 client through squid, which checks the client's proxy logins
// itself (Digest with digest_file_auth, Basic with basic_ncsa_auth):
//
//   pc 192.0.2.1 --- lan --- proxy 192.0.2.2 (squid: Digest on 3128, Basic on 3129)
//                        \-- origin 192.0.2.3 (tunnel_origin.py on port 80)
//
// A page, a wrong login, and an RTSP tunnel whose POST half reaches the
// origin through the proxy and comes back on the GET half.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <fstream>
#include <string>

#include "LabTest.h"
#include "TestSupport.h"
#include "oslayer/OSClock.h"
#include "transfer/HTTPClient.h"

namespace {

const char *kProxyIp = "192.0.2.2";
const char *kOriginIp = "192.0.2.3";
const uint16_t kDigestPort = 3128, kBasicPort = 3129;

// One squid of its own: configuration, password file and logs in its folder,
// which the unprivileged user squid switches to must be able to write.
void WriteSquid(const std::string &strDir, uint16_t wPort, bool bDigest)
{
    mkdir(strDir.c_str(), 0777);
    // The mode given to mkdir is cut by the umask, so it is set again here. Without this squid's
    // own user could not create its logs in the folder.
    chmod(strDir.c_str(), 0777);
    std::string strAuth;
    if (bDigest) {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the chmod below and before squid starts. The login must match the
        // digest row of kProxies.
        std::ofstream(strDir + "/users") << "pu:pp\n";
        strAuth = "auth_param digest program /usr/lib/squid/digest_file_auth " + strDir +
                  "/users\nauth_param digest children 2 startup=1\nauth_param digest realm nxlab\n";
    } else {
        // "bu:bp" in the Apache MD5 form that basic_ncsa_auth reads.
        std::ofstream(strDir + "/users") << "bu:$apr1$Nf3qT9Ue$Uh4njRUX/U2WG66BCT70l.\n";
        strAuth = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + strDir +
                  "/users\nauth_param basic children 2 startup=1\nauth_param basic realm nxlab\n";
    }
    chmod((strDir + "/users").c_str(), 0644);
    // The access rules are tried in order: a request with a valid login matches the allow line,
    // and what is left falls to the deny line. Caching is denied, so a page is fetched from the
    // origin again for each request instead of being answered from an earlier pass.
    std::ofstream(strDir + "/squid.conf")
        << "http_port " << kProxyIp << ":" << wPort << "\nvisible_hostname nxlab\npid_filename none\n"
        << "cache_log " << strDir << "/cache.log\naccess_log stdio:" << strDir << "/access.log\n"
        << "cache_store_log none\ncoredump_dir " << strDir << "\ncache deny all\ncache_mem 8 MB\n"
        << "pinger_enable off\ndns_nameservers " << kProxyIp << "\nhosts_file none\nshutdown_lifetime 0 seconds\n"
        << strAuth << "acl login proxy_auth REQUIRED\nhttp_access allow login\nhttp_access deny all\n";
}

// Tests for a listener with a complete TCP connect, which is closed at once without sending
// anything. The server therefore sees a short empty connection for each successful probe.
bool Listens(const char *pszIp, uint16_t wPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wPort);
    inet_pton(AF_INET, pszIp, &sa.sin_addr);
    bool b = connect(fd, (const sockaddr *)&sa, sizeof(sa)) == 0;
    close(fd);
    return b;
}

// Returns the path and at most the last 1500 bytes of the file, for failure messages. Of a
// 4000-byte log the text from byte 2500 on is kept; a file that cannot be opened gives just its
// name and an empty line.
std::string Tail(const std::string &strPath)
{
    std::ifstream f(strPath);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return strPath + ":\n" + (s.size() > 1500 ? s.substr(s.size() - 1500) : s) + "\n";
}

// Builds the network, the origin and both squids anew for each test, and then moves the test
// itself to the pc. Tests use m_h with a record prepared by Fill.
class SquidLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        NX_REQUIRE_LAB();
        nxlab::Host &lan = m_lab.AddSegment("lan");
        m_pPc = &m_lab.AddHost("pc");
        nxlab::Host &proxy = m_lab.AddHost("proxy");
        nxlab::Host &origin = m_lab.AddHost("origin");
        m_lab.Connect(*m_pPc, lan, "192.0.2.1/24");
        m_lab.Connect(proxy, lan, std::string(kProxyIp) + "/24");
        m_lab.Connect(origin, lan, std::string(kOriginIp) + "/24");
        m_strDir = nxtest::MakeTempDir("http-squid-lab");
        // squid drops root for its own user, which must reach its folders (passing
        // through the temporary root, not listing it).
        chmod(m_strDir.substr(0, m_strDir.rfind('/')).c_str(), 0711);
        chmod(m_strDir.c_str(), 0755);
        // The origin writes what it was asked to origin.log, which the tunnel test searches, while
        // its console output goes to a separate file that is shown when the start fails.
        m_lab.Spawn(origin,
                    {"/usr/bin/python3", nxtest::SourcePath("tests/transfer/tunnel_origin.py"), kOriginIp, "80",
                     m_strDir + "/origin.log"},
                    m_strDir + "/origin-output.txt");
        for (bool bDigest : {true, false}) {
            // The two folder names are spelled out again in the start-up message below and in the
            // tunnel test's failure output, so they must change together.
            std::string strSquid = m_strDir + (bDigest ? "/squid-digest" : "/squid-basic");
            WriteSquid(strSquid, bDigest ? kDigestPort : kBasicPort, bDigest);
            // A service name of its own: squid names its shared memory after it.
            std::string strName = "nxlab" + std::to_string(getpid()) + (bDigest ? "d" : "b");
            // Noted before the process is started, so that TearDown also removes the shared memory
            // of a squid that came up only partly.
            m_vNames.push_back(strName);
            // With -N squid stays in the foreground as one process, so ending the spawned process
            // ends squid itself. Its messages on the error stream land in output.txt, from which
            // Tail reads.
            m_lab.Spawn(proxy, {"/usr/sbin/squid", "-N", "-d", "1", "-n", strName, "-f", strSquid + "/squid.conf"},
                        strSquid + "/output.txt");
        }
        // Entered before the probes below, so that they take the same way over the lan as the
        // client's later requests.
        m_lab.Enter(*m_pPc);
        m_bEntered = true;
        // All three listeners must accept within one round. The checks stop at the first that
        // fails, so the origin is probed only once both squids answer.
        if (!nxtest::PollUntil(
                [] {
                    return Listens(kProxyIp, kDigestPort) && Listens(kProxyIp, kBasicPort) && Listens(kOriginIp, 80);
                },
                20000)) {
            NX_SKIP_OR_FAIL() << "squid or the origin did not start:\n"
                              << Tail(m_strDir + "/squid-digest/output.txt")
                              << Tail(m_strDir + "/squid-basic/output.txt") << Tail(m_strDir + "/origin-output.txt");
        }
        ASSERT_EQ(HTTPClient_Initial(&m_h, HTTPCLIENT_VERSION), S_OK);
    }
    // Also runs when SetUp ended early, so the handle may still be null and the lab not yet
    // entered. The order matters: the client goes first, then the pc is left, then the lab with
    // its processes ends, and last the shared memory files are removed.
    void TearDown() override
    {
        HTTPClient_Release(&m_h);
        if (m_bEntered)
            m_lab.Leave();
        m_pLab.reset();  // ends squid before its leftovers go
        // What a killed squid leaves in shared memory.
        for (const std::string &strName : m_vNames)
            for (const char *psz : {"metadata", "queues", "readers"})
                std::remove(("/dev/shm/" + strName + "-cf__" + psz + ".shm").c_str());
    }

    // Prepares a request to the origin by way of the proxy on port wProxy. Clearing the whole
    // record also drops the login scheme and challenge of an earlier request, so each call starts
    // as a client that has not met this proxy. The login is placed in tProxy and the server's
    // login stays empty.
    void Fill(THTTPClientInfo *pt, const char *pszUrl, uint16_t wProxy, const char *pszUser, const char *pszPassword)
    {
        std::memset(pt, 0, sizeof(*pt));
        std::snprintf(pt->tServer.szHost, sizeof(pt->tServer.szHost), "%s", kOriginIp);
        pt->tServer.dwAddr = inet_addr(kOriginIp);
        pt->tServer.dwPort = 80;
        std::snprintf(pt->szURL, sizeof(pt->szURL), "%s", pszUrl);
        // The time is in microseconds, so the request may take 8 seconds.
        pt->dwTotalTimeout = 8000000;
        pt->pbyRecvBuf = m_aby;
        // This field is the buffer's capacity going in and the body's length coming out, so it has
        // to be set again before each request.
        pt->dwRecvBufSize = sizeof(m_aby);
        pt->bProxy = 1;
        pt->tProxy.dwAddr = inet_addr(kProxyIp);
        pt->tProxy.dwPort = wProxy;
        std::snprintf(pt->tProxy.szUser, sizeof(pt->tProxy.szUser), "%s", pszUser);
        std::snprintf(pt->tProxy.szPassword, sizeof(pt->tProxy.szPassword), "%s", pszPassword);
    }

    std::unique_ptr<nxlab::Lab> m_pLab = std::make_unique<nxlab::Lab>();
    // Refers into the object held by m_pLab, which must therefore be declared first. It dangles
    // once TearDown has reset that pointer.
    nxlab::Lab &m_lab = *m_pLab;
    nxlab::Host *m_pPc = nullptr;
    bool m_bEntered = false;
    std::string m_strDir;
    std::vector<std::string> m_vNames;
    THTTPClient m_h = nullptr;
    uint8_t m_aby[4096];
};

// One proxy to test against: its port, a login it accepts, and the scheme the client must report
// after using that login.
struct Proxy {
    const char *pszName;
    uint16_t wPort;
    const char *pszUser, *pszPassword;
    int32_t iScheme;
};
const Proxy kProxies[] = {{"digest", kDigestPort, "pu", "pp", HTTPCLIENT_AUTH_DIGEST},
                          {"basic", kBasicPort, "bu", "bp", HTTPCLIENT_AUTH_BASIC}};

// Fetches a page with the right login, then repeats the request with a wrong password and with no
// login. The last two must both end in 407, the one after a rejected answer to the challenge, the
// other because there is nothing to answer with.
TEST_F(SquidLab, PageThroughTheProxyWithItsLogin)
{
    for (const Proxy &p : kProxies) {
        SCOPED_TRACE(p.pszName);
        THTTPClientInfo t;
        Fill(&t, "/open.txt", p.wPort, p.pszUser, p.pszPassword);
        ASSERT_EQ(HTTPClient_Get(m_h, &t), HTTPCLIENT_S_LENGTH_DONE) << t.szResponseHeader;
        EXPECT_EQ(std::string((const char *)m_aby, t.dwRecvBufSize), "through the proxy\n");
        EXPECT_EQ(t.tProxy.iAuthScheme, p.iScheme);

        Fill(&t, "/open.txt", p.wPort, p.pszUser, "wrong");
        EXPECT_EQ(HTTPClient_Get(m_h, &t), HTTPCLIENT_E_STATUS_407) << t.szResponseHeader;
        Fill(&t, "/open.txt", p.wPort, "", "");
        EXPECT_EQ(HTTPClient_Get(m_h, &t), HTTPCLIENT_E_STATUS_407) << t.szResponseHeader;
    }
}

// Opens the tunnel, writes on the POST socket and expects the origin to send the same text back,
// marked with ECHO:, on the GET socket. This proves that the proxy passes on POST data while that
// request is still unfinished.
TEST_F(SquidLab, RtspTunnelThroughTheProxy)
{
    for (const Proxy &p : kProxies) {
        SCOPED_TRACE(p.pszName);
        THTTPClientInfo t;
        Fill(&t, "/live.sdp", p.wPort, p.pszUser, p.pszPassword);
        ASSERT_EQ(HTTPClient_RTSPTunnelGet(m_h, &t), HTTPCLIENT_S_RTSP_POST)
            << t.szResponseHeader << Tail(m_strDir + "/origin.log")
            << Tail(m_strDir + (p.iScheme == HTTPCLIENT_AUTH_DIGEST ? "/squid-digest" : "/squid-basic") +
                    "/access.log");
        ASSERT_GE(t.iTunnelGetSock, 0);
        ASSERT_GE(t.iTunnelPostSock, 0);
        EXPECT_EQ(t.tProxy.iAuthScheme, p.iScheme);
        const std::string strCookie = t.szSessionCookie;
        const std::string strSent = "T1BUSU9OUyAqIFJUU1AvMS4w";  // what a player writes: base64 RTSP
        // MSG_NOSIGNAL turns a write to a closed connection into an error the test can report,
        // where SIGPIPE would end the whole test program.
        ASSERT_EQ(send(t.iTunnelPostSock, strSent.data(), strSent.size(), MSG_NOSIGNAL), (ssize_t)strSent.size());
        std::string strGot;
        const uint64_t qwEnd = OSClock_GetMs() + 8000;
        // The echo may arrive in several pieces and behind other text, so everything received is
        // collected and searched anew. The short poll lets the 8-second limit be noticed even when
        // nothing arrives.
        while (strGot.find("ECHO:" + strSent) == std::string::npos && OSClock_GetMs() < qwEnd) {
            pollfd pfd = {t.iTunnelGetSock, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0)
                continue;
            char buf[512];
            ssize_t n = recv(t.iTunnelGetSock, buf, sizeof(buf), 0);
            // The peer has closed or the read failed. The loop ends and the check below reports
            // what had come so far.
            if (n <= 0)
                break;
            strGot.append(buf, (size_t)n);
        }
        EXPECT_NE(strGot.find("ECHO:" + strSent), std::string::npos) << strGot;
        // Both sockets belong to the caller once the tunnel is open, so they are closed here and
        // not by the client.
        close(t.iTunnelGetSock);
        close(t.iTunnelPostSock);
        // Both halves reached the origin with one cookie.
        std::ifstream f(m_strDir + "/origin.log");
        std::string strLog((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_NE(strLog.find("GET /live.sdp cookie=" + strCookie), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("POST /live.sdp cookie=" + strCookie), std::string::npos) << strLog;
    }
}

}  // namespace
