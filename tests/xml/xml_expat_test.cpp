// Generated well-formed documents read by the processor and by expat (tests/xml/expat_oracle.py,
// fixed seeds): the same elements, attributes and character data, document by document.
#include "XmlTestUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using nxxml::Doc;

namespace {

// Runs a Python script that writes documents together with expat's reading of them, loads each
// document into the processor and compares a dump of its tree with the expected text. Generate
// fills the list of pairs from the script's output, and DumpMain walks the tree by moving the main
// position. Esc writes control and non-ASCII bytes and the backslash as hex, so a line end in the
// data cannot be taken for one in the dump.
std::string Esc(const char *psz)
{
    std::string str;
    for (const unsigned char *p = (const unsigned char *)psz; *p != 0; ++p) {
        if (*p < 0x20 || *p >= 0x7f || *p == '\\') {
            char sz[8];
            std::snprintf(sz, sizeof(sz), "\\x%02x", *p);
            str += sz;
        } else
            str += (char)*p;
    }
    return str;
}

// The main element and everything under it, in the oracle's form.
void DumpMain(TXMLNavigator *nav, int iDepth, std::string *pstr)
{
    // Each level has its own buffer. The readers cut what does not fit, so one value longer than
    // 65535 bytes would show up as a mismatch.
    std::vector<char> v(65536);
    XML_GetTagName(nav, v.data(), (int)v.size());
    *pstr += std::to_string(iDepth) + " " + Esc(v.data());
    for (int i = 0; XML_GetAttributeByIndex(nav, i, v.data(), (int)v.size()) == 0; ++i) {
        // The name is copied out because the next call writes the value into the same buffer.
        const std::string strName = v.data();
        XML_GetAttribute(nav, strName.c_str(), v.data(), (int)v.size());
        *pstr += " @" + Esc(strName.c_str()) + "=" + Esc(v.data());
    }
    // Makes the search below start at the first child, wherever the child position was.
    XML_ResetChildPosition(nav);
    // Only an element without child elements has its data dumped, as XML_GetData refuses one that
    // has them. For example, <r a="1"><b>x</b></r> gives the lines "0 r @a=1" and "1 b =x".
    if (XML_FindChildElement(nav, nullptr) != 1) {
        EXPECT_EQ(XML_GetData(nav, v.data(), (int)v.size()), 0);
        *pstr += " =" + Esc(v.data()) + "\n";
        return;
    }
    *pstr += "\n";
    // The child just found becomes the main element, and the loop then moves along its siblings.
    XML_EnterElement(nav);
    do
        DumpMain(nav, iDepth + 1, pstr);
    while (XML_FindElement(nav, nullptr) == 1);
    // Puts the main position back on the parent, from which the caller's own loop goes on.
    XML_LeaveElement(nav);
}

struct Case {
    std::string strDoc;
    std::string strExpect;
};

// One block "<tag> <n>\n", n bytes, "\n".
bool ReadBlock(std::istream &in, char cTag, std::string *pstr)
{
    std::string strHead;
    if (!std::getline(in, strHead) || strHead.size() < 3 || strHead[0] != cTag)
        return false;
    // The length follows the tag and one blank, so "D 12" gives 12. Reading by count lets a
    // document contain line ends.
    pstr->assign(std::strtoul(strHead.c_str() + 2, nullptr, 10), '\0');
    in.read(&(*pstr)[0], (std::streamsize)pstr->size());
    // After a short read the stream has failed and get() returns end of file, so a cut block is
    // refused as well.
    return in.get() == '\n';
}

std::vector<Case> Generate(int iSeed, int iCount)
{
    const std::string strOut = nxtest::MakeTempDir("xmlexpat") + "/docs";
    const std::string strCmd = "/usr/bin/python3 " + nxtest::SourcePath("tests/xml/expat_oracle.py") + " --seed " +
                               std::to_string(iSeed) + " --count " + std::to_string(iCount) + " --out " + strOut;
    // A failed run does not stop here; it leaves too few pairs, and the caller's check for 200
    // ends the test.
    EXPECT_EQ(std::system(strCmd.c_str()), 0) << strCmd;
    std::ifstream in(strOut, std::ios::binary);
    std::vector<Case> v;
    Case c;
    while (ReadBlock(in, 'D', &c.strDoc) && ReadBlock(in, 'E', &c.strExpect))
        v.push_back(c);
    return v;
}

TEST(XmlExpat, GeneratedDocumentsReadAsExpatReadsThem)
{
    for (int iSeed : {26, 2026}) {
        const std::vector<Case> v = Generate(iSeed, 200);
        ASSERT_EQ(v.size(), 200u) << "seed " << iSeed;
        int iMisread = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            Doc doc(4000, v[i].strDoc.size() + 16);
            int iRes = doc.Load(v[i].strDoc);
            std::string strGot;
            // A failed parse leaves the dump empty and is counted below through its result.
            if (iRes == 0 && XML_FindElement(doc.Nav(), nullptr) == 1)
                DumpMain(doc.Nav(), 0, &strGot);
            if (iRes != 0 || strGot != v[i].strExpect) {
                // A few in full are enough to see what differs.
                if (++iMisread <= 3)
                    ADD_FAILURE() << "seed " << iSeed << " document " << i << " (parse " << iRes << ": " << doc.Error()
                                  << ")\n"
                                  << v[i].strDoc << "\nexpat:\n"
                                  << v[i].strExpect << "processor:\n"
                                  << strGot;
            }
        }
        // Gives the full number of misread documents, as only the first three are printed.
        EXPECT_EQ(iMisread, 0) << "seed " << iSeed;
    }
}

}  // namespace
