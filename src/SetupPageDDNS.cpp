// The DDNS page: a host name under the maker's DDNS service (or a server of
// the same protocol), its registration and the key request, which run on a
// worker under a progress dialog.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "DataBinder.h"
#include "DataProvider.h"
#include "NX2DlgSetup.h"
#include "NX2Prompt.h"
#include "NX2Utility.h"
#include "Restrict.h"
#include "ddnsclient/DDNSClient.h"

namespace {

const char *const kHost = "m_textCtrlDDNS_HostName";
const char *const kDomainLabel = "m_staticTextDomainName";
const char *const kEmail = "m_textCtrlDDNS_Email";
const char *const kKey = "m_textCtrlDDNS_Password";
const char *const kKey2 = "m_textCtrlDDNS_Password2";
const char *const kServer = "m_textCtrlDDNS_ServerName";
const char *const kDomain = "m_textCtrlDDNS_DomainName";
const char *const kEnable = "m_chkNetwork_EnableDDNS";
const char *const kKestro8 = "m_radioBtnDDNS_ProviderKestro8";
const char *const kCustom = "m_radioBtnDDNS_ProviderCustom";
const char *const kRegister = "m_btnNetwork_DDNSRegister";
const char *const kForget = "m_btnNetwork_DDNSForgetPassword";

// What the service's request record holds of the host name with its domain
// and of the e-mail address.
const size_t kMaxHostWithDomain = sizeof(((TDDNSClientInfo *)nullptr)->szHostName) - 1;
// sizeof does not evaluate its operand, so the null pointer is never followed. One byte is kept
// for the terminator: a field of 64 bytes would give a limit of 63.
const size_t kMaxEmail = sizeof(((TDDNSClientInfo *)nullptr)->szUserNameOrEmail) - 1;

// Bytes of a text in the conversion the request record is filled with; a
// text that conversion cannot hold counts as too long.
size_t RecordBytes(const wxString &str)
{
    wxCharBuffer buf = str.mb_str(*wxConvCurrent);
    // A failed conversion yields an empty buffer for a text that is not empty. The value returned
    // then is the largest size_t, which fails any "at most" comparison.
    return (str.empty() || buf.length() > 0) ? buf.length() : (size_t)-1;
}

// The record's text field: at most its width, cut like the record's own
// fields are.
void CopyToField(const wxString &str, char *pszField, size_t uSize)
{
    wxCharBuffer buf = str.mb_str(*wxConvCurrent);
    // With uSize 8 a text of 10 bytes is cut to 7 and the terminator goes to index 7. uSize must
    // be at least 1, as 0 would wrap around in the subtraction.
    size_t n = std::min(buf.length(), uSize - 1);
    std::memcpy(pszField, buf.data(), n);
    pszField[n] = '\0';
}

// The host name text together with the domain label beside it must fit the
// service's request: a name cut there would be registered as one the person
// never typed.
class CRestrictDDNSHostLength : public CRestrictBase {
public:
    CRestrictDDNSHostLength(const wxString &strMessage, const wxString &strCaption, const bool *pbSkip)
        : CRestrictBase(kHost, strMessage, strCaption, pbSkip)
    {
    }
    ~CRestrictDDNSHostLength() override {}
    bool Check() override
    {
        // Without a binder the texts cannot be read, which counts as a failed check rather than a
        // passed one.
        if (m_pBinder == nullptr) {
            return false;
        }
        // The two texts are joined just as FillDDNSClientInfo joins them, and measured in the same
        // conversion, so what passes here is not cut there. If one side changes, the other must
        // follow.
        return RecordBytes(m_pBinder->GetControlText(kHost) + m_pBinder->GetControlLabel(kDomainLabel)) <=
               kMaxHostWithDomain;
    }
};

// The host name, e-mail and key checks the registration and the key request
// both need, in the page's order; bWithKey adds the key's.
void AddDDNSRestricts(CDataBinder &b, const bool *pbSkip, bool bWithKey)
{
    b.AddRestrict(
        new CRestrictLength(kHost, 1, 256, _("The hostname cannot be empty"), _("Hostname Error"), 0, pbSkip));
    b.AddRestrict(new CRestrictHostname(kHost, _("The format of hostname is incorrect"), _("Hostname Error"), pbSkip));
    b.AddRestrict(new CRestrictDDNSHostLength(
        wxString::Format(_("The host name and its domain name together may be at most %u characters long."),
                         (unsigned)kMaxHostWithDomain),
        _("Hostname Error"), pbSkip));
    b.AddRestrict(new CRestrictEmailFormat(kEmail, _("The format of username(e-mail) is incorrect"),
                                           _("Username Error"), pbSkip));
    // The lower bound is 0, so this check judges only the upper limit; it is there because
    // CopyToField would cut a longer address silently.
    b.AddRestrict(new CRestrictLength(
        kEmail, 0, (uint32_t)kMaxEmail,
        wxString::Format(_("The e-mail address may be at most %u characters long."), (unsigned)kMaxEmail),
        _("Username Error"), 0, pbSkip));
    // The key request is for a person who does not have the key, so it must not insist on one; the
    // page's own binder asks for these checks as well.
    if (!bWithKey) {
        return;
    }
    b.AddRestrict(
        new CRestrictQRLNPassword(kKey, _("The format of password is incorrect."), _("Password Error"), pbSkip));
    b.AddRestrict(
        new CRestrictLength(kKey, 1, 32, _("The format of password is incorrect."), _("Password Error"), 0, pbSkip));
    b.AddRestrict(new CRestrictLength(
        kKey, 1, DDNSHELPER_MAX_KEY,
        wxString::Format(_("The key may be at most %u characters long."), (unsigned)DDNSHELPER_MAX_KEY),
        _("Password Error"), 0, pbSkip));
    b.AddRestrict(new CRestrictEqual(kKey, kKey2, _("Password and Confirm Password are dismatched"),
                                     _("Password Error"), pbSkip));
}

wxString Kestro8Suffix()
{
    // The leading dot belongs to the suffix because the label is appended directly to the host
    // name: "cam" and ".domain" give "cam.domain".
    return "." + DataProvider_Kestro8Domain();
}

// The maker's own server: the DDNS client's setting for its service.
wxString Kestro8Server()
{
    TDDNSClientServices t;
    DDNSClient_GetServices(&t);
    return wxString::FromUTF8(t.atService[DDNSSVC_QRLN].szHost);
}

// Runs one request on a worker under the progress dialog; false when the
// worker could not be started (its box was shown, nothing was waited for).
bool RunDDNSRequest(wxWindow *pParent, CServerKeeper *pKeeper, TDDNSClientInfo *ptInfo, const wxString &strTitle,
                    const wxString &strMessage, int *piResult)
{
    // All three outlive the worker: the wait returns only after its done flag.
    CDDNSHelper helper(pKeeper);
    std::atomic<int> bDone{0};
    // One helper method serves both kinds of request; the iMode the caller put into the record
    // tells them apart. The record travels as an integer, so the caller must keep it alive and
    // unchanged until this function returns.
    auto *pThread =
        new ThreadHelper<CDDNSHelper>(&helper, &CDDNSHelper::RegisterDDNS, (intptr_t)ptInfo, &bDone, piResult);
    if (StartThreadHelper(pThread, &bDone, piResult) != 0) {
        return false;
    }
    // Blocks the handler until the worker is done, so callers can read *piResult straight after a
    // true return.
    WaitWithProgressDialog(pParent, 100, 500, strTitle, strMessage, &bDone, false);
    return true;
}

}  // namespace

