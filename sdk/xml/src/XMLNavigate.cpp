// The three positions and the element searches.
#include "XMLPrivate.h"

// A valid iAfter resumes at its next sibling, otherwise the scan starts at the first child of
// iParent. Repeated calls that pass the last hit therefore step through all siblings. 0 means
// nothing was found, and a null or empty name matches any element.
int32_t XML_FindNamedElement(TXMLNavigator *ptNav, int32_t iParent, int32_t iAfter, const char *pszName)
{
    // Record 0 is accepted as a parent here, because the parse gives the root element parent 0.
    if (iParent < 0 || iParent >= ptNav->iNextFree || iParent >= ptNav->iCapacity)
        return 0;
    const TXMLElement *ptEl = ptNav->ptElements;
    int32_t i = XML_IsValidIndex(ptNav, iAfter) ? ptEl[iAfter].iNextSibling : ptEl[iParent].iFirstChild;
    int bAny = pszName == nullptr || pszName[0] == '\0';
    // The last record is never handed out, so no search can return it.
    while (XML_IsValidIndex(ptNav, i) && i < ptNav->iCapacity - 1) {
        if (bAny)
            return i;
        TXMLToken tTok;
        if (XML_StartTagToken(ptNav, i, &tTok) && !tTok.bQuoted && XML_TokenMatchesName(&tTok, pszName))
            return i;
        i = ptEl[i].iNextSibling;
    }
    return 0;
}

int XML_EnterElement(TXMLNavigator *ptNav)
{
    if (ptNav == nullptr || ptNav->iMainPos == 0)
        return 0;
    // Each position moves one level down: parent 1, main 3, child 5 become 3, 5, 0.
    XML_SetPositions(ptNav, ptNav->iMainPos, ptNav->iChildPos, 0);
    return 1;
}

int XML_LeaveElement(TXMLNavigator *ptNav)
{
    if (ptNav == nullptr || !XML_IsValidIndex(ptNav, ptNav->iParentPos))
        return 0;
    int32_t iParent = ptNav->iParentPos;
    // The reverse of XML_EnterElement: 3, 5, 0 become the parent of 3, then 3, 5.
    XML_SetPositions(ptNav, ptNav->ptElements[iParent].iParent, iParent, ptNav->iMainPos);
    return 1;
}

int XML_ResetChildPosition(TXMLNavigator *ptNav)
{
    if (ptNav == nullptr)
        return EXML_BAD_ARG;
    ptNav->iChildPos = 0;
    return EXML_OK;
}

int XML_ResetMainPosition(TXMLNavigator *ptNav)
{
    if (ptNav == nullptr)
        return EXML_BAD_ARG;
    XML_SetPositions(ptNav, ptNav->iParentPos, 0, 0);
    return EXML_OK;
}

int XML_ResetPosition(TXMLNavigator *ptNav)
{
    if (ptNav == nullptr)
        return EXML_BAD_ARG;
    XML_SetPositions(ptNav, 0, 0, 0);
    return EXML_OK;
}

int XML_FindElement(TXMLNavigator *ptNav, const char *pszName)
{
    if (ptNav == nullptr)
        return 0;
    int32_t iFound = XML_FindNamedElement(ptNav, ptNav->iParentPos, ptNav->iMainPos, pszName);
    // A miss leaves all three positions alone, so the caller can try another name from the same
    // place.
    if (iFound == 0)
        return 0;
    XML_SetPositions(ptNav, ptNav->ptElements[iFound].iParent, iFound, 0);
    return 1;
}

int XML_FindChildElement(TXMLNavigator *ptNav, const char *pszName)
{
    if (ptNav == nullptr)
        return 0;
    // The main element chosen here stays selected even when the child search below then fails.
    if (ptNav->iMainPos == 0 && !XML_FindElement(ptNav, nullptr))
        return 0;
    int32_t iFound = XML_FindNamedElement(ptNav, ptNav->iMainPos, ptNav->iChildPos, pszName);
    if (iFound == 0)
        return 0;
    ptNav->iChildPos = iFound;
    return 1;
}
