// The scheduler's millisecond tick: time stamps, idle tests and request ids.
// It wraps at 2^32 ms (about 49 days); compare ticks by unsigned difference.
// Ownership: none. Threads: any. Time-outs: none.
#ifndef SERVERMANAGER_SCHEDULERTICK_H
#define SERVERMANAGER_SCHEDULERTICK_H

#include <cstdint>

// Milliseconds of the monotonic clock, truncated to 32 bits.
uint32_t Scheduler_GetTickMs(void);

#endif
