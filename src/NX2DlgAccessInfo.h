// The access-information dialog: how a configured device is reached from
// home, from the Internet and from a phone, a warning button beside each link
// that has a warning, the advanced panel with the device's status words, and
// the export of the links to an HTML page on the person's desktop.
// Ownership: owns its CAccessInfoHelper; the application and the keeper are
// the caller's, and the keeper must stay connected while the dialog runs.
// Threads: GUI thread only. Time-outs: the constructor and the advanced panel
// wait for the device as CAccessInfoHelper does, painting meanwhile.
#ifndef NX2_NX2DLGACCESSINFO_H
#define NX2_NX2DLGACCESSINFO_H

#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>

#include "AccessInfoHelper.h"

class CDataBinder;
class CNX2App;
class CServerKeeper;

class CNX2DlgAccessInfo : public wxDialog {
public:
    // Both required (the process ends otherwise). Asks the device and, on a
    // private network, looks up the public address: it can take seconds.
    CNX2DlgAccessInfo(CNX2App *pApp, CServerKeeper *pServer);
    ~CNX2DlgAccessInfo() override;

    void ShowAccessLinks();
    // Asks the device each time.
    void ShowStatusTexts();
    void ShowAdvancedInfo(bool bShow);
    void SetLink(wxHyperlinkCtrl *pLink, const wxString *astrGroup);

    void OnExit(wxCommandEvent &event);
    void OnAdvInfo(wxCommandEvent &event);
    void OnAddToFavorite(wxCommandEvent &event);
    void OnExportDesktop(wxCommandEvent &event);
    void OnWarnHome(wxCommandEvent &event);
    void OnWarnInternet(wxCommandEvent &event);
    void OnWarnMobile(wxCommandEvent &event);
    // A link opens in the person's browser, as that person.
    void OnLink(wxHyperlinkEvent &event);
    virtual void OnPaint(wxPaintEvent &event);

    CAccessInfoHelper *GetHelper() const { return m_pAccessInfoHelper; }

    wxString m_astrHomeLink[ACCESS_SLOTS];
    wxString m_astrInternetLink[ACCESS_SLOTS];
    wxString m_astrMobileLink[ACCESS_SLOTS];
    wxHyperlinkCtrl *m_pLinkHome = nullptr;
    wxHyperlinkCtrl *m_pLinkInternet = nullptr;
    wxHyperlinkCtrl *m_pLinkMobile = nullptr;
    CAccessInfoHelper *m_pAccessInfoHelper = nullptr;
    CNX2App *m_pApp = nullptr;
    CServerKeeper *m_pServerKeeper = nullptr;
    wxSizer *m_pLinkSizer = nullptr;
    bool m_bShowAdvanced = false;
    CDataBinder *m_pDataBinder = nullptr;  // only to set labels by control name

private:
    void ShowWarning(const wxString *astrGroup);
    // Lays out the sizer again and lets the dialog take the size it needs.
    void Relayout(wxSizer *pSizer);

    bool m_bTitleDrawn = false;

    wxDECLARE_EVENT_TABLE();
};

// Makes the main window's Access Information command and the setup's Apply
// open this dialog. Called once before the main dialog is built.
void NX2_InstallAccessInfoHooks();

#endif
