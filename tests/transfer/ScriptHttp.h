// A scripted HTTP peer on loopback for the HTTP/1.0 client and the pool: each connection's
// request is recorded, then the reply is sent in the given segments (with pauses) and the
// connection closed, or held silent. Header-only; one thread per peer.
#ifndef TESTS_TRANSFER_SCRIPTHTTP_H
#define TESTS_TRANSFER_SCRIPTHTTP_H

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nxpeers {

// Answers connections one after another on a single thread, giving each the same Reply. The
// constructor binds and listens before it starts Run, so Port() is usable as soon as the object
// exists. Run accepts and hands the socket to Serve, which records the request, sends the segments
// and calls Hold; the next client waits in the listen backlog until that ends. The loops watch the
// atomic m_bStop, while m_m guards m_vRequests, which the test's thread reads through Requests.
class ScriptHttp {
public:
    struct Reply {
        std::vector<std::string> vSegments;  // sent one by one, iPauseMs apart
        int iPauseMs = 30;
        int iHoldMs = 0;       // silence before closing
        bool bNoRead = false;  // accept, never read or answer
    };
    explicit ScriptHttp(const Reply &r) : m_reply(r)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the kernel picks a free one, and getsockname then reads it
        // back.
        bind(m_fd, (sockaddr *)&sa, sizeof(sa));
        socklen_t sl = sizeof(sa);
        getsockname(m_fd, (sockaddr *)&sa, &sl);
        m_wPort = ntohs(sa.sin_port);
        listen(m_fd, 64);
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptHttp()
    {
        m_bStop = true;
        // The thread uses m_fd until it ends, so the join has to come before the close.
        m_thread.join();
        close(m_fd);
    }
    uint16_t Port() const { return m_wPort; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> g(m_m);
        return m_vRequests;
    }

private:
    void Run()
    {
        while (!m_bStop) {
            pollfd p = {m_fd, POLLIN, 0};
            // The 50 ms limit lets the loop notice m_bStop when no client connects.
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept(m_fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            Serve(fd);
            close(fd);
        }
    }
    void Serve(int fd)
    {
        if (m_reply.bNoRead) {
            Hold(fd, m_reply.iHoldMs);
            return;
        }
        std::string strReq;
        char buf[4096];
        // npos means the end of the header has not been seen yet, so the total size is unknown.
        size_t sizWant = std::string::npos;
        while (!m_bStop) {
            pollfd p = {fd, POLLIN, 0};
            // Two seconds without data end the read, and whatever arrived by then is recorded.
            if (poll(&p, 1, 2000) <= 0)
                break;
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            strReq.append(buf, (size_t)n);
            size_t e = strReq.find("\r\n\r\n");
            if (e != std::string::npos && sizWant == std::string::npos) {
                size_t cl = strReq.find("Content-Length: ");
                // The search text is 16 characters long, and the blank line takes 4. With the
                // header ending at 80 and a length of 5, the request is complete at 80 + 4 + 5 =
                // 89 bytes.
                sizWant = e + 4 + (cl != std::string::npos ? std::stoul(strReq.substr(cl + 16)) : 0);
            }
            if (sizWant != std::string::npos && strReq.size() >= sizWant)
                break;
        }
        {
            std::lock_guard<std::mutex> g(m_m);
            m_vRequests.push_back(strReq);
        }
        for (size_t i = 0; i < m_reply.vSegments.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_reply.iPauseMs));
            // MSG_NOSIGNAL turns a send to a departed client into an error return; SIGPIPE would
            // end the test program.
            send(fd, m_reply.vSegments[i].data(), m_reply.vSegments[i].size(), MSG_NOSIGNAL);
        }
        Hold(fd, m_reply.iHoldMs);
    }
    void Hold(int fd, int iMs)
    {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        while (!m_bStop && std::chrono::steady_clock::now() < tEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                char c;
                // A result of 0 means the client closed its side, which ends the hold early. A
                // waiting byte is taken and dropped, and the hold goes on.
                if (recv(fd, &c, 1, MSG_DONTWAIT) == 0)
                    return;  // the client went
            }
        }
    }
    Reply m_reply;
    int m_fd = -1;
    uint16_t m_wPort = 0;
    std::atomic<bool> m_bStop{false};
    std::mutex m_m;
    std::vector<std::string> m_vRequests;
    std::thread m_thread;
};

}  // namespace nxpeers

#endif
