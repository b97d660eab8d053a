// The request engine's core: a scheduler that, once per pass, runs an ordered
// list of part makers, each holding the pending steps ("targets") of requests:
// procedures polled every pass (general), delays (timer) and reads, writes and
// connect waits on non-blocking sockets (socket). Every target ends with
// exactly one callback (none when removed silently).
// Ownership: Scheduler_Initial works in caller memory, Scheduler_Create on the
// heap (Scheduler_Destroy frees it); part makers likewise. Targets are the
// engine's; tokens, buffers and contexts stay the caller's until the callback.
// Threads: targets may be added from any thread; passes, procedures and
// callbacks run on the scheduler thread. Other threads should remove targets
// through the scheduler agent, which hands the removal to that thread.
// Time-outs: in ms; a scheduler with its own thread sleeps in poll() while
// nothing is due and checks idle time-outs about every 16 ms.
#ifndef SERVERMANAGER_SCHEDULER_H
#define SERVERMANAGER_SCHEDULER_H

#include <poll.h>

#include <atomic>
#include <cstdint>

#include "oslayer/BatchAllocator.h"
#include "oslayer/LinkList.h"
#include "oslayer/OSMutex.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/OSThread.h"
#include "oslayer/SizePool.h"
#include "servermanager/StateToken.h"

// Run flags of a part maker.
#define PARTMAKER_RUN_SHUTDOWN 0x1u    // complete every target with SCHED_E_SHUTDOWN
#define PARTMAKER_RUN_CHECK_IDLE 0x2u  // this pass tests idle time-outs

#define SCHEDULER_FLAGGED_PASS_US 16000u  // idle checks at most this often
#define SOCKETPM_BATCH 512u               // targets per direction polled in one pass

// Socket step directions and modes.
#define SOCKETPM_DIR_READ 0u
#define SOCKETPM_DIR_WRITE 1u
#define SOCKETPM_MODE_FULL 0u           // read or write the whole length
#define SOCKETPM_MODE_PARTIAL 1u        // read: complete after the first receive
#define SOCKETPM_MODE_WAIT_WRITABLE 1u  // write: no data, complete with the connect result

typedef struct TScheduler TScheduler;
typedef struct TPartMaker TPartMaker;

// A procedure of a general target: 0 done, SCHED_S_PENDING to be called again
// next pass, anything else a failure (*pdwLastError, zeroed before every call,
// is reported as data 1).
typedef SCODE (*PFHandleState)(void *pvParam1, void *pvParam2, void *pvParam3, uint32_t *pdwLastError);

// Where a part maker says how long the scheduler thread may sleep.
typedef struct TSchedulerWait {
    struct pollfd *ptFds;  // descriptors worth waking for
    uint32_t dwCount;
    uint32_t dwCapacity;
    int iTimeoutMs;  // -1 for ever; only ever lowered
} TSchedulerWait;

typedef SCODE (*PFPartMakerDestroy)(TPartMaker **pptPM);
typedef SCODE (*PFPartMakerRun)(TPartMaker *ptPM, uint32_t dwFlags);
typedef void (*PFPartMakerPrepareWait)(TPartMaker *ptPM, TSchedulerWait *ptWait);
// Provides the record (zeroing it, setting its destroy, run and wait functions)
// and the kind's target size. *pptPM is null for a heap record, else caller memory.
typedef SCODE (*PFPartMakerAllocHook)(TPartMaker **pptPM, uint32_t *pdwSize);
typedef SCODE (*PFPartMakerFreeHook)(void **ppvPM);

// One listed target; the kind's data follows.
typedef struct TPMTarget {
    TListNode tNode;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
} TPMTarget;

typedef struct TGeneralTarget {
    TPMTarget tHead;
    PFHandleState pfHandleState;
    void *pvParam1;
    void *pvParam2;
    void *pvParam3;
} TGeneralTarget;

typedef struct TTimerTarget {
    TPMTarget tHead;
    uint64_t qwRegisteredUs;
    uint64_t qwDeadlineUs;
} TTimerTarget;

typedef struct TSocketTarget {
    TPMTarget tHead;
    int sock;
    uint32_t dwLength;
    uint8_t *pbyBuffer;
    uint32_t dwMode;
    uint32_t dwMoved;
    uint32_t dwPollIndex;  // its entry in this pass's poll set
} TSocketTarget;

