// The one DNS codec of both resolvers: its query and its verdicts, chiefly
// where the two former readers differed (records under a non-zero reply
// code, over-long owner names).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/DnsMessage.h"
#include "oslayer/NetUtility.h"

namespace {

// Checks the codec without a network: the builder under test makes a query, and the helpers shape
// a reply around it for the parser. Answer takes the id and the question from that query, so a
// reply counts as its own unless a case pairs it with a different query. Record supplies the
// answer section, with owner, type and data chosen freely so that malformed records can be made
// too. The last checks send the same kind of failure reply through the reader in NetUtility, which
// is given just an id.
typedef std::vector<uint8_t> Bytes;

Bytes Query(uint16_t wType)
{
    // The builder wants room for the largest query whatever the name, so the buffer starts at full
    // size and is cut to the length it reports.
    Bytes v(DNSMESSAGE_MAX_QUERY);
    uint32_t dwLen = 0;
    EXPECT_EQ(DnsMessage_BuildQuery(0x1234, "cam", "lab.test", wType, v.data(), (uint32_t)v.size(), &dwLen), S_OK);
    v.resize(dwLen);
    return v;
}

void U16(Bytes &v, uint16_t w)
{
    v.push_back((uint8_t)(w >> 8));
    v.push_back((uint8_t)w);
}

// Keeps the id, writes a new header with one question and wAnswers records, then copies the
// question from byte 12 on. The count is not checked against vRecords.
Bytes Answer(const Bytes &vQuery, uint16_t wFlags, uint16_t wAnswers, const Bytes &vRecords)
{
    Bytes v(vQuery.begin(), vQuery.begin() + 2);
    U16(v, wFlags);
    U16(v, 1);
    U16(v, wAnswers);
    U16(v, 0);
    U16(v, 0);
    v.insert(v.end(), vQuery.begin() + 12, vQuery.end());
    v.insert(v.end(), vRecords.begin(), vRecords.end());
    return v;
}

// Class 1 and a lifetime of 60 seconds are fixed. The length field follows vData, so an AAAA
// record with 4 bytes is consistent in itself and wrong just for its type. The default owner
// points to the question name at offset 12.
Bytes Record(uint16_t wType, const Bytes &vData, const Bytes &vOwner = {0xC0, 0x0C})
{
    Bytes v(vOwner);
    U16(v, wType);
    U16(v, 1);
    v.insert(v.end(), {0, 0, 0, 60});
    U16(v, (uint16_t)vData.size());
    v.insert(v.end(), vData.begin(), vData.end());
    return v;
}

}  // namespace

TEST(DnsMessage, QueryCarriesTheDomainAndRefusesWhatCannotBeSent)
{
    Bytes vQuery = Query(DNSMESSAGE_TYPE_AAAA);
    // Id 0x1234, recursion desired, one question; host and domain are joined into cam.lab.test,
    // then type 28 and class 1.
    Bytes vExpect = {0x12, 0x34, 0x01, 0,   0,   1, 0,   0,   0,   0,   0, 0, 3,  'c', 'a',
                     'm',  3,    'l',  'a', 'b', 4, 't', 'e', 's', 't', 0, 0, 28, 0,   1};
    EXPECT_EQ(vQuery, vExpect);

    uint8_t aby[DNSMESSAGE_MAX_QUERY];
    uint32_t dwLen = 0;
    // This query would need 12 + 5 + 4 = 21 bytes, yet a buffer one byte below the maximum is
    // refused.
    EXPECT_EQ(DnsMessage_BuildQuery(1, "cam", nullptr, 1, aby, DNSMESSAGE_MAX_QUERY - 1, &dwLen), ERR_INVALID_ARG);
    EXPECT_EQ(DnsMessage_BuildQuery(1, nullptr, nullptr, 1, aby, sizeof(aby), &dwLen), ERR_INVALID_ARG);
    EXPECT_EQ(DnsMessage_BuildQuery(1, "cam", "lab..test", 1, aby, sizeof(aby), &dwLen), ERR_INVALID_ARG);
    EXPECT_EQ(DnsMessage_BuildQuery(1, "cam.", nullptr, 1, aby, sizeof(aby), nullptr), ERR_INVALID_ARG);
    // 253 characters make a 255-byte name, one more is too many.
    std::string strName;
    // 4 x (62 + 1) + 1 = 253 characters. On the wire the dots become length bytes, and the first
    // length byte and the closing zero add two: 255.
    for (int i = 0; i < 4; i++)
        strName += std::string(62, 'a') + ".";
    strName += "b";
    ASSERT_EQ(strName.size(), 253u);
    EXPECT_EQ(DnsMessage_BuildQuery(1, strName.c_str(), nullptr, 1, aby, sizeof(aby), &dwLen), S_OK);
    EXPECT_EQ(dwLen, 12u + 255 + 4);
    strName += "b";
    EXPECT_EQ(DnsMessage_BuildQuery(1, strName.c_str(), nullptr, 1, aby, sizeof(aby), &dwLen), ERR_INVALID_ARG);
}

