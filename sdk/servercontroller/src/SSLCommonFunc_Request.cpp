// The HTTP/1.1 exchange of the HTTPS path over a blocking TLS connection:
// request composition, the reply header read byte by byte and judged, one
// answered challenge (credentials only when asked for; a request answered
// with Digest never steps down to Basic) and the body reads. Each TLS read
// or write is bounded by the device time-out. Codes: SMOHTTP_E_* of the
// header check, SC_E_REPLY_LENGTH, SC_E_COMMAND_TOO_LONG, the TLS layer's.
#include <sys/random.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The reply-header parsers of the HTTP request operation (bounded cursor).
#include "servermanager/DeviceOps.h"
#include "servermanager/HttpHeader.h"
#include "SSLCommonFunc_Reply.h"
#include "ServerControllerPlain.h"
#include "oslayer/Base64.h"
#include "oslayer/MD5.h"

#define SC_HTTPS_DEFAULT_TIMEOUT 30000u

uint32_t ScHttps_Timeout(const TServerControllerDevRec *ptDev)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    int32_t iTimeout = ptDev->tConnect.iTimeout;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return iTimeout > 0 ? (uint32_t)iTimeout : SC_HTTPS_DEFAULT_TIMEOUT;
}

namespace {

struct TOut {
    char *pch;
    uint32_t dwCapacity;
    uint32_t dwLen;
    int bOverflow;
};

void Add(TOut &o, const char *pszFmt, ...) __attribute__((format(printf, 2, 3)));
void Add(TOut &o, const char *pszFmt, ...)
{
    if (o.bOverflow)
        return;
    va_list ap;
    va_start(ap, pszFmt);
    int n = std::vsnprintf(o.pch + o.dwLen, o.dwCapacity - o.dwLen, pszFmt, ap);
    va_end(ap);
    if (n < 0 || (uint32_t)n >= o.dwCapacity - o.dwLen)
        o.bOverflow = 1;
    else
        o.dwLen += (uint32_t)n;
}

int HasLineBreakOrQuote(const char *psz) { return std::strpbrk(psz, "\r\n\"") != nullptr; }

}  // namespace

SCODE SSLCommonFunc_ComposeRequest(const TServerControllerDevRec *ptDev, const char *pszCommand, int32_t bPost,
                                   const TSCAuthState *ptAuth, char *pchOut, uint32_t dwCapacity, uint32_t *pdwLength)
{
    SDK_ASSERT(ptDev);
    SDK_ASSERT(pszCommand);
    SDK_ASSERT(ptAuth);
    SDK_ASSERT(pchOut);
    SDK_ASSERT(pdwLength);
    TSCRequestParams *ptParams = (TSCRequestParams *)OSMem_AllocZeroed(sizeof(TSCRequestParams));
    if (ptParams == nullptr)
        return ERR_OUT_OF_MEMORY;
    SCODE sc = ScPlain_Prepare(pszCommand, bPost, ptParams);
    const TDeviceProperty *ptConnect = &ptDev->tConnect;
    if (sc == S_OK && (std::strpbrk(ptParams->szPath, "\r\n ") != nullptr ||
                       (!bPost && std::strpbrk(ptParams->szQuery, "\r\n ") != nullptr) ||
                       std::strpbrk(ptConnect->szHost, "\r\n") != nullptr || HasLineBreakOrQuote(ptConnect->szUser)))
        sc = ERR_INVALID_ARG;  // nothing outside may start a header line of its own
    TOut o = {pchOut, dwCapacity, 0, 0};
    if (sc == S_OK) {
        const char *pszMethod = bPost ? "POST" : "GET";
        const char *pszBody = ptParams->szQuery;
        if (*pszBody == '?' || *pszBody == '#')
            ++pszBody;
        // The request-target, which the Digest uri must repeat exactly.
        char szTarget[sizeof(ptParams->szPath) + sizeof(ptParams->szQuery)];
        std::snprintf(szTarget, sizeof(szTarget), "%s%s", ptParams->szPath, bPost ? "" : ptParams->szQuery);
        Add(o, "%s %s HTTP/1.1\r\n", pszMethod, szTarget);
        Add(o, "User-Agent: QRLN (ver=%1d%1d)\r\n", 4, 0);
        Add(o, "Accept: */*\r\nHost: %s\r\n", ptConnect->szHost);
        // Without a Content-Length the reply can then only end with the connection.
        Add(o, "Connection: close\r\n");
        if (bPost && *pszBody != '\0')
            Add(o, "Content-Length: %zu\r\n", std::strlen(pszBody));
        if (ptConnect->szUser[0] != '\0' && !o.bOverflow &&
            (ptAuth->iScheme == SC_AUTH_DIGEST || ptAuth->iScheme == SC_AUTH_BASIC)) {
            // Each request answers the challenge afresh, so its nonce count is 1.
            THttpChallenge tChal = ptAuth->tChallenge;
            tChal.dwNonceCount = 0;
            int n = ptAuth->iScheme == SC_AUTH_DIGEST
                        ? HttpAuth_WriteDigest(o.pch + o.dwLen, o.dwCapacity - o.dwLen, "Authorization", pszMethod,
                                               szTarget, ptConnect->szUser, ptConnect->szPassword, &tChal)
                        : HttpAuth_WriteBasic(o.pch + o.dwLen, o.dwCapacity - o.dwLen, "Authorization",
                                              ptConnect->szUser, ptConnect->szPassword);
            if (n < 0)
                o.bOverflow = 1;
            else
                o.dwLen += (uint32_t)n;
        }
        Add(o, "\r\n");
        if (bPost)
            Add(o, "%s", pszBody);
        if (o.bOverflow)
            sc = SMOHTTP_E_REQUEST_TOO_LONG;
    }
    if (sc == S_OK)
        *pdwLength = o.dwLen;
    std::free(ptParams);
    return sc;
}

