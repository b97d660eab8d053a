// Reading an answer: the status line, the header lines the client acts on, challenges and chunk
// headers. Every byte comes from a server nobody here controls, so all of it goes through the
// bounded cursor and nothing relies on a terminator.
#include <cstring>

#include "HTTPClientPriv.h"
#include "proto/WireHeader.h"
#include "sdkcommon/ByteCursor.h"

// Turns the bytes of a server's answer into the fields of THTTPAnswer and decodes chunk headers.
// After HTTPAnswer_Reset the caller passes one line at a time to HTTPAnswer_ReadLine, which takes
// the first as the status line and later ones as header fields. Authentication lines go on to
// HTTPAnswer_ReadChallenge, which decides whether a Digest offer can be answered. HTTPChunk_Parse
// stands apart and keeps no state between calls.
int32_t HTTPAnswer_StatusIndex(uint32_t dwStatus)
{
    if (dwStatus == 100 || dwStatus == 101)
        return (int32_t)(dwStatus - 100 + 1);
    if (dwStatus >= 200 && dwStatus <= 206)
        return (int32_t)(dwStatus - 200 + 3);
    // 300 to 306 give 10 to 16. By the same sum 307 would be 17, the index of 400, so it shares 16
    // with 306.
    if (dwStatus >= 300 && dwStatus <= 307)
        return dwStatus == 307 ? 16 : (int32_t)(dwStatus - 300 + 10);
    if (dwStatus >= 400 && dwStatus <= 417)
        return (int32_t)(dwStatus - 400 + 17);
    if (dwStatus >= 500 && dwStatus <= 506)
        return (int32_t)(dwStatus - 500 + 35);
    if (dwStatus == 510)
        return 41;
    // 0 stands for a status without an index, for example 418.
    return 0;
}

// The zeroed bStatusSeen makes the next line count as a status line. iConnection is 1 for
// keep-alive, 0 for close and -1 while the server has said neither, so zero alone would mean
// close.
void HTTPAnswer_Reset(THTTPAnswer *ptAnswer)
{
    std::memset(ptAnswer, 0, sizeof(*ptAnswer));
    ptAnswer->iConnection = -1;
}

static int IsSpace(int c)
{
    return c == ' ' || c == '\t';
}

static void SkipSpaces(TByteCursor *ptCur)
{
    while (IsSpace(ByteCursor_Peek(ptCur)))
        ByteCursor_Skip(ptCur, 1);
}

// 1 and the cursor past "name" and the spaces after it when the line starts so (no case).
static int TakePrefix(TByteCursor *ptCur, const char *pszPrefix)
{
    size_t sizLen = std::strlen(pszPrefix);
    if (!ByteCursor_StartsNoCase(ptCur, pszPrefix, sizLen))
        return 0;
    ByteCursor_Skip(ptCur, sizLen);
    SkipSpaces(ptCur);
    return 1;
}

// The rest of the line without trailing blanks.
static void TrimEnd(TByteCursor *ptCur)
{
    // Only the cursor's length shrinks; the bytes stay untouched, and the limit at sizPos stops a
    // blank line from running backwards.
    while (ptCur->sizLen > ptCur->sizPos && IsSpace(ptCur->pbyData[ptCur->sizLen - 1]))
        --ptCur->sizLen;
}

static int TakeDecimal(TByteCursor *ptCur, unsigned long dwMax, unsigned long *pdw)
{
    TrimEnd(ptCur);
    return ByteCursor_ToUInt(ptCur, 10, dwMax, pdw);
}

