/*
 * Drives the device list window. Each command on a selected device restarts discovery first, takes
 * the selected records, gets a keeper through the hooks, then shows a modal dialog or runs a
 * worker, and releases the keeper. Setup, Restore and Upgrade end in a fresh search, which empties
 * the list and starts discovery again. Found devices come back as queued events that the list
 * helper consumes, so the queues are drained before the list is cleared or the helper is freed.
 * The number of selected rows decides which buttons are on. The keeper and child dialog members
 * are set only while a command runs.
 */
#include "NX2DlgMain.h"

#include <wx/aboutdlg.h>
#include <wx/bmpbuttn.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <cstdlib>

#include "DeviceListHelper.h"
#include "NX2App.h"
#include "NX2Prompt.h"
#include "NX2Resources.h"
#include "NX2Utility.h"
#include "SimpleDebug.h"
#include "ThreadHelper.h"

// The local static is built on the first call, so the hooks can be filled at any point of
// start-up. A main dialog copies the struct in its constructor, so a hook set after that does not
// reach a dialog that already exists.
TNX2MainCommandHooks &NX2_MainCommandHooks()
{
    static TNX2MainCommandHooks s_tHooks;
    return s_tHooks;
}

namespace {

// The keeper's restore as a worker job.
class CRestoreJob {
public:
    CRestoreJob(const std::function<int(CServerKeeper *)> &fn, CServerKeeper *pKeeper) : m_fn(fn), m_pKeeper(pKeeper) {}
    // An empty hook gives -1, which OnRestore reports as a failed restore because it takes any
    // nonzero result as failure.
    int Run(intptr_t) { return m_fn ? m_fn(m_pKeeper) : -1; }

private:
    std::function<int(CServerKeeper *)> m_fn;
    CServerKeeper *m_pKeeper;
};

// The discovery restart as a worker job.
class CRestartJob {
public:
    CRestartJob(CNetworkKeeper *pKeeper, wxEvtHandler *pTarget) : m_pKeeper(pKeeper), m_pTarget(pTarget) {}
    // Both pointers are borrowed. RestartDiscovery tests the keeper for null before it builds the
    // job, so there is no test here.
    int Run(intptr_t) { return m_pKeeper->RestartDRM(m_pTarget); }

private:
    CNetworkKeeper *m_pKeeper;
    wxEvtHandler *m_pTarget;
};

template <class T> T *Control(wxWindow *pParent, const char *pszName)
{
    // Gives null both when the child is missing and when it is of another class, so callers need
    // only one test for the two cases.
    return wxDynamicCast(pParent->FindWindow(XRCID(pszName)), T);
}

const unsigned kMaxUpgradeDevices = 15;

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CNX2DlgMain, wxDialog)
    EVT_BUTTON(XRCID("m_btnSetup"), CNX2DlgMain::OnSetup)
    EVT_BUTTON(XRCID("m_btnSmartSetup"), CNX2DlgMain::OnSmartSetup)
    EVT_BUTTON(XRCID("m_btnAccessInfo"), CNX2DlgMain::OnAccessInfo)
    EVT_BUTTON(XRCID("m_btnSearch"), CNX2DlgMain::OnSearch)
    EVT_BUTTON(XRCID("m_btnUpgrade"), CNX2DlgMain::OnUpgrade)
    EVT_BUTTON(XRCID("m_btnRestore"), CNX2DlgMain::OnRestore)
    EVT_BUTTON(XRCID("m_btnAbout"), CNX2DlgMain::OnAbout)
    EVT_LIST_ITEM_DESELECTED(XRCID("m_listCtrlDevice"), CNX2DlgMain::OnListItemDeselected)
    EVT_LIST_ITEM_SELECTED(XRCID("m_listCtrlDevice"), CNX2DlgMain::OnListItemSelected)
    EVT_LIST_COL_CLICK(XRCID("m_listCtrlDevice"), CNX2DlgMain::OnListColClick)
    EVT_LIST_ITEM_ACTIVATED(XRCID("m_listCtrlDevice"), CNX2DlgMain::OnListItemActivated)
    EVT_CHOICE(XRCID("m_choiceNetworkType"), CNX2DlgMain::OnNetworkTypeChoice)
    EVT_BUTTON(XRCID("m_btnMoreOptions"), CNX2DlgMain::OnMoreOptions)
    EVT_CHAR(CNX2DlgMain::OnChar)
    EVT_KEY_UP(CNX2DlgMain::OnKeyUp)
    EVT_KEY_DOWN(CNX2DlgMain::OnChar)
    EVT_PAINT(CNX2DlgMain::ShowListTitle)
    EVT_INIT_DIALOG(CNX2DlgMain::OnInitDialog)
