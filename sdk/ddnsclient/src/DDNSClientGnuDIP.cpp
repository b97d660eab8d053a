// GnuDIP (a salted challenge page, then the update with a double MD5) and Tarvellix (serial and
// password, with a default password derived from the serial). Each blocks for its exchanges.
#include <cstring>

#include "DDNSClientPriv.h"
#include "oslayer/MD5.h"
#include "oslayer/OSUtil.h"
#include "sdkcommon/ByteCursor.h"

// Speaks two update protocols over HTTP, with the handle carrying the state between steps. For
// GnuDIP, a first request fetches a page whose meta tags hold a salt, a time and a signature; the
// password is hashed with the salt, and a second request returns all of it together with the new
// address. For Tarvellix a single request is sent and its answer is matched against known words.
// Both read their answers from the handle's abyReply, so a reply has to be evaluated before the
// next exchange.
int DDNSClient_GnuDIP_GetMetaContent(const char *pszPage, const char *pszName, char *pszOut, int iMax)
{
    if (pszPage == nullptr || pszName == nullptr || pszOut == nullptr || iMax <= 0)
        return -1;
    // pszOut needs iMax + 1 bytes, since the terminator follows up to iMax characters. It is
    // emptied first, so a failed search leaves no old value behind.
    pszOut[0] = '\0';
    char szAttr[80];
    // A name too long for the buffer is refused, as a cut-off attribute could match the wrong tag.
    if (OSString_Format(szAttr, sizeof(szAttr), "name=\"%s\"", pszName) >= (int)sizeof(szAttr))
        return -1;
    const char *p = std::strstr(pszPage, szAttr);
    if (p == nullptr) {
        SDK_TRACE("Find %s failed", pszName);
        return -1;
    }
    p += std::strlen(szAttr);
    TByteCursor c;
    ByteCursor_Init(&c, p, std::strlen(p));
    static const char s_szContent[] = " content=\"";
    // The 10 characters of the text without its terminator, which the page does not contain.
    uint8_t aby[sizeof(s_szContent) - 1];
    // The content must follow the name directly after one blank: name="salt" content="ab12" gives
    // ab12, while the attributes in another order are refused.
    if (ByteCursor_GetBytes(&c, aby, sizeof(aby)) != 0 || std::memcmp(aby, s_szContent, sizeof(aby)) != 0) {
        SDK_TRACE("Get %s content failed", pszName);
        return -1;
    }
    // The value ends at its closing quote, a blank or the page's end, at most iMax characters.
    int n = 0;
    // A value longer than iMax is cut and still reported as found.
    while (n < iMax) {
        int ch = ByteCursor_Peek(&c);
        if (ch < 0 || ch == '"' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '>')
            break;
        pszOut[n++] = (char)ch;
        ByteCursor_Skip(&c, 1);
    }
    pszOut[n] = '\0';
    // A tag that is present but has an empty value counts as a failure, so callers never go on
    // with an empty salt.
    if (n == 0) {
        SDK_TRACE("Get %s content failed", pszName);
        return -1;
    }
    return 0;
}

// Only the first character of the retc value decides, hence the limit of 1 and the two-byte
// buffer.
SCODE DDNSClient_GnuDIP_ProcessResponse(const char *pszPage)
{
    char sz[2];
    if (DDNSClient_GnuDIP_GetMetaContent(pszPage, "retc", sz, 1) != 0)
        return DDNSCLIENT_E_UNKNOWN_ANSWER;
    if (sz[0] == '0')
        return S_OK;
    if (sz[0] == '1')
        return DDNSCLIENT_E_MISMATCH;
    return DDNSCLIENT_E_UNKNOWN_ANSWER;
}

// Hashes the password, joins the hex text, a dot and the salt, and hashes that again, so the plain
// password is not sent. pszOut needs 33 bytes for 32 hex digits and the terminator.
SCODE DDNSClient_GnuDIP_HashingPassword(const char *pszSalt, const char *pszPassword, char *pszOut)
{
    if (pszSalt == nullptr || pszPassword == nullptr || pszOut == nullptr || pszSalt[0] == '\0' ||
        pszPassword[0] == '\0')
        return DDNSCLIENT_E_INVALID_ARG;
    // 44 bytes are exactly 32 hex digits, the dot, a salt of 10 characters and the terminator.
    // DDNSClient_GnuDIP_GetSalt keeps the salt to 10; raising that limit means enlarging this
    // buffer.
    char szFirst[33], szJoined[44];
    MD5_CalcHex(szFirst, pszPassword);
    OSString_Format(szJoined, sizeof(szJoined), "%s.%s", szFirst, pszSalt);
    MD5_CalcHex(pszOut, szJoined);
    return S_OK;
}

