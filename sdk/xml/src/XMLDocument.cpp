// Creating, loading, resetting and releasing a navigator; the error text and
// the record helpers every other file uses.
#include "XMLPrivate.h"

#include "oslayer/OSFault.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A message without an argument is printed through "%s", so a percent sign in it is not read as a
// format. The result is -1 in every case, which lets a failing caller store the message and return
// in one statement.
int XML_StoreError(TXMLNavigator *ptNav, const char *pszFormat, const char *pszArg)
{
    if (pszArg != nullptr)
        std::snprintf(ptNav->szError, sizeof(ptNav->szError), pszFormat, pszArg);
    else
        std::snprintf(ptNav->szError, sizeof(ptNav->szError), "%s", pszFormat);
    return -1;
}

// pcName needs no terminator: at most XML_NAME_MSG_CHARS bytes are copied out and terminated here.
// A negative length counts as an empty name.
int XML_StoreErrorName(TXMLNavigator *ptNav, const char *pszFormat, const char *pcName, int32_t iNameLen)
{
    char szName[XML_NAME_MSG_CHARS + 1];
    size_t siz = iNameLen < 0 ? 0 : (size_t)iNameLen;
    if (siz > XML_NAME_MSG_CHARS)
        siz = XML_NAME_MSG_CHARS;
    if (siz > 0)
        std::memcpy(szName, pcName, siz);
    szName[siz] = '\0';
    return XML_StoreError(ptNav, pszFormat, szName);
}

// Record 0 stands for the document, not for an element, so 0 ("no position") is refused like an
// unused record.
int XML_IsValidIndex(const TXMLNavigator *ptNav, int32_t iIndex)
{
    return iIndex > 0 && iIndex < ptNav->iNextFree && iIndex < ptNav->iCapacity;
}

// In "<a/>" at offset 0 the "/" is at 2 and the ">" at 3, so 3 == 2 + 1 holds. In "<a></a>"
// iEndStartTag is 2 and iStartEndTag 3, so it does not.
int XML_IsSelfClosing(const TXMLElement *ptEl)
{
    return ptEl->iEndStartTag == ptEl->iStartEndTag + 1;
}

// iNodeType follows the main position; XML_SetAttributeRoutine refuses to edit while it is not 1.
void XML_SetPositions(TXMLNavigator *ptNav, int32_t iParent, int32_t iMain, int32_t iChild)
{
    ptNav->iParentPos = iParent;
    ptNav->iMainPos = iMain;
    ptNav->iChildPos = iChild;
    ptNav->iNodeType = iMain != 0 ? 1 : 0;
}

// The text ends at its first zero byte or at iDocLength, whichever comes first.
int32_t XML_TextLimit(const TXMLNavigator *ptNav)
{
    if (ptNav->m_csDoc == nullptr || ptNav->iDocLength <= 0)
        return 0;
    const void *pv = std::memchr(ptNav->m_csDoc, 0, (size_t)ptNav->iDocLength);
    return pv != nullptr ? (int32_t)((const char *)pv - ptNav->m_csDoc) : ptNav->iDocLength;
}

// Clears the records in use (those above stay zero) and the positions.
static void ClearRecords(TXMLNavigator *ptNav)
{
    int32_t iUsed = ptNav->iNextFree < ptNav->iCapacity ? ptNav->iNextFree : ptNav->iCapacity;
    std::memset(ptNav->ptElements, 0, sizeof(TXMLElement) * (size_t)(iUsed > 0 ? iUsed : 1));
    ptNav->iNextFree = 1;
    XML_SetPositions(ptNav, 0, 0, 0);
}

static void Detach(TXMLNavigator *ptNav)
{
    ptNav->iDocCapacity = 0;
    ptNav->iDocLength = 0;
    ptNav->m_csDoc = nullptr;
}

// A count of 0 asks for one and a half times iNextFree. The new block is obtained before the old
// one is freed, so a failure (0) leaves array and capacity unchanged. The new records are not
// copied from the old array; XML_Initial calls this while there is none.
int XML_GrowElementArray(TXMLNavigator *ptNav, int32_t iCount)
{
    if (iCount == 0)
        iCount = ptNav->iNextFree + ptNav->iNextFree / 2;
    if (iCount <= ptNav->iCapacity)
        return 1;
    TXMLElement *ptNew = (TXMLElement *)OSMem_AllocZeroed(sizeof(TXMLElement) * (size_t)iCount);
    if (ptNew == nullptr)
        return 0;
    std::free(ptNav->ptElements);
    ptNav->ptElements = ptNew;
    ptNav->iCapacity = iCount;
    return 1;
}

