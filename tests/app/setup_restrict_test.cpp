// Every validator class over real text controls, as one table: the rule,
// its edge cases, the skip flag, and the box the first failure shows.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/strconv.h>
#include <wx/textctrl.h>

#include <functional>
#include <memory>

#include "DataBinder.h"
#include "DataProvider.h"
#include "Restrict.h"
#include "main_support.h"

namespace {

// Every read gives an empty string and every write gives 0, so a row that passes can only do so on
// the text held by the controls.
class CNoProvider : public IDataProvider {
public:
    int SetValue(int, const wxString &) override { return 0; }
    wxString GetValue(int) override { return wxString(); }
};

// Selectors for the WEP rows, passed by address: length 0 goes with keys of 5 ASCII or 10 HEX
// characters, length 1 with 26 HEX characters. They sit at namespace scope because the factories
// that hold their addresses run after Rows() has returned.
int g_iLen64 = 0, g_iLen128 = 1, g_iHex = 0, g_iAscii = 1;

// One case: strA is put in control "a", strB in control "b", and bPass is the answer expected from
// Check(). Rules that look at one control leave strB empty.
struct Row {
    const char *pszName;
    // A factory rather than a finished validator, since each row needs a new object to attach to
    // its own binder.
    std::function<CRestrictBase *()> fnMake;
    wxString strA;
    wxString strB;
    bool bPass;
};

// The rows show the meaning of uFlags: 0 takes a listed entry or a number in range, 1 also wants
// an even number, 2 an odd one, and 3 turns the list into values to refuse.
CRestrictBase *Value(const char *pszList, int iMin, int iMax, unsigned uFlags)
{
    return new CRestrictValue("a", pszList, iMin, iMax, "m", "c", uFlags, nullptr);
}

std::vector<Row> Rows()
{
    // The inner lambda must capture by value: it is called from the test loop, long after uMin,
    // uMax and uFlags have gone out of scope. With uFlags 1 the limit counts UTF-8 bytes.
    auto Length = [](unsigned uMin, unsigned uMax, unsigned uFlags) {
        return [=] { return (CRestrictBase *)new CRestrictLength("a", uMin, uMax, "m", "c", uFlags, nullptr); };
    };
    auto Ip = [](int bEmpty) {
        return [=] { return (CRestrictBase *)new CRestrictIPFormat("a", "m", "c", nullptr, bEmpty); };
    };
    auto Time = [] { return (CRestrictBase *)new CRestrictTimeFormat("a", "m", "c", nullptr); };
    auto Host = [] { return (CRestrictBase *)new CRestrictHostname("a", "m", "c", nullptr); };
    auto Mail = [] { return (CRestrictBase *)new CRestrictEmailFormat("a", "m", "c", nullptr); };
    auto Pw = [] { return (CRestrictBase *)new CRestrictQRLNPassword("a", "m", "c", nullptr); };
    auto Ssid = [] { return (CRestrictBase *)new CRestrictSSID("a", "m", "c", nullptr); };
    auto Wpa = [] { return (CRestrictBase *)new CRestrictWPAKey("a", "m", "c", nullptr); };
    // Only the two pointers are copied here, so whatever they point to has to outlive the call to
    // the factory.
    auto Wep = [](const int *pLen, const int *pFormat) {
        return [=] { return (CRestrictBase *)new CRestrictWEPKey("a", "m", "c", nullptr, pLen, pFormat); };
    };
    auto Eq = [] { return (CRestrictBase *)new CRestrictEqual("a", "b", "m", "c", nullptr); };
    auto Ne = [] { return (CRestrictBase *)new CRestrictNonEqual("a", "b", "m", "c", nullptr); };
    // No control has this name. Its row puts a valid time in "a" and still expects a refusal,
    // because the text read is empty and an empty time fails.
    auto Missing = [] { return (CRestrictBase *)new CRestrictTimeFormat("nosuch", "m", "c", nullptr); };
    const wxString str40(40, 'a'), str41(41, 'a');
    wxString strTwoByte21, strHex64(64, 'a'), strG64(63, 'a');
    // U+00E9 takes two bytes in UTF-8, so 21 of them make 42 bytes: over the limit of 40, although
    // the character count is well under it.
    for (int i = 0; i < 21; ++i)
        strTwoByte21 += wxUniChar(0xE9);
    // Brings the length to exactly 64, the same as strHex64, so the letter outside a-f is the only
    // reason left to refuse it.
    strG64 += "g";
    // Some rows pin finer points of the value rule. "080" fails where "80" passes, so list entries
    // are compared as text, and 80 itself lies outside 1025..65535. "2000x" passes on its leading
    // number. In exclusion mode "80" passes with the same bounds, so the range no longer applies
    // there.
    return {
        {"equal", Eq, "pw", "pw", true},
        {"equal is case-sensitive", Eq, "pw", "PW", false},
        {"non-equal", Ne, "554", "8554", true},
        {"non-equal same", Ne, "554", "554", false},
        {"length 40 of 40", Length(0, 40, 0), str40, "", true},
        {"length 41 of 40", Length(0, 40, 0), str41, "", false},
        {"UTF-8 40 letters", Length(0, 40, 1), str40, "", true},
        {"UTF-8 21 two-byte characters", Length(0, 40, 1), strTwoByte21, "", false},
        {"length empty below 1", Length(1, 32, 0), "", "", false},
        {"host name empty", Host, "", "", true},
        {"host name plain", Host, "cam-1.local", "", true},
        {"host name quote", Host, "a\"b", "", false},
        {"host name apostrophe", Host, "a'b", "", false},
        {"host name ampersand", Host, "a&b", "", false},
        {"host name >", Host, "a>b", "", false},
        {"e-mail", Mail, "me@example.org", "", true},
        {"e-mail empty", Mail, "", "", false},
        {"e-mail without @", Mail, "example.org", "", false},
        {"password a.b-c_d~e", Pw, "a.b-c_d~e", "", true},
        {"password empty", Pw, "", "", true},
        {"password space", Pw, "a b", "", false},
        {"password plus", Pw, "a+b", "", false},
        {"password apostrophe", Pw, "a'b", "", false},
        {"IP 0.0.0.0", Ip(0), "0.0.0.0", "", true},
        {"IP 255.255.255.255", Ip(0), "255.255.255.255", "", true},
        {"IP 010.1.1.1", Ip(0), "010.1.1.1", "", true},
        {"IP 256.1.1.1", Ip(0), "256.1.1.1", "", false},
        {"IP 1.2.3", Ip(0), "1.2.3", "", false},
        {"IP trailing space", Ip(0), "1.2.3.4 ", "", false},
        {"IP empty refused", Ip(0), "", "", false},
        {"IP empty accepted", Ip(1), "", "", true},
        {"time 23:59:59", Time, "23:59:59", "", true},
        {"time 00:00:00", Time, "00:00:00", "", true},
        {"time 24:00:00", Time, "24:00:00", "", false},
        {"time 29:10:10", Time, "29:10:10", "", false},
        {"time 7:05:00", Time, "7:05:00", "", false},
        {"time 12:60:00", Time, "12:60:00", "", false},
        {"time empty", Time, "", "", false},
        {"a missing control reads empty", Missing, "23:59:59", "", false},
        {"value 80 listed", [] { return Value("80", 1025, 65535, 0); }, "80", "", true},
        {"value 1025", [] { return Value("80", 1025, 65535, 0); }, "1025", "", true},
        {"value 1024", [] { return Value("80", 1025, 65535, 0); }, "1024", "", false},
        {"value 080 is not the entry", [] { return Value("80", 1025, 65535, 0); }, "080", "", false},
        {"value 65536", [] { return Value("80", 1025, 65535, 0); }, "65536", "", false},
        {"value 2000 and a letter", [] { return Value("80", 1025, 65535, 0); }, "2000x", "", true},
        {"value not a number", [] { return Value("", 1025, 65535, 0); }, "abc", "", false},
        {"value huge", [] { return Value("", 1025, 65535, 0); }, "99999999999999999999", "", false},
        {"even 1026", [] { return Value("", 1025, 65535, 1); }, "1026", "", true},
        {"even 1025", [] { return Value("", 1025, 65535, 1); }, "1025", "", false},
        {"odd 1025", [] { return Value("", 1025, 65535, 2); }, "1025", "", true},
        {"odd 1026", [] { return Value("", 1025, 65535, 2); }, "1026", "", false},
        {"exclusion 8080", [] { return Value("8080", 1025, 65535, 3); }, "8080", "", false},
        {"exclusion 0", [] { return Value("8080", 1025, 65535, 3); }, "0", "", false},
        {"exclusion empty", [] { return Value("8080", 1025, 65535, 3); }, "", "", false},
        {"exclusion 8081", [] { return Value("8080", 1025, 65535, 3); }, "8081", "", true},
        {"exclusion 80", [] { return Value("8080", 1025, 65535, 3); }, "80", "", true},
        {"SSID", Ssid, "home net_1/a=b+c*-d", "", true},
        {"SSID empty", Ssid, "", "", false},
        {"SSID <", Ssid, "a<b", "", false},
        {"SSID !", Ssid, "a!b", "", false},
        {"WEP HEX 128, 26 letters", Wep(&g_iLen128, &g_iHex), wxString(26, 'z'), "", true},
        {"WEP HEX 128, 25", Wep(&g_iLen128, &g_iHex), wxString(25, 'a'), "", false},
        {"WEP HEX 64, 10", Wep(&g_iLen64, &g_iHex), "0123456789", "", true},
        {"WEP ASCII 64, 5", Wep(&g_iLen64, &g_iAscii), "abcde", "", true},
        {"WEP ASCII 128, 5", Wep(&g_iLen128, &g_iAscii), "abcde", "", false},
        {"WEP empty", Wep(&g_iLen64, &g_iAscii), "", "", false},
        {"WEP punctuation", Wep(&g_iLen64, &g_iAscii), "ab.de", "", false},
        {"WPA 7", Wpa, "abcdefg", "", false},
        {"WPA 8", Wpa, "abcdefgh", "", true},
        {"WPA 63", Wpa, wxString(63, 'x'), "", true},
        {"WPA 64 hex", Wpa, strHex64, "", true},
        {"WPA 64 with g", Wpa, strG64, "", false},
        {"WPA 65", Wpa, wxString(65, 'a'), "", false},
        {"WPA with !", Wpa, "abcdefgh!", "", false},
    };
}

// Gives each test a frame with two text controls. The validators find them by window name, so the
// last constructor argument, "a" or "b", must match the name given to the validator.
class RestrictTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pFrame = new wxFrame(nullptr, wxID_ANY, "validators");
        m_pA = new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "a");
        m_pB = new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "b");
    }
    // The controls are children of the frame and go with it. Destroy() is the way to delete a
    // top-level window, which wxWidgets may put off until pending events are handled.
    void TearDown() override { m_pFrame->Destroy(); }
    wxFrame *m_pFrame;
    wxTextCtrl *m_pA;
    wxTextCtrl *m_pB;
};

