/*
 * Builds small IPv4 networks out of Linux network namespaces, each held open by a sleeping child
 * process and wired up with the ip tool. NewHolder forks that child and opens a descriptor on its
 * namespace, which Exec, Spawn and Enter later join. Setup steps go through Must, so a failing
 * command becomes an exception, while Exec itself hands back the status. A segment needs its br0
 * before Connect can attach a cable to it. The destructor ends the spawned processes before the
 * holders.
 */
#include "Lab.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nxlab {

static std::string NsPath(pid_t pid)
{
    return "/proc/" + std::to_string(pid) + "/ns/net";
}

bool Lab::IsLabAddress(const std::string &strAddr)
{
    // Without a slash, find gives npos and the whole text is kept. The prefix length is not
    // examined here.
    std::string a = strAddr.substr(0, strAddr.find('/'));
    struct in_addr in;
    if (inet_pton(AF_INET, a.c_str(), &in) != 1)
        return false;
    uint32_t v = ntohl(in.s_addr);
    return (v >> 8) == 0xC00002u     // 192.0.2.0/24
           || (v >> 8) == 0xC63364u  // 198.51.100.0/24
           || (v >> 8) == 0xCB0071u  // 203.0.113.0/24
           || (v >> 16) == 0xA9FEu;  // 169.254.0.0/16
}

std::string Lab::WhyUnavailable()
{
    if (geteuid() != 0)
        return "lab tests need root (network namespaces); run the test command as root";
    if (access("/proc/self/ns/net", R_OK) != 0)
        return "this kernel offers no network namespaces";
    return "";
}

Lab::Lab()
{
    std::string why = WhyUnavailable();
    if (!why.empty())
        throw std::runtime_error(why);
    // A network namespace belongs to a thread, so thread-self is opened: /proc/self would give the
    // main thread's. Leave returns through this descriptor.
    m_iHomeNsFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_iHomeNsFd < 0)
        throw std::runtime_error("cannot open own network namespace");
}

Lab::~Lab()
{
    // The destroying thread may still be inside a host, so it goes home first.
    Leave();
    // Stop erases the pid from m_vSpawned, which is what ends this loop; the last started goes
    // first.
    while (!m_vSpawned.empty())
        Stop(m_vSpawned.back());
    for (Host *h : m_vHosts) {
        if (h->pidHolder > 0) {
            kill(h->pidHolder, SIGKILL);
            waitpid(h->pidHolder, nullptr, 0);
        }
        if (h->iNsFd >= 0)
            close(h->iNsFd);
        delete h;
    }
    if (m_iHomeNsFd >= 0)
        close(m_iHomeNsFd);
}

