// Any bytes as the ping program's output, fed in reads the first byte sizes:
// the scanner never writes outside its line, and the verdict does not depend
// on how the output was split (lines of at most the scanner's line length).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Upgrade_PingPriv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData == 0)
        return 0;
    size_t sizRead = (size_t)pbyData[0] + 1;
    std::vector<char> v(pbyData + 1, pbyData + sizData);
    TUpgradePingScan tWhole, tPieces;
    Upgrade_PingScanInit(&tWhole);
    Upgrade_PingScanFeed(&tWhole, v.data(), v.size());
    int bWhole = Upgrade_PingScanEnd(&tWhole);
    Upgrade_PingScanInit(&tPieces);
    for (size_t i = 0; i < v.size(); i += sizRead) {
        size_t n = v.size() - i < sizRead ? v.size() - i : sizRead;
        Upgrade_PingScanFeed(&tPieces, v.data() + i, n);
        if (tPieces.dwLine > UPG_PING_LINE_MAX)
            std::abort();
    }
    if (Upgrade_PingScanEnd(&tPieces) != bWhole)
        std::abort();
    // A short output is judged whole: "ttl=" anywhere on a line counts.
    if (v.size() < UPG_PING_LINE_MAX && (v.empty() || std::memchr(v.data(), 0, v.size()) == nullptr)) {
        std::string str(v.begin(), v.end());
        bool bTtl = false;
        size_t sizStart = 0;
        while (sizStart <= str.size()) {
            size_t sizEnd = str.find('\n', sizStart);
            std::string strLine =
                str.substr(sizStart, sizEnd == std::string::npos ? std::string::npos : sizEnd - sizStart);
            bTtl = bTtl || strLine.find("ttl=") != std::string::npos || strLine.find("TTL=") != std::string::npos;
            if (sizEnd == std::string::npos)
                break;
            sizStart = sizEnd + 1;
        }
        if (bTtl != (bWhole != 0))
            std::abort();
    }
    return 0;
}
