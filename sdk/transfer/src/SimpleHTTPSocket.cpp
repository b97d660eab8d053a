// Socket utility of the HTTP/1.0 client (connected and passive sockets by host, service and
// protocol), its Base64 helper and the reply-header splitter. Nothing here blocks on the
// network: connects are started and left to complete in the background.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "oslayer/Base64.h"
#include "sdkcommon/ByteCursor.h"
#include "transfer/SimpleHTTP.h"

// Turns text names into IPv4 sockets and handles two small buffer jobs. Both socket builders
// resolve port and address through the same static helpers before creating a socket, so a failed
// lookup leaves nothing to close; failure is -1, and a returned descriptor is the caller's to
// close. The Base64 and header functions work only on the caller's buffers. No state is shared
// between calls, and startup and cleanup do nothing, so no call order is imposed.
int SimpleHTTP_NetStartup(void)
{
    return 0;
}

void SimpleHTTP_NetCleanup(void)
{
}

// pszOut must have room for the encoded text and its terminator: Base64 makes 4 characters of
// every 3 bytes begun, so 5 input bytes need 8 + 1.
char *SimpleHTTP_EncodeBase64(const char *pszText, char *pszOut)
{
    size_t n = std::strlen(pszText);
    int iLen = Base64_Encode(pszText, n, pszOut);
    // A negative length from the encoder becomes an empty string instead of a write before the
    // buffer.
    pszOut[iLen < 0 ? 0 : iLen] = '\0';
    return pszOut;
}

// The service's port in host order: the services database first, then a decimal number
// (so a machine without netbase's files still connects to "80"). 0 when neither.
static uint16_t ServicePort(const char *pszService, const char *pszProtocol)
{
    if (pszService == nullptr || pszService[0] == '\0')
        return 0;
    struct servent se, *pse = nullptr;
    char achBuf[1024];
    if (getservbyname_r(pszService, pszProtocol, &se, achBuf, sizeof(achBuf), &pse) == 0 && pse != nullptr)
        return ntohs((uint16_t)pse->s_port);
    char *pEnd = nullptr;
    long l = std::strtol(pszService, &pEnd, 10);
    // The whole string must be a number: "80" passes, "80x" stops at the x and "70000" is out of
    // range. Zero is refused too, as it is the failure value.
    if (pEnd == pszService || *pEnd != '\0' || l <= 0 || l > 65535)
        return 0;
    return (uint16_t)l;
}

// Failure is -1 because 0 is a valid protocol number (IP). The built-in pair covers a machine
// without a protocols database.
static int ProtocolNumber(const char *pszProtocol)
{
    struct protoent pe, *ppe = nullptr;
    char achBuf[1024];
    if (getprotobyname_r(pszProtocol, &pe, achBuf, sizeof(achBuf), &ppe) == 0 && ppe != nullptr)
        return ppe->p_proto;
    if (std::strcmp(pszProtocol, "tcp") == 0)
        return IPPROTO_TCP;
    if (std::strcmp(pszProtocol, "udp") == 0)
        return IPPROTO_UDP;
    return -1;
}

static int HostAddress(const char *pszHost, struct in_addr *ptAddr)
{
    if (pszHost == nullptr || pszHost[0] == '\0')
        return -1;
    // A leading digit skips the resolver, so such a host must be a complete dotted IPv4 address.
    if (!(pszHost[0] >= '0' && pszHost[0] <= '9')) {
        struct addrinfo hints = {}, *res = nullptr;
        // Restricting the lookup to IPv4 is what makes the sockaddr_in cast below valid.
        hints.ai_family = AF_INET;
        int iOk = getaddrinfo(pszHost, nullptr, &hints, &res) == 0 && res != nullptr;
        // Only the first result is used, copied out before the list is freed.
        if (iOk)
            *ptAddr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
        if (res != nullptr)
            freeaddrinfo(res);
        if (iOk)
            return 0;
    }
    return inet_pton(AF_INET, pszHost, ptAddr) == 1 ? 0 : -1;
}

