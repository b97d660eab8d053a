// The records of a navigator in document order, for comparing what an edit
// left with what a fresh parse of the same text gives.
#ifndef TESTS_XML_XMLTREECHECK_H
#define TESTS_XML_XMLTREECHECK_H

#include "XMLPrivate.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace nxxml {

// Offsets, depth and child count of each element, walking the links.
inline std::vector<std::array<int32_t, 6>> Flatten(const TXMLNavigator *ptNav)
{
    std::vector<std::array<int32_t, 6>> v;
    std::vector<std::pair<int32_t, int32_t>> vStack;  // index, depth
    const TXMLElement *pt = ptNav->ptElements;
    if (pt[0].iFirstChild != 0)
        vStack.push_back({pt[0].iFirstChild, 0});
    while (!vStack.empty() && v.size() <= (size_t)ptNav->iCapacity) {
        auto [i, d] = vStack.back();
        vStack.pop_back();
        int32_t iKids = 0;
        std::vector<int32_t> vKids;
        for (int32_t k = pt[i].iFirstChild; k != 0 && vKids.size() <= (size_t)ptNav->iCapacity; k = pt[k].iNextSibling)
            vKids.push_back(k);
        iKids = (int32_t)vKids.size();
        v.push_back({pt[i].iStartTag, pt[i].iEndStartTag, pt[i].iStartEndTag, pt[i].iEndElement, d, iKids});
        for (auto it = vKids.rbegin(); it != vKids.rend(); ++it) {
            if (pt[*it].iParent != i)
                v.push_back({-1, -1, -1, -1, -1, -1});  // a broken parent link shows as a mismatch
            vStack.push_back({*it, d + 1});
        }
    }
    return v;
}

// True when parsing the navigator's text again gives the same tree.
inline bool ReparseMatches(const TXMLNavigator *ptNav, std::string *pstrWhy)
{
    std::string strText(ptNav->m_csDoc, (size_t)ptNav->iDocLength);
    std::vector<char> vBuf(strText.begin(), strText.end());
    vBuf.resize(strText.size() + 16, '\0');
    TXMLNavigator *ptFresh = nullptr;
    TXMLInitOption tOpt = {XML_INIT_VERSION, ptNav->iCapacity - 2};
    if (XML_Initial(&ptFresh, &tOpt) != 0) {
        *pstrWhy = "no memory";
        return false;
    }
    int iRes = XML_SetBuffer(ptFresh, vBuf.data(), (int)vBuf.size(), (int)strText.size());
    bool bSame = iRes == 0 && Flatten(ptFresh) == Flatten(ptNav);
    if (!bSame)
        *pstrWhy = "parse " + std::to_string(iRes) + " of:\n" + strText;
    XML_Release(&ptFresh);
    return bSame;
}

}  // namespace nxxml

#endif
