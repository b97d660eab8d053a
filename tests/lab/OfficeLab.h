// A small office: the computer behind a home router that speaks UPnP
// (Debian's miniupnpd), and about twenty cameras of both generations, several
// models and brands, each in a namespace of its own with its own MAC on the
// wire. One factory-new camera holds only a link-local address (reachable
// through the program's alias alone); two factory-new cameras share one
// address.
//
//   computer 192.0.2.10 --- lan --- router 192.0.2.1 (miniupnpd) --- wan 203.0.113.1
//                              \-- cam1..cam17 192.0.2.21-37,    \-- dns 203.0.113.53 (dnsmasq)
//                                  cam18 169.254.20.30,          \-- internet 203.0.113.80
//                                  cam19 and cam20 both 192.0.2.99   (tests/ddnssim: check-IP,
//                                                                     providers, Kestro8)
//
// The cameras serve their CGI interface and FTP. "The Internet" is a name
// server and the DDNS simulator; every service name of the program is
// "<service>.svc.example" there, and SettingsText() is the program's settings
// file that points it at them (and shortens the long device waits).
//
// Header-only like DevSimLab.h. Threads: build and use it on the thread that
// owns the lab.
#ifndef TESTS_LAB_OFFICELAB_H
#define TESTS_LAB_OFFICELAB_H

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "DevSimLab.h"
#include "Lab.h"
#include "NX2Settings.h"
#include "ddnsclient/DDNSClient.h"

namespace nxdevsim {

struct OfficeCam {
    std::string strName;
    std::string strModel;  // "" for a device that announces its name only
    std::string strIp;
    std::string strGeneration;  // "older" or ""
    unsigned uMac;
};

class OfficeLab {
public:
    static constexpr const char *kComputer = "192.0.2.10";
    static constexpr const char *kRouter = "192.0.2.1";
    static constexpr const char *kLinkLocalCam = "169.254.20.30";
    static constexpr const char *kSharedIp = "192.0.2.99";
    static constexpr const char *kNameServer = "203.0.113.53";
    static constexpr const char *kInternet = "203.0.113.80";
    static const std::vector<OfficeCam> &Cams()
    {
        static const std::vector<OfficeCam> s_v = {
            {"QRLN-IP8330", "IP8330", "192.0.2.21", "", 0x101},
            {"QRLN-IP8330", "IP8330", "192.0.2.22", "", 0x102},
            {"QRLN-IP8330", "IP8330", "192.0.2.23", "", 0x103},
            {"QRLN-FD8136", "FD8136", "192.0.2.24", "", 0x104},
            {"QRLN-FD8136", "FD8136", "192.0.2.25", "", 0x105},
            {"K7QD-FD8136", "FD8136", "192.0.2.26", "", 0x106},
            {"K7QD-PZ7131", "PZ7131", "192.0.2.27", "", 0x107},
            {"K7QD-PZ7131", "", "192.0.2.28", "", 0x108},
            {"QM-IP3121", "IP3121", "192.0.2.29", "older", 0x109},
            {"QM-IP3121", "IP3121", "192.0.2.30", "older", 0x10a},
            {"QR-IP7137", "IP7137", "192.0.2.31", "older", 0x10b},
            {"QRLN-IP7137", "IP7137", "192.0.2.32", "older", 0x10c},
            {"QRLN-WD8137", "WD8137", "192.0.2.33", "", 0x10d},
            {"QRLN-WD8137", "WD8137", "192.0.2.34", "", 0x10e},
            {"QRLN-IP8161", "IP8161", "192.0.2.35", "", 0x10f},
            {"ACME-X100", "X100", "192.0.2.36", "", 0x110},
            {"ACME-X200", "X200", "192.0.2.37", "", 0x111},
            {"QRLN-IP8330", "IP8330", kLinkLocalCam, "", 0x112},
            {"QRLN-FD8136", "FD8136", kSharedIp, "", 0x113},
            {"QRLN-FD8136", "FD8136", kSharedIp, "", 0x114},
        };
        return s_v;
    }
    // The cameras the brand filter lets through (every name but ACME's).
    static unsigned BrandRows() { return (unsigned)Cams().size() - 2; }