// All three values are needed, because the update has to send each of them back.
SCODE DDNSClient_GnuDIP_GetSalt(HDDNSClient h)
{
    if (DDNSClient_GnuDIP_GetMetaContent(h->abyReply, "salt", h->szSalt, 10) != 0 ||
        DDNSClient_GnuDIP_GetMetaContent(h->abyReply, "time", h->szGnuTime, 10) != 0 ||
        DDNSClient_GnuDIP_GetMetaContent(h->abyReply, "sign", h->szGnuSign, 32) != 0)
        return DDNSCLIENT_E_FAIL;
    return S_OK;
}

// Parses the page right after fetching it, so S_OK means that salt, time and signature are in the
// handle. A dwTimeout of 0 becomes 20.
SCODE DDNSClient_GnuDIP_RequsetSalt(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                                    const char *pszUserAgent)
{
    SCODE sc =
        DDNSClient_Communicate(h, pszHost, wPort, pszPath, h->dwTimeout != 0 ? h->dwTimeout : 20, 0, pszUserAgent);
    if (sc == S_OK)
        sc = DDNSClient_GnuDIP_GetSalt(h);
    return sc;
}

// Makes two exchanges, and the order is fixed: the digest depends on the salt from the first one.
// Each call fetches a new challenge.
SCODE DDNSClient_GnuDIP_Update(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszChallenge,
                               const char *pszUpdate, const char *pszUserAgent)
{
    if (pszHost == nullptr || pszChallenge == nullptr || pszUpdate == nullptr || pszUserAgent == nullptr ||
        pszHost[0] == '\0' || pszChallenge[0] == '\0' || pszUpdate[0] == '\0' || pszUserAgent[0] == '\0')
        return DDNSCLIENT_E_INVALID_ARG;
    if (DDNSClient_GnuDIP_RequsetSalt(h, pszHost, wPort, pszChallenge, pszUserAgent) != S_OK) {
        SDK_TRACE("request salt failed");
        return DDNSCLIENT_E_FAIL;
    }
    SCODE sc = DDNSClient_GnuDIP_HashingPassword(h->szSalt, h->szPassword, h->szDigest);
    if (sc != S_OK)
        return sc;
    char szHost[128], szDomain[128];
    // The account is named by the host name itself: its host part goes out as user and the rest as
    // domn, and szUserName is not used.
    if (DDNSPriv_SplitHostName(h, szHost, szDomain) != S_OK)
        return DDNSCLIENT_E_FAIL;
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, pszUpdate);
    DDNSReq_Raw(&r, "?salt=");
    // Salt, time and signature go back as they were received, so the server can check its own
    // challenge.
    DDNSReq_Enc(&r, h->szSalt);
    DDNSReq_Raw(&r, "&time=");
    DDNSReq_Enc(&r, h->szGnuTime);
    DDNSReq_Raw(&r, "&sign=");
    DDNSReq_Enc(&r, h->szGnuSign);
    DDNSReq_Raw(&r, "&user=");
    DDNSReq_Enc(&r, szHost);
    DDNSReq_Raw(&r, "&pass=");
    DDNSReq_Enc(&r, h->szDigest);
    DDNSReq_Raw(&r, "&domn=");
    DDNSReq_Enc(&r, szDomain);
    DDNSReq_Raw(&r, "&reqc=0&addr=");
    DDNSReq_Enc(&r, h->szPublicIP);
    // The appending steps above are not tested one by one; this single check covers the finished
    // request before it is sent.
    if ((sc = DDNSReq_Check(&r, __func__)) != S_OK)
        return sc;
    sc = DDNSClient_UpdateRoutine(h, pszHost, wPort, r.sz, 0, pszUserAgent);
    // A completed exchange is not yet a success; the retc value in the page decides.
    return sc != S_OK ? sc : DDNSClient_GnuDIP_ProcessResponse(h->abyReply);
}

// The same script serves the challenge and the update, so one path is passed twice. The firmware
// version is the user agent; DDNSClient_GnuDIP_Update refuses an empty one, and DDNSClient_Initial
// has made sure that it is set.
static SCODE GnuDIPAt(HDDNSClient h, int iService, const char *pszPath)
{
    char szHost[64];
    uint16_t wPort = 0;
    DDNSPriv_ServiceAddr(iService, 0, szHost, &wPort);
    return DDNSClient_GnuDIP_Update(h, szHost, wPort, pszPath, pszPath, h->szFirmwareVersion);
}

