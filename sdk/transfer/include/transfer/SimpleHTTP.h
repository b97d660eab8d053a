// A small HTTP/1.0 client: each connection owns a thread that runs one GET or POST per
// SimpleHTTP_Start and reports through callbacks; a client holds the connections and an
// optional proxy with host prefixes that bypass it. Also the socket routines it connects with.
// Ownership: SimpleHTTP_Initial / SimpleHTTP_CreateConnection store heap handles in the
// caller's variables; SimpleHTTP_Release / SimpleHTTP_CloseConnection free and clear them.
// Chunks come from the caller's buffer callback and stay the caller's.
// Threads: callbacks run on the connection's thread; SimpleHTTP_CloseConnection and
// SimpleHTTP_CancelAndWait must not be called from a callback (they return -1 there).
// Time-outs: connect waits of 1 s (11 of them), 200-ms receive polls, silence limit from
// SimpleHTTP_SetOptions; SimpleHTTP_CancelAndWait returns within one poll.
// Results are plain ints: 0 success, -1 failure (the socket routines: the socket or -1).
#ifndef TRANSFER_SIMPLEHTTP_H
#define TRANSFER_SIMPLEHTTP_H

#include <cstddef>
#include <cstdint>

#define SIMPLEHTTP_BYPASS_MAX 254
#define SIMPLEHTTP_BYPASS_SIZE 128
#define SIMPLEHTTP_HEADER_MAX 8192  // reply header bytes kept while waiting for its end

// Events (second argument of the event callback).
enum ESimpleHTTPEvent {
    SIMPLEHTTP_EV_AUTH = 2,         // status 401 or 503
    SIMPLEHTTP_EV_CLOSED = 3,       // the server closed: the reply is complete
    SIMPLEHTTP_EV_FAILED = 4,       // connect, request line, status, or receive before the body
    SIMPLEHTTP_EV_SEND_HEADER = 5,  // a header line could not be sent
    SIMPLEHTTP_EV_RECV_BODY = 6,    // receive failure during the body, failed wait, or silence
    SIMPLEHTTP_EV_OK = 7,           // status 200
    SIMPLEHTTP_EV_END = 8,          // last event of every transaction
    SIMPLEHTTP_EV_SILENCE = 9,      // no data for the silence limit (at most twice)
    SIMPLEHTTP_EV_NOT_FOUND = 10,   // status 404
};

typedef struct TDataChunk {
    uint8_t *pbyCurrent;                               // where the useful bytes start
    uint8_t *pbyData;                                  // where received bytes are written
    uint8_t *pbyBuffer;                                // buffer start
    uint32_t dwCapacity;                               // bytes available at pbyData
    uint32_t dwLength;                                 // useful bytes
    uint32_t dwTrailerRoom, dwBodyRoom, dwHeaderRoom;  // the provider's bookkeeping
} TDataChunk;

typedef struct {
    int sock;
    uint32_t adwZero[3];
} TSimpleHTTPSocketInfo;

typedef void (*PFSimpleHTTPData)(void *pvContext, TDataChunk *ptChunk);
typedef void (*PFSimpleHTTPEvent)(void *pvContext, int iEvent);
typedef TDataChunk *(*PFSimpleHTTPBuffer)(void *pvContext);
typedef void (*PFSimpleHTTPSocket)(void *pvContext, const TSimpleHTTPSocketInfo *ptSocket);
typedef void (*PFSimpleHTTPSpare)(void *pvContext);

// Waits the protocol leaves to the client; tests shorten them. Process-wide.
typedef struct {
    uint32_t dwConnectWaits;   // waits for the connect to complete (11)
    uint32_t dwConnectStepMs;  // length of one wait (1000)
    uint32_t dwPollMs;         // receive poll (200)
} TSimpleHTTPTimings;

typedef struct TSimpleHTTPRec *TSimpleHTTP;
typedef struct TSimpleHTTPConnRec *TSimpleHTTPConn;

// Out phClient with iCapacity connection slots; ignores SIGPIPE process-wide.
int SimpleHTTP_Initial(TSimpleHTTP *phClient, int iCapacity);
int SimpleHTTP_Release(TSimpleHTTP *phClient);
int SimpleHTTP_CreateConnection(TSimpleHTTP hClient, TSimpleHTTPConn *phConn);
// Cancels a running transaction, ends the thread and frees the connection.
int SimpleHTTP_CloseConnection(TSimpleHTTP hClient, TSimpleHTTPConn *phConn);
// Texts: null empties the field; one too long (or holding CR or LF) gives -1. Port 0 keeps.
int SimpleHTTP_SetServer(TSimpleHTTPConn hConn, const char *pszHost, long lPort, const char *pszUser,
                         const char *pszPassword, const char *pszPath, const char *pszQuery, const char *pszBody);
