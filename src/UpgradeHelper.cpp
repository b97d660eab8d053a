// The firmware-upgrade dialog's logic: pages, the file's checks and the run.
#include "UpgradeHelper.h"

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "CNetworkKeeper.h"
#include "NX2App.h"
#include "NX2Prompt.h"
#include "NX2Utility.h"
#include "ServerKeeper.h"
#include "ServerKeeperUpgrade.h"
#include "ThreadHelper.h"
#include "oslayer/OSClock.h"
#include "servermanager/FirmwareFile.h"

namespace {

// The gauge's full range; Upgrade keeps its value below this until the dialog is deleted.
const int kProgressMax = 800;

// Null when the parent is null, the name is not found or the window is of another class, so
// callers test the result before use.
template <class T> T *Control(wxWindow *pParent, const char *pszName)
{
    return pParent != nullptr ? dynamic_cast<T *>(pParent->FindWindow(XRCID(pszName))) : nullptr;
}

wxString MacText(const uint8_t *pbyMac)
{
    // Room for 17 characters and the terminator: six bytes of two digits each with five
    // separators.
    char sz[18] = {0};
    CNetworkKeeper::MacToString(pbyMac, true, sz);
    return wxString(sz);
}

// One device of a run: its keeper and its worker's flag and result, which
// stay until the worker is done.
struct CUpgradeJob {
    // Owned by the job and deleted in its destructor, so a job must outlive its worker's call to
    // UpgradeFirmware.
    CServerKeeper *pKeeper = nullptr;
    size_t uDevice = 0;
    // Borrowed from Upgrade, whose local string stays in place until the workers have been waited
    // for.
    const std::string *pstrPath = nullptr;
    // Polled by the window thread while the worker runs, hence atomic. iResult is a plain int and
    // is read only after this flag is seen set.
    std::atomic<int> bDone{0};
    int iResult = 0;
    // Set only after the thread start succeeded; jobs without it are left out of the waiting and
    // the result counts.
    bool bStarted = false;
    int Run(intptr_t) { return (int)pKeeper->UpgradeFirmware(pstrPath->c_str()); }
    ~CUpgradeJob() { delete pKeeper; }
};

void ReportStartFailure(const wxString &strText)
{
    NX2_Prompt(strText, _("Fatal Error"), wxOK | wxCENTRE);
}

// Lets every window paint and posted events run for about uMs.
void PauseShowing(wxProgressDialog *pDialog, unsigned uMs)
{
    // Works against an end time instead of counting sleeps, so the time spent painting is part of
    // uMs. The body runs at least once, even for 0.
    uint64_t qwEnd = OSClock_GetMs() + uMs;
    for (;;) {
        pDialog->Update(pDialog->GetValue());
        if (wxEventLoopBase *pLoop = wxEventLoopBase::GetActive()) {
            pLoop->YieldFor(wxEVT_CATEGORY_ALL);
        }
        uint64_t qwNow = OSClock_GetMs();
        if (qwNow >= qwEnd) {
            break;
        }
        // Sleeps in slices of at most 20 ms to keep the windows responsive, and cuts the last one
        // to fit: with 5 ms left it sleeps 5. The break above guarantees that the subtraction does
        // not wrap.
        wxMilliSleep((unsigned long)std::min<uint64_t>(20, qwEnd - qwNow));
    }
}

}  // namespace

// The server controller and scheduler agent are kept as given and passed on to each device
// connection in Upgrade. The tick of 1000 ms is the pause between two progress updates.
CUpgradeHelper::CUpgradeHelper(wxDialog *pDialog, TServerController *hServerController,
                               TSchedulerAgent *hSchedulerAgent, bool bDerivativeBrand)
    : m_pDialog(pDialog), m_hServerController(hServerController), m_hSchedulerAgent(hSchedulerAgent), m_bUpgraded(0),
      m_bDerivativeBrand(bDerivativeBrand ? 1 : 0), m_uTickMs(1000), m_iStarted(0)
{
    std::memset(m_szFirmwareVersion, 0, sizeof m_szFirmwareVersion);
}

void CUpgradeHelper::SetDeviceList(const std::vector<TNWKeeperDRMServerInfo> &vecDevices)
{
    m_vecDevices = vecDevices;
    // Shares its index with m_vecDevices, so both are replaced together; a new list starts with no
    // device marked as upgraded.
    m_vecUpgradedDevice.assign(m_vecDevices.size(), 0);
}

