// The request text of the HTTP request operation: request line, headers,
// credentials for the challenge that was answered (none before one), body.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SMOHttpPriv.h"
#include "servermanager/HttpHeader.h"

namespace {

// Looks for the NUL inside the field itself, so a field filled to its last byte without one is
// refused before later string calls could run past its end.
int Terminated(const char *pch, size_t sizField)
{
    return std::memchr(pch, '\0', sizField) != nullptr;
}

// Needs terminated text, which is why HttpRequest_CheckFields tests termination first.
int HasLineBreak(const char *psz)
{
    return std::strpbrk(psz, "\r\n") != nullptr;
}

// A non-null pszExtQuery wins over szQuery, even when it is empty. The check and the composition
// both come through here, so the text that was checked is the text that is sent.
const char *QueryText(const THttpReq *ptReq)
{
    return ptReq->pszExtQuery != nullptr ? ptReq->pszExtQuery : ptReq->szQuery;
}

}  // namespace

// A line break in the query is refused for GET alone, where it would land in the request line; in
// a POST the same text is the body and may hold several lines.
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
    // The user name stands between double quotes in a Digest header, so a quote inside it would
    // end the value early.
    if (std::strchr(ptReq->szUser, '"') != nullptr || std::strchr(ptReq->szProxyUser, '"') != nullptr)
        return ERR_INVALID_ARG;
    return S_OK;
}

// Builds the target and the extra headers on the stack, then has HttpRequest_WriteText put the
// whole request into ptCtx->pbyBuffer. dwRequestLen is set on success alone.
SCODE HttpRequest_Compose(THttpReqInternal *ptCtx)
{
    const THttpReq *ptReq = &ptCtx->tReq;
    const char *pszMethod = ptReq->dwPost ? "POST" : "GET";
    const char *pszQuery = QueryText(ptReq);
    const char *pszBody = pszQuery;
    // One leading mark belongs to the URL, not to a form body: "?a=1" is posted as "a=1", while a
    // GET keeps the "?" in its target.
    if (*pszBody == '?' || *pszBody == '#')
        ++pszBody;

    // The Digest uri is the request-target exactly as sent, query included.
    char szTarget[HTTPREQ_PREFIX_SIZE + HTTPREQ_PATH_SIZE + HTTPREQ_QUERY_SIZE];
    int n = std::snprintf(szTarget, sizeof(szTarget), "%s%s%s", ptReq->szUrlPrefix, ptReq->szPath,
                          ptReq->dwPost ? "" : pszQuery);
    // snprintf returns the length it needed, so a result equal to the buffer size already means a
    // cut target. An external query has no size limit of its own and can cause this.
    if (n < 0 || (size_t)n >= sizeof(szTarget))
        return SMOHTTP_E_REQUEST_TOO_LONG;

    char szHeaders[512];
    TTextBuffer tHeaders;
    TextBuffer_InitFixed(&tHeaders, szHeaders, sizeof(szHeaders));
    if (!ptReq->dwTunnel) {
        if (ptReq->szSessionCookie[0] != '\0')
            TextBuffer_Add(&tHeaders, "x-sessioncookie: %s\r\n", ptReq->szSessionCookie);
    } else {
        // Kind 1 gives "rtsp"; every other value gives "qrln".
        const char *pszKind = ptReq->dwTunnelKind == 1 ? "rtsp" : "qrln";
        TextBuffer_Add(&tHeaders, "x-sessioncookie: %s\r\n", ptReq->szSessionCookie);
        if (ptReq->dwPost)
            TextBuffer_Add(&tHeaders,
                           "Content-Type: application/x-%s-tunnelled\r\nPragma: no-cache\r\nCache-Control: "
                           "no-cache\r\nContent-Length: 32767\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n",
                           pszKind);
        else
            TextBuffer_Add(&tHeaders,
                           "Accept: application/x-%s-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n",
                           pszKind);
    }
    // One test after all the additions is enough to refuse a header block that did not fit its 512
    // bytes.
    if (tHeaders.bFailed)
        return SMOHTTP_E_REQUEST_TOO_LONG;

    THttpRequestText tText;
    std::memset(&tText, 0, sizeof(tText));
    tText.pszMethod = pszMethod;
    tText.pszVersion = "HTTP/1.0";
    tText.pszTarget = szTarget;
    tText.pszHost = ptReq->dwTunnel ? nullptr : ptReq->szHost;
    tText.pszHeaders = szHeaders;
    tText.pszBody = ptReq->dwPost ? pszBody : nullptr;
    // A tunnel POST already carries a fixed Content-Length in szHeaders, so a second one from the
    // body must not be written.
    tText.bBodyLength = !ptReq->dwTunnel;
    tText.pszUser = ptReq->szUser;
    tText.pszPassword = ptReq->szPassword;
    tText.dwWwwAuth = ptCtx->dwWwwAuth;
    tText.ptWww = &ptCtx->tWww;
    tText.pszProxyUser = ptReq->szProxyUser;
    tText.pszProxyPassword = ptReq->szProxyPassword;
    tText.dwProxyAuth = ptCtx->dwProxyAuth;
    tText.ptProxy = &ptCtx->tProxy;
    // Most requests fit the first buffer; a longer one is written again into
    // the largest, with the nonce counts it had used given back.
    const uint32_t dwWwwCount = ptCtx->tWww.dwNonceCount, dwProxyCount = ptCtx->tProxy.dwNonceCount;
    // Runs at most twice: the second pass has the largest buffer, and a text too long for that one
    // is returned as the error.
    for (;;) {
        SCODE sc = HttpRequest_Reserve(ptCtx, HTTPREQ_BUFFER_FIRST);
        if (sc != S_OK)
            return sc;
        TTextBuffer tOut;
        TextBuffer_InitFixed(&tOut, (char *)ptCtx->pbyBuffer, ptCtx->dwBufferSize);
        sc = HttpRequest_WriteText(&tOut, &tText);
        if (sc == S_OK) {
            ptCtx->dwRequestLen = (uint32_t)tOut.sizLen;
            return S_OK;
        }
        TextBuffer_Free(&tOut, 1);
        if (sc != SMOHTTP_E_REQUEST_TOO_LONG || ptCtx->dwBufferSize >= MAX_HTTP_SEND_BUFFER)
            return sc;
        ptCtx->tWww.dwNonceCount = dwWwwCount;
        ptCtx->tProxy.dwNonceCount = dwProxyCount;
        sc = HttpRequest_Reserve(ptCtx, MAX_HTTP_SEND_BUFFER);
        if (sc != S_OK)
            return sc;
    }
}

