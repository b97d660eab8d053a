// The DDNS lab: the computer, a name server and the DDNS simulator on one segment.
//
//   pc 192.0.2.1 --- lan --- dns 192.0.2.53 (dnsmasq: every service name and the lab hosts)
//                        \-- sim 192.0.2.80 (tests/ddnssim: HTTP on 80, 8245, 8888, 21333;
//                                            the maker's service on 3495; PeanutHull on 6060)
//
// Every service host of the client becomes "<service>.svc.example", resolved by the lab's
// dnsmasq through the client's own DNS client; ports keep their built-in values.
#ifndef TESTS_DDNSCLIENT_DDNSLAB_H
#define TESTS_DDNSCLIENT_DDNSLAB_H

#include <arpa/inet.h>

#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "LabTest.h"
#include "TestSupport.h"
#include "ddnsclient/DDNSClient.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"

namespace nxddns {

inline std::string ServiceHost(int i)
{
    static const char *const s_apsz[DDNSSVC_COUNT] = {
        "noip",  "dnspark",   "checkdyndns", "checktzo",   "dyndns",  "",        "tzo",
        "dhs",   "iodata",    "checkiodata", "dodomain",   "dofree",  "checkdo", "mydns",
        "dp21",  "atnethome", "nexus",       "checknexus", "logitec", "huagai",  "interfree",
        "pcicg", "tarvellix", "peanuthull",  "kestro8"};
    return s_apsz[i][0] != '\0' ? std::string(s_apsz[i]) + ".svc.example" : std::string();
}

class DdnsLab {
public:
    // strScript: the simulator's answers (JSON); vExtraRecords: more dnsmasq host records
    // ("name,address").
    explicit DdnsLab(const std::string &strScript, const std::vector<std::string> &vExtraRecords = {})
    {
        m_strDir = nxtest::MakeTempDir("ddns-lab");
        nxlab::Host &lan = m_lab.AddSegment("lan");
        nxlab::Host &pc = m_lab.AddHost("pc");
        nxlab::Host &dns = m_lab.AddHost("dns");
        m_pSim = &m_lab.AddHost("sim");
        m_lab.Connect(pc, lan, "192.0.2.1/24");
        m_lab.Connect(dns, lan, "192.0.2.53/24");
        m_lab.Connect(*m_pSim, lan, "192.0.2.80/24");
        std::ofstream(m_strDir + "/resolv.conf") << "nameserver 192.0.2.53\n";
        std::ofstream(m_strDir + "/script.json") << strScript;
        std::vector<std::string> vDns = {"--local=/example/"};
        for (int i = 0; i < DDNSSVC_COUNT; i++)
            if (!ServiceHost(i).empty())
                vDns.push_back("--host-record=" + ServiceHost(i) + ",192.0.2.80");
        vDns.push_back("--host-record=user.svc.example,192.0.2.80");
        for (const std::string &s : vExtraRecords)
            vDns.push_back("--host-record=" + s);
        m_lab.SpawnNameServer(dns, "192.0.2.53", vDns, m_strDir + "/dnsmasq.log");
        m_lab.Spawn(*m_pSim,
                    {"/usr/bin/python3", nxtest::SourcePath("tests/ddnssim/ddnssim.py"), "--bind", "192.0.2.80",
                     "--http-ports", "80,8245,8888,21333", "--script", m_strDir + "/script.json", "--log",
                     m_strDir + "/events.jsonl"},
                    m_strDir + "/ddnssim-output.txt");
        NetUtility_SetResolvConfPath((m_strDir + "/resolv.conf").c_str());
        TDDNSClientServices t;
        DDNSClient_GetDefaultServices(&t);
        for (int i = 0; i < DDNSSVC_COUNT; i++)
            snprintf(t.atService[i].szHost, sizeof(t.atService[i].szHost), "%s", ServiceHost(i).c_str());
        t.dwHuagaiPauseMs = 200;
        t.dwRetryPauseMs = 100;
        t.dwPeanutHullWaitMs = 1000;
        DDNSClient_SetServices(&t);
        m_lab.Enter(pc);
        for (uint64_t qwEnd = OSClock_GetMs() + 10000; OSClock_GetMs() < qwEnd; OSClock_SleepMs(50)) {
            uint32_t dwAddr = 0, dwDns = inet_addr("192.0.2.53");
            if (Log().find("\"ev\": \"ready\"") != std::string::npos &&
                NetUtility_DNSResolve(dwDns, "dyndns.svc.example", 1, &dwAddr) == 0) {
                m_bReady = true;
                break;
            }
        }
        if (std::getenv("CI") != nullptr && !m_bReady)
            throw std::runtime_error("DDNS lab peers did not start: " + Read(m_strDir + "/ddnssim-output.txt"));
    }
    ~DdnsLab()
    {
        m_lab.Leave();
        NetUtility_SetResolvConfPath(nullptr);
        DDNSClient_SetServices(nullptr);
        DDNSClient_SetClock(nullptr);
    }
    bool Ready() const { return m_bReady; }
    nxlab::Lab &Lab() { return m_lab; }
    nxlab::Host &Sim() { return *m_pSim; }
    const std::string &Dir() const { return m_strDir; }
    std::string Log() const { return Read(m_strDir + "/events.jsonl"); }
    // The event lines of one kind.
    std::vector<std::string> Events(const std::string &strEv) const
    {
        std::vector<std::string> v;
        std::istringstream is(Log());
        std::string s;
        while (std::getline(is, s))
            if (s.find("\"ev\": \"" + strEv + "\"") != std::string::npos)
                v.push_back(s);
        return v;
    }
    static std::string Read(const std::string &strPath)
    {
        std::ifstream f(strPath);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    nxlab::Lab m_lab;
    nxlab::Host *m_pSim = nullptr;
    std::string m_strDir;
    bool m_bReady = false;
};

// A client of a fixed identity.
inline HDDNSClient NewClient(const char *pszQRLN = "", const char *pszDDNS = "")
{
    TDDNSClientInitOption t = {};
    t.dwVersion = DDNSCLIENT_VERSION;
    snprintf(t.szMAC, sizeof(t.szMAC), "0002D1A0B0C0");
    snprintf(t.szFirmwareVersion, sizeof(t.szFirmwareVersion), "NX2-0100-1.2.3");
    snprintf(t.szQRLNServer, sizeof(t.szQRLNServer), "%s", pszQRLN);
    snprintf(t.szDDNSServer, sizeof(t.szDDNSServer), "%s", pszDDNS);
    HDDNSClient h = nullptr;
    return DDNSClient_Initial(&h, &t) == S_OK ? h : nullptr;
}

inline TDDNSClientSetting Settings(uint32_t dwProvider, const char *pszHost, const char *pszUser = "user",
                                   const char *pszPassword = "secret")
{
    TDDNSClientSetting t = {};
    t.dwMask = DDNSMASK_ENABLE | DDNSMASK_PROVIDER | DDNSMASK_HOSTNAME | DDNSMASK_USERNAME | DDNSMASK_PASSWORD;
    t.dwEnable = 1;
    t.dwProvider = dwProvider;
    snprintf(t.szHostName, sizeof(t.szHostName), "%s", pszHost);
    snprintf(t.szUserName, sizeof(t.szUserName), "%s", pszUser);
    snprintf(t.szPassword, sizeof(t.szPassword), "%s", pszPassword);
    return t;
}

}  // namespace nxddns

#endif
