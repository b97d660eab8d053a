// Memory, text, path, folder and file helpers; the file cases run in a
// private temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "oslayer/OSFault.h"
#include "oslayer/OSFile.h"
#include "oslayer/OSUtil.h"

namespace {

TEST(OSMemTest, AlignedAllocRoundsInsideTheBlock)
{
    // The flag value is the power of two of the alignment: 0 asks for 1 byte, 4 for 16 and 12 for
    // 4096.
    for (uint32_t dwFlags : {0u, 3u, 4u, 5u, 12u}) {
        void *pvBlock = nullptr;
        void *pvAligned = nullptr;
        size_t sizAlign = (size_t)1 << dwFlags;
        ASSERT_EQ(0, OSMem_AlignedAlloc(&pvBlock, &pvAligned, 100, dwFlags));
        uintptr_t uBlock = (uintptr_t)pvBlock;
        uintptr_t uAligned = (uintptr_t)pvAligned;
        EXPECT_EQ(0u, uAligned % sizAlign) << dwFlags;
        EXPECT_GE(uAligned, uBlock);
        // Rounding up moves the pointer by less than one alignment step. The block pointer is the
        // one to free, since the aligned one may lie inside the block.
        EXPECT_LT(uAligned - uBlock, sizAlign);
        std::memset(pvAligned, 0x5A, 100);  // the whole request fits after rounding
        EXPECT_EQ(0, OSMem_Free(&pvBlock));
        EXPECT_EQ(nullptr, pvBlock);
    }
    void *pvBlock = nullptr;
    // Starts non-null, so the null seen after the call must have been written by it.
    void *pvAligned = &pvBlock;
    // With 0x24 the call reports success yet gives no aligned pointer. Success alone is therefore
    // no proof that the aligned pointer can be used, and the block still has to be freed.
    ASSERT_EQ(0, OSMem_AlignedAlloc(&pvBlock, &pvAligned, 8, 0x24));
    EXPECT_EQ(nullptr, pvAligned);
    OSMem_Free(&pvBlock);
    EXPECT_EQ(0, OSMem_Free(&pvBlock));  // already cleared

    // Makes the next allocation fail: the call must return -1 and leave the block pointer null.
    // The disarm below keeps the fault from reaching later tests.
    OSFault_Arm(OSFAULT_ALLOC, 1);
    pvBlock = nullptr;
    EXPECT_EQ(-1, OSMem_AlignedAlloc(&pvBlock, &pvAligned, 8, 4));
    EXPECT_EQ(nullptr, pvBlock);
    OSFault_DisarmAll();
}

TEST(OSStringTest, CopyFormatAndTrimStayInsideTheBuffer)
{
    char sz[8];
    std::memset(sz, 'x', sizeof(sz));
    // The size counts the terminator, so 4 leaves room for "abc" and a zero. The 'x' at index 4
    // proves that nothing is written past the given size.
    EXPECT_EQ(sz, OSString_Copy(sz, "abcdef", 4));
    EXPECT_STREQ("abc", sz);
    EXPECT_EQ('x', sz[4]);
    // A short text is padded with zeros up to the size, as strncpy does. Indexes 4 to 7 still held
    // 'x' from the fill above, so their zeros can come only from this call.
    OSString_Copy(sz, "ab", 8);
    EXPECT_STREQ("ab", sz);
    for (size_t i = 2; i < 8; i++)
        EXPECT_EQ('\0', sz[i]);

    std::memset(sz, 'x', sizeof(sz));
    // The result is the length the full text would need, as with snprintf: "hello-12345" is 11
    // characters although 4 fit. A result not below the buffer size means the text was cut.
    EXPECT_EQ(11, OSString_Format(sz, 5, "%s-%d", "hello", 12345));
    EXPECT_STREQ("hell", sz);
    EXPECT_EQ(3, OSString_Format(sz, sizeof(sz), "%d", 123));
    EXPECT_STREQ("123", sz);

    // At most one newline is taken from the end, so "a\n\n" keeps its first, and a carriage return
    // before it stays.
    struct {
        const char *pszIn;
        const char *pszOut;
    } atTrim[] = {{"a\n", "a"}, {"a\n\n", "a\n"}, {"a", "a"}, {"", ""}, {"\r\n", "\r"}};
    for (const auto &c : atTrim) {
        char szT[8];
        std::strcpy(szT, c.pszIn);
        EXPECT_EQ(S_OK, OSString_TrimNewline(szT));
        EXPECT_STREQ(c.pszOut, szT);
    }
    EXPECT_EQ(ERR_INVALID_ARG, OSString_TrimNewline(nullptr));
}

TEST(OSStringTest, CompareLengthFirst)
{
    // The result is 1 when the first text sorts before or equals the second. Length decides first,
    // so "9" comes before "10"; equal lengths fall back to bytes. Bytes compare as unsigned: with
    // signed ones 0x80 would be negative and sort before 0x7f.
    struct {
        const char *pszA;
        const char *pszB;
        int iExpected;
    } atCases[] = {
        {"9", "10", 1},    {"10", "9", 0}, {"abc", "abc", 1},   {"abc", "abd", 1},
        {"abd", "abc", 0}, {"", "", 1},    {"\x7f", "\x80", 1}, {"\x80", "\x7f", 0},
    };
    for (const auto &c : atCases)
        EXPECT_EQ(c.iExpected, OSString_CompareLengthFirst(c.pszA, c.pszB)) << c.pszA << " " << c.pszB;
}

TEST(OSStringTest, HexDigitsAndHex64)
{
    // Besides the valid ends of each range, the table takes their neighbours in ASCII: '/' and ':'
    // around the digits, '@' before 'A', and 'g' and 'G' after the last hex letters.
    struct {
        int iChar;
        int iValue;
    } atDigits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                    {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {0, -1}};
    for (const auto &c : atDigits)
        EXPECT_EQ(c.iValue, OSString_HexDigitValue(c.iChar)) << c.iChar;

    // Parsing stops at the first character that is no hex digit, so "12x34" gives 0x12. Empty text
    // gives 0 just as "0" does, so the result cannot tell bad input from a real zero.
    struct {
        const char *psz;
        uint64_t qwValue;
    } atHex[] = {{"0", 0},
                 {"ff", 0xFF},
                 {"DEADbeef", 0xDEADBEEF},
                 {"12x34", 0x12},
                 {"", 0},
                 {"ffffffffffffffff", UINT64_MAX},
                 {"123456789abcdef01", 0x23456789ABCDEF01ull}};  // the 17th digit shifts the first out
    for (const auto &c : atHex)
        EXPECT_EQ(c.qwValue, OSString_ParseHex64(c.psz)) << c.psz;
    EXPECT_EQ(0u, OSString_ParseHex64(nullptr));
}

TEST(OSStringTest, DoubleByteTrailsNeverMatch)
{
    // A search may match only at the start of a character, so an "A" that is the second byte of a
    // pair is left alone. The literals are split after the escape because C++ would otherwise read
    // the following "A" as one more hex digit. Matches do not overlap: "aaaa" with "aa" gives two
    // replacements. An empty search text copies the source unchanged.
    struct {
        const char *pszSrc;
        const char *pszFind;
        const char *pszRepl;
        const char *pszOut;
    } atReplace[] = {
        {"a.b.c", ".", "::", "a::b::c"},
        {"aaaa", "aa", "b", "bb"},
        {"xyz", "q", "Q", "xyz"},
        {"", "a", "b", ""},
        {"abc", "", "X", "abc"},
        {"\xA4"
         "A-A",
         "A", "z",
         "\xA4"
         "A-z"},  // 0xA4 leads, A trails
        {"\xC6"
         "A\xC6\xA3",
         "A", "z",
         "\xC6"
         "A\xC6\xA3"},
        {"\xC6\xA3", "\xA3", "z", "\xC6z"},  // 0xC6 takes low trails only
        {"\xC7"
         "A",
         "A", "z", "\xC7z"},  // 0xC7 leads nothing
        {"\xF9\xFD|", "\xFD", "z", "\xF9\xFD|"},
    };
    for (const auto &c : atReplace) {
        char sz[32];
        EXPECT_EQ(S_OK, OSString_ReplaceAll(sz, sizeof(sz), c.pszSrc, c.pszFind, c.pszRepl));
        EXPECT_STREQ(c.pszOut, sz) << c.pszSrc;
    }
    char szSmall[5];
    // The full result "a::b::c" needs 8 bytes with its terminator. The call fails but still leaves
    // the part that fits, properly terminated, so callers must look at the return code and not at
    // the text.
    EXPECT_EQ(ERR_INVALID_ARG, OSString_ReplaceAll(szSmall, sizeof(szSmall), "a.b.c", ".", "::"));
    EXPECT_STREQ("a::b", szSmall);

    // The same pairing rule applies here: in "\xA4|x|" the first bar belongs to a double-byte
    // character and the second one counts.
    struct {
        const char *psz;
        char ch;
        int bFound;
    } atHas[] = {{"a|b", '|', 1}, {"|", '|', 1}, {"\xA4|", '|', 0}, {"\xA4|x|", '|', 1}, {"abc", 'd', 0}};
    for (const auto &c : atHas) {
        int bFound = -1;
        EXPECT_EQ(S_OK, OSString_HasChar(c.psz, c.ch, &bFound));
        EXPECT_EQ(c.bFound, bFound) << c.psz;
    }
    EXPECT_EQ(1, OSString_IsASCII("plain text"));
    EXPECT_EQ(0, OSString_IsASCII("caf\xC3\xA9"));
}

TEST(OSStringTest, RandomFillsLengthAndTerminator)
{
    struct {
        int iKind;
        char chTerm;
    } atKinds[] = {{OSSTRING_RANDOM_TERM_ZERO, '\0'}, {OSSTRING_RANDOM_TERM_A, 'A'}, {OSSTRING_RANDOM_TERM_ONE, '\1'}};
    for (const auto &c : atKinds) {
        char sz[12];
        // The fill acts as a guard: length 10 writes indexes 0 to 9 plus the terminator at 10, and
        // index 11 must keep its '~'. The buffer therefore needs one byte more than the length.
        std::memset(sz, '~', sizeof(sz));
        ASSERT_EQ(S_OK, OSString_Random(10, 0, 0, c.iKind, sz));
        EXPECT_GE(sz[0], 'A');
        EXPECT_LE(sz[0], 'Z');
        // With the second argument 0, one random letter is repeated over the whole length.
        for (int i = 1; i < 10; i++)
            EXPECT_EQ(sz[0], sz[i]);
        EXPECT_EQ(c.chTerm, sz[10]);
        EXPECT_EQ('~', sz[11]);
    }
    char sz[33];
    // With the second argument 1, the given character is scattered among capital letters, and at
    // least one must appear.
    ASSERT_EQ(S_OK, OSString_Random(32, 1, '#', OSSTRING_RANDOM_TERM_ZERO, sz));
    EXPECT_NE(nullptr, std::strchr(sz, '#'));
    for (int i = 0; i < 32; i++)
        EXPECT_TRUE(sz[i] == '#' || (sz[i] >= 'A' && sz[i] <= 'Z'));
    ASSERT_EQ(S_OK, OSString_Random(32, 1, 0, OSSTRING_RANDOM_TERM_ZERO, sz));
    EXPECT_EQ(32u, std::strlen(sz));  // scattered bytes are never 0
    EXPECT_EQ(ERR_INVALID_ARG, OSString_Random(0, 0, 0, 1, sz));
    EXPECT_EQ(ERR_INVALID_ARG, OSString_Random(4, 0, 0, 1, nullptr));
}

TEST(OSPathTest, DirAndFileName)
{
    // Text without a slash counts as having no folder part, and its file name comes back empty,
    // not as "c.txt". The root keeps its slash as the folder, while "a/" loses it.
    struct {
        const char *pszPath;
        const char *pszDir;
        const char *pszName;
    } atCases[] = {
        {"a/b/c.txt", "a/b", "c.txt"},
        {"c.txt", ".", ""},
        {"/x", "/", "x"},
        {"a/", "a", ""},
        {"/", "/", ""},
        {"", ".", ""},
    };
    for (const auto &c : atCases) {
        char szDir[16];
        char szName[16];
        EXPECT_EQ(S_OK, OSPath_GetDir(c.pszPath, szDir, sizeof(szDir)));
        EXPECT_EQ(S_OK, OSPath_GetFileName(c.pszPath, szName, sizeof(szName)));
        EXPECT_STREQ(c.pszDir, szDir) << c.pszPath;
        EXPECT_STREQ(c.pszName, szName) << c.pszPath;
    }
    char sz4[4];
    // "abcd" needs 5 bytes with its terminator, so both calls refuse a 4-byte buffer. The failed
    // file name call leaves empty text instead of a cut name.
    EXPECT_EQ(ERR_INVALID_ARG, OSPath_GetDir("abcd/e", sz4, sizeof(sz4)));
    EXPECT_EQ(ERR_INVALID_ARG, OSPath_GetFileName("e/abcd", sz4, sizeof(sz4)));
    EXPECT_STREQ("", sz4);
}

// Gives each test its own folder. The helpers take names relative to it, so no test depends on the
// working directory or on another test's files.
class OSFileTest : public ::testing::Test {
protected:
    void SetUp() override { m_strDir = nxtest::MakeTempDir("osfile"); }

