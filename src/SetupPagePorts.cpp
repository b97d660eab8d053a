// The Ports page of manual setup: UPnP port forwarding by the device, or the
// ports the person forwards on the router by hand.
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <cstdlib>

#include "DataBinder.h"
#include "DataProvider.h"
#include "NX2App.h"
#include "NX2DlgSetup.h"
#include "Restrict.h"

namespace {

// Lets the device forward its ports by UPnP or takes port numbers typed by hand, and checks those
// for range and conflicts. BindUPnPPage ties the controls to the settings and adds the rules;
// nearly all of them hold the address of m_bAutoPortForwarding and are skipped while it is true.
// ShowUPnPPage sets that flag from the loaded radio button, and the two radio handlers keep it
// current until OnUPnPNext checks and saves. While the person types an RTP port, FollowRTP fills
// in the RTCP port beside it.
const char *const kHTTP = "m_textCtrlNetwork_UPnP_HTTPPort";
const char *const kRTSP = "m_textCtrlNetwork_UPnP_RTSPPort";
const char *const kRTPV = "m_textCtrlNetwork_UPnP_RTPVPort";
const char *const kRTCPV = "m_textCtrlNetwork_UPnP_RTCPVPort";
const char *const kRTPA = "m_textCtrlNetwork_UPnP_RTPAPort";
const char *const kRTCPA = "m_textCtrlNetwork_UPnP_RTCPAPort";
const char *const kAuto = "m_radioBtnAutoUPnPPortForwarding";
const char *const kManual = "m_radioBtnManualUPnPPortForwarding";

// The RTCP port is its RTP port plus one, as the device derives it.
void FollowRTP(CDataBinder *pBinder, const char *pszRTP, const char *pszRTCP)
{
    if (pBinder == nullptr) {
        return;
    }
    // Typing 5000 puts 5001 in the RTCP field. Empty text or text without a leading number reads
    // as 0, so the field shows 1 until digits arrive.
    long lValue = std::strtol(pBinder->GetControlText(pszRTP).utf8_str().data(), nullptr, 10);
    pBinder->SetControlText(pszRTCP, wxString::Format("%ld", lValue + 1));
}

}  // namespace

bool CNX2DlgSetup::HasUPnPPage() const
{
    return true;
}

void CNX2DlgSetup::ShowUPnPPage()
{
    // Without an application object the page tells the person that no supporting router was found;
    // one of the two texts is shown, not both.
    const bool bRouter = m_pApp != nullptr && m_pApp->m_bUPnPRouterFound;
    wxWindow *pSupport = DataBinder_FindByName(this, "m_staticSupportIGDInfo");
    wxWindow *pNoSupport = DataBinder_FindByName(this, "m_staticNotSupportIGDInfo");
    if (pSupport != nullptr) {
        pSupport->Show(bRouter);
    }
    if (pNoSupport != nullptr) {
        pNoSupport->Show(!bRouter);
    }
    BindUPnPPage();
    // Has to follow BindUPnPPage, whose LoadData sets the radio buttons. The rules were given the
    // flag's address, so they see this value although they were added earlier.
    m_bAutoPortForwarding = m_pUPnPBinder->IsRadioButtonOn(kAuto);
    AppendPage(m_pnlUPnP, ">> Ports", false, &m_bStepPorts);
}

