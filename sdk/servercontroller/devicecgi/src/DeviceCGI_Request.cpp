// The two request primitives of the older-generation engine, both through
// the context's request pool: an HTTP GET or POST (blocking, optionally
// reading the reply into the slot, or started for the step machines) and an
// FTP log-in. Codes: the pool's, 0x80060301 for a refused HTTP log-in.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceCGIPriv.h"

// Turns a device context and a URL or port into a pool request on a slot, then opens it. The HTTP
// and FTP paths fill a zeroed TPoolRequestInfo, add host, log-in and timeout from the context, and
// run setup before open. Blocking HTTP calls drain the reply here, into the slot's fixed buffer or
// its growing page. Asynchronous ones return once opened and leave the request in the slot, where
// the single-read helpers can continue it.
static void FillCommon(TDeviceCGIContext *c, TPoolRequestInfo *ptInfo)
{
    ptInfo->dwTimeoutMs = (uint32_t)c->iTimeoutMs;
    std::snprintf(ptInfo->szHost, sizeof(ptInfo->szHost), "%s", c->szHost);
    std::snprintf(ptInfo->szUser, sizeof(ptInfo->szUser), "%s", c->szUser);
    std::snprintf(ptInfo->szPassword, sizeof(ptInfo->szPassword), "%s", c->szPassword);
    ptInfo->dwUnused = (uint32_t)c->iOption;
}

// Works on the request already in the slot, or creates one when there is none. Only a request
// created here is dropped again, on failure or after a blocking call; one supplied by the caller
// is closed but stays in the slot for reuse.
SCODE DeviceCGI_HttpRequest(TDeviceCGIContext *c, const char *pszUrl, int bAsync, int bRead, int bPost,
                            TDeviceCGISlot *s)
{
    bool bCreated = false;
    if (s->hRequest == nullptr) {
        if (DeviceCGI_CreateSlotRequest(c, s) != 0)
            return (SCODE)-1;
        bCreated = true;
    }
    auto drop = [&]() {
        if (bCreated)
            DeviceCGI_DropRequest(s);
    };
    TPoolRequestInfo *ptInfo = (TPoolRequestInfo *)std::calloc(1, sizeof(TPoolRequestInfo));
    if (ptInfo == nullptr) {
        drop();
        return ERR_OUT_OF_MEMORY;
    }
    // Only a POST is split at the first '?': "/a.cgi?x=1" gives the path "/a.cgi" (length 6) and
    // the body "x=1". A GET keeps its query in the path, and a POST without '?' has an empty body.
    const char *pszQuery = bPost ? std::strchr(pszUrl, '?') : nullptr;
    ptInfo->dwKind = bPost ? REQUESTPOOL_KIND_POST : REQUESTPOOL_KIND_GET;
    size_t sizPath = pszQuery != nullptr ? (size_t)(pszQuery - pszUrl) : std::strlen(pszUrl);
    // Both tests use >= so that a byte is left for the terminator. The memcpy below writes none
    // and relies on the zeroes from calloc.
    if (sizPath >= sizeof(ptInfo->szPath) ||
        (pszQuery != nullptr && std::strlen(pszQuery + 1) >= sizeof(ptInfo->szBody))) {
        std::free(ptInfo);
        drop();
        return ERR_INVALID_ARG;  // never send a cut command
    }
    std::memcpy(ptInfo->szPath, pszUrl, sizPath);
    if (pszQuery != nullptr)
        std::snprintf(ptInfo->szBody, sizeof(ptInfo->szBody), "%s", pszQuery + 1);
    ptInfo->dwPort = (uint32_t)c->iHttpPort;
    FillCommon(c, ptInfo);
    // Without a notify callback in the context no pool event is hooked up, even for an
    // asynchronous request.
    if (bAsync && c->pfNotify != nullptr) {
        ptInfo->pfNotify = DeviceCGI_OnPoolEvent;
        ptInfo->pvNotifyContext = s;
    }
    int iSetup = RequestPool_SetupRequest(s->hRequest, *ptInfo);
    std::free(ptInfo);
    if (iSetup != 0) {
        drop();
        return (SCODE)iSetup;
    }
    SCODE sc = RequestPool_OpenRequest(s->hRequest, !bAsync);
    if (sc != S_OK) {
        drop();
        return sc == REQUESTPOOL_E_AUTH ? DEVICECGI_E_LOGIN : sc;
    }
    // An asynchronous call ends here whatever bRead says. The request stays open in the slot, even
    // one created above, so whoever continues it has to close and drop it.
    if (bAsync)
        return S_OK;
    if (bRead == DCGI_READ_PAGE) {
        // Only the length is reset; the page buffer and its capacity are kept from an earlier read
        // and used again.
        s->dwPageLen = 0;
        SCODE scRead;
        do
            scRead = DeviceCGI_ReadPageStep(s);
        while (scRead == 1);
        RequestPool_CloseRequest(s->hRequest);
        if (bCreated)
            DeviceCGI_DropRequest(s);
        return scRead;
    }
    if (bRead) {
        s->dwCount = 0;
        // One byte is held back for the terminator: a capacity of 1024 reads at most 1023 bytes.
        uint32_t dwLimit = s->iCapacity > 0 ? (uint32_t)s->iCapacity - 1 : 0;
        uint32_t dwCode = REQUESTPOOL_READ_ALL;
        // READ_ALL means that more of the reply is to come, so reading goes on until another code
        // arrives or the buffer is full. A full buffer with READ_ALL still standing is recorded as
        // READ_MORE below.
        while (s->dwCount < dwLimit && dwCode == REQUESTPOOL_READ_ALL) {
            uint32_t dwGot = 0;
            RequestPool_ReadData(s->hRequest, (uint8_t *)s->pchData + s->dwCount, dwLimit - s->dwCount, &dwGot,
                                 &dwCode);
            s->dwCount += dwGot;
        }
        s->pchData[s->dwCount] = '\0';
        // The callers that must not keep a cut reply (the configuration) look at this.
        s->dwLastRead = s->dwCount >= dwLimit && dwCode == REQUESTPOOL_READ_ALL ? REQUESTPOOL_READ_MORE : dwCode;
    }
    RequestPool_CloseRequest(s->hRequest);
    if (bCreated)
        DeviceCGI_DropRequest(s);
    // S_OK says that the request was opened. How a read into the fixed buffer ended is told only
    // by s->dwLastRead.
    return S_OK;
}

