// The guided setup of one connected device: a modal dialog whose notebook
// gains one tab per step as the flow reaches it (System, the network step or
// LAN page, PPPoE, ports, DDNS, wireless, Apply). Pages are groups of member
// functions here; they save into the device keeper through a data provider,
// and only Apply sends anything to the device.
// Ownership: owns its provider, binders, image list, side picture and the
// helpers its pages create; the keeper and the application are not owned.
// Threads: GUI thread; Apply's job runs on a worker while a progress dialog
// keeps the window painting. Time-outs: Apply waits as long as the keeper's
// apply job takes, which its settings bound (ServerKeeperJobs.h: by default
// 40 s of ping silence, at most 240 discovery passes of 1 s, then the
// reload's connection attempts).
#ifndef NX2_NX2DLGSETUP_H
#define NX2_NX2DLGSETUP_H

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>

#include "CNetworkKeeper.h"
#include "DDNSHelper.h"
#include "ServerKeeper.h"
#include "ThreadHelper.h"

class CNX2App;
class CDataBinder;
class IDataProvider;
class CPPPoETester;
class wxNotebook;
class wxBookCtrlEvent;
class wxPanel;
class wxImageList;
class wxListEvent;

// What ends the modal run (Cancel, and Apply after applying).
#define NX2_SETUP_END_CODE 5100
#define NX2_SETUP_CLOCK_TIMER_ID 1001

// The wireless pages' record.
typedef struct TWirelessSetupInfo {
    wxString m_wxsWEPDlgName;
    wxString m_wxsWPADlgName;
    wxString m_wxsSiteSurveyResult;
    bool m_bSiteSurveyStarted;
    bool m_bAPSelected;
    bool m_bConnectTested;
    bool m_bConnectOK;
    int m_iSiteSurveyResult;
    int m_iConnectResult;
    TWirelessSettings m_tSettings;
    bool m_bWEP, m_bWPA, m_bWPA2;
    bool m_bSkipWEP, m_bSkipWPA, m_bSkipWPA2;
    int m_iKeyLength;
    int m_iKeyFormat;
    bool m_bSSIDValid;
} TWirelessSetupInfo;

class CNX2DlgSetup : public wxDialog {
public:
    // The parent is not used: the dialog is a resource dialog of its own.
    CNX2DlgSetup(CNX2App *pApp, wxWindow *pParent, CServerKeeper *pKeeper, int bSmartSetup);
    ~CNX2DlgSetup() override;

    void SetNetworkType(int iType) { m_iNetworkType = iType; }
    // 0; -1 when the resource has no notebook "m_nbSetup" (nothing done).
    int CreatePages();
    void LoadPages();
    void SetupPageImages();
    bool IsLastPage();
    void GoNextPage();
    void GoPrevPage();

    // Page entries: each appends its page (System selected, the others not).
    void ShowSystemPage();
    void ShowLANPage();
    void ShowPPPoEPage();
    void ShowUPnPPage();
    void ShowDDNSPage();
    void ShowWirelessPage();
    void ShowWirelessClassicPage();
    void ShowWirelessStatusPage();
    void ShowApplyPage();
    // Whether a page's own functions are built; the flow passes over one
    // that is not.
    bool HasPPPoEPage() const;
    bool HasUPnPPage() const;
    bool HasDDNSPage() const;
    bool HasWirelessPages() const;

    // The flow decisions several pages share.
    void StartNetworkStep();
    void ChooseNextPage();
    // What follows the PPPoE step when it is last: DDNS, or the mobile
    // question and Apply.
    void ContinueAfterPPPoE();
    // The mobile-access question, when the device offers it.
    void AskMobileAccess();
    // 0, or the first failing setter's code.
    int FillIPFields(const TNWKeeperAdapterInfo &tAdapter, const wxString &strIP);

    // System page.
    void BindSystemPage();
    void BindDateTime();
    void UseManualSetupBitmaps();
    void UpdateDateTimeMode(bool bManual);
    void OnSystemNext(wxCommandEvent &event);
    void OnClockTimer(wxTimerEvent &event);
    void OnDateTimeKeep(wxCommandEvent &event);
    void OnDateTimeSync(wxCommandEvent &event);
    void OnDateTimeManual(wxCommandEvent &event);
    void OnDateTimeAuto(wxCommandEvent &event);
    // LAN page.
    void BindLANPage();
    void OnDHCPCheck(wxCommandEvent &event);
    void OnLANNext(wxCommandEvent &event);
    // Apply page.
    void OnApply(wxCommandEvent &event);
    // PPPoE, ports, DDNS and wireless pages (their own files).
    void OnPPPoETest(wxCommandEvent &event);
    void OnPPPoENext(wxCommandEvent &event);
    void OnDDNSNext(wxCommandEvent &event);
    void OnDDNSRegister(wxCommandEvent &event);
    void OnDDNSForgetPassword(wxCommandEvent &event);
    void OnDDNSAdvOpt(wxCommandEvent &event);
    void OnDDNSProviderKestro8(wxCommandEvent &event);
    void OnDDNSProviderCustom(wxCommandEvent &event);
    void OnDDNSEnable(wxCommandEvent &event);
    void OnDDNSHostChanged(wxCommandEvent &event);
    void OnDDNSDomainChanged(wxCommandEvent &event);
    void OnWirelessNext(wxCommandEvent &event);
    void OnWirelessClassicNext(wxCommandEvent &event);
    void OnSiteSurvey(wxCommandEvent &event);
    void OnWirelessUnplugNext(wxCommandEvent &event);
    void OnSiteListSelected(wxListEvent &event);
    void OnSiteListDeselected(wxListEvent &event);
    void OnSiteListColumnClick(wxListEvent &event);
    void OnWirelessModeChoice(wxCommandEvent &event);
    void OnEncryptChoice(wxCommandEvent &event);
    void OnAutoUPnP(wxCommandEvent &event);
    void OnManualUPnP(wxCommandEvent &event);
    void OnUPnPNext(wxCommandEvent &event);
    void OnRTPVideoPortChanged(wxCommandEvent &event);
    void OnRTPAudioPortChanged(wxCommandEvent &event);

