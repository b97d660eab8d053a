// Connection mode 2: a TLS connection stepped by its caller, with send cells queued for writing,
// receive cells holding what arrived while the caller paused delivery, and events for every
// outcome. Nothing here blocks longer than the few milliseconds of one connect or handshake step.
#include <openssl/ssl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "SSLSocketPriv.h"
#include "oslayer/OSClock.h"

namespace {

// Drives a mode 2 connection as a state machine: each SSLSocket_Step call does one piece of work
// for the current iState and reports through the callback, so a failed connection shows up as an
// event and not in Step's return value. The usual path is SSLSocket_StartConnect, TCP connect,
// handshake, certificate check, transfer, shutdown, closing and back to idle. SSLSocket_Send fills
// a send cell that WriteStep later empties; data arriving while bDeliver is 0 waits in receive
// cells until SSLSocket_ResumeReceive. The queues carry only cell indexes and lengths, and bBusy
// marks a cell whose bytes are still needed.
enum {
    EV_CERT_CHECKED = SSLSOCKET_EV_CERT_CHECKED,
    EV_CONNECT_FAILED = SSLSOCKET_EV_CONNECT_FAILED,
    EV_CLOSED = SSLSOCKET_EV_CLOSED,
    EV_CLOSE_PROBLEM = SSLSOCKET_EV_CLOSE_PROBLEM,
    EV_WRITTEN = SSLSOCKET_EV_WRITTEN,
    EV_WRITE_FAILED = SSLSOCKET_EV_WRITE_FAILED,
    EV_DATA = SSLSOCKET_EV_DATA,
    EV_READ_FAILED = SSLSOCKET_EV_READ_FAILED,
};

// Without a callback the answer is 0. The answer matters only for EV_DATA, where -1 pauses
// delivery.
int32_t Notify(TSSLSocket h, int32_t iEvent, uintptr_t uData)
{
    return h->pfNotify != nullptr ? h->pfNotify(h->pvUser, iEvent, uData) : 0;
}

// Gives the phase that begins now the full dwCreateTimeoutMs. TCP connect, handshake and shutdown
// each start their own.
void StartDeadline(TSSLSocket h)
{
    uint64_t qwNow = OSClock_GetMs();
    h->qwDeadlineMs = qwNow + h->dwCreateTimeoutMs;
    h->qwLastCheckMs = qwNow;
}

// Time between steps is the caller's, not the peer's: only the time inside steps counts.
void ExtendDeadline(TSSLSocket h)
{
    uint64_t qwNow = OSClock_GetMs();
    // With a deadline of 6000, a last check at 1000 and a step starting at 1400, the 400 ms spent
    // outside move the deadline to 6400.
    h->qwDeadlineMs += qwNow - h->qwLastCheckMs;
    h->qwLastCheckMs = qwNow;
}

// Reaching the deadline exactly counts as late. When there is time left, this moment becomes the
// mark from which ExtendDeadline measures the next gap.
SCODE CheckDeadline(TSSLSocket h)
{
    uint64_t qwNow = OSClock_GetMs();
    if (qwNow >= h->qwDeadlineMs)
        return SSLSOCKET_E_TIMEOUT;
    h->qwLastCheckMs = qwNow;
    return S_OK;
}

SCODE CheckMode(TSSLSocket h)
{
    if (h == nullptr)
        return ERR_INVALID_HANDLE;
    return h->iConnMode == 2 ? S_OK : SSLSOCKET_E_WRONG_MODE;
}

// Returns the first free cell or -1, without claiming it. The caller sets bBusy once the message
// naming the cell is queued, so a failed enqueue leaves the cell free.
int FreeCell(const TSSLCell *ptCells, uint32_t dwCount)
{
    for (uint32_t i = 0; i < dwCount; ++i)
        if (!ptCells[i].bBusy)
            return (int)i;
    return -1;
}

// Cells named by queued messages: word 0 the cell's index, word 1 the length.
TOSMessage CellMessage(int iCell, uint32_t dwLen)
{
    TOSMessage t;
    std::memset(&t, 0, sizeof(t));
    t.adwWord[0] = (uint32_t)iCell;
    t.adwWord[1] = dwLen;
    return t;
}

typedef TSSLDelivery TDelivery;

// Step 1 of the transfer: queued data in order, until the caller pauses again.
void DeliverQueued(TSSLSocket h)
{
    TDelivery tRec;
    TOSMessage tMsg;
    while (h->bDeliver && OSMsgQueue_GetCount(h->hRecvQueue) > 0) {
        if (OSMsgQueue_Receive(h->hRecvQueue, &tMsg, 0) != 0 || tMsg.adwWord[0] >= h->dwRecvCells) {
            Notify(h, EV_READ_FAILED, SSLSOCKET_E_TAKE);
            return;
        }
        TSSLCell *ptCell = &h->ptRecvCells[tMsg.adwWord[0]];
        tRec.dwLength = tMsg.adwWord[1];
        std::memcpy(tRec.abyData, ptCell->abyData, tRec.dwLength);
        if (Notify(h, EV_DATA, (uintptr_t)&tRec) == -1) {
            h->bDeliver = 0;
            // The message returns to the front and its cell stays busy, so the refused data is
            // offered first after a resume and the order holds.
            if (OSMsgQueue_SendFront(h->hRecvQueue, &tMsg) != 0) {
                ptCell->bBusy = 0;
                Notify(h, EV_READ_FAILED, SSLSOCKET_E_ENQUEUE);
            }
            return;
        }
        ptCell->bBusy = 0;
    }
}

// Received data the caller paused on goes into a cell.
void Keep(TSSLSocket h, const TDelivery *ptRec)
{
    int iCell = FreeCell(h->ptRecvCells, h->dwRecvCells);
    if (iCell < 0) {
        Notify(h, EV_READ_FAILED, SSLSOCKET_E_CELLS_BUSY);
        return;
    }
    std::memcpy(h->ptRecvCells[iCell].abyData, ptRec->abyData, ptRec->dwLength);
    TOSMessage tMsg = CellMessage(iCell, ptRec->dwLength);
    if (OSMsgQueue_Send(h->hRecvQueue, &tMsg) != 0) {
        Notify(h, EV_READ_FAILED, SSLSOCKET_E_ENQUEUE);
        return;
    }
    h->ptRecvCells[iCell].bBusy = 1;
}

void ToShutdown(TSSLSocket h)
{
    h->iState = SSLSTATE_SHUTTING_DOWN;
    StartDeadline(h);
}

// A read is allowed only while a paused delivery still has a cell to keep it in: a full
// set of cells stops reading, and the peer waits in TCP's own flow control.
int MayRead(TSSLSocket h)
{
    return h->bDeliver || FreeCell(h->ptRecvCells, h->dwRecvCells) >= 0;
}

// Reads up to one cell of data at a time and goes on while OpenSSL still holds decrypted bytes,
// because poll cannot see those. It also stops once delivery is paused and the last receive cell
// is taken.
void ReadStep(TSSLSocket h)
{
    TDelivery tRec;
    do {
        if (!MayRead(h))
            return;
        h->bReadWaitsWrite = 0;
        h->bReadWaitsData = 0;
        h->nWantEvents = 0;
        SCODE sc = SSLSocket_DoRead(h, tRec.abyData, SSLSOCKET_CELL_SIZE);
        if (sc == SSLSOCKET_S_PENDING) {
            // A TLS read can need the socket to be writable before it goes on. The flag makes
            // TransferStep ask for POLLOUT and retry the read then.
            if (h->nWantEvents == POLLOUT)
                h->bReadWaitsWrite = 1;
            else
                h->bReadWaitsData = 1;
            return;
        }
        if (sc == SSLSOCKET_E_PEER_CLOSED) {
            // With the peer gone, the shutdown exchange is skipped. The state changes before the
            // event, so an SSLSocket_Send from inside the callback is already refused.
            h->iState = SSLSTATE_CLOSING;
            Notify(h, EV_READ_FAILED, sc);
            return;
        }
        if (SCODE_FAILED(sc)) {
            ToShutdown(h);
            Notify(h, EV_READ_FAILED,
                   sc == SSLSOCKET_E_PROTOCOL || sc == SSLSOCKET_E_SYSTEM ? sc : (SCODE)SSLSOCKET_E_IO);
            return;
        }
        // A result that is neither pending nor a failure is the number of bytes read.
        tRec.dwLength = sc;
        if (!h->bDeliver)
            Keep(h, &tRec);
        else if (Notify(h, EV_DATA, (uintptr_t)&tRec) == -1) {
            // These bytes have already left OpenSSL, so they go into a cell for DeliverQueued to
            // offer again.
            h->bDeliver = 0;
            Keep(h, &tRec);
        }
    } while (h->sock != -1 && SSL_pending(h->ptSSL) > 0);
}

// Takes a new cell only when no write is pending. OpenSSL wants a pending write repeated with the
// same data and length, so both stay in abyWriteBuf and dwWriteLen between steps, and the cell is
// free for SSLSocket_Send at once.
void WriteStep(TSSLSocket h)
{
    if (!h->bWriteWaitsRead && !h->bWriteWaitsWrite) {
        TOSMessage tMsg;
        if (OSMsgQueue_Receive(h->hSendQueue, &tMsg, 0) != 0 || tMsg.adwWord[0] >= h->dwSendCells) {
            Notify(h, EV_WRITE_FAILED, SSLSOCKET_E_ENQUEUE);
            return;
        }
        TSSLCell *ptCell = &h->ptSendCells[tMsg.adwWord[0]];
        h->dwWriteLen = tMsg.adwWord[1];
        std::memcpy(h->abyWriteBuf, ptCell->abyData, h->dwWriteLen);
        ptCell->bBusy = 0;
    }
    h->bWriteWaitsRead = 0;
    h->bWriteWaitsWrite = 0;
    h->nWantEvents = 0;
    SCODE sc = SSLSocket_DoWrite(h, h->abyWriteBuf, (int32_t)h->dwWriteLen);
    if (sc == SSLSOCKET_S_PENDING) {
        if (h->nWantEvents == POLLIN)
            h->bWriteWaitsRead = 1;
        else
            h->bWriteWaitsWrite = 1;
        return;
    }
    if (sc == SSLSOCKET_E_PEER_CLOSED) {
        h->iState = SSLSTATE_CLOSING;
        Notify(h, EV_WRITE_FAILED, sc);
        return;
    }
    if (SCODE_FAILED(sc)) {
        ToShutdown(h);
        Notify(h, EV_WRITE_FAILED,
               sc == SSLSOCKET_E_PROTOCOL || sc == SSLSOCKET_E_SYSTEM ? sc : (SCODE)SSLSOCKET_E_ASYNC_WRITE);
        return;
    }
    Notify(h, EV_WRITTEN, sc);
}

// Queued data is delivered before the socket is read, so older bytes reach the caller ahead of
// newer ones. The poll returns at once, and a step with nothing ready does nothing.
void TransferStep(TSSLSocket h)
{
    DeliverQueued(h);
    if (h->sock == -1) {
        h->iState = SSLSTATE_CLOSING;
        return;
    }
    int bSendQueued = OSMsgQueue_GetCount(h->hSendQueue) > 0;
    struct pollfd tPoll = {h->sock, 0, 0};
    if (MayRead(h) || h->bWriteWaitsRead)
        tPoll.events |= POLLIN;
    // POLLOUT is requested only when something waits for it, since an idle socket is nearly always
    // writable. A write that waits for incoming data needs POLLIN instead.
    if (!h->bWriteWaitsRead && (bSendQueued || h->bReadWaitsWrite || h->bWriteWaitsWrite))
        tPoll.events |= POLLOUT;
    // Bytes already decrypted inside OpenSSL raise no socket event, so they are a reason to read
    // by themselves.
    int bTlsHolds = SSL_pending(h->ptSSL) > 0 && MayRead(h);
    if (tPoll.events == 0 && !bTlsHolds)
        return;
    int n = poll(&tPoll, 1, 0);
    if (n < 0 && errno != EINTR)
        return;
    // Hang-up and error count as readable, so that the read runs into them and reports how the
    // connection ended.
    int bReadable = (tPoll.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    int bWritable = (tPoll.revents & (POLLOUT | POLLERR)) != 0;
    if (((bReadable || bTlsHolds) && !h->bWriteWaitsRead) || (h->bReadWaitsWrite && bWritable))
        ReadStep(h);
    // The read, or a callback made during it, may have ended the transfer; no write may follow
    // then.
    if (h->iState != SSLSTATE_CONNECTED || h->sock == -1)
        return;
    if ((bWritable && (OSMsgQueue_GetCount(h->hSendQueue) > 0 || h->bWriteWaitsWrite)) ||
        (h->bWriteWaitsRead && bReadable))
        WriteStep(h);
}

// Drops whatever is still queued in either direction and resets the record so that it can connect
// again.
void CloseStep(TSSLSocket h)
{
    SCODE sc = SSLSocket_CloseSocket(h);
    if (sc != S_OK)
        Notify(h, EV_CLOSE_PROBLEM, sc);
    TOSMessage tMsg;
    for (TOSMsgQueue hQueue : {h->hRecvQueue, h->hSendQueue}) {
        while (OSMsgQueue_GetCount(hQueue) > 0) {
            if (OSMsgQueue_Receive(hQueue, &tMsg, 0) != 0) {
                Notify(h, EV_CLOSE_PROBLEM, SSLSOCKET_E_TAKE);
                // A message that cannot be taken leaves the count above zero, so without this the
                // loop would not end.
                break;
            }
        }
    }
    // Every cell is free again, also one whose message could not be taken.
    for (uint32_t i = 0; i < h->dwRecvCells; ++i)
        h->ptRecvCells[i].bBusy = 0;
    for (uint32_t i = 0; i < h->dwSendCells; ++i)
        h->ptSendCells[i].bBusy = 0;
    h->bReadWaitsWrite = h->bWriteWaitsRead = h->bReadWaitsData = h->bWriteWaitsWrite = 0;
    h->bDeliver = 0;
    // Idle is set before the event, so the callback may call SSLSocket_StartConnect right away.
    h->iState = SSLSTATE_IDLE;
    Notify(h, EV_CLOSED, 0);
}

}  // namespace

// Only arms the connection; the network work begins with the next SSLSocket_Step. A connection in
// use must first pass through closing, because any state but idle is refused.
SCODE SSLSocket_StartConnect(TSSLSocket hSocket)
{
    SCODE sc = CheckMode(hSocket);
    if (sc != S_OK)
        return sc;
    if (hSocket->iState != SSLSTATE_IDLE)
        return SSLSOCKET_E_STATE;
    hSocket->bNewSocket = 1;
    hSocket->bAccepted = 0;
    hSocket->scRefusal = S_OK;
    hSocket->iState = SSLSTATE_TCP_CONNECT;
    StartDeadline(hSocket);
    return S_OK;
}

SCODE SSLSocket_Step(TSSLSocket hSocket)
{
    SCODE sc = CheckMode(hSocket);
    if (sc != S_OK)
        return sc;
    TSSLSocket h = hSocket;
    if (h->iState < 0 || h->iState > SSLSTATE_CLOSING)
        return SSLSOCKET_E_STATE_RANGE;
    if (h->pfNotify == nullptr)
        return SSLSOCKET_E_NO_CALLBACK;
    switch (h->iState) {
    // The short sleep keeps a caller that steps in a loop from spinning while nothing is
    // connected.
    case SSLSTATE_IDLE: OSClock_SleepMs(1); break;
    case SSLSTATE_TCP_CONNECT:
        ExtendDeadline(h);
        sc = SSLSocket_TCPConnect(h);
        // The deadline first: a connect that completed too late is a time-out, not a handshake.
        if (CheckDeadline(h) != S_OK) {
            h->iState = SSLSTATE_CLOSING;
            Notify(h, EV_CONNECT_FAILED, SSLSOCKET_E_TIMEOUT);
        } else if (sc == S_OK) {
            h->iState = SSLSTATE_HANDSHAKE;
            h->bHandshakeStart = 1;
            StartDeadline(h);
        } else if (sc != SSLSOCKET_S_PENDING) {
            (void)SSLSocket_CloseSocket(h);
            // An outright failure is cleaned up here and raises EV_CONNECT_FAILED alone. The
            // time-out above goes through CloseStep and so raises EV_CLOSED as well.
            h->iState = SSLSTATE_IDLE;
            Notify(h, EV_CONNECT_FAILED, sc);
        }
        break;
    case SSLSTATE_HANDSHAKE:
        ExtendDeadline(h);
        sc = SSLSocket_Handshake(h);
        // The deadline matters only while the handshake is pending: one that completes late still
        // counts, unlike a late TCP connect.
        if (sc == SSLSOCKET_S_PENDING && CheckDeadline(h) != S_OK) {
            // The layer's other failures say why; a silent peer deserves that too.
            h->iState = SSLSTATE_CLOSING;
            Notify(h, EV_CONNECT_FAILED, SSLSOCKET_E_TIMEOUT);
        } else if (sc == S_OK) {
            SSLSocket_KeepSession(h);
            h->bDeliver = 1;
            h->bReadWaitsWrite = h->bWriteWaitsRead = h->bReadWaitsData = h->bWriteWaitsWrite = 0;
            h->iState = SSLSTATE_CERT_CHECK;
        } else if (sc != SSLSOCKET_S_PENDING) {
            h->iState = SSLSTATE_CLOSING;
            Notify(h, EV_CONNECT_FAILED, sc);
        }
        break;
    case SSLSTATE_CERT_CHECK:
        sc = SSLSocket_CheckCertificate(h);
        if (SCODE_FAILED(sc))
            break;
        // Raised for a refused certificate too; bAccepted then decides between transfer and
        // shutdown.
        Notify(h, EV_CERT_CHECKED, 0);
        if (h->bAccepted) {
            h->iState = SSLSTATE_CONNECTED;
        } else {
            StartDeadline(h);
            h->iState = SSLSTATE_SHUTTING_DOWN;
        }
        break;
    case SSLSTATE_CONNECTED: TransferStep(h); break;
    case SSLSTATE_SHUTTING_DOWN:
        ExtendDeadline(h);
        (void)SSLSocket_DoShutdown(h);
        // Running out of time here raises no event of its own; the next step closes the socket and
        // reports EV_CLOSED.
        if (CheckDeadline(h) != S_OK) {
            h->iState = SSLSTATE_CLOSING;
            break;
        }
        sc = SSLSocket_DoShutdown(h);
        if (sc == S_OK) {
            h->iState = SSLSTATE_CLOSING;
        } else if (sc != SSLSOCKET_S_PENDING) {
            h->iState = SSLSTATE_CLOSING;
            Notify(h, EV_CLOSE_PROBLEM, sc);
        }
        break;
    case SSLSTATE_CLOSING: CloseStep(h); break;
    default: break;
    }
    return S_OK;
}

// The data is copied into a cell, so the caller may reuse its buffer on return. S_OK means queued,
// not sent: EV_WRITTEN or EV_WRITE_FAILED follows once WriteStep has handled the cell.
SCODE SSLSocket_Send(TSSLSocket hSocket, const void *pvData, int32_t iLength)
{
    SCODE sc = CheckMode(hSocket);
    if (sc != S_OK)
        return sc;
    if (hSocket->iState != SSLSTATE_CONNECTED)
        return SSLSOCKET_E_STATE;
    if (pvData == nullptr)
        return SSLSOCKET_E_NO_BUFFER;
    if (iLength < 1 || iLength > SSLSOCKET_CELL_SIZE)
        return SSLSOCKET_E_WRITE_LENGTH;
    int iCell = FreeCell(hSocket->ptSendCells, hSocket->dwSendCells);
    // All send cells hold data not yet taken for writing. Further steps free them one by one.
    if (iCell < 0)
        return SSLSOCKET_E_CELLS_BUSY;
    std::memcpy(hSocket->ptSendCells[iCell].abyData, pvData, (size_t)iLength);
    TOSMessage tMsg = CellMessage(iCell, (uint32_t)iLength);
    if (OSMsgQueue_Send(hSocket->hSendQueue, &tMsg) != 0)
        return SSLSOCKET_E_ENQUEUE;
    hSocket->ptSendCells[iCell].bBusy = 1;
    return S_OK;
}

// Only lifts the pause. The kept data is delivered by the next SSLSocket_Step, ahead of anything
// newly read.
SCODE SSLSocket_ResumeReceive(TSSLSocket hSocket)
{
    SCODE sc = CheckMode(hSocket);
    if (sc != S_OK)
        return sc;
    if (hSocket->iState != SSLSTATE_CONNECTED)
        return SSLSOCKET_E_STATE;
    hSocket->bDeliver = 1;
    return S_OK;
}

// Send cells still queued are not written after this, since only the connected state runs
// WriteStep; CloseStep drops them. A TCP connect in progress is refused here.
SCODE SSLSocket_StartShutdown(TSSLSocket hSocket)
{
    SCODE sc = CheckMode(hSocket);
    if (sc != S_OK)
        return sc;
    if (hSocket->iState != SSLSTATE_HANDSHAKE && hSocket->iState != SSLSTATE_CERT_CHECK &&
        hSocket->iState != SSLSTATE_CONNECTED)
        return SSLSOCKET_E_STATE;
    StartDeadline(hSocket);
    hSocket->iState = SSLSTATE_SHUTTING_DOWN;
    return S_OK;
}
