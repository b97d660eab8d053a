// The HTTP exchange every HTTP provider shares, the public-address check at four services and the
// address extraction. Blocks up to the operation time-out per exchange.
#include <arpa/inet.h>

#include <cstring>

#include "DDNSClientPriv.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSUtil.h"
#include "proto/WirePercent.h"

#include <vector>

// Sends one GET per exchange for the DDNS providers and works out the device's public address from
// a service's reply. Request paths are built in a fixed text buffer, and one check at the end
// decides whether they fitted. Update and address-check calls both end in Exchange, which fills
// the handle's HTTP record, leaves the reply in the handle's buffer and turns HTTP failures into
// DDNS results. An address check then searches that buffer and stores the text it finds in the
// handle, where a later call converts it to binary.
void DDNSReq_Init(TDDNSRequest *pt)
{
    TextBuffer_InitFixed(&pt->tText, pt->sz, sizeof(pt->sz));
}

// The result is dropped on purpose: callers chain many additions and ask DDNSReq_Check once,
// before they send the text.
void DDNSReq_Raw(TDDNSRequest *pt, const char *psz)
{
    (void)TextBuffer_AddBytes(&pt->tText, psz, std::strlen(psz));
}

void DDNSReq_Enc(TDDNSRequest *pt, const char *psz)
{
    size_t sizLen = std::strlen(psz);
    // An escaped byte takes three characters, so three times the length plus the terminator is the
    // worst case. For "a b" that is 10 bytes, while the encoded form "a%20b" needs 6.
    std::vector<char> v(3 * sizLen + 1);
    (void)WirePercent_Encode(psz, sizLen, WIREPCT_UNRESERVED, WIREPCT_UPPER, v.data(), v.size());
    DDNSReq_Raw(pt, v.data());
}

// To be called after the last addition and before the text is used, since a request that did not
// fit is reported nowhere else.
SCODE DDNSReq_Check(const TDDNSRequest *pt, const char *pszFunc)
{
    if (!pt->tText.bFailed)
        return S_OK;
    SdkCommon_Diag("[%s] Request longer than %d characters\n", pszFunc, DDNS_REQUEST_MAX);
    return DDNSCLIENT_E_INVALID_ARG;
}

// Lets callers refuse text that would break a protocol line: a CR or LF inside a host or path
// would end the request line early.
int DDNSPriv_HasControl(const char *psz)
{
    for (; *psz != '\0'; psz++)
        if ((unsigned char)*psz < 0x20 || *psz == 0x7f)
            return 1;
    return 0;
}

static int IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Finds the first valid dotted address after the marker, or in the whole reply when the marker is
// null or empty. Returns 0, or -1 with pszOut untouched. pszOut needs 16 bytes: 15 for the longest
// address and one for the terminator.
int DDNSClient_GetIP(const char *pszReply, const char *pszMarker, char *pszOut)
{
    if (pszReply == nullptr || pszOut == nullptr)
        return -1;
    const char *p = pszReply;
    if (pszMarker != nullptr && pszMarker[0] != '\0') {
        p = std::strstr(pszReply, pszMarker);
        if (p == nullptr)
            return -1;
        p += std::strlen(pszMarker);
    }
    // A page holds other dotted numbers ("1.0" of a prolog, versions): only a valid address counts.
    for (const char *pDot = std::strchr(p, '.'); pDot != nullptr; pDot = std::strchr(pDot + 1, '.')) {
        // Each dot is taken as the middle of a candidate, which is then widened to both sides. The
        // left side stops at p, so digits belonging to the marker are never taken in.
        const char *pStart = pDot;
        while (pStart > p && IsDigit(pStart[-1]))
            pStart--;
        const char *pEnd = pDot;
        while (IsDigit(*pEnd) || *pEnd == '.')
            pEnd++;
        size_t sizLen = (size_t)(pEnd - pStart);
        // The length test comes first because it also bounds the copy into pszOut.
        if (sizLen <= 15 && NetUtility_IsValidIP(pStart, (int)sizLen) == 1) {
            std::memcpy(pszOut, pStart, sizLen);
            pszOut[sizLen] = '\0';
            return 0;
        }
        // Resumes behind the whole rejected run, so "1.0.2" is tried once and not again at its
        // second dot. pEnd is at least one past pDot, so the search always moves on.
        pDot = pEnd - 1;
    }
    return -1;
}

