// Reading tag names, attributes, content and sub-documents.
#include "XMLPrivate.h"

#include "sdkcommon/ByteCursor.h"

#include <cstring>

// No entry is the beginning of another, so the order of the table does not matter. sizRef leaves
// out the terminating zero.
static const struct {
    const char *pszRef;  // after the "&"
    size_t sizRef;
    char c;
} s_atEntity[] = {
    {"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'},
};

// Line ends as an XML reader hands them over: in content CR LF and a lone CR become LF; in an
// attribute value every line end and tab becomes one blank.
enum { OUT_AS_IS = 0, OUT_CONTENT = 1, OUT_ATTRIBUTE = 2 };

// A bounded copy into the caller's buffer; sizCap counts the terminating zero.
typedef struct {
    char *psz;
    size_t sizCap;
    // Bytes written so far, without the terminating zero.
    size_t sizDone;
} TXMLOut;

// One byte is held back for the terminating zero, so a buffer of 4 is full after 3 characters.
// Adding on the left instead of subtracting on the right keeps a sizCap of 0 from wrapping.
static int OutFull(const TXMLOut *ptOut)
{
    return ptOut->sizDone + 1 >= ptOut->sizCap;
}

static void OutRaw(TXMLOut *ptOut, const char *pc, size_t siz, int iMode)
{
    for (size_t i = 0; i < siz && !OutFull(ptOut); ++i) {
        char c = pc[i];
        if (iMode != OUT_AS_IS && c == '\r') {
            // A CR LF pair counts as one line end: "a\r\nb" becomes "a\nb" in content and "a b" in
            // an attribute value.
            if (i + 1 < siz && pc[i + 1] == '\n')
                ++i;
            c = iMode == OUT_CONTENT ? '\n' : ' ';
        } else if (iMode == OUT_ATTRIBUTE && (c == '\n' || c == '\t'))
            c = ' ';
        ptOut->psz[ptOut->sizDone++] = c;
    }
}

// Character data: the five predefined references decoded, any other "&" kept as it stands.
static void OutText(TXMLOut *ptOut, const char *pcSrc, size_t sizSrc, int iMode)
{
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pcSrc, sizSrc);
    while (!OutFull(ptOut) && ByteCursor_Left(&tCur) > 0) {
        size_t sizAmp = 0;
        size_t sizPos = ByteCursor_Pos(&tCur);
        size_t sizRun =
            ByteCursor_FindByte(&tCur, sizPos, '&', &sizAmp) == 0 ? sizAmp - sizPos : ByteCursor_Left(&tCur);
        OutRaw(ptOut, (const char *)ByteCursor_Here(&tCur), sizRun, iMode);
        ByteCursor_Skip(&tCur, sizRun);
        if (OutFull(ptOut) || ByteCursor_Left(&tCur) == 0)
            break;
        // At an "&".
        ByteCursor_Skip(&tCur, 1);
        // Stays "&" when no entry matches. Only the "&" has been skipped by then, so the rest,
        // such as "#65;", follows as plain text in the next round.
        char c = '&';
        for (const auto &tEnt : s_atEntity) {
            // The length test comes first, so the comparison cannot read past the source when it
            // ends in a cut-off "&am".
            if (ByteCursor_Left(&tCur) >= tEnt.sizRef &&
                std::memcmp(ByteCursor_Here(&tCur), tEnt.pszRef, tEnt.sizRef) == 0) {
                ByteCursor_Skip(&tCur, tEnt.sizRef);
                c = tEnt.c;
                break;
            }
        }
        ptOut->psz[ptOut->sizDone++] = c;
    }
}

// Line ends are kept as they are. Output that does not fit is cut off, and the result is the
// length written without its zero. With sizOut 0 the buffer is not touched.
size_t XML_UnescapeText(const char *pcSrc, size_t sizSrc, char *pszOut, size_t sizOut)
{
    if (sizOut == 0)
        return 0;
    TXMLOut tOut = {pszOut, sizOut, 0};
    OutText(&tOut, pcSrc, sizSrc, OUT_AS_IS);
    pszOut[tOut.sizDone] = '\0';
    return tOut.sizDone;
}

// Leaves the token on the tag name, which is where XML_FindAttribute expects to take over. iIndex
// is used unchecked, so the caller must have tested it.
int XML_StartTagToken(const TXMLNavigator *ptNav, int32_t iIndex, TXMLToken *ptTok)
{
    const TXMLElement *ptEl = &ptNav->ptElements[iIndex];
    // Attribute scans stay inside the start tag.
    XML_StartToken(ptTok, ptNav->m_csDoc, ptEl->iEndStartTag + 1, ptEl->iStartTag + 1);
    return XML_NextToken(ptTok);
}

