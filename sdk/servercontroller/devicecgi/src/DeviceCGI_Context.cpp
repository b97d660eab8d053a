// Device contexts and their request slots: set-up and tear-down, taking and
// returning slots under the context mutex, the end of an operation, the
// temporary configuration name and the path list of a tree removal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "DeviceCGIPriv.h"

// Manages the life of a device context, its slots and the requests in them. An operation takes a
// slot under the context mutex and creates a request in it; an asynchronous one finishes in
// DeviceCGI_EndOperation, which gives up the request, frees the slot and then notifies. A request
// that ends on the worker is parked in its slot and released when the slot is next taken or the
// device is torn down. A ticket counter rises whenever a request is given up, so older events can
// be told apart. Slots also carry a sorted path list, kept as a ring with a search tree beside it.
#define DCGI_POOL_VERSION 0x02000005u

// Resets what belongs to one operation. The in-use mark, the ticket, the parked request and the
// page buffer outlive it and are left alone. The request handle is only set to null, so the
// request must have been dropped before.
static void ClearSlot(TDeviceCGISlot *s)
{
    s->iKind = 0;
    s->iStep = 0;
    s->dwCount = 0;
    s->hRequest = nullptr;
    s->iResult = 0;
    s->iOpArg = 0;
    s->dwLastRead = 0;
    s->dwPageLen = 0;
    std::free(s->pchExtraBuffer);
    s->pchExtraBuffer = nullptr;
    DeviceCGI_ClearPathList(s);
}

// Slot fields such as ptPaths, pchPage and hParked are not set here, so the record must already be
// zeroed when it comes in.
void DeviceCGI_InitContext(TDeviceCGIContext *c)
{
    std::memset(&c->tCap, 0, sizeof(c->tCap));
    c->szFirmware[0] = '\0';
    if (DeviceCGI_MakeTempConfigPath(c->szTempConfig) != S_OK)
        c->szTempConfig[0] = '\0';  // every file operation then fails cleanly
    c->iHttpPort = 80;
    c->iFtpPort = 21;
    c->iTimeoutMs = 60000;
    c->pfNotify = nullptr;
    c->pvUser = nullptr;
    c->pfProgress = nullptr;
    c->pvProgressUser = nullptr;
    c->hPool = nullptr;
    c->iConnectMode = 0;
    c->iOption = 0;
    c->bReleasing = 0;
    c->bCancel = 0;
    c->bInUse = 0;
    c->bAbort = 0;
    c->bCancellable = 1;
    c->bUpgradeRunning = 0;
    c->bResetAfterUpgrade = 0;
    c->iRestartWaitS = 0;
    c->bWholeImage = 0;
    c->bSkipRestartWait = 0;
    OSMutex_Initial(&c->hLock);
    for (int i = 0; i < DCGI_SLOTS; ++i) {
        c->atSlots[i].ptCtx = c;
        // The slot points into its own context, so a context must stay at its address and cannot
        // be copied. The capacity is one below the buffer's size.
        c->atSlots[i].pchData = c->atSlots[i].achInline;
        c->atSlots[i].iCapacity = DCGI_INLINE_SIZE - 1;
    }
    c->tExtra.ptCtx = c;
    c->tExtra.pchData = c->achExtra;
    c->tExtra.iCapacity = DCGI_EXTRA_SIZE - 1;
    c->pszDisplayModel = c->szModel;
}

void DeviceCGI_ReleaseContext(TDeviceCGIContext *c)
{
    // Set before any request is dropped, so that an operation ending during the tear-down no
    // longer calls the client back.
    c->bReleasing = 1;
    if (c->tExtra.bInUse)
        DeviceCGI_DropRequest(&c->tExtra);
    for (int i = 0; i < DCGI_SLOTS; ++i)
        if (c->atSlots[i].bInUse)
            DeviceCGI_DropRequest(&c->atSlots[i]);
    // The extra round, with i equal to DCGI_SLOTS, stands for the extra slot. Parked requests
    // belong to the pool and must go before it does.
    for (int i = 0; i <= DCGI_SLOTS; ++i)
        DeviceCGI_ReleaseParked(i < DCGI_SLOTS ? &c->atSlots[i] : &c->tExtra);
    if (c->szTempConfig[0] != '\0')
        unlink(c->szTempConfig);
    if (c->hPool != nullptr)
        RequestPool_Release(&c->hPool);
    for (int i = 0; i < DCGI_SLOTS; ++i) {
        ClearSlot(&c->atSlots[i]);
        std::free(c->atSlots[i].pchPage);
        c->atSlots[i].pchPage = nullptr;
    }
    ClearSlot(&c->tExtra);
    std::free(c->tExtra.pchPage);
    c->tExtra.pchPage = nullptr;
    // The mutex goes last, because dropping and unparking requests above still lock it.
    OSMutex_Release(&c->hLock);
}

