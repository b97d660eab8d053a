// One lighttpd on loopback per benchmark, serving the files the benchmark wrote into its folder,
// ended at exit; and the same documents over a veth link, from a lighttpd in a lab namespace.
// Header only: every benchmark file of nx_bench may start its own.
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
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Lab.h"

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

// A second lighttpd serving web's documents in a lab host "web" (192.0.2.80:80) and a host
// "pc" for the benchmark (192.0.2.1), both on one segment: between them a veth link through a
// bridge. The caller enters pc for its runs (threads and children it starts then live there).
// Ended with the object. strWhyNot says why not (no root, no lab, lighttpd did not start).
struct LabLighttpd {
    std::unique_ptr<nxlab::Lab> pLab;
    nxlab::Host *pPc = nullptr;
    std::string strHost = "192.0.2.80";
    uint32_t dwPort = 80;
    std::string strWhyNot;
};

inline std::unique_ptr<LabLighttpd> StartLabLighttpd(const Lighttpd &web, const std::string &strConf = "")
{
    std::unique_ptr<LabLighttpd> p(new LabLighttpd);
    p->strWhyNot = !web.strWhyNot.empty() ? web.strWhyNot : nxlab::Lab::WhyUnavailable();
    if (!p->strWhyNot.empty())
        return p;
    try {
        p->pLab.reset(new nxlab::Lab);
        nxlab::Lab &lab = *p->pLab;
        nxlab::Host &lan = lab.AddSegment("lan");
        nxlab::Host &pc = lab.AddHost("pc");
        nxlab::Host &host = lab.AddHost("web");
        lab.Connect(pc, lan, "192.0.2.1/24");
        lab.Connect(host, lan, p->strHost + "/24");
        std::string strDir = web.strWww + "/..";
        std::ofstream(strDir + "/veth.conf")
            << "server.document-root = \"" << web.strWww << "\"\nserver.bind = \"" << p->strHost
            << "\"\nserver.port = " << p->dwPort << "\nserver.errorlog = \"" << strDir << "/veth-error.log\"\n"
            << strConf;
        lab.Spawn(host, {"/usr/sbin/lighttpd", "-D", "-f", strDir + "/veth.conf"}, strDir + "/veth-output.txt");
        p->pPc = &pc;
        lab.Enter(pc);
        bool bUp = false;
        for (int i = 0; i < 300 && !bUp; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)p->dwPort);
            inet_pton(AF_INET, p->strHost.c_str(), &a.sin_addr);
            bUp = connect(fd, (sockaddr *)&a, sizeof(a)) == 0;
            close(fd);
            if (!bUp)
                usleep(10000);
        }
        lab.Leave();
        if (!bUp)
            p->strWhyNot = "lighttpd did not start in the lab";
    } catch (const std::exception &e) {
        p->strWhyNot = e.what();
    }
    return p;
}

}  // namespace nxbench

#endif
