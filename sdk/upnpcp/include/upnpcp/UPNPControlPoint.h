// UPnP control point of an Internet gateway: SSDP search of the default router, its description,
// SOAP port mappings on its WAN connection service, GENA eventing, and a worker that keeps them.
// Ownership: UPNPControlPoint_Initial stores a heap context in the caller's variable,
// UPNPControlPoint_Release (only with no worker running) frees and clears it.
// Threads: the worker alone touches the gateway in the managed way; SetOptions, Enable/Disable,
// Stop and Shutdown may come from any one other thread; the direct calls need no worker running.
// Time-outs: SSDP tries wait 3 s each, HTTP exchanges 6 s in all (a GENA exchange's connect,
// request and whole answer, or one NOTIFY read and answered, share one 6 s deadline), Stop waits
// up to 12 s for the worker, Shutdown up to 10 s. GENA waits and the worker's long waits watch
// the stop flag (ended within about 0.1 s); a SOAP or description exchange runs to its 6 s.
#ifndef UPNPCP_UPNPCONTROLPOINT_H
#define UPNPCP_UPNPCONTROLPOINT_H

#include <cstdint>

#include "sdkcommon/SCode.h"

#define UPNPCP_VERSION 0x9000102u
#define UPNPCP_MAX_ENTRIES 10
#define UPNPCP_PRESET_PORTS 20

// Append only; never renumber.
#define UPNPCP_E_FAIL ((SCODE)0xFFFFFFFFu)
#define UPNPCP_E_VERSION ((SCODE)0x81030001u)
#define UPNPCP_E_NO_MEMORY ((SCODE)0x81030002u)
#define UPNPCP_E_INVALID_ARG ((SCODE)0x81030003u)
#define UPNPCP_E_EVENT ((SCODE)0x81030004u)
#define UPNPCP_E_NO_THREAD ((SCODE)0x81030005u)
#define UPNPCP_E_THREAD_START ((SCODE)0x81030006u)
#define UPNPCP_E_LOCK ((SCODE)0x81030008u)
#define UPNPCP_E_SOCKET ((SCODE)0x81030009u)
#define UPNPCP_E_CONNECT ((SCODE)0x8103000au)
#define UPNPCP_E_SEND ((SCODE)0x8103000bu)
#define UPNPCP_E_RECEIVE ((SCODE)0x8103000cu)
#define UPNPCP_E_BIND ((SCODE)0x8103000du)
#define UPNPCP_E_LISTEN ((SCODE)0x8103000eu)
#define UPNPCP_E_NOTHING ((SCODE)0x8103000fu)
#define UPNPCP_E_INTERRUPTED ((SCODE)0x81030010u)
#define UPNPCP_E_UNREADABLE ((SCODE)0x81030011u)
#define UPNPCP_E_TABLE_FULL ((SCODE)0x81030013u)
#define UPNPCP_E_HTTP_CLIENT ((SCODE)0x81030014u)
#define UPNPCP_E_XML ((SCODE)0x81030015u)
#define UPNPCP_E_ADD_NO_REPLY ((SCODE)0x81030016u)
#define UPNPCP_E_CONNECTED ((SCODE)0x81030020u)
#define UPNPCP_E_DISCONNECTED ((SCODE)0x81030021u)
#define UPNPCP_E_UNCONFIGURED ((SCODE)0x81030022u)
#define UPNPCP_E_NO_SUCH_ENTRY ((SCODE)0x81030023u)   // UPnP 714
#define UPNPCP_E_CONFLICT ((SCODE)0x81030024u)        // UPnP 718, or another host's mapping
#define UPNPCP_E_PERMANENT_ONLY ((SCODE)0x81030025u)  // UPnP 725
#define UPNPCP_E_ACTION_FAILED ((SCODE)0x81030026u)   // UPnP 501
#define UPNPCP_E_INVALID_ACTION ((SCODE)0x81030027u)  // UPnP 401
#define UPNPCP_E_MOVED ((SCODE)0x81030028u)           // mapped on another external port
#define UPNPCP_E_INVALID_ARGS ((SCODE)0x81030029u)    // UPnP 402
#define UPNPCP_E_OURS_ELSEWHERE ((SCODE)0x8103002au)  // this device's mapping, other address
#define UPNPCP_E_NOT_LISTED ((SCODE)0x8103002bu)
#define UPNPCP_E_SHUTDOWN_TIMEOUT ((SCODE)0x8103002cu)  // the worker did not finish shutting down
#define UPNPCP_S_NOT_SUBSCRIBED ((SCODE)0x71030001u)

