// The parameter cache as text: look-up, cut on character boundaries, edit,
// listing, change list, URL encoding and the name checks, in both reply
// formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommonFunc_ParamText.h"
#include "CommonFunc.h"

namespace {

// Pairs a format with a label, so that a failure inside a loop over both formats names the one at
// fault.
struct Fmt {
    const char *pszLabel;
    const TParamFormat *ptFmt;
};
// Quoted lines look like a_b='x' and spaced ones like a.b = x, both ending in CRLF.
const Fmt kFormats[] = {{"quoted", &g_tParamFormatQuoted}, {"spaced", &g_tParamFormatSpaced}};

// One parameter line in a format, with the name's parts joined by its separator.
std::string Line(const TParamFormat *ptFmt, std::string strName, const std::string &strValue)
{
    // The tests spell names with underscores and each one becomes the format's separator, so one
    // table serves both formats. The value is left as it is.
    for (char &ch : strName)
        if (ch == '_')
            ch = ptFmt->chSeparator;
    return strName + ptFmt->pszDelimiter + strValue + ptFmt->pszTerminator;
}

// Maps a bare name just as Line() does. A look-up has to use it, or the spaced format would never
// find its keys.
std::string Name(const TParamFormat *ptFmt, std::string strName)
{
    for (char &ch : strName)
        if (ch == '_')
            ch = ptFmt->chSeparator;
    return strName;
}

// A text in the SDK heap, as the device holds it (grown with free()).
struct HeapText {
    // ParamText_SetValue() takes both fields by address and may replace the buffer, so they always
    // describe the current one and the destructor frees that one, not necessarily the first.
    uint8_t *pby = nullptr;
    uint32_t dwSize = 0;
    // The capacity must exceed the text by at least one byte, since Str() reads up to the zero
    // that calloc leaves behind it.
    HeapText(const std::string &str, uint32_t dwCap)
    {
        dwSize = dwCap;
        pby = (uint8_t *)std::calloc(dwCap, 1);
        std::memcpy(pby, str.data(), str.size());
    }
    ~HeapText() { std::free(pby); }
    std::string Str() const { return std::string((const char *)pby); }
};

SCODE Get(const std::string &strText, const TParamFormat *ptFmt, const std::string &strName, std::string *pstrOut,
          uint32_t *pdwSize)
{
    // Exactly *pdwSize bytes, so that a write past the caller's field is caught.
    std::vector<char> v(*pdwSize ? *pdwSize : 1, '\x7f');
    // A size of 0 is passed on with a null buffer.
    SCODE sc = ParamText_GetValue(strText.data(), (uint32_t)strText.size(), ptFmt, strName.c_str(),
                                  PARAMTEXT_MATCH_LINE, *pdwSize ? v.data() : nullptr, pdwSize);
    // When the name is not found the buffer may still hold its 0x7f fill without a terminator, so
    // it is not read as a string. A cut value is terminated and is copied.
    if (pstrOut && sc != SC_E_PARAM_NOT_FOUND)
        *pstrOut = v.data();
    return sc;
}

}  // namespace

TEST(CacheText, GetCutsAndReportsSizeInBothFormats)
{
    // Four bytes are just enough for abc and its zero, three leave room for ab, and one holds only
    // the zero.
    struct Case {
        uint32_t dwSize;
        const char *pszValue;
        SCODE sc;
    } const kCases[] = {{64, "abc", S_OK}, {4, "abc", S_OK}, {3, "ab", SC_E_CUT}, {1, "", SC_E_CUT}};
    for (const Fmt &f : kFormats) {
        // The longer name comes first, so a look-up that compared only the beginning of a key
        // would return no.
        std::string strText = Line(f.ptFmt, "system_hostnamex", "no") + Line(f.ptFmt, "system_hostname", "abc") +
                              Line(f.ptFmt, "system_date", "x");
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(f.pszLabel) + " size " + std::to_string(c.dwSize));
            uint32_t dwSize = c.dwSize;
            std::string strOut;
            EXPECT_EQ(c.sc, Get(strText, f.ptFmt, Name(f.ptFmt, "system_hostname"), &strOut, &dwSize));
            EXPECT_EQ(c.pszValue, strOut);
            // The size reported is the full length even when the value was cut, so a caller can
            // tell that it needs 3 + 1 bytes.
            EXPECT_EQ(3u, dwSize);
        }
        uint32_t dwSize = 8;
        // A shorter name that merely begins a key must not match either.
        EXPECT_EQ(SC_E_PARAM_NOT_FOUND, Get(strText, f.ptFmt, Name(f.ptFmt, "system_host"), nullptr, &dwSize));
    }
}