// A reply code other than 0 outranks the records that come with it. The last row pairs an A reply
// with the AAAA query: the ids are equal, so the question type alone tells them apart.
TEST(DnsMessage, VerdictsOnOurAnswer)
{
    Bytes vA = Query(DNSMESSAGE_TYPE_A);
    Bytes vAAAA = Query(DNSMESSAGE_TYPE_AAAA);
    Bytes vAddr4 = {192, 0, 2, 10};
    Bytes vAddr6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0, 0x10};
    // An owner name of 256 bytes in labels: past what a name may be.
    Bytes vLongOwner;
    // Each label has the permitted 63 characters, so it is the total, 4 x 64 = 256 before the
    // closing zero, that breaks the limit.
    for (int i = 0; i < 4; i++) {
        vLongOwner.push_back(63);
        vLongOwner.insert(vLongOwner.end(), 63, 'x');
    }
    vLongOwner.insert(vLongOwner.end(), {0});
    struct {
        const char *pszWhat;
        const Bytes *pvQuery;
        Bytes vAnswer;
        EDnsVerdict eVerdict;
        uint8_t byCode;
        const char *pszAddr4;
        const char *pszAddr6;
    } cases[] = {
        {"A", &vA, Answer(vA, 0x8180, 1, Record(1, vAddr4)), DNSMESSAGE_ADDRESS, 0, "192.0.2.10", ""},
        {"AAAA", &vAAAA, Answer(vAAAA, 0x8180, 1, Record(28, vAddr6)), DNSMESSAGE_ADDRESS, 0, "",
         "2001:0db8:0000:0000:0000:0000:00ab:0010"},
        {"name error", &vA, Answer(vA, 0x8183, 0, {}), DNSMESSAGE_CODE, 3, "", ""},
        {"server failure carrying an A record", &vA, Answer(vA, 0x8182, 1, Record(1, vAddr4)), DNSMESSAGE_CODE, 2, "",
         ""},
        {"refusal carrying an A record", &vA, Answer(vA, 0x8185, 1, Record(1, vAddr4)), DNSMESSAGE_CODE, 5, "", ""},
        {"owner name over 255 bytes", &vA, Answer(vA, 0x8180, 1, Record(1, vAddr4, vLongOwner)), DNSMESSAGE_NO_ADDRESS,
         0, "", ""},
        {"AAAA of 4 bytes", &vAAAA, Answer(vAAAA, 0x8180, 1, Record(28, vAddr4)), DNSMESSAGE_NO_ADDRESS, 0, "", ""},
        {"answer to the A query for the AAAA one", &vAAAA, Answer(vA, 0x8180, 1, Record(1, vAddr4)),
         DNSMESSAGE_NOT_OURS, 0, "", ""},
    };
    for (auto &c : cases) {
        // A copy of its own size, so that a memory checker can notice a read past the end.
        std::vector<uint8_t> vExact(c.vAnswer);
        // Not filled in here: the checks below need the parser to set the code and both address
        // texts, also when it finds no address or a foreign reply.
        TDnsAnswer tAnswer;
        EXPECT_EQ(DnsMessage_ParseAnswer(c.pvQuery->data(), (uint32_t)c.pvQuery->size(), vExact.data(),
                                         (uint32_t)vExact.size(), &tAnswer),
                  c.eVerdict)
            << c.pszWhat;
        EXPECT_EQ(tAnswer.byCode, c.byCode) << c.pszWhat;
        EXPECT_STREQ(tAnswer.szAddr4, c.pszAddr4) << c.pszWhat;
        EXPECT_STREQ(tAnswer.szAddr6, c.pszAddr6) << c.pszWhat;
    }

    // The id-only reader takes no address from a failure either.
    Bytes vFail = Answer(vA, 0x8182, 1, Record(1, vAddr4));
    // A recognisable value that must survive the failed call.
    uint32_t dwAddr = 0xAAAAAAAAu;
    EXPECT_EQ(NetUtility_ParseDNSReply(0x1234, vFail.data(), (uint32_t)vFail.size(), &dwAddr), -1);
    EXPECT_EQ(dwAddr, 0xAAAAAAAAu);
    TDnsAnswer tAnswer;
    // A missing query or a missing result structure gives the verdict for a foreign reply.
    EXPECT_EQ(DnsMessage_ParseAnswer(nullptr, 0, vFail.data(), (uint32_t)vFail.size(), &tAnswer), DNSMESSAGE_NOT_OURS);
    EXPECT_EQ(DnsMessage_ParseAnswer(vA.data(), (uint32_t)vA.size(), vFail.data(), (uint32_t)vFail.size(), nullptr),
              DNSMESSAGE_NOT_OURS);
}