bool CNX2DlgSetup::HasDDNSPage() const
{
    return true;
}

void CNX2DlgSetup::ShowDDNSPage()
{
    const bool bFirst = m_iStep == 0;
    // Binding comes first: it loads the stored values into the controls, and the flags below are
    // taken from those controls.
    BindDDNSPage();
    CDataBinder &b = *m_pDDNSBinder;
    m_bDDNSOff = !b.IsCheckBoxChecked(kEnable);
    m_bKestro8 = b.IsRadioButtonOn(kKestro8);
    m_bDDNSAdvanced = false;
    ToggleDDNSAdvanced(false);
    if (bFirst) {
        if (wxWindow *p = b.FindControl("m_btnNetwork_DDNSBack")) {
            p->Hide();
        }
    }
    // In the smart setup the Next button runs the registration through CheckDDNSLeave, so a
    // separate Register button is not offered.
    if (m_bSmartSetup) {
        if (wxWindow *p = b.FindControl(kRegister)) {
            p->Hide();
        }
        if (m_pnlDDNS != nullptr) {
            m_pnlDDNS->Layout();
        }
    }
    if (!m_pServerKeeper->IsCustomDDNSAllowed()) {
        if (wxRadioButton *p = b.FindRadioButton(kKestro8)) {
            // Setting a radio button from code raises no click event, so the steps of
            // OnDDNSProviderKestro8 are repeated below: relations, label and flag.
            p->SetValue(true);
        }
        if (wxWindow *p = b.FindControl(kCustom)) {
            p->Disable();
        }
        b.SetControlText(kServer, wxString());
        b.SetControlText(kDomain, wxString());
        b.UpdateRelations();
        b.SetControlLabel(kDomainLabel, Kestro8Suffix());
        m_bKestro8 = true;
    }
    // Comes after the relations were updated, since those also govern these two buttons but do not
    // look at the host and e-mail texts.
    UpdateDDNSButtons();
    AppendPage(m_pnlDDNS, ">> DDNS", false, &m_bStepDDNS);
}

