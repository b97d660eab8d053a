// Monotonic millisecond clock: the one time base of every time-out in the SDK.
// Never the time of day and never CPU time, so clock changes do not move deadlines.
// Ownership: none. Threads: any. Time-outs: OSClock_SleepMs blocks for the given time.
#ifndef OSLAYER_OSCLOCK_H
#define OSLAYER_OSCLOCK_H

#include <cstdint>

// Milliseconds since an arbitrary point (boot); never goes backwards.
uint64_t OSClock_GetMs(void);

// Milliseconds left until an absolute deadline of OSClock_GetMs; 0 when passed.
uint64_t OSClock_MsUntil(uint64_t qwDeadlineMs);

// Sleeps at least dwMs milliseconds (resumes after signals).
void OSClock_SleepMs(uint32_t dwMs);

#endif
