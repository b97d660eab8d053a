// The resolver's DNS messages: the query it encodes and how it judges an
// answer (only the answer to our own query and question counts; every read
// stays inside the datagram).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResolveDns.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Encodes into a buffer of the largest size and trims it to the length written. Answers are built
// from the result, and it is also what they are judged against. The check is an EXPECT because
// ASSERT macros cannot be used in a function that returns a value.
Bytes Query(const char *pszName, uint16_t wType, uint16_t wId = 0x1234, const char *pszDomain = nullptr)
{
    Bytes v(RESOLVEDNS_MAX_QUERY);
    uint32_t dwLen = 0;
    EXPECT_EQ(ResolveDns_BuildQuery(v.data(), (uint32_t)v.size(), wId, pszName, pszDomain, wType, &dwLen), S_OK);
    v.resize(dwLen);
    return v;
}

// High byte first, the order DNS uses for its numbers.
void U16(Bytes &v, uint16_t w)
{
    v.push_back((uint8_t)(w >> 8));
    v.push_back((uint8_t)w);
}

// An answer to vQuery: its header with the response bit and rcode, the
// question as asked, then the given records.
Bytes Answer(const Bytes &vQuery, uint16_t wAnswers, const Bytes &vRecords, uint16_t wFlags = 0x8180)
{
    // The id is copied from the query, which makes the answer belong to it. The default flags
    // 0x8180 are the response bit 0x8000, recursion desired 0x0100, recursion available 0x0080 and
    // a result code of 0.
    Bytes v(vQuery.begin(), vQuery.begin() + 2);
    U16(v, wFlags);
    U16(v, 1);
    // The count comes from the caller and is not derived from vRecords, so a case can announce a
    // record whose bytes are broken off.
    U16(v, wAnswers);
    U16(v, 0);
    U16(v, 0);
    // The question starts after the 12-byte header and is copied with the letter case of the
    // query.
    v.insert(v.end(), vQuery.begin() + 12, vQuery.end());
    v.insert(v.end(), vRecords.begin(), vRecords.end());
    return v;
}

// A record whose name points back at the question (0xC00C).
Bytes Record(uint16_t wType, const Bytes &vData)
{
    Bytes v = {0xC0, 0x0C};
    U16(v, wType);
    // Class 1 is IN. The four bytes after it are the time to live, 60 seconds, and then comes the
    // length of the data.
    U16(v, 1);
    v.insert(v.end(), {0, 0, 0, 60});
    U16(v, (uint16_t)vData.size());
    v.insert(v.end(), vData.begin(), vData.end());
    return v;
}

Bytes Cat(std::initializer_list<Bytes> l)
{
    Bytes v;
    for (auto &p : l)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

}  // namespace

