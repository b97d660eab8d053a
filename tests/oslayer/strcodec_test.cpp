// The DDNS service's text codec: sizes, round trips from every starting
// index, and the decoder's refusals.
#include "QUORStrCodecPriv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Encodes byte strings, decodes them again and compares, with a chosen starting index in place of
// the clock wherever a test needs repeatable text. EncodeFrom and Decode wrap the calling pattern
// of the codec: ask for the needed size, allocate it, then pass that size by pointer. Decode folds
// data and error code into one string, so a single comparison covers both outcomes. The tests
// share only constants and can run in any order.
const char s_szAlphabet[] = QUORSTRCODEC_ALPHABET;

// Returns the text without its closing zero, which the size from GetEncodedSize includes. The '#'
// fill makes a terminator that was not written show up in the check after the call.
std::string EncodeFrom(uint32_t dwStart, const std::string &str)
{
    size_t siz = QUORStrCodec_GetEncodedSize(str.size());
    std::string strOut(siz, '#');
    int n = QUORStrCodec_EncodeFrom(dwStart, str.data(), str.size(), &strOut[0], &siz);
    EXPECT_GE(n, 0);
    // EXPECT_GE does not leave the function, so this return keeps a negative n from being cast to
    // a huge index.
    if (n < 0)
        return "";
    EXPECT_EQ(strOut[(size_t)n], '\0');
    return strOut.substr(0, (size_t)n);
}

// Decoded text, or the code as "E<code>".
std::string Decode(const std::string &strText)
{
    size_t siz = QUORStrCodec_GetDecodedSize(strText.size());
    // The fill is non-zero, so a zero found behind the data was written by the decoder. The extra
    // byte keeps the vector from being empty even for a size of 0.
    std::vector<uint8_t> v(siz + 1, 0xEE);
    int n = QUORStrCodec_Decode(strText.data(), strText.size(), v.data(), &siz);
    if (n < 0)
        return "E" + std::to_string(n);
    EXPECT_EQ(v[(size_t)n], 0) << "a zero byte follows the data";
    return std::string(reinterpret_cast<const char *>(v.data()), (size_t)n);
}

const std::string s_strMalformed = "E" + std::to_string(QUORSTRCODEC_ERR_MALFORMED);

}  // namespace

TEST(StrCodec, TheConstantsKeepTheirRules)
{
    // Must be an ASSERT: the loop below indexes 64 characters and would run past a shorter string.
    ASSERT_EQ(strlen(s_szAlphabet), 64u);
    for (int i = 0; i < 64; i++) {
        EXPECT_GT(s_szAlphabet[i], ' ');
        EXPECT_LT(s_szAlphabet[i], 127);
        // strchr finds the first occurrence, so a character that also stands earlier gives a
        // smaller pointer than its own position.
        EXPECT_EQ(strchr(s_szAlphabet, s_szAlphabet[i]), s_szAlphabet + i) << "repeated";
    }
    const unsigned auModuli[] = QUORSTRCODEC_MODULI;
    for (int i = 0; i < 8; i++) {
        EXPECT_LT(auModuli[i], 64u);
        // Rules out 1, 2, 4, 8, 16 and 32, the divisors of 64 that the check above lets through.
        EXPECT_NE(64u % auModuli[i], 0u);
        for (int j = 0; j < i; j++)
            EXPECT_NE(auModuli[i], auModuli[j]);
    }
}

TEST(StrCodec, Sizes)
{
    // Each started group of 3 bytes becomes 6 characters and one marker character follows;
    // sizEncoded adds the closing zero. For 4 bytes: 2 groups, 2 * 6 + 1 = 13 characters, 14 with
    // the zero.
    const struct {
        size_t n, sizEncoded, sizChars;
    } atSizes[] = {{0, 2, 1},   {1, 8, 7},   {2, 8, 7},   {3, 8, 7},      {4, 14, 13},
                   {5, 14, 13}, {6, 14, 13}, {7, 20, 19}, {249, 500, 499}};
    for (const auto &t : atSizes) {
        SCOPED_TRACE(t.n);
        EXPECT_EQ(QUORStrCodec_GetEncodedSize(t.n), t.sizEncoded);
        EXPECT_EQ(EncodeFrom(0, std::string(t.n, 'x')).size(), t.sizChars);
        // The decoder asks for room for every block's 3 bytes and a zero.
        EXPECT_EQ(QUORStrCodec_GetDecodedSize(t.sizChars), (t.sizChars - 1) / 6 * 3 + 1);
    }
    // With no blocks only the marker is left. Its position in the alphabet is the number of
    // padding bytes: 0 here, 2 for "abcd" and 1 for "abcde".
    EXPECT_EQ(EncodeFrom(5, ""), std::string(1, s_szAlphabet[0]));
    EXPECT_EQ(EncodeFrom(0, "abcd").back(), s_szAlphabet[2]);
    EXPECT_EQ(EncodeFrom(0, "abcde").back(), s_szAlphabet[1]);
}

