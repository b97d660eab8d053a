// The part of the current-generation driver's controller and device objects
// that the request engine's device operations read: the scheduler agent and
// mutex of the controller, and per device its requests in flight, request
// slots, events and disconnect token. The driver's own fields are added to
// these records where they are built; the engine uses only the ones here.
// Ownership: the driver creates and frees both records. Threads: the counts,
// slots and disconnect token are guarded by the controller mutex.
// Time-outs: none.
#ifndef SERVERMANAGER_DEVICERECORD_H
#define SERVERMANAGER_DEVICERECORD_H

#include <cstdint>

#include "oslayer/OSMutex.h"
#include "oslayer/OSSemaphore.h"

typedef struct TSchedulerAgent TSchedulerAgent;

#define SERVERCONTROLLER_CORE_MAGIC 0x205048fbu
#define SERVERCONTROLLER_DEV_MAGIC 0x175D76u
#define SERVERCONTROLLER_REQUEST_SLOTS 10u

// A request slot is headed by its TStateToken, whose key is the slot itself
// and whose second key is its device (the disconnect removes by that one).
typedef struct TServerControllerRequestSlot TServerControllerRequestSlot;

typedef struct TServerControllerCore {
    uint32_t dwMagic;  // SERVERCONTROLLER_CORE_MAGIC while valid
    uint32_t dwSlotCount;
    uint32_t dwUsedCount;
    TSchedulerAgent *hScheAgent;  // not owned; every device operation runs on it
    TOSMutex hMutex;              // the controller mutex
} TServerControllerCore;

typedef struct TServerControllerDevInfo {
    uint32_t dwMagic;               // SERVERCONTROLLER_DEV_MAGIC while valid
    uint32_t dwRequestsInFlight;    // occupied request slots, 0 to 10
    TServerControllerCore *ptCore;  // the owning controller
    TServerControllerRequestSlot *aptRequestSlot[SERVERCONTROLLER_REQUEST_SLOTS];  // null when free
    TOSEvent hIdleEvent;    // set whenever the requests in flight drop to 0
    TOSEvent hSecondEvent;  // set by the disconnect procedure once requests are removed
    void *ptDisconnToken;   // the token record of a disconnect in progress, or null
} TServerControllerDevInfo;

#endif
