// The setup dialog's core: construction, pages appended as the flow reaches
// them, moving between them, the flow decisions, the banner and the events.
#include "NX2DlgSetup.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/xrc/xmlres.h>

#include <cstring>

#include "DataBinder.h"
#include "DataProvider.h"
#include "NX2App.h"
#include "NX2DlgMain.h"
#include "NX2Prompt.h"
#include "NX2Resources.h"
#include "NX2Utility.h"
#include "PPPoETester.h"

namespace {

// One row of banner text. pszPanel is compared with the window name of the page shown, so it must
// match the name under which LoadPages loads the panel.
struct TPageText {
    const char *pszPanel;
    const char *pszTitle;
    const char *pszSubtitle;  // the smart-mode one for the System page
};

// GetBannerTexts searches from the top and takes the first match, so the order has no effect while
// the names differ. A page without a row here gets an empty banner, and the first such page also
// brings up an error box.
const TPageText kPageTexts[] = {
    {"pnlSystem", "General Settings", "System setup"},
    {"pnlNetwork_LAN", "Network Settings", "Setup network configuration"},
    {"pnlNetwork_PPPoE", "Internet Account Settings", "Enter your Internet account information"},
    {"pnlNetwork_UPnP", "Port Forwarding", "Setup port forwarding"},
    {"pnlNetwork_DDNS", "DDNS Settings", "Setup a domain name for device to be accessed on the Internet"},
    {"pnlNetwork_Wireless", "Wireless Settings", "Setup wireless configuration for your device"},
    {"pnlNetwork_WirelessUnplug", "Wireless Connection Status", "Please follow the instructions"},
    {"pnlNetwork_WirelessClassic", "Wireless Settings", "Connect your device with wireless AP"},
    {"pnlApply", "Apply Settings", "Apply settings to the device"},
};

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CNX2DlgSetup, wxDialog)
    EVT_TIMER(NX2_SETUP_CLOCK_TIMER_ID, CNX2DlgSetup::OnClockTimer)
    EVT_NOTEBOOK_PAGE_CHANGING(XRCID("m_nbSetup"), CNX2DlgSetup::OnPageChanging)
    EVT_BUTTON(XRCID("m_btnSystem_Next"), CNX2DlgSetup::OnSystemNext)
    EVT_RADIOBUTTON(XRCID("m_radioBtnSystem_DateTime_Keep"), CNX2DlgSetup::OnDateTimeKeep)
    EVT_RADIOBUTTON(XRCID("m_radioBtnSystem_DateTime_Sync"), CNX2DlgSetup::OnDateTimeSync)
    EVT_RADIOBUTTON(XRCID("m_radioBtnSystem_DateTime_Manual"), CNX2DlgSetup::OnDateTimeManual)
    EVT_RADIOBUTTON(XRCID("m_radioBtnSystem_DateTime_Auto"), CNX2DlgSetup::OnDateTimeAuto)
    EVT_BUTTON(XRCID("m_btnNetwork_PPPoETest"), CNX2DlgSetup::OnPPPoETest)
    EVT_BUTTON(XRCID("m_btnNetwork_PPPoENext"), CNX2DlgSetup::OnPPPoENext)
    EVT_CHECKBOX(XRCID("m_chkNetwork_EnableDHCP"), CNX2DlgSetup::OnDHCPCheck)
    EVT_BUTTON(XRCID("m_btnNetwork_LANNext"), CNX2DlgSetup::OnLANNext)
    EVT_BUTTON(XRCID("m_btnNetwork_DDNSNext"), CNX2DlgSetup::OnDDNSNext)
    EVT_BUTTON(XRCID("m_btnNetwork_DDNSRegister"), CNX2DlgSetup::OnDDNSRegister)
    EVT_BUTTON(XRCID("m_btnNetwork_DDNSForgetPassword"), CNX2DlgSetup::OnDDNSForgetPassword)
    EVT_BUTTON(XRCID("m_btnNetwork_DDNSAdvOpt"), CNX2DlgSetup::OnDDNSAdvOpt)
    EVT_RADIOBUTTON(XRCID("m_radioBtnDDNS_ProviderKestro8"), CNX2DlgSetup::OnDDNSProviderKestro8)
    EVT_RADIOBUTTON(XRCID("m_radioBtnDDNS_ProviderCustom"), CNX2DlgSetup::OnDDNSProviderCustom)
    EVT_CHECKBOX(XRCID("m_chkNetwork_EnableDDNS"), CNX2DlgSetup::OnDDNSEnable)
    EVT_TEXT(XRCID("m_textCtrlDDNS_HostName"), CNX2DlgSetup::OnDDNSHostChanged)
    EVT_TEXT(XRCID("m_textCtrlDDNS_Email"), CNX2DlgSetup::OnDDNSHostChanged)
    EVT_TEXT(XRCID("m_textCtrlDDNS_DomainName"), CNX2DlgSetup::OnDDNSDomainChanged)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessNext"), CNX2DlgSetup::OnWirelessNext)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessClassicNext"), CNX2DlgSetup::OnWirelessClassicNext)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessSiteSurvey"), CNX2DlgSetup::OnSiteSurvey)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessUnplugNext"), CNX2DlgSetup::OnWirelessUnplugNext)
    EVT_LIST_ITEM_SELECTED(XRCID("m_listCtrlSiteList"), CNX2DlgSetup::OnSiteListSelected)
    EVT_LIST_ITEM_DESELECTED(XRCID("m_listCtrlSiteList"), CNX2DlgSetup::OnSiteListDeselected)
    EVT_LIST_COL_CLICK(XRCID("m_listCtrlSiteList"), CNX2DlgSetup::OnSiteListColumnClick)
    EVT_CHOICE(XRCID("m_choiceWirelessMode"), CNX2DlgSetup::OnWirelessModeChoice)
    EVT_CHOICE(XRCID("m_choiceEncrypt"), CNX2DlgSetup::OnEncryptChoice)
    EVT_CHOICE(XRCID("m_choiceKeyLength"), CNX2DlgSetup::OnEncryptChoice)
    EVT_CHOICE(XRCID("m_choiceKeyFormat"), CNX2DlgSetup::OnEncryptChoice)
    EVT_RADIOBUTTON(XRCID("m_radioBtnAutoUPnPPortForwarding"), CNX2DlgSetup::OnAutoUPnP)
    EVT_RADIOBUTTON(XRCID("m_radioBtnManualUPnPPortForwarding"), CNX2DlgSetup::OnManualUPnP)
    EVT_BUTTON(XRCID("m_btnNetwork_UPnPNext"), CNX2DlgSetup::OnUPnPNext)
    EVT_TEXT(XRCID("m_textCtrlNetwork_UPnP_RTPVPort"), CNX2DlgSetup::OnRTPVideoPortChanged)
    EVT_TEXT(XRCID("m_textCtrlNetwork_UPnP_RTPAPort"), CNX2DlgSetup::OnRTPAudioPortChanged)
    EVT_BUTTON(XRCID("m_btnNetwork_ApplyApply"), CNX2DlgSetup::OnApply)
    EVT_BUTTON(XRCID("m_btnNetwork_LANBack"), CNX2DlgSetup::OnBack)
    EVT_BUTTON(XRCID("m_btnNetwork_PPPoEBack"), CNX2DlgSetup::OnBack)
    EVT_BUTTON(XRCID("m_btnNetwork_DDNSBack"), CNX2DlgSetup::OnBack)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessBack"), CNX2DlgSetup::OnBack)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessClassicBack"), CNX2DlgSetup::OnBack)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessUnplugBack"), CNX2DlgSetup::OnBack)
    EVT_BUTTON(XRCID("m_btnNetwork_UPnPBack"), CNX2DlgSetup::OnBack)
    EVT_BUTTON(XRCID("m_btnNetwork_ApplyBack"), CNX2DlgSetup::OnBack)
    EVT_BUTTON(XRCID("m_btnSystem_Cancel"), CNX2DlgSetup::OnCancel)
    EVT_BUTTON(XRCID("m_btnNetwork_LANCancel"), CNX2DlgSetup::OnCancel)
    EVT_BUTTON(XRCID("m_btnNetwork_PPPoECancel"), CNX2DlgSetup::OnCancel)
    EVT_BUTTON(XRCID("m_btnNetwork_UPnPCancel"), CNX2DlgSetup::OnCancel)
    EVT_BUTTON(XRCID("m_btnNetwork_DDNSCancel"), CNX2DlgSetup::OnCancel)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessCancel"), CNX2DlgSetup::OnCancel)
    EVT_BUTTON(XRCID("m_btnNetwork_ApplyCancel"), CNX2DlgSetup::OnCancel)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessUnplugCancel"), CNX2DlgSetup::OnCancel)
    EVT_BUTTON(XRCID("m_btnNetwork_WirelessClassicCancel"), CNX2DlgSetup::OnCancel)
    EVT_CHAR(CNX2DlgSetup::OnChar)
    EVT_PAINT(CNX2DlgSetup::OnPaint)
