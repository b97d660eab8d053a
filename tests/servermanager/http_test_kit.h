// Helpers of the HTTP request and device command tests: the completion
// recorder (loopback_kit.h), tokens, and a scripted loopback HTTP peer that records the bytes
// each connection sent and answers with the next scripted reply.
#ifndef TESTS_SERVERMANAGER_HTTP_TEST_KIT_H
#define TESTS_SERVERMANAGER_HTTP_TEST_KIT_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_kit.h"
#include "servermanager/HttpReq.h"
#include "servermanager/SchedulerAgent.h"

namespace nxhttp {

using nxkit::Done;

inline void InitToken(TStateToken *ptToken, uint32_t dwIdleMs)
{
    std::memset(ptToken, 0, sizeof(*ptToken));
    ptToken->dwIdleTimeout = dwIdleMs;
    ptToken->pvKey = ptToken;
    StateToken_UpdateTime(ptToken);
}

inline void InitReq(THttpReq *ptReq, const char *pszHost, uint32_t dwPort, const char *pszPath, const char *pszQuery,
                    uint32_t dwPost = 0)
{
    std::memset(ptReq, 0, sizeof(*ptReq));
    SMO_HttpRequest_SetServer(ptReq, 0, nullptr, 0, pszHost, dwPort);
    std::snprintf(ptReq->szPath, sizeof(ptReq->szPath), "%s", pszPath);
    std::snprintf(ptReq->szQuery, sizeof(ptReq->szQuery), "%s", pszQuery);
    ptReq->dwPost = dwPost;
}

// A scripted peer on 127.0.0.1: connection i gets reply i (then the peer
// closes); "" closes at once after the request; kStall holds the
// connection open unanswered.
class ScriptServer {
public:
    static constexpr const char *kStall = "\x01stall";
    static constexpr char kTrickle = '\x02';  // a reply led by it goes out one byte per 20 ms

    explicit ScriptServer(std::vector<std::string> vReplies) : m_vReplies(std::move(vReplies))
    {
        uint16_t wPort = 0;
        m_iListen = nxkit::ListenLoopback(16, true, &wPort);
        m_dwPort = wPort;
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptServer()
    {
        m_bStop = true;
        m_thread.join();
        close(m_iListen);
    }
    uint32_t Port() const { return m_dwPort; }
    // The bytes each connection sent, in order of acceptance.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_m);
        return m_vRequests;
    }
    int Connections()
    {
        std::lock_guard<std::mutex> lock(m_m);
        return (int)m_vRequests.size();
    }

private:
    bool WaitReadable(int fd, int iMs)
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, iMs) > 0;
    }

    std::string ReadRequest(int fd)
    {
        std::string s;
        char buf[4096];
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!m_bStop && std::chrono::steady_clock::now() < tEnd) {
            size_t posHead = s.find("\r\n\r\n");
            if (posHead != std::string::npos) {
                size_t posLen = s.find("Content-Length: ");
                size_t want = 0;
                if (posLen != std::string::npos && posLen < posHead)
                    want = std::strtoul(s.c_str() + posLen + 16, nullptr, 10);
                if (s.size() >= posHead + 4 + want)
                    break;
            }
            if (!WaitReadable(fd, 50))
                continue;
            ssize_t r = recv(fd, buf, sizeof(buf), 0);
            if (r <= 0)
                break;
            s.append(buf, (size_t)r);
        }
        return s;
    }

    void Run()
    {
        size_t i = 0;
        std::vector<int> vHeld;
        while (!m_bStop) {
            if (!WaitReadable(m_iListen, 20))
                continue;
            int fd = accept(m_iListen, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string strReq = ReadRequest(fd);
            {
                std::lock_guard<std::mutex> lock(m_m);
                m_vRequests.push_back(strReq);
            }
            std::string strReply = i < m_vReplies.size() ? m_vReplies[i] : std::string();
            ++i;
            if (strReply == kStall) {
                vHeld.push_back(fd);
                continue;
            }
            bool bTrickle = !strReply.empty() && strReply[0] == kTrickle;
            size_t off = bTrickle ? 1 : 0;
            while (off < strReply.size() && !m_bStop) {
                size_t n = bTrickle ? 1 : strReply.size() - off;
                ssize_t w = send(fd, strReply.data() + off, n, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                off += (size_t)w;
                if (bTrickle)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            shutdown(fd, SHUT_WR);
            // Let the client read before the close; it closes first once it has the header.
            WaitReadable(fd, 500);
            close(fd);
        }
        for (int fd : vHeld)
            close(fd);
    }

    std::vector<std::string> m_vReplies;
    std::vector<std::string> m_vRequests;
    std::mutex m_m;
    std::atomic<bool> m_bStop{false};
    int m_iListen = -1;
    uint32_t m_dwPort = 0;
    std::thread m_thread;
};

// The value of name="value" (or name=value) inside a Digest header line.
inline std::string DigestField(const std::string &strLine, const std::string &strName)
{
    size_t pos = 0;
    while ((pos = strLine.find(strName + "=", pos)) != std::string::npos) {
        if (pos == 0 || strLine[pos - 1] == ' ' || strLine[pos - 1] == ',')
            break;
        pos += 1;
    }
    if (pos == std::string::npos)
        return "";
    pos += strName.size() + 1;
    if (strLine[pos] == '"') {
        size_t end = strLine.find('"', pos + 1);
        return strLine.substr(pos + 1, end - pos - 1);
    }
    size_t end = strLine.find_first_of(",\r", pos);
    return strLine.substr(pos, end - pos);
}

// The first header line starting with strName, without its line break.
inline std::string HeaderLine(const std::string &strReq, const std::string &strName)
{
    size_t pos = strReq.find("\r\n" + strName);
    if (pos == std::string::npos)
        return "";
    size_t end = strReq.find("\r\n", pos + 2);
    return strReq.substr(pos + 2, end - pos - 2);
}

}  // namespace nxhttp

#endif
