// The program against simulated devices, each in a namespace of its own with
// its own MAC on the wire: discovery into the main dialog's list in this
// process, and the real executable in a lab namespace from start to close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wx/xrc/xmlres.h>

#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include "DevSimLab.h"
#include "DeviceListHelper.h"
#include "LabTest.h"
#include "NX2DlgMain.h"
#include "TestSupport.h"
#include "main_support.h"
#include "main_x11.h"  // last: the X headers define names others use

using nxtest::App;

namespace {

// Sets up one lab network with a computer and four simulated cameras, then checks the program
// against it from two sides. The first test enters the computer's namespace, runs the dialog and a
// keeper in this process and compares the model column; the second spawns the executable there and
// watches its windows, its lock file and the kernel's address and neighbour tables. CamLab owns
// the network and the simulators, and its queries run the ip tool on the computer. Neighbour
// entries are checked for leftovers only once the keeper is deleted or the program has ended.
struct Cam {
    const char *pszName;
    const char *pszModel;
    unsigned uMac;
    const char *pszIP;
};

// Brands of the filter, an older-generation model and a foreign brand.
const Cam kCams[] = {
    {"QRLN-IP8330", "IP8330", 0x21, "192.0.2.21"},
    {"K7QD-FD8136", "FD8136", 0x22, "192.0.2.22"},
    {"QM-IP3121", "IP3121", 0x23, "192.0.2.23"},
    {"ACME-X100", "X100", 0x24, "192.0.2.24"},
};

// The constructor leaves the whole network running, one simulator for each row of kCams. strDir
// must already exist, because mkdir makes only the last level of each camera's directory.
struct CamLab {
    explicit CamLab(const std::string &strDir) : lan(lab.AddSegment("lan")), pc(lab.AddHost("computer"))
    {
        // The computer's address lies in the same /24 as the cameras' addresses, so it reaches
        // them directly by ARP and they appear in its neighbour table.
        lab.Connect(pc, lan, "192.0.2.1/24");
        int i = 0;
        for (const Cam &c : kCams) {
            nxdevsim::Profile p(nxdevsim::MacOf(c.uMac), c.pszIP);
            p.strName = c.pszName;
            p.strModel = c.pszModel;
            p.iHttpPort = 80;
            std::string strCamDir = strDir + "/cam" + std::to_string(++i);
            ::mkdir(strCamDir.c_str(), 0755);
            // i was raised when the directory name was built, so the first camera is cam1 both as
            // a directory and as a host.
            vSims.push_back(nxdevsim::StartOwnHostDevice(lab, lan, "cam" + std::to_string(i), p.strMac, c.pszIP,
                                                         strCamDir, nxdevsim::ProfilesJson({p})));
        }
    }
    std::string Neighbours()
    {
        std::string s;
        lab.Exec(pc, {"ip", "-4", "neigh", "show", "dev", "eth0"}, &s);
        return s;
    }
    std::set<std::string> Aliases()
    {
        std::string s;
        lab.Exec(pc, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"}, &s);
        std::set<std::string> set;
        std::regex re("inet (169\\.254\\.[0-9.]+)/16");
        for (std::sregex_iterator it(s.begin(), s.end(), re), end; it != end; ++it)
            set.insert((*it)[1]);
        return set;
    }
    // Every device reached by its own MAC (the keeper's static entry, or the
    // one the kernel learnt first from the device's own ARP request).
    bool AllNeighboursOwnMac()
    {
        // One snapshot serves all the cameras. A camera with no entry, or with another device's
        // MAC behind its address, makes the result false, so callers poll.
        std::string s = Neighbours();
        for (const Cam &c : kCams) {
            std::string strLine = std::string(c.pszIP) + " lladdr " + nxdevsim::LinkMac(nxdevsim::MacOf(c.uMac));
            if (s.find(strLine) == std::string::npos)
                return false;
        }
        return true;
    }
    // lab must stay the first member: lan and pc are references obtained from it in the
    // initialiser list. Being last, vSims is destroyed first, while the lab still exists.
    nxlab::Lab lab;
    nxlab::Host &lan;
    nxlab::Host &pc;
    std::vector<std::unique_ptr<nxdevsim::DevSim>> vSims;
};

// Sorted because the devices answer in no fixed order. Duplicates are kept, so a camera listed
// twice fails the comparison.
std::vector<std::string> ModelsListed(CNX2DlgMain &dlg)
{
    std::vector<std::string> v;
    wxListCtrl *p = dlg.GetDeviceList()->GetListCtrl();
    for (long l = 0; l < p->GetItemCount(); ++l)
        v.push_back(p->GetItemText(l, 2).ToStdString());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(MainLab, DiscoveryFillsTheListByBrandAndF5WithAllBrands)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("main-lab-list");
    CamLab cams(strDir);
    CNX2App &app = App();
    app.ClearDeviceList();
    // Three of the four camera names hold one of these codes. ACME-X100 holds none, so three rows
    // are expected now and four once all brands are on.
    app.m_vecBrandFilters = {"QRLN", "K7QD", "QM", "QR"};
    app.m_bAllBrands = 0;
    {
        // The keeper is both made and deleted inside this scope, so its work on the network stays
        // in the computer's namespace.
        nxtest::InLab in(cams.lab, cams.pc);
        app.m_pNetworkKeeper = new CNetworkKeeper(false);
        app.m_pNetworkKeeper->SetDiscoveryTiming(600, 2000);
        {
            CNX2DlgMain dlg(&app);
            dlg.m_uSearchSteps = 30;
            dlg.m_uSearchStepMs = 50;
            app.SetTargetDialog(&dlg);
            app.m_pMainDialog = &dlg;
            // The test body holds up the main loop, so queued device events reach the dialog only
            // when they are pumped by hand.
            auto fnPump = [&] { wxTheApp->ProcessPendingEvents(); };
            wxCommandEvent e;
            dlg.OnSearch(e);  // answers are listed while its progress runs
            fnPump();
            EXPECT_TRUE(nxtest::PollUntil(
                [&] {
                    fnPump();
                    return dlg.GetDeviceList()->GetListCtrl()->GetItemCount() >= 3;
                },
                5000));
            EXPECT_EQ((std::vector<std::string>{"FD8136", "IP3121", "IP8330"}), ModelsListed(dlg));
            EXPECT_TRUE(nxtest::PollUntil([&] { return cams.AllNeighboursOwnMac(); }, 5000)) << cams.Neighbours();

            wxKeyEvent k(wxEVT_CHAR);
            k.m_keyCode = WXK_F12;
            k.m_shiftDown = true;
            wxWindow *pList = dlg.GetDeviceList()->GetListCtrl();
            k.SetId(pList->GetId());
            k.SetEventObject(pList);
            pList->GetEventHandler()->ProcessEvent(k);
            // With all brands now switched on, a plain F5 searches again and the foreign camera
            // may join the list.
            k.m_keyCode = WXK_F5;
            k.m_shiftDown = false;
            pList->GetEventHandler()->ProcessEvent(k);
            fnPump();
            EXPECT_TRUE(nxtest::PollUntil(
                [&] {
                    fnPump();
                    return dlg.GetDeviceList()->GetListCtrl()->GetItemCount() >= 4;
                },
                5000));
            EXPECT_EQ((std::vector<std::string>{"FD8136", "IP3121", "IP8330", "X100"}), ModelsListed(dlg));
            EXPECT_EQ(1, app.m_bAllBrands);
            app.m_bAllBrands = 0;
            delete app.m_pNetworkKeeper;  // stops discovery and removes its neighbour entries, in the lab
            app.m_pNetworkKeeper = nullptr;
            // Events still queued are delivered while the dialog exists; the two pointers to it
            // are cleared before it leaves its scope.
            fnPump();
            app.m_pMainDialog = nullptr;
            app.m_pTargetDialog = nullptr;
        }
        // Static entries show as PERMANENT in the tool's output. Entries the kernel learnt by
        // itself may remain.
        EXPECT_EQ(std::string::npos, cams.Neighbours().find("PERMANENT")) << cams.Neighbours();
    }
    app.ClearDeviceList();
}

// A file that can't be opened gives an empty string, so this can be used in failure messages.
std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(MainLab, RealExecutableStartsListsAndCleansUpInItsNamespace)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("main-lab-exe");
    CamLab cams(strDir);
    // A home directory of its own keeps the lock file inside the test's directory.
    std::string strHome = strDir + "/home";
    ::mkdir(strHome.c_str(), 0700);
    // Leaks reported inside the toolkit's libraries would otherwise change the exit status that is
    // compared below.
    std::ofstream(strDir + "/lsan.supp") << "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\n"
                                            "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libdbus\n"
                                            "leak:libwx_\nleak:libX11\nleak:libgio-2.0\nleak:libatk\n"
                                            "leak:libatspi\nleak:libharfbuzz\nleak:libgdk_pixbuf\n";
    Display *pDisplay = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, pDisplay);
    // With no alias at the start, one found later must come from the program.
    ASSERT_TRUE(cams.Aliases().empty());