wxEND_EVENT_TABLE();
// clang-format on

CNX2DlgMain::CNX2DlgMain(CNX2App *pApp)
    : m_pServerKeeper(nullptr), m_pDlgSetup(nullptr), m_pDlgAccessInfo(nullptr), m_pDlgUpgrade(nullptr),
      m_bMoreOptions(0), m_pApp(pApp), m_bSmartSetup(0), m_bmpArrowUp(nullptr), m_bmpArrowDown(nullptr),
      m_bmpBannerMain(nullptr), m_pDeviceList(nullptr), m_tHooks(NX2_MainCommandHooks()), m_uSearchSteps(100),
      m_uSearchStepMs(50), m_uRestoreSteps(100), m_bTitleDrawn(false)
{
    // The resource is loaded into this object first, because the icon and all later FindWindow
    // calls need the real window and its children.
    wxXmlResource::Get()->LoadDialog(this, nullptr, "dlgMain");
    SetIcon(NX2_GetAppIcon());
    LoadBitmapByName("memory:" NX2_RESOURCE_PREFIX "bitmap_arrowup.bmp", &m_bmpArrowUp, wxBITMAP_TYPE_BMP);
    LoadBitmapByName("memory:" NX2_RESOURCE_PREFIX "bitmap_arrowdown.bmp", &m_bmpArrowDown, wxBITMAP_TYPE_BMP);
    LoadBitmapByName("memory:" NX2_RESOURCE_PREFIX "bitmap_banner_main.bmp", &m_bmpBannerMain, wxBITMAP_TYPE_BMP);
    // The helper gets the address of the application's own device vector, not a copy; without an
    // application it gets null.
    m_pDeviceList = new CDeviceListHelper(pApp != nullptr ? &pApp->m_vecDevices : nullptr, this);
    // These event types come from a call made at run time, so they are connected here and not in
    // the static event table.
    Connect(wxID_ANY, CNX2AppBase::GetDeviceEventType(1), wxCommandEventHandler(CNX2DlgMain::OnDeviceAdded));
    Connect(wxID_ANY, CNX2AppBase::GetDeviceEventType(2), wxCommandEventHandler(CNX2DlgMain::OnDeviceUpdated));
}

CNX2DlgMain::~CNX2DlgMain()
{
    // Device events still queued own their index; let them free it.
    DispatchOwnEvents();
    // The helper has to outlive the draining above: the queued events run OnDeviceAdded and
    // OnDeviceUpdated, and both call m_pDeviceList.
    delete m_bmpArrowUp;
    delete m_bmpArrowDown;
    delete m_bmpBannerMain;
    delete m_pDeviceList;
}

