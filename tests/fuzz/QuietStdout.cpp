// Linked into every libFuzzer target. The SDK's diagnostics go to standard output, a line or more
// per input at fuzzing speed (gigabytes in a long run), so a fuzz run sends them nowhere;
// libFuzzer itself and the sanitizers report on standard error.
#include <fcntl.h>
#include <unistd.h>

namespace {

struct QuietStdout {
    QuietStdout()
    {
        int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
    }
} s_tQuietStdout;

}  // namespace
