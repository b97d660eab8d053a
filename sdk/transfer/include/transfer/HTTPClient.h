// HTTP/1.1 client: one request at a time per client, synchronous (the call returns when the
// request has ended) or asynchronous (the caller steps a state machine and hears events), GET and
// POST, Basic and Digest for server and proxy, Content-Length, close-delimited and chunked bodies,
// a file upload between two texts, and RTSP and maker tunnels.
// Ownership: HTTPClient_Initial stores a heap client in the caller's variable, HTTPClient_Release
// frees and clears it. The request record and every buffer it points to are the caller's; the
// client reads the record when a request starts and writes the fields marked out.
// Threads: no locks; a client serves one thread at a time, clients are independent.
// Time-outs: microseconds on the monotonic clock; the synchronous calls spend one total budget
// (plus the name resolution, bounded by what is left of it), each asynchronous step waits at
// most the current phase's budget (1 s at most). An asynchronous request (not a stream) ends by
// the same kind of total: dwTotalTimeout, or when that is 0 the sum of its three time-outs,
// however its bytes trickle in. Names resolve through the SDK's own DNS client
// and the resolver file of NetUtility_SetResolvConfPath, never through the system resolver.
#ifndef TRANSFER_HTTPCLIENT_H
#define TRANSFER_HTTPCLIENT_H

#include <cstdint>
#include <cstdio>

#include "sdkcommon/SCode.h"

#define HTTPCLIENT_VERSION 0x6000401u
#define HTTPCLIENT_HOST_SIZE 36
#define HTTPCLIENT_CRED_SIZE 65
#define HTTPCLIENT_URL_SIZE 1025
#define HTTPCLIENT_HEADER_SIZE 513  // header texts: at most 512 characters
#define HTTPCLIENT_REFERER_SIZE 129
#define HTTPCLIENT_SHORT_SIZE 33  // User-Agent, Content-Type, session cookie
#define HTTPCLIENT_PREFIX_SIZE 256
#define HTTPCLIENT_SUFFIX_SIZE 64

enum EHTTPClientMode { HTTPCLIENT_MODE_SYNC = 1, HTTPCLIENT_MODE_ASYNC = 2 };
enum EHTTPClientMethod { HTTPCLIENT_GET = 1, HTTPCLIENT_POST = 2 };
enum EHTTPClientScheme { HTTPCLIENT_AUTH_NONE = 0, HTTPCLIENT_AUTH_BASIC = 1, HTTPCLIENT_AUTH_DIGEST = 2 };

