// Replays committed fuzz seeds through a fuzz target's entry point, so that
// every build (any compiler) checks the corpus; a crash fails the test.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData);

static int ReplayFile(const std::string &strPath)
{
    FILE *pf = std::fopen(strPath.c_str(), "rb");
    if (!pf)
        return 1;
    std::vector<uint8_t> vBuf;
    uint8_t aby[4096];
    size_t n;
    while ((n = std::fread(aby, 1, sizeof(aby), pf)) > 0)
        vBuf.insert(vBuf.end(), aby, aby + n);
    std::fclose(pf);
    // A private copy of exactly the file's size, so over-reads are caught.
    std::vector<uint8_t> vExact(vBuf);
    LLVMFuzzerTestOneInput(vExact.empty() ? nullptr : vExact.data(), vExact.size());
    return 0;
}

int main(int argc, char **argv)
{
    int iFiles = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "no such seed path: %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            iFiles += ReplayFile(argv[i]) == 0;
            continue;
        }
        DIR *pd = opendir(argv[i]);
        if (!pd)
            return 1;
        while (struct dirent *pe = readdir(pd)) {
            if (pe->d_name[0] == '.')
                continue;
            iFiles += ReplayFile(std::string(argv[i]) + "/" + pe->d_name) == 0;
        }
        closedir(pd);
    }
    std::printf("replayed %d seeds\n", iFiles);
    return iFiles > 0 ? 0 : 1;
}
