/*
 * Checks text conversion between wxString and char buffers, byte reversal, and the filling of a
 * connection record from a device's network record. The conversion cases run under a chosen
 * process-wide locale, which is put back to "C" afterwards so that it does not leak into later
 * tests. The record cases build a device with little-endian port and flag bytes, pass it to the
 * fill function and compare the decoded fields. Zero means success throughout and -1 a refusal,
 * and the cases also pin what the output holds after a refusal.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "NX2Utility.h"

namespace {

// The text conversions follow the C library's locale; each case names its own.
class LocaleGuard {
public:
    explicit LocaleGuard(const char *pszLocale) { std::setlocale(LC_ALL, pszLocale); }
    // Goes back to plain "C", not to the locale found on entry, so guards must not be nested.
    ~LocaleGuard() { std::setlocale(LC_ALL, "C"); }
};

struct TToCharCase {
    const char *pszLocale;
    const wchar_t *pwszText;
    // Counts bytes without the terminator: "QRLN" passes with 4 although it takes 5 bytes of the
    // buffer.
    size_t uLimit;
    int iResult;
    const char *pszExpected;  // buffer afterwards
};

TEST(WxStringToChar, FitsAtTheLimitAndLeavesTheBufferOtherwise)
{
    const TToCharCase aCases[] = {
        {"C.UTF-8", L"QRLN", 4, 0, "QRLN"},
        {"C.UTF-8", L"QRLNX", 4, -1, "untouched"},
        {"C.UTF-8", L"", 0, 0, ""},
        {"C.UTF-8", L"K\u00fcche", 6, 0,
         "K\xc3\xbc"
         "che"},  // 6 bytes in UTF-8
        {"C.UTF-8", L"K\u00fcche", 5, -1, "untouched"},
        {"C", L"K\u00fcche", 32, -1, "untouched"},  // no 8-bit form in plain C
    };
    for (const TToCharCase &c : aCases) {
        LocaleGuard locale(c.pszLocale);
        // The largest limit in the table is 32, plus one byte for the terminator.
        char szBuf[33];
        std::strcpy(szBuf, "untouched");
        EXPECT_EQ(c.iResult, WxStringToChar(wxString(c.pwszText), szBuf, c.uLimit)) << c.pszExpected;
        EXPECT_STREQ(c.pszExpected, szBuf);
    }
    EXPECT_EQ(-1, WxStringToChar(wxString("x"), nullptr, 4));
}

TEST(CharToWxString, ConvertsReplacesAndRefusesNull)
{
    LocaleGuard locale("C.UTF-8");
    wxString str("old");
    EXPECT_EQ(-1, CharToWxString(nullptr, str));
    EXPECT_EQ(wxString("old"), str);
    EXPECT_EQ(0, CharToWxString("", str));
    EXPECT_TRUE(str.empty());
    // The literal is split because "c" is a hex digit and would otherwise be read as part of the
    // \xbc escape.
    EXPECT_EQ(0, CharToWxString("K\xc3\xbc"
                                "che",
                                str));
    EXPECT_EQ(wxString(L"K\u00fcche"), str);
    // Undecodable input still returns 0 but empties the string, unlike null, which returns -1 and
    // keeps the old text.
    EXPECT_EQ(0, CharToWxString("\xff\xfe", str));  // not UTF-8
    EXPECT_TRUE(str.empty());
}

// A privileged relaunch may start with plain "C"; device texts must still
// pass both ways.
TEST(Locale, PlainCFromTheEnvironmentStillConvertsUTF8)
{
    // LC_ALL outranks LC_CTYPE and LANG, so the machine's own settings cannot affect the result.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(0, NX2_SetLocaleFromEnvironment());
    char szBuf[16];
    EXPECT_EQ(0, WxStringToChar(wxString(L"\u00c5sa"), szBuf, sizeof szBuf - 1));
    EXPECT_STREQ("\xc3\x85sa", szBuf);
    wxString str;
    EXPECT_EQ(0, CharToWxString(szBuf, str));
    EXPECT_EQ(wxString(L"\u00c5sa"), str);
    std::setlocale(LC_ALL, "C");
}

TEST(ByteOrder, ReversesInPlace)
{
    uint8_t aby[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(0, ReverseBytes(aby, sizeof aby));
    EXPECT_EQ(0, std::memcmp(aby, "\5\4\3\2\1", 5));
    EXPECT_EQ(0, ReverseBytes(aby, 0));
    EXPECT_EQ(-1, ReverseBytes(nullptr, 3));
    const uint32_t dw = 0x01020304u;
    // The lowest address holds 0x04 only when the least significant byte comes first.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&dw)[0] == 0x04 ? 1 : 0, IsLittleEndianHost());
}

// Takes port and flags as host values and stores their bytes low first, whatever the host's order:
// 8080 (0x1f90) becomes 90 1f. The address must fit its field with a terminator, since it is
// copied unbounded.
TNWKeeperDRMServerInfo MakeDevice(const char *pszIP, uint32_t dwFlagsHost, uint16_t wPortHost)
{
    TNWKeeperDRMServerInfo t;
    std::memset(&t, 0, sizeof t);
    std::strcpy(t.szName, "QRLN-7110");
    const uint8_t abyMAC[6] = {0x00, 0x02, 0xd1, 0x0a, 0x0b, 0x0c};
    std::memcpy(t.abyMAC, abyMAC, 6);
    std::strcpy(t.szIPAddress, pszIP);
    // As received: little-endian bytes.
    const uint8_t abyPort[2] = {(uint8_t)wPortHost, (uint8_t)(wPortHost >> 8)};
    std::memcpy(&t.wHTTPPort, abyPort, 2);
    const uint8_t abyFlags[4] = {(uint8_t)dwFlagsHost, (uint8_t)(dwFlagsHost >> 8), (uint8_t)(dwFlagsHost >> 16),
                                 (uint8_t)(dwFlagsHost >> 24)};
    std::memcpy(&t.dwDeviceFlags, abyFlags, 4);
    return t;
}

// Bits 0-7 give the device flags, bits 16-17 the mobile mode, with 3 read as 0, and bits 19-21 the
// model. The other bits are ignored. In 0x002a0133 the low byte is 0x33, and 0x2a is binary 101 0
// 10, so model 5 and mode 2.
TEST(FillServerKeeperConnInfo, DecodesTheFlagWord)
{
    struct {
        uint32_t dwFlags;
        int iMobile;
        uint16_t wModel;
        uint16_t wDevice;
    } const aCases[] = {
        {0x00000000u, 0, 0, 0},    {0x00010000u, 1, 0, 0},    {0x00020000u, 2, 0, 0}, {0x00030000u, 0, 0, 0},
        {0x00070000u, 0, 0, 0},    {0x00080000u, 0, 1, 0},    {0x00380000u, 0, 7, 0}, {0x000000a5u, 0, 0, 0xa5},
        {0xffc0ff5au, 0, 0, 0x5a}, {0x002a0133u, 2, 5, 0x33},
    };
    for (const auto &c : aCases) {
        TNWKeeperDRMServerInfo tDev = MakeDevice("192.168.0.90", c.dwFlags, 80);
        TServerKeeperConnInfo tInfo;
        EXPECT_EQ(0, FillServerKeeperConnInfo(nullptr, &tDev, &tInfo));
        EXPECT_EQ(c.iMobile, tInfo.iMobileStreamMode) << std::hex << c.dwFlags;
        EXPECT_EQ(c.wModel, tInfo.wModelFlags) << std::hex << c.dwFlags;
        EXPECT_EQ(c.wDevice, tInfo.wDeviceFlags) << std::hex << c.dwFlags;
    }
}

TEST(FillServerKeeperConnInfo, FillsTheRecordFromItsOwnCopies)
{
    TNWKeeperDRMServerInfo tDev = MakeDevice("192.168.0.90", 0, 8080);
    TServerKeeperConnInfo tInfo;
    // Junk in the record beforehand exposes a field the fill forgets, such as the scheduler
    // pointer that must come out null.
    std::memset(&tInfo, 0x5a, sizeof tInfo);
    TServerController *hCore = reinterpret_cast<TServerController *>(0x1234);
    ASSERT_EQ(0, FillServerKeeperConnInfo(hCore, &tDev, &tInfo));
    EXPECT_STREQ("root", tInfo.szUserName);
    EXPECT_EQ(8080, tInfo.dwHTTPPort);
    EXPECT_EQ(inet_addr("192.168.0.90"), tInfo.dwIPAddress);
    EXPECT_EQ(hCore, tInfo.hServerController);
    EXPECT_EQ(nullptr, tInfo.hSchedulerAgent);
    // The device list may move its records; the MAC must not go with them.
    ASSERT_EQ(tInfo.abyMAC, tInfo.pbyMAC);
    std::memset(tDev.abyMAC, 0xee, 6);
    EXPECT_EQ(0, std::memcmp(tInfo.pbyMAC, "\x00\x02\xd1\x0a\x0b\x0c", 6));
}

TEST(FillServerKeeperConnInfo, BadAddressTextNeverBecomesTheBroadcastAddress)
{
    const char *const apszBad[] = {"not-an-address", "", "192.168.0", "192.168.0.256", "1.2.3.4 "};
    for (const char *pszIP : apszBad) {
        TNWKeeperDRMServerInfo tDev = MakeDevice(pszIP, 0, 80);
        TServerKeeperConnInfo tInfo;
        EXPECT_EQ(-1, FillServerKeeperConnInfo(nullptr, &tDev, &tInfo)) << pszIP;
        // The record starts uninitialised, so the refusal itself has to write the zero.
        EXPECT_EQ(0u, tInfo.dwIPAddress) << pszIP;
    }
    // A record whose text fills its whole field is read no further.
    TNWKeeperDRMServerInfo tDev = MakeDevice("", 0, 80);
    // Overwrites the terminator too, leaving no end mark within the field.
    std::memset(tDev.szIPAddress, '1', sizeof tDev.szIPAddress);
    TServerKeeperConnInfo tInfo;
    EXPECT_EQ(-1, FillServerKeeperConnInfo(nullptr, &tDev, &tInfo));
    EXPECT_EQ(-1, FillServerKeeperConnInfo(nullptr, nullptr, &tInfo));
    EXPECT_EQ(-1, FillServerKeeperConnInfo(nullptr, &tDev, nullptr));
}

}  // namespace
