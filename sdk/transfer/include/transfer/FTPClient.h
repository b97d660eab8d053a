// Blocking FTP client: every call sends its command and sleeps until the client's worker has
// judged the server's reply. One worker thread per client reads the sockets and sends the
// follow-up commands (log-in steps, folder walk, type, data connection, transfer).
// Ownership: FTPClient_Initial stores a heap handle in the caller's variable (null on every
// failure); FTPClient_Release ends the worker, closes what is still open, frees it and clears
// the variable. Records passed in stay the caller's and must outlive the call.
// Threads: calls may come from any thread, one at a time per client (a second call while one
// waits gives FTPCLIENT_E_BUSY); FTPClient_AbortTransfer may be called from any thread while a
// transfer waits. Callbacks run on the worker (events 2 and 3 under the client's socket lock).
// Time-outs: TFTPConnectInfo.dwTimeoutMs of activity while a call waits; FTPClient_Release
// waits for the worker to end (at most one pass plus one send's retry limit).
#ifndef TRANSFER_FTPCLIENT_H
#define TRANSFER_FTPCLIENT_H

#include <cstdint>

#include "sdkcommon/SCode.h"

#define FTPCLIENT_VERSION 0x01000300u
#define FTPCLIENT_TEXT_MAX 63  // user, password, account, paths of single commands
#define FTPCLIENT_NAME_MAX 63  // transfer name and folder

// Append only; never renumber.
enum EFTPClientResult : uint32_t {
    FTPCLIENT_S_NOT_CONNECTED = 0x00010001u,     // Quit on a disconnected client
    FTPCLIENT_S_ABORTED = 0x00010002u,           // transfer aborted
    FTPCLIENT_S_NOTHING_TO_ABORT = 0x00010003u,  // abort while the client is ready
    FTPCLIENT_E_NOMEM = 0x80010001u,
    FTPCLIENT_E_EVENT = 0x80010002u,
    FTPCLIENT_E_SEMAPHORE = 0x80010003u,
    FTPCLIENT_E_THREAD = 0x80010004u,
    FTPCLIENT_E_THREAD_START = 0x80010005u,
    FTPCLIENT_E_BUFSIZE = 0x80010006u,
    FTPCLIENT_E_STACKSIZE = 0x80010007u,
    FTPCLIENT_E_PRIORITY = 0x80010008u,
    FTPCLIENT_E_INVALID_ARG = 0x8001000au,  // missing/empty/long text, CR or LF in a text
    FTPCLIENT_E_VERSION = 0x8001000bu,
    FTPCLIENT_E_NOT_LOGGED_IN = 0x80010020u,    // 530
    FTPCLIENT_E_SERVICE_CLOSED = 0x80010021u,   // 421, unexpected class, garbage; dropped
    FTPCLIENT_E_DATA_TIMEOUT = 0x80010022u,     // time-out with a data connection open
    FTPCLIENT_E_TIMEOUT = 0x80010023u,          // time-out on the control connection
    FTPCLIENT_E_REFUSED = 0x80010024u,          // 50x
    FTPCLIENT_E_NOT_IMPLEMENTED = 0x80010025u,  // 502, or 202 to the log-in
    FTPCLIENT_E_NOT_CONNECTED = 0x80010026u,
    FTPCLIENT_E_ALREADY_CONNECTED = 0x80010027u,
    FTPCLIENT_E_CONNECT = 0x80010028u,
    FTPCLIENT_E_BUSY = 0x80010029u,
    FTPCLIENT_E_UNAVAILABLE = 0x8001002au,  // 550 and other permanent failures
    FTPCLIENT_E_TRANSIENT = 0x8001002bu,    // 450 and other replies
    FTPCLIENT_E_NAME = 0x8001002cu,         // 553
    FTPCLIENT_E_LOCAL_FILE = 0x8001002du,
    FTPCLIENT_E_TYPE = 0x8001002eu,
    FTPCLIENT_E_LISTENER = 0x8001002fu,
    FTPCLIENT_E_EXISTS = 0x80010030u,  // upload with replace 0 onto an existing name
    FTPCLIENT_E_NO_TRANSFER = 0x80010031u,
    FTPCLIENT_E_CONNECTION = 0x80010032u,  // socket error, command not sent, server closed
    FTPCLIENT_E_UPLOAD_BLOCK = 0x80010033u,
    FTPCLIENT_E_SEND_RETRY = 0x80010034u,
    FTPCLIENT_E_RESOLVE = 0x80010035u,
    FTPCLIENT_E_MKD = 0x80010036u,
    FTPCLIENT_E_CWD = 0x80010037u,
    FTPCLIENT_E_DATA_MODE = 0x80010038u,  // PASV or PORT refused
    FTPCLIENT_E_LISTING = 0x80010039u,    // NLST/LIST refused, or the listing too long
    FTPCLIENT_E_TRANSFER = 0x8001003au,   // RETR/STOR/NOOP refused, or the transfer failed
    FTPCLIENT_E_ABORT_REFUSED = 0x8001003bu,
    FTPCLIENT_E_PASV_REPLY = 0x8001003cu,
    FTPCLIENT_E_ACCEPT = 0x8001003du,
    FTPCLIENT_E_REPLY = 0x8001003eu,      // a 257 without its quoted folder, or not an absolute one
    FTPCLIENT_E_TOO_LARGE = 0x8001003fu,  // a download longer than its dwMaxBytes
};

// Worker events (second argument of PFFTPClientEvent).
enum EFTPClientEvent : uint32_t {
    FTPCLIENT_EV_RELEASED = 0,  // the worker ends: the client is being released
    FTPCLIENT_EV_NETDOWN = 1,   // network down or no buffer space: connection dropped
    FTPCLIENT_EV_PROGRESS = 2,  // data: bytes of the upload block just sent (uintptr_t)
    FTPCLIENT_EV_LISTING = 3,   // data: the listing text (NUL-terminated, valid during the call)
};

