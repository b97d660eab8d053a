// The discovery handle's life: create, start, post searches and stops,
// release. Only the worker touches the sockets; these calls post messages.
// Every call returns at once except Release and a Stop on a full queue, which
// wait for the worker at most the release wait.
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

#include "DRMControlPriv.h"
#include "oslayer/OSFault.h"
#include "sdkcommon/SCode.h"

static const uint32_t s_dwDefaultPassPauseMs = 100;
static const uint32_t s_dwDefaultReleaseWaitMs = 5000;
static const uint32_t s_dwDefaultErrorPauseMs = 1000;
static const uint32_t s_dwDefaultSearchWindowMs = 5000;

void DRMControl_Wake(TDRMControlRec *ptCtl)
{
    uint64_t qwOne = 1;
    if (ptCtl->iWakeFd >= 0)
        (void)!write(ptCtl->iWakeFd, &qwOne, sizeof(qwOne));
}

void DRMControl_FreeHandle(TDRMControlRec *ptCtl)
{
    for (uint32_t i = 0; i < DRMCONTROL_MAX_SLOTS; ++i) {
        if (ptCtl->aiSock[i] >= 0)
            close(ptCtl->aiSock[i]);
        ptCtl->aiSock[i] = -1;
    }
    if (ptCtl->iWakeFd >= 0)
        close(ptCtl->iWakeFd);
    OSMsgQueue_Release(&ptCtl->hQueue);
    OSMutex_Release(&ptCtl->hEndLock);
    ptCtl->~TDRMControlRec();
    std::free(ptCtl);
}

int DRMControl_Create(TDRMControl *phControl, const TDRMControlOption *ptOption)
{
    int iResult = -1;
    TDRMControlRec *ptCtl = nullptr;
    void *pvMem = nullptr;
    TOSThreadInfo tInfo;

    if (phControl == nullptr || ptOption == nullptr)
        return -1;
    pvMem = OSMem_AllocZeroed(sizeof(TDRMControlRec));
    if (pvMem == nullptr)
        goto exit;
    ptCtl = new (pvMem) TDRMControlRec();
    for (uint32_t i = 0; i < DRMCONTROL_MAX_SLOTS; ++i)
        ptCtl->aiSock[i] = -1;
    ptCtl->iWakeFd = -1;
    ptCtl->wLocalPort = ptOption->wLocalPort;
    ptCtl->dwOption = ptOption->dwOption;
    ptCtl->dwPassPauseMs = ptOption->dwPassPauseMs ? ptOption->dwPassPauseMs : s_dwDefaultPassPauseMs;
    ptCtl->dwReleaseWaitMs = ptOption->dwReleaseWaitMs ? ptOption->dwReleaseWaitMs : s_dwDefaultReleaseWaitMs;
    ptCtl->dwErrorPauseMs = ptOption->dwErrorPauseMs ? ptOption->dwErrorPauseMs : s_dwDefaultErrorPauseMs;
    ptCtl->dwSearchWindowMs = ptOption->dwSearchWindowMs ? ptOption->dwSearchWindowMs : s_dwDefaultSearchWindowMs;

    if (OSMutex_Initial(&ptCtl->hEndLock) != 0)
        goto exit;
    ptCtl->iWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ptCtl->iWakeFd < 0)
        goto exit;
    if (DRMControl_OpenSockets(ptCtl) != 0)
        goto exit;
    OSThread_InitModule();
    if (OSMsgQueue_Initial(&ptCtl->hQueue, DRMCONTROL_QUEUE_SIZE) != 0) {
        iResult = -5;
        goto exit;
    }
    std::memset(&tInfo, 0, sizeof(tInfo));
    tInfo.dwStackSize = 0x100000;
    tInfo.pvArg = ptCtl;
    tInfo.dwPriority = 124;
    tInfo.pfEntry = DRMControl_WorkerMain;
    if (OSThread_Initial(&ptCtl->hThread, &tInfo) != 0)
        goto exit;
    *phControl = ptCtl;
    ptCtl = nullptr;
    iResult = 0;
exit:
    if (ptCtl != nullptr)
        DRMControl_FreeHandle(ptCtl);
    return iResult;
}

int DRMControl_SetCallback(TDRMControl hControl, void *pvContext, PFDRMControlCallback pfCallback)
{
    if (hControl == nullptr || pfCallback == nullptr)
        return -1;
    hControl->pvContext = pvContext;
    hControl->pfCallback = pfCallback;
    return 0;
}

