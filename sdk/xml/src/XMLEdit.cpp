// Editing in place: adding and inserting elements, setting attributes. Every
// check runs before the text is touched, so a refused edit changes nothing.
#include "XMLPrivate.h"

#include "oslayer/OSFault.h"

#include <cstdlib>
#include <cstring>

// Its length of 2 is also built into iLead, the room estimates and the parent's new iStartEndTag;
// they must change together.
static const char s_szCrLf[] = "\r\n";

// Names are written into the text as they stand; one holding a delimiter,
// a quote or "&" (a device's model text, say) would make the file
// unreadable, and "[" or "]" would let a search for it match another name.
static int IsWritableName(const char *pszName)
{
    for (const char *pc = pszName; *pc != '\0'; ++pc)
        if (XML_IsDelimiter(*pc) || std::strchr("\"'&[]", *pc) != nullptr)
            return 0;
    return 1;
}

// Must agree with XML_EscapeText byte for byte, because buffers and record offsets are computed
// from this length. Each addition is the length of the reference less the one character it
// replaces: "a<b&c" has 5 bytes and gives 5 + 3 + 4 = 12. A cQuote of '\0' leaves both kinds of
// quote alone, as element content needs.
size_t XML_EscapedLength(const char *pcText, size_t sizLen, char cQuote)
{
    size_t siz = sizLen;
    for (size_t i = 0; i < sizLen; ++i) {
        char c = pcText[i];
        if (c == '<' || c == '>')
            siz += 3;
        else if (c == '&')
            siz += 4;
        else if (cQuote != '\0' && c == cQuote)
            siz += 5;
    }
    return siz;
}

// Returns the number of bytes written and adds no terminator; pcOut must have room for
// XML_EscapedLength bytes.
size_t XML_EscapeText(const char *pcText, size_t sizLen, char cQuote, char *pcOut)
{
    char *pc = pcOut;
    for (size_t i = 0; i < sizLen; ++i) {
        const char *pszRef = nullptr;
        char c = pcText[i];
        if (c == '<')
            pszRef = "&lt;";
        else if (c == '&')
            pszRef = "&amp;";
        else if (c == '>')
            pszRef = "&gt;";
        else if (cQuote != '\0' && c == cQuote)
            pszRef = c == '"' ? "&quot;" : "&apos;";
        if (pszRef == nullptr) {
            *pc++ = c;
            continue;
        }
        size_t siz = std::strlen(pszRef);
        std::memcpy(pc, pszRef, siz);
        pc += siz;
    }
    return (size_t)(pc - pcOut);
}

// Replaces iRemove bytes at iOffset by iNewLen new ones, after clamping offset and removal to the
// text. On -1 nothing has changed. The records are not touched, so a caller must follow a success
// with XML_AdjustOffsets.
int XML_ReplaceDocumentText(TXMLNavigator *ptNav, int32_t iOffset, int32_t iRemove, const char *pcNew, int32_t iNewLen)
{
    int32_t iLen = ptNav->iDocLength;
    if (iOffset < 0)
        iOffset = 0;
    if (iOffset > iLen)
        iOffset = iLen;
    if (iRemove < 0)
        iRemove = 0;
    if (iRemove > iLen - iOffset)
        iRemove = iLen - iOffset;
    // Computed in 64 bits so that the sum cannot overflow. One byte of the capacity is kept for
    // the terminator: with 10 bytes of text and a capacity of 16, removing 1 and adding 6 gives 15
    // and passes, adding 7 gives 16 and is refused.
    int64_t llNewLen = (int64_t)iLen + iNewLen - iRemove;
    if (iNewLen < 0 || llNewLen > (int64_t)ptNav->iDocCapacity - 1)
        return -1;
    char *pcDoc = ptNav->m_csDoc;
    // The tail moves first, since copying the new text first could overwrite it; source and
    // destination may overlap, hence memmove.
    std::memmove(pcDoc + iOffset + iNewLen, pcDoc + iOffset + iRemove, (size_t)(iLen - iOffset - iRemove));
    if (iNewLen > 0)
        std::memcpy(pcDoc + iOffset, pcNew, (size_t)iNewLen);
    pcDoc[llNewLen] = '\0';
    ptNav->iDocLength = (int32_t)strnlen(pcDoc, (size_t)llNewLen);
    return 0;
}

