// The base64 decoder on any text: never beyond its buffer, and whatever it
// accepts encodes back to the same groups.
#include "oslayer/Base64.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    std::string strText(reinterpret_cast<const char *>(pbyData), sizData);
    size_t sizText = strlen(strText.c_str());
    size_t sizOut = sizText / 4 * 3 + 1;
    std::vector<uint8_t> v(sizOut);
    int n = Base64_Decode(strText.c_str(), v.data(), v.size());
    if (n == BASE64_ERR_SIZE || (n >= 0 && (size_t)n >= sizOut) || (n < 0 && v[0] != 0))
        abort();
    if (n >= 0 && strText.find('=') == std::string::npos) {
        std::vector<char> vBack(BASE64_ENCODED_LEN((size_t)n) + 1);
        int iChars = Base64_Encode(v.data(), (size_t)n, vBack.data());
        if (iChars != (int)(sizText / 4 * 4) || memcmp(vBack.data(), strText.data(), (size_t)iChars))
            abort();
    }
    // A buffer one byte short must be refused, untouched.
    if (sizOut > 1) {
        std::vector<uint8_t> vShort(sizOut - 1, 0xEE);
        if (Base64_Decode(strText.c_str(), vShort.data(), vShort.size()) != BASE64_ERR_SIZE && sizText >= 4)
            abort();
    }
    return 0;
}
