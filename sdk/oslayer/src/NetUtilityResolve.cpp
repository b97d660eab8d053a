// Name servers from the resolver file, the own DNS client (one UDP query of
// type A, waiting at most its time-out), the domain-name check and the
// Internet reachability test. Blocks the caller as each header line says.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include "NetUtilityInternal.h"
#include "oslayer/DnsMessage.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/ResolvConf.h"
#include "oslayer/SocketOper.h"

namespace {

// Finds name servers, resolves host names over UDP and tests whether the Internet can be reached.
// The domain-name check takes the first server from the resolver file and asks it once, while the
// reachability test is given its server, resolves three sites in turn and then waits for the first
// TCP connect to succeed. Addresses travel in network byte order throughout. Waits run against a
// fixed monotonic deadline, so interruptions and stray packets do not prolong them.
const uint32_t kDnsBufSize = 524;
const uint16_t kDnsPort = 53;
const uint16_t kHttpPort = 80;
const size_t kMaxHostText = 1024;

// An unpredictable query id, so that an off-path sender cannot guess it.
bool RandomId(uint16_t *pwId)
{
    // A failed or short read falls through to the device file; if that fails too the caller sends
    // no query at all.
    if (getrandom(pwId, sizeof(*pwId), 0) == (ssize_t)sizeof(*pwId))
        return true;
    bool bOk = false;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        bOk = read(fd, pwId, sizeof(*pwId)) == (ssize_t)sizeof(*pwId);
        close(fd);
    }
    return bOk;
}

// poll takes an int and waits without limit on a negative one, so a large remainder is clamped;
// the loops work out the time left again on each pass.
int PollMs(uint64_t qwLeftMs)
{
    return qwLeftMs > (uint64_t)INT_MAX ? INT_MAX : (int)qwLeftMs;
}

}  // namespace

// Succeeds with one usable server, in which case *pdwSecond stays 0. Both outputs are cleared
// before the file is read.
int NetUtility_GetDNSIP(uint32_t *pdwFirst, uint32_t *pdwSecond)
{
    int iRet = -1;
    char *pszText = nullptr;
    size_t sizPos = 0, sizValue = 0;
    const char *pszValue = nullptr;
    int iFound, iServers = 0;

    if (pdwFirst == nullptr || pdwSecond == nullptr)
        goto exit;
    *pdwFirst = 0;
    *pdwSecond = 0;
    if (SCODE_FAILED(ResolvConf_ReadText(&pszText)))
        goto exit;
    // A keyword line without a value returns 0 and is passed over; only -1 ends the file.
    while (iServers < 2 && (iFound = ResolvConf_NextValue(pszText, &sizPos, "nameserver", &pszValue, &sizValue)) >= 0) {
        char szAddr[16];
        struct in_addr tAddr;
        // IPv6 servers and other texts are skipped: this resolver speaks IPv4.
        if (iFound == 0 || sizValue >= sizeof(szAddr))
            continue;
        // The value points into the file text and is not terminated, so inet_pton needs this copy.
        std::memcpy(szAddr, pszValue, sizValue);
        szAddr[sizValue] = '\0';
        if (inet_pton(AF_INET, szAddr, &tAddr) != 1 || tAddr.s_addr == 0)
            continue;
        *(iServers == 0 ? pdwFirst : pdwSecond) = tAddr.s_addr;
        ++iServers;
    }
    iRet = iServers > 0 ? 0 : -1;
exit:
    std::free(pszText);
    return iRet;
}

