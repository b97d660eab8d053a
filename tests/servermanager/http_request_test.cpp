// The HTTP request operation against scripted loopback peers: the bytes it
// sends, how it judges replies, and how it answers challenges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_test_kit.h"
#include "oslayer/Base64.h"
#include "oslayer/MD5.h"
#include "servermanager/HttpReq.h"
#include "servermanager/SchedulerAgent.h"

using nxhttp::Done;
using nxhttp::ScriptServer;

namespace {

// Drives SMO_HttpRequest through a one-worker-style fixture against a ScriptServer that gives each
// accepted connection the next scripted reply and records the bytes received. Run points the
// request at that server, resets the token, output and recorder the request will use, starts it,
// waits for the callback and hands back its code. The tests then compare that code, the output
// fields and the recorded requests with what they expect. The request works asynchronously on the
// fixture's members, so these must stay in place until the callback has arrived.
class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 1), S_OK); }
    void TearDown() override { SchedulerAgent_Release(&m_hAgent); }

    // Runs one request to the server; returns the completion code.
    SCODE Run(ScriptServer &srv, THttpReq &tReq, uint32_t dwIdleMs = 3000)
    {
        // The port is known only once the server listens, so callers pass 0 to InitReq and it is
        // replaced here. This also lets one request structure be run against several servers.
        tReq.tSockConn.dwPort = srv.Port();
        nxhttp::InitToken(&m_tToken, dwIdleMs);
        // Cleared for every run, so a length or header left by an earlier request cannot pass for
        // a result of this one. It also wipes phTarget, which is why that is set afterwards.
        std::memset(&m_tOut, 0, sizeof(m_tOut));
        m_hSock = nullptr;
        m_tOut.phTarget = &m_hSock;
        m_done.ptOut = &m_tOut;
        m_done.iCalls = 0;
        m_done.strHeader.clear();
        SCODE sc = SMO_HttpRequest(m_hAgent, &m_tToken, Done::Notify, &m_done, &tReq, &m_tOut);
        // A start that is refused returns its code at once, without waiting for a callback.
        if (sc != S_OK)
            return sc;
        EXPECT_TRUE(m_done.Wait(8000));
        EXPECT_EQ(m_done.iCalls, 1);
        EXPECT_EQ(m_tToken.dwIdleTimeout, dwIdleMs);  // restored before the callback
        // A failed request must leave no socket behind: phTarget still has to hold the null stored
        // before the start.
        if (SCODE_FAILED(m_done.sc)) {
            EXPECT_EQ(m_hSock, nullptr);
        }
        // On success the connected socket belongs to the caller, so it is closed here unless the
        // request left none.
        if (m_hSock != nullptr)
            SocketObject_Close(&m_hSock);
        return m_done.sc;
    }

    TSchedulerAgent *m_hAgent = nullptr;
    TStateToken m_tToken{};
    THttpReqOut m_tOut{};
    TSocketObject *m_hSock = nullptr;
    Done m_done;
};

// The reply has no Content-Length, so success must not depend on one.
const char *kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody";

TEST_F(HttpRequestTest, SendsExactGetAndPostBytesWithoutUnaskedCredentials)
{
    // Two replies because each Run opens its own connection: the GET takes the first and the POST
    // the second.
    ScriptServer srv({kOk, kOk});
    THttpReq tReq;
    nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/cgi-bin/admin/getparam.cgi", "?system_hostname");
    // A user name alone must not put the password on the wire before a challenge.
    std::snprintf(tReq.szUser, sizeof(tReq.szUser), "root");
    std::snprintf(tReq.szPassword, sizeof(tReq.szPassword), "secret");
    EXPECT_EQ(Run(srv, tReq), S_OK);
    // InitReq zeroes the whole structure, so the user name and password set above are gone. For a
    // POST the query travels as the body without its question mark: "?a=1" becomes "a=1", hence
    // Content-Length 3.
    nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/cgi-bin/admin/setparam.cgi", "?a=1", 1);
    EXPECT_EQ(Run(srv, tReq), S_OK);
    // The server stores a request before it replies, so once Run has seen the reply the list is
    // complete.
    std::vector<std::string> v = srv.Requests();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], "GET /cgi-bin/admin/getparam.cgi?system_hostname HTTP/1.0\r\n"
                    "User-Agent: QRLN (ver=40)\r\nAccept: */*\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(v[1], "POST /cgi-bin/admin/setparam.cgi HTTP/1.0\r\n"
                    "User-Agent: QRLN (ver=40)\r\nAccept: */*\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\na=1");
}

