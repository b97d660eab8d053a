// File, folder, path and disk helpers of the OS layer (POSIX).
// Ownership: noted per function. Threads: any. Time-outs: none; the calls
// block only on the file system.
// Results: S_OK, the codes below, ERR_OUT_OF_MEMORY, ERR_INVALID_ARG (also
// for a null pointer argument), or OSERR_FAIL where the C call failed.
#ifndef OSLAYER_OSFILE_H
#define OSLAYER_OSFILE_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "sdkcommon/SCode.h"

#define OSERR_FAIL ((SCODE)0xFFFFFFFFu)  // -1
#define OSERR_FILE_NOT_WRITABLE ((SCODE)0x80001108u)
#define OSERR_FILE_NOT_READABLE ((SCODE)0x80001109u)
#define OSERR_FILE_BAD_PATH ((SCODE)0x8000110bu)  // bad path, or folder not created
#define OSERR_FILE_NOT_FOUND ((SCODE)0x8000110du)
#define OSERR_FILE_NOT_FOLDER ((SCODE)0x80001110u)  // or its state cannot be read
#define OSERR_DISK_QUERY ((SCODE)0x80001112u)

// One name slot of a folder listing, terminator included.
#define OSDIRLIST_NAME_SIZE 513

// A folder listing. The caller prepares it: iCount 0, paszNames null with
// iCapacity 0, or a heap array (OSMem_Alloc) of iCapacity slots. OSDir_List
// may replace the array by a larger one; the caller frees it with free().
typedef struct TOSDirList {
    int32_t iCount;
    int32_t iCapacity;
    char (*paszNames)[OSDIRLIST_NAME_SIZE];
} TOSDirList;

// Creates one folder (mode 0777 before the umask). OSERR_FILE_BAD_PATH when
// it cannot be created, also when it exists.
SCODE OSFile_MakeDir(const char *pszPath);

// Copies a file in 32 KB pieces (destination created or truncated).
// OSERR_FAIL when either cannot be opened or a read or write fails.
SCODE OSFile_Copy(const char *pszSrc, const char *pszDst);

// Removes a file (or an empty folder). ERR_INVALID_ARG for an empty path;
// OSERR_FAIL when it cannot be removed.
SCODE OSFile_Remove(const char *pszPath);

// Removes the file when it exists. S_OK.
SCODE OSFile_RemoveIfExists(const char *pszPath);

// Renames an existing file to pszNewPath, or with null to a fresh temporary
// name in its own folder. S_OK also when the file does not exist; OSERR_FAIL
// when the rename fails.
SCODE OSFile_Rename(const char *pszPath, const char *pszNewPath);

// Out *pdwSize: the size of a file, or of an open file. OSERR_FAIL when its
// state cannot be read or the size does not fit in 32 bits.
SCODE OSFile_GetSize(const char *pszPath, uint32_t *pdwSize);
SCODE OSFile_GetOpenFileSize(FILE *pFile, uint32_t *pdwSize);

// Optional outs: the owner-read bit, the owner-write bit and whether it is a
// folder, of a status record, a path (one trailing slash ignored; over 255
// characters OSERR_FILE_BAD_PATH) or an open file. OSERR_FAIL when the state
// cannot be read.
SCODE OSFile_GetStatFlags(const struct stat *ptStat, int *pbReadable, int *pbWritable, int *pbFolder);
SCODE OSFile_GetPathFlags(const char *pszPath, int *pbReadable, int *pbWritable, int *pbFolder);
SCODE OSFile_GetOpenFileFlags(FILE *pFile, int *pbReadable, int *pbWritable, int *pbFolder);

// Whether the owner may write / read an existing file: OSERR_FILE_NOT_FOUND,
// OSERR_FILE_BAD_PATH (state unreadable, or a folder), S_OK, or
// OSERR_FILE_NOT_WRITABLE / OSERR_FILE_NOT_READABLE.
SCODE OSFile_CheckWritable(const char *pszPath);
SCODE OSFile_CheckReadable(const char *pszPath);

// Whether the owner may write into a folder (one trailing slash ignored):
// OSERR_FILE_NOT_FOLDER, OSERR_FILE_NOT_WRITABLE or S_OK.
SCODE OSDir_CheckWritable(const char *pszPath);

// Whether a file may be created at pszPath: its folder must pass
// OSDir_CheckWritable (whose code is returned) and its name be non-empty and
// free of : < > * | (double-byte trails not counting); else OSERR_FILE_BAD_PATH.
SCODE OSFile_CheckNewPath(const char *pszPath);

// Creates the folder and every missing ancestor (mode 0777).
// OSERR_FILE_BAD_PATH when one cannot be created, the folder exists, or the
// path is over 260 characters.
SCODE OSDir_MakePath(const char *pszPath);

// Appends the folder's entry names except "." and ".." in reverse byte
// order (the last name first), growing the array as needed. OSERR_FAIL when
// the folder cannot be read; ERR_OUT_OF_MEMORY (names so far kept).
SCODE OSDir_List(const char *pszFolder, TOSDirList *ptList);

// Removes the entries of a folder that match "folder/name.*" (same part
// before the last dot) or "folder/*.ext" (same part after the last dot); other
// patterns remove nothing. ERR_INVALID_ARG for null, OSERR_FAIL for an empty
// pattern or one without a dot; S_OK.
SCODE OSFile_RemoveMatching(const char *pszPattern);

// The folder for temporary files and folders: $TMPDIR when it names an
// absolute path, else "/tmp". Read again on every call.
const char *OSFile_TempDir(void);

// A new file "<folder>/<prefix>XXXXXX" (a null folder: OSFile_TempDir()), mode
// 0600, under an unpredictable name no other creator can take. Out pszPath
// (sizPath bytes) its name; out *piFd an open read-write descriptor (close on
// exec) when piFd is given, else the file is closed. OSERR_FILE_BAD_PATH when
// the name does not fit or the file cannot be made (pszPath then empty).
SCODE OSFile_MakeTemp(const char *pszFolder, const char *pszPrefix, char *pszPath, size_t sizPath, int *piFd);

// A new folder "<parent>/<prefix>XXXXXX" (a null parent: OSFile_TempDir()),
// mode 0700, under an unpredictable name. Out pszPath (sizPath bytes).
// OSERR_FILE_BAD_PATH as OSFile_MakeTemp.
SCODE OSDir_MakeTemp(const char *pszParent, const char *pszPrefix, char *pszPath, size_t sizPath);

// Out pszDir (sizDir bytes): the text before the last slash ("/" when that
// is the first byte, "." when there is none). Out pszName: the text after
// the last slash (empty without a slash). ERR_INVALID_ARG when the result does
// not fit; S_OK.
SCODE OSPath_GetDir(const char *pszPath, char *pszDir, size_t sizDir);
SCODE OSPath_GetFileName(const char *pszPath, char *pszName, size_t sizName);

// Outs: total and free bytes of the file system holding pszPath (at most
// 256 characters). ERR_INVALID_ARG, OSERR_DISK_QUERY, or S_OK.
SCODE OSDisk_GetSpace(const char *pszPath, uint64_t *pqwTotal, uint64_t *pqwFree);

#endif