// iFrom is the first byte kept behind the replaced part, in offsets from before the edit: with
// iFrom 10 and iCount 5, an offset of 9 stays and 10 becomes 15. iCount is negative when the text
// shrank. Only records below iNextFree are visited, so a new record must be entered after this
// call or it would be shifted too.
void XML_AdjustOffsets(TXMLNavigator *ptNav, int32_t iFrom, int32_t iCount, int32_t iExcept)
{
    for (int32_t i = 1; i < ptNav->iNextFree; ++i) {
        if (i == iExcept)
            continue;
        TXMLElement *ptEl = &ptNav->ptElements[i];
        int32_t *apiOffset[] = {&ptEl->iStartTag, &ptEl->iEndStartTag, &ptEl->iStartEndTag, &ptEl->iEndElement};
        for (int32_t *pi : apiOffset)
            if (*pi >= iFrom)
                *pi += iCount;
    }
}

// Siblings are linked forwards only, so the list is walked from the first child. 0 means that iOf
// is the first.
static int32_t PreviousSibling(const TXMLNavigator *ptNav, int32_t iParent, int32_t iOf)
{
    int32_t iPrev = 0;
    for (int32_t i = ptNav->ptElements[iParent].iFirstChild; i != 0 && i != iOf; i = ptNav->ptElements[i].iNextSibling)
        iPrev = i;
    return iPrev;
}

static int32_t LastChild(const TXMLNavigator *ptNav, int32_t iParent)
{
    int32_t iLast = 0;
    for (int32_t i = ptNav->ptElements[iParent].iFirstChild; i != 0; i = ptNav->ptElements[i].iNextSibling)
        iLast = i;
    return iLast;
}

// The offset of a new element under iParent next to iSibling (0: none),
// and in *piLinkAfter the sibling after which it is linked (0: as the first
// child).
int32_t XML_LocateNewElement(const TXMLNavigator *ptNav, int32_t iParent, int32_t iSibling, int bInsert,
                             int32_t *piLinkAfter)
{
    const TXMLElement *ptEl = ptNav->ptElements;
    const char *pcDoc = ptNav->m_csDoc;
    const int32_t iDocLen = ptNav->iDocLength;
    const int bParentClosed = iParent != 0 && XML_IsSelfClosing(&ptEl[iParent]);
    int32_t iOffset = 0;
    *piLinkAfter = 0;
    // Callers get here at the document level only while there is no root, so there is no sibling
    // to link after.
    if (iParent == 0) {
        iOffset = bInsert ? 0 : iDocLen;
    } else if (iSibling != 0) {
        iOffset = bInsert ? ptEl[iSibling].iStartTag : ptEl[iSibling].iEndElement + 1;
        *piLinkAfter = bInsert ? PreviousSibling(ptNav, iParent, iSibling) : iSibling;
    } else if (!bParentClosed) {
        iOffset = bInsert ? ptEl[iParent].iEndStartTag + 1 : ptEl[iParent].iStartEndTag;
        *piLinkAfter = bInsert ? 0 : LastChild(ptNav, iParent);
    } else {
        // This is the ">" of the self-closing tag. The caller replaces the "/" before it, and this
        // offset plus the two bytes of CR LF is where the new element starts.
        iOffset = ptEl[iParent].iEndStartTag;
    }
    // Blanks are skipped only when a tag or the end of the text follows, so that the new element
    // lands directly before that tag, on the line already begun. Before character data the offset
    // stays put. In a self-closing parent the offset lies inside the tag and must not move.
    if (!bParentClosed) {
        int32_t j = iOffset;
        while (j < iDocLen && XML_IsBlank(pcDoc[j]))
            ++j;
        if (j >= iDocLen || pcDoc[j] == '<' || pcDoc[j] == '\0')
            iOffset = j;
    }
    return iOffset;
}