// Rebuilds the notebook from the device list, so SetDeviceList has to come first. Old pages are
// deleted before new ones are added, which makes a repeated call harmless to the page count.
void CUpgradeHelper::CreatePages()
{
    wxNotebook *pBook = Control<wxNotebook>(m_pDialog, "m_nbUpdateDeviceList");
    if (pBook == nullptr) {
        return;
    }
    pBook->DeleteAllPages();
    for (const TNWKeeperDRMServerInfo &t : m_vecDevices) {
        wxPanel *pPage = wxXmlResource::Get()->LoadPanel(pBook, "pnlFirmwareInfo");
        if (pPage != nullptr) {
            pBook->AddPage(pPage, wxString(t.szIPAddress), false);
        }
    }
    // Stays disabled until CheckFirmware has accepted a file.
    if (wxWindow *pStart = m_pDialog->FindWindow(XRCID("m_btnUpgrade"))) {
        pStart->Disable();
    }
    if (!m_vecDevices.empty()) {
        // Filled directly because ChangeSelection below sends no page-change event, so
        // ShowDeviceInfo would not run for the first page.
        ShowPage(0);
        const TNWKeeperDRMServerInfo &t = m_vecDevices[0];
        std::string strModel = t.szModelName[0] != '\0' ? std::string(t.szModelName) : std::string(t.szName);
        if (t.szModelName[0] == '\0') {
            // Without a model name the part of szName before its first dash serves: "AB12-XY-0100"
            // gives "AB12". With no dash, find returns npos and substr keeps the whole name.
            strModel = strModel.substr(0, strModel.find('-'));
        }
        if (wxStaticText *p = Control<wxStaticText>(m_pDialog, "m_staticTextModelName")) {
            p->SetLabel(wxString(strModel));
        }
    }
    if (pBook->GetPageCount() > 0) {
        pBook->ChangeSelection(0);
    }
    if (wxTextCtrl *p = Control<wxTextCtrl>(m_pDialog, "m_textCtrlFirmwarePath")) {
        p->SetEditable(false);
    }
    m_pDialog->Layout();
}

// Each page has its own labels of the same names: look them up in the page.
void CUpgradeHelper::ShowPage(size_t uPage)
{
    wxNotebook *pBook = Control<wxNotebook>(m_pDialog, "m_nbUpdateDeviceList");
    // The index must be valid in the notebook and in the device list, as both are read with it
    // below.
    if (pBook == nullptr || uPage >= pBook->GetPageCount() || uPage >= m_vecDevices.size()) {
        return;
    }
    wxWindow *pPage = pBook->GetPage(uPage);
    const TNWKeeperDRMServerInfo &t = m_vecDevices[uPage];
    // Only a device this dialog upgraded shows the file's version; a skipped one keeps its own.
    bool bNew = uPage < m_vecUpgradedDevice.size() && m_vecUpgradedDevice[uPage] != 0;
    if (wxStaticText *p = Control<wxStaticText>(pPage, "m_staticTextServerFirmwareVer")) {
        p->SetLabel(bNew ? wxString(m_szFirmwareVersion) : wxString(t.szName));
    }
    if (wxStaticText *p = Control<wxStaticText>(pPage, "m_staticTextMAC")) {
        p->SetLabel(MacText(t.abyMAC));
    }
    pPage->Layout();
}

void CUpgradeHelper::ShowDeviceInfo(wxBookCtrlEvent &event)
{
    // The selection can be wxNOT_FOUND, which is negative and must not be turned into a size_t.
    int iPage = event.GetSelection();
    if (iPage >= 0) {
        ShowPage((size_t)iPage);
    }
    // Lets the notebook's own handling of the page change go on.
    event.Skip();
}

void CUpgradeHelper::SelectFirmware(wxCommandEvent &)
{
    wxString strPath;
    // When set, this callback takes the place of the file dialog; a false return counts as a
    // cancel and leaves the current choice untouched.
    if (m_fnChooseFile) {
        if (!m_fnChooseFile(&strPath)) {
            return;
        }
    } else {
        // The program runs as root: start where the person's own files are.
        wxFileDialog dlg(nullptr, _("Select firmware"), wxString(NX2_GetInvokingUserHome()), wxEmptyString,
                         "PKG files (*.pkg)|*.pkg|BIN files (*.bin)|*.bin", wxFD_OPEN, wxDefaultPosition, wxDefaultSize,
                         "filedlg");
        if (dlg.ShowModal() != wxID_OK) {
            return;
        }
        strPath = dlg.GetPath();
    }
    CheckFirmware(strPath);
}

