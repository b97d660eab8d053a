// SMO_SockFtpState2: a listing, a download or an upload over a data
// connection: TYPE, then PASV (data connection to the control connection's
// peer) or PORT (a listener that takes only that peer), the transfer command,
// the data in steps of at most 6000 bytes, and the final reply. Data is read
// until the server closes the data connection, even when the final reply came
// with the preliminary one; a final reply that cannot be read is a failure.
// A data-phase failure still reads the final reply, so the control connection
// stays in step for the next command; an abort or time-out, which does not,
// shuts it down. A completion reply to RETR or STOR without a preliminary one
// is a failure. Does not block: 0 = started.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "SMOFtpPriv.h"

// Runs a transfer as a chain of callbacks over one TFtpState2Ctx. Begin checks the request,
// composes the transfer command and sends TYPE; Typed goes on with PASV and a connect, or with a
// listener and PORT, and both ways meet in SendTransfer. After the preliminary reply StartData
// starts the read loop (ReadData, DataIn) or the write loop (WriteNext, DataOut), and AwaitFinal
// closes the data side and waits for the last reply. Finish calls back and may free the context,
// so a step must return at once after it. The abort codes tested here decide whether the last
// reply is still awaited.
static int SMO_SockFtpState2_IsAbort(SCODE sc)
{
    return sc == SCHED_E_REMOVED || sc == SCHED_E_IDLE_TIMEOUT || sc == SCHED_E_SHUTDOWN || sc == SMO_FTP_E_DEADLINE;
}

static void SMO_SockFtpState2_Finish(TFtpState2Ctx *ptCtx, SCODE sc, uint32_t dwCode)
{
    // Disarmed before the socket it was armed on is closed, so that it cannot fire on a descriptor
    // that is already closed or in use again.
    HttpDeadline_Disarm(&ptCtx->tListDeadline);
    if (ptCtx->hData != nullptr)
        SocketObject_Close(&ptCtx->hData);
    if (ptCtx->hListener != nullptr)
        SocketObject_Close(&ptCtx->hListener);
    if (ptCtx->pFile != nullptr) {
        std::fclose(ptCtx->pFile);
        ptCtx->pFile = nullptr;
    }
    // A download that failed leaves no partial file that could pass for the real one.
    if (sc != S_OK && ptCtx->bFileCreated)
        std::remove(ptCtx->tCmd.szText);
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, dwCode, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    int bEx = ptCtx->bEx;
    void *pvCtx = ptCtx;
    pfNotify(&tInfo);
    if (!bEx)
        ServerManager_FreeAndNull(&pvCtx);
}

// Optional reports on two things: with S_OK dwData1 is a reply code, with SMO_FTP_PROGRESS_BLOCK
// the bytes of an upload block just sent. Downloads report no blocks.
static void SMO_SockFtpState2_Progress(TFtpState2Ctx *ptCtx, uint32_t dwData1, SCODE sc)
{
    if (ptCtx->tCmd.pfProgress == nullptr)
        return;
    TSMONotifyInfo tInfo = {nullptr, ptCtx->pvContext, dwData1, 0, sc};
    ptCtx->tCmd.pfProgress(&tInfo);
}

