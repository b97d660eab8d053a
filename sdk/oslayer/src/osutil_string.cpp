// Text helpers. Inputs are the SDK's own terminated texts; every write is
// bounded by the size the caller gives.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "oslayer/OSUtil.h"

// Handles terminated byte texts: trimming, formatting, copying, hex parsing, comparing, searching,
// replacing and filling. The functions keep no state of their own, though the random filler
// reseeds the C library's shared generator. Searching and replacing take care not to match the
// second byte of a double-byte character, each by its own test.
SCODE OSString_TrimNewline(char *pszText)
{
    SCODE scResult = S_OK;
    if (pszText == nullptr) {
        scResult = ERR_INVALID_ARG;
    } else {
        size_t sizLen = std::strlen(pszText);
        if (sizLen > 0 && pszText[sizLen - 1] == '\n')
            pszText[sizLen - 1] = '\0';
    }
    return scResult;
}

// Returns the length the whole text needs, even when it was cut, so a result of sizBuf or more
// means truncation. A null buffer with size 0 just measures.
int OSString_Format(char *pszBuf, size_t sizBuf, const char *pszFormat, ...)
{
    int iLen = -1;
    if (pszFormat != nullptr && (pszBuf != nullptr || sizBuf == 0)) {
        va_list ap;
        va_start(ap, pszFormat);
        iLen = std::vsnprintf(pszBuf, sizBuf, pszFormat, ap);
        va_end(ap);
        if (sizBuf > 0)
            pszBuf[sizBuf - 1] = '\0';
    }
    return iLen;
}

// Cuts a text that is too long, without reporting it. strncpy fills the rest with zeros, so all
// sizDst bytes are written.
char *OSString_Copy(char *pszDst, const char *pszSrc, size_t sizDst)
{
    if (pszDst != nullptr && sizDst > 0) {
        if (pszSrc == nullptr)
            std::memset(pszDst, 0, sizDst);
        else
            std::strncpy(pszDst, pszSrc, sizDst);
        pszDst[sizDst - 1] = '\0';
    }
    return pszDst;
}

// An empty text counts as ASCII, a null one does not.
int OSString_IsASCII(const char *pszText)
{
    int bAscii = pszText != nullptr;
    for (const char *pc = pszText; bAscii && *pc != '\0'; pc++) {
        if ((unsigned char)*pc & 0x80u)
            bAscii = 0;
    }
    return bAscii;
}

int OSString_HexDigitValue(int iChar)
{
    int iValue = -1;
    if (iChar >= '0' && iChar <= '9')
        iValue = iChar - '0';
    else if (iChar >= 'a' && iChar <= 'f')
        iValue = iChar - 'a' + 10;
    else if (iChar >= 'A' && iChar <= 'F')
        iValue = iChar - 'A' + 10;
    return iValue;
}

// Stops at the first character that is not a hex digit: "1F" gives 31, but "0x1F" gives 0. Beyond
// 16 digits the earliest ones are shifted out.
uint64_t OSString_ParseHex64(const char *pszText)
{
    uint64_t qwValue = 0;
    for (const char *pc = pszText; pc != nullptr && OSString_HexDigitValue((unsigned char)*pc) >= 0; pc++)
        qwValue = (qwValue << 4) | (uint64_t)OSString_HexDigitValue((unsigned char)*pc);
    return qwValue;
}

// Returns 1 when A is not greater than B, otherwise 0; it is not a three-way result. A shorter
// text is smaller, so "9" comes before "10". Null counts as empty.
int OSString_CompareLengthFirst(const char *pszA, const char *pszB)
{
    if (pszA == nullptr)
        pszA = "";
    if (pszB == nullptr)
        pszB = "";
    size_t sizA = std::strlen(pszA);
    size_t sizB = std::strlen(pszB);
    int bNotSmaller = 0;
    if (sizA != sizB)
        bNotSmaller = sizB > sizA;
    else
        bNotSmaller = std::memcmp(pszB, pszA, sizA) >= 0;  // memcmp compares unsigned bytes
    return bNotSmaller;
}

