// The HTTP client against a scripted loopback peer that sends exact bytes: the reply table (each
// row in one segment and one byte at a time), the request bytes, authentication rounds, argument
// checks, time-outs, the asynchronous mode and the tunnels.
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ScriptServer.h"
#include "TlsPeers.h"
#include "oslayer/MD5.h"
#include "oslayer/OSClock.h"
#include "HTTPClientPriv.h"
#include "transfer/HTTPClient.h"

using nxscript::Bytes;
using nxscript::Reply;
using nxscript::ScriptServer;

namespace {

// Owns one client handle for the length of a test. A release is refused while an asynchronous
// request is running, so tests of that mode bring their request to an end first.
struct Client {
    THTTPClient h = nullptr;
    Client() { EXPECT_EQ(HTTPClient_Initial(&h, HTTPCLIENT_VERSION), S_OK); }
    ~Client() { HTTPClient_Release(&h); }
};

// A request record together with its receive buffer, set up for a plain request to the loopback
// server. The record holds a raw pointer into vBuf, so a copied Request would still write into the
// buffer of the first one.
struct Request {
    THTTPClientInfo t{};
    std::vector<uint8_t> vBuf;
    Request(uint16_t wPort, const char *pszUrl = "/index.html", uint32_t dwBuf = 4096) : vBuf(dwBuf)
    {
        std::memset(&t, 0, sizeof(t));
        // Addresses are stored in network byte order, ports in host byte order; mixing them up
        // would send the request elsewhere.
        t.tServer.dwAddr = htonl(INADDR_LOOPBACK);
        t.tServer.dwPort = wPort;
        std::snprintf(t.szURL, sizeof(t.szURL), "%s", pszUrl);
        // Times in the record are microseconds, so this is 3 seconds. Tests that measure a
        // time-out replace it.
        t.dwTotalTimeout = 3000000;
        t.pbyRecvBuf = vBuf.data();
        t.dwRecvBufSize = dwBuf;
    }
    // Is meaningful after a request only: the client replaces the capacity in dwRecvBufSize by the
    // number of body bytes it stored.
    std::string Body() const { return std::string((const char *)vBuf.data(), t.dwRecvBufSize); }
};

// Builds chunks of the given sizes and appends the bare data to pstrData for comparison. The sizes
// 1, 10 and 100 are written in hexadecimal as 1, a and 64. The closing zero chunk is left to the
// caller, who may want a trailer or a cut instead.
std::string Chunked(const std::vector<size_t> &vSizes, std::string *pstrData)
{
    std::string str;
    char c = 'a';
    for (size_t n : vSizes) {
        char szHead[32];
        std::snprintf(szHead, sizeof(szHead), "%zx\r\n", n);
        std::string strData(n, c);
        // Changing the letter from chunk to chunk makes a lost, doubled or swapped chunk visible
        // in the joined text; after z it begins again at a.
        c = c == 'z' ? 'a' : (char)(c + 1);
        str += szHead + strData + "\r\n";
        *pstrData += strData;
    }
    return str;
}

// A status line without the empty line that ends a header, so that callers can add header lines
// before closing it themselves.
const char *kOk = "HTTP/1.1 200 OK\r\n";

// One reply and what the client must make of it. strBody is compared for failures too, because the
// part of the body that arrived before an error stays in the buffer.
struct Row {
    const char *pszName;
    std::string strReply;
    uint32_t dwBuf;
    SCODE sc;
    std::string strBody;
    const char *pszHeader;  // a header whose value is checked, or null
    const char *pszValue;
};

// Collects the replies with their expected results. Body texts differ between most rows, and the
// small capacities of 8 are chosen against the body lengths to test both sides of the limit.
std::vector<Row> ReplyTable()
{
    std::vector<Row> v;
    v.push_back({"content-length", std::string(kOk) + "Content-Length: 5\r\nHttp-Code-By: HGDDNS\r\n\r\nhello", 64,
                 HTTPCLIENT_S_LENGTH_DONE, "hello", "Http-Code-By", "HGDDNS"});
    // With neither a length nor chunks, the close of the connection ends the body, which counts as
    // success. The lookup in lower case shows that header names match regardless of case.
    v.push_back({"close-delimited", std::string(kOk) + "Server: x\r\n\r\nuntil the close", 64, HTTPCLIENT_S_CLOSED,
                 "until the close", "server", "x"});
    std::string strData;
    std::string strChunks = Chunked({1, 10, 100}, &strData);
    v.push_back({"chunked 1/10/100", std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n" + strChunks + "0\r\n\r\n",
                 512, HTTPCLIENT_S_CHUNKED_DONE, strData, nullptr, nullptr});
    // Text after a semicolon in a size line is ignored, also with a space before it, and so are
    // the lines after the zero chunk. The sizes 4 and 5 give the 9 bytes of the body.
    v.push_back({"chunked ext+trailer",
                 std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n4;name=v\r\nwiki\r\n5 ; x\r\npedia\r\n0;end\r\n"
                                    "Trailer-One: 1\r\nTrailer-Two: 2\r\n\r\n",
                 64, HTTPCLIENT_S_CHUNKED_DONE, "wikipedia", nullptr, nullptr});
    v.push_back({"chunked empty", std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 64,
                 HTTPCLIENT_S_CHUNKED_DONE, "", nullptr, nullptr});
    // Leading zeros and capital digits are accepted: 00A means ten bytes.
    v.push_back({"chunked upper hex",
                 std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n00A\r\n0123456789\r\n0\r\n\r\n", 64,
                 HTTPCLIENT_S_CHUNKED_DONE, "0123456789", nullptr, nullptr});
    // An error status is returned as a base code plus the status's index, 21 for 404, and its body
    // is delivered all the same.
    v.push_back({"404 with body", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot there", 64,
                 HTTPCLIENT_E_STATUS + 21, "not there", nullptr, nullptr});
    // The call fails, but the text of the fault is still in the buffer for a caller that wants to
    // read the reason.
    v.push_back({"500 soap fault", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nfault", 64,
                 0x80010123u, "fault", nullptr, nullptr});
    // A body that fills the buffer to its last byte is complete, not an overflow, although no room
    // is left for a terminator.
    v.push_back({"exact fill length", std::string(kOk) + "Content-Length: 8\r\n\r\n12345678", 8,
                 HTTPCLIENT_S_LENGTH_DONE, "12345678", nullptr, nullptr});
    v.push_back({"exact fill chunked",
                 std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n0\r\n\r\n", 8,
                 HTTPCLIENT_S_CHUNKED_DONE, "12345678", nullptr, nullptr});
    // Here the buffer is full before the end is known. The client has to read on until it sees the
    // close, since one more byte would make this the overflow row further down.
    v.push_back(
        {"exact fill close", std::string(kOk) + "\r\n12345678", 8, HTTPCLIENT_S_CLOSED, "12345678", nullptr, nullptr});
    // Nine bytes for a buffer of eight: the first eight are kept and the call reports the full
    // buffer.
    v.push_back({"overflow", std::string(kOk) + "Content-Length: 9\r\n\r\n123456789", 8, HTTPCLIENT_E_BUFFER_FULL,
                 "12345678", nullptr, nullptr});
    v.push_back({"overflow close", std::string(kOk) + "\r\n123456789", 8, HTTPCLIENT_E_BUFFER_FULL, "12345678", nullptr,
                 nullptr});
    // Ten bytes were announced and five came before the close, so the result is a failure and not
    // a short success.
    v.push_back({"cut short of length", std::string(kOk) + "Content-Length: 10\r\n\r\nshort", 64,
                 HTTPCLIENT_E_CUT_SHORT, "short", nullptr, nullptr});
    // The same rule within a chunk: its size line says a, which is ten, and three bytes follow.
    v.push_back({"cut in chunk", std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\na\r\nabc", 64,
                 HTTPCLIENT_E_CUT_SHORT, "abc", nullptr, nullptr});
    v.push_back({"close in header", std::string(kOk) + "Content-Le", 64, HTTPCLIENT_E_CUT_SHORT, "", nullptr, nullptr});
    v.push_back({"nothing at all", "", 64, HTTPCLIENT_E_CUT_SHORT, "", nullptr, nullptr});
    // A single header line of 608 characters is refused, and none of the body behind it is
    // delivered.
    v.push_back({"header over 512", std::string(kOk) + "X-Long: " + std::string(600, 'x') + "\r\n\r\nbody", 64,
                 HTTPCLIENT_E_ANSWER_HEADER_LONG, "", nullptr, nullptr});
    // The number 404 appears in one header value and a whole status text in another. The status
    // must come from the first line alone, so this is still a success.
    v.push_back({"misleading etag",
                 std::string(kOk) + "ETag: \"abcdefg404x\"\r\nX-A: HTTP/1.1 404\r\nContent-Length: 2\r\n\r\nok", 64,
                 HTTPCLIENT_S_LENGTH_DONE, "ok", "etag", "\"abcdefg404x\""});
    // Ten hexadecimal digits need 40 bits. The size must be refused, because cutting it to 32 bits
    // would turn it into a different, plausible length.
    v.push_back({"hostile chunk size", std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\nffffffffff\r\nxx", 64,
                 HTTPCLIENT_E_CHUNK, "", nullptr, nullptr});
    // A digit followed by a letter that is not hexadecimal is an error; reading it as size 1 would
    // accept broken framing.
    v.push_back({"chunk size junk", std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n1g\r\nxx", 64,
                 HTTPCLIENT_E_CHUNK, "", nullptr, nullptr});
    // After the two announced bytes a line end has to follow, but a third letter does. The two
    // bytes already stored remain in the buffer.
    v.push_back({"chunk longer than said", std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
                 64, HTTPCLIENT_E_CHUNK, "ab", nullptr, nullptr});
    v.push_back({"no status line", "SSH-2.0-OpenSSH\r\n\r\n", 64, HTTPCLIENT_E_STATUS, "", nullptr, nullptr});
    // A well-formed status with no index of its own gives the bare base code, the same as a reply
    // without a status line.
    v.push_back(
        {"status 299", "HTTP/1.1 299 Odd\r\nContent-Length: 0\r\n\r\n", 64, HTTPCLIENT_E_STATUS, "", nullptr, nullptr});
    v.push_back({"302 index 12", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", 64, HTTPCLIENT_E_STATUS + 12, "",
                 nullptr, nullptr});
    v.push_back({"307 index 16", "HTTP/1.1 307 Again\r\nContent-Length: 0\r\n\r\n", 64, HTTPCLIENT_E_STATUS + 16, "",
                 nullptr, nullptr});
    // An interim answer is passed over and the result comes from the answer after it, on the same
    // connection.
    v.push_back({"interim 100", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 64,
                 HTTPCLIENT_S_LENGTH_DONE, "ok", nullptr, nullptr});
    v.push_back({"lf line ends", "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", 64, HTTPCLIENT_S_LENGTH_DONE, "abc",
                 nullptr, nullptr});
    // When both are given the chunks decide. Going by the length of 100 would end as a body cut
    // short.
    v.push_back({"chunked beats length",
                 std::string(kOk) + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                 64, HTTPCLIENT_S_CHUNKED_DONE, "abc", nullptr, nullptr});
    return v;
}

// Sends each row whole and then byte by byte, so that line ends, chunk sizes and the header's end
// get split between reads. One client handle serves all rows; anything left behind by a failed
// reply would disturb the next.
TEST(HttpClientTest, ReplyTableInOneSegmentAndByteByByte)
{
    ScriptServer srv;
    Client c;
    for (bool bBytewise : {false, true}) {
        for (const Row &r : ReplyTable()) {
            SCOPED_TRACE(std::string(r.pszName) + (bBytewise ? " bytewise" : " one segment"));
            // The reply is queued before the request is made, since the synchronous call returns
            // only after it has been answered.
            srv.Add(Bytes(r.strReply, bBytewise));
            Request req(srv.Port(), "/x", r.dwBuf);
            EXPECT_EQ(HTTPClient_Get(c.h, &req.t), r.sc);
            EXPECT_EQ(req.Body(), r.strBody);
            if (r.pszHeader != nullptr) {
                char szValue[64];
                // The length is the room available going in and the length of the value, without
                // its terminator, coming out.
                uint32_t dwLen = sizeof(szValue);
                ASSERT_EQ(HTTPClient_GetHeaderValue(&req.t, r.pszHeader, szValue, &dwLen), 0);
                EXPECT_EQ(std::string(szValue), r.pszValue);
                EXPECT_EQ(dwLen, std::strlen(r.pszValue));
            }
        }
    }
}

TEST(HttpClientTest, BodyBytesAfterAHeaderThatArrivedWithIt)
{
    // The header and part of a large body in one segment, the rest later: nothing lost or doubled.
    ScriptServer srv;
    Client c;
    std::string strBody(20000, 'q');
    // The repeating alphabet makes a gap or a repeated stretch show as a break in the sequence,
    // which a body of one letter would hide.
    for (size_t i = 0; i < strBody.size(); ++i)
        strBody[i] = (char)('a' + i % 26);
    Reply r;
    // Three segments of 300, 9000 and 10700 body bytes, 20000 together. The first 300 are read
    // along with the header and must be moved to the start of the buffer before the others are
    // added.
    r.vSegments = {std::string(kOk) + "Content-Length: 20000\r\n\r\n" + strBody.substr(0, 300),
                   strBody.substr(300, 9000), strBody.substr(9300)};
    srv.Add(r);
    Request req(srv.Port(), "/big", 32768);
    EXPECT_EQ(HTTPClient_Get(c.h, &req.t), HTTPCLIENT_S_LENGTH_DONE);
    EXPECT_EQ(req.Body(), strBody);
}

// Compares complete requests byte for byte, so a changed header, its order or its spelling fails
// here. Three calls run one after another, hence the fixed order of the recorded requests.
TEST(HttpClientTest, GoldenRequestBytes)
{
    ScriptServer srv;
    Client c;
    std::string strOk = std::string(kOk) + "Content-Length: 0\r\n\r\n";
    // Direct GET to an address.
    srv.Add(Bytes(strOk));
    Request get(srv.Port(), "/cgi-bin/sysinfo.cgi?x=1");
    ASSERT_EQ(HTTPClient_Get(c.h, &get.t), HTTPCLIENT_S_LENGTH_DONE);
    // Through a proxy: the request line names the server by address and port.
    srv.Add(Bytes(strOk));
    // The port given here is replaced below; the connection goes to the proxy, and the server's
    // address appears only in the text of the request.
    Request prx(9);
    prx.t.tServer.dwAddr = inet_addr("192.0.2.10");
    prx.t.tServer.dwPort = 8080;
    prx.t.bProxy = 1;
    prx.t.tProxy.dwAddr = htonl(INADDR_LOOPBACK);
    prx.t.tProxy.dwPort = srv.Port();
    std::snprintf(prx.t.szURL, sizeof(prx.t.szURL), "/a?b");
    std::snprintf(prx.t.szUserAgent, sizeof(prx.t.szUserAgent), "Nexaro DDNS");
    // Besides changing the Connection line this adds a Proxy-Connection line, as the expected text
    // of the second request shows.
    prx.t.bKeepAlive = 1;
    ASSERT_EQ(HTTPClient_Get(c.h, &prx.t), HTTPCLIENT_S_LENGTH_DONE);
    // POST with the caller's own header block, which already ends in a line break.
    srv.Add(Bytes(strOk));
    Request post(srv.Port(), "/upnp/control");
    const char *pszSoap = "<s:Envelope/>";
    post.t.pbyBody = (const uint8_t *)pszSoap;
    post.t.dwBodyLen = (uint32_t)std::strlen(pszSoap);
    // A caller's block replaces the client's own header lines, Host and Content-Length included,
    // so the caller has to supply them. The 13 is the length of the envelope. The client adds the
    // one line break that makes the empty line.
    std::snprintf(post.t.szExtraHeader, sizeof(post.t.szExtraHeader),
                  "HOST: 127.0.0.1:%u\r\nCONTENT-LENGTH: 13\r\nSOAPACTION: \"urn:x#y\"\r\n", srv.Port());
    ASSERT_EQ(HTTPClient_Post(c.h, &post.t), HTTPCLIENT_S_LENGTH_DONE);

    std::vector<std::string> v = srv.Requests();
    ASSERT_EQ(v.size(), 3u);
    std::string strPort = std::to_string(srv.Port());
    EXPECT_EQ(v[0], "GET /cgi-bin/sysinfo.cgi?x=1 HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1:" + strPort +
                        "\r\nUser-Agent: QRLN (ver=1.4.0.6)\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                        "Connection: close\r\n\r\n");
    EXPECT_EQ(v[1], "GET http://192.0.2.10:8080/a?b HTTP/1.1\r\nAccept: */*\r\nHost: 192.0.2.10:8080\r\n"
                    "User-Agent: Nexaro DDNS\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                    "Connection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(v[2], "POST /upnp/control HTTP/1.1\r\nHOST: 127.0.0.1:" + strPort +
                        "\r\nCONTENT-LENGTH: 13\r\nSOAPACTION: \"urn:x#y\"\r\n\r\n<s:Envelope/>");
}

// The value of one Digest parameter in an Authorization line.
std::string Param(const std::string &strLine, const std::string &strName)
{
    // The first place where the name is followed by an equals sign counts, and a name that is
    // absent gives an empty string, which tests use to show that a parameter was left out.
    size_t at = strLine.find(strName + "=");
    if (at == std::string::npos)
        return "";
    at += strName.size() + 1;
    // A quoted value runs to the next quote, escaped or not, so a value with quotes inside must be
    // compared in the full line instead, as is done for the realm.
    if (strLine[at] == '"') {
        size_t end = strLine.find('"', at + 1);
        return strLine.substr(at + 1, end - at - 1);
    }
    // An unquoted value ends at a comma or line end, or with the text. In nc=00000001,cnonce= the
    // result is the eight digits.
    size_t end = strLine.find_first_of(",\r", at);
    return strLine.substr(at, end - at);
}

// Returns the value of one header line, or an empty string. The line break in front ties the name
// to the start of a line, so a search for Authorization does not stop at Proxy-Authorization.
std::string Line(const std::string &strReq, const std::string &strName)
{
    size_t at = strReq.find("\r\n" + strName + ": ");
    if (at == std::string::npos)
        return "";
    // Skips the line break and the colon with its space, two characters each, besides the name
    // itself.
    at += 4 + strName.size();
    size_t end = strReq.find("\r\n", at);
    return strReq.substr(at, end - at);
}

// Two calls make three requests: one without a login, its repeat with the answer to the challenge,
// and one that uses the known challenge right away. The response value is then computed here
// independently and compared.
TEST(HttpClientTest, DigestAnswersTheChallengeWithTheUrlAsUri)
{
    ScriptServer srv;
    Client c;
    // The realm contains escaped quotes. The client must hash it without the backslashes but send
    // it back with them. Of the two offered qop values it has to take auth.
    const char *pszChallenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam \\\"1\\\"\", "
                               "nonce=\"n0nce\", qop=\"auth,auth-int\", opaque=\"op\"\r\nContent-Length: 0\r\n\r\n";
    srv.Add(Bytes(pszChallenge));
    srv.Add(Bytes(std::string(kOk) + "Content-Length: 2\r\n\r\nok"));
    srv.Add(Bytes(std::string(kOk) + "Content-Length: 2\r\n\r\nok"));
    Request req(srv.Port(), "/cgi-bin/admin/getparam.cgi?system_hostname");
    std::snprintf(req.t.tServer.szUser, sizeof(req.t.tServer.szUser), "root");
    std::snprintf(req.t.tServer.szPassword, sizeof(req.t.tServer.szPassword), "pass");
    ASSERT_EQ(HTTPClient_Get(c.h, &req.t), HTTPCLIENT_S_LENGTH_DONE);
    EXPECT_EQ(req.t.tServer.iAuthScheme, HTTPCLIENT_AUTH_DIGEST);
    // A second request reuses the nonce: the count moves on, the cnonce changes.
    Request again(srv.Port(), "/cgi-bin/admin/getparam.cgi?system_hostname");
    // The challenge and its use count travel in the server part of the record. Copying it lets the
    // new request log in without another 401, with the count going from 1 to 2.
    again.t.tServer = req.t.tServer;
    ASSERT_EQ(HTTPClient_Get(c.h, &again.t), HTTPCLIENT_S_LENGTH_DONE);
    std::vector<std::string> v = srv.Requests();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(Line(v[0], "Authorization"), "") << "no password before a challenge";
    std::string strAuth = Line(v[1], "Authorization");
    std::string strAuth2 = Line(v[2], "Authorization");
    EXPECT_EQ(Param(strAuth, "uri"), "/cgi-bin/admin/getparam.cgi?system_hostname");
    EXPECT_EQ(Param(strAuth, "qop"), "auth");
    EXPECT_EQ(Param(strAuth, "nc"), "00000001");
    EXPECT_EQ(Param(strAuth2, "nc"), "00000002");
    EXPECT_EQ(Param(strAuth, "opaque"), "op");
    EXPECT_NE(Param(strAuth, "cnonce"), Param(strAuth2, "cnonce"));
    EXPECT_NE(strAuth.find("realm=\"cam \\\"1\\\"\""), std::string::npos) << strAuth;
    char szHA1[MD5_HEX_SIZE], szHA2[MD5_HEX_SIZE], szResp[MD5_HEX_SIZE];
    // The hash takes the user, the realm with its escapes removed, and the password. The strings
    // are hashed as if joined, and the list ends at a null that needs the cast to be passed as a
    // pointer.
    MD5_CalcList(szHA1, "root:cam \"1\":pass", (const char *)nullptr);
    MD5_CalcList(szHA2, "GET:/cgi-bin/admin/getparam.cgi?system_hostname", (const char *)nullptr);
    std::string strCnonce = Param(strAuth, "cnonce");
    // The nonce, count and cnonce stand between the two hashes, in the form used when a qop was
    // agreed. The cnonce is taken from the request, since the client makes a new one each time.
    MD5_CalcList(szResp, szHA1, ":n0nce:00000001:", strCnonce.c_str(), ":auth:", szHA2, (const char *)nullptr);
    EXPECT_EQ(Param(strAuth, "response"), szResp);
    // The last 14 characters are compared, the length of the expected ending. The server's line
    // has no space after this comma, unlike the proxy's line.
    EXPECT_EQ(strAuth.substr(strAuth.size() - 14), ",algorithm=MD5");
}

// Checks how many requests a refused login may cause and that a client which has answered with
// Digest does not then send the password in Basic form.
TEST(HttpClientTest, AuthenticationRoundsAreBoundedAndNeverStepDown)
{
    const std::string str401Basic =
        "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n";
    const std::string str401Digest =
        "HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"abc\"\r\nContent-Length: 0\r\n\r\n";
    const std::string str401None = "HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n";
    // The replies are served in turn, and the number of recorded requests shows where the client
    // gave up.
    struct Case {
        const char *pszName;
        std::vector<std::string> vReplies;
        bool bCredentials;
        SCODE sc;
        size_t sizRequests;
        const char *pszLastAuthStart;  // the last request's Authorization line starts so
    };
    // Without a login or a challenge it can use, the client stops after one request. Repeated
    // Basic challenges lead to one plain request and three with the login, four in all. A Basic
    // challenge after a Digest one ends the exchange at the second request, whose Digest line was
    // the last login sent.
    std::vector<Case> vCases = {
        {"no credentials", {str401Basic}, false, HTTPCLIENT_E_STATUS_401, 1, ""},
        {"no usable challenge", {str401None}, true, HTTPCLIENT_E_STATUS_401, 1, ""},
        {"always 401",
         {str401Basic, str401Basic, str401Basic, str401Basic},
         true,
         HTTPCLIENT_E_STATUS_401,
         4,
         "Authorization: Basic cm9vdDpwYXNz"},
        {"alternating", {str401Digest, str401Basic}, true, HTTPCLIENT_E_STATUS_401, 2, "Authorization: Digest "},
        {"digest without qop",
         {str401Digest, std::string(kOk) + "Content-Length: 0\r\n\r\n"},
         true,
         HTTPCLIENT_S_LENGTH_DONE,
         2,
         "Authorization: Digest "},
    };
    for (const Case &k : vCases) {
        SCOPED_TRACE(k.pszName);
        ScriptServer srv;
        Client c;
        for (const std::string &s : k.vReplies)
            srv.Add(Bytes(s));
        Request req(srv.Port(), "/p");
        if (k.bCredentials) {
            std::snprintf(req.t.tServer.szUser, sizeof(req.t.tServer.szUser), "root");
            std::snprintf(req.t.tServer.szPassword, sizeof(req.t.tServer.szPassword), "pass");
        }
        EXPECT_EQ(HTTPClient_Get(c.h, &req.t), k.sc);
        std::vector<std::string> v = srv.Requests();
        ASSERT_EQ(v.size(), k.sizRequests);
        std::string strAuth = Line(v.back(), "Authorization");
        if (!strAuth.empty())
            strAuth = "Authorization: " + strAuth;
        EXPECT_EQ(strAuth.substr(0, std::strlen(k.pszLastAuthStart)), k.pszLastAuthStart);
        // The row is recognised by its name, so a renamed row would skip these checks. A challenge
        // without qop must be answered in the older form, which has neither a qop nor a count.
        if (std::string(k.pszName) == "digest without qop") {
            EXPECT_EQ(Param(strAuth, "qop"), "");
            EXPECT_EQ(Param(strAuth, "nc"), "");
        }
    }
}

// Each row spoils a valid request in one respect and expects the code for that fault. Where
// several arguments are missing, the code returned shows which check comes first, as for the null
// client together with a null record.
TEST(HttpClientTest, ArgumentChecksInTheirOrder)
{
    THTTPClient h = nullptr;
    EXPECT_EQ(HTTPClient_Initial(nullptr, HTTPCLIENT_VERSION), HTTPCLIENT_E_NO_CLIENT);
    // After a refused version the handle must remain null, so there is nothing to release.
    EXPECT_EQ(HTTPClient_Initial(&h, 0x6000400u), HTTPCLIENT_E_VERSION);
    EXPECT_EQ(h, nullptr);
    Client c;
    EXPECT_EQ(HTTPClient_Get(nullptr, nullptr), HTTPCLIENT_E_NO_CLIENT);
    EXPECT_EQ(HTTPClient_Get(c.h, nullptr), HTTPCLIENT_E_NO_RECORD);
    EXPECT_EQ(HTTPClient_SetCallback(c.h, nullptr, nullptr), HTTPCLIENT_E_NO_CALLBACK);
    // One zero among the three times is enough to refuse the call.
    EXPECT_EQ(HTTPClient_SetTimeout(c.h, 1, 0, 1), HTTPCLIENT_E_TIMEOUT_ZERO);
    EXPECT_EQ(HTTPClient_Step(c.h), HTTPCLIENT_E_STEP_NO_CALLBACK);
    // The lambdas below capture nothing and so convert to a plain function pointer.
    struct Case {
        const char *pszName;
        void (*pfEdit)(THTTPClientInfo *);
        bool bPost;
        SCODE sc;
    };
    // The proxy host row also sets a port, because the port is checked earlier and would otherwise
    // hide the missing host. The first POST row needs no edit, as the record has no body to begin
    // with. The port 0x10000 is one above the largest possible.
    std::vector<Case> vCases = {
        {"total 0", [](THTTPClientInfo *p) { p->dwTotalTimeout = 0; }, false, HTTPCLIENT_E_TOTAL_ZERO},
        {"no buffer", [](THTTPClientInfo *p) { p->pbyRecvBuf = nullptr; }, false, HTTPCLIENT_E_NO_BUFFER},
        {"buffer 0", [](THTTPClientInfo *p) { p->dwRecvBufSize = 0; }, false, HTTPCLIENT_E_BUFFER_ZERO},
        {"proxy port", [](THTTPClientInfo *p) { p->bProxy = 1; }, false, HTTPCLIENT_E_PROXY_PORT},
        {"proxy host", [](THTTPClientInfo *p) { p->bProxy = 1, p->tProxy.dwPort = 3128; }, false,
         HTTPCLIENT_E_PROXY_HOST},
        {"server port", [](THTTPClientInfo *p) { p->tServer.dwPort = 0x10000; }, false, HTTPCLIENT_E_SERVER_PORT},
        {"server host", [](THTTPClientInfo *p) { p->tServer.dwAddr = 0; }, false, HTTPCLIENT_E_SERVER_HOST},
        {"url", [](THTTPClientInfo *p) { p->szURL[0] = 0; }, false, HTTPCLIENT_E_URL},
        {"post body", [](THTTPClientInfo *) {}, true, HTTPCLIENT_E_NO_BODY},
        {"post length",
         [](THTTPClientInfo *p) {
             // Static, because the record keeps the pointer after the lambda has returned. The
             // length stays 0, and that is what this row is refused for.
             static const uint8_t s_by = 'x';
             p->pbyBody = &s_by;
         },
         true, HTTPCLIENT_E_BODY_ZERO},
        {"crlf in url", [](THTTPClientInfo *p) { std::strcpy(p->szURL, "/a\r\nX-Evil: 1"); }, false,
         HTTPCLIENT_E_BAD_TEXT},
        {"space in url", [](THTTPClientInfo *p) { std::strcpy(p->szURL, "/a b"); }, false, HTTPCLIENT_E_BAD_TEXT},
        {"crlf in agent", [](THTTPClientInfo *p) { std::strcpy(p->szUserAgent, "a\r\nb: c"); }, false,
         HTTPCLIENT_E_BAD_TEXT},
        {"empty line in block", [](THTTPClientInfo *p) { std::strcpy(p->szExtraHeader, "A: 1\r\n\r\nGET / HTTP/1.1"); },
         false, HTTPCLIENT_E_BAD_TEXT},
        {"bare lf in block", [](THTTPClientInfo *p) { std::strcpy(p->szExtraHeader, "A: 1\nB: 2"); }, false,
         HTTPCLIENT_E_BAD_TEXT},
        {"header over 1536",
         [](THTTPClientInfo *p) {
             // The URL gets its greatest length and the extra header some 500 characters more.
             // Both fit their own fields, so the refusal comes from the size of the composed
             // header.
             std::memset(p->szURL, 'a', HTTPCLIENT_URL_SIZE - 1), p->szURL[0] = '/';
             p->szURL[HTTPCLIENT_URL_SIZE - 1] = '\0';
             std::snprintf(p->szExtraHeader, sizeof(p->szExtraHeader), "X-Pad: %s", std::string(500, 'p').c_str());
         },
         false, HTTPCLIENT_E_HEADER_LONG},
    };
    ScriptServer srv;
    srv.Add(Bytes(std::string(kOk) + "\r\n"));
    for (const Case &k : vCases) {
        SCOPED_TRACE(k.pszName);
        // A fresh record per row keeps one edit from affecting the next.
        Request req(srv.Port());
        k.pfEdit(&req.t);
        EXPECT_EQ(k.bPost ? HTTPClient_Post(c.h, &req.t) : HTTPClient_Get(c.h, &req.t), k.sc);
    }
    // A line break in a credential never reaches a Digest line: refused before connecting.
    ScriptServer srv2;
    // The server would ask for Digest, where the user name is placed between quotes in a header
    // line. The text is refused earlier, so this reply is not fetched.
    srv2.Add(Bytes("HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n"));
    Request req(srv2.Port());
    std::strcpy(req.t.tServer.szUser, "root\"\r\nX-Evil: 1");
    std::strcpy(req.t.tServer.szPassword, "p");
    EXPECT_EQ(HTTPClient_Get(c.h, &req.t), HTTPCLIENT_E_BAD_TEXT);
    // Gives a connection made by mistake time to be accepted; counting at once could miss it.
    OSClock_SleepMs(50);
    EXPECT_EQ(srv2.Accepted(), 0u);
}

// A server that accepts and says nothing must not hold the caller longer than the total time of
// 400 ms. The lower bound shows that the client did wait and did not fail for some other reason.
TEST(HttpClientTest, SilentServerEndsWithinTheTotalTimeout)
{
    ScriptServer srv;
    Reply r;
    r.bSilent = true;
    srv.Add(r);
    Client c;
    Request req(srv.Port());
    req.t.dwTotalTimeout = 400000;
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(HTTPClient_Get(c.h, &req.t), HTTPCLIENT_E_RECV_TIMEOUT);
    uint64_t qwTook = OSClock_GetMs() - qwStart;
    EXPECT_GE(qwTook, 390u);
    EXPECT_LT(qwTook, 1500u);
    // A refused connect is a failure at once, not a "connected" socket.
    Request refused(nxtls::FreePort());
    // Nothing listens on this port. A non-blocking connect can look finished when it was in fact
    // refused, so the client has to tell the two apart.
    EXPECT_EQ(HTTPClient_Get(c.h, &refused.t), HTTPCLIENT_E_WAIT);
}

// Works on a header text written by hand, without a server. After a login round the record holds
// several answers one behind the other, and values must come from the last.
TEST(HttpClientTest, HeaderValueOfTheLastAnswerOnly)
{
    THTTPClientInfo t{};
    // The second answer tests the matching itself: a longer name ending in the wanted one comes
    // first, and the wanted line has spaces on both sides of its colon, which are not part of the
    // value.
    std::snprintf(t.szResponseHeader, sizeof(t.szResponseHeader), "%s",
                  "HTTP/1.1 401 No\r\nX-Code: first\r\nWWW-Authenticate: Basic\r\n"
                  "HTTP/1.1 200 OK\r\nMy-X-Code: wrong\r\nx-code :  second\r\nEmpty:\r\n");
    char sz[16];
    uint32_t dw = sizeof(sz);
    ASSERT_EQ(HTTPClient_GetHeaderValue(&t, "X-Code", sz, &dw), 0);
    EXPECT_STREQ(sz, "second");
    EXPECT_EQ(dw, 6u);
    // The length was overwritten by the call before, so the room has to be stated again.
    dw = sizeof(sz);
    EXPECT_EQ(HTTPClient_GetHeaderValue(&t, "WWW-Authenticate", sz, &dw), -1) << "a line of the first answer";
    dw = sizeof(sz);
    ASSERT_EQ(HTTPClient_GetHeaderValue(&t, "Empty", sz, &dw), 0);
    EXPECT_EQ(dw, 0u);
    // The value has six characters and needs a seventh byte for its terminator, so room for six is
    // too little.
    dw = 6;
    EXPECT_EQ(HTTPClient_GetHeaderValue(&t, "X-Code", sz, &dw), -1) << "no room for the terminator";
    dw = sizeof(sz);
    EXPECT_EQ(HTTPClient_GetHeaderValue(&t, "Code", sz, &dw), -1) << "only at a line start";
    EXPECT_EQ(HTTPClient_GetHeaderValue(nullptr, "X", sz, &dw), -1);
}

// Records what an asynchronous request reports. Its address is given to the client as the
// callback's argument, so it has to live as long as steps are made. The event list is not emptied,
// which is why a further request gets a new object.
struct Events {
    std::vector<int> v;
    std::string strBody;
    // Smaller than most bodies used here, so that a body arrives through several buffer and body
    // events and Notify has to join the pieces.
    uint8_t aby[7];
    static int32_t Notify(void *pv, int32_t iEvent, void *pvData, THTTPClient)
    {
        Events *p = (Events *)pv;
        p->v.push_back(iEvent);
        // What pvData points to depends on the event, so it is read as a buffer in the two
        // branches below and left alone for other events.
        THTTPClientBuffer *ptBuf = (THTTPClientBuffer *)pvData;
        if (iEvent == HTTPCLIENT_EV_WANT_BUFFER) {
            ptBuf->pbyData = p->aby;
            ptBuf->dwLength = sizeof(p->aby);
        } else if (iEvent == HTTPCLIENT_EV_BODY) {
            p->strBody.append((const char *)ptBuf->pbyData, ptBuf->dwLength);
        }
        return 0;
    }
    bool Has(int i) const { return std::find(v.begin(), v.end(), i) != v.end(); }
};

// Steps the client until it fails, completes or sees the close, and returns the last step's code.
// The step limit keeps a stuck request from hanging the test; it too can end with S_OK, so callers
// also check the events or the body.
SCODE StepUntilIdle(THTTPClient h, Events &ev, int iMax = 2000)
{
    SCODE sc = S_OK;
    for (int i = 0; i < iMax; ++i) {
        sc = HTTPClient_Step(h);
        if (SCODE_FAILED(sc) || ev.Has(HTTPCLIENT_EV_COMPLETE) || ev.Has(HTTPCLIENT_EV_CLOSED))
            break;
    }
    return sc;
}

// Runs a chunked reply of 23 body bytes, received one by one, and then a 404 on the same client.
// In between it checks that a running request blocks a second one and the release of the client.
TEST(HttpClientTest, AsynchronousGetDeliversTheBodyInEvents)
{
    ScriptServer srv;
    std::string strData;
    std::string strChunks = Chunked({3, 20}, &strData);
    srv.Add(Bytes(std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n" + strChunks + "0\r\n\r\n", true));
    srv.Add(Bytes("HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nnope\r\n0\r\n\r\n"));
    Client c;
    Events ev;
    ASSERT_EQ(HTTPClient_SetCallback(c.h, Events::Notify, &ev), S_OK);
    Request req(srv.Port());
    req.t.dwConnectTimeout = req.t.dwSendTimeout = req.t.dwRecvTimeout = 2000000;
    ASSERT_EQ(HTTPClient_GetAsync(c.h, &req.t), S_OK);
    EXPECT_EQ(HTTPClient_GetAsync(c.h, &req.t), HTTPCLIENT_E_JOB_BUSY);
    EXPECT_EQ(HTTPClient_Release(&c.h), HTTPCLIENT_E_RELEASE_BUSY);
    EXPECT_EQ(StepUntilIdle(c.h, ev), S_OK);
    EXPECT_EQ(ev.strBody, strData);
    EXPECT_TRUE(ev.Has(HTTPCLIENT_EV_COMPLETE));
    EXPECT_FALSE(ev.Has(HTTPCLIENT_EV_STATUS)) << "event 12 is the tunnel's; no event for a status not yet read";
    // A 404 is reported as 12 + its index, then its body.
    Events ev2;
    // A new recorder is needed: the COMPLETE event of the first request would make StepUntilIdle
    // stop after one step.
    HTTPClient_SetCallback(c.h, Events::Notify, &ev2);
    Request req2(srv.Port());
    req2.t.dwConnectTimeout = req2.t.dwSendTimeout = req2.t.dwRecvTimeout = 2000000;
    ASSERT_EQ(HTTPClient_GetAsync(c.h, &req2.t), S_OK);
    EXPECT_EQ(StepUntilIdle(c.h, ev2), S_OK);
    // Index 21 is added to the base event, in the same way as the synchronous call adds it to its
    // error code.
    EXPECT_TRUE(ev2.Has(HTTPCLIENT_EV_STATUS + 21));
    EXPECT_EQ(ev2.strBody, "nope");
    EXPECT_EQ(HTTPClient_Release(&c.h), S_OK);
}

// Only the receive time is short, 300 ms against 1 second for the other phases and 3 for the
// total. An end before 1.5 seconds with the receive event therefore comes from that phase's own
// limit.
TEST(HttpClientTest, AsynchronousReceiveTimeoutRaisesItsEvent)
{
    ScriptServer srv;
    Reply r;
    r.bSilent = true;
    srv.Add(r);
    Client c;
    Events ev;
    HTTPClient_SetCallback(c.h, Events::Notify, &ev);
    Request req(srv.Port());
    req.t.dwConnectTimeout = req.t.dwSendTimeout = 1000000;
    req.t.dwRecvTimeout = 300000;
    ASSERT_EQ(HTTPClient_GetAsync(c.h, &req.t), S_OK);
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(StepUntilIdle(c.h, ev), HTTPCLIENT_E_RECV_TIMEOUT);
    EXPECT_LT(OSClock_GetMs() - qwStart, 1500u);
    EXPECT_TRUE(ev.Has(HTTPCLIENT_EV_RECV_TIMEOUT));
    EXPECT_EQ(HTTPClient_Close(c.h), S_OK);
}

// A peer that answers one connection with a head and then one text again and again (with a
// pause between), until the client goes away: what a hostile or broken server does.
class RepeatPeer {
public:
    RepeatPeer(std::string strHead, std::string strRepeat, int iPauseMs)
        : m_strHead(std::move(strHead)), m_strRepeat(std::move(strRepeat)), m_iPauseMs(iPauseMs)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0 so that the system picks a free one, which getsockname then reads
        // back for Port.
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof(sa);
        EXPECT_EQ(bind(m_fd, (struct sockaddr *)&sa, sizeof(sa)), 0);
        EXPECT_EQ(listen(m_fd, 1), 0);
        getsockname(m_fd, (struct sockaddr *)&sa, &sl);
        m_wPort = ntohs(sa.sin_port);
        // Started last, when the socket and the texts that Run uses are in place.
        m_thread = std::thread([this] { Run(); });
    }
    // The order is needed: the flag ends the sending loop, the shutdown wakes a thread still
    // waiting in accept, and the socket is closed only after the join, so the thread cannot meet a
    // descriptor number that was given out again.
    ~RepeatPeer()
    {
        m_bStop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    uint16_t Port() const { return m_wPort; }

private:
    void Run()
    {
        int fd = accept(m_fd, nullptr, nullptr);
        // Happens when the object is destroyed before a client has connected.
        if (fd < 0)
            return;
        std::string strReq;
        char ach[1024];
        // The request is read up to its empty line before the answer begins, so that the client
        // sees a reply to what it sent.
        while (strReq.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, ach, sizeof(ach), 0);
            if (n <= 0)
                break;
            strReq.append(ach, (size_t)n);
        }
        // An empty head is allowed: sending no bytes returns 0, which counts as success, and the
        // repeated text follows directly.
        bool bOk = send(fd, m_strHead.data(), m_strHead.size(), MSG_NOSIGNAL) >= 0;
        // Usually ends when the client closes and a send fails. The flag is looked at between
        // sends for the case that the client stays.
        while (bOk && !m_bStop) {
            bOk = send(fd, m_strRepeat.data(), m_strRepeat.size(), MSG_NOSIGNAL) >= 0;
            if (m_iPauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_iPauseMs));
        }
        close(fd);
    }
    std::string m_strHead, m_strRepeat;
    int m_iPauseMs;
    int m_fd = -1;
    uint16_t m_wPort = 0;
    // Written by the destructor's thread while Run reads it, hence atomic.
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// Short header lines without end, or interim answers without end, never fill the line buffer:
// the whole header is bounded, long before the time-out.
TEST(HttpClientTest, EndlessHeadersEndWithHeaderTooLong)
{
    struct {
        const char *pszName, *pszHead, *pszRepeat;
    } aCases[] = {
        {"short lines", "HTTP/1.1 200 OK\r\n", "X-More: yes\r\n"},
        {"interim answers", "", "HTTP/1.1 100 Continue\r\n\r\n"},
    };
    for (const auto &k : aCases) {
        SCOPED_TRACE(k.pszName);
        RepeatPeer peer(k.pszHead, k.pszRepeat, 0);
        Client c;
        Request req(peer.Port());
        // The total of 20 seconds is far above the 5 allowed below, so the test passes only if the
        // amount of header text stops the request. Lines of 13 bytes do not come near any limit on
        // a single line.
        req.t.dwTotalTimeout = 20000000;
        uint64_t qwStart = OSClock_GetMs();
        EXPECT_EQ(HTTPClient_Get(c.h, &req.t), HTTPCLIENT_E_ANSWER_HEADER_LONG);
        EXPECT_LT(OSClock_GetMs() - qwStart, 5000u);
    }
}

// Every byte of a trickle restores the phase budgets; the request's total still ends it.
TEST(HttpClientTest, AsynchronousTrickleEndsByTheTotal)
{
    // One byte every 50 ms would need well over an hour for the announced length, and no pause
    // comes near the 300 ms receive limit. Only the limit on the whole request can end this.
    RepeatPeer peer(std::string(kOk) + "Content-Length: 100000\r\n\r\n", "b", 50);
    Client c;
    Events ev;
    HTTPClient_SetCallback(c.h, Events::Notify, &ev);
    Request req(peer.Port());
    req.t.dwConnectTimeout = req.t.dwSendTimeout = req.t.dwRecvTimeout = 300000;
    // With 300 ms per phase the sum is 900 ms. The accepted range of 800 to 3000 ms leaves room
    // for coarse clocks and a busy machine.
    req.t.dwTotalTimeout = 0;  // the sum of the three
    ASSERT_EQ(HTTPClient_GetAsync(c.h, &req.t), S_OK);
    uint64_t qwStart = OSClock_GetMs();
    SCODE sc = S_OK;
    // Limited by time instead of by a number of steps, since the length of one step depends on
    // when the next byte comes.
    while (!SCODE_FAILED(sc) && OSClock_GetMs() - qwStart < 10000)
        sc = HTTPClient_Step(c.h);
    EXPECT_EQ(sc, HTTPCLIENT_E_RECV_TIMEOUT);
    uint64_t qwTook = OSClock_GetMs() - qwStart;
    EXPECT_GE(qwTook, 800u);
    EXPECT_LT(qwTook, 3000u);
    EXPECT_FALSE(ev.strBody.empty());
    EXPECT_TRUE(ev.Has(HTTPCLIENT_EV_RECV_TIMEOUT));
}

// The caller's buffer is written where the body goes, and terminated after it; the rest stays.
TEST(HttpClientTest, SynchronousRequestWritesOnlyWhatTheBodyUses)
{
    ScriptServer srv;
    srv.Add(Bytes(std::string(kOk) + "Content-Length: 5\r\n\r\nhello"));
    Client c;
    Request req(srv.Port(), "/x", 64);
    // Fills the buffer with a byte that the reply does not contain, so that anything the client
    // writes beyond the body can be seen.
    std::fill(req.vBuf.begin(), req.vBuf.end(), (uint8_t)0xAA);
    EXPECT_EQ(HTTPClient_Get(c.h, &req.t), HTTPCLIENT_S_LENGTH_DONE);
    EXPECT_EQ(req.Body(), "hello");
    EXPECT_EQ(req.vBuf[5], 0);
    // Of 64 bytes, five hold the body and one the terminator; the other 58 must be untouched.
    EXPECT_EQ(std::count(req.vBuf.begin() + 6, req.vBuf.end(), (uint8_t)0xAA), 58);
}

TEST(HttpClientTest, PostStopsSendingWhenTheServerAnswersEarly)
{
    // A 401 before the body went out: the client stops, retries with credentials, sends it all.
    ScriptServer srv;
    Reply r401 = Bytes("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n");
    // The server answers without reading the request, so that attempt is missing from the recorded
    // requests and one remains, the one with the login.
    r401.bNoRead = true;
    srv.Add(r401);
    srv.Add(Bytes(std::string(kOk) + "Content-Length: 4\r\n\r\ndone"));
    Client c;
    // Large enough that it does not leave in one write, which gives the early answer time to be
    // noticed while the body is still being sent.
    std::string strBody(200000, 'b');
    Request req(srv.Port(), "/cgi-bin/admin/setparam.cgi");
    req.t.pbyBody = (const uint8_t *)strBody.data();
    req.t.dwBodyLen = (uint32_t)strBody.size();
    std::strcpy(req.t.tServer.szUser, "root");
    std::strcpy(req.t.tServer.szPassword, "pass");
    EXPECT_EQ(HTTPClient_Post(c.h, &req.t), HTTPCLIENT_S_LENGTH_DONE);
    EXPECT_EQ(req.Body(), "done");
    std::vector<std::string> v = srv.Requests();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].find("Authorization: Basic "), std::string::npos);
    // The size after the header's empty line must be the full 200000 bytes: the second attempt
    // begins the body anew and does not go on from where the first one stopped.
    EXPECT_EQ(v[0].size() - v[0].find("\r\n\r\n") - 4, strBody.size());
}

// Sends a body made of a text, a file and another text, as a form upload needs it, and compares
// the whole with what the server received.
TEST(HttpClientTest, FileUploadBetweenTwoTexts)
{
    ScriptServer srv;
    srv.Add(Bytes(std::string(kOk) + "Content-Length: 2\r\n\r\nok"));
    Client c;
    FILE *pf = tmpfile();
    std::string strFile(5000, 'f');
    // The file position is left at the end. The expected body holds the full file, so the client
    // has to start reading from the beginning itself.
    fwrite(strFile.data(), 1, strFile.size(), pf);
    Request req(srv.Port(), "/cgi-bin/admin/upgrade.cgi");
    std::strcpy(req.t.szUploadPrefix, "--b\r\nContent-Disposition: form-data\r\n\r\n");
    std::strcpy(req.t.szUploadSuffix, "\r\n--b--\r\n");
    req.t.pfUpload = pf;
    // The caller states the length of all three parts together; the client puts this number into
    // its Content-Length line.
    req.t.dwBodyLen =
        (uint32_t)(std::strlen(req.t.szUploadPrefix) + strFile.size() + std::strlen(req.t.szUploadSuffix));
    EXPECT_EQ(HTTPClient_Post(c.h, &req.t), HTTPCLIENT_S_LENGTH_DONE);
    // The file remains the caller's and is closed here after the upload.
    fclose(pf);
    std::vector<std::string> v = srv.Requests();
    ASSERT_EQ(v.size(), 1u);
    size_t at = v[0].find("\r\n\r\n") + 4;
    EXPECT_EQ(v[0].substr(at), std::string(req.t.szUploadPrefix) + strFile + req.t.szUploadSuffix);
    EXPECT_NE(v[0].find("Content-Length: " + std::to_string(req.t.dwBodyLen) + "\r\n"), std::string::npos);
}

TEST(HttpClientTest, RtspTunnelHandsBothSocketsOver)
{
    ScriptServer srv;
    Reply get = Bytes("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
    // The server keeps this connection open after its answer, since it is the receiving half of
    // the tunnel. The POST gets no answer at all, and the call must return without one.
    get.bHold = true;
    Reply post;
    post.bSilent = true;
    srv.Add(get);
    srv.Add(post);
    Client c;
    Request req(srv.Port(), "/live.sdp");
    ASSERT_EQ(HTTPClient_RTSPTunnelGet(c.h, &req.t), HTTPCLIENT_S_RTSP_POST);
    EXPECT_GE(req.t.iTunnelGetSock, 0);
    EXPECT_GE(req.t.iTunnelPostSock, 0);
    EXPECT_EQ(std::strlen(req.t.szSessionCookie), 22u);
    // The call returns once the POST is written, which may be before the server has read it.
    ASSERT_TRUE(srv.WaitRequests(2, 2000));
    std::vector<std::string> v = srv.Requests();
    EXPECT_EQ(v[0].substr(0, 24), "GET /live.sdp HTTP/1.0\r\n");
    EXPECT_NE(v[0].find("Accept: application/x-rtsp-tunnelled\r\n"), std::string::npos);
    // A length is announced although no body follows yet: what the caller later writes on the
    // socket counts as this body. The shared cookie lets the server join the two connections.
    EXPECT_NE(v[1].find("Content-Length: 32767\r\n"), std::string::npos);
    EXPECT_EQ(Line(v[0], "x-sessioncookie"), req.t.szSessionCookie);
    EXPECT_EQ(Line(v[1], "x-sessioncookie"), req.t.szSessionCookie);
    EXPECT_EQ(v[1].substr(v[1].size() - 4), "\r\n\r\n") << "no body after the header";
    // The sockets are the caller's and open.
    EXPECT_EQ(fcntl(req.t.iTunnelGetSock, F_GETFD) >= 0, true);
    close(req.t.iTunnelGetSock);
    close(req.t.iTunnelPostSock);
    // A plain GET afterwards is no tunnel request.
    srv.Add(Bytes(std::string(kOk) + "Content-Length: 0\r\n\r\n"));
    // Uses the same client again to show that the tunnel's header lines do not carry over into an
    // ordinary request.
    Request plain(srv.Port());
    EXPECT_EQ(HTTPClient_Get(c.h, &plain.t), HTTPCLIENT_S_LENGTH_DONE);
    EXPECT_EQ(srv.Requests().back().find("tunnelled"), std::string::npos);
}

// Goes through the server's possible replies to the tunnel's first GET. An accept hands over two
// sockets; a refusal or an incomplete answer leads to a second attempt in another form; a
// different text ends with an error and no second attempt.
TEST(HttpClientTest, MakerTunnelAcceptRefuseAndFallBack)
{
    // The setting takes no client handle and so applies beyond this test, which is why it is put
    // back to 0 at the end.
    HTTPClient_SetTunnelAcceptWait(300);
    struct Case {
        const char *pszName;
        std::string strGetReply;     // the first GET's answer and what follows on it
        std::string strFallbackGet;  // the fall-back GET's answer, or none
        SCODE sc;
        size_t sizRequests;
    };
    std::string strHead = "HTTP/1.0 200 OK\r\n\r\n";
    // The answer is matched regardless of case. Without its final digit it has 19 characters and
    // is treated like a refusal. The nonsense row has the full 20 characters but the wrong text.
    // In the last row the second attempt is refused too, which makes four requests.
    std::vector<Case> vCases = {
        {"accepted", strHead + "HTTP TUNNEL ACCEPT=1", "", HTTPCLIENT_S_TUNNEL_ACCEPTED, 2},
        {"refused, fall-back", strHead + "http tunnel accept=0", strHead, HTTPCLIENT_S_TUNNEL_FALLBACK, 4},
        {"19 bytes, fall-back", strHead + "http tunnel accept=", strHead, HTTPCLIENT_S_TUNNEL_FALLBACK, 4},
        {"nonsense", strHead + "what is this tunnel?", "", HTTPCLIENT_E_TUNNEL_ANSWER, 2},
        {"fall-back refused too", strHead + "http tunnel accept=0", strHead + "http tunnel accept=0",
         HTTPCLIENT_S_TUNNEL_REFUSED, 4},
    };
    for (const Case &k : vCases) {
        SCOPED_TRACE(k.pszName);
        ScriptServer srv;
        Reply get = Bytes(k.strGetReply);
        get.bHold = true;
        Reply post;
        post.bSilent = true;
        srv.Add(get);
        srv.Add(post);
        // The second attempt needs replies of its own: a GET that is held open and a POST that is
        // answered with an ordinary 200.
        if (!k.strFallbackGet.empty()) {
            Reply get2 = Bytes(k.strFallbackGet);
            get2.bHold = true;
            srv.Add(get2);
            srv.Add(Bytes(std::string(kOk) + "Content-Length: 0\r\n\r\n"));
        }
        Client c;
        Request req(srv.Port(), "/tunnel?ch=1");
        req.t.dwTotalTimeout = 2000000;
        EXPECT_EQ(HTTPClient_OpenTunnel(c.h, &req.t), k.sc);
        ASSERT_TRUE(srv.WaitRequests(k.sizRequests, 2000));
        // Recorded as each request was read, so the order is not fixed.
        std::string strAll;
        // The bar after each request marks its end, so a search for a body with the bar behind it
        // also proves that nothing follows.
        for (const std::string &s : srv.Requests())
            strAll += s + "|";
        EXPECT_NE(strAll.find("Accept: application/x-qrln-tunnelled\r\n"), std::string::npos);
        EXPECT_NE(strAll.find("Content-Length: 32767\r\n\r\nch=1|"), std::string::npos)
            << "the query is the POST's body";
        if (k.sc == HTTPCLIENT_S_TUNNEL_ACCEPTED) {
            EXPECT_GE(req.t.iTunnelGetSock, 0);
            EXPECT_GE(req.t.iTunnelPostSock, 0);
            close(req.t.iTunnelGetSock);
            close(req.t.iTunnelPostSock);
        } else if (k.sc == HTTPCLIENT_S_TUNNEL_FALLBACK) {
            EXPECT_GE(req.t.iTunnelGetSock, 0);
            // The second attempt sends a short, complete POST whose length of 9 is that of its
            // body. That connection is finished afterwards, so only the GET socket is handed over
            // and closed here.
            EXPECT_NE(strAll.find("Content-Length: 9\r\n\r\nchannel=1|"), std::string::npos);
            close(req.t.iTunnelGetSock);
        } else {
            // A refusal and an error both leave -1 in the record, so the caller has no socket to
            // close.
            EXPECT_EQ(req.t.iTunnelGetSock, -1);
            EXPECT_EQ(req.t.iTunnelPostSock, -1);
        }
    }
    Client c;
    // The tunnel's POST body is taken from the query, so a URL without one is refused.
    Request req(9, "/no-query");
    EXPECT_EQ(HTTPClient_OpenTunnel(c.h, &req.t), HTTPCLIENT_E_URL);
    THTTPTunnelData tData = {1, 0, (const uint8_t *)"x", 1, -1, 1};
    EXPECT_EQ(HTTPClient_SendTunnel(c.h, &tData), HTTPCLIENT_E_NO_SOCKET);
    // The socket is still -1 here, yet the empty data is reported: that check comes first.
    tData.dwLength = 0;
    EXPECT_EQ(HTTPClient_SendTunnel(c.h, &tData), HTTPCLIENT_E_TUNNEL_DATA);
    HTTPClient_SetTunnelAcceptWait(0);
}

// Fills a socket nobody reads from and checks both that the write gives up after its 300 ms and
// that the time is spent waiting in the system.
TEST(HttpClientTest, TunnelWriteWaitsWithoutSpinning)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int iSmall = 4096;
    // With a small send buffer, 1 MiB cannot be taken up by the system, so the write is sure to
    // get stuck.
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &iSmall, sizeof(iSmall));
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    Client c;
    std::string strData(1 << 20, 'd');
    THTTPTunnelData tData = {1, 300000, (const uint8_t *)strData.data(), (uint32_t)strData.size(), sv[0], 1};
    // Counts processor time and not elapsed time. A loop that retried without pause would use up
    // about 0.3 seconds, twice what is allowed below.
    clock_t tCpu = clock();
    uint64_t qwStart = OSClock_GetMs();
    EXPECT_EQ(HTTPClient_WriteTunnel(c.h, &tData), HTTPCLIENT_E_SEND_TIMEOUT) << "nobody reads the other end";
    EXPECT_LT(OSClock_GetMs() - qwStart, 1000u);
    EXPECT_LT((double)(clock() - tCpu) / CLOCKS_PER_SEC, 0.15) << "the wait must block, not spin";
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

namespace {

// Two header blocks, each closed by an empty line, and then the body. Whether the second block is
// header or body depends on the mode of the request.
const char *kVideo = "HTTP/1.0 200 OK\r\nServer: Quorlin Video Server\r\n\r\nSID : 7\r\nAudio Mode : Half Duplex\r\n"
                     "Privilege : 3\r\n\r\nframe-1";

// Sends the same reply to an ordinary and to a streaming request. The first must deliver the
// second block as body text and leave the session number 0; the other must read its values and
// deliver only the frame.
TEST(HttpClientStreamTest, VideoServerHeaderGoesOnOnlyInStreamMode)
{
    ScriptServer srv;
    srv.Add(Bytes(kVideo));
    srv.Add(Bytes(kVideo, true));
    Client c;
    // Without stream mode the first empty line ends the header as anywhere else.
    Request req(srv.Port());
    EXPECT_EQ(HTTPClient_Get(c.h, &req.t), HTTPCLIENT_S_CLOSED);
    EXPECT_EQ(req.Body().substr(0, 8), "SID : 7\r");
    EXPECT_EQ(c.h->tAnswer.iSessionId, 0);
    // Stream mode: the maker's lines after it still belong to the header.
    Events ev;
    HTTPClient_SetCallback(c.h, Events::Notify, &ev);
    Request st(srv.Port());
    st.t.bStream = 1;
    st.t.dwConnectTimeout = st.t.dwSendTimeout = st.t.dwRecvTimeout = 2000000;
    ASSERT_EQ(HTTPClient_GetStreamAsync(c.h, &st.t), S_OK);
    int32_t iSid = 0, iAudio = 0, iPrivilege = 0;
    // Steps by hand to look into the client's answer while the request is running. The session
    // line comes first and the bytes arrive singly, so copying in each round lets the later values
    // replace the zeros of the earlier rounds.
    for (int i = 0; i < 2000 && !ev.Has(HTTPCLIENT_EV_CLOSED); ++i) {
        ASSERT_FALSE(SCODE_FAILED(HTTPClient_Step(c.h)));
        if (c.h->tAnswer.iSessionId != 0) {
            iSid = c.h->tAnswer.iSessionId;
            iAudio = c.h->tAnswer.iAudioMode;
            iPrivilege = c.h->tAnswer.iPrivilege;
        }
    }
    EXPECT_EQ(iSid, 7);
    EXPECT_EQ(iAudio, 3);
    EXPECT_EQ(iPrivilege, 3);
    EXPECT_EQ(ev.strBody, "frame-1");
}

// Checks two things on one client: a stepped POST that answers a 401 by itself, and the opening of
// the maker's tunnel, which hands both sockets over in one event.
TEST(HttpClientStreamTest, AsynchronousRetriesAndTunnelOpen)
{
    ScriptServer srv;
    srv.Add(Bytes("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n"));
    srv.Add(Bytes(std::string(kOk) + "Content-Length: 3\r\n\r\nyes"));
    Client c;
    Events ev;
    HTTPClient_SetCallback(c.h, Events::Notify, &ev);
    Request req(srv.Port(), "/p");
    req.t.dwConnectTimeout = req.t.dwSendTimeout = req.t.dwRecvTimeout = 2000000;
    std::strcpy(req.t.tServer.szUser, "root");
    std::strcpy(req.t.tServer.szPassword, "pass");
    const char *pszBody = "a=1";
    // The record holds just the pointer, and the retry sends the body a second time, so the text
    // has to remain valid until the steps are done.
    req.t.pbyBody = (const uint8_t *)pszBody;
    req.t.dwBodyLen = 3;
    ASSERT_EQ(HTTPClient_PostAsync(c.h, &req.t), S_OK);
    EXPECT_EQ(StepUntilIdle(c.h, ev), S_OK);
    EXPECT_TRUE(ev.Has(HTTPCLIENT_EV_RETRY_401));
    // The recorder holds the final body alone; the refused attempt shows up as an event and adds
    // no text.
    EXPECT_EQ(ev.strBody, "yes");
    ASSERT_TRUE(srv.WaitRequests(2, 2000));
    EXPECT_NE(srv.Requests()[1].find("Authorization: Basic cm9vdDpwYXNz\r\n"), std::string::npos);

    // The maker tunnel stepped: one step runs the whole opening and raises event 56.
    HTTPClient_SetTunnelAcceptWait(500);
    Reply get = Bytes("HTTP/1.0 200 OK\r\n\r\nhttp tunnel accept=1");
    get.bHold = true;
    Reply post;
    post.bSilent = true;
    srv.Add(get);
    srv.Add(post);
    struct Opened {
        int aiSock[2] = {-1, -1};
        static int32_t Notify(void *pv, int32_t iEvent, void *pvData, THTTPClient)
        {
            // The event's data is a pair of descriptors. They are copied during the callback, and
            // from then on closing them is up to this test.
            if (iEvent == HTTPCLIENT_EV_TUNNEL_ACCEPTED)
                std::memcpy(((Opened *)pv)->aiSock, pvData, sizeof(int) * 2);
            return 0;
        }
    } opened;
    HTTPClient_SetCallback(c.h, Opened::Notify, &opened);
    Request tun(srv.Port(), "/t?c=2");
    tun.t.dwConnectTimeout = tun.t.dwSendTimeout = tun.t.dwRecvTimeout = 1000000;
    ASSERT_EQ(HTTPClient_OpenTunnelAsync(c.h, &tun.t), S_OK);
    EXPECT_EQ(HTTPClient_OpenTunnelAsync(c.h, &tun.t), HTTPCLIENT_E_JOB_BUSY);
    // A few spare steps are allowed, and the loop ends as soon as the event has set the first
    // socket.
    for (int i = 0; i < 3 && opened.aiSock[0] < 0; ++i)
        EXPECT_EQ(HTTPClient_Step(c.h), S_OK);
    EXPECT_GE(opened.aiSock[0], 0);
    EXPECT_GE(opened.aiSock[1], 0);
    close(opened.aiSock[0]);
    close(opened.aiSock[1]);
    HTTPClient_SetTunnelAcceptWait(0);
}

}  // namespace

namespace {

// Checks the login line for a proxy, and then that a request which would outgrow the header limit
// is refused before any of its text is sent.
TEST(HttpClientProxyTest, DigestProxyLineAndTooLongLoginsAreRefused)
{
    ScriptServer srv;
    srv.Add(Bytes("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"px\", "
                  "nonce=\"pn\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n"));
    srv.Add(Bytes(std::string(kOk) + "Content-Length: 0\r\n\r\n"));
    Client c;
    Request req(9, "/q?a=1");
    req.t.tServer.dwAddr = inet_addr("192.0.2.10");
    req.t.tServer.dwPort = 80;
    req.t.bProxy = 1;
    req.t.tProxy.dwAddr = htonl(INADDR_LOOPBACK);
    req.t.tProxy.dwPort = srv.Port();
    std::strcpy(req.t.tProxy.szUser, "pu");
    std::strcpy(req.t.tProxy.szPassword, "pp");
    ASSERT_EQ(HTTPClient_Get(c.h, &req.t), HTTPCLIENT_S_LENGTH_DONE);
    EXPECT_EQ(req.t.tProxy.iAuthScheme, HTTPCLIENT_AUTH_DIGEST);
    std::vector<std::string> v = srv.Requests();
    ASSERT_EQ(v.size(), 2u);
    std::string strLine = Line(v[1], "Proxy-Authorization");
    // The request line sent to a proxy names the full address of the server, but the login line
    // carries the path and query. Both sides hash this value, so it has to be the one stated in
    // the line.
    EXPECT_EQ(Param(strLine, "uri"), "/q?a=1") << "the URL alone, not the proxy form";
    EXPECT_EQ(strLine.substr(strLine.size() - 15), ", algorithm=MD5");
    EXPECT_EQ(Line(v[1], "Authorization"), "") << "no server login was given";

    // Logins of full length with a long URL, which a Digest line repeats: the header
    // does not fit, and nothing is cut.
    srv.Add(Bytes("HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nContent-Length: 0\r\n\r\n"));
    // The URL has 901 characters and appears twice in a request with Digest, once in the request
    // line and once as uri. The first request, without a login, still fits.
    Request big(srv.Port(), ("/" + std::string(900, 'u')).c_str());
    std::memset(big.t.tServer.szUser, 'n', 64);
    std::memset(big.t.tServer.szPassword, 'p', 64);
    EXPECT_EQ(HTTPClient_Get(c.h, &big.t), HTTPCLIENT_E_HEADER_LONG);
    // The retry's connection is made before its text is composed, so the server may
    // see it open and close with nothing sent: count the requests that carry bytes.
    std::vector<std::string> vAll = srv.Requests();
    // Two requests come from the proxy part above and one from this part. The empty entry that the
    // retry may leave is not counted.
    EXPECT_EQ(std::count_if(vAll.begin(), vAll.end(), [](const std::string &s) { return !s.empty(); }), 3)
        << "the first, unauthorized request went out; the cut one did not";
}

// Posts data through a connection of its own and then writes to a tunnel socket that is already
// open, both as queued jobs carried out by later steps.
TEST(HttpClientProxyTest, QueuedTunnelWriteAndPost)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Client c;
    Events ev;
    HTTPClient_SetCallback(c.h, Events::Notify, &ev);
    // A stepped client queues the write; the next steps write it and say so.
    ScriptServer srv;
    srv.Add(Bytes(std::string(kOk) + "Content-Length: 0\r\n\r\n"));
    Request req(srv.Port(), "/tunnel?x");
    req.t.dwConnectTimeout = req.t.dwSendTimeout = req.t.dwRecvTimeout = 1000000;
    // No socket is given, because the POST makes its own connection from the request record; the
    // write below names the socket it wants.
    THTTPTunnelData tPost = {0, 1000000, (const uint8_t *)"posted", 6, -1, 0};
    ASSERT_EQ(HTTPClient_PostTunnelAsync(c.h, &req.t, &tPost), S_OK);
    THTTPTunnelData tWrite = {1, 500000, (const uint8_t *)"hello", 5, sv[0], 1};
    // A client holds one job at a time, so the write is refused while the POST is waiting and is
    // accepted once that has finished.
    EXPECT_EQ(HTTPClient_SendTunnelAsync(c.h, &tWrite), HTTPCLIENT_E_JOB_BUSY);
    for (int i = 0; i < 3 && !ev.Has(HTTPCLIENT_EV_TUNNEL_POST_OK); ++i)
        HTTPClient_Step(c.h);
    EXPECT_TRUE(ev.Has(HTTPCLIENT_EV_TUNNEL_POST_OK));
    ASSERT_TRUE(srv.WaitRequests(1, 1000));
    std::string strPost = srv.Requests()[0];
    EXPECT_NE(strPost.find("Content-Type: application/x-rtsp-tunnelled\r\n"), std::string::npos);
    EXPECT_EQ(strPost.substr(strPost.size() - 6), "posted");
    ASSERT_EQ(HTTPClient_SendTunnelAsync(c.h, &tWrite), S_OK);
    for (int i = 0; i < 3 && !ev.Has(HTTPCLIENT_EV_TUNNEL_WRITE_OK); ++i)
        HTTPClient_Step(c.h);
    EXPECT_TRUE(ev.Has(HTTPCLIENT_EV_TUNNEL_WRITE_OK));
    // Zeroed and larger than the five bytes expected, so the text is terminated after the read.
    // The exact count shows that the data is written as it is, without framing.
    char ach[8] = {0};
    EXPECT_EQ(read(sv[1], ach, sizeof(ach)), 5);
    EXPECT_STREQ(ach, "hello");
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

namespace {

// The stepped form reports the two sockets in separate events, the GET socket first by way of its
// own event, and the request is over when the POST socket has been given.
TEST(HttpClientProxyTest, SteppedRtspTunnelHandsSocketsInEvents)
{
    ScriptServer srv;
    Reply get = Bytes("HTTP/1.0 200 OK\r\n\r\n");
    get.bHold = true;
    Reply post;
    post.bSilent = true;
    srv.Add(get);
    srv.Add(post);
    struct Sockets {
        int iGet = -1, iPost = -1;
        static int32_t Notify(void *pv, int32_t iEvent, void *pvData, THTTPClient)
        {
            // The descriptor is copied out of the event's data at once; the initial -1 means that
            // the event has not come.
            Sockets *p = (Sockets *)pv;
            if (iEvent == HTTPCLIENT_EV_RTSP_GET)
                p->iGet = *(int *)pvData;
            else if (iEvent == HTTPCLIENT_EV_RTSP_POST)
                p->iPost = *(int *)pvData;
            return 0;
        }
    } socks;
    Client c;
    HTTPClient_SetCallback(c.h, Sockets::Notify, &socks);
    Request req(srv.Port(), "/live.sdp");
    req.t.dwConnectTimeout = req.t.dwSendTimeout = req.t.dwRecvTimeout = 1000000;
    ASSERT_EQ(HTTPClient_RTSPTunnelGetAsync(c.h, &req.t), S_OK);
    for (int i = 0; i < 200 && socks.iPost < 0; ++i)
        ASSERT_FALSE(SCODE_FAILED(HTTPClient_Step(c.h)));
    ASSERT_GE(socks.iGet, 0);
    ASSERT_GE(socks.iPost, 0);
    EXPECT_NE(socks.iGet, socks.iPost);
    // The release is accepted because no job is left, and it must not close the two sockets, as
    // the send below confirms.
    EXPECT_EQ(HTTPClient_Release(&c.h), S_OK) << "the request has ended";
    EXPECT_EQ(send(socks.iPost, "x", 1, MSG_NOSIGNAL), 1) << "the POST socket is the caller's and open";
    close(socks.iGet);
    close(socks.iPost);
}

// Through a Digest proxy the tunnel's POST waits for the proxy's answer: a new
// challenge is answered with a second POST, which is handed over at once; a
// proxy that passes the POST on is silent, and the POST is handed over, open,
// after a short wait instead of the request's whole time.
TEST(HttpClientProxyTest, RtspTunnelPostThroughADigestProxy)
{
    const std::string k407 = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"px\", "
                             "nonce=\"n1\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
    // With a new challenge the server sees four requests: the plain GET, the GET with a login, the
    // refused POST and its repeat. When the POST is passed on there are three, and the reply queue
    // is built to match.
    for (bool bChallenged : {true, false}) {
        SCOPED_TRACE(bChallenged ? "POST challenged again" : "POST passed on");
        ScriptServer srv;
        srv.Add(Bytes(k407));
        Reply get = Bytes("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
        get.bHold = true;
        srv.Add(get);
        Reply silent;
        silent.bSilent = true;
        if (bChallenged)
            srv.Add(Bytes(k407));
        srv.Add(silent);
        Client c;
        Request req(9, "/live.sdp");
        req.t.tServer.dwAddr = inet_addr("192.0.2.10");
        req.t.tServer.dwPort = 80;
        req.t.bProxy = 1;
        req.t.tProxy.dwAddr = htonl(INADDR_LOOPBACK);
        req.t.tProxy.dwPort = srv.Port();
        std::strcpy(req.t.tProxy.szUser, "pu");
        std::strcpy(req.t.tProxy.szPassword, "pp");
        // The total of 10 seconds is far above the limits below, so a client that waited for the
        // silent POST until the end would fail the test.
        req.t.dwTotalTimeout = 10000000;
        uint64_t qwStart = OSClock_GetMs();
        ASSERT_EQ(HTTPClient_RTSPTunnelGet(c.h, &req.t), HTTPCLIENT_S_RTSP_POST);
        uint64_t qwTook = OSClock_GetMs() - qwStart;
        // The answered challenge must not cost the waiting time, so it stays below 900 ms. A
        // silent proxy costs at least that long, but well under the total.
        EXPECT_LT(qwTook, bChallenged ? 900u : 3000u);
        if (!bChallenged) {
            EXPECT_GE(qwTook, 900u) << "the proxy's answer is awaited";
        }
        EXPECT_EQ(send(req.t.iTunnelPostSock, "x", 1, MSG_NOSIGNAL), 1) << "the POST socket is open";
        ASSERT_TRUE(srv.WaitRequests(bChallenged ? 4 : 3, 2000));
        std::vector<std::string> v = srv.Requests();
        ASSERT_EQ(v.size(), bChallenged ? 4u : 3u);
        // The last request is the POST that was handed over, and it has to carry the proxy login
        // in both cases.
        EXPECT_EQ(v.back().substr(0, 5), "POST ");
        EXPECT_NE(Line(v.back(), "Proxy-Authorization"), "");
        close(req.t.iTunnelGetSock);
        close(req.t.iTunnelPostSock);
    }
}

}  // namespace