// With a name, the token ends up on the quoted value. Without one it ends up on the name of the
// next attribute, and calling again with the same token moves on to the one after.
int XML_FindAttribute(TXMLToken *ptTok, const char *pszName)
{
    int bAfterEquals = 0;
    int bAny = pszName == nullptr || pszName[0] == '\0';
    while (XML_NextToken(ptTok)) {
        // A quoted value completes the "=" before it, so the next word is an attribute name again.
        if (ptTok->bQuoted) {
            bAfterEquals = 0;
            continue;
        }
        if (XML_TokenIs(ptTok, '/') || XML_TokenIs(ptTok, '>') || XML_TokenIs(ptTok, '?'))
            return 0;
        if (XML_TokenIs(ptTok, '=')) {
            bAfterEquals = 1;
            continue;
        }
        if (bAfterEquals)
            return 0;  // unquoted values are not read
        if (bAny)
            return 1;
        if (!XML_TokenMatchesName(ptTok, pszName))
            continue;
        // A matching name counts only when "=" and a quoted value follow; otherwise the search
        // ends here instead of trying later attributes.
        if (!XML_NextToken(ptTok) || !XML_TokenIs(ptTok, '='))
            return 0;
        if (!XML_NextToken(ptTok) || !ptTok->bQuoted)
            return 0;
        return 1;
    }
    return 0;
}

// Clears the caller's buffer; 0 when the arguments can take a copy.
static int PrepareOut(char *pszBuf, int iLen)
{
    if (pszBuf == nullptr || iLen < 2)
        return -1;
    // The zeros written here also terminate what CopyOut puts in later. The callers run this
    // before they check the index, so a bad index still leaves an empty string.
    std::memset(pszBuf, 0, (size_t)iLen);
    return 0;
}

// Needs a buffer already cleared by PrepareOut, as it writes no zero itself. Longer text is cut to
// iLen - 1 bytes without any sign to the caller.
static void CopyOut(const char *pcSrc, int32_t iCount, char *pszBuf, int iLen)
{
    size_t siz = iCount > 0 ? (size_t)iCount : 0;
    if (siz > (size_t)iLen - 1)
        siz = (size_t)iLen - 1;
    if (siz > 0)
        std::memcpy(pszBuf, pcSrc, siz);
}

int XML_GetTagNameRoutine(TXMLNavigator *ptNav, int32_t iIndex, char *pszBuf, int iLen)
{
    if (ptNav == nullptr || PrepareOut(pszBuf, iLen) != 0 || !XML_IsValidIndex(ptNav, iIndex))
        return EXML_BAD_ARG;
    TXMLToken tTok;
    // If the name cannot be read the buffer stays empty, and the result is still EXML_OK.
    if (XML_StartTagToken(ptNav, iIndex, &tTok) && !tTok.bQuoted)
        CopyOut(ptNav->m_csDoc + tTok.iStart, tTok.iEnd - tTok.iStart + 1, pszBuf, iLen);
    return EXML_OK;
}

int XML_GetAttributeRoutine(TXMLNavigator *ptNav, int32_t iIndex, const char *pszName, char *pszBuf, int iLen)
{
    if (ptNav == nullptr || pszName == nullptr || pszName[0] == '\0' || PrepareOut(pszBuf, iLen) != 0 ||
        !XML_IsValidIndex(ptNav, iIndex) || ptNav->iNodeType != 1)
        return EXML_BAD_ARG;
    TXMLToken tTok;
    XML_StartTagToken(ptNav, iIndex, &tTok);
    if (!XML_FindAttribute(&tTok, pszName))
        return EXML_NOT_FOUND;
    TXMLOut tOut = {pszBuf, (size_t)iLen, 0};
    // An empty value has iEnd one below iStart, so the length is 0 and the caller gets an empty
    // string with EXML_OK, unlike a missing attribute.
    OutText(&tOut, ptNav->m_csDoc + tTok.iStart, (size_t)(tTok.iEnd - tTok.iStart + 1), OUT_ATTRIBUTE);
    return EXML_OK;
}

int XML_GetAttributeByIndexRoutine(TXMLNavigator *ptNav, int32_t iIndex, int iNth, char *pszBuf, int iLen)
{
    if (ptNav == nullptr || iNth < 0 || PrepareOut(pszBuf, iLen) != 0 || !XML_IsValidIndex(ptNav, iIndex) ||
        ptNav->iNodeType != 1)
        return EXML_BAD_ARG;
    TXMLToken tTok;
    XML_StartTagToken(ptNav, iIndex, &tTok);
    // Each call continues from where the token stands, so iNth 0 stops at the first attribute.
    // What is copied is the attribute's name, not its value.
    for (int i = 0; i <= iNth; ++i)
        if (!XML_FindAttribute(&tTok, nullptr))
            return EXML_NOT_FOUND;
    CopyOut(ptNav->m_csDoc + tTok.iStart, tTok.iEnd - tTok.iStart + 1, pszBuf, iLen);
    return EXML_OK;
}