void CNX2DlgMain::EnableButtons(bool bSmartSetup, bool bSetup, bool bSearch, bool bAccessInfo, bool bUpgrade,
                                bool bRestore)
{
    // The two arrays run in step: entry i of abOn belongs to the name at entry i, so they must
    // change together, and the loop bound of 6 with them. With only bSearch and bUpgrade true,
    // entries 2 and 4 are enabled and the other four greyed.
    const char *apszNames[] = {"m_btnSmartSetup", "m_btnSetup",   "m_btnSearch",
                               "m_btnAccessInfo", "m_btnUpgrade", "m_btnRestore"};
    const bool abOn[] = {bSmartSetup, bSetup, bSearch, bAccessInfo, bUpgrade, bRestore};
    for (int i = 0; i < 6; ++i) {
        wxWindow *pButton = FindWindow(XRCID(apszNames[i]));
        if (pButton != nullptr) {
            pButton->Enable(abOn[i]);
        }
    }
}

// Clears the flag, so the next click on the options button takes the opening branch of
// OnMoreOptions. A missing panel is no error, and the result is always 0.
int CNX2DlgMain::HideMoreOptions()
{
    wxWindow *pPanel = FindWindow(XRCID("m_pnlLeftBtn"));
    if (pPanel != nullptr) {
        pPanel->Layout();
    }
    m_bMoreOptions = 0;
    return 0;
}

// Stopping discovery waits for its worker (up to 5 s): on a worker of its
// own. A quick restart (the usual few milliseconds) is simply waited for;
// a longer one keeps the windows painting, with input held off until done.
void CNX2DlgMain::RestartDiscovery()
{
    if (m_pApp == nullptr || m_pApp->m_pNetworkKeeper == nullptr) {
        return;
    }
    // The job, bDone and iResult live in this stack frame while the worker holds pointers to them,
    // so once the worker has started this method must not return before bDone is set.
    CRestartJob job(m_pApp->m_pNetworkKeeper, m_pApp);
    std::atomic<int> bDone(0);
    int iResult = 0;
    ThreadHelper<CRestartJob> *pThread = new ThreadHelper<CRestartJob>(&job, &CRestartJob::Run, 0, &bDone, &iResult);
    // Without a worker the restart runs on this thread. The window stands still until it ends, but
    // callers can still rely on the restart having been carried out.
    if (StartThreadHelper(pThread, &bDone, &iResult) != 0) {
        job.Run(0);
        return;
    }
    // Polls for about 20 x 5 ms = 100 ms without dispatching events, so in the quick case no
    // handler can run in the middle of a command.
    for (int i = 0; i < 20 && bDone.load(std::memory_order_acquire) == 0; ++i) {
        wxMilliSleep(5);
    }
    if (bDone.load(std::memory_order_acquire) != 0) {
        return;
    }
    wxBusyCursor busy;
    // The yield below dispatches events, and a click handled there could start a second command
    // inside this one. The disabler prevents that until it goes out of scope.
    wxWindowDisabler disabler;
    while (bDone.load(std::memory_order_acquire) == 0) {
        wxYieldIfNeeded();
        wxMilliSleep(5);
    }
}

// The selection is read after the restart, because a long restart dispatches events that may
// change the list. The records are copied so that the caller's data does not depend on the list
// while its dialog runs and the list changes. An empty result makes the callers stop.
std::vector<TNWKeeperDRMServerInfo> CNX2DlgMain::RestartAndSelect()
{
    RestartDiscovery();
    std::vector<TNWKeeperDRMServerInfo *> vp;
    m_pDeviceList->GetSelectedDevices(vp);
    std::vector<TNWKeeperDRMServerInfo> v;
    for (TNWKeeperDRMServerInfo *p : vp) {
        v.push_back(*p);
    }
    return v;
}

// The toolkit asserts when asked to process an empty queue.
void CNX2DlgMain::DispatchOwnEvents()
{
    // ProcessPendingEvents handles one event per call and a handler may queue more, so the queue
    // is tested again each round. The cap of 10000 rounds keeps a handler that goes on posting
    // from holding this loop for ever.
    for (int i = 0; i < 10000; ++i) {
        {
            // The inner block gives the lock back before the event is processed:
            // ProcessPendingEvents takes it itself, and other threads need it to post.
            wxCriticalSectionLocker lock(m_pendingEventsLock);
            if (m_pendingEvents == nullptr || m_pendingEvents->IsEmpty()) {
                return;
            }
        }
        ProcessPendingEvents();
    }
}

