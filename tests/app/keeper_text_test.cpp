// The keeper's request texts and the result texts of the DDNS helper.
#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstring>
#include <string>

#include "DDNSHelper.h"
#include "ServerKeeperText.h"

namespace {

// Each row is quoted in place, so a single buffer serves as input and output. The size counts the
// added quotes, one backslash per escaped character and the terminator: "a$b" becomes six
// characters plus the NUL, seven bytes, and is refused at 6.
TEST(KeeperText, QuoteTable)
{
    struct Case {
        const char *pszIn;
        size_t uSize;
        bool bFits;
        const char *pszOut;  // the buffer afterwards
    } s_at[] = {
        {"home", 256, true, "\"home\""},
        {"", 256, true, "\"\""},
        {"a\"b", 256, true, "\"a\\\"b\""},
        {"c:\\x", 256, true, "\"c:\\\\x\""},
        {"`id` $HOME", 256, true, "\"\\`id\\` \\$HOME\""},
        {"it's", 256, true, "\"it's\""},
        {"abcd", 7, true, "\"abcd\""},                     // six characters and the terminator
        {"abcde", 7, false, "abcde"},                      // one byte short: unchanged
        {"a$b", 6, false, "a$b"},                          // the backslash is what does not fit
        {"line\nEZ_Key=x", 256, false, "line\nEZ_Key=x"},  // a line feed would start another field
        {"tab\there", 256, false, "tab\there"},
        {"del\x7f", 256, false, "del\x7f"},
        {"caf\xc3\xa9", 256, true, "\"caf\xc3\xa9\""},  // UTF-8 passes as it is
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszIn);
        // The array is 256 bytes whatever c.uSize says, so the tight rows test the limit passed
        // in, not the real storage. A new row must keep its size at 256 or less.
        char sz[256] = {};
        std::strcpy(sz, c.pszIn);
        EXPECT_EQ(KeeperText_Quote(sz, c.uSize), c.bFits);
        // Compared after a refusal too: a text that cannot be quoted must come back whole, not
        // half escaped.
        EXPECT_STREQ(sz, c.pszOut);
    }
}

TEST(KeeperText, SetparamValueKeepsOnlyUnreservedBytes)
{
    EXPECT_EQ(KeeperText_SetparamValue("user-1.a_b"), "user-1.a_b");
    // An ampersand cannot start another parameter, nor '=' a value.
    EXPECT_EQ(KeeperText_SetparamValue("p&network_type=lan"), "p%26network_type%3dlan");
    // The percent sign is escaped as well, otherwise a literal "%20" in a value would decode to a
    // space. The tilde is also escaped, and the hex digits are lower case.
    EXPECT_EQ(KeeperText_SetparamValue("a b~+%"), "a%20b%7e%2b%25");
    // Bytes from 0x80 up are negative where char is signed; each must still give exactly two hex
    // digits.
    EXPECT_EQ(KeeperText_SetparamValue("\xe9\xff"), "%e9%ff");
    EXPECT_EQ(KeeperText_SetparamValue(""), "");
}

TEST(KeeperText, StatusCodeIsAtPositionsOneAndTwo)
{
    // Position 0 is skipped without being checked, so a quote and an 'x' serve equally well.
    EXPECT_EQ(KeeperText_StatusCode("'00 Success'"), "00");
    EXPECT_EQ(KeeperText_StatusCode("x03 Not Found"), "03");
    EXPECT_EQ(KeeperText_StatusCode("00 Success"), "0 ");  // fails every comparison
    // Position 2 is already the terminator here, so the result is empty rather than half a code.
    EXPECT_EQ(KeeperText_StatusCode("'0"), "");
    EXPECT_EQ(KeeperText_StatusCode(""), "");
}

TEST(KeeperText, ChannelsAndWirelessResultWords)
{
    int iFirst = 0, iLast = 0;
    KeeperText_ParseChannels("wlan_beginchannel=3\nwlan_endchannel=11\n", &iFirst, &iLast);
    EXPECT_EQ(iFirst, 3);
    EXPECT_EQ(iLast, 11);
    // Seven is a marker that the reply does not contain, which tells a value left alone from one
    // that was written.
    iFirst = iLast = 7;
    KeeperText_ParseChannels("wlan_endchannel=99999999999999999999", &iFirst, &iLast);
    EXPECT_EQ(iFirst, 7);   // no key: left alone
    EXPECT_EQ(iLast, 999);  // no overflow on a long run
    char szAuth[64], szIndex[64];
    // The return value counts words: "'00", "Success", "Shared" and "2" make 4, and the third and
    // fourth go to the buffers.
    EXPECT_EQ(KeeperText_ParseWirelessResult("'00 Success\nShared 2", szAuth, szIndex), 4);
    EXPECT_STREQ(szAuth, "Shared");
    EXPECT_STREQ(szIndex, "2");
    // szAuth still holds "Shared" from the call before, so this also shows that a short reply
    // empties it.
    EXPECT_EQ(KeeperText_ParseWirelessResult("'00", szAuth, szIndex), 1);
    EXPECT_STREQ(szAuth, "");
    std::string strLong = "'" + std::string(200, 'a') + " b " + std::string(200, 'c') + " d";
    EXPECT_EQ(KeeperText_ParseWirelessResult(strLong.c_str(), szAuth, szIndex), 4);  // cut, never past 63
}