    // env execs the program, so the pid is the program's.
    const std::vector<std::string> vArgv = {"/usr/bin/env", "HOME=" + strHome,
                                            "LSAN_OPTIONS=suppressions=" + strDir + "/lsan.supp", NX_NEXARO2_PATH,
                                            "run-with-priv"};
    pid_t pid = cams.lab.Spawn(cams.pc, vArgv, strDir + "/nexaro2-output.txt");

    // Stays 0 if the window never shows. The steps that need it are then skipped, but the process
    // is still waited for.
    Window w = 0;
    EXPECT_TRUE(nxtest::PollUntil(
        [&] { return (w = nxtest::FindWindowTitled(pDisplay, DefaultRootWindow(pDisplay), "Nexaro 2")) != 0; }, 30000))
        << ReadFile(strDir + "/nexaro2-output.txt");
    std::set<std::string> setAlias = cams.Aliases();
    EXPECT_EQ(1u, setAlias.size()) << "the alias is added inside the namespace";
    // The lock file begins with the process number in decimal; only that many characters are
    // compared.
    EXPECT_EQ(std::to_string(pid), ReadFile(strHome + "/" NX2_LOCK_NAME).substr(0, std::to_string(pid).size()));
    EXPECT_TRUE(nxtest::PollUntil([&] { return cams.AllNeighboursOwnMac(); }, 10000)) << cams.Neighbours();
    for (const auto &p : cams.vSims)
        EXPECT_FALSE(p->Events("query").empty());
    if (w != 0) {
        // The pointer off the list, whose tooltip would cover the picture.
        XWarpPointer(pDisplay, None, DefaultRootWindow(pDisplay), 0, 0, 0, 0, 1, 1);
        XSync(pDisplay, False);
        wxMilliSleep(1500);  // the rows of the answers just seen
        EXPECT_TRUE(nxtest::SaveXWindowPng(pDisplay, w, "nexaro2_in_lab"));
    }

