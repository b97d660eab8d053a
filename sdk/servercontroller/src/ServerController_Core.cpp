// The controller object: creation with its device slot array, release of
// every device left in it, the version record and the code texts.
// Does not block except for the device releases. Codes: ERR_INVALID_ARG,
// ERR_INVALID_HANDLE, ERR_VERSION_MISMATCH, ERR_OUT_OF_MEMORY, a device
// release's failure.
#include <cstdlib>

#include "oslayer/OSFault.h"
#include "servercontroller/ServerController.h"
#include "ServerControllerDevInfo.h"

// Keeps a controller and its table of device pointers in one zeroed heap block, so a single free()
// ends both. The magic number, written once the mutex exists, is what the release tests before it
// goes further, and the mutex guards each look at the table. The caller's pointer changes only
// when creation or release has fully succeeded. The version and code-text functions need no
// controller.
SCODE ServerController_CreateCore(TServerControllerCore **pptCore, TSchedulerAgent *hScheAgent, uint32_t dwSlotCount,
                                  int32_t iReserved, const uint16_t awVersion[4])
{
    if (pptCore == nullptr || awVersion == nullptr || dwSlotCount == 0 || iReserved != 0)
        return ERR_INVALID_ARG;
    // The first number must be 1 and the second at most 4: {1, 2} passes, {1, 5} and {2, 0} are
    // refused. The last two are not looked at.
    if (awVersion[0] != 1 || awVersion[1] > 4)
        return ERR_VERSION_MISMATCH;
    SCODE sc = S_OK;
    // The slot array sits straight after the record: with 8-byte pointers, 16 slots add 128 bytes.
    // The zero fill makes each slot start as null, which the release takes as empty.
    size_t sizBytes = sizeof(TServerControllerCoreRec) + (size_t)dwSlotCount * sizeof(TServerControllerDevRec *);
    TServerControllerCoreRec *ptCore = (TServerControllerCoreRec *)OSMem_AllocZeroed(sizBytes);
    if (ptCore == nullptr)
        sc = ERR_OUT_OF_MEMORY;
    if (sc == S_OK) {
        int iMutex = OSMutex_Initial(&ptCore->tBase.hMutex);
        // Result 2 becomes the driver's out-of-memory code; other failures go out as they came.
        if (iMutex != 0)
            sc = iMutex == 2 ? ERR_OUT_OF_MEMORY : (SCODE)iMutex;
    }
    if (sc == S_OK) {
        ptCore->tBase.dwMagic = SERVERCONTROLLER_CORE_MAGIC;
        ptCore->tBase.dwSlotCount = dwSlotCount;
        ptCore->tBase.hScheAgent = hScheAgent;
        ptCore->pptSlot = (TServerControllerDevRec **)(ptCore + 1);
        *pptCore = &ptCore->tBase;
    } else {
        std::free(ptCore);
    }
    return sc;
}

// Stops at the first device that fails to release. The controller, its mutex and *pptCore then
// stay in place, so the caller still holds a handle for another try.
SCODE ServerController_ReleaseCore(TServerControllerCore **pptCore)
{
    if (pptCore == nullptr || *pptCore == nullptr || (*pptCore)->dwMagic != SERVERCONTROLLER_CORE_MAGIC)
        return ERR_INVALID_HANDLE;
    TServerControllerCoreRec *ptCore = (TServerControllerCoreRec *)*pptCore;
    SCODE sc = S_OK;
    for (uint32_t i = 0; i < ptCore->tBase.dwSlotCount && sc == S_OK; ++i) {
        OSMutex_Lock(ptCore->tBase.hMutex);
        TServerControllerDevInfo *ptDevice = ptCore->pptSlot[i] != nullptr ? &ptCore->pptSlot[i]->tBase : nullptr;
        // Unlocked first, so the mutex is not held during the device release.
        OSMutex_Unlock(ptCore->tBase.hMutex);
        if (ptDevice != nullptr)
            sc = ServerController_ReleaseDevice(&ptDevice);
    }
    if (sc == S_OK) {
        OSMutex_Release(&ptCore->tBase.hMutex);
        ptCore->tBase.dwMagic = 0;
        std::free(ptCore);
        *pptCore = nullptr;
    }
    return sc;
}

SCODE ServerController_GetCoreVersion(uint16_t awVersion[4])
{
    if (awVersion == nullptr)
        return ERR_INVALID_ARG;
    // The first two numbers are the highest pair creation accepts, so an array filled here passes
    // its check.
    awVersion[0] = 1;
    awVersion[1] = 4;
    awVersion[2] = 0;
    awVersion[3] = 1;
    return S_OK;
}

// The texts are literals and must not be freed. An unlisted code gives null, so test the result
// before printing it.
const char *ServerController_GetCodeText(SCODE scCode)
{
    switch (scCode) {
    case SC_E_NO_DEVICE_SLOT: return "no free device slot";
    case SC_E_TOO_MANY_REQUESTS: return "ten requests already in flight";
    case SC_E_MODEL_NAME_CUT: return "model name cut to the buffer";
    case SC_E_DISCONNECT_BUSY: return "a disconnect or cancel is in progress";
    case SC_E_UNEXPECTED_CONTENT: return "the device did not answer with the expected content";
    case SC_E_BAD_NAME: return "bad parameter name or command";
    case SC_E_NOT_CONNECTED: return "the device is not connected";
    case SC_E_PARAM_NOT_FOUND: return "parameter not found";
    case SC_E_CUT: return "value or list cut to the buffer";
    case SC_E_NAME_TOO_LONG: return "parameter name too long";
    case SC_E_COMMAND_TOO_LONG: return "command too long";
    case SC_E_DIDO_INDEX: return "digital I/O index beyond the array";
    case SC_E_MOTION_FIELD: return "motion window field missing";
    case SC_E_PRIVACY_FIELD: return "privacy-mask window field missing";
    case SC_E_UART_SHORT: return "fewer serial bytes than asked";
    case SC_E_HTTPS_TOO_LARGE: return "HTTPS reply larger than the buffer";
    case SC_E_REPLY_LENGTH: return "HTTPS reply length absent or beyond the limit";
    case SC_E_REPLY_FRAMING: return "HTTPS reply body framing broken or unknown";
    case SC_E_NO_HTTPS_SLOT: return "all HTTPS connection or worker slots in use";
    case SC_S_STARTED: return "started";
    case SC_S_MORE_DATA: return "more reply data to read";
    default: return nullptr;
    }
}
