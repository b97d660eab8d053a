#include "NX2Utility.h"

#include <arpa/inet.h>
#include <langinfo.h>

#include <wx/evtloop.h>
#include <wx/filesys.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>
#include <clocale>
#include <cstring>

#include "NX2Prompt.h"
#include "ThreadHelper.h"

int NX2_SetLocaleFromEnvironment()
{
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? 0 : -1;
}

int WxStringToChar(const wxString &str, char *pszBuf, size_t uLimit)
{
    if (pszBuf == nullptr) {
        return -1;
    }
    wxCharBuffer buf = str.mb_str(*wxConvCurrent);
    // An empty result for a non-empty text is the toolkit's failure mark.
    if (buf.data() == nullptr || (buf.length() == 0 && !str.empty())) {
        return -1;
    }
    if (buf.length() > uLimit) {
        return -1;
    }
    std::memcpy(pszBuf, buf.data(), buf.length() + 1);
    return 0;
}

int CharToWxString(const char *pszText, wxString &strOut)
{
    if (pszText == nullptr) {
        return -1;
    }
    strOut.clear();
    strOut = wxString(pszText, *wxConvCurrent);
    return 0;
}

void LoadBitmapByName(const wxString &strName, wxBitmap **ppBitmap, wxBitmapType eType)
{
    if (strName.Find("memory:") != wxNOT_FOUND) {
        LoadBitmapFromMemory(strName, ppBitmap, eType);
    } else {
        LoadBitmapFromFile(strName, ppBitmap);
    }
}

int LoadBitmapFromFile(const wxString &strName, wxBitmap **ppBitmap)
{
    if (ppBitmap == nullptr) {
        return -1;
    }
    wxLogNull noLog;  // a missing picture is the caller's to report, not a pop-up
    wxImage image;
    if (!wxFileExists(strName) || !image.LoadFile(strName, wxBITMAP_TYPE_ANY) || !image.IsOk()) {
        *ppBitmap = new wxBitmap();
        return -1;
    }
    *ppBitmap = new wxBitmap(image, -1);
    return 0;
}

int LoadBitmapFromMemory(const wxString &strName, wxBitmap **ppBitmap, wxBitmapType eType)
{
    if (ppBitmap == nullptr) {
        return -1;
    }
    wxLogNull noLog;
    wxFileSystem *pFS = new wxFileSystem;
    wxFSFile *pFile = pFS->OpenFile(strName);
    if (pFile == nullptr) {
        delete pFS;
        return -1;
    }
    wxImage image;
    bool bOk = pFile->GetStream() != nullptr && image.LoadFile(*pFile->GetStream(), eType) && image.IsOk();
    delete pFile;
    delete pFS;
    if (!bOk) {
        return -1;
    }
    *ppBitmap = new wxBitmap(image);
    return 0;
}

int IsLittleEndianHost()
{
    const uint16_t wProbe = 1;
    uint8_t byFirst;
    std::memcpy(&byFirst, &wProbe, 1);
    return byFirst == 1 ? 1 : 0;
}

int ReverseBytes(void *pvBuffer, size_t sizLength)
{
    if (pvBuffer == nullptr) {
        return -1;
    }
    uint8_t *pby = static_cast<uint8_t *>(pvBuffer);
    std::reverse(pby, pby + sizLength);
    return 0;
}

namespace {
// The record keeps the bytes as they came off the wire (little-endian).
template <class T> T FromLittleEndian(T value)
{
    if (!IsLittleEndianHost()) {
        ReverseBytes(&value, sizeof value);
    }
    return value;
}
}  // namespace

