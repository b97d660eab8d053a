// The test support itself: a test that cannot run skips on a developer's
// machine and fails under CI, where ctest would count a skip as a pass.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "TestSupport.h"

namespace {

void CannotRun()
{
    NX_SKIP_OR_FAIL() << "the peer did not start";
}

TEST(TestSupport, CiIsReadFromTheEnvironment)
{
    struct Case {
        const char *pszValue;  // nullptr: unset
        bool bCi;
    };
    const Case acCases[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false},
                            {"true", true},   {"1", true}, {"yes", true}};
    for (const Case &c : acCases) {
        if (c.pszValue == nullptr)
            unsetenv("CI");
        else
            setenv("CI", c.pszValue, 1);
        EXPECT_EQ(nxtest::UnderCi(), c.bCi) << (c.pszValue ? c.pszValue : "(unset)");
    }
}

// What the macro reports, caught before it reaches this test's own result.
TEST(TestSupport, ACannotRunSkipsOnlyOutsideCi)
{
    for (bool bCi : {false, true}) {
        if (bCi)
            setenv("CI", "true", 1);
        else
            unsetenv("CI");
        ::testing::TestPartResultArray tResults;
        {
            ::testing::ScopedFakeTestPartResultReporter tReporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &tResults);
            CannotRun();
        }
        ASSERT_EQ(tResults.size(), 1) << "CI " << bCi;
        const ::testing::TestPartResult &t = tResults.GetTestPartResult(0);
        EXPECT_EQ(t.skipped(), !bCi);
        EXPECT_EQ(t.fatally_failed(), bCi);
        EXPECT_NE(std::string(t.message()).find("the peer did not start"), std::string::npos) << t.message();
        // Under CI the test fails, and its text must not say otherwise.
        if (bCi) {
            EXPECT_EQ(std::string(t.message()).find("skip"), std::string::npos) << t.message();
        }
    }
}

}  // namespace