// The pointer is cleared even when the hook is empty, so no later command meets an old keeper.
// Without a keeper the call does nothing.
void CNX2DlgMain::DeleteKeeper()
{
    if (m_pServerKeeper != nullptr && m_tHooks.DeleteKeeper) {
        m_tHooks.DeleteKeeper(m_pServerKeeper);
    }
    m_pServerKeeper = nullptr;
}

// Builds the list anew in a fixed order: restart discovery, drain the queued events, clear the
// application's records and the rows, start the search. Draining comes before clearing so that
// events of the old search are not left to act on the emptied list.
void CNX2DlgMain::OnSearch(wxCommandEvent &)
{
    // All six buttons go off here and this method does not turn them on again; EnableBySelection
    // does so when a row is selected.
    EnableButtons(false, false, false, false, false, false);
    RestartDiscovery();
    // Events of the old search find nothing to add once the keeper's list is empty.
    for (int i = 0; i < 1000 && wxTheApp != nullptr && wxTheApp->HasPendingEvents(); ++i) {
        wxTheApp->ProcessPendingEvents();
    }
    // The loop above stops after 1000 rounds and is skipped without an application object, so the
    // window's own queue is also drained by itself.
    DispatchOwnEvents();
    if (m_pApp != nullptr) {
        m_pApp->ClearDeviceList();
    }
    m_pDeviceList->SetColumns();
    m_pDeviceList->Clear();
    if (m_pApp == nullptr || m_pApp->m_pNetworkKeeper == nullptr) {
        return;
    }
    m_pApp->m_pNetworkKeeper->StartDRMDiscovery();
    if (!m_pApp->m_bAllBrands) {
        // Nothing in this method sets the flag, so it does not cut the wait short: the steps run
        // out instead, 100 x 50 ms by default, while devices arrive as events.
        std::atomic<int> bDone(0);
        WaitWithProgressDialog(this, m_uSearchSteps, m_uSearchStepMs, _("Search Devices"),
                               _("The wizard is searching your devices, please wait a moment."), &bDone, true);
    }
}

// Opens with a search that shows no progress dialog. OnSearch waits only while m_bAllBrands is 0,
// so the flag is raised for the call and put back to 0 after it. If it is already set, or there is
// no application, OnSearch does not wait anyway. Skip lets wxDialog do its own initialization as
// well.
void CNX2DlgMain::OnInitDialog(wxInitDialogEvent &event)
{
    event.Skip();
    wxCommandEvent evt;
    if (m_pApp == nullptr || m_pApp->m_bAllBrands) {
        OnSearch(evt);
    } else {
        m_pApp->m_bAllBrands = 1;
        OnSearch(evt);
        m_pApp->m_bAllBrands = 0;
    }
}

// Turns the number of selected rows into button states. With no row nothing changes, so moving
// from one row to another does not flash the buttons. With two or more only Search and Upgrade
// stay on, since Upgrade is the one device command that takes several records. With one row all
// are on, Smart Setup subject to the test below.
void CNX2DlgMain::EnableBySelection()
{
    wxListCtrl *pList = m_pDeviceList->GetListCtrl();
    int iSelected = pList != nullptr ? pList->GetSelectedItemCount() : 0;
    if (iSelected == 0) {
        return;
    }
    if (iSelected >= 2) {
        EnableButtons(false, false, true, false, true, false);
        return;
    }
    std::vector<TNWKeeperDRMServerInfo *> v;
    m_pDeviceList->GetSelectedDevices(v);
    uint32_t dwFlags = 0;
    if (!v.empty()) {
        dwFlags = v[0]->dwDeviceFlags;
        // The flags are kept in little-endian order. Bytes 01 00 00 00 read on a big-endian host
        // give 0x01000000, and reversing them gives 1. Only the local copy is reversed; doing it
        // in the record would flip the value at each selection.
        if (!IsLittleEndianHost()) {
            ReverseBytes(&dwFlags, sizeof dwFlags);
        }
    }
    // Smart Setup needs a network type other than 0 and bit 0 of the device flags: flags of 3
    // pass, flags of 2 do not. The type is read at this moment, so a new choice reaches the button
    // at the next selection change.
    bool bSmart = m_pApp != nullptr && m_pApp->m_iNetworkType != 0 && (dwFlags & 1u) != 0;
    EnableButtons(bSmart, true, true, true, true, true);
}

