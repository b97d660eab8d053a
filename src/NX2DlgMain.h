// The main window: the list of devices found on the LAN and the commands on
// them (search, smart and manual setup, access information, firmware
// upgrade, restore defaults, About). It receives the application's device
// events and the keys the application forwards from every window.
// Ownership: owns its bitmaps, the list helper and, while a command runs,
// the command's keeper and child dialog; the application is not owned.
// Threads: GUI thread only. Time-outs: a search shows its progress for
// m_uSearchSteps x m_uSearchStepMs (5 s); Restore waits for its worker,
// which the keeper bounds, under a progress dialog.
#ifndef NX2_NX2DLGMAIN_H
#define NX2_NX2DLGMAIN_H

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>

#include <functional>
#include <vector>

#include "NetworkKeeper.h"

class CNX2App;
class CServerKeeper;
class CDeviceListHelper;

// What the device commands need of the device keeper and of the dialogs
// built over it. A hook left empty counts as "no keeper" (the command ends
// as after a failed connection) or "no dialog". The keeper's side fills
// these (NX2_MainCommandHooks) before the main dialog is built.
struct TNX2MainCommandHooks {
    // Connects and loads the device (asking for its password when needed).
    std::function<CServerKeeper *(CNX2App *, const TNWKeeperDRMServerInfo &)> CreateForDevice;
    // Connects only, from the record's connection information.
    std::function<CServerKeeper *(CNX2App *, const TNWKeeperDRMServerInfo &)> CreateAndConnect;
    std::function<void(CServerKeeper *)> DeleteKeeper;
    // Runs on a worker thread; 0 when the device restored its defaults.
    std::function<int(CServerKeeper *)> RestoreDefault;
    // The setup dialog with its network type set and its pages built.
    std::function<wxDialog *(CNX2App *, wxWindow *pParent, CServerKeeper *, int bSmartSetup, int iNetworkType)>
        CreateSetupDialog;
    // The access-information dialog with its links shown.
    std::function<wxDialog *(CNX2App *, wxWindow *pParent, CServerKeeper *)> CreateAccessInfoDialog;
    // The upgrade dialog over the selected records (the first one's keeper given).
    std::function<wxDialog *(CNX2App *, wxWindow *pParent, CServerKeeper *,
                             const std::vector<TNWKeeperDRMServerInfo> &)>
        CreateUpgradeDialog;
};

// The process-wide hooks each new main dialog copies.
TNX2MainCommandHooks &NX2_MainCommandHooks();
// Fills the keeper hooks (connect, release, restore) from the device keeper.
void NX2_InstallKeeperHooks();

class CNX2DlgMain : public wxDialog {
public:
    explicit CNX2DlgMain(CNX2App *pApp);
    virtual ~CNX2DlgMain();

    void EnableButtons(bool bSmartSetup, bool bSetup, bool bSearch, bool bAccessInfo, bool bUpgrade, bool bRestore);
    int HideMoreOptions();

    void OnSetup(wxCommandEvent &event);
    void OnSmartSetup(wxCommandEvent &event);
    void OnAccessInfo(wxCommandEvent &event);
    void OnSearch(wxCommandEvent &event);
    void OnUpgrade(wxCommandEvent &event);
    void OnRestore(wxCommandEvent &event);
    void OnAbout(wxCommandEvent &event);
    void OnListItemDeselected(wxListEvent &event);
    void OnListItemSelected(wxListEvent &event);
    void OnListColClick(wxListEvent &event);
    void OnListItemActivated(wxListEvent &event);
    void OnNetworkTypeChoice(wxCommandEvent &event);
    void OnMoreOptions(wxCommandEvent &event);
    void OnChar(wxKeyEvent &event);
    void OnKeyUp(wxKeyEvent &event);
    void OnInitDialog(wxInitDialogEvent &event);
    void OnDeviceAdded(wxCommandEvent &event);
    void OnDeviceUpdated(wxCommandEvent &event);
    virtual void ShowListTitle(wxPaintEvent &event);

    // The setup dialog the key-up handler reads while Setup runs.
    wxWindow *GetSetupDialog() const { return m_pDlgSetup; }
    CDeviceListHelper *GetDeviceList() const { return m_pDeviceList; }

    CServerKeeper *m_pServerKeeper;
    wxDialog *m_pDlgSetup;
    wxDialog *m_pDlgAccessInfo;
    wxDialog *m_pDlgUpgrade;
    unsigned char m_bMoreOptions;
    CNX2App *m_pApp;
    int m_bSmartSetup;
    wxBitmap *m_bmpArrowUp;
    wxBitmap *m_bmpArrowDown;
    wxBitmap *m_bmpBannerMain;
    CDeviceListHelper *m_pDeviceList;

    TNX2MainCommandHooks m_tHooks;
    // The search's progress: steps of a given length (tests shorten them).
    unsigned m_uSearchSteps;
    unsigned m_uSearchStepMs;
    // Restore's progress steps of 1000 ms.
    unsigned m_uRestoreSteps;

private:
    // Restarts discovery and gives the selected rows' records (copies).
    std::vector<TNWKeeperDRMServerInfo> RestartAndSelect();
    void RestartDiscovery();
    void EnableBySelection();
    void DeleteKeeper();
    void DispatchOwnEvents();

    bool m_bTitleDrawn;

    wxDECLARE_EVENT_TABLE();
};

#endif
