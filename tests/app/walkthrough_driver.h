// The person stand-in's own means, shared by the walkthrough's step groups:
// finding the program's windows, clicking and typing through the X server,
// photographing, and the report lines the test reads. Threads: GUI thread
// only (every step runs from the stand-in's timer there).
#ifndef TESTS_APP_WALKTHROUGH_DRIVER_H
#define TESTS_APP_WALKTHROUGH_DRIVER_H

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/module.h>
#include <wx/progdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "main_x11.h"

namespace nxwalk {

using Clock = std::chrono::steady_clock;

const int kTickMs = 20;

inline std::string Env(const char *psz, const char *pszDefault = "")
{
    const char *p = std::getenv(psz);
    return p != nullptr ? p : pszDefault;
}

inline bool IsWorkingInstance()
{
    std::ifstream f("/proc/self/cmdline");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return s.find(std::string("run-with-priv") + '\0') != std::string::npos;
}

inline double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline Window FindXWindow(Display *pDisplay, Window w, const char *pszPart)
{
    return nxtest::FindWindowTitled(pDisplay, w, pszPart, true);
}

inline wxRect XWindowRect(Display *pDisplay, Window w)
{
    XWindowAttributes a;
    Window child;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(pDisplay, w, &a) ||
        !XTranslateCoordinates(pDisplay, w, DefaultRootWindow(pDisplay), 0, 0, &x, &y, &child))
        return wxRect();
    return wxRect(x, y, a.width, a.height);
}

// One step of the walk: done when fn answers true; iTimeoutMs after it began
// the walk reports the step as timed out and closes the program.
struct Step {
    std::string strName;
    int iTimeoutMs;
    std::function<bool()> fn;
};

class CWalker;
// The step groups, each in a file of its own.
std::vector<Step> SmartSetupSteps(CWalker &w);   // walkthrough_smart.cpp
std::vector<Step> ManualSetupSteps(CWalker &w);  // walkthrough_manual.cpp
std::vector<Step> DeviceSteps(CWalker &w);       // walkthrough_devices.cpp

class CWalker : public wxTimer {
public:
    CWalker()
        : m_report(Env("NX_WALK_REPORT").c_str()), m_strShots(Env("NX_WALK_SHOTS")), m_strMode(Env("NX_WALK_MODE")),
          m_uRows((unsigned)std::atoi(Env("NX_WALK_ROWS", "1").c_str())),
          m_uAllRows((unsigned)std::atoi(Env("NX_WALK_ALL_ROWS", "1").c_str())), m_pDisplay(XOpenDisplay(nullptr))
    {
        m_tStart = m_tLast = m_tStep = Clock::now();
        BuildScript();
        Start(kTickMs);
    }
    ~CWalker() override
    {
        if (m_pDisplay != nullptr)
            XCloseDisplay(m_pDisplay);
    }

