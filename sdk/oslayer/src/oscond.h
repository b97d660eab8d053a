// Condition variables on the monotonic clock, shared by the semaphore and the thread record.
#ifndef OSLAYER_OSCOND_H
#define OSLAYER_OSCOND_H

#include <pthread.h>
#include <cstdint>
#include <ctime>

// pthread_cond_init with CLOCK_MONOTONIC; the system's error number (0 success).
int OSCond_InitMonotonic(pthread_cond_t *ptCond);

// Absolute CLOCK_MONOTONIC time dwMs from now, nanoseconds below one billion; never overflows.
struct timespec OSCond_DeadlineIn(uint64_t qwMs);

#endif