TEST(StrCodec, SmallBuffersGetTheNeededSize)
{
    char sz[16];
    memset(sz, '#', sizeof(sz));
    size_t siz = 1;
    EXPECT_EQ(QUORStrCodec_Encode("", 0, sz, &siz), QUORSTRCODEC_ERR_SIZE);
    EXPECT_EQ(siz, 2u);
    // Enough for the 13 characters but not for the closing zero.
    siz = 13;
    EXPECT_EQ(QUORStrCodec_Encode("abcd", 4, sz, &siz), QUORSTRCODEC_ERR_SIZE);
    EXPECT_EQ(siz, 14u);
    EXPECT_EQ(sz[0], '#') << "nothing written";
    // The failed call left 14 in siz, so the retry needs no other size. Success returns the
    // characters without the zero.
    EXPECT_EQ(QUORStrCodec_Encode("abcd", 4, sz, &siz), 13);

    std::string strText = EncodeFrom(0, "abcdef");  // 13 characters
    uint8_t aby[8];
    // Holds the 6 data bytes but not the zero behind them, so the decoder asks for 7.
    siz = 6;
    EXPECT_EQ(QUORStrCodec_Decode(strText.data(), strText.size(), aby, &siz), QUORSTRCODEC_ERR_SIZE);
    EXPECT_EQ(siz, 7u);
    EXPECT_EQ(QUORStrCodec_Decode(strText.data(), strText.size(), aby, &siz), 6);
}

TEST(StrCodec, RoundTripsFromEveryStartingIndex)
{
    std::string strAll;
    for (int i = 0; i < 256; i++)
        strAll += (char)(255 - i);
    // Lengths 0 to 5 meet each padding count, the zero and 0xff strings give the extreme block
    // values, and strAll holds all 256 byte values once.
    const std::string astrInputs[] = {"",
                                      "a",
                                      "ab",
                                      "abc",
                                      "abcd",
                                      "abcde",
                                      std::string(3, '\0'),
                                      std::string(5, '\xff'),
                                      "host=cam01&mac=0002D1000001",
                                      strAll};
    for (uint32_t k = 0; k < 8; k++) {
        for (const std::string &str : astrInputs) {
            SCOPED_TRACE(testing::Message() << "index " << k << " length " << str.size());
            EXPECT_EQ(Decode(EncodeFrom(k, str)), str);
        }
    }
    // The real clock, whatever second it is.
    char sz[64];
    size_t siz = sizeof(sz);
    // The text depends on the clock, so only its length, 2 * 6 + 1, and the round trip can be
    // checked.
    int n = QUORStrCodec_Encode("clock", 5, sz, &siz);
    ASSERT_EQ(n, 13);
    EXPECT_EQ(Decode(std::string(sz, (size_t)n)), "clock");
}

TEST(StrCodec, TheStartingIndexChangesTheText)
{
    std::vector<std::string> v;
    for (uint32_t k = 0; k < 8; k++)
        v.push_back(EncodeFrom(k, "same input, other seconds"));
    int iDistinct = 0;
    // Counts v[i] only when no equal text stands before it: find then returns the end of the
    // searched range.
    for (size_t i = 0; i < v.size(); i++)
        iDistinct += std::find(v.begin(), v.begin() + (long)i, v[i]) == v.begin() + (long)i;
    EXPECT_GE(iDistinct, 4);
    // Indexes that differ by 8 select the same starting modulus.
    EXPECT_EQ(EncodeFrom(9, "x"), EncodeFrom(1, "x"));
}

TEST(StrCodec, DecoderRefusesMalformedTexts)
{
    const std::string strGood = EncodeFrom(3, "abcdef");  // two blocks and a marker
    std::string strSwapped = strGood.substr(6, 6) + strGood.substr(0, 6) + strGood.substr(12);
    std::string strBadChar = strGood;
    strBadChar[4] = '!';
    std::string strBadMarker = strGood;
    // A marker of 3 would remove a whole block, which the encoder never adds as padding.
    strBadMarker.back() = s_szAlphabet[3];
    std::string strHighDigit = strGood;
    strHighDigit[0] = s_szAlphabet[62];  // a 64-character alphabet has 3 non-digits
    // With 61 digits the highest is 60, and six of them make 61^6 - 1 = 51520374360, far more than
    // 2^32 - 1.
    const std::string strOverflow = std::string(6, s_szAlphabet[60]) + s_szAlphabet[0];

    const std::string astrBad[] = {
        "",
        strGood.substr(0, 12),                      // no marker
        strGood.substr(0, 7) + strGood.substr(12),  // wrong length
        strBadChar,
        strBadMarker,
        strHighDigit,
        strOverflow,                      // above 32 bits
        std::string(1, s_szAlphabet[1]),  // padding with no bytes to remove
        std::string(1, s_szAlphabet[2]),
    };
    for (const std::string &str : astrBad) {
        SCOPED_TRACE(str);
        EXPECT_EQ(Decode(str), s_strMalformed);
    }
    // Swapped blocks pass only if both happen to meet the other's modulus;
    // this pair does not.
    EXPECT_EQ(Decode(strSwapped), s_strMalformed);
    // The counterpart of the last two refusals: a lone marker is valid when it asks for no
    // removal.
    EXPECT_EQ(Decode(std::string(1, s_szAlphabet[0])), "");
}

// A zero character ends the blocks early; the padding must then still fit in
// what was decoded instead of driving the count below zero.
TEST(StrCodec, EarlyEndNeverCountsBelowZero)
{
    std::string strText = EncodeFrom(0, "abcd");  // marker: 2 padding bytes
    std::string strEarly = strText;
    // Index 6 is the first character of the second block, so only "abc" is decoded, and removing 2
    // leaves "a".
    strEarly[6] = '\0';  // second block cut: 3 bytes, 2 to remove
    EXPECT_EQ(Decode(strEarly), "a");
    // Seven characters still have a valid length, but no block is decoded and 2 bytes cannot be
    // removed from 0.
    std::string strNone = std::string(6, '\0') + strText.back();
    EXPECT_EQ(Decode(strNone), s_strMalformed);
}
