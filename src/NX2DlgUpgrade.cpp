// The firmware-upgrade dialog: its resource, its title and its events; the
// main window's hooks that open it.
#include "NX2DlgUpgrade.h"

#include <wx/dcmemory.h>
#include <wx/notebook.h>
#include <wx/statbmp.h>
#include <wx/xrc/xmlres.h>

#include "NX2App.h"
#include "NX2DlgMain.h"
#include "NX2Resources.h"
#include "NX2Utility.h"
#include "ServerKeeper.h"
#include "UpgradeHelper.h"

// clang-format off
wxBEGIN_EVENT_TABLE(CNX2DlgUpgrade, wxDialog)
    EVT_BUTTON(XRCID("m_btnUpgrade"), CNX2DlgUpgrade::OnUpgrade)
    EVT_BUTTON(XRCID("m_btnSelectFirmware"), CNX2DlgUpgrade::OnSelectFirmware)
    EVT_NOTEBOOK_PAGE_CHANGED(XRCID("m_nbUpdateDeviceList"), CNX2DlgUpgrade::OnPageChanged)
    EVT_BUTTON(XRCID("m_btnUpgradeCancel"), CNX2DlgUpgrade::OnCancel)
    EVT_PAINT(CNX2DlgUpgrade::OnPaint)
wxEND_EVENT_TABLE();
// clang-format on

CNX2DlgUpgrade::CNX2DlgUpgrade(CNX2App *pApp, wxWindow *, bool bDerivativeBrand)
    : wxDialog(), m_pApp(pApp), m_pHelper(nullptr), m_bTitleDrawn(false)
{
    // The default wxDialog constructor makes no native window, so the helper gets a dialog without
    // controls here; they exist only after Create. A null application gives it null handles.
    m_pHelper = new CUpgradeHelper(this, pApp != nullptr ? pApp->m_hServerController : nullptr,
                                   pApp != nullptr ? pApp->m_hSchedulerAgent : nullptr, bDerivativeBrand);
}

CNX2DlgUpgrade::~CNX2DlgUpgrade()
{
    // Runs before the wxDialog base destroys the child windows, so the controls still exist while
    // the helper is torn down.
    delete m_pHelper;
}

void CNX2DlgUpgrade::SetDeviceList(const std::vector<TNWKeeperDRMServerInfo> &vecDevices)
{
    m_pHelper->SetDeviceList(vecDevices);
}

int CNX2DlgUpgrade::Create()
{
    // Loads into this already constructed object, so the class's own event table serves the
    // controls. On failure no page is built and the caller still has to delete the dialog.
    if (!wxXmlResource::Get()->LoadDialog(this, nullptr, "dlgUpgrade")) {
        return -1;
    }
    SetIcon(NX2_GetAppIcon());
    m_pHelper->CreatePages();
    // Sizes the dialog only after the helper has added its pages.
    Fit();
    return 0;
}

void CNX2DlgUpgrade::OnPaint(wxPaintEvent &event)
{
    // No wxPaintDC is made here, so the event must go on to the default handling, which validates
    // the window.
    event.Skip();
    // Drawn once into the banner the control shows, so its own painting never covers it.
    wxStaticBitmap *pTitle = dynamic_cast<wxStaticBitmap *>(FindWindow(XRCID("m_bitmapUpgradeTitle")));
    if (m_bTitleDrawn || pTitle == nullptr) {
        return;
    }
    wxBitmap bmpBanner = pTitle->GetBitmap();
    if (!bmpBanner.IsOk()) {
        return;
    }
    wxBitmap bmp(bmpBanner);
    {
        // The inner block ends the DC and so releases the bitmap before SetBitmap uses it.
        wxMemoryDC dc(bmp);
        dc.DrawBitmap(bmpBanner, 0, 0);
        if (m_pApp != nullptr && m_pApp->m_pTitleFont != nullptr) {
            dc.SetFont(*m_pApp->m_pTitleFont);
        }
        dc.SetTextForeground(wxColour(44, 95, 147));
        dc.DrawText(_("Firmware Upgrade"), 20, 35);
        if (m_pApp != nullptr && m_pApp->m_pTextFont != nullptr) {
            dc.SetFont(*m_pApp->m_pTextFont);
        }
        dc.SetTextForeground(wxColour(120, 120, 120));
        dc.DrawText(_("Upgrade the firmware to your device"), 20, 60);
    }
    pTitle->SetBitmap(bmp);
    // Later paints stop at this flag; otherwise the text would be drawn again over a banner that
    // already carries it. The early returns leave it false, so a later paint retries.
    m_bTitleDrawn = true;
}

void CNX2DlgUpgrade::OnUpgrade(wxCommandEvent &event)
{
    m_pHelper->Upgrade(event);
}

void CNX2DlgUpgrade::OnSelectFirmware(wxCommandEvent &event)
{
    m_pHelper->SelectFirmware(event);
}

void CNX2DlgUpgrade::OnPageChanged(wxBookCtrlEvent &event)
{
    m_pHelper->ShowDeviceInfo(event);
}

void CNX2DlgUpgrade::OnCancel(wxCommandEvent &)
{
    EndModal(wxID_CANCEL);
}

void NX2_InstallUpgradeHooks()
{
    TNX2MainCommandHooks &t = NX2_MainCommandHooks();
    t.CreateUpgradeDialog = [](CNX2App *pApp, wxWindow *pParent, CServerKeeper *pFirst,
                               const std::vector<TNWKeeperDRMServerInfo> &vecDevices) -> wxDialog * {
        // The first device's keeper decides for the whole list; without a keeper the brand counts
        // as not derivative.
        bool bDerivative = pFirst != nullptr && pFirst->GetParams().bDerivativeBrand != 0;
        CNX2DlgUpgrade *pDlg = new CNX2DlgUpgrade(pApp, pParent, bDerivative);
        // Must come before Create, which has the helper build the pages.
        pDlg->SetDeviceList(vecDevices);
        if (pDlg->Create() != 0) {
            delete pDlg;
            return nullptr;
        }
        return pDlg;
    };
}
