// What the device keeper asks of the person while it connects: a busy notice
// it can give up from, the password, the authentication-error notice and the
// yes/no retry questions. The dialogs implement it (CDlgPrompt, DlgAuth.h);
// tests script it.
// Ownership: the keeper never owns a prompt; it must outlive the keepers that
// use it. Threads: the keeper calls it on the thread Connect runs on; an
// implementation that shows windows does so on the GUI thread (CDlgPrompt
// hands a worker's calls over and waits for them). Time-outs: the person's.
#ifndef NX2_KEEPERPROMPT_H
#define NX2_KEEPERPROMPT_H

#include <wx/string.h>

#include <cstddef>

class IKeeperPrompt {
public:
    virtual ~IKeeperPrompt() = default;

    // Shown for one connection attempt, until EndBusy.
    virtual void BeginBusy(const wxString &strMessage) = 0;
    // Called at least every 100 ms while the attempt waits; lets windows
    // paint. false once the person has asked to give up (sticky until
    // EndBusy).
    virtual bool PulseBusy(const wxString &strDetail) = 0;
    virtual void EndBusy() = 0;

    // The password dialog under strTitle. true for OK, with the password
    // (at most uSize - 1 bytes and a terminator) in pszPassword; false for
    // anything else, pszPassword untouched.
    virtual bool AskPassword(const wxString &strTitle, char *pszPassword, size_t uSize) = 0;
    // The password was refused after three dialogs.
    virtual void ShowAuthenticationError() = 0;
    // A yes/no question (question icon); true for Yes.
    virtual bool AskYesNo(const wxString &strText, const wxString &strCaption) = 0;
    // A notice with OK that a job waits on until it is closed (the apply's
    // ad-hoc notice); a prompt that shows nothing returns at once.
    virtual void ShowMessage(const wxString &strText, const wxString &strCaption)
    {
        (void)strText;
        (void)strCaption;
    }
};

#endif
