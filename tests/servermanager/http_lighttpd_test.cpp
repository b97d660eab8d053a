// Basic and Digest authentication checked by a real server: lighttpd on
// loopback with a configuration and a users file this test writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "http_test_kit.h"
#include "oslayer/MD5.h"
#include "servermanager/DeviceOps.h"

using nxhttp::Done;

namespace {

// Starts a private lighttpd and sends it requests through SMO_OpenDevice, so that an independent
// server judges the Basic and Digest answers. The Lighttpd object writes pages, users file and
// configuration, starts the process and waits for its port; its destructor stops it. Each case
// then runs one request to its end and compares result code and body.
const char *kLighttpd = "/usr/sbin/lighttpd";
const char *kBody = "system_hostname='Lab'\r\n";

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// socket is closed so that lighttpd can bind the same number.
uint32_t FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &n);
    close(fd);
    return ntohs(a.sin_port);
}

class Lighttpd {
public:
    explicit Lighttpd(const std::string &strDir) : m_dwPort(FreeLoopbackPort())
    {
        // The parent comes first, because mkdir creates one level only.
        for (const char *psz : {"/www", "/www/basic", "/www/digest"})
            mkdir((strDir + psz).c_str(), 0755);
        for (const char *psz : {"/www/basic/getparam.cgi", "/www/digest/getparam.cgi"})
            std::ofstream(strDir + psz) << kBody;
        char szHA1[MD5_HEX_SIZE];
        // An htdigest line ends with the MD5 of "user:realm:password". The realm "cam" must
        // therefore be the same here, in the line below and in the configuration, or no password
        // would match.
        DigestMD5_CalcListHex(szHA1, "root:cam:s3cret", (const char *)nullptr);
        std::ofstream(strDir + "/htdigest") << "root:cam:" << szHA1 << "\n";
        std::ofstream f(strDir + "/lighttpd.conf");
        f << "server.modules = ( \"mod_auth\", \"mod_authn_file\" )\n"
          << "server.document-root = \"" << strDir << "/www\"\n"
          << "server.bind = \"127.0.0.1\"\nserver.port = " << m_dwPort << "\n"
          << "server.errorlog = \"" << strDir << "/error.log\"\n"
          << "auth.backend = \"htdigest\"\n"
          << "auth.backend.htdigest.userfile = \"" << strDir << "/htdigest\"\n"
          << "auth.require = ( \"/basic/\" => ( \"method\" => \"basic\", \"realm\" => \"cam\", "
             "\"require\" => \"valid-user\" ),\n"
          << "  \"/digest/\" => ( \"method\" => \"digest\", \"realm\" => \"cam\", \"require\" => \"valid-user\" ) )\n";
        // Closed before the fork, so the whole configuration is on disk when lighttpd reads it.
        f.close();
        std::string strConf = strDir + "/lighttpd.conf";
        m_pid = fork();
        if (m_pid == 0) {
            // With -D lighttpd stays in the foreground, so m_pid is the server itself and the
            // destructor's signal reaches it.
            execl(kLighttpd, kLighttpd, "-D", "-f", strConf.c_str(), (char *)nullptr);
            // Reached only if execl fails. _exit ends the child without running the test program's
            // exit handlers a second time.
            _exit(127);
        }
        nxtest::PollUntil([this] { return Listening(); }, 3000, 10);
    }
    ~Lighttpd()
    {
        // After a failed fork m_pid is -1, and kill with -1 would signal every process the user
        // may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Listening() const
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)m_dwPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool b = connect(fd, (sockaddr *)&a, sizeof(a)) == 0;
        close(fd);
        return b;
    }
    uint32_t Port() const { return m_dwPort; }

private:
    uint32_t m_dwPort;
    pid_t m_pid = -1;
};

TEST(HttpLighttpdTest, BasicAndDigestCheckedByARealServer)
{
    if (access(kLighttpd, X_OK) != 0)
        NX_SKIP_OR_FAIL() << "lighttpd is not installed";
    std::string strDir = nxtest::MakeTempDir("http-lighttpd");
    Lighttpd srv(strDir);
    ASSERT_TRUE(srv.Listening()) << "lighttpd did not start; see " << strDir;
    TSchedulerAgent *hAgent = nullptr;
    ASSERT_EQ(SchedulerAgent_Initial(&hAgent, 1), S_OK);
    struct Case {
        const char *pszPath;
        const char *pszQuery;
        const char *pszPassword;
        SCODE sc;
    };
    // "/nothing.cgi" is outside both protected folders, so it shows a plain "not found" without a
    // login. The Digest row with a query matters because the query is part of the URI that the
    // digest covers.
    const std::vector<Case> vCases = {
        {"/basic/getparam.cgi", "", "s3cret", S_OK},
        {"/basic/getparam.cgi", "", "wrong", SMOHTTP_E_AUTH},
        {"/digest/getparam.cgi", "?system_hostname", "s3cret", S_OK},
        {"/digest/getparam.cgi", "", "wrong", SMOHTTP_E_AUTH},
        {"/digest/getparam.cgi", "?system_hostname", "", SMOHTTP_E_AUTH},
        {"/nothing.cgi", "", "s3cret", SMOHTTP_E_NOT_FOUND},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(std::string(c.pszPath) + c.pszQuery + " / " + c.pszPassword);
        THttpReq tReq;
        nxhttp::InitReq(&tReq, "127.0.0.1", srv.Port(), c.pszPath, c.pszQuery);
        std::snprintf(tReq.szUser, sizeof(tReq.szUser), "root");
        std::snprintf(tReq.szPassword, sizeof(tReq.szPassword), "%s", c.pszPassword);
        TStateToken tToken;
        nxhttp::InitToken(&tToken, 3000);
        TSocketObject *hSock = nullptr;
        void *pvBuf = nullptr;
        ASSERT_EQ(ServerManager_MallocZero(DEVOPS_GROW_STEP, &pvBuf), S_OK);
        uint8_t *pbyBuf = (uint8_t *)pvBuf;
        uint32_t dwSize = DEVOPS_GROW_STEP;
        THttpReqOut tOut{};
        tOut.phSockTarget = &hSock;
        // Buffer and size go in by address, so the request can replace both; that is why the
        // buffer is on the heap.
        tOut.ppbyBuffer = &pbyBuf;
        tOut.pdwBufferSize = &dwSize;
        TOpenDevice tOpen = {&tReq, 0, nullptr, 0};
        Done done;
        ASSERT_EQ(SMO_OpenDevice(hAgent, &tToken, Done::Notify, &done, &tOpen, &tOut), S_OK);
        // Request, token and output live in this loop's scope, so the request must have finished
        // before the next round.
        ASSERT_TRUE(done.Wait(8000));
        EXPECT_EQ(done.sc, c.sc);
        if (c.sc == S_OK) {
            EXPECT_EQ(std::string((char *)pbyBuf), kBody);
            EXPECT_EQ(done.dwData2, std::strlen(kBody));
        }
        // Holds for failed and successful requests alike: no socket is left for the caller to
        // close.
        EXPECT_EQ(hSock, nullptr);
        // Takes the pointer back from pbyBuf, as the buffer may no longer be the one first
        // allocated.
        pvBuf = pbyBuf;
        ServerManager_FreeAndNull(&pvBuf);
    }
    SchedulerAgent_Release(&hAgent);
}

}  // namespace
