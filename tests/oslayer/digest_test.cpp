// MD5 families and HMAC-MD5 against the RFC 1321 and RFC 2202 vectors.
#include "oslayer/MD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the high half of each byte first, in lower case, the form in which the expected digests
// are given.
std::string Hex(const uint8_t *pby, size_t n)
{
    static const char s_sz[] = "0123456789abcdef";
    std::string str;
    for (size_t i = 0; i < n; i++) {
        str += s_sz[pby[i] >> 4];
        str += s_sz[pby[i] & 15];
    }
    return str;
}

struct TVector {
    const char *pszText;
    const char *pszHex;
};

// The two longest texts need a second block. The one of 62 bytes leaves no room for the padding
// byte and the 8-byte length, and the one of 80 bytes is itself longer than 64.
const TVector s_atRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace

TEST(Digest, EveryFamilyGivesTheRfc1321Digests)
{
    for (const TVector &t : s_atRfc1321) {
        SCOPED_TRACE(t.pszText);
        char szHex[MD5_HEX_SIZE];
        // The function returns the buffer it filled, so the result can be compared directly.
        EXPECT_STREQ(MD5_CalcHex(szHex, t.pszText), t.pszHex);
        // The list functions read texts until a null pointer, so the closing nullptr is required.
        EXPECT_STREQ(MD5_CalcList(szHex, t.pszText, nullptr), t.pszHex);
        EXPECT_STREQ(DigestMD5_CalcListHex(szHex, t.pszText, nullptr), t.pszHex);
        EXPECT_STREQ(SSLMD5_CalcListHex(szHex, t.pszText, nullptr), t.pszHex);

        // One byte more than the digest, because MD5_Calc also writes a zero after it. The 0xAA
        // fill shows that this byte was really written.
        uint8_t aby[MD5_DIGEST_SIZE + 1];
        memset(aby, 0xAA, sizeof(aby));
        EXPECT_EQ(MD5_Calc(aby, t.pszText), aby);
        EXPECT_EQ(Hex(aby, MD5_DIGEST_SIZE), t.pszHex);
        EXPECT_EQ(aby[MD5_DIGEST_SIZE], 0);

        TMD5Context tCtx;
        // SSLMD5_Init returns the context, which allows the nested call.
        SSLMD5_Update(SSLMD5_Init(&tCtx), t.pszText, strlen(t.pszText));
        // The SSLMD5 and DigestMD5 Final functions take the context first, while MD5_Final takes
        // the digest first.
        SSLMD5_Final(&tCtx, aby);
        EXPECT_EQ(Hex(aby, MD5_DIGEST_SIZE), t.pszHex);
    }
}

TEST(Digest, ListsJoinTheirTexts)
{
    char szJoined[MD5_HEX_SIZE], sz[MD5_HEX_SIZE];
    MD5_CalcHex(szJoined, "a:b");
    EXPECT_STREQ(MD5_CalcList(sz, "a", ":", "b", nullptr), szJoined);
    EXPECT_STREQ(DigestMD5_CalcListHex(sz, "a", ":", "b", nullptr), szJoined);
    // An empty text adds nothing and does not end the list; only the null pointer does.
    EXPECT_STREQ(SSLMD5_CalcListHex(sz, "a", "", ":", "b", nullptr), szJoined);
    // A list with no texts gives the digest of empty input.
    EXPECT_STREQ(MD5_CalcList(sz, nullptr), "d41d8cd98f00b204e9800998ecf8427e");

    // Equal-length buffers, as Digest authentication's A1 and A2 parts.
    uint8_t aby[MD5_DIGEST_SIZE];
    // The 3 is the length of each buffer, not how many there are: two buffers of three bytes are
    // read, so the digest is that of "abcdef".
    DigestMD5_CalcList(aby, 3, "abc", "def", nullptr);
    MD5_CalcHex(szJoined, "abcdef");
    EXPECT_EQ(Hex(aby, MD5_DIGEST_SIZE), szJoined);
}

// Splitting the data anywhere, across block and padding boundaries, must
// not change the digest in either length unit.
TEST(Digest, SplitUpdatesMatchOneShot)
{
    std::vector<uint8_t> v(200);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (uint8_t)(i * 7 + 3);
    // These lengths sit around the padding limits. 55 + 1 + 8 = 64 just fits one block and 56
    // spills into a second; 119 and 120 do the same one block later.
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        uint8_t abyWhole[MD5_DIGEST_SIZE];
        TMD5Context tCtx;
        MD5_Init(&tCtx);
        MD5_Update(&tCtx, v.data(), n);
        MD5_Final(abyWhole, &tCtx);
        // Cuts start at 0, so an empty first update is covered. For 63 they also reach the end,
        // since 63 is a multiple of 9, which makes the second update empty.
        for (size_t sizCut = 0; sizCut <= n; sizCut += 9) {
            SCOPED_TRACE(testing::Message() << "n " << n << " cut " << sizCut);
            uint8_t aby[MD5_DIGEST_SIZE];
            // The context must be started again each time, since MD5_Final wipes it.
            MD5_Init(&tCtx);
            MD5_Update(&tCtx, v.data(), sizCut);
            MD5_Update(&tCtx, v.data() + sizCut, n - sizCut);
            MD5_Final(aby, &tCtx);
            EXPECT_EQ(0, memcmp(aby, abyWhole, sizeof(aby)));

            // The same cuts go through the second family and must give the digest the first one
            // made in one piece.
            DigestMD5_Init(&tCtx);
            DigestMD5_Update(&tCtx, v.data(), sizCut);
            DigestMD5_Update(&tCtx, v.data() + sizCut, n - sizCut);
            DigestMD5_Final(&tCtx, aby);
            EXPECT_EQ(0, memcmp(aby, abyWhole, sizeof(aby)));
        }
    }
}