typedef void (*PFFTPClientEvent)(void *pvContext, uint32_t dwEvent, void *pvData);

// Creation record.
typedef struct {
    uint32_t dwVersion;        // bytes 0 and 2 zero, byte 1 at most 3 (FTPCLIENT_VERSION)
    uint32_t dwFlags;          // bit 0 buffer size, bit 1 stack size, bit 2 priority given
    uint32_t dwBufferSize;     // bytes (1460 when not given)
    uint32_t dwStackSize;      // bytes (8192 when not given; the OS layer raises small sizes)
    uint32_t dwPriority;       // 1..231 (180 when not given); stored, not applied
    void *pvContext;           // passed back to pfEvent
    PFFTPClientEvent pfEvent;  // required
    uint32_t dwLineEndLF;      // non-zero: a reply line ends at LF; zero: at CR LF
} TFTPClientInfo;

// Connect and log-in record; read by the worker while the call waits.
typedef struct {
    const char *pszHost;      // dotted IPv4 or a host name (Connect only)
    uint32_t dwTimeoutMs;     // activity time-out while a call waits
    uint16_t wPort;           // network byte order (Connect only)
    const char *pszUser;      // null: "anonymous"; at most 63 characters
    const char *pszPassword;  // may be null; at most 63 characters
    const char *pszAccount;   // may be null; at most 63 characters
} TFTPConnectInfo;

// One transfer. The caller's texts are not changed. A download goes to a new file beside the
// local path, which replaces it only when the whole file has arrived (a device, pipe or other
// non-regular file is written directly). A relative folder is taken from where the session
// stood before its first transfer, or after the caller's last ChangeDir, Rename with a folder,
// RemoveDir or log-in (learned with PWD), so that it names the same folder on every call; the
// session stays in the transfer's folder afterwards.
typedef struct {
    const char *pszName;       // remote name (< 64); empty with direction 1: a folder listing
    const char *pszLocalPath;  // file to write or read; empty only for a listing
    const char *pszFolder;     // remote folder (< 64), made when missing; empty: the current one
    uint32_t dwDirection;      // 1 download (or listing), 0 upload
    uint32_t dwStorage;        // 1 local file; other: memory (upload only)
    uint32_t dwType;           // 1 ASCII, other binary
    uint32_t dwPassive;        // 1 PASV, 0 PORT
    uint32_t dwLength;         // bytes of pvData (memory upload)
    uint32_t dwReplace;        // non-zero: an upload may overwrite
    const void *pvData;        // memory upload data
    uint32_t dwMaxBytes;       // download: longer fails with FTPCLIENT_E_TOO_LARGE; 0 no bound
} TFTPTransferInfo;

typedef struct {
    uint32_t dwFlags;  // bit 0: dwPriority given
    uint32_t dwPriority;
} TFTPClientPriority;

// Waits that the protocol leaves to the client; tests shorten them. Process-wide.
typedef struct {
    uint32_t dwSendRetryMs;  // sleep after a send that would block (100)
    uint32_t dwSendRetries;  // waits allowed for one text (100)
    uint32_t dwListingMax;   // bytes a listing may hold (1 MiB)
} TFTPClientTimings;

typedef struct TFTPClientRec *TFTPClient;

uint32_t FTPClient_GetVersion(void);
// Out phClient: a client with its worker started and paused. 0 or a code above.
SCODE FTPClient_Initial(TFTPClient *phClient, const TFTPClientInfo *ptInfo);
// In/out phClient: ends the worker (event 0), closes open sockets, frees and clears. 0.
SCODE FTPClient_Release(TFTPClient *phClient);
SCODE FTPClient_SetPriority(TFTPClient hClient, const TFTPClientPriority *ptPriority);
// Opens the control connection and logs in; blocks until the log-in is judged.
SCODE FTPClient_Connect(TFTPClient hClient, const TFTPConnectInfo *ptInfo);
// Logs in again on a connected client (host and port not read).
SCODE FTPClient_Login(TFTPClient hClient, const TFTPConnectInfo *ptInfo);
// QUIT, then every socket closed; 0 whatever the reply (FTPCLIENT_S_NOT_CONNECTED when idle).
SCODE FTPClient_Quit(TFTPClient hClient);
// Out pszBuffer (dwCapacity bytes): the quoted folder of the 257 reply, NUL-terminated.
SCODE FTPClient_GetCurrentDir(TFTPClient hClient, char *pszBuffer, uint32_t dwCapacity);
SCODE FTPClient_ChangeDir(TFTPClient hClient, const char *pszPath);
SCODE FTPClient_MakeDir(TFTPClient hClient, const char *pszPath);
// An absolute path other than "/" is removed from its parent (CWD ".." first).
SCODE FTPClient_RemoveDir(TFTPClient hClient, const char *pszPath);
SCODE FTPClient_DeleteFile(TFTPClient hClient, const char *pszPath);
// pszFolder may be null (the current folder).
SCODE FTPClient_Rename(TFTPClient hClient, const char *pszFolder, const char *pszOld, const char *pszNew);
SCODE FTPClient_TransferFile(TFTPClient hClient, const TFTPTransferInfo *ptInfo);
// Raises the abort flag of a running transfer and returns at once.
SCODE FTPClient_AbortTransfer(TFTPClient hClient);

void FTPClient_GetTimings(TFTPClientTimings *ptTimings);
void FTPClient_SetTimings(const TFTPClientTimings *ptTimings);

#endif
