// Reply-header parsing for the HTTP request operation: status line,
// Content-Length and authentication challenges. The header comes from the
// device, so every byte is fetched through a bounded cursor.
#include <cstdio>
#include <cstring>

#include "servermanager/HttpHeader.h"

namespace {

struct TCursor {
    const char *pch;
    size_t sizLen;
    size_t sizPos;
};

int Cursor_AtEnd(const TCursor &c) { return c.sizPos >= c.sizLen; }

// The byte at the cursor, or -1 at the end.
int Cursor_Peek(const TCursor &c) { return c.sizPos < c.sizLen ? (unsigned char)c.pch[c.sizPos] : -1; }

char Lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch; }

int EqualNoCase(const char *pch, size_t sizLen, const char *pszWord)
{
    size_t sizWord = std::strlen(pszWord);
    if (sizLen != sizWord)
        return 0;
    for (size_t i = 0; i < sizLen; ++i)
        if (Lower(pch[i]) != Lower(pszWord[i]))
            return 0;
    return 1;
}

int IsSpace(int ch) { return ch == ' ' || ch == '\t'; }

int IsTokenChar(int ch)
{
    return ch > 0x20 && ch < 0x7f && ch != ',' && ch != '=' && ch != '"' && ch != ';' && ch != ':';
}

void SkipSpaces(TCursor &c)
{
    while (IsSpace(Cursor_Peek(c)))
        ++c.sizPos;
}

// One header line: [start, end) without its line break; the cursor moves past it.
int NextLine(TCursor &c, size_t *psizStart, size_t *psizEnd)
{
    if (Cursor_AtEnd(c))
        return 0;
    *psizStart = c.sizPos;
    while (!Cursor_AtEnd(c) && Cursor_Peek(c) != '\n')
        ++c.sizPos;
    size_t sizEnd = c.sizPos;
    if (sizEnd > *psizStart && c.pch[sizEnd - 1] == '\r')
        --sizEnd;
    *psizEnd = sizEnd;
    if (!Cursor_AtEnd(c))
        ++c.sizPos;  // the '\n'
    return 1;
}

// A parameter value (quoted string or token) into pszOut of sizOut bytes.
// 0 when it does not fit or holds a byte that could not be echoed safely
// inside quotes (control bytes, '"' or '\\').
int ReadValue(TCursor &c, char *pszOut, size_t sizOut)
{
    size_t sizN = 0;
    int bOk = 1;
    if (Cursor_Peek(c) == '"') {
        ++c.sizPos;
        int bClosed = 0;
        while (!Cursor_AtEnd(c)) {
            int ch = Cursor_Peek(c);
            ++c.sizPos;
            if (ch == '"') {
                bClosed = 1;
                break;
            }
            if (ch == '\\') {
                bOk = 0;  // escapes are legal but never needed by devices; refuse them
                if (!Cursor_AtEnd(c))
                    ++c.sizPos;
                continue;
            }
            if (ch < 0x20 || ch == 0x7f)
                bOk = 0;
            if (sizN + 1 < sizOut)
                pszOut[sizN++] = (char)ch;
            else
                bOk = 0;
        }
        if (!bClosed)
            bOk = 0;
    } else {
        while (IsTokenChar(Cursor_Peek(c))) {
            if (sizN + 1 < sizOut)
                pszOut[sizN++] = (char)Cursor_Peek(c);
            else
                bOk = 0;
            ++c.sizPos;
        }
    }
    if (sizOut > 0)
        pszOut[sizN < sizOut ? sizN : sizOut - 1] = '\0';
    return bOk;
}

// Whether a comma-separated qop list offers "auth".
int QopOffersAuth(const char *pszList)
{
    const char *p = pszList;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        const char *pStart = p;
        while (*p != '\0' && *p != ',' && *p != ' ' && *p != '\t')
            ++p;
        if (EqualNoCase(pStart, (size_t)(p - pStart), "auth"))
            return 1;
    }
    return 0;
}

struct TDigestDraft {
    THttpChallenge tChal;
    int bRealm, bNonce, bBad, bQop, bQopAuth, bStale;
};