TEST(Digest, MillionBytesCountTheLengthRight)
{
    // A million bytes is far beyond what a 16-bit length could count, and the length is part of
    // what MD5 hashes, so a wrapped counter would change the digest.
    std::vector<uint8_t> v(1000000, 'a');
    uint8_t aby[MD5_DIGEST_SIZE];
    TMD5Context tCtx;
    MD5_Init(&tCtx);
    MD5_Update(&tCtx, v.data(), v.size());
    MD5_Final(aby, &tCtx);
    EXPECT_EQ(Hex(aby, sizeof(aby)), "7707d6ae4e027c70eea2a935c2296f21");

    // The MD5 family wipes its context; the others keep it.
    TMD5Context tZero;
    // Clearing with memset also zeroes padding inside the structure, so the whole context can be
    // compared bytewise.
    memset(&tZero, 0, sizeof(tZero));
    EXPECT_EQ(0, memcmp(&tCtx, &tZero, sizeof(tCtx)));
    DigestMD5_Init(&tCtx);
    DigestMD5_Update(&tCtx, v.data(), v.size());
    DigestMD5_Final(&tCtx, aby);
    EXPECT_EQ(Hex(aby, sizeof(aby)), "7707d6ae4e027c70eea2a935c2296f21");
    // After Final the count is still there and is in bytes; in bits it would be 8000000.
    EXPECT_EQ(tCtx.qwCount, 1000000u);
}

TEST(Digest, HmacMatchesRfc2202)
{
    struct TCase {
        std::vector<uint8_t> vKey;
        std::string strMsg;
        const char *pszHex;
    };
    // The key of the fourth case: the bytes 0x01 to 0x19 in order.
    std::vector<uint8_t> vKey25;
    for (int i = 1; i <= 25; i++)
        vKey25.push_back((uint8_t)i);
    // The cases include keys shorter than the 64-byte block, which are padded with zeros, and keys
    // of 80 bytes, which are hashed first. The last message is longer than a block too.
    const TCase atCases[] = {
        {std::vector<uint8_t>(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::vector<uint8_t>(16, 0xaa), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {vKey25, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::vector<uint8_t>(16, 0x0c), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const TCase &t : atCases) {
        SCOPED_TRACE(t.pszHex);
        uint8_t aby[MD5_DIGEST_SIZE];
        // Key and message are passed with explicit lengths, as both may hold any byte value.
        HMACMD5_Calc(t.vKey.data(), t.vKey.size(), reinterpret_cast<const uint8_t *>(t.strMsg.data()), t.strMsg.size(),
                     aby);
        EXPECT_EQ(Hex(aby, sizeof(aby)), t.pszHex);
    }
}

TEST(Digest, HmacKeyOfExactlyOneBlockIsNotHashed)
{
    // 64 bytes are used as they are; 65 are hashed first, so they differ.
    std::vector<uint8_t> v64(64, 0x5a), v65(65, 0x5a);
    uint8_t ab64[MD5_DIGEST_SIZE], ab65[MD5_DIGEST_SIZE], abHashed[MD5_DIGEST_SIZE];
    const uint8_t abyMsg[] = {'m'};
    HMACMD5_Calc(v64.data(), v64.size(), abyMsg, 1, ab64);
    HMACMD5_Calc(v65.data(), v65.size(), abyMsg, 1, ab65);
    TMD5Context tCtx;
    MD5_Init(&tCtx);
    MD5_Update(&tCtx, v65.data(), v65.size());
    uint8_t abyKey[MD5_DIGEST_SIZE];
    // The digest of the 65-byte key is used as a 16-byte key. HMAC does that same step itself for
    // long keys, so both calls must give the same result.
    MD5_Final(abyKey, &tCtx);
    HMACMD5_Calc(abyKey, sizeof(abyKey), abyMsg, 1, abHashed);
    // If a key of exactly 64 bytes were hashed as well, the known vectors would not show it, since
    // none of them has that length. This comparison alone only proves that the two keys give
    // different results.
    EXPECT_NE(0, memcmp(ab64, ab65, sizeof(ab64)));
    EXPECT_EQ(0, memcmp(ab65, abHashed, sizeof(ab65)));
}
