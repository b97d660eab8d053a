// The capability cache file: look-up, store under the System V lock, the
// device's sysinfo query, and the record derived from the series default.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "devicecgi/CapabilityCache.h"
#include "devicecgi/ConfigFile.h"
#include "oslayer/OSThread.h"
#include "oslayer/SysVSem.h"

namespace {

// Keeps device capability records in an XML file, one element per model key, and fills gaps by
// asking the device itself. A look-up that misses leads to an HTTP query for the system
// information; the reply is laid over the series default from the model table, and the result is
// stored for the next look-up. Stores run under a System V semaphore, so processes that share the
// file do not write over each other. The prefix, folder and lock key are shared by the whole
// process and guarded by this mutex. A worker object runs the same query, derive and store steps
// on a thread and reports through a callback.
std::mutex g_tSettings;
// Four characters and the terminator; empty means not set.
char g_szPrefix[5];
char g_szFolder[201];
int g_iLockKey = 111111;

const uint32_t kXmlVersion = 0x2000001u;
const int kElements = 320;
// Room for a whole record and more: a record never goes in cut.
const int kSpare = 8192;

// Ties an XML child name to a member of TDeviceCapability by byte offset, so one table drives both
// reading and writing.
struct TField {
    const char *pszName;
    size_t sizOffset;
    int iText;  // text capacity, 0 for a number
};

#define NUM(n, f)                                                                                                      \
    {                                                                                                                  \
        n, offsetof(TDeviceCapability, f), 0                                                                           \
    }
// The null pointer is never followed: sizeof only looks at the type of the member.
#define TXT(n, f)                                                                                                      \
    {                                                                                                                  \
        n, offsetof(TDeviceCapability, f), (int)sizeof(((TDeviceCapability *)nullptr)->f)                              \
    }
// Child elements are written in this order. ServerName must stay first, because
// CapabilityCache_WriteRecord knows it by its place in the table. A text member wider than 64
// bytes would be cut by the buffers of the read and write routines.
const TField g_atFields[] = {
    TXT("ServerName", szName),
    NUM("AudioCodec", iAudioCodec),
    NUM("CamNum", iCameraCount),
    NUM("ComNum", iSerialCount),
    NUM("DefaultMediaType", iDefaultMediaType),
    NUM("DefaultProtocol", iDefaultProtocol),
    NUM("DefaultQuality", iDefaultQuality),
    NUM("DiNum", iDICount),
    NUM("DoNum", iDOCount),
    NUM("Flag", iFlag),
    NUM("MDWinNum", iMotionWinCount),
    NUM("VideoCodec", iVideoCodec),
    TXT("DefaultVSize", szDefaultVSize),
    TXT("GetDiUrl", szGetDIUrl),
    TXT("PresetUrl", szPresetUrl),
    TXT("PtzUrl", szPtzUrl),
    TXT("QuadUrl", szQuadUrl),
    TXT("RecallUrl", szRecallUrl),
    TXT("SetDoUrl", szSetDOUrl),
    TXT("TxUrl", szTxUrl),
    TXT("UartUrl", szUartUrl),
    TXT("VideoUrl", szVideoUrl),
    TXT("RxUrl", szRxUrl),
};
#undef NUM
#undef TXT

// An element name from device data: letters, digits, '-', '_' and '.', a letter first.
bool FitForElement(const char *psz)
{
    // An empty string fails here too, since its terminator is not a letter.
    if (!((psz[0] >= 'A' && psz[0] <= 'Z') || (psz[0] >= 'a' && psz[0] <= 'z')))
        return false;
    for (const char *p = psz; *p != '\0'; ++p) {
        char ch = *p;
        bool bOk = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                   ch == '_' || ch == '.';
        if (!bOk)
            return false;
    }
    return true;
}

// Makes the cache key from the first six characters of a name: "AB1234X" gives "AB1234", and a
// shorter name is kept whole. pszOut needs 7 bytes.
void Key6(const char *pszName, char *pszOut)
{
    size_t n = strnlen(pszName, 6);
    std::memcpy(pszOut, pszName, n);
    pszOut[n] = '\0';
}

}  // namespace

