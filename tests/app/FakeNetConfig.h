// A network configuration of the test's own making for the network probes
// and the keeper; installed for the life of the object.
#ifndef TESTS_APP_FAKENETCONFIG_H
#define TESTS_APP_FAKENETCONFIG_H

#include <arpa/inet.h>
#include <wx/event.h>

#include <string>
#include <vector>

#include "NetConfig.h"

namespace nxtest {

inline uint32_t Addr(const char *psz)
{
    in_addr a;
    inet_pton(AF_INET, psz, &a);
    return a.s_addr;
}

class FakeNetConfig : public INetConfigProvider {
public:
    FakeNetConfig() { NetConfig_SetProvider(this); }
    ~FakeNetConfig() override { NetConfig_SetProvider(nullptr); }

    // "10.0.0.5/255.255.255.0" entries; a "~" prefix marks a leased address.
    FakeNetConfig &If(const std::string &strName, ENetIfKind eKind, std::vector<std::string> vAddrs = {},
                      const std::string &strHw = "00:11:22:33:44:55")
    {
        TNetConfigInterface t;
        t.strName = strName;
        t.uIndex = (unsigned)m_vIfs.size() + 1;
        t.eKind = eKind;
        t.strHwAddr = strHw;
        for (std::string s : vAddrs) {
            bool bLeased = !s.empty() && s[0] == '~';
            if (bLeased)
                s.erase(0, 1);
            size_t uSlash = s.find('/');
            TNetConfigAddr a;
            a.dwAddr = Addr(s.substr(0, uSlash).c_str());
            a.dwNetmask = uSlash == std::string::npos ? 0 : Addr(s.substr(uSlash + 1).c_str());
            a.bPermanent = !bLeased;
            t.vAddrs.push_back(a);
        }
        m_vIfs.push_back(t);
        return *this;
    }

    int ListInterfaces(std::vector<TNetConfigInterface> &vOut) override
    {
        vOut = m_vIfs;
        return m_bFail ? -1 : 0;
    }
    uint32_t GetRouter() override { return m_dwRouter; }
    void GetNameServers(std::vector<std::string> &vOut) override { vOut = m_vServers; }
    std::string GetHostName() override { return m_strHost; }

    std::vector<TNetConfigInterface> m_vIfs;
    uint32_t m_dwRouter = 0;
    std::vector<std::string> m_vServers;
    std::string m_strHost = "pc";
    bool m_bFail = false;
};

// An event target whose queued events a test can hand out (the toolkit
// asserts when asked to process an empty queue).
class EventTarget : public wxEvtHandler {
public:
    void Drain()
    {
        while (HasQueued())
            ProcessPendingEvents();
    }
    bool HasQueued()
    {
        wxCriticalSectionLocker lock(m_pendingEventsLock);
        return m_pendingEvents != nullptr && !m_pendingEvents->IsEmpty();
    }
};

}  // namespace nxtest

#endif