// bChild takes the main position as parent and the child position as neighbour; otherwise they are
// the parent and the main position. bInsert places the element before the neighbour instead of
// after it. The order of the steps matters: offsets are read from the old text, which is then
// replaced, and only afterwards are the old records shifted and the new one linked.
int XML_AddElementRoutine(TXMLNavigator *ptNav, const char *pszName, const char *pszText, int bInsert, int bChild)
{
    if (ptNav == nullptr || pszName == nullptr || pszName[0] == '\0' || ptNav->m_csDoc == nullptr ||
        !IsWritableName(pszName))
        return EXML_BAD_ARG;
    TXMLElement *ptEl = ptNav->ptElements;
    const char *pcDoc = ptNav->m_csDoc;
    const int32_t iDocLen = ptNav->iDocLength;

    // 1. Parent and sibling.
    int32_t iParent = 0;
    int32_t iSibling = 0;
    if (bChild) {
        iParent = ptNav->iMainPos;
        if (!XML_IsValidIndex(ptNav, iParent))
            return EXML_NO_POSITION;
        iSibling = ptNav->iChildPos;
    } else {
        iParent = ptNav->iParentPos;
        iSibling = ptNav->iMainPos;
        if (iParent == 0 && ptEl[0].iFirstChild != 0)
            return EXML_NO_POSITION;
    }
    // A neighbour that is no valid record, or belongs to another parent, is ignored; the element
    // then goes first or last under iParent.
    if (iParent == 0 || !XML_IsValidIndex(ptNav, iSibling) || ptEl[iSibling].iParent != iParent)
        iSibling = 0;

    // 2. Where the text goes and after which sibling the record is linked.
    const int bParentClosed = iParent != 0 && XML_IsSelfClosing(&ptEl[iParent]);
    // True for "<a></a>", with nothing between the tags. Such a parent gets a CR LF before its
    // first child.
    const int bParentEmpty = iParent != 0 && ptEl[iParent].iStartEndTag == ptEl[iParent].iEndStartTag + 1;
    int32_t iLinkAfter = 0;
    const int32_t iOffset = XML_LocateNewElement(ptNav, iParent, iSibling, bInsert, &iLinkAfter);

    // 3. The last record is never used.
    if (ptNav->iNextFree >= ptNav->iCapacity - 1) {
        XML_StoreError(ptNav, "Element number limitation!", nullptr);
        return EXML_ELEMENT_LIMIT;
    }

    // 4, 5. Escaped text and room.
    const int64_t llName = (int64_t)std::strlen(pszName);
    const size_t sizText = pszText != nullptr ? std::strlen(pszText) : 0;
    const int64_t llEsc = pszText != nullptr ? (int64_t)XML_EscapedLength(pszText, sizText, '\0') : 0;
    int64_t llNeed = 0;
    TXMLToken tParentName;
    int32_t iParentNameLen = 0;
    if (bParentClosed) {
        XML_StartTagToken(ptNav, iParent, &tParentName);
        // iEnd is the last byte of the name, not the one after it.
        iParentNameLen = tParentName.iEnd - tParentName.iStart + 1;
        int64_t llTag = ptEl[iParent].iEndStartTag - ptEl[iParent].iStartTag + 1;
        // The estimates are upper bounds that also size the block below, so they must never fall
        // short of what the Put calls write. A "<b/>" in an empty parent asks for 1 + 10 = 11
        // bytes and writes 8. The length of the parent's whole tag covers its name, which is
        // repeated in the end tag.
        llNeed = pszText != nullptr ? llTag + 18 + llEsc + 2 * llName : llTag + 16 + llName;
    } else {
        llNeed = pszText != nullptr ? llEsc + 12 + 2 * llName : llName + 10;
    }
    if ((int64_t)ptNav->iDocCapacity - 1 - iDocLen < llNeed) {
        XML_StoreError(ptNav, "Buffer almost overrun!", nullptr);
        return EXML_BUFFER_SMALL;
    }

    // 6. The text to insert.
    char *pcNew = (char *)OSMem_Alloc((size_t)llNeed + 1);
    if (pcNew == nullptr)
        return EXML_BAD_ARG;
    char *pc = pcNew;
    auto Put = [&pc](const char *pcSrc, size_t siz) {
        std::memcpy(pc, pcSrc, siz);
        pc += siz;
    };
    int32_t iReplaceAt = iOffset;
    int32_t iRemove = 0;
    int32_t iLead = 0;
    // The "/" gives way to a ">", the child and an end tag without its ">"; the old ">" stays and
    // completes it. Adding "b" without text to "<a/>" thus gives "<a>", CR LF, "<b/>", CR LF,
    // "</a>".
    if (bParentClosed) {
        iReplaceAt = ptEl[iParent].iStartEndTag;
        iRemove = 1;
        Put(">", 1);
        iLead = 2;
    } else if (bParentEmpty) {
        iLead = 2;
    }
    if (iLead != 0)
        Put(s_szCrLf, 2);
    char *pcElement = pc;
    Put("<", 1);
    Put(pszName, (size_t)llName);
    if (pszText != nullptr) {
        Put(">", 1);
        pc += XML_EscapeText(pszText, sizText, '\0', pc);
        Put("</", 2);
        Put(pszName, (size_t)llName);
        Put(">", 1);
    } else {
        Put("/>", 2);
    }
    const int32_t iElementLen = (int32_t)(pc - pcElement);
    Put(s_szCrLf, 2);
    if (bParentClosed) {
        Put("</", 2);
        Put(pcDoc + tParentName.iStart, (size_t)iParentNameLen);
    }
    const int32_t iNewLen = (int32_t)(pc - pcNew);

    // 7. The text.
    if (XML_ReplaceDocumentText(ptNav, iReplaceAt, iRemove, pcNew, iNewLen) != 0) {
        std::free(pcNew);
        XML_StoreError(ptNav, "Buffer almost overrun!", nullptr);
        return EXML_BUFFER_SMALL;
    }
    std::free(pcNew);

    // 8, 9. The records.
    XML_AdjustOffsets(ptNav, iReplaceAt + iRemove, iNewLen - iRemove, 0);
    const int32_t iStart = iOffset + iLead;
    // The shift moved the parent's iEndStartTag along with the old ">", which now ends the end
    // tag; that suits iEndElement only, so the other two are set anew. For "<a/>" at 0 with "<b/>"
    // added they become 2 and 2 + 1 + 2 + 4 + 2 = 11, and iEndElement is 14.
    if (bParentClosed) {
        ptEl[iParent].iEndStartTag = iReplaceAt;
        ptEl[iParent].iStartEndTag = iReplaceAt + 1 + 2 + iElementLen + 2;
    }
    const int32_t iNew = ptNav->iNextFree++;
    TXMLElement *ptNew = &ptEl[iNew];
    ptNew->iStartTag = iStart;
    // Offsets follow from the escaped length, not from that of pszText. "<b>x</b>" at 5 gives 7, 9
    // and 12; "<b/>" at 5 gives iEndStartTag 8 and the "/" at 7.
    if (pszText != nullptr) {
        ptNew->iEndStartTag = iStart + (int32_t)llName + 1;
        ptNew->iStartEndTag = ptNew->iEndStartTag + (int32_t)llEsc + 1;
        ptNew->iEndElement = ptNew->iStartEndTag + (int32_t)llName + 2;
    } else {
        ptNew->iEndStartTag = iStart + (int32_t)llName + 2;
        ptNew->iStartEndTag = ptNew->iEndStartTag - 1;
        ptNew->iEndElement = ptNew->iEndStartTag;
    }
    ptNew->iParent = iParent;
    ptNew->iFirstChild = 0;
    // New records are appended to the array, so document order is kept by the sibling links alone.
    if (iLinkAfter == 0) {
        ptNew->iNextSibling = ptEl[iParent].iFirstChild;
        ptEl[iParent].iFirstChild = iNew;
    } else {
        ptNew->iNextSibling = ptEl[iLinkAfter].iNextSibling;
        ptEl[iLinkAfter].iNextSibling = iNew;
    }

    // 10. Positions.
    if (bChild)
        ptNav->iChildPos = iNew;
    else
        XML_SetPositions(ptNav, iParent, iNew, 0);
    return EXML_OK;
}