TEST_F(RestrictTable, EveryRule)
{
    // Must exist before the first check that fails: it records each message box in m_vAsked, which
    // is read after the loop.
    nxtest::ScriptPrompt prompt;
    for (const Row &r : Rows()) {
        // Adds the row's name to a failure message, as all rows share the same assertion lines.
        SCOPED_TRACE(r.pszName);
        m_pA->ChangeValue(r.strA);
        m_pB->ChangeValue(r.strB);
        // A new binder for each row keeps the validator of an earlier row from deciding the result
        // of this one.
        CDataBinder binder(m_pFrame);
        CNoProvider provider;
        binder.SetDataProvider(&provider);
        CRestrictBase *p = r.fnMake();
        // Stops the test if the validator was not taken, since the checks below rely on it being
        // attached to the binder.
        ASSERT_EQ(binder.AddRestrict(p), 0);
        EXPECT_EQ(p->m_pBinder, &binder);
        EXPECT_EQ(p->Check(), r.bPass);
        // With a single validator attached, the binder's answer must mirror Check(), but as 0 or
        // -1 instead of a bool.
        EXPECT_EQ(binder.CheckRestricts(), r.bPass ? 0 : -1);
    }
    // Only failures spoke, each with its own box.
    for (const auto &a : prompt.m_vAsked) {
        EXPECT_EQ(a.strText, "m");
        EXPECT_EQ(a.strCaption, "c");
        EXPECT_EQ(a.lStyle, wxOK | wxCENTRE);
    }
}

