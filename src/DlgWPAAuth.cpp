/*
 * Checks the pre-shared key typed into the dialog and copies a valid one into the settings record;
 * a refusal returns -1 and leaves the record unchanged.
 */
#include "DlgWPAAuth.h"

#include <wx/intl.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "NX2Prompt.h"
#include "NX2Utility.h"
#include "Restrict.h"

int CDlgWPAAuth::CheckKey(TWirelessSettings *ptSettings)
{
    if (ptSettings == nullptr) {
        return ERR_INVALID_ARG;
    }
    wxTextCtrl *pText = dynamic_cast<wxTextCtrl *>(FindWindow(XRCID("m_textCtrlPreSharedKey")));
    // A missing text control counts as an empty key and goes through the same check.
    wxString strKey = pText != nullptr ? pText->GetValue() : wxString();
    if (!IsValidWPAKeyText(strKey)) {
        // Without a reason the dialog would only come back.
        NX2_Prompt(_("Invalid pre-shared key! It should be 8 to 63 characters long and contain only a~z, A~Z, and "
                     "0~9 characters."),
                   _("Invalid WPA Key Format"), wxOK | wxCENTRE);
        WipeWxString(strKey);
        return -1;
    }
    // The last byte of the field is kept back for the terminator.
    WxStringToChar(strKey, ptSettings->szPreSharedKey, sizeof ptSettings->szPreSharedKey - 1);
    WipeWxString(strKey);
    return 0;
}
