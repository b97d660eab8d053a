// The firmware-upgrade dialog: pages of the selected devices, the firmware
// choice and the run; its logic is CUpgradeHelper's.
// Ownership: owns the helper; the application is not owned. The caller
// builds it, gives it the devices, calls Create, runs it modally and
// deletes it. Threads: GUI thread. Time-outs: see UpgradeHelper.h.
#ifndef NX2_NX2DLGUPGRADE_H
#define NX2_NX2DLGUPGRADE_H

#include <wx/bookctrl.h>
#include <wx/dialog.h>

#include <vector>

#include "NetworkKeeper.h"

class CNX2App;
class CUpgradeHelper;

class CNX2DlgUpgrade : public wxDialog {
public:
    CNX2DlgUpgrade(CNX2App *pApp, wxWindow *pParent, bool bDerivativeBrand);
    ~CNX2DlgUpgrade() override;
    CNX2DlgUpgrade(const CNX2DlgUpgrade &) = delete;
    CNX2DlgUpgrade &operator=(const CNX2DlgUpgrade &) = delete;

    void SetDeviceList(const std::vector<TNWKeeperDRMServerInfo> &vecDevices);
    // Loads "dlgUpgrade" and builds the pages. 0; -1 when the resource is missing.
    int Create();
    virtual void OnPaint(wxPaintEvent &event);

    CUpgradeHelper *GetHelper() const { return m_pHelper; }

private:
    void OnUpgrade(wxCommandEvent &event);
    void OnSelectFirmware(wxCommandEvent &event);
    void OnPageChanged(wxBookCtrlEvent &event);
    void OnCancel(wxCommandEvent &event);

    CNX2App *m_pApp;
    CUpgradeHelper *m_pHelper;
    bool m_bTitleDrawn;

    wxDECLARE_EVENT_TABLE();
};

// Fills the main window's firmware-upgrade hook (the first device's keeper
// comes from the keeper hooks, NX2_InstallKeeperHooks).
void NX2_InstallUpgradeHooks();

#endif
