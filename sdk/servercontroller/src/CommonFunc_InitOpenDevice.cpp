// Fills a request slot from the request parameters: its token, the HTTP
// request record (server, method, path, query, credentials of the device)
// and the out record the device operations write through.
// Does not block. Codes: SC_E_COMMAND_TOO_LONG, ERR_INVALID_ARG.
#include <cstring>

#include "ServerControllerInternal.h"

#define SC_DEADLINE_FACTOR 4u

uint32_t ScDev_DeadlineMs(uint32_t dwTimeoutMs)
{
    uint64_t qwMs = (uint64_t)dwTimeoutMs * SC_DEADLINE_FACTOR;
    // All bits set would mean no deadline to the engine.
    return qwMs >= HTTPREQ_NO_DEADLINE ? HTTPREQ_NO_DEADLINE - 1u : (uint32_t)qwMs;
}

SCODE CommonFunc_InitRequestFromSettings(const TDeviceProperty *ptConnect, TSchedulerAgent *hScheAgent,
                                         const TSCRequestParams *ptParams, TServerControllerRequestSlot *ptSlot,
                                         TOpenDevice *ptOpenDevice)
{
    // The query may outgrow the record's own field (a commit carries up to
    // 4096 characters), so it always goes through the slot's text.
    if (std::strlen(ptParams->szPath) >= HTTPREQ_PATH_SIZE ||
        std::strlen(ptParams->szQuery) >= sizeof(ptSlot->szQueryText))
        return SC_E_COMMAND_TOO_LONG;
    ptSlot->tToken.dwIdleTimeout = ptConnect->iTimeout > 0 ? (uint32_t)ptConnect->iTimeout : 0;
    ptSlot->tToken.pvKey = ptSlot;
    ptSlot->tToken.pvKey2 = nullptr;
    ptSlot->hScheAgent = hScheAgent;
    std::memset(&ptSlot->tHttpReq, 0, sizeof(ptSlot->tHttpReq));
    uint32_t dwPort = ptConnect->iHttpPort > 0 ? (uint32_t)ptConnect->iHttpPort : 80u;
    SCODE sc = SMO_HttpRequest_SetServer(&ptSlot->tHttpReq, 0, nullptr, 0, ptConnect->szHost, dwPort);
    if (sc != S_OK)
        return sc;
    // The caller's time-out bounds the whole request, not only each wait.
    ptSlot->tHttpReq.dwDeadlineMs = ScDev_DeadlineMs(ptSlot->tToken.dwIdleTimeout);
    ptSlot->tHttpReq.dwPost = ptParams->bPost ? 1u : 0u;
    std::strcpy(ptSlot->tHttpReq.szPath, ptParams->szPath);
    std::strcpy(ptSlot->szQueryText, ptParams->szQuery);
    ptSlot->tHttpReq.pszExtQuery = ptSlot->szQueryText;
    static_assert(sizeof(ptSlot->tHttpReq.szUser) >= sizeof(ptConnect->szUser), "user fits");
    static_assert(sizeof(ptSlot->tHttpReq.szPassword) >= sizeof(ptConnect->szPassword), "password fits");
    std::snprintf(ptSlot->tHttpReq.szUser, sizeof(ptSlot->tHttpReq.szUser), "%s", ptConnect->szUser);
    std::snprintf(ptSlot->tHttpReq.szPassword, sizeof(ptSlot->tHttpReq.szPassword), "%s", ptConnect->szPassword);
    std::memset(&ptSlot->tOut, 0, sizeof(ptSlot->tOut));
    ptSlot->tOut.phSockTarget = &ptSlot->hSock;
    ptSlot->tOut.ppbyBuffer = ptParams->ppbyBuffer;
    ptSlot->tOut.pdwBufferSize = ptParams->pdwSize;
    std::memset(ptOpenDevice, 0, sizeof(*ptOpenDevice));
    ptOpenDevice->ptHttpReq = &ptSlot->tHttpReq;
    return S_OK;
}

SCODE CommonFunc_InitOpenDevice(TServerControllerDevRec *ptDev, const TSCRequestParams *ptParams,
                                TServerControllerRequestSlot *ptSlot, TOpenDevice *ptOpenDevice)
{
    SDK_ASSERT(ptDev);
    SDK_ASSERT(ptParams);
    SDK_ASSERT(ptSlot);
    SDK_ASSERT(ptOpenDevice);
    SCODE sc = CommonFunc_InitRequestFromSettings(&ptDev->tConnect, ptDev->ptCore->tBase.hScheAgent, ptParams, ptSlot,
                                                  ptOpenDevice);
    if (sc == S_OK) {
        ptSlot->ptDevice = ptDev;
        ptSlot->tToken.pvKey2 = &ptDev->tBase;
        ptSlot->tOut.pscResult = ptParams->pscResult != nullptr ? ptParams->pscResult : &ptSlot->scResult;
        ptOpenDevice->hWaiter = ptParams->hEvent;
    }
    return sc;
}

SCODE CommonFunc_InitOpenDeviceEx(TServerControllerDevRec *ptDev, const TSCRequestParams *ptParams,
                                  TServerControllerRequestSlot *ptSlot, TOpenDevice *ptOpenDevice, uint32_t dwIndex)
{
    SDK_ASSERT(ptDev);
    SDK_ASSERT(ptParams);
    SDK_ASSERT(ptSlot);
    SDK_ASSERT(ptOpenDevice);
    SCODE sc = CommonFunc_InitRequestFromSettings(&ptDev->tConnect, ptDev->ptCore->tBase.hScheAgent, ptParams, ptSlot,
                                                  ptOpenDevice);
    if (sc == S_OK) {
        ptSlot->ptDevice = ptDev;
        ptSlot->tToken.pvKey2 = &ptDev->tBase;
        ptSlot->dwIndex = dwIndex;
        ptSlot->bKeep = ptParams->bKeep;
    }
    return sc;
}
