// The synchronous client against real peers on loopback: lighttpd with mod_auth (Basic, and Digest
// with qop=auth, so the Digest response is checked by the server) and a CGI whose answer comes
// chunked, and tinyproxy demanding its own Basic login (407) in front of it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TlsPeers.h"
#include "oslayer/MD5.h"
#include "oslayer/OSClock.h"
#include "transfer/HTTPClient.h"

namespace {

// Starts a web server and a proxy for each test and sends requests through one client handle,
// directly or by way of the proxy. The configuration writer lays out the pages, the password file
// and the CGI script; the fixture starts the processes and prepares requests. A request is built
// by Fill, then optionally ViaProxy, then sent, and its body is read from the fixture's shared
// buffer before the next one. This text is the content of each static page, so one comparison
// serves them all.
const char *kParams = "system_hostname='Lab'\r\n";

// Creates the document tree and password file under strDir and returns the path of the
// configuration. /basic/ and /digest/ ask for a login; /open.txt and /cgi/ lie outside both
// prefixes and do not.
std::string WriteLighttpdConf(const std::string &strDir, uint16_t wPort)
{
    // The parent comes first in the list, because mkdir creates a single level.
    for (const char *psz : {"/www", "/www/basic", "/www/digest", "/www/cgi"})
        mkdir((strDir + psz).c_str(), 0755);
    for (const char *psz : {"/www/basic/getparam.cgi", "/www/digest/getparam.cgi", "/www/open.txt"})
        std::ofstream(strDir + psz) << kParams;
    // Output in pieces with pauses and no length: lighttpd sends it chunked.
    std::ofstream(strDir + "/www/cgi/stream.sh")
        << "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
           "i=0; while [ $i -lt 30 ]; do printf 'line %02d of the chunked answer\\n' $i; i=$((i+1)); sleep 0.01; done\n"
           "if [ \"$REQUEST_METHOD\" = POST ]; then printf 'posted: '; head -c \"$CONTENT_LENGTH\"; fi\n";
    // An htdigest entry holds the MD5 of "user:realm:password". The realm "cam" therefore has to
    // agree in three places: the hashed text, the file's second field and both auth.require rules.
    // If one differs, the right password is refused.
    char szHA1[MD5_HEX_SIZE];
    MD5_CalcList(szHA1, "root:cam:s3cret", (const char *)nullptr);
    std::ofstream(strDir + "/htdigest") << "root:cam:" << szHA1 << "\n";
    std::string strConf = strDir + "/lighttpd.conf";
    std::ofstream f(strConf);
    // The htdigest backend serves both schemes, since for Basic lighttpd can hash the received
    // password itself. Assigning .sh to /bin/sh means the script needs no execute permission, and
    // streaming the response body passes output on before the script ends, when its length is
    // still unknown.
    f << "server.modules = ( \"mod_auth\", \"mod_authn_file\", \"mod_cgi\" )\n"
      << "server.document-root = \"" << strDir << "/www\"\n"
      << "server.bind = \"127.0.0.1\"\nserver.port = " << wPort << "\n"
      << "server.errorlog = \"" << strDir << "/error.log\"\n"
      << "cgi.assign = ( \".sh\" => \"/bin/sh\" )\nserver.stream-response-body = 2\n"
      << "auth.backend = \"htdigest\"\n"
      << "auth.backend.htdigest.userfile = \"" << strDir << "/htdigest\"\n"
      << "auth.require = ( \"/basic/\" => ( \"method\" => \"basic\", \"realm\" => \"cam\", "
         "\"require\" => \"valid-user\" ),\n"
      << "  \"/digest/\" => ( \"method\" => \"digest\", \"realm\" => \"cam\", \"require\" => \"valid-user\" ) )\n";
    return strConf;
}

// GoogleTest builds a new fixture for each test, so each gets its own directory, ports, processes
// and client handle. TearDown releases the handle before the members holding the processes are
// destroyed.
class Peers : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = nxtest::MakeTempDir("http-peers");
        uint16_t wWeb = nxtls::FreePort();
        std::string strConf = WriteLighttpdConf(m_strDir, wWeb);
        // -D keeps lighttpd in the foreground, and -d does the same for tinyproxy below, so the
        // started process is the server itself and not a parent that exits.
        m_pWeb.reset(new nxtls::Process({"/usr/sbin/lighttpd", "-D", "-f", strConf}, m_strDir,
                                        m_strDir + "/lighttpd.log", wWeb));
        uint16_t wProxy = nxtls::FreePort();
        std::ofstream(m_strDir + "/tinyproxy.conf")
            << "Port " << wProxy << "\nListen 127.0.0.1\nTimeout 10\nMaxClients 20\nAllow 127.0.0.1\n"
            << "BasicAuth proxyuser proxypass\nLogLevel Info\nDisableViaHeader Yes\n"
            << "ConnectPort 443\n";
        m_pProxy.reset(new nxtls::Process({"/usr/bin/tinyproxy", "-d", "-c", m_strDir + "/tinyproxy.conf"}, m_strDir,
                                          m_strDir + "/tinyproxy.log", wProxy));
        // A failed assertion here makes GoogleTest skip the test body, so no test runs without a
        // handle.
        ASSERT_EQ(HTTPClient_Initial(&m_h, HTTPCLIENT_VERSION), S_OK);
    }
    void TearDown() override { HTTPClient_Release(&m_h); }

    // Call it before each request, even a repeated one: the previous call has changed the buffer
    // size and address fields. It also clears the proxy fields, so ViaProxy has to come after it.
    void Fill(THTTPClientInfo *pt, const char *pszUrl, const char *pszUser, const char *pszPassword)
    {
        std::memset(pt, 0, sizeof(*pt));
        std::snprintf(pt->tServer.szHost, sizeof(pt->tServer.szHost), "127.0.0.1");
        pt->tServer.dwAddr = 0xFFFFFFFFu;
        pt->tServer.dwPort = m_pWeb->Port();
        std::snprintf(pt->tServer.szUser, sizeof(pt->tServer.szUser), "%s", pszUser);
        std::snprintf(pt->tServer.szPassword, sizeof(pt->tServer.szPassword), "%s", pszPassword);
        std::snprintf(pt->szURL, sizeof(pt->szURL), "%s", pszUrl);
        // Counted in microseconds: 5 seconds.
        pt->dwTotalTimeout = 5000000;
        pt->pbyRecvBuf = m_aby;
        pt->dwRecvBufSize = sizeof(m_aby);
    }
    // The server fields stay as Fill set them, so the request still names lighttpd as its target.
    // The address is in network byte order, the port a plain number.
    void ViaProxy(THTTPClientInfo *pt, const char *pszUser, const char *pszPassword)
    {
        pt->bProxy = 1;
        pt->tProxy.dwAddr = htonl(INADDR_LOOPBACK);
        pt->tProxy.dwPort = m_pProxy->Port();
        std::snprintf(pt->tProxy.szUser, sizeof(pt->tProxy.szUser), "%s", pszUser);
        std::snprintf(pt->tProxy.szPassword, sizeof(pt->tProxy.szPassword), "%s", pszPassword);
    }
    // Valid only after a request, when dwRecvBufSize holds the received length, and only until the
    // next request reuses m_aby.
    std::string Body(const THTTPClientInfo &t) const { return std::string((const char *)m_aby, t.dwRecvBufSize); }

    std::string m_strDir;
    std::unique_ptr<nxtls::Process> m_pWeb, m_pProxy;
    THTTPClient m_h = nullptr;
    uint8_t m_aby[8192];
};

