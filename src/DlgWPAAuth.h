// The pre-shared key dialog of a WPA or WPA2 access point (see DlgWEPAuth.h).
// Ownership: the owner is kept, not owned. Threads: GUI thread only.
// Time-outs: none (the person answers).
#ifndef NX2_DLGWPAAUTH_H
#define NX2_DLGWPAAUTH_H

#include <wx/dialog.h>

#include "DlgWEPAuth.h"
#include "ServerKeeper.h"

class CDlgWPAAuth : public wxDialog {
public:
    CDlgWPAAuth() : m_pOwner(nullptr) {}
    explicit CDlgWPAAuth(wxWindow *pOwner) : m_pOwner(pOwner) {}
    ~CDlgWPAAuth() override {}

    // 0 when the key was accepted and written; -1 when refused, after a
    // message box that says why; ERR_INVALID_ARG for a null record.
    int CheckKey(TWirelessSettings *ptSettings);

    wxWindow *m_pOwner;

private:
    void OnOK(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);
    wxDECLARE_EVENT_TABLE();
};

#endif
