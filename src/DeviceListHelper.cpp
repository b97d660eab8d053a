/*
 * Keeps a three-column list control in step with a vector of device records held elsewhere. Added
 * and updated events carry an index into that vector; the record is turned into texts, and a row
 * is inserted or its address changed. In the other direction a row finds its record by its MAC
 * text, so the selection works in whatever order the rows stand. Sorting first writes each row's
 * rank into its item data and then lets the control compare the ranks.
 */
#include "DeviceListHelper.h"

#include <arpa/inet.h>

#include <wx/intl.h>

#include <cstring>

#include "CNetworkKeeper.h"
#include "NX2App.h"
#include "NX2Utility.h"

// The direction of the next click per column, shared by all helpers. 0 sorts descending, so the
// first click on a column puts the highest value on top.
unsigned char CDeviceListHelper::s_abSortDirection[3] = {0, 0, 0};

namespace {

// A record's text field as text, never read past the field.
wxString FieldText(const char *psz, size_t uSize)
{
    // A field filled to its last byte has no terminator; the copy supplies the one the conversion
    // needs.
    std::string str(psz, strnlen(psz, uSize));
    wxString strOut;
    CharToWxString(str.c_str(), strOut);
    return strOut;
}

uint32_t IPOrder(const wxString &str)
{
    in_addr a;
    std::string s(str.utf8_str());
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) {
        return 0xffffffffu;
    }
    return ntohl(a.s_addr);
}

}  // namespace

CDeviceListHelper::CDeviceListHelper(std::vector<TNWKeeperDRMServerInfo> *pDevices, wxWindow *pParent)
    : m_pParent(pParent), m_pListCtrl(nullptr), m_pDevices(pDevices), m_iSortColumn(0)
{
    m_abAscending[0] = m_abAscending[1] = m_abAscending[2] = 1;
    if (pParent != nullptr) {
        // Null also when the window found is no list control; the methods test for it before use.
        m_pListCtrl = wxDynamicCast(pParent->FindWindow("m_listCtrlDevice"), wxListCtrl);
    }
    SetColumns();
}

wxString CDeviceListHelper::MacText(const TNWKeeperDRMServerInfo &t)
{
    char sz[18] = {0};
    CNetworkKeeper::MacToString(t.abyMAC, true, sz);
    return wxString(sz);
}

wxString CDeviceListHelper::IPText(const TNWKeeperDRMServerInfo &t)
{
    return FieldText(t.szIPAddress, sizeof t.szIPAddress);
}

wxString CDeviceListHelper::ModelText(const TNWKeeperDRMServerInfo &t)
{
    if (strnlen(t.szModelName, sizeof t.szModelName) > 0) {
        return FieldText(t.szModelName, sizeof t.szModelName);
    }
    // Without a model name the device name up to its first hyphen stands in: ABC-123 gives ABC,
    // and a name without a hyphen is taken whole.
    std::string strName(t.szName, strnlen(t.szName, sizeof t.szName));
    wxString strOut;
    CharToWxString(strName.substr(0, strName.find('-')).c_str(), strOut);
    return strOut;
}

int CDeviceListHelper::SetColumns()
{
    if (m_pListCtrl == nullptr) {
        return -1;
    }
    if (m_pListCtrl->GetColumnCount() == 0) {
        m_pListCtrl->InsertColumn(0, _("MAC"), wxLIST_FORMAT_LEFT, 160);
        m_pListCtrl->InsertColumn(1, _("IP Address"), wxLIST_FORMAT_LEFT, 140);
        m_pListCtrl->InsertColumn(2, _("Model"), wxLIST_FORMAT_LEFT, 140);
    }
    return 0;
}

int CDeviceListHelper::Clear()
{
    if (m_pListCtrl != nullptr) {
        m_pListCtrl->DeleteAllItems();
    }
    return 0;
}

