// Reply-header parsing for the HTTP request operation: status line,
// Content-Length and authentication challenges. The header comes from the
// device, so every byte is fetched through a bounded cursor.
#include <cstdio>
#include <cstring>

#include "proto/WireHeader.h"
#include "sdkcommon/ByteCursor.h"
#include "servermanager/HttpHeader.h"

namespace {

// Reads the status, body length, transfer coding and authentication offers out of raw reply-header
// text. Each public function scans the text afresh and keeps nothing between calls, so they may be
// called in any order. For the offers, HttpHeader_GetAuthOffer passes each matching field to
// ParseChallenges, which cuts it up with TakeToken and ReadValue and gathers Digest parameters in
// a draft. The first usable draft is copied into the caller's offer, ready to be answered.
int EqualNoCase(const char *pch, size_t sizLen, const char *pszWord)
{
    TByteCursor t;
    ByteCursor_Init(&t, pch, sizLen);
    return ByteCursor_EqualsNoCase(&t, pszWord, std::strlen(pszWord));
}

int IsSpace(int ch)
{
    return ch == ' ' || ch == '\t';
}

// Visible ASCII without the separators. '=' has to be one of them, because ParseChallenges tells a
// parameter from a scheme name by the '=' behind it.
int IsTokenChar(int ch)
{
    return ch > 0x20 && ch < 0x7f && ch != ',' && ch != '=' && ch != '"' && ch != ';' && ch != ':';
}

void SkipSpaces(TByteCursor &c)
{
    while (IsSpace(ByteCursor_Peek(&c)))
        ByteCursor_Skip(&c, 1);
}

// The token at the cursor, which moves past it.
void TakeToken(TByteCursor &c, TByteCursor *ptTok)
{
    // The token is a view into the header and not a copy, so it lives no longer than that text. If
    // the cursor stands on a separator the token is empty and the cursor has not moved; the caller
    // must then step on itself.
    const uint8_t *pbyStart = ByteCursor_Here(&c);
    size_t sizStart = ByteCursor_Pos(&c);
    while (IsTokenChar(ByteCursor_Peek(&c)))
        ByteCursor_Skip(&c, 1);
    ByteCursor_Init(ptTok, pbyStart, ByteCursor_Pos(&c) - sizStart);
}

// A parameter value (quoted string or token) into pszOut of sizOut bytes.
// 0 when it does not fit or holds a byte that could not be echoed safely
// inside quotes (control bytes, '"' or '\\').
int ReadValue(TByteCursor &c, char *pszOut, size_t sizOut)
{
    size_t sizN = 0;
    int bOk = 1;
    if (ByteCursor_Peek(&c) == '"') {
        ByteCursor_Skip(&c, 1);
        int bClosed = 0;
        // A bad value is still read up to its closing quote, so that the next parameter is found
        // at the right place.
        while (ByteCursor_Left(&c) != 0) {
            int ch = ByteCursor_Peek(&c);
            ByteCursor_Skip(&c, 1);
            if (ch == '"') {
                bClosed = 1;
                break;
            }
            if (ch == '\\') {
                bOk = 0;  // escapes are legal but never needed by devices; refuse them
                // The escaped byte is skipped with its backslash; otherwise \" would look like the
                // end of the value.
                if (ByteCursor_Left(&c) != 0)
                    ByteCursor_Skip(&c, 1);
                continue;
            }
            if (ch < 0x20 || ch == 0x7f)
                bOk = 0;
            // One byte is kept for the terminator: 256 bytes hold 255 characters, and one more
            // drops the rest and fails the value.
            if (sizN + 1 < sizOut)
                pszOut[sizN++] = (char)ch;
            else
                bOk = 0;
        }
        if (!bClosed)
            bOk = 0;
    } else {
        // An unquoted value ends at the first separator. An empty one is accepted as "".
        while (IsTokenChar(ByteCursor_Peek(&c))) {
            if (sizN + 1 < sizOut)
                pszOut[sizN++] = (char)ByteCursor_Peek(&c);
            else
                bOk = 0;
            ByteCursor_Skip(&c, 1);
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
        // Items are compared one by one: "auth-int, auth" is accepted on its second item, while
        // "auth-int" alone is not.
        if (EqualNoCase(pStart, (size_t)(p - pStart), "auth"))
            return 1;
    }
    return 0;
}

// One Digest challenge while it is being read. The flags record that a parameter was present,
// which its text cannot show, since an empty realm is still a realm. bBad refuses the whole
// challenge while reading goes on.
struct TDigestDraft {
    THttpChallenge tChal;
    int bRealm, bNonce, bBad, bQop, bQopAuth, bStale;
};

void Draft_Reset(TDigestDraft &d)
{
    std::memset(&d, 0, sizeof(d));
}

int Draft_Usable(const TDigestDraft &d)
{
    // A missing qop is fine and selects the form without a cnonce, but a qop list that lacks
    // "auth" is not.
    return d.bRealm && d.bNonce && !d.bBad && (!d.bQop || d.bQopAuth);
}

void Offer_TakeDraft(THttpAuthOffer *ptOffer, const TDigestDraft &d)
{
    // The first usable Digest wins; later ones, even from another header line, do not replace it.
    if (!ptOffer->bDigestUsable && Draft_Usable(d)) {
        ptOffer->bDigestUsable = 1;
        ptOffer->bStale = (uint32_t)d.bStale;
        // The draft was zeroed, so the copied nonce count is 0 and HttpAuth_WriteDigest starts the
        // new nonce at 1.
        ptOffer->tDigest = d.tChal;
        // A list such as "auth,auth-int" is answered with the one we speak.
        std::snprintf(ptOffer->tDigest.szQop, sizeof(ptOffer->tDigest.szQop), "%s", d.bQop ? "auth" : "");
    }
}

// One challenge line's value: "Scheme a=b, c="d", Scheme2 ...".
void ParseChallenges(TByteCursor c, THttpAuthOffer *ptOffer)
{
    // In 'Digest realm="a", nonce="b", Basic realm="c"' the word Digest opens a draft, two
    // parameters fill it, and Basic hands it over and sets bBasic. The last realm is read and
    // dropped.
    enum { SCHEME_NONE, SCHEME_DIGEST, SCHEME_OTHER } eScheme = SCHEME_NONE;
    TDigestDraft tDraft;
    Draft_Reset(tDraft);
    // Each turn takes at least one byte: a blank, a comma, a token or a stray byte. That is what
    // ends the loop on malformed input.
    while (ByteCursor_Left(&c) != 0) {
        SkipSpaces(c);
        if (ByteCursor_Peek(&c) == ',') {
            ByteCursor_Skip(&c, 1);
            continue;
        }
        TByteCursor tTok;
        TakeToken(c, &tTok);
        size_t sizTok = ByteCursor_Len(&tTok);
        if (sizTok == 0) {
            ByteCursor_Skip(&c, 1);  // a stray byte: step over it
            continue;
        }
        const char *pchTok = (const char *)ByteCursor_Here(&tTok);
        size_t sizAfterTok = ByteCursor_Pos(&c);
        SkipSpaces(c);
        // Before the first scheme a name with '=' has no challenge to belong to, so it is handled
        // below as an unknown scheme.
        if (ByteCursor_Peek(&c) == '=' && eScheme != SCHEME_NONE) {
            ByteCursor_Skip(&c, 1);
            SkipSpaces(c);
            // Takes the values that are not kept as text; they must be read all the same to get
            // past them.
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
                // A cut realm, nonce or opaque could not be echoed correctly, so it spoils the
                // whole challenge. An unknown parameter that does not fit does no harm.
                if (pszDest != szValue) {
                    if (!bFits)
                        tDraft.bBad = 1;
                } else if (EqualNoCase(pchTok, sizTok, "qop")) {
                    tDraft.bQop = 1;
                    // A list that did not fit counts as not offering "auth"; as bQop is set, the
                    // draft is then unusable.
                    tDraft.bQopAuth = bFits && QopOffersAuth(szValue);
                } else if (EqualNoCase(pchTok, sizTok, "stale")) {
                    tDraft.bStale = bFits && EqualNoCase(szValue, std::strlen(szValue), "true");
                } else if (EqualNoCase(pchTok, sizTok, "algorithm")) {
                    // Only MD5 can be answered, so "MD5-sess" or "SHA-256" spoils the draft.
                    // Without this parameter MD5 is the default.
                    if (!bFits || !EqualNoCase(szValue, std::strlen(szValue), "MD5"))
                        tDraft.bBad = 1;
                }
            }
            continue;
        }
        // A token not followed by '=' starts a new challenge.
        ByteCursor_Seek(&c, sizAfterTok);
        // The finished draft must be handed over before the reset below wipes it.
        if (eScheme == SCHEME_DIGEST)
            Offer_TakeDraft(ptOffer, tDraft);
        Draft_Reset(tDraft);
        if (EqualNoCase(pchTok, sizTok, "Digest")) {
            eScheme = SCHEME_DIGEST;
            // Set as soon as the scheme is named, even if its parameters turn out unusable;
            // bDigestUsable tells the two cases apart.
            ptOffer->bDigest = 1;
        } else {
            if (EqualNoCase(pchTok, sizTok, "Basic"))
                ptOffer->bBasic = 1;
            eScheme = SCHEME_OTHER;
        }
    }
    // No further token follows the last challenge, so its draft is handed over here.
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
    TByteCursor c;
    size_t sizAt = 0;
    char achDigits[3];
    ByteCursor_Init(&c, pchHeader, sizLen);
    // The mark is looked for anywhere in the text, so bytes ahead of the status line do not
    // matter.
    if (ByteCursor_Find(&c, 0, kMark, sizMark, &sizAt) != 0)
        return SMOHTTP_E_NO_STATUS;
    // 9 is the 7 characters of the mark, the minor version digit and one blank: in "HTTP/1.1 200
    // OK" the code starts at offset 9.
    if (ByteCursor_Seek(&c, sizAt + 9) != 0 || ByteCursor_GetBytes(&c, achDigits, 3) != 0)
        return SMOHTTP_E_NO_STATUS;
    uint32_t dwStatus = 0;
    for (char ch : achDigits) {
        if (ch < '0' || ch > '9')
            return SMOHTTP_E_NO_STATUS;
        dwStatus = dwStatus * 10u + (uint32_t)(ch - '0');
    }
    *pdwStatus = dwStatus;
    return S_OK;
}

// Returns 1 with the length, or 0 when the field is missing or unreadable; *pdwLength is then 0 as
// well, so only the return value tells this from a true length of 0.
int HttpHeader_GetContentLength(const char *pchHeader, size_t sizLen, uint32_t *pdwLength)
{
    *pdwLength = 0;
    if (pchHeader == nullptr)
        return 0;
    TByteCursor l;
    if (WireHeader_FindField(pchHeader, sizLen, "Content-Length", WIREHDR_STRICT, &l) != 0)
        return 0;
    SkipSpaces(l);
    uint64_t qwValue = 0;
    size_t sizDigits = 0;
    while (ByteCursor_Peek(&l) >= '0' && ByteCursor_Peek(&l) <= '9') {
        qwValue = qwValue * 10u + (uint64_t)(ByteCursor_Peek(&l) - '0');
        ByteCursor_Skip(&l, 1);
        // Checked after each digit, so the 64-bit value cannot overflow. 4294967295 is the largest
        // accepted, and an eleventh digit is refused even if the leading ones are zeros.
        if (++sizDigits > 10 || qwValue > 0xFFFFFFFFull)
            return 0;
    }
    SkipSpaces(l);
    // Only blanks may follow the digits: "12abc" and "5, 5" are refused rather than read as 12 and
    // 5.
    if (sizDigits == 0 || ByteCursor_Left(&l) != 0)
        return 0;
    *pdwLength = (uint32_t)qwValue;
    return 1;
}

// Returns 0 without a coding, 1 when the last one is "chunked", and -1 for another last coding or
// a field that cannot be read.
int HttpHeader_GetTransferCoding(const char *pchHeader, size_t sizLen)
{
    if (pchHeader == nullptr)
        return 0;
    TByteCursor c;
    TByteCursor l;
    TByteCursor tStart;
    ByteCursor_Init(&c, pchHeader, sizLen);
    (void)ByteCursor_GetLine(&c, &tStart);  // the status line
    int iCoding = 0;
    // Several lines or a list: the codings apply in order, so only the last one frames the body.
    while (WireHeader_NextField(&c, "Transfer-Encoding", WIREHDR_STRICT, &l) == 0) {
        while (ByteCursor_Left(&l) != 0) {
            SkipSpaces(l);
            TByteCursor tCoding;
            TakeToken(l, &tCoding);
            SkipSpaces(l);
            // Each coding replaces the result: "gzip, chunked" ends at 1 and "chunked, gzip" at
            // -1. An empty item, as in ",,", leaves it alone.
            if (ByteCursor_Left(&tCoding) != 0)
                iCoding = ByteCursor_EqualsNoCase(&tCoding, "chunked", 7) ? 1 : -1;
            if (ByteCursor_Peek(&l) == ',')
                ByteCursor_Skip(&l, 1);
            else if (ByteCursor_Left(&l) != 0)
                return -1;  // coding parameters or junk: nothing this reader can undo
        }
    }
    return iCoding;
}

void HttpHeader_GetAuthOffer(const char *pchHeader, size_t sizLen, int bProxy, THttpAuthOffer *ptOffer)
{
    // Cleared once, before all fields: a missing header gives an empty offer, and the challenges
    // of several header lines add up in the same record.
    std::memset(ptOffer, 0, sizeof(*ptOffer));
    if (pchHeader == nullptr)
        return;
    const char *pszName = bProxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    TByteCursor c;
    TByteCursor l;
    ByteCursor_Init(&c, pchHeader, sizLen);
    // ParseChallenges starts a new draft for each field, so a challenge cannot run on from one
    // header line into the next.
    while (WireHeader_NextField(&c, pszName, WIREHDR_STRICT, &l) == 0)
        ParseChallenges(l, ptOffer);
}

SCODE HttpHeader_StatusCode(uint32_t dwStatus)
{
    // Only 200 counts as success; other 2xx codes, redirects and 401 all come out as
    // SMOHTTP_E_STATUS, so a caller that treats them differently must look at the number itself.
    switch (dwStatus) {
    case 200: return S_OK;
    case 404: return SMOHTTP_E_NOT_FOUND;
    case 503: return SMOHTTP_E_UNAVAILABLE;
    case 405: return SMOHTTP_E_METHOD;
    case 500: return SMOHTTP_E_SERVER;
    default: return SMOHTTP_E_STATUS;
    }
}

size_t HttpHeader_FindEnd(const char *pchText, size_t sizLen)
{
    return WireHeader_FindEnd(pchText, sizLen);
}
