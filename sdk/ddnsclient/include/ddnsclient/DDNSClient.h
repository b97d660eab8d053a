// Dynamic-DNS client: learns the public IPv4 address, registers a host name with the maker's
// service or asks it to mail a forgotten key, and updates a host name at about twenty providers.
// Ownership: DDNSClient_Initial stores a heap client in the caller's variable, DDNSClient_Release
// frees and clears it; every record and buffer passed in stays the caller's.
// Threads: no thread of its own; every call runs on the caller's thread. One handle serves one
// thread at a time; handles are independent. The service settings are process-wide.
// Time-outs: seconds, per call (0 = that call's default); a call blocks at most about that long.
#ifndef DDNSCLIENT_DDNSCLIENT_H
#define DDNSCLIENT_DDNSCLIENT_H

#include <cstdint>

#include "oslayer/Blowfish.h"
#include "sdkcommon/SCode.h"

#define DDNSCLIENT_VERSION 0x1000602u

// Append only; never renumber.
#define DDNSCLIENT_E_VERSION ((SCODE)0x80010001u)
#define DDNSCLIENT_E_MEMORY ((SCODE)0x80010002u)
#define DDNSCLIENT_E_MAC ((SCODE)0x80010003u)
#define DDNSCLIENT_E_FIRMWARE ((SCODE)0x80010004u)
#define DDNSCLIENT_E_SERVER_NAME ((SCODE)0x80010005u)
#define DDNSCLIENT_E_INVALID_ARG ((SCODE)0x80010006u)
#define DDNSCLIENT_E_LOCK ((SCODE)0x80010008u)
#define DDNSCLIENT_E_HTTP_CLIENT ((SCODE)0x8001000au)
#define DDNSCLIENT_S_UNCHANGED ((SCODE)0x70010001u)  // public address equals the registered one
#define DDNSCLIENT_E_FAIL ((SCODE)0xFFFFFFFFu)       // -1: time-out, no address, or a step failed
#define DDNSCLIENT_E_HOST ((SCODE)0x80020001u)
#define DDNSCLIENT_E_USER ((SCODE)0x80020002u)
#define DDNSCLIENT_E_PASSWORD ((SCODE)0x80020003u)
#define DDNSCLIENT_E_AUTH ((SCODE)0x80020004u)
#define DDNSCLIENT_E_NOCHANGE ((SCODE)0x80020005u)
#define DDNSCLIENT_E_SERVER ((SCODE)0x80020006u)
#define DDNSCLIENT_E_ABUSE ((SCODE)0x80020007u)
#define DDNSCLIENT_E_TOO_EARLY ((SCODE)0x80020008u)
#define DDNSCLIENT_E_BAD_MAC ((SCODE)0x80020009u)
#define DDNSCLIENT_E_HOST_IN_USE ((SCODE)0x8002000au)
#define DDNSCLIENT_E_CHECK_FAILED ((SCODE)0x8002000bu)
#define DDNSCLIENT_E_MISMATCH ((SCODE)0x8002000cu)
#define DDNSCLIENT_E_UNKNOWN_ANSWER ((SCODE)0x8002000du)
#define DDNSCLIENT_E_BAD_SYSTEM ((SCODE)0x8002000eu)
#define DDNSCLIENT_E_CLIENT_REFUSED ((SCODE)0x8002000fu)
#define DDNSCLIENT_E_NETWORK ((SCODE)0x80020010u)
#define DDNSCLIENT_E_RECEIVE ((SCODE)0x80020011u)
#define DDNSCLIENT_E_DB_CONNECT ((SCODE)0x80020012u)
#define DDNSCLIENT_E_DB_UPDATE ((SCODE)0x80020013u)
#define DDNSCLIENT_E_DB_REFERENCE ((SCODE)0x80020014u)
#define DDNSCLIENT_E_DNS_UPDATE ((SCODE)0x80020015u)
#define DDNSCLIENT_E_HUAGAI_SORRY ((SCODE)0x80020016u)
#define DDNSCLIENT_E_HUAGAI_INACTIVE ((SCODE)0x80020017u)
#define DDNSCLIENT_E_HUAGAI_FAKE ((SCODE)0x80020018u)

