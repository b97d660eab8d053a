// Fuzz target: edit sequences. The input up to its first zero byte is the
// starting text (empty when it does not parse); each later byte is one
// navigation or edit. After every edit that succeeds, a fresh parse of the
// text must give the very records the edit left.
#include "XMLPrivate.h"
#include "XmlTreeCheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Turns one input into a document, a buffer and a list of operations, then aborts as soon as a
// successful edit leaves records that a fresh parse would not produce. The first operation byte
// sets the element count and the second the spare room, so tight limits are part of the search;
// the bytes after them drive the loop. Navigation and refused edits go straight on to the next
// byte, since there is no new text to compare.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    static const char *const apszName[] = {"a", "bb", "item", "Port", "PortMapping", "x1", "a b", "q\""};
    static const char *const apszText[] = {nullptr,       "",      "plain",    "a&b", "1 > 0 < 2",
                                           " \"q\" 'a' ", "&amp;", "<![CDATA["};
    if (sizData < 2 || sizData > 8192)
        return 0;
    const uint8_t *pbyNul = (const uint8_t *)std::memchr(pbyData, 0, sizData);
    size_t sizText = pbyNul != nullptr ? (size_t)(pbyNul - pbyData) : 0;
    const uint8_t *pbyOps = pbyData + (pbyNul != nullptr ? sizText + 1 : 0);
    size_t sizOps = sizData - (size_t)(pbyOps - pbyData);

    TXMLNavigator *ptNav = nullptr;
    TXMLInitOption tOpt = {XML_INIT_VERSION, 2 + (sizOps > 0 ? pbyOps[0] % 40 : 0)};
    if (XML_Initial(&ptNav, &tOpt) != 0)
        return 0;
    std::vector<char> vBuf(sizText + 512 + (sizOps > 1 ? pbyOps[1] % 64 * 32 : 0), '\0');
    std::memcpy(vBuf.data(), pbyData, sizText);
    // Any nonzero result counts as unusable text, so -8 also ends in an empty document. The buffer
    // is wiped first and set again with length 0.
    if (XML_SetBuffer(ptNav, vBuf.data(), (int)vBuf.size(), (int)sizText) != 0) {
        std::fill(vBuf.begin(), vBuf.end(), '\0');
        XML_SetBuffer(ptNav, vBuf.data(), (int)vBuf.size(), 0);
    }
    for (size_t i = 2; i < sizOps; ++i) {
        // One byte picks everything: the remainder by 11 the operation, bits 4 to 6 the name, bits
        // 1 to 3 the text. For 0x1A (26), 26 % 11 is 4, so an element "bb" is added with text
        // entry 5.
        uint8_t by = pbyOps[i];
        const char *pszName = apszName[(by >> 4) & 7];
        const char *pszText = apszText[(by >> 1) & 7];
        int iRes = -100;
        switch (by % 11) {
        case 0: XML_FindElement(ptNav, nullptr); continue;
        case 1: XML_FindChildElement(ptNav, (by & 0x80) ? pszName : nullptr); continue;
        case 2: XML_EnterElement(ptNav); continue;
        case 3: XML_LeaveElement(ptNav); continue;
        case 4: iRes = XML_AddElement(ptNav, pszName, pszText); break;
        case 5: iRes = XML_InsertElement(ptNav, pszName, pszText); break;
        case 6: iRes = XML_AddChildElement(ptNav, pszName, pszText); break;
        case 7: iRes = XML_InsertChildElement(ptNav, pszName, pszText); break;
        case 8: iRes = XML_SetAttribute(ptNav, pszName, pszText); break;
        case 9: iRes = XML_SetChildAttribute(ptNav, pszName, pszText); break;
        default: XML_ResetChildPosition(ptNav); continue;
        }
        if (iRes != 0)
            continue;
        std::string strWhy;
        if (!nxxml::ReparseMatches(ptNav, &strWhy)) {
            std::fprintf(stderr, "edit %u (result %d) left records that differ from a fresh %s\n", by, iRes,
                         strWhy.c_str());
            std::abort();
        }
    }
    XML_Release(&ptNav);
    return 0;
}
