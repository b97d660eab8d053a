// For fuzz targets whose reader takes a path: one private folder per process
// (removed at exit, with what the target left in it) and a file there that
// holds the current input.
#ifndef TESTS_FUZZ_FUZZFILE_H
#define TESTS_FUZZ_FUZZFILE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace nxfuzz {

inline std::string &FolderPath()
{
    static std::string s_str;
    return s_str;
}

inline void RemoveFolder()
{
    const std::string &strDir = FolderPath();
    if (strDir.empty())
        return;
    if (DIR *pd = opendir(strDir.c_str())) {
        while (struct dirent *pe = readdir(pd))
            if (pe->d_name[0] != '.' || (pe->d_name[1] != '\0' && pe->d_name[1] != '.'))
                unlink((strDir + "/" + pe->d_name).c_str());
        closedir(pd);
    }
    rmdir(strDir.c_str());
}

// The path of strName in the private folder, made on first use.
inline std::string FuzzPath(const std::string &strName)
{
    std::string &strDir = FolderPath();
    if (strDir.empty()) {
        const char *pszTmp = std::getenv("TMPDIR");
        std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/nxfuzz-XXXXXX";
        if (mkdtemp(&strTemplate[0]) == nullptr)
            std::abort();
        strDir = strTemplate;
        std::atexit(RemoveFolder);
    }
    return strDir + "/" + strName;
}

// Writes the bytes as the file strName; returns its path.
inline std::string WriteFuzzFile(const std::string &strName, const uint8_t *pbyData, size_t sizData)
{
    std::string strPath = FuzzPath(strName);
    FILE *pf = std::fopen(strPath.c_str(), "wb");
    if (pf == nullptr)
        std::abort();
    if (sizData > 0 && std::fwrite(pbyData, 1, sizData, pf) != sizData)
        std::abort();
    std::fclose(pf);
    return strPath;
}

}  // namespace nxfuzz

#endif
