// Firmware files: a table of generated files (every package kind, damaged
// records, text-header files and containers) beside what the reader must
// make of them, then the helpers of the format.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "FirmwareFilePriv.h"
#include "TestSupport.h"
#include "fwgen.h"
#include "servermanager/FirmwareFile.h"

using namespace fwgen;

namespace {

// What reading one file must give; fields not named stay empty or 0.
struct Want {
    // S_OK is the default, so a row that calls no Code() also asserts success. The rows with
    // damaged records rely on this: they expect a normal result with fewer fields filled.
    SCODE code = S_OK;
    std::string version, t2, t3, t4, t5, t9, t10, language;
    // A kind of 0 is both the default and the kind of FIRMWAREFILE_MAGIC_KIND0 files, so
    // text-header rows and rows that name no kind expect 0.
    int32_t header = 0, marker = 0, kind = 0;

    // Each setter returns the object itself, so a row can chain them on the temporary that W()
    // returns. The chain ends in a copy into a Row or a named Want, before that temporary dies.
    Want &Code(SCODE c)
    {
        code = c;
        return *this;
    }
    Want &Ver(const std::string &s)
    {
        version = s;
        return *this;
    }
    Want &Lang(const std::string &s)
    {
        language = s;
        return *this;
    }
    Want &Kind(int32_t k)
    {
        kind = k;
        return *this;
    }
    Want &Marker()
    {
        marker = 1;
        return *this;
    }
    // Sets the flag alone and leaves the kind at 0, since a text-header file has no package kind.
    // Rows that fail with a length, sum or not-found code expect the flag as well.
    Want &Header()
    {
        header = 1;
        return *this;
    }
};

// Gives each row a fresh object, so nothing set for one row leaks into the next.
Want W()
{
    return Want();
}

// The name labels failures and also becomes the file name in the temporary directory, so it must
// be unique and hold no slash.
struct Row {
    const char *name;
    Bytes file;
    Want want;
};

// The two lengths on either side of the limit: a text of 31 bytes is kept whole, one of 32 is
// skipped as a record instead of being cut.
const std::string k31(31, 'v');
const std::string k32(32, 'w');

// A tagged text file whose tag starts at byte iAt.
Bytes TaggedAt(size_t iAt, const std::string &version)
{
    // The NUL ends the version and "tail" follows it, so a reader that runs past the end of the
    // value shows up in the compared text. The tag itself takes 10 bytes, so the value starts at
    // iAt + 10.
    return Cat({Fill(iAt, 0xEE), Str("_FV_HEAD_:"), Str(version), {0}, Str("tail")});
}

// A container whose version token (its leading NUL) starts at payload byte iAt.
Bytes TokenAt(size_t iAt, const std::string &token)
{
    // The filler 0x7F is neither NUL, letter, digit nor '-', so it cannot lengthen the token or
    // form one by accident. A NUL stands on both sides because the token is recognised between two
    // of them.
    return Container(Cat({Fill(iAt, 0x7F), {0}, Str(token), {0}, Fill(9, 0x7F)}));
}

// Each record holds a different text, so two swapped fields cannot pass unnoticed. The language
// record holds a short code, and the reader must turn "de" into the name "German_Standard".
Bytes All7Texts()
{
    return Package(FIRMWAREFILE_MAGIC_KIND1)
        .Text(1, "V1")
        .Text(2, "T2")
        .Text(3, "T3")
        .Text(4, "T4")
        .Text(5, "T5")
        .Text(9, "T9")
        .Text(10, "T10")
        .Language("de")
        .Build();
}

// The tag rows are placed around the 512-byte block edge. With the tag at 505 its 10 bytes cover
// 505 to 514, so the tag itself is split. At 500 the tag ends at 509 and the value starts at 510,
// so just two bytes of "VALUE-ACROSS" lie before the edge.
std::vector<Row> Table()
{
    Want all = W().Ver("V1").Kind(1).Lang("German_Standard");
    all.t2 = "T2";
    all.t3 = "T3";
    all.t4 = "T4";
    all.t5 = "T5";
    all.t9 = "T9";
    all.t10 = "T10";
    // Shared by the row with a wrong check word and the row with a cut record: both stop the
    // reading early, return S_OK and keep the text read before the stop.
    Want beforeCheck = W().Kind(0);
    beforeCheck.t2 = "kept";

    // Skip lengths are proved by the record that follows: if the reader skips too few or too many
    // bytes, the text behind is lost. Padding of length 5 carries 17 filler bytes in kind3a (5 +
    // 12) and 9 in kind3c (5 + 4), and the version after it must still be found.
    return {
        // Every magic word and its kind.
        {"kind0_version", Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, "ABCDEF").Build(), W().Ver("ABCDEF").Kind(0)},
        {"kind0_bytes_in_file_order", Cat({{0xf5, 0x16, 0x14, 0xde}, BE16(1), BE16(1), Stored("X")}),
         W().Ver("X").Kind(0)},
        {"kind1_every_text_field", All7Texts(), all},
        {"kind2_check_word_passes",
         Package(FIRMWAREFILE_MAGIC_KIND2).Check(0x8001, FIRMWAREFILE_MAGIC_KIND1).Text(1, "K2").Build(),
         W().Ver("K2").Kind(2)},
        {"kind3a_padding_record_skips_L_plus_12",
         Package(FIRMWAREFILE_MAGIC_KIND3_A).Padding(5, Fill(17)).Text(1, "K3A").Build(), W().Ver("K3A").Kind(3)},
        {"kind3b_8005_and_long_record_skipped",
         Package(FIRMWAREFILE_MAGIC_KIND3_B)
             .Check(0x8005, 0)
             .Long(0x8002, 6, Fill(6))
             .Long(0x9000, 0, {})
             .Text(1, "K3B")
             .Build(),
         W().Ver("K3B").Kind(3)},
        {"kind3c_padding_record_skips_L_plus_4",
         Package(FIRMWAREFILE_MAGIC_KIND3_C).Padding(5, Fill(9)).Text(1, "K3C").Build(), W().Ver("K3C").Kind(3)},
        {"magic_big_endian_is_no_magic", Cat({BE32(FIRMWAREFILE_MAGIC_KIND0), Fill(8)}),
         W().Header().Code(FIRMWAREFILE_E_LENGTH)},
        {"magic_only", Package(FIRMWAREFILE_MAGIC_KIND2).Build(), W().Kind(2)},

        // Stored texts.
        {"text_of_31_kept", Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, k31).Build(), W().Ver(k31)},
        {"text_of_32_skipped_reading_goes_on", Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, k32).Text(9, "after").Build(),
         [] {
             // An empty version shows that the 32-byte text was dropped, and the filled t9 that
             // the reader stepped over it to the next record.
             Want w;
             w.t9 = "after";
             return w;
         }()},
        {"later_record_wins", Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, "LONGER").Text(1, "AB").Build(), W().Ver("AB")},
        {"unknown_short_type_skipped",
         Package(FIRMWAREFILE_MAGIC_KIND0).Short(7, Fill(40)).Short(0x7fff, Fill(3)).Text(1, "V").Build(),
         W().Ver("V")},

        // Languages.
        {"language_en_is_first_row", Package(FIRMWAREFILE_MAGIC_KIND0).Language("en").Build(), W().Lang("English")},
        {"language_of_7_bytes", Package(FIRMWAREFILE_MAGIC_KIND0).Language("x-kok").Build(), W().Lang("Konkani")},
        {"language_unknown_code", Package(FIRMWAREFILE_MAGIC_KIND0).Language("EN").Build(), W().Lang("Unknown")},
        {"language_of_8_bytes_unknown_reading_goes_on",
         Package(FIRMWAREFILE_MAGIC_KIND0).Language("en-us-xx").Text(1, "V").Build(), W().Lang("Unknown").Ver("V")},
        {"language_over_31_bytes_skipped",
         Package(FIRMWAREFILE_MAGIC_KIND0).Language(std::string(32, 'e')).Text(1, "V").Build(), W().Ver("V")},

        // Check words.
        {"marker_word_seen",
         Package(FIRMWAREFILE_MAGIC_KIND0).Check(0x8003, FIRMWAREFILE_MARKER_WORD).Text(1, "M").Build(),
         W().Marker().Ver("M")},
        {"marker_wrong_ends_reading",
         Package(FIRMWAREFILE_MAGIC_KIND0).Check(0x8003, FIRMWAREFILE_MAGIC_KIND0).Text(1, "M").Build(), W()},
        {"check_8000_wrong_ends_reading_fields_before_stay",
         Package(FIRMWAREFILE_MAGIC_KIND0)
             .Text(2, "kept")
             .Check(0x8000, FIRMWAREFILE_MAGIC_KIND1)
             .Text(1, "lost")
             .Build(),
         beforeCheck},
        {"check_8000_right_goes_on",
         Package(FIRMWAREFILE_MAGIC_KIND0).Check(0x8000, FIRMWAREFILE_MAGIC_KIND0).Text(1, "ok").Build(),
         W().Ver("ok")},

        // Damage: result 0, what was read stays, nothing read past the end.
        {"text_record_cut_short",
         Package(FIRMWAREFILE_MAGIC_KIND0).Text(2, "kept").Raw(Cat({BE16(1), BE16(20), Stored("short")})).Build(),
         beforeCheck},
        {"check_record_cut_short", Package(FIRMWAREFILE_MAGIC_KIND0).Raw(Cat({BE16(0x8003), Fill(7)})).Build(), W()},
        {"odd_byte_at_end", Package(FIRMWAREFILE_MAGIC_KIND0).Text(1, "V").Raw({0x00}).Build(), W().Ver("V")},
        // 0xfffffff8 + 12 wraps to 4 in 32 bits: the skip must fail, not land on "EVIL".
        {"padding_length_near_2_32_does_not_wrap",
         Package(FIRMWAREFILE_MAGIC_KIND0).Padding(0xfffffff8u, Fill(4)).Text(1, "EVIL").Build(), W()},
        {"long_record_length_past_end", Package(FIRMWAREFILE_MAGIC_KIND0).Long(0x8002, 0xffffffffu, Fill(3)).Build(),
         W()},

        // Tagged text-header files.
        {"tag_wins_whatever_the_length_word",
         Cat({{0xff, 0xff, 0xff, 0xff}, Str("junk_FV_HEAD_:V1.2"), {0}, Str("more")}), W().Header().Ver("V1.2")},
        {"tag_version_cut_to_31", TaggedAt(3, std::string(40, 'q')), W().Header().Ver(std::string(31, 'q'))},
        {"tag_version_runs_to_end_of_file", Cat({Str("ab_FV_HEAD_:"), Str("9.9")}), W().Header().Ver("9.9")},
        {"tag_across_512_byte_block", TaggedAt(505, "X5"), W().Header().Ver("X5")},
        {"tag_value_across_block", TaggedAt(500, "VALUE-ACROSS"), W().Header().Ver("VALUE-ACROSS")},
        {"tag_cut_by_end_of_file", Cat({Fill(20), Str("_FV_HEAD")}), W().Header().Code(FIRMWAREFILE_E_LENGTH)},

        // Checked containers.
        {"container_token", TokenAt(3, "AB1234-Ab12-00ff"), W().Header().Ver("AB1234-Ab12-00ff")},
        {"container_token_not_hex", TokenAt(3, "AB1234-Ab12-00fg"), W().Header().Code(FIRMWAREFILE_E_NOT_FOUND)},
        {"container_token_with_trailing_char", TokenAt(0, "ABCDEFGHIJ-Ab12-00ffZ"),
         W().Header().Ver("ABCDEFGHIJ-Ab12-00ffZ")},
        {"container_token_without_lead", TokenAt(0, "-abcd-0000"), W().Header().Ver("-abcd-0000")},
        {"container_token_lead_of_11", TokenAt(0, "ABCDEFGHIJK-Ab12-00ff"),
         W().Header().Code(FIRMWAREFILE_E_NOT_FOUND)},
        {"container_token_two_chars_after", TokenAt(0, "A-Ab12-00ffZZ"), W().Header().Code(FIRMWAREFILE_E_NOT_FOUND)},
        {"container_token_not_alnum", TokenAt(0, "A-Ab.2-00ff"), W().Header().Code(FIRMWAREFILE_E_NOT_FOUND)},
        // The NUL before the token must lie behind the length word.
        {"container_token_lead_nul_in_length_word", Container(Cat({Str("-abcd-0000"), {0}})),
         W().Header().Code(FIRMWAREFILE_E_NOT_FOUND)},
        {"container_first_token_wins", Container(Cat({{0}, Str("A-aaaa-1111"), {0}, Str("B-bbbb-2222"), {0}})),
         W().Header().Ver("A-aaaa-1111")},
        {"container_token_across_512_byte_block", TokenAt(500, "QS1234-Ab12-00ff"),
         W().Header().Ver("QS1234-Ab12-00ff")},
        {"container_one_byte_short",
         [] {
             // The file is now one byte shorter than its length word says. The expected code is
             // the length error, although the last byte is gone too, so the length is judged
             // before the sum.
             Bytes b = TokenAt(0, "A-Ab12-00ff");
             b.pop_back();
             return b;
         }(),
         W().Header().Code(FIRMWAREFILE_E_LENGTH)},
        {"container_one_byte_long", Cat({TokenAt(0, "A-Ab12-00ff"), {0}}), W().Header().Code(FIRMWAREFILE_E_LENGTH)},
        {"container_length_top_byte_set",
         [] {
             // Adding 1 to the first byte and taking 1 from the last leaves the total of all bytes
             // the same modulo 256. The sum therefore cannot be what gives the file away, and the
             // length error must come from the top byte of the length word.
             Bytes b = TokenAt(0, "A-Ab12-00ff");
             b[0] = 1;
             b.back() = (uint8_t)(b.back() - 1);
             return b;
         }(),
         W().Header().Code(FIRMWAREFILE_E_LENGTH)},
        {"container_bad_sum",
         [] {
             Bytes b = TokenAt(0, "A-Ab12-00ff");
             // Flipping the lowest bit changes the byte total by one while the size stays right,
             // so the sum check alone can reject this file.
             b.back() ^= 1;
             return b;
         }(),
         W().Header().Code(FIRMWAREFILE_E_SUM)},
        {"empty_file", {}, W().Header().Code(FIRMWAREFILE_E_LENGTH)},
        {"three_bytes", {0, 0, 0}, W().Header().Code(FIRMWAREFILE_E_LENGTH)},
    };
}

