// Shared by the HTTP request operation and the device command operations:
// the overall deadline of a request (the FTP exchanges use it too) and the
// request text.
#ifndef SERVERMANAGER_SMOHTTPPRIV_H
#define SERVERMANAGER_SMOHTTPPRIV_H

#include <cstdint>

#include "servermanager/HttpReq.h"

#define HTTPREQ_MAX_ATTEMPTS 4u  // connections per request, challenges included

// The absolute OSClock deadline of a request given its dwDeadlineMs; 0 none.
uint64_t HttpDeadline_From(uint32_t dwDeadlineMs);
// Registers a timer that, at qwDeadlineMs, removes every step keyed like
// ptRequestToken (called back with SCHED_E_REMOVED) and marks bExpired.
// qwDeadlineMs 0 arms nothing. Scheduler thread or the entry's thread.
SCODE HttpDeadline_Arm(THttpDeadline *ptDeadline, TSchedulerAgent *ptAgent, TStateToken *ptRequestToken,
                       uint64_t qwDeadlineMs);
// The same by socket, dwMs from now: at the deadline every step on sock is
// removed (called back with SCHED_E_REMOVED) and bExpired is set.
SCODE HttpDeadline_ArmOnSocket(THttpDeadline *ptDeadline, TSchedulerAgent *ptAgent, int sock, uint32_t dwMs);
// Removes the timer silently when it is still pending.
void HttpDeadline_Disarm(THttpDeadline *ptDeadline);

// ERR_INVALID_ARG when a text field is not terminated within its size, a
// header-bound text holds CR or LF, or the user name holds '"'.
SCODE HttpRequest_CheckFields(const THttpReq *ptReq);
// Makes the request's buffer hold at least dwWant bytes (never more than
// MAX_HTTP_SEND_BUFFER), keeping what it holds. 0, or ERR_OUT_OF_MEMORY.
SCODE HttpRequest_Reserve(THttpReqInternal *ptCtx, uint32_t dwWant);
// The request text for the current authorization states into the buffer
// (dwRequestLen). SMOHTTP_E_REQUEST_TOO_LONG when it does not fit
// MAX_HTTP_SEND_BUFFER bytes; ERR_OUT_OF_MEMORY.
SCODE HttpRequest_Compose(THttpReqInternal *ptCtx);

#endif