SCODE DeviceCGI_HttpGetRead(TDeviceCGIContext *c, const char *pszUrl, TDeviceCGISlot *s, int bAsync)
{
    return DeviceCGI_HttpRequest(c, pszUrl, bAsync, 1, 0, s);
}

// Unlike the HTTP call this needs a request already in the slot and never creates one. On success
// the request is left open, so that transfers can follow on the same log-in.
SCODE DeviceCGI_FtpLogin(TDeviceCGIContext *c, int32_t iPort, TDeviceCGISlot *s, int bAsync)
{
    if (s->hRequest == nullptr)
        return (SCODE)-1;
    TPoolRequestInfo *ptInfo = (TPoolRequestInfo *)std::calloc(1, sizeof(TPoolRequestInfo));
    if (ptInfo == nullptr)
        return ERR_OUT_OF_MEMORY;
    ptInfo->dwKind = REQUESTPOOL_KIND_FTP;
    ptInfo->dwPort = (uint32_t)iPort;
    FillCommon(c, ptInfo);
    if (bAsync) {
        ptInfo->pfNotify = DeviceCGI_OnPoolEvent;
        ptInfo->pvNotifyContext = s;
    }
    int iSetup = RequestPool_SetupRequest(s->hRequest, *ptInfo);
    std::free(ptInfo);
    if (iSetup != 0)
        return (SCODE)-1;  // no FTP client: nothing to open
    return RequestPool_OpenRequest(s->hRequest, !bAsync);
}

// Does a single read and adds no terminator. Any code not tested here, READ_COMPLETE among them,
// comes back as -1, so callers should look at *pdwCount as well as the result.
int DeviceCGI_ReadReply(TPoolRequest hRequest, char *pchBuffer, uint32_t dwSize, uint32_t *pdwCount)
{
    uint32_t dwCode = 0;
    *pdwCount = 0;
    RequestPool_ReadData(hRequest, (uint8_t *)pchBuffer, dwSize, pdwCount, &dwCode);
    if (dwCode == REQUESTPOOL_READ_ALL)
        return 0;
    if (dwCode == REQUESTPOOL_READ_NO_DATA)
        return -2;
    if (dwCode == REQUESTPOOL_READ_MORE)
        return -3;
    return -1;
}

SCODE DeviceCGI_ReadPageStep(TDeviceCGISlot *s)
{
    for (;;) {
        // 4097 is 4096 bytes of data plus the terminator. With a capacity of 8192 and 4096 bytes
        // held, 4096 are free, so the buffer doubles to 16384 before the read.
        if (s->dwPageCap - s->dwPageLen < 4097) {
            uint32_t dwNew = s->dwPageCap == 0 ? 8192 : s->dwPageCap * 2;
            if (s->dwPageLen > g_dwDcgiConfigLimit)
                return DEVICECGI_E_REPLY_CUT;
            // The result goes through a local pointer because a failed realloc leaves the old
            // block valid, and the slot must still own it.
            char *p = (char *)std::realloc(s->pchPage, dwNew);
            if (p == nullptr)
                return ERR_OUT_OF_MEMORY;
            s->pchPage = p;
            s->dwPageCap = dwNew;
        }
        uint32_t dwGot = 0, dwCode = 0;
        RequestPool_ReadData(s->hRequest, (uint8_t *)s->pchPage + s->dwPageLen, s->dwPageCap - s->dwPageLen - 1, &dwGot,
                             &dwCode);
        s->dwPageLen += dwGot;
        s->pchPage[s->dwPageLen] = '\0';
        // Tested before the completion code, so a reply that ends past the limit is refused as
        // well; one of exactly the limit passes.
        if (s->dwPageLen > g_dwDcgiConfigLimit)
            return DEVICECGI_E_REPLY_CUT;
        if (dwCode == REQUESTPOOL_READ_COMPLETE)
            return S_OK;
        if (dwCode == REQUESTPOOL_READ_NO_DATA)
            return DEVICECGI_E_REPLY_CUT;
        // READ_MORE is read on at once, growing the buffer if needed, while READ_ALL returns 1 so
        // that the caller decides when to take the next step.
        if (dwCode == REQUESTPOOL_READ_MORE)
            continue;
        return 1;  // REQUESTPOOL_READ_ALL: the reply goes on
    }
}