TEST(EngineDnsQuery, EncodesTheNameWithTheServersDomain)
{
    // The domain is added only to a name without a dot, and a dot at its front is dropped. One dot
    // at the end of a name is allowed, while an empty label elsewhere fails. In pszWire the length
    // bytes are octal escapes, so a label that starts with a digit from 0 to 7 would run into its
    // escape.
    struct {
        const char *pszName;
        const char *pszDomain;
        const char *pszWire;  // labels as text, '|' for the length bytes we check by eye
        bool bOk;
    } cases[] = {
        {"cam.lab.test", nullptr, "\3cam\3lab\4test", true},
        {"cam", "lab.test", "\3cam\3lab\4test", true},
        {"cam", ".lab.test", "\3cam\3lab\4test", true},
        {"cam.x", "lab.test", "\3cam\1x", true},  // has a dot: no domain
        {"cam.lab.test.", nullptr, "\3cam\3lab\4test", true},
        {"cam..test", nullptr, "", false},
        {".cam", nullptr, "", false},
        {"", nullptr, "", false},
    };
    for (auto &c : cases) {
        uint8_t aby[RESOLVEDNS_MAX_QUERY];
        uint32_t dwLen = 0;
        // The two bytes of the id differ, so writing them in the wrong order would show.
        SCODE sc =
            ResolveDns_BuildQuery(aby, sizeof(aby), 0xBEEF, c.pszName, c.pszDomain, RESOLVEDNS_TYPE_AAAA, &dwLen);
        ASSERT_EQ(sc == S_OK, c.bOk) << c.pszName;
        if (!c.bOk)
            continue;
        size_t sizWire = std::strlen(c.pszWire);
        // Header 12, labels, a closing zero byte, then 2 bytes each for type and class. For
        // "cam.lab.test" the labels take 4 + 4 + 5 = 13 bytes, which makes 30.
        ASSERT_EQ(dwLen, 12 + sizWire + 1 + 4) << c.pszName;
        EXPECT_EQ(aby[0], 0xBE);
        EXPECT_EQ(aby[1], 0xEF);
        EXPECT_EQ(aby[2], 0x01);  // recursion desired
        EXPECT_EQ(aby[5], 1);     // one question
        EXPECT_EQ(std::memcmp(aby + 12, c.pszWire, sizWire), 0) << c.pszName;
        EXPECT_EQ(aby[12 + sizWire], 0);
        // The zero byte is followed by the type and the class, high byte first, so offsets 2 and 4
        // hold their low bytes.
        EXPECT_EQ(aby[12 + sizWire + 2], 28);  // AAAA
        EXPECT_EQ(aby[12 + sizWire + 4], 1);   // IN
    }
    // Labels of 64 bytes and names past 255 bytes cannot be carried.
    std::string strLong(64, 'a');
    uint8_t aby[RESOLVEDNS_MAX_QUERY];
    uint32_t dwLen = 0;
    EXPECT_EQ(ResolveDns_BuildQuery(aby, sizeof(aby), 1, strLong.c_str(), nullptr, 1, &dwLen), ERR_INVALID_ARG);
    std::string strHuge;
    // Nine labels of 30 letters, each with its dot, make 279 characters. Each label is short
    // enough by itself, so only the total length can be the cause of the refusal.
    for (int i = 0; i < 9; i++)
        strHuge += std::string(30, 'b') + ".";
    EXPECT_EQ(ResolveDns_BuildQuery(aby, sizeof(aby), 1, strHuge.c_str(), nullptr, 1, &dwLen), ERR_INVALID_ARG);
}