wxEND_EVENT_TABLE();
// clang-format on

CNX2DlgSetup::CNX2DlgSetup(CNX2App *pApp, wxWindow *, CServerKeeper *pKeeper, int bSmartSetup)
    : m_pApp(pApp), m_pServerKeeper(pKeeper), m_pDataProvider(nullptr), m_pSystemBinder(nullptr),
      m_pDateTimeBinder(nullptr), m_pLANBinder(nullptr), m_pPPPoEBinder(nullptr), m_pUPnPBinder(nullptr),
      m_pDDNSBinder(nullptr), m_pWirelessBinder(nullptr), m_iNetworkType(0), m_pnbSetup(nullptr),
      m_bSmartSetup(bSmartSetup), m_iStep(0), m_bStepSystem(false), m_bStepPPPoE(false), m_bStepNetwork(false),
      m_bStepPorts(false), m_bStepDDNS(false), m_bStepWireless(false), m_bStepApply(false),
      m_timerClock(this, NX2_SETUP_CLOCK_TIMER_ID), m_pImageList(nullptr), m_bPageChanging(false), m_pnlSystem(nullptr),
      m_pnlLAN(nullptr), m_pnlPPPoE(nullptr), m_pnlUPnP(nullptr), m_pnlDDNS(nullptr), m_pnlWireless(nullptr),
      m_pnlWirelessUnplug(nullptr), m_pnlWirelessClassic(nullptr), m_pnlApply(nullptr), m_pManualSetupBitmap(nullptr),
      m_pPPPoETester(nullptr), m_pWirelessHelper(nullptr), m_bDHCP(false), m_bBannerReported(false)
{
    m_tWirelessSetupInfo.m_wxsWEPDlgName = "dlgNetwork_WEP2";
    m_tWirelessSetupInfo.m_wxsWPADlgName = "dlgNetwork_WPA";
    // GoNextPage tests this flag to start the survey by itself on the first visit to the wireless
    // page, and sets it afterwards.
    m_tWirelessSetupInfo.m_bSiteSurveyStarted = false;
    m_tWirelessSetupInfo.m_bAPSelected = false;
    m_tWirelessSetupInfo.m_bConnectTested = false;
    m_tWirelessSetupInfo.m_bConnectOK = false;
    m_tWirelessSetupInfo.m_iSiteSurveyResult = 0;
    m_tWirelessSetupInfo.m_iConnectResult = 0;
    std::memset(&m_tWirelessSetupInfo.m_tSettings, 0, sizeof m_tWirelessSetupInfo.m_tSettings);
    m_tWirelessSetupInfo.m_bWEP = true;
    m_tWirelessSetupInfo.m_bWPA = true;
    m_tWirelessSetupInfo.m_bWPA2 = false;
    m_tWirelessSetupInfo.m_bSkipWEP = false;
    m_tWirelessSetupInfo.m_bSkipWPA = false;
    m_tWirelessSetupInfo.m_bSkipWPA2 = false;
    m_tWirelessSetupInfo.m_iKeyLength = 0;
    m_tWirelessSetupInfo.m_iKeyFormat = 0;
    m_tWirelessSetupInfo.m_bSSIDValid = false;
    // The constructor's parent argument is not used; the dialog is loaded without a parent.
    wxXmlResource::Get()->LoadDialog(this, nullptr, "dlgSetup");
    SetIcon(NX2_GetAppIcon());
    // The provider works on the keeper, which this dialog only borrows: CNX2DlgMain::OnSetup
    // releases it after the modal loop.
    m_pDataProvider = new DataProvider(m_pServerKeeper, m_pApp);
}