// An existing value is replaced between its quotes; otherwise the attribute is appended to the
// start tag. iIndex is the main or the child position, and 0 yields EXML_NO_POSITION.
int XML_SetAttributeRoutine(TXMLNavigator *ptNav, int32_t iIndex, const char *pszName, const char *pszValue)
{
    if (ptNav == nullptr || pszName == nullptr || pszName[0] == '\0' || ptNav->m_csDoc == nullptr ||
        !IsWritableName(pszName))
        return EXML_BAD_ARG;
    if (!XML_IsValidIndex(ptNav, iIndex) || ptNav->iNodeType != 1)
        return EXML_NO_POSITION;
    if (pszValue == nullptr)
        pszValue = "";
    const TXMLElement *ptEl = &ptNav->ptElements[iIndex];
    const int64_t llFree = (int64_t)ptNav->iDocCapacity - 1 - ptNav->iDocLength;
    const size_t sizValue = std::strlen(pszValue);
    const int64_t llName = (int64_t)std::strlen(pszName);

    TXMLToken tTok;
    XML_StartTagToken(ptNav, iIndex, &tTok);
    const int bFound = XML_FindAttribute(&tTok, pszName);
    // After a hit the token covers the value without its quotes, so the byte before it is the
    // opening quote. The value is escaped for that one; the other kind of quote may stand as it
    // is.
    const char cQuote = bFound ? ptNav->m_csDoc[tTok.iStart - 1] : '"';
    const int64_t llEsc = (int64_t)XML_EscapedLength(pszValue, sizValue, cQuote);
    int32_t iAt = 0;
    int32_t iRemove = 0;
    int64_t llNew = 0;
    if (bFound) {
        // The old value does not count as free room, even when the new one is shorter.
        if (llFree < llEsc + 2) {
            XML_StoreError(ptNav, "Buffer almost overrun!", nullptr);
            return EXML_BUFFER_SMALL;
        }
        iAt = tTok.iStart;
        iRemove = tTok.iEnd - tTok.iStart + 1;
        llNew = llEsc;
    } else {
        if (llFree < llEsc + llName + 6)
            return EXML_BUFFER_SMALL;
        // The new attribute goes before the "/" or the ">". Adding id with value 7 to "<a/>"
        // inserts 1 + 2 + 4 = 7 bytes at 2, which moves the "/" from 2 to 9 and the ">" to 10.
        iAt = XML_IsSelfClosing(ptEl) ? ptEl->iStartEndTag : ptEl->iEndStartTag;
        llNew = llEsc + llName + 4;
    }
    char *pcNew = (char *)OSMem_Alloc((size_t)llNew + 1);
    if (pcNew == nullptr)
        return EXML_BAD_ARG;
    char *pc = pcNew;
    if (!bFound) {
        *pc++ = ' ';
        std::memcpy(pc, pszName, (size_t)llName);
        pc += llName;
        *pc++ = '=';
        *pc++ = '"';
    }
    pc += XML_EscapeText(pszValue, sizValue, cQuote, pc);
    if (!bFound)
        *pc++ = '"';
    const int32_t iNewLen = (int32_t)(pc - pcNew);
    int iRes = XML_ReplaceDocumentText(ptNav, iAt, iRemove, pcNew, iNewLen);
    std::free(pcNew);
    if (iRes != 0)
        return EXML_BUFFER_SMALL;
    // Starts at the closing quote for a replaced value, or at the "/" or ">" for an added
    // attribute, so the tag's own end moves too.
    XML_AdjustOffsets(ptNav, iAt + iRemove, iNewLen - iRemove, 0);
    return EXML_OK;
}

