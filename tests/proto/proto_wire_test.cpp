// The shared wire formats: header fields, the Digest response, FTP reply
// lines and passive-mode numbers, percent-encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "proto/WireDigest.h"
#include "proto/WireFtp.h"
#include "proto/WireHeader.h"
#include "proto/WirePercent.h"

namespace {

// Runs the wire readers and writers over tables of input, where a row holds the input beside the
// result it must give. The readers hand back cursors into the caller's bytes, and Text copies what
// a cursor still covers so that it can be compared, both for a value found and for the input left
// after a parse. The writers fill buffers of a given size, so their tests check the returned
// length and what lies in the buffer afterwards. The tests share no state.
std::string Text(const TByteCursor &t)
{
    return std::string((const char *)ByteCursor_Here(&t), ByteCursor_Left(&t));
}

}  // namespace

// Tries one lookup per row, then walks a repeated field. A name must fill the whole text before
// the colon: Content-Location, X-SID and SIDE don't count as Location or SID. WIREHDR_LOOSE_COLON
// additionally allows a space before the colon.
TEST(WireHeader, FieldsByNameInAnyCaseAtALineStart)
{
    struct Row {
        const char *pszHeader;
        const char *pszName;
        uint32_t dwFlags;
        // An empty string differs from null here: "Empty:" is found and has a value of length
        // zero.
        const char *pszValue;  // null: not found
    };
    const Row aRows[] = {
        {"HTTP/1.1 200 OK\r\nLocation: http://a/\r\n\r\n", "Location", WIREHDR_STRICT, "http://a/"},
        {"HTTP/1.1 200 OK\r\nlocation:http://a/\r\n\r\n", "LOCATION", WIREHDR_STRICT, "http://a/"},
        {"HTTP/1.1 200 OK\nSID: \t uuid:1  \n\n", "sid", WIREHDR_STRICT, "uuid:1  "},  // bare LF, trailing kept
        {"HTTP/1.1 200 OK\r\nContent-Location: x\r\nLocation: y\r\n", "Location", WIREHDR_STRICT, "y"},
        {"HTTP/1.1 200 OK\r\nX-SID: 1\r\n\r\n", "SID", WIREHDR_STRICT, nullptr},
        {"HTTP/1.1 200 OK\r\nSID : 7\r\n\r\n", "SID", WIREHDR_STRICT, nullptr},
        {"HTTP/1.1 200 OK\r\nSID : 7\r\n\r\n", "SID", WIREHDR_LOOSE_COLON, "7"},
        {"HTTP/1.1 200 OK\r\nSIDE: 7\r\n\r\n", "SID", WIREHDR_LOOSE_COLON, nullptr},
        {"SID: 1\r\n\r\n", "SID", WIREHDR_STRICT, nullptr},  // the start line is no field
        {"HTTP/1.1 200 OK\r\nEmpty:\r\n", "Empty", WIREHDR_STRICT, ""},
        {"HTTP/1.1 200 OK\r\nA: 1\r\nA: 2\r\n", "a", WIREHDR_STRICT, "1"},
        {"HTTP/1.1 200 OK\r\nCut: no end", "Cut", WIREHDR_STRICT, "no end"},
        {"", "A", WIREHDR_STRICT, nullptr},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszHeader);
        TByteCursor tValue;
        int iRes = WireHeader_FindField(r.pszHeader, std::strlen(r.pszHeader), r.pszName, r.dwFlags, &tValue);
        if (r.pszValue == nullptr) {
            EXPECT_EQ(iRes, -1);
        } else {
            // Stops the test on a miss, because tValue has no initial value and Text would read
            // through it.
            ASSERT_EQ(iRes, 0);
            EXPECT_EQ(Text(tValue), r.pszValue);
        }
    }
    // Every field of a name, one after another; a NUL inside the header is just a byte.
    const char achHeader[] = "HTTP/1.1 200 OK\r\nT: a\r\nX: \0\r\nT: b\r\n\r\n";
    TByteCursor tCur, tValue;
    // The size comes from sizeof less the closing zero. strlen would stop at the NUL inside X and
    // the second T would be lost.
    ByteCursor_Init(&tCur, achHeader, sizeof(achHeader) - 1);
    std::string strAll;
    // The cursor carries the position from one call to the next, so the second call goes on after
    // "T: a" and the third finds nothing and ends the loop.
    while (WireHeader_NextField(&tCur, "t", WIREHDR_STRICT, &tValue) == 0)
        strAll += Text(tValue);
    EXPECT_EQ(strAll, "ab");
}

