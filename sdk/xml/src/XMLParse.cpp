// Parsing a text into element records. The tree is walked with the
// navigator's own stack of open elements, never by recursion, so neither a
// deep nor a huge document can exhaust the call stack; nesting beyond
// XML_MAX_DEPTH and elements beyond the record count are refused with codes.
#include "XMLPrivate.h"

#include "sdkcommon/ByteCursor.h"

#include <cstdio>
#include <cstring>

// Skips past the first occurrence of pszEnd at or after iFrom.
static int SkipPast(const TByteCursor *ptCur, int32_t iFrom, const char *pszEnd, int32_t *piNext)
{
    size_t sizAt = 0;
    size_t sizEnd = std::strlen(pszEnd);
    if (ByteCursor_Find(ptCur, (size_t)iFrom, pszEnd, sizEnd, &sizAt) != 0)
        return 0;
    *piNext = (int32_t)(sizAt + sizEnd);
    return 1;
}

// Classifies the node at iAt and stores the offset just past it. For an element *piNext stays at
// iAt, so a caller that loops must handle that kind itself or it would never advance.
int XML_ParseNode(const char *pcText, int32_t iLimit, int32_t iAt, int32_t *piNext)
{
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pcText, (size_t)iLimit);
    if (iAt < 0 || ByteCursor_Seek(&tCur, (size_t)iAt) != 0)
        return XML_NODE_NONE;
    if (ByteCursor_Peek(&tCur) != '<') {
        // Blanks count as their own kind only if a "<" or the end follows them. Otherwise they
        // belong to the text, which runs up to the next "<" or the limit.
        int32_t i = iAt;
        while (i < iLimit && XML_IsBlank(pcText[i]))
            ++i;
        if (i >= iLimit || pcText[i] == '<') {
            *piNext = i;
            return XML_NODE_BLANKS;
        }
        size_t sizLt = 0;
        *piNext = ByteCursor_FindByte(&tCur, (size_t)i, '<', &sizLt) == 0 ? (int32_t)sizLt : iLimit;
        return XML_NODE_TEXT;
    }
    // The longer openings must be tested before "<!", which is a prefix of them and would take
    // comments and CDATA sections for declarations.
    if (ByteCursor_StartsNoCase(&tCur, "<?", 2))
        return SkipPast(&tCur, iAt + 2, "?>", piNext) ? XML_NODE_PI : XML_NODE_NONE;
    if (ByteCursor_StartsNoCase(&tCur, "<![", 3))
        return SkipPast(&tCur, iAt + 3, "]]>", piNext) ? XML_NODE_CDATA : XML_NODE_NONE;
    if (ByteCursor_StartsNoCase(&tCur, "<!--", 4))
        return SkipPast(&tCur, iAt + 4, "-->", piNext) ? XML_NODE_COMMENT : XML_NODE_NONE;
    if (ByteCursor_StartsNoCase(&tCur, "<!-", 3))
        return SkipPast(&tCur, iAt + 3, "-->", piNext) ? XML_NODE_COMMENT : XML_NODE_NONE;
    if (ByteCursor_StartsNoCase(&tCur, "<!", 2)) {
        TXMLToken tTok;
        // Square brackets are counted so that a ">" within an internal subset does not end the
        // declaration. In "<!DOCTYPE a [<!ELEMENT a ANY>]>" the first ">" is met at depth 1 and
        // only the last one at depth 0.
        int iDepth = 0;
        XML_StartToken(&tTok, pcText, iLimit, iAt + 2);
        while (XML_NextToken(&tTok)) {
            if (tTok.bQuoted)
                continue;
            char c = pcText[tTok.iStart];
            if (c == '[')
                ++iDepth;
            else if (c == ']')
                --iDepth;
            else if (c == '>' && iDepth <= 0 && tTok.iEnd == tTok.iStart) {
                *piNext = tTok.iStart + 1;
                return XML_NODE_DECLARATION;
            }
        }
        return XML_NODE_NONE;
    }
    // An end tag is no node of its own. XML_ParseElement handles end tags before it would come
    // here.
    if (ByteCursor_StartsNoCase(&tCur, "</", 2))
        return XML_NODE_NONE;
    *piNext = iAt;
    return XML_NODE_ELEMENT;
}

