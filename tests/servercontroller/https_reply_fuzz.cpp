// Fuzzes the HTTPS reply reader (header in blocks, framing, chunked body,
// trailers) through a fake source. The first byte sets the size of each
// read, the second how the peer ends; the rest is what the peer sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SSLCommonFunc_Reply.h"
#include "oslayer/OSClock.h"

namespace {

// Above the header limit, the chunk-line and trailer bounds and a body
// larger than the reader's buffer.
#define FUZZ_MAX_LEN 70000
#define FUZZ_BODY_MAX 65536u

struct Source {
    const uint8_t *pby;
    size_t sizLeft;
    size_t sizStep;
    SCODE scEnd;
};

SCODE FakeRead(void *pvSource, void *pvBuffer, int32_t iLength, uint32_t)
{
    Source *p = static_cast<Source *>(pvSource);
    if (p->sizLeft == 0)
        return p->scEnd;
    size_t siz = p->sizStep < (size_t)iLength ? p->sizStep : (size_t)iLength;
    if (siz > p->sizLeft)
        siz = p->sizLeft;
    std::memcpy(pvBuffer, p->pby, siz);
    p->pby += siz;
    p->sizLeft -= siz;
    return (SCODE)siz;
}

}  // namespace

// libFuzzer's own input limit (4096) is below the reader's bounds.
extern "C" int LLVMFuzzerInitialize(int *piArgc, char ***pppszArgv)
{
    for (int i = 1; i < *piArgc; ++i)
        if (std::strncmp((*pppszArgv)[i], "-max_len=", 9) == 0)
            return 0;
    static std::string s_strFlag = "-max_len=" + std::to_string(FUZZ_MAX_LEN);
    char **ppszArgs = (char **)std::calloc((size_t)*piArgc + 2, sizeof(char *));
    if (ppszArgs == nullptr)
        return 0;
    for (int i = 0; i < *piArgc; ++i)
        ppszArgs[i] = (*pppszArgv)[i];
    ppszArgs[*piArgc] = &s_strFlag[0];
    ++*piArgc;
    *pppszArgv = ppszArgs;  // kept for the life of the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 2 || sizData > FUZZ_MAX_LEN)
        return 0;
    static const size_t s_asizSteps[] = {1, 2, 3, 7, 64, 1500, 6000, 16384};
    Source tSource = {pbyData + 2, sizData - 2, s_asizSteps[pbyData[0] % 8],
                      (pbyData[1] & 1) ? SSLSOCKET_E_PEER_CLOSED : SSLSOCKET_E_SYSTEM};
    static TScHttpsReader s_tReader;
    ScHttpsReader_InitSource(&s_tReader, FakeRead, &tSource, 1000, OSClock_GetMs() + 10000);
    SCODE sc = ScHttpsReader_ReadHeader(&s_tReader);
    uint32_t bHas = 0, dwLength = 0;
    if (sc == S_OK)
        sc = ScHttpsReader_StartBody(&s_tReader, &bHas, &dwLength);
    uint8_t *pbyText = nullptr;
    uint32_t dwRead = 0, dwSize = 0;
    if (sc == S_OK)
        sc = ScHttpsReader_ReadAll(&s_tReader, 1024, FUZZ_BODY_MAX, &pbyText, &dwRead, &dwSize);
    if (sc == S_OK) {
        // A body is never longer than what was sent, nor than its own length.
        if (dwRead >= dwSize || pbyText[dwRead] != 0 || dwRead > sizData ||
            (bHas && s_tReader.eFraming == SC_BODY_LENGTH && dwRead != dwLength))
            __builtin_trap();
    }
    std::free(pbyText);
    return 0;
}
