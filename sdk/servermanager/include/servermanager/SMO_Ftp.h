// FTP on the request engine: connect and log in, one command, a listing or a
// file transfer over a data connection, and the removal of a remote folder
// tree. Every operation is a chain of socket steps on the scheduler agent.
// Ownership: the control connection is the caller's socket object
// (*phSockControl): SMO_SockFtpConn fills it and closes it only when the
// connection or log-in fails; the others never close it. Request records may
// go once an entry returns; tokens, output texts and the Ex contexts stay the
// caller's until the callback.
// Threads: entries from any thread; every step, the progress callback and
// pfNotify run on the scheduler thread. One operation at a time per control
// connection.
// Time-outs: the token's idle time-out bounds every step (SCHED_E_IDLE_TIMEOUT)
// and also each whole exchange on the control connection, from the command
// (or the wait for the greeting) to its complete reply (SMO_FTP_E_DEADLINE),
// so a server that trickles a reply cannot hold an operation past it.
#ifndef SERVERMANAGER_SMO_FTP_H
#define SERVERMANAGER_SMO_FTP_H

#include <cstdint>

#include "servermanager/SMO_Connection.h"
#include "servermanager/SchedulerAgent.h"
#include "servermanager/SocketObject.h"
#include "servermanager/StateToken.h"

// Result codes (append only; 0x800700d7 is never used).
#define SMO_FTP_E_INVALID_ARG ((SCODE)0x800700d1u)       // bad code, empty path, CR or LF in a text
#define SMO_FTP_E_GREETING ((SCODE)0x800700d2u)          // the greeting refused (class 4)
#define SMO_FTP_E_LOGIN ((SCODE)0x800700d3u)             // the log-in was refused
#define SMO_FTP_E_COMMAND ((SCODE)0x800700d4u)           // a single command was refused
#define SMO_FTP_E_TRANSFER ((SCODE)0x800700d5u)          // a transfer command or its final reply refused
#define SMO_FTP_E_LOCAL_FILE ((SCODE)0x800700d6u)        // the local file cannot be opened, read or written
#define SMO_FTP_E_PASV ((SCODE)0x800700d8u)              // the PASV reply cannot be read
#define SMO_FTP_E_LIST_TOO_LONG ((SCODE)0x800700d9u)     // a listing does not fit the output text
#define SMO_FTP_E_TREE_TOO_BIG ((SCODE)0x800700dau)      // a tree removal needs more than 256 entries
#define SMO_FTP_E_LIST_UNREADABLE ((SCODE)0x800700dbu)   // a listing line names no safe entry
#define SMO_FTP_E_REPLY_UNREADABLE ((SCODE)0x800700dcu)  // too many bytes or replies without an answer
#define SMO_FTP_E_DEADLINE ((SCODE)0x800700ddu)          // a reply took longer than the token's time-out
#define SMO_FTP_E_NAME_TOO_LONG ((SCODE)0x800700deu)     // the PWD folder does not fit the output text

// A short text for each code above; null for any other code.
const char *SMO_SockFtp_GetCodeText(SCODE scCode);

#define SMO_FTP_HOST_SIZE 1028u
#define SMO_FTP_NAME_SIZE 65u
#define SMO_FTP_TEXT_SIZE 260u     // texts of a command record; default output size
#define SMO_FTP_BUFFER_SIZE 6000u  // one transfer step; the tree removal's listing text
#define SMO_FTP_TREE_ENTRIES 256u  // entries a tree removal can hold at once

// Single commands (TSockFtpCmd.iCode for SMO_SockFtpState1).
#define SMO_FTP_CMD_NOOP 0
#define SMO_FTP_CMD_ABOR 1
#define SMO_FTP_CMD_DELE 2
#define SMO_FTP_CMD_CWD 3
#define SMO_FTP_CMD_PASV 4  // the reply line goes to the output text
#define SMO_FTP_CMD_QUIT 5
#define SMO_FTP_CMD_PORT 6
#define SMO_FTP_CMD_RMD 7
#define SMO_FTP_CMD_MKD 8
#define SMO_FTP_CMD_PWD 9    // the quoted folder goes to the output text
#define SMO_FTP_CMD_TYPE 10  // the text's first character
// Transfers (TSockFtpCmd.iCode for SMO_SockFtpState2); any other kind uploads.
#define SMO_FTP_LIST 11
#define SMO_FTP_RETR 12
#define SMO_FTP_STOR 13

