// Runs the GUI tests inside a real toolkit main loop: its first timer event
// runs every test, then leaves the loop. Listing the tests needs no display.
#include "GuiTestMain.h"

namespace {

class CTestApp : public wxApp {
public:
    bool OnInit() override
    {
        nxtest::InitToolkitForTests();
        m_run.Start(this);
        return true;
    }

private:
    nxtest::CTestRunTimer m_run;
};

}  // namespace

int main(int argc, char **argv)
{
    return nxtest::RunGuiTestMain(argc, argv, [] { return new CTestApp; });
}
