// SMO_ResolveIP: resolves a host name with the agent's name servers, all of
// them in parallel, first for an IPv4 (A) and then for an IPv6 (AAAA)
// address. Each server gets a UDP socket connected to it, so only its own
// datagrams arrive, and a query with a random id; a datagram that is not the
// answer to that query is ignored. Does not block: 0 = started.
// Callback result: the last phase's code: 0 (an accepted answer, possibly
// without a usable record), SCHED_E_IDLE_TIMEOUT (no server answered within
// half the token's idle time-out, or every answer was a refusal),
// SCHED_E_REMOVED / SCHED_E_SHUTDOWN (ends without a further phase), or a
// socket code. Entry codes: SCHED_E_NO_NAME_SERVER, ERR_INVALID_ARG, the
// allocation's and the timer's.
#include <netdb.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>

#include "ResolveDns.h"
#include "SchedulerAgentPriv.h"
#include "servermanager/SMO_Connection.h"

#define RESOLVE_ANSWER_SIZE 2049u
#define RESOLVE_DNS_PORT 53

typedef struct TResolveCtx TResolveCtx;

// One name server's share of the lookup. The records lie behind the TResolveCtx in the same block
// and are used again for the second phase, with a new query and a new socket.
typedef struct TOneDns {
    uint32_t dwServerAddr;
    uint16_t wQueryId;
    uint32_t dwDomainLen;
    const char *pszDomain;
    TResolveCtx *ptCtx;
    TStateToken tToken;  // the caller's token with half its idle time-out
    TSocketObject *hSock;
    uint8_t abyBuff[RESOLVE_ANSWER_SIZE];
    char szServer[SMO_ADDRESS_TEXT_SIZE];
    char szDomain[128];
    // Kept after sending, because each datagram that arrives is compared with it.
    uint8_t abyQuery[RESOLVEDNS_MAX_QUERY];
    uint32_t dwQueryLen;
    int bDone;
} TOneDns;

// State of one lookup, from the entry call to the callback. SMO_ResolveIP_Finish frees it together
// with the server records.
struct TResolveCtx {
    TSchedulerAgent *ptAgent;
    PFSMONotify pfNotify;
    void *pvContext;
    uint32_t dwServers;
    TStateToken *ptToken;
    TOneDns *ptServers;
    uint32_t dwNameLen;
    uint32_t dwFinished;
    const char *pszName;
    TResolveOut *ptOut;
    uint32_t dwPhase;  // 0 A queries, 1 AAAA queries
    SCODE scEnded;     // SCHED_E_REMOVED or SCHED_E_SHUTDOWN seen in this phase
    // A copy of its own, so the caller's TResolve need not outlive the call.
    char szName[SMO_DOMAIN_NAME_SIZE];
};

static int SMO_ResolveIP_QueryStep(TSMONotifyInfo *ptInfo);

// GRND_NONBLOCK keeps the scheduler thread from waiting for the system's random source; if that
// gives nothing, the id is derived from the tick count.
static uint16_t SMO_ResolveIP_RandomId(void)
{
    uint16_t wId = 0;
    if (getrandom(&wId, sizeof(wId), GRND_NONBLOCK) != (ssize_t)sizeof(wId))
        wId = (uint16_t)(Scheduler_GetTickMs() * 2654435761u >> 16);
    return wId;
}

// Reports the result and frees the block, so no caller may touch ptCtx afterwards. It closes no
// sockets: they must be closed before this is called.
static void SMO_ResolveIP_Finish(TResolveCtx *ptCtx, SCODE sc)
{
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, 0, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    void *pvCtx = ptCtx;
    pfNotify(&tInfo);
    ServerManager_FreeAndNull(&pvCtx);
}

static void SMO_ResolveIP_CloseAll(TResolveCtx *ptCtx)
{
    // Closing removes each socket's remaining read, silently.
    for (uint32_t i = 0; i < ptCtx->dwServers; i++) {
        // A server has no socket when an earlier one failed to start in the first phase and ended
        // the loop before its turn.
        if (ptCtx->ptServers[i].hSock != nullptr)
            SocketObject_Close(&ptCtx->ptServers[i].hSock);
    }
}

// The AAAA phase follows whether the A phase succeeded or failed, and its code replaces the first
// one. An A answer followed by a silent AAAA phase therefore reports SCHED_E_IDLE_TIMEOUT with the
// IPv4 address already in ptOut. The first code is reported if the lookup was removed or shut
// down, or if the next step cannot be queued.
static void SMO_ResolveIP_EndPhase(TResolveCtx *ptCtx, SCODE sc)
{
    SMO_ResolveIP_CloseAll(ptCtx);
    if (ptCtx->dwPhase == 0 && sc != SCHED_E_REMOVED && sc != SCHED_E_SHUTDOWN) {
        ptCtx->dwPhase = 1;
        if (SchedulerAgent_AddTimerToken(ptCtx->ptAgent, ptCtx->ptToken, SMO_ResolveIP_QueryStep, ptCtx, 1) == S_OK)
            return;
    }
    SMO_ResolveIP_Finish(ptCtx, sc);
}

