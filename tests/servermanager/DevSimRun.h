// Runs the device simulator (tests/devsim) in a lab host for one test and
// reads back its event log. Header-only so the benchmark can use it too.
#ifndef TESTS_SERVERMANAGER_DEVSIMRUN_H
#define TESTS_SERVERMANAGER_DEVSIMRUN_H

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Lab.h"

namespace nxdevsim {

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

// The MAC text of device number i: "0002D1" followed by six hex digits.
inline std::string MacOf(unsigned i)
{
    char sz[13];
    std::snprintf(sz, sizeof(sz), "0002D1%06X", i);
    return sz;
}

class DevSim {
public:
    // Writes the profiles, starts the simulator in host and waits until it listens.
    DevSim(nxlab::Lab &lab, nxlab::Host &host, const std::string &strDevsim, const std::string &strDir,
           const std::vector<Profile> &vDevices)
        : m_strLog(strDir + "/devsim-events.jsonl")
    {
        std::string strProfiles = strDir + "/devsim-profiles.json";
        std::ofstream f(strProfiles);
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
        f.close();
        std::remove(m_strLog.c_str());
        lab.Spawn(host, {"/usr/bin/python3", strDevsim, "--profiles", strProfiles, "--log", m_strLog},
                  strDir + "/devsim-output.txt");
        for (int i = 0; i < 1000 && Events("ready").empty(); ++i) {
            if (!Events("error").empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (Events("ready").empty())
            throw std::runtime_error("device simulator did not start; see " + strDir);
    }

    // The log lines of one event kind, in order.
    std::vector<std::string> Events(const std::string &strEv) const
    {
        std::vector<std::string> v;
        std::ifstream f(m_strLog);
        std::string strLine;
        std::string strKey = "\"ev\": \"" + strEv + "\"";
        while (std::getline(f, strLine))
            if (strLine.find(strKey) != std::string::npos)
                v.push_back(strLine);
        return v;
    }

    // A string or number field of one log line ("" when absent or null).
    static std::string Field(const std::string &strLine, const std::string &strKey)
    {
        std::string strPat = "\"" + strKey + "\": ";
        size_t pos = strLine.find(strPat);
        if (pos == std::string::npos)
            return "";
        pos += strPat.size();
        if (strLine[pos] == '"') {
            size_t end = strLine.find('"', pos + 1);
            return strLine.substr(pos + 1, end - pos - 1);
        }
        size_t end = strLine.find_first_of(",}", pos);
        std::string v = strLine.substr(pos, end - pos);
        return v == "null" ? "" : v;
    }

    const std::string &LogPath() const { return m_strLog; }

private:
    std::string m_strLog;
};

}  // namespace nxdevsim

#endif
