/*
 * Keeps one process-wide set of job settings behind a mutex, read and replaced as a whole, and
 * provides the jobs' pause, which sleeps plainly off the GUI thread and handles events between
 * short sleeps on it.
 */
#include "ServerKeeperJobs.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <algorithm>
#include <mutex>

#include "oslayer/OSClock.h"

namespace {

std::mutex g_mtxJobSettings;
TServerKeeperJobSettings g_tJobSettings;

}  // namespace

void ServerKeeper_GetJobSettings(TServerKeeperJobSettings *ptOut)
{
    if (ptOut == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_mtxJobSettings);
    *ptOut = g_tJobSettings;
}

void ServerKeeper_SetJobSettings(const TServerKeeperJobSettings *ptIn)
{
    std::lock_guard<std::mutex> lock(g_mtxJobSettings);
    g_tJobSettings = ptIn != nullptr ? *ptIn : TServerKeeperJobSettings();
}

// The program runs inside modal loops started from OnInit, where the main
// loop never runs: any active loop counts.
bool KeeperJob_OnGuiThread()
{
    wxAppConsole *pApp = wxAppConsole::GetInstance();
    return pApp != nullptr && pApp->IsGUI() && wxIsMainThread() && wxEventLoopBase::GetActive() != nullptr;
}

void KeeperJob_Pause(uint32_t dwMs)
{
    if (!KeeperJob_OnGuiThread()) {
        OSClock_SleepMs(dwMs);
        return;
    }
    uint64_t qwEnd = OSClock_GetMs() + dwMs;
    for (;;) {
        // The yield comes before the time check, so even a pause of 0 handles pending events once.
        wxSafeYield(nullptr, true);
        uint64_t qwNow = OSClock_GetMs();
        if (qwNow >= qwEnd)
            break;
        // Sleeps at most 20 ms between yields; with 5 ms left it sleeps 5.
        OSClock_SleepMs((uint32_t)std::min<uint64_t>(20, qwEnd - qwNow));
    }
}