SCODE DeviceCGI_CreateRequestPool(TDeviceCGIContext *c, uintptr_t uWord1, uintptr_t uWord2)
{
    // An existing pool is replaced, so none of its requests may still be held in a slot.
    if (c->hPool != nullptr)
        RequestPool_Release(&c->hPool);
    return RequestPool_Initial(&c->hPool, (const char *)uWord1, (const char *)uWord2, DCGI_POOL_VERSION);
}

static TDeviceCGISlot *Take(TDeviceCGISlot *s)
{
    // The caller must hold the context mutex; otherwise two threads could find the same slot free.
    s->bInUse = 1;
    ClearSlot(s);
    return s;
}

// Takes the handle out under the mutex but releases it outside. Two callers can therefore never
// release the same one, and a release that waits for an FTP client thread does not block others
// who need the mutex.
void DeviceCGI_ReleaseParked(TDeviceCGISlot *s)
{
    OSMutex_Lock(s->ptCtx->hLock);
    TPoolRequest h = s->hParked;
    s->hParked = nullptr;
    OSMutex_Unlock(s->ptCtx->hLock);
    if (h != nullptr) {
        RequestPool_ReleaseRequest(h);
        s->dwTicket.fetch_add(1);  // its late events are older than anything the slot starts now
    }
}

// Gives null when every ordinary slot is busy; it does not wait for one.
TDeviceCGISlot *DeviceCGI_AcquireSlot(TDeviceCGIContext *c)
{
    TDeviceCGISlot *ptFound = nullptr;
    OSMutex_Lock(c->hLock);
    for (int i = 0; i < DCGI_SLOTS && ptFound == nullptr; ++i) {
        if (!c->atSlots[i].bInUse) {
            ptFound = Take(&c->atSlots[i]);
            // ClearSlot frees the extra buffer but does not touch pchData, so the pointer is set
            // back to the inline buffer here.
            ptFound->pchData = ptFound->achInline;
            ptFound->iCapacity = DCGI_INLINE_SIZE - 1;
        }
    }
    OSMutex_Unlock(c->hLock);
    // Called after the unlock, since it takes the same mutex itself.
    if (ptFound != nullptr)
        DeviceCGI_ReleaseParked(ptFound);
    return ptFound;
}

TDeviceCGISlot *DeviceCGI_AcquireExtraSlot(TDeviceCGIContext *c)
{
    TDeviceCGISlot *ptFound = nullptr;
    OSMutex_Lock(c->hLock);
    if (!c->tExtra.bInUse)
        ptFound = Take(&c->tExtra);
    OSMutex_Unlock(c->hLock);
    if (ptFound != nullptr)
        DeviceCGI_ReleaseParked(ptFound);
    return ptFound;
}

// Only forgets the request handle, so a request still held has to be dropped first. The in-use
// mark is cleared last, within the mutex, so nobody can take a slot that is half cleaned. The slot
// must not be used after this call.
void DeviceCGI_ReleaseSlot(TDeviceCGISlot *s)
{
    TDeviceCGIContext *c = s->ptCtx;
    OSMutex_Lock(c->hLock);
    s->hRequest = nullptr;
    s->iKind = 0;
    std::free(s->pchExtraBuffer);
    s->pchExtraBuffer = nullptr;
    DeviceCGI_ClearPathList(s);
    s->bInUse = 0;
    OSMutex_Unlock(c->hLock);
}

// The handle changes under the context mutex: a cancel from another thread
// aborts the extra slot's request under it and must never see a released one.
int DeviceCGI_CreateSlotRequest(TDeviceCGIContext *c, TDeviceCGISlot *s)
{
    // The request is created outside the mutex and only stored under it. On failure the slot keeps
    // the handle it had.
    TPoolRequest h = nullptr;
    int r = RequestPool_CreateRequest(c->hPool, &h);
    if (r != 0)
        return r;
    OSMutex_Lock(c->hLock);
    s->hRequest = h;
    OSMutex_Unlock(c->hLock);
    return 0;
}

