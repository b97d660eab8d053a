#include "NX2App.h"

#include <wx/log.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <cstring>

#include "NX2DlgAccessInfo.h"
#include "NX2DlgMain.h"
#include "NX2DlgSetup.h"
#include "NX2DlgUpgrade.h"
#include "NX2Resources.h"
#include "NX2Settings.h"
#include "NX2Utility.h"
#include "oslayer/OSClock.h"

// clang-format off
wxBEGIN_EVENT_TABLE(CNX2App, CNX2AppBase)
    EVT_CHAR(CNX2App::OnChar)
    EVT_KEY_UP(CNX2App::OnKeyUp)
wxEND_EVENT_TABLE();
// clang-format on

CNX2App::CNX2App() : m_pTitleFont(nullptr), m_pTextFont(nullptr), m_pMainDialog(nullptr)
{
}

CNX2App::~CNX2App()
{
    delete m_pTitleFont;
    m_pTitleFont = nullptr;
    delete m_pTextFont;
    m_pTextFont = nullptr;
}

int CNX2App::InitInstance()
{
    if (CNX2AppBase::InitInstance() != 0) {
        return -1;
    }
    wxXmlResource::Get()->InitAllHandlers();
    InitXmlResource();
    NX2_InstallKeeperHooks();
    NX2_InstallSetupHooks();
    NX2_InstallUpgradeHooks();
    NX2_InstallAccessInfoHooks();
    m_pTitleFont = new wxFont(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
    m_pTextFont = new wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
    return 0;
}

int CNX2App::RunMainDialog()
{
    CNX2DlgMain dlgMain(this);
    m_pMainDialog = &dlgMain;
    SetTargetDialog(&dlgMain);

    CNetworkKeeperUI ui(m_pNetworkKeeper, nullptr, this);
    ui.DetectNetworkType(false);
    // The alias step changes the adapter list the detection reads, so it
    // never runs while the worker runs. Events are dispatched meanwhile, so
    // nothing of the toolkit stalls; the detection bounds its own time.
    uint64_t qwStart = OSClock_GetMs();
    while (OSClock_GetMs() - qwStart < 2000 || !ui.IsDetectDone()) {
        wxYieldIfNeeded();
        wxMilliSleep(10);
    }

    if (ui.AddAliasIP() != 0) {
        delete m_pNetworkKeeper;
        m_pNetworkKeeper = nullptr;
        m_pMainDialog = nullptr;
        m_pTargetDialog = nullptr;
        return 0;
    }
    dlgMain.HideMoreOptions();
    AddBrandFilter("QRLN");
    AddBrandFilter("K7QD");
    AddBrandFilter("QM");
    AddBrandFilter("QR");

    bool bConnected = false, bRouter = false;
    ui.GetDetectResult(&bConnected, &bRouter, &m_adapterInfo, &m_iNetworkType);
    m_bNetworkConnected = bConnected ? 1 : 0;
    m_bUPnPRouterFound = bRouter ? 1 : 0;

    dlgMain.EnableButtons(false, false, false, false, false, false);
    dlgMain.ShowModal();

    // Removes the alias it added and stops discovery, so no device event
    // can reach the dialog after this.
    delete m_pNetworkKeeper;
    m_pNetworkKeeper = nullptr;
    m_pMainDialog = nullptr;
    m_pTargetDialog = nullptr;
    return -1;
}

// Keys that no window handles reach the application object; the main
// dialog sees them all.
void CNX2App::OnChar(wxKeyEvent &event)
{
    if (m_pMainDialog != nullptr) {
        m_pMainDialog->GetEventHandler()->AddPendingEvent(event);
    }
    event.Skip();
}

void CNX2App::OnKeyUp(wxKeyEvent &event)
{
    if (m_pMainDialog != nullptr) {
        m_pMainDialog->GetEventHandler()->AddPendingEvent(event);
    }
    event.Skip();
}

bool CNX2App::OnInit()
{
    NX2_SetLocaleFromEnvironment();
    if (argc < 2) {
        RelaunchWithPrivileges();
        return false;
    }
    if (argv[1] != NX2_PRIVILEGED_ARG) {
        return false;
    }
    NX2_CheckStaleLock();
    std::vector<std::string> vProblems;
    NX2_LoadSettingsFile(NX2_GetSettingsPath(), &vProblems);
    for (const std::string &str : vProblems) {
        wxLogWarning("%s", wxString::FromUTF8(("Settings file " + NX2_GetSettingsPath() + ", " + str).c_str()));
    }
    if (InitInstance() == 0) {
        RunMainDialog();
    }
    // The start-up failures went to the error log: shown before the end.
    wxLog::FlushActive();
    return false;
}
