// The key dialogs of an encrypted access point chosen in the site survey:
// WEP ("dlgNetwork_WEP2") and WPA/WPA2 pre-shared key ("dlgNetwork_WPA").
// The caller loads the layout from the resources into the empty object, runs
// it modally (5100 OK, 5101 Cancel) and, after OK, lets CheckKey write the
// key into the access point's settings.
// Ownership: the owner is kept, not owned. Threads: GUI thread only.
// Time-outs: none (the person answers).
#ifndef NX2_DLGWEPAUTH_H
#define NX2_DLGWEPAUTH_H

#include <wx/dialog.h>

#include "ServerKeeper.h"

#define NX2_DLG_OK 5100
#define NX2_DLG_CANCEL 5101

class CDlgWEPAuth : public wxDialog {
public:
    CDlgWEPAuth() : m_pOwner(nullptr) {}
    explicit CDlgWEPAuth(wxWindow *pOwner) : m_pOwner(pOwner) {}
    ~CDlgWEPAuth() override {}

    // 0 when the key was accepted and written (first key, in use); -1 when
    // refused, after its message box.
    int CheckKey(TWirelessSettings *ptSettings);

    wxWindow *m_pOwner;

private:
    void OnOK(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);
    wxDECLARE_EVENT_TABLE();
};

#endif