// As SimpleHTTP_SetServer, but null texts and port 0 leave fields alone; the body stays.
int SimpleHTTP_UpdateServer(TSimpleHTTPConn hConn, const char *pszHost, long lPort, const char *pszUser,
                            const char *pszPassword, const char *pszPath, const char *pszQuery);
int SimpleHTTP_SetLabel(TSimpleHTTPConn hConn, const char *pszLabel);
// Prefixes: iCount texts laid out SIMPLEHTTP_BYPASS_SIZE bytes apart in pchPrefixes. Copied.
int SimpleHTTP_SetProxy(TSimpleHTTP hClient, uint32_t dwMode, const char *pszHost, long lPort, uint32_t dwBypass,
                        int iCount, const char *pchPrefixes);
int SimpleHTTP_SetHold(TSimpleHTTP hClient, uint32_t dwValue);
int SimpleHTTP_SetDataCallback(TSimpleHTTPConn hConn, PFSimpleHTTPData pf, void *pvContext);
int SimpleHTTP_SetEventCallback(TSimpleHTTPConn hConn, PFSimpleHTTPEvent pf, void *pvContext);
int SimpleHTTP_SetBufferCallback(TSimpleHTTPConn hConn, PFSimpleHTTPBuffer pf, void *pvContext);
int SimpleHTTP_SetSocketCallback(TSimpleHTTPConn hConn, PFSimpleHTTPSocket pf, void *pvContext);
int SimpleHTTP_SetSpareCallback(TSimpleHTTPConn hConn, PFSimpleHTTPSpare pf, void *pvContext);
int SimpleHTTP_SetOptions(TSimpleHTTPConn hConn, uint32_t dwPriority, uint32_t dwTimeoutSec);
// Mode 1: read the whole reply; 0: judge the status, then hand the socket over. -1 while busy.
int SimpleHTTP_Start(TSimpleHTTPConn hConn, int iMode);
// Raises cancel while busy; returns the busy flag.
int SimpleHTTP_RequestCancel(TSimpleHTTPConn hConn);
int SimpleHTTP_CancelAndWait(TSimpleHTTPConn hConn);
int SimpleHTTP_EndTransaction(TSimpleHTTPConn hConn, int iFlag);
long SimpleHTTP_GetElapsed(TSimpleHTTPConn hConn);
uint32_t SimpleHTTP_TakeReceivedCount(TSimpleHTTPConn hConn);
int SimpleHTTP_RefreshProxyUse(TSimpleHTTPConn hConn);

// Base64 of the text into pszOut, which holds 4 * ceil(len / 3) + 1 bytes; returns pszOut.
char *SimpleHTTP_EncodeBase64(const char *pszText, char *pszOut);
// A non-blocking socket whose connect has been started; -1 on failure.
int SimpleHTTP_ConnectSocket(const char *pszHost, const char *pszService, const char *pszProtocol);
int SimpleHTTP_ConnectTcp(const char *pszHost, const char *pszService);
// A bound socket (listening for a stream); pszLocal null or empty: this host's name's address.
int SimpleHTTP_PassiveSocket(const char *pszService, const char *pszProtocol, int iBacklog, const char *pszLocal);
int SimpleHTTP_PassiveTcp(const char *pszService, int iBacklog, const char *pszLocal);
// The platform's network start-up (0) and clean-up hooks.
int SimpleHTTP_NetStartup(void);
void SimpleHTTP_NetCleanup(void);

// Reply header splitter: 1 with *piStatus (the three digits after the first "HTTP/1.", or -1)
// and *psizBody (bytes up to the empty line) when the header is complete; 0 while its end
// has not arrived.
int SimpleHTTP_SplitHeader(const uint8_t *pbyData, size_t sizLen, int *piStatus, size_t *psizBody);

void SimpleHTTP_GetTimings(TSimpleHTTPTimings *ptTimings);
void SimpleHTTP_SetTimings(const TSimpleHTTPTimings *ptTimings);

#endif
