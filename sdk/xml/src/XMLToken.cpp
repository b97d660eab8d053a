// The token reader for the inside of tags, over the bounded cursor.
#include "XMLPrivate.h"

#include "sdkcommon/ByteCursor.h"

#include <cstring>

int XML_IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int XML_IsDelimiter(char c)
{
    switch (c) {
    case ' ': case '\t': case '\n': case '\r':
    case '<': case '>': case '=': case '\\': case '/': case '?': case '!':
        return 1;
    default:
        return 0;
    }
}

void XML_StartToken(TXMLToken *ptTok, const char *pcText, int32_t iLimit, int32_t iFrom)
{
    ptTok->pcText = pcText;
    ptTok->iLimit = iLimit < 0 ? 0 : iLimit;
    ptTok->iStart = iFrom;
    ptTok->iEnd = iFrom - 1;
    ptTok->iNext = iFrom;
    ptTok->bQuoted = 0;
}

int XML_NextToken(TXMLToken *ptTok)
{
    TByteCursor tCur;
    ByteCursor_Init(&tCur, ptTok->pcText, (size_t)ptTok->iLimit);
    if (ptTok->iNext < 0 || ByteCursor_Seek(&tCur, (size_t)ptTok->iNext) != 0)
        ByteCursor_Seek(&tCur, ByteCursor_Len(&tCur));
    int c = ByteCursor_Peek(&tCur);
    while (c >= 0 && XML_IsBlank((char)c)) {
        ByteCursor_Skip(&tCur, 1);
        c = ByteCursor_Peek(&tCur);
    }
    int32_t iPos = (int32_t)ByteCursor_Pos(&tCur);
    ptTok->bQuoted = 0;
    if (c <= 0) {
        ptTok->iStart = iPos;
        ptTok->iEnd = iPos - 1;
        ptTok->iNext = iPos;
        return 0;
    }
    if (c == '"' || c == '\'') {
        size_t sizClose = 0;
        ptTok->bQuoted = 1;
        ptTok->iStart = iPos + 1;
        if (ByteCursor_FindByte(&tCur, (size_t)iPos + 1, (uint8_t)c, &sizClose) == 0) {
            ptTok->iEnd = (int32_t)sizClose - 1;
            ptTok->iNext = (int32_t)sizClose + 1;
        } else {
            ptTok->iEnd = iPos;  // empty
            ptTok->iNext = ptTok->iLimit;
        }
        return 1;
    }
    ptTok->iStart = iPos;
    if (XML_IsDelimiter((char)c)) {
        ptTok->iEnd = iPos;
        ptTok->iNext = iPos + 1;
        return 1;
    }
    ByteCursor_Skip(&tCur, 1);
    c = ByteCursor_Peek(&tCur);
    while (c > 0 && !XML_IsDelimiter((char)c)) {
        ByteCursor_Skip(&tCur, 1);
        c = ByteCursor_Peek(&tCur);
    }
    ptTok->iEnd = (int32_t)ByteCursor_Pos(&tCur) - 1;
    ptTok->iNext = (int32_t)ByteCursor_Pos(&tCur);
    return 1;
}

int XML_TokenIs(const TXMLToken *ptTok, char c)
{
    return !ptTok->bQuoted && ptTok->iEnd == ptTok->iStart && ptTok->pcText[ptTok->iStart] == c;
}

int XML_TokenMatchesName(const TXMLToken *ptTok, const char *pszName)
{
    size_t sizTok = ptTok->iEnd >= ptTok->iStart ? (size_t)(ptTok->iEnd - ptTok->iStart + 1) : 0;
    if (sizTok == 0 || std::strncmp(pszName, ptTok->pcText + ptTok->iStart, sizTok) != 0)
        return 0;
    char cAfter = pszName[sizTok];
    return cAfter == '\0' || cAfter == ' ' || cAfter == '=' || cAfter == '/' || cAfter == '[' || cAfter == ']';
}
