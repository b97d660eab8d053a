// The blocking HTTPS forms: the command on the main connection, the send
// and read on a connection slot with its handle for the rest of a long
// reply, the open and the load. All run on the caller's thread; each TLS
// call is bounded by the device time-out. Codes: ERR_INVALID_ARG,
// ERR_INVALID_HANDLE, SC_E_NOT_CONNECTED, SC_E_NO_HTTPS_SLOT,
// SC_E_HTTPS_TOO_LARGE, SC_E_REPLY_LENGTH, the header check's SMOHTTP_E_*,
// the TLS layer's codes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ServerControllerHttps.h"

// Carries one HTTPS exchange through on the calling thread: connect, send and judge the header,
// read the body, shut down. Simple commands and the open share the main connection and take turns
// under hMainLock; reads and loads each take a numbered connection slot and can run beside them. A
// deadline is fixed before connecting, so connect time counts against the reply. When a reply is
// longer than the buffer, slot and reader can pass into a handle that ScHttps_ReadHandle continues
// and ScHttps_CloseHandle ends. Parameter text from the open and the load goes into the device's
// cache.
#define SC_OPEN_PATH "/cgi-bin/admin/getparam_cache.cgi"

// A valid device set up for plain HTTP also counts as an invalid handle here. *pptDev is null
// after any failure.
SCODE ScHttps_Device(TServerControllerDevInfo *ptDevice, TServerControllerDevRec **pptDev)
{
    *pptDev = ServerController_DevRec(ptDevice);
    if (*pptDev == nullptr || !(*pptDev)->tConnect.bUseSSL) {
        *pptDev = nullptr;
        return ERR_INVALID_HANDLE;
    }
    return S_OK;
}

// Returns null when memory runs out. The caller frees the reader with std::free, unless it passes
// it on to a handle.
TScHttpsReader *ScHttps_NewReader(TServerControllerDevRec *ptDev, TSSLSocket hConn, uint64_t qwDeadlineMs)
{
    TScHttpsReader *ptReader = (TScHttpsReader *)OSMem_Alloc(sizeof(TScHttpsReader));
    if (ptReader != nullptr)
        ScHttpsReader_Init(ptReader, hConn, ScHttps_Timeout(ptDev), qwDeadlineMs);
    return ptReader;
}

// GETs a text of unknown size, growing by SC_PARAM_TEXT_STEP up to SC_PARAM_TEXT_MAX. *pdwSize
// receives the reader's last output, which ScHttps_SendRead calls the text size; the byte count
// lands in dwRead and is dropped. On success the text belongs to the caller.
SCODE ScHttps_FetchText(TServerControllerDevRec *ptDev, TSSLSocket hConn, const char *pszCommand, uint64_t qwDeadlineMs,
                        uint8_t **ppbyText, uint32_t *pdwSize)
{
    TScHttpsReader *ptReader = ScHttps_NewReader(ptDev, hConn, qwDeadlineMs);
    if (ptReader == nullptr)
        return ERR_OUT_OF_MEMORY;
    uint32_t dwLength = 0, bHasLength = 0, dwRead = 0;
    SCODE sc = SSLCommonFunc_SendRequest(ptDev, hConn, 0, pszCommand, ptReader, &dwLength, &bHasLength);
    if (sc == S_OK)
        sc = ScHttpsReader_ReadAll(ptReader, SC_PARAM_TEXT_STEP, SC_PARAM_TEXT_MAX, ppbyText, &dwRead, pdwSize);
    std::free(ptReader);
    return sc;
}

