// The shared readers of outside input on any bytes: header fields (both
// colon rules), the header's end, FTP reply lines and passive-mode numbers.
// Every value found lies inside the input; nothing reads past it.
#include <cstdlib>
#include <initializer_list>

#include "proto/WireFtp.h"
#include "proto/WireHeader.h"

static void Inside(const TByteCursor &t, const uint8_t *pby, size_t siz)
{
    if (ByteCursor_Left(&t) != 0 &&
        (ByteCursor_Here(&t) < pby || ByteCursor_Here(&t) + ByteCursor_Left(&t) > pby + siz))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    const char *pch = (const char *)pbyData;
    static const char *const apszNames[] = {"Location", "SID", "content-length", "SID "};
    for (const char *pszName : apszNames) {
        for (uint32_t dwFlags : {WIREHDR_STRICT, WIREHDR_LOOSE_COLON}) {
            TByteCursor tCur, tValue;
            ByteCursor_Init(&tCur, pbyData, sizData);
            while (WireHeader_NextField(&tCur, pszName, dwFlags, &tValue) == 0)
                Inside(tValue, pbyData, sizData);
            if (WireHeader_FindField(pch, sizData, pszName, dwFlags, &tValue) == 0)
                Inside(tValue, pbyData, sizData);
        }
    }
    if (WireHeader_FindEnd(pch, sizData) > sizData)
        abort();
    uint32_t dwCode = 0;
    int iKind = WireFtp_LineKind(pch, sizData, sizData & 1, &dwCode);
    if (iKind != WIREFTP_LINE_TEXT && dwCode > 999)
        abort();
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pbyData, sizData);
    uint32_t adw[6];
    if (WireFtp_ReadHostPort(&tCur, 1 + sizData % 4, adw) == 0)
        for (uint32_t dw : adw)
            if (dw > 255)
                abort();
    return 0;
}
