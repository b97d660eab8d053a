// Discovery datagrams: hand-made replies beside what parsing must make of
// them, and the queries and acknowledgements the engine sends.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "DRMPacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes one item as type byte, length byte, value. The length is cast to a single byte, so a
// value must stay within 255 bytes or the item would state a wrong size; the longest one used here
// is the 60-byte name. Boxes are built the same way, with encoded items as their value.
Bytes Item(uint8_t byType, const Bytes &value)
{
    Bytes b;
    b.reserve(2 + value.size());  // GCC 12 at -O3 misjudges the growing insert (array-bounds)
    b.push_back(byType);
    b.push_back((uint8_t)value.size());
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// Gives the characters without a terminating zero, since the length byte alone marks where a text
// ends in the datagram.
Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Type 2, then the request id with its low byte first: 01 02 03 04 reads as 0x04030201.
const Bytes kHead = {2, 0x01, 0x02, 0x03, 0x04};
const Bytes kName = Item(1, Text("Lobby"));
const Bytes kMac = Item(2, {0x00, 0x02, 0xD1, 0x0A, 0x0B, 0x0C});
const Bytes kIp = Item(3, {192, 0, 2, 10});
const Bytes kPort80 = Item(6, {80, 0});
// Low byte first: 0x2A + 0x02 * 256 = 42 + 512 = 554.
const Bytes kPort2 = Item(7, {0x2A, 0x02});
const Bytes kShort = Item(8, Text("ab"));
const Bytes kModel = Item(9, Text("CAM1000"));
const Bytes kFlags = Item(16, {0x01, 0x00, 0x02, 0x00});

// Wraps the given sub-items in an item of type 4, behind a header, name, MAC and address that are
// all valid. Ports, texts and flags count only inside that box, so a test that uses this varies
// nothing but the box.
Bytes Reply(const Bytes &box)
{
    return Cat({kHead, kName, kMac, kIp, Item(4, box)});
}

// Clears the packet first, so a field that the datagram does not carry reads as zero or empty. The
// rows that expect an empty model rely on this.
int Parse(const Bytes &b, TDRMPacket *pt)
{
    std::memset(pt, 0, sizeof(*pt));
    return DRMPacket_Parse(b.data(), (uint32_t)b.size(), pt);
}

}  // namespace

TEST(DRMPacketParse, FullReplySetsEveryField)
{
    TDRMPacket t;
    // The type 5 item stands after the box, at the top level, so this also shows that parsing goes
    // on once a box is done.
    Bytes b = Cat({Reply(Cat({kPort80, kPort2, kShort, kModel, kFlags})), Item(5, {9, 8, 7, 6})});
    ASSERT_EQ(Parse(b, &t), 0);
    EXPECT_EQ(t.dwType, 2u);
    EXPECT_EQ(t.dwRequestId, 0x04030201u);
    EXPECT_STREQ(t.szName, "Lobby");
    const uint8_t abyMac[6] = {0x00, 0x02, 0xD1, 0x0A, 0x0B, 0x0C};
    EXPECT_EQ(std::memcmp(t.abyMAC, abyMac, 6), 0);
    const uint8_t abyIp[4] = {192, 0, 2, 10};
    EXPECT_EQ(std::memcmp(t.abyIPAddr, abyIp, 4), 0);
    // Ports and flags are carried little-endian and kept as sent.
    EXPECT_EQ(t.wHTTPPort, 80);
    EXPECT_EQ(t.wPort2, 554);
    EXPECT_EQ(t.dwFlags, 0x00020001u);
    EXPECT_STREQ(t.szShortText, "ab");
    EXPECT_STREQ(t.szModelName, "CAM1000");
    // The bytes 9, 8, 7, 6 were sent low byte first, which makes 0x06070809.
    EXPECT_EQ(t.dwValue, 0x06070809u);
}

