/*
 * Checks the PPPoE user name and password typed on a page by having the keeper test them. Run
 * copies the two texts, starts TestAccount on a worker thread, waits behind a progress dialog and
 * shows the message that GetResultMessage finds for the code left in m_iResult. The message box
 * and the wait step are shared by the whole process and can be replaced.
 */
#include "PPPoETester.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <atomic>

#include "NX2Prompt.h"
#include "NX2Utility.h"
#include "ServerKeeper.h"
#include "ThreadHelper.h"

namespace {

void DefaultBox(const wxString &strText, const wxString &strCaption, long lStyle)
{
    NX2_Prompt(strText, strCaption, lStyle);
}

std::atomic<PFPPPoETesterBox> g_pfBox{DefaultBox};
std::atomic<unsigned> g_uStepMs{1000};

void FatalBox(const wxString &strText)
{
    g_pfBox.load()(strText, wxString("Fatal Error"), wxOK | wxCENTRE);
}

// A missing page, a missing control or one that is not a text control gives empty text.
wxString TextOf(wxWindow *pPage, const char *pszName)
{
    wxWindow *pWin = pPage != nullptr ? pPage->FindWindow(wxXmlResource::GetXRCID(pszName)) : nullptr;
    wxTextCtrl *pText = dynamic_cast<wxTextCtrl *>(pWin);
    return pText != nullptr ? pText->GetValue() : wxString();
}

}  // namespace

void CPPPoETester::SetBox(PFPPPoETesterBox pfBox)
{
    g_pfBox.store(pfBox != nullptr ? pfBox : DefaultBox);
}

void CPPPoETester::SetWaitStepMs(unsigned uMs)
{
    g_uStepMs.store(uMs != 0 ? uMs : 1000);
}

int CPPPoETester::Run(wxWindow *pParent, int *piResult)
{
    // Read here on the calling thread, because wxWidgets controls are not to be used from a
    // worker.
    m_strUser = TextOf(m_pPage, "m_textPPPoE_Username");
    m_strPassword = TextOf(m_pPage, "m_textPPPoE_Password");
    std::atomic<int> bDone{0};
    auto *pThread = new ThreadHelper<CPPPoETester, false>(this, &CPPPoETester::TestAccount, 0, &bDone, piResult);
    int iStarted = 0;
    {
        // The caller's int is written only by a worker that ran.
        int iScratch = 0;
        iStarted = StartThreadHelper(pThread, &bDone, piResult != nullptr ? &iScratch : nullptr,
                                     wxString("Insufficient resource when create new thread!"), FatalBox);
    }
    if (iStarted != 0)
        return -1;
    const wxString strTitle = wxGetTranslation("Verify PPPoE Username and Password");
    WaitWithProgressDialog(pParent, 200, g_uStepMs.load(), strTitle,
                           wxGetTranslation("The device is connecting to cable/DSL modem to verify the username and "
                                            "password."),
                           &bDone, false);
    // Cleared after the wait, since the worker reads the password through a pointer to this
    // member.
    m_strPassword.clear();
    wxString strText;
    GetResultMessage(m_iResult, strText);
    g_pfBox.load()(strText, strTitle, wxOK | wxCENTRE);
    return 0;
}

// Runs on the worker. Without a keeper the code is ERR_INVALID_ARG, which has no case of its own
// in GetResultMessage. With one, the tested mark is set whether the account passed or not.
int CPPPoETester::TestAccount(intptr_t)
{
    int bPassed = 0;
    SCODE sc =
        m_pKeeper != nullptr ? m_pKeeper->TestPPPoEAccount(&m_strUser, &m_strPassword, &bPassed) : ERR_INVALID_ARG;
    if (m_pKeeper != nullptr)
        m_pKeeper->SetPPPoETested(true);
    m_iResult = (int)sc;
    return m_iResult;
}

int CPPPoETester::GetResultMessage(SCODE scResult, wxString &strOut)
{
    const char *psz;
    // Code and labels are cast alike, so a negative code still matches its label; one without a
    // label gets the unknown-error text.
    switch ((uint32_t)scResult) {
    case 0: psz = "Username and password are correct."; break;
    case (uint32_t)ERR_KEEPER_PPPOE_DISCOVERY_FAIL:
        psz = "Cannot find cable/DSL modem. Please check the connection status of your cable/DSL modem.";
        break;
    case (uint32_t)ERR_KEEPER_PPPOE_AUTH_FAIL: psz = "Username/password is incorrect."; break;
    case (uint32_t)ERR_KEEPER_PPPOE_TIMEOUT:
        psz = "Build PPPoE connection timeout. Please check the connection status of your cable/DSL modem.";
        break;
    case (uint32_t)ERR_KEEPER_PPPOE_CONNECT_FAIL:
        psz = "Build PPPoE connection failed. Please check the connection status of your cable/DSL modem.";
        break;
    case (uint32_t)ERR_KEEPER_PPPOE_ACCOUNT_KEPT:
        psz = "The device could not be given back its PPPoE username and password, and keeps the ones just "
              "tested. Please check them before you apply the settings.";
        break;
    default: psz = "Unknown error. Please check the connection status of your cable/DSL modem."; break;
    }
    // The English text is the key for the translation, so a changed wording no longer finds its
    // translated form.
    strOut = wxGetTranslation(wxString::FromUTF8(psz));
    return 0;
}