TEST_F(HttpRequestTest, StatusAndHeaderTable)
{
    // One scripted reply with the code and length fields it must produce. A length of 0 with
    // bHasLength 0 means that no usable length was reported.
    struct Case {
        std::string strReply;
        SCODE sc;
        uint32_t dwLength;
        uint32_t bHasLength;
    };
    // A header this long must be refused even though its status line says 200.
    std::string strLongHeader = "HTTP/1.0 200 OK\r\nX-Filler: " + std::string(25000, 'x') + "\r\n\r\n";
    // Longer than the buffer a request starts with, within the limit: it grows.
    auto Filled = [](size_t n) {
        return "HTTP/1.0 200 OK\r\nX-Filler: " + std::string(n, 'x') + "\r\nContent-Length: 3\r\n\r\nabc";
    };
    // A length that does not fit 32 bits, such as 99999999999, counts as absent and the reply
    // still succeeds. A reply cut off before its empty line ends as SCHED_E_END_OF_DATA, even when
    // its status was good. The last two rows bracket the header limit: Filled(n) makes a header of
    // n + 50 bytes, so 19950 bytes are accepted and 20050 are refused.
    const std::vector<Case> vCases = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 1234\r\n\r\n", S_OK, 1234, 1},
        // The header ends at an empty line whichever line end the device writes (as over HTTPS).
        {"HTTP/1.0 200 OK\nContent-Length: 5\n\nhello", S_OK, 5, 1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\nhello!", S_OK, 6, 1},
        {"HTTP/1.1 200 OK\r\ncontent-length:  77 \r\n\r\n", S_OK, 77, 1},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n", S_OK, 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n", S_OK, 0, 0},
        {"HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n", SMOHTTP_E_STATUS, 0, 0},
        {"HTTP/1.0 404 Not Found\r\n\r\n", SMOHTTP_E_NOT_FOUND, 0, 0},
        {"HTTP/1.0 503 Busy\r\n\r\n", SMOHTTP_E_UNAVAILABLE, 0, 0},
        {"HTTP/1.0 405 No\r\n\r\n", SMOHTTP_E_METHOD, 0, 0},
        {"HTTP/1.0 500 Oops\r\n\r\n", SMOHTTP_E_SERVER, 0, 0},
        {"HTTP/1.0 2x0 Odd\r\n\r\n", SMOHTTP_E_NO_STATUS, 0, 0},
        {"ICY 200 OK\r\n\r\n", SMOHTTP_E_NO_STATUS, 0, 0},
        {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", SMOHTTP_E_AUTH, 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Le", SCHED_E_END_OF_DATA, 0, 0},
        {"", SCHED_E_END_OF_DATA, 0, 0},
        {strLongHeader, SMOHTTP_E_HEADER_TOO_LONG, 0, 0},
        {Filled(3000), S_OK, 3, 1},
        {Filled(19900), S_OK, 3, 1},
        {Filled(20000), SMOHTTP_E_HEADER_TOO_LONG, 0, 0},
    };
    for (const Case &c : vCases) {
        // Sixty characters are enough to tell the rows apart without printing the very long
        // headers on a failure.
        SCOPED_TRACE(c.strReply.substr(0, 60));
        ScriptServer srv({c.strReply});
        THttpReq tReq;  // no user name: a 401 cannot be answered
        nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/cgi-bin/sysinfo.cgi", "");
        EXPECT_EQ(Run(srv, tReq), c.sc);
        EXPECT_EQ(m_tOut.dwContentLength, c.dwLength);
        EXPECT_EQ(m_tOut.bHasContentLength, c.bHasLength);
        // One connection in every row: a redirect is not followed, and neither an error status nor
        // a broken reply leads to another attempt.
        EXPECT_EQ(srv.Connections(), 1);
    }
}