static void SMO_SockFtpState2_Final(TFtpState2Ctx *ptCtx)
{
    // Loops because several replies may already be buffered: a further 150 is class 1 and leads to
    // FtpCtl_Await, FTPCTL_S_READY brings the loop round, and the 226 taken then ends it.
    for (;;) {
        const char *pszText = "";
        uint32_t dwCode = FtpCtl_Take(&ptCtx->tCtl, &pszText);
        // For a listing pszOut holds the data itself, so the reply text must not overwrite it; for
        // a file it ends up with the last reply.
        if (ptCtx->tCmd.iCode != SMO_FTP_LIST)
            std::snprintf(ptCtx->pszOut, ptCtx->dwOutSize, "%s", pszText);
        SMO_SockFtpState2_Progress(ptCtx, dwCode, S_OK);
        uint32_t dwClass = dwCode / 100u;
        if (dwClass == 2) {
            // A data failure outlives a good final reply: an upload whose write failed is reported
            // with scData and code 0 even after a 226.
            SMO_SockFtpState2_Finish(ptCtx, ptCtx->scData, ptCtx->scData == S_OK ? dwCode : 0);
            return;
        }
        if (dwClass != 1) {
            // A server that answers our own abort with 426 does not hide why we aborted.
            int bOwn = ptCtx->scData == SMO_FTP_E_LIST_TOO_LONG || ptCtx->scData == SMO_FTP_E_LOCAL_FILE;
            // A connection lost in mid-transfer and answered with 426 gives SMO_FTP_E_TRANSFER and
            // 426; a listing that was too long gives SMO_FTP_E_LIST_TOO_LONG and 426.
            SMO_SockFtpState2_Finish(ptCtx, bOwn ? ptCtx->scData : SMO_FTP_E_TRANSFER, dwCode);
            return;
        }
        SCODE sc = FtpCtl_Await(&ptCtx->tCtl);
        if (sc == S_OK)
            return;
        if (sc != FTPCTL_S_READY) {
            SMO_SockFtpState2_Finish(ptCtx, sc, 0);
            return;
        }
    }
}

static void SMO_SockFtpState2_FinalIn(void *pvOwner, SCODE sc)
{
    TFtpState2Ctx *ptCtx = (TFtpState2Ctx *)pvOwner;
    if (sc != S_OK)
        SMO_SockFtpState2_Finish(ptCtx, sc, 0);
    else
        SMO_SockFtpState2_Final(ptCtx);
}

// Ends the data phase (with scData kept for the result) and goes on to the final reply.
static void SMO_SockFtpState2_AwaitFinal(TFtpState2Ctx *ptCtx, SCODE scData)
{
    HttpDeadline_Disarm(&ptCtx->tListDeadline);
    if (ptCtx->scData == S_OK)
        ptCtx->scData = scData;
    // Closed before the wait: a server sends its final reply only once the data connection is done
    // with, so waiting with it open could stall both sides.
    if (ptCtx->hData != nullptr)
        SocketObject_Close(&ptCtx->hData);
    if (ptCtx->pFile != nullptr) {
        std::fclose(ptCtx->pFile);
        ptCtx->pFile = nullptr;
    }
    // The same tCtl is kept and only its callback changed, since the final reply may have been
    // read along with the preliminary one and still be waiting in it.
    ptCtx->tCtl.pfDone = SMO_SockFtpState2_FinalIn;
    ptCtx->tCtl.qwDeadlineMs = 0;  // the data phase took its own time: the final reply gets all of it
    SCODE sc = FtpCtl_Await(&ptCtx->tCtl);
    if (sc == FTPCTL_S_READY)
        SMO_SockFtpState2_Final(ptCtx);
    else if (sc != S_OK)
        SMO_SockFtpState2_Finish(ptCtx, sc, 0);
}

static void SMO_SockFtpState2_DataFailed(TFtpState2Ctx *ptCtx, SCODE sc)
{
    // Time-out, removal and shut-down leave no time to wait for a reply; after other failures,
    // such as a reset data connection or a full disk, it is still read.
    if (SMO_SockFtpState2_IsAbort(sc)) {
        // The final reply is not read: the control connection is out of step.
        FtpCtl_Cut(*ptCtx->tCmd.phSockControl);
        SMO_SockFtpState2_Finish(ptCtx, sc, 0);
    } else
        SMO_SockFtpState2_AwaitFinal(ptCtx, sc);
}

static int SMO_SockFtpState2_DataIn(TSMONotifyInfo *ptInfo);