// Compares all fields, also those the row does not name, so a text written into the wrong field
// fails the row. EXPECT is used throughout, so one run reports each field that differs.
void ExpectInfo(const TFirmwareFileInfo &t, const Want &w)
{
    EXPECT_STREQ(t.szVersion, w.version.c_str());
    EXPECT_STREQ(t.szText2, w.t2.c_str());
    EXPECT_STREQ(t.szText3, w.t3.c_str());
    EXPECT_STREQ(t.szText4, w.t4.c_str());
    EXPECT_STREQ(t.szText5, w.t5.c_str());
    EXPECT_STREQ(t.szText9, w.t9.c_str());
    EXPECT_STREQ(t.szText10, w.t10.c_str());
    EXPECT_STREQ(t.szLanguage, w.language.c_str());
    EXPECT_EQ(t.iIsTextHeader, w.header);
    EXPECT_EQ(t.iMarkerSeen, w.marker);
    EXPECT_EQ(t.iKind, w.kind);
}

}  // namespace

TEST(FirmwareFileReadInfo, Table)
{
    std::string dir = nxtest::MakeTempDir("fwfile");
    for (const Row &row : Table()) {
        SCOPED_TRACE(row.name);
        std::string path = dir + "/" + row.name + ".pkg";
        WriteFile(path, row.file);
        TFirmwareFileInfo t;
        // Zeroed as a whole, not field by field: the memcmp at the end of the loop also covers
        // padding and the bytes behind each terminating NUL, which would otherwise hold stack
        // contents.
        std::memset(&t, 0, sizeof(t));
        EXPECT_EQ(FirmwareFile_ReadInfo(path.c_str(), &t), row.want.code);
        ExpectInfo(t, row.want);

        // The memory entry the fuzzer drives must agree with the file road.
        TFirmwareFileInfo tMem;
        std::memset(&tMem, 0, sizeof(tMem));
        // For the empty_file row this call passes a size of 0, which must give the same length
        // error as the empty file on disk, not an argument error.
        EXPECT_EQ(FirmwareFile_ReadInfoMem(row.file.data(), (uint32_t)row.file.size(), &tMem), row.want.code);
        EXPECT_EQ(std::memcmp(&t, &tMem, sizeof(t)), 0);
    }
}