TEST_F(HttpRequestTest, HeaderHandedOverWithBodyUnread)
{
    ScriptServer srv({"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nBODY"});
    THttpReq tReq;
    // Run is not used here because it would close the socket before the body could be read, so its
    // setup is repeated with the real port.
    nxhttp::InitReq(&tReq, "127.0.0.1", srv.Port(), "/x", "");
    nxhttp::InitToken(&m_tToken, 3000);
    m_tOut.phTarget = &m_hSock;
    // With ptOut set, Done::Notify copies the reply header during the callback, and the check
    // below reads that copy rather than the request's own buffer.
    m_done.ptOut = &m_tOut;
    ASSERT_EQ(SMO_HttpRequest(m_hAgent, &m_tToken, Done::Notify, &m_done, &tReq, &m_tOut), S_OK);
    ASSERT_TRUE(m_done.Wait());
    ASSERT_EQ(m_done.sc, S_OK);
    // The peer sends header and body together, yet the header must stop right after the empty line
    // and the body must remain readable from the socket.
    EXPECT_EQ(m_done.strHeader, "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n");
    ASSERT_NE(m_hSock, nullptr);
    char buf[8] = {};
    uint32_t dwRead = 0, dwErr = 0;
    // The body may not be there at the first read, so an empty read is repeated after 10 ms, up to
    // 100 times or about one second.
    for (int i = 0; i < 100 && dwRead == 0; ++i) {
        SocketObject_ReadBlock(m_hSock, (uint8_t *)buf, sizeof(buf), &dwRead, &dwErr);
        if (dwRead == 0)
            usleep(10000);
    }
    EXPECT_EQ(std::string(buf, dwRead), "BODY");
    SocketObject_Close(&m_hSock);
}

// Recomputes the response of a Digest header as the server would.
std::string ExpectedResponse(const std::string &strAuth, const char *pszMethod, const char *pszPassword)
{
    using nxhttp::DigestField;
    char ha1[MD5_HEX_SIZE], ha2[MD5_HEX_SIZE], resp[MD5_HEX_SIZE];
    // The values come from the header under test because the cnonce is chosen by the client and
    // cannot be known beforehand. DigestField accepts a name only at the start or after a blank or
    // comma, so "nonce" is not found inside "cnonce".
    std::string u = DigestField(strAuth, "username"), r = DigestField(strAuth, "realm"),
                n = DigestField(strAuth, "nonce"), uri = DigestField(strAuth, "uri"), nc = DigestField(strAuth, "nc"),
                cn = DigestField(strAuth, "cnonce"), qop = DigestField(strAuth, "qop");
    // The list of strings ends at the null pointer. User "root", realm "cam" and password "pw" are
    // hashed as "root:cam:pw".
    DigestMD5_CalcListHex(ha1, u.c_str(), ":", r.c_str(), ":", pszPassword, (const char *)nullptr);
    DigestMD5_CalcListHex(ha2, pszMethod, ":", uri.c_str(), (const char *)nullptr);
    // Without a qop the hash covers only the nonce between the two partial hashes. With one, the
    // counter, the cnonce and the qop go in as well, in this order.
    if (qop.empty())
        DigestMD5_CalcListHex(resp, ha1, ":", n.c_str(), ":", ha2, (const char *)nullptr);
    else
        DigestMD5_CalcListHex(resp, ha1, ":", n.c_str(), ":", nc.c_str(), ":", cn.c_str(), ":", qop.c_str(), ":", ha2,
                              (const char *)nullptr);
    return resp;
}