// Callback kinds and codes.
enum EUPNPEventKind {
    UPNPCP_KIND_DISCOVERY = 0,
    UPNPCP_KIND_DESCRIPTION = 1,
    UPNPCP_KIND_EVENT = 2,
    UPNPCP_KIND_MAPPING = 3,
    UPNPCP_KIND_STATUS = 4,
    UPNPCP_KIND_ADDRESS = 5
};

typedef struct {
    uint32_t dwVersion;                           // UPNPCP_VERSION
    uint32_t ulDefaultRouterIPAddress;            // network order, not 0
    char acLocalIPAddress[16];                    // dotted IPv4: the internal client of every mapping
    uint16_t wRetryCount;                         // discovery rounds (0: for ever), description tries - 1
    uint16_t wRetryInterval;                      // seconds between endless discovery rounds
    char acMACAddress[13];                        // 12 hexadecimal digits
    uint16_t awPresetPorts[UPNPCP_PRESET_PORTS];  // 0 = unused; a moved port avoids these
} TUPNPControlPointInitOption;

typedef struct {
    uint16_t wPort;       // external and internal; 0 = free slot
    uint32_t dwProtocol;  // 0 TCP, 1 UDP, 2 both
    uint32_t dwType;      // 0 add, 1 remove
    uint32_t dwMove;      // non-zero: a taken port moves to a free one
} TUPNPPortMappingEntry;

typedef struct {
    uint32_t dwEnabled;
    uint16_t wCount;  // at most UPNPCP_MAX_ENTRIES
    TUPNPPortMappingEntry atEntry[UPNPCP_MAX_ENTRIES];
} TUPNPControlPointOptions;

typedef struct {
    int32_t iCode;
    char acAddress[16];
    uint16_t wPort;
    uint16_t wSecondPort;
    uint32_t dwProtocol;
} TUPNPEventInfo;

// Runs on the thread that made the report (the worker, or the caller of a direct call).
typedef int32_t (*PFUPNPControlPointCallback)(void *pvUser, int32_t iKind, TUPNPEventInfo *ptInfo);

typedef struct TUPNPControlPoint *HUPNPControlPoint;

SCODE UPNPControlPoint_Initial(HUPNPControlPoint *phCP, const TUPNPControlPointInitOption *ptOption);
// -1 while a worker is started; in/out: freed and cleared.
SCODE UPNPControlPoint_Release(HUPNPControlPoint *phCP);
SCODE UPNPControlPoint_SetCallback(HUPNPControlPoint hCP, PFUPNPControlPointCallback pfCallback, void *pvUser);
SCODE UPNPControlPoint_CreateThread(HUPNPControlPoint hCP, uint32_t dwPriority, uint32_t dwStackSize);
SCODE UPNPControlPoint_Start(HUPNPControlPoint hCP);
// Returns when the worker has left (or after 12 s: UPNPCP_E_FAIL, the worker still ends on its own).
SCODE UPNPControlPoint_Stop(HUPNPControlPoint hCP);
// Deletes the mappings and unsubscribes through the worker; UPNPCP_E_SHUTDOWN_TIMEOUT after 10 s.
SCODE UPNPControlPoint_Shutdown(HUPNPControlPoint hCP);
SCODE UPNPControlPoint_SetOptions(HUPNPControlPoint hCP, const TUPNPControlPointOptions *ptOptions);
SCODE UPNPControlPoint_EnablePortForwarding(HUPNPControlPoint hCP);
SCODE UPNPControlPoint_DisablePortForwarding(HUPNPControlPoint hCP);
// Blocks about dwSeconds at most: 0 when the default router is a gateway with a WAN connection service.
SCODE UPNPControlPoint_SearchIGD(HUPNPControlPoint hCP, uint32_t dwSeconds);
int32_t UPNPControlPoint_ThreadRoutine(void *pvArg);

// Direct calls: add and delete refuse (-1) while a worker is started.
SCODE UPNPControlPoint_AddPortMappingOutside(HUPNPControlPoint hCP, TUPNPPortMappingEntry *ptEntry, uint32_t dwSeconds);
SCODE UPNPControlPoint_DeletePortMappingOutside(HUPNPControlPoint hCP, TUPNPPortMappingEntry *ptEntry, uint32_t bCheck);
SCODE UPNPControlPoint_CheckPortMappingOutside(HUPNPControlPoint hCP, TUPNPPortMappingEntry *ptEntry,
                                               uint32_t dwSeconds, uint32_t bMove);
SCODE UPNPControlPoint_AddPortMappingWithoutCheck(HUPNPControlPoint hCP, TUPNPPortMappingEntry *ptEntry);
SCODE UPNPControlPoint_GetPublicIPOutside(HUPNPControlPoint hCP, char *pszAddress, uint32_t dwSize);
SCODE UPNPControlPoint_UnsubscribeEventOutside(HUPNPControlPoint hCP);

#endif