// Frees what the dialog holds outside the window tree. Deleting a null pointer does nothing, so a
// dialog that failed in CreatePages can be destroyed as well. The panels are not freed here
// because they are children of the notebook and go with it. The timer is stopped first, so no tick
// can find the binders gone.
CNX2DlgSetup::~CNX2DlgSetup()
{
    m_timerClock.Stop();
    delete m_pDataProvider;
    delete m_pSystemBinder;
    delete m_pDateTimeBinder;
    delete m_pLANBinder;
    delete m_pPPPoEBinder;
    delete m_pUPnPBinder;
    delete m_pDDNSBinder;
    delete m_pWirelessBinder;
    delete m_pImageList;
    delete m_pManualSetupBitmap;
    delete m_pPPPoETester;
    delete m_pWirelessHelper;
    m_pnbSetup = nullptr;
}

// The second half of construction, kept apart because it can fail: -1 means the notebook is
// missing, and CreateSetupDialog then deletes the dialog. The panels need the notebook as their
// parent and the first page needs the image list, so the three calls must keep this order. It is
// meant to run once per dialog, as it loads all panels again.
int CNX2DlgSetup::CreatePages()
{
    m_pnbSetup = dynamic_cast<wxNotebook *>(DataBinder_FindByName(this, "m_nbSetup"));
    if (m_pnbSetup == nullptr) {
        return -1;
    }
    LoadPages();
    SetupPageImages();
    ShowSystemPage();
    // SetupPageImages raised the flag so that page events caused by adding the first page were let
    // through. From here on OnPageChanging refuses clicks on the tabs.
    m_bPageChanging = false;
    // The resource is fitted to its notebook while the notebook has no
    // page yet: the dialog gets its own size back now that it has one, or
    // more where the toolkit's fonts make the page taller.
    SetMinSize(wxDefaultSize);
    wxSize size(681, 615);
    // IncTo raises width and height separately: a best size of 700x600 gives 700x615.
    size.IncTo(GetBestSize());
    SetSize(size);
    Layout();
    // The resource centred the small dialog; grown from that corner its
    // buttons would hang below the foot of a screen it fits on.
    Centre();
    return 0;
}

