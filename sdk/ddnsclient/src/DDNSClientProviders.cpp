// The providers updated with one GET (their request, port and credentials) and their answer
// words. Each blocks for one exchange (PCCW: up to three).
#include <cstring>

#include "DDNSClientPriv.h"
#include "oslayer/OSUtil.h"

namespace {

// Builds each provider's update request from the client's settings and its current public address,
// runs the exchange and turns the words of the reply into a result code. An update fills a
// TDDNSRequest and passes it to Send, or to DDNSClient_UpdateRoutine directly when the server
// comes from the settings. The reply is then read from h->abyReply, and only after the exchange
// succeeded. Most reply parsers are word tables searched by FirstWord. Log-in data travels either
// in the query or through the credentials flag of the exchange, not both. The address checks at
// the end need just a path and a marker text.
struct TWord {
    const char *psz;
    SCODE sc;
};

// The first word found in the reply decides; none gives the unknown-answer code.
SCODE FirstWord(const char *pszReply, const TWord *pt, size_t n)
{
    // This guard lets the table-only parsers pass their argument on without testing it for null.
    if (pszReply == nullptr)
        return DDNSCLIENT_E_UNKNOWN_ANSWER;
    // The order of the table decides, not the position in the reply, and the match is a
    // case-sensitive substring. A reply holding both "nohost" and "good" gives S_OK where "good"
    // is the first entry, so a new word must be placed with the earlier ones in mind.
    for (size_t i = 0; i < n; i++)
        if (std::strstr(pszReply, pt[i].psz) != nullptr)
            return pt[i].sc;
    return DDNSCLIENT_E_UNKNOWN_ANSWER;
}

// The table argument must be a real array in scope; with a pointer the division would give a wrong
// entry count.
#define WORDS(reply, table) FirstWord(reply, table, sizeof(table) / sizeof(table[0]))

// Common last step of the updates whose server comes from the service list. S_OK means only that
// the exchange worked; the caller still has to judge the text left in h->abyReply. bCredentials is
// 0 for requests that already carry the user name and password in their query.
SCODE Send(HDDNSClient h, int iService, int bAlt, const TDDNSRequest &tReq, int bCredentials, const char *pszFunc)
{
    // A request that overflowed is refused before any traffic, since a cut query would lose its
    // last fields, usually the address.
    SCODE sc = DDNSReq_Check(&tReq, pszFunc);
    if (sc != S_OK)
        return sc;
    // DDNSPriv_ServiceAddr is given no buffer size, so this array has to stay large enough for the
    // names it writes.
    char szHost[64];
    uint16_t wPort = 0;
    DDNSPriv_ServiceAddr(iService, bAlt, szHost, &wPort);
    return DDNSClient_UpdateRoutine(h, szHost, wPort, tReq.sz, bCredentials, h->szFirmwareVersion);
}

// Providers that speak the same update protocol but on a server of the user's choice.
// DDNSClient_Update_DynDNS uses this both to accept the provider number and to pick the server.
int IsDynDNSUser(uint32_t p)
{
    return p == 10 || p == 26 || p == 27 || p == 29;
}

}  // namespace

SCODE DDNSClient_ProcessResponse_DynDNS(const char *psz)
{
    static const TWord s_at[] = {{"good", S_OK},
                                 {"badauth", DDNSCLIENT_E_AUTH},
                                 {"!donator", DDNSCLIENT_E_AUTH},
                                 {"bad username", DDNSCLIENT_E_AUTH},
                                 {"notfqdn", DDNSCLIENT_E_HOST},
                                 {"nohost", DDNSCLIENT_E_HOST},
                                 {"!your", DDNSCLIENT_E_HOST},
                                 {"numhost", DDNSCLIENT_E_HOST},
                                 {"nochg", DDNSCLIENT_E_NOCHANGE},
                                 {"abuse", DDNSCLIENT_E_ABUSE},
                                 {"badagent", DDNSCLIENT_E_CLIENT_REFUSED},
                                 {"badsys", DDNSCLIENT_E_BAD_SYSTEM},
                                 {"dnserr", DDNSCLIENT_E_SERVER},
                                 {"911", DDNSCLIENT_E_SERVER}};
    return WORDS(psz, s_at);
}

