// FTP transfers: the folder walk, the name check by listing, TYPE, the PASV or PORT data
// connection and the file or listing itself, run as steps of the worker in state 8.
// FTPClient_TransferFile blocks until the outcome is judged; FTPClient_AbortTransfer does not.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FTPClientPriv.h"
#include "oslayer/SocketOper.h"

// Both ends are included. ActiveSetup adds one before it binds, so a first draw of 46570 to 47579
// makes 46571 to 47580 the first port tried.
#define PORT_FIRST 46570
#define PORT_LAST 47580
// Upload blocks keep their size for the progress events; several go per pass.
#define UPLOAD_GROUP (44 * FTPCLIENT_CMD_SIZE)

// Shared by every client: consecutive active transfers take consecutive ports.
static std::mutex s_portLock;
// Last port bound with success, guarded by s_portLock. Zero means that no starting point has been
// drawn yet.
static uint16_t s_wLastPort = 0;

// Gives the client's own copy of the request. The copy is shallow: pvData still points at the
// caller's memory, which must stay valid until FTPClient_TransferFile returns.
static const TFTPTransferInfo *Info(const TFTPClientRec *c)
{
    return &c->tXfer;
}

// Any direction other than 1 counts as an upload, the same test that FTPClient_TransferFile uses
// when it checks its arguments.
static int IsUpload(const TFTPClientRec *c)
{
    return Info(c)->dwDirection != 1;
}

// Result and state are stored before FTPClient_CompleteCall, because the blocked
// FTPClient_TransferFile reads scResult as soon as its wait ends.
static void Complete(TFTPClientRec *c, SCODE sc)
{
    c->scResult = sc;
    c->dwState = FTPST_READY;
    FTPClient_CompleteCall(c);
}

// Reading starts only after a 1xx reply has moved step 5 to 6 or step 9 to 10. Step 6 reads for
// uploads too, as their name check also receives a listing.
int FTPClient_WantsDataRead(const TFTPClientRec *c)
{
    return c->dwStep == 6 || (c->dwStep == 10 && !IsUpload(c));
}

int FTPClient_WantsDataWrite(const TFTPClientRec *c)
{
    return c->dwStep == 10 && IsUpload(c);
}

// The server may connect at any moment from PORT until the end of the listing (4 to 6) or of the
// file (8 to 10). Step 7 is left out because it only waits for the reply to TYPE.
int FTPClient_WatchesListener(const TFTPClientRec *c)
{
    return (c->dwStep >= 4 && c->dwStep <= 6) || (c->dwStep >= 8 && c->dwStep <= 10);
}

static void NoDelay(int sock)
{
    int iOne = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
}

// Connects to the port the server named, at the address the control connection already
// reaches: a PASV reply naming another host is not followed.
static SCODE PassiveConnect(TFTPClientRec *c, uint16_t wPort)
{
    // A data socket left from the listing goes first. The new one is stored in sockData only once
    // connected, so a failure here leaves no half-open socket behind.
    FTPClient_CloseSocket(&c->sockData);
    uint32_t dwErr = 0;
    int sock = -1;
    if (SocketOper_Create(&sock, 0, 1, 0, 0, 0, &dwErr) != S_OK)
        return FTPCLIENT_E_CONNECTION;
    NoDelay(sock);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = c->dwPeerAddr;
    sa.sin_port = htons(wPort);
    c->dwPassiveAddr = c->dwPeerAddr;
    if (SocketOper_Connect(sock, (struct sockaddr *)&sa, sizeof(sa), &dwErr) != S_OK) {
        close(sock);
        return FTPCLIENT_E_CONNECT;
    }
    c->sockData = sock;
    return S_OK;
}