// Loads the panels that the mode can reach, hidden and not yet in the notebook's tabs. Smart mode
// gets Wireless and WirelessUnplug, manual mode gets WirelessClassic and UPnP, and the other five
// are common. A member whose panel is left out or fails to load stays null, so code that uses
// these members has to allow for it.
void CNX2DlgSetup::LoadPages()
{
    struct {
        wxPanel **ppPanel;
        const char *pszName;
        bool bLoad;
    } at[] = {
        {&m_pnlSystem, "pnlSystem", true},
        {&m_pnlDDNS, "pnlNetwork_DDNS", true},
        {&m_pnlPPPoE, "pnlNetwork_PPPoE", true},
        {&m_pnlLAN, "pnlNetwork_LAN", true},
        {&m_pnlWireless, "pnlNetwork_Wireless", m_bSmartSetup != 0},
        {&m_pnlWirelessUnplug, "pnlNetwork_WirelessUnplug", m_bSmartSetup != 0},
        {&m_pnlWirelessClassic, "pnlNetwork_WirelessClassic", m_bSmartSetup == 0},
        {&m_pnlUPnP, "pnlNetwork_UPnP", m_bSmartSetup == 0},
        {&m_pnlApply, "pnlApply", true},
    };
    for (auto &t : at) {
        if (!t.bLoad) {
            continue;
        }
        wxPanel *pPanel = new wxPanel();
        // The panel is created empty and filled by the loader. When that fails nothing else owns
        // the object, so it is deleted, and the loop goes on with the next panel.
        if (!wxXmlResource::Get()->LoadPanel(pPanel, m_pnbSetup, t.pszName)) {
            delete pPanel;
            continue;
        }
        pPanel->Hide();
        *t.ppPanel = pPanel;
    }
}

// The list holds at most one picture, which the tabs share as image 0. If the bitmap is missing or
// bad the list stays empty, and AppendPage then adds its pages without an image.
void CNX2DlgSetup::SetupPageImages()
{
    m_pImageList = new wxImageList(32, 32, true, 1);
    wxBitmap *pBitmap = nullptr;
    LoadBitmapByName("memory:XRC_resource/NX2Res.h$bitmap_setup2_32.bmp", &pBitmap, wxBITMAP_TYPE_BMP);
    if (pBitmap != nullptr) {
        if (pBitmap->IsOk()) {
            // Makes the white pixels transparent. The bitmap owns the mask from here on.
            pBitmap->SetMask(new wxMask(*pBitmap, wxColour(255, 255, 255)));
            m_pImageList->Add(*pBitmap);
        }
        // Add has copied the picture into the list, so the loaded bitmap is no longer needed.
        delete pBitmap;
    }
    // SetImageList, unlike AssignImageList, does not take the list over, which is why the
    // destructor deletes it.
    m_pnbSetup->SetImageList(m_pImageList);
    // The flag is still raised on return; CreatePages lowers it once the first page is in.
    m_bPageChanging = true;
}

