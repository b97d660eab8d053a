// The older devices' configuration text: "[section]" headers, "<key>" headers
// and the value lines after them; camera command entries; line-end converters;
// private temporary names.
// Ownership: paths and texts are the caller's; files are rewritten through a
// temporary file beside them and renamed over, so a reader never sees half a
// file. Threads: any; callers keep writers of one file apart. Time-outs: none.
#ifndef DEVICECGI_CONFIGFILE_H
#define DEVICECGI_CONFIGFILE_H

#include <cstddef>

#include "sdkcommon/SCode.h"

#define CONFIGFILE_VALUE_SIZE 260
#define CONFIGFILE_PATH_SIZE 260

#define DEVICECGI_E_LOCAL_FILE ((SCODE)0x80060308u)  // file missing, or not readable or writable
#define DEVICECGI_E_NOT_FOUND ((SCODE)0x8006030Au)   // section, key, entry or command not there

// The value of key in section: iIndex -1 the plain value, 0 or more an entry
// "(n)text" (or, under the SERIAL command keys, command code 0-8).
// pszValue: CONFIGFILE_VALUE_SIZE bytes; the default on failure.
// 0, DEVICECGI_E_LOCAL_FILE or DEVICECGI_E_NOT_FOUND.
SCODE ConfigFile_GetValue(const char *pszPath, const char *pszSection, const char *pszKey, char *pszValue,
                          const char *pszDefault, int iIndex);
// Places the value (creating the file when missing); bInsertFirst puts the key
// first in its section. ERR_INVALID_ARG for a value (or name) holding CR or
// LF, or shaped like a header ("[x]", "<x>"): the device would read it as one.
// 0, ERR_INVALID_ARG or DEVICECGI_E_LOCAL_FILE.
SCODE ConfigFile_SetValue(const char *pszPath, const char *pszSection, const char *pszKey, const char *pszValue,
                          int iIndex, int bInsertFirst);
// 1 and the name (8 bytes are enough) for codes 0-8, else 0.
int CameraCommand_CodeToName(int iCode, char *pszName);
// The code of the first command name (in code order) that begins pszLine, or -1.
int CameraCommand_NameToCode(const char *pszLine);
// Every line ended by LF, or by CR LF. 0 or DEVICECGI_E_LOCAL_FILE (ToLF first
// creates a missing file empty).
SCODE TextFile_ToLF(const char *pszPath);
SCODE TextFile_ToCRLF(const char *pszPath);
// A fresh name pszPrefix + random in the process's private temporary folder
// (made once in the temporary folder, mode 0700); no file of that name exists.
// pszPath: CONFIGFILE_PATH_SIZE bytes. 0 or DEVICECGI_E_LOCAL_FILE.
SCODE ConfigFile_MakeTempPath(char *pszPath, const char *pszPrefix);
// The private folder itself (created on first use); null when it cannot be made.
const char *ConfigFile_PrivateFolder(void);
void ConfigFile_TrimLineEnd(char *pszText);
// Writes sizLen bytes as the whole file (temporary file and rename; mode 0600).
// 0, or DEVICECGI_E_LOCAL_FILE (the file is then left as it was).
SCODE ConfigFile_WriteWhole(const char *pszPath, const void *pvData, size_t sizLen);
// Reads the whole file into a heap buffer (NUL added, freed by the caller).
SCODE ConfigFile_ReadWhole(const char *pszPath, char **ppchData, size_t *psizLen);

#endif