// Only tells the user and, if asked, clears the path box. The caller still has to return false;
// the start button was already disabled at the top of CheckFirmware.
void CUpgradeHelper::Refuse(const wxString &strText, bool bEmptyPath)
{
    NX2_Prompt(strText, _("Invalid Firmware"), wxOK | wxCENTRE);
    if (bEmptyPath) {
        if (wxTextCtrl *p = Control<wxTextCtrl>(m_pDialog, "m_textCtrlFirmwarePath")) {
            p->SetValue(wxEmptyString);
        }
    }
}

// Accepts a file only if it can be read, matches the first device's model and, when older, is
// confirmed by the user. Only then are m_szFirmwareVersion and the start button updated, so a
// refusal leaves the previously stored version as it was.
bool CUpgradeHelper::CheckFirmware(const wxString &strPath)
{
    // Disabled before any check, so every early return below leaves it off, even if an earlier
    // file had been accepted.
    wxWindow *pStart = m_pDialog->FindWindow(XRCID("m_btnUpgrade"));
    if (pStart != nullptr) {
        pStart->Disable();
    }
    if (wxTextCtrl *p = Control<wxTextCtrl>(m_pDialog, "m_textCtrlFirmwarePath")) {
        p->SetValue(strPath);
    }
    if (m_vecDevices.empty()) {
        return false;
    }
    std::string strFile(strPath.fn_str());
    if (strFile.empty()) {
        return false;
    }
    // Counts the bytes of the converted path, not its characters: in UTF-8 an accented letter
    // takes two or more.
    if (strFile.size() > SERVERKEEPER_MAX_FIRMWARE_PATH) {
        Refuse(_("The path of the firmware file is too long (at most 259 bytes), please choose a file with a "
                 "shorter path."),
               true);
        return false;
    }
    TFirmwareFileInfo tInfo;
    std::memset(&tInfo, 0, sizeof tInfo);
    SCODE sc = Upgrade_CheckFirmwareFile(strFile.c_str(), &tInfo);
    // Guarantees a terminator before the string functions below read the field, whatever the
    // reader left in it.
    tInfo.szVersion[sizeof tInfo.szVersion - 1] = '\0';
    if (sc != S_OK || tInfo.szVersion[0] == '\0') {
        Refuse(_("The firmware file cannot be read, please choose another one."), true);
        return false;
    }
    const char *pszFile = tInfo.szVersion;
    const char *pszDevice = m_vecDevices[0].szName;
    // At most 11 characters are compared, ending sooner if both strings end. The first device's
    // szName stands for the whole list here and in the checks below.
    if (std::strncmp(pszFile, pszDevice, 11) != 0) {
        Refuse(_("The model is unmatched."), true);
        return false;
    }
    const char *pszFileDash = std::strchr(pszFile, '-');
    const char *pszDeviceDash = std::strchr(pszDevice, '-');
    if (pszFileDash == nullptr || pszDeviceDash == nullptr) {
        Refuse(_("Invalid firmware, please choose another one"), false);
        return false;
    }
    // Compares what follows the first dash in each string: four characters normally, two for a
    // derivative brand. Against a device "ABCDEFGHIJK-WXYZ-0100", a file "ABCDEFGHIJK-WXQQ-0102"
    // passes the 11-character test, then fails here on "WXQQ" but passes for a derivative brand on
    // "WX".
    if (std::strncmp(pszFileDash + 1, pszDeviceDash + 1, m_bDerivativeBrand ? 2 : 4) != 0) {
        Refuse(_("The model is unmatched."), true);
        return false;
    }
    // The text from the last dash on is the version. Both pointers are non-null, as a dash was
    // found above. The question appears only for an older file, since && skips the prompt
    // otherwise; any answer but yes drops the choice.
    if (CompareVersions(std::strrchr(pszFile, '-'), std::strrchr(pszDevice, '-')) < 0 &&
        NX2_Prompt(_("The firmware you selected is older than the current one, do you really want to select this "
                     "firmware?"),
                   _("Upgrade to older firmware"), wxYES_NO | wxICON_QUESTION) != wxYES) {
        if (wxTextCtrl *p = Control<wxTextCtrl>(m_pDialog, "m_textCtrlFirmwarePath")) {
            p->SetValue(wxEmptyString);
        }
        return false;
    }
    std::snprintf(m_szFirmwareVersion, sizeof m_szFirmwareVersion, "%s", pszFile);
    if (pStart != nullptr) {
        pStart->Enable();
    }
    if (wxStaticText *p = Control<wxStaticText>(m_pDialog, "m_staticTextSelFirmwareVersion")) {
        p->SetLabel(wxString(m_szFirmwareVersion));
    }
    m_pDialog->Layout();
    return true;
}

