// The blocking FTP client's judgement of replies and its data path, with this thread in the
// worker's place: a call (chosen by byte 0) runs on a thread of its own and waits as it does
// against a server; the rest of the input is a script of records, each a kind byte, a length
// byte and its bytes: control bytes for the reply reader (0), data bytes from the server (1),
// the server closing the data connection (2), an abort (3), room to send (4). The client's
// TCP connects get one end of a socket pair instead (connect below), and its listeners are
// refused (bind below), so nothing leaves the process. The call must end once the script is
// out and nothing may be written outside the fuzz folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "FTPClientPriv.h"
#include "FuzzFile.h"

namespace {

int g_fdDataPeer = -1;  // the server's end of the client's data connection

void CloseFd(int *pfd)
{
    if (*pfd >= 0)
        close(*pfd);
    *pfd = -1;
}

void OnEvent(void *, uint32_t dwEvent, void *pvData)
{
    if (dwEvent == FTPCLIENT_EV_LISTING && strnlen((const char *)pvData, 2u << 20) >= (2u << 20))
        std::abort();
}

void Drain(int fd)
{
    char ach[4096];
    while (recv(fd, ach, sizeof(ach), MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

// The client's connects land on a socket pair: a data connection to nowhere.
extern "C" int connect(int fd, const struct sockaddr *, socklen_t)
{
    int afd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
        return -1;
    fcntl(afd[0], F_SETFL, O_NONBLOCK);
    fcntl(afd[1], F_SETFL, O_NONBLOCK);
    dup2(afd[0], fd);
    close(afd[0]);
    CloseFd(&g_fdDataPeer);
    g_fdDataPeer = afd[1];
    return 0;
}

extern "C" int bind(int, const struct sockaddr *, socklen_t)
{
    errno = EACCES;
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 1 || sizData > 100000)
        return 0;
    static TFTPClient s_h = nullptr;
    static int s_afdCtrl[2] = {-1, -1};
    if (s_h == nullptr) {
        TFTPClientInfo ci = {};
        ci.dwVersion = FTPCLIENT_VERSION;
        ci.pfEvent = OnEvent;
        ci.dwLineEndLF = 1;
        TFTPClientTimings t = {};
        FTPClient_GetTimings(&t);
        t.dwSendRetryMs = 1;
        t.dwSendRetries = 2;
        t.dwListingMax = 1u << 16;
        FTPClient_SetTimings(&t);
        if (FTPClient_Initial(&s_h, &ci) != S_OK || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_afdCtrl) != 0)
            std::abort();
        fcntl(s_afdCtrl[0], F_SETFL, O_NONBLOCK);
        fcntl(s_afdCtrl[1], F_SETFL, O_NONBLOCK);
    }
    TFTPClientRec *c = s_h;
    // Logged in, the worker paused: this thread serves in its place.
    OSMutex_Lock(c->hLock);
    c->sockCtrl = s_afdCtrl[0];
    c->dwState = FTPST_READY;
    c->dwTimeoutMs = 1000;
    c->dwPeerAddr = htonl(INADDR_LOOPBACK);
    c->bSyncPending = 0;
    c->bBaseKnown = (pbyData[0] >> 4) & 1;
    std::snprintf(c->szBase, sizeof(c->szBase), "/base");
    FTPReply_Reset(&c->tReader);
    c->tReader.dwLineEndLF = (pbyData[0] >> 5) & 1;
    OSMutex_Unlock(c->hLock);

    static const std::string s_strLocal = nxfuzz::FuzzPath("local.bin");
    nxfuzz::WriteFuzzFile("local.bin", (const uint8_t *)"precious", 8);
    static const char s_achMem[] = "memory upload";
    char szPwd[32];
    TFTPTransferInfo t = {"name.bin", s_strLocal.c_str(), "", 1, 1, 2, 1, 0, 1, nullptr, 0};
    switch (pbyData[0] & 7) {
    case 1: t.dwDirection = 0; break;
    case 2:
        t.pszName = "";
        t.pszLocalPath = "";
        break;
    case 3:
        t.dwDirection = 0;
        t.dwStorage = 0;
        t.pvData = s_achMem;
        t.dwLength = sizeof(s_achMem);
        break;
    case 4:
        t.pszFolder = "pub/sub";
        t.dwMaxBytes = 100;
        break;
    case 5:
        t.pszFolder = "/abs/dir/";
        t.dwPassive = 0;
        break;
    default: break;
    }
    std::atomic<bool> bDone(false);
    std::thread tCall([&] {
        switch (pbyData[0] & 7) {
        case 6: FTPClient_GetCurrentDir(c, szPwd, sizeof(szPwd)); break;
        case 7: FTPClient_Rename(c, nullptr, "old", "new"); break;
        default: FTPClient_TransferFile(c, &t); break;
        }
        bDone = true;
    });
    // Until the call has sent its command and waits.
    while (!bDone && c->dwWaiting == 0)
        sched_yield();

    for (size_t i = 1; i + 2 <= sizData && !bDone;) {
        uint8_t byKind = pbyData[i] % 5;
        size_t n = pbyData[i + 1];
        i += 2;
        if (n > sizData - i)
            n = sizData - i;
        const uint8_t *p = pbyData + i;
        i += n;
        OSMutex_Lock(c->hLock);
        int sockData = c->sockData;
        if (byKind == 0 && c->sockCtrl >= 0) {
            if (FTPReply_Feed(&c->tReader, p, n, FTPClient_HandleReply, c) != 0)
                FTPClient_DropConnection(c, FTPCLIENT_E_CONNECTION);
        } else if (byKind == 1 && sockData >= 0 && g_fdDataPeer >= 0) {
            if (send(g_fdDataPeer, p, n, MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
                FTPClient_ServeData(c, POLLIN);
        } else if (byKind == 2 && sockData >= 0) {
            CloseFd(&g_fdDataPeer);
            FTPClient_ServeData(c, POLLIN | POLLHUP);
        } else if (byKind == 3) {
            FTPClient_AbortTransfer(c);
            FTPClient_CheckAbort(c);
        } else if (byKind == 4 && sockData >= 0) {
            FTPClient_ServeData(c, POLLOUT);
            if (g_fdDataPeer >= 0)
                Drain(g_fdDataPeer);
        }
        if (s_afdCtrl[1] >= 0)
            Drain(s_afdCtrl[1]);
        OSMutex_Unlock(c->hLock);
    }
    // The server says no more: the call ends as on a time-out.
    while (!bDone) {
        OSMutex_Lock(c->hLock);
        if (c->dwWaiting) {
            c->scResult = FTPCLIENT_E_TIMEOUT;
            c->dwState = FTPST_READY;
            FTPClient_CompleteCall(c);
        }
        OSMutex_Unlock(c->hLock);
        sched_yield();
    }
    tCall.join();
    OSMutex_Lock(c->hLock);
    if (c->sockCtrl < 0) {
        // Dropped: the control pair was closed with it; a new one for the next input.
        CloseFd(&s_afdCtrl[1]);
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_afdCtrl) != 0)
            std::abort();
        fcntl(s_afdCtrl[0], F_SETFL, O_NONBLOCK);
        fcntl(s_afdCtrl[1], F_SETFL, O_NONBLOCK);
    }
    FTPClient_CloseSocket(&c->sockData);
    FTPClient_CloseSocket(&c->sockListen);
    CloseFd(&g_fdDataPeer);
    Drain(s_afdCtrl[1]);
    OSMutex_Unlock(c->hLock);
    return 0;
}
