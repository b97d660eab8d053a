// The main dialog's device list control: rows from the application's device
// records (MAC, IP address, model), the selection mapped back to records,
// sorting by a clicked column and a device's web page in the browser.
// Ownership: the control, the dialog and the records are not owned; record
// pointers handed out stay valid until the application's list next changes.
// Threads: GUI thread only. Time-outs: none.
#ifndef NX2_DEVICELISTHELPER_H
#define NX2_DEVICELISTHELPER_H

#include <wx/listctrl.h>
#include <wx/string.h>
#include <wx/window.h>

#include <vector>

#include "NetworkKeeper.h"

class CDeviceListHelper {
public:
    CDeviceListHelper(std::vector<TNWKeeperDRMServerInfo> *pDevices, wxWindow *pParent);
    ~CDeviceListHelper() {}

    int SetColumns();
    int Clear();
    int InsertRow(const wxString &strMAC, const wxString &strIP, const wxString &strModel);
    // The handlers of EVT_DEVICE_ADDED and EVT_DEVICE_UPDATED; each deletes
    // the event's index.
    void AddDevice(wxCommandEvent &event);
    void UpdateDevice(wxCommandEvent &event);
    int UpdateRow(const wxString &strMAC, const wxString &strIP);
    const std::vector<wxString> &GetSelectedIPs();
    // The records of the selected rows, top to bottom, matched by MAC.
    int GetSelectedDevices(std::vector<TNWKeeperDRMServerInfo *> &vOut);
    void IsSameModelSelected(int *pbSame);
    void OpenInBrowser();
    int RankRowsByColumn(int iColumn);
    void SortByColumn(wxListEvent &event);

    // The three texts of a record as its row shows them.
    static wxString MacText(const TNWKeeperDRMServerInfo &t);
    static wxString IPText(const TNWKeeperDRMServerInfo &t);
    static wxString ModelText(const TNWKeeperDRMServerInfo &t);

    wxListCtrl *GetListCtrl() const { return m_pListCtrl; }
    wxWindow *GetParent() const { return m_pParent; }

private:
    // The record a row stands for (by its MAC text), or null.
    TNWKeeperDRMServerInfo *RecordOfRow(long lRow);

    wxWindow *m_pParent;
    wxListCtrl *m_pListCtrl;
    std::vector<TNWKeeperDRMServerInfo> *m_pDevices;
    std::vector<wxString> m_vecSelectedIPs;
    unsigned char m_abAscending[3];
    int m_iSortColumn;

    static unsigned char s_abSortDirection[3];
};

int wxCALLBACK CompareListItems(wxIntPtr a, wxIntPtr b, wxIntPtr lDirection);

#endif
