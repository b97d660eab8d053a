// Test suites around one lab of the suite's own: LabSuite holds it, built
// once in the suite's SetUpTestSuite after MakeSuiteDir, and ends it with the
// suite; DevSimSuite, for a DevSimLab, runs each test entered in its computer
// host. Suite is the deriving fixture, so that each suite has a lab of its own.
// Threads: gtest's; a test enters and leaves the lab on its own thread.
#ifndef TESTS_LAB_DEVSIMSUITE_H
#define TESTS_LAB_DEVSIMSUITE_H

#include <memory>
#include <string>

#include "DevSimLab.h"
#include "LabTest.h"

namespace nxdevsim {

template <class Suite, class LabT> class LabSuite : public ::testing::Test {
protected:
    // Makes the suite's fresh folder, named after pszTag; false, and nothing
    // made, where this machine cannot run a lab.
    static bool MakeSuiteDir(const char *pszTag)
    {
        if (!nxlab::Lab::WhyUnavailable().empty())
            return false;
        s_strDir = nxtest::MakeTempDir(pszTag);
        return true;
    }
    static void TearDownTestSuite() { s_pLab.reset(); }

    static inline std::unique_ptr<LabT> s_pLab;
    static inline std::string s_strDir;
};

template <class Suite> class DevSimSuite : public LabSuite<Suite, DevSimLab> {
protected:
    using LabSuite<Suite, DevSimLab>::s_pLab;
    using LabSuite<Suite, DevSimLab>::s_strDir;

    // Ends the test where the lab cannot run or its simulator did not start;
    // a deriving SetUp calls this first and returns unless Entered().
    void SetUp() override
    {
        NX_REQUIRE_LAB();
        ASSERT_TRUE(s_pLab && s_pLab->Sim().Ready()) << "simulator did not start: " << s_strDir;
        s_pLab->Lab().Enter(s_pLab->Pc());
        m_bEntered = true;
    }
    // A deriving TearDown calls this last: its own clean-up runs in the lab.
    void TearDown() override
    {
        if (m_bEntered)
            s_pLab->Lab().Leave();
    }
    bool Entered() const { return m_bEntered; }

private:
    bool m_bEntered = false;
};

}  // namespace nxdevsim

#endif