void CNX2DlgMain::OnListItemSelected(wxListEvent &)
{
    EnableBySelection();
}

void CNX2DlgMain::OnListItemDeselected(wxListEvent &)
{
    EnableBySelection();
}

// Serves Smart Setup too, which differs only in m_bSmartSetup. With no selected row, an empty hook
// or a failed connection it returns without a new search. Otherwise it ends in a search however
// the dialog was closed, since the device's settings may have changed.
void CNX2DlgMain::OnSetup(wxCommandEvent &)
{
    std::vector<TNWKeeperDRMServerInfo> v = RestartAndSelect();
    if (v.empty() || !m_tHooks.CreateForDevice) {
        return;
    }
    m_pServerKeeper = m_tHooks.CreateForDevice(m_pApp, v[0]);
    if (m_pServerKeeper == nullptr) {
        return;
    }
    {
        wxBusyInfo busy(_("Loading information from the device, please wait for a few seconds"), this);
        // The member stays set while the dialog is open because OnKeyUp finds the port and domain
        // fields through it. It is cleared after the delete, so later keys are ignored.
        if (m_tHooks.CreateSetupDialog) {
            m_pDlgSetup = m_tHooks.CreateSetupDialog(m_pApp, this, m_pServerKeeper, m_bSmartSetup,
                                                     m_pApp != nullptr ? m_pApp->m_iNetworkType : 0);
        }
        if (m_pDlgSetup != nullptr) {
            m_pDlgSetup->ShowModal();
        }
        DeleteKeeper();
        delete m_pDlgSetup;
        m_pDlgSetup = nullptr;
        wxCommandEvent evt;
        OnSearch(evt);
    }
}

// The flag is 1 only for the length of the call. Early returns in OnSetup come back here as well,
// so a later manual Setup starts with 0.
void CNX2DlgMain::OnSmartSetup(wxCommandEvent &event)
{
    m_bSmartSetup = 1;
    OnSetup(event);
    m_bSmartSetup = 0;
}

// Takes the same course as OnSetup, but with the connect-only hook and without a search at the
// end, so the list is not cleared.
void CNX2DlgMain::OnAccessInfo(wxCommandEvent &)
{
    std::vector<TNWKeeperDRMServerInfo> v = RestartAndSelect();
    if (v.empty() || !m_tHooks.CreateAndConnect) {
        return;
    }
    m_pServerKeeper = m_tHooks.CreateAndConnect(m_pApp, v[0]);
    if (m_pServerKeeper == nullptr) {
        return;
    }
    {
        wxBusyInfo busy(_("Loading information from the device, please wait for a few seconds"), this);
        if (m_tHooks.CreateAccessInfoDialog) {
            m_pDlgAccessInfo = m_tHooks.CreateAccessInfoDialog(m_pApp, this, m_pServerKeeper);
        }
        if (m_pDlgAccessInfo != nullptr) {
            m_pDlgAccessInfo->ShowModal();
            m_pDlgAccessInfo->Close();
        }
        DeleteKeeper();
        delete m_pDlgAccessInfo;
        m_pDlgAccessInfo = nullptr;
    }
}

