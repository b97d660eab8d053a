// The four HTTP device-information readers and their machinery: one request,
// the reply body into a 10240-byte buffer (a longer body is cut there and
// parsed as far as it arrived), then the reader's parser. Steps and the one
// completion run on the scheduler thread; the entry does not block.
#include <cstdio>
#include <cstring>

#include "SMO_GetDeviceInfoPriv.h"
#include "sdkcommon/ByteCursor.h"
#include "servermanager/SMO_Connection.h"

// Fetches one HTTP reply and turns it into device information, with a heap context that carries
// the state from callback to callback. DevInfo_StartHttpReader creates the context and sends the
// request; DevInfoHttp_OnRequested and DevInfoHttp_OnRead then feed DevInfoHttp_ReadMore until the
// body is complete or the buffer is full. Every path after a successful start ends in
// DevInfoHttp_Finish, which parses, closes the socket, frees the context and notifies once.
// Nothing may use the context after that call.
typedef struct TDevInfoHttpCtx {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    EDevInfoReader eReader;
    THttpReq tReq;
    THttpReqOut tOut;
    // Filled in by SMO_HttpRequest through tOut.phTarget; closed in DevInfoHttp_Finish.
    TSocketObject *hSock;
    TDeviceInfoOut *ptOut;
    // Bytes of the body stored so far; also the offset where the next read writes.
    uint32_t dwReceived;
    // The extra byte leaves room for the terminator when the body fills the whole buffer.
    char abyReply[DEVINFO_REPLY_SIZE + 1];
} TDevInfoHttpCtx;

typedef struct TParamNames {
    const char *pszVersion;
    const char *pszResetIp;
    const char *pszFtpPort;
    const char *pszSerial;
} TParamNames;

// Index 0 is the RX dialect, index 1 Quillon. The names must match those asked for in s_apszQuery,
// or the parser looks for values the device was not asked to send.
static const TParamNames s_atParamNames[2] = {
    {"system_info_firmwareversion", "network_resetip", "network_ftp_port", "system_info_serialnumber"},
    {"system_firmwareversion", "network_resetip", "network_localftpport", "system_serialnumber"},
};

// A value of 1 to 5 decimal digits and nothing else, at most dwMax. 0 or -1.
static int DevInfo_ToUInt(const char *pszValue, unsigned long dwMax, unsigned long *pdwOut)
{
    TByteCursor tNum;
    ByteCursor_Init(&tNum, pszValue, std::strlen(pszValue));
    // Five digits are enough for the largest limit used here, 65535; a value such as 99999 passes
    // the digit count but fails the limit.
    return ByteCursor_ToUInt(&tNum, 5, dwMax, pdwOut);
}

// Reads version, address flag, FTP port and serial number in that order and stops at the first one
// missing or malformed. Fields read before the failure stay in the record, so the output counts
// only when 0 is returned.
SCODE DevInfo_ParseParamReply(const char *pszReply, size_t dwLength, int bQuillon, TDeviceInfoOut *ptOut)
{
    SCODE sc = S_OK;
    const TParamNames *ptNames = &s_atParamNames[bQuillon ? 1 : 0];
    // Head and tail are the text around a value. In RX form network_ftp_port='21' and a line end
    // yield 21; in Quillon form the same value reads network_localftpport = 21.
    const char *pszHead = bQuillon ? " = " : "='";
    const char *pszTail = bQuillon ? "\r\n" : "'\r\n";
    char szValue[32];
    unsigned long dwNum = 0;
    sc = Upgrade_GetConfigValue(pszReply, dwLength, ptNames->pszVersion, ptOut->szVersion, sizeof(ptOut->szVersion),
                                pszHead, pszTail);
    if (sc == S_OK) {
        // At most one character; a value of 0 means the address is kept.
        sc = Upgrade_GetConfigValue(pszReply, dwLength, ptNames->pszResetIp, szValue, 2, pszHead, pszTail);
        if (sc == S_OK && DevInfo_ToUInt(szValue, 9, &dwNum) != 0)
            sc = DEVINFO_E_NOT_FOUND;
        // The flag is inverted: a reply of 0 gives iAddressKept 1, any other digit gives 0.
        if (sc == S_OK)
            ptOut->iAddressKept = dwNum == 0 ? 1 : 0;
    }
    if (sc == S_OK) {
        sc =
            Upgrade_GetConfigValue(pszReply, dwLength, ptNames->pszFtpPort, szValue, sizeof(szValue), pszHead, pszTail);
        if (sc == S_OK && DevInfo_ToUInt(szValue, 65535, &dwNum) != 0)
            sc = DEVINFO_E_NOT_FOUND;
        // The limit of 65535 above keeps this cast in range.
        if (sc == S_OK)
            ptOut->iFtpPort = (int32_t)dwNum;
    }
    if (sc == S_OK)
        sc = Upgrade_GetConfigValue(pszReply, dwLength, ptNames->pszSerial, ptOut->szSerial, sizeof(ptOut->szSerial),
                                    pszHead, pszTail);
    return sc;
}