TEST(CacheText, KeysMatchOnlyAsWholeNamesAtLineStart)
{
    // In the quoted format the second line reads note='system_hostname='val', so a plain search
    // for the name and its delimiter would stop there and return val.
    for (const Fmt &f : kFormats) {
        SCOPED_TRACE(f.pszLabel);
        // The name appears as a suffix of another name and inside a value
        // before its own line.
        std::string strText = Line(f.ptFmt, "xsystem_hostname", "suffix") +
                              Line(f.ptFmt, "note", Name(f.ptFmt, "system_hostname") + f.ptFmt->pszDelimiter + "val") +
                              Line(f.ptFmt, "system_hostname", "real");
        uint32_t dwSize = 32;
        std::string strOut;
        EXPECT_EQ(S_OK, Get(strText, f.ptFmt, Name(f.ptFmt, "system_hostname"), &strOut, &dwSize));
        EXPECT_EQ("real", strOut);
    }
}

TEST(CacheText, Utf8ValuesIntoEverySmallBufferStayWhole)
{
    // Two-, three- and four-byte characters.
    const std::string strValue = "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80z";
    // Byte offsets at which a character ends: 2, then 2 + 3 = 5, 5 + 4 = 9 and 9 + 1 = 10. They
    // must stay in ascending order, because the loop below keeps the last one that fits.
    const uint32_t adwBoundary[] = {0, 2, 5, 9, 10};
    for (const Fmt &f : kFormats) {
        std::string strText = Line(f.ptFmt, "system_hostname", strValue);
        // Runs from room for the zero alone up to room for the whole value, 1 to 11 bytes.
        for (uint32_t dwCap = 1; dwCap <= strValue.size() + 1; ++dwCap) {
            SCOPED_TRACE(std::string(f.pszLabel) + " cap " + std::to_string(dwCap));
            uint32_t dwSize = dwCap;
            std::string strOut;
            SCODE sc = Get(strText, f.ptFmt, Name(f.ptFmt, "system_hostname"), &strOut, &dwSize);
            EXPECT_EQ(strValue.size(), dwSize);
            uint32_t dwExpect = 0;
            // One byte goes to the terminator. With a capacity of 9 there are 8 bytes left, the
            // four-byte character would end at 9, and so the value stops at 5. A capacity of 10
            // takes it in.
            for (uint32_t b : adwBoundary)
                if (b <= dwCap - 1)
                    dwExpect = b;
            EXPECT_EQ(strValue.substr(0, dwExpect), strOut);
            EXPECT_EQ(dwExpect == strValue.size() ? S_OK : SC_E_CUT, sc);
        }
    }
}

TEST(CacheText, LongValuesAreCutToTheLookUpLimit)
{
    std::string strText = Line(&g_tParamFormatQuoted, "a_b", std::string(200, 'v'));
    // The buffer is larger than the value, so the cut can come only from the look-up's own limit.
    // The size reported is still the 200 bytes of the full value.
    uint32_t dwSize = 400;
    std::string strOut;
    EXPECT_EQ(SC_E_CUT, Get(strText, &g_tParamFormatQuoted, "a_b", &strOut, &dwSize));
    EXPECT_EQ(std::string(SC_PARAM_VALUE_MAX, 'v'), strOut);
    EXPECT_EQ(200u, dwSize);
}

