// The device operations that open connections, and the pattern every
// operation follows: an entry that copies its request into a zeroed context
// and registers the first step (0 = started; a registration failure frees the
// context and returns the code, nothing is called back), steps on the
// scheduler thread, and one completion that closes the sockets it does not
// hand over, calls pfNotify with the caller's token and context, and frees
// the context (not in the Ex form, whose context is the caller's).
// Ownership: tokens stay the caller's until the callback; request records may
// go after the entry returns unless said otherwise; socket objects handed out
// belong to the caller. Threads: entries from any thread; everything else on
// the scheduler thread. Time-outs: the token's idle time-out.
#ifndef SERVERMANAGER_SMO_CONNECTION_H
#define SERVERMANAGER_SMO_CONNECTION_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "servermanager/SchedulerAgent.h"
#include "servermanager/SocketObject.h"
#include "servermanager/StateToken.h"

typedef struct TServerControllerDevInfo TServerControllerDevInfo;  // the driver's device (private record)

// Out *ppvBlock: a zeroed block of sizBytes. ERR_INVALID_ARG, ERR_OUT_OF_MEMORY.
SCODE ServerManager_MallocZero(size_t sizBytes, void **ppvBlock);
// Frees *ppvBlock when set and clears it; null is fine. 0.
SCODE ServerManager_FreeAndNull(void **ppvBlock);
// The same for a block of sizBlock bytes that held a secret: wiped first.
SCODE ServerManager_WipeAndFree(void **ppvBlock, size_t sizBlock);

#define SMO_HOST_TEXT_SIZE 132u
#define SMO_DOMAIN_NAME_SIZE 1028u
#define SMO_ADDRESS_TEXT_SIZE 40u

typedef struct TSockConn {
    uint32_t dwIPAddr;  // network order; informational
    uint32_t dwPort;
    uint32_t dwLingerZero;            // non-zero: SO_LINGER on, 0 s
    char szHost[SMO_HOST_TEXT_SIZE];  // IPv4 or IPv6 literal, or a host name
    uint32_t dwAddrIndex;             // used while connecting: 0 IPv4 answer, 1 IPv6
} TSockConn;

typedef struct TResolve {
    uint32_t dwReserved1;
    uint32_t dwReserved2;
    char szDomainName[SMO_DOMAIN_NAME_SIZE];  // not empty
} TResolve;

typedef struct TResolveOut {
    uint32_t dwIPAddr;                    // first A answer, network order
    char szAddr4[SMO_ADDRESS_TEXT_SIZE];  // dotted IPv4 text, or empty
    char szAddr6[SMO_ADDRESS_TEXT_SIZE];  // IPv6 text (8 groups of 4 hex digits), or empty
} TResolveOut;

// The context of SMO_SocketConnEx (callers allocate it; the engine fills it).
typedef struct TSockConnInternal {
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    TSocketObject **phTarget;
    TSockConn tConn;
    TResolveOut tResolveOut;
    int bEx;
    int bRetried;
} TSockConnInternal;

typedef struct TSockAccept {
    TSocketObject *hListener;
    uint32_t dwDatagram;  // 0 TCP accept, else the next datagram's sender
} TSockAccept;

typedef struct TAcceptOut {
    struct sockaddr_in *pAddr_in;  // receives the peer address
    TSocketObject **phsockNew;     // receives the new socket object
    uint8_t *pbyBuffer;            // datagram mode: receives the datagram
    uint32_t *pdwBuffLen;          // in: capacity; out: the datagram's length
} TAcceptOut;

typedef struct TSPRMToken {
    TStateToken *ptToken;                 // whose steps are removed (by its key)
    TServerControllerDevInfo *ptDevInfo;  // the driver's device object; its controller holds the agent
} TSPRMToken;

// Non-blocking TCP connect to szHost:dwPort; a host name is resolved first
// (IPv4 answer, then IPv6, each tried once on a failed connect). *phTarget is
// overwritten: on result 0 it holds the connected object (the caller closes
// it); on a failure it is closed and cleared. Codes in the callback:
// SCHED_E_NO_ADDRESS, SCHED_E_ADDRINFO, SCHED_E_IDLE_TIMEOUT, SCHED_E_REMOVED,
// SCHED_E_SHUTDOWN, the socket layer's (SOCKOPER_E_REFUSED...). Asserts
// ptToken, ptSockConn, phTarget, pfNotify, hScheAgent.
SCODE SMO_SocketConn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                     const TSockConn *ptSockConn, TSocketObject **phTarget);
SCODE SMO_SocketConnEx(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                       const TSockConn *ptSockConn, TSockConnInternal *ptInternal, TSocketObject **phTarget);
// One procedure that makes the socket object in *phTarget and starts the
// connect; its completion only says the connect started. The host must be an
// address literal (a name gives SCHED_E_ADDRINFO: nothing may block the
// scheduler thread). ptSockConn must live until the callback.
SCODE SP_SocketConn(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                    TSockConn *ptSockConn, TSocketObject **phTarget);
// 1 when the text is an IPv4 dotted quad or an IPv6 address (inet_pton).
int SMO_IsIPLiteral(const char *pszHost);

// Resolves szDomainName with the agent's name servers (A, then AAAA); the
// callback's result is the last phase's (0 when an accepted answer came).
// SCHED_E_NO_NAME_SERVER at once without name servers; ERR_INVALID_ARG for a
// name that no DNS query can carry. ptResolOut must live until the callback.
SCODE SMO_ResolveIP(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                    const TResolve *ptResolve, TResolveOut *ptResolOut);

// Accepts one connection (or datagram) on the listener: pending until one
// arrives or the token's idle time-out. ptSockAccept and ptAcceptOut must
// live until the callback.
SCODE SMO_SocketAccept(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                       TSockAccept *ptSockAccept, TAcceptOut *ptAcceptOut);
SCODE SP_SocketAccept(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                      TSockAccept *ptSockAccept, TAcceptOut *ptAcceptOut);

// A procedure that removes every pending step of ptSPRMToken->ptToken's
// request (called back with SCHED_E_REMOVED on the scheduler thread).
// ptSPRMToken must live until the callback.
SCODE SP_RemoveToken(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                     TSPRMToken *ptSPRMToken);

#endif
