// File, folder, path and disk helpers on POSIX calls. Paths are copied into
// fixed buffers only after their length has been checked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oslayer/OSFault.h"
#include "oslayer/OSFile.h"
#include "oslayer/OSUtil.h"

// Wraps POSIX file calls so that results come back as SCODE values and outputs through pointers.
// Most functions stand alone, but the larger ones build on the small ones: temporary names come
// from one template helper, renaming without a target reserves such a name first, and pattern
// removal splits the pattern, lists the folder and then tests each name. Permission answers come
// from the owner's mode bits, not from trying the access. The lengths below are the longest
// accepted paths, without terminator; the last value is a list's first capacity.
static const size_t s_sizCopyPiece = 32 * 1024;
static const size_t s_sizFlagsPathMax = 255;
static const size_t s_sizMakePathMax = 260;
static const size_t s_sizDiskPathMax = 256;
static const size_t s_sizEntryPathMax = 512;
static const int32_t s_iMatchListCapacity = 10;

// Copies pszPath into a PATH_MAX buffer without one trailing slash (a lone
// "/" stays). False when it does not fit.
static bool CopyWithoutTrailingSlash(const char *pszPath, char *pszOut)
{
    size_t sizLen = std::strlen(pszPath);
    // Strictly below PATH_MAX leaves room for the terminator. When it does not fit, pszOut is left
    // unwritten.
    bool bFits = sizLen < PATH_MAX;
    if (bFits) {
        std::memcpy(pszOut, pszPath, sizLen + 1);
        if (sizLen > 1 && pszOut[sizLen - 1] == '/')
            pszOut[sizLen - 1] = '\0';
    }
    return bFits;
}

// Makes one level only: a missing parent or an existing folder gives OSERR_FILE_BAD_PATH.
// OSDir_MakePath makes the parents too.
SCODE OSFile_MakeDir(const char *pszPath)
{
    SCODE scResult = S_OK;
    if (pszPath == nullptr)
        scResult = ERR_INVALID_ARG;
    else if (mkdir(pszPath, 0777) != 0)
        scResult = OSERR_FILE_BAD_PATH;
    return scResult;
}

// Copies content only, not mode or times. An existing target is overwritten, and a copy that fails
// midway leaves a partial target behind, so the caller must not use it unless the result is S_OK.
SCODE OSFile_Copy(const char *pszSrc, const char *pszDst)
{
    SCODE scResult = S_OK;
    void *pvBuf = nullptr;
    FILE *pIn = nullptr;
    FILE *pOut = nullptr;
    if (pszSrc == nullptr || pszDst == nullptr)
        scResult = ERR_INVALID_ARG;
    if (scResult == S_OK) {
        pvBuf = OSMem_Alloc(s_sizCopyPiece);
        if (pvBuf == nullptr)
            scResult = ERR_OUT_OF_MEMORY;
    }
    if (scResult == S_OK) {
        pIn = std::fopen(pszSrc, "rb");
        // The target is opened only after the source, so a missing source does not truncate an
        // existing target.
        if (pIn != nullptr)
            pOut = std::fopen(pszDst, "wb");
        if (pIn == nullptr || pOut == nullptr)
            scResult = OSERR_FAIL;
    }
    while (scResult == S_OK) {
        // A short read ends the loop, whether from end of file or from an error. A file of exactly
        // 32768 bytes takes a second read that returns 0.
        size_t sizRead = std::fread(pvBuf, 1, s_sizCopyPiece, pIn);
        if (sizRead > 0 && std::fwrite(pvBuf, 1, sizRead, pOut) != sizRead)
            scResult = OSERR_FAIL;
        else if (sizRead < s_sizCopyPiece)
            break;
    }
    // A read error must not pass for a complete copy.
    if (scResult == S_OK && std::ferror(pIn))
        scResult = OSERR_FAIL;
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    if (pOut != nullptr && std::fclose(pOut) != 0 && scResult == S_OK)
        scResult = OSERR_FAIL;
    if (pIn != nullptr)
        std::fclose(pIn);
    std::free(pvBuf);
    return scResult;
}

