// A scripted HTTP peer on 127.0.0.1 and a free port: each accepted connection takes the next
// reply of the script, reads one request (header and Content-Length body), records its exact
// bytes, then sends the reply's bytes as the test chose them (in given segments, one byte at a
// time, or not at all) and closes or holds the connection.
#ifndef TESTS_TRANSFER_SCRIPTSERVER_H
#define TESTS_TRANSFER_SCRIPTSERVER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nxscript {

struct Reply {
    std::vector<std::string> vSegments;  // sent in order, each with one send
    bool bBytewise = false;              // every byte its own send
    bool bSilent = false;                // read the request, answer nothing, hold the connection
    bool bHold = false;                  // keep the connection open after the reply
    bool bNoRead = false;                // answer at once, without reading a request
    int iPauseMs = 0;                    // before the reply
    std::string strAfterRead;            // a second request on the same connection (tunnels)
};

Reply Bytes(const std::string &str, bool bBytewise = false);

class ScriptServer {
public:
    ScriptServer();
    ~ScriptServer();
    ScriptServer(const ScriptServer &) = delete;
    ScriptServer &operator=(const ScriptServer &) = delete;

    uint16_t Port() const { return m_wPort; }
    // The next connection's reply; a connection beyond the script gets a 500 and a close.
    void Add(const Reply &tReply);
    // The exact bytes of every request read so far, in the order they were read.
    std::vector<std::string> Requests();
    size_t Accepted();
    // Waits until n requests were recorded (or the time passed).
    bool WaitRequests(size_t n, int iMs);

private:
    void Run();
    void Serve(int fd, Reply tReply);

    int m_fdListen = -1;
    uint16_t m_wPort = 0;
    bool m_bStop = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Reply> m_dqScript;
    std::vector<std::string> m_vRequests;
    std::vector<int> m_vHeld;
    std::vector<std::thread> m_vThreads;
    size_t m_sizAccepted = 0;
    std::thread m_thread;
};

}  // namespace nxscript

#endif
