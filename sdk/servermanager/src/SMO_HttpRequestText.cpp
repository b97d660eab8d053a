// The request text of the HTTP request operation: request line, headers,
// credentials for the challenge that was answered (none before one), body.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "SMOHttpPriv.h"
#include "oslayer/Base64.h"
#include "oslayer/MD5.h"
#include "oslayer/OSTime.h"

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

void Cnonce(char szOut[MD5_HEX_SIZE])
{
    static unsigned s_uSerial = 0;
    uint32_t dwSeconds = 0, dwFraction = 0;
    OSTime_GetTimeOfDay(&dwSeconds, &dwFraction);
    char szSeed[32];
    // The serial keeps two requests within one millisecond apart.
    std::snprintf(szSeed, sizeof(szSeed), "%08x%08x%08x", dwSeconds, dwFraction,
                  __atomic_add_fetch(&s_uSerial, 1u, __ATOMIC_RELAXED));
    DigestMD5_CalcListHex(szOut, szSeed, (const char *)nullptr);
}

void AddDigest(TWriter &w, const char *pszHeader, const char *pszMethod, const char *pszUri, const char *pszUser,
               const char *pszPassword, THttpChallenge *ptChal)
{
    char szHA1[MD5_HEX_SIZE], szHA2[MD5_HEX_SIZE], szResponse[MD5_HEX_SIZE], szCnonce[MD5_HEX_SIZE];
    char szNc[9];
    ptChal->dwNonceCount += 1;
    std::snprintf(szNc, sizeof(szNc), "%08x", ptChal->dwNonceCount);
    DigestMD5_CalcListHex(szHA1, pszUser, ":", ptChal->szRealm, ":", pszPassword, (const char *)nullptr);
    DigestMD5_CalcListHex(szHA2, pszMethod, ":", pszUri, (const char *)nullptr);
    Writer_Add(w, "%s: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\"", pszHeader, pszUser,
               ptChal->szRealm, ptChal->szNonce, pszUri);
    if (ptChal->szQop[0] != '\0') {
        Cnonce(szCnonce);
        DigestMD5_CalcListHex(szResponse, szHA1, ":", ptChal->szNonce, ":", szNc, ":", szCnonce, ":", ptChal->szQop,
                              ":", szHA2, (const char *)nullptr);
        Writer_Add(w, ",qop=%s,nc=%s,cnonce=\"%s\"", ptChal->szQop, szNc, szCnonce);
    } else {
        DigestMD5_CalcListHex(szResponse, szHA1, ":", ptChal->szNonce, ":", szHA2, (const char *)nullptr);
    }
    Writer_Add(w, ",response=\"%s\"", szResponse);
    if (ptChal->bHasOpaque)
        Writer_Add(w, ",opaque=\"%s\"", ptChal->szOpaque);
    Writer_Add(w, "\r\n");
}

void AddBasic(TWriter &w, const char *pszHeader, const char *pszUser, const char *pszPassword)
{
    // Both fields are terminated within 65 bytes (checked at the entry), so
    // the pair always fits: nothing is cut.
    char szPair[2 * HTTPREQ_USER_SIZE + 1];
    char szCode[BASE64_ENCODED_LEN(sizeof(szPair)) + 1];
    std::snprintf(szPair, sizeof(szPair), "%s:%s", pszUser, pszPassword);
    if (Base64_EncodeText(szPair, szCode, sizeof(szCode)) < 0) {
        w.bOverflow = 1;
        return;
    }
    Writer_Add(w, "%s: Basic %s\r\n", pszHeader, szCode);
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