int XML_AddElement(TXMLNavigator *ptNav, const char *pszName, const char *pszText)
{
    // The last two arguments are bInsert and bChild; the four calls from here on pass their four
    // combinations.
    return XML_AddElementRoutine(ptNav, pszName, pszText, 0, 0);
}

int XML_InsertElement(TXMLNavigator *ptNav, const char *pszName, const char *pszText)
{
    return XML_AddElementRoutine(ptNav, pszName, pszText, 1, 0);
}

int XML_AddChildElement(TXMLNavigator *ptNav, const char *pszName, const char *pszText)
{
    return XML_AddElementRoutine(ptNav, pszName, pszText, 0, 1);
}

int XML_InsertChildElement(TXMLNavigator *ptNav, const char *pszName, const char *pszText)
{
    return XML_AddElementRoutine(ptNav, pszName, pszText, 1, 1);
}

int XML_SetAttribute(TXMLNavigator *ptNav, const char *pszName, const char *pszValue)
{
    // The 0 only avoids reading through a null navigator; the routine itself then returns
    // EXML_BAD_ARG.
    return XML_SetAttributeRoutine(ptNav, ptNav != nullptr ? ptNav->iMainPos : 0, pszName, pszValue);
}

int XML_SetChildAttribute(TXMLNavigator *ptNav, const char *pszName, const char *pszValue)
{
    return XML_SetAttributeRoutine(ptNav, ptNav != nullptr ? ptNav->iChildPos : 0, pszName, pszValue);
}