void CNX2DlgSetup::BindDDNSPage()
{
    // The page may be shown more than once; each time the old binder goes and a new one is built.
    // References to the old one must not be kept across this call.
    delete m_pDDNSBinder;
    m_pDDNSBinder = new CDataBinder(this);
    CDataBinder &b = *m_pDDNSBinder;
    b.SetDataProvider(m_pDataProvider);
    if (wxRadioButton *p = b.FindRadioButton(kKestro8)) {
        p->SetLabel(DataProvider_Kestro8Domain());
    }
    // The domain before the host: the provider joins them when the host arrives.
    b.AddBind(KEY_DDNS_ENABLE, b.FindCheckBox(kEnable), nullptr);
    // The domain key is bound twice, to the label and to the custom text field, each with its own
    // flag. The flags are passed by address, so they have to be members that live as long as the
    // binder.
    b.AddBind(KEY_DDNS_DOMAIN, dynamic_cast<wxStaticText *>(b.FindControl(kDomainLabel)), &m_bDDNSOff);
    b.AddBind(KEY_DDNS_DOMAIN, b.FindTextCtrl(kDomain), &m_bKestro8);
    b.AddBind(KEY_DDNS_HOSTNAME, b.FindTextCtrl(kHost), &m_bDDNSOff);
    b.AddBind(KEY_DDNS_USER, b.FindTextCtrl(kEmail), &m_bDDNSOff);
    b.AddBind(KEY_DDNS_PASSWORD, b.FindTextCtrl(kKey), &m_bDDNSOff);
    b.AddBind(KEY_DDNS_PASSWORD_CONFIRM, b.FindTextCtrl(kKey2), &m_bDDNSOff);
    b.AddRadioBind(KEY_DDNS_PROVIDER, b.FindRadioButton(kCustom), wxString(kCustom) + "|" + kKestro8, &m_bDDNSOff);
    b.AddBind(KEY_DDNS_SERVER, b.FindTextCtrl(kServer), &m_bKestro8);
    b.AddBatchBind(KEY_DDNS_BATCH, nullptr);
    // The page's binder carries the full set with the key; OnDDNSForgetPassword builds the shorter
    // set on a binder of its own.
    AddDDNSRestricts(b, &m_bDDNSOff, true);
    // These lists spell out names that the constants at the top also hold; a renamed control has
    // to be changed in both places.
    b.AddRelation(new CRelationInfo(1, kEnable,
                                    "m_btnNetwork_DDNSForgetPassword|m_btnNetwork_DDNSRegister|m_btnNetwork_DDNSAdvOpt|"
                                    "m_textCtrlDDNS_HostName|m_textCtrlDDNS_Email|m_textCtrlDDNS_Password|"
                                    "m_textCtrlDDNS_Password2",
                                    2));
    b.AddRelation(new CRelationInfo(1, kCustom, "m_textCtrlDDNS_ServerName|m_textCtrlDDNS_DomainName", 2));
    b.LoadData();
    // Has to follow LoadData, which fills the domain field. It replaces the label's text by the
    // dotted form that the host name needs when the two are joined.
    b.SetControlLabel(kDomainLabel, "." + b.GetControlText(kDomain));
    b.UpdateRelations();
}

