// The driver's own records: the controller object, the device object, the
// request slot, the request handle and the HTTPS part of a device. Each
// begins with the record the request engine reads (servermanager/
// DeviceRecord.h), so a TServerControllerDevInfo pointer and the full record
// are the same address; ServerController_DevRec gives the full view.
// Ownership: the driver creates and frees every record here; the parameter
// text and the change list belong to the device object. Threads: the
// controller mutex guards the counts, the slot tables, the disconnect token,
// the change list, the parameter text (both its edits and its reads) and the
// HTTPS slot tables. Time-outs: the device time-out (TDeviceProperty).
#ifndef SERVERCONTROLLER_SERVERCONTROLLERDEVINFO_H
#define SERVERCONTROLLER_SERVERCONTROLLERDEVINFO_H

#include <cstdint>

#include "oslayer/OSMutex.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/OSThread.h"
#include "servercontroller/ServerControllerTypes.h"
#include "servermanager/DeviceOps.h"
#include "DeviceRecord.h"
#include "servermanager/HttpReq.h"
#include "servermanager/StateToken.h"
#include "transfer/SSLSocket.h"

#define SC_PARAM_TEXT_STEP 20480u               // initial size and growth step of the parameter text
#define SC_PARAM_TEXT_MAX (4u * 1024u * 1024u)  // the largest parameter text or HTTPS reply accepted
#define SC_CHANGE_LIST_SIZE 4097u
#define SC_PREFIX_SIZE 128u
#define SC_COMMAND_PATH_MAX 2048u
#define SC_SLOT_REPLY_SIZE 20480u
#define SC_HTTPS_SLOTS 10u
#define SC_HTTPS_REQUEST_SIZE 6000u
#define SC_HTTPS_HEADER_MAX 6000u

#define SC_REQUEST_MAGIC_HTTPS 0x14f6482bu

typedef struct TServerControllerDevRec TServerControllerDevRec;

// The controller object; the slot array follows it in the same allocation.
typedef struct TServerControllerCoreRec {
    TServerControllerCore tBase;        // magic, slot count, used count, agent, mutex
    TServerControllerDevRec **pptSlot;  // dwSlotCount entries, null when free
} TServerControllerCoreRec;

// One plain-HTTP request in flight. Headed by its token (key: the slot).
struct TServerControllerRequestSlot {
    TStateToken tToken;
    uint32_t dwIndex;  // 0 to 9
    TSchedulerAgent *hScheAgent;
    TServerControllerDevRec *ptDevice;
    int32_t bKeep;         // a request handle holds the slot
    TSocketObject *hSock;  // the connection while the reply is read on
    uint32_t dwReplySize;  // capacity, then bytes received, of pbyReply's buffer
    uint8_t abyReply[SC_SLOT_REPLY_SIZE];
    uint8_t *pbyReply;  // whichever buffer receives the reply
    THttpReq tHttpReq;
    THttpReqOut tOut;
    TOpenDevice tOpenDevice;
    SCODE scResult;                               // the request's result (blocking use, cancel)
    char szQueryText[SC_CHANGE_LIST_SIZE + 64u];  // the query, sent through tHttpReq.pszExtQuery
    TOSEvent hDone;                               // blocking use: set by the operation's end
    TServerManagerNotify tNotify;                 // asynchronous use: the caller's record (copy)
    int32_t bHasNotify;
    uint32_t dwKind;  // which completion runs (driver internal)
    void *pvExtra;    // per kind (driver internal)
};

// The handle of a reply read in parts.
struct TServerControllerRequest {
    uint32_t dwMagic;                      // 0 plain path; SC_REQUEST_MAGIC_HTTPS
    TServerControllerRequestSlot *ptSlot;  // plain path
    uint32_t dwRemaining;                  // HTTPS: bytes still to read
    uint32_t dwConnIndex;                  // HTTPS: connection slot
    TServerControllerDevRec *ptDevice;     // HTTPS
    struct TScHttpsReader *ptReader;       // HTTPS: the reply's reader (bytes already taken in)
};

// The parameters a caller assembles before a slot is initialised.
typedef struct TSCRequestParams {
    SCODE *pscResult;
    TOSEvent hEvent;
    int32_t bKeep;
    char szPath[SC_COMMAND_PATH_MAX + 1];
    char szQuery[SC_CHANGE_LIST_SIZE + 64u];  // from the "?" on (SC_COMMAND_MAX + 1)
    uint8_t **ppbyBuffer;
    uint32_t *pdwSize;
    int32_t bPost;
} TSCRequestParams;

// A disconnect or cancel in progress (freed by the engine with free()).
typedef struct TSCDisconnToken {
    TStateToken tToken;
    TSMODisconn tDisconn;  // {event or null, device, wait flag}
    TSPRMToken tRemove;    // cancel: whose steps go
} TSCDisconnToken;

// Connection slot states of the HTTPS part.
#define SC_CONN_EMPTY 0u
#define SC_CONN_RESERVED 1u
#define SC_CONN_OPEN 2u
// Worker states.
#define SC_WORKER_FREE 0
#define SC_WORKER_RESERVED 1
#define SC_WORKER_STARTED 2
#define SC_WORKER_ENDED 3  // the worker has returned from its job; the cleanup joins it

typedef struct TSCHttpsPart {
    TSSLLibrary hLibrary;  // made by the first HTTPS open; pins accepted certificates
    TSSLSocket hMainConn;  // the open and the blocking command
    TOSMutex hMainLock;    // one user of the main connection at a time
    TSSLSocket ahConn[SC_HTTPS_SLOTS];
    uint32_t adwConnState[SC_HTTPS_SLOTS];  // SC_CONN_*
    int32_t iSSLMode;
    PFServerControllerCertEvent pfCertEvent;
    void *pvCertContext;
    TOSThread ahThread[SC_HTTPS_SLOTS];
    int32_t aiThreadState[SC_HTTPS_SLOTS];  // SC_WORKER_*
    TStateToken tCleanupToken;
    int32_t bCleanupRunning;
    TOSEvent hCleanupStopped;
} TSCHttpsPart;

struct TServerControllerDevRec {
    TServerControllerDevInfo tBase;  // magic, in flight, core, request slots, events, token
    TDeviceProperty tConnect;        // connect settings
    char szCapabilityQuery[SC_CAPABILITY_QUERY_SIZE];
    int32_t bConnected;
    char szChangeList[SC_CHANGE_LIST_SIZE];
    uint8_t *pbyParamText;  // zero-terminated; OSMem heap, grown by SC_PARAM_TEXT_STEP
    uint32_t dwParamTextSize;
    char szPrefix[SC_PREFIX_SIZE];
    TServerControllerDevRec **pptSlotEntry;  // this device's entry in the core
    TServerControllerCoreRec *ptCore;
    char chSeparator;      // '_' quoted format, '.' spaced format, 0 before open
    char szDelimiter[4];   // "='" or " = "
    char szTerminator[4];  // "'\r\n" or "\r\n"
    TSCHttpsPart tHttps;
};

// The full record of a device object; null for null or a wrong magic word.
TServerControllerDevRec *ServerController_DevRec(TServerControllerDevInfo *ptDevInfo);
// The controller mutex of a device.
TOSMutex ServerController_DevMutex(const TServerControllerDevRec *ptDev);

// Chooses the parameter-text format from the text held: spaced when it
// contains " = " anywhere, else quoted. Takes the controller mutex.
void ServerController_ChooseFormat(TServerControllerDevRec *ptDev);

#endif