    void Notify() override
    {
        Clock::time_point tNow = Clock::now();
        double dLate = std::chrono::duration<double, std::milli>(tNow - m_tLast).count() - kTickMs;
        m_tLast = tNow;
        bool bCovered = ProgressShown() || m_bWasCovered;
        m_bWasCovered = ProgressShown();
        // Before the main window shows there is no window to keep painting.
        // A tick is judged one tick later: the window the toolkit was building
        // meanwhile may be mapped only then.
        bool bOpened = TopWindowsChanged();
        if (m_dPendingLate >= 0)
            NoteLateness(m_dPendingLate, m_bPendingCovered, m_bPendingOpened || bOpened);
        m_dPendingLate = -1;
        if (m_bWindowSeen) {
            m_dPendingLate = dLate;
            m_bPendingCovered = bCovered;
            m_bPendingOpened = bOpened;
        } else if (dLate > 50)
            Line("late_before_window " + std::to_string((int)dLate));
        m_bWindowSeen = m_bWindowSeen || Main() != nullptr;
        if (m_bBusy || m_uStep >= m_vSteps.size())
            return;
        // An action may run a modal loop inside which this timer fires again.
        m_bBusy = true;
        if (m_vSteps[m_uStep].fn()) {
            Line("step_done " + m_vSteps[m_uStep].strName + " " + std::to_string((int)MsSince(m_tStep)));
            ++m_uStep;
            m_tStep = Clock::now();
            m_iPhase = 0;
        } else if (MsSince(m_tStep) > m_vSteps[m_uStep].iTimeoutMs) {
            Line("error timeout in " + m_vSteps[m_uStep].strName + " phase " + std::to_string(m_iPhase) + " rows " +
                 std::to_string(Rows()) + " quiet " + std::to_string((int)MsSince(m_tRowsChanged)) + " progress " +
                 std::to_string(ProgressShown()) + " windows " + ShownWindows());
            Shot("timeout_" + m_vSteps[m_uStep].strName);
            m_uStep = m_vSteps.size() - 1;  // the closing step
            m_tStep = Clock::now();
            m_iPhase = 0;
        }
        m_bBusy = false;
        // The stand-in's own time (photographs, report lines) is not the program's.
        m_tLast = Clock::now();
    }

    void Line(const std::string &s)
    {
        m_report << s << "\n";
        m_report.flush();
    }

    // bOpened: a window of the screen opened or closed during the tick, so
    // the toolkit was building or tearing down a dialog (not a wait).
    void NoteLateness(double dLate, bool bCovered, bool bOpened)
    {
        std::string strStep = m_uStep < m_vSteps.size() ? m_vSteps[m_uStep].strName : "end";
        if (dLate > m_dWorst) {
            m_dWorst = dLate;
            m_strWorstStep = strStep;
        }
        if (!bCovered && !bOpened && dLate > m_dWorstUncovered) {
            m_dWorstUncovered = dLate;
            m_strWorstUncoveredStep = strStep;
        }
        if (!bCovered && bOpened && dLate > m_dWorstOpening) {
            m_dWorstOpening = dLate;
            m_strWorstOpeningStep = strStep;
        }
        if (dLate > 50)
            Line("late " + strStep + " " + std::to_string((int)dLate) +
                 (bCovered  ? " covered"
                  : bOpened ? " window-opening"
                            : " open"));
    }

    void Summary()
    {
        Line("worst " + std::to_string((int)m_dWorst) + " " + m_strWorstStep);
        Line("worst_uncovered " + std::to_string((int)m_dWorstUncovered) + " " + m_strWorstUncoveredStep);
        Line("worst_opening " + std::to_string((int)m_dWorstOpening) + " " + m_strWorstOpeningStep);
    }

