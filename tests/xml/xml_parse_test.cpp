// Parsing, navigation and reading, as tables of small documents.
#include "XMLPrivate.h"
#include "XmlTestUtil.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using nxxml::Doc;
using nxxml::Read;

namespace {

// Checks the reading side with small documents: parse results and messages, the offsets kept in
// the records, the readers for data, attributes and tag names, and how the main and child
// positions move. Tables of rows feed two parameterized tests, and separate tests cover limits,
// creation arguments and single nodes. Most tests load a Doc, move a position with the find calls
// and then read at that position, because the readers return -1 while no position is set.
struct ParseCase {
    const char *pszName;
    // A std::string with an explicit length, because zero_byte_inside carries a zero byte that a
    // plain C string would end at.
    std::string strText;
    int iElements;
    int iResult;
    const char *pszError;  // prefix of the error text
};

// Test lists and failures name the case, not its bytes.
void PrintTo(const ParseCase &c, std::ostream *pos)
{
    *pos << c.pszName;
}

// Gives iDepth elements, one inside the other: 2 gives "<e><e></e></e>". The parameterized test
// below recognises these documents by their leading "<e>".
std::string Nested(int iDepth)
{
    std::string str;
    for (int i = 0; i < iDepth; ++i)
        str += "<e>";
    for (int i = 0; i < iDepth; ++i)
        str += "</e>";
    return str;
}

// Results are 0 for a full parse, -8 when the text is well formed but has more elements than the
// count, and -4 for an error. An error found later wins over the count, as past_limit_later_error
// shows, so the text is still checked after the records run out. Positions in messages count from
// 0: in count_one_past_limit the element that no longer fits starts at 11. The position given for
// a bad reference is where the text or attribute part around it starts, so nul_reference expects 3
// although its "&" is at 4.
const ParseCase s_atParse[] = {
    {"prolog_comments_doctype",
     "<?xml version=\"1.0\"?>\r\n<!-- first -->\r\n<!DOCTYPE r [ <!ELEMENT r ANY> ]>\r\n"
     "<r><!-- inside --><a/><?pi x?><b>t</b></r>",
     8, 0, "No error occurs"},
    {"gt_in_text", "<r><a>1 > 0</a>x > y</r>", 8, 0, "No error occurs"},
    {"quoted_gt_in_attribute", "<r x=\"1>2\" y='a>b'><c/></r>", 8, 0, "No error occurs"},
    {"quoted_lt_in_attribute", "<r x=\"1<2\"/>", 8, -4, "End of tag not found"},
    {"double_slash_close", "<r><s//></r>", 8, -4, "End of tag not found"},
    {"unterminated_quote", "<r x=\"1></r>", 8, -4, "End of tag not found"},
    {"mismatched_end_tag", "<r><a></b></r>", 8, -4, "End tag does not correspond to a"},
    {"end_tag_with_blanks", "<r><a></a \r\n></r\t>", 8, 0, "No error occurs"},
    {"end_tag_with_word", "<r></r x>", 8, -4, "End tag not completed for element r"},
    {"unfinished_element", "<r><a>text", 8, -4, "End tag of a element not found"},
    {"unfinished_end_tag", "<r></r", 8, -4, "End tag not completed for element r"},
    {"unfinished_start_tag", "<r><a", 8, -4, "End of tag not found"},
    {"end_tag_first", "</r><r/>", 8, -4, "Empty tag"},
    {"text_only", "no tags here", 8, -4, "Element tag not found"},
    {"tag_starts_with_quote", "<\"r\"/>", 8, -4, "Tag starts with quote"},
    {"lone_lt", "<", 8, -4, "Abrupt end within tag"},
    {"unterminated_comment", "<!-- never closed <r/>", 8, -4, "Invalid node"},
    {"blank_before_bang", "<r>< !-- x --></r>", 8, -4, "Invalid node"},
    {"cdata_with_markup", "<r><![CDATA[a<b>&amp;]]></r>", 8, 0, "No error occurs"},
    {"text_after_root_ignored", "<r/>trailing </x> <", 8, 0, "No error occurs"},
    {"zero_byte_inside", std::string("<r>a\0</r>", 9), 8, -4, "End tag of r element not found"},
    {"count_exactly_at_limit", "<r><a/><b/></r>", 3, 0, "No error occurs"},
    {"count_one_past_limit", "<r><a/><b/><c/></r>", 3, -8, "Element limited at around 11"},
    {"past_limit_later_error", "<r><a/><b/><c/><d></r>", 3, -4, "End tag does not correspond to d"},
    // What a device or router may send is read; what none could is refused.
    {"text_before_root_kept", "HTTP/1.1 200 OK\r\n\r\n<r/>", 8, 0, "No error occurs"},
    {"byte_order_mark_kept", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r/>", 8, 0, "No error occurs"},
    {"second_root_ignored", "<r/><s><t></s>", 8, 0, "No error occurs"},
    {"unquoted_attribute_kept", "<r b=1><c d=2/></r>", 8, 0, "No error occurs"},
    {"bare_ampersand_kept", "<r a='AT&T'>AT&T &#65 &#; &#x;</r>", 8, 0, "No error occurs"},
    {"repeated_attribute_kept", "<r x='1' x='2'/>", 8, 0, "No error occurs"},
    {"valid_references_kept", "<r a='&#65;'>&#x9;&#10;&#13;&#xD7FF;&#xE000;&#1114111;</r>", 8, 0, "No error occurs"},
    {"blank_after_lt", "< r/>", 8, -4, "Invalid node"},
    {"blank_after_lt_in_content", "<r>1 < 2</r>", 8, -4, "Invalid node"},
    {"blank_after_end_slash", "<r></ r>", 8, -4, "Expecting end tag of element r"},
    {"nul_reference", "<r>a&#0;</r>", 8, -4, "Invalid character reference at 3"},
    {"nul_reference_hex_in_attribute", "<r><s x='&#x0;'/></r>", 8, -4, "Invalid character reference at 5"},
    {"control_reference", "<r>&#1;</r>", 8, -4, "Invalid character reference"},
    {"surrogate_reference", "<r>&#xD800;</r>", 8, -4, "Invalid character reference"},
    {"reference_past_unicode", "<r>&#x110000;</r>", 8, -4, "Invalid character reference"},
    {"reference_overflowing", "<r>&#4294967361;</r>", 8, -4, "Invalid character reference"},
    {"depth_at_limit", Nested(XML_MAX_DEPTH), XML_MAX_DEPTH, 0, "No error occurs"},
    {"depth_one_past_limit", Nested(XML_MAX_DEPTH + 1), XML_MAX_DEPTH + 1, -4, "Element nesting too deep at"},
};

// The reference rows sit on the edges of the allowed ranges: 1114111 is the last code point and
// 0x110000 the one after it, while 0xD7FF and 0xE000 enclose the refused surrogates. The value
// 4294967361 is 2^32 + 65, which would pass as 65 if it were added up in 32 bits without an
// overflow check.
class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ResultAndMessage)
{
    const ParseCase &tCase = GetParam();
    Doc doc(tCase.iElements);
    ASSERT_EQ(doc.InitResult(), 0);
    EXPECT_EQ(doc.Load(tCase.strText), tCase.iResult);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the rest of the message stays free to change.
    EXPECT_EQ(doc.Error().rfind(tCase.pszError, 0), 0u) << doc.Error();
    if (tCase.iResult == -4) {
        // A failed parse leaves the document empty.
        EXPECT_EQ(XML_FindElement(doc.Nav(), nullptr), 0);
        int iRes = 0;
        Read(doc.Nav(), XML_GetTagName, 64, &iRes);
        // With no element to stand on, the reader reports -1 and not an empty name.
        EXPECT_EQ(iRes, -1);
        // After a failed parse even a first element is refused, unlike after loading an empty
        // text, so a new buffer has to be set before any edit.
        EXPECT_EQ(XML_AddElement(doc.Nav(), "x", nullptr), -1);
    } else {
        // Reached for 0 and also for -8, since a document cut at the element count can still be
        // navigated.
        ASSERT_EQ(XML_FindElement(doc.Nav(), nullptr), 1);
        EXPECT_EQ(Read(doc.Nav(), XML_GetTagName), tCase.strText.find("<e>") == 0 ? "e" : "r");
    }
}

// The case name ends the test name, so one row can be run alone with a filter such as
// Xml/ParseTable.ResultAndMessage/lone_lt.
INSTANTIATE_TEST_SUITE_P(Xml, ParseTable, ::testing::ValuesIn(s_atParse),
                         [](const ::testing::TestParamInfo<ParseCase> &info) {
                             return std::string(info.param.pszName);
                         });

TEST(XmlParse, ElementLimitKeepsWhatFitsAndNeverHidesAnElement)
{
    // Root and two children fill a count of 3; a fourth is refused with -8
    // instead of being parsed into a record no search returns.
    Doc doc(3);
    ASSERT_EQ(doc.Load("<r><a/><b/><c/></r>"), -8);
    ASSERT_EQ(XML_FindElement(doc.Nav(), "r"), 1);
    ASSERT_EQ(XML_FindChildElement(doc.Nav(), nullptr), 1);
    EXPECT_EQ(Read(doc.Nav(), XML_GetChildTagName), "a");
    // Continues from the child position, which is on "a", and so gives the next sibling.
    ASSERT_EQ(XML_FindChildElement(doc.Nav(), nullptr), 1);
    EXPECT_EQ(Read(doc.Nav(), XML_GetChildTagName), "b");
    // The record of "b" must end the chain of siblings; "c" was counted out and may not be linked
    // in.
    EXPECT_EQ(XML_FindChildElement(doc.Nav(), nullptr), 0);
}

TEST(XmlParse, DeepNestingFailsCleanly)
{
    // 100000 levels, with records enough for every one of them: the depth
    // alone is refused, and nothing overflows.
    Doc doc(100001, 16);
    ASSERT_EQ(doc.InitResult(), 0);
    EXPECT_EQ(doc.Load(Nested(100000)), -4);
    EXPECT_EQ(doc.Error().rfind("Element nesting too deep at", 0), 0u);
    // The same depth without any end tags and with only 64 records. The result must still be the
    // error -4 and not the -8 of a full record table.
    std::string strOpen;
    for (int i = 0; i < 100000; ++i)
        strOpen += "<e>";
    Doc doc2(64, 16);
    EXPECT_EQ(doc2.Load(strOpen), -4);
}

// Offsets count from 0, and the end offsets name the last byte itself, not the one after it. In
// this text of 25 bytes the start tag of r runs from 0 to 8 and its end tag from 21 to 24. An edit
// has to keep all of these in step with the text.
TEST(XmlParse, RecordsDescribeTheText)
{
    Doc doc(8);
    const std::string str = "<r a='1'><s/><t>x</t></r>";
    ASSERT_EQ(doc.Load(str), 0);
    const TXMLElement *pt = doc.Nav()->ptElements;
    // Record 0 stands for the document and its first child is the root, so elements are numbered
    // from 1 in the order of their start tags. That leaves 0 free to mean "none" in a link, as in
    // the last sibling below.
    EXPECT_EQ(pt[0].iFirstChild, 1);
    // r
    EXPECT_EQ(pt[1].iStartTag, 0);
    EXPECT_EQ(pt[1].iEndStartTag, 8);
    EXPECT_EQ(pt[1].iStartEndTag, (int)str.rfind("</r>"));
    EXPECT_EQ(pt[1].iEndElement, (int)str.size() - 1);
    EXPECT_EQ(pt[1].iFirstChild, 2);
    // s, self-closing: its "/" one before its ">"
    EXPECT_EQ(pt[2].iStartTag, 9);
    // A self-closing element has no end tag of its own, so iStartEndTag points at the "/" and the
    // end of the start tag is also the end of the element.
    EXPECT_EQ(pt[2].iStartEndTag, 11);
    EXPECT_EQ(pt[2].iEndStartTag, 12);
    EXPECT_EQ(pt[2].iEndElement, 12);
    EXPECT_EQ(pt[2].iParent, 1);
    EXPECT_EQ(pt[2].iNextSibling, 3);
    EXPECT_EQ(pt[3].iNextSibling, 0);
}

// ---- Reading ------------------------------------------------------------------

const char s_szReadDoc[] = "<root a=\"1\" b='two' d=\"x &amp; y\" c=unq e=\"after\">\r\n"
                           "  <blank>  padded  </blank>\r\n"
                           "  <ent>&lt;&amp;&gt;&apos;&quot;&#65;&unknown;&amp</ent>\r\n"
                           "  <cd>  <![CDATA[raw &amp; <tag>]]></cd>\r\n"
                           "  <mixed>a<![CDATA[b]]>c</mixed>\r\n"
                           "  <tcd>t<![CDATA[<c>&amp;]]></tcd><cdt><![CDATA[a]]>b</cdt>\r\n"
                           "  <notes>1<!--x-->2<?pi ?>3<!-- <y/> -->4</notes><ends>a\r\nb\rc\n</ends>\r\n"
                           "  <empty></empty>\r\n"
                           "  <self x=\"1\" y=\"2\"/><dup x='1' x='2'/>\r\n"
                           "  <ws v=\"a&#9;b\tc\r\nd\ne\"/>\r\n"
                           "  <parent><kid/></parent>\r\n"
                           "  <PortMapping>2</PortMapping><Port>1</Port>\r\n"
                           "</root>\r\n";

// One read from a child of the root. iWhat chooses the reader, and pszAttr and iIndex matter only
// to the reader that takes them. iLen is the size passed for the output and includes the
// terminating zero, so 5 leaves room for four characters.
struct ReadCase {
    const char *pszName;
    const char *pszChild;  // found under the root by name
    int iWhat;             // 0 data, 1 attribute by name, 2 attribute by index, 3 tag name
    const char *pszAttr;
    int iIndex;
    int iLen;
    int iResult;
    const char *pszExpect;
};

// Test lists and failures name the case, not its bytes.
void PrintTo(const ReadCase &c, std::ostream *pos)
{
    *pos << c.pszName;
}

// The five named entities are decoded, but numeric references such as &#65; and unknown names are
// given back as written, and CDATA is copied without decoding. In data, "\r\n" and a lone "\r"
// both become one "\n"; in attributes each line end or tab becomes one blank. For
// exact_name_not_prefix the document has PortMapping before Port, so a search by prefix would
// return 2 instead of 1.
const ReadCase s_atRead[] = {
    {"data_keeps_blanks", "blank", 0, nullptr, 0, 64, 0, "  padded  "},
    {"five_entities_numeric_kept", "ent", 0, nullptr, 0, 64, 0, "<&>'\"&#65;&unknown;&amp"},
    {"cdata_taken_as_it_stands", "cd", 0, nullptr, 0, 64, 0, "  raw &amp; <tag>"},
    {"cdata_among_text", "mixed", 0, nullptr, 0, 64, 0, "abc"},
    {"cdata_after_text", "tcd", 0, nullptr, 0, 64, 0, "t<c>&amp;"},
    {"text_after_cdata", "cdt", 0, nullptr, 0, 64, 0, "ab"},
    {"comments_and_pis_are_no_text", "notes", 0, nullptr, 0, 64, 0, "1234"},
    {"line_ends_as_lf", "ends", 0, nullptr, 0, 64, 0, "a\nb\nc\n"},
    {"cut_inside_cdata", "tcd", 0, nullptr, 0, 4, 0, "t<c"},
    {"empty_content", "empty", 0, nullptr, 0, 64, 0, ""},
    {"self_closing_content", "self", 0, nullptr, 0, 64, 0, ""},
    {"data_of_element_with_children", "parent", 0, nullptr, 0, 64, -6, ""},
    {"data_cut_to_buffer", "blank", 0, nullptr, 0, 5, 0, "  pa"},
    {"exact_name_not_prefix", "Port", 0, nullptr, 0, 64, 0, "1"},
    {"attribute_by_name", "self", 1, "y", 0, 64, 0, "2"},
    {"attribute_missing", "self", 1, "z", 0, 64, -6, ""},
    {"repeated_attribute_first_read", "dup", 1, "x", 0, 64, 0, "1"},
    {"attribute_line_ends_and_tabs_as_blanks", "ws", 1, "v", 0, 64, 0, "a&#9;b c d e"},
    {"attribute_by_index", "self", 2, nullptr, 1, 64, 0, "y"},
    {"attribute_index_past_end", "self", 2, nullptr, 2, 64, -6, ""},
    {"attribute_negative_index", "self", 2, nullptr, -1, 64, -1, ""},
    {"attribute_empty_name", "self", 1, "", 0, 64, -1, ""},
    {"attribute_short_buffer", "self", 1, "x", 0, 1, -1, ""},
    {"tag_name", "PortMapping", 3, nullptr, 0, 64, 0, "PortMapping"},
    {"tag_name_cut", "PortMapping", 3, nullptr, 0, 5, 0, "Port"},
};

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, ChildReaders)
{
    const ReadCase &tCase = GetParam();
    Doc doc(32);
    ASSERT_EQ(doc.Load(s_szReadDoc), 0);
    // With no main position set, the search first takes the root as the main element and then
    // looks among its children.
    ASSERT_EQ(XML_FindChildElement(doc.Nav(), tCase.pszChild), 1);
    // The output starts as 64 "x" and a zero. A reader that leaves out its own terminator then
    // shows the leftover "x", and the comparison still stops inside the buffer, since no row
    // passes more than 64.
    std::vector<char> vOut(65, 'x');
    vOut[64] = '\0';
    int iRes = -100;
    switch (tCase.iWhat) {
    case 0: iRes = XML_GetChildData(doc.Nav(), vOut.data(), tCase.iLen); break;
    case 1: iRes = XML_GetChildAttribute(doc.Nav(), tCase.pszAttr, vOut.data(), tCase.iLen); break;
    case 2: iRes = XML_GetChildAttributeByIndex(doc.Nav(), tCase.iIndex, vOut.data(), tCase.iLen); break;
    default: iRes = XML_GetChildTagName(doc.Nav(), vOut.data(), tCase.iLen); break;
    }
    EXPECT_EQ(iRes, tCase.iResult);
    // On -1 the call was refused for its arguments and the output is not looked at. On -6 it must
    // hold an empty string.
    if (tCase.iResult != -1) {
        EXPECT_STREQ(vOut.data(), tCase.pszExpect);
    }
    // The main-position readers agree with the child ones.
    if (iRes == 0 && tCase.iWhat == 0) {
        // Entering makes the found child the main element, so the same length must give the same
        // data.
        ASSERT_EQ(XML_EnterElement(doc.Nav()), 1);
        EXPECT_EQ(Read(doc.Nav(), XML_GetData, tCase.iLen), tCase.pszExpect);
    }
}

