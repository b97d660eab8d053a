/*
 * Checks a WEP key typed into a dialog and writes it into a wireless settings record. The buttons
 * only end the modal run; the key is still in its text control when CheckKey reads it afterwards.
 * The record is filled after the last test, so a refusal leaves it unchanged.
 */
#include "DlgWEPAuth.h"

#include <wx/intl.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <cstring>

#include "NX2Prompt.h"
#include "NX2Utility.h"
#include "Restrict.h"

CDlgKeyAuth::CDlgKeyAuth(wxWindow *pOwner, const char *pszOK, const char *pszCancel) : m_pOwner(pOwner)
{
    // Bound on the dialog by id, which works before the layout is loaded, as a button's event
    // travels up to its dialog.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(NX2_DLG_OK); }, XRCID(pszOK));
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(NX2_DLG_CANCEL); }, XRCID(pszCancel));
}

int CDlgWEPAuth::CheckKey(TWirelessSettings *ptSettings)
{
    if (ptSettings == nullptr) {
        return ERR_INVALID_ARG;
    }
    wxTextCtrl *pText = dynamic_cast<wxTextCtrl *>(FindWindow(XRCID("m_textCtrlKey1")));
    wxString strKey = pText != nullptr ? pText->GetValue() : wxString();
    if (!IsValidWEPKeyLength(strKey)) {
        NX2_Prompt(_("Your WEP key should be 5, 10, 13 or 26 characters."), _("Invalid WEP key length"),
                   wxOK | wxCENTRE);
        return -1;
    }
    if (!Restrict_WholeMatch("[A-Za-z0-9]+", strKey)) {
        NX2_Prompt(_("Invalid WEP key format! It should contain only a~z, A~Z, and 0~9 characters."),
                   _("Invalid WEP key Format"), wxOK | wxCENTRE);
        WipeWxString(strKey);
        return -1;
    }
    const size_t n = strKey.length();
    const bool bHex = n == 10 || n == 26;
    // The length makes a key hexadecimal; a letter past F would give the
    // device a key it cannot use.
    if (bHex && !Restrict_WholeMatch("[A-Fa-f0-9]+", strKey)) {
        NX2_Prompt(_("Invalid WEP key format! A key of 10 or 26 characters is hexadecimal and may contain only "
                     "0~9, a~f and A~F."),
                   _("Invalid WEP key Format"), wxOK | wxCENTRE);
        WipeWxString(strKey);
        return -1;
    }
    // The selection counts from 1, so 1 goes with szKey[0].
    ptSettings->wKeySelect = 1;
    ptSettings->iKeyFormat = bHex ? 1 : 2;
    // 5 characters or 10 hex digits make 40 key bits, and WEP's 24-bit initialization vector
    // brings them to 64; 13 or 26 make 104 and 128. A1B2C3D4E5 thus gets format 1 and length 64.
    ptSettings->wKeyLength = (n == 5 || n == 10) ? 64 : 128;
    WxStringToChar(strKey, ptSettings->szKey[0], sizeof ptSettings->szKey[0] - 1);
    WipeWxString(strKey);
    return 0;
}