TEST_F(Peers, BasicAndDigestCheckedByLighttpd)
{
    struct Case {
        const char *pszUrl;
        const char *pszPassword;
        bool bPost;
        bool bProxy;
        int32_t iScheme;
        SCODE sc;
    };
    const SCODE kOk = HTTPCLIENT_S_LENGTH_DONE;
    // The query strings matter for Digest, whose response hash covers the request URI including
    // the query. The proxied rows need two logins in one request, one for tinyproxy and one for
    // lighttpd. The last row asks for a missing page outside the protected folders: a login is
    // supplied, but nothing challenges for it, so the scheme stays NONE.
    std::vector<Case> vCases = {
        {"/basic/getparam.cgi", "s3cret", false, false, HTTPCLIENT_AUTH_BASIC, kOk},
        {"/basic/getparam.cgi", "wrong", false, false, HTTPCLIENT_AUTH_BASIC, HTTPCLIENT_E_STATUS_401},
        {"/digest/getparam.cgi?system_hostname", "s3cret", false, false, HTTPCLIENT_AUTH_DIGEST, kOk},
        {"/digest/getparam.cgi", "wrong", false, false, HTTPCLIENT_AUTH_DIGEST, HTTPCLIENT_E_STATUS_401},
        {"/digest/getparam.cgi?x=1&y=2", "s3cret", false, true, HTTPCLIENT_AUTH_DIGEST, kOk},
        {"/basic/getparam.cgi", "s3cret", false, true, HTTPCLIENT_AUTH_BASIC, kOk},
        {"/nothing.cgi", "s3cret", false, false, HTTPCLIENT_AUTH_NONE, HTTPCLIENT_E_STATUS + 21},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(std::string(c.pszUrl) + " / " + c.pszPassword + (c.bProxy ? " via proxy" : ""));
        THTTPClientInfo t;
        Fill(&t, c.pszUrl, "root", c.pszPassword);
        if (c.bProxy)
            ViaProxy(&t, "proxyuser", "proxypass");
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(HTTPClient_Get(m_h, &t), c.sc);
        // The bound lies below Fill's 5-second limit, so a refusal has to arrive as an answer
        // before the time runs out.
        EXPECT_LT(OSClock_GetMs() - qwStart, 4500u) << "lighttpd delays each refused login";
        // Checked for refused logins too: the scheme is the one the server asked for, whether or
        // not the password was right.
        EXPECT_EQ(t.tServer.iAuthScheme, c.iScheme);
        if (c.sc == kOk) {
            EXPECT_EQ(Body(t), kParams);
            EXPECT_EQ(t.tServer.dwAddr, 0u) << "0xFFFFFFFF reads 0 afterwards";
            if (c.bProxy) {
                EXPECT_EQ(t.tProxy.iAuthScheme, HTTPCLIENT_AUTH_BASIC);
            }
        }
    }
}

