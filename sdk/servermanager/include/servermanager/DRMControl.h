// The LAN discovery engine: one broadcast UDP socket per IPv4 address of the
// computer, search queries to port 10000, every valid reply reported to a
// callback and acknowledged to its sender.
// Ownership: DRMControl_Create stores a heap handle in the caller's variable;
// DRMControl_Release frees it and clears the variable.
// Threads: one worker per handle does all network work and calls the callback;
// the other calls only post to its queue and may come from any thread, the
// callback included (Stop and Release from the callback do not deadlock).
// Time-outs: Release and a Stop on a full queue wait for the worker for at
// most the option's release wait (5000 ms by default).
// Busy LANs: each socket's receive buffer holds the replies of about 2000
// devices to one query copy (DRMCONTROL_RECV_BUFFER, about 1 KiB of kernel
// memory per small datagram), and the three copies of a query are spread over
// the search window, so that a later copy asks again for replies the network
// lost. Replies are handled in turns of a few per socket, and a search posted
// meanwhile goes out before the next turn.
#ifndef SERVERMANAGER_DRMCONTROL_H
#define SERVERMANAGER_DRMCONTROL_H

#include <cstdint>
#include <netinet/in.h>

#define DRMCONTROL_PORT 10000u
#define DRMCONTROL_MAX_SLOTS 40u
// Receive buffer asked for each socket (the kernel doubles it for its own
// bookkeeping); sized for 2000 devices answering one copy at once.
#define DRMCONTROL_RECV_BUFFER (2u << 20)

// Callback events.
#define DRMCONTROL_EVENT_DEVICE 1u         // data: TDRMDeviceInfo, valid during the call
#define DRMCONTROL_EVENT_END 4u            // data: the handle; the worker ends
#define DRMCONTROL_EVENT_SEARCH_FAILED 5u  // data: null; a search could not be sent

// Options of DRMControl_Create. The timing fields exist so that tests can run
// fast; 0 keeps the default.
typedef struct {
    uint32_t dwReserved;        // not used
    uint16_t wLocalPort;        // host order; every socket is bound to it
    uint32_t dwOption;          // kept, not otherwise used
    uint32_t dwPassPauseMs;     // 0: 100; longest wait of an idle worker (messages
                                // and stops wake it at once)
    uint32_t dwReleaseWaitMs;   // 0: 5000; longest wait for the worker to end
    uint32_t dwErrorPauseMs;    // 0: 1000; no further acknowledgement to an
                                // address whose last one could not be sent
    uint32_t dwSearchWindowMs;  // 0: 5000; the copies of a query go out at 0,
                                // 1/5 and 2/5 of it; no error pause outlasts it
} TDRMControlOption;

// One answering device. Texts are NUL-terminated; ports and flag word keep
// the bytes as sent (little-endian on the wire). The address is the one the
// reply came from (see DRMControl_Create); "0.0.0.0" when the reply has none.
typedef struct {
    char szName[44];  // at most 40 characters
    uint8_t abyMAC[6];
    char szIPAddress[20];  // dotted text
    char szModelName[44];
    uint16_t wHTTPPort;
    uint16_t wPort2;
    char szShortText[6];
    uint32_t dwFlags;
} TDRMDeviceInfo;

// Called on the worker thread; the result is ignored.
typedef int (*PFDRMControlCallback)(void *pvContext, uint32_t dwEvent, void *pvData);

typedef struct TDRMControlRec *TDRMControl;

// Out phControl: a new handle with one socket per IPv4 address that is up and
// neither loopback nor point-to-point (none is no failure: searches then send
// nothing), the queue and the worker's record, not started.
// 0; -1 for a null argument, without memory or when a socket cannot be set up
// (all opened sockets are closed again); -5 when the queue cannot be made.
// A reply whose payload names another address than its sender is reported
// with the sender's address: that is where the device answered from and where
// the acknowledgement goes. A datagram longer than DRMPACKET_MAX_SIZE is
// malformed and dropped (it is never judged on a cut prefix). Diagnostics of
// the worker are summed up, one line per kind at most once a second.
int DRMControl_Create(TDRMControl *phControl, const TDRMControlOption *ptOption);

// Stores the callback and its context; call before DRMControl_Start.
// 0; -1 for a null handle or callback.
int DRMControl_SetCallback(TDRMControl hControl, void *pvContext, PFDRMControlCallback pfCallback);

// Starts the worker. 0; -1 for a null handle, a worker that runs already, or
// when the thread cannot start.
int DRMControl_Start(TDRMControl hControl);

// Queues a search for one device: pszMAC holds 12 hexadecimal digits (either
// case); a shorter text searches all devices and keeps an earlier filter.
// A later search without MAC keeps this filter; any later search replaces the
// copies of this one that are still due. 0; -1 null handle; -2 queue full.
int DRMControl_Search(TDRMControl hControl, const char *pszMAC);

// Queues a search for all devices. 0; -1 null handle; -2 queue full.
int DRMControl_SearchAll(TDRMControl hControl);

// Queues a stop; the worker reports event 4 and ends. 0; -1 null handle.
// On a full queue the worker is asked to stop at once and, unless called on
// the worker itself, waited for (release wait); then -2.
int DRMControl_Stop(TDRMControl hControl);

// In/out phControl: stops the worker (waiting at most the release wait; a
// worker still busy in the callback frees the handle itself when it returns),
// closes the sockets, frees the handle and clears it. No callback is made
// after this returns. 0; -1 for a null pointer or handle.
int DRMControl_Release(TDRMControl *phControl);

// Sends an acknowledgement (type 3, the last request id) on socket iSock to
// *ptAddr. 0; -1 null argument or not buildable; -4 on EINPROGRESS; -3 other
// send failures (after the error pause). Blocks only in that pause.
int DRMControl_SendAck(TDRMControl hControl, int iSock, const struct sockaddr_in *ptAddr);

// Pairs of hexadecimal digits (either case) of pszText into pbyOut
// (dwOutSize bytes). The number of bytes; -1 for a null argument, an odd
// length, a non-hexadecimal character or more bytes than fit.
int DRMControl_HexToBytes(const char *pszText, uint8_t *pbyOut, uint32_t dwOutSize);

// 1 when any of the six bytes is not 0, else 0 (also for null).
int DRMControl_IsMACSet(const uint8_t *pbyMAC);

// The sum of the four bytes of an IPv4 address.
uint32_t DRMControl_SumIPBytes(uint32_t dwAddr);

#endif