int XML_GetDataRoutine(TXMLNavigator *ptNav, int32_t iIndex, char *pszBuf, int iLen)
{
    if (ptNav == nullptr || PrepareOut(pszBuf, iLen) != 0 || !XML_IsValidIndex(ptNav, iIndex))
        return EXML_BAD_ARG;
    const TXMLElement *ptEl = &ptNav->ptElements[iIndex];
    // An element with child elements has no data of its own here, even if text stands between
    // them. A self-closing one has empty data, which is a success.
    if (ptEl->iFirstChild != 0)
        return EXML_NOT_FOUND;
    if (XML_IsSelfClosing(ptEl))
        return EXML_OK;
    // The character data of the content: text runs with their references decoded and CDATA
    // sections as they stand, in order; comments and processing instructions are no text.
    const char *pcText = ptNav->m_csDoc;
    const int32_t iTo = ptEl->iStartEndTag;
    TByteCursor tCur;
    // The cursor ends where the end tag starts, so no search below can run into it.
    ByteCursor_Init(&tCur, pcText, (size_t)iTo);
    TXMLOut tOut = {pszBuf, (size_t)iLen, 0};
    int32_t i = ptEl->iEndStartTag + 1;
    while (i < iTo && !OutFull(&tOut)) {
        size_t sizLt = 0;
        int32_t iLt = ByteCursor_FindByte(&tCur, (size_t)i, '<', &sizLt) == 0 ? (int32_t)sizLt : iTo;
        OutText(&tOut, pcText + i, (size_t)(iLt - i), OUT_CONTENT);
        if (iLt >= iTo)
            break;
        size_t sizClose = 0;
        // Twelve bytes are the shortest section, 9 to open and 3 to close. References inside stay
        // undecoded: "x&lt;<![CDATA[&lt;]]>z" gives "x<&lt;z".
        if (iTo - iLt >= 12 && std::memcmp(pcText + iLt, "<![CDATA[", 9) == 0 &&
            ByteCursor_Find(&tCur, (size_t)iLt + 9, "]]>", 3, &sizClose) == 0) {
            OutRaw(&tOut, pcText + iLt + 9, sizClose - (size_t)(iLt + 9), OUT_CONTENT);
            i = (int32_t)sizClose + 3;
            continue;
        }
        // The parse skipped every other node here the same way; one it could not skip ends the text.
        int32_t iNext = 0;
        int iKind = XML_ParseNode(pcText, iTo, iLt, &iNext);
        if (iKind == XML_NODE_NONE || iKind == XML_NODE_ELEMENT || iNext <= iLt)
            break;
        i = iNext;
    }
    return EXML_OK;
}

int XML_GetTagName(TXMLNavigator *ptNav, char *pszBuf, int iLen)
{
    // The position is read only when there is a navigator. For null the index 0 is a mere filler,
    // and the routine itself answers EXML_BAD_ARG. The other readers below work the same way.
    return XML_GetTagNameRoutine(ptNav, ptNav != nullptr ? ptNav->iMainPos : 0, pszBuf, iLen);
}

int XML_GetChildTagName(TXMLNavigator *ptNav, char *pszBuf, int iLen)
{
    return XML_GetTagNameRoutine(ptNav, ptNav != nullptr ? ptNav->iChildPos : 0, pszBuf, iLen);
}

int XML_GetAttribute(TXMLNavigator *ptNav, const char *pszName, char *pszBuf, int iLen)
{
    return XML_GetAttributeRoutine(ptNav, ptNav != nullptr ? ptNav->iMainPos : 0, pszName, pszBuf, iLen);
}

int XML_GetChildAttribute(TXMLNavigator *ptNav, const char *pszName, char *pszBuf, int iLen)
{
    return XML_GetAttributeRoutine(ptNav, ptNav != nullptr ? ptNav->iChildPos : 0, pszName, pszBuf, iLen);
}

int XML_GetAttributeByIndex(TXMLNavigator *ptNav, int iIndex, char *pszBuf, int iLen)
{
    return XML_GetAttributeByIndexRoutine(ptNav, ptNav != nullptr ? ptNav->iMainPos : 0, iIndex, pszBuf, iLen);
}

int XML_GetChildAttributeByIndex(TXMLNavigator *ptNav, int iIndex, char *pszBuf, int iLen)
{
    return XML_GetAttributeByIndexRoutine(ptNav, ptNav != nullptr ? ptNav->iChildPos : 0, iIndex, pszBuf, iLen);
}

int XML_GetData(TXMLNavigator *ptNav, char *pszBuf, int iLen)
{
    return XML_GetDataRoutine(ptNav, ptNav != nullptr ? ptNav->iMainPos : 0, pszBuf, iLen);
}

int XML_GetChildData(TXMLNavigator *ptNav, char *pszBuf, int iLen)
{
    return XML_GetDataRoutine(ptNav, ptNav != nullptr ? ptNav->iChildPos : 0, pszBuf, iLen);
}

int XML_GetSubDocument(TXMLNavigator *ptNav, char *pszBuf, int iLen)
{
    if (ptNav == nullptr || PrepareOut(pszBuf, iLen) != 0 || !XML_IsValidIndex(ptNav, ptNav->iMainPos))
        return EXML_BAD_ARG;
    const TXMLElement *ptEl = &ptNav->ptElements[ptNav->iMainPos];
    // Copies the main element from its "<" to its last ">" exactly as it stands, with references
    // and line ends unchanged. Offsets 0 and 10 give 11 bytes.
    CopyOut(ptNav->m_csDoc + ptEl->iStartTag, ptEl->iEndElement - ptEl->iStartTag + 1, pszBuf, iLen);
    return EXML_OK;
}
