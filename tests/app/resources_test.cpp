/*
 * Checks the user interface resources built into the program against tables of what they should
 * hold, and draws each listed dialog and panel to a picture file. The tables give the expected
 * side: object names in file order, embedded files with picture sizes, and named controls with
 * their classes. Load turns an object name into live windows held by a TLoaded, whose destructor
 * takes them down again, and Find fetches a typed control from it. The tests share no window, but
 * they rely on process-wide toolkit state: the memory files and the XRC resources must be
 * registered before they run.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NX2Resources.h"
#include "NX2Utility.h"
#include "TestSupport.h"

namespace {

// The order matters: ObjectsStandInOrder compares this list element by element with the top-level
// objects of ._nx2.xrc. The loading and screenshot tests walk the same list, so a name added here
// must also be loadable, and its prefix decides whether Load treats it as a dialog or a panel.
const char *const kNx2Objects[] = {"dlgDetectNetwork",
                                   "dlgDeviceConnect",
                                   "dlgMain",
                                   "pnlAccessInfo",
                                   "dlgAccessInfo",
                                   "dlgPasswordAndPort",
                                   "dlgAuthenticationError",
                                   "dlgUpgrade",
                                   "pnlFirmwareInfo",
                                   "dlgAbout",
                                   "dlgDummy"};
// Same contract as kNx2Objects, for ._nx2_setup.xrc. The two lists are joined wherever a test
// covers the whole set, which gives 11 + 13 = 24 objects.
const char *const kSetupObjects[] = {"dlgSetup",
                                     "pnlSystem",
                                     "pnlNetwork_LAN",
                                     "pnlNetwork_PPPoE",
                                     "pnlNetwork_UPnP",
                                     "pnlNetwork_DDNS",
                                     "pnlNetwork_Wireless",
                                     "pnlApply",
                                     "pnlNetwork_WirelessUnplug",
                                     "dlgNetwork_WEP",
                                     "dlgNetwork_WEP2",
                                     "dlgNetwork_WPA",
                                     "pnlNetwork_WirelessClassic"};

// One expected entry of the embedded file table. A width of 0 marks a file that is not a picture,
// and the BMP checks are skipped for it.
struct TPicture {
    const char *pszName;
    int iWidth, iHeight;
};
// Registration order, pictures and the two resource files (size 0).
const TPicture kFiles[] = {
    {"bitmap_banner2.bmp", 519, 51},
    {"bitmap_analyzing.bmp", 69, 69},
    {"bitmap_privateIP.bmp", 456, 219},
    {"bitmap_banner_main.bmp", 812, 113},
    {"bitmap_arrowdown.bmp", 104, 30},
    {"bitmap_mac_no.bmp", 180, 128},
    {"bitmap_leftside_accessinfo.bmp", 160, 440},
    {"bitmap_accessWarning.bmp", 19, 19},
    {"bitmap_banner1.bmp", 681, 87},
    {"bitmap_reset.bmp", 232, 232},
    {"bitmap_leftside_firmwareupgrade.bmp", 160, 440},
    {"bitmap_logo.bmp", 168, 50},
    {"bitmap_UNPublicIP.bmp", 403, 212},
    {"bitmap_UNPrivateIP.bmp", 502, 219},
    {"bitmap_publicIP.bmp", 403, 212},
    {"bitmap_arrowup.bmp", 104, 30},
    {"bitmap_leftside_manualsetup.bmp", 160, 440},
    {"bitmap_setup2_32.bmp", 32, 32},
    {"._nx2.xrc", 0, 0},
    {"bitmap_leftside_smartsetup.bmp", 160, 440},
    {"bitmap_check_48.bmp", 48, 48},
    {"bitmap_unplugethernet.bmp", 222, 222},
    {"._nx2_setup.xrc", 0, 0},
};

// Every control the dialog descriptions name, with its class, per object.
const std::map<std::string, std::vector<std::pair<const char *, const char *>>> kControls = {
    {"dlgMain",
     {{"wxPanel", "m_pnlTop"},
      {"wxStaticBitmap", "m_bmpTitle"},
      {"wxPanel", "m_pnlLeftBtn"},
      {"wxButton", "m_btnSmartSetup"},
      {"wxButton", "m_btnSearch"},
      {"wxBitmapButton", "m_btnMoreOptions"},
      {"wxStaticLine", "m_staticline1"},
      {"wxPanel", "m_panelAdvanceOption"},
      {"wxButton", "m_btnSetup"},
      {"wxButton", "m_btnAccessInfo"},
      {"wxButton", "m_btnUpgrade"},
      {"wxButton", "m_btnRestore"},
      {"wxButton", "m_btnAbout"},
      {"wxStaticText", "m_staticText51"},
      {"wxChoice", "m_choiceNetworkType"},
      {"wxListCtrl", "m_listCtrlDevice"},
      {"wxStaticText", "m_staticText15"},
      {"wxStaticBitmap", "m_bitmap10"},
      {"wxStaticText", "m_staticText55"}}},
    {"dlgAccessInfo",
     {{"wxStaticBitmap", "m_bitmapAccessInfoTitle"},
      {"wxStaticBitmap", "m_bitmap9"},
      {"wxStaticText", "m_staticTextAccessInfo_Info1"},
      {"wxStaticText", "m_staticTextAccessFromHome"},
      {"wxHyperlinkCtrl", "m_wxlinkHome"},
      {"wxStaticText", "m_staticTextLinkHomeUnavail"},
      {"wxBitmapButton", "m_bbtnWarnHome"},
      {"wxStaticText", "m_staticText16"},
      {"wxHyperlinkCtrl", "m_wxlinkInternet"},
      {"wxStaticText", "m_staticTextLinkInternetUnavail"},
      {"wxBitmapButton", "m_bbtnWarnInternet"},
      {"wxStaticText", "m_staticTextAcCellphone"},
      {"wxHyperlinkCtrl", "m_wxlinkMobile"},
      {"wxStaticText", "m_staticTextLinkMobileUnavail"},
      {"wxBitmapButton", "m_bbtnWarnMobile"},
      {"wxButton", "m_btnAddToFavorite"},
      {"wxButton", "m_btnExportDesktop"},
      {"wxButton", "m_btnAdvInfo"},
      {"wxPanel", "m_pnlAccessInfoAdv"},
      {"wxStaticText", "m_staticStatus_NetworkType"},
      {"wxStaticText", "m_staticTextStatus_UPnP"},
      {"wxStaticText", "m_staticTextStatus_UPnPPort"},
      {"wxStaticText", "m_staticTextStatus_DDNS"},
      {"wxStaticText", "m_staticTextStatus_PPPoE"},
      {"wxStaticText", "m_staticTextStatus_Wireless"},
      {"wxButton", "m_btnAccessInfoExit"}}},
    {"dlgPasswordAndPort",
     {{"wxTextCtrl", "m_textCtrl3"},
      {"wxTextCtrl", "m_textCtrlPassword"},
      {"wxButton", "m_btnOK"},
      {"wxButton", "m_btnCancel"}}},
    {"dlgAuthenticationError", {{"wxButton", "m_btnOK"}}},
    {"dlgUpgrade",
     {{"wxStaticBitmap", "m_bitmapUpgradeTitle"},
      {"wxStaticText", "m_staticTextModelName"},
      {"wxNotebook", "m_nbUpdateDeviceList"},
      {"wxStaticText", "m_staticTextSelFirmwareVersion"},
      {"wxButton", "m_btnSelectFirmware"},
      {"wxTextCtrl", "m_textCtrlFirmwarePath"},
      {"wxButton", "m_btnUpgrade"},
      {"wxButton", "m_btnUpgradeCancel"}}},
    {"pnlFirmwareInfo", {{"wxStaticText", "m_staticTextMAC"}, {"wxStaticText", "m_staticTextServerFirmwareVer"}}},
    {"dlgSetup", {{"wxStaticBitmap", "m_bmpSetupTitle"}, {"wxNotebook", "m_nbSetup"}}},
    {"pnlSystem",
     {{"wxStaticBitmap", "m_bitmapLeftsideSystem"},
      {"wxTextCtrl", "m_textSystem_Hostname"},
      {"wxTextCtrl", "m_textCtrl36"},
      {"wxTextCtrl", "m_textSystem_Password"},
      {"wxTextCtrl", "m_textSystem_ConfirmPwd"},
      {"wxPanel", "m_pnlDateTime"},
      {"wxDatePickerCtrl", "m_datePickerCtrl"},
      {"wxTextCtrl", "m_textCtrlTime"},
      {"wxRadioButton", "m_radioBtnSystem_DateTime_Keep"},
      {"wxRadioButton", "m_radioBtnSystem_DateTime_Sync"},
      {"wxRadioButton", "m_radioBtnSystem_DateTime_Manual"},
      {"wxRadioButton", "m_radioBtnSystem_DateTime_Auto"},
      {"wxStaticText", "m_staticText66"},
      {"wxButton", "m_btnSystem_Cancel"},
      {"wxButton", "m_btnSystem_Next"}}},
    {"pnlNetwork_LAN",
     {{"wxStaticBitmap", "m_bitmapLeftsideLAN"},
      {"wxCheckBox", "m_chkNetwork_EnableDHCP"},
      {"wxTextCtrl", "m_textCtrlIPAddr"},
      {"wxTextCtrl", "m_textCtrlNetmask"},
      {"wxTextCtrl", "m_textCtrlGateway"},
      {"wxTextCtrl", "m_textCtrlDNS1"},
      {"wxTextCtrl", "m_textCtrlDNS2"},
      {"wxButton", "m_btnNetwork_LANCancel"},
      {"wxButton", "m_btnNetwork_LANBack"},
      {"wxButton", "m_btnNetwork_LANNext"}}},
    {"pnlNetwork_PPPoE",
     {{"wxStaticBitmap", "m_bitmapLeftsidePPPoE"},
      {"wxTextCtrl", "m_textPPPoE_Username"},
      {"wxTextCtrl", "m_textPPPoE_Password"},
      {"wxStaticText", "m_staticTextPPPoETestHint"},
      {"wxButton", "m_btnNetwork_PPPoETest"},
      {"wxButton", "m_btnNetwork_PPPoECancel"},
      {"wxButton", "m_btnNetwork_PPPoEBack"},
      {"wxButton", "m_btnNetwork_PPPoENext"}}},
    {"pnlNetwork_UPnP",
     {{"wxStaticBitmap", "m_bitmapLeftsideUPnP"},
      {"wxStaticText", "m_staticSupportIGDInfo"},
      {"wxStaticText", "m_staticNotSupportIGDInfo"},
      {"wxRadioButton", "m_radioBtnAutoUPnPPortForwarding"},
      {"wxRadioButton", "m_radioBtnManualUPnPPortForwarding"},
      {"wxPanel", "m_pnlManualPortMapping"},
      {"wxTextCtrl", "m_textCtrlNetwork_UPnP_HTTPPort"},
      {"wxTextCtrl", "m_textCtrlNetwork_UPnP_RTSPPort"},
      {"wxTextCtrl", "m_textCtrlNetwork_UPnP_RTPVPort"},
      {"wxTextCtrl", "m_textCtrlNetwork_UPnP_RTCPVPort"},
      {"wxTextCtrl", "m_textCtrlNetwork_UPnP_RTPAPort"},
      {"wxTextCtrl", "m_textCtrlNetwork_UPnP_RTCPAPort"},
      {"wxButton", "m_btnNetwork_UPnPCancel"},
      {"wxButton", "m_btnNetwork_UPnPBack"},
      {"wxButton", "m_btnNetwork_UPnPNext"}}},
    {"pnlNetwork_DDNS",
     {{"wxStaticBitmap", "m_bitmapLeftsideDDNS"},
      {"wxCheckBox", "m_chkNetwork_EnableDDNS"},
      {"wxTextCtrl", "m_textCtrlDDNS_HostName"},
      {"wxStaticText", "m_staticTextDomainName"},
      {"wxTextCtrl", "m_textCtrlDDNS_Email"},
      {"wxTextCtrl", "m_textCtrlDDNS_Password"},
      {"wxButton", "m_btnNetwork_DDNSForgetPassword"},
      {"wxTextCtrl", "m_textCtrlDDNS_Password2"},
      {"wxButton", "m_btnNetwork_DDNSRegister"},
      {"wxStaticText", "m_staticTextDDNSHint1"},
      {"wxButton", "m_btnNetwork_DDNSAdvOpt"},
      {"wxPanel", "m_pnlAdvSetting"},
      {"wxRadioButton", "m_radioBtnDDNS_ProviderKestro8"},
      {"wxRadioButton", "m_radioBtnDDNS_ProviderCustom"},
      {"wxTextCtrl", "m_textCtrlDDNS_ServerName"},
      {"wxTextCtrl", "m_textCtrlDDNS_DomainName"},
      {"wxButton", "m_btnNetwork_DDNSCancel"},
      {"wxButton", "m_btnNetwork_DDNSBack"},
      {"wxButton", "m_btnNetwork_DDNSNext"}}},
    {"pnlNetwork_Wireless",
     {{"wxStaticBitmap", "m_bitmapLeftsideWireless"},
      {"wxListCtrl", "m_listCtrlSiteList"},
      {"wxStaticText", "m_staticText73"},
      {"wxButton", "m_btnNetwork_WirelessSiteSurvey"},
      {"wxButton", "m_btnNetwork_WirelessCancel"},
      {"wxButton", "m_btnNetwork_WirelessBack"},
      {"wxButton", "m_btnNetwork_WirelessNext"}}},
    {"pnlApply",
     {{"wxStaticBitmap", "m_bitmapLeftsideApply"},
      {"wxStaticText", "m_staticTextApply_Info1"},
      {"wxStaticBitmap", "m_bitmapApply_System"},
      {"wxStaticText", "m_staticTextApply_System"},
      {"wxStaticBitmap", "m_bitmapApply_PPPoE"},
      {"wxStaticText", "m_staticTextApply_PPPoE"},
      {"wxStaticBitmap", "m_bitmapApply_Network"},
      {"wxStaticText", "m_staticTextApply_Network"},
      {"wxStaticBitmap", "m_bitmapApply_UPnP"},
      {"wxStaticText", "m_staticTextApply_UPnP"},
      {"wxStaticBitmap", "m_bitmapApply_DDNS"},
      {"wxStaticText", "m_staticTextApply_DDNS"},
      {"wxStaticBitmap", "m_bitmapApply_Wireless"},
      {"wxStaticText", "m_staticTextApply_Wireless"},
      {"wxStaticText", "m_staticText74"},
      {"wxButton", "m_btnNetwork_ApplyCancel"},
      {"wxButton", "m_btnNetwork_ApplyBack"},
      {"wxButton", "m_btnNetwork_ApplyApply"}}},
    {"pnlNetwork_WirelessUnplug",
     {{"wxStaticBitmap", "m_bitmapLeftsideUnplug"},
      {"wxStaticText", "m_staticTextWirelessConnectSuccess"},
      {"wxStaticText", "m_staticTextWirelessConnectFailed"},
      {"wxStaticText", "m_staticTextWirelessNoSelected"},
      {"wxStaticBitmap", "m_bitmapUnplug"},
      {"wxButton", "m_btnNetwork_WirelessUnplugCancel"},
      {"wxButton", "m_btnNetwork_WirelessUnplugBack"},
      {"wxButton", "m_btnNetwork_WirelessUnplugNext"}}},
    {"dlgNetwork_WEP2", {{"wxTextCtrl", "m_textCtrlKey1"}, {"wxButton", "m_btnCancel"}, {"wxButton", "m_btnOK"}}},
    {"dlgNetwork_WPA",
     {{"wxTextCtrl", "m_textCtrlPreSharedKey"},
      {"wxButton", "m_btnPresharedKeyCancel"},
      {"wxButton", "m_btnPresharedKeyOK"}}},
    {"pnlNetwork_WirelessClassic",
     {{"wxStaticBitmap", "m_bitmapLeftsideWirelessClassic"},
      {"wxTextCtrl", "m_textCtrlSSID"},
      {"wxChoice", "m_choiceWirelessMode"},
      {"wxChoice", "m_choiceChannel"},
      {"wxChoice", "m_choiceEncrypt"},
      {"wxPanel", "m_pnlWEP"},
      {"wxChoice", "m_choiceAuthMode"},
      {"wxChoice", "m_choiceKeyLength"},
      {"wxChoice", "m_choiceKeyFormat"},
      {"wxRadioButton", "m_radioBtnKey1"},
      {"wxRadioButton", "m_radioBtnKey2"},
      {"wxRadioButton", "m_radioBtnKey3"},
      {"wxRadioButton", "m_radioBtnKey4"},
      {"wxTextCtrl", "m_textCtrlKey1"},
      {"wxTextCtrl", "m_textCtrlKey2"},
      {"wxTextCtrl", "m_textCtrlKey3"},
      {"wxTextCtrl", "m_textCtrlKey4"},
      {"wxPanel", "m_pnlWPA"},
      {"wxTextCtrl", "m_textCtrlPreSharedKey"},
      {"wxStaticText", "m_staticText661"},
      {"wxChoice", "m_choiceAlgorithm"},
      {"wxButton", "m_btnNetwork_WirelessClassicCancel"},
      {"wxButton", "m_btnNetwork_WirelessClassicBack"},
      {"wxButton", "m_btnNetwork_WirelessClassicNext"}}},
};

// The name prefix alone decides: "dlgMain" is a dialog, "pnlApply" is not. A name shorter than
// three characters is compared over what it has and gives false, and so does an empty one.
bool IsDialog(const std::string &strName)
{
    return strName.compare(0, 3, "dlg") == 0;
}

// A loaded resource object: dialogs stand alone, panels sit in a frame.
struct TLoaded {
    // The owning pointer. It stays null until Load has a window to hand over, and the destructor
    // then has nothing to do.
    wxTopLevelWindow *pTop = nullptr;
    // Borrowed from pTop: the dialog itself, or the panel inside the frame. It dies with pTop and
    // must not be deleted on its own. After a failed panel load it is still null although pTop is
    // set.
    wxWindow *pObject = nullptr;
    // Runs on early returns too, so a failing ASSERT in a test still takes its window down. Pass a
    // TLoaded by reference, since two copies would both destroy the same window.
    ~TLoaded()
    {
        if (pTop != nullptr) {
            // Destroy only queues a top-level window for deletion. The yield after it lets the
            // toolkit work on its pending events before the next object is loaded.
            pTop->Destroy();
            wxYield();
        }
    }
};

// Fills t and returns true, or returns false when the resource has no such object. The caller
// passes a fresh TLoaded, because an earlier pTop would be overwritten without being destroyed.
bool Load(const std::string &strName, TLoaded &t)
{
    if (IsDialog(strName)) {
        // The default constructor makes no native window yet. LoadDialog creates it in this object
        // from the resource, with no parent.
        wxDialog *pDlg = new wxDialog;
        if (!wxXmlResource::Get()->LoadDialog(pDlg, nullptr, strName)) {
            // t does not hold the dialog at this point, so it has to be freed here.
            delete pDlg;
            return false;
        }
        t.pTop = pDlg;
        t.pObject = pDlg;
        return true;
    }
    wxFrame *pFrame = new wxFrame(nullptr, wxID_ANY, strName);
    // Set before the panel is loaded, so that the frame is cleaned up by t even when LoadPanel
    // fails below.
    t.pTop = pFrame;
    wxPanel *pPanel = wxXmlResource::Get()->LoadPanel(pFrame, strName);
    if (pPanel == nullptr) {
        return false;
    }
    wxBoxSizer *pSizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 with wxEXPAND makes the panel fill the frame in both directions, so a
    // screenshot of the frame's client area shows the panel and no bare border.
    pSizer->Add(pPanel, 1, wxEXPAND);
    // Fits the frame to the panel's minimum size and keeps that as the frame's smallest size.
    pFrame->SetSizerAndFit(pSizer);
    t.pObject = pPanel;
    return true;
}

// Linear search with an exact, case-sensitive match. The result points into the static table and
// must not be freed; it is null when no entry has the name.
const TNX2EmbeddedFile *FindEmbedded(const std::string &strName)
{
    for (unsigned i = 0; i < g_uNX2EmbeddedFileCount; ++i) {
        if (strName == g_atNX2EmbeddedFiles[i].pszName) {
            return &g_atNX2EmbeddedFiles[i];
        }
    }
    return nullptr;
}

// Lists the name attributes of the root's direct children, in document order. A file that cannot
// be opened and a document without a root both give an empty list, which a comparison with an
// expected list then reports as a difference.
std::vector<std::string> TopObjects(const char *pszFile)
{
    std::vector<std::string> vec;
    wxFileSystem fs;
    // The prefix macro is joined to "memory:" as adjacent string literals, so it must stay a
    // literal. OpenFile returns a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<wxFSFile> pFile(fs.OpenFile(wxString("memory:" NX2_RESOURCE_PREFIX) + pszFile));
    if (!pFile) {
        return vec;
    }
    // The stream still belongs to pFile, which therefore has to live until the document has been
    // parsed.
    wxXmlDocument doc(*pFile->GetStream());
    for (wxXmlNode *p = doc.GetRoot() ? doc.GetRoot()->GetChildren() : nullptr; p; p = p->GetNext()) {
        // Text and comment nodes between the objects are passed over. An element without a name
        // would be listed as an empty string and so break the comparison.
        if (p->GetType() == wxXML_ELEMENT_NODE) {
            vec.push_back(p->GetAttribute("name").ToStdString());
        }
    }
    return vec;
}

// Pairs kFiles with the embedded table by index, so adding, removing or moving a resource means
// changing kFiles in the same way. Each picture is checked twice: from its raw header bytes, and
// through the program's own loader.
TEST(Resources, FilesAreRegisteredInOrderAndPicturesAre24BitBMP)
{
    // Must be fatal: the loop below indexes kFiles with the embedded count and would run past its
    // end if the embedded table were longer.
    ASSERT_EQ(sizeof kFiles / sizeof kFiles[0], g_uNX2EmbeddedFileCount);
    for (unsigned i = 0; i < g_uNX2EmbeddedFileCount; ++i) {
        const TPicture &p = kFiles[i];
        const TNX2EmbeddedFile &f = g_atNX2EmbeddedFiles[i];
        ASSERT_STREQ(p.pszName, f.pszName);
        if (p.iWidth == 0) {
            continue;
        }
        // A BMP with the common info header has 14 bytes of file header and 40 of picture header,
        // 54 together. The reads below end at byte 34, so this check keeps them inside the data.
        ASSERT_GE(f.sizData, 54u) << p.pszName;
        int32_t iW, iH;
        uint16_t wBits;
        uint32_t dwCompression;
        // Copied with memcpy because offset 18 need not be aligned for a 32-bit read. BMP fields
        // are little-endian, so the plain copy gives the right value on a little-endian machine.
        std::memcpy(&iW, f.pbyData + 18, 4);
        std::memcpy(&iH, f.pbyData + 22, 4);
        std::memcpy(&wBits, f.pbyData + 28, 2);
        std::memcpy(&dwCompression, f.pbyData + 30, 4);
        EXPECT_EQ(0, std::memcmp(f.pbyData, "BM", 2)) << p.pszName;
        EXPECT_EQ(p.iWidth, iW) << p.pszName;
        // The sign counts. A BMP stored top row first has a negative height, so a 51-row picture
        // saved that way would give -51 and fail here.
        EXPECT_EQ(p.iHeight, iH) << p.pszName;
        EXPECT_EQ(24, wBits) << p.pszName;
        // Compression 0 means plain, uncompressed pixels.
        EXPECT_EQ(0u, dwCompression) << p.pszName;

        // Starts as null so that the check after the call shows the loader set it. The bitmap
        // handed back is owned by the caller and deleted at the end of the round.
        wxBitmap *pBitmap = nullptr;
        LoadBitmapByName(wxString("memory:" NX2_RESOURCE_PREFIX) + p.pszName, &pBitmap, wxBITMAP_TYPE_BMP);
        ASSERT_NE(nullptr, pBitmap) << p.pszName;
        EXPECT_TRUE(pBitmap->IsOk()) << p.pszName;
        EXPECT_EQ(wxSize(p.iWidth, p.iHeight), pBitmap->GetSize()) << p.pszName;
        delete pBitmap;
    }
}

TEST(Resources, AppIconIs32By32)
{
    wxIcon icon = NX2_GetAppIcon();
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(wxSize(32, 32), icon.GetSize());
}

// Compares whole lists, so a missing, extra, renamed or moved object makes the test fail, and the
// message prints both lists.
TEST(Resources, ObjectsStandInOrder)
{
    EXPECT_EQ(std::vector<std::string>(std::begin(kNx2Objects), std::end(kNx2Objects)), TopObjects("._nx2.xrc"));
    EXPECT_EQ(std::vector<std::string>(std::begin(kSetupObjects), std::end(kSetupObjects)),
              TopObjects("._nx2_setup.xrc"));
}

// The dialogs keep their memory names, but their files are ordinary ones:
// hidden files escape a listing, and clean-up tools delete "._" names.
TEST(Resources, SourceFilesAreNotHidden)
{
    // This looks at the source tree on disk and not at the embedded table, where names such as
    // "._nx2.xrc" are expected.
    DIR *pDir = opendir(nxtest::SourcePath("resources").c_str());
    ASSERT_NE(nullptr, pDir);
    std::vector<std::string> vecHidden;
    while (struct dirent *pEntry = readdir(pDir)) {
        std::string strName = pEntry->d_name;
        // The entries "." and ".." exist in every folder and are let through. Anything else that
        // starts with a dot is collected, so a failure names all such files and not just the
        // first.
        if (strName != "." && strName != ".." && strName[0] == '.')
            vecHidden.push_back(strName);
    }
    closedir(pDir);
    EXPECT_EQ(std::vector<std::string>(), vecHidden);
}

// Loads each object in turn and looks up the controls that kControls lists for it. A control that
// is missing or of another class is reported with the object's name.
TEST(Resources, EveryObjectLoadsWithItsNamedControls)
{
    std::vector<std::string> vecAll(std::begin(kNx2Objects), std::end(kNx2Objects));
    vecAll.insert(vecAll.end(), std::begin(kSetupObjects), std::end(kSetupObjects));
    for (const std::string &strObject : vecAll) {
        // Declared inside the loop so that one object is destroyed before the next is loaded.
        // Names such as m_btnOK occur in several dialogs.
        TLoaded t;
        ASSERT_TRUE(Load(strObject, t)) << strObject;
        auto it = kControls.find(strObject);
        // Some objects, dlgAbout and pnlAccessInfo among them, have no entry in the table. For
        // these the test checks just that they load.
        if (it == kControls.end()) {
            continue;
        }
        for (const auto &c : it->second) {
            // The search goes down through nested children, so m_textCtrlKey1 is found from the
            // page even when it sits inside an inner panel. Starting at pObject keeps equal names
            // in other windows out of it.
            wxWindow *pWin = t.pObject->FindWindow(c.second);
            ASSERT_NE(nullptr, pWin) << strObject << ": " << c.second;
            // Looks the class up by its text name in the toolkit's runtime type table. The result
            // is null for a misspelt name or a class that is not linked in, so it is checked
            // before use.
            wxClassInfo *pClass = wxClassInfo::FindClass(c.first);
            ASSERT_NE(nullptr, pClass) << c.first;
            // IsKindOf also accepts derived classes, so the table states the least a control must
            // be, not its exact class.
            EXPECT_TRUE(pWin->IsKindOf(pClass)) << strObject << ": " << c.second << " is "
                                                << pWin->GetClassInfo()->GetClassName() << ", not " << c.first;
        }
    }
}

// Gives null both when no control has the name and when it is of another class than T. The tests
// use the result at once, so a name passed here must exist in the loaded object with that type.
template <class T> T *Find(TLoaded &t, const char *pszName)
{
    return dynamic_cast<T *>(t.pObject->FindWindow(pszName));
}

// The resource states that later code relies on: hidden flags, initial
// values, items and labels.
TEST(Resources, ControlsStartAsTheDialogsExpect)
{
    {
        // Each block has its own TLoaded, so its window is gone before the next block loads
        // another one.
        TLoaded t;
        ASSERT_TRUE(Load("dlgMain", t));
        EXPECT_EQ("Nexaro 2", static_cast<wxDialog *>(t.pObject)->GetTitle());
        // IsShown reports the control's own flag, not whether it can be seen on screen. That is
        // why it can be tested although the dialog itself has not been shown.
        EXPECT_FALSE(Find<wxWindow>(t, "m_btnMoreOptions")->IsShown());
        EXPECT_FALSE(Find<wxWindow>(t, "m_staticText51")->IsShown());
        wxChoice *pType = Find<wxChoice>(t, "m_choiceNetworkType");
        EXPECT_FALSE(pType->IsShown());
        // Fatal, because the item at index 5 is read below and exists only with six entries.
        ASSERT_EQ(6u, pType->GetCount());
        EXPECT_EQ(0, pType->GetSelection());
        EXPECT_EQ("Private Fixed IP", pType->GetString(5));
        EXPECT_EQ("Smart\nSetup", Find<wxButton>(t, "m_btnSmartSetup")->GetLabel());
        EXPECT_EQ(wxColour("#2c5f93"), Find<wxWindow>(t, "m_staticText15")->GetForegroundColour());
        EXPECT_TRUE(Find<wxWindow>(t, "m_staticText15")->GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
        EXPECT_EQ(wxColour("#9dbcc8"), Find<wxWindow>(t, "m_pnlLeftBtn")->GetBackgroundColour());
        // The same 104 by 30 as the two arrow pictures in kFiles, so the button leaves no margin
        // around a picture of that size.
        EXPECT_EQ(wxSize(104, 30), Find<wxWindow>(t, "m_btnMoreOptions")->GetSize());
    }
    {
        TLoaded t;
        ASSERT_TRUE(Load("dlgAccessInfo", t));
        for (const char *psz :
             {"m_staticTextLinkHomeUnavail", "m_staticTextLinkInternetUnavail", "m_staticTextLinkMobileUnavail"}) {
            EXPECT_FALSE(Find<wxWindow>(t, psz)->IsShown()) << psz;
        }
        EXPECT_EQ("-", Find<wxStaticText>(t, "m_staticTextStatus_DDNS")->GetLabel());
    }
    {
        TLoaded t;
        ASSERT_TRUE(Load("dlgPasswordAndPort", t));
        wxTextCtrl *pUser = Find<wxTextCtrl>(t, "m_textCtrl3");
        EXPECT_EQ("root", pUser->GetValue());
        EXPECT_FALSE(pUser->IsEnabled());
        // Looks at the window style, since the text of a password field reads back the same with
        // or without masking.
        EXPECT_TRUE(Find<wxWindow>(t, "m_textCtrlPassword")->HasFlag(wxTE_PASSWORD));
    }
    {
        TLoaded t;
        ASSERT_TRUE(Load("pnlSystem", t));
        EXPECT_TRUE(Find<wxRadioButton>(t, "m_radioBtnSystem_DateTime_Keep")->GetValue());
        EXPECT_FALSE(Find<wxRadioButton>(t, "m_radioBtnSystem_DateTime_Manual")->GetValue());
    }
    {
        TLoaded t;
        ASSERT_TRUE(Load("pnlNetwork_LAN", t));
        EXPECT_FALSE(Find<wxCheckBox>(t, "m_chkNetwork_EnableDHCP")->GetValue());
    }
    {
        TLoaded t;
        ASSERT_TRUE(Load("pnlNetwork_DDNS", t));
        EXPECT_TRUE(Find<wxCheckBox>(t, "m_chkNetwork_EnableDDNS")->GetValue());
        EXPECT_TRUE(Find<wxRadioButton>(t, "m_radioBtnDDNS_ProviderKestro8")->GetValue());
        // Checks the first character alone, so the domain that follows the dot can change without
        // touching this test.
        EXPECT_EQ('.', Find<wxStaticText>(t, "m_staticTextDomainName")->GetLabel()[0]);
    }
    {
        TLoaded t;
        ASSERT_TRUE(Load("pnlNetwork_UPnP", t));
        // One on at a time: the page's setting is the name of the one that is on.
        wxRadioButton *pAuto = Find<wxRadioButton>(t, "m_radioBtnAutoUPnPPortForwarding");
        wxRadioButton *pManual = Find<wxRadioButton>(t, "m_radioBtnManualUPnPPortForwarding");
        EXPECT_TRUE(pAuto->GetValue());
        EXPECT_FALSE(pManual->GetValue());
        // Switching one on from code clears the other only when both belong to the same radio
        // group, so this proves the grouping in the resource.
        pManual->SetValue(true);
        EXPECT_FALSE(pAuto->GetValue());
        // Editable is not the same as enabled: a read-only field still shows its value and can
        // take the focus. The two neighbouring fields differ in this on purpose of the check.
        EXPECT_FALSE(Find<wxTextCtrl>(t, "m_textCtrlNetwork_UPnP_RTCPVPort")->IsEditable());
        EXPECT_TRUE(Find<wxTextCtrl>(t, "m_textCtrlNetwork_UPnP_RTPVPort")->IsEditable());
    }
    {
        TLoaded t;
        ASSERT_TRUE(Load("pnlNetwork_WirelessClassic", t));
        // Item order is part of the expectation, because a choice reports its selection as an
        // index: in m_choiceEncrypt, 1 stands for WEP and 2 for WPA-PSK.
        struct {
            const char *pszChoice;
            std::vector<const char *> vecItems;
        } const aChoices[] = {{"m_choiceWirelessMode", {"Infrastructure", "Ad-Hoc"}},
                              {"m_choiceEncrypt", {"None", "WEP", "WPA-PSK"}},
                              {"m_choiceAuthMode", {"Open", "Shared"}},
                              {"m_choiceKeyLength", {"64 bits", "128 bits"}},
                              {"m_choiceKeyFormat", {"HEX", "ASCII"}},
                              {"m_choiceAlgorithm", {"TKIP", "AES"}}};
        for (const auto &c : aChoices) {
            wxChoice *p = Find<wxChoice>(t, c.pszChoice);
            // Equal counts are required first, so the index in the loop below is valid for both
            // lists.
            ASSERT_EQ(c.vecItems.size(), p->GetCount()) << c.pszChoice;
            for (size_t i = 0; i < c.vecItems.size(); ++i) {
                EXPECT_EQ(c.vecItems[i], p->GetString(i)) << c.pszChoice;
            }
            EXPECT_EQ(0, p->GetSelection()) << c.pszChoice;
        }
    }
    {
        TLoaded t;
        ASSERT_TRUE(Load("pnlFirmwareInfo", t));
        EXPECT_EQ(wxColour("#ffffff"), t.pObject->GetBackgroundColour());
        EXPECT_EQ("-", Find<wxStaticText>(t, "m_staticTextMAC")->GetLabel());
    }
}

// Typed characters go through the toolkit's input path, so the resource's
// length limits and disabled fields act as a user meets them.
TEST(Resources, TypingHonoursLimitsAndDisabledFields)
{
    TLoaded t;
    ASSERT_TRUE(Load("dlgPasswordAndPort", t));
    // Simulated input goes to real windows on the display, so the dialog has to be visible first.
    t.pTop->Show();
    wxTextCtrl *pPassword = Find<wxTextCtrl>(t, "m_textCtrlPassword");
    // Gives the window at least 20 x 10 = 200 ms to appear and take its final position. The screen
    // coordinates used below would otherwise be unreliable.
    for (int i = 0; i < 20; ++i) {
        wxYield();
        wxMilliSleep(10);
    }
    // Without a window manager the keyboard follows the pointer.
    wxUIActionSimulator sim;
    // Screen coordinates, moved 10 right and 5 down from the field's corner so that the pointer
    // lies inside the field and not on its edge.
    sim.MouseMove(pPassword->GetScreenRect().GetPosition() + wxPoint(10, 5));
    pPassword->SetFocus();
    wxYield();
    // Types 70 characters, 6 more than the field takes. The letters run from a to z and start
    // again: i = 25 gives z, i = 26 gives a.
    for (int i = 0; i < 70; ++i) {
        sim.Char('a' + i % 26);
        // Lets each keystroke arrive before the next is sent, with at least 3 x 2 = 6 ms per
        // character.
        for (int k = 0; k < 3; ++k) {
            wxMilliSleep(2);
            wxYield();
        }
    }
    // A last wait of at least 50 x 5 = 250 ms. Keystrokes still on their way would make the text
    // too short, or hide that the limit had failed.
    for (int i = 0; i < 50; ++i) {
        wxYield();
        wxMilliSleep(5);
    }
    // The first 64 characters are kept and the remaining 6 are refused.
    EXPECT_EQ(64u, pPassword->GetValue().length());
    EXPECT_EQ("root", Find<wxTextCtrl>(t, "m_textCtrl3")->GetValue());
}

// Pins down how the three loaders differ on failure, in their return value and in what they leave
// in the caller's pointer. Callers need this to know when there is a bitmap to delete.
TEST(Bitmaps, LoadFromMemoryFileAndMissingNames)
{
    // A marker that is compared but not dereferenced. It shows that a failed load from memory
    // leaves the caller's pointer as it was, which null could not tell apart from a pointer that
    // was cleared.
    wxBitmap *pBitmap = reinterpret_cast<wxBitmap *>(0x1);
    EXPECT_EQ(-1, LoadBitmapFromMemory("memory:" NX2_RESOURCE_PREFIX "bitmap_none.bmp", &pBitmap, wxBITMAP_TYPE_BMP));
    EXPECT_EQ(reinterpret_cast<wxBitmap *>(0x1), pBitmap);
    // A resource file is found but holds no picture.
    EXPECT_EQ(-1, LoadBitmapFromMemory("memory:" NX2_RESOURCE_PREFIX "._nx2.xrc", &pBitmap, wxBITMAP_TYPE_BMP));
    EXPECT_EQ(reinterpret_cast<wxBitmap *>(0x1), pBitmap);

    std::string strDir = nxtest::MakeTempDir("bitmaps");
    const TNX2EmbeddedFile *pCheck = FindEmbedded("bitmap_check_48.bmp");
    ASSERT_NE(nullptr, pCheck);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when it is loaded below. Binary mode keeps the bytes unchanged.
    std::ofstream(strDir + "/check.bmp", std::ios::binary)
        .write(reinterpret_cast<const char *>(pCheck->pbyData), (std::streamsize)pCheck->sizData);

    pBitmap = nullptr;
    EXPECT_EQ(0, LoadBitmapFromFile(strDir + "/check.bmp", &pBitmap));
    ASSERT_NE(nullptr, pBitmap);
    EXPECT_EQ(wxSize(48, 48), pBitmap->GetSize());
    delete pBitmap;

    // A missing file is reported by the file loader; by name it reports
    // nothing and hands back an invalid bitmap.
    pBitmap = nullptr;
    // Unlike the memory loader, this one replaces the pointer even when it returns -1. The bitmap
    // is invalid but allocated, so it still has to be deleted.
    EXPECT_EQ(-1, LoadBitmapFromFile(strDir + "/missing.bmp", &pBitmap));
    ASSERT_NE(nullptr, pBitmap);
    EXPECT_FALSE(pBitmap->IsOk());
    delete pBitmap;
    pBitmap = nullptr;
    LoadBitmapByName(strDir + "/missing.bmp", &pBitmap, wxBITMAP_TYPE_BMP);
    ASSERT_NE(nullptr, pBitmap);
    EXPECT_FALSE(pBitmap->IsOk());
    delete pBitmap;
}

// Shows the window, lets it paint, copies its client area into a bitmap and saves that as PNG. The
// title bar and frame are not in the picture. Returns false when the copy or the saving fails.
bool SaveScreenshot(wxTopLevelWindow *pTop, const std::string &strPath)
{
    pTop->Centre();
    pTop->Show();
    pTop->Raise();
    // Painting happens in event handlers, so without these rounds, at least 40 x 10 = 400 ms, the
    // copy could catch a window that is still blank.
    for (int i = 0; i < 40; ++i) {
        wxYield();
        pTop->Update();
        wxMilliSleep(10);
    }
    // The window's own pixels, not the screen's: other windows may overlap.
    wxSize size = pTop->GetClientSize();
    wxBitmap bmp(size.x, size.y, 24);
    {
        // The inner block ends the life of both device contexts before the bitmap is saved. While
        // dcMem exists the bitmap is selected into it and should not be used elsewhere.
        wxClientDC dcWin(pTop);
        wxMemoryDC dcMem(bmp);
        if (!dcMem.Blit(0, 0, size.x, size.y, &dcWin, 0, 0)) {
            return false;
        }
    }
    return bmp.SaveFile(strPath, wxBITMAP_TYPE_PNG);
}

// Leaves one PNG per object in the build folder, named after the object. It checks that the files
// get written, not what they look like.
TEST(Screenshots, EveryDialogAndPanelIsWrittenAsPNG)
{
    // The result of mkdir is not looked at, so a folder from an earlier run is used again and its
    // pictures are overwritten.
    std::string strDir = std::string(NX_BINARY_DIR) + "/screenshots";
    ::mkdir(strDir.c_str(), 0755);
    std::vector<std::string> vecAll(std::begin(kNx2Objects), std::end(kNx2Objects));
    vecAll.insert(vecAll.end(), std::begin(kSetupObjects), std::end(kSetupObjects));
    for (const std::string &strObject : vecAll) {
        TLoaded t;
        ASSERT_TRUE(Load(strObject, t)) << strObject;
        if (strObject == "dlgSetup") {
            // Show the notebook as the dialog will: with its first page.
            wxNotebook *pBook = Find<wxNotebook>(t, "m_nbSetup");
            // The notebook must be the parent of its pages, so the panel is loaded straight into
            // it. The notebook then destroys the page together with the dialog.
            wxPanel *pPage = wxXmlResource::Get()->LoadPanel(pBook, "pnlSystem");
            ASSERT_NE(nullptr, pPage);
            pBook->AddPage(pPage, ">> System");
        }
        if (strObject == "dlgUpgrade") {
            wxNotebook *pBook = Find<wxNotebook>(t, "m_nbUpdateDeviceList");
            pBook->AddPage(wxXmlResource::Get()->LoadPanel(pBook, "pnlFirmwareInfo"), "192.168.0.90");
            // The dialog was sized while the notebook was empty. This computes its size again so
            // that the added page fits.
            t.pObject->GetSizer()->SetSizeHints(t.pObject);
        }
        std::string strPath = strDir + "/" + strObject + ".png";
        EXPECT_TRUE(SaveScreenshot(t.pTop, strPath)) << strPath;
        struct stat tStat;
        // Asks the file system as well, so the test does not rest on the return value of the save
        // alone.
        EXPECT_EQ(0, stat(strPath.c_str(), &tStat)) << strPath;
    }
}

}  // namespace
