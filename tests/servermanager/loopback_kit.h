// Shared by the tests of the asynchronous operations: a completion recorder
// and the listening socket on 127.0.0.1 that the scripted peers answer on.
#ifndef TESTS_SERVERMANAGER_LOOPBACK_KIT_H
#define TESTS_SERVERMANAGER_LOOPBACK_KIT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "servermanager/HttpReq.h"
#include "servermanager/SchedulerAgent.h"

namespace nxkit {

// Records every completion of one request.
struct Done {
    std::mutex m;
    std::condition_variable cv;
    int iCalls = 0;
    SCODE sc = 0;
    uint32_t dwData1 = 0, dwData2 = 0;
    std::string strHeader;         // the reply header seen during the callback
    THttpReqOut *ptOut = nullptr;  // where to read the header from, when set

    static int Notify(TSMONotifyInfo *ptInfo)
    {
        Done *d = static_cast<Done *>(ptInfo->pvContext);
        std::lock_guard<std::mutex> lock(d->m);
        d->iCalls += 1;
        d->sc = ptInfo->scResult;
        d->dwData1 = ptInfo->dwData1;
        d->dwData2 = ptInfo->dwData2;
        if (d->ptOut != nullptr && d->ptOut->pszReplyHeader != nullptr)
            d->strHeader = d->ptOut->pszReplyHeader;
        d->cv.notify_all();
        return 0;
    }
    // Waits for the first (next: iCount) completion; false on time-out.
    bool Wait(int iMs = 5000, int iCount = 1)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(iMs), [&] { return iCalls >= iCount; });
    }
};

// A listening TCP socket on 127.0.0.1 at a port the system picks (in *pwPort).
inline int ListenLoopback(int iBacklog, bool bReuseAddr, uint16_t *pwPort)
{
    int iListen = socket(AF_INET, SOCK_STREAM, 0);
    if (bReuseAddr) {
        int iOne = 1;
        setsockopt(iListen, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(iListen, (sockaddr *)&sa, sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(iListen, (sockaddr *)&sa, &len);
    *pwPort = ntohs(sa.sin_port);
    listen(iListen, iBacklog);
    return iListen;
}

}  // namespace nxkit

#endif
