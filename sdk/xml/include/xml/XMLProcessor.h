// The SDK's small XML element processor: parses one caller-owned text in
// place into a flat array of element records, navigates it through three
// positions (parent, main, child), reads tags, attributes and content, and
// edits the text in place so that the records keep describing it.
// Ownership: the navigator owns its records; the text buffer stays the
// caller's for the navigator's whole use (never moved, never freed by it).
// Threads: none inside; one navigator belongs to one thread at a time.
// Time-outs: none; nothing blocks.
#ifndef XML_XMLPROCESSOR_H
#define XML_XMLPROCESSOR_H

#include <cstdint>

#define XML_INIT_VERSION 0x2000001u
// Nesting deeper than this is refused by the parse (EXML_PARSE_FAILED).
#define XML_MAX_DEPTH 256

typedef struct TXMLInitOption {
    uint32_t dwVersion;     // XML_INIT_VERSION
    int32_t iElementCount;  // records wanted; below 1 is raised to 1 and written back
} TXMLInitOption;

// One element; offsets count bytes from the start of the text.
typedef struct TXMLElement {
    int32_t iStartTag;     // the "<" of the start tag
    int32_t iEndStartTag;  // the ">" of the start tag
    int32_t iStartEndTag;  // the "<" of the end tag; the "/" of a self-closing tag
    int32_t iEndElement;   // the ">" of the end tag (the start tag's for a self-closing one)
    int32_t iParent;       // 0 = the document
    int32_t iFirstChild;   // 0 = none
    int32_t iNextSibling;  // 0 = none
} TXMLElement;

typedef struct TXMLNavigator TXMLNavigator;

typedef enum EXMLResult {
    EXML_OK = 0,
    EXML_BAD_ARG = -1,  // bad argument, nothing at the position, or no memory
    EXML_BAD_VERSION = -2,
    EXML_PARSE_FAILED = -4,
    EXML_NO_POSITION = -5,  // editing without a position, or a second root
    EXML_NOT_FOUND = -6,    // no such attribute, or content of an element with children
    EXML_ELEMENT_LIMIT = -8,
    EXML_BUFFER_SMALL = -16  // editing: the text buffer lacks room
} EXMLResult;

// ---- Document ---------------------------------------------------------------

// Creates an empty navigator with room for ptOption->iElementCount elements.
// 0; EXML_BAD_VERSION; EXML_BAD_ARG for a null argument or no memory (the
// handle is then left null).
int XML_Initial(TXMLNavigator **pptNav, TXMLInitOption *ptOption);

// Frees the navigator (not the text) and clears *pptNav. 0, or -1 when
// pptNav or *pptNav is null.
int XML_Release(TXMLNavigator **pptNav);

// Takes pcBuffer (iCapacity bytes, the first iLength of them text) as the
// document and parses it; every position is cleared. 0 (also for an empty
// text, which the editing calls can then build up); EXML_PARSE_FAILED (the
// navigator then reads as empty); EXML_ELEMENT_LIMIT when the text holds
// more elements than the navigator has room for (only those that fit are
// entered); EXML_BAD_ARG for a null argument, a negative length, or a
// capacity below 3 or below the length.
// Devices and routers write sloppy documents, so the parse tolerates what a
// peer may send and nothing here misreads: text before the root (a byte
// order mark, a stray line), anything after it (only the first root is
// read), unquoted attribute values (not readable), a bare "&" (kept as text),
// a repeated attribute (the first is read). It refuses a blank right after
// "<" or "</" and a reference to a character XML forbids, such as "&#0;".
int XML_SetBuffer(TXMLNavigator *ptNav, char *pcBuffer, int iCapacity, int iLength);

// Clears the positions and records and detaches the text. 0, or -1.
int XML_ResetDocument(TXMLNavigator *ptNav);

// Copies the message of the last failed parse or edit ("No error occurs"
// when none) into pszBuf (iLen bytes, always terminated). 0; -1 for a null
// argument or iLen below 2.
int XML_GetError(TXMLNavigator *ptNav, char *pszBuf, int iLen);

// ---- Positions --------------------------------------------------------------
// These return 1 when done and 0 when not; the three resets return 0 (-1 for
// a null navigator). A tag name matches an element when it equals the
// element's name, or begins with it and goes on with " ", "=", "/", "[" or
// "]"; a null or empty name matches any element.