static void SMO_SockFtpState2_ReadData(TFtpState2Ctx *ptCtx)
{
    SCODE sc = SocketObject_Read(ptCtx->hData, ptCtx->ptToken, SMO_SockFtpState2_DataIn, ptCtx,
                                 (uint32_t)sizeof(ptCtx->abyData), ptCtx->abyData, 1);
    if (sc != S_OK)
        SMO_SockFtpState2_DataFailed(ptCtx, sc);
}

static int SMO_SockFtpState2_DataIn(TSMONotifyInfo *ptInfo)
{
    TFtpState2Ctx *ptCtx = (TFtpState2Ctx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == SCHED_E_END_OF_DATA) {
        SMO_SockFtpState2_AwaitFinal(ptCtx, S_OK);
        return 0;
    }
    // The expired deadline shows up as some socket failure; renamed, it counts as an abort, and
    // the control connection is cut instead of being waited on again.
    if (SCODE_FAILED(sc) && ptCtx->tListDeadline.bExpired)
        sc = SMO_FTP_E_DEADLINE;
    uint32_t dwLen = ptInfo->dwData1;
    if (sc == S_OK && ptCtx->tCmd.iCode == SMO_FTP_LIST) {
        // One byte stays reserved for the terminator. With dwOutSize 100 and dwOutLen 90, 9 more
        // bytes fit and 10 do not. dwOutLen never exceeds dwOutSize - 1, so the subtraction cannot
        // wrap.
        if (dwLen > ptCtx->dwOutSize - 1 - ptCtx->dwOutLen) {
            sc = SMO_FTP_E_LIST_TOO_LONG;
        } else {
            std::memcpy(ptCtx->pszOut + ptCtx->dwOutLen, ptCtx->abyData, dwLen);
            ptCtx->dwOutLen += dwLen;
            ptCtx->pszOut[ptCtx->dwOutLen] = '\0';
        }
    } else if (sc == S_OK && std::fwrite(ptCtx->abyData, 1, dwLen, ptCtx->pFile) != dwLen) {
        sc = SMO_FTP_E_LOCAL_FILE;
    }
    if (sc == S_OK)
        SMO_SockFtpState2_ReadData(ptCtx);
    else
        SMO_SockFtpState2_DataFailed(ptCtx, sc);
    return 0;
}

static int SMO_SockFtpState2_DataOut(TSMONotifyInfo *ptInfo);

static void SMO_SockFtpState2_WriteNext(TFtpState2Ctx *ptCtx)
{
    size_t sizRead = std::fread(ptCtx->abyData, 1, sizeof(ptCtx->abyData), ptCtx->pFile);
    // 0 means end of file or a read error, and ferror tells them apart. An empty file comes here
    // at once and is sent as no data at all.
    if (sizRead == 0) {
        // The close is the end of the file for the server.
        SMO_SockFtpState2_AwaitFinal(ptCtx, std::ferror(ptCtx->pFile) ? SMO_FTP_E_LOCAL_FILE : S_OK);
        return;
    }
    ptCtx->dwDataLen = (uint32_t)sizRead;
    SCODE sc = SocketObject_Write(ptCtx->hData, ptCtx->ptToken, SMO_SockFtpState2_DataOut, ptCtx, ptCtx->dwDataLen,
                                  ptCtx->abyData);
    if (sc != S_OK)
        SMO_SockFtpState2_DataFailed(ptCtx, sc);
}

static int SMO_SockFtpState2_DataOut(TSMONotifyInfo *ptInfo)
{
    TFtpState2Ctx *ptCtx = (TFtpState2Ctx *)ptInfo->pvContext;
    if (ptInfo->scResult != S_OK) {
        SMO_SockFtpState2_DataFailed(ptCtx, ptInfo->scResult);
        return 0;
    }
    SMO_SockFtpState2_Progress(ptCtx, ptCtx->dwDataLen, SMO_FTP_PROGRESS_BLOCK);
    SMO_SockFtpState2_WriteNext(ptCtx);
    return 0;
}