INSTANTIATE_TEST_SUITE_P(Xml, ReadTable, ::testing::ValuesIn(s_atRead),
                         [](const ::testing::TestParamInfo<ReadCase> &info) {
                             return std::string(info.param.pszName);
                         });

TEST(XmlRead, RootAttributesQuotedUnquotedAndEscaped)
{
    Doc doc(32);
    ASSERT_EQ(doc.Load(s_szReadDoc), 0);
    ASSERT_EQ(XML_FindElement(doc.Nav(), "root"), 1);
    char sz[32];
    EXPECT_EQ(XML_GetAttribute(doc.Nav(), "a", sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "1");
    EXPECT_EQ(XML_GetAttribute(doc.Nav(), "b", sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "two");
    EXPECT_EQ(XML_GetAttribute(doc.Nav(), "c", sz, sizeof(sz)), -6);
    // The value read before must not stay in the buffer when an attribute cannot be read.
    EXPECT_STREQ(sz, "");
    // The search stops at an unquoted value: what follows it is not reached.
    EXPECT_EQ(XML_GetAttribute(doc.Nav(), "e", sz, sizeof(sz)), -6);
    // "d" stands before the unquoted "c" in the tag, so it is still reached.
    EXPECT_EQ(XML_GetAttribute(doc.Nav(), "d", sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "x & y");
    EXPECT_EQ(XML_GetAttributeByIndex(doc.Nav(), 1, sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "b");
    // Gives the element's text as it stands in the document, tags included, cut to 7 characters
    // and the terminating zero.
    EXPECT_EQ(XML_GetSubDocument(doc.Nav(), sz, 8), 0);
    EXPECT_STREQ(sz, "<root a");
    Doc quoted(8);
    // If the quoted ">" were taken for the end of the start tag, the value of x would be cut and
    // the content of r would begin too early.
    ASSERT_EQ(quoted.Load("<r x=\"1>2\"><c>v</c></r>"), 0);
    ASSERT_EQ(XML_FindElement(quoted.Nav(), "r"), 1);
    EXPECT_EQ(XML_GetAttribute(quoted.Nav(), "x", sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "1>2");
    ASSERT_EQ(XML_FindChildElement(quoted.Nav(), "c"), 1);
    EXPECT_EQ(Read(quoted.Nav(), XML_GetChildData), "v");
}

TEST(XmlNavigate, PositionsMoveAsDocumented)
{
    Doc doc(16);
    ASSERT_EQ(doc.Load("<r><a><a1/><a2/></a><b/><a/></r>"), 0);
    TXMLNavigator *nav = doc.Nav();
    EXPECT_EQ(XML_LeaveElement(nav), 0);           // document level: nothing changes
    EXPECT_EQ(XML_EnterElement(nav), 0);           // no main position
    ASSERT_EQ(XML_FindChildElement(nav, "a"), 1);  // takes r as main first
    EXPECT_EQ(Read(nav, XML_GetTagName), "r");
    ASSERT_EQ(XML_EnterElement(nav), 1);  // main a, parent r
    EXPECT_EQ(Read(nav, XML_GetTagName), "a");
    ASSERT_EQ(XML_FindChildElement(nav, nullptr), 1);
    // An empty name matches any element, just as a null one does, so this moves from a1 to a2.
    ASSERT_EQ(XML_FindChildElement(nav, ""), 1);
    EXPECT_EQ(Read(nav, XML_GetChildTagName), "a2");
    EXPECT_EQ(XML_FindChildElement(nav, nullptr), 0);
    // The search goes forward from the current main element. Moving it also drops the child
    // position, so the next line looks inside the second "a", which is empty, and not on from a2.
    ASSERT_EQ(XML_FindElement(nav, "a"), 1);  // the second a, after b
    EXPECT_EQ(XML_FindChildElement(nav, nullptr), 0);
    // A search without a match leaves the main position where it was, which is why leaving still
    // works and gives that same "a" as the child.
    EXPECT_EQ(XML_FindElement(nav, "a"), 0);
    ASSERT_EQ(XML_LeaveElement(nav), 1);  // main r, child the former main
    EXPECT_EQ(Read(nav, XML_GetTagName), "r");
    EXPECT_EQ(Read(nav, XML_GetChildTagName), "a");
    EXPECT_EQ(XML_ResetChildPosition(nav), 0);
    int iRes = 0;
    Read(nav, XML_GetChildTagName, 16, &iRes);
    EXPECT_EQ(iRes, -1);
    // Clears the main position only for reading here: afterwards the tag reader has nothing to
    // read and reports -1.
    EXPECT_EQ(XML_ResetMainPosition(nav), 0);
    Read(nav, XML_GetTagName, 16, &iRes);
    EXPECT_EQ(iRes, -1);
    EXPECT_EQ(XML_ResetPosition(nav), 0);
    ASSERT_EQ(XML_FindElement(nav, "r"), 1);
    EXPECT_EQ(XML_ResetPosition(nullptr), -1);
    // The find calls answer with 1 or 0, so a null navigator counts as not found, while the reset
    // calls report it as -1.
    EXPECT_EQ(XML_FindElement(nullptr, "r"), 0);
}

TEST(XmlDocument, CreationArgumentsAndErrorText)
{
    TXMLNavigator *nav = nullptr;
    // A version other than XML_INIT_VERSION gets a result of its own, -2, and the caller's pointer
    // stays null.
    TXMLInitOption tBad = {0x2000002u, 4};
    EXPECT_EQ(XML_Initial(&nav, &tBad), -2);
    EXPECT_EQ(nav, nullptr);
    TXMLInitOption tOpt = {XML_INIT_VERSION, 0};
    EXPECT_EQ(XML_Initial(nullptr, &tOpt), -1);
    EXPECT_EQ(XML_Initial(&nav, nullptr), -1);
    ASSERT_EQ(XML_Initial(&nav, &tOpt), 0);
    EXPECT_EQ(tOpt.iElementCount, 1);  // raised and written back
    // Two records more than the element count are set up, one of them for the document itself, so
    // a count of 1 gives 3.
    EXPECT_EQ(nav->iCapacity, 3);

    char szText[16] = "<r/>";
    EXPECT_EQ(XML_SetBuffer(nullptr, szText, 16, 4), -1);
    EXPECT_EQ(XML_SetBuffer(nav, nullptr, 16, 4), -1);
    EXPECT_EQ(XML_SetBuffer(nav, szText, 16, -1), -1);
    // A buffer of 2 bytes is refused even for an empty document, and the next line refuses a
    // length greater than the buffer.
    EXPECT_EQ(XML_SetBuffer(nav, szText, 2, 0), -1);
    EXPECT_EQ(XML_SetBuffer(nav, szText, 3, 4), -1);
    char szErr[64];
    EXPECT_EQ(XML_GetError(nav, szErr, 1), -1);
    EXPECT_EQ(XML_GetError(nav, szErr, sizeof(szErr)), 0);
    // The refused calls above did not set the error text.
    EXPECT_STREQ(szErr, "No error occurs");
    ASSERT_EQ(XML_SetBuffer(nav, szText, 16, 4), 0);
    ASSERT_EQ(XML_FindElement(nav, "r"), 1);

    // A zero length is an empty document to build on; the buffer is cleared.
    EXPECT_EQ(XML_SetBuffer(nav, szText, 16, 0), 0);
    EXPECT_EQ(std::string(szText, 4), std::string(4, '\0'));
    // The message is longer than this; a size of 6 cuts it to five letters and the terminating
    // zero.
    EXPECT_EQ(XML_GetError(nav, szErr, 6), 0);
    EXPECT_STREQ(szErr, "Empty");
    EXPECT_EQ(XML_FindElement(nav, nullptr), 0);

    // Resetting lets go of the buffer but keeps the navigator, which then refuses edits with -1
    // and still has to be released.
    EXPECT_EQ(XML_ResetDocument(nav), 0);
    EXPECT_EQ(XML_AddElement(nav, "r", nullptr), -1);  // detached
    EXPECT_EQ(XML_ResetDocument(nullptr), -1);
    EXPECT_EQ(XML_Release(&nav), 0);
    // The caller's pointer is set to null, so a second release finds nothing to free and reports
    // -1.
    EXPECT_EQ(nav, nullptr);
    EXPECT_EQ(XML_Release(&nav), -1);
    EXPECT_EQ(XML_Release(nullptr), -1);
}

// The position handed back is that of the first byte after the node: the declaration ends at 19,
// since the ">" of the inner "<!X>" does not close it. An element is not skipped, so its position
// stays 0. Leading blanks followed by other text count as text, and blanks alone form a kind of
// their own. An end tag or an unfinished node gives XML_NODE_NONE.
TEST(XmlDocument, NodeKinds)
{
    struct {
        const char *psz;
        int iKind;
        int iNext;  // -1: not skipped
    } atCase[] = {
        {"<?pi x?>z", XML_NODE_PI, 8},         {"<![CDATA[a]]>z", XML_NODE_CDATA, 13},
        {"<!-- c -->z", XML_NODE_COMMENT, 10}, {"<!DOCTYPE r [<!X>]>z", XML_NODE_DECLARATION, 19},
        {"</r>", XML_NODE_NONE, -1},           {"<r>", XML_NODE_ELEMENT, 0},
        {"  \r\n<r>", XML_NODE_BLANKS, 4},     {" text <r>", XML_NODE_TEXT, 6},
        {"<?pi", XML_NODE_NONE, -1},           {"<!DOCTYPE r [", XML_NODE_NONE, -1},
    };
    for (const auto &t : atCase) {
        // Preset to -1 so that the element row, which expects 0, shows that the call really wrote
        // the position.
        int32_t iNext = -1;
        int iKind = XML_ParseNode(t.psz, (int32_t)std::strlen(t.psz), 0, &iNext);
        EXPECT_EQ(iKind, t.iKind) << t.psz;
        if (t.iNext >= 0) {
            EXPECT_EQ(iNext, t.iNext) << t.psz;
        }
    }
}

}  // namespace