SCODE ScHttps_OpenSlot(TServerControllerDevRec *ptDev, uint32_t *pdwIndex, TSSLSocket *phConn)
{
    uint32_t dwIndex = SSLCommonFunc_GetFreeConnectionSlot(ptDev);
    // The index is unsigned, so "none free" comes back as -1 converted to the largest value.
    if (dwIndex == (uint32_t)-1)
        return SC_E_NO_HTTPS_SLOT;
    TSSLSocket hConn = nullptr;
    SCODE sc = SSLCommonFunc_CreateConnection(ptDev, &hConn);
    if (sc == S_OK) {
        OSMutex_Lock(ServerController_DevMutex(ptDev));
        // Stored before the connect, so a failed connect leaves the connection in its slot and the
        // slot's release is the one clean-up step. This function does not release hConn itself.
        ptDev->tHttps.ahConn[dwIndex] = hConn;
        ptDev->tHttps.adwConnState[dwIndex] = SC_CONN_OPEN;
        OSMutex_Unlock(ServerController_DevMutex(ptDev));
        // Runs outside the mutex, because it can last a whole time-out and the mutex serves every
        // device of the core.
        sc = SSLSocket_Connect(hConn, ScHttps_Timeout(ptDev));
    }
    if (sc == S_OK) {
        *pdwIndex = dwIndex;
        *phConn = hConn;
    } else {
        SSLCommonFunc_ReleaseConnectionSlot(ptDev, dwIndex);
    }
    return sc;
}

// Ends a slot from ScHttps_OpenSlot. The connection is looked up under the mutex but shut down
// outside it, as the shutdown may take up to the time-out.
void ScHttps_CloseSlot(TServerControllerDevRec *ptDev, uint32_t dwIndex)
{
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    TSSLSocket hConn = ptDev->tHttps.ahConn[dwIndex];
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    if (hConn != nullptr)
        SSLSocket_Shutdown(hConn, ScHttps_Timeout(ptDev));
    SSLCommonFunc_ReleaseConnectionSlot(ptDev, dwIndex);
}

// Connects the main connection to the device's present address (the
// settings may have changed since it was made).
static SCODE ConnectMain(TServerControllerDevRec *ptDev)
{
    SCODE sc = S_OK;
    // The connection object is kept between calls and created only when missing. The caller must
    // hold hMainLock, since this both creates and readdresses the shared connection.
    if (ptDev->tHttps.hMainConn == nullptr)
        sc = SSLCommonFunc_CreateConnection(ptDev, &ptDev->tHttps.hMainConn);
    if (sc == S_OK) {
        // A port of 8443 is used as given; 0 or a negative one becomes 443.
        TSSLAddress tAddress = {ptDev->tConnect.szHost,
                                (uint32_t)(ptDev->tConnect.iHttpPort > 0 ? ptDev->tConnect.iHttpPort : 443),
                                ScHttps_Timeout(ptDev)};
        sc = SSLSocket_SetAddress(ptDev->tHttps.hMainConn, &tAddress);
    }
    if (sc == S_OK)
        sc = SSLSocket_Connect(ptDev->tHttps.hMainConn, ScHttps_Timeout(ptDev));
    return sc;
}