int DRMControl_Start(TDRMControl hControl)
{
    int iResult = -1;

    if (hControl == nullptr)
        return -1;
    OSMutex_Lock(hControl->hEndLock);
    if (hControl->dwWorkerLive) {
        OSMutex_Unlock(hControl->hEndLock);
        return -1;
    }
    hControl->dwRunning = 1;
    hControl->dwWorkerLive = 1;
    iResult = OSThread_Start(hControl->hThread);
    if (iResult != 0) {
        hControl->dwRunning = 0;
        hControl->dwWorkerLive = 0;
    } else {
        hControl->dwStarted = 1;
    }
    OSMutex_Unlock(hControl->hEndLock);
    return iResult;
}

static int PostMessage(TDRMControl hControl, uint32_t dwKind, const char *pszMAC)
{
    TOSMessage tMsg;
    std::memset(&tMsg, 0, sizeof(tMsg));
    tMsg.adwWord[0] = dwKind;
    if (pszMAC != nullptr) {
        size_t sizLen = strnlen(pszMAC, 12);
        std::memcpy(&tMsg.adwWord[1], pszMAC, sizLen);
    }
    if (OSMsgQueue_Send(hControl->hQueue, &tMsg) != 0)
        return -2;
    DRMControl_Wake(hControl);
    return 0;
}

int DRMControl_Search(TDRMControl hControl, const char *pszMAC)
{
    if (hControl == nullptr)
        return -1;
    return PostMessage(hControl, DRMCONTROL_MSG_SEARCH, pszMAC);
}

int DRMControl_SearchAll(TDRMControl hControl)
{
    if (hControl == nullptr)
        return -1;
    return PostMessage(hControl, DRMCONTROL_MSG_SEARCH, nullptr);
}

static bool IsWorkerThread(TDRMControl hControl)
{
    return hControl->hThread != nullptr && OSThread_GetCurrent() == hControl->hThread;
}

int DRMControl_Stop(TDRMControl hControl)
{
    if (hControl == nullptr)
        return -1;
    if (PostMessage(hControl, DRMCONTROL_MSG_STOP, nullptr) == 0)
        return 0;
    // No room for the message: ask the worker directly. Killing it could
    // leave the application's callback half done.
    hControl->dwStopAsked = 1;
    hControl->dwRunning = 0;
    DRMControl_Wake(hControl);
    if (hControl->dwStarted && !IsWorkerThread(hControl))
        (void)OSThread_Join(hControl->hThread, hControl->dwReleaseWaitMs, nullptr);
    return -2;
}

int DRMControl_Release(TDRMControl *phControl)
{
    TDRMControlRec *ptCtl = nullptr;
    TOSThread hThread = nullptr;
    bool bSelf = false;
    bool bOrphan = false;

    if (phControl == nullptr || *phControl == nullptr)
        return -1;
    ptCtl = *phControl;
    *phControl = nullptr;
    bSelf = IsWorkerThread(ptCtl);
    // Wait whether or not the running flag is still set: a stop message the
    // worker has not read yet leaves it set, a read one clears it while the
    // worker may still be reporting its end. The worker may report its end
    // during this wait, never after it.
    if (ptCtl->dwStarted) {
        ptCtl->dwStopAsked = 1;
        DRMControl_Wake(ptCtl);
        if (bSelf)
            ptCtl->dwReleased = 1;
        else if (OSThread_Join(ptCtl->hThread, ptCtl->dwReleaseWaitMs, nullptr) != 0)
            SDK_TRACE("discovery worker did not end within %u ms", ptCtl->dwReleaseWaitMs);
    }
    hThread = ptCtl->hThread;
    ptCtl->hThread = nullptr;
    OSMutex_Lock(ptCtl->hEndLock);
    if (ptCtl->dwWorkerLive) {
        ptCtl->dwReleased = 1;
        ptCtl->dwOrphaned = 1;
        bOrphan = true;
    }
    OSMutex_Unlock(ptCtl->hEndLock);
    // An orphaned handle belongs to the worker from here on; do not touch it.
    if (!bOrphan)
        DRMControl_FreeHandle(ptCtl);
    OSThread_Release(&hThread);
    return 0;
}