// 1 when [iFrom, iTo) holds a whole numeric character reference ("&#65;", "&#x41;") to a
// character XML forbids, such as "&#0;". An incomplete one stays text, as a bare "&" does.
static int HasForbiddenCharRef(const char *pcText, int32_t iFrom, int32_t iTo)
{
    const char *pc = pcText + iFrom;
    const char *pcEnd = pcText + iTo;
    // The scan resumes right after each "&", so a reference that is cut short does not hide a
    // later one.
    while ((pc = (const char *)std::memchr(pc, '&', (size_t)(pcEnd - pc))) != nullptr) {
        ++pc;
        if (pc >= pcEnd || *pc != '#')
            continue;
        const char *p = pc + 1;
        const bool bHex = p < pcEnd && *p == 'x';
        if (bHex)
            ++p;
        uint32_t dwCode = 0;
        int iDigits = 0;
        for (; p < pcEnd; ++p, ++iDigits) {
            int iDigit;
            if (*p >= '0' && *p <= '9')
                iDigit = *p - '0';
            else if (bHex && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'f'))
                iDigit = (*p | 0x20) - 'a' + 10;
            else
                break;
            // Adding digits stops once the value passes 0x10FFFF, so a long run of digits cannot
            // wrap round to an allowed character. The largest value reached is 0x10FFFF * 16 + 15,
            // which still fits 32 bits.
            if (dwCode <= 0x10FFFFu)
                dwCode = dwCode * (bHex ? 16u : 10u) + (uint32_t)iDigit;
        }
        if (iDigits == 0 || p >= pcEnd || *p != ';')
            continue;
        // The characters XML allows. The gap from 0xD800 to 0xDFFF is the surrogates, so
        // "&#xD800;" is refused just as "&#0;" is.
        const bool bChar = dwCode == 0x9 || dwCode == 0xA || dwCode == 0xD || (dwCode >= 0x20 && dwCode <= 0xD7FF) ||
                           (dwCode >= 0xE000 && dwCode <= 0xFFFD) || (dwCode >= 0x10000 && dwCode <= 0x10FFFF);
        if (!bChar)
            return 1;
    }
    return 0;
}

// iAt is where the checked stretch of text or attributes begins, not the offset of the reference
// itself. Sixteen bytes hold any 32-bit number with its sign and zero.
static int StoreBadCharRef(TXMLNavigator *ptNav, int32_t iAt)
{
    char szAt[16];
    std::snprintf(szAt, sizeof(szAt), "%d", (int)iAt);
    return XML_StoreError(ptNav, "Invalid character reference at %s", szAt);
}

// Finds the ">" that closes a start tag, with quoted values (which may hold
// ">") passed over. -1 when a "<", a zero byte or the end comes first.
static int32_t FindTagEnd(const char *pcText, int32_t iLimit, int32_t iFrom)
{
    int32_t i = iFrom;
    while (i < iLimit) {
        char c = pcText[i];
        if (c == '>')
            return i;
        if (c == '<' || c == '\0')
            return -1;
        if (c == '"' || c == '\'') {
            // Only the same kind of quote closes the value, so in a="it's > b" both the apostrophe
            // and the ">" are passed over. A "<" inside the value still refuses the tag.
            const char *pcClose = (const char *)std::memchr(pcText + i + 1, c, (size_t)(iLimit - i - 1));
            if (pcClose == nullptr || std::memchr(pcText + i + 1, '<', (size_t)(pcClose - pcText - i - 1)) != nullptr)
                return -1;
            i = (int32_t)(pcClose - pcText) + 1;
            continue;
        }
        ++i;
    }
    return -1;
}