void Draft_Reset(TDigestDraft &d) { std::memset(&d, 0, sizeof(d)); }

int Draft_Usable(const TDigestDraft &d) { return d.bRealm && d.bNonce && !d.bBad && (!d.bQop || d.bQopAuth); }

void Offer_TakeDraft(THttpAuthOffer *ptOffer, const TDigestDraft &d)
{
    if (!ptOffer->bDigestUsable && Draft_Usable(d)) {
        ptOffer->bDigestUsable = 1;
        ptOffer->bStale = (uint32_t)d.bStale;
        ptOffer->tDigest = d.tChal;
        // A list such as "auth,auth-int" is answered with the one we speak.
        std::snprintf(ptOffer->tDigest.szQop, sizeof(ptOffer->tDigest.szQop), "%s", d.bQop ? "auth" : "");
    }
}

// One challenge line's value: "Scheme a=b, c="d", Scheme2 ...".
void ParseChallenges(TCursor c, THttpAuthOffer *ptOffer)
{
    enum { SCHEME_NONE, SCHEME_DIGEST, SCHEME_OTHER } eScheme = SCHEME_NONE;
    TDigestDraft tDraft;
    Draft_Reset(tDraft);
    while (!Cursor_AtEnd(c)) {
        SkipSpaces(c);
        if (Cursor_Peek(c) == ',') {
            ++c.sizPos;
            continue;
        }
        size_t sizStart = c.sizPos;
        while (IsTokenChar(Cursor_Peek(c)))
            ++c.sizPos;
        size_t sizTok = c.sizPos - sizStart;
        if (sizTok == 0) {
            ++c.sizPos;  // a stray byte: step over it
            continue;
        }
        const char *pchTok = c.pch + sizStart;
        size_t sizAfterTok = c.sizPos;
        SkipSpaces(c);
        if (Cursor_Peek(c) == '=' && eScheme != SCHEME_NONE) {
            ++c.sizPos;
            SkipSpaces(c);
            char szValue[256];
            char *pszDest = szValue;
            size_t sizDest = sizeof(szValue);
            if (eScheme == SCHEME_DIGEST) {
                if (EqualNoCase(pchTok, sizTok, "realm")) {
                    pszDest = tDraft.tChal.szRealm;
                    sizDest = sizeof(tDraft.tChal.szRealm);
                    tDraft.bRealm = 1;
                } else if (EqualNoCase(pchTok, sizTok, "nonce")) {
                    pszDest = tDraft.tChal.szNonce;
                    sizDest = sizeof(tDraft.tChal.szNonce);
                    tDraft.bNonce = 1;
                } else if (EqualNoCase(pchTok, sizTok, "opaque")) {
                    pszDest = tDraft.tChal.szOpaque;
                    sizDest = sizeof(tDraft.tChal.szOpaque);
                    tDraft.tChal.bHasOpaque = 1;
                }
            }
            int bFits = ReadValue(c, pszDest, sizDest);
            if (eScheme == SCHEME_DIGEST) {
                if (pszDest != szValue) {
                    if (!bFits)
                        tDraft.bBad = 1;
                } else if (EqualNoCase(pchTok, sizTok, "qop")) {
                    tDraft.bQop = 1;
                    tDraft.bQopAuth = bFits && QopOffersAuth(szValue);
                } else if (EqualNoCase(pchTok, sizTok, "stale")) {
                    tDraft.bStale = bFits && EqualNoCase(szValue, std::strlen(szValue), "true");
                } else if (EqualNoCase(pchTok, sizTok, "algorithm")) {
                    if (!bFits || !EqualNoCase(szValue, std::strlen(szValue), "MD5"))
                        tDraft.bBad = 1;
                }
            }
            continue;
        }
        // A token not followed by '=' starts a new challenge.
        c.sizPos = sizAfterTok;
        if (eScheme == SCHEME_DIGEST)
            Offer_TakeDraft(ptOffer, tDraft);
        Draft_Reset(tDraft);
        if (EqualNoCase(pchTok, sizTok, "Digest")) {
            eScheme = SCHEME_DIGEST;
            ptOffer->bDigest = 1;
        } else {
            if (EqualNoCase(pchTok, sizTok, "Basic"))
                ptOffer->bBasic = 1;
            eScheme = SCHEME_OTHER;
        }
    }
    if (eScheme == SCHEME_DIGEST)
        Offer_TakeDraft(ptOffer, tDraft);
}

}  // namespace