// Sets up the listener and sends PORT. FTPCLIENT_E_SEND_RETRY when PORT cannot be sent.
static SCODE ActiveSetup(TFTPClientRec *c)
{
    uint32_t dwErr = 0;
    int sock = -1;
    // The listing and the file each get their own listener, so the one from the listing is closed
    // before a new port is taken.
    FTPClient_CloseSocket(&c->sockListen);
    if (SocketOper_Create(&sock, 0, 1, 1, 0, 0, &dwErr) != S_OK)
        return FTPCLIENT_E_CONNECTION;
    uint16_t wPort;
    {
        // The lock is held through the whole search, so two clients cannot try the same port at
        // once or overwrite each other's last port.
        std::lock_guard<std::mutex> g(s_portLock);
        if (s_wLastPort == 0) {
            std::srand((unsigned)std::time(nullptr));
            s_wLastPort = (uint16_t)(PORT_FIRST + std::rand() % 1010);
        }
        // A port another program holds is stepped over, a few at most.
        SCODE scBind = S_OK;
        wPort = s_wLastPort;
        // Trying stops at the first success or at an error other than EADDRINUSE. After 47580 the
        // next port is 47581, which is past PORT_LAST and so becomes 46570.
        for (int iTry = 0; iTry < 16; iTry++) {
            wPort = (uint16_t)(wPort + 1);
            if (wPort > PORT_LAST)
                wPort = PORT_FIRST;
            dwErr = 0;
            scBind = SocketOper_BindListen(sock, wPort, 5, &dwErr);
            if (scBind == S_OK || dwErr != EADDRINUSE)
                break;
        }
        if (scBind != S_OK) {
            close(sock);
            return FTPCLIENT_E_LISTENER;
        }
        s_wLastPort = wPort;
    }
    c->sockListen = sock;
    c->wDataPort = wPort;
    FTPClient_CloseSocket(&c->sockData);
    c->dwDataCount = 0;
    struct sockaddr_in sa = {};
    socklen_t sl = sizeof(sa);
    // The address sent in PORT is the local end of the control connection, the one over which this
    // host already talks to the server.
    getsockname(c->sockCtrl, (struct sockaddr *)&sa, &sl);
    const uint8_t *a = (const uint8_t *)&sa.sin_addr.s_addr;
    // s_addr is in network order, so its bytes print in dotted order. The port goes out as high
    // and low byte: 46571 becomes 181,235, since 181 * 256 + 235 = 46571.
    int n = std::snprintf(c->szCmd, sizeof(c->szCmd), "PORT %d,%d,%d,%d,%d,%d\r\n", a[0], a[1], a[2], a[3], wPort >> 8,
                          wPort & 0xFF);
    return FTPClient_SendText(c, c->szCmd, (size_t)n);
}

// Step 3 or 7: ask for a data connection. Returns the handler's result.
static int AskDataConnection(TFTPClientRec *c, uint32_t dwNextStep)
{
    // The step is set before the command goes out, because FTPClient_TransferReply judges the
    // reply by dwStep alone.
    c->dwStep = dwNextStep;
    if (Info(c)->dwPassive == 1)
        return (int)FTPClient_SendText(c, "PASV\r\n", 6);
    SCODE sc = ActiveSetup(c);
    // A PORT that could not be sent is handed back without completing the call. Other failures
    // complete it here and return 0, as they are already reported.
    if (sc == FTPCLIENT_E_SEND_RETRY)
        return (int)sc;
    if (sc != S_OK)
        Complete(c, sc);
    return 0;
}

// Step 4 or 8, class 2: a passive connection is made; 0 when the next command may go.
static SCODE OpenPassive(TFTPClientRec *c, const char *r)
{
    // In active mode the 2xx to PORT is enough: the server connects later and
    // FTPClient_ServeListener takes that connection. In passive mode we must connect now, before
    // the listing or transfer command is sent.
    if (Info(c)->dwPassive != 1)
        return S_OK;
    uint16_t wPort = 0;
    if (FTPReply_ParsePasv(r, &wPort) != 0)
        return FTPCLIENT_E_PASV_REPLY;
    return PassiveConnect(c, wPort);
}

static int SendType(TFTPClientRec *c)
{
    // This sets the type for the file itself. The listing before it always ran under TYPE A, so
    // the type is sent again even when it is A.
    c->dwStep = 7;
    return Info(c)->dwType == 1 ? (int)FTPClient_SendText(c, "TYPE A\r\n", 8)
                                : (int)FTPClient_SendText(c, "TYPE I\r\n", 8);
}

static int SendTypeA(TFTPClientRec *c, uint32_t dwStep)
{
    c->dwStep = dwStep;
    return (int)FTPClient_SendText(c, "TYPE A\r\n", 8);
}

// Folder walk: the cursor marks the end of the part of the folder known to exist.
static int NextElement(TFTPClientRec *c)
{
    // With the cursor on the last character the whole folder exists and has been entered, so the
    // listing can begin. For "/a/b/c" with "/a/b" entered, the cursor is 3 and the end 5: "c" is
    // made and the cursor moves to 5.
    if (c->iPathCursor >= c->iPathEnd)
        return SendTypeA(c, 3);
    int iStart = c->iPathCursor + 1;
    // Steps over the separator. With the cursor at -1 it steps over a leading "/" as well, or the
    // search below would stop at once on an empty element.
    if (c->szFolder[iStart] == '/')
        iStart++;
    int iEnd = iStart;
    while (iEnd <= c->iPathEnd && c->szFolder[iEnd] != '/')
        iEnd++;
    char szElem[FTPCLIENT_PATH_SIZE];
    int n = iEnd - iStart;
    if (c->iPathCursor < 0) {
        // The first element keeps its leading "/".
        iStart = 0;
        n = iEnd;
    }
    std::memcpy(szElem, c->szFolder + iStart, (size_t)n);
    szElem[n] = '\0';
    // The cursor moves before the server has answered, so that EnterMade can find the new element
    // by looking back from it. A refused MKD ends the call, and the cursor is not used again.
    c->iPathCursor = iEnd - 1;
    c->dwStep = 1;
    return (int)FTPClient_SendCommand(c, "MKD %s\r\n", szElem);
}

