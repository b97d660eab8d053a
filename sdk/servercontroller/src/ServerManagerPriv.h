// The device API's own records: the container, the device handle and the
// 55-slot adapter table through which every call reaches a driver.
// Ownership: the container owns both driver tables and both adapters; a
// handle borrows the adapter of the driver that opened it and owns that
// driver's device. Threads: the container mutex guards the slot entries and
// the used count only. Time-outs: none here.
#ifndef SERVERCONTROLLER_SERVERMANAGERPRIV_H
#define SERVERCONTROLLER_SERVERMANAGERPRIV_H

#include <cstdint>

#include "devicecgi/DeviceCGI.h"
#include "oslayer/OSMutex.h"
#include "servermanager/StateToken.h"
#include "servercontroller/ServerControllerOps.h"
#include "servercontroller/ServerManager.h"

#define SM_CONTROLLER_MAGIC 0x75010900u
#define SM_DEVICE_MAGIC 0x75010901u
#define SM_NOTIFY_EVENTS 512u
#define SM_EVENT_BASE 100
#define SM_PROBE_QUERY "/cgi-bin/admin/getparam.cgi?capability"
#define SM_PROBE_REPLY_SIZE 10240u
#define SM_CAPABILITY_NAME "capability_api_httpversion"
#define SM_MODEL_NAME_SIZE 64u         // the narrow name an older probe or the asynchronous open reads into
#define SM_WIDE_CURRENT_NAME_SIZE 32u  // the current driver's name on its way to a wide buffer

typedef TServerManagerDevice TSMDev;
typedef TServerControllerRequest TSMReq;
typedef const TServerManagerNotify TSMNotify;

