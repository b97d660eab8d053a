// Any bytes as a device's whole reply, split into pieces as a LAN might
// deliver them, through the engine's header accumulation, status dispatch
// and body readers: SMO_OpenDevice, SMO_SendHttpCmdRead and SMO_ReadHttpData.
// The peer is a loopback socket that answers each request with the input.
// First bytes: the operation, the fixed buffer's size, the split. Each
// operation must end with one completion that keeps its own promises.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "servermanager/DeviceOps.h"
#include "servermanager/SchedulerAgent.h"

namespace {

// Plays a whole device reply to the engine over a real loopback connection and aborts when a
// result breaks its promises. The peer and the agent are built once and kept for later inputs; a
// detached thread serves each connection. The fuzz entry stores the reply and its cuts under the
// peer's mutex before it starts an operation, since the thread copies them as soon as it accepts.
// The callback wakes the entry, which checks the result, reads an open connection to its end and
// then waits for the peer's served count.
struct Peer {
    int iListen = -1;
    uint16_t wPort = 0;
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> vReply;
    std::vector<size_t> vCuts;  // piece ends
    uint64_t qwServed = 0;
};

Peer *g_ptPeer = nullptr;
TSchedulerAgent *g_hAgent = nullptr;

// Never returns, so the Peer it is given must never be freed; Setup allocates it once and leaves
// it for the life of the process.
void Serve(Peer *p)
{
    for (;;) {
        int fd = accept(p->iListen, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::vector<uint8_t> vReply;
        std::vector<size_t> vCuts;
        {
            // Copied under the lock so that the slow socket work below runs without holding it.
            std::lock_guard<std::mutex> lock(p->m);
            vReply = p->vReply;
            vCuts = p->vCuts;
        }
        // The request first, so that the reply is not a reset.
        std::string strReq;
        char ach[2048];
        // The whole text so far is searched, because the blank line may be split between two
        // receives. Two silent seconds or a close also end the wait, and the reply is sent all the
        // same.
        while (strReq.find("\r\n\r\n") == std::string::npos) {
            pollfd t = {fd, POLLIN, 0};
            if (poll(&t, 1, 2000) <= 0)
                break;
            ssize_t n = recv(fd, ach, sizeof(ach), 0);
            if (n <= 0)
                break;
            strReq.append(ach, (size_t)n);
        }
        size_t sizOff = 0;
        for (size_t sizCut : vCuts) {
            while (sizOff < sizCut) {
                // The engine may close before the reply is out. MSG_NOSIGNAL turns that into an
                // error return instead of a SIGPIPE that would kill the fuzzer.
                ssize_t n = send(fd, vReply.data() + sizOff, sizCut - sizOff, MSG_NOSIGNAL);
                if (n <= 0) {
                    // No cut lies beyond the reply's size, so this offset makes the outer loop
                    // skip all remaining pieces.
                    sizOff = vReply.size();
                    break;
                }
                sizOff += (size_t)n;
            }
        }
        // The half-close gives the engine its end of data, while the loop below takes in whatever
        // it still sends; closing with unread bytes could reset the connection and lose the
        // reply's tail.
        shutdown(fd, SHUT_WR);
        pollfd t = {fd, POLLIN, 0};
        while (poll(&t, 1, 2000) > 0 && recv(fd, ach, sizeof(ach), 0) > 0) {
        }
        close(fd);
        std::lock_guard<std::mutex> lock(p->m);
        p->qwServed += 1;
        p->cv.notify_all();
    }
}

void Setup()
{
    if (g_ptPeer != nullptr)
        return;
    g_ptPeer = new Peer;
    g_ptPeer->iListen = socket(AF_INET, SOCK_STREAM, 0);
    int iOne = 1;
    setsockopt(g_ptPeer->iListen, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
    // The port stays zero, so the system picks a free one and getsockname reads it back.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(g_ptPeer->iListen, (sockaddr *)&sa, sizeof(sa)) != 0 || listen(g_ptPeer->iListen, 16) != 0 ||
        getsockname(g_ptPeer->iListen, (sockaddr *)&sa, &len) != 0)
        std::abort();
    g_ptPeer->wPort = ntohs(sa.sin_port);
    std::thread(Serve, g_ptPeer).detach();
    if (SchedulerAgent_Initial(&g_hAgent, 1) != S_OK)
        std::abort();
}

struct Done {
    std::mutex m;
    std::condition_variable cv;
    int iCalls = 0;
    SCODE sc = 0;
    uint32_t dwData2 = 0;
    static int Notify(TSMONotifyInfo *ptInfo)
    {
        Done *d = (Done *)ptInfo->pvContext;
        std::lock_guard<std::mutex> lock(d->m);
        d->iCalls += 1;
        d->sc = ptInfo->scResult;
        d->dwData2 = ptInfo->dwData2;
        d->cv.notify_all();
        return 0;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m);
        // The count is tested, not just the signal, so a callback that came before the wait is not
        // missed.
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return iCalls > 0; }))
            std::abort();  // an operation that never ends
        iCalls -= 1;
    }
};