TEST_F(HttpRequestTest, DigestAnswersWithFullTargetAuthQopAndOpaque)
{
    // The challenge offers two qop values; the client must pick plain "auth" and return the opaque
    // value unchanged.
    const char *kChallenge =
        "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", qop=\"auth,auth-int\", "
        "nonce=\"n0nce\", opaque=\"0paque\"\r\n\r\n";
    ScriptServer srv({kChallenge, kOk});
    THttpReq tReq;
    nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/cgi-bin/admin/getparam.cgi", "?system_hostname");
    std::snprintf(tReq.szUser, sizeof(tReq.szUser), "root");
    std::snprintf(tReq.szPassword, sizeof(tReq.szPassword), "pw");
    ASSERT_EQ(Run(srv, tReq), S_OK);
    std::vector<std::string> v = srv.Requests();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(nxhttp::HeaderLine(v[0], "Authorization"), "");
    std::string strAuth = nxhttp::HeaderLine(v[1], "Authorization: Digest ");
    ASSERT_FALSE(strAuth.empty()) << v[1];
    // The uri must include the query, exactly as in the request line, since it is part of what the
    // response hashes.
    EXPECT_EQ(nxhttp::DigestField(strAuth, "uri"), "/cgi-bin/admin/getparam.cgi?system_hostname");
    EXPECT_EQ(nxhttp::DigestField(strAuth, "qop"), "auth");
    EXPECT_EQ(nxhttp::DigestField(strAuth, "nc"), "00000001");
    EXPECT_EQ(nxhttp::DigestField(strAuth, "opaque"), "0paque");
    EXPECT_EQ(nxhttp::DigestField(strAuth, "realm"), "cam");
    EXPECT_EQ(nxhttp::DigestField(strAuth, "cnonce").size(), 32u);
    EXPECT_EQ(nxhttp::DigestField(strAuth, "response"), ExpectedResponse(strAuth, "GET", "pw"));
}

TEST_F(HttpRequestTest, ChallengeSequences)
{
    const std::string strBasic = "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    const std::string strDigest = "HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n\r\n";
    // Basic stands first here, so choosing Digest shows that the order of the challenges does not
    // decide.
    const std::string strBoth =
        "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", "
        "nonce=\"abc\"\r\n\r\n";
    // The Digest challenge asks for an algorithm the client does not answer. The Basic one beside
    // it must not be used as a way out.
    const std::string strSha =
        "HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", algorithm=SHA-256\r\n"
        "WWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    const std::string strLongRealm =
        "HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"" + std::string(60, 'r') + "\", nonce=\"abc\"\r\n\r\n";
    // The size of vAuthSent is also the number of requests expected, so a missing or extra attempt
    // fails the row.
    struct Case {
        const char *pszName;
        std::vector<std::string> vReplies;
        SCODE sc;
        std::vector<std::string> vAuthSent;  // scheme of each request's Authorization ("" none)
    };
    // An answer may move up from Basic to Digest but not back down. The same scheme demanded again
    // after it was answered means the credentials were refused, so "basic twice" ends after two
    // requests, while "basic then digest" uses three.
    const std::vector<Case> vCases = {
        {"basic then ok", {strBasic, kOk}, S_OK, {"", "Basic"}},
        {"basic twice", {strBasic, strBasic}, SMOHTTP_E_AUTH, {"", "Basic"}},
        {"digest twice", {strDigest, strDigest}, SMOHTTP_E_AUTH, {"", "Digest"}},
        {"basic then digest", {strBasic, strDigest, kOk}, S_OK, {"", "Basic", "Digest"}},
        {"no step down from digest", {strDigest, strBasic}, SMOHTTP_E_AUTH, {"", "Digest"}},
        {"digest preferred", {strBoth, kOk}, S_OK, {"", "Digest"}},
        {"unanswerable digest is not traded for basic", {strSha}, SMOHTTP_E_AUTH, {""}},
        {"oversized realm", {strLongRealm}, SMOHTTP_E_AUTH, {""}},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pszName);
        ScriptServer srv(c.vReplies);
        THttpReq tReq;
        nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/cgi-bin/admin/getparam.cgi", "");
        std::snprintf(tReq.szUser, sizeof(tReq.szUser), "root");
        std::snprintf(tReq.szPassword, sizeof(tReq.szPassword), "pass");
        EXPECT_EQ(Run(srv, tReq), c.sc);
        std::vector<std::string> v = srv.Requests();
        ASSERT_EQ(v.size(), c.vAuthSent.size());
        for (size_t i = 0; i < v.size(); ++i) {
            std::string strLine = nxhttp::HeaderLine(v[i], "Authorization: ");
            // "Authorization: " is 15 characters long, so the scheme starts at index 15 and runs
            // to the next blank.
            std::string strScheme = strLine.empty() ? "" : strLine.substr(15, strLine.find(' ', 15) - 15);
            EXPECT_EQ(strScheme, c.vAuthSent[i]) << "request " << i;
            if (strScheme == "Basic") {
                // Basic credentials depend only on user and password, so the whole line can be
                // compared; a Digest line varies with its cnonce.
                EXPECT_EQ(strLine, "Authorization: Basic cm9vdDpwYXNz");
            }
        }
    }
}