// The main position becomes the parent, the child position the main one.
int XML_EnterElement(TXMLNavigator *ptNav);
// The parent position becomes the main one, its parent the parent, the former
// main position the child; 0 at the document level.
int XML_LeaveElement(TXMLNavigator *ptNav);
int XML_ResetChildPosition(TXMLNavigator *ptNav);
int XML_ResetMainPosition(TXMLNavigator *ptNav);
int XML_ResetPosition(TXMLNavigator *ptNav);
// The next matching element after the main position (or the first under the
// parent position) becomes the main position; the child position is cleared.
int XML_FindElement(TXMLNavigator *ptNav, const char *pszName);
// The next matching child of the main position after the child position
// becomes the child position; without a main position the first element at
// the main level is taken as main first.
int XML_FindChildElement(TXMLNavigator *ptNav, const char *pszName);

// ---- Reading ----------------------------------------------------------------
// Every copy clears the whole of pszBuf (iLen bytes) and copies at most
// iLen - 1 bytes, so the result is always terminated and longer texts are
// cut. The Child forms read the child position, the others the main one.
// The five predefined entity references are decoded in attribute values and
// content; numeric character references are left as they stand. Line ends
// read as an XML reader gives them: LF in content, a blank in attribute
// values (where a tab becomes a blank too).

// The tag name. 0, or -1 (null argument, iLen below 2, no such position).
int XML_GetTagName(TXMLNavigator *ptNav, char *pszBuf, int iLen);
int XML_GetChildTagName(TXMLNavigator *ptNav, char *pszBuf, int iLen);

// The value of the attribute pszName. 0; EXML_NOT_FOUND (empty result) when
// the start tag has no such attribute with a quoted value; -1 for a null or
// empty argument, iLen below 2 or no position.
int XML_GetAttribute(TXMLNavigator *ptNav, const char *pszName, char *pszBuf, int iLen);
int XML_GetChildAttribute(TXMLNavigator *ptNav, const char *pszName, char *pszBuf, int iLen);

// The name of the iIndex-th attribute (from 0). 0; EXML_NOT_FOUND when
// there are not that many; -1 as above or for a negative index.
int XML_GetAttributeByIndex(TXMLNavigator *ptNav, int iIndex, char *pszBuf, int iLen);
int XML_GetChildAttributeByIndex(TXMLNavigator *ptNav, int iIndex, char *pszBuf, int iLen);

// The text content: the character data between the tags in order, blanks
// kept; CDATA sections are taken as they stand, comments and processing
// instructions are no text.
// 0 (empty for an empty or self-closing element); EXML_NOT_FOUND (empty
// result) when the element has child elements; -1 as above.
int XML_GetData(TXMLNavigator *ptNav, char *pszBuf, int iLen);
int XML_GetChildData(TXMLNavigator *ptNav, char *pszBuf, int iLen);

// The whole text of the main element, from its "<" to its last ">".
// 0, or -1 (null argument, iLen below 2, no main position).
int XML_GetSubDocument(TXMLNavigator *ptNav, char *pszBuf, int iLen);

// ---- Editing ----------------------------------------------------------------
// Each call rewrites the text in place (CR LF after every element it
// writes) and corrects the records. A refused call leaves the text and the
// records byte for byte as they were. Results: 0; -1 for a null navigator,
// a null or empty name, a name holding a blank, a quote, "&" or one of
// "<>=/\?![]", or no text buffer; EXML_NO_POSITION; EXML_ELEMENT_LIMIT
// ("Element number limitation!"); EXML_BUFFER_SMALL ("Buffer almost
// overrun!"). A null pszText makes a self-closing element, an empty one an
// element with empty content; "<", "&" and ">" in the text are escaped.

// After the main position, or last under the parent position; becomes main.
// At the document level only one root may exist (EXML_NO_POSITION).
int XML_AddElement(TXMLNavigator *ptNav, const char *pszName, const char *pszText);
// Before the main position, or first under the parent position; becomes main.
int XML_InsertElement(TXMLNavigator *ptNav, const char *pszName, const char *pszText);
// Under the main position, after the child position or last; becomes child.
int XML_AddChildElement(TXMLNavigator *ptNav, const char *pszName, const char *pszText);
// Under the main position, before the child position or first; becomes child.
int XML_InsertChildElement(TXMLNavigator *ptNav, const char *pszName, const char *pszText);

// Sets (or adds, before the start tag's ">" or "/") an attribute of the main
// or child element; the value (null = empty) is written with "<", "&", ">"
// and its quote character escaped. Positions are unchanged.
int XML_SetAttribute(TXMLNavigator *ptNav, const char *pszName, const char *pszValue);
int XML_SetChildAttribute(TXMLNavigator *ptNav, const char *pszName, const char *pszValue);

#endif
