/*
 * Plays a script of replies to clients, one thread per connection. Run accepts, takes the front
 * Reply off the queue and starts Serve, which reads the request, records it, sends the reply and
 * then closes the socket or parks it in m_vHeld. The test's thread adds replies and reads the
 * results meanwhile, so m_mutex guards the script, the records, the held sockets and the stop
 * flag. Replies go out in the order of accepting, so a test should add them before its client
 * connects.
 */
#include "ScriptServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace nxscript {

Reply Bytes(const std::string &str, bool bBytewise)
{
    Reply t;
    t.vSegments.push_back(str);
    t.bBytewise = bBytewise;
    return t;
}

ScriptServer::ScriptServer()
{
    m_fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fdListen, (sockaddr *)&a, sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(m_fdListen, (sockaddr *)&a, &n);
    m_wPort = ntohs(a.sin_port);
    listen(m_fdListen, 16);
    m_thread = std::thread([this] { Run(); });
}

ScriptServer::~ScriptServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    // The accepting thread is joined first because it alone appends to m_vThreads. The serving
    // threads come next, since they may still add to m_vHeld, and only then are the held sockets
    // closed.
    m_thread.join();
    for (std::thread &t : m_vThreads)
        t.join();
    for (int fd : m_vHeld)
        close(fd);
    close(m_fdListen);
}

void ScriptServer::Add(const Reply &tReply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dqScript.push_back(tReply);
}

std::vector<std::string> ScriptServer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vRequests;
}

size_t ScriptServer::Accepted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sizAccepted;
}

bool ScriptServer::WaitRequests(size_t n, int iMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before waiting, so requests recorded earlier count too. Connections
    // with bNoRead record nothing and do not count.
    return m_cv.wait_for(lock, std::chrono::milliseconds(iMs), [&] { return m_vRequests.size() >= n; });
}

void ScriptServer::Run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStop)
                return;
        }
        pollfd p = {m_fdListen, POLLIN, 0};
        // A short poll in place of a blocking accept, so the stop flag is looked at about every 20
        // ms.
        if (poll(&p, 1, 20) <= 0)
            continue;
        int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Reply tReply;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_sizAccepted;
            if (!m_dqScript.empty()) {
                tReply = m_dqScript.front();
                m_dqScript.pop_front();
            } else {
                tReply = Bytes("HTTP/1.1 500 No Script\r\nContent-Length: 0\r\n\r\n");
            }
            // The thread gets its own copy of the reply, as tReply ends with this loop round.
            m_vThreads.emplace_back([this, fd, tReply] { Serve(fd, tReply); });
        }
    }
}

// The flag is a plain bool, passed by reference so that it is read here under the lock and not at
// the call.
static bool Stopping(std::mutex &m, const bool &b)
{
    std::lock_guard<std::mutex> lock(m);
    return b;
}

// One request: header and a Content-Length body (a tunnel's 32767 is not waited for).
static std::string ReadRequest(int fd, std::mutex &m, const bool &bStop)
{
    std::string str;
    char ach[4096];
    size_t sizWant = std::string::npos;
    bool bOpenEnded = false;
    // iIdle counts empty polls of 20 ms and is not reset by data, so 300 of them, about 6 seconds
    // in all, give up on a request that stays incomplete.
    for (int iIdle = 0; iIdle < 300 && !Stopping(m, bStop);) {
        size_t sizEnd = str.find("\r\n\r\n");
        if (sizEnd != std::string::npos && sizWant == std::string::npos) {
            sizWant = sizEnd + 4;
            size_t sizCl = str.find("Content-Length: ");
            // A match past the header's end would be body text, so it is not taken as the length.
            // With the header ending at 60 and a length of 5, sizWant becomes 64 + 5 = 69.
            if (sizCl != std::string::npos && sizCl < sizEnd) {
                unsigned long n = std::strtoul(str.c_str() + sizCl + 16, nullptr, 10);
                // A tunnel's announced 32767 never comes: take what arrives in a short while.
                bOpenEnded = n == 32767;
                if (!bOpenEnded)
                    sizWant += n;
            }
        }
        if (sizWant != std::string::npos && str.size() >= sizWant && !bOpenEnded)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            // An empty poll counts twice here: from 0, the first leaves iIdle at 2 and the second
            // reaches 3, so the read ends after about 40 ms of quiet.
            if (bOpenEnded && ++iIdle >= 3)
                break;
            ++iIdle;
            continue;
        }
        ssize_t n = recv(fd, ach, sizeof(ach), 0);
        if (n <= 0)
            break;
        str.append(ach, (size_t)n);
    }
    return str;
}

void ScriptServer::Serve(int fd, Reply tReply)
{
    int iOne = 1;
    // Without this, Nagle's algorithm could join small sends, and the segments or single bytes
    // would no longer leave separately.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
    if (!tReply.bNoRead) {
        std::string strReq = ReadRequest(fd, m_mutex, m_bStop);
        // Locked only after ReadRequest returns: that function takes the same mutex through
        // Stopping, and holding it here would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vRequests.push_back(strReq);
        m_cv.notify_all();
    }
    if (tReply.iPauseMs > 0)
        usleep((useconds_t)tReply.iPauseMs * 1000);
    if (!tReply.bSilent) {
        for (const std::string &str : tReply.vSegments) {
            if (tReply.bBytewise) {
                for (char c : str) {
                    send(fd, &c, 1, MSG_NOSIGNAL);
                    usleep(300);
                }
            } else {
                send(fd, str.data(), str.size(), MSG_NOSIGNAL);
                usleep(2000);
            }
        }
    }
    if (tReply.bSilent || tReply.bHold) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The socket now belongs to m_vHeld and stays open until the destructor closes it.
        m_vHeld.push_back(fd);
        return;
    }
    // Ends only the sending side: the client sees the end of the reply while its own data can
    // still be read.
    shutdown(fd, SHUT_WR);
    // Drain what the client still sends, so the close is a FIN and not a reset.
    char ach[512];
    // Bounded, so a client that stays connected and quiet delays the close by about 50 times 10
    // ms.
    for (int i = 0; i < 50; ++i) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && recv(fd, ach, sizeof(ach), 0) <= 0)
            break;
    }
    close(fd);
}

}  // namespace nxscript