SCODE SSLCommonFunc_CheckResponseHeader(const char *pchHeader, uint32_t dwLen, TSCAuthState *ptAuth, int bHaveUser,
                                        uint32_t *pdwLength, uint32_t *pbHasLength)
{
    SDK_ASSERT(pchHeader);
    SDK_ASSERT(ptAuth);
    SDK_ASSERT(pdwLength);
    SDK_ASSERT(pbHasLength);
    uint32_t dwStatus = 0;
    SCODE sc = HttpHeader_GetStatus(pchHeader, dwLen, &dwStatus);
    if (sc != S_OK)
        return sc;
    if (dwStatus == 200) {
        // A malformed or out-of-range length counts as none: the body then
        // ends with the connection, read within the same bound.
        *pbHasLength = (uint32_t)HttpHeader_GetContentLength(pchHeader, dwLen, pdwLength);
        if (!*pbHasLength)
            *pdwLength = 0;
        // A length the peer chose must not size an allocation unchecked.
        return *pdwLength > SC_PARAM_TEXT_MAX ? SC_E_REPLY_LENGTH : S_OK;
    }
    if (dwStatus != 401)
        return HttpHeader_StatusCode(dwStatus);
    THttpAuthOffer tOffer;
    std::memset(&tOffer, 0, sizeof(tOffer));
    HttpHeader_GetAuthOffer(pchHeader, dwLen, 0, &tOffer);
    if (!bHaveUser || ptAuth->iScheme == SC_AUTH_DIGEST)
        return SMOHTTP_E_AUTH;  // nothing to answer with, or Digest already refused
    if (tOffer.bDigestUsable) {
        ptAuth->iScheme = SC_AUTH_DIGEST;
        ptAuth->tChallenge = tOffer.tDigest;
        return SMOHTTP_S_RETRY;
    }
    // Basic only when no Digest was offered at all: an unanswerable Digest
    // offer is no reason to send the password in the clear form.
    if (tOffer.bBasic && !tOffer.bDigest && ptAuth->iScheme == SC_AUTH_NONE) {
        ptAuth->iScheme = SC_AUTH_BASIC;
        return SMOHTTP_S_RETRY;
    }
    return SMOHTTP_E_AUTH;
}

static SCODE WriteAll(TSSLSocket hConn, const char *pch, uint32_t dwLen, const TScHttpsReader *ptReader)
{
    uint32_t dwDone = 0;
    while (dwDone < dwLen) {
        uint32_t dwWait = ScHttpsReader_StepTimeout(ptReader);
        if (dwWait == 0)
            return SMOHTTP_E_DEADLINE;
        SCODE sc = SSLSocket_Write(hConn, pch + dwDone, (int32_t)(dwLen - dwDone), dwWait);
        if (SCODE_FAILED(sc))
            return sc;
        dwDone += sc;
    }
    return S_OK;
}