// Checks the end tag at iLt against the open element; the offset of its
// closing ">", or -1 with the message stored.
static int32_t MatchEndTag(TXMLNavigator *ptNav, const char *pcText, int32_t iLimit, int32_t iLt,
                           const TXMLOpenElement *ptOpen)
{
    // The name is a stretch of the document with no terminating zero, so its length has to travel
    // with it into the comparison and the messages.
    const char *pcName = pcText + ptOpen->iNameStart;
    TXMLToken tTok;
    int iWord = 0;
    XML_StartToken(&tTok, pcText, iLimit, iLt + 1);
    while (XML_NextToken(&tTok)) {
        if (tTok.bQuoted)
            continue;
        ++iWord;
        int32_t iTokLen = tTok.iEnd - tTok.iStart + 1;
        if (iWord == 1)
            continue;  // the "/" that brought us here
        if (iWord == 2) {
            // "</ a>" is no end tag: the name follows the "/" at once.
            if (tTok.iStart != iLt + 2) {
                XML_StoreErrorName(ptNav, "Expecting end tag of element %s", pcName, ptOpen->iNameLen);
                return -1;
            }
            // The lengths are compared first, so "ab" does not close "abc". The bytes must then be
            // equal, upper and lower case included.
            if (iTokLen != ptOpen->iNameLen || std::memcmp(pcText + tTok.iStart, pcName, (size_t)iTokLen) != 0) {
                XML_StoreErrorName(ptNav, "End tag does not correspond to %s", pcName, ptOpen->iNameLen);
                return -1;
            }
            continue;
        }
        // After the name only ">" may follow. Another word, as in "</a b>", falls through to the
        // "not completed" message.
        if (XML_TokenIs(&tTok, '>'))
            return tTok.iStart;
        break;
    }
    XML_StoreErrorName(ptNav, "End tag not completed for element %s", pcName, ptOpen->iNameLen);
    return -1;
}