// Append only; never renumber.
enum EHTTPClientResult : uint32_t {
    HTTPCLIENT_E_NO_CLIENT = 0x80010001u,
    HTTPCLIENT_E_VERSION = 0x80010002u,
    HTTPCLIENT_E_NO_MEMORY = 0x80010003u,
    HTTPCLIENT_E_RELEASE_BUSY = 0x80010004u,  // release refused: a request is running
    HTTPCLIENT_E_NO_CALLBACK = 0x80010005u,
    HTTPCLIENT_E_STATE_RANGE = 0x80010006u,
    HTTPCLIENT_E_NO_RECORD = 0x80010007u,  // no request record or tunnel data record
    HTTPCLIENT_E_BUSY = 0x80010008u,       // a request is already running
    HTTPCLIENT_E_TIMEOUT_ZERO = 0x8001000bu,
    HTTPCLIENT_E_TOTAL_ZERO = 0x8001000cu,
    HTTPCLIENT_E_NO_BUFFER = 0x8001000du,
    HTTPCLIENT_E_BUFFER_ZERO = 0x8001000eu,
    HTTPCLIENT_E_HEADER_LONG = 0x8001000fu,  // the request header would exceed 1536 characters
    HTTPCLIENT_E_PROXY_PORT = 0x80010010u,
    HTTPCLIENT_E_PROXY_HOST = 0x80010011u,
    HTTPCLIENT_E_SERVER_PORT = 0x80010012u,
    HTTPCLIENT_E_SERVER_HOST = 0x80010013u,
    HTTPCLIENT_E_URL = 0x80010014u,  // empty URL, or no "?" in a tunnel's URL
    HTTPCLIENT_E_NO_BODY = 0x80010015u,
    HTTPCLIENT_E_NO_SOCKET = 0x80010016u,
    HTTPCLIENT_E_NONBLOCK = 0x80010017u,
    HTTPCLIENT_E_WAIT = 0x80010018u,  // a wait failed, or the connect was refused
    HTTPCLIENT_E_SEND = 0x80010019u,
    HTTPCLIENT_E_RECV = 0x8001001au,
    HTTPCLIENT_E_CONNECT_TIMEOUT = 0x8001001bu,
    HTTPCLIENT_E_RECV_NO_BUFFER = 0x8001001cu,  // also a tunnel answer buffer under 20 bytes
    HTTPCLIENT_E_RECV_TIMEOUT = 0x8001001du,
    HTTPCLIENT_E_SEND_NO_DATA = 0x8001001eu,
    HTTPCLIENT_E_SEND_TIMEOUT = 0x8001001fu,
    HTTPCLIENT_E_RESOLVE = 0x80010020u,
    HTTPCLIENT_E_SOCKET = 0x80010021u,
    HTTPCLIENT_E_NOT_CONNECTED = 0x80010022u,
    HTTPCLIENT_E_FINISH_STATE = 0x80010023u,
    HTTPCLIENT_E_CHUNK = 0x80010024u,  // malformed chunk header or trailer
    HTTPCLIENT_E_CALLBACK_BUFFER = 0x80010025u,
    HTTPCLIENT_E_BUFFER_FULL = 0x80010026u,  // more body than the receive buffer holds
    HTTPCLIENT_E_RTSP_METHOD = 0x80010027u,
    HTTPCLIENT_E_BODY_ZERO = 0x80010028u,
    HTTPCLIENT_E_STEP_NO_CALLBACK = 0x80010031u,
    HTTPCLIENT_E_TUNNEL_DATA = 0x80010032u,
    HTTPCLIENT_E_TUNNEL_NOT_READY = 0x80010033u,
    HTTPCLIENT_E_TUNNEL_CLOSED = 0x80010034u,
    HTTPCLIENT_E_TUNNEL_ANSWER = 0x80010035u,
    HTTPCLIENT_E_JOB_BUSY = 0x80010037u,
    HTTPCLIENT_E_CUT_SHORT = 0x80010038u,           // closed inside the header or before the body's end
    HTTPCLIENT_E_ANSWER_HEADER_LONG = 0x80010039u,  // an answer header line over 512 bytes, or 16 KiB of lines
    HTTPCLIENT_E_BAD_TEXT = 0x8001003au,            // a line break or control byte in a request text
    HTTPCLIENT_E_STATUS = 0x80010100u,              // + status index: an answer other than 200
    HTTPCLIENT_E_STATUS_401 = 0x80010112u,
    HTTPCLIENT_E_STATUS_407 = 0x80010118u,
    HTTPCLIENT_E_STATUS_500 = 0x80010123u,  // the body may carry a SOAP fault

    HTTPCLIENT_S_NOT_200 = 0x70010000u,
    HTTPCLIENT_S_NOTHING = 0x70010001u,
    HTTPCLIENT_S_NOT_READY = 0x70010002u,
    HTTPCLIENT_S_WOULD_BLOCK = 0x70010003u,
    HTTPCLIENT_S_CLOSED = 0x70010004u,  // close-delimited body complete
    HTTPCLIENT_S_CLOSING = 0x70010005u,
    HTTPCLIENT_S_CHUNKED_DONE = 0x70010006u,
    HTTPCLIENT_S_LENGTH_DONE = 0x70010007u,
    HTTPCLIENT_S_RTSP_GET = 0x70010008u,
    HTTPCLIENT_S_RTSP_POST = 0x70010009u,
    HTTPCLIENT_S_TUNNEL_REFUSED = 0x7001000au,
    HTTPCLIENT_S_TUNNEL_NO_ANSWER = 0x7001000bu,
    HTTPCLIENT_S_TUNNEL_ACCEPTED = 0x7001000cu,
    HTTPCLIENT_S_TUNNEL_FALLBACK = 0x7001000du,
};