void CNX2DlgMain::OnRestore(wxCommandEvent &)
{
    RestartDiscovery();
    wxListCtrl *pList = m_pDeviceList->GetListCtrl();
    if (pList == nullptr || pList->GetSelectedItemCount() != 1) {
        return;
    }
    if (NX2_Prompt(_("Your device will be restored to default settings and the settings you made will be lost. "
                     "Click on the \"Yes\" button to proceed."),
                   _("Restore to Default Settings"), wxYES_NO) != wxYES) {
        return;
    }
    // The selection is read again because the question box ran an event loop in which device
    // events may have changed the list. The record is then copied, so connecting does not depend
    // on the list staying as it is.
    std::vector<TNWKeeperDRMServerInfo *> v;
    m_pDeviceList->GetSelectedDevices(v);
    if (v.empty() || !m_tHooks.CreateAndConnect) {
        return;
    }
    TNWKeeperDRMServerInfo tDevice = *v[0];
    m_pServerKeeper = m_tHooks.CreateAndConnect(m_pApp, tDevice);
    if (m_pServerKeeper == nullptr) {
        return;
    }
    // The worker uses the job, the flag, the result and the keeper, so the wait below has to last
    // until it is done. Only then may the keeper be released and this frame left.
    CRestoreJob job(m_tHooks.RestoreDefault, m_pServerKeeper);
    std::atomic<int> bDone(0);
    int iResult = 0;
    ThreadHelper<CRestoreJob> *pThread = new ThreadHelper<CRestoreJob>(&job, &CRestoreJob::Run, 0, &bDone, &iResult);
    // If the worker cannot be started no result box appears, but the keeper is still released and
    // the list searched again.
    if (StartThreadHelper(pThread, &bDone, &iResult) == 0) {
        WaitWithProgressDialog(this, m_uRestoreSteps, 1000, _("Restore to Default Setting"),
                               _("Restoring to default settings is in progress."), &bDone, false);
        NX2_Prompt(iResult != 0 ? _("Restore to default setting failed!") : _("Restore to default setting succeeded!"),
                   _("Restore to Default Setting"), wxOK | wxCENTRE);
    }
    DeleteKeeper();
    wxCommandEvent evt;
    OnSearch(evt);
}

// The dialog gets copies of all the selected records, while the keeper is connected for the first
// one only.
void CNX2DlgMain::OnUpgrade(wxCommandEvent &)
{
    std::vector<TNWKeeperDRMServerInfo> v = RestartAndSelect();
    if (v.empty()) {
        return;
    }
    // Starts at 1, so the command goes on if the helper leaves the value untouched.
    int bSame = 1;
    m_pDeviceList->IsSameModelSelected(&bSame);
    if (!bSame) {
        NX2_Prompt(_("To upgrade firmware for multiple devices, please select the devices with the same model name."),
                   _("Upgrade Firmware"), wxOK | wxICON_INFORMATION);
        return;
    }
    wxListCtrl *pList = m_pDeviceList->GetListCtrl();
    if (pList != nullptr && (unsigned)pList->GetSelectedItemCount() > kMaxUpgradeDevices) {
        NX2_Prompt(_("At most 16 devices can be upgraded simutaneously."), _("Upgrade Firmware"),
                   wxOK | wxICON_INFORMATION);
        return;
    }
    if (!m_tHooks.CreateAndConnect) {
        return;
    }
    m_pServerKeeper = m_tHooks.CreateAndConnect(m_pApp, v[0]);
    if (m_pServerKeeper == nullptr) {
        return;
    }
    if (m_tHooks.CreateUpgradeDialog) {
        m_pDlgUpgrade = m_tHooks.CreateUpgradeDialog(m_pApp, this, m_pServerKeeper, v);
    }
    if (m_pDlgUpgrade != nullptr) {
        m_pDlgUpgrade->ShowModal();
        // Destroy puts off the deletion of a top-level window until the event loop is idle, so the
        // member is cleared at once and the dialog not used again.
        m_pDlgUpgrade->Destroy();
        m_pDlgUpgrade = nullptr;
    }
    DeleteKeeper();
    wxCommandEvent evt;
    OnSearch(evt);
}