// Adds a panel as the next step of the flow. The number follows the order in which pages are
// reached, not a fixed place, so the first call gives "Step 1" and a flow that passes over some
// pages shows no gap. The count goes up and *pbEntered is set even when the panel is null.
// pbEntered itself may be null.
void CNX2DlgSetup::AppendPage(wxPanel *pPanel, const char *pszTabWord, bool bSelect, bool *pbEntered)
{
    ++m_iStep;
    wxString strLabel = wxString::Format("%s%d%s", wxGetTranslation("Step "), m_iStep, wxGetTranslation(pszTabWord));
    if (pPanel != nullptr && m_pnbSetup != nullptr) {
        // The panels wait hidden; GTK never selects a hidden page.
        pPanel->Show();
        m_pnbSetup->AddPage(pPanel, strLabel, bSelect,
                            m_pImageList != nullptr && m_pImageList->GetImageCount() > 0 ? 0 : wxNotebook::NO_IMAGE);
    }
    if (pbEntered != nullptr) {
        *pbEntered = true;
    }
}

// Tells whether any appended page follows the current one, not whether the flow is finished. With
// 3 pages and selection 2 the test is 3 >= 3, so true. A notebook without pages gives -1 + 1 >= 0,
// also true, and a missing notebook counts as the last page too.
bool CNX2DlgSetup::IsLastPage()
{
    wxASSERT_MSG(nullptr != m_pnbSetup, "NULL != m_pnbSetup");
    if (m_pnbSetup == nullptr) {
        return true;
    }
    return (size_t)(m_pnbSetup->GetSelection() + 1) >= m_pnbSetup->GetPageCount();
}

// Moves only to a page that has already been appended; on the last one the selection stays.
// m_bPageChanging is raised around SetSelection because that call sends a page-changing event,
// which OnPageChanging would otherwise veto.
void CNX2DlgSetup::GoNextPage()
{
    if (m_pnbSetup == nullptr) {
        return;
    }
    m_bPageChanging = true;
    int iSel = m_pnbSetup->GetSelection();
    if ((size_t)(iSel + 1) < m_pnbSetup->GetPageCount()) {
        m_pnbSetup->SetSelection((size_t)(iSel + 1));
        Refresh();
    }
    m_bPageChanging = false;
    wxWindow *pPage = m_pnbSetup->GetCurrentPage();
    // In smart mode the first arrival at the wireless page starts the site survey without a click.
    // The flag keeps Back and Next from starting it again; the user's own button still can. This
    // comes after m_bPageChanging is lowered, so tab clicks are refused during the survey.
    if (pPage != nullptr && pPage->GetName() == "pnlNetwork_Wireless" && m_bSmartSetup &&
        !m_tWirelessSetupInfo.m_bSiteSurveyStarted) {
        wxCommandEvent evt;
        OnSiteSurvey(evt);
        m_tWirelessSetupInfo.m_bSiteSurveyStarted = true;
    }
}

// The page that is left stays in the notebook, so GoNextPage can return to it. On the first page,
// or with no selection (-1), nothing moves.
void CNX2DlgSetup::GoPrevPage()
{
    if (m_pnbSetup == nullptr) {
        return;
    }
    m_bPageChanging = true;
    int iSel = m_pnbSetup->GetSelection();
    if (iSel > 0) {
        m_pnbSetup->SetSelection((size_t)(iSel - 1));
        Refresh();
    }
    m_bPageChanging = false;
}

void CNX2DlgSetup::OnBack(wxCommandEvent &)
{
    GoPrevPage();
}

// The Cancel buttons of the different pages share this handler. It ends the ShowModal call in
// CNX2DlgMain::OnSetup, which ignores the code, so a cancelled setup is also followed by a new
// search.
void CNX2DlgSetup::OnCancel(wxCommandEvent &)
{
    EndModal(NX2_SETUP_END_CODE);
}

// Lets a change through only while the dialog itself moves, marked by m_bPageChanging. A click on
// a tab gets a message and a veto, so the flow decisions behind the Next buttons cannot be passed
// by.
void CNX2DlgSetup::OnPageChanging(wxBookCtrlEvent &event)
{
    if (m_bPageChanging) {
        return;
    }
    NX2_Prompt(_("Please use \"Next\" or \"Back\" button to go to other pages!\n"), "Go to other pages",
               wxOK | wxICON_INFORMATION);
    event.Veto();
    // GTK switches the page in spite of the veto: the old one is put back
    // once the switch is over, without another event.
    int iOld = event.GetOldSelection();
    if (iOld != wxNOT_FOUND) {
        // The index is captured by value because the event no longer exists when the call runs.
        // Where the veto was obeyed, the selection still equals iOld and nothing is done.
        CallAfter([this, iOld] {
            if (m_pnbSetup != nullptr && m_pnbSetup->GetSelection() != iOld) {
                m_pnbSetup->ChangeSelection((size_t)iOld);
                Refresh();
            }
        });
    }
}