// Events of the asynchronous mode.
enum EHTTPClientEvent {
    HTTPCLIENT_EV_OTHER = 0,
    HTTPCLIENT_EV_WANT_BUFFER = 1,  // data: THTTPClientBuffer to fill with a buffer and its size
    HTTPCLIENT_EV_BODY = 2,         // data: THTTPClientBuffer with the bytes received
    HTTPCLIENT_EV_RECV_FAILED = 3,  // data: the THTTPClientBuffer handed back
    HTTPCLIENT_EV_CLOSED = 4,
    HTTPCLIENT_EV_COMPLETE = 5,
    HTTPCLIENT_EV_CONNECT_TIMEOUT = 7,
    HTTPCLIENT_EV_SEND_TIMEOUT = 8,
    HTTPCLIENT_EV_RECV_TIMEOUT = 9,
    HTTPCLIENT_EV_NO_BUFFER = 10,
    HTTPCLIENT_EV_RTSP_GET = 11,   // data: int * socket, now the caller's
    HTTPCLIENT_EV_RTSP_POST = 12,  // data: int * socket, now the caller's
    HTTPCLIENT_EV_STATUS = 12,     // + status index (1 to 41): the answer is not 200
    HTTPCLIENT_EV_RETRY_401 = 30,  // data: the server endpoint
    HTTPCLIENT_EV_RETRY_407 = 36,  // data: the proxy endpoint
    HTTPCLIENT_EV_TUNNEL_WRITE_OK = 54,
    HTTPCLIENT_EV_TUNNEL_WRITE_FAILED = 55,
    HTTPCLIENT_EV_TUNNEL_ACCEPTED = 56,  // data: int[2] {GET socket, POST socket}
    HTTPCLIENT_EV_TUNNEL_FALLBACK = 57,  // data: THTTPTunnelOpened
    HTTPCLIENT_EV_TUNNEL_FAILED = 58,
    HTTPCLIENT_EV_TUNNEL_POST_OK = 59,
    HTTPCLIENT_EV_TUNNEL_POST_FAILED = 60,
    HTTPCLIENT_EV_NO_STATUS = 61,
};

typedef struct THTTPClientRec *THTTPClient;

typedef struct {
    char szHost[HTTPCLIENT_HOST_SIZE];
    uint32_t dwAddr;      // network order; 0 (or 0xFFFFFFFF, rewritten to 0): resolve szHost
    uint32_t dwPort;      // low 16 bits, host order, not 0
    int32_t iAuthScheme;  // in/out: EHTTPClientScheme; a preset scheme authenticates at once
    char szUser[HTTPCLIENT_CRED_SIZE];
    char szPassword[HTTPCLIENT_CRED_SIZE];
} THTTPClientEndpoint;

typedef struct {
    THTTPClientEndpoint tServer;
    THTTPClientEndpoint tProxy;
    uint32_t bProxy;                             // 1: send in proxy form to tProxy
    char szURL[HTTPCLIENT_URL_SIZE];             // path and query, not empty
    int32_t iTunnelGetSock;                      // out
    int32_t iTunnelPostSock;                     // out
    char szExtraHeader[HTTPCLIENT_HEADER_SIZE];  // replaces every generated header line
    char szReferer[HTTPCLIENT_REFERER_SIZE];
    char szUserAgent[HTTPCLIENT_SHORT_SIZE];
    char szContentType[HTTPCLIENT_SHORT_SIZE];
    uint32_t bKeepAlive;
    const uint8_t *pbyBody;
    uint32_t dwBodyLen;
    uint32_t dwConnectTimeout;  // asynchronous: each not 0
    uint32_t dwSendTimeout;
    uint32_t dwRecvTimeout;
    uint32_t dwTotalTimeout;  // synchronous: not 0; asynchronous: 0 for the sum of the three
    uint8_t *pbyRecvBuf;      // synchronous body
    uint32_t dwRecvBufSize;   // in: capacity; out: body bytes received
    uint32_t bStream;
    char szResponseHeader[HTTPCLIENT_HEADER_SIZE];  // out: status and header lines of the answers
    char szSessionCookie[HTTPCLIENT_SHORT_SIZE];    // out: the tunnel's cookie
    char szUploadPrefix[HTTPCLIENT_PREFIX_SIZE];
    char szUploadSuffix[HTTPCLIENT_SUFFIX_SIZE];
    FILE *pfUpload;  // with both texts: the body is prefix, file, suffix
} THTTPClientInfo;

typedef struct {
    uint8_t *pbyData;
    uint32_t dwLength;
} THTTPClientBuffer;

// Tunnel data (six words): how to send pbyData.
typedef struct {
    uint32_t dwMode;     // 0: as a POST request through the client; 1: written on iSocket
    uint32_t dwTimeout;  // microseconds; 0: no limit
    const uint8_t *pbyData;
    uint32_t dwLength;
    int32_t iSocket;
    uint32_t dwKind;  // 0 RTSP tunnel, 1 maker tunnel
} THTTPTunnelData;

// Data of event 57.
typedef struct {
    int32_t iSocket;
    const char *pszSessionCookie;
} THTTPTunnelOpened;