// Each round of the loop handles one "<", and ptOpen holds the elements still waiting for their
// end tag. It returns the root's record as soon as the root closes, so text after the root is not
// read. For "<a><b/></a>" the record of a gets iStartTag 0, iEndStartTag 2, iStartEndTag 7 and
// iEndElement 10. *pbLimited tells the caller that the records ran out.
int XML_ParseElement(TXMLNavigator *ptNav, int *pbLimited)
{
    const char *pcText = ptNav->m_csDoc;
    const int32_t iLimit = XML_TextLimit(ptNav);
    TXMLElement *ptEl = ptNav->ptElements;
    TXMLOpenElement *ptOpen = ptNav->ptOpen;
    TByteCursor tCur;
    int iDepth = 0;
    int32_t iPos = 0;
    int32_t iRoot = -1;
    *pbLimited = 0;
    ByteCursor_Init(&tCur, pcText, (size_t)iLimit);

    for (;;) {
        size_t sizLt = 0;
        // No further "<": either no element was ever opened, or the innermost open one is named as
        // lacking its end tag.
        if (ByteCursor_FindByte(&tCur, (size_t)iPos, '<', &sizLt) != 0) {
            if (iDepth == 0)
                return XML_StoreError(ptNav, "Element tag not found", nullptr);
            return XML_StoreErrorName(ptNav, "End tag of %s element not found", pcText + ptOpen[iDepth - 1].iNameStart,
                                      ptOpen[iDepth - 1].iNameLen);
        }
        int32_t iLt = (int32_t)sizLt;
        // Covers the text between the previous tag or node and this one. Comments, CDATA sections
        // and the like are not checked, since iPos jumps over them whole.
        if (HasForbiddenCharRef(pcText, iPos, iLt))
            return StoreBadCharRef(ptNav, iPos);
        // "< a>" is no tag (nor is "1 < 2" in text).
        if (iLt + 1 < iLimit && XML_IsBlank(pcText[iLt + 1]))
            return XML_StoreError(ptNav, "Invalid node", nullptr);
        TXMLToken tTok;
        XML_StartToken(&tTok, pcText, iLimit, iLt + 1);
        if (!XML_NextToken(&tTok))
            return XML_StoreError(ptNav, "Abrupt end within tag", nullptr);
        if (tTok.bQuoted)
            return XML_StoreError(ptNav, "Tag starts with quote", nullptr);
        char cFirst = pcText[tTok.iStart];
        if (cFirst == '?' || cFirst == '!') {
            int32_t iNext = 0;
            int iKind = XML_ParseNode(pcText, iLimit, iLt, &iNext);
            // "< !" is no node either; nothing may leave the scan where it was.
            if (iKind == XML_NODE_NONE || iKind == XML_NODE_ELEMENT || iNext <= iLt)
                return XML_StoreError(ptNav, "Invalid node", nullptr);
            iPos = iNext;
            continue;
        }
        if (cFirst == '/') {
            // An end tag before any element gives 0, and no message is stored for it.
            if (iDepth == 0)
                return 0;
            TXMLOpenElement *ptTop = &ptOpen[iDepth - 1];
            int32_t iGt = MatchEndTag(ptNav, pcText, iLimit, iLt, ptTop);
            if (iGt < 0)
                return -1;
            // An element past the record limit has index -1. Its end tag is still matched, but
            // there is no record to complete.
            if (ptTop->iIndex > 0) {
                ptEl[ptTop->iIndex].iStartEndTag = iLt;
                ptEl[ptTop->iIndex].iEndElement = iGt;
            }
            --iDepth;
            if (iDepth == 0)
                return iRoot;
            iPos = iGt + 1;
            continue;
        }
        if (XML_IsDelimiter(cFirst))
            return XML_StoreError(ptNav, "Invalid node", nullptr);

        int32_t iNameLen = tTok.iEnd - tTok.iStart + 1;
        // The search starts behind the name, so iGt is at least iLt + 2 and the two bytes looked
        // at before it below lie inside the tag.
        int32_t iGt = FindTagEnd(pcText, iLimit, tTok.iNext);
        if (iGt < 0)
            return XML_StoreError(ptNav, "End of tag not found", nullptr);
        if (HasForbiddenCharRef(pcText, tTok.iNext, iGt))
            return StoreBadCharRef(ptNav, tTok.iNext);
        // "//>" is no tag: an edit that opens the element would leave "/>".
        if (pcText[iGt - 1] == '/' && pcText[iGt - 2] == '/')
            return XML_StoreError(ptNav, "End of tag not found", nullptr);
        // The root gets parent 0. Below an element without a record iParent is -1, so its children
        // get none either and no record is left without its parent.
        int32_t iParent = iDepth > 0 ? ptOpen[iDepth - 1].iIndex : 0;
        int32_t iIndex = -1;
        // The last record is kept back: with a capacity of 12 the highest index given out is 10.
        if (iParent >= 0 && ptNav->iNextFree < ptNav->iCapacity - 1) {
            iIndex = ptNav->iNextFree++;
            TXMLElement *ptNew = &ptEl[iIndex];
            ptNew->iStartTag = iLt;
            ptNew->iEndStartTag = iGt;
            ptNew->iParent = iParent;
            // The first child is linked from its parent and later ones from the sibling before
            // them. iLastChild saves walking the sibling chain for each new element. Links not set
            // stay 0, since fresh records are zero.
            if (iDepth == 0)
                iRoot = iIndex;
            else if (ptOpen[iDepth - 1].iLastChild == 0)
                ptEl[iParent].iFirstChild = iIndex;
            else
                ptEl[ptOpen[iDepth - 1].iLastChild].iNextSibling = iIndex;
            if (iDepth > 0)
                ptOpen[iDepth - 1].iLastChild = iIndex;
        } else if (!*pbLimited) {
            // The message is stored once, for the first element left out. The parse carries on, so
            // the rest of the document is still checked for matching tags.
            char szAt[16];
            std::snprintf(szAt, sizeof(szAt), "%d", (int)iLt);
            XML_StoreError(ptNav, "Element limited at around %s", szAt);
            *pbLimited = 1;
        }
        // A self-closing tag is its own end tag: "<a/>" at offset 0 gets iStartEndTag 2 and
        // iEndElement 3. It never goes on the stack.
        if (pcText[iGt - 1] == '/') {
            if (iIndex > 0) {
                ptEl[iIndex].iStartEndTag = iGt - 1;
                ptEl[iIndex].iEndElement = iGt;
            }
            if (iDepth == 0)
                return iRoot;
            iPos = iGt + 1;
            continue;
        }
        // Tested before the push, so the index into ptOpen stays below XML_MAX_DEPTH. A
        // self-closing element inside the deepest level is still accepted, as it needs no entry.
        if (iDepth >= XML_MAX_DEPTH) {
            char szAt[16];
            std::snprintf(szAt, sizeof(szAt), "%d", (int)iLt);
            return XML_StoreError(ptNav, "Element nesting too deep at %s", szAt);
        }
        ptOpen[iDepth].iIndex = iIndex;
        ptOpen[iDepth].iNameStart = tTok.iStart;
        ptOpen[iDepth].iNameLen = iNameLen;
        ptOpen[iDepth].iLastChild = 0;
        ++iDepth;
        iPos = iGt + 1;
    }
}
