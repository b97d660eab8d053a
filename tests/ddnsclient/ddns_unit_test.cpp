// The DDNS client without a network: creation, the provider table, every answer parser and the
// small derivations (default password, keep-alive answers, domain split).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "ddnsclient/DDNSClient.h"
#include "oslayer/Blowfish.h"

namespace {

// Runs creation once per row with one field spoiled at a time, so the returned code points at that
// field. The first row is the sound record that the others vary.
TEST(DdnsInitial, RefusesBadRecords)
{
    // A wrong version leaves the caller's handle alone, while a bad MAC or firmware text sets it
    // to null. The flag keeps these two outcomes apart.
    struct Case {
        const char *pszName;
        uint32_t dwVersion;
        const char *pszMac;
        const char *pszFirmware;
        SCODE sc;
        bool bHandleCleared;  // else left as it was
    } s_at[] = {
        {"good", DDNSCLIENT_VERSION, "0002D1A0B0C0", "1.0", S_OK, false},
        {"other version", 0x3000402u, "0002D1A0B0C0", "1.0", DDNSCLIENT_E_VERSION, false},
        {"MAC of 11", DDNSCLIENT_VERSION, "0002D1A0B0C", "1.0", DDNSCLIENT_E_MAC, true},
        {"MAC of 13 (no terminator room)", DDNSCLIENT_VERSION, "0002D1A0B0C0F", "1.0", DDNSCLIENT_E_MAC, true},
        {"non-hex MAC", DDNSCLIENT_VERSION, "0002D1A0B0CG", "1.0", DDNSCLIENT_E_MAC, true},
        {"MAC with colons", DDNSCLIENT_VERSION, "00:02:D1:A0:", "1.0", DDNSCLIENT_E_MAC, true},
        {"empty firmware", DDNSCLIENT_VERSION, "0002D1A0B0C0", "", DDNSCLIENT_E_FIRMWARE, true},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszName);
        // Zeroing supplies the terminator for the 11 and 12 character MACs, because the copy below
        // brings none of its own.
        TDDNSClientInitOption t = {};
        t.dwVersion = c.dwVersion;
        // A 13-character MAC fills the field without its terminator, as a careless caller would.
        std::memcpy(t.szMAC, c.pszMac, std::strlen(c.pszMac) < sizeof(t.szMAC) ? std::strlen(c.pszMac) : 13);
        snprintf(t.szFirmwareVersion, sizeof(t.szFirmwareVersion), "%s", c.pszFirmware);
        // A value that is neither null nor a real client, so an untouched handle can be told from
        // a cleared one. It is compared but never dereferenced or released.
        HDDNSClient hSentinel = reinterpret_cast<HDDNSClient>(0x1234);
        HDDNSClient h = hSentinel;
        EXPECT_EQ(DDNSClient_Initial(&h, &t), c.sc);
        if (c.sc == S_OK) {
            // Stops the test here on null, since the release below needs a created client.
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(DDNSClient_Release(&h), S_OK);
        } else {
            EXPECT_EQ(h, c.bHandleCleared ? nullptr : hSentinel);
        }
    }
    // The two null cases differ: a pointer to a null handle is released with success, a null
    // pointer to the handle is an invalid argument.
    HDDNSClient h = nullptr;
    EXPECT_EQ(DDNSClient_Initial(nullptr, nullptr), DDNSCLIENT_E_INVALID_ARG);
    EXPECT_EQ(DDNSClient_Release(&h), S_OK);  // a null handle value is accepted
    EXPECT_EQ(DDNSClient_Release(nullptr), DDNSCLIENT_E_INVALID_ARG);
}