SCODE OSFile_Remove(const char *pszPath)
{
    SCODE scResult = S_OK;
    if (pszPath == nullptr || pszPath[0] == '\0')
        scResult = ERR_INVALID_ARG;
    else if (std::remove(pszPath) != 0)
        scResult = OSERR_FAIL;
    return scResult;
}

// The outcome of the removal is not reported: apart from a null path, the result is S_OK.
SCODE OSFile_RemoveIfExists(const char *pszPath)
{
    SCODE scResult = S_OK;
    if (pszPath == nullptr)
        scResult = ERR_INVALID_ARG;
    else if (access(pszPath, F_OK) == 0)
        std::remove(pszPath);
    return scResult;
}

// A relative TMPDIR is ignored, so the result is an absolute path. The text may belong to the
// environment; callers must not free or change it.
const char *OSFile_TempDir(void)
{
    const char *pszDir = std::getenv("TMPDIR");
    return pszDir != nullptr && pszDir[0] == '/' ? pszDir : "/tmp";
}

// "<folder>/<prefix>XXXXXX" into pszPath; false when it does not fit.
static bool TempTemplate(const char *pszFolder, const char *pszPrefix, char *pszPath, size_t sizPath)
{
    if (pszFolder == nullptr)
        pszFolder = OSFile_TempDir();
    // The six X must end the text, as mkostemp and mkdtemp replace them. A length equal to sizPath
    // already means the last one was cut off.
    int n = std::snprintf(pszPath, sizPath, "%s/%sXXXXXX", pszFolder, pszPrefix != nullptr ? pszPrefix : "");
    return n > 0 && (size_t)n < sizPath;
}

// With piFd the caller gets the open descriptor and must close it. Without it the descriptor is
// closed here, but the empty file stays and keeps the name reserved. A creation failure leaves an
// empty path and a descriptor of -1.
SCODE OSFile_MakeTemp(const char *pszFolder, const char *pszPrefix, char *pszPath, size_t sizPath, int *piFd)
{
    if (pszPath == nullptr || sizPath == 0)
        return ERR_INVALID_ARG;
    if (piFd != nullptr)
        *piFd = -1;
    // mkostemp: mode 0600, O_EXCL, and a random name.
    int iFd = TempTemplate(pszFolder, pszPrefix, pszPath, sizPath) ? mkostemp(pszPath, O_CLOEXEC) : -1;
    if (iFd < 0) {
        pszPath[0] = '\0';
        return OSERR_FILE_BAD_PATH;
    }
    if (piFd != nullptr)
        *piFd = iFd;
    else
        close(iFd);
    return S_OK;
}

// The folder stays until the caller removes it; on failure pszPath is emptied.
SCODE OSDir_MakeTemp(const char *pszParent, const char *pszPrefix, char *pszPath, size_t sizPath)
{
    if (pszPath == nullptr || sizPath == 0)
        return ERR_INVALID_ARG;
    // mkdtemp: mode 0700, made exclusively, under a random name.
    if (!TempTemplate(pszParent, pszPrefix, pszPath, sizPath) || mkdtemp(pszPath) == nullptr) {
        pszPath[0] = '\0';
        return OSERR_FILE_BAD_PATH;
    }
    return S_OK;
}

