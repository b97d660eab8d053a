// The HTTP/1.0 client's receive loop and the request pool's read over real reads: a pool
// request's connection receives an answer from a socket pair, fed in pieces by one thread (each
// once the one before was read), while this thread reads it as the older driver does. Byte 0:
// the piece size; byte 1: the reader's buffer size; the rest is the answer. No more bytes may
// come out than went in, and the read must end.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "FuzzFeed.h"
#include "RequestPoolPriv.h"
#include "SimpleHTTPPriv.h"

namespace {

#define FUZZ_MAX_LEN 270000  // past the pool's 200 KiB receive buffer and the 8 KiB header

TPoolRequestRec *Request()
{
    static TRequestPool s_hPool = nullptr;
    static TPoolRequest s_hReq = nullptr;
    if (s_hReq != nullptr)
        return s_hReq;
    TSimpleHTTPTimings t = {1, 10, 10};
    SimpleHTTP_SetTimings(&t);
    TRequestPoolTimings tPool = {};
    RequestPool_GetTimings(&tPool);
    tPool.dwReadWaitMs = 2000;
    tPool.dwRoomWaitMs = 2000;
    RequestPool_SetTimings(&tPool);
    if (RequestPool_InitialDefault(&s_hPool, 0x02000005u) != S_OK || RequestPool_CreateRequest(s_hPool, &s_hReq) != 0)
        std::abort();
    TPoolRequestInfo tInfo = {};
    tInfo.dwKind = REQUESTPOOL_KIND_GET;
    std::strcpy(tInfo.szHost, "127.0.0.1");  // never connected: the answer comes from the pair
    std::strcpy(tInfo.szPath, "/cgi-bin/admin/getparam.cgi");
    tInfo.dwPort = 80;
    if (RequestPool_SetupRequest(s_hReq, tInfo) != 0)
        std::abort();
    SimpleHTTP_SetOptions(s_hReq->hConn, 0, 2);
    return s_hReq;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 2 || sizData > FUZZ_MAX_LEN)
        return 0;
    static const size_t s_asizSteps[] = {1, 2, 3, 7, 100, 1460, 2048, 65536};
    static const uint32_t s_adwCaps[] = {1, 2, 7, 100, 1023, 4096, 65536, 204800};
    TPoolRequestRec *r = Request();
    size_t sizStep = s_asizSteps[pbyData[0] % 8];
    if (sizStep < sizData / 2048 + 1)
        sizStep = sizData / 2048 + 1;  // at most a few thousand hand-overs
    std::vector<uint8_t> vOut(s_adwCaps[pbyData[1] % 8]);
    int afd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
        return 0;
    OSMutex_Lock(r->hDataLock);
    r->scStatus = S_OK;
    r->bStatusSeen = r->bReplySignalled = 0;
    r->dwDataState = r->dwStored = 0;
    OSMutex_Unlock(r->hDataLock);
    OSEvent_TryWait(r->hReplyEvent);
    OSEvent_TryWait(r->hDataEvent);

    std::atomic<bool> bDone(false);
    std::thread tFeeder(nxfuzz::FeedPieces, afd[1], afd[0], pbyData + 2, sizData - 2, sizStep, &bDone);
    std::thread tReceiver([&] { SimpleHTTP_ReceiveReply(r->hConn, afd[0], 1); });
    size_t sizOut = 0;
    for (;;) {
        uint32_t dwLen = 0, dwCode = 0;
        int iRc = RequestPool_ReadData(r, vOut.data(), (uint32_t)vOut.size(), &dwLen, &dwCode);
        if (dwLen > vOut.size())
            std::abort();
        sizOut += dwLen;
        if (iRc != 0 || dwCode == REQUESTPOOL_READ_COMPLETE || dwCode == REQUESTPOOL_READ_NO_DATA)
            break;
    }
    tReceiver.join();
    bDone = true;
    tFeeder.join();
    close(afd[0]);
    close(afd[1]);
    if (sizOut > sizData)
        std::abort();
    return 0;
}
