// The HTTP/1.1 exchange of the HTTPS path over a blocking TLS connection:
// the request (the shared composer), the reply header (the shared reader)
// judged, one answered challenge (credentials only when asked for; a request
// answered with Digest never steps down to Basic) and the body reads. Every
// TLS call waits at most the device time-out and never past the request's
// overall deadline. Codes: SMOHTTP_E_* of the header check, SC_E_REPLY_LENGTH,
// SC_E_COMMAND_TOO_LONG, DEVOPS_E_BODY_SHORT, the TLS layer's.
#include <cstdio>
#include <cstring>

#include "SSLCommonFunc_Reply.h"
#include "ServerControllerPlain.h"
#include "oslayer/Base64.h"
#include "servermanager/DeviceOps.h"
#include "servermanager/HttpHeader.h"

#define SC_HTTPS_DEFAULT_TIMEOUT 30000u

uint32_t ScHttps_Timeout(const TServerControllerDevRec *ptDev)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    int32_t iTimeout = ptDev->tConnect.iTimeout;
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    return iTimeout > 0 ? (uint32_t)iTimeout : SC_HTTPS_DEFAULT_TIMEOUT;
}

static int HasLineBreakOrQuote(const char *psz)
{
    return std::strpbrk(psz, "\r\n\"") != nullptr;
}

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
    if (sc == S_OK) {
        const char *pszBody = ptParams->szQuery;
        if (*pszBody == '?' || *pszBody == '#')
            ++pszBody;
        // The request-target, which the Digest uri must repeat exactly.
        char szTarget[sizeof(ptParams->szPath) + sizeof(ptParams->szQuery)];
        std::snprintf(szTarget, sizeof(szTarget), "%s%s", ptParams->szPath, bPost ? "" : ptParams->szQuery);
        // Each request answers the challenge afresh, so its nonce count is 1.
        THttpChallenge tChal = ptAuth->tChallenge;
        tChal.dwNonceCount = 0;
        THttpRequestText tText;
        std::memset(&tText, 0, sizeof(tText));
        tText.pszMethod = bPost ? "POST" : "GET";
        tText.pszVersion = "HTTP/1.1";
        tText.pszTarget = szTarget;
        tText.pszHost = ptConnect->szHost;
        // Without a Content-Length the reply can then end with the connection.
        tText.pszHeaders = "Connection: close\r\n";
        tText.pszBody = bPost ? pszBody : nullptr;
        tText.bBodyLength = 1;
        tText.pszUser = ptConnect->szUser;
        tText.pszPassword = ptConnect->szPassword;
        tText.dwWwwAuth = (uint32_t)ptAuth->iScheme;
        tText.ptWww = &tChal;
        TTextBuffer tOut;
        TextBuffer_InitFixed(&tOut, pchOut, dwCapacity);
        sc = HttpRequest_WriteText(&tOut, &tText);
        if (sc == S_OK)
            *pdwLength = (uint32_t)tOut.sizLen;
        else
            TextBuffer_Free(&tOut, 1);
    }
    std::free(ptParams);
    return sc;
}

SCODE SSLCommonFunc_ParseDigestChallenge(const char *pchHeader, uint32_t dwLen, THttpChallenge *ptChallenge)
{
    SDK_ASSERT(pchHeader);
    SDK_ASSERT(ptChallenge);
    THttpAuthOffer tOffer;
    HttpHeader_GetAuthOffer(pchHeader, dwLen, 0, &tOffer);
    if (!tOffer.bDigestUsable)
        return SMOHTTP_E_AUTH;
    *ptChallenge = tOffer.tDigest;
    return S_OK;
}

char *SSLCommonFunc_Base64Encode(const uint8_t *pbyData, int32_t iLength, char *pszOut)
{
    SDK_ASSERT(pszOut);
    int n = pbyData == nullptr || iLength <= 0 ? 0 : Base64_Encode(pbyData, (size_t)iLength, pszOut);
    pszOut[n < 0 ? 0 : n] = '\0';
    return pszOut;
}

SCODE SSLCommonFunc_Nop(void)
{
    return S_OK;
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
    if (SSLCommonFunc_ParseDigestChallenge(pchHeader, dwLen, &ptAuth->tChallenge) == S_OK) {
        ptAuth->iScheme = SC_AUTH_DIGEST;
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

SCODE SSLCommonFunc_SendRequest(TServerControllerDevRec *ptDev, TSSLSocket hConn, int32_t bPost, const char *pszCommand,
                                TScHttpsReader *ptReader, uint32_t *pdwLength, uint32_t *pbHasLength)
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

SCODE SSLCommonFunc_ReadBytes(TScHttpsReader *ptReader, uint32_t dwCount, char *pchBuffer, uint32_t dwCapacity,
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