Host &Lab::NewHolder(const std::string &strName)
{
    int aiPipe[2];
    if (pipe2(aiPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and pause.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The byte is sent only after unshare, so the parent cannot open /proc/<pid>/ns/net while
        // the child is still in the original namespace.
        char c = unshare(CLONE_NEWNET) == 0 ? 'k' : 'e';
        if (write(aiPipe[1], &c, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // read that waits forever.
    close(aiPipe[1]);
    char c = 0;
    ssize_t n = read(aiPipe[0], &c, 1);
    close(aiPipe[0]);
    Host *h = new Host();
    h->strName = strName;
    h->pidHolder = pid;
    // Listed before the checks below can throw, so the destructor still kills and reaps this
    // holder.
    m_vHosts.push_back(h);
    if (n != 1 || c != 'k')
        throw std::runtime_error("cannot make a network namespace for " + strName);
    h->iNsFd = open(NsPath(pid).c_str(), O_RDONLY | O_CLOEXEC);
    if (h->iNsFd < 0)
        throw std::runtime_error("cannot open the namespace of " + strName);
    Must(*h, {"ip", "link", "set", "lo", "up"});
    return *h;
}

Host &Lab::AddHost(const std::string &strName)
{
    return NewHolder(strName);
}

Host &Lab::AddSegment(const std::string &strName)
{
    Host &seg = NewHolder(strName);
    Must(seg, {"ip", "link", "add", "br0", "type", "bridge"});
    Must(seg, {"ip", "link", "set", "br0", "up"});
    return seg;
}

int Lab::Exec(Host &host, const std::vector<std::string> &vArgv, std::string *pstrOut)
{
    int aiPipe[2];
    if (pipe2(aiPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Built before the fork, so the child need not allocate; the pointers borrow from vArgv, which
    // outlives the call.
    std::vector<char *> argv;
    for (const std::string &s : vArgv)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(aiPipe[1], 1);
        dup2(aiPipe[1], 2);
        // Never fall back to this machine's namespace.
        if (setns(host.iNsFd, CLONE_NEWNET) != 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The read loop ends only when every write end is closed, this one included.
    close(aiPipe[1]);
    char buf[4096];
    ssize_t n;
    // Output is drained even when pstrOut is null, as a full pipe would block the command.
    while ((n = read(aiPipe[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && pstrOut)
            pstrOut->append(buf, (size_t)n);
    }
    close(aiPipe[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Exit status 3 returns 3, and death by SIGKILL returns 128 + 9 = 137. The child's own 126
    // means setns failed, 127 that execvp did.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void Lab::Must(Host &host, const std::vector<std::string> &vArgv)
{
    std::string out;
    int rc = Exec(host, vArgv, &out);
    if (rc != 0) {
        std::string cmd;
        for (const std::string &s : vArgv)
            cmd += s + " ";
        throw std::runtime_error("lab command failed in " + host.strName + " (" + std::to_string(rc) + "): " + cmd +
                                 ": " + out);
    }
}

static void CheckCidr(const std::string &strCidr)
{
    if (!Lab::IsLabAddress(strCidr))
        throw std::runtime_error("address outside the lab ranges: " + strCidr);
}

std::string Lab::Connect(Host &host, Host &segment, const std::string &strCidr)
{
    CheckCidr(strCidr);
    // The first call on a new lab makes v0 and v0p; v0p becomes eth0 in a host with no interface
    // yet, eth1 in one that has one.
    std::string veth = "v" + std::to_string(m_iVeth++);
    std::string peer = veth + "p";
    std::string ifname = "eth" + std::to_string(host.iIfCount++);
    Must(segment, {"ip", "link", "add", veth, "type", "veth", "peer", "name", peer});
    // Once moved, the peer is visible only in the host, so the later commands on it run there.
    Must(segment, {"ip", "link", "set", peer, "netns", std::to_string(host.pidHolder)});
    Must(segment, {"ip", "link", "set", veth, "master", "br0", "up"});
    Must(host, {"ip", "link", "set", peer, "name", ifname});
    Must(host, {"ip", "addr", "add", strCidr, "dev", ifname});
    Must(host, {"ip", "link", "set", ifname, "up"});
    return ifname;
}

void Lab::AddAddress(Host &host, const std::string &strIf, const std::string &strCidr)
{
    CheckCidr(strCidr);
    Must(host, {"ip", "addr", "add", strCidr, "dev", strIf});
}

void Lab::AddAddresses(Host &host, const std::string &strIf, const std::vector<std::string> &vCidrs)
{
    std::string batch;
    // Every address is checked before anything is written, so one bad entry leaves the host
    // unchanged.
    for (const std::string &c : vCidrs) {
        CheckCidr(c);
        batch += "addr add " + c + " dev " + strIf + "\n";
    }
    // The counter is shared with Connect, so veth numbers may skip.
    std::string path = "/tmp/nxlab-batch-" + std::to_string(getpid()) + "-" + std::to_string(m_iVeth++);
    FILE *pf = std::fopen(path.c_str(), "w");
    if (!pf)
        throw std::runtime_error("cannot write " + path);
    std::fputs(batch.c_str(), pf);
    std::fclose(pf);
    std::string out;
    int rc = Exec(host, {"ip", "-batch", path}, &out);
    unlink(path.c_str());
    if (rc != 0)
        throw std::runtime_error("lab address batch failed: " + out);
}

void Lab::SetDefaultRoute(Host &host, const std::string &strGateway)
{
    CheckCidr(strGateway);
    Must(host, {"ip", "route", "replace", "default", "via", strGateway});
}

void Lab::EnableForwarding(Host &host)
{
    Must(host, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
}

pid_t Lab::SpawnNameServer(Host &host, const std::string &strListen, const std::vector<std::string> &vArgs,
                           const std::string &strLogPath)
{
    // -k keeps the server in the foreground, so the pid Spawn records is the server's own and Stop
    // reaches it.
    std::vector<std::string> v = {"/usr/sbin/dnsmasq",
                                  "-k",
                                  "--no-hosts",
                                  "--no-resolv",
                                  "--conf-file=/dev/null",
                                  "--pid-file=",
                                  "--user=root",
                                  "--listen-address=" + strListen,
                                  "--bind-interfaces",
                                  "--log-queries",
                                  "--log-facility=-"};
    v.insert(v.end(), vArgs.begin(), vArgs.end());
    return Spawn(host, v, strLogPath);
}

pid_t Lab::Spawn(Host &host, const std::vector<std::string> &vArgv, const std::string &strLogPath)
{
    std::vector<char *> argv;
    for (const std::string &s : vArgv)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int fd = open(strLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0)
            dup2(nul, 0);
        if (setns(host.iNsFd, CLONE_NEWNET) != 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Returns without waiting for the exec: a program that cannot start shows up as an exited
    // child, not as an exception.
    m_vSpawned.push_back(pid);
    return pid;
}

void Lab::Stop(pid_t pid)
{
    // kill would take 0 as the caller's process group and -1 as every process it may signal.
    if (pid <= 0)
        return;
    // Forgotten first, so the destructor does not signal a pid that may have been reused after
    // reaping.
    for (auto it = m_vSpawned.begin(); it != m_vSpawned.end(); ++it) {
        if (*it == pid) {
            m_vSpawned.erase(it);
            break;
        }
    }
    if (kill(pid, SIGTERM) != 0 && errno == ESRCH) {
        waitpid(pid, nullptr, WNOHANG);
        return;
    }
    // Polls 200 times at 10 ms, about 2 s, and the successful waitpid also reaps the child.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void Lab::Enter(Host &host)
{
    // Only the calling thread moves, and sockets it opened earlier stay in their old namespace.
    if (setns(host.iNsFd, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter the namespace of " + host.strName);
}

void Lab::Leave()
{
    if (m_iHomeNsFd >= 0)
        setns(m_iHomeNsFd, CLONE_NEWNET);
}

}  // namespace nxlab
