// Request pool: up to 32 HTTP/1.0 or FTP request objects under one manager, with eight pool
// workers for the asynchronous FTP operations. HTTP bodies collect in each request's receive
// buffer, from which the caller reads them.
// Ownership: RequestPool_Initial and RequestPool_CreateRequest store heap handles in the
// caller's variable; RequestPool_Release (which also releases requests still registered) and
// RequestPool_ReleaseRequest free them and clear the variable. Texts are copied.
// Threads: any caller thread; notifications 201..219 come from the pool's workers, 107..109
// from the HTTP connection's thread, progress 231 from the FTP client's worker.
// Time-outs: the waits of TRequestPoolTimings (10 s for data, the FTP connection and a worker;
// 30 s for a synchronous HTTP open and a busy FTP client).
// Results: 0 / -1, a pool code below, or the FTP client's code.
#ifndef TRANSFER_REQUESTPOOL_H
#define TRANSFER_REQUESTPOOL_H

#include <cstdint>

#include "sdkcommon/SCode.h"
#include "transfer/SimpleHTTP.h"

#define REQUESTPOOL_MAX_REQUESTS 32
#define REQUESTPOOL_RECV_SIZE 204800
#define REQUESTPOOL_KIND_GET 11
#define REQUESTPOOL_KIND_POST 12
#define REQUESTPOOL_KIND_FTP 13

// Append only; never renumber.
enum ERequestPoolCode : uint32_t {
    REQUESTPOOL_E_VERSION = 0x80000005u,
    REQUESTPOOL_E_MISSING = 0x80000001u,
    REQUESTPOOL_E_AUTH = 0x80040201u,       // HTTP 401 or 503
    REQUESTPOOL_E_HTTP = 0x80040203u,       // connect or send failure, unexpected status, no reply
    REQUESTPOOL_E_NOT_FOUND = 0x80040206u,  // HTTP 404
    REQUESTPOOL_E_NO_ENTRY = 0x80040207u,   // no (further) matching directory entry
    REQUESTPOOL_E_LOCAL_FILE = 0x80040209u,
};

// Notification codes (second argument of the notification callback).
enum ERequestPoolResult : uint32_t {
    REQUESTPOOL_HTTP_OK = 107,
    REQUESTPOOL_HTTP_ENDED_BADLY = 108,
    REQUESTPOOL_HTTP_AUTH = 109,
    REQUESTPOOL_FTP_CONNECTED = 201,
    REQUESTPOOL_FTP_CONNECT_FAILED = 202,
    REQUESTPOOL_FTP_GET_DONE = 203,
    REQUESTPOOL_FTP_PUT_DONE = 204,
    REQUESTPOOL_FTP_GET_FAILED = 206,
    REQUESTPOOL_FTP_PUT_FAILED = 207,
    REQUESTPOOL_FTP_MKD_DONE = 208,
    REQUESTPOOL_FTP_MKD_FAILED = 209,
    REQUESTPOOL_FTP_CWD_DONE = 210,
    REQUESTPOOL_FTP_CWD_FAILED = 211,
    REQUESTPOOL_FTP_DELETE_DONE = 218,
    REQUESTPOOL_FTP_DELETE_FAILED = 219,
};

// Progress codes; read codes of RequestPool_ReadData.
enum ERequestPoolProgress : uint32_t { REQUESTPOOL_PROGRESS_START = 230, REQUESTPOOL_PROGRESS_SENT = 231 };
enum ERequestPoolRead : uint32_t {
    REQUESTPOOL_READ_ALL = 102,       // every pending byte returned
    REQUESTPOOL_READ_NO_DATA = 104,   // nothing in time, or the reply ended with an error
    REQUESTPOOL_READ_COMPLETE = 105,  // the reply is complete and nothing is left
    REQUESTPOOL_READ_MORE = 110,      // the buffer is full and bytes remain
};

typedef struct TPoolRequestRec *TPoolRequest;
typedef struct TRequestPoolRec *TRequestPool;

typedef void (*PFPoolNotify)(TPoolRequest hRequest, uint32_t dwCode, void *pvContext);
typedef void (*PFPoolProgress)(TPoolRequest hRequest, void *pvContext, uint32_t dwCode, uint32_t dwValue);

typedef struct {
    uint32_t dwKind;       // 13 FTP; other HTTP (11 GET, 12 POST: a body makes a POST)
    uint32_t dwPort;       // host order; 0: 80 for HTTP, 21 for FTP
    uint32_t dwTimeoutMs;  // the FTP client's time-out
    char szHost[256];
    char szUser[256];
    char szPassword[256];
    char szPath[1024];  // HTTP path with its query
    char szBody[2048];  // HTTP POST body
    void *pvNotifyContext;
    uint32_t dwUnused;
    PFPoolNotify pfNotify;
} TPoolRequestInfo;

typedef struct {
    char szName[260];
    int32_t iIsFolder;
} TPoolDirEntry;