TEST_F(HttpRequestTest, ProxyChallengesAndTunnelRequest)
{
    const std::string strProxy =
        "HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Digest realm=\"px\", nonce=\"n1\", qop=\"auth\"\r\n\r\n";
    // The new nonce "n2" lets the test tell whether the third request answers this challenge or
    // repeats the first one.
    const std::string strStale =
        "HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Digest realm=\"px\", nonce=\"n2\", qop=\"auth\", stale=true\r\n\r\n";
    struct Case {
        const char *pszName;
        std::vector<std::string> vReplies;
        SCODE sc;
        int iConnections;
    };
    // stale=true says that the nonce has expired, not that the password is wrong, so it earns one
    // more attempt. A second stale reply, or a repeated challenge without the mark, ends the
    // request.
    const std::vector<Case> vCases = {
        {"stale nonce answered once more", {strProxy, strStale, kOk}, S_OK, 3},
        {"stale only once", {strProxy, strStale, strStale}, SMOHTTP_E_AUTH, 3},
        {"second challenge without stale", {strProxy, strProxy}, SMOHTTP_E_AUTH, 2},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pszName);
        ScriptServer srv(c.vReplies);
        THttpReq tReq;
        nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/cgi-bin/sysinfo.cgi", "?x");
        // The loopback server plays the proxy, and Run fills in its port. The target
        // cam.example:8080 is never connected to; it only appears in the request line and the uri.
        ASSERT_EQ(SMO_HttpRequest_SetServer(&tReq, 1, "127.0.0.1", 0, "cam.example", 8080), S_OK);
        std::snprintf(tReq.szProxyUser, sizeof(tReq.szProxyUser), "pu");
        std::snprintf(tReq.szProxyPassword, sizeof(tReq.szProxyPassword), "pp");
        EXPECT_EQ(Run(srv, tReq), c.sc);
        std::vector<std::string> v = srv.Requests();
        ASSERT_EQ((int)v.size(), c.iConnections);
        EXPECT_EQ(v[0].rfind("GET http://cam.example:8080/cgi-bin/sysinfo.cgi?x HTTP/1.0\r\n", 0), 0u) << v[0];
        EXPECT_EQ(nxhttp::HeaderLine(v[0], "Proxy-Authorization"), "");
        // Each row expects at least two connections, so the second request exists once the count
        // above has been asserted.
        std::string strAuth = nxhttp::HeaderLine(v[1], "Proxy-Authorization: Digest ");
        EXPECT_EQ(nxhttp::DigestField(strAuth, "uri"), "http://cam.example:8080/cgi-bin/sysinfo.cgi?x");
        EXPECT_EQ(nxhttp::DigestField(strAuth, "response"), ExpectedResponse(strAuth, "GET", "pp"));
        EXPECT_NE(strAuth.find("\" ,nonce=\""), std::string::npos) << strAuth;  // the proxy form's blank
        if (v.size() > 2) {
            EXPECT_EQ(nxhttp::DigestField(nxhttp::HeaderLine(v[2], "Proxy-Authorization: Digest "), "nonce"), "n2");
        }
    }

    // A tunnel request names its kind and sends no Host header.
    ScriptServer srv({kOk});
    THttpReq tReq;
    nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/tunnel", "");
    // InitReq filled in a host here too, so the missing Host header comes from the tunnel setting
    // and not from an empty field.
    tReq.dwTunnel = 1;
    tReq.dwTunnelKind = 1;
    std::snprintf(tReq.szSessionCookie, sizeof(tReq.szSessionCookie), "c00kie");
    EXPECT_EQ(Run(srv, tReq), S_OK);
    EXPECT_EQ(srv.Requests().at(0),
              "GET /tunnel HTTP/1.0\r\nUser-Agent: QRLN (ver=40)\r\nx-sessioncookie: c00kie\r\n"
              "Accept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
}

