// A busy LAN for discovery: several simulator hosts on one bridge, every
// device answering every copy of a query, and optionally a host whose devices
// sit on other subnets, so that their replies arrive but cannot be answered.
//
// Header-only, like DevSimLab.h, so that the benchmark can use it. Threads:
// build and use it on the thread that owns the lab.
#ifndef TESTS_LAB_BUSYLAN_H
#define TESTS_LAB_BUSYLAN_H

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "DevSimLab.h"
#include "Lab.h"

namespace nxdevsim {

// The computer's address: one link-local /16 holds a thousand devices.
inline const char *BusyLanPcCidr()
{
    return "169.254.0.1/16";
}

// The address of device d of host h.
inline std::string BusyLanDeviceIp(unsigned h, unsigned d)
{
    return "169.254." + std::to_string(10 + h) + "." + std::to_string(1 + d);
}

// The MAC number of device d of host h (MacOf).
inline unsigned BusyLanMac(unsigned h, unsigned d)
{
    return (h + 1) * 0x1000 + d;
}

class BusyLan {
public:
    // uDevices devices spread over uHosts hosts (the first hosts take one
    // more when it does not divide); strExtraKeys (",\"key\":value") go into
    // every device's profile.
    // strPcCidr and strPcNet: the computer's address and its network, when
    // not BusyLanPcCidr.
    BusyLan(const std::string &strDir, unsigned uHosts, unsigned uDevices, const std::string &strExtraKeys = "",
            const std::string &strPcCidr = BusyLanPcCidr(), const std::string &strPcNet = "169.254.0.0/16")
        : m_strDir(strDir), m_strPcNet(strPcNet), m_pLan(&m_lab.AddSegment("lan")), m_pPc(&m_lab.AddHost("computer"))
    {
        m_lab.Connect(*m_pPc, *m_pLan, strPcCidr);
        // A computer takes replies from senders it has no route to (a device
        // on another subnet); the lab's default may refuse them.
        for (const char *psz : {"net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.eth0.rp_filter=0"})
            m_lab.Must(*m_pPc, {"sysctl", "-q", "-w", psz});
        for (unsigned h = 0; h < uHosts; ++h) {
            std::vector<Device> vDevices;
            for (unsigned d = 0; d < uDevices / uHosts + (h < uDevices % uHosts ? 1 : 0); ++d) {
                vDevices.push_back({BusyLanDeviceIp(h, d), ""});
                m_sMacs.insert(MacOf(BusyLanMac(h, d)));
            }
            AddHost("devices" + std::to_string(h), vDevices, BusyLanMac(h, 0), strExtraKeys, "/16");
        }
    }

    // A host on the same bridge whose devices hold addresses of other subnets
    // (CIDR texts). They hear the broadcast and answer over an on-link route
    // to the computer's subnet, but the computer has no route back to them.
    // Not started until StartHost.
    size_t AddUnroutableHost(const std::vector<std::string> &vCidrs, unsigned uFirstMac,
                             const std::string &strExtraKeys = "")
    {
        std::vector<Device> vDevices;
        for (const std::string &s : vCidrs)
            vDevices.push_back({s.substr(0, s.find('/')), ""});
        return AddHost("unroutable", vDevices, uFirstMac, strExtraKeys, "", &vCidrs, false);
    }

    // Starts the simulator of host i (hosts made by the constructor start at once).
    DevSim &StartHost(size_t i)
    {
        Entry &e = m_vHosts.at(i);
        Options tOpt;
        tOpt.vArgs = {"--every-copy"};
        tOpt.bThrow = true;
        e.pSim.reset(new DevSim(m_lab, *e.pHost, tOpt, e.strDir, e.strProfiles));
        return *e.pSim;
    }

    nxlab::Lab &Lab() { return m_lab; }
    nxlab::Host &Pc() { return *m_pPc; }
    size_t HostCount() const { return m_vHosts.size(); }
    // The MAC texts (MacOf) of the devices of the constructor's hosts.
    const std::set<std::string> &Macs() const { return m_sMacs; }
    // The simulator of host i (null until started).
    DevSim *Sim(size_t i) { return m_vHosts.at(i).pSim.get(); }

private:
    struct Entry {
        nxlab::Host *pHost;
        std::string strDir;
        std::string strProfiles;
        std::unique_ptr<DevSim> pSim;
    };

    size_t AddHost(const std::string &strName, const std::vector<Device> &vDevices, unsigned uFirstMac,
                   const std::string &strKeys, const std::string &strPrefix,
                   const std::vector<std::string> *pvCidrs = nullptr, bool bStart = true)
    {
        Entry e;
        e.pHost = &m_lab.AddHost(strName);
        e.strDir = m_strDir + "/" + strName;
        ::mkdir(e.strDir.c_str(), 0700);
        std::vector<std::string> vCidrs;
        for (size_t i = 0; i < vDevices.size(); ++i)
            vCidrs.push_back(pvCidrs ? (*pvCidrs)[i] : vDevices[i].strIp + strPrefix);
        m_lab.Connect(*e.pHost, *m_pLan, vCidrs[0]);
        if (vCidrs.size() > 1)
            m_lab.AddAddresses(*e.pHost, "eth0", std::vector<std::string>(vCidrs.begin() + 1, vCidrs.end()));
        if (pvCidrs)
            m_lab.Must(*e.pHost, {"ip", "route", "add", m_strPcNet, "dev", "eth0"});
        e.strProfiles = ProfilesJson(vDevices, uFirstMac, strKeys);
        m_vHosts.push_back(std::move(e));
        if (bStart)
            StartHost(m_vHosts.size() - 1);
        return m_vHosts.size() - 1;
    }

    std::string m_strDir;
    std::string m_strPcNet;
    nxlab::Lab m_lab;
    nxlab::Host *m_pLan;
    nxlab::Host *m_pPc;
    std::vector<Entry> m_vHosts;
    std::set<std::string> m_sMacs;
};

// A counter of the UDP table of /proc/net/snmp as the calling thread's
// network namespace sees it (e.g. "RcvbufErrors"); -1 when unreadable.
inline long UdpCounter(const std::string &strName)
{
    std::ifstream f("/proc/thread-self/net/snmp");
    std::string strHead, strValues, strLine;
    while (std::getline(f, strLine)) {
        if (strLine.rfind("Udp: ", 0) != 0)
            continue;
        if (strHead.empty()) {
            strHead = strLine;
        } else {
            strValues = strLine;
            break;
        }
    }
    std::istringstream h(strHead), v(strValues);
    std::string strKey, strValue;
    while (h >> strKey && v >> strValue)
        if (strKey == strName)
            return std::stol(strValue);
    return -1;
}

}  // namespace nxdevsim

#endif
