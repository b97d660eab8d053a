// Editing in place: the bytes written, refusals that change nothing, and a
// long random sequence after which a fresh parse agrees with the records.
#include "XMLPrivate.h"
#include "XmlTestUtil.h"
#include "XmlTreeCheck.h"

#include "oslayer/OSFault.h"

#include <gtest/gtest.h>

#include <random>
#include <ostream>
#include <string>

using nxxml::Doc;
using nxxml::Read;

namespace {

// Drives the editing calls against exact expected text, and checks the element records by parsing
// the edited text again and comparing. Edits act at the main or child position and move it to the
// element they create, so the order of calls in each test decides where the next one lands. A
// table of refusals compares the whole buffer and all records before and after a refused call,
// while other tests pin the smallest room that is accepted and replay random sequences from a
// fixed seed.
void ExpectConsistent(TXMLNavigator *ptNav)
{
    std::string strWhy;
    EXPECT_TRUE(nxxml::ReparseMatches(ptNav, &strWhy)) << strWhy;
}

TEST(XmlEdit, CacheDocumentGoldenBytes)
{
    Doc doc(64, 1024);
    ASSERT_EQ(doc.Load(""), 0);
    TXMLNavigator *nav = doc.Nav();
    // A null text gives a self-closing element, whereas the empty string given to DefaultVSize
    // below gives a start and an end tag with nothing between them.
    ASSERT_EQ(XML_AddElement(nav, "sysinfodat", nullptr), 0);
    EXPECT_EQ(doc.Text(), "<sysinfodat/>\r\n");
    ASSERT_EQ(XML_SetAttribute(nav, "schemaversion", "1.0"), 0);
    EXPECT_EQ(doc.Text(), "<sysinfodat schemaversion=\"1.0\"/>\r\n");
    // The parent is still self-closing here, so the edit has to open it into a start and an end
    // tag before the child can go between them.
    ASSERT_EQ(XML_AddChildElement(nav, "QS4203", nullptr), 0);
    // Entering makes QS4203 the main element; without this step the next children would be added
    // under sysinfodat, beside it.
    ASSERT_EQ(XML_EnterElement(nav), 1);
    ASSERT_EQ(XML_AddChildElement(nav, "ServerName", "QS4203"), 0);
    ASSERT_EQ(XML_AddChildElement(nav, "CamNum", "1"), 0);
    ASSERT_EQ(XML_AddChildElement(nav, "PtzUrl", "/cgi?a=1&b>2<3"), 0);
    ASSERT_EQ(XML_AddChildElement(nav, "DefaultVSize", ""), 0);
    ASSERT_EQ(XML_InsertChildElement(nav, "AudioCodec", "0"), 0);  // before DefaultVSize
    ASSERT_EQ(XML_ResetChildPosition(nav), 0);
    ASSERT_EQ(XML_InsertChildElement(nav, "First", nullptr), 0);  // first child
    // The insert above moved the child position to First, so the attribute goes there. Inside the
    // double-quoted value the quotes, "&" and "<" are all written as entities.
    ASSERT_EQ(XML_SetChildAttribute(nav, "q", "say \"hi\" & <go>"), 0);
    EXPECT_EQ(doc.Text(), "<sysinfodat schemaversion=\"1.0\">\r\n"
                          "<QS4203>\r\n"
                          "<First q=\"say &quot;hi&quot; &amp; &lt;go&gt;\"/>\r\n"
                          "<ServerName>QS4203</ServerName>\r\n"
                          "<CamNum>1</CamNum>\r\n"
                          "<PtzUrl>/cgi?a=1&amp;b&gt;2&lt;3</PtzUrl>\r\n"
                          "<AudioCodec>0</AudioCodec>\r\n"
                          "<DefaultVSize></DefaultVSize>\r\n"
                          "</QS4203>\r\n"
                          "</sysinfodat>\r\n");
    ExpectConsistent(nav);

    // What was written reads back as it was given.
    EXPECT_EQ(Read(nav, XML_GetTagName), "QS4203");
    char sz[64];
    ASSERT_EQ(XML_GetChildAttribute(nav, "q", sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "say \"hi\" & <go>");
    // A child search goes forward from the child position, so it is reset before looking for
    // PtzUrl. DefaultVSize comes later in the text and is found without another reset.
    ASSERT_EQ(XML_ResetChildPosition(nav), 0);
    ASSERT_EQ(XML_FindChildElement(nav, "PtzUrl"), 1);
    EXPECT_EQ(Read(nav, XML_GetChildData), "/cgi?a=1&b>2<3");

    // Under an element with empty content, and a second element at the main level.
    ASSERT_EQ(XML_FindChildElement(nav, "DefaultVSize"), 1);
    // DefaultVSize becomes the main element, so "w" goes inside it and "After" goes behind it,
    // still within QS4203.
    ASSERT_EQ(XML_EnterElement(nav), 1);
    ASSERT_EQ(XML_AddChildElement(nav, "w", "640"), 0);
    ASSERT_EQ(XML_AddElement(nav, "After", "x"), 0);
    EXPECT_NE(doc.Text().find("<DefaultVSize>\r\n<w>640</w>\r\n</DefaultVSize>\r\n<After>x</After>\r\n</QS4203>"),
              std::string::npos)
        << doc.Text();
    ExpectConsistent(nav);
}

TEST(XmlEdit, AttributesReplaceOnlyTheValueAndPlainValuesStayPlain)
{
    Doc doc(8, 256);
    ASSERT_EQ(doc.Load("<r a='old' b=\"keep\"><s/></r>"), 0);
    TXMLNavigator *nav = doc.Nav();
    // No main position is set yet, so this search also takes r as the main element. The two kinds
    // of attribute call below therefore work on r and on s.
    ASSERT_EQ(XML_FindChildElement(nav, "s"), 1);
    ASSERT_EQ(XML_SetAttribute(nav, "a", "it's"), 0);  // single-quoted: its quote is escaped
    ASSERT_EQ(XML_SetAttribute(nav, "b", "new value"), 0);
    // A null value is written as an empty one. New attributes are put in double quotes after the
    // existing ones, ahead of the "/" of a self-closing tag.
    ASSERT_EQ(XML_SetChildAttribute(nav, "x", nullptr), 0);
    ASSERT_EQ(XML_SetChildAttribute(nav, "y", "http://h/p?a=1"), 0);
    EXPECT_EQ(doc.Text(), "<r a='it&apos;s' b=\"new value\"><s x=\"\" y=\"http://h/p?a=1\"/></r>");
    char sz[32];
    ASSERT_EQ(XML_GetAttribute(nav, "a", sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "it's");
    // Both values in r grew, which moved s along in the text; the child position must still lead
    // to it.
    EXPECT_EQ(Read(nav, XML_GetChildTagName), "s");
    ExpectConsistent(nav);
}

// One call that must be refused, with the document it starts from. iElements and iCapacity set the
// limits under test, and the capacity sums in the table are the text length, one byte more, and
// the room left over.
struct Refusal {
    const char *pszName;
    const char *pszText;
    int iElements;
    int iCapacity;
    int iOp;  // 0 add at main level, 1 add child, 2 set attribute, 3 set child attribute
    const char *pszTag;
    const char *pszValue;
    int iResult;
    const char *pszError;  // after the call (nullptr: unchanged)
};

// Test lists and failures name the case, not its bytes.
void PrintTo(const Refusal &c, std::ostream *pos)
{
    *pos << c.pszName;
}

// "<r><a/></r>" is 11 bytes; an element "b" without text needs n + 10 = 11
// bytes of room although it writes only 6.
const Refusal s_atRefusal[] = {
    {"second_root", "<r/>", 8, 64, 0, "r2", nullptr, -5, nullptr},
    {"room_one_short", "<r><a/></r>", 8, 11 + 1 + 10, 1, "b", nullptr, -16, "Buffer almost overrun!"},
    {"room_text_fits_rule_does_not", "<r><a/></r>", 8, 11 + 1 + 6, 1, "b", nullptr, -16, "Buffer almost overrun!"},
    {"room_with_text", "<r><a/></r>", 8, 11 + 1 + 1 + 12 + 2 + 2, 1, "b", "xyz&", -16, "Buffer almost overrun!"},
    {"room_self_closing_parent", "<r/>", 8, 4 + 1 + 4 + 16 + 1 - 1, 1, "b", nullptr, -16, "Buffer almost overrun!"},
    {"element_limit", "<r><a/></r>", 2, 64, 1, "b", nullptr, -8, "Element number limitation!"},
    {"name_with_blank", "<r/>", 8, 64, 1, "a b", nullptr, -1, nullptr},
    {"name_with_quote", "<r/>", 8, 64, 1, "a\"", nullptr, -1, nullptr},
    {"empty_name", "<r/>", 8, 64, 1, "", nullptr, -1, nullptr},
    {"name_with_bracket", "<r/>", 8, 64, 1, "a[1]", nullptr, -1, nullptr},
    {"attribute_name_with_gt", "<r/>", 8, 64, 2, "a>", "v", -1, nullptr},
    {"new_attribute_no_room", "<r/>", 8, 4 + 1 + 1 + 1 + 5, 2, "a", "v", -16, nullptr},
    {"existing_attribute_no_room", "<r a=\"1\"/>", 8, 10 + 1 + 4, 2, "a", "\"x\"", -16, "Buffer almost overrun!"},
    {"child_attribute_without_child", "<r/>", 8, 64, 3, "a", "v", -5, nullptr},
};

class RefusalTable : public ::testing::TestWithParam<Refusal> {};

// Each row runs with r as the main element. In second_root that puts the new element at document
// level, where one root already stands, hence -5. In existing_attribute_no_room the value "x" with
// its quotes takes 13 bytes once escaped and replaces 1, so the text would grow by 12 where 4 are
// left.
TEST_P(RefusalTable, LeavesTextAndRecordsUnchanged)
{
    const Refusal &t = GetParam();
    Doc doc(t.iElements, (size_t)t.iCapacity);
    ASSERT_EQ(doc.Load(t.pszText), 0);
    TXMLNavigator *nav = doc.Nav();
    ASSERT_EQ(XML_FindElement(nav, "r"), 1);
    // The copy covers the full capacity and not just the text, so a stray byte written behind the
    // end of the document shows up too.
    const std::string strBefore(doc.Buf(), doc.Capacity());
    // All iCapacity records are copied, including those not in use, so a record taken for the new
    // element and then given up must be left as it was.
    const std::vector<TXMLElement> vBefore(nav->ptElements, nav->ptElements + nav->iCapacity);
    const std::string strErrBefore = doc.Error();
    int iRes = 0;
    switch (t.iOp) {
    case 0: iRes = XML_AddElement(nav, t.pszTag, t.pszValue); break;
    case 1: iRes = XML_AddChildElement(nav, t.pszTag, t.pszValue); break;
    case 2: iRes = XML_SetAttribute(nav, t.pszTag, t.pszValue); break;
    default: iRes = XML_SetChildAttribute(nav, t.pszTag, t.pszValue); break;
    }
    EXPECT_EQ(iRes, t.iResult);
    EXPECT_EQ(std::string(doc.Buf(), doc.Capacity()), strBefore);
    EXPECT_EQ(std::memcmp(vBefore.data(), nav->ptElements, sizeof(TXMLElement) * vBefore.size()), 0);
    EXPECT_EQ(nav->iDocLength, (int)std::strlen(t.pszText));
    // Not every refusal sets the error text: a bad name, a missing position and a new attribute
    // without room leave it alone, while replacing a value without room sets it.
    EXPECT_EQ(doc.Error(), t.pszError != nullptr ? t.pszError : strErrBefore);
}

// GoogleTest takes only letters, digits and underscores in such names and needs them to be unique,
// which every pszName must respect.
INSTANTIATE_TEST_SUITE_P(Xml, RefusalTable, ::testing::ValuesIn(s_atRefusal),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.pszName); });

// The rule asks for more room than the edit uses. The first edit is accepted at a capacity of 23
// although the text ends up 17 bytes long; the second, which has to open a self-closing parent,
// needs 26 for a result of 15.
TEST(XmlEdit, RoomRuleIsExact)
{
    // One byte more than the refusals above and each edit goes through.
    Doc a(8, 11 + 1 + 11);
    ASSERT_EQ(a.Load("<r><a/></r>"), 0);
    ASSERT_EQ(XML_FindElement(a.Nav(), "r"), 1);
    EXPECT_EQ(XML_AddChildElement(a.Nav(), "b", nullptr), 0);
    EXPECT_EQ(a.Text(), "<r><a/><b/>\r\n</r>");
    Doc b(8, 4 + 1 + 4 + 16 + 1);
    ASSERT_EQ(b.Load("<r/>"), 0);
    ASSERT_EQ(XML_FindElement(b.Nav(), "r"), 1);
    EXPECT_EQ(XML_AddChildElement(b.Nav(), "b", nullptr), 0);
    EXPECT_EQ(b.Text(), "<r>\r\n<b/>\r\n</r>");
    ExpectConsistent(b.Nav());
}

TEST(XmlEdit, PositionsAndArgumentChecks)
{
    Doc doc(8, 256);
    ASSERT_EQ(doc.Load(""), 0);
    TXMLNavigator *nav = doc.Nav();
    EXPECT_EQ(XML_AddChildElement(nav, "c", nullptr), -5);  // no main position
    EXPECT_EQ(XML_SetAttribute(nav, "a", "1"), -5);
    EXPECT_EQ(XML_AddElement(nullptr, "r", nullptr), -1);
    EXPECT_EQ(XML_AddElement(nav, nullptr, nullptr), -1);
    // With an empty document and no main position, an insert creates the root and makes it the
    // main element. That is why the second insert, before r, would be another root and gets -5.
    EXPECT_EQ(XML_InsertElement(nav, "r", "t"), 0);
    EXPECT_EQ(doc.Text(), "<r>t</r>\r\n");
    EXPECT_EQ(XML_InsertElement(nav, "r0", nullptr), -5);  // one root only
    // A failed allocation of the working text refuses the edit.
    const std::string strBefore = doc.Text();
    // The fault is armed anew before each of the two calls, so that each meets a failing
    // allocation of its own.
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(XML_SetAttribute(nav, "a", "1"), -1);
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(XML_AddChildElement(nav, "c", nullptr), -1);
    // Disarmed before the comparisons, so that a fault still pending cannot hit the fresh parse.
    OSFault_DisarmAll();
    EXPECT_EQ(doc.Text(), strBefore);
    ExpectConsistent(nav);
}

// Random navigation and edits; after every edit that succeeds, the text
// parses into the very records the edit left, and the new element reads
// back with the name and text it was given.
TEST(XmlEdit, RandomSequenceReparsesToTheSameRecords)
{
    static const char *const apszName[] = {"a", "bb", "item", "Port", "PortMapping", "x1"};
    static const char *const apszText[] = {nullptr, "", "plain", "a&b", "1 > 0 < 2", "  spaced  ", "&amp;"};
    // The fixed seed makes every run take the same steps, so the round and step in a failure
    // message are enough to find it again.
    std::mt19937 rng(20261219);
    for (int iRound = 0; iRound < 20; ++iRound) {
        // Four of the ten operations create an element, so about 160 of the 400 steps try to, more
        // than the count of 120 allows. Refusals with -8 are thus part of the run.
        Doc doc(120, 1 << 14);
        ASSERT_EQ(doc.Load(""), 0);
        TXMLNavigator *nav = doc.Nav();
        // The root gives the child and attribute operations something to work on from the first
        // step.
        ASSERT_EQ(XML_AddElement(nav, "root", nullptr), 0);
        int iEdits = 0;
        for (int iStep = 0; iStep < 400; ++iStep) {
            int iOp = (int)(rng() % 10);
            const char *pszName = apszName[rng() % 6];
            const char *pszText = apszText[rng() % 7];
            int iRes = 0;
            bool bChild = false;
            switch (iOp) {
            case 0: XML_FindElement(nav, nullptr); continue;
            case 1: XML_FindChildElement(nav, nullptr); continue;
            case 2: XML_EnterElement(nav); continue;
            case 3: XML_LeaveElement(nav); continue;
            case 4: iRes = XML_AddElement(nav, pszName, pszText); break;
            case 5: iRes = XML_InsertElement(nav, pszName, pszText); break;
            case 6:
                iRes = XML_AddChildElement(nav, pszName, pszText);
                bChild = true;
                break;
            case 7:
                iRes = XML_InsertChildElement(nav, pszName, pszText);
                bChild = true;
                break;
            case 8: iRes = XML_SetAttribute(nav, pszName, pszText); break;
            default: iRes = XML_SetChildAttribute(nav, pszName, pszText); break;
            }
            // All names in the table are valid, so -1 is not accepted here; only a missing or
            // unsuitable position, the element count and the room may refuse an edit.
            ASSERT_TRUE(iRes == 0 || iRes == -5 || iRes == -8 || iRes == -16) << iRes;
            if (iRes != 0)
                continue;
            ++iEdits;
            std::string strWhy;
            ASSERT_TRUE(nxxml::ReparseMatches(nav, &strWhy))
                << "round " << iRound << " step " << iStep << ": " << strWhy;
            // A new element becomes the main or the child position according to the call, which
            // decides the pair of readers. The text "&amp;" must come back as those same five
            // characters, so its "&" has to be escaped when written.
            if (iOp >= 4 && iOp <= 7) {
                nxxml::PFRead pfTag = bChild ? XML_GetChildTagName : XML_GetTagName;
                nxxml::PFRead pfData = bChild ? XML_GetChildData : XML_GetData;
                EXPECT_EQ(Read(nav, pfTag), pszName);
                EXPECT_EQ(Read(nav, pfData), pszText != nullptr ? pszText : "");
            } else {
                char sz[64];
                int iRead = iOp == 8 ? XML_GetAttribute(nav, pszName, sz, sizeof(sz))
                                     : XML_GetChildAttribute(nav, pszName, sz, sizeof(sz));
                EXPECT_EQ(iRead, 0);
                EXPECT_STREQ(sz, pszText != nullptr ? pszText : "");
            }
        }
        // These two lower bounds keep the test from passing on sequences that were mostly refused
        // or built hardly any elements.
        EXPECT_GT(iEdits, 50);
        EXPECT_GT(nav->iNextFree, 30) << doc.Text();
    }
}

}  // namespace