typedef struct TServerManagerOps {
    SCODE (*pfInitial)(TServerController *);                                                              // 0
    SCODE (*pfRelease)(TServerController *);                                                              // 1
    SCODE (*pfCreateDevice)(TServerController *, TSMDev *);                                               // 2
    SCODE (*pfReleaseDevice)(TSMDev *);                                                                   // 3
    SCODE (*pfConnect)(TSMDev *, TSMNotify *);                                                            // 4
    SCODE (*pfSetConnectInfoEx)(TSMDev *, int32_t, const char *);                                         // 5
    SCODE (*pfConnectEx)(TSMDev *);                                                                       // 6
    SCODE (*pfDisconnect)(TSMDev *, int32_t);                                                             // 7
    SCODE (*pfGetModelName)(TSMDev *, char *, uint32_t);                                                  // 8
    SCODE (*pfGetModelNameByFirmware)(TSMDev *, char *, uint32_t);                                        // 9
    SCODE (*pfLoadRemoteConfig)(TSMDev *);                                                                // 10
    SCODE (*pfUpdateRemoteConfig)(TSMDev *);                                                              // 11
    SCODE (*pfCameraControl)(TSMDev *, uint32_t, uint32_t, const char *, int32_t);                        // 12
    SCODE (*pfClickToMove)(TSMDev *, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t);  // 13
    SCODE (*pfUartWrite)(TSMDev *, uint32_t, const uint8_t *, uint32_t, int32_t);                         // 14
    SCODE (*pfUartRead)(TSMDev *, uint32_t, char *, uint32_t *, uint32_t, uint32_t);                      // 15
    SCODE(*pfUartWriteRead)
    (TSMDev *, uint32_t, const uint8_t *, uint32_t, char *, uint32_t *, uint32_t,
     uint32_t);                                                                                       // 16
    SCODE (*pfGetDIStatus)(TSMDev *, int32_t *, uint32_t *);                                          // 17
    SCODE (*pfGetDOStatus)(TSMDev *, int32_t *, uint32_t *);                                          // 18
    SCODE (*pfSetDOStatus)(TSMDev *, const int32_t *, uint32_t, int32_t);                             // 19
    SCODE (*pfSendHttpCommand)(TSMDev *, const char *, int32_t);                                      // 20
    SCODE (*pfSendHttpCommandRead)(TSMDev *, const char *, int32_t, char *, uint32_t *, TSMReq **);   // 21
    SCODE (*pfGetMotionWindow)(TSMDev *, uint32_t, TMDInfo *);                                        // 22
    SCODE (*pfSetMotionWindow)(TSMDev *, uint32_t, const TMDInfo *, int32_t);                         // 23
    SCODE (*pfGetPrivacyMask)(TSMDev *, uint32_t, TPMInfo *);                                         // 24
    SCODE (*pfSetPrivacyMask)(TSMDev *, uint32_t, const TPMInfo *, int32_t);                          // 25
    SCODE (*pfOpenAsync)(TSMDev *, TSMNotify *);                                                      // 26
    SCODE (*pfLoadRemoteConfigAsync)(TSMDev *, TSMNotify *);                                          // 27
    SCODE (*pfUpdateRemoteConfigAsync)(TSMDev *, TSMNotify *);                                        // 28
    SCODE (*pfCameraControlAsync)(TSMDev *, uint32_t, uint32_t, const char *, TSMNotify *, int32_t);  // 29
    SCODE(*pfClickToMoveAsync)
    (TSMDev *, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, TSMNotify *,
     int32_t);                                                                                         // 30
    SCODE (*pfUartWriteAsync)(TSMDev *, uint32_t, const uint8_t *, uint32_t, TSMNotify *, int32_t);    // 31
    SCODE (*pfUartReadAsync)(TSMDev *, uint32_t, uint32_t, uint32_t, uint32_t, TSMNotify *, int32_t);  // 32
    SCODE(*pfUartWriteReadAsync)
    (TSMDev *, uint32_t, const uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, TSMNotify *, int32_t);    // 33
    SCODE (*pfGetDIStatusAsync)(TSMDev *, TSMNotify *, int32_t);                                            // 34
    SCODE (*pfGetDOStatusAsync)(TSMDev *, TSMNotify *, int32_t);                                            // 35
    SCODE (*pfSetDOStatusAsync)(TSMDev *, const int32_t *, uint32_t, TSMNotify *, int32_t);                 // 36
    SCODE (*pfSendHttpCommandAsync)(TSMDev *, const char *, int32_t, TSMNotify *, TSMReq **);               // 37
    SCODE (*pfSendHttpCommandReadAsync)(TSMDev *, const char *, int32_t, char *, uint32_t *, TSMNotify *);  // 38
    SCODE (*pfGetMotionWindowAsync)(TSMDev *, uint32_t, TSMNotify *, int32_t);                              // 39
    SCODE (*pfSetMotionWindowAsync)(TSMDev *, uint32_t, const TMDInfo *, TSMNotify *, int32_t);             // 40
    SCODE (*pfGetPrivacyMaskAsync)(TSMDev *, uint32_t, TSMNotify *, int32_t);                               // 41
    SCODE (*pfSetPrivacyMaskAsync)(TSMDev *, uint32_t, const TPMInfo *, TSMNotify *, int32_t);              // 42
    SCODE (*pfSetParameterPrefix)(TSMDev *, const char *);                                                  // 43
    SCODE (*pfGetParameter)(TSMDev *, const char *, char *, uint32_t *);                                    // 44
    SCODE (*pfSetParameter)(TSMDev *, const char *, const char *, int32_t);                                 // 45
    SCODE (*pfListParameterNames)(TSMDev *, const char *, char *, uint32_t *);                              // 46
    SCODE (*pfReadHttpData)(TSMDev *, TSMReq *, char *, uint32_t *);                                        // 47
    SCODE (*pfReadHttpDataAsync)(TSMDev *, TSMReq *, char *, uint32_t *, TSMNotify *);                      // 48
    SCODE (*pfCloseHttpRequest)(TSMDev *, TSMReq *);                                                        // 49
    SCODE (*pfCancelHttpRequest)(TSMDev *, TSMReq *);                                                       // 50
    SCODE(*pfSendHttpCommandReadEx)
    (TServerController *, const TDeviceProperty *, const char *, int32_t, char *, uint32_t *, int32_t);  // 51
    SCODE (*pfSendHttpsCommand)(TSMDev *, const char *, int32_t);                                        // 52
    SCODE (*pfSendHttpsCommandRead)(TSMDev *, const char *, int32_t, char *, uint32_t *, TSMReq **);     // 53
    SCODE (*pfSendHttpsCommandAsync)(TSMDev *, const char *, int32_t, TSMNotify *, TSMReq **);           // 54
} TServerManagerOps;

#define SM_OPS_SLOT_COUNT 55u

struct TServerController {
    uint32_t dwMagic;
    uint32_t dwSlotCount;
    uint32_t dwUsedCount;
    TSchedulerAgent *hAgent;  // not owned
    TOSMutex hMutex;
    TServerManagerDevice **pptSlots;  // right after the header
    TServerControllerOps *ptSCOps;
    TServerManagerOps *ptSCAdapter;
    TServerControllerCore *ptSCCore;
    TDeviceCGIOps *ptDCOps;
    TServerManagerOps *ptDCAdapter;
    TDeviceCGIDriver hDCPool;  // the older driver's context pool
};

