// Assembles the flash image of a package: "flash.bin" from its flash
// records and the folders and files its name records describe, below one
// output folder. Every field is little-endian. Names from the package are
// outside input: they must stay inside the output folder. The whole package
// must assemble: an early end is reported, so a partial image is never sent.
// Runs on the caller's thread; blocks on file I/O only.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oslayer/OSFault.h"
#include "servermanager/Upgrade.h"

// Walks a package record by record and rebuilds its contents on disk. All input goes through
// TImageSource, whose size and position bound each read and skip. After checking the leading magic
// word and making the output folder, Upgrade_MakeFlashImage loops: a 16-bit type decides which
// length and body follow. Type 0x8000 adds to flash.bin, type 7 sets the current folder, type 6
// writes a file below it, and the rest are checked or skipped. The first error ends the loop, and
// all paths share one clean-up.
#define UPG_IMAGE_PIECE 4096u
#define UPG_IMAGE_NAME_MAX 4095u
#define UPG_IMAGE_MAX_PATH 259u
#define UPG_IMAGE_E_FOLDER ((SCODE)0x80000006u)

// qwPos never exceeds qwSize, so the difference of the two is the number of bytes left and cannot
// wrap.
typedef struct TImageSource {
    FILE *pf;
    uint64_t qwSize;
    uint64_t qwPos;
} TImageSource;

// Reads exactly dwCount bytes; -1 when the file ends first.
static int Image_Read(TImageSource *ptSrc, void *pv, uint32_t dwCount)
{
    // Compares with the bytes left instead of adding to the position, so a huge count cannot
    // overflow. The position moves only after a full read; after a failure the stream may stand
    // elsewhere, and callers stop.
    if (ptSrc->qwSize - ptSrc->qwPos < dwCount || std::fread(pv, 1, dwCount, ptSrc->pf) != dwCount)
        return -1;
    ptSrc->qwPos += dwCount;
    return 0;
}

static int Image_Skip(TImageSource *ptSrc, uint64_t qwCount)
{
    // fseek succeeds beyond the end of a file, so without the length test a cut record would be
    // skipped as if it were whole.
    if (ptSrc->qwSize - ptSrc->qwPos < qwCount || std::fseek(ptSrc->pf, (long)(ptSrc->qwPos + qwCount), SEEK_SET) != 0)
        return -1;
    ptSrc->qwPos += qwCount;
    return 0;
}

static int Image_U16(TImageSource *ptSrc, uint32_t *pdw)
{
    uint8_t ab[2];
    if (Image_Read(ptSrc, ab, 2) != 0)
        return -1;
    *pdw = (uint32_t)ab[0] | ((uint32_t)ab[1] << 8);
    return 0;
}

static int Image_U32(TImageSource *ptSrc, uint32_t *pdw)
{
    // Built from single bytes, so the host's byte order does not matter. Each byte is widened
    // before its shift; shifting a promoted int by 24 could reach the sign bit.
    uint8_t ab[4];
    if (Image_Read(ptSrc, ab, 4) != 0)
        return -1;
    *pdw = (uint32_t)ab[0] | ((uint32_t)ab[1] << 8) | ((uint32_t)ab[2] << 16) | ((uint32_t)ab[3] << 24);
    return 0;
}

// A name from the package: relative, no empty or ".." level, no NUL.
static int Image_NameIsSafe(const char *pszName, uint32_t dwLen)
{
    // The caller must have put a NUL at dwLen. A shorter strlen then reveals a NUL inside the
    // name, which would hide the rest of it from the checks.
    if (dwLen == 0 || pszName[0] == '/' || std::strlen(pszName) != dwLen)
        return 0;
    const char *p = pszName;
    while (*p != '\0') {
        const char *pEnd = std::strchr(p, '/');
        size_t n = pEnd ? (size_t)(pEnd - p) : std::strlen(p);
        // "a//b" and "a/../b" are refused, while "..x" passes because its level is three
        // characters long.
        if (n == 0 || (n == 2 && p[0] == '.' && p[1] == '.'))
            return 0;
        p += n;
        if (*p == '/')
            ++p;
    }
    return 1;
}