// Keeps the first four characters of a longer prefix; null clears it.
int CapabilityCache_SetFilePrefix(const char *pszPrefix)
{
    std::lock_guard<std::mutex> g(g_tSettings);
    std::snprintf(g_szPrefix, sizeof(g_szPrefix), "%s", pszPrefix != nullptr ? pszPrefix : "");
    return 0;
}

// Returns -1 while no prefix is set. With a null pszOut it only tells whether there is one;
// otherwise the buffer needs 5 bytes.
int CapabilityCache_GetFilePrefix(char *pszOut)
{
    std::lock_guard<std::mutex> g(g_tSettings);
    if (g_szPrefix[0] == '\0')
        return -1;
    if (pszOut != nullptr)
        std::strcpy(pszOut, g_szPrefix);
    return 0;
}

int CapabilityCache_SetFolder(const char *pszFolder)
{
    // A folder over 200 characters is refused rather than cut, since a cut path would name another
    // place. The old folder then stays in force.
    if (pszFolder != nullptr && std::strlen(pszFolder) >= sizeof(g_szFolder))
        return -1;
    std::lock_guard<std::mutex> g(g_tSettings);
    std::snprintf(g_szFolder, sizeof(g_szFolder), "%s", pszFolder != nullptr ? pszFolder : "");
    return 0;
}

void CapabilityCache_SetLockKey(int iKey)
{
    std::lock_guard<std::mutex> g(g_tSettings);
    g_iLockKey = iKey;
}

// Folder "/tmp/x" and prefix "ab" give "/tmp/x/abData.xml"; without a folder the path is relative,
// "abData.xml". The caller's buffer must hold 260 bytes. Takes the settings mutex, so it must not
// be called with that mutex held.
void CapabilityCache_GetFilePath(char *pszOut)
{
    std::lock_guard<std::mutex> g(g_tSettings);
    std::snprintf(pszOut, 260, "%s%s%sData.xml", g_szFolder, g_szFolder[0] != '\0' ? "/" : "", g_szPrefix);
}

// Loads the file into a heap buffer and sets a navigator on it. On success the caller owns both
// and must release the navigator before freeing the text it works in. Returns -1 when the file
// could not be read or memory ran out, and -2 when it is over 16 MiB or the navigator refuses it.
// StoreLocked relies on that difference: -2 lets it replace the file.
int CapabilityCache_OpenFile(uint32_t dwVersion, int32_t iElements, TXMLNavigator **pptNav, char **ppchText,
                             int32_t *piSize)
{
    *pptNav = nullptr;
    *ppchText = nullptr;
    *piSize = 0;
    char szPath[260];
    CapabilityCache_GetFilePath(szPath);
    char *pchFile = nullptr;
    size_t sizLen = 0;
    if (ConfigFile_ReadWhole(szPath, &pchFile, &sizLen) != S_OK)
        return -1;
    if (sizLen > (size_t)(16u << 20)) {
        std::free(pchFile);
        return -2;
    }
    // The zeroed spare bytes end the text and leave room for a record to be added in place.
    char *pch = (char *)std::calloc(1, sizLen + kSpare);
    if (pch == nullptr) {
        std::free(pchFile);
        return -1;
    }
    std::memcpy(pch, pchFile, sizLen);
    std::free(pchFile);
    // Room for every element the file holds and one more record: a fixed count
    // would refuse a grown file, which would then be taken for a corrupt one.
    int32_t iNeeded = 64;
    // Counts every '<', closing tags included, so the sum is on the high side. A file with 500 of
    // them asks for 564 elements instead of the usual 320; the starting 64 covers a new record
    // with its 23 children.
    for (size_t i = 0; i < sizLen; ++i)
        iNeeded += pch[i] == '<';
    TXMLInitOption t = {dwVersion, iElements > iNeeded ? iElements : iNeeded};
    TXMLNavigator *ptNav = nullptr;
    if (XML_Initial(&ptNav, &t) != 0 || XML_SetBuffer(ptNav, pch, (int)(sizLen + kSpare), (int)sizLen) != 0) {
        XML_Release(&ptNav);
        std::free(pch);
        return -2;
    }
    *pptNav = ptNav;
    *ppchText = pch;
    *piSize = (int32_t)(sizLen + kSpare);
    return 0;
}