TEST(CacheText, CutLastLineAndEmptyValue)
{
    // A last line may lack its whole terminator or just the final LF, and the value still comes
    // out without the quote. In it'' only the quote directly before the line end closes the value,
    // so the inner one belongs to it.
    struct Case {
        const char *pszText;
        const char *pszValue;
    } const kCases[] = {
        {"a_b='x'", "x"}, {"a_b='x", "x"}, {"a_b=''\r\n", ""}, {"a_b='it''\r\n", "it'"}, {"c='1'\r\na_b='q'\r", "q"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.pszText);
        uint32_t dwSize = 16;
        std::string strOut;
        EXPECT_EQ(S_OK, Get(c.pszText, &g_tParamFormatQuoted, "a_b", &strOut, &dwSize));
        EXPECT_EQ(c.pszValue, strOut);
    }
}

TEST(CacheText, SetReplacesInsertsBesideFamilyAndAppends)
{
    for (const Fmt &f : kFormats) {
        SCOPED_TRACE(f.pszLabel);
        const TParamFormat *p = f.ptFmt;
        // The two network lines sit between other families, so the expected texts can tell an
        // insert beside the family from one at the end.
        const std::string strBase = Line(p, "system_hostname", "cam") + Line(p, "network_ipaddress", "192.0.2.10") +
                                    Line(p, "network_dns2", "") + Line(p, "video_fps", "30");
        // In order: a value replaced by a longer one, an empty value filled, a new name placed
        // before the first network line, the same name refused because bExisting asks for a line
        // that is there, and a name without a family appended.
        struct Case {
            const char *pszName;
            const char *pszValue;
            int32_t bExisting;
            SCODE sc;
            std::string strExpect;
        } const kCases[] = {
            {"system_hostname", "longer-name", 0, S_OK,
             Line(p, "system_hostname", "longer-name") + Line(p, "network_ipaddress", "192.0.2.10") +
                 Line(p, "network_dns2", "") + Line(p, "video_fps", "30")},
            {"network_dns2", "198.51.100.1", 1, S_OK,
             Line(p, "system_hostname", "cam") + Line(p, "network_ipaddress", "192.0.2.10") +
                 Line(p, "network_dns2", "198.51.100.1") + Line(p, "video_fps", "30")},
            {"network_dns1", "203.0.113.5", 0, S_OK,
             Line(p, "system_hostname", "cam") + Line(p, "network_dns1", "203.0.113.5") +
                 Line(p, "network_ipaddress", "192.0.2.10") + Line(p, "network_dns2", "") + Line(p, "video_fps", "30")},
            {"network_dns1", "x", 1, SC_E_PARAM_NOT_FOUND, strBase},
            {"audio_in_gain", "7", 0, S_OK, strBase + Line(p, "audio_in_gain", "7")},
        };
        for (const Case &c : kCases) {
            SCOPED_TRACE(c.pszName);
            // The buffer has no spare byte, so each edit that lengthens the text has to grow it
            // first.
            HeapText t(strBase, (uint32_t)strBase.size() + 1);
            EXPECT_EQ(c.sc,
                      ParamText_SetValue(&t.pby, &t.dwSize, p, Name(p, c.pszName).c_str(), c.pszValue, c.bExisting));
            EXPECT_EQ(c.strExpect, t.Str());
        }
    }
}

TEST(CacheText, SetGrowsAFullBufferAndEndsACutLastLine)
{
    // The last line lacks its closing quote and line end. The edit adds only the line end before
    // the new line; the missing quote is not supplied.
    std::string strBase = "a_b='1'\r\nc_d='2";
    HeapText t(strBase, (uint32_t)strBase.size() + 1);
    ASSERT_EQ(S_OK,
              ParamText_SetValue(&t.pby, &t.dwSize, &g_tParamFormatQuoted, "e_f", std::string(30000, 'z').c_str(), 0));
    EXPECT_EQ(strBase + "\r\ne_f='" + std::string(30000, 'z') + "'\r\n", t.Str());
    // The buffer grows in steps of 20480. The new text needs 15 + 2 + 30008 bytes and a zero,
    // 30026 in all; one step from 16 gives 20496, which is too small, and two give 40976.
    EXPECT_EQ(strBase.size() + 1 + 2u * 20480u, t.dwSize);
}