// Returns -1, 0 or 1. Runs of digits compare as numbers and other characters by byte value, so
// "-0099" is below "-0100" and "-9" is below "-10". A null pointer counts as an empty string.
int CUpgradeHelper::CompareVersions(const char *pszA, const char *pszB)
{
    const unsigned char *a = (const unsigned char *)(pszA != nullptr ? pszA : "");
    const unsigned char *b = (const unsigned char *)(pszB != nullptr ? pszB : "");
    while (*a != '\0' && *b != '\0') {
        if (std::isdigit(*a) && std::isdigit(*b)) {
            // Leading zeros carry no value; without this step "-0100" and "-100" would differ in
            // length and not compare as equal.
            while (*a == '0')
                ++a;
            while (*b == '0')
                ++b;
            size_t uA = 0, uB = 0;
            while (std::isdigit(a[uA]))
                ++uA;
            while (std::isdigit(b[uB]))
                ++uB;
            // With zeros gone, the longer run is the larger number: "99" has two digits and "100"
            // three, so the result is -1. Comparing lengths avoids converting to an integer, so
            // long runs cannot overflow.
            if (uA != uB)
                return uA < uB ? -1 : 1;
            // Equal lengths make byte order the same as numeric order. Runs made only of zeros
            // have length 0 here and compare as equal.
            int i = std::memcmp(a, b, uA);
            if (i != 0)
                return i < 0 ? -1 : 1;
            a += uA;
            b += uB;
            continue;
        }
        if (*a != *b)
            return *a < *b ? -1 : 1;
        ++a;
        ++b;
    }
    // At least one string has ended. If only one has, it is the lower: "-0100" comes before
    // "-0100a".
    return *a == *b ? 0 : (*a == '\0' ? -1 : 1);
}