// Covers the argument checks on a live client: which selector and address pairs are taken, and
// that null or zero arguments are refused where they make no sense.
TEST(DdnsInitial, ExternalAddressIsChecked)
{
    TDDNSClientInitOption t = {};
    t.dwVersion = DDNSCLIENT_VERSION;
    // Lower-case hex digits are accepted too; the table in the test above uses upper case.
    snprintf(t.szMAC, sizeof(t.szMAC), "0002d1a0b0c0");
    snprintf(t.szFirmwareVersion, sizeof(t.szFirmwareVersion), "1.0");
    HDDNSClient h = nullptr;
    ASSERT_EQ(DDNSClient_Initial(&h, &t), S_OK);
    EXPECT_EQ(DDNSClient_SetExternalIP(h, 2, "203.0.113.7"), S_OK);
    // Out come the zero address, an octet over 255, too few or too many parts, trailing text and
    // the empty string. The selector stays at the accepted value 2, so the refusal is due to the
    // text.
    for (const char *psz : {"0.0.0.0", "256.1.1.1", "1.2.3", "203.0.113.7x", "", "1.2.3.4.5"})
        EXPECT_EQ(DDNSClient_SetExternalIP(h, 2, psz), DDNSCLIENT_E_INVALID_ARG) << psz;
    // The address is the one accepted above, so here it is the selector 3 that is refused.
    EXPECT_EQ(DDNSClient_SetExternalIP(h, 3, "203.0.113.7"), DDNSCLIENT_E_INVALID_ARG);
    // With selector 1 a null address is accepted, so null must not be rejected before the selector
    // is looked at.
    EXPECT_EQ(DDNSClient_SetExternalIP(h, 1, nullptr), S_OK);
    // A record of zeros counts as valid parameters; a null record does not.
    TDDNSClientSetting s = {};
    EXPECT_EQ(DDNSClient_SetParameters(h, &s), S_OK);
    EXPECT_EQ(DDNSClient_SetParameters(h, nullptr), DDNSCLIENT_E_INVALID_ARG);
    uint32_t dwAddr = 0;
    EXPECT_EQ(DDNSClient_GetPublicIP(h, 0, &dwAddr, 0), DDNSCLIENT_E_INVALID_ARG);
    DDNSClient_Release(&h);
}

// Pins the provider table by index. Inserting or reordering a row shifts the intervals and the
// special indexes below, so this test must change together with the table.
TEST(DdnsProviderTable, ValidRowsAndIntervals)
{
    // Indexed by provider number: the first line holds 0 to 15, the second 16 to 30. For example,
    // provider 3 has interval 1, provider 4 has 8 and provider 22 has 3.
    const uint32_t s_adwInterval[DDNSPROV_COUNT] = {0, 10, 10, 1,  8, 5,  5, 10, 10, 5,  10, 5,  5,  5,  5, 5,
                                                    5, 5,  5,  10, 1, 10, 3, 5,  5,  10, 10, 10, 10, 10, 10};
    const TDDNSProviderEntry *pt = DDNSClient_GetProviderTable();
    // Starts at 1 because 0 is not a provider; the leading 0 in the array just keeps the indexes
    // aligned.
    for (uint32_t i = 1; i < DDNSPROV_COUNT; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pt[i].dwMinInterval, s_adwInterval[i]);
        // These three numbers keep their rows and intervals in the table but are reported as not
        // valid, so a filled row does not prove that a provider can be chosen.
        bool bInvalid = i == 13 || i == 14 || i == 22;
        EXPECT_EQ(DDNSClient_IsValidServiceProv(i), bInvalid ? 0 : 1);
        // Both sides are booleans, so this checks two ways: rows 20 and 25 must have no address
        // check function, and the other rows must have one, even the three invalid ones.
        EXPECT_EQ(pt[i].pfCheckIP == nullptr, i == 20 || i == 25);
    }
    // Both ends of the range: 0 lies below the first provider and 31 is one past the last, 30.
    EXPECT_EQ(DDNSClient_IsValidServiceProv(0), 0);
    EXPECT_EQ(DDNSClient_IsValidServiceProv(31), 0);
}