struct TServerManagerDevice {
    uint32_t dwMagic;
    TDeviceProperty tProp;
    TDevicePropertyW tPropW;
    int32_t bOpened;
    int32_t iGeneration;
    void *pvCtx;  // the bound driver's device, null when none
    TServerManagerOps *ptAdapter;
    TServerController *ptController;
    TServerManagerDevice **pptSlot;
    TServerManagerNotify *aptNotify[SM_NOTIFY_EVENTS];  // older-driver event code - 100
    int32_t bDirty;
    char *pszTempReply;  // older asynchronous serial read buffer
    char szQuery[SC_CAPABILITY_QUERY_SIZE];
};

// Driver tables and adapters (the older side in ServerManager_DeviceCGIAdapter.cpp).
SCODE ServerManager_CreateServerControllerOps(TServerControllerOps **pptOps);
SCODE ServerManager_ReleaseServerControllerOps(TServerControllerOps **pptOps);
SCODE ServerManager_FillServerControllerAdapter(TServerManagerOps *ptAdapter);
SCODE ServerManager_CreateDeviceCGIOps(TDeviceCGIOps **pptOps);
SCODE ServerManager_ReleaseDeviceCGIOps(TDeviceCGIOps **pptOps);
SCODE ServerManager_FillDeviceCGIAdapter(TServerManagerOps *ptAdapter);
// The completion of every wrapped call of the current adapter.
void ServerManager_OnAsyncDone(TServerManagerNotifyInfo *ptInfo);

// The older driver's two digital levels.
#define SM_DC_STATE_LEVEL1 301
#define SM_DC_STATE_LEVEL2 300

// Public states (0 none, 1, 2) to the older driver's, at most four; the count sent.
uint32_t ServerManager_StatesToDeviceCGI(const int32_t *piStates, uint32_t dwCount, int32_t aiRaw[4]);
// Four raw states to the caller's first min(count, 4); the count becomes the
// number of states set. A raw value of neither level is no state.
void ServerManager_StatesFromDeviceCGI(const int32_t aiRaw[4], int32_t *piStates, uint32_t *pdwCount);
// An older device's parameter value as the caller gets it (ID 72: "yes"
// 3600, "no" 0); SC_E_CUT with the whole length when the buffer is short.
SCODE ServerManager_DeviceCGIValue(int32_t iId, const char *pszRaw, char *pszValue, uint32_t *pdwLength);
// The older driver's completion callback: routes an event code to the record
// stored for it (codes 100 to 109 and 112), mapped result first. pvUser is
// the device handle given at log-in.
void ServerManager_OnDeviceCGIEvent(TDeviceCGIContext *ptCtx, void *pvUser, uint32_t dwCode, uint32_t dwSubCode,
                                    void *pvData);

// Checks shared by the entry points: ERR_INVALID_HANDLE, SM_E_NOT_OPENED.
SCODE ServerManager_CheckDevice(const TServerManagerDevice *ptDevice);
SCODE ServerManager_CheckOpened(const TServerManagerDevice *ptDevice);

// Probes (caller's thread; bind the handle to the probed driver).
SCODE ServerManager_ProbeServerController(TServerManagerDevice *ptDevice, char *pszModel, int iSize);
SCODE ServerManager_ProbeDeviceCGI(TServerManagerDevice *ptDevice, char *pszModel, int iSize);
SCODE ServerManager_ProbeDeviceCGIConnect(TServerManagerDevice *ptDevice, char *pszModel, int iSize);
SCODE ServerManager_ProbeDeviceCGIW(TServerManagerDevice *ptDevice, wchar_t *pwszModel, int iSize);
SCODE ServerManager_ProbeDeviceCGIConnectW(TServerManagerDevice *ptDevice, wchar_t *pwszModel, int iSize);
SCODE ServerManager_GetModelNameServerController(TServerManagerDevice *ptDevice, char *pszModel, int iSize);

// The asynchronous open: each start binds the handle and hands the driver a
// completion; the completions run on the driver's completion thread and
// leave the blocking rest (release, the other driver's probe) to a thread of
// their own. The caller's callback runs exactly once per started probe.
SCODE ServerManager_ProbeServerControllerAsync(TServerManagerDevice *ptDevice, const TServerManagerNotify *ptNotify);
SCODE ServerManager_ProbeDeviceCGIAsync(TServerManagerDevice *ptDevice, const TServerManagerNotify *ptNotify);
void ServerManager_OnProbeServerControllerDone(TServerManagerNotifyInfo *ptInfo);
void ServerManager_OnProbeDeviceCGIDone(TServerManagerNotifyInfo *ptInfo);
// The detection's connect completion (scheduler thread): starts the open.
int ServerManager_OnDetectConnected(TSMONotifyInfo *ptInfo);

// Percent-encodes every byte outside the unreserved set into pszOut
// (dwSize bytes). 0, or ERR_INVALID_ARG when it does not fit.
SCODE ServerManager_EncodeQueryValue(const char *pszText, char *pszOut, uint32_t dwSize);

#endif
