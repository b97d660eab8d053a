// The HTTPS reply reader over a scripted byte source: framing (length,
// chunked, to the TLS close), cut replies, the header read in blocks and the
// overall deadline against a trickle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SSLCommonFunc_Reply.h"
#include "oslayer/OSClock.h"
#include "ServerControllerInternal.h"
#include "servermanager/DeviceOps.h"
#include "servermanager/HttpReq.h"

namespace {

// Hands out the script one read at a time (each entry at most one read), then
// ends with scEnd.
struct Script {
    // One read never joins two entries, so the entry borders decide where the reader sees its
    // input split. An entry longer than the requested length is spread over several reads.
    std::vector<std::string> vReads;
    SCODE scEnd = SSLSOCKET_E_PEER_CLOSED;
    // Together with sizOffset this is the read position: the current entry and the bytes already
    // taken from it. It only moves forward, so a Script serves one reply.
    size_t sizNext = 0;
    size_t sizOffset = 0;
    // Counts every call, also those that time out or return scEnd.
    int iReads = 0;
    uint32_t dwSleepMs = 0;  // before every read
};

// The callback given to ScHttpsReader_InitSource, with the Script as pvSource. Returns the number
// of bytes copied, or an SSLSOCKET_E_ code once the script is used up or the pause outlasts the
// time-out.
SCODE ScriptRead(void *pvSource, void *pvBuffer, int32_t iLength, uint32_t dwTimeoutMs)
{
    Script *p = static_cast<Script *>(pvSource);
    ++p->iReads;
    if (p->dwSleepMs != 0) {
        // With a pause of 20 and a time-out of 8 it sleeps 8 ms, reports the time-out and consumes
        // nothing, as a socket with no data would.
        if (dwTimeoutMs < p->dwSleepMs) {
            OSClock_SleepMs(dwTimeoutMs);
            return SSLSOCKET_E_TIMEOUT;
        }
        OSClock_SleepMs(p->dwSleepMs);
    }
    // The end is lasting: each further read gets scEnd again.
    if (p->sizNext >= p->vReads.size())
        return p->scEnd;
    const std::string &s = p->vReads[p->sizNext];
    size_t sizTake = std::min<size_t>((size_t)iLength, s.size() - p->sizOffset);
    std::memcpy(pvBuffer, s.data() + p->sizOffset, sizTake);
    p->sizOffset += sizTake;
    // Step to the next entry only when this one is used up; otherwise the next read goes on at
    // sizOffset.
    if (p->sizOffset == s.size()) {
        ++p->sizNext;
        p->sizOffset = 0;
    }
    return (SCODE)sizTake;
}

// The whole reply through the reader: header, framing, body.
SCODE ReadReply(Script &s, std::string *pstrBody, uint32_t dwIdleMs = 1000, uint32_t dwDeadlineMs = 5000)
{
    TScHttpsReader *ptReader = new TScHttpsReader;
    // The idle limit is a duration, but the deadline is a point on the OSClock scale, so it starts
    // to run here and covers header and body together.
    ScHttpsReader_InitSource(ptReader, ScriptRead, &s, dwIdleMs, OSClock_GetMs() + dwDeadlineMs);
    SCODE sc = ScHttpsReader_ReadHeader(ptReader);
    uint32_t bHas = 0, dwLen = 0;
    // Each step runs only if the one before succeeded, so the first error is what the caller gets,
    // and pstrBody is written on success only.
    if (sc == S_OK)
        sc = ScHttpsReader_StartBody(ptReader, &bHas, &dwLen);
    uint8_t *pbyText = nullptr;
    uint32_t dwRead = 0, dwSize = 0;
    if (sc == S_OK)
        sc = ScHttpsReader_ReadAll(ptReader, 1024, 65536, &pbyText, &dwRead, &dwSize);
    if (sc == S_OK) {
        pstrBody->assign((const char *)pbyText, dwRead);
        // The body is followed by a zero that dwRead does not count. For "hello" dwRead is 5,
        // pbyText[5] is 0 and dwSize must be at least 6.
        EXPECT_EQ(pbyText[dwRead], 0);
        EXPECT_GT(dwSize, dwRead);
    }
    // Reached on failure too, where a pointer that is still null is fine for free.
    std::free(pbyText);
    delete ptReader;
    return sc;
}

// Ends with the blank line, so text appended to it is the start of the chunked body.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct Case {
    const char *pszName;
    std::vector<std::string> vReads;
    SCODE scEnd;
    SCODE scWant;
    // Null in rows that fail, where no body is compared. Null together with S_OK means the body
    // must equal strBig.
    const char *pszBody;
};