// Changes only what is visible. m_bDDNSAdvanced is kept by the callers, which must set it to
// match, or the next click would toggle the wrong way.
void CNX2DlgSetup::ToggleDDNSAdvanced(bool bShow)
{
    if (m_pDDNSBinder == nullptr) {
        return;
    }
    CDataBinder &b = *m_pDDNSBinder;
    if (wxWindow *p = b.FindControl("m_pnlAdvSetting")) {
        p->Show(bShow);
    }
    b.SetControlLabel("m_btnNetwork_DDNSAdvOpt", bShow ? _("Hide Advanced Settings") : _("Advanced Information"));
    if (wxWindow *p = b.FindControl("m_staticTextDDNSHint1")) {
        // The hint and the advanced panel take turns: one is shown while the other is hidden.
        p->Show(!bShow);
    }
    if (m_pnlDDNS != nullptr) {
        m_pnlDDNS->Layout();
    }
}

void CNX2DlgSetup::UpdateDDNSButtons()
{
    if (m_pDDNSBinder == nullptr) {
        return;
    }
    CDataBinder &b = *m_pDDNSBinder;
    // Both requests send the host name and the e-mail address, so the buttons stay disabled while
    // either is empty. The format is checked only when a button is pressed.
    const bool bOn =
        b.IsCheckBoxChecked(kEnable) && !b.GetControlText(kHost).empty() && !b.GetControlText(kEmail).empty();
    const char *const apsz[] = {kRegister, kForget};
    for (const char *psz : apsz) {
        if (wxWindow *p = b.FindControl(psz)) {
            p->Enable(bOn);
        }
    }
}

void CNX2DlgSetup::OnDDNSEnable(wxCommandEvent &)
{
    if (m_pDDNSBinder == nullptr) {
        return;
    }
    // The relations enable or disable the two request buttons by the check box alone;
    // UpdateDDNSButtons must run after them to disable the buttons again when a text is empty.
    m_pDDNSBinder->UpdateRelations();
    m_bDDNSOff = !m_pDDNSBinder->IsCheckBoxChecked(kEnable);
    UpdateDDNSButtons();
}

void CNX2DlgSetup::OnDDNSHostChanged(wxCommandEvent &)
{
    UpdateDDNSButtons();
}

void CNX2DlgSetup::OnDDNSDomainChanged(wxCommandEvent &)
{
    if (m_pDDNSBinder != nullptr) {
        // The label is part of the name that gets registered, not mere decoration, so it has to
        // follow each edit of the domain.
        m_pDDNSBinder->SetControlLabel(kDomainLabel, "." + m_pDDNSBinder->GetControlText(kDomain));
    }
}