// The result is the offset just past the blank line, where the body starts. In the first row that
// is 15 + 2 for the start line, 4 + 2 for the field and 2 for the blank line, 25 in total. Zero
// means that no blank line was found.
TEST(WireHeader, EndOfHeaderWithEitherLineEnd)
{
    const struct {
        const char *psz;
        size_t sizEnd;
    } aRows[] = {
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", 25},
        {"HTTP/1.1 200 OK\nA: 1\n\nbody", 22},
        {"HTTP/1.1 200 OK\r\nA: 1\n\r\nbody", 24},
        {"HTTP/1.1 200 OK\r\nA: 1\r\n", 0},
        {"", 0},
    };
    for (const auto &r : aRows)
        EXPECT_EQ(WireHeader_FindEnd(r.psz, std::strlen(r.psz)), r.sizEnd) << r.psz;
}

// RFC 2617 section 3.5, and the RFC 2069 form without qop.
TEST(WireDigest, ResponseOfTheRfcExample)
{
    // The fields are filled by position: user, realm, password, method, path, nonce, nonce count,
    // client nonce and qop.
    TWireDigestInput t = {"Mufasa",   "testrealm@host.com", "Circle Of Life",
                          "GET",      "/dir/index.html",    "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                          "00000001", "0a4f113b",           "auth"};
    char sz[MD5_HEX_SIZE];
    WireDigest_Response(&t, sz);
    EXPECT_STREQ(sz, "6629fae49393a05397450978507c4ef1");

    // Without qop: MD5(HA1:nonce:HA2), nc and cnonce unused.
    char szHA1[MD5_HEX_SIZE], szHA2[MD5_HEX_SIZE], szWant[MD5_HEX_SIZE];
    // The null pointer ends the list of strings to be joined and hashed.
    MD5_CalcList(szHA1, "Mufasa", ":", "testrealm@host.com", ":", "Circle Of Life", (const char *)nullptr);
    MD5_CalcList(szHA2, "GET", ":", "/dir/index.html", (const char *)nullptr);
    MD5_CalcList(szWant, szHA1, ":", t.pszNonce, ":", szHA2, (const char *)nullptr);
    // An empty qop selects the short form. The two pointers below become null, so the response has
    // to be worked out without their text.
    t.pszQop = "";
    t.pszNc = nullptr;
    t.pszCnonce = nullptr;
    WireDigest_Response(&t, sz);
    EXPECT_STREQ(sz, szWant);
}

// A code is three digits at the very start of the line. What follows decides the kind: a space, a
// line end or nothing gives FINAL, a dash gives FIRST, and a tab gives FINAL or OTHER depending on
// bTab. Text lines leave the code at 0.
TEST(WireFtp, LineKindsAndCodes)
{
    const struct {
        const char *psz;
        int bTab;
        int iKind;
        uint32_t dwCode;
    } aRows[] = {
        {"220 ready", 0, WIREFTP_LINE_FINAL, 220}, {"220", 0, WIREFTP_LINE_FINAL, 220},
        {"226\r\n", 0, WIREFTP_LINE_FINAL, 226},   {"150-first", 0, WIREFTP_LINE_FIRST, 150},
        {"226\tdone", 0, WIREFTP_LINE_OTHER, 226}, {"226\tdone", 1, WIREFTP_LINE_FINAL, 226},
        {"22x ok", 0, WIREFTP_LINE_TEXT, 0},       {"22", 0, WIREFTP_LINE_TEXT, 0},
        {" 220 ok", 0, WIREFTP_LINE_TEXT, 0},
    };
    for (const auto &r : aRows) {
        uint32_t dwCode = 0;
        EXPECT_EQ(WireFtp_LineKind(r.psz, std::strlen(r.psz), r.bTab, &dwCode), r.iKind) << r.psz;
        EXPECT_EQ(dwCode, r.dwCode) << r.psz;
    }
}

TEST(WireFtp, PassiveHostAndPortNumbers)
{
    const struct {
        const char *psz;
        // Leading zeros count as digits, so "0192" needs a limit of 4, and it still reads as
        // decimal 192.
        size_t sizMaxDigits;
        int iRes;
        uint32_t dwPort;  // p1 * 256 + p2
        const char *pszRest;
    } aRows[] = {
        {"192,0,2,1,4,1)", 3, 0, 1025, ")"},   {"192,0,2,1,4,1", 3, 0, 1025, ""},
        {"0192,0,2,1,4,1", 3, -1, 0, nullptr},  // four digits where three are the most
        {"0192,0,2,1,4,1", 4, 0, 1025, ""},    {"192,0,2,1,4,256", 3, -1, 0, nullptr},
        {"192,0,2,1,4", 3, -1, 0, nullptr},    {"192,0,2,,4,1", 3, -1, 0, nullptr},
        {"192, 0,2,1,4,1", 3, -1, 0, nullptr}, {"", 3, -1, 0, nullptr},
    };
    for (const auto &r : aRows) {
        TByteCursor tCur;
        ByteCursor_Init(&tCur, r.psz, std::strlen(r.psz));
        uint32_t adw[6] = {};
        ASSERT_EQ(WireFtp_ReadHostPort(&tCur, r.sizMaxDigits, adw), r.iRes) << r.psz;
        // The failing rows have a null pszRest, which must not reach the string comparison below.
        if (r.iRes == 0) {
            EXPECT_EQ(adw[0], 192u);
            // The port's high byte comes first: 4 * 256 + 1 = 1025.
            EXPECT_EQ(adw[4] * 256 + adw[5], r.dwPort) << r.psz;
            EXPECT_EQ(Text(tCur), r.pszRest) << r.psz;
        }
    }
}

// The keep set adds to the letters, which stay as they are even when the set is empty, as "a b"
// shows below. The return value is the length without the terminator, or -1 when the room is too
// small.
TEST(WirePercent, KeptSetsHexCaseAndRoom)
{
    const struct {
        const char *psz;
        const char *pszKeep;
        int iCase;
        const char *pszOut;
    } aRows[] = {
        {"a b&c=d~", WIREPCT_UNRESERVED, WIREPCT_UPPER, "a%20b%26c%3Dd~"},
        {"a b&c=d~", WIREPCT_UNRESERVED_NO_TILDE, WIREPCT_LOWER, "a%20b%26c%3dd%7e"},
        {"/x:1/", WIREPCT_UNRESERVED ":/", WIREPCT_UPPER, "/x:1/"},
        {"\xc3\xa9-._", nullptr, WIREPCT_UPPER, "%C3%A9%2D%2E%5F"},  // 0x80 and above always encoded
        {"", WIREPCT_UNRESERVED, WIREPCT_UPPER, ""},
    };
    for (const auto &r : aRows) {
        char sz[64];
        size_t sizLen = std::strlen(r.psz);
        EXPECT_EQ(WirePercent_Encode(r.psz, sizLen, r.pszKeep, r.iCase, sz, sizeof(sz)), (long)std::strlen(r.pszOut));
        EXPECT_STREQ(sz, r.pszOut);
        // The length needs no case argument, since an encoded byte takes three characters in upper
        // or lower case.
        EXPECT_EQ(WirePercent_Length(r.psz, sizLen, r.pszKeep), std::strlen(r.pszOut));
    }
    // Exactly the room for the text and its terminator, one byte less, none.
    char sz[8];
    // "a%20b" has 5 characters, so 6 bytes are just enough. With 5 the call fails and leaves an
    // empty string, not a cut one.
    EXPECT_EQ(WirePercent_Encode("a b", 3, "", WIREPCT_UPPER, sz, 6), 5);
    EXPECT_STREQ(sz, "a%20b");
    EXPECT_EQ(WirePercent_Encode("a b", 3, "", WIREPCT_UPPER, sz, 5), -1);
    EXPECT_STREQ(sz, "");
    // With no room at all not even a terminator may be written, and the mark shows that the buffer
    // was left alone.
    sz[0] = 'x';
    EXPECT_EQ(WirePercent_Encode("a", 1, "", WIREPCT_UPPER, sz, 0), -1);
    EXPECT_EQ(sz[0], 'x');
}
