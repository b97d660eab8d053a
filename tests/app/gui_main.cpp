// Runs the GUI tests inside a real toolkit main loop: its first timer event
// runs every test, then leaves the loop. Listing the tests needs no display.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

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

namespace {

int g_iResult = 1;

// A resource the toolkit complains about, or a toolkit assertion, fails the
// test that caused it instead of opening a message box nobody reads.
class CFailingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &) override
    {
        if (level <= wxLOG_Warning) {
            ADD_FAILURE() << "toolkit log: " << msg.ToStdString();
        }
    }
};

void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg)
{
    ADD_FAILURE() << "toolkit assertion " << file.ToStdString() << ":" << line << " " << func.ToStdString() << ": "
                  << cond.ToStdString() << " " << msg.ToStdString();
}

class CTestApp : public wxApp {
public:
    bool OnInit() override
    {
        delete wxLog::SetActiveTarget(new CFailingLog);
        wxSetAssertHandler(FailOnAssert);
        wxXmlResource::Get()->InitAllHandlers();
        wxInitAllImageHandlers();
        InitXmlResource();
        // From a timer, not a posted call: events posted while a test waits
        // must be able to run, and the toolkit does not re-enter the
        // application's own pending-event handling.
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent &) {
            g_iResult = RUN_ALL_TESTS();
            ExitMainLoop();
        });
        m_timer.StartOnce(1);
        return true;
    }

private:
    wxTimer m_timer;
};

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    NX2_SetLocaleFromEnvironment();
    wxApp::SetInstance(new CTestApp);
    if (wxEntry(argc, argv) != 0 && g_iResult == 0) {
        return 1;
    }
    return g_iResult;
}
