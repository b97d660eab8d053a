// The character rules the validators and the wireless dialogs share, with
// no display.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "Restrict.h"

namespace {

TEST(SetupChecks, FreeChecks)
{
    // Sets up the wxWidgets library without an application window and has to stay alive while the
    // checks run.
    wxInitializer init;
    // The rules take the length and the format by address, so these variables have to outlive
    // them.
    int iLen128 = 1, iHex = 0, iAscii = 1, iOther = 5;
    CRestrictWEPKey hex128("k", "m", "c", nullptr, &iLen128, &iHex);
    CRestrictWEPKey ascii128("k", "m", "c", nullptr, &iLen128, &iAscii);
    CRestrictWEPKey other("k", "m", "c", nullptr, &iLen128, &iOther);
    // These checks look at the text alone, without a rule object.
    struct {
        const char *pszName;
        bool (*pf)(const wxString &);
        const char *pszText;
        bool bPass;
    } at[] = {
        {"password set", IsValidPasswordText, "Az09!$%-.@^_~", true},
        {"password empty", IsValidPasswordText, "", true},
        {"password bracket", IsValidPasswordText, "a[b", false},
        {"password hash", IsValidPasswordText, "a#b", false},
        {"password comma", IsValidPasswordText, "a,b", false},
        {"password slash", IsValidPasswordText, "a/b", false},
        {"SSID star", IsValidSSIDText, "a*b", true},
        {"SSID quote", IsValidSSIDText, "a\"b", false},
        {"SSID empty", IsValidSSIDText, "", false},
        {"WEP length 13", IsValidWEPKeyLength, "abcdefghijklm", true},
        {"WEP length 12", IsValidWEPKeyLength, "abcdefghijkl", false},
        {"WPA 8", IsValidWPAKeyText, "abcdefgh", true},
        {"WPA space", IsValidWPAKeyText, "abcd efgh", false},
    };
    for (const auto &t : at)
        EXPECT_EQ(t.pf(wxString::FromUTF8(t.pszText)), t.bPass) << t.pszName;
    // A 128-bit WEP key has 104 secret bits, which is 26 hex digits or 13 characters. Only the
    // length counts here: "q" is no hex digit and still passes, while 13 characters fail in hex
    // format.
    EXPECT_TRUE(IsValidWEPKeyText(&hex128, wxString(26, 'q')));
    EXPECT_FALSE(IsValidWEPKeyText(&hex128, wxString(13, 'q')));
    EXPECT_TRUE(IsValidWEPKeyText(&ascii128, wxString(13, 'q')));
    // A format the rule does not know sets no length.
    EXPECT_TRUE(IsValidWEPKeyText(&other, "abc"));
    // Without a rule there is no length to meet, but an empty key is still refused.
    EXPECT_TRUE(IsValidWEPKeyText(nullptr, "abc"));
    EXPECT_FALSE(IsValidWEPKeyText(nullptr, ""));
}

}  // namespace