static int ReadStatusLine(THTTPAnswer *ptAnswer, TByteCursor *ptCur)
{
    uint8_t aby[13];
    // Twelve bytes are exactly "HTTP/1.1 200"; the reason text after it is optional.
    if (ByteCursor_GetBytes(ptCur, aby, 12) != 0)
        return -1;
    if (std::memcmp(aby, "HTTP/", 5) != 0 || aby[5] < '0' || aby[5] > '9' || aby[6] != '.' || aby[7] < '0' ||
        aby[7] > '9' || aby[8] != ' ')
        return -1;
    uint32_t dwStatus = 0;
    for (int i = 9; i < 12; ++i) {
        if (aby[i] < '0' || aby[i] > '9')
            return -1;
        dwStatus = dwStatus * 10 + (uint32_t)(aby[i] - '0');
    }
    // The code must end after three digits, so "HTTP/1.1 2000" is refused rather than read as 200.
    int iNext = ByteCursor_Peek(ptCur);
    if (iNext != -1 && iNext != ' ')
        return -1;
    // Set only after every check has passed: after a malformed line the next one is again expected
    // to be a status line.
    ptAnswer->bStatusSeen = 1;
    ptAnswer->dwStatus = dwStatus;
    ptAnswer->iStatusIndex = HTTPAnswer_StatusIndex(dwStatus);
    return 0;
}

static int ValueIs(TByteCursor *ptCur, const char *pszWord)
{
    return ByteCursor_StartsNoCase(ptCur, pszWord, std::strlen(pszWord));
}

static void ReadChallengeLine(THTTPChallenge *ptChallenge, TByteCursor *ptCur)
{
    if (TakePrefix(ptCur, "Digest ")) {
        // Parsed into a temporary so that an unusable offer does not overwrite a good one.
        THTTPChallenge t;
        HTTPAnswer_ReadChallenge(&t, (const char *)ByteCursor_Here(ptCur), ByteCursor_Left(ptCur));
        // The first usable Digest offer of an answer is the one answered.
        if (t.bDigest && !ptChallenge->bDigest) {
            // The assignment replaces the whole structure, and the fresh one has bBasic 0, so an
            // earlier Basic offer has to be carried over.
            int bBasic = ptChallenge->bBasic;
            *ptChallenge = t;
            ptChallenge->bBasic = bBasic;
        }
    } else if (ByteCursor_EqualsNoCase(ptCur, "Basic", 5) || TakePrefix(ptCur, "Basic ")) {
        ptChallenge->bBasic = 1;
    }
}

// Returns -1 only for a bad status line. Unknown fields and unreadable values are passed over with
// 0, leaving the answer as it was.
int HTTPAnswer_ReadLine(THTTPAnswer *ptAnswer, const char *pchLine, size_t sizLen)
{
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pchLine, sizLen);
    if (!ptAnswer->bStatusSeen)
        return ReadStatusLine(ptAnswer, &tCur);
    // Cleared on every header line, so the flag holds only directly after the Server line was
    // read.
    ptAnswer->bVideoServer = 0;
    unsigned long dw = 0;
    // The maker's own lines carry a blank before the colon ("SID :").
    auto Field = [&tCur](const char *pszName) {
        // tCur moves to the value only on a match, so each failed name leaves the line whole for
        // the next one.
        TByteCursor tValue;
        if (!WireHeader_MatchField(&tCur, pszName, WIREHDR_STRICT, &tValue))
            return false;
        tCur = tValue;
        return true;
    };
    if (Field("Content-Length")) {
        // A value that is not a plain number is not trusted: the body then runs to the close.
        if (TakeDecimal(&tCur, 0xFFFFFFFFul, &dw) == 0) {
            ptAnswer->bContentLength = 1;
            ptAnswer->dwContentLength = (uint32_t)dw;
        }
    } else if (Field("Transfer-Encoding")) {
        // Looks at the last seven characters: "gzip, chunked" matches, "chunked, gzip" ends in "d,
        // gzip" and does not.
        TrimEnd(&tCur);
        // Only a coding list that ends in chunked is chunked framing.
        if (ByteCursor_Left(&tCur) >= 7 && ByteCursor_Seek(&tCur, tCur.sizLen - 7) == 0 && ValueIs(&tCur, "chunked"))
            ptAnswer->bChunked = 1;
    } else if (Field("WWW-Authenticate")) {
        ReadChallengeLine(&ptAnswer->tServer, &tCur);
    } else if (Field("Proxy-Authenticate")) {
        ReadChallengeLine(&ptAnswer->tProxy, &tCur);
    } else if (Field("SID ")) {
        // The limit keeps the value positive after the cast to int32_t.
        if (TakeDecimal(&tCur, 0x7FFFFFFFul, &dw) == 0)
            ptAnswer->iSessionId = (int32_t)dw;
    } else if (Field("Audio Mode ")) {
        static const char *const s_apszModes[] = {"None", "Full Duplex", "Half Duplex", "Talk Only", "Listen Only"};
        // The mode is the table position plus one, so "Half Duplex" gives 3 and 0 remains for a
        // mode not given or not known.
        for (int i = 0; i < 5; ++i)
            if (ValueIs(&tCur, s_apszModes[i]))
                ptAnswer->iAudioMode = i + 1;
    } else if (Field("Privilege ")) {
        if (TakeDecimal(&tCur, 0x7FFFFFFFul, &dw) == 0)
            ptAnswer->iPrivilege = (int32_t)dw;
    } else if (Field("Server")) {
        TrimEnd(&tCur);
        size_t sizCopy = ByteCursor_Left(&tCur);
        if (sizCopy > HTTPCLIENT_SERVER_SIZE - 1)
            sizCopy = HTTPCLIENT_SERVER_SIZE - 1;
        ByteCursor_CopyText(&tCur, ByteCursor_Pos(&tCur), sizCopy, ptAnswer->szServer, sizeof(ptAnswer->szServer));
        ptAnswer->bVideoServer = sizCopy >= 20 && ValueIs(&tCur, HTTPCLIENT_VIDEO_SERVER);
    } else if (Field("Connection")) {
        if (ValueIs(&tCur, "Keep-Alive"))
            ptAnswer->iConnection = 1;
        else if (ValueIs(&tCur, "close"))
            ptAnswer->iConnection = 0;
    }
    return 0;
}