TEST_F(HttpRequestTest, LongestCredentialsAreSentWhole)
{
    ScriptServer srv({"HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"c\"\r\n\r\n", kOk});
    THttpReq tReq;
    nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/x", "");
    std::string strUser(64, 'u'), strPass(64, 'p');
    // 65 bytes copy the 64 characters together with the terminator.
    std::memcpy(tReq.szUser, strUser.c_str(), 65);
    std::memcpy(tReq.szPassword, strPass.c_str(), 65);
    ASSERT_EQ(Run(srv, tReq), S_OK);
    std::string strLine = nxhttp::HeaderLine(srv.Requests().at(1), "Authorization: Basic ");
    // The prefix "Authorization: Basic " is 21 characters; the check makes sure something follows
    // it before it is cut off below.
    ASSERT_GT(strLine.size(), 21u);
    // User, colon and password make 64 + 1 + 64 = 129 bytes, so the decoded text fits well.
    uint8_t abyOut[256];
    int n = Base64_Decode(strLine.substr(21).c_str(), abyOut, sizeof(abyOut));
    EXPECT_EQ(std::string((char *)abyOut, n > 0 ? (size_t)n : 0u), strUser + ":" + strPass);
}

TEST_F(HttpRequestTest, EntryRefusesUnsafeOrUnterminatedFields)
{
    THttpReq tReq;
    TStateToken tTok;
    nxhttp::InitToken(&tTok, 1000);
    m_tOut.phTarget = &m_hSock;
    struct Case {
        const char *pszName;
        void (*pfSpoil)(THttpReq *);
    };
    // Line breaks would add header lines of their own, and a quote would end the quoted user name
    // of a Digest header early. The memset rows fill the whole array, leaving no terminator within
    // the field.
    const std::vector<Case> vCases = {
        {"line break in path", [](THttpReq *p) { std::snprintf(p->szPath, sizeof(p->szPath), "/a\r\nX: y"); }},
        {"line break in GET query", [](THttpReq *p) { std::snprintf(p->szQuery, sizeof(p->szQuery), "?a\nb"); }},
        {"quote in user", [](THttpReq *p) { std::snprintf(p->szUser, sizeof(p->szUser), "ro\"ot"); }},
        {"user not terminated", [](THttpReq *p) { std::memset(p->szUser, 'u', sizeof(p->szUser)); }},
        {"host not terminated", [](THttpReq *p) { std::memset(p->szHost, 'h', sizeof(p->szHost)); }},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Rebuilt for each row, so that only the field spoiled next can be the reason for the
        // refusal.
        nxhttp::InitReq(&tReq, "127.0.0.1", 9, "/x", "");
        c.pfSpoil(&tReq);
        EXPECT_EQ(SMO_HttpRequest(m_hAgent, &tTok, Done::Notify, &m_done, &tReq, &m_tOut), ERR_INVALID_ARG);
    }
    // A refused start must not also report through the callback.
    EXPECT_EQ(m_done.iCalls, 0);
    std::string strLong(129, 'h');
    EXPECT_EQ(SMO_HttpRequest_SetServer(&tReq, 0, nullptr, 0, strLong.c_str(), 80), ERR_INVALID_ARG);
    EXPECT_EQ(SMO_HttpRequest_SetServer(&tReq, 1, "192.0.2.1", 8080, "cam", 80), S_OK);
    EXPECT_STREQ(tReq.szUrlPrefix, "http://cam:80");
    EXPECT_STREQ(tReq.tSockConn.szHost, "192.0.2.1");
    EXPECT_EQ(tReq.tSockConn.dwPort, 8080u);
    EXPECT_STREQ(tReq.szHost, "cam");
}