// A path that does not exist counts as success. Without a new name the file moves to a random
// ".tmp" name beside it, and the caller is not told which. lstat does not follow links, so a
// dangling link is renamed as well.
SCODE OSFile_Rename(const char *pszPath, const char *pszNewPath)
{
    SCODE scResult = S_OK;
    char szTemp[PATH_MAX];
    struct stat st;
    bool bExists = false;
    if (pszPath == nullptr)
        return ERR_INVALID_ARG;
    bExists = lstat(pszPath, &st) == 0;  // nothing to rename otherwise
    if (bExists && pszNewPath == nullptr) {
        // A name reserved in the file's own folder, so the rename neither
        // crosses file systems nor races another creator.
        char szDir[PATH_MAX];
        scResult = OSPath_GetDir(pszPath, szDir, sizeof(szDir));
        if (scResult == S_OK && OSFile_MakeTemp(szDir, ".tmp", szTemp, sizeof(szTemp), nullptr) != S_OK)
            scResult = OSERR_FAIL;
        pszNewPath = szTemp;
    }
    // rename replaces an existing target in one step, including the empty file that
    // OSFile_MakeTemp has just left under the reserved name.
    if (bExists && scResult == S_OK && std::rename(pszPath, pszNewPath) != 0)
        scResult = OSERR_FAIL;
    return scResult;
}

static SCODE SizeOfStat(int iStatResult, const struct stat *ptStat, uint32_t *pdwSize)
{
    SCODE scResult = S_OK;
    // The call's result is tested first, because a failed stat leaves the structure unset. Sizes
    // from 4 GiB up are refused rather than cut to 32 bits, and *pdwSize then keeps its old value.
    if (iStatResult != 0 || ptStat->st_size < 0 || (uint64_t)ptStat->st_size > UINT32_MAX)
        scResult = OSERR_FAIL;
    else
        *pdwSize = (uint32_t)ptStat->st_size;
    return scResult;
}

SCODE OSFile_GetSize(const char *pszPath, uint32_t *pdwSize)
{
    struct stat st;
    if (pszPath == nullptr || pdwSize == nullptr)
        return ERR_INVALID_ARG;
    int iStat = stat(pszPath, &st);
    return SizeOfStat(iStat, &st, pdwSize);
}

SCODE OSFile_GetOpenFileSize(FILE *pFile, uint32_t *pdwSize)
{
    struct stat st;
    if (pdwSize == nullptr)
        return ERR_INVALID_ARG;
    if (pFile == nullptr)
        return OSERR_FAIL;
    // Asks the kernel, so bytes still in the stream's write buffer are not counted.
    int iStat = fstat(fileno(pFile), &st);
    return SizeOfStat(iStat, &st, pdwSize);
}

// Each output may be null. The flags tell what the owner may do, not this process: mode 0444 gives
// readable 1 and writable 0, even for root.
SCODE OSFile_GetStatFlags(const struct stat *ptStat, int *pbReadable, int *pbWritable, int *pbFolder)
{
    SCODE scResult = S_OK;
    if (ptStat == nullptr) {
        scResult = ERR_INVALID_ARG;
    } else {
        if (pbReadable != nullptr)
            *pbReadable = (ptStat->st_mode & S_IRUSR) != 0;
        if (pbWritable != nullptr)
            *pbWritable = (ptStat->st_mode & S_IWUSR) != 0;
        if (pbFolder != nullptr)
            *pbFolder = S_ISDIR(ptStat->st_mode) ? 1 : 0;
    }
    return scResult;
}

SCODE OSFile_GetPathFlags(const char *pszPath, int *pbReadable, int *pbWritable, int *pbFolder)
{
    SCODE scResult = S_OK;
    char szPath[PATH_MAX];
    struct stat st;
    if (pszPath == nullptr)
        scResult = ERR_INVALID_ARG;
    else if (std::strlen(pszPath) > s_sizFlagsPathMax || !CopyWithoutTrailingSlash(pszPath, szPath))
        scResult = OSERR_FILE_BAD_PATH;
    else if (stat(szPath, &st) != 0)
        scResult = OSERR_FAIL;
    else
        scResult = OSFile_GetStatFlags(&st, pbReadable, pbWritable, pbFolder);
    return scResult;
}