// Copies a token or quoted-string value (escapes undone) into pszOut; -1 when it does not fit
// or is malformed.
static int TakeParamValue(TByteCursor *ptCur, char *pszOut, size_t sizOut)
{
    size_t n = 0;
    uint8_t by = 0;
    pszOut[0] = '\0';
    if (ByteCursor_Peek(ptCur) == '"') {
        ByteCursor_Skip(ptCur, 1);
        for (;;) {
            if (ByteCursor_GetU8(ptCur, &by) != 0)
                return -1;
            if (by == '"')
                break;
            // The byte after a backslash is taken as it is, so an escaped quote does not end the
            // value.
            if (by == '\\' && ByteCursor_GetU8(ptCur, &by) != 0)
                return -1;
            // Leaves room for the terminator: a buffer of 4 takes three characters and refuses the
            // fourth.
            if (n + 1 >= sizOut)
                return -1;
            pszOut[n++] = (char)by;
        }
    } else {
        // A bare token ends at a comma or blank, which is left for the caller's loop to skip.
        while (ByteCursor_PeekU8(ptCur, &by) == 0 && by != ',' && !IsSpace(by)) {
            if (n + 1 >= sizOut)
                return -1;
            pszOut[n++] = (char)by;
            ByteCursor_Skip(ptCur, 1);
        }
    }
    pszOut[n] = '\0';
    return 0;
}

// 1 when the comma-separated list offers the token "auth".
static int OffersAuth(const char *pszList)
{
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pszList, std::strlen(pszList));
    while (ByteCursor_Left(&tCur) > 0) {
        SkipSpaces(&tCur);
        // sizEnd starts as the end of the list, which serves the last token, as no comma follows
        // it.
        size_t sizStart = ByteCursor_Pos(&tCur), sizEnd = tCur.sizLen;
        ByteCursor_FindByte(&tCur, sizStart, ',', &sizEnd);
        size_t sizTok = sizEnd - sizStart;
        while (sizTok > 0 && IsSpace(tCur.pbyData[sizStart + sizTok - 1]))
            --sizTok;
        // The length test keeps "auth-int" from passing as "auth"; in "auth-int, auth" the second
        // token matches.
        if (sizTok == 4 && ByteCursor_StartsNoCase(&tCur, "auth", 4))
            return 1;
        ByteCursor_Seek(&tCur, sizEnd < tCur.sizLen ? sizEnd + 1 : sizEnd);
    }
    return 0;
}