// The progress callback's result for one uploaded block (data 1 = its bytes).
#define SMO_FTP_PROGRESS_BLOCK ((SCODE)0xFFFFFFFFu)

typedef struct TSockFtpConn {
    char szHost[SMO_FTP_HOST_SIZE];  // IP literal or host name (at most 131 characters)
    uint32_t dwPort;
    char szUser[SMO_FTP_NAME_SIZE];  // empty: anonymous
    char szPassword[SMO_FTP_NAME_SIZE];
    char szAccount[SMO_FTP_NAME_SIZE];
    TSockConn tSockConn;  // filled by the connect; dwLingerZero as the caller sets it
} TSockFtpConn;

typedef struct TSockFtpConnOut {
    TSocketObject **phSockControl;  // receives the logged-in control connection
} TSockFtpConnOut;

typedef struct TSockFtpCmd {
    uint32_t dwPassive;                    // 1: PASV (data connection to the server); 0: PORT
    char szText[SMO_FTP_TEXT_SIZE];        // command argument; local path of a transfer; folder to list or remove
    char szRemoteName[SMO_FTP_TEXT_SIZE];  // transfer's remote name; empty: the local path's last component
    int32_t iCode;                         // SMO_FTP_CMD_* or SMO_FTP_LIST / _RETR / _STOR
    int32_t iAscii;                        // 1: TYPE A, else TYPE I (a listing always uses A)
    TSocketObject **phSockControl;         // the logged-in control connection
    PFSMONotify pfProgress;                // transfers only; may be null
    uint32_t dwOutSize;                    // bytes of the output text; 0: SMO_FTP_TEXT_SIZE
} TSockFtpCmd;

// Contexts of the Ex forms: the caller's memory, reusable after the callback.
#define SMO_FTP_CONN_INTERNAL_SIZE 24576u
#define SMO_FTP_LOGIN_INTERNAL_SIZE 12288u
#define SMO_FTP_STATE1_INTERNAL_SIZE 12288u
#define SMO_FTP_STATE2_INTERNAL_SIZE 40960u
typedef struct TSockFtpConnInternal {
    alignas(16) uint8_t aby[SMO_FTP_CONN_INTERNAL_SIZE];
} TSockFtpConnInternal;
typedef struct TSockFtpLoginInternal {
    alignas(16) uint8_t aby[SMO_FTP_LOGIN_INTERNAL_SIZE];
} TSockFtpLoginInternal;
typedef struct TSockFtpState1Internal {
    alignas(16) uint8_t aby[SMO_FTP_STATE1_INTERNAL_SIZE];
} TSockFtpState1Internal;
typedef struct TSockFtpState2Internal {
    alignas(16) uint8_t aby[SMO_FTP_STATE2_INTERNAL_SIZE];
} TSockFtpState2Internal;

// All entries: 0 = started (one pfNotify call follows, data 1 = the deciding
// reply code when a reply refused); any other code = not started, nothing is
// called back. Arguments are asserted (standard assertion line).

// Connects to szHost:dwPort, reads the greeting (1xx replies are read past)
// and logs in. On result 0 *phSockControl holds the control connection; on a
// failure it is closed and cleared (a removed request leaves it to the
// caller). Codes: SMO_FTP_E_GREETING, SMO_FTP_E_LOGIN, SMO_FTP_E_REPLY_UNREADABLE,
// SMO_SocketConn's. Start: SMO_FTP_E_INVALID_ARG for CR or LF in a name or a
// host too long, allocation codes. Asserts ptToken, ptSockFtpConn, pfNotify,
// hScheAgent, ptSockFtpConnOut.
SCODE SMO_SockFtpConn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                      const TSockFtpConn *ptSockFtpConn, const TSockFtpConnOut *ptSockFtpConnOut);
SCODE SMO_SockFtpConnEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const TSockFtpConn *ptSockFtpConn, TSockFtpConnInternal *ptInternal,
                        const TSockFtpConnOut *ptSockFtpConnOut);