SCODE OSString_HasChar(const char *pszText, char chFind, int *pbFound)
{
    SCODE scResult = S_OK;
    if (pszText == nullptr || pbFound == nullptr) {
        scResult = ERR_INVALID_ARG;
    } else {
        *pbFound = 0;
        for (size_t i = 0; pszText[i] != '\0' && *pbFound == 0; i++) {
            // A byte after a high-bit byte is taken as the second half of a character and does not
            // match.
            if (pszText[i] == chFind && (i == 0 || !((unsigned char)pszText[i - 1] & 0x80u)))
                *pbFound = 1;
        }
    }
    return scResult;
}

// Whether byTrail completes a double-byte character led by byLead.
static bool IsDoubleByteTrail(unsigned char byLead, unsigned char byTrail)
{
    bool bLowTrail = byTrail >= 0x41 && byTrail <= 0x7D;
    bool bHighTrail = byTrail >= 0xA2 && byTrail <= 0xFD;
    if ((byLead >= 0xA1 && byLead <= 0xC5) || (byLead >= 0xC9 && byLead <= 0xF9))
        return bLowTrail || bHighTrail;
    if (byLead == 0xC6)
        return bLowTrail;
    return false;
}

// Works in one pass and does not search the inserted text again. Replacing "." by "::" in "a.b"
// gives "a::b" and needs 5 bytes. If the output is too small, the part that fits is kept and
// terminated, with ERR_INVALID_ARG. The buffers must not overlap.
SCODE OSString_ReplaceAll(char *pszDst, size_t sizDst, const char *pszSrc, const char *pszFind, const char *pszReplace)
{
    SCODE scResult = S_OK;
    if (pszDst == nullptr || sizDst == 0 || pszSrc == nullptr || pszFind == nullptr || pszReplace == nullptr)
        scResult = ERR_INVALID_ARG;
    if (scResult == S_OK) {
        size_t sizFind = std::strlen(pszFind);
        size_t sizRepl = std::strlen(pszReplace);
        size_t sizOut = 0;
        size_t i = 0;
        while (pszSrc[i] != '\0' && scResult == S_OK) {
            bool bTrail = i > 0 && IsDoubleByteTrail((unsigned char)pszSrc[i - 1], (unsigned char)pszSrc[i]);
            const char *pcPiece = pszSrc + i;
            size_t sizPiece = 1;
            // An empty search text must not match, since i would then never advance.
            if (sizFind > 0 && !bTrail && std::strncmp(pszSrc + i, pszFind, sizFind) == 0) {
                pcPiece = pszReplace;
                sizPiece = sizRepl;
                i += sizFind;
            } else {
                i++;
            }
            // sizOut stays at or below sizDst - 1, so this subtraction cannot wrap and the
            // terminator has room.
            if (sizDst - 1 - sizOut < sizPiece) {
                sizPiece = sizDst - 1 - sizOut;
                scResult = ERR_INVALID_ARG;
            }
            std::memcpy(pszDst + sizOut, pcPiece, sizPiece);
            sizOut += sizPiece;
        }
        pszDst[sizOut] = '\0';
    }
    return scResult;
}

// Fills the buffer with one repeated random letter. A terminator kind writes to pszBuf[dwLength],
// so the buffer then needs dwLength + 1 bytes; another kind adds nothing.
SCODE OSString_Random(uint32_t dwLength, int bScatter, char chScatter, int iTermKind, char *pszBuf)
{
    SCODE scResult = S_OK;
    if (pszBuf == nullptr || dwLength == 0) {
        scResult = ERR_INVALID_ARG;
    } else {
        // A varying filler for tests and padding, never a secret.
        std::srand((unsigned)std::time(nullptr));
        std::memset(pszBuf, 'A' + std::rand() % 26, dwLength);
        if (bScatter) {
            // Places at least one byte and goes on with a chance of three in four; a position can
            // be hit twice.
            do {
                char chPut = chScatter;
                if (chPut == 0) {
                    int iPick = std::rand() % 160;  // 0x80..0xFF, then 1..32
                    chPut = (char)(iPick < 128 ? 0x80 + iPick : iPick - 127);
                }
                pszBuf[(uint32_t)std::rand() % dwLength] = chPut;
            } while (std::rand() % 4 != 0);
        }
        if (iTermKind == OSSTRING_RANDOM_TERM_ZERO)
            pszBuf[dwLength] = '\0';
        else if (iTermKind == OSSTRING_RANDOM_TERM_ONE)
            pszBuf[dwLength] = '\1';
        else if (iTermKind == OSSTRING_RANDOM_TERM_A)
            pszBuf[dwLength] = 'A';
    }
    return scResult;
}
