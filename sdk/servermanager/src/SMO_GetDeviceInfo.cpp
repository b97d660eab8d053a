// SMO_GetDeviceInfo: runs the device-information readers in order (RX,
// Quillon, configuration file, parameter page, FTP) until one succeeds or
// the token's steps are removed. Blocks its caller on an event until the
// chain ends; the readers run on the scheduler thread. Returns 0, the last
// reader's code, SCHED_E_REMOVED, or the start codes of the header.
#include <cstdio>
#include <cstring>

#include "SMO_GetDeviceInfoPriv.h"

// Turns a sequence of asynchronous readers into one blocking call. The caller's thread checks the
// arguments, fills a TDevInfoChain laid over the TGetDeviceInfoInternal storage (hence the size
// assertion), starts the first reader and waits. From then on the completion callback drives the
// chain on the scheduler thread: it either starts the next reader or stores the result and sets
// the event. The chain and the output record must therefore stay valid until the event is set.
static_assert(sizeof(TDevInfoChain) <= sizeof(TGetDeviceInfoInternal), "chain context outgrew its storage");

static int DevInfoChain_OnReaderDone(TSMONotifyInfo *ptInfo);

static SCODE DevInfoChain_Start(TDevInfoChain *ptChain)
{
    SCODE sc = S_OK;
    // Done before every reader, not just the first, because the whole chain shares one token.
    StateToken_UpdateTime(ptChain->ptToken);
    switch (ptChain->iReader) {
    case DEVINFO_READER_RX:
        sc = SMO_RXGetDeviceInfo(ptChain->ptAgent, ptChain->ptToken, DevInfoChain_OnReaderDone, ptChain, &ptChain->tReq,
                                 ptChain->ptOut);
        break;
    case DEVINFO_READER_QUILLON:
        sc = SMO_QuillonGetDeviceInfo(ptChain->ptAgent, ptChain->ptToken, DevInfoChain_OnReaderDone, ptChain,
                                      &ptChain->tReq, ptChain->ptOut);
        break;
    case DEVINFO_READER_CFGFILE:
        sc = SMO_CfgFileGetDeviceInfo(ptChain->ptAgent, ptChain->ptToken, DevInfoChain_OnReaderDone, ptChain,
                                      &ptChain->tReq, ptChain->ptOut);
        break;
    case DEVINFO_READER_PARAFILE:
        sc = SMO_ParaFileGetDeviceInfo(ptChain->ptAgent, ptChain->ptToken, DevInfoChain_OnReaderDone, ptChain,
                                       &ptChain->tReq, ptChain->ptOut);
        break;
    // Only DEVINFO_READER_FTP gets here, since the chain stops after it; this reader takes
    // tFtpConn instead of tReq.
    default:
        sc = SMO_FtpGetDeviceInfo(ptChain->ptAgent, ptChain->ptToken, DevInfoChain_OnReaderDone, ptChain,
                                  &ptChain->tFtpConn, ptChain->ptOut);
        break;
    }
    return sc;
}

static void DevInfoChain_End(TDevInfoChain *ptChain, SCODE sc)
{
    // The result is stored before the event is set, because the woken caller reads it at once.
    ptChain->scResult = sc;
    // The waiter frees the chain once woken: nothing of it is touched after this.
    OSEvent_Set(ptChain->hWaiter);
}