void CNX2DlgSetup::OnDDNSProviderKestro8(wxCommandEvent &)
{
    if (m_pDDNSBinder == nullptr) {
        return;
    }
    m_pDDNSBinder->UpdateRelations();
    // Only the label changes. The custom domain field keeps its text, from which
    // OnDDNSProviderCustom rebuilds the label when the person switches back.
    m_pDDNSBinder->SetControlLabel(kDomainLabel, Kestro8Suffix());
    m_bKestro8 = true;
}

void CNX2DlgSetup::OnDDNSProviderCustom(wxCommandEvent &)
{
    if (m_pDDNSBinder == nullptr) {
        return;
    }
    m_pDDNSBinder->UpdateRelations();
    m_pDDNSBinder->SetControlLabel(kDomainLabel, "." + m_pDDNSBinder->GetControlText(kDomain));
    m_bKestro8 = false;
}

void CNX2DlgSetup::OnDDNSAdvOpt(wxCommandEvent &)
{
    m_bDDNSAdvanced = !m_bDDNSAdvanced;
    ToggleDDNSAdvanced(m_bDDNSAdvanced);
}

void CNX2DlgSetup::FillDDNSClientInfo(TDDNSClientInfo *ptInfo)
{
    // Clearing the whole record also zeroes the bytes behind each terminator. IsDDNSInfoChanged
    // compares full fields with memcmp, so leftovers there would count as a change.
    std::memset(ptInfo, 0, sizeof *ptInfo);
    if (m_pDDNSBinder == nullptr) {
        return;
    }
    CDataBinder &b = *m_pDDNSBinder;
    const bool bKestro8 = b.IsRadioButtonOn(kKestro8);
    // The provider is read from the radio button itself, not from m_bKestro8, so the result does
    // not depend on the handlers having run.
    CopyToField(bKestro8 ? Kestro8Server() : b.GetControlText(kServer), ptInfo->szServer, sizeof ptInfo->szServer);
    CopyToField(b.GetControlText(kHost) + b.GetControlLabel(kDomainLabel), ptInfo->szHostName,
                sizeof ptInfo->szHostName);
    CopyToField(b.GetControlText(kEmail), ptInfo->szUserNameOrEmail, sizeof ptInfo->szUserNameOrEmail);
    wxString strKey = b.GetControlText(kKey);
    CopyToField(strKey, ptInfo->szPasswordOrKey, sizeof ptInfo->szPasswordOrKey);
    // The local copy of the key is wiped once the record holds it; from there the record's owner
    // has to clear its own copy.
    WipeWxString(strKey);
    const char *pszFirmware = m_pServerKeeper->GetFirmwareVersion();
    const uint8_t *pbyMAC = m_pServerKeeper->GetMacAddress();
    wxASSERT(pszFirmware != nullptr && pbyMAC != nullptr);
    // The assertion is compiled out in release builds, so both pointers are tested again; a
    // missing value leaves its field zero.
    if (pszFirmware != nullptr) {
        // Cut to the record's field, which the memset above terminates.
        std::memcpy(ptInfo->szFirmwareVersion, pszFirmware,
                    strnlen(pszFirmware, sizeof ptInfo->szFirmwareVersion - 1));
    }
    if (pbyMAC != nullptr) {
        std::memcpy(ptInfo->abyMAC, pbyMAC, sizeof ptInfo->abyMAC);
    }
    // Mode 0 registers and mode 1 requests the key. A caller that wants mode 1 must set it after
    // this call, which resets it.
    ptInfo->iMode = 0;
    ptInfo->iTimeout = 30;
}

