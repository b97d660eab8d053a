// The head of every asynchronous request and the completion record that every
// step of the request engine ends with.
// Ownership: the caller owns a TStateToken and keeps it alive until the last
// callback of its request has run; a TSMONotifyInfo is valid only during the
// callback. Threads: callbacks run on the scheduler thread (a part maker being
// shut down calls back on the thread that shuts it down). Time-outs: the idle
// time-out is in milliseconds of Scheduler_GetTickMs.
#ifndef SERVERMANAGER_STATETOKEN_H
#define SERVERMANAGER_STATETOKEN_H

#include <cstdint>

#include "sdkcommon/SCode.h"
#include "servermanager/SchedulerCodes.h"
#include "servermanager/SchedulerTick.h"

typedef struct TStateToken {
    uint32_t dwTimeStamp;    // tick of the last activity (StateToken_UpdateTime)
    uint32_t dwIdleTimeout;  // ms; a pending step idle longer fails with SCHED_E_IDLE_TIMEOUT
    void *pvKey;             // compared by removal; callers set it to the token itself
    void *pvKey2;            // compared by removal with SCHED_REMOVE_BY_KEY2
} TStateToken;

typedef struct TSMONotifyInfo {
    TStateToken *ptToken;  // the token the step was registered with
    void *pvContext;       // the context registered with the step
    uint32_t dwData1;      // meaning per completion (bytes moved, last error, tick)
    uint32_t dwData2;
    SCODE scResult;
} TSMONotifyInfo;

// The one callback type of every step and operation; the engine ignores the result.
typedef int (*PFSMONotify)(TSMONotifyInfo *ptInfo);

// Removal flags.
#define SCHED_REMOVE_SILENT 0x1u   // removed steps are not called back
#define SCHED_REMOVE_BY_KEY2 0x2u  // compare pvKey2 instead of pvKey

// Sets the token's time stamp to the current tick. Asserts ptToken. Any thread.
void StateToken_UpdateTime(TStateToken *ptToken);

// 1 when (tick - time stamp) > idle time-out, in unsigned 32-bit arithmetic;
// 0 for a time stamp ahead of the tick (refreshed after the tick was read).
int StateToken_IsIdle(const TStateToken *ptToken, uint32_t dwNowTick);

#endif