// Waits of the pool; tests shorten them. Process-wide.
typedef struct {
    uint32_t dwReadWaitMs;   // RequestPool_ReadData for data (10000)
    uint32_t dwReadyWaitMs;  // an FTP operation for the connection (10000)
    uint32_t dwJobWaitMs;    // an asynchronous job for an idle worker (10000)
    uint32_t dwOpenWaitMs;   // a synchronous HTTP open for the status (30000)
    uint32_t dwBusyLimitMs;  // retries of a busy FTP client (30000), 100 ms apart
    uint32_t dwRoomWaitMs;   // the HTTP thread for room in the receive buffer (10000)
} TRequestPoolTimings;

// Out: 5, 0, 0, 2.
int RequestPool_GetVersion(uint8_t *pby1, uint8_t *pby2, uint8_t *pby3, uint8_t *pby4);
// Proxy texts may be null; the bypass pattern's part before "*" prefixes the bypassed hosts.
SCODE RequestPool_Initial(TRequestPool *phPool, const char *pszProxy, const char *pszBypass, uint32_t dwVersion);
SCODE RequestPool_InitialDefault(TRequestPool *phPool, uint32_t dwVersion);
int RequestPool_Release(TRequestPool *phPool);
int RequestPool_CreateRequest(TRequestPool hPool, TPoolRequest *phRequest);
int RequestPool_SetupRequest(TPoolRequest hRequest, TPoolRequestInfo tInfo);
int RequestPool_SetNotify(TPoolRequest hRequest, PFPoolNotify pfNotify, void *pvContext);
// HTTP: starts the request (synchronous: returns its status code). FTP: connects.
SCODE RequestPool_OpenRequest(TPoolRequest hRequest, int iSynchronous);
// Out *pdwLength bytes into pbyBuffer (dwCapacity), *pdwCode a read code. 0, or -1 on time-out.
int RequestPool_ReadData(TPoolRequest hRequest, uint8_t *pbyBuffer, uint32_t dwCapacity, uint32_t *pdwLength,
                         uint32_t *pdwCode);
SCODE RequestPool_CloseRequest(TPoolRequest hRequest);
// Cancels a running HTTP transaction or FTP transfer. 0; -1 for a null request.
int RequestPool_AbortRequest(TPoolRequest hRequest);
int RequestPool_ReleaseRequest(TPoolRequest hRequest);
SCODE RequestPool_FtpMakeDir(TPoolRequest hRequest, const char *pszPath, uint32_t dwIgnored, int iSynchronous);
SCODE RequestPool_FtpChangeDir(TPoolRequest hRequest, const char *pszPath, int iSynchronous);
SCODE RequestPool_FtpDelete(TPoolRequest hRequest, const char *pszPath, int iIsFolder, int iSynchronous);
// dwMaxBytes (downloads): a longer file fails with FTPCLIENT_E_TOO_LARGE; 0 sets no bound.
SCODE RequestPool_FtpTransferFile(TPoolRequest hRequest, const char *pszLocal, const char *pszRemote,
                                  uint32_t dwMaxBytes, int iSynchronous, int iDirection);
SCODE RequestPool_FtpPutFile(TPoolRequest hRequest, const char *pszLocal, const char *pszRemote, uint32_t dwIgnored,
                             int iSynchronous);
SCODE RequestPool_FtpGetFile(TPoolRequest hRequest, const char *pszLocal, const char *pszRemote, uint32_t dwMaxBytes,
                             int iSynchronous);
SCODE RequestPool_FtpPutFileWithProgress(TPoolRequest hRequest, const char *pszLocal, const char *pszRemote,
                                         uint32_t dwIgnored, int iSynchronous, PFPoolProgress pfProgress,
                                         void *pvContext);
// Lists the current folder and returns its first entry that is a folder or matches pszPattern.
SCODE RequestPool_FtpFindFirst(TPoolRequest hRequest, const char *pszPattern, TPoolDirEntry *ptEntry, int iSynchronous);
SCODE RequestPool_FtpFindNext(TPoolRequest hRequest, TPoolDirEntry *ptEntry, int iFlag);
// Non-zero when pszName matches pszPattern as a whole ("*" any run, "?" one character).
int RequestPool_WildcardMatch(const char *pszPattern, const char *pszName);

int RequestPool_AllocChunk(TDataChunk **pptChunk, uint32_t dwHeader, uint32_t dwBody, uint32_t dwTrailer);
int RequestPool_InitChunk(void *pvBlock, uint32_t dwHeader, uint32_t dwBody, uint32_t dwTrailer);
int RequestPool_FreeChunk(TDataChunk **pptChunk);
// Prints "YYYYMMDD HHMMSS.mmm text" with the local time.
void RequestPool_LogLine(const char *pszText);

void RequestPool_GetTimings(TRequestPoolTimings *ptTimings);
void RequestPool_SetTimings(const TRequestPoolTimings *ptTimings);

#endif
