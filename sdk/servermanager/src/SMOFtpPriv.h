// Shared parts of the FTP operations: the control-connection exchange
// (write one command, read replies until a new one is complete), the
// operations' contexts, and the data-connection helpers.
// Threads: everything here runs on the scheduler thread, except the entries'
// argument checks. Time-outs: the token's idle time-out.
#ifndef SERVERMANAGER_SMOFTPPRIV_H
#define SERVERMANAGER_SMOFTPPRIV_H

#include <netinet/in.h>

#include <cstdio>

#include "FtpList.h"
#include "FtpReply.h"
#include "SMOHttpPriv.h"
#include "oslayer/SocketOper.h"
#include "servermanager/SMO_Ftp.h"

#define FTPCTL_S_READY ((SCODE)0x1u)  // a new reply is already there: no read started

// Called when a new reply is complete (0) or the exchange failed.
typedef void (*PFFtpCtlDone)(void *pvOwner, SCODE sc);

typedef struct TFtpCtl {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    TSocketObject *hSock;  // the control connection (the caller's)
    PFFtpCtlDone pfDone;
    void *pvOwner;
    uint32_t dwReadSize;  // bytes asked per read
    uint32_t dwJudged;    // replies already taken
    TFtpReply tReply;
    char achCmd[600];
    uint32_t dwCmdLen;
    uint64_t qwDeadlineMs;    // OSClock end of the current exchange; 0 none yet
    uint32_t dwHeard;         // bytes received in the current exchange
    THttpDeadline tDeadline;  // the exchange's time as a whole: every trickled byte refreshes the idle stamp
    uint8_t abyRead[SMO_FTP_BUFFER_SIZE];
} TFtpCtl;

// Every exchange runs under a deadline of the token's idle time-out, from
// FtpCtl_Command (or the first FtpCtl_Await after Init) over every further
// FtpCtl_Await until qwDeadlineMs is cleared; past it the exchange ends with
// SMO_FTP_E_DEADLINE (SCHED_E_IDLE_TIMEOUT when nothing at all came). An
// idle time-out of 0 or all bits set arms none.
void FtpCtl_Init(TFtpCtl *ptCtl, TSchedulerAgent *ptAgent, TStateToken *ptToken, TSocketObject *hSock,
                 uint32_t dwReadSize, PFFtpCtlDone pfDone, void *pvOwner);
// Writes the command (a text with its CR LF) and reads its reply; the reply
// record starts afresh. 0 started, or the start's code (nothing called back).
SCODE FtpCtl_Command(TFtpCtl *ptCtl, const char *pszCommand);
// The next reply: FTPCTL_S_READY when it is already complete, 0 when a read
// started (pfDone follows), or the start's code.
SCODE FtpCtl_Await(TFtpCtl *ptCtl);
// Shuts the control connection down for good (the object stays the caller's):
// after an exchange cut short, a late reply would answer the next command.
// Every failed exchange does it; so does a transfer that ends without its
// final reply.
void FtpCtl_Cut(TSocketObject *hSock);
// 1 while a reply not yet taken is complete.
int FtpCtl_HasReply(const TFtpCtl *ptCtl);
// Takes the next complete reply: its code and its last line.
uint32_t FtpCtl_Take(TFtpCtl *ptCtl, const char **ppszText);

// 1 when the text holds CR or LF (a second command would follow it).
int SMO_SockFtp_HasLineBreak(const char *pszText, size_t sizMax);
// The control connection's peer as an address text (INET6_ADDRSTRLEN bytes).
SCODE SMO_SockFtp_PeerText(TSocketObject *hSock, char *pszAddr, uint32_t dwSize, struct sockaddr_storage *ptPeer);

// Contexts.
typedef struct TFtpLoginCtx {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    int bEx;
    TSocketObject **phSockControl;
    uint32_t dwSent;  // commands written
    char szUser[SMO_FTP_NAME_SIZE];
    char szPassword[SMO_FTP_NAME_SIZE];
    char szAccount[SMO_FTP_NAME_SIZE];
    TFtpCtl tCtl;
} TFtpLoginCtx;

