// The two slow device requests of the wireless step, as worker bodies: the
// site survey and the connection test, both forwarded to the device keeper.
// Ownership: the helper keeps the keeper and the setup dialog (neither
// owned); the setup dialog deletes the helper. The reply string and the test
// record stay the caller's and must outlive the worker.
// Threads: the bodies run on a worker while the GUI thread waits in a
// progress dialog; each touches only its argument and the keeper.
// Time-outs: the keeper's requests bound them (the survey one read; the test
// its 8 s pause and its bounded result reads, ServerKeeperJobs.h).
#ifndef NX2_WIRELESSHELPER_H
#define NX2_WIRELESSHELPER_H

#include <wx/object.h>
#include <wx/string.h>
#include <wx/window.h>

#include <cstdint>

#include "ServerKeeper.h"

// The connection test's argument.
typedef struct TWirelessTestParam {
    wxString m_wxsRemoteIP;  // the computer's IPv4 address, dotted
    TWirelessSettings m_tSettings;
} TWirelessTestParam;

class CWirelessHelper : public wxObject {
public:
    CWirelessHelper(CServerKeeper *pKeeper, wxWindow *pOwner) : m_pKeeper(pKeeper), m_pOwner(pOwner) {}

    // Argument: a wxString* that receives the reply. -1 for null; else the
    // keeper's result (0x8000600a without wireless), the string untouched on
    // a failure.
    int SiteSurvey(intptr_t pReply);
    // Argument: a TWirelessTestParam*. -1 for null; else the keeper's result,
    // 0 when the device joined the access point.
    int TestConnection(intptr_t pParam);

    CServerKeeper *m_pKeeper;
    wxWindow *m_pOwner;
};

#endif
