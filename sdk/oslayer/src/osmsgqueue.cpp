// Bounded ring of 16-byte messages: the mutex orders the ring, the semaphore counts the queued
// messages so receivers can wait. Only OSMsgQueue_Receive blocks.
#include "oslayer/OSMsgQueue.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "oslayer/OSFault.h"
#include "oslayer/OSMutex.h"
#include "sdkcommon/SCode.h"

struct TOSMsgQueueRec {
    int32_t iCapacity;
    std::atomic<int32_t> iCount;  // also read without the lock by OSMsgQueue_GetCount
    int32_t iRead;
    int32_t iWrite;
    TOSMutex hMutex;
    TOSSemaphore hSem;   // one count per queued message
    TOSMessage *ptRing;  // follows the header in the same block
};

int OSMsgQueue_Initial(TOSMsgQueue *phQueue, int32_t iCapacity)
{
    SDK_ASSERT(phQueue != nullptr);
    int iResult = 0;
    TOSMsgQueueRec *ptRec = nullptr;

    *phQueue = nullptr;
    if (iCapacity < 1) {
        iResult = -1;
        goto exit;
    }
    ptRec = (TOSMsgQueueRec *)OSMem_AllocZeroed(sizeof(TOSMsgQueueRec) + (size_t)iCapacity * sizeof(TOSMessage));
    if (ptRec == nullptr) {
        iResult = 2;
        goto exit;
    }
    new (ptRec) TOSMsgQueueRec();
    ptRec->iCapacity = iCapacity;
    ptRec->ptRing = (TOSMessage *)(ptRec + 1);
    iResult = OSMutex_Initial(&ptRec->hMutex);
    if (iResult != 0)
        goto exit;
    iResult = OSSemaphore_Initial(&ptRec->hSem, 0, (uint32_t)iCapacity);
    if (iResult != 0)
        goto exit;
    *phQueue = ptRec;
    ptRec = nullptr;
exit:
    if (ptRec != nullptr) {
        OSMutex_Release(&ptRec->hMutex);
        std::free(ptRec);
    }
    return iResult;
}

int OSMsgQueue_Release(TOSMsgQueue *phQueue)
{
    if (phQueue == nullptr || *phQueue == nullptr)
        return 0;
    OSSemaphore_Release(&(*phQueue)->hSem);
    OSMutex_Release(&(*phQueue)->hMutex);
    std::free(*phQueue);
    *phQueue = nullptr;
    return 0;
}

static int OSMsgQueue_Put(TOSMsgQueue hQueue, const TOSMessage *ptMsg, bool bFront)
{
    SDK_ASSERT(hQueue != nullptr);
    SDK_ASSERT(ptMsg != nullptr);
    int iResult = 0;

    OSMutex_Lock(hQueue->hMutex);
    int32_t iCount = hQueue->iCount.load(std::memory_order_relaxed);
    if (iCount >= hQueue->iCapacity) {
        iResult = -1;
    } else if (bFront) {
        hQueue->iRead = hQueue->iRead == 0 ? hQueue->iCapacity - 1 : hQueue->iRead - 1;
        hQueue->ptRing[hQueue->iRead] = *ptMsg;
    } else {
        hQueue->ptRing[hQueue->iWrite] = *ptMsg;
        hQueue->iWrite = hQueue->iWrite + 1 == hQueue->iCapacity ? 0 : hQueue->iWrite + 1;
    }
    if (iResult == 0)
        hQueue->iCount.store(iCount + 1, std::memory_order_relaxed);
    OSMutex_Unlock(hQueue->hMutex);
    // Posted after the unlock so a woken receiver does not block on the ring's lock at once;
    // the message is already in the ring, and the count never passes the capacity.
    if (iResult == 0)
        OSSemaphore_Post(hQueue->hSem);
    return iResult;
}

int OSMsgQueue_Send(TOSMsgQueue hQueue, const TOSMessage *ptMsg)
{
    return OSMsgQueue_Put(hQueue, ptMsg, false);
}

int OSMsgQueue_SendFront(TOSMsgQueue hQueue, const TOSMessage *ptMsg)
{
    return OSMsgQueue_Put(hQueue, ptMsg, true);
}

int OSMsgQueue_Receive(TOSMsgQueue hQueue, TOSMessage *ptMsg, uint32_t dwTimeoutMs)
{
    SDK_ASSERT(hQueue != nullptr);
    SDK_ASSERT(ptMsg != nullptr);
    if (OSSemaphore_Wait(hQueue->hSem, dwTimeoutMs) != 0)
        return -1;
    // The semaphore's count equals the queued messages, so one is there for this taker.
    OSMutex_Lock(hQueue->hMutex);
    *ptMsg = hQueue->ptRing[hQueue->iRead];
    hQueue->iRead = hQueue->iRead + 1 == hQueue->iCapacity ? 0 : hQueue->iRead + 1;
    hQueue->iCount.store(hQueue->iCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    OSMutex_Unlock(hQueue->hMutex);
    return 0;
}

int OSMsgQueue_Peek(TOSMsgQueue hQueue, TOSMessage *ptMsg)
{
    SDK_ASSERT(hQueue != nullptr);
    SDK_ASSERT(ptMsg != nullptr);
    int iResult = -1;
    OSMutex_Lock(hQueue->hMutex);
    if (hQueue->iCount.load(std::memory_order_relaxed) > 0) {
        *ptMsg = hQueue->ptRing[hQueue->iRead];
        iResult = 0;
    }
    OSMutex_Unlock(hQueue->hMutex);
    return iResult;
}

int32_t OSMsgQueue_GetCount(TOSMsgQueue hQueue)
{
    SDK_ASSERT(hQueue != nullptr);
    return hQueue->iCount.load(std::memory_order_relaxed);
}