// Runs on the stepping thread: user value, event, event data or null, client. The answer is
// passed on, not interpreted.
typedef int32_t (*PFHTTPClientNotify)(void *pvUser, int32_t iEvent, void *pvData, THTTPClient hClient);

// Out *phClient: a new idle client. E_NO_CLIENT for a null address; E_VERSION; E_NO_MEMORY.
SCODE HTTPClient_Initial(THTTPClient *phClient, uint32_t dwVersion);
// In/out: freed and cleared. E_NO_CLIENT; E_RELEASE_BUSY while a request runs.
SCODE HTTPClient_Release(THTTPClient *phClient);
SCODE HTTPClient_SetCallback(THTTPClient hClient, PFHTTPClientNotify pfNotify, void *pvUser);
// Microseconds, none 0 (E_TIMEOUT_ZERO).
SCODE HTTPClient_SetTimeout(THTTPClient hClient, uint32_t dwConnect, uint32_t dwSend, uint32_t dwRecv);

// Synchronous: block up to ptInfo->dwTotalTimeout. Success is a code below 0x80000000
// (S_LENGTH_DONE, S_CHUNKED_DONE, S_CLOSED); ptInfo->dwRecvBufSize then holds the body length.
// A non-200 answer gives E_STATUS + index with its body in the buffer.
SCODE HTTPClient_Get(THTTPClient hClient, THTTPClientInfo *ptInfo);
SCODE HTTPClient_Post(THTTPClient hClient, THTTPClientInfo *ptInfo);
// Asynchronous: 0 when started; then HTTPClient_Step until the request ends.
SCODE HTTPClient_GetAsync(THTTPClient hClient, THTTPClientInfo *ptInfo);
SCODE HTTPClient_PostAsync(THTTPClient hClient, THTTPClientInfo *ptInfo);
SCODE HTTPClient_GetStreamAsync(THTTPClient hClient, THTTPClientInfo *ptInfo);
SCODE HTTPClient_Request(THTTPClient hClient, THTTPClientInfo *ptInfo, int32_t iMode, int32_t iMethod);
// One asynchronous step: waits at most the current budget; outcomes arrive as events.
SCODE HTTPClient_Step(THTTPClient hClient);
SCODE HTTPClient_Close(THTTPClient hClient);
int32_t HTTPClient_NotifyEvent(void *pvUser, int32_t iEvent, void *pvData, THTTPClient hClient);

// Out pszBuf (*pdwLen bytes in; out: the value's length): the value of the header line named
// pszName (any case, at a line start, followed by ":") of the last answer in
// ptInfo->szResponseHeader. 0, or -1 (missing argument, no such line, no room).
int HTTPClient_GetHeaderValue(const THTTPClientInfo *ptInfo, const char *pszName, char *pszBuf, uint32_t *pdwLen);

// Tunnels. Sockets handed to the record or to events are the caller's from then on.
SCODE HTTPClient_RTSPTunnelGet(THTTPClient hClient, THTTPClientInfo *ptInfo);
SCODE HTTPClient_RTSPTunnelGetAsync(THTTPClient hClient, THTTPClientInfo *ptInfo);
// Synchronous: S_TUNNEL_ACCEPTED, S_TUNNEL_FALLBACK, or the failure (the fall-back's own
// failure included). Blocks up to the total time-out plus 15 s for each acceptance answer.
SCODE HTTPClient_OpenTunnel(THTTPClient hClient, THTTPClientInfo *ptInfo);
SCODE HTTPClient_OpenTunnelAsync(THTTPClient hClient, THTTPClientInfo *ptInfo);
SCODE HTTPClient_TunnelPost(THTTPClient hClient, THTTPTunnelData *ptData);
SCODE HTTPClient_SendTunnel(THTTPClient hClient, THTTPTunnelData *ptData);
SCODE HTTPClient_SendTunnelAsync(THTTPClient hClient, THTTPTunnelData *ptData);
SCODE HTTPClient_WriteTunnel(THTTPClient hClient, THTTPTunnelData *ptData);
SCODE HTTPClient_SendTunnelRoutine(THTTPClient hClient, THTTPTunnelData *ptData);
SCODE HTTPClient_PostTunnelAsync(THTTPClient hClient, THTTPClientInfo *ptInfo, THTTPTunnelData *ptData);
// Process-wide: how long a maker tunnel waits for each acceptance answer (default and 0: 15000 ms).
void HTTPClient_SetTunnelAcceptWait(uint32_t dwMs);

#endif