TEST(CacheText, ChangeListReplacesOnlyTheSameName)
{
    char szList[PARAMTEXT_LIST_MAX + 1] = "";
    // This name ends in the one set next, so a search that did not check for the start of a pair
    // would replace the wrong change.
    ChangeList_Put(szList, "x_system_hostname", "keep");
    ChangeList_Put(szList, "system_hostname", "a b&c");
    EXPECT_STREQ("x_system_hostname=keep&system_hostname=a%20b%26c&", szList);
    ChangeList_Put(szList, "system_hostname", "new");
    EXPECT_STREQ("x_system_hostname=keep&system_hostname=new&", szList);
    // Replacing the first and a middle change leaves no empty pair behind.
    ChangeList_Put(szList, "video_fps", "30");
    // A replaced change is taken out and put back at the end, so the order of the list is that of
    // the latest edits.
    ChangeList_Put(szList, "x_system_hostname", "k2");
    EXPECT_STREQ("system_hostname=new&video_fps=30&x_system_hostname=k2&", szList);
    ChangeList_Put(szList, "video_fps", "25");
    EXPECT_STREQ("system_hostname=new&x_system_hostname=k2&video_fps=25&", szList);
}

TEST(CacheText, InsertRefusesANameBeyondTheLimitItself)
{
    const std::string strBase = "a_b='1'\r\n";
    // The longest name allowed, the first one refused, and one far beyond. The insert is called
    // directly, so the refusal has to come from it and not from a check in its callers.
    for (size_t sizName : {(size_t)PARAMTEXT_NAME_MAX, (size_t)PARAMTEXT_NAME_MAX + 1, (size_t)300}) {
        HeapText t(strBase, (uint32_t)strBase.size() + 1);
        std::string strName(sizName, 'z');  // no family: appended
        uint32_t dwLine = 0;
        SCODE sc = ParamText_InsertLine(&t.pby, &t.dwSize, &g_tParamFormatQuoted, strName.c_str(), "v", &dwLine);
        if (sizName <= PARAMTEXT_NAME_MAX) {
            EXPECT_EQ(sc, S_OK);
            EXPECT_EQ(t.Str(), strBase + strName + "='v'\r\n");
        } else {
            EXPECT_EQ(sc, SC_E_NAME_TOO_LONG) << sizName;
            // A refused insert leaves the text as it was.
            EXPECT_EQ(t.Str(), strBase);
        }
    }
}

TEST(CacheText, ChangeListRefusesWhatDoesNotFit)
{
    char szList[PARAMTEXT_LIST_MAX + 1] = "";
    // 86 '&' encode to 258 characters, one more to 261.
    EXPECT_EQ(S_OK, ChangeList_Check(szList, "n", std::string(86, '&').c_str()));
    EXPECT_EQ(SC_E_CUT, ChangeList_Check(szList, "n", std::string(87, '&').c_str()));
    std::string strFill(PARAMTEXT_LIST_MAX - 10, 'f');
    // Skipping 5 characters leaves a value of PARAMTEXT_LIST_MAX - 15; with big= and the & the
    // list is 10 short of full. The pair name=value& needs 11, one more than is left.
    std::snprintf(szList, sizeof(szList), "big=%s&", strFill.c_str() + 5);
    EXPECT_EQ(SC_E_CUT, ChangeList_Check(szList, "name", "value"));
    // Replacing the big change itself makes room.
    EXPECT_EQ(S_OK, ChangeList_Check(szList, "big", "v"));
}