static int WalkUp(TFTPClientRec *c)
{
    // Cuts one element off the part that was refused and tries the rest. For "/a/b/c" the cursor
    // goes from 5 to 3 and "/a/b" is tried, then from 3 to 1 and "/a" is tried.
    int i = c->iPathCursor;
    while (i > 0 && c->szFolder[i] != '/')
        i--;
    // No shorter ancestor is left, so the walk turns round and creates folders from the first
    // element on.
    if (i <= 0) {
        c->iPathCursor = -1;
        return NextElement(c);
    }
    c->iPathCursor = i - 1;
    char szAnc[FTPCLIENT_PATH_SIZE];
    std::memcpy(szAnc, c->szFolder, (size_t)i);
    szAnc[i] = '\0';
    c->dwStep = 0;
    return (int)FTPClient_SendCommand(c, "CWD %s\r\n", szAnc);
}

static int EnterMade(TFTPClientRec *c)
{
    // The element is entered by its own name because the session already stands in its parent.
    // Only the first element of an absolute folder keeps its "/", matching the name given to MKD.
    int iEnd = c->iPathCursor + 1;
    int iStart = iEnd;
    while (iStart > 0 && c->szFolder[iStart - 1] != '/')
        iStart--;
    char szElem[FTPCLIENT_PATH_SIZE];
    if (iStart == 1 && c->szFolder[0] == '/')
        iStart = 0;
    std::memcpy(szElem, c->szFolder + iStart, (size_t)(iEnd - iStart));
    szElem[iEnd - iStart] = '\0';
    c->dwStep = 2;
    return (int)FTPClient_SendCommand(c, "CWD %s\r\n", szElem);
}

static int SendListing(TFTPClientRec *c)
{
    // During a listing dwDataCount is the fill of pszListing, so it must start at zero before any
    // data arrives.
    c->dwDataCount = 0;
    c->dwStep = 5;
    const TFTPTransferInfo *t = Info(c);
    // A download without a name wants the folder's listing itself. In the other cases the listing
    // only tells whether the name exists.
    if (!IsUpload(c) && t->pszName[0] == '\0')
        return (int)FTPClient_SendText(c, "LIST\r\n", 6);
    return (int)FTPClient_SendCommand(c, "NLST %s\r\n", t->pszName);
}

static int SendTransfer(TFTPClientRec *c)
{
    const TFTPTransferInfo *t = Info(c);
    c->dwStep = 9;
    // The count changes meaning here: for an upload from memory it now holds the bytes already
    // sent.
    c->dwDataCount = 0;
    if (IsUpload(c))
        return (int)FTPClient_SendCommand(c, "STOR %s\r\n", t->pszName);
    // The listing was dealt with at step 6 and there is no file to fetch. NOOP draws a plain 2xx,
    // which step 9 turns into S_OK.
    if (t->pszName[0] == '\0')
        return (int)FTPClient_SendText(c, "NOOP\r\n", 6);
    return (int)FTPClient_SendCommand(c, "RETR %s\r\n", t->pszName);
}

static int JudgeListing(TFTPClientRec *c, const char *r)
{
    const TFTPTransferInfo *t = Info(c);
    int bClass2 = r[0] == '2';
    int bFound = 0;
    if (bClass2 && c->dwDataCount != 0) {
        // ReadData allocates one byte more than a full read can fill, so there is room for this
        // terminator.
        c->pszListing[c->dwDataCount] = '\0';
        // An empty name counts as found as soon as the listing holds any bytes. A 550 or an empty
        // listing leaves bFound at 0.
        bFound = FTPReply_ListingHasName(c->pszListing, c->dwDataCount, t->pszName);
        if (c->pfLocal == nullptr)
            c->pfEvent(c->pvContext, FTPCLIENT_EV_LISTING, c->pszListing);
    }
    c->dwDataCount = 0;
    // An existing remote name stops an upload only when dwReplace is 0. Otherwise uploads go on
    // whether or not the name was found, while a download needs it.
    if (IsUpload(c) && bFound && t->dwReplace == 0) {
        Complete(c, FTPCLIENT_E_EXISTS);
        return 0;
    }
    if (bFound || IsUpload(c))
        return SendType(c);
    Complete(c, FTPCLIENT_E_UNAVAILABLE);
    return 0;
}

// The walk's folder from the base and the caller's relative folder; the walk starts at its end.
static void TakeFolder(TFTPClientRec *c, const char *pszRelative)
{
    // The copy is needed because callers pass c->szFolder itself, and snprintf must not read from
    // the buffer it is writing.
    char szRel[FTPCLIENT_NAME_MAX + 1];
    std::snprintf(szRel, sizeof(szRel), "%s", pszRelative);
    size_t sizBase = std::strlen(c->szBase);
    // A "/" is put in only where the base lacks one: "/home/u" and "in/x" give "/home/u/in/x",
    // while "/" and "in/x" give "/in/x".
    std::snprintf(c->szFolder, sizeof(c->szFolder), "%s%s%s", c->szBase,
                  sizBase > 0 && c->szBase[sizBase - 1] == '/' ? "" : "/", szRel);
    c->iPathEnd = c->iPathCursor = (int)std::strlen(c->szFolder) - 1;
}

