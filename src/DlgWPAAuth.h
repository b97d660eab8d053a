// The pre-shared key dialog of a WPA or WPA2 access point (see DlgWEPAuth.h).
// Ownership: the owner is kept, not owned. Threads: GUI thread only.
// Time-outs: none (the person answers).
#ifndef NX2_DLGWPAAUTH_H
#define NX2_DLGWPAAUTH_H

#include "DlgWEPAuth.h"
#include "ServerKeeper.h"

class CDlgWPAAuth : public CDlgKeyAuth {
public:
    explicit CDlgWPAAuth(wxWindow *pOwner = nullptr)
        : CDlgKeyAuth(pOwner, "m_btnPresharedKeyOK", "m_btnPresharedKeyCancel")
    {
    }

    int CheckKey(TWirelessSettings *ptSettings) override;
};

#endif