TEST(CacheText, ListNamesBelowAPattern)
{
    for (const Fmt &f : kFormats) {
        SCOPED_TRACE(f.pszLabel);
        const TParamFormat *p = f.ptFmt;
        // dns1 appears twice but is listed once. The names beginning with xnetwork and networkx
        // only resemble the pattern and are left out.
        std::string strText = Line(p, "network_dns1", "a") + Line(p, "xnetwork_bad", "b") +
                              Line(p, "network_ipaddress", "c") + Line(p, "network_dns1", "dup") +
                              Line(p, "networkx_bad", "d");
        std::string strPattern = Name(p, "network");
        char sz[32];
        uint32_t dwSize = sizeof(sz);
        EXPECT_EQ(S_OK,
                  ParamText_ListNames(strText.data(), (uint32_t)strText.size(), p, strPattern.c_str(), sz, &dwSize));
        EXPECT_EQ(15u, dwSize);
        EXPECT_EQ(std::string("dns1\0ipaddress\0", 15), std::string(sz, dwSize));
        // Room for the first name only: the second is skipped and reported.
        dwSize = 10;
        // Of the 10 bytes dns1 takes 5 with its zero, and ipaddress would need 10 more.
        EXPECT_EQ(SC_E_CUT,
                  ParamText_ListNames(strText.data(), (uint32_t)strText.size(), p, strPattern.c_str(), sz, &dwSize));
        // Here the size is what was written, unlike ParamText_GetValue(), which reports the full
        // length.
        EXPECT_EQ(5u, dwSize);
        dwSize = sizeof(sz);
        EXPECT_EQ(SC_E_PARAM_NOT_FOUND,
                  ParamText_ListNames(strText.data(), (uint32_t)strText.size(), p, "wireless", sz, &dwSize));
    }
}

TEST(CacheText, UrlEncodeTable)
{
    struct Case {
        const char *pszIn;
        const char *pszOut;
    } const kCases[] = {
        {"", ""},
        {"AZaz09-._", "AZaz09-._"},
        {"a b&c=d", "a%20b%26c%3dd"},
        {"~!*'()/?#+%", "%7e%21%2a%27%28%29%2f%3f%23%2b%25"},
        // A byte of 0x80 or more never carries the next byte along raw.
        {"\xc3\xa9&security_user_i0_pass=x", "%c3%a9%26security_user_i0_pass%3dx"},
        {"\xff", "%ff"},
        {"\xe6\x97\xa5\r\n", "%e6%97%a5%0d%0a"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.pszIn);
        // The encoding is done in place and a byte can become three, so the buffer is sized for
        // the worst case plus the zero.
        std::vector<char> v(std::strlen(c.pszIn) * 3 + 1);
        std::memcpy(v.data(), c.pszIn, std::strlen(c.pszIn) + 1);
        EXPECT_EQ(S_OK, CommonFunc_UrlEncode(v.data()));
        EXPECT_STREQ(c.pszOut, v.data());
        // Exactly the encoded length and its zero, which must be enough; one byte less must be
        // reported as a cut. The empty string is left out of that second check, as its buffer
        // would shrink to nothing.
        std::vector<char> vTo(std::strlen(c.pszOut) + 1);
        EXPECT_EQ(S_OK, CommonFunc_UrlEncodeTo(c.pszIn, vTo.data(), (uint32_t)vTo.size()));
        EXPECT_STREQ(c.pszOut, vTo.data());
        if (vTo.size() > 1) {
            EXPECT_EQ(SC_E_CUT, CommonFunc_UrlEncodeTo(c.pszIn, vTo.data(), (uint32_t)vTo.size() - 1));
        }
    }
}