    // strScript: the DDNS simulator's answers (JSON); mExtra: more profile
    // keys of camera i (index into Cams(); JSON text beginning with ",").
    explicit OfficeLab(const std::string &strDir, const std::string &strScript = "{}",
                       const std::map<size_t, std::string> &mExtra = {})
        : m_strDir(strDir), m_lan(m_lab.AddSegment("lan")), m_wan(m_lab.AddSegment("wan")),
          m_pc(m_lab.AddHost("computer")), m_router(m_lab.AddHost("router")), m_dns(m_lab.AddHost("dns")),
          m_internet(m_lab.AddHost("internet"))
    {
        m_lab.Connect(m_pc, m_lan, std::string(kComputer) + "/24");
        m_lab.Connect(m_router, m_lan, std::string(kRouter) + "/24");
        m_lab.Connect(m_router, m_wan, "203.0.113.1/24");
        m_lab.EnableForwarding(m_router);
        m_lab.SetDefaultRoute(m_pc, kRouter);
        // Replies from the link-local camera come from outside the computer's subnet.
        for (const char *psz : {"net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.eth0.rp_filter=0"})
            m_lab.Must(m_pc, {"sysctl", "-q", "-w", psz});
        StartMiniupnpd();
        StartInternet(strScript);
        int i = 0;
        for (const OfficeCam &c : Cams()) {
            std::string strName = "cam" + std::to_string(++i);
            std::string strCamDir = strDir + "/" + strName;
            ::mkdir(strCamDir.c_str(), 0755);
            std::string strJson = ",\"name\":\"" + c.strName + "\",\"model\":\"" + c.strModel + "\",\"http_port\":80";
            if (!c.strGeneration.empty())
                strJson += ",\"generation\":\"" + c.strGeneration + "\"";
            auto itExtra = mExtra.find((size_t)i - 1);
            if (itExtra != mExtra.end())
                strJson += itExtra->second;
            bool bLinkLocal = c.strIp.compare(0, 8, "169.254.") == 0;
            nxlab::Host &host = m_lab.AddHost(strName);
            m_lab.Connect(host, m_lan, c.strIp + (bLinkLocal ? "/16" : "/24"));
            m_lab.Must(host, {"ip", "link", "set", "dev", "eth0", "address", LinkMac(MacOf(c.uMac))});
            if (bLinkLocal)  // a fresh camera answers anyone on its wire
                m_lab.Must(host, {"ip", "route", "add", "192.0.2.0/24", "dev", "eth0"});
            else
                m_lab.SetDefaultRoute(host, kRouter);
            Options tOpt;
            tOpt.bThrow = true;
            ::mkdir((strCamDir + "/ftp").c_str(), 0755);
            tOpt.vArgs = {"--http", "--ftp-root", strCamDir + "/ftp"};
            m_vSims.emplace_back(new DevSim(m_lab, host, tOpt, strCamDir, ProfilesJson({{c.strIp, strJson}}, c.uMac)));
        }
    }