// Returns 0 with the address, NETUTIL_E_NAME_NOT_FOUND when the server denies the name, and -1 for
// everything else, time-outs included. *pdwAddr is written only on success.
int NetUtility_DNSResolve(uint32_t dwServer, const char *pszHost, uint32_t dwTimeoutSec, uint32_t *pdwAddr)
{
    int iRet = -1;
    int sock = -1;
    uint32_t dwErr = 0, dwQueryLen = 0;
    uint16_t wId = 0;
    uint8_t abyQuery[kDnsBufSize];
    uint8_t abyReply[kDnsBufSize];
    struct sockaddr_in tServer;
    uint64_t qwDeadline;
    size_t sizHost;

    if (dwServer == 0) {
        SDK_TRACE("Need DNS server IP\r");
        goto exit;
    }
    if (pszHost == nullptr || pdwAddr == nullptr || dwTimeoutSec == 0) {
        SDK_TRACE("Invalid argument\r");
        goto exit;
    }
    sizHost = strnlen(pszHost, kMaxHostText);
    // A host that is already an address is answered without any query. The length test comes
    // first, so the cast to int cannot lose bits.
    if (sizHost <= 15 && NetUtility_IsValidIP(pszHost, (int)sizHost)) {
        struct in_addr tAddr;
        if (inet_pton(AF_INET, pszHost, &tAddr) == 1) {
            *pdwAddr = tAddr.s_addr;
            iRet = 0;
        }
        goto exit;
    }
    if (sizHost >= kMaxHostText || !RandomId(&wId) ||
        DnsMessage_BuildQuery(wId, pszHost, nullptr, DNSMESSAGE_TYPE_A, abyQuery, sizeof(abyQuery), &dwQueryLen) !=
            S_OK)
        goto exit;
    if (SCODE_FAILED(SocketOper_Create(&sock, 1, 1, 0, 0, 0, &dwErr)))
        goto exit;
    std::memset(&tServer, 0, sizeof(tServer));
    tServer.sin_family = AF_INET;
    tServer.sin_port = htons(kDnsPort);
    tServer.sin_addr.s_addr = dwServer;
    if (SCODE_FAILED(
            SocketOper_SendTo(sock, (struct sockaddr *)&tServer, sizeof(tServer), abyQuery, dwQueryLen, &dwErr)))
        goto exit;

    // Set once for the whole wait: ignored datagrams use up the time rather than restart it.
    qwDeadline = OSClock_GetMs() + (uint64_t)dwTimeoutSec * 1000u;
    for (;;) {
        uint64_t qwLeft = OSClock_MsUntil(qwDeadline);
        struct pollfd tPoll = {sock, POLLIN, 0};
        struct sockaddr_in tFrom;
        socklen_t iFromLen = sizeof(tFrom);
        ssize_t n;
        TDnsAnswer tAnswer;
        EDnsVerdict eVerdict;

        if (qwLeft == 0)
            break;
        int iReady = poll(&tPoll, 1, PollMs(qwLeft));
        if (iReady < 0 && errno != EINTR)
            break;
        // A time-out or a signal goes back to the top, where the remaining time decides.
        if (iReady <= 0)
            continue;
        std::memset(abyReply, 0, sizeof(abyReply));
        // Readiness is no promise: the kernel may drop a datagram with a bad checksum after poll
        // returns, and a blocking read would then outlast the deadline.
        n = recvfrom(sock, abyReply, sizeof(abyReply), MSG_DONTWAIT, (struct sockaddr *)&tFrom, &iFromLen);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            SDK_TRACE("recvfrom failed (%d)\r", errno);
            break;
        }
        // Anything but this query's answer from this server is ignored, so a
        // stray datagram can neither end the wait nor say "no such name".
        if (tFrom.sin_family != AF_INET || tFrom.sin_addr.s_addr != dwServer || tFrom.sin_port != htons(kDnsPort))
            continue;
        eVerdict = DnsMessage_ParseAnswer(abyQuery, dwQueryLen, abyReply, (uint32_t)n, &tAnswer);
        if (eVerdict == DNSMESSAGE_NOT_OURS)
            continue;
        // From here the reply is this query's own and ends the wait whatever it says. Code 3 is
        // the DNS answer for a name that does not exist; other codes leave iRet at -1.
        if (eVerdict == DNSMESSAGE_ADDRESS) {
            *pdwAddr = tAnswer.dwAddr4;
            iRet = 0;
        } else if (eVerdict == DNSMESSAGE_CODE && tAnswer.byCode == 3) {
            iRet = NETUTIL_E_NAME_NOT_FOUND;
        }
        break;
    }
exit:
    if (sock >= 0)
        close(sock);
    return iRet;
}