static int StartWalk(TFTPClientRec *c)
{
    // An empty folder has its end at -1. No CWD is sent, and the transfer uses the folder the
    // session is in.
    if (c->iPathEnd < 0)
        return SendTypeA(c, 3);
    c->dwStep = 0;
    // The whole path is tried first, so a folder that exists costs one command. The element by
    // element walk starts only after a 5xx.
    return (int)FTPClient_SendCommand(c, "CWD %s\r\n", c->szFolder);
}

// Step 12: the reply to the PWD that tells where relative folders start.
static int TakeBase(TFTPClientRec *c, const char *r)
{
    char szBase[FTPCLIENT_LINE_SIZE];
    // Only a 257 with a closed quoted name starting with "/" is accepted, such as 257 "/home/u".
    // Anything else could not serve as the front of an absolute path.
    if (std::strncmp(r, "257", 3) != 0 || FTPReply_QuotedFolder(r, szBase, sizeof(szBase)) != 0 || szBase[0] != '/') {
        Complete(c, FTPCLIENT_E_REPLY);
        return 0;
    }
    std::memcpy(c->szBase, szBase, sizeof(szBase));
    // Later relative folders are joined to this base at once in FTPClient_TransferFile, without
    // another PWD.
    c->bBaseKnown = 1;
    TakeFolder(c, c->szFolder);
    return StartWalk(c);
}

// Each reply is judged by the step its command set. A full run goes 12 (PWD, if needed), 0 (CWD),
// 1 and 2 for each folder made, 3 (TYPE A), 4 (data connection), 5 and 6 (listing), 7 (TYPE), 8
// (data connection), 9 and 10 (file). Step 11 waits for the end of an abort.
int FTPClient_TransferReply(TFTPClientRec *c, const char *r)
{
    // Tested ahead of the steps, as a server may close at any of them. The reply reader also hands
    // out a 421 of its own for an over-long line or an endless multi-line reply.
    if (std::strncmp(r, "421", 3) == 0) {
        FTPClient_DropConnection(c, FTPCLIENT_E_SERVICE_CLOSED);
        return 0;
    }
    char k = r[0];
    SCODE sc;
    switch (c->dwStep) {
    case 0:
        if (k == '2')
            return NextElement(c);
        // Must come before the general 5xx test, or a lost login would be taken for a missing
        // folder and start creating folders.
        if (std::strncmp(r, "530", 3) == 0) {
            Complete(c, FTPCLIENT_E_NOT_LOGGED_IN);
            return 0;
        }
        if (k == '5')
            return WalkUp(c);
        FTPClient_DropConnection(c, FTPCLIENT_E_SERVICE_CLOSED);
        return 0;
    case 1:
        if (k == '2')
            return EnterMade(c);
        Complete(c, FTPCLIENT_E_MKD);
        return 0;
    case 2:
        if (k == '2')
            return NextElement(c);
        Complete(c, FTPCLIENT_E_CWD);
        return 0;
    case 3:
        if (k == '2')
            return AskDataConnection(c, 4);
        Complete(c, FTPCLIENT_E_TYPE);
        return 0;
    case 4:
    case 8:
        if (k != '2') {
            Complete(c, FTPCLIENT_E_DATA_MODE);
            return 0;
        }
        sc = OpenPassive(c, r);
        if (sc != S_OK) {
            Complete(c, sc);
            return 0;
        }
        // OpenPassive leaves dwStep alone, so it still tells the listing's connection (4) from the
        // file's (8).
        return c->dwStep == 4 ? SendListing(c) : SendTransfer(c);
    case 5:
        if (k == '1') {
            c->dwStep = 6;
            return 0;
        }
        // For NLST a 550 means that the name does not exist. That is the answer an upload hopes
        // for, so it goes straight on to TYPE; a download ends here.
        if (std::strncmp(r, "550", 3) == 0) {
            FTPClient_CloseSocket(&c->sockData);
            if (!IsUpload(c)) {
                Complete(c, FTPCLIENT_E_UNAVAILABLE);
                return 0;
            }
            return SendType(c);
        }
        Complete(c, FTPCLIENT_E_LISTING);
        return 0;
    case 6:
        if (k == '2' || std::strncmp(r, "550", 3) == 0)
            return JudgeListing(c, r);
        Complete(c, FTPCLIENT_E_LISTING);
        return 0;
    case 7:
        if (k == '2')
            return AskDataConnection(c, 8);
        Complete(c, FTPCLIENT_E_TYPE);
        return 0;
    case 9:
        // The 1xx opens the data phase. The NOOP of a listing request has none, so its 2xx is
        // judged directly below.
        if (k == '1') {
            c->dwStep = 10;
            return 0;
        }
        Complete(c, k == '2' && !c->bLocalError ? S_OK : FTPCLIENT_E_TRANSFER);
        return 0;
    // The server's 2xx covers only its own side. A failed local write or upload block recorded in
    // bLocalError still makes the transfer a failure.
    case 10: Complete(c, k == '2' && !c->bLocalError ? S_OK : FTPCLIENT_E_TRANSFER); return 0;
    case 12: return TakeBase(c, r);
    case 11:
        // 426 or 451 end the transfer itself; the answer to ABOR follows them.
        if (k == '4' && (std::strncmp(r, "426", 3) == 0 || std::strncmp(r, "451", 3) == 0))
            return 0;
        // bOverLimit is tested first because the size limit uses the same ABOR path: the caller
        // should learn of the limit, not of an abort it never asked for.
        Complete(c, c->bOverLimit ? FTPCLIENT_E_TOO_LARGE : k == '2' ? FTPCLIENT_S_ABORTED : FTPCLIENT_E_ABORT_REFUSED);
        // A server may still answer for the transfer (225, 226): the NOOP's reply marks the end.
        if (FTPClient_SendText(c, "NOOP\r\n", 6) == S_OK)
            c->bSyncPending = 1;
        return 0;
    default: return 0;
    }
}