// Connects to the devices one after another and starts a worker for each, so the upgrades
// themselves overlap. It then holds the function open behind a modal progress dialog until every
// started worker is done, and only afterwards reads the results.
void CUpgradeHelper::Upgrade(wxCommandEvent &)
{
    wxTextCtrl *pPathBox = Control<wxTextCtrl>(m_pDialog, "m_textCtrlFirmwarePath");
    // A local copy, because the workers keep a pointer to it and the text box could change
    // meanwhile.
    const std::string strPath = pPathBox != nullptr ? std::string(pPathBox->GetValue().fn_str()) : std::string();
    if (m_vecDevices.empty() || strPath.empty()) {
        return;
    }
    if (strPath.size() > SERVERKEEPER_MAX_FIRMWARE_PATH) {
        Refuse(_("The path of the firmware file is too long (at most 259 bytes), please choose a file with a "
                 "shorter path."),
               true);
        return;
    }
    // Jobs are held by pointer so that their addresses stay the same when the vector grows; the
    // threads hold pointers to the job, its flag and its result.
    std::vector<std::unique_ptr<CUpgradeJob>> vJobs;
    m_iStarted = 0;
    m_strProgressMessage.clear();
    for (size_t i = 0; i < m_vecDevices.size(); ++i) {
        const TNWKeeperDRMServerInfo &tDevice = m_vecDevices[i];
        const wxString strMac = MacText(tDevice.abyMAC);
        // Declared outside the block so that the busy window is gone before the prompt below
        // appears. It stays null if the connection details cannot be filled in, which leads to the
        // same prompt as a failed connection.
        CServerKeeper *pKeeper = nullptr;
        {
            // The keeper's connection keeps every window painting while it waits.
            wxBusyInfo busy(wxString::Format("%s %s %s", _("Connecting to the device (MAC = "), strMac, _(")...")),
                            m_pDialog);
            TServerKeeperConnInfo tInfo;
            if (FillServerKeeperConnInfo(m_hServerController, &tDevice, &tInfo) == 0) {
                tInfo.hSchedulerAgent = m_hSchedulerAgent;
                pKeeper = CServerKeeper::CreateAndConnect(tInfo);
            }
        }
        if (pKeeper == nullptr) {
            NX2_Prompt(
                wxString::Format(_("Cannot connect to the device %s. Ignore the upgrade of this device!"), strMac),
                _("Connect Error"), wxOK | wxCENTRE);
            // Skips this device only; the loop goes on with the next one.
            continue;
        }
        std::unique_ptr<CUpgradeJob> pJob(new CUpgradeJob);
        pJob->pKeeper = pKeeper;
        pJob->uDevice = i;
        pJob->pstrPath = &strPath;
        ThreadHelper<CUpgradeJob> *pThread =
            new ThreadHelper<CUpgradeJob>(pJob.get(), &CUpgradeJob::Run, 0, &pJob->bDone, &pJob->iResult);
        int iStart = StartThreadHelper(pThread, &pJob->bDone, &pJob->iResult,
                                       _("Insufficient resource when create new thread!"), ReportStartFailure);
        if (iStart != 0) {
            // No further device; those already started finish and are waited for below.
            vJobs.push_back(std::move(pJob));
            break;
        }
        // Marked and counted together, so m_iStarted equals the number of jobs that fnDone can
        // ever report, and the wait below can end.
        pJob->bStarted = true;
        ++m_iStarted;
        vJobs.push_back(std::move(pJob));
    }
    // With no worker running there is nothing to wait for or report; the reasons were already
    // shown per device.
    if (m_iStarted == 0) {
        return;
    }

    wxProgressDialog *pProgress =
        new wxProgressDialog(_("Upgrade Firmware"), _("Firmware upgrade is in progress."), kProgressMax, m_pDialog,
                             wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
    int iValue = 0;
    // Counts finished workers. The acquire load keeps the later read of iResult from being ordered
    // before the flag's.
    auto fnDone = [&vJobs]() {
        int n = 0;
        for (const auto &p : vJobs)
            n += p->bStarted && p->bDone.load(std::memory_order_acquire) != 0;
        return n;
    };
    for (int iDone = fnDone(); iDone < m_iStarted; iDone = fnDone()) {
        // Shows activity, not real progress: one step per round, stopping at 799. Reaching the
        // maximum would make wxProgressDialog, which has no auto-hide style here, wait for the
        // user to close it.
        iValue = std::min(iValue + 1, kProgressMax - 1);
        m_strProgressMessage =
            wxString::Format("%s\n%d/%d %s.%d/%d %s\n", _("Firmware upgrade is in progress."), iDone, m_iStarted,
                             _("upgrade is completed."), m_iStarted - iDone, m_iStarted, _("is on going..."));
        pProgress->Update(iValue, m_strProgressMessage);
        // Must run the event loop here, as this handler occupies the window thread for the whole
        // upgrade.
        PauseShowing(pProgress, m_uTickMs);
    }
    m_strProgressMessage = wxString::Format("%d/%d %s", m_iStarted, m_iStarted, _("upgrades is completed."));
    pProgress->Update(iValue, m_strProgressMessage);
    delete pProgress;

    int iFailed = 0, iSucceeded = 0;
    for (const auto &p : vJobs) {
        if (!p->bStarted) {
            continue;
        }
        // Every started worker has finished by now, so its result no longer changes.
        if (p->iResult != 0) {
            ++iFailed;
            NX2_Prompt(wxString::Format("%s %s %s", _("Firmware upgrade for the device (MAC = "),
                                        MacText(m_vecDevices[p->uDevice].abyMAC), _(") failed!")),
                       _("Upgrade Firmware"), wxOK | wxCENTRE);
        } else {
            ++iSucceeded;
            // Set before the ShowPage calls below, which read it to choose between the file's
            // version and the device's own.
            m_vecUpgradedDevice[p->uDevice] = 1;
        }
    }
    wxNotebook *pBook = Control<wxNotebook>(m_pDialog, "m_nbUpdateDeviceList");
    // Skipped devices do not count as failures. With three started and one failing, m_bUpgraded
    // keeps its value though two devices are marked as upgraded.
    if (iFailed == 0) {
        m_bUpgraded = 1;
        // Refreshes just the visible page; the others are filled when ShowDeviceInfo sees them
        // selected.
        if (pBook != nullptr && pBook->GetSelection() != wxNOT_FOUND) {
            ShowPage((size_t)pBook->GetSelection());
        }
        NX2_Prompt(_("Firmware upgrade for all selected devices succeeded."), _("Firmware Upgrade"), wxOK | wxCENTRE);
    } else {
        if (pBook != nullptr && pBook->GetSelection() != wxNOT_FOUND) {
            ShowPage((size_t)pBook->GetSelection());
        }
        NX2_Prompt(wxString::Format("%d %s %d %s", iSucceeded, _("devices are upgraded successfully.\n"), iFailed,
                                    _("devices are upgraded failed.")),
                   _("Upgrade Firmware"), wxOK | wxCENTRE);
    }
    if (wxButton *p = Control<wxButton>(m_pDialog, "m_btnUpgradeCancel")) {
        p->SetLabel(_("Close"));
    }
    // The keepers go with their jobs, every started worker being done.
}