void CNX2DlgSetup::BindUPnPPage()
{
    // A new binder on each visit keeps binds and rules from piling up on an old one.
    delete m_pUPnPBinder;
    m_pUPnPBinder = new CDataBinder(this);
    CDataBinder &b = *m_pUPnPBinder;
    CServerKeeper &k = *m_pServerKeeper;
    const bool *pbSkip = &m_bAutoPortForwarding;
    b.SetDataProvider(m_pDataProvider);
    b.AddBind(KEY_HTTP_PORT, b.FindTextCtrl(kHTTP), pbSkip);
    const bool bRTSP = k.IsRTSPSupported();
    // Runs parallel to aiKeys: entry i of one belongs to entry i of the other, so a new port goes
    // into both at the same place and the loop's 5 grows with them.
    const char *const apszStreaming[] = {kRTSP, kRTPV, kRTCPV, kRTPA, kRTCPA};
    const int aiKeys[] = {KEY_RTSP_PORT, KEY_RTP_VIDEO_PORT, KEY_RTCP_VIDEO_PORT, KEY_RTP_AUDIO_PORT,
                          KEY_RTCP_AUDIO_PORT};
    for (size_t i = 0; i < 5; ++i) {
        if (bRTSP) {
            b.AddBind(aiKeys[i], b.FindTextCtrl(apszStreaming[i]), pbSkip);
        } else if (wxWindow *p = b.FindControl(apszStreaming[i])) {
            // Without RTSP support the streaming fields stay visible but greyed out, and with no
            // bind they are neither loaded nor saved.
            p->Disable();
        }
    }
    // No skip flag here: the choice between automatic and manual has to be saved in both modes.
    b.AddRadioBind(KEY_UPNP_PORT_FORWARDING, b.FindRadioButton(kAuto), wxString(kAuto) + "|" + kManual, nullptr);

    const wxString strHTTPCaption = _("Invalid UPnP HTTP Port");
    // With an alternate HTTP port two rules apply: one built around the port the device uses now,
    // and the range 1025 to 65535. Otherwise port 80 is accepted beside that range.
    if (k.HasAlternateHTTPPort()) {
        int iPort = 0;
        k.GetHTTPPort(&iPort);
        wxString strMessage = _("The UPnP HTTP port is conflicted with HTTP port %u, please correct the HTTP port "
                                "number.");
        // The number goes in by plain replacement after translation, so a translated text is not
        // used as a format string and a stray percent sign in it does no harm.
        strMessage.Replace("%u", wxString::Format("%u", (unsigned)iPort));
        b.AddRestrict(new CRestrictValue(kHTTP, wxString::Format("%u", (unsigned)iPort), 0, 0, strMessage,
                                         strHTTPCaption, 3, pbSkip));
        b.AddRestrict(new CRestrictValue(kHTTP, 1025, 65535, _("The UPnP HTTP port number must within 1025 ~ 65535"),
                                         strHTTPCaption, 0, pbSkip));
    } else {
        b.AddRestrict(new CRestrictValue(kHTTP, "80", 1025, 65535,
                                         _("The UPnP HTTP port number must be 80 or within 1025 ~ 65535"),
                                         strHTTPCaption, 0, pbSkip));
    }
    if (bRTSP) {
        b.AddRestrict(new CRestrictValue(kRTSP, "554", 1025, 65535,
                                         _("The RTSP port number must be 554 or within 1025 ~ 65535"),
                                         _("Invalid RTSP Port"), 0, pbSkip));
        // The RTCP fields get no range rule of their own. An even RTP port is at most 65534, so
        // the port one above it still fits at 65535.
        b.AddRestrict(new CRestrictValue(kRTPV, 1025, 65535,
                                         _("The RTP Video port number must be even and within 1025 ~ 65535"),
                                         _("Invalid RTP Video Port"), 1, pbSkip));
        b.AddRestrict(new CRestrictValue(kRTPA, 1025, 65535,
                                         _("The RTP Audio port number must be even and within 1025 ~ 65535"),
                                         _("Invalid RTP Audio Port"), 1, pbSkip));
        // RTP video against RTCP audio, and the reverse, need no entry as long as RTP ports are
        // even and each RTCP port is one higher: 5000 and 5001 can meet 5002 and 5003 just where
        // the RTP ports are equal, which the last pair covers.
        const struct {
            const char *pszA;
            const char *pszB;
            const char *pszMessage;
        } atPairs[] = {
            {kHTTP, kRTSP, "The HTTP and RTSP port are conflicted"},
            {kHTTP, kRTPV, "The HTTP and RTP Video port are conflicted"},
            {kHTTP, kRTCPV, "The HTTP and RTCP Video port are conflicted"},
            {kHTTP, kRTPA, "The HTTP and RTP audio port are conflicted"},
            {kHTTP, kRTCPA, "The HTTP and RTCP audio port are conflicted"},
            {kRTSP, kRTPV, "The RTSP and RTP Video port are conflict"},
            {kRTSP, kRTCPV, "The RTSP and RTCP Video port are conflict"},
            {kRTSP, kRTPA, "The RTSP and RTP audio port are conflict"},
            {kRTSP, kRTCPA, "The RTSP and RTCP audio port are conflict"},
            {kRTPA, kRTPV, "The RTP video and RTP audio port are conflict"},
        };
        for (const auto &t : atPairs) {
            b.AddRestrict(
                new CRestrictNonEqual(t.pszA, t.pszB, wxGetTranslation(t.pszMessage), _("Port Conflicts"), pbSkip));
        }
    }
    b.AddRelation(new CRelationInfo(1, kManual, "m_pnlManualPortMapping", 1));
    // The controls must hold the stored values before UpdateRelations, which sets the manual port
    // panel by the kManual button.
    b.LoadData();
    b.UpdateRelations();
}

void CNX2DlgSetup::OnAutoUPnP(wxCommandEvent &)
{
    if (m_pUPnPBinder == nullptr) {
        return;
    }
    // The handler clears the other button itself, and does so before UpdateRelations, because the
    // panel's relation depends on kManual.
    if (wxRadioButton *p = m_pUPnPBinder->FindRadioButton(kManual)) {
        p->SetValue(false);
    }
    m_pUPnPBinder->UpdateRelations();
    m_bAutoPortForwarding = true;
}

void CNX2DlgSetup::OnManualUPnP(wxCommandEvent &)
{
    if (m_pUPnPBinder == nullptr) {
        return;
    }
    if (wxRadioButton *p = m_pUPnPBinder->FindRadioButton(kAuto)) {
        p->SetValue(false);
    }
    m_pUPnPBinder->UpdateRelations();
    // From here on the port rules and binds count again, so the typed numbers must pass before
    // Next leaves the page.
    m_bAutoPortForwarding = false;
}

void CNX2DlgSetup::OnRTPVideoPortChanged(wxCommandEvent &)
{
    // A change event that comes while there is no binder ends at the null check in FollowRTP.
    FollowRTP(m_pUPnPBinder, kRTPV, kRTCPV);
}

void CNX2DlgSetup::OnRTPAudioPortChanged(wxCommandEvent &)
{
    FollowRTP(m_pUPnPBinder, kRTPA, kRTCPA);
}

void CNX2DlgSetup::OnUPnPNext(wxCommandEvent &)
{
    // A nonzero result keeps the person on the page with the fields as typed.
    if (m_pUPnPBinder == nullptr || m_pUPnPBinder->CheckAndSave() != 0) {
        return;
    }
    if (IsLastPage()) {
        ShowDDNSPage();
    }
    GoNextPage();
}
