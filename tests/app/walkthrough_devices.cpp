// The walkthrough's step group "devices": Access Information of one device,
// Restore Default on one device, Firmware Upgrade of three devices of one
// model. The device commands answer with the toolkit's own message boxes,
// native windows the program's window list does not hold: their texts come
// from the hook every modal dialog passes, their windows from the X server.
#include <wx/hyperlink.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "walkthrough_driver.h"

namespace nxwalk {

namespace {

// Rows are looked up by these addresses, not by position. The checks file picks the same devices
// by camera index (5, 14 and 0 to 2) and compares against their addresses, so both files have to
// change together.
const char *const kAccessIp = "192.0.2.26";
const char *const kRestoreIp = "192.0.2.35";
const char *const kUpgradeIps[] = {"192.0.2.21", "192.0.2.22", "192.0.2.23"};

// The viewable X window titled exactly psz (the boxes' captions are parts
// of the program's own titles).
Window ExactXWindow(Display *pDisplay, Window w, const char *psz)
{
    return nxtest::FindWindowTitled(pDisplay, w, psz);
}

// The report holds one value per line, so a line break inside a box's text would split it. Each
// break character becomes a space, and "\r\n" therefore becomes two.
std::string OneLine(const wxString &str)
{
    std::string s = str.ToStdString();
    for (char &c : s)
        c = c == '\n' || c == '\r' ? ' ' : c;
    return s;
}

// Every message box the program shows, in order: caption and text.
class CBoxWatch : public wxModalDialogHook {
public:
    // Runs before the dialog is on screen, so a box is in vBoxes before its X window can be found.
    // Returning wxID_NONE lets the dialog open as usual; another value would end it at once with
    // that value as its result.
    int Enter(wxDialog *p) override
    {
        if (wxMessageDialogBase *pBox = dynamic_cast<wxMessageDialogBase *>(p))
            vBoxes.push_back({pBox->GetCaption().ToStdString(), OneLine(pBox->GetMessage())});
        return wxID_NONE;
    }
    void Exit(wxDialog *p) override
    {
        if (dynamic_cast<wxMessageDialogBase *>(p) != nullptr)
            ++uClosed;
    }
    std::vector<std::pair<std::string, std::string>> vBoxes;
    // Box i of vBoxes counts as gone once this is greater than i, which holds as long as boxes
    // close in the order they opened.
    size_t uClosed = 0;  // boxes that have ended, in order
};

// The three steps as state machines on the GUI thread. Each call does at most a little work and
// returns false to be called again, because the program handles a click or key only between calls.
// The walker's m_iPhase holds the position and has to be 0 when a step begins.
class CDeviceWalk {
public:
    // The hook stays registered for the object's whole life, so boxes of other steps are recorded
    // too. Restore and Upgrade skip those by moving m_uBoxesSeen forward before they press their
    // button.
    explicit CDeviceWalk(CWalker &w) : m_w(w) { m_boxes.Register(); }
    ~CDeviceWalk() { m_boxes.Unregister(); }