// Logs in on an open control connection: USER (anonymous when empty), PASS on
// 331, ACCT on any other 3xx; at most four commands. A refusal or a failure
// closes *phSockControl and clears it. Codes: SMO_FTP_E_LOGIN, the socket
// layer's. Asserts ptToken, ptSockFtpConn, pfNotify, hScheAgent, (ptInternal,)
// phSockControl.
SCODE SMO_SockFtpLogin(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                       const TSockFtpConn *ptSockFtpConn, TSocketObject **phSockControl);
SCODE SMO_SockFtpLoginEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                         const TSockFtpConn *ptSockFtpConn, TSockFtpLoginInternal *ptInternal,
                         TSocketObject **phSockControl);

// One single command (iCode SMO_FTP_CMD_*, argument szText) and its reply;
// success is class 2. pszPasvPwdOut (may be null; dwOutSize bytes, at most
// SMO_FTP_TEXT_SIZE used) receives the PASV reply line or the PWD folder.
// Codes: SMO_FTP_E_COMMAND, the socket layer's. Start: SMO_FTP_E_INVALID_ARG
// for an unknown code or CR or LF in the argument. Asserts ptToken,
// ptSockFtpCmd, pfNotify, hScheAgent (Ex: ptToken, ptInternal, pfNotify,
// hScheAgent, ptSockFtpCmd).
SCODE SMO_SockFtpState1(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const TSockFtpCmd *ptSockFtpCmd, char *pszPasvPwdOut);
SCODE SMO_SockFtpState1Ex(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const TSockFtpCmd *ptSockFtpCmd, TSockFtpState1Internal *ptInternal, char *pszPasvPwdOut);

// A listing (into pszPasvPwdOut, NUL-terminated, at most dwOutSize - 1
// bytes, else SMO_FTP_E_LIST_TOO_LONG), a download of szRemoteName into the
// local file szText, or an upload of szText as szRemoteName (empty remote
// name: szText's last path component). The data connection goes to the
// control connection's peer whatever address a PASV reply names; with PORT
// only a connection from that peer is taken. Data is read until the server
// closes the data connection, also when the final reply came early.
// pfProgress (when set) gets {null, pvContext, bytes, 0, SMO_FTP_PROGRESS_BLOCK}
// per uploaded block and {null, pvContext, reply code, 0, 0} for the final
// reply, whose line is then in pszPasvPwdOut (transfers only). A failed
// download removes its local file. Codes: SMO_FTP_E_TRANSFER, SMO_FTP_E_PASV,
// SMO_FTP_E_LOCAL_FILE, SMO_FTP_E_LIST_TOO_LONG, SMO_FTP_E_COMMAND (TYPE, PASV,
// PORT refused), SOCKOPER_E_CREATE, SOCKOPER_E_BIND, the socket layer's and
// SMO_SocketConn's. Start: SMO_FTP_E_INVALID_ARG (empty path, CR or LF),
// SMO_FTP_E_LOCAL_FILE (upload file cannot be opened). Asserts ptToken,
// ptSockFtpCmd, pfNotify, hScheAgent, pszPasvPwdOut (Ex: ptToken, ptInternal,
// pfNotify, hScheAgent, ptSockFtpCmd, pszPasvPwdOut).
SCODE SMO_SockFtpState2(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const TSockFtpCmd *ptSockFtpCmd, char *pszPasvPwdOut);
SCODE SMO_SockFtpState2Ex(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const TSockFtpCmd *ptSockFtpCmd, TSockFtpState2Internal *ptInternal, char *pszPasvPwdOut);

// Removes the folder szText (one name in the current folder) with
// everything in it: CWD, LIST, then DELE, RMD and CWD "..", deepest entries
// first; symbolic links are deleted as links. The first failure ends it
// (nothing is undone). Codes: SMO_FTP_E_TREE_TOO_BIG, SMO_FTP_E_LIST_UNREADABLE,
// SMO_FTP_E_LIST_TOO_LONG, those of State1 and State2. Start:
// SMO_FTP_E_INVALID_ARG for an empty name, ".", "..", '/', CR or LF. Asserts
// ptToken, ptSockFtpCmd, pfNotify, hScheAgent.
SCODE SMO_SockFtpRMDirTree(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                           const TSockFtpCmd *ptSockFtpCmd);

#endif
