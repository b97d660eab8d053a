// The temporary tree of an upgrade: its folder, the copy of the firmware
// file into it, and the recursive walk with its size and delete visitors.
// Runs on the caller's thread; blocks on file I/O only.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oslayer/OSFault.h"
#include "oslayer/OSFile.h"
#include "servermanager/Upgrade.h"

// Creates an upgrade's temporary folder, copies the firmware file into it and walks the resulting
// tree. The walk hands each entry below the root to a visitor, which gets the root and the
// relative path apart and stops the walk by returning 0. The size visitor adds up file lengths
// through its user pointer; the delete visitor needs UPGRADE_SCAN_POST, since a folder must be
// empty before rmdir can remove it.
#define UPG_COPY_BLOCK 10240u
#define UPG_MAX_PATH 259u

SCODE Upgrade_MakeTempDir(char *pszPath)
{
    SDK_ASSERT(pszPath);
    // Made exclusively with mode 0700: parallel runs never share one.
    return OSDir_MakeTemp(nullptr, "ext", pszPath, UPGRADE_PATH_SIZE) == S_OK ? S_OK : UPGRADE_E_TEMP_DIR;
}

// bWhole takes precedence over iKind in choosing the target name. A copy that fails midway leaves
// the partial target in the folder.
SCODE Upgrade_CopyFlashFile(int iKind, const char *pszSource, const char *pszFolder, int bWhole)
{
    SDK_ASSERT(pszSource);
    SDK_ASSERT(pszFolder);
    SCODE sc = S_OK;
    FILE *pfIn = nullptr;
    FILE *pfOut = nullptr;
    uint8_t *pbyBlock = nullptr;
    char szOut[UPGRADE_PATH_SIZE + 16];
    const char *pszName = bWhole ? "flashall.bin" : (iKind == 0 ? "flash.bin" : "flash.pkg");
    int n = std::snprintf(szOut, sizeof(szOut), "%s/%s", pszFolder, pszName);
    if (n < 0 || (size_t)n > UPG_MAX_PATH)
        sc = UPGRADE_E_FILE_OPEN;
    if (sc == S_OK) {
        pfIn = std::fopen(pszSource, "rb");
        // The target is opened only once the source is open, so a missing source leaves no empty
        // file behind.
        pfOut = pfIn ? std::fopen(szOut, "wb") : nullptr;
        pbyBlock = (uint8_t *)OSMem_Alloc(UPG_COPY_BLOCK);
        if (pfIn == nullptr || pfOut == nullptr)
            sc = UPGRADE_E_FILE_OPEN;
        else if (pbyBlock == nullptr)
            sc = ERR_OUT_OF_MEMORY;
    }
    while (sc == S_OK) {
        // A block shorter than asked for marks the end: 25000 bytes arrive as 10240, 10240 and
        // 4520. A file of exactly 20480 bytes takes a third read that returns 0.
        size_t dwGot = std::fread(pbyBlock, 1, UPG_COPY_BLOCK, pfIn);
        if (dwGot > 0 && std::fwrite(pbyBlock, 1, dwGot, pfOut) != dwGot)
            sc = UPGRADE_E_FILE_WRITE;
        else if (dwGot < UPG_COPY_BLOCK) {
            if (std::ferror(pfIn) || !std::feof(pfIn))
                sc = UPGRADE_E_FILE_SHORT;
            break;
        }
    }
    // fclose flushes what is still buffered, so a full disk may show only here. An earlier error
    // code is kept.
    if (pfOut != nullptr && std::fclose(pfOut) != 0 && sc == S_OK)
        sc = UPGRADE_E_FILE_WRITE;
    if (pfIn != nullptr)
        std::fclose(pfIn);
    std::free(pbyBlock);
    return sc;
}

// Paths may hold at most 259 characters, which with the NUL fills the callers' buffers. snprintf
// returns the length the whole path would need, so a cut-off path is seen and gives -1.
static int Upgrade_JoinPath(char *pszOut, size_t dwSize, const char *pszA, const char *pszB)
{
    int n = (pszB == nullptr || pszB[0] == '\0') ? std::snprintf(pszOut, dwSize, "%s", pszA)
                                                 : std::snprintf(pszOut, dwSize, "%s/%s", pszA, pszB);
    return (n < 0 || (size_t)n > UPG_MAX_PATH) ? -1 : 0;
}

