// The setup pages whose own files have not landed yet: PPPoE, ports, DDNS
// and wireless. Their Has*Page answers no, so the flow passes over them, and
// their handlers do nothing. A page's own file replaces its group here.
#include <wx/listctrl.h>

#include "NX2DlgSetup.h"

// Wireless (smart and classic pages, the status page).
bool CNX2DlgSetup::HasWirelessPages() const
{
    return false;
}
void CNX2DlgSetup::ShowWirelessPage() {}
void CNX2DlgSetup::ShowWirelessClassicPage() {}
void CNX2DlgSetup::ShowWirelessStatusPage() {}
void CNX2DlgSetup::OnWirelessNext(wxCommandEvent &) {}
void CNX2DlgSetup::OnWirelessClassicNext(wxCommandEvent &) {}
void CNX2DlgSetup::OnSiteSurvey(wxCommandEvent &) {}
void CNX2DlgSetup::OnWirelessUnplugNext(wxCommandEvent &) {}
void CNX2DlgSetup::OnSiteListSelected(wxListEvent &) {}
void CNX2DlgSetup::OnSiteListDeselected(wxListEvent &) {}
void CNX2DlgSetup::OnSiteListColumnClick(wxListEvent &) {}
void CNX2DlgSetup::OnWirelessModeChoice(wxCommandEvent &) {}
void CNX2DlgSetup::OnEncryptChoice(wxCommandEvent &) {}
