// The HTTP/1.0 reply-header splitter on any bytes: a complete header ends inside the input,
// right after an empty line, and its status is -1 or three digits.
#include <cstdlib>

#include "transfer/SimpleHTTP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    int iStatus = 0;
    size_t sizBody = 0;
    int r = SimpleHTTP_SplitHeader(pbyData, sizData, &iStatus, &sizBody);
    if (r == 1) {
        if (sizBody < 2 || sizBody > sizData || pbyData[sizBody - 1] != '\n')
            abort();
        if (iStatus != -1 && (iStatus < 0 || iStatus > 999))
            abort();
        // Any prefix that ends before the empty line is incomplete.
        int iStatus2 = 0;
        size_t sizBody2 = 0;
        if (SimpleHTTP_SplitHeader(pbyData, sizBody - 1, &iStatus2, &sizBody2) != 0)
            abort();
    } else if (r != 0) {
        abort();
    }
    return 0;
}