// The same word can mean different things to different providers: "!active" is a server error for
// IOData but has its own code for Huagai, and "badauth" is unknown to IOData. Order can matter
// too: "nohost" followed by "badauth" gives the authentication error for DynDNS, and PCCW's cause
// counts after "update-fail" but not before it.
TEST(DdnsAnswers, WordsPerProvider)
{
    // The parsers in this table take the reply text alone. The register reply also needs a host
    // name and an address to fill, so it has its own test.
    typedef SCODE (*PF)(const char *);
    struct Case {
        PF pf;
        const char *pszReply;
        SCODE sc;
    } s_at[] = {
        {DDNSClient_ProcessResponse_DynDNS, "good 203.0.113.7", S_OK},
        {DDNSClient_ProcessResponse_DynDNS, "nochg 203.0.113.7", DDNSCLIENT_E_NOCHANGE},
        {DDNSClient_ProcessResponse_DynDNS, "nohost\nbadauth", DDNSCLIENT_E_AUTH},
        {DDNSClient_ProcessResponse_DynDNS, "bad username", DDNSCLIENT_E_AUTH},
        {DDNSClient_ProcessResponse_DynDNS, "!yours", DDNSCLIENT_E_HOST},
        {DDNSClient_ProcessResponse_DynDNS, "numhost", DDNSCLIENT_E_HOST},
        {DDNSClient_ProcessResponse_DynDNS, "abuse", DDNSCLIENT_E_ABUSE},
        {DDNSClient_ProcessResponse_DynDNS, "badagent", DDNSCLIENT_E_CLIENT_REFUSED},
        {DDNSClient_ProcessResponse_DynDNS, "badsys", DDNSCLIENT_E_BAD_SYSTEM},
        {DDNSClient_ProcessResponse_DynDNS, "911", DDNSCLIENT_E_SERVER},
        {DDNSClient_ProcessResponse_DynDNS, "", DDNSCLIENT_E_UNKNOWN_ANSWER},
        {DDNSClient_ProcessResponse_NexusControl, "numhost", DDNSCLIENT_E_HOST},
        {DDNSClient_ProcessResponse_NexusControl, "bad username", DDNSCLIENT_E_UNKNOWN_ANSWER},
        {DDNSClient_ProcessResponse_IOData, "!active", DDNSCLIENT_E_SERVER},
        {DDNSClient_ProcessResponse_IOData, "badauth", DDNSCLIENT_E_UNKNOWN_ANSWER},
        {DDNSClient_ProcessResponse_Logitec, "nochg", DDNSCLIENT_E_NOCHANGE},
        {DDNSClient_ProcessResponse_Logitec, "911", DDNSCLIENT_E_SERVER},
        {DDNSClient_ProcessResponse_Huagai, "!active", DDNSCLIENT_E_HUAGAI_INACTIVE},
        {DDNSClient_ProcessResponse_Huagai, "sorry", DDNSCLIENT_E_HUAGAI_SORRY},
        {DDNSClient_ProcessResponse_Huagai, "good", S_OK},
        {DDNSClient_ProcessResponse_TZO, "TZO Name updated", S_OK},
        {DDNSClient_ProcessResponse_TZO, "Error=bad authentication", DDNSCLIENT_E_USER},
        {DDNSClient_ProcessResponse_TZO, "Error=Host Blocked", DDNSCLIENT_E_MISMATCH},
        {DDNSClient_ProcessResponse_TZO, "Error=Try again later", DDNSCLIENT_E_TOO_EARLY},
        {DDNSClient_ProcessResponse_TZO, "something else", DDNSCLIENT_E_UNKNOWN_ANSWER},
        {DDNSClient_ProcessResponse_DHS, "Updating ip on ns1.dhs.org: done", S_OK},
        {DDNSClient_ProcessResponse_DHS, "Updating ip on other.example: done", DDNSCLIENT_E_UNKNOWN_ANSWER},
        {DDNSClient_ProcessResponse_DHS, "The update has already been done previously", DDNSCLIENT_E_NOCHANGE},
        {DDNSClient_ProcessResponse_PCCW, "<r>success</r>", S_OK},
        {DDNSClient_ProcessResponse_PCCW, "auth-fail", DDNSCLIENT_E_AUTH},
        {DDNSClient_ProcessResponse_PCCW, "update-fail <cause>Host</cause>", DDNSCLIENT_E_HOST},
        {DDNSClient_ProcessResponse_PCCW, "<cause>Host</cause> update-fail", DDNSCLIENT_E_UNKNOWN_ANSWER},
        {DDNSClient_ProcessResponse_DynamicDo, "SUCCESS", S_OK},
        {DDNSClient_ProcessResponse_DynamicDo, "FAIL", DDNSCLIENT_E_MISMATCH},
        {DDNSClient_ProcessResponse_Tarvellix, "UPDATE_NONE", DDNSCLIENT_S_UNCHANGED},
        {DDNSClient_ProcessResponse_Tarvellix, "UPDATEINFO_SUCCESS", S_OK},
        {DDNSClient_ProcessResponse_Tarvellix, "PASSWORD_WRONG", DDNSCLIENT_E_PASSWORD},
        {DDNSClient_ProcessResponse_Tarvellix, "NO_SUIT_SERIAL_PASSWD", DDNSCLIENT_E_MISMATCH},
        {DDNSClient_ProcessResponse_Tarvellix, "DB_REF_ERROR", DDNSCLIENT_E_DB_REFERENCE},
        {DDNSClient_ProcessResponse_Tarvellix, "ILLEGAL_CLIENT", DDNSCLIENT_E_CLIENT_REFUSED},
        {DDNSClient_ProcessResponse_Tarvellix, "?", DDNSCLIENT_E_UNKNOWN_ANSWER},
        {DDNSClient_ProcessResponse_QRLNUpdate, "retc=0", S_OK},
        {DDNSClient_ProcessResponse_QRLNUpdate, "retc=1", DDNSCLIENT_E_MISMATCH},
        {DDNSClient_ProcessResponse_QRLNRequestKey, "retc=7", DDNSCLIENT_E_UNKNOWN_ANSWER},
    };
    // The reply is printed on failure because the rows have no names.
    for (const Case &c : s_at)
        EXPECT_EQ(c.pf(c.pszReply), c.sc) << "reply: " << c.pszReply;
    // Kept out of the table, whose failure message would stream the reply pointer; null is treated
    // like an answer with no known word.
    EXPECT_EQ(DDNSClient_ProcessResponse_DynDNS(nullptr), DDNSCLIENT_E_UNKNOWN_ANSWER);
}

