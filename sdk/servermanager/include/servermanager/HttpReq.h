// The HTTP request operation: one HTTP/1.0 request to a device on the
// scheduler agent. It connects, writes the request, reads the reply header
// in blocks (body bytes read with it stay in the socket object for the
// body's reader), judges the status and answers an
// authentication challenge by connecting again with credentials. Credentials
// are sent only when a challenge asks for them, and a request that has been
// answered with Digest never steps down to Basic.
// Ownership: THttpReq is copied at the entry; THttpReqOut and the handle cell
// it names stay the caller's until the callback; on success the connected
// socket object in *phTarget belongs to the caller (positioned at the body).
// Threads: the entries from any thread; steps and the callback on the
// scheduler thread. Time-outs: the token's idle time-out (the reply idle
// time-out while the header is awaited) and an overall deadline per request.
#ifndef SERVERMANAGER_HTTPREQ_H
#define SERVERMANAGER_HTTPREQ_H

#include <cstdint>

#include "servermanager/SMO_Connection.h"
#include "servermanager/SchedulerAgent.h"
#include "servermanager/SocketObject.h"
#include "servermanager/StateToken.h"

// Codes (library 0x8007; append only, never renumber).
#define SMOHTTP_S_RETRY ((SCODE)0x00070081u)             // internal: connect again with credentials
#define SMOHTTP_E_NO_STATUS ((SCODE)0x80070081u)         // the reply header holds no "HTTP/1." status
#define SMOHTTP_E_AUTH ((SCODE)0x80070082u)              // authentication refused or unanswerable
#define SMOHTTP_E_NOT_FOUND ((SCODE)0x80070083u)         // status 404
#define SMOHTTP_E_UNAVAILABLE ((SCODE)0x80070084u)       // status 503
#define SMOHTTP_E_METHOD ((SCODE)0x80070085u)            // status 405
#define SMOHTTP_E_SERVER ((SCODE)0x80070086u)            // status 500
#define SMOHTTP_E_STATUS ((SCODE)0x80070087u)            // any other status than 200, 401, 407
#define SMOHTTP_E_HEADER_TOO_LONG ((SCODE)0x80070088u)   // the reply header does not fit the buffer
#define SMOHTTP_E_REQUEST_TOO_LONG ((SCODE)0x80070089u)  // the request text does not fit the buffer
#define SMOHTTP_E_DEADLINE ((SCODE)0x8007008au)          // the request outlived its overall deadline

// A short text for each code above; null for any other code.
const char *SMOHttp_GetCodeText(SCODE scCode);

#define MAX_HTTP_SEND_BUFFER 20000u  // request text, then the reply header: the most either may take
#define HTTPREQ_BUFFER_FIRST 2049u   // what the buffer starts with: one socket-object block and a terminator
#define HTTPREQ_PREFIX_SIZE 256u
#define HTTPREQ_HOST_SIZE 129u
#define HTTPREQ_PATH_SIZE 1025u
#define HTTPREQ_QUERY_SIZE 1025u
#define HTTPREQ_USER_SIZE 65u
#define HTTPREQ_COOKIE_SIZE 37u

#define HTTPREQ_DEFAULT_DEADLINE_MS 60000u  // dwDeadlineMs 0
#define HTTPREQ_NO_DEADLINE 0xFFFFFFFFu

typedef struct THttpReq {
    TSockConn tSockConn;                    // where to connect (SMO_HttpRequest_SetServer)
    char szUrlPrefix[HTTPREQ_PREFIX_SIZE];  // "" direct, "http://host:port" through a proxy
    uint32_t dwReserved;
    uint32_t dwTunnelKind;             // 1 RTSP tunnel, else the maker's own type
    uint32_t dwPost;                   // 0 GET
    uint32_t dwTunnel;                 // non-zero: an HTTP-tunnel request
    char szHost[HTTPREQ_HOST_SIZE];    // Host header text
    char szPath[HTTPREQ_PATH_SIZE];    // e.g. "/cgi-bin/admin/getparam.cgi"
    char szQuery[HTTPREQ_QUERY_SIZE];  // GET: "?a&b" appended; POST: the body ("?" dropped)
    char szUser[HTTPREQ_USER_SIZE];
    char szPassword[HTTPREQ_USER_SIZE];
    char szProxyUser[HTTPREQ_USER_SIZE];
    char szProxyPassword[HTTPREQ_USER_SIZE];
    char szSessionCookie[HTTPREQ_COOKIE_SIZE];  // x-sessioncookie when not empty
    const char *pszExtQuery;                    // used instead of szQuery when set (until the callback)
    uint32_t dwReplyIdleTimeout;                // ms; non-zero replaces the token's while awaiting the header
    uint32_t dwDeadlineMs;                      // whole request; 0 default, HTTPREQ_NO_DEADLINE none
} THttpReq;

