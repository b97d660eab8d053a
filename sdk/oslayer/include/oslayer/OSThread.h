// Worker threads of the OS layer: a record that starts a detached system thread running an
// entry function, with a running flag and the function's exit value.
// Stopping and suspending are cooperative: a long-running entry function polls
// OSThread_IsStopRequested() at its own check points; a suspended thread pauses inside that call.
// Ownership: OSThread_Initial stores a heap record in the caller's variable; OSThread_Release
// frees it (or, when the thread will not stop, hands the record to the thread, which frees it
// when its entry function returns) and clears the variable.
// Threads: any, except that OSThread_IsStopRequested and OSThread_GetCurrent speak of the
// calling thread. Time-outs: ms on the monotonic clock; OSWAIT_FOREVER waits for ever.
// Results are plain ints: 0 success, -1 failure or time-out, 2 out of memory.
#ifndef OSLAYER_OSTHREAD_H
#define OSLAYER_OSTHREAD_H

#include <cstdint>

#include "oslayer/OSSemaphore.h"

typedef int32_t (*PFOSThreadEntry)(void *pvArg);

// The caller's creation record.
typedef struct {
    uint32_t dwStackSize;     // bytes; 0 the system default; small sizes are raised to a safe minimum
    void *pvArg;              // passed to pfEntry
    uint32_t dwPriority;      // 0..255, stored and reported only; above 255 becomes 255
    uint32_t dwReserved1;     // 0
    uint32_t dwReserved2;     // 0
    PFOSThreadEntry pfEntry;  // the thread's work; its result is the exit value
} TOSThreadInfo;

typedef struct TOSThreadRec *TOSThread;

// Makes the layer's thread-local key (once per process) and records the calling thread as the
// main thread. Call before starting threads; further calls are harmless.
void OSThread_InitModule(void);

// Kept for symmetry with OSThread_InitModule; the key lives as long as the process, so that
// threads of other modules keep finding their records. 0.
int OSThread_ExitModule(void);

// Out phThread: a new record (not running) from ptInfo. 0; 2 out of memory (phThread untouched).
int OSThread_Initial(TOSThread *phThread, const TOSThreadInfo *ptInfo);

// Starts the thread. -1 for a null handle, a running record, or when the system thread cannot
// be created (the record stays reusable); 0 otherwise. A stopped record may be started again.
int OSThread_Start(TOSThread hThread);

// Asks a running thread to pause at its next OSThread_IsStopRequested(). 0; -1 when not running.
int OSThread_Suspend(TOSThread hThread);

// Lets a suspended thread go on. 0; -1 when not running.
int OSThread_Resume(TOSThread hThread);

// Stores a priority (no cap here); 0. Never applied to the system thread.
int OSThread_SetPriority(TOSThread hThread, uint32_t dwPriority);

// The stored priority.
uint32_t OSThread_GetPriority(TOSThread hThread);

// Waits for the thread to end. 0 when it is not running (out piExit gets the exit value when
// the thread has ever ended; untouched for a record never started); -1 when it still runs at
// the time-out. The running flag is sampled on a 500 ms grid for time-outs (0 waits one 500 ms
// step, others are rounded up to a multiple of 500 ms), but a thread that ends is noticed at once.
int OSThread_Join(TOSThread hThread, uint32_t dwTimeoutMs, int32_t *piExit);

// The record of the calling thread; null for threads this layer did not start (main included).
TOSThread OSThread_GetCurrent(void);

// Yields the processor; 0.
int OSThread_Yield(void);

// Check point for the calling thread: pauses while the thread is suspended, then returns
// non-zero once a stop was requested (OSThread_Terminate or OSThread_Release). 0 for threads
// this layer did not start.
int OSThread_IsStopRequested(void);

// Requests a stop, resumes a suspended thread and waits up to 1 s for it to end. -1 when the
// record was never started; 0 otherwise (also when the thread is still running after the wait).
int OSThread_Terminate(TOSThread hThread);

// In/out phThread: stops the thread as OSThread_Terminate does, frees the record and clears the
// handle; a thread still running is handed its record instead (freed when it ends). A null
// address or handle yields 0. Never call it while another thread joins the same record.
int OSThread_Release(TOSThread *phThread);

#endif
