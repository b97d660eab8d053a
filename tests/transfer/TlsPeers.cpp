/*
 * Runs the TLS servers and plain TCP peers that tests connect to on loopback. MakeCert writes a
 * certificate and key, and StartSServer or StartLighttpd picks a port with FreePort and wraps the
 * server in a Process. The Process constructor returns once the port accepts a connection and
 * throws otherwise, so a caller that gets an object can connect at once. TcpPeer needs no child
 * process: it either leaves clients unanswered in the backlog or closes each one on a thread.
 */
#include "TlsPeers.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nxtls {

static sockaddr_in Loopback(uint16_t wPort)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// Meant for a socket already bound: after a bind to port 0 this is how the kernel's choice is
// learned.
static uint16_t PortOf(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(fd, (sockaddr *)&sa, &len);
    return ntohs(sa.sin_port);
}

Cert MakeCert(const std::string &strDir, const std::string &strTag, const std::string &strCn)
{
    Cert c{strDir + "/" + strTag + ".crt", strDir + "/" + strTag + ".key"};
    // Self-signed and valid for two days. The -nodes option leaves the key unencrypted, so a
    // server can load it without asking for a passphrase.
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout '" +
                      c.strKey + "' -out '" + c.strCert + "' -subj '/CN=" + strCn + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("openssl req failed for " + strTag);
    return c;
}

uint16_t FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    bind(fd, (sockaddr *)&sa, sizeof(sa));
    uint16_t wPort = PortOf(fd);
    // The number is free again from here on, so another process may take it; the start functions
    // therefore retry.
    close(fd);
    return wPort;
}

static bool Accepts(uint16_t wPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(wPort);
    bool bOk = connect(fd, (sockaddr *)&sa, sizeof(sa)) == 0;
    close(fd);
    return bOk;
}

Process::Process(const std::vector<std::string> &vArgs, const std::string &strCwd, const std::string &strLog,
                 uint16_t wPort)
    : m_wPort(wPort)
{
    // The parent keeps the write end open, so a child that reads its standard input waits and does
    // not see end of file. O_CLOEXEC keeps the pipe's own descriptors out of the new program,
    // while the copies made by dup2 stay open.
    int afdIn[2];
    if (pipe2(afdIn, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char *> argv;
    for (const std::string &s : vArgs)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        // Opened before chdir, so a relative log path is resolved from the test's own folder and
        // not from strCwd.
        int fdLog = open(strLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(afdIn[0], 0);
        dup2(fdLog, 1);
        dup2(fdLog, 2);
        if (chdir(strCwd.c_str()) != 0)
            _exit(126);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers inherited from the parent; a plain exit could run
        // RemoveDirs in the child and delete folders the tests still use.
        _exit(127);
    }
    close(afdIn[0]);
    m_fdStdin = afdIn[1];
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    // Up to 500 rounds with a 10 ms sleep, so a server gets about 5 seconds to start.
    for (int i = 0; i < 500; ++i) {
        if (Accepts(wPort))
            return;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // The child has ended and been reaped, so its pid may be reused; -1 keeps Kill from
            // signalling a stranger.
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A constructor that throws gets no destructor call, so a child still running has to be ended
    // here.
    Kill();
    throw std::runtime_error(vArgs[0] + " did not start; see " + strLog);
}

void Process::Kill()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        // Reaps the child, which would otherwise remain as a zombie.
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

Process::~Process()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        nxtest::PollUntil([this] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 1000, 10);
        Kill();
    }
    if (m_fdStdin >= 0)
        close(m_fdStdin);
}

// The caller owns the returned Process, and deleting it stops the server.
Process *StartSServer(const std::string &strDir, const Cert &cert, bool bWww)
{
    // The port may be taken between the probe and the start: try a few.
    for (int i = 0;; ++i) {
        uint16_t wPort = FreePort();
        std::vector<std::string> v = {"openssl", "s_server",   "-accept", "127.0.0.1:" + std::to_string(wPort),
                                      "-cert",   cert.strCert, "-key",    cert.strKey,
                                      "-quiet"};
        if (bWww)
            v.push_back("-WWW");
        try {
            return new Process(v, strDir, strDir + "/s_server.log", wPort);
        } catch (const std::exception &) {
            // Rounds 0 to 2 go on to a new port, and the fourth failure is passed to the caller.
            if (i >= 3)
                throw;
        }
    }
}

Process *StartLighttpd(const std::string &strDir, const Cert &cert)
{
    for (int i = 0;; ++i) {
        uint16_t wPort = FreePort();
        std::string strConf = strDir + "/lighttpd.conf";
        // Rewritten on each try, because the port in it changes.
        std::ofstream f(strConf);
        f << "server.document-root = \"" << strDir << "/www\"\n"
          << "server.bind = \"127.0.0.1\"\n"
          << "server.port = " << wPort << "\n"
          << "server.modules = (\"mod_openssl\")\n"
          << "server.errorlog = \"" << strDir << "/lighttpd.err\"\n"
          << "ssl.engine = \"enable\"\n"
          << "ssl.pemfile = \"" << cert.strCert << "\"\n"
          << "ssl.privkey = \"" << cert.strKey << "\"\n";
        // Flushes the text to disk before lighttpd reads it.
        f.close();
        try {
            // -D keeps lighttpd in the foreground, so the pid that Process holds is the server's
            // own.
            return new Process({"lighttpd", "-D", "-f", strConf}, strDir, strDir + "/lighttpd.log", wPort);
        } catch (const std::exception &) {
            if (i >= 3)
                throw;
        }
    }
}

TcpPeer::TcpPeer(bool bCloseAtOnce)
{
    m_fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    bind(m_fdListen, (sockaddr *)&sa, sizeof(sa));
    listen(m_fdListen, 16);
    m_wPort = PortOf(m_fdListen);
    if (!bCloseAtOnce)
        return;  // the backlog completes connections that nobody ever reads
    m_pThread = new std::thread([this] {
        while (!__atomic_load_n(&m_bStop, __ATOMIC_ACQUIRE)) {
            pollfd p{m_fdListen, POLLIN, 0};
            if (poll(&p, 1, 20) == 1) {
                int fd = accept(m_fdListen, nullptr, nullptr);
                if (fd >= 0)
                    close(fd);
            }
        }
    });
}

TcpPeer::~TcpPeer()
{
    // The release store pairs with the acquire load in the thread's loop, which sees it within
    // about 20 ms. The listener is closed after the join, as the thread polls it until then.
    __atomic_store_n(&m_bStop, true, __ATOMIC_RELEASE);
    if (m_pThread) {
        static_cast<std::thread *>(m_pThread)->join();
        delete static_cast<std::thread *>(m_pThread);
    }
    close(m_fdListen);
}

}  // namespace nxtls
