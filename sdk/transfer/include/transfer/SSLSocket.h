// TLS client connections to devices over OpenSSL: a library record holding the certificate
// policy and the certificates the user accepted, and connection objects made from it.
// Ownership: SSLSocket_InitLibrary and SSLSocket_Create store heap handles in the caller's
// variable; SSLSocket_CleanupLibrary and SSLSocket_Release free them and clear the variable. A
// library record must outlive every connection made from it.
// Threads: a connection serves one thread at a time; one library record may be shared by any
// number of connections on any threads (its accepted list is locked).
// Time-outs: ms on the monotonic clock per call; SSLSOCKET_WAIT_FOREVER waits for ever.
// Trust: library modes 0 and 1 do not examine certificates at all (no authentication of the
// peer); mode 2 asks the callback and pins what was accepted by the peer (address and port) and
// the certificate's fingerprint: another certificate from that peer is refused as changed.
#ifndef TRANSFER_SSLSOCKET_H
#define TRANSFER_SSLSOCKET_H

#include <cstdint>

#include "sdkcommon/SCode.h"

#define SSLSOCKET_VERSION 0x3000001u
#define SSLSOCKET_WAIT_FOREVER 0xFFFFFFFFu
#define SSLSOCKET_MAX_ACCEPTED 5
#define SSLSOCKET_NAME_SIZE 512
#define SSLSOCKET_CELL_SIZE 1500

// Append only; never renumber.
enum ESSLSocketResult : uint32_t {
    SSLSOCKET_E_ADDRESS = 0x810d0001u,       // address not in dotted form, or port 0
    SSLSOCKET_E_CONTEXT = 0x810d0002u,       // TLS context not created
    SSLSOCKET_E_TLSOBJECT = 0x810d0003u,     // TLS object not created
    SSLSOCKET_E_SOCKET = 0x810d0004u,        // socket not created
    SSLSOCKET_E_TCPCONNECT = 0x810d0005u,    // TCP connect failed or refused
    SSLSOCKET_E_ATTACH = 0x810d0006u,        // socket not attached to the TLS object
    SSLSOCKET_E_WAIT = 0x810d0007u,          // a wait failed, or the handshake failed otherwise
    SSLSOCKET_E_LIBMODE = 0x810d0008u,       // library mode above 2
    SSLSOCKET_E_CONNMODE = 0x810d0009u,      // connection mode not 1 or 2
    SSLSOCKET_E_TIMEOUT_ZERO = 0x810d000au,  // time-out 0
    SSLSOCKET_E_NO_BUFFER = 0x810d000bu,     // no buffer
    SSLSOCKET_E_QUEUE = 0x810d000cu,         // a queue not created
    SSLSOCKET_E_CELLS_BUSY = 0x810d000eu,    // all cells busy
    SSLSOCKET_E_TAKE = 0x810d000fu,          // a queued message could not be taken
    SSLSOCKET_E_NO_CALLBACK = 0x810d0010u,   // no callback
    SSLSOCKET_E_NONBLOCK = 0x810d0011u,      // socket not made non-blocking
    SSLSOCKET_E_SHUTDOWN = 0x810d0012u,      // shutdown failed (other TLS error)
    SSLSOCKET_E_CLOSE = 0x810d0013u,         // closing the socket failed
    SSLSOCKET_E_IO = 0x810d0014u,            // read or write failed (other TLS error)
    SSLSOCKET_E_ASYNC_WRITE = 0x810d0015u,   // asynchronous write failed (other TLS error)
    SSLSOCKET_E_PEER_CLOSED = 0x810d0016u,   // the peer closed the TLS connection
    SSLSOCKET_E_SESSION = 0x810d0017u,       // saved session not accepted by the TLS object
    SSLSOCKET_E_SYSTEM = 0x810d0018u,        // system error (also a TCP end without TLS close)
    SSLSOCKET_E_PROTOCOL = 0x810d0019u,      // TLS protocol error
    SSLSOCKET_E_CELL_COUNT = 0x810d001au,    // cell count outside 1 to 100
    SSLSOCKET_E_STATE = 0x810d001bu,         // wrong state (also: not connected, or refused)
    SSLSOCKET_E_STATE_RANGE = 0x810d001cu,   // state out of range (asynchronous step)
    SSLSOCKET_E_WRONG_MODE = 0x810d001du,    // wrong connection mode for the operation
    SSLSOCKET_E_TIMEOUT = 0x810d001eu,       // time-out
    SSLSOCKET_E_NO_CERT = 0x810d001fu,       // (event 9 data) the peer sent no certificate
    SSLSOCKET_E_CERT_NAME = 0x810d0020u,     // (event 9 data) subject or common name unreadable
    SSLSOCKET_E_RESET = 0x810d0021u,         // the TLS object could not be reset
    SSLSOCKET_E_WRITE_LENGTH = 0x810d0022u,  // write length below 1 (mode 2: outside 1 to 1500)
    SSLSOCKET_E_READ_LENGTH = 0x810d0023u,   // read length below 1
    SSLSOCKET_E_ENQUEUE = 0x801d0024u,       // a message could not be queued
    SSLSOCKET_E_REFUSED = 0x810d0025u,       // certificate refused (by the callback, or none sent)
    SSLSOCKET_E_CERT_CHANGED = 0x810d0026u,  // (also event 9 data) another certificate from a
                                             // peer whose certificate was accepted
    SSLSOCKET_S_NOTHING = 0x710d0001u,       // nothing ready (asynchronous transfer step)
    SSLSOCKET_S_PENDING = 0x710d0002u,       // pending: the step must be repeated
};

