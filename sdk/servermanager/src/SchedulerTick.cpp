// The tick runs on the monotonic clock, so setting the time of day never
// makes a request look idle or young.
#include "servermanager/SchedulerTick.h"

#include "oslayer/OSClock.h"

uint32_t Scheduler_GetTickMs(void)
{
    return (uint32_t)OSClock_GetMs();
}