struct TPartMaker {
    PFPartMakerDestroy pfDestroy;
    PFPartMakerRun pfRun;
    TScheduler *ptScheduler;
    TSizePool *ptPool;
    TBatchAllocator *ptTargetAlloc;
    TListHolder tPending;
    TListHolder tDeferred;
    TPMTarget *ptCurrent;                // being worked on by the scheduler thread, or null
    uint32_t dwCurrentRemoved;           // 0, or the removal flags | 0x100 while it ran
    std::atomic<uint32_t> dwCurrentSeq;  // advances whenever the current target is let go
    PFPartMakerPrepareWait pfPrepareWait;
    PFPartMakerFreeHook pfFreeHook;
    uint32_t dwTargetSize;
    int bShutDown;  // adds fail with SCHED_E_SHUTDOWN
};

typedef struct TSocketOperPartMaker {
    TPartMaker tHead;  // its pending and deferred lists serve reads
    TListHolder tReadInPass;
    TListHolder tWritePending;
    TListHolder tWriteDeferred;
    TListHolder tWriteInPass;
    struct pollfd atPoll[2 * SOCKETPM_BATCH];
} TSocketOperPartMaker;

typedef struct TSchedulerOps {
    SCODE (*pfDestroy)(TScheduler **pptSche);
    SCODE (*pfAddPartMaker)(TScheduler *ptSche, TPartMaker *ptPM);
    SCODE (*pfRemovePartMaker)(TScheduler *ptSche, TPartMaker *ptPM);
    SCODE (*pfRunOnce)(TScheduler *ptSche);
    void (*pfLock)(TScheduler *ptSche);
    void (*pfUnlock)(TScheduler *ptSche);
} TSchedulerOps;

struct TScheduler {
    const TSchedulerOps *ptOps;
    TSizePool *ptPool;  // targets, list nodes and socket objects; use under the target lock
    TScheduler *ptSelf;
    int bOwnThread;
    std::atomic<int> bStop;
    TOSMutex hTargetLock;
    TOSMutex hRunMutex;
    TListHolder tPartMakers;
    TBatchAllocator *ptNodeAlloc;
    uint64_t qwLastFlaggedUs;
    TOSThread hThread;
    std::atomic<uint64_t> qwThreadId;  // pthread_self() of the latest pass
    int iWakeFd;                       // eventfd; -1 without own thread
    std::atomic<int> bWakePending;
    TOSEvent hThreadEnded;
    TSchedulerWait tWait;
};

// Scheduler. All return an SCODE unless said otherwise.

// Sets up ptSche in place (zeroed first): locks (SCHED_E_MUTEX), pool,
// part-maker list. With bOwnThread starts the scheduler thread; a thread, or
// its wake-up descriptor, that cannot be made gives SCHED_E_THREAD or
// SCHED_E_WAKEUP. Any failure releases what was made. Asserts ptSche.
SCODE Scheduler_Initial(TScheduler *ptSche, int bOwnThread);
// Out *pptSche: a heap scheduler; ERR_INVALID_ARG, ERR_OUT_OF_MEMORY or the
// code of Scheduler_Initial (*pptSche stays null).
SCODE Scheduler_Create(TScheduler **pptSche, int bOwnThread);
// Stops and joins the thread (cooperatively: the running pass ends first;
// blocks until then), then frees pool and locks. The record stays.
// SCHED_E_ON_SCHEDULER, releasing nothing, on the scheduler thread. Asserts ptSche.
SCODE Scheduler_Release(TScheduler *ptSche);
// Scheduler_Release, frees the record, clears the handle. ERR_INVALID_ARG.
SCODE Scheduler_Destroy(TScheduler **pptSche);
// Appends a part maker (waits for a running pass). SCHED_S_ALREADY_ADDED when
// it is listed; ERR_INVALID_ARG; the allocator's code.
SCODE Scheduler_AddPartMaker(TScheduler *ptSche, TPartMaker *ptPM);
// Unlinks it (SCHED_E_NOT_ADDED when not listed), then, on the calling thread,
// completes each of its targets with SCHED_E_SHUTDOWN.
SCODE Scheduler_RemovePartMaker(TScheduler *ptSche, TPartMaker *ptPM);
// One pass over every part maker. ERR_INVALID_ARG for a null scheduler.
SCODE Scheduler_RunOnce(TScheduler *ptSche);
// The target lock (recursive). Asserts hScheduler.
void Scheduler_Lock(TScheduler *hScheduler);
void Scheduler_Unlock(TScheduler *hScheduler);
// Out *pqwUs: microseconds of the monotonic clock.
void Scheduler_GetTimeUs(uint64_t *pqwUs);
// The scheduler thread's body: passes until the stop flag, sleeping between
// them until a descriptor is ready, a target is added or a deadline is due.
int32_t Scheduler_ThreadLoop(void *pvScheduler);
// Wakes the scheduler thread so that the next pass comes at once. Any thread.
void Scheduler_Wake(TScheduler *ptSche);
// 1 when the calling thread ran the latest pass.
int Scheduler_IsSchedulerThread(TScheduler *ptSche);

