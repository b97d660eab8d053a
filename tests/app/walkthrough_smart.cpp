// The walkthrough's step group "smart": Smart Setup on one device: System, the network step, DDNS with Kestro8 registration, the wireless survey and test, Apply; the access information of the restarted device.
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>

#include "walkthrough_driver.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include "walkthrough_smart.h"

namespace nxwalk {

namespace {

wxWindow *Setup(CWalker &w)
{
    return w.ShownWindow("dlgSetup");
}

// The page on show: a control of it that is on the screen.
bool OnPage(CWalker &w, const char *pszControl)
{
    return CWalker::Control(Setup(w), pszControl) != nullptr;
}

// A toolkit box (the program's questions and notices) by its caption.
Window Box(CWalker &w, const char *pszTitle)
{
    return w.m_pDisplay != nullptr ? FindXWindow(w.m_pDisplay, DefaultRootWindow(w.m_pDisplay), pszTitle) : 0;
}

// The titles of the viewable top-level X windows, for a report line.
std::string XTitles(CWalker &w)
{
    std::string s;
    Window root, parent, *pChildren = nullptr;
    unsigned n = 0;
    if (w.m_pDisplay == nullptr ||
        !XQueryTree(w.m_pDisplay, DefaultRootWindow(w.m_pDisplay), &root, &parent, &pChildren, &n))
        return s;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        char *psz = nullptr;
        if (XGetWindowAttributes(w.m_pDisplay, pChildren[i], &a) && a.map_state == IsViewable &&
            XFetchName(w.m_pDisplay, pChildren[i], &psz) && psz != nullptr) {
            s += std::string("[") + psz + "]";
            XFree(psz);
        }
    }
    if (pChildren != nullptr)
        XFree(pChildren);
    return s;
}

// One box of a sequence: waited for, photographed, answered by its key (the
// pointer over it: focus follows the pointer), then waited away.
struct BoxAnswer {
    const char *pszTitle;
    const char *pszShot;
    int iKey;
    int iMods;
};

bool g_bKeyAgain = false;  // the box's key sent a second time

// Answers the boxes in order; a progress window may come between them.
// Sub-phases in w.m_iSub: 2 per box.
bool AnswerBoxes(CWalker &w, const std::vector<BoxAnswer> &v)
{
    size_t uBox = (size_t)w.m_iSub / 2;
    if (uBox >= v.size())
        return true;
    const BoxAnswer &b = v[uBox];
    Window x = Box(w, b.pszTitle);
    if (w.m_iSub % 2 == 0) {
        if (x == 0) {
            if (MsSince(w.m_tAction) > 8000 && MsSince(w.m_tNoted) > 8000) {
                w.m_tNoted = Clock::now();
                w.Line(std::string("smart_waiting_for ") + b.pszTitle + " windows " + XTitles(w));
                w.Shot(std::string("smart_waiting_") + std::to_string(w.m_iSub));
            }
            return false;
        }
        if (MsSince(w.m_tAction) < 300) {  // the box painted before the picture
            return false;
        }
        wxRect r = XWindowRect(w.m_pDisplay, x);
        w.m_sim.MouseMove(r.GetPosition() + wxPoint(r.width / 2, r.height / 3));
        w.Shot(b.pszShot, b.pszTitle);
        w.Line(std::string("smart_box ") + b.pszTitle);
        w.Key(b.iKey, b.iMods);
        w.m_tAction = Clock::now();
        ++w.m_iSub;
        return false;
    }
    if (x != 0 && MsSince(w.m_tAction) < 1500)
        return false;
    // A box that took its key before it was ready for it gets it again.
    if (x != 0 && MsSince(w.m_tAction) < 6000) {
        if (!g_bKeyAgain) {
            wxRect r = XWindowRect(w.m_pDisplay, x);
            w.m_sim.MouseMove(r.GetPosition() + wxPoint(r.width / 2, r.height / 3));
            w.Key(b.iKey, b.iMods);
            g_bKeyAgain = true;
            w.Line(std::string("smart_key_again ") + b.pszTitle);
        }
        return false;
    }
    g_bKeyAgain = false;
    if (x != 0)
        w.Line(std::string("error box not answered: ") + b.pszTitle);
    w.m_tAction = Clock::now();
    ++w.m_iSub;
    return uBox + 1 >= v.size();
}

// The X server's test extension, used straight: the toolkit's simulator
// waits until each event is handled, which holds the GUI thread for the
// stand-in's own sake. (Its library is loaded: the simulator uses it.)
struct XTest {
    typedef int (*PFKey)(Display *, unsigned, Bool, unsigned long);
    typedef int (*PFMotion)(Display *, int, int, int, unsigned long);
    PFKey pfKey = nullptr, pfButton = nullptr;
    PFMotion pfMotion = nullptr;
    XTest()
    {
        void *pLib = dlopen("libXtst.so.6", RTLD_NOW);
        if (pLib != nullptr) {
            pfKey = (PFKey)dlsym(pLib, "XTestFakeKeyEvent");
            pfButton = (PFKey)dlsym(pLib, "XTestFakeButtonEvent");
            pfMotion = (PFMotion)dlsym(pLib, "XTestFakeMotionEvent");
        }
    }
    bool Ok() const { return pfKey != nullptr && pfButton != nullptr && pfMotion != nullptr; }
};

const XTest &Xt()
{
    static const XTest s_t;
    return s_t;
}

void TypeKey(Display *d, KeySym ks, bool bControl)
{
    const KeyCode kcShift = XKeysymToKeycode(d, XK_Shift_L), kcControl = XKeysymToKeycode(d, XK_Control_L);
    KeyCode kc = XKeysymToKeycode(d, ks);
    if (kc == 0)
        return;
    bool bShift = XkbKeycodeToKeysym(d, kc, 0, 0) != ks;
    if (bControl)
        Xt().pfKey(d, kcControl, True, 0);
    if (bShift)
        Xt().pfKey(d, kcShift, True, 0);
    Xt().pfKey(d, kc, True, 0);
    Xt().pfKey(d, kc, False, 0);
    if (bShift)
        Xt().pfKey(d, kcShift, False, 0);
    if (bControl)
        Xt().pfKey(d, kcControl, False, 0);
}

// A click into the field, all of its text selected and replaced by the
// text's keys (printable ASCII: each character its own keysym).
bool TypeInField(CWalker &w, wxWindow *pTop, const char *pszName, const std::string &strText)
{
    Display *d = w.m_pDisplay;
    wxWindow *p = CWalker::Control(pTop, pszName);
    if (d == nullptr || !Xt().Ok() || p == nullptr || !p->IsEnabled())
        return false;
    wxPoint pt = p->GetScreenRect().GetPosition() + wxPoint(p->GetSize().x / 2, p->GetSize().y / 2);
    Xt().pfMotion(d, -1, pt.x, pt.y, 0);
    Xt().pfButton(d, 1, True, 0);
    Xt().pfButton(d, 1, False, 0);
    TypeKey(d, XK_a, true);
    for (char c : strText)
        TypeKey(d, (KeySym)(unsigned char)c, false);
    XFlush(d);
    return true;
}

// Typing into fields as a person does, one field a tick.
bool TypeFields(CWalker &w, wxWindow *pTop, const std::vector<std::pair<const char *, std::string>> &v)
{
    size_t uField = (size_t)w.m_iSub;
    if (uField >= v.size())
        return MsSince(w.m_tAction) > 300;
    if (MsSince(w.m_tAction) < 250)
        return false;
    if (!TypeInField(w, pTop, v[uField].first, v[uField].second))
        w.Line(std::string("error no field ") + v[uField].first);
    w.m_tAction = Clock::now();
    ++w.m_iSub;
    return false;
}

// Moves on to the next phase, its clock and sub-phase reset.
bool Next(CWalker &w)
{
    ++w.m_iPhase;
    w.m_iSub = 0;
    w.m_tAction = Clock::now();
    return false;
}

long RowWith(wxListCtrl *p, int iColumn, const std::string &strText)
{
    for (long l = 0; p != nullptr && l < p->GetItemCount(); ++l)
        if (p->GetItemText(l, iColumn).ToStdString() == strText)
            return l;
    return -1;
}

void ClickListRow(CWalker &w, wxListCtrl *p, long lRow)
{
    wxRect r;
    if (p != nullptr && p->GetItemRect(lRow, r))
        w.ClickAt(p->GetScreenPosition() + wxPoint(r.x + 40, r.y + r.height / 2));
}

}  // namespace