// Lays the children of the current element over ptRec. A member whose child is missing or
// unreadable keeps its value, so the caller decides what the defaults are.
int CapabilityCache_ReadRecord(TDeviceCapability *ptRec, TXMLNavigator *ptNav)
{
    for (const TField &f : g_atFields) {
        char sz[64];
        // Each search starts again from the first child, so the order of the children in the file
        // does not matter.
        XML_ResetChildPosition(ptNav);
        if (XML_FindChildElement(ptNav, f.pszName) != 1 || XML_GetChildData(ptNav, sz, sizeof(sz)) != 0)
            continue;
        char *pField = (char *)ptRec + f.sizOffset;
        if (f.iText > 0) {
            std::snprintf(pField, (size_t)f.iText, "%s", sz);
        } else {
            char *pEnd = nullptr;
            long l = std::strtol(sz, &pEnd, 10);
            // Takes a number only if the whole text was used: "12" is stored, while "12x" or an
            // empty text leaves the member alone.
            if (pEnd != sz && *pEnd == '\0')
                *(int32_t *)(void *)pField = (int32_t)l;
        }
    }
    return 0;
}

int CapabilityCache_WriteRecord(const TDeviceCapability *ptRec, TXMLNavigator *ptNav)
{
    for (const TField &f : g_atFields) {
        char sz[64];
        const char *pField = (const char *)ptRec + f.sizOffset;
        // Compares pointers, not text: only the first row holds this one. The name is written as
        // the six-character key, so it agrees with the element's tag.
        if (f.pszName == g_atFields[0].pszName)
            Key6(ptRec->szName, sz);
        else if (f.iText > 0)
            std::snprintf(sz, sizeof(sz), "%.*s", f.iText - 1, pField);
        else
            std::snprintf(sz, sizeof(sz), "%d", *(const int32_t *)(const void *)pField);
        int r = XML_AddChildElement(ptNav, f.pszName, sz);
        if (r != 0)
            return r;
    }
    return 0;
}

// Looks up one record and lays it over ptRec. Cuts a longer key to six characters in the caller's
// own buffer, which GetDeviceCapability later compares with the device's model. Returns -1 for
// null arguments or a file that could not be opened, and -2 for a key unfit as an element name or
// one without a record.
int CapabilityCache_Load(char *pszKey, TDeviceCapability *ptRec)
{
    if (pszKey == nullptr || ptRec == nullptr)
        return -1;
    if (std::strlen(pszKey) > 6)
        pszKey[6] = '\0';
    if (!FitForElement(pszKey))
        return -2;
    TXMLNavigator *ptNav = nullptr;
    char *pch = nullptr;
    int32_t iSize = 0;
    if (CapabilityCache_OpenFile(kXmlVersion, kElements, &ptNav, &pch, &iSize) != 0)
        return -1;
    int iResult = -2;
    XML_ResetPosition(ptNav);
    if (XML_FindElement(ptNav, "sysinfodat") == 1 && XML_EnterElement(ptNav) == 1 &&
        XML_FindElement(ptNav, pszKey) == 1) {
        char szTag[64];
        // The found tag is compared again in full, so only an exact match counts as the record.
        if (XML_GetTagName(ptNav, szTag, sizeof(szTag)) == 0 && std::strcmp(szTag, pszKey) == 0) {
            CapabilityCache_ReadRecord(ptRec, ptNav);
            iResult = 0;
        }
    }
    XML_Release(&ptNav);
    std::free(pch);
    return iResult;
}

// Zeroes the record first, so members missing from the file read as 0 or empty instead of keeping
// the caller's values.
int CapabilityCache_LoadCleared(char *pszKey, TDeviceCapability *ptRec)
{
    if (ptRec != nullptr)
        std::memset(ptRec, 0, sizeof(*ptRec));
    return CapabilityCache_Load(pszKey, ptRec);
}