// Mask bits of TDDNSClientSetting.
#define DDNSMASK_ENABLE 0x1u
#define DDNSMASK_PROVIDER 0x2u
#define DDNSMASK_HOSTNAME 0x4u
#define DDNSMASK_USERNAME 0x8u
#define DDNSMASK_PASSWORD 0x10u
#define DDNSMASK_INTERVAL 0x20u
#define DDNSMASK_CHECKIP_PORT 0x40u
#define DDNSMASK_UPDATE_PORT 0x80u
#define DDNSMASK_QRLN_SERVER 0x100u
#define DDNSMASK_DDNS_SERVER 0x200u
#define DDNSMASK_PATH_A 0x400u
#define DDNSMASK_PATH_B 0x800u

enum EDDNSServiceProvider {
    DDNSPROV_DYNDNS = 1,
    DDNSPROV_DYNDNS_CUSTOM = 2,
    DDNSPROV_TZO = 3,
    DDNSPROV_DHS = 4,
    DDNSPROV_QRLN = 5,
    DDNSPROV_INTERFREE = 6,
    DDNSPROV_IODATA = 7,
    DDNSPROV_DYNAMICDO = 8,
    DDNSPROV_MYDNS = 9,
    DDNSPROV_DYNDNS_USER = 10,
    DDNSPROV_DP21 = 11,
    DDNSPROV_ATNETHOME = 12,
    DDNSPROV_PCICYBERGATE_1 = 15,
    DDNSPROV_PCICYBERGATE_4 = 18,
    DDNSPROV_NEXUSCONTROL = 19,
    DDNSPROV_PEANUTHULL = 20,
    DDNSPROV_DYNAMICDO_FREE = 21,
    DDNSPROV_PCCW = 23,
    DDNSPROV_QRLN_2 = 24,
    DDNSPROV_TARVELLIX = 25,
    DDNSPROV_DYNDNS_USER_2 = 26,
    DDNSPROV_DYNDNS_USER_3 = 27,
    DDNSPROV_LOGITEC = 28,
    DDNSPROV_DYNDNS_USER_4 = 29,
    DDNSPROV_HUAGAI = 30,
    DDNSPROV_COUNT = 31  // table rows, row 0 empty
};

// The caller zeroes it before filling it.
typedef struct {
    uint32_t dwVersion;          // DDNSCLIENT_VERSION
    char szMAC[13];              // 12 hexadecimal digits
    char szFirmwareVersion[32];  // not empty; the User-Agent of HTTP requests
    char szQRLNServer[64];       // optional: the maker's service host
    char szDDNSServer[64];       // optional: the user's provider server
} TDDNSClientInitOption;

typedef struct {
    uint32_t dwMask;  // DDNSMASK_*: which fields are given
    uint32_t dwEnable;
    uint32_t dwProvider;  // EDDNSServiceProvider, 1 to 30
    char szHostName[128];
    char szUserName[64];
    char szPassword[21];
    uint32_t dwInterval;  // minutes
    uint32_t dwCheckIPAltPort;
    uint32_t dwUpdateAltPort;
    char szQRLNServer[64];
    char szDDNSServer[64];
    uint16_t wPortA;               // PCCW check-IP port
    uint16_t wPortB;               // PCCW update port
    char szPathA[256];             // PCCW check-IP path
    char szPathB[256];             // PCCW update path
    char szTarvellixPassword[21];  // taken for provider 25 when not empty, without a mask bit
} TDDNSClientSetting;

typedef struct TDDNSClient *HDDNSClient;
typedef SCODE (*PFDDNSOperation)(HDDNSClient hClient);

typedef struct {
    uint32_t dwMinInterval;     // minutes
    PFDDNSOperation pfUpdate;   // null: none
    PFDDNSOperation pfCheckIP;  // null: none
} TDDNSProviderEntry;

// --- Service settings (process-wide; set before clients run; tests point them at the lab) ---