TEST_F(Peers, ChunkedCgiAnswerGetAndPost)
{
    std::string strExpected;
    char szLine[64];
    for (int i = 0; i < 30; ++i) {
        std::snprintf(szLine, sizeof(szLine), "line %02d of the chunked answer\n", i);
        strExpected += szLine;
    }
    for (bool bPost : {false, true}) {
        SCOPED_TRACE(bPost ? "POST" : "GET");
        THTTPClientInfo t;
        Fill(&t, "/cgi/stream.sh", "", "");
        t.bKeepAlive = 1;  // a persistent connection is what makes lighttpd chunk
        const char *pszBody = "a=1&b=2";
        if (bPost) {
            t.pbyBody = (const uint8_t *)pszBody;
            // This length reaches the script as CONTENT_LENGTH, which tells head how many bytes to
            // echo; a wrong count would show in the body comparison.
            t.dwBodyLen = (uint32_t)std::strlen(pszBody);
            std::snprintf(t.szContentType, sizeof(t.szContentType), "text/plain");
        }
        EXPECT_EQ(bPost ? HTTPClient_Post(m_h, &t) : HTTPClient_Get(m_h, &t), HTTPCLIENT_S_CHUNKED_DONE)
            << t.szResponseHeader;
        EXPECT_EQ(Body(t), bPost ? strExpected + "posted: " + pszBody : strExpected);
        char szValue[32];
        uint32_t dwLen = sizeof(szValue);
        ASSERT_EQ(HTTPClient_GetHeaderValue(&t, "Transfer-Encoding", szValue, &dwLen), 0);
        EXPECT_STREQ(szValue, "chunked");
    }
}

TEST_F(Peers, ProxyDemandsItsOwnLogin)
{
    THTTPClientInfo t;
    // The page itself needs no login, so any refusal in this test comes from the proxy.
    Fill(&t, "/open.txt", "", "");
    ViaProxy(&t, "", "");
    EXPECT_EQ(HTTPClient_Get(m_h, &t), HTTPCLIENT_E_STATUS_407) << "no proxy login: no retry\n" << t.szResponseHeader;
    Fill(&t, "/open.txt", "", "");
    ViaProxy(&t, "proxyuser", "wrong");
    // tinyproxy answers a wrong proxy login with 401 and its own WWW-Authenticate; with no
    // server login that ends the request, it must not be taken for the server's challenge.
    SCODE sc = HTTPClient_Get(m_h, &t);
    EXPECT_TRUE(sc == HTTPCLIENT_E_STATUS_407 || sc == HTTPCLIENT_E_STATUS_401) << std::hex << sc;
    // Searches the whole header text, because the 407 has to be found there even when the final
    // result is the 401.
    EXPECT_NE(std::string(t.szResponseHeader).find("407"), std::string::npos) << "the first answer was a 407";
    Fill(&t, "/open.txt", "", "");
    ViaProxy(&t, "proxyuser", "proxypass");
    EXPECT_EQ(HTTPClient_Get(m_h, &t), HTTPCLIENT_S_LENGTH_DONE);
    EXPECT_EQ(Body(t), kParams);
}

// In the proxy round the server port still leads to the working lighttpd, so only the silent proxy
// can cause the time-out.
TEST_F(Peers, SilentServerAndSilentProxyEndInTime)
{
    nxtls::TcpPeer silent(false);
    for (bool bProxy : {false, true}) {
        SCOPED_TRACE(bProxy ? "silent proxy" : "silent server");
        THTTPClientInfo t;
        Fill(&t, "/open.txt", "", "");
        if (bProxy) {
            ViaProxy(&t, "", "");
            t.tProxy.dwPort = silent.Port();
        } else {
            t.tServer.dwPort = silent.Port();
        }
        // Half a second, in microseconds; the check below allows one more second for a slow
        // machine.
        t.dwTotalTimeout = 500000;
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(HTTPClient_Get(m_h, &t), HTTPCLIENT_E_RECV_TIMEOUT);
        EXPECT_LT(OSClock_GetMs() - qwStart, 1500u);
    }
}

}  // namespace
