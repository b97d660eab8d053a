// Small helpers every test may use.
#ifndef TESTS_TESTSUPPORT_H
#define TESTS_TESTSUPPORT_H

#include <string>

namespace nxtest {

// Absolute path of a file in the source tree, e.g. SourcePath("tests/devsim/devsim.py").
std::string SourcePath(const std::string &strRel);

// A fresh private folder under the build tree, removed with its contents at exit.
std::string MakeTempDir(const std::string &strTag);

// True when the process runs as root (lab tests skip otherwise, saying why).
bool IsRoot();

}  // namespace nxtest

#endif