SCODE OSFile_GetOpenFileFlags(FILE *pFile, int *pbReadable, int *pbWritable, int *pbFolder)
{
    SCODE scResult = S_OK;
    struct stat st;
    if (pFile == nullptr)
        scResult = ERR_INVALID_ARG;
    else if (fstat(fileno(pFile), &st) != 0)
        scResult = OSERR_FAIL;
    else
        scResult = OSFile_GetStatFlags(&st, pbReadable, pbWritable, pbFolder);
    return scResult;
}

// Shared by the readable and writable checks, which pass the owner bit to test and the code for
// its absence. Only a missing path gives OSERR_FILE_NOT_FOUND; a folder or another stat failure
// gives OSERR_FILE_BAD_PATH.
static SCODE CheckFileMode(const char *pszPath, mode_t mBit, SCODE scDenied)
{
    SCODE scResult = S_OK;
    struct stat st;
    if (pszPath == nullptr)
        scResult = ERR_INVALID_ARG;
    else if (stat(pszPath, &st) != 0)
        scResult = errno == ENOENT ? OSERR_FILE_NOT_FOUND : OSERR_FILE_BAD_PATH;
    else if (S_ISDIR(st.st_mode))
        scResult = OSERR_FILE_BAD_PATH;
    else if ((st.st_mode & mBit) == 0)
        scResult = scDenied;
    return scResult;
}

SCODE OSFile_CheckWritable(const char *pszPath)
{
    return CheckFileMode(pszPath, S_IWUSR, OSERR_FILE_NOT_WRITABLE);
}

SCODE OSFile_CheckReadable(const char *pszPath)
{
    return CheckFileMode(pszPath, S_IRUSR, OSERR_FILE_NOT_READABLE);
}

// A missing path and a path to a plain file both give OSERR_FILE_NOT_FOLDER.
SCODE OSDir_CheckWritable(const char *pszPath)
{
    SCODE scResult = S_OK;
    char szPath[PATH_MAX];
    struct stat st;
    if (pszPath == nullptr)
        scResult = ERR_INVALID_ARG;
    else if (!CopyWithoutTrailingSlash(pszPath, szPath) || stat(szPath, &st) != 0 || !S_ISDIR(st.st_mode))
        scResult = OSERR_FILE_NOT_FOLDER;
    else if ((st.st_mode & S_IWUSR) == 0)
        scResult = OSERR_FILE_NOT_WRITABLE;
    return scResult;
}

// Tests whether a file could be created at pszPath, without creating it or checking that it is
// absent. The path needs a slash: "/data/a.txt" is split into "/data", which must be a writable
// folder, and "a.txt", while a bare "a.txt" is refused.
SCODE OSFile_CheckNewPath(const char *pszPath)
{
    SCODE scResult = S_OK;
    char szDir[PATH_MAX];
    const char *pszSlash = nullptr;
    if (pszPath == nullptr)
        return ERR_INVALID_ARG;
    pszSlash = std::strrchr(pszPath, '/');
    if (pszSlash == nullptr || pszSlash[1] == '\0')
        scResult = OSERR_FILE_BAD_PATH;  // no name to create
    if (scResult == S_OK && OSPath_GetDir(pszPath, szDir, sizeof(szDir)) != S_OK)
        scResult = OSERR_FILE_BAD_PATH;
    if (scResult == S_OK)
        scResult = OSDir_CheckWritable(szDir);
    // Only the name is searched, not the folder. OSString_HasChar passes over a byte that follows
    // a high-bit byte, so a '|' that is the second half of a double-byte character is accepted.
    for (const char *pc = ":<>*|"; scResult == S_OK && *pc != '\0'; pc++) {
        int bFound = 0;
        OSString_HasChar(pszSlash + 1, *pc, &bFound);
        if (bFound)
            scResult = OSERR_FILE_BAD_PATH;
    }
    return scResult;
}