TEST(EngineDnsAnswer, OnlyOurAnswerCountsAndReadsStayInside)
{
    Bytes vA = Query("cam.lab.test", RESOLVEDNS_TYPE_A);
    Bytes vAAAA = Query("cam.lab.test", RESOLVEDNS_TYPE_AAAA);
    Bytes vAddr4 = {192, 0, 2, 10};
    Bytes vAddr6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    // The alias is "cam" followed by a pointer to offset 16. The question name starts at 12 and
    // its first label takes 4 bytes, so the pointer lands on "lab.test".
    Bytes vCname = Record(RESOLVEDNS_TYPE_CNAME, {3, 'c', 'a', 'm', 0xC0, 0x10});

    Bytes vWrongId = Answer(vA, 1, Record(1, vAddr4));
    // Changes the low byte of the id and leaves the rest a good answer.
    vWrongId[1] ^= 0xFF;
    Bytes vNotResponse = Answer(vA, 1, Record(1, vAddr4), 0x0100);
    Bytes vOtherName = Answer(Query("cam.lab.tesx", 1), 1, Record(1, vAddr4));
    Bytes vUpperCase = Answer(Query("CAM.Lab.test", 1), 1, Record(1, vAddr4));
    // A record name that runs to the end without a zero byte.
    Bytes vUnterminated = Answer(vA, 1, {3, 'w', 'w', 'w', 5, 'a', 'b', 'c', 'd', 'e', 7, 'x'});
    Bytes vTruncatedData = Answer(vA, 1, Record(1, vAddr4));
    // The record still announces 4 bytes of address, but only 2 are left.
    vTruncatedData.resize(vTruncatedData.size() - 2);
    // A label followed by a pointer, then the A record.
    Bytes vPlainA = Record(1, vAddr4);
    // Drops the 2-byte pointer from the front of the plain record and puts "www" plus the same
    // pointer in its place. The reader must step over 6 bytes of name to find the type.
    Bytes vLabelPointer =
        Answer(vA, 1, Cat({{3, 'w', 'w', 'w', 0xC0, 0x0C}, Bytes(vPlainA.begin() + 2, vPlainA.end())}));

    // NOT_OURS is for datagrams that do not match our query, REJECTED for a matching answer with
    // an error code in its flags (0x8183 and 0x8182 end in 3 and 2). ACCEPTED does not promise an
    // address: an alias alone, a broken record or a record of the wrong type is accepted with both
    // texts empty.
    struct {
        const char *pszWhat;
        Bytes vAnswer;
        const Bytes *pvQuery;
        EResolveDnsVerdict eVerdict;
        const char *pszAddr4;
        const char *pszAddr6;
    } cases[] = {
        {"A", Answer(vA, 1, Record(1, vAddr4)), &vA, RESOLVEDNS_ACCEPTED, "192.0.2.10", ""},
        {"CNAME then A", Answer(vA, 2, Cat({vCname, Record(1, vAddr4)})), &vA, RESOLVEDNS_ACCEPTED, "192.0.2.10", ""},
        {"AAAA in full", Answer(vAAAA, 1, Record(28, vAddr6)), &vAAAA, RESOLVEDNS_ACCEPTED, "",
         "2001:0db8:0000:0000:0000:0000:0000:0010"},
        {"CNAME only", Answer(vAAAA, 1, vCname), &vAAAA, RESOLVEDNS_ACCEPTED, "", ""},
        {"name error", Answer(vA, 0, {}, 0x8183), &vA, RESOLVEDNS_REJECTED, "", ""},
        {"server failure with a record", Answer(vA, 1, Record(1, vAddr4), 0x8182), &vA, RESOLVEDNS_REJECTED, "", ""},
        {"other id", vWrongId, &vA, RESOLVEDNS_NOT_OURS, "", ""},
        {"a query, not an answer", vNotResponse, &vA, RESOLVEDNS_NOT_OURS, "", ""},
        {"other question", vOtherName, &vA, RESOLVEDNS_NOT_OURS, "", ""},
        {"question in other case", vUpperCase, &vA, RESOLVEDNS_ACCEPTED, "192.0.2.10", ""},
        {"short", Bytes(vA.begin(), vA.begin() + 10), &vA, RESOLVEDNS_NOT_OURS, "", ""},
        {"question cut", Bytes(vA.begin(), vA.end() - 3), &vA, RESOLVEDNS_NOT_OURS, "", ""},
        {"unterminated record name", vUnterminated, &vA, RESOLVEDNS_ACCEPTED, "", ""},
        {"record data cut", vTruncatedData, &vA, RESOLVEDNS_ACCEPTED, "", ""},
        {"label and pointer", vLabelPointer, &vA, RESOLVEDNS_ACCEPTED, "192.0.2.10", ""},
        {"A record to an AAAA query", Answer(vAAAA, 1, Record(1, vAddr4)), &vAAAA, RESOLVEDNS_ACCEPTED, "", ""},
    };
    for (auto &c : cases) {
        // Exactly sized heap copies: any read past the end is caught.
        std::vector<uint8_t> vExact(c.vAnswer);
        TResolveOut tOut;
        // Cleared so that an address the parser does not set compares as an empty text.
        std::memset(&tOut, 0, sizeof(tOut));
        EXPECT_EQ(ResolveDns_ParseAnswer(vExact.data(), (uint32_t)vExact.size(), c.pvQuery->data(),
                                         (uint32_t)c.pvQuery->size(), &tOut),
                  c.eVerdict)
            << c.pszWhat;
        EXPECT_STREQ(tOut.szAddr4, c.pszAddr4) << c.pszWhat;
        EXPECT_STREQ(tOut.szAddr6, c.pszAddr6) << c.pszWhat;
    }
}
