// The request text of the HTTP request operation: request line, headers,
// credentials for the challenge that was answered (none before one), body.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "SMOHttpPriv.h"
#include "servermanager/HttpHeader.h"

namespace {

struct TWriter {
    char *pch;
    size_t sizCap;
    size_t sizLen;
    int bOverflow;
};

void Writer_Add(TWriter &w, const char *pszFmt, ...) __attribute__((format(printf, 2, 3)));

void Writer_Add(TWriter &w, const char *pszFmt, ...)
{
    if (w.bOverflow)
        return;
    va_list ap;
    va_start(ap, pszFmt);
    int n = std::vsnprintf(w.pch + w.sizLen, w.sizCap - w.sizLen, pszFmt, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= w.sizCap - w.sizLen)
        w.bOverflow = 1;
    else
        w.sizLen += (size_t)n;
}

int Terminated(const char *pch, size_t sizField) { return std::memchr(pch, '\0', sizField) != nullptr; }

int HasLineBreak(const char *psz) { return std::strpbrk(psz, "\r\n") != nullptr; }

const char *QueryText(const THttpReq *ptReq) { return ptReq->pszExtQuery != nullptr ? ptReq->pszExtQuery : ptReq->szQuery; }

// The credential lines go straight into the request buffer.
void AddDigest(TWriter &w, const char *pszHeader, const char *pszMethod, const char *pszUri, const char *pszUser,
               const char *pszPassword, THttpChallenge *ptChal)
{
    if (w.bOverflow)
        return;
    int n = HttpAuth_WriteDigest(w.pch + w.sizLen, w.sizCap - w.sizLen, pszHeader, pszMethod, pszUri, pszUser,
                                 pszPassword, ptChal);
    if (n < 0)
        w.bOverflow = 1;
    else
        w.sizLen += (size_t)n;
}

void AddBasic(TWriter &w, const char *pszHeader, const char *pszUser, const char *pszPassword)
{
    if (w.bOverflow)
        return;
    int n = HttpAuth_WriteBasic(w.pch + w.sizLen, w.sizCap - w.sizLen, pszHeader, pszUser, pszPassword);
    if (n < 0)
        w.bOverflow = 1;
    else
        w.sizLen += (size_t)n;
}

}  // namespace

SCODE HttpRequest_CheckFields(const THttpReq *ptReq)
{
    if (!Terminated(ptReq->tSockConn.szHost, sizeof(ptReq->tSockConn.szHost)) ||
        !Terminated(ptReq->szUrlPrefix, sizeof(ptReq->szUrlPrefix)) ||
        !Terminated(ptReq->szHost, sizeof(ptReq->szHost)) || !Terminated(ptReq->szPath, sizeof(ptReq->szPath)) ||
        !Terminated(ptReq->szQuery, sizeof(ptReq->szQuery)) || !Terminated(ptReq->szUser, sizeof(ptReq->szUser)) ||
        !Terminated(ptReq->szPassword, sizeof(ptReq->szPassword)) ||
        !Terminated(ptReq->szProxyUser, sizeof(ptReq->szProxyUser)) ||
        !Terminated(ptReq->szProxyPassword, sizeof(ptReq->szProxyPassword)) ||
        !Terminated(ptReq->szSessionCookie, sizeof(ptReq->szSessionCookie)))
        return ERR_INVALID_ARG;
    // Text that lands in the request line or a header must not start a line of its own.
    if (HasLineBreak(ptReq->szUrlPrefix) || HasLineBreak(ptReq->szHost) || HasLineBreak(ptReq->szPath) ||
        HasLineBreak(ptReq->szUser) || HasLineBreak(ptReq->szProxyUser) || HasLineBreak(ptReq->szSessionCookie) ||
        (!ptReq->dwPost && HasLineBreak(QueryText(ptReq))))
        return ERR_INVALID_ARG;
    if (std::strchr(ptReq->szUser, '"') != nullptr || std::strchr(ptReq->szProxyUser, '"') != nullptr)
        return ERR_INVALID_ARG;
    return S_OK;
}

SCODE HttpRequest_Compose(THttpReqInternal *ptCtx)
{
    const THttpReq *ptReq = &ptCtx->tReq;
    TWriter w = {(char *)ptCtx->abyBuffer, sizeof(ptCtx->abyBuffer), 0, 0};
    const char *pszMethod = ptReq->dwPost ? "POST" : "GET";
    const char *pszQuery = QueryText(ptReq);
    const char *pszBody = pszQuery;
    if (*pszBody == '?' || *pszBody == '#')
        ++pszBody;

    // The Digest uri is the request-target exactly as sent, query included.
    char szTarget[HTTPREQ_PREFIX_SIZE + HTTPREQ_PATH_SIZE + HTTPREQ_QUERY_SIZE];
    int n = std::snprintf(szTarget, sizeof(szTarget), "%s%s%s", ptReq->szUrlPrefix, ptReq->szPath,
                          ptReq->dwPost ? "" : pszQuery);
    if (n < 0 || (size_t)n >= sizeof(szTarget))
        return SMOHTTP_E_REQUEST_TOO_LONG;

    Writer_Add(w, "%s %s HTTP/1.0\r\n", pszMethod, szTarget);
    Writer_Add(w, "User-Agent: QRLN (ver=%1d%1d)\r\n", 4, 0);
    if (!ptReq->dwTunnel) {
        Writer_Add(w, "Accept: */*\r\nHost: %s\r\n", ptReq->szHost);
        if (ptReq->szSessionCookie[0] != '\0')
            Writer_Add(w, "x-sessioncookie: %s\r\n", ptReq->szSessionCookie);
        if (ptReq->dwPost && *pszQuery != '\0')
            Writer_Add(w, "Content-Length: %zu\r\n", std::strlen(pszBody));
    } else {
        const char *pszKind = ptReq->dwTunnelKind == 1 ? "rtsp" : "qrln";
        Writer_Add(w, "x-sessioncookie: %s\r\n", ptReq->szSessionCookie);
        if (ptReq->dwPost)
            Writer_Add(w,
                       "Content-Type: application/x-%s-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                       "Content-Length: 32767\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n",
                       pszKind);
        else
            Writer_Add(w, "Accept: application/x-%s-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n",
                       pszKind);
    }
    if (ptReq->szUser[0] != '\0') {
        if (ptCtx->dwWwwAuth == HTTPAUTH_DIGEST)
            AddDigest(w, "Authorization", pszMethod, szTarget, ptReq->szUser, ptReq->szPassword, &ptCtx->tWww);
        else if (ptCtx->dwWwwAuth == HTTPAUTH_BASIC)
            AddBasic(w, "Authorization", ptReq->szUser, ptReq->szPassword);
    }
    if (ptReq->szProxyUser[0] != '\0') {
        if (ptCtx->dwProxyAuth == HTTPAUTH_DIGEST)
            AddDigest(w, "Proxy-Authorization", pszMethod, szTarget, ptReq->szProxyUser, ptReq->szProxyPassword,
                      &ptCtx->tProxy);
        else if (ptCtx->dwProxyAuth == HTTPAUTH_BASIC)
            AddBasic(w, "Proxy-Authorization", ptReq->szProxyUser, ptReq->szProxyPassword);
    }
    Writer_Add(w, "\r\n");
    if (ptReq->dwPost)
        Writer_Add(w, "%s", pszBody);
    if (w.bOverflow)
        return SMOHTTP_E_REQUEST_TOO_LONG;
    ptCtx->dwRequestLen = (uint32_t)w.sizLen;
    return S_OK;
}