// No key is used here; Skip passes it on so that default handling goes ahead.
void CNX2DlgSetup::OnChar(wxKeyEvent &event)
{
    event.Skip();
}

// Chooses the way into the network pages. In smart mode type 1 goes to PPPoE, types 2 and 4 set
// the address reset, and the remaining types look for a free address; none of them shows the LAN
// page from here. In manual mode the preset type is overwritten with 1 or 6, and the user gets the
// PPPoE or the LAN page.
void CNX2DlgSetup::StartNetworkStep()
{
    CServerKeeper &k = *m_pServerKeeper;
    if (m_bSmartSetup) {
        if (m_iNetworkType == 1) {
            if (HasPPPoEPage()) {
                ShowPPPoEPage();
            } else {
                ContinueAfterPPPoE();
            }
            return;
        }
        if (m_iNetworkType == 2 || m_iNetworkType == 4) {
            k.SetResetIP(1);
            ChooseNextPage();
            return;
        }
        k.SetResetIP(0);
        wxString strDeviceIP, strIP;
        k.GetIPAddress(&strDeviceIP);
        int bFound = 0;
        TNWKeeperAdapterInfo tAdapter;
        // Zeroed first, so that without an application the search below gets defined values and
        // not what happened to be on the stack.
        std::memset(&tAdapter, 0, sizeof tAdapter);
        CNetworkKeeper *pNetwork = nullptr;
        if (m_pApp != nullptr) {
            tAdapter = m_pApp->m_adapterInfo;
            pNetwork = m_pApp->m_pNetworkKeeper;
        }
        // A failed search only informs the user and the flow goes on. The return value decides
        // about the message, while bFound alone decides which address is filled in.
        if (FindAvailableIP(pNetwork, tAdapter, strDeviceIP, &bFound, &strIP) != 0) {
            NX2_Prompt(_("Cannot find available IP. Please release an IP and try again."), _("Find Available IP Error"),
                       wxOK | wxCENTRE);
        }
        // Without a free address the device keeps the one it has: an empty
        // address would leave it unreachable.
        FillIPFields(tAdapter, bFound ? strIP : strDeviceIP);
        ChooseNextPage();
        return;
    }
    uint16_t wFlags = 0;
    k.GetDeviceFlags(&wFlags);
    // PPPoE is offered only if both the page and the device allow it and, in addition, flag bit 0
    // is set or IsCurrentProtocol holds. Flags of 0 therefore still pass with the current
    // protocol.
    bool bOffer = HasPPPoEPage() && k.IsPPPoESupported() && ((wFlags & 1u) != 0 || k.IsCurrentProtocol());
    // In manual mode 6 means that PPPoE was not chosen, and it stays for any answer but Yes.
    // ChooseNextPage rules out only type 1 for the wireless question, so 6 keeps that question
    // open.
    m_iNetworkType = 6;
    if (bOffer && NX2_Prompt(_("Do you want to setup PPPoE for the device?"), _("Network Type"), wxYES_NO) == wxYES) {
        m_iNetworkType = 1;
    }
    if (m_iNetworkType == 1) {
        ShowPPPoEPage();
    } else {
        ShowLANPage();
    }
}