// ---------------------------------------------------------------- data socket

static void DataFailed(TFTPClientRec *c, int iErr)
{
    // These two errors give up the control connection as well. Other errors end just this transfer
    // and leave the session logged in.
    if (iErr == ENETDOWN || iErr == ENOBUFS) {
        // The network went away under us: say so; the worker stays for a new connect.
        FTPClient_DropConnection(c, FTPCLIENT_E_CONNECTION);
        c->pfEvent(c->pvContext, FTPCLIENT_EV_NETDOWN, nullptr);
        return;
    }
    FTPClient_CloseSocket(&c->sockData);
    FTPClient_CloseSocket(&c->sockListen);
    Complete(c, FTPCLIENT_E_CONNECTION);
}

static int ReadData(TFTPClientRec *c)
{
    // The number of reads per pass is bounded, so a fast server cannot keep the worker from its
    // control connection and the abort check.
    for (int iRound = 0; iRound < 16; iRound++) {
        uint8_t *pbyInto;
        size_t sizRoom;
        if (c->dwStep == 6) {
            uint32_t dwMax = g_dwFtpListingMax;
            // Reaching the limit is enough to be refused. The room below is cut to what the limit
            // leaves, so the count never goes past it.
            if (c->dwDataCount >= dwMax) {
                // Longer than any listing we keep: refuse it rather than judge half of it.
                FTPClient_CloseSocket(&c->sockData);
                Complete(c, FTPCLIENT_E_LISTING);
                return 1;
            }
            // Makes room for one full read and the terminator. If realloc fails, the old buffer
            // remains valid and still belongs to the client.
            if (c->dwListingCap < c->dwDataCount + FTPCLIENT_IO_SIZE + 1) {
                uint32_t dwCap = c->dwDataCount + FTPCLIENT_IO_SIZE + 1;
                char *p = (char *)std::realloc(c->pszListing, dwCap);
                if (p == nullptr) {
                    FTPClient_CloseSocket(&c->sockData);
                    Complete(c, FTPCLIENT_E_NOMEM);
                    return 1;
                }
                c->pszListing = p;
                c->dwListingCap = dwCap;
            }
            pbyInto = (uint8_t *)c->pszListing + c->dwDataCount;
            sizRoom = dwMax - c->dwDataCount;
            if (sizRoom > FTPCLIENT_IO_SIZE)
                sizRoom = FTPCLIENT_IO_SIZE;
        } else {
            pbyInto = c->pbyIo;
            sizRoom = FTPCLIENT_IO_SIZE;
        }
        ssize_t n = recv(c->sockData, pbyInto, sizRoom, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return 1;
            DataFailed(c, errno);
            return 1;
        }
        // The server closed its end, so all data has arrived. Success is still decided by the
        // final reply on the control connection.
        if (n == 0) {
            FTPClient_CloseSocket(&c->sockData);
            return 1;
        }
        if (c->dwStep == 6) {
            c->dwDataCount += (uint32_t)n;
        } else {
            // Checked before the write, so a block that crosses the limit never reaches the file:
            // with a limit of 1000 and 900 received, a block of 200 makes 1100 and is dropped.
            // Zero means no limit.
            if (Info(c)->dwMaxBytes != 0 && c->qwReceived + (uint64_t)n > Info(c)->dwMaxBytes) {
                // An endless RETR must not fill the disk: the abort check of this pass sends ABOR.
                c->bOverLimit = 1;
                c->dwAbort = 1;
                return 1;
            }
            c->qwReceived += (uint64_t)n;
            // After one failed write nothing more is written, but reading goes on so that the
            // server can finish and send its final reply.
            if (c->pfLocal != nullptr && !c->bLocalError && std::fwrite(pbyInto, 1, (size_t)n, c->pfLocal) != (size_t)n)
                c->bLocalError = 1;
        }
        c->bServedData = 1;
    }
    return 1;
}

