// One lighttpd on loopback per benchmark, serving the files the benchmark wrote into its folder,
// ended at exit. Header only: every benchmark file of nx_bench may start its own.
#ifndef BENCH_BENCHLIGHTTPD_H
#define BENCH_BENCHLIGHTTPD_H

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nxbench {

struct Lighttpd {
    pid_t pid = -1;
    uint32_t dwPort = 0;
    std::string strWhyNot;  // empty when it runs
    std::string strWww;     // its document root
};

inline bool LoopbackAccepts(uint32_t dwPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)dwPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool b = connect(fd, (sockaddr *)&a, sizeof(a)) == 0;
    close(fd);
    return b;
}

// Starts lighttpd after pfnFill has written the documents into the root it is given; strConf
// is added to the configuration. Never null; see strWhyNot.
inline Lighttpd StartLighttpd(const char *pszTag, void (*pfnFill)(const std::string &strWww),
                              const std::string &strConf = "")
{
    static std::vector<pid_t> s_vPids;
    static std::vector<std::string> s_vDirs;
    Lighttpd t;
    const char *pszBin = "/usr/sbin/lighttpd";
    if (access(pszBin, X_OK) != 0) {
        t.strWhyNot = "lighttpd is not installed";
        return t;
    }
    std::string strTemplate = std::string("/tmp/nx-bench-") + pszTag + "-XXXXXX";
    std::vector<char> vDir(strTemplate.begin(), strTemplate.end());
    vDir.push_back('\0');
    if (mkdtemp(vDir.data()) == nullptr) {
        t.strWhyNot = "no temporary folder";
        return t;
    }
    std::string strDir = vDir.data();
    t.strWww = strDir + "/www";
    mkdir(t.strWww.c_str(), 0755);
    pfnFill(t.strWww);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &n);
    close(fd);
    t.dwPort = ntohs(a.sin_port);
    std::string strConfPath = strDir + "/lighttpd.conf";
    std::ofstream(strConfPath) << "server.document-root = \"" << t.strWww << "\"\nserver.bind = \"127.0.0.1\"\n"
                               << "server.port = " << t.dwPort << "\nserver.errorlog = \"" << strDir << "/error.log\"\n"
                               << strConf;
    t.pid = fork();
    if (t.pid == 0) {
        execl(pszBin, pszBin, "-D", "-f", strConfPath.c_str(), (char *)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 300 && !LoopbackAccepts(t.dwPort); ++i)
        usleep(10000);
    if (!LoopbackAccepts(t.dwPort))
        t.strWhyNot = "lighttpd did not start";
    if (s_vPids.empty())
        std::atexit([] {
            for (pid_t pid : s_vPids) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
            std::error_code ec;
            for (const std::string &str : s_vDirs)
                std::filesystem::remove_all(str, ec);  // no folders left under /tmp
        });
    s_vPids.push_back(t.pid);
    s_vDirs.push_back(strDir);
    return t;
}

}  // namespace nxbench

#endif