// Adds the record if its key is not there yet; an existing one is left as it is and counts as
// success. The caller must hold the semaphore, because the file is read, changed and written back
// as a whole.
static int StoreLocked(const TDeviceCapability *ptRec, const char *pszKey)
{
    char szPath[260];
    CapabilityCache_GetFilePath(szPath);
    TXMLNavigator *ptNav = nullptr;
    char *pch = nullptr;
    int32_t iSize = 0;
    int iOpen = CapabilityCache_OpenFile(kXmlVersion, kElements, &ptNav, &pch, &iSize);
    if (iOpen == -1 && access(szPath, F_OK) == 0)
        return -2;  // there but unreadable: never replace what could not be read
    // A file that opens but has no "sysinfodat" root is replaced as well.
    bool bNew = iOpen != 0;
    if (!bNew) {
        XML_ResetPosition(ptNav);
        bNew = XML_FindElement(ptNav, "sysinfodat") != 1;
    }
    if (bNew) {
        // Missing or corrupt: a new document takes its place.
        XML_Release(&ptNav);
        std::free(pch);
        iSize = kSpare;
        pch = (char *)std::calloc(1, (size_t)iSize);
        TXMLInitOption t = {kXmlVersion, kElements};
        if (pch == nullptr || XML_Initial(&ptNav, &t) != 0 || XML_SetBuffer(ptNav, pch, iSize, 0) != 0 ||
            XML_AddElement(ptNav, "sysinfodat", "") != 0 || XML_SetAttribute(ptNav, "schemaversion", "1.0") != 0) {
            XML_Release(&ptNav);
            std::free(pch);
            return -2;
        }
    }
    int iResult = 0;
    XML_EnterElement(ptNav);
    bool bThere = false;
    while (XML_FindElement(ptNav, pszKey) == 1) {
        char szTag[64];
        if (XML_GetTagName(ptNav, szTag, sizeof(szTag)) == 0 && std::strcmp(szTag, pszKey) == 0) {
            bThere = true;
            break;
        }
    }
    if (!bThere) {
        // The search has moved the position, so it is set back before the new element is added.
        XML_ResetMainPosition(ptNav);
        if (XML_AddElement(ptNav, pszKey, "") != 0 || CapabilityCache_WriteRecord(ptRec, ptNav) != 0 ||
            ConfigFile_WriteWhole(szPath, pch, std::strlen(pch)) != S_OK)
            iResult = -2;
    }
    XML_Release(&ptNav);
    std::free(pch);
    return iResult;
}

int CapabilityCache_Store(const TDeviceCapability *ptRec)
{
    if (ptRec == nullptr)
        return -2;
    char szKey[7];
    Key6(ptRec->szName, szKey);
    if (!FitForElement(szKey))
        return -2;
    // The key is copied out so that the settings mutex is free again before the wait. StoreLocked
    // takes that mutex through CapabilityCache_GetFilePath, and std::mutex cannot be locked twice
    // by one thread.
    int iKey;
    {
        std::lock_guard<std::mutex> g(g_tSettings);
        iKey = g_iLockKey;
    }
    int iSem = -1;
    if (SysVSem_Initial(&iSem, iKey) != 0 || SysVSem_Lock(iSem) != 0)
        return -2;
    // The semaphore stays: removing it would let a process that waits on it lose its exclusion.
    int iResult = StoreLocked(ptRec, szKey);
    SysVSem_Unlock(iSem);
    return iResult;
}

