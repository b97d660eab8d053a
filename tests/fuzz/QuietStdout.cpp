// Linked into every libFuzzer target. The SDK's diagnostics, a line or more per input at fuzzing
// speed (gigabytes in a long run), go nowhere in a fuzz run, and neither does standard output;
// libFuzzer itself and the sanitizers report on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "sdkcommon/SCode.h"

namespace {

struct QuietStdout {
    QuietStdout()
    {
        int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        SdkCommon_SetDiagSink(stdout);
    }
} s_tQuietStdout;

}  // namespace