// Letters match in either case. Anything else, the empty text included, falls back to region 4
// with channels 1 to 14; "EU" does so too, although it starts with a known letter.
TEST(KeeperText, RegionTable)
{
    struct Case {
        const char *psz;
        int iRegion, iFirst, iLast;
    } s_at[] = {
        {"U", 0, 1, 11}, {"c", 0, 1, 11}, {"e", 1, 1, 13}, {"S", 2, 10, 11}, {"F", 3, 10, 13},
        {"A", 4, 1, 14}, {"i", 5, 5, 13}, {"Z", 4, 1, 14}, {"EU", 4, 1, 14}, {"", 4, 1, 14},
    };
    for (const Case &c : s_at) {
        // No row expects -1, so an output that is not written fails the comparison.
        int iRegion = -1, iFirst = -1, iLast = -1;
        KeeperText_RegionRange(c.psz, &iRegion, &iFirst, &iLast);
        EXPECT_EQ(iRegion, c.iRegion) << c.psz;
        EXPECT_EQ(iFirst, c.iFirst) << c.psz;
        EXPECT_EQ(iLast, c.iLast) << c.psz;
    }
}

TEST(DDNSHelperText, EveryResultHasItsText)
{
    // Keeps wxWidgets initialised until the test ends; declared first, it is destroyed after the
    // strings below.
    wxInitializer init;
    struct Case {
        uint32_t dw;
        const char *psz;
    } s_at[] = {
        {0, ""},
        {0x80020000u, "Service provider is invalid."},
        {0x80020005u, "Hostname has registered or changed successfully in 10 minutes. Please try again latter."},
        {0x8002000cu, "Hostname(domain)/username(email)/password(key) do not match."},
        {0x80020015u, "DNS update error on DDNS server."},
        {0x80020016u, "Other errors."},
        {0x80010006u, "Other errors."},
        {0xFFFFFFFFu, "Other errors."},
        {0x7FFFFFFFu, "Other errors."},
    };
    for (const Case &c : s_at) {
        // The old content proves that code 0 empties the string instead of leaving it untouched.
        wxString str = "stale";
        EXPECT_EQ(CDDNSHelper::GetErrorMessage((SCODE)c.dw, str), 0);
        EXPECT_EQ(str.ToStdString(), c.psz) << std::hex << c.dw;
    }
    // Every code of the service's range up to the last one has a text of its own.
    wxString strPrev;
    // Each text is compared with the one before it, which catches a doubled neighbour. As strPrev
    // starts empty, the first code must also yield a non-empty text.
    for (uint32_t dw = 0x80020000u; dw <= 0x80020015u; ++dw) {
        wxString str;
        CDDNSHelper::GetErrorMessage((SCODE)dw, str);
        EXPECT_NE(str, "Other errors.");
        EXPECT_NE(str, strPrev);
        strPrev = str;
    }
}

TEST(DDNSHelper, NothingIsSentForAnUnknownModeOrAnOverlongKey)
{
    CDDNSHelper helper(nullptr);
    // The cast gives the null argument a definite type, so the choice of overload does not rest on
    // a bare nullptr.
    EXPECT_EQ(helper.RegisterDDNS(static_cast<const TDDNSClientInfo *>(nullptr)), (SCODE)-1);
    TDDNSClientInfo t = {};
    std::strcpy(t.szServer, "127.0.0.1");  // no name to resolve
    std::strcpy(t.szHostName, "cam.kestro8.invalid");
    std::strcpy(t.szUserNameOrEmail, "owner@mail.invalid");
    std::strcpy(t.szPasswordOrKey, "key");
    std::strcpy(t.szFirmwareVersion, "NX2-0100");
    // Mode 2 is the unknown one. It yields S_OK, so a caller cannot take S_OK alone as proof that
    // an update was made.
    t.iMode = 2;
    t.iTimeout = 1;
    EXPECT_EQ(helper.RegisterDDNS(&t), S_OK);
    // 21 characters do not fit the service's field: refused, not cut.
    std::strcpy(t.szPasswordOrKey, "123456789012345678901");
    t.iMode = 0;
    // The refusal uses a code from the range that GetErrorMessage has texts for, unlike the plain
    // -1 for a null record.
    EXPECT_EQ(helper.RegisterDDNS(&t), (SCODE)0x80020003u);
}

}  // namespace