// Certificate events (library mode 2), passed to the connection's callback:
#define SSLSOCKET_EV_ASK_ACCEPT 8    // data: the common name (const char *); answer 0 accepts
#define SSLSOCKET_EV_CERT_PROBLEM 9  // data: SSLSOCKET_E_NO_CERT, _CERT_NAME or _CERT_CHANGED
#define SSLSOCKET_EV_VERIFY 10       // data: OpenSSL's verification result, or 99 (list full)
#define SSLSOCKET_VERIFY_LIST_FULL 99

// Event callback: user value, event number, event data (a number, or a text pointer for event
// 8); runs on the thread that connects. Its answer matters for event 8 only.
typedef int32_t (*PFSSLSocketNotify)(void *pvUser, int32_t iEvent, uintptr_t uData);

typedef struct {
    uint32_t dwVersion;  // SSLSOCKET_VERSION
    uint32_t dwMode;     // 0 or 1: certificates are not examined; 2: examined and pinned
} TSSLInitOption;

typedef struct TSSLLibraryRec *TSSLLibrary;
typedef struct TSSLSocketRec *TSSLSocket;

// The caller's creation record; nothing in it is kept by pointer.
typedef struct {
    const char *pszServerAddr;  // IPv4 in dotted form (no host names)
    uint16_t wPort;             // host order, not 0
    int32_t iConnMode;          // 1 blocking, 2 asynchronous
    uint32_t dwSendCells;       // mode 2: 1 to 100
    uint32_t dwRecvCells;       // mode 2: 1 to 100
    uint32_t dwTimeoutMs;       // mode 2: not 0 (mode 1 takes a time-out per call)
    uint32_t bPartialWrite;     // allow partial writes and a moving write buffer
} TSSLSocketInfo;

// For SSLSocket_SetAddress.
typedef struct {
    const char *pszServerAddr;  // IPv4 in dotted form
    uint32_t dwPort;            // low 16 bits, not 0
    uint32_t dwTimeoutMs;       // mode 2: the creation time-out, not 0
} TSSLAddress;

