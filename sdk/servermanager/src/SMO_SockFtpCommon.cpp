// The control-connection exchange shared by the FTP operations, and their
// code texts. One command is written whole, then partial reads feed the
// reply record until a reply that has not been taken yet is complete.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "SMOFtpPriv.h"
#include "oslayer/OSClock.h"

// Runs one FTP command and its replies at a time on a control connection, without blocking, and
// gives the texts of the FTP result codes. An owner prepares a TFtpCtl with FtpCtl_Init, then
// starts FtpCtl_Command, or FtpCtl_Await when the server speaks first. The write and read
// completions lead to the owner's pfDone, where FtpCtl_Take hands out the reply. One read can
// bring several replies, so dwJudged counts those already taken. The write and the reads share one
// deadline.
const char *SMO_SockFtp_GetCodeText(SCODE scCode)
{
    switch (scCode) {
    case SMO_FTP_E_INVALID_ARG: return "FTP: invalid argument";
    case SMO_FTP_E_GREETING: return "FTP: the server refused the connection";
    case SMO_FTP_E_LOGIN: return "FTP: the log-in was refused";
    case SMO_FTP_E_COMMAND: return "FTP: the command was refused";
    case SMO_FTP_E_TRANSFER: return "FTP: the transfer was refused or failed";
    case SMO_FTP_E_LOCAL_FILE: return "FTP: the local file cannot be used";
    case SMO_FTP_E_PASV: return "FTP: the passive reply cannot be read";
    case SMO_FTP_E_LIST_TOO_LONG: return "FTP: the listing is too long";
    case SMO_FTP_E_TREE_TOO_BIG: return "FTP: the folder tree has too many entries";
    case SMO_FTP_E_LIST_UNREADABLE: return "FTP: a listing line cannot be read";
    case SMO_FTP_E_REPLY_UNREADABLE: return "FTP: the server's reply cannot be read";
    case SMO_FTP_E_DEADLINE: return "FTP: the server's reply took longer than the time-out";
    case SMO_FTP_E_NAME_TOO_LONG: return "FTP: the folder name does not fit";
    default: return nullptr;
    }
}

// Checks text meant for a command line: a CR or LF inside it would end the command early and send
// the rest as another one. Stops at sizMax, so an unterminated field can be passed.
int SMO_SockFtp_HasLineBreak(const char *pszText, size_t sizMax)
{
    for (size_t i = 0; i < sizMax && pszText[i] != '\0'; ++i)
        if (pszText[i] == '\r' || pszText[i] == '\n')
            return 1;
    return 0;
}

// Fills ptPeer with the socket address and pszAddr with its numeric text. An unconnected socket
// gives SOCKOPER_E_IO, and so does a pszAddr too short for the text.
SCODE SMO_SockFtp_PeerText(TSocketObject *hSock, char *pszAddr, uint32_t dwSize, struct sockaddr_storage *ptPeer)
{
    if (hSock == nullptr || hSock->sock < 0)
        return ERR_INVALID_HANDLE;
    socklen_t iLen = sizeof(*ptPeer);
    std::memset(ptPeer, 0, sizeof(*ptPeer));
    if (getpeername(hSock->sock, (struct sockaddr *)ptPeer, &iLen) != 0)
        return SOCKOPER_E_IO;
    const void *pvAddr = ptPeer->ss_family == AF_INET6 ? (const void *)&((struct sockaddr_in6 *)ptPeer)->sin6_addr
                                                       : (const void *)&((struct sockaddr_in *)ptPeer)->sin_addr;
    if (inet_ntop(ptPeer->ss_family, pvAddr, pszAddr, dwSize) == nullptr)
        return SOCKOPER_E_IO;
    return S_OK;
}

void FtpCtl_Init(TFtpCtl *ptCtl, TSchedulerAgent *ptAgent, TStateToken *ptToken, TSocketObject *hSock,
                 uint32_t dwReadSize, PFFtpCtlDone pfDone, void *pvOwner)
{
    ptCtl->ptAgent = ptAgent;
    ptCtl->ptToken = ptToken;
    ptCtl->hSock = hSock;
    ptCtl->pfDone = pfDone;
    ptCtl->pvOwner = pvOwner;
    ptCtl->dwReadSize = dwReadSize < sizeof(ptCtl->abyRead) ? dwReadSize : (uint32_t)sizeof(ptCtl->abyRead);
    ptCtl->dwJudged = 0;
    ptCtl->dwCmdLen = 0;
    // 0 means no time has started, so a first FtpCtl_Await, as for a greeting, gets the full
    // time-out.
    ptCtl->qwDeadlineMs = 0;
    std::memset(&ptCtl->tDeadline, 0, sizeof(ptCtl->tDeadline));
    FtpReply_Reset(&ptCtl->tReply);
}

// Arms what is left of the exchange's time (all of it when bFresh).
static SCODE FtpCtl_Arm(TFtpCtl *ptCtl, int bFresh)
{
    uint32_t dwLimit = ptCtl->ptToken->dwIdleTimeout;
    ptCtl->tDeadline.bExpired = 0;
    // A time-out of 0 or 0xFFFFFFFF means no deadline; one still armed keeps running.
    if (ptCtl->tDeadline.bArmed || dwLimit == 0 || dwLimit == 0xFFFFFFFFu || ptCtl->hSock == nullptr)
        return S_OK;
    if (bFresh || ptCtl->qwDeadlineMs == 0) {
        ptCtl->qwDeadlineMs = OSClock_GetMs() + dwLimit;
        ptCtl->dwHeard = 0;
    }
    // With a limit of 30000 ms and 12000 gone since the command, a later await gets 18000, so a
    // string of 1xx replies cannot stretch the exchange.
    uint64_t qwLeft = OSClock_MsUntil(ptCtl->qwDeadlineMs);
    if (qwLeft == 0)
        return SMO_FTP_E_DEADLINE;
    return HttpDeadline_ArmOnSocket(&ptCtl->tDeadline, ptCtl->ptAgent, ptCtl->hSock->sock,
                                    qwLeft < dwLimit ? (uint32_t)qwLeft : dwLimit);
}