int FillServerKeeperConnInfo(TServerController *hServerController, const TNWKeeperDRMServerInfo *ptDevice,
                             TServerKeeperConnInfo *ptInfo)
{
    if (ptDevice == nullptr || ptInfo == nullptr) {
        return -1;
    }
    std::memset(ptInfo, 0, sizeof *ptInfo);
    std::strcpy(ptInfo->szUserName, "root");
    ptInfo->dwHTTPPort = FromLittleEndian(ptDevice->wHTTPPort);
    std::memcpy(ptInfo->abyMAC, ptDevice->abyMAC, sizeof ptInfo->abyMAC);
    ptInfo->pbyMAC = ptInfo->abyMAC;
    ptInfo->hServerController = hServerController;

    uint32_t dwFlags = FromLittleEndian(ptDevice->dwDeviceFlags);
    uint32_t dwMobile = (dwFlags >> 16) & 0x7u;
    ptInfo->iMobileStreamMode = (dwMobile == 1u || dwMobile == 2u) ? (int32_t)dwMobile : 0;
    ptInfo->wModelFlags = (uint16_t)((dwFlags >> 19) & 0x7u);
    ptInfo->wDeviceFlags = (uint16_t)(dwFlags & 0xFFu);

    char szAddress[sizeof ptDevice->szIPAddress + 1];
    std::memcpy(szAddress, ptDevice->szIPAddress, sizeof ptDevice->szIPAddress);
    szAddress[sizeof ptDevice->szIPAddress] = '\0';
    struct in_addr tAddr;
    if (inet_pton(AF_INET, szAddress, &tAddr) != 1) {
        return -1;
    }
    ptInfo->dwIPAddress = tAddr.s_addr;
    return 0;
}

void WipeWxString(wxString &str)
{
    for (wxString::iterator it = str.begin(); it != str.end(); ++it)
        *it = wxUniChar(0);
    str.clear();
}

void ThreadHelper_ShowStartFailure(const wxString &strText)
{
    NX2_Prompt(strText, "Fatal error", wxOK | wxCENTRE);
}

void WaitWithProgressDialog(wxWindow *pParent, unsigned uSteps, unsigned uIntervalMs, const wxString &strTitle,
                            const wxString &strMessage, const std::atomic<int> *pbDone, bool bStopAfterCount)
{
    const int iSteps = (int)std::max(1u, std::min(uSteps, 1000000u));
    // Where the keyboard was: it goes back there after the wait (see below).
    wxWeakRef<wxWindow> pFocus(wxWindow::FindFocus());
    auto isDone = [pbDone]() { return pbDone == nullptr || pbDone->load(std::memory_order_acquire) != 0; };
    wxProgressDialog *pDialog =
        new wxProgressDialog(strTitle, strMessage, iSteps, pParent, wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
    // The dialog's own update lets only user-interface events through; the
    // device events posted from other threads must run during a wait too.
    auto refresh = [pDialog]() {
        pDialog->Update(pDialog->GetValue());
        if (wxEventLoopBase *pLoop = wxEventLoopBase::GetActive()) {
            pLoop->YieldFor(wxEVT_CATEGORY_ALL);
        }
    };
    if (!isDone()) {
        for (int i = 0;;) {
            refresh();
            ++i;
            if (bStopAfterCount && i >= iSteps) {
                break;
            }
            pDialog->Update(std::min(i, iSteps - 1));
            // The step is slept in slices with the events run between them,
            // so the window repaints (and the wait ends) within 20 ms.
            for (unsigned uSlept = 0; uSlept < uIntervalMs && !isDone();) {
                unsigned uSlice = std::min(20u, uIntervalMs - uSlept);
                wxMilliSleep(uSlice);
                uSlept += uSlice;
                refresh();
            }
            if (isDone()) {
                break;
            }
        }
    }
    refresh();
    delete pDialog;
    // A box shown next without a parent belongs to the window that has the
    // keyboard, else to the main window, which the box raises: over a modal
    // dialog that then hides behind it. The progress window took the keyboard
    // with it.
    wxWindow *pTop = pParent != nullptr ? wxGetTopLevelParent(pParent) : nullptr;
    if (pFocus && pFocus->IsShownOnScreen()) {
        pFocus->SetFocus();
    } else if (pTop != nullptr && pTop->IsShownOnScreen()) {
        pTop->SetFocus();
    }
}
