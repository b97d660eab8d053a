// The network test lab: hosts and LAN segments in private network namespaces.
//
// Every namespace is held by a child process that dies with the thread that
// made the lab (PR_SET_PDEATHSIG), so nothing outlives a failed or killed test;
// no namespace is named, so parallel tests never collide. The lab never runs a
// command in this machine's own namespace and refuses any address outside the
// documentation and link-local ranges. Threads: create, use and destroy a Lab on
// one thread (the one that runs the test).
#ifndef TESTS_LAB_LAB_H
#define TESTS_LAB_LAB_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace nxlab {

struct Host {
    std::string strName;
    pid_t pidHolder = -1;
    int iNsFd = -1;
    int iIfCount = 0;
};

class Lab {
public:
    Lab();
    ~Lab();
    Lab(const Lab &) = delete;
    Lab &operator=(const Lab &) = delete;

    // Why lab tests cannot run here (empty when they can): not root, no netns.
    static std::string WhyUnavailable();

    // A host: a fresh network namespace with its loopback up.
    Host &AddHost(const std::string &strName);
    // A LAN segment: a host holding one bridge "br0".
    Host &AddSegment(const std::string &strName);

    // Wires a host to a segment with a veth pair and gives the host end the
    // address (CIDR, e.g. "192.0.2.10/24"); returns the host's interface name
    // ("eth0", "eth1", ...).
    std::string Connect(Host &host, Host &segment, const std::string &strCidr);
    // Adds a further (alias) address to a host's interface.
    void AddAddress(Host &host, const std::string &strIf, const std::string &strCidr);
    // Adds many addresses in one batch (fast for hundreds of simulated devices).
    void AddAddresses(Host &host, const std::string &strIf, const std::vector<std::string> &vCidrs);
    // Routes the host's default route through a gateway address.
    void SetDefaultRoute(Host &host, const std::string &strGateway);
    // Lets a host forward between its interfaces (a router).
    void EnableForwarding(Host &host);

    // Runs a command in the host's namespace and waits; returns its exit status
    // and appends what it printed to *pstrOut when given.
    int Exec(Host &host, const std::vector<std::string> &vArgv, std::string *pstrOut = nullptr);
    // As Exec, but a non-zero status throws with the command's output.
    void Must(Host &host, const std::vector<std::string> &vArgv);

    // Starts a process in the host's namespace, output to strLogPath; it is
    // ended when the lab goes. Returns its pid.
    pid_t Spawn(Host &host, const std::vector<std::string> &vArgv, const std::string &strLogPath);
    // Debian's dnsmasq as a name server listening on strListen, answering from
    // vArgs alone (host records, addresses, local domains), never from this
    // machine's files; queries logged to strLogPath.
    pid_t SpawnNameServer(Host &host, const std::string &strListen, const std::vector<std::string> &vArgs,
                          const std::string &strLogPath);
    // Ends one spawned process now (SIGTERM, then SIGKILL after 2 s).
    void Stop(pid_t pid);

    // The calling thread joins the host's namespace; threads it starts later
    // are born there. Leave returns it to where it was.
    void Enter(Host &host);
    void Leave();

    // True when the text is an IPv4 address in 192.0.2.0/24, 198.51.100.0/24,
    // 203.0.113.0/24 or 169.254.0.0/16 (with or without a /prefix).
    static bool IsLabAddress(const std::string &strAddr);

private:
    Host &NewHolder(const std::string &strName);
    std::vector<Host *> m_vHosts;
    std::vector<pid_t> m_vSpawned;
    int m_iHomeNsFd = -1;
    int m_iVeth = 0;
};

}  // namespace nxlab

#endif
