// The PPPoE page: the provider's account, which the device can test. Manual
// setup tests on the Test button; smart setup tests on Next, once for a new
// or changed account.
#include <wx/button.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "DataBinder.h"
#include "DataProvider.h"
#include "NX2DlgSetup.h"
#include "NX2Prompt.h"
#include "PPPoETester.h"
#include "Restrict.h"

// Collects the provider's user name and password, and runs the account test that smart setup makes
// part of moving on. ShowPPPoEPage binds the fields, drops the controls that do not apply and
// creates the tester that both test paths use. In smart setup OnPPPoENext compares the account
// with the keeper's, saves it, and lets CheckPPPoEReverify decide on a test. Its outcome stays in
// m_nPPPoEResult, where zero means success, and steers later visits to the page.
bool CNX2DlgSetup::HasPPPoEPage() const
{
    return true;
}

void CNX2DlgSetup::ShowPPPoEPage()
{
    // With no step counted so far there is no page to return to, so the Back button is hidden
    // below.
    const bool bFirst = m_iStep == 0;
    BindPPPoEPage();
    if (bFirst) {
        wxWindow *pBack = DataBinder_FindByName(this, "m_btnNetwork_PPPoEBack");
        if (pBack != nullptr) {
            pBack->Hide();
        }
    }
    UpdatePPPoETestHint(m_bSmartSetup);
    // The LAN page sets 0 here; the page shown last settles the type.
    m_pServerKeeper->SetNetworkType(1);
    AppendPage(m_pnlPPPoE, ">> PPPoE Setting", false, &m_bStepPPPoE);
    // Deleting first lets the page be shown again without keeping the former tester; on the first
    // visit the pointer is null and delete does nothing.
    delete m_pPPPoETester;
    m_pPPPoETester = new CPPPoETester(m_pServerKeeper, this);
}

void CNX2DlgSetup::BindPPPoEPage()
{
    delete m_pPPPoEBinder;
    m_pPPPoEBinder = new CDataBinder(this);
    CDataBinder &b = *m_pPPPoEBinder;
    b.SetDataProvider(m_pDataProvider);
    b.AddBind(KEY_PPPOE_USER, b.FindTextCtrl("m_textPPPoE_Username"), nullptr);
    b.AddBind(KEY_PPPOE_PASSWORD, b.FindTextCtrl("m_textPPPoE_Password"), nullptr);
    // Both fields need at least one character, so an empty account stops at CheckRestricts or
    // CheckAndSave.
    b.AddRestrict(new CRestrictLength("m_textPPPoE_Username", 1, 32,
                                      _("Invalid username format! It should be an e-mail address or an account name "
                                        "which contains only a~z, A~Z, 0~9, _, -, . characters with maximum length "
                                        "32-characters."),
                                      _("Invalid Username Format"), 0, nullptr));
    b.AddRestrict(new CRestrictLength("m_textPPPoE_Password", 1, 32,
                                      _("Invalid password format! It should contain only a~z, A~Z, and 0~9 "
                                        "characters with maximum length 32-characters."),
                                      _("Invalid Password Format"), 0, nullptr));
    // The listed characters are appended outside the translated text, so they read the same in
    // every language.
    b.AddRestrict(new CRestrictHostname(
        "m_textPPPoE_Username", _("The content of hostname is incorrect, contains invalid characters:") + "\"'<>&",
        _("Username Error"), nullptr));
    b.AddRestrict(new CRestrictQRLNPassword(
        "m_textPPPoE_Password", _("The content of password is incorrect, only A-Z, a-z, 0-9 and !$%-.@^_~ are valid"),
        _("Password Error"), nullptr));
    b.LoadData();
}

void CNX2DlgSetup::UpdatePPPoETestHint(int bSmart)
{
    uint16_t wFlags = 0;
    m_pServerKeeper->GetDeviceFlags(&wFlags);
    // The hint and button survive just in manual setup with bit 0 of the flags set. Flags of 0
    // hide them, and so does smart setup whatever the flags, as its test runs on Next. wFlags
    // starts at 0, so a value that is not filled in also hides them.
    if (!bSmart && (wFlags & 1u) != 0) {
        return;
    }
    const char *const apsz[] = {"m_staticTextPPPoETestHint", "m_btnNetwork_PPPoETest"};
    for (const char *psz : apsz) {
        wxWindow *p = DataBinder_FindByName(this, psz);
        if (p != nullptr) {
            p->Hide();
        }
    }
    if (m_pnlPPPoE != nullptr) {
        // Closes the gap the hidden controls leave.
        m_pnlPPPoE->Layout();
    }
}

void CNX2DlgSetup::OnPPPoETest(wxCommandEvent &)
{
    // CheckRestricts applies the field rules without saving, so a malformed account does not start
    // a test.
    if (m_pPPPoEBinder == nullptr || m_pPPPoETester == nullptr || m_pPPPoEBinder->CheckRestricts() != 0) {
        return;
    }
    // The manual test only informs: the smart setup's last result stays.
    int iResult = 0;
    m_pPPPoETester->Run(this, &iResult);
}

// An account not tested so far is tested without asking. After a failed test the person is asked,
// changed or not; after a good one, just when the account changed. Declining leaves m_nPPPoEResult
// as it was: a failure stays a failure, and an earlier success stands for the changed account too.
void CNX2DlgSetup::CheckPPPoEReverify(bool bChanged)
{
    bool bTest = true;
    if (m_pServerKeeper->IsPPPoETested()) {
        if (m_nPPPoEResult != 0) {
            bTest = NX2_Prompt(_("Do you want to verify PPPoE username and password again?"),
                               _("Verify PPPoE Username and Password"), wxYES_NO | wxICON_QUESTION) == wxYES;
        } else if (bChanged) {
            bTest = NX2_Prompt(_("Your PPPoE account information is modified.") + "\n" +
                                   _("Do you want to test PPPoE account again?"),
                               _("Test PPPoE Account"), wxYES_NO | wxICON_QUESTION) == wxYES;
        } else {
            bTest = false;
        }
    }
    if (bTest && m_pPPPoETester != nullptr) {
        m_pPPPoETester->Run(this, &m_nPPPoEResult);
    }
}

void CNX2DlgSetup::OnPPPoENext(wxCommandEvent &)
{
    if (m_pPPPoEBinder == nullptr) {
        return;
    }
    bool bChanged = false;
    if (m_bSmartSetup) {
        // Asked before the save below makes the fields the keeper's account.
        bChanged = m_pServerKeeper->IsPPPoEAccountChanged(m_pPPPoEBinder->GetControlText("m_textPPPoE_Username"),
                                                          m_pPPPoEBinder->GetControlText("m_textPPPoE_Password")) != 0;
    }
    // Saved before the test, so choosing to remain on the page below does not undo the save.
    if (m_pPPPoEBinder->CheckAndSave() != 0) {
        return;
    }
    if (m_bSmartSetup) {
        CheckPPPoEReverify(bChanged);
        // Covers a failure from this press as well as an older one the person declined to repeat.
        // Answering No goes on with the account as saved.
        if (m_nPPPoEResult != 0 && NX2_Prompt(_("Do you want to remain on the PPPoE setting page?"),
                                              _("PPPoE Settings"), wxYES_NO | wxICON_QUESTION) == wxYES) {
            return;
        }
    }
    if (IsLastPage()) {
        ContinueAfterPPPoE();
    }
    GoNextPage();
}