bool CNX2DlgSetup::IsDDNSInfoChanged()
{
    // Without a registration there is nothing to compare with. False here does not prevent
    // registering: CheckDDNSLeave goes on to it when the device is not registered.
    if (!m_pServerKeeper->IsDDNSRegistered()) {
        return false;
    }
    auto ptNow = std::make_unique<TDDNSClientInfo>();
    FillDDNSClientInfo(ptNow.get());
    const TDDNSClientInfo &a = *ptNow, &r = m_tDDNSRegistered;
    // Only what the person can edit is compared. The firmware version and MAC address are in the
    // record too, but a different firmware alone does not ask for a new registration.
    bool bChanged = std::memcmp(a.szServer, r.szServer, sizeof a.szServer) != 0 ||
                    std::memcmp(a.szHostName, r.szHostName, sizeof a.szHostName) != 0 ||
                    std::memcmp(a.szUserNameOrEmail, r.szUserNameOrEmail, sizeof a.szUserNameOrEmail) != 0 ||
                    std::memcmp(a.szPasswordOrKey, r.szPasswordOrKey, sizeof a.szPasswordOrKey) != 0;
    std::memset(ptNow->szPasswordOrKey, 0, sizeof ptNow->szPasswordOrKey);
    return bChanged;
}

void CNX2DlgSetup::OnDDNSRegister(wxCommandEvent &)
{
    if (m_pDDNSBinder == nullptr || m_pDDNSBinder->CheckRestricts() != 0) {
        return;
    }
    // The record is a member because it outlasts the request: IsDDNSInfoChanged compares the page
    // with what was last filled in here.
    FillDDNSClientInfo(&m_tDDNSRegistered);
    m_tDDNSRegistered.iMode = 0;
    if (!RunDDNSRequest(this, m_pServerKeeper, &m_tDDNSRegistered, _("Register DDNS"),
                        _("The wizard is trying to register the DDNS for you."), &m_nDDNSResult)) {
        // Nothing was sent: a registration that did not happen.
        m_nDDNSResult = -1;
        return;
    }
    // The result stays in m_nDDNSResult after the message, and CheckDDNSLeave reads it right after
    // calling this handler.
    if (m_nDDNSResult != 0) {
        wxString strText;
        CDDNSHelper::GetErrorMessage(m_nDDNSResult, strText);
        NX2_Prompt(strText, _("Register DDNS failed"), wxOK | wxCENTRE);
    } else {
        NX2_Prompt(_("The registration succeeded."), _("Register DDNS"), wxOK | wxCENTRE);
    }
}

void CNX2DlgSetup::OnDDNSForgetPassword(wxCommandEvent &)
{
    if (m_pDDNSBinder == nullptr) {
        return;
    }
    {
        // A temporary binder with only the host and e-mail checks; the page's binder would also
        // demand the key. It is gone at the end of the block, before the request starts.
        CDataBinder check(this);
        AddDDNSRestricts(check, &m_bDDNSOff, false);
        if (check.CheckRestricts() != 0) {
            return;
        }
    }
    // A record and a result of its own keep a key request from disturbing m_tDDNSRegistered and
    // m_nDDNSResult, which describe the registration.
    auto ptInfo = std::make_unique<TDDNSClientInfo>();
    FillDDNSClientInfo(ptInfo.get());
    ptInfo->iMode = 1;
    int iResult = 0;
    bool bRan = RunDDNSRequest(this, m_pServerKeeper, ptInfo.get(), _("Request Key"),
                               _("The wizard is trying to request your DDNS key from the DDNS server."), &iResult);
    // Cleared before bRan is looked at, so the early return is covered as well.
    std::memset(ptInfo->szPasswordOrKey, 0, sizeof ptInfo->szPasswordOrKey);
    if (!bRan) {
        return;
    }
    if (iResult != 0) {
        wxString strText;
        CDDNSHelper::GetErrorMessage(iResult, strText);
        NX2_Prompt(strText, _("Request DDNS key failed"), wxOK | wxCENTRE);
    } else {
        NX2_Prompt(_("Request key successfully. Your registered information has been sent to your registered e-mail "
                     "address."),
                   _("Request DDNS Key"), wxOK | wxCENTRE);
    }
}