void DeviceCGI_DropRequest(TDeviceCGISlot *s)
{
    TDeviceCGIContext *c = s->ptCtx;
    TPoolRequest h = nullptr;
    // Without a context or mutex there is no other thread to guard against, and the handle is
    // taken directly.
    if (c != nullptr && c->hLock != nullptr) {
        OSMutex_Lock(c->hLock);
        h = s->hRequest;
        s->hRequest = nullptr;
        OSMutex_Unlock(c->hLock);
    } else {
        h = s->hRequest;
        s->hRequest = nullptr;
    }
    if (h != nullptr)
        RequestPool_ReleaseRequest(h);
    // The ticket rises even when there was no request, so events still queued for the slot become
    // outdated in either case.
    s->dwTicket.fetch_add(1);
}

// The slot is free before the callback runs, so the callback may start the next operation at once,
// even in the same slot. Nothing may touch s after the release; the context pointer is fetched
// beforehand for that reason.
void DeviceCGI_EndOperation(TDeviceCGISlot *s, uint32_t dwCode, uint32_t dwSub, void *pvData)
{
    TDeviceCGIContext *c = s->ptCtx;
    if (s->hRequest != nullptr && DeviceCGI_IsWorkerThread(c->ptOwner)) {
        // Releasing an FTP request waits for its client thread: not on the worker every device shares.
        TPoolRequest hOld = nullptr;
        OSMutex_Lock(c->hLock);
        // A slot has room for one parked request, so an older one is taken out and released below.
        hOld = s->hParked;
        s->hParked = s->hRequest;
        s->hRequest = nullptr;
        OSMutex_Unlock(c->hLock);
        if (hOld != nullptr)
            RequestPool_ReleaseRequest(hOld);
        s->dwTicket.fetch_add(1);
    }
    // On the worker the handle has already been parked, and this only raises the ticket again; on
    // other threads it releases the request.
    DeviceCGI_DropRequest(s);
    DeviceCGI_ReleaseSlot(s);
    if (c->pfNotify != nullptr && !c->bReleasing)
        c->pfNotify(c, c->pvUser, dwCode, dwSub, pvData);
}

SCODE DeviceCGI_MakeTempConfigPath(char *pszPath)
{
    return ConfigFile_MakeTempPath(pszPath, "cfg");
}

// Files before folders; inside a group byte order, except that a path comes after every path
// it is a proper prefix of, so that an entry always comes before the folders holding it. The end
// of a path thus sorts after every byte: a real order, which the search tree needs.
static bool PathBefore(const TDeviceCGIPathEntry *a, const TDeviceCGIPathEntry *b)
{
    if (a->bDirectory != b->bDirectory)
        return a->bDirectory < b->bDirectory;
    // Compared as unsigned bytes, so that a byte above 127 sorts after the ASCII characters
    // whatever the sign of char.
    const unsigned char *p = (const unsigned char *)a->szPath, *q = (const unsigned char *)b->szPath;
    for (; *p != '\0' && *p == *q; ++p, ++q) {
    }
    // For "/a/b" against "/a" the loop stops with p at the slash and q at the end, so the result
    // is true and "/a/b" comes first. With the arguments swapped it is false, and two equal paths
    // give false both ways.
    if (*p == '\0' || *q == '\0')
        return *q == '\0' && *p != '\0';  // the longer one first; equal paths keep their order
    return *p < *q;
}

struct TPathOrder {
    bool operator()(const TDeviceCGIPathEntry *a, const TDeviceCGIPathEntry *b) const { return PathBefore(a, b); }
};

// Holds pointers to the entries of the ring, which owns them. A multiset is used because the same
// path may be entered twice.
struct TDeviceCGIPathIndex {
    std::multiset<TDeviceCGIPathEntry *, TPathOrder> set;
};