// For "/a/b/c" it makes "/a" and "/a/b" where missing, then "/a/b/c". Existing parents are fine,
// but the last folder must be new, or the result is OSERR_FILE_BAD_PATH.
SCODE OSDir_MakePath(const char *pszPath)
{
    SCODE scResult = S_OK;
    char szPath[PATH_MAX];
    struct stat st;
    if (pszPath == nullptr)
        scResult = ERR_INVALID_ARG;
    else if (pszPath[0] == '\0' || std::strlen(pszPath) > s_sizMakePathMax ||
             !CopyWithoutTrailingSlash(pszPath, szPath))
        scResult = OSERR_FILE_BAD_PATH;
    // Starting at the second character skips a leading slash, which would otherwise cut the path
    // to an empty text.
    for (char *pc = szPath + 1; scResult == S_OK && *pc != '\0'; pc++) {
        if (*pc != '/')
            continue;
        *pc = '\0';
        // The slash is replaced by a terminator for this test, so szPath names just the parent,
        // and is then put back.
        if (stat(szPath, &st) != 0 && mkdir(szPath, 0777) != 0)
            scResult = OSERR_FILE_BAD_PATH;
        *pc = '/';
    }
    if (scResult == S_OK && mkdir(szPath, 0777) != 0)
        scResult = OSERR_FILE_BAD_PATH;
    return scResult;
}

// Doubles the capacity: an empty list starts from 5 and gets 10, then 20. The old block is freed
// only after the copy, so a failed allocation leaves the list usable.
static SCODE GrowList(TOSDirList *ptList)
{
    SCODE scResult = S_OK;
    int32_t iNewCap = ptList->iCapacity > 0 ? ptList->iCapacity : s_iMatchListCapacity / 2;
    if (iNewCap > INT32_MAX / 2)
        scResult = ERR_OUT_OF_MEMORY;
    char(*paszNew)[OSDIRLIST_NAME_SIZE] = nullptr;
    if (scResult == S_OK) {
        iNewCap *= 2;
        paszNew = static_cast<char(*)[OSDIRLIST_NAME_SIZE]>(OSMem_Alloc((size_t)iNewCap * OSDIRLIST_NAME_SIZE));
        if (paszNew == nullptr)
            scResult = ERR_OUT_OF_MEMORY;
    }
    if (scResult == S_OK) {
        if (ptList->iCount > 0)
            std::memcpy(paszNew, ptList->paszNames, (size_t)ptList->iCount * OSDIRLIST_NAME_SIZE);
        std::free(ptList->paszNames);
        ptList->paszNames = paszNew;
        ptList->iCapacity = iNewCap;
    }
    return scResult;
}

// The arguments are swapped to turn strcmp's order round.
static int CompareNamesDescending(const void *pvA, const void *pvB)
{
    return std::strcmp(static_cast<const char *>(pvB), static_cast<const char *>(pvA));
}

// Appends to the list, so earlier entries stay in front in their old order. A zeroed list is valid
// input. The caller frees paszNames, also after a failure, since the list may have grown by then.
SCODE OSDir_List(const char *pszFolder, TOSDirList *ptList)
{
    SCODE scResult = S_OK;
    DIR *pDir = nullptr;
    int32_t iFirstNew = 0;
    if (pszFolder == nullptr || ptList == nullptr || ptList->iCount < 0 || ptList->iCount > ptList->iCapacity ||
        (ptList->iCapacity > 0 && ptList->paszNames == nullptr))
        return ERR_INVALID_ARG;
    pDir = opendir(pszFolder);
    if (pDir == nullptr)
        scResult = OSERR_FAIL;
    iFirstNew = ptList->iCount;
    while (scResult == S_OK) {
        struct dirent *ptEntry = readdir(pDir);
        if (ptEntry == nullptr)
            break;
        if (std::strcmp(ptEntry->d_name, ".") == 0 || std::strcmp(ptEntry->d_name, "..") == 0)
            continue;
        if (ptList->iCount == ptList->iCapacity)
            scResult = GrowList(ptList);
        if (scResult == S_OK) {
            // A name longer than an entry is cut to fit.
            OSString_Copy(ptList->paszNames[ptList->iCount], ptEntry->d_name, OSDIRLIST_NAME_SIZE);
            ptList->iCount++;
        }
    }
    // The new names last-first, in byte order (the C locale's alphabet).
    if (ptList->iCount > iFirstNew)
        std::qsort(ptList->paszNames[iFirstNew], (size_t)(ptList->iCount - iFirstNew), OSDIRLIST_NAME_SIZE,
                   CompareNamesDescending);
    if (pDir != nullptr)
        closedir(pDir);
    return scResult;
}