// Sorts HTTP client failures by their offset from HTTPCLIENT_E_STATUS. The two authentication
// codes are tested before the ranges, so that no range can claim them, and whatever matches
// nothing counts as a network error.
SCODE DDNSPriv_MapHttpFailure(SCODE sc)
{
    if (sc == HTTPCLIENT_E_STATUS_401 || sc == HTTPCLIENT_E_STATUS_407)
        return DDNSCLIENT_E_AUTH;
    if (sc >= HTTPCLIENT_E_STATUS + 35 && sc <= HTTPCLIENT_E_STATUS + 41)  // 500 to 506, 510
        return DDNSCLIENT_E_SERVER;
    if ((sc >= HTTPCLIENT_E_STATUS + 1 && sc <= HTTPCLIENT_E_STATUS + 34) || sc == HTTPCLIENT_E_STATUS ||
        sc == HTTPCLIENT_E_CHUNK || sc == HTTPCLIENT_E_BUFFER_FULL || sc == HTTPCLIENT_E_ANSWER_HEADER_LONG)
        return DDNSCLIENT_E_UNKNOWN_ANSWER;
    return DDNSCLIENT_E_NETWORK;
}

// Fills the record for one request, without credentials. The record keeps the pointer to pbyReply,
// so that buffer must outlive the request.
SCODE DDNSClient_MakeUpHTTPClientInfo(THTTPClientInfo *pt, const char *pszHost, uint16_t wPort, const char *pszPath,
                                      const char *pszUserAgent, uint32_t dwTimeoutSec, uint8_t *pbyReply,
                                      uint32_t dwReplySize)
{
    // Clearing the whole record also removes the user name of an earlier exchange, so a request
    // without credentials does not carry it along.
    std::memset(pt, 0, sizeof(*pt));
    // A host or path that is too long is refused and not cut, because a shortened one would
    // address something else. The comparison is >= since the terminator needs a place too.
    if (std::strlen(pszHost) >= sizeof(pt->tServer.szHost) || std::strlen(pszPath) >= sizeof(pt->szURL) ||
        DDNSPriv_HasControl(pszHost) || DDNSPriv_HasControl(pszPath))
        return DDNSCLIENT_E_INVALID_ARG;
    OSString_Copy(pt->tServer.szHost, pszHost, sizeof(pt->tServer.szHost));
    pt->tServer.dwPort = wPort;
    OSString_Copy(pt->szURL, pszPath, sizeof(pt->szURL));
    OSString_Copy(pt->szUserAgent, pszUserAgent, sizeof(pt->szUserAgent));
    // Seconds become microseconds: 20 gives 20000000. The product fits 32 bits up to 4294 seconds.
    pt->dwTotalTimeout = dwTimeoutSec * 1000000u;
    pt->pbyRecvBuf = pbyReply;
    pt->dwRecvBufSize = dwReplySize;
    return S_OK;
}