TEST(DRMPacketParse, Cases)
{
    // A box that parses on its own, so a row that adds one bad item to it can fail only because of
    // that item.
    const Bytes kGoodBox = Cat({kPort80, kModel});
    // Two rules meet in this table. A bad sub-item ends its box without an error and keeps what
    // was read before it, so the reply fails only if no port had been seen by then. A bad item at
    // the top level rejects the whole datagram, even when a good box is present. For example, the
    // sub-item {9, 30, 'x'} claims 30 bytes but has one, and the port before it still makes the
    // reply valid.
    struct Case {
        const char *pszWhat;
        Bytes data;
        int iResult;
        const char *pszModel;  // expected model text when parsed
    } cases[] = {
        {"minimal reply: header and a port", Cat({kHead, Item(4, kPort80)}), 0, ""},
        {"no HTTP port", Reply(Cat({kPort2, kModel})), -1, nullptr},
        {"HTTP port 0", Reply(Item(6, {0, 0})), -1, nullptr},
        {"unknown sub-item before the port hides it", Reply(Cat({Item(12, {1}), kPort80})), -1, nullptr},
        {"unknown sub-item after the port ends the box quietly", Reply(Cat({kPort80, Item(12, {1}), kModel})), 0, ""},
        {"short text of 6 bytes ends the box", Reply(Cat({kPort80, Item(8, Text("abcdef")), kModel})), 0, ""},
        {"model of 41 bytes ends the box", Reply(Cat({kPort80, Item(9, Bytes(41, 'm'))})), 0, ""},
        {"port of 3 bytes ends the box", Reply(Cat({Item(6, {80, 0, 0}), kModel})), -1, nullptr},
        {"sub-item cut off by the box end", Cat({kHead, Item(4, Cat({kPort80, Bytes{9, 30, 'x'}}))}), 0, ""},
        {"lone byte left in the box", Cat({kHead, Item(4, Cat({kPort80, Bytes{9}}))}), 0, ""},
        {"empty model is kept empty", Reply(Cat({Item(9, {}), kPort80})), 0, ""},
        {"a second box adds the port", Cat({kHead, Item(4, kModel), Item(4, kPort80)}), 0, "CAM1000"},
        {"empty datagram", {}, -1, nullptr},
        {"4 bytes", {2, 1, 2, 3}, -1, nullptr},
        {"header only (no port)", kHead, -1, nullptr},
        {"item longer than the datagram", Cat({kHead, Item(4, kGoodBox), Bytes{1, 9, 'a'}}), -1, nullptr},
        {"one byte left over", Cat({kHead, Item(4, kGoodBox), Bytes{1}}), -1, nullptr},
        {"two bytes left over", Cat({kHead, Item(4, kGoodBox), Bytes{5, 0}}), -1, nullptr},
        {"empty name", Cat({kHead, Item(1, {}), Item(4, kGoodBox)}), -1, nullptr},
        {"empty box", Cat({kHead, Item(4, {}), Item(4, kGoodBox)}), -1, nullptr},
        {"MAC of 5 bytes", Cat({kHead, Item(2, {1, 2, 3, 4, 5}), Item(4, kGoodBox)}), -1, nullptr},
        {"address of 6 bytes", Cat({kHead, Item(3, {1, 2, 3, 4, 5, 6}), Item(4, kGoodBox)}), -1, nullptr},
        {"value of 2 bytes", Cat({kHead, Item(5, {1, 2}), Item(4, kGoodBox)}), -1, nullptr},
        {"item type 0", Cat({kHead, Item(0, {1}), Item(4, kGoodBox)}), -1, nullptr},
        {"item type 6 at the top", Cat({kHead, Item(6, {80, 0}), Item(4, kGoodBox)}), -1, nullptr},
    };
    for (const Case &c : cases) {
        TDRMPacket t;
        EXPECT_EQ(Parse(c.data, &t), c.iResult) << c.pszWhat;
        if (c.iResult == 0 && c.pszModel) {
            EXPECT_STREQ(t.szModelName, c.pszModel) << c.pszWhat;
        }
    }
}

TEST(DRMPacketParse, LongNameIsCutTo40AndNullArgumentsFail)
{
    TDRMPacket t;
    std::string strLong(60, 'n');
    // Marks the 40th byte, the last one that must survive, so a cut one byte too early would show.
    strLong[39] = 'X';
    ASSERT_EQ(Parse(Cat({kHead, Item(1, Text(strLong)), Item(4, kPort80)}), &t), 0);
    EXPECT_EQ(std::string(t.szName), strLong.substr(0, 40));

    Bytes b = Reply(kPort80);
    EXPECT_EQ(DRMPacket_Parse(nullptr, 10, &t), -1);
    EXPECT_EQ(DRMPacket_Parse(b.data(), (uint32_t)b.size(), nullptr), -1);
    // A length shorter than the buffer is all that is read.
    EXPECT_EQ(DRMPacket_Parse(b.data(), (uint32_t)b.size() - 1, &t), -1);
}

