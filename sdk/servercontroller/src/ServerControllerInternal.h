// Functions shared inside the driver: request slot bookkeeping, the HTTPS
// request composer and reply-header check, and the HTTPS slot tables.
// Ownership: slots and HTTPS connections belong to their device. Threads:
// any (the tables under the controller mutex). Time-outs: the device
// time-out per TLS call, within the request's overall deadline.
#ifndef SERVERCONTROLLER_SERVERCONTROLLERINTERNAL_H
#define SERVERCONTROLLER_SERVERCONTROLLERINTERNAL_H

#include <cstdint>

#include "oslayer/OSFault.h"
#include "CommonFunc.h"
#include "ServerControllerDevInfo.h"

// Request slots. Out *pdwIndex: a zero-filled slot taken under the mutex.
// SC_E_TOO_MANY_REQUESTS (count unchanged), ERR_OUT_OF_MEMORY.
SCODE CommonFunc_AllocRequestSlot(TServerControllerDevRec *ptDev, uint32_t *pdwIndex);
// Frees the slot, lowers the count and sets the idle event at 0. Under the mutex.
void CommonFunc_ReleaseRequestSlot(TServerControllerDevRec *ptDev, uint32_t dwIndex);
// Fill a slot's token, agent, device, out record and HTTP request (blocking
// form points the out record at the result cell). SC_E_COMMAND_TOO_LONG
// when the path or query exceeds its field; ERR_INVALID_ARG.
SCODE CommonFunc_InitOpenDevice(TServerControllerDevRec *ptDev, const TSCRequestParams *ptParams,
                                TServerControllerRequestSlot *ptSlot, TOpenDevice *ptOpenDevice);
SCODE CommonFunc_InitOpenDeviceEx(TServerControllerDevRec *ptDev, const TSCRequestParams *ptParams,
                                  TServerControllerRequestSlot *ptSlot, TOpenDevice *ptOpenDevice, uint32_t dwIndex);

// The same from bare connect settings (no device object).
SCODE CommonFunc_InitRequestFromSettings(const TDeviceProperty *ptConnect, TSchedulerAgent *hScheAgent,
                                         const TSCRequestParams *ptParams, TServerControllerRequestSlot *ptSlot,
                                         TOpenDevice *ptOpenDevice);

// Longest command text the primitives accept; its query fits TSCRequestParams.
#define SC_COMMAND_MAX (SC_CHANGE_LIST_SIZE + 63u)

// Authorization state of one HTTPS request.
#define SC_AUTH_NONE ((int32_t)HTTPAUTH_NONE)  // no credentials sent yet
#define SC_AUTH_BASIC ((int32_t)HTTPAUTH_BASIC)
#define SC_AUTH_DIGEST ((int32_t)HTTPAUTH_DIGEST)
typedef struct TSCAuthState {
    int32_t iScheme;            // SC_AUTH_*
    THttpChallenge tChallenge;  // the Digest challenge answered
} TSCAuthState;

// The device time-out for TLS calls (a default when the settings hold none).
uint32_t ScHttps_Timeout(const TServerControllerDevRec *ptDev);
// The overall deadline of one request, in ms, from a device time-out
// (idle, per read): enough for connect, request, header and body each to
// take their whole time-out, and no more. 0 for no time-out.
uint32_t ScDev_DeadlineMs(uint32_t dwTimeoutMs);

// Composes an HTTP/1.1 request into pchOut (capacity dwCapacity); out
// *pdwLength its length. Credentials only when ptAuth holds a challenge.
// ERR_INVALID_ARG, SC_E_COMMAND_TOO_LONG, SMOHTTP_E_REQUEST_TOO_LONG.
SCODE SSLCommonFunc_ComposeRequest(const TServerControllerDevRec *ptDev, const char *pszCommand, int32_t bPost,
                                   const TSCAuthState *ptAuth, char *pchOut, uint32_t dwCapacity, uint32_t *pdwLength);
// Judges one reply header (pchHeader, dwLen). Out *pdwLength the
// Content-Length, *pbHasLength whether it was given. 0 for 200;
// SMOHTTP_S_RETRY when ptAuth was updated for one more try; SMOHTTP_E_*.
// bHaveUser: credentials exist to answer a challenge with.
SCODE SSLCommonFunc_CheckResponseHeader(const char *pchHeader, uint32_t dwLen, TSCAuthState *ptAuth, int bHaveUser,
                                        uint32_t *pdwLength, uint32_t *pbHasLength);
// The Digest challenge of a 401 header (realm, nonce, qop auth or none, MD5)
// into *ptChallenge. 0, or SMOHTTP_E_AUTH when it offers none to answer.
SCODE SSLCommonFunc_ParseDigestChallenge(const char *pchHeader, uint32_t dwLen, THttpChallenge *ptChallenge);
// Base64 (standard alphabet, "=" padding) of iLength bytes into pszOut
// (BASE64_ENCODED_LEN + 1 bytes), zero-terminated; empty for no data.
// Returns pszOut. The composer writes credentials through the shared writer.
char *SSLCommonFunc_Base64Encode(const uint8_t *pbyData, int32_t iLength, char *pszOut);
// Does nothing; 0.
SCODE SSLCommonFunc_Nop(void);
// Sends the command on a connected hConn and reads the reply header into
// ptReader (made on hConn by the caller, with the request's deadline),
// answering one challenge by connecting again. Out *pdwLength, *pbHasLength.
SCODE SSLCommonFunc_SendRequest(TServerControllerDevRec *ptDev, TSSLSocket hConn, int32_t bPost, const char *pszCommand,
                                struct TScHttpsReader *ptReader, uint32_t *pdwLength, uint32_t *pbHasLength);
// Reads dwCount body bytes (SC_READ_TO_END: to the body's end) through
// ptReader into pchBuffer (capacity dwCapacity, cleared first); out *pdwRead
// (may be null). SSLSOCKET_E_READ_LENGTH when the buffer is full first;
// DEVOPS_E_BODY_SHORT when the body ends before dwCount.
#define SC_READ_TO_END 0xFFFFFFFFu
SCODE SSLCommonFunc_ReadBytes(struct TScHttpsReader *ptReader, uint32_t dwCount, char *pchBuffer, uint32_t dwCapacity,
                              uint32_t *pdwRead);
// The device's library record (made once, kept until release).
SCODE SSLCommonFunc_InitLibrary(TServerControllerDevRec *ptDev);
// A blocking connection to the device's host and port with the event callback set.
SCODE SSLCommonFunc_CreateConnection(TServerControllerDevRec *ptDev, TSSLSocket *phConn);
// Slot tables; -1 (as uint32) when all are taken.
uint32_t SSLCommonFunc_GetFreeConnectionSlot(TServerControllerDevRec *ptDev);
void SSLCommonFunc_ReleaseConnectionSlot(TServerControllerDevRec *ptDev, uint32_t dwIndex);
uint32_t SSLCommonFunc_GetFreeThreadSlot(TServerControllerDevRec *ptDev);
// Frees the worker record of a slot (the thread has ended or never started).
void SSLCommonFunc_ReleaseThreadSlot(TServerControllerDevRec *ptDev, uint32_t dwIndex);
// The certificate-event mapping set on every connection of the device.
int32_t SSLCommonFunc_EventCallback(void *pvDevice, int32_t iEvent, uintptr_t uData);
// Starts the cleanup timer once; stops it (and joins the workers) at release.
SCODE SSLCommonFunc_StartCleanup(TServerControllerDevRec *ptDev);
void SSLCommonFunc_StopCleanup(TServerControllerDevRec *ptDev);

#endif
