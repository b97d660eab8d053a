// The HTTP client's record and the pieces its files share: the answer parser, the chunk-header
// parser, the challenge parser, the request composer and the engine's states.
#ifndef TRANSFER_HTTPCLIENTPRIV_H
#define TRANSFER_HTTPCLIENTPRIV_H

#include <cstddef>
#include <cstdint>

#include "transfer/HTTPClient.h"

// The composed request header: room for the longest URL and, with it, the
// login lines of a Digest server and a Digest proxy (an RTSP tunnel's POST
// through a Digest proxy needs more than the caller's 512-character texts).
#define HTTPCLIENT_REQUEST_SIZE 1537
// How long an RTSP tunnel's POST through a Digest proxy waits for the proxy's
// answer (a new challenge) before it is handed over: a proxy that takes the
// login passes the POST on, and the device never answers it.
#define HTTPCLIENT_PROXY_ANSWER_WAIT_MS 1000u

#define HTTPCLIENT_ANSWER_SIZE 512
#define HTTPCLIENT_HEADER_TOTAL 16384  // bytes of all header lines of one answer (interim ones included)
#define HTTPCLIENT_QOP_SIZE 17
#define HTTPCLIENT_REALM_SIZE 65
#define HTTPCLIENT_NONCE_SIZE 130
#define HTTPCLIENT_OPAQUE_SIZE 130
#define HTTPCLIENT_SERVER_SIZE 129
#define HTTPCLIENT_RECV_CHUNK 14600u
#define HTTPCLIENT_SELECT_CAP 1000000u
#define HTTPCLIENT_MAX_RETRIES 3
#define HTTPCLIENT_VIDEO_SERVER "Quorlin Video Server"

enum EHTTPClientState {
    HTTPSTATE_IDLE = 0,
    HTTPSTATE_CONNECT,
    HTTPSTATE_COMPOSE,
    HTTPSTATE_AUTHORIZE,
    HTTPSTATE_SEND_HEADER,
    HTTPSTATE_RECV_HEADER,
    HTTPSTATE_SEND_BODY,
    HTTPSTATE_RECV_BODY,
    HTTPSTATE_FINISH,
    HTTPSTATE_TUNNEL_WRITE,
    HTTPSTATE_TUNNEL_OPEN,
    HTTPSTATE_TUNNEL_POST,
    HTTPSTATE_COUNT
};

enum EHTTPClientJob {
    HTTPJOB_NONE = 0,
    HTTPJOB_REQUEST,
    HTTPJOB_CLOSING,
    HTTPJOB_TUNNEL_WRITE,
    HTTPJOB_TUNNEL_OPEN,
    HTTPJOB_TUNNEL_POST
};

enum EHTTPClientPhase {
    HTTPPHASE_NONE = 0,
    HTTPPHASE_CONNECT,
    HTTPPHASE_SEND_HEADER,
    HTTPPHASE_SEND_BODY,
    HTTPPHASE_RECV_HEADER,
    HTTPPHASE_RECV_BODY,
    HTTPPHASE_COUNT
};

// What one challenge line offered.
typedef struct {
    int32_t bDigest;  // a usable Digest challenge (MD5, and qop absent or offering "auth")
    int32_t bBasic;   // a Basic challenge
    char szRealm[HTTPCLIENT_REALM_SIZE];
    char szNonce[HTTPCLIENT_NONCE_SIZE];
    char szQop[HTTPCLIENT_QOP_SIZE];  // "auth" or empty
    char szOpaque[HTTPCLIENT_OPAQUE_SIZE];
} THTTPChallenge;

// Authentication state of one endpoint, kept across the retries and requests of a client.
typedef struct {
    THTTPClientEndpoint tEnd;
    char szQop[HTTPCLIENT_QOP_SIZE];
    char szRealm[HTTPCLIENT_REALM_SIZE];
    char szNonce[HTTPCLIENT_NONCE_SIZE];
    char szOpaque[HTTPCLIENT_OPAQUE_SIZE];
    uint32_t dwNonceCount;     // responses sent with this nonce
    int32_t bChallengeDigest;  // the answer being read offers these
    int32_t bChallengeBasic;
    int32_t bDigestUsed;  // Digest was ever chosen here: never step down to Basic
} THTTPAuthState;