// Keys come here from other windows too, so the source id is tested first: an F5 typed in a field
// of the setup dialog must not start a search behind it. Shift+F12 flips m_bAllBrands, which also
// decides whether OnSearch shows its wait.
void CNX2DlgMain::OnChar(wxKeyEvent &event)
{
    static const char *const apszSources[] = {"dlgMain",      "m_btnSmartSetup",  "m_btnSetup",
                                              "m_btnSearch",  "m_btnMoreOptions", "m_btnAccessInfo",
                                              "m_btnRestore", "m_btnUpgrade",     "m_listCtrlDevice"};
    bool bOurs = false;
    for (const char *psz : apszSources) {
        bOurs = bOurs || event.GetId() == XRCID(psz);
    }
    if (!bOurs) {
        return;
    }
    if (event.GetKeyCode() == WXK_F5) {
        wxCommandEvent evt;
        OnSearch(evt);
    } else if (event.GetKeyCode() == WXK_F12 && event.ShiftDown() && m_pApp != nullptr) {
        m_pApp->m_bAllBrands = m_pApp->m_bAllBrands ? 0 : 1;
    }
}

void CNX2DlgMain::OnKeyUp(wxKeyEvent &event)
{
    if (m_pDlgSetup == nullptr) {
        return;
    }
    // Writes the first port plus one into the second field, so 5556 gives 5557. strtol stops at
    // the first character that is not a digit and gives 0 for an empty field, so clearing the
    // first field puts 1 in the second.
    auto fnPortPlusOne = [this](const char *pszFrom, const char *pszTo) {
        wxTextCtrl *pFrom = Control<wxTextCtrl>(m_pDlgSetup, pszFrom);
        wxTextCtrl *pTo = Control<wxTextCtrl>(m_pDlgSetup, pszTo);
        if (pFrom != nullptr && pTo != nullptr) {
            std::string str(pFrom->GetValue().utf8_str());
            long l = std::strtol(str.c_str(), nullptr, 10);
            pTo->SetValue(wxString::Format("%d", (int)(l + 1)));
        }
    };
    int iId = event.GetId();
    if (iId == XRCID("m_textCtrlNetwork_UPnP_RTPVPort")) {
        fnPortPlusOne("m_textCtrlNetwork_UPnP_RTPVPort", "m_textCtrlNetwork_UPnP_RTCPVPort");
    } else if (iId == XRCID("m_textCtrlNetwork_UPnP_RTPAPort")) {
        fnPortPlusOne("m_textCtrlNetwork_UPnP_RTPAPort", "m_textCtrlNetwork_UPnP_RTCPAPort");
    } else if (iId == XRCID("m_textCtrlDDNS_DomainName")) {
        wxTextCtrl *pName = Control<wxTextCtrl>(m_pDlgSetup, "m_textCtrlDDNS_DomainName");
        wxStaticText *pLabel = Control<wxStaticText>(m_pDlgSetup, "m_staticTextDomainName");
        if (pName != nullptr && pLabel != nullptr) {
            // The label shows the typed name as a suffix: "example" becomes ".example", and an
            // empty field leaves only the dot.
            pLabel->SetLabel("." + pName->GetValue());
        }
    }
}

