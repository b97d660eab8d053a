// HTTP reply-header reading and credential writing, shared by the device
// HTTP operation and the HTTPS requests of the device driver. Reading goes
// through a bounded cursor over (text, length) and never relies on a
// terminator. Ownership: none (views of, and writes into, the caller's
// buffers). Threads: any. Time-outs: none.
#ifndef SERVERMANAGER_HTTPHEADER_H
#define SERVERMANAGER_HTTPHEADER_H

#include <cstddef>
#include <cstdint>

#include "oslayer/TextBuffer.h"
#include "servermanager/HttpReq.h"

// What one reply offers for WWW (or proxy) authentication.
typedef struct THttpAuthOffer {
    uint32_t bBasic;         // a Basic challenge
    uint32_t bDigest;        // a Digest challenge, answerable or not
    uint32_t bDigestUsable;  // tDigest holds an answerable one (MD5; qop auth or none)
    uint32_t bStale;         // that challenge said stale=true
    THttpChallenge tDigest;
} THttpAuthOffer;

// The header's length up to and including the empty line that ends it, or 0
// while that line has not arrived. Either line end counts (CR LF or a bare
// LF), so one device reads the same over HTTP and HTTPS.
size_t HttpHeader_FindEnd(const char *pchText, size_t sizLen);

// Out *pdwStatus: the three-digit status after the first "HTTP/1.".
// 0, or SMOHTTP_E_NO_STATUS when there is none or it is not three digits.
SCODE HttpHeader_GetStatus(const char *pchHeader, size_t sizLen, uint32_t *pdwStatus);

// 1 with *pdwLength from a well-formed Content-Length line, else 0.
int HttpHeader_GetContentLength(const char *pchHeader, size_t sizLen, uint32_t *pdwLength);

// How the body is framed by Transfer-Encoding: 0 no such line, 1 chunked is
// the last coding, -1 another coding (which no reader here can undo).
int HttpHeader_GetTransferCoding(const char *pchHeader, size_t sizLen);

// Out *ptOffer: the challenges of the WWW-Authenticate (bProxy 0) or
// Proxy-Authenticate lines, names matched without regard to case.
void HttpHeader_GetAuthOffer(const char *pchHeader, size_t sizLen, int bProxy, THttpAuthOffer *ptOffer);

// The code a status maps to: 0 for 200, SMOHTTP_S_RETRY is never returned
// here (401 and 407 are the caller's), else SMOHTTP_E_*.
SCODE HttpHeader_StatusCode(uint32_t dwStatus);

// One request's text, for every HTTP path: the device operations' HTTP/1.0
// and the driver's HTTPS HTTP/1.1. Text that ends up in a line is the
// caller's to check (no line breaks).
typedef struct THttpRequestText {
    const char *pszMethod;   // "GET" or "POST"
    const char *pszVersion;  // "HTTP/1.0" or "HTTP/1.1"
    const char *pszTarget;   // the request-target, query included for GET
    const char *pszHost;     // the Host line; null: neither Accept nor Host
    const char *pszHeaders;  // further lines, each ending in CR LF, or null
    const char *pszBody;     // or null
    uint32_t bBodyLength;    // a Content-Length line for a body that is not empty
    const char *pszUser;     // credentials answering a challenge (HTTPAUTH_*)
    const char *pszPassword;
    uint32_t dwWwwAuth;
    THttpChallenge *ptWww;  // HTTPAUTH_DIGEST: counts its nonce use
    const char *pszProxyUser;
    const char *pszProxyPassword;
    uint32_t dwProxyAuth;
    THttpChallenge *ptProxy;
} THttpRequestText;

// Appends the request: request line, User-Agent, Accept and Host, the
// further lines, Content-Length, Authorization, Proxy-Authorization, the
// empty line and the body. 0, or SMOHTTP_E_REQUEST_TOO_LONG when it does not
// fit ptOut (which the caller then wipes: it may hold credentials).
SCODE HttpRequest_WriteText(TTextBuffer *ptOut, const THttpRequestText *ptReq);

// Writes "<pszHeader>: Digest ...\r\n" answering *ptChal for the request
// (pszUri is the whole request-target, query included); counts the nonce use
// in ptChal->dwNonceCount and echoes opaque. Out: pchOut of sizCap bytes,
// terminated. Returns the bytes written, or -1 when they do not fit.
int HttpAuth_WriteDigest(char *pchOut, size_t sizCap, const char *pszHeader, const char *pszMethod, const char *pszUri,
                         const char *pszUser, const char *pszPassword, THttpChallenge *ptChal);

// Writes "<pszHeader>: Basic base64(user:password)\r\n"; -1 when it does
// not fit (nothing is cut). Only ever in answer to a Basic challenge.
int HttpAuth_WriteBasic(char *pchOut, size_t sizCap, const char *pszHeader, const char *pszUser,
                        const char *pszPassword);

#endif
