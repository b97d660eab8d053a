// Real TLS peers for the TLS layer's tests, all on 127.0.0.1 and a free port: openssl s_server
// (-WWW, or an interactive one that never answers), lighttpd with mod_openssl, and bare TCP
// listeners that accept and stay silent or close. Certificates are self-signed, made per test.
#ifndef TESTS_TRANSFER_TLSPEERS_H
#define TESTS_TRANSFER_TLSPEERS_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nxtls {

struct Cert {
    std::string strCert;  // PEM certificate
    std::string strKey;   // PEM private key
};

// A self-signed certificate with the common name strCn and a new key, named strTag in strDir.
Cert MakeCert(const std::string &strDir, const std::string &strTag, const std::string &strCn);

// A loopback port nobody listens on (just now).
uint16_t FreePort();

// One peer process, ended (SIGTERM, then SIGKILL) when the object goes.
class Process {
public:
    // Starts argv in strCwd with output to strLog, then waits until 127.0.0.1:wPort accepts.
    Process(const std::vector<std::string> &vArgs, const std::string &strCwd, const std::string &strLog,
            uint16_t wPort);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    void Kill();  // ends it now (SIGKILL)
    uint16_t Port() const { return m_wPort; }

private:
    pid_t m_pid = -1;
    int m_fdStdin = -1;  // kept open so an interactive s_server never sees end of input
    uint16_t m_wPort = 0;
};

// openssl s_server with cert; bWww serves strDir's files as HTTP/1.0 without Content-Length,
// otherwise it completes handshakes and never sends anything.
Process *StartSServer(const std::string &strDir, const Cert &cert, bool bWww);

// lighttpd with mod_openssl serving strDir/www.
Process *StartLighttpd(const std::string &strDir, const Cert &cert);

// A bare TCP listener on loopback that accepts (through its backlog) and then either keeps
// every connection silent or closes each at once.
class TcpPeer {
public:
    explicit TcpPeer(bool bCloseAtOnce);
    ~TcpPeer();
    uint16_t Port() const { return m_wPort; }

private:
    int m_fdListen = -1;
    uint16_t m_wPort = 0;
    bool m_bStop = false;
    void *m_pThread = nullptr;
};

}  // namespace nxtls

#endif
