// What the tests of the program's start-up and main window share: the real
// application object (this runner's wxApp is a CNX2App), a scripted prompt,
// the errors the start-up logged, discovered-device records, screenshots and
// a guard that keeps network changes inside a lab namespace.
#ifndef TESTS_APP_MAIN_SUPPORT_H
#define TESTS_APP_MAIN_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/toplevel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Lab.h"
#include "NX2App.h"
#include "NX2Prompt.h"
#include "NetworkKeeper.h"
#include "TestSupport.h"

namespace nxtest {

// The application object of this runner.
CNX2App &App();
// The errors logged through the toolkit's error log since the last call.
std::vector<std::string> TakeLoggedErrors();
// Writes the window's own pixels to <build>/screenshots/<name>.png.
bool SaveWindowPng(wxWindow *pWindow, const std::string &strName);

// Answers every question from a script (default: wxOK for boxes, wxNO for
// questions) and records what was asked.
class ScriptPrompt : public INX2Prompt {
public:
    struct Asked {
        std::string strText, strCaption;
        long lStyle;
    };
    ScriptPrompt() { NX2_SetPrompt(this); }
    ~ScriptPrompt() override { NX2_SetPrompt(nullptr); }
    int Ask(const wxString &strText, const wxString &strCaption, long lStyle) override
    {
        m_vAsked.push_back({strText.ToStdString(), strCaption.ToStdString(), lStyle});
        if (m_fnOnAsk)
            m_fnOnAsk();
        if (!m_dqAnswers.empty()) {
            int i = m_dqAnswers.front();
            m_dqAnswers.pop_front();
            return i;
        }
        return (lStyle & wxYES_NO) ? wxNO : wxOK;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> v;
        for (const auto &a : m_vAsked)
            v.push_back(a.strText);
        return v;
    }
    std::vector<Asked> m_vAsked;
    std::deque<int> m_dqAnswers;
    std::function<void()> m_fnOnAsk;
};

// A discovered-device record as the keeper delivers it (port and flags
// little-endian as received).
inline TNWKeeperDRMServerInfo Record(const char *pszName, unsigned uMacLast, const char *pszIP,
                                     const char *pszModel = "", uint16_t wPort = 80, uint32_t dwFlags = 0)
{
    TNWKeeperDRMServerInfo t;
    std::memset(&t, 0, sizeof t);
    std::snprintf(t.szName, sizeof t.szName, "%s", pszName);
    const uint8_t abyMac[6] = {0x00, 0x02, 0xD1, 0x00, (uint8_t)(uMacLast >> 8), (uint8_t)uMacLast};
    std::memcpy(t.abyMAC, abyMac, 6);
    std::snprintf(t.szIPAddress, sizeof t.szIPAddress, "%s", pszIP);
    std::snprintf(t.szModelName, sizeof t.szModelName, "%s", pszModel);
    t.wHTTPPort = wPort;
    t.dwDeviceFlags = dwFlags;
    return t;
}

inline std::string ThreadNetNs()
{
    char sz[128] = {0};
    ssize_t n = readlink("/proc/thread-self/ns/net", sz, sizeof sz - 1);
    return n > 0 ? std::string(sz, (size_t)n) : std::string();
}

// The namespace this process started in: nothing that changes addresses,
// routes or neighbour entries may run there.
const std::string &HomeNetNs();

// Everything that changes addresses, routes or neighbour entries runs only
// once this thread has left the machine's own namespace.
class InLab {
public:
    InLab(nxlab::Lab &lab, nxlab::Host &host) : m_lab(lab)
    {
        lab.Enter(host);
        std::string strNow = ThreadNetNs();
        if (strNow.empty() || strNow == HomeNetNs()) {
            lab.Leave();
            std::fprintf(stderr, "refusing to run outside a lab namespace\n");
            std::abort();
        }
    }
    ~InLab() { m_lab.Leave(); }

private:
    nxlab::Lab &m_lab;
};

// Waits for a process the lab spawned to end and gives its exit status
// (128 + signal when killed, -1 when it ran past iLimitMs and was stopped).
// It is seen ended without being reaped, then handed back to the lab, which
// reaps it: a reaped pid must never reach the lab's own clean-up.
inline int WaitSpawned(nxlab::Lab &lab, pid_t pid, int iLimitMs)
{
    siginfo_t tInfo;
    bool bEnded = PollUntil(
        [&] {
            std::memset(&tInfo, 0, sizeof tInfo);
            return waitid(P_PID, (id_t)pid, &tInfo, WEXITED | WNOHANG | WNOWAIT) == 0 && tInfo.si_pid == pid;
        },
        iLimitMs);
    lab.Stop(pid);
    if (!bEnded)
        return -1;
    return tInfo.si_code == CLD_EXITED ? tInfo.si_status : 128 + tInfo.si_status;
}

// A temporary HOME (the lock file and the per-user record live there).
class TempHome {
public:
    explicit TempHome(const std::string &strDir) : m_strDir(strDir)
    {
        const char *psz = std::getenv("HOME");
        m_strOld = psz ? psz : "";
        setenv("HOME", m_strDir.c_str(), 1);
    }
    ~TempHome() { setenv("HOME", m_strOld.c_str(), 1); }
    std::string Lock() const { return m_strDir + "/" NX2_LOCK_NAME; }
    std::string m_strDir, m_strOld;
};

}  // namespace nxtest

#endif
