// Failure injection counters; disarmed they cost one atomic load.
#include "oslayer/OSFault.h"

#include <atomic>
#include <cstdlib>

// Makes a chosen call fail on demand: each fault point counts down its hits, and the allocators
// return null when theirs fires.
static std::atomic<int> s_aiCountdown[OSFAULT_COUNT];

void OSFault_Arm(EOSFaultPoint ePoint, int iNth)
{
    if (ePoint >= 0 && ePoint < OSFAULT_COUNT)
        s_aiCountdown[ePoint].store(iNth < 0 ? 0 : iNth);
}

void OSFault_DisarmAll(void)
{
    for (auto &a : s_aiCountdown)
        a.store(0);
}

int OSFault_Hit(EOSFaultPoint ePoint)
{
    if (ePoint < 0 || ePoint >= OSFAULT_COUNT)
        return 0;
    std::atomic<int> &a = s_aiCountdown[ePoint];
    int iCur = a.load(std::memory_order_relaxed);
    while (iCur > 0) {
        // A lost race reloads iCur and tries again, so one caller alone takes the step from 1 to
        // 0. Armed with 3, hits give 0, 0, 1, then 0.
        if (a.compare_exchange_weak(iCur, iCur - 1))
            return iCur == 1;
    }
    return 0;
}

void *OSMem_Alloc(size_t sizBytes)
{
    if (OSFault_Hit(OSFAULT_ALLOC))
        return nullptr;
    // Asking for at least one byte keeps null as a sign of failure.
    return std::malloc(sizBytes == 0 ? 1 : sizBytes);
}

void *OSMem_AllocZeroed(size_t sizBytes)
{
    if (OSFault_Hit(OSFAULT_ALLOC))
        return nullptr;
    return std::calloc(1, sizBytes == 0 ? 1 : sizBytes);
}