static int SMO_ResolveIP_ReadDone(TSMONotifyInfo *ptInfo);

static SCODE SMO_ResolveIP_ReadNext(TOneDns *ptDns)
{
    return SocketObject_Read(ptDns->hSock, &ptDns->tToken, SMO_ResolveIP_ReadDone, ptDns, RESOLVE_ANSWER_SIZE,
                             ptDns->abyBuff, 1);
}

// The first accepted answer from any server ends the phase for all of them. Otherwise a server
// counts as finished, and the phase fails once the last one has.
static int SMO_ResolveIP_ReadDone(TSMONotifyInfo *ptInfo)
{
    TOneDns *ptDns = (TOneDns *)ptInfo->pvContext;
    TResolveCtx *ptCtx = ptDns->ptCtx;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK) {
        // Parsed into a local record, so a datagram that is not accepted leaves the caller's
        // output alone, and the AAAA phase copies szAddr6 without wiping the IPv4 result.
        TResolveOut tFound;
        std::memset(&tFound, 0, sizeof(tFound));
        EResolveDnsVerdict eVerdict =
            ResolveDns_ParseAnswer(ptDns->abyBuff, ptInfo->dwData1, ptDns->abyQuery, ptDns->dwQueryLen, &tFound);
        if (eVerdict == RESOLVEDNS_ACCEPTED) {
            if (ptCtx->dwPhase == 0) {
                ptCtx->ptOut->dwIPAddr = tFound.dwIPAddr;
                std::memcpy(ptCtx->ptOut->szAddr4, tFound.szAddr4, sizeof(tFound.szAddr4));
            } else {
                std::memcpy(ptCtx->ptOut->szAddr6, tFound.szAddr6, sizeof(tFound.szAddr6));
            }
            SMO_ResolveIP_EndPhase(ptCtx, S_OK);
            // Returns at once, since ending the phase may have freed ptCtx and ptDns.
            return 0;
        }
        // A foreign datagram costs the server nothing: it is read again and not counted. A
        // refusal, or a new read that cannot be registered, falls through and is counted.
        if (eVerdict == RESOLVEDNS_NOT_OURS && SMO_ResolveIP_ReadNext(ptDns) == S_OK)
            return 0;
    }
    // Remembered because other servers may finish later with another code; a removal must still
    // stop the lookup before its AAAA phase.
    if (sc == SCHED_E_REMOVED || sc == SCHED_E_SHUTDOWN)
        ptCtx->scEnded = sc;
    ptDns->bDone = 1;
    ptCtx->dwFinished++;
    // With three servers, two refusals leave dwFinished at 2 and the phase waits for the third.
    // Single read errors are not kept: they end as SCHED_E_IDLE_TIMEOUT.
    if (ptCtx->dwFinished == ptCtx->dwServers)
        SMO_ResolveIP_EndPhase(ptCtx, ptCtx->scEnded != S_OK ? ptCtx->scEnded : SCHED_E_IDLE_TIMEOUT);
    return 0;
}

// Each step runs only if the ones before it succeeded. On failure the socket may stay open in
// hSock; SMO_ResolveIP_EndPhase closes it.
static SCODE SMO_ResolveIP_StartServer(TResolveCtx *ptCtx, TOneDns *ptDns)
{
    uint32_t dwLastError = 0;
    uint16_t wType = ptCtx->dwPhase == 0 ? RESOLVEDNS_TYPE_A : RESOLVEDNS_TYPE_AAAA;
    ptDns->wQueryId = SMO_ResolveIP_RandomId();
    SCODE sc = ResolveDns_BuildQuery(ptDns->abyQuery, sizeof(ptDns->abyQuery), ptDns->wQueryId, ptCtx->szName,
                                     ptDns->szDomain, wType, &ptDns->dwQueryLen);
    // A colon in the server's address text marks it as IPv6, and the socket has to be of the same
    // family.
    if (sc == S_OK)
        sc = SocketObject_Create(&ptDns->hSock, ptCtx->ptAgent, 1, 0, 0, std::strchr(ptDns->szServer, ':') != nullptr,
                                 &dwLastError);
    struct addrinfo *ptList = nullptr;
    if (sc == S_OK) {
        struct addrinfo tHints;
        std::memset(&tHints, 0, sizeof(tHints));
        tHints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // never a lookup on the scheduler thread
        tHints.ai_socktype = SOCK_DGRAM;
        char szPort[16];
        std::snprintf(szPort, sizeof(szPort), "%d", RESOLVE_DNS_PORT);
        if (getaddrinfo(ptDns->szServer, szPort, &tHints, &ptList) != 0 || ptList == nullptr)
            sc = SCHED_E_ADDRINFO;
    }
    if (sc == S_OK)
        sc = SocketObject_Connect(ptDns->hSock, ptList->ai_addr, ptList->ai_addrlen, &dwLastError);
    if (sc == S_OK)
        sc = SocketObject_SendTo(ptDns->hSock, ptList->ai_addr, ptList->ai_addrlen, ptDns->abyQuery, ptDns->dwQueryLen,
                                 &dwLastError);
    // Reached on success and failure alike, so the list is released once on every path.
    if (ptList != nullptr)
        freeaddrinfo(ptList);
    if (sc == S_OK)
        sc = SMO_ResolveIP_ReadNext(ptDns);
    return sc;
}

