// Recursive mutex over a heap pthread mutex. Never blocks except in OSMutex_Lock.
#include "oslayer/OSMutex.h"

#include <pthread.h>
#include <cerrno>
#include <cstdlib>

#include "oslayer/OSFault.h"
#include "sdkcommon/SCode.h"

struct TOSMutexRec {
    pthread_mutex_t tMutex;
};

int OSMutex_Initial(TOSMutex *phMutex)
{
    SDK_ASSERT(phMutex != nullptr);
    int iResult = 0;
    bool bAttr = false;
    pthread_mutexattr_t tAttr;
    TOSMutexRec *ptRec = (TOSMutexRec *)OSMem_Alloc(sizeof(TOSMutexRec));

    *phMutex = nullptr;
    if (ptRec == nullptr) {
        iResult = 2;
        goto exit;
    }
    if (pthread_mutexattr_init(&tAttr) != 0) {
        iResult = -1;
        goto exit;
    }
    bAttr = true;
    if (pthread_mutexattr_settype(&tAttr, PTHREAD_MUTEX_RECURSIVE) != 0 ||
        pthread_mutex_init(&ptRec->tMutex, &tAttr) != 0) {
        iResult = -1;
        goto exit;
    }
    *phMutex = ptRec;
    ptRec = nullptr;
exit:
    if (bAttr)
        pthread_mutexattr_destroy(&tAttr);
    std::free(ptRec);
    return iResult;
}

int OSMutex_Release(TOSMutex *phMutex)
{
    if (phMutex == nullptr || *phMutex == nullptr)
        return 0;
    int iResult = pthread_mutex_destroy(&(*phMutex)->tMutex);
    std::free(*phMutex);
    *phMutex = nullptr;
    return iResult;
}

int OSMutex_Lock(TOSMutex hMutex)
{
    SDK_ASSERT(hMutex != nullptr);
    return pthread_mutex_lock(&hMutex->tMutex);
}

int OSMutex_Unlock(TOSMutex hMutex)
{
    SDK_ASSERT(hMutex != nullptr);
    return pthread_mutex_unlock(&hMutex->tMutex);
}

int OSMutex_TryLock(TOSMutex hMutex)
{
    SDK_ASSERT(hMutex != nullptr);
    // Only a real take may report 1: a caller that sees 1 unlocks afterwards, and unlocking a
    // mutex it failed to take (recursion limit, bad mutex) would break another holder.
    return pthread_mutex_trylock(&hMutex->tMutex) == 0 ? 1 : 0;
}