static void SMO_SockFtpState2_StartData(TFtpState2Ctx *ptCtx)
{
    if (ptCtx->tCmd.iCode == SMO_FTP_LIST) {
        // A listing is bounded text: a server that trickles it is held to the time-out as a whole.
        uint32_t dwLimit = ptCtx->ptToken->dwIdleTimeout;
        // No deadline is armed when the token's time-out is 0 or 0xFFFFFFFF.
        SCODE sc = dwLimit == 0 || dwLimit == 0xFFFFFFFFu || ptCtx->hData == nullptr
                       ? S_OK
                       : HttpDeadline_ArmOnSocket(&ptCtx->tListDeadline, ptCtx->ptAgent, ptCtx->hData->sock, dwLimit);
        if (sc != S_OK) {
            SMO_SockFtpState2_DataFailed(ptCtx, sc);
            return;
        }
        SMO_SockFtpState2_ReadData(ptCtx);
    } else if (ptCtx->tCmd.iCode == SMO_FTP_RETR) {
        // Opened only after the preliminary reply, because "wb" empties an existing file: a RETR
        // refused with 550 leaves the local one as it was.
        ptCtx->pFile = std::fopen(ptCtx->tCmd.szText, "wb");
        if (ptCtx->pFile == nullptr) {
            // The server has already begun the transfer, so its final reply must be read even
            // though nothing can be stored.
            SMO_SockFtpState2_DataFailed(ptCtx, SMO_FTP_E_LOCAL_FILE);
            return;
        }
        // From here on Finish removes the file on failure; a file that could not be opened is left
        // alone.
        ptCtx->bFileCreated = 1;
        SMO_SockFtpState2_ReadData(ptCtx);
    } else {
        SMO_SockFtpState2_WriteNext(ptCtx);
    }
}

static int SMO_SockFtpState2_Accepted(TSMONotifyInfo *ptInfo)
{
    TFtpState2Ctx *ptCtx = (TFtpState2Ctx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc != S_OK) {
        SMO_SockFtpState2_DataFailed(ptCtx, sc);
        return 0;
    }
    const struct sockaddr_in *ptPeer = (const struct sockaddr_in *)&ptCtx->tPeer;
    // Only the address is compared, not the port, as the server is free to choose its own.
    if (ptCtx->tAccepted.sin_addr.s_addr != ptPeer->sin_addr.s_addr) {
        // Someone else than the server: not our data.
        SDK_TRACE("data connection from another host refused");
        // hData is the slot for the next accept, so the stranger is closed first; the listener
        // stays open until the right peer comes or the accept fails.
        SocketObject_Close(&ptCtx->hData);
        sc = SMO_SockFtp_ConnectData(ptCtx, ptCtx->ptToken, SMO_SockFtpState2_Accepted);
        if (sc != S_OK)
            SMO_SockFtpState2_DataFailed(ptCtx, sc);
        return 0;
    }
    SocketObject_Close(&ptCtx->hListener);
    SMO_SockFtpState2_StartData(ptCtx);
    return 0;
}

static void SMO_SockFtpState2_TransferReply(void *pvOwner, SCODE sc)
{
    TFtpState2Ctx *ptCtx = (TFtpState2Ctx *)pvOwner;
    if (sc != S_OK) {
        SMO_SockFtpState2_Finish(ptCtx, sc, 0);
        return;
    }
    uint32_t dwCode = FtpCtl_Take(&ptCtx->tCtl, nullptr);
    uint32_t dwClass = dwCode / 100u;
    if (dwClass == 2) {
        // A file moves only after a preliminary reply: a completion without
        // one sent or wrote nothing.
        int bFile = ptCtx->tCmd.iCode != SMO_FTP_LIST;
        // For a listing, a 226 with no 150 before it is a valid empty result, and pszOut is ""
        // from Begin.
        SMO_SockFtpState2_Finish(ptCtx, bFile ? SMO_FTP_E_TRANSFER : S_OK, dwCode);
        return;
    }
    if (dwClass != 1) {
        SMO_SockFtpState2_Finish(ptCtx, SMO_FTP_E_TRANSFER, dwCode);
        return;
    }
    ptCtx->bFinalRead = FtpCtl_HasReply(&ptCtx->tCtl);
    if (ptCtx->tCmd.dwPassive) {
        SMO_SockFtpState2_StartData(ptCtx);
        return;
    }
    // In PORT mode the server connects on its own; the listener has been open since before PORT,
    // so a connection made ahead of this accept waits in its queue.
    sc = SMO_SockFtp_ConnectData(ptCtx, ptCtx->ptToken, SMO_SockFtpState2_Accepted);
    if (sc != S_OK)
        SMO_SockFtpState2_DataFailed(ptCtx, sc);
}