// Out *phLibrary (cleared first): a new library record with the mode of ptOption and an empty
// accepted list; initialises OpenSSL once per process and makes the process ignore SIGPIPE.
// ERR_INVALID_HANDLE without phLibrary;
// ERR_INVALID_ARG without ptOption; ERR_VERSION_MISMATCH; SSLSOCKET_E_LIBMODE;
// ERR_OUT_OF_MEMORY. Threads: any. Blocks: no.
SCODE SSLSocket_InitLibrary(TSSLLibrary *phLibrary, const TSSLInitOption *ptOption);

// In/out phLibrary: freed and cleared; OpenSSL stays initialised for other users.
// ERR_INVALID_HANDLE for a null address or handle; 0.
SCODE SSLSocket_CleanupLibrary(TSSLLibrary *phLibrary);

// Out *phSocket (cleared first): a connection in state 0 on hLibrary. ERR_INVALID_HANDLE without
// hLibrary or phSocket; ERR_INVALID_ARG without ptInfo; SSLSOCKET_E_CONNMODE; _ADDRESS; mode 2:
// _CELL_COUNT, _TIMEOUT_ZERO, _QUEUE; _CONTEXT; _TLSOBJECT; ERR_OUT_OF_MEMORY. Every failure
// frees what was made.
SCODE SSLSocket_Create(TSSLLibrary hLibrary, TSSLSocket *phSocket, const TSSLSocketInfo *ptInfo);

// In/out phSocket: closes the socket if still open, frees everything and clears the handle.
// ERR_INVALID_HANDLE for a null address or handle; 0.
SCODE SSLSocket_Release(TSSLSocket *phSocket);

// Stores the event callback and its user value. ERR_INVALID_HANDLE; SSLSOCKET_E_NO_CALLBACK.
SCODE SSLSocket_SetCallback(TSSLSocket hSocket, PFSSLSocketNotify pfNotify, void *pvUser);

// Changes the peer for the next connect. ERR_INVALID_HANDLE (also without ptAddress);
// SSLSOCKET_E_ADDRESS; mode 2: SSLSOCKET_E_TIMEOUT_ZERO.
SCODE SSLSocket_SetAddress(TSSLSocket hSocket, const TSSLAddress *ptAddress);

// Mode 1: TCP connect, handshake (offering the saved session) and the certificate check, all
// within dwTimeoutMs. 0 when connected and the certificate accepted. ERR_INVALID_HANDLE;
// SSLSOCKET_E_WRONG_MODE; _TIMEOUT_ZERO; _SOCKET; _NONBLOCK; _TCPCONNECT; _ATTACH; _SESSION;
// _WAIT; _SYSTEM; _PROTOCOL; _TIMEOUT (socket left as it was: shut down or release);
// _NO_CALLBACK (mode 2 library without callback); _REFUSED; _CERT_CHANGED. A refused
// certificate closes the connection. Blocks: on the socket, at most the time-out.
SCODE SSLSocket_Connect(TSSLSocket hSocket, uint32_t dwTimeoutMs);

// Resumable connect of one attempt per call, any mode. In/out *piPhase: 0 start, 1 continue the
// TCP connect, 2 start the handshake, 3 continue it; on SSLSOCKET_S_PENDING it says where to go
// on. 0 when connected and accepted; a failure as SSLSocket_Connect; -1 for another phase.
// Blocks: at most a few ms per call.
SCODE SSLSocket_ConnectStep(TSSLSocket hSocket, int32_t *piPhase);

// Mode 1: one TLS write of up to dwLength bytes of pvData within dwTimeoutMs. Returns the number
// of bytes written, or a failure: ERR_INVALID_HANDLE; SSLSOCKET_E_WRONG_MODE; _NO_BUFFER;
// _WRITE_LENGTH; _TIMEOUT_ZERO; _STATE when not connected; _TIMEOUT; _SYSTEM; _PROTOCOL;
// _PEER_CLOSED; _IO (these last four close the connection). Never raises SIGPIPE.
SCODE SSLSocket_Write(TSSLSocket hSocket, const void *pvData, int32_t iLength, uint32_t dwTimeoutMs);

