// Yes/no words in every spelling, the language table and the language file;
// the text appender.
#include "oslayer/TextBuffer.h"
#include "oslayer/TextUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Checks boolean words, language lookup, the language file and the text appender, mostly from
// tables where a new case is one more row. The spelling table is used in both directions, parsing
// each word and then formatting it back. ReadFile and WriteFile work in binary mode, because the
// language file cases compare line ends byte for byte. Several outputs start with values such as
// -5 or "keep", which show whether a call has written to them.
const struct {
    int iStyle;
    const char *pszTrue, *pszFalse;
} s_atSpellings[] = {
    {1, "1", "0"},        {2, "YES", "NO"},     {3, "yes", "no"},     {4, "Yes", "No"},
    {5, "TRUE", "FALSE"}, {6, "true", "false"}, {7, "True", "False"},
};

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &strPath, const std::string &strData)
{
    // Truncation removes the previous case's text. The stream closes at the end of the function,
    // so the data is on file before the next call reads it.
    std::ofstream f(strPath, std::ios::binary | std::ios::trunc);
    f << strData;
}

}  // namespace

TEST(TextUtil, BooleanWordsBothWays)
{
    for (const auto &t : s_atSpellings) {
        SCOPED_TRACE(t.pszTrue);
        int iStyle = -5;
        ASSERT_EQ(TextUtil_ParseBoolean(t.pszTrue, &iStyle), 0);
        EXPECT_EQ(iStyle, t.iStyle);
        iStyle = -5;
        ASSERT_EQ(TextUtil_ParseBoolean(t.pszFalse, &iStyle), 0);
        // Parsing yields the style and not the truth value: YES and NO both give 2.
        EXPECT_EQ(iStyle, t.iStyle);

        // The longest word, "FALSE", needs 6 bytes with its zero.
        char sz[TEXTUTIL_BOOL_BUF_SIZE];
        ASSERT_EQ(TextUtil_FormatBoolean(1, t.iStyle, sz), 0);
        EXPECT_STREQ(sz, t.pszTrue);
        ASSERT_EQ(TextUtil_FormatBoolean(0, t.iStyle, sz), 0);
        EXPECT_STREQ(sz, t.pszFalse);
        ASSERT_EQ(TextUtil_FormatBoolean(2, t.iStyle, sz), 0) << "only 1 is true";
        EXPECT_STREQ(sz, t.pszFalse);
    }
}

TEST(TextUtil, NotBooleanWords)
{
    // Words must match whole and in exact case: blanks are not trimmed, and "00" or "Falsehood" do
    // not match through their beginning.
    for (const char *psz : {"yes ", " 1", "", "YeS", "TRUe", "2", "on", "00", "Falsehood"}) {
        SCOPED_TRACE(psz);
        int iStyle = -5;
        // An unknown word is a normal answer, 0 with the style set to none; only a null word gives
        // -1 and leaves iStyle alone.
        ASSERT_EQ(TextUtil_ParseBoolean(psz, &iStyle), 0);
        EXPECT_EQ(iStyle, TEXTUTIL_BOOL_NONE);
    }
    int iStyle = -5;
    EXPECT_EQ(TextUtil_ParseBoolean(nullptr, &iStyle), -1);
    EXPECT_EQ(iStyle, -5);

    char sz[TEXTUTIL_BOOL_BUF_SIZE] = "keep";
    // 0 and 8 lie just outside the styles 1 to 7; a refused style leaves the buffer as it was.
    for (int iBad : {0, 8, -1, 100})
        EXPECT_EQ(TextUtil_FormatBoolean(1, iBad, sz), -1) << iBad;
    EXPECT_STREQ(sz, "keep");
    EXPECT_EQ(TextUtil_FormatBoolean(1, 1, nullptr), -1);
}

TEST(TextUtil, LanguageTable)
{
    const TTextUtilLanguage *pt = TextUtil_GetLanguageTable();
    int iRows = 0;
    // A null name ends the table, so the count excludes the closing row.
    while (pt[iRows].pszName != nullptr)
        iRows++;
    // The last row is addressed as 135 below, so adding a language changes both numbers.
    EXPECT_EQ(iRows, 136);
    EXPECT_STREQ(pt[0].pszName, "Afrikaans");
    EXPECT_STREQ(pt[135].pszCode, "zu");

    const struct {
        // A null name marks a code that must not be found; lookups depend on case.
        const char *pszCode, *pszName;
    } atLookups[] = {
        {"en", "English"}, {"az", "Azeri_Latin"},    {"EN", nullptr},    {"x-kok", "Konkani"},
        {"kk", "kazakh"},  {"ar-ir", "Arabic_Iraq"}, {"ar-iq", nullptr}, {"", nullptr},
    };
    for (const auto &t : atLookups) {
        SCOPED_TRACE(t.pszCode);
        const char *psz = TextUtil_LanguageCodeToName(t.pszCode);
        if (t.pszName)
            EXPECT_STREQ(psz, t.pszName);
        else
            EXPECT_EQ(psz, nullptr);
    }
    EXPECT_EQ(TextUtil_LanguageCodeToName(nullptr), nullptr);
    // Names and codes are not one to one: this name gives "en", but "en" gives "English".
    EXPECT_STREQ(TextUtil_LanguageNameToCode("English_Caribbean"), "en");
    EXPECT_STREQ(TextUtil_LanguageNameToCode("Portuguese_Brazilian"), "pt-br");
    EXPECT_EQ(TextUtil_LanguageNameToCode("english"), nullptr);
}

