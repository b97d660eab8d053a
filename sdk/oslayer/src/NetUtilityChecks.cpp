// Address checks and classes, socket flag setters, the tick-based time-out
// check and the local interface address. Only GetLocalIP makes a system
// request; nothing blocks.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "sdkcommon/SCode.h"

namespace {

// Validates and classifies IPv4 texts, and wraps small socket, time-out and interface requests.
// The address questions all pass through NetUtility_IsValidIP: ParseIPv4 relies on it for the
// length limit, NetUtility_GetIPClass sorts the parsed host-order value, and the private and
// link-local checks compare that class. The socket helpers use -1 as the mark of a closed
// descriptor.
bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The host-order address of a valid text; false for an invalid one.
bool ParseIPv4(const char *pszIP, int iLen, uint32_t *pdwHost)
{
    char szText[16];
    struct in_addr tAddr;
    if (!NetUtility_IsValidIP(pszIP, iLen))
        return false;
    // The input need not be terminated; the check above has capped iLen at 15, so text and
    // terminator fit.
    std::memcpy(szText, pszIP, (size_t)iLen);
    szText[iLen] = '\0';
    if (inet_pton(AF_INET, szText, &tAddr) != 1)
        return false;
    *pdwHost = ntohl(tAddr.s_addr);
    return true;
}

// dwNet must have its host bits clear, or nothing can match. For 0xAC140101 with prefix 12 the
// mask 0xFFF00000 leaves 0xAC100000, which is a match.
bool InNet(uint32_t dwHost, uint32_t dwNet, int iPrefix)
{
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    uint32_t dwMask = iPrefix == 0 ? 0u : ~0u << (32 - iPrefix);
    return (dwHost & dwMask) == dwNet;
}

bool IsPrivate(uint32_t dwHost)
{
    return InNet(dwHost, 0x0A000000u, 8) || InNet(dwHost, 0xAC100000u, 12) || InNet(dwHost, 0xC0A80000u, 16);
}

}  // namespace

int NetUtility_IsValidMACAddr(const char *pszMac, int iLen)
{
    int bValid = 0;
    if (pszMac == nullptr) {
        SDK_TRACE("Invalid arguments\r");
        goto exit;
    }
    // Twelve bare hex digits are expected, so a text with colons or dashes is refused.
    if (iLen != 12) {
        SDK_TRACE("Invalid MAC address length\r");
        goto exit;
    }
    bValid = 1;
    for (int i = 0; i < iLen; ++i) {
        if (!IsHex(pszMac[i]))
            bValid = 0;
    }
exit:
    return bValid;
}

int NetUtility_IsValidIP(const char *pszIP, int iLen)
{
    int bValid = 0;
    int iDots = 0, iDigits = 0;
    unsigned uGroup = 0;
    char szText[16];
    struct in_addr tAddr;

    if (pszIP == nullptr) {
        SDK_TRACE("Invalid arguments\r");
        goto exit;
    }
    // Four single digits with three dots make 7 characters, four triples make 15. The length test
    // comes first, so an empty text is not read.
    if (iLen < 7 || iLen > 15 || pszIP[0] < '0' || pszIP[0] > '9')
        goto exit;
    for (int i = 0; i < iLen; ++i) {
        char c = pszIP[i];
        if (c >= '0' && c <= '9') {
            // Three digits at most also keep uGroup at 999 or below, so it cannot overflow.
            if (++iDigits > 3)
                goto exit;
            uGroup = uGroup * 10u + (unsigned)(c - '0');
        } else if (c == '.') {
            if (uGroup > 255)
                goto exit;
            ++iDots;
            iDigits = 0;
            uGroup = 0;
        } else {
            goto exit;
        }
    }
    // The last group has no dot after it, so its range is checked here.
    if (iDots != 3 || uGroup > 255)
        goto exit;
    // The scan passes "10..20.3" and "010.1.1.1", which converters read as
    // no address or as octal: only what inet_pton takes is an address.
    std::memcpy(szText, pszIP, (size_t)iLen);
    szText[iLen] = '\0';
    bValid = inet_pton(AF_INET, szText, &tAddr) == 1;
exit:
    return bValid;
}