// Visits the files of a folder first, then its subfolders, both sorted by name so that the order
// does not depend on readdir. The result 1 means that the starting folder itself could not be
// opened. The root is not passed to the visitor, so deleting the tree leaves the root folder to
// the caller.
SCODE Upgrade_ScanDirectory(const char *pszRoot, const char *pszRelative, PFUpgradeVisitor pfVisitor, void *pvUser,
                            int iMode)
{
    SDK_ASSERT(pszRoot);
    SDK_ASSERT(pfVisitor);
    SCODE sc = S_OK;
    char szFolder[UPG_MAX_PATH + 1];
    std::vector<std::string> vFiles;
    std::vector<std::string> vFolders;
    const char *pszRel = pszRelative ? pszRelative : "";
    if (Upgrade_JoinPath(szFolder, sizeof(szFolder), pszRoot, pszRel) != 0)
        return UPGRADE_E_STEP;
    DIR *ptDir = opendir(szFolder);
    if (ptDir == nullptr)
        return 1;
    for (struct dirent *ptEnt = readdir(ptDir); ptEnt != nullptr; ptEnt = readdir(ptDir)) {
        if (std::strcmp(ptEnt->d_name, ".") == 0 || std::strcmp(ptEnt->d_name, "..") == 0)
            continue;
        char szEntry[UPG_MAX_PATH + 1];
        struct stat tSt;
        if (Upgrade_JoinPath(szEntry, sizeof(szEntry), szFolder, ptEnt->d_name) != 0) {
            sc = UPGRADE_E_STEP;
            break;
        }
        // lstat: a link is an entry of its own, never a way out of the tree.
        // An entry that cannot be told is no reason to send a tree without it.
        if (lstat(szEntry, &tSt) != 0) {
            sc = UPGRADE_E_TREE_WALK;
            break;
        }
        (S_ISDIR(tSt.st_mode) ? vFolders : vFiles).push_back(ptEnt->d_name);
    }
    // All names are collected and the folder is closed before any visitor runs, so a visitor may
    // delete entries, and deep recursion holds no folders open.
    closedir(ptDir);
    std::sort(vFiles.begin(), vFiles.end());
    std::sort(vFolders.begin(), vFolders.end());
    for (size_t i = 0; sc == S_OK && i < vFiles.size(); ++i) {
        char szRel[UPG_MAX_PATH + 1];
        // At the top level the name stands alone, as joining it to an empty path would give
        // "/b.bin"; below folder "a" it becomes "a/b.bin".
        if (Upgrade_JoinPath(szRel, sizeof(szRel), pszRel[0] ? pszRel : vFiles[i].c_str(),
                             pszRel[0] ? vFiles[i].c_str() : nullptr) != 0 ||
            pfVisitor(pvUser, pszRoot, szRel, 1) == 0)
            sc = UPGRADE_E_STEP;
    }
    for (size_t i = 0; sc == S_OK && i < vFolders.size(); ++i) {
        char szRel[UPG_MAX_PATH + 1];
        if (Upgrade_JoinPath(szRel, sizeof(szRel), pszRel[0] ? pszRel : vFolders[i].c_str(),
                             pszRel[0] ? vFolders[i].c_str() : nullptr) != 0) {
            sc = UPGRADE_E_STEP;
            break;
        }
        // Every mode but UPGRADE_SCAN_POST reports a folder before its contents; UPGRADE_SCAN_TOP
        // then does not descend into it.
        if (iMode != UPGRADE_SCAN_POST && pfVisitor(pvUser, pszRoot, szRel, 0) == 0) {
            sc = UPGRADE_E_STEP;
            break;
        }
        if (iMode != UPGRADE_SCAN_TOP) {
            SCODE scSub = Upgrade_ScanDirectory(pszRoot, szRel, pfVisitor, pvUser, iMode);
            if (scSub != S_OK) {
                // A subfolder that cannot be opened is an error of the walk; passing on the 1
                // would look like a missing starting folder.
                sc = scSub == 1 ? UPGRADE_E_TREE_WALK : scSub;
                break;
            }
        }
        if (iMode == UPGRADE_SCAN_POST && pfVisitor(pvUser, pszRoot, szRel, 0) == 0)
            sc = UPGRADE_E_STEP;
    }
    return sc;
}

// Returns 1 even if a removal fails, so the walk goes on and deletes what it can. Links arrive as
// files, so unlink removes the link and not its target.
int Upgrade_DeleteEntry(void *pvUser, const char *pszRoot, const char *pszRelative, int bIsFile)
{
    (void)pvUser;
    char szPath[UPG_MAX_PATH + 1];
    if (Upgrade_JoinPath(szPath, sizeof(szPath), pszRoot, pszRelative) == 0) {
        if (bIsFile)
            unlink(szPath);
        else
            rmdir(szPath);
    }
    return 1;
}

// pvTotal must point to a uint64_t that the caller has set to its starting value. stat follows
// links, so a link to a regular file adds its target's size.
int Upgrade_SizeEntry(void *pvTotal, const char *pszRoot, const char *pszRelative, int bIsFile)
{
    char szPath[UPG_MAX_PATH + 1];
    struct stat tSt;
    if (bIsFile && pvTotal != nullptr && Upgrade_JoinPath(szPath, sizeof(szPath), pszRoot, pszRelative) == 0 &&
        stat(szPath, &tSt) == 0 && S_ISREG(tSt.st_mode))
        *(uint64_t *)pvTotal += (uint64_t)tSt.st_size;
    return 1;
}