// The reading of one answer header.
typedef struct {
    int32_t bStatusSeen;
    uint32_t dwStatus;
    int32_t iStatusIndex;
    int32_t bContentLength;
    uint32_t dwContentLength;
    int32_t bChunked;
    int32_t bVideoServer;  // the last line was the maker's "Server: " line (stream mode)
    int32_t iSessionId;
    int32_t iAudioMode;
    int32_t iPrivilege;
    int32_t iConnection;  // 1 Keep-Alive, 0 close, -1 not said
    char szServer[HTTPCLIENT_SERVER_SIZE];
    THTTPChallenge tServer;
    THTTPChallenge tProxy;
} THTTPAnswer;

struct THTTPClientRec {
    THTTPAuthState tServer;
    THTTPAuthState tProxy;
    uint32_t dwProxyPostCount;
    uint64_t qwProxyAnswerSinceMs;  // when the tunnel POST began waiting for the proxy; 0: not waiting
    uint32_t bProxy;
    char szURL[HTTPCLIENT_URL_SIZE];
    int32_t iMethod;
    int32_t iMode;
    int sock;
    int32_t iStatusIndex;
    int32_t bRtspTunnel;
    int32_t bMakerTunnel;
    char szSessionCookie[HTTPCLIENT_SHORT_SIZE];
    int32_t iTunnelGetSock;
    int32_t iTunnelPostSock;
    char szExtraHeader[HTTPCLIENT_HEADER_SIZE];
    char szReferer[HTTPCLIENT_REFERER_SIZE];
    char szUserAgent[HTTPCLIENT_SHORT_SIZE];
    char szContentType[HTTPCLIENT_SHORT_SIZE];
    uint32_t bKeepAlive;
    const uint8_t *pbyBody;
    // Budgets in microseconds: the select cap of the asynchronous mode, one remaining and one
    // starting value per phase.
    uint64_t qwSelectCap;
    uint64_t aqwLeft[HTTPPHASE_COUNT];
    uint64_t aqwStart[HTTPPHASE_COUNT];
    PFHTTPClientNotify pfNotify;
    void *pvUser;
    uint64_t qwTotalLeft;
    uint64_t qwDeadlineMs;  // asynchronous: the whole request's end (0: none, a stream)
    int32_t iState;
    int32_t iJob;
    int32_t iPhaseNext;
    uint64_t qwStampMs;
    uint8_t *pbyRecvBuf;
    uint32_t dwRecvBufSize;
    uint32_t dwReceived;
    char szRequest[HTTPCLIENT_REQUEST_SIZE];
    uint32_t dwRequestLen;
    uint32_t dwRequestSent;
    uint8_t abyAnswer[HTTPCLIENT_ANSWER_SIZE + 1];
    uint32_t dwAnswerLen;    // unconsumed bytes at the start of abyAnswer
    uint32_t dwHeaderBytes;  // header bytes consumed of the answer being read
    THTTPAnswer tAnswer;
    uint32_t dwChunkLeft;
    int32_t bChunkDataSeen;  // a chunk's data precedes: its CRLF comes first
    int32_t bStatusEventSent;
    int32_t bStreamMode;
    uint32_t bStream;
    uint8_t *pbySendBuf;
    uint32_t dwSendBufSize;
    uint32_t dwSendLen;
    uint32_t dwSendSent;
    uint32_t dwBodyLen;
    int32_t bBodySending;
    char *pszResponseHeader;
    THTTPClientInfo *ptSaved;  // heap copy of the request (tunnels)
    THTTPTunnelData tTunnelData;
    char szUploadPrefix[HTTPCLIENT_PREFIX_SIZE];
    char szUploadSuffix[HTTPCLIENT_SUFFIX_SIZE];
    FILE *pfUpload;
    int32_t iUploadPiece;  // 1 prefix, 2 file, 3 suffix, 4 done
    int32_t bUpload;
    uint32_t dwUploadFileSent;
    int32_t iRetries401;
    int32_t iRetries407;
    int32_t bConnectStarted;
    uint8_t abyTunnelPre[HTTPCLIENT_ANSWER_SIZE];  // bytes after a maker tunnel GET's header
    uint32_t dwTunnelPre;
};

