// PeanutHull: a TCP log-in with a challenge (port 6060), then enciphered UDP keep-alives. The
// cipher key schedule is the client's own, so two clients never share a key.
// Blocks up to the caller's time-out; each keep-alive wait is bounded by it too.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "DDNSClientPriv.h"
#include "oslayer/Base64.h"
#include "oslayer/MD5.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSUtil.h"
#include "sdkcommon/ByteCursor.h"

// Logs a client in to the PeanutHull service over TCP and afterwards reports its presence with
// enciphered UDP datagrams. The log-in is a strict exchange of command and reply lines that leaves
// three things in the handle: the cipher key schedule, a chat id and a sequence number. A
// keep-alive needs all three, so registration has to come first, and each accepted answer moves
// the sequence number on. Both entry points take over the settings, repeat their operation while
// it ends in a network error and time remains, and then hand out the public address.
#define PH_OPCODE_KEEPALIVE 10u
#define PH_OPCODE_ANSWER 50u
// Limits the connections of one registration call when the server keeps closing early.
#define PH_MAX_CONNECTIONS 20
// Limits the datagrams of one keep-alive call; the deadline can end it sooner.
#define PH_MAX_SENDS 6

namespace {

// State of one TCP connection. All reads and writes on it share the one deadline, so a slow server
// cannot gain time by answering in small pieces.
struct TPHSession {
    HDDNSClient h;
    int sock;
    uint64_t qwEnd;  // the entry point's deadline
};

// Writes the low byte first whatever the byte order of the host: 0x01020304 becomes 04 03 02 01.
void PutLE(uint8_t *pby, uint32_t dw)
{
    pby[0] = (uint8_t)dw;
    pby[1] = (uint8_t)(dw >> 8);
    pby[2] = (uint8_t)(dw >> 16);
    pby[3] = (uint8_t)(dw >> 24);
}

uint32_t MsLeft(uint64_t qwEnd)
{
    uint64_t qwNow = DDNSPriv_NowMs();
    // The comparison keeps the unsigned difference from wrapping to a huge wait once the deadline
    // has passed.
    return qwNow >= qwEnd ? 0 : (uint32_t)(qwEnd - qwNow);
}

// Returns 0 when the socket has something to report, else -1. That includes an error or a hang-up,
// which the recv or send that follows then brings to light.
int WaitFor(int sock, short sEvents, uint32_t dwMs)
{
    struct pollfd t = {sock, sEvents, 0};
    const uint64_t qwEnd = OSClock_GetMs() + dwMs;
    for (;;) {
        // The remaining time is worked out anew on each turn, so signals that interrupt the wait
        // do not lengthen it.
        int n = poll(&t, 1, (int)OSClock_MsUntil(qwEnd));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? 0 : -1;
    }
}

// One reply line (at most 255 bytes) into psz. 0; 1 the peer closed; -1 error or time-out.
int ReadLine(TPHSession *pt, char *psz, size_t sizBuf)
{
    size_t siz = 0;
    psz[0] = '\0';
    // The last byte stays reserved for the terminator, and the length given to recv below leaves
    // it out as well.
    while (siz + 1 < sizBuf) {
        if (WaitFor(pt->sock, POLLIN, MsLeft(pt->qwEnd)) != 0) {
            SdkCommon_Diag("[DDNS_PeanutHull] recv() error %d!\n", ETIMEDOUT);
            return -1;
        }
        ssize_t n = recv(pt->sock, psz + siz, sizBuf - 1 - siz, 0);
        if (n < 0) {
            // Nothing was received yet, so the loop goes back to waiting, where the deadline still
            // applies.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            SdkCommon_Diag("[DDNS_PeanutHull] recv() error %d!\n", errno);
            return -1;
        }
        if (n == 0) {
            SdkCommon_Diag("[DDNS_PeanutHull] peer closed connection!\n");
            return 1;
        }
        siz += (size_t)n;
        psz[siz] = '\0';
        if (std::memchr(psz, '\n', siz) != nullptr)
            break;
    }
    return 0;
}

// Repeats until every byte is out, since send may accept only part of the text.
int SendLine(TPHSession *pt, const char *psz, size_t sizLen)
{
    size_t sizSent = 0;
    while (sizSent < sizLen) {
        if (WaitFor(pt->sock, POLLOUT, MsLeft(pt->qwEnd)) != 0)
            return -1;
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
        // whole process.
        ssize_t n = send(pt->sock, psz + sizSent, sizLen - sizSent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            SdkCommon_Diag("[DDNS_PeanutHull] send() error %d!\n", errno);
            return -1;
        }
        sizSent += (size_t)n;
    }
    return 0;
}

// Compares only the three digits at the start of a reply. A shorter line does not match, and the
// comparison stops at its terminator.
int Code(const char *psz, const char *pszCode)
{
    return std::strncmp(psz, pszCode, 3) == 0;
}

// The client value of the log-in: the masked challenge word rotated by its own low five bits.
uint32_t ClientValue(const uint8_t *pbyChallenge, uint32_t dwMask)
{
    // Bytes 6 to 9 of the challenge form a little-endian word.
    uint32_t dw = (uint32_t)pbyChallenge[6] | ((uint32_t)pbyChallenge[7] << 8) | ((uint32_t)pbyChallenge[8] << 16) |
                  ((uint32_t)pbyChallenge[9] << 24);
    dw ^= dwMask;
    uint32_t dwRot = dw & 31u;
    // A rotation by 0 is kept apart because shifting a 32-bit value by 32 is undefined. For a
    // masked word of 0x80000001 the low bits give 1, and the result is 2 | 1 = 3.
    return dwRot == 0 ? dw : (dw << dwRot) | (dw >> (32 - dwRot));
}

// One log-in over one connection: 0; 1 the server closed early (start again); or a code.
SCODE LoginOnce(HDDNSClient h, uint32_t dwAddr, uint16_t wPort, uint64_t qwEnd, int *pbAgain)
{
    TPHSession t = {h, -1, qwEnd};
    char sz[256];
    char szLine[320];
    // The result for every exit that sets nothing better. Repeat tries again on this code only, so
    // the definite refusals below must replace it.
    SCODE sc = DDNSCLIENT_E_NETWORK;
    int r = 0;
    TDDNSClientServices tSvc;
    uint8_t abyChallenge[32];
    uint8_t abyAnswer[64 + 4 + 4 + 16];
    uint8_t abyDigest[16];
    size_t sizUser = 0;
    int n = 0;
    *pbAgain = 0;
    DDNSPriv_Services(&tSvc);
    // Whole seconds plus one, so that 400 ms left gives 1 and not 0.
    if (DDNSClient_SocketConnect(&t.sock, dwAddr, wPort, MsLeft(qwEnd) / 1000 + 1) != 0) {
        SdkCommon_Diag("[DDNS_PeanutHull] connect error %d!\n", errno);
        return DDNSCLIENT_E_NETWORK;
    }
// Only a close by the peer asks for a new connection. A time-out or socket error leaves *pbAgain
// at 0 and ends the registration call.
#define PH_READ()                                                                                                      \
    do {                                                                                                               \
        r = ReadLine(&t, sz, sizeof(sz));                                                                              \
        if (r == 1)                                                                                                    \
            *pbAgain = 1;                                                                                              \
        if (r != 0)                                                                                                    \
            goto exit;                                                                                                 \
    } while (0)
    PH_READ();
    if (!Code(sz, "220"))
        goto refused;
    if (SendLine(&t, "AUTH ROUTER\r\n", 13) != 0)
        goto exit;
    PH_READ();
    if (!Code(sz, "334")) {
        // Trying again would not help here, so this gets a code that ends the repeats.
        if (Code(sz, "504")) {
            SdkCommon_Diag("[DDNS_PeanutHull] Authentication mechanism unsupported\n");
            sc = DDNSCLIENT_E_AUTH;
        }
        goto refused;
    }
    {
        // The reply is "334 " followed by Base64 text. The line end is cut off before decoding,
        // and the length test keeps sz + 4 inside the string.
        char *pEnd = std::strpbrk(sz, "\r\n");
        if (pEnd != nullptr)
            *pEnd = '\0';
        // The steps below read the first 16 bytes whatever the decoded length, so the rest must
        // hold a defined value.
        std::memset(abyChallenge, 0, sizeof(abyChallenge));
        if (std::strlen(sz) < 4 || Base64_Decode(sz + 4, abyChallenge, sizeof(abyChallenge)) < 0)
            goto refused;
    }
    // The schedule stays in the handle, as the later keep-alives are enciphered and deciphered
    // with it.
    Blowfish_ScheduleKey(&h->tCipher, abyChallenge, 16);
    // The password goes into a digest together with the challenge and is not sent itself.
    HMACMD5_Calc(abyChallenge, 16, (const uint8_t *)h->szPassword, std::strlen(h->szPassword), abyDigest);
    sizUser = std::strlen(h->szUserName);
    // Layout: user name, space, client value (4), client type (4), digest (16), which is the name
    // plus 25 bytes. The array holds 88, so the name may have at most 63 characters. With a name
    // of 5 the value starts at 6, the type at 10 and the digest at 14; the 30 bytes become 40
    // Base64 characters.
    std::memcpy(abyAnswer, h->szUserName, sizUser);
    abyAnswer[sizUser] = ' ';
    PutLE(abyAnswer + sizUser + 1, ClientValue(abyChallenge, tSvc.dwPeanutHullMask));
    std::memcpy(abyAnswer + sizUser + 5, tSvc.abyPeanutHullClientType, 4);
    std::memcpy(abyAnswer + sizUser + 9, abyDigest, 16);
    n = Base64_Encode(abyAnswer, sizUser + 25, szLine);
    // The line end takes the place behind the encoded text, and the length is passed on
    // explicitly, so no terminator is needed.
    szLine[n] = '\r';
    szLine[n + 1] = '\n';
    if (SendLine(&t, szLine, (size_t)n + 2) != 0)
        goto exit;
    PH_READ();
    if (!Code(sz, "250")) {
        if (Code(sz, "535"))
            sc = DDNSCLIENT_E_AUTH;
        goto refused;
    }
    // The host name goes into the command as it is. TakeSettings has refused control characters,
    // so it cannot start a second command.
    n = OSString_Format(szLine, sizeof(szLine), "REGI A %s\r\n", h->szHostName);
    if (SendLine(&t, szLine, (size_t)n) != 0)
        goto exit;
    PH_READ();
    if (!Code(sz, "250")) {
        // These two replies concern the host name, so they end the repeats with a host error.
        if (Code(sz, "507") || Code(sz, "508"))
            sc = DDNSCLIENT_E_HOST;
        goto refused;
    }
    if (SendLine(&t, "CNFM\r\n", 6) != 0)
        goto exit;
    PH_READ();
    if (!Code(sz, "250"))
        goto refused;
    {
        // "250 <chat id> <sequence>"
        TByteCursor c;
        ByteCursor_Init(&c, sz, std::strlen(sz));
        uint64_t qwChat = 0, qwSeq = 0;
        int iDigits = 0;
        ByteCursor_Skip(&c, 4);
        // The digit count rises only when a digit was seen, so 0 afterwards means that no number
        // was there. Ten digits fit 64 bits with ease. For "250 12 7" the chat id becomes 12 and
        // the sequence number 7; an eleventh digit in the first number fails the test for the
        // space.
        while (ByteCursor_Peek(&c) >= '0' && ByteCursor_Peek(&c) <= '9' && iDigits++ < 10) {
            qwChat = qwChat * 10 + (uint64_t)(ByteCursor_Peek(&c) - '0');
            ByteCursor_Skip(&c, 1);
        }
        if (iDigits == 0 || ByteCursor_Peek(&c) != ' ')
            goto refused;
        ByteCursor_Skip(&c, 1);
        iDigits = 0;
        while (ByteCursor_Peek(&c) >= '0' && ByteCursor_Peek(&c) <= '9' && iDigits++ < 10) {
            qwSeq = qwSeq * 10 + (uint64_t)(ByteCursor_Peek(&c) - '0');
            ByteCursor_Skip(&c, 1);
        }
        if (iDigits == 0)
            goto refused;
        h->dwChatId = (uint32_t)qwChat;
        h->dwSeq = (uint32_t)qwSeq;
    }
    if (SendLine(&t, "QUIT\r\n", 6) != 0)
        goto exit;
    PH_READ();
    if (!Code(sz, "221"))
        goto refused;
    // Set only after the server has confirmed the end of the session; without that the log-in does
    // not count as done.
    h->dwPHServer = dwAddr;
    sc = S_OK;
    goto exit;
// Runs on into the exit below, with sc still the network error or the definite code set before the
// jump.
refused:
    SdkCommon_Diag("[DDNS_PeanutHull] Server Response Error: %.80s\n", sz);
exit:
#undef PH_READ
    // Every path after a successful connect comes through here, so the socket is closed exactly
    // once.
    DDNSClient_CloseSocket(&t.sock);
    std::memset(abyAnswer, 0, sizeof(abyAnswer));
    return sc;
}

SCODE TakeSettings(HDDNSClient h, const TDDNSClientSetting *pt, const char *pszFunc)
{
    if (pt->dwProvider != DDNSPROV_PEANUTHULL) {
        SdkCommon_Diag("[%s] Invalid service provider: %u\n", pszFunc, pt->dwProvider);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    // The lock covers only the taking over of the settings, not the network work that follows, so
    // its holders do not wait for a server.
    OSSemaphore_Wait(h->hLock, OSWAIT_FOREVER);
    SCODE sc = DDNSClient_ProcessUpdateSettings(h, pt);
    OSSemaphore_Post(h->hLock);
    if (sc != S_OK) {
        SdkCommon_Diag("[%s] Process settings failed\n", pszFunc);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    // The log-in line carries the host name; the answer block holds the user name.
    if (DDNSPriv_HasControl(h->szHostName) || DDNSPriv_HasControl(h->szUserName))
        return DDNSCLIENT_E_INVALID_ARG;
    return S_OK;
}

// A failed lookup counts as a network error, so Repeat tries it again while time is left.
SCODE ServerAddr(uint32_t *pdwAddr, uint16_t *pwPort)
{
    char szHost[64];
    DDNSPriv_ServiceAddr(DDNSSVC_PEANUTHULL, 0, szHost, pwPort);
    if (DDNSClient_DNSresolve(szHost, pdwAddr) != 0) {
        SdkCommon_Diag("[DDNS_PeanutHull] DNS resolve failed: %s\n", szHost);
        return DDNSCLIENT_E_NETWORK;
    }
    return S_OK;
}

}  // namespace

SCODE DDNS_PeanutHull_Register(HDDNSClient h)
{
    uint32_t dwAddr = 0;
    uint16_t wPort = 0;
    SCODE sc = ServerAddr(&dwAddr, &wPort);
    if (sc != S_OK)
        return sc;
    // One deadline and one resolved address serve all connections of this call.
    const uint64_t qwEnd = DDNSPriv_NowMs() + (uint64_t)(h->dwTimeout != 0 ? h->dwTimeout : 20) * 1000;
    for (int i = 0; i < PH_MAX_CONNECTIONS && MsLeft(qwEnd) > 0; i++) {
        int bAgain = 0;
        sc = LoginOnce(h, dwAddr, wPort, qwEnd, &bAgain);
        // Success, refusal and time-out all end the call; only an early close by the server leads
        // to another connection.
        if (!bAgain)
            return sc;
    }
    SdkCommon_Diag("[DDNS_PeanutHull] retry 20 times failed!\n");
    return DDNSCLIENT_E_NETWORK;
}

// Checks one 24-byte answer: chat id (4, plain), four enciphered words (16), address (4, plain).
// *pdwSeq and *pdwAddr are written only when every check has passed, so a rejected answer leaves
// the session as it was.
SCODE DDNSClient_PeanutHull_ReadAnswer(const TBlowfishContext *ptCipher, const uint8_t *pbyData, uint32_t dwLen,
                                       uint32_t dwChatId, uint32_t *pdwSeq, uint32_t *pdwAddr)
{
    TByteCursor c;
    ByteCursor_Init(&c, pbyData, dwLen);
    uint32_t dwChat = 0, adw[4] = {0, 0, 0, 0};
    if (dwLen != 24 || ByteCursor_GetU32LE(&c, &dwChat) != 0)
        return DDNSCLIENT_E_NETWORK;
    // The length is known to be 24 by now, so these reads cannot run short.
    for (uint32_t &dw : adw)
        ByteCursor_GetU32LE(&c, &dw);
    uint32_t dwAddr = 0;
    // Copied as bytes and not read as a number, so the address keeps its network byte order.
    ByteCursor_GetBytes(&c, &dwAddr, 4);
    if (dwChat != dwChatId) {
        SdkCommon_Diag("[DDNS_PeanutHull] update reply chat id error!\n");
        return DDNSCLIENT_E_NETWORK;
    }
    Blowfish_DecryptBlocks(ptCipher, adw, 2);
    if (adw[0] != PH_OPCODE_ANSWER) {
        SdkCommon_Diag("[DDNS_PeanutHull] update reply opcode error!\n");
        return DDNSCLIENT_E_NETWORK;
    }
    // The unsigned difference accepts the expected number and the two after it. With 7 expected, 7
    // to 9 pass, while 6 gives 0xFFFFFFFF and is refused. It also holds where the counter wraps.
    if (adw[1] - *pdwSeq > 2u) {
        SdkCommon_Diag("[DDNS_PeanutHull] update reply sequence number error!\n");
        return DDNSCLIENT_E_NETWORK;
    }
    // The third word is chosen so that the three add up to 0 modulo 2^32. For opcode 50 and
    // sequence 7 it is 0xFFFFFFC7.
    if ((uint32_t)(adw[0] + adw[1] + adw[2]) != 0) {
        SdkCommon_Diag("[DDNS_PeanutHull] update reply check sum error!\n");
        return DDNSCLIENT_E_NETWORK;
    }
    if (adw[3] != 0) {
        SdkCommon_Diag("[DDNS_PeanutHull] update reply padding error!\n");
        return DDNSCLIENT_E_NETWORK;
    }
    *pdwSeq = adw[1] + 1;
    *pdwAddr = dwAddr;
    return S_OK;
}

SCODE DDNS_PeanutHull_Update(HDDNSClient h)
{
    uint32_t dwAddr = 0;
    uint16_t wPort = 0;
    SCODE sc = ServerAddr(&dwAddr, &wPort);
    if (sc != S_OK)
        return sc;
    TDDNSClientServices tSvc;
    DDNSPriv_Services(&tSvc);
    const uint64_t qwEnd = DDNSPriv_NowMs() + (uint64_t)(h->dwTimeout != 0 ? h->dwTimeout : 20) * 1000;
    // Same rule as in the answer: with sequence 7 the check word is 0 - 17 = 0xFFFFFFEF, and the
    // sum is 0.
    uint32_t adw[4] = {PH_OPCODE_KEEPALIVE, h->dwSeq, 0u - (PH_OPCODE_KEEPALIVE + h->dwSeq), 0};
    Blowfish_EncryptBlocks(&h->tCipher, adw, 2);
    uint8_t abyOut[20];
    // The chat id travels in the clear ahead of the 16 enciphered bytes. The datagram is built
    // once, so every resend is identical and carries the same sequence number.
    PutLE(abyOut, h->dwChatId);
    for (int i = 0; i < 4; i++)
        PutLE(abyOut + 4 + 4 * i, adw[i]);
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        SdkCommon_Diag("[DDNS_PeanutHull] socket() error %d!\n", errno);
        return DDNSCLIENT_E_NETWORK;
    }
    // A connected socket hears only the server: answers from elsewhere never reach us.
    struct sockaddr_in tTo;
    std::memset(&tTo, 0, sizeof(tTo));
    tTo.sin_family = AF_INET;
    tTo.sin_port = htons(wPort);
    tTo.sin_addr.s_addr = dwAddr;
    sc = DDNSCLIENT_E_NETWORK;
    // On a UDP socket this sends nothing; it only fixes the peer for send and recv.
    if (connect(sock, (struct sockaddr *)&tTo, sizeof(tTo)) != 0) {
        SdkCommon_Diag("[DDNS_PeanutHull] sendto error %d!\n", errno);
        close(sock);
        return sc;
    }
    for (int iSend = 0; iSend < PH_MAX_SENDS && MsLeft(qwEnd) > 0; iSend++) {
        if (send(sock, abyOut, sizeof(abyOut), 0) != (ssize_t)sizeof(abyOut)) {
            SdkCommon_Diag("[DDNS_PeanutHull] sendto error %d!\n", errno);
            break;
        }
        uint32_t dwWait = MsLeft(qwEnd);
        // A single wait is capped, so that a lost datagram is sent again before the whole time is
        // used up.
        if (dwWait > tSvc.dwPeanutHullWaitMs)
            dwWait = tSvc.dwPeanutHullWaitMs;
        if (WaitFor(sock, POLLIN, dwWait) != 0)
            continue;
        // Larger than the 24 bytes expected, so that an overlong datagram shows by its length and
        // is not cut down to a valid size.
        uint8_t abyIn[64];
        ssize_t n = recv(sock, abyIn, sizeof(abyIn), 0);
        if (n < 0)
            continue;
        uint32_t dwPublic = 0;
        // The first datagram received decides the call, good or bad. A bad one gives a network
        // error, and Repeat then starts a fresh keep-alive.
        sc = DDNSClient_PeanutHull_ReadAnswer(&h->tCipher, abyIn, (uint32_t)n, h->dwChatId, &h->dwSeq, &dwPublic);
        if (sc == S_OK) {
            struct in_addr t;
            t.s_addr = dwPublic;
            // Stored as text, the form in which DDNSPriv_PublicAddr reads it back for the caller.
            inet_ntop(AF_INET, &t, h->szPublicIP, sizeof(h->szPublicIP));
        }
        close(sock);
        return sc;
    }
    SdkCommon_Diag("[DDNS_PeanutHull] recvfrom error %d!\n", ETIMEDOUT);
    close(sock);
    return sc;
}

SCODE DDNSClient_Update_PeanutHull(HDDNSClient h)
{
    return DDNS_PeanutHull_Update(h);
}

// Runs pf again as long as it ends in a network error and time is left; any other result is final.
// DDNSCLIENT_E_FAIL comes back only if pf returns it or the time was over before the first run.
static SCODE Repeat(HDDNSClient h, uint32_t dwTimeout, SCODE (*pf)(HDDNSClient))
{
    const uint32_t dwLimit = dwTimeout != 0 ? dwTimeout : 20;
    const uint64_t qwStart = DDNSPriv_NowMs();
    SCODE sc = DDNSCLIENT_E_FAIL;
    uint32_t dwElapsed = 0;
    while (!DDNSClient_IsTimeout(qwStart, dwLimit, &dwElapsed)) {
        // pf takes its time-out from the handle, so it gets what is left: 15 after 5 of 20
        // seconds. At least 1 is passed, because pf would read 0 as 20 seconds.
        h->dwTimeout = dwLimit > dwElapsed ? dwLimit - dwElapsed : 1;
        sc = pf(h);
        if (sc != DDNSCLIENT_E_NETWORK)
            break;
    }
    return sc;
}

// bRegister: the log-in, then one general check for the out address; else a keep-alive, whose
// answer names the address.
static SCODE Entry(HDDNSClient h, const TDDNSClientSetting *pt, uint32_t dwTimeout, uint32_t *pdwAddr, int bRegister,
                   const char *pszFunc)
{
    if (h == nullptr || pt == nullptr || pdwAddr == nullptr) {
        SdkCommon_Diag("[%s] Invalid arguments\n", pszFunc);
        return DDNSCLIENT_E_INVALID_ARG;
    }
    SCODE sc = TakeSettings(h, pt, pszFunc);
    if (sc != S_OK)
        return sc;
    sc = Repeat(h, dwTimeout, bRegister ? DDNS_PeanutHull_Register : DDNS_PeanutHull_Update);
    if (sc != S_OK)
        return sc;
    if (bRegister) {
        // Repeat left only the remainder of the log-in here, so the address check is given the
        // full time-out again.
        h->dwTimeout = dwTimeout != 0 ? dwTimeout : 20;
        // The log-in has succeeded, so a failed address check does not turn it into an error.
        // *pdwAddr then keeps the value the caller gave it.
        if (DDNSClient_CheckIP_General(h) != S_OK)
            return S_OK;
    }
    DDNSPriv_PublicAddr(h, pdwAddr);
    return S_OK;
}

SCODE DDNSClient_PeanutHullRegister(HDDNSClient h, const TDDNSClientSetting *pt, uint32_t dwTimeout, uint32_t *pdwAddr)
{
    return Entry(h, pt, dwTimeout, pdwAddr, 1, __func__);
}

SCODE DDNSClient_PeanutHullUpdate(HDDNSClient h, const TDDNSClientSetting *pt, uint32_t dwTimeout, uint32_t *pdwAddr)
{
    return Entry(h, pt, dwTimeout, pdwAddr, 0, __func__);
}
