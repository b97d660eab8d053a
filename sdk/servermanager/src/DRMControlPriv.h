// The discovery handle and the helpers its files share.
#ifndef SERVERMANAGER_DRMCONTROLPRIV_H
#define SERVERMANAGER_DRMCONTROLPRIV_H

#include <atomic>
#include <cstdint>
#include <netinet/in.h>

#include "oslayer/OSMsgQueue.h"
#include "oslayer/OSMutex.h"
#include "oslayer/OSThread.h"
#include "servermanager/DRMControl.h"

#define DRMCONTROL_QUEUE_SIZE 10
#define DRMCONTROL_MSG_WAIT_MS 20u
#define DRMCONTROL_MSG_SEARCH 1u
#define DRMCONTROL_MSG_STOP 2u
#define DRMCONTROL_COPIES 3u
#define DRMCONTROL_HOLD_SLOTS 256u

// Kinds of worker diagnostics, summed up between two printed lines.
enum EDRMDiag { kDiagClaimed, kDiagAckFailed, kDiagQueryFailed, kDiagOversize, kDiagCount };

// The search whose copies are still going out.
struct TDRMSearch {
    uint32_t dwCopiesSent;  // 0 to DRMCONTROL_COPIES
    uint32_t dwBaseId;      // request id of slot i: dwBaseId + i
    uint8_t abyMAC[6];      // carried by the query; all zero: none
    uint32_t dwDest;        // network order; the fallback once a send failed
    uint64_t qwStartMs;
    uint64_t qwWindowEndMs;
};

// An address whose acknowledgement could not be sent: no further one until then.
struct TDRMHold {
    uint32_t dwAddr;  // network order; 0: free
    uint64_t qwUntilMs;
};

struct TDRMControlRec {
    int aiSock[DRMCONTROL_MAX_SLOTS];  // -1 when empty; slot i = i-th IPv4 address
    uint16_t wLocalPort;
    std::atomic<uint32_t> dwRunning;
    PFDRMControlCallback pfCallback;
    void *pvContext;
    TOSMsgQueue hQueue;
    uint32_t dwLastRequestId;
    uint8_t abyMACFilter[6];  // all zero: none
    uint32_t dwOption;
    TOSThread hThread;
    uint32_t dwSlotCount;

    uint32_t dwPassPauseMs;
    uint32_t dwReleaseWaitMs;
    uint32_t dwErrorPauseMs;
    uint32_t dwSearchWindowMs;
    int iWakeFd;                        // eventfd: a message or a stop is waiting
    std::atomic<uint32_t> dwStarted;    // the worker was started at least once
    std::atomic<uint32_t> dwStopAsked;  // cooperative stop, checked every pass
    std::atomic<uint32_t> dwReleased;   // no callbacks any more
    // Decides who frees the handle when Release cannot wait for the worker.
    TOSMutex hEndLock;
    uint32_t dwWorkerLive;  // under hEndLock
    uint32_t dwOrphaned;    // under hEndLock: the worker frees the handle

    // The worker's own state.
    TDRMSearch tSearch;
    TDRMHold atHold[DRMCONTROL_HOLD_SLOTS];
    uint32_t adwDiag[kDiagCount];
    int iDiagErrno;  // of the last failed send
    uint64_t qwDiagNextMs;
    uint32_t dwTurn;  // rotates which socket is drained first
};

// Wakes the worker from its wait (a message, a stop, a release).
void DRMControl_Wake(TDRMControlRec *ptCtl);

// Handles one received datagram of iSock from *ptFrom: parse, filter, report,
// acknowledge (never blocking). dwLen is the datagram's whole length; of a
// longer one only the first DRMPACKET_MAX_SIZE bytes are read (and needed in
// pbyData). Worker thread only.
void DRMControl_HandleDatagram(TDRMControlRec *ptCtl, int iSock, const uint8_t *pbyData, uint32_t dwLen,
                               const struct sockaddr_in *ptFrom);

// Opens the sockets into the handle's slots. 0; -1 interface list; -2 socket;
// -3 broadcast option; -4 bind. On failure every opened socket is closed.
int DRMControl_OpenSockets(TDRMControlRec *ptCtl);

// Closes every socket and frees the handle's resources and the handle itself
// (not the thread record).
void DRMControl_FreeHandle(TDRMControlRec *ptCtl);

// The worker's entry function.
int32_t DRMControl_WorkerMain(void *pvArg);

#endif