TEST_F(RestrictTable, FirstFailureSpeaksAndSkippedOnesAreNotRun)
{
    nxtest::ScriptPrompt prompt;
    // Both texts are invalid for the rules added below, so any validator that runs would fail and
    // show its own message.
    m_pA->ChangeValue("25:00:00");
    m_pB->ChangeValue("1.2.3");
    // Declared before the binder so that it outlives the validator that holds its address.
    bool bSkip = true;
    CDataBinder binder(m_pFrame);
    EXPECT_EQ(binder.AddRestrict(nullptr), -1);
    // Added first on purpose: if the flag were ignored, "skipped" would be the message shown
    // instead of "first".
    binder.AddRestrict(new CRestrictIPFormat("b", "skipped", "c", &bSkip, 0));
    binder.AddRestrict(new CRestrictTimeFormat("a", "first", "c", nullptr));
    binder.AddRestrict(new CRestrictIPFormat("b", "second", "c", nullptr, 0));
    EXPECT_EQ(binder.CheckRestricts(), -1);
    // One box, although "second" would fail too: checking ends at the first failure, in the order
    // of adding.
    ASSERT_EQ(prompt.m_vAsked.size(), 1u);
    EXPECT_EQ(prompt.m_vAsked[0].strText, "first");
    // The list form with both parity bits is the exclusion mode.
    CRestrictValue v("a", "8080", 1025, 65535, "m", "c", 7, nullptr);
    // The bounds passed in were 1025 and 65535; this mode clears them. Of the flags, 7 keeps only
    // its two low bits, giving 3.
    EXPECT_EQ(v.m_nMin, 0);
    EXPECT_EQ(v.m_nMax, 0);
    EXPECT_EQ(v.m_nFlags, 3u);
    // A null skip pointer means the rule is in force.
    EXPECT_FALSE(v.IsSkipped());
}

