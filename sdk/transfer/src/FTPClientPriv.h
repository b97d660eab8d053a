// The blocking FTP client's record and the routines its files share.
#ifndef TRANSFER_FTPCLIENTPRIV_H
#define TRANSFER_FTPCLIENTPRIV_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "oslayer/OSMutex.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/OSThread.h"
#include "transfer/FTPClient.h"

#define FTPCLIENT_LINE_SIZE 256
#define FTPCLIENT_CMD_SIZE 1460
#define FTPCLIENT_MULTI_MAX 100
#define FTPCLIENT_IO_SIZE 262144  // bytes of one data read (uploads use groups of 44 blocks)
// A transfer's folder: the session's base (a reply's quoted folder) and the caller's relative one.
#define FTPCLIENT_PATH_SIZE (FTPCLIENT_LINE_SIZE + FTPCLIENT_NAME_MAX + 2)

enum EFTPState : uint32_t {
    FTPST_DISCONNECTED = 0,
    FTPST_QUITTING,
    FTPST_CONNECTING,
    FTPST_CONNECTED,
    FTPST_LOGGING_IN,
    FTPST_READY,
    FTPST_COMMAND,
    FTPST_RENAMING,
    FTPST_TRANSFER,
    FTPST_COUNT
};

// Reply reader: cuts control bytes into replies, across passes.
typedef struct {
    char szLine[FTPCLIENT_LINE_SIZE];
    uint32_t dwLen;    // bytes of szLine kept from earlier passes
    uint32_t dwMulti;  // 0 outside a multi-line reply, else 1 + continuation lines
    char szCode[4];
    uint32_t dwLineEndLF;
} TFTPReplyReader;

// Called per complete reply (NUL-terminated, line end included); non-zero stops the feed.
typedef int (*PFFTPReplySink)(void *pvCtx, const char *pszReply);

void FTPReply_Reset(TFTPReplyReader *ptReader);
// Feeds sizLen bytes; returns the sink's first non-zero result, else 0.
int FTPReply_Feed(TFTPReplyReader *ptReader, const uint8_t *pbyData, size_t sizLen, PFFTPReplySink pfSink, void *pvCtx);
// Port of a PASV reply ("227 ... (h1,h2,h3,h4,p1,p2)"); 0 or -1 when it cannot be read.
int FTPReply_ParsePasv(const char *pszReply, uint16_t *pwPort);
// 1 when one line of the listing names exactly pszName (itself, or as the last path element
// or the last field of a LIST row); the empty name always matches.
int FTPReply_ListingHasName(const char *pszListing, size_t sizLen, const char *pszName);
// The folder quoted in a 257 reply (a doubled quote stands for one), cut to sizOut - 1 bytes
// and NUL-terminated; -1 (pszOut empty) when the quotes are missing or unterminated.
int FTPReply_QuotedFolder(const char *pszReply, char *pszOut, size_t sizOut);

typedef struct TFTPClientRec {
    TOSThread hThread;
    TOSSemaphore hDone;
    TOSMutex hLock;
    TOSEvent hRunEvent;  // wakes a paused worker; iRunning holds the truth
    TOSEvent hStopEvent;
    std::atomic<int> iRunning;
    std::atomic<int> iStop;
    uint8_t *pbyRecv;  // control bytes of one pass (dwBufferSize)
    uint8_t *pbyIo;    // data reads and upload blocks (FTPCLIENT_IO_SIZE)
    char *pszListing;  // listing being collected (grows up to the listing bound)
    uint32_t dwListingCap;
    char szCmd[FTPCLIENT_CMD_SIZE];
    PFFTPClientEvent pfEvent;
    void *pvContext;
    uint32_t dwDataCount;  // listing bytes, or the offset of a memory upload
    std::atomic<uint32_t> dwState;
    uint32_t dwStep;
    SCODE scResult;
    uint32_t dwBufferSize;
    uint32_t dwPassiveAddr;  // network order: the control connection's peer
    uint32_t dwPeerAddr;     // network order: the control connection's peer
    uint32_t dwTimeoutMs;
    uint64_t qwActivityMs;
    int sockCtrl, sockData, sockListen;
    uint32_t dwPwdCapacity;
    const void *pvRequest;
    std::atomic<uint32_t> dwWaiting;
    std::atomic<uint32_t> dwAbort;
    FILE *pfLocal;
    int bLocalError;  // a write to the local file failed
    char szFolder[FTPCLIENT_PATH_SIZE];
    char szBase[FTPCLIENT_LINE_SIZE];  // where relative folders start; valid with bBaseKnown
    int bBaseKnown;
    uint64_t qwReceived;  // bytes of the running download
    int bOverLimit;       // the download passed its dwMaxBytes: being aborted
    char szName[FTPCLIENT_NAME_MAX + 1];
    TFTPTransferInfo tXfer;  // the running transfer, its texts pointing into this record
    int iPathEnd, iPathCursor;
    uint16_t wDataPort;
    char szAccount[FTPCLIENT_TEXT_MAX + 1];
    TFTPReplyReader tReader;
    int bSyncPending;  // after a data time-out: replies up to the NOOP's are stale
    int bServedData;   // the last pass found a socket ready (no pause before the next)
    uint32_t dwLineEndLF;
} TFTPClientRec;

// Shared by the files of the client (the lock is held unless said otherwise).
SCODE FTPClient_SendText(TFTPClientRec *c, const void *pvText, size_t sizLen);
SCODE FTPClient_SendCommand(TFTPClientRec *c, const char *pszFormat, const char *pszArg);
void FTPClient_CompleteCall(TFTPClientRec *c);
void FTPClient_Pause(TFTPClientRec *c);
void FTPClient_Resume(TFTPClientRec *c);
void FTPClient_CloseSocket(int *psock);
// Takes the lock itself (recursive): state 0, result r, sockets closed, call completed, paused.
void FTPClient_DropConnection(TFTPClientRec *c, SCODE scResult);
void FTPClient_Stamp(TFTPClientRec *c);
int FTPClient_HasText(const char *psz);
int FTPClient_TextOk(const char *psz, size_t sizMax);

// The reply reader's sink: one judged reply to the handler of the client's state (the worker
// calls it under the lock; so does the fuzz target, in the worker's place).
int FTPClient_HandleReply(void *pvCtx, const char *pszReply);

// Transfers (FTPClientTransfer.cpp), on the worker under the lock.
int FTPClient_TransferReply(TFTPClientRec *c, const char *pszReply);
// Data or listening socket ready; returns 1 when the pass ends here.
int FTPClient_ServeData(TFTPClientRec *c, short sRevents);
void FTPClient_ServeListener(TFTPClientRec *c);
void FTPClient_CheckAbort(TFTPClientRec *c);
int FTPClient_WantsDataRead(const TFTPClientRec *c);
int FTPClient_WantsDataWrite(const TFTPClientRec *c);
int FTPClient_WatchesListener(const TFTPClientRec *c);

extern std::atomic<uint32_t> g_dwFtpSendRetryMs;
extern std::atomic<uint32_t> g_dwFtpSendRetries;
extern std::atomic<uint32_t> g_dwFtpListingMax;

#endif
