// Small helpers every test may use.
#ifndef TESTS_TESTSUPPORT_H
#define TESTS_TESTSUPPORT_H

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace nxtest {

// Absolute path of a file in the source tree, e.g. SourcePath("tests/devsim/devsim.py").
std::string SourcePath(const std::string &strRel);

// A fresh private folder under the build tree, removed with its contents at exit.
std::string MakeTempDir(const std::string &strTag);

// True when the process runs as root (lab tests skip otherwise, saying why).
bool IsRoot();

// Polls fnDone every iStepMs until it holds or iLimitMs pass; returns its
// last answer. For what a peer logs on its own time: poll, then compare. A
// costly probe (a request to a peer still starting) takes a longer step.
bool PollUntil(const std::function<bool()> &fnDone, int iLimitMs = 3000, int iStepMs = 5);

// True under CI (the environment sets CI, e.g. CI=true): there a test that
// cannot run must fail, since ctest counts a skip as a pass.
bool UnderCi();

}  // namespace nxtest

// Ends the test when it cannot run here (no root, a peer that did not start):
// a skip on a developer's machine, a fatal failure under CI. Stream the reason:
//     NX_SKIP_OR_FAIL() << "lighttpd did not start: " << e.what();
#define NX_SKIP_OR_FAIL()                                                                                              \
    return GTEST_MESSAGE_(nxtest::UnderCi() ? "cannot run, and under CI that fails the test: " : "",                   \
                          nxtest::UnderCi() ? ::testing::TestPartResult::kFatalFailure                                 \
                                            : ::testing::TestPartResult::kSkip)

#endif