TEST(TextUtil, ReadContentLanguage)
{
    const std::string strDir = nxtest::MakeTempDir("textutil");
    const std::string strPath = strDir + "/lang.txt";
    // On a refusal pszBuf is what the caller still finds in the buffer, while strAfter shows
    // whether the file was rewritten with the default. A null or unknown default ends as "en".
    const struct {
        const char *pszLabel;
        std::string strFile;
        const char *pszDefault;
        size_t sizBuf;
        int iResult;
        const char *pszBuf;
        std::string strAfter;  // the file afterwards
    } atCases[] = {
        {"lower-case header", "content-language:   de\n", "fr", 16, 0, "de", "content-language:   de\n"},
        {"no line end", "Content-Language: pt-br", "fr", 16, 0, "pt-br", "Content-Language: pt-br"},
        {"unknown code", "Content-Language: xx\r\n", "fr", 16, -1, "xx", "Content-Language: fr\r\n"},
        {"unknown default", "Content-Language: xx\r\n", "zz", 16, -1, "xx", "Content-Language: en\r\n"},
        {"no header", "Language: de\n", nullptr, 16, -1, "", "Content-Language: en\r\n"},
        {"empty file", "", "ja", 16, -1, "", "Content-Language: ja\r\n"},
        // A buffer too small for a good code must not cost the file its code.
        {"short buffer", "Content-Language: de\n", "fr", 2, -1, "d", "Content-Language: de\n"},
    };
    for (const auto &t : atCases) {
        SCOPED_TRACE(t.pszLabel);
        // Written anew for each row, because the call itself may replace the file.
        WriteFile(strPath, t.strFile);
        char sz[16];
        // Leaves a valid empty string to compare when the call copies nothing.
        memset(sz, 0, sizeof(sz));
        EXPECT_EQ(TextUtil_ReadContentLanguage(strPath.c_str(), sz, t.sizBuf, t.pszDefault), t.iResult);
        EXPECT_STREQ(sz, t.pszBuf);
        EXPECT_EQ(ReadFile(strPath), t.strAfter);
    }
    char sz[8];
    EXPECT_EQ(TextUtil_ReadContentLanguage((strDir + "/missing").c_str(), sz, sizeof(sz), "de"), -1);
}

// The one appender: an addition that does not fit is dropped whole and the
// buffer stays failed; the heap form grows up to its limit and no further.
TEST(TextBuffer, FixedAndHeapForms)
{
    char ach[12];
    TTextBuffer tFixed;
    TextBuffer_InitFixed(&tFixed, ach, sizeof(ach));
    EXPECT_EQ(TextBuffer_Add(&tFixed, "%s=%d&", "ab", 12), 0);
    EXPECT_EQ(TextBuffer_Add(&tFixed, "%s", "toolong"), -1);  // 6 + 7 + 1 > 12
    EXPECT_STREQ(ach, "ab=12&");
    // One more character would fit, 6 + 1 + 1 = 8 of 12, so only the failed state can refuse it.
    EXPECT_EQ(TextBuffer_Add(&tFixed, "x"), -1);  // failed for good: no holes in the text
    EXPECT_STREQ(ach, "ab=12&");
    TTextBuffer tNone;
    TextBuffer_InitFixed(&tNone, nullptr, 0);
    EXPECT_EQ(TextBuffer_Add(&tNone, "x"), -1);

    TTextBuffer tHeap;
    // The limit counts the closing zero: 100 additions of 10 bytes fill 1000, and one more
    // character would need 1002.
    TextBuffer_InitHeap(&tHeap, 1001);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(TextBuffer_AddBytes(&tHeap, "0123456789", 10), 0) << i;
    EXPECT_EQ(tHeap.sizLen, 1000u);
    EXPECT_EQ(TextBuffer_Add(&tHeap, "!"), -1);
    EXPECT_EQ(std::strlen(tHeap.pch), 1000u);
    TextBuffer_Free(&tHeap, 1);
    EXPECT_EQ(tHeap.pch, nullptr);

    // A writer of its own: what it writes counts; a failure (-1) fails the buffer.
    TextBuffer_InitHeap(&tHeap, 4096);
    size_t sizRoom = 0;
    // Reserve only makes room; the text grows when Commit is told how many characters were
    // written.
    char *pch = TextBuffer_Reserve(&tHeap, 100, &sizRoom);
    ASSERT_NE(pch, nullptr);
    EXPECT_GE(sizRoom, 100u);
    TextBuffer_Commit(&tHeap, std::snprintf(pch, sizRoom, "line\r\n"));
    EXPECT_STREQ(tHeap.pch, "line\r\n");
    pch = TextBuffer_Reserve(&tHeap, 10, &sizRoom);
    // The negative result snprintf gives on error can be passed straight on; earlier text stays
    // readable.
    TextBuffer_Commit(&tHeap, -1);
    EXPECT_TRUE(tHeap.bFailed);
    EXPECT_STREQ(tHeap.pch, "line\r\n");
    TextBuffer_Free(&tHeap, 1);
}