// The serial number is not among the fields passed to the parser, so szSerial keeps what it held
// before.
SCODE DevInfo_ParseConfigKinds(const char *pszText, size_t dwLength, TDeviceInfoOut *ptOut)
{
    SCODE sc = DEVINFO_E_NOT_FOUND;
    for (int iKind = 0; iKind <= 2; ++iKind) {
        sc =
            Upgrade_ParseConfigText(pszText, dwLength, ptOut->szVersion, &ptOut->iAddressKept, &ptOut->iFtpPort, iKind);
        if (sc == S_OK)
            break;
    }
    return sc;
}

// The single end of a started reader. A transport failure skips the parser and is passed on as it
// is; after a good transfer the parser's code becomes the result.
static void DevInfoHttp_Finish(TDevInfoHttpCtx *ptCtx, SCODE sc)
{
    if (sc == S_OK) {
        // dwReceived is at most DEVINFO_REPLY_SIZE, so this index stays inside the buffer.
        ptCtx->abyReply[ptCtx->dwReceived] = '\0';
        if (ptCtx->eReader == DEVINFO_READER_RX || ptCtx->eReader == DEVINFO_READER_QUILLON)
            sc = DevInfo_ParseParamReply(ptCtx->abyReply, ptCtx->dwReceived, ptCtx->eReader == DEVINFO_READER_QUILLON,
                                         ptCtx->ptOut);
        else
            sc = DevInfo_ParseConfigKinds(ptCtx->abyReply, ptCtx->dwReceived, ptCtx->ptOut);
    }
    if (ptCtx->hSock != nullptr)
        SocketObject_Close(&ptCtx->hSock);
    // Everything the callback needs is copied to locals first, because the context is freed before
    // the call. The callback may start the next reader or wake the blocked caller.
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, 0, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    void *pv = ptCtx;
    ServerManager_FreeAndNull(&pv);
    pfNotify(&tInfo);
}

static int DevInfoHttp_OnRead(TSMONotifyInfo *ptInfo);

// The next body read, or the end when the buffer or the announced length is reached.
static void DevInfoHttp_ReadMore(TDevInfoHttpCtx *ptCtx)
{
    uint32_t dwRoom = DEVINFO_REPLY_SIZE - ptCtx->dwReceived;
    // An announced length of 0 ends the transfer here without a read. With no announced length,
    // reading goes on until the data ends or the buffer is full.
    int bAllThere = ptCtx->tOut.bHasContentLength && ptCtx->dwReceived >= ptCtx->tOut.dwContentLength;
    if (dwRoom == 0 || bAllThere) {
        DevInfoHttp_Finish(ptCtx, S_OK);
        return;
    }
    // The subtraction cannot wrap, because the test above already returned when dwReceived had
    // reached the length. With 1000 of 3000 announced bytes stored, the room of 9240 shrinks to
    // 2000.
    if (ptCtx->tOut.bHasContentLength && ptCtx->tOut.dwContentLength - ptCtx->dwReceived < dwRoom)
        dwRoom = ptCtx->tOut.dwContentLength - ptCtx->dwReceived;
    SCODE sc = SocketObject_Read(ptCtx->hSock, ptCtx->ptToken, DevInfoHttp_OnRead, ptCtx, dwRoom,
                                 (uint8_t *)ptCtx->abyReply + ptCtx->dwReceived, 1);
    // End of data reported by the call itself is a normal end of the body, so what was stored is
    // parsed.
    if (sc == SCHED_E_END_OF_DATA)
        DevInfoHttp_Finish(ptCtx, S_OK);
    else if (sc != S_OK)
        DevInfoHttp_Finish(ptCtx, sc);
}

static int DevInfoHttp_OnRead(TSMONotifyInfo *ptInfo)
{
    TDevInfoHttpCtx *ptCtx = (TDevInfoHttpCtx *)ptInfo->pvContext;
    if (ptInfo->scResult == S_OK) {
        ptCtx->dwReceived += ptInfo->dwData1;
        DevInfoHttp_ReadMore(ptCtx);
    } else if (ptInfo->scResult == SCHED_E_END_OF_DATA) {
        // At end of data the last byte count is taken from dwData2, not dwData1. A body shorter
        // than announced is still parsed.
        ptCtx->dwReceived += ptInfo->dwData2;
        DevInfoHttp_Finish(ptCtx, S_OK);
    } else {
        DevInfoHttp_Finish(ptCtx, ptInfo->scResult);
    }
    return 0;
}