    std::string Neighbours()
    {
        std::string s;
        m_lab.Exec(m_pc, {"ip", "-4", "neigh", "show", "dev", "eth0"}, &s);
        return s;
    }
    std::set<std::string> Aliases()
    {
        std::string s;
        m_lab.Exec(m_pc, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"}, &s);
        std::set<std::string> set;
        std::regex re("inet (169\\.254\\.[0-9.]+)/16");
        for (std::sregex_iterator it(s.begin(), s.end(), re), end; it != end; ++it)
            set.insert((*it)[1]);
        return set;
    }

    // The program's settings file: every outside service in the lab, the
    // device waits short. vMore: further "key = value" lines.
    std::string SettingsText(const std::vector<std::string> &vMore = {}) const
    {
        std::string s = "resolver = " + m_strDir +
                        "/resolv.conf\n"
                        "test_sites = www1.svc.example, www2.svc.example, www3.svc.example\n"
                        "kestro8_domain_suffix = kestro8.example\n";
        for (int i = 0; NX2_GetSettingsServiceName(i) != nullptr; ++i)
            if (i != DDNSSVC_DYNDNS_USER)
                s += std::string("ddns.") + NX2_GetSettingsServiceName(i) +
                     ".host = " + ServiceHost(NX2_GetSettingsServiceName(i)) + "\n";
        for (const std::string &strLine : vMore)
            s += strLine + "\n";
        return s;
    }
    static std::string ServiceHost(const std::string &strSvc)
    {
        std::string s = strSvc;
        for (char &c : s)
            c = c == '_' ? '-' : c;
        return s + ".svc.example";
    }
    // The DDNS simulator's event lines (JSON).
    std::string InternetLog() const
    {
        std::ifstream f(m_strDir + "/internet-events.jsonl");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    nxlab::Lab &Lab() { return m_lab; }
    nxlab::Host &Pc() { return m_pc; }
    nxlab::Host &Internet() { return m_internet; }
    DevSim &Sim(size_t i) { return *m_vSims.at(i); }

private:
    void StartMiniupnpd()
    {
        {
            std::ofstream f(m_strDir + "/miniupnpd.conf");
            f << "ext_ifname=eth1\nlistening_ip=eth0\nhttp_port=5000\nenable_upnp=yes\nenable_natpmp=no\n"
                 "secure_mode=no\nsystem_uptime=no\nnotify_interval=600\nclean_ruleset_interval=0\n"
                 "uuid=6a0e1c2b-3d4f-4a5b-8c6d-7e8f90a1b2c3\nserial=OFFICE1\nmodel_number=1\n"
                 "friendly_name=Office Router\nlease_file="
              << m_strDir << "/leases\nallow 1024-65535 192.0.2.0/24 1-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
        }
        m_lab.Spawn(
            m_router,
            {"/usr/sbin/miniupnpd", "-f", m_strDir + "/miniupnpd.conf", "-d", "-P", m_strDir + "/miniupnpd.pid"},
            m_strDir + "/miniupnpd.log");
    }

    void StartInternet(const std::string &strScript)
    {
        m_lab.Connect(m_dns, m_wan, std::string(kNameServer) + "/24");
        m_lab.Connect(m_internet, m_wan, std::string(kInternet) + "/24");
        m_lab.SetDefaultRoute(m_dns, "203.0.113.1");
        m_lab.SetDefaultRoute(m_internet, "203.0.113.1");
        std::ofstream(m_strDir + "/resolv.conf") << "nameserver " << kNameServer << "\n";
        std::ofstream(m_strDir + "/internet-script.json") << strScript;
        std::vector<std::string> vDns = {"--local=/example/"};
        // Every service and reachability site of the settings.
        vDns.push_back(std::string("--address=/svc.example/") + kInternet);
        // Host names registered at the maker's service answer with the router's outside address.
        vDns.push_back("--address=/kestro8.example/203.0.113.1");
        m_lab.SpawnNameServer(m_dns, kNameServer, vDns, m_strDir + "/dnsmasq.log");
        m_lab.Spawn(m_internet,
                    {"/usr/bin/python3", DdnsSimPath(), "--bind", kInternet, "--http-ports", "80,8245,8888,21333",
                     "--script", m_strDir + "/internet-script.json", "--log", m_strDir + "/internet-events.jsonl"},
                    m_strDir + "/internet-output.txt");
        for (int i = 0; i < 1000 && InternetLog().find("\"ev\": \"ready\"") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (InternetLog().find("\"ev\": \"ready\"") == std::string::npos)
            throw std::runtime_error("the lab's Internet did not start; see " + m_strDir);
    }
    static std::string DdnsSimPath()
    {
        std::string s = DevSimPath();
        return s.substr(0, s.rfind("/devsim/")) + "/ddnssim/ddnssim.py";
    }

    std::string m_strDir;
    nxlab::Lab m_lab;
    nxlab::Host &m_lan;
    nxlab::Host &m_wan;
    nxlab::Host &m_pc;
    nxlab::Host &m_router;
    nxlab::Host &m_dns;
    nxlab::Host &m_internet;
    std::vector<std::unique_ptr<DevSim>> m_vSims;
};

}  // namespace nxdevsim

#endif
