// Reading an HTTPS reply: blocks from the TLS layer into one buffer, the
// header judged by the shared end-of-header rule, and the body by its
// framing. Chunked framing is strict: hex sizes of bounded length,
// extensions skipped, the line end after each chunk required, trailers
// bounded. Only the peer's TLS close ends a body that names no length; a
// bare TCP end is a cut reply.
#include "SSLCommonFunc_Reply.h"

#include <cstdlib>
#include <cstring>

#include "ServerControllerPlain.h"
#include "oslayer/OSClock.h"
#include "sdkcommon/ByteCursor.h"
#include "servermanager/DeviceOps.h"
#include "servermanager/HttpHeader.h"

uint64_t ScHttps_DeadlineFrom(uint32_t dwTimeoutMs)
{
    return OSClock_GetMs() + ScDev_DeadlineMs(dwTimeoutMs);
}

static SCODE ReadConn(void *pvSource, void *pvBuffer, int32_t iLength, uint32_t dwTimeoutMs)
{
    return SSLSocket_Read((TSSLSocket)pvSource, pvBuffer, iLength, dwTimeoutMs);
}

void ScHttpsReader_InitSource(TScHttpsReader *ptReader, PFScHttpsRead pfRead, void *pvSource, uint32_t dwIdleMs,
                              uint64_t qwDeadlineMs)
{
    std::memset(ptReader, 0, sizeof(*ptReader));
    ptReader->pfRead = pfRead;
    ptReader->pvSource = pvSource;
    ptReader->dwIdleMs = dwIdleMs;
    ptReader->qwDeadlineMs = qwDeadlineMs;
}

void ScHttpsReader_Init(TScHttpsReader *ptReader, TSSLSocket hConn, uint32_t dwIdleMs, uint64_t qwDeadlineMs)
{
    ScHttpsReader_InitSource(ptReader, ReadConn, hConn, dwIdleMs, qwDeadlineMs);
}

void ScHttpsReader_Reset(TScHttpsReader *ptReader)
{
    ptReader->dwPos = ptReader->dwLen = ptReader->dwHeaderLen = 0;
    ptReader->eFraming = SC_BODY_LENGTH;
    ptReader->dwLeft = ptReader->dwBodyLen = 0;
    ptReader->bEnded = 0;
}

uint32_t ScHttpsReader_StepTimeout(const TScHttpsReader *ptReader)
{
    uint64_t qwLeft = OSClock_MsUntil(ptReader->qwDeadlineMs);
    return qwLeft < ptReader->dwIdleMs ? (uint32_t)qwLeft : ptReader->dwIdleMs;
}

// One read from the source; a trickle that outlives the deadline ends here.
static SCODE Pull(TScHttpsReader *ptReader, char *pch, uint32_t dwCap, uint32_t *pdwGot)
{
    *pdwGot = 0;
    uint32_t dwWait = ScHttpsReader_StepTimeout(ptReader);
    if (dwWait == 0)
        return SMOHTTP_E_DEADLINE;
    SCODE sc = ptReader->pfRead(ptReader->pvSource, pch, (int32_t)dwCap, dwWait);
    if (sc == SSLSOCKET_E_TIMEOUT && ScHttpsReader_StepTimeout(ptReader) == 0)
        return SMOHTTP_E_DEADLINE;
    if (SCODE_FAILED(sc))
        return sc;
    if (sc <= 0 || (uint32_t)sc > dwCap)
        return SSLSOCKET_E_IO;  // a source that says it read nothing, or more than asked
    *pdwGot = (uint32_t)sc;
    return S_OK;
}

// The peer's end where more was due: a cut reply, whichever way it ended.
static SCODE Cut(SCODE sc)
{
    return sc == SSLSOCKET_E_PEER_CLOSED || sc == SSLSOCKET_E_SYSTEM ? DEVOPS_E_BODY_SHORT : sc;
}

// Moves what is unread to the front and reads once more behind it.
static SCODE Refill(TScHttpsReader *ptReader)
{
    if (ptReader->dwPos > 0) {
        std::memmove(ptReader->achBuf, ptReader->achBuf + ptReader->dwPos, ptReader->dwLen - ptReader->dwPos);
        ptReader->dwLen -= ptReader->dwPos;
        ptReader->dwPos = 0;
    }
    if (ptReader->dwLen == sizeof(ptReader->achBuf))
        return SC_E_REPLY_FRAMING;
    uint32_t dwGot = 0;
    SCODE sc = Pull(ptReader, ptReader->achBuf + ptReader->dwLen, sizeof(ptReader->achBuf) - ptReader->dwLen, &dwGot);
    ptReader->dwLen += dwGot;
    return sc;
}