SCODE DDNSClient_Update_Interfree(HDDNSClient h)
{
    return GnuDIPAt(h, DDNSSVC_INTERFREE, "/cgi-bin/gdipupdt.cgi");
}

SCODE DDNSClient_Update_PCICyberGate(HDDNSClient h)
{
    return GnuDIPAt(h, DDNSSVC_PCICYBERGATE, "/gnudip/cgi-bin/gdipupdt.cgi");
}

// --- Tarvellix ---

SCODE DDNSClient_ProcessResponse_Tarvellix(const char *psz)
{
    // The first entry found anywhere in the answer wins. No word here is part of another; a new
    // one that is must be placed after the longer word.
    static const struct {
        const char *psz;
        SCODE sc;
    } s_at[] = {{"UPDATE_SUCCESS", S_OK},
                {"UPDATE_NONE", DDNSCLIENT_S_UNCHANGED},
                {"UPDATEINFO_SUCCESS", S_OK},
                {"HOSTNAME_WRONG", DDNSCLIENT_E_HOST},
                {"NO_HOST_SUIT", DDNSCLIENT_E_HOST},
                {"SERIAL_WRONG", DDNSCLIENT_E_USER},
                {"NO_SERIAL_SUIT", DDNSCLIENT_E_USER},
                {"PASSWORD_WRONG", DDNSCLIENT_E_PASSWORD},
                {"NO_SUIT_SERIAL_PASSWD", DDNSCLIENT_E_MISMATCH},
                {"DB_CONN_ERROR", DDNSCLIENT_E_DB_CONNECT},
                {"DB_UPDATE_ERROR", DDNSCLIENT_E_DB_UPDATE},
                {"DB_REF_ERROR", DDNSCLIENT_E_DB_REFERENCE},
                {"DNS_UPDATE_ERROR", DDNSCLIENT_E_DNS_UPDATE},
                {"HOSTNAME_EXIST", DDNSCLIENT_E_HOST_IN_USE},
                {"SYSTEM_ERR", DDNSCLIENT_E_SERVER},
                {"ILLEGAL_CLIENT", DDNSCLIENT_E_CLIENT_REFUSED}};
    if (psz == nullptr)
        return DDNSCLIENT_E_UNKNOWN_ANSWER;
    for (const auto &t : s_at)
        if (std::strstr(psz, t.psz) != nullptr)
            return t.sc;
    return DDNSCLIENT_E_UNKNOWN_ANSWER;
}

// Derives up to 8 characters from the serial, starting at its eighth, and from the key in the
// service table. The same serial and key give the same password. A serial of 7 characters or fewer
// gives an empty password and still S_OK.
SCODE DDNSClient_TarvellixMakeDefPassword(const char *pszSerial, char *pszOut, uint32_t dwSize)
{
    if (pszSerial == nullptr || pszOut == nullptr || dwSize < 8)
        return DDNSCLIENT_E_INVALID_ARG;
    TDDNSClientServices t;
    DDNSPriv_Services(&t);
    char szHex[9];
    // Each key byte becomes two hex digits. The size 3 includes a terminator, which the next round
    // overwrites. The cast keeps bytes above 127 from being extended to more digits.
    for (int i = 0; i < 4; i++)
        OSString_Format(szHex + 2 * i, 3, "%02X", (unsigned)(unsigned char)t.szTarvellixKey[i]);
    // A short serial gives only the characters it has.
    size_t sizLen = std::strlen(pszSerial);
    // A serial of 15 characters or more gives 8, one of 10 gives 3. The output size can cut this
    // further: a buffer of 8 holds 7 and the terminator.
    size_t sizTake = sizLen > 7 ? sizLen - 7 : 0;
    if (sizTake > 8)
        sizTake = 8;
    if (sizTake > dwSize - 1)
        sizTake = dwSize - 1;
    static const char s_achDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (size_t i = 0; i < sizTake; i++) {
        unsigned char ch = (unsigned char)pszSerial[7 + i];
        // In the third position X, Y and Z count as A, B and C, so serials differing only in that
        // way share a password.
        if (i == 2) {
            if (ch == 'X' || ch == 'x')
                ch = 'A';
            else if (ch == 'Y' || ch == 'y')
                ch = 'B';
            else if (ch == 'Z' || ch == 'z')
                ch = 'C';
        }
        // The two character codes are multiplied and reduced to one of 36 signs: serial character
        // 'A' (65) with hex digit '5' (53) gives 3445, remainder 25, which is 'p'.
        pszOut[i] = s_achDigits[((unsigned)ch * (unsigned)(unsigned char)szHex[i]) % 36u];
    }
    pszOut[sizTake] = '\0';
    std::memset(&t, 0, sizeof(t));
    return S_OK;
}

