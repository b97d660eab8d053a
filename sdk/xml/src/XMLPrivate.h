// The navigator's record and the routines that parsing, reading and editing
// share. Private to the module (and to its tests).
#ifndef XML_XMLPRIVATE_H
#define XML_XMLPRIVATE_H

#include "xml/XMLProcessor.h"

#include <cstddef>

#define XML_ERROR_SIZE 64
#define XML_NAME_MSG_CHARS 31

// An element still open while the parse reads its children.
typedef struct TXMLOpenElement {
    int32_t iIndex;      // its record, or -1 past the element limit
    int32_t iNameStart;  // its name in the text
    int32_t iNameLen;
    int32_t iLastChild;  // last child entered so far (0 = none)
} TXMLOpenElement;

struct TXMLNavigator {
    TXMLElement *ptElements;
    int32_t iCapacity;  // records: requested count + 2
    int32_t iParentPos;
    int32_t iMainPos;
    int32_t iChildPos;
    int32_t iNextFree;  // records at and above it are always zero
    int32_t iNodeType;  // 1 when there is a main position
    int32_t iDocCapacity;
    int32_t iDocLength;
    char *m_csDoc;
    char szError[XML_ERROR_SIZE];
    // The parse walks the tree with this stack instead of the call stack, so
    // a deep document from the LAN cannot exhaust it.
    TXMLOpenElement *ptOpen;
};

// A token inside a tag; offsets into pcText, which is iLimit bytes long.
typedef struct TXMLToken {
    int32_t iStart;
    int32_t iEnd;   // inclusive; iStart - 1 for an empty token
    int32_t iNext;  // where the next scan starts
    const char *pcText;
    int32_t iLimit;
    int32_t bQuoted;
} TXMLToken;

// Node kinds of XML_ParseNode.
#define XML_NODE_NONE 0
#define XML_NODE_ELEMENT 1
#define XML_NODE_TEXT 2
#define XML_NODE_BLANKS 4
#define XML_NODE_CDATA 8
#define XML_NODE_PI 16
#define XML_NODE_COMMENT 32
#define XML_NODE_DECLARATION 64

// Tokens and matching.
void XML_StartToken(TXMLToken *ptTok, const char *pcText, int32_t iLimit, int32_t iFrom);
int XML_NextToken(TXMLToken *ptTok);
int XML_TokenMatchesName(const TXMLToken *ptTok, const char *pszName);
int XML_TokenIs(const TXMLToken *ptTok, char c);
int XML_IsBlank(char c);
int XML_IsDelimiter(char c);

// The text the parse and the readers see: up to the first zero byte.
int32_t XML_TextLimit(const TXMLNavigator *ptNav);

// Parsing.
int XML_ParseNode(const char *pcText, int32_t iLimit, int32_t iAt, int32_t *piNext);
int XML_ParseElement(TXMLNavigator *ptNav, int *pbLimited);

// Records and positions.
int XML_IsValidIndex(const TXMLNavigator *ptNav, int32_t iIndex);
int XML_IsSelfClosing(const TXMLElement *ptEl);
void XML_SetPositions(TXMLNavigator *ptNav, int32_t iParent, int32_t iMain, int32_t iChild);
int32_t XML_FindNamedElement(TXMLNavigator *ptNav, int32_t iParent, int32_t iAfter, const char *pszName);
int XML_StoreError(TXMLNavigator *ptNav, const char *pszFormat, const char *pszArg);
int XML_StoreErrorName(TXMLNavigator *ptNav, const char *pszFormat, const char *pcName, int32_t iNameLen);

// Reading.
int XML_FindAttribute(TXMLToken *ptTok, const char *pszName);
int XML_StartTagToken(const TXMLNavigator *ptNav, int32_t iIndex, TXMLToken *ptTok);
int XML_GetTagNameRoutine(TXMLNavigator *ptNav, int32_t iIndex, char *pszBuf, int iLen);
int XML_GetAttributeRoutine(TXMLNavigator *ptNav, int32_t iIndex, const char *pszName, char *pszBuf, int iLen);
int XML_GetAttributeByIndexRoutine(TXMLNavigator *ptNav, int32_t iIndex, int iNth, char *pszBuf, int iLen);
int XML_GetDataRoutine(TXMLNavigator *ptNav, int32_t iIndex, char *pszBuf, int iLen);
size_t XML_UnescapeText(const char *pcSrc, size_t sizSrc, char *pszOut, size_t sizOut);

// Editing.
size_t XML_EscapedLength(const char *pcText, size_t sizLen, char cQuote);
size_t XML_EscapeText(const char *pcText, size_t sizLen, char cQuote, char *pcOut);
int XML_ReplaceDocumentText(TXMLNavigator *ptNav, int32_t iOffset, int32_t iRemove, const char *pcNew, int32_t iNewLen);
void XML_AdjustOffsets(TXMLNavigator *ptNav, int32_t iFrom, int32_t iCount, int32_t iExcept);
int32_t XML_LocateNewElement(const TXMLNavigator *ptNav, int32_t iParent, int32_t iSibling, int bInsert,
                             int32_t *piLinkAfter);
int XML_AddElementRoutine(TXMLNavigator *ptNav, const char *pszName, const char *pszText, int bInsert, int bChild);
int XML_SetAttributeRoutine(TXMLNavigator *ptNav, int32_t iIndex, const char *pszName, const char *pszValue);
int XML_GrowElementArray(TXMLNavigator *ptNav, int32_t iCount);

#endif
