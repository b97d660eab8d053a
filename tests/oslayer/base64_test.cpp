// Base64 against RFC 4648, its size checks, and the decoder's refusals.
#include "oslayer/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The buffer has eight spare characters filled with '#', so the character right after the text
// shows whether Base64_Encode wrote a terminator. That function returns the length only;
// Base64_EncodeText is the one that terminates.
std::string Encode(const std::string &str)
{
    std::string strOut(BASE64_ENCODED_LEN(str.size()) + 8, '#');
    int n = Base64_Encode(str.data(), str.size(), &strOut[0]);
    EXPECT_EQ(strOut[n], '#') << "no terminator may be written";
    return n < 0 ? "<error>" : strOut.substr(0, (size_t)n);
}

struct TPair {
    const char *pszData;
    const char *pszText;
};

// The lengths cover all three endings of a group: three bytes give no padding, two give one '=',
// and one gives two.
const TPair s_atRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"hi", "aGk="},
};

}  // namespace

TEST(Base64, Rfc4648VectorsBothWays)
{
    for (const TPair &t : s_atRfc4648) {
        SCOPED_TRACE(t.pszData);
        EXPECT_EQ(Encode(t.pszData), t.pszText);

        char sz[32];
        memset(sz, '#', sizeof(sz));
        EXPECT_EQ(Base64_EncodeText(t.pszData, sz, sizeof(sz)), (int)strlen(t.pszText));
        EXPECT_STREQ(sz, t.pszText);

        uint8_t aby[32];
        // The 0xEE fill proves that the zero after the data was written by the decoder and was not
        // there before.
        memset(aby, 0xEE, sizeof(aby));
        size_t n = strlen(t.pszData);
        ASSERT_EQ(Base64_Decode(t.pszText, aby, sizeof(aby)), (int)n);
        EXPECT_EQ(0, memcmp(aby, t.pszData, n));
        EXPECT_EQ(aby[n], 0) << "a zero byte follows the data";
    }
}

TEST(Base64, AllByteValuesRoundTrip)
{
    std::string str;
    for (int i = 0; i < 256; i++)
        str += (char)i;
    std::string strText = Encode(str);
    // The decoder sizes its output from the text before looking at padding: 256 bytes become 344
    // characters, and 344 / 4 * 3 + 1 = 259, three more than the data.
    std::vector<uint8_t> v(str.size() + 3);
    ASSERT_EQ(Base64_Decode(strText.c_str(), v.data(), v.size()), 256);
    EXPECT_EQ(0, memcmp(v.data(), str.data(), 256));
}

// Lengths are not 16-bit: 70000 bytes neither wrap nor truncate.
TEST(Base64, DataOver64KiB)
{
    std::string str(70000, '\0');
    // Adding i >> 8 keeps the pattern from repeating every 256 bytes, so data shifted by a
    // multiple of 256 would be noticed.
    for (size_t i = 0; i < str.size(); i++)
        str[i] = (char)(i * 31 + (i >> 8));
    std::string strText = Encode(str);
    // 70000 bytes make 23334 groups, the last one partial, and 23334 * 4 = 93336.
    ASSERT_EQ(strText.size(), 93336u);
    std::vector<uint8_t> v(strText.size() / 4 * 3 + 1);  // 70002 bytes before the padding
    ASSERT_EQ(Base64_Decode(strText.c_str(), v.data(), v.size()), 70000);
    EXPECT_EQ(0, memcmp(v.data(), str.data(), str.size()));
}

TEST(Base64, OutSizeLimits)
{
    char sz[16];
    // 3 bytes need 4 characters and a terminator; "ab" is sized as 8 + 1.
    struct {
        const char *pszText;
        size_t sizOut;
        int iResult;
    } atEncode[] = {
        {"abc", 5, 4},  {"abc", 4, -1},  {"ab", 9, 4}, {"ab", 8, -1},
        {"abcd", 9, 8}, {"abcd", 8, -1}, {"", 1, 0},   {"", 0, -1},
    };
    for (const auto &t : atEncode) {
        SCOPED_TRACE(testing::Message() << t.pszText << " size " << t.sizOut);
        memset(sz, '#', sizeof(sz));
        EXPECT_EQ(Base64_EncodeText(t.pszText, sz, t.sizOut), t.iResult);
        // A refused call must leave the buffer alone, even its first character.
        if (t.iResult < 0) {
            EXPECT_EQ(sz[0], '#');
        }
    }

    uint8_t aby[8];
    memset(aby, 0xEE, sizeof(aby));
    // The text holds two bytes, but its one group is counted as three plus the closing zero, so 3
    // is refused and 4 accepted. Even empty text needs one byte for that zero.
    EXPECT_EQ(Base64_Decode("aGk=", aby, 3), BASE64_ERR_SIZE);
    EXPECT_EQ(aby[0], 0xEE) << "nothing written";
    EXPECT_EQ(Base64_Decode("aGk=", aby, 4), 2);
    EXPECT_EQ(Base64_Decode("", aby, 0), BASE64_ERR_SIZE);
    EXPECT_EQ(Base64_Decode("", aby, 1), 0);
}

TEST(Base64, DecoderRefusesWhatIsNotBase64)
{
    // Covers white space inside a group, the URL-safe characters '-' and '_', misplaced '=', a
    // byte above 0x7F, and a bad group after a good one.
    const char *apszBad[] = {
        "aG k=", "aGk\n", "aG-=", "aG_=", "=Gk=", "a=k=", "aG=k", "Zm9v\x80Zm8=", "Zm9v!!!!",
    };
    for (const char *psz : apszBad) {
        SCOPED_TRACE(psz);
        uint8_t aby[16];
        memset(aby, 0xEE, sizeof(aby));
        EXPECT_EQ(Base64_Decode(psz, aby, sizeof(aby)), BASE64_ERR_FORMAT);
        // On a format error the first byte is zeroed even if a good group came before, as in the
        // last case, so the buffer reads as an empty string.
        EXPECT_EQ(aby[0], 0);
    }
}

TEST(Base64, DecoderIgnoresATrailingPartialGroup)
{
    // As the DDNS reply arrives: the text and its line end.
    uint8_t aby[16];
    EXPECT_EQ(Base64_Decode("Zm9vYg==\r\n", aby, sizeof(aby)), 4);
    // Comparing five bytes includes the zero after "foob".
    EXPECT_EQ(0, memcmp(aby, "foob", 5));
    // Five characters hold one whole group, giving three bytes, and the fifth is dropped. Three
    // characters hold no whole group, so the result is 0 and not an error.
    EXPECT_EQ(Base64_Decode("Zm9vY", aby, sizeof(aby)), 3);
    EXPECT_EQ(Base64_Decode("Zm9", aby, sizeof(aby)), 0);
}