// The 32-byte carry between 512-byte blocks: a tag or token at any offset
// around the first block edges is found.
TEST(FirmwareFileReadInfo, TagAndTokenFoundAtEveryOffsetNearBlockEdges)
{
    // The first range surrounds the edge at 512 and the second the edge at 1024. A 10-byte tag is
    // split by the first edge when it starts at 503 to 511, so both ranges include starts well
    // before, across and behind the edge.
    std::vector<size_t> offsets;
    for (size_t i = 470; i <= 530; ++i)
        offsets.push_back(i);
    for (size_t i = 1000; i <= 1040; ++i)
        offsets.push_back(i);
    for (size_t i : offsets) {
        SCOPED_TRACE("offset " + std::to_string(i));
        TFirmwareFileInfo t;
        Bytes tagged = TaggedAt(i, "T-1");
        std::memset(&t, 0, sizeof(t));
        EXPECT_EQ(FirmwareFile_ReadInfoMem(tagged.data(), (uint32_t)tagged.size(), &t), S_OK);
        EXPECT_STREQ(t.szVersion, "T-1");

        // The longest token form: a lead of 10, two groups of four and one trailing character, 21
        // bytes in all. With its two NULs it needs 23 bytes, which still fit into the 32 carried
        // over.
        Bytes box = TokenAt(i, "LEAD567890-Ab12-00ffZ");
        // Cleared again so that the version of the tagged file cannot stay behind and hide what
        // the second read did.
        std::memset(&t, 0, sizeof(t));
        EXPECT_EQ(FirmwareFile_ReadInfoMem(box.data(), (uint32_t)box.size(), &t), S_OK);
        EXPECT_STREQ(t.szVersion, "LEAD567890-Ab12-00ffZ");
    }
}