static int DevInfoChain_OnReaderDone(TSMONotifyInfo *ptInfo)
{
    TDevInfoChain *ptChain = (TDevInfoChain *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    // For example, a failing RX reader (0) moves iReader to 1 and starts Quillon, while a failure
    // at DEVINFO_READER_FTP ends the chain with that reader's code. Removal ends it at any reader.
    if (sc == S_OK || sc == SCHED_E_REMOVED || ptChain->iReader == DEVINFO_READER_FTP) {
        DevInfoChain_End(ptChain, sc);
        return 0;
    }
    // A failed reader may have filled some fields before it gave up; clearing them keeps its
    // values out of the next reader's result.
    std::memset(ptChain->ptOut, 0, sizeof(TDeviceInfoOut));
    ptChain->tReq.szPath[0] = '\0';
    ptChain->tReq.szQuery[0] = '\0';
    ptChain->iReader++;
    sc = DevInfoChain_Start(ptChain);
    // A reader that did not start makes no callback, so the chain must end here or the caller
    // would wait forever.
    if (sc != S_OK)
        DevInfoChain_End(ptChain, sc);
    return 0;
}

// A text field of the caller's record must end within its size.
static int DevInfo_Terminated(const char *psz, size_t dwSize)
{
    return std::memchr(psz, '\0', dwSize) != nullptr;
}

SCODE SMO_GetDeviceInfoEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const TDeviceInfo *ptDeviceInfo, TGetDeviceInfoInternal *ptInternal,
                          TDeviceInfoOut *ptDeviceInfoOut)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptDeviceInfo);
    SDK_ASSERT(ptInternal);
    SDK_ASSERT(ptDeviceInfoOut);
    // Waiting on the scheduler thread would block the very thread that has to run the readers.
    SCODE sc = SchedulerAgent_RefuseOnScheduler(hScheAgent);
    if (sc != S_OK)
        return sc;
    TDevInfoChain *ptChain = (TDevInfoChain *)(void *)ptInternal;
    if (!DevInfo_Terminated(ptDeviceInfo->szHost, sizeof(ptDeviceInfo->szHost)) ||
        !DevInfo_Terminated(ptDeviceInfo->szUser, sizeof(ptDeviceInfo->szUser)) ||
        !DevInfo_Terminated(ptDeviceInfo->szPassword, sizeof(ptDeviceInfo->szPassword)))
        return ERR_INVALID_ARG;
    std::memset(ptChain, 0, sizeof(*ptChain));
    ptChain->ptAgent = hScheAgent;
    ptChain->ptToken = ptToken;
    ptChain->pfNotify = pfNotify;
    ptChain->pvContext = pvContext;
    ptChain->ptOut = ptDeviceInfoOut;
    if (OSEvent_Initial(&ptChain->hWaiter, 0) != 0)
        return DEVINFO_E_NOT_FOUND;
    // No proxy is used, and a port of 0 selects 80. A host name longer than 128 characters is
    // refused here.
    sc = SMO_HttpRequest_SetServer(&ptChain->tReq, 0, nullptr, 0, ptDeviceInfo->szHost,
                                   ptDeviceInfo->dwHttpPort ? ptDeviceInfo->dwHttpPort : 80u);
    if (sc == S_OK) {
        std::snprintf(ptChain->tReq.szUser, sizeof(ptChain->tReq.szUser), "%s", ptDeviceInfo->szUser);
        std::snprintf(ptChain->tReq.szPassword, sizeof(ptChain->tReq.szPassword), "%s", ptDeviceInfo->szPassword);
        std::snprintf(ptChain->tFtpConn.szHost, sizeof(ptChain->tFtpConn.szHost), "%s", ptDeviceInfo->szHost);
        ptChain->tFtpConn.dwPort = 21;
        std::snprintf(ptChain->tFtpConn.szUser, sizeof(ptChain->tFtpConn.szUser), "%s", ptDeviceInfo->szUser);
        std::snprintf(ptChain->tFtpConn.szPassword, sizeof(ptChain->tFtpConn.szPassword), "%s",
                      ptDeviceInfo->szPassword);
        // The caller's record is cleared only now, so the earlier error returns leave it
        // untouched.
        std::memset(ptDeviceInfoOut, 0, sizeof(TDeviceInfoOut));
        ptChain->iReader = DEVINFO_READER_RX;
        // If the first reader cannot start, the call fails with this fixed code and no other
        // reader is tried.
        if (DevInfoChain_Start(ptChain) != S_OK)
            sc = DEVINFO_E_NOT_FOUND;
    }
    if (sc == S_OK) {
        // Reached only when a reader has started, which guarantees a completion that sets the
        // event.
        OSEvent_Wait(ptChain->hWaiter, OSWAIT_FOREVER);
        sc = ptChain->scResult;
    }
    OSEvent_Release(&ptChain->hWaiter);
    return sc;
}

SCODE SMO_GetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const TDeviceInfo *ptDeviceInfo, TDeviceInfoOut *ptDeviceInfoOut)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptDeviceInfo);
    SDK_ASSERT(ptDeviceInfoOut);
    SCODE sc = S_OK;
    void *pv = nullptr;
    sc = ServerManager_MallocZero(sizeof(TGetDeviceInfoInternal), &pv);
    if (sc == S_OK) {
        sc = SMO_GetDeviceInfoEx(hScheAgent, ptToken, pfNotify, pvContext, ptDeviceInfo, (TGetDeviceInfoInternal *)pv,
                                 ptDeviceInfoOut);
        // The block holds copies of the user name and password, so it is wiped before it is freed.
        // The chain has ended by now, so no reader still uses it.
        ServerManager_WipeAndFree(&pv, sizeof(TGetDeviceInfoInternal));
    }
    return sc;
}