TEST_F(HttpRequestTest, OversizedRequestFailsInsteadOfOverflowing)
{
    ScriptServer srv({kOk});
    THttpReq tReq;
    nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/cgi-bin/admin/setparam.cgi", "", 1);
    std::string strBody(25000, 'b');
    // Only the pointer is stored, so strBody has to outlive the run.
    tReq.pszExtQuery = strBody.c_str();
    EXPECT_EQ(Run(srv, tReq), SMOHTTP_E_REQUEST_TOO_LONG);
    // Past the first buffer, within the limit: sent whole.
    ScriptServer srvLong({kOk});
    strBody.assign(12000, 'b');
    // Assigning to the string may move its storage, so the pointer is taken again.
    tReq.pszExtQuery = strBody.c_str();
    ASSERT_EQ(Run(srvLong, tReq), S_OK);
    const std::string strSent = srvLong.Requests().at(0);
    // The server reads on until Content-Length bytes have followed the header, so the end of the
    // record must be the complete body.
    EXPECT_EQ(strSent.substr(strSent.size() - strBody.size()), strBody);
    EXPECT_NE(strSent.find("Content-Length: 12000\r\n"), std::string::npos);
}

TEST_F(HttpRequestTest, TricklingPeerEndsAtTheDeadlineAndStallAtTheIdleTimeout)
{
    // Every trickled byte refreshes the idle stamp: only the deadline ends it.
    ScriptServer srvTrickle({std::string(1, ScriptServer::kTrickle) + "HTTP/1.0 200 OK\r\n" + std::string(400, 'x')});
    THttpReq tReq;
    nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/x", "");
    // The reply has 417 bytes at 20 ms each, more than eight seconds in all, while no gap comes
    // near the 2000 ms idle limit. The 600 ms deadline is therefore what ends it.
    tReq.dwDeadlineMs = 600;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(srvTrickle, tReq, 2000), SMOHTTP_E_DEADLINE);
    auto tTrickle = std::chrono::steady_clock::now() - t0;
    // The lower bound leaves 50 ms for timer inaccuracy; the upper one is far below the time the
    // full reply would take.
    EXPECT_GE(tTrickle, std::chrono::milliseconds(550));
    EXPECT_LT(tTrickle, std::chrono::milliseconds(2500));

    ScriptServer srvStall({ScriptServer::kStall});
    nxhttp::InitReq(&tReq, "127.0.0.1", 0, "/x", "");
    // The roles are swapped: the deadline is far away and the silent peer must be given up after
    // 300 ms without data.
    tReq.dwDeadlineMs = 10000;
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(srvStall, tReq, 300), SCHED_E_IDLE_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
}

}  // namespace
