// The control point's lab: a "gw" router (LAN 192.0.2.1 on eth0, outside 203.0.113.1 on eth1)
// running Debian's miniupnpd or the scripted gateway igdsim.py, a "client" host (192.0.2.10)
// and an "other" host (192.0.2.20) whose default route is the router. The test thread works
// inside "client"; worker threads it starts are born there.
#ifndef TESTS_UPNPCP_UPNPLAB_H
#define TESTS_UPNPCP_UPNPLAB_H

#include "Lab.h"
#include "TestSupport.h"

#include "upnpcp/UPNPControlPoint.h"

#include <arpa/inet.h>
#include <stdexcept>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nxupnp {

// A file that cannot be opened yields an empty string and no error. The polling loops in the tests
// depend on this, since they may read a log before the gateway has written it.
inline std::string ReadText(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Empty lines are dropped, so the size of the result is the number of records in a line-based log.
// A last line without a newline still counts.
inline std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> v;
    std::stringstream ss(strText);
    std::string s;
    while (std::getline(ss, s))
        if (!s.empty())
            v.push_back(s);
    return v;
}

inline bool Contains(const std::string &s, const std::string &strPart)
{
    return s.find(strPart) != std::string::npos;
}

// The order of use is: construct, start one gateway, enter "client", then create the control
// point. Declare the control point after the lab, so that it is destroyed first, while the thread
// is still inside "client" and the gateway is still there to answer.
class UpnpLab {
public:
    static constexpr const char *kGateway = "192.0.2.1";
    static constexpr const char *kClient = "192.0.2.10";
    static constexpr const char *kOther = "192.0.2.20";
    static constexpr const char *kDescUrl = "http://192.0.2.1:5000/rootDesc.xml";

    UpnpLab()
    {
        m_strDir = nxtest::MakeTempDir("upnpcp");
        nxlab::Host &lan = m_lab.AddSegment("lan");
        nxlab::Host &wan = m_lab.AddSegment("wan");
        m_pGw = &m_lab.AddHost("gw");
        m_pClient = &m_lab.AddHost("client");
        m_pOther = &m_lab.AddHost("other");
        // The LAN link is made before the WAN link, which gives the router eth0 on the LAN and
        // eth1 outside. The miniupnpd configuration and StartSim name these interfaces, so
        // swapping the two calls would put them on the wrong networks.
        m_lab.Connect(*m_pGw, lan, "192.0.2.1/24");
        m_lab.Connect(*m_pGw, wan, "203.0.113.1/24");
        m_lab.Connect(*m_pClient, lan, "192.0.2.10/24");
        m_lab.Connect(*m_pOther, lan, "192.0.2.20/24");
        m_lab.EnableForwarding(*m_pGw);
        m_lab.SetDefaultRoute(*m_pClient, kGateway);
        m_lab.SetDefaultRoute(*m_pOther, kGateway);
    }
    ~UpnpLab()
    {
        // This body runs before the members are destroyed, so the thread has left "client" by the
        // time m_lab goes. The flag prevents a Leave without a matching Enter.
        if (m_bEntered)
            m_lab.Leave();
    }

    // Debian's miniupnpd, secure mode off. Its outside address is a reserved one (the lab has no
    // other), so it refuses every mapping with fault 501 and reports no outside address.
    void StartMiniupnpd()
    {
        {
            // The inner block closes the stream, which flushes the file to disk before miniupnpd
            // is started and reads it.
            std::ofstream f(m_strDir + "/miniupnpd.conf");
            f << "ext_ifname=eth1\nlistening_ip=eth0\nhttp_port=5000\nenable_upnp=yes\nenable_natpmp=no\n"
                 "secure_mode=no\nsystem_uptime=no\nnotify_interval=600\nclean_ruleset_interval=0\n"
                 "uuid=3f1c0e2a-5b7d-4c8e-9a10-2b3c4d5e6f70\nserial=NX0001\nmodel_number=1\n"
                 "friendly_name=Lab Gateway\nlease_file="
              << m_strDir << "/leases\nallow 1024-65535 192.0.2.0/24 1-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
        }
        // Set before the wait below, because WaitForHttp quotes this log in its exception when the
        // port does not open.
        m_strPeerLog = m_strDir + "/miniupnpd.log";
        m_lab.Spawn(*m_pGw, {"/usr/sbin/miniupnpd", "-f", m_strDir + "/miniupnpd.conf", "-d", "-P", m_strDir + "/pid"},
                    m_strPeerLog);
        WaitForHttp();
    }

