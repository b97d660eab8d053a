// Records and step functions shared by the blocking and the asynchronous connection code.
#ifndef TRANSFER_SSLSOCKETPRIV_H
#define TRANSFER_SSLSOCKETPRIV_H

#include <netinet/in.h>
#include <openssl/ssl.h>

#include "oslayer/OSMsgQueue.h"
#include "oslayer/OSMutex.h"
#include "transfer/SSLSocket.h"

#define SSLSOCKET_FINGERPRINT_SIZE 32  // SHA-256 of the certificate's DER form
#define SSLSOCKET_MAX_CELLS 100
#define SSLSOCKET_STEP_WAIT_MS 1
#define SSLSOCKET_RETRY_PAUSE_MS 50

enum ESSLSocketState : int32_t {
    SSLSTATE_IDLE = 0,
    SSLSTATE_TCP_CONNECT,
    SSLSTATE_HANDSHAKE,
    SSLSTATE_CERT_CHECK,
    SSLSTATE_CONNECTED,
    SSLSTATE_SHUTTING_DOWN,
    SSLSTATE_CLOSING,
    SSLSTATE_COUNT
};

// One accepted certificate, keyed by the peer it came from: devices of one model often share a
// certificate name, and a name alone would let any certificate with that subject through.
typedef struct {
    char szName[SSLSOCKET_NAME_SIZE];  // for the log only
    unsigned char abyFingerprint[SSLSOCKET_FINGERPRINT_SIZE];
    uint32_t dwPeerAddr;  // network order, as in sockaddr_in
    uint16_t wPeerPort;   // network order
} TSSLAccepted;

struct TSSLLibraryRec {
    uint32_t dwMode;
    TSSLAccepted atAccepted[SSLSOCKET_MAX_ACCEPTED];
    uint16_t wAccepted;
    TOSMutex hLock;  // guards atAccepted and wAccepted
};

typedef struct {
    uint8_t abyData[SSLSOCKET_CELL_SIZE];
    uint32_t bBusy;
} TSSLCell;

struct TSSLSocketRec {
    TSSLLibrary hLibrary;
    int sock;
    struct sockaddr_in tServer;
    SSL *ptSSL;
    SSL_CTX *ptCtx;
    SSL_SESSION *ptSession;
    int32_t iConnMode;
    int32_t iState;
    uint32_t dwTimeoutMs;
    uint32_t dwCreateTimeoutMs;
    uint64_t qwDeadlineMs;
    uint64_t qwLastCheckMs;
    uint32_t bReadWaitsWrite;
    uint32_t bWriteWaitsRead;
    uint32_t bReadWaitsData;
    uint32_t bWriteWaitsWrite;
    TOSMsgQueue hSendQueue;
    TOSMsgQueue hRecvQueue;
    uint32_t dwSendCells;
    uint32_t dwRecvCells;
    uint32_t bDeliver;
    uint32_t bNewSocket;
    uint32_t bHandshakeStart;
    uint32_t bAccepted;
    SCODE scRefusal;  // why bAccepted was cleared: SSLSOCKET_E_REFUSED or _CERT_CHANGED
    void *pvUser;
    PFSSLSocketNotify pfNotify;
    TSSLCell *ptSendCells;
    TSSLCell *ptRecvCells;
    uint8_t abyWriteBuf[SSLSOCKET_CELL_SIZE];
    uint32_t dwWriteLen;
    short nWantEvents;  // poll events the last pending step waits for
};

// Step functions: one attempt each; SSLSOCKET_S_PENDING when it must be repeated.
SCODE SSLSocket_TCPConnect(TSSLSocket hSocket);
SCODE SSLSocket_Handshake(TSSLSocket hSocket);
SCODE SSLSocket_DoWrite(TSSLSocket hSocket, const void *pvData, int32_t iLength);
SCODE SSLSocket_DoRead(TSSLSocket hSocket, void *pvBuffer, int32_t iLength);
SCODE SSLSocket_DoShutdown(TSSLSocket hSocket);
SCODE SSLSocket_CloseSocket(TSSLSocket hSocket);
SCODE SSLSocket_CheckCertificate(TSSLSocket hSocket);

// After a finished handshake: keeps the session for resumption unless it was resumed.
void SSLSocket_KeepSession(TSSLSocket hSocket);

// Starts a deadline dwTimeoutMs from now (SSLSOCKET_WAIT_FOREVER: none).
void SSLSocket_StartDeadline(TSSLSocket hSocket, uint32_t dwTimeoutMs);

// SSLSOCKET_E_TIMEOUT when the deadline has passed, else 0.
SCODE SSLSocket_CheckDeadline(TSSLSocket hSocket);

// Waits up to the retry pause (never past the deadline) for what the last step wanted.
void SSLSocket_PauseForRetry(TSSLSocket hSocket);

// One-time OpenSSL set-up, and the socket BIO method that writes with MSG_NOSIGNAL.
int SSLSocket_EnsureOpenSSL(void);
const BIO_METHOD *SSLSocket_NoSigPipeMethod(void);

#endif
