// The scheduler agent: the handle through which the system uses the request
// engine: one scheduler with its thread, a socket, a timer and a general part
// maker, and the name servers that name resolution asks.
// Ownership: SchedulerAgent_Initial stores a heap agent in the caller's
// handle; SchedulerAgent_Release frees it and clears the handle.
// Threads: add and remove functions may be called from any thread; steps and
// callbacks run on the scheduler thread. A removal called on another thread is
// handed to the scheduler thread and blocks until it has run, so it must not
// be called while the scheduler thread waits for the caller.
// Time-outs: none of the calls time out; step time-outs come from the tokens.
#ifndef SERVERMANAGER_SCHEDULERAGENT_H
#define SERVERMANAGER_SCHEDULERAGENT_H

#include <cstdint>

#include "servermanager/Scheduler.h"
#include "servermanager/StateToken.h"

typedef struct TSchedulerAgent TSchedulerAgent;

// Masks of SchedulerAgent_GetPendingMask.
#define SCHEAGENT_BUSY_TIMER 0x1u
#define SCHEAGENT_BUSY_SOCKET 0x100u
#define SCHEAGENT_BUSY_GENERAL 0x10000u

// Out *phScheAgent (cleared first, set only on success): a new agent; with
// bOwnThread its scheduler thread runs passes until the release. The name
// servers come from the resolver configuration (NetUtility_SetResolvConfPath);
// without one the agent has none. ERR_INVALID_ARG, ERR_OUT_OF_MEMORY,
// SCHED_E_MUTEX, SCHED_E_THREAD (thread not started), SCHED_E_WAKEUP.
SCODE SchedulerAgent_Initial(TSchedulerAgent **phScheAgent, int bOwnThread);

// Shuts the socket, general and timer part makers down (their pending steps
// are called back with SCHED_E_SHUTDOWN on this thread), stops and joins the
// scheduler thread, frees the agent and clears *phScheAgent. Blocks until the
// running pass has ended. ERR_INVALID_ARG for a null handle;
// SCHED_E_ON_SCHEDULER on the scheduler thread itself (nothing is released).
SCODE SchedulerAgent_Release(TSchedulerAgent **phScheAgent);

// A socket step (direction SOCKETPM_DIR_READ / _WRITE, mode SOCKETPM_MODE_*).
SCODE SchedulerAgent_AddSocketToken(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                    void *pvContext, int sock, uint32_t dwLength, uint8_t *pbyBuffer, uint32_t dwMode,
                                    uint32_t dwDirection);
// A timer of dwDelayMs.
SCODE SchedulerAgent_AddTimerToken(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                   void *pvContext, uint32_t dwDelayMs);
// A procedure, called each pass as pfHandleState(pvParam1, pvParam2, agent, &lastError).
SCODE SchedulerAgent_AddGeneralToken(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                     void *pvContext, PFHandleState pfHandleState, void *pvParam1, void *pvParam2);

// Remove the steps whose token key (SCHED_REMOVE_BY_KEY2: second key) is
// pvKey, from one part maker or (RemoveToken) from timer, socket and general
// in this order; removed steps are called back with SCHED_E_REMOVED on the
// scheduler thread unless SCHED_REMOVE_SILENT. On another thread the call
// blocks until the scheduler thread has done it; no removed step is called
// back after it returns. 0, ERR_INVALID_ARG, or the hand-over's code.
SCODE SchedulerAgent_RemoveTimerToken(TSchedulerAgent *hScheAgent, uint32_t dwFlags, void *pvKey);
SCODE SchedulerAgent_RemoveSocketToken(TSchedulerAgent *hScheAgent, uint32_t dwFlags, void *pvKey);
SCODE SchedulerAgent_RemoveGeneralToken(TSchedulerAgent *hScheAgent, uint32_t dwFlags, void *pvKey);
SCODE SchedulerAgent_RemoveToken(TSchedulerAgent *hScheAgent, uint32_t dwFlags, void *pvKey);
// Removes every socket step on the descriptor (silent with SCHED_REMOVE_SILENT);
// same threads and blocking as SchedulerAgent_RemoveToken.
SCODE SchedulerAgent_RemoveSocketSteps(TSchedulerAgent *hScheAgent, uint32_t dwFlags, int sock);
// A procedure form: pvFlags = flags, pvKey = key, pvExtraParam2 = the agent; 0.
SCODE SchedulerAgent_RemoveTokenAll(void *pvFlags, void *pvKey, void *pvExtraParam2, uint32_t *pdwLastError);

// One pass, for an agent without its own thread. ERR_INVALID_ARG.
SCODE SchedulerAgent_RunOnce(TSchedulerAgent *hScheAgent);
// 1 on the agent's scheduler thread, else 0 (also for null).
int SchedulerAgent_IsSchedulerThread(TSchedulerAgent *hScheAgent);
// For every call that waits for the scheduler thread: SCHED_E_ON_SCHEDULER
// on that thread (the wait could never end), else 0.
SCODE SchedulerAgent_RefuseOnScheduler(TSchedulerAgent *hScheAgent);
// SCHEAGENT_BUSY_* bits of the part makers that hold work.
uint32_t SchedulerAgent_GetPendingMask(TSchedulerAgent *hScheAgent);
// The agent's scheduler (the same address).
TScheduler *SchedulerAgent_GetScheduler(TSchedulerAgent *hScheAgent);

// Number of name servers the agent read at its creation (0 for null).
uint32_t SchedulerAgent_GetNameServerCount(TSchedulerAgent *hScheAgent);

#endif
