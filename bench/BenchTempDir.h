// Folders a benchmark needs under /tmp (or TMPDIR): made fresh and removed
// with their contents when the program ends, so runs leave nothing behind.
// Threads: call from the benchmark thread.
#ifndef BENCH_BENCHTEMPDIR_H
#define BENCH_BENCHTEMPDIR_H

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <vector>

namespace nxbench {

inline std::vector<std::string> &TempDirs()
{
    static std::vector<std::string> *s_pv = new std::vector<std::string>();
    return *s_pv;
}

inline int RemoveEntry(const char *pszPath, const struct stat *, int, struct FTW *)
{
    std::remove(pszPath);
    return 0;  // keep going: remove what can be removed
}

inline void RemoveTempDirs()
{
    for (const std::string &str : TempDirs())
        nftw(str.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    TempDirs().clear();
}

// A new folder "<tmp>/<tag>-XXXXXX"; empty when none can be made.
inline std::string MakeTempDir(const std::string &strTag)
{
    const char *pszTmp = std::getenv("TMPDIR");
    std::string str = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/" + strTag + "-XXXXXX";
    if (mkdtemp(&str[0]) == nullptr)
        return "";
    static bool s_bRegistered = false;
    if (!s_bRegistered)
        std::atexit(RemoveTempDirs);
    s_bRegistered = true;
    TempDirs().push_back(str);
    return str;
}

}  // namespace nxbench

#endif
