// The client context and the helpers the operation files share.
#ifndef DDNSCLIENT_DDNSCLIENTPRIV_H
#define DDNSCLIENT_DDNSCLIENTPRIV_H

#include <cstdint>

#include "ddnsclient/DDNSClient.h"
#include "oslayer/Blowfish.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/OSThread.h"
#include "oslayer/TextBuffer.h"
#include "transfer/HTTPClient.h"

#define DDNS_REPLY_SIZE 5840
#define DDNS_REQUEST_MAX 255  // longest HTTP request path with its query

struct TDDNSClient {
    TOSThread hThread;   // never created here; released if present
    TOSSemaphore hLock;  // settings only; exchanges run without it
    THTTPClient hHttp;
    uint32_t bEnabled;
    uint32_t dwProvider;
    char szHostName[128];
    char szUserName[64];
    char szPassword[21];
    uint32_t dwConfigured;
    uint32_t dwInterval;
    uint32_t bCheckIPAltPort;
    uint32_t bUpdateAltPort;
    char szDDNSServer[64];
    char szMAC[13];
    char szFirmwareVersion[32];
    uint32_t dwIPSource;  // 1 check-IP services, 2 given by the caller
    TDDNSClientSetting tPending;
    uint32_t bPendingNew;
    uint32_t dwLastAddr;  // network order, 0 until known
    char szPublicIP[16];
    uint32_t dwRotation;
    uint64_t aqwLastUpdate[DDNSPROV_COUNT];
    uint32_t dwTimeout;  // seconds
    char abyReply[DDNS_REPLY_SIZE + 1];
    uint32_t dwReplyLen;
    THTTPClientInfo tInfo;  // of the last exchange (its answer header)
    char szDigest[33];
    char szSalt[11];
    char szGnuTime[11];
    char szGnuSign[33];
    char szQRLNServer[64];
    uint32_t bRegisterEnabled;
    uint32_t bRequestKeyEnabled;
    char szRegEmail[64];
    char szRegKey[21];
    char szRegHostName[128];
    uint32_t dwChatId;
    uint32_t dwSeq;
    uint32_t dwPHServer;
    TBlowfishContext tCipher;  // the client's own PeanutHull key schedule
    uint16_t wPortA;
    uint16_t wPortB;
    char szPathA[256];
    char szPathB[256];
    char szTarvellixPassword[21];
};

// Process-wide settings (a snapshot copy).
void DDNSPriv_Services(TDDNSClientServices *ptOut);
uint64_t DDNSPriv_NowMs(void);
// 1 when more than dwSec seconds passed since qwStart; *pdwElapsed whole seconds.
int DDNSClient_IsTimeout(uint64_t qwStart, uint32_t dwSec, uint32_t *pdwElapsed);
int DDNSClient_IsTimeToUpdate(HDDNSClient h);
int DDNSClient_IsSameSettings(HDDNSClient h, const TDDNSClientSetting *ptSet);
SCODE DDNSClient_ProcessUpdateSettings(HDDNSClient h, const TDDNSClientSetting *ptSet);
// The completeness rule of the client's settings, after taking a server name the settings carry.
// 0, E_SERVER_NAME, or -1 when settings are missing. Used by no operation of the client.
SCODE DDNSClient_CheckServerName(HDDNSClient h, const TDDNSClientSetting *ptSet);
// 1 when the client's configured settings are complete for its provider, else 0.
int DDNSClient_CheckNecessaryFlag(HDDNSClient h);
// Host name to IPv4 (network order) through the own DNS client; 0, or -1.
int DDNSClient_DNSresolve(const char *pszHost, uint32_t *pdwAddr);
// 1 when the text holds a character a provider's query cannot carry safely (control bytes).
int DDNSPriv_HasControl(const char *psz);
// A request path under construction: literal parts as they stand, outside values
// percent-encoded, so that no value can add a field or a line. tText fails once it would pass
// 255 characters. Not to be copied: tText points into sz.
typedef struct {
    char sz[DDNS_REQUEST_MAX + 1];
    TTextBuffer tText;
} TDDNSRequest;
void DDNSReq_Init(TDDNSRequest *pt);
void DDNSReq_Raw(TDDNSRequest *pt, const char *psz);
void DDNSReq_Enc(TDDNSRequest *pt, const char *psz);
// 0 when the request fits; else logs and gives E_INVALID_ARG (never cut: a cut drops the address).
SCODE DDNSReq_Check(const TDDNSRequest *pt, const char *pszFunc);
// Maps a failure of the HTTP client onto the client's results.
SCODE DDNSPriv_MapHttpFailure(SCODE scHttp);
// The host name split at its first dot into pszHost and pszDomain (128 bytes each); 0, or -1.
SCODE DDNSPriv_SplitHostName(HDDNSClient h, char *pszHost, char *pszDomain);
// The current public address text as an address (network order); 0, or -1.
int DDNSPriv_PublicAddr(HDDNSClient h, uint32_t *pdwAddr);
// One check-IP exchange at a service's host and port (alternate with bAlt).
SCODE DDNSPriv_CheckAt(HDDNSClient h, int iService, int bAlt, const char *pszPath, const char *pszMarker);
// Service address of the given service with an alternate-port flag.
void DDNSPriv_ServiceAddr(int iService, int bAlt, char *pszHost, uint16_t *pwPort);

SCODE DDNSClient_MakeUpHTTPClientInfo(THTTPClientInfo *ptInfo, const char *pszHost, uint16_t wPort, const char *pszPath,
                                      const char *pszUserAgent, uint32_t dwTimeoutSec, uint8_t *pbyReply,
                                      uint32_t dwReplySize);