// ---- answer parsing (outside input; no terminator relied on) ------------------------------

// The status index of a status code; 0 for a code the table does not list.
int32_t HTTPAnswer_StatusIndex(uint32_t dwStatus);
void HTTPAnswer_Reset(THTTPAnswer *ptAnswer);
// Reads one header line (without its line end). Only the first line may be the status line;
// it must read "HTTP/<d>.<d> <3 digits>" (returns -1 otherwise: no usable status line).
int HTTPAnswer_ReadLine(THTTPAnswer *ptAnswer, const char *pchLine, size_t sizLen);
// Reads a challenge line's parameters after its scheme word.
void HTTPAnswer_ReadChallenge(THTTPChallenge *ptChallenge, const char *pchLine, size_t sizLen);

enum { HTTPCHUNK_MORE = 0, HTTPCHUNK_DATA = 1, HTTPCHUNK_LAST = 2, HTTPCHUNK_BAD = -1 };
// Parses a chunk header at the start of the bytes: the CRLF ending the previous chunk's data
// (when bAfterData), the hexadecimal size with optional extensions and its CRLF, and for the
// last chunk the trailer lines and the empty line. HTTPCHUNK_DATA or _LAST with *psizUsed bytes
// consumed and *pdwSize; _MORE when the bytes end first; _BAD for anything else.
int HTTPChunk_Parse(const uint8_t *pbyData, size_t sizLen, int bAfterData, uint32_t *pdwSize, size_t *psizUsed);

// ---- request text and authentication ------------------------------------------------------

// 1 when the text holds no byte below 0x20 (or 0x7f); the one check of every text we send.
int HTTPText_IsClean(const char *psz);
// 1 when the extra header text is clean apart from CRLF pairs and holds no empty line.
int HTTPText_IsCleanBlock(const char *psz);
// 1 when URL, host names, credentials and header texts hold nothing that could end a line.
int HTTPClient_TextsAreClean(THTTPClient hClient);
// State 2 and 3: the request line and header lines, then the authorization lines and the
// empty line, into hClient->szRequest. 0 or a failure (E_HEADER_LONG, E_BAD_TEXT).
SCODE HTTPClient_Compose(THTTPClient hClient);
SCODE HTTPClient_Authorize(THTTPClient hClient);
// After an answer's header: takes what a 401/407 offered. 0 when a retry may authenticate,
// -1 when the answer offers nothing we may use (never Basic after Digest).
int HTTPClient_TakeChallenge(THTTPAuthState *ptAuth, const THTTPChallenge *ptChallenge);
// A random 22-character session cookie.
void HTTPClient_MakeCookie(char szCookie[HTTPCLIENT_SHORT_SIZE]);
void HTTPClient_RandomHex(char *pszOut, size_t sizBytes);

// ---- the engine --------------------------------------------------------------------------

SCODE HTTPClient_RunState(THTTPClient hClient);
// Clears the per-request state (state 8's finishing) keeping what must survive.
void HTTPClient_Finish(THTTPClient hClient);
void HTTPClient_ResetAnswer(THTTPClient hClient);
void HTTPClient_CloseSocket(int *psock);
void HTTPClient_StartPhase(THTTPClient hClient, int32_t iPhase);
// Runs the states of a synchronous request until the job ends; the request's result.
SCODE HTTPClient_RunSync(THTTPClient hClient, THTTPClientInfo *ptInfo);
// States 9 to 11.
SCODE HTTPClient_RunTunnelState(THTTPClient hClient);
SCODE HTTPClient_WriteSocket(int sock, const uint8_t *pbyData, uint32_t dwLength, uint32_t dwTimeout);

#endif
