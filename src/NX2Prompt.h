// What the application asks of the person outside its own dialogs: message
// boxes and yes/no questions. Message boxes without a parent by default; a
// test installs a scripted prompt.
// Ownership: an installed prompt stays the caller's and must outlive its
// use. Threads: GUI thread only. Time-outs: none (the person answers).
#ifndef NX2_NX2PROMPT_H
#define NX2_NX2PROMPT_H

#include <wx/string.h>

class INX2Prompt {
public:
    virtual ~INX2Prompt() {}
    // The style and the answer of wxMessageBox (wxOK, wxYES, wxNO, wxCANCEL).
    virtual int Ask(const wxString &strText, const wxString &strCaption, long lStyle) = 0;
};

// Null restores the message boxes.
void NX2_SetPrompt(INX2Prompt *pPrompt);
int NX2_Prompt(const wxString &strText, const wxString &strCaption, long lStyle);

#endif