TEST(DdnsAnswers, CheckIPExtraction)
{
    struct Case {
        const char *pszReply;
        const char *pszMarker;
        const char *pszIP;  // null: -1
    } s_at[] = {
        {"<html><body>Current IP Address: 203.0.113.7</body></html>", "Current IP Address:", "203.0.113.7"},
        {"Current IP Address: 203.0.113.7<br>", "Current IP Address:", "203.0.113.7"},
        {"Current IP Address: none", "Current IP Address:", nullptr},
        {"203.0.113.7", nullptr, "203.0.113.7"},
        {"<?xml version=\"1.0\"?><ip>198.51.100.9</ip>", nullptr, "198.51.100.9"},
        {"version 1.0 then 10.1.2.3", "then", "10.1.2.3"},
        {"1234567890.1234567890", nullptr, nullptr},  // a long run is no address (was its first 15)
        {"999.1.1.1", nullptr, nullptr},
        {"IPAddress: 1.2.3", "IPAddress:", nullptr},
        {"no marker 203.0.113.7", "Current Address:", nullptr},
        {"REMOTE_ADDR: 203.0.113.250\n", "REMOTE_ADDR:", "203.0.113.250"},
        {"retc=0:203.0.113.8\r\n", "retc=0:", "203.0.113.8"},
        {"", nullptr, nullptr},
        {"....", nullptr, nullptr},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszReply);
        char sz[16] = "untouched";
        int r = DDNSClient_GetIP(c.pszReply, c.pszMarker, sz);
        // On failure just the return value is checked; what the buffer then holds is not part of
        // what this test promises.
        if (c.pszIP == nullptr) {
            EXPECT_EQ(r, -1);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_STREQ(sz, c.pszIP);
        }
    }
}