void HTTPAnswer_ReadChallenge(THTTPChallenge *ptChallenge, const char *pchLine, size_t sizLen)
{
    // Also keeps the texts terminated when TakeParamValue fails half way, since it does not write
    // a character into the last byte.
    std::memset(ptChallenge, 0, sizeof(*ptChallenge));
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pchLine, sizLen);
    char szQopList[64] = "";
    char szAlgorithm[32] = "";
    int bQop = 0, bNonce = 0, bBad = 0;
    char szName[32];
    char szSkip[HTTPCLIENT_NONCE_SIZE];
    while (!bBad) {
        while (IsSpace(ByteCursor_Peek(&tCur)) || ByteCursor_Peek(&tCur) == ',')
            ByteCursor_Skip(&tCur, 1);
        if (ByteCursor_Left(&tCur) == 0)
            break;
        size_t n = 0;
        uint8_t by = 0;
        while (ByteCursor_PeekU8(&tCur, &by) == 0 && by != '=' && !IsSpace(by) && by != ',') {
            // A longer name is cut but read to its end. Cut to 31 characters it equals none of the
            // known names, so its value is skipped.
            if (n + 1 < sizeof(szName))
                szName[n++] = (char)ByteCursor_Lower(by);
            ByteCursor_Skip(&tCur, 1);
        }
        szName[n] = '\0';
        SkipSpaces(&tCur);
        if (ByteCursor_GetU8(&tCur, &by) != 0 || by != '=') {
            bBad = 1;
            break;
        }
        SkipSpaces(&tCur);
        int iRc = 0;
        if (std::strcmp(szName, "realm") == 0)
            iRc = TakeParamValue(&tCur, ptChallenge->szRealm, sizeof(ptChallenge->szRealm));
        else if (std::strcmp(szName, "nonce") == 0)
            iRc = TakeParamValue(&tCur, ptChallenge->szNonce, sizeof(ptChallenge->szNonce)), bNonce = 1;
        else if (std::strcmp(szName, "opaque") == 0)
            iRc = TakeParamValue(&tCur, ptChallenge->szOpaque, sizeof(ptChallenge->szOpaque));
        else if (std::strcmp(szName, "qop") == 0)
            iRc = TakeParamValue(&tCur, szQopList, sizeof(szQopList)), bQop = 1;
        else if (std::strcmp(szName, "algorithm") == 0)
            iRc = TakeParamValue(&tCur, szAlgorithm, sizeof(szAlgorithm));
        else
            iRc = TakeParamValue(&tCur, szSkip, sizeof(szSkip));
        if (iRc != 0)
            bBad = 1;
    }
    // A missing algorithm counts as MD5. Setting bit 0x20 lowers a letter, so "MD5" and "md5" both
    // pass, while "MD5-sess" fails on its length.
    int bMd5 = szAlgorithm[0] == '\0' || (std::strlen(szAlgorithm) == 3 && (szAlgorithm[0] | 0x20) == 'm' &&
                                          (szAlgorithm[1] | 0x20) == 'd' && szAlgorithm[2] == '5');
    // Without a qop parameter szQop stays empty and the challenge may still be used.
    if (bQop) {
        if (OffersAuth(szQopList))
            std::memcpy(ptChallenge->szQop, "auth", 5);
        else
            bBad = 1;  // auth-int alone: a response we cannot give
    }
    // These texts go back to the server inside a request header, so each must pass
    // HTTPText_IsClean, and a challenge without a nonce cannot be answered.
    ptChallenge->bDigest = !bBad && bMd5 && bNonce && ptChallenge->szNonce[0] != '\0' &&
                           HTTPText_IsClean(ptChallenge->szRealm) && HTTPText_IsClean(ptChallenge->szNonce) &&
                           HTTPText_IsClean(ptChallenge->szOpaque);
}