enum EDDNSService {
    DDNSSVC_CHECK_NOIP = 0,
    DDNSSVC_CHECK_DNSPARK,
    DDNSSVC_CHECK_DYNDNS,
    DDNSSVC_CHECK_TZO,
    DDNSSVC_DYNDNS,
    DDNSSVC_DYNDNS_USER,
    DDNSSVC_TZO,
    DDNSSVC_DHS,
    DDNSSVC_IODATA,
    DDNSSVC_CHECK_IODATA,
    DDNSSVC_DYNAMICDO_MAIN,
    DDNSSVC_DYNAMICDO_FREE,
    DDNSSVC_CHECK_DYNAMICDO,
    DDNSSVC_MYDNS,
    DDNSSVC_DP21,
    DDNSSVC_ATNETHOME,
    DDNSSVC_NEXUSCONTROL,
    DDNSSVC_CHECK_NEXUSCONTROL,
    DDNSSVC_LOGITEC,
    DDNSSVC_HUAGAI,
    DDNSSVC_INTERFREE,
    DDNSSVC_PCICYBERGATE,
    DDNSSVC_TARVELLIX,
    DDNSSVC_PEANUTHULL,
    DDNSSVC_QRLN,
    DDNSSVC_COUNT
};

typedef struct {
    char szHost[64];  // empty for DDNSSVC_DYNDNS_USER: the settings' server name
    uint16_t wPort;
    uint16_t wAltPort;  // with an alternate-port flag set (0: none)
} TDDNSServiceAddr;

typedef struct {
    TDDNSServiceAddr atService[DDNSSVC_COUNT];
    char szDHSNameServer[64];   // named in the DHS success sentence
    char szQRLNIdentity[8];     // seven capital letters shared with the maker's service
    char szTarvellixKey[5];     // four characters
    uint32_t dwPeanutHullMask;  // client value of the PeanutHull log-in
    uint8_t abyPeanutHullClientType[4];
    uint32_t dwPeanutHullWaitMs;  // wait for each keep-alive answer (30000)
    uint32_t dwHuagaiPauseMs;     // between Huagai repeats (3000)
    uint32_t dwRetryPauseMs;      // between network retries of the maker's service (1000)
} TDDNSClientServices;

// The built-in defaults.
void DDNSClient_GetDefaultServices(TDDNSClientServices *ptServices);
// Copies the record into the process-wide settings; null restores the defaults.
void DDNSClient_SetServices(const TDDNSClientServices *ptServices);
void DDNSClient_GetServices(TDDNSClientServices *ptServices);
// The millisecond clock of stamps and time-outs (default and null: OSClock_GetMs).
typedef uint64_t (*PFDDNSClientClock)(void);
void DDNSClient_SetClock(PFDDNSClientClock pfClock);

// --- Client ---

// Out *phClient. 0; E_INVALID_ARG, E_VERSION (handle untouched), E_MEMORY, E_MAC, E_FIRMWARE,
// E_SERVER_NAME, E_LOCK, E_HTTP_CLIENT (handle cleared). Blocks up to 2 s per server name.
SCODE DDNSClient_Initial(HDDNSClient *phClient, const TDDNSClientInitOption *ptOption);
// In/out; a null handle value is accepted. 0.
SCODE DDNSClient_Release(HDDNSClient *phClient);
// Stores a copy as the pending parameters (read by no operation). 0.
SCODE DDNSClient_SetParameters(HDDNSClient hClient, const TDDNSClientSetting *ptSetting);
// dwSource 1: learn by check-IP services; 2: pszIP (a valid address, not 0.0.0.0) is the address.
SCODE DDNSClient_SetExternalIP(HDDNSClient hClient, uint32_t dwSource, const char *pszIP);
// One update pass; *pdwAddr: the host's address after it (network order). dwTimeout 0 = 20 s.
// 0, S_UNCHANGED, E_TOO_EARLY (nothing sent), E_CHECK_FAILED, a provider's code, -1.
SCODE DDNSClient_Update(HDDNSClient hClient, const TDDNSClientSetting *ptSetting, uint32_t dwTimeout,
                        uint32_t *pdwAddr);
SCODE DDNSClient_RegisterEnable(HDDNSClient hClient, const TDDNSClientSetting *ptSetting);
SCODE DDNSClient_RequestKeyEnable(HDDNSClient hClient, const TDDNSClientSetting *ptSetting);
// The maker's service: dwTimeout 0 = 30 s (register), 20 s (key request).
SCODE DDNSClient_QRLNRegister(HDDNSClient hClient, const TDDNSClientSetting *ptSetting, uint32_t dwTimeout,
                              uint32_t *pdwAddr);
SCODE DDNSClient_QRLNRequestKey(HDDNSClient hClient, const TDDNSClientSetting *ptSetting, uint32_t dwTimeout);
SCODE DDNSClient_PeanutHullRegister(HDDNSClient hClient, const TDDNSClientSetting *ptSetting, uint32_t dwTimeout,
                                    uint32_t *pdwAddr);