// The call learns at once; the client stays in the transfer until the server's final reply.
static int BlockFailed(TFTPClientRec *c)
{
    FTPClient_CloseSocket(&c->sockData);
    c->bLocalError = 1;
    Complete(c, FTPCLIENT_E_UPLOAD_BLOCK);
    // Complete has set the state to FTPST_READY. It is set back because the server still owes its
    // reply to STOR, which step 10 must take.
    c->dwState = FTPST_TRANSFER;
    return 1;
}

static int WriteData(TFTPClientRec *c)
{
    const TFTPTransferInfo *t = Info(c);
    for (int iRound = 0; iRound < 16 && c->sockData >= 0; iRound++) {
        const uint8_t *p;
        size_t n;
        int bLast = 0;
        if (t->dwStorage == 1) {
            if (c->pfLocal == nullptr) {
                FTPClient_CloseSocket(&c->sockData);
                return 1;
            }
            // pbyIo must hold at least UPLOAD_GROUP bytes. A short read is the end of the file or
            // an error, told apart by ferror. A file of exactly UPLOAD_GROUP bytes needs a second
            // read of 0 bytes, which sets bLast and sends nothing.
            n = std::fread(c->pbyIo, 1, UPLOAD_GROUP, c->pfLocal);
            if (n < UPLOAD_GROUP) {
                if (std::ferror(c->pfLocal))
                    return BlockFailed(c);
                bLast = 1;
            }
            p = c->pbyIo;
        } else {
            size_t sizLeft = t->dwLength - c->dwDataCount;
            n = sizLeft > FTPCLIENT_IO_SIZE ? FTPCLIENT_IO_SIZE : sizLeft;
            bLast = c->dwDataCount + n >= t->dwLength;
            p = (const uint8_t *)t->pvData + c->dwDataCount;
        }
        size_t sizDone = 0;
        uint32_t dwWaits = 0;
        // send may take only a part, so the loop goes on from sizDone until the block is out.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        while (sizDone < n) {
            ssize_t w = send(c->sockData, p + sizDone, n - sizDone, MSG_NOSIGNAL);
            if (w > 0) {
                sizDone += (size_t)w;
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return BlockFailed(c);
            // The socket is full: wait for room without the retry limit's long sleeps.
            struct pollfd pfd = {c->sockData, POLLOUT, 0};
            // Only full 100 ms waits without room are counted, starting anew for each block. With
            // a retry limit of 50 the 51st such wait gives up, after about 5.1 seconds.
            if (poll(&pfd, 1, 100) == 0 && ++dwWaits > g_dwFtpSendRetries)
                return BlockFailed(c);
        }
        if (t->dwStorage == 1) {
            // One event goes out per FTPCLIENT_CMD_SIZE bytes, with a smaller last one for the
            // rest. The size travels as the pointer value itself and must not be dereferenced.
            for (size_t sizOff = 0; sizOff < n; sizOff += FTPCLIENT_CMD_SIZE) {
                size_t sizBlock = n - sizOff < FTPCLIENT_CMD_SIZE ? n - sizOff : FTPCLIENT_CMD_SIZE;
                c->pfEvent(c->pvContext, FTPCLIENT_EV_PROGRESS, (void *)(uintptr_t)sizBlock);
            }
        } else {
            c->dwDataCount += (uint32_t)n;
        }
        c->bServedData = 1;
        // Closing the data connection is what tells the server that the file is complete.
        if (bLast) {
            FTPClient_CloseSocket(&c->sockData);
            return 1;
        }
    }
    return 1;
}

int FTPClient_ServeData(TFTPClientRec *c, short sRevents)
{
    if (FTPClient_WantsDataRead(c) && (sRevents & (POLLIN | POLLERR | POLLHUP)))
        return ReadData(c);
    if (FTPClient_WantsDataWrite(c) && (sRevents & (POLLOUT | POLLERR | POLLHUP))) {
        // On a reading socket an error or hang-up still goes to recv, which returns any data left
        // before the error. For an upload there is nothing to collect, so the transfer ends at
        // once.
        if (sRevents & POLLERR) {
            DataFailed(c, ECONNRESET);
            return 1;
        }
        return WriteData(c);
    }
    return 0;
}

void FTPClient_ServeListener(TFTPClientRec *c)
{
    struct sockaddr_in sa = {};
    int sock = -1;
    uint32_t dwErr = 0;
    SCODE sc = SocketOper_Accept(c->sockListen, &sock, &sa, &dwErr);
    if (sc == SOCKOPER_S_WOULDBLOCK)
        return;
    if (sc != S_OK) {
        FTPClient_CloseSocket(&c->sockListen);
        Complete(c, FTPCLIENT_E_ACCEPT);
        return;
    }
    // The listener stays open after a stranger is turned away, so the server can still connect.
    if (sa.sin_addr.s_addr != c->dwPeerAddr) {
        // Only the server we log in to may bring or take our data.
        close(sock);
        return;
    }
    FTPClient_CloseSocket(&c->sockData);
    SocketOper_SetOptions(sock, 1, 0, 0);
    NoDelay(sock);
    c->sockData = sock;
    // One connection is expected per PORT. With the listener closed, a later connection cannot
    // replace the data socket in use.
    FTPClient_CloseSocket(&c->sockListen);
}