typedef enum { MATCH_NONE = 0, MATCH_BASE, MATCH_EXT } EMatchKind;

// The last dot divides the name. Base "log" matches "log.txt" but not "log.tar.gz", whose base is
// "log.tar"; extension "gz" matches "log.tar.gz". A name without a dot matches neither kind.
static bool EntryMatches(const char *pszEntry, EMatchKind eKind, const char *pszPart, size_t sizPart)
{
    const char *pszDot = std::strrchr(pszEntry, '.');
    bool bMatch = false;
    if (pszDot != nullptr && eKind == MATCH_BASE)
        bMatch = (size_t)(pszDot - pszEntry) == sizPart && std::strncmp(pszEntry, pszPart, sizPart) == 0;
    else if (pszDot != nullptr && eKind == MATCH_EXT)
        bMatch = std::strcmp(pszDot + 1, pszPart) == 0;
    return bMatch;
}

SCODE OSFile_RemoveMatching(const char *pszPattern)
{
    SCODE scResult = S_OK;
    char szDir[OSDIRLIST_NAME_SIZE];
    char szName[OSDIRLIST_NAME_SIZE];
    char szEntryPath[s_sizEntryPathMax + 1];
    TOSDirList tList = {0, 0, nullptr};
    EMatchKind eKind = MATCH_NONE;
    const char *pszPart = nullptr;
    size_t sizPart = 0;
    if (pszPattern == nullptr)
        scResult = ERR_INVALID_ARG;
    // The form (name.* or *.ext) is the file name's; a dot in a folder name
    // does not make a pattern.
    else if (pszPattern[0] == '\0' ||
             std::strchr(std::strrchr(pszPattern, '/') ? std::strrchr(pszPattern, '/') + 1 : pszPattern, '.') ==
                 nullptr)
        scResult = OSERR_FAIL;
    else if (OSPath_GetDir(pszPattern, szDir, sizeof(szDir)) != S_OK ||
             OSPath_GetFileName(pszPattern, szName, sizeof(szName)) != S_OK)
        scResult = ERR_INVALID_ARG;
    if (scResult == S_OK) {
        size_t sizName = std::strlen(szName);
        // Tested first because "*.*" would also pass as an extension pattern. It removes nothing
        // and returns S_OK, as does a plain name such as "a.txt".
        if (std::strcmp(szName, "*.*") == 0) {
            eKind = MATCH_NONE;
        } else if (std::strncmp(szName, "*.", 2) == 0) {
            eKind = MATCH_EXT;
            pszPart = szName + 2;
            sizPart = sizName - 2;
        } else if (sizName >= 2 && std::strcmp(szName + sizName - 2, ".*") == 0) {
            eKind = MATCH_BASE;
            pszPart = szName;
            sizPart = sizName - 2;
        }
    }
    if (scResult == S_OK && eKind != MATCH_NONE) {
        tList.paszNames =
            static_cast<char(*)[OSDIRLIST_NAME_SIZE]>(OSMem_Alloc((size_t)s_iMatchListCapacity * OSDIRLIST_NAME_SIZE));
        if (tList.paszNames == nullptr)
            scResult = ERR_OUT_OF_MEMORY;
        else
            tList.iCapacity = s_iMatchListCapacity;
    }
    // The whole folder is read before the first removal, so removing entries cannot disturb the
    // scan.
    if (scResult == S_OK && eKind != MATCH_NONE)
        scResult = OSDir_List(szDir, &tList);
    // Taking names from the end of the descending list removes them in ascending order.
    for (; scResult == S_OK && tList.iCount > 0; tList.iCount--) {
        const char *pszEntry = tList.paszNames[tList.iCount - 1];
        if (!EntryMatches(pszEntry, eKind, pszPart, sizPart))
            continue;
        int iLen = OSString_Format(szEntryPath, sizeof(szEntryPath), "%s/%s", szDir, pszEntry);
        // A path that was cut short could name another file, so it is skipped.
        if (iLen >= 0 && (size_t)iLen <= s_sizEntryPathMax)
            std::remove(szEntryPath);
    }
    std::free(tList.paszNames);
    return scResult;
}

