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
    const Case acCases[] = {{nullptr, false}, {"", false},    {"0", false},   {"false", false},
                            {"true", true},   {"1", true},    {"yes", true}};
    for (const Case &c : acCases) {
        if (c.pszValue == nullptr)
            unsetenv("CI");
        else
            setenv("CI", c.pszValue, 1);
        EXPECT_EQ(nxtest::UnderCi(), c.bCi) << (c.pszValue ? c.pszValue : "(unset)");
    }
}

TEST(TestSupport, UnderCiAPeerThatCannotStartFails)
{
    setenv("CI", "true", 1);
    EXPECT_FATAL_FAILURE(CannotRun(), "the peer did not start");
}

TEST(TestSupport, WithoutCiItSkips)
{
    unsetenv("CI");
    CannotRun();
    EXPECT_TRUE(::testing::Test::IsSkipped());
    // Seen from ctest this test is skipped, as it should be.
}

}  // namespace
