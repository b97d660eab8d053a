// The walkthrough's step group "manual": Manual Setup on one device. The
// Ports page lies on the LAN path only, so the person goes through the
// dialog twice: first LAN, Ports (UPnP port forwarding through the office
// router) and DDNS with a server of their own, Apply; then PPPoE with its
// test, the DDNS page as the device now holds it, Apply.
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "walkthrough_driver.h"
#include "walkthrough_manual_data.h"

namespace nxwalk {

namespace {

// Time a new page or box gets to paint before it is photographed or used.
const int kSettleMs = 400;

// One action of a step: done once fnReady held (then kSettleMs passed) and
// fnDo acted; fnDo answering false is tried again on the next tick.
struct Act {
    std::string strWhat;
    std::function<bool()> fnReady;
    std::function<bool()> fnDo;
};

bool RunActs(CWalker &w, const std::string &strStep, std::vector<Act> &v)
{
    if (w.m_iPhase >= (int)v.size()) {
        w.m_iSub = 0;
        return true;
    }
    Act &a = v[(size_t)w.m_iPhase];
    if (w.m_iSub == 0) {
        if (!a.fnReady())
            return false;
        w.m_iSub = 1;
        w.m_tAction = Clock::now();
        return false;
    }
    if (MsSince(w.m_tAction) < kSettleMs || !a.fnDo())
        return false;
    w.Line("manual_act " + strStep + " " + a.strWhat + " " + std::to_string((int)MsSince(w.m_tStep)));
    w.m_iSub = 0;
    ++w.m_iPhase;
    return false;
}

Step MakeStep(CWalker &w, const std::string &strName, int iTimeoutMs, std::vector<Act> v)
{
    auto pv = std::make_shared<std::vector<Act>>(std::move(v));
    return {strName, iTimeoutMs, [&w, strName, pv] { return RunActs(w, strName, *pv); }};
}

wxWindow *SetupDialog(CWalker &w)
{
    return w.ShownWindow("dlgSetup");
}

// The resource name of the setup dialog's page shown now ("" for none).
std::string Page(CWalker &w)
{
    wxWindow *pDlg = SetupDialog(w);
    wxNotebook *pBook =
        pDlg != nullptr ? wxDynamicCast(wxWindow::FindWindowByName("m_nbSetup", pDlg), wxNotebook) : nullptr;
    wxWindow *pPage = pBook != nullptr ? pBook->GetCurrentPage() : nullptr;
    return pPage != nullptr && pPage->IsShownOnScreen() ? pPage->GetName().ToStdString() : "";
}

bool OnPage(CWalker &w, const char *pszPanel)
{
    return Page(w) == pszPanel && !CWalker::ProgressShown();
}

Window XBox(CWalker &w, const char *pszTitle)
{
    return w.m_pDisplay != nullptr ? FindXWindow(w.m_pDisplay, DefaultRootWindow(w.m_pDisplay), pszTitle) : 0;
}

// A toolkit message box answered from the keyboard: the pointer over it
// gives it the keys.
bool AnswerBox(CWalker &w, const char *pszTitle, int iKey, int iMods = wxMOD_NONE)
{
    Window x = XBox(w, pszTitle);
    if (x == 0)
        return false;
    wxRect r = XWindowRect(w.m_pDisplay, x);
    w.m_sim.MouseMove(r.GetPosition() + wxPoint(r.width / 2, r.height / 3));
    wxMilliSleep(50);
    w.PointerFocus();
    w.Key(iKey, iMods);
    return true;
}

std::string Text(CWalker &w, const char *pszName)
{
    wxTextCtrl *p = wxDynamicCast(CWalker::Control(SetupDialog(w), pszName), wxTextCtrl);
    return p != nullptr ? p->GetValue().ToStdString() : "";
}

bool RadioOn(CWalker &w, const char *pszName)
{
    wxRadioButton *p = wxDynamicCast(CWalker::Control(SetupDialog(w), pszName), wxRadioButton);
    return p != nullptr && p->GetValue();
}

bool Click(CWalker &w, const char *pszName)
{
    return w.ClickControl(SetupDialog(w), pszName);
}

// Types as a person does, a click into the text, all of it selected and
// replaced, one key a tick (the simulator waits for each key to be handled,
// which a whole text at once would hold the GUI thread for); done when the
// text shows what was typed.
Act TypeAct(CWalker &w, const char *pszName, const std::string &strText)
{
    auto piAt = std::make_shared<int>(-2);
    return {std::string("type ") + pszName,
            [&w, pszName] { return CWalker::Control(SetupDialog(w), pszName) != nullptr; },
            [&w, pszName, strText, piAt] {
                if (*piAt == -2) {
                    if (w.ClickControl(SetupDialog(w), pszName))
                        *piAt = -1;
                } else if (*piAt == -1) {
                    w.PointerFocus();
                    w.Key('A', wxMOD_CONTROL);
                    *piAt = 0;
                } else if (*piAt < (int)strText.size()) {
                    w.PointerFocus();
                    w.m_sim.Text(strText.substr((size_t)(*piAt)++, 1).c_str());
                } else {
                    return Text(w, pszName) == strText;
                }
                return false;
            }};
}

Act ClickAct(CWalker &w, const char *pszName)
{
    return {std::string("click ") + pszName,
            [&w, pszName] { return CWalker::Control(SetupDialog(w), pszName) != nullptr && !CWalker::ProgressShown(); },
            [&w, pszName] { return Click(w, pszName); }};
}

Act ShotAct(CWalker &w, const std::string &strShot, std::function<bool()> fnReady, const char *pszXTitle = nullptr)
{
    return {"shot " + strShot, std::move(fnReady), [&w, strShot, pszXTitle] {
                w.Shot(strShot, pszXTitle);
                return true;
            }};
}

// Photographs the box, then answers it.
std::vector<Act> BoxActs(CWalker &w, const std::string &strShot, const char *pszTitle, int iKey, int iMods = wxMOD_NONE)
{
    return {ShotAct(
                w, strShot, [&w, pszTitle] { return XBox(w, pszTitle) != 0; }, pszTitle),
            {std::string("answer ") + pszTitle, [] { return true; },
             [&w, pszTitle, iKey, iMods] { return AnswerBox(w, pszTitle, iKey, iMods); }}};
}

// The row of the device, selected by a click, and Manual Setup clicked.
std::vector<Act> OpenActs(CWalker &w, const std::string &strShot)
{
    auto RowOf = [&w]() -> long {
        wxListCtrl *p = w.List();
        for (long l = 0; p != nullptr && l < p->GetItemCount(); ++l)
            if (p->GetItemText(l, 1) == kManualCamIp)
                return l;
        return -1;
    };
    return {
        {"row", [&w, RowOf] { return w.RowsSettled(w.m_uRows, 1000) && RowOf() >= 0 && SetupDialog(w) == nullptr; },
         [&w, RowOf] {
             long l = RowOf();
             if (l < 0)
                 return false;
             w.List()->EnsureVisible(l);
             w.ClickRow(l);
             return true;
         }},
        {"selected",
         [&w, RowOf] {
             wxListCtrl *p = w.List();
             long l = RowOf();
             return p != nullptr && l >= 0 && p->GetSelectedItemCount() == 1 &&
                    p->GetItemState(l, wxLIST_STATE_SELECTED) != 0;
         },
         [&w] { return w.ClickButton("m_btnSetup"); }},
        ShotAct(w, strShot, [&w] { return OnPage(w, "pnlSystem"); }),
    };
}

// Apply, the wait under its progress window, the outcome, the access
// information, and the list searched again.
std::vector<Act> ApplyActs(CWalker &w, const std::string &strRun)
{
    auto pbProgress = std::make_shared<bool>(false);
    // The mobile question comes for a model that offers mobile access; "No"
    // is its default.
    auto pbAsked = std::make_shared<bool>(false);
    std::vector<Act> v = {
        {"mobile question",
         [&w, pbAsked] {
             *pbAsked = XBox(w, "Mobile Access Setup") != 0;
             return *pbAsked || OnPage(w, "pnlApply");
         },
         [&w, pbAsked, strRun] {
             if (!*pbAsked)
                 return true;
             w.Shot("manual_" + strRun + "_mobile_question", "Mobile Access Setup");
             return AnswerBox(w, "Mobile Access Setup", WXK_RETURN);
         }},
        ShotAct(w, "manual_" + strRun + "_apply_page", [&w] { return OnPage(w, "pnlApply"); }),
        ClickAct(w, "m_btnNetwork_ApplyApply"),
        {"progress",
         [&w, pbProgress] {
             *pbProgress = *pbProgress || CWalker::ProgressShown();
             return *pbProgress || XBox(w, "Apply Setting Status") != 0;
         },
         [&w, strRun] {
             if (CWalker::ProgressShown())
                 w.Shot("manual_" + strRun + "_applying");
             return true;
         }},
    };
    for (Act &a : BoxActs(w, "manual_" + strRun + "_applied", "Apply Setting Status", WXK_RETURN))
        v.push_back(a);
    v.push_back({"access", [&w] { return w.ShownWindow("dlgAccessInfo") != nullptr && !CWalker::ProgressShown(); },
                 [&w, strRun] {
                     wxWindow *pExit = CWalker::Control(w.ShownWindow("dlgAccessInfo"), "m_btnAccessInfoExit");
                     w.Shot("manual_" + strRun + "_access_information");
                     return w.ClickWindow(pExit);
                 }});
    // The main window searches again under its progress window; the list
    // it fills is where the walk goes on.
    v.push_back({"listed",
                 [&w] {
                     return w.ShownWindow("dlgAccessInfo") == nullptr && SetupDialog(w) == nullptr &&
                            w.RowsSettled(w.m_uRows, 1000);
                 },
                 [&w, pbProgress, strRun] {
                     w.Line("manual_apply_progress " + strRun + " " + (*pbProgress ? "1" : "0"));
                     return true;
                 }});
    return v;
}

}  // namespace

std::vector<Step> ManualSetupSteps(CWalker &w)
{
    std::vector<Step> vSteps;
    const ManualAccount &a = ManualAccountData();

    // First pass: LAN, Ports, DDNS with the person's own server.
    std::vector<Act> v = OpenActs(w, "manual_ports_system");
    v.push_back(ClickAct(w, "m_btnSystem_Next"));
    for (Act &x : BoxActs(w, "manual_ports_network_type", "Network Type", 'N', wxMOD_ALT))
        v.push_back(x);
    v.push_back(ShotAct(w, "manual_ports_lan", [&w] { return OnPage(w, "pnlNetwork_LAN"); }));
    v.push_back(ClickAct(w, "m_btnNetwork_LANNext"));
    v.push_back({"ports page", [&w] { return OnPage(w, "pnlNetwork_UPnP"); },
                 [&w] {
                     w.Line(std::string("manual_ports_router_text ") +
                            (CWalker::Control(SetupDialog(w), "m_staticSupportIGDInfo") != nullptr ? "1" : "0") +
                            (CWalker::Control(SetupDialog(w), "m_staticNotSupportIGDInfo") != nullptr ? "1" : "0"));
                     w.Line(std::string("manual_ports_upnp_default ") +
                            (RadioOn(w, "m_radioBtnAutoUPnPPortForwarding") ? "1" : "0"));
                     w.Shot("manual_ports_upnp");
                     return true;
                 }});
    // A look at the ports by hand, then back to the router's forwarding.
    v.push_back(ClickAct(w, "m_radioBtnManualUPnPPortForwarding"));
    v.push_back({"manual ports shown",
                 [&w] { return CWalker::Control(SetupDialog(w), "m_textCtrlNetwork_UPnP_HTTPPort") != nullptr; },
                 [&w] {
                     w.Line("manual_ports_http_loaded " + Text(w, "m_textCtrlNetwork_UPnP_HTTPPort"));
                     return true;
                 }});
    v.push_back(TypeAct(w, "m_textCtrlNetwork_UPnP_HTTPPort", a.strHttpPort));
    v.push_back(ShotAct(w, "manual_ports_by_hand", [] { return true; }));
    v.push_back(ClickAct(w, "m_radioBtnAutoUPnPPortForwarding"));
    v.push_back({"upnp again",
                 [&w] {
                     return RadioOn(w, "m_radioBtnAutoUPnPPortForwarding") &&
                            CWalker::Control(SetupDialog(w), "m_textCtrlNetwork_UPnP_HTTPPort") == nullptr;
                 },
                 [&w] { return Click(w, "m_btnNetwork_UPnPNext"); }});
    // DDNS with a server of the person's own.
    v.push_back({"ddns page", [&w] { return OnPage(w, "pnlNetwork_DDNS"); },
                 [&w] {
                     w.Shot("manual_ports_ddns");
                     return true;
                 }});
    v.push_back({"enable ddns", [] { return true; },
                 [&w] {
                     wxWindow *p = CWalker::Control(SetupDialog(w), "m_chkNetwork_EnableDDNS");
                     return p != nullptr && (wxDynamicCast(p, wxCheckBox)->GetValue() || w.ClickWindow(p));
                 }});
    v.push_back(ClickAct(w, "m_btnNetwork_DDNSAdvOpt"));
    v.push_back(ClickAct(w, "m_radioBtnDDNS_ProviderCustom"));
    v.push_back(TypeAct(w, "m_textCtrlDDNS_ServerName", a.strDDNSServer));
    v.push_back(TypeAct(w, "m_textCtrlDDNS_DomainName", a.strDDNSDomain));
    v.push_back(TypeAct(w, "m_textCtrlDDNS_HostName", a.strDDNSHost));
    v.push_back(TypeAct(w, "m_textCtrlDDNS_Email", a.strDDNSEmail));
    v.push_back(TypeAct(w, "m_textCtrlDDNS_Password", a.strDDNSKey));
    v.push_back(TypeAct(w, "m_textCtrlDDNS_Password2", a.strDDNSKey));
    v.push_back(ShotAct(w, "manual_ports_ddns_custom", [] { return true; }));
    v.push_back(ClickAct(w, "m_btnNetwork_DDNSNext"));
    for (Act &x : ApplyActs(w, "ports"))
        v.push_back(x);
    vSteps.push_back(MakeStep(w, "manual_ports", 90000, std::move(v)));

    // Second pass: PPPoE and its test; DDNS as the device holds it now.
    v = OpenActs(w, "manual_pppoe_system");
    v.push_back(ClickAct(w, "m_btnSystem_Next"));
    for (Act &x : BoxActs(w, "manual_pppoe_network_type", "Network Type", 'Y', wxMOD_ALT))
        v.push_back(x);
    v.push_back({"pppoe page", [&w] { return OnPage(w, "pnlNetwork_PPPoE"); },
                 [&w] {
                     w.Line("manual_pppoe_user_loaded " + Text(w, "m_textPPPoE_Username"));
                     w.Shot("manual_pppoe_page");
                     return true;
                 }});
    v.push_back(TypeAct(w, "m_textPPPoE_Username", a.strPPPoEUser));
    v.push_back(TypeAct(w, "m_textPPPoE_Password", a.strPPPoEPassword));
    v.push_back(ClickAct(w, "m_btnNetwork_PPPoETest"));
    auto pbTestProgress = std::make_shared<bool>(false);
    v.push_back({"test progress",
                 [&w, pbTestProgress] {
                     *pbTestProgress = *pbTestProgress || CWalker::ProgressShown();
                     return *pbTestProgress || XBox(w, "Verify PPPoE Username and Password") != 0;
                 },
                 [] { return true; }});
    for (Act &x : BoxActs(w, "manual_pppoe_tested", "Verify PPPoE Username and Password", WXK_RETURN))
        v.push_back(x);
    v.push_back({"tested",
                 [&w] { return XBox(w, "Verify PPPoE Username and Password") == 0 && OnPage(w, "pnlNetwork_PPPoE"); },
                 [&w, pbTestProgress] {
                     w.Line(std::string("manual_pppoe_test_progress ") + (*pbTestProgress ? "1" : "0"));
                     return Click(w, "m_btnNetwork_PPPoENext");
                 }});
    v.push_back({"ddns as held", [&w] { return OnPage(w, "pnlNetwork_DDNS"); },
                 [&w] {
                     wxCheckBox *p =
                         wxDynamicCast(CWalker::Control(SetupDialog(w), "m_chkNetwork_EnableDDNS"), wxCheckBox);
                     w.Line(std::string("manual_pppoe_ddns_loaded ") + (p != nullptr && p->GetValue() ? "1" : "0") +
                            "|" + Text(w, "m_textCtrlDDNS_HostName") + "|" + Text(w, "m_textCtrlDDNS_Email"));
                     w.Shot("manual_pppoe_ddns");
                     return true;
                 }});
    v.push_back(ClickAct(w, "m_btnNetwork_DDNSAdvOpt"));
    v.push_back({"ddns server as held",
                 [&w] { return CWalker::Control(SetupDialog(w), "m_textCtrlDDNS_ServerName") != nullptr; },
                 [&w] {
                     w.Line(std::string("manual_pppoe_ddns_server_loaded ") +
                            (RadioOn(w, "m_radioBtnDDNS_ProviderCustom") ? "custom" : "kestro8") + "|" +
                            Text(w, "m_textCtrlDDNS_ServerName") + "|" + Text(w, "m_textCtrlDDNS_DomainName"));
                     w.Shot("manual_pppoe_ddns_advanced");
                     return Click(w, "m_btnNetwork_DDNSNext");
                 }});
    for (Act &x : ApplyActs(w, "pppoe"))
        v.push_back(x);
    // A search leaves every command off until a row is chosen: the walk
    // goes on from a chosen row, as the select step left it.
    v.push_back({"select again", [&w] { return w.RowsSettled(w.m_uRows, 1000); },
                 [&w] {
                     w.ClickRow(1);
                     return true;
                 }});
    v.push_back(
        {"selected again",
         [&w] {
             wxListCtrl *p = w.List();
             wxWindow *pSearch = w.Main() != nullptr ? wxWindow::FindWindowByName("m_btnSearch", w.Main()) : nullptr;
             return p != nullptr && p->GetSelectedItemCount() == 1 && pSearch != nullptr && pSearch->IsEnabled();
         },
         [&w] {
             // This group's boxes pinned the focus: it follows the pointer
             // again for the steps after, as when the walk began.
             w.PointerFocus();
             return true;
         }});
    vSteps.push_back(MakeStep(w, "manual_pppoe", 90000, std::move(v)));
    return vSteps;
}

}  // namespace nxwalk
