// Counting semaphore with a maximum and the event on top of it. Waits block on a condition
// variable of the monotonic clock; posts never block beyond the record's short lock.
#include "oslayer/OSSemaphore.h"

#include <pthread.h>
#include <syslog.h>
#include <cerrno>
#include <cstdlib>

#include "oscond.h"
#include "oslayer/OSFault.h"
#include "sdkcommon/SCode.h"

struct TOSSemaphoreRec {
    uint32_t dwMax;
    uint32_t dwCount;
    pthread_mutex_t tMutex;
    pthread_cond_t tCond;
    uint32_t dwWaiters;  // threads blocked on tCond; a post with none skips the signal
};

int OSCond_InitMonotonic(pthread_cond_t *ptCond)
{
    pthread_condattr_t tAttr;
    int iErr = pthread_condattr_init(&tAttr);
    if (iErr != 0)
        return iErr;
    iErr = pthread_condattr_setclock(&tAttr, CLOCK_MONOTONIC);
    if (iErr == 0)
        iErr = pthread_cond_init(ptCond, &tAttr);
    pthread_condattr_destroy(&tAttr);
    return iErr;
}

struct timespec OSCond_DeadlineIn(uint64_t qwMs)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 64-bit seconds: any 32-bit millisecond count fits with room to spare.
    uint64_t qwNs = (uint64_t)ts.tv_nsec + (qwMs % 1000u) * 1000000u;
    ts.tv_sec += (time_t)(qwMs / 1000u + qwNs / 1000000000u);
    ts.tv_nsec = (long)(qwNs % 1000000000u);
    return ts;
}

int OSSemaphore_Initial(TOSSemaphore *phSem, uint32_t dwInitial, uint32_t dwMax)
{
    SDK_ASSERT(phSem != nullptr);
    int iResult = 0;
    bool bMutex = false;
    TOSSemaphoreRec *ptRec = (TOSSemaphoreRec *)OSMem_AllocZeroed(sizeof(TOSSemaphoreRec));

    *phSem = nullptr;
    if (ptRec == nullptr) {
        iResult = 2;
        goto exit;
    }
    ptRec->dwMax = dwMax;
    ptRec->dwCount = dwInitial;
    if (pthread_mutex_init(&ptRec->tMutex, nullptr) != 0) {
        iResult = -1;
        goto exit;
    }
    bMutex = true;
    if (OSCond_InitMonotonic(&ptRec->tCond) != 0) {
        iResult = -1;
        goto exit;
    }
    *phSem = ptRec;
    ptRec = nullptr;
exit:
    if (ptRec != nullptr && bMutex)
        pthread_mutex_destroy(&ptRec->tMutex);
    std::free(ptRec);
    return iResult;
}

int OSSemaphore_Wait(TOSSemaphore hSem, uint32_t dwTimeoutMs)
{
    SDK_ASSERT(hSem != nullptr);
    int iResult = 0;
    struct timespec tDeadline;

    pthread_mutex_lock(&hSem->tMutex);
    if (hSem->dwCount > hSem->dwMax)
        syslog(LOG_DEBUG, "%s:%d: %ld, %ld", "../src/ossema", 294, (long)hSem->dwCount, (long)hSem->dwMax);
    if (hSem->dwCount == 0 && dwTimeoutMs == 0) {
        iResult = -1;
        goto exit;
    }
    if (hSem->dwCount == 0 && dwTimeoutMs == OSWAIT_FOREVER) {
        hSem->dwWaiters++;
        while (hSem->dwCount == 0)
            pthread_cond_wait(&hSem->tCond, &hSem->tMutex);
        hSem->dwWaiters--;
    } else if (hSem->dwCount == 0) {
        tDeadline = OSCond_DeadlineIn(dwTimeoutMs);
        hSem->dwWaiters++;
        while (hSem->dwCount == 0) {
            if (pthread_cond_timedwait(&hSem->tCond, &hSem->tMutex, &tDeadline) == ETIMEDOUT)
                break;
        }
        hSem->dwWaiters--;
        // A post that landed with the time-out is taken: leaving it would strand its wake-up
        // (the signal went to this waiter) while another waiter sleeps on a non-zero count.
        if (hSem->dwCount == 0) {
            iResult = -1;
            goto exit;
        }
    }
    hSem->dwCount--;
exit:
    pthread_mutex_unlock(&hSem->tMutex);
    return iResult;
}

int OSSemaphore_Post(TOSSemaphore hSem)
{
    SDK_ASSERT(hSem != nullptr);
    pthread_mutex_lock(&hSem->tMutex);
    if (hSem->dwCount < hSem->dwMax)
        hSem->dwCount++;
    // Signalled under the lock: a woken waiter may release the semaphore at once (the
    // blocking-caller pattern), so the poster must be done with it before unlocking.
    if (hSem->dwWaiters != 0)
        pthread_cond_signal(&hSem->tCond);
    pthread_mutex_unlock(&hSem->tMutex);
    return 0;
}

int OSSemaphore_Release(TOSSemaphore *phSem)
{
    if (phSem == nullptr || *phSem == nullptr)
        return 0;
    pthread_cond_destroy(&(*phSem)->tCond);
    pthread_mutex_destroy(&(*phSem)->tMutex);
    std::free(*phSem);
    *phSem = nullptr;
    return 0;
}

int OSEvent_Initial(TOSEvent *phEvent, int iSignalled)
{
    return OSSemaphore_Initial(phEvent, iSignalled != 0 ? 1u : 0u, 1u);
}

int OSEvent_Release(TOSEvent *phEvent)
{
    return OSSemaphore_Release(phEvent);
}

int OSEvent_Set(TOSEvent hEvent)
{
    return OSSemaphore_Post(hEvent);
}

int OSEvent_TryWait(TOSEvent hEvent)
{
    return OSSemaphore_Wait(hEvent, 0);
}

int OSEvent_Wait(TOSEvent hEvent, uint32_t dwTimeoutMs)
{
    return OSSemaphore_Wait(hEvent, dwTimeoutMs);
}