    std::string P(const std::string &strName) const { return m_strDir + "/" + strName; }

    void Touch(const std::string &strName, const std::string &strText = "x") const
    {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the next call looks at it. An existing file is overwritten, and the parent folder must
        // already exist.
        std::ofstream(P(strName), std::ios::binary) << strText;
    }

    bool Exists(const std::string &strName) const { return access(P(strName).c_str(), F_OK) == 0; }

    std::string m_strDir;
};

TEST_F(OSFileTest, RemoveMatchingTakesOnlyItsForm)
{
    for (const char *psz : {"a.log", "b.log", "a.log1", "notes", "a.txt", "x.a.log"})
        Touch(psz);
    EXPECT_EQ(S_OK, OSFile_RemoveMatching(P("*.log").c_str()));
    // The same six names are looked up again, so one comparison catches both a file wrongly kept
    // and one wrongly removed. "x.a.log" goes because its last extension fits, while "a.log1"
    // stays because the extension must match in full.
    EXPECT_EQ((std::set<std::string>{"a.log1", "notes", "a.txt"}), [&] {
        std::set<std::string> set;
        for (const char *psz : {"a.log", "b.log", "a.log1", "notes", "a.txt", "x.a.log"})
            if (Exists(psz))
                set.insert(psz);
        return set;
    }());
    // This form is accepted but removes nothing, so S_OK does not mean that a file was deleted.
    EXPECT_EQ(S_OK, OSFile_RemoveMatching(P("*.*").c_str()));
    EXPECT_TRUE(Exists("a.txt"));
    EXPECT_EQ(S_OK, OSFile_RemoveMatching(P("a.*").c_str()));
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_FALSE(Exists("a.log1"));
    EXPECT_TRUE(Exists("notes"));

    EXPECT_EQ(ERR_INVALID_ARG, OSFile_RemoveMatching(nullptr));
    EXPECT_EQ(OSERR_FAIL, OSFile_RemoveMatching(""));
    // A name without a wildcard form is refused, even though a file of exactly that name exists,
    // and the file stays.
    EXPECT_EQ(OSERR_FAIL, OSFile_RemoveMatching(P("notes").c_str()));
    EXPECT_TRUE(Exists("notes"));

    // A dot in a folder name is no pattern: the form is the file name's.
    ASSERT_EQ(0, mkdir(P("logs.d").c_str(), 0700));
    Touch("logs.d/notes");
    Touch("logs.d/c.log");
    EXPECT_EQ(OSERR_FAIL, OSFile_RemoveMatching(P("logs.d/notes").c_str()));
    EXPECT_TRUE(Exists("logs.d/notes"));
    EXPECT_EQ(S_OK, OSFile_RemoveMatching(P("logs.d/*.log").c_str()));
    EXPECT_FALSE(Exists("logs.d/c.log"));
    EXPECT_TRUE(Exists("logs.d/notes"));
}

TEST_F(OSFileTest, DirListAppendsLastNameFirstAndGrows)
{
    for (const char *psz : {"c", "a", "e", "b", "d"})
        Touch(psz);
    TOSDirList tList = {0, 1, nullptr};
    // Room for a single name, which "kept" fills. Appending five more must therefore enlarge the
    // array without losing the existing entry.
    tList.paszNames = static_cast<char(*)[OSDIRLIST_NAME_SIZE]>(OSMem_Alloc(OSDIRLIST_NAME_SIZE));
    ASSERT_NE(nullptr, tList.paszNames);
    std::strcpy(tList.paszNames[0], "kept");
    tList.iCount = 1;
    ASSERT_EQ(S_OK, OSDir_List(m_strDir.c_str(), &tList));
    std::vector<std::string> vstr;
    for (int i = 0; i < tList.iCount; i++)
        vstr.push_back(tList.paszNames[i]);
    // Existing entries stay in front; the new names follow in descending order.
    EXPECT_EQ((std::vector<std::string>{"kept", "e", "d", "c", "b", "a"}), vstr);
    EXPECT_GE(tList.iCapacity, tList.iCount);
    // The pointer is read back from the list, because growing may have moved the array.
    free(tList.paszNames);

    TOSDirList tEmpty = {0, 0, nullptr};
    EXPECT_EQ(OSERR_FAIL, OSDir_List(P("missing").c_str(), &tEmpty));
    EXPECT_EQ(0, tEmpty.iCount);
}

TEST_F(OSFileTest, MakeDirAndMakePath)
{
    EXPECT_EQ(S_OK, OSFile_MakeDir(P("one").c_str()));
    // An existing folder is an error here, not a quiet success.
    EXPECT_EQ(OSERR_FILE_BAD_PATH, OSFile_MakeDir(P("one").c_str()));
    EXPECT_EQ(S_OK, OSDir_MakePath(P("a/b/c").c_str()));
    int bFolder = 0;
    // Outputs the caller does not want may be null, and a trailing slash on the path is accepted.
    EXPECT_EQ(S_OK, OSFile_GetPathFlags(P("a/b/c/").c_str(), nullptr, nullptr, &bFolder));
    EXPECT_EQ(1, bFolder);
    // The path fails when its last folder exists already, while existing parents are fine, as the
    // next call shows by adding "d" under "a/b".
    EXPECT_EQ(OSERR_FILE_BAD_PATH, OSDir_MakePath(P("a/b/c").c_str()));
    EXPECT_EQ(S_OK, OSDir_MakePath(P("a/b/d/").c_str()));
    Touch("file");
    // A regular file in the middle of the path cannot serve as a parent folder.
    EXPECT_EQ(OSERR_FILE_BAD_PATH, OSDir_MakePath(P("file/sub").c_str()));
    std::string strLong = m_strDir + "/" + std::string(261, 'x');
    EXPECT_EQ(OSERR_FILE_BAD_PATH, OSDir_MakePath(strLong.c_str()));
}

TEST_F(OSFileTest, CopyRenameRemoveAndSize)
{
    std::string strData;
    for (int i = 0; i < 100000; i++)
        strData.push_back((char)(i * 31 + i / 7));
    Touch("src", strData);
    ASSERT_EQ(S_OK, OSFile_Copy(P("src").c_str(), P("dst").c_str()));
    std::ifstream tIn(P("dst"), std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    std::string strCopy((std::istreambuf_iterator<char>(tIn)), std::istreambuf_iterator<char>());
    EXPECT_EQ(strData, strCopy);
    uint32_t dwSize = 0;
    EXPECT_EQ(S_OK, OSFile_GetSize(P("dst").c_str(), &dwSize));
    EXPECT_EQ(100000u, dwSize);
    FILE *pf = std::fopen(P("src").c_str(), "rb");
    ASSERT_NE(nullptr, pf);
    // Cleared so that the size left by the previous call cannot satisfy the next check.
    dwSize = 0;
    EXPECT_EQ(S_OK, OSFile_GetOpenFileSize(pf, &dwSize));
    EXPECT_EQ(100000u, dwSize);
    std::fclose(pf);
    EXPECT_EQ(OSERR_FAIL, OSFile_GetOpenFileSize(nullptr, &dwSize));
    EXPECT_EQ(OSERR_FAIL, OSFile_GetSize(P("missing").c_str(), &dwSize));
    EXPECT_EQ(OSERR_FAIL, OSFile_Copy(P("missing").c_str(), P("dst2").c_str()));
    // A copy whose source is missing must not leave an empty destination behind.
    EXPECT_FALSE(Exists("dst2"));

    // Renaming a missing file counts as success, so a caller that needs the file must check for it
    // separately.
    EXPECT_EQ(S_OK, OSFile_Rename(P("missing").c_str(), P("other").c_str()));
    EXPECT_EQ(S_OK, OSFile_Rename(P("dst").c_str(), P("moved").c_str()));
    EXPECT_TRUE(Exists("moved"));
    EXPECT_FALSE(Exists("dst"));
    // A null new name deletes the file.
    EXPECT_EQ(S_OK, OSFile_Rename(P("moved").c_str(), nullptr));
    EXPECT_FALSE(Exists("moved"));

    EXPECT_EQ(S_OK, OSFile_Remove(P("src").c_str()));
    // The second removal fails because the file is gone; OSFile_RemoveIfExists below treats the
    // same state as success.
    EXPECT_EQ(OSERR_FAIL, OSFile_Remove(P("src").c_str()));
    EXPECT_EQ(ERR_INVALID_ARG, OSFile_Remove(""));
    EXPECT_EQ(S_OK, OSFile_RemoveIfExists(P("src").c_str()));
}

TEST_F(OSFileTest, ChecksReadTheOwnerBits)
{
    Touch("rw");
    Touch("ro");
    Touch("wo");
    // The modes are set after the files are written, since a read-only file could not be filled by
    // an ordinary user. An access() check would let root write this file, so the expected results
    // hold for root only when the mode bits themselves are read.
    chmod(P("ro").c_str(), 0444);
    chmod(P("wo").c_str(), 0200);
    ASSERT_EQ(0, mkdir(P("dir").c_str(), 0755));
    ASSERT_EQ(0, mkdir(P("rodir").c_str(), 0555));
    // The file checks answer a folder with a bad path, and the folder check answers a file with
    // not a folder. A missing path is told apart by the file checks, but for the folder check it
    // looks the same as a file.
    struct {
        const char *pszName;
        SCODE scWritable;
        SCODE scReadable;
        SCODE scDirWritable;
    } atCases[] = {
        {"rw", S_OK, S_OK, OSERR_FILE_NOT_FOLDER},
        {"ro", OSERR_FILE_NOT_WRITABLE, S_OK, OSERR_FILE_NOT_FOLDER},
        {"wo", S_OK, OSERR_FILE_NOT_READABLE, OSERR_FILE_NOT_FOLDER},
        {"dir", OSERR_FILE_BAD_PATH, OSERR_FILE_BAD_PATH, S_OK},
        {"dir/", OSERR_FILE_BAD_PATH, OSERR_FILE_BAD_PATH, S_OK},
        {"rodir", OSERR_FILE_BAD_PATH, OSERR_FILE_BAD_PATH, OSERR_FILE_NOT_WRITABLE},
        {"missing", OSERR_FILE_NOT_FOUND, OSERR_FILE_NOT_FOUND, OSERR_FILE_NOT_FOLDER},
    };
    for (const auto &c : atCases) {
        EXPECT_EQ(c.scWritable, OSFile_CheckWritable(P(c.pszName).c_str())) << c.pszName;
        EXPECT_EQ(c.scReadable, OSFile_CheckReadable(P(c.pszName).c_str())) << c.pszName;
        EXPECT_EQ(c.scDirWritable, OSDir_CheckWritable(P(c.pszName).c_str())) << c.pszName;
    }
    int bR = -1, bW = -1, bF = -1;
    EXPECT_EQ(S_OK, OSFile_GetPathFlags(P("ro").c_str(), &bR, &bW, &bF));
    EXPECT_EQ(1, bR);
    EXPECT_EQ(0, bW);
    EXPECT_EQ(0, bF);
    EXPECT_EQ(OSERR_FAIL, OSFile_GetPathFlags(P("missing").c_str(), &bR, &bW, &bF));
    // A 256-character path is refused with its own code, unlike a missing file, which gives
    // OSERR_FAIL.
    EXPECT_EQ(OSERR_FILE_BAD_PATH, OSFile_GetPathFlags(std::string(256, 'p').c_str(), &bR, &bW, &bF));
    EXPECT_EQ(ERR_INVALID_ARG, OSFile_GetOpenFileFlags(nullptr, &bR, &bW, &bF));

    // The file itself need not exist; its name and its folder are judged. A name must follow a
    // slash and be non-empty, without a colon or bar, and the folder must exist and be writable.
    struct {
        std::string strPath;
        SCODE scExpected;
    } atNew[] = {
        {P("dir/new.txt"), S_OK},
        {P("dir/a:b"), OSERR_FILE_BAD_PATH},
        {P("dir/a|b"), OSERR_FILE_BAD_PATH},
        {P("dir/\xA4|"), S_OK},  // a double-byte trail, not a bar
        {P("dir/"), OSERR_FILE_BAD_PATH},
        {"noslash.txt", OSERR_FILE_BAD_PATH},
        {P("missing/x"), OSERR_FILE_NOT_FOLDER},
        {P("rodir/x"), OSERR_FILE_NOT_WRITABLE},
    };
    for (const auto &c : atNew)
        EXPECT_EQ(c.scExpected, OSFile_CheckNewPath(c.strPath.c_str())) << c.strPath;
}

TEST_F(OSFileTest, DiskSpace)
{
    uint64_t qwTotal = 0;
    uint64_t qwFree = 0;
    ASSERT_EQ(S_OK, OSDisk_GetSpace(m_strDir.c_str(), &qwTotal, &qwFree));
    EXPECT_GT(qwTotal, 0u);
    EXPECT_LE(qwFree, qwTotal);
    EXPECT_EQ(OSERR_DISK_QUERY, OSDisk_GetSpace(P("missing").c_str(), &qwTotal, &qwFree));
    // An overlong path is reported as a bad argument, whereas a missing one fails in the query.
    // Both outputs are required here, unlike those of OSFile_GetPathFlags.
    EXPECT_EQ(ERR_INVALID_ARG, OSDisk_GetSpace(std::string(257, 'p').c_str(), &qwTotal, &qwFree));
    EXPECT_EQ(ERR_INVALID_ARG, OSDisk_GetSpace(m_strDir.c_str(), nullptr, &qwFree));
}

// Temporary names: in $TMPDIR when it is absolute, private modes, never the
// same name twice, and a clean refusal when the name cannot be made.
TEST_F(OSFileTest, TemporaryFilesAndFoldersHonourTmpdirAndStayPrivate)
{
    const char *pszOld = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer; the pointer itself later serves just
    // to tell whether the variable was set.
    std::string strOld = pszOld != nullptr ? pszOld : "";
    setenv("TMPDIR", m_strDir.c_str(), 1);
    EXPECT_STREQ(OSFile_TempDir(), m_strDir.c_str());

    char szA[256], szB[256];
    int iFd = -1;
    // A null folder means the temporary folder set above. The open descriptor passes to the
    // caller, who has to close it.
    ASSERT_EQ(S_OK, OSFile_MakeTemp(nullptr, "cfg", szA, sizeof(szA), &iFd));
    ASSERT_GE(iFd, 0);
    EXPECT_EQ(write(iFd, "x", 1), 1);
    close(iFd);
    ASSERT_EQ(S_OK, OSFile_MakeTemp(nullptr, "cfg", szB, sizeof(szB), nullptr));
    EXPECT_STRNE(szA, szB);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(szA).rfind(m_strDir + "/cfg", 0), 0u) << szA;
    struct stat st;
    ASSERT_EQ(0, stat(szA, &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(S_OK, OSDir_MakeTemp(nullptr, "ext", szA, sizeof(szA)));
    ASSERT_EQ(S_OK, OSDir_MakeTemp(szA, "sub", szB, sizeof(szB)));
    EXPECT_EQ(std::string(szB).rfind(std::string(szA) + "/sub", 0), 0u) << szB;
    ASSERT_EQ(0, stat(szA, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    setenv("TMPDIR", "relative/dir", 1);
    // A relative TMPDIR is ignored in favour of "/tmp", so temporary files do not depend on the
    // working directory.
    EXPECT_STREQ(OSFile_TempDir(), "/tmp");
    if (pszOld != nullptr)
        setenv("TMPDIR", strOld.c_str(), 1);
    else
        unsetenv("TMPDIR");

    char szSmall[8];
    EXPECT_EQ(OSERR_FILE_BAD_PATH, OSFile_MakeTemp(m_strDir.c_str(), "x", szSmall, sizeof(szSmall), &iFd));
    EXPECT_STREQ(szSmall, "");
    // The variable still held the number of the closed descriptor, so -1 shows that the failed
    // call wrote it and that callers have nothing to close.
    EXPECT_EQ(iFd, -1);
    // The parent folder must exist already; neither call creates it.
    EXPECT_EQ(OSERR_FILE_BAD_PATH, OSDir_MakeTemp(P("missing").c_str(), "x", szA, sizeof(szA)));
    EXPECT_EQ(OSERR_FILE_BAD_PATH, OSFile_MakeTemp(P("missing").c_str(), "x", szA, sizeof(szA), nullptr));
}

}  // namespace
