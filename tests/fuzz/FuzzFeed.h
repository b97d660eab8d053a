// For fuzz targets whose reader takes its bytes from a socket: the input goes
// into one end of a socket pair in pieces, each written only once the reader
// has taken the one before, so that reads split where the input says.
#ifndef TESTS_FUZZ_FUZZFEED_H
#define TESTS_FUZZ_FUZZFEED_H

#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nxfuzz {

// Runs on a thread of its own; fdRead is (a duplicate of) the reader's end. Ends its side when
// the bytes are out or *pbDone is set.
inline void FeedPieces(int fdWrite, int fdRead, const uint8_t *p, size_t sizLeft, size_t sizStep,
                       const std::atomic<bool> *pbDone)
{
    for (;;) {
        int iPending = 0;
        while (!*pbDone && ioctl(fdRead, FIONREAD, &iPending) == 0 && iPending > 0)
            sched_yield();
        if (*pbDone || sizLeft == 0)
            break;
        size_t n = sizStep < sizLeft ? sizStep : sizLeft;
        if (write(fdWrite, p, n) != (ssize_t)n)
            break;
        p += n;
        sizLeft -= n;
    }
    shutdown(fdWrite, SHUT_WR);
}

}  // namespace nxfuzz

#endif