// Decides on leaving the page whether to register. *pbRegistered reports that a registration was
// attempted, not that it succeeded; *pbRemain becomes true only when the attempt failed and the
// person chose to stay.
void CNX2DlgSetup::CheckDDNSLeave(bool *pbRegistered, bool *pbRemain)
{
    *pbRemain = false;
    *pbRegistered = false;
    if (m_bDDNSOff) {
        return;
    }
    const bool bWasRegistered = m_pServerKeeper->IsDDNSRegistered();
    // Must be taken before OnDDNSRegister, which overwrites the record it compares with;
    // afterwards the page and the record would match.
    const bool bChanged = IsDDNSInfoChanged();
    if (bWasRegistered) {
        wxString strQuestion;
        // A failed last attempt is asked about even if nothing was edited. With result 0 and no
        // edits there is no question and no request.
        if (m_nDDNSResult != 0) {
            strQuestion = _("Do you want to register DDNS again?");
        } else if (!bChanged) {
            return;
        } else {
            strQuestion =
                _("Your registration information is modified.") + "\n" + _("Do you want to register DDNS again?");
        }
        // Any answer but yes, closing the box included, leaves both outputs false, and the caller
        // moves on without registering.
        if (NX2_Prompt(strQuestion, _("Register DDNS"), wxYES_NO | wxICON_QUESTION) != wxYES) {
            return;
        }
    }
    *pbRegistered = true;
    // The handler ignores its event, so an empty one is enough to run the same path as the button.
    wxCommandEvent evt;
    OnDDNSRegister(evt);
    if (m_nDDNSResult != 0) {
        // CheckAndSave has already stored the page by now, so DDNS is switched off again in the
        // keeper after a failed registration, whether or not the person stays.
        m_pServerKeeper->SetDDNSEnable(0);
        if (NX2_Prompt(_("Do you want to remain on the DDNS settings page?"), _("Register DDNS"),
                       wxYES_NO | wxICON_QUESTION) == wxYES) {
            *pbRemain = true;
        }
    } else {
        m_pServerKeeper->SetDDNSRegistered(true);
    }
}

void CNX2DlgSetup::OnDDNSNext(wxCommandEvent &)
{
    // Nothing moves on until the checks pass and the values are saved; the registration and the
    // pages that follow come after that.
    if (m_pDDNSBinder == nullptr || m_pDDNSBinder->CheckAndSave() != 0) {
        return;
    }
    if (m_bSmartSetup) {
        bool bRegistered = false, bRemain = false;
        CheckDDNSLeave(&bRegistered, &bRemain);
        if (bRegistered && bRemain) {
            return;
        }
    }
    // The following page is appended only when this one is the last so far; GoNextPage at the end
    // then has a page to go to. When later pages already exist, the questions are skipped.
    if (IsLastPage()) {
        AskMobileAccess();
        CServerKeeper &k = *m_pServerKeeper;
        // Wireless is offered only when the device supports it, the network type is not 1 and the
        // dialog has the pages for it; otherwise the summary comes next.
        if (k.IsWirelessSupported() && m_iNetworkType != 1 && HasWirelessPages()) {
            int iAnswer = NX2_Prompt(_("Do you want to setup the wireless configuration for the device?"),
                                     _("Wireless Setup"), wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION);
            if (iAnswer == wxYES) {
                k.SetWirelessSetup(true);
                // The setup mode picks which of the two wireless pages is appended; the wish for
                // wireless is recorded in the keeper first in both cases.
                if (m_bSmartSetup) {
                    ShowWirelessPage();
                } else {
                    ShowWirelessClassicPage();
                }
            } else {
                ShowApplyPage();
                if (iAnswer != wxNO) {
                    return;
                }
            }
        } else {
            ShowApplyPage();
        }
    }
    GoNextPage();
}
