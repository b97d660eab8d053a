// The field-diagnosis log: lines appended to debug/<log name> in the working
// folder, only when "simple_debug.conf" there lists that name or "*".
// Ownership: nothing to free; the file is opened and closed per line.
// Threads: any; one process-wide lock. The switch is decided once, at the
// first SimpleDebug_Log, against the log name current then.
// Time-outs: none (local files only).
#ifndef NX2_SIMPLEDEBUG_H
#define NX2_SIMPLEDEBUG_H

#include "sdkcommon/SCode.h"

// Keeps at most 512 characters of the name. ERR_INVALID_ARG for null; S_OK.
SCODE SimpleDebug_SetLogName(const char *pszName);

// 0 when written or when the log is off; -1 when the log file cannot be
// opened (also when "debug" or the file is a symbolic link or no plain
// file: the program runs as root, so a planted link must not redirect it);
// ERR_INVALID_ARG for a null format.
int SimpleDebug_Log(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

// A line with the callers' "[file][line] " prefix.
#define NX_LOG(fmt, ...) SimpleDebug_Log("[%s][%d] " fmt, __FILE__, __LINE__, ##__VA_ARGS__)

#endif