TEST(CacheText, NameCheckAndCommandSplit)
{
    // A separator may stand inside a name but not at either end. An empty name passes, which is
    // what lets an empty prefix clear the old one.
    struct NameCase {
        const char *psz;
        SCODE sc;
    } const kNames[] = {{"", S_OK},
                        {"system", S_OK},
                        {"system_", SC_E_BAD_NAME},
                        {"_a", SC_E_BAD_NAME},
                        {".a", SC_E_BAD_NAME},
                        {"a.", SC_E_BAD_NAME},
                        {"a_b.c", S_OK}};
    for (const NameCase &c : kNames)
        EXPECT_EQ(c.sc, CommonFunc_CheckName(c.psz)) << c.psz;

    std::vector<char> vPath(SC_SPLIT_PATH_SIZE), vQuery(SC_SPLIT_QUERY_SIZE);
    EXPECT_EQ(S_OK, CommonFunc_SplitCommand("/cgi-bin/a.cgi?_x=1&y=2", vPath.data(), vQuery.data(), 0));
    EXPECT_STREQ("/cgi-bin/a.cgi", vPath.data());
    // The query keeps its question mark.
    EXPECT_STREQ("?_x=1&y=2", vQuery.data());
    EXPECT_EQ(S_OK, CommonFunc_SplitCommand("/cgi-bin/a.cgi", vPath.data(), vQuery.data(), 1));
    // The buffer still held the query of the call before, so this also shows that a command
    // without one empties it.
    EXPECT_STREQ("", vQuery.data());
    EXPECT_EQ(ERR_INVALID_ARG, CommonFunc_SplitCommand("", vPath.data(), vQuery.data(), 0));
    EXPECT_EQ(ERR_INVALID_ARG, CommonFunc_SplitCommand("_x", vPath.data(), vQuery.data(), 0));
    EXPECT_EQ(ERR_INVALID_ARG, CommonFunc_SplitCommand("/a.", vPath.data(), vQuery.data(), 0));
    // The path is 2048 characters and the query 3001 with its question mark. The last argument
    // decides: 1 accepts this length and 0 refuses it.
    std::string strLong = "/" + std::string(2047, 'p') + "?" + std::string(3000, 'q');
    EXPECT_EQ(S_OK, CommonFunc_SplitCommand(strLong.c_str(), vPath.data(), vQuery.data(), 1));
    EXPECT_EQ(SC_E_COMMAND_TOO_LONG, CommonFunc_SplitCommand(strLong.c_str(), vPath.data(), vQuery.data(), 0));
    std::string strGet = "/" + std::string(2048, 'p');
    EXPECT_EQ(SC_E_COMMAND_TOO_LONG, CommonFunc_SplitCommand(strGet.c_str(), vPath.data(), vQuery.data(), 0));
    // With the question mark the query is already larger than its buffer, so it is refused even
    // with the last argument at 1.
    std::string strHuge = "/p?" + std::string(SC_SPLIT_QUERY_SIZE, 'q');
    EXPECT_EQ(SC_E_COMMAND_TOO_LONG, CommonFunc_SplitCommand(strHuge.c_str(), vPath.data(), vQuery.data(), 1));
}

TEST(CacheText, ModelNameFromTheFirmwareVersion)
{
    // The model is what stands before the second dash: QX1234-ZZ-0100a gives QX1234-ZZ. With only
    // one dash nothing is dropped, so QX1234-0100a is cut to the 7 characters that fit in 8 bytes.
    // An empty version or one starting with N/A succeeds without writing a name.
    struct Case {
        const char *pszText;
        uint32_t dwSize;
        SCODE sc;
        const char *pszModel;
    } const kCases[] = {
        {"system_info_firmwareversion='QX1234-ZZ-0100a'\r\n", 32, S_OK, "QX1234-ZZ"},
        {"firmwareversion='QX1234-ZZ-0100a'\r\n", 32, S_OK, "QX1234-ZZ"},
        {"system_info_firmwareversion='QX1234-ZZ-0100a'\r\n", 5, SC_E_MODEL_NAME_CUT, "QX12"},
        {"system_info_firmwareversion='QX1234-0100a'\r\n", 8, SC_E_MODEL_NAME_CUT, "QX1234-"},
        {"system_info_firmwareversion='N/A-1-2'\r\n", 32, S_OK, "untouched"},
        {"system_info_firmwareversion=''\r\n", 32, S_OK, "untouched"},
        {"system_info_firmwareversionx='QX-1-2'\r\n", 32, SC_E_PARAM_NOT_FOUND, "untouched"},
        {"a='firmwareversion='QX-1-2''\r\n", 32, SC_E_PARAM_NOT_FOUND, "untouched"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.pszText);
        std::vector<char> v(c.dwSize);
        // Filled beforehand, so the rows that expect untouched show that the call left the
        // caller's buffer alone.
        std::snprintf(v.data(), v.size(), "%s", "untouched");
        EXPECT_EQ(c.sc, CommonFunc_ExtractModelName(nullptr, c.pszText, v.data(), c.dwSize));
        EXPECT_STREQ(std::string(c.pszModel).substr(0, c.dwSize - 1).c_str(), v.data());
    }
}