static SCODE TarvellixGet(HDDNSClient h, TDDNSRequest *pr)
{
    SCODE sc = DDNSReq_Check(pr, "DDNSClient_TarvellixProcess");
    if (sc != S_OK)
        return sc;
    char szHost[64], szAgent[8];
    uint16_t wPort = 0;
    DDNSPriv_ServiceAddr(DDNSSVC_TARVELLIX, 0, szHost, &wPort);
    // The user name is the serial here, and its first 7 characters serve as the user agent.
    OSString_Copy(szAgent, h->szUserName, sizeof(szAgent));
    sc = DDNSClient_UpdateRoutine(h, szHost, wPort, pr->sz, 1, szAgent);
    // The query carried a password.
    std::memset(pr, 0, sizeof(*pr));
    return sc;
}

SCODE DDNSClient_Update_Tarvellix(HDDNSClient h)
{
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/ddns/updateDns.php?host=");
    DDNSReq_Enc(&r, h->szHostName);
    SCODE sc = TarvellixGet(h, &r);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_Tarvellix(h->abyReply);
}

// Asks the server to replace the password. The handle ends up with the new one only if the server
// confirms with S_OK; otherwise it keeps the one used to authenticate.
SCODE DDNSClient_Tarvellix_ChangeSetting(HDDNSClient h)
{
    char szNew[21], szAuth[21];
    OSString_Copy(szNew, h->szPassword, sizeof(szNew));
    // A password given for Tarvellix comes first; without one the default derived from the serial
    // is used.
    if (h->szTarvellixPassword[0] != '\0')
        OSString_Copy(szAuth, h->szTarvellixPassword, sizeof(szAuth));
    else
        DDNSClient_TarvellixMakeDefPassword(h->szUserName, szAuth, sizeof(szAuth));
    TDDNSRequest r;
    DDNSReq_Init(&r);
    DDNSReq_Raw(&r, "/ddns/updateUserSetting.php?host=");
    DDNSReq_Enc(&r, h->szHostName);
    DDNSReq_Raw(&r, "&pass=");
    DDNSReq_Enc(&r, szNew);
    // During the exchange the handle holds the authenticating password, while the query carries
    // the new one. That is why the new one was saved in szNew beforehand.
    OSString_Copy(h->szPassword, szAuth, sizeof(h->szPassword));
    SCODE sc = TarvellixGet(h, &r);
    if (sc == S_OK) {
        sc = DDNSClient_ProcessResponse_Tarvellix(h->abyReply);
        if (sc == S_OK)
            OSString_Copy(h->szPassword, szNew, sizeof(h->szPassword));
    }
    std::memset(szNew, 0, sizeof(szNew));
    std::memset(szAuth, 0, sizeof(szAuth));
    return sc;
}

// Type 0 registers the address and type 1 changes the password. Unlike DDNSClient_Update, this
// neither checks the interval nor stamps the time, so pacing the calls is up to the caller. The
// lock covers only the settings, not the exchange.
SCODE DDNSClient_TarvellixProcess(HDDNSClient h, const TDDNSClientSetting *pt, uint32_t dwTimeout, uint32_t dwType)
{
    if (h == nullptr || pt == nullptr) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (pt->dwEnable != 1) {
        SDK_TRACE("DDNS disable");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (pt->dwProvider != DDNSPROV_TARVELLIX) {
        SDK_TRACE("Only for Tarvellix");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    OSSemaphore_Wait(h->hLock, OSWAIT_FOREVER);
    SCODE sc = DDNSClient_ProcessUpdateSettings(h, pt);
    OSSemaphore_Post(h->hLock);
    if (sc != S_OK) {
        SDK_TRACE("Process settings failed");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (dwType > 1) {
        SDK_TRACE("Invalid type %u", dwType);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    h->dwTimeout = dwTimeout != 0 ? dwTimeout : 20;
    return dwType == 0 ? DDNSClient_Update_Tarvellix(h) : DDNSClient_Tarvellix_ChangeSetting(h);
}