SCODE HttpHeader_GetStatus(const char *pchHeader, size_t sizLen, uint32_t *pdwStatus)
{
    static const char kMark[] = "HTTP/1.";
    const size_t sizMark = sizeof(kMark) - 1;
    *pdwStatus = 0;
    if (pchHeader == nullptr)
        return SMOHTTP_E_NO_STATUS;
    for (size_t i = 0; i + sizMark <= sizLen; ++i) {
        if (std::memcmp(pchHeader + i, kMark, sizMark) != 0)
            continue;
        if (i + 12 > sizLen)
            return SMOHTTP_E_NO_STATUS;
        uint32_t dwStatus = 0;
        for (size_t k = i + 9; k < i + 12; ++k) {
            char ch = pchHeader[k];
            if (ch < '0' || ch > '9')
                return SMOHTTP_E_NO_STATUS;
            dwStatus = dwStatus * 10u + (uint32_t)(ch - '0');
        }
        *pdwStatus = dwStatus;
        return S_OK;
    }
    return SMOHTTP_E_NO_STATUS;
}

int HttpHeader_GetContentLength(const char *pchHeader, size_t sizLen, uint32_t *pdwLength)
{
    *pdwLength = 0;
    if (pchHeader == nullptr)
        return 0;
    TCursor c = {pchHeader, sizLen, 0};
    size_t sizStart = 0, sizEnd = 0;
    int bFirst = 1;
    while (NextLine(c, &sizStart, &sizEnd)) {
        if (bFirst) {  // the status line
            bFirst = 0;
            continue;
        }
        TCursor l = {pchHeader, sizEnd, sizStart};
        while (IsTokenChar(Cursor_Peek(l)))
            ++l.sizPos;
        if (!EqualNoCase(pchHeader + sizStart, l.sizPos - sizStart, "Content-Length") || Cursor_Peek(l) != ':')
            continue;
        ++l.sizPos;
        SkipSpaces(l);
        uint64_t qwValue = 0;
        size_t sizDigits = 0;
        while (Cursor_Peek(l) >= '0' && Cursor_Peek(l) <= '9') {
            qwValue = qwValue * 10u + (uint64_t)(Cursor_Peek(l) - '0');
            ++l.sizPos;
            if (++sizDigits > 10 || qwValue > 0xFFFFFFFFull)
                return 0;
        }
        SkipSpaces(l);
        if (sizDigits == 0 || !Cursor_AtEnd(l))
            return 0;
        *pdwLength = (uint32_t)qwValue;
        return 1;
    }
    return 0;
}

void HttpHeader_GetAuthOffer(const char *pchHeader, size_t sizLen, int bProxy, THttpAuthOffer *ptOffer)
{
    std::memset(ptOffer, 0, sizeof(*ptOffer));
    if (pchHeader == nullptr)
        return;
    const char *pszName = bProxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    TCursor c = {pchHeader, sizLen, 0};
    size_t sizStart = 0, sizEnd = 0;
    while (NextLine(c, &sizStart, &sizEnd)) {
        TCursor l = {pchHeader, sizEnd, sizStart};
        while (IsTokenChar(Cursor_Peek(l)))
            ++l.sizPos;
        if (!EqualNoCase(pchHeader + sizStart, l.sizPos - sizStart, pszName) || Cursor_Peek(l) != ':')
            continue;
        ++l.sizPos;
        ParseChallenges(l, ptOffer);
    }
}

SCODE HttpHeader_StatusCode(uint32_t dwStatus)
{
    switch (dwStatus) {
    case 200: return S_OK;
    case 404: return SMOHTTP_E_NOT_FOUND;
    case 503: return SMOHTTP_E_UNAVAILABLE;
    case 405: return SMOHTTP_E_METHOD;
    case 500: return SMOHTTP_E_SERVER;
    default: return SMOHTTP_E_STATUS;
    }
}
