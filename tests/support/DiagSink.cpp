// Built into every test program: the SDK's diagnostics go to standard error
// by default, and this suite's tests read them on standard output, where
// gtest's capture takes them. A test that looks at the sink itself sets it.
#include <cstdio>

#include "sdkcommon/SCode.h"

namespace {
struct TDiagToStdout {
    TDiagToStdout() { SdkCommon_SetDiagSink(stdout); }
} g_tDiagToStdout;
}  // namespace
