/*
 * Asks through the installed prompt object, or through a parentless wxMessageBox while none is
 * set; the object is never deleted here.
 */
#include "NX2Prompt.h"

#include <wx/msgdlg.h>

namespace {
INX2Prompt *g_pPrompt = nullptr;
}

void NX2_SetPrompt(INX2Prompt *pPrompt)
{
    g_pPrompt = pPrompt;
}

int NX2_Prompt(const wxString &strText, const wxString &strCaption, long lStyle)
{
    if (g_pPrompt != nullptr) {
        return g_pPrompt->Ask(strText, strCaption, lStyle);
    }
    return wxMessageBox(strText, strCaption, lStyle, nullptr);
}
