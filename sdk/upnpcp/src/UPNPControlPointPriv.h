// The control point's context and the steps its parts share (discovery, actions, eventing).
#ifndef UPNPCP_UPNPCONTROLPOINTPRIV_H
#define UPNPCP_UPNPCONTROLPOINTPRIV_H

#include "upnpcp/UPNPControlPoint.h"

#include "oslayer/OSSemaphore.h"
#include "oslayer/OSThread.h"
#include "transfer/HTTPClient.h"
#include "xml/XMLProcessor.h"

#include <atomic>
#include <cstddef>

#define UPNPCP_REPLY_SIZE 6000
#define UPNPCP_REQUEST_SIZE 1460
// A description may be far larger than a SOAP answer: IGDs with many embedded devices and icons.
#define UPNPCP_DESC_SIZE 65536
#define UPNPCP_XML_ELEMENTS 4000
#define UPNPCP_PATH_SIZE 129
#define UPNPCP_SID_SIZE 129
// A GENA exchange (connect, request, whole answer; or a NOTIFY read and answered) in all.
#define UPNPCP_EXCHANGE_MS 6000u

#define UPNPCP_SSDP_GROUP "239.255.255.250"
#define UPNPCP_SSDP_PORT 1900

typedef struct {
    uint32_t dwKind;  // 1 WANIPConnection, 2 WANPPPConnection
    char szScpdPath[UPNPCP_PATH_SIZE];
    uint16_t wScpdPort;
    char szControlPath[UPNPCP_PATH_SIZE];
    uint16_t wControlPort;
    char szControlHost[32];
    char szEventPath[UPNPCP_PATH_SIZE];
    uint16_t wEventPort;
    char szEventHost[32];
    uint32_t dwSubscribeTimeout;
    char szSID[UPNPCP_SID_SIZE];
} TUPNPServiceInfo;

typedef struct {
    char szRemoteHost[16];
    char szProtocol[5];
    char szDescription[64];
    uint16_t wPort;
    uint32_t dwLease;
} TUPNPActionArgs;

struct TUPNPControlPoint {
    uint32_t dwGateway;  // network order
    char szLocalIP[16];
    uint16_t wRetryCount;
    uint16_t wRetryInterval;
    uint32_t dwMX;
    uint32_t dwConnStatus;  // 0 unknown, 1 connected, 2 disconnected, 3 unconfigured
    char szExternalIP[16];

    TOSThread hThread;
    TOSSemaphore hOptionLock;
    TOSEvent hShutdownEvent;
    THTTPClient hHttp;
    TXMLNavigator *ptXml;

    void *pvUser;
    PFUPNPControlPointCallback pfCallback;

    std::atomic<int> bPending;
    std::atomic<int> bShutdown;
    std::atomic<int> bStop;
    int bExternalChanged;
    int bPermanentLease;
    std::atomic<uint32_t> dwState;

    int iControlSock;
    int iListenSock;
    uint16_t wListenPort;

    char acReply[UPNPCP_REPLY_SIZE];
    uint32_t dwReplyLen;
    char acRequest[UPNPCP_REQUEST_SIZE];
    char *pcDesc;  // UPNPCP_DESC_SIZE bytes

    std::atomic<int> bForwarding;
    uint16_t wWantedCount;
    uint16_t wTableCount;
    TUPNPPortMappingEntry atWanted[UPNPCP_MAX_ENTRIES];
    TUPNPPortMappingEntry atPending[UPNPCP_MAX_ENTRIES];
    TUPNPPortMappingEntry atTable[UPNPCP_MAX_ENTRIES];

    uint32_t dwMaxAge;
    uint16_t wDescPort;
    char szDescPath[UPNPCP_PATH_SIZE];
    TUPNPServiceInfo tService;

    uint32_t dwSearchResult;  // 0 none, 1 found, 2 not found
    char szMAC[13];
    SCODE scSubscription;

    uint64_t qwSubscribeMs;
    uint64_t qwStatusMs;
    uint64_t qwAddressMs;
    uint64_t qwReAddMs;

