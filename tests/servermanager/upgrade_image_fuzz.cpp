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

#include "oslayer/OSFile.h"
#include "servermanager/Upgrade.h"

static std::string s_strBase;

static int RemoveTree(void *, const char *pszRoot, const char *pszRel, int bIsFile)
{
    return Upgrade_DeleteEntry(nullptr, pszRoot, pszRel, bIsFile);
}

static void RemoveBase(void)
{
    std::string strOut = s_strBase + "/out";
    Upgrade_ScanDirectory(strOut.c_str(), "", RemoveTree, nullptr, UPGRADE_SCAN_POST);
    rmdir(strOut.c_str());
    unlink((s_strBase + "/fw.pkg").c_str());
    rmdir(s_strBase.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData > (1u << 16))
        return 0;
    if (s_strBase.empty()) {
        char szTemplate[UPGRADE_PATH_SIZE];
        if (OSPath_MakeTempTemplate("extfuzz", szTemplate, sizeof(szTemplate)) != S_OK ||
            mkdtemp(szTemplate) == nullptr)
            std::abort();
        s_strBase = szTemplate;
        std::atexit(RemoveBase);
    }
    std::string strPkg = s_strBase + "/fw.pkg";
    std::string strOut = s_strBase + "/out";
    FILE *pf = std::fopen(strPkg.c_str(), "wb");
    if (pf == nullptr)
        std::abort();
    if (sizData > 0)
        std::fwrite(pbyData, 1, sizData, pf);
    std::fclose(pf);
    TUpgradeFlashImage tReq = {strPkg.c_str(), strOut.c_str()};
    Upgrade_MakeFlashImage(&tReq);
    // The base folder holds the package and the output folder, nothing else.
    DIR *ptDir = opendir(s_strBase.c_str());
    for (struct dirent *pt = readdir(ptDir); pt != nullptr; pt = readdir(ptDir))
        if (std::strcmp(pt->d_name, ".") && std::strcmp(pt->d_name, "..") && std::strcmp(pt->d_name, "fw.pkg") &&
            std::strcmp(pt->d_name, "out"))
            std::abort();
    closedir(ptDir);
    Upgrade_ScanDirectory(strOut.c_str(), "", RemoveTree, nullptr, UPGRADE_SCAN_POST);
    rmdir(strOut.c_str());
    unlink(strPkg.c_str());
    return 0;
}