// The result code and the address are judged separately. A reply with "retc=0" succeeds even when
// its address is absent, malformed or followed by more text; the caller's address is then left as
// it was.
TEST(DdnsAnswers, MakersRegisterReply)
{
    struct Case {
        const char *pszReply;
        SCODE sc;
        const char *pszIP;  // null: the address stays untouched
    } s_at[] = {
        {"retc=0:cam.kestro8.example:203.0.113.7\n", S_OK, "203.0.113.7"},
        {"retc=0:cam.kestro8.example:203.0.113.7\r", S_OK, "203.0.113.7"},
        {"retc=0", S_OK, nullptr},
        {"retc=0:cam.kestro8.example:999.0.113.7\n", S_OK, nullptr},
        {"retc=0:cam.kestro8.example:203.0.113.7 and then much more text\n", S_OK, nullptr},
        {"retc=2", DDNSCLIENT_E_TOO_EARLY, nullptr},
        {"retc=3", DDNSCLIENT_E_BAD_MAC, nullptr},
        {"retc=4", DDNSCLIENT_E_HOST_IN_USE, nullptr},
        {"retc=9", DDNSCLIENT_E_UNKNOWN_ANSWER, nullptr},
        {"", DDNSCLIENT_E_UNKNOWN_ANSWER, nullptr},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszReply);
        // Four equal bytes, so the marker value reads the same in either byte order, and it
        // differs from the address used in the rows. A stray write, even of zero, would show.
        uint32_t dwAddr = 0x01010101u;
        EXPECT_EQ(DDNSClient_ProcessResponse_QRLNRegister(c.pszReply, "cam.kestro8.example", &dwAddr), c.sc);
        // inet_addr gives network byte order, so the parser must store the address in that order
        // as well.
        EXPECT_EQ(dwAddr, c.pszIP != nullptr ? inet_addr(c.pszIP) : 0x01010101u);
    }
}

// Follows the order of a login: read the salt from the page, judge the "retc" tag, then hash the
// password with the salt.
TEST(DdnsAnswers, GnuDIPMetaTags)
{
    // Adjacent literals join into one page with four tags. "retc" comes last, so finding it means
    // getting past the others.
    const char *pszPage = "<meta name=\"salt\" content=\"abcdefghij\">\n<meta name=\"time\" content=\"1700000000\">\n"
                          "<meta name=\"short\" content=\"ab\">\n<meta name=\"retc\" content=\"0\">";
    char sz[40];
    // The limit counts characters without the terminator: the salt has exactly 10 and comes back
    // whole, so the buffer needs at least 11 bytes.
    EXPECT_EQ(DDNSClient_GnuDIP_GetMetaContent(pszPage, "salt", sz, 10), 0);
    EXPECT_STREQ(sz, "abcdefghij");
    // The value stops at its closing quote instead of taking what follows.
    EXPECT_EQ(DDNSClient_GnuDIP_GetMetaContent(pszPage, "short", sz, 32), 0);
    EXPECT_STREQ(sz, "ab");
    // Three ways to have no value: the tag is absent, the text ends before the opening quote, or
    // it ends right after it. The last two would lead a careless reader past the end of the
    // string.
    EXPECT_EQ(DDNSClient_GnuDIP_GetMetaContent(pszPage, "sign", sz, 32), -1);
    EXPECT_EQ(DDNSClient_GnuDIP_GetMetaContent("<meta name=\"sign\" content=", "sign", sz, 32), -1);
    EXPECT_EQ(DDNSClient_GnuDIP_GetMetaContent("<meta name=\"sign\" content=\"", "sign", sz, 32), -1);
    EXPECT_EQ(DDNSClient_GnuDIP_ProcessResponse(pszPage), S_OK);
    // A "retc" of 1 is a mismatch. Another number, or a page without the tag, is an unknown
    // answer, so a missing tag is never taken for success.
    EXPECT_EQ(DDNSClient_GnuDIP_ProcessResponse("<meta name=\"retc\" content=\"1\">"), DDNSCLIENT_E_MISMATCH);
    EXPECT_EQ(DDNSClient_GnuDIP_ProcessResponse("<meta name=\"retc\" content=\"2\">"), DDNSCLIENT_E_UNKNOWN_ANSWER);
    EXPECT_EQ(DDNSClient_GnuDIP_ProcessResponse("nothing"), DDNSCLIENT_E_UNKNOWN_ANSWER);
    // 32 hex digits and the terminator.
    char szDigest[33];
    // The salt comes first and the password second; an empty password is refused instead of being
    // hashed.
    EXPECT_EQ(DDNSClient_GnuDIP_HashingPassword("abcdefghij", "", szDigest), DDNSCLIENT_E_INVALID_ARG);
    ASSERT_EQ(DDNSClient_GnuDIP_HashingPassword("abcdefghij", "secret", szDigest), S_OK);
    // md5 of md5("secret") + ".abcdefghij"
    EXPECT_STREQ(szDigest, "ab0140198c4e6f6a9cf40892259f1d8d");
}