    // The viewable windows at the top of the screen (no window manager: the
    // root's children) differ from the last look.
    bool TopWindowsChanged()
    {
        std::vector<Window> v;
        Window root, parent, *pChildren = nullptr;
        unsigned n = 0;
        if (m_pDisplay != nullptr &&
            XQueryTree(m_pDisplay, DefaultRootWindow(m_pDisplay), &root, &parent, &pChildren, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(m_pDisplay, pChildren[i], &a) && a.map_state == IsViewable)
                    v.push_back(pChildren[i]);
            }
            if (pChildren != nullptr)
                XFree(pChildren);
        }
        std::sort(v.begin(), v.end());
        bool bChanged = v != m_vTopWindows;
        m_vTopWindows.swap(v);
        return bChanged;
    }

    static std::string ShownWindows()
    {
        std::string s;
        for (wxWindow *p : wxTopLevelWindows)
            if (p->IsShown())
                s += "[" + wxString(p->GetClassInfo()->GetClassName()).ToStdString() + " " +
                     p->GetName().ToStdString() + " " + p->GetLabel().ToStdString() + "]";
        return s;
    }

    static bool ProgressShown()
    {
        for (wxWindow *p : wxTopLevelWindows)
            if (p->IsShown() && dynamic_cast<wxGenericProgressDialog *>(p) != nullptr)
                return true;
        return false;
    }

    wxDialog *Main()
    {
        for (wxWindow *p : wxTopLevelWindows)
            if (p->GetName() == "dlgMain" && p->IsShown())
                return wxDynamicCast(p, wxDialog);
        return nullptr;
    }
    wxListCtrl *List()
    {
        wxDialog *p = Main();
        return p != nullptr ? wxDynamicCast(wxWindow::FindWindowByName("m_listCtrlDevice", p), wxListCtrl) : nullptr;
    }
    unsigned Rows()
    {
        wxListCtrl *p = List();
        return p != nullptr ? (unsigned)p->GetItemCount() : 0;
    }

    // The count reached and unchanged for iQuietMs.
    bool RowsSettled(unsigned uAtLeast, int iQuietMs, bool bExact = false)
    {
        unsigned n = Rows();
        if (n != m_uSeenRows) {
            m_uSeenRows = n;
            m_tRowsChanged = Clock::now();
            Line("rows_now " + std::to_string(n) + " " + std::to_string((int)MsSince(m_tStart)));
        }
        return (bExact ? n == uAtLeast : n >= uAtLeast) && !ProgressShown() && MsSince(m_tRowsChanged) >= iQuietMs;
    }

    void DumpRows(const std::string &strLabel)
    {
        wxListCtrl *p = List();
        if (p == nullptr)
            return;
        Line("rows " + strLabel + " " + std::to_string(p->GetItemCount()));
        if (m_strMode == "scale")
            return;
        for (long l = 0; l < p->GetItemCount(); ++l)
            Line("row " + strLabel + " " + p->GetItemText(l, 0).ToStdString() + "|" +
                 p->GetItemText(l, 1).ToStdString() + "|" + p->GetItemText(l, 2).ToStdString());
    }

    // The screen under every shown window of the program (and the X window
    // titled pszXTitle, a toolkit box the program's own list does not hold).
    void Shot(const std::string &strName, const char *pszXTitle = nullptr)
    {
        if (m_strShots.empty())
            return;
        wxRect r;
        for (wxWindow *p : wxTopLevelWindows)
            if (p->IsShown())
                r = r.IsEmpty() ? p->GetScreenRect() : r.Union(p->GetScreenRect());
        if (pszXTitle != nullptr && m_pDisplay != nullptr) {
            Window w = FindXWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), pszXTitle);
            if (w != 0)
                r = r.IsEmpty() ? XWindowRect(m_pDisplay, w) : r.Union(XWindowRect(m_pDisplay, w));
        }
        if (r.IsEmpty())
            return;
        // What the X server shows (the toolkit's own screen copy kept an old frame).
        // The toolkit lays out at idle time and paints on its frame clock: let
        // it draw what changed (idle and paint only; input waits).
        for (int i = 0; i < 6; ++i) {
            wxTheApp->ProcessIdle();
            if (wxEventLoopBase *pLoop = wxEventLoopBase::GetActive())
                pLoop->YieldFor(wxEVT_CATEGORY_UI);
            wxMilliSleep(20);
        }
        if (m_pDisplay == nullptr)
            return;
        XSync(m_pDisplay, False);
        r.Intersect(wxRect(0, 0, DisplayWidth(m_pDisplay, DefaultScreen(m_pDisplay)),
                           DisplayHeight(m_pDisplay, DefaultScreen(m_pDisplay))));
        XImage *pImage = r.IsEmpty() ? nullptr
                                     : XGetImage(m_pDisplay, DefaultRootWindow(m_pDisplay), r.x, r.y, (unsigned)r.width,
                                                 (unsigned)r.height, AllPlanes, ZPixmap);
        if (pImage == nullptr)
            return;
        wxImage img(r.width, r.height);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                unsigned long px = XGetPixel(pImage, x, y);
                img.SetRGB(x, y, (px >> 16) & 0xff, (px >> 8) & 0xff, px & 0xff);
            }
        XDestroyImage(pImage);
        char szName[16];
        std::snprintf(szName, sizeof szName, "%02u_", ++m_uShot);
        std::string strPath = m_strShots + "/" + szName + strName + ".png";
        img.SaveFile(strPath, wxBITMAP_TYPE_PNG);
        Line("shot " + strPath);
    }

    void ClickAt(const wxPoint &pt)
    {
        m_sim.MouseMove(pt);
        m_sim.MouseClick();
    }
    bool ClickButton(const char *pszName)
    {
        wxDialog *pMain = Main();
        wxWindow *p = pMain != nullptr ? wxWindow::FindWindowByName(pszName, pMain) : nullptr;
        if (p == nullptr || !p->IsEnabled()) {
            return false;
        }
        ClickAt(p->GetScreenRect().GetPosition() + wxPoint(p->GetSize().x / 2, p->GetSize().y / 2));
        return true;
    }
    // A shown top-level window of the program by its name (the resource's
    // dialog name) or, failing that, its title; the last opened first.
    wxWindow *ShownWindow(const wxString &strNameOrTitle)
    {
        for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it)
            if ((*it)->IsShown() && ((*it)->GetName() == strNameOrTitle || (*it)->GetLabel() == strNameOrTitle))
                return *it;
        return nullptr;
    }
    // A shown, enabled control of pTop by its name.
    static wxWindow *Control(wxWindow *pTop, const wxString &strName)
    {
        wxWindow *p = pTop != nullptr ? wxWindow::FindWindowByName(strName, pTop) : nullptr;
        return p != nullptr && p->IsShownOnScreen() ? p : nullptr;
    }
    // Clicks the middle of a shown, enabled window; false when it is not.
    bool ClickWindow(wxWindow *p)
    {
        if (p == nullptr || !p->IsShownOnScreen() || !p->IsEnabled())
            return false;
        ClickAt(p->GetScreenRect().GetPosition() + wxPoint(p->GetSize().x / 2, p->GetSize().y / 2));
        return true;
    }
    bool ClickControl(wxWindow *pTop, const wxString &strName) { return ClickWindow(Control(pTop, strName)); }
    // The header of column c: the columns' widths from the left, the header
    // over the first row.
    void ClickHeader(int c)
    {
        wxListCtrl *p = List();
        if (p == nullptr)
            return;
        int x = 0;
        for (int i = 0; i < c; ++i)
            x += p->GetColumnWidth(i);
        x += p->GetColumnWidth(c) / 2;
        wxRect rRow;
        int yHeader = 10;
        if (p->GetItemCount() > 0 && p->GetItemRect(0, rRow))
            yHeader = rRow.y / 2 > 3 ? rRow.y / 2 : 10;
        ClickAt(p->GetScreenPosition() + wxPoint(x, yHeader));
    }
    void ClickRow(long lRow)
    {
        wxListCtrl *p = List();
        wxRect r;
        if (p == nullptr || !p->GetItemRect(lRow, r))
            return;
        ClickAt(p->GetScreenPosition() + wxPoint(r.x + 40, r.y + r.height / 2));
    }
    // Keys to the window under the pointer again, as the walk began: without
    // a window manager the toolkit pins the focus on the window it last
    // raised (a message box raises its owner).
    void PointerFocus()
    {
        if (m_pDisplay != nullptr) {
            XSetInputFocus(m_pDisplay, PointerRoot, RevertToPointerRoot, CurrentTime);
            XSync(m_pDisplay, False);
        }
    }
    void Key(int iKey, int iMods = wxMOD_NONE)
    {
        m_sim.KeyDown(iKey, iMods);
        m_sim.KeyUp(iKey, iMods);
    }
    // Keyboard focus follows the pointer without a window manager.
    void PointerOverList()
    {
        wxListCtrl *p = List();
        if (p != nullptr)
            m_sim.MouseMove(p->GetScreenRect().GetPosition() + wxPoint(p->GetSize().x / 2, p->GetSize().y - 10));
    }

    std::vector<std::string> Column(int c)
    {
        std::vector<std::string> v;
        wxListCtrl *p = List();
        for (long l = 0; p != nullptr && l < p->GetItemCount(); ++l)
            v.push_back(p->GetItemText(l, c).ToStdString());
        return v;
    }

    // Refresh: the click, the progress window, the list filled again.
    bool Refresh(const std::string &strLabel, unsigned uRows)
    {
        switch (m_iPhase) {
        case 0:
            m_tAction = Clock::now();
            m_bSawProgress = false;
            m_bSawEmpty = false;
            ++m_iPhase;
            if (!ClickButton("m_btnSearch"))
                Line("error Refresh Devices not enabled");
            return false;
        case 1:
            m_bSawEmpty = m_bSawEmpty || Rows() < uRows;
            if (ProgressShown() && !m_bSawProgress) {
                m_bSawProgress = true;
                // Not in the timed run: a picture holds the stand-in up.
                if (strLabel == "refresh" && m_strMode != "scale")
                    Shot("refresh_searching");
            }
            // The old rows stay until the click is handled: the last row is
            // the one that fills the emptied list again.
            if (m_bSawEmpty && Rows() >= uRows && m_dRefreshToLastRow < 0) {
                m_dRefreshToLastRow = MsSince(m_tAction);
                Line("refresh_to_last_row_ms " + strLabel + " " + std::to_string((int)m_dRefreshToLastRow));
            }
            if (!(m_bSawProgress || m_bSawEmpty) || !RowsSettled(uRows, 1000))
                return false;
            m_dRefreshToLastRow = -1;
            Line(std::string("progress_seen ") + strLabel + " " + (m_bSawProgress ? "1" : "0"));
            DumpRows(strLabel);
            Shot(strLabel + "_listed");
            return true;
        }
        return false;
    }

    bool SortAll()
    {
        // Two clicks per column: each ranks, sorts and then paints.
        if (m_iPhase >= 6)
            return true;
        int c = m_iPhase / 2;
        std::string strLabel = "sort" + std::to_string(c) + (m_iPhase % 2 ? "b" : "a");
        if (m_iSub == 0) {
            if (MsSince(m_tAction) < 800)
                return false;
            m_vBefore = Column(0);
            m_tAction = Clock::now();
            ClickHeader(c);
            m_iSub = 1;
            return false;
        }
        bool bChanged = Column(0) != m_vBefore;
        if (!bChanged && MsSince(m_tAction) < 3000)
            return false;
        Line("sort_ms " + strLabel + " " + std::to_string((int)MsSince(m_tAction)) + (bChanged ? "" : " unchanged"));
        DumpRows(strLabel);
        if (m_iPhase == 2)
            Shot("sorted_by_ip_address");
        m_iSub = 0;
        m_tAction = Clock::now();
        ++m_iPhase;
        return false;
    }

    bool Select()
    {
        if (Rows() < 2)
            return true;
        if (m_iSub == 0) {
            m_tAction = Clock::now();
            ClickRow(1);
            m_iSub = 1;
            return false;
        }
        wxListCtrl *p = List();
        bool bSelected = p != nullptr && p->GetSelectedItemCount() == 1;
        if (!bSelected && MsSince(m_tAction) < 3000)
            return false;
        Line("select_ms " + std::to_string((int)MsSince(m_tAction)) + (bSelected ? "" : " unselected"));
        wxDialog *pMain = Main();
        wxWindow *pSetup = pMain != nullptr ? wxWindow::FindWindowByName("m_btnSetup", pMain) : nullptr;
        Line(std::string("setup_enabled ") + (pSetup != nullptr && pSetup->IsEnabled() ? "1" : "0"));
        m_iSub = 0;
        Shot("device_selected");
        return true;
    }

    bool AllBrands(bool bOn)
    {
        std::string strLabel = bOn ? "all_brands" : "brands_again";
        switch (m_iPhase) {
        case 0:
            // A click on a row gives the list the keyboard.
            ClickRow(0);
            m_tAction = Clock::now();
            ++m_iPhase;
            return false;
        case 1:
            if (MsSince(m_tAction) < 600)
                return false;
            Key(WXK_F12, wxMOD_SHIFT);
            Key(WXK_F5);
            m_bSawProgress = false;
            ++m_iPhase;
            return false;
        case 2:
            m_bSawProgress = m_bSawProgress || ProgressShown();
            if (!RowsSettled(bOn ? m_uAllRows : m_uRows, 1500, !bOn))
                return false;
            Line(std::string("progress_seen ") + strLabel + " " + (m_bSawProgress ? "1" : "0"));
            DumpRows(strLabel);
            Shot(strLabel);
            return true;
        }
        return false;
    }

    bool About()
    {
        switch (m_iPhase) {
        case 0:
            ClickButton("m_btnAbout");
            m_tAction = Clock::now();
            ++m_iPhase;
            return false;
        case 1: {
            Window w = m_pDisplay != nullptr ? FindXWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), "About") : 0;
            if (w == 0 || MsSince(m_tAction) < 500)
                return false;
            Shot("about", "About");
            wxRect r = XWindowRect(m_pDisplay, w);
            m_sim.MouseMove(r.GetPosition() + wxPoint(r.width / 2, 10));
            m_tAction = Clock::now();
            ++m_iPhase;
            return false;
        }
        case 2:
            if (MsSince(m_tAction) < 200)
                return false;
            Key(WXK_ESCAPE);
            m_tAction = Clock::now();
            ++m_iPhase;
            return false;
        case 3: {
            Window w = FindXWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), "About");
            if (w != 0 && MsSince(m_tAction) < 3000)
                return false;
            Line(std::string("about_closed ") + (w == 0 ? "1" : "0"));
            return true;
        }
        }
        return false;
    }

    // The close box: what a window manager sends when it is clicked.
    bool Close()
    {
        if (m_iPhase == 0) {
            Summary();
            Shot("before_close");
            Line("closing");
            ++m_iPhase;
            Window w = m_pDisplay != nullptr ? FindXWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), "Nexaro 2") : 0;
            if (w == 0)
                return false;
            nxtest::SendClose(m_pDisplay, w);
        }
        return false;
    }

    void BuildScript();
    bool WantGroup(const std::string &strGroup) const;

    bool Started(unsigned uRows, const std::string &strLabel)
    {
        if (!RowsSettled(uRows, 1500))
            return false;
        DumpRows(strLabel);
        Shot("main_window_devices_listed");
        return true;
    }

    std::ofstream m_report;
    std::string m_strShots, m_strMode;
    unsigned m_uRows, m_uAllRows;
    Display *m_pDisplay;
    wxUIActionSimulator m_sim;
    std::vector<Step> m_vSteps;
    size_t m_uStep = 0;
    int m_iPhase = 0, m_iSub = 0;
    bool m_bSawEmpty = false, m_bBusy = false, m_bWasCovered = false, m_bWindowSeen = false, m_bSawProgress = false;
    Clock::time_point m_tStart, m_tLast, m_tStep, m_tAction, m_tRowsChanged, m_tNoted;
    unsigned m_uSeenRows = 0, m_uShot = 0;
    double m_dWorst = 0, m_dWorstUncovered = 0, m_dWorstOpening = 0, m_dRefreshToLastRow = -1;
    std::string m_strWorstStep, m_strWorstUncoveredStep, m_strWorstOpeningStep;
    double m_dPendingLate = -1;
    bool m_bPendingCovered = false, m_bPendingOpened = false;
    std::vector<Window> m_vTopWindows;
    std::vector<std::string> m_vBefore;
};

}  // namespace nxwalk

#endif