SCODE DDNSClient_PeanutHullUpdate(HDDNSClient hClient, const TDDNSClientSetting *ptSetting, uint32_t dwTimeout,
                                  uint32_t *pdwAddr);
// dwType 0: update; 1: setting change (the settings' password becomes the new one).
SCODE DDNSClient_TarvellixProcess(HDDNSClient hClient, const TDDNSClientSetting *ptSetting, uint32_t dwTimeout,
                                  uint32_t dwType);
// Out pszOut (dwSize bytes, at least 8): the default password of a serial. 0, E_INVALID_ARG.
SCODE DDNSClient_TarvellixMakeDefPassword(const char *pszSerial, char *pszOut, uint32_t dwSize);
// One check at the service (dwStart AND 3); dwTimeout not 0. *pdwAddr network order.
SCODE DDNSClient_GetPublicIP(HDDNSClient hClient, uint32_t dwTimeout, uint32_t *pdwAddr, uint32_t dwStart);

// --- Helpers (also used by tests) ---

// The provider table (DDNSPROV_COUNT rows).
const TDDNSProviderEntry *DDNSClient_GetProviderTable(void);
int DDNSClient_IsValidServiceProv(uint32_t dwProvider);
// Out pszHost and pszDomain (each at least iLen + 1 bytes). 0, E_INVALID_ARG for an empty name.
SCODE DDNSClient_ExtractDomain(const char *pszName, int iLen, char *pszHost, char *pszDomain);
// Address extraction from a check-IP page: the first valid dotted address after the marker (or
// anywhere without one) into pszOut (16 bytes). 0, or -1.
int DDNSClient_GetIP(const char *pszReply, const char *pszMarker, char *pszOut);
// Answer words of the providers: the result code of a reply text.
SCODE DDNSClient_ProcessResponse_DynDNS(const char *pszReply);
SCODE DDNSClient_ProcessResponse_NexusControl(const char *pszReply);
SCODE DDNSClient_ProcessResponse_IOData(const char *pszReply);
SCODE DDNSClient_ProcessResponse_Logitec(const char *pszReply);
SCODE DDNSClient_ProcessResponse_Huagai(const char *pszReply);
SCODE DDNSClient_ProcessResponse_TZO(const char *pszReply);
SCODE DDNSClient_ProcessResponse_DHS(const char *pszReply);
SCODE DDNSClient_ProcessResponse_PCCW(const char *pszReply);
SCODE DDNSClient_ProcessResponse_DynamicDo(const char *pszReply);
SCODE DDNSClient_ProcessResponse_Tarvellix(const char *pszReply);
SCODE DDNSClient_ProcessResponse_QRLNUpdate(const char *pszReply);
SCODE DDNSClient_ProcessResponse_QRLNRequestKey(const char *pszReply);
// The register reply: 0 (with *pdwAddr when it names one, else untouched) or a code.
SCODE DDNSClient_ProcessResponse_QRLNRegister(const char *pszReply, const char *pszHostName, uint32_t *pdwAddr);
// GnuDIP page readers: 0, or -1.
int DDNSClient_GnuDIP_GetMetaContent(const char *pszPage, const char *pszName, char *pszOut, int iMax);
SCODE DDNSClient_GnuDIP_ProcessResponse(const char *pszPage);
SCODE DDNSClient_GnuDIP_HashingPassword(const char *pszSalt, const char *pszPassword, char *pszOut);
// The digest of the maker's update request (pszOut: 33 bytes). 0, E_INVALID_ARG.
SCODE DDNSClient_HashingPassword_QRLN(const char *pszMAC, const char *pszSalt, char *pszOut);
// A PeanutHull keep-alive answer of dwLen bytes checked against the chat id and the stored
// sequence number (in/out: the answered one plus 1); *pdwAddr the address (network order).
// The cipher context is the client's. 0, or E_NETWORK.
SCODE DDNSClient_PeanutHull_ReadAnswer(const TBlowfishContext *ptCipher, const uint8_t *pbyData, uint32_t dwLen,
                                       uint32_t dwChatId, uint32_t *pdwSeq, uint32_t *pdwAddr);
// Text of a result code (never null).
const char *DDNSClient_GetResultText(SCODE scResult);

#endif