int CDeviceListHelper::InsertRow(const wxString &strMAC, const wxString &strIP, const wxString &strModel)
{
    if (m_pListCtrl == nullptr) {
        return -1;
    }
    // A new row goes to the end, or to the top while the current column's flag is 0; it is not
    // sorted into place. Its item data is provisional, as rows put at the top all get 0, and
    // RankRowsByColumn rewrites it before a sort.
    long lPos = m_pListCtrl->GetItemCount();
    if (m_abAscending[m_iSortColumn] == 0) {
        lPos = 0;
    }
    long lRow = m_pListCtrl->InsertItem(lPos, strMAC, 0);
    m_pListCtrl->SetItemData(lRow, lPos);
    m_pListCtrl->SetItem(lRow, 1, strIP);
    m_pListCtrl->SetItem(lRow, 2, strModel);
    return 0;
}

void CDeviceListHelper::AddDevice(wxCommandEvent &event)
{
    int *piIndex = static_cast<int *>(event.GetClientData());
    // The index is a heap int this handler must free on every path, so the event may not keep the
    // pointer.
    event.SetClientData(nullptr);
    if (piIndex != nullptr && m_pDevices != nullptr && *piIndex >= 0 && (size_t)*piIndex < m_pDevices->size()) {
        const TNWKeeperDRMServerInfo &t = (*m_pDevices)[(size_t)*piIndex];
        InsertRow(MacText(t), IPText(t), ModelText(t));
    }
    delete piIndex;
}

void CDeviceListHelper::UpdateDevice(wxCommandEvent &event)
{
    int *piIndex = static_cast<int *>(event.GetClientData());
    event.SetClientData(nullptr);
    if (piIndex != nullptr && m_pDevices != nullptr && *piIndex >= 0 && (size_t)*piIndex < m_pDevices->size()) {
        const TNWKeeperDRMServerInfo &t = (*m_pDevices)[(size_t)*piIndex];
        UpdateRow(MacText(t), IPText(t));
    }
    delete piIndex;
}

int CDeviceListHelper::UpdateRow(const wxString &strMAC, const wxString &strIP)
{
    if (m_pListCtrl == nullptr) {
        return -1;
    }
    for (long l = 0; l < m_pListCtrl->GetItemCount(); ++l) {
        // Case is ignored, and a MAC without a row still ends in 0.
        if (m_pListCtrl->GetItemText(l, 0).IsSameAs(strMAC, false)) {
            m_pListCtrl->SetItem(l, 1, strIP);
            break;
        }
    }
    return 0;
}

const std::vector<wxString> &CDeviceListHelper::GetSelectedIPs()
{
    // The reference returned is to this member, so a later call, also one through
    // GetSelectedDevices, changes what the caller holds.
    m_vecSelectedIPs.clear();
    if (m_pListCtrl != nullptr) {
        for (long l = m_pListCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); l != -1;
             l = m_pListCtrl->GetNextItem(l, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
            m_vecSelectedIPs.push_back(m_pListCtrl->GetItemText(l, 1));
        }
    }
    return m_vecSelectedIPs;
}

TNWKeeperDRMServerInfo *CDeviceListHelper::RecordOfRow(long lRow)
{
    if (m_pListCtrl == nullptr || m_pDevices == nullptr) {
        return nullptr;
    }
    wxString strMAC = m_pListCtrl->GetItemText(lRow, 0);
    for (TNWKeeperDRMServerInfo &t : *m_pDevices) {
        if (MacText(t).IsSameAs(strMAC, false)) {
            return &t;
        }
    }
    return nullptr;
}

// By MAC, the list's key: two factory-new devices share an address, and the
// second row must not stand for the first device.
int CDeviceListHelper::GetSelectedDevices(std::vector<TNWKeeperDRMServerInfo *> &vOut)
{
    vOut.clear();
    // Refreshes m_vecSelectedIPs from the same selection for OpenInBrowser. A row without a record
    // is left out of vOut, so the two counts can differ.
    GetSelectedIPs();
    if (m_pListCtrl == nullptr) {
        return 0;
    }
    for (long l = m_pListCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); l != -1;
         l = m_pListCtrl->GetNextItem(l, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        TNWKeeperDRMServerInfo *pt = RecordOfRow(l);
        if (pt != nullptr) {
            vOut.push_back(pt);
        }
    }
    return 0;
}

