// Thin layer over BSD sockets: one system call (or a short fixed sequence) per
// function, the outcome mapped onto an OS-layer SCODE and the system error
// number reported through *pdwLastError (0 when there is none).
// Ownership: descriptors belong to the caller; nothing here closes a socket
// the caller passed in. Threads: any; no state, no locks.
// Time-outs: none, but for the two connect waits, which block at most their
// dwMs; every other call is one attempt and blocks only as the socket's own
// mode makes it block.
#ifndef OSLAYER_SOCKETOPER_H
#define OSLAYER_SOCKETOPER_H

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

#include "sdkcommon/SCode.h"

// Append only; never renumber.
enum ESocketOperResult : uint32_t {
    SOCKOPER_OK = 0x00000000u,
    SOCKOPER_S_WOULDBLOCK = 0x00070071u,  // not a failure: try again later
    SOCKOPER_E_CLOSED = 0x80070071u,      // peer closed; or async connect failed (not refused)
    SOCKOPER_E_IO = 0x80070072u,          // send or receive failed
    SOCKOPER_E_CREATE = 0x80070074u,      // socket could not be created
    SOCKOPER_E_CONNECT = 0x80070076u,     // connect failed at once
    SOCKOPER_E_ACCEPT = 0x80070078u,      // accept or receive-from failed
    SOCKOPER_E_SENDTO = 0x80070079u,      // send-to failed
    SOCKOPER_E_BIND = 0x8007007au,        // bind or listen failed
    SOCKOPER_E_REFUSED = 0x8007007bu,     // connection refused
};

// Creates a socket (close-on-exec): UDP datagram when bDatagram, else TCP
// stream; IPv6 when bIPv6, else IPv4; then applies the three options as
// SocketOper_SetOptions. Out *psockOper: the descriptor, -1 on failure.
// Returns 0, or SOCKOPER_E_CREATE with *pdwLastError set. Honours
// OSFault_Hit(OSFAULT_SOCKET).
SCODE SocketOper_Create(int *psockOper, int bDatagram, int bNonBlocking, int bReuseAddr, int bLinger, int bIPv6,
                        uint32_t *pdwLastError);

// Non-blocking mode (FIONBIO), SO_REUSEADDR, and SO_LINGER with 0 s (close
// resets at once), each only when its flag is set. Failures are ignored.
void SocketOper_SetOptions(int sock, int bNonBlocking, int bReuseAddr, int bLinger);

// Starts a connect. 0 for success and for a connect still in progress (watch
// for writability, then SocketOper_GetConnectResult); SOCKOPER_E_CONNECT with
// *pdwLastError otherwise. *pdwLastError is left alone on success.
SCODE SocketOper_Connect(int sock, const struct sockaddr *ptAddr, socklen_t iAddrLen, uint32_t *pdwLastError);
// The same call under its second name.
SCODE SocketOper_ConnectTo(int sock, const struct sockaddr *ptAddr, socklen_t iAddrLen, uint32_t *pdwLastError);

// Outcome of a finished non-blocking connect (SO_ERROR): 0 connected;
// SOCKOPER_E_REFUSED (last error 0); SOCKOPER_E_CLOSED with the error number
// for any other failure.
SCODE SocketOper_GetConnectResult(int sock, uint32_t *pdwLastError);

// Waits at most dwMs (0: only looks) for a connect in progress to end, then
// as SocketOper_GetConnectResult. SOCKOPER_S_WOULDBLOCK while it still runs
// (not a failure: the caller decides whether to wait again); SOCKOPER_E_CLOSED
// with the error number when the wait itself fails.
SCODE SocketOper_WaitConnect(int sock, uint32_t dwMs, uint32_t *pdwLastError);

// A non-blocking socket's connect with a time-out: SocketOper_Connect, then
// SocketOper_WaitConnect for at most dwMs. 0 connected; SOCKOPER_S_WOULDBLOCK
// when dwMs ran out; the failure codes of both otherwise.
SCODE SocketOper_ConnectTimed(int sock, const struct sockaddr *ptAddr, socklen_t iAddrLen, uint32_t dwMs,
                              uint32_t *pdwLastError);

// Accepts one connection. Out *psockNew: the descriptor (close-on-exec), -1
// on failure; out *ptAddr_in: the IPv4 peer (16 bytes). 0;
// SOCKOPER_S_WOULDBLOCK when none is pending (last error untouched);
// SOCKOPER_E_ACCEPT with the error number otherwise.
SCODE SocketOper_Accept(int sockListen, int *psockNew, struct sockaddr_in *ptAddr_in, uint32_t *pdwLastError);

// Binds to the IPv4 any-address and wPort (host order), then listens with
// iBacklog. 0, or SOCKOPER_E_BIND with the error number.
SCODE SocketOper_BindListen(int sock, uint16_t wPort, int iBacklog, uint32_t *pdwLastError);

// One receive of at most dwToBeRead (non-zero) bytes into pbyBuff. 0 with
// *pdwReadBytes > 0; 0 with 0 bytes and last error 0 when it would block;
// SOCKOPER_E_CLOSED when the peer closed; SOCKOPER_E_IO with the error number.
SCODE SocketOper_Recv(int sock, uint8_t *pbyBuff, uint32_t dwToBeRead, uint32_t *pdwReadBytes, uint32_t *pdwLastError);

// One send of at most dwToBeWritten (non-zero) bytes; a peer that has gone
// never raises SIGPIPE. 0 with *pdwWriteBytes (a short write is normal, 0 when
// it would block); SOCKOPER_E_IO with the error number.
SCODE SocketOper_Send(int sock, const uint8_t *pbyBuff, uint32_t dwToBeWritten, uint32_t *pdwWriteBytes,
                      uint32_t *pdwLastError);

// One datagram of dwLength bytes to ptAddr. 0, or SOCKOPER_E_SENDTO with the
// error number (would block included).
SCODE SocketOper_SendTo(int sock, const struct sockaddr *ptAddr, socklen_t iAddrLen, const uint8_t *pbyBuffer,
                        uint32_t dwLength, uint32_t *pdwLastError);

// The datagram service's accept: receives one datagram (at most *pdwBuffLen
// bytes; *pdwBuffLen becomes its length, *ptAddr_in its IPv4 sender), then
// makes *psockNew a non-blocking UDP socket bound to the shared socket's own
// address and port (so replies leave from the service port) and connected to
// the sender. The shared socket must have been created with reuse-address.
// 0 with both; SOCKOPER_S_WOULDBLOCK when nothing is waiting;
// SOCKOPER_E_ACCEPT (receive failed), SOCKOPER_E_CLOSED (empty datagram),
// SOCKOPER_E_CREATE, SOCKOPER_E_BIND or SOCKOPER_E_CONNECT with the error
// number. On every failure *psockNew is -1; after the datagram was received
// the failures still leave it in pbyBuffer and *pdwBuffLen.
SCODE SocketOper_RecvFromConnect(int sock, int *psockNew, struct sockaddr_in *ptAddr_in, uint8_t *pbyBuffer,
                                 uint32_t *pdwBuffLen, uint32_t *pdwLastError);

// 1 when the text is an IPv4 dotted quad or an IPv6 address without an
// embedded IPv4 part, 7 to 39 characters; else 0 (null included).
int SocketOper_IsValidIPText(const char *pszText);

#endif