// Mode 1: one TLS read into pvBuffer (capacity iLength bytes) within dwTimeoutMs. Returns the
// number of bytes read (at least 1), or a failure as SSLSocket_Write (_READ_LENGTH for the
// length; _PEER_CLOSED when the peer closed the TLS connection).
SCODE SSLSocket_Read(TSSLSocket hSocket, void *pvBuffer, int32_t iLength, uint32_t dwTimeoutMs);

// Mode 1: TLS shutdown (our close alert; the peer's is not awaited) and socket close within
// dwTimeoutMs. The result of closing; SSLSOCKET_E_TIMEOUT leaves the socket open.
// ERR_INVALID_HANDLE; SSLSOCKET_E_WRONG_MODE; _TIMEOUT_ZERO.
SCODE SSLSocket_Shutdown(TSSLSocket hSocket, uint32_t dwTimeoutMs);

// 0 when the connection has data to read within dwMs (or OpenSSL holds unread data);
// SSLSOCKET_E_TIMEOUT when none came; -1 without socket or when the wait fails;
// ERR_INVALID_HANDLE. Blocks: at most dwMs.
SCODE SSLSocket_WaitReadable(TSSLSocket hSocket, uint32_t dwMs);

// Out pszBuffer (capacity iLength, cleared first): the text of a verification result, at most
// iLength - 2 characters. SSLSOCKET_E_NO_BUFFER without buffer; 0.
SCODE SSLSocket_GetVerifyText(long lResult, char *pszBuffer, int32_t iLength);

// ---- Connection mode 2: stepped by the caller -------------------------------------------------
// Threads: a mode-2 connection, its steps and its sends belong to one thread at a time.
// Time-outs: the creation time-out, counted over the connect, handshake and shutdown steps only.
// Events (callback: user value, event, data): 0 certificate checked; 1 connect failed (data: the
// failure); 2 closed; 3 close problem (failure); 4 written (count); 5 write failed (failure);
// 6 data (data: TSSLDelivery *; answer -1 to pause delivery until SSLSocket_ResumeReceive);
// 7 read or delivery failed (failure); 8 to 10 the certificate events above.
#define SSLSOCKET_EV_CERT_CHECKED 0
#define SSLSOCKET_EV_CONNECT_FAILED 1
#define SSLSOCKET_EV_CLOSED 2
#define SSLSOCKET_EV_CLOSE_PROBLEM 3
#define SSLSOCKET_EV_WRITTEN 4
#define SSLSOCKET_EV_WRITE_FAILED 5
#define SSLSOCKET_EV_DATA 6
#define SSLSOCKET_EV_READ_FAILED 7

typedef struct {
    uint8_t abyData[SSLSOCKET_CELL_SIZE];
    uint32_t dwLength;
} TSSLDelivery;

// State 0 to 1: a new socket and the deadline. ERR_INVALID_HANDLE; SSLSOCKET_E_WRONG_MODE;
// SSLSOCKET_E_STATE unless idle.
SCODE SSLSocket_StartConnect(TSSLSocket hSocket);
// One step of the state; outcomes arrive as events. ERR_INVALID_HANDLE; _WRONG_MODE;
// _STATE_RANGE; _NO_CALLBACK; else 0. Blocks: a few ms at most.
SCODE SSLSocket_Step(TSSLSocket hSocket);
// Copies 1 to 1500 bytes into a free send cell, written by a later step. _STATE unless
// connected; _NO_BUFFER; _WRITE_LENGTH; _CELLS_BUSY (nothing taken); _ENQUEUE.
SCODE SSLSocket_Send(TSSLSocket hSocket, const void *pvData, int32_t iLength);
// Delivery on again after a paused event 6; kept data comes first, in order. _STATE unless connected.
SCODE SSLSocket_ResumeReceive(TSSLSocket hSocket);
// To shutting down from handshake, certificate check or connected; _STATE otherwise.
SCODE SSLSocket_StartShutdown(TSSLSocket hSocket);

#endif
