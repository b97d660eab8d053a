// The older-generation engine's records: contexts, request slots, the driver
// pool with its event list, and the engine calls shared by its files.
#ifndef DEVICECGI_DEVICECGIPRIV_H
#define DEVICECGI_DEVICECGIPRIV_H

#include <atomic>
#include <cstdint>

#include "devicecgi/ConfigFile.h"
#include "devicecgi/DeviceCGI.h"
#include "oslayer/OSMutex.h"
#include "oslayer/OSSemaphore.h"
#include "oslayer/OSThread.h"
#include "transfer/RequestPool.h"

#define DCGI_SLOTS 10
#define DCGI_INLINE_SIZE 1024
#define DCGI_EXTRA_SIZE 20480
#define DCGI_TEXT_SIZE 256
#define DCGI_PATH_SIZE 260

// Steps of the configuration machines.
enum {
    STEP_CFG_SENT = 1,
    STEP_CFG_READING,
    STEP_CFG_READ,
    STEP_PARA_SENT,
    STEP_PARA_READING,
    STEP_PARA_READ,
    STEP_NET_SENT,
    STEP_NET_READING,
    STEP_NET_READ,
    STEP_MAIL_SENT,
    STEP_MAIL_READING,
    STEP_MAIL_READ,
    STEP_FTP_LOGIN,
    STEP_FTP_RELOGIN,
    STEP_FTP_LOGGED_IN,
    STEP_FTP_GET,
    STEP_PUT_LOGIN,
    STEP_PUT_LOGGED_IN,
    STEP_PUT_SENT,
    STEP_REQ_SENT = 20,
    STEP_REQ_READING,
    STEP_REQ_READ,
    STEP_SYS_FIRST = 23,
    STEP_SYS_SECOND,
    STEP_SYS_DONE,
    STEP_MOTION = 26
};

// A queued completion of the pool; dwTicket is the slot's request generation when it was queued.
#define DCGI_CODE_CONTINUE 0xFFFFFFFFu  // not from the pool: go on reading
typedef struct TDeviceCGIEvent {
    TPoolRequest hRequest;
    uint32_t dwCode;
    struct TDeviceCGISlot *ptSlot;
    uint32_t dwTicket;
    int bReserved;  // the slot's own record, used when no memory was left
    struct TDeviceCGIEvent *ptNext;
} TDeviceCGIEvent;

typedef struct TDeviceCGIPathEntry {
    int32_t bDirectory;
    int32_t bExpanded;
    char szPath[DCGI_PATH_SIZE];
    struct TDeviceCGIPathEntry *ptNext;
    struct TDeviceCGIPathEntry *ptPrev;
} TDeviceCGIPathEntry;

// The path list's order as a search tree, so that a listing of any length inserts in
// O(log n) per name; valid only while the list is not empty.
struct TDeviceCGIPathIndex;

typedef struct TDeviceCGISlot {
    TDeviceCGIContext *ptCtx;
    int32_t iKind;
    int32_t iStep;
    char achInline[DCGI_INLINE_SIZE];
    char *pchExtraBuffer;
    uint32_t dwCount;
    char *pchData;
    int32_t iCapacity;
    TPoolRequest hRequest;
    int32_t bInUse;
    TDeviceCGIPathEntry *ptPaths;
    struct TDeviceCGIPathIndex *ptPathIndex;
    int32_t iResult;
    int32_t iOpArg;
    // Engine additions: the request generation, the last read code of a
    // blocking read, a whole page read into the heap, and the spare event.
    std::atomic<uint32_t> dwTicket;
    uint32_t dwLastRead;
    char *pchPage;
    uint32_t dwPageLen;
    uint32_t dwPageCap;
    TDeviceCGIEvent tSpare;
    std::atomic<int> bSpareQueued;
    // A request an operation ended with on the worker: released by the slot's
    // next taker (or the device's release), so the worker never waits for it.
    TPoolRequest hParked;
} TDeviceCGISlot;