SCODE ScHttpsReader_ReadHeader(TScHttpsReader *ptReader)
{
    ScHttpsReader_Reset(ptReader);
    for (;;) {
        size_t sizEnd = HttpHeader_FindEnd(ptReader->achBuf, ptReader->dwLen);
        if (sizEnd != 0) {
            ptReader->dwHeaderLen = (uint32_t)sizEnd;
            ptReader->dwPos = (uint32_t)sizEnd;
            return S_OK;
        }
        if (ptReader->dwLen == sizeof(ptReader->achBuf))
            return SMOHTTP_E_HEADER_TOO_LONG;
        SCODE sc = Refill(ptReader);
        if (sc != S_OK)
            return Cut(sc);
    }
}

SCODE ScHttpsReader_StartBody(TScHttpsReader *ptReader, uint32_t *pbHasLength, uint32_t *pdwLength)
{
    *pbHasLength = 0;
    *pdwLength = 0;
    int iCoding = HttpHeader_GetTransferCoding(ptReader->achBuf, ptReader->dwHeaderLen);
    if (iCoding < 0)
        return SC_E_REPLY_FRAMING;
    if (iCoding == 1) {
        // A length beside chunked framing is meaningless and must not be trusted.
        ptReader->eFraming = SC_BODY_CHUNKED;
        ptReader->dwLeft = 0;
        return S_OK;
    }
    if (HttpHeader_GetContentLength(ptReader->achBuf, ptReader->dwHeaderLen, pdwLength)) {
        *pbHasLength = 1;
        ptReader->eFraming = SC_BODY_LENGTH;
        ptReader->dwLeft = ptReader->dwBodyLen = *pdwLength;
        ptReader->bEnded = *pdwLength == 0;
        return S_OK;
    }
    ptReader->eFraming = SC_BODY_TO_CLOSE;
    return S_OK;
}

// Out ptLine: the next line of the buffer without its line end (CR LF or
// LF), reading more as needed; the line is consumed. SC_E_REPLY_FRAMING
// beyond SC_HTTPS_CHUNK_LINE_MAX.
static SCODE TakeLine(TScHttpsReader *ptReader, TByteCursor *ptLine, uint32_t *pdwTaken = nullptr)
{
    for (;;) {
        TByteCursor c;
        ByteCursor_Init(&c, ptReader->achBuf + ptReader->dwPos, ptReader->dwLen - ptReader->dwPos);
        size_t sizLf = 0;
        if (ByteCursor_FindByte(&c, 0, '\n', &sizLf) == 0) {
            if (sizLf > SC_HTTPS_CHUNK_LINE_MAX)
                return SC_E_REPLY_FRAMING;
            size_t sizText = sizLf > 0 && ptReader->achBuf[ptReader->dwPos + sizLf - 1] == '\r' ? sizLf - 1 : sizLf;
            ByteCursor_Init(ptLine, ptReader->achBuf + ptReader->dwPos, sizText);
            ptReader->dwPos += (uint32_t)sizLf + 1;
            if (pdwTaken != nullptr)
                *pdwTaken = (uint32_t)sizLf + 1;
            return S_OK;
        }
        if (ByteCursor_Left(&c) > SC_HTTPS_CHUNK_LINE_MAX)
            return SC_E_REPLY_FRAMING;
        SCODE sc = Refill(ptReader);
        if (sc != S_OK)
            return Cut(sc);
    }
}

