// Blowfish: the published core against the standard ECB vectors, and the
// provider's variant (its own tables, little-endian blocks) by a frozen
// vector and round trips.
#include "BlowfishCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads up to 16 hex digits as one number, first digit highest, which is the big-endian view of a
// block.
uint64_t Be64(const char *pszHex)
{
    return std::stoull(pszHex, nullptr, 16);
}

// Turns each pair of digits into a byte in text order; an odd last digit would be ignored.
std::vector<uint8_t> Bytes(const char *pszHex)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; pszHex[i] && pszHex[i + 1]; i += 2)
        v.push_back((uint8_t)std::stoul(std::string(pszHex + i, 2), nullptr, 16));
    return v;
}

std::string Hex(const uint8_t *pby, size_t n)
{
    char sz[3];
    std::string str;
    for (size_t i = 0; i < n; i++) {
        snprintf(sz, sizeof(sz), "%02X", pby[i]);
        str += sz;
    }
    return str;
}

}  // namespace

// The published cipher on the published tables, blocks big-endian as in the
// standard vectors: proves the pi tables, the rounds and the key schedule.
TEST(Blowfish, PublishedCoreGivesTheStandardVectors)
{
    const struct {
        const char *pszKey, *pszPlain, *pszCipher;
    } atVectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    };
    // One context serves all vectors, since each Schedule call replaces the previous key's
    // schedule completely.
    static TBlowfishContext s_tCtx;
    for (const auto &t : atVectors) {
        SCOPED_TRACE(t.pszKey);
        std::vector<uint8_t> vKey = Bytes(t.pszKey);
        BlowfishCore_Schedule(&s_tCtx, vKey.data(), vKey.size(), BLOWFISH_TABLES_PUBLISHED);
        uint64_t qwPlain = Be64(t.pszPlain);
        // The first four bytes of the block are the left half: 0123456789ABCDEF gives l =
        // 0x01234567 and r = 0x89ABCDEF.
        uint32_t l = (uint32_t)(qwPlain >> 32), r = (uint32_t)qwPlain;
        Blowfish_EncryptBlock(&s_tCtx, &l, &r);
        EXPECT_EQ(((uint64_t)l << 32) | r, Be64(t.pszCipher));
        // Works in place on the ciphertext that the encryption just left in l and r, so it must
        // follow directly.
        Blowfish_DecryptBlock(&s_tCtx, &l, &r);
        EXPECT_EQ(((uint64_t)l << 32) | r, qwPlain);
    }
}

// The provider's server deciphers this; it must never change.
TEST(Blowfish, ProviderVariantFrozenVector)
{
    const std::vector<uint8_t> vKey = Bytes("00112233445566778899AABBCCDDEEFF");
    const std::vector<uint8_t> vPlain = Bytes("0A000000010000004000000000000000");
    // The ECB functions take no context: they use the key last set for the whole process. Each
    // test therefore sets its own key before enciphering.
    Blowfish_SetKey(vKey.data(), vKey.size());
    uint8_t aby[16];
    ASSERT_EQ(Blowfish_EncryptECB(vPlain.data(), aby, sizeof(aby)), 0);
    EXPECT_EQ(Hex(aby, sizeof(aby)), "815273B70B5FAF5604D7A311A21537B9");
    // Input and output are the same buffer, so this also covers deciphering in place.
    ASSERT_EQ(Blowfish_DecryptECB(aby, aby, sizeof(aby)), 0);
    EXPECT_EQ(0, memcmp(aby, vPlain.data(), sizeof(aby)));

    // The provider's tables are not the published ones.
    static TBlowfishContext s_tPublished;
    BlowfishCore_Schedule(&s_tPublished, vKey.data(), vKey.size(), BLOWFISH_TABLES_PUBLISHED);
    // These are the first eight plaintext bytes, 0A 00 00 00 and 01 00 00 00, read as
    // little-endian words. Giving both ciphers the same halves leaves the tables as the cause of a
    // different result.
    uint32_t l = 0x0000000Au, r = 0x00000001u;
    Blowfish_EncryptBlock(&s_tPublished, &l, &r);
    uint8_t abyStd[8];
    Blowfish_EncryptECB(vPlain.data(), abyStd, 8);
    // Compares the bytes of l as they lie in memory, which on a little-endian machine is the order
    // of the variant's output.
    EXPECT_NE(memcmp(&l, abyStd, 4), 0);
}