struct TDeviceCGIContext {
    TDeviceCapability tCap;
    char szTempConfig[DCGI_PATH_SIZE];
    TRequestPool hPool;
    TDeviceCGISlot atSlots[DCGI_SLOTS];
    TOSMutex hLock;
    TDeviceCGISlot tExtra;
    char achExtra[DCGI_EXTRA_SIZE];
    char szHost[DCGI_TEXT_SIZE];
    char szUser[DCGI_TEXT_SIZE];
    char szPassword[DCGI_TEXT_SIZE];
    char szModel[DCGI_TEXT_SIZE];
    int32_t iHttpPort;
    int32_t iFtpPort;
    int32_t iConnectMode;
    int32_t iOption;
    TDeviceCGIProgress tProgress;
    PFDeviceCGINotify pfNotify;
    void *pvUser;
    int32_t iTimeoutMs;
    std::atomic<int32_t> bReleasing;
    std::atomic<int32_t> bCancel;
    struct TDeviceCGIDriverRec *ptOwner;
    int32_t bInUse;
    std::atomic<int32_t> bAbort;
    char szFirmware[DCGI_TEXT_SIZE];
    PFDeviceCGIProgress pfProgress;
    void *pvProgressUser;
    std::atomic<int32_t> bCancellable;  // read by a cancel on another thread
    int32_t bUpgradeRunning;
    const char *pszDisplayModel;
    int32_t bResetAfterUpgrade;
    int32_t iRestartWaitS;
    int32_t bWholeImage;
    int32_t bSkipRestartWait;
};

struct TDeviceCGIDriverRec {
    int32_t iCount;
    TDeviceCGIContext *ptContexts;
    TOSMutex hLock;
    TOSThread hWorker;
    TOSEvent hStop;
    TDeviceCGIEvent *ptHead;
    TDeviceCGIEvent *ptTail;
    // Engine additions: the worker wakes on hWake for each event; bStop ends it.
    TOSEvent hWake;
    std::atomic<int> bStop;
    // Held while an event is dispatched, and by the tear-downs that take slots away.
    TOSMutex hDispatch;
};

extern uint32_t g_dwDcgiReleaseExtraMs;
extern uint32_t g_dwDcgiConfigLimit;
extern uint32_t g_dwDcgiSettleMs;

// Upgrade steps.
int DeviceCGI_AddFileSize(void *pvSlot, const char *pszBase, const char *pszRelative, int bIsFile);
int DeviceCGI_RemoveLocalEntry(void *pvSlot, const char *pszBase, const char *pszRelative, int bIsFile);
void DeviceCGI_OnUploadProgress(TPoolRequest hRequest, void *pvSlot, uint32_t dwCode, uint32_t dwValue);
void DeviceCGI_Progress(TDeviceCGIContext *ptCtx, uint32_t dwSub, const void *pvArg);
// On the slot's logged-in FTP request, blocking. 0, or the pool's failure
// (a missing "/www" is nothing to remove).
SCODE DeviceCGI_FtpRemoveTree(TDeviceCGIContext *ptCtx, TDeviceCGISlot *ptSlot, const char *pszRoot);
// Walk visitors (pvSlot: the slot): 0 stops the walk; the upload leaves its failure in the result word.
int DeviceCGI_ClearRemoteEntry(void *pvSlot, const char *pszBase, const char *pszRelative, int bIsFile);
int DeviceCGI_UploadEntry(void *pvSlot, const char *pszBase, const char *pszRelative, int bIsFile);

// Contexts and slots.
void DeviceCGI_InitContext(TDeviceCGIContext *ptCtx);
void DeviceCGI_ReleaseContext(TDeviceCGIContext *ptCtx);
SCODE DeviceCGI_CreateRequestPool(TDeviceCGIContext *ptCtx, uintptr_t uWord1, uintptr_t uWord2);
TDeviceCGISlot *DeviceCGI_AcquireSlot(TDeviceCGIContext *ptCtx);
TDeviceCGISlot *DeviceCGI_AcquireExtraSlot(TDeviceCGIContext *ptCtx);
void DeviceCGI_ReleaseSlot(TDeviceCGISlot *ptSlot);
// Releases the slot's pool request (if any) and moves its generation on, so
// events the request queued before are dropped.
void DeviceCGI_DropRequest(TDeviceCGISlot *ptSlot);
// Gives the slot a new pool request: 0, or the pool's code.
int DeviceCGI_CreateSlotRequest(TDeviceCGIContext *ptCtx, TDeviceCGISlot *ptSlot);
// Releases a parked request (not under the context mutex); moves the generation on.
void DeviceCGI_ReleaseParked(TDeviceCGISlot *ptSlot);
// Releases the request, returns the slot, then notifies: a callback may start the next operation.
void DeviceCGI_EndOperation(TDeviceCGISlot *ptSlot, uint32_t dwCode, uint32_t dwSub, void *pvData);
SCODE DeviceCGI_MakeTempConfigPath(char *pszPath);
// 0, ERR_OUT_OF_MEMORY, or DEVICECGI_E_PATH_LONG for a path that does not fit an entry
// (a cut path would name another file on the device).
int DeviceCGI_InsertPathEntry(int32_t bDirectory, const char *pszPath, TDeviceCGISlot *ptSlot);
int DeviceCGI_PopPathEntry(TDeviceCGISlot *ptSlot);
void DeviceCGI_ClearPathList(TDeviceCGISlot *ptSlot);
void DeviceCGI_UpperCase(char *psz);
void DeviceCGI_TrimLineEnd(char *psz);
const char *DeviceCGI_FileNamePart(const char *psz);

