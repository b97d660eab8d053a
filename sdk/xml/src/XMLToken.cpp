// The token reader for the inside of tags, over the bounded cursor.
#include "XMLPrivate.h"

#include "sdkcommon/ByteCursor.h"

#include <cstring>
#include <initializer_list>

// Byte classes: 1 blank, 2 delimiter (blanks are delimiters too), 4 quote,
// 8 the zero byte.
#define XML_CLASS_BLANK 1
#define XML_CLASS_DELIM 2
#define XML_CLASS_QUOTE 4
#define XML_CLASS_NUL 8

// aby() zeroes the table first, so a byte the constructor does not name has class 0 and counts as
// part of a bare word. The uint8_t index keeps chars above 127 from turning into negative
// subscripts.
static const struct TXMLClassTable {
    uint8_t aby[256];
    TXMLClassTable() : aby()
    {
        for (char c : {' ', '\t', '\n', '\r'})
            aby[(uint8_t)c] = XML_CLASS_BLANK | XML_CLASS_DELIM;
        for (char c : {'<', '>', '=', '\\', '/', '?', '!'})
            aby[(uint8_t)c] = XML_CLASS_DELIM;
        aby[(uint8_t)'"'] = XML_CLASS_QUOTE;
        aby[(uint8_t)'\''] = XML_CLASS_QUOTE;
        aby[0] = XML_CLASS_NUL;
    }
} s_tClass;

int XML_IsBlank(char c)
{
    return (s_tClass.aby[(uint8_t)c] & XML_CLASS_BLANK) != 0;
}

int XML_IsDelimiter(char c)
{
    return (s_tClass.aby[(uint8_t)c] & XML_CLASS_DELIM) != 0;
}

void XML_StartToken(TXMLToken *ptTok, const char *pcText, int32_t iLimit, int32_t iFrom)
{
    ptTok->pcText = pcText;
    ptTok->iLimit = iLimit < 0 ? 0 : iLimit;
    ptTok->iStart = iFrom;
    // iEnd is inclusive, so an end one below the start marks an empty token.
    ptTok->iEnd = iFrom - 1;
    ptTok->iNext = iFrom;
    ptTok->bQuoted = 0;
}

// Returns 1 with a token, or 0 at the limit or a zero byte, where iNext stays put and later calls
// return 0 again. For a="b" the calls give a at 0..0, = at 1..1, then the quoted b at 3..3 with
// iNext 5, past the closing quote.
int XML_NextToken(TXMLToken *ptTok)
{
    TByteCursor tCur;
    ByteCursor_Init(&tCur, ptTok->pcText, (size_t)ptTok->iLimit);
    if (ptTok->iNext < 0 || ByteCursor_Seek(&tCur, (size_t)ptTok->iNext) != 0)
        ByteCursor_Seek(&tCur, ByteCursor_Len(&tCur));
    // The scans below stay inside the cursor's bytes.
    const uint8_t *pbyBase = tCur.pbyData;
    size_t sizPos = ByteCursor_Pos(&tCur);
    const size_t sizLen = ByteCursor_Len(&tCur);
    while (sizPos < sizLen && (s_tClass.aby[pbyBase[sizPos]] & XML_CLASS_BLANK))
        ++sizPos;
    const int32_t iPos = (int32_t)sizPos;
    ptTok->bQuoted = 0;
    if (sizPos >= sizLen || pbyBase[sizPos] == 0) {
        ptTok->iStart = iPos;
        ptTok->iEnd = iPos - 1;
        ptTok->iNext = iPos;
        return 0;
    }
    const uint8_t by = pbyBase[sizPos];
    const uint8_t byClass = s_tClass.aby[by];
    if (byClass & XML_CLASS_QUOTE) {
        size_t sizClose = 0;
        ptTok->bQuoted = 1;
        ptTok->iStart = iPos + 1;
        if (ByteCursor_FindByte(&tCur, sizPos + 1, by, &sizClose) == 0) {
            ptTok->iEnd = (int32_t)sizClose - 1;
            ptTok->iNext = (int32_t)sizClose + 1;
        } else {
            // With no closing quote the token is empty and iNext jumps to the limit, so the next
            // call ends the scan.
            ptTok->iEnd = iPos;  // empty
            ptTok->iNext = ptTok->iLimit;
        }
        return 1;
    }
    ptTok->iStart = iPos;
    if (byClass & XML_CLASS_DELIM) {
        ptTok->iEnd = iPos;
        ptTok->iNext = iPos + 1;
        return 1;
    }
    ++sizPos;
    // Quotes do not stop a bare word: ab"c is one token.
    while (sizPos < sizLen && !(s_tClass.aby[pbyBase[sizPos]] & (XML_CLASS_DELIM | XML_CLASS_NUL)))
        ++sizPos;
    ptTok->iEnd = (int32_t)sizPos - 1;
    ptTok->iNext = (int32_t)sizPos;
    return 1;
}

int XML_TokenIs(const TXMLToken *ptTok, char c)
{
    // The bQuoted test keeps a quoted "=" from passing for the delimiter.
    return !ptTok->bQuoted && ptTok->iEnd == ptTok->iStart && ptTok->pcText[ptTok->iStart] == c;
}

int XML_TokenMatchesName(const TXMLToken *ptTok, const char *pszName)
{
    size_t sizTok = ptTok->iEnd >= ptTok->iStart ? (size_t)(ptTok->iEnd - ptTok->iStart + 1) : 0;
    if (sizTok == 0 || std::strncmp(pszName, ptTok->pcText + ptTok->iStart, sizTok) != 0)
        return 0;
    char cAfter = pszName[sizTok];
    // pszName may carry more text after the name, so the token must end where the name does: val
    // does not match value=, but value does.
    return cAfter == '\0' || cAfter == ' ' || cAfter == '=' || cAfter == '/' || cAfter == '[' || cAfter == ']';
}