// Asks the device for its system information and parses the reply into ptOut, which stays
// untouched when the request fails. S_OK does not promise a model: the parser's result is not
// passed on, and callers notice an empty szModel when CapabilityCache_FromModelTable refuses it.
SCODE CapabilityCache_FetchSysInfo(const TCapabilityRequest *ptReq, TSysInfoRecord *ptOut)
{
    TRequestPool hPool = nullptr;
    SCODE sc = RequestPool_Initial(&hPool, nullptr, nullptr, 0x02000005u);
    if (sc != S_OK)
        return sc;
    TPoolRequest hReq = nullptr;
    if (RequestPool_CreateRequest(hPool, &hReq) != 0) {
        RequestPool_Release(&hPool);
        return (SCODE)-1;
    }
    TPoolRequestInfo *t = (TPoolRequestInfo *)std::calloc(1, sizeof(TPoolRequestInfo));
    if (t == nullptr) {
        RequestPool_Release(&hPool);
        return ERR_OUT_OF_MEMORY;
    }
    t->dwKind = REQUESTPOOL_KIND_GET;
    t->dwPort = (uint32_t)ptReq->iHttpPort;
    t->dwTimeoutMs = 20000;
    std::snprintf(t->szHost, sizeof(t->szHost), "%s", ptReq->szHost);
    std::snprintf(t->szUser, sizeof(t->szUser), "%s", ptReq->szUser);
    std::snprintf(t->szPassword, sizeof(t->szPassword), "%s", ptReq->szPassword);
    std::snprintf(t->szPath, sizeof(t->szPath), "/cgi-bin/sysinfo.cgi");
    t->dwUnused = (uint32_t)ptReq->iOption;
    int iSetup = RequestPool_SetupRequest(hReq, *t);
    std::free(t);
    if (iSetup != 0) {
        RequestPool_Release(&hPool);
        return (SCODE)iSetup;
    }
    sc = RequestPool_OpenRequest(hReq, 1);
    if (sc == S_OK) {
        char ach[1024];
        uint32_t dwCount = 0, dwCode = REQUESTPOOL_READ_ALL;
        // A read may bring only part of the reply, so parts are joined until nothing more comes,
        // the code changes or 1023 bytes are in. The last byte is kept for the terminator.
        while (dwCount < sizeof(ach) - 1) {
            uint32_t dwGot = 0;
            RequestPool_ReadData(hReq, (uint8_t *)ach + dwCount, (uint32_t)sizeof(ach) - 1 - dwCount, &dwGot, &dwCode);
            dwCount += dwGot;
            if (dwGot == 0 || dwCode != REQUESTPOOL_READ_ALL)
                break;
        }
        ach[dwCount] = '\0';
        // The parser expects a cleared record.
        std::memset(ptOut, 0, sizeof(*ptOut));
        ModelTable_ParseSysInfo(ach, dwCount, ptOut);
        RequestPool_CloseRequest(hReq);
    }
    RequestPool_ReleaseRequest(hReq);
    RequestPool_Release(&hPool);
    return sc;
}

// Builds a capability record from the series default and the values the device reported. Each bit
// of iMask lets one reported value replace the default, and -1 allows them all. Returns -1 for a
// model under three characters or a series the table does not know.
int CapabilityCache_FromModelTable(const TSysInfoRecord *ptInfo, TDeviceCapability *ptOut, int32_t iMask)
{
    char szSeries[8];
    // The series code is the first three characters and "000": model "AB1234" looks up "AB1000".
    std::snprintf(szSeries, sizeof(szSeries), "%.3s000", ptInfo->szModel);
    if (std::strlen(ptInfo->szModel) < 3 || ModelTable_GetProfile(szSeries, ptOut) != 0)
        return -1;
    uint32_t m = (uint32_t)iMask;
    if ((m & 0x8u) && ptInfo->szRtspAccessName[0] != '\0')
        std::snprintf(ptOut->szVideoUrl, sizeof(ptOut->szVideoUrl), "%.39s", ptInfo->szRtspAccessName);
    // Here and below, a reported 0 counts as not reported and keeps the series value.
    if ((m & 0x100u) && ptInfo->iCameraNumber != 0)
        ptOut->iCameraCount = ptInfo->iCameraNumber;
    if ((m & 0x400u) && ptInfo->iInputNumber != 0)
        ptOut->iDICount = ptInfo->iInputNumber;
    if ((m & 0x800u) && ptInfo->iOutputNumber != 0)
        ptOut->iDOCount = ptInfo->iOutputNumber;
    if ((m & 0x1000u) && ptInfo->iVideoCodec != 0)
        ptOut->iVideoCodec = ptInfo->iVideoCodec;
    if ((m & 0x2000u) && ptInfo->iAudioCodec != 0)
        ptOut->iAudioCodec = ptInfo->iAudioCodec;
    // The profile came back under the series code, so the name is replaced by the device's own
    // key, which CapabilityCache_Store files it under.
    std::memset(ptOut->szName, 0, sizeof(ptOut->szName));
    Key6(ptInfo->szModel, ptOut->szName);
    return 0;
}

