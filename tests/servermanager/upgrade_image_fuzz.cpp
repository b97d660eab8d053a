// Any bytes as a package for the flash-image assembler: whatever the names
// and lengths say, nothing may be written outside the output folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzFile.h"
#include "servermanager/Upgrade.h"

static int RemoveTree(void *, const char *pszRoot, const char *pszRel, int bIsFile)
{
    return Upgrade_DeleteEntry(nullptr, pszRoot, pszRel, bIsFile);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData > (1u << 16))
        return 0;
    std::string strPkg = nxfuzz::WriteFuzzFile("fw.pkg", pbyData, sizData);
    std::string strOut = nxfuzz::FuzzPath("out");
    const std::string &strBase = nxfuzz::FolderPath();
    TUpgradeFlashImage tReq = {strPkg.c_str(), strOut.c_str()};
    Upgrade_MakeFlashImage(&tReq);
    // The private folder holds the package and the output folder, nothing else.
    DIR *ptDir = opendir(strBase.c_str());
    for (struct dirent *pt = readdir(ptDir); pt != nullptr; pt = readdir(ptDir))
        if (std::strcmp(pt->d_name, ".") && std::strcmp(pt->d_name, "..") && std::strcmp(pt->d_name, "fw.pkg") &&
            std::strcmp(pt->d_name, "out"))
            std::abort();
    closedir(ptDir);
    Upgrade_ScanDirectory(strOut.c_str(), "", RemoveTree, nullptr, UPGRADE_SCAN_POST);
    rmdir(strOut.c_str());
    return 0;
}