// Same words as the DynDNS table except "bad username", which here ends as an unknown answer.
SCODE DDNSClient_ProcessResponse_NexusControl(const char *psz)
{
    static const TWord s_at[] = {{"good", S_OK},
                                 {"badauth", DDNSCLIENT_E_AUTH},
                                 {"!donator", DDNSCLIENT_E_AUTH},
                                 {"notfqdn", DDNSCLIENT_E_HOST},
                                 {"nohost", DDNSCLIENT_E_HOST},
                                 {"!your", DDNSCLIENT_E_HOST},
                                 {"numhost", DDNSCLIENT_E_HOST},
                                 {"nochg", DDNSCLIENT_E_NOCHANGE},
                                 {"abuse", DDNSCLIENT_E_ABUSE},
                                 {"badagent", DDNSCLIENT_E_CLIENT_REFUSED},
                                 {"badsys", DDNSCLIENT_E_BAD_SYSTEM},
                                 {"dnserr", DDNSCLIENT_E_SERVER},
                                 {"911", DDNSCLIENT_E_SERVER}};
    return WORDS(psz, s_at);
}

// There is no word for refused credentials here, so "badauth" would come back as an unknown
// answer. "!active" counts as a server failure, while the Huagai table gives it a code of its own.
SCODE DDNSClient_ProcessResponse_IOData(const char *psz)
{
    static const TWord s_at[] = {{"good", S_OK},
                                 {"notfqdn", DDNSCLIENT_E_HOST},
                                 {"nohost", DDNSCLIENT_E_HOST},
                                 {"nochg", DDNSCLIENT_E_NOCHANGE},
                                 {"dnserr", DDNSCLIENT_E_SERVER},
                                 {"!active", DDNSCLIENT_E_SERVER}};
    return WORDS(psz, s_at);
}

// Four words are known; a host complaint such as "nohost" falls through to the unknown-answer
// code.
SCODE DDNSClient_ProcessResponse_Logitec(const char *psz)
{
    static const TWord s_at[] = {
        {"good", S_OK}, {"badauth", DDNSCLIENT_E_AUTH}, {"nochg", DDNSCLIENT_E_NOCHANGE}, {"911", DDNSCLIENT_E_SERVER}};
    return WORDS(psz, s_at);
}

// "nochg" is not listed, so it would be reported as unknown. "sorry" stands last: a reply with
// both "badauth" and "sorry" is an authentication failure.
SCODE DDNSClient_ProcessResponse_Huagai(const char *psz)
{
    static const TWord s_at[] = {{"good", S_OK},
                                 {"badauth", DDNSCLIENT_E_AUTH},
                                 {"!donator", DDNSCLIENT_E_AUTH},
                                 {"notfqdn", DDNSCLIENT_E_HOST},
                                 {"nohost", DDNSCLIENT_E_HOST},
                                 {"!your", DDNSCLIENT_E_HOST},
                                 {"abuse", DDNSCLIENT_E_ABUSE},
                                 {"!active", DDNSCLIENT_E_HUAGAI_INACTIVE},
                                 {"sorry", DDNSCLIENT_E_HUAGAI_SORRY}};
    return WORDS(psz, s_at);
}

// Matches whole phrases, including their capitals. An unmatched reply is logged, limited to 200
// characters, because the result code alone does not show what the server said.
SCODE DDNSClient_ProcessResponse_TZO(const char *psz)
{
    static const TWord s_at[] = {{"TZO Name", S_OK},
                                 {"Error=bad authentication", DDNSCLIENT_E_USER},
                                 {"Error=Host Blocked", DDNSCLIENT_E_MISMATCH},
                                 {"Error=Try again later", DDNSCLIENT_E_TOO_EARLY}};
    SCODE sc = WORDS(psz, s_at);
    if (sc == DDNSCLIENT_E_UNKNOWN_ANSWER)
        SdkCommon_Diag("[DDNSClient_ProcessResponse_TZO] %.200s\n", psz != nullptr ? psz : "");
    return sc;
}

// The success phrase names the name server held in the process-wide settings, so it is built on
// each call and cannot sit in the static table. With ns1.example.net configured, the reply must
// contain "Updating ip on ns1.example.net: done".
SCODE DDNSClient_ProcessResponse_DHS(const char *psz)
{
    // Needed here as well as in FirstWord, because the success phrase is searched before the table
    // is used.
    if (psz == nullptr)
        return DDNSCLIENT_E_UNKNOWN_ANSWER;
    TDDNSClientServices t;
    DDNSPriv_Services(&t);
    char szDone[128];
    OSString_Format(szDone, sizeof(szDone), "Updating ip on %s: done", t.szDHSNameServer);
    if (std::strstr(psz, szDone) != nullptr)
        return S_OK;
    static const TWord s_at[] = {
        {"The update has already been done previously", DDNSCLIENT_E_NOCHANGE},
        {"The hostname specified does not exist. The hostname specified does not belong to you", DDNSCLIENT_E_HOST}};
    return WORDS(psz, s_at);
}

