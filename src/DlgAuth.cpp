// The connection dialogs and the prompt the keeper asks through.
#include "DlgAuth.h"

#include <string.h>
#include <wx/app.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/thread.h>
#include <wx/xrc/xmlres.h>

#include <future>

#include "NX2Prompt.h"
#include "NX2Utility.h"

namespace {

// The result is null both for a missing window and for one of another type. Callers chain the
// calls with &&, so the first failure ends the search.
template <typename T> bool Fetch(wxDialog *pDlg, const char *pszName, T **pp)
{
    *pp = dynamic_cast<T *>(pDlg->FindWindow(XRCID(pszName)));
    if (*pp == nullptr)
        wxLogError("dialog resource lacks %s", pszName);
    return *pp != nullptr;
}

// Runs f on the GUI thread and waits for its result (at once when already there).
template <typename F> auto OnGuiThread(F f) -> decltype(f())
{
    // Without an application object there is no queue to post to, so f runs on the calling thread.
    if (wxThread::IsMain() || wxTheApp == nullptr)
        return f();
    std::promise<decltype(f())> tPromise;
    auto tFuture = tPromise.get_future();
    // The captured references stay valid because this thread blocks in get until f has run. The
    // GUI thread must go on dispatching events meanwhile, or the wait does not end.
    wxTheApp->CallAfter([&]() { tPromise.set_value(f()); });
    return tFuture.get();
}

}  // namespace

CDlgAuth::~CDlgAuth()
{
    // This runs before the base class destroys the child controls, so the text can still be
    // cleared. The pointer is null when Create did not get as far as fetching it.
    if (m_textCtrlPassword != nullptr)
        m_textCtrlPassword->ChangeValue(wxString());
}

bool CDlgAuth::Create()
{
    if (!wxXmlResource::Get()->LoadDialog(this, nullptr, "dlgPasswordAndPort"))
        return false;
    bool bOk = Fetch(this, "m_textCtrl3", &m_textCtrl3) && Fetch(this, "m_textCtrlPassword", &m_textCtrlPassword) &&
               Fetch(this, "m_btnOK", &m_btnOK) && Fetch(this, "m_btnCancel", &m_btnCancel);
    if (!bOk)
        return false;
    m_btnOK->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(wxID_OK); });
    m_btnCancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(wxID_CANCEL); });
    // Escape does nothing here; the close box, bound below, counts as Cancel.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &) { EndModal(wxID_CANCEL); });
    m_textCtrlPassword->SetFocus();
    return true;
}

void CDlgAuth::GetPassword(char *pszOut, size_t uSize)
{
    if (pszOut == nullptr || uSize == 0)
        return;
    wxString str = m_textCtrlPassword != nullptr ? m_textCtrlPassword->GetValue() : wxString();
    // A failed conversion must not leave part of a password in use, so the result is emptied.
    if (WxStringToChar(str, pszOut, uSize - 1) != 0)
        pszOut[0] = '\0';
    WipeWxString(str);
}

bool CDlgAuthenticationError::Create()
{
    if (!wxXmlResource::Get()->LoadDialog(this, nullptr, "dlgAuthenticationError"))
        return false;
    if (!Fetch(this, "m_btnOK", &m_btnOK))
        return false;
    m_btnOK->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(wxID_OK); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &) { EndModal(wxID_OK); });
    return true;
}

CDlgPrompt::~CDlgPrompt()
{
    delete m_pBusy;
}

void CDlgPrompt::BeginBusy(const wxString &strMessage)
{
    if (!wxThread::IsMain())
        return;
    // Removes a notice whose attempt never reached EndBusy; deleting null does nothing.
    delete m_pBusy;
    m_bGaveUp = false;
    m_pBusy = new wxProgressDialog(_("Nexaro 2"), strMessage, 100, nullptr,
                                   wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
}

bool CDlgPrompt::PulseBusy(const wxString &strDetail)
{
    // With no notice to abort from, on a worker or outside a busy period, the attempt is told to
    // go on.
    if (!wxThread::IsMain() || m_pBusy == nullptr)
        return true;
    // Once the person has given up, Pulse is not asked again, so the answer stays false while this
    // notice exists.
    if (!m_bGaveUp && !m_pBusy->Pulse(strDetail))
        m_bGaveUp = true;
    return !m_bGaveUp;
}

void CDlgPrompt::EndBusy()
{
    if (!wxThread::IsMain())
        return;
    delete m_pBusy;
    m_pBusy = nullptr;
}

bool CDlgPrompt::AskPassword(const wxString &strTitle, char *pszPassword, size_t uSize)
{
    return OnGuiThread([&]() {
        CDlgAuth *pDlg = new CDlgAuth;
        bool bOk = pDlg->Create();
        if (bOk) {
            pDlg->SetTitle(strTitle);
            pDlg->Centre();
            bOk = pDlg->ShowModal() == wxID_OK;
            if (bOk)
                pDlg->GetPassword(pszPassword, uSize);
        }
        // Reached after a failed Create too. Destroy puts off the deletion of a dialog, so the
        // destructor that clears the field may run later.
        pDlg->Destroy();
        return bOk;
    });
}

void CDlgPrompt::ShowAuthenticationError()
{
    OnGuiThread([&]() {
        CDlgAuthenticationError *pDlg = new CDlgAuthenticationError;
        if (pDlg->Create()) {
            pDlg->Centre();
            pDlg->ShowModal();
        }
        pDlg->Destroy();
        // OnGuiThread hands the result of f to set_value, which cannot take a void expression,
        // hence the 0.
        return 0;
    });
}

bool CDlgPrompt::AskYesNo(const wxString &strText, const wxString &strCaption)
{
    // Any answer other than wxYES counts as no.
    return OnGuiThread([&]() { return NX2_Prompt(strText, strCaption, wxYES_NO | wxICON_QUESTION) == wxYES; });
}

void CDlgPrompt::ShowMessage(const wxString &strText, const wxString &strCaption)
{
    OnGuiThread([&]() { return NX2_Prompt(strText, strCaption, wxOK | wxCENTRE); });
}