    // A second working instance: the message, exit status -1, and the
    // running instance's lock stays.
    pid_t pidSecond = cams.lab.Spawn(cams.pc, vArgv, strDir + "/second-output.txt");
    Window wError = 0;
    EXPECT_TRUE(nxtest::PollUntil(
        [&] { return (wError = nxtest::FindWindowTitled(pDisplay, DefaultRootWindow(pDisplay), "Error", true)) != 0; },
        20000));
    if (wError != 0) {
        wxMilliSleep(500);  // painted
        EXPECT_TRUE(nxtest::SaveXWindowPng(pDisplay, wError, "nexaro2_already_running"));
        nxtest::SendClose(pDisplay, wError);
    }
    // An exit status keeps only its low eight bits, so -1 arrives here as 255.
    int iSecond = nxtest::WaitSpawned(cams.lab, pidSecond, 20000);
    EXPECT_EQ(255, iSecond) << ReadFile(strDir + "/second-output.txt");
    EXPECT_EQ(std::to_string(pid), ReadFile(strHome + "/" NX2_LOCK_NAME).substr(0, std::to_string(pid).size()));
    EXPECT_EQ(1u, cams.Aliases().size()) << "the second instance changed nothing";

    // Closed only after the second instance has ended, as that one had to find the lock held.
    if (w != 0)
        nxtest::SendClose(pDisplay, w);
    int iStatus = nxtest::WaitSpawned(cams.lab, pid, 20000);
    EXPECT_EQ(255, iStatus) << ReadFile(strDir + "/nexaro2-output.txt");
    EXPECT_TRUE(cams.Aliases().empty()) << "the alias goes with the program";
    struct stat tStat;
    EXPECT_NE(0, stat((strHome + "/" NX2_LOCK_NAME).c_str(), &tStat)) << "and so does the lock";
    EXPECT_EQ(std::string::npos, cams.Neighbours().find("PERMANENT")) << cams.Neighbours();
    XCloseDisplay(pDisplay);
}

}  // namespace