// A stored body is terminated and never longer than the reply's own bytes.
void CheckStored(const uint8_t *pbyBuf, uint32_t dwCount, uint32_t dwCapacity, size_t sizReply)
{
    // The capacity test comes first because it keeps the index of the terminator inside the
    // buffer.
    if (dwCount >= dwCapacity || dwCount > sizReply || pbyBuf[dwCount] != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 3 || sizData > 4 + MAX_HTTP_SEND_BUFFER + 3 * DEVOPS_GROW_STEP)
        return 0;
    Setup();
    uint32_t dwMode = pbyData[0] % 3u;
    uint32_t dwSize = 2u + pbyData[1] * 8u;  // fixed buffers of 2 to 2042 bytes
    uint32_t dwSplit = pbyData[2];
    std::vector<uint8_t> vReply(pbyData + 3, pbyData + sizData);
    std::vector<size_t> vCuts;
    for (size_t sizAt = 0; sizAt < vReply.size();) {
        // The leading 1 guarantees progress. With a split byte of 1 the ends fall at 8, 24, 56,
        // 120 and 151; with 0 the first step passes the end and is cut back to one whole piece. An
        // empty reply has no cuts, so the peer just closes.
        sizAt += 1 + (dwSplit == 0 ? vReply.size() : (size_t)(dwSplit * 7u + sizAt) % 97u);
        vCuts.push_back(sizAt < vReply.size() ? sizAt : vReply.size());
    }
    {
        std::lock_guard<std::mutex> lock(g_ptPeer->m);
        g_ptPeer->vReply = vReply;
        g_ptPeer->vCuts = vCuts;
    }

    THttpReq tReq{};
    SMO_HttpRequest_SetServer(&tReq, 0, nullptr, 0, "127.0.0.1", g_ptPeer->wPort);
    std::snprintf(tReq.szPath, sizeof(tReq.szPath), "/cgi-bin/admin/getparam.cgi");
    tReq.dwDeadlineMs = 10000;
    // The 5 s idle time and the request's 10 s are both under the 20 s in Wait, so a stalled
    // operation has time to report its own failure first.
    TStateToken tToken = {0, 5000, &tToken, nullptr};
    StateToken_UpdateTime(&tToken);
    TSocketObject *hSock = nullptr;
    void *pvBuf = nullptr;
    uint32_t dwBufSize = dwMode == 0 ? DEVOPS_GROW_STEP : dwSize;
    if (ServerManager_MallocZero(dwBufSize, &pvBuf) != S_OK)
        std::abort();
    uint8_t *pbyBuf = (uint8_t *)pvBuf;
    SCODE scResult = 0;
    THttpReqOut tOut{};
    tOut.phSockTarget = &hSock;
    tOut.ppbyBuffer = &pbyBuf;
    tOut.pdwBufferSize = &dwBufSize;
    tOut.pscResult = &scResult;
    TOpenDevice tOpen = {&tReq, 0, nullptr, 2 * DEVOPS_GROW_STEP};
    Done done;

    SCODE sc;
    if (dwMode == 0)
        sc = SMO_OpenDevice(g_hAgent, &tToken, Done::Notify, &done, &tOpen, &tOut);
    else if (dwMode == 1)
        sc = SMO_SendHttpCmdRead(g_hAgent, &tToken, Done::Notify, &done, &tOpen, &tOut);
    else
        sc = SMO_SendHttpCmd(g_hAgent, &tToken, Done::Notify, &done, &tOpen, &tOut);
    if (sc != S_OK)
        std::abort();
    done.Wait();
    if (dwMode == 0 && done.sc == S_OK) {
        CheckStored(pbyBuf, done.dwData2, dwBufSize, vReply.size());
        if (tOut.bHasContentLength && done.dwData2 != tOut.dwContentLength)
            std::abort();  // success means the announced body, whole
    }
    if (dwMode == 1 && (done.sc == S_OK || done.sc == DEVOPS_S_MORE_DATA))
        CheckStored(pbyBuf, dwBufSize, dwSize, vReply.size());
    // A connection left open is read on to its end.
    SCODE scLast = done.sc;
    // This mode has not read the body yet, so a connection still open enters the read loop as if
    // more data had been announced.
    if (dwMode == 2 && scLast == S_OK && hSock != nullptr)
        scLast = DEVOPS_S_MORE_DATA;
    // In mode 1 the operation has replaced the buffer size with the count of bytes stored, which
    // is why the check above takes its capacity from dwSize.
    uint64_t qwTotal = dwMode == 1 ? dwBufSize : 0;
    for (int i = 0; scLast == DEVOPS_S_MORE_DATA && i < 100000; ++i) {
        if (hSock == nullptr)
            std::abort();  // more data promised on a closed connection
        // The capacity is put back before each read, as the variable may hold a byte count by now.
        dwBufSize = dwSize;
        if (SMO_ReadHttpDataAsync(g_hAgent, &tToken, Done::Notify, &done, &tOut) != S_OK)
            std::abort();
        done.Wait();
        scLast = done.sc;
        if (scLast == S_OK || scLast == DEVOPS_S_MORE_DATA) {
            CheckStored(pbyBuf, done.dwData2, dwSize, vReply.size());
            qwTotal += done.dwData2;
        }
    }
    if (qwTotal > vReply.size() || (scLast == S_OK && tOut.bHasContentLength && dwMode != 0 &&
                                    tOut.dwBodyTotal != tOut.dwContentLength && tOut.dwBodyTotal != 0))
        std::abort();
    if (SCODE_FAILED(scLast) && hSock != nullptr)
        std::abort();  // a failure closes the connection
    if (hSock != nullptr)
        SocketObject_Close(&hSock);
    ServerManager_FreeAndNull((void **)&pbyBuf);
    // The peer has finished with this connection before the next input.
    std::unique_lock<std::mutex> lock(g_ptPeer->m);
    // Without this wait the thread could still be busy with the old connection when the next input
    // replaces the reply.
    g_ptPeer->cv.wait_for(lock, std::chrono::seconds(5), [&] { return g_ptPeer->qwServed > 0; });
    g_ptPeer->qwServed = 0;
    return 0;
}