// Part makers, common.

// Out *pptPM (null for a heap record, else the caller's memory): the hook
// provides the record; then scheduler, pool, lists and target allocator.
// ERR_INVALID_ARG null out; ERR_INVALID_HANDLE null pool or scheduler; a
// hook's or the allocator's code (the free hook then gets the record).
SCODE PartMaker_Initial(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler, PFPartMakerAllocHook pfAllocFun,
                        PFPartMakerFreeHook pfFreeFun);
// Gives the target allocator back to the pool.
SCODE PartMaker_Release(TPartMaker *ptPM);
// PartMaker_Release, the free hook on the record, clears the handle. ERR_INVALID_ARG.
SCODE PartMaker_Destroy(TPartMaker **pptPM);
// Adds a target: allocates it, stores token, callback and context and lets
// the kind's hook fill and list it. ERR_INVALID_ARG for a null part maker,
// token or callback; SCHED_E_SHUTDOWN after a shut-down; the allocator's or
// the hook's code. Wakes the scheduler thread. Any thread.
typedef SCODE (*PFPartMakerAddHook)(TPartMaker *ptPM, TPMTarget *ptTarget, void *pvUserData);
SCODE PartMaker_AddToken(TPartMaker *ptPM, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                         PFPartMakerAddHook pfAddToken, void *pvUserData);
// Removes the targets that match pvKey (flags SCHED_REMOVE_*): they are called
// back with SCHED_E_REMOVED unless silent. A matching target that the
// scheduler thread is working on ends by itself (its own completion, or
// SCHED_E_REMOVED unless silent, called back on the scheduler thread); called
// on another thread this waits until it has. 0.
typedef int (*PFPartMakerMatch)(const TPMTarget *ptTarget, uint32_t dwFlags, const void *pvKey);
typedef SCODE (*PFPartMakerRemoveHook)(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey, PFPartMakerMatch pfMatch,
                                       TListHolder *ptRemoved);
SCODE PartMaker_RemoveToken(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey, PFPartMakerRemoveHook pfRmToken);

// General part maker.
SCODE GeneralPartMaker_Create(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler);
SCODE GeneralPartMaker_AllocInPlace(TPartMaker **pptPM, uint32_t *pdwSize);
// Queues pfHandleState(p1, p2, p3, &lastError) at the tail; called once per pass.
SCODE GeneralPartMaker_AddToken(TPartMaker *ptPM, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                                PFHandleState pfHandleState, void *pvParam1, void *pvParam2, void *pvParam3);
SCODE GeneralPartMaker_RemoveToken(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey);
// 1 when a procedure is pending, else 0.
int GeneralPartMaker_IsBusy(TPartMaker *ptPM);

// Timer part maker.
SCODE TimerPartMaker_Create(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler);
SCODE TimerPartMaker_AllocInPlace(TPartMaker **pptPM, uint32_t *pdwSize);
// Fires after dwDelayMs (0: the next pass); equal deadlines fire in the order added.
SCODE TimerPartMaker_AddToken(TPartMaker *ptTimerPM, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                              uint32_t dwDelayMs);
SCODE TimerPartMaker_RemoveToken(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey);
int TimerPartMaker_IsBusy(TPartMaker *ptPM);

// Socket-operation part maker.
SCODE SocketOperPartMaker_Create(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler);
SCODE SocketOperPartMaker_Initial(TPartMaker **pptPM, TSizePool *ptPool, TScheduler *ptScheduler,
                                  PFPartMakerAllocHook pfAllocFun, PFPartMakerFreeHook pfFreeFun);
SCODE SocketOperPartMaker_AllocInPlace(TPartMaker **pptPM, uint32_t *pdwSize);
// A step on a non-blocking socket: direction SOCKETPM_DIR_READ or any other
// value for write; mode SOCKETPM_MODE_*. The buffer stays the caller's until
// the callback (data 1 = bytes moved). ERR_INVALID_ARG for socket -1.
SCODE SocketOperPartMaker_AddToken(TPartMaker *ptSRPM, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                                   int sock, uint32_t dwLength, uint8_t *pbyBuffer, uint32_t dwMode,
                                   uint32_t dwDirection);
SCODE SocketOperPartMaker_RemoveToken(TPartMaker *ptPM, uint32_t dwFlags, const void *pvKey);
// Removes every step on the descriptor (flags as above, the key is not used).
SCODE SocketOperPartMaker_RemoveSocket(TPartMaker *ptPM, uint32_t dwFlags, int sock);
// 1 while a pass has targets collected, else 0.
int SocketOperPartMaker_IsBusy(TPartMaker *ptPM);

#endif