// Checks properties of the derived password instead of a fixed text: its length, its alphabet,
// which characters of the serial count, and that the key takes part.
TEST(DdnsTarvellix, DefaultPasswordProperties)
{
    char szA[16], szB[16];
    // The serial has 16 characters. Counting from the eighth, "ABX12345" is used, and neither the
    // leading "SN00000" nor the final "Q" has a say.
    ASSERT_EQ(DDNSClient_TarvellixMakeDefPassword("SN72872XMC64466V", szA, sizeof(szA)), S_OK);
    EXPECT_EQ(std::strlen(szA), 8u);
    // strspn counts the leading characters found in the set, so 8 means that the whole password is
    // digits and lower-case letters.
    EXPECT_EQ(std::strspn(szA, "0123456789abcdefghijklmnopqrstuvwxyz"), 8u);
    // The third character's X, Y, Z count as A, B, C; case does not matter there.
    ASSERT_EQ(DDNSClient_TarvellixMakeDefPassword("SN48723OTN13545S", szB, sizeof(szB)), S_OK);
    EXPECT_STREQ(szA, szB);
    ASSERT_EQ(DDNSClient_TarvellixMakeDefPassword("SN00000ABx12345Q", szB, sizeof(szB)), S_OK);
    EXPECT_STREQ(szA, szB);
    // Only the eight characters from the eighth on count.
    ASSERT_EQ(DDNSClient_TarvellixMakeDefPassword("XXXXXXXABX12345QZZZZ", szB, sizeof(szB)), S_OK);
    EXPECT_STREQ(szA, szB);
    // A short serial gives the characters it has and reads nothing past its end.
    ASSERT_EQ(DDNSClient_TarvellixMakeDefPassword("SN00000ABX", szB, sizeof(szB)), S_OK);
    // Three characters remain from the eighth on, "ABX", and they give the same first three
    // password characters as the full serial. Each output character therefore cannot depend on
    // serial characters that come later.
    EXPECT_EQ(std::string(szB), std::string(szA).substr(0, 3));
    // A serial that ends before the eighth character gives an empty password and still S_OK, so a
    // caller must look at the text as well as the code.
    ASSERT_EQ(DDNSClient_TarvellixMakeDefPassword("SN", szB, sizeof(szB)), S_OK);
    EXPECT_STREQ(szB, "");
    // Eight characters and a terminator do not fit in 7 bytes, and the call refuses instead of
    // cutting the password short.
    EXPECT_EQ(DDNSClient_TarvellixMakeDefPassword("SN72872XMC64466V", szB, 7), DDNSCLIENT_E_INVALID_ARG);
    // The key is a setting: another key, another password.
    TDDNSClientServices t;
    // Starting from the defaults means that the key is the one service setting that differs.
    DDNSClient_GetDefaultServices(&t);
    snprintf(t.szTarvellixKey, sizeof(t.szTarvellixKey), "ZZZZ");
    DDNSClient_SetServices(&t);
    ASSERT_EQ(DDNSClient_TarvellixMakeDefPassword("SN72872XMC64466V", szB, sizeof(szB)), S_OK);
    // The services are set without a client handle, so they are shared and would carry over into
    // later tests if left changed.
    DDNSClient_SetServices(nullptr);
    EXPECT_STRNE(szA, szB);
}

