// The maker's DDNS service over TCP: a salt line from the server, one codec-encoded request line,
// a "retc=" reply, then the server closes. Register, key request, check IP and update.
// Each exchange blocks up to its time-out; the public operations retry network errors within it.
#include <arpa/inet.h>

#include <cstring>

#include "DDNSClientPriv.h"
#include "oslayer/MD5.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSUtil.h"
#include "oslayer/QUORStrCodec.h"

// Runs a four-step TCP exchange (receive a salt, compose, encode and send, receive the reply) for
// four kinds of request and turns the "retc" codes into results. DDNSClient_Communicate_QRLN_TCP
// does each exchange and leaves salt and reply in the client, where the composers and parsers pick
// them up. A composer therefore needs the salt of its own exchange, and a reply must be read
// before the next exchange overwrites it. The registration and key-request entry points first
// store checked settings under the lock, then work through Attempts without it. Check IP and
// update use what the client already holds.
#define QRLN_TYPE_CHECKIP 0u
#define QRLN_TYPE_UPDATE 1u
#define QRLN_TYPE_REGISTER 2u
#define QRLN_TYPE_REQUESTKEY 3u
#define QRLN_COMPOSE_SIZE 249
#define QRLN_ENCODED_SIZE 499

namespace {

// The service splits fields at these characters and decodes nothing.
int HasSeparator(const char *psz)
{
    // In the colon-separated update request a host name like "cam:1" would be read as two fields
    // and shift the ones after it.
    return std::strpbrk(psz, "&=:") != nullptr || DDNSPriv_HasControl(psz);
}

// Every check comes before the first lasting change: a failing call leaves the client's fields as
// they were. bKey is 1 for a registration, which needs a key, and 0 for a key request, which has
// none to give.
SCODE ProcessSettings(HDDNSClient h, const TDDNSClientSetting *pt, int bKey, const char *pszFunc)
{
    if (pt->szUserName[0] == '\0') {
        SdkCommon_Diag("[%s] Need E-mail for QRLN DDNS\n", pszFunc);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (bKey && pt->szPassword[0] == '\0') {
        SdkCommon_Diag("[%s] Need password for QRLN DDNS\n", pszFunc);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (pt->szHostName[0] == '\0') {
        SdkCommon_Diag("[%s] Need hostname for QRLN DDNS\n", pszFunc);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    // The password is examined only with bKey, since a key request neither stores nor sends it.
    if (HasSeparator(pt->szUserName) || (bKey && HasSeparator(pt->szPassword)) || HasSeparator(pt->szHostName)) {
        SdkCommon_Diag("[%s] A field holds '&', '=', ':' or a control character\n", pszFunc);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    if (pt->dwMask & DDNSMASK_QRLN_SERVER) {
        if (pt->szQRLNServer[0] == '\0') {
            SdkCommon_Diag("[%s] Need server name for QRLN DDNS\n", pszFunc);
            return DDNSCLIENT_E_SERVER_NAME;
        }
        char sz[64];
        // The check runs on a copy cut to the size of the client's field, so the name that was
        // checked is exactly the name that gets stored.
        OSString_Copy(sz, pt->szQRLNServer, sizeof(sz));
        int iErr = 0;
        if (NetUtility_IsValidDomainName(sz, &iErr) != 1) {
            // A name that does not exist is the caller's error, while other failures say nothing
            // about the name and are reported as a network error.
            if (iErr == NETUTIL_E_NAME_NOT_FOUND) {
                SdkCommon_Diag("[%s] Invalid QRLN DDNS server name\n", pszFunc);
                return DDNSCLIENT_E_SERVER_NAME;
            }
            SdkCommon_Diag("[%s] Network error for checking QRLN DDNS server name \n", pszFunc);
            return DDNSCLIENT_E_NETWORK;
        }
        OSString_Copy(h->szQRLNServer, sz, sizeof(h->szQRLNServer));
    }
    // Without the mask bit the server name stored earlier stays in use; an empty one means none
    // was ever set.
    if (h->szQRLNServer[0] == '\0')
        return DDNSCLIENT_E_SERVER_NAME;
    // The user name of the settings serves as the registration e-mail.
    OSString_Copy(h->szRegEmail, pt->szUserName, sizeof(h->szRegEmail));
    // A key request leaves the stored key of an earlier registration alone.
    if (bKey)
        OSString_Copy(h->szRegKey, pt->szPassword, sizeof(h->szRegKey));
    OSString_Copy(h->szRegHostName, pt->szHostName, sizeof(h->szRegHostName));
    return S_OK;
}

}  // namespace

SCODE DDNSClient_ProcessRegisterSettings(HDDNSClient h, const TDDNSClientSetting *pt)
{
    return ProcessSettings(h, pt, 1, __func__);
}

SCODE DDNSClient_ProcessRequestKeySettings(HDDNSClient h, const TDDNSClientSetting *pt)
{
    return ProcessSettings(h, pt, 0, __func__);
}

namespace {

// The provider is checked outside the lock because it reads only the caller's settings. The lock
// is released on success and failure alike, before any exchange begins.
SCODE TakeSettings(HDDNSClient h, const TDDNSClientSetting *pt, int bKey, const char *pszFunc)
{
    if (pt->dwProvider != DDNSPROV_QRLN && pt->dwProvider != DDNSPROV_QRLN_2) {
        SdkCommon_Diag("[%s] Invalid service provider: %u\n", pszFunc, pt->dwProvider);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    OSSemaphore_Wait(h->hLock, OSWAIT_FOREVER);
    SCODE sc = bKey ? DDNSClient_ProcessRegisterSettings(h, pt) : DDNSClient_ProcessRequestKeySettings(h, pt);
    OSSemaphore_Post(h->hLock);
    return sc;
}

// Only the port is wanted; the server name comes from h->szQRLNServer, so the host written here is
// dropped.
uint16_t ServicePort(void)
{
    char szHost[64];
    uint16_t wPort = 0;
    DDNSPriv_ServiceAddr(DDNSSVC_QRLN, 0, szHost, &wPort);
    return wPort;
}

// Seconds left of a limit that started at qwStart: with a limit of 20 and 7 elapsed it gives 13.
// Once the limit is reached it gives 0, as the unsigned subtraction would otherwise wrap to a huge
// time-out.
uint32_t TimeLeft(uint64_t qwStart, uint32_t dwLimit)
{
    uint32_t dwElapsed = 0;
    DDNSClient_IsTimeout(qwStart, dwLimit, &dwElapsed);
    return dwElapsed < dwLimit ? dwLimit - dwElapsed : 0;
}

}  // namespace

// Writes the MD5 of "MAC.salt.identity" as hex text, so pszOut needs 33 bytes: 32 digits and the
// terminator. The digest depends on the salt and is valid for one exchange only.
SCODE DDNSClient_HashingPassword_QRLN(const char *pszMAC, const char *pszSalt, char *pszOut)
{
    if (pszMAC == nullptr || pszSalt == nullptr || pszOut == nullptr || pszMAC[0] == '\0' || pszSalt[0] == '\0') {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    TDDNSClientServices t;
    DDNSPriv_Services(&t);
    // A 12-character MAC, a 10-character salt and two dots take 24 characters, which leaves 7 for
    // the identity before the terminator.
    char sz[32];
    OSString_Format(sz, sizeof(sz), "%s.%s.%s", pszMAC, pszSalt, t.szQRLNIdentity);
    MD5_CalcHex(pszOut, sz);
    std::memset(sz, 0, sizeof(sz));
    std::memset(&t, 0, sizeof(t));
    return S_OK;
}

namespace {

// A cut request would register a shortened name or drop the address.
SCODE Fits(int n, size_t sizOut)
{
    // A length equal to the buffer size is refused too, because the terminator needs a byte: with
    // 249 bytes, 248 characters fit and 249 do not.
    return (n < 0 || (size_t)n >= sizOut) ? DDNSCLIENT_E_INVALID_ARG : S_OK;
}

}  // namespace

SCODE DDNSClient_ComposeQRLNCheckIPRequest(HDDNSClient h, char *pszOut, size_t sizOut)
{
    return Fits(OSString_Format(pszOut, sizOut, "checkIP&%s", h->szSalt), sizOut);
}

// The server tells the fields apart by their position between colons, so their order is fixed.
SCODE DDNSClient_ComposeQRLNUpdateRequest(HDDNSClient h, char *pszOut, size_t sizOut)
{
    // These two values have not passed through ProcessSettings, which checks only the registration
    // fields, so separators are looked for here.
    if (HasSeparator(h->szHostName) || HasSeparator(h->szFirmwareVersion))
        return DDNSCLIENT_E_INVALID_ARG;
    DDNSClient_HashingPassword_QRLN(h->szMAC, h->szSalt, h->szDigest);
    return Fits(OSString_Format(pszOut, sizOut, "%s:%s:%s:%s:%s:0:%s", h->szSalt, h->szMAC, h->szDigest, h->szHostName,
                                h->szFirmwareVersion, h->szPublicIP),
                sizOut);
}

// E-mail, key and host name were checked when the settings were stored; only the firmware version
// still needs it.
SCODE DDNSClient_ComposeQRLNRegisterRequest(HDDNSClient h, char *pszOut, size_t sizOut)
{
    if (HasSeparator(h->szFirmwareVersion))
        return DDNSCLIENT_E_INVALID_ARG;
    return Fits(OSString_Format(pszOut, sizOut, "salt=%s&MAC=%s&email=%s&key=%s&hostname=%s&firmwareversion=%s",
                                h->szSalt, h->szMAC, h->szRegEmail, h->szRegKey, h->szRegHostName,
                                h->szFirmwareVersion),
                sizOut);
}

SCODE DDNSClient_ComposeQRLNRequestKeyRequest(HDDNSClient h, char *pszOut, size_t sizOut)
{
    return Fits(OSString_Format(pszOut, sizOut, "forgetpassword&salt=%s&email=%s&hostname=%s", h->szSalt, h->szRegEmail,
                                h->szRegHostName),
                sizOut);
}

SCODE DDNSClient_ComposeQRLNRequest(HDDNSClient h, uint32_t dwType, char *pszOut, size_t sizOut)
{
    typedef SCODE (*PFCompose)(HDDNSClient, char *, size_t);
    // Indexed by the QRLN_TYPE_ values, so the order must follow them. The assertion below catches
    // a missing entry but not two swapped ones.
    static const PFCompose k[] = {DDNSClient_ComposeQRLNCheckIPRequest, DDNSClient_ComposeQRLNUpdateRequest,
                                  DDNSClient_ComposeQRLNRegisterRequest, DDNSClient_ComposeQRLNRequestKeyRequest};
    static_assert(sizeof(k) / sizeof(k[0]) == QRLN_TYPE_REQUESTKEY + 1, "one composer per request type");
    return dwType < sizeof(k) / sizeof(k[0]) ? k[dwType](h, pszOut, sizOut) : DDNSCLIENT_E_INVALID_ARG;
}

// One complete exchange, with dwT seconds shared by all its steps: each step gets what the earlier
// ones left over. On S_OK the reply is in h->abyReply, not empty but not yet judged.
SCODE DDNSClient_Communicate_QRLN_TCP(HDDNSClient h, const char *pszServer, uint16_t wPort, uint32_t dwT,
                                      uint32_t dwType)
{
    if (pszServer == nullptr || pszServer[0] == '\0' || dwType > QRLN_TYPE_REQUESTKEY) {
        if (dwType > QRLN_TYPE_REQUESTKEY)
            SDK_TRACE("Invalid request type: %u", dwType);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    uint32_t dwAddr = 0;
    // The lookup happens before the clock starts. Its failure is not a network error to the
    // callers, so Attempts gives up on a name that does not resolve.
    if (DDNSClient_DNSresolve(pszServer, &dwAddr) != 0) {
        SDK_TRACE("DNS resolve failed: %s", pszServer);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    // The buffer has one byte more than Receive may fill. Zeroing all of it keeps the reply
    // terminated for the string searches and removes the previous reply.
    std::memset(h->abyReply, 0, sizeof(h->abyReply));
    h->dwReplyLen = 0;
    const uint64_t qwStart = DDNSPriv_NowMs();
    // These are declared ahead of the first goto because C++ does not allow a jump past an
    // initialised variable.
    int sock = -1;
    SCODE sc = S_OK;
    char szReq[QRLN_COMPOSE_SIZE];
    char szEnc[QRLN_ENCODED_SIZE + 2];
    size_t sizEnc = QRLN_ENCODED_SIZE;
    int n = 0;
    if (DDNSClient_SocketConnect(&sock, dwAddr, wPort, dwT) != 0) {
        SDK_TRACE("connect failed");
        return DDNSCLIENT_E_NETWORK;
    }
    if (TimeLeft(qwStart, dwT) == 0) {
        SDK_TRACE("timeout after connect");
        sc = DDNSCLIENT_E_NETWORK;
        goto exit;
    }
    // Cleared so that no salt of an earlier exchange survives; ten characters leave the eleventh
    // byte as terminator.
    std::memset(h->szSalt, 0, sizeof(h->szSalt));
    if (DDNSClient_GnuDIP_TCP_ReceiveSalt(&sock, TimeLeft(qwStart, dwT), h->szSalt, 10) != S_OK) {
        SDK_TRACE("recv salt failed");
        sc = DDNSCLIENT_E_NETWORK;
        goto exit;
    }
    if (TimeLeft(qwStart, dwT) == 0) {
        SDK_TRACE("timeout after connect");
        sc = DDNSCLIENT_E_NETWORK;
        goto exit;
    }
    // Must follow the salt, which each request type includes.
    if (DDNSClient_ComposeQRLNRequest(h, dwType, szReq, sizeof(szReq)) != S_OK) {
        SDK_TRACE("compose request string failed");
        sc = DDNSCLIENT_E_INVALID_ARG;
        goto exit;
    }
    // The codec is told 499 bytes although szEnc has 501, which keeps two bytes free for the line
    // end.
    n = QUORStrCodec_Encode(szReq, std::strlen(szReq), szEnc, &sizEnc);
    std::memset(szReq, 0, sizeof(szReq));
    if (n < 0) {
        if (n == QUORSTRCODEC_ERR_SIZE)
            SdkCommon_Diag("Encode:Require output size = %d\n", (int)sizEnc);
        else
            SdkCommon_Diag("QUORStrCodec_Encode failed with Encode error = %x\n", (unsigned)n);
        sc = DDNSCLIENT_E_INVALID_ARG;
        goto exit;
    }
    // The line end goes directly after the encoded text, over any terminator, so the length is
    // passed on as a number: for n = 120, bytes 120 and 121 are set and 122 bytes are sent.
    szEnc[n] = '\r';
    szEnc[n + 1] = '\n';
    if (DDNSClient_Send(&sock, szEnc, (uint32_t)n + 2, TimeLeft(qwStart, dwT)) != 0) {
        sc = DDNSCLIENT_E_NETWORK;
        goto exit;
    }
    if (TimeLeft(qwStart, dwT) == 0) {
        SDK_TRACE("timeout after connect");
        sc = DDNSCLIENT_E_NETWORK;
        goto exit;
    }
    // By now the request is out, so a missing or empty reply gets its own code. The server may
    // have acted on it, which is why Attempts does not repeat it and DDNSClient_Register_QRLN
    // looks for signs of success.
    if (DDNSClient_Receive(&sock, h->abyReply, DDNS_REPLY_SIZE, TimeLeft(qwStart, dwT), &h->dwReplyLen) != 0 ||
        h->dwReplyLen == 0)
        sc = DDNSCLIENT_E_RECEIVE;
exit:
    DDNSClient_CloseSocket(&sock);
    return sc;
}

// Success is looked for first; a code other than 0 or 1 is an unknown answer.
SCODE DDNSClient_ProcessResponse_QRLNUpdate(const char *psz)
{
    if (psz != nullptr && std::strstr(psz, "retc=0") != nullptr)
        return S_OK;
    if (psz != nullptr && std::strstr(psz, "retc=1") != nullptr)
        return DDNSCLIENT_E_MISMATCH;
    return DDNSCLIENT_E_UNKNOWN_ANSWER;
}

SCODE DDNSClient_ProcessResponse_QRLNRequestKey(const char *psz)
{
    return DDNSClient_ProcessResponse_QRLNUpdate(psz);
}

// On "retc=0" the reply may also carry the registered address. When that cannot be read the result
// is still S_OK and *pdwAddr keeps its old value, so the caller should set it beforehand.
SCODE DDNSClient_ProcessResponse_QRLNRegister(const char *psz, const char *pszHostName, uint32_t *pdwAddr)
{
    if (psz == nullptr || pszHostName == nullptr)
        return DDNSCLIENT_E_UNKNOWN_ANSWER;
    const char *p = std::strstr(psz, "retc=0");
    if (p == nullptr) {
        if (std::strstr(psz, "retc=2") != nullptr)
            return DDNSCLIENT_E_TOO_EARLY;
        if (std::strstr(psz, "retc=3") != nullptr)
            return DDNSCLIENT_E_BAD_MAC;
        if (std::strstr(psz, "retc=4") != nullptr)
            return DDNSCLIENT_E_HOST_IN_USE;
        return DDNSCLIENT_E_UNKNOWN_ANSWER;
    }
    char szPrefix[140];
    // Only the length of this prefix is used, to find where the address starts. For
    // cam.example.net it is 7 + 15 + 1 = 23 characters.
    int iPrefix = OSString_Format(szPrefix, sizeof(szPrefix), "retc=0:%.126s:", pszHostName);
    size_t sizRest = std::strlen(p);
    if (sizRest > (size_t)iPrefix) {
        const char *pAddr = p + iPrefix;
        size_t n = sizRest - (size_t)iPrefix;
        if (n >= 1 && n <= 16) {
            char sz[17];
            std::memcpy(sz, pAddr, n - 1);
            sz[n - 1] = '\0';
            struct in_addr t;
            if (NetUtility_IsValidIP(sz, (int)(n - 1)) == 1 && inet_pton(AF_INET, sz, &t) == 1 && pdwAddr != nullptr)
                *pdwAddr = t.s_addr;
        }
    }
    return S_OK;
}

// The stored public address is replaced only after a new one was found in the reply, so a failed
// check keeps the old one.
SCODE DDNSClient_CheckIP_QRLN(HDDNSClient h)
{
    SCODE sc = DDNSClient_Communicate_QRLN_TCP(h, h->szQRLNServer, ServicePort(), h->dwTimeout ? h->dwTimeout : 20,
                                               QRLN_TYPE_CHECKIP);
    if (sc != S_OK)
        return sc;
    char sz[16];
    if (DDNSClient_GetIP(h->abyReply, "retc=0:", sz) != 0) {
        SdkCommon_Diag("[DDNSClient_CheckIPRoutine] Get IP failed\n");
        return DDNSCLIENT_E_FAIL;
    }
    OSString_Copy(h->szPublicIP, sz, sizeof(h->szPublicIP));
    return S_OK;
}

SCODE DDNSClient_Update_QRLN(HDDNSClient h)
{
    SCODE sc = DDNSClient_Communicate_QRLN_TCP(h, h->szQRLNServer, ServicePort(), h->dwTimeout ? h->dwTimeout : 20,
                                               QRLN_TYPE_UPDATE);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_QRLNUpdate(h->abyReply);
}

// If the reply to a registration is lost, this checks whether it took effect: the host name must
// already resolve to the client's current public address. Any doubt on the way gives back the
// original DDNSCLIENT_E_RECEIVE. pdwAddr must not be null, as this path writes to it.
SCODE DDNSClient_Register_QRLN(HDDNSClient h, uint32_t *pdwAddr)
{
    SCODE sc = DDNSClient_Communicate_QRLN_TCP(h, h->szQRLNServer, ServicePort(), h->dwTimeout ? h->dwTimeout : 30,
                                               QRLN_TYPE_REGISTER);
    if (sc == S_OK)
        return DDNSClient_ProcessResponse_QRLNRegister(h->abyReply, h->szRegHostName, pdwAddr);
    // Only a lost reply leaves the outcome open; after the other failures there is nothing to look
    // up.
    if (sc != DDNSCLIENT_E_RECEIVE)
        return sc;
    uint32_t dwHostAddr = 0;
    if (DDNSClient_DNSresolve(h->szRegHostName, &dwHostAddr) != 0)
        return DDNSCLIENT_E_RECEIVE;
    // This second exchange has a time-out of its own, so the whole call can last about twice as
    // long as one exchange. It also overwrites the reply buffer.
    if (DDNSClient_Communicate_QRLN_TCP(h, h->szQRLNServer, ServicePort(), h->dwTimeout ? h->dwTimeout : 20,
                                        QRLN_TYPE_CHECKIP) != S_OK)
        return DDNSCLIENT_E_RECEIVE;
    char sz[16];
    if (DDNSClient_GetIP(h->abyReply, "retc=0:", sz) != 0) {
        SdkCommon_Diag("[DDNSClient_CheckIPRoutine] Get IP failed\n");
        return DDNSCLIENT_E_RECEIVE;
    }
    OSString_Copy(h->szPublicIP, sz, sizeof(h->szPublicIP));
    struct in_addr t;
    // Both addresses are in network order and can be compared directly.
    if (inet_pton(AF_INET, sz, &t) != 1 || t.s_addr != dwHostAddr)
        return DDNSCLIENT_E_RECEIVE;
    SDK_TRACE("No reply; %s already resolves to the public address %s: taken as registered", h->szRegHostName, sz);
    *pdwAddr = dwHostAddr;
    return S_OK;
}

SCODE DDNSClient_RequestKey_QRLN(HDDNSClient h)
{
    SCODE sc = DDNSClient_Communicate_QRLN_TCP(h, h->szQRLNServer, ServicePort(), h->dwTimeout ? h->dwTimeout : 30,
                                               QRLN_TYPE_REQUESTKEY);
    return sc != S_OK ? sc : DDNSClient_ProcessResponse_QRLNRequestKey(h->abyReply);
}

// Stores the settings and raises the flag that belongs to them, without contacting the server. The
// flag is set only once the settings were accepted, so it never stands for refused ones.
static SCODE Enable(HDDNSClient h, const TDDNSClientSetting *pt, int bKey, const char *pszFunc)
{
    if (h == nullptr || pt == nullptr) {
        SdkCommon_Diag("[%s] Invalid arguments\n", pszFunc);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    SCODE sc = TakeSettings(h, pt, bKey, pszFunc);
    if (sc == S_OK)
        *(bKey ? &h->bRegisterEnabled : &h->bRequestKeyEnabled) = 1;
    return sc;
}

SCODE DDNSClient_RegisterEnable(HDDNSClient h, const TDDNSClientSetting *pt)
{
    return Enable(h, pt, 1, __func__);
}

SCODE DDNSClient_RequestKeyEnable(HDDNSClient h, const TDDNSClientSetting *pt)
{
    return Enable(h, pt, 0, __func__);
}

// Network errors are retried while the time-out lasts, with a pause so a dead server is not
// hammered.
static SCODE Attempts(HDDNSClient h, uint32_t dwLimit, uint32_t *pdwAddr, int bRegister)
{
    TDDNSClientServices tSvc;
    DDNSPriv_Services(&tSvc);
    h->dwTimeout = dwLimit;
    const uint64_t qwStart = DDNSPriv_NowMs();
    // Returned only if the limit has passed before the first attempt.
    SCODE sc = DDNSCLIENT_E_FAIL;
    while (!DDNSClient_IsTimeout(qwStart, dwLimit, nullptr)) {
        uint32_t dwLeft = TimeLeft(qwStart, dwLimit);
        // Never 0, because the operations read 0 as "use the default" and could then run for 20 or
        // 30 seconds with the limit nearly spent. The value of the last attempt stays in the
        // client afterwards.
        h->dwTimeout = dwLeft != 0 ? dwLeft : 1;
        sc = bRegister ? DDNSClient_Register_QRLN(h, pdwAddr) : DDNSClient_RequestKey_QRLN(h);
        // Every other result is final, including a lost reply, since the server may have handled
        // that request.
        if (sc != DDNSCLIENT_E_NETWORK)
            break;
        uint64_t qwLeftMs = (uint64_t)TimeLeft(qwStart, dwLimit) * 1000;
        // The pause never runs past the limit: with 2 seconds left and a pause of 5000 ms it
        // sleeps 2000 ms.
        OSClock_SleepMs((uint32_t)(qwLeftMs < tSvc.dwRetryPauseMs ? qwLeftMs : tSvc.dwRetryPauseMs));
    }
    return sc;
}

// Stores the settings, then registers within dwTimeout seconds, or 30 when that is 0. Settings
// that are refused end the call before any attempt.
SCODE DDNSClient_QRLNRegister(HDDNSClient h, const TDDNSClientSetting *pt, uint32_t dwTimeout, uint32_t *pdwAddr)
{
    if (h == nullptr || pt == nullptr || pdwAddr == nullptr) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    SCODE sc = TakeSettings(h, pt, 1, __func__);
    if (sc != S_OK)
        return sc;
    return Attempts(h, dwTimeout != 0 ? dwTimeout : 30, pdwAddr, 1);
}

SCODE DDNSClient_QRLNRequestKey(HDDNSClient h, const TDDNSClientSetting *pt, uint32_t dwTimeout)
{
    if (h == nullptr || pt == nullptr) {
        SDK_TRACE("Invalid arguments");
        return DDNSCLIENT_E_INVALID_ARG;
    }
    SCODE sc = TakeSettings(h, pt, 0, __func__);
    if (sc != S_OK)
        return sc;
    // No address is expected from a key request, hence the null pointer. Attempts sets a time-out
    // above 0 each time, so the default of 30 in DDNSClient_RequestKey_QRLN does not apply here.
    return Attempts(h, dwTimeout != 0 ? dwTimeout : 20, nullptr, 0);
}
