// Reading tag names, attributes, content and sub-documents.
#include "XMLPrivate.h"

#include "sdkcommon/ByteCursor.h"

#include <cstring>

static const struct {
    const char *pszRef;  // after the "&"
    size_t sizRef;
    char c;
} s_atEntity[] = {
    {"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'},
};

size_t XML_UnescapeText(const char *pcSrc, size_t sizSrc, char *pszOut, size_t sizOut)
{
    TByteCursor tCur;
    size_t sizDone = 0;
    ByteCursor_Init(&tCur, pcSrc, sizSrc);
    if (sizOut == 0)
        return 0;
    while (sizDone + 1 < sizOut) {
        size_t sizAmp = 0;
        size_t sizPos = ByteCursor_Pos(&tCur);
        size_t sizRun =
            ByteCursor_FindByte(&tCur, sizPos, '&', &sizAmp) == 0 ? sizAmp - sizPos : ByteCursor_Left(&tCur);
        if (sizRun > sizOut - 1 - sizDone)
            sizRun = sizOut - 1 - sizDone;
        ByteCursor_GetBytes(&tCur, pszOut + sizDone, sizRun);
        sizDone += sizRun;
        if (sizDone + 1 >= sizOut || ByteCursor_Left(&tCur) == 0)
            break;
        // At an "&".
        ByteCursor_Skip(&tCur, 1);
        char c = '&';
        for (const auto &tEnt : s_atEntity) {
            if (ByteCursor_Left(&tCur) >= tEnt.sizRef &&
                std::memcmp(ByteCursor_Here(&tCur), tEnt.pszRef, tEnt.sizRef) == 0) {
                ByteCursor_Skip(&tCur, tEnt.sizRef);
                c = tEnt.c;
                break;
            }
        }
        pszOut[sizDone++] = c;
    }
    pszOut[sizDone] = '\0';
    return sizDone;
}

int XML_StartTagToken(const TXMLNavigator *ptNav, int32_t iIndex, TXMLToken *ptTok)
{
    const TXMLElement *ptEl = &ptNav->ptElements[iIndex];
    // Attribute scans stay inside the start tag.
    XML_StartToken(ptTok, ptNav->m_csDoc, ptEl->iEndStartTag + 1, ptEl->iStartTag + 1);
    return XML_NextToken(ptTok);
}

int XML_FindAttribute(TXMLToken *ptTok, const char *pszName)
{
    int bAfterEquals = 0;
    int bAny = pszName == nullptr || pszName[0] == '\0';
    while (XML_NextToken(ptTok)) {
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
    std::memset(pszBuf, 0, (size_t)iLen);
    return 0;
}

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
    XML_UnescapeText(ptNav->m_csDoc + tTok.iStart, (size_t)(tTok.iEnd - tTok.iStart + 1), pszBuf, (size_t)iLen);
    return EXML_OK;
}

int XML_GetAttributeByIndexRoutine(TXMLNavigator *ptNav, int32_t iIndex, int iNth, char *pszBuf, int iLen)
{
    if (ptNav == nullptr || iNth < 0 || PrepareOut(pszBuf, iLen) != 0 || !XML_IsValidIndex(ptNav, iIndex) ||
        ptNav->iNodeType != 1)
        return EXML_BAD_ARG;
    TXMLToken tTok;
    XML_StartTagToken(ptNav, iIndex, &tTok);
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
    if (ptEl->iFirstChild != 0)
        return EXML_NOT_FOUND;
    if (XML_IsSelfClosing(ptEl))
        return EXML_OK;
    const char *pcText = ptNav->m_csDoc;
    int32_t iFrom = ptEl->iEndStartTag + 1;
    int32_t iTo = ptEl->iStartEndTag;
    int32_t i = iFrom;
    while (i < iTo && XML_IsBlank(pcText[i]))
        ++i;
    if (iTo - i >= 12 && std::memcmp(pcText + i, "<![CDATA[", 9) == 0) {
        TByteCursor tCur;
        size_t sizClose = 0;
        ByteCursor_Init(&tCur, pcText, (size_t)iTo);
        if (ByteCursor_Find(&tCur, (size_t)i + 9, "]]>", 3, &sizClose) == 0) {
            // A CDATA section is literal text: nothing in it is a reference.
            CopyOut(pcText + i + 9, (int32_t)sizClose - (i + 9), pszBuf, iLen);
            return EXML_OK;
        }
    }
    XML_UnescapeText(pcText + iFrom, (size_t)(iTo - iFrom), pszBuf, (size_t)iLen);
    return EXML_OK;
}

int XML_GetTagName(TXMLNavigator *ptNav, char *pszBuf, int iLen)
{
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
    CopyOut(ptNav->m_csDoc + ptEl->iStartTag, ptEl->iEndElement - ptEl->iStartTag + 1, pszBuf, iLen);
    return EXML_OK;
}