    // The dialog core.
    void OnBack(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);
    void OnPageChanging(wxBookCtrlEvent &event);
    virtual void OnPaint(wxPaintEvent &event);
    void OnChar(wxKeyEvent &event);

    // The banner's texts of a page by its resource name; false for a name
    // no page has.
    bool GetBannerTexts(const wxString &strPanel, wxString *pstrTitle, wxString *pstrSubtitle) const;

    // How Apply starts its worker (tests make it fail); 0 when it runs.
    typedef int (*PFStartApplyWorker)(ThreadHelper<CServerKeeper> *pThread, std::atomic<int> *pbDone, int *piResult);
    static void SetApplyWorkerStarter(PFStartApplyWorker pf);  // null: the real start
    // The progress dialog's step length (500 ms; tests shorten it).
    static void SetApplyWaitStepMs(unsigned uMs);

    CNX2App *m_pApp;
    CServerKeeper *m_pServerKeeper;
    IDataProvider *m_pDataProvider;
    CDataBinder *m_pSystemBinder;
    CDataBinder *m_pDateTimeBinder;
    CDataBinder *m_pLANBinder;
    CDataBinder *m_pPPPoEBinder;
    CDataBinder *m_pUPnPBinder;
    CDataBinder *m_pDDNSBinder;
    CDataBinder *m_pWirelessBinder;
    int m_iNetworkType;
    wxNotebook *m_pnbSetup;
    int m_bSmartSetup;
    int m_iStep;
    bool m_bStepSystem;
    bool m_bStepPPPoE;
    bool m_bStepNetwork;
    bool m_bStepPorts;
    bool m_bStepDDNS;
    bool m_bStepWireless;
    bool m_bStepApply;
    wxTimer m_timerClock;
    wxImageList *m_pImageList;
    bool m_bPageChanging;
    wxPanel *m_pnlSystem;
    wxPanel *m_pnlLAN;
    wxPanel *m_pnlPPPoE;
    wxPanel *m_pnlUPnP;
    wxPanel *m_pnlDDNS;
    wxPanel *m_pnlWireless;
    wxPanel *m_pnlWirelessUnplug;
    wxPanel *m_pnlWirelessClassic;
    wxPanel *m_pnlApply;
    wxBitmap *m_pManualSetupBitmap;
    CPPPoETester *m_pPPPoETester;
    // The wireless page gives it its class; deleted through wxObject.
    wxObject *m_pWirelessHelper;
    TWirelessSetupInfo m_tWirelessSetupInfo;
    // The LAN page: DHCP on, the skip flag of its address validators.
    bool m_bDHCP;

    // The PPPoE page (SetupPagePPPoE.cpp).
    void BindPPPoEPage();
    void UpdatePPPoETestHint(int bSmart);
    void CheckPPPoEReverify(bool bChanged);
    int m_nPPPoEResult = 0;  // the last smart-setup test; 0 the account works
    // The Ports page (SetupPagePorts.cpp).
    void BindUPnPPage();
    bool m_bAutoPortForwarding = false;  // the skip flag of every port entry
    // The DDNS page (SetupPageDDNS.cpp).
    void BindDDNSPage();
    void FillDDNSClientInfo(TDDNSClientInfo *ptInfo);
    bool IsDDNSInfoChanged();
    void UpdateDDNSButtons();
    void ToggleDDNSAdvanced(bool bShow);
    void CheckDDNSLeave(bool *pbRegistered, bool *pbRemain);
    bool m_bDDNSOff = false;
    bool m_bKestro8 = true;
    bool m_bDDNSAdvanced = false;
    int m_nDDNSResult = 0;
    TDDNSClientInfo m_tDDNSRegistered = {};
    // The wireless pages (SetupPageWireless*.cpp).
    void SetupSiteListColumns();
    void FillSiteList(const wxString &strReply);
    int SelectAccessPoint();
    int AskWirelessConnectionTest();
    int TryConnectAP();
    void UpdateWirelessStatusTexts();
    void UpdateWirelessSelectionFlags();
    bool m_bWPA2Supported = false;

private:
    // Appends a page: step number, tab label, image 0, entered flag.
    void AppendPage(wxPanel *pPanel, const char *pszTabWord, bool bSelect, bool *pbEntered);
    void PaintBanner();

    // What the banner shows now, so the picture is composed once per page.
    wxString m_strBannerPanel;
    wxBitmap m_bmpBannerBase;
    bool m_bBannerReported;

    wxDECLARE_EVENT_TABLE();
};

// Free address in the computer's subnet for the device: 0 with *piFound 1
// and the dotted address, or -1 with *piFound 0 and an empty text. Never the
// computer's own address, the gateway, the network or the broadcast address.
// Blocks for the ARP probes of the candidates it tries.
int FindAvailableIP(CNetworkKeeper *pKeeper, const TNWKeeperAdapterInfo &tAdapter, const wxString &strDeviceIP,
                    int *piFound, wxString *pstrIP);

// Installs the main window's Smart Setup and Manual Setup dialog.
void NX2_InstallSetupHooks();

#endif
