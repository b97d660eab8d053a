// The driver's operation table: 52 function pointers through which the
// public device API reaches the current-generation driver (filled by the
// adapter layer). Slots in order; every function returns an SCODE.
// Ownership: the table holds no state. Threads: any. Time-outs: per function.
#ifndef SERVERCONTROLLER_SERVERCONTROLLEROPS_H
#define SERVERCONTROLLER_SERVERCONTROLLEROPS_H

#include <cstdint>

#include "servercontroller/ServerControllerTypes.h"

// Gathers the driver's calls in one record of function pointers, so a caller needs only this table
// and a few opaque types to work with a device. Calls build on each other: a core comes first,
// then a device in it, its connect settings, an open by a model-name call or its asynchronous
// form, and only then commands, which otherwise end with SC_E_NOT_CONNECTED. Blocking entries hand
// results back through caller buffers; their asynchronous twins take a notify record instead.
// Entries with a request cell can leave a handle there, which the read, cancel and close entries
// then take.
typedef struct TSchedulerAgent TSchedulerAgent;
typedef struct TServerControllerCore TServerControllerCore;  // the driver's records (private)
typedef struct TServerControllerDevInfo TServerControllerDevInfo;

// Window records of the motion and privacy-mask commands (defined with those commands).
typedef struct TMDInfo TMDInfo;
// Both window records stay incomplete here, so the table can pass pointers to them, but code that
// allocates or fills one needs ServerController_DIDO.h.
typedef struct TPMInfo TPMInfo;

typedef TServerControllerDevInfo TSCDev;
typedef TServerControllerRequest TSCReq;
// The const is part of the alias: TSCNotify * in a slot is a pointer to a const record and matches
// the driver's const TServerManagerNotify * parameters.
typedef const TServerManagerNotify TSCNotify;

