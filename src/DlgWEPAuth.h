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

// What both key dialogs share: the owner, OK and Cancel ending the modal run
// with NX2_DLG_OK or NX2_DLG_CANCEL, and the check of the key after OK.
class CDlgKeyAuth : public wxDialog {
public:
    // pszOK and pszCancel: the resource names of the layout's two buttons.
    CDlgKeyAuth(wxWindow *pOwner, const char *pszOK, const char *pszCancel);

    // 0 when the key was accepted and written; -1 when refused, after a
    // message box that says why; ERR_INVALID_ARG for a null record.
    virtual int CheckKey(TWirelessSettings *ptSettings) = 0;

    wxWindow *m_pOwner;
};

class CDlgWEPAuth : public CDlgKeyAuth {
public:
    explicit CDlgWEPAuth(wxWindow *pOwner = nullptr) : CDlgKeyAuth(pOwner, "m_btnOK", "m_btnCancel") {}

    // Writes the first key, in use.
    int CheckKey(TWirelessSettings *ptSettings) override;
};

#endif
