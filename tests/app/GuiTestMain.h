// What the GUI test programs' main files share: the toolkit's leak
// suppressions, a log and an assertion handler that fail the test, the
// toolkit's set-up, the run of every test from the main loop's first timer
// event, and main itself.
// Include it from a program's main file only: it defines the sanitizer's
// suppressions. Threads: the toolkit's main thread.
#ifndef TESTS_APP_GUITESTMAIN_H
#define TESTS_APP_GUITESTMAIN_H

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <string>
#include <vector>

#include "NX2Resources.h"
#include "NX2Utility.h"

// The toolkit's libraries keep caches for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libfontconfig\n"
           "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\nleak:libgio-2.0\nleak:libwx_\n"
           "leak:libX11\nleak:libxkbcommon\nleak:libpixman\nleak:libfreetype\nleak:libEGL\nleak:libGLX\n"
           "leak:libdbus\nleak:libatspi\nleak:libgdk_pixbuf\nleak:libepoxy\n";
}

namespace nxtest {

// A resource the toolkit complains about fails the test that caused it
// instead of opening a message box nobody reads. With pvErrors, errors are
// kept there for the test to take instead.
class CTestLog : public wxLog {
public:
    explicit CTestLog(std::vector<std::string> *pvErrors = nullptr) : m_pvErrors(pvErrors) {}

protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &) override
    {
        if (level == wxLOG_Error && m_pvErrors != nullptr) {
            m_pvErrors->push_back(msg.ToStdString());
        } else if (level <= wxLOG_Warning) {
            ADD_FAILURE() << "toolkit log: " << msg.ToStdString();
        }
    }

private:
    std::vector<std::string> *m_pvErrors;
};

inline void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                         const wxString &msg)
{
    ADD_FAILURE() << "toolkit assertion " << file.ToStdString() << ":" << line << " " << func.ToStdString() << ": "
                  << cond.ToStdString() << " " << msg.ToStdString();
}

// An application's OnInit for the tests: the log, assertions failing the
// test, every handler and the program's resources.
inline void InitToolkitForTests(std::vector<std::string> *pvErrors = nullptr)
{
    delete wxLog::SetActiveTarget(new CTestLog(pvErrors));
    wxSetAssertHandler(FailOnAssert);
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    InitXmlResource();
}

// The tests' result, 1 until they have run.
inline int g_iGuiTestResult = 1;

// Runs every test from the main loop's first timer event, then leaves the
// loop. From a timer, not a posted call: events posted while a test waits
// must be able to run, and the toolkit does not re-enter the application's
// own pending-event handling.
class CTestRunTimer {
public:
    void Start(wxApp *pApp)
    {
        m_timer.Bind(wxEVT_TIMER, [pApp](wxTimerEvent &) {
            g_iGuiTestResult = RUN_ALL_TESTS();
            pApp->ExitMainLoop();
        });
        m_timer.StartOnce(1);
    }

private:
    wxTimer m_timer;
};

// A GUI test program's main: listing the tests needs no display; otherwise
// the tests run inside the application fnNewApp makes.
inline int RunGuiTestMain(int argc, char **argv, const std::function<wxApp *()> &fnNewApp)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    NX2_SetLocaleFromEnvironment();
    wxApp::SetInstance(fnNewApp());
    if (wxEntry(argc, argv) != 0 && g_iGuiTestResult == 0) {
        return 1;
    }
    return g_iGuiTestResult;
}

}  // namespace nxtest

#endif