void CDeviceListHelper::IsSameModelSelected(int *pbSame)
{
    // No selection, a single row or a missing control counts as the same model.
    int bSame = 1;
    if (m_pListCtrl != nullptr) {
        long l = m_pListCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        wxString strFirst = l != -1 ? m_pListCtrl->GetItemText(l, 2) : wxString();
        for (; l != -1; l = m_pListCtrl->GetNextItem(l, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
            if (m_pListCtrl->GetItemText(l, 2) != strFirst) {
                bSame = 0;
                break;
            }
        }
    }
    if (pbSame != nullptr) {
        *pbSame = bSame;
    }
}

void CDeviceListHelper::OpenInBrowser()
{
    std::vector<TNWKeeperDRMServerInfo *> v;
    GetSelectedDevices(v);
    // Both counts must be 1: with two rows selected and one lacking a record, v alone would hold
    // one entry.
    if (m_vecSelectedIPs.size() != 1 || v.size() != 1) {
        return;
    }
    uint16_t wPort = v[0]->wHTTPPort;
    // The record holds the port in little-endian order; unswapped, a big-endian host would read
    // port 80 as 20480.
    if (!IsLittleEndianHost()) {
        ReverseBytes(&wPort, sizeof wPort);
    }
    wxString strURL = wxString::Format("http://%s:%d", IPText(*v[0]), (int)wPort);
    NX2_OpenURLAsUser(strURL);
}

int CDeviceListHelper::RankRowsByColumn(int iColumn)
{
    if (m_pListCtrl == nullptr || iColumn < 0 || iColumn > 2) {
        return 0;
    }
    long n = m_pListCtrl->GetItemCount();
    std::vector<long> r((size_t)n);
    std::vector<wxString> vText((size_t)n);
    // Each address parsed once: the exchange sort compares every pair.
    std::vector<uint32_t> vIP((size_t)n);
    for (long k = 0; k < n; ++k) {
        r[(size_t)k] = k;
        vText[(size_t)k] = m_pListCtrl->GetItemText(k, iColumn);
        vIP[(size_t)k] = iColumn == 1 ? IPOrder(vText[(size_t)k]) : 0;
    }
    auto bFirst = [&](long a, long b) {
        if (iColumn == 1) {
            return vIP[(size_t)a] < vIP[(size_t)b];
        }
        return vText[(size_t)a].compare(vText[(size_t)b]) < 0;
    };
    for (long p = 0; p + 1 < n; ++p) {
        for (long q = p + 1; q < n; ++q) {
            if (bFirst(r[(size_t)q], r[(size_t)p])) {
                std::swap(r[(size_t)p], r[(size_t)q]);
            }
        }
    }
    for (long k = 0; k < n; ++k) {
        m_pListCtrl->SetItemData(r[(size_t)k], k);
    }
    return 0;
}

void CDeviceListHelper::SortByColumn(wxListEvent &event)
{
    int c = event.GetColumn();
    if (m_pListCtrl == nullptr || c < 0 || c > 2) {
        return;
    }
    int d = s_abSortDirection[c];
    // Must come before SortItems, whose callback is given the item data and not the texts.
    RankRowsByColumn(c);
    m_pListCtrl->SortItems(CompareListItems, d);
    s_abSortDirection[c] = (unsigned char)(d ? 0 : 1);
    // The flag InsertRow reads flips only when the clicked column was already the current one.
    if (c == m_iSortColumn) {
        m_abAscending[c] = (unsigned char)(m_abAscending[c] ? 0 : 1);
    }
    m_iSortColumn = c;
}

// Compares ranks. Direction 0 puts the higher first: for 2 and 5 it returns 1, so 5 goes above 2;
// another direction returns -1.
int wxCALLBACK CompareListItems(wxIntPtr a, wxIntPtr b, wxIntPtr lDirection)
{
    if (a == b) {
        return 0;
    }
    if (lDirection == 0) {
        return a < b ? 1 : -1;
    }
    return a < b ? -1 : 1;
}
