// The whole program as a user meets it: the real executable, started the way
// a person starts it (through the stand-in of the elevation program), in the
// lab of a small office, driven by the person stand-in loaded into it
// (walkthrough_driver.cpp). Afterwards nothing the program added is left: no
// alias, no neighbour entry, no lock, no temporary file.
#include "BusyLan.h"
#include "walkthrough_support.h"

namespace {

using namespace nxwalk;

// NX_WALK_GROUPS (the test's environment) walks some groups only, for a
// quicker look at one: "list,smart,manual,devices" is the whole walk.
bool Wanted(const std::string &strGroup)
{
    const char *psz = std::getenv("NX_WALK_GROUPS");
    std::string s = std::string(",") + (psz != nullptr ? psz : "list,smart,manual,devices") + ",";
    return s.find("," + strGroup + ",") != std::string::npos;
}

TEST(Walkthrough, OfficeEveryCommandEndToEndLeavesNothingBehind)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("walkthrough");
    std::vector<WalkGroup> vGroups;
    std::string strGroups = "list";
    for (WalkGroup g : {SmartSetupGroup(), ManualSetupGroup(), DeviceGroup()})
        if (Wanted(g.strName)) {
            strGroups += "," + g.strName;
            vGroups.push_back(std::move(g));
        }
    const bool bList = Wanted("list");
    if (!bList)
        strGroups = strGroups.substr(5);
    std::map<size_t, std::string> mExtra, mIpAfter;
    std::vector<std::string> vSettings, vHttp;
    std::string strQrln;
    for (const WalkGroup &g : vGroups) {
        if (g.fnPrepare)
            g.fnPrepare(strDir);
        for (const auto &kv : g.mCamExtra)
            mExtra[kv.first] += kv.second;
        mIpAfter.insert(g.mIpAfter.begin(), g.mIpAfter.end());
        vSettings.insert(vSettings.end(), g.vSettings.begin(), g.vSettings.end());
        vHttp.insert(vHttp.end(), g.vHttpScript.begin(), g.vHttpScript.end());
        if (!g.strQrlnScript.empty())
            strQrln = g.strQrlnScript;
    }
    std::string strScript = "{\"http\": {";
    for (size_t i = 0; i < vHttp.size(); ++i)
        strScript += (i ? ", " : "") + vHttp[i];
    strScript += "}" + (strQrln.empty() ? std::string() : ", \"qrln\": " + strQrln) + "}";
    nxdevsim::OfficeLab office(strDir, strScript, mExtra);
    ASSERT_TRUE(office.Aliases().empty());
    const unsigned uRows = nxdevsim::OfficeLab::BrandRows();
    const unsigned uAll = (unsigned)nxdevsim::OfficeLab::Cams().size();

    ProgramRun run(office.Lab(), office.Pc(), strDir, "office", uRows, uAll, 420000, office.SettingsText(vSettings),
                   strGroups);
    const Report &r = run.report;
    EXPECT_EQ(255, run.iLauncher) << "the launcher ends with -1 after handing over";
    ASSERT_TRUE(run.bEnded) << run.strOutput << ReadFile(run.strReport);
    EXPECT_TRUE(r.All("error").empty()) << ReadFile(run.strReport) << run.strOutput;
    for (const char *psz : {"start", "select"})
        EXPECT_FALSE(r.All("step_done", std::string(psz) + " ").empty()) << psz;
    for (const WalkGroup &g : vGroups)
        if (g.fnCheck)
            g.fnCheck(office, run);
    if (bList) {
        for (const char *psz : {"refresh", "sort", "all_brands", "brands_again", "about"})
            EXPECT_FALSE(r.All("step_done", std::string(psz) + " ").empty()) << psz;

        // Listed: every camera of the brands once (by MAC: the two sharing an
        // address are two rows), the link-local one at its own address.
        // (Later dumps see the addresses the steps gave.)
        for (const char *pszDump : {"start", "refresh", "brands_again"}) {
            std::vector<std::string> vExpect;
            for (size_t i = 0; i < nxdevsim::OfficeLab::Cams().size(); ++i) {
                const nxdevsim::OfficeCam &c = nxdevsim::OfficeLab::Cams()[i];
                if (c.strName.compare(0, 4, "ACME") == 0)
                    continue;
                std::string strMac = nxdevsim::LinkMac(nxdevsim::MacOf(c.uMac));
                for (char &ch : strMac)
                    ch = ch == ':' ? '-' : (char)std::toupper((unsigned char)ch);
                std::string strModel = c.strModel.empty() ? c.strName.substr(0, c.strName.find('-')) : c.strModel;
                bool bAfter = std::string(pszDump) != "start" && mIpAfter.count(i) != 0;
                vExpect.push_back(strMac + "|" + (bAfter ? mIpAfter[i] : c.strIp) + "|" + strModel);
            }
            std::sort(vExpect.begin(), vExpect.end());
            std::vector<std::string> vRows = r.Rows(pszDump);
            std::sort(vRows.begin(), vRows.end());
            EXPECT_EQ(vExpect, vRows) << pszDump;
        }
        EXPECT_EQ("1", r.First("progress_seen", "refresh ")) << "a search of the filtered brands shows its progress";
        EXPECT_EQ(std::to_string(uAll), r.First("rows", "all_brands ")) << "Shift+F12, F5: every brand";
        EXPECT_EQ("0", r.First("progress_seen", "all_brands ")) << "and no progress window";

        // Sorting: the first click on a column descends, the second ascends.
        std::vector<std::string> vIpDown = Fields(r.Rows("sort1a"), 1), vIpUp = Fields(r.Rows("sort1b"), 1);
        ASSERT_EQ(uRows, vIpDown.size());
        EXPECT_TRUE(std::is_sorted(vIpDown.begin(), vIpDown.end(),
                                   [](const std::string &a, const std::string &b) { return IpOrder(a) > IpOrder(b); }));
        EXPECT_TRUE(std::is_sorted(vIpUp.begin(), vIpUp.end(),
                                   [](const std::string &a, const std::string &b) { return IpOrder(a) < IpOrder(b); }));
        std::vector<std::string> vModelsDown = Fields(r.Rows("sort2a"), 2), vMacsUp = Fields(r.Rows("sort0b"), 0);
        EXPECT_TRUE(std::is_sorted(vModelsDown.rbegin(), vModelsDown.rend()));
        EXPECT_TRUE(std::is_sorted(vMacsUp.begin(), vMacsUp.end()));
        EXPECT_EQ("1", r.First("setup_enabled")) << "one selected row enables the device commands";
        EXPECT_EQ("1", r.First("about_closed"));
    }