static void SMO_SockFtpState2_SendTransfer(TFtpState2Ctx *ptCtx)
{
    FtpCtl_Init(&ptCtx->tCtl, ptCtx->ptAgent, ptCtx->ptToken, *ptCtx->tCmd.phSockControl, SMO_FTP_BUFFER_SIZE,
                SMO_SockFtpState2_TransferReply, ptCtx);
    SCODE sc = FtpCtl_Command(&ptCtx->tCtl, ptCtx->szTransfer);
    if (sc != S_OK)
        SMO_SockFtpState2_Finish(ptCtx, sc, 0);
}

// The data connection is made before the transfer command is sent, so an unreachable port fails
// while the control connection is still idle and in step.
static int SMO_SockFtpState2_DataConnected(TSMONotifyInfo *ptInfo)
{
    TFtpState2Ctx *ptCtx = (TFtpState2Ctx *)ptInfo->pvContext;
    // Nothing was asked of the server yet, so no reply is to be read.
    if (ptInfo->scResult != S_OK)
        SMO_SockFtpState2_Finish(ptCtx, ptInfo->scResult, 0);
    else
        SMO_SockFtpState2_SendTransfer(ptCtx);
    return 0;
}

SCODE SMO_SockFtp_ParsePasv(TFtpState2Ctx *ptCtx)
{
    char szNamed[16];
    uint16_t wPort = 0;
    // A reply whose last two numbers are 19,137 gives wPort = 19 * 256 + 137 = 5001.
    SCODE sc = FtpReply_ParsePasv(ptCtx->szStepOut, (uint32_t)strnlen(ptCtx->szStepOut, sizeof(ptCtx->szStepOut)),
                                  szNamed, sizeof(szNamed), &wPort);
    if (sc == S_OK && wPort == 0)
        sc = SMO_FTP_E_PASV;
    if (sc == S_OK)
        ptCtx->tPasv.dwPort = wPort;
    return sc;
}