std::vector<Step> SmartSetupSteps(CWalker &w)
{
    using namespace smart;
    return {
        {"smart_select", 15000,
         [&w] {
             wxListCtrl *p = w.List();
             long lRow = RowWith(p, 1, kCamIp);
             switch (w.m_iPhase) {
             case 0: {
                 if (lRow < 0 || MsSince(w.m_tAction) < 300)
                     return false;
                 // A row below the list's visible part: the first visible
                 // one clicked, then the arrow key down to it.
                 wxRect r;
                 long lTop = p->GetTopItem();
                 if (p->GetItemRect(lRow, r) && r.GetBottom() < p->GetClientSize().y && lRow >= lTop) {
                     ClickListRow(w, p, lRow);
                 } else if (w.m_pDisplay != nullptr && Xt().Ok()) {
                     ClickListRow(w, p, lTop);
                     for (long l = lTop; l < lRow; ++l)
                         TypeKey(w.m_pDisplay, XK_Down, false);
                     XFlush(w.m_pDisplay);
                 }
                 return Next(w);
             }
             default: {
                 wxWindow *pSmart = wxWindow::FindWindowByName("m_btnSmartSetup", w.Main());
                 bool bReady = p->GetSelectedItemCount() == 1 &&
                               p->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) == lRow &&
                               pSmart != nullptr && pSmart->IsEnabled();
                 if (!bReady && MsSince(w.m_tAction) < 3000)
                     return false;
                 if (!bReady) {
                     wxWindow *pSetup = wxWindow::FindWindowByName("m_btnSetup", w.Main());
                     long lSel = p->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
                     w.Line("smart_diag selected " + std::to_string(p->GetSelectedItemCount()) + " row " +
                            std::to_string(lSel) + " want " + std::to_string(lRow) + " mac " +
                            (lSel >= 0 ? p->GetItemText(lSel, 0).ToStdString() : "") + " setup " +
                            (pSetup != nullptr && pSetup->IsEnabled() ? "1" : "0"));
                 }
                 w.Line(std::string("smart_setup_enabled ") + (bReady ? "1" : "0"));
                 wxChoice *pType = wxDynamicCast(wxWindow::FindWindowByName("m_choiceNetworkType", w.Main()), wxChoice);
                 if (pType != nullptr)
                     w.Line("smart_network_type " + std::to_string(pType->GetSelection()));
                 w.Shot("smart_device_selected");
                 return true;
             }
             }
         }},
        {"smart_open", 30000,
         [&w] {
             if (w.m_iPhase == 0) {
                 if (!w.ClickButton("m_btnSmartSetup"))
                     return false;
                 return Next(w);
             }
             return OnPage(w, "m_textSystem_Hostname") && MsSince(w.m_tAction) > 500;
         }},
        {"smart_system", 20000,
         [&w] {
             wxWindow *pDlg = Setup(w);
             switch (w.m_iPhase) {
             case 0:
                 if (!TypeFields(w, pDlg,
                                 {{"m_textSystem_Hostname", kHostName},
                                  {"m_textSystem_Password", kRootPassword},
                                  {"m_textSystem_ConfirmPwd", kRootPassword}}))
                     return false;
                 return Next(w);
             case 1:
                 // Smart Setup leaves the device's clock as it is: no time box.
                 w.Line(std::string("smart_time_box ") +
                        (CWalker::Control(pDlg, "m_radioBtnSystem_DateTime_Sync") != nullptr ? "shown" : "hidden"));
                 return Next(w);
             default:
                 if (MsSince(w.m_tAction) < 400)
                     return false;
                 w.Shot("smart_system");
                 return w.ClickControl(pDlg, "m_btnSystem_Next");
             }
         }},
        // The network step gives the address without a page of its own; on
        // a computer with a public address the DDNS question follows.
        {"smart_network", 30000,
         [&w] {
             if (OnPage(w, "m_chkNetwork_EnableDDNS"))
                 return true;
             return AnswerBoxes(w, {{"DDNS", "smart_ddns_question", WXK_RETURN, wxMOD_NONE}}) &&
                    OnPage(w, "m_chkNetwork_EnableDDNS");
         }},
        {"smart_ddns", 60000,
         [&w] {
             wxWindow *pDlg = Setup(w);
             switch (w.m_iPhase) {
             case 0: {
                 wxCheckBox *p = wxDynamicCast(CWalker::Control(pDlg, "m_chkNetwork_EnableDDNS"), wxCheckBox);
                 if (p == nullptr || MsSince(w.m_tAction) < 400)
                     return false;
                 if (!p->GetValue())
                     w.ClickWindow(p);
                 return Next(w);
             }
             case 1:
                 if (!TypeFields(w, pDlg,
                                 {{"m_textCtrlDDNS_HostName", kDdnsHost},
                                  {"m_textCtrlDDNS_Email", kDdnsEmail},
                                  {"m_textCtrlDDNS_Password", kDdnsKey},
                                  {"m_textCtrlDDNS_Password2", kDdnsKey}}))
                     return false;
                 return Next(w);
             case 2:
                 w.Shot("smart_ddns");
                 w.ClickControl(pDlg, "m_btnNetwork_DDNSNext");
                 return Next(w);
             default:
                 // The registration under its progress window, its result, the
                 // mobile question (No, its default), the wireless question.
                 if (Box(w, "Register DDNS failed") != 0) {
                     w.Line("error the Kestro8 registration failed");
                     return false;
                 }
                 return AnswerBoxes(w, {{"Register DDNS", "smart_ddns_registered", WXK_RETURN, wxMOD_NONE},
                                        {"Mobile Access Setup", "smart_mobile_question", WXK_RETURN, wxMOD_NONE},
                                        {"Wireless Setup", "smart_wireless_question", 'Y', wxMOD_ALT}});
             }
         }},
        {"smart_wireless", 60000,
         [&w] {
             wxWindow *pDlg = Setup(w);
             wxListCtrl *pSites = wxDynamicCast(CWalker::Control(pDlg, "m_listCtrlSiteList"), wxListCtrl);
             switch (w.m_iPhase) {
             case 0: {
                 // The first arrival surveys by itself, under a progress window.
                 if (pSites == nullptr || CWalker::ProgressShown() || pSites->GetItemCount() == 0 ||
                     MsSince(w.m_tAction) < 500)
                     return false;
                 w.Line("smart_sites " + std::to_string(pSites->GetItemCount()));
                 w.Shot("smart_wireless_survey");
                 long lRow = -1;
                 for (int c = 0; c < pSites->GetColumnCount() && lRow < 0; ++c)
                     lRow = RowWith(pSites, c, kApSsid);
                 if (lRow < 0) {
                     w.Line("error no access point " + std::string(kApSsid) + " in the survey");
                     return false;
                 }
                 ClickListRow(w, pSites, lRow);
                 return Next(w);
             }
             case 1: {
                 // The access point's key, in its key dialog.
                 wxWindow *pKey = w.ShownWindow("dlgNetwork_WPA");
                 if (pKey == nullptr || (w.m_iSub == 0 && MsSince(w.m_tAction) < 300))
                     return false;
                 if (!TypeFields(w, pKey, {{"m_textCtrlPreSharedKey", kApKey}}))
                     return false;
                 w.Shot("smart_wireless_key");
                 w.ClickControl(pKey, "m_btnPresharedKeyOK");
                 return Next(w);
             }
             case 2:
                 if (w.ShownWindow("dlgNetwork_WPA") != nullptr || MsSince(w.m_tAction) < 300)
                     return false;
                 w.Shot("smart_wireless_chosen");
                 if (!w.ClickControl(pDlg, "m_btnNetwork_WirelessNext"))
                     return false;
                 return Next(w);
             case 3:
                 for (const char *psz : {"Invalid WPA Key Format", "Keep Original Wireless Setting", "Invalid SSID"})
                     if (Box(w, psz) != 0) {
                         w.Line(std::string("error box ") + psz);
                         w.Shot("smart_wireless_refused", psz);
                         w.Key(WXK_RETURN);
                         return false;
                     }
                 // Yes: the device tries the access point now.
                 if (!AnswerBoxes(w, {{"Wireless Connection Testing", "smart_wireless_test_question", 'Y', wxMOD_ALT}}))
                     return false;
                 return Next(w);
             default:
                 if (!OnPage(w, "m_btnNetwork_WirelessUnplugNext") || CWalker::ProgressShown() ||
                     MsSince(w.m_tAction) < 500)
                     return false;
                 w.Line(std::string("smart_wireless_test ") +
                        (CWalker::Control(pDlg, "m_staticTextWirelessConnectSuccess") != nullptr ? "connected"
                                                                                                 : "not connected"));
                 w.Shot("smart_wireless_status");
                 return w.ClickControl(pDlg, "m_btnNetwork_WirelessUnplugNext");
             }
         }},
        {"smart_apply", 120000,
         [&w] {
             wxWindow *pDlg = Setup(w);
             switch (w.m_iPhase) {
             case 0:
                 if (!OnPage(w, "m_btnNetwork_ApplyApply") || MsSince(w.m_tAction) < 500)
                     return false;
                 for (const char *psz : {"m_staticTextApply_System", "m_staticTextApply_Network",
                                         "m_staticTextApply_DDNS", "m_staticTextApply_Wireless"}) {
                     wxWindow *p = CWalker::Control(pDlg, psz);
                     std::string s = p != nullptr ? p->GetLabel().ToStdString() : "";
                     for (char &c : s)
                         c = c == '\n' ? ' ' : c;
                     w.Line(std::string("smart_summary ") + psz + " " + s);
                 }
                 w.Shot("smart_apply");
                 w.ClickControl(pDlg, "m_btnNetwork_ApplyApply");
                 return Next(w);
             case 1:
                 // Sending, the restart and the wait for the device at its new
                 // address, all under the progress window.
                 if (CWalker::ProgressShown() && w.m_iSub == 0) {
                     w.Shot("smart_applying");
                     w.m_iSub = 1;
                 }
                 if (Box(w, "Apply Setting Status") == 0)
                     return false;
                 w.Line("smart_apply_ms " + std::to_string((int)MsSince(w.m_tAction)));
                 return Next(w);
             default: return AnswerBoxes(w, {{"Apply Setting Status", "smart_applied", WXK_RETURN, wxMOD_NONE}});
             }
         }},
        {"smart_access", 60000,
         [&w] {
             wxWindow *pDlg = w.ShownWindow("dlgAccessInfo");
             switch (w.m_iPhase) {
             case 0: {
                 if (pDlg == nullptr || MsSince(w.m_tAction) < 600)
                     return false;
                 for (const char *psz : {"m_wxlinkHome", "m_wxlinkInternet", "m_wxlinkMobile"}) {
                     wxHyperlinkCtrl *p = wxDynamicCast(CWalker::Control(pDlg, psz), wxHyperlinkCtrl);
                     w.Line(std::string("smart_link ") + psz + " " + (p != nullptr ? p->GetURL().ToStdString() : ""));
                 }
                 w.Shot("smart_access_information");
                 w.ClickControl(pDlg, "m_btnExportDesktop");
                 return Next(w);
             }
             case 1:
                 if (!AnswerBoxes(w, {{"Export to desktop", "smart_exported", WXK_RETURN, wxMOD_NONE}}))
                     return false;
                 return Next(w);
             case 2:
                 // The box leaves the main window over this one; without a
                 // window manager nobody would bring it forward again.
                 if (w.m_iSub == 0) {
                     if (pDlg != nullptr)
                         pDlg->Raise();
                     w.m_iSub = 1;
                     w.m_tAction = Clock::now();
                     return false;
                 }
                 if (MsSince(w.m_tAction) < 400)
                     return false;
                 w.Shot("smart_access_again");
                 if (!w.ClickControl(pDlg, "m_btnAccessInfoExit"))
                     return false;
                 return Next(w);
             default:
                 // Back in the main window, which searches again.
                 // (The dialog leaves the screen; the toolkit's list may
                 // hold it a while longer.)
                 return Box(w, "Access Information") == 0 && Setup(w) == nullptr && MsSince(w.m_tAction) > 500 &&
                        w.RowsSettled(w.m_uRows, 1500);
             }
         }},
        {"smart_listed", 10000,
         [&w] {
             // The buttons wait for a row after a search: the person picks
             // one again, as after the first search.
             if (w.m_iPhase == 0) {
                 w.DumpRows("smart_after");
                 w.Shot("smart_listed_again");
                 w.ClickRow(1);
                 return Next(w);
             }
             wxWindow *pSearch = wxWindow::FindWindowByName("m_btnSearch", w.Main());
             return pSearch != nullptr && pSearch->IsEnabled() && MsSince(w.m_tAction) > 300;
         }},
    };
}

}  // namespace nxwalk