TEST(DRMPacketBuild, QueriesAndAcknowledgements)
{
    uint8_t aby[DRMPACKET_MAX_SIZE];
    uint32_t dwLen = 0;
    TDRMPacket t;
    std::memset(&t, 0, sizeof(t));
    // The MAC is still all zero, and a search then carries no MAC item: one type byte and four id
    // bytes make up the whole query.
    t.dwType = DRMPACKET_TYPE_SEARCH;
    t.dwRequestId = 0x11223344;
    ASSERT_EQ(DRMPacket_Build(aby, sizeof(aby), &dwLen, &t), 0);
    EXPECT_EQ(Bytes(aby, aby + dwLen), (Bytes{1, 0x44, 0x33, 0x22, 0x11}));

    const uint8_t abyMac[6] = {0x00, 0x02, 0xD1, 0xAA, 0xBB, 0xCC};
    std::memcpy(t.abyMAC, abyMac, 6);
    ASSERT_EQ(DRMPacket_Build(aby, sizeof(aby), &dwLen, &t), 0);
    EXPECT_EQ(Bytes(aby, aby + dwLen), (Bytes{1, 0x44, 0x33, 0x22, 0x11, 2, 6, 0x00, 0x02, 0xD1, 0xAA, 0xBB, 0xCC}));
    // Header 5 + item head 2 + MAC 6 = 13 bytes, so 13 is an exact fit and 12 is one too few.
    EXPECT_EQ(DRMPacket_Build(aby, 13, &dwLen, &t), 0);
    EXPECT_EQ(DRMPacket_Build(aby, 12, &dwLen, &t), -1);

    // The MAC set above is still in the packet, yet an acknowledgement is the bare 5-byte header.
    t.dwType = DRMPACKET_TYPE_ACK;
    ASSERT_EQ(DRMPacket_Build(aby, sizeof(aby), &dwLen, &t), 0);
    EXPECT_EQ(dwLen, 5u);
    EXPECT_EQ(DRMPacket_Build(aby, 4, &dwLen, &t), -1);

    // Each row spoils one thing: a type that cannot be built (4 and 0), a buffer smaller than the
    // header, or a missing place for the length.
    struct {
        uint32_t dwType;
        uint32_t dwSize;
        bool bNull;
    } refused[] = {{4, sizeof(aby), false},
                   {0, sizeof(aby), false},
                   {DRMPACKET_TYPE_ACK, 2, false},
                   {DRMPACKET_TYPE_ACK, sizeof(aby), true}};
    for (auto &r : refused) {
        t.dwType = r.dwType;
        EXPECT_EQ(DRMPacket_Build(aby, r.dwSize, r.bNull ? nullptr : &dwLen, &t), -1) << r.dwType;
    }
}

TEST(DRMPacketBuild, ReplyShapedTypes)
{
    uint8_t aby[DRMPACKET_MAX_SIZE];
    uint32_t dwLen = 0;
    TDRMPacket t;
    std::memset(&t, 0, sizeof(t));
    t.dwType = 17;
    t.dwRequestId = 1;
    std::strcpy(t.szName, "cam");
    const uint8_t abyMac[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(t.abyMAC, abyMac, 6);
    std::strcpy(t.szModelName, "M1");
    t.dwValue = 0x0A0B0C0D;
    ASSERT_EQ(DRMPacket_Build(aby, sizeof(aby), &dwLen, &t), 0);
    // Here item 4 holds the model as plain text, not a box of sub-items as in the replies parsed
    // above.
    Bytes want = Cat({Bytes{17, 1, 0, 0, 0}, Item(1, Text("cam")), Item(2, {1, 2, 3, 4, 5, 6}), Item(4, Text("M1")),
                      Item(5, {0x0D, 0x0C, 0x0B, 0x0A})});
    EXPECT_EQ(Bytes(aby, aby + dwLen), want);

    // Name and model are optional; MAC and value are not.
    t.szName[0] = '\0';
    t.szModelName[0] = '\0';
    // Without name and model: header 5 + MAC item 8 + value item 6 = 19 bytes. A size of 18 cuts
    // into the value item and 12 into the MAC item, so both must fail.
    ASSERT_EQ(DRMPacket_Build(aby, 19, &dwLen, &t), 0);
    EXPECT_EQ(dwLen, 19u);
    EXPECT_EQ(DRMPacket_Build(aby, 18, &dwLen, &t), -1);
    EXPECT_EQ(DRMPacket_Build(aby, 12, &dwLen, &t), -1);
}
