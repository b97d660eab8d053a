// A person at the keyboard, loaded into the real executable (LD_PRELOAD) by
// the walkthrough test. It acts only in the working instance (the one started
// with the privileged argument), clicks and types through the X server's test
// extension (the toolkit's input simulator), photographs each step, and keeps
// a timer on the GUI thread that notes how late it fires. What it sees goes
// into a report file of "key value..." lines the test reads after the run.
//
// Environment: NX_WALK_REPORT (report file), NX_WALK_SHOTS (folder of the
// pictures), NX_WALK_MODE ("office" or "scale"), NX_WALK_ROWS (rows the brand
// filter lets through), NX_WALK_ALL_ROWS (rows of every brand).
#include "walkthrough_driver.h"

#include <wx/module.h>

#include <cstdlib>
#include <sstream>

namespace nxwalk {

// NX_WALK_GROUPS: the step groups to walk ("list,smart,manual,devices", the
// default); start and close are always walked.
bool CWalker::WantGroup(const std::string &strGroup) const
{
    std::string strGroups = Env("NX_WALK_GROUPS", "list,smart,manual,devices");
    std::istringstream in(strGroups);
    for (std::string s; std::getline(in, s, ',');)
        if (s == strGroup)
            return true;
    return false;
}

void CWalker::BuildScript()
{
    if (m_strMode == "scale") {
        m_vSteps = {
            {"start", 60000, [this] { return Main() != nullptr && Started(m_uRows, "start"); }},
            {"select", 10000, [this] { return Select(); }},
            {"refresh", 60000, [this] { return Refresh("refresh", m_uRows); }},
            {"sort", 30000, [this] { return SortAll(); }},
            {"close", 1000000, [this] { return Close(); }},
        };
        return;
    }
    m_vSteps = {
        {"start", 60000, [this] { return Main() != nullptr && Started(m_uRows, "start"); }},
        {"select", 10000, [this] { return Select(); }},
    };
    auto Add = [this](std::vector<Step> v) { m_vSteps.insert(m_vSteps.end(), v.begin(), v.end()); };
    if (WantGroup("smart"))
        Add(SmartSetupSteps(*this));
    if (WantGroup("manual"))
        Add(ManualSetupSteps(*this));
    if (WantGroup("devices"))
        Add(DeviceSteps(*this));
    if (WantGroup("list"))
        Add({
            {"refresh", 30000, [this] { return Refresh("refresh", m_uRows); }},
            {"sort", 30000, [this] { return SortAll(); }},
            {"all_brands", 30000, [this] { return AllBrands(true); }},
            {"brands_again", 30000, [this] { return AllBrands(false); }},
            {"about", 15000, [this] { return About(); }},
        });
    m_vSteps.push_back({"close", 1000000, [this] { return Close(); }});
}

}  // namespace nxwalk

namespace {

using nxwalk::CWalker;
using nxwalk::IsWorkingInstance;

CWalker *g_pWalker = nullptr;

// The commands the program runs get none of this.
const bool g_bUnset = unsetenv("LD_PRELOAD") == 0;

class CWalkModule : public wxModule {
public:
    bool OnInit() override
    {
        if (g_bUnset && IsWorkingInstance() && wxTheApp != nullptr)
            wxTheApp->CallAfter([] {
                wxInitAllImageHandlers();
                g_pWalker = new CWalker;
            });
        return true;
    }
    void OnExit() override
    {
        delete g_pWalker;
        g_pWalker = nullptr;
    }

private:
    wxDECLARE_DYNAMIC_CLASS(CWalkModule);
};

wxIMPLEMENT_DYNAMIC_CLASS(CWalkModule, wxModule);

}  // namespace