typedef struct THttpReqOut {
    union {
        TSocketObject **phTarget;      // the caller's socket-object handle cell
        TSocketObject **phSockTarget;  // the device operations' name for it
    };
    uint32_t dwContentLength;    // of a 200 reply with Content-Length, else 0
    const char *pszReplyHeader;  // valid only during the callback
    uint8_t **ppbyBuffer;        // device operations: the reply buffer cell
    uint32_t *pdwBufferSize;     // device operations: its size word
    SCODE *pscResult;            // device operations, blocking use
    uint32_t bHasContentLength;  // the 200 reply named a Content-Length
    uint32_t dwBytesRead;        // device operations: body bytes stored by the last call
    uint32_t dwBodyTotal;        // device operations: body bytes read on this connection so far
} THttpReqOut;

// Authorization states.
#define HTTPAUTH_NONE 0u  // no credentials sent yet
#define HTTPAUTH_BASIC 1u
#define HTTPAUTH_DIGEST 2u

#define HTTPCHAL_REALM_SIZE 51u
#define HTTPCHAL_NONCE_SIZE 101u
#define HTTPCHAL_QOP_SIZE 12u
#define HTTPCHAL_OPAQUE_SIZE 101u

typedef struct THttpChallenge {
    char szRealm[HTTPCHAL_REALM_SIZE];
    char szNonce[HTTPCHAL_NONCE_SIZE];
    uint32_t dwNonceCount;
    char szQop[HTTPCHAL_QOP_SIZE];        // "auth" when offered, else ""
    char szOpaque[HTTPCHAL_OPAQUE_SIZE];  // echoed when not empty
    uint32_t bHasOpaque;
} THttpChallenge;

// Fires once the overall deadline has passed and removes the request's steps
// (those keyed like ptRequestToken, or without one every step on sock).
typedef struct THttpDeadline {
    TStateToken tToken;  // the timer's own token (key: itself)
    TSchedulerAgent *ptAgent;
    TStateToken *ptRequestToken;  // whose steps go when it fires
    uint32_t bArmed;
    uint32_t bExpired;
    int sock;  // used without ptRequestToken
} THttpDeadline;

// The operation's context; SMO_HttpRequestEx callers provide it.
typedef struct THttpReqInternal {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    THttpReqOut *ptOut;
    THttpReq tReq;
    uint32_t dwWwwAuth;  // HTTPAUTH_*
    uint32_t dwProxyAuth;
    THttpChallenge tWww;
    THttpChallenge tProxy;
    uint32_t dwAttempts;  // connections made for this request
    uint32_t bProxyStaleUsed;
    uint32_t dwHeaderLen;
    uint32_t dwAskedLen;  // bytes the header read in progress asked for
    uint32_t dwRequestLen;
    int bEx;
    uint32_t dwSavedIdle;   // the token's own idle time-out
    uint64_t qwDeadlineMs;  // OSClock; 0 none
    THttpDeadline tDeadline;
    TSockConnInternal tConnCtx;
    // Request text, then the reply header: grown on demand up to
    // MAX_HTTP_SEND_BUFFER, freed when the request ends (after the callback).
    uint8_t *pbyBuffer;
    uint32_t dwBufferSize;
} THttpReqInternal;

// Starts one request: returns 0 when started, else the code (nothing is
// called back): ERR_INVALID_ARG for a text field that is not terminated
// within its size or that holds CR or LF (header injection), the connect's
// registration codes. Callback: result 0 with *phTarget connected and the
// body unread, or a failure with *phTarget closed and cleared (SMOHTTP_E_*,
// SCHED_E_END_OF_DATA when the device closed before the header ended,
// SCHED_E_IDLE_TIMEOUT, SCHED_E_REMOVED, the connect codes). The data words
// carry nothing. The token's idle time-out is restored before the callback.
// Asserts ptToken, ptHttpReq, pfNotify, hScheAgent, ptHttpReqOut, ptHttpReqOut->phTarget.
SCODE SMO_HttpRequest(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                      const THttpReq *ptHttpReq, THttpReqOut *ptHttpReqOut);
// The same in the caller's context (kept until the callback; never freed).
SCODE SMO_HttpRequestEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const THttpReq *ptHttpReq, THttpReqInternal *ptInternal, THttpReqOut *ptHttpReqOut);

// Fills the address part: direct (bViaProxy 0) to pszHost:dwPort, or
// through the proxy pszProxyHost:dwProxyPort with the absolute-URL prefix
// "http://host:port". The Host text is pszHost. 0; ERR_INVALID_ARG for a
// null pointer or a host (or proxy host) over 128 characters. Any thread.
SCODE SMO_HttpRequest_SetServer(THttpReq *ptHttpReq, int bViaProxy, const char *pszProxyHost, uint32_t dwProxyPort,
                                const char *pszHost, uint32_t dwPort);

#endif