    // The GUI thread answered in time outside the progress windows.
    std::string strWorst = r.First("worst_uncovered");
    std::string strOpening = r.First("worst_opening");
    std::fprintf(stderr, "GUI lateness: worst %s, outside progress windows %s, while a window opened or closed %s\n",
                 r.First("worst").c_str(), strWorst.c_str(), strOpening.c_str());
    // The goal is 100 ms. Under the sanitizers the toolkit's own building of
    // a dialog (the About box) has taken up to 176 ms on a loaded machine, so
    // such a build holds the GUI thread to three times the goal.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int iBoundMs = 300;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    const int iBoundMs = 300;
#else
    const int iBoundMs = 100;
#endif
#else
    const int iBoundMs = 100;
#endif
    EXPECT_LE(std::atoi(strWorst.c_str()), iBoundMs) << ReadFile(run.strReport);
    // The toolkit's own building of a dialog (the file chooser's the longest)
    // is no wait to move away, but a dialog is up within a second.
    EXPECT_LE(std::atoi(strOpening.c_str()), 1000) << ReadFile(run.strReport);

    // Nothing left behind.
    EXPECT_TRUE(office.Aliases().empty()) << "the alias goes with the program";
    EXPECT_EQ(std::string::npos, office.Neighbours().find("PERMANENT")) << office.Neighbours();
    struct stat tStat;
    EXPECT_NE(0, stat((run.strHome + "/" NX2_LOCK_NAME).c_str(), &tStat)) << "the lock goes too";
    EXPECT_EQ(std::vector<std::string>{}, DirEntries(run.strTmp)) << "no temporary file or folder";
    EXPECT_GE(r.All("shot").size(), bList ? 9u : 2u) << "one picture per step";
}

// A thousand devices from four hosts: every one listed after Refresh, each
// column sorted, a selection answered; the figures go to the log (the
// release build's to bench/README.md).
TEST(Walkthrough, ThousandDevicesListSortAndSelect)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("walkthrough-scale");
    nxdevsim::BusyLan lan(strDir, 4, 1000, ",\"name\":\"QRLN-IP8330\",\"model\":\"IP8330\"");
    ProgramRun run(lan.Lab(), lan.Pc(), strDir, "scale", 1000, 1000, 240000);
    const Report &r = run.report;
    ASSERT_TRUE(run.bEnded) << run.strOutput;
    EXPECT_TRUE(r.All("error").empty()) << ReadFile(run.strReport);
    EXPECT_EQ("1000", r.First("rows", "refresh "));
    std::string strRefresh = r.First("refresh_to_last_row_ms", "refresh ");
    std::fprintf(stderr, "1000 devices: Refresh to last row %s ms; sorts", strRefresh.c_str());
    for (const std::string &s : r.All("sort_ms"))
        std::fprintf(stderr, " [%s]", s.c_str());
    std::fprintf(stderr, "; select %s; worst lateness %s\n", r.First("select_ms").c_str(), r.First("worst").c_str());
    EXPECT_EQ(6u, r.All("sort_ms").size());
    for (const std::string &s : r.All("sort_ms"))  // every device is of one model
        EXPECT_TRUE(s.find("unchanged") == std::string::npos || s.compare(0, 5, "sort2") == 0) << s;
}

}  // namespace