// Builds a keep-alive answer as the server would.
static void MakeAnswer(const TBlowfishContext *pt, uint8_t aby[24], uint32_t dwChat, uint32_t dwOp, uint32_t dwSeq,
                       uint32_t dwSumError, uint32_t dwPad)
{
    // The third word makes the first three add up to zero modulo 2^32. With opcode 50 and sequence
    // 1000 it is 2^32 - 1050 = 4294966246; a nonzero dwSumError spoils the sum by that amount.
    uint32_t adw[4] = {dwOp, dwSeq, 0u - (dwOp + dwSeq) + dwSumError, dwPad};
    // Encrypts in place, two blocks of two words each. It must come before the words are laid out
    // as bytes below.
    Blowfish_EncryptBlocks(pt, adw, 2);
    // The chat number goes first, unencrypted and low byte first: 77 becomes 4D 00 00 00. Shifting
    // gives this order whatever the host's own byte order.
    for (int i = 0; i < 4; i++)
        aby[i] = (uint8_t)(dwChat >> (8 * i));
    // The encrypted words fill bytes 4 to 19, again low byte first.
    for (int w = 0; w < 4; w++)
        for (int i = 0; i < 4; i++)
            aby[4 + 4 * w + i] = (uint8_t)(adw[w] >> (8 * i));
    // The address takes bytes 20 to 23, already in network order, so it is copied unchanged. It
    // lies outside both the encryption and the checksum.
    uint32_t dwAddr = inet_addr("203.0.113.7");
    std::memcpy(aby + 20, &dwAddr, 4);
}

// Each refused row changes one thing from the accepted first row, so a check that is dropped from
// the reader makes its own row fail.
TEST(DdnsPeanutHull, KeepAliveAnswerWindowChecksumPadding)
{
    TBlowfishContext tKey, tOther;
    const uint8_t abyKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The 13 bytes not listed are zero; what matters is that this key differs from the first.
    const uint8_t abyOther[16] = {16, 15, 14};
    Blowfish_ScheduleKey(&tKey, abyKey, sizeof(abyKey));
    Blowfish_ScheduleKey(&tOther, abyOther, sizeof(abyOther));
    struct Case {
        const char *pszName;
        // dwSeqOffset is unsigned, so "n - 1" is written as 0xFFFFFFFF: 1000 + 0xFFFFFFFF wraps
        // round to 999.
        uint32_t dwChat, dwOp, dwSeqOffset, dwSumError, dwPad;
        const TBlowfishContext *ptSender;
        bool bOk;
    } s_at[] = {
        {"same sequence", 77, 50, 0, 0, 0, &tKey, true},
        {"n + 1", 77, 50, 1, 0, 0, &tKey, true},
        {"n + 2", 77, 50, 2, 0, 0, &tKey, true},
        {"n + 3", 77, 50, 3, 0, 0, &tKey, false},
        {"n - 1", 77, 50, 0xFFFFFFFFu, 0, 0, &tKey, false},
        {"other chat", 78, 50, 0, 0, 0, &tKey, false},
        {"opcode", 77, 10, 0, 0, 0, &tKey, false},
        {"checksum", 77, 50, 0, 1, 0, &tKey, false},
        {"padding", 77, 50, 0, 0, 1, &tKey, false},
        {"another client's key", 77, 50, 0, 0, 0, &tOther, false},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszName);
        const uint32_t dwStored = 1000;
        uint8_t aby[24];
        // The answer is encrypted with the sender's key, but the reader below is always given tKey
        // and chat 77. That is how the wrong key and wrong chat rows come about.
        MakeAnswer(c.ptSender, aby, c.dwChat, c.dwOp, dwStored + c.dwSeqOffset, c.dwSumError, c.dwPad);
        // Goes in as the stored sequence number and comes out as the next one to use, so it is
        // reset for each row.
        uint32_t dwSeq = dwStored, dwAddr = 0;
        SCODE sc = DDNSClient_PeanutHull_ReadAnswer(&tKey, aby, sizeof(aby), 77, &dwSeq, &dwAddr);
        if (c.bOk) {
            EXPECT_EQ(sc, S_OK);
            EXPECT_EQ(dwSeq, dwStored + c.dwSeqOffset + 1);  // the next keep-alive carries n + 3 after n + 2
            EXPECT_EQ(dwAddr, inet_addr("203.0.113.7"));
        } else {
            // The refusals share one code, and the stored sequence must not move; otherwise a
            // stray answer could push the window away from the real server's.
            EXPECT_EQ(sc, DDNSCLIENT_E_NETWORK);
            EXPECT_EQ(dwSeq, dwStored);
        }
    }
    uint8_t aby[24];
    // Chat, opcode, sequence and sum are right here, so the length of 23, one byte short, is the
    // sole reason for the refusal below.
    MakeAnswer(&tKey, aby, 77, 50, 5, 0, 0);
    uint32_t dwSeq = 5, dwAddr = 0;
    EXPECT_EQ(DDNSClient_PeanutHull_ReadAnswer(&tKey, aby, 23, 77, &dwSeq, &dwAddr), DDNSCLIENT_E_NETWORK);
}

