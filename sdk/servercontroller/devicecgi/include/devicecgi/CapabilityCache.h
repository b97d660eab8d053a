// The device capability cache: capabilities of models the built-in table does
// not know, derived once from a device's "/cgi-bin/sysinfo.cgi" reply and the
// table's series default, kept in the XML file "Data.xml" (optionally with a
// name prefix) in a settable folder (default: the working directory).
// Ownership: records are the caller's; a TCapabilityCache worker is freed by
// CapabilityCache_Release. Threads: any; stores of all processes are kept
// apart by a System V semaphore; the file is replaced by a rename, so loads
// (which take no lock) see the old or the new file whole.
// Time-outs: the device query waits 20000 ms.
#ifndef DEVICECGI_CAPABILITYCACHE_H
#define DEVICECGI_CAPABILITYCACHE_H

#include <cstdint>

#include "devicecgi/ModelTable.h"
#include "transfer/RequestPool.h"
#include "xml/XMLProcessor.h"

typedef struct TCapabilityRequest {
    int32_t iHttpPort;
    int32_t iTimeoutMs;  // not used: the query waits 20000 ms
    int32_t iOption;
    char szHost[256];
    char szPassword[256];
    char szUser[256];
    PFPoolNotify pfNotify;
    void *pvUser;
} TCapabilityRequest;

typedef struct TCapabilityCacheRec *TCapabilityCache;
// Worker result: iWhat 0 (pvData: the record, valid during the call), 1 (table
// failure), 2 (query failure; pvData: the code).
typedef void (*PFCapabilityDone)(TCapabilityCache hCache, void *pvUser, int32_t iWhat, void *pvData);

// Process-wide settings. The prefix keeps its first 4 characters.
int CapabilityCache_SetFilePrefix(const char *pszPrefix);
int CapabilityCache_GetFilePrefix(char *pszOut);
// The folder of the cache file ("" or null: the working directory); at most 200 characters.
int CapabilityCache_SetFolder(const char *pszFolder);
// The semaphore key of the store lock (default 111111).
void CapabilityCache_SetLockKey(int iKey);
// The cache file's path (pszOut: 260 bytes).
void CapabilityCache_GetFilePath(char *pszOut);

// Reads and parses the file. 0; -1 missing or unreadable; -2 not parseable
// (text and navigator released). *ppchText is the caller's (free()).
int CapabilityCache_OpenFile(uint32_t dwVersion, int32_t iElements, TXMLNavigator **pptNav, char **ppchText,
                             int32_t *piSize);
// Key cut to 6 characters in place. 0 found; -1 no usable file; -2 not cached.
int CapabilityCache_Load(char *pszKey, TDeviceCapability *ptRec);
int CapabilityCache_LoadCleared(char *pszKey, TDeviceCapability *ptRec);
int CapabilityCache_ReadRecord(TDeviceCapability *ptRec, TXMLNavigator *ptNav);
int CapabilityCache_WriteRecord(const TDeviceCapability *ptRec, TXMLNavigator *ptNav);
// 0 stored (or already cached); -2 not stored (lock, name not fit for an
// element, unreadable file, document or write failure).
int CapabilityCache_Store(const TDeviceCapability *ptRec);
SCODE CapabilityCache_FetchSysInfo(const TCapabilityRequest *ptReq, TSysInfoRecord *ptOut);
int CapabilityCache_FromModelTable(const TSysInfoRecord *ptInfo, TDeviceCapability *ptOut, int32_t iMask);
SCODE CapabilityCache_GetDeviceCapability(const TCapabilityRequest *ptReq, char *pszKey, TDeviceCapability *ptOut);

int CapabilityCache_Create(TCapabilityCache *phCache, PFCapabilityDone pfDone, void *pvUser);
int CapabilityCache_Start(TCapabilityCache hCache, const TCapabilityRequest *ptReq);
// The worker's body (its thread; pv: the cache): one job of the request given to Start.
int32_t CapabilityCache_WorkerRoutine(void *pv);
int CapabilityCache_Release(TCapabilityCache *phCache);

#endif