// Position is the contract: a pointer inserted or moved in the middle shifts every later slot for
// code built against the old layout.
typedef struct TServerControllerOps {
    SCODE (*pfCreateCore)(TServerControllerCore **, TSchedulerAgent *, uint32_t, int32_t, const uint16_t[4]);     // 0
    // Takes the cell's address so it can be cleared. Devices still in a slot are freed too, but
    // only the core's cell is cleared, so device pointers kept elsewhere dangle afterwards.
    SCODE (*pfReleaseCore)(TServerControllerCore **);                                                             // 1
    SCODE (*pfGetCoreVersion)(uint16_t[4]);                                                                       // 2
    SCODE (*pfCreateDevice)(TServerControllerCore *, TSCDev **);                                                  // 3
    SCODE (*pfReleaseDevice)(TSCDev **);                                                                          // 4
    SCODE (*pfDisconnect)(TSCDev *, int32_t);                                                                     // 5
    SCODE (*pfSetConnectInfo)(TSCDev *, const TDeviceProperty *);                                                 // 6
    SCODE (*pfSetConnectInfoEx)(TSCDev *, const TDeviceProperty *, const char *);                                 // 7
    SCODE (*pfGetModelName)(TSCDev *, char *, uint32_t);                                                          // 8
    SCODE (*pfGetModelNameByFirmware)(TSCDev *, char *, uint32_t);                                                // 9
    // Over plain HTTP a load also empties the change list, so uncommitted changes must go through
    // slot 11 first or they are lost.
    SCODE (*pfLoadRemoteConfig)(TSCDev *);                                                                        // 10
    SCODE (*pfUpdateRemoteConfig)(TSCDev *);                                                                      // 11
    SCODE (*pfCameraControl)(TSCDev *, uint32_t, uint32_t, uint32_t, const char *, int32_t);                      // 12
    SCODE (*pfClickToMove)(TSCDev *, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t);          // 13
    SCODE (*pfUartWrite)(TSCDev *, uint32_t, const uint8_t *, uint32_t, int32_t);                                 // 14
    SCODE (*pfUartRead)(TSCDev *, uint32_t, char *, uint32_t *, uint32_t, uint32_t);                              // 15
    // The last argument carries the array capacity in and the number of states out, so it must be
    // set again before each call.
    SCODE (*pfGetDIStatus)(TSCDev *, int32_t *, uint32_t *);                                                      // 16
    SCODE (*pfGetDOStatus)(TSCDev *, int32_t *, uint32_t *);                                                      // 17
    // Here the count is passed by value. States {2, 0, 1} write the first output high and the
    // third low and leave the second as it is.
    SCODE (*pfSetDOStatus)(TSCDev *, const int32_t *, uint32_t, int32_t);                                         // 18
    SCODE (*pfSendHttpCommand)(TSCDev *, const char *, int32_t);                                                  // 19
    // One byte is kept for the terminator: a size of 1024 takes at most 1023 body bytes.
    // SC_S_MORE_DATA is not a failure, so a test for non-zero misreads it.
    SCODE (*pfSendHttpCommandRead)(TSCDev *, const char *, int32_t, char *, uint32_t *, TSCReq **);               // 20
    SCODE (*pfReadHttpData)(TSCReq *, char *, uint32_t *);                                                        // 21
    // Parsing stops at the first window without a name and leaves later ones untouched, so clear
    // the record beforehand to avoid reading stale windows.
    SCODE (*pfGetMotionWindow)(TSCDev *, uint32_t, TMDInfo *);                                                    // 22
    SCODE (*pfSetMotionWindow)(TSCDev *, uint32_t, const TMDInfo *, int32_t);                                     // 23
    SCODE (*pfGetPrivacyMask)(TSCDev *, uint32_t, TPMInfo *);                                                     // 24
    SCODE (*pfSetPrivacyMask)(TSCDev *, uint32_t, const TPMInfo *, int32_t);                                      // 25
    // Slots 26 to 28 give out no request handle, so slot 43 cannot cancel them.
    SCODE (*pfOpenAsync)(TSCDev *, TSCNotify *);                                                                  // 26
    SCODE (*pfLoadRemoteConfigAsync)(TSCDev *, TSCNotify *);                                                      // 27
    SCODE (*pfUpdateRemoteConfigAsync)(TSCDev *, TSCNotify *);                                                    // 28
    SCODE (*pfCameraControlAsync)(TSCDev *, uint32_t, uint32_t, uint32_t, const char *, TSCNotify *, TSCReq **);  // 29
    // Channel and stream count from 1: channel 1, stream 2 looks up "videoin_c0_s1_resolution" in
    // the parameter cache, which must already hold it.
    SCODE(*pfClickToMoveAsync)
    (TSCDev *, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, TSCNotify *,
     TSCReq **);                                                                                         // 30
    SCODE (*pfUartWriteAsync)(TSCDev *, uint32_t, const uint8_t *, uint32_t, TSCNotify *, TSCReq **);    // 31
    SCODE (*pfUartReadAsync)(TSCDev *, uint32_t, uint32_t, uint32_t, uint32_t, TSCNotify *, TSCReq **);  // 32
    // With no caller array, the callback gets at most 8 states, in memory that is valid only until
    // it returns.
    SCODE (*pfGetDIStatusAsync)(TSCDev *, TSCNotify *, TSCReq **);                                       // 33
    SCODE (*pfGetDOStatusAsync)(TSCDev *, TSCNotify *, TSCReq **);                                       // 34
    SCODE (*pfSetDOStatusAsync)(TSCDev *, const int32_t *, uint32_t, TSCNotify *, TSCReq **);            // 35
    SCODE (*pfSendHttpCommandAsync)(TSCDev *, const char *, int32_t, TSCNotify *, TSCReq **);            // 36
    SCODE (*pfReadHttpDataAsync)(TSCReq *, char *, uint32_t *, TSCNotify *);                             // 37
    SCODE (*pfGetMotionWindowAsync)(TSCDev *, uint32_t, TSCNotify *, TSCReq **);                         // 38
    SCODE (*pfSetMotionWindowAsync)(TSCDev *, uint32_t, const TMDInfo *, TSCNotify *, TSCReq **);        // 39
    SCODE (*pfGetPrivacyMaskAsync)(TSCDev *, uint32_t, TSCNotify *, TSCReq **);                          // 40
    SCODE (*pfSetPrivacyMaskAsync)(TSCDev *, uint32_t, const TPMInfo *, TSCNotify *, TSCReq **);         // 41
    SCODE (*pfCloseHttpRequest)(TSCReq *);                                                               // 42
    // Cancelling does not free the handle; slot 42 must still be called to release its request
    // slot.
    SCODE (*pfCancelHttpRequest)(TSCReq *);                                                              // 43
    SCODE (*pfSetParameterPrefix)(TSCDev *, const char *);                                               // 44
    SCODE (*pfGetParameter)(TSCDev *, const char *, char *, uint32_t *);                                 // 45
    SCODE (*pfSetParameter)(TSCDev *, const char *, const char *, int32_t);                              // 46
    SCODE (*pfListParameterNames)(TSCDev *, const char *, char *, uint32_t *);                           // 47
    // Needs neither core nor device, only the agent and settings, so there is no handle cell and
    // whatever exceeds the buffer is dropped.
    SCODE(*pfSendHttpCommandReadEx)
    (TSchedulerAgent *, const TDeviceProperty *, const char *, int32_t, char *, uint32_t *, uint32_t);  // 48
    SCODE (*pfSendHttpsCommand)(TSCDev *, const char *, int32_t);                                       // 49
    // Unlike slot 20, the full size is usable. A 3000-byte reply to a 1024-byte buffer without a
    // handle cell reads nothing and sets the size to 3000, enough for a retry.
    SCODE (*pfSendHttpsCommandRead)(TSCDev *, const char *, int32_t, char *, uint32_t *, TSCReq **);    // 50
    SCODE (*pfSendHttpsCommandAsync)(TSCDev *, const char *, int32_t, TSCNotify *, TSCReq **);          // 51
} TServerControllerOps;

// Last slot number plus one (51 + 1); change it together with the record.
#define SC_OPS_SLOT_COUNT 52u

#endif