void CNX2DlgMain::ShowListTitle(wxPaintEvent &event)
{
    event.Skip();
    // The title is drawn into the banner the control shows, so the control's
    // own painting never covers it.
    wxStaticBitmap *pTitle = Control<wxStaticBitmap>(this, "m_bmpTitle");
    // Once the title is drawn, later paints stop here. A missing control or bitmap leaves the flag
    // false, so the next paint tries again.
    if (m_bTitleDrawn || pTitle == nullptr || m_bmpBannerMain == nullptr || !m_bmpBannerMain->IsOk()) {
        return;
    }
    wxBitmap bmp(*m_bmpBannerMain);
    {
        // The inner block ends the memory DC before the control gets the bitmap, because a bitmap
        // still selected into a DC must not be used elsewhere.
        wxMemoryDC dc(bmp);
        dc.DrawBitmap(*m_bmpBannerMain, 0, 0);
        if (m_pApp != nullptr && m_pApp->m_pTitleFont != nullptr) {
            dc.SetFont(*m_pApp->m_pTitleFont);
        }
        dc.SetTextForeground(wxColour(44, 95, 147));
        dc.DrawText(_("Device Selection"), 20, 35);
        if (m_pApp != nullptr && m_pApp->m_pTextFont != nullptr) {
            dc.SetFont(*m_pApp->m_pTextFont);
        }
        dc.SetTextForeground(wxColour(120, 120, 120));
        dc.DrawText(_("Double click to link to the selected device"), 20, 60);
    }
    pTitle->SetBitmap(bmp);
    m_bTitleDrawn = true;
}

// m_bMoreOptions holds the state, and the panel and the arrow follow it: down while closed, up
// while open. The flag changes even if a control or bitmap is missing.
void CNX2DlgMain::OnMoreOptions(wxCommandEvent &)
{
    wxWindow *pPanel = FindWindow(XRCID("m_panelAdvanceOption"));
    wxBitmapButton *pButton = Control<wxBitmapButton>(this, "m_btnMoreOptions");
    if (m_bMoreOptions) {
        m_bMoreOptions = 0;
        if (pPanel != nullptr)
            pPanel->Hide();
        if (pButton != nullptr && m_bmpArrowDown != nullptr)
            pButton->SetBitmapLabel(*m_bmpArrowDown);
    } else {
        m_bMoreOptions = 1;
        if (pPanel != nullptr)
            pPanel->Show();
        if (pButton != nullptr && m_bmpArrowUp != nullptr)
            pButton->SetBitmapLabel(*m_bmpArrowUp);
    }
    wxWindow *pLeft = FindWindow(XRCID("m_pnlLeftBtn"));
    if (pLeft != nullptr) {
        // Showing or hiding a panel does not move its neighbours, so the layout is worked out
        // again.
        pLeft->Layout();
    }
}

// Stores the index of the chosen entry. OnSetup hands it to the setup dialog, where it steers the
// flow: in smart mode index 1, for example, leads to the PPPoE page.
void CNX2DlgMain::OnNetworkTypeChoice(wxCommandEvent &)
{
    wxChoice *pChoice = Control<wxChoice>(this, "m_choiceNetworkType");
    if (pChoice != nullptr && m_pApp != nullptr) {
        m_pApp->m_iNetworkType = pChoice->GetSelection();
    }
}

void CNX2DlgMain::OnListItemActivated(wxListEvent &)
{
    m_pDeviceList->OpenInBrowser();
}

void CNX2DlgMain::OnListColClick(wxListEvent &event)
{
    m_pDeviceList->SortByColumn(event);
}

// Device events have to be handed on to the helper, since the index they carry is freed in
// handling them; one dropped here would leak.
void CNX2DlgMain::OnDeviceAdded(wxCommandEvent &event)
{
    m_pDeviceList->AddDevice(event);
}

void CNX2DlgMain::OnDeviceUpdated(wxCommandEvent &event)
{
    m_pDeviceList->UpdateDevice(event);
}

void CNX2DlgMain::OnAbout(wxCommandEvent &)
{
    SimpleDebug_SetLogName("sample.log");
    SimpleDebug_Log("[%s][%d] \n", __FILE__, __LINE__);
    wxAboutDialogInfo tInfo;
    tInfo.SetName(_("Nexaro 2"));
    tInfo.SetVersion(_("1.1.0.0"));
    tInfo.SetCopyright(_("Copyright (C) Zuvivo Dododaduv. All rights reserved."));
    tInfo.SetWebSite(_("http://www.zuvivo.example"));
    wxAboutBox(tInfo);
}