    uint16_t awPreset[UPNPCP_PRESET_PORTS];

    std::atomic<int> bThreadRunning;  // the worker has not left its loop yet
    uint64_t qwEventRenewMs;          // 0: renew at half the granted time; tests shorten it
    uint32_t dwExchangeMs;            // 0: UPNPCP_EXCHANGE_MS; tests shorten it
};

void UPNPCP_Log(const char *pszFunc, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
#define UPNPCP_LOG(...) UPNPCP_Log(__func__, __VA_ARGS__)
void UPNPCP_Report(TUPNPControlPoint *ptCP, int32_t iKind, int32_t iCode, const char *pszAddr, uint16_t wPort,
                   uint16_t wSecond, uint32_t dwProtocol);
// Sleeps up to dwMs, in short slices so that a stop is noticed; 1 when stopped meanwhile.
int UPNPCP_Sleep(TUPNPControlPoint *ptCP, uint32_t dwMs);
void UPNPCP_GatewayText(const TUPNPControlPoint *ptCP, char *pszOut, size_t sizOut);

// Discovery and description.
int UPnPControlPoint_MakeSearchType(int iType, int iDevice, int iService, const char *pszUUID, char *pszOut,
                                    size_t sizOut);
SCODE UPNPControlPoint_Discovery(TUPNPControlPoint *ptCP, int iType, int iDevice, int iService, const char *pszUUID,
                                 uint32_t dwTries);
SCODE UPNPControlPoint_Communicate_Discovery(TUPNPControlPoint *ptCP, uint32_t dwTries);
SCODE UPNPControlPoint_GetDeviceDescription(TUPNPControlPoint *ptCP, uint32_t dwKind, uint32_t dwSeconds);
SCODE UPnPControlPoint_MakeUpHTTPClientInfo(THTTPClientInfo *ptInfo, const char *pszHost, uint16_t wPort,
                                            const char *pszPath, uint32_t dwSeconds, char *pcReply, uint32_t dwSize);
SCODE UPnPXmlParser_HTTPRetriever(const char *pszText, const char *pszPattern, int iMin, int iMax, char *pszOut);
// The value of the header field pszName (its name in any case, at a line
// start after the start line), cut as UPnPXmlParser_HTTPRetriever cuts it.
SCODE UPnPXmlParser_HeaderField(const char *pszText, const char *pszName, int iMin, int iMax, char *pszOut);
SCODE UPnPXmlParser_Discovery(TUPNPControlPoint *ptCP);
SCODE UPnPXmlParser_RetrievePortPath(const char *pszURL, char *pszPath, uint16_t *pwPort);
int UPnPXmlParser_GetStrDataFromXML(TXMLNavigator *ptNav, const char *pszName, char *pszOut, int iSize);
int UPnPXmlParser_GetIntDataFromXML(TXMLNavigator *ptNav, const char *pszName, int *piOut);
int UPnPXmlParser_DescendElements(TXMLNavigator *ptNav, int iLevels);
int UPnPXmlParser_FindDevice(TXMLNavigator *ptNav, char *pszType, int iSize);
int UPnPXmlParser_FindRootDevice(TXMLNavigator *ptNav, char *pszType, int iSize);
int UPnPXmlParser_FindEmbeddedDevice(TXMLNavigator *ptNav, const char *pszPattern);
int UPnPXmlParser_FindService(TXMLNavigator *ptNav, const char *pszPattern);
SCODE UPnPXmlParser_RetrieveServiceInfo(TXMLNavigator *ptNav, TUPNPServiceInfo *ptService);
SCODE UPnPXmlParser_FindWANIPConnService(TUPNPControlPoint *ptCP, TUPNPServiceInfo *ptService, uint16_t wBasePort);
SCODE UPnPXmlParser_IGDDescription(TUPNPControlPoint *ptCP, char *pcText, uint32_t dwLen);
SCODE UPnPXmlParser_DeviceDescription(TUPNPControlPoint *ptCP, uint32_t dwKind, char *pcText, uint32_t dwLen);
int UPNPControlPoint_IsDigitString(const char *pszText);

// Actions and the mapping table.
SCODE UPNPControlPoint_MakeActionRequestBody(const char *pszAction, const char *pszService, const char *pszVersion,
                                             char *pszOut, size_t sizOut, const char *pszTypes, ...);
SCODE UPNPControlPoint_PrepareActionRequestBody(TUPNPControlPoint *ptCP, uint32_t dwService, uint32_t dwAction,
                                                const TUPNPActionArgs *ptArgs);
SCODE UPNPControlPoint_InvokeAction(TUPNPControlPoint *ptCP, uint32_t dwService, uint32_t dwAction,
                                    const TUPNPActionArgs *ptArgs);
SCODE UPNPControlPoint_ParseActionResponse(TUPNPControlPoint *ptCP, uint32_t dwService, uint32_t dwAction);
SCODE UPnPControlPoint_ParseActionError(TUPNPControlPoint *ptCP);
SCODE UPnPControlPoint_FaultToCode(int iFault);
SCODE UPnPXmlParser_RetrieveConnectionStatus(TXMLNavigator *ptNav, char *pcText, uint32_t dwLen, char *pszOut,
                                             int iSize);
SCODE UPnPXmlParser_RetrieveExternalIP(TXMLNavigator *ptNav, char *pcText, uint32_t dwLen, char *pszOut, int iSize);
// A gateway's outside address text: blanks around it dropped, empty read as "0.0.0.0", anything
// but a dotted IPv4 address refused (UPNPCP_E_UNREADABLE); pszOut holds 16 bytes.
SCODE UPNPCP_PublicAddress(const char *pszText, char *pszOut);
SCODE UPnPXmlParser_GetSpecificPortMappingEntry(TUPNPControlPoint *ptCP);
SCODE UPnPXmlParser_RetrieveErrorCode(TXMLNavigator *ptNav, char *pcText, uint32_t dwLen, int *piCode);
SCODE UPNPControlPoint_GetStatusInfo(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_GetExternalIPAddress(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_GetSpecificPortMappingEntry(TUPNPControlPoint *ptCP, uint16_t wPort, const char *pszProtocol);
SCODE UPNPControlPoint_DeletePortMapping(TUPNPControlPoint *ptCP, uint16_t wPort, const char *pszProtocol);
SCODE UPNPControlPoint_AddPortMapping(TUPNPControlPoint *ptCP, uint16_t wPort, const char *pszProtocol,
                                      uint32_t dwLease);
uint16_t UPnPControlPoint_FindFreeExternalPort(const TUPNPControlPoint *ptCP, uint16_t wPort);
int UPnPControlPoint_FindPortMappingEntry(const TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry,
                                          int *piIndex);
int UPnPControlPoint_AddPortMappingEntry(TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry);
int UPnPControlPoint_RemovePortMappingEntry(TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry);
int UPnPControlPoint_ClearPortMappingEntry(TUPNPControlPoint *ptCP, TUPNPPortMappingEntry *ptEntry);
SCODE UPNPControlPoint_AddPortMappingRoutine(TUPNPControlPoint *ptCP, uint16_t wPort, uint32_t dwProtocol,
                                             uint32_t bMove, uint16_t *pwOut, uint64_t qwStartMs, uint32_t dwSeconds);
SCODE UPnPControlPoint_AddBothProtocolPortMapping(TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry,
                                                  uint16_t *pwOut, uint64_t qwStartMs, uint32_t dwSeconds);
SCODE UPNPControlPoint_AddSinglePortMapping(TUPNPControlPoint *ptCP, TUPNPPortMappingEntry *ptEntry, uint16_t *pwOut,
                                            uint32_t dwSeconds);
SCODE UPNPControlPoint_AddAllPortMapping(TUPNPControlPoint *ptCP, int bRemove);
SCODE UPNPControlPoint_DeletePortMappingRoutine(TUPNPControlPoint *ptCP, uint16_t wPort, uint32_t dwProtocol,
                                                int bCheck);
SCODE UPNPControlPoint_DeleteSinglePortMapping(TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry,
                                               int bCheck);
SCODE UPNPControlPoint_DeleteAllPortMapping(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_ProcessPortMappingEntry(TUPNPControlPoint *ptCP, uint32_t dwCount);
int32_t UPnPControlPoint_ErrorCodeMapping(SCODE scResult);
void UPnPControlPoint_ReportPortMappingResult(TUPNPControlPoint *ptCP, SCODE scResult, uint16_t wPort, uint16_t wOut,
                                              uint32_t dwProtocol);
const char *UPNPCP_ProtocolText(uint32_t dwProtocol);
// 1 for a mapping protocol (0 TCP, 1 UDP, 2 both), else 0.
int UPNPControlPoint_IsValidProtocol(uint32_t dwProtocol);

// Eventing and TCP helpers.
SCODE UPNPControlPoint_CreateListenSocket(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_ChooseListenPort(uint16_t *pwPort);
int UPnPControlPoint_MakeEventRequest(TUPNPControlPoint *ptCP, int iType, const TUPNPServiceInfo *ptService);
SCODE UPNPControlPoint_SubscribeEvent(TUPNPControlPoint *ptCP, int iType, TUPNPServiceInfo *ptService);
SCODE UPNPControlPoint_Communicate_Eventing(TUPNPControlPoint *ptCP, uint32_t dwAddr, uint16_t wPort, uint32_t dwTries);
SCODE UPnPControlPoint_ProcessEventResponse(TUPNPControlPoint *ptCP, int iType, TUPNPServiceInfo *ptService);
SCODE UPnPXmlParser_RetrieveSIDTimeout(const char *pszAnswer, char *pszSID, int iSize, uint32_t *pdwTimeout);
SCODE UPNPControlPoint_HandleEventing(TUPNPControlPoint *ptCP);
// Reads a received NOTIFY (request line, headers, body): 0 when it is one for our SID.
SCODE UPnPControlPoint_CheckNotify(TUPNPControlPoint *ptCP, const char *pszMsg);
SCODE UPnPControlPoint_Event_ProcessConnStatus(TUPNPControlPoint *ptCP);
SCODE UPnPControlPoint_Event_ProcessExternalIP(TUPNPControlPoint *ptCP);
// The end of an exchange that starts now (OSClock milliseconds).
uint64_t UPNPCP_ExchangeDeadline(const TUPNPControlPoint *ptCP);
// The TCP steps of one exchange end at its deadline, or with UPNPCP_E_INTERRUPTED within
// about 100 ms of a stop (ptCP may be null: no stop to watch).
SCODE UPNPControlPoint_SocketConnect(TUPNPControlPoint *ptCP, uint32_t dwAddr, uint16_t wPort, uint64_t qwDeadline);
SCODE UPNPControlPoint_Send(const TUPNPControlPoint *ptCP, int *piSock, const char *pcData, uint32_t dwLen,
                            uint64_t qwDeadline);
// UPNPCP_E_NOTHING when the deadline passed (or the peer closed) before a byte came.
SCODE UPNPControlPoint_Receive(const TUPNPControlPoint *ptCP, int *piSock, char *pcBuf, uint32_t dwCapacity,
                               uint64_t qwDeadline);
// 1 when the received text holds a whole message (header block and its Content-Length body).
int UPNPCP_MessageComplete(const char *pcText, size_t sizLen);
void UPNPControlPoint_CloseSocket(int *piSock);
int UPNPControlPoint_IsTimeout(uint64_t qwStartMs, uint32_t dwSeconds);

// Worker states.
SCODE UPNPControlPoint_StateListen(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_StateDiscovery(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_StateDescription(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_StateSubscribe(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_StateEventing(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_StateMain(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_StateIdle(TUPNPControlPoint *ptCP);
SCODE UPNPControlPoint_StateShutdown(TUPNPControlPoint *ptCP);

#endif
