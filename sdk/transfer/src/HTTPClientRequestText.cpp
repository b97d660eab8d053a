// The request header byte for byte (devices and DDNS providers see it so), and the checks that
// keep outside texts (a router's control URL, a configured login) from adding lines to it.
#include <arpa/inet.h>
#include <cstring>

#include "HTTPClientPriv.h"
#include "oslayer/TextBuffer.h"

namespace {

// Builds the request line and the header lines in szRequest, after checking the texts that go into
// them. HTTPClient_Compose first runs HTTPClient_TextsAreClean, then fills a fixed buffer through
// calls whose failure is looked at once, at the end. It writes no empty line, because
// HTTPClient_Authorize appends at the length stored here and closes the header itself. The
// server's address must be resolved by then, as Dotted's text goes into a proxy request line and
// into the default Host line when no name is set.
void Dotted(uint32_t dwAddr, char szOut[INET_ADDRSTRLEN])
{
    struct in_addr tAddr;
    tAddr.s_addr = dwAddr;
    if (inet_ntop(AF_INET, &tAddr, szOut, INET_ADDRSTRLEN) == nullptr)
        szOut[0] = '\0';
}

}  // namespace

int HTTPText_IsClean(const char *psz)
{
    // The cast matters where char is signed: bytes from 0x80 up, such as those of UTF-8 letters,
    // would otherwise be negative and be refused as below 0x20.
    for (; *psz != '\0'; ++psz)
        if ((unsigned char)*psz < 0x20 || (unsigned char)*psz == 0x7f)
            return 0;
    return 1;
}

int HTTPText_IsCleanBlock(const char *psz)
{
    const char *pszStart = psz;
    for (; *psz != '\0'; ++psz) {
        unsigned char c = (unsigned char)*psz;
        // A: 1\r\n followed by B: 2 passes, while a second \r directly after a \n is refused. A
        // lone \r at the end meets the terminator in psz[1] and is refused as well.
        if (c == '\r') {
            // A pair may not start the block or follow another: an empty line ends the header.
            if (psz[1] != '\n' || psz == pszStart || (psz - pszStart >= 2 && psz[-1] == '\n'))
                return 0;
            ++psz;
        } else if (c < 0x20 || c == 0x7f) {
            return 0;
        }
    }
    return 1;
}

// Stricter than HTTPText_IsClean by the space, which separates method, URL and version on the
// request line.
static int IsCleanToken(const char *psz)
{
    for (; *psz != '\0'; ++psz)
        if ((unsigned char)*psz <= 0x20 || (unsigned char)*psz == 0x7f)
            return 0;
    return 1;
}

// Both endpoints are checked even when no proxy is in use.
int HTTPClient_TextsAreClean(THTTPClient h)
{
    const THTTPClientEndpoint *aptEnd[2] = {&h->tServer.tEnd, &h->tProxy.tEnd};
    for (const THTTPClientEndpoint *pt : aptEnd)
        if (!IsCleanToken(pt->szHost) || !HTTPText_IsClean(pt->szUser) || !HTTPText_IsClean(pt->szPassword))
            return 0;
    return IsCleanToken(h->szURL) && HTTPText_IsClean(h->szReferer) && HTTPText_IsClean(h->szUserAgent) &&
           HTTPText_IsClean(h->szContentType) && HTTPText_IsCleanBlock(h->szExtraHeader);
}