// Returns 1 or 0, while *piResult tells why: it holds the resolver's result, or -1 when no query
// was made.
int NetUtility_IsValidDomainName(const char *pszHost, int *piResult)
{
    int bValid = 0;
    uint32_t dwFirst = 0, dwSecond = 0, dwAddr = 0;
    int iRes;

    if (piResult)
        *piResult = -1;
    if (pszHost == nullptr || *pszHost == '\0') {
        SDK_TRACE("Invalid arguments\r");
        goto exit;
    }
    if (NetUtility_GetDNSIP(&dwFirst, &dwSecond) != 0) {
        SDK_TRACE("Get DNS server IP failed\r");
        goto exit;
    }
    // Only the first server is asked, for at most 2 seconds.
    iRes = NetUtility_DNSResolve(dwFirst, pszHost, 2, &dwAddr);
    if (piResult)
        *piResult = iRes;
    if (iRes != 0) {
        SDK_TRACE("DNS resolve failed\r");
        goto exit;
    }
    bValid = 1;
exit:
    return bValid;
}

int NetUtility_ConnectToInternet(uint32_t dwTimeoutSec, uint32_t dwServer)
{
    int iRet = -1;
    int asock[3] = {-1, -1, -1};
    uint32_t adwAddr[3] = {0, 0, 0};
    int iResolved = 0, iPending = 0;
    uint32_t dwErr = 0;
    uint64_t qwDeadline;

    if (dwTimeoutSec == 0 || dwServer == 0) {
        SDK_TRACE("Invalid arguments\r");
        goto exit;
    }
    for (int i = 0; i < 3; ++i) {
        char szSite[256];
        NetUtility_GetTestSite(i, szSite, sizeof(szSite));
        // The share is rounded up past zero because the resolver refuses a time-out of 0: 2
        // seconds gives 2 / 3 + 1 = 1. With 10 seconds each site may take 4, so the lookups can
        // use 12 before the connect wait begins.
        if (NetUtility_DNSResolve(dwServer, szSite, dwTimeoutSec / 3 + 1, &adwAddr[i]) != 0)
            continue;
        ++iResolved;
        if (SCODE_FAILED(SocketOper_Create(&asock[i], 0, 1, 0, 0, 0, &dwErr)))
            goto exit;
    }
    // Kept apart from -1 so that a caller can tell failed lookups from failed connects.
    if (iResolved == 0) {
        iRet = NETUTIL_E_NO_TEST_SITE;
        goto exit;
    }
    // All connects are started before any is waited for, so one slow site does not hold up the
    // others.
    for (int i = 0; i < 3; ++i) {
        struct sockaddr_in tTo;
        if (asock[i] < 0)
            continue;
        std::memset(&tTo, 0, sizeof(tTo));
        tTo.sin_family = AF_INET;
        tTo.sin_port = htons(kHttpPort);
        tTo.sin_addr.s_addr = adwAddr[i];
        if (SCODE_FAILED(SocketOper_Connect(asock[i], (struct sockaddr *)&tTo, sizeof(tTo), &dwErr)))
            (void)NetUtility_CloseSocket(&asock[i]);
        else
            ++iPending;
    }

    // Counted from here, so the connects get the full time-out however long the lookups took.
    qwDeadline = OSClock_GetMs() + (uint64_t)dwTimeoutSec * 1000u;
    while (iPending > 0 && iRet != 0) {
        struct pollfd atPoll[3];
        int aiIndex[3];
        int iFds = 0;
        uint64_t qwLeft = OSClock_MsUntil(qwDeadline);
        if (qwLeft == 0)
            break;
        for (int i = 0; i < 3; ++i) {
            if (asock[i] < 0)
                continue;
            atPoll[iFds] = {asock[i], POLLOUT, 0};
            // Closed sockets leave gaps in asock but not in atPoll; this maps a poll slot back to
            // its socket.
            aiIndex[iFds++] = i;
        }
        int iReady = poll(atPoll, (nfds_t)iFds, PollMs(qwLeft));
        if (iReady < 0 && errno != EINTR)
            break;
        // After an interrupted poll the revents fields hold no result, hence the test of iReady.
        for (int j = 0; iReady > 0 && j < iFds; ++j) {
            if (atPoll[j].revents == 0)
                continue;
            // Writable also means "failed": only SO_ERROR tells a refusal apart.
            if (SocketOper_GetConnectResult(atPoll[j].fd, &dwErr) == S_OK) {
                iRet = 0;
                break;
            }
            (void)NetUtility_CloseSocket(&asock[aiIndex[j]]);
            // The failed socket is now -1 and is left out of the next poll; when none is pending
            // the loop ends before the deadline.
            --iPending;
        }
    }
// The connection was only a probe, so the successful socket is closed as well.
exit:
    (void)NetUtility_CloseSockets(asock, 3);
    return iRet;
}