// Decides what follows the address step, tried in the order DDNS, wireless, Apply; the first that
// fits wins. On a device with DDNS, smart mode with type 2 goes to the DDNS page without a
// question, while type 3 asks first. The 0 given to the keeper does not change m_iNetworkType,
// which the tests below read.
void CNX2DlgSetup::ChooseNextPage()
{
    CServerKeeper &k = *m_pServerKeeper;
    k.SetNetworkType(0);
    int bUPnP = 0;
    k.IsUPnPPortForwardingSupported(&bUPnP);
    bool bSkipDDNS = !HasDDNSPage();
    if (m_bSmartSetup) {
        if (m_iNetworkType == 4 || m_iNetworkType == 5) {
            // The conditional binds more weakly than &&, so 1 is passed only when there is an
            // application, a router was found and the device supports forwarding. Otherwise 0 is
            // passed, which also replaces a value set on an earlier pass.
            k.SetUPnPPortForwarding(m_pApp != nullptr && m_pApp->m_bUPnPRouterFound && bUPnP ? 1 : 0);
        } else if (m_iNetworkType == 3 && !bSkipDDNS) {
            // Only No skips the page; any other answer leads on to it.
            bSkipDDNS = NX2_Prompt(_("Do you want to setup the DDNS?"), _("DDNS"), wxYES_NO) == wxNO;
        }
    }
    if (k.IsDDNSSupported() && !bSkipDDNS) {
        // Manual mode puts the port forwarding page ahead of DDNS when the device supports it.
        // Smart mode does not load that panel and goes to DDNS directly.
        if (!m_bSmartSetup && bUPnP && HasUPnPPage()) {
            ShowUPnPPage();
        } else {
            ShowDDNSPage();
        }
        return;
    }
    // A PPPoE setup, type 1, is not asked about wireless and goes on to the Apply page.
    if (k.IsWirelessSupported() && m_iNetworkType != 1 && HasWirelessPages()) {
        int iAnswer = NX2_Prompt(_("Do you want to setup the wireless configuration?"), _("Wireless Setup"),
                                 wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION);
        if (iAnswer == wxYES) {
            k.SetWirelessSetup(true);
            if (m_bSmartSetup) {
                ShowWirelessPage();
            } else {
                ShowWirelessClassicPage();
            }
        } else if (iAnswer == wxNO) {
            // An answer that is neither Yes nor No appends no page, so the user stays on the
            // current page and can press Next again.
            ShowApplyPage();
        }
        return;
    }
    ShowApplyPage();
}

// A shorter path than ChooseNextPage: neither port forwarding nor wireless is considered. The
// mobile question is asked here only when no DDNS page follows.
void CNX2DlgSetup::ContinueAfterPPPoE()
{
    if (m_pServerKeeper->IsDDNSSupported() && HasDDNSPage()) {
        ShowDDNSPage();
        return;
    }
    AskMobileAccess();
    ShowApplyPage();
}

void CNX2DlgSetup::AskMobileAccess()
{
    if (!m_pServerKeeper->IsMobileAccessSupported()) {
        return;
    }
    // No is the default button, so pressing Enter by habit does not lower the video resolution.
    int iAnswer = NX2_Prompt(_("Do you want to access the device by mobile phone? If you click on the \"Yes\" "
                               "button, the video resolution of the device will be set to 176x144."),
                             _("Mobile Access Setup"), wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION);
    // A box closed without an answer leaves the choice as it was.
    if (iAnswer == wxYES || iAnswer == wxNO) {
        m_pServerKeeper->SetMobileAccess(iAnswer == wxYES ? 1 : 0);
    }
}

// Looks the panel up by name and translates the texts at the time of the call, so the table can
// stay in plain English. An unknown name clears both outputs and returns false, which lets the
// caller draw them either way. Both pointers must be valid.
bool CNX2DlgSetup::GetBannerTexts(const wxString &strPanel, wxString *pstrTitle, wxString *pstrSubtitle) const
{
    for (const TPageText &t : kPageTexts) {
        if (strPanel == t.pszPanel) {
            const char *pszSub = t.pszSubtitle;
            if (strPanel == "pnlSystem" && !m_bSmartSetup) {
                pszSub = "System, date, and time setup";
            }
            *pstrTitle = wxGetTranslation(t.pszTitle);
            *pstrSubtitle = wxGetTranslation(pszSub);
            return true;
        }
    }
    pstrTitle->clear();
    pstrSubtitle->clear();
    return false;
}

// A paint handler has to create a wxPaintDC even if it draws nothing with it; on Windows the area
// would otherwise stay invalid and paint messages would keep coming. The inner block ends the DC
// before PaintBanner changes the control.
void CNX2DlgSetup::OnPaint(wxPaintEvent &event)
{
    {
        wxPaintDC dc(this);
    }
    PaintBanner();
    event.Skip();
}