// Returns 0 for an invalid or all-zero address, 1 for private, 3 for link-local and 2 for
// everything else, loopback and multicast included.
int NetUtility_GetIPClass(const char *pszIP, int iLen)
{
    uint32_t dwHost = 0;
    if (!ParseIPv4(pszIP, iLen, &dwHost) || dwHost == 0)
        return 0;
    if (IsPrivate(dwHost))
        return 1;
    if (InNet(dwHost, 0xA9FE0000u, 16))
        return 3;
    return 2;
}

int NetUtility_IsPrivateIP(const char *pszIP, int iLen)
{
    return NetUtility_GetIPClass(pszIP, iLen) == 1;
}

int NetUtility_IsLinkLocalIP(const char *pszIP, int iLen)
{
    return NetUtility_GetIPClass(pszIP, iLen) == 3;
}

int NetUtility_SetNonBlocking(int fd)
{
    int iFlags;
    if (fd == -1)
        return -1;
    // The present flags are read first, because F_SETFL replaces the whole set and would drop the
    // others.
    iFlags = fcntl(fd, F_GETFL);
    if (iFlags != -1)
        (void)fcntl(fd, F_SETFL, iFlags | O_NONBLOCK);
    return 0;
}

int NetUtility_SetReuseAddr(int sock)
{
    int iOn = 1;
    if (sock == -1 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn)) != 0)
        return -1;
    return 0;
}

// Storing -1 makes a second call return -1 instead of closing a descriptor number that may have
// been reused by then.
int NetUtility_CloseSocket(int *psock)
{
    if (psock == nullptr || *psock == -1)
        return -1;
    close(*psock);
    *psock = -1;
    return 0;
}

int NetUtility_CloseSockets(int *asock, int iCount)
{
    if (asock == nullptr || iCount <= 0)
        return -1;
    for (int i = 0; i < iCount; ++i)
        (void)NetUtility_CloseSocket(&asock[i]);
    return 0;
}

int NetUtility_IsTimedOut(uint64_t qwStartMs, uint32_t dwLimitSec, uint32_t *pdwElapsedSec)
{
    uint64_t qwNow = OSClock_GetMs();
    uint64_t qwElapsed = qwNow >= qwStartMs ? qwNow - qwStartMs : qwStartMs - qwNow;
    if (pdwElapsedSec)
        *pdwElapsedSec = (uint32_t)(qwElapsed / 1000u);
    // The limit itself is still in time: with 2 seconds, 2000 ms gives 0 and 2001 ms gives 1. The
    // seconds reported above are rounded down.
    return qwElapsed > (uint64_t)dwLimitSec * 1000u;
}

int NetUtility_GetLocalIP(int iKind, uint32_t *pdwAddr)
{
    int iRet = -1;
    int sock = -1;
    struct ifreq tReq;

    if ((iKind != 0 && iKind != 1) || pdwAddr == nullptr) {
        SDK_TRACE("Invalid network interface type: %d\r", iKind);
        goto exit;
    }
    // Nothing is sent through this socket; the ioctl just needs one to work on.
    sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        SDK_TRACE("FAILED creating request socket\r");
        goto exit;
    }
    std::memset(&tReq, 0, sizeof(tReq));
    std::strcpy(tReq.ifr_name, iKind == 0 ? "eth0" : "wlan0");
    tReq.ifr_addr.sa_family = AF_INET;
    if (ioctl(sock, SIOCGIFADDR, &tReq) != 0) {
        // Saved at once, as later library calls may change errno.
        int iErr = errno;
        SDK_TRACE("ioctl failed. errno: %s(%d)\r", std::strerror(iErr), iErr);
        goto exit;
    }
    {
        struct sockaddr_in tIn;
        // Copied out rather than cast, which avoids reading a sockaddr through another type. The
        // address stays in network byte order.
        std::memcpy(&tIn, &tReq.ifr_addr, sizeof(tIn));
        *pdwAddr = tIn.sin_addr.s_addr;
    }
    iRet = 0;
exit:
    if (sock >= 0)
        close(sock);
    return iRet;
}
