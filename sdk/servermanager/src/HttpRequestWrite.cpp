// The one request composer of the HTTP paths (device operations and the
// driver's HTTPS requests): the same lines in the same order for both.
#include <cstring>

#include "servermanager/HttpHeader.h"

// Composes a whole request into one text buffer: request line, fixed and caller headers,
// credentials for the server and the proxy, then the empty line and the body.
// HttpRequest_WriteText sets the order and calls AddCredentials once for each of the two sides.
// The single adds are not checked; the buffer's bFailed is read once at the end and decides the
// result.
#define HTTPREQ_AUTH_ROOM 1024u  // a credential line: Digest fields are bounded by the challenge's

namespace {

void AddCredentials(TTextBuffer *ptOut, const char *pszHeader, uint32_t dwAuth, const char *pszMethod,
                    const char *pszUri, const char *pszUser, const char *pszPassword, THttpChallenge *ptChal)
{
    if (pszUser == nullptr || pszUser[0] == '\0' || (dwAuth != HTTPAUTH_DIGEST && dwAuth != HTTPAUTH_BASIC))
        return;
    size_t sizRoom = 0;
    char *pch = TextBuffer_Reserve(ptOut, HTTPREQ_AUTH_ROOM, &sizRoom);
    if (pch == nullptr)
        return;
    // Digest chosen without a challenge record fails both tests and gives -1; it does not turn
    // into a Basic line.
    int n = dwAuth == HTTPAUTH_DIGEST && ptChal != nullptr
                ? HttpAuth_WriteDigest(pch, sizRoom, pszHeader, pszMethod, pszUri, pszUser, pszPassword, ptChal)
            : dwAuth == HTTPAUTH_BASIC ? HttpAuth_WriteBasic(pch, sizRoom, pszHeader, pszUser, pszPassword)
                                       : -1;
    TextBuffer_Commit(ptOut, n);
}

}  // namespace

SCODE HttpRequest_WriteText(TTextBuffer *ptOut, const THttpRequestText *ptReq)
{
    const char *pszBody = ptReq->pszBody != nullptr ? ptReq->pszBody : "";
    TextBuffer_Add(ptOut, "%s %s %s\r\n", ptReq->pszMethod, ptReq->pszTarget, ptReq->pszVersion);
    TextBuffer_Add(ptOut, "User-Agent: QRLN (ver=%1d%1d)\r\n", 4, 0);
    if (ptReq->pszHost != nullptr)
        TextBuffer_Add(ptOut, "Accept: */*\r\nHost: %s\r\n", ptReq->pszHost);
    // Goes out as it stands, so each line in it must already end in CR LF.
    if (ptReq->pszHeaders != nullptr)
        TextBuffer_Add(ptOut, "%s", ptReq->pszHeaders);
    // An empty body gets no length line, even with bBodyLength set.
    if (ptReq->bBodyLength && pszBody[0] != '\0')
        TextBuffer_Add(ptOut, "Content-Length: %zu\r\n", std::strlen(pszBody));
    AddCredentials(ptOut, "Authorization", ptReq->dwWwwAuth, ptReq->pszMethod, ptReq->pszTarget, ptReq->pszUser,
                   ptReq->pszPassword, ptReq->ptWww);
    AddCredentials(ptOut, "Proxy-Authorization", ptReq->dwProxyAuth, ptReq->pszMethod, ptReq->pszTarget,
                   ptReq->pszProxyUser, ptReq->pszProxyPassword, ptReq->ptProxy);
    TextBuffer_Add(ptOut, "\r\n%s", pszBody);
    return ptOut->bFailed ? SMOHTTP_E_REQUEST_TOO_LONG : S_OK;
}