// Makes every folder level of pszPath below the length dwKeep already known to exist.
static int Image_MakeLevels(char *pszPath, size_t dwKeep, int bLastIsFolder)
{
    // Starts behind the slash that follows the known folder. With "out/a/b" and dwKeep 3 the slash
    // at 5 makes "out/a"; "out/a/b" itself is made only when the last level is a folder.
    for (size_t i = dwKeep + 1; pszPath[i] != '\0'; ++i) {
        if (pszPath[i] != '/')
            continue;
        pszPath[i] = '\0';
        // errno is saved at once and the slash put back before the result is judged, so the caller
        // gets its path whole even on failure.
        int iErr = mkdir(pszPath, 0700) == 0 ? 0 : errno;
        pszPath[i] = '/';
        if (iErr != 0 && iErr != EEXIST)
            return -1;
    }
    if (bLastIsFolder && mkdir(pszPath, 0700) != 0 && errno != EEXIST)
        return -1;
    // mkdir also reports EEXIST for a plain file of that name, so stat must confirm a folder.
    struct stat tSt;
    if (bLastIsFolder && (stat(pszPath, &tSt) != 0 || !S_ISDIR(tSt.st_mode)))
        return -1;
    return 0;
}

// Copies dwLength bytes of the source into pfOut in pieces.
static SCODE Image_CopyData(TImageSource *ptSrc, FILE *pfOut, uint32_t dwLength, uint8_t *pbyPiece)
{
    SCODE sc = S_OK;
    while (sc == S_OK && dwLength > 0) {
        uint32_t n = dwLength < UPG_IMAGE_PIECE ? dwLength : UPG_IMAGE_PIECE;
        // A source that ends early and a failed write give different codes, so the caller can tell
        // a cut package from an output problem.
        if (Image_Read(ptSrc, pbyPiece, n) != 0)
            sc = ERR_VERSION_MISMATCH;
        else if (std::fwrite(pbyPiece, 1, n, pfOut) != n)
            sc = ERR_NOT_SUPPORTED;
        dwLength -= n;
    }
    return sc;
}