// Tries the cache first and asks the device only on a miss. Without a host there is nobody to ask,
// so the look-up's own code is returned. If only the store fails, its code is returned although
// ptOut is already filled.
SCODE CapabilityCache_GetDeviceCapability(const TCapabilityRequest *ptReq, char *pszKey, TDeviceCapability *ptOut)
{
    int iLoad = CapabilityCache_Load(pszKey, ptOut);
    if (iLoad == 0)
        return S_OK;
    if (ptReq->szHost[0] == '\0')
        return (SCODE)iLoad;
    TSysInfoRecord *ptInfo = (TSysInfoRecord *)std::calloc(1, sizeof(TSysInfoRecord));
    if (ptInfo == nullptr)
        return ERR_OUT_OF_MEMORY;
    SCODE sc = CapabilityCache_FetchSysInfo(ptReq, ptInfo);
    // The device must be of the wanted model: key "AB1234" accepts a model "AB1234X", while key
    // "AB12" does not, because its terminator is compared too.
    if (sc == S_OK && std::strncmp(ptInfo->szModel, pszKey, 6) != 0)
        sc = (SCODE)-1;
    if (sc == S_OK) {
        std::memset(ptOut, 0, sizeof(*ptOut));
        if (CapabilityCache_FromModelTable(ptInfo, ptOut, -1) != 0)
            sc = (SCODE)-1;
        else
            sc = (SCODE)CapabilityCache_Store(ptOut);
    }
    std::free(ptInfo);
    return sc;
}

// ---- the background worker (nothing in the program starts one)

struct TCapabilityCacheRec {
    PFCapabilityDone pfDone;
    void *pvUser;
    TOSThread hThread;
    TCapabilityRequest tReq;
};

// Runs one job on the worker thread. The callback gets 2 with the query's code, 1 when no series
// default fits, or 0 with the record.
int32_t CapabilityCache_WorkerRoutine(void *pv)
{
    TCapabilityCacheRec *c = (TCapabilityCacheRec *)pv;
    TSysInfoRecord *ptInfo = (TSysInfoRecord *)std::calloc(1, sizeof(TSysInfoRecord));
    if (ptInfo == nullptr)
        return -1;
    SCODE sc = CapabilityCache_FetchSysInfo(&c->tReq, ptInfo);
    if (sc != S_OK) {
        std::free(ptInfo);
        if (c->pfDone != nullptr)
            c->pfDone(c, c->pvUser, 2, (void *)(uintptr_t)sc);
        return -1;
    }
    TDeviceCapability t = {};
    int r = CapabilityCache_FromModelTable(ptInfo, &t, -1);
    std::free(ptInfo);
    if (r != 0) {
        if (c->pfDone != nullptr)
            c->pfDone(c, c->pvUser, 1, (void *)(intptr_t)r);
        return r;
    }
    CapabilityCache_Store(&t);
    // The record lies on this thread's stack, so the callback must copy what it wants to keep. It
    // is reported whether or not the store succeeded.
    if (c->pfDone != nullptr)
        c->pfDone(c, c->pvUser, 0, &t);
    return 0;
}

// Prepares the object and its thread; no query runs until CapabilityCache_Start. On failure
// *phCache is not written.
int CapabilityCache_Create(TCapabilityCache *phCache, PFCapabilityDone pfDone, void *pvUser)
{
    if (phCache == nullptr)
        return -1;
    TCapabilityCacheRec *c = (TCapabilityCacheRec *)std::calloc(1, sizeof(TCapabilityCacheRec));
    if (c == nullptr)
        return -1;
    c->pfDone = pfDone;
    c->pvUser = pvUser;
    TOSThreadInfo ti = {1u << 20, c, 120, 0, 0, CapabilityCache_WorkerRoutine};
    if (OSThread_Initial(&c->hThread, &ti) != 0) {
        std::free(c);
        return -1;
    }
    *phCache = c;
    return 0;
}

int CapabilityCache_Start(TCapabilityCache c, const TCapabilityRequest *ptReq)
{
    if (c == nullptr || ptReq == nullptr)
        return -1;
    // One job at a time: the running one ends first (its query is bounded).
    OSThread_Join(c->hThread, 0xFFFFFFFFu, nullptr);
    // Copied only after the join, since a running worker still reads the old request. The caller's
    // request may go once this returns.
    c->tReq = *ptReq;
    return OSThread_Start(c->hThread) == 0 ? 0 : -1;
}

int CapabilityCache_Release(TCapabilityCache *phCache)
{
    if (phCache == nullptr || *phCache == nullptr)
        return -1;
    TCapabilityCacheRec *c = *phCache;
    // Waits for a running job, because the worker uses this object up to its last callback.
    OSThread_Join(c->hThread, 0xFFFFFFFFu, nullptr);
    OSThread_Release(&c->hThread);
    std::free(c);
    *phCache = nullptr;
    return 0;
}