static int HexValue(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// A chunk-size line: 1 to 8 hex digits, then nothing, or blanks and ";"
// extensions. The size may not exceed what the driver would ever accept.
static SCODE ParseChunkSize(TByteCursor *ptLine, uint32_t *pdwSize)
{
    uint64_t qwSize = 0;
    size_t sizDigits = 0;
    int iDigit = 0;
    while ((iDigit = HexValue(ByteCursor_Peek(ptLine))) >= 0) {
        if (++sizDigits > 8)
            return SC_E_REPLY_FRAMING;
        qwSize = qwSize * 16u + (uint64_t)iDigit;
        ByteCursor_Skip(ptLine, 1);
    }
    if (sizDigits == 0 || qwSize > SC_PARAM_TEXT_MAX)
        return SC_E_REPLY_FRAMING;
    while (ByteCursor_Peek(ptLine) == ' ' || ByteCursor_Peek(ptLine) == '\t')
        ByteCursor_Skip(ptLine, 1);
    if (ByteCursor_Left(ptLine) != 0 && ByteCursor_Peek(ptLine) != ';')
        return SC_E_REPLY_FRAMING;
    *pdwSize = (uint32_t)qwSize;
    return S_OK;
}

// After the last chunk: trailer lines up to the empty one, within a bound.
static SCODE SkipTrailers(TScHttpsReader *ptReader)
{
    uint32_t dwTotal = 0;
    for (;;) {
        TByteCursor tLine;
        uint32_t dwTaken = 0;
        SCODE sc = TakeLine(ptReader, &tLine, &dwTaken);
        if (sc != S_OK)
            return sc;
        if (ByteCursor_Left(&tLine) == 0)
            return S_OK;
        dwTotal += dwTaken;
        if (dwTotal > SC_HTTPS_TRAILER_MAX)
            return SC_E_REPLY_FRAMING;
    }
}

// Starts the next chunk (dwLeft > 0) or ends the body.
static SCODE NextChunk(TScHttpsReader *ptReader, int bAfterData)
{
    TByteCursor tLine;
    SCODE sc = S_OK;
    if (bAfterData) {
        sc = TakeLine(ptReader, &tLine);
        if (sc == S_OK && ByteCursor_Left(&tLine) != 0)
            sc = SC_E_REPLY_FRAMING;  // chunk data longer than its size said
        if (sc != S_OK)
            return sc;
    }
    sc = TakeLine(ptReader, &tLine);
    uint32_t dwSize = 0;
    if (sc == S_OK)
        sc = ParseChunkSize(&tLine, &dwSize);
    if (sc != S_OK)
        return sc;
    if (dwSize == 0) {
        sc = SkipTrailers(ptReader);
        if (sc == S_OK)
            ptReader->bEnded = 1;
        return sc;
    }
    ptReader->dwLeft = dwSize;
    return S_OK;
}

// Up to dwCap bytes of the current run (at most dwLimit): from the buffer
// first, then straight from the source.
static SCODE TakeData(TScHttpsReader *ptReader, char *pchOut, uint32_t dwCap, uint32_t dwLimit, uint32_t *pdwGot)
{
    uint32_t dwWant = dwCap < dwLimit ? dwCap : dwLimit;
    uint32_t dwHeld = ptReader->dwLen - ptReader->dwPos;
    if (dwHeld > 0) {
        *pdwGot = dwHeld < dwWant ? dwHeld : dwWant;
        std::memcpy(pchOut, ptReader->achBuf + ptReader->dwPos, *pdwGot);
        ptReader->dwPos += *pdwGot;
        return S_OK;
    }
    return Pull(ptReader, pchOut, dwWant, pdwGot);
}

SCODE ScHttpsReader_ReadBody(TScHttpsReader *ptReader, char *pchOut, uint32_t dwCap, uint32_t *pdwGot)
{
    *pdwGot = 0;
    if (ptReader->bEnded || dwCap == 0)
        return S_OK;
    SCODE sc = S_OK;
    switch (ptReader->eFraming) {
    case SC_BODY_LENGTH:
        sc = Cut(TakeData(ptReader, pchOut, dwCap, ptReader->dwLeft, pdwGot));
        ptReader->dwLeft -= *pdwGot;
        ptReader->bEnded = ptReader->dwLeft == 0;
        return sc;
    case SC_BODY_CHUNKED:
        if (ptReader->dwLeft == 0) {
            // The very first size line has no chunk before it.
            sc = NextChunk(ptReader, ptReader->dwBodyLen != 0);
            if (sc != S_OK || ptReader->bEnded)
                return sc;
        }
        sc = Cut(TakeData(ptReader, pchOut, dwCap, ptReader->dwLeft, pdwGot));
        ptReader->dwLeft -= *pdwGot;
        ptReader->dwBodyLen += *pdwGot;  // counts what was delivered; non-zero after the first chunk
        return sc;
    case SC_BODY_TO_CLOSE:
    default:
        sc = TakeData(ptReader, pchOut, dwCap, UINT32_MAX, pdwGot);
        if (sc == SSLSOCKET_E_PEER_CLOSED) {
            ptReader->bEnded = 1;
            return S_OK;
        }
        return Cut(sc);
    }
}

SCODE ScHttpsReader_ReadAll(TScHttpsReader *ptReader, uint32_t dwStep, uint32_t dwMax, uint8_t **ppbyText,
                            uint32_t *pdwLen, uint32_t *pdwSize)
{
    uint32_t dwSize = dwStep;
    if (ptReader->eFraming == SC_BODY_LENGTH) {
        if (ptReader->dwLeft > dwMax)
            return SC_E_REPLY_LENGTH;
        dwSize = (ptReader->dwLeft / dwStep + 1) * dwStep;
    }
    uint8_t *pbyText = (uint8_t *)OSMem_AllocZeroed(dwSize);
    if (pbyText == nullptr)
        return ERR_OUT_OF_MEMORY;
    uint32_t dwLen = 0;
    SCODE sc = S_OK;
    for (;;) {
        if (dwSize - dwLen < 2) {
            if (dwSize >= dwMax)
                sc = SC_E_REPLY_LENGTH;
            else
                sc = CommonFunc_GrowConfigBuffer(&pbyText, &dwSize);
            if (sc != S_OK)
                break;
        }
        uint32_t dwGot = 0;
        sc = ScHttpsReader_ReadBody(ptReader, (char *)pbyText + dwLen, dwSize - 1 - dwLen, &dwGot);
        if (sc != S_OK || dwGot == 0)
            break;
        dwLen += dwGot;
    }
    if (sc == S_OK) {
        *ppbyText = pbyText;
        *pdwLen = dwLen;
        *pdwSize = dwSize;
    } else {
        std::free(pbyText);
    }
    return sc;
}