// "/a/b" gives "/a", "/a" gives "/", "a/b/" gives "a/b", and a path without a slash gives ".". If
// the result does not fit, pszDir is emptied instead of cut.
SCODE OSPath_GetDir(const char *pszPath, char *pszDir, size_t sizDir)
{
    SCODE scResult = S_OK;
    const char *pszSlash = nullptr;
    size_t sizLen = 0;
    if (pszPath == nullptr || pszDir == nullptr || sizDir == 0)
        return ERR_INVALID_ARG;
    pszSlash = std::strrchr(pszPath, '/');
    if (pszSlash == nullptr) {
        pszPath = ".";
        sizLen = 1;
    } else if (pszSlash == pszPath) {
        sizLen = 1;  // the root folder
    } else {
        sizLen = (size_t)(pszSlash - pszPath);
    }
    if (sizLen >= sizDir) {
        pszDir[0] = '\0';
        scResult = ERR_INVALID_ARG;
    } else {
        std::memcpy(pszDir, pszPath, sizLen);
        pszDir[sizLen] = '\0';
    }
    return scResult;
}

// Returns what follows the last slash, so "/a/b/" gives an empty name with S_OK. A bare "b" does
// too, unlike in OSPath_GetDir, which treats it as lying in ".".
SCODE OSPath_GetFileName(const char *pszPath, char *pszName, size_t sizName)
{
    SCODE scResult = S_OK;
    const char *pszSlash = nullptr;
    if (pszPath == nullptr || pszName == nullptr || sizName == 0)
        return ERR_INVALID_ARG;
    pszSlash = std::strrchr(pszPath, '/');
    const char *pszFrom = pszSlash == nullptr ? "" : pszSlash + 1;
    size_t sizLen = std::strlen(pszFrom);
    if (sizLen >= sizName) {
        pszName[0] = '\0';
        scResult = ERR_INVALID_ARG;
    } else {
        std::memcpy(pszName, pszFrom, sizLen + 1);
    }
    return scResult;
}

SCODE OSDisk_GetSpace(const char *pszPath, uint64_t *pqwTotal, uint64_t *pqwFree)
{
    SCODE scResult = S_OK;
    struct statvfs tVfs;
    if (pszPath == nullptr || pqwTotal == nullptr || pqwFree == nullptr || std::strlen(pszPath) > s_sizDiskPathMax)
        scResult = ERR_INVALID_ARG;
    else if (statvfs(pszPath, &tVfs) != 0)
        scResult = OSERR_DISK_QUERY;
    if (scResult == S_OK) {
        // f_blocks and f_bfree count units of f_frsize; f_bsize stands in when that is 0. The
        // product is formed in 64 bits. f_bfree includes blocks reserved for privileged users, so
        // an ordinary process may be able to write less.
        uint64_t qwBlock = tVfs.f_frsize != 0 ? (uint64_t)tVfs.f_frsize : (uint64_t)tVfs.f_bsize;
        *pqwTotal = qwBlock * (uint64_t)tVfs.f_blocks;
        *pqwFree = qwBlock * (uint64_t)tVfs.f_bfree;
    }
    return scResult;
}