static void FtpCtl_Disarm(TFtpCtl *ptCtl)
{
    HttpDeadline_Disarm(&ptCtl->tDeadline);
}

void FtpCtl_Cut(TSocketObject *hSock)
{
    if (hSock != nullptr && hSock->sock >= 0)
        shutdown(hSock->sock, SHUT_RDWR);
}

// The end of an exchange: the deadline goes, and its firing names the failure.
// A failed exchange may leave its reply on the way: the connection is cut, so
// that no later command takes that reply for its own.
static void FtpCtl_Done(TFtpCtl *ptCtl, SCODE sc)
{
    FtpCtl_Disarm(ptCtl);
    // Silence since the time began is an idle time-out; bytes without a complete reply in time are
    // SMO_FTP_E_DEADLINE. The bytes of an earlier 1xx reply count as heard.
    if (ptCtl->tDeadline.bExpired && SCODE_FAILED(sc))
        sc = ptCtl->dwHeard == 0 ? SCHED_E_IDLE_TIMEOUT : SMO_FTP_E_DEADLINE;
    if (SCODE_FAILED(sc))
        FtpCtl_Cut(ptCtl->hSock);
    // This comes last, as the owner may free the memory that holds ptCtl during the call.
    ptCtl->pfDone(ptCtl->pvOwner, sc);
}

int FtpCtl_HasReply(const TFtpCtl *ptCtl)
{
    return ptCtl->tReply.dwCount > ptCtl->dwJudged;
}

// Hands out replies in order of arrival; 0 means none is waiting.
uint32_t FtpCtl_Take(TFtpCtl *ptCtl, const char **ppszText)
{
    uint32_t dwIndex = ptCtl->dwJudged;
    if (ppszText != nullptr)
        *ppszText = FtpReply_Text(&ptCtl->tReply, dwIndex);
    if (dwIndex >= ptCtl->tReply.dwCount)
        return 0;
    ptCtl->dwJudged += 1;
    return ptCtl->tReply.awCode[dwIndex];
}

static SCODE FtpCtl_Read(TFtpCtl *ptCtl);

static int FtpCtl_ReadDone(TSMONotifyInfo *ptInfo)
{
    TFtpCtl *ptCtl = (TFtpCtl *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK) {
        ptCtl->dwHeard += ptInfo->dwData1;
        sc = FtpReply_Feed(&ptCtl->tReply, ptCtl->abyRead, ptInfo->dwData1);
    }
    // After FtpCtl_Done only the local sc is read, since ptCtl may be gone.
    if (sc == S_OK && !FtpCtl_HasReply(ptCtl))
        sc = FtpCtl_Read(ptCtl);
    else if (sc == S_OK)
        FtpCtl_Done(ptCtl, S_OK);
    if (sc != S_OK)
        FtpCtl_Done(ptCtl, sc);
    return 0;
}

static SCODE FtpCtl_Read(TFtpCtl *ptCtl)
{
    return SocketObject_Read(ptCtl->hSock, ptCtl->ptToken, FtpCtl_ReadDone, ptCtl, ptCtl->dwReadSize, ptCtl->abyRead,
                             1);
}

static int FtpCtl_Written(TSMONotifyInfo *ptInfo)
{
    TFtpCtl *ptCtl = (TFtpCtl *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK)
        sc = FtpCtl_Read(ptCtl);
    if (sc != S_OK)
        FtpCtl_Done(ptCtl, sc);
    return 0;
}

// When this returns a failure, pfDone is not called.
SCODE FtpCtl_Command(TFtpCtl *ptCtl, const char *pszCommand)
{
    size_t sizLen = std::strlen(pszCommand);
    if (sizLen == 0 || sizLen >= sizeof(ptCtl->achCmd))
        return SMO_FTP_E_INVALID_ARG;
    // Copied because the write outlives this call, while the caller may wipe its text at once.
    std::memcpy(ptCtl->achCmd, pszCommand, sizLen);
    ptCtl->dwCmdLen = (uint32_t)sizLen;
    // Replies left from the command before are dropped, so that they are not taken as answers to
    // this one.
    ptCtl->dwJudged = 0;
    FtpReply_Reset(&ptCtl->tReply);
    SCODE sc = FtpCtl_Arm(ptCtl, 1);
    if (sc == S_OK)
        sc = SocketObject_Write(ptCtl->hSock, ptCtl->ptToken, FtpCtl_Written, ptCtl, ptCtl->dwCmdLen,
                                (const uint8_t *)ptCtl->achCmd);
    if (sc != S_OK)
        FtpCtl_Disarm(ptCtl);
    return sc;
}

// Gets the next reply without sending anything. FTPCTL_S_READY: one is already here and pfDone
// will not be called for it. S_OK: a read has started and pfDone follows. If 150 and 226 came in
// one read, taking 150 leaves 226 ready.
SCODE FtpCtl_Await(TFtpCtl *ptCtl)
{
    if (FtpCtl_HasReply(ptCtl))
        return FTPCTL_S_READY;
    SCODE sc = FtpCtl_Arm(ptCtl, 0);
    if (sc == S_OK)
        sc = FtpCtl_Read(ptCtl);
    if (sc != S_OK) {
        FtpCtl_Disarm(ptCtl);
        FtpCtl_Cut(ptCtl->hSock);  // the awaited reply stays unread
    }
    return sc;
}