static int HexValue(uint8_t by)
{
    if (by >= '0' && by <= '9')
        return by - '0';
    by = ByteCursor_Lower(by);
    if (by >= 'a' && by <= 'f')
        return by - 'a' + 10;
    return -1;
}

// 0 with the next line (without CRLF or LF) and the cursor past it; 1 when no line end is there.
static int NextLine(TByteCursor *ptCur, TByteCursor *ptLine)
{
    size_t sizLf = 0;
    if (ByteCursor_FindByte(ptCur, ByteCursor_Pos(ptCur), '\n', &sizLf) != 0)
        return 1;
    size_t sizEnd = sizLf;
    // The carriage return is looked for only when the line has at least one byte, so the check
    // does not reach before the cursor.
    if (sizEnd > ByteCursor_Pos(ptCur) && ptCur->pbyData[sizEnd - 1] == '\r')
        --sizEnd;
    ByteCursor_Init(ptLine, ptCur->pbyData + ByteCursor_Pos(ptCur), sizEnd - ByteCursor_Pos(ptCur));
    ByteCursor_Seek(ptCur, sizLf + 1);
    return 0;
}

// On HTTPCHUNK_MORE psizUsed is not set; the caller passes the same bytes again with more behind
// them, and parsing starts afresh.
int HTTPChunk_Parse(const uint8_t *pbyData, size_t sizLen, int bAfterData, uint32_t *pdwSize, size_t *psizUsed)
{
    TByteCursor tCur, tLine;
    ByteCursor_Init(&tCur, pbyData, sizLen);
    if (bAfterData) {
        // Only the line end that closes the previous chunk may stand here, two bytes at most. A
        // lone "\r" waits for more; three bytes without a line feed are an error.
        if (NextLine(&tCur, &tLine) != 0)
            return ByteCursor_Left(&tCur) > 2 ? HTTPCHUNK_BAD : HTTPCHUNK_MORE;
        if (ByteCursor_Left(&tLine) != 0)
            return HTTPCHUNK_BAD;  // data longer than its chunk size said
    }
    if (NextLine(&tCur, &tLine) != 0)
        return HTTPCHUNK_MORE;
    uint64_t qwSize = 0;
    int iDigits = 0, iHex = 0;
    while ((iHex = HexValue((uint8_t)ByteCursor_Peek(&tLine))) >= 0 && ByteCursor_Left(&tLine) > 0) {
        qwSize = qwSize * 16 + (uint64_t)iHex;
        // Checked at each digit, so the 64-bit value cannot wrap: "1A" goes 1, then 1 * 16 + 10 =
        // 26. The digit limit also stops endless leading zeros.
        if (qwSize > 0x7FFFFFFFu || ++iDigits > 16)
            return HTTPCHUNK_BAD;
        ByteCursor_Skip(&tLine, 1);
    }
    if (iDigits == 0)
        return HTTPCHUNK_BAD;
    SkipSpaces(&tLine);
    // A chunk extension after ';' is ignored; "1A;x" is accepted and "1Ax" is not.
    if (ByteCursor_Left(&tLine) > 0 && ByteCursor_Peek(&tLine) != ';')
        return HTTPCHUNK_BAD;
    *pdwSize = (uint32_t)qwSize;
    if (qwSize > 0) {
        *psizUsed = ByteCursor_Pos(&tCur);
        return HTTPCHUNK_DATA;
    }
    // The last chunk: trailer lines up to the empty line.
    for (;;) {
        // If the trailer is incomplete, the size line is read again on the next call. A bare
        // "0\r\n\r\n" ends here with 5 bytes used.
        if (NextLine(&tCur, &tLine) != 0)
            return HTTPCHUNK_MORE;
        if (ByteCursor_Left(&tLine) == 0)
            break;
    }
    *psizUsed = ByteCursor_Pos(&tCur);
    return HTTPCHUNK_LAST;
}