// Grows the buffer and never shrinks it. A wish above MAX_HTTP_SEND_BUFFER is cut to that limit
// and still gives S_OK, so callers look at dwBufferSize for the real room.
SCODE HttpRequest_Reserve(THttpReqInternal *ptCtx, uint32_t dwWant)
{
    if (dwWant > MAX_HTTP_SEND_BUFFER)
        dwWant = MAX_HTTP_SEND_BUFFER;
    if (ptCtx->dwBufferSize >= dwWant)
        return S_OK;
    uint32_t dwNew = ptCtx->dwBufferSize < HTTPREQ_BUFFER_FIRST ? HTTPREQ_BUFFER_FIRST : ptCtx->dwBufferSize;
    // Doubles until the wish fits: from 4096 with 10000 wanted it goes to 8192, then 16384, if the
    // limit allows. Testing against half the limit first keeps the doubling from passing it.
    while (dwNew < dwWant)
        dwNew = dwNew > MAX_HTTP_SEND_BUFFER / 2 ? MAX_HTTP_SEND_BUFFER : dwNew * 2;
    void *pv = std::realloc(ptCtx->pbyBuffer, dwNew);
    // When realloc fails the old block is still valid and still owned by ptCtx, so pointer and
    // size stay as they were.
    if (pv == nullptr)
        return ERR_OUT_OF_MEMORY;
    ptCtx->pbyBuffer = (uint8_t *)pv;
    ptCtx->dwBufferSize = dwNew;
    return S_OK;
}
