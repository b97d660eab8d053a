// The setup pages whose own files have not landed yet: PPPoE, ports, DDNS
// and wireless. Their Has*Page answers no, so the flow passes over them, and
// their handlers do nothing. A page's own file replaces its group here.
#include <wx/listctrl.h>

#include "NX2DlgSetup.h"

// PPPoE.
bool CNX2DlgSetup::HasPPPoEPage() const
{
    return false;
}
void CNX2DlgSetup::ShowPPPoEPage()
{
}
void CNX2DlgSetup::OnPPPoETest(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnPPPoENext(wxCommandEvent &)
{
}

// Ports.
bool CNX2DlgSetup::HasUPnPPage() const
{
    return false;
}
void CNX2DlgSetup::ShowUPnPPage()
{
}
void CNX2DlgSetup::OnAutoUPnP(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnManualUPnP(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnUPnPNext(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnRTPVideoPortChanged(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnRTPAudioPortChanged(wxCommandEvent &)
{
}

// DDNS.
bool CNX2DlgSetup::HasDDNSPage() const
{
    return false;
}
void CNX2DlgSetup::ShowDDNSPage()
{
}
void CNX2DlgSetup::OnDDNSNext(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnDDNSRegister(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnDDNSForgetPassword(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnDDNSAdvOpt(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnDDNSProviderKestro8(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnDDNSProviderCustom(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnDDNSEnable(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnDDNSHostChanged(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnDDNSDomainChanged(wxCommandEvent &)
{
}

// Wireless (smart and classic pages, the status page).
bool CNX2DlgSetup::HasWirelessPages() const
{
    return false;
}
void CNX2DlgSetup::ShowWirelessPage()
{
}
void CNX2DlgSetup::ShowWirelessClassicPage()
{
}
void CNX2DlgSetup::ShowWirelessStatusPage()
{
}
void CNX2DlgSetup::OnWirelessNext(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnWirelessClassicNext(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnSiteSurvey(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnWirelessUnplugNext(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnSiteListSelected(wxListEvent &)
{
}
void CNX2DlgSetup::OnSiteListDeselected(wxListEvent &)
{
}
void CNX2DlgSetup::OnSiteListColumnClick(wxListEvent &)
{
}
void CNX2DlgSetup::OnWirelessModeChoice(wxCommandEvent &)
{
}
void CNX2DlgSetup::OnEncryptChoice(wxCommandEvent &)
{
}