TEST(HttpsReply, FramingTable)
{
    // 9000 is 2328 in hex, the chunk size written in the table; change both together.
    const std::string strBig(9000, 'x');
    std::string strTrailers;
    // Each line has 107 bytes, so the loop stops after 66 lines with 7062 bytes.
    while (strTrailers.size() < 7000)
        strTrailers += "X-A: " + std::string(100, 'a') + "\r\n";
    // Rows that succeed with SSLSOCKET_E_SYSTEM as the end show that the framing alone finished
    // the body, as only a close by the peer may end one without a length. In "split everywhere"
    // the size 10 (hex, 16 bytes) is cut between its digits. In "running into the next size line"
    // the size is 1f, 31 bytes: 15 from the second read, 2 from the third and 14 from the fourth,
    // up to the x of xyz. Then "yz" stands where the line end belongs, which is a framing error.
    const Case aCases[] = {
        {"length", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, SSLSOCKET_E_SYSTEM, S_OK, "hello"},
        {"length, more bytes after it are not body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello"},
         SSLSOCKET_E_SYSTEM,
         S_OK,
         "he"},
        {"length cut short",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"},
         SSLSOCKET_E_PEER_CLOSED,
         DEVOPS_E_BODY_SHORT,
         nullptr},
        {"no length: the TLS close ends it",
         {"HTTP/1.0 200 OK\r\n\r\nab", "cd"},
         SSLSOCKET_E_PEER_CLOSED,
         S_OK,
         "abcd"},
        {"no length: a TCP end without TLS close is a cut",
         {"HTTP/1.0 200 OK\r\n\r\nabcd"},
         SSLSOCKET_E_SYSTEM,
         DEVOPS_E_BODY_SHORT,
         nullptr},
        {"bare LF header", {"HTTP/1.0 200 OK\nContent-Length: 3\n\nabc"}, SSLSOCKET_E_SYSTEM, S_OK, "abc"},
        {"chunked, split everywhere",
         {kChunkedHead + "1", "0\r\n0123456789abcde", "f\r", "\n3;name=\"v\"\r\nxyz\r\n0\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         S_OK,
         "0123456789abcdefxyz"},
        {"chunked with upper-case hex, blanks before an extension and trailers",
         {kChunkedHead + "A \t;x\r\n0123456789\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         S_OK,
         "0123456789"},
        {"chunked over a length: the length is ignored",
         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         S_OK,
         "hello"},
        {"chunked, one chunk larger than the buffer",
         {kChunkedHead + "2328\r\n" + strBig + "\r\n0\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         S_OK,
         nullptr},
        {"chunk data running into the next size line",
         {kChunkedHead + "1", "f\r\n0123456789abcde", "f\r", "\n3;name=\"v\"\r\nxyz\r\n0\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"chunked cut inside a chunk",
         {kChunkedHead + "a\r\n01234"},
         SSLSOCKET_E_PEER_CLOSED,
         DEVOPS_E_BODY_SHORT,
         nullptr},
        {"chunked cut before the last chunk",
         {kChunkedHead + "2\r\nab\r\n"},
         SSLSOCKET_E_SYSTEM,
         DEVOPS_E_BODY_SHORT,
         nullptr},
        {"chunked cut inside the trailers",
         {kChunkedHead + "2\r\nab\r\n0\r\nX: 1\r\n"},
         SSLSOCKET_E_PEER_CLOSED,
         DEVOPS_E_BODY_SHORT,
         nullptr},
        {"chunk size not hex",
         {kChunkedHead + "g\r\nab\r\n0\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"chunk size with a sign",
         {kChunkedHead + "-2\r\nab\r\n0\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"chunk size of nine digits",
         {kChunkedHead + "000000002\r\nab\r\n0\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"chunk size beyond every limit",
         {kChunkedHead + "ffffffff\r\nab"},
         SSLSOCKET_E_SYSTEM,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"chunk data longer than its size",
         {kChunkedHead + "2\r\nabc\r\n0\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"junk after a chunk size",
         {kChunkedHead + "2 x\r\nab\r\n0\r\n\r\n"},
         SSLSOCKET_E_SYSTEM,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"endless chunk-size line",
         {kChunkedHead + "2;" + std::string(3000, 'e')},
         SSLSOCKET_E_SYSTEM,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"endless trailers",
         {kChunkedHead + "0\r\n" + strTrailers + "\r\n"},
         SSLSOCKET_E_SYSTEM,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"another coding",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz"},
         SSLSOCKET_E_PEER_CLOSED,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"chunked then another coding",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nzz"},
         SSLSOCKET_E_PEER_CLOSED,
         SC_E_REPLY_FRAMING,
         nullptr},
        {"header never ends",
         {"HTTP/1.1 200 OK\r\nX: " + std::string(7000, 'h')},
         SSLSOCKET_E_SYSTEM,
         SMOHTTP_E_HEADER_TOO_LONG,
         nullptr},
        {"peer ends inside the header",
         {"HTTP/1.1 200 OK\r\nX: 1\r\n"},
         SSLSOCKET_E_PEER_CLOSED,
         DEVOPS_E_BODY_SHORT,
         nullptr},
    };
    for (const Case &c : aCases) {
        // A new Script for each row, since the read position and the end code belong to one reply.
        Script s;
        s.vReads = c.vReads;
        s.scEnd = c.scEnd;
        std::string strBody;
        EXPECT_EQ(ReadReply(s, &strBody), c.scWant) << c.pszName;
        if (c.pszBody != nullptr) {
            EXPECT_EQ(strBody, c.pszBody) << c.pszName;
        } else if (c.scWant == S_OK) {
            EXPECT_EQ(strBody, strBig) << c.pszName;
        }
    }
}

TEST(HttpsReply, HeaderAndBodyComeInBlocksNotBytes)
{
    std::string strBody(4000, 'b');
    Script s;
    s.vReads = {"HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length: 4000\r\n\r\n" + strBody};
    std::string strGot;
    ASSERT_EQ(ReadReply(s, &strGot), S_OK);
    EXPECT_EQ(strGot, strBody);
    // The header has 52 bytes and the body 4000, so reading just the header byte by byte would
    // already take 52 calls.
    EXPECT_LE(s.iReads, 2);  // one block holds header and body
}

TEST(HttpsReply, TrickleEndsAtTheDeadlineThoughEachByteComesInTime)
{
    // A byte every 20 ms never trips a 1 s idle time-out; the 300 ms deadline ends it.
    Script s;
    // 224 entries of one byte would take about 4.5 s, and no blank line ever completes the header,
    // so only a time limit can end this soon.
    for (char ch : std::string("HTTP/1.1 200 OK\r\nX-Pad: ") + std::string(200, 'p'))
        s.vReads.push_back(std::string(1, ch));
    s.dwSleepMs = 20;
    uint64_t qwStart = OSClock_GetMs();
    std::string strBody;
    // The result must be the deadline code, even though ScriptRead itself reports
    // SSLSOCKET_E_TIMEOUT when the time left is shorter than its pause.
    EXPECT_EQ(ReadReply(s, &strBody, 1000, 300), SMOHTTP_E_DEADLINE);
    uint64_t qwTook = OSClock_GetMs() - qwStart;
    // The lower bound shows that the reader did not give up early, with one pause of 20 ms as
    // tolerance. The upper bound stays below the idle limit of 1000 ms.
    EXPECT_GE(qwTook, 280u);
    EXPECT_LT(qwTook, 1000u);
}

TEST(HttpsReply, ReadCountStopsAtTheCountAndKeepsTheRestForTheNextRead)
{
    Script s;
    s.vReads = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"};
    TScHttpsReader *ptReader = new TScHttpsReader;
    ScHttpsReader_InitSource(ptReader, ScriptRead, &s, 1000, OSClock_GetMs() + 5000);
    ASSERT_EQ(ScHttpsReader_ReadHeader(ptReader), S_OK);
    uint32_t bHas = 0, dwLen = 0;
    // Header, then StartBody, then reads: the body length of 10 must be known before
    // SSLCommonFunc_ReadBytes can count against it. A failure here stops the test, as the reads
    // below would mean nothing.
    ASSERT_EQ(ScHttpsReader_StartBody(ptReader, &bHas, &dwLen), S_OK);
    EXPECT_EQ(bHas, 1u);
    EXPECT_EQ(dwLen, 10u);
    char ach[8];
    uint32_t dwRead = 0;
    // The source delivers header and body in one entry, so the six bytes not asked for must stay
    // with the reader.
    EXPECT_EQ(SSLCommonFunc_ReadBytes(ptReader, 4, ach, sizeof(ach), &dwRead), S_OK);
    EXPECT_EQ(std::string(ach, dwRead), "0123");
    // The rest: six bytes, more than this buffer holds.
    EXPECT_EQ(SSLCommonFunc_ReadBytes(ptReader, 6, ach, 4, &dwRead), SSLSOCKET_E_READ_LENGTH);
    EXPECT_EQ(std::string(ach, dwRead), "4567");
    // Reading to the end stops at the announced length: 4 + 4 + 2 makes the 10 bytes.
    EXPECT_EQ(SSLCommonFunc_ReadBytes(ptReader, SC_READ_TO_END, ach, sizeof(ach), &dwRead), S_OK);
    EXPECT_EQ(std::string(ach, dwRead), "89");
    delete ptReader;
}

}  // namespace