typedef struct TFtpConnCtx {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    int bEx;
    TSocketObject **phSockControl;
    TSockFtpConn tConn;
    TFtpCtl tCtl;  // the greeting
    TSockFtpLoginInternal tLogin;
} TFtpConnCtx;

typedef struct TFtpState1Ctx {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    int bEx;
    int32_t iCode;
    char *pszOut;
    uint32_t dwOutSize;
    TFtpCtl tCtl;
} TFtpState1Ctx;

typedef struct TFtpState2Ctx {
    TSockFtpCmd tCmd;  // first, as the record of its State1 steps
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    int bEx;
    char *pszOut;
    uint32_t dwOutSize;
    uint32_t dwOutLen;
    char szTransfer[SMO_FTP_TEXT_SIZE + 16];  // LIST, RETR or STOR with its argument
    FILE *pFile;
    int bFileCreated;
    TSocketObject *hData;      // the data connection (connected or accepted)
    TSocketObject *hListener;  // PORT mode
    TSockConn tPasv;
    struct sockaddr_storage tPeer;  // the control connection's peer
    struct sockaddr_in tAccepted;
    TSockAccept tAccept;
    TAcceptOut tAcceptOut;
    int bFinalRead;               // the final reply came with the preliminary one
    uint32_t dwFinalIndex;        // its index in the reply record
    SCODE scData;                 // a data-phase failure kept for the end
    THttpDeadline tListDeadline;  // a listing's data, like a reply, within the token's time-out
    uint32_t dwDataLen;
    char szStepOut[SMO_FTP_TEXT_SIZE];
    TSockFtpCmd tStepCmd;
    TSockFtpState1Internal tState1;
    TFtpCtl tCtl;  // the transfer command and its final reply
    uint8_t abyData[SMO_FTP_BUFFER_SIZE];
} TFtpState2Ctx;

static_assert(sizeof(TFtpConnCtx) <= sizeof(TSockFtpConnInternal), "connect context");
static_assert(sizeof(TFtpLoginCtx) <= sizeof(TSockFtpLoginInternal), "log-in context");
static_assert(sizeof(TFtpState1Ctx) <= sizeof(TSockFtpState1Internal), "command context");
static_assert(sizeof(TFtpState2Ctx) <= sizeof(TSockFtpState2Internal), "transfer context");

// The reply readers of the operations, on their contexts.
// State1's PWD reply text: its quoted folder into the output text, or
// SMO_FTP_E_NAME_TOO_LONG when it does not fit.
SCODE SMO_SockFtp_ParsePwd(TFtpState1Ctx *ptCtx, const char *pszReply);
// State2's PASV reply (in szStepOut): the port into tPasv.dwPort. 0 or SMO_FTP_E_PASV.
SCODE SMO_SockFtp_ParsePasv(TFtpState2Ctx *ptCtx);
// The tree removal's listing text: all its entries onto the stack, or none
// (SMO_FTP_E_LIST_UNREADABLE, SMO_FTP_E_TREE_TOO_BIG).
typedef struct TFtpTreeCtx TFtpTreeCtx;
SCODE SMO_SockFtp_ParseListLine(TFtpTreeCtx *ptCtx);

// Data connection helpers of State2.
// PORT mode: a listener on a free port and the PORT argument (into
// ptCtx->tStepCmd.szText) from the control connection's local IPv4 address.
SCODE SMO_SockFtp_Listen(TFtpState2Ctx *ptCtx);
// Passive: connect to the peer's address and the PASV port; active: accept
// on the listener. pfNotify gets the outcome with ptCtx as context.
SCODE SMO_SockFtp_ConnectData(TFtpState2Ctx *ptCtx, TStateToken *ptToken, PFSMONotify pfNotify);

#endif
