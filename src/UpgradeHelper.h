// The logic of the firmware-upgrade dialog: one page per selected device,
// the choice and checks of a firmware file, and the run that upgrades every
// device at once (one keeper and one worker per device) under a progress
// dialog, with a message per failed device and a summary.
// Ownership: owns the copies of the device records; the dialog, the
// controller and the scheduler agent are not owned. The keepers and workers
// of a run live only inside Upgrade.
// Threads: GUI thread only; the run's workers publish only their done flag
// and result. Time-outs: each connection is bounded by the keeper's
// settings; each worker by the upgrade layer (its idle time-out per step and
// its reboot wait), so the progress wait, which has no bound of its own,
// ends when the last worker does. Windows paint throughout.
#ifndef NX2_UPGRADEHELPER_H
#define NX2_UPGRADEHELPER_H

#include <wx/bookctrl.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "NetworkKeeper.h"
#include "servercontroller/ServerManager.h"

class CUpgradeHelper {
public:
    CUpgradeHelper(wxDialog *pDialog, TServerController *hServerController, TSchedulerAgent *hSchedulerAgent,
                   bool bDerivativeBrand);

    // Replaces the list with copies of the records.
    void SetDeviceList(const std::vector<TNWKeeperDRMServerInfo> &vecDevices);
    void CreatePages();
    void ShowDeviceInfo(wxBookCtrlEvent &event);
    void SelectFirmware(wxCommandEvent &event);
    void Upgrade(wxCommandEvent &event);

    // The checks of SelectFirmware on a chosen file. true when it was accepted.
    bool CheckFirmware(const wxString &strPath);
    // Natural order of version parts: runs of digits as numbers, the rest
    // byte by byte. <0, 0, >0.
    static int CompareVersions(const char *pszA, const char *pszB);

    wxDialog *m_pDialog;
    std::vector<TNWKeeperDRMServerInfo> m_vecDevices;
    TServerController *m_hServerController;
    TSchedulerAgent *m_hSchedulerAgent;
    char m_szFirmwareVersion[32];
    uint8_t m_bUpgraded;
    uint8_t m_bDerivativeBrand;

    // Per device: the last run upgraded it (its page then shows the new version).
    std::vector<uint8_t> m_vecUpgradedDevice;
    // The progress loop's step (1000 ms); tests shorten it.
    unsigned m_uTickMs;
    // Chooses the file (null: the file dialog); false for anything but OK.
    std::function<bool(wxString *)> m_fnChooseFile;
    // The last run: devices started, and the progress dialog's last message.
    int m_iStarted;
    wxString m_strProgressMessage;

private:
    void ShowPage(size_t uPage);
    void Refuse(const wxString &strText, bool bEmptyPath);
};

#endif