// Tests for success first, then for a refused log-in, then for a host problem.
SCODE DDNSClient_ProcessResponse_PCCW(const char *psz)
{
    if (psz == nullptr)
        return DDNSCLIENT_E_UNKNOWN_ANSWER;
    if (std::strstr(psz, "success") != nullptr)
        return S_OK;
    if (std::strstr(psz, "auth-fail") != nullptr)
        return DDNSCLIENT_E_AUTH;
    // The cause is looked for from "update-fail" onwards, so a "<cause>Host" earlier in the reply
    // does not count. An "update-fail" with another cause gives the unknown-answer code.
    const char *p = std::strstr(psz, "update-fail");
    if (p != nullptr && std::strstr(p, "<cause>Host") != nullptr)
        return DDNSCLIENT_E_HOST;
    return DDNSCLIENT_E_UNKNOWN_ANSWER;
}

SCODE DDNSClient_ProcessResponse_DynamicDo(const char *psz)
{
    static const TWord s_at[] = {{"SUCCESS", S_OK}, {"FAIL", DDNSCLIENT_E_MISMATCH}};
    return WORDS(psz, s_at);
}

// Serves providers 1 and 2 on the service's own server and the IsDynDNSUser ones on the user's
// server. The request text is the same for both apart from the system value.
SCODE DDNSClient_Update_DynDNS(HDDNSClient h)
{
    const uint32_t p = h->dwProvider;
    if (p != 1 && p != 2 && !IsDynDNSUser(p)) {
        SdkCommon_Diag("[DDNSClient_Update_DynDNS] Invalid service provider: %u\n", p);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/nic/update?system=");
    DDNSReq_Raw(&r, p == 2 ? "custom" : "dyndns");
    DDNSReq_Raw(&r, "&hostname=");
    DDNSReq_Enc(&r, h->szHostName);
    DDNSReq_Raw(&r, "&myip=");
    DDNSReq_Enc(&r, h->szPublicIP);
    // Checked before the branch because the user-server path calls the update routine directly and
    // so bypasses the check in Send.
    SCODE sc = DDNSReq_Check(&r, __func__);
    if (sc != S_OK)
        return sc;
    if (IsDynDNSUser(p)) {
        // The user's own server, at the plain port.
        char szHost[64];
        uint16_t wPort = 0;
        DDNSPriv_ServiceAddr(DDNSSVC_DYNDNS_USER, 0, szHost, &wPort);
        // A host from the service list wins; when that is empty the server name of the client's
        // settings is used. The port comes from the service list in both cases.
        const char *pszHost = szHost[0] != '\0' ? szHost : h->szDDNSServer;
        sc = DDNSClient_UpdateRoutine(h, pszHost, wPort, r.sz, 1, h->szFirmwareVersion);
    } else {
        sc = Send(h, DDNSSVC_DYNDNS, h->bUpdateAltPort, r, 1, __func__);
    }
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_DynDNS(h->abyReply);
}

// The query carries the e-mail and key itself, hence credentials 0. The e-mail is taken from
// szUserName and the key from szPassword.
SCODE DDNSClient_Update_TZO(HDDNSClient h)
{
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/webclient/tzoperl.html?TZOName=");
    DDNSReq_Enc(&r, h->szHostName);
    DDNSReq_Raw(&r, "&Email=");
    DDNSReq_Enc(&r, h->szUserName);
    DDNSReq_Raw(&r, "&TZOKey=");
    // Encoding counts against the 255-character limit: an encoded byte takes three characters, so
    // a 20-character key can need up to 60.
    DDNSReq_Enc(&r, h->szPassword);
    DDNSReq_Raw(&r, "&CType=3&IPAddress=");
    DDNSReq_Enc(&r, h->szPublicIP);
    SCODE sc = Send(h, DDNSSVC_TZO, h->bUpdateAltPort, r, 0, __func__);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_TZO(h->abyReply);
}

// The service wants host and domain as separate fields: cam.example.net is sent as domain
// example.net and hostname cam. A name that cannot be split ends the update before any traffic.
SCODE DDNSClient_Update_DHS(HDDNSClient h)
{
    char szHost[128], szDomain[128];
    if (DDNSPriv_SplitHostName(h, szHost, szDomain) != S_OK)
        return DDNSCLIENT_E_FAIL;
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/nic/hosts?hostscmd=edit&hostscmdstage=2&type=4&domain=");
    DDNSReq_Enc(&r, szDomain);
    DDNSReq_Raw(&r, "&hostname=");
    DDNSReq_Enc(&r, szHost);
    DDNSReq_Raw(&r, "&updatetype=Online&ip=");
    DDNSReq_Enc(&r, h->szPublicIP);
    DDNSReq_Raw(&r, "&submit=Update");
    SCODE sc = Send(h, DDNSSVC_DHS, 0, r, 1, __func__);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_DHS(h->abyReply);
}

SCODE DDNSClient_Update_IOData(HDDNSClient h)
{
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/cgi-bin/ddns/members/update_dns.cgi?host=");
    DDNSReq_Enc(&r, h->szHostName);
    DDNSReq_Raw(&r, "&myip=");
    DDNSReq_Enc(&r, h->szPublicIP);
    SCODE sc = Send(h, DDNSSVC_IODATA, 0, r, 1, __func__);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_IOData(h->abyReply);
}

// The user name is what goes out as "dn"; szHostName is not part of this request.
SCODE DDNSClient_Update_DynamicDo(HDDNSClient h)
{
    if (h->dwProvider != 8 && h->dwProvider != 21) {
        SdkCommon_Diag("[DDNSClient_Update_DynamicDo] Invalid service provider: %u\n", h->dwProvider);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/dnsupdate.php?dn=");
    DDNSReq_Enc(&r, h->szUserName);
    DDNSReq_Raw(&r, "&pw=");
    DDNSReq_Enc(&r, h->szPassword);
    DDNSReq_Raw(&r, "&ip=");
    DDNSReq_Enc(&r, h->szPublicIP);
    // The provider check above leaves only 8 and 21, so "not 8" can safely select the free
    // service.
    SCODE sc = Send(h, h->dwProvider == 8 ? DDNSSVC_DYNAMICDO_MAIN : DDNSSVC_DYNAMICDO_FREE, 0, r, 0, __func__);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_DynamicDo(h->abyReply);
}

// For services whose request has no query at all: neither host name nor address is sent, only the
// credentials.
static SCODE PathOnly(HDDNSClient h, int iService, const char *pszPath, const char *pszFunc)
{
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, pszPath);
    return Send(h, iService, 0, r, 1, pszFunc);
}

// No reply parser follows, here or in the next two updates, so their result is that of the
// exchange alone.
SCODE DDNSClient_Update_MyDNS(HDDNSClient h)
{
    return PathOnly(h, DDNSSVC_MYDNS, "/login.html", __func__);
}

SCODE DDNSClient_Update_DP21(HDDNSClient h)
{
    return PathOnly(h, DDNSSVC_DP21, "/DynDNS/dyndns.cgi", __func__);
}

SCODE DDNSClient_Update_AtNetHome(HDDNSClient h)
{
    return PathOnly(h, DDNSSVC_ATNETHOME, "/DynDNS/dyndns.cgi", __func__);
}

SCODE DDNSClient_Update_NexusControl(HDDNSClient h)
{
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/nic/update?system=dyndns&hostname=");
    DDNSReq_Enc(&r, h->szHostName);
    DDNSReq_Raw(&r, "&myip=");
    DDNSReq_Enc(&r, h->szPublicIP);
    DDNSReq_Raw(&r, "&wildcard=NOCHG&mx=NOCHG&backmx=NOCHG");
    SCODE sc = Send(h, DDNSSVC_NEXUSCONTROL, 0, r, 1, __func__);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_NexusControl(h->abyReply);
}

// Both port and path pairs are required by both operations, although the check uses only the A
// pair and the update only the B pair.
static int PCCWReady(HDDNSClient h)
{
    return h->wPortA != 0 && h->wPortB != 0 && h->szPathA[0] != '\0' && h->szPathB[0] != '\0' &&
           h->szDDNSServer[0] != '\0';
}

SCODE DDNSClient_Update_PCCW(HDDNSClient h)
{
    if (!PCCWReady(h)) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, h->szPathB);
    DDNSReq_Raw(&r, "?host=");
    DDNSReq_Enc(&r, h->szHostName);
    DDNSReq_Raw(&r, "&addr=");
    DDNSReq_Enc(&r, h->szPublicIP);
    DDNSReq_Raw(&r, "&username=");
    DDNSReq_Enc(&r, h->szUserName);
    DDNSReq_Raw(&r, "&password=");
    DDNSReq_Enc(&r, h->szPassword);
    SCODE sc = DDNSReq_Check(&r, __func__);
    if (sc != S_OK)
        return sc;
    // Up to three tries without a pause, all with the request built once above. A refusal in the
    // reply counts as a failed try just like a network error, and the caller gets the result of
    // the last one.
    for (int i = 0; i < 3; i++) {
        sc = DDNSClient_UpdateRoutine(h, h->szDDNSServer, h->wPortB, r.sz, 0, h->szFirmwareVersion);
        if (sc == S_OK)
            sc = DDNSClient_ProcessResponse_PCCW(h->abyReply);
        if (sc == S_OK)
            break;
    }
    return sc;
}

