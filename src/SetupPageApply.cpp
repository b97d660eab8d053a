// The setup's last step: the summary of the steps taken, and Apply, which
// sends everything the pages saved and waits for the device to come back.
#include <wx/busyinfo.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "DataBinder.h"
#include "NX2DlgMain.h"
#include "NX2DlgSetup.h"
#include "NX2Prompt.h"
#include "NX2Utility.h"

namespace {

// The default starter. It has the shape of PFStartApplyWorker so that SetApplyWorkerStarter can
// put another function in its place; a return other than 0 means the worker did not start.
int StartApplyWorker(ThreadHelper<CServerKeeper> *pThread, std::atomic<int> *pbDone, int *piResult)
{
    return StartThreadHelper(pThread, pbDone, piResult);
}

// Process-wide, not per dialog: a starter or step set once holds for every later Apply until null
// or 0 restores the default.
CNX2DlgSetup::PFStartApplyWorker g_pfStartApply = StartApplyWorker;
unsigned g_uApplyStepMs = 500;

}  // namespace

void CNX2DlgSetup::SetApplyWorkerStarter(PFStartApplyWorker pf)
{
    g_pfStartApply = pf != nullptr ? pf : StartApplyWorker;
}

void CNX2DlgSetup::SetApplyWaitStepMs(unsigned uMs)
{
    g_uApplyStepMs = uMs != 0 ? uMs : 500;
}

void CNX2DlgSetup::ShowApplyPage()
{
    // Each row ties a picture and its label to the flag of one step. The flags are read when this
    // table is built, so the summary shows the steps as they stood at this call.
    struct {
        const char *pszBitmap;
        const char *pszLabel;
        bool bShow;
    } at[] = {
        {"m_bitmapApply_System", "m_staticTextApply_System", m_bStepSystem},
        {"m_bitmapApply_PPPoE", "m_staticTextApply_PPPoE", m_bStepPPPoE},
        {"m_bitmapApply_Network", "m_staticTextApply_Network", m_bStepNetwork},
        {"m_bitmapApply_UPnP", "m_staticTextApply_UPnP", m_bStepPorts},
        {"m_bitmapApply_DDNS", "m_staticTextApply_DDNS", m_bStepDDNS},
        {"m_bitmapApply_Wireless", "m_staticTextApply_Wireless", m_bStepWireless},
    };
    for (const auto &t : at) {
        // The two controls are looked up and tested separately, so a layout lacking one of them
        // still shows or hides the other.
        wxWindow *pBitmap = DataBinder_FindByName(this, t.pszBitmap);
        wxWindow *pLabel = DataBinder_FindByName(this, t.pszLabel);
        if (pBitmap != nullptr) {
            pBitmap->Show(t.bShow);
        }
        if (pLabel != nullptr) {
            pLabel->Show(t.bShow);
        }
    }
    wxWindow *pSystem = DataBinder_FindByName(this, "m_staticTextApply_System");
    if (pSystem != nullptr) {
        pSystem->SetLabel(m_bSmartSetup ? _("System") : _("System/Date/Time"));
    }
    wxWindow *pInfo = DataBinder_FindByName(this, "m_staticTextApply_Info1");
    if (pInfo != nullptr && pInfo->GetContainingSizer() != nullptr) {
        // Showing, hiding and relabelling do not move the neighbours; the sizer has to be laid out
        // again to close the gaps.
        pInfo->GetContainingSizer()->Layout();
    }
    AppendPage(m_pnlApply, ">> Apply", false, &m_bStepApply);
}

void CNX2DlgSetup::OnApply(wxCommandEvent &)
{
    // Both outlive the worker: the wait returns only once the job set the
    // done word, and the job bounds its own time (its waits are settings).
    std::atomic<int> bDone{0};
    int iResult = 0;
    int iStep = 0;
    // The job receives the address of iStep as an integer, so iStep, like the two words above,
    // must stay in this frame until the wait has ended.
    ThreadHelper<CServerKeeper> *pThread = new ThreadHelper<CServerKeeper>(
        m_pServerKeeper, &CServerKeeper::UpdateServerInfo, (intptr_t)&iStep, &bDone, &iResult);
    if (g_pfStartApply(pThread, &bDone, &iResult) != 0) {
        // Nothing was sent; the settings stay in the dialog for another try.
        NX2_Prompt(_("Applying settings to the device could not be started. Please try again."),
                   _("Apply Setting Status"), wxOK);
        return;
    }
    WaitWithProgressDialog(this, 500, g_uApplyStepMs, _("Apply Settings"),
                           _("Applying settings to the device is in progress, please wait for a few minutes."), &bDone,
                           false);
    // EndModal only asks the dialog's loop to stop; ShowModal returns to its caller after this
    // handler does. The dialog therefore still exists as parent for the windows below. The end
    // code is the same for success and failure, so the caller cannot tell them apart by it.
    EndModal(NX2_SETUP_END_CODE);
    // Read only after the wait, when the worker no longer writes it.
    if (iResult != 0) {
        NX2_Prompt(_("Applying settings to the device failed!"), _("Apply Setting Status"), wxOK);
        return;
    }
    NX2_Prompt(_("Applying settings to the device succeeded!"), _("Apply Setting Status"), wxOK);
    const TNX2MainCommandHooks &tHooks = NX2_MainCommandHooks();
    // With no hook installed the success message is the last thing shown.
    if (!tHooks.CreateAccessInfoDialog) {
        return;
    }
    wxBusyInfo busy(_("Loading information from the device, please wait for a few seconds"), this);
    wxDialog *pAccess = tHooks.CreateAccessInfoDialog(m_pApp, this, m_pServerKeeper);
    if (pAccess != nullptr) {
        pAccess->ShowModal();
        // Top-level windows are removed with Destroy rather than delete, so that events still
        // pending for them are dealt with first.
        pAccess->Destroy();
    }
}