// Starts either phase, depending on dwPhase. If the timer step itself was ended no socket is open,
// so it can finish directly.
static int SMO_ResolveIP_QueryStep(TSMONotifyInfo *ptInfo)
{
    TResolveCtx *ptCtx = (TResolveCtx *)ptInfo->pvContext;
    if (ptInfo->scResult != S_OK) {
        SMO_ResolveIP_Finish(ptCtx, ptInfo->scResult);
        return 0;
    }
    ptCtx->dwFinished = 0;
    ptCtx->scEnded = S_OK;
    for (uint32_t i = 0; i < ptCtx->dwServers; i++)
        ptCtx->ptServers[i].bDone = 0;
    for (uint32_t i = 0; i < ptCtx->dwServers; i++) {
        SCODE sc = SMO_ResolveIP_StartServer(ptCtx, &ptCtx->ptServers[i]);
        // One server that cannot be started ends the phase for all; the sockets already opened are
        // closed with it.
        if (sc != S_OK) {
            SMO_ResolveIP_EndPhase(ptCtx, sc);
            return 0;
        }
    }
    return 0;
}

// ptToken and ptResolOut are kept as pointers and must stay valid until the callback. A code other
// than 0 means that no callback will come.
SCODE SMO_ResolveIP(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                    const TResolve *ptResolve, TResolveOut *ptResolOut)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptResolOut);
    SDK_ASSERT(ptResolve);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    SDK_ASSERT(ptResolve->szDomainName[0]);

    if (hScheAgent->dwNameServerCount == 0)
        return SCHED_E_NO_NAME_SERVER;
    size_t sizName = strnlen(ptResolve->szDomainName, SMO_DOMAIN_NAME_SIZE);
    uint8_t abyProbe[RESOLVEDNS_MAX_QUERY];
    uint32_t dwProbeLen = 0;
    // A trial query, thrown away, that finds an unusable name while the caller can still get
    // ERR_INVALID_ARG directly.
    if (sizName >= SMO_DOMAIN_NAME_SIZE || ResolveDns_BuildQuery(abyProbe, sizeof(abyProbe), 0, ptResolve->szDomainName,
                                                                 nullptr, RESOLVEDNS_TYPE_A, &dwProbeLen) != S_OK)
        return ERR_INVALID_ARG;

    uint32_t dwServers = hScheAgent->dwNameServerCount;
    void *pvBlock = nullptr;
    // One zeroed block for the context and all server records: the sockets start as null, the
    // phase as 0, and one free releases everything.
    SCODE sc = ServerManager_MallocZero(sizeof(TResolveCtx) + dwServers * sizeof(TOneDns), &pvBlock);
    if (sc != S_OK)
        return sc;
    TResolveCtx *ptCtx = (TResolveCtx *)pvBlock;
    ptCtx->ptAgent = hScheAgent;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->dwServers = dwServers;
    ptCtx->ptToken = ptToken;
    ptCtx->ptServers = (TOneDns *)(ptCtx + 1);
    ptCtx->dwNameLen = (uint32_t)sizName;
    // Copies no terminator: the block is zeroed and sizName is below the array's size, so a NUL
    // follows.
    std::memcpy(ptCtx->szName, ptResolve->szDomainName, sizName);
    ptCtx->pszName = ptCtx->szName;
    ptCtx->ptOut = ptResolOut;
    std::memset(ptResolOut, 0, sizeof(*ptResolOut));
    for (uint32_t i = 0; i < dwServers; i++) {
        TOneDns *ptDns = &ptCtx->ptServers[i];
        const TNameServerInfo *ptServer = &hScheAgent->ptNameServers[i];
        ptDns->dwServerAddr = ptServer->dwAddr;
        std::snprintf(ptDns->szServer, sizeof(ptDns->szServer), "%s", ptServer->szAddr);
        std::snprintf(ptDns->szDomain, sizeof(ptDns->szDomain), "%s", ptServer->szDomainName);
        ptDns->pszDomain = ptDns->szDomain;
        ptDns->dwDomainLen = (uint32_t)std::strlen(ptDns->szDomain);
        ptDns->ptCtx = ptCtx;
        ptDns->tToken = *ptToken;
        // Halved in the copy, so the two phases together stay within the caller's time-out: 10000
        // gives 5000 for each.
        ptDns->tToken.dwIdleTimeout = ptToken->dwIdleTimeout / 2;
    }
    sc = SchedulerAgent_AddTimerToken(hScheAgent, ptToken, SMO_ResolveIP_QueryStep, ptCtx, 1);
    if (sc != S_OK)
        ServerManager_FreeAndNull(&pvBlock);
    return sc;
}
