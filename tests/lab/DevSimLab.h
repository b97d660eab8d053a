// The device simulator (tests/devsim) in a lab: the usual topology of a device
// test, the profiles file, the simulator process and its event log.
//
// Header-only so that the benchmark can use it without the test support
// library. Threads: build and use it on the thread that owns the lab; the
// log readers only read a file and may be called from any thread.
#ifndef TESTS_LAB_DEVSIMLAB_H
#define TESTS_LAB_DEVSIMLAB_H

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Lab.h"

namespace nxdevsim {

// The simulator's script; nx_lab carries its path.
inline std::string DevSimPath()
{
    return NX_DEVSIM_PATH;
}

// The MAC text of device number i: "0002D1" followed by six hex digits.
inline std::string MacOf(unsigned i)
{
    char sz[13];
    std::snprintf(sz, sizeof(sz), "0002D1%06X", i & 0xFFFFFFu);
    return sz;
}

// The same MAC as the event log writes it: "00:02:D1:00:00:10".
inline std::string LogMacOf(unsigned i)
{
    char sz[18];
    std::snprintf(sz, sizeof(sz), "00:02:D1:%02X:%02X:%02X", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
    return sz;
}

// A discovery-side device, every key written out.
struct Profile {
    Profile(const std::string &strMacIn, const std::string &strIpIn) : strMac(strMacIn), strIp(strIpIn) {}
    std::string strMac;  // 12 hex digits
    std::string strIp;
    std::string strName = "Camera";
    std::string strModel = "CAM1000";
    int iHttpPort = 80;
    int iPort2 = 554;
    unsigned uFlags = 0;
    std::string strShortText;
    bool bSilent = false;
    bool bMalformed = false;
    bool bNoHttpPort = false;
    std::string strClaimedIp;
};

// A device given by its address and further profile keys as JSON text
// (",\"key\":value..."); everything else keeps the simulator's defaults.
struct Device {
    std::string strIp;
    std::string strJson;
};

// The profiles text of full discovery profiles.
inline std::string ProfilesJson(const std::vector<Profile> &vDevices)
{
    std::ostringstream f;
    f << "[\n";
    for (size_t i = 0; i < vDevices.size(); ++i) {
        const Profile &p = vDevices[i];
        f << "{\"mac\":\"" << p.strMac << "\",\"ip\":\"" << p.strIp << "\",\"name\":\"" << p.strName
          << "\",\"model\":\"" << p.strModel << "\",\"http_port\":" << p.iHttpPort << ",\"port2\":" << p.iPort2
          << ",\"flags\":" << p.uFlags << ",\"short_text\":\"" << p.strShortText
          << "\",\"silent\":" << (p.bSilent ? "true" : "false")
          << ",\"malformed\":" << (p.bMalformed ? "true" : "false")
          << ",\"no_http_port\":" << (p.bNoHttpPort ? "true" : "false");
        if (!p.strClaimedIp.empty())
            f << ",\"claimed_ip\":\"" << p.strClaimedIp << "\"";
        f << "}" << (i + 1 < vDevices.size() ? "," : "") << "\n";
    }
    f << "]\n";
    return f.str();
}

// The profiles text of devices numbered from uFirstMac (MacOf), each with
// strCommon and then its own keys after its address.
inline std::string ProfilesJson(const std::vector<Device> &vDevices, unsigned uFirstMac,
                                const std::string &strCommon = "")
{
    std::ostringstream f;
    f << "[\n";
    for (size_t i = 0; i < vDevices.size(); ++i)
        f << (i ? ",\n" : "") << "{\"mac\":\"" << MacOf(uFirstMac + (unsigned)i) << "\",\"ip\":\"" << vDevices[i].strIp
          << "\"" << strCommon << vDevices[i].strJson << "}";
    f << "\n]\n";
    return f.str();
}

struct Options {
    std::vector<std::string> vArgs;  // further command line, e.g. {"--http"} or {"--ftp-root", dir}
    int iReadyWaitMs = 10000;        // polled every 10 ms (plus the time a log read takes)
    bool bThrow = false;             // not ready in time: throw, instead of leaving Ready() false
    std::string strDevsim = DevSimPath();
};

// One simulator process in a lab host, ended with the lab.
class DevSim {
public:
    // Writes the profiles text into strDir, starts the simulator in host and
    // waits until it listens (or logs an error, or the wait is over).
    DevSim(nxlab::Lab &lab, nxlab::Host &host, const Options &tOpt, const std::string &strDir,
           const std::string &strProfiles)
        : m_strDir(strDir), m_strLog(strDir + "/devsim-events.jsonl")
    {
        std::string strFile = strDir + "/devsim-profiles.json";
        {
            std::ofstream f(strFile);
            f << strProfiles;
        }
        std::remove(m_strLog.c_str());
        std::vector<std::string> vArgv = {"/usr/bin/python3", tOpt.strDevsim};
        vArgv.insert(vArgv.end(), tOpt.vArgs.begin(), tOpt.vArgs.end());
        vArgv.insert(vArgv.end(), {"--profiles", strFile, "--log", m_strLog});
        lab.Spawn(host, vArgv, strDir + "/devsim-output.txt");
        for (int i = 0; i < tOpt.iReadyWaitMs / 10 && !Ready(); ++i) {
            if (!Events("error").empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (tOpt.bThrow && !Ready())
            throw std::runtime_error("device simulator did not start; see " + strDir);
    }
    // Discovery profiles, started with nothing else; throws when it never gets ready.
    DevSim(nxlab::Lab &lab, nxlab::Host &host, const std::string &strDevsim, const std::string &strDir,
           const std::vector<Profile> &vDevices)
        : DevSim(lab, host, ThrowingOptions(strDevsim), strDir, ProfilesJson(vDevices))
    {
    }

    bool Ready() const { return Log().find("\"ev\": \"ready\"") != std::string::npos; }

    // The whole event log, and the same as lines.
    std::string Log() const
    {
        std::ifstream f(m_strLog);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> Lines() const { return Grep(""); }

    // The log lines of one event kind (that also hold strAlso), in order.
    std::vector<std::string> Events(const std::string &strEv, const std::string &strAlso = "") const
    {
        return Grep("\"ev\": \"" + strEv + "\"", strAlso);
    }
    // The log lines holding both texts, in order.
    std::vector<std::string> Grep(const std::string &strA, const std::string &strB = "") const
    {
        std::vector<std::string> v;
        std::ifstream f(m_strLog);
        std::string strLine;
        while (std::getline(f, strLine))
            if (strLine.find(strA) != std::string::npos && strLine.find(strB) != std::string::npos)
                v.push_back(strLine);
        return v;
    }

    // A string (unescaped) or number field of one log line ("" when absent or null).
    static std::string Field(const std::string &strLine, const std::string &strKey)
    {
        std::string strPat = "\"" + strKey + "\": ";
        size_t pos = strLine.find(strPat);
        if (pos == std::string::npos)
            return "";
        pos += strPat.size();
        std::string strOut;
        if (pos < strLine.size() && strLine[pos] == '"') {
            for (++pos; pos < strLine.size() && strLine[pos] != '"'; ++pos) {
                if (strLine[pos] == '\\' && pos + 1 < strLine.size()) {
                    ++pos;
                    strOut += strLine[pos] == 'r' ? '\r' : strLine[pos] == 'n' ? '\n' : strLine[pos];
                } else {
                    strOut += strLine[pos];
                }
            }
            return strOut;
        }
        size_t end = strLine.find_first_of(",}", pos);
        strOut = strLine.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        return strOut == "null" ? "" : strOut;
    }

    const std::string &Dir() const { return m_strDir; }
    const std::string &LogPath() const { return m_strLog; }

private:
    static Options ThrowingOptions(const std::string &strDevsim)
    {
        Options t;
        t.bThrow = true;
        t.strDevsim = strDevsim;
        return t;
    }

    std::string m_strDir;
    std::string m_strLog;
};

// The MAC "0002D1000001" as an interface takes it: "00:02:d1:00:00:01".
inline std::string LinkMac(const std::string &strMac12)
{
    std::string s;
    for (size_t i = 0; i + 1 < strMac12.size(); i += 2)
        s += (i ? ":" : "") + strMac12.substr(i, 2);
    for (char &c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

// One simulated device in a namespace of its own on the segment, its
// interface carrying the device's MAC, as on a real LAN: a neighbour entry
// made from its discovery answer then reaches it. The profiles text must
// name that one device with strMac12.
inline std::unique_ptr<DevSim> StartOwnHostDevice(nxlab::Lab &lab, nxlab::Host &lan, const std::string &strName,
                                                  const std::string &strMac12, const std::string &strIp,
                                                  const std::string &strDir, const std::string &strProfiles,
                                                  Options tOpt = Options())
{
    nxlab::Host &host = lab.AddHost(strName);
    lab.Connect(host, lan, strIp + "/24");
    lab.Must(host, {"ip", "link", "set", "dev", "eth0", "address", LinkMac(strMac12)});
    tOpt.bThrow = true;
    return std::unique_ptr<DevSim>(new DevSim(lab, host, tOpt, strDir, strProfiles));
}

// A segment "lan", a host "computer" and a host "devices" wired to it.
class DevSimLab {
public:
    DevSimLab(const std::string &strPcCidr, const std::string &strDevCidr)
        : m_pLan(&m_lab.AddSegment("lan")), m_pPc(&m_lab.AddHost("computer")), m_pDevs(&m_lab.AddHost("devices"))
    {
        m_lab.Connect(*m_pPc, *m_pLan, strPcCidr);
        m_lab.Connect(*m_pDevs, *m_pLan, strDevCidr);
    }
    // The usual device test: the computer at strPcCidr, the devices host holding
    // every device's address (/24; the first one wired, the others aliases), the
    // simulator running there with profiles numbered from uFirstMac.
    DevSimLab(const std::string &strDir, const std::vector<Device> &vDevices, unsigned uFirstMac,
              const std::string &strCommon, const Options &tOpt, const std::string &strPcCidr = "192.0.2.1/24")
        : DevSimLab(strPcCidr, vDevices.at(0).strIp + "/24")
    {
        std::vector<std::string> vAlias;
        for (size_t i = 1; i < vDevices.size(); ++i)
            vAlias.push_back(vDevices[i].strIp + "/24");
        if (!vAlias.empty())
            m_lab.AddAddresses(*m_pDevs, "eth0", vAlias);
        Start(strDir, ProfilesJson(vDevices, uFirstMac, strCommon), tOpt);
    }

    // Starts the simulator in the devices host.
    DevSim &Start(const std::string &strDir, const std::string &strProfiles, const Options &tOpt = Options())
    {
        m_pSim.reset(new DevSim(m_lab, *m_pDevs, tOpt, strDir, strProfiles));
        return *m_pSim;
    }

    nxlab::Lab &Lab() { return m_lab; }
    nxlab::Host &Lan() { return *m_pLan; }
    nxlab::Host &Pc() { return *m_pPc; }
    nxlab::Host &Devices() { return *m_pDevs; }
    // The simulator of the last Start (or of the constructor).
    DevSim &Sim() { return *m_pSim; }
    const DevSim &Sim() const { return *m_pSim; }

private:
    nxlab::Lab m_lab;
    nxlab::Host *m_pLan;
    nxlab::Host *m_pPc;
    nxlab::Host *m_pDevs;
    std::unique_ptr<DevSim> m_pSim;
};

}  // namespace nxdevsim

#endif