    // The scripted gateway; vArgs are its switches (e.g. "--add", "725-once").
    void StartSim(const std::vector<std::string> &vArgs = {})
    {
        // The router gets a second LAN address before the script starts, so that the address
        // passed as --other already exists on eth0.
        m_lab.AddAddress(*m_pGw, "eth0", "192.0.2.2/24");
        m_strSimLog = m_strDir + "/sim.jsonl";
        std::vector<std::string> v = {"/usr/bin/python3",
                                      nxtest::SourcePath("tests/upnpcp/igdsim.py"),
                                      "--addr",
                                      kGateway,
                                      "--other",
                                      "192.0.2.2",
                                      "--log",
                                      m_strSimLog,
                                      "--ready",
                                      m_strDir + "/sim.ready"};
        v.insert(v.end(), vArgs.begin(), vArgs.end());
        m_strPeerLog = m_strDir + "/sim.out";
        m_lab.Spawn(*m_pGw, v, m_strPeerLog);
        // Waits up to 100 times 50 ms, about five seconds, for the script's ready file. The loop
        // can end by success or by running out, so the file is checked once more afterwards to
        // tell the two apart.
        for (int i = 0; i < 100 && access((m_strDir + "/sim.ready").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (access((m_strDir + "/sim.ready").c_str(), F_OK) != 0)
            throw std::runtime_error("the scripted gateway did not start: " + ReadText(m_strPeerLog));
    }

    // The test thread joins "client".
    void EnterClient()
    {
        m_lab.Enter(*m_pClient);
        // Set after Enter has returned: if Enter throws, the destructor will not call Leave for a
        // host that was not joined.
        m_bEntered = true;
    }

    void LeaveClient()
    {
        // Calling this without a prior EnterClient, or twice, does nothing, and the cleared flag
        // keeps the destructor from leaving a second time.
        if (m_bEntered)
            m_lab.Leave();
        m_bEntered = false;
    }

    // A command in "client"; its output.
    std::string UpnpcRaw(const std::vector<std::string> &vArgv)
    {
        std::string strOut;
        // The exit status is dropped, so a failing command shows itself to the caller through its
        // output alone.
        m_lab.Exec(*m_pClient, vArgv, &strOut);
        return strOut;
    }

    // upnpc run in a lab host; its output.
    std::string Upnpc(const std::vector<std::string> &vArgs, bool bFromOther = false)
    {
        // With -u upnpc takes the description URL directly and skips its own discovery, so its
        // answers do not depend on the gateway's SSDP behaviour and it adds no search to the
        // simulator's log.
        std::vector<std::string> v = {"/usr/bin/upnpc", "-u", kDescUrl};
        v.insert(v.end(), vArgs.begin(), vArgs.end());
        std::string strOut;
        m_lab.Exec(bFromOther ? *m_pOther : *m_pClient, v, &strOut);
        return strOut;
    }

    // The file is read afresh on every call, so a loop that calls this sees records as they are
    // added.
    std::vector<std::string> SimLog() const { return Lines(ReadText(m_strSimLog)); }
    // Selects records by plain text, so it needs the simulator's exact JSON spacing, one blank
    // after the colon. The order of the log is kept: front() is the oldest record of that kind and
    // back() the newest.
    std::vector<std::string> SimLog(const std::string &strKind) const
    {
        std::vector<std::string> v;
        for (const std::string &s : SimLog())
            if (Contains(s, "\"kind\": \"" + strKind + "\""))
                v.push_back(s);
        return v;
    }
    std::string PeerLog() const { return ReadText(m_strPeerLog); }
    nxlab::Lab &Lab() { return m_lab; }

    // The local address has to be the one given to "client" in the constructor. The MAC address is
    // visible from outside as well: it begins the description of the mappings that the tests look
    // for in upnpc's list.
    static TUPNPControlPointInitOption Option(uint16_t wRetryCount = 1)
    {
        TUPNPControlPointInitOption t = {};
        t.dwVersion = UPNPCP_VERSION;
        t.ulDefaultRouterIPAddress = inet_addr(kGateway);
        snprintf(t.acLocalIPAddress, sizeof(t.acLocalIPAddress), "%s", kClient);
        t.wRetryCount = wRetryCount;
        t.wRetryInterval = 1;
        snprintf(t.acMACAddress, sizeof(t.acMACAddress), "0002D1A0B0C0");
        return t;
    }

private:
    void WaitForHttp()
    {
        // Polled from "client", where the control point will ask.
        for (int i = 0; i < 100; ++i) {
            std::string strOut;
            // Python exits with a non-zero status when the connection is refused or takes longer
            // than its one-second limit, so 0 means the port accepts connections. The pauses alone
            // allow ten seconds, 100 times 100 ms, before the exception.
            if (m_lab.Exec(*m_pClient,
                           {"/usr/bin/python3", "-c",
                            "import socket; socket.create_connection(('192.0.2.1', 5000), 1).close()"},
                           &strOut) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("the gateway's HTTP port did not open: " + PeerLog());
    }

    // Declared first and so destroyed last. It owns the hosts that the three pointers below refer
    // to.
    nxlab::Lab m_lab;
    nxlab::Host *m_pGw = nullptr;
    nxlab::Host *m_pClient = nullptr;
    nxlab::Host *m_pOther = nullptr;
    std::string m_strDir;
    std::string m_strSimLog;
    // Output of whichever gateway process was started, used in failure messages. The simulator's
    // structured records go to m_strSimLog instead.
    std::string m_strPeerLog;
    bool m_bEntered = false;
};

}  // namespace nxupnp

#endif