// Judges the reply by its header alone and reads no body. The connection is shut down after each
// command, while the object stays for the next one.
SCODE ServerController_SendHttpsCommand(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost)
{
    if (pszCommand == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = ScHttps_Device(ptDevice, &ptDev);
    if (sc != S_OK)
        return sc;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    // Taken before the lock, so time spent waiting for another command on the main connection
    // counts against this one.
    uint64_t qwDeadline = ScHttps_DeadlineFrom(ScHttps_Timeout(ptDev));
    OSMutex_Lock(ptDev->tHttps.hMainLock);
    sc = ConnectMain(ptDev);
    if (sc == S_OK) {
        TScHttpsReader *ptReader = ScHttps_NewReader(ptDev, ptDev->tHttps.hMainConn, qwDeadline);
        uint32_t dwLength = 0, bHasLength = 0;
        sc = ptReader == nullptr ? ERR_OUT_OF_MEMORY
                                 : SSLCommonFunc_SendRequest(ptDev, ptDev->tHttps.hMainConn, bPost, pszCommand,
                                                             ptReader, &dwLength, &bHasLength);
        std::free(ptReader);
        SSLSocket_Shutdown(ptDev->tHttps.hMainConn, ScHttps_Timeout(ptDev));
    }
    OSMutex_Unlock(ptDev->tHttps.hMainLock);
    return sc;
}

// Example with *pdwSize 1000. A reply of 800 is read whole and *pdwSize becomes 800. One of 2500
// with pptHandle given fills the 1000 bytes and leaves 1500 to the handle; without pptHandle
// nothing is read and *pdwSize becomes 2500. Both long cases return SC_E_HTTPS_TOO_LARGE, so a
// non-null handle is what tells them apart.
SCODE ScHttps_SendRead(TServerControllerDevRec *ptDev, const char *pszCommand, int32_t bPost, char *pszBuffer,
                       uint32_t *pdwSize, TServerControllerRequest **pptHandle)
{
    if (pptHandle != nullptr)
        *pptHandle = nullptr;
    uint64_t qwDeadline = ScHttps_DeadlineFrom(ScHttps_Timeout(ptDev));
    uint32_t dwIndex = 0;
    TSSLSocket hConn = nullptr;
    SCODE sc = ScHttps_OpenSlot(ptDev, &dwIndex, &hConn);
    if (sc != S_OK)
        return sc;
    TScHttpsReader *ptReader = ScHttps_NewReader(ptDev, hConn, qwDeadline);
    uint32_t dwLength = 0, bHasLength = 0;
    int bKeep = 0;
    sc = ptReader == nullptr
             ? ERR_OUT_OF_MEMORY
             : SSLCommonFunc_SendRequest(ptDev, hConn, bPost, pszCommand, ptReader, &dwLength, &bHasLength);
    if (sc == S_OK && !bHasLength) {
        // The length is known only at the end: read it all, then judge its size.
        uint8_t *pbyText = nullptr;
        uint32_t dwTextSize = 0;
        sc = ScHttpsReader_ReadAll(ptReader, SC_PARAM_TEXT_STEP, SC_PARAM_TEXT_MAX, &pbyText, &dwLength, &dwTextSize);
        if (sc == S_OK && dwLength <= *pdwSize) {
            // Zeroing first terminates a reply shorter than the buffer; one of exactly *pdwSize
            // bytes fills it with no zero at the end.
            std::memset(pszBuffer, 0, *pdwSize);
            std::memcpy(pszBuffer, pbyText, dwLength);
        } else if (sc == S_OK) {
            sc = SC_E_HTTPS_TOO_LARGE;
        }
        // Also set when the reply was too large, so the caller learns the size it needs. No handle
        // is made on this path, as the whole body has already been read.
        if (sc == S_OK || sc == SC_E_HTTPS_TOO_LARGE)
            *pdwSize = dwLength;
        std::free(pbyText);
    } else if (sc == S_OK && dwLength <= *pdwSize) {
        sc = SSLCommonFunc_ReadBytes(ptReader, dwLength, pszBuffer, *pdwSize, nullptr);
        if (sc == S_OK)
            *pdwSize = dwLength;
    } else if (sc == S_OK && pptHandle != nullptr) {
        // Allocated before the buffer is filled, so running out of memory is noticed before the
        // first part is read.
        TServerControllerRequest *ptHandle =
            (TServerControllerRequest *)OSMem_AllocZeroed(sizeof(TServerControllerRequest));
        sc = ptHandle != nullptr ? SSLCommonFunc_ReadBytes(ptReader, *pdwSize, pszBuffer, *pdwSize, nullptr)
                                 : ERR_OUT_OF_MEMORY;
        if (sc == S_OK) {
            ptHandle->dwMagic = SC_REQUEST_MAGIC_HTTPS;
            ptHandle->dwRemaining = dwLength - *pdwSize;
            ptHandle->dwConnIndex = dwIndex;
            ptHandle->ptDevice = ptDev;
            ptHandle->ptReader = ptReader;  // holds body bytes already taken in with the header
            // Ownership has moved to the handle; without this the free below would take the reader
            // away from it.
            ptReader = nullptr;
            *pptHandle = ptHandle;
            // Keeps the slot and its connection open for the handle.
            bKeep = 1;
            sc = SC_E_HTTPS_TOO_LARGE;
        } else {
            std::free(ptHandle);
        }
    } else if (sc == S_OK) {
        *pdwSize = dwLength;
        sc = SC_E_HTTPS_TOO_LARGE;
    }
    std::free(ptReader);
    if (!bKeep)
        ScHttps_CloseSlot(ptDev, dwIndex);
    return sc;
}

SCODE ServerController_SendHttpsCommandRead(TServerControllerDevInfo *ptDevice, const char *pszCommand, int32_t bPost,
                                            char *pszBuffer, uint32_t *pdwSize, TServerControllerRequest **pptHandle)
{
    // *pdwSize is both input and output: the buffer's capacity on entry, which must not be 0, and
    // the reply's size afterwards.
    if (pszBuffer == nullptr || pdwSize == nullptr || *pdwSize == 0 || pszCommand == nullptr)
        return ERR_INVALID_ARG;
    TServerControllerDevRec *ptDev = nullptr;
    SCODE sc = ScHttps_Device(ptDevice, &ptDev);
    if (sc != S_OK)
        return sc;
    if (!ScDev_IsConnected(ptDev))
        return SC_E_NOT_CONNECTED;
    return ScHttps_SendRead(ptDev, pszCommand, bPost, pszBuffer, pdwSize, pptHandle);
}

// An HTTPS handle's device, or null.
static TServerControllerDevRec *HandleDevice(TServerControllerRequest *ptHandle)
{
    // The index is checked because it is used directly on the connection array.
    if (ptHandle->ptDevice == nullptr || ptHandle->dwConnIndex >= SC_HTTPS_SLOTS)
        return nullptr;
    return ServerController_DevRec(&ptHandle->ptDevice->tBase);
}

// Fetches the part that ScHttps_SendRead or the asynchronous send left unread. The connection is
// shut down whatever the read gave and dwRemaining is not lowered, so a handle serves one read and
// the buffer should take all that is left.
SCODE ScHttps_ReadHandle(TServerControllerRequest *ptHandle, char *pszBuffer, uint32_t dwSize, uint32_t *pdwRead)
{
    TServerControllerDevRec *ptDev = HandleDevice(ptHandle);
    if (ptDev == nullptr || ptHandle->ptReader == nullptr)
        return ERR_INVALID_HANDLE;
    OSMutex_Lock(ServerController_DevMutex(ptDev));
    TSSLSocket hConn = ptDev->tHttps.ahConn[ptHandle->dwConnIndex];
    OSMutex_Unlock(ServerController_DevMutex(ptDev));
    // An empty slot means that the connection behind the handle is gone.
    if (hConn == nullptr)
        return ERR_INVALID_HANDLE;
    // The rest of the reply is a request of its own for the deadline.
    TScHttpsReader *ptReader = ptHandle->ptReader;
    ptReader->qwDeadlineMs = ScHttps_DeadlineFrom(ScHttps_Timeout(ptDev));
    SCODE sc = SSLCommonFunc_ReadBytes(ptReader, ptHandle->dwRemaining, pszBuffer, dwSize, pdwRead);
    SSLSocket_Shutdown(hConn, ScHttps_Timeout(ptDev));
    return sc;
}

// Releases the kept slot, then the reader, then the handle. It is needed after ScHttps_ReadHandle
// too, which shuts the connection down but keeps the slot.
SCODE ScHttps_CloseHandle(TServerControllerRequest *ptHandle)
{
    TServerControllerDevRec *ptDev = HandleDevice(ptHandle);
    if (ptDev == nullptr)
        return ERR_INVALID_HANDLE;
    SSLCommonFunc_ReleaseConnectionSlot(ptDev, ptHandle->dwConnIndex);
    std::free(ptHandle->ptReader);
    ptHandle->dwMagic = 0;
    std::free(ptHandle);
    return S_OK;
}

// The open's exchange on the main connection; the text replaces the cache.
static SCODE OpenExchange(TServerControllerDevRec *ptDev)
{
    // The path has 33 characters, so its sizeof is 34. With the question mark, a longest query of
    // SC_CAPABILITY_QUERY_SIZE - 1 and the terminator, 34 + SC_CAPABILITY_QUERY_SIZE bytes are
    // used and one is spare.
    char szCommand[sizeof(SC_OPEN_PATH) + SC_CAPABILITY_QUERY_SIZE + 1];
    std::snprintf(szCommand, sizeof(szCommand), "%s?%s", SC_OPEN_PATH, ptDev->szCapabilityQuery);
    // A failure here skips the connect and the fetch, yet the code still passes through the lock
    // and the common end.
    SCODE sc = SSLCommonFunc_StartCleanup(ptDev);
    uint8_t *pbyText = nullptr;
    uint32_t dwSize = 0;
    uint64_t qwDeadline = ScHttps_DeadlineFrom(ScHttps_Timeout(ptDev));
    OSMutex_Lock(ptDev->tHttps.hMainLock);
    if (sc == S_OK)
        sc = ConnectMain(ptDev);
    if (sc == S_OK) {
        sc = ScHttps_FetchText(ptDev, ptDev->tHttps.hMainConn, szCommand, qwDeadline, &pbyText, &dwSize);
        SSLSocket_Shutdown(ptDev->tHttps.hMainConn, ScHttps_Timeout(ptDev));
    }
    // After a failed open the main connection is thrown away, so the next ConnectMain starts with
    // a new one.
    if (sc != S_OK && ptDev->tHttps.hMainConn != nullptr)
        SSLSocket_Release(&ptDev->tHttps.hMainConn);
    OSMutex_Unlock(ptDev->tHttps.hMainLock);
    // The cache takes over pbyText, so it is not freed here. The final 0 differs from the 1 in
    // ScHttps_LoadText, which lets pending changes lapse.
    if (sc == S_OK)
        ScPlain_AdoptText(ptDev, pbyText, dwSize, 0);
    return sc;
}

// Same exchange as ScHttps_OpenInWorker; the two differ only in the last argument of
// ScPlain_FinishOpen, 1 here and 0 on a worker.
SCODE ScHttps_Open(TServerControllerDevRec *ptDev, char *pszBuffer, uint32_t dwSize)
{
    SCODE sc = OpenExchange(ptDev);
    if (sc == S_OK)
        sc = ScPlain_FinishOpen(ptDev, pszBuffer, dwSize, 1);
    return sc;
}

// Worker side of the asynchronous open (ServerController_HttpsAsync.cpp).
SCODE ScHttps_OpenInWorker(TServerControllerDevRec *ptDev, char *pszModel, uint32_t dwSize)
{
    SCODE sc = OpenExchange(ptDev);
    if (sc == S_OK)
        sc = ScPlain_FinishOpen(ptDev, pszModel, dwSize, 0);
    return sc;
}

// Uses a connection slot instead of the main connection, so a load need not wait for a command
// that holds hMainLock.
SCODE ScHttps_LoadText(TServerControllerDevRec *ptDev, const char *pszCommand)
{
    uint64_t qwDeadline = ScHttps_DeadlineFrom(ScHttps_Timeout(ptDev));
    uint32_t dwIndex = 0;
    TSSLSocket hConn = nullptr;
    SCODE sc = ScHttps_OpenSlot(ptDev, &dwIndex, &hConn);
    if (sc != S_OK)
        return sc;
    uint8_t *pbyText = nullptr;
    uint32_t dwSize = 0;
    sc = ScHttps_FetchText(ptDev, hConn, pszCommand, qwDeadline, &pbyText, &dwSize);
    // Closed whether or not the fetch worked, and before the text is adopted, so the slot is free
    // for others sooner.
    ScHttps_CloseSlot(ptDev, dwIndex);
    // The cache now shows the device's values: older changes no longer apply.
    if (sc == S_OK)
        ScPlain_AdoptText(ptDev, pbyText, dwSize, 1);
    return sc;
}

SCODE ScHttps_Load(TServerControllerDevRec *ptDev, const char *pszCommand)
{
    return ScHttps_LoadText(ptDev, pszCommand);
}
