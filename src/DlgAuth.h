// The dialogs a device connection shows: the administrator password
// (CDlgAuth on "dlgPasswordAndPort"), the notice after three refused
// passwords (CDlgAuthenticationError on "dlgAuthenticationError"), and
// CDlgPrompt, the keeper's prompt over them, the busy notice and the
// questions.
// Ownership: each dialog is made for one modal run and destroyed by its
// caller. Threads: the dialogs on the GUI thread; CDlgPrompt may be called
// from a worker too: its questions are then asked on the GUI thread while the
// worker waits, and it shows no busy notice of its own (the GUI thread is in
// the job's progress wait). Time-outs: none (the person answers).
#ifndef NX2_DLGAUTH_H
#define NX2_DLGAUTH_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <cstddef>

#include "KeeperPrompt.h"

class wxProgressDialog;

class CDlgAuth : public wxDialog {
public:
    CDlgAuth() = default;
    ~CDlgAuth() override;
    // Loads "dlgPasswordAndPort" without parent and fetches every control;
    // false (and a log line naming it) when one is missing.
    bool Create();
    // The entered password in the current 8-bit conversion, at most uSize - 1
    // bytes (64 for the keeper's 65-byte field); a text that does not fit or
    // convert gives an empty one.
    void GetPassword(char *pszOut, size_t uSize);

    wxTextCtrl *m_textCtrl3 = nullptr;
    wxTextCtrl *m_textCtrlPassword = nullptr;
    wxButton *m_btnOK = nullptr;
    wxButton *m_btnCancel = nullptr;
};

class CDlgAuthenticationError : public wxDialog {
public:
    CDlgAuthenticationError() = default;
    bool Create();  // loads "dlgAuthenticationError"

    wxButton *m_btnOK = nullptr;
};

class CDlgPrompt : public IKeeperPrompt {
public:
    CDlgPrompt() = default;
    ~CDlgPrompt() override;
    void BeginBusy(const wxString &strMessage) override;
    bool PulseBusy(const wxString &strDetail) override;
    void EndBusy() override;
    bool AskPassword(const wxString &strTitle, char *pszPassword, size_t uSize) override;
    void ShowAuthenticationError() override;
    bool AskYesNo(const wxString &strText, const wxString &strCaption) override;
    void ShowMessage(const wxString &strText, const wxString &strCaption) override;

private:
    wxProgressDialog *m_pBusy = nullptr;
    bool m_bGaveUp = false;
};

#endif