// Requests.
// bRead DCGI_READ_PAGE: the whole reply into the slot's page buffer; then
// DEVICECGI_E_REPLY_CUT when it timed out or went over the limit.
#define DCGI_READ_PAGE 2
SCODE DeviceCGI_HttpRequest(TDeviceCGIContext *ptCtx, const char *pszUrl, int bAsync, int bRead, int bPost,
                            TDeviceCGISlot *ptSlot);
SCODE DeviceCGI_HttpGetRead(TDeviceCGIContext *ptCtx, const char *pszUrl, TDeviceCGISlot *ptSlot, int bAsync);
SCODE DeviceCGI_FtpLogin(TDeviceCGIContext *ptCtx, int32_t iPort, TDeviceCGISlot *ptSlot, int bAsync);
int DeviceCGI_ReadReply(TPoolRequest hRequest, char *pchBuffer, uint32_t dwSize, uint32_t *pdwCount);
// Reads what is there of the reply into the slot's page buffer: 0 the reply
// ended, 1 more is coming, or a code (time-out, over the limit, no memory).
SCODE DeviceCGI_ReadPageStep(TDeviceCGISlot *ptSlot);

// Configuration.
SCODE DeviceCGI_FetchConfig(TDeviceCGIContext *ptCtx, TDeviceCGISlot *ptSlot, int bAsync);
SCODE DeviceCGI_GetFtpPort(TDeviceCGIContext *ptCtx, TDeviceCGISlot *ptSlot, int bAsync);
SCODE DeviceCGI_ReadConfigValue(TDeviceCGIContext *ptCtx, char *pszValue, const char *pszSection, const char *pszKey,
                                int iIndex);
SCODE DeviceCGI_WriteConfigValue(TDeviceCGIContext *ptCtx, const char *pszValue, const char *pszSection,
                                 const char *pszKey, int iIndex);
SCODE DeviceCGI_UploadConfig(TDeviceCGIContext *ptCtx, int bAsync, TDeviceCGISlot *ptSlot);
int DeviceCGI_WriteConfigFromTextarea(TDeviceCGIContext *ptCtx, const char *pchPage, size_t sizLen);
int DeviceCGI_WriteConfigText(TDeviceCGIContext *ptCtx, const char *pszText);
SCODE DeviceCGI_NormalizeConfigFile(TDeviceCGIContext *ptCtx);
void DeviceCGI_OnFetchStep(TDeviceCGISlot *ptSlot, TPoolRequest hRequest, uint32_t dwCode);
void DeviceCGI_OnUploadStep(TDeviceCGISlot *ptSlot, TPoolRequest hRequest, uint32_t dwCode);

// Dispatcher.
void DeviceCGI_OnPoolEvent(TPoolRequest hRequest, uint32_t dwCode, void *pvSlot);
void DeviceCGI_OnRequestDone(TPoolRequest hRequest, uint32_t dwCode, TDeviceCGISlot *ptSlot);
// Queues an event for the worker (the pool's callback and the readers' continuations).
void DeviceCGI_QueueEvent(TDeviceCGISlot *ptSlot, TPoolRequest hRequest, uint32_t dwCode);
// Runs every queued event now; for ReleaseDevice called on the worker itself.
void DeviceCGI_RunQueued(struct TDeviceCGIDriverRec *ptDriver);
int32_t DeviceCGI_Worker(void *pvDriver);
uint32_t DeviceCGI_NotifyCodeOfKind(int32_t iKind);
int DeviceCGI_IsWorkerThread(struct TDeviceCGIDriverRec *ptDriver);

// The configuration copy's download name (pszOut: DCGI_PATH_SIZE bytes): only
// a whole file replaces the copy. 0 or DEVICECGI_E_FILE.
SCODE DeviceCGI_DownloadName(TDeviceCGIContext *ptCtx, char *pszOut);
// The firmware version the configuration copy names (pszValue: a value's size).
SCODE DeviceCGI_ReadFirmwareVersion(TDeviceCGIContext *ptCtx, char *pszValue);

#endif