// The address is the only value in the query; the host name is not sent.
SCODE DDNSClient_Update_Logitec(HDDNSClient h)
{
    if (h->dwProvider != DDNSPROV_LOGITEC) {
        SdkCommon_Diag("[DDNSClient_Update_Logitec] Invalid service provider: %u\n", h->dwProvider);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/ddns/nsupdate.php?myip=");
    DDNSReq_Enc(&r, h->szPublicIP);
    SCODE sc = Send(h, DDNSSVC_LOGITEC, 0, r, 1, __func__);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_Logitec(h->abyReply);
}

// Sends the host name in two parts, so cam.example.net becomes hostname cam and zonename
// example.net. The log-in is in the query, hence credentials 0.
SCODE DDNSClient_Update_Huagai(HDDNSClient h)
{
    if (h->dwProvider != DDNSPROV_HUAGAI) {
        SdkCommon_Diag("[DDNSClient_Update_Huagai] Invalid service provider: %u\n", h->dwProvider);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    char szHost[128], szZone[128];
    if (DDNSPriv_SplitHostName(h, szHost, szZone) != S_OK)
        return DDNSCLIENT_E_FAIL;
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/services/dyndns/?username=");
    DDNSReq_Enc(&r, h->szUserName);
    DDNSReq_Raw(&r, "&password=");
    DDNSReq_Enc(&r, h->szPassword);
    DDNSReq_Raw(&r, "&hostname=");
    DDNSReq_Enc(&r, szHost);
    DDNSReq_Raw(&r, "&zonename=");
    DDNSReq_Enc(&r, szZone);
    DDNSReq_Raw(&r, "&ip2=");
    DDNSReq_Enc(&r, h->szPublicIP);
    SCODE sc = Send(h, DDNSSVC_HUAGAI, 0, r, 0, __func__);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_Huagai(h->abyReply);
}

static SCODE ProviderCheck(HDDNSClient h, int iService, const char *pszPath, const char *pszMarker)
{
    return DDNSPriv_CheckAt(h, iService, 0, pszPath, pszMarker);
}

SCODE DDNSClient_CheckIP_IOData(HDDNSClient h)
{
    return ProviderCheck(h, DDNSSVC_CHECK_IODATA, "/cgi-bin/ddns/check_ip.cgi", "Current IP Address:");
}

SCODE DDNSClient_CheckIP_DynamicDo(HDDNSClient h)
{
    return ProviderCheck(h, DDNSSVC_CHECK_DYNAMICDO, "/remote_addr.php", "REMOTE_ADDR:");
}

SCODE DDNSClient_CheckIP_NexusControl(HDDNSClient h)
{
    return ProviderCheck(h, DDNSSVC_CHECK_NEXUSCONTROL, "/", "Current IP Address:");
}

// Server, port and path come from the client's settings, so this calls the check routine directly
// where the other checks go through the service list.
SCODE DDNSClient_CheckIP_PCCW(HDDNSClient h)
{
    if (!PCCWReady(h)) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    return DDNSClient_CheckIPRoutine(h, h->szDDNSServer, h->wPortA, h->szPathA,
                                     "Current IP Address:", h->szFirmwareVersion);
}