// Under a conversion that cannot express the text, the length check still
// answers: no.
TEST_F(RestrictTable, LengthOfATextTheConversionCannotConvert)
{
    wxCSConv latin1("ISO-8859-1");
    // wxConvCurrent is global to the process, so the old pointer is kept and put back before
    // latin1 goes out of scope.
    wxMBConv *pOld = wxConvCurrent;
    wxConvCurrent = &latin1;
    CDataBinder binder(m_pFrame);
    CRestrictLength *p = new CRestrictLength("a", 0, 40, "m", "c", 0, nullptr);
    binder.AddRestrict(p);
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one. U+00E9 exists in ISO-8859-1, so this text converts to 3 bytes, within 0..40.
    m_pA->ChangeValue(wxString::FromUTF8("a\xc3\xa9"
                                         "b"));
    EXPECT_TRUE(p->Check());
    // U+20AC has no place in ISO-8859-1, so there is no converted length to compare, and the rule
    // refuses a text of just 3 characters.
    m_pA->ChangeValue(wxString::FromUTF8("a\xe2\x82\xac"
                                         "b"));
    EXPECT_FALSE(p->Check());
    // Counting in UTF-8 does not depend on wxConvCurrent, so the same text now passes: 1 + 3 + 1
    // bytes against a limit of 40.
    p->m_nFlags = 1;  // its UTF-8 form has 5 bytes
    EXPECT_TRUE(p->Check());
    wxConvCurrent = pOld;
}

}  // namespace