void FTPClient_CheckAbort(TFTPClientRec *c)
{
    // dwAbort stays at 1 until the call returns, so the test for step 11 keeps a second ABOR from
    // being sent on the next pass.
    if (c->dwAbort != 1 || c->dwState != FTPST_TRANSFER || c->dwStep == 11)
        return;
    if (c->dwStep == 6 || (c->dwStep == 10 && !IsUpload(c))) {
        if (FTPClient_SendText(c, "ABOR\r\n", 6) != S_OK) {
            FTPClient_DropConnection(c, FTPCLIENT_E_CONNECTION);
            return;
        }
        c->dwStep = 11;
        // The data is no longer wanted; the server's replies come on the control connection.
        FTPClient_CloseSocket(&c->sockData);
        return;
    }
    // An upload sends no ABOR: closing the data connection stops it, and step 11 takes the
    // server's answer.
    if (c->dwStep == 10) {
        c->dwStep = 11;
        FTPClient_CloseSocket(&c->sockData);
        return;
    }
    Complete(c, FTPCLIENT_S_ABORTED);
}

// ---------------------------------------------------------------- the call

// A download's local file: a new one beside the target, so that a transfer that fails (a missing
// remote name, a cut connection, a size limit) leaves the target as it was. It takes the
// target's mode and owner. A target that is no regular file (a device, a pipe) is written as it is.
static FILE *OpenDownload(const char *pszTarget, std::string *pstrPart)
{
    // An empty name tells the caller that the stream writes straight to the target, so there is
    // nothing to rename or delete afterwards.
    pstrPart->clear();
    struct stat st;
    int bExists = stat(pszTarget, &st) == 0;
    if (bExists && !S_ISREG(st.st_mode))
        return std::fopen(pszTarget, "wb");
    static std::atomic<uint32_t> s_dwPart(0);
    for (int iTry = 0; iTry < 100; iTry++) {
        // The file lies in the target's folder so that the final rename stays within one file
        // system. For "/tmp/a.bin" in process 1234 the first name is "/tmp/a.bin.1234-0.part".
        std::string strPart = std::string(pszTarget) + "." + std::to_string(getpid()) + "-" +
                              std::to_string(s_dwPart.fetch_add(1)) + ".part";
        // O_EXCL refuses a name that already exists, so a file left by an earlier run is never
        // overwritten. EEXIST moves on to the next number.
        int fd = open(strPart.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        if (bExists) {
            // Best effort: a file we may not give away stays ours.
            if (fchmod(fd, st.st_mode & 07777) != 0) {
            }
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            }
        }
        FILE *pf = fdopen(fd, "wb");
        // fdopen takes over the descriptor only on success, so here both the descriptor and the
        // new file have to be removed by hand.
        if (pf == nullptr) {
            close(fd);
            unlink(strPart.c_str());
            return nullptr;
        }
        *pstrPart = strPart;
        return pf;
    }
    return nullptr;
}