// The tree finds the place without walking the ring, and the neighbour it yields tells where to
// link. Afterwards both hold the same entries in the same order.
int DeviceCGI_InsertPathEntry(int32_t bDirectory, const char *pszPath, TDeviceCGISlot *s)
{
    // Checked first, so that the copy below cannot cut a path and name a different file.
    if (std::strlen(pszPath) >= DCGI_PATH_SIZE)
        return (int)DEVICECGI_E_PATH_LONG;
    TDeviceCGIPathEntry *e = (TDeviceCGIPathEntry *)std::calloc(1, sizeof(TDeviceCGIPathEntry));
    if (e == nullptr)
        return (int)ERR_OUT_OF_MEMORY;
    e->bDirectory = bDirectory ? 1 : 0;
    std::snprintf(e->szPath, sizeof(e->szPath), "%s", pszPath);
    try {
        if (s->ptPaths == nullptr)
            s->ptPathIndex = new TDeviceCGIPathIndex;  // an empty list has no index
        auto &set = s->ptPathIndex->set;
        // Gives the first entry that sorts after the new one, so equal paths stay in order of
        // arrival. With file "/a/b" and folder "/d" in the list, a new file "/a" gets "/d" here
        // and is linked between the two.
        auto it = set.upper_bound(e);
        TDeviceCGIPathEntry *h = s->ptPaths;
        // The insert can throw, so it comes before the ring is changed; a failure then leaves the
        // ring as it was.
        set.insert(it, e);
        if (h == nullptr) {
            e->ptNext = e->ptPrev = e;
            s->ptPaths = e;
            return 0;
        }
        TDeviceCGIPathEntry *ptBefore = it == set.end() ? h : *it;  // the end of the list: before the head
        e->ptNext = ptBefore;
        e->ptPrev = ptBefore->ptPrev;
        ptBefore->ptPrev->ptNext = e;
        ptBefore->ptPrev = e;
        // The head is also the neighbour when the new entry goes to the end, and then it must stay
        // the head. Only an entry that sorts before it takes its place.
        if (it != set.end() && ptBefore == h)
            s->ptPaths = e;
        return 0;
    } catch (const std::bad_alloc &) {
        // The list is still empty, so an index made by this call is removed again: list and index
        // exist only together.
        if (s->ptPaths == nullptr) {
            delete s->ptPathIndex;
            s->ptPathIndex = nullptr;
        }
        std::free(e);
        return (int)ERR_OUT_OF_MEMORY;
    }
}

// Removes the first entry and returns -1 on an empty list. The caller must read or copy the path
// beforehand, as the entry is freed here.
int DeviceCGI_PopPathEntry(TDeviceCGISlot *s)
{
    TDeviceCGIPathEntry *h = s->ptPaths;
    if (h == nullptr)
        return -1;
    auto &set = s->ptPathIndex->set;
    // Equal paths form a range in the tree, so the pointer is compared to erase this very entry.
    // Erasing a twin would leave a pointer to freed memory behind.
    auto range = set.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
        if (*it == h) {
            set.erase(it);
            break;
        }
    // An entry linked to itself is the last one, and the index goes with it.
    if (h->ptNext == h) {
        s->ptPaths = nullptr;
        delete s->ptPathIndex;
        s->ptPathIndex = nullptr;
    } else {
        h->ptPrev->ptNext = h->ptNext;
        h->ptNext->ptPrev = h->ptPrev;
        s->ptPaths = h->ptNext;
    }
    std::free(h);
    return 0;
}

void DeviceCGI_ClearPathList(TDeviceCGISlot *s)
{
    while (DeviceCGI_PopPathEntry(s) == 0) {
    }
}

void DeviceCGI_UpperCase(char *psz)
{
    // Changes only the ASCII letters a to z, in place and independent of the locale; a null
    // pointer is accepted.
    for (; psz != nullptr && *psz != '\0'; ++psz)
        if (*psz >= 'a' && *psz <= 'z')
            *psz = (char)(*psz - 'a' + 'A');
}

void DeviceCGI_TrimLineEnd(char *psz)
{
    ConfigFile_TrimLineEnd(psz);
}

// Takes the later of the two separators, so "dir\sub/fw.bin" gives "fw.bin". A name without a
// separator is returned whole, and a path ending in one gives an empty string. The result points
// into the argument.
const char *DeviceCGI_FileNamePart(const char *psz)
{
    const char *a = std::strrchr(psz, '/');
    const char *b = std::strrchr(psz, '\\');
    const char *p = a > b ? a : b;
    return p != nullptr ? p + 1 : psz;
}

int DeviceCGI_AlwaysOne(void)
{
    return 1;
}

int DeviceCGI_AlwaysZero(void)
{
    return 0;
}