// One GET; a failure of the HTTP client maps onto the DDNS results, an empty reply is a network
// error.
static SCODE Exchange(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath, uint32_t dwTimeoutSec,
                      int bCredentials, const char *pszUserAgent, const char *pszFunc)
{
    // Clears the old reply first, so that a failed exchange cannot leave the text of the previous
    // one to be parsed.
    std::memset(h->abyReply, 0, sizeof(h->abyReply));
    h->dwReplyLen = 0;
    if (pszHost[0] == '\0' || wPort == 0) {
        SdkCommon_Diag("[%s] No server\n", pszFunc);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    SCODE sc =
        DDNSClient_MakeUpHTTPClientInfo(&h->tInfo, pszHost, wPort, pszPath, pszUserAgent,
                                        dwTimeoutSec != 0 ? dwTimeoutSec : 20, (uint8_t *)h->abyReply, DDNS_REPLY_SIZE);
    if (sc != S_OK) {
        SdkCommon_Diag("[%s] Invalid request\n", pszFunc);
        return sc;
    }
    // This has to follow the call above, which clears the record and would wipe the credentials
    // again.
    if (bCredentials) {
        OSString_Copy(h->tInfo.tServer.szUser, h->szUserName, sizeof(h->tInfo.tServer.szUser));
        OSString_Copy(h->tInfo.tServer.szPassword, h->szPassword, sizeof(h->tInfo.tServer.szPassword));
    }
    sc = HTTPClient_Get(h->hHttp, &h->tInfo);
    // The record keeps the password only as long as the request needs it.
    std::memset(h->tInfo.tServer.szPassword, 0, sizeof(h->tInfo.tServer.szPassword));
    // dwRecvBufSize went in as the capacity and is read here as the received length. The
    // terminator may land at index DDNS_REPLY_SIZE, so abyReply must have at least one byte more
    // than that.
    uint32_t dwLen = h->tInfo.dwRecvBufSize < DDNS_REPLY_SIZE ? h->tInfo.dwRecvBufSize : DDNS_REPLY_SIZE;
    h->abyReply[dwLen] = '\0';
    // A failed request may still have left text in abyReply, but dwReplyLen stays 0.
    if (SCODE_FAILED(sc)) {
        SdkCommon_Diag("[%s] HTTP get failed with error: %8x\n", pszFunc, sc);
        return DDNSPriv_MapHttpFailure(sc);
    }
    h->dwReplyLen = dwLen;
    return dwLen > 0 ? S_OK : DDNSCLIENT_E_NETWORK;
}

SCODE DDNSClient_Communicate(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                             uint32_t dwTimeoutSec, int bCredentials, const char *pszUserAgent)
{
    return Exchange(h, pszHost, wPort, pszPath, dwTimeoutSec, bCredentials, pszUserAgent, "DDNSClient_Communicate");
}

// Repeats the request until the reply carries the expected Http-Code-By header. Replies without it
// are taken as coming from some other server and are asked again after a pause, while a failed
// exchange ends the loop at once.
SCODE DDNSClient_HuagaiCommunicate(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                                   uint32_t dwTimeoutSec, int bCredentials, const char *pszUserAgent)
{
    TDDNSClientServices tSvc;
    DDNSPriv_Services(&tSvc);
    // One deadline over every repeat: whole-second bookkeeping per repeat would never run out
    // when a repeat takes less than a second.
    const uint64_t qwEnd = DDNSPriv_NowMs() + (uint64_t)(dwTimeoutSec != 0 ? dwTimeoutSec : 20) * 1000;
    uint32_t dwLeft = dwTimeoutSec != 0 ? dwTimeoutSec : 20;
    for (;;) {
        SCODE sc =
            Exchange(h, pszHost, wPort, pszPath, dwLeft, bCredentials, pszUserAgent, "DDNSClient_HuagaiCommunicate");
        if (sc != S_OK)
            return sc;
        char szBy[25];
        // One byte is held back for the terminator, which is then set at the returned length,
        // limited to the last index of szBy.
        uint32_t dwLen = sizeof(szBy) - 1;
        if (HTTPClient_GetHeaderValue(&h->tInfo, "Http-Code-By", szBy, &dwLen) == 0) {
            szBy[dwLen < sizeof(szBy) - 1 ? dwLen : sizeof(szBy) - 1] = '\0';
            if (std::strcmp(szBy, "HGDDNS") == 0)
                return S_OK;
        }
        OSClock_SleepMs(tSvc.dwHuagaiPauseMs);
        const uint64_t qwNow = DDNSPriv_NowMs();
        if (qwNow >= qwEnd) {
            SDK_TRACE("timeout caused by fake server");
            return DDNSCLIENT_E_HUAGAI_FAKE;
        }
        // Rounded up to whole seconds: 1 ms left gives 1 and 1001 ms give 2. Rounding down could
        // pass 0, which Exchange would replace by 20 seconds.
        dwLeft = (uint32_t)((qwEnd - qwNow + 999) / 1000);
    }
}

SCODE DDNSClient_UpdateRoutine(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                               int bCredentials, const char *pszUserAgent)
{
    uint32_t dwTimeout = h->dwTimeout != 0 ? h->dwTimeout : 20;
    if (h->dwProvider == DDNSPROV_HUAGAI)
        return DDNSClient_HuagaiCommunicate(h, pszHost, wPort, pszPath, dwTimeout, bCredentials, pszUserAgent);
    return DDNSClient_Communicate(h, pszHost, wPort, pszPath, dwTimeout, bCredentials, pszUserAgent);
}

// Sends no credentials, as the address services are not the provider the account belongs to.
// h->szPublicIP changes only when an address was found, so after a failure it still holds the
// earlier one.
SCODE DDNSClient_CheckIPRoutine(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                                const char *pszMarker, const char *pszUserAgent)
{
    SCODE sc =
        DDNSClient_Communicate(h, pszHost, wPort, pszPath, h->dwTimeout != 0 ? h->dwTimeout : 20, 0, pszUserAgent);
    if (sc != S_OK)
        return sc;
    char sz[16];
    if (DDNSClient_GetIP(h->abyReply, pszMarker, sz) != 0) {
        SDK_TRACE("Get IP failed");
        return DDNSCLIENT_E_FAIL;
    }
    OSString_Copy(h->szPublicIP, sz, sizeof(h->szPublicIP));
    return S_OK;
}

// The firmware version doubles as the user agent of these checks.
SCODE DDNSPriv_CheckAt(HDDNSClient h, int iService, int bAlt, const char *pszPath, const char *pszMarker)
{
    char szHost[64];
    uint16_t wPort = 0;
    DDNSPriv_ServiceAddr(iService, bAlt, szHost, &wPort);
    return DDNSClient_CheckIPRoutine(h, szHost, wPort, pszPath, pszMarker, h->szFirmwareVersion);
}

static SCODE CheckAt(HDDNSClient h, int iService, const char *pszPath, const char *pszMarker)
{
    return DDNSPriv_CheckAt(h, iService, h->bCheckIPAltPort, pszPath, pszMarker);
}

// Gives the stored address in network byte order, as inet_pton writes it. When the text does not
// parse, the result is -1 and *pdwAddr keeps its value.
int DDNSPriv_PublicAddr(HDDNSClient h, uint32_t *pdwAddr)
{
    struct in_addr t;
    if (inet_pton(AF_INET, h->szPublicIP, &t) != 1)
        return -1;
    *pdwAddr = t.s_addr;
    return 0;
}

SCODE DDNSPriv_SplitHostName(HDDNSClient h, char *pszHost, char *pszDomain)
{
    if (DDNSClient_ExtractDomain(h->szHostName, (int)sizeof(h->szHostName) - 1, pszHost, pszDomain) != S_OK) {
        SdkCommon_Diag("[DDNSPriv_SplitHostName] extract domain failed\n");
        return DDNSCLIENT_E_FAIL;
    }
    return S_OK;
}

// This service is searched without a marker, so the first valid address anywhere in the reply
// counts.
SCODE DDNSClient_CheckIP_NoIP(HDDNSClient h)
{
    return CheckAt(h, DDNSSVC_CHECK_NOIP, "/ip.php", nullptr);
}

SCODE DDNSClient_CheckIP_DNSPark(HDDNSClient h)
{
    return CheckAt(h, DDNSSVC_CHECK_DNSPARK, "/", "Current Address:");
}

SCODE DDNSClient_CheckIP_DynDNS(HDDNSClient h)
{
    return CheckAt(h, DDNSSVC_CHECK_DYNDNS, "/", "Current IP Address:");
}

SCODE DDNSClient_CheckIP_TZO(HDDNSClient h)
{
    return CheckAt(h, DDNSSVC_CHECK_TZO, "/", "IPAddress:");
}

SCODE DDNSClient_CheckIP_General(HDDNSClient h)
{
    // The order here gives the start value of DDNSClient_GetPublicIP its meaning: 0 asks the first
    // entry, 3 the last. The table length must match the mask 3 below.
    static const PFDDNSOperation s_apf[4] = {DDNSClient_CheckIP_NoIP, DDNSClient_CheckIP_DNSPark,
                                             DDNSClient_CheckIP_DynDNS, DDNSClient_CheckIP_TZO};
    uint32_t i = h->dwRotation & 3u;
    // Moved on before the call, so a service that fails is not the one asked next time. After 3
    // comes (3 + 1) & 3 = 0.
    h->dwRotation = (i + 1) & 3u;
    return s_apf[i](h);
}

// Asks a single service, chosen by the low two bits of dwStart, and does not try the others on
// failure. Unlike the calls that read 0 as 20 seconds, a zero time-out is refused here.
SCODE DDNSClient_GetPublicIP(HDDNSClient h, uint32_t dwTimeout, uint32_t *pdwAddr, uint32_t dwStart)
{
    if (h == nullptr || pdwAddr == nullptr || dwTimeout == 0) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    h->dwTimeout = dwTimeout;
    h->dwRotation = dwStart & 3u;
    SCODE sc = DDNSClient_CheckIP_General(h);
    if (sc != S_OK)
        return sc;
    return DDNSPriv_PublicAddr(h, pdwAddr) == 0 ? S_OK : DDNSCLIENT_E_FAIL;
}

// The texts are string literals: the caller must not free them, and they stay valid for the life
// of the program.
const char *DDNSClient_GetResultText(SCODE sc)
{
    switch (sc) {
    case S_OK: return "success";
    case DDNSCLIENT_E_VERSION: return "wrong version word";
    case DDNSCLIENT_E_MEMORY: return "out of memory";
    case DDNSCLIENT_E_MAC: return "invalid MAC text";
    case DDNSCLIENT_E_FIRMWARE: return "firmware version missing";
    case DDNSCLIENT_E_SERVER_NAME: return "server name invalid or missing";
    case DDNSCLIENT_E_INVALID_ARG: return "invalid arguments or settings";
    case DDNSCLIENT_E_LOCK: return "lock creation failed";
    case DDNSCLIENT_E_HTTP_CLIENT: return "HTTP client creation failed";
    case DDNSCLIENT_S_UNCHANGED: return "public address unchanged";
    case DDNSCLIENT_E_FAIL: return "time-out, no address found or a step failed";
    case DDNSCLIENT_E_HOST: return "host name invalid or not known to the service";
    case DDNSCLIENT_E_USER: return "user name, e-mail or serial invalid";
    case DDNSCLIENT_E_PASSWORD: return "password invalid";
    case DDNSCLIENT_E_AUTH: return "authentication failed";
    case DDNSCLIENT_E_NOCHANGE: return "nothing changed: registered or updated very recently";
    case DDNSCLIENT_E_SERVER: return "server error";
    case DDNSCLIENT_E_ABUSE: return "host name blocked for abuse";
    case DDNSCLIENT_E_TOO_EARLY: return "too early: the interval has not passed";
    case DDNSCLIENT_E_BAD_MAC: return "invalid MAC address";
    case DDNSCLIENT_E_HOST_IN_USE: return "host name already in use";
    case DDNSCLIENT_E_CHECK_FAILED: return "the public-address check failed";
    case DDNSCLIENT_E_MISMATCH: return "host name, user and key do not match";
    case DDNSCLIENT_E_UNKNOWN_ANSWER: return "unknown response";
    case DDNSCLIENT_E_BAD_SYSTEM: return "invalid update system";
    case DDNSCLIENT_E_CLIENT_REFUSED: return "client refused";
    case DDNSCLIENT_E_NETWORK: return "network error";
    case DDNSCLIENT_E_RECEIVE: return "receive error";
    case DDNSCLIENT_E_DB_CONNECT: return "server cannot reach its database";
    case DDNSCLIENT_E_DB_UPDATE: return "database update error";
    case DDNSCLIENT_E_DB_REFERENCE: return "database reference error";
    case DDNSCLIENT_E_DNS_UPDATE: return "DNS update error";
    case DDNSCLIENT_E_HUAGAI_SORRY: return "Huagai answered sorry";
    case DDNSCLIENT_E_HUAGAI_INACTIVE: return "Huagai account not active";
    case DDNSCLIENT_E_HUAGAI_FAKE: return "no genuine Huagai server answered";
    default: return "unknown code";
    }
}