// A descriptor means only that the socket was made: connect's result is dropped, so the caller
// learns the outcome from the socket later.
int SimpleHTTP_ConnectSocket(const char *pszHost, const char *pszService, const char *pszProtocol)
{
    if (pszProtocol == nullptr)
        return -1;
    uint16_t wPort = ServicePort(pszService, pszProtocol);
    if (wPort == 0)
        return -1;
    int bUdp = std::strcmp(pszProtocol, "udp") == 0;
    struct in_addr tAddr;
    if (HostAddress(pszHost, &tAddr) != 0)
        return -1;
    // Non-blocking from creation, so connect returns at once; close-on-exec keeps the descriptor
    // out of programs started by exec.
    int sock = socket(AF_INET, (bUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0)
        return -1;
    int iOne = 1;
    if (!bUdp)
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr = tAddr;
    sa.sin_port = htons(wPort);
    (void)connect(sock, (struct sockaddr *)&sa, sizeof(sa));
    return sock;
}

int SimpleHTTP_ConnectTcp(const char *pszHost, const char *pszService)
{
    return SimpleHTTP_ConnectSocket(pszHost, pszService, "tcp");
}

// With no local address it binds to the one the machine's own name resolves to, not to all
// interfaces. Unlike the connecting sockets, this one is blocking.
int SimpleHTTP_PassiveSocket(const char *pszService, const char *pszProtocol, int iBacklog, const char *pszLocal)
{
    if (pszProtocol == nullptr)
        return -1;
    struct in_addr tAddr;
    if (pszLocal != nullptr && pszLocal[0] != '\0') {
        if (inet_pton(AF_INET, pszLocal, &tAddr) != 1)
            return -1;
    } else {
        char szName[256];
        if (gethostname(szName, sizeof(szName)) != 0)
            return -1;
        // A truncated host name may come back unterminated.
        szName[sizeof(szName) - 1] = '\0';
        if (HostAddress(szName, &tAddr) != 0)
            return -1;
    }
    uint16_t wPort = ServicePort(pszService, pszProtocol);
    if (wPort == 0)
        return -1;
    int iProto = ProtocolNumber(pszProtocol);
    if (iProto < 0)
        return -1;
    int bUdp = std::strcmp(pszProtocol, "udp") == 0;
    int sock = socket(AF_INET, (bUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, iProto);
    if (sock < 0)
        return -1;
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr = tAddr;
    sa.sin_port = htons(wPort);
    // UDP is ready after bind; only a stream socket goes on to listen.
    if (bind(sock, (struct sockaddr *)&sa, sizeof(sa)) != 0 || (!bUdp && listen(sock, iBacklog) != 0)) {
        close(sock);
        return -1;
    }
    return sock;
}

int SimpleHTTP_PassiveTcp(const char *pszService, int iBacklog, const char *pszLocal)
{
    return SimpleHTTP_PassiveSocket(pszService, "tcp", iBacklog, pszLocal);
}

// Returns 0 with the outputs untouched while the header is incomplete, so the caller can retry
// with more data. On 1, *psizBody is the body's offset, and the status is -1 if none could be
// read.
int SimpleHTTP_SplitHeader(const uint8_t *pbyData, size_t sizLen, int *piStatus, size_t *psizBody)
{
    TByteCursor cur;
    ByteCursor_Init(&cur, pbyData, sizLen);
    // The header ends at an empty line: an LF after an LF, with at most a CR between.
    size_t sizAt = 0, sizFrom = 0, sizEnd = 0;
    while (ByteCursor_FindByte(&cur, sizFrom, '\n', &sizAt) == 0) {
        // For "A\r\n\r\nB" the first LF is at 2, j steps over the CR at 3 to the LF at 4, and the
        // body starts at 5.
        size_t j = sizAt + 1;
        if (j < sizLen && pbyData[j] == '\r')
            j++;
        if (j < sizLen && pbyData[j] == '\n') {
            sizEnd = j + 1;
            break;
        }
        sizFrom = sizAt + 1;
    }
    if (sizEnd == 0)
        return 0;
    *psizBody = sizEnd;
    *piStatus = -1;
    // Limited to the header, so body text resembling a status line cannot match.
    TByteCursor hdr;
    ByteCursor_Init(&hdr, pbyData, sizEnd);
    size_t sizHttp = 0;
    // The code sits 9 bytes in, after "HTTP/1.", the minor digit and a space; the + 12 bound keeps
    // its three digits inside the header. "HTTP/1.0 200" gives 2 * 100 + 0 * 10 + 0 = 200.
    if (ByteCursor_Find(&hdr, 0, "HTTP/1.", 7, &sizHttp) == 0 && sizHttp + 12 <= sizEnd) {
        const uint8_t *p = pbyData + sizHttp + 9;
        if (p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9')
            *piStatus = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    }
    return 1;
}
