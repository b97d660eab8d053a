// Counting semaphore with a maximum count and a millisecond time-out, and the auto-reset event
// built on it (a semaphore of maximum 1: a successful wait consumes the signal; signals do not
// accumulate).
// Ownership: the Initial calls store a heap handle in the caller's variable; the Release calls
// free it and clear the variable; nobody may still wait on it. Threads: any. Time-outs: in ms
// on the monotonic clock; OSWAIT_FOREVER waits for ever, 0 polls. Results are plain ints.
#ifndef OSLAYER_OSSEMAPHORE_H
#define OSLAYER_OSSEMAPHORE_H

#include <cstdint>

#define OSWAIT_FOREVER 0xFFFFFFFFu

typedef struct TOSSemaphoreRec *TOSSemaphore;
typedef TOSSemaphore TOSEvent;

// Out phSem: a semaphore holding dwInitial counts; a post never raises the count above dwMax.
// 0 success; 2 out of memory (handle null); -1 the mutex or condition could not be made
// (handle null, nothing allocated). An initial count above dwMax is kept as given (each wait
// then logs a debug line to the system log while the count stays above the maximum).
int OSSemaphore_Initial(TOSSemaphore *phSem, uint32_t dwInitial, uint32_t dwMax);

// Takes one count, blocking at most dwTimeoutMs: 0 taken, -1 not taken in time (nothing
// changed). A count that is there when the time-out is noticed is taken (0).
int OSSemaphore_Wait(TOSSemaphore hSem, uint32_t dwTimeoutMs);

// Adds one count unless at the maximum and wakes one waiter; 0. Does not block (short lock).
int OSSemaphore_Post(TOSSemaphore hSem);

// In/out phSem: destroyed, freed and cleared; a null address or handle is ignored; 0.
int OSSemaphore_Release(TOSSemaphore *phSem);

// Out phEvent: an event, signalled when iSignalled is non-zero. Results as OSSemaphore_Initial.
int OSEvent_Initial(TOSEvent *phEvent, int iSignalled);

// As OSSemaphore_Release.
int OSEvent_Release(TOSEvent *phEvent);

// Signals the event (a second signal before a wait is lost); 0.
int OSEvent_Set(TOSEvent hEvent);

// 0 when the event was signalled (and is now reset), -1 otherwise; never blocks.
int OSEvent_TryWait(TOSEvent hEvent);

// Waits at most dwTimeoutMs for the signal: 0 signalled (and reset), -1 time-out.
int OSEvent_Wait(TOSEvent hEvent, uint32_t dwTimeoutMs);

#endif