    // The list's present row of an address, or -1. It is looked up again for each use because a
    // new search or a sort can move the rows.
    long RowOf(const std::string &strIp)
    {
        std::vector<std::string> v = m_w.Column(1);
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == strIp)
                return (long)i;
        return -1;
    }
    std::vector<long> SelectedRows()
    {
        std::vector<long> v;
        wxListCtrl *p = m_w.List();
        for (long l = p != nullptr ? p->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) : -1; l >= 0;
             l = p->GetNextItem(l, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            v.push_back(l);
        return v;
    }
    // An address that is not listed gives -1, which no selected row can equal, so the answer is
    // then false.
    bool OnlySelected(const std::string &strIp)
    {
        std::vector<long> v = SelectedRows();
        return v.size() == 1 && v[0] == RowOf(strIp);
    }
    // A row by its address, alone or (bAdd) added to the selection by
    // Ctrl+click; a row out of view is brought into it with the arrow keys
    // first (with Ctrl they move the focus and leave the selection). True
    // once clicked.
    bool ClickRowOf(const std::string &strIp, bool bAdd = false)
    {
        wxListCtrl *p = m_w.List();
        long l = RowOf(strIp);
        if (p == nullptr || l < 0) {
            // The caller keeps asking while the row is absent. m_tKey doubles as the timer here,
            // so the error is written at most once in five seconds.
            if (MsSince(m_tKey) > 5000) {
                m_w.Line("error no row of " + strIp);
                m_tKey = Clock::now();
            }
            return false;
        }
        long lTop = p->GetTopItem();
        // Only a row within the page on view can be clicked. With top row 40 and 20 rows a page,
        // rows 40 to 59 qualify and row 60 needs scrolling first.
        if (l >= lTop && l < lTop + p->GetCountPerPage()) {
            // Ctrl has to be down for the whole click and released right after it, or the next
            // keys and clicks would be taken as Ctrl combinations.
            if (bAdd)
                m_w.m_sim.KeyDown(WXK_CONTROL);
            m_w.ClickRow(l);
            if (bAdd)
                m_w.m_sim.KeyUp(WXK_CONTROL);
            return true;
        }
        // One key a tick: each is handled before the next looks.
        if (MsSince(m_tKey) < 60)
            return false;
        wxWindow *pFocus = wxWindow::FindFocus();
        // The focus may sit on a child window of the list, hence the look at the parent. When
        // adding to a selection this click is left out, since a plain click would drop the rows
        // already selected.
        if (!bAdd && pFocus != p && (pFocus == nullptr || pFocus->GetParent() != p)) {
            // The keys go to the list once a row of it has been clicked.
            m_w.ClickRow(lTop);
            m_tKey = Clock::now();
            return false;
        }
        m_w.PointerOverList();
        // Without Ctrl the arrows drag the selection along, which does no harm because the final
        // plain click replaces it. For row 45 with 20 rows a page, Down is repeated until the top
        // row reaches 26.
        m_w.Key(l < lTop ? WXK_UP : WXK_DOWN, bAdd ? wxMOD_CONTROL : wxMOD_NONE);
        m_tKey = Clock::now();
        return false;
    }

    // The next message box, captioned strCaption: photographed, its text
    // reported, answered with the key (Return takes the default button).
    // True once it has gone. Another box is reported as an error and
    // answered the same way, and the wait goes on.
    bool AnswerBox(const std::string &strCaption, const std::string &strShot, int iKey = WXK_RETURN)
    {
        if (m_uBoxesSeen >= m_boxes.vBoxes.size() || m_w.m_pDisplay == nullptr)
            return false;
        // A copy, not a reference: another box opening would add to vBoxes and could move its
        // elements.
        const std::pair<std::string, std::string> box = m_boxes.vBoxes[m_uBoxesSeen];
        const bool bExpected = box.first == strCaption;
        // m_iBox carries one box through three stages over many calls: 0 waits for its window and
        // photographs it, 1 sends the key, 2 waits for its end. It returns to 0 only when the box
        // has gone, so the next box starts afresh.
        switch (m_iBox) {
        case 0: {
            // Searched by the caption the box really has, not the one expected, so an unexpected
            // box is found and answered as well.
            m_xBox = ExactXWindow(m_w.m_pDisplay, DefaultRootWindow(m_w.m_pDisplay), box.first.c_str());
            if (m_xBox == 0) {
                m_bBoxMapped = false;
                return false;
            }
            if (!m_bBoxMapped) {
                m_bBoxMapped = true;
                m_tBox = Clock::now();
            }
            // Drawn before the picture.
            if (MsSince(m_tBox) < 500)
                return false;
            m_bBoxMapped = false;
            m_w.Shot(bExpected ? strShot : "unexpected_box", box.first.c_str());
            m_w.Line(bExpected ? "box " + strShot + " " + box.first + "|" + box.second
                               : "error unexpected box " + box.first + "|" + box.second);
            // Where the X focus follows the pointer, keys reach the window beneath it, so the
            // pointer is put on the middle of the box before the key is sent.
            wxRect r = XWindowRect(m_w.m_pDisplay, m_xBox);
            m_w.m_sim.MouseMove(r.GetPosition() + wxPoint(r.width / 2, r.height / 2));
            m_tBox = Clock::now();
            ++m_iBox;
            return false;
        }
        case 1:
            if (MsSince(m_tBox) < 200)
                return false;
            m_w.Key(iKey);
            m_tBox = Clock::now();
            ++m_iBox;
            return false;
        case 2:
            // Gone once its modal loop has ended (its caption may be a window's title too).
            if (m_boxes.uClosed <= m_uBoxesSeen) {
                // A key that had no effect is sent again: after three seconds the stage goes back
                // to 1, while m_uBoxesSeen still points at the same box.
                if (MsSince(m_tBox) > 3000) {
                    m_w.Line("error box " + box.first + " stays after its answer");
                    m_iBox = 1;
                }
                return false;
            }
            ++m_uBoxesSeen;
            m_iBox = 0;
            m_tBox = Clock::now();
            // An unexpected box has been counted as seen, yet the result is false, so the caller
            // goes on waiting for the one it named.
            return bExpected;
        }
        return false;
    }
    // The caption of the next box not yet answered ("" for none).
    std::string NextBox() const
    {
        return m_uBoxesSeen < m_boxes.vBoxes.size() ? m_boxes.vBoxes[m_uBoxesSeen].first : std::string();
    }
    // The text of the box answered last. AnswerBox moves m_uBoxesSeen on before it returns true,
    // so the finished box is at that index less one.
    std::string LastText() const { return m_uBoxesSeen > 0 ? m_boxes.vBoxes[m_uBoxesSeen - 1].second : ""; }

    // Access Information: the dialog of one device, its links, closed.
    bool AccessInfo()
    {
        switch (m_w.m_iPhase) {
        case 0:
            if (!ClickRowOf(kAccessIp))
                return false;
            m_w.m_tAction = Clock::now();
            ++m_w.m_iPhase;
            return false;
        case 1:
            // The click takes effect after the call that sent it. Pressing the button before the
            // selection has changed would open the dialog for whatever was selected before.
            if (!OnlySelected(kAccessIp))
                return false;
            m_w.ClickButton("m_btnAccessInfo");
            m_w.m_tAction = Clock::now();
            m_tShown = Clock::now();
            ++m_w.m_iPhase;
            return false;
        case 2: {
            wxWindow *pDlg = m_w.ShownWindow("dlgAccessInfo");
            if (pDlg == nullptr) {
                // Restarted on every call while there is no dialog, so the 800 ms below count from
                // its appearance. The reported opening time includes them: a dialog up after 120
                // ms is reported as about 920.
                m_tShown = Clock::now();
                return false;
            }
            if (MsSince(m_tShown) < 800)
                return false;
            m_w.Line("access_open_ms " + std::to_string((int)MsSince(m_w.m_tAction)));
            // Each kind of link has two controls, the hyperlink and a text for its absence, with
            // names built around the same word, such as m_wxlinkHome and
            // m_staticTextLinkHomeUnavail. A hyperlink not found is written as "-", which keeps
            // the fields of the line in place.
            for (const char *psz : {"Home", "Internet", "Mobile"}) {
                wxHyperlinkCtrl *pLink =
                    dynamic_cast<wxHyperlinkCtrl *>(CWalker::Control(pDlg, wxString("m_wxlink") + psz));
                wxWindow *pNone = CWalker::Control(pDlg, wxString("m_staticTextLink") + psz + "Unavail");
                m_w.Line(std::string("access_link ") + psz + " " +
                         (pLink != nullptr ? pLink->GetURL().ToStdString() : std::string("-")) + " " +
                         (pNone != nullptr ? "unavailable" : "shown"));
            }
            m_w.Line("windows_over_access " + CWalker::ShownWindows());
            m_w.Shot("access_information");
            m_w.ClickControl(pDlg, "m_btnAccessInfoExit");
            m_w.m_tAction = Clock::now();
            ++m_w.m_iPhase;
            return false;
        }
        case 3:
            if (m_w.ShownWindow("dlgAccessInfo") != nullptr || MsSince(m_w.m_tAction) < 300)
                return false;
            m_w.Line("access_closed 1");
            m_w.Line("windows_after_access " + CWalker::ShownWindows());
            m_w.Shot("access_information_closed");
            return true;
        }
        return false;
    }

    // Restore Default: the question, the wait through the device's restart,
    // the result, the list searched again.
    bool Restore()
    {
        switch (m_w.m_iPhase) {
        case 0:
            if (!ClickRowOf(kRestoreIp))
                return false;
            ++m_w.m_iPhase;
            return false;
        case 1:
            if (!OnlySelected(kRestoreIp))
                return false;
            // Has to come before the click: boxes recorded so far are skipped, and the first one
            // answered is the one this button opens.
            m_uBoxesSeen = m_boxes.vBoxes.size();
            m_w.ClickButton("m_btnRestore");
            m_w.m_tAction = Clock::now();
            ++m_w.m_iPhase;
            return false;
        case 2:
            // The question's caption ends in "Settings" and the result's in "Setting". Captions
            // are compared whole, so neither box is taken for the other.
            if (!AnswerBox("Restore to Default Settings", "restore_question"))
                return false;
            // The time is taken anew, so restore_ms runs from the answered question, not from the
            // button. It includes the 0.7 s or more that AnswerBox spends on the result box.
            m_w.m_tAction = Clock::now();
            m_w.m_bSawProgress = false;
            ++m_w.m_iPhase;
            return false;
        case 3:
            if (CWalker::ProgressShown() && !m_w.m_bSawProgress) {
                m_w.m_bSawProgress = true;
                m_tShown = Clock::now();
            }
            // One picture, taken once the progress window has been up for over a second; m_iSub
            // marks it as done. A shorter wait leaves no picture, but is still reported as seen.
            if (m_w.m_bSawProgress && m_w.m_iSub == 0 && CWalker::ProgressShown() && MsSince(m_tShown) > 1000) {
                m_w.Shot("restore_in_progress");
                m_w.m_iSub = 1;
            }
            if (NextBox().empty())
                return false;
            if (!AnswerBox("Restore to Default Setting", "restore_result"))
                return false;
            m_w.Line("restore_result " + LastText());
            m_w.Line(std::string("restore_progress_seen ") + (m_w.m_bSawProgress ? "1" : "0"));
            m_w.Line("restore_ms " + std::to_string((int)MsSince(m_w.m_tAction)));
            m_w.m_iSub = 0;
            ++m_w.m_iPhase;
            return false;
        case 4:
            if (!m_w.RowsSettled(m_w.m_uRows, 1000))
                return false;
            m_w.DumpRows("after_restore");
            m_w.Shot("restore_listed_again");
            return true;
        }
        return false;
    }

    wxNotebook *Book(wxWindow *pDlg)
    {
        return dynamic_cast<wxNotebook *>(pDlg != nullptr ? CWalker::Control(pDlg, "m_nbUpdateDeviceList") : nullptr);
    }
    std::string Label(wxWindow *pTop, const char *pszName)
    {
        // The search is kept below pTop because every page has controls of the same names. A null
        // parent would make the toolkit search all top-level windows, so that case gives "-"
        // instead.
        wxWindow *p = pTop != nullptr ? wxWindow::FindWindowByName(pszName, pTop) : nullptr;
        return p != nullptr ? OneLine(p->GetLabel()) : std::string("-");
    }
    // The tab of a notebook page: found along the tabs' row.
    bool ClickTab(wxNotebook *pBook, int iPage)
    {
        // HitTest takes points relative to the notebook, the click takes screen positions. The
        // first hit is near the tab's left edge, so the click goes 10 pixels further in: a tab
        // starting at x 80 is first hit at 82 and clicked at 92.
        for (int y = 6; y <= 30; y += 6)
            for (int x = 2; x < pBook->GetSize().x; x += 4)
                if (pBook->HitTest(wxPoint(x, y)) == iPage) {
                    m_w.ClickAt(pBook->GetScreenPosition() + wxPoint(x + 10, y));
                    return true;
                }
        m_w.Line("error no tab of page " + std::to_string(iPage));
        return false;
    }
    // Reports the page now selected. The word in strLabel is what the checks filter by: they
    // expect three lines marked "after".
    void PageLine(wxNotebook *pBook, const std::string &strLabel)
    {
        int i = pBook->GetSelection();
        wxWindow *pPage = i >= 0 ? pBook->GetPage((size_t)i) : nullptr;
        m_w.Line("upgrade_page " + strLabel + " " + (i >= 0 ? pBook->GetPageText((size_t)i).ToStdString() : "-") + " " +
                 Label(pPage, "m_staticTextMAC") + " " + Label(pPage, "m_staticTextServerFirmwareVer"));
    }

    // Firmware Upgrade: three rows of one model, the dialog's pages, the
    // file typed into the file chooser, the run, the summary, closed.
    bool Upgrade()
    {
        wxWindow *pDlg = m_w.ShownWindow("dlgUpgrade");
        // Phases 5 to 13 use the dialog and its notebook without testing them again, so a vanished
        // dialog has to be caught here. Phase 15 is the wait for a closed dialog. Phases 4, 14 and
        // 15 deal with a null pDlg themselves.
        if (m_w.m_iPhase >= 5 && m_w.m_iPhase <= 13 && (pDlg == nullptr || Book(pDlg) == nullptr)) {
            m_w.Line("error the upgrade dialog went in phase " + std::to_string(m_w.m_iPhase));
            m_w.m_iPhase = 15;
        }
        switch (m_w.m_iPhase) {
        case 0:
            if (!ClickRowOf(kUpgradeIps[0]))
                return false;
            ++m_w.m_iPhase;
            return false;
        case 1:
        case 2:
            // The phase number is also the count of rows selected so far and the index of the next
            // address: phase 1 waits for one row and adds address 1, phase 2 waits for two and
            // adds address 2.
            if (SelectedRows().size() != (size_t)m_w.m_iPhase)
                return false;
            if (!ClickRowOf(kUpgradeIps[m_w.m_iPhase], true))
                return false;
            ++m_w.m_iPhase;
            return false;
        case 3:
            if (SelectedRows().size() != 3)
                return false;
            m_w.Shot("three_of_one_model_selected");
            m_uBoxesSeen = m_boxes.vBoxes.size();
            m_w.ClickButton("m_btnUpgrade");
            m_w.m_tAction = Clock::now();
            m_tShown = Clock::now();
            ++m_w.m_iPhase;
            return false;
        case 4:
            if (pDlg == nullptr || Book(pDlg) == nullptr) {
                m_tShown = Clock::now();
                return false;
            }
            if (MsSince(m_tShown) < 800)
                return false;
            m_w.Line("upgrade_open_ms " + std::to_string((int)MsSince(m_w.m_tAction)));
            m_w.Line("upgrade_model " + Label(pDlg, "m_staticTextModelName"));
            m_w.Line("upgrade_pages " + std::to_string(Book(pDlg)->GetPageCount()));
            PageLine(Book(pDlg), "before");
            m_w.Shot("upgrade_page_1");
            m_iPage = 1;
            ++m_w.m_iPhase;
            return false;
        case 5:
            // Phases 5 and 6 alternate, one clicking a tab and the other recording its page,
            // starting at page 1 because phase 4 recorded the page first shown. With three pages,
            // m_iPage reaches 3 and the walk goes on to the firmware. A tab that fails ends the
            // round early.
            if ((size_t)m_iPage >= Book(pDlg)->GetPageCount()) {
                m_w.m_iPhase = 7;
                return false;
            }
            if (!ClickTab(Book(pDlg), m_iPage))
                m_w.m_iPhase = 7;
            else
                ++m_w.m_iPhase;
            m_w.m_tAction = Clock::now();
            return false;
        case 6:
            if (Book(pDlg)->GetSelection() != m_iPage) {
                if (MsSince(m_w.m_tAction) > 3000) {
                    m_w.Line("error page " + std::to_string(m_iPage) + " not shown by its tab");
                    m_w.m_iPhase = 7;
                }
                return false;
            }
            if (MsSince(m_w.m_tAction) < 300)
                return false;
            PageLine(Book(pDlg), "before");
            m_w.Shot("upgrade_page_" + std::to_string(m_iPage + 1));
            ++m_iPage;
            m_w.m_iPhase = 5;
            return false;
        case 7:
            m_w.ClickControl(pDlg, "m_btnSelectFirmware");
            m_w.m_tAction = Clock::now();
            m_tShown = Clock::now();
            ++m_w.m_iPhase;
            return false;
        case 8: {
            // The chooser is looked up by its X title, and m_tShown restarts until it is there, so
            // it gets 800 ms to be ready for keys.
            Window x = ExactXWindow(m_w.m_pDisplay, DefaultRootWindow(m_w.m_pDisplay), "Select firmware");
            if (x == 0) {
                m_tShown = Clock::now();
                return false;
            }
            if (MsSince(m_tShown) < 800)
                return false;
            m_w.Shot("firmware_chooser", "Select firmware");
            wxRect r = XWindowRect(m_w.m_pDisplay, x);
            m_w.m_sim.MouseMove(r.GetPosition() + wxPoint(r.width / 2, r.height / 2));
            // The location box, then the file's path.
            m_w.Key('L', wxMOD_CONTROL);
            m_uTyped = 0;
            m_w.m_tAction = Clock::now();
            ++m_w.m_iPhase;
            return false;
        }
        case 9: {
            // A key a tick: the simulator waits for each to be handled.
            const std::string strPath = FirmwarePath();
            // m_uTyped is the next character to send. m_tAction restarts with each one, so the 600
            // ms pause before Return counts from the last character.
            if (m_uTyped < strPath.size()) {
                m_w.m_sim.Text(strPath.substr(m_uTyped++, 1).c_str());
                m_w.m_tAction = Clock::now();
                return false;
            }
            if (MsSince(m_w.m_tAction) < 600)
                return false;
            m_w.Shot("firmware_path_typed", "Select firmware");
            m_w.Key(WXK_RETURN);
            m_w.m_tAction = Clock::now();
            ++m_w.m_iPhase;
            return false;
        }
        case 10: {
            if (!NextBox().empty()) {
                // A refusal of the file: reported, answered, and the walk goes on to close.
                if (AnswerBox(NextBox(), "firmware_refused")) {
                    m_w.Line("error firmware refused: " + LastText());
                    m_w.m_iPhase = 14;
                }
                return false;
            }
            // The main window's button has this name too, so the search is limited to the dialog.
            // Start is pressed only when the chooser has gone and the button is enabled; after
            // eight seconds without that, the walk closes the dialog.
            wxWindow *pStart = CWalker::Control(pDlg, "m_btnUpgrade");
            if (ExactXWindow(m_w.m_pDisplay, DefaultRootWindow(m_w.m_pDisplay), "Select firmware") != 0 ||
                pStart == nullptr || !pStart->IsEnabled()) {
                if (MsSince(m_w.m_tAction) > 8000) {
                    m_w.Line("error the chosen firmware did not enable Start upgrade");
                    m_w.m_iPhase = 14;
                }
                return false;
            }
            if (MsSince(m_w.m_tAction) < 300)
                return false;
            wxTextCtrl *pPath = dynamic_cast<wxTextCtrl *>(CWalker::Control(pDlg, "m_textCtrlFirmwarePath"));
            m_w.Line("firmware_path " + (pPath != nullptr ? pPath->GetValue().ToStdString() : std::string("-")));
            m_w.Line("firmware_version " + Label(pDlg, "m_staticTextSelFirmwareVersion"));
            m_w.Shot("firmware_chosen");
            m_w.ClickWindow(pStart);
            m_w.m_tAction = Clock::now();
            m_w.m_bSawProgress = false;
            m_w.m_iSub = 0;
            ++m_w.m_iPhase;
            return false;
        }
        case 11:
            if (CWalker::ProgressShown() && !m_w.m_bSawProgress) {
                m_w.m_bSawProgress = true;
                m_tShown = Clock::now();
            }
            if (m_w.m_bSawProgress && m_w.m_iSub == 0 && CWalker::ProgressShown() && MsSince(m_tShown) > 1500) {
                m_w.Shot("upgrade_in_progress");
                m_w.m_iSub = 1;
            }
            // Boxes are left alone while the progress window is still up.
            if (NextBox().empty() || CWalker::ProgressShown())
                return false;
            {
                std::string strCaption = NextBox();
                // Every box of the run is accepted and only the picture's name depends on the
                // caption. The text decides whether the run is over: "Firmware upgrade for all
                // selected devices succeeded." ends it, while a box with neither phrase is logged
                // and the wait continues.
                if (!AnswerBox(strCaption, strCaption == "Firmware Upgrade" ? "upgrade_summary" : "upgrade_message"))
                    return false;
                m_w.Line("upgrade_box " + strCaption + "|" + LastText());
                // The summary is the last box of a run.
                if (LastText().find("succeeded") == std::string::npos &&
                    LastText().find("devices are upgraded") == std::string::npos)
                    return false;
            }
            m_w.Line("upgrade_result " + LastText());
            m_w.Line(std::string("upgrade_progress_seen ") + (m_w.m_bSawProgress ? "1" : "0"));
            m_w.Line("upgrade_ms " + std::to_string((int)MsSince(m_w.m_tAction)));
            m_w.m_iSub = 0;
            m_w.m_tAction = Clock::now();
            ++m_w.m_iPhase;
            return false;
        case 12:
            if (MsSince(m_w.m_tAction) < 400)
                return false;
            PageLine(Book(pDlg), "after");
            m_w.Line("upgrade_close_label " + Label(pDlg, "m_btnUpgradeCancel"));
            m_w.Shot("upgrade_done");
            // The page on view has just been recorded, and phase 13 goes through pages 1 and up,
            // so three pages give three "after" lines.
            m_iPage = 0;
            ++m_w.m_iPhase;
            return false;
        case 13:
            // The other pages after the run.
            if (m_iPage > 0) {
                if (Book(pDlg)->GetSelection() != m_iPage && MsSince(m_w.m_tAction) < 3000)
                    return false;
                if (MsSince(m_w.m_tAction) < 300)
                    return false;
                PageLine(Book(pDlg), "after");
            }
            if ((size_t)++m_iPage < Book(pDlg)->GetPageCount()) {
                ClickTab(Book(pDlg), m_iPage);
                m_w.m_tAction = Clock::now();
                return false;
            }
            ++m_w.m_iPhase;
            return false;
        // Phases 14 and 15 form a loop: press Close, wait up to three seconds for the dialog to
        // go, press again. If the dialog has already gone, this phase only passes on.
        case 14:
            if (pDlg != nullptr) {
                m_w.ClickControl(pDlg, "m_btnUpgradeCancel");
                m_w.m_tAction = Clock::now();
            }
            ++m_w.m_iPhase;
            return false;
        case 15:
            if (pDlg != nullptr) {
                if (MsSince(m_w.m_tAction) > 3000) {
                    m_w.Line("error the upgrade dialog stays after Close");
                    m_w.m_iPhase = 14;
                }
                return false;
            }
            if (!m_w.RowsSettled(m_w.m_uRows, 1000))
                return false;
            m_w.DumpRows("after_upgrade");
            m_w.Shot("upgrade_closed_listed_again");
            // A search leaves the commands off until a row is chosen: one
            // is, as the walk found the window.
            m_w.ClickRow(1);
            m_w.m_tAction = Clock::now();
            ++m_w.m_iPhase;
            return false;
        case 16:
            // After three seconds the walk stops waiting and reports the count as it is, so a
            // click that selected nothing shows as 0 in the report.
            if (SelectedRows().size() != 1 && MsSince(m_w.m_tAction) < 3000)
                return false;
            m_w.Line(std::string("selected_after_devices ") + std::to_string(SelectedRows().size()));
            return true;
        }
        return false;
    }

    // The file the test built next to the report.
    static std::string FirmwarePath()
    {
        // The part of the report's path up to and including its last slash. Without a slash, rfind
        // gives npos, adding 1 wraps to 0, and the path is relative. The checks file builds the
        // same path and file name, so the two must agree.
        std::string s = Env("NX_WALK_REPORT");
        return s.substr(0, s.rfind('/') + 1) + "firmware/IP8330-QRLN-0200.pkg";
    }

private:
    CWalker &m_w;
    CBoxWatch m_boxes;
    // The index in vBoxes of the next box to answer, and so also the number of boxes already dealt
    // with.
    size_t m_uBoxesSeen = 0;
    int m_iBox = 0, m_iPage = 0;
    size_t m_uTyped = 0;
    bool m_bBoxMapped = false;
    Window m_xBox = 0;
    // Separate timers, so that answering a box or scrolling the list does not disturb a step's own
    // wait in m_tAction. m_tShown serves both the dialogs and the progress window, which are never
    // timed at once.
    Clock::time_point m_tBox, m_tShown, m_tKey;
};

}  // namespace

// The three steps share one object, kept alive by the pointer in each lambda; the dialog hook goes
// when the last of them is destroyed. The walker is held by reference and has to outlive the
// steps.
std::vector<Step> DeviceSteps(CWalker &w)
{
    std::shared_ptr<CDeviceWalk> p = std::make_shared<CDeviceWalk>(w);
    return {
        {"access_info", 60000, [p] { return p->AccessInfo(); }},
        {"restore", 90000, [p] { return p->Restore(); }},
        {"upgrade", 150000, [p] { return p->Upgrade(); }},
    };
}

}  // namespace nxwalk
