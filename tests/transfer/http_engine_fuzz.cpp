// The HTTP/1.1 client's states over real reads: the answer comes through one end of a socket
// pair in pieces, each written by a feeder thread only once the client has read the one before,
// so that header lines, chunk lines and the body split across reads wherever the input says; the
// peer closes after the last piece. Byte 0: the piece size; byte 1: bit 0 asynchronous, bit 1
// stream mode, bits 2-4 the receive buffer's size; the rest is the answer. Nothing may be written
// past a buffer, nor more body delivered than was sent.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzFeed.h"
#include "HTTPClientPriv.h"

namespace {

#define FUZZ_MAX_LEN 70000  // past the 16 KiB header bound and the largest buffer

struct Sink {
    std::vector<uint8_t> vBuf;
    size_t sizBody = 0;
};

int32_t OnEvent(void *pvUser, int32_t iEvent, void *pvData, THTTPClient)
{
    Sink *s = (Sink *)pvUser;
    THTTPClientBuffer *b = (THTTPClientBuffer *)pvData;
    if (iEvent == HTTPCLIENT_EV_WANT_BUFFER) {
        b->pbyData = s->vBuf.data();
        b->dwLength = (uint32_t)s->vBuf.size();
    } else if (iEvent == HTTPCLIENT_EV_BODY) {
        if (b->pbyData != s->vBuf.data() || b->dwLength > s->vBuf.size())
            std::abort();
        s->sizBody += b->dwLength;
    }
    return 0;
}

bool Idle(THTTPClient h)
{
    return h->iState == HTTPSTATE_IDLE && h->iJob == HTTPJOB_NONE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 2 || sizData > FUZZ_MAX_LEN)
        return 0;
    static THTTPClient s_h = nullptr;
    if (s_h == nullptr && HTTPClient_Initial(&s_h, HTTPCLIENT_VERSION) != S_OK)
        std::abort();
    static const size_t s_asizSteps[] = {1, 2, 3, 7, 64, 511, 1500, 16384};
    static const uint32_t s_adwBufs[] = {1, 2, 7, 64, 512, 4096, 14600, 65536};
    // At most a few thousand hand-overs per input.
    size_t sizStep = s_asizSteps[pbyData[0] % 8];
    if (sizStep < sizData / 4096 + 1)
        sizStep = sizData / 4096 + 1;
    int bAsync = pbyData[1] & 1;
    const uint8_t *p = pbyData + 2;
    size_t sizLeft = sizData - 2;
    int afd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
        return 0;
    fcntl(afd[0], F_SETFL, fcntl(afd[0], F_GETFL) | O_NONBLOCK);

    THTTPClient h = s_h;
    Sink tSink;
    tSink.vBuf.resize(s_adwBufs[(pbyData[1] >> 2) % 8]);
    char szHeader[HTTPCLIENT_HEADER_SIZE] = "";
    HTTPClient_SetCallback(h, OnEvent, &tSink);
    HTTPClient_SetTimeout(h, 10000000, 10000000, 10000000);
    HTTPClient_ResetAnswer(h);
    h->iMode = bAsync ? HTTPCLIENT_MODE_ASYNC : HTTPCLIENT_MODE_SYNC;
    h->iMethod = HTTPCLIENT_GET;
    h->iJob = HTTPJOB_REQUEST;
    h->bRtspTunnel = h->bMakerTunnel = 0;
    h->bStreamMode = (pbyData[1] >> 1) & 1;
    h->qwTotalLeft = 10000000;
    h->qwSelectCap = HTTPCLIENT_SELECT_CAP;
    h->qwDeadlineMs = 0;
    h->pbyRecvBuf = tSink.vBuf.data();
    h->dwRecvBufSize = (uint32_t)tSink.vBuf.size();
    h->dwReceived = 0;
    h->pszResponseHeader = szHeader;
    h->sock = afd[0];
    h->iState = HTTPSTATE_RECV_HEADER;
    HTTPClient_StartPhase(h, HTTPPHASE_RECV_HEADER);

    std::atomic<bool> bDone(false);
    int fdWatch = dup(afd[0]);  // the client closes its own descriptor when it finishes
    std::thread tFeeder(nxfuzz::FeedPieces, afd[1], fdWatch, p, sizLeft, sizStep, &bDone);
    for (size_t i = 0; i < sizData + 64 && !Idle(h); ++i) {
        if (bAsync) {
            if (SCODE_FAILED(HTTPClient_Step(h)))
                break;
            continue;
        }
        SCODE sc = HTTPClient_RunState(h);
        if (h->dwReceived > h->dwRecvBufSize)
            std::abort();
        if (Idle(h))
            break;
        if (sc != S_OK && sc != HTTPCLIENT_S_NOTHING && sc != HTTPCLIENT_S_NOT_READY &&
            sc != HTTPCLIENT_S_WOULD_BLOCK && sc != HTTPCLIENT_S_NOT_200)
            h->iState = HTTPSTATE_FINISH;
    }
    bDone = true;
    tFeeder.join();
    close(fdWatch);
    size_t sizBody = bAsync ? tSink.sizBody : h->dwReceived;
    if (sizBody > sizData || strnlen(szHeader, sizeof(szHeader)) >= sizeof(szHeader))
        std::abort();
    if (!Idle(h))
        HTTPClient_Close(h);
    close(afd[1]);
    return 0;
}
