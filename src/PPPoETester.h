// The PPPoE page's account test: the device tries the provider's user name
// and password on a worker while a progress dialog runs, then a message box
// tells the outcome.
// Ownership: the tester keeps the keeper and the page (neither owned); the
// setup dialog deletes the tester.
// Threads: Run and GetResultMessage on the GUI thread; TestAccount on the
// worker, touching only the texts Run took and the keeper.
// Time-outs: the keeper's test bounds the worker (about 130 s of result
// polling plus the request times); the dialog waits for it.
#ifndef NX2_PPPOETESTER_H
#define NX2_PPPOETESTER_H

#include <wx/string.h>
#include <wx/window.h>

#include <cstdint>

#include "sdkcommon/SCode.h"

class CServerKeeper;

// How the tester shows a box (text, caption, style); tests record them.
typedef void (*PFPPPoETesterBox)(const wxString &strText, const wxString &strCaption, long lStyle);

class CPPPoETester {
public:
    CPPPoETester(CServerKeeper *pKeeper, wxWindow *pPage) : m_pKeeper(pKeeper), m_pPage(pPage) {}

    // 0 when the test ran (whatever its outcome; *piResult then holds it),
    // -1 when the worker could not be created or started.
    int Run(wxWindow *pParent, int *piResult);
    // The worker body.
    int TestAccount(intptr_t);
    // The translated text of a result; 0.
    static int GetResultMessage(SCODE scResult, wxString &strOut);
    int GetResult() const { return m_iResult; }

    // Null restores wxMessageBox.
    static void SetBox(PFPPPoETesterBox pfBox);
    // The progress dialog's step (1000 ms).
    static void SetWaitStepMs(unsigned uMs);

private:
    CServerKeeper *m_pKeeper;
    wxWindow *m_pPage;
    int m_iResult = 0;
    wxString m_strUser;
    wxString m_strPassword;
};

#endif