SCODE DDNSClient_Communicate(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                             uint32_t dwTimeoutSec, int bCredentials, const char *pszUserAgent);
SCODE DDNSClient_HuagaiCommunicate(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                                   uint32_t dwTimeoutSec, int bCredentials, const char *pszUserAgent);
SCODE DDNSClient_UpdateRoutine(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                               int bCredentials, const char *pszUserAgent);
SCODE DDNSClient_CheckIPRoutine(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                                const char *pszMarker, const char *pszUserAgent);

SCODE DDNSClient_CheckIP_General(HDDNSClient h);
SCODE DDNSClient_CheckIP_NoIP(HDDNSClient h);
SCODE DDNSClient_CheckIP_DNSPark(HDDNSClient h);
SCODE DDNSClient_CheckIP_DynDNS(HDDNSClient h);
SCODE DDNSClient_CheckIP_TZO(HDDNSClient h);
SCODE DDNSClient_CheckIP_IOData(HDDNSClient h);
SCODE DDNSClient_CheckIP_DynamicDo(HDDNSClient h);
SCODE DDNSClient_CheckIP_NexusControl(HDDNSClient h);
SCODE DDNSClient_CheckIP_PCCW(HDDNSClient h);
SCODE DDNSClient_CheckIP_QRLN(HDDNSClient h);

SCODE DDNSClient_Update_DynDNS(HDDNSClient h);
SCODE DDNSClient_Update_TZO(HDDNSClient h);
SCODE DDNSClient_Update_DHS(HDDNSClient h);
SCODE DDNSClient_Update_IOData(HDDNSClient h);
SCODE DDNSClient_Update_DynamicDo(HDDNSClient h);
SCODE DDNSClient_Update_MyDNS(HDDNSClient h);
SCODE DDNSClient_Update_DP21(HDDNSClient h);
SCODE DDNSClient_Update_AtNetHome(HDDNSClient h);
SCODE DDNSClient_Update_NexusControl(HDDNSClient h);
SCODE DDNSClient_Update_PCCW(HDDNSClient h);
SCODE DDNSClient_Update_Logitec(HDDNSClient h);
SCODE DDNSClient_Update_Huagai(HDDNSClient h);
SCODE DDNSClient_Update_Interfree(HDDNSClient h);
SCODE DDNSClient_Update_PCICyberGate(HDDNSClient h);
SCODE DDNSClient_Update_QRLN(HDDNSClient h);
SCODE DDNSClient_Update_PeanutHull(HDDNSClient h);
SCODE DDNSClient_Update_Tarvellix(HDDNSClient h);
SCODE DDNSClient_Tarvellix_ChangeSetting(HDDNSClient h);

SCODE DDNSClient_GnuDIP_Update(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszChallenge,
                               const char *pszUpdate, const char *pszUserAgent);
SCODE DDNSClient_GnuDIP_RequsetSalt(HDDNSClient h, const char *pszHost, uint16_t wPort, const char *pszPath,
                                    const char *pszUserAgent);
SCODE DDNSClient_GnuDIP_GetSalt(HDDNSClient h);

SCODE DDNS_PeanutHull_Register(HDDNSClient h);
SCODE DDNS_PeanutHull_Update(HDDNSClient h);

SCODE DDNSClient_Register_QRLN(HDDNSClient h, uint32_t *pdwAddr);
SCODE DDNSClient_RequestKey_QRLN(HDDNSClient h);
SCODE DDNSClient_Communicate_QRLN_TCP(HDDNSClient h, const char *pszServer, uint16_t wPort, uint32_t dwTimeoutSec,
                                      uint32_t dwType);
// Composes the request of a type into pszOut (249 bytes) through the
// composer of that type. 0, or E_INVALID_ARG (also for a text that would be cut).
SCODE DDNSClient_ComposeQRLNRequest(HDDNSClient h, uint32_t dwType, char *pszOut, size_t sizOut);
SCODE DDNSClient_ComposeQRLNCheckIPRequest(HDDNSClient h, char *pszOut, size_t sizOut);
SCODE DDNSClient_ComposeQRLNUpdateRequest(HDDNSClient h, char *pszOut, size_t sizOut);
SCODE DDNSClient_ComposeQRLNRegisterRequest(HDDNSClient h, char *pszOut, size_t sizOut);
SCODE DDNSClient_ComposeQRLNRequestKeyRequest(HDDNSClient h, char *pszOut, size_t sizOut);
// The registration and key-request settings into the client (caller holds the lock).
SCODE DDNSClient_ProcessRegisterSettings(HDDNSClient h, const TDDNSClientSetting *ptSet);
SCODE DDNSClient_ProcessRequestKeySettings(HDDNSClient h, const TDDNSClientSetting *ptSet);

// Socket helpers of the TCP exchanges; *psock is -1 when no socket is open.
int DDNSClient_SocketConnect(int *psock, uint32_t dwAddr, uint16_t wPort, uint32_t dwTimeoutSec);
int DDNSClient_Send(int *psock, const void *pvData, uint32_t dwLen, uint32_t dwTimeoutSec);
int DDNSClient_Receive(int *psock, char *pszBuf, uint32_t dwCapacity, uint32_t dwTimeoutSec, uint32_t *pdwLen);
SCODE DDNSClient_GnuDIP_TCP_ReceiveSalt(int *psock, uint32_t dwTimeoutSec, char *pszSalt, uint32_t dwLen);
void DDNSClient_CloseSocket(int *psock);

#endif