// The banner control is a native picture, which GTK paints itself: the
// texts are drawn into its bitmap, once per page shown, so a repaint never
// composes again.
void CNX2DlgSetup::PaintBanner()
{
    wxStaticBitmap *pBanner = dynamic_cast<wxStaticBitmap *>(DataBinder_FindByName(this, "m_bmpSetupTitle"));
    if (pBanner == nullptr || m_pnbSetup == nullptr) {
        return;
    }
    wxWindow *pPage = m_pnbSetup->GetCurrentPage();
    wxString strPanel = pPage != nullptr ? pPage->GetName() : wxString();
    if (pPage == nullptr || strPanel == m_strBannerPanel) {
        return;
    }
    // Stored before the drawing, so a paint caused by the SetBitmap call below finds the name
    // unchanged and returns. It also means that a page whose banner could not be drawn is not
    // tried again until another page has been shown.
    m_strBannerPanel = strPanel;
    // The bare picture is saved on the first pass, because afterwards the control holds one with
    // text in it. Drawing on that would lay one page's title over another's.
    if (!m_bmpBannerBase.IsOk()) {
        m_bmpBannerBase = pBanner->GetBitmap();
    }
    wxString strTitle, strSubtitle;
    // GetBannerTexts must stand first in this condition. With the flag tested first, one reported
    // unknown panel would stop the call from running, and all later banners would be empty.
    if (!GetBannerTexts(strPanel, &strTitle, &strSubtitle) && !m_bBannerReported) {
        // Never a modal box inside a paint event: its loop would paint again.
        m_bBannerReported = true;
        CallAfter([] { NX2_Prompt(_("Unknown panel name!\n"), _("Error"), wxOK | wxICON_INFORMATION); });
    }
    if (!m_bmpBannerBase.IsOk()) {
        return;
    }
    // The texts go into a new bitmap of the same size; the saved picture is only read.
    wxBitmap bmp(m_bmpBannerBase.GetWidth(), m_bmpBannerBase.GetHeight(), 24);
    {
        wxMemoryDC dc(bmp);
        dc.DrawBitmap(m_bmpBannerBase, 0, 0);
        dc.SetBackgroundMode(wxTRANSPARENT);
        // The dialog's own font in bold stands in wherever the application has no title or text
        // font.
        wxFont fontBold = GetFont().Bold();
        dc.SetFont(m_pApp != nullptr && m_pApp->m_pTitleFont != nullptr ? *m_pApp->m_pTitleFont : fontBold);
        dc.SetTextForeground(wxColour(44, 95, 147));
        dc.DrawText(strTitle, 20, 35);
        dc.SetFont(m_pApp != nullptr && m_pApp->m_pTextFont != nullptr ? *m_pApp->m_pTextFont : fontBold);
        dc.SetTextForeground(wxColour(120, 120, 120));
        dc.DrawText(strSubtitle, 20, 60);
    }
    pBanner->SetBitmap(bmp);
}

// Puts one shared picture on the left side of the manual-mode pages. It has to run after
// LoadPages, since the controls are looked up by name among the loaded windows; a name that is not
// found is skipped. If the picture cannot be loaded, the pages keep the one from the resource. The
// bitmap belongs to the dialog and is freed in its destructor.
void CNX2DlgSetup::UseManualSetupBitmaps()
{
    LoadBitmapByName("memory:XRC_resource/NX2Res.h$bitmap_leftside_manualsetup.bmp", &m_pManualSetupBitmap,
                     wxBITMAP_TYPE_BMP);
    if (m_pManualSetupBitmap == nullptr || !m_pManualSetupBitmap->IsOk()) {
        return;
    }
    const char *const apsz[] = {"m_bitmapLeftsideSystem",         "m_bitmapLeftsideLAN",  "m_bitmapLeftsidePPPoE",
                                "m_bitmapLeftsideUPnP",           "m_bitmapLeftsideDDNS", "m_bitmapLeftsideApply",
                                "m_bitmapLeftsideWirelessClassic"};
    for (const char *psz : apsz) {
        wxStaticBitmap *p = dynamic_cast<wxStaticBitmap *>(DataBinder_FindByName(this, psz));
        if (p != nullptr) {
            p->SetBitmap(*m_pManualSetupBitmap);
        }
    }
}

namespace {

// On success the caller owns the dialog. On null CNX2DlgMain::OnSetup shows nothing but still
// releases the keeper and searches again. The network type is set before the pages are built, so
// the flow has it from the first page on.
wxDialog *CreateSetupDialog(CNX2App *pApp, wxWindow *pParent, CServerKeeper *pKeeper, int bSmartSetup, int iNetworkType)
{
    CNX2DlgSetup *pDlg = new CNX2DlgSetup(pApp, pParent, pKeeper, bSmartSetup);
    pDlg->SetNetworkType(iNetworkType);
    if (pDlg->CreatePages() != 0) {
        delete pDlg;
        return nullptr;
    }
    return pDlg;
}

}  // namespace

// Has to run before a CNX2DlgMain is constructed, because the constructor copies the hooks. A
// window built earlier would keep an empty hook, and its Setup command would connect to the device
// without showing a dialog. The other hooks are left as they are.
void NX2_InstallSetupHooks()
{
    NX2_MainCommandHooks().CreateSetupDialog = CreateSetupDialog;
}
