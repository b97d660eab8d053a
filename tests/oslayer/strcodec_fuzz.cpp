// The DDNS text codec's decoder on any bytes, and the encoder's round trip:
// the decoder never writes beyond its buffer nor before it.
#include "oslayer/QUORStrCodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    const char *pch = reinterpret_cast<const char *>(pbyData);
    size_t sizOut = QUORStrCodec_GetDecodedSize(sizData);
    std::vector<uint8_t> v(sizOut);
    int n = QUORStrCodec_Decode(pch, sizData, v.data(), &sizOut);
    if (n >= 0 && ((size_t)n >= v.size() || v[(size_t)n] != 0))
        abort();

    size_t sizText = QUORStrCodec_GetEncodedSize(sizData);
    std::vector<char> vText(sizText);
    int iChars = QUORStrCodec_Encode(pbyData, sizData, vText.data(), &sizText);
    if (iChars < 0)
        abort();
    size_t sizBack = QUORStrCodec_GetDecodedSize((size_t)iChars);
    std::vector<uint8_t> vBack(sizBack);
    int iBack = QUORStrCodec_Decode(vText.data(), (size_t)iChars, vBack.data(), &sizBack);
    if (iBack != (int)sizData || (sizData && memcmp(vBack.data(), pbyData, sizData)))
        abort();
    return 0;
}
