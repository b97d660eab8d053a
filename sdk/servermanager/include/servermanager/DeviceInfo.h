// Device information before a firmware upgrade: the firmware version text,
// whether the device keeps its IP address through an upgrade, its FTP port
// and its serial number. SMO_GetDeviceInfo tries five readers in a fixed
// order (the getparam CGI in two dialects, the configuration file, the
// parameter page, "config.ini" over FTP) until one succeeds.
// Ownership: records are the caller's; the readers copy their request at the
// entry and write only the out record until their completion.
// Threads: SMO_GetDeviceInfo blocks its caller (never the scheduler thread);
// the readers' steps and callbacks run on the scheduler thread.
// Time-outs: every step is bounded by the caller's token's idle time-out.
#ifndef SERVERMANAGER_DEVICEINFO_H
#define SERVERMANAGER_DEVICEINFO_H

#include <cstddef>
#include <cstdint>

#include "oslayer/OSSemaphore.h"
#include "servermanager/HttpReq.h"
#include "servermanager/SMO_Ftp.h"
#include "servermanager/SchedulerAgent.h"
#include "servermanager/SocketObject.h"
#include "servermanager/StateToken.h"

#define DEVINFO_HOST_SIZE 132u
#define DEVINFO_USER_SIZE 65u
#define DEVINFO_VERSION_SIZE 20u
#define DEVINFO_SERIAL_SIZE 24u
#define DEVINFO_REPLY_SIZE 10240u  // reply bytes a reader keeps (a NUL follows)

// Result of a parser or reader that found no usable value.
#define DEVINFO_E_NOT_FOUND ((SCODE)0xFFFFFFFFu)

typedef struct TDeviceInfo {
    char szHost[DEVINFO_HOST_SIZE];  // IP address or host name
    uint32_t dwHttpPort;
    char szUser[DEVINFO_USER_SIZE];
    char szPassword[DEVINFO_USER_SIZE];
} TDeviceInfo;

typedef struct TDeviceInfoOut {
    char szVersion[DEVINFO_VERSION_SIZE];  // at most 19 characters
    int32_t iAddressKept;                  // 1: the device keeps its IP address through an upgrade
    int32_t iFtpPort;
    char szSerial[DEVINFO_SERIAL_SIZE];  // first two readers only
} TDeviceInfoOut;

// The chain's context (SMO_GetDeviceInfoEx callers provide it, zeroed).
// Opaque storage: its layout belongs to the chain.
typedef struct TGetDeviceInfoInternal {
    uint64_t aqwStorage[2048];
} TGetDeviceInfoInternal;

// In ptDeviceInfo; out *ptDeviceInfoOut. Runs the readers in order and
// blocks, without its own limit, until the chain ends (each step is bounded
// by ptToken's idle time-out). 0 with the out record filled; the last
// reader's code when all fail; SCHED_E_REMOVED when the token's steps were
// removed (no further reader is tried); ERR_OUT_OF_MEMORY; 0xffffffff when
// the waiter cannot be made or the first reader cannot start; ERR_INVALID_ARG
// for a host or credentials not terminated within their fields. pfNotify
// must be given but is not called. Any thread but the scheduler thread
// (there SCHED_E_ON_SCHEDULER at once: the wait would never end).
SCODE SMO_GetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const TDeviceInfo *ptDeviceInfo, TDeviceInfoOut *ptDeviceInfoOut);
// The same in the caller's zeroed context, which is not freed.
SCODE SMO_GetDeviceInfoEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const TDeviceInfo *ptDeviceInfo, TGetDeviceInfoInternal *ptInternal,
                          TDeviceInfoOut *ptDeviceInfoOut);

// The HTTP readers: 0 when started (one completion through pfNotify with
// pvContext and the reader's result), else the allocation's or
// SMO_HttpRequest's code. The request record is copied; path and query are
// the reader's own. A reply body longer than DEVINFO_REPLY_SIZE is cut there
// and what arrived is parsed.
SCODE SMO_RXGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut);
SCODE SMO_QuillonGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                               const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut);
SCODE SMO_CfgFileGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                               const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut);
SCODE SMO_ParaFileGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                void *pvContext, const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut);

// The FTP reader: logs in, downloads "config.ini" into a local file of its
// own (a unique temporary file, deleted again) and parses it. 0 when
// started, else the allocation's or SMO_SockFtpConn's code; one completion
// as above. The control connection is closed before the completion.
SCODE SMO_FtpGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                           const TSockFtpConn *ptSockFtpConn, TDeviceInfoOut *ptDeviceInfoOut);

// Parsers of device replies. Every one reads at most dwLength bytes of the
// text (a NUL before that ends it) and never relies on a terminator.

// Configuration text with the tags of kind 0, 1 or 2, each tag on a line of
// its own and its value on the next, ending at CR LF. Out pszVersion
// (DEVINFO_VERSION_SIZE bytes), *piAddressKept, *piFtpPort. 0, or 0xffffffff
// for a missing tag, a value without CR LF, a value too long, a failed
// check or an unknown kind (fields written before the failure stay).
SCODE Upgrade_ParseConfigText(const char *pszParsed, size_t dwLength, char *pszVerOut, int32_t *piAddressKept,
                              int32_t *piFtpPort, int iKind);
// The first pszName immediately followed by pszHeadFormat; the text after it
// up to the next pszTailFormat goes into pszValue (at most dwSize - 1
// characters and a NUL). 0; 0xffffffff when the name, the head or the tail
// is missing or the value does not fit (pszValue is emptied then).
SCODE Upgrade_GetConfigValue(const char *pbyConfigBuffer, size_t dwLength, const char *pszName, char *pszValue,
                             size_t dwSize, const char *pszHeadFormat, const char *pszTailFormat);
// One reply line: quoted (between the first "'" and the "'" of the following
// "'\r\n") or plain (after the "=" of the first "= " up to "\r\n", keeping
// the blank). Out pszValue of dwSize bytes. 0; 0xffffffff for a missing
// marker or a value that does not fit.
SCODE Upgrade_CutValue(const char *pszLine, size_t dwLength, char *pszValue, size_t dwSize, int bQuoted);

#endif
