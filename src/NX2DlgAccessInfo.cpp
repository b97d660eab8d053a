/*
 * Fills a dialog loaded from XRC resources with the links and status texts that CAccessInfoHelper
 * works out for one device. The constructor builds the helper but leaves the links empty, so
 * ShowAccessLinks has to follow before the dialog is shown, as the hook at the end does. The three
 * text groups it fetches stay in the members and later serve the warning buttons. Status texts are
 * fetched only when the advanced panel is opened. Controls are looked up by resource name, and the
 * direct lookups here tolerate one that is missing.
 */
#include "NX2DlgAccessInfo.h"

#include <wx/bmpbuttn.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <cstdlib>

#include "DataBinder.h"
#include "NX2App.h"
#include "NX2DlgMain.h"
#include "NX2Prompt.h"
#include "NX2Resources.h"
#include "NX2Utility.h"
#include "ServerKeeper.h"

namespace {

// Unlike assert, this check also stays in builds with NDEBUG. The caller passes the expression
// text and the line number to print.
void Require(bool bOk, const char *pszExpr, unsigned uLine)
{
    if (!bOk) {
        std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", "NX2DlgAccessInfo", uLine, pszExpr);
        std::abort();
    }
}

// Null when the control is missing or is of another class, so callers test the result.
template <class T> T *Control(wxWindow *pParent, const char *pszName)
{
    return wxDynamicCast(pParent->FindWindow(XRCID(pszName)), T);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CNX2DlgAccessInfo, wxDialog)
    EVT_BUTTON(XRCID("m_btnAccessInfoExit"), CNX2DlgAccessInfo::OnExit)
    EVT_BUTTON(XRCID("m_btnAdvInfo"), CNX2DlgAccessInfo::OnAdvInfo)
    EVT_BUTTON(XRCID("m_btnAddToFavorite"), CNX2DlgAccessInfo::OnAddToFavorite)
    EVT_BUTTON(XRCID("m_btnExportDesktop"), CNX2DlgAccessInfo::OnExportDesktop)
    EVT_BUTTON(XRCID("m_bbtnWarnHome"), CNX2DlgAccessInfo::OnWarnHome)
    EVT_BUTTON(XRCID("m_bbtnWarnInternet"), CNX2DlgAccessInfo::OnWarnInternet)
    EVT_BUTTON(XRCID("m_bbtnWarnMobile"), CNX2DlgAccessInfo::OnWarnMobile)
    EVT_HYPERLINK(wxID_ANY, CNX2DlgAccessInfo::OnLink)
    EVT_PAINT(CNX2DlgAccessInfo::OnPaint)
wxEND_EVENT_TABLE();
// clang-format on

CNX2DlgAccessInfo::CNX2DlgAccessInfo(CNX2App *pApp, CServerKeeper *pServer)
{
    Require(nullptr != pApp, "NULL != pApp", 98);
    Require(nullptr != pServer, "NULL != pServer", 99);
    // The base was default-constructed, so the window and its controls exist only from here on;
    // every FindWindow has to come later.
    wxXmlResource::Get()->LoadDialog(this, nullptr, "dlgAccessInfo");
    SetIcon(NX2_GetAppIcon());
    m_pDataBinder = new CDataBinder(this);
    m_pApp = pApp;
    m_pServerKeeper = pServer;
    // Stays 0 when there is no network keeper, and the helper is then told that no router was
    // found.
    char cRouter = 0;
    if (pApp->m_pNetworkKeeper != nullptr)
        pApp->m_pNetworkKeeper->HasUPnPRouter(&cRouter);
    m_pAccessInfoHelper =
        new CAccessInfoHelper(pServer, pApp->m_iNetworkType, pApp->m_bNetworkConnected != 0, cRouter != 0);
    // A sizer has no window id to search for, so it is reached through a control that lies in it.
    // Relayout accepts the null left when that control is missing.
    wxWindow *pHome = FindWindow(XRCID("m_staticTextAccessFromHome"));
    m_pLinkSizer = pHome != nullptr ? pHome->GetContainingSizer() : nullptr;
    ShowAdvancedInfo(false);
}

CNX2DlgAccessInfo::~CNX2DlgAccessInfo()
{
    delete m_pAccessInfoHelper;
    delete m_pDataBinder;
}

// The inner sizer is laid out first; SetSizeHints then fits the dialog to its top sizer and makes
// that its smallest size. This is how the dialog grows and shrinks with the advanced panel.
void CNX2DlgAccessInfo::Relayout(wxSizer *pSizer)
{
    if (pSizer != nullptr)
        pSizer->Layout();
    if (GetSizer() != nullptr)
        GetSizer()->SetSizeHints(this);
}

void CNX2DlgAccessInfo::ShowAccessLinks()
{
    m_pAccessInfoHelper->GetHomeLink(m_astrHomeLink);
    m_pAccessInfoHelper->GetInternetLink(m_astrInternetLink);
    m_pAccessInfoHelper->GetMobileLink(m_astrMobileLink);
    // Ties each link's warning button, hyperlink control, text group and member pointer together,
    // so the loops below treat home, Internet and mobile alike.
    const struct {
        const char *pszButton;
        const char *pszLink;
        const wxString *astrGroup;
        wxHyperlinkCtrl **ppLink;
    } at[] = {
        {"m_bbtnWarnHome", "m_wxlinkHome", m_astrHomeLink, &m_pLinkHome},
        {"m_bbtnWarnInternet", "m_wxlinkInternet", m_astrInternetLink, &m_pLinkInternet},
        {"m_bbtnWarnMobile", "m_wxlinkMobile", m_astrMobileLink, &m_pLinkMobile},
    };
    for (const auto &t : at) {
        wxWindow *pButton = FindWindow(XRCID(t.pszButton));
        // A button shows only when its group has a warning, so a click never opens an empty
        // prompt.
        if (pButton != nullptr)
            pButton->Show(!t.astrGroup[ACCESS_WARNING].empty());
    }
    for (const auto &t : at) {
        *t.ppLink = Control<wxHyperlinkCtrl>(this, t.pszLink);
        SetLink(*t.ppLink, t.astrGroup);
    }
    // One layout at the end covers all the labels and buttons changed above.
    Relayout(m_pLinkSizer);
}

void CNX2DlgAccessInfo::SetLink(wxHyperlinkCtrl *pLink, const wxString *astrGroup)
{
    if (pLink == nullptr)
        return;
    pLink->SetURL(astrGroup[ACCESS_URL]);
    pLink->SetLabel(astrGroup[ACCESS_LABEL]);
    // An empty tooltip removes the old one, which would otherwise outlive a refill of the same
    // control.
    if (astrGroup[ACCESS_TOOLTIP].empty())
        pLink->UnsetToolTip();
    else
        pLink->SetToolTip(astrGroup[ACCESS_TOOLTIP]);
    pLink->Show();
    pLink->Refresh(true);
}

void CNX2DlgAccessInfo::ShowStatusTexts()
{
    // One string serves all the texts, so each has to be put into its label before the next is
    // fetched.
    wxString str;
    m_pAccessInfoHelper->GetNetworkTypeText(str);
    m_pDataBinder->SetControlLabel("m_staticStatus_NetworkType", str);
    m_pAccessInfoHelper->GetUPnPStatusText(str);
    m_pDataBinder->SetControlLabel("m_staticTextStatus_UPnP", str);
    m_pAccessInfoHelper->GetPortListText(str);
    m_pDataBinder->SetControlLabel("m_staticTextStatus_UPnPPort", str);
    m_pAccessInfoHelper->GetDDNSStatusText(str);
    m_pDataBinder->SetControlLabel("m_staticTextStatus_DDNS", str);
    m_pAccessInfoHelper->GetPPPoEStatusText(str);
    m_pDataBinder->SetControlLabel("m_staticTextStatus_PPPoE", str);
    m_pAccessInfoHelper->GetWirelessStatusText(str);
    m_pDataBinder->SetControlLabel("m_staticTextStatus_Wireless", str);
}

// Sets the state itself rather than toggling it, so the constructor can use it to start with the
// panel hidden. The button's label names what the next click will do.
void CNX2DlgAccessInfo::ShowAdvancedInfo(bool bShow)
{
    m_bShowAdvanced = bShow;
    wxWindow *pPanel = FindWindow(XRCID("m_pnlAccessInfoAdv"));
    if (pPanel != nullptr)
        pPanel->Show(bShow);
    wxButton *pButton = Control<wxButton>(this, "m_btnAdvInfo");
    if (pButton != nullptr)
        pButton->SetLabel(bShow ? _("Hide advanced information") : _("Advanced information"));
    wxWindow *pInfo = FindWindow(XRCID("m_staticTextAccessInfo_Info1"));
    Relayout(pInfo != nullptr ? pInfo->GetContainingSizer() : nullptr);
}

// EndModal requires that the dialog was run with ShowModal. It does not delete the dialog; that is
// left to whoever created it.
void CNX2DlgAccessInfo::OnExit(wxCommandEvent &)
{
    EndModal(wxID_OK);
}

void CNX2DlgAccessInfo::OnAdvInfo(wxCommandEvent &)
{
    // Flipped first, so the device is asked only on opening: the first click turns false to true
    // and loads the texts, the second just hides the panel, the third loads them anew.
    m_bShowAdvanced = !m_bShowAdvanced;
    if (m_bShowAdvanced) {
        // The busy window lives only in this block and is gone before the panel is shown and the
        // dialog resized.
        wxBusyInfo busy(_("Loading information from the device..."), this);
        ShowStatusTexts();
    }
    ShowAdvancedInfo(m_bShowAdvanced);
}

void CNX2DlgAccessInfo::OnAddToFavorite(wxCommandEvent &)
{
    NX2_Prompt(_("This platform doesn't support this function."), _("Platform Information"), wxOK | wxCENTRE);
}

void CNX2DlgAccessInfo::OnExportDesktop(wxCommandEvent &)
{
    m_pAccessInfoHelper->ExportHtmlFile();
}

// Shows the text stored by the last ShowAccessLinks; the device is not asked again.
void CNX2DlgAccessInfo::ShowWarning(const wxString *astrGroup)
{
    NX2_Prompt(astrGroup[ACCESS_WARNING], _("Access warning"), wxOK | wxCENTRE);
}

void CNX2DlgAccessInfo::OnWarnHome(wxCommandEvent &)
{
    ShowWarning(m_astrHomeLink);
}

void CNX2DlgAccessInfo::OnWarnInternet(wxCommandEvent &)
{
    ShowWarning(m_astrInternetLink);
}

void CNX2DlgAccessInfo::OnWarnMobile(wxCommandEvent &)
{
    ShowWarning(m_astrMobileLink);
}

// One handler serves all three links, since the event table binds it to wxID_ANY. The address is
// the one SetLink stored in the control.
void CNX2DlgAccessInfo::OnLink(wxHyperlinkEvent &event)
{
    // Not skipped: the toolkit's own handling would start the browser as root.
    if (!event.GetURL().empty())
        NX2_OpenURLAsUser(event.GetURL());
}

void CNX2DlgAccessInfo::OnPaint(wxPaintEvent &event)
{
    event.Skip();
    // Drawn into the banner the control shows, so its own painting never
    // covers the title.
    wxStaticBitmap *pTitle = Control<wxStaticBitmap>(this, "m_bitmapAccessInfoTitle");
    // Until a valid banner is found the flag stays clear, so a later paint tries again.
    if (m_bTitleDrawn || pTitle == nullptr)
        return;
    wxBitmap bmpBanner = pTitle->GetBitmap();
    if (!bmpBanner.IsOk())
        return;
    wxBitmap bmp(bmpBanner.GetWidth(), bmpBanner.GetHeight());
    {
        // The inner block ends the memory DC before SetBitmap, because a bitmap should not be used
        // elsewhere while it is still selected into a DC.
        wxMemoryDC dc(bmp);
        dc.DrawBitmap(bmpBanner, 0, 0);
        dc.SetTextForeground(wxColour(44, 95, 147));
        // Without the application's font the text is still drawn, in the DC's current font.
        if (m_pApp->m_pTitleFont != nullptr)
            dc.SetFont(*m_pApp->m_pTitleFont);
        dc.DrawText(_("Access Information"), 20, 35);
        dc.SetTextForeground(wxColour(120, 120, 120));
        if (m_pApp->m_pTextFont != nullptr)
            dc.SetFont(*m_pApp->m_pTextFont);
        dc.DrawText(_("Access the device everywhere"), 20, 60);
    }
    pTitle->SetBitmap(bmp);
    // Without this flag every paint would draw the titles over the last result and set a new
    // bitmap.
    m_bTitleDrawn = true;
}

void NX2_InstallAccessInfoHooks()
{
    TNX2MainCommandHooks &t = NX2_MainCommandHooks();
    // The window argument is unused, as the dialog is loaded without a parent. The links are
    // filled before the return, so the caller gets a dialog that is ready to run.
    t.CreateAccessInfoDialog = [](CNX2App *pApp, wxWindow *, CServerKeeper *pKeeper) -> wxDialog * {
        CNX2DlgAccessInfo *pDlg = new CNX2DlgAccessInfo(pApp, pKeeper);
        pDlg->ShowAccessLinks();
        return pDlg;
    };
}