SCODE SSLCommonFunc_SendRequest(TServerControllerDevRec *ptDev, TSSLSocket hConn, int32_t bPost,
                                const char *pszCommand, TScHttpsReader *ptReader, uint32_t *pdwLength,
                                uint32_t *pbHasLength)
{
    SDK_ASSERT(ptDev);
    SDK_ASSERT(hConn);
    SDK_ASSERT(pszCommand);
    SDK_ASSERT(ptReader);
    SDK_ASSERT(pdwLength);
    SDK_ASSERT(pbHasLength);
    TSCAuthState tAuth;
    std::memset(&tAuth, 0, sizeof(tAuth));
    char *pchRequest = (char *)OSMem_Alloc(SC_HTTPS_REQUEST_SIZE);
    if (pchRequest == nullptr)
        return ERR_OUT_OF_MEMORY;
    SCODE sc = S_OK;
    // The first try, and at most two answered challenges (Basic, then a Digest offer).
    for (int iTry = 0; iTry < 3; ++iTry) {
        uint32_t dwRequest = 0;
        if (iTry > 0) {
            uint32_t dwWait = ScHttpsReader_StepTimeout(ptReader);
            if (dwWait == 0) {
                sc = SMOHTTP_E_DEADLINE;
                break;
            }
            SSLSocket_Shutdown(hConn, dwWait);
            sc = SSLSocket_Connect(hConn, dwWait);
            if (sc != S_OK)
                break;
        }
        sc = SSLCommonFunc_ComposeRequest(ptDev, pszCommand, bPost, &tAuth, pchRequest, SC_HTTPS_REQUEST_SIZE,
                                          &dwRequest);
        if (sc == S_OK)
            sc = WriteAll(hConn, pchRequest, dwRequest, ptReader);
        if (sc == S_OK)
            sc = ScHttpsReader_ReadHeader(ptReader);
        if (sc == S_OK)
            sc = SSLCommonFunc_CheckResponseHeader(ptReader->achBuf, ptReader->dwHeaderLen, &tAuth,
                                                   ptDev->tConnect.szUser[0] != '\0', pdwLength, pbHasLength);
        if (sc == S_OK)
            sc = ScHttpsReader_StartBody(ptReader, pbHasLength, pdwLength);
        if (sc != SMOHTTP_S_RETRY)
            break;
    }
    if (sc == SMOHTTP_S_RETRY)
        sc = SMOHTTP_E_AUTH;
    // The request text carries the credentials.
    explicit_bzero(pchRequest, SC_HTTPS_REQUEST_SIZE);
    std::free(pchRequest);
    return sc;
}

SCODE SSLCommonFunc_ReadCount(TScHttpsReader *ptReader, uint32_t dwCount, char *pchBuffer, uint32_t dwCapacity,
                              uint32_t *pdwRead)
{
    SDK_ASSERT(ptReader);
    SDK_ASSERT(pchBuffer);
    std::memset(pchBuffer, 0, dwCapacity);
    uint32_t dwDone = 0;
    SCODE sc = S_OK;
    while (dwDone < dwCount) {
        if (dwDone >= dwCapacity) {
            sc = SSLSOCKET_E_READ_LENGTH;
            break;
        }
        uint32_t dwWant = dwCount - dwDone;
        if (dwWant > dwCapacity - dwDone)
            dwWant = dwCapacity - dwDone;
        uint32_t dwGot = 0;
        sc = ScHttpsReader_ReadBody(ptReader, pchBuffer + dwDone, dwWant, &dwGot);
        if (sc != S_OK)
            break;
        if (dwGot == 0) {
            // The body ended: short of a count the caller was promised, or the end it asked for.
            if (dwCount != SC_READ_TO_END)
                sc = DEVOPS_E_BODY_SHORT;
            break;
        }
        dwDone += dwGot;
    }
    if (pdwRead != nullptr)
        *pdwRead = dwDone;
    return sc;
}