SCODE FTPClient_TransferFile(TFTPClient c, const TFTPTransferInfo *t)
{
    if (c == nullptr || t == nullptr)
        return FTPCLIENT_E_INVALID_ARG;
    // Clears an abort left from an earlier call, which would otherwise end this transfer on the
    // first pass.
    c->dwAbort = 0;
    if (t->pszName == nullptr || t->pszLocalPath == nullptr || t->pszFolder == nullptr ||
        std::strlen(t->pszName) > FTPCLIENT_NAME_MAX || std::strlen(t->pszFolder) > FTPCLIENT_NAME_MAX ||
        !FTPClient_TextOk(t->pszName, FTPCLIENT_NAME_MAX) || !FTPClient_TextOk(t->pszFolder, FTPCLIENT_NAME_MAX))
        return FTPCLIENT_E_INVALID_ARG;
    if (t->dwDirection != 1 && t->pszName[0] == '\0')
        return FTPCLIENT_E_INVALID_ARG;
    // A download of a file needs somewhere to put it.
    if (t->dwDirection == 1 && t->pszName[0] != '\0' && (t->dwStorage != 1 || t->pszLocalPath[0] == '\0'))
        return FTPCLIENT_E_INVALID_ARG;
    if (t->dwStorage != 1 && t->dwDirection != 1 && (t->pvData == nullptr || t->dwLength == 0))
        return FTPCLIENT_E_INVALID_ARG;
    // Held from the state check until dwWaiting is set, so two callers cannot both find the client
    // free.
    OSMutex_Lock(c->hLock);
    uint32_t s = c->dwState;
    SCODE sc = s <= FTPST_CONNECTING                  ? FTPCLIENT_E_NOT_CONNECTED
               : (s >= FTPST_COMMAND || c->dwWaiting) ? FTPCLIENT_E_BUSY
                                                      : S_OK;
    if (sc != S_OK) {
        OSMutex_Unlock(c->hLock);
        return sc;
    }
    FILE *pf = nullptr;
    std::string strPart;  // a download's new file beside the target
    if (t->dwStorage == 1 && t->pszLocalPath[0] != '\0') {
        pf = t->dwDirection == 1 ? OpenDownload(t->pszLocalPath, &strPart) : std::fopen(t->pszLocalPath, "rb");
        if (pf == nullptr) {
            OSMutex_Unlock(c->hLock);
            return FTPCLIENT_E_LOCAL_FILE;
        }
    }
    c->pfLocal = pf;
    c->bLocalError = 0;
    c->qwReceived = 0;
    c->bOverLimit = 0;
    // The caller's folder text stays as it was; the walk works on a copy.
    std::snprintf(c->szFolder, sizeof(c->szFolder), "%s", t->pszFolder);
    size_t n = std::strlen(c->szFolder);
    if (n > 0 && c->szFolder[n - 1] == '/')
        c->szFolder[--n] = '\0';
    if (n >= 2 && c->szFolder[0] == '~' && c->szFolder[1] == '/') {
        // Moving n bytes from the second character on takes the terminating NUL along.
        std::memmove(c->szFolder, c->szFolder + 1, n);
        n--;
    }
    // A folder starting with "~" is not joined to the base but sent as it stands, leaving its
    // meaning to the server.
    int bRelative = n > 0 && c->szFolder[0] != '/' && c->szFolder[0] != '~';
    if (bRelative && c->bBaseKnown)
        TakeFolder(c, c->szFolder);
    std::snprintf(c->szName, sizeof(c->szName), "%s", t->pszName);
    // After the copy the text pointers are turned to the client's own buffers, so the worker sees
    // the trimmed folder and not the caller's text.
    c->tXfer = *t;
    c->tXfer.pszName = c->szName;
    c->tXfer.pszFolder = c->szFolder;
    c->tXfer.pszLocalPath = "";
    c->dwState = FTPST_TRANSFER;
    c->pvRequest = t;
    // If the base is still unknown these values are provisional: TakeBase has TakeFolder compute
    // them again for the joined path.
    c->iPathEnd = c->iPathCursor = (int)std::strlen(c->szFolder) - 1;
    c->dwDataCount = 0;
    if (bRelative && !c->bBaseKnown) {
        c->dwStep = 12;
        sc = FTPClient_SendText(c, "PWD\r\n", 5);
    } else {
        sc = (SCODE)StartWalk(c);
    }
    if (sc != S_OK) {
        OSMutex_Unlock(c->hLock);
        FTPClient_DropConnection(c, FTPCLIENT_E_CONNECTION);
        // Nobody waits on hDone on this path, so the result is set here instead of being read from
        // scResult.
        sc = FTPCLIENT_E_CONNECTION;
    } else {
        FTPClient_Stamp(c);
        c->dwWaiting = 1;
        // The wait can last as long as the transfer, so the lock is released first and taken again
        // for the clean-up.
        OSMutex_Unlock(c->hLock);
        OSSemaphore_Wait(c->hDone, OSWAIT_FOREVER);
        sc = c->scResult;
    }
    OSMutex_Lock(c->hLock);
    if (c->pfLocal != nullptr) {
        // fclose writes out what stdio still holds, so a full disk may show only here. It must
        // come before the rename, or a cut file could replace the target.
        if (std::fclose(c->pfLocal) != 0 && t->dwDirection == 1 && sc == S_OK)
            sc = FTPCLIENT_E_TRANSFER;
        c->pfLocal = nullptr;
    }
    if (c->bLocalError && sc == S_OK)
        sc = FTPCLIENT_E_TRANSFER;
    if (!strPart.empty()) {
        // rename puts the finished file in place of the target in one step. If it fails, sc is no
        // longer S_OK and the new file is deleted below.
        if (sc == S_OK && std::rename(strPart.c_str(), t->pszLocalPath) != 0)
            sc = FTPCLIENT_E_LOCAL_FILE;
        if (sc != S_OK)
            unlink(strPart.c_str());
    }
    c->pvRequest = nullptr;
    OSMutex_Unlock(c->hLock);
    c->dwAbort = 0;
    return sc;
}

SCODE FTPClient_AbortTransfer(TFTPClient c)
{
    if (c == nullptr)
        return FTPCLIENT_E_INVALID_ARG;
    uint32_t s = c->dwState;
    if (s == FTPST_READY)
        return FTPCLIENT_S_NOTHING_TO_ABORT;
    if (s != FTPST_TRANSFER)
        return FTPCLIENT_E_NO_TRANSFER;
    // Only raises the flag; FTPClient_CheckAbort acts on it. S_OK therefore means that the abort
    // was requested, and its outcome is what the blocked FTPClient_TransferFile returns.
    c->dwAbort = 1;
    return S_OK;
}
