// The reply side of one HTTPS request: the header read in blocks into the
// reader's own buffer and the body read through its framing (Content-Length,
// chunked, or the peer's TLS close), all within one overall deadline.
// Ownership: the reader is the caller's record; it does not own the
// connection. Threads: one at a time. Time-outs: each read waits at most the
// idle time-out and never past the deadline (SMOHTTP_E_DEADLINE).
#ifndef SERVERCONTROLLER_SSLCOMMONFUNC_REPLY_H
#define SERVERCONTROLLER_SSLCOMMONFUNC_REPLY_H

#include <cstdint>

#include "sdkcommon/SCode.h"
#include "transfer/SSLSocket.h"

#define SC_HTTPS_READ_BLOCK 6000u      // the header limit too: a header must fit in one buffer
#define SC_HTTPS_CHUNK_LINE_MAX 1024u  // a chunk-size line with its extensions, or a trailer line
#define SC_HTTPS_TRAILER_MAX 6000u

// A source of TLS bytes: the connection, or a test's fake. Returns the count
// read (at least 1) or a failure as SSLSocket_Read.
typedef SCODE (*PFScHttpsRead)(void *pvSource, void *pvBuffer, int32_t iLength, uint32_t dwTimeoutMs);

typedef enum {
    SC_BODY_LENGTH = 0,  // Content-Length bytes
    SC_BODY_CHUNKED,
    SC_BODY_TO_CLOSE,  // ends with the peer's TLS close only
} ESCBodyFraming;

typedef struct TScHttpsReader {
    PFScHttpsRead pfRead;
    void *pvSource;
    uint32_t dwIdleMs;
    uint64_t qwDeadlineMs;  // OSClock
    char achBuf[SC_HTTPS_READ_BLOCK];
    uint32_t dwPos;        // next unread byte of achBuf
    uint32_t dwLen;        // bytes held in achBuf
    uint32_t dwHeaderLen;  // after ScHttpsReader_ReadHeader: the header at achBuf[0..)
    ESCBodyFraming eFraming;
    uint32_t dwLeft;     // LENGTH: body bytes left; CHUNKED: bytes left in this chunk
    uint32_t dwBodyLen;  // LENGTH: the whole length
    int32_t bEnded;      // the body's end was reached
} TScHttpsReader;

// The overall deadline of a request given the device time-out (ms, > 0).
uint64_t ScHttps_DeadlineFrom(uint32_t dwTimeoutMs);

// A reader on hConn. dwIdleMs per read; qwDeadlineMs from ScHttps_DeadlineFrom.
void ScHttpsReader_Init(TScHttpsReader *ptReader, TSSLSocket hConn, uint32_t dwIdleMs, uint64_t qwDeadlineMs);
// The same over any source (tests).
void ScHttpsReader_InitSource(TScHttpsReader *ptReader, PFScHttpsRead pfRead, void *pvSource, uint32_t dwIdleMs,
                              uint64_t qwDeadlineMs);

// A time-out for one more call on the connection (connect, write): the idle
// time-out or what is left of the deadline; 0 when it has passed.
uint32_t ScHttpsReader_StepTimeout(const TScHttpsReader *ptReader);

// Forgets what was read (a new exchange on a connection connected again).
void ScHttpsReader_Reset(TScHttpsReader *ptReader);

// Reads up to the end of the header (HttpHeader_FindEnd). Out: the header
// at ptReader->achBuf, ptReader->dwHeaderLen bytes. SMOHTTP_E_HEADER_TOO_LONG,
// SMOHTTP_E_DEADLINE, DEVOPS_E_BODY_SHORT (the peer ended first), the TLS
// layer's codes.
SCODE ScHttpsReader_ReadHeader(TScHttpsReader *ptReader);

// Chooses the body framing from the header read. Out *pbHasLength and
// *pdwLength (Content-Length; ignored when chunked). SC_E_REPLY_FRAMING for
// a coding other than chunked.
SCODE ScHttpsReader_StartBody(TScHttpsReader *ptReader, uint32_t *pbHasLength, uint32_t *pdwLength);

// Reads body bytes into pchOut (capacity dwCap). Out *pdwGot: 0 only at the
// body's end. DEVOPS_E_BODY_SHORT when the peer ends short of the framing
// (a TCP end without TLS close included), SC_E_REPLY_FRAMING for a bad
// chunk, SMOHTTP_E_DEADLINE, the TLS layer's codes.
SCODE ScHttpsReader_ReadBody(TScHttpsReader *ptReader, char *pchOut, uint32_t dwCap, uint32_t *pdwGot);

// Reads the whole body into a new heap buffer (zero after the bytes;
// free()), sized a multiple of dwStep larger than the body. SC_E_REPLY_LENGTH
// beyond dwMax bytes; as ScHttpsReader_ReadBody.
SCODE ScHttpsReader_ReadAll(TScHttpsReader *ptReader, uint32_t dwStep, uint32_t dwMax, uint8_t **ppbyText,
                            uint32_t *pdwLen, uint32_t *pdwSize);

#endif