TEST(Blowfish, EcbLeavesTheTailAndRoundTrips)
{
    const uint8_t abyKey[] = "session-key";
    // The - 1 keeps the string's terminator out of the key.
    Blowfish_SetKey(abyKey, sizeof(abyKey) - 1);
    // Twelve bytes are one whole 8-byte block and a tail of four.
    const uint8_t abyPlain[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t aby[12];
    Blowfish_EncryptECB(abyPlain, aby, sizeof(aby));
    EXPECT_NE(0, memcmp(aby, abyPlain, 8));
    EXPECT_EQ(0, memcmp(aby + 8, abyPlain + 8, 4)) << "the partial block is copied as it is";

    uint8_t abyBack[12];
    Blowfish_DecryptECB(aby, abyBack, sizeof(abyBack));
    // The tail was never enciphered, so deciphering must copy it through as well for all twelve
    // bytes to match.
    EXPECT_EQ(0, memcmp(abyBack, abyPlain, sizeof(abyPlain)));

    // In place, as the keep-alive code uses it.
    uint8_t abyInPlace[12];
    memcpy(abyInPlace, abyPlain, sizeof(abyInPlace));
    Blowfish_EncryptECB(abyInPlace, abyInPlace, sizeof(abyInPlace));
    EXPECT_EQ(0, memcmp(abyInPlace, aby, sizeof(aby)));

    // Rekey rebuilds the same schedule from the stored key.
    Blowfish_Rekey();
    Blowfish_EncryptECB(abyPlain, abyInPlace, sizeof(abyInPlace));
    EXPECT_EQ(0, memcmp(abyInPlace, aby, sizeof(aby)));
}

// Key lengths of 60 and 56 must agree, since bytes past the 56th are dropped. Length 55 must
// differ, which proves that the limit is not lower and the 56th byte still counts.
TEST(Blowfish, KeyBeyond56BytesIsCut)
{
    uint8_t abyKey[60];
    for (int i = 0; i < 60; i++)
        abyKey[i] = (uint8_t)(i * 13 + 1);
    // Fifteen letters and the terminator fill the two blocks exactly.
    const uint8_t abyPlain[16] = "block-of-sixtee";
    uint8_t ab60[16], ab56[16], ab55[16];
    Blowfish_SetKey(abyKey, 60);
    Blowfish_EncryptECB(abyPlain, ab60, 16);
    Blowfish_SetKey(abyKey, 56);
    Blowfish_EncryptECB(abyPlain, ab56, 16);
    Blowfish_SetKey(abyKey, 55);
    Blowfish_EncryptECB(abyPlain, ab55, 16);
    EXPECT_EQ(0, memcmp(ab60, ab56, 16));
    EXPECT_NE(0, memcmp(ab56, ab55, 16));
}

// One thread re-keys while another enciphers: every result must come from
// one whole schedule or the other, never from a half-built one.
TEST(Blowfish, ConcurrentKeyingNeverTearsTheSchedule)
{
    // The sizes passed for these keys include the terminator, here and in the thread alike; the
    // reference results hold only while both places agree.
    const uint8_t abyKeyA[] = "first key", abyKeyB[] = "second key";
    const uint8_t abyPlain[8] = {'k', 'e', 'e', 'p', 'a', 'l', 'i', 'v'};
    uint8_t abyA[8], abyB[8];
    // Both reference results are made before the thread starts. Key A is set last, so an
    // encryption that runs ahead of the thread's first SetKey already matches abyA.
    Blowfish_SetKey(abyKeyB, sizeof(abyKeyB));
    Blowfish_EncryptECB(abyPlain, abyB, 8);
    Blowfish_SetKey(abyKeyA, sizeof(abyKeyA));
    Blowfish_EncryptECB(abyPlain, abyA, 8);

    std::atomic<bool> bStop{false};
    std::thread thKeyer([&] {
        // Even rounds set key B and odd ones key A, so the schedule changes on every call.
        for (int i = 0; i < 300; i++)
            Blowfish_SetKey(i % 2 ? abyKeyA : abyKeyB, i % 2 ? sizeof(abyKeyA) : sizeof(abyKeyB));
        bStop = true;
    });
    int iTorn = 0, iRuns = 0;
    // The second condition guarantees at least one encryption even if the thread finishes before
    // this loop begins.
    while (!bStop || iRuns == 0) {
        uint8_t aby[8];
        Blowfish_EncryptECB(abyPlain, aby, 8);
        // Mismatches are counted, not asserted: a failing ASSERT would return before the join, and
        // destroying a joinable std::thread ends the process.
        if (memcmp(aby, abyA, 8) != 0 && memcmp(aby, abyB, 8) != 0)
            iTorn++;
        iRuns++;
    }
    thKeyer.join();
    EXPECT_EQ(iTorn, 0) << "of " << iRuns;
}