// On success the socket stands at the start of the body. Body bytes that came in with the header
// were handed back to the socket object, so the first read finds them.
static int DevInfoHttp_OnRequested(TSMONotifyInfo *ptInfo)
{
    TDevInfoHttpCtx *ptCtx = (TDevInfoHttpCtx *)ptInfo->pvContext;
    if (ptInfo->scResult != S_OK)
        DevInfoHttp_Finish(ptCtx, ptInfo->scResult);
    else
        DevInfoHttp_ReadMore(ptCtx);
    return 0;
}

// eReader must be one of the four HTTP readers, as it indexes both tables below. Any result but 0
// means the context is already freed and pfNotify will not be called.
SCODE DevInfo_StartHttpReader(EDevInfoReader eReader, TSchedulerAgent *hScheAgent, TStateToken *ptToken,
                              PFSMONotify pfNotify, void *pvContext, const THttpReq *ptHttpReq,
                              TDeviceInfoOut *ptDeviceInfoOut)
{
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptToken);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(ptHttpReq);
    SDK_ASSERT(ptDeviceInfoOut);
    static const char *const s_apszPath[4] = {"/cgi-bin/admin/getparam.cgi", "/cgi-bin/admin/getparam.cgi",
                                              "/cgi-bin/admin/configfile.cgi", "/setup/parafile.html"};
    static const char *const s_apszQuery[4] = {
        "?system_info_firmwareversion&network_resetip&network_ftp_port&system_info_serialnumber",
        "?system_firmwareversion&network_resetip&network_localftpport&system_serialnumber", "", ""};
    SCODE sc = S_OK;
    void *pv = nullptr;
    sc = ServerManager_MallocZero(sizeof(TDevInfoHttpCtx), &pv);
    if (sc != S_OK)
        return sc;
    TDevInfoHttpCtx *ptCtx = (TDevInfoHttpCtx *)pv;
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->eReader = eReader;
    ptCtx->ptOut = ptDeviceInfoOut;
    // The reader works on its own copy, so the caller's request keeps its path and query and can
    // serve the next reader.
    std::memcpy(&ptCtx->tReq, ptHttpReq, sizeof(THttpReq));
    std::snprintf(ptCtx->tReq.szPath, sizeof(ptCtx->tReq.szPath), "%s", s_apszPath[eReader]);
    std::snprintf(ptCtx->tReq.szQuery, sizeof(ptCtx->tReq.szQuery), "%s", s_apszQuery[eReader]);
    ptCtx->tReq.pszExtQuery = nullptr;
    ptCtx->tReq.dwPost = 0;
    // The request writes the connected socket straight into the context, where DevInfoHttp_Finish
    // can close it.
    ptCtx->tOut.phTarget = &ptCtx->hSock;
    ptDeviceInfoOut->szVersion[0] = '\0';
    ptDeviceInfoOut->iAddressKept = 0;
    // After a successful start the scheduler thread may finish and free the context at any moment,
    // so only sc is used from here on.
    sc = SMO_HttpRequest(hScheAgent, ptToken, DevInfoHttp_OnRequested, ptCtx, &ptCtx->tReq, &ptCtx->tOut);
    if (sc != S_OK)
        ServerManager_FreeAndNull(&pv);
    return sc;
}

// SMO_RXGetDeviceInfo: the getparam CGI with name='value' reply lines.
SCODE SMO_RXGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                          const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut)
{
    return DevInfo_StartHttpReader(DEVINFO_READER_RX, hScheAgent, ptToken, pfNotify, pvContext, ptHttpReq,
                                   ptDeviceInfoOut);
}

// SMO_QuillonGetDeviceInfo: the getparam CGI with the other platform's names and "name = value" lines.
SCODE SMO_QuillonGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                               const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut)
{
    // The reader value selects both the query sent and the dialect the reply is parsed with.
    return DevInfo_StartHttpReader(DEVINFO_READER_QUILLON, hScheAgent, ptToken, pfNotify, pvContext, ptHttpReq,
                                   ptDeviceInfoOut);
}

// SMO_CfgFileGetDeviceInfo: the device's configuration file over HTTP, read as a tagged configuration text.
SCODE SMO_CfgFileGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                               const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut)
{
    return DevInfo_StartHttpReader(DEVINFO_READER_CFGFILE, hScheAgent, ptToken, pfNotify, pvContext, ptHttpReq,
                                   ptDeviceInfoOut);
}

// SMO_ParaFileGetDeviceInfo: the device's parameter page over HTTP, read as a tagged configuration text.
SCODE SMO_ParaFileGetDeviceInfo(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify,
                                void *pvContext, const THttpReq *ptHttpReq, TDeviceInfoOut *ptDeviceInfoOut)
{
    // Differs from the configuration file reader only in the path requested; both replies go
    // through DevInfo_ParseConfigKinds.
    return DevInfo_StartHttpReader(DEVINFO_READER_PARAFILE, hScheAgent, ptToken, pfNotify, pvContext, ptHttpReq,
                                   ptDeviceInfoOut);
}
