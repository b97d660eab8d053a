// The application object: the owner of everything that lives as long as the
// program (network keeper, scheduler agent, device controller, the list of
// discovered devices, brand filters, title fonts). It tells the unprivileged
// launcher from the privileged working instance, keeps one working instance,
// starts the SDK and runs the whole program inside the modal main dialog.
// Ownership: owns the keeper, the SDK handles, the mutex, the instance
// checker and the fonts; the target dialog and the main dialog are not owned.
// Threads: GUI thread, but for the controller and agent threads the SDK
// starts. Time-outs: the start-up waits for the network detection, which
// bounds itself (see CNetworkKeeper.h); nothing else waits.
#ifndef NX2_NX2APP_H
#define NX2_NX2APP_H

#include <wx/app.h>
#include <wx/font.h>

#include <string>
#include <vector>

#include "CNetworkKeeper.h"
#include "NetworkKeeper.h"
#include "oslayer/OSMutex.h"
#include "servercontroller/ServerManager.h"

class CNX2DlgMain;
class wxSingleInstanceChecker;

wxDECLARE_EVENT(EVT_DEVICE_ADDED, wxCommandEvent);
wxDECLARE_EVENT(EVT_DEVICE_UPDATED, wxCommandEvent);

// How the container is made (ServerController_Initial unless a test replaced it).
typedef SCODE (*PFNX2ControllerInitial)(TServerController **pptOut, TSchedulerAgent *hAgent, uint32_t dwSlotCount,
                                        int32_t iReserved, const TServerControllerVersion *ptVer);

class CNX2AppBase : public wxApp {
public:
    CNX2AppBase();
    virtual ~CNX2AppBase();
    virtual bool OnInit() override { return false; }
    virtual int RunMainDialog() { return 0; }
    // 0; -1 when another instance runs; else the failing SDK call's code.
    virtual int InitInstance();

    // -1 for none (nothing stored), else 0.
    int SetTargetDialog(wxEvtHandler *pTarget);
    void AddBrandFilter(const wxString &strBrand);
    // 1 EVT_DEVICE_ADDED, 2 EVT_DEVICE_UPDATED, else -1.
    static wxEventType GetDeviceEventType(int iKind);
    void OnNetworkKeeperEvent(wxCommandEvent &event);
    void OnDeviceFound(const TNWKeeperDRMServerInfo &tRecord);
    void ClearDeviceList();

    // Null restores ServerController_Initial.
    static void SetControllerInitial(PFNX2ControllerInitial pf);

    std::vector<wxString> m_vecBrandFilters;
    std::vector<TNWKeeperDRMServerInfo> m_vecDevices;  // guarded by m_hAppMutex
    CNetworkKeeper *m_pNetworkKeeper;
    int m_iNetworkType;
    TNWKeeperAdapterInfo m_adapterInfo;
    TSchedulerAgent *m_hSchedulerAgent;
    TServerController *m_hServerController;
    wxEvtHandler *m_pTargetDialog;
    uint8_t m_bUPnPRouterFound;
    uint8_t m_bNetworkConnected;
    uint8_t m_bAllBrands;
    int m_iDeviceCounter;
    TOSMutex m_hAppMutex;
    wxSingleInstanceChecker *m_pInstanceChecker;

private:
    void SendDeviceEvent(wxEventType eType, int iIndex);
};

class CNX2App : public CNX2AppBase {
public:
    CNX2App();
    virtual ~CNX2App();
    virtual bool OnInit() override;
    virtual int RunMainDialog() override;
    virtual int InitInstance() override;

    void OnChar(wxKeyEvent &event);
    void OnKeyUp(wxKeyEvent &event);

    wxFont *m_pTitleFont;  // 12 points bold: first title line of every dialog
    wxFont *m_pTextFont;   // 10 points bold: second title line
    CNX2DlgMain *m_pMainDialog;

    wxDECLARE_EVENT_TABLE();
};

// The argument that marks the privileged working instance.
#define NX2_PRIVILEGED_ARG "run-with-priv"
// The single-instance lock file in the home folder.
#define NX2_LOCK_NAME "Nexaro 2"

// Starts this executable again through the elevation program with the single
// argument "run-with-priv", without waiting for it. 0 when the elevation
// program was started, -1 otherwise.
int RelaunchWithPrivileges();
// Deletes the lock file in the home folder (without a shell); 0 on success.
int RemoveStaleLockFile();
// Deletes the lock file unless its first line names a running process of
// this program's own executable. 1 when it was deleted, 0 when it stays or
// there is none.
int NX2_CheckStaleLock();

// The elevation program (default "/usr/bin/pkexec"; the environment's
// NEXARO2_ELEVATE when set, so a test can put a stand-in there).
std::string NX2_GetElevationProgram();
void NX2_SetElevationProgram(const std::string &strPath);

// The browser opener (default "/usr/bin/xdg-open", NEXARO2_BROWSER when set).
// It runs as the person who started the program (pkexec's PKEXEC_UID) with
// that person's session environment, never as root, and is not waited for.
// 0 when started, -1 otherwise (no such user, cannot start).
int NX2_OpenURLAsUser(const wxString &strURL);
// The home folder of the person who started the program (pkexec's
// PKEXEC_UID); this process's own when it was not started through pkexec;
// empty when that person cannot be found.
std::string NX2_GetInvokingUserHome();
void NX2_SetBrowserProgram(const std::string &strPath);

// The person the program works for: pkexec's PKEXEC_UID when it names
// another user (bOther set, with their groups and home folder), else this
// process itself (its own ids and HOME). 0, or -1 when PKEXEC_UID names no
// user (nothing may then be done for the person).
struct TNX2InvokingUser {
    bool bOther = false;
    unsigned uUid = 0;
    unsigned uGid = 0;
    std::vector<unsigned> vGroups;
    std::string strHome;
};
int NX2_GetInvokingUser(TNX2InvokingUser *ptUser);

#endif