// Gathers the helpers that need no reply: splitting a host name, the maker's digest and the texts
// for result codes.
TEST(DdnsHelpers, DomainSplitDigestAndTexts)
{
    char szHost[64], szDomain[64];
    // The split is at the first dot, so the domain may contain dots itself. The length passed is
    // that of the name without its terminator.
    EXPECT_EQ(DDNSClient_ExtractDomain("cam.dyn.example", 15, szHost, szDomain), S_OK);
    EXPECT_STREQ(szHost, "cam");
    EXPECT_STREQ(szDomain, "dyn.example");
    // Without a dot the whole name is the host and the domain is empty, which still counts as
    // success; an empty name does not.
    EXPECT_EQ(DDNSClient_ExtractDomain("nodot", 5, szHost, szDomain), S_OK);
    EXPECT_STREQ(szHost, "nodot");
    EXPECT_STREQ(szDomain, "");
    EXPECT_EQ(DDNSClient_ExtractDomain("", 0, szHost, szDomain), DDNSCLIENT_E_INVALID_ARG);

    char szA[33], szB[33];
    // An empty second argument is refused, as the digest would then not vary from one request to
    // the next.
    EXPECT_EQ(DDNSClient_HashingPassword_QRLN("0002D1A0B0C0", "", szA), DDNSCLIENT_E_INVALID_ARG);
    ASSERT_EQ(DDNSClient_HashingPassword_QRLN("0002D1A0B0C0", "saltsalt12", szA), S_OK);
    EXPECT_EQ(std::strlen(szA), 32u);
    TDDNSClientServices t;
    DDNSClient_GetDefaultServices(&t);
    snprintf(t.szQRLNIdentity, sizeof(t.szQRLNIdentity), "OTHERID");
    DDNSClient_SetServices(&t);
    // The two text arguments are the same as for szA, so a different digest shows that the
    // identity setting goes into it.
    ASSERT_EQ(DDNSClient_HashingPassword_QRLN("0002D1A0B0C0", "saltsalt12", szB), S_OK);
    DDNSClient_SetServices(nullptr);
    EXPECT_STRNE(szA, szB);

    // These codes are listed by name because the loop below covers just one run of consecutive
    // values.
    for (SCODE sc : {S_OK, DDNSCLIENT_E_VERSION, DDNSCLIENT_E_MEMORY, DDNSCLIENT_E_MAC, DDNSCLIENT_E_FIRMWARE,
                     DDNSCLIENT_E_SERVER_NAME, DDNSCLIENT_E_INVALID_ARG, DDNSCLIENT_E_LOCK, DDNSCLIENT_E_HTTP_CLIENT,
                     DDNSCLIENT_S_UNCHANGED, DDNSCLIENT_E_FAIL})
        EXPECT_STRNE(DDNSClient_GetResultText(sc), "unknown code") << std::hex << sc;
    // Both ends are included: 0x01 to 0x18 makes 24 codes. A new code after the last one needs a
    // text and a higher bound here.
    for (SCODE sc = 0x80020001u; sc <= 0x80020018u; sc++)
        EXPECT_STRNE(DDNSClient_GetResultText(sc), "unknown code") << std::hex << sc;
}

}  // namespace
