// Reader of a LIST reply in the Unix "ls -l" form: type, links, owner,
// [group], size, month, day, time or year, then the name (which may hold
// blanks; a link's " -> target" is not part of it). Read through a bounded
// cursor. Threads: any. Time-outs: none.
#ifndef SERVERMANAGER_FTPLIST_H
#define SERVERMANAGER_FTPLIST_H

#include <cstdint>

#include "FtpReply.h"
#include "sdkcommon/SCode.h"

#define FTPLIST_S_SKIP ((SCODE)0x1u)  // no entry: blank line, "total", "." or ".."

#define FTPLIST_KIND_FILE 0u
#define FTPLIST_KIND_DIR 1u
#define FTPLIST_KIND_LINK 2u

typedef struct TFtpListEntry {
    uint32_t dwKind;  // FTPLIST_KIND_*
    char szName[260];
} TFtpListEntry;

// One line (without its CR LF) into *ptEntry: 0, FTPLIST_S_SKIP, or
// SMO_FTP_E_LIST_UNREADABLE for a line that names no safe entry (unknown
// form, a name with '/', or one too long).
SCODE FtpList_ParseLine(const char *pchLine, uint32_t dwLen, TFtpListEntry *ptEntry);

// Walks a listing text (dwLen bytes) line by line: *pdwPos in/out is where
// the next line starts. 0 with the next entry, FTPLIST_S_SKIP for a line
// without one, 1 at the end (nothing read), or the line's failure.
#define FTPLIST_S_END ((SCODE)0x2u)
SCODE FtpList_Next(const char *pchText, uint32_t dwLen, uint32_t *pdwPos, TFtpListEntry *ptEntry);

#endif
