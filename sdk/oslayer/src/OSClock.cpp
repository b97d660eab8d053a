// Monotonic clock on CLOCK_MONOTONIC.
#include "oslayer/OSClock.h"

#include <cerrno>
#include <ctime>

// Gives milliseconds that wall-clock changes do not move, and builds deadlines and sleeps on them.
uint64_t OSClock_GetMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint64_t OSClock_MsUntil(uint64_t qwDeadlineMs)
{
    uint64_t qwNow = OSClock_GetMs();
    // Without this test a passed deadline would wrap to a huge wait.
    return qwNow >= qwDeadlineMs ? 0 : qwDeadlineMs - qwNow;
}

void OSClock_SleepMs(uint32_t dwMs)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(dwMs / 1000u);
    ts.tv_nsec = (long)(dwMs % 1000u) * 1000000L;
    // An interrupted nanosleep stores the remainder in ts, so the loop sleeps only what is left.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