static int SMO_SockFtpState2_Pasv(TSMONotifyInfo *ptInfo)
{
    TFtpState2Ctx *ptCtx = (TFtpState2Ctx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    uint32_t dwCode = ptInfo->dwData1;
    if (sc == S_OK) {
        dwCode = 0;
        sc = SMO_SockFtp_ParsePasv(ptCtx);
    }
    if (sc == S_OK) {
        // The named address is not used: the data goes to the host we logged in to.
        sc = SMO_SockFtp_PeerText(*ptCtx->tCmd.phSockControl, ptCtx->tPasv.szHost, sizeof(ptCtx->tPasv.szHost),
                                  &ptCtx->tPeer);
    }
    if (sc == S_OK) {
        ptCtx->tPasv.dwIPAddr = inet_addr(ptCtx->tPasv.szHost);
        sc = SMO_SockFtp_ConnectData(ptCtx, ptCtx->ptToken, SMO_SockFtpState2_DataConnected);
    }
    if (sc != S_OK)
        SMO_SockFtpState2_Finish(ptCtx, sc, dwCode);
    return 0;
}

static int SMO_SockFtpState2_Ported(TSMONotifyInfo *ptInfo)
{
    TFtpState2Ctx *ptCtx = (TFtpState2Ctx *)ptInfo->pvContext;
    if (ptInfo->scResult != S_OK)
        SMO_SockFtpState2_Finish(ptCtx, ptInfo->scResult, ptInfo->dwData1);
    else
        SMO_SockFtpState2_SendTransfer(ptCtx);
    return 0;
}

static int SMO_SockFtpState2_Typed(TSMONotifyInfo *ptInfo)
{
    TFtpState2Ctx *ptCtx = (TFtpState2Ctx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc != S_OK) {
        SMO_SockFtpState2_Finish(ptCtx, sc, ptInfo->dwData1);
        return 0;
    }
    ptCtx->tStepCmd.dwOutSize = sizeof(ptCtx->szStepOut);
    if (ptCtx->tCmd.dwPassive) {
        ptCtx->tStepCmd.iCode = SMO_FTP_CMD_PASV;
        ptCtx->tStepCmd.szText[0] = '\0';
        // tState1 may be used again here although this runs inside the TYPE command's own
        // callback: the Ex form does not touch its context after calling back.
        sc = SMO_SockFtpState1Ex(ptCtx->ptAgent, ptCtx->ptToken, SMO_SockFtpState2_Pasv, ptCtx, &ptCtx->tStepCmd,
                                 &ptCtx->tState1, ptCtx->szStepOut);
    } else {
        // szStepOut is only scratch space here; what counts is tPeer, which Accepted compares with
        // the incoming address.
        sc =
            SMO_SockFtp_PeerText(*ptCtx->tCmd.phSockControl, ptCtx->szStepOut, sizeof(ptCtx->szStepOut), &ptCtx->tPeer);
        // The listener has to stand before PORT names it, as the server may connect as soon as it
        // has the transfer command.
        if (sc == S_OK)
            sc = SMO_SockFtp_Listen(ptCtx);
        if (sc == S_OK) {
            ptCtx->tStepCmd.iCode = SMO_FTP_CMD_PORT;
            sc = SMO_SockFtpState1Ex(ptCtx->ptAgent, ptCtx->ptToken, SMO_SockFtpState2_Ported, ptCtx, &ptCtx->tStepCmd,
                                     &ptCtx->tState1, nullptr);
        }
    }
    if (sc != S_OK)
        SMO_SockFtpState2_Finish(ptCtx, sc, 0);
    return 0;
}

static SCODE SMO_SockFtpState2_Begin(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                     void *pvContext, const TSockFtpCmd *ptCmd, TFtpState2Ctx *ptCtx, char *pszOut,
                                     int bEx)
{
    size_t sizText = strnlen(ptCmd->szText, sizeof(ptCmd->szText));
    size_t sizRemote = strnlen(ptCmd->szRemoteName, sizeof(ptCmd->szRemoteName));
    if (ptCmd->phSockControl == nullptr || *ptCmd->phSockControl == nullptr || sizText == sizeof(ptCmd->szText) ||
        sizRemote == sizeof(ptCmd->szRemoteName) || SMO_SockFtp_HasLineBreak(ptCmd->szText, sizText) ||
        SMO_SockFtp_HasLineBreak(ptCmd->szRemoteName, sizRemote))
        return SMO_FTP_E_INVALID_ARG;
    pszOut[0] = '\0';
    std::memset(ptCtx, 0, sizeof(*ptCtx));
    // The command is copied, but phSockControl is still the caller's pointer: the handle it points
    // to must stay valid for the whole run.
    ptCtx->tCmd = *ptCmd;
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->bEx = bEx;
    ptCtx->pszOut = pszOut;
    // Unlike for a single command, the size has no upper limit here, since a listing may be long;
    // 0 still means SMO_FTP_TEXT_SIZE.
    ptCtx->dwOutSize = ptCmd->dwOutSize != 0 ? ptCmd->dwOutSize : SMO_FTP_TEXT_SIZE;
    if (ptCmd->iCode == SMO_FTP_LIST) {
        // A listing is text and goes as TYPE A whatever the caller set.
        ptCtx->tCmd.iAscii = 1;
        if (sizText == 0)
            std::snprintf(ptCtx->szTransfer, sizeof(ptCtx->szTransfer), "LIST\r\n");
        else
            std::snprintf(ptCtx->szTransfer, sizeof(ptCtx->szTransfer), "LIST %s\r\n", ptCmd->szText);
    } else {
        const char *pszRemote = ptCmd->szRemoteName;
        if (sizRemote == 0) {
            // With no remote name the last part of the local path is used: "out/app.bin" gives
            // "app.bin", "app.bin" stays, and "out/" gives an empty name, refused below.
            const char *pszSlash = std::strrchr(ptCmd->szText, '/');
            pszRemote = pszSlash != nullptr ? pszSlash + 1 : ptCmd->szText;
        }
        if (sizText == 0 || pszRemote[0] == '\0')
            return SMO_FTP_E_INVALID_ARG;
        std::snprintf(ptCtx->szTransfer, sizeof(ptCtx->szTransfer), "%s %s\r\n",
                      ptCmd->iCode == SMO_FTP_RETR ? "RETR" : "STOR", pszRemote);
        if (ptCmd->iCode != SMO_FTP_RETR) {
            // Opened before anything is sent, so a missing file leaves no empty one on the server.
            ptCtx->pFile = std::fopen(ptCmd->szText, "rb");
            if (ptCtx->pFile == nullptr)
                return SMO_FTP_E_LOCAL_FILE;
        }
    }
    ptCtx->tStepCmd.dwPassive = ptCtx->tCmd.dwPassive;
    ptCtx->tStepCmd.phSockControl = ptCmd->phSockControl;
    ptCtx->tStepCmd.iCode = SMO_FTP_CMD_TYPE;
    std::snprintf(ptCtx->tStepCmd.szText, sizeof(ptCtx->tStepCmd.szText), "%s", ptCtx->tCmd.iAscii == 1 ? "A" : "I");
    SCODE sc = SMO_SockFtpState1Ex(hScheAgent, ptToken, SMO_SockFtpState2_Typed, ptCtx, &ptCtx->tStepCmd,
                                   &ptCtx->tState1, nullptr);
    // Finish does not run after a failed start, so the upload file is closed here.
    if (sc != S_OK && ptCtx->pFile != nullptr) {
        std::fclose(ptCtx->pFile);
        ptCtx->pFile = nullptr;
    }
    return sc;
}

SCODE SMO_SockFtpState2(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                        const TSockFtpCmd *ptSockFtpCmd, char *pszPasvPwdOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSockFtpCmd);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(pszPasvPwdOut);
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TFtpState2Ctx), &pvCtx);
    if (sc == S_OK) {
        sc = SMO_SockFtpState2_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockFtpCmd, (TFtpState2Ctx *)pvCtx,
                                     pszPasvPwdOut, 0);
        if (sc != S_OK)
            ServerManager_FreeAndNull(&pvCtx);
    }
    return sc;
}

// Unlike in the Ex form for single commands, the output text is required: Begin empties it without
// a test. ptInternal must stay valid until the callback.
SCODE SMO_SockFtpState2Ex(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const TSockFtpCmd *ptSockFtpCmd, TSockFtpState2Internal *ptInternal, char *pszPasvPwdOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptInternal);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptSockFtpCmd);
    SDK_ASSERT(pszPasvPwdOut);
    return SMO_SockFtpState2_Begin(hScheAgent, ptToken, pfNotify, pvContext, ptSockFtpCmd,
                                   (TFtpState2Ctx *)(void *)ptInternal, pszPasvPwdOut, 1);
}