// Returns S_OK only if each record up to the end was handled. Files and folders already written
// are not removed on an error.
SCODE Upgrade_MakeFlashImage(const TUpgradeFlashImage *ptRequest)
{
    SDK_ASSERT(ptRequest);
    SDK_ASSERT(ptRequest->pszSource);
    SDK_ASSERT(ptRequest->pszOutFolder);
    SCODE sc = S_OK;
    TImageSource tSrc = {nullptr, 0, 0};
    FILE *pfFlash = nullptr;
    uint8_t *pbyPiece = nullptr;
    char szCurrent[UPG_IMAGE_MAX_PATH + 1];
    char szName[UPG_IMAGE_NAME_MAX + 1];
    size_t dwOutLen = std::strlen(ptRequest->pszOutFolder);
    uint32_t dwMagic = 0;
    struct stat tSt;

    tSrc.pf = std::fopen(ptRequest->pszSource, "rb");
    if (tSrc.pf == nullptr || fstat(fileno(tSrc.pf), &tSt) != 0)
        sc = ERR_OUT_OF_MEMORY;
    if (sc == S_OK) {
        tSrc.qwSize = (uint64_t)tSt.st_size;
        if (Image_U32(&tSrc, &dwMagic) != 0 ||
            (dwMagic != FIRMWAREFILE_MAGIC_KIND0 && dwMagic != FIRMWAREFILE_MAGIC_KIND1 &&
             dwMagic != FIRMWAREFILE_MAGIC_KIND2))
            sc = ERR_INVALID_ARG;
    }
    if (sc == S_OK) {
        // At most 257 characters, which leaves room for a slash and a one-character name within
        // the limit of 259.
        if (dwOutLen == 0 || dwOutLen > UPG_IMAGE_MAX_PATH - 2 ||
            (mkdir(ptRequest->pszOutFolder, 0700) != 0 && errno != EEXIST) ||
            stat(ptRequest->pszOutFolder, &tSt) != 0 || !S_ISDIR(tSt.st_mode))
            sc = UPG_IMAGE_E_FOLDER;
    }
    if (sc == S_OK) {
        pbyPiece = (uint8_t *)OSMem_Alloc(UPG_IMAGE_PIECE);
        if (pbyPiece == nullptr)
            sc = ERR_OUT_OF_MEMORY;
        std::snprintf(szCurrent, sizeof(szCurrent), "%s", ptRequest->pszOutFolder);
    }
    while (sc == S_OK) {
        uint32_t dwType = 0, dwLen = 0, dwWord = 0;
        // Not finding another type is the normal way out, with sc still S_OK. An end inside a
        // record is an error instead.
        if (Image_U16(&tSrc, &dwType) != 0)
            break;  // the end of the package
        if (dwType == 0) {
            // The body is 12 bytes longer than its length field says. The sum is taken in 64 bits:
            // a length of 0xFFFFFFF8 would otherwise wrap to 4.
            if (Image_U32(&tSrc, &dwLen) != 0 || Image_Skip(&tSrc, (uint64_t)dwLen + 12u) != 0)
                sc = ERR_VERSION_MISMATCH;
        } else if (dwType == 0x8000u) {
            char szFlash[UPG_IMAGE_MAX_PATH + 1];
            std::snprintf(szFlash, sizeof(szFlash), "%s/flash.bin", ptRequest->pszOutFolder);
            // flash.bin is opened at the first such record and stays open, so later records are
            // appended in package order.
            if (Image_U32(&tSrc, &dwLen) != 0)
                sc = ERR_VERSION_MISMATCH;
            else if (pfFlash == nullptr && (pfFlash = std::fopen(szFlash, "wb")) == nullptr)
                sc = UPGRADE_E_IMAGE_CUT;
            else
                sc = Image_CopyData(&tSrc, pfFlash, dwLen, pbyPiece);
        } else if (dwType == 0x8001u || dwType == 0x8003u) {
            // These records carry a fixed check word after the length, and a different word ends
            // the assembly.
            uint32_t dwWant = dwType == 0x8001u ? FIRMWAREFILE_MAGIC_KIND1 : FIRMWAREFILE_MARKER_WORD;
            if (Image_U32(&tSrc, &dwLen) != 0 || Image_U32(&tSrc, &dwWord) != 0)
                sc = ERR_VERSION_MISMATCH;
            else if (dwWord != dwWant)
                sc = UPGRADE_E_IMAGE_CUT;
        } else if (dwType == 7u || dwType == 6u) {
            char szPath[UPG_IMAGE_MAX_PATH + 1];
            if (Image_U16(&tSrc, &dwLen) != 0)
                sc = ERR_VERSION_MISMATCH;
            else if (dwLen > UPG_IMAGE_NAME_MAX)
                sc = UPGRADE_E_IMAGE_CUT;
            else if (Image_Read(&tSrc, szName, dwLen) != 0)
                sc = ERR_VERSION_MISMATCH;
            // The length was limited to 4095 before the read, so the NUL always fits the name
            // buffer.
            if (sc == S_OK) {
                szName[dwLen] = '\0';
                // A folder name is taken from the output folder, not from the current one, so
                // folder records do not nest. A file name is taken from the current folder.
                const char *pszBase = dwType == 7u ? ptRequest->pszOutFolder : szCurrent;
                int n = std::snprintf(szPath, sizeof(szPath), "%s/%s", pszBase, szName);
                // The name is judged before any folder is made, so a refused name leaves no trace
                // on disk. For a file only its parent levels are made.
                if (!Image_NameIsSafe(szName, dwLen) || n < 0 || (size_t)n > UPG_IMAGE_MAX_PATH ||
                    Image_MakeLevels(szPath, std::strlen(pszBase), dwType == 7u) != 0)
                    sc = UPGRADE_E_IMAGE_CUT;
            }
            if (sc == S_OK && dwType == 7u) {
                std::snprintf(szCurrent, sizeof(szCurrent), "%s", szPath);
            } else if (sc == S_OK) {
                uint32_t dwDataType = 0;
                FILE *pfOut = nullptr;
                // A file name must be followed directly by a 0x8002 data record; any other type
                // ends the assembly.
                if (Image_U16(&tSrc, &dwDataType) != 0 || (dwDataType == 0x8002u && Image_U32(&tSrc, &dwLen) != 0))
                    sc = ERR_VERSION_MISMATCH;
                else if (dwDataType != 0x8002u || (pfOut = std::fopen(szPath, "wb")) == nullptr)
                    sc = UPGRADE_E_IMAGE_CUT;
                else
                    sc = Image_CopyData(&tSrc, pfOut, dwLen, pbyPiece);
                // fclose writes out what is still buffered, so a full disk may show only here. An
                // earlier error is kept.
                if (pfOut != nullptr && std::fclose(pfOut) != 0 && sc == S_OK)
                    sc = ERR_NOT_SUPPORTED;
            }
        } else if (dwType < 0x8000u) {
            // Other types below 0x8000 have a 16-bit length and those above a 32-bit one; mixing
            // them up would put all later records out of step.
            if (Image_U16(&tSrc, &dwLen) != 0 || Image_Skip(&tSrc, dwLen) != 0)
                sc = ERR_VERSION_MISMATCH;
        } else {
            if (Image_U32(&tSrc, &dwLen) != 0 || Image_Skip(&tSrc, dwLen) != 0)
                sc = ERR_VERSION_MISMATCH;
        }
    }
    if (pfFlash != nullptr && std::fclose(pfFlash) != 0 && sc == S_OK)
        sc = ERR_NOT_SUPPORTED;
    if (tSrc.pf != nullptr)
        std::fclose(tSrc.pf);
    std::free(pbyPiece);
    return sc;
}
