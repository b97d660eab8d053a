// Address checks and the DNS reply parser, as tables of texts and of crafted
// reply bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"

namespace {

// Checks the address helpers and the reply parser against tables, with no name server involved.
// Small builders append to a byte vector: Header and PutName make the front of a reply, Reply adds
// a fixed question for cam.example, and Record and Cat supply the answers. Some rows then change
// or cut single bytes, which relies on the fixed offsets of that question. The resolver itself is
// called just with arguments it must refuse or with a literal address, so no reply is ever
// awaited.
typedef std::vector<uint8_t> Bytes;

void Put16(Bytes &b, uint16_t w)
{
    b.push_back((uint8_t)(w >> 8));
    b.push_back((uint8_t)w);
}

// Writes a name as length-prefixed labels with a closing zero: "cam.example" becomes 3 cam 7
// example 0, 13 bytes. An empty string gives just the zero, the root name. Label lengths are not
// checked, so callers must keep them within 63.
void PutName(Bytes &b, const std::string &strName)
{
    size_t sizStart = 0;
    while (sizStart < strName.size()) {
        size_t sizDot = strName.find('.', sizStart);
        // The last label has no dot after it and runs to the end of the text.
        if (sizDot == std::string::npos)
            sizDot = strName.size();
        b.push_back((uint8_t)(sizDot - sizStart));
        b.insert(b.end(), strName.begin() + (long)sizStart, strName.begin() + (long)sizDot);
        sizStart = sizDot + 1;
    }
    b.push_back(0);
}

Bytes Header(uint16_t wId, uint16_t wFlags, uint16_t wQd, uint16_t wAn)
{
    Bytes b;
    Put16(b, wId);
    Put16(b, wFlags);
    Put16(b, wQd);
    Put16(b, wAn);
    Put16(b, 0);
    Put16(b, 0);
    return b;
}

// A reply to "cam.example" with the given answers appended raw.
Bytes Reply(uint16_t wFlags, uint16_t wAn, const Bytes &answers, uint16_t wId = 0x1234)
{
    // The layout is fixed: header at 0 to 11, name at 12 to 24, type at 25 and 26, class at 27 and
    // 28, answers from 29. Rows that patch b[5] or b[26] depend on it, so a different question
    // name would shift their target.
    Bytes b = Header(wId, wFlags, 1, wAn);
    PutName(b, "cam.example");
    Put16(b, 1);
    Put16(b, 1);
    b.insert(b.end(), answers.begin(), answers.end());
    return b;
}

// One record whose owner is a pointer to the question name (offset 12).
Bytes Record(uint16_t wType, const Bytes &data, const Bytes &owner = {0xC0, 0x0C})
{
    Bytes b = owner;
    Put16(b, wType);
    Put16(b, 1);
    // The upper and lower half of the 32-bit lifetime: 0 and 60 make 60 seconds.
    Put16(b, 0);
    Put16(b, 60);
    // Taken from the data as given, so a row can build an A record that honestly declares 2 bytes.
    Put16(b, (uint16_t)data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (auto &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A name written out in full, without compression. It serves as CNAME data and, in some rows, as a
// record's owner.
Bytes CnameData(const std::string &strName)
{
    Bytes b;
    PutName(b, strName);
    return b;
}

const Bytes kAddr1 = {192, 0, 2, 7};
const Bytes kAddr2 = {198, 51, 100, 9};

}  // namespace

// The rows cover range, number of parts, stray characters and empty parts. A leading zero is
// refused as well, because other converters would read that part as octal.
TEST(NetUtility, IsValidIP)
{
    struct {
        const char *psz;
        int bValid;
    } cases[] = {
        {"192.168.0.1", 1},      {"0.0.0.0", 1}, {"255.255.255.255", 1}, {"1.2.3.256", 0}, {"1.2.3.4.5", 0},
        {"1234.1.1.1", 0},       {"1.2.3", 0},   {"192.168.0.1a", 0},    {"a.1.2.3", 0},   {"1.2.3.4 ", 0},
        {"192.168.100.1000", 0},  // 16 characters
        {"10..20.3", 0},          // the scan passes it; no converter reads it as 10.0.20.3
        {"010.1.1.1", 0},         // inet_addr would read octal 8
        {".1.2.3", 0},           {"1.2.3.", 0},
    };
    for (auto &tc : cases)
        EXPECT_EQ(NetUtility_IsValidIP(tc.psz, (int)strlen(tc.psz)), tc.bValid) << tc.psz;
    // The length bounds the read: no terminator needed.
    EXPECT_EQ(NetUtility_IsValidIP("10.0.0.1999", 8), 1);
    EXPECT_EQ(NetUtility_IsValidIP(nullptr, 7), 0);
}

TEST(NetUtility, IsValidMACAddr)
{
    EXPECT_EQ(NetUtility_IsValidMACAddr("0002D1AABBCC", 12), 1);
    EXPECT_EQ(NetUtility_IsValidMACAddr("0002d1aabbcc", 12), 1);
    EXPECT_EQ(NetUtility_IsValidMACAddr("0002D1AABBCG", 12), 0);
    EXPECT_EQ(NetUtility_IsValidMACAddr("0002D1AABBC", 11), 0);
    EXPECT_EQ(NetUtility_IsValidMACAddr(nullptr, 12), 0);
    // The capture starts here, so the expected text belongs to the 17-character form with colons
    // alone.
    testing::internal::CaptureStdout();
    EXPECT_EQ(NetUtility_IsValidMACAddr("00:02:D1:AA:BB:CC", 17), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[NetUtility_IsValidMACAddr] Invalid MAC address length\r\n");
}

TEST(NetUtility, AddressClasses)
{
    struct {
        const char *psz;
        int iClass;
    } cases[] = {
        {"0.0.0.0", 0},     {"10..1.1", 0},        {"bogus", 0},       {"10.0.0.1", 1},    {"10.255.255.255", 1},
        {"172.16.0.1", 1},  {"172.31.255.255", 1}, {"192.168.0.1", 1}, {"172.32.0.1", 2},  {"172.15.255.255", 2},
        {"192.169.0.1", 2}, {"11.0.0.1", 2},       {"127.0.0.1", 2},   {"169.254.0.1", 3}, {"169.254.255.255", 3},
        {"169.253.0.1", 2}, {"169.255.0.1", 2},
    };
    for (auto &tc : cases) {
        int iLen = (int)strlen(tc.psz);
        EXPECT_EQ(NetUtility_GetIPClass(tc.psz, iLen), tc.iClass) << tc.psz;
        // The two yes-or-no helpers must agree with the class for the same text.
        EXPECT_EQ(NetUtility_IsPrivateIP(tc.psz, iLen), tc.iClass == 1) << tc.psz;
        EXPECT_EQ(NetUtility_IsLinkLocalIP(tc.psz, iLen), tc.iClass == 3) << tc.psz;
    }
}

TEST(NetUtility, SocketHelpersRefuseMinusOne)
{
    int aSock[2] = {-1, -1};
    EXPECT_EQ(NetUtility_SetNonBlocking(-1), -1);
    EXPECT_EQ(NetUtility_SetReuseAddr(-1), -1);
    EXPECT_EQ(NetUtility_CloseSocket(&aSock[0]), -1);
    EXPECT_EQ(NetUtility_CloseSockets(nullptr, 2), -1);
    EXPECT_EQ(NetUtility_CloseSockets(aSock, 0), -1);
    // Now the array holds a -1 and a real socket. Closing both must succeed in spite of the unused
    // entry and set the closed one to -1.
    aSock[1] = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(NetUtility_SetNonBlocking(aSock[1]), 0);
    EXPECT_EQ(NetUtility_SetReuseAddr(aSock[1]), 0);
    EXPECT_EQ(NetUtility_CloseSockets(aSock, 2), 0);
    EXPECT_EQ(aSock[1], -1);

    uint32_t dwElapsed = 99;
    // A start 3500 ms ago exceeds the limit of 3 seconds, and the elapsed time is reported in
    // whole seconds, so 3.
    EXPECT_EQ(NetUtility_IsTimedOut(OSClock_GetMs() - 3500, 3, &dwElapsed), 1);
    EXPECT_EQ(dwElapsed, 3u);
    // The elapsed time is optional; null is accepted.
    EXPECT_EQ(NetUtility_IsTimedOut(OSClock_GetMs(), 3, nullptr), 0);
}

// The parser is called with id 0x1234, which Reply also uses unless a row passes another. A row
// that expects failure has an empty address.
TEST(NetUtility, ParseDNSReplyFixtures)
{
    Bytes nameLoop = {0xC0, 0x0C};  // a pointer to itself is skipped, never followed
    Bytes longLabel(1, 0x3F);
    longLabel.resize(64, 'a');
    struct {
        const char *pszWhat;
        Bytes reply;
        int iResult;
        Bytes addr;
    } cases[] = {
        {"one A", Reply(0x8180, 1, Record(1, kAddr1)), 0, kAddr1},
        {"two A: the first", Reply(0x8180, 2, Cat({Record(1, kAddr1), Record(1, kAddr2)})), 0, kAddr1},
        {"CNAME then A", Reply(0x8180, 2, Cat({Record(5, CnameData("real.example")), Record(1, kAddr2)})), 0, kAddr2},
        {"CNAME chain then A",
         Reply(0x8180, 3,
               Cat({Record(5, CnameData("b.example")), Record(5, CnameData("c.example")),
                    Record(1, kAddr1, CnameData("c.example"))})),
         0, kAddr1},
        {"CNAME only", Reply(0x8180, 1, Record(5, CnameData("real.example"))), -1, {}},
        {"name error", Reply(0x8183, 0, {}), NETUTIL_E_NAME_NOT_FOUND, {}},
        {"name error of another id", Reply(0x8183, 0, {}, 0x4321), -1, {}},
        {"code 7 is no name error", Reply(0x8187, 0, {}), -1, {}},
        {"server failure", Reply(0x8182, 0, {}), -1, {}},
        {"other id", Reply(0x8180, 1, Record(1, kAddr1), 0x1235), -1, {}},
        {"a query, not a reply", Reply(0x0100, 1, Record(1, kAddr1)), -1, {}},
        {"no answer", Reply(0x8180, 0, {}), -1, {}},
        {"answer count beyond the data", Reply(0x8180, 2, Record(5, CnameData("x.example"))), -1, {}},
        {"MX answer", Reply(0x8180, 1, Record(15, {0, 10, 0})), -1, {}},
        {"A of 2 bytes", Reply(0x8180, 1, Record(1, {192, 0})), -1, {}},
        {"A data cut short",
         [] {
             Bytes b = Reply(0x8180, 1, Record(1, kAddr1));
             // Three address bytes remain while the record declares four.
             b.resize(b.size() - 1);
             return b;
         }(),
         -1,
         {}},
        {"header only", Header(0x1234, 0x8180, 1, 1), -1, {}},
        {"shorter than a header", {0x12, 0x34, 0x81}, -1, {}},
        {"empty", {}, -1, {}},
        {"two questions",
         [] {
             Bytes b = Reply(0x8180, 1, Record(1, kAddr1));
             // Low byte of the question count in the header.
             b[5] = 2;
             return b;
         }(),
         -1,
         {}},
        {"question of type AAAA",
         [] {
             Bytes b = Reply(0x8180, 1, Record(1, kAddr1));
             // Low byte of the question type: 28 is AAAA, although the record that follows is an
             // A.
             b[26] = 28;
             return b;
         }(),
         -1,
         {}},
        {"question name runs off the end", Cat({Header(0x1234, 0x8180, 1, 1), {5, 'a', 'b'}}), -1, {}},
        {"question name without end",
         [] {
             Bytes b = Header(0x1234, 0x8180, 1, 1);
             // Filled with ones, the bytes read as endless labels of length 1 and no closing zero
             // ever comes. With 300 bytes the name also passes the limit of 255.
             b.resize(12 + 300, 1);
             return b;
         }(),
         -1,
         {}},
        {"label over 63 in the question", Cat({Header(0x1234, 0x8180, 1, 1), longLabel, {0, 0, 1, 0, 1}}), -1, {}},
        {"reserved label kind 0x80", Reply(0x8180, 1, Record(1, kAddr1, {0x80, 0x0C})), -1, {}},
        {"pointer with top bits 0xC1", Reply(0x8180, 1, Record(1, kAddr1, {0xC1, 0x00})), 0, kAddr1},
        {"pointer to itself", Reply(0x8180, 1, Record(1, kAddr1, nameLoop)), 0, kAddr1},
        {"pointer cut in half", Cat({Reply(0x8180, 1, {}), {0xC0}}), -1, {}},
        {"root owner name", Reply(0x8180, 1, Record(1, kAddr2, {0})), 0, kAddr2},
        {"literal owner name", Reply(0x8180, 1, Record(1, kAddr2, CnameData("cam.example"))), 0, kAddr2},
        {"CNAME length past the end",
         [] {
             Bytes b = Reply(0x8180, 1, Record(5, CnameData("x.example")));
             // The record still declares the 11 bytes of the full name, but 8 are left.
             b.resize(b.size() - 3);
             return b;
         }(),
         -1,
         {}},
    };
    for (auto &tc : cases) {
        // On failure the output must keep this value; a partly written address would show.
        uint32_t dwAddr = 0xAAAAAAAAu;
        // An exact-size heap copy: ASan sees every read past the end.
        std::vector<uint8_t> exact(tc.reply.begin(), tc.reply.end());
        // The empty row is passed as a null pointer with length 0.
        uint8_t *pby = exact.empty() ? nullptr : exact.data();
        EXPECT_EQ(NetUtility_ParseDNSReply(0x1234, pby, (uint32_t)exact.size(), &dwAddr), tc.iResult) << tc.pszWhat;
        // Both sides are compared as bytes in memory, so the result must be in network order on
        // any machine.
        if (tc.iResult == 0)
            EXPECT_EQ(Bytes((uint8_t *)&dwAddr, (uint8_t *)&dwAddr + 4), tc.addr) << tc.pszWhat;
        else
            EXPECT_EQ(dwAddr, 0xAAAAAAAAu) << tc.pszWhat << ": address written on failure";
    }
}

TEST(NetUtility, DNSResolveArgumentsAndLiterals)
{
    uint32_t dwAddr = 0;
    uint32_t dwServer = htonl(0x7F000001u);
    // A missing server has a message of its own; the null name, zero time-out and null result
    // share the second one. The capture also fixes their order.
    testing::internal::CaptureStdout();
    EXPECT_EQ(NetUtility_DNSResolve(0, "cam.example", 1, &dwAddr), -1);
    EXPECT_EQ(NetUtility_DNSResolve(dwServer, nullptr, 1, &dwAddr), -1);
    EXPECT_EQ(NetUtility_DNSResolve(dwServer, "cam.example", 0, &dwAddr), -1);
    EXPECT_EQ(NetUtility_DNSResolve(dwServer, "cam.example", 1, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[NetUtility_DNSResolve] Need DNS server IP\r\n"
                                                      "[NetUtility_DNSResolve] Invalid argument\r\n"
                                                      "[NetUtility_DNSResolve] Invalid argument\r\n"
                                                      "[NetUtility_DNSResolve] Invalid argument\r\n");

    // Names no query can carry are refused before anything is sent.
    std::string strLong(64, 'a');
    // An empty name, empty labels, a label of 64 characters where 63 is the limit, and a text that
    // is no valid address literal and has an empty label as a name. The array points into strLong,
    // which must not change while it is in use.
    const char *apszBad[] = {"", "a..b", ".a", strLong.c_str(), "10..20.3"};
    for (const char *psz : apszBad)
        EXPECT_EQ(NetUtility_DNSResolve(dwServer, psz, 1, &dwAddr), -1) << psz;
    std::string strHuge;
    // 64 x 4 = 256 characters. The labels are short enough on their own, so it is the total length
    // that rules the name out.
    for (int i = 0; i < 64; ++i)
        strHuge += "abc.";
    EXPECT_EQ(NetUtility_DNSResolve(dwServer, strHuge.c_str(), 1, &dwAddr), -1);

    EXPECT_EQ(NetUtility_DNSResolve(dwServer, "192.0.2.33", 1, &dwAddr), 0);
    EXPECT_EQ(dwAddr, htonl(0xC0000221u));
}
