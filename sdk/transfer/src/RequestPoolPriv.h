// The request pool's records and the routines its files share.
#ifndef TRANSFER_REQUESTPOOLPRIV_H
#define TRANSFER_REQUESTPOOLPRIV_H

#include <atomic>
#include <cstdint>

#include "oslayer/OSMutex.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/ThreadPool.h"
#include "transfer/FTPClient.h"
#include "transfer/RequestPool.h"
#include "transfer/SimpleHTTP.h"

typedef struct TRequestPoolRec {
    TThreadPool hWorkers;
    std::atomic<uint32_t> dwLastJob;
    TPoolRequest ahSlots[REQUESTPOOL_MAX_REQUESTS];
    uint32_t adwCounters[REQUESTPOOL_MAX_REQUESTS];
    uint32_t dwCount;
    char szProxy[256];  // copies of the caller's texts ("" when none)
    char szBypass[256];
    int bProxy, bBypass;
    TOSSemaphore hLock;
} TRequestPoolRec;

typedef struct TPoolRequestRec {
    TRequestPoolRec *ptManager;
    TSimpleHTTP hHttp;
    TSimpleHTTPConn hConn;
    TFTPClient hFtp;
    TOSMutex hDataLock;
    TOSEvent hReplyEvent;
    TOSEvent hDataEvent;
    TOSEvent hRoomEvent;   // the reader made room in the receive buffer
    uint32_t dwDataState;  // 0 none, 1 arriving, 2 complete, 3 error
    TOSEvent hReadyEvent;
    TPoolRequestInfo tInfo;
    PFPoolProgress pfProgress;
    void *pvProgressCtx;
    std::atomic<uint32_t> dwProgressMode;
    uint64_t qwProgressTotal;
    uint64_t qwSent;
    uint32_t dwBlocks;
    TOSSemaphore hTransferLock;
    char *pszListing;  // the last FTP listing (NUL-terminated)
    size_t sizListing;
    size_t sizCursor;
    char szPattern[256];
    int bFindActive;
    std::atomic<int> iRunningOps;
    std::atomic<int> iClosing;
    uint8_t *pbyRecv;  // REQUESTPOOL_RECV_SIZE
    TDataChunk tChunk;
    uint8_t abyChunk[2048];
    uint32_t dwStored;    // bytes in the receive buffer not yet read
    SCODE scStatus;       // under the data lock
    int bStatusSeen;      // a status (or a failure) was reported this transaction
    int bReplySignalled;  // the reply event was signalled this transaction
} TPoolRequestRec;

extern std::atomic<uint32_t> g_dwPoolReadWaitMs, g_dwPoolReadyWaitMs, g_dwPoolJobWaitMs, g_dwPoolOpenWaitMs,
    g_dwPoolBusyLimitMs, g_dwPoolRoomWaitMs;

void RequestPool_Notify(TPoolRequestRec *r, uint32_t dwCode);
void RequestPool_FtpEvent(void *pvCtx, uint32_t dwEvent, void *pvData);
SCODE RequestPool_OpenFtp(TPoolRequestRec *r, int iSynchronous);
SCODE RequestPool_CloseFtp(TPoolRequestRec *r);
// Next matching entry from the listing cursor: 0 or REQUESTPOOL_E_NO_ENTRY.
SCODE RequestPool_NextEntry(TPoolRequestRec *r, TPoolDirEntry *ptEntry);

#endif