int XML_Initial(TXMLNavigator **pptNav, TXMLInitOption *ptOption)
{
    if (pptNav == nullptr || ptOption == nullptr)
        return EXML_BAD_ARG;
    *pptNav = nullptr;
    if (ptOption->dwVersion != XML_INIT_VERSION)
        return EXML_BAD_VERSION;
    if (ptOption->iElementCount < 1)
        ptOption->iElementCount = 1;
    // Keeps the "+ 2" below from overflowing.
    if (ptOption->iElementCount > INT32_MAX - 2)
        return EXML_BAD_ARG;
    TXMLNavigator *ptNav = (TXMLNavigator *)OSMem_AllocZeroed(sizeof(TXMLNavigator));
    if (ptNav == nullptr)
        return EXML_BAD_ARG;
    ptNav->ptOpen = (TXMLOpenElement *)OSMem_AllocZeroed(sizeof(TXMLOpenElement) * XML_MAX_DEPTH);
    // Two records more than asked for: record 0 is the document, and the last one stays unused.
    if (ptNav->ptOpen == nullptr || !XML_GrowElementArray(ptNav, ptOption->iElementCount + 2)) {
        std::free(ptNav->ptOpen);
        std::free(ptNav);
        return EXML_BAD_ARG;
    }
    ptNav->iNextFree = 1;
    *pptNav = ptNav;
    return EXML_OK;
}

int XML_Release(TXMLNavigator **pptNav)
{
    if (pptNav == nullptr || *pptNav == nullptr)
        return EXML_BAD_ARG;
    std::free((*pptNav)->ptElements);
    std::free((*pptNav)->ptOpen);
    std::free(*pptNav);
    *pptNav = nullptr;
    return EXML_OK;
}

int XML_SetBuffer(TXMLNavigator *ptNav, char *pcBuffer, int iCapacity, int iLength)
{
    if (ptNav == nullptr || pcBuffer == nullptr || iLength < 0 || iCapacity < 3 || iCapacity < iLength)
        return EXML_BAD_ARG;
    ClearRecords(ptNav);
    ptNav->szError[0] = '\0';
    ptNav->iDocCapacity = iCapacity;
    ptNav->iDocLength = iLength;
    ptNav->m_csDoc = pcBuffer;
    if (iLength == 0) {
        // The message is stored although the call succeeds. The whole buffer is zeroed, so the
        // text is terminated before the first edit.
        XML_StoreError(ptNav, "Empty document", nullptr);
        std::memset(pcBuffer, 0, (size_t)iCapacity);
        return EXML_OK;
    }
    int bLimited = 0;
    int iRes = XML_ParseElement(ptNav, &bLimited);
    // A negative result keeps whatever message is already stored; only 0 gets one here. szError
    // survives the clean-up, so XML_GetError can still report the failure.
    if (iRes < 1) {
        if (iRes == 0)
            XML_StoreError(ptNav, "Empty tag", nullptr);
        ClearRecords(ptNav);
        Detach(ptNav);
        return EXML_PARSE_FAILED;
    }
    // Hangs the root under record 0, where XML_AddElementRoutine looks to refuse a second root.
    ptNav->ptElements[0].iFirstChild = iRes;
    XML_SetPositions(ptNav, 0, 0, 0);
    return bLimited ? EXML_ELEMENT_LIMIT : EXML_OK;
}

int XML_ResetDocument(TXMLNavigator *ptNav)
{
    if (ptNav == nullptr || ptNav->ptElements == nullptr)
        return EXML_BAD_ARG;
    std::memset(ptNav->ptElements, 0, sizeof(TXMLElement) * (size_t)ptNav->iCapacity);
    ptNav->iNextFree = 1;
    XML_SetPositions(ptNav, 0, 0, 0);
    Detach(ptNav);
    return EXML_OK;
}

int XML_GetError(TXMLNavigator *ptNav, char *pszBuf, int iLen)
{
    if (ptNav == nullptr || pszBuf == nullptr || iLen < 2)
        return EXML_BAD_ARG;
    const char *psz = ptNav->szError[0] != '\0' ? ptNav->szError : "No error occurs";
    std::snprintf(pszBuf, (size_t)iLen, "%s", psz);
    return EXML_OK;
}