SCODE HTTPClient_Compose(THTTPClient h)
{
    THTTPClientEndpoint *ptServer = &h->tServer.tEnd;
    if (!HTTPClient_TextsAreClean(h))
        return HTTPCLIENT_E_BAD_TEXT;
    // Refuses rather than cuts: a cut header is a different request.
    TTextBuffer tOut;
    TextBuffer_InitFixed(&tOut, h->szRequest, sizeof(h->szRequest));
    h->szRequest[0] = '\0';
    int bTunnel = h->bRtspTunnel || h->bMakerTunnel;
    const char *pszVersion = bTunnel ? "HTTP/1.0" : "HTTP/1.1";
    const char *pszMethod = h->iMethod == HTTPCLIENT_POST ? "POST" : "GET";
    char szDotted[INET_ADDRSTRLEN];
    Dotted(ptServer->dwAddr, szDotted);
    if (h->bProxy == 1)
        TextBuffer_Add(&tOut, "%s http://%s:%u%s %s\r\n", pszMethod, szDotted, (unsigned)(ptServer->dwPort & 0xFFFFu),
                       h->szURL, pszVersion);
    else
        TextBuffer_Add(&tOut, "%s %s %s\r\n", pszMethod, h->szURL, pszVersion);
    // Extra header text replaces the whole default set below, Host, Connection, Content-Length and
    // the tunnel cookie included, so the caller has to supply what the request needs.
    if (h->szExtraHeader[0] != '\0') {
        size_t sizExtra = std::strlen(h->szExtraHeader);
        // A missing final line end is added, but never a second one: that would be an empty line
        // and would end the header before the login lines.
        int bEnds = sizExtra >= 2 && std::strcmp(h->szExtraHeader + sizExtra - 2, "\r\n") == 0;
        TextBuffer_Add(&tOut, "%s%s", h->szExtraHeader, bEnds ? "" : "\r\n");
    } else {
        const char *pszKind = h->bRtspTunnel ? "rtsp" : "qrln";
        if (!bTunnel)
            TextBuffer_Add(&tOut, "Accept: */*\r\n");
        else if (h->iMethod == HTTPCLIENT_GET)
            TextBuffer_Add(&tOut, "Accept: application/x-%s-tunnelled\r\n", pszKind);
        else
            TextBuffer_Add(&tOut,
                           "Content-Type: application/x-%s-tunnelled\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n",
                           pszKind);
        if (bTunnel)
            TextBuffer_Add(&tOut, "x-sessioncookie: %s\r\n", h->szSessionCookie);
        if (!bTunnel && h->szContentType[0] != '\0')
            TextBuffer_Add(&tOut, "Content-Type: %s\r\n", h->szContentType);
        TextBuffer_Add(&tOut, "Host: %s:%u\r\n", ptServer->szHost[0] != '\0' ? ptServer->szHost : szDotted,
                       (unsigned)(ptServer->dwPort & 0xFFFFu));
        if (h->szUserAgent[0] != '\0')
            TextBuffer_Add(&tOut, "User-Agent: %s\r\n", h->szUserAgent);
        else
            TextBuffer_Add(&tOut, "User-Agent: QRLN (ver=%d.%d.%d.%d)\r\n", 1, 4, 0, 6);
        TextBuffer_Add(&tOut, "Pragma: no-cache\r\nCache-Control: no-cache\r\n");
        if (h->szReferer[0] != '\0')
            TextBuffer_Add(&tOut, "Referer: %s\r\n", h->szReferer);
        if (h->bKeepAlive == 1)
            TextBuffer_Add(&tOut, "Connection: Keep-Alive\r\n%s",
                           h->bProxy == 1 ? "Proxy-Connection: Keep-Alive\r\n" : "");
        else
            TextBuffer_Add(&tOut, "Connection: close\r\n");
        if (h->iMethod == HTTPCLIENT_POST)
            TextBuffer_Add(&tOut, "Content-Length: %u\r\n", bTunnel ? 32767u : (unsigned)h->dwBodyLen);
    }
    if (tOut.bFailed)
        return HTTPCLIENT_E_HEADER_LONG;
    h->dwRequestLen = (uint32_t)tOut.sizLen;
    return S_OK;
}

void HTTPClient_MakeCookie(char szCookie[HTTPCLIENT_SHORT_SIZE])
{
    // 22 characters of the same alphabet as before, from a random source instead of the clock.
    static const char s_szAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char szHex[2 * 22 + 1];
    HTTPClient_RandomHex(szHex, 22);
    for (int i = 0; i < 22; ++i) {
        // Two hex digits make one byte, and its low six bits pick the letter: 1a is 26 and gives
        // 'a'. 256 is a multiple of 64, so random bytes make the 64 letters equally likely.
        unsigned v = (unsigned)((szHex[2 * i] <= '9' ? szHex[2 * i] - '0' : szHex[2 * i] - 'a' + 10) * 16 +
                                (szHex[2 * i + 1] <= '9' ? szHex[2 * i + 1] - '0' : szHex[2 * i + 1] - 'a' + 10));
        szCookie[i] = s_szAlphabet[v & 63u];
    }
    szCookie[22] = '\0';
}