TEST(FirmwareFileReadInfo, FileThatCannotBeOpened)
{
    std::string dir = nxtest::MakeTempDir("fwopen");
    std::string missing = dir + "/missing.pkg";
    TFirmwareFileInfo t;
    char sz[32] = "x";
    char szPrefix[32] = "x";
    // On Linux a directory can be opened for reading and fails at the first read, so it takes
    // another path than the missing file but must give the same codes.
    for (const std::string &path : {missing, dir}) {
        SCOPED_TRACE(path);
        std::memset(&t, 0, sizeof(t));
        EXPECT_EQ(FirmwareFile_ReadInfo(path.c_str(), &t), FIRMWAREFILE_E_OPEN);
        // A file that was never read is not called a text-header file. This differs from an empty
        // file, which opens, fails on its length and has the flag set.
        EXPECT_EQ(t.iIsTextHeader, 0);
        EXPECT_EQ(FirmwareFile_ReadTextHeader(path.c_str(), sz, sizeof(sz)), FIRMWAREFILE_E_OPEN);
        // The two searching readers do not tell a file that cannot be opened from one without a
        // match: both end in the not-found code, while the two calls above report the open error.
        EXPECT_EQ(FirmwareFile_FindTag(path.c_str(), "_FV_HEAD_:", sz, sizeof(sz)), FIRMWAREFILE_E_NOT_FOUND);
        EXPECT_EQ(FirmwareFile_ReadVersionHeader(path.c_str(), sz, szPrefix, sizeof(sz)), FIRMWAREFILE_E_NOT_FOUND);
    }
    EXPECT_EQ(FirmwareFile_ReadInfo(nullptr, &t), ERR_INVALID_ARG);
    // The path is missing as well, so this shows that arguments are checked before the file is
    // opened. The same holds for the size of 0 below.
    EXPECT_EQ(FirmwareFile_ReadInfo(missing.c_str(), nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(FirmwareFile_ReadTextHeader(missing.c_str(), sz, 0), ERR_INVALID_ARG);
}

TEST(FirmwareFileFindTag, SizesAndTagLengths)
{
    std::string dir = nxtest::MakeTempDir("fwtag");
    std::string tag32(32, 'T');
    std::string path = dir + "/tags.bin";
    // The first tag32 starts at byte 613 (12 + 1 + 600), so it lies in the second 512-byte block.
    // The second one has a different value, which shows which of the two is taken, and no NUL
    // behind it.
    WriteFile(path, Cat({Str("START:abcdef"), {0}, Fill(600, 0), Str(tag32), Str("long"), {0}, Str(tag32), Str("X")}));
    char sz[8];

    EXPECT_EQ(FirmwareFile_FindTag(path.c_str(), "START:", sz, sizeof(sz)), S_OK);
    EXPECT_STREQ(sz, "abcdef");
    // The size counts the NUL: 4 leaves room for "abc", and 1 for the NUL alone. A value that is
    // cut still counts as found.
    EXPECT_EQ(FirmwareFile_FindTag(path.c_str(), "START:", sz, 4), S_OK);
    EXPECT_STREQ(sz, "abc");
    EXPECT_EQ(FirmwareFile_FindTag(path.c_str(), "START:", sz, 1), S_OK);
    EXPECT_STREQ(sz, "");
    EXPECT_EQ(FirmwareFile_FindTag(path.c_str(), tag32.c_str(), sz, sizeof(sz)), S_OK);
    EXPECT_STREQ(sz, "long");
    // These 33 bytes do occur in the file, as tag32 followed by "long". Not found therefore means
    // that a tag over 32 bytes is refused, not that the search missed it.
    EXPECT_EQ(FirmwareFile_FindTag(path.c_str(), (tag32 + "l").c_str(), sz, sizeof(sz)), FIRMWAREFILE_E_NOT_FOUND);
    EXPECT_EQ(FirmwareFile_FindTag(path.c_str(), "", sz, sizeof(sz)), FIRMWAREFILE_E_NOT_FOUND);
    EXPECT_EQ(FirmwareFile_FindTag(path.c_str(), "absent", sz, sizeof(sz)), FIRMWAREFILE_E_NOT_FOUND);
}

TEST(FirmwareFileReadTextHeader, VersionCutToCallersSize)
{
    std::string dir = nxtest::MakeTempDir("fwhdr");
    std::string tagged = dir + "/tagged.bin";
    std::string box = dir + "/box.bin";
    WriteFile(tagged, TaggedAt(0, "1234567"));
    WriteFile(box, TokenAt(2, "AB1234-Ab12-00ff"));
    // Room for four characters and the NUL. The token must be recognised in full before it is cut,
    // since "AB12" alone would not have the form of one.
    char sz[5];
    EXPECT_EQ(FirmwareFile_ReadTextHeader(tagged.c_str(), sz, sizeof(sz)), S_OK);
    EXPECT_STREQ(sz, "1234");
    EXPECT_EQ(FirmwareFile_ReadTextHeader(box.c_str(), sz, sizeof(sz)), S_OK);
    EXPECT_STREQ(sz, "AB12");
}

TEST(FirmwareFileReadVersionHeader, Table)
{
    // The prefix is the line up to its second '-', and it is looked for after the line was cut:
    // size 7 turns "A-B-CDEFG" into "A-B-CD" and still works, while size 6 leaves "AB-CD" with one
    // dash and fails. In the last row the dashes come after 9 + 250 = 259 bytes, beyond the 255
    // that are read.
    struct {
        const char *name;
        std::string text;
        uint32_t size;
        SCODE code;
        const char *line;
        const char *prefix;
    } rows[] = {
        {"plain", "version: AB-1.2-03\r\nnext", 32, S_OK, "AB-1.2-03", "AB-1.2"},
        {"upper_case_tab", "VERSION:\t\tX1-Y2-Z3-W4\n", 32, S_OK, "X1-Y2-Z3-W4", "X1-Y2"},
        {"no_blank_no_newline", "Version:A-B-", 32, S_OK, "A-B-", "A-B"},
        {"cut_to_size", "version: A-B-CDEFG", 7, S_OK, "A-B-CD", "A-B"},
        {"cut_hides_second_dash", "version: AB-CD-E", 6, FIRMWAREFILE_E_NOT_FOUND, "", ""},
        {"one_dash", "version: A-B\n", 32, FIRMWAREFILE_E_NOT_FOUND, "", ""},
        {"empty_line", "version:   \r\nA-B-C", 32, FIRMWAREFILE_E_NOT_FOUND, "", ""},
        {"no_header", " version: A-B-C", 32, FIRMWAREFILE_E_NOT_FOUND, "", ""},
        {"header_cut", "versio", 32, FIRMWAREFILE_E_NOT_FOUND, "", ""},
        {"line_beyond_255_bytes", "version: " + std::string(250, 'a') + "-b-c", 512, FIRMWAREFILE_E_NOT_FOUND, "", ""},
    };
    std::string dir = nxtest::MakeTempDir("fwver");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = dir + "/" + row.name;
        WriteFile(path, Str(row.text));
        char szLine[512];
        char szPrefix[512];
        // Filled with a non-zero byte so that the not-found rows prove something: the reader
        // itself must write the empty strings, and zeroed buffers would pass without that.
        std::memset(szLine, 'z', sizeof(szLine));
        std::memset(szPrefix, 'z', sizeof(szPrefix));
        EXPECT_EQ(FirmwareFile_ReadVersionHeader(path.c_str(), szLine, szPrefix, row.size), row.code);
        EXPECT_STREQ(szLine, row.line);
        EXPECT_STREQ(szPrefix, row.prefix);
    }
}

TEST(FirmwareFileCodec, StoredTextsRoundTripAndMatchTheFormat)
{
    // The other two buffers have one byte more, because the codec writes a NUL behind the given
    // length.
    uint8_t abyPlain[256];
    uint8_t abyStored[257];
    uint8_t abyBack[257];
    // Counts down from 255 to 0, so each byte value occurs once and the value differs from its
    // position.
    for (int i = 0; i < 256; ++i)
        abyPlain[i] = (uint8_t)(255 - i);
    ASSERT_EQ(FirmwareFile_EncodeText(abyPlain, abyStored, 256), S_OK);
    // Compares with the generator's own coding, since a round trip alone would also pass for two
    // functions that share a mistake. The length is given explicitly because the text ends in a
    // zero byte.
    Bytes want = Stored(std::string((const char *)abyPlain, 256));
    EXPECT_EQ(Bytes(abyStored, abyStored + 256), want);
    EXPECT_EQ(abyStored[256], 0);
    ASSERT_EQ(FirmwareFile_DecodeText(abyStored, abyBack, 256), S_OK);
    EXPECT_EQ(std::memcmp(abyBack, abyPlain, 256), 0);
    EXPECT_EQ(abyBack[256], 0);

    // Overwritten first, so the zero found afterwards was written by the call. A length of 0 or
    // below gives S_OK and an empty text.
    abyBack[0] = 'z';
    EXPECT_EQ(FirmwareFile_DecodeText(abyStored, abyBack, 0), S_OK);
    EXPECT_EQ(abyBack[0], 0);
    abyBack[0] = 'z';
    EXPECT_EQ(FirmwareFile_EncodeText(abyPlain, abyBack, -5), S_OK);
    EXPECT_EQ(abyBack[0], 0);
}

TEST(FirmwareFileHelpers, ByteSumAndAtoi)
{
    // 255 + 255 + 2 = 512 shows two things at once: the sum is not cut to 8 bits, and bytes count
    // as unsigned, as signed ones would give 0.
    const uint8_t aby[] = {0xff, 0xff, 0x02};
    EXPECT_EQ(FirmwareFile_ByteSum(aby, 3), 512);
    EXPECT_EQ(FirmwareFile_ByteSum(aby, 0), 0);

    // Hex and decimal texts differ at their limits: "0xFFFFFFFF" keeps its 32 bits and becomes -1,
    // while decimal values are held at INT32_MAX and INT32_MIN. They also differ on a bad
    // character: decimal " -7z" stops at the z, but "0X1G" gives 16, as if the G took a hex place
    // worth 0.
    struct {
        const char *text;
        int32_t value;
    } rows[] = {
        {"0x1A", 26},
        {"0X1G", 16},
        {"42", 42},
        {" -7z", -7},
        {"0x", 0},
        {"0xFFFFFFFF", -1},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"abc", 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(FirmwareFile_Atoi(row.text), row.value) << row.text;
}
